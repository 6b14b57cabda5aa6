// The sparse elimination that finds dependent lines: small systems whose
// dependent rows are known, the carried vector on either side, drops of
// numerically empty lines, the limits that give the elimination up, the
// search that finds nothing, the caller's hooks, random systems with
// planted dependencies against a dense rank, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "presolve/dependent/sparse_elimination.h"
#include "presolve/presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

// Dependent rows are found with the settings of the presolve's row search:
// rows may be dropped, columns not, the right-hand sides carried on rows.
ElimSettings row_settings() {
    ElimSettings s{};
    s.pivot_threshold = 0.01;
    s.small_tol = 1e-6;
    s.drop_tol = 1e-13;
    s.drop_rows = 1;
    s.drop_cols = 0;
    s.keep_marker = 1e-3;
    s.fill_limit = INT64_MAX / 4;
    s.node_limit = INT64_MAX / 4;
    s.density_rule = ELIM_DENSITY_AUTOMATIC;
    return s;
}

// Free columns: columns may be dropped, the objective carried on columns.
ElimSettings col_settings() {
    ElimSettings s = row_settings();
    s.drop_rows = 0;
    s.drop_cols = 1;
    return s;
}

using Dense = std::vector<std::vector<double>>;

// The workspace's invariants between two iterations: the counts are the
// live entries of the chains, both sides hold the same live nodes, pivoted
// lines have empty chains, every active line sits once in the bucket of its
// count, no ready node is in a chain, no pending node in a column chain,
// and the scatter array is clear.
void expect_consistent(const ElimWork &w) {
    std::set<const ElimNode *> live_rows, row_nodes, col_nodes, live_cols;
    int64_t live = 0;
    for (int32_t i = 0; i < w.nrows; i++) {
        int32_t n = 0;
        for (const ElimNode *e = w.row_head[i]; e != nullptr; e = e->next_in_row) {
            EXPECT_TRUE(row_nodes.insert(e).second) << "node twice in the row chains";
            EXPECT_EQ(i, e->row);
            if (e->col >= 0) {
                n++;
                live_rows.insert(e);
            }
        }
        if (w.row_count[i] < 0) {
            EXPECT_EQ(nullptr, w.row_head[i]) << "pivoted row " << i;
        } else {
            EXPECT_EQ(w.row_count[i], n) << "row " << i;
        }
        live += n;
    }
    for (int32_t j = 0; j < w.ncols; j++) {
        int32_t n = 0;
        for (const ElimNode *e = w.col_head[j]; e != nullptr; e = e->next_in_col) {
            EXPECT_TRUE(col_nodes.insert(e).second) << "node twice in the column chains";
            if (e->col >= 0) {
                EXPECT_EQ(j, e->col);
                n++;
                live_cols.insert(e);
            }
        }
        if (w.col_count[j] < 0) {
            EXPECT_EQ(nullptr, w.col_head[j]) << "pivoted column " << j;
        } else {
            EXPECT_EQ(w.col_count[j], n) << "column " << j;
        }
    }
    EXPECT_TRUE(live_rows == live_cols);
    EXPECT_EQ(w.remaining, live);
    int64_t ready = 0;
    for (const ElimNode *e = w.ready; e != nullptr; e = e->next_in_col, ready++) {
        EXPECT_EQ(0u, row_nodes.count(e)) << "ready node in a row chain";
        EXPECT_EQ(0u, col_nodes.count(e)) << "ready node in a column chain";
    }
    EXPECT_EQ(w.ready_len, ready);
    int64_t pending = 0;
    for (const ElimNode *e = w.pending; e != nullptr; e = e->next_in_col, pending++)
        EXPECT_EQ(0u, col_nodes.count(e)) << "pending node in a column chain";
    EXPECT_EQ(w.pending_len, pending);
    const auto check_buckets = [](const ElimBuckets &b, const int32_t *count, int32_t lines, int32_t largest) {
        std::vector<int> seen(lines, 0);
        for (int32_t k = 1; k <= largest; k++) {
            int32_t i = b.head[k];
            while (i >= 0) {
                EXPECT_EQ(k, count[i]) << "line " << i << " in bucket " << k;
                if (++seen[i] > 1) return;  // a broken circle; reported below
                const int32_t next = b.next[i];
                i = next >= 0 ? next : -1;
            }
        }
        for (int32_t i = 0; i < lines; i++) EXPECT_EQ(count[i] > 0 ? 1 : 0, seen[i]) << "line " << i;
    };
    check_buckets(w.row_buckets, w.row_count, w.nrows, w.ncols);
    check_buckets(w.col_buckets, w.col_count, w.ncols, w.nrows);
    const int32_t lines = w.nrows > w.ncols ? w.nrows : w.ncols;
    for (int32_t i = 0; i < lines; i++) EXPECT_EQ(nullptr, w.scatter[i]);
}

void check_after_pivot(void *, ElimWork *w, int32_t, int32_t, ElimSettings *) { expect_consistent(*w); }
const ElimHooks kConsistencyHooks{nullptr, 0, nullptr, nullptr, check_after_pivot};

// A working matrix from a dense table (zeros left out), row by row in
// column order, with the carried vector given.
int build(Env *env, ElimWork *w, const Dense &a, int32_t ncols, int32_t side,
          const std::vector<double> &carried) {
    const int32_t nrows = static_cast<int32_t>(a.size());
    int64_t nnz = 0;
    for (const auto &row : a)
        for (double v : row) nnz += v != 0.0;
    KSM_TRY(elim_work_init(env, w, nrows, ncols, nnz, side, nullptr, nullptr));
    // Column-major, so that a row's chain is in column order.
    for (int32_t j = 0; j < ncols; j++)
        for (int32_t i = 0; i < nrows; i++)
            if (a[i][j] != 0.0) KSM_TRY(elim_add_entry(w, i, j, a[i][j]));
    for (size_t k = 0; k < carried.size(); k++) w->carried[k] = carried[k];
    return elim_work_start(w);
}

struct Result {
    int rc = -1;
    int end = -1;
    std::vector<int32_t> row_count;
    std::vector<int32_t> col_count;
    std::vector<double> carried;
    int32_t pivots = 0;
    int32_t chunks = 0;
};

Result run(const Dense &a, int32_t ncols, int32_t side, const std::vector<double> &carried,
           ElimSettings s, const ElimHooks *hooks = nullptr) {
    BudgetEnv env;
    ElimWork w;
    Result r;
    WorkCounter counter{};
    counter.rate = 1.0;
    r.rc = build(env.get(), &w, a, ncols, side, carried);
    if (r.rc == 0) r.rc = elim_run(&w, &s, hooks, &counter, &r.end);
    if (r.rc == 0 && r.end != ELIM_END_GIVEN_UP) expect_consistent(w);
    if (r.rc == 0) {
        r.row_count.assign(w.row_count, w.row_count + w.nrows);
        r.col_count.assign(w.col_count, w.col_count + w.ncols);
        if (w.carried != nullptr)
            r.carried.assign(w.carried, w.carried + (side == ELIM_CARRY_ROWS ? w.nrows : w.ncols));
        r.pivots = w.pivots;
        r.chunks = w.chunk_count;
    }
    elim_work_free(&w);
    return r;
}

std::vector<int32_t> lines_with(const std::vector<int32_t> &count, int32_t state) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < count.size(); i++)
        if (count[i] == state) out.push_back(static_cast<int32_t>(i));
    return out;
}

// Rank of a dense table by Gaussian elimination with partial pivoting.
int dense_rank(Dense a, int32_t ncols) {
    const int32_t m = static_cast<int32_t>(a.size());
    int rank = 0;
    for (int32_t j = 0; j < ncols && rank < m; j++) {
        int32_t best = rank;
        for (int32_t i = rank; i < m; i++)
            if (std::fabs(a[i][j]) > std::fabs(a[best][j])) best = i;
        if (std::fabs(a[best][j]) < 1e-9) continue;
        std::swap(a[best], a[rank]);
        for (int32_t i = rank + 1; i < m; i++) {
            const double f = a[i][j] / a[rank][j];
            for (int32_t k = j; k < ncols; k++) a[i][k] -= f * a[rank][k];
        }
        rank++;
    }
    return rank;
}

// ---- systems whose dependent rows are known -------------------------------

struct KnownCase {
    const char *name;
    Dense a;
    int32_t ncols;
    std::vector<double> rhs;
    std::vector<int32_t> dependent;  // rows found dependent
    double carried;                  // |carried value| of each of them
};

TEST(SparseEliminationKnown, FindsTheDependentRowsAndCarriesTheirRightHandSides) {
    const std::vector<KnownCase> cases = {
        {"duplicate rows", {{1, 1}, {1, 1}}, 2, {1, 3}, {1}, 2.0},
        {"duplicate rows, consistent", {{1, 1}, {1, 1}}, 2, {1, 1}, {1}, 0.0},
        {"scaled duplicate", {{2, 4, 0}, {0, 1, 1}, {1, 2, 0}}, 3, {2, 5, 1}, {2}, 0.0},
        {"sum of two rows", {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}}, 3, {1, 2, 4}, {2}, 1.0},
        {"sum of two rows, consistent", {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}}, 3, {1, 2, 3}, {2}, 0.0},
        {"independent square", {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, 3, {1, 1, 1}, {}, 0.0},
        {"wide, independent", {{1, 2, 0, 1}, {0, 1, 3, 1}}, 4, {1, 2}, {}, 0.0},
        {"tall, two dependent", {{1, 0}, {0, 1}, {1, 1}, {2, -1}}, 2, {1, 1, 2, 1}, {2, 3}, 0.0},
        {"empty row", {{1, 1}, {0, 0}}, 2, {1, 4}, {1}, 4.0},
    };
    for (const KnownCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.a, c.ncols, ELIM_CARRY_ROWS, c.rhs, row_settings());
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(ELIM_END_DONE, r.end);
        const std::vector<int32_t> dep = lines_with(r.row_count, 0);
        EXPECT_EQ(c.dependent.size(), dep.size());
        const int rank = dense_rank(c.a, c.ncols);
        EXPECT_EQ(rank, r.pivots);
        EXPECT_EQ(static_cast<int>(c.a.size()) - rank, static_cast<int>(dep.size()));
        for (int32_t i : dep) EXPECT_NEAR(c.carried, std::fabs(r.carried[i]), 1e-12) << "row " << i;
        // Every row is pivoted or dependent.
        for (int32_t n : r.row_count) EXPECT_TRUE(n == -1 || n == 0);
    }
}

TEST(SparseEliminationKnown, EqualRowsCancelWithOnePivotAndNoSingleton) {
    // Neither line is a singleton: one Markowitz pivot, and the other row's
    // entries cancel to nothing.
    const Result r = run({{1, 1}, {1, 1}}, 2, ELIM_CARRY_ROWS, {5, 7}, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(1, r.pivots);
    const std::vector<int32_t> dep = lines_with(r.row_count, 0);
    ASSERT_EQ(1u, dep.size());
    EXPECT_NEAR(2.0, std::fabs(r.carried[dep[0]]), 1e-12);
    // The column that was not pivoted became empty as well.
    EXPECT_EQ(1u, lines_with(r.col_count, 0).size());
}

TEST(SparseEliminationKnown, EmptyAndDegenerateShapes) {
    struct Shape {
        const char *name;
        Dense a;
        int32_t ncols;
        size_t empty_rows, empty_cols;
    };
    const std::vector<Shape> shapes = {
        {"no rows or columns", {}, 0, 0, 0},
        {"rows without columns", {{}, {}, {}}, 0, 3, 0},
        {"columns without rows", {}, 3, 0, 3},
        {"no entries", {{0, 0}, {0, 0}}, 2, 2, 2},
        {"one entry", {{0, 0}, {0, 5}}, 2, 1, 1},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        std::vector<double> rhs(s.a.size(), 1.0);
        const Result r = run(s.a, s.ncols, ELIM_CARRY_ROWS, rhs, row_settings());
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(ELIM_END_DONE, r.end);
        EXPECT_EQ(s.empty_rows, lines_with(r.row_count, 0).size());
        EXPECT_EQ(s.empty_cols, lines_with(r.col_count, 0).size());
    }
}

TEST(SparseEliminationKnown, TriangularSystemTakesNoNodeFromThePool) {
    // A lower triangular matrix: a chain of singletons, no fill.
    const int32_t n = 30;
    BudgetEnv env;
    ElimWork w;
    ASSERT_EQ(0, elim_work_init(env.get(), &w, n, n, 2 * n - 1, ELIM_CARRY_ROWS, nullptr, nullptr));
    for (int32_t j = 0; j < n; j++) {
        ASSERT_EQ(0, elim_add_entry(&w, j, j, 2.0));
        if (j + 1 < n) {
            ASSERT_EQ(0, elim_add_entry(&w, j + 1, j, -1.0));
        }
    }
    ASSERT_EQ(0, elim_work_start(&w));
    const int64_t ready = w.ready_len;
    const int64_t allocated = w.nodes_allocated;
    ElimSettings s = row_settings();
    WorkCounter counter{};
    int end = -1;
    ASSERT_EQ(0, elim_run(&w, &s, nullptr, &counter, &end));
    EXPECT_EQ(ELIM_END_DONE, end);
    EXPECT_EQ(n, w.pivots);
    EXPECT_EQ(0, w.remaining);
    EXPECT_EQ(ready, w.ready_len);
    EXPECT_EQ(allocated, w.nodes_allocated);
    elim_work_free(&w);
}

TEST(SparseEliminationKnown, RepeatedPositionIsSummed) {
    // Row 1 is given as (1, 0.5) + (0, 0.5) at column 1: together row 0.
    BudgetEnv env;
    ElimWork w;
    ASSERT_EQ(0, elim_work_init(env.get(), &w, 2, 2, 5, ELIM_CARRY_ROWS, nullptr, nullptr));
    ASSERT_EQ(0, elim_add_entry(&w, 0, 0, 1.0));
    ASSERT_EQ(0, elim_add_entry(&w, 0, 1, 1.0));
    ASSERT_EQ(0, elim_add_entry(&w, 1, 0, 1.0));
    ASSERT_EQ(0, elim_add_entry(&w, 1, 1, 0.5));
    ASSERT_EQ(0, elim_add_entry(&w, 1, 1, 0.5));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_add_entry(&w, 1, 1, 0.5));  // room used up
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, elim_add_entry(&w, 2, 0, 1.0));
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, elim_add_entry(&w, 0, -1, 1.0));
    ASSERT_EQ(0, elim_work_start(&w));
    EXPECT_EQ(2, w.row_count[1]);
    ElimSettings s = row_settings();
    int end = -1;
    ASSERT_EQ(0, elim_run(&w, &s, nullptr, nullptr, &end));
    EXPECT_EQ(1, w.pivots);
    EXPECT_EQ(1, (w.row_count[0] == 0) + (w.row_count[1] == 0));
    elim_work_free(&w);
}

TEST(SparseEliminationKnown, RefusesBadSizesAndSettings) {
    BudgetEnv env;
    ElimWork w;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_work_init(env.get(), &w, -1, 2, 0, ELIM_CARRY_NONE, nullptr, nullptr));
    elim_work_free(&w);
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_work_init(env.get(), &w, 1, 2, 0, 7, nullptr, nullptr));
    elim_work_free(&w);
    ASSERT_EQ(0, elim_work_init(env.get(), &w, 1, 1, 1, ELIM_CARRY_NONE, nullptr, nullptr));
    ElimSettings s = row_settings();
    int end = -1;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_run(&w, &s, nullptr, nullptr, &end));  // not started
    ASSERT_EQ(0, elim_add_entry(&w, 0, 0, 1.0));
    ASSERT_EQ(0, elim_work_start(&w));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_work_start(&w));
    s.pivot_threshold = 1.0;  // no entry could ever pass it
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_run(&w, &s, nullptr, nullptr, &end));
    s = row_settings();
    s.density_rule = 9;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_run(&w, &s, nullptr, nullptr, &end));
    s = row_settings();
    Timer timer;
    timer_init(&timer, 0);
    s.timer = &timer;  // without the counter it runs on
    EXPECT_EQ(ERR_INVALID_ARGUMENT, elim_run(&w, &s, nullptr, nullptr, &end));
    elim_work_free(&w);
}

// ---- the carried vector on columns ----------------------------------------

TEST(SparseEliminationColumns, EqualColumnsCarryTheDifferenceOfTheirObjectives) {
    // Two equal columns in two rows: one is dependent on the other.
    for (const double second : {2.0, 3.0}) {
        SCOPED_TRACE(second);
        const Result r = run({{1, 1}, {2, 2}}, 2, ELIM_CARRY_COLS, {2.0, second}, col_settings());
        ASSERT_EQ(0, r.rc);
        const std::vector<int32_t> dep = lines_with(r.col_count, 0);
        ASSERT_EQ(1u, dep.size());
        EXPECT_NEAR(second - 2.0, std::fabs(r.carried[dep[0]]), 1e-12);
    }
}

TEST(SparseEliminationColumns, ColumnSingletonPivotCarriesIntoItsRow) {
    // Column 0 is a singleton of row 0; column 1 = column 2 otherwise.
    // d = (1, 4, 6): pivoting column 0 subtracts d_0 * a_0j / a_00 from
    // columns 1 and 2, which then differ by (6 - 1) - (4 - 1) = 2.
    const Result r = run({{1, 1, 1}, {0, 1, 1}}, 3, ELIM_CARRY_COLS, {1, 4, 6}, col_settings());
    ASSERT_EQ(0, r.rc);
    const std::vector<int32_t> dep = lines_with(r.col_count, 0);
    ASSERT_EQ(1u, dep.size());
    EXPECT_NEAR(2.0, std::fabs(r.carried[dep[0]]), 1e-12);
}

// ---- numerically empty lines ----------------------------------------------

TEST(SparseEliminationDrops, SmallRowSingletonIsDroppedWithTheKeepMarker) {
    // Row 1's only entry 1e-8 lies in a column with another entry: dropped,
    // and its carried value becomes the keep marker.  With 1e-11 the row
    // is numerically zero and keeps its own value.
    for (const double tiny : {1e-8, 1e-11}) {
        SCOPED_TRACE(tiny);
        const Result r = run({{1, 1}, {tiny, 0}, {1, -1}}, 2, ELIM_CARRY_ROWS, {1, 0.5, 0}, row_settings());
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(0, r.row_count[1]);
        EXPECT_EQ(tiny > 1e-10 ? 1e-3 : 0.5, r.carried[1]);
        EXPECT_EQ(2, r.pivots);
    }
}

TEST(SparseEliminationDrops, SmallColumnSingletonIsPivotedWhenColumnsMayNotBeDropped) {
    const Result r = run({{1, 1e-8}, {1, 0}}, 2, ELIM_CARRY_ROWS, {1, 1}, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(2, r.pivots);
    EXPECT_TRUE(lines_with(r.row_count, 0).empty());
}

TEST(SparseEliminationDrops, SmallLineFoundBySearchIsDropped) {
    // A 3 x 3 block without singletons whose last row is numerically empty
    // (entries 1e-8) and short enough for the search to meet it first: it
    // is dropped instead of pivoted on.
    const Dense a = {{1, 2, 1}, {2, 1, 1}, {1e-8, 1e-8, 0}};
    const Result r = run(a, 3, ELIM_CARRY_ROWS, {1, 1, 7}, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(0, r.row_count[2]);
    EXPECT_EQ(1e-3, r.carried[2]);
    EXPECT_EQ(2, r.pivots);
}

// The small-line, tiny-entry and cancellation tests in each line's own
// scale: a system scaled down as a whole is eliminated as it is at scale 1.
// The 9 x 9 Hilbert rows are independent: at scale 1 every row is pivoted,
// the last on a remainder of about 3e-10.  Scaled by 1e-3 the absolute
// tests took the same remainder, 3e-13, for cancelled, and a row became
// empty, that is dependent.
TEST(SparseEliminationDrops, RelativeTestsReadEachLineInItsOwnScale) {
    auto hilbert = [](double scale) {
        Dense a(9, std::vector<double>(9));
        for (int i = 0; i < 9; i++)
            for (int j = 0; j < 9; j++) a[size_t(i)][size_t(j)] = scale / (i + j + 1);
        return a;
    };
    const std::vector<double> ones(9, 1.0);
    ElimSettings s = row_settings();
    s.relative_small = 1;
    for (const double scale : {1.0, 1e-2, 1e-3}) {
        SCOPED_TRACE(scale);
        const Result r = run(hilbert(scale), 9, ELIM_CARRY_ROWS, ones, s);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(9, r.pivots);
        EXPECT_TRUE(lines_with(r.row_count, 0).empty());
    }
    s.relative_small = 0;
    const Result absolute = run(hilbert(1e-3), 9, ELIM_CARRY_ROWS, ones, s);
    ASSERT_EQ(0, absolute.rc);
    EXPECT_FALSE(lines_with(absolute.row_count, 0).empty());
}

// ---- the search that finds nothing ----------------------------------------

TEST(SparseEliminationNoPivot, EndsWhenEveryColumnIsBelowTheDropTolerance) {
    // Two rows over three columns with entries of 1e-14: each column is
    // passed over (below z and not droppable), and no row is short enough
    // to be looked at.  The elimination must end instead of looping.
    const Dense a = {{1e-14, 2e-14, 1e-14}, {2e-14, 1e-14, 3e-14}};
    const Result r = run(a, 3, ELIM_CARRY_ROWS, {1, 1}, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_NO_PIVOT, r.end);
    EXPECT_EQ(0, r.pivots);
    // Nothing is claimed dependent.
    EXPECT_EQ((std::vector<int32_t>{3, 3}), r.row_count);
    // With the columns droppable (and the rows not) two columns are dropped,
    // and the rows, then singletons, are pivoted on what is left.
    const Result d = run(a, 3, ELIM_CARRY_COLS, {1, 1, 1}, col_settings());
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(ELIM_END_DONE, d.end);
    EXPECT_EQ(2u, lines_with(d.col_count, 0).size());
    EXPECT_EQ(1, d.pivots);
}

TEST(SparseEliminationNoPivot, EndsAfterThePivotsItCanMake) {
    // A regular block beside the tiny one: the block is pivoted, then the
    // search finds nothing more.
    const Dense a = {{1, 2, 0, 0, 0, 0},
                     {2, 1, 0, 0, 0, 0},
                     {0, 0, 1e-14, 2e-14, 1e-14, 1e-14},
                     {0, 0, 2e-14, 1e-14, 2e-14, 3e-14}};
    const Result r = run(a, 6, ELIM_CARRY_ROWS, {1, 1, 1, 1}, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_NO_PIVOT, r.end);
    EXPECT_EQ(2, r.pivots);
    EXPECT_EQ(-1, r.row_count[0]);
    EXPECT_EQ(-1, r.row_count[1]);
    EXPECT_GT(r.row_count[2], 0);
    EXPECT_GT(r.row_count[3], 0);
}

// ---- the pivot choice -----------------------------------------------------

// Stops the elimination at the top of its second iteration, after one pivot.
int stop_second(void *, ElimWork *w, int *stop) {
    *stop = w->iterations >= 1;
    return 0;
}
const ElimHooks kOnePivot{nullptr, 1, stop_second, nullptr, nullptr};

TEST(SparseEliminationChoice, EqualCountsPreferTheRelativelyLargerEntry) {
    // Column 3 is looked at first; its entries in rows 0 and 1 have the same
    // Markowitz count (the lower bound, so the search ends there), row 2's
    // is larger.  A later candidate replaces an earlier one only when it is
    // relatively larger.
    struct Case {
        double a0, a1;
        int32_t pivot_row;
    };
    const Case cases[] = {{0.6, 0.9, 1}, {0.9, 0.6, 0}, {0.9, 0.9, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a0 << " " << c.a1);
        const Dense a = {{1, 1, 0, c.a0}, {1, 0, 1, c.a1}, {1, 2, 3, 1.0}, {1, 5, 7, 0}};
        const Result r = run(a, 4, ELIM_CARRY_NONE, {}, row_settings(), &kOnePivot);
        ASSERT_EQ(0, r.rc);
        ASSERT_EQ(ELIM_END_STOPPED, r.end);
        ASSERT_EQ(1, r.pivots);
        EXPECT_EQ(-1, r.row_count[c.pivot_row]);
        EXPECT_EQ(-1, r.col_count[3]);
    }
}

TEST(SparseEliminationChoice, IncrementBelowTheDropToleranceMakesNoEntry) {
    // The first pivot is (0, 2) with value 1; it would create entry (1, 0)
    // with value -(1e-7)(1e-7) = -1e-14.
    const Dense a = {{1e-7, 0, 1}, {0, 1, 1e-7}, {1, 1, 0}};
    for (const double z : {1e-13, 1e-15}) {
        SCOPED_TRACE(z);
        BudgetEnv env;
        ElimWork w;
        ASSERT_EQ(0, build(env.get(), &w, a, 3, ELIM_CARRY_NONE, {}));
        ElimSettings s = row_settings();
        s.drop_tol = z;
        int end = -1;
        ASSERT_EQ(0, elim_run(&w, &s, &kOnePivot, nullptr, &end));
        ASSERT_EQ(1, w.pivots);
        EXPECT_EQ(-1, w.row_count[0]);
        EXPECT_EQ(-1, w.col_count[2]);
        EXPECT_EQ(z > 1e-14 ? 3 : 4, w.remaining);
        EXPECT_EQ(z > 1e-14 ? 1 : 2, w.row_count[1]);
        expect_consistent(w);
        elim_work_free(&w);
    }
}

int take_over(void *ctx, ElimWork *w, int *stop) {
    *static_cast<int32_t *>(ctx) = w->pivots;
    *stop = 1;
    return 0;
}

TEST(SparseEliminationChoice, FirstRemainderCanBeTakenOver) {
    // Rows 0 and 1 form a singleton chain; rows 2 to 4 a dense block that
    // the hook takes over after the singletons are gone.
    const Dense a = {{1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 2, 3}, {0, 0, 2, 1, 1}, {0, 0, 3, 1, 2}};
    int32_t pivots_seen = -1;
    ElimHooks hooks{&pivots_seen, 0, nullptr, take_over, nullptr};
    const Result r = run(a, 5, ELIM_CARRY_NONE, {}, row_settings(), &hooks);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_STOPPED, r.end);
    EXPECT_EQ(2, pivots_seen);
    EXPECT_EQ(2, r.pivots);
}

TEST(SparseEliminationChoice, RowsOfAVeryDenseColumnAreSetAside) {
    // A cycle x_i + 2 x_{i+1} over 6200 rows has no singleton; column n is
    // dense in the first 3100 rows.  With the set-aside those rows leave
    // with the keep marker and the rest falls apart into singletons.
    const int32_t n = 6200;
    const int32_t dense_rows = 3100;
    for (const int set_aside : {1, 0}) {
        SCOPED_TRACE(set_aside);
        BudgetEnv env;
        ElimWork w;
        ASSERT_EQ(0, elim_work_init(env.get(), &w, n, n + 1, 2 * n + dense_rows, ELIM_CARRY_ROWS, nullptr, nullptr));
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(0, elim_add_entry(&w, i, i, 1.0));
            ASSERT_EQ(0, elim_add_entry(&w, i, (i + 1) % n, 2.0));
            if (i < dense_rows) {
                ASSERT_EQ(0, elim_add_entry(&w, i, n, 1.0));
            }
            w.carried[i] = 1.0;
        }
        ASSERT_EQ(0, elim_work_start(&w));
        ElimSettings s = row_settings();
        s.set_aside_dense_cols = set_aside;
        int end = -1;
        ASSERT_EQ(0, elim_run(&w, &s, nullptr, nullptr, &end));
        EXPECT_EQ(ELIM_END_DONE, end);
        expect_consistent(w);
        int32_t aside = 0, pivoted = 0;
        for (int32_t i = 0; i < n; i++) {
            aside += w.row_count[i] == 0 && w.carried[i] == s.keep_marker;
            pivoted += w.row_count[i] == -1;
        }
        EXPECT_EQ(set_aside ? dense_rows : 0, aside);
        EXPECT_EQ(set_aside ? n - dense_rows : n, pivoted);
        elim_work_free(&w);
    }
}

// ---- limits ---------------------------------------------------------------

Dense random_dense(int32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(1, 9);
    Dense a(n, std::vector<double>(n));
    for (auto &row : a)
        for (double &v : row) v = d(gen);
    return a;
}

TEST(SparseEliminationLimits, FillLimitGivesUpEvenWhenLittleIsNew) {
    // A dense 3 x 3 block: every pivot touches (3 - 1)(3 - 1) = 4 entries,
    // all of which exist already.
    const Dense a = {{1, 2, 3}, {2, 5, 3}, {1, 4, 8}};
    ElimSettings s = row_settings();
    s.fill_limit = 3;
    const Result r = run(a, 3, ELIM_CARRY_ROWS, {1, 1, 1}, s);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_GIVEN_UP, r.end);
    s.fill_limit = 4;
    const Result ok = run(a, 3, ELIM_CARRY_ROWS, {1, 1, 1}, s);
    ASSERT_EQ(0, ok.rc);
    EXPECT_EQ(ELIM_END_DONE, ok.end);
    EXPECT_EQ(3, ok.pivots);
}

TEST(SparseEliminationLimits, NodeLimitGivesUpWhenThePoolMustGrow) {
    // A dense 20 x 20 block needs more nodes than the first chunk holds.
    const Dense a = random_dense(20, 7);
    ElimSettings s = row_settings();
    s.node_limit = 400 + 100;  // the entries and the first chunk
    const Result r = run(a, 20, ELIM_CARRY_NONE, {}, s);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_GIVEN_UP, r.end);
    s.node_limit = INT64_MAX / 4;
    const Result ok = run(a, 20, ELIM_CARRY_NONE, {}, s);
    ASSERT_EQ(0, ok.rc);
    EXPECT_EQ(ELIM_END_DONE, ok.end);
    EXPECT_EQ(dense_rank(a, 20), ok.pivots);
}

TEST(SparseEliminationLimits, PlainDensityRuleLeavesADenseRemainder) {
    const Dense a = random_dense(60, 3);
    ElimSettings s = row_settings();
    s.density_rule = ELIM_DENSITY_PLAIN;
    const Result r = run(a, 60, ELIM_CARRY_NONE, {}, s);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_DENSE, r.end);
    EXPECT_EQ(0, r.pivots);
    // The automatic rule wants more than 100 rows.
    s.density_rule = ELIM_DENSITY_AUTOMATIC;
    const Result a2 = run(a, 60, ELIM_CARRY_NONE, {}, s);
    ASSERT_EQ(0, a2.rc);
    EXPECT_EQ(ELIM_END_DONE, a2.end);
    EXPECT_EQ(60, a2.pivots);
}

// ---- the caller's hooks ---------------------------------------------------

struct HookLog {
    int checks = 0;
    int stop_at = -1;  // check call that stops, -1 never
    int fail_at = -1;  // check call that returns an error
    int first = 0;
    int after = 0;
};

int count_check(void *ctx, ElimWork *, int *stop) {
    HookLog *log = static_cast<HookLog *>(ctx);
    const int call = log->checks++;
    if (call == log->fail_at) return ERR_CALLBACK;
    if (call == log->stop_at) *stop = 1;
    return 0;
}
int count_first(void *ctx, ElimWork *, int *) {
    static_cast<HookLog *>(ctx)->first++;
    return 0;
}
void count_after(void *ctx, ElimWork *, int32_t, int32_t, ElimSettings *) {
    static_cast<HookLog *>(ctx)->after++;
}

TEST(SparseEliminationHooks, ChecksStopAndFailTheElimination) {
    const Dense a = random_dense(8, 11);
    HookLog log;
    ElimHooks hooks{&log, 1, count_check, count_first, count_after};
    Result r = run(a, 8, ELIM_CARRY_NONE, {}, row_settings(), &hooks);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_DONE, r.end);
    EXPECT_EQ(1, log.first);
    // A dense block: one Markowitz pivot an iteration until the last entry,
    // a singleton; one check an iteration.
    EXPECT_EQ(7, log.after);
    EXPECT_EQ(8, log.checks);

    log = HookLog{};
    log.stop_at = 2;
    r = run(a, 8, ELIM_CARRY_NONE, {}, row_settings(), &hooks);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_STOPPED, r.end);
    EXPECT_EQ(2, r.pivots);  // what was found stands

    log = HookLog{};
    log.fail_at = 1;
    r = run(a, 8, ELIM_CARRY_NONE, {}, row_settings(), &hooks);
    EXPECT_EQ(ERR_CALLBACK, r.rc);
}

TEST(SparseEliminationHooks, ExpiredTimerStopsBeforeAnyPivot) {
    Timer timer;
    timer_init(&timer, 0);
    timer_set_limit(&timer, -1.0);  // reached at once
    ElimSettings s = row_settings();
    s.timer = &timer;
    const Result r = run({{1, 1}, {1, 1}}, 2, ELIM_CARRY_ROWS, {1, 1}, s);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(ELIM_END_STOPPED, r.end);
    EXPECT_EQ(0, r.pivots);
}

TEST(SparseEliminationHooks, TimerRunningOnTheCounterStopsMidway) {
    // The Timer runs on the elimination's counter: the work of the first
    // pivots uses its budget up, and what they found stands.
    const Dense a = random_dense(40, 13);
    BudgetEnv env;
    ElimWork w;
    ASSERT_EQ(0, build(env.get(), &w, a, 40, ELIM_CARRY_NONE, {}));
    WorkCounter counter{};
    counter.rate = 1.0;
    Timer timer;
    timer_init_start(&timer, &counter, 0);
    timer_set_limit(&timer, 1e5);
    ElimSettings s = row_settings();
    s.timer = &timer;
    int end = -1;
    ASSERT_EQ(0, elim_run(&w, &s, nullptr, &counter, &end));
    EXPECT_EQ(ELIM_END_STOPPED, end);
    EXPECT_GT(w.pivots, 0);
    EXPECT_LT(w.pivots, 40);
    expect_consistent(w);
    elim_work_free(&w);
}

// ---- random systems with planted dependencies -----------------------------

// k independent sparse rows over n columns, then m - k rows that are
// combinations of two or three of them; right-hand sides b = A x0.
struct Planted {
    Dense a;
    std::vector<double> rhs;
};

Planted planted(int32_t m, int32_t k, int32_t n, int per_row, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> col(0, n - 1);
    std::uniform_int_distribution<int> val(-4, 4);
    std::uniform_int_distribution<int> base(0, k - 1);
    Planted p;
    p.a.assign(m, std::vector<double>(n, 0.0));
    for (int32_t i = 0; i < k; i++) {
        p.a[i][(i * 7) % n] = 1.0 + (i % 3);  // keeps the base rows apart
        for (int t = 0; t < per_row; t++) {
            const int v = val(gen);
            if (v != 0) p.a[i][col(gen)] = v;
        }
    }
    for (int32_t i = k; i < m; i++) {
        const int terms = 2 + (i % 2);
        for (int t = 0; t < terms; t++) {
            const int32_t b = base(gen);
            const double f = (t + 1) * ((i + t) % 2 ? 1.0 : -0.5);
            for (int32_t j = 0; j < n; j++) p.a[i][j] += f * p.a[b][j];
        }
        for (double &v : p.a[i])
            if (std::fabs(v) < 1e-12) v = 0.0;
    }
    std::vector<double> x0(n);
    for (int32_t j = 0; j < n; j++) x0[j] = 0.5 + j % 5;
    p.rhs.assign(m, 0.0);
    for (int32_t i = 0; i < m; i++)
        for (int32_t j = 0; j < n; j++) p.rhs[i] += p.a[i][j] * x0[j];
    return p;
}

TEST(SparseEliminationRandom, FindsAsManyDependentRowsAsTheRankSays) {
    // On the larger shape fill takes nodes beyond the first chunk, and the
    // pool recycles them; there a residual of cancellation slightly above
    // the drop tolerance may be pivoted as a column singleton (columns are
    // not dropped), so a dependent row may stay: never is an independent
    // one found dependent.
    struct Shape {
        int32_t m, k, n;
        int per_row;
        bool exact;
    };
    const Shape shapes[] = {{40, 30, 50, 3, true},
                            {60, 45, 45, 4, true},
                            {30, 30, 60, 2, true},
                            {80, 20, 25, 5, true},
                            {300, 240, 260, 4, false}};
    uint32_t seed = 1;
    for (const Shape &sh : shapes) {
        for (int rep = 0; rep < 5; rep++, seed++) {
            SCOPED_TRACE(::testing::Message() << sh.m << "x" << sh.n << " seed " << seed);
            const Planted p = planted(sh.m, sh.k, sh.n, sh.per_row, seed);
            const int rank = dense_rank(p.a, sh.n);
            const Result r = run(p.a, sh.n, ELIM_CARRY_ROWS, p.rhs, row_settings(), &kConsistencyHooks);
            ASSERT_EQ(0, r.rc);
            ASSERT_EQ(ELIM_END_DONE, r.end);
            const std::vector<int32_t> dep = lines_with(r.row_count, 0);
            if (sh.exact) {
                EXPECT_EQ(rank, r.pivots);
                EXPECT_EQ(sh.m - rank, static_cast<int>(dep.size()));
            } else {
                EXPECT_LE(static_cast<int>(dep.size()), sh.m - rank);
                EXPECT_GE(static_cast<int>(dep.size()), sh.m - rank - 2);
                EXPECT_GT(r.chunks, 2);
            }
            // Consistent right-hand sides: every dependent row carries ~0.
            for (int32_t i : dep) EXPECT_NEAR(0.0, r.carried[i], 1e-8) << "row " << i;
            // The rows left after removing the dependent ones keep the rank.
            Dense kept;
            for (int32_t i = 0; i < sh.m; i++)
                if (r.row_count[i] != 0) kept.push_back(p.a[i]);
            EXPECT_EQ(rank, dense_rank(kept, sh.n));
        }
    }
}

TEST(SparseEliminationRandom, ShiftedRightHandSideShowsInTheCarriedValue) {
    // A dependent row whose right-hand side is off by 1 carries a multiple
    // of that offset; the other dependent rows stay consistent.
    const Planted p = planted(30, 20, 30, 3, 99);
    std::vector<double> rhs = p.rhs;
    const Result base = run(p.a, 30, ELIM_CARRY_ROWS, rhs, row_settings());
    ASSERT_EQ(0, base.rc);
    const std::vector<int32_t> dep = lines_with(base.row_count, 0);
    ASSERT_FALSE(dep.empty());
    rhs[dep[0]] += 1.0;
    const Result r = run(p.a, 30, ELIM_CARRY_ROWS, rhs, row_settings());
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(base.row_count, r.row_count);
    EXPECT_NEAR(1.0, std::fabs(r.carried[dep[0]]), 1e-8);
    for (size_t t = 1; t < dep.size(); t++) EXPECT_NEAR(0.0, r.carried[dep[t]], 1e-8);
}

// ---- allocation failures --------------------------------------------------

TEST(SparseEliminationAllocation, EveryFailedAllocationReturnsOutOfMemory) {
    // A system that takes chunks beyond the first one (dense fill) and grows
    // the chunk list; lent scratch as well as owned.
    const Dense a = random_dense(24, 5);
    std::vector<double> rhs(24, 1.0);
    for (const bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "lent scratch" : "own scratch");
        bool finished = false;
        for (long budget = 0; budget < 200 && !finished; budget++) {
            BudgetEnv env;
            std::vector<int32_t> flags(24, 7);
            std::vector<ElimNode *> scatter(24, nullptr);
            ElimWork w;
            env.fail_after(budget);
            int rc = elim_work_init(env.get(), &w, 24, 24, 24 * 24, ELIM_CARRY_ROWS,
                                    lend ? flags.data() : nullptr, lend ? scatter.data() : nullptr);
            for (int32_t j = 0; rc == 0 && j < 24; j++)
                for (int32_t i = 0; rc == 0 && i < 24; i++) rc = elim_add_entry(&w, i, j, a[i][j]);
            if (rc == 0) rc = elim_work_start(&w);
            int end = -1;
            ElimSettings s = row_settings();
            if (rc == 0) rc = elim_run(&w, &s, nullptr, nullptr, &end);
            if (rc == 0) {
                finished = true;
                EXPECT_EQ(ELIM_END_DONE, end);
                EXPECT_EQ(24, w.pivots);
                EXPECT_GT(w.chunk_count, 2);  // the sweep reached the pool's growth
            } else {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
            }
            elim_work_free(&w);
            for (ElimNode *e : scatter) EXPECT_EQ(nullptr, e);
        }
        EXPECT_TRUE(finished);
    }
}

}  // namespace
