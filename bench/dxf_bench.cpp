// DXF read and write of 100,000 TEXT entities through the drawing file layer,
// against a plain tokenizer over the mapped file (read) and the same records
// formatted into one buffer written at once (write). The file read is one as
// other programs write it: group codes right-aligned in three places,
// handles, owners and subclass markers. The read counts the drawing's
// teardown, which a command-line run pays too. The file is left at
// $SCRIVA_BENCH_DXF (default /tmp/scriva-bench-texts.dxf) for bench/run,
// which reads and writes it with ezdxf as the outside anchor.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "database/drawing.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "text_records.h"

namespace {

constexpr int DXF_TEXTS = 100000;

std::string DxfPath() {
    const char* p = std::getenv("SCRIVA_BENCH_DXF");
    return p && *p ? p : "/tmp/scriva-bench-texts.dxf";
}

// "text 000017 on a row": 20 characters, on ten layers.
std::unique_ptr<wb::Drawing> MakeTexts() {
    auto d = std::make_unique<wb::Drawing>();
    char s[32];
    for (int i = 0; i < DXF_TEXTS; ++i) {
        std::snprintf(s, sizeof s, "text %06d on a row", i);
        AppendText(*d, d->root(), s,
                   {.font = 1, .x = static_cast<float>(i % 1000) * 10, .y = static_cast<float>(i / 1000) * 5,
                    .height = 2.5f, .widthFactor = 1, .spacing = 150, .layer = static_cast<int16_t>(i % 10),
                    .colour = 7});
    }
    return d;
}

// The texts as other programs write them: the workbench's own file (handles,
// owners, subclass markers) with its group codes right-aligned.
bool EnsureFile(benchmark::State& state) {
    if (access(DxfPath().c_str(), R_OK) == 0) return true;
    const std::string plain = wb::DxfBytes(*MakeTexts(), wb::DXF_R2000, nullptr);
    std::string out;
    out.reserve(plain.size() + plain.size() / 8);
    bool code = true;
    for (size_t i = 0; i < plain.size();) {
        size_t nl = plain.find('\n', i);
        if (nl == std::string::npos) nl = plain.size();
        if (code && nl - i < 3) out.append(3 - (nl - i), ' ');
        out.append(plain, i, nl - i);
        out += '\n';
        code = !code;
        i = nl + 1;
    }
    std::string error;
    if (wb::WriteFileReplacing(DxfPath(), out, error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

void BM_DxfWrite(benchmark::State& state) {
    auto d = MakeTexts();
    std::string error;
    const std::string out = DxfPath() + ".write.dxf";
    for (auto _ : state)
        if (!wb::SaveDrawingFile(*d, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    unlink(out.c_str());
    state.SetItemsProcessed(state.iterations() * DXF_TEXTS);
}
BENCHMARK(BM_DxfWrite)->Unit(benchmark::kMillisecond);

// The floor: the entities' group codes formatted into one buffer, written
// with one call.
void BM_DxfWriteFloor(benchmark::State& state) {
    auto d = MakeTexts();
    const std::string path = DxfPath() + ".floor";
    std::string out;
    char num[32];
    auto pair = [&](const char* code, const char* value, size_t len) {
        out += code;
        out += '\n';
        out.append(value, len);
        out += '\n';
    };
    auto real = [&](const char* code, float v) {
        auto r = std::to_chars(num, num + sizeof num, v);
        pair(code, num, static_cast<size_t>(r.ptr - num));
    };
    for (auto _ : state) {
        out.clear();
        out.reserve(static_cast<size_t>(DXF_TEXTS) * 160);
        unsigned handle = 0x100;
        for (const wb::Entity* e : d->root().items) {
            const TextRec* t = reinterpret_cast<const TextRec*>(e->rec);
            pair("  0", "TEXT", 4);
            auto h = std::to_chars(num, num + sizeof num, handle++, 16);
            pair("  5", num, static_cast<size_t>(h.ptr - num));
            auto l = std::to_chars(num, num + sizeof num, static_cast<int>(t->hdr.layer));
            pair("  8", num, static_cast<size_t>(l.ptr - num));
            real(" 10", t->body.x);
            real(" 20", t->body.y);
            real(" 40", t->body.height);
            const char* s = TextOf(e->rec);
            pair("  1", s, std::strlen(s));
        }
        pair("  0", "EOF", 3);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            state.SkipWithError("cannot write the floor file");
            if (fd >= 0) close(fd);
            break;
        }
        close(fd);
    }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations() * DXF_TEXTS);
}
BENCHMARK(BM_DxfWriteFloor)->Unit(benchmark::kMillisecond);

void BM_DxfRead(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    std::string error;
    for (auto _ : state) {
        std::unique_ptr<wb::Drawing> d;
        if (!wb::LoadDrawingFile(DxfPath(), d, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(d->root().items.size());
        d.reset();
    }
    state.SetItemsProcessed(state.iterations() * DXF_TEXTS);
}
BENCHMARK(BM_DxfRead)->Unit(benchmark::kMillisecond);

// The file read and written back as it came, as `scriva run -d f.dxf -o
// f.dxf` does (not in the table: it has no floor of its own).
void BM_DxfWriteBack(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    std::string error;
    std::unique_ptr<wb::Drawing> d;
    if (!wb::LoadDrawingFile(DxfPath(), d, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string out = DxfPath() + ".back.dxf";
    for (auto _ : state)
        if (!wb::SaveDrawingFile(*d, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    unlink(out.c_str());
    state.SetItemsProcessed(state.iterations() * DXF_TEXTS);
}
BENCHMARK(BM_DxfWriteBack)->Unit(benchmark::kMillisecond);

// The floor: the mapped file cut into group code and value lines, every
// code parsed.
void BM_DxfReadFloor(benchmark::State& state) {
    if (!EnsureFile(state)) return;
    for (auto _ : state) {
        int fd = open(DxfPath().c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            state.SkipWithError("cannot map the file");
            break;
        }
        const char* p = static_cast<const char*>(map);
        const char* end = p + size;
        long pairs = 0, codes = 0, valueBytes = 0;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) break;
            while (p < nl && *p == ' ') ++p;
            int code = 0;
            std::from_chars(p, nl, code);
            codes += code;
            p = nl + 1;
            nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) nl = end;
            valueBytes += nl - p;
            ++pairs;
            p = nl + 1;
        }
        munmap(map, size);
        benchmark::DoNotOptimize(pairs + codes + valueBytes);
    }
    state.SetItemsProcessed(state.iterations() * DXF_TEXTS);
}
BENCHMARK(BM_DxfReadFloor)->Unit(benchmark::kMillisecond);

}  // namespace
