// A simplex workspace loaded by hand from a small LP for the tests of the
// dual simplex, and the checks of a claimed optimum made from the LP
// itself (primal and dual feasibility, complementarity, objective).
//
// The LP: minimise c^T x subject to rows lo_i <= a_i x <= up_i (lo = up
// for an equality, either side infinite) and bounds l <= x <= u.  The
// workspace form is A x + s = b with the slack in [0, 0] for an equality
// and [0, inf) otherwise: a row "<=" stays, a row ">=" is stored negated,
// and a ranged row becomes an equality with an extra range column r in
// [lo, up] (a x - r = 0).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/counting_heap.h"
#include "simplex/dual_pricing.h"
#include "simplex/dual_simplex.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"

constexpr double LP_INF = 1e30;

struct TestLp {
    int m = 0;
    int n = 0;
    std::vector<std::vector<double>> a;  // [row][column]
    std::vector<double> lo, up;          // row activity bounds
    std::vector<double> c, l, u;         // costs and column bounds
    double sense = 1.0;                  // -1: maximise
};

// A dense TestLp from rows given as (coefficients, lower, upper).
inline TestLp make_lp(const std::vector<double> &c, const std::vector<double> &l,
                      const std::vector<double> &u,
                      const std::vector<std::vector<double>> &a, const std::vector<double> &lo,
                      const std::vector<double> &up) {
    TestLp lp;
    lp.n = int(c.size());
    lp.m = int(a.size());
    lp.a = a;
    lp.lo = lo;
    lp.up = up;
    lp.c = c;
    lp.l = l;
    lp.u = u;
    return lp;
}

class DualBench {
public:
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    SimplexWork *sw = nullptr;
    WorkCounter wc{};
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    TestLp lp;
    std::string log;
    // Workspace columns: the LP's columns, then one per ranged row.
    std::vector<int> range_col_of_row;
    std::vector<double> row_sign;  // -1 for a row stored negated

    static void capture(const char *text, void *data) {
        static_cast<std::string *>(data)->append(text);
    }

    // heap, when given, takes every allocation of the environment (the
    // out-of-memory sweeps).
    void open(CountingHeap *heap = nullptr) {
        if (heap != nullptr) {
            ASSERT_EQ(KSMemptyenvadvnocheck(&env, CountingHeap::do_malloc, CountingHeap::do_calloc,
                                            CountingHeap::do_realloc, CountingHeap::do_free,
                                            nullptr, nullptr, heap),
                      0);
        } else {
            ASSERT_EQ(KSMemptyenv(&env), 0);
        }
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMnewmodel(env, &model, "dual", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        model->env->callbacks.log_callback = capture;
        model->env->callbacks.log_callback_data = &log;
        work_counter_init(&wc, 0);
    }

    Env *e() { return model->env; }

    template <typename T>
    T *alloc(size_t count) {
        return static_cast<T *>(env_calloc(e(), std::max<size_t>(count, 1), sizeof(T)));
    }

    // Loads the LP into a fresh workspace hung on the model; with extended
    // the workspace runs the extended-precision build.
    void load(const TestLp &problem, bool extended = false) {
        lp = problem;
        const int m = lp.m;
        range_col_of_row.assign(size_t(m), -1);
        row_sign.assign(size_t(m), 1.0);
        int n = lp.n;
        for (int i = 0; i < m; i++) {
            const bool lo_fin = lp.lo[i] > -LP_INF, up_fin = lp.up[i] < LP_INF;
            if (lo_fin && up_fin && lp.lo[i] != lp.up[i]) range_col_of_row[size_t(i)] = n++;
        }
        sw = alloc<SimplexWork>(1);
        sw->model = model;
        model->simplex = sw;
        sw->lp.num_rows = m;
        sw->lp.num_cols = n;
        // Column-wise matrix.
        std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n));
        std::vector<double> rhs(size_t(m), 0.0);
        std::vector<char> sense(size_t(m), '<');
        for (int i = 0; i < m; i++) {
            const bool lo_fin = lp.lo[i] > -LP_INF, up_fin = lp.up[i] < LP_INF;
            double sign = 1.0;
            if (range_col_of_row[size_t(i)] >= 0) {
                sense[size_t(i)] = '=';
                cols[size_t(range_col_of_row[size_t(i)])].push_back({i, -1.0});
            } else if (lo_fin && up_fin) {
                sense[size_t(i)] = '=';
                rhs[size_t(i)] = lp.up[i];
            } else if (up_fin) {
                rhs[size_t(i)] = lp.up[i];
            } else if (lo_fin) {
                sign = -1.0;
                sense[size_t(i)] = '>';
                rhs[size_t(i)] = -lp.lo[i];
            } else {
                rhs[size_t(i)] = LP_INF;  // free row
            }
            row_sign[size_t(i)] = sign;
            for (int j = 0; j < lp.n; j++)
                if (lp.a[size_t(i)][size_t(j)] != 0.0)
                    cols[size_t(j)].push_back({i, sign * lp.a[size_t(i)][size_t(j)]});
        }
        for (auto &col : cols) std::sort(col.begin(), col.end());
        int64_t nnz = 0;
        for (auto &col : cols) nnz += int64_t(col.size());
        sw->lp.nnz = nnz;
        sw->lp.col_start = alloc<int64_t>(size_t(n + 1));
        sw->lp.col_len = alloc<int32_t>(size_t(n));
        sw->lp.row_ind = alloc<int32_t>(size_t(nnz));
        sw->lp.values = alloc<double>(size_t(nnz));
        int64_t at = 0;
        for (int j = 0; j < n; j++) {
            sw->lp.col_start[j] = at;
            sw->lp.col_len[j] = int32_t(cols[size_t(j)].size());
            for (auto &[i, v] : cols[size_t(j)]) {
                sw->lp.row_ind[at] = i;
                sw->lp.values[at] = v;
                at++;
            }
        }
        sw->lp.col_start[n] = at;
        // Row-wise copy.
        sw->lp.row_start = alloc<int64_t>(size_t(m + 1));
        sw->lp.row_len = alloc<int32_t>(size_t(m));
        sw->lp.row_col = alloc<int32_t>(size_t(nnz));
        sw->lp.row_val = alloc<double>(size_t(nnz));
        for (int64_t k = 0; k < nnz; k++) sw->lp.row_len[sw->lp.row_ind[k]]++;
        for (int i = 0; i < m; i++)
            sw->lp.row_start[i + 1] = sw->lp.row_start[i] + sw->lp.row_len[i];
        std::vector<int64_t> fill(sw->lp.row_start, sw->lp.row_start + m);
        for (int j = 0; j < n; j++)
            for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j];
                 k++) {
                const int64_t p = fill[size_t(sw->lp.row_ind[k])]++;
                sw->lp.row_col[p] = j;
                sw->lp.row_val[p] = sw->lp.values[k];
            }
        // Bounds, costs, senses.
        sw->lp.lb = alloc<double>(size_t(n + m));
        sw->lp.ub = alloc<double>(size_t(n + m));
        sw->lp.obj = alloc<double>(size_t(n + m));
        sw->lp.rhs = alloc<double>(size_t(m));
        sw->lp.sense = alloc<char>(size_t(m));
        for (int j = 0; j < lp.n; j++) {
            sw->lp.lb[j] = lp.l[size_t(j)];
            sw->lp.ub[j] = lp.u[size_t(j)];
            sw->lp.obj[j] = lp.sense * lp.c[size_t(j)];
        }
        for (int i = 0; i < m; i++) {
            const int r = range_col_of_row[size_t(i)];
            if (r >= 0) {
                sw->lp.lb[r] = lp.lo[i];
                sw->lp.ub[r] = lp.up[i];
            }
            sw->lp.rhs[i] = rhs[size_t(i)];
            sw->lp.sense[i] = sense[size_t(i)];
            sw->lp.lb[n + i] = 0.0;
            sw->lp.ub[n + i] = sense[size_t(i)] == '=' ? 0.0 : LP_INF;
        }
        sw->basis.status = alloc<int32_t>(size_t(n + m));
        sw->basis.parked_list = alloc<int32_t>(100);
        sw->basis.stmp_fixes = 100;
        // Tolerances and settings as the load takes them from parameters.
        Env *env = e();
        sw->run.feas_tol = env->pv.FeasibilityTol;
        sw->run.opt_tol = env->pv.OptimalityTol;
        sw->lp.inf_bound = LP_INF;
        sw->run.fix_tol = 1e-12;
        sw->run.zero_tol = 1e-13;
        sw->ratio.pivot_tol = env->pv.KEST_PAR_PIVOTTOL;
        sw->run.big_tol = env->pv.KEST_PAR_BIGTOL;
        sw->factor.markowitz_tol = env->pv.MarkowitzTol;
        sw->factor.endfac = env->pv.KEST_PAR_SIMPLEXENDFAC;
        sw->factor.simplex_allocs = env->pv.KEST_PAR_SIMPLEXALLOCS;
        sw->factor.lu_update_limit = 100;
        sw->factor.refactor_min_updates = int32_t(std::pow(double(m), 0.45));
        sw->run.iteration_limit = 1e100;
        sw->lp.obj_scale = 1.0;
        sw->lp.obj_sense = lp.sense < 0 ? -1 : 1;
        sw->run.obj_multiplier = 1.0;
        sw->lp.orig_rows = m;
        sw->basis.warm_basis = -1;
        sw->run.pricing = env->pv.SimplexPricing;
        sw->pricing.exact_norm = env->pv.KEST_PAR_EXACTNORM;
        sw->run.perturb_scaled = env->pv.PerturbValue;
        sw->run.perturb_iter = env->pv.KEST_PAR_PERTURBITER;
        sw->run.cutoff = 1e100;
        sw->run.cutoff_bound = 1e100;
        sw->run.sdisp_interval = env->pv.KEST_PAR_SDISPINTERVAL;
        sw->run.output_flag = env->pv.OutputFlag;
        sw->ratio.pw_ratio = env->pv.KEST_PAR_SIMPLEXPWRATIO;
        sw->ratio.nondegen_flip = env->pv.KEST_PAR_NONDEGENFLIP;
        sw->lp.obj_min_abs = 1e100;
        for (int j = 0; j < n; j++)
            if (sw->lp.obj[j] != 0)
                sw->lp.obj_min_abs = std::min(sw->lp.obj_min_abs, std::fabs(sw->lp.obj[j]));
        sw->run.cycle_var = -1;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        sw->status = 1;
        sw->lp.bad_bound_var = -1;
        sw->extended = extended ? 1 : 0;
        if (extended) {
            ASSERT_EQ(factor_create<long double>(sw), 0);
        } else {
            ASSERT_EQ(factor_create<double>(sw), 0);
        }
    }

    // Basic value at position p and basis heading of the active build.
    long double basic_value(int p) const {
        return sw->extended ? sw->arrays_x.xb[p] : (long double)sw->arrays_d.xb[p];
    }
    int head(int p) const {
        return sw->extended ? sw->arrays_x.lu->head[p] : sw->arrays_d.lu->head[p];
    }

    // Runs the dual simplex; its return code, how it ended in outcome.
    int solve() { return dual_simplex(model, &wc, &outcome, &final_status); }

    // Point of the LP's own columns at the final basis.
    std::vector<double> point() const {
        const int n = sw->lp.num_cols;
        std::vector<double> x(size_t(n), 0.0);
        for (int j = 0; j < n; j++) {
            const int s = sw->basis.status[j];
            if (s >= 0)
                x[size_t(j)] = double(basic_value(s));
            else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
                x[size_t(j)] = sw->lp.ub[j];
            else if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
                x[size_t(j)] = sw->lp.lb[j];
        }
        return x;
    }

    // y = B^-T c_B computed densely by the test (Gaussian elimination on
    // the basis matrix).
    std::vector<double> duals() const {
        const int m = sw->lp.num_rows, n = sw->lp.num_cols;
        std::vector<std::vector<double>> bt(size_t(m), std::vector<double>(size_t(m + 1), 0.0));
        for (int p = 0; p < m; p++) {
            const int h = head(p);
            // Row p of B^T is column h of [A I].
            if (h >= n) {
                bt[size_t(p)][size_t(h - n)] = 1.0;
            } else {
                for (int64_t k = sw->lp.col_start[h]; k < sw->lp.col_start[h] + sw->lp.col_len[h];
                     k++)
                    bt[size_t(p)][size_t(sw->lp.row_ind[k])] = sw->lp.values[k];
            }
            bt[size_t(p)][size_t(m)] = h < n ? sw->lp.obj[h] : 0.0;
        }
        for (int c = 0; c < m; c++) {
            int piv = c;
            for (int r = c + 1; r < m; r++)
                if (std::fabs(bt[size_t(r)][size_t(c)]) > std::fabs(bt[size_t(piv)][size_t(c)]))
                    piv = r;
            std::swap(bt[size_t(c)], bt[size_t(piv)]);
            const double d = bt[size_t(c)][size_t(c)];
            if (d == 0.0) continue;
            for (int r = 0; r < m; r++) {
                if (r == c) continue;
                const double f = bt[size_t(r)][size_t(c)] / d;
                if (f == 0.0) continue;
                for (int k = c; k <= m; k++) bt[size_t(r)][size_t(k)] -= f * bt[size_t(c)][size_t(k)];
            }
        }
        std::vector<double> y(size_t(m), 0.0);
        for (int i = 0; i < m; i++) {
            const double d = bt[size_t(i)][size_t(i)];
            y[size_t(i)] = d != 0.0 ? bt[size_t(i)][size_t(m)] / d : 0.0;
        }
        return y;
    }

    // Checks of an optimal basis made from the LP itself: the point
    // satisfies the rows and bounds, every reduced cost has the sign its
    // bound allows (complementarity: a variable strictly inside its
    // bounds has a zero reduced cost), and c^T x matches the reported
    // objective and the expected optimum.
    void expect_optimal(double expected, double tol = 1e-6) {
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const int m = sw->lp.num_rows, n = sw->lp.num_cols;
        std::vector<double> x = point();
        double obj = 0;
        for (int j = 0; j < lp.n; j++) obj += lp.c[size_t(j)] * x[size_t(j)];
        EXPECT_NEAR(obj, expected, tol * std::max(1.0, std::fabs(expected)));
        EXPECT_NEAR(sw->lp.obj_sense * sw->run.objective, expected,
                    tol * std::max(1.0, std::fabs(expected)));
        for (int j = 0; j < n; j++) {
            EXPECT_GE(x[size_t(j)], sw->lp.lb[j] - 1e-6) << "column " << j;
            EXPECT_LE(x[size_t(j)], sw->lp.ub[j] + 1e-6) << "column " << j;
        }
        for (int i = 0; i < lp.m; i++) {
            double act = 0;
            for (int j = 0; j < lp.n; j++) act += lp.a[size_t(i)][size_t(j)] * x[size_t(j)];
            if (lp.lo[i] > -LP_INF) {
                EXPECT_GE(act, lp.lo[i] - 1e-6) << "row " << i;
            }
            if (lp.up[i] < LP_INF) {
                EXPECT_LE(act, lp.up[i] + 1e-6) << "row " << i;
            }
        }
        // Dual feasibility and complementarity in the workspace form.
        std::vector<double> y = duals();
        for (int j = 0; j < n + m; j++) {
            double d;
            if (j < n) {
                d = sw->lp.obj[j];
                for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j];
                     k++)
                    d -= sw->lp.values[k] * y[size_t(sw->lp.row_ind[k])];
            } else {
                d = -y[size_t(j - n)];
            }
            const double xv = j < n ? x[size_t(j)] : slack(j - n, x);
            const bool at_lb = xv <= sw->lp.lb[j] + 1e-7;
            const bool at_ub = xv >= sw->lp.ub[j] - 1e-7;
            if (!at_lb) {
                EXPECT_LE(d, 1e-6) << "variable " << j << " above its lower bound";
            }
            if (!at_ub) {
                EXPECT_GE(d, -1e-6) << "variable " << j << " below its upper bound";
            }
        }
    }

    double slack(int i, const std::vector<double> &x) const {
        double act = 0;
        for (int j = 0; j < sw->lp.num_cols; j++)
            for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j]; k++)
                if (sw->lp.row_ind[k] == i) act += sw->lp.values[k] * x[size_t(j)];
        return sw->lp.rhs[i] - act;
    }

    void close() {
        if (sw != nullptr) {
            Env *env = e();
            // The LP data arrays are the fixture's; the workspace frees
            // everything else it holds.
            for (void **p :
                 {(void **)&sw->lp.col_start, (void **)&sw->lp.col_len, (void **)&sw->lp.row_ind,
                  (void **)&sw->lp.values, (void **)&sw->lp.lb, (void **)&sw->lp.ub,
                  (void **)&sw->lp.obj, (void **)&sw->lp.rhs, (void **)&sw->lp.sense}) {
                env_free(env, *p);
                *p = nullptr;
            }
            simplex_work_free(&model->simplex);
            sw = nullptr;
        }
        if (model != nullptr) KSMfreemodel(model);
        if (env != nullptr) KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
    }
};
