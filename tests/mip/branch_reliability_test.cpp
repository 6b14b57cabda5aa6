// The reliability stage of the branching selection: the depth weight and
// the automatic reliability threshold, strong branching of an unreliable
// candidate on a solved relaxation (its pseudocost observations and the
// fixing of a cut-off side), the selection-only call by VarBranch, and the
// implication look-ahead over rows and cliques, the limits of the
// evaluated candidates and full strong branching.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "branch_estimates_fixture.h"
#include "kestrum_c.h"
#include "mip/branching/branch_selection.h"
#include "branching/branch_rules.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/clique_table.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"

namespace {

TEST(BranchDepthFactor, WeightsByDepthAndIncumbent) {
    struct Case {
        int incumbent;
        int32_t depth;
        double expected;
    };
    const std::vector<Case> cases = {
        {1, 0, 1.0},
        {0, 0, 1.0},
        {1, 99, std::pow(0.01, 0.1)},
        {0, 99, std::pow(0.01, 0.2)},
        {1, 3, std::pow(0.25, 0.1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_DOUBLE_EQ(branch_depth_factor(c.incumbent, c.depth), c.expected);
    }
}

TEST(BranchAutoReliability, ThresholdFromWorkAndIterations) {
    struct Case {
        const char *what;
        int32_t R;
        double branch_work, total_work, iterations, sb_iterations;
        int32_t expected;
        int32_t mode_after;  // sb_mode, started at 5
    };
    const std::vector<Case> cases = {
        {"branching below 1% of the work: everything unreliable", 8, 0.5, 100.0, 1e4, 10.0,
         2000000000, -1},
        {"no strong-branching iterations yet", 8, 5.0, 100.0, 1e4, 0.0, 8, 5},
        {"the quotient caps at R", 8, 5.0, 100.0, 1e4, 10.0, 8, 5},
        {"a small quotient, truncated", 8, 5.0, 100.0, 35.0, 10.0, 3, 5},
        {"a quotient below 1", 8, 5.0, 100.0, 5.0, 10.0, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t mode = 5;
        EXPECT_EQ(branch_auto_reliability(c.R, c.branch_work, c.total_work, c.iterations,
                                          c.sb_iterations, &mode),
                  c.expected);
        EXPECT_EQ(mode, c.mode_after);
    }
}

// The branching work the automatic threshold compares with the total is
// read while the branching Timer runs (the selection happens inside it):
// it is the elapsed work, not the Timer's stored start offset, which would
// keep the threshold at "everything unreliable" for the rest of the search.
class BranchWorkFiguresTest : public BranchRowsFixture {};

TEST_F(BranchWorkFiguresTest, ARunningBranchingTimerCountsItsElapsedWork) {
    ASSERT_NO_FATAL_FAILURE(
        build_rows("BB", {0, 0}, {1, 1}, {0, 0}, {{{{0, 1.0}, {1, 1.0}}, '<', 1.0}}));
    WorkCounter counter{};
    counter.work = 1000.0;
    Timer &branching = search()->timing.timers.phase[MIP_TIMER_BRANCHING];
    timer_init(&branching, 0);
    branching.value = 40.0;  // branching work of earlier nodes
    Timer &node_lp = search()->timing.timers.phase[MIP_TIMER_NODE_LP];
    timer_init(&node_lp, 0);
    node_lp.value = 500.0;
    timer_start(&branching, &counter);
    counter.work += 25.0;  // this node's selection so far
    double branch_work = -1.0, total = -1.0;
    branch_work_figures(search(), nullptr, &counter, &branch_work, &total);
    EXPECT_NEAR(branch_work, 65.0, 1.0);
    EXPECT_GE(total, 500.0);
    // At that share of the work strong branching is rationed, not everywhere.
    int32_t mode = 0;
    EXPECT_LT(branch_auto_reliability(10, branch_work, total, 1e4, 1e3, &mode), 2000000000);
    timer_stop(&branching, &counter);
    branch_work_figures(search(), nullptr, &counter, &branch_work, &total);
    EXPECT_NEAR(branch_work, 65.0, 1.0);
}

// The relaxation min -3 x0 - 2 x1 - x2 over 2 x0 + 2 x1 + 3 x2 <= 3, x in
// [0, 1], solved by the dual simplex: x0 = 1, x1 = 0.5 (basic, the one
// fractional candidate), x2 = 0, objective -4.  Rounding x1 down costs
// more than rounding it up (fresh solves: -10/3 and -3.5).
class ReliabilityLp : public BranchRowsFixture {
  protected:
    void SetUp() override {
        BranchRowsFixture::SetUp();
        rows_ = {{{{0, 2.0}, {1, 2.0}, {2, 3.0}}, '<', 3.0}};
        ASSERT_NO_FATAL_FAILURE(build_rows("BBB", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, rows_));
        lp_model_ = new_lp({0, 0, 0}, {1, 1, 1});
        ASSERT_NE(lp_model_, nullptr);
        relax_.lp_model = lp_model_;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(lp_model_, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective_), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "X", 0, 3, x_.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "Slack", 0, 1, x_.data() + 3), 0);
        ASSERT_NEAR(x_[1], 0.5, 1e-9);
        rec_.lp_objective = objective_;
        // Only x1 is fractional.
        lp_.fractional_count = 1;
        lp_.candidates[0] = 1;
        lp_.cand_block.reset();
        lp_.cand_down_est = lp_.cand_up_est = lp_.cand_down_bound = lp_.cand_up_bound = nullptr;
        lp_.cand_capacity = 0;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 3, 1, &table_), 0);
        table_->sb_mode = 1;  // one-pivot estimates
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table_;
        search()->settings.strategy.var_branch = -1;
    }
    void TearDown() override {
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table_);
        relax_.lp_model = nullptr;
        KSMfreemodel(lp_model_);
        lp_model_ = nullptr;
        BranchRowsFixture::TearDown();
    }
    KSMmodel *new_lp(const std::vector<double> &lb, const std::vector<double> &ub) {
        return solved_rows_lp(env, rows_, {-3.0, -2.0, -1.0}, lb, ub);
    }
    // The optimum of the relaxation with x1 fixed to v.
    double fresh_bound(double v) {
        KSMmodel *m = new_lp({0, v, 0}, {1, v, 1});
        double obj = 1e100;
        int status = 0;
        EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0);
        if (status == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &obj), 0);
        }
        KSMfreemodel(m);
        return obj;
    }
    void set_incumbent(double cutoff) {
        if (search()->parts.solution_pool == nullptr) {
            ASSERT_EQ(solution_pool_create_for_search(search()), 0);
        }
        search()->parts.solution_pool->cutoff = cutoff;
    }
    struct Choice {
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
    };
    Choice select(int selection_only = 0) {
        Choice c;
        MipNode *handle = &node_;
        const BranchChoice out{&c.index, &c.row1, &c.row2, &c.kind, c.bounds};
        EXPECT_EQ(select_branching(&handle, nullptr, &relax_, &out, selection_only, 1e100, nullptr),
                  0);
        return c;
    }
    int32_t observations() const {
        int32_t n = 0;
        for (int j = 0; j < 3; j++) n += table_->count_down[j] + table_->count_up[j];
        return n;
    }
    void clear_node_changes() {
        node_.changes.reset();
        node_.fixed_columns.reset();
        node_.change_count = node_.zero_count = node_.one_count = 0;
    }

    std::vector<HandRow> rows_;
    KSMmodel *lp_model_ = nullptr;
    double objective_ = 0.0;
    PseudocostTable *table_ = nullptr;
};

// The one-pivot child bounds the stage reads are valid bounds of the
// fresh child solves, and the down side is the dearer one.
TEST_F(ReliabilityLp, OnePivotBoundsAreValid) {
    double down = 0, up = 0;
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 1, x_[1], 0.0, 1.0, &down, &up, nullptr), 0);
    EXPECT_LE(down, fresh_bound(0.0) + 1e-9);
    EXPECT_LE(up, fresh_bound(1.0) + 1e-9);
    EXPECT_GT(down, up);
    EXPECT_GT(up, objective_);
}

// A down child cut off by the incumbent: one down observation of gain
// (z* - z0) w, one up observation of the up child's gain times w, and the
// node gets x1 >= 1, which the chosen column carries.
TEST_F(ReliabilityLp, CutOffDownChildGivesOneObservationAndAFixing) {
    double down = 0, up = 0;
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 1, x_[1], 0.0, 1.0, &down, &up, nullptr), 0);
    ASSERT_GT(down, up);
    const double zstar = 0.5 * (down + up);
    struct Case {
        int32_t depth;
        int sbfix;
    };
    const std::vector<Case> cases = {{0, 1}, {99, 1}, {0, 0}, {99, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " sbfix " << c.sbfix);
        ASSERT_NO_FATAL_FAILURE(set_incumbent(zstar));
        rec_.depth = c.depth;
        search()->header.env->pv.KEST_PAR_SBFIX = c.sbfix;
        const double w = branch_depth_factor(1, c.depth);
        const Choice got = select();
        EXPECT_EQ(got.index, 1);
        EXPECT_EQ(got.kind, BRANCH_COLUMN);
        EXPECT_EQ(table_->count_down[1], 1);
        EXPECT_EQ(table_->count_up[1], 1);
        EXPECT_NEAR(table_->sum_down[1], (zstar - objective_) * w / (0.5 + 0.001), 1e-9);
        EXPECT_NEAR(table_->sum_up[1], (up - objective_) * w / (0.5 + 0.001), 1e-9);
        EXPECT_EQ(observations(), 2);
        // The cut-off side is excluded at the node, by the strong
        // branching's fixing or else by the final one-pivot fixing.
        double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
        mip_node_apply_branch_bounds(&node_, lower, upper, nullptr);
        EXPECT_EQ(lower[1], 1.0);
        EXPECT_EQ(upper[1], 1.0);
        EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 1);
        EXPECT_NEAR(got.bounds[0], down, 1e-9);
        EXPECT_NEAR(got.bounds[1], up, 1e-9);
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
        // The table's settings are those of before the selection.
        EXPECT_EQ(table_->reliability, 1);
        EXPECT_EQ(table_->sb_mode, 1);
        for (int j = 0; j < 3; j++) {
            table_->count_down[j] = table_->count_up[j] = 0;
            table_->sum_down[j] = table_->sum_up[j] = 0.0;
        }
        clear_node_changes();
    }
}

// Without an incumbent nothing is cut off: both sides are observed with
// their gains, nothing is fixed.
TEST_F(ReliabilityLp, NoIncumbentObservesBothSides) {
    double down = 0, up = 0;
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 1, x_[1], 0.0, 1.0, &down, &up, nullptr), 0);
    rec_.depth = 3;
    const double w = branch_depth_factor(0, 3);
    const Choice got = select();
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(table_->count_down[1], 1);
    EXPECT_EQ(table_->count_up[1], 1);
    EXPECT_NEAR(table_->sum_down[1], (down - objective_) * w / 0.501, 1e-9);
    EXPECT_NEAR(table_->sum_up[1], (up - objective_) * w / 0.501, 1e-9);
    EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
    // The column is reliable now: a second selection observes nothing.
    const Choice again = select();
    EXPECT_EQ(again.index, 1);
    EXPECT_EQ(observations(), 2);
}

// With child solves (sb_mode -1) the observations are the gains of the
// fresh child solves, and the chosen column carries their objectives.
TEST_F(ReliabilityLp, ChildSolvesObserveTheChildObjectives) {
    table_->sb_mode = -1;
    const double down = fresh_bound(0.0), up = fresh_bound(1.0);
    const Choice got = select();
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(table_->count_down[1], 1);
    EXPECT_EQ(table_->count_up[1], 1);
    EXPECT_NEAR(table_->sum_down[1], (down - objective_) / 0.501, 1e-7);
    EXPECT_NEAR(table_->sum_up[1], (up - objective_) / 0.501, 1e-7);
    EXPECT_NEAR(got.bounds[0], down, 1e-7);
    EXPECT_NEAR(got.bounds[1], up, 1e-7);
    EXPECT_EQ(table_->sb_mode, -1);
    // The relaxation is left at its optimum.
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, objective_, 1e-9);
}

// Both children cut off: the node is infeasible and nothing is chosen.
TEST_F(ReliabilityLp, BothChildrenCutOffEndTheNode) {
    double down = 0, up = 0;
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 1, x_[1], 0.0, 1.0, &down, &up, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(set_incumbent(std::min(down, up) - 1e-3));
    const Choice got = select();
    EXPECT_EQ(got.index, -1);
    EXPECT_EQ(got.kind, BRANCH_NONE);
    EXPECT_EQ(rec_.state, NODE_INFEASIBLE);
}

// The selection-only call evaluates nothing and changes no pseudocost
// under VarBranch 1, 2 and 3; under VarBranch 0 it strong-branches.
TEST_F(ReliabilityLp, SelectionOnlyByVarBranch) {
    for (int32_t vb : {1, 2, 3, 0}) {
        SCOPED_TRACE(vb);
        search()->settings.strategy.var_branch = vb;
        const Choice got = select(1);
        EXPECT_EQ(got.index, -1);
        EXPECT_EQ(got.kind, BRANCH_NONE);
        if (vb != 0) {
            EXPECT_EQ(observations(), 0);
            EXPECT_TRUE(lp_.cand_block.empty());
            EXPECT_EQ(lp_.estimates_ready, 0);
        } else {
            EXPECT_EQ(observations(), 2);
        }
        EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
    }
}

// KEST_PAR_SBMAXCANDS 0: no candidate is evaluated, but the estimates
// are made and the look-ahead raises x1's up estimate to the down gain of
// x0, which x1 = 1 forces down.
TEST_F(ReliabilityLp, NoStrongBranchingStillEstimatesAndLooksAhead) {
    search()->header.env->pv.KEST_PAR_SBMAXCANDS = 0;
    update_pseudocost(table_, 0, -1.0, 3.0 * 1.001);  // x0 down: 3 a unit
    const Choice got = select();
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(table_->count_down[1] + table_->count_up[1], 0);
    ASSERT_EQ(lp_.estimates_ready, 1);
    double down = 0, up = 0;
    pseudocost_estimate(nullptr, table_, nullptr, 1, x_[1], &down, &up);
    EXPECT_EQ(lp_.cand_down_est[0], down);
    EXPECT_NEAR(lp_.cand_up_est[0], 3.0 * x_[0], 1e-9);
    EXPECT_GT(lp_.cand_up_est[0], up);
}

// The look-ahead on hand-made rows and cliques over the binaries x0..x3,
// every one a candidate at 0.5 unless said otherwise.  The down gain per
// unit of column j is 1 + j, the up gain 10 + j (so g_d = (1 + j) / 2 and
// g_u = (10 + j) / 2 at 0.5).
class Lookahead : public BranchRowsFixture {
  protected:
    // With as_given the model data holds its '>' rows as given rather than
    // negated (rows_negated 0), as copies of model data may.
    void run(const std::vector<HandRow> &rows, const std::vector<std::vector<int32_t>> &cliques,
             bool as_given, std::vector<double> *down, std::vector<double> *up) {
        ASSERT_NO_FATAL_FAILURE(build_rows("BBBB", {0, 0, 0, 0}, {1, 1, 1, 1},
                                           {0.5, 0.5, 0.5, 0.5}, rows));
        if (as_given) store_greater_rows_as_given();
        PseudocostTable *table = nullptr;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 4, static_cast<int32_t>(rows.size()),
                                         &table),
                  0);
        for (int j = 0; j < 4; j++) {
            update_pseudocost(table, j, -1.0, (1.0 + j) * 1.001);
            update_pseudocost(table, j, 1.0, (10.0 + j) * 1.001);
        }
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
        CliqueTable *ct = nullptr;
        if (!cliques.empty()) {
            ASSERT_EQ(clique_table_create(&ct, search(), 8, 100), 0);
            for (const auto &c : cliques)
                ASSERT_EQ(add_clique(model->env, ct, search(), static_cast<int32_t>(c.size()),
                                     c.data(), 0),
                          0);
            search()->parts.cliques[0] = ct;
        }
        BranchSelection sel;
        sel.node = &node_;
        sel.relaxation = &relax_;
        sel.search = search();
        sel.lp = &lp_;
        sel.env = model->env;
        sel.x = x_.data();
        sel.F = sel.C = 4;
        sel.T = 4;
        sel.cols = lp_.candidates.data();
        sel.arrays[0] = lp_.cand_down_est;
        sel.arrays[1] = lp_.cand_up_est;
        sel.arrays[2] = lp_.cand_down_bound;
        sel.arrays[3] = lp_.cand_up_bound;
        ASSERT_EQ(branch_implication_lookahead(&sel, 4), 0);
        down->assign(lp_.cand_down_est, lp_.cand_down_est + 4);
        up->assign(lp_.cand_up_est, lp_.cand_up_est + 4);
        search()->parts.cliques[0] = nullptr;
        clique_table_free(model->env, &ct);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table);
    }
    void store_greater_rows_as_given() {
        ModelData *d = model->data;
        LinearMatrix &a = d->matrix;
        if (d->rows_negated == 0) return;
        for (int32_t r = 0; r < d->num_constrs; r++) {
            if (d->lin.sense[r] != '>') continue;
            d->lin.rhs[r] = -d->lin.rhs[r];
            for (int64_t k = a.row_beg[r]; k < a.row_end[r]; k++) a.row_coef[k] = -a.row_coef[k];
        }
        for (int32_t j = 0; j < d->num_vars; j++)
            for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++)
                if (d->lin.sense[a.row_ind[k]] == '>') a.coef[k] = -a.coef[k];
        d->rows_negated = 0;
    }
};

TEST_F(Lookahead, ImpliedGainsFromRowsAndCliques) {
    struct Case {
        const char *what;
        std::vector<HandRow> rows;
        std::vector<std::vector<int32_t>> cliques;
        std::vector<double> down, up;
    };
    const std::vector<Case> cases = {
        {"nothing forced", {}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // x0 + x1 <= 1: x0 up forces x1 down and the other way round.
        {"a packing row", {{{{0, 1.0}, {1, 1.0}}, '<', 1.0}}, {}, {0, 0, 0, 0}, {1.0, 0.5, 0, 0}},
        // x0 + x1 = 1: also each going down forces the other up.
        {"a partitioning row",
         {{{{0, 1.0}, {1, 1.0}}, '=', 1.0}},
         {},
         {5.5, 5.0, 0, 0},
         {1.0, 0.5, 0, 0}},
        // A row with room to spare forces nothing.
        {"a loose row", {{{{0, 1.0}, {1, 1.0}}, '<', 2.0}}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // A '>' row reads with its own sense: -x0 - x1 >= -1 is the
        // packing row, x0 + x1 >= 1 forces the other up when one goes down.
        {"a packing row as '>'",
         {{{{0, -1.0}, {1, -1.0}}, '>', -1.0}},
         {},
         {0, 0, 0, 0},
         {1.0, 0.5, 0, 0}},
        {"a covering row", {{{{0, 1.0}, {1, 1.0}}, '>', 1.0}}, {}, {5.5, 5.0, 0, 0}, {0, 0, 0, 0}},
        // Clique {x0, x1, x2}: one going up forces the others down; the
        // best of the others counts.
        {"a clique", {}, {{0, 1, 2}}, {0, 0, 0, 0}, {1.5, 1.5, 1.0, 0}},
        // Clique {x3, not x0}: x3 up forces x0 up; x0 down forces x3 down.
        {"a clique with a complement", {}, {{3, ~0}}, {2.0, 0, 0, 0}, {0, 0, 0, 5.0}},
    };
    for (const Case &c : cases)
        for (bool as_given : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(as_given ? "'>' rows as given" : "'>' rows negated");
            std::vector<double> down, up;
            ASSERT_NO_FATAL_FAILURE(run(c.rows, c.cliques, as_given, &down, &up));
            for (int p = 0; p < 4; p++) {
                EXPECT_NEAR(down[p], c.down[p], 1e-9) << p;
                EXPECT_NEAR(up[p], c.up[p], 1e-9) << p;
            }
            restart();
        }
}

// Full strong branching (VarBranch 3) over two fractional candidates of
// min -3 x0 - 2 x1 - x2 - x3 over 2 x0 + 2 x1 <= 3 and 2 x2 + 3 x3 <= 1,
// x in [0, 1]: x1 = 0.5 and x2 = 0.5.  Rounding x2 up leaves no room, so
// x2 is chosen in either list order, and the estimates are the one-pivot
// gains of each candidate.
class FullStrongLp : public BranchRowsFixture {
  protected:
    void SetUp() override {
        BranchRowsFixture::SetUp();
        rows_ = {{{{0, 2.0}, {1, 2.0}}, '<', 3.0}, {{{2, 2.0}, {3, 3.0}}, '<', 1.0}};
        ASSERT_NO_FATAL_FAILURE(
            build_rows("BBBB", {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, rows_));
        std::vector<double> obj = {-3.0, -2.0, -1.0, -1.0}, lb(4, 0.0), ub(4, 1.0);
        ASSERT_EQ(KSMnewmodel(env, &lp_model_, "relaxation", 4, obj.data(), lb.data(), ub.data(),
                              nullptr, nullptr),
                  0);
        for (const HandRow &r : rows_) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const auto &e : r.entries) {
                ind.push_back(e.first);
                val.push_back(e.second);
            }
            ASSERT_EQ(KSMaddconstr(lp_model_, static_cast<int>(ind.size()), ind.data(),
                                   val.data(), r.sense, r.rhs, nullptr),
                      0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model_), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model_), "Method", 1), 0);
        ASSERT_EQ(KSMoptimize(lp_model_), 0);
        relax_.lp_model = lp_model_;
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective_), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "X", 0, 4, x_.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "Slack", 0, 2, x_.data() + 4), 0);
        ASSERT_NEAR(x_[1], 0.5, 1e-9);
        ASSERT_NEAR(x_[2], 0.5, 1e-9);
        rec_.lp_objective = objective_;
        lp_.fractional_count = 2;
        lp_.cand_block.reset();
        lp_.cand_capacity = 0;
        search()->settings.strategy.var_branch = 3;
    }
    void TearDown() override {
        relax_.lp_model = nullptr;
        KSMfreemodel(lp_model_);
        lp_model_ = nullptr;
        BranchRowsFixture::TearDown();
    }
    std::vector<HandRow> rows_;
    KSMmodel *lp_model_ = nullptr;
    double objective_ = 0.0;
};

TEST_F(FullStrongLp, ChoosesTheCandidateWithAnInfeasibleChild) {
    for (const std::vector<int32_t> &order : {std::vector<int32_t>{1, 2}, {2, 1}}) {
        SCOPED_TRACE(order[0]);
        lp_.candidates[0] = order[0];
        lp_.candidates[1] = order[1];
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, &relax_, &out, 0, 1e100, nullptr), 0);
        EXPECT_EQ(index, 2);
        EXPECT_EQ(kind, BRANCH_COLUMN);
        EXPECT_EQ(lp_.candidates[0], 2);
        EXPECT_GE(bounds[1], 1e100);
        ASSERT_EQ(lp_.estimates_ready, 1);
        // Each evaluated candidate's estimates are its one-pivot gains.
        for (int p = 0; p < 2; p++) {
            const int32_t j = lp_.candidates[p];
            double down = 0, up = 0;
            ASSERT_EQ(lp_child_bound_estimates(lp_model_, j, x_[j], 0.0, 1.0, &down, &up,
                                               nullptr),
                      0);
            if (j != 2 && order[0] == 2) continue;  // x2 came first and ended the loop
            EXPECT_NEAR(lp_.cand_down_est[p], std::max(down, objective_) - objective_, 1e-9) << p;
            EXPECT_NEAR(lp_.cand_up_est[p], std::max(up, objective_) - objective_, 1e-9) << p;
        }
        // No pseudocost table was touched: there is none to touch.
        EXPECT_EQ(search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE], nullptr);
    }
}

// Blocks x_i + y_i <= 1.5 over columns in [0, 1] (x_i continuous, y_i
// binary) whose relaxation, solved by the dual simplex, the node holds:
// every y_i is at 0.5 and a candidate; the search has an objective
// pseudocost table and branches by pseudocosts alone.
class SolvedBlocksLp : public BranchRowsFixture {
  protected:
    // obj: the two objective coefficients of each block, block by block.
    void load_blocks(const std::vector<double> &obj) {
        const int blocks = static_cast<int>(obj.size() / 2);
        const int n = 2 * blocks;
        std::string types;
        for (int i = 0; i < blocks; i++) {
            types += "CB";
            rows_.push_back({{{2 * i, 1.0}, {2 * i + 1, 1.0}}, '<', 1.5});
        }
        const std::vector<double> lb(n, 0.0), ub(n, 1.0);
        ASSERT_NO_FATAL_FAILURE(build_rows(types, lb, ub, std::vector<double>(n, 0.0), rows_));
        lp_model_ = solved_rows_lp(env, rows_, obj, lb, ub);
        ASSERT_NE(lp_model_, nullptr);
        relax_.lp_model = lp_model_;
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "X", 0, n, x_.data()), 0);
        rec_.lp_objective = objective;
        lp_.fractional_count = blocks;
        for (int i = 0; i < blocks; i++) {
            ASSERT_NEAR(x_[2 * i + 1], 0.5, 1e-9);
            lp_.candidates[i] = 2 * i + 1;
        }
        lp_.cand_block.reset();
        lp_.cand_capacity = 0;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), n, blocks, &table_), 0);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table_;
        search()->settings.strategy.var_branch = 0;
    }
    void TearDown() override {
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table_);
        relax_.lp_model = nullptr;
        KSMfreemodel(lp_model_);
        lp_model_ = nullptr;
        BranchRowsFixture::TearDown();
    }
    std::vector<HandRow> rows_;
    KSMmodel *lp_model_ = nullptr;
    PseudocostTable *table_ = nullptr;
};

// 150 equal blocks with objective -x_i - 0.5 y_i: both children of every
// y_i gain the same.  Under the automatic limits the block is ranked
// and the loop ends after two candidates that do not improve on the
// first; with KEST_PAR_SBMAXCANDS 10 the first ten are evaluated, with 0
// none.
class ManyCandidatesLp : public SolvedBlocksLp {
  protected:
    static constexpr int kBlocks = 150;
    void SetUp() override {
        SolvedBlocksLp::SetUp();
        std::vector<double> obj;
        for (int i = 0; i < kBlocks; i++) {
            obj.push_back(-1.0);
            obj.push_back(-0.5);
        }
        ASSERT_NO_FATAL_FAILURE(load_blocks(obj));
        table_->sb_mode = 1;
    }
};

TEST_F(ManyCandidatesLp, LimitsOfTheEvaluatedCandidates) {
    struct Case {
        int32_t max_cands;
        int32_t evaluated;
    };
    const std::vector<Case> cases = {{-1, 3}, {10, 10}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max_cands);
        search()->header.env->pv.KEST_PAR_SBMAXCANDS = c.max_cands;
        for (int j = 0; j < 2 * kBlocks; j++) {
            table_->count_down[j] = table_->count_up[j] = 0;
            table_->sum_down[j] = table_->sum_up[j] = 0.0;
        }
        for (int i = 0; i < kBlocks; i++) lp_.candidates[i] = 2 * i + 1;
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, &relax_, &out, 0, 1e100, nullptr), 0);
        EXPECT_EQ(kind, BRANCH_COLUMN);
        EXPECT_EQ(index % 2, 1);
        int32_t evaluated = 0;
        for (int j = 0; j < 2 * kBlocks; j++) {
            EXPECT_EQ(table_->count_down[j], table_->count_up[j]) << j;
            if (table_->count_down[j] > 0) {
                EXPECT_EQ(j % 2, 1) << j;  // only candidates are observed
                evaluated++;
            }
        }
        EXPECT_EQ(evaluated, c.evaluated);
        // The list still holds every candidate once.
        std::vector<int32_t> seen(2 * kBlocks, 0);
        for (int p = 0; p < kBlocks; p++) seen[lp_.candidates[p]]++;
        for (int i = 0; i < kBlocks; i++) EXPECT_EQ(seen[2 * i + 1], 1) << i;
    }
}


// Two blocks with objective -x0 - 0.5 y0 - x1 - 0.25 y1: y0's children
// gain other than y1's do.  A symmetry record that puts y0 and y1 in one
// orbit makes strong branching at the search's root node evaluate them
// once (y1 takes y0's results); at another node, or without a record,
// each is evaluated on its own.
class SymmetricRootLp : public SolvedBlocksLp {
  protected:
    void SetUp() override {
        SolvedBlocksLp::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_blocks({-1.0, -0.5, -1.0, -0.25}));
        table_->sb_mode = -1;  // child solves
        // One orbit {y0, y1}; x0 and x1 alone.
        symmetry_ = mip_symmetry_alloc(model->env, 1, 1, 0, 2, 0, 4);
        ASSERT_NE(symmetry_, nullptr);
        const int32_t order[4] = {1, 3, 0, 2}, first[4] = {2, 0, 3, 0};
        for (int j = 0; j < 4; j++) {
            symmetry_->orbit_order[j] = order[j];
            symmetry_->orbit_first[j] = first[j];
        }
    }
    void TearDown() override {
        search()->symmetry.symmetry = nullptr;
        mip_symmetry_data_free(model->env, &symmetry_);
        search()->root.root_node = nullptr;
        SolvedBlocksLp::TearDown();
    }
    MipSymmetry *symmetry_ = nullptr;
};

TEST_F(SymmetricRootLp, StrongBranchingAtTheRootSharesAnOrbitsEvaluation) {
    struct Case {
        const char *what;
        bool record, at_root, shared;
    };
    const std::vector<Case> cases = {
        {"record at the root", true, true, true},
        {"record at another node", true, false, false},
        {"no record at the root", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int j = 0; j < 4; j++) {
            table_->count_down[j] = table_->count_up[j] = 0;
            table_->sum_down[j] = table_->sum_up[j] = 0.0;
        }
        lp_.candidates[0] = 1;
        lp_.candidates[1] = 3;
        search()->symmetry.symmetry = c.record ? symmetry_ : nullptr;
        search()->root.root_node = c.at_root ? &node_ : nullptr;
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, &relax_, &out, 0, 1e100, nullptr), 0);
        EXPECT_EQ(kind, BRANCH_COLUMN);
        for (int j : {1, 3}) {
            ASSERT_EQ(table_->count_down[j], 1) << j;
            ASSERT_EQ(table_->count_up[j], 1) << j;
        }
        EXPECT_GT(table_->sum_down[1], 0.0);
        if (c.shared) {
            EXPECT_NEAR(table_->sum_down[3], table_->sum_down[1], 1e-9);
            EXPECT_NEAR(table_->sum_up[3], table_->sum_up[1], 1e-9);
        } else {
            EXPECT_GT(std::fabs(table_->sum_down[3] - table_->sum_down[1]), 1e-3);
            EXPECT_GT(std::fabs(table_->sum_up[3] - table_->sum_up[1]), 1e-3);
        }
    }
}

}  // namespace
