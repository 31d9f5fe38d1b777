// The page's scene of a drawing whose groups nest far deeper than the
// machine's stack would follow: written whole, the text at the bottom with
// its outlines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/context.h"
#include "serve/page_state.h"

namespace {

TEST(PageScene, DeepNestingIsWrittenWithTheOutlinesAtTheBottom) {
    constexpr int DEPTH = 60000;
    auto d = std::make_unique<wb::Drawing>();
    GroupRec group{};
    group.hdr.size = sizeof group;
    group.hdr.type = ENT_GROUP;
    wb::List* list = &d->root();
    // Each new group goes into the sub-list of the one before, so list ends at the innermost,
    // 60000 levels down.
    for (int i = 0; i < DEPTH; ++i) list = d->makeSubList(d->append(*list, &group));
    const std::string text = "deep";
    // The zero fill gives every field not set below the value 0.
    std::vector<uint8_t> rec(TextRecSize(text.size()), 0);
    TextRec* t = reinterpret_cast<TextRec*>(rec.data());
    t->hdr.size = static_cast<uint32_t>(rec.size());
    t->hdr.type = ENT_TEXT;
    t->body.font = 1;
    t->body.height = 2.5f;
    t->body.widthFactor = 1;
    std::memcpy(t->text, text.data(), text.size());
    d->append(*list, rec.data());
    // The drawing moves into the shared context, where wb::drawing() finds it.
    wb::ctx().drawing = std::move(d);

    wb::SceneCache cache;
    std::string scene;
    ASSERT_TRUE(cache.update(wb::drawing(), scene));
    // With exceptions off, malformed JSON gives a discarded value, which the object check rejects.
    nlohmann::json parsed = nlohmann::json::parse(scene, nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    const nlohmann::json* e = &parsed["entities"][0];
    int depth = 0;
    // Follows first members in a loop; a scene cut short would give a smaller count.
    for (; e->contains("members"); e = &(*e)["members"][0]) ++depth;
    EXPECT_EQ(depth, DEPTH);
    EXPECT_EQ(e->value("text", ""), "deep");
    EXPECT_FALSE(e->value("outlines", nlohmann::json::array()).empty());
    // An empty drawing replaces the deep one, so later tests don't inherit it.
    wb::ctx().drawing = std::make_unique<wb::Drawing>();
}

}  // namespace
