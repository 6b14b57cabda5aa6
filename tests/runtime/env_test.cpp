// Environment creation, copies, reference counting and destruction, and the
// exported creators.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace fs = std::filesystem;

namespace {

// Host allocation hooks that count live blocks and can be told to fail.
struct HookLog {
    // Blocks handed out and not yet freed. Tests expect it to return to zero, or to a recorded
    // baseline, as proof that nothing leaked.
    int live_blocks = 0;
    int calls = 0;
    int fail_after = -1;  // allocations left before every further one fails; -1 never
};

// Shared by the three allocating hooks, so the countdown runs over all their calls together. With
// fail_after = 2 the first two calls succeed (2, 1, 0) and the third and all later ones fail,
// because zero is never decremented further. Refused requests are counted in calls too.
bool hook_should_fail(HookLog *log) {
    log->calls++;
    if (log->fail_after < 0) return false;
    if (log->fail_after == 0) return true;
    log->fail_after--;
    return false;
}

void *hook_malloc(size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    if (hook_should_fail(log)) return nullptr;
    void *p = std::malloc(size);
    if (p) log->live_blocks++;
    return p;
}

void *hook_calloc(size_t count, size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    if (hook_should_fail(log)) return nullptr;
    void *p = std::calloc(count, size);
    if (p) log->live_blocks++;
    return p;
}

// Only a null ptr creates a new block. Resizing an existing one swaps it for another, so the count
// stays as it is. A refused call leaves the old block untouched and still counted, as a failing
// std::realloc would.
void *hook_realloc(void *ptr, size_t size, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    if (hook_should_fail(log)) return nullptr;
    void *p = std::realloc(ptr, size);
    if (p && !ptr) log->live_blocks++;
    return p;
}

// Freeing null is legal and must not lower the count, or it would hide a leaked block elsewhere.
void hook_free(void *ptr, void *data) {
    HookLog *log = static_cast<HookLog *>(data);
    if (ptr) log->live_blocks--;
    std::free(ptr);
}

// The log goes in as the hook data, which each hook gets back as its last argument. It must
// outlive the Env, since releasing the Env still calls hook_free with it.
int create_hooked(Env **env, HookLog *log) {
    return KSMemptyenvadvnocheck(env, hook_malloc, hook_calloc, hook_realloc, hook_free, nullptr,
                                 nullptr, log);
}

// A fresh directory for the files of one test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_env_test_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const char *name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Gives an empty string when the file cannot be opened, so a missing log shows up as a failed
// search in the caller's checks.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(EnvCreate, EmptyEnv) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->magic, ENV_MAGIC);
    EXPECT_EQ(env->context.state, ENV_STATE_NEW);
    EXPECT_EQ(env->context.api_type, -1);
    EXPECT_EQ(env->context.api_version, 14336);
    EXPECT_EQ(env->shared.master, env);
    EXPECT_EQ(env->owner.ref_count, 1);
    EXPECT_NE(env->owner.lock, nullptr);
    EXPECT_EQ(env->owner.main_worker.master, env);
    // A master points at its own stop flags. Copies are expected to point at the master's, which
    // is why the flags are reached through pointers.
    EXPECT_EQ(env->stop.global_stop_ptr, &env->stop.global_stop);
    EXPECT_EQ(env->stop.terminate_ptr, &env->stop.terminate_flag);
    EXPECT_EQ(env->stop.soft_mem_hit_ptr, &env->stop.soft_mem_hit);
    EXPECT_EQ(env->stop.work_deadline, 1e100);
    EXPECT_EQ(env->owner.mem_count_lock, nullptr);  // nothing is counted before the start
    ASSERT_NE(env->shared.error_text, nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    ASSERT_NE(env->shared.param_table, nullptr);
    EXPECT_NE(env->param_flags, nullptr);
    EXPECT_EQ(env->pv.OutputFlag, 1);  // parameters hold their defaults
    EXPECT_EQ(env->pv.MemLimit, 1e100);
    EXPECT_NE(env->owner.pool_lock, nullptr);
    EXPECT_EQ(env->owner.group_rotation, 1);
    EXPECT_EQ(env->machine.gpu_name[0], '\0');
    EXPECT_EQ(check_env(env), 0);
    EXPECT_TRUE(env_is_live(env));
    KSMfreeenv(env);
    EXPECT_FALSE(env_is_live(env));
}

TEST(EnvCreate, NullOutPointer) {
    EXPECT_EQ(KSMemptyenv(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(KSMemptyenvinternal(nullptr, 14, 0, 0), ERR_NULL_ARGUMENT);
    EXPECT_EQ(env_create(nullptr, -1, ENV_API_VERSION, nullptr, nullptr), ERR_NULL_ARGUMENT);
    // The non-null start value makes the null check below meaningful: it can hold only if env_copy
    // itself cleared the out pointer on failure.
    Env *env = reinterpret_cast<Env *>(1);
    EXPECT_EQ(env_copy(nullptr, &env, 0), ERR_NULL_ARGUMENT);
    EXPECT_EQ(env, nullptr);
}

TEST(EnvCreate, LogFileNamedBeforeStartIsNeverOpened) {
    TempDir dir;
    std::string path = dir.file("never.log");
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    // In an Env that has not been started the call succeeds but only records the name. The file
    // handle stays null, and releasing the Env must not create the file either.
    ASSERT_EQ(log_file_open(env, path.c_str(), nullptr, 1), 0);
    EXPECT_STREQ(env->pv.LogFile, path.c_str());
    EXPECT_EQ(env->log.log_file, nullptr);
    KSMfreeenv(env);
    EXPECT_FALSE(fs::exists(path));
}

TEST(EnvCreate, VersionCheck) {
    struct Case {
        int major, minor, technical;
        int expected;
        int packed;
    };
    // Packed versions follow major * 1024 + minor * 32 + technical: 14.0.99 gives 14336 + 0 + 99,
    // and -1.-1.-1 gives -1024 - 32 - 1 = -1057. A major or minor of -1 is accepted, any other
    // mismatch with 14.0 is refused whether older or newer, and the technical number does not
    // decide the outcome.
    const Case cases[] = {
        {14, 0, 0, 0, 14336},
        {14, 0, 99, 0, 14336 + 99},
        {-1, -1, -1, 0, -1057},
        {14, -1, 0, 0, 14336 - 32},
        {13, 0, 0, ERR_INVALID_ARGUMENT, 0},
        {14, 1, 0, ERR_INVALID_ARGUMENT, 0},
        {15, 0, 0, ERR_INVALID_ARGUMENT, 0},
    };
    for (const Case &c : cases) {
        // Both exported creators must apply the same check. They differ in the API type stored:
        // the plain one leaves -1, the advanced one keeps what it was given.
        for (int adv = 0; adv < 2; adv++) {
            Env *env = reinterpret_cast<Env *>(1);
            // A refused creation returns no Env that could carry an error text, so the message is
            // expected on stderr. Each capture must be ended by GetCapturedStderr before the next
            // pass starts another.
            testing::internal::CaptureStderr();
            int rc = adv ? KSMemptyenvadvinternal(&env, API_TYPE_CPP, c.major, c.minor, c.technical,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr)
                         : KSMemptyenvinternal(&env, c.major, c.minor, c.technical);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(rc, c.expected) << c.major << "." << c.minor << "." << c.technical;
            if (c.expected != 0) {
                EXPECT_EQ(env, nullptr);
                EXPECT_EQ(err,
                          "Invalid Kestrum major or minor version (incompatible Kestrum header vs "
                          "library)\n");
                // The out pointer is null here, so there is nothing to release.
                continue;
            }
            ASSERT_NE(env, nullptr);
            EXPECT_EQ(err, "");
            EXPECT_EQ(env->context.api_version, c.packed);
            EXPECT_EQ(env->context.api_type, adv ? API_TYPE_CPP : -1);
            KSMfreeenv(env);
        }
    }
}

TEST(EnvCreate, HooksAllocateTheRecordAndEverythingElse) {
    HookLog log;
    Env *env = nullptr;
    ASSERT_EQ(create_hooked(&env, &log), 0);
    EXPECT_EQ(env->context.api_type, -1);
    // This creator takes neither an API type nor a version, so the Env holds the values for
    // unknown.
    EXPECT_EQ(env->context.api_version, ENV_API_VERSION_UNKNOWN);
    EXPECT_EQ(env->shared.hooks.hook_data, &log);
    EXPECT_EQ(env->shared.hooks.free_hook, hook_free);
    EXPECT_GT(log.live_blocks, 0);

    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 1), 0);
    EXPECT_EQ(copy->shared.hooks.malloc_hook, hook_malloc);  // copies keep the hooks
    env_release(&copy);
    KSMfreeenv(env);
    // The log lives on the test's stack and can still be read after the Env is gone. Zero means
    // that the record itself, and everything the copy allocated, went back through hook_free.
    EXPECT_EQ(log.live_blocks, 0);
}

// Creation fails cleanly at each of its allocations.
TEST(EnvCreate, OutOfMemoryAtEveryStep) {
    // Pass k lets k allocations through and refuses the rest, so each pass fails one step later
    // than the one before. The first k that succeeds ends the loop.
    int k = 0;
    for (; k < 100000; k++) {
        HookLog log;
        log.fail_after = k;
        Env *env = reinterpret_cast<Env *>(1);
        int rc = create_hooked(&env, &log);
        if (rc == 0) {
            ASSERT_NE(env, nullptr);
            // The countdown is used up at this point, so the release runs while the hooks refuse
            // any further allocation.
            KSMfreeenv(env);
            EXPECT_EQ(log.live_blocks, 0);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "allocation " << k;
        EXPECT_EQ(env, nullptr);
        EXPECT_EQ(log.live_blocks, 0) << "allocation " << k;
    }
    // Success at a very small k would mean that failed allocations went unreported or that memory
    // was taken without the hooks.
    EXPECT_GT(k, 2);
}

TEST(EnvCreate, ApiTypeNames) {
    const char *names[] = {"Python", "C++",     "Java",    ".NET", "Matlab",
                           "R",      "kestrum_cl", "ksmtune", "batch worker"};
    char buffer[64];
    for (int code = 0; code < 9; code++) {
        api_type_name(code, buffer);
        EXPECT_STREQ(buffer, names[code]);
    }
    // Codes just below and above the valid range 0 to 8, and one far outside, must give an empty
    // name.
    for (int code : {-1, 9, 100}) {
        // The buffer is filled first, so an empty result proves that the call wrote the terminator
        // and did not just leave the buffer alone.
        std::strcpy(buffer, "x");
        api_type_name(code, buffer);
        EXPECT_STREQ(buffer, "");
    }
    // A null buffer is accepted; the check is that the call returns.
    api_type_name(0, nullptr);
}

// Gives each test a fresh master that has not been started. A test must release the copies it
// makes, because a copy still held would defer the free in TearDown.
class EnvCopyTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(KSMemptyenv(&env), 0); }
    void TearDown() override { KSMfreeenv(env); }
    Env *env = nullptr;
};

// Gives the master values of three kinds: settings a copy inherits, settings that return to their
// off values, and pointers or run state that belong to one Env alone. The checks then tell them
// apart.
TEST_F(EnvCopyTest, CopySharesAndClears) {
    env->pv.Threads = 3;
    env->pv.TimeLimit = 12.5;
    env->pv.KEST_PAR_TIMESOFTLIMIT = 5;
    env->pv.KEST_PAR_BUFFERRPC = 1;
    env->pv.Record = 1;
    env->stop.work_deadline = 7;
    double own_deadline = 3;
    // The deadline pointer and the callback data point at locals of this test. The copy must not
    // inherit them, and the master has to drop them before the test returns.
    env->stop.work_deadline_ptr = &own_deadline;
    env->run.in_api_call = 1;
    env->context.connection_kind = CONNECTION_KIND_COMPUTE_SERVER;
    int dummy = 0;
    env->callbacks.callback_data = &dummy;
    env->callbacks.log_callback_data = &dummy;

    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    EXPECT_EQ(env->owner.ref_count, 2);
    // The reference count and its lock live in the master only. Making a copy raises the master's
    // count from 1 to 2, while the copy's own count stays 0.
    EXPECT_EQ(copy->owner.ref_count, 0);
    EXPECT_EQ(copy->owner.lock, nullptr);
    EXPECT_EQ(copy->shared.master, env);
    EXPECT_EQ(copy->magic, ENV_MAGIC);
    EXPECT_EQ(copy->shared.param_table, env->shared.param_table);
    EXPECT_EQ(copy->shared.error_text, env->shared.error_text);
    // Both Envs look at one flag, so a terminate request raised on the master is seen by the copy
    // as well.
    EXPECT_EQ(copy->stop.terminate_ptr, &env->stop.terminate_flag);
    EXPECT_EQ(copy->stop.soft_mem_hit_ptr, &env->stop.soft_mem_hit);
    EXPECT_EQ(copy->context.connection_kind, CONNECTION_KIND_COMPUTE_SERVER);
    EXPECT_STREQ(copy->machine.os_text, env->machine.os_text);
    EXPECT_EQ(copy->pv.Threads, 3);
    EXPECT_EQ(copy->pv.TimeLimit, 12.5);
    EXPECT_EQ(copy->pv.Record, 0);
    // The soft limits go back to 1e100 and the other two settings to -1, although the master holds
    // 5 and 1 for two of them.
    EXPECT_EQ(copy->pv.KEST_PAR_TIMESOFTLIMIT, 1e100);
    EXPECT_EQ(copy->pv.KEST_PAR_VTIMESOFTLIMIT, 1e100);
    EXPECT_EQ(copy->pv.KEST_PAR_SOFTLIMITMINITER, -1);
    EXPECT_EQ(copy->pv.KEST_PAR_BUFFERRPC, -1);
    EXPECT_EQ(copy->stop.work_deadline, 1e100);
    EXPECT_EQ(copy->stop.work_deadline_ptr, nullptr);
    EXPECT_EQ(copy->run.in_api_call, 0);
    EXPECT_EQ(copy->callbacks.callback_data, nullptr);
    EXPECT_EQ(copy->callbacks.log_callback_data, nullptr);
    // Flag words are per Env, so marking a parameter as changed in the copy leaves the master's
    // marks alone.
    EXPECT_NE(copy->param_flags, env->param_flags);
    EXPECT_EQ(check_env(copy), 0);

    Env *second = nullptr;  // a copy of a copy holds the same master
    ASSERT_EQ(env_copy(copy, &second, 0), 0);
    EXPECT_EQ(second->shared.master, env);
    EXPECT_EQ(env->owner.ref_count, 3);
    env_release(&second);
    EXPECT_EQ(second, nullptr);
    env_release(&copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(env->owner.ref_count, 1);
    // TearDown releases the Env after these locals have gone out of scope, so the pointers to them
    // are cleared first.
    env->stop.work_deadline_ptr = nullptr;
    env->callbacks.callback_data = nullptr;
    env->callbacks.log_callback_data = nullptr;
}

TEST_F(EnvCopyTest, FlagWords) {
    int int_param = param_index(env, "Threads");
    int str_param = param_index(env, "ResultFile");
    ASSERT_GE(int_param, 0);
    ASSERT_GE(str_param, 0);
    env->param_flags[int_param] |= PARAM_FLAG_CHANGED | PARAM_FLAG_IGNORED | PARAM_FLAG_SET_QUIETLY;
    env->param_flags[str_param] |= PARAM_FLAG_CHANGED | PARAM_FLAG_IGNORED;
    // Gives the string parameter a real value to go with its changed flag, so the pass that copies
    // strings has something to carry over.
    ASSERT_EQ(replace_string(env, &env->pv.ResultFile, "out.sol"), 0);

    for (int copy_strings = 0; copy_strings < 2; copy_strings++) {
        Env *copy = nullptr;
        ASSERT_EQ(env_copy(env, &copy, copy_strings), 0);
        uint32_t int_static = PARAM_DEFS[int_param].flags;
        uint32_t str_static = PARAM_DEFS[str_param].flags;
        // Starts from the static flags in PARAM_DEFS and adds the changed and ignored bits. The
        // set-quietly bit, also set on the master, must not come across.
        EXPECT_EQ(copy->param_flags[int_param],
                  int_static | PARAM_FLAG_CHANGED | PARAM_FLAG_IGNORED);
        // A string's changed bit follows its value. Without string copying the copy holds no text,
        // so a changed mark would claim a setting that is not there. The ignored bit is kept
        // either way.
        EXPECT_EQ(copy->param_flags[str_param],
                  str_static | PARAM_FLAG_IGNORED | (copy_strings ? PARAM_FLAG_CHANGED : 0u));
        env_release(&copy);
    }
}

TEST_F(EnvCopyTest, StringParameters) {
    ASSERT_EQ(replace_string(env, &env->pv.ResultFile, "out.sol"), 0);
    ASSERT_EQ(replace_string(env, &env->pv.ComputeServer, "server1"), 0);
    ASSERT_EQ(replace_string(env, &env->pv.Dummy, "d"), 0);
    ASSERT_EQ(replace_string(env, &env->pv.LogFile, "never.log"), 0);

    Env *plain = nullptr;
    ASSERT_EQ(env_copy(env, &plain, 0), 0);
    EXPECT_EQ(plain->pv.ResultFile, nullptr);
    EXPECT_EQ(plain->pv.ComputeServer, nullptr);
    EXPECT_EQ(plain->pv.Dummy, nullptr);
    // The test never sets this one; its default is ".", as the full copy shows below. A copy
    // without strings leaves even defaults null.
    EXPECT_EQ(plain->pv.NodefileDir, nullptr);
    EXPECT_EQ(plain->pv.LogFile, nullptr);

    Env *full = nullptr;
    ASSERT_EQ(env_copy(env, &full, 1), 0);
    ASSERT_NE(full->pv.ResultFile, nullptr);
    EXPECT_NE(full->pv.ResultFile, env->pv.ResultFile);  // its own text
    EXPECT_STREQ(full->pv.ResultFile, "out.sol");
    EXPECT_STREQ(full->pv.ComputeServer, "server1");
    EXPECT_STREQ(full->pv.Dummy, "d");
    EXPECT_STREQ(full->pv.NodefileDir, ".");
    EXPECT_EQ(full->pv.LogFile, nullptr);  // no open log file: no name either
    EXPECT_EQ(full->log.log_file, nullptr);

    env_release(&plain);
    env_release(&full);
    // Releasing the full copy frees its own texts and must leave the master's intact.
    EXPECT_STREQ(env->pv.ResultFile, "out.sol");
}

TEST_F(EnvCopyTest, CopyAppendsToTheOpenLogFile) {
    TempDir dir;
    std::string path = dir.file("run.log");
    // Without this state log_file_open would only record the name, and there would be no open file
    // for the copy to join.
    env->context.state = ENV_STATE_STARTED;  // as after a start
    env->pv.LogToConsole = 0;
    ASSERT_EQ(log_file_open(env, path.c_str(), "C++", 1), 0);
    ASSERT_NE(env->log.log_file, nullptr);
    log_printf(env, "line from the master\n");

    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 1), 0);
    ASSERT_NE(copy->log.log_file, nullptr);
    EXPECT_NE(copy->log.log_file, env->log.log_file);
    EXPECT_STREQ(copy->pv.LogFile, path.c_str());
    log_printf(copy, "line from the copy\n");
    env_release(&copy);  // closes only the copy's file
    log_printf(env, "master again\n");

    std::string text = read_file(path);
    // The copy opens the same path a second time but must append without writing another start
    // line.
    EXPECT_EQ(count_of(text, "logging started"), 1u);
    size_t a = text.find("line from the master");
    size_t b = text.find("line from the copy");
    size_t c = text.find("master again");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // The lines come through two separate handles. They land in this order only if the master's
    // first line has reached the file before the copy writes, and if the copy neither truncates
    // nor overwrites it.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

// A copy fails cleanly at each of its allocations and gives its reference back.
TEST(EnvCopy, OutOfMemoryAtEveryStep) {
    HookLog log;
    Env *env = nullptr;
    ASSERT_EQ(create_hooked(&env, &log), 0);
    ASSERT_EQ(replace_string(env, &env->pv.ResultFile, "out.sol"), 0);
    ASSERT_EQ(replace_string(env, &env->pv.CloudPool, "pool"), 0);
    // Taken after the strings are set, so it covers the master and its texts. Each failed copy
    // must come back to exactly this number.
    int baseline = log.live_blocks;
    int k = 0;
    for (; k < 1000; k++) {
        log.fail_after = k;
        Env *copy = reinterpret_cast<Env *>(1);
        int rc = env_copy(env, &copy, 1);
        // Hooks are switched back on at once, so that the release and the checks below run with
        // working allocation.
        log.fail_after = -1;
        if (rc == 0) {
            env_release(&copy);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(copy, nullptr);
        // A failed copy must also return the reference it took; otherwise the master would never
        // reach zero and KSMfreeenv at the end would leave blocks behind.
        EXPECT_EQ(env->owner.ref_count, 1);
        EXPECT_EQ(log.live_blocks, baseline) << "allocation " << k;
        // The error is recorded on the source Env, because the caller gets no copy to ask, and it
        // is recorded while the hooks are still refusing memory.
        EXPECT_STREQ(KSMgeterrormsg(env), "Out of memory");
    }
    EXPECT_GE(k, 3);  // record, flag words, two strings
    EXPECT_EQ(log.live_blocks, baseline);
    KSMfreeenv(env);
    EXPECT_EQ(log.live_blocks, 0);
}

TEST(EnvRelease, MasterOutlivesItsCopies) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    Env *master = env;
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 1), 0);

    KSMfreeenv(env);  // deferred: the copy still holds the master
    EXPECT_TRUE(env_is_live(master));
    // The host's reference is gone and the copy's remains. The record stays valid, which is why it
    // may still be read through master.
    EXPECT_EQ(master->owner.ref_count, 1);
    EXPECT_EQ(check_env(copy), 0);
    // The error text buffer is shared with the master, so writing and reading it through the copy
    // shows that the master's memory is still there.
    set_env_error(copy, ERR_NUMERIC, 1, "still usable");
    EXPECT_STREQ(KSMgeterrormsg(copy), "still usable");
    // New copies can still be made after the host has let go. The count goes to 2 and back to 1 on
    // release, so the master must survive this step.
    Env *grandchild = nullptr;
    ASSERT_EQ(env_copy(copy, &grandchild, 0), 0);
    env_release(&grandchild);

    env_release(&copy);  // the last reference: both go
    EXPECT_FALSE(env_is_live(master));
}

// The host's handle of a master is released once: a second KSMfreeenv
// while a model still holds a copy is ignored instead of taking the
// model's reference, and a model's own environment is released with the
// model, not by KSMfreeenv.  In both cases the model stays usable.
TEST(EnvRelease, HostReleasesItsHandlesOnce) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // One continuous variable with objective coefficient 1.0 and bounds 1.0 to 3.0. Minimising
    // puts it at its lower bound, hence the expected objective of 1.0.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 1.0, 3.0, 'C', "x"), 0);

    // The order matters: the call on the model's copy comes first, then the host's real release,
    // then the repeat. If the first or the third took a reference, the master would be gone before
    // the solve.
    KSMfreeenv(KSMgetenv(model));  // the model's own copy: ignored
    KSMfreeenv(env);               // deferred: the model still holds the master
    KSMfreeenv(env);               // the host's handle is already released
    EXPECT_TRUE(env_is_live(env));

    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(obj, 1.0);
    EXPECT_EQ(KSMfreemodel(model), 0);  // the last reference: the master goes too
    EXPECT_FALSE(env_is_live(env));
}

TEST(EnvRelease, NullAndReleasedHandles) {
    env_release(nullptr);
    Env *none = nullptr;
    env_release(&none);
    env_destroy(nullptr);
    env_destroy(&none);
    KSMfreeenv(nullptr);

    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    // The same address under a second name, standing for a host that kept an old handle after the
    // release.
    Env *stale = env;
    KSMfreeenv(env);
    KSMfreeenv(stale);  // a second free of the same handle is ignored
}

TEST(EnvRelease, TuningChildrenAreReleasedWithTheEnv) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    Env *base = nullptr;
    Env *ignore = nullptr;
    ASSERT_EQ(KSMemptyenv(&base), 0);
    ASSERT_EQ(KSMemptyenv(&ignore), 0);
    // The list arrays come from the Env's own allocator because the Env frees them itself. By
    // storing base and ignore in them the test hands over ownership and does not release them
    // again.
    env->tuning.tune_base_envs = static_cast<Env **>(env_malloc(env, sizeof(Env *)));
    ASSERT_NE(env->tuning.tune_base_envs, nullptr);
    env->tuning.tune_base_envs[0] = base;
    env->tuning.num_tune_base_envs = 1;
    env->tuning.tune_ignore_envs = static_cast<Env **>(env_malloc(env, sizeof(Env *)));
    ASSERT_NE(env->tuning.tune_ignore_envs, nullptr);
    env->tuning.tune_ignore_envs[0] = ignore;
    env->tuning.num_tune_ignore_envs = 1;

    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    // If a copy shared these lists, releasing it would release the children while the master still
    // used them.
    EXPECT_EQ(copy->tuning.tune_base_envs, nullptr);  // the lists stay with the Env that made them
    EXPECT_EQ(copy->tuning.num_tune_ignore_envs, 0);
    env_release(&copy);

    KSMfreeenv(env);
    EXPECT_FALSE(env_is_live(base));
    EXPECT_FALSE(env_is_live(ignore));
}

TEST(EnvRelease, MemoryCountingLockGoesWithTheMaster) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    // A new Env has no such lock, so the test creates one by hand to switch memory counting on
    // without a start. The Env takes ownership of it.
    ASSERT_EQ(mutex_create(&env->owner.mem_count_lock), 0);
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 1), 0);
    void *p = env_malloc(copy, 1000);
    ASSERT_NE(p, nullptr);
    env_free(copy, p);
    // The host lets go first, so the copy holds the last reference. The lock must then last until
    // the copy's own record has been freed through it.
    KSMfreeenv(env);
    env_release(&copy);  // frees the copy's record through the counting master, then the master
}

// Copies made and released on many threads while the host drops its handle.
TEST(EnvRelease, ConcurrentCopiesAndRelease) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    Env *master = env;
    const int threads = 6;
    std::atomic<int> holding{0};
    std::atomic<int> master_released{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // Workers use master and never env. Capturing by reference works because all the locals
        // outlive the threads, which are joined before the test ends.
        workers.emplace_back([&] {
            for (int i = 0; i < 100; i++) {
                Env *c = nullptr;
                // Alternates copies with and without strings, so both paths race on the master's
                // reference count.
                if (env_copy(master, &c, i % 2) != 0) {
                    ADD_FAILURE() << "copy failed";
                    return;
                }
                env_release(&c);
            }
            Env *held = nullptr;
            if (env_copy(master, &held, 1) != 0) {
                ADD_FAILURE() << "copy failed";
                return;
            }
            // Signals that this worker holds exactly one copy and will leave the count alone until
            // the master has been released.
            holding++;
            while (master_released.load() == 0) std::this_thread::yield();
            if (check_env(held) != 0) ADD_FAILURE() << "copy unusable after the master's release";
            env_release(&held);
        });
    }
    while (holding.load() < threads) std::this_thread::yield();
    // With all six workers waiting nobody changes the count, so it can be read without the lock:
    // six held copies plus the host's reference make 7.
    EXPECT_EQ(master->owner.ref_count, threads + 1);
    // The release comes before the flag is set, so each worker checks its copy only after the
    // host's handle is gone.
    KSMfreeenv(env);
    EXPECT_TRUE(env_is_live(master));
    master_released.store(1);
    // Whichever worker releases last destroys the master, so its liveness can be checked only
    // after all of them have been joined.
    for (std::thread &w : workers) w.join();
    EXPECT_FALSE(env_is_live(master));
}

}  // namespace
