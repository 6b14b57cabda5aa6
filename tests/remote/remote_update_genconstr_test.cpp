// General constraints of a remote update: what the sender puts on the wire
// is rebuilt by the decoders into the same constraints on a local model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/remote_update_genconstr.h"
#include "remote_model_peer.h"

namespace {

// The arguments of a received command after its handle, as a decoder reads
// them (borrowing the command's payloads).
RemoteArgs args_after_handle(const PeerCommand &c) {
    RemoteArgs a{};
    for (size_t i = 1; i < c.args.size(); i++) {
        const PeerArg &p = c.args[i];
        int code = p.code >= 100 ? int(p.code) - 100 : int(p.code);
        remote_args_add(&a, code, int64_t(p.count), p.plain.empty() ? nullptr : p.plain.data());
    }
    return a;
}

class RemoteGenConstrs : public RemoteModelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RemoteModelTest::SetUp());
        ASSERT_EQ(load(&m, 6, 0, lp_summary(0, 6)), 0) << KSMgeterrormsg(env);
        env->pv.KEST_PAR_BUFFERRPC = 0;
        ASSERT_EQ(KSMemptyenv(&local_env), 0);
        KSMsetintparam(local_env, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(local_env), 0);
        std::vector<double> obj(6, 0.0);
        std::vector<char> vtype = {'C', 'C', 'C', 'B', 'C', 'C'};
        ASSERT_EQ(KSMnewmodel(local_env, &local, "copy", 6, obj.data(), nullptr, nullptr,
                              vtype.data(), nullptr),
                  0);
        first = peer.commands.size();
    }
    void TearDown() override {
        KSMfreemodel(local);
        KSMfreeenv(local_env);
        RemoteModelTest::TearDown();
    }
    // Decodes every command of the routine sent since SetUp into local.
    int replay(uint32_t routine, int (*decode)(Model *, const RemoteArgs *)) {
        for (size_t i = first; i < peer.commands.size(); i++) {
            if (peer.commands[i].routine != routine) continue;
            EXPECT_EQ(peer_int(peer.commands[i].args[0]), 7);
            RemoteArgs a = args_after_handle(peer.commands[i]);
            int rc = decode(local, &a);
            if (rc != 0) return rc;
        }
        return 0;
    }

    KSMmodel *m = nullptr;
    KSMenv *local_env = nullptr;
    KSMmodel *local = nullptr;
    size_t first = 0;
};

TEST_F(RemoteGenConstrs, AddedConstraintsAreRebuiltByTheDecoder) {
    const int operands[3] = {0, 1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(m, "mx", 5, 3, operands, -2.5), 0) << KSMgeterrormsg(env);
    const int terms[2] = {0, 4};
    const double coefs[2] = {1.5, -1.0};
    ASSERT_EQ(KSMaddgenconstrIndicator(m, nullptr, 3, 1, 2, terms, coefs, '<', 7.0), 0);
    const double xp[3] = {0.0, 1.0, 2.0};
    const double yp[3] = {0.0, 3.0, 1.0};
    ASSERT_EQ(KSMaddgenconstrPWL(m, "pwl", 0, 4, 3, xp, yp), 0);
    queue(summary_reply(lp_summary(0, 6)));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 132, 132, 132, 8}));

    ASSERT_EQ(replay(132, &genconstr_add_from_args), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(local, "NumGenConstrs", &count), 0);
    ASSERT_EQ(count, 3);

    int resvar = -1, nvars = 0, vars[3] = {};
    double constant = 0;
    ASSERT_EQ(KSMgetgenconstrMax(local, 0, &resvar, &nvars, vars, &constant), 0);
    EXPECT_EQ(resvar, 5);
    EXPECT_EQ(nvars, 3);
    EXPECT_EQ(vars[2], 2);
    EXPECT_EQ(constant, -2.5);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(local, "GenConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "mx");

    int binvar = -1, binval = -1, n = 0, ind[2] = {};
    double val[2] = {}, rhs = 0;
    char sense = 0;
    ASSERT_EQ(KSMgetgenconstrIndicator(local, 1, &binvar, &binval, &n, ind, val, &sense, &rhs), 0);
    EXPECT_EQ(binvar, 3);
    EXPECT_EQ(binval, 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(val[0], 1.5);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(rhs, 7.0);

    int xvar = -1, yvar = -1, npts = 0;
    double x[3] = {}, y[3] = {};
    ASSERT_EQ(KSMgetgenconstrPWL(local, 2, &xvar, &yvar, &npts, x, y), 0);
    EXPECT_EQ(npts, 3);
    EXPECT_EQ(y[1], 3.0);
}

TEST_F(RemoteGenConstrs, ChangesOfExistingConstraintsGoAsMarkedEntries) {
    // Two constraints on both sides, then deletions, a name and a force.
    const int operands[2] = {0, 1};
    for (KSMmodel *target : {m, local}) {
        ASSERT_EQ(KSMaddgenconstrMax(target, "a", 5, 2, operands, -1e30), 0);
        ASSERT_EQ(KSMaddgenconstrMin(target, "b", 4, 2, operands, 1e30), 0);
        ASSERT_EQ(KSMaddgenconstrMin(target, "c", 2, 2, operands, 1e30), 0);
    }
    PeerSummary three = lp_summary(0, 6);
    three.v[7] = 3;
    queue(summary_reply(three));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    first = peer.commands.size();

    ASSERT_EQ(KSMsetstrattrelement(m, "GenConstrName", 2, "renamed"), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintattrelement(m, "IISGenConstrForce", 1, 1), 0) << KSMgeterrormsg(env);
    queue(summary_reply(three));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 134, 150, 8}));
    ASSERT_EQ(replay(134, &genconstr_names_from_args), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(replay(150, &genconstr_iis_force_from_args), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(local, "GenConstrName", 2, &name), 0);
    EXPECT_STREQ(name, "renamed");
    int force = -1;
    ASSERT_EQ(KSMgetintattrelement(local, "IISGenConstrForce", 1, &force), 0);
    EXPECT_EQ(force, 1);

    first = peer.commands.size();
    const int del[1] = {0};
    ASSERT_EQ(KSMdelgenconstrs(m, 1, del), 0) << KSMgeterrormsg(env);
    PeerSummary two = lp_summary(0, 6);
    two.v[7] = 2;
    queue(summary_reply(two));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 133, 8}));
    ASSERT_EQ(replay(133, &genconstr_delete_from_args), 0);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(local, "NumGenConstrs", &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(KSMgetstrattrelement(local, "GenConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "b");
}

TEST_F(RemoteGenConstrs, DecodersRefuseArgumentsOfAnotherShape) {
    RemoteArgs empty{};
    EXPECT_EQ(genconstr_add_from_args(local, &empty), KSM_ERROR_INVALID_ARGUMENT);
    int k = 3;
    const int ind[1] = {0};
    RemoteArgs short_list{};
    remote_args_add(&short_list, ARG_INT, 1, &k);
    remote_args_add(&short_list, ARG_INT_ARRAY, 1, ind);
    EXPECT_EQ(genconstr_delete_from_args(local, &short_list), KSM_ERROR_INVALID_ARGUMENT);
    const char block[3] = {'a', 'b', 'c'};  // no closing NUL
    k = 1;
    RemoteArgs names{};
    remote_args_add(&names, ARG_INT, 1, &k);
    remote_args_add(&names, ARG_INT_ARRAY, 1, ind);
    remote_args_add(&names, ARG_BYTES, 3, block);
    EXPECT_EQ(genconstr_names_from_args(local, &names), KSM_ERROR_INVALID_ARGUMENT);
}

}  // namespace
