// The drawing database's size with a million texts, and UNDO of a
// 100,000-entity step through the workbench's engine against copying the
// step's bytes back.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"
#include "host/engine.h"
#include "host/module_loader.h"
#include "play_session.h"
#include "host/registry.h"
#include "host/session.h"
#include "host/transcript.h"
#include "text_records.h"

namespace {

// Resident bytes of this process now.
size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// "door 0000017 east wing": 20 characters.
std::unique_ptr<wb::Drawing> MakeTexts(int count) {
    auto d = std::make_unique<wb::Drawing>();
    char s[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(s, sizeof s, "door %07d east win", i);
        AppendText(*d, d->root(), s,
                   {.x = static_cast<float>(i % 1000), .y = static_cast<float>(i / 1000), .height = 1,
                    .widthFactor = 1, .spacing = 100});
    }
    return d;
}

// What a million texts add to the resident size; the counter db_mb is the
// figure bench/run checks against 200 MB.
void BM_MillionTextsResident(benchmark::State& state) {
    double mb = 0;
    for (auto _ : state) {
        size_t before = ResidentBytes();
        auto d = MakeTexts(1000000);
        mb = static_cast<double>(ResidentBytes() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(d->root().items.size());
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
    state.counters["db_mb"] = mb;
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_MillionTextsResident)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int UNDO_TEXTS = 100000;
const char* const kStep = "TREPLACEM\nselect all\ntext \"door\"\ntext \"entrance\"";

// state.range(0) 0: the step itself (every text rewritten in one undo
// step); 1: UNDO of that step.
void BM_UndoStep(benchmark::State& state) {
    wb::Module module;
    std::string error;
    if (!module.load(SCRIVA_MODULE_PATH, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        wb::ctx().drawing = MakeTexts(UNDO_TEXTS);
        bool ok = true;
        if (state.range(0) == 1) ok = PlaySession(kStep, error, &module);
        ok = ok && PlaySession(state.range(0) == 1 ? "UNDO" : kStep, error, &module, &state);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    module.unload();
    state.SetItemsProcessed(state.iterations() * UNDO_TEXTS);
}
BENCHMARK(BM_UndoStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of UNDO: the bytes the step kept (every text as it was) copied
// back over the records it changed.
void BM_UndoFloor(benchmark::State& state) {
    auto d = MakeTexts(UNDO_TEXTS);
    std::vector<std::vector<uint8_t>> kept;
    std::vector<std::vector<uint8_t>> live;
    for (const wb::Entity* e : d->root().items) {
        kept.emplace_back(e->rec, e->rec + e->size());
        live.emplace_back(e->size() + 4, 0);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < kept.size(); ++i) std::memcpy(live[i].data(), kept[i].data(), kept[i].size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * UNDO_TEXTS);
}
BENCHMARK(BM_UndoFloor)->Unit(benchmark::kMillisecond);

}  // namespace
