// General and nonlinear constraints of a remote update: what the senders
// put on the wire is rebuilt by the decoders into the same constraints on a
// local model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "remote/remote_update_genconstr.h"
#include "remote/remote_update_nl.h"
#include "remote_model_peer.h"
#include "remote/remote_update.h"

namespace {

// The arguments of a received command after its handle, as a decoder reads
// them (borrowing the command's payloads).
RemoteArgs args_after_handle(const PeerCommand &c) {
    RemoteArgs a{};
    // Argument 0 is the model handle, which the decoders do not expect.
    for (size_t i = 1; i < c.args.size(); i++) {
        const PeerArg &p = c.args[i];
        // Codes from 100 up are brought back to their base code: 107 becomes 7, while 7 stays 7.
        int code = p.code >= 100 ? int(p.code) - 100 : int(p.code);
        // An argument without payload is passed as a null pointer with its count. The others point
        // into c, so c must stay in place while the result is in use.
        remote_args_add(&a, code, int64_t(p.count), p.plain.empty() ? nullptr : p.plain.data());
    }
    return a;
}

// Holds two models of six columns: m is remote and its commands are recorded by the peer, local is
// an ordinary model in its own environment. A test edits m, feeds the recorded commands to the
// decoders on local, and reads local back. Equal column counts make an index mean the same on both
// sides.
class RemoteGenConstrs : public RemoteModelTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; this wrapper ends the
        // present one as well.
        ASSERT_NO_FATAL_FAILURE(RemoteModelTest::SetUp());
        ASSERT_EQ(load(&m, 6, 0, lp_summary(0, 6)), 0) << KSMgeterrormsg(env);
        // Without batching each command reaches the peer on its own, which the lists of expected
        // routines rely on.
        env->pv.KEST_PAR_BUFFERRPC = 0;
        ASSERT_EQ(KSMemptyenv(&local_env), 0);
        KSMsetintparam(local_env, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(local_env), 0);
        std::vector<double> obj(6, 0.0);
        // Column 3 is binary because the indicator constraint uses it as its binary variable.
        std::vector<char> vtype = {'C', 'C', 'C', 'B', 'C', 'C'};
        ASSERT_EQ(KSMnewmodel(local_env, &local, "copy", 6, obj.data(), nullptr, nullptr,
                              vtype.data(), nullptr),
                  0);
        // Marks the end of the setup traffic. Tests move it forward before each new round of
        // edits, so that earlier commands are not replayed twice.
        first = peer.commands.size();
    }
    void TearDown() override {
        // The local pair is freed before the base class takes down the remote side, the model
        // ahead of its environment.
        KSMfreemodel(local);
        KSMfreeenv(local_env);
        RemoteModelTest::TearDown();
    }
    // Decodes every command of the routine sent since SetUp into local.
    int replay(uint32_t routine, int (*decode)(Model *, const RemoteArgs *)) {
        for (size_t i = first; i < peer.commands.size(); i++) {
            if (peer.commands[i].routine != routine) continue;
            // The first argument must be the handle of the remote model, 7 in these tests.
            EXPECT_EQ(peer_int(peer.commands[i].args[0]), 7);
            RemoteArgs a = args_after_handle(peer.commands[i]);
            int rc = decode(local, &a);
            // Stops at the first refused command. Accepted ones are only pending in local, so the
            // caller still has to run KSMupdatemodel on it.
            if (rc != 0) return rc;
        }
        return 0;
    }
    // Every nonlinear command sent since SetUp, in order, into local.
    int replay_nl() {
        for (size_t i = first; i < peer.commands.size(); i++) {
            const uint32_t r = peer.commands[i].routine;
            // Routines 7 and 8 open and close each update and carry no constraint.
            if (r == 7 || r == 8) continue;
            RemoteArgs a = args_after_handle(peer.commands[i]);
            // Any routine other than 153 and 154 goes to the change decoder with its number, so
            // the range from first on must hold nothing but nonlinear edits.
            int rc = r == 153   ? nl_objective_from_args(local, &a)
                     : r == 154 ? nlconstr_add_from_args(local, &a)
                                : nlconstr_change_from_args(local, int(r), &a);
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
    // The peer answers from a queue, so the reply has to be there before KSMupdatemodel asks for
    // it.
    queue(summary_reply(lp_summary(0, 6)));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    // The three constraints travel in the order they were added, between the opening and the
    // closing routine. That order gives them the indices 0, 1 and 2 used below.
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
    // Checking the last operand shows that the list arrived whole and was not shifted.
    EXPECT_EQ(vars[2], 2);
    EXPECT_EQ(constant, -2.5);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(local, "GenConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "mx");

    int binvar = -1, binval = -1, n = 0, ind[2] = {};
    double val[2] = {}, rhs = 0;
    char sense = 0;
    // ind and val have room for exactly the two terms sent.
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
    // Both models get the same three constraints directly, so that later commands, which name
    // constraints by index, meet the same ones on either side.
    for (KSMmodel *target : {m, local}) {
        // The constant takes part as one more operand. With -1e30 in a maximum and 1e30 in a
        // minimum it has no effect: max(3, 4, -1e30) is still 4.
        ASSERT_EQ(KSMaddgenconstrMax(target, "a", 5, 2, operands, -1e30), 0);
        ASSERT_EQ(KSMaddgenconstrMin(target, "b", 4, 2, operands, 1e30), 0);
        ASSERT_EQ(KSMaddgenconstrMin(target, "c", 2, 2, operands, 1e30), 0);
    }
    PeerSummary three = lp_summary(0, 6);
    // Entry 7 of the summary follows the number of general constraints: three here, two after the
    // deletion.
    three.v[7] = 3;
    queue(summary_reply(three));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    first = peer.commands.size();

    ASSERT_EQ(KSMsetstrattrelement(m, "GenConstrName", 2, "renamed"), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintattrelement(m, "IISGenConstrForce", 1, 1), 0) << KSMgeterrormsg(env);
    queue(summary_reply(three));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    // Only the name and the force are sent; the constraints themselves do not travel again.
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
    // Deleting index 0 moves the others down: "b" goes from 1 to 0 and "renamed" from 2 to 1.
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

TEST_F(RemoteGenConstrs, NonlinearObjectiveAndConstraintsAreRebuiltByTheDecoders) {
    // x0 * x1 + 2 and sin(x2).
    const int op1[5] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE, NL_OP_CONSTANT};
    // An operator node has -1 here, a variable node its column index, and a constant node its
    // value.
    const double data1[5] = {-1, -1, 0, 1, 2.0};
    // Each entry is the index of the node's parent, -1 for the root. Node 1 (multiply) and node 4
    // (the constant 2) hang below the plus at 0, and the variables at 2 and 3 below the multiply,
    // giving x0 * x1 + 2.
    const int parent1[5] = {-1, 0, 1, 1, 0};
    const int op2[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    const double data2[2] = {-1, 2};
    const int parent2[2] = {-1, 0};
    ASSERT_EQ(KSMsetnlobj(m, 5, op1, data1, parent1), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMaddnlconstr(m, 2, op2, data2, parent2, '<', 0.5, "s"), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMaddnlconstr(m, 5, op1, data1, parent1, '>', 1.0, nullptr), 0);
    PeerSummary two = lp_summary(0, 6);
    // Entry 22 follows the number of nonlinear constraints. The objective is not counted, so two
    // is right here.
    two.v[22] = 2;
    queue(summary_reply(two));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    // The objective goes first, then one command per constraint in the order added.
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 153, 154, 154, 8}));
    ASSERT_EQ(replay_nl(), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(KSMupdatemodel(local), 0);

    // The node count given is the arrays' size, which must match.
    int n = 5;
    int op[5] = {};
    double data[5] = {};
    int parent[5] = {};
    ASSERT_EQ(KSMgetnlobj(local, &n, op, data, parent), 0) << KSMgeterrormsg(local_env);
    EXPECT_EQ(op[1], NL_OP_MULTIPLY);
    EXPECT_EQ(data[4], 2.0);
    // Constraint 0 is sin(x2) with two nodes, so n must change from the 5 of the objective. The
    // larger arrays are reused.
    n = 2;
    ASSERT_EQ(KSMgetnlconstr(local, 0, &n, op, data, parent), 0) << KSMgeterrormsg(local_env);
    EXPECT_EQ(op[0], NL_OP_SIN);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(local, "NLCName", 0, &name), 0);
    EXPECT_STREQ(name, "s");

    // Changes of the existing constraints, then a deletion.
    first = peer.commands.size();
    ASSERT_EQ(KSMsetdblattrelement(m, "NLCRHS", 1, 4.0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetcharattrelement(m, "NLCSense", 1, '<'), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetstrattrelement(m, "NLCName", 1, "second"), 0) << KSMgeterrormsg(env);
    queue(summary_reply(two));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    // Right-hand side, sense and name each have their own routine, even though all three edits
    // concern constraint 1.
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 156, 157, 158, 8}));
    ASSERT_EQ(replay_nl(), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    double rhs = 0;
    char sense = 0;
    ASSERT_EQ(KSMgetdblattrelement(local, "NLCRHS", 1, &rhs), 0);
    ASSERT_EQ(KSMgetcharattrelement(local, "NLCSense", 1, &sense), 0);
    ASSERT_EQ(KSMgetstrattrelement(local, "NLCName", 1, &name), 0);
    EXPECT_EQ(rhs, 4.0);
    EXPECT_EQ(sense, '<');
    EXPECT_STREQ(name, "second");

    first = peer.commands.size();
    const int del[1] = {0};
    ASSERT_EQ(KSMdelnlconstrs(m, 1, del), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMdelnlobj(m), 0);
    PeerSummary one = lp_summary(0, 6);
    one.v[22] = 1;
    queue(summary_reply(one));
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    // The removed objective is sent as routine 153 again, and ahead of the deletion although it
    // was removed after it.
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{7, 153, 155, 8}));
    ASSERT_EQ(replay_nl(), 0) << KSMgeterrormsg(local_env);
    ASSERT_EQ(KSMupdatemodel(local), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(local, "NumNLConstrs", &count), 0);
    EXPECT_EQ(count, 1);
    // With the objective gone there are no nodes left, so the matching count is 0.
    n = 0;
    EXPECT_EQ(KSMgetnlobj(local, &n, op, data, parent), 0) << KSMgeterrormsg(local_env);
}

// The function constraints as one routine 152 each (8, 10 and 7 arguments
// with the handle for POLY, NL and EXPA), read back item by item.
TEST_F(RemoteGenConstrs, FunctionConstraintsTravelOneCommandEach) {
    // This model is never updated, so its constraints stay in the pending list that the sender
    // reads.
    KSMmodel *source = nullptr;
    std::vector<double> obj(6, 0.0);
    ASSERT_EQ(KSMnewmodel(local_env, &source, "source", 6, obj.data(), nullptr, nullptr, nullptr,
                          nullptr),
              0);
    const double poly[3] = {1.0, 0.0, -2.0};
    // Value initialisation leaves the fields that a type does not use at zero or null. The same
    // holds for the two argument blocks below.
    NLFuncArgs p{};
    p.n = 3;
    p.coefs = poly;
    ASSERT_EQ(model_add_nlfunc(source, "poly", 9, '=', 1, 0, &p), 0) << KSMgeterrormsg(local_env);
    const int op[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    const double data[2] = {-1, 2};
    const int parent[2] = {-1, 0};
    NLFuncArgs e{};
    e.n = 2;
    e.opcode = op;
    e.data = data;
    e.parent = parent;
    // The expression names x2 in its own tree, so -1 stands where the other two calls pass a
    // second column.
    ASSERT_EQ(model_add_nlfunc(source, nullptr, 6, '<', 3, -1, &e), 0) << KSMgeterrormsg(local_env);
    NLFuncArgs a{};
    a.a = 2.0;
    ASSERT_EQ(model_add_nlfunc(source, "expa", 11, '=', 4, 5, &a), 0) << KSMgeterrormsg(local_env);
    ASSERT_NE(source->pending, nullptr);
    const size_t first = peer.commands.size();
    // The sink writes straight to the connection, outside KSMupdatemodel. Hence no opening or
    // closing routine appears and no summary reply has to be queued.
    const UpdateSink sink = update_sink_remote(conn, 7);
    ASSERT_EQ(nlfunc_list_to_remote(&sink, source->pending->nl_funcs), 0);
    ASSERT_EQ(peer.commands.size(), first + 3);
    const int want_args[3] = {8, 10, 7};  // with the handle
    for (size_t i = 0; i < 3; i++) {
        const PeerCommand &c = peer.commands[first + i];
        ASSERT_EQ(c.routine, 152u);
        EXPECT_EQ(int(c.args.size()), want_args[i]);
        RemoteArgs args = args_after_handle(c);
        // The decoder adds to the pending list of local. Both sides are compared as pending lists,
        // so local must not be updated before the checks.
        ASSERT_EQ(nlfunc_add_from_args(local, &args), 0) << KSMgeterrormsg(local_env);
    }
    ASSERT_NE(local->pending, nullptr);
    const NLFuncConstrList *got = local->pending->nl_funcs;
    const NLFuncConstrList *want = source->pending->nl_funcs;
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->len, 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        int32_t t1 = 0, t2 = 0, r1 = 0, r2 = 0, v1 = 0, v2 = 0, n1 = 0, n2 = 0;
        char s1 = 0, s2 = 0;
        double a1 = 0, a2 = 0;
        const double *c1 = nullptr, *c2 = nullptr;
        nlfunc_get(want->items[i], &t1, &s1, &r1, &v1, &a1, &n1, &c1);
        nlfunc_get(got->items[i], &t2, &s2, &r2, &v2, &a2, &n2, &c2);
        EXPECT_EQ(t1, t2);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(v1, v2);
        EXPECT_EQ(a1, a2);
        EXPECT_EQ(n1, n2);
        // The coefficients are compared only where both sides have a list; n1 and n2 were found
        // equal just above.
        for (int k = 0; c1 != nullptr && c2 != nullptr && k < n1; k++) EXPECT_EQ(c1[k], c2[k]);
    }
    EXPECT_EQ(nlfunc_expr(got->items[1])->node_count, 2);
    // nlfunc_get hands out no expression tree, so the one of the middle constraint is checked
    // separately.
    EXPECT_EQ(nlfunc_expr(got->items[1])->opcode[0], NL_OP_SIN);
    EXPECT_STREQ(got->items[0]->name_copy, "poly");
    // source lives in local_env, which TearDown frees, so it has to go before that.
    KSMfreemodel(source);
}

// Each decoder must return an error for a malformed argument list instead of reading past it. The
// lists are built by hand, without a handle, as args_after_handle would deliver them.
TEST_F(RemoteGenConstrs, DecodersRefuseArgumentsOfAnotherShape) {
    RemoteArgs empty{};
    EXPECT_EQ(genconstr_add_from_args(local, &empty), KSM_ERROR_INVALID_ARGUMENT);
    // The count says three constraints while the index array holds one.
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
    // 158 is the renaming of nonlinear constraints, which takes the same kind of name block and
    // must refuse the missing NUL too.
    EXPECT_EQ(nlconstr_change_from_args(local, 158, &names), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nl_objective_from_args(local, &empty), KSM_ERROR_INVALID_ARGUMENT);
    // The two arguments of a deletion contain no expression, sense or right-hand side.
    EXPECT_EQ(nlconstr_add_from_args(local, &short_list), KSM_ERROR_INVALID_ARGUMENT);
    // A function constraint of type 7 (not a function type) adds nothing.
    int type = 7, col = 0;
    char sense = '=';
    RemoteArgs bad_type{};
    // An empty name, the type, the sense and two columns: the layout matches that of the valid
    // commands, so the type is what sets it apart.
    remote_args_add(&bad_type, ARG_BYTES, 0, nullptr);
    remote_args_add(&bad_type, ARG_INT, 1, &type);
    remote_args_add(&bad_type, ARG_CHAR, 1, &sense);
    remote_args_add(&bad_type, ARG_INT, 1, &col);
    remote_args_add(&bad_type, ARG_INT, 1, &col);
    EXPECT_EQ(nlfunc_add_from_args(local, &bad_type), KSM_ERROR_INVALID_ARGUMENT);
    // No pending block, no list in it and an empty list all count as nothing added.
    EXPECT_TRUE(local->pending == nullptr || local->pending->nl_funcs == nullptr ||
                local->pending->nl_funcs->len == 0);
}

}  // namespace
