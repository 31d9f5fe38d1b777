// Dialog templates read from the module's resource script (the DIALOGEX
// subset the module uses), as the platform would load them from the module.
#pragma once

#include <string>
#include <vector>

namespace wb {

struct DialogControl {
    enum Kind { Edit, CheckBox, RadioButton, GroupBox, Static, Button, DefButton, ListBox };
    Kind kind = Static;
    int id = -1;
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;  // dialog units
    bool group = false;              // starts a group (WS_GROUP)
    bool tabStop = false;
    std::vector<std::string> styles;  // the style words as written
};

struct DialogTemplate {
    std::string name;     // "IDD_DLGFIND"
    std::string caption;  // "Find text"
    std::string fontName;
    int fontSize = 8;
    int w = 0, h = 0;     // dialog units
    std::vector<DialogControl> controls;  // template order
};

// Parses every DIALOGEX of the script. False with "line N: what" on an error.
bool ParseResourceScript(const std::string& text, std::vector<DialogTemplate>& out, std::string& error);

}  // namespace wb
