// The root node driver over a scripted relaxation: a fractional root is
// processed and branched, a root settled by its relaxation (integral,
// infeasible, infeasible or unbounded) is not; user callbacks can end the
// processing.  And the driver's helpers: the set-partitioning test, the
// restart test by fixings and substitutions, the rounded relaxation point,
// the branching-variable choice and the helper-thread count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heuristic_rows_in_force.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_symmetry.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/root_driver.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/callbacks.h"
#include "model/quadratic.h"
#include "model/row_matrix.h"
#include "root_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "simplex/counting_heap.h"
#include "test_env.h"

namespace {

class RootDriver : public QuietEnvTest {
  protected:
    RootDriver() : QuietEnvTest(1) {}
};

// A fractional root: its relaxation solved in round 0 (one solve, as the
// rounds end when the cut loop adds nothing), the final re-solve, the
// first branching, and the root recorded as processed with its bound.
TEST_F(RootDriver, FractionalRootIsProcessedAndBranched) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    MipSearch *search = rs.search();
    EXPECT_EQ(search->header.status, 1);
    EXPECT_EQ(search->root.root_done, 1);
    EXPECT_EQ(search->root.root_round, 1);
    EXPECT_EQ(search->root.root_bound, -3.0);
    EXPECT_EQ(search->root.root_lp_obj, -3.0);
    EXPECT_EQ(mip_objective_bound(search, 0), -3.0);
    EXPECT_EQ(rs.node()->record->state, NODE_FRACTIONAL);
    // One branching round after the rounds (it stops as the selection
    // records no bound change on the root) and the first branching.
    EXPECT_EQ(rs.fake.branch_calls, 2);
    EXPECT_TRUE(rs.fake.submissions.empty());
    int round0 = 0;
    for (const FakeRoot::Solve &s : rs.fake.solves)
        if (s.round == 0) round0++;
    EXPECT_EQ(round0, 1);
    ASSERT_FALSE(rs.fake.solves.empty());
    EXPECT_EQ(rs.fake.solves.front().first, 1);
    // The last solve is the final relaxation solve of the root.
    EXPECT_EQ(rs.fake.solves.back().first, 0);
    EXPECT_EQ(rs.fake.solves.back().round, -1);
    EXPECT_EQ(rs.node()->record->main_thread_mark, 1);
    EXPECT_EQ(mip_node_worker(rs.node()), 0);
}

// CutPasses 0, and Cuts automatic while the search dives quickly, run no
// round: the root is first solved by the final re-solve.  With rounds
// asked for, they end after round 0 as the cut loop adds no cut.
TEST_F(RootDriver, RoundLimits) {
    struct Case {
        const char *what;
        int cut_passes;
        int32_t quick_dive;
        int32_t rounds;
    };
    const Case cases[] = {
        {"CutPasses 0", 0, 0, 0},
        {"quick dive with Cuts automatic", -1, 1, 0},
        {"CutPasses 5", 5, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        rs.search()->settings.cuts.cut_passes = c.cut_passes;
        rs.search()->heuristics.quick_dive = c.quick_dive;
        rs.fake.script = {fractional_outcome(-3.0)};
        ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        EXPECT_EQ(rs.search()->root.root_round, c.rounds);
        EXPECT_EQ(rs.search()->root.root_done, 1);
        ASSERT_FALSE(rs.fake.solves.empty());
        EXPECT_EQ(rs.fake.solves.front().first, 1);
        EXPECT_EQ(rs.fake.solves.front().round, 0);
        // A root not solved before the final re-solve has no branching
        // rounds after the rounds: only the first branching.
        if (c.rounds == 0) {
            EXPECT_EQ(rs.fake.branch_calls, 1);
        }
    }
}

// In a sub-MIP with NodeLimit at most 1 the root processing ends after
// the rounds with the node limit.
TEST_F(RootDriver, SubMipWithNodeLimitOneStopsAfterTheRounds) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.search_env()->context.sub_solve_level = 1;
    rs.search_env()->pv.NodeLimit = 1;
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    EXPECT_EQ(rs.search()->header.status, KSM_NODE_LIMIT);
    EXPECT_EQ(rs.search()->root.root_round, 1);
    EXPECT_EQ(rs.fake.branch_calls, 0);
    EXPECT_EQ(rs.search()->root.root_done, 0);
    rs.search_env()->context.sub_solve_level = 0;
}

// A root whose relaxation is integral submits its point and ends the
// root processing without branching.
TEST_F(RootDriver, IntegralRootEndsWithoutBranching) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.fake.script = {integral_outcome(-4.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    EXPECT_EQ(rs.fake.branch_calls, 0);
    ASSERT_FALSE(rs.fake.submissions.empty());
    for (const FakeRoot::Submission &s : rs.fake.submissions) {
        EXPECT_EQ(s.source, SOL_SRC_LP);
        EXPECT_EQ(s.objective, -4.0);
        EXPECT_EQ(s.x, (std::vector<double>{1.0, 0.0, 1.0}));
    }
    // The final relaxation solve offers its point as a node LP solution.
    EXPECT_EQ(rs.fake.submissions.back().node_lp, 1);
    EXPECT_EQ(rs.search()->root.root_done, 1);
    EXPECT_EQ(rs.search()->root.root_bound, -4.0);
    EXPECT_EQ(rs.search()->root.root_round, 1);
}

// An integral root relaxation point that the candidate check takes closes
// the gap at the root: the search ends optimal with that point in its pool.
TEST_F(RootDriver, IntegralRootPointSettlesTheSearchOptimal) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.real_submissions();
    rs.fake.script = {integral_outcome(-4.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    EXPECT_EQ(rs.search()->header.status, KSM_OPTIMAL);
    EXPECT_EQ(mip_pool_best_obj(rs.search()), -4.0);
    EXPECT_EQ(rs.fake.branch_calls, 0);
    const double *x = mip_incumbent_x(rs.search());
    ASSERT_NE(x, nullptr);
    // The pooled point satisfies the model: both rows and integrality.
    EXPECT_LE(x[0] + x[1], 1.0 + 1e-9);
    EXPECT_LE(x[1] + x[2], 1.0 + 1e-9);
    for (int j = 0; j < 3; j++) EXPECT_TRUE(x[j] == 0.0 || x[j] == 1.0) << j;
}

// Roots settled by their relaxation: the status says how, and nothing is
// branched or submitted.
TEST_F(RootDriver, SettledRootsEndTheRootProcessing) {
    struct Case {
        const char *what;
        int32_t state;
        int32_t lp_status;
        double objective;
        int expected_status;
    };
    const Case cases[] = {
        {"infeasible", NODE_INFEASIBLE, KSM_INFEASIBLE, 1e100, KSM_INFEASIBLE},
        {"infeasible or unbounded", NODE_INF_OR_UNBD, KSM_INF_OR_UNBD, -1e100, KSM_INF_OR_UNBD},
        {"unbounded relaxation", NODE_INF_OR_UNBD, KSM_UNBOUNDED, -1e100, KSM_INF_OR_UNBD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        FakeOutcome o;
        o.state = c.state;
        o.lp_status = c.lp_status;
        o.objective = c.objective;
        rs.fake.script = {o};
        ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        EXPECT_EQ(rs.search()->header.status, c.expected_status);
        EXPECT_EQ(rs.fake.solves.size(), 1u);
        EXPECT_EQ(rs.fake.branch_calls, 0);
        EXPECT_TRUE(rs.fake.submissions.empty());
        EXPECT_EQ(rs.search()->root.root_done, 0);
    }
}

struct CallbackPlan {
    int mip_calls = 0;
    int result = 0;          // returned from the first MIP call on
    int terminate_at = -1;   // the MIP call that asks to terminate
    KSMmodel *model = nullptr;
};

int planned_callback(Model *, void *, int where, void *usrdata) {
    auto *plan = static_cast<CallbackPlan *>(usrdata);
    if (where != CB_WHERE_MIP) return 0;
    if (plan->mip_calls++ == plan->terminate_at) KSMterminate(plan->model);
    return plan->result;
}

// A user callback's non-zero result ends the root processing with that
// result; a termination asked at the MIP where point stops it with the
// interrupted status.  Neither processes the root to its end.
TEST_F(RootDriver, CallbacksCanEndTheRootProcessing) {
    {
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        CallbackPlan plan;
        plan.result = 12345;
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), planned_callback, nullptr, &plan,
                                   0, CB_WHERE_MASK_ALL),
                  0);
        rs.fake.script = {fractional_outcome(-3.0)};
        EXPECT_EQ(root_node_driver(rs.root(), rs.work()), 12345);
        EXPECT_EQ(plan.mip_calls, 1);
        EXPECT_TRUE(rs.fake.solves.empty());
        EXPECT_EQ(rs.search()->root.root_done, 0);
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0),
                  0);
    }
    {
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        CallbackPlan plan;
        plan.terminate_at = 1;  // in the first re-solve
        plan.model = rs.model();
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), planned_callback, nullptr, &plan,
                                   0, CB_WHERE_MASK_ALL),
                  0);
        rs.fake.script = {fractional_outcome(-3.0)};
        EXPECT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        EXPECT_EQ(rs.search()->header.status, KSM_INTERRUPTED);
        EXPECT_EQ(rs.fake.branch_calls, 0);
        EXPECT_EQ(rs.search()->root.root_done, 0);
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0),
                  0);
    }
}

// Every round of the root reaches the user callback at the MIP where
// point: more rounds, more calls.
TEST_F(RootDriver, EveryRoundReachesTheCallback) {
    int calls[2] = {};
    for (int k = 0; k < 2; k++) {
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        // With CutPasses 0 no round runs; with 1 the one round runs.
        rs.search()->settings.cuts.cut_passes = k;
        CallbackPlan plan;
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), planned_callback, nullptr, &plan,
                                   0, CB_WHERE_MASK_ALL),
                  0);
        rs.fake.script = {fractional_outcome(-3.0)};
        ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        calls[k] = plan.mip_calls;
        ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0),
                  0);
    }
    EXPECT_GE(calls[0], 1);
    EXPECT_GT(calls[1], calls[0]);
}

struct HeuristicCalls {
    int no_incumbent = 0;
    int node = 0;
    int partition = 0;
};
HeuristicCalls *heuristic_calls = nullptr;

// Counts the calls of its call points on a node.
int count_root_points(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *) {
    *outcome = PLUGIN_FOUND_NOTHING;
    if (call->node == nullptr) return 0;
    if (call->point & (HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS)) {
        EXPECT_NE(call->no_incumbent, nullptr);
        heuristic_calls->no_incumbent++;
    }
    if (call->point == HEUR_POINT_NODE) {
        EXPECT_NE(call->node_heuristics, nullptr);
        heuristic_calls->node++;
    }
    if (call->point == HEUR_POINT_ROOT_PARTITION) heuristic_calls->partition++;
    return 0;
}

// The root's heuristics are rows the root asks at its call points: those
// of the root phase only from a Heuristics level (as the search scaled
// it) of 0.025 on, the node heuristics on a fractional root, the
// partition heuristic at the root only with bit 16 of PartitionPlace.
TEST_F(RootDriver, RootHeuristicsFollowTheirParameters) {
    struct Case {
        double heuristics;
        int partition_place;
        bool no_incumbent, partition;
    };
    for (const Case &c : {Case{0.05, 15, true, false}, Case{0.0, 16, false, true}}) {
        SCOPED_TRACE(c.heuristics);
        HeuristicCalls calls;
        heuristic_calls = &calls;
        HeuristicRowsInForce rows({test_heuristic_row(
            "root points",
            HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS | HEUR_POINT_NODE |
                HEUR_POINT_ROOT_PARTITION,
            count_root_points)});
        {
            RootSearch rs(env, small_binary_model());
            ASSERT_NE(rs.search(), nullptr);
            rs.search()->settings.heuristic.heuristics = c.heuristics;
            rs.search_env()->pv.PartitionPlace = c.partition_place;
            rs.fake.script = {fractional_outcome(-3.0)};
            ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        }
        heuristic_calls = nullptr;
        EXPECT_EQ(calls.no_incumbent > 0, c.no_incumbent);
        EXPECT_GT(calls.node, 0);
        EXPECT_EQ(calls.partition > 0, c.partition);
    }
}

int final_root_node_calls = 0;

// Counts the node heuristics' calls on the root after its branching.
int count_final_root_calls(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                           WorkCounter *) {
    *outcome = PLUGIN_FOUND_NOTHING;
    if (call->node != nullptr && call->point == HEUR_POINT_NODE && call->final_root_call != 0)
        final_root_node_calls++;
    return 0;
}

// A root processed inside a helper search (its model linked to a helper
// record) leaves the last heuristics to its owner, and one of kind 1,
// which is there for its root, ends its search as interrupted; outside a
// helper both go on as usual.
TEST_F(RootDriver, InsideAHelperSearchTheRootLeavesItsLastStepsToTheOwner) {
    struct Case {
        const char *name;
        int32_t kind;  // 0: no helper
        int32_t status;
        bool last_heuristics;
    };
    const Case cases[] = {
        {"no helper", 0, KSM_LOADED, true},
        {"helper of kind 1", 1, KSM_INTERRUPTED, false},
        {"helper of kind 4", 4, KSM_LOADED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        final_root_node_calls = 0;
        HeuristicRowsInForce rows(
            {test_heuristic_row("final root", HEUR_POINT_NODE, count_final_root_calls)});
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        Model *model = rs.search()->header.model;
        HelperSearch h{};
        h.model = model;
        h.kind = c.kind;
        if (c.kind != 0) model->links.helper_search = &h;
        rs.fake.script = {fractional_outcome(-3.0)};
        const int rc = root_node_driver(rs.root(), rs.work());
        model->links.helper_search = nullptr;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(rs.search()->header.status, c.status);
        EXPECT_EQ(final_root_node_calls > 0, c.last_heuristics);
    }
}

struct LpPointFixingCalls {
    int calls = 0;
    const NodeRelaxation *relaxation = nullptr;
};
LpPointFixingCalls *lp_point_fixing_calls = nullptr;

int count_lp_point_fixing(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *) {
    *outcome = PLUGIN_FOUND_NOTHING;
    lp_point_fixing_calls->calls++;
    lp_point_fixing_calls->relaxation = call->relaxation;
    return 0;
}

// The small binary model, with the product-term row x0 x2 <= 1 when asked.
MipBuilder small_binary_model_with_product(bool product) {
    const MipBuilder plain = small_binary_model();
    return [=](KSMenv *env, const char *name, KSMmodel **out) {
        int rc = plain(env, name, out);
        if (rc == 0 && product) {
            rc = pending_bilinear_add((*out)->env, *out, 0, nullptr, nullptr, 0, 2, 1.0, '<', 1.0,
                                      nullptr, 0);
            if (rc == 0) rc = KSMupdatemodel(*out);
        }
        return rc;
    };
}

// The root asks the LP-point fixing heuristic's point before its rounds
// when NLPHeur asks for it, heuristics are on and the model has
// product-term rows, with the root's relaxation.
TEST_F(RootDriver, LpPointFixingRunsOnModelsWithProductRows) {
    struct Case {
        int nlpheur;
        double heuristics;
        int32_t products;
        int calls;
    };
    for (const Case &c : {Case{-1, 0.05, 1, 1}, Case{0, 0.05, 1, 0}, Case{-1, 0.0, 1, 0},
                          Case{-1, 0.05, 0, 0}}) {
        SCOPED_TRACE(c.nlpheur * 100 + c.products * 10 + (c.heuristics > 0.0));
        LpPointFixingCalls calls;
        lp_point_fixing_calls = &calls;
        HeuristicRowsInForce rows(
            {test_heuristic_row("LP point", HEUR_POINT_ROOT_LP_POINT, count_lp_point_fixing)});
        {
            RootSearch rs(env, small_binary_model_with_product(c.products > 0));
            ASSERT_NE(rs.search(), nullptr);
            ASSERT_EQ(rs.search()->header.model->data->num_bilinear, c.products);
            rs.search_env()->pv.NLPHeur = c.nlpheur;
            // The search reads the level asked from its settings, taken
            // when it was made.
            rs.search()->settings.heuristic.requested = c.heuristics;
            rs.fake.script = {fractional_outcome(-3.0)};
            ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
            if (c.calls > 0) {
                EXPECT_NE(calls.relaxation, nullptr);
            }
        }
        lp_point_fixing_calls = nullptr;
        EXPECT_EQ(calls.calls, c.calls);
    }
}

// The per-round callback step prints the root's progress line when one is
// due (here OutputFlag 2: always), but not before any node was explored.
TEST_F(RootDriver, ProgressLineWhenDue) {
    for (const double explored : {0.0, 3.0}) {
        SCOPED_TRACE(explored);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        std::string log;
        capture_model_log(rs.model(), &log);
        rs.search_env()->pv.OutputFlag = 2;
        rs.search()->nodes.explored_nodes = explored;
        ASSERT_EQ(root_progress_callbacks(rs.search(), 0, rs.work()), 0);
        rs.search_env()->callbacks.log_callback = nullptr;
        rs.search_env()->pv.OutputFlag = 0;
        EXPECT_EQ(log.find("Expl Unexpl") != std::string::npos, explored > 0.0) << log;
    }
}

// The ill-conditioning guard of a fractional root: the largest finite
// bound times the basis' condition estimate (1 here, without a factor)
// above 1e15 asks for Markowitz tolerance 0.1, above 1e18 for 0.5; a
// MarkowitzTol the user set turns the guard off.
TEST_F(RootDriver, IllConditioningGuard) {
    struct Case {
        double big_bound;
        double user_markowitz;
        double expected;
    };
    const double start = 0.0078125;
    const Case cases[] = {
        {1e5, start, start}, {2e15, start, 0.1}, {2e18, start, 0.5}, {2e18, 0.01, 0.01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.big_bound);
        RootSearch rs(env, model_with({'B', 'B', 'I'}, {1, 1, c.big_bound},
                                      {{{0, 1}, {1, 1}, '<', 1.0}, {{1, 2}, {1, 1}, '<', 1.0}}));
        ASSERT_NE(rs.search(), nullptr);
        rs.search_env()->pv.MarkowitzTol = c.user_markowitz;
        rs.search()->settings.relaxation.markowitz_tol = c.user_markowitz;
        rs.fake.script = {fractional_outcome(-3.0)};
        ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
        EXPECT_EQ(rs.search()->settings.relaxation.markowitz_tol, c.expected);
    }
}

// Cuts of the active pool that the relaxation lacks are re-solved in; a
// re-solve that takes none of them in ends that step instead of repeating
// it (here the scripted relaxation never takes a cut, and the cut joins
// the active pool at the first solve, after the relaxation was built with
// the active cuts of its time).
TEST_F(RootDriver, ActiveCutsOutsideTheLpEndAfterAResolveThatTakesNone) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    CutManager *manager = rs.search()->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    int32_t ind[2] = {0, 2};
    double val[2] = {1.0, 1.0};
    PoolCut *cut = nullptr;
    ASSERT_EQ(pool_cut_build(rs.search_env(), 2, ind, val, '<', 1.0, 0, &cut), 0);
    int added = 0;
    ASSERT_EQ(cut_pool_take(rs.search_env(), &manager->stored, cut, &added), 0);
    ASSERT_EQ(added, 1);
    // The active pool refers to the stored cut.
    ASSERT_EQ(manager->active.list.cuts.reserve(rs.search_env(), 2), 0);
    rs.fake.on_solve = [manager, cut]() {
        if (manager->active.list.count > 0) return;
        manager->active.list.cuts.data()[0] = cut;
        manager->active.list.count = 1;
    };
    rs.search()->settings.cuts.cut_passes = 1;
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    int round0 = 0;
    for (const FakeRoot::Solve &s : rs.fake.solves)
        if (s.round == 0) round0++;
    EXPECT_EQ(round0, 2);
    EXPECT_EQ(rs.search()->root.root_done, 1);
}

// A search without a root node has nothing to process.
TEST_F(RootDriver, NoRootNodeIsNoWork) {
    MipNode *none = nullptr;
    WorkCounter work;
    work_counter_init(&work, 0);
    EXPECT_EQ(root_node_driver(&none, &work), 0);
    EXPECT_EQ(root_node_driver(nullptr, &work), 0);
}

// A search made with its root processed on the real relaxation: the
// model built by the test with a copy of it in its presolve slot.
class ProcessedRoot {
  public:
    ProcessedRoot(KSMenv *env, const MipBuilder &build) {
        EXPECT_EQ(build(env, "user", &model_), 0);
        if (model_ == nullptr) return;
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(build(KSMgetenv(model_), "presolved", &presolved), 0);
        model_->presolve_link.presolved = presolved;
        work_counter_init(&work_, 0);
        rc_ = mip_create_search(model_, nullptr, 0, 0, &search_, &work_);
    }
    ~ProcessedRoot() {
        if (search_ != nullptr) mip_free_search(search_->header.env, &search_);
        KSMfreemodel(model_);
    }
    ProcessedRoot(const ProcessedRoot &) = delete;
    ProcessedRoot &operator=(const ProcessedRoot &) = delete;

    int rc() const { return rc_; }
    MipSearch *search() const { return search_; }

  private:
    KSMmodel *model_ = nullptr;
    MipSearch *search_ = nullptr;
    WorkCounter work_{};
    int rc_ = 0;
};

// On the real relaxation: an integral root LP point is taken and closes
// the gap (min x0 + x1 over binaries with x0 + x1 >= 1: optimum 1); a
// fractional one is recorded as the root bound (max x0 + x1 + x2 with
// pairwise sums at most 1: LP optimum 1.5); an infeasible relaxation
// (x0 + x1 >= 3) settles the search infeasible.
TEST_F(RootDriver, RootProcessingOnTheRelaxation) {
    {
        ProcessedRoot pr(env, model_with({'B', 'B'}, {1, 1}, {{{0, 1}, {1, 1}, '>', 1.0}}, {},
                                         {1.0, 1.0}));
        ASSERT_EQ(pr.rc(), 0);
        MipSearch *search = pr.search();
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(search->header.status, KSM_OPTIMAL);
        EXPECT_NEAR(mip_pool_best_obj(search), 1.0, 1e-6);
        const double *x = mip_incumbent_x(search);
        ASSERT_NE(x, nullptr);
        EXPECT_GE(x[0] + x[1], 1.0 - 1e-6);
        for (int j = 0; j < 2; j++) EXPECT_TRUE(x[j] == 0.0 || x[j] == 1.0) << j;
    }
    {
        // Without cuts: the clique cut of the three pairs would close the
        // root's gap; so would a heuristic's solution of objective -1.
        ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        ProcessedRoot pr(env, triangle_model());
        ASSERT_EQ(KSMsetintparam(env, "Cuts", -1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.05), 0);
        ASSERT_EQ(pr.rc(), 0);
        MipSearch *search = pr.search();
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(search->header.status, 1);
        EXPECT_EQ(search->root.root_done, 1);
        EXPECT_NEAR(search->root.root_bound, -1.5, 1e-6);
        EXPECT_NEAR(search->root.root_lp_obj, -1.5, 1e-6);
        EXPECT_NEAR(mip_objective_bound(search, 0), -1.5, 1e-6);
    }
    {
        ProcessedRoot pr(env, model_with({'B', 'B'}, {1, 1}, {{{0, 1}, {1, 1}, '>', 3.0}}));
        ASSERT_EQ(pr.rc(), 0);
        ASSERT_NE(pr.search(), nullptr);
        EXPECT_EQ(pr.search()->header.status, KSM_INFEASIBLE);
        EXPECT_EQ(mip_solution_count(pr.search()), 0);
    }
}

class RootDriverSweep : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1)); }
    void TearDown() override { KSMfreeenv(env); }
    CountingHeap heap;
    KSMenv *env = nullptr;
};

// A search's creation with its root processed on the real relaxation,
// with every allocation failing in turn: each failure gives back all that
// was allocated (the relaxation included) and reports 10001, and the
// model is left fit for the next try.
TEST_F(RootDriverSweep, RootProcessingFailsCleanlyAtEveryAllocation) {
    // A heuristic's solution would end the triangle's search at the root,
    // before its processing is recorded as done.
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    const MipBuilder build = triangle_model();
    KSMmodel *model = nullptr;
    ASSERT_EQ(build(env, "user", &model), 0);
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(build(KSMgetenv(model), "presolved", &presolved), 0);
    model->presolve_link.presolved = presolved;
    WorkCounter work;
    work_counter_init(&work, 0);
    int rc = ERR_OUT_OF_MEMORY;
    long budget = 0;
    for (; rc == ERR_OUT_OF_MEMORY; budget++) {
        // The row-wise index a query builds stays with the model it
        // indexes; it is not the search's.
        free_row_matrix(presolved);
        const long before = heap.live;
        heap.budget = budget;
        MipSearch *search = nullptr;
        rc = mip_create_search(model, nullptr, 0, 0, &search, &work);
        heap.budget = -1;
        free_row_matrix(presolved);
        if (rc == 0) {
            ASSERT_NE(search, nullptr);
            EXPECT_EQ(search->root.root_done, 1);
            EXPECT_NEAR(search->root.root_bound, -1.5, 1e-6);
            mip_free_search(model->env, &search);
        } else {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
            EXPECT_EQ(search, nullptr);
        }
        EXPECT_EQ(heap.live, before) << budget;
    }
    EXPECT_GT(budget, 1);
    KSMfreemodel(model);
}

class RootDriverHelpers : public QuietEnvTest {
  protected:
    RootDriverHelpers() : QuietEnvTest(1) {}
};

// Two integer objective columns x0, x1 in [0, 10] (objective 1 each) and
// 100 rows -x_c - z <= -rhs[c] per column, each with a continuous z in
// [0, 1] of its own: x_c >= rhs[c] - 1.  sign flips the coefficient of x0
// in its first row.
MipBuilder probing_model(const double rhs[2], double sign) {
    const int rows = 100;
    std::vector<char> types = {'I', 'I'};
    std::vector<double> ub = {10, 10};
    std::vector<double> obj = {1, 1};
    std::vector<FixtureRow> list;
    for (int c = 0; c < 2; c++)
        for (int r = 0; r < rows; r++) {
            const int z = static_cast<int>(types.size());
            types.push_back('C');
            ub.push_back(1.0);
            obj.push_back(0.0);
            const double a = c == 0 && r == 0 ? sign : -1.0;
            list.push_back({{c, z}, {a, -1.0}, '<', -rhs[c]});
        }
    return model_with(types, ub, list, {}, obj);
}

// Objective-bound probing by presolve: each objective column's lower bound
// rises while presolve proves the model infeasible with the column at it;
// with both raised the search's cut passes and Heuristics level change
// (its settings, not the parameters).  A positive coefficient of either
// column keeps the probing off.
TEST_F(RootDriverHelpers, ObjectiveBoundProbing) {
    // The probing starts from the model's bounds: the search domain keeps
    // them instead of raising the columns by the rows at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    struct Case {
        const char *what;
        double rhs[2];
        double sign;
        double lower[2];
        bool settings_change;
    };
    const Case cases[] = {
        {"both columns at least 1", {1.5, 1.5}, -1.0, {1.0, 1.0}, true},
        {"x0 free to be 0", {0.5, 1.5}, -1.0, {0.0, 1.0}, false},
        {"x1 at least 2", {1.5, 2.5}, -1.0, {1.0, 2.0}, true},
        {"a positive coefficient of x0", {1.5, 1.5}, 1.0, {0.0, 0.0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, probing_model(c.rhs, c.sign));
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        search->settings.cuts.cut_passes = -1;
        search->settings.heuristic.heuristics = 0.05;
        ASSERT_EQ(root_objective_bound_probing(rs.node(), rs.work()), 0);
        EXPECT_EQ(mip_domain_lb(search)[0], c.lower[0]);
        EXPECT_EQ(mip_domain_lb(search)[1], c.lower[1]);
        EXPECT_EQ(search->settings.cuts.cut_passes, c.settings_change ? 3 : -1);
        EXPECT_EQ(search->settings.heuristic.heuristics, c.settings_change ? 0.1 : 0.05);
        EXPECT_EQ(rs.search_env()->pv.CutPasses, -1);
        EXPECT_EQ(rs.search_env()->pv.Heuristics, 0.05);
    }
}

TEST_F(RootDriverHelpers, SetPartitioningNeedsUnitEqualitiesOverBinaries) {
    const std::vector<FixtureRow> partition = {{{0, 1}, {1, 1}, '=', 1.0},
                                               {{1, 2}, {1, 1}, '=', 1.0}};
    struct Case {
        const char *what;
        MipBuilder build;
        bool empty_objective;
        bool expected;
    };
    const Case cases[] = {
        {"partitioning rows, empty objective", model_with({'B', 'B', 'B'}, {1, 1, 1}, partition),
         true, true},
        {"an objective without a solution one step above the root bound",
         model_with({'B', 'B', 'B'}, {1, 1, 1}, partition), false, false},
        {"a packing row",
         model_with({'B', 'B', 'B'}, {1, 1, 1},
                    {{{0, 1}, {1, 1}, '=', 1.0}, {{1, 2}, {1, 1}, '<', 1.0}}),
         true, false},
        {"a coefficient 2",
         model_with({'B', 'B', 'B'}, {1, 1, 1},
                    {{{0, 1}, {1, 2}, '=', 1.0}, {{1, 2}, {1, 1}, '=', 1.0}}),
         true, false},
        {"a right-hand side 2",
         model_with({'B', 'B', 'B'}, {1, 1, 1},
                    {{{0, 1}, {1, 1}, '=', 2.0}, {{1, 2}, {1, 1}, '=', 1.0}}),
         true, false},
        {"an integer column", model_with({'I', 'B', 'B'}, {1, 1, 1}, partition), true, false},
        {"no rows", model_with({'B', 'B'}, {1, 1}, {}), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, c.build);
        ASSERT_NE(rs.search(), nullptr);
        rs.search()->objective.objective_step = c.empty_objective ? -1e100 : 1.0;
        rs.search()->root.root_bound = -3.0;
        EXPECT_EQ(mip_is_set_partitioning(rs.search()), c.expected);
    }
}

// The substitutions a search counts as new: its own, less those its
// parent already had when its presolve ran.
TEST_F(RootDriverHelpers, NewSubstitutionsDiscountTheParents) {
    struct Case {
        int32_t own, parent_count, parent_base;
        bool with_parent;
        int expected;
    };
    const Case cases[] = {
        {4, 0, 0, false, 4}, {4, 5, 5, true, 4}, {10, 5, 2, true, 7}, {1, 5, 2, true, 0},
    };
    for (const Case &c : cases) {
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        MipSearch parent;
        parent.substitutions.substitution_count = c.parent_count;
        parent.substitutions.substitutions_at_presolve = c.parent_base;
        MipSearch *search = rs.search();
        search->substitutions.substitution_count = c.own;
        search->links.parent = c.with_parent ? &parent : nullptr;
        EXPECT_EQ(mip_new_substitution_count(search), c.expected) << c.own << " " << c.parent_count;
        search->links.parent = nullptr;
    }
}

// With 20 columns a restart is warranted by more than 20 / 5 + 10 = 14
// new fixings and substitutions.
TEST_F(RootDriverHelpers, FixingsWarrantARestartBeyondAFifth) {
    struct Case {
        int32_t fixed, substitutions;
        bool expected;
    };
    for (const Case &c : {Case{14, 0, false}, Case{15, 0, true}, Case{10, 5, true},
                          Case{10, 4, false}}) {
        RootSearch rs(env, model_with(std::vector<char>(20, 'B'), std::vector<double>(20, 1.0),
                                      {{{0, 1}, {1, 1}, '<', 1.0}}));
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        for (int32_t j = 0; j < c.fixed; j++)
            ASSERT_EQ(change_node_bound(search, j, '<', 0.0, rs.work()), 0);
        search->substitutions.substitution_count = c.substitutions;
        EXPECT_EQ(mip_fixings_warrant_restart(rs.search_env(), search), c.expected)
            << c.fixed << " " << c.substitutions;
    }
}

// The reductions the symmetry record counts join the fixings only while
// aggregation is on: 10 fixings and 2 + 2 + 1 reductions pass 14.
TEST_F(RootDriverHelpers, SymmetryReductionsWarrantARestartWithAggregation) {
    for (int aggregate : {1, 0}) {
        ASSERT_EQ(KSMsetintparam(env, "Aggregate", aggregate), 0);
        RootSearch rs(env, model_with(std::vector<char>(20, 'B'), std::vector<double>(20, 1.0),
                                      {{{0, 1}, {1, 1}, '<', 1.0}}));
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        for (int32_t j = 0; j < 10; j++)
            ASSERT_EQ(change_node_bound(search, j, '<', 0.0, rs.work()), 0);
        EXPECT_FALSE(mip_fixings_warrant_restart(rs.search_env(), search));
        MipSymmetry *record = mip_symmetry_alloc(rs.search_env(), 1, 1, 0, 0, 0, 20);
        ASSERT_NE(record, nullptr);
        record->kind3_moved_columns = 2;
        record->kind4_moved_columns = 2;
        record->kind5_moved_columns = 1;
        search->symmetry.symmetry = record;
        EXPECT_EQ(mip_fixings_warrant_restart(rs.search_env(), search), aggregate != 0)
            << "Aggregate " << aggregate;
        record->kind5_moved_columns = 0;
        EXPECT_FALSE(mip_fixings_warrant_restart(rs.search_env(), search));
        mip_symmetry_data_free(rs.search_env(), &search->symmetry.symmetry);
    }
}

// Without an incumbent the root's relaxation point, rounded on its integer
// columns, is kept with its objective while no better-ranked point is.
TEST_F(RootDriverHelpers, RoundedRelaxationPointIsKeptByRank) {
    // Column 2 stays continuous: no implied-integer detection.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IMPLIEDINT", 0), 0);
    RootSearch rs(env, model_with({'I', 'B', 'C'}, {3, 1, 5}, {{{0, 1}, {1, 1}, '<', 3.0}}));
    ASSERT_NE(rs.search(), nullptr);
    MipNode *node = rs.node();
    std::vector<double> x = {2.5, 0.6, 0.4};
    node->record->state = NODE_FRACTIONAL;
    node->record->lp_data->x = x.data();
    node->record->lp_data->fractional_count = 2;
    ASSERT_EQ(mip_store_rounded_lp_point(rs.search_env(), node, rs.work()), 0);
    const MipNearFeasible &slot = rs.search()->near_feasible;
    ASSERT_NE(slot.near_feasible_point.data(), nullptr);
    EXPECT_EQ(slot.near_feasible_point.data()[0], 3.0);
    EXPECT_EQ(slot.near_feasible_point.data()[1], 1.0);
    EXPECT_EQ(slot.near_feasible_point.data()[2], 0.4);
    EXPECT_DOUBLE_EQ(slot.near_feasible_objective, -3.0 - 2.0 - 1.2);
    EXPECT_EQ(slot.near_feasible_rank, 2);
    // A worse-ranked point leaves it; a better-ranked one replaces it.
    std::vector<double> y = {0.4, 0.2, 1.0};
    node->record->lp_data->x = y.data();
    node->record->lp_data->fractional_count = 3;
    ASSERT_EQ(mip_store_rounded_lp_point(rs.search_env(), node, rs.work()), 0);
    EXPECT_EQ(slot.near_feasible_point.data()[0], 3.0);
    node->record->lp_data->fractional_count = 1;
    ASSERT_EQ(mip_store_rounded_lp_point(rs.search_env(), node, rs.work()), 0);
    EXPECT_EQ(slot.near_feasible_point.data()[0], 0.0);
    EXPECT_EQ(slot.near_feasible_rank, 1);
    // A node without a usable relaxation point leaves the slot alone.
    node->record->state = NODE_POSTPONED;
    node->record->lp_data->fractional_count = 0;
    ASSERT_EQ(mip_store_rounded_lp_point(rs.search_env(), node, rs.work()), 0);
    EXPECT_EQ(slot.near_feasible_rank, 1);
}

// VarBranch automatic becomes 1 when the columns with a reduced cost
// above 10 OptimalityTol are at most a fifth of the columns and rows (here
// 9 + 1); a model of binary and integer columns keeps it, except inside a
// helper search.
TEST_F(RootDriverHelpers, BranchingVariableChoiceFromReducedCosts) {
    const std::vector<char> binaries(9, 'B');
    std::vector<char> mixed = binaries;
    mixed[0] = 'I';
    struct Case {
        const char *what;
        std::vector<char> types;
        std::vector<double> reduced_costs;
        int32_t var_branch;
        bool in_helper;
        int32_t expected;
    };
    const Case cases[] = {
        {"two large reduced costs", binaries, {1, -1, 1e-6, 0, 0, 0, 0, 0, 0}, -1, false, 1},
        {"three large reduced costs", binaries, {1, -1, 1e-4, 0, 0, 0, 0, 0, 0}, -1, false, -1},
        {"VarBranch set by the user", binaries, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, 0},
        {"binary and integer columns", mixed, {0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, false, -1},
        {"binary and integer columns in a helper search", mixed, {0, 0, 0, 0, 0, 0, 0, 0, 0},
         -1, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, model_with(c.types, std::vector<double>(9, 1.0),
                                      {{{0, 1}, {1, 1}, '<', 1.0}}));
        ASSERT_NE(rs.search(), nullptr);
        Model *model = rs.search()->header.model;
        HelperSearch helper{};
        helper.model = model;
        helper.num_vars = model->data->num_vars;
        if (c.in_helper) model->links.helper_search = &helper;
        rs.search()->settings.strategy.var_branch = c.var_branch;
        root_choose_var_branch(model, rs.search(), c.reduced_costs.data());
        model->links.helper_search = nullptr;
        EXPECT_EQ(rs.search()->settings.strategy.var_branch, c.expected);
    }
}

// The root's lead over the helper search without cuts: none is asked for
// before that helper reports, in the first rounds while little work has
// passed since the first root LP solve ended (however much the search
// spent before it, and none before that solve), or on a model with product
// terms; otherwise the root's bound less the reported one, negative while
// the helper is ahead.
TEST_F(RootDriverHelpers, LeadOverTheSearchWithoutCuts) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    ASSERT_NE(queue, nullptr);
    struct Case {
        const char *what;
        double reported;
        int32_t round;
        double root_lp_solved;  // the work when the first root LP solve ended
        double work;            // the work now
        double lead;
    };
    const Case cases[] = {
        {"no report yet", -1e100, 5, 0.0, 2e9, 3.0 + 1e100},
        {"helper ahead", 5.0, 5, 0.0, 2e9, -2.0},
        {"helper behind", 1.0, 4, 0.0, 0.0, 2.0},
        {"helper ahead in round 3 after little work", 5.0, 3, 0.0, 5e8, 0.0},
        {"helper ahead in round 3 after much work", 5.0, 3, 0.0, 1e9, -2.0},
        {"round 3, much work before the root LP, little after", 5.0, 3, 8e8, 1.2e9, 0.0},
        {"round 3, much work after the root LP", 5.0, 3, 1e8, 1.1e9, -2.0},
        {"round 3 before the root LP was solved", 5.0, 3, -1.0, 2e9, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        queue->driver_bounds[0] = c.reported;
        search->root.root_lp_solved_work = c.root_lp_solved;
        EXPECT_EQ(root_no_cut_lead(search, 3.0, c.round, c.work), c.lead);
    }
    queue->driver_bounds[0] = 5.0;
    ModelData *data = search->header.model->data;
    const int32_t saved = data->num_bilinear;
    data->num_bilinear = 1;
    EXPECT_EQ(root_no_cut_lead(search, 3.0, 5, 2e9), 0.0) << "a model with product terms";
    data->num_bilinear = saved;
    queue->driver_bounds[0] = -1e100;
}

// The work left to the branching rounds inside the root rounds: a tenth of
// the search's own total plus 1e7, less its own branching Timer.  After a
// tree restart the nested search is not charged with the branching of the
// trees before it (the root search's Timer), which would leave it no
// branching rounds at all; a running Timer counts its elapsed work.
TEST_F(RootDriverHelpers, BranchingRoundsChargeOnlyTheSearchsOwnBranching) {
    SearchBuilder root(env);
    ASSERT_NE(root.get(), nullptr);
    MipSearch *first = root.get();
    MipSearch *nested = root.add_nested();
    ASSERT_NE(nested, nullptr);
    WorkCounter counter{};
    counter.work = 1000.0;
    Timer &first_branching = first->timing.timers.phase[MIP_TIMER_BRANCHING];
    timer_init(&first_branching, 0);
    first_branching.value = 5e7;  // the trees before the restart
    first->timing.timer_total = 1e8;
    Timer &nested_branching = nested->timing.timers.phase[MIP_TIMER_BRANCHING];
    timer_init(&nested_branching, 0);
    nested->timing.timer_total = 1e6;
    EXPECT_NEAR(root_branching_work_left(first, &counter), 2e7 - 5e7, 1.0);
    EXPECT_NEAR(root_branching_work_left(nested, &counter), 1e5 + 1e7, 1.0);
    nested_branching.value = 4e6;
    EXPECT_NEAR(root_branching_work_left(nested, &counter), 1e5 + 6e6, 1.0);
    timer_start(&nested_branching, &counter);
    counter.work += 1e7;
    EXPECT_NEAR(root_branching_work_left(nested, &counter), 1e5 - 4e6, 1.0);
    timer_stop(&nested_branching, &counter);
    EXPECT_NEAR(root_branching_work_left(nested, nullptr), 1e5 - 4e6, 1.0);
}

// Threads left for helper searches: one for the search itself and one per
// helper started, never below zero.
TEST_F(RootDriverHelpers, FreeHelperThreads) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    search->header.thread_count = 8;
    search->parts.helper_count = 2;
    EXPECT_EQ(mip_free_helper_threads(search, nullptr), 5);
    search->header.thread_count = 1;
    EXPECT_EQ(mip_free_helper_threads(search, nullptr), 0);
}

}  // namespace
