// `scriva render DRAWING -o OUT.svg|OUT.png [--window X1,Y1,X2,Y2] [--width PX]`.
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "files/drawing_file.h"
#include "pictures/picture.h"

namespace app {

namespace {

const char RENDER_HELP[] =
    "usage: scriva render DRAWING -o OUT.svg|OUT.png [--window X1,Y1,X2,Y2] [--width PX]\n"
    "\n"
    "Draws the drawing (JSON or DXF) as an SVG or PNG picture: texts from their glyph\n"
    "outlines, lines, arcs, circles, paths, filled MPOLYs, groups and inserts, in their\n"
    "ACI colours on white; hidden layers are left out, selected entities highlighted.\n"
    "\n"
    "  -o OUT                   the picture; its extension chooses SVG or PNG\n"
    "  --window X1,Y1,X2,Y2     the part of the drawing shown (default: all of it)\n"
    "  --width PX               the picture's width in pixels (default 1200); the\n"
    "                           height follows the window\n"
    "\n"
    "`scriva run ... -o OUT.svg` draws the drawing a session leaves in the same way.\n";

// Returns 2 so that callers can print and leave in one statement.
int Usage(const std::string& why) {
    std::cerr << "scriva: render: " << why << " (see --help)\n";
    return 2;
}

// Reads four numbers with a comma between them and nothing behind the last, as in 0,0,420,297.
// strtod skips blanks before a number, but a blank before a comma fails. On false, window may be
// partly overwritten; the caller then gives up.
bool ParseWindow(const std::string& text, double window[4]) {
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        window[i] = std::strtod(p, &end);
        if (end == p) return false;
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

}  // namespace

int RenderCommand(const Args& args) {
    std::string in, out;
    wb::PictureOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            std::cout << RENDER_HELP;
            return 0;
        } else if (a == "-o" || a == "--window" || a == "--width") {
            if (!hasValue) return Usage(a + " needs a value");
            // The next argument is taken as the value even when it starts with a minus, which
            // --window -10,-10,50,50 needs.
            const std::string& v = args[++i];
            if (a == "-o") {
                if (v.empty()) return Usage("-o needs a file name, got an empty one");
                out = v;
            } else if (a == "--window") {
                if (!ParseWindow(v, options.window)) return Usage("--window needs X1,Y1,X2,Y2, got \"" + v + "\"");
                options.hasWindow = true;
            } else {
                char* end = nullptr;
                long n = std::strtol(v.c_str(), &end, 10);
                // strtol stops at the first character that does not belong to the number, so *end
                // refuses 800px. The range is checked on the long, before the cast to int could
                // lose anything.
                if (v.empty() || *end || n < 1 || n > wb::PICTURE_MAX_SIDE)
                    return Usage("--width needs a whole number from 1 to " + std::to_string(wb::PICTURE_MAX_SIDE) +
                                 ", got \"" + v + "\"");
                options.width = static_cast<int>(n);
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (in.empty()) {
            in = a;
        } else {
            return Usage("one drawing only, got a second: " + a);
        }
    }
    // An empty argument leaves in empty too and ends up here.
    if (in.empty()) return Usage("no drawing given");
    if (out.empty()) return Usage("no output given (-o OUT.svg or OUT.png)");
    wb::PictureKind kind;
    // Checks the extension before the drawing is loaded, so a wrong name is reported at once. kind
    // itself is not used further, as SavePicture gets the path.
    if (!wb::PictureKindForPath(out, kind)) return Usage("'" + out + "': the output must end in .svg or .png");
    std::unique_ptr<wb::Drawing> drawing;
    std::string error;
    // The picture is saved only after a successful load, and both steps report through the same
    // error string.
    if (!wb::LoadDrawingFile(in, drawing, error) || !wb::SavePicture(*drawing, out, options, error)) {
        std::cerr << "scriva: " << error << "\n";
        return 2;
    }
    return 0;
}

}  // namespace app
