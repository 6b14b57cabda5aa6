// The update of a remote model against a peer in memory: which commands an
// edit sends, in which order, with only the changed entries.
#include <gtest/gtest.h>

#include "remote_model_peer.h"

namespace {

// Records what a single update sends. A test edits m, calls update with the sizes the peer should
// report afterwards, and then inspects the commands from first on.
class RemoteUpdate : public RemoteModelTest {
protected:
    // A model of 10 variables and 6 rows, then each command on its own
    // (no batching) unless a test turns batching back on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RemoteModelTest::SetUp());
        // load takes the columns before the rows, while lp_summary takes the rows before the
        // columns.
        ASSERT_EQ(load(&m, 10, 6, lp_summary(6, 10)), 0) << KSMgeterrormsg(env);
        env->pv.KEST_PAR_BUFFERRPC = 0;
        first = peer.commands.size();
    }
    // Updates with the peer answering the summary s.
    int update(const PeerSummary &s) {
        // The reply must be queued before the update, which reads it when the peer is asked for
        // the summary.
        queue(summary_reply(s));
        return KSMupdatemodel(m);
    }
    std::vector<uint32_t> sent() const { return peer_routines(peer, first); }
    // Returns the first command of the routine since first. On a miss it records a failure and
    // returns the last command, so that the reference is still valid; load has sent at least one.
    // Sending more commands can move the elements, so the reference should not be kept across an
    // update.
    const PeerCommand &command(uint32_t routine) const {
        for (size_t i = first; i < peer.commands.size(); i++)
            if (peer.commands[i].routine == routine) return peer.commands[i];
        ADD_FAILURE() << "no routine " << routine;
        return peer.commands.back();
    }

    KSMmodel *m = nullptr;
    size_t first = 0;
};

TEST_F(RemoteUpdate, ANewNameAloneTravelsAsOneBatch) {
    // Batching on again: the update holds its calls back and sends them together as one routine
    // 67, whose label lists the routines inside.
    env->pv.KEST_PAR_BUFFERRPC = -1;
    ASSERT_EQ(KSMsetstrattr(m, "ModelName", "renamed"), 0);
    ASSERT_EQ(update(lp_summary(6, 10)), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(sent(), (std::vector<uint32_t>{67}));
    EXPECT_EQ(peer.commands.back().label, "7,117,8");
    // The user's parameter is left as it was.
    EXPECT_EQ(env->pv.KEST_PAR_BUFFERRPC, -1);
}

TEST_F(RemoteUpdate, NothingPendingSendsNothing) {
    // No reply is queued here, because no command is expected to ask for one.
    ASSERT_EQ(KSMupdatemodel(m), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(RemoteUpdate, DeletionsGoInIncreasingOrderBeforeTheNewRightHandSides) {
    // Given in falling order on purpose; the command must carry them as 3, 5.
    const int rows[2] = {5, 3};
    ASSERT_EQ(KSMdelconstrs(m, 2, rows), 0);
    // Row 1 lies before both deleted rows, so its index is the same before and after the deletion.
    ASSERT_EQ(KSMsetdblattrelement(m, "RHS", 1, 2.5), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(update(lp_summary(4, 10)), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{7, 120, 107, 8}));
    const PeerCommand &del = command(120);
    EXPECT_EQ(peer_int(del.args[1]), 2);
    EXPECT_EQ(peer_elements<int32_t>(del.args[2]), (std::vector<int32_t>{3, 5}));
    const PeerCommand &rhs = command(107);
    EXPECT_EQ(peer_elements<int32_t>(rhs.args[2]), (std::vector<int32_t>{1}));
    EXPECT_EQ(peer_elements<double>(rhs.args[3]), (std::vector<double>{2.5}));
    EXPECT_EQ(m->data->num_constrs, 4);
    // Every update routine names the model first.
    for (uint32_t routine : {120u, 107u}) EXPECT_EQ(peer_int(command(routine).args[0]), 7);
}

TEST_F(RemoteUpdate, RenamingTwoOfTenVariablesSendsTenTextsEightEmpty) {
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 7, "seven"), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 2, "two"), 0);
    ASSERT_EQ(update(lp_summary(6, 10)), 0) << KSMgeterrormsg(env);
    const PeerCommand &names = command(118);
    EXPECT_EQ(peer_int(names.args[1]), 2);
    EXPECT_EQ(peer_elements<int32_t>(names.args[2]), (std::vector<int32_t>{2, 7}));
    // One text per variable, each closed by a NUL: ten NULs plus the 3 and 5 letters make 18
    // bytes. The length is given explicitly because the literal would otherwise end at its first
    // NUL.
    EXPECT_EQ(peer_text(names.args[3]), std::string("\0\0two\0\0\0\0\0seven\0\0\0", 18));
}

TEST_F(RemoteUpdate, AddedVariablesAndRowsCarryTheirArrays) {
    const int vind[3] = {0, 4, 5};
    const double vval[3] = {1.0, 2.0, 3.0};
    // The caller gives only the starts, so the first variable has one entry and the second the
    // remaining two. On the wire the array gains the closing end, 0, 1, 3, in 64-bit integers.
    const int vbeg[2] = {0, 1};
    const double obj[2] = {4.0, -1.0};
    ASSERT_EQ(KSMaddvars(m, 2, 3, vbeg, vind, vval, obj, nullptr, nullptr, nullptr, nullptr), 0)
        << KSMgeterrormsg(env);
    const int cind[2] = {0, 9};
    const double cval[2] = {1.0, 1.0};
    const int cbeg[1] = {0};
    const double lower[1] = {-2.0};
    const double upper[1] = {3.0};
    ASSERT_EQ(KSMaddrangeconstrs(m, 1, 2, cbeg, cind, cval, lower, upper, nullptr), 0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetdblattrelement(m, "UB", 3, 8.0), 0);
    // The peer reports the sizes after the update: 6 + 1 rows and 10 + 2 columns.
    ASSERT_EQ(update(lp_summary(7, 12)), 0) << KSMgeterrormsg(env);
    // New variables go before new rows, and changed bounds come last, whatever the order of the
    // calls.
    EXPECT_EQ(sent(), (std::vector<uint32_t>{7, 101, 102, 106, 8}));

    const PeerCommand &v = command(101);
    ASSERT_EQ(v.args.size(), 11u);
    EXPECT_EQ(peer_int(v.args[1]), 2);
    EXPECT_EQ(peer_elements<int64_t>(v.args[3]), (std::vector<int64_t>{0, 1, 3}));
    EXPECT_EQ(peer_elements<int32_t>(v.args[4]), (std::vector<int32_t>{0, 4, 5}));
    EXPECT_EQ(peer_elements<double>(v.args[7]), (std::vector<double>{4.0, -1.0}));

    // A range row: lower end as the right-hand side, upper end as its range.
    const PeerCommand &r = command(102);
    ASSERT_EQ(r.args.size(), 11u);
    EXPECT_EQ(peer_int(r.args[2]), 1);
    EXPECT_EQ(peer_elements<double>(r.args[8]), (std::vector<double>{-2.0}));
    EXPECT_EQ(peer_elements<double>(r.args[9]), (std::vector<double>{3.0}));

    const PeerCommand &b = command(106);
    // The lower and the upper bounds have separate counts, indices and values. No lower bound
    // changed, so the first count is 0.
    EXPECT_EQ(peer_int(b.args[1]), 0);
    EXPECT_EQ(peer_int(b.args[2]), 1);
    EXPECT_EQ(peer_elements<int32_t>(b.args[4]), (std::vector<int32_t>{3}));
    EXPECT_EQ(peer_elements<double>(b.args[6]), (std::vector<double>{8.0}));
    EXPECT_EQ(m->data->num_vars, 12);
}

TEST_F(RemoteUpdate, ObjectiveConstantAndSenseGoOnlyWhenChanged) {
    ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(m, "ObjCon", 3.0), 0);
    ASSERT_EQ(update(lp_summary(6, 10)), 0) << KSMgeterrormsg(env);
    // The sense and the constant have a routine each, and no other objective data is sent.
    EXPECT_EQ(sent(), (std::vector<uint32_t>{7, 100, 111, 8}));
    EXPECT_EQ(peer_int(command(100).args[1]), -1);
    EXPECT_EQ(peer_elements<double>(command(111).args[1]), (std::vector<double>{3.0}));
}

TEST_F(RemoteUpdate, AFailedSummaryLeavesNoHeldCallsBehind) {
    env->pv.KEST_PAR_BUFFERRPC = -1;
    ASSERT_EQ(KSMsetstrattr(m, "ModelName", "x"), 0);
    PeerSummary bad = lp_summary(6, 10);
    // A negative size makes the summary invalid, so the update fails after its commands were put
    // together.
    bad.v[2] = -3;
    EXPECT_EQ(update(bad), KSM_ERROR_NETWORK);
    EXPECT_EQ(m->data->num_vars, 10);
    // With batching on, calls left in the batch would go out with the next command, so a failed
    // update has to clear them. The model also keeps its former ten variables.
    EXPECT_TRUE(remote_batch_empty(conn->pending_batch));
}

}  // namespace
