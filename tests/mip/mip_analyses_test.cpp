// The model analyses a search makes at creation, on small models built
// through the interface: the objective's granularity, the quadratic
// objective's arrays and lower bound, the row classes and their counters,
// the column lock counts and rounding layers, ordered sets, the chains of
// flow rows and the defining rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "counted_env.h"
#include "heuristic_rows_in_force.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/root_implications.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "model/row_matrix.h"
#include "model_search_fixture.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using MipAnalyses = ModelSearchTest;

// Objective granularity: one coefficient, common divisors, continuous
// columns, an empty objective and the switch.
TEST_F(MipAnalyses, ObjectiveStepCases) {
    struct Case {
        std::vector<double> obj;
        std::string types;
        int objgcd;
        double step;
        int nonzeros;
        int integer_nonzeros;
    };
    const std::vector<Case> cases = {
        {{0.0, 3.0, 0.0}, "CIB", 1, 3.0, 1, 1},
        {{1.0, 3.0, 0.0}, "CIB", 1, 0.0, 2, -1},
        {{2.0, 4.0, 6.0}, "III", 1, 2.0, 3, 3},
        {{0.3, 0.7, 0.0}, "IIB", 1, 0.1, 2, 2},
        {{0.0, 0.0, 0.0}, "III", 1, -1e100, 0, 0},
        {{2.0, 4.0, 6.0}, "III", 0, 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types + " objgcd " + std::to_string(c.objgcd));
        build(c.obj, {0, 0, 0}, {10, 10, 1}, c.types, {});
        model->env->pv.KEST_PAR_OBJGCD = c.objgcd;
        ASSERT_EQ(mip_compute_objective_step(search()), 0);
        EXPECT_NEAR(search()->objective.objective_step, c.step, 1e-12);
        if (c.objgcd == 1) {
            EXPECT_EQ(search()->objective.objective_nonzeros, c.nonzeros);
            EXPECT_EQ(search()->objective.integer_objective_nonzeros, c.integer_nonzeros);
        }
        mip_objective_norm(search());
        double norm = 0.0;
        for (double v : c.obj) norm += v * v;
        EXPECT_NEAR(search()->objective.objective_norm, std::sqrt(norm), 1e-12);
    }
}

// min x^2 - 4.8x: the diagonal holds twice the coefficient, and the lower
// bound is the value at the nearer integer for an integer column, at the
// vertex for a continuous one; an off-diagonal term is stored halved on
// both sides and adds the smallest corner product.
TEST_F(MipAnalyses, QuadraticObjectiveArraysAndLowerBound) {
    for (char type : {'I', 'C'}) {
        SCOPED_TRACE(std::string(1, type));
        build({-4.8, 0.0}, {0, 0}, {5, 0}, std::string(1, type) + "C", {});
        const int qr[] = {0};
        const double qv[] = {1.0};
        ASSERT_EQ(KSMaddqpterms(model, 1, qr, qr, qv), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(mip_quadratic_objective(search(), lb(), ub()), 0);
        EXPECT_EQ(search()->quad.q_diag[0], 2.0);
        EXPECT_TRUE(search()->quad.q_begin.empty());
        EXPECT_NEAR(search()->quad.objective_lower_bound, type == 'I' ? -5.6 : -5.76, 1e-12);
    }
    // x*y over [0,1] x [-1,2] with a coefficient 3: the smallest corner is
    // -3, and both halves of the term are 1.5.
    build({0.0, 0.0}, {0, -1}, {1, 2}, "CC", {});
    const int qr[] = {0}, qc[] = {1};
    const double qv[] = {3.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, qr, qc, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(mip_quadratic_objective(search(), lb(), ub()), 0);
    ASSERT_FALSE(search()->quad.q_begin.empty());
    EXPECT_EQ(search()->quad.q_begin[0], 0);
    EXPECT_EQ(search()->quad.q_begin[1], 1);
    EXPECT_EQ(search()->quad.q_begin[2], 2);
    EXPECT_EQ(search()->quad.q_index[0], 1);
    EXPECT_EQ(search()->quad.q_index[1], 0);
    EXPECT_EQ(search()->quad.q_value[0], 3.0);
    EXPECT_EQ(search()->quad.q_value[1], 3.0);
    EXPECT_NEAR(search()->quad.objective_lower_bound, -3.0, 1e-12);
    // An infinite bound on a factor leaves no bound.
    build({0.0, 0.0}, {0, -KSM_INFINITY}, {1, 2}, "CC", {});
    ASSERT_EQ(KSMaddqpterms(model, 1, qr, qc, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(mip_quadratic_objective(search(), lb(), ub()), 0);
    EXPECT_EQ(search()->quad.objective_lower_bound, -1e100);
}

// One row per class; each row is counted once, equality rows also in the
// last counter.
TEST_F(MipAnalyses, RowClassesAndCounters) {
    // x0..x2 binary, x3 continuous in [0, 10], x4 integer in [0, 5].
    build({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 10, 5}, "BBBCI",
          {
              {{0, 1, 2}, {1, 1, 1}, '<', 1},     // 0 binary packing
              {{0, 1}, {1, -1}, '<', 0},          // 1 binary precedence
              {{0, 1, 2}, {1, 1, 1}, '=', 1},     // 2 binary partitioning
              {{0, 1, 2}, {1, 1, 1}, '>', 1},     // 3 binary covering
              {{3, 0}, {1, -10}, '<', 0},         // 4 variable bound, redundant at 1
              {{3, 4}, {1, 2}, '<', 7},           // 5 mixed
              {{3}, {1}, '<', 4},                 // 6 continuous only
              {{4, 0}, {3, 2}, '<', 14},          // 7 integer column takes the excess
          });
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    const MipModelAnalysis &an = search()->analysis;
    const uint32_t packing = ROW_CLASS_PACKING | ROW_CLASS_BIN_PACKING;
    EXPECT_EQ(an.row_class[0] & (packing | ROW_CLASS_COVERING), packing);
    EXPECT_TRUE(an.row_class[0] & ROW_CLASS_ALL_BINARY);
    EXPECT_TRUE(an.row_class[1] & ROW_CLASS_TWO_ENTRIES);
    EXPECT_TRUE(an.row_class[2] & ROW_CLASS_BIN_PARTITIONING);
    EXPECT_TRUE(an.row_class[2] & ROW_CLASS_PARTITIONING);
    EXPECT_TRUE(an.row_class[3] & ROW_CLASS_BIN_COVERING);
    EXPECT_FALSE(an.row_class[3] & ROW_CLASS_PACKING);
    EXPECT_TRUE(an.row_class[4] & ROW_CLASS_VB_AT_ONE);
    EXPECT_FALSE(an.row_class[4] & ROW_CLASS_VB_AT_ZERO);
    EXPECT_TRUE(an.row_class[5] & ROW_CLASS_MIXED);
    EXPECT_TRUE(an.row_class[5] & ROW_CLASS_SOME_CONTINUOUS);
    EXPECT_TRUE(an.row_class[6] & ROW_CLASS_ALL_POSITIVE);
    EXPECT_EQ(an.row_min_abs[4], 1.0);
    EXPECT_EQ(an.row_max_abs[4], 10.0);
    EXPECT_TRUE(an.row_class[7] & ROW_CLASS_BIG_COEF);
    std::vector<int> expected(MIP_ROW_CLASS_COUNTS, 0);
    expected[ROW_COUNT_BIN_PACKING] = 1;
    expected[ROW_COUNT_BIN_PRECEDENCE] = 1;
    expected[ROW_COUNT_BIN_PARTITIONING] = 1;
    expected[ROW_COUNT_BIN_COVERING] = 1;
    expected[ROW_COUNT_VARIABLE_BOUND] = 1;
    expected[ROW_COUNT_MIXED] = 1;
    expected[ROW_COUNT_CONTINUOUS] = 1;
    expected[ROW_COUNT_BIG_COEF] = 1;
    expected[ROW_COUNT_EQUALITY] = 1;
    for (int k = 0; k < MIP_ROW_CLASS_COUNTS; k++)
        EXPECT_EQ(an.row_class_counts[k], expected[k]) << k;
    EXPECT_EQ(an.no_nonlinear_rows, 1);
}

// Rows of binaries that each switch a column off are switching rows: four
// binaries y_k with x_k - 10 y_k <= 0 (y_k = 0 forces x_k to 0) and
// y4 + ... + y7 <= 2 over them.  A row with a binary that switches nothing
// is not one.  The columns switched off are the continuous x_k; a
// continuous member of an SOS1 is switched off by a binary member at 1.
// The indicator column of x_k is y_k.
TEST_F(MipAnalyses, SwitchingRowsAndSwitchedColumns) {
    // x0..x3 continuous in [0, 10], y4..y7 binaries, y8 binary without a
    // partner, x9 continuous and y10 binary in one SOS1.
    std::vector<TestRow> rows;
    for (int k = 0; k < 4; k++) rows.push_back({{k, 4 + k}, {1, -10}, '<', 0});
    rows.push_back({{4, 5, 6, 7}, {1, 1, 1, 1}, '<', 2});  // row 4
    rows.push_back({{4, 5, 6, 8}, {1, 1, 1, 1}, '<', 2});  // row 5
    build(std::vector<double>(11, 0.0), std::vector<double>(11, 0.0),
          {10, 10, 10, 10, 1, 1, 1, 1, 1, 10, 1}, "CCCCBBBBBCB", rows);
    const int ind[] = {9, 10};
    const double weight[] = {1, 2};
    const int beg[] = {0};
    const int type[] = {1};
    ASSERT_EQ(KSMaddsos(model, 1, 2, type, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    // The working types over columns and row slacks, as creation makes them.
    const std::string working = "CCCCBBBBBCB" + std::string(rows.size(), 'C');
    ASSERT_EQ(search()->copies.var_types.reserve(model->env, working.size()), 0);
    for (size_t p = 0; p < working.size(); p++) search()->copies.var_types[p] = working[p];
    ASSERT_EQ(implication_table_create(search(), nullptr), 0);
    ASSERT_EQ(root_row_implications(search(), nullptr), 0);
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    const MipModelAnalysis &an = search()->analysis;
    EXPECT_TRUE(an.row_class[4] & ROW_CLASS_SWITCHING);
    EXPECT_TRUE(an.row_class[4] & ROW_CLASS_ALL_SWITCHED);
    EXPECT_FALSE(an.row_class[5] & ROW_CLASS_SWITCHING);
    EXPECT_EQ(an.row_class_counts[ROW_COUNT_SWITCHING_INEQ], 1);
    EXPECT_EQ(an.row_class_counts[ROW_COUNT_VARIABLE_BOUND], 4);

    const int32_t n = 11;
    std::vector<int32_t> map(n, 0);
    int32_t count = 0;
    switching_binary_map(search(), nullptr, map.data(), nullptr, &count, nullptr);
    EXPECT_EQ(count, 5);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(map[k], 4 + k) << k;        // the plain literal y_k
        EXPECT_EQ(map[4 + k], -2 - k) << k;   // y_k names x_k
    }
    EXPECT_EQ(map[8], -1);
    EXPECT_EQ(map[9], n + 10);       // the literal 1 - y10
    EXPECT_EQ(map[10], -n - 2 - 9);  // y10 at 1 names x9
    std::vector<int32_t> marks(n, -1);
    implication_switch_marks(search(), marks.data(), nullptr);
    EXPECT_EQ(marks, std::vector<int32_t>({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The indicator columns: the binary whose value 0 forces the column to
    // 0; an SOS member has none (its binary forces it at 1).
    ASSERT_EQ(mip_column_indicators(search()), 0);
    const std::vector<int32_t> indicator(an.col_indicator.data(), an.col_indicator.data() + n);
    EXPECT_EQ(indicator, std::vector<int32_t>({4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1}));
}

// Equal coefficients in every row switch automatic master-knapsack cuts off.
// A precedence row holds in either direction of writing: x1 - x0 >= 0
// over binaries is x0 - x1 <= 0, whichever form the rows are stored in.
TEST_F(MipAnalyses, PrecedenceRowWrittenAsGreaterEqual) {
    build({0, 0}, {0, 0}, {1, 1}, "BB", {{{0, 1}, {-1, 1}, '>', 0}});
    for (int32_t negated : {model->data->rows_negated, 0}) {
        SCOPED_TRACE(negated);
        if (negated == 0 && model->data->rows_negated != 0) {
            // The same row held as given: undo the stored negation.
            LinearMatrix &m = model->data->matrix;
            for (int32_t j = 0; j < 2; j++)
                for (int64_t k = m.col_beg[j]; k < m.col_beg[j] + m.col_len[j]; k++)
                    m.coef[k] = -m.coef[k];
            model->data->lin.rhs[0] = -model->data->lin.rhs[0];
            model->data->rows_negated = 0;
            ASSERT_EQ(build_row_matrix(model), 0);
        }
        ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
        const MipModelAnalysis &an = search()->analysis;
        EXPECT_TRUE(an.row_class[0] & ROW_CLASS_BIN_PACKING);
        EXPECT_EQ(an.row_class_counts[ROW_COUNT_BIN_PRECEDENCE], 1);
        EXPECT_EQ(an.row_class_counts[ROW_COUNT_BIN_PACKING], 0);
    }
}

TEST_F(MipAnalyses, EqualCoefficientsEverywhereSwitchMasterKnapsackOff) {
    build({0, 0}, {0, 0}, {1, 1}, "BB", {{{0, 1}, {1, 1}, '<', 1}});
    search()->settings.cuts.master_knapsack_cuts = 1;
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    EXPECT_EQ(search()->settings.cuts.master_knapsack_cuts, 0);
}

// Locks by sign of the row read as <=, equality rows listed apart, SOS
// memberships locking both ways, and the rounding layers they give.
TEST_F(MipAnalyses, LocksAndRoundingLayers) {
    build({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB",
          {
              {{0, 1}, {1, 1}, '<', 1},    // r0
              {{1, 2}, {-1, 1}, '<', 0},   // r1
              {{2, 3}, {-1, 1}, '<', 0},   // r2
              {{4, 3}, {1, 1}, '=', 1},    // r3
          });
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    ASSERT_EQ(mip_column_row_counts(model->env, search()), 0);
    const MipModelAnalysis &an = search()->analysis;
    const int up[] = {1, 1, 1, 1, 0}, down[] = {0, 1, 1, 0, 0}, eq[] = {0, 0, 0, 1, 1};
    for (int j = 0; j < 5; j++) {
        EXPECT_EQ(an.col_up_locks[j], up[j]) << j;
        EXPECT_EQ(an.col_down_locks[j], down[j]) << j;
        EXPECT_EQ(an.col_eq_count[j], eq[j]) << j;
    }
    EXPECT_EQ(an.col_eq_begin[3], 0);
    EXPECT_EQ(an.col_eq_rows[0], 3);
    EXPECT_EQ(an.col_eq_rows[1], 3);
    // x0 is free downwards (layer -1); releasing r0 frees x1 upwards
    // (layer 2), releasing r1 frees x2 upwards (layer 3); x3 and x4 sit in
    // an equality row and get none.
    ASSERT_EQ(mip_lock_layers(model->env, search(), nullptr), 0);
    ASSERT_FALSE(an.lock_layer.empty());
    const int layer[] = {-1, 2, 3, 0, 0};
    for (int j = 0; j < 5; j++) EXPECT_EQ(an.lock_layer[j], layer[j]) << j;
    EXPECT_EQ(an.row_release_layer[0], 1);
    EXPECT_EQ(an.row_release_layer[1], 2);
    EXPECT_EQ(an.row_release_layer[2], 3);
    EXPECT_EQ(an.row_release_layer[3], 2000000000);
}

TEST_F(MipAnalyses, ZeroHeuristicsLeavesNoLayers) {
    build({0}, {0}, {1}, "B", {{{0}, {1}, '<', 1}});
    search()->settings.heuristic.heuristics = 0.0;
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    ASSERT_EQ(mip_column_row_counts(model->env, search()), 0);
    ASSERT_EQ(mip_lock_layers(model->env, search(), nullptr), 0);
    EXPECT_TRUE(search()->analysis.lock_layer.empty());
}

TEST_F(MipAnalyses, SosMembershipLocksBothWays) {
    build({0, 0}, {0, 0}, {1, 1}, "CC", {});
    const int types[] = {1}, beg[] = {0}, ind[] = {0, 1};
    const double wt[] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    ASSERT_EQ(mip_column_row_counts(model->env, search()), 0);
    EXPECT_EQ(search()->analysis.col_up_locks[0], 1);
    EXPECT_EQ(search()->analysis.col_down_locks[0], 1);
    ASSERT_EQ(mip_mark_sos_continuous(search()), 0);
    EXPECT_EQ(search()->copies.sos_continuous[0], 1);
    EXPECT_EQ(search()->copies.sos_continuous[1], 1);
}

// A partitioning row over n binaries x_0..x_(n-1) with linking rows
// y_i - x_i - x_(i+1) <= 0 between neighbours and one at each end:
// ten or more members form an ordered set in chain order; nine do not.
TEST_F(MipAnalyses, OrderedSets) {
    for (int n : {10, 9}) {
        SCOPED_TRACE(n);
        const int y0 = n;  // y_0 .. y_n continuous after the binaries
        std::vector<double> obj(2 * n + 1, 0.0), lb(2 * n + 1, 0.0), ub(2 * n + 1, 1.0);
        std::string types = std::string(n, 'B') + std::string(n + 1, 'C');
        std::vector<TestRow> rows;
        // The partitioning row lists the members out of chain order.
        TestRow part{{}, {}, '=', 1};
        for (int k = n - 1; k >= 0; k--) {
            part.ind.push_back(k);
            part.val.push_back(1.0);
        }
        rows.push_back(part);
        rows.push_back({{y0, 0}, {1, -1}, '<', 0});
        for (int k = 0; k + 1 < n; k++)
            rows.push_back({{y0 + k + 1, k, k + 1}, {1, -1, -1}, '<', 0});
        rows.push_back({{y0 + n, n - 1}, {1, -1}, '<', 0});
        build(obj, lb, ub, types, rows);
        ASSERT_EQ(mip_find_ordered_sets(search()), 0);
        const MipModelAnalysis &an = search()->analysis;
        if (n < 10) {
            EXPECT_EQ(an.ordered_set_count, 0);
            EXPECT_TRUE(an.ordered_set_members.empty());
        } else {
            ASSERT_EQ(an.ordered_set_count, 1);
            EXPECT_EQ(an.ordered_set_begin[0], 0);
            EXPECT_EQ(an.ordered_set_begin[1], n);
            // Walked from an end along the neighbours.
            const int first = an.ordered_set_members[0];
            ASSERT_TRUE(first == 0 || first == n - 1);
            for (int k = 0; k < n; k++)
                EXPECT_EQ(an.ordered_set_members[k], first == 0 ? k : n - 1 - k) << k;
        }
    }
}

// A chain of 24 flow rows among 120 flow rows of a 300-row model sets ten
// aggregation passes; the same with 150 rows leaves the setting alone.
TEST_F(MipAnalyses, FlowChainsSetAggregationPasses) {
    for (int total : {300, 150}) {
        SCOPED_TRACE(total);
        const int chain = 24, single = 96, other = total - chain - single;
        const int ncols = (chain + 1) + single + 1;
        std::vector<double> obj(ncols, 0.0), lb(ncols, 0.0), ub(ncols, 10.0);
        std::vector<TestRow> rows;
        for (int k = 0; k < chain; k++) rows.push_back({{k, k + 1}, {1, -1}, '=', 0});
        for (int k = 0; k < single; k++) rows.push_back({{chain + 1 + k}, {1}, '=', 0});
        const int z = ncols - 1;
        for (int k = 0; k < other; k++) rows.push_back({{z}, {1.0 + k}, '<', 100.0 + k});
        build(obj, lb, ub, std::string(ncols, 'C'), rows);
        search()->settings.cuts.cut_agg_passes = -1;
        ASSERT_EQ(mip_chain_cut_agg_passes(search(), nullptr), 0);
        EXPECT_EQ(search()->settings.cuts.cut_agg_passes, total >= 200 ? 10 : -1);
    }
}

// x - y - z = 0 with continuous x defines x; a row of +-1 coefficients
// whose bounds sum to zero defines its widest column; a column is used once.
TEST_F(MipAnalyses, DefiningRows) {
    // x0 continuous, x1 x2 integer in [0, 3]; x3..x6 integer in [0,2],
    // [0,1], [0,1], [-4, 0].
    build({0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, -4}, {10, 3, 3, 2, 1, 1, 0}, "CIIIIII",
          {
              {{0, 1, 2}, {1, -1, -1}, '=', 0},
              {{0, 1}, {1, -1}, '=', 0},  // x0 used already
              {{3, 4, 5, 6}, {1, 1, 1, 1}, '=', 0},
          });
    ASSERT_EQ(mip_find_defining_rows(search(), lb(), ub(), nullptr), 0);
    const MipModelAnalysis &an = search()->analysis;
    ASSERT_EQ(an.defining_count, 2);
    EXPECT_EQ(an.defining_cols[0], 0);
    EXPECT_EQ(an.defining_rows[0], 0);
    EXPECT_EQ(an.defining_cols[1], 6);
    EXPECT_EQ(an.defining_rows[1], 2);
}

// Quadratic constraints lock their columns: linear terms by sign, product
// terms by sign and the partner's bounds; releasing a constraint frees the
// columns it held.
TEST_F(MipAnalyses, QuadraticConstraintLocksAndLayers) {
    // x binary, y continuous in [0, 1], z continuous in [-1, 1].
    build({0, 0, 0}, {0, 0, -1}, {1, 1, 1}, "BCC", {});
    const int l0[] = {2}, q0r[] = {0}, q0c[] = {1};
    const double l0v[] = {1}, q0v[] = {1};
    // xy + z <= 1 and xz - y >= -1.
    ASSERT_EQ(KSMaddqconstr(model, 1, l0, l0v, 1, q0r, q0c, q0v, '<', 1, nullptr), 0);
    const int l1[] = {1}, q1r[] = {0}, q1c[] = {2};
    const double l1v[] = {-1}, q1v[] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 1, l1, l1v, 1, q1r, q1c, q1v, '>', -1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(mip_classify_rows(search(), lb(), ub(), nullptr), 0);
    ASSERT_EQ(mip_column_row_counts(model->env, search()), 0);
    const MipModelAnalysis &an = search()->analysis;
    const int up[] = {2, 2, 1}, down[] = {1, 0, 1};
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(an.col_up_locks[j], up[j]) << j;
        EXPECT_EQ(an.col_down_locks[j], down[j]) << j;
    }
    ASSERT_EQ(mip_lock_layers(model->env, search(), nullptr), 0);
    ASSERT_FALSE(an.lock_layer.empty());
    const int layer[] = {2, -1, 2};
    for (int j = 0; j < 3; j++) EXPECT_EQ(an.lock_layer[j], layer[j]) << j;
    EXPECT_EQ(an.row_release_layer[0], 1);
    EXPECT_EQ(an.row_release_layer[1], 1);
    ASSERT_EQ(mip_nonlinear_row_structure(search(), nullptr), 0);
    EXPECT_EQ(an.nl_row_disjoint[0], 1);
    EXPECT_EQ(an.nl_row_disjoint[1], 1);
    // xy + x <= 2: the product shares x with the linear part.
    const int l2[] = {0};
    const double l2v[] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 1, l2, l2v, 1, q0r, q0c, q0v, '<', 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(mip_nonlinear_row_structure(search(), nullptr), 0);
    EXPECT_EQ(an.nl_row_disjoint[2], 0);
}

// A model of binary covering rows only is a set-covering model, and a
// root search at the default Heuristics level runs its heuristics lower.
TEST_F(MipAnalyses, CoveringModelRule) {
    build({1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
          {{{0, 1, 2}, {1, 1, 1}, '>', 1}, {{1, 2, 3}, {1, 1, 1}, '>', 1}});
    search()->heuristics.saved_heuristics = 0.05;
    ASSERT_EQ(mip_model_analyses(search(), lb(), ub(), nullptr), 0);
    EXPECT_EQ(search()->analysis.row_class_counts[ROW_COUNT_BIN_COVERING], 2);
    EXPECT_EQ(model->data->structure_code, 5);
    EXPECT_EQ(search()->settings.heuristic.heuristics, 0.001);
}

// A column the search's working types mark integer becomes an integer
// column of the search's model, counted as one.
TEST_F(MipAnalyses, WorkingTypesBecomeTheModels) {
    build({1, 1}, {0, 0}, {1, 4}, "BC", {{{0, 1}, {1, 1}, '<', 3}});
    ASSERT_EQ(search()->copies.var_types.reserve(model->env, 3), 0);
    const char working[] = {'B', 'I', 'C'};
    for (int k = 0; k < 3; k++) search()->copies.var_types[k] = working[k];
    ASSERT_EQ(mip_model_analyses(search(), lb(), ub(), nullptr), 0);
    EXPECT_EQ(model->data->lin.vtype[1], 'I');
    EXPECT_EQ(model->data->num_int_vars, 2);
    EXPECT_EQ(model->data->num_bin_vars, 1);
}

// The heuristics before the root run from a Heuristics level of 0.025,
// on a set-covering model from 0.001, and their error comes back.
int heuristic_calls = 0;
int heuristic_result = 0;
int counting_heuristics(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *) {
    *outcome = PLUGIN_FOUND_NOTHING;
    EXPECT_NE(call->no_incumbent, nullptr);
    heuristic_calls++;
    return heuristic_result;
}

TEST_F(MipAnalyses, HeuristicsBeforeTheRoot) {
    HeuristicRowsInForce rows(
        {test_heuristic_row("before the root", HEUR_POINT_BEFORE_ROOT, counting_heuristics)});
    build({1, 1}, {0, 0}, {1, 1}, "BB", {});
    WorkCounter work;
    work_counter_init(&work, 0);
    struct Case {
        double level;
        int covering;
        int calls;
    };
    for (const Case &c : {Case{0.05, 0, 1}, Case{0.025, 0, 1}, Case{0.01, 0, 0},
                          Case{0.01, 1, 1}, Case{0.0005, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.covering));
        heuristic_calls = 0;
        search()->settings.heuristic.heuristics = c.level;
        model->data->structure_code = c.covering ? 5 : 0;
        EXPECT_EQ(mip_heuristics_before_root(model->env, search(), &work), 0);
        EXPECT_EQ(heuristic_calls, c.calls);
    }
    heuristic_result = ERR_OUT_OF_MEMORY;
    search()->settings.heuristic.heuristics = 0.05;
    EXPECT_EQ(mip_heuristics_before_root(model->env, search(), &work), ERR_OUT_OF_MEMORY);
    heuristic_result = 0;
}

// Every allocation of the analyses may fail: the run reports 10001 and
// leaves nothing behind once the search is freed.
using MipAnalysesMemory = StartedCountedEnvTest;

TEST_F(MipAnalysesMemory, FailedAllocationsLeaveNothingBehind) {
    KSMmodel *model = nullptr;
    const double obj[] = {1, 2, 0, 0}, lo[] = {0, 0, 0, 0}, hi[] = {1, 1, 10, 5};
    char types[] = {'B', 'B', 'C', 'I'};
    ASSERT_EQ(KSMnewmodel(env, &model, "memory", 4, const_cast<double *>(obj),
                          const_cast<double *>(lo), const_cast<double *>(hi), types, nullptr),
              0);
    const int c0[] = {0, 1}, c1[] = {2, 0}, c2[] = {2, 3, 1};
    const double v0[] = {1, 1}, v1[] = {1, -10}, v2[] = {1, -1, -1};
    ASSERT_EQ(KSMaddconstr(model, 2, c0, v0, '<', 1, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, c1, v1, '<', 0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 3, c2, v2, '=', 0, nullptr), 0);
    const int qr[] = {0, 2}, qc[] = {0, 3};
    const double qv[] = {1, 2};
    ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    // The order of the row entries is the model's, kept with it.
    ASSERT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
    const int before = live_blocks();
    bool succeeded = false;
    for (int k = 0; k < 200 && !succeeded; k++) {
        MipSearch *search = nullptr;
        ASSERT_EQ(mip_search_new(model->env, &search), 0);
        search->header.model = model;
        blocks.fail_after = k;
        int rc = mip_quadratic_objective(search, model->data->lin.lb, model->data->lin.ub);
        if (rc == 0)
            rc = mip_model_analyses(search, model->data->lin.lb, model->data->lin.ub, nullptr);
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        succeeded = rc == 0;
        mip_free_search(model->env, &search);
        EXPECT_EQ(live_blocks(), before) << k;
    }
    EXPECT_TRUE(succeeded);
    KSMfreemodel(model);
}

}  // namespace
