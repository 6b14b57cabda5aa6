// Remote calls over an in-memory transport: batching of buffered calls,
// the replies of a batch, and the checks of a reply's count and shape.
#include <gtest/gtest.h>

#include <string>

#include "frames_peer.h"
#include "runtime/env.h"

namespace {

class RemoteCallTest : public MemoryConnectionTest {
protected:
    void buffering(int on) { conn->env->pv.KEST_PAR_BUFFERRPC = on; }

    void queue(const ReplyBuilder &b, long http = 200) { peer.replies.push_back({http, b.bytes}); }

    // Captures the environment's log at client-log level `level`.
    void capture_log(int level) {
        Env *e = conn->env;
        e->pv.OutputFlag = 1;
        e->pv.LogToConsole = 0;
        e->pv.CSClientLog = level;
        e->callbacks.log_callback = &append_log_line;
        e->callbacks.log_callback_data = &log;
    }

    std::string log;
};

// One parameter-forwarding call: routine 16 with a name and a value text.
RemoteArgs param_args(const char *name, const char *value) {
    RemoteArgs args{};
    remote_args_add(&args, ARG_STRING, int64_t(strlen(name)) + 1, name);
    remote_args_add(&args, ARG_STRING, int64_t(strlen(value)) + 1, value);
    return args;
}

TEST_F(RemoteCallTest, ForwardedParametersAndTheEndOfForwardingGoAsOneBatch) {
    buffering(1);
    ReplyBuilder status;
    status.header(ROUTINE_BATCH, 1).status(0);
    queue(status);
    const char *names[3] = {"Threads", "MIPGap", "Method"};
    const char *values[3] = {"2", "0.01", "1"};
    for (int k = 0; k < 3; k++) {
        RemoteArgs args = param_args(names[k], values[k]);
        ASSERT_EQ(remote_call_reply(conn, ROUTINE_SET_PARAM, nullptr, &args), 0);
    }
    EXPECT_TRUE(peer.commands.empty());  // all held
    RemoteArgs none{};
    ASSERT_EQ(remote_call_reply(conn, ROUTINE_PARAMS_DONE, nullptr, &none), 0);
    ASSERT_EQ(peer.commands.size(), 1u);
    const PeerCommand &cmd = peer.commands[0];
    EXPECT_EQ(cmd.routine, uint32_t(ROUTINE_BATCH));
    EXPECT_EQ(cmd.label, "3x16,65");
    EXPECT_EQ(cmd.wait, 1);
    ASSERT_EQ(cmd.args.size(), 10u);
    EXPECT_EQ(peer_elements<int>(cmd.args[0]), std::vector<int>({1}));
    EXPECT_EQ(peer_elements<int>(cmd.args[1]), std::vector<int>({16, 16, 16, 65}));
    EXPECT_EQ(peer_elements<int>(cmd.args[2]), std::vector<int>({2, 2, 2, 0}));
    EXPECT_EQ(peer_elements<int>(cmd.args[3]), std::vector<int>(6, ARG_STRING));
    EXPECT_EQ(peer_elements<int64_t>(cmd.args[4]), std::vector<int64_t>({8, 2, 7, 5, 7, 2}));
    EXPECT_EQ(std::string(cmd.args[5].plain.begin(), cmd.args[5].plain.end()),
              std::string("Threads\0002\0MIPGap\0000.01\0Method\0001\0", 31));
    for (int k = 6; k < 10; k++) EXPECT_EQ(cmd.args[k].length, 12u) << k;  // empty buffers
    // The flush's result is the status word of the batch reply.
    queue(ReplyBuilder().header(ROUTINE_BATCH, 1).status(10008));
    RemoteArgs args = param_args("Threads", "99");
    ASSERT_EQ(remote_call_reply(conn, ROUTINE_SET_PARAM, nullptr, &args), 0);
    EXPECT_EQ(remote_call_reply(conn, ROUTINE_PARAMS_DONE, nullptr, &none), 10008);
}

TEST_F(RemoteCallTest, AnUpdateGoesAsOneCommandSummarisedByItsRoutines) {
    buffering(1);
    int handle = 1;
    RemoteArgs args{};
    remote_args_add(&args, ARG_INT, 1, &handle);
    for (int routine : {7, 100, 100, 100, 101}) {
        ASSERT_EQ(remote_call(conn, routine, nullptr, &args), 0);
        EXPECT_TRUE(peer.commands.empty());
    }
    ASSERT_EQ(remote_call(conn, 8, nullptr, &args), 0);
    ASSERT_EQ(peer.commands.size(), 1u);
    EXPECT_EQ(peer.commands[0].label, "7,3x100,101,8");
    EXPECT_EQ(peer.commands[0].wait, 0);
    EXPECT_EQ(peer_elements<int>(peer.commands[0].args[0]), std::vector<int>({0}));
    EXPECT_EQ(peer_elements<int>(peer.commands[0].args[6]), std::vector<int>(6, 1));

    // Without buffering every call goes at once.
    buffering(0);
    peer.commands.clear();
    for (int routine : {7, 100, 8}) ASSERT_EQ(remote_call(conn, routine, nullptr, &args), 0);
    ASSERT_EQ(peer.commands.size(), 3u);
    EXPECT_EQ(peer.commands[1].routine, 100u);
}

TEST_F(RemoteCallTest, ALongSummaryIsCutAtAGroupButTheBatchGoesWhole) {
    buffering(1);
    int handle = 1;
    RemoteArgs args{};
    remote_args_add(&args, ARG_INT, 1, &handle);
    ASSERT_EQ(remote_call(conn, 7, nullptr, &args), 0);
    for (int k = 0; k < 200; k++) ASSERT_EQ(remote_call(conn, 100 + k % 2, nullptr, &args), 0);
    ASSERT_EQ(remote_call(conn, 8, nullptr, &args), 0);
    ASSERT_EQ(peer.commands.size(), 1u);
    const std::string &label = peer.commands[0].label;
    EXPECT_LE(label.size(), 511u);
    EXPECT_GT(label.size(), 500u);
    EXPECT_TRUE(label.back() == '0' || label.back() == '1') << label;
    EXPECT_EQ(peer_elements<int>(peer.commands[0].args[1]).size(), 202u);
}

TEST_F(RemoteCallTest, ArgumentsThatCannotBeBatchedAreRefused) {
    buffering(1);
    int64_t handle = 5;
    RemoteArgs args{};
    remote_args_add(&args, ARG_HANDLE, 1, &handle);
    EXPECT_EQ(remote_call(conn, 100, nullptr, &args), KSM_ERROR_INVALID_ARGUMENT);
    RemoteArgs nulls{};
    remote_args_add(&nulls, ARG_INT_ARRAY, 3, nullptr);
    RemoteBatch *batch = nullptr;
    ASSERT_EQ(remote_batch_create(conn->env, &batch), 0);
    EXPECT_EQ(remote_batch_add(conn->env, batch, 100, &nulls), KSM_ERROR_INVALID_ARGUMENT);
    remote_batch_free(conn->env, &batch);
}

// The lists of a routine-67 reply.
struct BatchLists {
    std::vector<int> routines, nargs, types, ints;
    std::vector<int64_t> counts;
    std::vector<double> doubles;
    std::string bytes;
};

// A routine-67 reply with these lists, each array counted by its own size.
ReplyBuilder batch_reply_of(const BatchLists &l) {
    int flag = 1;
    ReplyBuilder b;
    b.header(ROUTINE_BATCH, 10).arg(ARG_INT, 1, &flag);
    b.arg(ARG_INT_ARRAY, l.routines.size(), l.routines.data()).arg(ARG_INT_ARRAY, l.nargs.size(), l.nargs.data());
    b.arg(ARG_INT_ARRAY, l.types.size(), l.types.data()).arg(ARG_LONG_ARRAY, l.counts.size(), l.counts.data());
    b.arg(ARG_BYTES, l.bytes.size(), l.bytes.data()).arg(ARG_INT_ARRAY, l.ints.size(), l.ints.data());
    b.arg(ARG_DOUBLE_ARRAY, l.doubles.size(), l.doubles.data()).arg(ARG_LONG_ARRAY, 0, nullptr);
    b.arg(ARG_LONG_ARRAY, 0, nullptr);
    return b;
}

// A batch reply for calls of the given routines whose replies are one
// ARG_INT status and, at odd positions, a double array of two values.
ReplyBuilder batch_reply(const std::vector<int> &routines) {
    BatchLists l;
    l.routines = routines;
    for (size_t k = 0; k < routines.size(); k++) {
        l.nargs.push_back(k % 2 ? 2 : 1);
        l.types.push_back(ARG_INT);
        l.counts.push_back(1);
        l.ints.push_back(int(k));
        if (k % 2) {
            l.types.push_back(ARG_DOUBLE_ARRAY);
            l.counts.push_back(2);
            l.doubles.push_back(double(k));
            l.doubles.push_back(-double(k));
        }
    }
    return batch_reply_of(l);
}

TEST_F(RemoteCallTest, ABatchReplyIsHandedOutOneReplyAtATime) {
    queue(batch_reply({30, 31, 32}));
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(remote_receive(conn, -1, -1), 0) << conn->error_text;
        EXPECT_EQ(conn->reply.last_routine, 30 + k);
        ASSERT_EQ(conn->reply.nargs, k % 2 ? 2 : 1);
        EXPECT_EQ(*static_cast<int *>(conn->reply.data[0]), k);
        if (k % 2) {
            EXPECT_EQ(static_cast<double *>(conn->reply.data[1])[1], -double(k));
        }
    }
    EXPECT_EQ(peer.fetches, 1);
    // The next batch reply is read from its own data.
    queue(batch_reply({40, 41}));
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(40 + k);
        ASSERT_EQ(remote_receive(conn, -1, -1), 0) << conn->error_text;
        EXPECT_EQ(conn->reply.last_routine, 40 + k);
        EXPECT_EQ(*static_cast<int *>(conn->reply.data[0]), k);
    }
}

TEST_F(RemoteCallTest, DamagedBatchRepliesAreRefused) {
    struct Case {
        const char *name;
        ReplyBuilder reply;
    };
    std::vector<Case> cases;
    BatchLists wide;  // one call claiming 26 arguments
    wide.routines = {30};
    wide.nargs = {26};
    wide.types.assign(26, ARG_INT);
    wide.counts.assign(26, 1);
    wide.ints.assign(26, 0);
    cases.push_back({"26 arguments", batch_reply_of(wide)});
    BatchLists past;  // the counts ask for more doubles than the reply carries
    past.routines = {30, 31};
    past.nargs = {1, 2};
    past.types = {ARG_INT, ARG_INT, ARG_DOUBLE_ARRAY};
    past.counts = {1, 1, 3};
    past.ints = {0, 1};
    past.doubles = {1, 2};
    cases.push_back({"counts past the data", batch_reply_of(past)});
    BatchLists uneven = past;  // routine ids and argument counts of different lengths
    uneven.nargs = {1};
    uneven.types = {ARG_INT};
    uneven.counts = {1};
    uneven.doubles.clear();
    cases.push_back({"lists of different lengths", batch_reply_of(uneven)});
    BatchLists surplus = past;  // more doubles than the counts use
    surplus.counts = {1, 1, 1};
    cases.push_back({"elements left over", batch_reply_of(surplus)});
    BatchLists texts;  // a text reply whose text has no closing NUL
    texts.routines = {30};
    texts.nargs = {2};
    texts.types = {ARG_STRING, ARG_STRING};
    texts.counts = {3, 2};
    texts.bytes = std::string("ab\0cd", 5);
    cases.push_back({"text without its NUL", batch_reply_of(texts)});
    {
        ReplyBuilder b;
        b.header(ROUTINE_BATCH, 2).status(0).status(0);
        cases.push_back({"two arguments", b});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queue(c.reply);
        EXPECT_EQ(remote_receive(conn, -1, -1), KSM_ERROR_NETWORK);
        EXPECT_TRUE(remote_batch_empty(conn->reply_batch));
    }
}

TEST_F(RemoteCallTest, RepliesAreCheckedByCountAndShape) {
    int codes[3] = {1, 2, 3};
    RemoteArgs none{};
    const RemoteReplyShape doubles3[2] = {{ARG_INT, 1}, {ARG_DOUBLE_ARRAY, 3}};
    // Right count, wrong type of the argument read.
    queue(ReplyBuilder().header(20, 2).status(0).arg(ARG_INT_ARRAY, 3, codes));
    EXPECT_EQ(remote_call_expect(conn, 20, nullptr, 2, &none, 2, doubles3), KSM_ERROR_NETWORK);
    // Right type, wrong count.
    double two[2] = {1, 2};
    queue(ReplyBuilder().header(20, 2).status(0).arg(ARG_DOUBLE_ARRAY, 2, two));
    EXPECT_EQ(remote_call_expect(conn, 20, nullptr, 2, &none, 2, doubles3), KSM_ERROR_NETWORK);
    // Wrong number of arguments.
    queue(ReplyBuilder().header(20, 1).status(0));
    EXPECT_EQ(remote_call_expect(conn, 20, nullptr, 2, &none, 0, nullptr), KSM_ERROR_NETWORK);
    EXPECT_STREQ(conn->error_text, "Unrecognized response (200)");
    // A status reply without its word.
    queue(ReplyBuilder().header(20, 1).frame(12, ARG_INT, 0, {}));
    EXPECT_EQ(remote_call_reply(conn, 20, nullptr, &none), KSM_ERROR_NETWORK);
    // ARG_SIZE_ARRAY arrives as ARG_LONG_ARRAY.
    int64_t sizes[3] = {0, 4, 9};
    double three[3] = {1, 2, 3};
    queue(ReplyBuilder().header(20, 3).status(0).arg(ARG_DOUBLE_ARRAY, 3, three).arg(ARG_LONG_ARRAY, 3, sizes));
    const RemoteReplyShape full[3] = {{ARG_INT, 1}, {ARG_DOUBLE_ARRAY, -1}, {ARG_SIZE_ARRAY, 3}};
    ASSERT_EQ(remote_call_expect(conn, 20, nullptr, 3, &none, 3, full), 0) << conn->error_text;
    EXPECT_EQ(static_cast<int64_t *>(conn->reply.data[2])[2], 9);
}

TEST_F(RemoteCallTest, AnUnfinishedCommandIsFetchedOnce) {
    capture_log(3);
    peer.replies.push_back({204, {}});
    queue(ReplyBuilder().header(21, 1).status(4));
    RemoteArgs none{};
    EXPECT_EQ(remote_call_reply(conn, 21, nullptr, &none), 4);
    EXPECT_EQ(peer.fetches, 1);
    EXPECT_NE(log.find("[client] verb  : Timeout in receiving response (cmd=21), retrying..."),
              std::string::npos)
        << log;
    // A receive that finds nothing is a timeout; a receive that only looks
    // gets routine 9999.
    EXPECT_EQ(remote_receive(conn, 1, -1), KSM_ERROR_NETWORK);
    EXPECT_STREQ(conn->error_text, "Timeout while waiting for response");
    ASSERT_EQ(remote_receive(conn, REMOTE_RECEIVE_POLL, -1), 0);
    EXPECT_EQ(conn->reply.last_routine, ROUTINE_NOTHING_READY);
    // Three answers outside 2xx end a receive.
    for (int k = 0; k < 3; k++) peer.replies.push_back({500, {}});
    EXPECT_EQ(remote_receive(conn, 1, -1), KSM_ERROR_NETWORK);
}

TEST_F(RemoteCallTest, LockAndUnlockClearTheReply) {
    queue(ReplyBuilder().header(22, 1).status(0));
    RemoteArgs none{};
    remote_lock(conn);
    ASSERT_EQ(remote_call_expect(conn, 22, nullptr, 1, &none, 0, nullptr), 0);
    EXPECT_EQ(conn->reply.nargs, 1);
    remote_unlock(conn);
    EXPECT_EQ(conn->reply.nargs, REMOTE_NO_REPLY);
    remote_unlock(conn);  // safe when not held
    // Routine -1 reuses the last routine.
    ASSERT_EQ(remote_call(conn, -1, "tag", &none), 0);
    EXPECT_EQ(peer.commands.back().routine, 22u);
    EXPECT_EQ(peer.commands.back().label, "tag");
}

}  // namespace
