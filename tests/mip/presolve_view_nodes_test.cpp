// What presolve reads of the search it runs in includes the nodes the root
// search has explored, which the enumeration of small equality models ties
// its larger attempts to (a nested search reports its root's count), and
// the search's solution-reduction mode, which arms the one-row and
// small-model passes inside the search and which the enumeration switches
// off when no relaxation of its system has a solution; and the root
// search's tree restarts, which arm that enumeration.  What the
// enumeration asks of the search while it works: the status test, whose
// end result becomes the root search's status, its node-log lines (shown
// while the search wants log output, also in a presolve that a restart
// runs silenced) and the bounds it proves, capped at the incumbent.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "model/model_hooks.h"
#include "presolve/postsolve/reduction_log.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class PresolveViewNodes : public CreatedSearchTest {};

TEST_F(PresolveViewNodes, ViewCarriesTheRootSearchsExploredNodes) {
    MipPresolveView view;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.explored_nodes, 0.0);
    search->nodes.explored_nodes = 123456.0;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.explored_nodes, 123456.0);

    CreatedSearch nested(*mip, search);
    ASSERT_EQ(nested.rc(), 0);
    nested.get()->nodes.explored_nodes = 7.0;
    mip_presolve_view(nested.get(), &view);
    EXPECT_EQ(view.explored_nodes, 123456.0);
}

TEST_F(PresolveViewNodes, ViewCarriesTheRootSearchsTreeRestarts) {
    MipPresolveView view;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.tree_restarts, 0);
    // Restarts with no tree node processed are not tree restarts.
    search->restarts.root_restart_count = 4;
    search->restarts.tree_restarts = 2;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.tree_restarts, 2);
    CreatedSearch nested(*mip, search);
    ASSERT_EQ(nested.rc(), 0);
    mip_presolve_view(nested.get(), &view);
    EXPECT_EQ(view.tree_restarts, 2);
}

// Each restart's presolve is counted for the next one: a presolve that
// changed the model counts as a restart with reductions and starts the
// count of restarts without them afresh, together with the count of those
// that stopped by their stop test.  A nested search counts into, and
// reads, its root's counts.
TEST_F(PresolveViewNodes, ViewCarriesTheRootSearchsRestartPresolves) {
    CreatedSearch nested(*mip, search);
    ASSERT_EQ(nested.rc(), 0);
    ReductionLog changed{};
    changed.model_changed = 1;
    changed.early_stop = 1;
    ReductionLog unchanged{};
    ReductionLog stopped{};
    stopped.early_stop = 1;
    struct Step {
        MipSearch *counted_in;
        const ReductionLog *log;
        int32_t found, since, stopped;
    };
    const Step steps[] = {
        {search, &unchanged, 0, 1, 0},      {search, &stopped, 0, 2, 1},
        {nested.get(), nullptr, 0, 3, 1},   {nested.get(), &changed, 1, 0, 0},
        {search, &stopped, 1, 1, 1},        {nested.get(), &unchanged, 1, 2, 1},
        {search, &changed, 2, 0, 0},
    };
    MipPresolveView view;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.restarts_found, 0);
    EXPECT_EQ(view.restarts_since, 0);
    EXPECT_EQ(view.restarts_stopped, 0);
    int k = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(k++));
        mip_count_restart_presolve(step.counted_in, step.log);
        for (MipSearch *reader : {search, nested.get()}) {
            mip_presolve_view(reader, &view);
            EXPECT_EQ(view.restarts_found, step.found);
            EXPECT_EQ(view.restarts_since, step.since);
            EXPECT_EQ(view.restarts_stopped, step.stopped);
        }
    }
}

TEST_F(PresolveViewNodes, EnumerationStatusTestKeepsTheEndAsTheRootStatus) {
    const MipHooks &h = model_hooks()->mip;
    ASSERT_NE(h.presolve_enum_status, nullptr);
    EXPECT_EQ(h.presolve_enum_status(search, created->work()), 1);
    EXPECT_EQ(search->header.status, 1);
    // The node limit reached (the enumeration's lines count nodes).
    search->header.env->pv.NodeLimit = 5;
    search->nodes.explored_nodes = 5;
    EXPECT_EQ(h.presolve_enum_status(search, created->work()), KSM_NODE_LIMIT);
    EXPECT_EQ(search->header.status, KSM_NODE_LIMIT);
}

TEST_F(PresolveViewNodes, EnumerationBoundRaisesTheRootBoundUpToTheIncumbent) {
    const MipHooks &h = model_hooks()->mip;
    ASSERT_NE(h.presolve_enum_bound, nullptr);
    NodeQueue *queue = search->parts.node_queue;
    ASSERT_NE(queue, nullptr);
    queue->best_bound = -20.0;
    h.presolve_enum_bound(search, -25.0);  // never lowered
    EXPECT_EQ(queue->best_bound, -20.0);
    h.presolve_enum_bound(search, -15.0);
    EXPECT_EQ(queue->best_bound, -15.0);
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0.0, 1.0, 0.0, 0.0}, -2.0, &stored, created->work()), 0);
    ASSERT_EQ(stored, 1);
    h.presolve_enum_bound(search, 3.0);
    EXPECT_EQ(queue->best_bound, -2.0);
}

// The line counts its nodes in every case; it shows in the log while the
// search's mode asks for log output, even with the environment silenced
// (as a restart's presolve runs), and the environment's OutputFlag is
// kept.
TEST(PresolveViewEnumerationLine, ShownWhileTheSearchWantsTheLog) {
    struct Case {
        int output_flag_at_creation;
        int output_flag_at_line;
        bool shown;
    };
    for (const Case &c : {Case{1, 1, true}, Case{1, -1, true}, Case{0, 0, false},
                          Case{0, -1, false}}) {
        SCOPED_TRACE("OutputFlag " + std::to_string(c.output_flag_at_creation) + " then " +
                     std::to_string(c.output_flag_at_line));
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        {
            PresolvedMip mip(env, 4, 3);
            std::string log;
            capture_model_log(mip.model(), &log);
            Env *menv = mip.model()->env;
            menv->pv.OutputFlag = c.output_flag_at_creation;
            CreatedSearch created(mip);
            ASSERT_EQ(created.rc(), 0);
            MipSearch *s = created.get();
            s->log.force_next_line = 1;
            s->log.header_printed = 1;
            log.clear();
            menv->pv.OutputFlag = c.output_flag_at_line;
            const double before = s->nodes.explored_nodes;
            model_hooks()->mip.presolve_enum_line(s, 3, 7.0, created.work());
            EXPECT_EQ(s->nodes.explored_nodes, before + 7.0);
            EXPECT_EQ(menv->pv.OutputFlag, c.output_flag_at_line);
            EXPECT_EQ(!log.empty(), c.shown) << log;
        }
        KSMfreeenv(env);
    }
}

TEST(PresolveViewSolutionReduction, ViewCarriesTheModeAndTheSwitchOffReachesIt) {
    struct Case {
        int sol_reduction;
        int output_flag;
        int mode;  // 0 off, 1 on, 2 on with log output
    };
    for (const Case &c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{1, 1, 2}}) {
        SCOPED_TRACE("KEST_PAR_SOLREDUCTION " + std::to_string(c.sol_reduction) +
                     " OutputFlag " + std::to_string(c.output_flag));
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        {
            PresolvedMip mip(env, 4, 3);
            KSMenv *menv = KSMgetenv(mip.model());
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SOLREDUCTION", c.sol_reduction), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", c.output_flag), 0);
            CreatedSearch created(mip);
            ASSERT_EQ(created.rc(), 0);
            MipPresolveView view;
            mip_presolve_view(created.get(), &view);
            EXPECT_EQ(view.solution_reduction, c.mode);
            ASSERT_NE(model_hooks()->mip.presolve_solution_reduction_off, nullptr);
            model_hooks()->mip.presolve_solution_reduction_off(created.get());
            mip_presolve_view(created.get(), &view);
            EXPECT_EQ(view.solution_reduction, 0);
        }
        KSMfreeenv(env);
    }
}

}  // namespace
