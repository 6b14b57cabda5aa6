// The log: routes chosen by the output parameters, pending lines, line
// cutting, re-entry, the log file and its banner, concurrent worker logs and
// KSMmsg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

namespace fs = std::filesystem;

// A fresh temporary directory, removed with everything in it.
struct TempDir {
    // Stays empty when mkdtemp fails, and the destructor then removes nothing.
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/ksm_logging_XXXXXX";
        char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (made != nullptr) path = made;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return (path / name).string(); }
};

// Gives "" for a file that cannot be opened as well as for an empty one. The tests call it while
// the Env still has the log open, so they also require that a finished line has reached the file
// when log_printf returns.
std::string read_file(const std::string &name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines received by the log callback.
struct Sink {
    std::vector<std::string> lines;
    Env *env = nullptr;
    // Nonzero makes the callback log once more from inside the route, with this number in the
    // text.
    int relog = 0;
};

void sink_log_callback(const char *text, void *data) {
    Sink *sink = static_cast<Sink *>(data);
    // Stored before the nested call, so the outer line would come first even if the nested one
    // were delivered.
    sink->lines.push_back(text);
    if (sink->relog) log_printf(sink->env, "nested %d\n", sink->relog);
}

// Outlives the single test, so a test that counts events has to reset it first.
int message_events = 0;
int count_message_events(Model *, void *, int where, void *) {
    if (where == CB_WHERE_MESSAGE) message_events++;
    return 0;
}

// An Env that logs as a started one does, with the console route off and
// the lines collected by a log callback.
struct LogEnv {
    KSMenv *env = nullptr;
    Sink sink;
    LogEnv() {
        EXPECT_EQ(KSMemptyenv(&env), 0);
        // The state is set by hand and KSMstartenv is not called, so the tests get a logging Env
        // without the other effects of a start.
        env->context.state = ENV_STATE_STARTED;
        env->pv.LogToConsole = 0;
        sink.env = env;
        env->callbacks.log_callback = sink_log_callback;
        // The Env keeps the address of this member, so a LogEnv must stay where it was built. The
        // destructor body frees the Env before the members go, so the sink is still alive during
        // KSMfreeenv.
        env->callbacks.log_callback_data = &sink;
    }
    ~LogEnv() { KSMfreeenv(env); }
};

TEST(LogPrintf, UnstartedEnvPrintsAndKeepsNothing) {
    LogEnv e;
    e.env->context.state = ENV_STATE_NEW;
    log_printf(e.env, "partial ");
    log_printf(e.env, "line\n");
    EXPECT_TRUE(e.sink.lines.empty());
    // The text is dropped and not kept back, so a later start would not bring it out.
    EXPECT_STREQ(e.env->log.pending_line, "");
}

TEST(LogPrintf, PendingTextJoinsTheNextMessage) {
    LogEnv e;
    log_printf(e.env, "Optimize %s", "a model");
    EXPECT_TRUE(e.sink.lines.empty());
    log_printf(e.env, " with %d rows\nnext", 12);
    ASSERT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(e.sink.lines[0], "Optimize a model with 12 rows\n");
    // The first newline ends the pending "next", the second ends an empty line: two more lines
    // from one call, three in all.
    log_printf(e.env, "\n\n");
    ASSERT_EQ(e.sink.lines.size(), 3u);
    EXPECT_EQ(e.sink.lines[1], "next\n");
    EXPECT_EQ(e.sink.lines[2], "\n");
}

TEST(LogPrintf, LongTextIsCutIntoLinesOf511AndTheBufferBounds) {
    LogEnv e;
    std::string text;
    // The letters repeat every 26 characters and 511 is no multiple of 26, so a cut one character
    // off would give different text below.
    for (int i = 0; i < 1200; i++) text += static_cast<char>('a' + i % 26);
    log_printf(e.env, "%s", text.c_str());
    ASSERT_EQ(e.sink.lines.size(), 2u);
    // The text has no newline of its own; cutting a full line adds one and delivers it at once.
    EXPECT_EQ(e.sink.lines[0], text.substr(0, 511) + "\n");
    EXPECT_EQ(e.sink.lines[1], text.substr(511, 511) + "\n");
    // Of 1200 characters only 1023 fit: the tail keeps one, the rest is lost.
    EXPECT_EQ(std::string(e.env->log.pending_line), text.substr(1022, 1));
    // Character 1022 is 'i' (1022 % 26 = 8), so the line completed here is "i!".
    log_printf(e.env, "!\n");
    ASSERT_EQ(e.sink.lines.size(), 3u);
    EXPECT_EQ(e.sink.lines[2], text.substr(1022, 1) + "!\n");
}

TEST(LogPrintf, OutputFlagSelectsTheRoutes) {
    TempDir dir;
    LogEnv e;
    // With 0 as the last argument no banner is written, so the file can be compared with exactly
    // the lines logged.
    ASSERT_EQ(log_file_open(e.env, dir.file("routes.log").c_str(), nullptr, 0), 0);
    ASSERT_EQ(install_callback(e.env, nullptr, count_message_events, nullptr, nullptr, 0,
                               1 << CB_WHERE_MESSAGE),
              0);
    message_events = 0;

    log_printf(e.env, "everywhere\n");
    EXPECT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(message_events, 1);
    EXPECT_EQ(read_file(dir.file("routes.log")), "everywhere\n");

    e.env->pv.OutputFlag = 0;  // the user callback only
    log_printf(e.env, "callback only\n");
    EXPECT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(message_events, 2);
    EXPECT_EQ(read_file(dir.file("routes.log")), "everywhere\n");

    e.env->pv.OutputFlag = -1;  // silent
    log_printf(e.env, "nowhere\n");
    EXPECT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(message_events, 2);
    EXPECT_EQ(read_file(dir.file("routes.log")), "everywhere\n");

    // Without a user callback, OutputFlag 0 has no route left, which makes it as silent as -1.
    ASSERT_EQ(install_callback(e.env, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    e.env->pv.OutputFlag = 0;  // no user callback: nothing
    log_printf(e.env, "nowhere either\n");
    EXPECT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(message_events, 2);
}

TEST(LogPrintf, ConsoleRouteNeedsAnInterfaceType) {
    LogEnv e;
    e.env->pv.LogToConsole = 1;
    e.env->context.api_type = API_TYPE_CPP;
    testing::internal::CaptureStdout();
    log_printf(e.env, "to the console\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");

    e.env->context.api_type = API_TYPE_PYTHON;  // api type 0 never prints to the console
    testing::internal::CaptureStdout();
    log_printf(e.env, "not to the console\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Both lines reached the log callback: the interface type decides about the console route
    // alone.
    EXPECT_EQ(e.sink.lines.size(), 2u);
}

TEST(LogPrintf, ChangedRoutesDropThePendingLine) {
    TempDir dir;
    LogEnv e;
    log_printf(e.env, "dropped ");
    // Opening the file adds a route while half a line is pending. That half is discarded, so
    // neither the callback nor the file gets a line starting with "dropped ".
    ASSERT_EQ(log_file_open(e.env, dir.file("change.log").c_str(), nullptr, 0), 0);
    log_printf(e.env, "kept\n");
    ASSERT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(e.sink.lines[0], "kept\n");
    EXPECT_EQ(read_file(dir.file("change.log")), "kept\n");
}

TEST(LogPrintf, MessagesLoggedFromARouteAreDropped) {
    LogEnv e;
    e.sink.relog = 7;
    log_printf(e.env, "outer\n");
    ASSERT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(e.sink.lines[0], "outer\n");
    // The nested message is not parked as pending text either, so it cannot turn up in front of
    // the next line.
    EXPECT_STREQ(e.env->log.pending_line, "");
    e.sink.relog = 0;
    log_printf(e.env, "after\n");  // the busy mark was cleared
    ASSERT_EQ(e.sink.lines.size(), 2u);
}

struct WorkerLogTask {
    Env *env;
};

void worker_log_task(void *arg) {
    log_printf(static_cast<WorkerLogTask *>(arg)->env, "from a pooled worker\n");
}

TEST(LogPrintf, PooledWorkersWriteOnlyToAnOwnLogFile) {
    TempDir dir;
    LogEnv e;
    ASSERT_EQ(log_file_open(e.env, dir.file("pool.log").c_str(), nullptr, 0), 0);
    // Lives on this stack frame while the worker reads it, so thread_join has to come before the
    // end of the test.
    WorkerLogTask task = {e.env};
    PoolTask *t = thread_create(e.env, worker_log_task, &task);
    ASSERT_NE(t, nullptr);
    thread_join(e.env, t);
    EXPECT_TRUE(e.sink.lines.empty());
    EXPECT_EQ(read_file(dir.file("pool.log")), "");

    // The worker logs through the same Env as before; this parameter alone now lets its line into
    // the file, while the log callback stays closed to it.
    e.env->pv.KEST_PAR_CONCURRENTLOGS = 2;
    t = thread_create(e.env, worker_log_task, &task);
    ASSERT_NE(t, nullptr);
    thread_join(e.env, t);
    EXPECT_TRUE(e.sink.lines.empty());
    EXPECT_EQ(read_file(dir.file("pool.log")), "from a pooled worker\n");
    // Runs before the LogEnv destructor, while the Env handed to the pool still exists.
    thread_pool_stop_idle(e.env);
}

TEST(LogFileOpen, BannerAppendAndClose) {
    TempDir dir;
    LogEnv e;
    const std::string name = dir.file("run.log");
    ASSERT_EQ(log_file_open(e.env, name.c_str(), "cpp", 1), 0);
    ASSERT_NE(e.env->log.log_file, nullptr);
    EXPECT_STREQ(e.env->pv.LogFile, name.c_str());
    log_printf(e.env, "first run\n");

    // Reopening the same name (the Env's own text) appends.
    ASSERT_EQ(log_file_open(e.env, e.env->pv.LogFile, nullptr, 1), 0);
    // The name passed in was the string pv.LogFile itself pointed to, so replacing the parameter
    // must not destroy the text before it is used.
    EXPECT_STREQ(e.env->pv.LogFile, name.c_str());
    log_printf(e.env, "second run\n");

    std::string text = read_file(name);
    const std::string with_label = "\nKestrum 14.0.0 (linux64, cpp) logging started ";
    const std::string without_label = "\nKestrum 14.0.0 (linux64) logging started ";
    // The banner opens the file with a newline and is matched only up to the time, which differs
    // from run to run.
    ASSERT_EQ(text.compare(0, with_label.size(), with_label), 0) << text;
    size_t first = text.find("\n\nfirst run\n");
    // "(linux64)" cannot match the first banner, which reads "(linux64, cpp)", so this finds the
    // one written by the second opening.
    size_t second = text.find(without_label);
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("\n\nsecond run\n", second), std::string::npos) << text;

    // An empty name closes the file and leaves both the handle and the parameter null.
    ASSERT_EQ(log_file_open(e.env, "", nullptr, 1), 0);
    EXPECT_EQ(e.env->log.log_file, nullptr);
    EXPECT_EQ(e.env->pv.LogFile, nullptr);
}

// A line that skips the log callback reaches the log file alone, and a
// partial line pending on every route waits for its end untouched.
TEST(LogPrintf, LineWithoutTheLogCallbackReachesTheFileOnly) {
    TempDir dir;
    LogEnv e;
    const std::string name = dir.file("run.log");
    ASSERT_EQ(log_file_open(e.env, name.c_str(), nullptr, 0), 0);
    log_printf(e.env, "first ");
    log_printf_no_log_callback(e.env, "Warning: %d of %d\n", 3, 4);
    EXPECT_TRUE(e.sink.lines.empty());
    log_printf(e.env, "half\n");
    ASSERT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(e.sink.lines[0], "first half\n");
    ASSERT_EQ(log_file_open(e.env, "", nullptr, 0), 0);
    // The warning stands first although "first " was logged earlier: pending text goes to the file
    // only once its line ends.
    EXPECT_EQ(read_file(name), "Warning: 3 of 4\nfirst half\n");
}

TEST(LogFileOpen, UnstartedEnvOnlyRecordsTheName) {
    TempDir dir;
    LogEnv e;
    e.env->context.state = ENV_STATE_NEW;
    const std::string name = dir.file("later.log");
    ASSERT_EQ(log_file_open(e.env, name.c_str(), nullptr, 1), 0);
    EXPECT_STREQ(e.env->pv.LogFile, name.c_str());
    EXPECT_EQ(e.env->log.log_file, nullptr);
    EXPECT_FALSE(fs::exists(name));
}

TEST(LogFileOpen, FailureWarnsAndKeepsThePreviousFile) {
    TempDir dir;
    LogEnv e;
    const std::string good = dir.file("good.log");
    ASSERT_EQ(log_file_open(e.env, good.c_str(), nullptr, 0), 0);
    // The directories in this path do not exist and log_file_open does not create them, so the
    // opening fails.
    const std::string bad = dir.file("missing/dir/bad.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_file_open(e.env, bad.c_str(), nullptr, 1), KSM_ERROR_FILE_WRITE);
    // The warning appears on stdout even though LogEnv switched LogToConsole off.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Failed to open log file '" + bad + "'\n");
    // The parameter still names the file that is really open, so name and handle agree after a
    // failure.
    EXPECT_STREQ(e.env->pv.LogFile, good.c_str());
    log_printf(e.env, "still here\n");
    EXPECT_EQ(read_file(good), "still here\n");

    EXPECT_EQ(log_file_open(nullptr, good.c_str(), nullptr, 0), KSM_ERROR_NULL_ARGUMENT);
}

TEST(OpenWorkerLog, GivesTheWorkerItsOwnFile) {
    TempDir dir;
    LogEnv parent;
    LogEnv worker;
    std::string base = dir.file("");
    // Pads the base to 300 characters. Uncut, its last component would be 276 w's plus the number,
    // more than the 255 bytes Linux allows in a file name.
    base += std::string(300 - base.size(), 'w');
    ASSERT_EQ(open_worker_log(parent.env, worker.env, base.c_str(), 3, "cpp"), 0);
    // The base is cut to 252 characters before the number is appended, so the number survives and
    // workers sharing a long base still get different names.
    const std::string name = base.substr(0, 252) + "3";
    EXPECT_TRUE(fs::exists(name));
    // The same value that lets pooled workers write to a log file in the test above.
    EXPECT_EQ(worker.env->pv.KEST_PAR_CONCURRENTLOGS, 2);
    EXPECT_EQ(worker.env->pv.OutputFlag, 1);

    log_printf(worker.env, "worker line\n");
    EXPECT_TRUE(worker.sink.lines.empty());  // its own file only
    std::string text = read_file(name);
    EXPECT_NE(text.find("(linux64, cpp) logging started"), std::string::npos);
    EXPECT_NE(text.find("\n\nworker line\n"), std::string::npos);
}

TEST(OpenWorkerLog, SilentWithoutABaseOrWithARemoteParent) {
    LogEnv parent;
    LogEnv worker;
    // An empty base is no error: the call returns 0 and the worker is silenced through OutputFlag
    // -1.
    ASSERT_EQ(open_worker_log(parent.env, worker.env, "", 1, nullptr), 0);
    EXPECT_EQ(worker.env->pv.OutputFlag, -1);
    EXPECT_EQ(worker.env->pv.KEST_PAR_CONCURRENTLOGS, 0);
    log_printf(worker.env, "silent\n");
    EXPECT_TRUE(worker.sink.lines.empty());

    TempDir dir;
    parent.env->owner.remote_mode = 1;
    ASSERT_EQ(open_worker_log(parent.env, worker.env, dir.file("w").c_str(), 1, nullptr), 0);
    // The warning goes to the parent's log, as the worker is silent. The count of one also shows
    // that the earlier call with an empty base warned of nothing.
    ASSERT_EQ(parent.sink.lines.size(), 1u);
    EXPECT_EQ(parent.sink.lines[0],
              "Warning: concurrent logging unavailable with remote optimization.`\n");
    EXPECT_EQ(worker.env->pv.OutputFlag, -1);
    EXPECT_FALSE(fs::exists(dir.file("w1")));
    // Put back so that KSMfreeenv in the destructor finds the Env as it was created.
    parent.env->owner.remote_mode = 0;
}

TEST(KsmMsg, LogsTheTextUnchanged) {
    LogEnv e;
    // No arguments follow the text, so KSMmsg must hand it on as data. Used as a format, %d and %s
    // would read arguments that do not exist and %n would write through one.
    KSMmsg(e.env, "100%d done %s %n\n");
    ASSERT_EQ(e.sink.lines.size(), 1u);
    EXPECT_EQ(e.sink.lines[0], "100%d done %s %n\n");

    // A null Env or a null text is ignored without any line.
    KSMmsg(nullptr, "ignored\n");
    KSMmsg(e.env, nullptr);
    EXPECT_EQ(e.sink.lines.size(), 1u);

    e.env->context.state = ENV_STATE_NEW;
    testing::internal::CaptureStderr();
    KSMmsg(e.env, "not yet\n");
    // Unlike log_printf, which drops text silently on an unstarted Env, KSMmsg complains on
    // stderr; the message itself is still lost.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Environment not started\n");
    EXPECT_EQ(e.sink.lines.size(), 1u);
}

}  // namespace
