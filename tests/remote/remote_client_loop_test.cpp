// The client loop and the requests of a remote run against a peer in
// memory: messages read by their shape, the lazy buffer's limit, and the
// requests that must not use the connection.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "remote_model_peer.h"

namespace {

class RemoteLoop : public RemoteModelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RemoteModelTest::SetUp());
        ASSERT_EQ(load(&m, 3, 1, lp_summary(1, 3)), 0) << KSMgeterrormsg(env);
        first = peer.commands.size();
    }
    std::vector<uint32_t> sent() const { return peer_routines(peer, first); }

    // A MIP-solution message with n values, the last one a vector of
    // vector_size doubles.
    static ReplyBuilder mipsol_message(int n, int vector_size) {
        ReplyBuilder b;
        b.header(1005, static_cast<uint64_t>(n));
        for (int i = 0; i < n; i++) {
            if (i == 12) {
                std::vector<double> x(static_cast<size_t>(vector_size), 1.0);
                b.arg(ARG_DOUBLE_ARRAY, x.size(), x.data());
            } else if (i >= 8 && i <= 11) {
                int32_t v = 0;
                b.arg(ARG_INT, 1, &v);
            } else {
                double v = i == 1 ? 5.0 : 0.0;
                b.arg(ARG_DOUBLE, 1, &v);
            }
        }
        return b;
    }

    KSMmodel *m = nullptr;
    size_t first = 0;
};

int count_mipsol(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(3);
    int *calls = static_cast<int *>(usrdata);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) == 0 && x[2] == 1.0) (*calls)++;
    return 0;
}

TEST_F(RemoteLoop, ASolutionMessageCallsBackOnlyWithThirteenValuesOfTheRightShape) {
    int calls = 0;
    ASSERT_EQ(KSMsetcallbackfunc(m, &count_mipsol, &calls), 0);
    // Twelve values: no callback; thirteen: one; then the final reply.
    queue(mipsol_message(12, 3));
    queue(mipsol_message(13, 3));
    queue(ints_reply(9, {0}));
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{9}));

    // A vector of NumVars - 1 values is a protocol failure: no callback.
    calls = 0;
    queue(mipsol_message(13, 2));
    queue(ints_reply(9, {0}));
    EXPECT_EQ(KSMoptimize(m), KSM_ERROR_NETWORK);
    EXPECT_EQ(calls, 0);
    peer.replies.clear();
}

TEST_F(RemoteLoop, AnUnknownMessageEndsTheRunWith10022) {
    queue(empty_reply(1099));
    EXPECT_EQ(KSMoptimize(m), KSM_ERROR_NETWORK);
    EXPECT_FALSE(remote_busy(env));
}

TEST_F(RemoteLoop, ALogMessageWhoseTextIsNoTextIs10022) {
    ReplyBuilder b;
    b.header(1001, 4);
    double zero = 0.0;
    int32_t notext = 3;
    b.arg(ARG_DOUBLE, 1, &zero).arg(ARG_DOUBLE, 1, &zero).arg(ARG_DOUBLE, 1, &zero);
    b.arg(ARG_INT, 1, &notext);
    queue(b);
    EXPECT_EQ(KSMoptimize(m), KSM_ERROR_NETWORK);
}

TEST_F(RemoteLoop, TerminatingAModelThatIsNotRunningSendsNothingWhileAnotherRuns) {
    KSMmodel *other = nullptr;
    ASSERT_EQ(load(&other, 1, 0, lp_summary(0, 1), 8), 0);
    // The run record of an optimize of m that is still busy.
    ASSERT_EQ(remote_run_prepare(m), 0);
    // Other operations refuse meanwhile.
    EXPECT_EQ(KSMupdatemodel(other), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    size_t before = peer.commands.size();
    EXPECT_EQ(remote_terminate(other), 0);
    EXPECT_EQ(peer.commands.size(), before);
    // The running model's terminate is a request for its loop.
    EXPECT_EQ(remote_terminate(m), 0);
    EXPECT_EQ(remote_run_of(env)->terminate_request.load(), 1);
    EXPECT_EQ(peer.commands.size(), before);
    remote_run_finish(m, 0);
}

TEST_F(RemoteLoop, TheLazyBufferGrowsAndRefusesAtItsLimitStoringNothing) {
    ASSERT_EQ(remote_run_prepare(m), 0);
    const int ind[2] = {0, 2};
    const double val[2] = {1.0, -1.0};
    for (int k = 0; k < 150; k++)
        ASSERT_EQ(remote_cb_lazy(m, 2, ind, val, '<', double(k)), 0) << k;
    RemoteLazyBuffer &b = remote_run_of(env)->lazy;
    ASSERT_EQ(b.count, 150);
    EXPECT_EQ(b.begins[150], 300);
    EXPECT_EQ(b.rhs[149], 149.0);
    EXPECT_EQ(b.indices[299], 2);
    // At the limit the call is refused and the buffer is left as it was.
    const int32_t saved = b.count;
    b.count = 1999999999;
    EXPECT_EQ(remote_cb_lazy(m, 2, ind, val, '<', 1.0), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.count, 1999999999);
    b.count = saved;
    remote_run_finish(m, 0);
}

TEST_F(RemoteLoop, AServerStatusIsReturnedWithTheServersText) {
    queue(ints_reply(9, {10005}));
    queue(text_reply(15, "No solution on the server"));
    EXPECT_EQ(KSMoptimize(m), 10005);
    EXPECT_STREQ(KSMgeterrormsg(KSMgetenv(m)), "No solution on the server");
    EXPECT_EQ(sent(), (std::vector<uint32_t>{9, 15}));
}

}  // namespace
