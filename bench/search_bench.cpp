// TFIND and TREPLACEM over 1,000,000 texts, through the real module and the
// workbench's engine, against plain loops over the same records that apply
// the same match test (and, for the replacement, copy every matching record
// with its text rewritten).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"
#include "host/engine.h"
#include "play_session.h"
#include "host/registry.h"
#include "search/match.h"
#include "host/session.h"
#include "host/transcript.h"
#include "text_records.h"

namespace {

constexpr int TEXT_COUNT = 1000000;

// Texts "door 17 east" ... every one holds "door"; one in 4000 holds "gate",
// so TFIND for "gate" lists 250 of them, below the list's limit of 256.
std::unique_ptr<wb::Drawing> MakeDrawing() {
    auto d = std::make_unique<wb::Drawing>();
    for (int i = 0; i < TEXT_COUNT; ++i) {
        const std::string s = (i % 4000 == 0 ? "gate " : "door ") + std::to_string(i) + " east";
        AppendText(*d, d->root(), s,
                   {.x = static_cast<float>(i % 1000), .y = static_cast<float>(i / 1000), .height = 1,
                    .widthFactor = 1, .spacing = 100});
    }
    return d;
}

void RunCommand(benchmark::State& state, const char* session) {
    for (auto _ : state) {
        state.PauseTiming();
        wb::ctx().drawing = MakeDrawing();
        std::string error;
        if (!PlaySession(session, error, nullptr, &state)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * TEXT_COUNT);
}

// TFIND: every entity visited and tested; 250 listed, then the dialog closed.
void BM_TfindModule(benchmark::State& state) {
    RunCommand(state, "TFIND\nset 1000 \"gate\"\nset 1002 on\npress OK\npress OK");
}
BENCHMARK(BM_TfindModule)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MatchLoop(benchmark::State& state) {
    wb::ctx().drawing = MakeDrawing();
    std::strcpy(FindText, "gate");
    MatchMode = MATCH_PART;
    IgnoreCase = 1;
    for (auto _ : state) {
        int found = 0;
        for (wb::Entity* e : wb::drawing().root().items)
            if (e->live() && e->type() == ENT_TEXT && TextMatches(TextOf(e->rec))) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * TEXT_COUNT);
}
BENCHMARK(BM_MatchLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// TREPLACEM: the whole drawing selected, "door" replaced by "entrance" in
// every text (each record grows by 4 bytes), one undo step.
void BM_TreplacemModule(benchmark::State& state) {
    RunCommand(state, "TREPLACEM\nselect all\ntext \"door\"\ntext \"entrance\"");
}
BENCHMARK(BM_TreplacemModule)->Unit(benchmark::kMillisecond)->Iterations(3);

// The selection alone, for the share of the host's selection in the above.
void BM_SelectAllOnly(benchmark::State& state) { RunCommand(state, "TREPLACEM\nselect all\nesc"); }
BENCHMARK(BM_SelectAllOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor of TREPLACEM: every matching record copied, as a plain program
// allocates, with every "door" in its text replaced.
void BM_ReplaceFloor(benchmark::State& state) {
    wb::ctx().drawing = MakeDrawing();
    std::strcpy(FindText, "door");
    MatchMode = MATCH_PART;
    IgnoreCase = 1;
    const char* replacement = "entrance";
    const size_t findLen = 4, replaceLen = std::strlen(replacement);
    std::vector<const uint8_t*> records;
    for (const wb::Entity* e : wb::drawing().root().items) records.push_back(e->rec);
    std::vector<uint8_t*> copies;
    copies.reserve(records.size());
    std::string text;
    for (auto _ : state) {
        for (const uint8_t* r : records) {
            const char* t = TextOf(r);
            if (RecType(r) != ENT_TEXT || !TextMatches(t)) continue;
            text.clear();
            for (const char* p = t; *p;)
                if (MatchAt(FindText, p, IgnoreCase)) {
                    text.append(replacement, replaceLen);
                    p += findLen;
                } else {
                    text += *p++;
                }
            const uint32_t size = std::max(RecSize(r), TextRecSize(text.size()));
            uint8_t* c = static_cast<uint8_t*>(std::malloc(size));
            std::memcpy(c, r, TEXT_HEADER_SIZE);
            std::memcpy(c, &size, 4);
            std::memcpy(TextOf(c), text.c_str(), text.size() + 1);
            copies.push_back(c);
        }
        state.PauseTiming();
        for (uint8_t* c : copies) std::free(c);
        copies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * TEXT_COUNT);
}
BENCHMARK(BM_ReplaceFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same work straight on the database: match, clone, resize, rewrite.
void BM_ReplaceLoop(benchmark::State& state) {
    std::strcpy(FindText, "door");
    MatchMode = MATCH_PART;
    IgnoreCase = 1;
    const char* replacement = "entrance";
    const size_t findLen = 4, replaceLen = std::strlen(replacement);
    for (auto _ : state) {
        state.PauseTiming();
        wb::ctx().drawing = MakeDrawing();
        state.ResumeTiming();
        wb::Drawing& d = wb::drawing();
        d.beginCommand();
        d.markUndo();
        const size_t count = d.root().items.size();
        for (size_t i = 0; i < count; ++i) {
            wb::Entity* e = d.root().items[i];
            if (!e->live() || e->type() != ENT_TEXT || !TextMatches(TextOf(e->rec))) continue;
            wb::Entity* clone = d.clone(e);
            for (size_t at = 0; TextOf(clone->rec)[at];) {
                if (!MatchAt(FindText, TextOf(clone->rec) + at, IgnoreCase)) {
                    ++at;
                    continue;
                }
                clone = d.resize(clone, clone->size() + static_cast<uint32_t>(replaceLen - findLen));
                char* text = TextOf(clone->rec);
                std::memmove(text + at + replaceLen, text + at + findLen, std::strlen(text + at + findLen) + 1);
                std::memcpy(text + at, replacement, replaceLen);
                at += replaceLen;
            }
        }
        d.endCommand();
    }
    state.SetItemsProcessed(state.iterations() * TEXT_COUNT);
}
BENCHMARK(BM_ReplaceLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
