// The restart decisions of a MIP search: which requests are recorded, what
// the rules answer at the root and in the tree, the tree limit, the payoff
// predictor, the bounds the restart model carries, and whole runs with the
// restarts the requests and rules make, against known optima.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "search_builder.h"

namespace {

using Setup = std::function<void(Env *, MipSearch *)>;

// A root search over a 4-column linear MIP, its creation's own requests
// cleared, so that each case starts with nothing pending.
class RestartRules : public CreatedSearchTest {
  protected:
    void SetUp() override {
        CreatedSearchTest::SetUp();
        if (search == nullptr) return;
        search->restarts.restart_level = 0;
        search->restarts.external_restart = 0;
    }
    void TearDown() override {
        // The chain, whose queue may hold the root node of a nested
        // search, goes before the nested search's model.
        created.reset();
        inner_mip.reset();
        CreatedSearchTest::TearDown();
    }
    Env *senv() { return search->header.env; }
    // The model of a search nested in the root search.
    std::unique_ptr<PresolvedMip> inner_mip;
};

struct RequestCase {
    const char *name;
    Setup setup;
    int32_t level;
    int32_t want;  // the pending level afterwards
};

// A request is recorded only where a restart can follow it: restarts on,
// presolve on, equality making off, the search strategy not blocking it
// (level 4 passes strategy 0), the root below its cap of root restarts;
// a lower level never replaces a higher one.
TEST_F(RestartRules, RequestsAreRecordedOnlyWhereARestartCanFollow) {
    const int32_t cap = search->restarts.restart_limit;
    const RequestCase cases[] = {
        {"defaults", [](Env *, MipSearch *) {}, 1, 1},
        {"above a pending level", [](Env *, MipSearch *s) { s->restarts.restart_level = 1; }, 2,
         2},
        {"below a pending level", [](Env *, MipSearch *s) { s->restarts.restart_level = 3; }, 1,
         3},
        {"restart decisions off", [](Env *e, MipSearch *) { e->pv.KEST_PAR_MIPLIM = 1e100; }, 1,
         0},
        {"presolve off", [](Env *e, MipSearch *) { e->pv.Presolve = 0; }, 1, 0},
        {"equality making on", [](Env *e, MipSearch *) { e->pv.KEST_PAR_PREMAKEEQ = 0.5; }, 1,
         0},
        {"strategy 0 blocks level 3",
         [](Env *e, MipSearch *) { e->pv.KEST_PAR_MIPSEARCHSTRATEGY = 0; }, 3, 0},
        {"strategy 0 passes level 4",
         [](Env *e, MipSearch *) { e->pv.KEST_PAR_MIPSEARCHSTRATEGY = 0; }, 4, 4},
        {"one root restart below the cap",
         [cap](Env *, MipSearch *s) { s->restarts.root_restart_count = cap - 1; }, 2, 2},
        {"root restarts at the cap",
         [cap](Env *, MipSearch *s) { s->restarts.root_restart_count = cap; }, 2, 0},
    };
    const ParamValues saved = senv()->pv;
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        senv()->pv = saved;
        search->restarts.restart_level = 0;
        search->restarts.root_restart_count = 0;
        c.setup(senv(), search);
        mip_request_restart(search, c.level);
        EXPECT_EQ(search->restarts.restart_level, c.want);
    }
    senv()->pv = saved;
}

// A linear model without SOS allows 50 root restarts before a tree restart
// resets the count; one with an SOS allows 10.
TEST_F(RestartRules, RootRestartCapFollowsTheModelClass) {
    EXPECT_EQ(search->restarts.restart_limit, 50);

    KSMmodel *user = nullptr;
    ASSERT_EQ(load_small_mip(env, "user", 4, 3, &user), 0);
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(load_small_mip(KSMgetenv(user), "presolved", 4, 3, &presolved), 0);
    const int beg[1] = {0};
    const int ind[2] = {1, 2};
    const double weight[2] = {1.0, 2.0};
    const int type[1] = {1};
    ASSERT_EQ(KSMaddsos(presolved, 1, 2, type, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(presolved), 0);
    user->presolve_link.presolved = presolved;
    WorkCounter work{};
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    MipSearch *with_sos = nullptr;
    ASSERT_EQ(mip_create_search_with(user, nullptr, 0, 0, &options, &with_sos, &work), 0);
    EXPECT_EQ(with_sos->restarts.restart_limit, 10);
    mip_free_search(user->env, &with_sos);
    KSMfreemodel(user);
}

struct DecisionCase {
    const char *name;
    Setup setup;
    int want;
};

// At the root (no node retired since the last restart): a pending request,
// of any level, restarts until the root restarts reach their cap; a forced
// restart passes the cap; with nothing pending and nothing fixed the
// search goes on.
TEST_F(RestartRules, RootDecisions) {
    const int32_t cap = search->restarts.restart_limit;
    const DecisionCase cases[] = {
        {"nothing pending", [](Env *, MipSearch *) {}, 0},
        {"level-2 request", [](Env *, MipSearch *s) { s->restarts.restart_level = 2; }, 1},
        {"level-1 request", [](Env *, MipSearch *s) { s->restarts.restart_level = 1; }, 1},
        {"request at the cap",
         [cap](Env *, MipSearch *s) {
             s->restarts.restart_level = 2;
             s->restarts.root_restart_count = cap;
         },
         0},
        {"forced at the cap",
         [cap](Env *, MipSearch *s) {
             s->restarts.external_restart = 1;
             s->restarts.root_restart_count = cap;
         },
         1},
        {"request with presolve off",
         [](Env *e, MipSearch *s) {
             s->restarts.restart_level = 2;
             e->pv.Presolve = 0;
         },
         0},
        {"request under strategy 1 at the root",
         [](Env *e, MipSearch *s) {
             s->restarts.restart_level = 2;
             e->pv.KEST_PAR_MIPSEARCHSTRATEGY = 1;
         },
         1},
    };
    const ParamValues saved = senv()->pv;
    for (const DecisionCase &c : cases) {
        SCOPED_TRACE(c.name);
        senv()->pv = saved;
        search->restarts.restart_level = 0;
        search->restarts.external_restart = 0;
        search->restarts.root_restart_count = 0;
        search->nodes.tree_nodes = 0.0;
        c.setup(senv(), search);
        EXPECT_EQ(restart_decision(search), c.want);
    }
    senv()->pv = saved;
}

struct FixingsGateCase {
    const char *name;
    int32_t threads;
    int32_t root_helper;  // KEST_PAR_ROOTHELPER
    int32_t helpers_started;
    int32_t root_restarts;
    bool want_open;
};

// The root restarts for the columns the root fixed: once a helper search
// ran at the root since the last tree restart, only the first root restart
// is taken; where none ran (too few threads, helpers off, or a helper kind
// whose slots stay empty) every one is, whatever the thread count.
TEST_F(RestartRules, FixingsRestartAfterARootRestartNeedsHelpersThatRan) {
    const FixingsGateCase cases[] = {
        {"first root, helpers ran", 8, -1, 1, 0, true},
        {"second root, helpers ran", 8, -1, 1, 1, false},
        {"second root, helpers ran, 4 threads", 4, 4, 1, 2, false},
        {"second root, no helper started on 4 threads", 4, -1, 0, 1, true},
        {"second root, 1 thread", 1, -1, 0, 1, true},
        {"second root, helpers off", 8, 0, 0, 1, true},
    };
    const ParamValues saved = senv()->pv;
    const int32_t threads = search->header.thread_count;
    for (const FixingsGateCase &c : cases) {
        SCOPED_TRACE(c.name);
        senv()->pv = saved;
        senv()->pv.KEST_PAR_ROOTHELPER = c.root_helper;
        search->header.thread_count = c.threads;
        search->restarts.root_helpers_started = c.helpers_started;
        search->restarts.root_restart_count = c.root_restarts;
        EXPECT_EQ(root_fixings_restart_open(search), c.want_open);
    }
    // A helper kind this library does not run leaves its slot empty: no
    // helper started, and the gate stays open.
    senv()->pv = saved;
    search->header.thread_count = 8;
    search->restarts.root_helpers_started = 0;
    search->restarts.root_restart_count = 1;
    WorkCounter work{};
    ASSERT_EQ(start_helper_searches(search, nullptr, 11, 1, &work), 0);
    EXPECT_EQ(search->parts.helpers[0], nullptr);
    EXPECT_EQ(search->restarts.root_helpers_started, 0);
    EXPECT_TRUE(root_fixings_restart_open(search));
    search->parts.helper_count = 0;
    search->header.thread_count = threads;
    search->restarts.root_restart_count = 0;
}

struct NodeRuleCase {
    const char *name;
    double miplim;
    double explored;
    double tree_nodes;
    int32_t tree_restarts;
    int want;
};

// A KEST_PAR_MIPLIM other than its default restarts the tree once the
// explored nodes reach it, the first time only and never from the root;
// the default value leaves the decision to the other rules, which wait
// for a larger tree.
TEST_F(RestartRules, NodeLimitOtherThanTheDefaultRestartsTheFirstTree) {
    const NodeRuleCase cases[] = {
        {"limit reached in the tree", 20.0, 20.0, 1.0, 0, 1},
        {"limit not reached", 20.0, 19.0, 1.0, 0, 0},
        {"limit reached at the root", 20.0, 40.0, 0.0, 0, 0},
        {"after a tree restart", 20.0, 40.0, 5.0, 1, 0},
        {"default value", 510.0, 600.0, 5.0, 0, 0},
    };
    const ParamValues saved = senv()->pv;
    for (const NodeRuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        senv()->pv.KEST_PAR_MIPLIM = c.miplim;
        search->nodes.explored_nodes = c.explored;
        search->nodes.tree_nodes = c.tree_nodes;
        search->restarts.tree_restarts = c.tree_restarts;
        EXPECT_EQ(restart_decision(search), c.want);
    }
    senv()->pv = saved;
}

struct LastRuleCase {
    const char *name;
    int32_t tree_restarts;
    double max_restart_nodes;  // as a share of the tree nodes now
    double restarted_at;       // the tree the search restarted at, in tree limits
    int want;
};

// A grown tree that every earlier rule lets through reaches the last rule:
// it restarts when the tree doubled the largest tree seen at a restart,
// but not once 200 tree restarts were made, and a search that follows a
// tree of the tree limit's size keeps its tree.
TEST_F(RestartRules, LastTreeRuleStopsAfter200TreeRestarts) {
    const LastRuleCase cases[] = {
        {"one tree restart", 1, 0.0, 0.0, 1},
        {"199 tree restarts", 199, 0.0, 0.0, 1},
        {"200 tree restarts", 200, 0.0, 0.0, 0},
        {"many tree restarts", 1000, 0.0, 0.0, 0},
        {"a larger tree seen before", 1, 0.6, 0.0, 0},
        {"exactly half the tree seen before", 1, 0.5, 0.0, 1},
        {"restarted below the tree limit", 1, 0.0, 0.5, 1},
        {"restarted at the tree limit", 1, 0.0, 1.0, 0},
    };
    const ParamValues saved = senv()->pv;
    senv()->pv.KEST_PAR_MIPLIM = 10.0;
    const double n = 1000.0;
    MipRestartState &r = search->restarts;
    for (const LastRuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        search->nodes.explored_nodes = n;
        search->nodes.tree_nodes = n;
        search->nodes.children_mean = 1.0;
        r.tree_restarts = c.tree_restarts;
        r.restart_max_tree_nodes = c.max_restart_nodes * n;
        // The sub-model tests ran just now, at this bound, and the
        // predictor found that a restart pays.
        r.submodel.test_count = 5;
        r.submodel.test_nodes = n;
        r.submodel.test_bound = mip_objective_bound(search, 1);
        r.rules.predictor_verdict = 1;
        r.rules.restart_at_nodes = c.restarted_at * restart_tree_limit(search);
        EXPECT_EQ(restart_decision(search), c.want);
    }
    r.rules.restart_at_nodes = 0.0;
    senv()->pv = saved;
}

struct TreeInputCase {
    const char *name;
    Setup setup;
    int want;
};

// The tree rules read what the search counts: nodes postponed because
// their relaxation could not be finished (past a tenth of the explored
// nodes, with Gomory passes on, a restart), a fixed-charge network found
// at creation (the tree must grow five times larger before it restarts)
// and lazy cuts piling up beyond ten per row of the model (a restart makes
// them rows).  Each case starts from a tree that every rule lets go on
// after a tree restart, or that restarts as the first tree.
TEST_F(RestartRules, TreeRulesReadTheSearchsCounts) {
    const auto many_lazy_cuts = [](MipSearch *s, int32_t count) {
        CutManager *manager = s->parts.cut_manager;
        ASSERT_NE(manager, nullptr);
        WorkCounter work{};
        work_counter_init(&work, 0);
        const int cols[2] = {0, 1};
        const double ones[2] = {1.0, 1.0};
        for (int32_t k = 0; k < count; k++) {
            const CutOffer offer{.len = 2, .ind = cols, .val = ones, .sense = '<', .rhs = 2.0 + k,
                                 .type = CUT_LAZY, .rank = 0, .lazy = 1};
            ASSERT_EQ(cut_pool_add_new(s, &offer, 1.0, &manager->lazy, &work), 0);
        }
    };
    // The first tree of n nodes (the node threshold is 510 on one worker).
    const auto first_tree = [](MipSearch *s, double n) {
        s->restarts.tree_restarts = 0;
        s->nodes.explored_nodes = n;
        s->nodes.tree_nodes = n;
    };
    const int32_t rows = search->header.model->data->num_constrs;
    const TreeInputCase cases[] = {
        {"a tree every rule lets go on", [](Env *, MipSearch *) {}, 0},
        {"postponed nodes past a tenth of the explored",
         [](Env *, MipSearch *s) { s->nodes.troubled_node_lps = 101; }, 1},
        {"postponed nodes at a tenth of the explored",
         [](Env *, MipSearch *s) { s->nodes.troubled_node_lps = 100; }, 0},
        {"postponed nodes without Gomory passes",
         [](Env *, MipSearch *s) {
             s->nodes.troubled_node_lps = 101;
             s->settings.cuts.gomory_passes = 0;
         },
         0},
        {"more lazy cuts than ten per row",
         [&](Env *, MipSearch *s) { many_lazy_cuts(s, 10 * rows + 1); }, 1},
        {"ten lazy cuts per row", [&](Env *, MipSearch *s) { many_lazy_cuts(s, 10 * rows); }, 0},
        {"first tree, three times the node threshold",
         [&](Env *, MipSearch *s) {
             first_tree(s, 3.0 * 510.0);
         },
         1},
        {"first tree with a fixed-charge network, three times the node threshold",
         [&](Env *, MipSearch *s) {
             first_tree(s, 3.0 * 510.0);
             s->fixed_charge_arcs.candidate_count = 8;
         },
         0},
        {"first tree with a fixed-charge network, six times the node threshold",
         [&](Env *, MipSearch *s) {
             first_tree(s, 6.0 * 510.0);
             s->fixed_charge_arcs.candidate_count = 8;
         },
         1},
    };
    const ParamValues saved = senv()->pv;
    const MipCutSettings saved_cuts = search->settings.cuts;
    const int32_t saved_workers = search->header.workers_in_use;
    for (const TreeInputCase &c : cases) {
        SCOPED_TRACE(c.name);
        senv()->pv = saved;
        senv()->pv.KEST_PAR_MIPLIM = 510.0;
        search->header.workers_in_use = 1;
        senv()->pv.GomoryPasses = -1;
        search->settings.cuts = saved_cuts;
        search->settings.cuts.gomory_passes = -1;
        MipRestartState &r = search->restarts;
        const double n = 1000.0;
        search->nodes.explored_nodes = n;
        search->nodes.tree_nodes = n;
        search->nodes.children_mean = 1.0;
        search->nodes.nodes_dealt = 100;
        search->nodes.troubled_node_lps = 0;
        search->fixed_charge_arcs.candidate_count = 0;
        r.tree_restarts = 1;
        // No sub-model test is due: the last ran just now.
        r.submodel.test_nodes = n;
        r.submodel.test_count = 0;
        c.setup(senv(), search);
        EXPECT_EQ(restart_decision(search), c.want);
        if (search->parts.cut_manager != nullptr)
            cut_pool_clear(search->header.env, &search->parts.cut_manager->lazy);
    }
    search->settings.cuts = saved_cuts;
    search->header.workers_in_use = saved_workers;
    senv()->pv = saved;
}

// The tree counts as large once a search of the chain was restarted with
// a tree of the limit's size, but only after five sub-model tests; the
// nearest restarted search decides.
TEST_F(RestartRules, TreeLimitIsReachedByTheNearestRestartedSearch) {
    inner_mip = std::make_unique<PresolvedMip>(env, 4, 3);
    CreatedSearch inner(*inner_mip, search);
    ASSERT_EQ(inner.rc(), 0);
    MipSearch *current = inner.get();
    const double limit = restart_tree_limit(current);
    ASSERT_GT(limit, 0.0);
    struct Case {
        const char *name;
        int32_t tests;
        double outer_at, inner_at;
        int want;
    };
    const Case cases[] = {
        {"four tests", 4, limit, 0.0, 0},
        {"nothing restarted", 5, 0.0, 0.0, 0},
        {"outer search at the limit", 5, limit, 0.0, 1},
        {"outer search below the limit", 5, 0.5 * limit, 0.0, 0},
        {"inner search below, outer above", 5, 2.0 * limit, 0.5 * limit, 0},
        {"inner search at the limit", 5, 0.0, limit, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        search->restarts.submodel.test_count = c.tests;
        search->restarts.rules.restart_at_nodes = c.outer_at;
        current->restarts.rules.restart_at_nodes = c.inner_at;
        EXPECT_EQ(restart_tree_limit_reached(current), c.want);
    }
}

// A request made in a nested search is pending on it and on the root
// search, whose pending level the root processing and the node reductions
// of every search of the chain read.
TEST_F(RestartRules, RequestInANestedSearchIsPendingForTheChain) {
    inner_mip = std::make_unique<PresolvedMip>(env, 4, 3);
    CreatedSearch inner(*inner_mip, search);
    ASSERT_EQ(inner.rc(), 0);
    MipSearch *current = inner.get();
    current->restarts.restart_level = 0;
    search->restarts.restart_level = 0;
    mip_request_restart(current, 2);
    EXPECT_EQ(current->restarts.restart_level, 2);
    EXPECT_EQ(search->restarts.restart_level, 2);
    EXPECT_EQ(restart_decision(current), 1);
}

// The predictor's answer is a probability for any figures, and it tells a
// stalled tree (no node gains, flat pseudocosts, many cuts, open nodes
// piling up, no bound progress) from one that closes its gap.
TEST(RestartPredictor, AnswersAProbabilityAndTellsStalledTreesApart) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> extremes = {
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1e6, 1e6, 1e3, 1},
        {1, 1, 0, 0, -1, -1e10},
        {0, 0, inf, inf, inf, -inf},
        {nan, nan, nan, nan, nan, nan},
        {0.5, 0.01, 0.7, 0.4, 0.3, 0.1},
    };
    for (const std::vector<double> &f : extremes) {
        const double q = restart_payoff_from_features(f.data());
        EXPECT_GT(q, 0.0);
        EXPECT_LT(q, 1.0);
    }
    const double stalled[RESTART_PREDICTOR_FEATURES] = {0.9, 0.5, 20.0, 3.0, 0.9, 0.01};
    const double closing[RESTART_PREDICTOR_FEATURES] = {0.05, 0.0, 0.1, 0.1, 0.0, 0.9};
    EXPECT_GE(restart_payoff_from_features(stalled), 0.5);
    EXPECT_LT(restart_payoff_from_features(closing), 0.5);
}

// The predictor's share of nodes without gain is that of the search it is
// asked about: the nodes retired in it, not in the searches of its chain.
TEST_F(RestartRules, PredictorReadsTheShareOfNodesWithoutGainOfItsSearch) {
    inner_mip = std::make_unique<PresolvedMip>(env, 4, 3);
    CreatedSearch inner(*inner_mip, search);
    ASSERT_EQ(inner.rc(), 0);
    MipSearch *current = inner.get();
    search->stats[MIP_STAT_BOUND_IMPROVED] = 50.0;
    search->stats[MIP_STAT_BOUND_KEPT] = 50.0;
    struct Case {
        double with_gain, without_gain, share;
    };
    const Case cases[] = {{0, 0, 0.0}, {3, 1, 0.25}, {0, 4, 1.0}, {9, 0, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.with_gain);
        SCOPED_TRACE(c.without_gain);
        current->stats[MIP_STAT_BOUND_IMPROVED] = c.with_gain;
        current->stats[MIP_STAT_BOUND_KEPT] = c.without_gain;
        double features[RESTART_PREDICTOR_FEATURES];
        restart_predictor_features(current, features);
        EXPECT_DOUBLE_EQ(features[0], c.share);
    }
}

// A search that explores a tree counts its retired nodes with and without
// gain over the parent, on one worker and in parallel phases alike (the
// merge retires the workers' nodes in worker order): both kinds occur,
// the predictor reads their share, and a second run with the same
// Threads and Seed counts the same.
class RetiredNodeGains : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    void solve() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", GetParam()), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Seed", 0), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        const std::string file = (miplib_folder() / "stein27.mps.gz").string();
        ASSERT_EQ(KSMreadmodel(env_, file.c_str(), &model_), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
    }
    // The search that explored the tree last.
    const MipSearch *active() const {
        const Model *presolved = model_->presolve_link.presolved;
        if (presolved == nullptr || presolved->mip_search == nullptr) return nullptr;
        const MipSearch *root = presolved->mip_search;
        return root->links.active != nullptr ? root->links.active : root;
    }
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

TEST_P(RetiredNodeGains, AreCountedAlikeOnEveryRun) {
    const double opt = miplib_optimum(miplib_folder(), "stein27");
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for stein27";
    ASSERT_NO_FATAL_FAILURE(solve());
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &first));
    ASSERT_EQ(first.status, KSM_OPTIMAL);
    EXPECT_NEAR(first.obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(first.obj_bound, first.obj_val + 1e-6 * std::max(1.0, std::fabs(opt)));
    expect_feasible_incumbent(model_);
    const MipSearch *s = active();
    ASSERT_NE(s, nullptr);
    const double with_gain = s->stats[MIP_STAT_BOUND_IMPROVED];
    const double without_gain = s->stats[MIP_STAT_BOUND_KEPT];
    EXPECT_GT(with_gain, 0.0);
    EXPECT_GT(without_gain, 0.0);
    // Only retired nodes are counted, each once.
    EXPECT_LE(with_gain + without_gain, first.node_count);
    double features[RESTART_PREDICTOR_FEATURES];
    restart_predictor_features(s, features);
    EXPECT_DOUBLE_EQ(features[0], without_gain / (with_gain + without_gain));

    ASSERT_NO_FATAL_FAILURE(solve());
    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &second));
    expect_same_run(first, second);
    s = active();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->stats[MIP_STAT_BOUND_IMPROVED], with_gain);
    EXPECT_EQ(s->stats[MIP_STAT_BOUND_KEPT], without_gain);
}

INSTANTIATE_TEST_SUITE_P(Threads, RetiredNodeGains, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "threads" + std::to_string(info.param);
                         });

// The model a restart searches next: integer columns at the domain's
// bounds, continuous ones at the bounds of the search's model, whatever
// propagation derived for them.
TEST(RestartModel, IntegerColumnsTakeTheDomainBoundsContinuousOnesTheModels) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 0));
    TestMip m;
    m.obj = {1, 2.5, 1.3};
    m.lb = {0, 0, 0};
    m.ub = {10, 9.5, 8.25};
    m.types = {'I', 'C', 'C'};
    m.rows = {{{0, 1, 2}, {1, 1.5, 0.7}, '<', 12.3}, {{1, 2}, {0.3, -1.1}, '<', 2.45}};
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    WorkCounter work{};
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    double *lb = mip_domain_lb(search);
    double *ub = mip_domain_ub(search);
    ASSERT_NE(lb, nullptr);
    const std::vector<double> domain_lb = {2.0, 1.0, 0.5};
    const std::vector<double> domain_ub = {5.0, 4.0, 7.25};
    for (int j = 0; j < 3; j++) {
        lb[j] = domain_lb[j];
        ub[j] = domain_ub[j];
    }
    Model *restart = nullptr;
    ASSERT_EQ(build_restart_model(search, 0, 1, 0, &restart, &work), 0);
    ASSERT_NE(restart, nullptr);
    std::vector<double> rlb(3), rub(3);
    std::vector<char> types(3);
    ASSERT_EQ(KSMgetdblattrarray(restart, "LB", 0, 3, rlb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(restart, "UB", 0, 3, rub.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(restart, "VType", 0, 3, types.data()), 0);
    int continuous = 0;
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        if (types[j] == 'C') {
            continuous++;
            EXPECT_EQ(rlb[j], m.lb[j]);
            EXPECT_EQ(rub[j], m.ub[j]);
        } else {
            EXPECT_EQ(rlb[j], domain_lb[j]);
            EXPECT_EQ(rub[j], domain_ub[j]);
        }
    }
    // The case needs a continuous column in the restart model.
    EXPECT_GT(continuous, 0);
    model_destroy(&restart);
    mip_free_search(model->env, &search);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Whole runs of MIPLIB models on which the requests and rules restart the
// search: the known optimum with a feasible point, the bound below the
// objective, the same objective with restart decisions off, and the same
// run figures and restarts again with the same Threads and Seed.
struct RestartRun {
    std::string name;
    std::string model;
    int threads;
    int cuts;  // -1: the default
};

class RestartedMiplib : public ::testing::TestWithParam<RestartRun> {
  protected:
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    // Solves the case's model; *restarts gets the restarts of the run.
    void solve(double miplim, int *restarts) {
        const RestartRun &c = GetParam();
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", c.threads), 0);
        if (c.cuts >= 0) {
            ASSERT_EQ(KSMsetintparam(env_, "Cuts", c.cuts), 0);
        }
        ASSERT_EQ(KSMsetdblparam(env_, "KEST_PAR_MIPLIM", miplim), 0);
        // p0548 falls apart after its root, and its pieces, solved apart,
        // leave no tree to restart: the suite tests restarts of one tree.
        ASSERT_EQ(KSMsetintparam(env_, "Disconnected", 0), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env_, file.c_str(), &model_), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
        *restarts = 0;
        const Model *presolved = model_->presolve_link.presolved;
        if (presolved != nullptr && presolved->mip_search != nullptr)
            *restarts = presolved->mip_search->restarts.restart_count;
    }
    void expect_optimum(double opt) {
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        EXPECT_NEAR(f.obj_val, opt, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + tol);
        expect_feasible_incumbent(model_);
    }
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

TEST_P(RestartedMiplib, ReachesTheOptimumWithAndWithoutRestartsTwiceAlike) {
    const RestartRun &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    int restarts = 0;
    ASSERT_NO_FATAL_FAILURE(solve(510.0, &restarts));
    // The case needs a run that restarts.
    ASSERT_GT(restarts, 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(opt));
    MipRunFigures first;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &first));

    int again = 0;
    ASSERT_NO_FATAL_FAILURE(solve(510.0, &again));
    MipRunFigures second;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &second));
    expect_same_run(first, second);
    EXPECT_EQ(again, restarts);

    int none = -1;
    ASSERT_NO_FATAL_FAILURE(solve(1e100, &none));
    EXPECT_EQ(none, 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(opt));
}

// The models whose default runs restart, on one and on eight threads, and
// bell3a with stronger cuts, whose restarted runs once ended with nodes
// left unsolved.  On eight threads p0548 finds its optimum before a
// restart would pay off; lseu restarts there.
std::vector<RestartRun> restart_runs() {
    std::vector<RestartRun> runs;
    for (const int threads : {1, 8})
        for (const char *m : {"bell3a", "fiber", "mod008", threads == 1 ? "p0548" : "lseu", "rgn"})
            runs.push_back({"threads" + std::to_string(threads) + "_" + m, m, threads, -1});
    for (const int cuts : {2, 3})
        runs.push_back({"cuts" + std::to_string(cuts) + "_bell3a", "bell3a", 1, cuts});
    runs.push_back({"threads8_cuts3_bell3a", "bell3a", 8, 3});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Models, RestartedMiplib, ::testing::ValuesIn(restart_runs()),
                         [](const ::testing::TestParamInfo<RestartRun> &info) {
                             return info.param.name;
                         });

}  // namespace

namespace {

// A search over a small MIQP (three binaries, a product in the objective),
// without its root processing.
class QuadraticRestartRules : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[3] = {-1.0, -1.0, -1.0};
        const char vtype[3] = {'B', 'B', 'B'};
        ASSERT_EQ(KSMnewmodel(env, &model, "miqp", 3, obj, nullptr, nullptr, vtype, nullptr), 0);
        const int ind[3] = {0, 1, 2};
        const double ones[3] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, ones, '<', 2.0, nullptr), 0);
        const int qrow[1] = {0}, qcol[1] = {1};
        const double qval[1] = {1.0};
        ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(model_is_qp(search->header.model), 0);
    }
    void TearDown() override {
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
        QuietEnvTest::TearDown();
    }
    KSMmodel *model = nullptr;
    WorkCounter work{};
    MipSearch *search = nullptr;
};

}  // namespace

// In the tree of a model with a quadratic objective the search restarts to
// linearize the objective once a bound of the objective lies far enough
// above the tree's bound for the gap left: the larger of the static bound
// and the bound the helper search on the linearized objective reported.
TEST_F(QuadraticRestartRules, LinearizedObjectiveBoundOfTheHelperCounts) {
    Env *senv = search->header.env;
    NodeQueue *queue = search->parts.node_queue;
    ASSERT_NE(queue, nullptr);
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0.0, 0.0, 0.0}, 10.0, &stored, nullptr), 0);
    ASSERT_EQ(stored, 1);
    struct Case {
        const char *name;
        double static_bound, reported;
        int want;
    };
    // The tree's bound is 0 and the incumbent 10: a bound b restarts when
    // b > (10 - b) (1000 / 1001 + 0.8), that is above about 6.4.
    const Case cases[] = {
        {"no bound of either", -1e100, -1e100, 0},
        {"the helper's bound far up", -1e100, 9.0, 1},
        {"the helper's bound not far enough", -1e100, 5.0, 0},
        {"the static bound far up", 9.0, -1e100, 1},
        {"the larger of the two", 5.0, 9.0, 1},
    };
    const ParamValues saved = senv->pv;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        senv->pv = saved;
        senv->pv.KEST_PAR_MIPLIM = 510.0;
        search->header.workers_in_use = 1;
        search->settings.relaxation.pre_q_linearize = -1;
        search->quad.objective_lower_bound = c.static_bound;
        queue->driver_bounds[1] = c.reported;
        queue->heap_top_bound = 0.0;
        MipRestartState &r = search->restarts;
        r.restart_level = 0;
        const double n = 1000.0;
        search->nodes.explored_nodes = n;
        search->nodes.tree_nodes = n;
        search->nodes.children_mean = 1.0;
        search->nodes.nodes_dealt = 100;
        r.tree_restarts = 1;
        r.submodel.test_nodes = n;
        r.submodel.test_count = 0;
        EXPECT_EQ(restart_decision(search), c.want);
        EXPECT_EQ(search->settings.relaxation.pre_q_linearize, c.want == 1 ? -2 : -1);
    }
    queue->heap_top_bound = 1e100;
    senv->pv = saved;
}
