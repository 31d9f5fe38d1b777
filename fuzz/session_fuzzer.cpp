// The session-language parser on any bytes: statements, quotes, escapes,
// comments and the UTF-8 to Windows-1252 conversion of arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<wb::Statement> statements;
    std::string error;
    if (!wb::ParseSession(text, "fuzz.session", statements, error)) {
        // A refusal names the file and the line.
        if (error.rfind("fuzz.session:", 0) != 0) std::abort();
        return 0;
    }
    for (const wb::Statement& st : statements) {
        if (st.line < 1 || st.source.empty()) std::abort();
        (void)st.joined();
        (void)st.where();
    }
    return 0;
}
