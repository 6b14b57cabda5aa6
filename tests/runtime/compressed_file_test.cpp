// Files read and written through compression programs on a pipe.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "files/damaged_compressed.h"
#include "files/unprivileged_user.h"
#include "runtime/compressed_file.h"

namespace {

namespace fs = std::filesystem;

class CompressedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_compressed_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    static std::string read_raw(const std::string &name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
};

bool program_installed(const char *program) {
    if (program == nullptr) return true;
    std::string command = std::string("command -v ") + program + " > /dev/null 2>&1";
    return system(command.c_str()) == 0;
}

void pipe_printf(FILE *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    compressed_pipe_vprintf(file, format, args);
    va_end(args);
}

// Writes `text` to `name` through the opener and returns the close status.
int write_text(const std::string &name, const std::string &text, char expected_kind) {
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
    EXPECT_NE(file, nullptr) << error;
    if (file == nullptr) return -100;
    EXPECT_EQ(kind, expected_kind);
    if (kind == 'p') {
        pipe_printf(file, "%s", text.c_str());
    } else {
        fputs(text.c_str(), file);
    }
    return file_close_maybe_compressed(file, kind);
}

// Reads everything from `name` through the opener; *status gets the close status.
std::string read_text(const std::string &name, int *status) {
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "r", &kind, error);
    EXPECT_NE(file, nullptr) << error;
    if (file == nullptr) {
        *status = -100;
        return "";
    }
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
    *status = file_close_maybe_compressed(file, kind);
    return text;
}

TEST(CompressionSuffix, RecognisesEachSuffixWithoutRegardToCase) {
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"model.lp.gz", COMPRESSION_GZIP}, {"model.MPS.BZ2", COMPRESSION_BZIP2},
        {"model.Zip", COMPRESSION_ZIP},    {"a.7z", COMPRESSION_7Z},
        {"a.rar", COMPRESSION_RAR},        {"a.xZ", COMPRESSION_XZ},
        {".gz", COMPRESSION_GZIP},         {"model.lp", COMPRESSION_NONE},
        {"model.tgz", COMPRESSION_NONE},   {"model.gz.lp", COMPRESSION_NONE},
        {"gz", COMPRESSION_NONE},          {"", COMPRESSION_NONE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compression_suffix_index(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(compression_suffix_index(nullptr), COMPRESSION_NONE);
}

TEST_F(CompressedFileTest, RoundTripThroughEachInstalledProgram) {
    struct Case {
        const char *suffix;
        std::string magic;
        const char *program;  // null: built in
    } cases[] = {
        {".gz", std::string("\x1f\x8b", 2), nullptr},
        {".bz2", "BZh", "bzip2"},
        {".xz", std::string("\xfd" "7zXZ\0", 6), "xz"},
        {".zip", "PK\x03\x04", "zip"},
    };
    std::string text;
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i) + " of the model\n";
    for (const Case &c : cases) {
        if (!program_installed(c.program)) {
            std::printf("skipping %s: %s is not installed\n", c.suffix, c.program);
            continue;
        }
        std::string name = path(std::string("model.lp") + c.suffix);
        ASSERT_EQ(write_text(name, text, 'p'), 0) << c.suffix;
        std::string raw = read_raw(name);
        EXPECT_EQ(raw.compare(0, c.magic.size(), c.magic), 0) << c.suffix << " is not compressed";
        EXPECT_LT(raw.size(), text.size()) << c.suffix;
        int status = -1;
        EXPECT_EQ(read_text(name, &status), text) << c.suffix;
        EXPECT_EQ(status, 0) << c.suffix;
    }
}

TEST_F(CompressedFileTest, PlainFileIsOpenedDirectly) {
    std::string name = path("params.prm");
    ASSERT_EQ(write_text(name, "Threads  4\n", 'f'), 0);
    EXPECT_EQ(read_raw(name), "Threads  4\n");
    int status = -1;
    EXPECT_EQ(read_text(name, &status), "Threads  4\n");
    EXPECT_EQ(status, 0);
}

// No part of a file name may change what is run: names with shell syntax and
// names that look like options are plain file names.
TEST_F(CompressedFileTest, FileNamesCannotInjectCommandsOrOptions) {
    const char *names[] = {
        "a; touch injected;.gz", "$(touch injected).gz", "`touch injected`.bz2",
        "a' && touch injected '.xz", "b; touch injected #.zip", "-q.zip", "-d.gz", "-h.xz",
    };
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char *base : names) {
        ASSERT_EQ(write_text(base, "payload\n", 'p'), 0) << base;
        EXPECT_TRUE(fs::exists(dir_ / base)) << base;
        int status = -1;
        EXPECT_EQ(read_text(base, &status), "payload\n") << base;
        EXPECT_EQ(status, 0) << base;
    }
    EXPECT_FALSE(fs::exists(dir_ / "injected"));
    ASSERT_EQ(chdir("/"), 0);
}

// Without any program on the search path, every suffix but .gz (which zlib
// handles in this process) fails with the advice of what to install, and
// nothing is left on disk.
TEST_F(CompressedFileTest, MissingProgramFailsWithInstallAdvice) {
    const char *saved = getenv("PATH");
    std::string saved_path = saved != nullptr ? saved : "";
    fs::create_directory(dir_ / "empty");
    setenv("PATH", (dir_ / "empty").c_str(), 1);
    std::ofstream(path("in.lp.bz2")) << "x";
    std::ofstream(path("in.lp.zip")) << "x";
    std::ofstream(path("in.lp.7z")) << "x";
    std::ofstream(path("in.lp.rar")) << "x";
    std::ofstream(path("in.lp.xz")) << "x";

    struct Case {
        const char *name;
        const char *mode;
        const char *format;
    } cases[] = {
        {"m.lp.bz2", "w",
         "No tool found to open %s, please install \"bzip2\" or \"lbzip2\" and add it to your "
         "PATH"},
        {"in.lp.bz2", "r",
         "No tool found to open %s, please install \"bzip2\", \"lbzip2\" or \"7-zip\" and add "
         "it to your PATH"},
        {"m.lp.xz", "w",
         "No tool found to open %s, please install \"xz\" or \"7-zip\" and add it to your PATH"},
        {"in.lp.xz", "r",
         "No tool found to open %s, please install \"xz\" or \"7-zip\" and add it to your PATH"},
        {"m.lp.zip", "w", "No tool found to open %s, please install \"zip\" and add it to your PATH"},
        {"in.lp.zip", "r",
         "No tool found to open %s, please install \"unzip\" or \"7-zip\" and add it to your "
         "PATH"},
        {"m.lp.7z", "w", "No tool found to open %s, please install \"7-zip\" and add it to your PATH"},
        {"in.lp.7z", "r",
         "No tool found to open %s, please install \"7-zip\" and add it to your PATH"},
        {"in.lp.rar", "r",
         "No tool found to open %s, please install \"unrar\" or \"7-zip\" and add it to your "
         "PATH"},
    };
    for (const Case &c : cases) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        std::string name = path(c.name);
        FILE *file = file_open_maybe_compressed(name.c_str(), c.mode, &kind, error);
        EXPECT_EQ(file, nullptr) << c.name;
        char expected[COMPRESSED_ERROR_TEXT];
        snprintf(expected, sizeof(expected), c.format, name.c_str());
        EXPECT_STREQ(error, expected);
    }
    EXPECT_FALSE(fs::exists(dir_ / "m.lp.bz2"));
    EXPECT_FALSE(fs::exists(dir_ / "m.lp.zip"));
    int status = -1;
    EXPECT_EQ(write_text(path("m.lp.gz"), "zlib\n", 'p'), 0);
    EXPECT_EQ(read_text(path("m.lp.gz"), &status), "zlib\n");
    EXPECT_EQ(status, 0);
    setenv("PATH", saved_path.c_str(), 1);
    // Only the written files remain: no temporary folder was left behind.
    int entries = 0;
    for (const auto &entry : fs::directory_iterator(dir_)) {
        (void)entry;
        entries++;
    }
    EXPECT_EQ(entries, 7);
}

TEST_F(CompressedFileTest, RarCannotBeWritten) {
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    EXPECT_EQ(file_open_maybe_compressed(path("m.lp.rar").c_str(), "w", &kind, error), nullptr);
    EXPECT_STREQ(error, "Compression to rar files is not supported");
}

TEST_F(CompressedFileTest, OverlongNameIsRefused) {
    std::string name(2048, 'x');
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "w", &kind, error), nullptr);
    EXPECT_EQ(std::string(error).rfind("Filename too long (>= 2048 characters), filename starts "
                                       "with xxxx",
                                       0),
              0u)
        << error;
}

TEST_F(CompressedFileTest, UnopenableFiles) {
    // A missing input: no explanation, the caller words the message.
    const char *missing[] = {"none.lp", "none.lp.gz", "none.lp.zip", "none.lp.bz2"};
    for (const char *base : missing) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT] = "stale";
        EXPECT_EQ(file_open_maybe_compressed(path(base).c_str(), "r", &kind, error), nullptr)
            << base;
        EXPECT_STREQ(error, "") << base;
    }
    {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT] = "stale";
        EXPECT_EQ(file_open_maybe_compressed(path("no/dir/m.lp").c_str(), "w", &kind, error),
                  nullptr);
        EXPECT_STREQ(error, "");
    }
    // A compressed output says why it cannot be written.
    const char *unwritable[] = {"no/dir/m.lp.gz", "no/dir/m.lp.zip", "no/dir/m.lp.rar"};
    for (const char *base : unwritable) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT] = "stale";
        std::string name = path(base);
        EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "w", &kind, error), nullptr) << base;
        EXPECT_EQ(std::string(error),
                  "Cannot write to file " + name + ": No such file or directory");
    }
}

// A directory is never read as an empty file, nor replaced by an output.
TEST_F(CompressedFileTest, DirectoriesAreRefused) {
    const char *names[] = {"d.lp", "d.lp.gz", "d.lp.bz2", "d.lp.xz", "d.lp.zip"};
    for (const char *base : names) {
        fs::create_directory(dir_ / base);
        std::string name = path(base);
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "r", &kind, error), nullptr) << base;
        EXPECT_EQ(std::string(error), "Cannot read file " + name + ": Is a directory");
        EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "w", &kind, error), nullptr) << base;
        EXPECT_EQ(std::string(error), "Cannot write to file " + name + ": Is a directory");
        EXPECT_TRUE(fs::is_directory(dir_ / base));
    }
}

// Only the exact lower-case suffix selects compression.
TEST_F(CompressedFileTest, UpperCaseSuffixIsPlainFile) {
    std::string name = path("model.lp.GZ");
    ASSERT_EQ(write_text(name, "plain text\n", 'f'), 0);
    EXPECT_EQ(read_raw(name), "plain text\n");
}

TEST_F(CompressedFileTest, NameLengthLimit) {
    std::string base = dir_.string() + "/";
    std::string name = base + std::string(2047 - base.size(), 'y');
    ASSERT_EQ(name.size(), 2047u);
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "r", &kind, error), nullptr);
    EXPECT_EQ(strstr(error, "Filename too long"), nullptr) << error;
    name += 'y';
    EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "r", &kind, error), nullptr);
    EXPECT_NE(strstr(error, "Filename too long (>= 2048 characters)"), nullptr) << error;
    EXPECT_EQ(strlen(error), static_cast<size_t>(COMPRESSED_ERROR_TEXT - 1));
}

// Output replaces the target only when it closes successfully: a discarded
// or failed write leaves the old content, and no temporary file remains.
TEST_F(CompressedFileTest, FailedWriteLeavesExistingFile) {
    const char *names[] = {"old.lp", "old.lp.gz", "old.lp.bz2", "old.lp.xz", "old.lp.zip"};
    for (const char *base : names) {
        std::string name = path(base);
        ASSERT_EQ(write_text(name, "old content\n", compression_suffix_index(base) ? 'p' : 'f'), 0)
            << base;
        std::string before = read_raw(name);

        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs("new content that is never kept\n", file);
        EXPECT_EQ(file_discard_maybe_compressed(file, kind), 0) << base;
        EXPECT_EQ(read_raw(name), before) << base;

        // A discarded output of a name that did not exist leaves nothing.
        std::string fresh = path(std::string("fresh_") + base);
        file = file_open_maybe_compressed(fresh.c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs("never kept\n", file);
        EXPECT_EQ(file_discard_maybe_compressed(file, kind), 0) << base;
        EXPECT_FALSE(fs::exists(fresh)) << base;
    }
    for (const auto &entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".ksmtmp", 0), std::string::npos)
            << entry.path();
    }
}

// A successful write replaces the old content (also of an archive, which is
// not added to), keeps the file's permissions and writes through a link.
TEST_F(CompressedFileTest, SuccessfulWriteReplacesTarget) {
    const char *names[] = {"m.lp", "m.lp.gz", "m.lp.zip"};
    for (const char *base : names) {
        std::string name = path(base);
        char kind = compression_suffix_index(base) ? 'p' : 'f';
        ASSERT_EQ(write_text(name, "first\n", kind), 0);
        fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(write_text(name, "second\n", kind), 0);
        int status = -1;
        EXPECT_EQ(read_text(name, &status), "second\n") << base;
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << base;
    }
    fs::create_directory(dir_ / "real");
    std::string target = path("real/t.lp");
    ASSERT_EQ(write_text(target, "before\n", 'f'), 0);
    fs::create_symlink(target, dir_ / "link.lp");
    ASSERT_EQ(write_text(path("link.lp"), "after\n", 'f'), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.lp"));
    EXPECT_EQ(read_raw(target), "after\n");
}

// Truncated or non-gzip data behind a .gz name is an error, not text.
TEST_F(CompressedFileTest, DamagedGzipIsReportedOnClose) {
    std::string text;
    for (int i = 0; i < 5000; i++) text += "row " + std::to_string(i * 31) + "\n";
    std::string name = path("cut.lp.gz");
    ASSERT_EQ(write_text(name, text, 'p'), 0);
    std::string raw = read_raw(name);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << raw.substr(0, raw.size() / 2);
    int status = 0;
    std::string got = read_text(name, &status);
    EXPECT_NE(status, 0);
    EXPECT_LT(got.size(), text.size());
}

// Writes a script `program` into `dir` that leaves a mark and runs the real
// program of the same duty.
void write_fake_program(const fs::path &dir, const std::string &program, const std::string &real) {
    fs::path script = dir / program;
    std::ofstream(script) << "#!/bin/sh\ntouch \"" << (dir / (program + ".used")).string()
                          << "\"\nexec " << real << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
}

TEST_F(CompressedFileTest, ProgramsAreTriedInOrder) {
    if (system("command -v bzip2 > /dev/null 2>&1") != 0) GTEST_SKIP() << "bzip2 not installed";
    const char *saved = getenv("PATH");
    std::string saved_path = saved != nullptr ? saved : "";
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    write_fake_program(bin, "lbzip2", "bzip2");
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);

    std::string name = path("m.lp.bz2");
    ASSERT_EQ(write_text(name, "via lbzip2\n", 'p'), 0);
    int status = -1;
    EXPECT_EQ(read_text(name, &status), "via lbzip2\n");
    EXPECT_TRUE(fs::exists(bin / "lbzip2.used"));

    // The 7-Zip programs: the first of 7zzs, 7za, 7zz, 7z that is present.
    char tool[8];
    write_fake_program(bin, "7z", "false");
    ASSERT_EQ(find_7zip_tool(tool), 1);
    EXPECT_STREQ(tool, "7z");
    write_fake_program(bin, "7zz", "false");
    write_fake_program(bin, "7za", "false");
    ASSERT_EQ(find_7zip_tool(tool), 1);
    EXPECT_STREQ(tool, "7za");
    setenv("PATH", bin.c_str(), 1);
    fs::remove(bin / "7za");
    fs::remove(bin / "7zz");
    fs::remove(bin / "7z");
    EXPECT_EQ(find_7zip_tool(tool), 0);
    EXPECT_STREQ(tool, "");
    setenv("PATH", saved_path.c_str(), 1);
}

// With only 7za on the path, a .7z file is read by "7za e -so <name>": the
// fake program records its arguments, one per line, and prints a text.
TEST_F(CompressedFileTest, SevenZipReadsWithItsArguments) {
    const char *saved = getenv("PATH");
    std::string saved_path = saved != nullptr ? saved : "";
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    fs::path args = dir_ / "args.txt";
    std::ofstream(bin / "7za") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" << args.string()
                               << "\"; done\necho from-7za\n";
    fs::permissions(bin / "7za", fs::perms::owner_all);
    std::string name = path("model; rm -rf x.mps.7z");
    std::ofstream(name) << "archive";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    int status = -1;
    EXPECT_EQ(read_text(name, &status), "from-7za\n");
    EXPECT_EQ(status, 0);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(read_raw(args.string()), "e\n-so\n" + name + "\n");
}

TEST_F(CompressedFileTest, CorruptInputIsReportedOnClose) {
    std::string name = path("bad.lp.gz");
    std::ofstream(name, std::ios::binary) << "this is not gzip data";
    int status = 0;
    read_text(name, &status);
    EXPECT_NE(status, 0);
}

// A reader may stop before the end; the program then ends on a broken pipe,
// which is not an error of the file.
TEST_F(CompressedFileTest, ReaderMayStopEarly) {
    std::string name = path("big.lp.gz");
    std::string text;
    for (int i = 0; i < 200000; i++) {
        text += 'x';
        text += std::to_string(i * 7919);
        text += '\n';
    }
    ASSERT_EQ(write_text(name, text, 'p'), 0);

    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "r", &kind, error);
    ASSERT_NE(file, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
    EXPECT_STREQ(line, "x0\n");
    EXPECT_EQ(file_close_maybe_compressed(file, kind), 0);
}

// A reader that stops after its first line and closes with
// file_close_read_to_end learns whether the whole stream was sound: the
// rest is read, so that the gzip trailer and the xz checks are compared.
TEST_F(CompressedFileTest, CloseAfterReadingChecksTheWholeStream) {
    std::string text = "first line\n";
    for (int i = 0; i < 2000; i++) text += "row " + std::to_string(i * 7919) + "\n";
    struct Case {
        const char *suffix;
        CompressedDamage damage;
    };
    const Case cases[] = {
        {".gz", DAMAGE_NONE},         {".gz", DAMAGE_CUT_TRAILER},
        {".gz", DAMAGE_CHANGED_BYTE}, {".gz", DAMAGE_CHANGED_AND_CUT},
        {".xz", DAMAGE_NONE},         {".xz", DAMAGE_CUT_TRAILER},
        {".xz", DAMAGE_CHANGED_BYTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " damage " + std::to_string(c.damage));
        std::string bytes;
        if (std::string(c.suffix) == ".gz") {
            bytes = gzip_damaged(text, c.damage, "row 7919", 'R');
        } else {
            if (!xz_installed()) continue;
            bytes = xz_damaged(xz_compressed(text, path("plain.txt")), c.damage);
        }
        ASSERT_FALSE(bytes.empty());
        std::string name = path(std::string("data.txt") + c.suffix);
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(name.c_str(), "r", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        char line[64];
        ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
        EXPECT_STREQ(line, "first line\n");
        if (c.damage == DAMAGE_NONE) {
            EXPECT_EQ(file_close_read_to_end(file, kind), 0);
        } else {
            EXPECT_NE(file_close_read_to_end(file, kind), 0);
        }
    }
    // A plain file is closed as it is.
    std::string plain = path("plain.lp");
    std::ofstream(plain) << text;
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(plain.c_str(), "r", &kind, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_close_read_to_end(file, kind), 0);
    EXPECT_EQ(file_close_read_to_end(nullptr, 'p'), 0);
}

// When the program fails while the library still writes (here: the disk is
// full), the writes fail quietly and the close reports the failure; the host
// process is not ended by SIGPIPE.
TEST_F(CompressedFileTest, FailingWriterIsReportedOnClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string name = path("full.lp.gz");
    fs::create_symlink("/dev/full", name);
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
    ASSERT_NE(file, nullptr) << error;
    for (int i = 0; i < 20000; i++) pipe_printf(file, "%d incompressible %x\n", i, i * 2654435761u);
    EXPECT_NE(file_close_maybe_compressed(file, kind), 0);
}

// A file the user may not write is never replaced, neither when it is
// read-only at the start (the open fails with the reason) nor when it
// becomes read-only while the output is written (the close fails).  The
// folder is writable, so only the check of the file itself keeps it.
TEST_F(CompressedFileTest, ReadOnlyTargetIsNeverReplaced) {
    UnprivilegedUserScope scope;
    if (unprivileged_user_begin(&scope.user, dir_) != 0)
        GTEST_SKIP() << "cannot take an unprivileged file-system identity";
    const char *names[] = {"ro.lp", "ro.lp.gz", "ro.lp.xz"};
    for (const char *base : names) {
        if (strcmp(base, "ro.lp.xz") == 0 && !program_installed("xz")) continue;
        std::string name = path(base);
        char kind = compression_suffix_index(base) ? 'p' : 'f';
        ASSERT_EQ(write_text(name, "old\n", kind), 0) << base;
        std::string before = read_raw(name);
        fs::permissions(name, fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read);
        char error[COMPRESSED_ERROR_TEXT];
        EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "w", &kind, error), nullptr) << base;
        EXPECT_NE(strstr(error, "Permission denied"), nullptr) << base << ": " << error;
        EXPECT_EQ(read_raw(name), before) << base;

        fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
        FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << base << ": " << error;
        pipe_printf(file, "new\n");
        fs::permissions(name, fs::perms::owner_read);
        EXPECT_NE(file_close_maybe_compressed(file, kind), 0) << base;
        EXPECT_EQ(read_raw(name), before) << base;
    }
    for (const auto &entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".ksmtmp", 0), std::string::npos)
            << entry.path();
    }
}

// An archive whose name leads to a device is made in a fresh file and then
// copied into the device; zip never works on the device itself (on
// /dev/full it would read zeros for ever).  The copy into the full device
// fails, and so does the close.
TEST_F(CompressedFileTest, ArchiveIntoADeviceEnds) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    if (!program_installed("zip")) GTEST_SKIP() << "zip not installed";
    std::string name = path("full.lp.zip");
    fs::create_symlink("/dev/full", name);
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
    ASSERT_NE(file, nullptr) << error;
    pipe_printf(file, "Minimize\n x\nEnd\n");
    EXPECT_NE(file_close_maybe_compressed(file, kind), 0);
    EXPECT_TRUE(fs::is_symlink(name));
}

// A compression program that fails or stops taking its input ends the
// stream with an error instead of blocking the writer: one that ends
// without reading (the writes meet a closed pipe), one that reads all and
// fails (its exit status), and one that neither reads nor ends, which is
// stopped once it has taken nothing for the stall limit (set to zero here,
// so the outcome does not depend on how fast anything runs).
TEST_F(CompressedFileTest, FailingOrStalledProgramEndsTheStream) {
    const char *saved = getenv("PATH");
    std::string saved_path = saved != nullptr ? saved : "";
    fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    struct Case {
        const char *label;
        const char *script;
        int stall_limit;  // seconds, -1 for the default
    } cases[] = {
        {"ends without reading", "exit 1", -1},
        {"reads all and fails", "cat > /dev/null\nexit 3", -1},
        {"neither reads nor ends", "exec sleep 1000000", 0},
    };
    std::string text(1 << 16, 'x');
    for (const Case &c : cases) {
        std::ofstream(bin / "xz") << "#!/bin/sh\n" << c.script << "\n";
        fs::permissions(bin / "xz", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        std::string name = path("m.lp.xz");
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_with_stall_limit(
            name.c_str(), "w", &kind, c.stall_limit >= 0 ? c.stall_limit : COMPRESSED_STALL_SECONDS,
            error);
        // The stream has its program: the search path is back.
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_NE(file, nullptr) << c.label << ": " << error;
        for (int i = 0; i < 64; i++) pipe_printf(file, "%s\n", text.c_str());
        EXPECT_NE(file_close_maybe_compressed(file, kind), 0) << c.label;
        EXPECT_FALSE(fs::exists(name)) << c.label;
    }
}

TEST(CompressedFileClose, NullOrUnknownStreamIsNoOp) {
    EXPECT_EQ(file_close_maybe_compressed(nullptr, 'p'), 0);
    EXPECT_EQ(file_close_maybe_compressed(nullptr, 'f'), 0);
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_close_maybe_compressed(file, 'x'), 0);
    fclose(file);
}

}  // namespace
