// Helper searches beside a search: which kinds the slots get, what a
// helper hands over and when, stopping a helper that is still running,
// and, through the public interface, that runs on eight threads (where the
// root starts helpers) stay repeatable.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_shared.h"
#include "mip/search/helper_searches.h"
#include "mip/search/helper_warm_start.h"
#include "mip/branching/node_basis.h"
#include "mip/relaxation/node_relaxation.h"
#include "hand_node.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "runtime/alloc.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "root_fixture.h"
#include "model/solution_eval.h"
#include "model_search_fixture.h"
#include "off_thread_heap.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

struct AutomaticKindCase {
    const char *name;
    int32_t k;
    int32_t open_scenarios;
    int tree_restart;
    int restarts_and_cuts;
    int big_model;
    int32_t expected;
};

TEST(HelperAutomaticKind, TableOfSlots) {
    const AutomaticKindCase cases[] = {
        {"first plain slot has no cuts", 0, 0, 0, 0, 0, 2},
        {"second plain slot presolves", 1, 0, 0, 0, 0, 10},
        {"third plain slot", 2, 0, 0, 0, 0, 5},
        {"fourth plain slot", 3, 0, 0, 0, 0, 1},
        {"fifth plain slot drops heuristics", 4, 0, 0, 0, 0, 7},
        {"later plain slots", 7, 0, 0, 0, 0, 4},
        {"a big model leaves the slot empty", 0, 0, 0, 0, 1, 0},
        {"a big model leaves later slots empty", 6, 0, 0, 0, 1, 0},
        {"first slot after a tree restart", 0, 0, 1, 0, 0, 10},
        {"second slot after a tree restart", 1, 0, 1, 0, 0, 1},
        {"third slot after a tree restart", 2, 0, 1, 0, 0, 7},
        {"fifth slot after a tree restart without cuts", 4, 0, 1, 0, 0, 6},
        {"fifth slot after a tree restart with cuts", 4, 0, 1, 1, 0, 3},
        {"other slots after a tree restart", 3, 0, 1, 0, 0, 4},
        {"a tree restart ignores the model size", 0, 0, 1, 0, 1, 10},
        {"one slot per open scenario", 1, 3, 0, 0, 0, 9},
        {"beyond the open scenarios", 3, 3, 0, 0, 0, 1},
        {"a single open scenario", 0, 1, 0, 0, 0, 2},
    };
    for (const AutomaticKindCase &c : cases)
        EXPECT_EQ(helper_automatic_kind(c.k, c.open_scenarios, c.tree_restart,
                                        c.restarts_and_cuts, c.big_model),
                  c.expected)
            << c.name;
}

// A search over a small knapsack and over stein27, with helpers started
// on it directly.
class HelperSearchTest : public ModelSearchTest {
  protected:
    // max sum v_j x_j s.t. sum w_j x_j <= 41 over 14 binaries, minimized
    // as its negative; *best is the optimum found by enumeration.
    void build_knapsack(double *best) {
        const std::vector<double> v = {12, 7, 9, 15, 4, 11, 8, 13, 6, 10, 5, 14, 3, 9};
        w = {7, 5, 6, 9, 3, 8, 5, 9, 4, 7, 3, 10, 2, 6};
        const int n = static_cast<int>(v.size());
        std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
        for (int j = 0; j < n; j++) obj[j] = -v[j];
        TestRow row;
        for (int j = 0; j < n; j++) {
            row.ind.push_back(j);
            row.val.push_back(w[j]);
        }
        row.sense = '<';
        row.rhs = 41;
        ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, std::string(n, 'B'), {row}));
        builder_.reset();
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder_));
        *best = 0.0;
        for (int mask = 0; mask < (1 << n); mask++) {
            double value = 0.0, weight = 0.0;
            for (int j = 0; j < n; j++)
                if ((mask >> j) & 1) {
                    value += v[j];
                    weight += w[j];
                }
            if (weight <= 41 && -value < *best) *best = -value;
        }
    }

    std::vector<double> w;  // the knapsack's weights

    // Turns the built minimisation model into the maximisation of its
    // negated objective (the same problem) and builds the search anew;
    // *best, the minimum, becomes the maximum.
    void maximise_negated(double *best) {
        const int n = model->data->num_vars;
        std::vector<double> c(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        for (double &v : c) v = -v;
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        builder_.reset();
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder_));
        *best = -*best;
    }

    int32_t helpers_in_slots() {
        int32_t count = 0;
        for (HelperSearch *h : search()->parts.helpers)
            if (h != nullptr) count++;
        return count;
    }

    WorkCounter counter() {
        WorkCounter w;
        work_counter_init(&w, 0);
        return w;
    }
};

TEST_F(HelperSearchTest, AHelperHandsOverItsBestSolutionOnceItsWorkIsReached) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    WorkCounter work = counter();
    ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 1, &work), 0);
    ASSERT_EQ(search()->parts.helper_count, 1);
    ASSERT_EQ(helpers_in_slots(), 1);
    HelperSearch *h = search()->parts.helpers[0];
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 2);
    // The copy keeps the owner's columns and runs on one thread.
    EXPECT_EQ(h->num_vars, model->data->num_vars);
    EXPECT_EQ(h->model->env->pv.Threads, 1);
    // Owner work beyond anything the helper can reach: the collection
    // waits for the helper's end, takes its solutions and frees it.
    work.work = 1e300;
    ASSERT_EQ(collect_helper_results(search(), &work), 0);
    EXPECT_EQ(helpers_in_slots(), 0);
    ASSERT_EQ(mip_has_incumbent(search()), 1);
    EXPECT_NEAR(mip_incumbent_obj(search()), best, 1e-6);
    // The point is the owner's own check's: feasible in the model as built.
    const double *x = mip_incumbent_x(search());
    ASSERT_NE(x, nullptr);
    double weight = 0.0;
    for (int j = 0; j < model->data->num_vars; j++) {
        EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << j;
        weight += w[j] * x[j];
    }
    EXPECT_LE(weight, 41 + 1e-6);
    ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    EXPECT_EQ(search()->parts.helper_count, 0);
}

// A maximised model: the helper reports objectives in the user's sense,
// so every later, better point of its search has a larger objective.
// Each one must still reach the owner, which ends at the helper's optimum
// and not at its first point.  On stein27 (its objective negated) the
// helper improves on its first point; the knapsack's first is its best.
TEST_F(HelperSearchTest, AHelperOfAMaximisedModelHandsOverEveryImprovingPoint) {
    struct Case {
        const char *name;
        const char *file;  // a MIPLIB model, negated; null: the knapsack
    };
    const Case cases[] = {{"knapsack", nullptr}, {"stein27", "stein27"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double best = 0.0;
        if (c.file == nullptr) {
            ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
        } else {
            const std::string file = (miplib_folder() / (std::string(c.file) + ".mps.gz")).string();
            best = miplib_optimum(miplib_folder(), c.file);
            if (!std::filesystem::exists(file) || std::isnan(best)) continue;
            release();
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        // max -c x is the same problem as min c x.
        ASSERT_NO_FATAL_FAILURE(maximise_negated(&best));
        WorkCounter work = counter();
        ASSERT_EQ(start_helper_searches(search(), nullptr, 4, 1, &work), 0);
        ASSERT_NE(search()->parts.helpers[0], nullptr);
        work.work = 1e300;
        ASSERT_EQ(collect_helper_results(search(), &work), 0);
        EXPECT_EQ(helpers_in_slots(), 0);
        ASSERT_EQ(mip_has_incumbent(search()), 1);
        // The search minimises -(user objective): the incumbent is the
        // negated optimum of the maximised model.
        EXPECT_NEAR(mip_incumbent_obj(search()), -best, 1e-6 * std::max(1.0, std::fabs(best)));
        double user_obj = 0.0;
        ASSERT_EQ(solution_user_objective(model, mip_incumbent_x(search()), &user_obj), 1);
        EXPECT_NEAR(user_obj, best, 1e-6 * std::max(1.0, std::fabs(best)));
        ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    }
}

// The hinted helper fixes the columns whose hint has priority 2 or more
// (and lies within the column's bounds) in its copy; a copy so restricted
// proves no bound for the owner and reports none, while its points still
// reach the owner.
TEST_F(HelperSearchTest, TheHintedHelperFixesStrongHintsAndThenReportsNoBound) {
    struct Hint {
        int32_t column;
        double value;
        int32_t priority;
    };
    struct Case {
        const char *name;
        std::vector<Hint> hints;
        std::vector<int32_t> fixed;  // the columns fixed in the copy
    };
    const Case cases[] = {
        {"strong hints are fixed, weak ones and those off bounds are not",
         {{0, 1.0, 2}, {3, 0.0, 5}, {5, 1.0, 1}, {7, 3.0, 2}},
         {0, 3}},
        {"only weak hints", {{0, 1.0, 1}, {1, 0.0, 0}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double best = 0.0;
        ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
        const int n = model->data->num_vars;
        Env *e = search()->header.env;
        ASSERT_EQ(search()->takeovers.hint_values.reserve(e, n), 0);
        ASSERT_EQ(search()->takeovers.hint_priorities.reserve(e, n), 0);
        for (int j = 0; j < n; j++) {
            search()->takeovers.hint_values[j] = 1e101;
            search()->takeovers.hint_priorities[j] = 0;
        }
        for (const Hint &hint : c.hints) {
            search()->takeovers.hint_values[hint.column] = hint.value;
            search()->takeovers.hint_priorities[hint.column] = hint.priority;
        }
        WorkCounter work = counter();
        ASSERT_EQ(start_helper_searches(search(), nullptr, 8, 1, &work), 0);
        HelperSearch *h = search()->parts.helpers[0];
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->kind, 8);
        std::vector<bool> fixed(n, false);
        for (int32_t j : c.fixed) fixed[j] = true;
        for (int j = 0; j < n; j++) {
            const double lb = h->model->data->lin.lb[j], ub = h->model->data->lin.ub[j];
            EXPECT_EQ(lb == ub, fixed[j]) << j;
            if (fixed[j]) {
                EXPECT_EQ(lb, search()->takeovers.hint_values[j]) << j;
            }
        }
        while (std::atomic_ref<int32_t>(h->done).load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        EXPECT_EQ(h->result, 0);
        EXPECT_EQ(h->report_bounds, c.fixed.empty() ? 1 : 0);
        EXPECT_EQ(h->reports.count > 0, c.fixed.empty());
        // Bounds and cuts of the restricted copy stay with it.
        EXPECT_EQ(h->bounds.count, 0);
        EXPECT_EQ(h->cuts.count, 0);
        work.work = 1e300;
        ASSERT_EQ(collect_helper_results(search(), &work), 0);
        ASSERT_EQ(mip_has_incumbent(search()), 1);
        const double *x = mip_incumbent_x(search());
        double weight = 0.0;
        for (int j = 0; j < n; j++) {
            weight += w[j] * x[j];
            if (fixed[j]) {
                EXPECT_NEAR(x[j], search()->takeovers.hint_values[j], 1e-9) << j;
            }
        }
        EXPECT_LE(weight, 41 + 1e-6);
        EXPECT_GE(mip_incumbent_obj(search()), best - 1e-6);
        if (c.fixed.empty()) {
            EXPECT_NEAR(mip_incumbent_obj(search()), best, 1e-6);
        }
        ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    }
}

// A cut class the user switched keeps its switch in a helper, whose cuts
// reach the owner, and so do the row aggregation passes; the cut-free kinds
// switch every class and the aggregation off but outer approximation.
TEST_F(HelperSearchTest, HelpersKeepTheUsersCutClasses) {
    struct Case {
        const char *name;
        int32_t kind;
        int cover;     // the user's CoverCuts
        int expected;  // the helper's
    };
    const Case cases[] = {
        {"a class turned off stays off", 4, 0, 0},
        {"a class turned up stays up", 5, 2, 2},
        {"an automatic class stays automatic", 7, -1, -1},
        {"the cut-free helper turns a class off", 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double best = 0.0;
        ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
        Env *e = search()->header.env;
        e->pv.CoverCuts = c.cover;
        e->pv.CutAggPasses = c.cover;
        e->pv.OACuts = 1;
        WorkCounter work = counter();
        ASSERT_EQ(start_helper_searches(search(), nullptr, c.kind, 1, &work), 0);
        HelperSearch *h = search()->parts.helpers[0];
        ASSERT_NE(h, nullptr);
        // The helper's solve changes some of its settings while it runs
        // and puts them back at its end: they are read once it is done.
        while (std::atomic_ref<int32_t>(h->done).load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        EXPECT_EQ(h->result, 0);
        EXPECT_EQ(h->model->env->pv.CoverCuts, c.expected);
        EXPECT_EQ(h->model->env->pv.CutAggPasses, c.expected);
        EXPECT_EQ(h->model->env->pv.OACuts, 1);
        ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
        e->pv.CoverCuts = -1;
        e->pv.CutAggPasses = -1;
        e->pv.OACuts = -1;
    }
}

TEST_F(HelperSearchTest, NothingIsTakenBelowTheHelpersStartingWork) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    WorkCounter work = counter();
    work.work = 5e9;
    ASSERT_EQ(start_helper_searches(search(), nullptr, 4, 1, &work), 0);
    ASSERT_NE(search()->parts.helpers[0], nullptr);
    // Every solution the helper finds is stamped with its own work, which
    // starts at the owner's: an owner whose work has not moved takes none,
    // whenever the helper's thread happens to find them.
    ASSERT_EQ(collect_helper_results(search(), &work), 0);
    EXPECT_EQ(mip_has_incumbent(search()), 0);
    ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    EXPECT_EQ(helpers_in_slots(), 0);
    EXPECT_EQ(search()->parts.helper_count, 0);
    EXPECT_EQ(mip_has_incumbent(search()), 0);
}

// A helper of kind 1 is there for its root: on stein27, which its root
// does not settle, its search ends interrupted after the root, where one
// of kind 4 goes on to the optimum, 18.
TEST_F(HelperSearchTest, AHelperOfKindOneEndsAfterItsRoot) {
    const std::string file = (miplib_folder() / "stein27.mps.gz").string();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    struct Case {
        int32_t kind;
        int status;
    };
    for (const Case &c : {Case{1, KSM_INTERRUPTED}, Case{4, KSM_OPTIMAL}}) {
        SCOPED_TRACE(c.kind);
        release();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder_));
        WorkCounter work = counter();
        ASSERT_EQ(start_helper_searches(search(), nullptr, c.kind, 1, &work), 0);
        HelperSearch *h = search()->parts.helpers[0];
        ASSERT_NE(h, nullptr);
        while (load_i32(h->done) == 0) std::this_thread::yield();
        EXPECT_EQ(h->result, 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(h->model, "Status", &status), 0);
        EXPECT_EQ(status, c.status);
        if (c.status == KSM_OPTIMAL) {
            double obj = 0.0;
            ASSERT_EQ(KSMgetdblattr(h->model, "ObjVal", &obj), 0);
            EXPECT_NEAR(obj, 18.0, 1e-6);
        }
        ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    }
}

// A helper shares the root search's objective bound when its owner is a
// search nested after a tree restart, and no bound otherwise.
TEST_F(HelperSearchTest, AHelperAfterATreeRestartSharesTheRootsBound) {
    ASSERT_NO_FATAL_FAILURE(build({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "III",
                                  {{{0, 1, 2}, {1, 1, 1}, '>', 2}}));
    MipSearch *owner = search();
    struct Case {
        const char *name;
        bool nested;
        int32_t tree_restarts;
        int32_t after;
    };
    const Case cases[] = {
        {"first search", false, 0, 0},
        {"nested after a root restart", true, 0, 0},
        {"nested after a tree restart", true, 1, 1},
    };
    MipSearch parent;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        owner->links.parent = c.nested ? &parent : nullptr;
        owner->restarts.tree_restarts = c.tree_restarts;
        HelperSearch h{};
        helper_set_shared_bound(&h, owner);
        EXPECT_EQ(h.after_tree_restart, c.after);
        EXPECT_EQ(h.shared_bound, c.after != 0 ? mip_objective_bound(owner, 0) : -1e100);
    }
    owner->links.parent = nullptr;
    owner->restarts.tree_restarts = 0;
}

TEST_F(HelperSearchTest, SlotsAreCountedAndLimited) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    WorkCounter work = counter();
    // Kinds that do not run here take their slots without a helper.
    ASSERT_EQ(start_helper_searches(search(), nullptr, 9, 3, &work), 0);
    EXPECT_EQ(search()->parts.helper_count, 3);
    EXPECT_EQ(helpers_in_slots(), 0);
    // Asking for more than the slots left fills up to the tenth only.
    ASSERT_EQ(start_helper_searches(search(), nullptr, 12, 20, &work), 0);
    EXPECT_EQ(search()->parts.helper_count, 10);
    ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 1, &work), 0);
    EXPECT_EQ(search()->parts.helper_count, 10);
    EXPECT_EQ(helpers_in_slots(), 0);
}

TEST_F(HelperSearchTest, LazyConstraintsStartNoHelper) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    search()->header.env->pv.LazyConstraints = 1;
    WorkCounter work = counter();
    ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 2, &work), 0);
    EXPECT_EQ(search()->parts.helper_count, 0);
    EXPECT_EQ(helpers_in_slots(), 0);
    search()->header.env->pv.LazyConstraints = 0;
}

TEST_F(HelperSearchTest, FreeingOneKindKeepsTheOthersInFront) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    WorkCounter work = counter();
    ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 1, &work), 0);
    ASSERT_EQ(start_helper_searches(search(), nullptr, 5, 1, &work), 0);
    ASSERT_EQ(helpers_in_slots(), 2);
    ASSERT_EQ(helper_searches_free_kind(search(), 2), 0);
    ASSERT_EQ(helpers_in_slots(), 1);
    ASSERT_NE(search()->parts.helpers[0], nullptr);
    EXPECT_EQ(search()->parts.helpers[0]->kind, 5);
    EXPECT_EQ(search()->parts.helper_count, 1);
    // A kind without helpers changes nothing.
    ASSERT_EQ(helper_searches_free_kind(search(), 7), 0);
    EXPECT_EQ(helpers_in_slots(), 1);
    ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    EXPECT_EQ(helpers_in_slots(), 0);
}

TEST_F(HelperSearchTest, StoppingARunningHelperEndsItsSolve) {
    const std::string file = (miplib_folder() / "stein27.mps.gz").string();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    release();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder_));
    WorkCounter work = counter();
    ASSERT_EQ(start_helper_searches(search(), nullptr, 4, 1, &work), 0);
    ASSERT_EQ(helpers_in_slots(), 1);
    // The stop does not wait for the helper's search to close its tree:
    // it asks it to end, joins it and frees it.
    ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
    EXPECT_EQ(helpers_in_slots(), 0);
    EXPECT_EQ(search()->parts.helper_count, 0);
    EXPECT_EQ(mip_has_incumbent(search()), 0);
}

// Helpers whose threads cannot allocate.  The heaps outlive the fixture's
// environment, whose hooks point at the last of them.
class HelperThreadFailures : public HelperSearchTest {
  protected:
    // A fresh environment and knapsack search on a new heap on which every
    // allocation off the test's thread fails from fail_at on, once armed.
    void rebuild_on_failing_heap(long fail_at) {
        release();
        KSMfreeenv(env);
        env = nullptr;
        OffThreadHeap &heap = heaps_.emplace_back();
        heap.fail_every = true;
        heap.fail_at = fail_at;
        env = off_thread_heap_env(&heap);
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        double best = 0.0;
        ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    }

    std::deque<OffThreadHeap> heaps_;
};

// A helper makes and sets up its copy on its own thread.  Failures at
// every allocation of that set-up in turn, and then one in its solve: the
// start succeeds, the next collection returns the failure, the owner's
// message stays as it was, and the stop frees the helper with its
// environment.
TEST_F(HelperThreadFailures, AreReportedByTheCollectionAndFreed) {
    bool solve_reached = false;
    for (long fail_at = 0; !solve_reached; fail_at++) {
        SCOPED_TRACE("allocations fail from " + std::to_string(fail_at));
        ASSERT_LT(fail_at, 10000) << "the set-up never completes";
        ASSERT_NO_FATAL_FAILURE(rebuild_on_failing_heap(fail_at));
        OffThreadHeap &heap = heaps_.back();
        const int32_t references = env->owner.ref_count;
        const std::string message = KSMgeterrormsg(env);
        WorkCounter work = counter();
        heap.armed = 1;
        ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 1, &work), 0);
        ASSERT_EQ(helpers_in_slots(), 1);
        solve_reached = load_i32(search()->parts.helpers[0]->started) != 0;
        // Past any work the helper reaches: the collection waits for its end.
        work.work = 1e100;
        EXPECT_EQ(collect_helper_results(search(), &work), ERR_OUT_OF_MEMORY);
        heap.armed = 0;
        EXPECT_EQ(heap.failed.load(), 1);
        ASSERT_EQ(stop_helper_searches(search(), nullptr, 0), 0);
        EXPECT_EQ(helpers_in_slots(), 0);
        EXPECT_EQ(env->owner.ref_count, references);
        // Errors inside a helper leave no message in the owner's session.
        EXPECT_EQ(KSMgeterrormsg(env), message);
    }
}

// Three helpers set up side by side, all failing from their first
// allocations on.
TEST_F(HelperThreadFailures, SideBySideAreEachReportedAndFreed) {
    ASSERT_NO_FATAL_FAILURE(rebuild_on_failing_heap(-1));
    OffThreadHeap &heap = heaps_.back();
    const int32_t references = env->owner.ref_count;
    WorkCounter work = counter();
    heap.armed = 1;
    ASSERT_EQ(start_helper_searches(search(), nullptr, 2, 3, &work), 0);
    ASSERT_EQ(helpers_in_slots(), 3);
    work.work = 1e100;
    for (int k = 3; k > 0; k--) {
        EXPECT_EQ(collect_helper_results(search(), &work), ERR_OUT_OF_MEMORY);
        EXPECT_EQ(helpers_in_slots(), k - 1);
    }
    EXPECT_EQ(collect_helper_results(search(), &work), 0);
    heap.armed = 0;
    EXPECT_EQ(env->owner.ref_count, references);
}

struct FeasibilitySkipCase {
    const char *name;
    std::string types;
    std::vector<TestRow> rows;
    int expected;
};

TEST_F(HelperSearchTest, FeasibilityJobSkipsModelsItCannotHelp) {
    const FeasibilitySkipCase cases[] = {
        {"no integer column", "CC", {{{0, 1}, {1, 1}, '<', 4}}, 1},
        {"integer columns only", "IB", {{{0, 1}, {1, 1}, '<', 4}}, 0},
        {"integer column of one sign in inequalities", "IC",
         {{{0, 1}, {1, 1}, '<', 4}, {{0, 1}, {-2, 1}, '>', 0}}, 1},
        {"integer column of one sign only once the rows are in < form", "IC",
         {{{0, 1}, {1, 1}, '<', 4}, {{0, 1}, {2, -1}, '>', 0}}, 0},
        {"integer column in an equality", "IC", {{{0, 1}, {1, 1}, '=', 4}}, 0},
        {"integer column of both signs", "IC",
         {{{0, 1}, {1, 1}, '<', 4}, {{0, 1}, {-2, 1}, '<', 3}}, 0},
    };
    for (const FeasibilitySkipCase &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build({1, 1}, {0, 0}, {5, 5}, c.types, c.rows));
        EXPECT_EQ(background_feasibility_skips(model), c.expected) << c.name;
    }
}

TEST_F(HelperSearchTest, FeasibilityJobHandsOverAFeasiblePointWhenItEndedInTime) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    search()->header.status = 1;
    WorkCounter work = counter();
    ASSERT_EQ(background_feasibility_start(search(), nullptr, &work), 0);
    ASSERT_NE(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    work.work = 1e300;
    ASSERT_EQ(helper_improve_candidate(search(), nullptr, nullptr, 1, &work), 0);
    EXPECT_EQ(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    ASSERT_EQ(mip_has_incumbent(search()), 1);
    const double *x = mip_incumbent_x(search());
    double weight = 0.0;
    for (int j = 0; j < model->data->num_vars; j++) weight += w[j] * x[j];
    EXPECT_LE(weight, 41 + 1e-6);
    EXPECT_GE(mip_incumbent_obj(search()), best - 1e-6);
    EXPECT_EQ(search()->header.status, 1);
}

TEST_F(HelperSearchTest, FeasibilityJobPastTheOwnersWorkIsDroppedWithoutResult) {
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    search()->header.status = 1;
    WorkCounter work = counter();
    work.work = 2e9;
    ASSERT_EQ(background_feasibility_start(search(), nullptr, &work), 0);
    ASSERT_NE(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    // Without a solution and not asked to wait, the owner leaves the job
    // running; asked to wait at the same work, it drops it: the job's end
    // lies beyond that work, whenever its thread got there.
    ASSERT_EQ(helper_improve_candidate(search(), nullptr, nullptr, 0, &work), 0);
    EXPECT_NE(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    ASSERT_EQ(helper_improve_candidate(search(), nullptr, nullptr, 1, &work), 0);
    EXPECT_EQ(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    EXPECT_EQ(mip_has_incumbent(search()), 0);
    EXPECT_EQ(search()->header.status, 1);
}

TEST_F(HelperSearchTest, FeasibilityJobSettlesAnInfeasibleModel) {
    // Two binaries that must sum to at least 3: no point exists.
    ASSERT_NO_FATAL_FAILURE(build({1, 2}, {0, 0}, {1, 1}, "BB", {{{0, 1}, {1, 1}, '>', 3}}));
    search()->header.status = 1;
    WorkCounter work = counter();
    ASSERT_EQ(background_feasibility_start(search(), nullptr, &work), 0);
    ASSERT_NE(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
    work.work = 1e300;
    ASSERT_EQ(helper_improve_candidate(search(), nullptr, nullptr, 1, &work), 0);
    EXPECT_EQ(search()->header.status, KSM_INFEASIBLE);
    EXPECT_EQ(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
}

TEST_F(HelperSearchTest, FeasibilityJobIgnoresTheUsersCutoff) {
    // The copy has no objective: a Cutoff below every objective value
    // must not make it report the feasible model infeasible.
    double best = 0.0;
    ASSERT_NO_FATAL_FAILURE(build_knapsack(&best));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", best - 100.0), 0);
    search()->header.status = 1;
    WorkCounter work = counter();
    ASSERT_EQ(background_feasibility_start(search(), nullptr, &work), 0);
    MipBackgroundJob *job = search()->parts.background_jobs[MIP_FEASIBILITY_JOB];
    ASSERT_NE(job, nullptr);
    while (std::atomic_ref<int32_t>(job->done).load(std::memory_order_acquire) == 0)
        std::this_thread::yield();
    EXPECT_EQ(job->result, 0);
    EXPECT_EQ(job->has_point, 1);
    EXPECT_NE(job->status, KSM_INFEASIBLE);
    work.work = 1e300;
    ASSERT_EQ(helper_improve_candidate(search(), nullptr, nullptr, 1, &work), 0);
    EXPECT_NE(search()->header.status, KSM_INFEASIBLE);
    EXPECT_EQ(search()->parts.background_jobs[MIP_FEASIBILITY_JOB], nullptr);
}

// Whole searches on eight threads, where the root runs helper searches.
struct RunResult {
    int status = 0;
    double obj = 0.0;
    MipRunFigures figures;
};

// hinted: every column gets the hint 0 at priority 2 and the hinted
// helper runs beside the root; hints restrict that helper only.
// maximise: the model's objective is negated and maximised (the same
// problem; ObjVal is the negated optimum).
// What the helpers' roots told the test hook: per kind, the roots that
// started from the owner's root basis, and the root LP iterations of
// their first solves beside the owner's.  The owner's basis is optimal for
// its root LP, which the helper's root shares at its start: the helper's
// solve from it needs fewer iterations than the owner's solve from none.
struct HelperRootSeen {
    std::mutex lock;
    int started[13] = {};
    double owner_iterations = 0.0;
    double own_iterations = 0.0;

    static void hook(void *data, int kind, double owner, double own) {
        auto *seen = static_cast<HelperRootSeen *>(data);
        std::lock_guard<std::mutex> hold(seen->lock);
        seen->started[kind >= 0 && kind <= 12 ? kind : 0]++;
        seen->owner_iterations += owner;
        seen->own_iterations += own;
    }
    int started_in(int first, int last) {
        std::lock_guard<std::mutex> hold(lock);
        int count = 0;
        for (int k = first; k <= last; k++) count += started[k];
        return count;
    }
};

void run_model(const std::string &name, int threads, int solution_limit, int root_helper,
               RunResult *out, bool hinted = false, bool maximise = false,
               HelperRootSeen *seen = nullptr) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    if (seen != nullptr) {
        env->shared.test_hooks.helper_root = &HelperRootSeen::hook;
        env->shared.test_hooks.helper_root_data = seen;
    }
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
    ASSERT_EQ(KSMsetintparam(env, "Seed", 3), 0);
    if (solution_limit > 0) {
        ASSERT_EQ(KSMsetintparam(env, "SolutionLimit", solution_limit), 0);
    }
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTHELPER", root_helper), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    if (hinted) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_UNITCOMMITMENT", 1), 0);
        std::vector<double> values(n, 0.0);
        std::vector<int> priorities(n, 2);
        ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, n, values.data()), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "VarHintPri", 0, n, priorities.data()), 0);
    }
    if (maximise) {
        std::vector<double> c(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        for (double &v : c) v = -v;
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetintattr(model, "Status", &out->status), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    if (count > 0) {
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &out->obj), 0);
        expect_feasible_incumbent(model);
    }
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    KSMfreemodel(model);
    KSMfreeenv(env);
}

class HelperSearchRuns : public ::testing::TestWithParam<const char *> {};

TEST_P(HelperSearchRuns, EightThreadsRepeatAndReachTheOptimumWithAndWithoutHelpers) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    RunResult first, second, without;
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &first));
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &second));
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, 0, &without));
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    ASSERT_EQ(first.status, KSM_OPTIMAL);
    ASSERT_EQ(without.status, KSM_OPTIMAL);
    EXPECT_NEAR(first.obj, opt, tol);
    EXPECT_NEAR(without.obj, opt, tol);
    expect_same_run(first.figures, second.figures);
}

// The hinted helper fixes every column at 0 in its copy: nothing of that
// restriction may reach the owner, which reaches the optimum, twice alike.
// A maximised form of the model takes the helpers' improving points in the
// search's sense and ends at the same optimum, twice alike.
TEST_P(HelperSearchRuns, HintedAndMaximisedRunsRepeatAndReachTheOptimum) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    struct Case {
        const char *name;
        bool hinted, maximise;
    };
    for (const Case &c : {Case{"hinted", true, false}, Case{"maximised", false, true}}) {
        SCOPED_TRACE(c.name);
        RunResult first, second;
        ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &first, c.hinted, c.maximise));
        ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &second, c.hinted, c.maximise));
        ASSERT_EQ(first.status, KSM_OPTIMAL);
        EXPECT_NEAR(first.obj, c.maximise ? -opt : opt, tol);
        expect_same_run(first.figures, second.figures);
    }
}

// The helpers that start from the owner's root (kinds 1 to 7) solve their
// root from its basis, in fewer iterations than the owner's first solve;
// the presolving helper (kind 10) and the hinted one start on their own;
// without helpers nothing starts.  The runs still reach the optimum with
// a point feasible in the model.
TEST_P(HelperSearchRuns, HelpersStartFromTheOwnersRootBasis) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    struct Case {
        const char *name;
        int root_helper;
        bool warm_starts;
    };
    for (const Case &c : {Case{"automatic helpers", -1, true}, Case{"no helpers", 0, false}}) {
        SCOPED_TRACE(c.name);
        HelperRootSeen seen;
        RunResult run;
        ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, c.root_helper, &run, false, false, &seen));
        ASSERT_EQ(run.status, KSM_OPTIMAL);
        EXPECT_NEAR(run.obj, opt, tol);
        EXPECT_LE(run.figures.obj_bound, run.obj + tol);
        if (c.warm_starts) {
            EXPECT_GE(seen.started_in(1, 7), 1);
            EXPECT_LT(seen.own_iterations, seen.owner_iterations);
        } else {
            EXPECT_EQ(seen.started_in(0, 12), 0);
        }
        EXPECT_EQ(seen.started_in(8, 12), 0);
    }
}

TEST_P(HelperSearchRuns, SolutionLimitOneEndsAlikeOnEveryRun) {
    const std::string name = GetParam();
    if (std::isnan(miplib_optimum(miplib_folder(), name))) GTEST_SKIP() << "no " << name;
    RunResult first;
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 1, -1, &first));
    ASSERT_EQ(first.status, KSM_SOLUTION_LIMIT);
    for (int run = 1; run < 5; run++) {
        RunResult again;
        ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 1, -1, &again));
        EXPECT_EQ(again.status, KSM_SOLUTION_LIMIT) << run;
        EXPECT_EQ(again.obj, first.obj) << run;
        expect_same_run(first.figures, again.figures);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, HelperSearchRuns,
                         ::testing::Values("p0033", "stein27", "misc03", "p0201"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// Models whose presolve probes many binaries: the helpers publish their
// work from inside their presolve, and what the owner takes at each point
// of its work must still be the same on every run.
class HelperPresolveRuns : public ::testing::TestWithParam<const char *> {};

TEST_P(HelperPresolveRuns, EightThreadsRepeatAndReachTheOptimum) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    RunResult first, second;
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &first));
    ASSERT_NO_FATAL_FAILURE(run_model(name, 8, 0, -1, &second));
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    ASSERT_EQ(first.status, KSM_OPTIMAL);
    EXPECT_NEAR(first.obj, opt, tol);
    EXPECT_LE(first.figures.obj_bound, first.obj + tol);
    expect_same_run(first.figures, second.figures);
}

INSTANTIATE_TEST_SUITE_P(Models, HelperPresolveRuns,
                         ::testing::Values("p0548", "mod008", "fiber", "lseu", "vpm2",
                                           "khb05250", "enigma"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// The hand-over of bound changes, cuts and objective bounds, with the
// test in the place of the helper's thread: a record that is done, its
// work published at 100, its buffers filled by hand, in slot 0 of a search
// over x0, x1 integer and x2 continuous in [0, 10], x0 + x1 + 1.5 x2 <= 20
// (x2 takes fractional values, so the search keeps it continuous).
class HelperHandOver : public QuietEnvTest {
  protected:
    static MipBuilder model() {
        return model_with({'I', 'I', 'C'}, {10, 10, 10}, {{{0, 1, 2}, {1, 1, 1.5}, '<', 20.0}});
    }

    HelperSearch *hand_helper(RootSearch &rs, int32_t kind) {
        Env *e = rs.search_env();
        auto *h = env_calloc_n<HelperSearch>(e, 1);
        EXPECT_NE(h, nullptr);
        if (h == nullptr) return nullptr;
        h->owner = rs.search();
        h->kind = kind;
        h->report_bounds = 1;
        h->fixed_scenario = -1;
        h->best_obj = 1e100;
        KSMmodel *copy = nullptr;
        EXPECT_EQ(model()(env, "copy", &copy), 0);
        h->model = copy;
        h->num_vars = 3;
        EXPECT_EQ(helper_buffers_create(e, h, 1), 0);
        h->published_work = 100.0;
        h->done = 1;
        rs.search()->parts.helpers[0] = h;
        rs.search()->parts.helper_count = 1;
        return h;
    }

    // A helper of `kind` whose copy is the search's own model, found by
    // the hooks through the model's link; detach_helper frees it.
    static HelperSearch *attach_helper(RootSearch &rs, int32_t kind) {
        Env *e = rs.search_env();
        Model *m = rs.search()->header.model;
        auto *h = env_calloc_n<HelperSearch>(e, 1);
        EXPECT_NE(h, nullptr);
        if (h == nullptr) return nullptr;
        h->kind = kind;
        h->model = m;
        h->num_vars = m->data->num_vars;
        h->report_bounds = 1;
        h->fixed_scenario = -1;
        h->best_obj = 1e100;
        EXPECT_EQ(helper_buffers_create(e, h, m->data->num_constrs), 0);
        m->links.helper_search = h;
        return h;
    }
    static void detach_helper(RootSearch &rs, HelperSearch *h) {
        Model *m = rs.search()->header.model;
        m->links.helper_search = nullptr;
        for (int32_t k = 0; k < h->solution_count; k++) env_free(m->env, h->solutions[k]);
        helper_buffers_free(rs.search_env(), h);
        env_free(rs.search_env(), h);
    }

    static void add_bound(HelperSearch *h, int32_t j, char sense, double v, double stamp) {
        HelperBoundBuffer &b = h->bounds;
        b.cols[b.count] = sense == '>' ? j : ~j;
        b.values[b.count] = v;
        b.stamps[b.count++] = stamp;
    }
    static void add_cut(HelperSearch *h, double stamp) {
        const int32_t ind[2] = {0, 1};
        const double val[2] = {1, 1};
        PoolCut *cut = nullptr;
        ASSERT_EQ(pool_cut_build(h->model->env, 2, ind, val, '<', 15.0, CUT_MIR, &cut), 0);
        h->cuts.cuts[h->cuts.count] = cut;
        h->cuts.stamps[h->cuts.count++] = stamp;
    }
    static void add_report(HelperSearch *h, double v, double stamp) {
        HelperReportBuffer &r = h->reports;
        r.values[r.count] = v;
        r.scenarios[r.count] = -1;
        r.stamps[r.count++] = stamp;
    }
    static void add_solution(HelperSearch *h, const std::vector<double> &x, double stamp) {
        double *p = env_calloc_n<double>(h->model->env, 3);
        ASSERT_NE(p, nullptr);
        for (int j = 0; j < 3; j++) p[j] = x[j];
        h->solutions[h->solution_count] = p;
        h->solution_stamps[h->solution_count++] = stamp;
    }
    static int32_t buffered_cuts(RootSearch &rs) {
        const NodeDeferredBuffer *b = rs.node()->record->deferred;
        return b != nullptr ? b->cuts.list.count : 0;
    }
};

TEST_F(HelperHandOver, EachEntryIsTakenAtTheFirstCollectionPastItsStamp) {
    struct Case {
        const char *name;
        int32_t kind;
        int32_t column;  // -1: no bound change
        char sense;
        double value;
        double expected;  // the owner's bound afterwards
        bool cut;
        double report;  // -1e100: none
    };
    const Case cases[] = {
        {"an integer lower bound rounds up", 4, 0, '>', 2.3, 3.0, false, -1e100},
        {"an integer lower bound within IntFeasTol rounds down", 4, 0, '>', 2.000001, 2.0, false,
         -1e100},
        {"an integer upper bound rounds down", 4, 1, '<', 6.7, 6.0, false, -1e100},
        {"a continuous bound is taken as found", 4, 2, '>', 2.3, 2.3, false, -1e100},
        {"a cut reaches the root's buffer", 4, -1, 0, 0, 0, true, -1e100},
        {"an objective bound raises the best bound", 4, -1, 0, 0, 0, false, -25.0},
        {"kind 2's bound is also the bound without cuts", 2, -1, 0, 0, 0, false, -25.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RootSearch rs(env, model());
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        ASSERT_EQ(node_deferred_buffer_create(rs.node()), 0);
        NodeQueue *queue = search->parts.node_queue;
        ASSERT_NE(queue, nullptr);
        HelperSearch *h = hand_helper(rs, c.kind);
        ASSERT_NE(h, nullptr);
        if (c.column >= 0) add_bound(h, c.column, c.sense, c.value, 50.0);
        if (c.cut) {
            ASSERT_NO_FATAL_FAILURE(add_cut(h, 50.0));
        }
        if (c.report > -1e100) add_report(h, c.report, 50.0);
        const double lb_before = c.column >= 0 ? mip_domain_lb(search)[c.column] : 0.0;
        const double ub_before = c.column >= 0 ? mip_domain_ub(search)[c.column] : 0.0;
        const double bound_before = queue->best_bound;
        const int32_t cuts_before = buffered_cuts(rs);
        // Below the stamp nothing moves, though the entries are there.
        rs.work()->work = 40.0;
        ASSERT_EQ(collect_helper_results(search, rs.work()), 0);
        if (c.column >= 0) {
            EXPECT_EQ(mip_domain_lb(search)[c.column], lb_before);
            EXPECT_EQ(mip_domain_ub(search)[c.column], ub_before);
        }
        EXPECT_EQ(buffered_cuts(rs), cuts_before);
        EXPECT_EQ(queue->best_bound, bound_before);
        EXPECT_EQ(queue->driver_bounds[0], -1e100);
        ASSERT_EQ(search->parts.helpers[0], h) << "a helper whose work is ahead stays";
        // Past it, each entry is taken once.
        rs.work()->work = 60.0;
        ASSERT_EQ(collect_helper_results(search, rs.work()), 0);
        if (c.column >= 0) {
            const double got = c.sense == '>' ? mip_domain_lb(search)[c.column]
                                              : mip_domain_ub(search)[c.column];
            EXPECT_NEAR(got, c.expected, 1e-12);
        }
        if (c.cut) {
            EXPECT_EQ(buffered_cuts(rs), cuts_before + 1);
        }
        if (c.report > -1e100) {
            EXPECT_EQ(queue->best_bound, c.report);
        }
        EXPECT_EQ(queue->driver_bounds[0], c.kind == 2 ? c.report : -1e100);
        ASSERT_EQ(collect_helper_results(search, rs.work()), 0);
        if (c.cut) {
            EXPECT_EQ(buffered_cuts(rs), cuts_before + 1);
        }
        // Once the owner's work passes the helper's end, the record goes.
        rs.work()->work = 200.0;
        ASSERT_EQ(collect_helper_results(search, rs.work()), 0);
        EXPECT_EQ(search->parts.helpers[0], nullptr);
        ASSERT_EQ(stop_helper_searches(search, nullptr, 0), 0);
    }
}

// A bound change found after a point the owner did not take may rest on
// that point's objective: it waits; one found before it does not.
TEST_F(HelperHandOver, ABoundAfterARejectedPointIsHeldBack) {
    struct Case {
        const char *name;
        std::vector<double> point;
        bool accepted;
    };
    const Case cases[] = {
        {"a feasible point", {2, 2, 2}, true},
        {"a point beyond the row", {10, 10, 10}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RootSearch rs(env, model());
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        ASSERT_EQ(node_deferred_buffer_create(rs.node()), 0);
        HelperSearch *h = hand_helper(rs, 4);
        ASSERT_NE(h, nullptr);
        add_bound(h, 0, '>', 1.5, 29.4);
        ASSERT_NO_FATAL_FAILURE(add_solution(h, c.point, 30.0));
        add_bound(h, 1, '>', 1.5, 29.6);
        ASSERT_NO_FATAL_FAILURE(add_cut(h, 29.6));
        rs.work()->work = 60.0;
        ASSERT_EQ(collect_helper_results(search, rs.work()), 0);
        ASSERT_EQ(mip_has_incumbent(search), c.accepted ? 1 : 0);
        EXPECT_EQ(mip_domain_lb(search)[0], 2.0);
        EXPECT_EQ(mip_domain_lb(search)[1], c.accepted ? 2.0 : 0.0);
        EXPECT_EQ(buffered_cuts(rs), c.accepted ? 1 : 0);
        ASSERT_EQ(stop_helper_searches(search, nullptr, 0), 0);
    }
}

// Inside a helper's search: the hooks record what holds for the owner,
// stamped with the helper's work, and nothing for the helpers whose
// finds hold for a restricted model only.
TEST_F(HelperHandOver, TheHooksRecordWhatHoldsForTheOwner) {
    struct Case {
        const char *name;
        int32_t kind;
        int32_t bounds;  // recorded bound changes
        int32_t cuts;    // recorded cuts
    };
    const Case cases[] = {
        {"a plain helper", 4, 1, 1},
        {"a helper that takes the owner's cuts", 3, 1, 0},
        {"a helper with hinted columns fixed", 8, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RootSearch rs(env, model());
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        HelperSearch *h = attach_helper(rs, c.kind);
        ASSERT_NE(h, nullptr);
        rs.work()->work = 77.0;
        // A bound that does not tighten is no news; one that does is.
        ASSERT_EQ(change_node_bound(search, 0, '<', 10.0, rs.work()), 0);
        ASSERT_EQ(change_node_bound(search, 0, '>', 4.0, rs.work()), 0);
        const int32_t ind[2] = {0, 2};
        const double val[2] = {1, 1};
        const CutOffer offer{
            .len = 2, .ind = ind, .val = val, .sense = '<', .rhs = 14.5, .type = CUT_MIR};
        ASSERT_EQ(add_cut_with_strengthening(search, &offer, nullptr, rs.work()),
                  0);
        EXPECT_EQ(h->bounds.count, c.bounds);
        if (h->bounds.count > 0) {
            EXPECT_EQ(h->bounds.cols[0], 0);
            EXPECT_EQ(h->bounds.values[0], 4.0);
            EXPECT_GE(h->bounds.stamps[0], 77.0);
            EXPECT_GE(h->published_work, h->bounds.stamps[0]);
        }
        EXPECT_EQ(h->cuts.count, c.cuts);
        if (h->cuts.count > 0) {
            EXPECT_GE(h->published_work, h->cuts.stamps[0]);
        }
        detach_helper(rs, h);
    }
}

// A helper's bound changes and cuts may rest on its own incumbent, which
// the owner learns of only through the recorded solutions: once the
// helper improves on its incumbent with no room left to record the point,
// nothing it finds later is recorded for the owner, though its earlier
// entries stay.
TEST_F(HelperHandOver, AfterAnImprovementLeftUnrecordedTheHooksRecordNothing) {
    RootSearch rs(env, model());
    MipSearch *search = rs.search();
    ASSERT_NE(search, nullptr);
    Model *m = search->header.model;
    HelperSearch *h = attach_helper(rs, 4);
    ASSERT_NE(h, nullptr);
    const int32_t ind[2] = {0, 2};
    const double val[2] = {1, 1};
    auto improve = [&](double obj) {
        double *x = h->solution_count < HELPER_MAX_SOLUTIONS ? env_calloc_n<double>(m->env, 3)
                                                             : nullptr;
        helper_record_solution(h, obj, x, rs.work());
    };
    // A full record: every improvement so far is kept, and so are the
    // bound and the cut found after them.
    for (int32_t k = 0; k < HELPER_MAX_SOLUTIONS; k++) improve(-double(k));
    EXPECT_EQ(h->solution_count, HELPER_MAX_SOLUTIONS);
    ASSERT_EQ(change_node_bound(search, 0, '>', 2.0, rs.work()), 0);
    const CutOffer offer{
        .len = 2, .ind = ind, .val = val, .sense = '<', .rhs = 14.5, .type = CUT_MIR};
    ASSERT_EQ(add_cut_with_strengthening(search, &offer, nullptr, rs.work()),
              0);
    EXPECT_EQ(h->bounds.count, 1);
    EXPECT_EQ(h->cuts.count, 1);
    // One more improvement finds no room: what follows is not recorded.
    improve(-1000.0);
    EXPECT_EQ(h->solution_count, HELPER_MAX_SOLUTIONS);
    ASSERT_EQ(change_node_bound(search, 0, '>', 4.0, rs.work()), 0);
    ASSERT_EQ(change_node_bound(search, 1, '<', 6.0, rs.work()), 0);
    const int32_t ind2[2] = {1, 2};
    const CutOffer offer2{
        .len = 2, .ind = ind2, .val = val, .sense = '<', .rhs = 13.5, .type = CUT_MIR};
    ASSERT_EQ(add_cut_with_strengthening(search, &offer2, nullptr, rs.work()),
              0);
    EXPECT_EQ(h->bounds.count, 1);
    EXPECT_EQ(h->cuts.count, 1);
    // The objective bounds stay valid (their reports take the helper's
    // best objective into account) and are still recorded.
    const int32_t reports = h->reports.count;
    record_bound_history(h, -5000.0, -1000.0, rs.work());
    EXPECT_EQ(h->reports.count, reports + 1);
    detach_helper(rs, h);
}

// The hooks find their helper only from a search over the helper's copy
// or over a presolved form that kept every column in place: in any other
// space a column number would name another column of the owner's model.
TEST_F(HelperSearchTest, TheHooksFindTheirHelperOnlyInTheCopysColumns) {
    ASSERT_NO_FATAL_FAILURE(build({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "III",
                                  {{{0, 1, 2}, {1, 1, 1}, '<', 9}}));
    HelperSearch h{};
    h.model = model;
    h.num_vars = 3;
    model->links.helper_search = &h;
    EXPECT_EQ(helper_of_search(search()), &h) << "the copy itself";
    // Presolve removes the fixed x2: the presolved model numbers x0, x1.
    Model *pre = nullptr;
    ASSERT_NO_FATAL_FAILURE(presolve_fixing_x2(model, 2.0, &pre));
    std::unique_ptr<SearchBuilder> over_pre;
    ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, model->presolve_link.log, &over_pre));
    EXPECT_EQ(helper_of_search(over_pre->get()), nullptr) << "a presolved model without x2";
    // It still runs inside the helper: the root's gates for helper
    // searches hold there.
    EXPECT_EQ(helper_link_of_search(over_pre->get()), &h) << "a presolved model without x2";
    over_pre.reset();
    // A search over a model with no link has no helper.
    model->links.helper_search = nullptr;
    EXPECT_EQ(helper_of_search(search()), nullptr) << "no link";
    EXPECT_EQ(helper_link_of_search(search()), nullptr) << "no link";
}

// A presolved form whose column map keeps every column in place may still
// stand for other values in a column (a shift, a negation, a scaling):
// its bounds and cuts then hold for the image, not for the owner's column,
// so the hooks find no helper there.  The model is one presolve keeps as it
// is (x0, x1, x2 in [-5, 0], x0 + 2 x1 + 3 x2 >= -9, 3 x0 + 2 x1 + x2 >= -9);
// each case writes one record on its log as presolve would.
TEST_F(HelperSearchTest, TheHooksFindNoHelperWherePresolveChangedAColumnsMeaning) {
    struct Case {
        const char *name;
        int32_t column;  // -1: no record
        double offset, scale;
        bool found;
    };
    const Case cases[] = {
        {"every column as it was", -1, 0.0, 1.0, true},
        {"a shifted column", 2, 1.0, 1.0, false},
        {"a negated column", 0, 0.0, -1.0, false},
        {"a column of multiples of two", 1, 0.0, 2.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build({1, 1, 1}, {-5, -5, -5}, {0, 0, 0}, "III",
                                      {{{0, 1, 2}, {1, 2, 3}, '>', -9},
                                       {{0, 1, 2}, {3, 2, 1}, '>', -9}}));
        ASSERT_EQ(KSMsetintparam(model->env, "DualReductions", 0), 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, nullptr, &status), 0);
        Model *pre = model->presolve_link.presolved;
        ReductionLog *log = model->presolve_link.log;
        ASSERT_NE(pre, nullptr) << status;
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(pre->data->num_vars, 3) << "presolve is expected to keep every column";
        ASSERT_EQ(log->records, nullptr) << "presolve is expected to change nothing";
        if (c.column >= 0) {
            ASSERT_EQ(reduction_log_push_col_affine_log(model->env, log, c.column, c.offset,
                                                        c.scale),
                      0);
        }
        HelperSearch h{};
        h.model = model;
        h.num_vars = 3;
        model->links.helper_search = &h;
        std::unique_ptr<SearchBuilder> over_pre;
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, log, &over_pre));
        EXPECT_EQ(helper_of_search(over_pre->get()), c.found ? &h : nullptr);
        over_pre.reset();
        model->links.helper_search = nullptr;
    }
}

// The set-up of a helper's root from its owner's, on a helper record made
// by hand over the fixture's model (three columns, one row), whose model
// is also the root LP: a basis that fits becomes the root node's (a row
// the owner's basis does not cover is basic) with the owner's root LP
// iterations; a basis over more rows than the LP has ends the helper; the
// presolving helper takes nothing.  Kinds 1, 4, 5 and 6 take the owner's
// cut levels without the classes they leave out, the others keep their
// own.
TEST_F(HelperSearchTest, AHelpersRootStartsFromItsOwnersBasisWhenItFits) {
    struct Case {
        const char *name;
        int32_t kind;
        int32_t basis_rows;  // rows the owner's basis covers
        bool ends, taken, owner_cuts;
    };
    const Case cases[] = {
        {"a basis over every row", 2, 1, false, true, false},
        {"a basis over fewer rows", 4, 0, false, true, true},
        {"a basis over more rows than the LP", 1, 2, true, false, false},
        {"the presolving helper", 10, 1, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "III",
                                      {{{0, 1, 2}, {1, 1, 1}, '<', 9}}));
        Env *env = model->env;
        HelperSearch h{};
        h.model = model;
        h.kind = c.kind;
        h.num_vars = 3;
        h.owner_root_iterations = 17.0;
        h.cut_settings = search()->settings.cuts;
        h.cut_settings.cover_cuts = 2;
        h.cut_settings.implied_cuts = 2;
        const int32_t owner_basis[5] = {0, -1, -2, -1, -1};
        h.root_basis = env_calloc_n<int32_t>(env, 5);
        ASSERT_NE(h.root_basis, nullptr);
        for (int k = 0; k < 5; k++) h.root_basis[k] = owner_basis[k];
        h.root_basis_row_count = c.basis_rows;
        model->links.helper_search = &h;
        const MipCutSettings own_cuts = search()->settings.cuts;
        HandNode root(env, search(), 0.0, false);
        NodeRelaxation relaxation;
        relaxation.search = search();
        relaxation.lp_model = model;
        double owner_iterations = 0.0;
        int ended = -1;
        ASSERT_EQ(helper_root_setup(search(), root.get(), &relaxation, &owner_iterations, &ended),
                  0);
        relaxation.lp_model = nullptr;
        EXPECT_EQ(ended, c.ends ? 1 : 0);
        EXPECT_EQ(owner_iterations, c.taken ? 17.0 : -1.0);
        MipNodeRecord *record = root.record();
        EXPECT_EQ(record->basis.empty() && record->packed_basis.empty(), !c.taken);
        if (c.taken) {
            WorkCounter work = counter();
            ASSERT_EQ(mip_node_unpack_basis(root.get(), 1, &work), 0);
            ASSERT_FALSE(record->basis.empty());
            for (int j = 0; j < 3; j++) EXPECT_EQ(record->basis[j], owner_basis[j]) << j;
            EXPECT_EQ(record->row_basis[0], c.basis_rows > 0 ? -1 : 0);
        }
        // The copy is used once: the presolving helper's stays for its
        // release.
        EXPECT_EQ(h.root_basis == nullptr, c.kind != 10);
        helper_warm_start_free(&h);
        const MipCutSettings &now = search()->settings.cuts;
        EXPECT_EQ(now.cover_cuts, c.owner_cuts ? 2 : own_cuts.cover_cuts);
        EXPECT_EQ(now.implied_cuts, c.owner_cuts ? 0 : own_cuts.implied_cuts);
        model->links.helper_search = nullptr;
        record->basis.reset();
        record->packed_basis.reset();
    }
}

}  // namespace
