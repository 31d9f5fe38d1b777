// The number grammar per text, and TINC and CHDECP over 100,000 texts
// against the plain work: every record copied and its text rewritten by the
// same number routines, in a loop of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "host/engine.h"
#include "host/module_loader.h"
#include "numbers/numbers.h"
#include "play_session.h"
#include "host/registry.h"
#include "module/host/services.h"
#include "host/session.h"
#include "host/transcript.h"
#include "text_records.h"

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
        DecimalDigits value;
        benchmark::DoNotOptimize(ScanDecimal(&p, &value));
        benchmark::DoNotOptimize(value);
        i = (i + 1) % TextCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanDecimal);

// A whole increment of state.range(0) added to the first number.
void BM_AddToFirstNumber(benchmark::State& state) {
    char buffer[64];
    int i = 0;
    const std::string digits = std::to_string(state.range(0));
    const DecimalDigits increment = {false, digits.c_str(), static_cast<uint32_t>(digits.size()), "", 0};
    for (auto _ : state) {
        std::strcpy(buffer, Texts[i]);
        NumberScratch scratch;
        NumberRewrite rewrite;
        if (AddToFirstNumber(buffer, increment, scratch, &rewrite)) ApplyRewrite(buffer, rewrite);
        benchmark::ClobberMemory();
        i = (i + 1) % TextCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddToFirstNumber)->Arg(1)->Arg(1000000);

constexpr int DrawingTexts = 100000;

// A fresh drawing of texts made by text(i); every record exact.
void FreshDrawing(std::string (*text)(int)) {
    wb::ctx().drawing = std::make_unique<wb::Drawing>();
    wb::Drawing& d = wb::drawing();
    for (int i = 0; i < DrawingTexts; ++i) AppendText(d, d.root(), text(i), {});
}

std::string RoomText(int i) { return "Room " + std::to_string(i % 1000); }
std::string LengthText(int i) {
    static const char* const units[] = {" m", " mm", "", " cm"};
    char s[32];
    std::snprintf(s, sizeof s, "%d.%d%s", i % 500, i % 7, units[i % 4]);
    return s;
}

wb::Module& LoadedModule() {
    static wb::Module module;
    if (!module.loaded()) {
        std::string error;
        if (!module.load(SCRIVA_MODULE_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
    }
    return module;
}

// Plays a session over a fresh drawing; only the play is timed.
void PlayOverTexts(benchmark::State& state, std::string (*text)(int), const char* sessionText) {
    wb::Module& module = LoadedModule();
    for (auto _ : state) {
        state.PauseTiming();
        FreshDrawing(text);
        std::string error;
        if (!PlaySession(sessionText, error, &module, &state)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DrawingTexts);
}

void BM_TincWhole1000000(benchmark::State& state) {
    PlayOverTexts(state, RoomText, "TINC\nselect all\ntext \"1000000\"");
}
BENCHMARK(BM_TincWhole1000000)->Unit(benchmark::kMillisecond);

void BM_Chdecp(benchmark::State& state) { PlayOverTexts(state, LengthText, "CHDECP\nselect all\nint 2"); }
BENCHMARK(BM_Chdecp)->Unit(benchmark::kMillisecond);

// Copies of the records, each allocated as a plain program would; given
// back outside the timing.
struct Copies {
    std::vector<uint8_t*> records;
    ~Copies() { clear(); }
    void clear() {
        for (uint8_t* r : records) std::free(r);
        records.clear();
    }
};

std::vector<const uint8_t*> RecordsOf(const wb::Drawing& d) {
    std::vector<const uint8_t*> out;
    for (const wb::Entity* e : d.root().items) out.push_back(e->rec);
    return out;
}

// A copy of `rec` with room for `size` bytes, the size field set.
uint8_t* CopyRecord(const uint8_t* rec, uint32_t size) {
    const uint32_t old = RecSize(rec);
    uint8_t* c = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(c, rec, std::min(old, size));
    if (size > old) std::memset(c + old, 0, size - old);
    std::memcpy(c, &size, 4);
    return c;
}

// The floor of TINC: every text copied and the increment added to its first
// number by the module's own grammar.
void BM_TincFloor(benchmark::State& state) {
    FreshDrawing(RoomText);
    const std::vector<const uint8_t*> records = RecordsOf(wb::drawing());
    Copies copies;
    const DecimalDigits increment = {false, "1000000", 7, "", 0};
    NumberScratch scratch;
    for (auto _ : state) {
        for (const uint8_t* r : records) {
            const uint32_t size = RecSize(r);
            if (strnlen(TextOf(r), size - TEXT_HEADER_SIZE) == size - TEXT_HEADER_SIZE) continue;
            NumberRewrite rewrite;
            const bool steps = AddToFirstNumber(TextOf(r), increment, scratch, &rewrite);
            // A whole increment never shrinks the record.
            uint8_t* c = CopyRecord(r, steps ? std::max(size, TextRecSize(RewrittenLength(TextOf(r), rewrite))) : size);
            if (steps) ApplyRewrite(TextOf(c), rewrite);
            copies.records.push_back(c);
        }
        state.PauseTiming();
        copies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DrawingTexts);
}
BENCHMARK(BM_TincFloor)->Unit(benchmark::kMillisecond);

// The floor of CHDECP: the number at the start of every text given two
// decimals by the module's grammar, the record copied at its new size.
void BM_ChdecpFloor(benchmark::State& state) {
    FreshDrawing(LengthText);
    const std::vector<const uint8_t*> records = RecordsOf(wb::drawing());
    Copies copies;
    NumberScratch scratch;
    for (auto _ : state) {
        for (const uint8_t* r : records) {
            const char* text = TextOf(r);
            NumberRewrite rewrite;
            if (!ChangeDecimals(text, 2, scratch, &rewrite)) continue;
            uint8_t* c = CopyRecord(r, TextRecSize(RewrittenLength(text, rewrite)));
            ApplyRewrite(TextOf(c), rewrite);
            copies.records.push_back(c);
        }
        state.PauseTiming();
        copies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DrawingTexts);
}
BENCHMARK(BM_ChdecpFloor)->Unit(benchmark::kMillisecond);

// What the host services themselves cost a command that rewrites every text
// (one undo step, a clone, a resize, the new text, the record undrawn and
// drawn), in a loop calling them directly, with every text selected.
void BM_ServicesCloneAndRewrite(benchmark::State& state) {
    wb::Module& module = LoadedModule();
    wb::Registry registry;
    for (auto _ : state) {
        state.PauseTiming();
        FreshDrawing(RoomText);
        wb::Transcript transcript;
        wb::Session session;
        {
            wb::Engine engine(module, transcript, session, registry);
            wb::Drawing& d = wb::drawing();
            std::vector<EntRec*> records;
            for (wb::Entity* e : d.root().items) records.push_back(e->hdr());
            state.ResumeTiming();
            for (wb::Entity* e : d.root().items) e->selected = true;
            d.beginCommand();
            MarkUndo();
            for (EntRec* rec : records) {
                EntRec* work = DLClone(rec);
                EUndraw(work);
                work = DLResize(work, work->size + 1);
                char* text = reinterpret_cast<TextRec*>(work)->text;
                const size_t len = std::strlen(text);
                text[len] = '0';
                text[len + 1] = '\0';
                EDraw(work);
            }
            d.endCommand();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DrawingTexts);
}
BENCHMARK(BM_ServicesCloneAndRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
