// `scriva menu`: starts the module as the host does and prints the menu and
// toolbar it handed over.
#include <iostream>

#include "commands.h"
#include "host/play.h"

namespace app {

namespace {

const char MENU_HELP[] =
    "usage: scriva menu [--registry FILE] [--module PATH]\n"
    "\n"
    "Loads the module, sends the start-up notification and prints the menu and\n"
    "toolbar the module added: the title, each menu line with its command line,\n"
    "separators, and the toolbar buttons. With \"AddMenu\" stored as 0 (TEXTMENUOFF)\n"
    "no menu is added.\n";

// Splits text at newlines and drops one carriage return at the end of a line. Blank lines are
// kept, but a final newline adds no empty line: "A\r\n\nB\n" gives A, an empty line and B.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Cuts one closing semicolon, so TFIND; is shown as TFIND.
std::string Command(const std::string& s) {
    std::string c = s;
    if (!c.empty() && c.back() == ';') c.pop_back();
    return c;
}

}  // namespace

// Turns menu text into a listing: the first line is the title, lines starting with # go to the
// toolbar and the others to the menu. The two parts are gathered apart, so toolbar lines may stand
// anywhere after the title.
std::string FormatMenu(const std::string& menuText) {
    std::vector<std::string> lines = Lines(menuText);
    if (lines.empty()) return "";
    std::string title = lines[0];
    if (!title.empty() && title.back() == ':') title.pop_back();
    std::string menu = "Menu \"" + title + "\"\n";
    std::string toolbar;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) continue;
        if (l[0] == '#') {
            // #NUMBER,BITMAP:[TIP]|COMMAND;
            size_t comma = l.find(','), colon = l.find(':'), bar = l.find('|');
            if (comma == std::string::npos || colon == std::string::npos || bar == std::string::npos) {
                toolbar += "  ? " + l + "\n";
                continue;
            }
            // The slices rely on comma, colon and bar standing in that order. #5,FIND:[Find
            // text]|TFIND; becomes button 5, FIND, the tip Find text without its brackets, and
            // TFIND.
            std::string tip = l.substr(colon + 1, bar - colon - 1);
            if (tip.size() >= 2 && tip.front() == '[' && tip.back() == ']') tip = tip.substr(1, tip.size() - 2);
            toolbar += "  button " + l.substr(1, comma - 1) + "  " + l.substr(comma + 1, colon - comma - 1) + "  \"" +
                       tip + "\"  " + Command(l.substr(bar + 1)) + "\n";
            continue;
        }
        size_t bar = l.find('|');
        // A line without a bar has no command and is shown as a separator, whatever its text.
        if (bar == std::string::npos) {
            menu += "  ------------\n";
            continue;
        }
        std::string label = l.substr(0, bar);
        if (!label.empty() && label.back() == ':') label.pop_back();
        // Commands line up 28 characters after the label's start; a label of 28 or more gets one
        // space, so the two do not run together.
        menu += "  " + label + std::string(label.size() < 28 ? 28 - label.size() : 1, ' ') +
                Command(l.substr(bar + 1)) + "\n";
    }
    return menu + (toolbar.empty() ? "" : "Toolbar\n" + toolbar);
}

int MenuCommand(const Args& args) {
    wb::PlayOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << MENU_HELP;
            return 0;
        }
        if ((a == "--registry" || a == "--module") && i + 1 < args.size()) {
            (a == "--registry" ? o.registryPath : o.modulePath) = args[++i];
            continue;
        }
        std::cerr << "scriva: menu: unexpected argument " << a << " (see --help)\n";
        return 2;
    }
    wb::PlayResult r = wb::Play(o);
    // Code 2 alone counts as failure here. A module that adds no menu is a normal result and
    // returns 0.
    if (r.exitCode == 2) {
        std::cerr << "scriva: " << r.error << "\n";
        return 2;
    }
    if (!r.menuAdded) {
        std::cout << "(no menu: \"AddMenu\" is stored as 0; TEXTMENUON brings it back)\n";
        return 0;
    }
    std::cout << FormatMenu(r.menuText);
    return 0;
}

}  // namespace app
