// Every file the program writes (the drawing, the events, the registry, a
// picture, the export file), written by `scriva` itself onto real file-system
// conditions: a link, a file with its own mode and owner, the umask, a file
// the user may not write, a folder the user may not write, a pipe, a full
// device, a long name, a full file system. Nothing that was there is lost.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// The unprivileged user the tests run as when they run as root.
constexpr uid_t NOBODY = 65534;

struct Writer {
    const char* name;
    const char* extension;  // what the target's name ends with
    bool readsFirst;        // the registry is read before it is written: no pipe or device
    const char* mark;       // what the written file holds
    const char* old;        // what the file held before, as the writer would read it
    // The arguments writing TARGET, run in the test's folder.
    std::string (*args)(const std::string& target);
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

const char kOld[] = "an old file that is longer than some of the new ones\n";

const Writer kWriters[] = {
    {"drawing", ".json", false, "scriva-drawing", kOld,
     [](const std::string& t) { return "run -d in.json --registry w/reg -o " + Quoted(t) + " -c ''"; }},
    {"events", ".jsonl", false, "\"event\"", kOld,
     [](const std::string& t) { return "run -d in.json --registry w/reg --events " + Quoted(t) + " -c TEXTMENUON"; }},
    {"registry", ".reg", true, "AddMenu = 01", "# an old file that is longer than some of the new ones\n[Old]\nKept = 07\n",
     [](const std::string& t) { return "run -d in.json --registry " + Quoted(t) + " -c TEXTMENUON"; }},
    {"picture", ".png", false, "\x89PNG", kOld, [](const std::string& t) { return "render in.json -o " + Quoted(t); }},
    {"export", ".txt", false, "door\r\n", kOld,
     [](const std::string& t) {
         return "run -d in.json --registry w/reg -c " + Quoted("TEXPORTM; select all; int 0; text \"" + t + "\"");
     }},
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct Ran {
    int exit = -1;
    std::string output;  // standard output and error
};

class FileWrites : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-writes-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Open to the unprivileged user, as a home folder would be.
        fs::permissions(dir, fs::perms::all);
        test::WriteFile(dir / "in.json", R"({"format": "scriva-drawing", "version": 1,
            "entities": [{"kind": "text", "x": 0, "y": 0, "text": "door"}]})");
        fs::permissions(dir / "in.json", fs::perms::all);
        fs::create_directory(dir / "w");
        fs::permissions(dir / "w", fs::perms::all);
    }
    void TearDown() override {
        if (mounted) umount2((dir / "small").c_str(), MNT_DETACH);
        std::system(("chmod -R u+rwx '" + dir.string() + "' 2>/dev/null; rm -rf '" + dir.string() + "'").c_str());
    }

    // Runs scriva in the test's folder; `unprivileged` as the user nobody
    // when the test runs as root (and as the test's own user otherwise).
    Ran Scriva(const std::string& args, bool unprivileged = false, const std::string& before = "") {
        std::string as = unprivileged && geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        std::string cmd = "cd " + Quoted(dir.string()) + " && " + before + as + Quoted(SCRIVA_BIN) + " " + args +
                          " </dev/null >" + Quoted((dir / "w" / "output").string()) + " 2>&1";
        int status = std::system(cmd.c_str());
        Ran r;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.output = test::ReadFile(dir / "w" / "output");
        fs::remove(dir / "w" / "output");
        return r;
    }

    // The names in a folder other than the test's own files.
    std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const std::string& n : test::FileNames(folder))
            if (n != "in.json" && n != "w") names.push_back(n);
        return names;
    }

    fs::path dir;
    bool mounted = false;
};

TEST_F(FileWrites, ALinkIsWrittenThroughAndStaysALink) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string leaf = std::string("file") + w.extension;
        fs::create_directory(dir / "real");
        test::WriteFile(dir / "real" / leaf, w.old);
        fs::create_symlink("real/" + leaf, dir / ("link" + std::string(w.extension)));
        Ran r = Scriva(w.args("link" + std::string(w.extension)));
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(fs::is_symlink(dir / ("link" + std::string(w.extension))));
        EXPECT_TRUE(Has(test::ReadFile(dir / "real" / leaf), w.mark));
        EXPECT_EQ(test::FileNames(dir / "real"), std::vector<std::string>{leaf});
        fs::remove_all(dir / "real");
        fs::remove(dir / ("link" + std::string(w.extension)));
    }
}

TEST_F(FileWrites, AReplacedFileKeepsItsModeAndOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path target = dir / (std::string("kept") + w.extension);
        test::WriteFile(target, w.old);
        ASSERT_EQ(chown(target.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        Ran r = Scriva(w.args(target.filename()));
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(Has(test::ReadFile(target), w.mark));
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, NOBODY);
        EXPECT_EQ(st.st_gid, NOBODY);
        fs::remove(target);
    }
}

TEST_F(FileWrites, ANewFileFollowsTheUmask) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path target = dir / (std::string("new") + w.extension);
        Ran r = Scriva(w.args(target.filename()), false, "umask 077 && ");
        EXPECT_EQ(r.exit, 0) << r.output;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        fs::remove(target);
    }
}

TEST_F(FileWrites, AFileTheUserMayNotWriteIsRefusedAndLeftAsItWas) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        // In a folder anyone may write: a rename over the file would succeed.
        fs::create_directory(dir / "open");
        fs::permissions(dir / "open", fs::perms::all);
        const fs::path target = dir / "open" / (std::string("locked") + w.extension);
        test::WriteFile(target, w.old);
        ASSERT_EQ(chmod(target.c_str(), 0444), 0);
        Ran r = Scriva(w.args("open/" + target.filename().string()), true);
        EXPECT_NE(r.exit, 0) << r.output;
        if (std::string(w.name) == "export") EXPECT_TRUE(Has(r.output, "[Error] Unable to open file")) << r.output;
        else EXPECT_TRUE(Has(r.output, "Permission denied")) << r.output;
        EXPECT_EQ(test::ReadFile(target), w.old);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
        EXPECT_EQ(test::FileNames(dir / "open"), std::vector<std::string>{target.filename()});
        fs::remove_all(dir / "open");
    }
}

TEST_F(FileWrites, AWritableFileInAFolderTheUserMayNotWriteIsWrittenInPlace) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        fs::create_directory(dir / "shut");
        const fs::path target = dir / "shut" / (std::string("open") + w.extension);
        test::WriteFile(target, w.old);
        fs::permissions(target, fs::perms(0666));
        // Root's folder to the unprivileged user; the test's own user's
        // folder without its write bit otherwise.
        fs::permissions(dir / "shut", fs::perms(geteuid() == 0 ? 0755 : 0555));
        Ran r = Scriva(w.args("shut/" + target.filename().string()), true);
        EXPECT_EQ(r.exit, 0) << r.output;
        const std::string written = test::ReadFile(target);
        EXPECT_TRUE(Has(written, w.mark));
        EXPECT_FALSE(Has(written, "old file")) << written;
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0666));
        EXPECT_EQ(test::FileNames(dir / "shut"), std::vector<std::string>{target.filename()});
        fs::permissions(dir / "shut", fs::perms::all);
        fs::remove_all(dir / "shut");
    }
}

TEST_F(FileWrites, APipeGetsTheBytesAndStaysAPipe) {
    for (const Writer& w : kWriters) {
        if (w.readsFirst) continue;
        SCOPED_TRACE(w.name);
        const fs::path pipe = dir / (std::string("pipe") + w.extension);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
        std::string read;
        std::thread reader([&] { read = test::ReadFile(pipe); });
        Ran r = Scriva(w.args(pipe.filename()));
        reader.join();
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(Has(read, w.mark));
        EXPECT_TRUE(fs::is_fifo(pipe));
        fs::remove(pipe);
    }
}

TEST_F(FileWrites, AFullDeviceIsReportedAndStaysADevice) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const Writer& w : kWriters) {
        if (w.readsFirst) continue;
        SCOPED_TRACE(w.name);
        // Through a link, so that the name has the writer's extension.
        const fs::path link = dir / (std::string("full") + w.extension);
        fs::create_symlink("/dev/full", link);
        Ran r = Scriva(w.args(link.filename()));
        EXPECT_NE(r.exit, 0) << r.output;
        EXPECT_TRUE(Has(r.output, "No space left on device")) << r.output;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
        EXPECT_TRUE(fs::is_symlink(link));
        fs::remove(link);
    }
    Ran r = Scriva(kWriters[4].args("/dev/full"));
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.output, "[Error] Unable to write file /dev/full: No space left on device")) << r.output;
}

TEST_F(FileWrites, ANameOf250CharactersIsWritten) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string name = std::string(250 - std::strlen(w.extension), 'n') + w.extension;
        test::WriteFile(dir / name, w.old);
        Ran r = Scriva(w.args(name));
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_TRUE(Has(test::ReadFile(dir / name), w.mark));
        EXPECT_EQ(Names(dir), std::vector<std::string>{name});
        fs::remove(dir / name);
    }
}

TEST_F(FileWrites, AFullFileSystemLeavesTheOldFile) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    mounted = true;
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path target = small / (std::string("old") + w.extension);
        test::WriteFile(target, w.old);
        // Fill what is left.
        FILE* filler = std::fopen((small / "filler").c_str(), "wb");
        ASSERT_TRUE(filler);
        std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
        Ran r = Scriva(w.args("small/" + target.filename().string()));
        EXPECT_NE(r.exit, 0) << r.output;
        EXPECT_EQ(test::ReadFile(target), w.old);
        EXPECT_EQ(test::FileNames(small), (std::vector<std::string>{"filler", target.filename()}));
        fs::remove(target);
        fs::remove(small / "filler");
    }
}

}  // namespace
