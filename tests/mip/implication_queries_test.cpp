// Questions asked of the implication store: implications as variable
// bounds (each checked to hold at every 0/1 value of its binary on the
// points the implication allows), the best variable bounds at a point, the
// pairs of a column and the binary that switches it off, the binaries that
// force a column to zero, the implications that push a column to its
// opposite bound, and the two-way switching map.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "implication_store_fixture.h"
#include "mip/propagation/implication_queries.h"

namespace {

class ImplicationQueries : public ImplicationStoreTest {};

// Columns 0..2 binaries; 3 and 4 continuous in [0, 10]; 5 integer in
// [0, 20]; 6 continuous in [-5, 5]; 7 continuous in [0, 2e9].
StoreModel query_model() {
    return {{0, 0, 0, 0, 0, 0, -5, 0},
            {1, 1, 1, 10, 10, 20, 5, 2e9},
            {'B', 'B', 'B', 'C', 'C', 'I', 'C', 'C'},
            {}};
}

TEST_F(ImplicationQueries, AnImplicationAsAVariableBound) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    struct Case {
        int32_t binary, complemented, column;
        char sense;
        double bound;
        double slope, constant;
    };
    const Case cases[] = {
        {0, 1, 3, '<', 0.0, -10.0, 10.0},  // y0 = 1 forces x3 <= 0: x3 <= 10 - 10 y0
        {0, 0, 4, '<', 2.0, 8.0, 2.0},     // y0 = 0 forces x4 <= 2: x4 <= 2 + 8 y0
        {1, 0, 5, '>', 6.0, -6.0, 6.0},    // y1 = 0 forces x5 >= 6: x5 >= 6 - 6 y1
        {1, 1, 6, '>', 1.0, 6.0, -5.0},    // y1 = 1 forces x6 >= 1: x6 >= -5 + 6 y1
    };
    for (const Case &c : cases)
        ASSERT_EQ(implication_store_add(store, c.binary, c.complemented, c.column, c.sense,
                                        c.bound),
                  0);
    ASSERT_EQ(store->count, 4);
    for (int32_t i = 0; i < 4; i++) {
        const Case &c = cases[i];
        int32_t binary = -5;
        double slope = 0, constant = 0;
        EXPECT_EQ(implication_query(store, i, &binary, &slope, &constant), c.binary);
        EXPECT_EQ(binary, c.binary);
        EXPECT_EQ(slope, c.slope) << i;
        EXPECT_EQ(constant, c.constant) << i;
        // At either value of the binary the variable bound keeps the box's
        // bound on the free side and the implied bound on the forced side.
        for (int y = 0; y <= 1; y++) {
            const bool forced = (y == 0) == (c.complemented == 0);
            const double box = c.sense == '<' ? store->global_upper[c.column]
                                              : store->global_lower[c.column];
            EXPECT_EQ(constant + slope * y, forced ? c.bound : box) << i << " y=" << y;
        }
    }
    int32_t binary = 7;
    double slope = 0, constant = 0;
    EXPECT_EQ(implication_query(store, -1, &binary, &slope, &constant), -1);
    EXPECT_EQ(binary, -1);
}

TEST_F(ImplicationQueries, BestVariableBoundsAtAPoint) {
    // One row whose slack is made a binary here.
    StoreModel m = query_model();
    m.rows.push_back({{0, 1}, {1, 1}, '<', 1});
    ASSERT_NO_FATAL_FAILURE(make(m));
    const int32_t slack = 8;
    types[slack] = 'B';
    store->global_lower[slack] = 0;
    store->global_upper[slack] = 1;
    // Column 3: a bound within 1e-6 of U is no variable bound (such an
    // entry cannot be added, so one is weakened in place), and two upper
    // variable bounds, one over the row slack and one over y1.
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 1.0), 0);
    store->entries[0].bound = 10 - 5e-7;
    ASSERT_EQ(implication_store_add(store, slack, 0, 3, '<', 2.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '<', 6.0), 0);
    // Column 5: two lower variable bounds, the second tighter at the point.
    ASSERT_EQ(implication_store_add(store, 0, 1, 5, '>', 10.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 0, 5, '>', 16.0), 0);
    std::vector<double> point{0.3, 0.5, 0.25, 0, 0, 0, 0, 0, 0.5};
    std::vector<int32_t> lower_best(9), upper_best(9);
    int32_t *const best[2] = {lower_best.data(), upper_best.data()};
    ASSERT_EQ(best_variable_bounds_at_point(store, point.data(), best, 1, &work), 0);
    // Slack: 2 + 8 * 0.5 = 6 beats y1: 6 + 4 * 0.5 = 8.
    EXPECT_EQ(store->entries[upper_best[3]].binary, slack);
    // y0 complemented: literal 0.7, 10 - 10 * 0.7 = 3; y2: 16 - 16 * 0.25 = 12.
    EXPECT_EQ(store->entries[lower_best[5]].binary, 2);
    EXPECT_EQ(lower_best[3], -1);
    EXPECT_EQ(upper_best[4], -1);
    // Without slack binaries y1 gives the best upper bound of column 3.
    ASSERT_EQ(best_variable_bounds_at_point(store, point.data(), best, 0, &work), 0);
    EXPECT_EQ(store->entries[upper_best[3]].binary, 1);
    // A tie within 1e-6: the binary column replaces the row slack.
    point[1] = 0.0;  // y1: 6
    point[slack] = 0.5 + 1e-7 / 8;  // slack: 6 + 1e-7
    ASSERT_EQ(best_variable_bounds_at_point(store, point.data(), best, 1, &work), 0);
    EXPECT_EQ(store->entries[upper_best[3]].binary, 1);
}

TEST_F(ImplicationQueries, SwitchOffPairsAtAPointAndWithout) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    // y = 0 forces x <= 0 for: y0 and y1 on column 3, y2 on column 4, y0
    // on column 7 (too large an upper bound), y1 complemented on column 4
    // (not a switch-off).
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 0, 4, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 7, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 4, '<', 0.0), 0);
    struct Case {
        double y0, y1;
        int32_t pair3;
    };
    const Case cases[] = {
        {0.5, 0.5 - 5e-7, 0},  // within 1e-6: the first stays
        {0.5, 0.4, 1},         // clearly smaller: y1
        {0.2, 0.4, 0},
    };
    for (const Case &c : cases) {
        std::vector<double> point{c.y0, c.y1, 0.9, 0, 0, 0, 0, 0};
        std::vector<int32_t> pair(8, -1);
        int32_t count = -1;
        variable_upper_bound_pairs(store, point.data(), pair.data(), 8, &count, &work);
        EXPECT_EQ(pair[3], c.pair3) << c.y0 << " " << c.y1;
        EXPECT_EQ(pair[4], 2);
        EXPECT_EQ(pair[7], -1);
        EXPECT_EQ(count, 2);
    }
    std::vector<int32_t> pair(8, -1);
    variable_upper_bound_pairs_any(store, pair.data(), 8, &work);
    EXPECT_EQ(pair[3], 1);
    EXPECT_EQ(pair[4], 2);
    // The limit leaves column 4 out; a fixed binary pairs nothing.
    std::vector<int32_t> limited(8, -1);
    change_node_bound(store, 1, '>', 1.0, BOUND_CHANGE_GLOBAL, &work);
    variable_upper_bound_pairs_any(store, limited.data(), 4, &work);
    EXPECT_EQ(limited[3], 0);
    EXPECT_EQ(limited[4], -1);
}

TEST_F(ImplicationQueries, BinariesForcingColumnsToZero) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    // Column 6 in [-5, 5] needs both sides from one binary; column 3 with
    // lower bound 0 needs only '<'.
    ASSERT_EQ(implication_store_add(store, 0, 0, 6, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 6, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 6, '>', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 1, 4, '<', 0.0), 0);  // y2 = 1: not y = 0
    std::vector<int32_t> map(8, -1);
    ASSERT_EQ(zero_forcing_binary_map(store, map.data(), 8), 0);
    const std::vector<int32_t> expected{-1, -1, -1, 2, -1, -1, 1, -1};
    EXPECT_EQ(map, expected);
}

TEST_F(ImplicationQueries, ImplicationsPushingAColumnToItsOppositeBound) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    // '>' chain of column 5 (U = 20): y0 and y1 reach 20, y2 stops at 12.
    ASSERT_EQ(implication_store_add(store, 2, 0, 5, '>', 12.0), 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 5, '>', 20.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 5, '>', 20.0), 0);
    ASSERT_EQ(implication_store_add(store, 0, 1, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_sort_chains(store, &work), 0);
    std::vector<int32_t> list(8);
    int32_t count = -1;
    forcing_implications_of_column(store, list.data(), 5, 1, 3, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(store->entries[list[0]].bound, 20.0);
    EXPECT_EQ(store->entries[list[1]].bound, 20.0);
    // Only binaries below the limit.
    forcing_implications_of_column(store, list.data(), 5, 1, 1, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(store->entries[list[0]].binary, 0);
    forcing_implications_of_column(store, list.data(), 3, -1, 3, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(store->entries[list[0]].binary, 0);
    forcing_implications_of_column(store, list.data(), 4, 1, 3, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(ImplicationQueries, SwitchingMapBothWays) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    const int32_t n = 8;
    // y0 = 0 and y1 = 1 switch column 3 off; y0 = 0 also column 4.
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 0, 0, 4, '<', 0.0), 0);
    std::vector<int32_t> map(n);
    std::vector<double> best(n);
    int32_t count = -1;
    // At the point y0 = 0.6, y1 = 0.8: literal values 0.6 and 0.2, so 1 - y1
    // switches column 3; y0 keeps the column of larger value, 4.
    std::vector<double> point{0.6, 0.8, 0, 3.0, 5.0, 0, 0, 0};
    switching_binary_map(store, point.data(), map.data(), best.data(), &count, &work);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(map[3], n + 1);
    EXPECT_EQ(map[4], 0);
    EXPECT_EQ(map[0], -2 - 4);
    EXPECT_EQ(map[1], -n - 2 - 3);
    EXPECT_EQ(map[2], -1);
    // Without a point the first literal of each column stays.
    switching_binary_map(store, nullptr, map.data(), nullptr, &count, &work);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(map[3], 0);
    EXPECT_EQ(map[0], -2 - 3);
}

TEST_F(ImplicationQueries, SwitchingMapNeedsBinariesAndOtherColumns) {
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {1, 1}, {'B', 'B'}, {}}));
    std::vector<int32_t> map(2, 5);
    int32_t count = -1;
    switching_binary_map(store, nullptr, map.data(), nullptr, &count, &work);
    EXPECT_EQ(map, std::vector<int32_t>(2, -1));
    EXPECT_EQ(count, 0);
}

// Rows of a fixed-charge view, by row and by column.
struct ViewRows {
    std::vector<int64_t> col_beg, row_beg;
    std::vector<int32_t> col_row, row_col;
    std::vector<double> col_coef, row_coef, rhs;
    std::vector<char> sense;
    FixedChargeView view;

    ViewRows(int32_t ncols, const std::vector<StoreRow> &rows, const std::vector<double> &obj) {
        std::vector<std::vector<std::pair<int32_t, double>>> by_col(ncols);
        row_beg.push_back(0);
        for (size_t r = 0; r < rows.size(); r++) {
            for (size_t k = 0; k < rows[r].ind.size(); k++) {
                row_col.push_back(rows[r].ind[k]);
                row_coef.push_back(rows[r].val[k]);
                by_col[rows[r].ind[k]].push_back({static_cast<int32_t>(r), rows[r].val[k]});
            }
            row_beg.push_back(static_cast<int64_t>(row_col.size()));
            sense.push_back(rows[r].sense);
            rhs.push_back(rows[r].rhs);
        }
        col_beg.push_back(0);
        for (const auto &col : by_col) {
            for (const auto &[r, v] : col) {
                col_row.push_back(r);
                col_coef.push_back(v);
            }
            col_beg.push_back(static_cast<int64_t>(col_row.size()));
        }
        view.col_beg = col_beg.data();
        view.col_row = col_row.data();
        view.col_coef = col_coef.data();
        view.row_beg = row_beg.data();
        view.row_col = row_col.data();
        view.row_coef = row_coef.data();
        view.row_sense = sense.data();
        view.rhs = rhs.data();
        view.objective = obj.data();
    }
};

TEST_F(ImplicationQueries, FixedChargePairsFromTwoEntryRows) {
    // Binaries 0..5, each paired (or not) with one continuous column 6..11
    // in [0, 10]; column 12 a binary in [0, 1] behind binary 5.
    StoreModel m;
    for (int j = 0; j < 6; j++) m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('B');
    for (int j = 0; j < 6; j++) m.lb.push_back(0), m.ub.push_back(10), m.types.push_back('C');
    m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('B');
    ASSERT_NO_FATAL_FAILURE(make(m));
    const std::vector<StoreRow> rows{
        {{6, 0}, {1, -10}, '<', 0},   // x6 <= 10 y0: a pair
        {{7, 1}, {1, -10}, '<', 0},   // y1 also in an '=' row: none
        {{1, 2}, {1, 1}, '=', 1},
        {{8, 2}, {1, -10}, '<', 0},   // y2 has two negative coefficients: none
        {{9, 2}, {1, -10}, '<', 0},
        {{10, 3}, {1, -10}, '>', 0},  // x10 >= 10 y3 forces nothing: none
        {{11, 4}, {1, -10}, '<', 0},  // y4 has no cost: none
        {{12, 5}, {1, -1}, '<', 0},   // a binary is not a switched column
        {{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 3},
    };
    const std::vector<double> obj{5, 3, 2, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    ViewRows v(13, rows, obj);
    std::vector<int32_t> pair(13, 7);
    fixed_charge_pairs(store, &v.view, pair.data(), &work);
    std::vector<int32_t> expected(13, -1);
    expected[6] = 0;
    EXPECT_EQ(pair, expected);
    // A column in a nonlinear term is not a switch.
    std::vector<uint8_t> nonlinear(13, 0);
    nonlinear[0] = 1;
    v.view.nonlinear = nonlinear.data();
    fixed_charge_pairs(store, &v.view, pair.data(), &work);
    EXPECT_EQ(pair, std::vector<int32_t>(13, -1));
}

TEST_F(ImplicationQueries, SwitchOffPairsAtZeroOfTheLpPoint) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    ASSERT_EQ(implication_store_add(store, 0, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 4, '<', 0.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 0, 7, '<', 0.0), 0);  // U = 2e9: too large
    struct Case {
        std::vector<double> x;
        std::vector<int32_t> filter;  // empty: none
        int32_t pair3, pair4;
    };
    const std::vector<Case> cases{
        {{0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 1},          // the first pair stays
        {{0.5, 0, 0, 0, 0, 0, 0, 0}, {}, 1, 1},        // y0 is not at zero
        {{0, 0, 0, 0, 1e-9, 0, 0, 0}, {}, 0, -1},      // x4 is not at zero
        {{0, 0, 0, 0, 0, 0, 0, 0}, {5, -1, -1}, 1, 1}, // y0 filtered out
    };
    for (const Case &c : cases) {
        std::vector<int32_t> pair(8, -1);
        int32_t count = -1;
        vub_pairs_at_zero(store, c.x.data(), c.filter.empty() ? nullptr : c.filter.data(),
                          pair.data(), 8, &count, &work);
        EXPECT_EQ(pair[3], c.pair3);
        EXPECT_EQ(pair[4], c.pair4);
        EXPECT_EQ(pair[7], -1);
        EXPECT_EQ(count, (c.pair3 >= 0) + (c.pair4 >= 0));
    }
}

TEST_F(ImplicationQueries, MinimumActivityAvoidingForcingLiterals) {
    ASSERT_NO_FATAL_FAILURE(make(query_model()));
    // y0 = 0 and y1 = 1 push x5 to its upper bound 20; y2 = 0 only to 12.
    ASSERT_EQ(implication_store_add(store, 0, 0, 5, '>', 20.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 5, '>', 20.0), 0);
    ASSERT_EQ(implication_store_add(store, 2, 0, 5, '>', 12.0), 0);
    ASSERT_EQ(implication_store_sort_chains(store, &work), 0);
    const int32_t cols[3] = {0, 1, 2};
    const double coefs[3] = {-3, 2, -1};
    std::vector<double> lo{0, 0, 0, 0, 0, 0, -5, 0}, hi{1, 1, 1, 10, 10, 20, 5, 2e9};
    const std::vector<double> lo0 = lo, hi0 = hi;
    std::vector<int32_t> list(8);
    double minact = 0;
    int32_t count = 0;
    const ForcingRow row{3, cols, coefs, 5, 1, 3};
    // With y0 = 1 and y1 = 0 forced: -3 + 0 - 1.
    min_activity_avoiding_forcing_literals(store, lo.data(), hi.data(), &row, list.data(), &minact,
                                           &count, &work);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(minact, -4.0);
    EXPECT_EQ(lo, lo0);
    EXPECT_EQ(hi, hi0);
    // y0 already 0 in the caller's bounds: a trigger is true, and the
    // binary listed before it is restored all the same.
    hi[0] = 0;
    const std::vector<double> hi1 = hi;
    min_activity_avoiding_forcing_literals(store, lo.data(), hi.data(), &row, list.data(), &minact,
                                           &count, &work);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(minact, 1e100);
    EXPECT_EQ(lo, lo0);
    EXPECT_EQ(hi, hi1);
}

}  // namespace
