// The choice of the branching column of a fractional node: the priority
// and value filters, the most fractional candidate, the children's gain
// estimates and the selection-only call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "branch_estimates_fixture.h"
#include "branch_fixture.h"
#include "branching/branch_rules.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/plugin_tables.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "presolve/kernel/row_entry_order.h"
#include "test_env.h"

namespace {

// Solves model and checks the optimum against best, the bound against
// the optimum (within MIPGap) and the point against the model.
void expect_search_reaches(KSMmodel *model, double best) {
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double value = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_NEAR(value, best, 1e-6 * std::max(1.0, std::fabs(best)));
    EXPECT_LE(bound, value + 1e-6);
    EXPECT_GE(bound, value - 1e-4 * std::max(1.0, std::fabs(value)));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

// A branching rule of the tests: the least fractional candidate in play to
// the front, for the funnel to branch on, or nothing when it declines.
// Each call it is asked logs the candidate it put in front (-1 when it
// declined).
struct TestRule {
    bool declines = false;
    std::vector<int32_t> chosen;
};
TestRule test_rule;

int least_fractional_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                          WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || sel->C < 1) return 0;
    if (test_rule.declines) {
        test_rule.chosen.push_back(-1);
        *outcome = PLUGIN_FOUND_NOTHING;
        return 0;
    }
    int32_t chosen = 0;
    double least = 1.0;
    for (int32_t p = 0; p < sel->C; p++) {
        const double f = sel->x[sel->cols[p]] - std::floor(sel->x[sel->cols[p]]);
        if (std::min(f, 1.0 - f) < least) {
            least = std::min(f, 1.0 - f);
            chosen = p;
        }
    }
    branch_selection_move(sel, chosen, 0);
    sel->C = 1;
    test_rule.chosen.push_back(sel->cols[0]);
    *outcome = PLUGIN_BRANCHED;
    return 0;
}

// Installs the library's branching rows and the test rule in one row
// before them for the searches made while it lives; the library's rows
// come back with its end.
class TestRuleInstalled {
  public:
    TestRuleInstalled(int32_t step, uint32_t var_branch, bool declines) {
        test_rule = TestRule{};
        test_rule.declines = declines;
        rows_.push_back({"least fractional (test)", step, var_branch, {1000, 1, 0, -1},
                         least_fractional_exec, nullptr, nullptr});
        for (int32_t i = 0; i < library_->branching_count; i++)
            rows_.push_back(library_->branching[i]);
        installed_ = *library_;
        installed_.branching = rows_.data();
        installed_.branching_count = static_cast<int32_t>(rows_.size());
        mip_plugins_install(&installed_);
    }
    ~TestRuleInstalled() { mip_plugins_install(library_); }

  private:
    const MipPluginRows *library_ = mip_plugins_installed();
    std::vector<BranchingPlugin> rows_;
    MipPluginRows installed_{};
};

class BranchSelect : public BranchFixture {
  protected:
    struct Choice {
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
    };
    Choice select(int selection_only = 0) {
        Choice c;
        MipNode *handle = &node_;
        const BranchChoice out{&c.index, &c.row1, &c.row2, &c.kind, c.bounds};
        EXPECT_EQ(select_branching(&handle, nullptr, nullptr, &out, selection_only, 1e100, nullptr),
                  0);
        EXPECT_EQ(handle, &node_);
        return c;
    }
};

// Which candidate wins: the most fractional, the first on ties, among the
// highest priorities, among the candidates of moderate value unless none
// is.
TEST_F(BranchSelect, ChosenCandidate) {
    struct Case {
        const char *what;
        std::vector<double> x;
        std::vector<int32_t> priority;  // empty: none
        int32_t chosen;
    };
    const std::vector<Case> cases = {
        {"most fractional", {0.3, 0.4, 0.5}, {}, 2},
        {"equal fractionality: the front one", {1.5, 2.5, 0.5}, {}, 0},
        {"priorities 5, 5, 3 keep the two of 5", {0.3, 0.4, 0.5}, {5, 5, 3}, 1},
        {"huge values are left out", {2e6 + 0.5, 3.3, 0.6}, {}, 2},
        {"all huge: all stay", {3e6 + 0.1, 2e6 + 0.5, -4e6 + 0.4}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("III", {-1e7, -1e7, -1e7}, {1e7, 1e7, 1e7}, c.x));
        if (!c.priority.empty()) {
            ASSERT_EQ(search()->takeovers.branch_priority.reserve(model->env, 3), 0);
            for (int j = 0; j < 3; j++) search()->takeovers.branch_priority[j] = c.priority[j];
        }
        const Choice got = select();
        EXPECT_EQ(got.index, c.chosen);
        EXPECT_EQ(got.kind, BRANCH_COLUMN);
        EXPECT_EQ(got.row1, -1);
        EXPECT_EQ(got.row2, -1);
        EXPECT_EQ(lp_.candidates[0], c.chosen);
        // Child bounds start at the node's relaxation objective; the state
        // stays.
        EXPECT_EQ(got.bounds[0], 10.0);
        EXPECT_EQ(got.bounds[1], 10.0);
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
        EXPECT_EQ(lp_.cand_down_bound, nullptr);
        EXPECT_EQ(lp_.cand_up_bound, nullptr);
        restart();
    }
}

// The filters fed by the search's analyses leave the most fractional
// choice to the candidates they keep: those of the largest orbit that
// orbital fixing found at the node, and those whose integrality no single
// row implies (the slack-relaxed types mark such columns 'C').
TEST_F(BranchSelect, AnalysesNarrowTheCandidates) {
    struct Case {
        const char *what;
        std::string types;
        std::vector<int32_t> orbits;    // per column; empty: none at the node
        std::string implied;            // empty: no slack-relaxed types
        int32_t chosen;
    };
    const std::vector<double> x = {0.5, 0.3, 0.4, 0.45};
    const std::vector<Case> cases = {
        {"no analysis: the most fractional", "BBBB", {}, "", 0},
        {"the largest orbit", "BBBB", {0, 1, 1, 1}, "", 3},
        {"orbits of one column each leave all", "BBBB", {0, 1, 2, 3}, "", 0},
        {"columns not implied integral", "IIII", {}, "CCII", 3},
        {"all implied integral: all stay", "IIII", {}, "CCCC", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build(c.types, {0, 0, 0, 0}, {1, 1, 1, 1}, x));
        if (!c.orbits.empty()) {
            ASSERT_EQ(rec_.orbit_fixings.reserve(model->env, 4), 0);
            for (int j = 0; j < 4; j++) rec_.orbit_fixings[j] = c.orbits[j];
        }
        if (!c.implied.empty()) {
            ASSERT_EQ(search()->copies.slack_relaxed_types.reserve(model->env, 4), 0);
            for (int j = 0; j < 4; j++) search()->copies.slack_relaxed_types[j] = c.implied[j];
        }
        const Choice got = select();
        EXPECT_EQ(got.kind, BRANCH_COLUMN);
        EXPECT_EQ(got.index, c.chosen);
        restart();
    }
}

// The estimates of every fractional candidate come from the objective
// pseudocosts (with the reduced-cost ones), in list order after the
// choice moved the chosen column to the front.
TEST_F(BranchSelect, EstimatesForEveryFractionalCandidate) {
    ASSERT_NO_FATAL_FAILURE(build("III", {0, 0, 0}, {5, 5, 5}, {0.2, 1.5, 2.7}));
    PseudocostTable *table = nullptr, *reduced = nullptr;
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 3, 0, &table), 0);
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 3, 0, &reduced), 0);
    update_pseudocost(table, 0, -0.2, 1.0);
    update_pseudocost(table, 2, 0.3, 2.0);
    update_pseudocost(reduced, 1, 0.5, 4.0);
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
    search()->parts.pseudocosts[PSEUDOCOST_REDUCED] = reduced;
    const Choice got = select();
    EXPECT_EQ(got.index, 1);
    ASSERT_EQ(lp_.estimates_ready, 1);
    for (int p = 0; p < 3; p++) {
        const int32_t j = lp_.candidates[p];
        double down = 0, up = 0;
        pseudocost_estimate(nullptr, table, reduced, j, x_[j], &down, &up);
        EXPECT_EQ(lp_.cand_down_est[p], down) << p;
        EXPECT_EQ(lp_.cand_up_est[p], up) << p;
    }
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
    search()->parts.pseudocosts[PSEUDOCOST_REDUCED] = nullptr;
    pseudocost_table_free(model->env, &table);
    pseudocost_table_free(model->env, &reduced);
}

// Priorities 5, 5, 3: the two candidates of priority 5 stay in play, in
// their order, and the priority-3 one stays behind them although it is
// the most fractional.
TEST_F(BranchSelect, PrioritiesKeepTheHighestInPlay) {
    ASSERT_NO_FATAL_FAILURE(build("III", {0, 0, 0}, {5, 5, 5}, {0.2, 1.45, 2.5}));
    ASSERT_EQ(search()->takeovers.branch_priority.reserve(model->env, 3), 0);
    const int32_t priority[3] = {5, 5, 3};
    for (int j = 0; j < 3; j++) search()->takeovers.branch_priority[j] = priority[j];
    const Choice got = select();
    EXPECT_EQ(got.index, 1);
    EXPECT_EQ(lp_.candidates[0], 1);
    EXPECT_EQ(lp_.candidates[1], 0);
    EXPECT_EQ(lp_.candidates[2], 2);
}

// The root's selection-only call returns at once: nothing chosen, no
// working arrays, no estimates, whatever VarBranch says.
TEST_F(BranchSelect, SelectionOnlyReturnsAtOnce) {
    for (int32_t vb : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(vb);
        ASSERT_NO_FATAL_FAILURE(build("III", {0, 0, 0}, {5, 5, 5}, {0.2, 1.5, 2.7}));
        search()->settings.strategy.var_branch = vb;
        const Choice got = select(1);
        EXPECT_EQ(got.index, -1);
        EXPECT_EQ(got.kind, BRANCH_NONE);
        EXPECT_TRUE(lp_.cand_block.empty());
        EXPECT_EQ(lp_.estimates_ready, 0);
        EXPECT_EQ(lp_.candidates[0], 0);
        restart();
    }
}

// A rule registered through one row of the branching table is asked at its
// step when it serves the VarBranch in force, and the candidate it leaves
// in front is the one branched on; one that declines, or serves another
// VarBranch, leaves the most fractional candidate (x2) to the library's
// rules.
TEST_F(BranchSelect, ARegisteredRuleIsAskedAndItsChoiceTaken) {
    struct Case {
        const char *what;
        int32_t step;
        uint32_t serves;
        int32_t var_branch;
        bool declines;
        std::vector<int32_t> asked;  // the rule's log
        int32_t chosen;
    };
    const std::vector<Case> cases = {
        {"at the final choice", BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, 2, false, {0}, 0},
        {"after the pre-filters", BRANCHING_STEP_SCORE, VAR_BRANCH_ALL, 0, false, {0}, 0},
        {"before the pre-filters", BRANCHING_STEP_PREPARE, var_branch_bit(2), 2, false, {0}, 0},
        {"declining", BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, 1, true, {-1}, 2},
        {"serving another VarBranch", BRANCHING_STEP_CHOOSE, var_branch_bit(3), 2, false, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            const TestRuleInstalled rule(c.step, c.serves, c.declines);
            ASSERT_NO_FATAL_FAILURE(build("III", {0, 0, 0}, {5, 5, 5}, {0.3, 1.4, 2.5}));
        }
        search()->settings.strategy.var_branch = c.var_branch;
        const Choice got = select();
        EXPECT_EQ(test_rule.chosen, c.asked);
        EXPECT_EQ(got.index, c.chosen);
        EXPECT_EQ(got.kind, BRANCH_COLUMN);
        EXPECT_EQ(lp_.candidates[0], c.chosen);
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
        restart();
    }
}

// Violated SOS beside a fractional column whose dual estimate is tiny
// (no rows): an SOS outscoring it empties the column list and the first
// SOS of the filtered list is branched on; the weaker SOS in front of it
// is filtered out.
class BranchSelectSos : public BranchRowsFixture {};

TEST_F(BranchSelectSos, SosThatBeatsEveryColumnIsChosen) {
    struct Case {
        const char *what;
        std::vector<int32_t> violated;  // in list order
        int32_t chosen;
        int32_t kind;
    };
    const std::vector<Case> cases = {
        {"one SOS1", {0}, 0, BRANCH_SOS1},
        {"the stronger of two", {0, 1}, 1, BRANCH_SOS2},
        {"the stronger in front", {1, 0}, 1, BRANCH_SOS2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // x0, x1: SOS1 {x0, x1}; x2..x5: SOS2 {x2, ..., x5}; x6 integer.
        ASSERT_NO_FATAL_FAILURE(build_rows("CCCCCCI", {0, 0, 0, 0, 0, 0, 0},
                                           {1, 1, 1, 1, 1, 1, 5},
                                           {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.5}, {}));
        const int types[2] = {1, 2};
        const int beg[2] = {0, 2};
        const int ind[6] = {0, 1, 2, 3, 4, 5};
        const double weight[6] = {1, 2, 1, 2, 3, 4};
        ASSERT_EQ(KSMaddsos(model, 2, 6, types, beg, ind, weight), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        lp_.fractional_count = 1;
        lp_.candidates[0] = 6;
        lp_.cand_block.reset();
        lp_.cand_capacity = 0;
        ASSERT_EQ(lp_.violated_sos.reserve(model->env, 2), 0);
        for (size_t k = 0; k < c.violated.size(); k++) lp_.violated_sos[k] = c.violated[k];
        lp_.violated_sos_count = static_cast<int32_t>(c.violated.size());
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, &relax_, &out, 0, 1e100, nullptr), 0);
        EXPECT_EQ(index, c.chosen);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(row1, -1);
        EXPECT_EQ(row2, -1);
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
        lp_.violated_sos.reset();
        relax_.lp_model = nullptr;
        restart();
    }
}

// In a set-partitioning search only the candidates on the equality rows
// with the fewest unfixed columns stay in play: x0 and x1 of the row of
// two, not the more fractional x2 of the row of three.
class BranchSelectRows : public BranchRowsFixture {};

TEST_F(BranchSelectRows, SetPartitioningKeepsTheTightestRows) {
    struct Case {
        int partitioning;
        int32_t chosen;
    };
    for (const Case &c : {Case{0, 2}, Case{1, 0}}) {
        SCOPED_TRACE(c.partitioning);
        const std::vector<HandRow> rows = {{{{0, 1.0}, {1, 1.0}}, '=', 1.0},
                                           {{{2, 1.0}, {3, 1.0}, {4, 1.0}}, '=', 1.0}};
        ASSERT_NO_FATAL_FAILURE(build_rows("BBBBB", {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
                                           {0.4, 0.6, 0.5, 0.3, 0.2}, rows));
        search()->root.set_partitioning = c.partitioning;
        lp_.cand_block.reset();
        lp_.cand_capacity = 0;
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, nullptr, &out, 0, 1e100, nullptr), 0);
        EXPECT_EQ(index, c.chosen);
        EXPECT_EQ(kind, BRANCH_COLUMN);
        relax_.lp_model = nullptr;
        restart();
    }
}

// Branching priorities 5, 5, 3 on the generated knapsack still give its
// optimum, a feasible point and a repeatable run.
class BranchPrioritySearch : public QuietEnvTest {};

TEST_F(BranchPrioritySearch, PrioritiesKeepTheOptimum) {
    const TestMip m = mip_f9();
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<int> priority(static_cast<size_t>(n));
        for (int j = 0; j < n; j++) priority[j] = j % 3 == 2 ? 3 : 5;
        ASSERT_EQ(KSMsetintattrarray(model, "BranchPriority", 0, n, priority.data()), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    }
    expect_same_run(runs[0], runs[1]);
}

// A whole search under a registered rule that chooses every branching
// still ends at the knapsack's optimum with a feasible point, and repeats
// its run.  One thread: the rule's log is not shared between workers.
class BranchRuleSearch : public QuietEnvTest {};

TEST_F(BranchRuleSearch, ARegisteredRuleBranchesTheSearch) {
    const TestMip m = mip_f9();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        const TestRuleInstalled rule(BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, false);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
        EXPECT_GT(f.node_count, 1.0);
        EXPECT_FALSE(test_rule.chosen.empty());
        for (int32_t j : test_rule.chosen) EXPECT_GE(j, 0);
    }
    expect_same_run(runs[0], runs[1]);
}

}  // namespace

namespace {

// The pseudocost stage of the level passes over the search's branching
// sets: a set with two or more members nonzero at the point is branched
// on, the one whose halves score best; a set with a single nonzero member
// offers nothing.  Columns 0..5 are binaries at x; the down pseudocost
// per unit of column j is 1 + j.
class BranchSetChoice : public BranchFixture {
  protected:
    struct Outcome {
        int32_t index = -2, kind = -2, C = -2;
    };
    Outcome passes(const std::vector<std::vector<int32_t>> &sets) {
        Outcome got;
        MipModelAnalysis &an = search()->analysis;
        std::vector<int32_t> begin = {0}, members;
        for (const auto &s : sets) {
            members.insert(members.end(), s.begin(), s.end());
            begin.push_back(static_cast<int32_t>(members.size()));
        }
        EXPECT_EQ(an.ordered_set_begin.reserve(model->env, static_cast<int64_t>(begin.size())), 0);
        EXPECT_EQ(an.ordered_set_members.reserve(model->env, static_cast<int64_t>(members.size())),
                  0);
        std::copy(begin.begin(), begin.end(), an.ordered_set_begin.data());
        std::copy(members.begin(), members.end(), an.ordered_set_members.data());
        an.ordered_set_count = static_cast<int32_t>(sets.size());
        PseudocostTable *table = nullptr;
        EXPECT_EQ(pseudocost_table_alloc(model->env, search(), 6, 0, &table), 0);
        for (int j = 0; j < 6; j++) {
            update_pseudocost(table, j, -1.0, 1.0 + j);
            update_pseudocost(table, j, 1.0, 1.0 + j);
        }
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
        BranchSelection sel;
        sel.node = &node_;
        sel.search = search();
        sel.lp = &lp_;
        sel.env = model->env;
        sel.lp_model = model;  // the stage only asks that a relaxation exists
        sel.has_basis = 1;
        sel.vb = 0;
        sel.out = BranchChoice{&got.index, &row_, &row_, &got.kind, bounds_};
        got.index = got.kind = -1;
        EXPECT_EQ(branch_selection_reset(&sel), 0);
        EXPECT_EQ(branch_level_passes(&sel), 0);
        got.C = sel.C;
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table);
        return got;
    }
    int32_t row_ = -1;
    double bounds_[2] = {0, 0};
};

TEST_F(BranchSetChoice, ASetWithTwoNonzeroMembersIsBranchedOn) {
    struct Case {
        const char *what;
        std::vector<std::vector<int32_t>> sets;
        int32_t chosen;
    };
    const std::vector<Case> cases = {
        {"a single nonzero member offers nothing", {{2, 3, 0}, {1, 4, 5}}, 1},
        {"the better scoring halves", {{0, 1}, {4, 5}}, 1},
        {"the better scoring halves first", {{4, 5}, {0, 1}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("BBBBBB", std::vector<double>(6, 0.0),
                                      std::vector<double>(6, 1.0), {0.2, 0.8, 0, 0, 0.5, 0.5}));
        lp_.fractional_count = 4;
        const int32_t fractional[4] = {0, 1, 4, 5};
        for (int p = 0; p < 4; p++) lp_.candidates[p] = fractional[p];
        const Outcome got = passes(c.sets);
        EXPECT_EQ(got.kind, BRANCH_SET);
        EXPECT_EQ(got.index, c.chosen);
        EXPECT_EQ(got.C, 0);
        search()->analysis.ordered_set_count = 0;
        search()->analysis.ordered_set_begin.reset();
        search()->analysis.ordered_set_members.reset();
        restart();
    }
}

}  // namespace

namespace {

// Three chains of 12 binaries z_1..z_12, one of them 1 per chain, with
// continuous w_0..w_12 summing to 1 where w_k <= z_k + z_{k+1} (z_0 and
// z_13 absent): the search sees each chain's z as a branching set.  The
// weights' positions sum_k k w_k, over the chains, are at least 19.3.
// With z_j at 1 a chain's weight sits on w_{j-1} and w_j, so the optimum
// is enumerated over the z and, for each choice, the cheapest way to move
// the weights up to the position asked.
class BranchSetSearch : public QuietEnvTest {};

TEST_F(BranchSetSearch, BranchingSetsKeepTheOptimum) {
    const int chains = 3, n = 12;
    const double position = 19.3;
    auto z_cost = [](int ch, int j) { return double((7 * j + 3 * ch + 3) % 11 + 1); };
    auto w_cost = [](int ch, int k) { return double((5 * k + 2 * ch + 1) % 13 + 1); };
    const int per_chain = 2 * n + 1;
    std::vector<double> obj, lb(chains * per_chain, 0.0), ub(chains * per_chain, 1.0);
    std::vector<char> types;
    for (int ch = 0; ch < chains; ch++) {
        for (int j = 1; j <= n; j++) obj.push_back(z_cost(ch, j)), types.push_back('B');
        for (int k = 0; k <= n; k++) obj.push_back(w_cost(ch, k)), types.push_back('C');
    }
    auto z = [&](int ch, int j) { return ch * per_chain + j - 1; };
    auto w = [&](int ch, int k) { return ch * per_chain + n + k; };
    ASSERT_EQ(KSMnewmodel(env, &model, "chains", chains * per_chain, obj.data(), lb.data(),
                          ub.data(), types.data(), nullptr),
              0);
    auto add = [&](const std::vector<int> &ind, const std::vector<double> &val, char sense,
                   double rhs) {
        ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), const_cast<int *>(ind.data()),
                               const_cast<double *>(val.data()), sense, rhs, nullptr),
                  0);
    };
    std::vector<int> pos_ind;
    std::vector<double> pos_val;
    for (int ch = 0; ch < chains; ch++) {
        std::vector<int> zi, wi;
        for (int j = 1; j <= n; j++) zi.push_back(z(ch, j));
        for (int k = 0; k <= n; k++) wi.push_back(w(ch, k));
        ASSERT_NO_FATAL_FAILURE(add(zi, std::vector<double>(zi.size(), 1.0), '=', 1.0));
        ASSERT_NO_FATAL_FAILURE(add(wi, std::vector<double>(wi.size(), 1.0), '=', 1.0));
        for (int k = 0; k <= n; k++) {
            std::vector<int> ind = {w(ch, k)};
            std::vector<double> val = {1.0};
            if (k >= 1) ind.push_back(z(ch, k)), val.push_back(-1.0);
            if (k < n) ind.push_back(z(ch, k + 1)), val.push_back(-1.0);
            ASSERT_NO_FATAL_FAILURE(add(ind, val, '<', 0.0));
            if (k >= 1) pos_ind.push_back(w(ch, k)), pos_val.push_back(k);
        }
    }
    ASSERT_NO_FATAL_FAILURE(add(pos_ind, pos_val, '>', position));
    // Enumeration: for the z chosen, a_ch in [0, 1] moves chain ch from
    // position j - 1 to j at the cost difference of its two weights.
    double best = 1e100;
    for (int code = 0; code < n * n * n; code++) {
        int js[chains];
        double cost = 0.0, at = 0.0, slopes[chains];
        for (int ch = 0, c = code; ch < chains; ch++, c /= n) {
            js[ch] = c % n + 1;
            cost += z_cost(ch, js[ch]) + w_cost(ch, js[ch] - 1);
            at += js[ch] - 1;
            slopes[ch] = w_cost(ch, js[ch]) - w_cost(ch, js[ch] - 1);
        }
        std::sort(slopes, slopes + chains);
        double need = position - at;
        for (double s : slopes) {
            const double a = s < 0.0 ? 1.0 : std::clamp(need, 0.0, 1.0);
            cost += s * a;
            need -= a;
        }
        if (need <= 1e-9) best = std::min(best, cost);
    }
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_NO_FATAL_FAILURE(expect_search_reaches(model, best));
}

}  // namespace

namespace {

// The row pair of the final choice over twelve binaries: r0 = x0 + ... +
// x5 = 1, r1 = x0 + x1 + x6 = 1 and r2 = x2 + x3 + x7 = 1, at x0 = 0.5
// and x1..x5 = 0.1, so that x0 is the most fractional candidate.  When its
// up pseudocost is more than ten times its down one and the search counts
// a set-partitioning row and one more partitioning or packing row, the
// node branches on r0 and a row sharing two of its fractional columns.
class BranchRowPair : public BranchRowsFixture {};

TEST_F(BranchRowPair, DearUpBranchOfAPartitioningBinaryBranchesOnRows) {
    struct Case {
        const char *what;
        int32_t partitioning, packing;
        double up_gain;  // of x0, down gain 0.01
        bool row_pair;
    };
    const std::vector<Case> cases = {
        {"a dear up branch", 1, 1, 10.0, true},
        {"no partitioning row counted", 0, 2, 10.0, false},
        {"a single row counted", 1, 0, 10.0, false},
        {"an up branch of about the down's cost", 1, 1, 0.05, false},
    };
    const std::vector<double> x = {0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.4, 0.8, 0, 0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, double>> r0;
        for (int j = 0; j < 6; j++) r0.push_back({j, 1.0});
        ASSERT_NO_FATAL_FAILURE(build_rows(std::string(12, 'B'), std::vector<double>(12, 0.0),
                                           std::vector<double>(12, 1.0), x,
                                           {{r0, '=', 1.0},
                                            {{{0, 1.0}, {1, 1.0}, {6, 1.0}}, '=', 1.0},
                                            {{{2, 1.0}, {3, 1.0}, {7, 1.0}}, '=', 1.0}}));
        // The row-wise entries in the order presolve leaves them.
        ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
        lp_.fractional_count = 8;
        for (int j = 0; j < 8; j++) lp_.candidates[j] = j;
        int32_t *counts = search()->analysis.row_class_counts;
        counts[ROW_COUNT_BIN_PARTITIONING] = c.partitioning;
        counts[ROW_COUNT_BIN_PACKING] = c.packing;
        PseudocostTable *table = nullptr;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 12, 0, &table), 0);
        update_pseudocost(table, 0, -0.5, 0.01 * 0.5);
        update_pseudocost(table, 0, 0.5, c.up_gain * 0.5);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        MipNode *handle = &node_;
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        ASSERT_EQ(select_branching(&handle, nullptr, nullptr, &out, 0, 1e100, nullptr), 0);
        if (c.row_pair) {
            EXPECT_EQ(kind, BRANCH_ROW_PAIR);
            EXPECT_EQ(row1, 0);
            EXPECT_TRUE(row2 == 1 || row2 == 2) << row2;
        } else {
            EXPECT_EQ(kind, BRANCH_COLUMN);
            EXPECT_EQ(index, 0);
            EXPECT_EQ(row1, -1);
        }
        EXPECT_EQ(rec_.state, NODE_FRACTIONAL);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table);
        restart();
    }
}

}  // namespace

namespace {

// Set partitioning over 30 rows with columns of two to four rows and
// costs of a fixed pseudo-random draw, one partition built in: the dear
// up branches of its binaries make the search branch on pairs of rows.
// The optimum comes from an exact-cover enumeration with a per-row cost
// bound.
class BranchRowPairSearch : public QuietEnvTest {
  protected:
    struct Draw {
        uint64_t state;
        int32_t below(int32_t n) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<int32_t>((state >> 33) % static_cast<uint64_t>(n));
        }
    };
    static constexpr int kRows = 30;
    std::vector<uint32_t> cols_;
    std::vector<double> cost_;
    double best_ = 1e100;

    void draw(uint64_t seed, int n) {
        Draw r{seed};
        std::vector<int> order(kRows);
        for (int i = 0; i < kRows; i++) order[i] = i;
        for (int i = kRows - 1; i > 0; i--) std::swap(order[i], order[r.below(i + 1)]);
        for (int i = 0; i < kRows;) {
            const int k = std::min(kRows - i, 2 + r.below(2));
            uint32_t mask = 0;
            for (int t = 0; t < k; t++) mask |= 1u << order[i + t];
            cols_.push_back(mask);
            i += k;
        }
        while (static_cast<int>(cols_.size()) < n) {
            const int k = 2 + r.below(3);
            uint32_t mask = 0;
            while (__builtin_popcount(mask) < k) mask |= 1u << r.below(kRows);
            cols_.push_back(mask);
        }
        for (uint32_t mask : cols_) {
            double c = r.below(4);
            for (int t = 0; t < __builtin_popcount(mask); t++) c += 3 + r.below(7);
            cost_.push_back(c);
        }
    }
    // Exact cover of the rows not in covered, cheapest first, pruned by the
    // cheapest cost per row of each uncovered row.
    void cover(uint32_t covered, double cost, const std::vector<double> &per_row) {
        const uint32_t all = (1u << kRows) - 1;
        if (covered == all) {
            best_ = std::min(best_, cost);
            return;
        }
        double bound = cost;
        for (int i = 0; i < kRows; i++)
            if (!(covered >> i & 1u)) bound += per_row[i];
        if (bound >= best_ - 1e-9) return;
        const int row = __builtin_ctz(~covered & all);
        for (size_t j = 0; j < cols_.size(); j++)
            if ((cols_[j] >> row & 1u) && !(cols_[j] & covered))
                cover(covered | cols_[j], cost + cost_[j], per_row);
    }
};

TEST_F(BranchRowPairSearch, RowPairsKeepTheOptimum) {
    ASSERT_NO_FATAL_FAILURE(draw(1, 200));
    const int n = static_cast<int>(cols_.size());
    std::vector<double> lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, 'B');
    ASSERT_EQ(KSMnewmodel(env, &model, "partition", n, cost_.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    std::vector<double> per_row(kRows, 1e100);
    for (int i = 0; i < kRows; i++) {
        std::vector<int> ind;
        for (int j = 0; j < n; j++)
            if (cols_[j] >> i & 1u) {
                ind.push_back(j);
                per_row[i] = std::min(per_row[i], cost_[j] / __builtin_popcount(cols_[j]));
            }
        std::vector<double> val(ind.size(), 1.0);
        ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '=',
                               1.0, nullptr),
                  0);
    }
    cover(0, 0.0, per_row);
    ASSERT_LT(best_, 1e100);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    ASSERT_NO_FATAL_FAILURE(expect_search_reaches(model, best_));
}

}  // namespace
