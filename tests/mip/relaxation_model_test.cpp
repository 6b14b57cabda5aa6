// The relaxation model of a search: slack-free rows, its environment, node
// bounds, cutoff, thread limits and the choice of its methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "model/model_hooks.h"
#include "relaxation_fixture.h"
#include "simplex/simplex_solve.h"

namespace {

// x0, x1 integer in [0, 2], x2 continuous in [0, 10]:
//   row 0: x0 + x1 + x2 <= 14   (room)
//   row 1: x0 + x2 >= 12        (no room: at most 12 over the bounds)
//   row 2: x1 - x0 <= -2        (no room: at least -2 over the bounds)
//   row 3: x1 + x2 <= 13        (room)
// The relaxation's only point is (2, 0, 10).
class RelaxationModel : public RelaxationTest {
  protected:
    // The base class has to run first, since load() builds the model in the environment it
    // prepares. load() also makes the search, so each test starts with model and search ready but
    // no relaxation until it calls create_relaxation().
    void SetUp() override {
        RelaxationTest::SetUp();
        load(1, {1, 1, 1}, {0, 0, 0}, {2, 2, 10}, "IIC",
             {{1, 1, 1}, {1, 0, 1}, {-1, 1, 0}, {0, 1, 1}}, "<><<", {14, 12, -2, 13});
    }
    // Gives one sense character per row, in row order. The string is sized from NumConstrs before
    // the bulk read writes into it.
    std::string senses(KSMmodel *m) {
        int rows = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
        std::string s(rows, ' ');
        EXPECT_EQ(KSMgetcharattrarray(m, "Sense", 0, rows, s.data()), 0);
        return s;
    }
};

// For a <= row it is the smallest activity that decides, for a >= row the largest. Row 0 can reach
// its right-hand side 14 from below and still stays '<', because its smallest activity is 0; row 2
// has the smallest activity 0 - 2 = -2, equal to its right-hand side, and turns into '='.
TEST_F(RelaxationModel, SlackFreeRowsBecomeEqualitiesInTheRelaxationOnly) {
    // An assertion that fails inside create_relaxation() returns from that helper alone. The
    // wrapper ends the test too, before the null relaxation is dereferenced.
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    EXPECT_EQ(senses(lp), "<==<");
    EXPECT_EQ(senses(model), "<><<");
    // Starts at -1 so that the 0 read back must come from the call. x0 and x1 are integer in the
    // model, and the relaxation drops that.
    int ints = -1;
    ASSERT_EQ(KSMgetintattr(lp, "NumIntVars", &ints), 0);
    EXPECT_EQ(ints, 0);
    double ub[3];
    ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, 3, ub), 0);
    EXPECT_EQ(ub[0], 2.0);
    EXPECT_EQ(ub[2], 10.0);
    EXPECT_EQ(relaxation->search, search);
}

TEST_F(RelaxationModel, EnvironmentSettings) {
    struct Case {
        int search_output;
        int relaxation_output;
    };
    // Pairs of the search's output level and the one the relaxation gets: -1 passes through, 0 to
    // 2 give 0, and 3 and 4 give 1.
    const Case cases[] = {{-1, -1}, {0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}};
    Env *senv = model->env;
    for (const Case &c : cases) {
        // These values are set before creation because the relaxation's environment is filled
        // then. Most differ from what is expected below, so an unchanged copy of the search's
        // environment would fail.
        senv->pv.OutputFlag = c.search_output;
        senv->pv.Threads = 4;
        senv->pv.Method = 2;
        senv->pv.KEST_PAR_CUTBASIS = -1;
        senv->pv.KEST_PAR_UNSCALEDVIO = -2;
        senv->pv.NumericFocus = 2;
        senv->pv.KEST_PAR_CONCURRENTVTSCALE = 0;
        // The tolerance is taken from the search's derived settings, not from its environment, so
        // it is changed there directly.
        search->settings.relaxation.feasibility_tol = 1e-7;
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        const Env *lenv = relaxation->lp_model->env;
        EXPECT_NE(lenv, senv);
        EXPECT_EQ(lenv->pv.OutputFlag, c.relaxation_output) << c.search_output;
        EXPECT_EQ(lenv->pv.Threads, 1);
        EXPECT_EQ(lenv->pv.Method, 1);
        EXPECT_EQ(lenv->pv.KEST_PAR_INTBASIS, 1);
        EXPECT_EQ(lenv->pv.KEST_PAR_CUTBASIS, 0);
        EXPECT_EQ(lenv->pv.KEST_PAR_UNSCALEDVIO, 1);
        EXPECT_EQ(lenv->pv.KEST_PAR_CONCURRENTVTSCALE, 1.2);
        EXPECT_EQ(lenv->pv.KEST_PAR_LPDISCONNECTED, 0);
        EXPECT_EQ(lenv->pv.KEST_PAR_DUMP, 0);
        EXPECT_EQ(lenv->pv.NonConvex, 1);
        EXPECT_EQ(lenv->pv.FeasibilityTol, 1e-7);
        // No incumbent: the cutoff is open.
        EXPECT_EQ(lenv->pv.Cutoff, 1e100);
        // The cutoff is held twice, as a parameter and in the solve context, and the two have to
        // agree.
        EXPECT_EQ(lenv->context.lp_cutoff, 1e100);
        // The search environment keeps what it had.
        EXPECT_EQ(senv->pv.Threads, 4);
        EXPECT_EQ(senv->pv.Method, 2);
        EXPECT_EQ(senv->pv.OutputFlag, c.search_output);
        // The next pass overwrites the pointer, and TearDown frees just the last relaxation, so
        // this one has to go here.
        node_relaxation_free(env, &relaxation);
    }
    // After a tree restart the cut rows keep their basis information.
    senv->pv.OutputFlag = 0;
    // KEST_PAR_CUTBASIS is still -1 in the search's environment from the loop. The same setting
    // gave 0 there without a restart and gives 1 after one.
    search->restarts.tree_restarts = 1;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    EXPECT_EQ(relaxation->lp_model->env->pv.KEST_PAR_CUTBASIS, 1);
}

// A node's bounds reach the relaxation as the bounds that differ, in
// place: a workspace the solve kept stays.
TEST_F(RelaxationModel, NodeLoadPushesOnlyTheDifferences) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    // The test does not demand that the solve leaves a workspace; it records whether there is one
    // and later checks that the pushes did not change that.
    const bool kept = lp->simplex != nullptr;
    TestNode node(search, model, 7);
    int32_t pushed = -1;
    ASSERT_EQ(mip_lp_push_bounds(lp, node.record.lower, node.record.upper, &pushed, nullptr), 0);
    // The node starts from the model's bounds, which the relaxation shares, so there is nothing to
    // push.
    EXPECT_EQ(pushed, 0);
    node.upper[0] = 1.0;
    node.lower[1] = 2.0;
    node.lower[2] = 3.0;
    node.upper[2] = 3.0;
    ASSERT_EQ(mip_lp_push_bounds(lp, node.record.lower, node.record.upper, &pushed, nullptr), 0);
    // Each side of a column counts by itself: the upper bound of x0 (2 to 1), the lower bound of
    // x1 (0 to 2), and both bounds of x2 (0 and 10 to 3) make four changes in three columns.
    EXPECT_EQ(pushed, 4);
    // Whatever workspace the solve kept is still there.
    EXPECT_EQ(lp->simplex != nullptr, kept);
    // The new bounds are read back without a KSMupdatemodel in between.
    double lb[3], ub[3];
    ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, 3, lb), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, 3, ub), 0);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(lb[j], node.lower[j]);
        EXPECT_EQ(ub[j], node.upper[j]);
    }
    ASSERT_EQ(mip_load_node_lp(&node.node, relaxation, nullptr), 0);
    // Loading a node records its number, 7 here, as the mark of what the relaxation holds.
    EXPECT_EQ(relaxation->loaded_marks[0], 7.0);
    ASSERT_EQ(mip_lp_push_bounds(lp, node.record.lower, node.record.upper, &pushed, nullptr), 0);
    EXPECT_EQ(pushed, 0);
    // A node without bound arrays is refused.
    node.record.lower = nullptr;
    EXPECT_EQ(mip_load_node_lp(&node.node, relaxation, nullptr), 10003);
}

// A node bound at or past infinity (a lower bound of +infinity, an upper
// one of -infinity) is no bound: it is refused with a message that names
// the column, with or without a kept workspace, and the relaxation keeps
// its bounds.
TEST_F(RelaxationModel, NodeBoundPastInfinityIsRefusedWithAMessage) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept workspace" : "no workspace");
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        KSMmodel *lp = relaxation->lp_model;
        ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0);
        // The second pass drops the workspace the solve may have left, so the refusal is also
        // checked on the path without one.
        if (!kept) model_hooks()->simplex.workspace_free(&lp->simplex);
        double lb_before[3], ub_before[3];
        ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, 3, lb_before), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, 3, ub_before), 0);
        for (const bool lower : {true, false}) {
            // A fresh node for each side keeps the two bad bounds apart: one pass has just the
            // lower bound of x1 wrong, the other just its upper bound.
            TestNode node(search, model, 7);
            if (lower) node.lower[1] = 2e30;
            else node.upper[1] = -2e30;
            int32_t pushed = -1;
            EXPECT_EQ(mip_lp_push_bounds(lp, node.record.lower, node.record.upper, &pushed,
                                         nullptr),
                      10003);
            // The message is read from the relaxation's model, the one the push was called on.
            // Columns are named by their index from 0, so x1 is "variable 1".
            const std::string message = KSMgetmerrormsg(lp);
            EXPECT_NE(message.find("variable 1"), std::string::npos) << message;
            double lb[3], ub[3];
            ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, 3, lb), 0);
            ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, 3, ub), 0);
            for (int j = 0; j < 3; j++) {
                EXPECT_EQ(lb[j], lb_before[j]);
                EXPECT_EQ(ub[j], ub_before[j]);
            }
        }
        node_relaxation_free(env, &relaxation);
    }
}

// '<' sets the upper bound, '>' the lower and '=' both. So x0 goes from [0, 2] to [0, 1], x1 to
// [1, 2], and x2 from [0, 10] to the single point 5.
TEST_F(RelaxationModel, BoundChangesBySense) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    const int32_t cols[3] = {0, 1, 2};
    const char senses[3] = {'<', '>', '='};
    const double values[3] = {1.0, 1.0, 5.0};
    ASSERT_EQ(mip_lp_change_bounds(nullptr, relaxation, 3, cols, senses, values, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(relaxation->lp_model), 0);
    double lb[3], ub[3];
    ASSERT_EQ(KSMgetdblattrarray(relaxation->lp_model, "LB", 0, 3, lb), 0);
    ASSERT_EQ(KSMgetdblattrarray(relaxation->lp_model, "UB", 0, 3, ub), 0);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(ub[0], 1.0);
    EXPECT_EQ(lb[1], 1.0);
    EXPECT_EQ(ub[1], 2.0);
    EXPECT_EQ(lb[2], 5.0);
    EXPECT_EQ(ub[2], 5.0);
    // A count of 1 with no column list is refused with 10002.
    EXPECT_EQ(mip_lp_change_bounds(nullptr, relaxation, 1, nullptr, senses, values, nullptr),
              10002);
}

TEST_F(RelaxationModel, CutoffIsOnlyLowered) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    mip_lp_lower_cutoff(relaxation, 50.0);
    EXPECT_EQ(lenv->pv.Cutoff, 50.0);
    EXPECT_EQ(lenv->context.lp_cutoff, 50.0);
    // 60 is looser than the 50 already set, so both copies stay at 50.
    mip_lp_lower_cutoff(relaxation, 60.0);
    EXPECT_EQ(lenv->pv.Cutoff, 50.0);
    EXPECT_EQ(lenv->context.lp_cutoff, 50.0);
    // A relaxation without a model has no environment to write to. There is nothing to compare
    // here; the call just has to return.
    NodeRelaxation empty{};
    mip_lp_lower_cutoff(&empty, 1.0);
}

TEST_F(RelaxationModel, ThreadLimits) {
    // The result is the smaller of the first limit and the second less the third, but at least 1:
    // min(8, 8 - 3) = 5, then min(4, 5) = 4, while 2 - 3 = -1 and a first limit of 0 are both
    // raised to 1.
    EXPECT_EQ(mip_thread_limit(8, 8, 3), 5);
    EXPECT_EQ(mip_thread_limit(4, 8, 3), 4);
    EXPECT_EQ(mip_thread_limit(8, 2, 3), 1);
    EXPECT_EQ(mip_thread_limit(0, 8, 3), 1);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    model->env->pv.Threads = 6;
    search->header.in_parallel_phase = 1;
    lp->env->pv.Threads = 3;
    // During the parallel phase the call returns 1 and leaves the relaxation's thread count at 3.
    // Outside it, the call returns 0 and sets the count from the search's environment.
    EXPECT_EQ(mip_sub_threads(search, lp), 1);
    EXPECT_EQ(lp->env->pv.Threads, 3);
    search->header.in_parallel_phase = 0;
    EXPECT_EQ(mip_sub_threads(search, lp), 0);
    // One search in use: six threads less one.
    EXPECT_EQ(lp->env->pv.Threads, 5);
    lp->env->pv.Threads = 1;
    // This call acts as a limit: a count of 1, already below what the search could give, is not
    // raised.
    mip_limit_lp_threads(search, lp);
    EXPECT_EQ(lp->env->pv.Threads, 1);
}

TEST_F(RelaxationModel, WorkerSettings) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    // These start from values other than the expected ones, so each check below shows that the
    // worker settings replaced them.
    lenv->pv.Sifting = 2;
    lenv->pv.PerturbValue = 1e-3;
    lenv->pv.BarHomogeneous = -1;
    node_relaxation_worker_settings(relaxation);
    EXPECT_EQ(lenv->pv.Sifting, 1);
    EXPECT_EQ(lenv->pv.PerturbValue, 1e-6);
    // Ten iterations for each row and column: 10 * (4 rows + 3 columns) = 70.
    EXPECT_EQ(lenv->pv.IterationLimit, 10.0 * (4 + 3));
    EXPECT_EQ(lenv->pv.Threads, 1);
    EXPECT_EQ(lenv->pv.BarHomogeneous, 1);
    EXPECT_EQ(lenv->pv.Presolve, 0);
}

TEST(RelaxationMethods, ChoiceByKindSizeAndParameters) {
    // The inputs, then the expected methods for the root and the nodes; -1 in a concurrent column
    // means none is chosen. The large kind 0 model gets root method 4, plus concurrent method 3
    // after a restart, but 1 when it has 500 rows instead of 5000. Method 3 needs more than the
    // one thread: with Threads 1 it becomes 1, with 4 it stays 3. NodeMethod 3 is kept when Method
    // is 3 too, and becomes 1 when Method is 2.
    struct Case {
        RelaxationMethodInputs in;
        int32_t root, root_concurrent, node, node_concurrent;
    };
    // kind, Method, ConcurrentMethod, NodeMethod, Threads, nonzeros, rows,
    // columns, after restart, discrete structure.
    const Case cases[] = {
        {{2, -1, -1, -1, 0, 10, 1, 1, 0, 1}, 2, -1, 2, -1},
        {{1, 3, 3, 2, 0, 10, 1, 1, 0, 1}, 1, -1, 2, -1},
        {{1, 3, -1, 2, 0, 10, 1, 1, 0, 1}, 2, -1, 2, -1},
        {{1, -1, -1, -1, 0, 10, 1, 1, 0, 1}, 1, -1, 1, -1},
        {{1, -1, -1, 0, 0, 10, 1, 1, 0, 0}, 2, -1, 0, -1},
        {{0, -1, -1, -1, 0, 200000, 5000, 30000, 0, 1}, 4, -1, 1, -1},
        {{0, -1, -1, -1, 0, 200000, 5000, 30000, 1, 1}, 4, 3, 1, -1},
        {{0, -1, -1, -1, 0, 200000, 500, 30000, 0, 1}, 1, -1, 1, -1},
        {{0, 3, -1, 3, 1, 10, 1, 1, 0, 1}, 1, -1, 1, -1},
        {{0, 3, -1, 3, 4, 10, 1, 1, 0, 1}, 3, -1, 3, -1},
        {{0, 0, -1, 5, 4, 10, 1, 1, 0, 1}, 0, -1, 4, 3},
        {{0, 0, -1, 5, 1, 10, 1, 1, 0, 1}, 0, -1, 1, -1},
        {{0, 2, -1, 3, 4, 10, 1, 1, 0, 1}, 2, -1, 1, -1},
    };
    int k = 0;
    for (const Case &c : cases) {
        // Cleared for each case, so no result of the case before can pass for this one's. k is the
        // index in the table that a failure prints.
        NodeRelaxation r{};
        node_relaxation_choose_methods(&c.in, &r);
        EXPECT_EQ(r.root_method, c.root) << k;
        EXPECT_EQ(r.root_concurrent_method, c.root_concurrent) << k;
        EXPECT_EQ(r.node_method, c.node) << k;
        EXPECT_EQ(r.node_concurrent_method, c.node_concurrent) << k;
        k++;
    }
}

TEST_F(RelaxationModel, CreationFailureLeavesNothing) {
    // A made-up non-null address, so that the null found afterwards must have been written by the
    // failing creation. It is not meant to be dereferenced.
    NodeRelaxation *out = reinterpret_cast<NodeRelaxation *>(1);
    search->header.model = nullptr;
    EXPECT_EQ(node_relaxation_create(search, 0, &out, 1, nullptr), 10002);
    EXPECT_EQ(out, nullptr);
    // The search gets its model back before TearDown releases it.
    search->header.model = model;
    // Freeing has to accept both a pointer that is already null and, below, no address at all.
    node_relaxation_free(env, &out);
    NodeRelaxation **none = nullptr;
    node_relaxation_free(env, none);
}

}  // namespace
