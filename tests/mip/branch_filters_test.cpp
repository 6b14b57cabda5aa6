// The candidate filters of the branching choice, the row pair of a
// row-pair branching, the Gomory scores of candidates and the fixings from
// one-pivot child bounds, the last two checked against fresh solves of
// the relaxation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "branch_estimates_fixture.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/env.h"
#include "simplex/lp_analysis.h"
#include "simplex/simplex_work.h"

namespace {

class BranchFilters : public BranchRowsFixture {};

TEST_F(BranchFilters, KeepIntegerCandidates) {
    struct Case {
        std::string types;
        std::vector<int32_t> kept;  // in list order; empty: the list unchanged
    };
    const std::vector<Case> cases = {
        {"CICB", {1, 3}},
        {"IIII", {0, 1, 2, 3}},
        {"CCCC", {}},
        {"CCCI", {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types);
        ASSERT_NO_FATAL_FAILURE(
            build_rows(c.types, {0, 0, 0, 0}, {1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5}, {}));
        mark_positions();
        int32_t count = 4;
        branch_keep_integer_candidates(c.types.c_str(), &lp_, &count, lp_.candidates.data());
        const std::vector<int32_t> expected =
            c.kept.empty() ? std::vector<int32_t>{0, 1, 2, 3} : c.kept;
        EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(list_front(count), expected);
        expect_marks_follow(4);
        restart();
    }
}

// Equality rows r0: x0 + x1 = 1 and r1: x2 + x3 + x4 = 2, and an
// inequality r2 over x0 and x2; the node's bounds decide which columns
// count as unfixed.
TEST_F(BranchFilters, KeepTightRowCandidates) {
    struct Case {
        const char *what;
        std::vector<double> lb, ub;  // the node's bounds
        std::vector<int32_t> kept;
    };
    const std::vector<Case> cases = {
        // x5 sits in no equality row and is never kept.
        {"r0 has fewer unfixed columns", {0, 0, 0, 0, 0, 0}, {3, 3, 3, 3, 3, 3}, {0, 1}},
        {"a fixing in r1 makes them equal", {0, 0, 0, 0, 1, 0}, {3, 3, 3, 3, 1, 3},
         {0, 1, 2, 3, 4}},
        {"two fixings in r1 make it tighter", {0, 0, 0, 2, 1, 0}, {3, 3, 3, 2, 1, 3}, {2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_rows("IIIIII", std::vector<double>(6, 0.0),
                                           std::vector<double>(6, 3.0),
                                           std::vector<double>(6, 0.5),
                                           {{{{0, 1.0}, {1, 1.0}}, '=', 1.0},
                                            {{{2, 1.0}, {3, 1.0}, {4, 1.0}}, '=', 2.0},
                                            {{{0, 1.0}, {2, 1.0}, {5, 1.0}}, '<', 5.0}}));
        std::vector<double> lower = c.lb, upper = c.ub;
        rec_.lower = lower.data();
        rec_.upper = upper.data();
        mark_positions();
        int32_t count = 6;
        ASSERT_EQ(branch_keep_tight_row_candidates(&rec_, &count, lp_.candidates.data(), nullptr), 0);
        EXPECT_EQ(list_front(count), c.kept);
        expect_marks_follow(6);
        rec_.lower = rec_.upper = nullptr;
        restart();
    }
    // Without equality rows every candidate has the column count: the list
    // stays.
    ASSERT_NO_FATAL_FAILURE(build_rows("III", {0, 0, 0}, {3, 3, 3}, {0.5, 0.5, 0.5},
                                       {{{{0, 1.0}, {1, 1.0}}, '<', 1.0}}));
    int32_t count = 3;
    ASSERT_EQ(branch_keep_tight_row_candidates(&rec_, &count, lp_.candidates.data(), nullptr), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list_front(3), (std::vector<int32_t>{0, 1, 2}));
}

// Candidates 0, 2 and 5 lack observations (reliability 1), the others have
// both directions observed.
TEST_F(BranchFilters, GatherUnreliable) {
    ASSERT_NO_FATAL_FAILURE(build_rows("IIIIII", std::vector<double>(6, 0.0),
                                       std::vector<double>(6, 3.0), std::vector<double>(6, 0.5),
                                       {}));
    PseudocostTable *table = nullptr;
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 6, 0, &table), 0);
    for (int j : {1, 3, 4}) {
        update_pseudocost(table, j, -0.5, 1.0);
        update_pseudocost(table, j, 0.5, 1.0);
    }
    update_pseudocost(table, 2, 0.5, 1.0);  // up only
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
    const std::set<int32_t> unreliable = {0, 2, 5};
    struct Case {
        const char *what;
        int32_t start, extra;
        int32_t first, count;
        std::vector<int32_t> list;  // the list afterwards
    };
    const std::vector<Case> cases = {
        {"to the front of the first four", 4, 0, 0, 2, {0, 2, 1, 3, 4, 5}},
        {"all six", 6, 0, 0, 3, {0, 2, 5, 1, 3, 4}},
        {"two segments meet", 3, 3, 1, 3, {1, 0, 2, 5, 4, 3}},
        {"a short second segment", 4, 2, 2, 3, {3, 1, 0, 2, 5, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int p = 0; p < 6; p++) lp_.candidates[p] = p;
        mark_positions();
        double *bounds[2] = {lp_.cand_down_bound, lp_.cand_up_bound};
        int32_t first = -1, count = -1;
        branch_gather_unreliable(&node_, nullptr, lp_.candidates.data(), c.start, c.extra, bounds,
                                 &first, &count, nullptr);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(list_front(6), c.list);
        // The block holds exactly the unreliable candidates of the scanned
        // part, and the child bounds follow their candidates.
        for (int p = first; p < first + count; p++)
            EXPECT_TRUE(unreliable.count(lp_.candidates[p])) << p;
        for (int p = 0; p < 6; p++) {
            const int col = lp_.candidates[p];
            EXPECT_EQ(lp_.cand_down_bound[p], 300 + col);
            EXPECT_EQ(lp_.cand_up_bound[p], 400 + col);
            EXPECT_EQ(lp_.cand_down_est[p], 100 + p);  // the estimates stay
        }
    }
    search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
    pseudocost_table_free(model->env, &table);
}

TEST_F(BranchFilters, KeepLargestOrbit) {
    struct Case {
        const char *what;
        std::vector<int32_t> orbit_of;
        std::vector<int32_t> kept;  // empty: unchanged
    };
    const std::vector<Case> cases = {
        {"the orbit of three", {0, 0, 1, 1, 1, -1}, {2, 3, 4}},
        {"two orbits of two tie", {0, 0, 2, 2, -1, 5}, {0, 1, 2, 3}},
        {"singletons only", {0, 1, 2, 3, 4, 5}, {}},
        {"no orbits", {-1, -1, -1, -1, -1, -1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_rows("IIIIII", std::vector<double>(6, 0.0),
                                           std::vector<double>(6, 3.0),
                                           std::vector<double>(6, 0.5), {}));
        mark_positions();
        std::vector<int64_t> extra = {1000, 1001, 1002, 1003, 1004, 1005};
        int32_t count = 6;
        ASSERT_EQ(branch_keep_largest_orbit(6, model->env, &lp_, c.orbit_of.data(), &count,
                                            lp_.candidates.data(), extra.data(), nullptr),
                  0);
        const std::vector<int32_t> expected =
            c.kept.empty() ? std::vector<int32_t>{0, 1, 2, 3, 4, 5} : c.kept;
        EXPECT_EQ(list_front(count), expected);
        expect_marks_follow(6);
        for (int p = 0; p < 6; p++) EXPECT_EQ(extra[p], 1000 + lp_.candidates[p]);
        restart();
    }
}

// Ratios over bounds [0, 10]: column 0 ranged over 10 (r 2), column 1
// over 1 (1.1), column 2 over 7 (1.7), column 3 never solved (1).
TEST_F(BranchFilters, KeepWideRange) {
    struct Case {
        int32_t level;
        std::vector<int32_t> kept;
    };
    const std::vector<Case> cases = {{0, {0}}, {1, {0, 2}}, {2, {0, 1, 2, 3}}, {5, {0, 1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_NO_FATAL_FAILURE(build_rows("IIII", std::vector<double>(4, 0.0),
                                           std::vector<double>(4, 10.0),
                                           std::vector<double>(4, 0.5), {}));
        MipRelaxationRanges &r = search()->ranges;
        ASSERT_EQ(r.lp_value_min.reserve(model->env, 4), 0);
        ASSERT_EQ(r.lp_value_max.reserve(model->env, 4), 0);
        const double lo[4] = {0, 2, 1, 1e30}, hi[4] = {10, 3, 8, -1e30};
        for (int j = 0; j < 4; j++) {
            r.lp_value_min[j] = lo[j];
            r.lp_value_max[j] = hi[j];
        }
        mark_positions();
        // The list in another order: the kept ones stay in the order met.
        const std::vector<int32_t> order = {3, 2, 1, 0};
        for (int p = 0; p < 4; p++) lp_.candidates[p] = order[p];
        int32_t count = 4;
        branch_keep_wide_range(search(), &lp_, nullptr, &count, lp_.candidates.data(), nullptr,
                               c.level, nullptr);
        std::vector<int32_t> expected;
        for (int32_t col : order)
            if (std::find(c.kept.begin(), c.kept.end(), col) != c.kept.end())
                expected.push_back(col);
        EXPECT_EQ(list_front(count), expected);
        restart();
    }
}

// With scores from an earlier call at the node the filter keeps the
// candidates near the best score, by level.
TEST_F(BranchFilters, GomoryFilterKeepsNearBestScores) {
    struct Case {
        int32_t level;
        std::vector<int32_t> kept;
    };
    // Scores per position: 0.5, 1.0, 0.96, 0.2, 0.999999.
    const std::vector<Case> cases = {{0, {1}}, {1, {1, 2, 4}}, {2, {0, 1, 2, 4}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_NO_FATAL_FAILURE(build_rows("IIIII", std::vector<double>(5, 0.0),
                                           std::vector<double>(5, 3.0),
                                           std::vector<double>(5, 0.5), {}));
        mark_positions();
        EnvArray<double> scores;
        ASSERT_EQ(scores.reserve(model->env, 5), 0);
        const double s[5] = {0.5, 1.0, 0.96, 0.2, 0.999999};
        for (int p = 0; p < 5; p++) scores[p] = s[p];
        int32_t count = 5;
        ASSERT_EQ(branch_gomory_filter(&node_, nullptr, &relax_, &count, lp_.candidates.data(),
                                       &scores, 0, c.level, nullptr),
                  0);
        EXPECT_EQ(list_front(count), c.kept);
        expect_marks_follow(5);
        for (int p = 0; p < count; p++) EXPECT_EQ(scores[p], s[lp_.candidates[p]]);
        scores.reset();
        restart();
    }
}

// The filter's early ends: switched off, and too many candidates at level
// 2; at level 1 the same list is cut to the 200 of the best pre-score
// even when no scores come (this relaxation has no basis).
TEST_F(BranchFilters, GomoryFilterLimits) {
    const int n = 210;
    std::vector<double> x(n);
    for (int j = 0; j < n; j++) x[j] = 0.5 - 0.002 * j;  // falling fractionality
    struct Case {
        const char *what;
        int gmi_switch;
        int32_t level;
        int32_t count;
        bool reordered;
    };
    const std::vector<Case> cases = {
        {"switched off", 0, 1, n, false},
        {"level 2 with too many candidates", 1, 2, n, false},
        {"level 1 cuts the list", 1, 1, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_rows(std::string(n, 'I'), std::vector<double>(n, 0.0),
                                           std::vector<double>(n, 1.0), x, {}));
        model->env->pv.KEST_PAR_GMICUTBRANCH = c.gmi_switch;
        // The list runs from the least fractional to the most.
        for (int p = 0; p < n; p++) lp_.candidates[p] = n - 1 - p;
        EnvArray<double> scores;
        int32_t count = n;
        ASSERT_EQ(branch_gomory_filter(&node_, nullptr, &relax_, &count, lp_.candidates.data(),
                                       &scores, 0, c.level, nullptr),
                  0);
        EXPECT_EQ(count, c.count);
        EXPECT_TRUE(scores.empty());
        if (c.reordered) {
            for (int p = 0; p < count; p++) EXPECT_EQ(lp_.candidates[p], p) << p;
        } else {
            for (int p = 0; p < n; p++) EXPECT_EQ(lp_.candidates[p], n - 1 - p) << p;
        }
        restart();
    }
}

// Row pairs over twelve binaries: r0 = x0 + ... + x5 = 1 is the first row
// when it has six fractional columns; r1 = x0 + x1 + x6 = 1 and r2 = x2 +
// x3 + x7 = 1 each share two of them.
TEST_F(BranchFilters, SelectRowPair) {
    const double s = 1.0 / 6.0;
    struct Case {
        const char *what;
        std::vector<double> x;   // x0..x11
        double gain2;            // down gain of columns 2 and 3
        int32_t row1, row2;      // -1: nothing chosen
    };
    const std::vector<Case> cases = {
        {"the first shared row", {s, s, s, s, s, s, 2 * s * 2, 2 * s * 2, 0, 0, 0, 0}, 0.0, 0, 1},
        {"the row of larger gains", {s, s, s, s, s, s, 4 * s, 4 * s, 0, 0, 0, 0}, 50.0, 0, 2},
        {"five fractional columns are too few",
         {0.2, 0.2, 0.2, 0.2, 0.2, 0, 0.6, 0.6, 0, 0, 0, 0}, 0.0, -1, -1},
        {"a shared value sum near 0 is passed over",
         {0.04, 0.04, 0.23, 0.23, 0.23, 0.23, 0.92, 0.54, 0, 0, 0, 0}, 0.0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, double>> r0;
        for (int j = 0; j < 6; j++) r0.push_back({j, 1.0});
        ASSERT_NO_FATAL_FAILURE(build_rows(std::string(12, 'B'), std::vector<double>(12, 0.0),
                                           std::vector<double>(12, 1.0), c.x,
                                           {{r0, '=', 1.0},
                                            {{{0, 1.0}, {1, 1.0}, {6, 1.0}}, '=', 1.0},
                                            {{{2, 1.0}, {3, 1.0}, {7, 1.0}}, '=', 1.0}}));
        ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
        PseudocostTable *table = nullptr;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 12, 0, &table), 0);
        for (int j : {2, 3})
            if (c.gain2 > 0) update_pseudocost(table, j, -0.5, c.gain2);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table;
        int32_t r1 = -7, r2 = -7, kind = -7;
        ASSERT_EQ(branch_select_row_pair(search(), x_.data(), nullptr, 0, &r1, &r2, &kind, nullptr),
                  0);
        if (c.row1 < 0) {
            EXPECT_EQ(r1, -7);
            EXPECT_EQ(r2, -7);
            EXPECT_EQ(kind, -7);
        } else {
            EXPECT_EQ(r1, c.row1);
            EXPECT_EQ(r2, c.row2);
            EXPECT_EQ(kind, BRANCH_ROW_PAIR);
        }
        // An integral column is not branched on this way.
        r1 = r2 = kind = -7;
        ASSERT_EQ(branch_select_row_pair(search(), x_.data(), nullptr, 8, &r1, &r2, &kind, nullptr),
                  0);
        EXPECT_EQ(kind, -7);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table);
        restart();
    }
}

// The relaxation min -3 x0 - 2 x1 - x2 over 2 x0 + 2 x1 + 2 x2 <= 3 and
// x in [0, 1] (the search's model has the same data with integer columns),
// solved by the simplex: x0 = 1 at its upper bound, x1 = 0.5 basic, x2 = 0
// at its lower bound, objective -4.  Every other relaxation of a test is
// solved fresh on a copy with changed bounds.
class BranchLp : public BranchRowsFixture {
  protected:
    void SetUp() override {
        BranchRowsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(build_lp({-3.0, -2.0, -1.0}, {2.0, 2.0, 2.0}, 3.0));
    }
    void build_lp(const std::vector<double> &obj, const std::vector<double> &coefs, double rhs) {
        ASSERT_NO_FATAL_FAILURE(build_lp_rows(
            obj, {{{{0, coefs[0]}, {1, coefs[1]}, {2, coefs[2]}}, '<', rhs}}, {1, 1, 1}));
    }
    // The relaxation of integer columns in [0, ub] over rows.
    void build_lp_rows(const std::vector<double> &obj, const std::vector<HandRow> &rows,
                       const std::vector<double> &ub) {
        rows_ = rows;
        ASSERT_NO_FATAL_FAILURE(build_rows("III", {0, 0, 0}, ub, {0, 0, 0}, rows_));
        lp_model_ = new_lp({0, 0, 0}, ub, obj);
        ASSERT_NE(lp_model_, nullptr);
        relax_.lp_model = lp_model_;
        ASSERT_EQ(KSMgetintattr(lp_model_, "Status", &status_), 0);
        ASSERT_EQ(status_, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective_), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "X", 0, 3, x_.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "Slack", 0, 1, x_.data() + 3), 0);
        rec_.lp_objective = objective_;
    }
    // A continuous copy of the rows with the given bounds, solved by the
    // dual simplex without presolve; null when a call failed.
    KSMmodel *new_lp(const std::vector<double> &lb, const std::vector<double> &ub,
                     const std::vector<double> &obj) {
        return solved_rows_lp(env, rows_, obj, lb, ub);
    }
    // The optimum of the relaxation with column j's bounds changed (1e100
    // when infeasible).
    double fresh_bound(int j, double lb, double ub, const std::vector<double> &obj) {
        std::vector<double> l = {0, 0, 0}, u = {1, 1, 1};
        l[j] = lb;
        u[j] = ub;
        KSMmodel *m = new_lp(l, u, obj);
        int status = 0;
        double v = 1e100;
        EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0);
        if (status == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        }
        KSMfreemodel(m);
        return v;
    }
    void TearDown() override {
        relax_.lp_model = nullptr;
        KSMfreemodel(lp_model_);
        lp_model_ = nullptr;
        BranchRowsFixture::TearDown();
    }
    std::vector<HandRow> rows_;
    KSMmodel *lp_model_ = nullptr;
    int status_ = 0;
    double objective_ = 0.0;
};

// The cut of x1's row, x1 + x0' + x2 + s / 2 = 1.5 (x0' = 1 - x0), has
// integral coefficients on the integer columns and 1 on the slack: pi =
// (0, 0, 1), efficacy 1.  The integral and nonbasic candidates score 0.
TEST_F(BranchLp, GomoryScores) {
    EXPECT_NEAR(objective_, -4.0, 1e-9);
    EXPECT_NEAR(x_[1], 0.5, 1e-9);
    const std::vector<int32_t> cands = {0, 1, 2};
    std::vector<double> scores(3, -1.0);
    int32_t produced = 0;
    ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(), scores.data(),
                                   &produced, nullptr),
              0);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(scores[0], 0.0);
    EXPECT_NEAR(scores[1], 1.0 / std::sqrt(1.0 + 1e-13), 1e-9);
    EXPECT_EQ(scores[2], 0.0);
    // A column at an integral value never scores, whatever the point says.
    std::vector<double> moved = x_;
    moved[1] = 1.0 - 5e-5;
    ASSERT_EQ(gomory_branch_scores(&node_, &relax_, moved.data(), 3, cands.data(), scores.data(),
                                   &produced, nullptr),
              0);
    EXPECT_EQ(scores[1], 0.0);
    // The filter keeps the one candidate with a cut.
    mark_positions();
    EnvArray<double> buffer;
    int32_t count = 3;
    ASSERT_EQ(branch_gomory_filter(&node_, nullptr, &relax_, &count, lp_.candidates.data(),
                                   &buffer, 0, 0, nullptr),
              0);
    EXPECT_EQ(list_front(count), (std::vector<int32_t>{1}));
    ASSERT_FALSE(buffer.empty());
    EXPECT_NEAR(buffer[0], 1.0 / std::sqrt(1.0 + 1e-13), 1e-9);
    buffer.reset();
    // Without a solved relaxation nothing is scored.
    relax_.lp_model = model;
    produced = 1;
    ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(), scores.data(),
                                   &produced, nullptr),
              0);
    EXPECT_EQ(produced, 0);
}

// The relaxation solved again in the extended build: the selector reaches
// the extended member, which scores as the double member does (to
// rounding), and the double member gives no scores for that workspace.
TEST_F(BranchLp, GomoryScoresOfTheExtendedMember) {
    const std::vector<int32_t> cands = {0, 1, 2};
    std::vector<double> want(3, -1.0), got(3, -1.0);
    int32_t done = 0;
    ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(), want.data(),
                                   &done, nullptr),
              0);
    ASSERT_EQ(done, 1);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model_), "Quad", 1), 0);
    ASSERT_EQ(KSMreset(lp_model_, 0), 0);
    ASSERT_EQ(KSMoptimize(lp_model_), 0);
    ASSERT_NE(lp_model_->simplex, nullptr);
    ASSERT_EQ(lp_model_->simplex->extended, 1);
    done = 0;
    ASSERT_EQ(gomory_branch_scores_dispatch(&node_, &relax_, x_.data(), 3, cands.data(),
                                            got.data(), &done, nullptr),
              0);
    EXPECT_EQ(done, 1);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 1e-9) << c;
    done = 1;
    ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(), got.data(),
                                   &done, nullptr),
              0);
    EXPECT_EQ(done, 0);
}

// The edges of the scores.  A row that keeps no nonbasic entry (x1 = 1.5
// from 2 x1 = 3, its slack fixed) scores 1 / sqrt(1e-13); a row with a
// free nonbasic entry scores 0; beyond 1333333333 nonzeros, and without a
// simplex workspace, nothing is scored and the done flag stays 0.  The
// precision selector clears the flag first and then scores alike.
TEST_F(BranchLp, GomoryScoreEdges) {
    const std::vector<int32_t> cands = {0, 1, 2};
    std::vector<double> scores(3, -1.0);
    int32_t done = 7;
    {
        SCOPED_TRACE("no nonbasic entry");
        TearDown();
        BranchRowsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(build_lp_rows(
            {-1, 0, -2}, {{{{1, 2.0}}, '=', 3.0}, {{{0, 1.0}, {2, 1.0}}, '<', 1.0}}, {2, 2, 2}));
        ASSERT_NEAR(x_[1], 1.5, 1e-9);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "Slack", 0, 2, x_.data() + 3), 0);
        ASSERT_EQ(gomory_branch_scores_dispatch(&node_, &relax_, x_.data(), 3, cands.data(),
                                                scores.data(), &done, nullptr),
                  0);
        EXPECT_EQ(done, 1);
        EXPECT_NEAR(scores[1], 1.0 / std::sqrt(1e-13), 1e-6);
        EXPECT_NEAR(scores[1], 3162277.66, 0.01);
    }
    TearDown();
    BranchRowsFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(build_lp({-3.0, -2.0, -1.0}, {2.0, 2.0, 2.0}, 3.0));
    {
        // x2 sits nonbasic at its lower bound 0 in x1's row; with that bound
        // infinite the entry measures no distance from any bound.
        SCOPED_TRACE("a free nonbasic entry");
        ModelData *d = lp_model_->data;
        const double saved = d->lin.lb[2];
        d->lin.lb[2] = -1e100;
        done = 0;
        ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(),
                                       scores.data(), &done, nullptr),
                  0);
        d->lin.lb[2] = saved;
        EXPECT_EQ(done, 1);
        EXPECT_EQ(scores[1], 0.0);
    }
    {
        SCOPED_TRACE("beyond 1333333333 nonzeros");
        ModelData *d = search()->header.model->data;
        const int64_t saved = d->num_nzs;
        d->num_nzs = 1333333334;
        done = 0;
        ASSERT_EQ(gomory_branch_scores_dispatch(&node_, &relax_, x_.data(), 3, cands.data(),
                                                scores.data(), &done, nullptr),
                  0);
        d->num_nzs = saved;
        EXPECT_EQ(done, 0);
    }
    {
        SCOPED_TRACE("without a simplex workspace");
        relax_.lp_model = model;
        done = 7;
        ASSERT_EQ(gomory_branch_scores_dispatch(&node_, &relax_, x_.data(), 3, cands.data(),
                                                scores.data(), &done, nullptr),
                  0);
        EXPECT_EQ(done, 0);
        relax_.lp_model = lp_model_;
    }
    {
        SCOPED_TRACE("the selector scores as the routine");
        std::vector<double> direct(3, -1.0);
        ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(),
                                       direct.data(), &done, nullptr),
                  0);
        done = 7;
        ASSERT_EQ(gomory_branch_scores_dispatch(&node_, &relax_, x_.data(), 3, cands.data(),
                                                scores.data(), &done, nullptr),
                  0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(scores, direct);
        EXPECT_NEAR(scores[1], 1.0 / std::sqrt(1.0 + 1e-13), 1e-9);
    }
}

// A cut from the score is valid: for the fractional candidate the cut
// pi^T d >= 1 over the nonbasic distances holds at every integer point of
// the box that meets the row, and the efficacy is 1 / ||pi||.  Checked on
// relaxations with several objectives and rows by enumeration of the
// integer points against the cut rebuilt from the user-space tableau row.
TEST_F(BranchLp, GomoryScoresOnOtherRelaxations) {
    struct Case {
        std::vector<double> obj, coefs;
        double rhs;
    };
    const std::vector<Case> cases = {
        {{-3, -2, -1}, {2, 2, 2}, 3},
        {{-5, -4, -3}, {2, 3, 1}, 4},
        {{-1, -1, -1}, {3, 3, 3}, 4},
        {{-6, -1, -2}, {4, 1, 3}, 5.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rhs);
        TearDown();
        BranchRowsFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(build_lp(c.obj, c.coefs, c.rhs));
        const std::vector<int32_t> cands = {0, 1, 2};
        std::vector<double> scores(3, -1.0);
        int32_t produced = 0;
        ASSERT_EQ(gomory_branch_scores(&node_, &relax_, x_.data(), 3, cands.data(),
                                       scores.data(), &produced, nullptr),
                  0);
        ASSERT_EQ(produced, 1);
        std::vector<int> vbasis(3), cbasis(1);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "VBasis", 0, 3, vbasis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "CBasis", 0, 1, cbasis.data()), 0);
        int scored = 0;
        for (int j = 0; j < 3; j++) {
            SCOPED_TRACE(j);
            const double f = x_[j] - std::floor(x_[j]);
            if (vbasis[j] != 0 || f < 1e-4 || f > 1 - 1e-4) {
                EXPECT_EQ(scores[j], 0.0);
                continue;
            }
            scored++;
            // The tableau row of j: with one row, x_j = (rhs - sum_{k != j}
            // a_k x_k - s) / a_j.
            const double aj = c.coefs[j];
            std::vector<double> alpha(4);
            for (int k = 0; k < 3; k++) alpha[k] = c.coefs[k] / aj;
            alpha[3] = 1.0 / aj;
            double q = 1e-13;
            std::vector<double> pi(4, 0.0);
            for (int k = 0; k < 4; k++) {
                if (k == j) continue;
                if (k < 3 && vbasis[k] == 0) continue;
                double a = alpha[k];
                if (k < 3 && vbasis[k] == -2) a = -a;
                if (k < 3) {
                    const double g = a - std::floor(a);
                    pi[k] = g < f ? g / f : (1 - g) / (1 - f);
                } else {
                    pi[k] = a > 0 ? a / f : -a / (1 - f);
                }
                q += pi[k] * pi[k];
            }
            EXPECT_NEAR(scores[j], 1.0 / std::sqrt(q), 1e-9);
            // Validity at every integer point of the box within the row.
            for (int p = 0; p < 8; p++) {
                const double y[3] = {double(p & 1), double((p >> 1) & 1), double((p >> 2) & 1)};
                const double act = c.coefs[0] * y[0] + c.coefs[1] * y[1] + c.coefs[2] * y[2];
                if (act > c.rhs + 1e-9) continue;
                double lhs = 0.0;
                for (int k = 0; k < 3; k++) {
                    if (k == j || vbasis[k] == 0) continue;
                    lhs += pi[k] * (vbasis[k] == -2 ? 1.0 - y[k] : y[k]);
                }
                lhs += pi[3] * (c.rhs - act);
                EXPECT_GE(lhs, 1.0 - 1e-9) << p;
            }
        }
        EXPECT_EQ(scored, 1);  // each relaxation has one fractional basic column
    }
}

// One-pivot child bounds are lower bounds of the child relaxations
// (checked by fresh solves) and at least the relaxation's objective; a
// side whose bound is above the incumbent is fixed away.
TEST_F(BranchLp, OnePivotFixing) {
    const std::vector<double> obj = {-3.0, -2.0, -1.0};
    const double down_fresh = fresh_bound(1, 0, 0, obj);
    const double up_fresh = fresh_bound(1, 1, 1, obj);
    EXPECT_NEAR(down_fresh, -3.5, 1e-9);
    EXPECT_NEAR(up_fresh, -3.5, 1e-9);
    struct Case {
        const char *what;
        double cutoff;       // 1e100: no pool
        double recorded[2];  // the pair before
        bool fix_down_side, fix_up_side;
    };
    const std::vector<Case> cases = {
        {"no incumbent", 1e100, {-1e100, -1e100}, false, false},
        {"an incumbent below both children", -3.6, {-1e100, -1e100}, true, true},
        {"an incumbent at the children's bound", -3.5 + 1e-7, {-1e100, -1e100}, false, false},
        {"a recorded bound above the estimate decides", -3.2, {-3.0, -1e100}, true, false},
        {"an infeasible recorded side", 1e100, {-1e100, 1e100}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cutoff < 1e100) {
            if (search()->parts.solution_pool == nullptr) {
                ASSERT_EQ(solution_pool_create_for_search(search()), 0);
            }
            search()->parts.solution_pool->cutoff = c.cutoff;
        } else if (search()->parts.solution_pool != nullptr) {
            search()->parts.solution_pool->cutoff = 1e100;
        }
        double pair[2] = {c.recorded[0], c.recorded[1]};
        MipNode *handle = &node_;
        const int32_t changes_before = node_.change_count + node_.zero_count + node_.one_count;
        ASSERT_EQ(branch_one_pivot_fixing(&handle, &relax_, 1, pair, nullptr), 0);
        EXPECT_EQ(handle, &node_);
        EXPECT_LE(pair[0], std::max(c.recorded[0], down_fresh + 1e-9));
        EXPECT_LE(pair[1], std::max(c.recorded[1], up_fresh + 1e-9));
        EXPECT_GE(pair[0], std::max(c.recorded[0], objective_ - 1e-9));
        EXPECT_GE(pair[1], std::max(c.recorded[1], objective_ - 1e-9));
        // The changes of this call, applied to the box.
        double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
        mip_node_apply_branch_bounds(&node_, lower, upper, nullptr);
        const int32_t changes = node_.change_count + node_.zero_count + node_.one_count -
                                changes_before;
        EXPECT_EQ(changes, int(c.fix_down_side) + int(c.fix_up_side));
        if (changes == 1) {
            EXPECT_EQ(lower[1], c.fix_down_side ? 1.0 : 0.0);
            EXPECT_EQ(upper[1], c.fix_up_side ? 0.0 : 1.0);
        }
        // The next case starts from a node without changes.
        node_.changes.reset();
        node_.fixed_columns.reset();
        node_.change_count = node_.zero_count = node_.one_count = 0;
    }
    // Without an optimal relaxation nothing is estimated and nothing
    // fixed.
    relax_.lp_model = model;
    double pair[2] = {-1e100, -1e100};
    MipNode *handle = &node_;
    ASSERT_EQ(branch_one_pivot_fixing(&handle, &relax_, 1, pair, nullptr), 0);
    EXPECT_EQ(pair[0], -1e100);
    EXPECT_EQ(pair[1], -1e100);
    EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
}

// The child-bound estimates of the simplex layer: without a factor of an
// optimal basis, or for a nonbasic column, nothing is known (-1e100).
TEST_F(BranchLp, ChildBoundEstimatesWithoutInformation) {
    double down = 0, up = 0;
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 0, 1.0, 0.0, 1.0, &down, &up, nullptr), 0);
    EXPECT_EQ(down, -1e100);  // x0 is nonbasic at its upper bound
    EXPECT_EQ(up, -1e100);
    ASSERT_EQ(lp_child_bound_estimates(model, 1, 0.5, 0.0, 1.0, &down, &up, nullptr), 0);
    EXPECT_EQ(down, -1e100);  // never solved
    EXPECT_EQ(up, -1e100);
    ASSERT_EQ(lp_child_bound_estimates(lp_model_, 1, 0.5, 0.0, 1.0, &down, &up, nullptr), 0);
    EXPECT_NEAR(down, -3.5, 1e-9);
    EXPECT_NEAR(up, -3.5, 1e-9);
}

}  // namespace
