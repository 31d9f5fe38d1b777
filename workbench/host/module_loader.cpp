/*
 * Brings a module library into the process and takes it out again, keeping the one module that the
 * C entry points XPRegCmd and XPUnregCmd report to. Loading opens the library, parses its optional
 * resource script and calls its DllMain, which must call back into XPRegCmd before it returns.
 * Only then are the command names and handlers read and checked, so lookups work on a complete
 * table. Unloading runs the same path backwards and also serves as the cleanup after a failed
 * attach.
 */
#include "module_loader.h"

#include <cctype>
#include <cstring>

#include "base/system.h"
#include "database/context.h"
#include "platform/ui.h"

namespace wb {

namespace {

// XPRegCmd is passed nothing but the descriptor, so this pointer is how the call finds its Module.
Module* g_current = nullptr;

typedef BOOL(WINAPI* DllMainProc)(HINSTANCE, DWORD, LPVOID);

// The cast to unsigned char matters: toupper is undefined for the negative values that bytes from
// 0x80 up take in a signed char.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Module* CurrentModule() { return g_current; }

std::string DefaultModulePath() { return sys::ProgramFolder() + "scriva_module.so"; }

Module::~Module() { unload(); }

// Starts by unloading, so one object can be loaded repeatedly. path_ is set before the first check
// and stays set after a failure or an unload.
bool Module::load(const std::string& path, std::string& error) {
    unload();
    path_ = path;
    if (!sys::IsReadable(path)) {
        error = path + ": cannot read the module";
        return false;
    }
    std::string openPath = path;
    std::string why;
    if (sys::LibraryIsLoaded(path)) {
        // Still in memory from an earlier load: its static data would carry
        // over, so load a fresh copy instead.
        if (!sys::CopyToTemporary(path, "scriva-module", loadedPath_, why)) {
            error = "cannot create a temporary copy of " + path + ": " + why;
            return false;
        }
        openPath = loadedPath_;
    }
    handle_ = sys::OpenLibrary(openPath, why);
    if (!handle_) {
        error = path + ": " + why;
        if (!loadedPath_.empty()) sys::RemoveFile(loadedPath_);
        loadedPath_.clear();
        return false;
    }
    ui::Reset();
    auto entry = reinterpret_cast<DllMainProc>(sys::LibrarySymbol(handle_, "DllMain"));
    if (!entry) {
        error = path + ": the module has no entry point DllMain";
        sys::CloseLibrary(handle_);
        handle_ = nullptr;
        return false;
    }
    // The script is optional: without this symbol the module loads with no templates and
    // dialogTemplate() returns null for each name.
    if (const char* script = static_cast<const char*>(sys::LibrarySymbol(handle_, "ScrivaResourceScript"))) {
        std::string why;
        if (!ParseResourceScript(script, templates_, why)) {
            error = path + ": resource script: " + why;
            sys::CloseLibrary(handle_);
            handle_ = nullptr;
            return false;
        }
    }
    // Must come before the entry call, because DllMain registers through XPRegCmd, which reports a
    // fault when no module is current.
    g_current = this;
    BOOL ok = entry(instance(), DLL_PROCESS_ATTACH, nullptr);
    if (!ok) {
        error = path + ": the entry point refused process attach";
        unload();
        return false;
    }
    // A successful attach is not enough. This test also guards readDescriptor(), which
    // dereferences def_ unchecked.
    if (!def_) {
        error = path + ": the module did not register a descriptor (XPRegCmd)";
        unload();
        return false;
    }
    if (!readDescriptor(error)) {
        error = path + ": " + error;
        unload();
        return false;
    }
    fillHostFields();
    return true;
}

void Module::unload() {
    // Detach runs while g_current still points here, so an XPUnregCmd call made from DllMain
    // reaches this object.
    if (handle_) {
        if (auto entry = reinterpret_cast<DllMainProc>(sys::LibrarySymbol(handle_, "DllMain")))
            entry(instance(), DLL_PROCESS_DETACH, nullptr);
        // Hook and timer procedures point into the library.
        ui::Reset();
        sys::CloseLibrary(handle_);
        handle_ = nullptr;
    }
    if (!loadedPath_.empty()) {
        sys::RemoveFile(loadedPath_);
        loadedPath_.clear();
    }
    // Another Module may have become current since, and its pointer must survive this unload.
    if (g_current == this) g_current = nullptr;
    def_ = nullptr;
    names_.clear();
    templates_.clear();
}

void Module::registered(XPDescriptor* def) {
    def_ = def;
    // The host fields are filled before any handler can run.
    fillHostFields();
}

void Module::unregistered(XPDescriptor* def) {
    if (def != def_) Fault("XPUnregCmd", "descriptor was not registered");
    def_ = nullptr;
}

void Module::fillHostFields() {
    if (!def_) return;
    def_->HostVer = ctx().hostVersion;
    def_->hWndMain = ui::MainWindow();
    def_->hInstHost = static_cast<HMODULE>(sys::ProgramHandle());
}

bool Module::readDescriptor(std::string& error) {
    names_.clear();
    if (!def_->CmdNames || !def_->CmdFuncs) {
        error = "descriptor without command names or handlers";
        return false;
    }
    // The list is a run of zero-terminated names closed by an empty one: "TEX\0TEXM\0\0" gives two
    // names.
    const char* p = def_->CmdNames;
    while (*p) {
        size_t n = std::strlen(p);
        names_.emplace_back(p, n);
        p += n + 1;
        if (names_.size() > 1000) {
            error = "command name list is not closed by an empty name";
            return false;
        }
    }
    // The bound is inclusive because there is one more handler than names: slot 0 belongs to no
    // name, so two names need slots 0, 1 and 2.
    for (size_t i = 0; i <= names_.size(); ++i) {
        if (!def_->CmdFuncs[i]) {
            error = "handler " + std::to_string(i) + " is null";
            return false;
        }
    }
    return true;
}

// With names TEX and TEXM, "texm" matches at i = 1 and gives 2. Callers must test for 0
// themselves, since handler(0) is a valid slot and not an error.
int Module::commandIndex(const std::string& name) const {
    std::string want = Upper(name);
    for (size_t i = 0; i < names_.size(); ++i)
        if (Upper(names_[i]) == want) return static_cast<int>(i) + 1;
    return 0;
}

CmdProc Module::handler(int index) const {
    if (!def_ || index < 0 || static_cast<size_t>(index) > names_.size()) return nullptr;
    return def_->CmdFuncs[index];
}

// The match is case-sensitive, unlike commandIndex(). The pointer goes into templates_ and dies
// with the next load or unload.
const DialogTemplate* Module::dialogTemplate(const std::string& name) const {
    for (const auto& t : templates_)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace wb

extern "C" {

void XPRegCmd(XPDescriptor* def) {
    if (wb::Module* m = wb::CurrentModule()) {
        m->registered(def);
    } else {
        wb::Fault("XPRegCmd", "called while no module is being loaded");
    }
}

void XPUnregCmd(XPDescriptor* def) {
    if (wb::Module* m = wb::CurrentModule()) m->unregistered(def);
}

}  // extern "C"
