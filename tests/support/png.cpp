/*
 * Turns PNG bytes held in memory into plain RGB values with cairo. DecodePng hands cairo a Reader,
 * and ReadBytes serves each request from it and moves its position on.
 */
#include "png.h"

#include <cairo.h>

#include <cstring>

namespace test {

namespace {

struct Reader {
    const std::string* bytes;
    size_t at = 0;
};

cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // Cairo needs exactly the length it asks for, so data that ends early is an error and not a
    // short read.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool DecodePng(const std::string& bytes, Png& out) {
    Reader reader{&bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadBytes, &reader);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Rows are found by stride, which may exceed four bytes per pixel times the width. The
            // mask drops the top byte, which holds alpha or nothing.
            uint32_t v;
            std::memcpy(&v, data + static_cast<size_t>(y) * stride + 4 * x, 4);
            out.pixels[static_cast<size_t>(y) * out.width + x] = v & 0xFFFFFF;
        }
    cairo_surface_destroy(s);
    return true;
}

}  // namespace test
