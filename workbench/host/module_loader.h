// Loads the module into this process as the platform loads an add-on:
// dlopen, the library entry point with process attach (which registers the
// descriptor through XPRegCmd), and process detach before dlclose.
#pragma once

#include <string>
#include <vector>

#include "resource_script.h"
#include "module/host/xp.h"

namespace wb {

class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the library and registers its descriptor. False with a message
    // naming the file and what went wrong.
    bool load(const std::string& path, std::string& error);
    // Process detach, then dlclose.
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

    XPDescriptor* descriptor() const { return def_; }
    HINSTANCE instance() const { return static_cast<HINSTANCE>(handle_); }
    // Command names of CmdNames, in handler order (name i is handler i + 1).
    const std::vector<std::string>& commandNames() const { return names_; }
    // 1..n for a name (case ignored), 0 for none.
    int commandIndex(const std::string& name) const;
    CmdProc handler(int index) const;

    // A dialog template of the module's resource script, or null.
    const DialogTemplate* dialogTemplate(const std::string& name) const;

    // Called by XPRegCmd / XPUnregCmd.
    void registered(XPDescriptor* def);
    void unregistered(XPDescriptor* def);

private:
    bool readDescriptor(std::string& error);
    void fillHostFields();

    void* handle_ = nullptr;
    std::string path_;
    std::string loadedPath_;  // a private copy when the library could not be unloaded
    XPDescriptor* def_ = nullptr;
    std::vector<std::string> names_;
    std::vector<DialogTemplate> templates_;
};

// The module being loaded or loaded now (for XPRegCmd), or null.
Module* CurrentModule();

// scriva_module.so next to the running executable.
std::string DefaultModulePath();

}  // namespace wb
