// The subcommands of `scriva`. Each takes the arguments after its name and
// returns the exit code: 0 done, 1 a command reported an error box, 2 bad
// usage or bad input.
#pragma once

#include <string>
#include <vector>

namespace app {

using Args = std::vector<std::string>;

int RunCommand(const Args& args);
int ShellCommand(const Args& args);
int MenuCommand(const Args& args);
int DumpCommand(const Args& args);
int DemoCommand(const Args& args);
int RenderCommand(const Args& args);
int ServeCommand(const Args& args);

// The menu and toolbar as the host builds them from the module's menu text.
std::string FormatMenu(const std::string& menuText);

}  // namespace app
