// Parameter files, settings files and tuning parameter files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/child_deadline.h"
#include "files/unprivileged_user.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_child_envs.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/handle_registry.h"
#include "runtime/param_files.h"
#include "runtime/params.h"
#include "runtime/tune_params.h"

namespace {

namespace fs = std::filesystem;

// Exercises the reading and writing of parameter files through the KSM calls and checks return
// codes, error texts, parameter values and log lines. The fixture gives each test a temporary
// working directory and a started Env whose log is appended to a string by this callback. Tests
// write a small file there, pass it to a read call and inspect the result: a plain file changes
// the Env itself, a settings file adds child Envs to an Env or a model, and a tuning file adds
// entries to the Env's tuning list. TearDown frees the Envs before it removes the directory.
void capture_log(const char *text, void *data) { static_cast<std::string *>(data)->append(text); }

// A new fixture object is built for each test, so no parameter, log line or file carries over from
// one test to the next. Every Env made by new_env is recorded in envs_ and freed in TearDown, so
// tests must not free one themselves.
class ParamFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_param_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        // The old working directory has to be saved before chdir, because TearDown must leave the
        // temporary directory and restore the path for the tests that follow in this process.
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        saved_cwd_ = cwd;
        // The start reads kestrum.env from the working directory: use an
        // empty one so that no stray file changes the parameters.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // This comes after chdir, since the start reads the working directory. The log member
        // receives the messages of this Env.
        env = new_env(&log);
    }
    void TearDown() override {
        // The Envs go first, while the directory and any log file in it still exist. The chdir
        // check below is an EXPECT, so the directory is removed even if returning to the old path
        // fails.
        for (Env *e : envs_) KSMfreeenv(e);
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        fs::remove_all(dir_);
    }

    // A started Env whose log lines are collected in *sink.
    Env *new_env(std::string *sink, bool start = true) {
        Env *e = nullptr;
        EXPECT_EQ(KSMemptyenv(&e), 0);
        // Recorded before the start, so that an Env whose start fails is still freed by TearDown.
        envs_.push_back(e);
        e->context.api_type = API_TYPE_PYTHON;  // never writes to the console
        // The callback is in place before the start, so start messages also land in the sink. They
        // are cleared at the end, which lets a test match only the lines it caused. With start =
        // false the Env still accepts parameters that are locked once it has started.
        e->callbacks.log_callback = capture_log;
        e->callbacks.log_callback_data = sink;
        if (start) {
            EXPECT_EQ(KSMstartenv(e), 0) << KSMgeterrormsg(e);
        }
        sink->clear();
        return e;
    }

    // Builds the full name only; nothing is created, so it also serves for files that are meant to
    // be missing.
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    std::string write_file(const std::string &name, const std::string &text) {
        std::string full = path(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its name is returned. Binary mode and the string's own length keep
        // carriage returns and zero bytes as given.
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

    // Takes a full path, unlike write_file, which takes a name inside the test directory. A file
    // that cannot be opened reads as an empty string, so a test that expects empty content must
    // check separately that the file exists.
    static std::string read_file(const std::string &name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static int int_of(Env *e, const char *name) {
        // The odd start value makes a failed read visible in the caller's comparison as well.
        // EXPECT is used because ASSERT can only appear in a function that returns void.
        int value = -12345;
        EXPECT_EQ(KSMgetintparam(e, name, &value), 0) << name;
        return value;
    }
    static double dbl_of(Env *e, const char *name) {
        double value = -12345;
        EXPECT_EQ(KSMgetdblparam(e, name, &value), 0) << name;
        return value;
    }

    // Also held in envs_, which is what frees it; this is just a shortcut to the first Env.
    Env *env = nullptr;
    std::string log;
    fs::path dir_;
    std::string saved_cwd_;
    std::vector<Env *> envs_;
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---- Writing ----------------------------------------------------------

TEST_F(ParamFilesTest, FreshEnvWritesEmptyFile) {
    std::string name = path("fresh.prm");
    ASSERT_EQ(KSMwriteparams(env, name.c_str()), 0);
    // Needed because read_file gives the same empty string for a missing file. A fresh Env still
    // creates its file, with no lines in it.
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(read_file(name), "");
}

TEST_F(ParamFilesTest, WritesChangedNumbersInTableOrderAndNoSecrets) {
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 100), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.05), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMsetintparam(env, "SolutionNumber", 3), 0);       // not logged
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);  // string
    ASSERT_EQ(KSMsetstrparam(env, "ResultFile", "out.sol"), 0);    // string
    std::string name = path("changed.prm");
    ASSERT_EQ(KSMwriteparams(env, name.c_str()), 0);
    // The name and value are separated by two spaces, and each line ends with a newline. The full
    // comparison also proves that SolutionNumber and the two string parameters, though changed
    // above, leave no line.
    EXPECT_EQ(read_file(name), "TimeLimit  100\nMIPGap  0.05\nMethod  2\nThreads  4\n");
}

TEST_F(ParamFilesTest, SecretsAreNeverWritten) {
    std::string sink;
    // Left unstarted because ServerTimeout can no longer be changed after the start.
    Env *fresh = new_env(&sink, false);
    ASSERT_EQ(KSMsetstrparam(fresh, "ServerPassword", "hunter2"), 0);
    ASSERT_EQ(KSMsetstrparam(fresh, "CloudSecretKey", "s3cr3t"), 0);
    ASSERT_EQ(KSMsetintparam(fresh, "ServerTimeout", 99), 0);  // locked after start, written
    std::string name = path("secrets.prm");
    ASSERT_EQ(KSMwriteparams(fresh, name.c_str()), 0);
    std::string text = read_file(name);
    EXPECT_FALSE(contains(text, "hunter2"));
    EXPECT_FALSE(contains(text, "s3cr3t"));
    // The exact text shows that not even the names of the two secret parameters appear.
    EXPECT_EQ(text, "ServerTimeout  99\n");
}

TEST_F(ParamFilesTest, LogToConsoleZeroIsLeftOutForMatlabAndR) {
    struct Case {
        int api_type;
        bool written;
    } cases[] = {{API_TYPE_MATLAB, false}, {API_TYPE_R, false}, {API_TYPE_CPP, true}};
    for (const Case &c : cases) {
        env->context.api_type = c.api_type;
        // The field is set directly, so the value is off its default without going through
        // KSMsetintparam. The same file is written for each case, and the C++ case is the only one
        // that must contain the line.
        env->pv.LogToConsole = 0;
        std::string name = path("console.prm");
        ASSERT_EQ(KSMwriteparams(env, name.c_str()), 0);
        EXPECT_EQ(contains(read_file(name), "LogToConsole  0\n"), c.written) << c.api_type;
    }
}

// A parameter file that cannot be opened (a missing or read-only folder, a
// format that cannot be written) is refused with 10003; one that was opened
// but whose write or close fails is a write error (10013).  Both name the
// file, and nothing is left behind.
TEST_F(ParamFilesTest, WriteFailuresAreReported) {
    EXPECT_EQ(KSMwriteparams(env, nullptr), KSM_ERROR_NULL_ARGUMENT);
    // Without an Env there is nowhere to look up a message, so only the code is checked.
    EXPECT_EQ(KSMwriteparams(nullptr, "p.prm"), KSM_ERROR_NULL_ARGUMENT);
    // A value off its default, so that the file has a line to write.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);

    struct Case {
        std::string target;
        int code;
        bool needs_unprivileged;  // the folder's permissions must hold
    };
    fs::create_directory(dir_ / "readonly");
    // Read and search rights for everyone but no write right, so a new file cannot be created
    // inside. The directory stays empty, and TearDown can therefore remove it without restoring
    // its permissions.
    fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    // /dev/full opens like any file but refuses the data with a full-disk error, which is how the
    // write error is reached after a successful open. This needs at least one line of output, here
    // the changed Threads.
    const Case cases[] = {
        {path("no/such/dir/p.prm"), KSM_ERROR_INVALID_ARGUMENT, false},
        {path("no/such/dir/p.prm.gz"), KSM_ERROR_INVALID_ARGUMENT, false},
        {path("p.prm.rar"), KSM_ERROR_INVALID_ARGUMENT, false},
        {"/dev/full", KSM_ERROR_FILE_WRITE, false},
        {path("readonly/p.prm"), KSM_ERROR_INVALID_ARGUMENT, true},
        {path("readonly/p.prm.gz"), KSM_ERROR_INVALID_ARGUMENT, true},
    };
    UnprivilegedUserScope scope;
    // A privileged user is not held back by directory permissions, so the two read-only cases make
    // sense only if another identity could be taken. A result of 0 means that it was.
    const bool unprivileged = unprivileged_user_begin(&scope.user, dir_) == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        if (c.needs_unprivileged && !unprivileged) continue;
        EXPECT_EQ(KSMwriteparams(env, c.target.c_str()), c.code);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to write to parameter file " + c.target);
        // The device exists before and after the call, so its presence says nothing about a file
        // left behind.
        if (c.target != "/dev/full") {
            EXPECT_FALSE(fs::exists(c.target));
        }
    }
    // The skip stands after the loop so that the cases that need no special identity have already
    // been checked.
    if (!unprivileged) GTEST_SKIP() << "cannot take an unprivileged file-system identity";
}

// ---- Reading ----------------------------------------------------------

TEST_F(ParamFilesTest, WriteThenReadRestoresNumbers) {
    // The suffix selects the compression for writing as well as reading, and the four forms must
    // restore the same values.
    const char *names[] = {"round.prm", "round.prm.gz", "round.prm.bz2", "round.prm.xz"};
    // The values cover an exact binary fraction, a huge finite number and a negative bound, so a
    // loss of digits in the text form would break the exact comparisons below.
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.125), 0);
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 1e100 / 2), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", -1e100), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 3), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", -1), 0);  // the default: not written
    ASSERT_EQ(KSMsetstrparam(env, "ResultFile", "x.sol"), 0);
    for (const char *base : names) {
        std::string name = path(base);
        ASSERT_EQ(KSMwriteparams(env, name.c_str()), 0) << base;
        std::string sink;
        // Another Env starts from the defaults, so any restored value can only have come from the
        // file. It is new for each format, which keeps one format from covering for another.
        Env *other = new_env(&sink);
        ASSERT_EQ(KSMreadparams(other, name.c_str()), 0) << base << ": " << KSMgeterrormsg(other);
        EXPECT_EQ(dbl_of(other, "MIPGap"), 0.125) << base;
        EXPECT_EQ(dbl_of(other, "TimeLimit"), 1e100 / 2) << base;
        EXPECT_EQ(dbl_of(other, "Cutoff"), -1e100) << base;
        EXPECT_EQ(int_of(other, "Threads"), 3) << base;
        char text[512];
        ASSERT_EQ(KSMgetstrparam(other, "ResultFile", text), 0);
        // The string was set on the writing Env but is not part of the file, so the reading Env
        // keeps its empty default.
        EXPECT_STREQ(text, "") << base;
        EXPECT_TRUE(contains(sink, "Read parameters from file " + name + "\n")) << sink;
    }
}

TEST_F(ParamFilesTest, LineSyntax) {
    // Names match in any letter case, blanks and tabs may surround them, one '=' is optional, and
    // '#' starts a comment anywhere in the line. A line with two '=' changes nothing, yet the read
    // still returns 0.
    struct Case {
        const char *line;
        int threads;  // expected Threads afterwards
    } cases[] = {
        {"Threads=4\n", 4},
        {"  threads   4\n", 4},
        {"Threads = 4 # four of them\n", 4},
        {"\tTHREADS\t=\t4\r\n", 4},
        {"Threads 4", 4},  // no newline at the end of the file
        {"# Threads 4\n", 0},
        {"   \n\r\n\n", 0},
        {"Threads == 4\n", 0},  // at most one '='
    };
    for (const Case &c : cases) {
        // Reset for every case; otherwise a 4 left by the case before would hide a line that was
        // not understood.
        ASSERT_EQ(KSMsetintparam(env, "Threads", 0), 0);
        std::string name = write_file("syntax.prm", c.line);
        EXPECT_EQ(KSMreadparams(env, name.c_str()), 0) << c.line;
        EXPECT_EQ(int_of(env, "Threads"), c.threads) << c.line;
    }
}

TEST_F(ParamFilesTest, UnknownNamesAreCountedAndSkipped) {
    // The unknown names stand between two good lines, so the check on Method proves that reading
    // goes on after them. Each gets its own warning, and the closing line gives their number.
    std::string name = write_file("unknown.prm", "Threads 2\nNoSuchParam 1\nEndPublic 3\nMethod 1\n");
    ASSERT_EQ(KSMreadparams(env, name.c_str()), 0);
    EXPECT_EQ(int_of(env, "Threads"), 2);
    EXPECT_EQ(int_of(env, "Method"), 1);
    EXPECT_TRUE(contains(log, "Warning: unknown parameter NoSuchParam in " + name + "\n")) << log;
    EXPECT_TRUE(contains(log, "Warning: unknown parameter EndPublic in " + name + "\n")) << log;
    EXPECT_TRUE(contains(log, "2 warnings while reading parameter file " + name + "\n")) << log;
}

TEST_F(ParamFilesTest, FailedSettingsAreLoggedOnStartedEnvOnly) {
    // Three lines fail for different reasons: 2.5 is not an integer, ServerTimeout is locked after
    // the start, and -1 is out of range for MIPGap. None of them stops the read, so Threads on the
    // last line is still set and the call returns 0.
    std::string name = write_file("bad.prm",
                                  "Method 2.5\nServerTimeout 30\nMIPGap -1\nThreads 6\n");
    ASSERT_EQ(KSMreadparams(env, name.c_str()), 0);
    EXPECT_EQ(int_of(env, "Threads"), 6);
    EXPECT_EQ(int_of(env, "Method"), -1);
    EXPECT_TRUE(contains(log, "Error 10008: Failed to set parameter Method to value 2.5 (ignored)\n"))
        << log;
    EXPECT_TRUE(contains(log, "Error 10003: Parameter ServerTimeout should be set before start "
                              "(ignored)\n"))
        << log;
    EXPECT_TRUE(contains(log, "Error 10008: Failed to set parameter MIPGap to value -1 (ignored)\n"))
        << log;

    std::string sink;
    Env *fresh = new_env(&sink, false);
    fresh->context.state = ENV_STATE_NEW;
    EXPECT_EQ(KSMreadparams(fresh, name.c_str()), 0);
    EXPECT_EQ(int_of(fresh, "Threads"), 6);
    EXPECT_EQ(int_of(fresh, "ServerTimeout"), 30);  // before the start it may still change
    // The lines for Method and MIPGap are as bad here as before, but an Env that has not started
    // does not log them.
    EXPECT_FALSE(contains(sink, "Error")) << sink;
}

TEST_F(ParamFilesTest, PlainFileEndsAtAParameterSetHeader) {
    // The header word is matched in any letter case, after leading blanks and with or without a
    // number. What stands before it counts: the third case keeps Threads 2 and leaves Method at
    // its default of -1.
    struct Case {
        const char *text;
        int threads;
        int method;
    } cases[] = {
        {"PARAMETERSET\nThreads 2\n", 0, -1},
        {"  parameterset 1\nThreads 2\n", 0, -1},
        {"Threads 2\nPARAMETERSET\nMethod 1\n", 2, -1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(KSMsetintparam(env, "Threads", 0), 0);
        std::string name = write_file("sets.prm", c.text);
        EXPECT_EQ(KSMreadparams(env, name.c_str()), 0) << c.text;
        EXPECT_EQ(int_of(env, "Threads"), c.threads) << c.text;
        EXPECT_EQ(int_of(env, "Method"), c.method) << c.text;
    }
}

// A line longer than the read buffer arrives in pieces, each read as a line.
TEST_F(ParamFilesTest, LongLinesAreReadInPieces) {
    std::string first = "Threads 5";
    // "Threads 5" has 9 characters and is padded with 10230 blanks to 10239, so the first piece
    // ends exactly where "MIPGap 0.5" begins. Both settings share one line of the file, yet each
    // is applied. The run of 50000 letters then breaks into pieces that match no parameter, and
    // Method after it is still read.
    first.append(10239 - first.size(), ' ');
    std::string name = write_file("long.prm", first + "MIPGap 0.5\n" + std::string(50000, 'x') +
                                                  "\nMethod 1\n");
    ASSERT_EQ(KSMreadparams(env, name.c_str()), 0);
    EXPECT_EQ(int_of(env, "Threads"), 5);
    EXPECT_EQ(dbl_of(env, "MIPGap"), 0.5);
    EXPECT_EQ(int_of(env, "Method"), 1);
}

// A line longer than a megabyte is no parameter setting: the read stops
// with a read error, so that an endless line (/dev/zero, read in a child
// process whose deadline turns a hang into a failure) ends.
TEST_F(ParamFilesTest, EndlessLineIsRefused) {
    // 2 << 20 is 2097152 characters, twice a megabyte. Even a comment of that length is refused,
    // and Method after it is never reached, so it keeps its default.
    std::string huge = write_file("huge.prm", "Threads 2\n" + std::string(2 << 20, '#') +
                                                  "\nMethod 1\n");
    EXPECT_EQ(KSMreadparams(env, huge.c_str()), KSM_ERROR_FILE_READ);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find(huge), std::string::npos)
        << KSMgeterrormsg(env);
    EXPECT_EQ(int_of(env, "Method"), -1);
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::string zero = path("zero.prm");
    // The link gives the device a name ending in .prm inside the test directory, so it is opened
    // as a plain parameter file and the message can be matched against that name.
    fs::create_symlink("/dev/zero", zero);
    int code = 0;
    std::string message;
    // A result of 1 means that the call ended within the deadline. The lambda runs in the child,
    // so its changes to env are not seen here; only the return code and the text come back.
    ASSERT_EQ(child_call_with_deadline(
                  [&](std::string *text) {
                      int rc = KSMreadparams(env, zero.c_str());
                      *text = KSMgeterrormsg(env);
                      return rc;
                  },
                  300, &code, &message),
              1)
        << "the read of /dev/zero did not end";
    EXPECT_EQ(code, KSM_ERROR_FILE_READ);
    EXPECT_NE(message.find(zero), std::string::npos) << message;
}

TEST_F(ParamFilesTest, ReadFailuresAreReported) {
    EXPECT_EQ(KSMreadparams(env, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env), "No 'filename' argument supplied");

    std::string missing = path("missing.prm");
    // A file that cannot be opened is an argument error, while one that opens but cannot be read
    // through, like the broken gzip file below, is a read error.
    EXPECT_EQ(KSMreadparams(env, missing.c_str()), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to read parameter file " + missing);

    // A directory is refused when it is opened, never read as empty.
    EXPECT_EQ(KSMreadparams(env, dir_.c_str()), KSM_ERROR_INVALID_ARGUMENT);

    // A compressed file whose content is broken fails when it is closed.
    std::string broken = write_file("broken.prm.gz", "not compressed at all");
    EXPECT_EQ(KSMreadparams(env, broken.c_str()), KSM_ERROR_FILE_READ);

    // The length is given because the zero byte would otherwise end the literal: 4 odd bytes, 9
    // characters and a newline make 14. Such content is not an error in a parameter file, in
    // contrast to a tuning file.
    std::string binary = write_file("binary.prm", std::string("\x01\x02\xff\0Threads 3\n", 14));
    EXPECT_EQ(KSMreadparams(env, binary.c_str()), 0);
}

// A child Env whose LogFile is ignored logs a read into its master's log
// file, and only for the duration of the read.
TEST_F(ParamFilesTest, ChildReadLogsIntoTheMastersLogFile) {
    std::string sink;
    // Started only after LogFile is set, so that the log file is open from the start.
    Env *master = new_env(&sink, false);
    std::string log_name = path("master.log");
    ASSERT_EQ(KSMsetstrparam(master, "LogFile", log_name.c_str()), 0);
    ASSERT_EQ(KSMstartenv(master), 0) << KSMgeterrormsg(master);
    std::string sections = write_file("one.prm", "Method 1\n");
    // The simplest way to get a child Env: a file without a header yields one base setting, whose
    // Env is then read into directly.
    ASSERT_EQ(KSMreadtunebasesettings(master, sections.c_str()), 0);
    ASSERT_EQ(master->tuning.num_tune_base_envs, 1);
    Env *child = master->tuning.tune_base_envs[0];
    ASSERT_EQ(child->log.log_file, nullptr);

    std::string name = write_file("child.prm", "Threads 2\n");
    ASSERT_EQ(KSMreadparams(child, name.c_str()), 0) << KSMgeterrormsg(child);
    EXPECT_EQ(int_of(child, "Threads"), 2);
    // The child has no log file again, as before the read. Keeping the master's would leave it
    // with a pointer to a file it does not own.
    EXPECT_EQ(child->log.log_file, nullptr);
    std::string logged = read_file(log_name);
    EXPECT_TRUE(contains(logged, "Set parameter Threads to value 2\n")) << logged;
    EXPECT_TRUE(contains(logged, "Read parameters from file " + name + "\n")) << logged;
}

// ---- Settings files ---------------------------------------------------

TEST_F(ParamFilesTest, EachSectionFillsANewChild) {
    std::string name = write_file("tune.prm",
                                  "# base settings\nPARAMETERSET 1\nThreads 1\n\n"
                                  "PARAMETERSET 2\nThreads 2\nMethod 1\n"
                                  "parameterset\nThreads 3\n");
    ASSERT_EQ(KSMreadtunebasesettings(env, name.c_str()), 0) << KSMgeterrormsg(env);
    // Three headers give three children. The comment above the first header does not count as a
    // section, and the number after the word is optional.
    ASSERT_EQ(env->tuning.num_tune_base_envs, 3);
    for (int i = 0; i < 3; i++) {
        // Section i + 1 sets Threads to i + 1. Only the second sets Method, so the others show
        // that no value leaks from one section into the next.
        EXPECT_EQ(int_of(env->tuning.tune_base_envs[i], "Threads"), i + 1);
        EXPECT_EQ(int_of(env->tuning.tune_base_envs[i], "Method"), i == 1 ? 1 : -1);
        EXPECT_TRUE(contains(log, "Read tune base setting " + std::to_string(i + 1) + ": " + name +
                                      "\n"))
            << log;
    }
    // Reading again appends further children.
    ASSERT_EQ(KSMreadtunebasesettings(env, name.c_str()), 0);
    // The first three children stay in place, and index 5 is the last section of the second read.
    EXPECT_EQ(env->tuning.num_tune_base_envs, 6);
    EXPECT_EQ(int_of(env->tuning.tune_base_envs[5], "Threads"), 3);
}

TEST_F(ParamFilesTest, SettingsFileWithoutHeaderIsOneSection) {
    // Set on the parent to show below that the child does not inherit it.
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    std::string name = write_file("ignore.prm", "Threads 2\nMIPGap 0.5\n");
    ASSERT_EQ(KSMreadtuneignoresettings(env, name.c_str()), 0);
    ASSERT_EQ(env->tuning.num_tune_ignore_envs, 1);
    Env *child = env->tuning.tune_ignore_envs[0];
    EXPECT_EQ(int_of(child, "Threads"), 2);
    EXPECT_EQ(dbl_of(child, "MIPGap"), 0.5);
    EXPECT_EQ(int_of(child, "Method"), -1);  // children start from the defaults
    EXPECT_TRUE(contains(log, "Read tune ignore setting 1: " + name + "\n")) << log;
}

TEST_F(ParamFilesTest, LinesBeforeTheFirstHeaderEndTheRead) {
    std::string name = write_file("lead.prm", "Threads 2\nPARAMETERSET\nThreads 3\n");
    ASSERT_EQ(KSMreadtunebasesettings(env, name.c_str()), 0);
    // The leading lines form a section of their own, and the header after them closes the file
    // instead of opening a second one. Threads 3 is never read.
    ASSERT_EQ(env->tuning.num_tune_base_envs, 1);
    EXPECT_EQ(int_of(env->tuning.tune_base_envs[0], "Threads"), 2);
}

TEST_F(ParamFilesTest, SettingsFileFailures) {
    EXPECT_EQ(KSMreadtunebasesettings(env, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env), "No 'filename' argument supplied");
    std::string missing = path("missing.prm");
    EXPECT_EQ(KSMreadtuneignoresettings(env, missing.c_str()), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to read parameter file " + missing);
    EXPECT_EQ(env->tuning.num_tune_ignore_envs, 0);
    EXPECT_EQ(KSMreadconcurrentsettings(nullptr, "x.prm"), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMreadmultiobjsettings(nullptr, "x.prm"), KSM_ERROR_NULL_ARGUMENT);
}

// A bare model record on env, entered in the registry of live models;
// frees its child Envs and itself.
struct BareModel {
    explicit BareModel(Env *e) {
        // The record must look like a model before it enters the registry. The Env is borrowed,
        // not owned: this object is local to a test body, so its destructor runs before TearDown
        // frees that Env.
        model.magic = MODEL_MAGIC;
        model.env = e;
        EXPECT_EQ(model_registry_add(&model), 0);
    }
    ~BareModel() {
        // The child Envs are released while the record is still registered and its magic number
        // intact; only then is it taken out and its mark cleared.
        model_child_envs_free(&model);
        model_registry_remove(&model);
        model.magic = 0;
    }
    // The empty braces zero the record, so it starts with no child Envs.
    Model model{};
};

TEST_F(ParamFilesTest, ConcurrentSectionsFillConcurrentChildren) {
    BareModel bare(env);
    Model *model = &bare.model;
    std::string name = write_file("concurrent.prm",
                                  "PARAMETERSET 1\nMethod 0\n"
                                  "PARAMETERSET 2\nMethod 1\nThreads 2\n"
                                  "PARAMETERSET 3\nMethod 2\n");
    ASSERT_EQ(KSMreadconcurrentsettings(model, name.c_str()), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(model->child_envs.num_concurrent, 3);
    for (int i = 0; i < 3; i++) {
        Env *child = model->child_envs.concurrent[i];
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(int_of(child, "Method"), i);
        // A section that does not name Threads leaves the child at the default 0.
        EXPECT_EQ(int_of(child, "Threads"), i == 1 ? 2 : 0);
        EXPECT_TRUE(contains(log, "Read concurrent setting " + std::to_string(i + 1) + ": " +
                                      name + "\n"))
            << log;
    }
    EXPECT_EQ(int_of(env, "Method"), -1);  // the model's Env is untouched
    EXPECT_EQ(model->child_envs.num_multiobj, 0);

    // Children the host made already stay; the read appends after them.
    ASSERT_EQ(KSMdiscardconcurrentenvs(model), 0);
    // Asking for index 1 makes the list 2 long, so the three sections land at 2, 3 and 4 and the
    // total is 5. The log counts from 1, hence "setting 3" to "setting 5".
    Env *own = KSMgetconcurrentenv(model, 1);
    ASSERT_NE(own, nullptr);
    // The first read already logged a line for setting 3, which would satisfy the check below
    // without a second read.
    log.clear();
    ASSERT_EQ(KSMreadconcurrentsettings(model, name.c_str()), 0);
    ASSERT_EQ(model->child_envs.num_concurrent, 5);
    EXPECT_EQ(model->child_envs.concurrent[1], own);
    EXPECT_EQ(int_of(model->child_envs.concurrent[2], "Method"), 0);
    EXPECT_EQ(int_of(model->child_envs.concurrent[4], "Method"), 2);
    EXPECT_TRUE(contains(log, "Read concurrent setting 3: " + name + "\n")) << log;
    EXPECT_TRUE(contains(log, "Read concurrent setting 5: " + name + "\n")) << log;
}

TEST_F(ParamFilesTest, MultiObjectiveFileWithoutHeaderIsOnePass) {
    BareModel bare(env);
    Model *model = &bare.model;
    std::string name = write_file("multiobj.prm", "TimeLimit 10\nMIPGap 0.2\n");
    ASSERT_EQ(KSMreadmultiobjsettings(model, name.c_str()), 0) << KSMgeterrormsg(env);
    // With no header the whole file becomes one child in the multi-objective list; the concurrent
    // list is separate and stays empty.
    ASSERT_EQ(model->child_envs.num_multiobj, 1);
    EXPECT_EQ(dbl_of(model->child_envs.multiobj[0], "TimeLimit"), 10);
    EXPECT_EQ(dbl_of(model->child_envs.multiobj[0], "MIPGap"), 0.2);
    EXPECT_TRUE(contains(log, "Read multi-objective setting 1: " + name + "\n")) << log;
    EXPECT_EQ(model->child_envs.num_concurrent, 0);
}

// The concurrent optimizer has at most 64 children: a 65th section fails.
TEST_F(ParamFilesTest, ConcurrentChildrenAreLimited) {
    BareModel bare(env);
    Model *model = &bare.model;
    std::string text;
    // Each section carries its own number as Seed, so index 63 must hold 64 if the sections were
    // stored in order.
    for (int i = 1; i <= 65; i++) text += "PARAMETERSET\nSeed " + std::to_string(i) + "\n";
    std::string name = write_file("many.prm", text);
    // The call fails as a whole, but the 64 children made before the limit stay with the model and
    // are not rolled back.
    EXPECT_EQ(KSMreadconcurrentsettings(model, name.c_str()), KSM_ERROR_OUT_OF_MEMORY);
    ASSERT_EQ(model->child_envs.num_concurrent, 64);
    EXPECT_EQ(int_of(model->child_envs.concurrent[63], "Seed"), 64);
    EXPECT_TRUE(contains(log, "Read concurrent setting 64: " + name + "\n")) << log;
    EXPECT_FALSE(contains(log, "Read concurrent setting 65")) << log;
}

TEST_F(ParamFilesTest, ModelSettingsNeedAStartedModel) {
    std::string sink;
    Env *unstarted = new_env(&sink, false);
    BareModel bare(unstarted);
    // The file itself is good, so the refusal can only come from the Env that was not started. No
    // child is created in either list.
    std::string name = write_file("one.prm", "Method 1\n");
    EXPECT_EQ(KSMreadconcurrentsettings(&bare.model, name.c_str()), KSM_ERROR_NO_LICENSE);
    EXPECT_EQ(KSMreadmultiobjsettings(&bare.model, name.c_str()), KSM_ERROR_NO_LICENSE);
    EXPECT_EQ(bare.model.child_envs.num_concurrent, 0);
    EXPECT_EQ(bare.model.child_envs.num_multiobj, 0);

    BareModel started(env);
    EXPECT_EQ(KSMreadmultiobjsettings(&started.model, nullptr), KSM_ERROR_NULL_ARGUMENT);
    // The message is kept on the model's Env, which is why it is read from env here.
    EXPECT_STREQ(KSMgeterrormsg(env), "No 'filename' argument supplied");
    std::string missing = path("missing.prm");
    EXPECT_EQ(KSMreadconcurrentsettings(&started.model, missing.c_str()),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to read parameter file " + missing);
    EXPECT_EQ(started.model.child_envs.num_concurrent, 0);
}

// ---- Tuning parameter files ---------------------------------------------

const TuneParamEntry *tune_entry(Env *e, const char *name) {
    // Entries store the parameter's index, not its name, so the name is translated first. The
    // result points into the Env's own list and must be looked up again after another tuning file
    // is read; null means that the parameter has no entry.
    int index = param_index(e, name);
    for (int i = 0; i < e->tuning.num_tune_params; i++) {
        if (e->tuning.tune_params[i].param_index == index) return &e->tuning.tune_params[i];
    }
    return nullptr;
}

TEST_F(ParamFilesTest, TuneParametersAreHandedToTuning) {
    // Covers a full entry, one with values only and an empty one. The member "note" is unknown,
    // and it is skipped together with its nested contents.
    std::string name = write_file(
        "tune.json",
        "{\n"
        "  \"MIPGap\": {\"values\": [0.1, 0.2, 3e-1], \"valueweights\": [1, 2, 3],\n"
        "             \"min\": 0.01, \"max\": 0.5, \"weight\": 2, \"note\": {\"x\": [1]}},\n"
        "  \"Threads\": {\"values\": [1, 2]},\n"
        "  \"Method\": {}\n"
        "}\n");
    ASSERT_EQ(KSMreadtuneparams(env, name.c_str()), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(env->tuning.num_tune_params, 3);

    const TuneParamEntry *gap = tune_entry(env, "MIPGap");
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->min, 0.01);
    EXPECT_EQ(gap->max, 0.5);
    EXPECT_EQ(gap->weight, 2);
    ASSERT_EQ(gap->num_values, 3);
    EXPECT_EQ(gap->values[2], 0.3);
    ASSERT_NE(gap->value_weights, nullptr);
    EXPECT_EQ(gap->value_weights[1], 2);

    const TuneParamEntry *threads = tune_entry(env, "Threads");
    ASSERT_NE(threads, nullptr);
    EXPECT_EQ(threads->num_values, 2);
    // Members left out get fixed defaults: no weights, limits of -1e100 and 1e100, and a weight of
    // 0. An empty object still makes an entry, just one without values.
    EXPECT_EQ(threads->value_weights, nullptr);
    EXPECT_EQ(threads->min, -1e100);
    EXPECT_EQ(threads->max, 1e100);
    EXPECT_EQ(threads->weight, 0);

    const TuneParamEntry *method = tune_entry(env, "Method");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->num_values, 0);
    EXPECT_EQ(method->values, nullptr);
    EXPECT_TRUE(contains(log, "Read tune parameters from file " + name + "\n")) << log;

    // A second file replaces the entry of a parameter that is named again.
    std::string again = write_file("again.json", "{\"Threads\": {\"values\": [8]}}");
    ASSERT_EQ(KSMreadtuneparams(env, again.c_str()), 0);
    EXPECT_EQ(env->tuning.num_tune_params, 3);
    // Looked up afresh because the second read replaced this entry. The total stays at 3, so the
    // entries for the other two parameters were kept.
    threads = tune_entry(env, "Threads");
    ASSERT_EQ(threads->num_values, 1);
    EXPECT_EQ(threads->values[0], 8);
}

TEST_F(ParamFilesTest, ManyValuesGrowTheBuffers) {
    std::string list;
    // The list runs from 0 to 24, so each number equals its index and the last one shows whether
    // everything survived the growth of the arrays.
    for (int i = 0; i < 25; i++) {
        if (i) list += ',';
        list += std::to_string(i);
    }
    std::string name = write_file("many.json.gz.src", "{\"Threads\": {\"values\": [" + list +
                                                          "], \"valueweights\": [" + list + "]}}");
    // Also read through gzip: the length of a pipe is not known in advance.
    std::string gz = path("many.json.gz");
    // The -c option writes to standard output and leaves the source file in place. The quotes keep
    // the shell from splitting the paths.
    ASSERT_EQ(system(("gzip -c '" + name + "' > '" + gz + "'").c_str()), 0);
    ASSERT_EQ(KSMreadtuneparams(env, gz.c_str()), 0) << KSMgeterrormsg(env);
    const TuneParamEntry *threads = tune_entry(env, "Threads");
    ASSERT_NE(threads, nullptr);
    ASSERT_EQ(threads->num_values, 25);
    EXPECT_EQ(threads->values[24], 24);
    EXPECT_EQ(threads->value_weights[24], 24);
}

TEST_F(ParamFilesTest, TuneListCanBeFreed) {
    std::string name = write_file("two.json", "{\"Threads\": {\"values\": [1, 2]}, \"Method\": {}}");
    ASSERT_EQ(KSMreadtuneparams(env, name.c_str()), 0);
    ASSERT_EQ(env->tuning.num_tune_params, 2);
    tune_param_list_free(env);
    EXPECT_EQ(env->tuning.tune_params, nullptr);
    EXPECT_EQ(env->tuning.num_tune_params, 0);
    tune_param_list_free(env);  // again: nothing to do
}

TEST_F(ParamFilesTest, EmptyTuneFileHasNoParameters) {
    std::string name = write_file("empty.json", "");
    // A file of length zero is accepted as having nothing to tune, although any other text must be
    // a JSON object.
    EXPECT_EQ(KSMreadtuneparams(env, name.c_str()), 0);
    EXPECT_EQ(env->tuning.num_tune_params, 0);
}

TEST_F(ParamFilesTest, BadTuneFilesFailAtTheFirstBadMember) {
    // Entries are handed over one by one, and those before the bad member stay: in the case with
    // "Bogus", Threads has already been added, so entries is 1. A parameter whose own description
    // is faulty adds none, even if part of it was read.
    struct Case {
        const char *text;
        int code;
        const char *message;  // null: any
        int entries;          // entries handed to tuning before the failure
    } cases[] = {
        {"{\"MIPGap\": {\"values\": [1, 2, 3], \"valueweights\": [1, 2]}}", KSM_ERROR_FILE_READ,
         "Mismatch in number of values and value weights", 0},
        {"{\"Threads\": {}, \"Bogus\": {\"values\": [1]}}", KSM_ERROR_UNKNOWN_PARAMETER,
         "Unknown parameter: 'Bogus'", 1},
        {"{\"LogFile\": {}}", KSM_ERROR_INVALID_ARGUMENT, "Parameter cannot be tuned: 'LogFile'", 0},
        {"{\"ServerTimeout\": {}}", KSM_ERROR_INVALID_ARGUMENT,
         "Parameter cannot be tuned: 'ServerTimeout'", 0},
        {"{\"MIPGap\": {\"values\": [1], \"values\": [2]}}", KSM_ERROR_FILE_READ,
         "Error reading JSON format for parameter 'MIPGap'", 0},
        {"{\"MIPGap\": {\"values\": [1, \"two\"]}}", KSM_ERROR_FILE_READ, nullptr, 0},
        {"{\"MIPGap\": {\"values\": [1, [2]]}}", KSM_ERROR_FILE_READ, nullptr, 0},
        {"{\"MIPGap\": {\"values\": [1, 2]", KSM_ERROR_FILE_READ,
         "The string is not a full JSON packet, more bytes expected", 0},
        {"{\"MIPGap\": {\"values\": [1, 2]}}}", KSM_ERROR_FILE_READ,
         "Invalid character inside JSON string", 0},
        {"{MIPGap: {}}", KSM_ERROR_FILE_READ, "Invalid character inside JSON string", 0},
        {"[1, 2]", KSM_ERROR_FILE_READ, nullptr, 0},
        {"{\"MIPGap\": 5}", KSM_ERROR_FILE_READ, nullptr, 0},
        {"{\"Threads\": {}, \"MIPGap\": [1]}", KSM_ERROR_FILE_READ, nullptr, 1},
    };
    for (const Case &c : cases) {
        std::string sink;
        // A new Env for every case, because entries kept from one failure would be counted in the
        // next.
        Env *e = new_env(&sink);
        std::string name = write_file("bad.json", c.text);
        EXPECT_EQ(KSMreadtuneparams(e, name.c_str()), c.code) << c.text;
        if (c.message != nullptr) {
            EXPECT_STREQ(KSMgeterrormsg(e), c.message) << c.text;
        }
        EXPECT_EQ(e->tuning.num_tune_params, c.entries) << c.text;
        // The success line must be missing even where some entries were taken.
        EXPECT_FALSE(contains(sink, "Read tune parameters")) << c.text;
    }
}

// A zero byte would end the JSON text early and hide what follows it: a
// tuning file that holds one is refused.  An endless input of zero bytes
// (/dev/zero, read in a child process whose deadline turns a hang into a
// failure) so ends at once rather than when memory runs out.
TEST_F(ParamFilesTest, TuneFileWithZeroBytesIsRefused) {
    // The text before the zero byte is complete JSON by itself. A reader that stopped there would
    // report success with one entry and never notice the unknown name after it, so the test
    // expects an error and no entries.
    std::string text = "{\"Threads\": {}}";
    text += '\0';
    text += ", \"Bogus\": {}}";
    std::string name = write_file("zero.json", text);
    EXPECT_EQ(KSMreadtuneparams(env, name.c_str()), KSM_ERROR_FILE_READ);
    // The message has to name the file, since the zero byte is a fault of the file and not of one
    // parameter.
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find(name), std::string::npos)
        << KSMgeterrormsg(env);
    EXPECT_EQ(env->tuning.num_tune_params, 0);
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::string zero = path("endless.json");
    fs::create_symlink("/dev/zero", zero);
    int code = 0;
    std::string message;
    ASSERT_EQ(child_call_with_deadline(
                  [&](std::string *out) {
                      // Set inside the child process, so the Env of the test itself keeps its own
                      // limit.
                      env->pv.MemLimit = 0.5;  // a fault then ends at 500 MB, not at the machine's end
                      int rc = KSMreadtuneparams(env, zero.c_str());
                      *out = KSMgeterrormsg(env);
                      return rc;
                  },
                  300, &code, &message),
              1)
        << "the read of /dev/zero did not end";
    EXPECT_EQ(code, KSM_ERROR_FILE_READ) << message;
    EXPECT_NE(message.find(zero), std::string::npos) << message;
}

TEST_F(ParamFilesTest, TuneFileArgumentsAreChecked) {
    EXPECT_EQ(KSMreadtuneparams(env, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env), "No 'filename' argument supplied");
    std::string missing = path("missing.json");
    EXPECT_EQ(KSMreadtuneparams(env, missing.c_str()), KSM_ERROR_INVALID_ARGUMENT);
    // The wording differs from that for plain parameter files: it says "tune parameter file", so
    // the two kinds can be told apart in an error.
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unable to read tune parameter file " + missing);
    EXPECT_EQ(KSMreadtuneparams(nullptr, missing.c_str()), KSM_ERROR_NULL_ARGUMENT);
}

}  // namespace
