// The ordering-based factorization of the remainder of the start basis
// selection: the lines the ordering drops (rows too long, lines without an
// entry above the small-line tolerance), the short-major copy and its
// order, the pivots of the factorization (every pair of a nonsingular
// remainder, rank many of a deficient one, none for a line whose reduced
// values are small), the sparsity tie-break within 1 % of the largest
// value, the dense and the sparse work vector giving the same pivots, the
// periodic checks, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "kestrum_c.h"
#include "presolve/dependent/elim_remainder.h"
#include "presolve/dependent/sparse_elimination.h"
#include "presolve/dependent/start_basis.h"
#include "presolve/presolve_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;
using Dense = std::vector<std::vector<double>>;

// The parameters the factorization and the checks of the selection read.
void set_limits_off(Env *env) {
    env->pv.KEST_PAR_ZERO = 1e-13;
    env->pv.KEST_PAR_VTIMELIMIT = 1e100;
    env->pv.TimeLimit = 1e100;
    env->pv.WorkLimit = 1e100;
    env->pv.SoftMemLimit = 1e100;
}

void no_progress_line(CrossoverBasisInput *, WorkCounter *) {}

// The selection's record as far as the factorization reads it.
struct Selection {
    int32_t status = KSM_LOADED;
    double chosen = 0.0;
    double markowitz_tol = 0.5;
    CrossoverBasisInput in{};
    explicit Selection(double pivot_tol) {
        in.status = &status;
        in.chosen = &chosen;
        in.markowitz_tol = &markowitz_tol;
        in.pivot_tol = pivot_tol;
        in.log_progress = no_progress_line;
    }
};

// The settings of the start basis selection.
ElimSettings selection_settings(double s) {
    ElimSettings st{};
    st.pivot_threshold = 0.5;
    st.small_tol = s;
    st.drop_tol = 1e-13;
    st.drop_rows = 1;
    st.drop_cols = 1;
    st.fill_limit = INT64_MAX / 4;
    st.node_limit = INT64_MAX / 4;
    st.density_rule = ELIM_DENSITY_PLAIN;
    return st;
}

// A working matrix of a dense array (rows x columns), entries added column
// by column, so that each row's chain runs in increasing column order.
struct Working {
    ElimWork w{};
    std::vector<int32_t> scratch;
    Env *env;
    Working(Env *e, const Dense &a) : env(e) {
        const int32_t m = static_cast<int32_t>(a.size());
        const int32_t n = m > 0 ? static_cast<int32_t>(a[0].size()) : 0;
        int64_t nnz = 0;
        for (const auto &row : a)
            for (double v : row) nnz += v != 0.0;
        EXPECT_EQ(0, elim_work_init(env, &w, m, n, nnz, ELIM_CARRY_NONE, nullptr, nullptr));
        for (int32_t j = 0; j < n; j++)
            for (int32_t i = 0; i < m; i++) {
                if (a[i][j] != 0.0) {
                    EXPECT_EQ(0, elim_add_entry(&w, i, j, a[i][j]));
                }
            }
        EXPECT_EQ(0, elim_work_start(&w));
        scratch.assign(std::max(m, n) + 1, 0);
    }
    ~Working() { elim_work_free(&w); }
};

// Runs the elimination until the first remainder and orders it there.
struct Ordered {
    double s = 0.1;
    WorkCounter *counter = nullptr;
    ElimRemainder rem{};
    Working *working = nullptr;
    int order_rc = -1;
    bool called = false;
};

int order_at_first_remainder(void *context, ElimWork *w, int *stop) {
    Ordered *o = static_cast<Ordered *>(context);
    o->called = true;
    o->order_rc = elim_order_remainder(o->s, w->env, w, o->working->scratch.data(), &o->rem, o->counter);
    *stop = 1;
    return o->order_rc;
}

int run_to_remainder(Working &wk, Ordered &o) {
    o.working = &wk;
    ElimSettings st = selection_settings(o.s);
    ElimHooks hooks{};
    hooks.context = &o;
    hooks.first_remainder = order_at_first_remainder;
    int end = -1;
    return elim_run(&wk.w, &st, &hooks, o.counter, &end);
}

struct Factored {
    int rc = -1;
    std::vector<int32_t> pivot_short, pivot_long;
    int32_t pivots = -1;
    double chosen = 0.0;
    int32_t status = 0;  // the selection's status afterwards
};

Factored factor(Env *env, const ElimRemainder &rem, double s, double markowitz_tol = 0.5,
                int mode = ELIM_FACTOR_AUTO, int32_t status = KSM_LOADED) {
    Selection sel(s);
    sel.markowitz_tol = markowitz_tol;
    sel.status = status;
    std::vector<int32_t> scratch(std::max(rem.n_long, 1), 0);
    Factored f;
    f.pivot_short.assign(std::max(rem.n_short, 1), -1);
    f.pivot_long.assign(std::max(rem.n_short, 1), -1);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    f.rc = elim_factor_remainder_in_mode(&sel.in, env, &rem, scratch.data(), &f.pivots, f.pivot_short.data(),
                                         f.pivot_long.data(), mode, &counter);
    f.pivot_short.resize(std::max(f.pivots, 0));
    f.pivot_long.resize(std::max(f.pivots, 0));
    f.chosen = sel.chosen;
    f.status = sel.status;
    for (int32_t v : scratch) EXPECT_EQ(0, v) << "scratch left dirty";
    return f;
}

// Rank of a dense array by Gaussian elimination with partial pivoting.
int dense_rank(Dense a, double tol = 1e-9) {
    const size_t m = a.size();
    const size_t n = m > 0 ? a[0].size() : 0;
    int rank = 0;
    for (size_t c = 0; c < n && static_cast<size_t>(rank) < m; c++) {
        size_t best = rank;
        for (size_t i = rank; i < m; i++)
            if (std::fabs(a[i][c]) > std::fabs(a[best][c])) best = i;
        if (std::fabs(a[best][c]) <= tol) continue;
        std::swap(a[best], a[rank]);
        for (size_t i = rank + 1; i < m; i++) {
            const double f = a[i][c] / a[rank][c];
            for (size_t k = c; k < n; k++) a[i][k] -= f * a[rank][k];
        }
        rank++;
    }
    return rank;
}

// The remainder's array of short lines x long lines.
Dense remainder_dense(const ElimRemainder &rem) {
    Dense d(rem.n_short, std::vector<double>(rem.n_long, 0.0));
    for (int32_t a = 0; a < rem.n_short; a++)
        for (int64_t q = rem.short_start[a]; q < rem.short_start[a + 1]; q++) d[a][rem.entry_long[q]] = rem.entry_val[q];
    return d;
}

// The pivot pairs use every line at most once and their submatrix is
// nonsingular.
void expect_valid_pivots(const ElimRemainder &rem, const Factored &f) {
    std::set<int32_t> shorts(f.pivot_short.begin(), f.pivot_short.end());
    std::set<int32_t> longs(f.pivot_long.begin(), f.pivot_long.end());
    EXPECT_EQ(static_cast<size_t>(f.pivots), shorts.size());
    EXPECT_EQ(static_cast<size_t>(f.pivots), longs.size());
    const Dense d = remainder_dense(rem);
    Dense sub(f.pivots, std::vector<double>(f.pivots, 0.0));
    for (int32_t x = 0; x < f.pivots; x++)
        for (int32_t y = 0; y < f.pivots; y++) sub[x][y] = d[f.pivot_short[x]][f.pivot_long[y]];
    EXPECT_EQ(f.pivots, dense_rank(sub));
    EXPECT_DOUBLE_EQ(static_cast<double>(f.pivots), f.chosen);
}

// After the ordering the counts of the working matrix are the live entries
// of the chains, and the remaining-entry count their total, so that the
// caller's final step reads consistent line states.
void expect_counts_match_chains(const ElimWork &w) {
    int64_t live = 0;
    for (int32_t i = 0; i < w.nrows; i++) {
        int32_t n = 0;
        for (const ElimNode *e = w.row_head[i]; e != nullptr; e = e->next_in_row) n += e->col >= 0;
        if (w.row_count[i] >= 0) {
            EXPECT_EQ(w.row_count[i], n) << "row " << i;
        } else {
            EXPECT_EQ(0, n) << "pivoted row " << i;
        }
        live += n;
    }
    for (int32_t j = 0; j < w.ncols; j++) {
        int32_t n = 0;
        for (const ElimNode *e = w.col_head[j]; e != nullptr; e = e->next_in_col) n += e->col >= 0;
        if (w.col_count[j] >= 0) {
            EXPECT_EQ(w.col_count[j], n) << "column " << j;
        } else {
            EXPECT_EQ(0, n) << "pivoted column " << j;
        }
    }
    EXPECT_EQ(w.remaining, live);
}

// Random entries in [0.5, 1.5) and [-1.5, -0.5): no two reduced values
// are equal by accident.
Dense random_sparse(int32_t m, int32_t n, int per_col, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    Dense a(m, std::vector<double>(n, 0.0));
    for (int32_t j = 0; j < n; j++)
        for (int k = 0; k < per_col; k++) a[rng() % m][j] = u(rng);
    // Every row gets two entries at least, so that few singletons are left.
    for (int32_t i = 0; i < m; i++)
        for (int k = 0; k < 2; k++) a[i][rng() % n] = -u(rng);
    return a;
}

// ---- the ordering -------------------------------------------------------

// Two rows longer than max(16, 10 sqrt(rows)) over 30 columns, four short
// rows over columns 0 .. 5: the long rows are left to their slacks, the
// columns only they hold become empty, and what remains is the 4 x 6 part.
TEST(ElimRemainderOrder, RowsLongerThanTheLimitAreDropped) {
    BudgetEnv env;
    set_limits_off(env.get());
    Dense a(6, std::vector<double>(30, 0.0));
    for (int32_t j = 0; j < 30; j++) {
        a[0][j] = 1.0 + j;
        a[1][j] = 2.0 - j;
    }
    std::mt19937 rng(3);
    for (int32_t i = 2; i < 6; i++)
        for (int32_t j = 0; j < 6; j++)
            if ((i + j) % 3 != 0) a[i][j] = 1.0 + static_cast<double>(rng() % 7);
    Working wk(env.get(), a);
    Ordered o;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_TRUE(o.called);
    ASSERT_EQ(0, o.order_rc);
    expect_counts_match_chains(wk.w);
    EXPECT_EQ(0, wk.w.row_count[0]);
    EXPECT_EQ(0, wk.w.row_count[1]);
    for (int32_t j = 6; j < 30; j++) EXPECT_EQ(0, wk.w.col_count[j]) << "column " << j;
    EXPECT_EQ(0, o.rem.short_is_cols);
    EXPECT_EQ(4, o.rem.n_short);
    EXPECT_EQ(6, o.rem.n_long);
    for (int32_t t = 0; t < 4; t++) EXPECT_EQ(t + 2, o.rem.short_index[t]);
    for (int32_t t = 0; t < 6; t++) EXPECT_EQ(t, o.rem.long_index[t]);
    // The copy holds the short rows' entries, the counts those of the columns.
    const Dense d = remainder_dense(o.rem);
    for (int32_t t = 0; t < 4; t++)
        for (int32_t l = 0; l < 6; l++) EXPECT_EQ(a[t + 2][l], d[t][l]);
    for (int32_t l = 0; l < 6; l++) {
        int32_t count = 0;
        for (int32_t t = 2; t < 6; t++) count += a[t][l] != 0.0;
        EXPECT_EQ(count, o.rem.long_count[l]);
        EXPECT_EQ(count, wk.w.col_count[l]);
    }
    for (int32_t v : wk.scratch) EXPECT_EQ(0, v);
    // No pivot on a dropped row or column.
    const Factored f = factor(env.get(), o.rem, o.s);
    ASSERT_EQ(0, f.rc);
    EXPECT_EQ(4, f.pivots);
    expect_valid_pivots(o.rem, f);
    elim_remainder_free(env.get(), &o.rem);
}

// A row and a column whose entries are all at most s lose their entries;
// a row of entries above s stays however small its other entries.
TEST(ElimRemainderOrder, LinesWithoutAnEntryAboveTheToleranceAreDropped) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense a = {
        {2.0, 1.0, 0.0, 0.05},
        {1.0, 3.0, 1.0, 0.0},
        {0.05, 0.05, 0.08, 0.0},  // no entry above 0.1
        {0.0, 1.0, 4.0, 0.02},
        {1.0, 0.0, 2.0, 0.07},  // column 3: all entries at most 0.1
    };
    Working wk(env.get(), a);
    Ordered o;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_EQ(0, o.order_rc);
    expect_counts_match_chains(wk.w);
    EXPECT_EQ(0, wk.w.row_count[2]);
    EXPECT_EQ(0, wk.w.col_count[3]);
    EXPECT_EQ(1, o.rem.short_is_cols);
    EXPECT_EQ(3, o.rem.n_short);
    EXPECT_EQ(4, o.rem.n_long);
    const std::vector<int32_t> rows = {0, 1, 3, 4};
    for (int32_t t = 0; t < 4; t++) EXPECT_EQ(rows[t], o.rem.long_index[t]);
    // The order is a permutation of the short lines.
    std::vector<int32_t> order(o.rem.order, o.rem.order + 3);
    std::sort(order.begin(), order.end());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), order);
    elim_remainder_free(env.get(), &o.rem);
}

TEST(ElimRemainderOrder, NothingIsBuiltWhenASideEndsUpEmpty) {
    BudgetEnv env;
    set_limits_off(env.get());
    // Three rows of 20 entries, no singletons: all longer than 17.
    Dense a(3, std::vector<double>(20, 0.0));
    for (int32_t j = 0; j < 20; j++) {
        a[0][j] = 1.0;
        a[1][j] = 1.0 + j;
        a[2][j] = 3.0 - j * j;
    }
    Working wk(env.get(), a);
    Ordered o;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_EQ(0, o.order_rc);
    EXPECT_EQ(0, o.rem.n_short);
    EXPECT_EQ(nullptr, o.rem.short_start);
    EXPECT_EQ(nullptr, o.rem.order);
    const Factored f = factor(env.get(), o.rem, o.s);
    EXPECT_EQ(0, f.rc);
    EXPECT_EQ(0, f.pivots);
    elim_remainder_free(env.get(), &o.rem);
}

// The short side is ordered by minimum degree on the graph of short lines
// that share a long line: columns 4 and 5, which share rows only with each
// other, come before the block of columns 0 .. 3, each of which shares rows
// with all the others.
TEST(ElimRemainderOrder, ShortLinesAreOrderedByTheirOverlap) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense a = {
        {1.0, 2.0, 0.0, 1.0, 0.0, 0.0},
        {3.0, 0.0, 1.0, 2.0, 0.0, 0.0},
        {0.0, 1.0, 2.0, 5.0, 0.0, 0.0},
        {2.0, 1.0, 1.0, 0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0, 0.0, 4.0, 1.0},
        {0.0, 0.0, 0.0, 0.0, 1.0, 3.0},
    };
    Working wk(env.get(), a);
    Ordered o;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_EQ(0, o.order_rc);
    ASSERT_EQ(1, o.rem.short_is_cols);
    ASSERT_EQ(6, o.rem.n_short);
    EXPECT_EQ((std::set<int32_t>{4, 5}), (std::set<int32_t>{o.rem.order[0], o.rem.order[1]}));
    std::vector<int32_t> order(o.rem.order, o.rem.order + 6);
    std::sort(order.begin(), order.end());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5}), order);
    elim_remainder_free(env.get(), &o.rem);
}

// ---- the factorization --------------------------------------------------

struct RankCase {
    const char *name;
    int32_t rows, cols, rank;
    unsigned seed;
};

// A random sparse matrix of the given rank (the product of two random
// integer factors).
Dense matrix_of_rank(const RankCase &c) {
    std::mt19937 rng(c.seed);
    Dense u(c.rows, std::vector<double>(c.rank, 0.0)), v(c.rank, std::vector<double>(c.cols, 0.0));
    // One more factor entry per row of u, three per row of v: sparse rows.
    for (auto &row : u) row[rng() % c.rank] = 1.0 + static_cast<double>(rng() % 4);
    for (auto &row : v)
        for (int k = 0; k < 3; k++) row[rng() % c.cols] = 1.0 + static_cast<double>(rng() % 4);
    for (int32_t i = 0; i < c.rows; i++) u[i][i % c.rank] = 2.0;
    for (int32_t j = 0; j < c.cols; j++) v[j % c.rank][j] = 3.0;
    Dense a(c.rows, std::vector<double>(c.cols, 0.0));
    for (int32_t i = 0; i < c.rows; i++)
        for (int32_t k = 0; k < c.rank; k++)
            if (u[i][k] != 0.0)
                for (int32_t j = 0; j < c.cols; j++) a[i][j] += u[i][k] * v[k][j];
    return a;
}

class ElimRemainderRank : public ::testing::TestWithParam<RankCase> {};

// Every pivot pair of a nonsingular square remainder is found; a deficient
// one gives as many pairs as its rank.  The whole working matrix goes to the
// ordering (s small, so that only exact dependencies stay unpivoted).
TEST_P(ElimRemainderRank, PivotsAsManyAsTheRank) {
    const RankCase c = GetParam();
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense a = matrix_of_rank(c);
    ASSERT_EQ(c.rank, dense_rank(a));
    Working wk(env.get(), a);
    Ordered o;
    o.s = 1e-6;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_TRUE(o.called) << "the singleton phase left nothing";
    ASSERT_EQ(0, o.order_rc);
    expect_counts_match_chains(wk.w);
    const int32_t pivoted_before = wk.w.pivots;
    for (int mode : {ELIM_FACTOR_AUTO, ELIM_FACTOR_DENSE, ELIM_FACTOR_SPARSE}) {
        const Factored f = factor(env.get(), o.rem, o.s, 0.5, mode);
        ASSERT_EQ(0, f.rc);
        EXPECT_EQ(c.rank, pivoted_before + f.pivots) << c.name << " mode " << mode;
        expect_valid_pivots(o.rem, f);
    }
    elim_remainder_free(env.get(), &o.rem);
}

INSTANTIATE_TEST_SUITE_P(Matrices, ElimRemainderRank,
                         ::testing::Values(RankCase{"square_full", 12, 12, 12, 1},
                                           RankCase{"square_full_b", 30, 30, 30, 2},
                                           RankCase{"square_deficient", 20, 20, 15, 3},
                                           RankCase{"tall_full", 25, 12, 12, 4},
                                           RankCase{"wide_full", 12, 26, 12, 5},
                                           RankCase{"wide_deficient", 16, 40, 9, 6},
                                           RankCase{"large_square", 130, 130, 130, 7},
                                           RankCase{"large_deficient", 160, 140, 120, 8}),
                         [](const ::testing::TestParamInfo<RankCase> &info) { return info.param.name; });

// A remainder of short lines x long lines built directly, with the short
// lines in the order given.
struct HandRemainder {
    std::vector<int64_t> start;
    std::vector<int32_t> entry_long, short_index, long_index, order, long_count;
    std::vector<double> entry_val;
    ElimRemainder rem{};
    HandRemainder(const Dense &d, std::vector<int32_t> line_order) : order(std::move(line_order)) {
        const int32_t ns = static_cast<int32_t>(d.size());
        const int32_t nl = static_cast<int32_t>(d[0].size());
        long_count.assign(nl, 0);
        start.push_back(0);
        for (int32_t a = 0; a < ns; a++) {
            for (int32_t l = 0; l < nl; l++)
                if (d[a][l] != 0.0) {
                    entry_long.push_back(l);
                    entry_val.push_back(d[a][l]);
                    long_count[l]++;
                }
            start.push_back(static_cast<int64_t>(entry_long.size()));
            short_index.push_back(a);
        }
        for (int32_t l = 0; l < nl; l++) long_index.push_back(l);
        rem.n_short = ns;
        rem.n_long = nl;
        rem.short_is_cols = 1;
        rem.short_start = start.data();
        rem.entry_long = entry_long.data();
        rem.entry_val = entry_val.data();
        rem.short_index = short_index.data();
        rem.long_index = long_index.data();
        rem.order = order.data();
        rem.long_count = long_count.data();
    }
};

// The first short line's values are its entries.  Its largest value 10 is
// on long line 0 (5 entries); 9.95 (within 1 %) on line 1 (3 entries); 9.0
// on line 2 (1 entry).  With a Markowitz tolerance above 0.1 only values
// within 1 % compete: line 1.  At 0.1 or below, values above half of the
// largest: line 2.  On equal counts the largest keeps the place.
TEST(ElimRemainderFactor, SparsityTieBreakWithinOnePercentAboveTolerancePointOne) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense d = {
        {10.0, 9.95, 9.0, 0.0},
        {1.0, 1.0, 0.0, 1.0},
        {1.0, 2.0, 0.0, 0.0},
        {1.0, 0.0, 0.0, 3.0},
        {1.0, 0.0, 0.0, 1.0},
    };
    HandRemainder h(d, {0, 1, 2, 3, 4});
    for (int mode : {ELIM_FACTOR_DENSE, ELIM_FACTOR_SPARSE}) {
        const Factored tight = factor(env.get(), h.rem, 0.1, 0.5, mode);
        ASSERT_EQ(0, tight.rc);
        ASSERT_GE(tight.pivots, 1);
        EXPECT_EQ(0, tight.pivot_short[0]);
        EXPECT_EQ(1, tight.pivot_long[0]) << "mode " << mode;
        const Factored loose = factor(env.get(), h.rem, 0.1, 0.1, mode);
        ASSERT_EQ(0, loose.rc);
        EXPECT_EQ(2, loose.pivot_long[0]) << "mode " << mode;
    }
    // Equal counts: the largest stays the pivot.
    const Dense e = {
        {10.0, 9.95, 0.0},
        {1.0, 1.0, 1.0},
        {0.0, 0.0, 1.0},
    };
    HandRemainder g(e, {0, 1, 2});
    const Factored f = factor(env.get(), g.rem, 0.1, 0.5);
    ASSERT_EQ(0, f.rc);
    EXPECT_EQ(0, f.pivot_long[0]);
}

// Column 2 is column 0 plus column 1 plus a small change: once the first
// two are pivoted its reduced values are all far below s = 0.1, so it is
// not pivoted, whatever the mode; with s below them it is.
TEST(ElimRemainderFactor, LineWithOnlySmallReducedValuesIsNotPivoted) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense cols = {
        {1.0, 2.0, 0.0, 3.0, 1.0},
        {0.0, 1.0, 4.0, 1.0, 2.0},
        {1.0, 3.0, 4.0, 4.0, 3.0 + 1e-3},
    };
    HandRemainder h(cols, {0, 1, 2});
    for (int mode : {ELIM_FACTOR_DENSE, ELIM_FACTOR_SPARSE}) {
        const Factored f = factor(env.get(), h.rem, 0.1, 0.5, mode);
        ASSERT_EQ(0, f.rc);
        EXPECT_EQ(2, f.pivots) << "mode " << mode;
        EXPECT_EQ((std::vector<int32_t>{0, 1}), f.pivot_short);
        EXPECT_DOUBLE_EQ(2.0, f.chosen);
        const Factored small = factor(env.get(), h.rem, 1e-5, 0.5, mode);
        EXPECT_EQ(3, small.pivots) << "mode " << mode;
    }
    // An exact combination has no candidate at all.
    const Dense exact = {
        {1.0, 2.0, 0.0, 3.0},
        {0.0, 1.0, 4.0, 1.0},
        {2.0, 5.0, 4.0, 7.0},
    };
    HandRemainder x(exact, {2, 0, 1});
    const Factored f = factor(env.get(), x.rem, 1e-9);
    EXPECT_EQ(2, f.pivots);
    EXPECT_EQ((std::vector<int32_t>{2, 0}), f.pivot_short);
}

// A remainder large and sparse enough for the sparse work vector: forced
// dense, forced sparse and automatic give the same pivots.
TEST(ElimRemainderFactor, DenseAndSparseModesGiveTheSamePivots) {
    BudgetEnv env;
    set_limits_off(env.get());
    for (unsigned seed = 1; seed <= 3; seed++) {
        const Dense a = random_sparse(190, 160, 3, 40 + seed);
        Working wk(env.get(), a);
        Ordered o;
        ASSERT_EQ(0, run_to_remainder(wk, o));
        ASSERT_TRUE(o.called);
        ASSERT_EQ(0, o.order_rc);
        ASSERT_GE(o.rem.n_short, 100) << "seed " << seed;
        const Factored dense = factor(env.get(), o.rem, o.s, 0.5, ELIM_FACTOR_DENSE);
        const Factored sparse = factor(env.get(), o.rem, o.s, 0.5, ELIM_FACTOR_SPARSE);
        const Factored automatic = factor(env.get(), o.rem, o.s, 0.5, ELIM_FACTOR_AUTO);
        ASSERT_EQ(0, dense.rc);
        ASSERT_EQ(0, sparse.rc);
        ASSERT_EQ(0, automatic.rc);
        EXPECT_GT(dense.pivots, 0);
        EXPECT_EQ(dense.pivot_short, sparse.pivot_short) << "seed " << seed;
        EXPECT_EQ(dense.pivot_long, sparse.pivot_long) << "seed " << seed;
        EXPECT_EQ(dense.pivot_long, automatic.pivot_long) << "seed " << seed;
        expect_valid_pivots(o.rem, sparse);
        elim_remainder_free(env.get(), &o.rem);
    }
}

// A status other than loaded after the checks (a limit found there) ends
// the loop at once, with result 0 and no pivot.
TEST(ElimRemainderFactor, LimitAtTheChecksEndsWithThePivotsSoFar) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense d = {{1.0, 2.0}, {3.0, 1.0}};
    HandRemainder h(d, {0, 1});
    const Factored f = factor(env.get(), h.rem, 0.1, 0.5, ELIM_FACTOR_AUTO, KSM_INTERRUPTED);
    EXPECT_EQ(0, f.rc);
    EXPECT_EQ(0, f.pivots);
    const Factored g = factor(env.get(), h.rem, 0.1, 0.5);
    EXPECT_EQ(2, g.pivots);
}

// A work limit passed between two checks ends the loop at the next one
// (after 30 short lines), with the pivots of those lines and the limit in
// the status.
TEST(ElimRemainderFactor, LimitFoundAtALaterCheckKeepsThePivotsMade) {
    BudgetEnv env;
    set_limits_off(env.get());
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense d(45, std::vector<double>(50, 0.0));
    for (auto &row : d)
        for (double &v : row)
            if (rng() % 4 == 0) v = u(rng);
    for (int32_t a = 0; a < 45; a++) d[a][a] = 4.0 + u(rng);
    std::vector<int32_t> order(45);
    for (int32_t a = 0; a < 45; a++) order[a] = (a * 7) % 45;
    HandRemainder h(d, order);
    for (int mode : {ELIM_FACTOR_DENSE, ELIM_FACTOR_SPARSE}) {
        env.get()->pv.KEST_PAR_VTIMELIMIT = 1e100;
        const Factored full = factor(env.get(), h.rem, 0.1, 0.5, mode);
        ASSERT_EQ(0, full.rc);
        ASSERT_EQ(45, full.pivots);
        // The first check sees the 2 units per long line charged before it.
        env.get()->pv.KEST_PAR_VTIMELIMIT = 2.0 * 50 + 1.0;
        const Factored cut = factor(env.get(), h.rem, 0.1, 0.5, mode);
        EXPECT_EQ(0, cut.rc);
        EXPECT_EQ(KSM_TIME_LIMIT, cut.status);
        ASSERT_EQ(30, cut.pivots) << "mode " << mode;
        EXPECT_TRUE(std::equal(cut.pivot_long.begin(), cut.pivot_long.end(), full.pivot_long.begin()));
        EXPECT_DOUBLE_EQ(30.0, cut.chosen);
    }
}

TEST(ElimRemainderFactor, UnknownModeIsRefused) {
    BudgetEnv env;
    set_limits_off(env.get());
    const Dense d = {{1.0, 2.0}, {3.0, 1.0}};
    HandRemainder h(d, {0, 1});
    EXPECT_EQ(ERR_INVALID_ARGUMENT, factor(env.get(), h.rem, 0.1, 0.5, 7).rc);
}

// ---- allocation failures --------------------------------------------------

TEST(ElimRemainderAlloc, OrderingFailsCleanlyAtEveryAllocation) {
    const Dense a = random_sparse(40, 30, 3, 11);
    bool completed = false;
    for (long budget = 0; budget < 200 && !completed; budget++) {
        BudgetEnv env;
        set_limits_off(env.get());
        Working wk(env.get(), a);
        Ordered o;
        env.fail_after(budget);
        const int rc = run_to_remainder(wk, o);
        env.never_fail();
        ASSERT_TRUE(o.called);
        for (int32_t v : wk.scratch) EXPECT_EQ(0, v) << "budget " << budget;
        if (rc == 0) {
            completed = true;
            EXPECT_GT(o.rem.n_short, 0);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
            EXPECT_EQ(nullptr, o.rem.short_start);
            EXPECT_EQ(nullptr, o.rem.order);
        }
        elim_remainder_free(env.get(), &o.rem);
    }
    EXPECT_TRUE(completed);
}

TEST(ElimRemainderAlloc, FactorizationFailsCleanlyAtEveryAllocation) {
    BudgetEnv ref;
    set_limits_off(ref.get());
    const Dense a = random_sparse(60, 50, 4, 12);
    Working wk(ref.get(), a);
    Ordered o;
    ASSERT_EQ(0, run_to_remainder(wk, o));
    ASSERT_EQ(0, o.order_rc);
    const Factored want = factor(ref.get(), o.rem, o.s);
    ASSERT_EQ(0, want.rc);
    bool completed = false;
    for (long budget = 0; budget < 100 && !completed; budget++) {
        BudgetEnv env;
        set_limits_off(env.get());
        env.fail_after(budget);
        const Factored f = factor(env.get(), o.rem, o.s);
        if (f.rc == 0) {
            completed = true;
            EXPECT_EQ(want.pivot_long, f.pivot_long);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, f.rc) << "budget " << budget;
        }
    }
    EXPECT_TRUE(completed);
    elim_remainder_free(ref.get(), &o.rem);
}

}  // namespace
