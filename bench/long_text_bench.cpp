// One text of 1,000,000 characters, drawn as a PNG picture and exploded with
// TEXPLODE, each against the same characters in 50,000 texts of 20 laid end
// to end (the same glyphs in the same places): a long text must cost what
// its characters cost, and bench/run checks each run's peak resident size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "database/context.h"
#include "database/text_geometry.h"
#include "pictures/picture.h"
#include "play_session.h"
#include "text_records.h"

namespace {

constexpr int kChars = 1000000;
constexpr int kShort = 20;
const std::string kWord = "Room 12 door 4 east ";  // 20 characters
static_assert(kChars % kShort == 0);

// The drawing: one long text (state.range(0) 0) or short ones end to end
// (1), in the stroke font (state.range(1) 0) or Arial (1).
void MakeDrawing(int64_t pieces, int16_t font) {
    auto& c = wb::ctx();
    c.drawing = std::make_unique<wb::Drawing>();
    const TextFields f{.font = font, .height = 2.5f, .widthFactor = 1};
    if (pieces == 0) {
        std::string text;
        text.reserve(kChars);
        while (text.size() < kChars) text += kWord;
        AppendText(*c.drawing, c.drawing->root(), text, f);
        return;
    }
    wb::Entity* first = AppendText(*c.drawing, c.drawing->root(), kWord, f);
    const double advance = wb::TextLength(first->rec + 0x1c);
    for (int i = 1; i < kChars / kShort; ++i) {
        TextFields at = f;
        at.x = static_cast<float>(i * advance);
        AppendText(*c.drawing, c.drawing->root(), kWord, at);
    }
}

void BM_LongTextPicture(benchmark::State& state) {
    MakeDrawing(state.range(0), static_cast<int16_t>(state.range(1)));
    for (auto _ : state) {
        std::string png, error;
        if (!wb::RenderPicture(wb::drawing(), wb::PictureKind::PNG, {}, png, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(png.size());
    }
    state.SetItemsProcessed(state.iterations() * kChars);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_LongTextPicture)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongTextExplode(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MakeDrawing(state.range(0), 1);
        std::string error;
        if (!PlaySession("TEXPLODE\nselect all", error, nullptr, &state)) state.SkipWithError(error.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChars);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_LongTextExplode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
