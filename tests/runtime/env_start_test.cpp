// Starting environments: KSMstartenv, KSMloadenv*, kestrum.env, the
// environment variables read at start, the all-or-nothing restore of a
// failed start and the start's interrupt handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/interrupt.h"
#include "runtime/params.h"
#include "runtime/sysinfo.h"

namespace {

// SetUp saves and unsets these in this order and TearDown restores them by the same index, so
// saved_[i] belongs to START_VARIABLES[i]. A test that sets another variable must add it here, or
// the value leaks into the tests after it.
const char *const START_VARIABLES[] = {"KSM_CORES", "KSM_PHYSICALCORES", "KSM_MAXCORES",
                                       "KSM_MEMLIMIT"};

// A file that cannot be opened gives an empty string, so the searches in the tests fail with a
// normal message instead of an exception.
std::string read_file(const std::string &name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &name, const std::string &text) {
    std::ofstream out(name);
    out << text;
}

std::string str_param(Env *env, const char *name) {
    char value[KSM_MAX_STRLEN];
    EXPECT_EQ(KSMgetstrparam(env, name, value), 0);
    return value;
}

// The start value is one the tests never expect, so a failed read cannot pass for a real setting.
int int_param(Env *env, const char *name) {
    int value = -12345;
    EXPECT_EQ(KSMgetintparam(env, name, &value), 0);
    return value;
}

double dbl_param(Env *env, const char *name) {
    double value = -12345;
    EXPECT_EQ(KSMgetdblparam(env, name, &value), 0);
    return value;
}

// An unstarted environment of version 14.0.0 with no host allocator hooks. The check is an EXPECT
// because the ASSERT macros return without a value and so cannot stand in a function that returns
// one. The caller frees the result with KSMfreeenv.
Env *new_env(int api_type = -1) {
    Env *env = nullptr;
    int rc = KSMemptyenvadvinternal(&env, api_type, 14, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, 0);
    return env;
}

// Every test runs in a fresh temporary working directory, so that
// kestrum.env, log files and recordings stay out of the tree, and with the
// start's environment variables unset.
class EnvStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_env_start_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        for (const char *name : START_VARIABLES) {
            const char *value = std::getenv(name);
            saved_.push_back(value ? std::make_pair(true, std::string(value))
                                   : std::make_pair(false, std::string()));
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i].first)
                setenv(START_VARIABLES[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(START_VARIABLES[i]);
        }
        // The directory is left before it is deleted. Otherwise the process would stand in a
        // directory that no longer exists, and current_path() in the next SetUp would fail.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
    // The flag tells a variable that was unset from one that was set to an empty text; TearDown
    // unsets the first and sets the second again.
    std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(EnvStartTest, LoadEnvStartsAndBuildsRuntimeState) {
    Env *env = nullptr;
    ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->context.state, ENV_STATE_STARTED);
    EXPECT_NE(env->owner.async_lock, nullptr);
    EXPECT_NE(env->owner.mem_count_lock, nullptr);
    EXPECT_NE(env->shared.batch_attr_name_table, nullptr);
    EXPECT_EQ(env->shared.num_batch_attrs, 4);
    EXPECT_EQ(env->context.env_file_used, 0);
    EXPECT_EQ(env->stop.abort_start, 0);
    int logical = 0, physical = 0;
    processor_counts(&logical, &physical, nullptr);
    EXPECT_EQ(env->machine.logical_cores, logical);
    EXPECT_EQ(env->machine.physical_cores, physical);
    // The loop stops at ENV_MAX_CORE_SLOTS as well, because a machine may have more logical cores
    // than the array has slots.
    for (int i = 0; i < logical && i < ENV_MAX_CORE_SLOTS; i++)
        EXPECT_EQ(env->machine.core_slots[i], -1);
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    // Defaults are bound in the rebuilt table.
    EXPECT_EQ(str_param(env, "NodefileDir"), ".");
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, LoadEnvOpensLogFileWithBannerAndLogsItsName) {
    Env *env = nullptr;
    ASSERT_EQ(KSMloadenvinternal(&env, "run.log", 14, 0, 0), 0);
    EXPECT_EQ(str_param(env, "LogFile"), "run.log");
    // The text contains a literal %s and no argument for it. Finding it unchanged in the log shows
    // that KSMmsg writes the message as data and does not use it as a format.
    KSMmsg(env, "hello 100%s\n");
    KSMfreeenv(env);
    std::string text = read_file("run.log");
    // Position 0 means that the banner, with its leading newline, is the very first thing in the
    // file. The file is read after KSMfreeenv, when the environment is done with it.
    EXPECT_EQ(text.find("\nKestrum 14.0.0 (linux64) logging started "), 0u) << text;
    EXPECT_NE(text.find("hello 100%s\n"), std::string::npos) << text;
}

// A LogFile the host set is opened with a banner naming the host interface,
// and its setting is logged into it.
TEST_F(EnvStartTest, LogFileSetByTheHost) {
    Env *env = new_env(API_TYPE_CL);
    // For the command line interface a start installs its own SIGINT handler; this setting keeps
    // it from touching the signal handling of the test process.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSIGNALS", 1), 0);
    ASSERT_EQ(KSMsetstrparam(env, "LogFile", "cl.log"), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KSMstartenv(env), 0);
    testing::internal::GetCapturedStdout();
    KSMfreeenv(env);
    std::string text = read_file("cl.log");
    EXPECT_EQ(text.find("\nKestrum 14.0.0 (linux64, kestrum_cl) logging started "), 0u) << text;
    EXPECT_NE(text.find("Set parameter LogFile to value \"cl.log\"\n"), std::string::npos) << text;
}

TEST_F(EnvStartTest, LogFileThatCannotBeOpenedDoesNotStopTheStart) {
    Env *env = nullptr;
    testing::internal::CaptureStdout();
    int rc = KSMloadenv(&env, "no/such/dir/run.log");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->context.state, ENV_STATE_STARTED);
    EXPECT_EQ(env->log.log_file, nullptr);
    // The failure is only a warning on the console. The return code is 0 and the error message
    // stays empty, so a host that checks either one sees a normal start.
    EXPECT_NE(out.find("Warning: Failed to open log file 'no/such/dir/run.log'"), std::string::npos);
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, StartingAStartedEnv) {
    Env *env = nullptr;
    ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
    ParamTable *table = env->shared.param_table;
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);

    // KSMstartenv on an environment that has finished its start returns 0 and changes nothing: the
    // same parameter table and the same Method value are in place. The inner env_start is stricter
    // and refuses the same request with an error, as the next block shows.
    EXPECT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(env->shared.param_table, table);
    EXPECT_EQ(int_param(env, "Method"), 2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(env_start(env, nullptr, 1, 0), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Environment already started\n");
    EXPECT_EQ(env->context.state, ENV_STATE_STARTED);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, InvalidArguments) {
    EXPECT_NE(KSMstartenv(nullptr), 0);
    EXPECT_NE(KSMabortstartenv(nullptr), 0);
    EXPECT_EQ(KSMloadenv(nullptr, nullptr), KSM_ERROR_NULL_ARGUMENT);

    // A non-null pointer that must never be dereferenced. The calls below fail on the version,
    // 13.0 and then 14.1, and still have to set it to null, so that a host does not go on to use
    // or free a garbage handle.
    Env *env = reinterpret_cast<Env *>(0x1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(KSMloadenvinternal(&env, nullptr, 13, 0, 0), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(env, nullptr);
    env = reinterpret_cast<Env *>(0x1);
    EXPECT_EQ(KSMloadenvadv(&env, nullptr, 1, 14, 1, 0, nullptr, nullptr, nullptr, nullptr, 0, -1,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(env, nullptr);
    // With no environment to hold an error message, the reason goes to stderr.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid Kestrum major or minor version"), std::string::npos);
}

// Parameters set before the start survive it exactly, and a host setting
// wins over kestrum.env.
TEST_F(EnvStartTest, HostSettingsWinOverEnvFile) {
    // Each setting covers one case: Threads is only in the file and becomes 3, MIPGap and
    // NodefileDir are in both and keep the host's value, and Method is only set by the host. The
    // unknown name does not make the start fail.
    write_file("kestrum.env",
               "# settings\nThreads 3\nNoSuchParameter 1\nMIPGap 0.2\nNodefileDir fromfile\n");
    Env *env = new_env();
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.5), 0);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "fromhost"), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(env->context.env_file_used, 1);
    EXPECT_EQ(int_param(env, "Threads"), 3);
    EXPECT_EQ(dbl_param(env, "MIPGap"), 0.5);
    EXPECT_EQ(str_param(env, "NodefileDir"), "fromhost");
    EXPECT_EQ(int_param(env, "Method"), 1);
    int flags = 0;
    ASSERT_EQ(KSMgetparamflags(env, "Method", &flags), 0);
    // The changed mark has to come through the start along with the value, not the value alone.
    EXPECT_TRUE(flags & PARAM_FLAG_CHANGED);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, EnvFileLineIsLoggedForCommandLineAndTuningTools) {
    write_file("kestrum.env", "Method 2\n");
    struct Case {
        int api_type;
        bool logged;
    } cases[] = {{API_TYPE_CL, true}, {API_TYPE_TUNE, true}, {API_TYPE_CPP, false}};
    for (const Case &c : cases) {
        Env *env = new_env(c.api_type);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSIGNALS", 1), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(KSMstartenv(env), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // Comparing the search result with c.logged checks both directions: the line must be there
        // for the two tools and must be absent for the C++ interface, which reads the file all the
        // same.
        EXPECT_EQ(out.find("Using kestrum.env file\n") != std::string::npos, c.logged)
            << c.api_type << ": " << out;
        EXPECT_EQ(int_param(env, "Method"), 2);
        KSMfreeenv(env);
    }
}

// The host's output switches are in force while kestrum.env is read, and
// win over the file's.
TEST_F(EnvStartTest, OutputSwitchesOfTheHostWinOverTheEnvFile) {
    write_file("kestrum.env", "Threads 3\n");
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KSMstartenv(env), 0);
    // Output must be off before the file is opened. If the host's OutputFlag were applied only
    // after reading it, lines logged on the way would appear here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(int_param(env, "Threads"), 3);
    KSMfreeenv(env);

    // The reverse case: the file tries to switch on what the host has switched off.
    write_file("kestrum.env", "OutputFlag 1\nLogToConsole 1\n");
    env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KSMstartenv(env), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(int_param(env, "OutputFlag"), 0);
    EXPECT_EQ(int_param(env, "LogToConsole"), 0);
    KSMfreeenv(env);
}

// A start that fails leaves the Env exactly as before; after the cause is
// removed a second start succeeds with the same settings.
TEST_F(EnvStartTest, FailedStartRestoresTheEnv) {
    struct Case {
        const char *param;
        const char *value;
        int code;
        const char *message;  // a part of the message
    } cases[] = {
        // Nothing listens on port 1; the cloud account has no key.
        {"ComputeServer", "127.0.0.1:1", KSM_ERROR_NETWORK, "127.0.0.1:1"},
        {"CSManager", "http://127.0.0.1:1", KSM_ERROR_NETWORK, "127.0.0.1:1"},
        {"CloudAccessID", "id-1", KSM_ERROR_CLOUD, "No secretKey provided"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        Env *env = new_env();
        ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.25), 0);
        ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "nodes"), 0);
        // With a log file set, a failed start also has to give back any file it opened; log_file
        // is expected to be null afterwards.
        ASSERT_EQ(KSMsetstrparam(env, "LogFile", "failed.log"), 0);
        ASSERT_EQ(KSMsetstrparam(env, c.param, c.value), 0);
        // The addresses are kept as well as the values. The restore must put the original table,
        // flags and strings back, so pointers taken before the start remain valid, and must not
        // leave equal copies in their place.
        ParamTable *table = env->shared.param_table;
        uint32_t *flags = env->param_flags;
        char *nodefile_dir = env->pv.NodefileDir;

        EXPECT_EQ(KSMstartenv(env), c.code);
        EXPECT_NE(std::string(KSMgeterrormsg(env)).find(c.message), std::string::npos)
            << KSMgeterrormsg(env);
        EXPECT_EQ(env->context.state, ENV_STATE_NEW);
        EXPECT_EQ(env->shared.param_table, table);
        EXPECT_EQ(env->param_flags, flags);
        EXPECT_EQ(env->pv.NodefileDir, nodefile_dir);
        EXPECT_EQ(env->log.log_file, nullptr);
        // The locks and the batch attribute table belong to a started environment; leaving one
        // behind would leak it or confuse the second start.
        EXPECT_EQ(env->owner.async_lock, nullptr);
        EXPECT_EQ(env->owner.mem_count_lock, nullptr);
        EXPECT_EQ(env->shared.batch_attr_name_table, nullptr);
        EXPECT_EQ(int_param(env, "Threads"), 2);
        EXPECT_EQ(dbl_param(env, "MIPGap"), 0.25);
        EXPECT_EQ(str_param(env, "NodefileDir"), "nodes");
        EXPECT_EQ(str_param(env, "LogFile"), "failed.log");
        EXPECT_EQ(str_param(env, c.param), c.value);

        // Only the setting that caused the failure is cleared. The second start runs on the same
        // Env, so any half-restored state from the first would show up here.
        ASSERT_EQ(KSMsetstrparam(env, c.param, ""), 0);
        EXPECT_EQ(KSMstartenv(env), 0);
        EXPECT_EQ(env->context.state, ENV_STATE_STARTED);
        EXPECT_EQ(int_param(env, "Threads"), 2);
        EXPECT_EQ(dbl_param(env, "MIPGap"), 0.25);
        EXPECT_EQ(str_param(env, "NodefileDir"), "nodes");
        EXPECT_EQ(str_param(env, "LogFile"), "failed.log");
        EXPECT_STREQ(KSMgeterrormsg(env), "");
        KSMfreeenv(env);
    }
}

TEST_F(EnvStartTest, WorkerJobWithoutComputeServerFails) {
    Env *env = new_env();
    // Set straight on the record, with no ComputeServer given, so the start fails on the missing
    // server list before any connection is involved.
    env->context.connection_kind = CONNECTION_KIND_WORKER_JOB;
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NO_LICENSE);
    EXPECT_STREQ(KSMgeterrormsg(env), "Must specify one or more Compute Servers");
    EXPECT_EQ(env->context.state, ENV_STATE_NEW);
    KSMfreeenv(env);
}

// A copy shares its master's parameter table; starting it is refused and
// leaves the master intact.
TEST_F(EnvStartTest, CopyOfAnUnstartedEnvCannotBeStarted) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "Method", 3), 0);
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 1), 0);
    ParamTable *table = env->shared.param_table;
    // A start rebuilds the parameter table. Doing that through a copy would replace a table the
    // master still uses, so both must still point to the old one after the refusal.
    EXPECT_EQ(KSMstartenv(copy), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(copy->context.state, ENV_STATE_NEW);
    EXPECT_EQ(env->shared.param_table, table);
    EXPECT_EQ(copy->shared.param_table, table);
    env_release(&copy);
    // The master starts normally once the copy is released, with the Method value set before the
    // copy was made.
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(int_param(env, "Method"), 3);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, BatchModeNeedsAClusterManager) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "CSBatchMode", 1), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env), "CSBatchMode only supported for MANAGER license type");
    EXPECT_EQ(env->context.state, ENV_STATE_NEW);
    EXPECT_EQ(int_param(env, "CSBatchMode"), 1);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, LoadEnvAdvSettingsAndCallbackLifetime) {
    // Priorities from -100 to 100 are accepted: 101 and -101 are dropped and leave 0, while -100
    // is kept. An idle timeout of -1 leaves the parameter at -1, whereas 0 is a real value and is
    // stored.
    struct Case {
        int priority;
        int idle_timeout;
        int expect_priority;
        int expect_idle;
    } cases[] = {{0, -1, 0, -1}, {101, -1, 0, -1}, {-101, 30, 0, 30}, {50, 0, 50, 0},
                 {-100, -1, -100, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.priority);
        struct Seen {
            int messages;
            int log_lines;
        } seen = {0, 0};
        auto callback = [](Model *, void *, int where, void *usrdata) -> int {
            if (where == CB_WHERE_MESSAGE) static_cast<Seen *>(usrdata)->messages++;
            return 0;
        };
        auto log_callback = [](const char *, void *data) { static_cast<Seen *>(data)->log_lines++; };
        // A lambda without captures converts to a function pointer. Going through the typed
        // variable first makes the compiler check the signature, which the cast to void * below
        // would hide.
        UserCallbackFn cb = callback;
        LogCallbackFn logcb = log_callback;
        Env *env = nullptr;
        testing::internal::CaptureStdout();
        int rc = KSMloadenvadv(&env, nullptr, API_TYPE_CPP, 14, 0, 0, nullptr, nullptr, nullptr,
                               nullptr, c.priority, c.idle_timeout, nullptr, nullptr, nullptr,
                               reinterpret_cast<void *>(cb), &seen,
                               reinterpret_cast<void *>(logcb), &seen);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(int_param(env, "CSPriority"), c.expect_priority);
        EXPECT_EQ(int_param(env, "CSIdleTimeout"), c.expect_idle);
        // The user callback serves only the duration of the start, so its data may go away
        // afterwards. The log callback remains installed, and its data has to live as long as the
        // environment.
        EXPECT_EQ(env->callbacks.callback, nullptr);
        EXPECT_EQ(env->callbacks.log_callback, logcb);
        // Lines of the start reached both callbacks when a setting was
        // re-applied; afterwards only the log callback stays.
        if (c.expect_priority != 0 || c.expect_idle != -1) {
            EXPECT_GT(seen.messages, 0);
            EXPECT_GT(seen.log_lines, 0);
        }
        int messages = seen.messages;
        KSMmsg(env, "after the start\n");
        EXPECT_EQ(seen.messages, messages);
        KSMfreeenv(env);
    }
}

TEST_F(EnvStartTest, LoadEnvAdvWithComputeServerFailsButReturnsTheEnv) {
    Env *env = nullptr;
    // Nothing listens on port 1 of the router.
    int rc = KSMloadenvadv(&env, nullptr, API_TYPE_CPP, 14, 0, 0, "server1", "127.0.0.1:1",
                           "secret", "group", 10, 5, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    EXPECT_EQ(rc, KSM_ERROR_NETWORK);
    // Unlike a call refused for its version, a start that fails on the network still hands the
    // environment back, so the host can read the message and the settings. The host then has to
    // free it.
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->context.state, ENV_STATE_NEW);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find("node server1"), std::string::npos)
        << KSMgeterrormsg(env);
    EXPECT_EQ(str_param(env, "ComputeServer"), "server1");
    EXPECT_EQ(str_param(env, "CSRouter"), "127.0.0.1:1");
    EXPECT_EQ(int_param(env, "CSPriority"), 10);
    KSMfreeenv(env);
}

// A positive value becomes MemLimit and a negative one sets SoftMemLimit to its magnitude, so -5
// gives a soft limit of 5. 1e100 stands for no limit. Text that is not a number as a whole is
// ignored: 4x is not read as 4.
TEST_F(EnvStartTest, MemLimitVariable) {
    struct Case {
        const char *value;
        double mem_limit;
        double soft_limit;
    } cases[] = {
        {"3.5", 3.5, 1e100},  {"0", 0, 1e100},     {"-5", 1e100, 5},   {"1e100", 1e100, 1e100},
        {"-1e100", 1e100, 1e100}, {"abc", 1e100, 1e100}, {"", 1e100, 1e100}, {"4x", 1e100, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("KSM_MEMLIMIT", c.value, 1);
        Env *env = nullptr;
        ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
        EXPECT_EQ(dbl_param(env, "MemLimit"), c.mem_limit);
        EXPECT_EQ(dbl_param(env, "SoftMemLimit"), c.soft_limit);
        KSMfreeenv(env);
    }
    // The variable only ever lowers a limit the host set.
    setenv("KSM_MEMLIMIT", "8", 1);
    // The variable says 8 and the host has set 2, so the lower limit of 2 stays.
    Env *env = new_env();
    ASSERT_EQ(KSMsetdblparam(env, "MemLimit", 2), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(dbl_param(env, "MemLimit"), 2);
    KSMfreeenv(env);
}

// Each variable is judged by itself, and one that is not a positive whole number falls back to the
// counted value. In the last case 12 is taken despite the spaces around it, while 2.5 is ignored
// and the physical count stays the machine's own.
TEST_F(EnvStartTest, CoreCountVariables) {
    int logical = 0, physical = 0;
    processor_counts(&logical, &physical, nullptr);
    struct Case {
        const char *cores;
        const char *physical_cores;
        int expect_logical;
        int expect_physical;
    } cases[] = {
        {"7", "3", 7, 3},
        {"0", "0", logical, physical},
        {"abc", "-2", logical, physical},
        {" 12 ", "2.5", 12, physical},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cores);
        setenv("KSM_CORES", c.cores, 1);
        setenv("KSM_PHYSICALCORES", c.physical_cores, 1);
        Env *env = nullptr;
        ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
        EXPECT_EQ(env->machine.logical_cores, c.expect_logical);
        EXPECT_EQ(env->machine.physical_cores, c.expect_physical);
        KSMfreeenv(env);
    }
}

TEST_F(EnvStartTest, MaxCoresCapsThreads) {
    // A fixed count of 8 makes the test independent of the machine it runs on, and a cap of 4 is
    // then below the count and takes effect.
    setenv("KSM_CORES", "8", 1);
    setenv("KSM_MAXCORES", "4", 1);
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 6), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KSMstartenv(env), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 5), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Limit parameter Threads to value 4"), std::string::npos) << out;
    // The host's 6 is refused with a warning when it is re-applied.
    EXPECT_NE(out.find("Warning: Unable to set parameter Threads to value 6 (limit is 4)"),
              std::string::npos)
        << out;
    // Neither the 6 set before the start nor the 5 set after it is cut down to 4. Both are
    // dropped, although the calls return 0, and Threads keeps its default of 0.
    EXPECT_EQ(int_param(env, "Threads"), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 3), 0);
    EXPECT_EQ(int_param(env, "Threads"), 3);
    KSMfreeenv(env);

    // At or above the counted processors nothing is capped.
    setenv("KSM_MAXCORES", "8", 1);
    // KSM_CORES is still 8 here, so a cap of 8 equals the count and does not limit Threads.
    ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    EXPECT_EQ(int_param(env, "Threads"), 8);
    KSMfreeenv(env);
}

// ThreadLimit behaves differently from KSM_MAXCORES: a larger Threads value is lowered to the
// limit instead of dropped. This holds for the 5 set before the start and for the 4 set after it.
TEST_F(EnvStartTest, ThreadLimitLowersThreads) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 5), 0);
    ASSERT_EQ(KSMsetintparam(env, "ThreadLimit", 2), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(int_param(env, "Threads"), 2);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    EXPECT_EQ(int_param(env, "Threads"), 2);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, NoMemCountLeavesCountingOff) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOMEMCOUNT", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    // Whether memory is counted shows in this lock: after a default start it exists, and with the
    // parameter set it is never created.
    EXPECT_EQ(env->owner.mem_count_lock, nullptr);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, NoLocalDiskResetsAndIgnoresDiskParameters) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOLOCALDISK", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(int_param(env, "KEST_PAR_NOLOCALDISK"), 1);
    // The directory the host chose is reset to the default by the start. A later set call still
    // returns 0 but has no effect, so a host learns of it only from the ignored flag.
    EXPECT_EQ(str_param(env, "NodefileDir"), ".");
    int flags = 0;
    ASSERT_EQ(KSMgetparamflags(env, "NodefileDir", &flags), 0);
    EXPECT_TRUE(flags & PARAM_FLAG_IGNORED);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/other"), 0);
    EXPECT_EQ(str_param(env, "NodefileDir"), ".");
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, RecordStartsARecording) {
    Env *env = new_env();
    ASSERT_EQ(KSMsetintparam(env, "Record", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(env->owner.recording, 1);
    EXPECT_NE(env->owner.recording_file, nullptr);
    // The name is relative, so the recording lands in the temporary directory and is removed with
    // it.
    EXPECT_TRUE(std::filesystem::exists("recording000.ksmr"));
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, VersionMismatchWarning) {
    // The library is 14.0.0. A technical version of 5 is a mismatch, but only the command line
    // tool reports it; without a named interface the start says nothing.
    struct Case {
        int api_type;
        int technical;
        bool warned;
    } cases[] = {{API_TYPE_CL, 5, true}, {API_TYPE_CL, 0, false}, {-1, 5, false}};
    for (const Case &c : cases) {
        Env *env = nullptr;
        ASSERT_EQ(KSMemptyenvadvinternal(&env, c.api_type, 14, 0, c.technical, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSIGNALS", 1), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(KSMstartenv(env), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Warning: Kestrum version mismatch between kestrum_cl 14.0.5 and C "
                           "library 14.0.0\n") != std::string::npos,
                  c.warned)
            << out;
        KSMfreeenv(env);
    }
}

TEST_F(EnvStartTest, StartsWithHostAllocatorReturnAllMemory) {
    struct Counts {
        long allocs;
        long frees;
    } counts = {0, 0};
    auto m = [](size_t n, void *d) -> void * {
        static_cast<Counts *>(d)->allocs++;
        return std::malloc(n);
    };
    auto c = [](size_t k, size_t n, void *d) -> void * {
        static_cast<Counts *>(d)->allocs++;
        return std::calloc(k, n);
    };
    auto r = [](void *p, size_t n, void *d) -> void * {
        // Only a realloc of a null pointer makes a new block. Together with the free hook skipping
        // null, this keeps both totals comparable.
        if (p == nullptr) static_cast<Counts *>(d)->allocs++;
        return std::realloc(p, n);
    };
    auto f = [](void *p, void *d) {
        if (p != nullptr) static_cast<Counts *>(d)->frees++;
        std::free(p);
    };
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, 14, 0, 0, m, c, r, f, nullptr, nullptr,
                                     &counts),
              0);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "nodes"), 0);
    // Nothing listens on this port, so the first start fails after it has allocated. The totals
    // therefore cover a failed start with its restore, a successful start and the final free on
    // one environment.
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", "127.0.0.1:1"), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", ""), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    KSMfreeenv(env);
    // Without this check the comparison below would also pass with 0 and 0 if the hooks were never
    // called.
    EXPECT_GT(counts.allocs, 0);
    EXPECT_EQ(counts.allocs, counts.frees);
}

// The start's interrupt handler.

void test_sigint_handler(int) {}

struct sigaction current_sigint() {
    // With a null new action sigaction only reports the current one and changes nothing.
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    return now;
}

class StartInterruptTest : public EnvStartTest {
protected:
    void SetUp() override {
        EnvStartTest::SetUp();
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = test_sigint_handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    void TearDown() override {
        // The handler from before the test goes back first; previous_ was filled by the base of
        // this same test's SetUp.
        sigaction(SIGINT, &previous_, nullptr);
        EnvStartTest::TearDown();
    }
    struct sigaction previous_;
};

TEST_F(StartInterruptTest, InterruptIsDeferredToTheStartingThread) {
    Env *env = new_env(API_TYPE_CL);
    start_handler_install(env);
    ASSERT_EQ(env->context.start_handler_installed, 1);
    EXPECT_NE(current_sigint().sa_handler, test_sigint_handler);

    // The handler only records the interrupt: no output, no abort yet.
    testing::internal::CaptureStdout();
    // raise returns only after the handler has run in this thread, so the checks that follow see
    // its full effect.
    raise(SIGINT);
    std::string during = testing::internal::GetCapturedStdout();
    EXPECT_EQ(during, "");
    EXPECT_EQ(env->stop.abort_start, 0);
    // The kernel put the default action back, so a second interrupt would
    // end the process.
    EXPECT_EQ(current_sigint().sa_handler, SIG_DFL);

    testing::internal::CaptureStdout();
    // The deferred work happens here, in the thread doing the start: the message is printed and
    // abort_start is set, neither of which the handler did itself.
    EXPECT_EQ(start_abort_requested(env), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
    EXPECT_EQ(env->stop.abort_start, 1);

    // The action in force is now SIG_DFL, not the start's handler. Restoring must put the saved
    // handler back all the same.
    start_handler_restore(env);
    EXPECT_EQ(env->context.start_handler_installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);

    // The start clears the abort request when it ends.
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(env->stop.abort_start, 0);
    KSMfreeenv(env);
}

TEST_F(StartInterruptTest, InterruptDuringStartIsReportedWhenTheHandlerIsRestored) {
    Env *env = new_env(API_TYPE_PYTHON);
    start_handler_install(env);
    raise(SIGINT);
    testing::internal::CaptureStdout();
    // Nothing asked start_abort_requested after the signal, so restoring has to report the
    // interrupt itself, or it would be lost without a word.
    start_handler_restore(env);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nInterrupt request received\n");
    // The start is over: no abort request is left behind.
    EXPECT_EQ(env->stop.abort_start, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    KSMfreeenv(env);
}

TEST_F(StartInterruptTest, StartInstallsOnlyForScriptingAndToolInterfaces) {
    // KSMstartenv installs and restores around the start; the previous
    // handler is in force afterwards in every case.
    for (int api_type : {int(API_TYPE_PYTHON), int(API_TYPE_CL), int(API_TYPE_TUNE), int(API_TYPE_CPP), -1}) {
        SCOPED_TRACE(api_type);
        Env *env = new_env(api_type);
        testing::internal::CaptureStdout();
        EXPECT_EQ(KSMstartenv(env), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(env->context.start_handler_installed, 0);
        EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
        KSMfreeenv(env);
    }
}

// A start asked for again from a callback of the running start is refused,
// and the running start keeps its handler until it ends.
TEST_F(StartInterruptTest, NestedStartFromALogCallback) {
    struct Seen {
        Env *env;
        int calls;
        int rc;
        int installed;
    } seen = {nullptr, 0, 0, 0};
    Env *env = new_env(API_TYPE_CL);
    seen.env = env;
    env->callbacks.log_callback = [](const char *, void *data) {
        Seen *s = static_cast<Seen *>(data);
        // Only the first line starts the nested call. The nested start reports its refusal, and if
        // that line reached this callback without the guard, it would call KSMstartenv again
        // without end.
        if (s->calls++ > 0) return;
        s->rc = KSMstartenv(s->env);
        s->installed = s->env->context.start_handler_installed;
    };
    env->callbacks.log_callback_data = &seen;
    // A setting to re-apply makes the start log a line, which is what triggers the callback while
    // the start is running.
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KSMstartenv(env), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(seen.calls, 0);
    // While a start is still running a second one is an error, in contrast to one asked for after
    // the start has ended, which returns 0.
    EXPECT_EQ(seen.rc, KSM_ERROR_INVALID_ARGUMENT);
    // The refused call must not restore the signal handler on its way out: it was installed by the
    // outer start, which still needs it.
    EXPECT_EQ(seen.installed, 1);
    EXPECT_NE(out.find("ERROR: Environment already started\n"), std::string::npos);
    EXPECT_EQ(env->context.state, ENV_STATE_STARTED);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    KSMfreeenv(env);
}

TEST_F(StartInterruptTest, NoSignalsKeepsThePreviousHandler) {
    Env *env = new_env(API_TYPE_CL);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NOSIGNALS", 1), 0);
    start_handler_install(env);
    EXPECT_EQ(env->context.start_handler_installed, 0);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    // Restoring without an earlier install must leave the handler alone, since there is no saved
    // one to put back.
    start_handler_restore(env);
    EXPECT_EQ(current_sigint().sa_handler, test_sigint_handler);
    KSMfreeenv(env);
}

TEST_F(EnvStartTest, AbortStartFromAnotherCaller) {
    Env *env = new_env();
    EXPECT_EQ(KSMabortstartenv(env), 0);
    EXPECT_EQ(env->stop.abort_start, 1);
    // The request alone is enough, without a signal: the check returns 1 from the flag.
    EXPECT_EQ(start_abort_requested(env), 1);
    // The request made beforehand does not make this start fail; it returns 0 and clears the flag,
    // so the environment carries no stale request afterwards.
    ASSERT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(env->stop.abort_start, 0);
    EXPECT_EQ(start_abort_requested(env), 0);
    KSMfreeenv(env);
}

}  // namespace
