// The candidate check and the immediate submissions: duplicates and near
// copies, the granular cutoff, forced points, the final tolerances, the
// MIPSOL callback with the point in the user's space, and the node's
// state after its own LP point was checked.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model_search_fixture.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// What the MIPSOL callback saw.
struct SeenSolutions {
    int calls = 0;
    std::vector<double> last;
    double objective = 0.0;
};

int record_mipsol(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    auto *seen = static_cast<SeenSolutions *>(usrdata);
    int n = 0;
    KSMgetintattr(model, "NumVars", &n);
    seen->calls++;
    seen->last.assign(size_t(n), 0.0);
    EXPECT_EQ(KSMcbget(cbdata, where, CB_MIPSOL_SOL, seen->last.data()), 0);
    EXPECT_EQ(KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &seen->objective), 0);
    return 0;
}

class CandidateCheck : public QuietEnvTest {
  protected:
    // min x0 + x1 + y over integers x0, x1 in [0, 20] and y in [0, 5]
    // continuous, with x0 + x1 + y <= 30.
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(build_test_mip(env, sum_row_mip({20, 20, 5}, "IIC", 30), &model), 0);
    }
    // A root search over the model with its pool; step is the objective
    // granularity the pool works with.
    MipSearch *search(double step = 0.0) {
        if (!builder_) make_pooled_search(model, step, nullptr, &builder_);
        return builder_->get();
    }
    int check(std::vector<double> x, int force, int source, MipNode *node = nullptr) {
        int status = 99;
        EXPECT_EQ(check_candidate_solution(search(), node, x.data(), force, source, 1, &status, &work),
                  0);
        return status;
    }
    int pool_count() { return search()->parts.solution_pool->count; }
    void watch_mipsol() { watch_callback(model, record_mipsol, &seen); }
    void TearDown() override {
        builder_.reset();
        QuietEnvTest::TearDown();
    }
    std::unique_ptr<SearchBuilder> builder_;
    WorkCounter work{};
    SeenSolutions seen;
};

TEST_F(CandidateCheck, AHeldPointIsADuplicateAndLeavesThePoolAlone) {
    EXPECT_EQ(check({10, 0, 0}, 0, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(pool_count(), 1);
    EXPECT_EQ(check({10, 0, 0}, 0, 1), CANDIDATE_DUPLICATE);
    EXPECT_EQ(check({10, 0, 0}, 1, 1), CANDIDATE_DUPLICATE);
    EXPECT_EQ(pool_count(), 1);
}

// Within 0.001 of the incumbent in every column and more violated: a near
// copy, also when its objective is lower than the incumbent's (so that the
// pool's duplicate test passes it).  The node's own LP point is not tested
// for near copies: it is rounded and taken.
TEST_F(CandidateCheck, AMoreViolatedNearCopyOfTheIncumbentIsADuplicate) {
    EXPECT_EQ(check({10, 15, 5}, 0, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(check({9.9995, 15, 5}, 0, 1), CANDIDATE_DUPLICATE);
    EXPECT_EQ(check({10, 15, 5.0005}, 0, 1), CANDIDATE_DUPLICATE);
    EXPECT_EQ(pool_count(), 1);
    EXPECT_EQ(check({9.9995, 15, 5}, 0, 0), CANDIDATE_ACCEPTED);
    EXPECT_EQ(search()->parts.solution_pool->entries[0].obj, 29.0);
}

// With granularity 1 and an incumbent of objective 10 the cutoff is 9 plus
// a small tolerance: 9 is better, 10 is not and is dropped unchecked.
TEST_F(CandidateCheck, GranularCutoffLetsOnlyAWholeStepThrough) {
    watch_mipsol();
    search(1.0);
    EXPECT_EQ(check({10, 0, 0}, 0, 1), CANDIDATE_ACCEPTED);
    EXPECT_LT(search()->parts.solution_pool->cutoff, 9.5);
    EXPECT_GT(search()->parts.solution_pool->cutoff, 9.0);
    const int calls = seen.calls;
    EXPECT_EQ(check({0, 10, 0}, 0, 1), CANDIDATE_NOT_TAKEN);
    EXPECT_EQ(seen.calls, calls);  // no callback: the point was not checked
    search()->log.open_node_allowance = 100.0;
    EXPECT_EQ(check({9, 0, 0}, 0, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(pool_count(), 2);
    // The better point shrank the node log's allowance by at least 5 %.
    EXPECT_LE(search()->log.open_node_allowance, 95.0);
    EXPECT_GE(search()->log.open_node_allowance, 5.0);
}

TEST_F(CandidateCheck, AForcedWorsePointIsCheckedOfferedAndPooled) {
    watch_mipsol();
    EXPECT_EQ(check({5, 0, 0}, 0, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(check({8, 0, 0}, 0, 1), CANDIDATE_NOT_TAKEN);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(check({8, 0, 0}, 1, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(pool_count(), 2);
    EXPECT_EQ(search()->parts.solution_pool->entries[0].obj, 5.0);
    // A forced point that is too violated is not pooled.
    EXPECT_EQ(check({8, 1, 5.1}, 1, 1), CANDIDATE_NOT_TAKEN);
    EXPECT_EQ(pool_count(), 2);
}

// The final test allows ten times FeasibilityTol: 5 times passes, 11 times
// fails, unless the force level skips the test or the node's own better
// LP point is checked.
TEST_F(CandidateCheck, FinalToleranceIsTenTimesFeasibilityTol) {
    const double tol = model->env->pv.FeasibilityTol;
    struct Case {
        double factor;
        int force, source, expected;
    } cases[] = {
        {5, 0, 1, CANDIDATE_ACCEPTED},
        {11, 0, 1, CANDIDATE_NOT_TAKEN},
        {11, 3, 1, CANDIDATE_ACCEPTED},
        {11, 1, 0, CANDIDATE_ACCEPTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " tol, force " << c.force);
        builder_.reset();
        // x0 + x1 + y <= 30 exceeded by factor * tol through y.
        EXPECT_EQ(check({20, 5, 5 + c.factor * tol}, c.force, c.source), c.expected);
    }
    EXPECT_TRUE(violations_within_tenfold(model->env, 10 * tol, 0.0));
    EXPECT_FALSE(violations_within_tenfold(model->env, 11 * tol, 0.0));
    EXPECT_FALSE(violations_within_tenfold(model->env, 0.0, 11 * model->env->pv.IntFeasTol));
}

// A better point is rounded first where objective and rows allow it.
TEST_F(CandidateCheck, ABetterPointIsRoundedBeforeItIsPooled) {
    EXPECT_EQ(check({2.4, 0, 0}, 3, 1), CANDIDATE_ACCEPTED);
    EXPECT_EQ(search()->parts.solution_pool->entries[0].obj, 2.0);
    double x[3] = {-1, -1, -1};
    int found = 0;
    solution_pool_get_x(search()->parts.solution_pool, 3, 0, x, &found);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(x[0], 2.0);
}

// The node's own LP point: accepted, the pool notes the node; a
// heuristic point of the node then goes in at once outside a phase.
TEST_F(CandidateCheck, TheNodesOwnPointMarksPoolAndNode) {
    HandNode node(model->env, search(), 7.0, false);
    node.record()->state = NODE_INTEGRAL;
    ASSERT_EQ(submit_node_lp_solution(node.get(), nullptr, std::vector<double>{3, 0, 0}.data(), 3.0,
                                      &work),
              0);
    EXPECT_EQ(pool_count(), 1);
    EXPECT_EQ(search()->parts.solution_pool->lp_solution_node, 7.0);
    EXPECT_EQ(node.record()->state, NODE_INTEGRAL);
    double out = 0.0;
    ASSERT_EQ(submit_heuristic_solution(node.get(), nullptr, std::vector<double>{2, 0, 0}.data(), 2.0,
                                        5, &out, &work),
              0);
    EXPECT_EQ(out, 2.0);
    EXPECT_EQ(pool_count(), 2);
}

// min x1 - x0 over x0 integer in [0, inf), x1 integer in (-inf, 5] and y
// continuous and free, with x0 - x1 + y >= -100: a point can carry a
// value at the library's infinity (1e30) in each column without breaking
// a bound or the row.  Such a value is no value of a solution: the point
// is refused under every force and source, its node kept for another
// look, and the pool stays empty.  A large finite value is taken.
TEST_F(CandidateCheck, APointWithAnInfiniteValueIsNoSolution) {
    TestMip open;
    open.obj = {-1, 1, 0};
    open.lb = {0, -1e100, -1e100};
    open.ub = {1e100, 5, 1e100};
    open.types = {'I', 'I', 'C'};
    open.rows = {{{0, 1, 2}, {1, -1, 1}, '>', -100}};
    KSMfreemodel(model);
    model = nullptr;
    ASSERT_EQ(build_test_mip(env, open, &model), 0);
    struct Case {
        const char *what;
        std::vector<double> x;
        int expected;
    } cases[] = {
        {"a lower-bounded column at 1e30", {1e30, 0, 0}, CANDIDATE_NOT_TAKEN},
        {"an upper-bounded column at -1e30", {0, -1e30, 0}, CANDIDATE_NOT_TAKEN},
        {"a free column at 1e30", {0, 0, 1e30}, CANDIDATE_NOT_TAKEN},
        {"a value beyond 1e30", {3e30, 0, 0}, CANDIDATE_NOT_TAKEN},
        {"a value of 1e100", {0, -1e100, 0}, CANDIDATE_NOT_TAKEN},
        {"a value that is not a number", {0, 0, std::nan("")}, CANDIDATE_NOT_TAKEN},
        {"a large finite value", {1e20, 0, 0}, CANDIDATE_ACCEPTED},
    };
    struct Submission {
        int force, source;
    } submissions[] = {{0, 5}, {1, 0}, {3, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Submission &s : submissions) {
            SCOPED_TRACE(testing::Message() << "force " << s.force << ", source " << s.source);
            builder_.reset();
            HandNode node(model->env, search(), 4.0, false);
            node.record()->state = NODE_INTEGRAL;
            EXPECT_EQ(check(c.x, s.force, s.source, node.get()), c.expected);
            EXPECT_EQ(pool_count(), c.expected == CANDIDATE_ACCEPTED ? 1 : 0);
            if (s.source == SOL_SRC_LP && c.expected != CANDIDATE_ACCEPTED) {
                EXPECT_EQ(node.record()->state, NODE_HELD);
            }
        }
    }
}

// The model with y fixed at 3 and two rows presolve keeps, presolved:
// the presolved model has x0 and x1 only.  A root search over it.
class PresolvedCheck : public CandidateCheck {
  protected:
    void SetUp() override {
        CandidateCheck::SetUp();
        ASSERT_NO_FATAL_FAILURE(presolve_fixing_x2(model, 3.0, &pre));
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, model->presolve_link.log, &root));
    }
    void TearDown() override {
        root.reset();
        CandidateCheck::TearDown();
    }
    Model *pre = nullptr;
    std::unique_ptr<SearchBuilder> root;
};

// The MIPSOL callback gets the point in the user's space: the column that
// presolve removed comes back with its value.
TEST_F(PresolvedCheck, MipsolCallbackSeesThePointInTheUsersSpace) {
    watch_mipsol();
    const double x[2] = {4, 6};
    int result = 0;
    ASSERT_EQ(check_candidate_solution(root->get(), nullptr, x, 0, 1, 1, &result, &work), 0);
    EXPECT_EQ(result, CANDIDATE_ACCEPTED);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last, (std::vector<double>{4, 6, 3}));
    EXPECT_DOUBLE_EQ(seen.objective, 13.0);
    EXPECT_EQ(root->get()->parts.solution_pool->count, 1);
    EXPECT_EQ(root->get()->near_feasible.near_feasible_objective, 1e100);
}

// A point whose objective in the original model lies below its search
// objective, and whose crushed image is no better: accepted with the
// original objective as an original-space point only, its search point
// kept in the near-feasible slot.
TEST_F(PresolvedCheck, ALowerOriginalObjectiveKeepsTheOriginalPointOnly) {
    pre->data->lin.obj_con += 1.0;  // the search objective is 1 above the original one
    const double x[2] = {4, 6};
    int result = 0;
    ASSERT_EQ(check_candidate_solution(root->get(), nullptr, x, 0, 1, 1, &result, &work), 0);
    EXPECT_EQ(result, CANDIDATE_ACCEPTED);
    const SolutionPool *p = root->get()->parts.solution_pool;
    ASSERT_EQ(p->count, 1);
    EXPECT_DOUBLE_EQ(p->entries[0].obj, 13.0);
    EXPECT_EQ(p->entries[0].solution->x, nullptr);
    ASSERT_NE(p->entries[0].solution->x_orig, nullptr);
    EXPECT_EQ(p->entries[0].solution->x_orig[2], 3.0);
    const MipNearFeasible &slot = root->get()->near_feasible;
    EXPECT_DOUBLE_EQ(slot.near_feasible_objective, 14.0);
    EXPECT_EQ(slot.near_feasible_point[0], 4.0);
    EXPECT_EQ(slot.near_feasible_point[1], 6.0);
}

}  // namespace

// A nested search over a second presolve of the root's model, with x0
// fixed at 2 there: its model keeps x1 (in [3, 20], both rows hold from
// 3 on) only.  Its point goes up to the root's model and then to the
// user's model with its own values and objective.
class NestedPresolvedCheck : public PresolvedCheck {
  protected:
    void SetUp() override {
        PresolvedCheck::SetUp();
        inner = KSMcopymodel(pre);
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(KSMsetdblattrelement(inner, "LB", 0, 2.0), 0);
        ASSERT_EQ(KSMsetdblattrelement(inner, "UB", 0, 2.0), 0);
        ASSERT_EQ(KSMupdatemodel(inner), 0);
        // Without dual reductions x1 keeps its range.
        KSMenv *inner_env = KSMgetenv(inner);
        ASSERT_EQ(KSMsetintparam(inner_env, "DualReductions", 0), 0);
        int status = 0;
        ASSERT_EQ(presolve_run(inner, 0, nullptr, nullptr, &status), 0);
        Model *inner_pre = inner->presolve_link.presolved;
        ASSERT_NE(inner_pre, nullptr) << status;
        ASSERT_EQ(inner_pre->data->num_vars, 1);
        ASSERT_EQ(inner_pre->data->lin.lb[0], 3.0);
        nested = std::make_unique<SearchBuilder>(model->env);
        nested->model(inner_pre).unlisted_under(*root).borrowed_presolve_log(
            inner->presolve_link.log);
        ASSERT_EQ(solution_pool_create_for_search(nested->get()), 0);
    }
    void TearDown() override {
        nested.reset();
        KSMfreemodel(inner);
        PresolvedCheck::TearDown();
    }
    KSMmodel *inner = nullptr;
    std::unique_ptr<SearchBuilder> nested;
};

TEST_F(NestedPresolvedCheck, ThePointReachesTheRootAndTheUserWithItsOwnObjective) {
    watch_mipsol();
    const double x[1] = {4};  // x0 = 2, x1 = 4, y = 3: objective 9
    int result = 0;
    ASSERT_EQ(check_candidate_solution(nested->get(), nullptr, x, 0, 1, 1, &result, &work), 0);
    EXPECT_EQ(result, CANDIDATE_ACCEPTED);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.last, (std::vector<double>{2, 4, 3}));
    EXPECT_DOUBLE_EQ(seen.objective, 9.0);
    const SolutionPool *p = root->get()->parts.solution_pool;
    ASSERT_EQ(p->count, 1);
    EXPECT_DOUBLE_EQ(p->entries[0].obj, 9.0);
    ASSERT_NE(p->entries[0].solution->x, nullptr);
    EXPECT_EQ(p->entries[0].solution->x[0], 2.0);
    EXPECT_EQ(p->entries[0].solution->x[1], 4.0);
    ASSERT_EQ(nested->get()->parts.solution_pool->count, 1);
    EXPECT_DOUBLE_EQ(nested->get()->parts.solution_pool->entries[0].obj, 9.0);
}
