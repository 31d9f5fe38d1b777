// `scriva dump FILE`: the drawing as JSON on standard output.
#include <iostream>

#include "commands.h"
#include "files/drawing_file.h"
#include "files/json_file.h"

namespace app {

int DumpCommand(const Args& args) {
    // Help is recognised only as the sole argument; any number of arguments other than one ends in
    // the usage error.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "usage: scriva dump FILE\n\nPrints the drawing in FILE as JSON (the drawing format of\n"
                     "docs/drawing-format.md). The file is only read.\n";
        return 0;
    }
    if (args.size() != 1) {
        std::cerr << "scriva: dump needs one drawing file (see --help)\n";
        return 2;
    }
    std::unique_ptr<wb::Drawing> drawing;
    std::string error;
    if (!wb::LoadDrawingFile(args[0], drawing, error)) {
        std::cerr << "scriva: " << error << "\n";
        return 2;
    }
    // Nothing reaches standard output until the load has succeeded, so a failure leaves it empty.
    std::string text = wb::DrawingToJson(*drawing);
    std::cout << text;
    // Ends the output with a newline when the JSON lacks one, without doubling it.
    if (!text.empty() && text.back() != '\n') std::cout << "\n";
    return 0;
}

}  // namespace app
