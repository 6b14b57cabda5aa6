// Kappa and KappaExact of the final simplex basis against condition
// numbers the test computes from a dense copy of the basis matrix and its
// inverse.  Negating rows (as the stored form does with '>' rows) or
// slack columns changes neither norm, so the user-space basis serves for
// the small models solved without scaling; the real models are solved with
// scaling and use the workspace's scaled matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/factor_builds.h"
#include "simplex/lp_analysis.h"
#include "simplex/lu_solve_fixture.h"
#include "simplex/simplex_work.h"
#include "simplex/solved_lp_fixture.h"

namespace fs = std::filesystem;

namespace {

using Matrix = std::vector<std::vector<double>>;

// Inverse by Gauss-Jordan elimination with partial pivoting.
Matrix inverse(Matrix a) {
    const size_t m = a.size();
    Matrix inv(m, std::vector<double>(m, 0.0));
    for (size_t i = 0; i < m; i++) inv[i][i] = 1.0;
    for (size_t c = 0; c < m; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < m; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        EXPECT_GT(std::fabs(a[p][c]), 1e-12) << "singular basis";
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const double d = a[c][c];
        for (size_t k = 0; k < m; k++) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (size_t r = 0; r < m; r++) {
            if (r == c || a[r][c] == 0.0) continue;
            const double f = a[r][c];
            for (size_t k = 0; k < m; k++) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

double norm_inf(const Matrix &a) {
    double best = 0.0;
    for (const auto &row : a) {
        double s = 0.0;
        for (double v : row) s += std::fabs(v);
        best = std::max(best, s);
    }
    return best;
}

double norm_one(const Matrix &a) {
    double best = 0.0;
    for (size_t c = 0; c < a.size(); c++) {
        double s = 0.0;
        for (const auto &row : a) s += std::fabs(row[c]);
        best = std::max(best, s);
    }
    return best;
}

// The basis matrix of the workspace's factor header, in its internal form.
Matrix workspace_basis(const SimplexWork *w) {
    const int m = w->lp.num_rows;
    Matrix b(m, std::vector<double>(m, 0.0));
    for (int p = 0; p < m; p++) {
        const int v = w->arrays_d.lu->head[p];
        if (v >= w->lp.num_cols) {
            b[v - w->lp.num_cols][p] = 1.0;
            continue;
        }
        for (int64_t k = w->lp.col_start[v]; k < w->lp.col_start[v] + w->lp.col_len[v]; k++)
            b[w->lp.row_ind[k]][p] = w->lp.values[k];
    }
    return b;
}

class BasisConditionTest : public DenseLpTest {
public:
    double kappa(const char *name) {
        double v = -1.0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }

    // Loads lp to be solved without scaling, so that the measured basis is
    // the user's up to signs.
    void load_unscaled(const DenseLp &lp) {
        load(lp);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", 0), 0);
    }

    // The basis in user form from VBasis and CBasis.
    Matrix user_basis(const DenseLp &lp) {
        const int n = static_cast<int>(lp.obj.size());
        const int m = static_cast<int>(lp.rhs.size());
        std::vector<int> vb(n), cb(m);
        EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, vb.data()), 0);
        EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, cb.data()), 0);
        Matrix b(m);
        for (int j = 0; j < n; j++)
            if (vb[j] == 0)
                for (int i = 0; i < m; i++) b[i].push_back(lp.a[i][j]);
        for (int r = 0; r < m; r++)
            if (cb[r] == 0)
                for (int i = 0; i < m; i++) b[i].push_back(i == r ? 1.0 : 0.0);
        for (const auto &row : b) EXPECT_EQ(row.size(), static_cast<size_t>(m));
        return b;
    }

    // Kappa is an estimate from below of the 1-norm condition number;
    // KappaExact is the infinity-norm condition number.
    void expect_conditions(const Matrix &b) {
        const Matrix inv = inverse(b);
        const double exact_inf = norm_inf(b) * norm_inf(inv);
        const double exact_one = norm_one(b) * norm_one(inv);
        const double est = kappa("Kappa");
        EXPECT_NEAR(kappa("KappaExact"), exact_inf, 1e-9 * exact_inf);
        EXPECT_LE(est, exact_one * (1.0 + 1e-9));
        EXPECT_GE(est, exact_one / 3.0);
    }
};

struct ConditionCase {
    const char *what;
    DenseLp lp;
};

const ConditionCase CASES[] = {
    {"mixed senses",
     {1, {-3, -1.5, -4, 1}, {{1, 1, 2, 1}, {2, 0, 1, -1}, {1, 3, 1, 0}}, "<<>", {4, 5, 2},
      {0, 0, 0, 0}, {1.5, 10, INF, 3}}},
    {"dense structural basis",
     {1, {-1, -1, -1}, {{4, 1, 0.5}, {1, 3, 1}, {0.2, 1, 5}}, "<<<", {1, 1, 1}, {}, {}}},
    {"badly scaled",
     {-1, {1, 1}, {{1e-3, 1}, {1, 1e3}}, "<<", {1, 2000}, {}, {}}},
};

TEST_F(BasisConditionTest, AgreeWithDenseConditionNumbers) {
    for (const ConditionCase &c : CASES) {
        SCOPED_TRACE(c.what);
        load_unscaled(c.lp);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), 2);
        expect_lp_solution_valid(model, 1e-9, c.what);  // primal and dual: optimal
        expect_conditions(user_basis(c.lp));
    }
}

TEST_F(BasisConditionTest, DiagonalBasisGivesTheRatioOfItsEntries) {
    // Every column basic in its own row: B' = diag(2, 0.5, 4).
    load_unscaled({1, {-1, -1, -1}, {{2, 0, 0}, {0, 0.5, 0}, {0, 0, 4}}, "<<<", {2, 3, 1}, {}, {}});
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 2);
    EXPECT_NEAR(objval(), -7.25, 1e-12);  // x = 1, y = 6, z = 0.25
    EXPECT_NEAR(kappa("Kappa"), 8.0, 1e-12);
    EXPECT_NEAR(kappa("KappaExact"), 8.0, 1e-12);
}

TEST_F(BasisConditionTest, SlackBasisAndEmptyModel) {
    // The optimum keeps every column at its lower bound: B' = I.  Presolve
    // would find that point by itself and leave no basis factor behind.
    load({1, {1, 1}, {{1, 1}, {1, -1}}, "<<", {5, 1}, {}, {}});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 2);
    EXPECT_EQ(objval(), 0.0);
    EXPECT_EQ(kappa("Kappa"), 1.0);
    EXPECT_EQ(kappa("KappaExact"), 1.0);
    double n2 = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "N2Kappa", &n2), 0);
    EXPECT_EQ(n2, 1.0);

    load({1, {1, 1}, {}, "", {}, {}, {}});
    ASSERT_EQ(KSMoptimize(model), 0);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    double v = -1.0;
    ASSERT_NE(model->simplex, nullptr);
    ASSERT_NE(model->simplex->arrays_d.lu, nullptr);
    EXPECT_EQ(basis_kappa(model, &v, &counter), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(basis_kappa_exact(model, &v, &counter), 0);
    EXPECT_EQ(v, 0.0);
}

TEST_F(BasisConditionTest, NotAvailableWithoutABasis) {
    load({1, {1}, {{1}}, ">", {1}, {}, {}});
    double v = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "Kappa", &v), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMgetdblattr(model, "KappaExact", &v), ERR_DATA_NOT_AVAILABLE);
    // Crossed bounds end the solve before any basis: no estimate.
    load({1, {1}, {{1}}, ">", {1}, {2}, {1}});
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 3);
    EXPECT_EQ(KSMgetdblattr(model, "Kappa", &v), ERR_DATA_NOT_AVAILABLE);
}

TEST_F(BasisConditionTest, RealModelsAgreeWithTheDenseBasis) {
    for (const char *name : {"afiro", "sc50a", "blend"}) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_NO_FATAL_FAILURE(solve_netlib_to_known_optimum(env, name, &model));
        ASSERT_NE(model->simplex, nullptr);
        expect_conditions(workspace_basis(model->simplex));
    }
}

// ---------------------------------------------------------------------------
// The 1-norm estimate on hand-built workspaces, in both builds.

// A workspace with the factor of the build Real, made the model's.
template <typename Real>
class KappaEstimateTest : public LuSolveTest<Real> {
protected:
    void TearDown() override {
        this->model->simplex = nullptr;  // the workspace is the fixture's
        LuSolveTest<Real>::TearDown();
    }
    // Factors the basis and lends the workspace to the model.
    void install(const LpColumns &a, const std::vector<int32_t> &head) {
        ASSERT_EQ(this->build(a, head), 0);
        this->work.lp.bad_bound_var = -1;
        this->model->simplex = &this->work;
    }
    // The estimate of the build under test.
    int estimate(double *out) {
        if constexpr (std::is_same_v<Real, double>)
            return basis_kappa(this->model, out, &this->counter);
        else
            return basis_kappa_ext(this->model, out, &this->counter);
    }
};
TYPED_TEST_SUITE(KappaEstimateTest, FactorBuilds, FactorBuildNames);

// Exact inverse of the 8 x 8 Hilbert matrix (integers): entry (i, j),
// 1-based, is (-1)^(i+j) (i+j-1) C(n+i-1, n-j) C(n+j-1, n-i) C(i+j-2, i-1)^2.
long double hilbert_inverse(int i, int j) {
    auto binom = [](int n, int k) {
        long double r = 1;
        for (int t = 1; t <= k; t++) r = r * (n - k + t) / t;
        return r;
    };
    const int n = kHilbertOrder;
    const long double c = binom(i + j - 2, i - 1);
    return ((i + j) % 2 == 0 ? 1 : -1) * (i + j - 1) * binom(n + i - 1, n - j) *
           binom(n + j - 1, n - i) * c * c;
}

// The block H = 360360 x Hilbert beside unit slacks: the estimate lies
// between a tenth of the exact 1-norm condition number and that number.
TYPED_TEST(KappaEstimateTest, HilbertBlockIsEstimatedWithinAFactorOfTen) {
    ASSERT_NO_FATAL_FAILURE(this->install(hilbert_columns(), hilbert_head()));
    const LpColumns a = hilbert_columns();
    long double norm_b = 1, norm_inv = 1;  // the slack columns count 1
    for (int j = 0; j < kHilbertOrder; j++) {
        long double sb = 0, si = 0;
        for (int i = 0; i < kHilbertOrder; i++) {
            sb += std::fabs(static_cast<long double>(a.vals[size_t(j * kHilbertOrder + i)]));
            si += std::fabs(hilbert_inverse(i + 1, j + 1)) / 360360;
        }
        norm_b = std::max(norm_b, sb);
        norm_inv = std::max(norm_inv, si);
    }
    const double exact = static_cast<double>(norm_b * norm_inv);
    double est = -1;
    ASSERT_EQ(this->estimate(&est), 0);
    EXPECT_GE(est, 0.1 * exact);
    EXPECT_LE(est, exact * (1 + 1e-6));
}

// A diagonal basis gives the ratio of its largest and smallest entries, the
// slack basis 1 (without a solve), and the 1 x 1 basis of the entry 4
// gives 1.
TYPED_TEST(KappaEstimateTest, DiagonalSlackAndSingleEntryBases) {
    LpColumns diag;
    diag.m = 3;
    diag.start = {0, 1, 2, 3};
    diag.len = {1, 1, 1};
    diag.rows = {0, 1, 2};
    diag.vals = {2.0, 0.5, 4.0};
    double est = -1;
    ASSERT_NO_FATAL_FAILURE(this->install(diag, {0, 1, 2}));
    ASSERT_EQ(this->estimate(&est), 0);
    EXPECT_NEAR(est, 8.0, 1e-12);
    factor_free(&this->work);
    this->model->simplex = nullptr;

    ASSERT_NO_FATAL_FAILURE(this->install(diag, {3, 4, 5}));
    const double before = this->counter.work;
    ASSERT_EQ(this->estimate(&est), 0);
    EXPECT_EQ(est, 1.0);
    EXPECT_EQ(this->counter.work, before);
    factor_free(&this->work);
    this->model->simplex = nullptr;

    LpColumns one;
    one.m = 1;
    one.start = {0, 1};
    one.len = {1};
    one.rows = {0};
    one.vals = {4.0};
    ASSERT_NO_FATAL_FAILURE(this->install(one, {0}));
    ASSERT_EQ(this->estimate(&est), 0);
    EXPECT_DOUBLE_EQ(est, 1.0);
}

// Each estimate answers only for its own build: the double one gives
// 10024 on an extended workspace (the extended build is not reachable
// from outside yet), the extended one 10005 on a double workspace.
TYPED_TEST(KappaEstimateTest, EachBuildAnswersForItsOwnWorkspace) {
    ASSERT_NO_FATAL_FAILURE(this->install(hilbert_columns(), hilbert_head()));
    double est = -1;
    if constexpr (std::is_same_v<TypeParam, double>) {
        EXPECT_EQ(basis_kappa_ext(this->model, &est, &this->counter), ERR_DATA_NOT_AVAILABLE);
    } else {
        EXPECT_EQ(basis_kappa(this->model, &est, &this->counter), 10024);
    }
    EXPECT_EQ(est, -1);
    this->work.lp.bad_bound_var = 3;
    EXPECT_EQ(this->estimate(&est), ERR_DATA_NOT_AVAILABLE);
}

}  // namespace
