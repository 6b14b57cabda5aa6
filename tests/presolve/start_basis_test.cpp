// The start basis selection: small candidate lists whose basis is known
// (slacks only, tiny singletons, identical and dependent columns), random
// sparse lists against a dense rank, the dense completions on their own
// and through the selection, the checks that stop it (limits, the user
// callback), bad input, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "presolve/dependent/sparse_elimination.h"
#include "presolve/dependent/start_basis.h"
#include "presolve/dependent/start_basis_dense.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using Dense = std::vector<std::vector<double>>;  // columns of m entries

// An LP matrix, column-wise, from dense columns.
struct Matrix {
    int32_t m = 0;
    std::vector<int64_t> beg;
    std::vector<int32_t> cnt, ind;
    std::vector<double> val;
    Dense cols;

    Matrix(int32_t rows, const Dense &columns) : m(rows), cols(columns) {
        for (const auto &c : columns) {
            beg.push_back(static_cast<int64_t>(ind.size()));
            int32_t k = 0;
            for (int32_t i = 0; i < rows; i++)
                if (c[i] != 0.0) {
                    ind.push_back(i);
                    val.push_back(c[i]);
                    k++;
                }
            cnt.push_back(k);
        }
        ind.push_back(0);
        val.push_back(0.0);
    }
    int32_t n() const { return static_cast<int32_t>(cols.size()); }
};

// Rank of the columns given (dense, partial pivoting, relative tolerance).
int32_t dense_rank(int32_t m, const Dense &columns) {
    Dense a = columns;
    double scale = 0.0;
    for (const auto &c : a)
        for (double v : c) scale = std::max(scale, std::fabs(v));
    const double tol = 1e-9 * std::max(scale, 1.0);
    int32_t rank = 0;
    std::vector<bool> used(m, false);
    for (auto &c : a) {
        int32_t p = -1;
        for (int32_t i = 0; i < m; i++)
            if (!used[i] && (p < 0 || std::fabs(c[i]) > std::fabs(c[p]))) p = i;
        if (p < 0 || std::fabs(c[p]) <= tol) continue;
        used[p] = true;
        rank++;
        const std::vector<double> piv = c;
        for (auto &d : a) {
            if (&d == &c || d[p] == 0.0) continue;
            const double f = d[p] / piv[p];
            for (int32_t i = 0; i < m; i++) d[i] -= f * piv[i];
        }
    }
    return rank;
}

// One selection with the hooks of a test: the installed header is kept.
struct Selector {
    const Matrix *mat;
    std::vector<int32_t> cand;
    int32_t status = KSM_LOADED;
    double chosen = 0.0;
    double markowitz = 0.0078125;
    std::vector<int32_t> scratch;
    CrossoverBasisInput in{};
    std::vector<int32_t> header;
    int installs = 0;
    int logs = 0;

    Selector(const Matrix *matrix, std::vector<int32_t> candidates, double s = 0.1, int32_t mode = -1)
        : mat(matrix), cand(std::move(candidates)) {
        scratch.assign(std::max<size_t>(mat->m, cand.size()) + 1, 0);
        in.num_constrs = mat->m;
        in.num_vars = mat->n();
        in.col_beg = mat->beg.data();
        in.col_cnt = mat->cnt.data();
        in.col_ind = mat->ind.data();
        in.col_val = mat->val.data();
        in.num_candidates = static_cast<uint32_t>(cand.size());
        in.candidates = cand.data();
        in.mode = mode;
        in.simplex = this;
        in.status = &status;
        in.chosen = &chosen;
        in.markowitz_tol = &markowitz;
        in.pivot_tol = s;
        in.int_scratch = scratch.data();
        in.log_progress = [](CrossoverBasisInput *i, WorkCounter *) { static_cast<Selector *>(i->simplex)->logs++; };
        in.install_basis = [](CrossoverBasisInput *i, const int32_t *row_count, const int32_t *col_count) {
            Selector *self = static_cast<Selector *>(i->simplex);
            self->installs++;
            self->header.clear();
            for (uint32_t k = 0; k < i->num_candidates; k++)
                if (col_count[k] < 0) self->header.push_back(i->candidates[k]);
            for (int32_t r = 0; r < i->num_constrs; r++)
                if (row_count[r] >= 0) self->header.push_back(i->num_vars + r);
            return 0;
        };
    }

    int run(Env *env, WorkCounter *counter = nullptr) { return presolve_select_start_basis(&in, env, counter); }

    // The basis columns (slacks as unit columns).
    Dense basis() const {
        Dense b;
        for (int32_t v : header) {
            if (v < mat->n()) {
                b.push_back(mat->cols[v]);
            } else {
                std::vector<double> e(mat->m, 0.0);
                e[v - mat->n()] = 1.0;
                b.push_back(e);
            }
        }
        return b;
    }
    // The candidates made basic: the front of the header.
    int32_t selected() const {
        size_t pos = 0;
        for (int32_t v : cand)
            if (pos < header.size() && header[pos] == v) pos++;
        return static_cast<int32_t>(pos);
    }
    int32_t structurals() const {
        return static_cast<int32_t>(std::count_if(header.begin(), header.end(), [&](int32_t v) { return v < mat->n(); }));
    }
    // A basis: m distinct variables, nonsingular; candidates come first
    // in candidate order.
    void expect_basis() const {
        ASSERT_EQ(installs, 1);
        ASSERT_EQ(static_cast<int32_t>(header.size()), mat->m);
        std::vector<int32_t> sorted = header;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a variable twice";
        EXPECT_EQ(dense_rank(mat->m, basis()), mat->m) << "singular basis";
        // The candidates made basic come first, in candidate order.
        const size_t pos = static_cast<size_t>(selected());
        for (size_t p = pos; p < header.size(); p++) {
            EXPECT_GE(header[p], mat->n()) << "position " << p;
            if (p > pos) { EXPECT_LT(header[p - 1], header[p]) << "slacks in row order"; }
        }
    }
};

class StartBasisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }
    Env *env = nullptr;
};

Dense random_dense(std::mt19937 &rng, int32_t m, int32_t n, double density) {
    std::uniform_real_distribution<double> u(0.0, 1.0), v(-1.0, 1.0);
    Dense a(n, std::vector<double>(m, 0.0));
    for (auto &c : a)
        for (double &x : c)
            if (u(rng) < density) x = (v(rng) < 0 ? -1.0 : 1.0) * (1.0 + 0.5 * v(rng));
    return a;
}

// ---- small lists with a known basis ----------------------------------------

TEST_F(StartBasisTest, OnlySlacksGiveTheSlackBasis) {
    const Matrix mat(4, {{1, 1, 0, 0}, {0, 1, 1, 1}});
    // All slacks, in a scrambled order: the header is the candidate order.
    Selector all(&mat, {2 + 3, 2 + 1, 2 + 0, 2 + 2});
    ASSERT_EQ(all.run(env), 0);
    all.expect_basis();
    EXPECT_EQ(all.header, (std::vector<int32_t>{5, 3, 2, 4}));
    // Some slacks: the others complete the basis in row order.
    Selector some(&mat, {2 + 2});
    ASSERT_EQ(some.run(env), 0);
    some.expect_basis();
    EXPECT_EQ(some.header, (std::vector<int32_t>{4, 2, 3, 5}));
    // No candidate at all.
    Selector none(&mat, {});
    ASSERT_EQ(none.run(env), 0);
    EXPECT_EQ(none.header, (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST_F(StartBasisTest, TinyStructuralSingletonIsDroppedAndItsRowCovered) {
    // Column 0 has one entry 0.05 < s in row 0; column 1 covers row 0 with 1.
    const Matrix mat(3, {{0.05, 0, 0}, {1, 0, 0}, {0, 0.05, 0.05}});
    Selector alone(&mat, {0});
    ASSERT_EQ(alone.run(env), 0);
    alone.expect_basis();
    EXPECT_EQ(alone.header, (std::vector<int32_t>{3, 4, 5}));
    Selector covered(&mat, {0, 1});
    ASSERT_EQ(covered.run(env), 0);
    covered.expect_basis();
    EXPECT_EQ(covered.header, (std::vector<int32_t>{1, 4, 5}));
    // A column of two tiny entries is dropped by the search as well.
    Selector small(&mat, {2, 1});
    ASSERT_EQ(small.run(env), 0);
    small.expect_basis();
    EXPECT_EQ(small.header, (std::vector<int32_t>{1, 4, 5}));
    // With a smaller tolerance the same entries are pivots.
    Selector loose(&mat, {0, 2}, 0.01);
    ASSERT_EQ(loose.run(env), 0);
    loose.expect_basis();
    EXPECT_EQ(loose.structurals(), 2);
}

TEST_F(StartBasisTest, OnlyOneOfTwoIdenticalOrDependentColumnsBecomesBasic) {
    struct Case {
        const char *name;
        Dense cols;
        std::vector<int32_t> cand;
        int32_t structurals;
    };
    const Case cases[] = {
        {"identical", {{1, 2, 0}, {1, 2, 0}}, {0, 1}, 1},
        {"identical with a third", {{1, 2, 3}, {1, 2, 3}, {0, 1, 1}}, {0, 1, 2}, 2},
        // c1 = 2 c0: one of them, c2 and the slack of one row.
        {"multiple", {{1, 1, 0}, {2, 2, 0}, {0, 1, 1}}, {0, 1, 2}, 2},
        // c2 = c0 + c1 with every column dense.
        {"sum", {{1, 2, 1}, {2, 1, 1}, {3, 3, 2}}, {0, 1, 2}, 2},
        // A slack candidate and a column equal to it.
        {"slack twin", {{0, 1, 0}}, {1 + 1, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix mat(3, c.cols);
        Selector sel(&mat, c.cand);
        ASSERT_EQ(sel.run(env), 0);
        sel.expect_basis();
        if (c.structurals > 0) { EXPECT_EQ(sel.structurals(), c.structurals); }
    }
    // Twice the same candidate: once in the basis.
    const Matrix mat(2, {{1, 1}});
    Selector twice(&mat, {0, 0, 1 + 1});
    ASSERT_EQ(twice.run(env), 0);
    twice.expect_basis();
}

TEST_F(StartBasisTest, RandomSparseListsGiveNonsingularBasesOfFullRank) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        const int32_t m = 5 + trial % 30;
        const int32_t n = m + trial % 7;
        Dense cols = random_dense(rng, m, n, 0.25);
        // Planted dependencies: copies and sums of earlier columns.
        for (int32_t j = 2; j < n; j += 3) {
            for (int32_t i = 0; i < m; i++) cols[j][i] = cols[j - 1][i] + (j % 2 ? cols[j - 2][i] : 0.0);
        }
        const Matrix mat(m, cols);
        std::vector<int32_t> cand;
        for (int32_t j = 0; j < n; j++) cand.push_back(j);
        // A few slacks among them.
        for (int32_t i = 0; i < m; i += 4) cand.insert(cand.begin() + (i % (cand.size() + 1)), n + i);
        Selector sel(&mat, cand);
        ASSERT_EQ(sel.run(env), 0);
        sel.expect_basis();
        // As many candidates as their columns have rank.
        Dense picked;
        for (int32_t v : cand) {
            std::vector<double> e(m, 0.0);
            if (v >= n) e[v - n] = 1.0;
            picked.push_back(v < n ? cols[v] : e);
        }
        EXPECT_EQ(sel.selected(), dense_rank(m, picked));
        EXPECT_EQ(sel.in.mode, 0);
    }
}

TEST_F(StartBasisTest, CostlyPivotsRaiseTheMarkowitzTolerance) {
    // 50 rows full over 10000 columns: too few rows for the density rule,
    // and every pivot updates about 50 x 10000 entries, so that the running
    // average of the pivot sizes soon passes its bound.
    std::mt19937 rng(8);
    const Matrix mat(50, random_dense(rng, 50, 10000, 1.0));
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < mat.n(); j++) cand.push_back(j);
    struct Case {
        double markowitz, after;
    };
    for (const Case &c : {Case{0.01, 0.5}, Case{0.7, 0.7}}) {
        SCOPED_TRACE(c.markowitz);
        Selector sel(&mat, cand);
        sel.markowitz = c.markowitz;
        ASSERT_EQ(sel.run(env), 0);
        sel.expect_basis();
        EXPECT_EQ(sel.structurals(), 50);
        EXPECT_EQ(sel.markowitz, c.after);
    }
    // Cheap pivots leave it alone.
    const Matrix small(50, random_dense(rng, 50, 60, 1.0));
    Selector sel(&small, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_EQ(sel.run(env), 0);
    EXPECT_EQ(sel.markowitz, 0.0078125);
}

// ---- the dense completions ---------------------------------------------------

// The elimination of a dense list is stopped at once by its density: the
// completion chosen takes over.  A dense block built here the same way is
// completed by one method, for comparison.
struct DirectCompletion {
    std::vector<int32_t> header;
    double chosen = 0.0;
};
DirectCompletion complete_directly(Env *env, const Matrix &mat, const std::vector<int32_t> &cand, double s,
                                   int method, uint32_t permission) {
    DirectCompletion out;
    ElimWork w;
    int64_t entries = 0;
    for (int32_t v : cand) entries += v < mat.n() ? mat.cnt[v] : 1;
    EXPECT_EQ(elim_work_init(env, &w, mat.m, static_cast<int32_t>(cand.size()), entries, ELIM_CARRY_NONE, nullptr,
                             nullptr),
              0);
    for (size_t k = 0; k < cand.size(); k++) {
        const int32_t v = cand[k];
        if (v >= mat.n()) {
            EXPECT_EQ(elim_add_entry(&w, v - mat.n(), static_cast<int32_t>(k), 1.0), 0);
            continue;
        }
        for (int64_t p = mat.beg[v]; p < mat.beg[v] + mat.cnt[v]; p++)
            EXPECT_EQ(elim_add_entry(&w, mat.ind[p], static_cast<int32_t>(k), mat.val[p]), 0);
    }
    EXPECT_EQ(elim_work_start(&w), 0);
    int32_t status = KSM_LOADED;
    double markowitz = 0.0078125;
    CrossoverBasisInput in{};
    in.num_constrs = mat.m;
    in.num_vars = mat.n();
    in.num_candidates = static_cast<uint32_t>(cand.size());
    in.candidates = cand.data();
    in.dense_permission = permission;
    in.status = &status;
    in.chosen = &out.chosen;
    in.markowitz_tol = &markowitz;
    in.pivot_tol = s;
    EXPECT_EQ(start_basis_dense_completion(&in, env, &w, s, method, nullptr), 0);
    for (size_t k = 0; k < cand.size(); k++)
        if (w.col_count[k] < 0) out.header.push_back(cand[k]);
    for (int32_t i = 0; i < mat.m; i++)
        if (w.row_count[i] >= 0) out.header.push_back(mat.n() + i);
    elim_work_free(&w);
    return out;
}

// Columns of rank r, times scale: combinations of r random columns, both
// factors made well conditioned by a heavy diagonal, so that the rank is
// plain at any tolerance far below the entries.
Dense low_rank(std::mt19937 &rng, int32_t m, int32_t n, int32_t r, double scale = 1.0) {
    Dense left = random_dense(rng, m, r, 1.0);
    const double heavy = 3.0 * std::sqrt(static_cast<double>(std::max(m, n)));
    for (int32_t t = 0; t < r; t++) left[t][t] += heavy;
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    Dense cols(n, std::vector<double>(m, 0.0));
    for (int32_t j = 0; j < n; j++)
        for (int32_t t = 0; t < r; t++) {
            const double f = scale * (v(rng) + (j == t ? heavy : 0.0));
            for (int32_t i = 0; i < m; i++) cols[j][i] += f * left[t][i];
        }
    return cols;
}

TEST_F(StartBasisTest, BothDenseCompletionsGiveNonsingularBasesOfTheSameRank) {
    std::mt19937 rng(5);
    struct Case {
        int32_t m, n, rank;
    };
    for (const Case &c : {Case{40, 60, 30}, Case{60, 45, 45}, Case{30, 30, 30}, Case{25, 70, 12}}) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << " of rank " << c.rank);
        const Matrix mat(c.m, low_rank(rng, c.m, c.n, c.rank, 10.0));
        std::vector<int32_t> cand;
        for (int32_t j = 0; j < c.n; j++) cand.push_back(j);
        for (const int method : {START_BASIS_DENSE_OWN, START_BASIS_DENSE_PARTIAL}) {
            SCOPED_TRACE(method == START_BASIS_DENSE_OWN ? "own LU" : "partial pivoting");
            const DirectCompletion d = complete_directly(env, mat, cand, 0.1, method, 1);
            ASSERT_EQ(static_cast<int32_t>(d.header.size()), c.m);
            EXPECT_EQ(d.chosen, c.rank);
            Selector check(&mat, cand);
            check.header = d.header;
            EXPECT_EQ(check.structurals(), c.rank);
            EXPECT_EQ(dense_rank(c.m, check.basis()), c.m);
        }
    }
}

TEST_F(StartBasisTest, PartialPivotingCompletionOnlyUnderItsConditions) {
    CrossoverBasisInput in{};
    struct Case {
        int32_t a, h;
        uint32_t permission;
        double s;
        int allowed;
    };
    for (const Case &c : {Case{1001, 1001, 1, 0.1, 1}, Case{5000, 1200, 1, 0.05, 1}, Case{1000, 2000, 1, 0.1, 0},
                          Case{2000, 1000, 1, 0.1, 0}, Case{2000, 2000, 0, 0.1, 0}, Case{2000, 2000, 1, 0.3, 0},
                          Case{2000, 2000, 1, 0.0, 0}}) {
        in.dense_permission = c.permission;
        EXPECT_EQ(start_basis_partial_completion_allowed(&in, c.a, c.h, c.s), c.allowed)
            << c.a << " x " << c.h << ", permission " << c.permission << ", s " << c.s;
    }
}

TEST_F(StartBasisTest, GetrfFollowsTheDgetrfContract) {
    // A = [[1, 2], [3, 4], [5, 6]] column-major: step 0 takes row 3 (5),
    // step 1 the larger of the reduced rows.
    std::vector<double> a = {1, 3, 5, 2, 4, 6};
    std::vector<int32_t> ipiv(2);
    int32_t info = -1;
    ASSERT_EQ(start_basis_getrf(env, 3, 2, a.data(), 3, ipiv.data(), &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv[0], 3);
    // Rows after step 0: (5, 6), (3, 4), (1, 2); reduced column 1: 4 - 0.6*6
    // = 0.4 and 2 - 0.2*6 = 0.8: row 3 again.
    EXPECT_EQ(ipiv[1], 3);
    EXPECT_DOUBLE_EQ(a[0], 5.0);
    EXPECT_DOUBLE_EQ(a[1], 0.2);
    EXPECT_DOUBLE_EQ(a[2], 0.6);
    EXPECT_DOUBLE_EQ(a[3], 6.0);
    EXPECT_NEAR(a[4], 0.8, 1e-15);
    EXPECT_NEAR(a[5], 0.5, 1e-15);
    // A zero column: info names it and the factorization goes on.
    std::vector<double> z = {0, 0, 1, 2};
    ASSERT_EQ(start_basis_getrf(env, 2, 2, z.data(), 2, ipiv.data(), &info), 0);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(ipiv[1], 2);
    EXPECT_EQ(start_basis_getrf(env, 3, 2, a.data(), 2, ipiv.data(), &info), ERR_INVALID_ARGUMENT);
}

TEST_F(StartBasisTest, BlockedGetrfReproducesTheProductOfItsFactors) {
    // Panels and the product update: P A = L U for sizes around the panel
    // width, tall and wide.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    struct Case {
        int32_t m, n;
    };
    for (const Case &c : {Case{150, 70}, Case{200, 200}, Case{90, 130}, Case{64, 64}, Case{1, 5}}) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n);
        const int64_t lda = c.m + 3;
        std::vector<double> a(static_cast<size_t>(lda * c.n));
        for (double &x : a) x = v(rng);
        const std::vector<double> orig = a;
        const int32_t k = std::min(c.m, c.n);
        std::vector<int32_t> ipiv(k);
        int32_t info = -1;
        ASSERT_EQ(start_basis_getrf(env, c.m, c.n, a.data(), lda, ipiv.data(), &info), 0);
        EXPECT_EQ(info, 0);
        // Apply the exchanges to the original rows.
        std::vector<int32_t> perm(c.m);
        for (int32_t i = 0; i < c.m; i++) perm[i] = i;
        for (int32_t i = 0; i < k; i++) std::swap(perm[i], perm[ipiv[i] - 1]);
        double worst = 0.0;
        for (int32_t i = 0; i < c.m; i++)
            for (int32_t j = 0; j < c.n; j++) {
                double sum = 0.0;
                for (int32_t t = 0; t <= std::min(i, j) && t < k; t++) {
                    const double l = t == i ? 1.0 : a[t * lda + i];
                    sum += l * a[j * lda + t];
                }
                worst = std::max(worst, std::fabs(sum - orig[j * lda + perm[i]]));
            }
        EXPECT_LT(worst, 1e-10);
        for (int32_t j = 0; j < k; j++)
            for (int32_t i = j + 1; i < c.m; i++) EXPECT_LE(std::fabs(a[j * lda + i]), 1.0 + 1e-15);
    }
}

TEST_F(StartBasisTest, LargeDenseListTakesTheCompletionItsConditionsName) {
    // 1010 rows, 1005 random dense columns and 15 sums of two of them
    // spread among them: the first singleton phase finds nothing, the
    // remainder is too dense to hand over and the elimination stops on
    // density at once.
    std::mt19937 rng(3);
    const int32_t m = 1010, n = 1020, rank = 1005;
    Dense cols = random_dense(rng, m, n, 1.0);
    for (int32_t j = 60; j < n; j += 64)
        for (int32_t i = 0; i < m; i++) cols[j][i] = cols[j - 7][i] - cols[j - 30][i];
    const Matrix mat(m, cols);
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < n; j++) cand.push_back(j);
    const DirectCompletion own = complete_directly(env, mat, cand, 0.1, START_BASIS_DENSE_OWN, 1);
    const DirectCompletion partial = complete_directly(env, mat, cand, 0.1, START_BASIS_DENSE_PARTIAL, 1);
    ASSERT_NE(own.header, partial.header) << "the two completions must differ for this check";
    // (s above 0.1 is one of the conditions checked above.)
    for (const uint32_t permission : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "permission " << permission);
        Selector sel(&mat, cand, 0.1);
        sel.in.dense_permission = permission;
        ASSERT_EQ(sel.run(env), 0);
        ASSERT_EQ(sel.installs, 1);
        EXPECT_EQ(sel.header, permission ? partial.header : own.header);
        EXPECT_EQ(sel.chosen, rank);
        EXPECT_EQ(sel.markowitz, 0.5);  // a remainder of more than 1000 lines
        EXPECT_EQ(sel.in.mode, 0);
        // Nonsingular: the LU of the basis (tested above) has no tiny pivot.
        const Dense b = sel.basis();
        std::vector<double> a;
        for (const auto &col : b) a.insert(a.end(), col.begin(), col.end());
        std::vector<int32_t> ipiv(m);
        int32_t info = -1;
        ASSERT_EQ(start_basis_getrf(env, m, m, a.data(), m, ipiv.data(), &info), 0);
        double smallest = INFINITY;
        for (int32_t i = 0; i < m; i++) smallest = std::min(smallest, std::fabs(a[static_cast<size_t>(i) * m + i]));
        EXPECT_GT(smallest, 1e-9);
    }
}

// ---- checks that stop the selection ----------------------------------------

TEST_F(StartBasisTest, LimitsEndTheSelectionWithoutABasis) {
    const Matrix mat(3, {{1, 1, 0}, {0, 1, 1}});
    struct Case {
        const char *name;
        double vtime;
        double work_limit;
        int32_t status;
    };
    for (const Case &c : {Case{"internal work limit", 5.0, 1e100, KSM_TIME_LIMIT},
                          Case{"work limit", 1e100, 1e-9, KSM_WORK_LIMIT}}) {
        SCOPED_TRACE(c.name);
        env->pv.KEST_PAR_VTIMELIMIT = c.vtime;
        env->pv.WorkLimit = c.work_limit;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        counter.work = 100.0;
        Selector sel(&mat, {0, 1});
        ASSERT_EQ(sel.run(env, &counter), 0);
        EXPECT_EQ(sel.status, c.status);
        EXPECT_EQ(sel.installs, 0);
        EXPECT_EQ(sel.in.mode, -1);
    }
}

struct CallbackLog {
    int calls = 0;
    int fail_at = 0;  // call whose result is `result`; 0 never
    int result = 0;
};
int counting_callback(KSMmodel *, void *, int where, void *usrdata) {
    CallbackLog *log = static_cast<CallbackLog *>(usrdata);
    if (where != CB_WHERE_SIMPLEX) return 0;
    log->calls++;
    return log->calls == log->fail_at ? log->result : 0;
}

TEST_F(StartBasisTest, CallbackResultIsReturnedWithoutABasis) {
    // A dense 60 x 60 list: one check in the elimination, then one every
    // ten rows of the own dense LU.
    std::mt19937 rng(2);
    const Matrix mat(60, random_dense(rng, 60, 60, 1.0));
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < 60; j++) cand.push_back(j);
    CallbackLog log;
    ASSERT_EQ(KSMsetcallbackfuncenv(env, counting_callback, &log), 0);
    {
        Selector sel(&mat, cand);
        ASSERT_EQ(sel.run(env), 0);
        EXPECT_EQ(sel.installs, 1);
        EXPECT_EQ(log.calls, 7);  // the elimination's first check, six in the LU
        EXPECT_EQ(sel.logs, 7);
    }
    for (const int at : {1, 4}) {
        SCOPED_TRACE(at);
        log = CallbackLog{0, at, 10011};
        Selector sel(&mat, cand);
        EXPECT_EQ(sel.run(env), 10011);
        EXPECT_EQ(sel.installs, 0);
        EXPECT_EQ(log.calls, at);
    }
    ASSERT_EQ(KSMsetcallbackfuncenv(env, nullptr, nullptr), 0);
}

// ---- the hand-over to the ordering-based factorization --------------------

// A sparse list without singletons: every column has `per_col` entries in
// distinct random rows, every row at least two.
Dense sparse_without_singletons(std::mt19937 &rng, int32_t m, int32_t n, int32_t per_col) {
    std::uniform_int_distribution<int32_t> row(0, m - 1);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    Dense cols(n, std::vector<double>(m, 0.0));
    std::vector<int32_t> count(m, 0);
    for (auto &c : cols)
        for (int32_t t = 0; t < per_col; t++) {
            int32_t i = row(rng);
            while (c[i] != 0.0) i = row(rng);
            c[i] = (v(rng) < 0 ? -1.0 : 1.0) * (1.0 + 0.5 * v(rng));
            count[i]++;
        }
    // Rows short of two entries get them from the next columns.
    int32_t j = 0;
    for (int32_t i = 0; i < m; i++)
        while (count[i] < 2) {
            if (cols[j % n][i] == 0.0) {
                cols[j % n][i] = 1.0;
                count[i]++;
            }
            j++;
        }
    return cols;
}

TEST_F(StartBasisTest, RemainderGoesToTheOrderingBasedFactorizationWhenAsked) {
    std::mt19937 rng(21);
    struct Case {
        const char *name;
        int32_t m, n;
        int32_t mode;
        int32_t mode_after;  // -1, 1, 2: handed over; 0: Markowitz search
    };
    for (const Case &c : {Case{"mode 1", 80, 90, 1, 1}, Case{"mode 2", 80, 90, 2, 2},
                          Case{"automatic, small", 80, 90, -1, 0},
                          Case{"automatic, large and sparse", 2000, 2000, -1, -1},
                          Case{"Markowitz only, large and sparse", 2000, 2000, 0, 0}}) {
        SCOPED_TRACE(c.name);
        const Matrix mat(c.m, sparse_without_singletons(rng, c.m, c.n, 4));
        std::vector<int32_t> cand;
        for (int32_t j = 0; j < c.n; j++) cand.push_back(j);
        Selector sel(&mat, cand, 0.1, c.mode);
        ASSERT_EQ(sel.run(env), 0);
        EXPECT_EQ(sel.in.mode, c.mode_after);
        if (c.m <= 100) {
            sel.expect_basis();
        } else {
            ASSERT_EQ(sel.installs, 1);
            EXPECT_EQ(static_cast<int32_t>(sel.header.size()), c.m);
        }
        for (int32_t x : sel.scratch) EXPECT_EQ(x, 0);
    }
}

TEST_F(StartBasisTest, LimitBeforeTheRemainderFactorizationLeavesNoBasis) {
    // The checks run at the first iteration and once more before the
    // factorization of the remainder: a callback failing at the second
    // call ends the selection there.
    std::mt19937 rng(22);
    const Matrix mat(80, sparse_without_singletons(rng, 80, 90, 4));
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < 90; j++) cand.push_back(j);
    CallbackLog log{0, 2, 10011};
    ASSERT_EQ(KSMsetcallbackfuncenv(env, counting_callback, &log), 0);
    Selector sel(&mat, cand, 0.1, 1);
    EXPECT_EQ(sel.run(env), 10011);
    EXPECT_EQ(sel.installs, 0);
    EXPECT_EQ(sel.in.mode, 1);
    ASSERT_EQ(KSMsetcallbackfuncenv(env, nullptr, nullptr), 0);
}

// ---- bad input ----------------------------------------------------------------

TEST_F(StartBasisTest, BadInputIsRefused) {
    const Matrix mat(2, {{1, 1}});
    EXPECT_EQ(presolve_select_start_basis(nullptr, env, nullptr), ERR_NULL_ARGUMENT);
    {
        Selector sel(&mat, {0});
        sel.in.install_basis = nullptr;
        EXPECT_EQ(sel.run(env), ERR_NULL_ARGUMENT);
    }
    for (const int32_t bad : {-1, 3}) {
        Selector sel(&mat, {0, bad});
        EXPECT_EQ(sel.run(env), ERR_INDEX_OUT_OF_RANGE) << bad;
        EXPECT_EQ(sel.installs, 0);
    }
    {
        Matrix broken = mat;
        broken.ind[1] = 7;  // a row index beyond the rows
        Selector sel(&broken, {0});
        EXPECT_EQ(sel.run(env), ERR_INDEX_OUT_OF_RANGE);
    }
    {
        Selector sel(&mat, {0});
        sel.in.num_constrs = -1;
        EXPECT_EQ(sel.run(env), ERR_INVALID_ARGUMENT);
    }
}

// ---- allocation failures ---------------------------------------------------------

struct AllocBudget {
    long left = -1;
};
AllocBudget budget;
bool take() {
    if (budget.left == 0) return false;
    if (budget.left > 0) budget.left--;
    return true;
}
void *budget_malloc(size_t n, void *) { return take() ? std::malloc(n) : nullptr; }
void *budget_calloc(size_t c, size_t n, void *) { return take() ? std::calloc(c, n) : nullptr; }
void *budget_realloc(void *p, size_t n, void *) { return take() ? std::realloc(p, n) : nullptr; }
void budget_free(void *p, void *) { std::free(p); }

void install_budget(Env *env, bool on) {
    env->shared.hooks.malloc_hook = on ? budget_malloc : nullptr;
    env->shared.hooks.calloc_hook = on ? budget_calloc : nullptr;
    env->shared.hooks.realloc_hook = on ? budget_realloc : nullptr;
    env->shared.hooks.free_hook = on ? budget_free : nullptr;
}

TEST_F(StartBasisTest, EveryFailedAllocationReturnsOutOfMemory) {
    // A sparse list whose pivots fill in until its remainder ends in the own
    // dense LU; once more without lent scratch (the automatic mode makes its
    // own); and its remainder handed to the ordering-based factorization.
    std::mt19937 rng(4);
    const Matrix sparse(120, random_dense(rng, 120, 130, 0.05));
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < sparse.n(); j++) cand.push_back(j);
    struct Case {
        const char *name;
        bool lend;
        int32_t mode;
    };
    for (const Case &c : {Case{"lent scratch", true, -1}, Case{"own scratch", false, -1},
                          Case{"remainder factorization, own scratch", false, 1}}) {
        SCOPED_TRACE(c.name);
        bool finished = false;
        for (long allowed = 0; allowed < 400 && !finished; allowed++) {
            Selector sel(&sparse, cand, 0.1, c.mode);
            if (!c.lend) sel.in.int_scratch = nullptr;
            install_budget(env, true);
            budget.left = allowed;
            const int rc = sel.run(env);
            budget.left = -1;
            install_budget(env, false);
            if (rc == 0) {
                finished = true;
                sel.expect_basis();
            } else {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "allowed " << allowed;
                EXPECT_EQ(sel.installs, 0);
            }
            for (int32_t x : sel.scratch) EXPECT_EQ(x, 0);
        }
        EXPECT_TRUE(finished);
    }
}

TEST_F(StartBasisTest, EveryFailedAllocationOfACompletionReturnsOutOfMemory) {
    std::mt19937 rng(6);
    const Matrix mat(60, low_rank(rng, 60, 70, 50));
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < mat.n(); j++) cand.push_back(j);
    for (const int method : {START_BASIS_DENSE_OWN, START_BASIS_DENSE_PARTIAL}) {
        SCOPED_TRACE(method == START_BASIS_DENSE_OWN ? "own LU" : "partial pivoting");
        bool finished = false;
        for (long allowed = 0; allowed < 200 && !finished; allowed++) {
            ElimWork w;
            ASSERT_EQ(elim_work_init(env, &w, mat.m, mat.n(), static_cast<int64_t>(mat.ind.size()), ELIM_CARRY_NONE,
                                     nullptr, nullptr),
                      0);
            for (int32_t j = 0; j < mat.n(); j++)
                for (int64_t p = mat.beg[j]; p < mat.beg[j] + mat.cnt[j]; p++)
                    ASSERT_EQ(elim_add_entry(&w, mat.ind[p], j, mat.val[p]), 0);
            ASSERT_EQ(elim_work_start(&w), 0);
            int32_t status = KSM_LOADED;
            double chosen = 0.0, markowitz = 0.01;
            CrossoverBasisInput in{};
            in.status = &status;
            in.chosen = &chosen;
            in.markowitz_tol = &markowitz;
            install_budget(env, true);
            budget.left = allowed;
            const int rc = start_basis_dense_completion(&in, env, &w, 0.1, method, nullptr);
            budget.left = -1;
            install_budget(env, false);
            if (rc == 0) {
                finished = true;
                EXPECT_EQ(chosen, 50.0);
            } else {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "allowed " << allowed;
            }
            elim_work_free(&w);
        }
        EXPECT_TRUE(finished);
    }
}

}  // namespace
