// TEXPORTM of 100,000 texts through the real module and the workbench's
// engine, against the plain work: the same keys sorted and the lines
// written by a loop of its own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"
#include "host/engine.h"
#include "play_session.h"
#include "text_records.h"
#include "host/registry.h"
#include "host/session.h"
#include "host/transcript.h"

namespace {

constexpr int EXPORT_TEXT_COUNT = 100000;

// Texts at scattered positions on a few layers and colours; one in ten shares
// its position with the one before, so the sort meets ties.
std::unique_ptr<wb::Drawing> MakeExportDrawing() {
    auto d = std::make_unique<wb::Drawing>();
    uint32_t seed = 12345;
    float x = 0, y = 0;
    for (int i = 0; i < EXPORT_TEXT_COUNT; ++i) {
        const std::string s = "Room " + std::to_string(i) + " / level " + std::to_string(i % 7);
        if (i % 10 != 1) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<float>((seed >> 8) % 10000) / 10;
            seed = seed * 1103515245u + 12345u;
            y = static_cast<float>((seed >> 8) % 10000) / 10;
        }
        AppendText(*d, d->root(), s,
                   {.x = x, .y = y, .height = 1, .widthFactor = 1, .spacing = 100,
                    .layer = static_cast<int16_t>(i % 5), .colour = static_cast<uint8_t>(i % 9)});
    }
    return d;
}

// state.range(0): the typed export type (0 database order, 1 up-down then
// left-right, 113 layer then up-down with both reverses).
void BM_TexportmTexts(benchmark::State& state) {
    const std::string file = "/tmp/scriva-bench-export-" + std::to_string(getpid()) + ".txt";
    const std::string session =
        "TEXPORTM\nselect all\nint " + std::to_string(state.range(0)) + "\ntext \"" + file + "\"";
    for (auto _ : state) {
        state.PauseTiming();
        wb::ctx().drawing = MakeExportDrawing();
        std::string error;
        if (!PlaySession(session, error, nullptr, &state)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    std::remove(file.c_str());
    state.SetItemsProcessed(state.iterations() * EXPORT_TEXT_COUNT);
}
BENCHMARK(BM_TexportmTexts)->Arg(0)->Arg(1)->Arg(113)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of a sorted export: the two keys of every text taken, sorted
// stably as the export sorts them, and the lines written to the file.
void BM_TexportmFloor(benchmark::State& state) {
    const std::string file = "/tmp/scriva-bench-export-floor-" + std::to_string(getpid()) + ".txt";
    wb::ctx().drawing = MakeExportDrawing();
    const int type = static_cast<int>(state.range(0));
    const bool reverseLR = type >= 100, reverseUD = type % 100 >= 10;
    struct Key {
        float first, second;
        const char* text;
    };
    std::vector<const TextRec*> texts;
    for (const wb::Entity* e : wb::drawing().root().items) texts.push_back(reinterpret_cast<const TextRec*>(e->rec));
    std::vector<Key> keys;
    std::string out;
    for (auto _ : state) {
        keys.clear();
        for (const TextRec* t : texts) {
            const float v = reverseUD ? t->body.y : -t->body.y, h = reverseLR ? -t->body.x : t->body.x;
            keys.push_back(type % 10 == 3 ? Key{static_cast<float>(t->hdr.layer), v, TextOf(t)}
                                          : Key{v, h, TextOf(t)});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return a.first < b.first || (a.first == b.first && a.second < b.second);
        });
        out.clear();
        for (const Key& k : keys) {
            out += k.text;
            out += "\r\n";
        }
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            state.SkipWithError("cannot write the floor's file");
            if (f) std::fclose(f);
            break;
        }
        std::fclose(f);
    }
    std::remove(file.c_str());
    state.SetItemsProcessed(state.iterations() * EXPORT_TEXT_COUNT);
}
BENCHMARK(BM_TexportmFloor)->Arg(1)->Arg(113)->Unit(benchmark::kMillisecond)->Iterations(5);

// The selection alone, the share of the host in both.
void BM_SelectExportTexts(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        wb::ctx().drawing = MakeExportDrawing();
        std::string error;
        if (!PlaySession("TEXPORTM\nselect all\nesc", error, nullptr, &state)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * EXPORT_TEXT_COUNT);
}
BENCHMARK(BM_SelectExportTexts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
