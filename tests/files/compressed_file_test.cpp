// Files read and written through compression programs on a pipe.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "files/compressed_file.h"

namespace {

namespace fs = std::filesystem;

// These tests drive the opener, the pipe printer and the close as one sequence. Opening sets a
// kind, 'p' for a pipe to a program or 'f' for a plain file, and the same kind must be handed to
// the close, whose status is where a failing program shows up. write_text and read_text wrap that
// sequence, while read_raw looks at the bytes on disk without the opener. Each test using the
// fixture works in its own temporary folder, removed afterwards.
class CompressedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_compressed_XXXXXX";
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array. A fatal
        // failure in SetUp keeps the test body from running without a folder.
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

// compressed_pipe_vprintf takes a va_list, so this variadic wrapper lets the tests pass plain
// arguments.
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
    // ASSERT macros need a void function, so the failure is recorded by EXPECT and -100 makes the
    // caller's comparison with 0 fail too.
    if (file == nullptr) return -100;
    EXPECT_EQ(kind, expected_kind);
    // Pipe streams are written with the library's own printer, plain files with stdio. The "%s"
    // keeps percent signs in the text literal.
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
    // The text is returned whatever the close status was, so callers have to check both.
    return text;
}

// Only the last suffix counts: "model.gz.lp" gives none. The dot is required, so ".gz" matches
// while "gz" does not, and "model.tgz" is no gzip suffix.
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
        // A std::string with an explicit length, because the xz magic ends in a zero byte that a C
        // string would drop. Its literal is split since "\xfd7" would read the 7 as another hex
        // digit.
        std::string magic;
    } cases[] = {
        {".gz", std::string("\x1f\x8b", 2)},
        {".bz2", "BZh"},
        {".xz", std::string("\xfd" "7zXZ\0", 6)},
        {".zip", "PK\x03\x04"},
    };
    std::string text;
    // Repetitive lines shrink well under every format here, which the size comparison below relies
    // on.
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i) + " of the model\n";
    for (const Case &c : cases) {
        std::string name = path(std::string("model.lp") + c.suffix);
        // There is no skip here: a program that cannot be started fails the test and ends the
        // loop.
        ASSERT_EQ(write_text(name, text, 'p'), 0) << c.suffix;
        std::string raw = read_raw(name);
        EXPECT_EQ(raw.compare(0, c.magic.size(), c.magic), 0) << c.suffix << " is not compressed";
        EXPECT_LT(raw.size(), text.size()) << c.suffix;
        // Starting at -1 means that a 0 can only come from read_text.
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
    // Working inside the folder lets the names be passed bare. With an absolute path in front,
    // "-q.zip" would no longer begin with a dash and the option cases would test nothing. It is
    // also where an injected touch would leave its file.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const char *base : names) {
        ASSERT_EQ(write_text(base, "payload\n", 'p'), 0) << base;
        EXPECT_TRUE(fs::exists(dir_ / base)) << base;
        int status = -1;
        EXPECT_EQ(read_text(base, &status), "payload\n") << base;
        EXPECT_EQ(status, 0) << base;
    }
    EXPECT_FALSE(fs::exists(dir_ / "injected"));
    // Leaves the folder before TearDown deletes it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(CompressedFileTest, MissingProgramFailsWithInstallAdvice) {
    const char *saved = getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    std::string saved_path = saved != nullptr ? saved : "";
    fs::create_directory(dir_ / "empty");
    // With an empty folder as the whole search path, no compression program can be found, even if
    // installed.
    setenv("PATH", (dir_ / "empty").c_str(), 1);

    struct Case {
        const char *name;
        const char *mode;
        const char *program;
    } cases[] = {
        {"m.lp.gz", "w", "gzip"}, {"m.lp.bz2", "w", "bzip2"}, {"m.lp.xz", "w", "xz"},
        {"m.lp.zip", "w", "zip"}, {"m.lp.7z", "w", "7z"},
    };
    for (const Case &c : cases) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(path(c.name).c_str(), c.mode, &kind, error);
        EXPECT_EQ(file, nullptr) << c.name;
        EXPECT_NE(strstr(error, c.name), nullptr) << error;
        EXPECT_NE(strstr(error, c.program), nullptr) << error;
        EXPECT_NE(strstr(error, "install"), nullptr) << error;
    }
    setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(CompressedFileTest, RarCannotBeWritten) {
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    EXPECT_EQ(file_open_maybe_compressed(path("m.lp.rar").c_str(), "w", &kind, error), nullptr);
    EXPECT_STREQ(error, "Compression to rar files is not supported");
}

TEST_F(CompressedFileTest, OverlongNameIsRefused) {
    // 2048 characters is the shortest length refused. The name has no compression suffix, so the
    // limit holds for plain files as well.
    std::string name(2048, 'x');
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    EXPECT_EQ(file_open_maybe_compressed(name.c_str(), "w", &kind, error), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // end of the message open.
    EXPECT_EQ(std::string(error).rfind("Filename too long (>= 2048 characters), filename starts "
                                       "with xxxx",
                                       0),
              0u)
        << error;
}

TEST_F(CompressedFileTest, UnopenableFilesFailWithoutExplanation) {
    const char *missing[] = {"none.lp", "none.lp.gz", "none.lp.zip", "none.lp.bz2"};
    for (const char *base : missing) {
        char kind = 0;
        // The old text must be gone after the call: the opener clears the buffer even when it has
        // nothing to explain.
        char error[COMPRESSED_ERROR_TEXT] = "stale";
        EXPECT_EQ(file_open_maybe_compressed(path(base).c_str(), "r", &kind, error), nullptr)
            << base;
        EXPECT_STREQ(error, "") << base;
    }
    const char *unwritable[] = {"no/dir/m.lp", "no/dir/m.lp.gz", "no/dir/m.lp.zip"};
    for (const char *base : unwritable) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT] = "stale";
        EXPECT_EQ(file_open_maybe_compressed(path(base).c_str(), "w", &kind, error), nullptr)
            << base;
        EXPECT_STREQ(error, "") << base;
    }
}

TEST_F(CompressedFileTest, CorruptInputIsReportedOnClose) {
    std::string name = path("bad.lp.gz");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the read starts.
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
    // Over 2 MB of text, far more than a pipe buffers, so the program still has output left when
    // the reader stops. The largest product, 199999 * 7919 = 1583792081, fits an int.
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

// When the program fails while the library still writes (here: the disk is
// full), the writes fail quietly and the close reports the failure; the host
// process is not ended by SIGPIPE.
TEST_F(CompressedFileTest, FailingWriterIsReportedOnClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string name = path("full.lp.gz");
    // The link's name selects gzip while its target refuses the data. Removing the folder later
    // deletes the link, not the device.
    fs::create_symlink("/dev/full", name);
    char kind = 0;
    char error[COMPRESSED_ERROR_TEXT];
    FILE *file = file_open_maybe_compressed(name.c_str(), "w", &kind, error);
    ASSERT_NE(file, nullptr) << error;
    // The unsigned product wraps modulo 2^32, so i = 2 prints 3c6ef362. Such scattered digits keep
    // the compressed output large enough to reach the device during the loop.
    for (int i = 0; i < 20000; i++) pipe_printf(file, "%d incompressible %x\n", i, i * 2654435761u);
    EXPECT_NE(file_close_maybe_compressed(file, kind), 0);
}

TEST(CompressedFileClose, NullOrUnknownStreamIsNoOp) {
    EXPECT_EQ(file_close_maybe_compressed(nullptr, 'p'), 0);
    EXPECT_EQ(file_close_maybe_compressed(nullptr, 'f'), 0);
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    // An unknown kind leaves the stream open and still owned by the caller, so the fclose below is
    // the only close.
    EXPECT_EQ(file_close_maybe_compressed(file, 'x'), 0);
    fclose(file);
}

}  // namespace
