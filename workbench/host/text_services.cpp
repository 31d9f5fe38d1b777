// The host's text measuring service: a text's drawn length, as the workbench
// draws it (database/text_geometry.h).
#include "database/text_geometry.h"
#include "module/host/services.h"

extern "C" float Tx2Len(const void* textBody) {
    double length = wb::TextLength(static_cast<const uint8_t*>(textBody));
    return length < 0 ? TX2LEN_FAILED : static_cast<float>(length);
}
