// The page's scene of a drawing whose groups nest far deeper than the
// machine's stack would follow: made whole, the text at the bottom drawn
// from its glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "serve/page_state.h"
#include "support/scene_reader.h"

namespace {

TEST(PageScene, DeepNestingIsWrittenWithTheOutlinesAtTheBottom) {
    constexpr int DEPTH = 60000;
    auto d = std::make_unique<wb::Drawing>();
    GroupRec group{};
    group.hdr.size = sizeof group;
    group.hdr.type = ENT_GROUP;
    wb::List* list = &d->root();
    for (int i = 0; i < DEPTH; ++i) list = d->makeSubList(d->append(*list, &group));
    const std::string text = "deep";
    std::vector<uint8_t> rec(TextRecSize(text.size()), 0);
    TextRec* t = reinterpret_cast<TextRec*>(rec.data());
    t->hdr.size = static_cast<uint32_t>(rec.size());
    t->hdr.type = ENT_TEXT;
    t->body.font = 1;
    t->body.height = 2.5f;
    t->body.widthFactor = 1;
    std::memcpy(t->text, text.data(), text.size());
    d->append(*list, rec.data());
    wb::ctx().drawing = std::move(d);

    wb::Scene scene;
    ASSERT_TRUE(scene.update(wb::drawing()));
    test::SceneDelta whole = test::ReadScene(scene.encode(0));
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.entities.size(), 1u);  // the group at the top, drawn as its members
    EXPECT_EQ(whole.entities[0].kind, ENT_GROUP);
    EXPECT_EQ(whole.entities[0].glyphRefs, 4u);
    EXPECT_EQ(whole.glyphs, 3u);  // d, e, p
    EXPECT_FALSE(scene.update(wb::drawing()));  // nothing changed
    wb::ctx().drawing = std::make_unique<wb::Drawing>();
}

}  // namespace
