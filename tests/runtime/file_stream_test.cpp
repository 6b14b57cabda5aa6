// OutFile: the output stream of the file writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>
#include <zlib.h>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an Env and a private temporary directory, which is removed with its contents at
// the end. The model is not registered; the tests use only its env field and its address.
class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_file_stream_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        model.magic = MODEL_MAGIC;
        model.env = env;
    }
    void TearDown() override {
        // Some tests plant a made-up stream pointer or a remote mode in the Env. Both are reset
        // before the free, so that KSMfreeenv does not act on them.
        env->shared.upload_stream = nullptr;
        env->owner.remote_mode = 0;
        KSMfreeenv(env);
        fs::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // Returns the uncompressed contents. A file that cannot be opened gives a marker text, so the
    // comparison in the test fails with a readable value. The kind set by the open has to be
    // handed to the matching close.
    static std::string read_back(const std::string &name) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(name.c_str(), "r", &kind, error);
        if (file == nullptr) return "<unreadable>";
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
        file_close_maybe_compressed(file, kind);
        return text;
    }

    Env *env = nullptr;
    Model model = {};
    fs::path dir_;
};

TEST_F(FileStreamTest, WritesPlainAndCompressedFiles) {
    // The file name's ending alone selects the kind: .gz and .xz go through a compression program,
    // other names used here are written directly.
    struct Case {
        const char *name;
        uint8_t kind;
    } cases[] = {{"out.lp", OUTFILE_PLAIN}, {"out.lp.gz", OUTFILE_PIPE}, {"out.lp.xz", OUTFILE_PIPE}};
    for (const Case &c : cases) {
        std::string name = path(c.name);
        OutFile *out = outfile_open(env, name.c_str());
        ASSERT_NE(out, nullptr) << c.name << ": " << KSMgeterrormsg(env);
        EXPECT_EQ(out->kind, c.kind) << c.name;
        outfile_printf(out, "%s %d %.2f\n", "Minimize", 42, 1.5);
        outfile_printf(out, "End\n");
        // The file is read back only after the close has succeeded, because until then the output
        // need not have reached its final name.
        EXPECT_EQ(outfile_close(env, out), 0) << c.name;
        EXPECT_EQ(read_back(name), "Minimize 42 1.50\nEnd\n") << c.name;
    }
}

// A stream that met a write error, or one discarded on purpose, never
// replaces the file that was there.
TEST_F(FileStreamTest, FailedOrDiscardedOutputKeepsTheOldFile) {
    std::string name = path("keep.prm");
    {
        OutFile *out = outfile_open(env, name.c_str());
        ASSERT_NE(out, nullptr);
        outfile_printf(out, "old\n");
        ASSERT_EQ(outfile_close(env, out), 0);
    }
    OutFile *out = outfile_open(env, name.c_str());
    ASSERT_NE(out, nullptr);
    outfile_printf(out, "new\n");
    // Reading from an output stream sets its error indicator, as a failed
    // write would.
    EXPECT_EQ(fgetc(out->file), EOF);
    // Fatal if the indicator is not set: the close would then rightly succeed and the test would
    // show nothing.
    ASSERT_NE(ferror(out->file), 0);
    EXPECT_NE(outfile_close(env, out), 0);
    EXPECT_EQ(read_back(name), "old\n");

    out = outfile_open(env, name.c_str());
    ASSERT_NE(out, nullptr);
    outfile_printf(out, "new\n");
    // This stream has met no error, so a close would have replaced the file; the discard alone
    // keeps "old" in place.
    outfile_discard(env, out);
    EXPECT_EQ(read_back(name), "old\n");
    outfile_discard(env, nullptr);
}

TEST_F(FileStreamTest, OpenFailuresAreRecordedOnTheEnv) {
    std::string missing_dir = path("no/such/dir/m.lp");
    EXPECT_EQ(outfile_open(model.env, missing_dir.c_str()), nullptr);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to write to file '" + missing_dir + "'");

    // Empties the buffer so that the text checked next cannot be left over from the first failure.
    clear_error(env);
    EXPECT_EQ(outfile_open(model.env, path("m.lp.rar").c_str()), nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "'Compression to rar files is not supported'");
}

// A compression program that fails while the writer is still printing (here
// the disk is full) makes the close fail; the host process survives.
TEST_F(FileStreamTest, FailingCompressorIsReportedOnClose) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string name = path("full.lp.gz");
    // The link's name ends in .gz and so selects the compressor, while its output lands on the
    // device, where writes fail for lack of space.
    fs::create_symlink("/dev/full", name);
    OutFile *out = outfile_open(env, name.c_str());
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 20000; i++) outfile_printf(out, "%d %x\n", i, i * 2654435761u);
    EXPECT_NE(outfile_close(env, out), 0);
}

TEST_F(FileStreamTest, UploadStreamRefusesCompressedNames) {
    env->shared.upload_stream = reinterpret_cast<UploadStream *>(&model);  // any non-null stream
    EXPECT_EQ(outfile_open(env, path("m.lp.gz").c_str()), nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "Cannot send compressed files to manager");
    // The refusal comes before anything is created under that name.
    EXPECT_FALSE(fs::exists(path("m.lp.gz")));
}

TEST_F(FileStreamTest, RemoteWorkerOutputFailsCleanly) {
    env->owner.remote_mode = -1;
    EXPECT_EQ(outfile_open(env, path("m.lp").c_str()), nullptr);
    EXPECT_FALSE(fs::exists(path("m.lp")));
}

TEST_F(FileStreamTest, NullStreamsAreHarmless) {
    outfile_printf(nullptr, "%d", 1);
    // Closing a null stream reports success. A caller that ignores a failed open would print
    // nothing and still get 0 here, so the result of outfile_open has to be tested.
    EXPECT_EQ(outfile_close(env, nullptr), 0);
    EXPECT_EQ(outfile_open(env, nullptr), nullptr);
    EXPECT_EQ(outfile_open(nullptr, "x.lp"), nullptr);
}

}  // namespace
