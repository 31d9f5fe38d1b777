// The number grammar per text, and TINC and CHDECP over 100,000 texts
// against a floor loop that clones and rewrites every record.
#include <benchmark/benchmark.h>

#include <cstring>

#include "numbers/numbers.h"

namespace {

const char* const Texts[] = {
    "Room 12", "A-07", "L 12.5 m", "12.50", "X09Y", "Door 2147483647", "Level -3 / 4", "No number here",
};
constexpr int TextCount = sizeof Texts / sizeof Texts[0];

void BM_StepNumber(benchmark::State& state) {
    char buffer[64];
    int i = 0;
    for (auto _ : state) {
        std::strcpy(buffer, Texts[i]);
        benchmark::DoNotOptimize(StepNumber(buffer, static_cast<int>(state.range(0))));
        benchmark::ClobberMemory();
        i = (i + 1) % TextCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepNumber)->Arg(0)->Arg(STEP_LAST | STEP_DOWN);

void BM_ScanDecimal(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        const char* p = Texts[i];
        float value;
        int decimals;
        benchmark::DoNotOptimize(ScanDecimal(&p, &value, &decimals));
        benchmark::DoNotOptimize(value);
        i = (i + 1) % TextCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanDecimal);

// A whole increment of state.range(0) units, planned and applied.
void BM_PlannedSteps(benchmark::State& state) {
    char buffer[64];
    int i = 0;
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        std::strcpy(buffer, Texts[i]);
        FieldSteps plan;
        if (PlanFieldSteps(buffer, count, 0, &plan)) ApplyFieldSteps(buffer, plan);
        benchmark::ClobberMemory();
        i = (i + 1) % TextCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlannedSteps)->Arg(1)->Arg(1000000);

}  // namespace
