// The crosshair that marks a text while the user decides about it, called
// directly on a loaded drawing: its two lines and their removal.
#include <gtest/gtest.h>

#include "edit/crosshair.h"
#include "support/harness.h"

namespace {

TEST(TextCrosshair, SpansTheDrawingsExtentsThroughTheInsertionPointAndGoesAgain) {
    test::RunOptions options;
    // The line from (-40, -20) to (60, 80) gives the drawing an extent in both directions; a text
    // on its own might not.
    options.drawingJson = nlohmann::json{
        {"format", "scriva-drawing"},
        {"version", 1},
        {"entities",
         {{{"kind", "text"}, {"id", 1}, {"text", "door"}, {"x", 12.5}, {"y", -3}},
          {{"kind", "line"}, {"id", 2}, {"x1", -40}, {"y1", -20}, {"x2", 60}, {"y2", 80}}}}}
                              .dump();
    test::Run("", options);
    const DrawingHeader& h = wb::drawing().header();
    // Copied before the crosshair is added, so the expected ends don't depend on what the new
    // lines do to the extents.
    const float w = h.extMaxX - h.extMinX, hh = h.extMaxY - h.extMinY;
    ASSERT_GT(w, 0);
    ASSERT_GT(hh, 0);

    EntRec* vertical = nullptr;
    EntRec* horizontal = nullptr;
    ShowTextCrosshair(wb::drawing().byId(1)->hdr(), &vertical, &horizontal);
    ASSERT_NE(vertical, nullptr);
    ASSERT_NE(horizontal, nullptr);
    const auto live = test::Entities();
    // Two loaded entities plus the two crosshair lines. The assertion also guards the indexes 2
    // and 3 below.
    ASSERT_EQ(live.size(), 4u);
    // Appended in this order, after what was there.
    EXPECT_EQ(live[2]->hdr(), vertical);
    EXPECT_EQ(live[3]->hdr(), horizontal);
    for (EntRec* line : {vertical, horizontal}) {
        EXPECT_EQ(line->type, ENT_LINE);
        EXPECT_EQ(line->size, 44u);
    }
    const LineRec* v = reinterpret_cast<const LineRec*>(vertical);
    const LineRec* z = reinterpret_cast<const LineRec*>(horizontal);
    // Each line reaches a full width or height to both sides of the insertion point. With a width
    // of 100 the horizontal one would run from -87.5 to 112.5.
    EXPECT_FLOAT_EQ(v->x1, 12.5f);
    EXPECT_FLOAT_EQ(v->y1, -3 - hh);
    EXPECT_FLOAT_EQ(v->x2, 12.5f);
    EXPECT_FLOAT_EQ(v->y2, -3 + hh);
    EXPECT_FLOAT_EQ(z->x1, 12.5f - w);
    EXPECT_FLOAT_EQ(z->y1, -3.0f);
    EXPECT_FLOAT_EQ(z->x2, 12.5f + w);
    EXPECT_FLOAT_EQ(z->y2, -3.0f);

    // Both lines leave the drawing here, so the record pointers must not be used afterwards.
    RemoveTextCrosshair(vertical, horizontal);
    EXPECT_EQ(test::Entities().size(), 2u);
}

}  // namespace
