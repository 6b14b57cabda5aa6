// The progress weights of the root's cut rounds: those of a first root,
// and those of a search nested after a tree restart, which weighs the gap
// its parent closed against how far the parent's cuts moved the bound;
// and the review that keeps the cuts of such a search small when its
// rounds gained little.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_round_weights.h"
#include "presolve/postsolve/reduction_log.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

class RootRoundWeights : public QuietEnvTest {
  protected:
    RootRoundWeights() : QuietEnvTest(1) {}
};

TEST_F(RootRoundWeights, FirstRootWeighsImprovementByOnePercent) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    RootProgressWeights w;
    w.progress_factor = 7.0;  // every field is set by the call
    w.after_restart = 1;
    int32_t limit = 100;
    root_progress_weights(rs.search(), &w, &limit);
    EXPECT_EQ(w.progress_factor, 1.0);
    EXPECT_EQ(w.improve_factor, 0.01);
    EXPECT_EQ(w.outside_bound, -1e100);
    EXPECT_EQ(w.after_restart, 0);
    EXPECT_EQ(limit, 100);
}

// A model whose quadratic parts presolve reformulated with added columns
// weighs the improvement at 0.5; the quadratic parts alone, or added
// columns alone, do not.
TEST_F(RootRoundWeights, ReformulatedQuadraticPartsWeighImprovementByHalf) {
    struct Case {
        int has_quadratic, added;
        double improve;
    };
    for (const Case &c : {Case{1, 3, 0.5}, Case{1, 0, 0.01}, Case{0, 3, 0.01}}) {
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        ReductionLog log{};
        log.has_quadratic = c.has_quadratic;
        log.reform_added_vars = c.added;
        ReductionLog *saved = search->header.presolve_link;
        search->header.presolve_link = &log;
        RootProgressWeights w;
        int32_t limit = 100;
        root_progress_weights(search, &w, &limit);
        search->header.presolve_link = saved;
        EXPECT_EQ(w.improve_factor, c.improve) << c.has_quadratic << " " << c.added;
        EXPECT_EQ(w.progress_factor, 1.0);
        EXPECT_EQ(w.after_restart, 0);
    }
}

// Inside a helper search, any improvement of a round is progress
// (improve_factor 1e-6), and the rounds weigh it against the bound the
// helper shares with its owner; the search over the copy's presolved form
// is inside the helper too.  Outside, the outside bound stays.
TEST_F(RootRoundWeights, InsideAHelperSearchAnyImprovementCountsAgainstTheSharedBound) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Model *model = search->header.model;
    EXPECT_EQ(root_round_outside_bound(search, -7.0), -7.0);
    HelperSearch h{};
    h.kind = 4;
    h.shared_bound = -2.5;
    struct Case {
        const char *name;
        Model *copy;  // the model the link is on
    };
    // The user's model stands for the copy the search's model was
    // presolved from.
    ASSERT_NE(rs.model(), model);
    const Case cases[] = {{"the copy", model}, {"its presolved form", rs.model()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.model = c.copy;
        c.copy->links.helper_search = &h;
        Model *saved_original = model->links.original;
        if (c.copy != model) model->links.original = c.copy;
        RootProgressWeights w;
        int32_t limit = 100;
        root_progress_weights(search, &w, &limit);
        const double outside = root_round_outside_bound(search, -7.0);
        c.copy->links.helper_search = nullptr;
        model->links.original = saved_original;
        EXPECT_EQ(w.improve_factor, 1e-6);
        EXPECT_EQ(w.progress_factor, 1.0);
        EXPECT_EQ(w.after_restart, 0);
        EXPECT_EQ(outside, -2.5);
    }
}

TEST_F(RootRoundWeights, QuickDiveUnderAutomaticCutsRunsNoRound) {
    struct Case {
        int cuts, quick_dive;
        int32_t expected_limit;
    };
    for (const Case &c : {Case{-1, 1, 0}, Case{-1, 0, 100}, Case{2, 1, 100}}) {
        ASSERT_EQ(KSMsetintparam(env, "Cuts", c.cuts), 0);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        rs.search()->heuristics.quick_dive = c.quick_dive;
        RootProgressWeights w;
        int32_t limit = 100;
        root_progress_weights(rs.search(), &w, &limit);
        EXPECT_EQ(limit, c.expected_limit) << c.cuts << " " << c.quick_dive;
    }
}

// Nested after a tree restart: g the parent's closed gap, d how far the
// outer root's bound rose above its first relaxation objective.
TEST_F(RootRoundWeights, AfterATreeRestartTheParentsProgressSetsTheWeights) {
    struct Case {
        const char *name;
        double lp_obj, bound, gap_closed, step;
        double factor;
        int after_restart;
    };
    const Case cases[] = {
        // No root relaxation objective yet: no bound data to weigh.
        {"NoRootObjective", -1e100, -1e100, 0.5, 0.0, 1.0, 0},
        // Nothing closed and nothing moved: plain weights.
        {"NothingMoved", 10.0, 10.0, 0.0, 0.0, 1.0, 1},
        // Much closed for a small move: capped at 100.
        {"LargeRatioCapped", 10.0, 10.01, 0.5, 0.0, 100.0, 1},
        // Little closed for a large move: floored at 0.02.
        {"SmallRatioFloored", 10.0, 11.0, 0.001, 0.0, 0.02, 1},
        // In between: (10 g + 1e-9) / d.
        {"Ratio", 10.0, 12.0, 0.02, 0.0, (10.0 * 0.02 + 1e-9) / 2.0, 1},
        // A coarse objective step and a tiny move: plain weights.
        {"CoarseStep", 10.0, 10.00005, 0.5, 1.0, 1.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        MipSearch parent;
        parent.root.gap_closed = c.gap_closed;
        search->links.parent = &parent;
        search->restarts.tree_restarts = 1;
        search->root.root_lp_obj = c.lp_obj;
        search->root.root_bound = c.bound;
        search->objective.objective_step = c.step;
        RootProgressWeights w;
        int32_t limit = 100;
        root_progress_weights(search, &w, &limit);
        EXPECT_EQ(w.after_restart, c.after_restart);
        EXPECT_DOUBLE_EQ(w.progress_factor, c.factor);
        EXPECT_DOUBLE_EQ(w.improve_factor, 2e-4 * c.factor);
        if (c.after_restart != 0) {
            // The cases need a small outside bound: |bound| * 1e-4 stays
            // below the closed gaps and moves above.
            EXPECT_EQ(w.outside_bound, mip_objective_bound(search, 0));
            EXPECT_LT(std::fabs(w.outside_bound) * 1e-4 + 1e-4, 1e-3);
            EXPECT_EQ(w.start_bound, c.bound);
        }
        search->links.parent = nullptr;
    }
}

// After the rounds of a nested search that moved its bound by less than
// half of what the outside bound leaves open: the stored cuts so far are
// not looked at again, the LP takes a fifth of the rows more in cuts, and
// the automatic cover, implied-bound and infeasibility-proof classes stay
// at the root.  A search that gained more keeps everything.
TEST_F(RootRoundWeights, ReviewKeepsTheCutsSmallAfterLittleGain) {
    struct Case {
        const char *name;
        double lp_obj, bound, outside, start;
        int cuts_param;
        bool reduced;
    };
    const Case cases[] = {
        {"LittleGain", 10.0, 10.1, 20.0, 10.0, -1, true},
        {"GainAboveHalf", 10.0, 16.0, 20.0, 10.0, -1, false},
        {"CutsSetByTheUser", 10.0, 10.1, 20.0, 10.0, 2, false},
        {"NoRootObjective", -1e100, 10.1, 20.0, 10.0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", c.cuts_param), 0);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        if (search->parts.cut_manager == nullptr) {
            ASSERT_EQ(cut_manager_create(search), 0);
        }
        CutManager *manager = search->parts.cut_manager;
        MipSearch parent;
        parent.root.root_bound = c.bound;  // no gain over the parent
        search->links.parent = &parent;
        search->root.root_lp_obj = c.lp_obj;
        search->root.root_bound = c.bound;
        MipCutSettings &levels = search->settings.cuts;
        levels.mir_cuts = levels.strong_cg_cuts = levels.flow_cover_cuts = levels.zero_half_cuts = 1;
        levels.cover_cuts = levels.implied_cuts = levels.inf_proof_cuts = 2;
        const int32_t row_limit = manager->row_limit;
        manager->stored.list.first_unmerged = 0;
        RootProgressWeights w;
        w.after_restart = 1;
        w.outside_bound = c.outside;
        w.start_bound = c.start;
        root_review_after_restart(search, &w);
        const int32_t rows = search->header.model->data->num_constrs;
        if (c.reduced) {
            EXPECT_EQ(manager->stored.list.first_unmerged, manager->stored.list.count);
            EXPECT_EQ(manager->row_limit, rows / 5 + manager->active.list.count);
            EXPECT_EQ(levels.cover_cuts, 1);
            EXPECT_EQ(levels.implied_cuts, 1);
            EXPECT_EQ(levels.inf_proof_cuts, 1);
        } else {
            EXPECT_EQ(manager->row_limit, row_limit);
            EXPECT_EQ(levels.cover_cuts, 2);
            EXPECT_EQ(levels.implied_cuts, 2);
            EXPECT_EQ(levels.inf_proof_cuts, 2);
        }
        // Without the mark of a nested search nothing changes.
        levels.cover_cuts = 2;
        manager->row_limit = row_limit;
        w.after_restart = 0;
        root_review_after_restart(search, &w);
        EXPECT_EQ(levels.cover_cuts, 2);
        EXPECT_EQ(manager->row_limit, row_limit);
        search->links.parent = nullptr;
    }
}

}  // namespace
