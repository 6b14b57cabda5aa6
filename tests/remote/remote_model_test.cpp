// The remote model record against a peer in memory: the load command, the
// summary read by its shape, the server's error text and freeing.
#include <gtest/gtest.h>

#include "remote_model_peer.h"

namespace {

using RemoteModelRecord = RemoteModelTest;

TEST_F(RemoteModelRecord, ALoadSendsItsArgumentsAndKeepsTheServersCounts) {
    const char *names[3] = {"x", nullptr, "zz"};
    PeerSummary s = lp_summary(2, 3, 5);
    s.v[15] = 1;
    s.objcon = 4.5;
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 3, 2, s, 7, names), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(peer_routines(peer), (std::vector<uint32_t>{3, 67}));
    const PeerCommand &c = peer.commands[0];
    ASSERT_EQ(c.args.size(), 22u);
    EXPECT_EQ(peer_int(c.args[0]), 1);  // the environment's handle
    EXPECT_EQ(peer_text(c.args[1]), std::string("peer", 5));
    EXPECT_EQ(peer_int(c.args[2]), 3);
    EXPECT_EQ(peer_int(c.args[3]), 2);
    EXPECT_EQ(c.args[6].count, 3u);
    EXPECT_EQ(c.args[7].count, 2u);
    // Empty columns: begins and lengths for each, no nonzeros.
    EXPECT_EQ(c.args[9].count, 3u);
    EXPECT_EQ(c.args[11].count, 0u);
    EXPECT_EQ(c.args[12].count, 0u);
    // Names packed with a null entry as an empty text; no row names.
    EXPECT_EQ(peer_text(c.args[20]), std::string("x\0\0zz\0", 6));
    EXPECT_EQ(c.args[21].count, 0u);
    // Routine 7 and the summary travel as one batch, each with the model's
    // handle.
    const PeerCommand &batch = peer.commands[1];
    EXPECT_EQ(peer_elements<int32_t>(batch.args[1]), (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(peer_elements<int32_t>(batch.args[6]), (std::vector<int32_t>{7, 7}));

    EXPECT_EQ(m->remote_id, 7);
    EXPECT_EQ(m->data->num_constrs, 2);
    EXPECT_EQ(m->data->num_vars, 3);
    EXPECT_EQ(m->data->num_int_vars, 1);
    EXPECT_EQ(m->data->num_nzs, 5);
    EXPECT_DOUBLE_EQ(m->data->lin.obj_con, 4.5);
}

TEST_F(RemoteModelRecord, AMaximizationKeepsTheConstantInTheStoredForm) {
    PeerSummary s = lp_summary(0, 1);
    s.v[3] = -1;
    s.objcon = 2.0;
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 1, 0, s), 0);
    EXPECT_EQ(m->data->model_sense, -1);
    EXPECT_DOUBLE_EQ(m->data->lin.obj_con * m->data->model_sense, 2.0);
}

TEST_F(RemoteModelRecord, AnEmptyLoadSendsEveryArrayWithCountZero) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 0, 0, lp_summary(0, 0)), 0);
    const PeerCommand &c = peer.commands[0];
    for (int i : {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21})
        EXPECT_EQ(c.args[size_t(i)].count, 0u) << i;
}

// A summary that is not the shape the client reads, or whose counts are
// negative, is a protocol failure that stores nothing.
TEST_F(RemoteModelRecord, ASummaryOfTheWrongShapeOrWithANegativeCountIs10022) {
    struct Case {
        const char *what;
        int nargs;
        int slot;
        int32_t value;
    } cases[] = {
        {"short", 22, 0, 0},
        {"negative rows", 23, 1, -1},
        {"negative columns", 23, 2, -5},
        {"negative SOS", 23, 4, -1},
        {"negative nonlinear", 23, 22, -2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        PeerSummary s = lp_summary(4, 4);
        if (k.slot > 0) s.v[k.slot] = k.value;
        queue(ints_reply(3, {0, 9, 1}));
        queue(summary_reply(s, 0, k.nargs));
        KSMmodel *m = nullptr;
        EXPECT_EQ(load_bare(&m, 2), KSM_ERROR_NETWORK);
        EXPECT_EQ(m, nullptr);
        EXPECT_STRNE(KSMgeterrormsg(env), "");
        // The load had a handle: the failed record releases it.
        peer.replies.clear();
    }
}

TEST_F(RemoteModelRecord, AServerErrorBringsTheServersTextReplacingAnOlderOne) {
    KSMsetintparam(env, "NoSuchParameterAtAll", 1);  // an older message
    queue(ints_reply(3, {10003, 0, 1}));
    queue(text_reply(15, "Invalid argument on the server"));
    KSMmodel *m = nullptr;
    EXPECT_EQ(load_bare(&m, 1, "bad"), 10003);
    EXPECT_STREQ(KSMgeterrormsg(env), "Invalid argument on the server");
    ASSERT_EQ(peer_routines(peer), (std::vector<uint32_t>{3, 15}));
    EXPECT_EQ(peer_int(peer.commands[1].args[0]), 1);
}

TEST_F(RemoteModelRecord, AServerTextIsNeverUsedAsAFormat) {
    queue(ints_reply(3, {10003, 0, 1}));
    queue(text_reply(15, "%s%n%d"));
    KSMmodel *m = nullptr;
    EXPECT_EQ(load_bare(&m, 1), 10003);
    EXPECT_STREQ(KSMgeterrormsg(env), "%s%n%d");
}

TEST_F(RemoteModelRecord, FreeingReleasesTheServersModel) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 2, 1, lp_summary(1, 2)), 0);
    models.clear();
    queue(empty_reply(5));
    KSMfreemodel(m);
    ASSERT_EQ(peer.commands.back().routine, 5u);
    EXPECT_EQ(peer_int(peer.commands.back().args[0]), 7);
}

TEST_F(RemoteModelRecord, ConvertToFixedSendsRoutine26AndRefreshesTheCounts) {
    KSMmodel *m = nullptr;
    PeerSummary mip = lp_summary(1, 2);
    mip.v[15] = 2;
    ASSERT_EQ(load(&m, 2, 1, mip), 0);
    size_t first = peer.commands.size();
    queue(ints_reply(26, {0}));
    queue(summary_reply(lp_summary(1, 2)));
    ASSERT_EQ(KSMconverttofixed(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{26, 67}));
    EXPECT_EQ(m->data->num_int_vars, 0);
    // With buffering off by the caller's choice the calls go one by one.
    env->pv.KEST_PAR_BUFFERRPC = 0;
    first = peer.commands.size();
    queue(ints_reply(26, {0}));
    queue(summary_reply(lp_summary(1, 2)));
    ASSERT_EQ(KSMconverttofixed(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{26, 7, 8}));
}

// A child environment of a remote model or session is asked for once with
// the owner's handle (the model's for the concurrent list, the session's
// for the tuning list); its parameter changes go with the child's own
// handle, and a discard tells the server with the owner's handle.  A
// refused request gives no child.
TEST_F(RemoteModelRecord, ChildEnvironmentsCarryTheirOwnHandles) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 2, 1, lp_summary(1, 2)), 0);
    size_t first = peer.commands.size();
    queue(ints_reply(34, {0, 1000001}));
    queue(ints_reply(16, {0}));  // the child's reset OutputFlag, when it differs
    KSMenv *child = KSMgetconcurrentenv(m, 0);
    ASSERT_NE(child, nullptr) << KSMgeterrormsg(env);
    EXPECT_EQ(KSMgetconcurrentenv(m, 0), child);
    const std::vector<uint32_t> sent = peer_routines(peer, first);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], 34u);
    EXPECT_EQ(peer_int(peer.commands[first].args[0]), 7);
    EXPECT_EQ(peer_int(peer.commands[first].args[1]), 0);
    // Nothing of the child goes with the session's handle, and its reset
    // is not sent.
    for (size_t k = first + 1; k < peer.commands.size(); k++) {
        EXPECT_EQ(peer.commands[k].routine, 16u);
        EXPECT_EQ(peer_int(peer.commands[k].args[0]), 1000001);
    }
    peer.replies.clear();
    queue(ints_reply(16, {0}));
    ASSERT_EQ(KSMsetintparam(child, "Method", 1), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(peer.commands.back().routine, 16u);
    EXPECT_EQ(peer_int(peer.commands.back().args[0]), 1000001);
    queue(empty_reply(35));
    ASSERT_EQ(KSMdiscardconcurrentenvs(m), 0);
    ASSERT_EQ(peer.commands.back().routine, 35u);
    EXPECT_EQ(peer_int(peer.commands.back().args[0]), 7);

    first = peer.commands.size();
    queue(ints_reply(71, {0, 1000002}));
    queue(ints_reply(16, {0}));
    KSMenv *tune = KSMgettuneenv(env, 0);
    ASSERT_NE(tune, nullptr) << KSMgeterrormsg(env);
    ASSERT_EQ(peer.commands[first].routine, 71u);
    EXPECT_EQ(peer_int(peer.commands[first].args[0]), 1);
    peer.replies.clear();

    queue(ints_reply(60, {10003, 0}));
    queue(text_reply(15, "No such objective"));
    EXPECT_EQ(KSMgetmultiobjenv(m, 3), nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "No such objective");
}

}  // namespace
