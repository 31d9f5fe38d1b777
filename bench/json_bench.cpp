// JSON drawing files: load and save through the drawing file layer of
// 100,000 texts (state.range(0) 0) and of the paths TEXPLODE makes of 700
// texts, about 126,000 (1), against the same pairs read and written by a
// plain loop. The files are left at $SCRIVA_BENCH_JSON (default
// /tmp/scriva-bench) followed by -texts.json and -paths.json.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"
#include "files/drawing_file.h"
#include "play_session.h"
#include "text_records.h"

namespace {

// Times saving and loading of JSON drawings and, beside each, a plain loop over the same data as
// its floor. The range argument picks the drawing: 0 appends texts directly, 1 plays a command
// session that turns texts into paths. The save rows build their drawing in memory before the
// timed loop, while the load rows first call EnsureFile, which reuses a loadable file or writes
// one, so both read the same file. Rates are in entities as CountEntities counts them, nested
// members included.
constexpr int JSON_TEXTS = 100000;
constexpr int EXPLODED_TEXTS = 700;

std::string JsonPath(int which) {
    // A variable set to an empty string counts as unset; otherwise the path would be a bare
    // "-texts.json" in the current folder.
    const char* p = std::getenv("SCRIVA_BENCH_JSON");
    return std::string(p && *p ? p : "/tmp/scriva-bench") + (which ? "-paths.json" : "-texts.json");
}

// "text 000017 on a row": 20 characters, on ten layers (as the DXF rows).
std::unique_ptr<wb::Drawing> MakeTexts() {
    auto d = std::make_unique<wb::Drawing>();
    char s[32];
    for (int i = 0; i < JSON_TEXTS; ++i) {
        std::snprintf(s, sizeof s, "text %06d on a row", i);
        // The texts form a grid of 1000 columns and 100 rows: text 1234 is in column 234 of row 1,
        // at x 2363.4 and y 5.3. The fractional steps give the number formatting and parsing
        // decimals to work on.
        AppendText(*d, d->root(), s,
                   {.font = 1, .x = static_cast<float>(i % 1000) * 10.1f, .y = static_cast<float>(i / 1000) * 5.3f,
                    .height = 2.5f, .widthFactor = 1, .spacing = 150, .layer = static_cast<int16_t>(i % 10),
                    .colour = 7});
    }
    return d;
}

// What TEXPLODE makes of 700 texts of 20 characters in Arial.
std::unique_ptr<wb::Drawing> MakePaths(std::string& error) {
    // PlaySession is passed no drawing, so the texts go into the shared context's drawing, which
    // must be in place before the session starts.
    wb::ctx().drawing = std::make_unique<wb::Drawing>();
    wb::Drawing& d = *wb::ctx().drawing;
    for (int i = 0; i < EXPLODED_TEXTS; ++i)
        AppendText(d, d.root(), "Scriva outline bench",
                   {.font = 1, .y = static_cast<float>(i) * 3.7f, .height = 2.5f, .widthFactor = 1, .justification = 1});
    if (!PlaySession("TEXPLODE\nselect all", error)) return nullptr;
    // Ownership passes to the caller and the context is left without a drawing. After a failed
    // session the drawing stays in the context and the caller gets null.
    return std::move(wb::ctx().drawing);
}

size_t CountEntities(const wb::List& l) {
    size_t n = 0;
    // An entity that is not live is skipped together with its members. A live group of three live
    // texts counts as 4: itself and its members.
    for (const wb::Entity* e : l.items)
        if (e->live()) n += 1 + (e->sub ? CountEntities(*e->sub) : 0);
    return n;
}

std::unique_ptr<wb::Drawing> MakeDrawing(int which, std::string& error) {
    return which ? MakePaths(error) : MakeTexts();
}

// The file for the load rows, written once.
bool EnsureFile(benchmark::State& state, int which, size_t& entities) {
    std::string error;
    std::unique_ptr<wb::Drawing> d;
    // A file that is missing or does not load is no error here: the drawing is made anew and saved
    // over it. One that loads is used as it is, even from an earlier run, so after a change to the
    // drawings above it has to be deleted to be rebuilt.
    if (access(JsonPath(which).c_str(), R_OK) == 0 && wb::LoadDrawingFile(JsonPath(which), d, error)) {
        entities = CountEntities(d->root());
        return true;
    }
    d = MakeDrawing(which, error);
    if (d && wb::SaveDrawingFile(*d, JsonPath(which), error)) {
        entities = CountEntities(d->root());
        return true;
    }
    state.SkipWithError(error.c_str());
    return false;
}

void BM_JsonSave(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    std::string error;
    std::unique_ptr<wb::Drawing> d = MakeDrawing(which, error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A name of its own keeps the save rows from overwriting the file the load rows read.
    const std::string path = JsonPath(which) + ".saved.json";
    for (auto _ : state)
        if (!wb::SaveDrawingFile(*d, path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(CountEntities(d->root())));
}
BENCHMARK(BM_JsonSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Load and the drawing's end, as a command-line run pays both.
void BM_JsonLoad(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    size_t entities = 0;
    // EnsureFile has already marked the run as skipped when it fails, and sets the entity count
    // when it succeeds.
    if (!EnsureFile(state, which, entities)) return;
    std::string error;
    for (auto _ : state) {
        // Declared inside the loop so that its destructor runs within the timed iteration; outside
        // it, the last teardown would go unmeasured.
        std::unique_ptr<wb::Drawing> d;
        if (!wb::LoadDrawingFile(JsonPath(which), d, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(d->root().items.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entities));
}
BENCHMARK(BM_JsonLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of a load: the file read at once and cut into its keys and
// values, every number converted and every string copied.
void BM_JsonLoadFloor(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    size_t entities = 0;
    if (!EnsureFile(state, which, entities)) return;
    // Both buffers outlive the iterations and keep their capacity, so later rounds reuse the
    // memory of the first.
    std::string bytes, value;
    for (auto _ : state) {
        FILE* f = std::fopen(JsonPath(which).c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open the file");
            break;
        }
        std::fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const char* p = bytes.data();
        // The end comes from the bytes actually read, so a short read does not scan what an
        // earlier iteration left in the buffer.
        const char* end = p + got;
        long strings = 0;
        double sum = 0;
        while (p < end) {
            char c = *p;
            if (c == '"') {
                // A backslash is stepped over together with the character after it, so an escaped
                // quote does not end the string. The piece is copied with its escapes still in it,
                // not decoded.
                const char* q = ++p;
                while (q < end && *q != '"') q += *q == '\\' ? 2 : 1;
                value.assign(p, static_cast<size_t>(q - p));
                ++strings;
                p = q + 1;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                float v = 0;
                p = std::from_chars(p, end, v).ptr;
                sum += v;
            } else {
                ++p;
            }
        }
        // Handing both totals over keeps the compiler from dropping the scan and the conversions
        // as unused work.
        benchmark::DoNotOptimize(strings);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entities));
}
BENCHMARK(BM_JsonLoadFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of a save: the same keys and values of every entity formatted
// into one buffer, written at once.
void WritePlain(const wb::List& list, std::string& out) {
    char num[32];
    // to_chars writes no terminator, so the end pointer it returns bounds the append. For a float
    // it gives the shortest text that reads back to the same value: 2.5f becomes "2.5".
    auto number = [&](float v) { out.append(num, std::to_chars(num, num + sizeof num, v).ptr); };
    auto integer = [&](long v) { out.append(num, std::to_chars(num, num + sizeof num, v).ptr); };
    // Each recursive call has its own flag, so every member list starts without a comma. It is
    // cleared only after the live check, so skipped entities at the front leave no stray comma.
    bool first = true;
    for (const wb::Entity* e : list.items) {
        if (!e->live()) continue;
        out += first ? "{\"id\":" : ",\n{\"id\":";
        first = false;
        integer(e->id);
        const uint8_t type = e->type();
        out += type == ENT_TEXT ? ",\"kind\":\"text\"" : type == ENT_PATH ? ",\"kind\":\"path\"" : ",\"kind\":\"group\"";
        out += ",\"type\":";
        integer(type);
        out += ",\"size\":";
        integer(e->size());
        out += ",\"colour\":";
        integer(e->hdr()->colour);
        out += ",\"layer\":";
        integer(e->hdr()->layer);
        out += e->selected ? ",\"selected\":true" : ",\"selected\":false";
        if (type == ENT_TEXT) {
            const TextRec* t = reinterpret_cast<const TextRec*>(e->rec);
            out += ",\"font\":";
            integer(t->body.font);
            // The first element spells out its pair type so that the list's type can be deduced;
            // the bare braces after it could not supply one.
            for (auto [key, v] : {std::pair<const char*, float>{",\"x\":", t->body.x}, {",\"y\":", t->body.y},
                                  {",\"height\":", t->body.height}, {",\"widthFactor\":", t->body.widthFactor},
                                  {",\"angle\":", t->body.angle}, {",\"spacing\":", t->body.spacing}}) {
                out += key;
                number(v);
            }
            out += ",\"style\":";
            integer(t->body.style);
            out += ",\"justification\":";
            integer(t->body.justification);
            out += ",\"text\":\"";
            // Copied without escaping, which suffices for the letters, digits and spaces of the
            // texts built above; a text with a quote or backslash would need escaping to stay
            // valid JSON.
            out += TextOf(e->rec);
            out += '"';
        } else if (type == ENT_PATH) {
            const PathRec* p = reinterpret_cast<const PathRec*>(e->rec);
            out += p->spline ? ",\"spline\":true,\"points\":[" : ",\"spline\":false,\"points\":[";
            for (uint32_t i = 0; i < p->count; ++i) {
                PathPoint pt;
                // The points follow the fixed part of the record, 8 bytes each, so point 2 starts
                // at PATH_FIXED + 16. Copying them out avoids relying on the record's alignment.
                std::memcpy(&pt, e->rec + PATH_FIXED + 8 * i, sizeof pt);
                out += i ? ",[" : "[";
                number(pt.x);
                out += ',';
                number(pt.y);
                out += ']';
            }
            out += ']';
        }
        // Members are written for whatever entity has a sub-list, whatever its type, and go inside
        // its braces before they close.
        if (e->sub) {
            out += ",\"members\":[";
            WritePlain(*e->sub, out);
            out += ']';
        }
        out += '}';
    }
}

void BM_JsonSaveFloor(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    std::string error;
    std::unique_ptr<wb::Drawing> d = MakeDrawing(which, error);
    if (!d) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string path = JsonPath(which) + ".floor.json";
    std::string out;
    for (auto _ : state) {
        // WritePlain only appends, so the buffer has to be emptied each round; clearing it keeps
        // the capacity for the next.
        out.clear();
        out += "{\"format\":\"scriva-drawing\",\"version\":1,\"entities\":[\n";
        WritePlain(d->root(), out);
        out += "]}\n";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            state.SkipWithError("cannot write the floor's file");
            if (f) std::fclose(f);
            break;
        }
        std::fclose(f);
    }
    unlink(path.c_str());
    // The drawing is counted after the timed loop, so the walk over its entities adds nothing to
    // the measured time.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(CountEntities(d->root())));
}
BENCHMARK(BM_JsonSaveFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
