// A workspace over random columns with a factor made by the library's own
// factorization and installed as basis installation leaves it (positions
// in pivot order, identity U order, step kinds), with residual checks of
// FTRAN and BTRAN against the basis matrix.  Shared by the solve and the
// dense-phase tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/lu_solve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"


// A basis matrix source: m rows, n structural columns.  Structural j has
// its "home" entry (magnitude 2 to 4) in row home[j] and up to `extra`
// further entries in [-1, 1].
struct LpColumns {
    int32_t m = 0;
    std::vector<int64_t> start;
    std::vector<int32_t> len;
    std::vector<int32_t> rows;
    std::vector<double> vals;
    int32_t n() const { return int32_t(len.size()); }
};

inline LpColumns random_columns(int32_t m, int32_t n, int32_t extra, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    LpColumns a;
    a.m = m;
    for (int32_t j = 0; j < n; j++) {
        a.start.push_back(int64_t(a.rows.size()));
        std::vector<int32_t> used;
        int32_t home = j % m;
        used.push_back(home);
        a.rows.push_back(home);
        a.vals.push_back((rng() & 1 ? 1 : -1) * (2.0 + 2.0 * unit(rng)));
        int32_t want = int32_t(rng() % uint32_t(extra + 1));
        for (int32_t t = 0; t < want; t++) {
            int32_t r = int32_t(rng() % uint32_t(m));
            if (std::find(used.begin(), used.end(), r) != used.end()) continue;
            used.push_back(r);
            a.rows.push_back(r);
            a.vals.push_back(2.0 * unit(rng) - 1.0);
        }
        a.len.push_back(int32_t(used.size()));
    }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}

// Columns whose first k form a dense block over rows 0..k-1 (each entry
// present with the given density, the diagonal always, magnitude up to 1
// off the diagonal); columns k..n-1 are sparse.  With structurals 0..k-1
// and the slacks of rows k..m-1 as basis, the nucleus is the dense block.
inline LpColumns dense_block_columns(int32_t m, int32_t n, int32_t k, double density,
                                     uint32_t seed) {
    // A plain 64-bit generator: the large blocks draw a million numbers.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    auto unit = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    };
    LpColumns a;
    a.m = m;
    for (int32_t j = 0; j < n; j++) {
        a.start.push_back(int64_t(a.rows.size()));
        int32_t c = 0;
        if (j < k) {
            for (int32_t i = 0; i < k; i++) {
                if (i != j && unit() >= density) continue;
                a.rows.push_back(i);
                a.vals.push_back(i == j ? 1.0 + unit() : 2.0 * unit() - 1.0);
                c++;
            }
        } else {
            a.rows.push_back(j % m);
            a.vals.push_back(1.0);
            c = 1;
        }
        a.len.push_back(c);
    }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}

// The 8 x 8 block H_ij = 360360 / (i + j - 1) (integers, cond about 1.5e10)
// over rows and columns 0..7, beside the unit slacks of rows 8..11: the
// basis is columns 0..7 and those slacks.
inline constexpr int32_t kHilbertOrder = 8;
inline constexpr int32_t kHilbertRows = 12;

inline LpColumns hilbert_columns() {
    LpColumns a;
    a.m = kHilbertRows;
    for (int32_t j = 0; j < kHilbertOrder; j++) {
        a.start.push_back(int64_t(a.rows.size()));
        for (int32_t i = 0; i < kHilbertOrder; i++) {
            a.rows.push_back(i);
            a.vals.push_back(360360.0 / (i + j + 1));
        }
        a.len.push_back(kHilbertOrder);
    }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}

inline std::vector<int32_t> hilbert_head() {
    std::vector<int32_t> head;
    for (int32_t j = 0; j < kHilbertOrder; j++) head.push_back(j);
    for (int32_t i = kHilbertOrder; i < kHilbertRows; i++) head.push_back(kHilbertOrder + i);
    return head;
}

// The integer solution of both systems: x* by variable, y* by row.
inline double hilbert_solution(int32_t k) { return (k % 2 == 0 ? 1.0 : -1.0) * (k + 1); }

// A vector with buffers of m entries owned by the test.
template <typename Real>
struct TestVec {
    std::vector<int32_t> idx;
    std::vector<Real> val;
    SparseVectorT<Real> v{};
    explicit TestVec(int32_t m) : idx(size_t(m) + 1, 0), val(size_t(m) + 1, Real(0)) {
        v.idx = idx.data();
        v.val = val.data();
    }
    // Dense copy by index (count -1 dense, else packed).
    std::vector<long double> dense(int32_t m) const {
        std::vector<long double> x(size_t(m), 0.0L);
        if (v.count < 0)
            for (int32_t i = 0; i < m; i++) x[size_t(i)] = v.val[i];
        else
            for (int32_t k = 0; k < v.count; k++) x[size_t(v.idx[k])] += v.val[k];
        return x;
    }
    void set_dense(const std::vector<double> &x) {
        for (size_t i = 0; i < x.size(); i++) v.val[i] = Real(x[i]);
        v.count = -1;
    }
    void set_sparse(const std::vector<std::pair<int32_t, double>> &e) {
        v.count = int32_t(e.size());
        for (size_t k = 0; k < e.size(); k++) {
            v.idx[k] = e[k].first;
            v.val[k] = Real(e[k].second);
        }
    }
};

template <typename Real>
class LuSolveTest : public ::testing::Test {
protected:
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    SimplexWork work{};
    LpColumns cols;
    WorkCounter counter{};
    int64_t start_cap = 0;     // fact-space capacity to start from (0: the estimate)
    int32_t exact_grows = 0;   // enlargements to a capacity the factorization asked for

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMnewmodel(env, &model, "lu", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        work_counter_init(&counter, 0);
        counter.rate = 1.0;
    }
    void TearDown() override {
        factor_free(&work);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    BasisFactorT<Real> *f() { return simplex_arrays<Real>(&work)->lu; }
    int32_t m() const { return cols.m; }

    // Loads the columns, creates the factor, factorizes the basis `head`
    // (growing the fact space as basis installation does) and installs the
    // fresh factor in pivot order.  Returns the number of dropped
    // positions.
    int32_t build(const LpColumns &a, const std::vector<int32_t> &head) {
        int32_t dropped = 0;
        EXPECT_EQ(factorize(a, head, &dropped), 0);
        install();
        return dropped;
    }

    // The factorization of build without the installation: the result of
    // the last factorization (0, or its error code), the fact space grown
    // as basis installation grows it.
    int factorize(const LpColumns &a, const std::vector<int32_t> &head, int32_t *dropped) {
        cols = a;
        work.model = model;
        work.lp.num_rows = a.m;
        work.lp.num_cols = a.n();
        work.lp.nnz = int64_t(a.rows.size());
        work.lp.col_start = cols.start.data();
        work.lp.col_len = cols.len.data();
        work.lp.row_ind = cols.rows.data();
        work.lp.values = cols.vals.data();
        work.run.zero_tol = 1e-13;
        work.factor.markowitz_tol = 0.0078125;
        work.factor.lu_update_limit = 20;
        work.factor.simplex_allocs = 5;
        work.lp.inf_bound = 1e30;
        work.extended = std::is_same_v<Real, double> ? 0 : 1;
        EXPECT_EQ(factor_create<Real>(&work), 0);
        BasisFactorT<Real> *fc = f();
        if (start_cap > 0) {
            EXPECT_EQ(factor_fact_realloc(model->env, fc, start_cap), 0);
        }
        for (int32_t p = 0; p < a.m; p++) fc->head[p] = head[size_t(p)];
        int32_t error = 0;
        for (;;) {
            fc->scratch->used = 0;
            fc->fact_low = 0;
            fc->fact_high = fc->fact_cap - 1;
            int rc = lu_factorize(&work, fc, dropped, &error, &counter);
            EXPECT_EQ(error, 0);
            if (rc != -1) return rc;
            if (fc->fact_high == fc->fact_cap) exact_grows++;
            int64_t cap = fc->fact_high == fc->fact_cap ? fc->fact_cap
                                                        : int64_t(1.5 * double(fc->fact_cap));
            EXPECT_EQ(factor_fact_realloc(model->env, fc, cap), 0);
            fc->fact_grows++;
        }
    }

    // What basis installation does after a successful factorization:
    // positions renumbered into pivot order, identity U order, step kinds.
    void install() {
        BasisFactorT<Real> *fc = f();
        const int32_t mm = fc->dim;
        std::vector<int32_t> h(static_cast<size_t>(mm));
        for (int32_t k = 0; k < mm; k++) h[size_t(k)] = fc->head[fc->step_pos[k]];
        for (int32_t k = 0; k < mm; k++) fc->head[k] = h[size_t(k)];
        fc->l_size = mm + fc->l_start[mm];
        fc->u_size = mm + fc->u_start[mm];
        fc->u_slot = fc->step_pos;
        fc->u_order = fc->pos_step;
        for (int32_t k = 0; k < mm; k++) {
            fc->eta_first[k] = 2000000000;
            fc->step_pos[k] = fc->pos_step[k] = k;
            fc->uc_end[k] = fc->uc_start[k + 1];
            fc->u_end[k] = fc->u_cap[k] = fc->u_start[k + 1];
        }
        fc->u_order_len = mm;
        fc->blk_count = 0;
        for (int32_t k = 0; k < mm; k++) {
            if (k < fc->n_slack) {
                fc->u_kind[k] = -1;
            } else if (k < fc->n_lead) {
                fc->u_kind[k] = k - fc->n_slack;
                fc->blk_list[k - fc->n_slack] = k;
                fc->blk_count++;
            } else {
                fc->u_kind[k] = -2;
            }
        }
        // The factorization uses the list area as scratch.
        std::fill(fc->work_list, fc->work_list + 2 * mm + 1, 0);
        fc->eta_count = 0;
        fc->eta_nnz = 0;
    }

    // Column j of [A I] by row.
    std::vector<long double> column(int32_t j) const {
        std::vector<long double> c(size_t(cols.m), 0.0L);
        if (j >= cols.n()) {
            c[size_t(j - cols.n())] = 1;
            return c;
        }
        for (int64_t k = cols.start[j]; k < cols.start[j] + cols.len[j]; k++)
            c[size_t(cols.rows[k])] = cols.vals[k];
        return c;
    }

    // ||B x - b||inf / ||b||inf with x by position and b by row.
    double ftran_residual(const std::vector<long double> &x, const std::vector<long double> &b) {
        std::vector<long double> r = b;
        for (int32_t p = 0; p < m(); p++) {
            const long double xp = x[size_t(p)];
            const int32_t j = f()->head[p];
            if (xp == 0) continue;
            if (j >= cols.n()) {
                r[size_t(j - cols.n())] -= xp;
                continue;
            }
            for (int64_t q = cols.start[size_t(j)]; q < cols.start[size_t(j) + 1]; q++)
                r[size_t(cols.rows[size_t(q)])] -= cols.vals[size_t(q)] * xp;
        }
        return double(norm(r) / norm(b));
    }

    // ||y^T B - c^T||inf / ||c||inf with y by row and c by position.
    double btran_residual(const std::vector<long double> &y, const std::vector<long double> &c) {
        long double worst = 0;
        for (int32_t p = 0; p < m(); p++) {
            const int32_t j = f()->head[p];
            long double s = 0;
            if (j >= cols.n()) {
                s = y[size_t(j - cols.n())];
            } else {
                for (int64_t q = cols.start[size_t(j)]; q < cols.start[size_t(j) + 1]; q++)
                    s += y[size_t(cols.rows[size_t(q)])] * cols.vals[size_t(q)];
            }
            worst = std::max(worst, std::fabs(s - c[size_t(p)]));
        }
        return double(worst / norm(c));
    }

    static long double norm(const std::vector<long double> &x) {
        long double s = 0;
        for (long double v : x) s = std::max(s, std::fabs(v));
        return s;
    }

    void expect_scratch_zero() {
        BasisFactorT<Real> *fc = f();
        for (int32_t i = 0; i < m(); i++) {
            ASSERT_EQ(fc->mark[i], 0) << "mark " << i;
            ASSERT_EQ(fc->dense_work[i], Real(0)) << "dense_work " << i;
        }
        for (int32_t i = 0; i < 2 * m(); i++) ASSERT_EQ(fc->work_list[i], 0) << "work_list " << i;
    }

    // Runs FTRAN of b (by row; dense or packed) and checks the residual;
    // returns the result's count.
    int32_t check_ftran(const std::vector<std::pair<int32_t, double>> *sparse,
                        const std::vector<double> *dense, double tol = 1e-9) {
        TestVec<Real> in(m()), out(m());
        std::vector<long double> b(size_t(m()), 0.0L);
        if (sparse) {
            in.set_sparse(*sparse);
            for (auto &e : *sparse) b[size_t(e.first)] = e.second;
        } else {
            in.set_dense(*dense);
            for (int32_t i = 0; i < m(); i++) b[size_t(i)] = (*dense)[size_t(i)];
        }
        factor_ftran(f(), &in.v, &out.v, 0, &counter);
        EXPECT_LT(ftran_residual(out.dense(m()), b), tol);
        expect_scratch_zero();
        return out.v.count;
    }

    int32_t check_btran(const std::vector<std::pair<int32_t, double>> *sparse,
                        const std::vector<double> *dense, double tol = 1e-9) {
        TestVec<Real> in(m()), out(m());
        std::vector<long double> c(size_t(m()), 0.0L);
        if (sparse) {
            in.set_sparse(*sparse);
            for (auto &e : *sparse) c[size_t(e.first)] = e.second;
        } else {
            in.set_dense(*dense);
            for (int32_t i = 0; i < m(); i++) c[size_t(i)] = (*dense)[size_t(i)];
        }
        factor_btran(f(), &in.v, &out.v, &counter);
        EXPECT_LT(btran_residual(out.dense(m()), c), tol);
        expect_scratch_zero();
        return out.v.count;
    }

    // A basis of `structurals` structural columns with distinct home rows
    // (columns 0..structurals-1 when n >= m) and slacks elsewhere.
    static std::vector<int32_t> mixed_head(const LpColumns &a, int32_t structurals) {
        std::vector<int32_t> head;
        std::vector<char> covered(size_t(a.m), 0);
        for (int32_t j = 0; j < structurals; j++) {
            head.push_back(j);
            covered[size_t(j % a.m)] = 1;
        }
        for (int32_t i = 0; i < a.m; i++)
            if (!covered[size_t(i)]) head.push_back(a.n() + i);
        return head;
    }

    std::vector<double> random_dense(uint32_t seed) const {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> x(size_t(cols.m));
        for (double &v : x) v = u(rng);
        return x;
    }

    // Runs the solve tests over a factor: sparse and dense right-hand
    // sides for both solves; expects the sparse kernels on some unit
    // vectors unless the factor is too dense for them.
    void run_solves(uint32_t seed, bool expect_packed = true) {
        std::mt19937 rng(seed);
        const int32_t mm = m();
        int32_t packed_ftran = 0, packed_btran = 0;
        for (int t = 0; t < 6; t++) {
            int32_t j = int32_t(rng() % uint32_t(cols.n()));
            std::vector<std::pair<int32_t, double>> col;
            for (int64_t k = cols.start[j]; k < cols.start[j] + cols.len[j]; k++)
                col.push_back({cols.rows[k], cols.vals[k]});
            check_ftran(&col, nullptr);
            std::vector<std::pair<int32_t, double>> unit{{int32_t(rng() % uint32_t(mm)), 1.0}};
            if (check_ftran(&unit, nullptr) >= 0) packed_ftran++;
            std::vector<std::pair<int32_t, double>> e{{int32_t(rng() % uint32_t(mm)), -2.5}};
            if (check_btran(&e, nullptr) >= 0) packed_btran++;
        }
        if (expect_packed) {
            EXPECT_GT(packed_ftran, 0);
            EXPECT_GT(packed_btran, 0);
        }
        if (mm <= 40) {
            // Small factors: every unit vector, both ways.
            for (int32_t i = 0; i < mm; i++) {
                std::vector<std::pair<int32_t, double>> unit{{i, 1.0}};
                check_ftran(&unit, nullptr);
                check_btran(&unit, nullptr);
            }
        }
        std::vector<double> b = random_dense(seed + 1);
        EXPECT_EQ(check_ftran(nullptr, &b), -1);
        EXPECT_EQ(check_btran(nullptr, &b), -1);
    }
};

