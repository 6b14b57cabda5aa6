// Small LPs with known optima and a hand-built simplex workspace for the
// tests of the primal simplex.
//
// An LpCase gives rows lo <= A x <= hi (either side may be infinite) and
// column bounds; the workspace is built the way the simplex reads it:
// row i becomes A_i x + s_i = hi_i with the slack in [0, hi_i - lo_i]
// (a row with only a lower side is negated first).  The arrays of the
// workspace come from the model's environment, so that the primal's own
// allocations and frees match; the fixture frees everything it made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/counting_heap.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/fractional_basis.h"
#include "simplex/simplex_work.h"

// Runs the primal simplex on a loaded model: success when it returned 0
// and left its outcome in the workspace's status.
inline ::testing::AssertionResult primal_simplex_settles(Model *model, WorkCounter *wc) {
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    const int rc = primal_simplex(model, wc, &outcome, &final_status);
    if (rc == 0 && outcome == SIMPLEX_RUN_NONE) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "code " << rc << ", outcome " << outcome << ", final status " << final_status;
}

// The steps of the primal simplex, run where none of them may end the
// run: an outcome handed on beside the code fails the test.
inline int primal_step_code(int rc, SimplexRunOutcome outcome, int final_status) {
    EXPECT_EQ(outcome, SIMPLEX_RUN_NONE) << "final status " << final_status;
    return rc;
}
inline int warm_start_step(Model *model, const int32_t *status, WorkCounter *wc) {
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    const int rc = primal_warm_start<double>(model, status, wc, &outcome, &final_status);
    return primal_step_code(rc, outcome, final_status);
}
inline int refactor_step(SimplexWork *sw, WorkCounter *wc) {
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    const int rc = primal_refactor<double>(sw, wc, &outcome, &final_status);
    return primal_step_code(rc, outcome, final_status);
}
inline int iterate_step(SimplexWork *sw, WorkCounter *wc, bool *decided) {
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    const int rc = primal_iterate<double>(sw, wc, decided, &outcome, &final_status);
    return primal_step_code(rc, outcome, final_status);
}
inline int start_pivots_step(SimplexWork *sw, WorkCounter *wc) {
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    const int rc = primal_start_pivots<double>(sw, wc, &outcome, &final_status);
    return primal_step_code(rc, outcome, final_status);
}

constexpr double LP_INF = 1e30;

struct LpCase {
    std::string name;
    std::vector<std::vector<double>> a;  // [row][column]
    std::vector<double> row_lo, row_hi;
    std::vector<double> obj, lb, ub;
    int expect_status = KSM_OPTIMAL;
    double expect_obj = 0.0;
};

template <typename T>
T *env_array(Env *env, size_t count) {
    return static_cast<T *>(env_calloc(env, count == 0 ? 1 : count, sizeof(T)));
}

template <typename T>
T *env_copy(Env *env, const std::vector<T> &v) {
    T *p = env_array<T>(env, v.size());
    for (size_t k = 0; k < v.size(); k++) p[k] = v[k];
    return p;
}

class PrimalBench {
public:
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    SimplexWork *sw = nullptr;
    WorkCounter wc{};
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    LpCase lp;
    std::vector<double> row_sign;  // -1 for rows negated to read A x + s = b
    // -1 for columns with only an upper bound, stored negated (x' = -x with
    // lower bound -ub) the way the LP driver hands them to the simplex.
    std::vector<double> col_sign;
    bool negate_upper_only = true;
    // The workspace runs the extended-precision build (set by load).
    bool extended = false;

    // heap, when given, takes every allocation of the environment.
    void open_env(CountingHeap *heap = nullptr) {
        if (heap != nullptr) {
            ASSERT_EQ(KSMemptyenvadvnocheck(&env, CountingHeap::do_malloc, CountingHeap::do_calloc,
                                            CountingHeap::do_realloc, CountingHeap::do_free,
                                            nullptr, nullptr, heap),
                      0);
        } else {
            ASSERT_EQ(KSMemptyenv(&env), 0);
        }
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMnewmodel(env, &model, "primal", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        work_counter_init(&wc, 0);
    }

    // Builds the workspace of lp; pricing sets SimplexPricing (-1
    // automatic); with ext the workspace is in the extended build.
    void load(const LpCase &c, int pricing = -1, bool ext = false) {
        if (env == nullptr) open_env();
        close_work();
        lp = c;
        extended = ext;
        Env *e = model->env;
        ASSERT_EQ(KSMsetintparam(model->env, "SimplexPricing", pricing), 0);
        const int32_t m = static_cast<int32_t>(c.row_hi.size());
        const int32_t n = static_cast<int32_t>(c.obj.size());
        row_sign.assign(m, 1.0);
        col_sign.assign(n, 1.0);
        for (int32_t j = 0; j < n; j++)
            if (negate_upper_only && c.lb[j] <= -LP_INF && c.ub[j] < LP_INF) col_sign[j] = -1.0;
        std::vector<int64_t> start;
        std::vector<int32_t> len, ind;
        std::vector<double> val;
        std::vector<double> rhs(m), lb(n + m), ub(n + m), obj(n + m, 0.0);
        for (int32_t i = 0; i < m; i++) {
            double lo = c.row_lo[i], hi = c.row_hi[i];
            if (hi >= LP_INF) {
                row_sign[i] = -1.0;
                std::swap(lo, hi);
                lo = -lo;
                hi = -hi;
            }
            rhs[i] = hi;
            lb[n + i] = 0.0;
            ub[n + i] = lo <= -LP_INF ? LP_INF : hi - lo;
        }
        for (int32_t j = 0; j < n; j++) {
            start.push_back(static_cast<int64_t>(ind.size()));
            for (int32_t i = 0; i < m; i++) {
                if (c.a[i][j] == 0.0) continue;
                ind.push_back(i);
                val.push_back(c.a[i][j] * row_sign[i] * col_sign[j]);
            }
            len.push_back(static_cast<int32_t>(ind.size() - start.back()));
            lb[j] = col_sign[j] < 0 ? -c.ub[j] : c.lb[j];
            ub[j] = col_sign[j] < 0 ? LP_INF : c.ub[j];
            obj[j] = c.obj[j] * col_sign[j];
        }
        start.push_back(static_cast<int64_t>(ind.size()));
        std::vector<int64_t> rstart;
        std::vector<int32_t> rlen, rcol;
        std::vector<double> rval;
        for (int32_t i = 0; i < m; i++) {
            rstart.push_back(static_cast<int64_t>(rcol.size()));
            for (int32_t j = 0; j < n; j++) {
                if (c.a[i][j] == 0.0) continue;
                rcol.push_back(j);
                rval.push_back(c.a[i][j] * row_sign[i] * col_sign[j]);
            }
            rlen.push_back(static_cast<int32_t>(rcol.size() - rstart.back()));
        }
        rstart.push_back(static_cast<int64_t>(rcol.size()));

        sw = env_array<SimplexWork>(e, 1);
        ASSERT_NE(sw, nullptr);
        model->simplex = sw;
        sw->model = model;
        sw->lp.num_rows = m;
        sw->lp.num_cols = n;
        sw->lp.nnz = static_cast<int64_t>(ind.size());
        sw->lp.col_start = env_copy(e, start);
        sw->lp.col_len = env_copy(e, len);
        sw->lp.row_ind = env_copy(e, ind);
        sw->lp.values = env_copy(e, val);
        sw->lp.row_start = env_copy(e, rstart);
        sw->lp.row_len = env_copy(e, rlen);
        sw->lp.row_col = env_copy(e, rcol);
        sw->lp.row_val = env_copy(e, rval);
        sw->lp.rhs = env_copy(e, rhs);
        sw->lp.lb = env_copy(e, lb);
        sw->lp.ub = env_copy(e, ub);
        sw->lp.obj = env_copy(e, obj);
        sw->basis.status = env_array<int32_t>(e, n + m);
        sw->marks = env_array<int32_t>(e, n + m);
        sw->pricing.row_state = env_array<uint8_t>(e, m + 1);
        sw->dense_a = env_array<double>(e, m + 1);
        sw->extended = ext ? 1 : 0;
        if (ext)
            alloc_build(&sw->arrays_x, e, m, n);
        else
            alloc_build(&sw->arrays_d, e, m, n);
        sw->basis.stmp_fixes = 100;
        sw->basis.parked_list = env_array<int32_t>(e, 100);
        sw->lp.obj_scale = 1.0;
        sw->lp.inf_bound = LP_INF;
        sw->run.feas_tol = 1e-6;
        sw->run.opt_tol = 1e-6;
        sw->factor.markowitz_tol = 0.0078125;
        sw->ratio.pivot_tol = 3e-8;
        sw->run.big_tol = 3e-6;
        sw->run.zero_tol = 1e-13;
        sw->run.fix_tol = 0.0;
        sw->run.iteration_limit = 1e100;
        sw->factor.simplex_allocs = 5;
        sw->factor.endfac = 1;
        sw->basis.warm_basis = -1;
        sw->ratio.pw_ratio = 1;
        sw->run.primdual_switch = 0;
        sw->run.pricing = pricing;
        sw->lp.obj_sense = 1;
        sw->run.perturb_value = 0.0002;
        sw->run.perturb_iter = -1;
        sw->lp.bounds_unchecked = 1;
        sw->lp.bad_bound_var = -1;
        sw->factor.refactor_min_updates = static_cast<int32_t>(std::pow(std::max(1, m), 0.45));
        sw->factor.lu_update_limit = std::max(20, static_cast<int32_t>(std::pow(std::max(1, m), 0.7)));
        sw->status = 1;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        if (ext) {
            ASSERT_EQ(factor_create<long double>(sw), 0);
        } else {
            ASSERT_EQ(factor_create<double>(sw), 0);
        }
    }

    // The value arrays and work vectors of one build.
    template <typename Real>
    static void alloc_build(SimplexArrays<Real> *b, Env *e, int32_t m, int32_t n) {
        b->xb = env_array<Real>(e, m + 1);
        b->dj = env_array<Real>(e, n + m);
        b->dense_b = env_array<Real>(e, n + m + 1);
        for (auto vec : {&b->ftran_col, &b->work_vec_a, &b->work_vec_b, &b->btran_row}) {
            *vec = env_array<SparseVectorT<Real>>(e, 1);
            (*vec)->idx = env_array<int32_t>(e, m + 1);
            (*vec)->val = env_array<Real>(e, m + 1);
        }
    }
    template <typename Real>
    static void free_build(SimplexArrays<Real> *b, Env *e) {
        for (auto vec : {b->ftran_col, b->work_vec_a, b->work_vec_b, b->btran_row}) {
            if (vec == nullptr) continue;
            env_free(e, vec->idx);
            env_free(e, vec->val);
            env_free(e, vec);
        }
        for (void *p : {(void *)b->xb, (void *)b->dj, (void *)b->dense_b}) env_free(e, p);
    }

    void close_work() {
        if (sw == nullptr) return;
        Env *e = model->env;
        primal_pricing_free(sw);
        factor_free(sw);
        free_build(&sw->arrays_d, e);
        free_build(&sw->arrays_x, e);
        intbasis_solutions_free(sw);
        for (void *p : {(void *)sw->lp.col_start,
                        (void *)sw->lp.col_len,
                        (void *)sw->lp.row_ind,
                        (void *)sw->lp.values,
                        (void *)sw->lp.row_start,
                        (void *)sw->lp.row_len,
                        (void *)sw->lp.row_col,
                        (void *)sw->lp.row_val,
                        (void *)sw->lp.rhs,
                        (void *)sw->lp.lb,
                        (void *)sw->lp.ub,
                        (void *)sw->lp.obj,
                        (void *)sw->basis.status,
                        (void *)sw->marks,
                        (void *)sw->pricing.row_state,
                        (void *)sw->dense_a,
                        (void *)sw->basis.parked_list,
                        (void *)sw->basis.superbasic_idx,
                        (void *)sw->basis.superbasic_val})
            env_free(e, p);
        env_free(e, sw);
        sw = nullptr;
        model->simplex = nullptr;
    }

    void close() {
        close_work();
        if (model != nullptr) KSMfreemodel(model);
        if (env != nullptr) KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
    }

    // Runs the primal simplex of the workspace's build; its return code,
    // how it ended in outcome.
    int solve() {
        return extended ? primal_simplex_ext(model, &wc, &outcome, &final_status)
                        : primal_simplex(model, &wc, &outcome, &final_status);
    }

    // Value of variable j as the build holds it.
    long double value(int j) const {
        return extended ? primal_var_value<long double>(sw, j)
                        : (long double)primal_var_value<double>(sw, j);
    }

    int m() const { return sw->lp.num_rows; }
    int n() const { return sw->lp.num_cols; }

    // Column values of the current point.
    std::vector<double> x() const {
        std::vector<double> v(n());
        for (int j = 0; j < n(); j++) v[j] = double(value(j)) * col_sign[j];
        return v;
    }
    double objective() const {
        double s = 0.0;
        std::vector<double> v = x();
        for (int j = 0; j < n(); j++) s += lp.obj[j] * v[j];
        return s;
    }

    // Largest violation of rows and column bounds of the original LP.
    double primal_violation() const {
        std::vector<double> v = x();
        double worst = 0.0;
        for (int j = 0; j < n(); j++) {
            if (lp.lb[j] > -LP_INF) worst = std::max(worst, lp.lb[j] - v[j]);
            if (lp.ub[j] < LP_INF) worst = std::max(worst, v[j] - lp.ub[j]);
        }
        for (int i = 0; i < m(); i++) {
            double act = 0.0;
            for (int j = 0; j < n(); j++) act += lp.a[i][j] * v[j];
            if (lp.row_lo[i] > -LP_INF) worst = std::max(worst, lp.row_lo[i] - act);
            if (lp.row_hi[i] < LP_INF) worst = std::max(worst, act - lp.row_hi[i]);
        }
        return worst;
    }

    // Duals from the basis by dense elimination (B^T y = c_B), independent
    // of the library's factor.
    std::vector<double> duals() const {
        const int mm = m(), nn = n();
        std::vector<std::vector<double>> bt(mm, std::vector<double>(mm + 1, 0.0));
        const int32_t *head = simplex_basis_header(sw);
        for (int p = 0; p < mm; p++) {
            const int v = head[p];
            // Row p of B^T is column v of [A I].
            if (v >= nn) {
                bt[p][v - nn] = 1.0;
            } else {
                for (int64_t k = sw->lp.col_start[v]; k < sw->lp.col_start[v] + sw->lp.col_len[v];
                     k++)
                    bt[p][sw->lp.row_ind[k]] = sw->lp.values[k];
            }
            bt[p][mm] = v < nn ? sw->lp.obj[v] : 0.0;
        }
        for (int c = 0; c < mm; c++) {
            int piv = c;
            for (int r = c + 1; r < mm; r++)
                if (std::fabs(bt[r][c]) > std::fabs(bt[piv][c])) piv = r;
            std::swap(bt[c], bt[piv]);
            const double d = bt[c][c];
            if (d == 0.0) continue;
            for (int r = 0; r < mm; r++) {
                if (r == c || bt[r][c] == 0.0) continue;
                const double f = bt[r][c] / d;
                for (int k = c; k <= mm; k++) bt[r][k] -= f * bt[c][k];
            }
        }
        std::vector<double> y(mm);
        for (int i = 0; i < mm; i++) y[i] = bt[i][i] != 0.0 ? bt[i][mm] / bt[i][i] : 0.0;
        return y;
    }

    // Largest dual infeasibility of the nonbasic variables (reduced costs
    // with the wrong sign for their bound) and largest |d_j| of a basic
    // variable (complementarity).
    void dual_check(double *dual_infeas, double *basic_dj) const {
        std::vector<double> y = duals();
        const int nn = n();
        *dual_infeas = 0.0;
        *basic_dj = 0.0;
        for (int j = 0; j < nn + m(); j++) {
            double d;
            if (j >= nn) {
                d = -y[j - nn];
            } else {
                d = sw->lp.obj[j];
                for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j];
                     k++)
                    d -= sw->lp.values[k] * y[sw->lp.row_ind[k]];
            }
            const int st = sw->basis.status[j];
            const bool fixed = sw->lp.ub[j] - sw->lp.lb[j] <= 1e-12;
            if (st >= 0) {
                *basic_dj = std::max(*basic_dj, std::fabs(d));
            } else if (fixed) {
                continue;
            } else if (st == NONBASIC_AT_LOWER) {
                *dual_infeas = std::max(*dual_infeas, -d);
            } else if (st == NONBASIC_AT_UPPER) {
                *dual_infeas = std::max(*dual_infeas, d);
            } else {
                *dual_infeas = std::max(*dual_infeas, std::fabs(d));
            }
        }
    }

    // The optimality conditions of the solved LP: the point is feasible,
    // no nonbasic reduced cost has the wrong sign and the basic ones are 0.
    void expect_kkt(const std::string &label) const {
        EXPECT_LE(primal_violation(), 1e-6) << label;
        double dinf = 0.0, bdj = 0.0;
        dual_check(&dinf, &bdj);
        EXPECT_LE(dinf, 1e-6) << label;
        EXPECT_LE(bdj, 1e-7) << label;
    }
};

// Random LPs that are feasible by construction (a known point satisfies
// every row) and bounded (every column is boxed or the costs keep it from
// running away); the optimality conditions certify the result.
inline LpCase random_case(uint32_t seed, int m, int n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 9);
    LpCase c;
    c.name = "random" + std::to_string(seed);
    c.a.assign(m, std::vector<double>(n, 0.0));
    std::vector<double> x0(n);
    for (int j = 0; j < n; j++) {
        const int kind = pick(rng);
        double lo = -2.0 + u(rng), hi = 2.0 + u(rng);
        if (kind == 0) lo = -LP_INF;  // upper bound only
        if (kind == 1) hi = LP_INF;   // lower bound only
        if (kind == 2) hi = lo;       // fixed
        c.lb.push_back(lo);
        c.ub.push_back(hi);
        x0[j] = kind == 0 ? hi - 0.5 : (kind == 1 ? lo + 0.5 : (kind == 2 ? lo : 0.5 * (lo + hi)));
        c.obj.push_back(u(rng));
        // Columns open to one side get a cost that pushes back.
        if (kind == 0) c.obj.back() = -std::fabs(c.obj.back()) - 0.1;
        if (kind == 1) c.obj.back() = std::fabs(c.obj.back()) + 0.1;
    }
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++)
            if (pick(rng) < 4) c.a[i][j] = std::round(u(rng) * 40.0) / 10.0;
        double act = 0.0;
        for (int j = 0; j < n; j++) act += c.a[i][j] * x0[j];
        const int kind = pick(rng);
        if (kind < 3) {
            c.row_lo.push_back(act);
            c.row_hi.push_back(act);
        } else if (kind < 6) {
            c.row_lo.push_back(-LP_INF);
            c.row_hi.push_back(act + 1.0);
        } else if (kind < 9) {
            c.row_lo.push_back(act - 1.0);
            c.row_hi.push_back(LP_INF);
        } else {
            c.row_lo.push_back(act - 0.5);
            c.row_hi.push_back(act + 0.5);
        }
    }
    return c;
}

// Dense solve B z = a for the current basis header (columns of [A I]).
inline std::vector<double> basis_solve(const SimplexWork *sw, std::vector<double> a) {
    const int m = sw->lp.num_rows, n = sw->lp.num_cols;
    std::vector<std::vector<double>> b(m, std::vector<double>(m, 0.0));
    const int32_t *head = simplex_basis_header(sw);
    for (int p = 0; p < m; p++) {
        const int v = head[p];
        if (v >= n) {
            b[v - n][p] = 1.0;
            continue;
        }
        for (int64_t k = sw->lp.col_start[v]; k < sw->lp.col_start[v] + sw->lp.col_len[v]; k++)
            b[sw->lp.row_ind[k]][p] = sw->lp.values[k];
    }
    std::vector<int> perm(m);
    for (int c = 0; c < m; c++) {
        int piv = c;
        for (int r = c + 1; r < m; r++)
            if (std::fabs(b[r][c]) > std::fabs(b[piv][c])) piv = r;
        std::swap(b[c], b[piv]);
        std::swap(a[c], a[piv]);
        for (int r = c + 1; r < m; r++) {
            const double f = b[r][c] / b[c][c];
            for (int k = c; k < m; k++) b[r][k] -= f * b[c][k];
            a[r] -= f * a[c];
        }
    }
    std::vector<double> z(m);
    for (int c = m - 1; c >= 0; c--) {
        double t = a[c];
        for (int k = c + 1; k < m; k++) t -= b[c][k] * z[k];
        z[c] = t / b[c][c];
    }
    return z;
}
