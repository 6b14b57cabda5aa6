// A hand-built KKT workspace of a small convex QP for the tests of the QP
// simplex kernels, with a dense solve of its basic values that does not
// use the library's factor.
//
// A QpCase is min c'x + 0.5 x'Hx subject to A x (< or =) b and bounds on
// x.  The workspace holds the KKT system of qp_work.h: N = n + m columns
// (x, then the multipliers y) and N rows (stationarity -H x + A'y + d = c,
// then A x + s = b); the slack of row r is N + r.  It is built through the
// primal simplex's bench (all rows read as equalities, no column negated),
// whose slack and column bounds are then set to those of the KKT system.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "primal_fixture.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/qp_work.h"

struct QpCase {
    std::string name;
    std::vector<std::vector<double>> H;  // n x n, symmetric positive semidefinite
    std::vector<std::vector<double>> A;  // m x n
    std::vector<char> sense;             // '<' or '=' per row
    std::vector<double> b, c, lb, ub;
};

// min 0.5 (2 x0^2 + x0 x1 + x1^2) - 2 x0 - x1, x0 + x1 <= 1, 0 <= x <= 10:
// optimum x = (0.75, 0.25), y = -0.375 with the row active.
inline QpCase qp_case_two_vars() {
    return QpCase{"two variables, one row",
                  {{2.0, 0.5}, {0.5, 1.0}},
                  {{1.0, 1.0}},
                  {'<'},
                  {1.0},
                  {-2.0, -1.0},
                  {0.0, 0.0},
                  {10.0, 10.0}};
}

// Three variables (one free, one with bounds away from zero), an equality
// row and an inequality row.
inline QpCase qp_case_three_vars() {
    return QpCase{"three variables, two rows",
                  {{4.0, 1.0, 0.0}, {1.0, 3.0, 0.5}, {0.0, 0.5, 2.0}},
                  {{1.0, 2.0, 1.0}, {1.0, -1.0, 0.0}},
                  {'=', '<'},
                  {4.0, 0.5},
                  {-1.0, 2.0, -3.0},
                  {-LP_INF, 1.0, -2.0},
                  {LP_INF, 3.0, 5.0}};
}

class QpKktBench {
public:
    PrimalBench bench;
    QpCase qc;
    int32_t n = 0, m = 0, N = 0;
    std::vector<std::vector<double>> K;  // the KKT matrix, N x N

    SimplexWork *sw() const { return bench.sw; }
    QpWork *qp() const { return bench.sw->qp_work; }
    double *xb() const { return bench.sw->arrays_d.xb; }
    int32_t *head() const { return bench.sw->arrays_d.lu->head; }
    uint8_t *flags() const { return bench.sw->pricing.row_state; }
    int32_t *status() const { return bench.sw->basis.status; }

    void load(const QpCase &c) {
        qc = c;
        n = static_cast<int32_t>(c.c.size());
        m = static_cast<int32_t>(c.b.size());
        N = n + m;
        K.assign(N, std::vector<double>(N, 0.0));
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = 0; j < n; j++) K[i][j] = -c.H[i][j];
        for (int32_t k = 0; k < m; k++)
            for (int32_t j = 0; j < n; j++) {
                K[j][n + k] = c.A[k][j];
                K[n + k][j] = c.A[k][j];
            }
        LpCase lp;
        lp.name = c.name;
        lp.a = K;
        lp.obj.assign(N, 0.0);
        lp.lb.assign(N, 0.0);
        lp.ub.assign(N, 0.0);
        for (int32_t i = 0; i < n; i++) {
            lp.row_lo.push_back(c.c[i]);
            lp.row_hi.push_back(c.c[i]);
        }
        for (int32_t k = 0; k < m; k++) {
            lp.row_lo.push_back(c.b[k]);
            lp.row_hi.push_back(c.b[k]);
        }
        bench.negate_upper_only = false;
        ASSERT_NO_FATAL_FAILURE(bench.load(lp));
        SimplexWork *w = sw();
        for (int32_t j = 0; j < n; j++) {
            w->lp.lb[j] = c.lb[j];
            w->lp.ub[j] = c.ub[j];
        }
        for (int32_t k = 0; k < m; k++) {
            w->lp.lb[n + k] = -LP_INF;
            w->lp.ub[n + k] = c.sense[k] == '=' ? LP_INF : 0.0;
            w->lp.lb[N + n + k] = 0.0;
            w->lp.ub[N + n + k] = c.sense[k] == '=' ? 0.0 : LP_INF;
        }
        for (int32_t i = 0; i < n; i++) {
            w->lp.lb[N + i] = -LP_INF;
            w->lp.ub[N + i] = LP_INF;
        }
        w->run.fix_tol = 1e-9;
        Env *e = bench.model->env;
        ASSERT_EQ(qp_work_alloc(w), 0);
        QpWork *q = qp();
        q->rows = m;
        q->cols = n;
        q->driving = q->driving_at_start = q->target = -1;
        q->accuracy_interval = 50;
        q->phase = 2;  // primal mode
        q->pricing_weights = env_array<double>(e, N);
        q->violation_list = env_array<int32_t>(e, N);
        q->violation = env_array<double>(e, N);
        q->change_slot = env_array<int32_t>(e, 2 * N);
        for (int32_t p = 0; p < N; p++) q->pricing_weights[p] = 1.0;
        for (int32_t j = 0; j < 2 * N; j++) q->change_slot[j] = -1;
        w->basis.superbasic_idx = env_array<int32_t>(e, N);
        w->basis.superbasic_val = env_array<double>(e, N);
        w->basis.superbasic_count = 0;
    }

    void set_dual_mode(bool dual) { qp()->phase = dual ? 1 : 2; }

    // Installs a basis: basic lists the N basic variables (in position
    // order before the factor renumbers them), nonbasic gives the status
    // of every other variable.  Returns the install's code or outcome.
    int install(const std::vector<int32_t> &basic, const std::vector<int32_t> &nonbasic_status) {
        SimplexWork *w = sw();
        for (int32_t j = 0; j < 2 * N; j++) w->basis.status[j] = nonbasic_status[j];
        for (int32_t p = 0; p < N; p++) {
            head()[p] = basic[p];
            w->basis.status[basic[p]] = p;
        }
        w->factor.refactor_request = REFACTOR_FIRST;
        w->basis.start_basis_intact = 0;
        int32_t outcome = -1;
        const int rc = basis_install_repeat<double>(w, &bench.wc, &outcome);
        return rc != 0 ? rc : outcome;
    }

    // The value of nonbasic variable j in the current statuses (a live
    // change-list entry gives its amount).
    double nonbasic_value(int32_t j) const {
        const SimplexWork *w = sw();
        for (int32_t k = 0; k < w->basis.superbasic_count; k++)
            if (w->basis.superbasic_idx[k] == j) return w->basis.superbasic_val[k];
        const int32_t s = w->basis.status[j];
        if (s == -1 || s == -4) return w->lp.lb[j];
        if (s == -2 || s == -5) return w->lp.ub[j];
        return 0.0;
    }

    // Column j of [K I].
    std::vector<double> kkt_column(int32_t j) const {
        std::vector<double> col(N, 0.0);
        if (j >= N) {
            col[j - N] = 1.0;
        } else {
            for (int32_t r = 0; r < N; r++) col[r] = K[r][j];
        }
        return col;
    }

    // Basic values by position from a dense Gaussian elimination of
    // B x_B = rhs - (nonbasic part), independent of the library's factor.
    std::vector<double> dense_basic_values() const {
        const SimplexWork *w = sw();
        std::vector<std::vector<double>> M(N, std::vector<double>(N + 1, 0.0));
        for (int32_t r = 0; r < N; r++) M[r][N] = w->lp.rhs[r];
        for (int32_t j = 0; j < 2 * N; j++) {
            if (w->basis.status[j] >= 0) continue;
            const double v = nonbasic_value(j);
            const std::vector<double> col = kkt_column(j);
            for (int32_t r = 0; r < N; r++) M[r][N] -= col[r] * v;
        }
        for (int32_t p = 0; p < N; p++) {
            const std::vector<double> col = kkt_column(head()[p]);
            for (int32_t r = 0; r < N; r++) M[r][p] = col[r];
        }
        for (int32_t c = 0; c < N; c++) {
            int32_t piv = c;
            for (int32_t r = c + 1; r < N; r++)
                if (std::fabs(M[r][c]) > std::fabs(M[piv][c])) piv = r;
            std::swap(M[c], M[piv]);
            for (int32_t r = 0; r < N; r++) {
                if (r == c || M[r][c] == 0.0) continue;
                const double f = M[r][c] / M[c][c];
                for (int32_t k = c; k <= N; k++) M[r][k] -= f * M[c][k];
            }
        }
        std::vector<double> x(N);
        for (int32_t p = 0; p < N; p++) x[p] = M[p][N] / M[p][p];
        return x;
    }

    // Position of variable j (it must be basic).
    int32_t pos(int32_t j) const { return sw()->basis.status[j]; }

    void close() {
        if (bench.sw != nullptr) qp_work_free(bench.sw);
        bench.close();
    }
};
