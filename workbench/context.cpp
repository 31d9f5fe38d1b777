/*
 * Builds the one context, and the drawing it owns, when first asked.
 */
#include "context.h"

namespace wb {

Context& ctx() {
    static Context c;
    return c;
}

Drawing& drawing() {
    Context& c = ctx();
    if (!c.drawing) c.drawing = std::make_unique<Drawing>();
    return *c.drawing;
}

}  // namespace wb
