// The variable-bound tables: expressions of non-binary columns over other
// columns read from single rows, checked on hand-made rows with known
// expressions and, on small random models, against every feasible point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "cut_separator_fixture.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/variable_bound_tables.h"
#include "mip/propagation/implication_queries.h"
#include "runtime/alloc.h"

namespace {

// One expression: column >= or <= constant + sum coef * term.
struct Expression {
    double constant = 0.0;
    std::map<int32_t, double> terms;
    double value(const std::vector<double> &x) const {
        double v = constant;
        for (const auto &t : terms) v += t.second * x[t.first];
        return v;
    }
};

class VariableBoundTables : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The expressions are weighed against the model's bounds, which the
        // search domain keeps: its rows propagated at creation would tighten
        // them first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    void TearDown() override {
        release();
        CutSeparatorTest::TearDown();
    }
    void release() {
        if (search != nullptr) {
            env_free(search->header.env, tables.packed_int);
            env_free(search->header.env, tables.packed_val);
        }
        tables.packed_int = nullptr;
        tables.packed_val = nullptr;
    }
    // Builds the tables at the point x (columns; slacks added).
    int build(const std::vector<double> &x, int32_t mode) {
        release();
        const std::vector<double> p = point(x);
        const size_t positions = p.size();
        best_lower.assign(positions, -1);
        best_upper.assign(positions, -1);
        int32_t *const best[2] = {best_lower.data(), best_upper.data()};
        EXPECT_EQ(best_variable_bounds_at_point(store(), p.data(), best, 0, &work), 0);
        lower_entry.assign(n(), -7);
        upper_entry.assign(n(), -7);
        lower_source.assign(n(), -7);
        upper_source.assign(n(), -7);
        tables.lower_entry = lower_entry.data();
        tables.upper_entry = upper_entry.data();
        tables.lower_source = lower_source.data();
        tables.upper_source = upper_source.data();
        return build_variable_bound_tables(search, p.data(), mode, best_lower.data(),
                                           best_upper.data(), &tables);
    }
    bool has(int32_t j, bool upper) const {
        return (upper ? upper_entry : lower_entry)[j] >= 0;
    }
    Expression expression(int32_t j, bool upper) const {
        Expression e;
        const int32_t s = (upper ? upper_entry : lower_entry)[j];
        EXPECT_GE(s, 0);
        if (s < 0 || tables.packed_int == nullptr) return e;
        e.constant = tables.packed_val[s];
        for (int32_t q = 1; q <= tables.packed_int[s]; q++)
            e.terms[tables.packed_int[s + q]] = tables.packed_val[s + q];
        return e;
    }
    // Every feasible point of the box (integer columns at integer values,
    // continuous ones on the integer grid of their bounds) meets every
    // expression.  Returns the number of expressions checked.
    int32_t check_all_expressions() {
        std::vector<std::vector<double>> extra(n());
        for (int32_t j = 0; j < n(); j++)
            if (types_[j] == 'C')
                for (double v = lb_[j] + 1; v < ub_[j]; v += 1) extra[j].push_back(v);
        int32_t checked = 0;
        for (int32_t j = 0; j < n(); j++)
            for (bool upper : {false, true}) {
                if (!has(j, upper)) continue;
                checked++;
                const Expression e = expression(j, upper);
                for_each_point(extra, [&](const std::vector<double> &x) {
                    if (!feasible(x)) return;
                    if (upper)
                        ASSERT_LE(x[j], e.value(x) + 1e-7) << "column " << j << " upper";
                    else
                        ASSERT_GE(x[j], e.value(x) - 1e-7) << "column " << j << " lower";
                });
            }
        return checked;
    }

    VarBoundTables tables;
    std::vector<int32_t> best_lower, best_upper;
    std::vector<int32_t> lower_entry, upper_entry, lower_source, upper_source;
};

// x <= 5 y + 3 z read from x - 5 y - 3 z <= 0, and x + 5 y <= 5 gives
// x <= 5 - 5 y; a row of binaries alone gives nothing.
TEST_F(VariableBoundTables, ExpressionsOverBinariesFromSingleRows) {
    struct Case {
        const char *name;
        SepRow row;
        std::vector<double> x;  // x, y, z
        bool expected;
        double constant;
        std::map<int32_t, double> terms;
    };
    const Case cases[] = {
        {"x <= 5y + 3z", {{0, 1, 2}, {1, -5, -3}, '<', 0}, {2, 0.3, 0.2}, true, 0.0,
         {{1, 5.0}, {2, 3.0}}},
        {"x + 5y <= 5", {{0, 1}, {1, 5}, '<', 5}, {2, 0.5, 0}, true, 5.0, {{1, -5.0}}},
        {"binaries only", {{1, 2}, {1, 1}, '<', 1}, {2, 0.5, 0.5}, false, 0, {}},
        {"coefficient below 1e-4", {{0, 1}, {5e-5, -5}, '<', 0}, {2, 0.3, 0}, false, 0, {}},
        {"coefficient 1000 times below the largest", {{0, 1}, {1, -2000}, '<', 0}, {2, 0.003, 0},
         false, 0, {}},
        {"looser than the simple bound", {{0, 1}, {1, -50}, '<', 0}, {2, 0.5, 0}, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB", {c.row}));
        ASSERT_EQ(build(c.x, 1), 0);
        EXPECT_EQ(has(0, true), c.expected);
        EXPECT_FALSE(has(0, false));
        EXPECT_FALSE(has(1, true) || has(1, false) || has(2, true) || has(2, false));
        EXPECT_EQ(tables.packed_int == nullptr, !c.expected);
        EXPECT_EQ(tables.packed_val == nullptr, !c.expected);
        if (!c.expected) continue;
        EXPECT_EQ(upper_source[0], 0);
        const Expression e = expression(0, true);
        EXPECT_NEAR(e.constant, c.constant, 1e-12);
        ASSERT_EQ(e.terms.size(), c.terms.size());
        for (const auto &t : c.terms) EXPECT_NEAR(e.terms.at(t.first), t.second, 1e-12);
        EXPECT_GT(check_all_expressions(), 0);
    }
}

// An expression must beat the best implication bound at the point too.
TEST_F(VariableBoundTables, TheImplicationBoundAtThePointMustBeBeaten) {
    // x + 5 y <= 5 (x <= 5 - 5 y) against y = 0 => x <= 1 (x <= 1 + 9 y).
    for (double y : {0.2, 0.6}) {
        SCOPED_TRACE(y);
        ASSERT_NO_FATAL_FAILURE(load({0, 0}, {10, 1}, "CB", {{{0, 1}, {1, 5}, '<', 5}}));
        implication(1, 0, 0, '<', 1.0);
        ASSERT_EQ(build({0.5, y}, 1), 0);
        // At y = 0.2: 4 against 2.8, the implication wins; at 0.6: 2 against 6.4.
        EXPECT_EQ(has(0, true), y > 0.5);
    }
}

// An '=' row is read both ways: the negated reading carries the row index
// plus the number of rows.  A '>' row is the negated reading alone.
TEST_F(VariableBoundTables, EqualityRowsGiveBothSidesAndGreaterRowsTheNegatedOne) {
    const std::vector<double> x = {3, 0.5, 0.4, 0};
    // Row 0 is a spare row, so that the identifiers differ from the index.
    const SepRow spare = {{1, 2, 3}, {1, 1, 1}, '<', 2};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {10, 1, 1, 1}, "CBBB",
                                 {spare, {{0, 1, 2}, {1, -4, -3}, '=', 0}}));
    ASSERT_EQ(build(x, 1), 0);
    ASSERT_TRUE(has(0, true));
    ASSERT_TRUE(has(0, false));
    EXPECT_EQ(upper_source[0], 1);
    EXPECT_EQ(lower_source[0], 1 + 2);
    for (bool upper : {false, true}) {
        const Expression e = expression(0, upper);
        EXPECT_NEAR(e.constant, 0.0, 1e-12);
        EXPECT_NEAR(e.terms.at(1), 4.0, 1e-12);
        EXPECT_NEAR(e.terms.at(2), 3.0, 1e-12);
    }
    EXPECT_GT(check_all_expressions(), 0);

    // x >= 4 y + 3 z as a '>' row: the lower side only, from the reading of
    // the row as stored (negated into a '<' row, or as given and negated).
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {10, 1, 1, 1}, "CBBB",
                                 {spare, {{0, 1, 2}, {1, -4, -3}, '>', 0}}));
    ASSERT_EQ(build(x, 1), 0);
    EXPECT_FALSE(has(0, true));
    ASSERT_TRUE(has(0, false));
    EXPECT_EQ(lower_source[0], model_row_negated(search->header.model->data, 1) ? 1 : 1 + 2);
    EXPECT_EQ(check_all_expressions(), 1);
}

// Two candidates of equal value at the point: the smaller one wins,
// whichever row comes first.
TEST_F(VariableBoundTables, EqualValuesAreDecidedByTheSmallerSize) {
    const SepRow small = {{0, 1}, {1, -5}, '<', 0};        // x <= 5 y
    const SepRow large = {{0, 1, 2}, {1, -5, -5}, '<', 0};  // x <= 5 y + 5 z, z = 0
    for (bool small_first : {true, false}) {
        SCOPED_TRACE(small_first);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB",
                                     small_first ? std::vector<SepRow>{small, large}
                                                 : std::vector<SepRow>{large, small}));
        ASSERT_EQ(build({1, 0.5, 0}, 1), 0);
        ASSERT_TRUE(has(0, true));
        EXPECT_EQ(upper_source[0], small_first ? 0 : 1);
        EXPECT_EQ(expression(0, true).terms.size(), 1u);
    }
}

// The second pass substitutes the first pass's expressions: w <= x with
// x <= 5 y gives w <= 5 y, binaries of another row.
TEST_F(VariableBoundTables, TheSecondPassSubstitutesExpressionsOfTheFirst) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 10, 1}, "CCB",
                                 {{{1, 0}, {1, -1}, '<', 0}, {{0, 2}, {1, -5}, '<', 0}}));
    ASSERT_EQ(build({2, 1.5, 0.4}, 1), 0);
    ASSERT_TRUE(has(0, true));
    ASSERT_TRUE(has(1, true));
    EXPECT_EQ(upper_source[1], 0);
    const Expression e = expression(1, true);
    EXPECT_NEAR(e.constant, 0.0, 1e-12);
    ASSERT_EQ(e.terms.size(), 1u);
    EXPECT_NEAR(e.terms.at(2), 5.0, 1e-12);
    EXPECT_EQ(check_all_expressions(), 2);
}

// The packed arrays are bounded by min(2 nnz, 99e6) + 1e6 entries: w <=
// 5 (y_1 + ... + y_B) from the first pass, and x_i <= w for R columns x_i,
// which the second pass would turn into R expressions of B terms each.
// With few x_i they are emitted; with R B beyond the bound the second pass
// emits nothing and the first pass's table stands.
TEST_F(VariableBoundTables, TheSizeLimitStopsASecondPass) {
    const int B = 2000;
    for (int R : {100, 2000}) {
        SCOPED_TRACE(R);
        const int n = 1 + R + B;  // w, the x_i, the y_j
        std::vector<double> lb(n, 0.0), ub(n, 1.0);
        std::string types = std::string(1 + R, 'C') + std::string(B, 'B');
        for (int j = 0; j <= R; j++) ub[j] = 1e4;
        std::vector<SepRow> rows;
        SepRow top{{0}, {1.0}, '<', 0.5};  // the 0.5 keeps w continuous
        for (int j = 0; j < B; j++) {
            top.ind.push_back(1 + R + j);
            top.val.push_back(-5.0);
        }
        rows.push_back(top);
        for (int i = 0; i < R; i++) rows.push_back({{1 + i, 0}, {1.0, -1.0}, '<', 0.0});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        const int64_t nnz = search->header.model->data->num_nzs;
        ASSERT_EQ(int64_t(R) * (B + 1) + B + 1 > std::min<int64_t>(2 * nnz, 99000000) + 1000000,
                  R == 2000);
        std::vector<double> x(n, 0.1);
        x[0] = 3.0;
        for (int i = 0; i < R; i++) x[1 + i] = 2.0;
        ASSERT_EQ(build(x, 1), 0);
        ASSERT_TRUE(has(0, true));
        EXPECT_EQ(expression(0, true).terms.size(), size_t(B));
        int32_t emitted = 0;
        for (int i = 0; i < R; i++) emitted += has(1 + i, true) ? 1 : 0;
        EXPECT_EQ(emitted, R == 2000 ? 0 : R);
        if (R == 100) {
            EXPECT_EQ(expression(1, true).terms.size(), size_t(B));
        }
    }
}

// The kinds: mode 1 keeps binaries only (integer columns at their bounds,
// integer targets allowed); mode 0 may keep integer columns as terms, and
// takes an integer target only when it is the row's one integer column.
TEST_F(VariableBoundTables, TheKindRulesOfTheTwoModes) {
    struct Case {
        const char *name;
        std::string types;
        SepRow row;
        std::vector<double> x;
        int32_t mode;
        bool expected;
        double constant;
        std::map<int32_t, double> terms;
    };
    const Case cases[] = {
        // x <= 2 k + 5 y + 5 z with k integer in [0, 3].
        {"mode 1: k at its bound", "CIBB", {{0, 1, 2, 3}, {1, -2, -5, -5}, '<', 0},
         {2, 1, 0.2, 0.2}, 1, true, 6.0, {{2, 5.0}, {3, 5.0}}},
        {"mode 0: k kept", "CIBB", {{0, 1, 2, 3}, {1, -2, -5, -5}, '<', 0}, {2, 1, 0.2, 0.2}, 0,
         true, 0.0, {{1, 2.0}, {2, 5.0}, {3, 5.0}}},
        // k <= 2 y: an integer target.
        {"mode 1: integer target", "ICBB", {{0, 2}, {1, -2}, '<', 0}, {1, 0, 0.5, 0}, 1, true,
         0.0, {{2, 2.0}}},
        {"mode 0: integer target alone", "ICBB", {{0, 2}, {1, -2}, '<', 0}, {1, 0, 0.5, 0}, 0,
         true, 0.0, {{2, 2.0}}},
        // k - k2 - 2 y <= 0: k2 a second integer column.
        {"mode 0: a second integer column", "IIBB", {{0, 1, 2}, {1, -1, -2}, '<', 0},
         {1, 0, 0.5, 0}, 0, false, 0, {}},
        {"mode 1: a second integer column at its bound", "IIBB", {{0, 1, 2}, {1, -1, -2}, '<', 0},
         {1, 0, 0.5, 0}, 1, true, 3.0, {{2, 2.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {10, 3, 1, 1}, c.types, {c.row}));
        ASSERT_NO_FATAL_FAILURE(working_type(0, c.types[0]));
        ASSERT_EQ(build(c.x, c.mode), 0);
        EXPECT_EQ(has(0, true), c.expected);
        if (!c.expected) continue;
        const Expression e = expression(0, true);
        EXPECT_NEAR(e.constant, c.constant, 1e-12);
        ASSERT_EQ(e.terms.size(), c.terms.size());
        for (const auto &t : c.terms) EXPECT_NEAR(e.terms.at(t.first), t.second, 1e-12);
        EXPECT_GT(check_all_expressions(), 0);
    }
}

// Random rows over continuous, integer and binary columns in both modes:
// every expression holds at every feasible point of the grid (integer
// columns at integers, continuous ones at the integers of their range).
TEST_F(VariableBoundTables, EveryExpressionOfRandomModelsHoldsAtEveryFeasiblePoint) {
    int32_t checked = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int nc = 2, ni = 1, nb = uni(5, 7);
        const int n = nc + ni + nb;
        std::vector<double> lb(n, 0.0), ub(n, 1.0);
        std::string types = std::string(nc, 'C') + std::string(ni, 'I') + std::string(nb, 'B');
        ub[0] = ub[1] = 6;
        lb[2] = 1;  // bounds away from 0 weigh in the constants
        ub[2] = 3;
        std::vector<SepRow> rows;
        const char senses[] = {'<', '<', '>', '='};
        for (int r = 0; r < 5; r++) {
            SepRow row{{}, {}, senses[uni(0, 3)], 0};
            // One or two non-binary columns and two or three binaries.
            const int first = uni(0, nc + ni - 1);
            row.ind.push_back(first);
            row.val.push_back(uni(1, 3) * (uni(0, 1) ? 1 : -1));
            if (uni(0, 1)) {
                const int second = (first + 1) % (nc + ni);
                row.ind.push_back(second);
                row.val.push_back(uni(1, 3) * (uni(0, 1) ? 1 : -1));
            }
            const int k = uni(2, 3);
            for (int q = 0; q < k; q++) {
                const int b = nc + ni + (q * 3 + uni(0, 2)) % nb;
                if (std::find(row.ind.begin(), row.ind.end(), b) != row.ind.end()) continue;
                row.ind.push_back(b);
                row.val.push_back(uni(1, 6) * (uni(0, 1) ? 1 : -1));
            }
            row.rhs = uni(-2, 4);
            rows.push_back(row);
        }
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        for (int j = 0; j < nc; j++) ASSERT_NO_FATAL_FAILURE(working_type(j, 'C'));
        for (int32_t mode : {1, 0}) {
            for (int trial = 0; trial < 3; trial++) {
                std::vector<double> x(n);
                for (int j = 0; j < n; j++)
                    x[j] = std::uniform_real_distribution<double>(0.0, ub[j])(rng);
                ASSERT_EQ(build(x, mode), 0);
                checked += check_all_expressions();
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
