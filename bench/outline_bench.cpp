// The outline commands with the real module: TEXPLODE over 10,000 texts of 20
// characters and TEXPLSYM over a whole font, each against the floor of
// FreeType loading and decomposing the same glyphs; the explode's outline
// requests served from the platform's cache against copying the outlines;
// FONTPURGE with 1,000 fonts over 1,000,000 entities, against one walk of the
// lists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "host/engine.h"
#include "platform/font_face.h"
#include "host/module_loader.h"
#include "play_session.h"
#include "outline/outline.h"
#include "host/registry.h"
#include "module/host/services.h"
#include "host/session.h"
#include "host/transcript.h"
#include "text_records.h"

namespace {

constexpr char kText[] = "Scriva outline bench";  // 20 characters
static_assert(sizeof kText == 21);
constexpr int kTexts = 10000;

// Plays a session on the current drawing with the module loaded afresh;
// only the session itself is timed.
void Play(benchmark::State& state, const std::string& text) {
    std::string error;
    if (!PlaySession(text, error, nullptr, &state)) state.SkipWithError(error.c_str());
}

// A text 2.5 high at (0, y), justification 1, in the given font.
void AppendBenchText(wb::Drawing& d, const char* s, int16_t font, float y) {
    AppendText(d, d.root(), s, {.font = font, .y = y, .height = 2.5f, .widthFactor = 1, .justification = 1});
}

void BM_Texplode(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto& c = wb::ctx();
        c.drawing = std::make_unique<wb::Drawing>();  // font 1: Arial, height 25
        for (int i = 0; i < kTexts; ++i) AppendBenchText(*c.drawing, kText, 1, static_cast<float>(i));
        Play(state, "TEXPLODE\nselect all");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTexts * 20);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_Texplode)->Unit(benchmark::kMillisecond)->Iterations(3);

// The font the explode creates for those texts.
LOGFONTA ArialLogFont() {
    LOGFONTA lf{};
    lf.lfHeight = 250;
    lf.lfWeight = FW_NORMAL;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    std::strcpy(lf.lfFaceName, "Arial");
    return lf;
}

// That font, for the floors.
pf::SizedFont ArialAsExploded() {
    pf::SizedFont f;
    pf::CreateSizedFont(ArialLogFont(), &f);
    return f;
}

void BM_TexplodeFloor(benchmark::State& state) {
    pf::SizedFont font = ArialAsExploded();
    for (auto _ : state) {
        int segments = 0;
        for (int i = 0; i < kTexts; ++i)
            for (const char* p = kText; *p; ++p) {
                int n;
                pf::DecomposeOnly(font, static_cast<unsigned char>(*p), &n);
                segments += n;
            }
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(state.iterations() * kTexts * 20);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_TexplodeFloor)->Unit(benchmark::kMillisecond);

// The outline calls alone, as the explode makes them for those texts: the
// size, the buffer, and the module's walk of it into path records.
void CountPath(PathRec*, void* count) { ++*static_cast<int*>(count); }

void BM_TexplodeOutlineCalls(benchmark::State& state) {
    const LOGFONTA lf = ArialLogFont();
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    std::vector<uint8_t> buffer, record;
    for (auto _ : state) {
        int paths = 0;
        for (int i = 0; i < kTexts; ++i) {
            HFONT font = CreateFontIndirectA(&lf);
            HDC dc = GetDC(nullptr);
            SelectObject(dc, font);
            float pen[2] = {0, 0};
            for (const char* p = kText; *p; ++p) {
                GLYPHMETRICS gm;
                UINT code = static_cast<unsigned char>(*p);
                DWORD size = GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, 0, nullptr, &identity);
                if (size != 0 && size != GDI_ERROR) {
                    buffer.resize(size);
                    record.assign(size + PATH_FIXED, 0);
                    GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, size, buffer.data(), &identity);
                    OutlineToPaths(buffer.data(), size, pen, reinterpret_cast<PathRec*>(record.data()),
                                   static_cast<uint32_t>(record.size()), CountPath, &paths);
                }
                pen[0] += gm.gmCellIncX;
            }
            ReleaseDC(nullptr, dc);
            DeleteObject(font);
        }
        benchmark::DoNotOptimize(paths);
    }
    state.SetItemsProcessed(state.iterations() * kTexts * 20);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_TexplodeOutlineCalls)->Unit(benchmark::kMillisecond);

// The explode's outline requests with the font opened once for the run: the
// size and the data of every glyph, served from the platform's cache of
// outlines per font and code. Compared with the uncached floor.
void BM_TexplodeOutlinesCached(benchmark::State& state) {
    const LOGFONTA lf = ArialLogFont();
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    HFONT font = CreateFontIndirectA(&lf);
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    std::vector<uint8_t> buffer(1 << 16);
    for (auto _ : state) {
        DWORD bytes = 0;
        for (int i = 0; i < kTexts; ++i)
            for (const char* p = kText; *p; ++p) {
                GLYPHMETRICS gm;
                UINT code = static_cast<unsigned char>(*p);
                DWORD size = GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, 0, nullptr, &identity);
                if (size != 0 && size != GDI_ERROR && size <= buffer.size())
                    bytes += GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, size, buffer.data(), &identity);
            }
        benchmark::DoNotOptimize(bytes);
    }
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    state.SetItemsProcessed(state.iterations() * kTexts * 20);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_TexplodeOutlinesCached)->Unit(benchmark::kMillisecond);

// The floor of the cached requests: the outline bytes of every glyph copied
// into the caller's buffer, from a table made once.
void BM_TexplodeOutlinesCopied(benchmark::State& state) {
    const LOGFONTA lf = ArialLogFont();
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    HFONT font = CreateFontIndirectA(&lf);
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    std::vector<std::vector<uint8_t>> outlines(256);
    for (const char* p = kText; *p; ++p) {
        GLYPHMETRICS gm;
        UINT code = static_cast<unsigned char>(*p);
        DWORD size = GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, 0, nullptr, &identity);
        if (size == 0 || size == GDI_ERROR) continue;
        outlines[code].resize(size);
        GetGlyphOutlineA(dc, code, GGO_NATIVE, &gm, size, outlines[code].data(), &identity);
    }
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    std::vector<uint8_t> buffer(1 << 16);
    for (auto _ : state) {
        size_t bytes = 0;
        for (int i = 0; i < kTexts; ++i)
            for (const char* p = kText; *p; ++p) {
                const std::vector<uint8_t>& o = outlines[static_cast<unsigned char>(*p)];
                if (!o.empty()) std::memcpy(buffer.data(), o.data(), o.size());
                bytes += o.size();
            }
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTexts * 20);
    state.SetLabel("glyphs");
}
BENCHMARK(BM_TexplodeOutlinesCopied)->Unit(benchmark::kMillisecond);

void BM_Texplsym(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto& c = wb::ctx();
        c.drawing = std::make_unique<wb::Drawing>();
        c.drawing->header().font = 1;
        Play(state, "TEXPLSYM\ntext A");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (0xFF - 0x1E + 1));
    state.SetLabel("symbols");
}
BENCHMARK(BM_Texplsym)->Unit(benchmark::kMillisecond);

void BM_TexplsymFloor(benchmark::State& state) {
    pf::SizedFont font = ArialAsExploded();
    for (auto _ : state) {
        int segments = 0;
        for (int code = 0x1E; code <= 0xFF; ++code) {
            int n;
            pf::DecomposeOnly(font, static_cast<unsigned char>(code), &n);
            segments += n;
        }
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(state.iterations() * (0xFF - 0x1E + 1));
    state.SetLabel("symbols");
}
BENCHMARK(BM_TexplsymFloor)->Unit(benchmark::kMillisecond);

constexpr int kFonts = 1000;
constexpr int kEntities = 1000000;

// 1,000 fonts (0..999), of which the even ones are used by the 1,000,000
// texts, a tenth of them inside groups.
std::vector<uint8_t> PurgeTable() {
    std::vector<uint8_t> t(FONT_TABLE_FIRST, 0);
    for (int n = 0; n < kFonts; ++n) {
        FontEntry e{};
        e.length = sizeof e;
        e.number = static_cast<uint16_t>(n);
        e.kind = FONT_KIND_TRUETYPE;
        std::strcpy(e.face, "Arial");
        e.height = 25;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&e);
        t.insert(t.end(), b, b + sizeof e);
    }
    t.insert(t.end(), 4, 0);
    uint32_t size = static_cast<uint32_t>(t.size());
    std::memcpy(t.data(), &size, 4);
    return t;
}

void BuildPurgeDrawing() {
    auto& c = wb::ctx();
    c.drawing = std::make_unique<wb::Drawing>();
    wb::Drawing& d = *c.drawing;
    GroupRec group{};
    group.hdr.size = sizeof group;
    group.hdr.type = ENT_GROUP;
    for (int i = 0; i < kEntities;) {
        if (i % 10 == 0) {
            wb::Entity* g = d.append(d.root(), &group);
            wb::List* sub = d.makeSubList(g);
            for (int k = 0; k < 9 && i < kEntities; ++k, ++i) {
                AppendText(d, *sub, "x", {.font = static_cast<int16_t>((i * 2) % kFonts)});
            }
        } else {
            AppendBenchText(d, "x", static_cast<int16_t>((i * 2) % kFonts), 0);
            ++i;
        }
    }
}

void BM_FontPurge(benchmark::State& state) {
    BuildPurgeDrawing();
    const std::vector<uint8_t> table = PurgeTable();
    for (auto _ : state) {
        state.PauseTiming();
        wb::drawing().setBlock(FONT_TABLE_BLOCK, table.data(), static_cast<uint32_t>(table.size()));
        Play(state, "FONTPURGE");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.SetLabel("entities");
}
BENCHMARK(BM_FontPurge)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor of the purge: one walk of the lists (the drawing and every
// sub-list, by a stack of our own), marking the fonts the texts use.
void BM_FontPurgeWalk(benchmark::State& state) {
    BuildPurgeDrawing();
    std::vector<uint8_t> used(65536);
    std::vector<const wb::List*> lists;
    for (auto _ : state) {
        std::fill(used.begin(), used.end(), 0);
        lists.assign(1, &wb::drawing().root());
        while (!lists.empty()) {
            const wb::List* l = lists.back();
            lists.pop_back();
            for (const wb::Entity* e : l->items) {
                if (!e->live()) continue;
                if (e->type() == ENT_TEXT) used[static_cast<uint16_t>(reinterpret_cast<const TextRec*>(e->rec)->body.font)] = 1;
                if (e->sub) lists.push_back(e->sub.get());
            }
        }
        benchmark::DoNotOptimize(used.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.SetLabel("entities");
}
BENCHMARK(BM_FontPurgeWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
