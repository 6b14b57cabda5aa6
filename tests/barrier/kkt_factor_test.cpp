// The KKT factor interface: a lent indefinite matrix analysed once,
// factored and refactored with its inertia against LAPACK's eigenvalues,
// solved in the caller's order, its arrays never kept; the barrier's
// augmented system of Netlib models solved against the normal-equations
// solution, with n + m negative and m positive pivots, equality rows
// keeping the pattern, the statistics line logged once per factor; bad
// input; limits; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/kkt_factor.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "kkt_test_matrix.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::eigen_inertia;
using factor_test::HookedEnv;
using factor_test::Inertia;
using factor_test::multiply;
using factor_test::random_kkt;
using factor_test::SymMatrix;

// A matrix in the lent form: full symmetric storage by columns.
struct Lent {
    int32_t n = 0;
    std::vector<int64_t> colptr;
    std::vector<int32_t> rowidx;
    std::vector<double> values, diag;
};

Lent lend(const SymMatrix &a) {
    Lent l;
    l.n = a.n;
    l.diag = a.diag;
    for (int32_t c = 0; c < a.n; c++) {
        l.colptr.push_back(int64_t(l.rowidx.size()));
        for (const auto &e : a.cols[size_t(c)]) {
            l.rowidx.push_back(e.first);
            l.values.push_back(e.second);
        }
    }
    l.colptr.push_back(int64_t(l.rowidx.size()));
    if (l.rowidx.empty()) {
        l.rowidx.push_back(0);
        l.values.push_back(0.0);
    }
    return l;
}

double rel_residual(const SymMatrix &a, const std::vector<double> &x, const std::vector<double> &b) {
    const std::vector<double> ax = multiply(a, x);
    double r = 0.0, nb = 0.0;
    for (size_t i = 0; i < b.size(); i++) {
        r += (ax[i] - b[i]) * (ax[i] - b[i]);
        nb += b[i] * b[i];
    }
    return std::sqrt(r / nb);
}

// Live blocks once the pool's idle workers (the ordering may start them)
// are stopped.
long live_without_pool(HookedEnv *h) {
    thread_pool_stop_idle(h->env());
    return h->live();
}

bool detached(const CholeskyFactor *f) {
    return f->mat_colptr == nullptr && f->mat_rowidx == nullptr && f->mat_values == nullptr &&
           f->mat_diag == nullptr;
}

// Create, analyse once (in the natural order, and ordered for fill as the
// nonlinear barrier asks), factor twice with different values of the same
// pattern, solve after each; the inertia follows the values.
TEST(KktFactor, AnalyseOnceFactorAndSolveTwice) {
    const SymMatrix first = random_kkt(150, 60, 1e-2, 0.0, 31, 20, 10);
    SymMatrix second = first;
    for (int32_t j = 0; j < 150; j++) second.diag[size_t(j)] = std::fabs(second.diag[size_t(j)]) + 1.0;
    for (int kkt : {0, 2}) {
        SCOPED_TRACE("KEST_PAR_BARKKT " + std::to_string(kkt));
        HookedEnv h;
        h.env()->pv.KEST_PAR_BARKKT = kkt;
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(kkt_factor_create(h.env(), first.n, &f), 0);
        EXPECT_EQ(f->matrix_mode, FACTOR_MODE_KKT);
        ASSERT_NE(f->panel_pivot, nullptr);
        Lent l = lend(first);
        ASSERT_EQ(kkt_factor_analyse(f, h.model(), l.colptr.data(), l.rowidx.data(), l.diag.data(),
                                     l.values.data(), nullptr), 0);
        EXPECT_TRUE(detached(f));
        double nz = 0.0, ops = 0.0;
        int32_t threads = 0;
        kkt_factor_stats(f, &nz, &ops, nullptr, nullptr, nullptr, nullptr, &threads);
        EXPECT_EQ(nz, double(f->nnz));
        EXPECT_GT(ops, 0.0);
        EXPECT_GE(threads, 1);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> b(size_t(first.n));
        for (double &v : b) v = u(rng);
        for (const SymMatrix *a : {&first, static_cast<const SymMatrix *>(&second)}) {
            l = lend(*a);
            ASSERT_EQ(kkt_factor_numeric(f, h.model(), l.colptr.data(), l.rowidx.data(), l.diag.data(),
                                         l.values.data(), nullptr), 0);
            EXPECT_TRUE(detached(f));
            const Inertia want = eigen_inertia(*a);
            int32_t pos = -1, neg = -1, zero = -1, perturbed = -1;
            kkt_factor_stats(f, nullptr, nullptr, &pos, &neg, &zero, &perturbed, nullptr);
            EXPECT_EQ(pos, want.pos);
            EXPECT_EQ(neg, want.neg);
            EXPECT_EQ(zero, 0);
            EXPECT_EQ(perturbed, 0);
            const std::vector<double> keep = b;
            std::vector<double> x(b.size(), 0.0);
            ASSERT_EQ(kkt_factor_solve(f, h.model(), b.data(), x.data()), 0);
            EXPECT_EQ(b, keep);
            EXPECT_LE(rel_residual(*a, x, b), 1e-10);
        }
        kkt_factor_free(f, h.env());
        EXPECT_EQ(live_without_pool(&h), before);
    }
}

// An arrow whose hub comes first fills the whole factor in its own order;
// ordered for fill, the hub goes last and L keeps about the arrow's
// pattern.
TEST(KktFactor, OrderedForFillOnlyWhenAsked) {
    const int32_t n = 200;
    SymMatrix a(n);
    for (int32_t j = 1; j < n; j++) {
        a.add(0, j, 1.0);
        a.diag[size_t(j)] = j % 2 == 0 ? 2.0 : -3.0;
    }
    const Lent l = lend(a);
    std::vector<double> b(size_t(n), 1.0);
    int64_t nnz[3] = {0, 0, 0};
    for (int kkt : {1, 2}) {
        SCOPED_TRACE("KEST_PAR_BARKKT " + std::to_string(kkt));
        HookedEnv h;
        h.env()->pv.KEST_PAR_BARKKT = kkt;
        CholeskyFactor *slot = nullptr;
        ASSERT_EQ(kkt_factor_run(&slot, h.model(), n, l.colptr.data(), l.rowidx.data(), l.diag.data(),
                                 l.values.data(), nullptr), 0);
        ASSERT_NE(slot, nullptr);
        nnz[kkt] = slot->nnz;
        const Inertia want = eigen_inertia(a);
        EXPECT_EQ(slot->n_pos, want.pos);
        EXPECT_EQ(slot->n_neg, want.neg);
        std::vector<double> x(static_cast<size_t>(n));
        ASSERT_EQ(kkt_factor_solve(slot, h.model(), b.data(), x.data()), 0);
        EXPECT_LE(rel_residual(a, x, b), 1e-10);
        kkt_factor_free(slot, h.env());
    }
    EXPECT_EQ(nnz[1], int64_t(n) * (n + 1) / 2);
    // Amalgamated supernodes keep a few explicit zeros.
    EXPECT_LT(10 * nnz[2], nnz[1]);
}

// The barrier's augmented system of an LP: the inverse scaling w on the
// columns and the row slacks, the model's matrix and senses.
struct Augmented {
    HookedEnv h{1};
    KSMmodel *model = nullptr;
    BarrierWork bw{};
    std::vector<double> w;
    CholeskyFactor *normal = nullptr;
    int32_t n = 0, m = 0;
    std::string log;

    void load(const std::string &name) {
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        ASSERT_EQ(KSMreadmodel(h.env(), netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(h.env());
        n = model->data->num_vars;
        m = model->data->num_constrs;
        capture_model_log(model, &log);
        model->env->pv.KEST_PAR_BARKKT = 1;
        scale(7);
        bw.rows = m;
        bw.rows_normal = m;
        bw.cols = n;
        ASSERT_EQ(cholesky_factor_create(model->env, 0, m, &normal), 0);
    }
    void scale(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> t(-1.5, 1.5);
        w.assign(size_t(n + m), 0.0);
        for (double &v : w) v = std::pow(10.0, t(rng));
        bw.scaling.theta_inv = w.data();
    }
    ~Augmented() {
        // The record's arrays are the test's.
        bw.scaling.theta_inv = nullptr;
        if (model != nullptr) {
            cholesky_factor_free(model->env, normal);
            KSMfreemodel(model);
        }
    }
    // The augmented matrix as the factor sees it.
    SymMatrix matrix() const {
        const ModelData *md = model->data;
        SymMatrix k(n + 2 * m);
        for (int32_t j = 0; j < n; j++) {
            k.diag[size_t(j)] = -w[size_t(j)];
            for (int32_t e = 0; e < md->matrix.col_len[j]; e++) {
                const int64_t at = md->matrix.col_beg[j] + e;
                k.add(n + m + md->matrix.row_ind[at], j, md->matrix.coef[at]);
            }
        }
        for (int32_t i = 0; i < m; i++) {
            k.diag[size_t(n + i)] = -w[size_t(n + i)];
            if (md->lin.sense[i] != '=') k.add(n + m + i, n + i, 1.0);
        }
        return k;
    }
};

// x from the normal equations: with Theta = W^-1, (A Theta_x A^T +
// Theta_s(inequalities)) y = r2 + A Theta_x r1x + Theta_s r1s, then x =
// Theta_x (A^T y - r1x) and s = Theta_s (y - r1s) (s = -Theta_s r1s on an
// equality row).  Dense elimination with partial pivoting.
std::vector<double> normal_solution(const Augmented &t, const std::vector<double> &r) {
    const ModelData *md = t.model->data;
    const int32_t n = t.n, m = t.m;
    std::vector<double> mat(size_t(m) * size_t(m), 0.0);
    std::vector<double> rhs(static_cast<size_t>(m), 0.0);
    for (int32_t i = 0; i < m; i++) rhs[size_t(i)] = r[size_t(n + m + i)];
    for (int32_t j = 0; j < n; j++) {
        const double th = 1.0 / t.w[size_t(j)];
        const int64_t beg = md->matrix.col_beg[j];
        for (int32_t x = 0; x < md->matrix.col_len[j]; x++) {
            const int32_t rx = md->matrix.row_ind[beg + x];
            rhs[size_t(rx)] += md->matrix.coef[beg + x] * th * r[size_t(j)];
            for (int32_t y = 0; y < md->matrix.col_len[j]; y++)
                mat[size_t(rx) * size_t(m) + size_t(md->matrix.row_ind[beg + y])] +=
                    md->matrix.coef[beg + x] * th * md->matrix.coef[beg + y];
        }
    }
    for (int32_t i = 0; i < m; i++)
        if (md->lin.sense[i] != '=') {
            const double th = 1.0 / t.w[size_t(n + i)];
            mat[size_t(i) * size_t(m) + size_t(i)] += th;
            rhs[size_t(i)] += th * r[size_t(n + i)];
        }
    std::vector<double> y = rhs;
    for (int32_t c = 0; c < m; c++) {
        int32_t piv = c;
        for (int32_t r2 = c + 1; r2 < m; r2++)
            if (std::fabs(mat[size_t(r2) * size_t(m) + size_t(c)]) > std::fabs(mat[size_t(piv) * size_t(m) + size_t(c)])) piv = r2;
        for (int32_t k = 0; k < m; k++) std::swap(mat[size_t(c) * size_t(m) + size_t(k)], mat[size_t(piv) * size_t(m) + size_t(k)]);
        std::swap(y[size_t(c)], y[size_t(piv)]);
        for (int32_t r2 = c + 1; r2 < m; r2++) {
            const double g = mat[size_t(r2) * size_t(m) + size_t(c)] / mat[size_t(c) * size_t(m) + size_t(c)];
            for (int32_t k = c; k < m; k++) mat[size_t(r2) * size_t(m) + size_t(k)] -= g * mat[size_t(c) * size_t(m) + size_t(k)];
            y[size_t(r2)] -= g * y[size_t(c)];
        }
    }
    for (int32_t c = m - 1; c >= 0; c--) {
        for (int32_t k = c + 1; k < m; k++) y[size_t(c)] -= mat[size_t(c) * size_t(m) + size_t(k)] * y[size_t(k)];
        y[size_t(c)] /= mat[size_t(c) * size_t(m) + size_t(c)];
    }
    std::vector<double> sol(size_t(n + 2 * m), 0.0);
    for (int32_t j = 0; j < n; j++) {
        double aty = 0.0;
        const int64_t beg = md->matrix.col_beg[j];
        for (int32_t x = 0; x < md->matrix.col_len[j]; x++)
            aty += md->matrix.coef[beg + x] * y[size_t(md->matrix.row_ind[beg + x])];
        sol[size_t(j)] = (aty - r[size_t(j)]) / t.w[size_t(j)];
    }
    for (int32_t i = 0; i < m; i++) {
        const double yi = md->lin.sense[i] == '=' ? 0.0 : y[size_t(i)];
        sol[size_t(n + i)] = (yi - r[size_t(n + i)]) / t.w[size_t(n + i)];
        sol[size_t(n + m + i)] = y[size_t(i)];
    }
    return sol;
}

// Solves the factored system with a random right-hand side and compares
// with the normal-equations solution.
void expect_normal_solution(Augmented *t, uint32_t seed) {
    const int32_t n = t->n, m = t->m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> r(size_t(n + 2 * m));
    for (double &v : r) v = u(rng);
    std::vector<double> first(static_cast<size_t>(n + m)), second(static_cast<size_t>(m));
    ASSERT_EQ(barrier_kkt_solve(t->model, t->normal, first.data(), second.data(), r.data(), r.data() + n + m), 0);
    const std::vector<double> want = normal_solution(*t, r);
    double err = 0.0, scale = 0.0;
    for (int32_t i = 0; i < n + 2 * m; i++) {
        const double got = i < n + m ? first[size_t(i)] : second[size_t(i - n - m)];
        err = std::max(err, std::fabs(got - want[size_t(i)]));
        scale = std::max(scale, std::fabs(want[size_t(i)]));
    }
    EXPECT_LE(err, 1e-7 * scale);
    std::vector<double> x(first);
    x.insert(x.end(), second.begin(), second.end());
    const std::vector<double> kx = multiply(t->matrix(), x);
    double res = 0.0, nr = 0.0;
    for (size_t i = 0; i < r.size(); i++) {
        res += (kx[i] - r[i]) * (kx[i] - r[i]);
        nr += r[i] * r[i];
    }
    const CholeskyFactor *kf = t->normal->kkt_factor;
    EXPECT_LE(std::sqrt(res / nr), 1e-10) << "seed " << seed << ", perturbed " << kf->perturbed_pivots << ", 2x2 "
                                          << kf->pivot_blocks << ", quality " << kf->quality;
}

class KktAugmented : public ::testing::TestWithParam<const char *> {};

TEST_P(KktAugmented, SolvesAsTheNormalEquations) {
    const std::string missing = netlib_missing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    Augmented t;
    ASSERT_NO_FATAL_FAILURE(t.load(GetParam()));
    const SymMatrix k = t.matrix();
    const Inertia want = eigen_inertia(k);
    ASSERT_EQ(cholesky_numeric(t.model, barrier_test::normal_view(t.model, &t.bw), t.normal, nullptr), 0);
    CholeskyFactor *kf = t.normal->kkt_factor;
    ASSERT_NE(kf, nullptr);
    EXPECT_EQ(kf->dim, t.n + 2 * t.m);
    EXPECT_TRUE(detached(kf));
    // A full-rank A and w > 0: n + m negative pivots, m positive.
    EXPECT_EQ(want.neg, t.n + t.m);
    EXPECT_EQ(want.pos, t.m);
    EXPECT_EQ(kf->n_neg, want.neg);
    EXPECT_EQ(kf->n_pos, want.pos);
    EXPECT_EQ(kf->n_zero, 0);
    ASSERT_NO_FATAL_FAILURE(expect_normal_solution(&t, 1));
    const auto lines = [&t] {
        size_t c = 0;
        for (size_t at = t.log.find("KKT: NZ "); at != std::string::npos; at = t.log.find("KKT: NZ ", at + 1)) c++;
        return c;
    };
    EXPECT_EQ(lines(), 1u) << t.log;
    // A refactorization with new scalings and one inequality row turned
    // into an equality: the same factor, the same pattern, no new line.
    t.scale(8);
    // The inequality row with the most entries (its multiplier keeps
    // partners inside its panel) whose change keeps the matrix nonsingular
    // (an equality row that depends on the others would make it singular).
    char *sense = t.model->data->lin.sense;
    const LinearMatrix &am = t.model->data->matrix;
    int32_t row = -1;
    for (int32_t i = 0; i < t.m; i++) {
        if (sense[i] == '=') continue;
        if (row >= 0 && am.row_end[i] - am.row_beg[i] <= am.row_end[row] - am.row_beg[row]) continue;
        const char was = sense[i];
        sense[i] = '=';
        if (eigen_inertia(t.matrix()).zero == 0) row = i;
        sense[i] = was;
    }
    if (row >= 0) sense[row] = '=';
    EXPECT_GE(row, 0);
    const int64_t nnz = kf->nnz;
    ASSERT_EQ(cholesky_numeric(t.model, barrier_test::normal_view(t.model, &t.bw), t.normal, nullptr), 0);
    EXPECT_EQ(t.normal->kkt_factor, kf);
    EXPECT_EQ(kf->nnz, nnz);
    ASSERT_NO_FATAL_FAILURE(expect_normal_solution(&t, 2));
    EXPECT_EQ(lines(), 1u);
    EXPECT_EQ(kf->n_neg, t.n + t.m);
}

INSTANTIATE_TEST_SUITE_P(Models, KktAugmented,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend"), CaseName());

// A 2x2 block solves through the block step; a matrix lent with a pattern
// other than the analysed one is refused, the arrays detached either way.
TEST(KktFactor, BlockStepAndForeignPattern) {
    SymMatrix a(2);
    a.add(0, 1, 1.0);
    HookedEnv h;
    CholeskyFactor *slot = nullptr;
    Lent l = lend(a);
    ASSERT_EQ(kkt_factor_run(&slot, h.model(), 2, l.colptr.data(), l.rowidx.data(), l.diag.data(),
                             l.values.data(), nullptr), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->pivot_blocks, 1);
    const std::vector<double> b = {3.0, -7.0};
    std::vector<double> x(2);
    ASSERT_EQ(kkt_factor_solve(slot, h.model(), b.data(), x.data()), 0);
    EXPECT_DOUBLE_EQ(x[0], -7.0);
    EXPECT_DOUBLE_EQ(x[1], 3.0);
    EXPECT_EQ(kkt_factor_solve(slot, h.model(), x.data(), x.data()), ERR_INVALID_ARGUMENT);
    // Another dimension in the slot, and an entry the pattern lacks.
    EXPECT_EQ(kkt_factor_run(&slot, h.model(), 3, l.colptr.data(), l.rowidx.data(), l.diag.data(),
                             l.values.data(), nullptr), ERR_INVALID_ARGUMENT);
    // A path of 60 nodes, then the same with its ends joined.
    SymMatrix c(60);
    for (int32_t i = 0; i + 1 < 60; i++) c.add(i, i + 1, 1.0);
    for (int32_t i = 0; i < 60; i++) c.diag[size_t(i)] = 4.0;
    CholeskyFactor *g = nullptr;
    Lent lc = lend(c);
    ASSERT_EQ(kkt_factor_run(&g, h.model(), 60, lc.colptr.data(), lc.rowidx.data(), lc.diag.data(),
                             lc.values.data(), nullptr), 0);
    Lent lo = lc;
    lo.rowidx[size_t(lo.colptr[0])] = 59;   // column 0: row 1 becomes row 59
    lo.rowidx[size_t(lo.colptr[59])] = 0;  // column 59: row 58 becomes row 0
    const int rc = kkt_factor_numeric(g, h.model(), lo.colptr.data(), lo.rowidx.data(), lo.diag.data(),
                                      lo.values.data(), nullptr);
    EXPECT_EQ(rc, ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(detached(g));
    kkt_factor_free(g, h.env());
    kkt_factor_free(slot, h.env());
}

TEST(KktFactor, BadInputIsRefused) {
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    EXPECT_EQ(kkt_factor_create(h.env(), -1, &f), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(kkt_factor_create(h.env(), 2, nullptr), ERR_NULL_ARGUMENT);
    ASSERT_EQ(kkt_factor_create(h.env(), 2, &f), 0);
    const std::vector<int64_t> colptr = {0, 0, 0};
    const std::vector<double> diag = {1.0, -1.0};
    EXPECT_EQ(kkt_factor_analyse(f, h.model(), nullptr, nullptr, diag.data(), nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(kkt_factor_analyse(f, h.model(), colptr.data(), nullptr, nullptr, nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(kkt_factor_analyse(nullptr, h.model(), colptr.data(), nullptr, diag.data(), nullptr, nullptr), ERR_NULL_ARGUMENT);
    // Not analysed: the factorization finds no structure.
    EXPECT_EQ(kkt_factor_numeric(f, h.model(), colptr.data(), nullptr, diag.data(), nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_TRUE(detached(f));
    std::vector<double> x(2);
    EXPECT_EQ(kkt_factor_solve(f, h.model(), nullptr, x.data()), ERR_NULL_ARGUMENT);
    kkt_factor_free(f, h.env());
    kkt_factor_free(nullptr, h.env());
    EXPECT_EQ(kkt_factor_run(nullptr, h.model(), 2, colptr.data(), nullptr, diag.data(), nullptr, nullptr),
              ERR_NULL_ARGUMENT);
    // The barrier's entries without their records.
    CholeskyFactor *normal = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 0, &normal), 0);
    EXPECT_EQ(barrier_kkt_factor(h.model(), nullptr, normal, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_kkt_solve(h.model(), normal, x.data(), x.data(), x.data(), x.data()), ERR_NULL_ARGUMENT);
    cholesky_factor_free(h.env(), normal);
    EXPECT_EQ(h.live(), before);
}

// A limit already reached: the analysis stops at once, the new factor is
// not kept, 0 is returned and the status stays.
TEST(KktFactor, LimitLeavesTheSlotEmpty) {
    const Lent l = lend(random_kkt(40, 10, 1e-3, 0.0, 5));
    HookedEnv h;
    const long before = h.live();
    h.model()->status = KSM_WORK_LIMIT;
    CholeskyFactor *slot = nullptr;
    EXPECT_EQ(kkt_factor_run(&slot, h.model(), l.n, l.colptr.data(), l.rowidx.data(), l.diag.data(),
                             l.values.data(), nullptr), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    EXPECT_EQ(h.live(), before);
}

// Every allocation of creating, analysing, factoring and solving failing in
// turn: 10001 with nothing kept, or a correct solution.
TEST(KktAllocation, FailureSweep) {
    const SymMatrix a = random_kkt(60, 25, 1e-3, 0.3, 8, 10, 6);
    const Lent l = lend(a);
    const std::vector<double> b(size_t(a.n), 1.0);
    for (long budget = 0;; budget++) {
        HookedEnv h;
        const long before = h.live();
        h.fail_after(budget);
        CholeskyFactor *slot = nullptr;
        int rc = kkt_factor_run(&slot, h.model(), l.n, l.colptr.data(), l.rowidx.data(), l.diag.data(),
                                l.values.data(), nullptr);
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(h.live(), before) << "budget " << budget;
            continue;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(detached(slot));
        std::vector<double> x(b.size(), 0.0);
        rc = kkt_factor_solve(slot, h.model(), b.data(), x.data());
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        h.never_fail();
        if (rc == 0) {
            std::vector<double> y(b.size(), 0.0);
            ASSERT_EQ(kkt_factor_solve(slot, h.model(), b.data(), y.data()), 0);
            EXPECT_EQ(x, y);
        }
        kkt_factor_free(slot, h.env());
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

// The same for the barrier's augmented system, on a model whose row-wise
// copy exists already: 10001 with no KKT factor kept and the model as it
// was, or the normal-equations solution.
TEST(KktAllocation, AugmentedFailureSweep) {
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (long budget = 0;; budget++) {
        Augmented t;
        ASSERT_NO_FATAL_FAILURE(t.load("afiro"));
        ASSERT_EQ(cholesky_numeric(t.model, barrier_test::normal_view(t.model, &t.bw), t.normal, nullptr), 0);
        cholesky_factor_free(t.model->env, t.normal->kkt_factor);
        t.normal->kkt_factor = nullptr;
        const long before = t.h.live();
        t.h.fail_after(budget);
        int rc = cholesky_numeric(t.model, barrier_test::normal_view(t.model, &t.bw), t.normal, nullptr);
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            t.h.never_fail();
            EXPECT_EQ(t.normal->kkt_factor, nullptr);
            EXPECT_EQ(t.h.live(), before) << "budget " << budget;
            continue;
        }
        std::vector<double> first(static_cast<size_t>(t.n + t.m)), second(static_cast<size_t>(t.m));
        const std::vector<double> r(size_t(t.n + 2 * t.m), 1.0);
        rc = barrier_kkt_solve(t.model, t.normal, first.data(), second.data(), r.data(), r.data() + t.n + t.m);
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        t.h.never_fail();
        ASSERT_NO_FATAL_FAILURE(expect_normal_solution(&t, 4));
        if (rc == 0) break;
    }
}

}  // namespace
