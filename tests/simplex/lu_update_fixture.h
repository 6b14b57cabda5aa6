// A hand-built simplex workspace with a basis factor for the tests of the
// factor update and the basis products.
//
// The factor is written by a reference factorization kept here (dense LU
// with partial pivoting, slack columns first so that the factor has a
// leading part of pure-diagonal and block positions), in the packed layout
// that basis installation leaves: positions in pivot order, identity U
// order, room of each U row ending where the next row starts.  Reference
// solves read the same layout densely (L columns, row etas, U columns by
// slot) so that the update can be checked without the library's kernels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

// A column-wise LP matrix with m rows and n structural columns.
struct TestMatrix {
    int32_t m = 0;
    int32_t n = 0;
    std::vector<int64_t> start;
    std::vector<int32_t> len;
    std::vector<int32_t> rows;
    std::vector<double> vals;
};

// Random sparse matrix: each column holds 1 to per_col entries in distinct
// rows with values in [-2, -0.5] u [0.5, 2].
inline TestMatrix test_random_matrix(int32_t m, int32_t n, int32_t per_col, uint32_t seed) {
    std::mt19937 rng(seed);
    TestMatrix a;
    a.m = m;
    a.n = n;
    std::uniform_int_distribution<int32_t> count(1, per_col);
    std::uniform_int_distribution<int32_t> row(0, m - 1);
    std::uniform_real_distribution<double> mag(0.5, 2.0);
    for (int32_t j = 0; j < n; j++) {
        a.start.push_back(int64_t(a.rows.size()));
        int32_t c = std::min(count(rng), m);
        std::vector<int32_t> picked;
        while (int32_t(picked.size()) < c) {
            int32_t i = row(rng);
            if (std::find(picked.begin(), picked.end(), i) == picked.end()) picked.push_back(i);
        }
        for (int32_t i : picked) {
            a.rows.push_back(i);
            a.vals.push_back((rng() & 1) ? mag(rng) : -mag(rng));
        }
        a.len.push_back(c);
    }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}

// An environment, a model (for the workspace's environment lookups) and a
// workspace over a TestMatrix with the factor of the build given by Real.
template <typename Real>
class FactorBench {
public:
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    SimplexWork *sw = nullptr;
    TestMatrix a;
    WorkCounter wc{};

    BasisFactorT<Real> *f() { return simplex_arrays<Real>(sw)->lu; }

    // Starts an environment and builds the workspace with its factor.
    void open(const TestMatrix &matrix, int32_t update_limit) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMnewmodel(env, &model, "lu", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        work_counter_init(&wc, 0);
        a = matrix;
        Env *e = model->env;
        sw = static_cast<SimplexWork *>(env_calloc(e, 1, sizeof(SimplexWork)));
        ASSERT_NE(sw, nullptr);
        sw->model = model;
        sw->extended = std::is_same_v<Real, double> ? 0 : 1;
        sw->lp.num_rows = a.m;
        sw->lp.num_cols = a.n;
        sw->lp.nnz = int64_t(a.rows.size());
        sw->lp.col_start = copy(a.start);
        sw->lp.col_len = copy(a.len);
        sw->lp.row_ind = copy(a.rows);
        sw->lp.values = copy(a.vals);
        sw->basis.status = static_cast<int32_t *>(env_calloc(e, size_t(a.m + a.n + 1), sizeof(int32_t)));
        sw->zero_tol = 1e-13;
        sw->factor.lu_update_limit = update_limit;
        sw->factor.simplex_allocs = 5;
        sw->factor.markowitz_tol = 0.0078125;
        sw->big_tol = 3e-6;
        sw->factor.endfac = 1;
        sw->iteration_limit = 1e100;
        sw->factor.refactor_min_updates = int32_t(std::pow(double(a.m), 0.45));
        sw->status = 1;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        for (auto vec :
             {&simplex_arrays<Real>(sw)->ftran_col, &simplex_arrays<Real>(sw)->work_vec_a,
              &simplex_arrays<Real>(sw)->work_vec_b}) {
            *vec = static_cast<SparseVectorT<Real> *>(env_calloc(e, 1, sizeof(SparseVectorT<Real>)));
            (*vec)->idx = static_cast<int32_t *>(env_calloc(e, size_t(a.m + 1), sizeof(int32_t)));
            (*vec)->val = static_cast<Real *>(env_calloc(e, size_t(a.m + 1), sizeof(Real)));
        }
        ASSERT_EQ(factor_create<Real>(sw), 0);
    }

    void close() {
        if (sw != nullptr) {
            Env *e = model->env;
            factor_free(sw);
            for (auto vec :
                 {simplex_arrays<Real>(sw)->ftran_col, simplex_arrays<Real>(sw)->work_vec_a,
                  simplex_arrays<Real>(sw)->work_vec_b}) {
                if (vec == nullptr) continue;
                env_free(e, vec->idx);
                env_free(e, vec->val);
                env_free(e, vec);
            }
            env_free(e, sw->lp.col_start);
            env_free(e, sw->lp.col_len);
            env_free(e, sw->lp.row_ind);
            env_free(e, sw->lp.values);
            env_free(e, sw->basis.status);
            env_free(e, sw);
            sw = nullptr;
        }
        if (model != nullptr) KSMfreemodel(model);
        if (env != nullptr) KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
    }

    // Column j of [A I] as a dense vector by row.
    std::vector<Real> column(int32_t j) const {
        std::vector<Real> c(size_t(a.m), Real(0));
        if (j >= a.n) {
            c[size_t(j - a.n)] = 1;
            return c;
        }
        for (int64_t k = a.start[j]; k < a.start[j] + a.len[j]; k++) c[a.rows[k]] = Real(a.vals[k]);
        return c;
    }

    // Sets the basis to the given variables (one per position) and writes a
    // fresh factorization of it; false when the basis is singular.
    bool install(const std::vector<int32_t> &basis) {
        const int32_t m = a.m;
        BasisFactorT<Real> *fac = f();
        for (int32_t j = 0; j < a.m + a.n; j++) sw->basis.status[j] = -1;
        for (int32_t p = 0; p < m; p++) fac->head[p] = basis[size_t(p)];
        return refactor();
    }

    // Refactorizes the current header (after updates too), by the
    // library's factorization when library_factor is set, else by the
    // reference factorization.
    bool library_factor = false;
    bool refactor() { return library_factor ? refactor_library() : refactor_reference(); }

    // lu_factorize with the fact-space growth of basis installation, then
    // what installation does after a good factorization: positions in
    // pivot order, identity U order, row room, step kinds, update state.
    bool refactor_library() {
        const int32_t m = a.m;
        BasisFactorT<Real> *fac = f();
        int32_t dropped = 0, error = 0;
        for (;;) {
            fac->scratch->used = 0;
            fac->fact_low = 0;
            fac->fact_high = fac->fact_cap - 1;
            const int rc = lu_factorize(sw, fac, &dropped, &error, &wc);
            if (rc == 0) break;
            if (rc != -1) return false;
            const int64_t cap = fac->fact_high == fac->fact_cap ? fac->fact_cap
                                                                : fac->fact_cap + fac->fact_cap / 2;
            if (factor_fact_realloc(model->env, fac, cap) != 0) return false;
            fac->fact_grows++;
        }
        if (error != 0 || dropped != 0) return false;
        std::vector<int32_t> head(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) head[size_t(k)] = fac->head[fac->step_pos[k]];
        for (int32_t j = 0; j < a.m + a.n; j++) sw->basis.status[j] = -1;
        for (int32_t k = 0; k < m; k++) {
            fac->head[k] = head[size_t(k)];
            sw->basis.status[head[size_t(k)]] = k;
        }
        fac->l_size = m + fac->l_start[m];
        fac->u_size = m + fac->u_start[m];
        fac->u_slot = fac->step_pos;
        fac->u_order = fac->pos_step;
        for (int32_t k = 0; k < m; k++) {
            fac->eta_first[k] = 2000000000;
            fac->step_pos[k] = fac->pos_step[k] = k;
            fac->uc_end[k] = fac->uc_start[k + 1];
            fac->u_end[k] = fac->u_cap[k] = fac->u_start[k + 1];
        }
        fac->blk_count = 0;
        for (int32_t k = 0; k < m; k++) {
            if (k < fac->n_slack) {
                fac->u_kind[k] = -1;
            } else if (k < fac->n_lead) {
                fac->u_kind[k] = fac->blk_count;
                fac->blk_list[fac->blk_count++] = k;
            } else {
                fac->u_kind[k] = -2;
            }
        }
        finish_install(fac->n_lead);
        std::fill(fac->work_list, fac->work_list + 2 * m + 1, 0);
        return true;
    }

    // The update state of a fresh factor.
    void finish_install(int32_t lead) {
        const int32_t m = a.m;
        BasisFactorT<Real> *fac = f();
        fac->u_order_len = m;
        fac->order_mode = 1;
        fac->reorder_cost = 0;
        fac->reorder_limit = std::max(20.0, std::pow(double(m), 0.7));
        fac->lead_hint = lead;
        for (int32_t k = m - 1; k > lead; k--) {
            if (fac->uc_start[k] == fac->uc_start[k + 1]) {
                fac->lead_hint = k;
                break;
            }
        }
        if (lead >= m - 1) fac->lead_hint = m - 1;
        fac->eta_count = 0;
        fac->eta_nnz = 0;
        fac->updates = 0;
        fac->update_work = 0;
        fac->update_limit = sw->factor.lu_update_limit;
        fac->saved_row_step = -1;
        fac->saved_row->count = 0;
        for (int32_t k = 0; k < fac->spike->count; k++) fac->spike->val[fac->spike->idx[k]] = 0;
        fac->spike->count = 0;
        fac->fresh = 0;
        sw->factor.refactor_request = 0;
    }

    bool refactor_reference() {
        const int32_t m = a.m;
        BasisFactorT<Real> *fac = f();
        std::vector<std::vector<Real>> w(static_cast<size_t>(m));  // w[i][p]: row i, position p
        for (int32_t i = 0; i < m; i++) w[size_t(i)].assign(size_t(m), Real(0));
        for (int32_t p = 0; p < m; p++) {
            std::vector<Real> c = column(fac->head[p]);
            for (int32_t i = 0; i < m; i++) w[size_t(i)][size_t(p)] = c[size_t(i)];
        }
        std::vector<int32_t> order;  // old position of each step
        std::vector<int32_t> prow;   // pivot row of each step
        std::vector<char> row_used(size_t(m), 0), pos_used(size_t(m), 0);
        // Slack columns first: those whose row holds nothing else, then the
        // others; both kinds have a U column without entries.
        int32_t pure = 0;
        for (int pass = 0; pass < 2; pass++) {
            for (int32_t p = 0; p < m; p++) {
                int32_t v = fac->head[p];
                if (v < a.n || pos_used[size_t(p)]) continue;
                int32_t i = v - a.n;
                if (row_used[size_t(i)]) continue;
                int32_t others = 0;
                for (int32_t q = 0; q < m; q++)
                    if (q != p && w[size_t(i)][size_t(q)] != Real(0)) others++;
                if ((pass == 0) != (others == 0)) continue;
                order.push_back(p);
                prow.push_back(i);
                row_used[size_t(i)] = 1;
                pos_used[size_t(p)] = 1;
                if (pass == 0) pure++;
            }
        }
        const int32_t lead = int32_t(order.size());
        // The rest by partial pivoting; L multipliers kept by (row, step).
        std::vector<std::vector<std::pair<int32_t, Real>>> lcol(static_cast<size_t>(m));
        for (int32_t p = 0; p < m; p++) {
            if (pos_used[size_t(p)]) continue;
            int32_t best = -1;
            Real big = 0;
            for (int32_t i = 0; i < m; i++) {
                if (row_used[size_t(i)]) continue;
                Real v = std::fabs(w[size_t(i)][size_t(p)]);
                if (v > big) {
                    big = v;
                    best = i;
                }
            }
            if (best < 0 || big < Real(1e-9)) return false;
            const int32_t step = int32_t(order.size());
            const Real piv = w[size_t(best)][size_t(p)];
            for (int32_t i = 0; i < m; i++) {
                if (row_used[size_t(i)] || i == best || w[size_t(i)][size_t(p)] == Real(0)) continue;
                Real l = w[size_t(i)][size_t(p)] / piv;
                for (int32_t q = 0; q < m; q++)
                    if (!pos_used[size_t(q)]) w[size_t(i)][size_t(q)] -= l * w[size_t(best)][size_t(q)];
                w[size_t(i)][size_t(p)] = 0;
                lcol[size_t(step)].push_back({i, l});
            }
            order.push_back(p);
            prow.push_back(best);
            row_used[size_t(best)] = 1;
            pos_used[size_t(p)] = 1;
        }
        std::vector<int32_t> step_of_pos(static_cast<size_t>(m)), step_of_row(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) {
            step_of_pos[size_t(order[size_t(k)])] = k;
            step_of_row[size_t(prow[size_t(k)])] = k;
        }
        // U rows: entries of the pivot row at positions pivoted later.
        std::vector<std::vector<std::pair<int32_t, Real>>> urow(static_cast<size_t>(m));
        int64_t nnz_u = 0, nnz_l = 0;
        for (int32_t k = 0; k < m; k++) {
            const int32_t i = prow[size_t(k)];
            for (int32_t q = 0; q < m; q++) {
                int32_t s = step_of_pos[size_t(q)];
                if (s > k && w[size_t(i)][size_t(q)] != Real(0))
                    urow[size_t(k)].push_back({s, w[size_t(i)][size_t(q)]});
            }
            nnz_u += int64_t(urow[size_t(k)].size());
            nnz_l += int64_t(lcol[size_t(k)].size());
        }
        const int64_t need = 2 * (nnz_u + nnz_l) + 16;
        if (fac->fact_cap < 4 * need && factor_fact_realloc(model->env, fac, 4 * need) != 0) return false;

        // Header and statuses in pivot order.
        std::vector<int32_t> head(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) head[size_t(k)] = fac->head[order[size_t(k)]];
        for (int32_t j = 0; j < a.m + a.n; j++) sw->basis.status[j] = -1;
        for (int32_t k = 0; k < m; k++) {
            fac->head[k] = head[size_t(k)];
            sw->basis.status[head[size_t(k)]] = k;
            fac->step_row[k] = prow[size_t(k)];
            fac->row_step[prow[size_t(k)]] = k;
            fac->pivot[k] = w[size_t(prow[size_t(k)])][size_t(order[size_t(k)])];
        }
        // Packed U rows, then L columns, then the two transposed copies.
        int64_t at = 0;
        for (int32_t k = 0; k < m; k++) {
            fac->u_start[k] = at;
            for (auto &e : urow[size_t(k)]) {
                fac->fact_idx[at] = e.first;
                fac->fact_val[at] = e.second;
                at++;
            }
        }
        fac->u_start[m] = at;
        fac->u_idx = fac->fact_idx;
        fac->u_val = fac->fact_val;
        fac->l_idx = fac->fact_idx + nnz_u;
        fac->l_val = fac->fact_val + nnz_u;
        at = 0;
        for (int32_t k = 0; k < m; k++) {
            fac->l_start[k] = at;
            for (auto &e : lcol[size_t(k)]) {
                fac->l_idx[at] = step_of_row[size_t(e.first)];
                fac->l_val[at] = e.second;
                at++;
            }
        }
        fac->l_start[m] = at;
        fac->uc_idx = fac->fact_idx + nnz_u + nnz_l;
        fac->uc_val = fac->fact_val + nnz_u + nnz_l;
        lu_transpose_u(m, fac->u_start, fac->u_idx, fac->u_val, fac->uc_start, fac->uc_mid,
                       fac->uc_idx, fac->uc_val, pure, lead);
        fac->lr_idx = fac->fact_idx + 2 * nnz_u + nnz_l;
        fac->lr_val = fac->fact_val + 2 * nnz_u + nnz_l;
        lu_transpose_l(m, fac->l_start, fac->l_idx, fac->l_val, fac->lr_start, fac->lr_idx,
                       fac->lr_val);
        fac->fact_low = 2 * (nnz_u + nnz_l);
        fac->fact_high = fac->fact_cap - 1;

        // The state basis installation leaves for the solves and the update.
        fac->n_rowsing = 0;
        fac->n_slack = pure;
        fac->n_colsing = lead;
        fac->n_tri = lead;
        fac->n_lead = lead;
        fac->l_size = m + nnz_l;
        fac->u_size = m + nnz_u;
        fac->u_slot = fac->step_pos;
        fac->u_order = fac->pos_step;
        for (int32_t k = 0; k < m; k++) {
            fac->eta_first[k] = 2000000000;
            fac->step_pos[k] = fac->pos_step[k] = k;
            fac->uc_end[k] = fac->uc_start[k + 1];
            fac->u_end[k] = fac->u_cap[k] = fac->u_start[k + 1];
        }
        fac->blk_count = 0;
        for (int32_t k = 0; k < m; k++) {
            if (k < pure) {
                fac->u_kind[k] = -1;
            } else if (k < lead) {
                fac->u_kind[k] = fac->blk_count;
                fac->blk_list[fac->blk_count++] = k;
            } else {
                fac->u_kind[k] = -2;
            }
        }
        finish_install(lead);
        fac->l_sparse_limit =
            nnz_l <= m ? 2 : std::min<int32_t>(m, int32_t(5.0 * std::pow(1.0 + double(nnz_l) / m, 2)));
        auto mean_row = [&](int32_t from, int32_t to) {
            if (to <= from) return 1.5;
            return 1.0 + double(fac->u_start[to] - fac->u_start[from]) / double(to - from);
        };
        fac->u_avg_tail = mean_row(lead, m);
        fac->u_avg_mid = mean_row(pure, lead);
        fac->l_levels = -1;
        fac->lt_levels = -1;
        return true;
    }

    // Reference FTRAN: x (by position) with B x = b (by row), read from
    // the factor's layout.  With spike_only the U stage is skipped.
    std::vector<Real> ref_ftran(const std::vector<Real> &b, bool spike_only = false) {
        BasisFactorT<Real> *fac = f();
        const int32_t m = a.m;
        std::vector<Real> x(size_t(m), Real(0));
        for (int32_t i = 0; i < m; i++) x[size_t(fac->row_step[i])] = b[size_t(i)];
        for (int32_t k = 0; k < m; k++)
            for (int64_t e = fac->l_start[k]; e < fac->l_start[k + 1]; e++)
                x[size_t(fac->l_idx[e])] -= fac->l_val[e] * x[size_t(k)];
        for (int32_t e = 0; e < fac->eta_count; e++) {
            const EtaRecordT<Real> &eta = fac->etas[e];
            Real sum = 0;
            for (int32_t k = 0; k < eta.count; k++) sum += eta.val[k] * x[size_t(eta.idx[k])];
            x[size_t(eta.target)] = sum;
        }
        if (spike_only) return x;
        for (int32_t s = fac->u_order_len - 1; s >= 0; s--) {
            const int32_t p = fac->u_order[s];
            if (p < 0) continue;
            x[size_t(p)] /= fac->pivot[p];
            for (int64_t e = fac->uc_start[p]; e < fac->uc_end[p]; e++)
                x[size_t(fac->uc_idx[e])] -= fac->uc_val[e] * x[size_t(p)];
        }
        return x;
    }

    // Transposed U solve of c (by position) over the row copy.
    std::vector<Real> ref_utrans(std::vector<Real> z) {
        BasisFactorT<Real> *fac = f();
        for (int32_t s = 0; s < fac->u_order_len; s++) {
            const int32_t p = fac->u_order[s];
            if (p < 0) continue;
            z[size_t(p)] /= fac->pivot[p];
            for (int64_t e = fac->u_start[p]; e < fac->u_end[p]; e++)
                z[size_t(fac->fact_idx[e])] -= fac->fact_val[e] * z[size_t(p)];
        }
        return z;
    }

    // Reference BTRAN: y (by row) with y^T B = c^T, c by position.
    std::vector<Real> ref_btran(const std::vector<Real> &c) {
        BasisFactorT<Real> *fac = f();
        const int32_t m = a.m;
        std::vector<Real> z = ref_utrans(c);
        for (int32_t e = fac->eta_count - 1; e >= 0; e--) {
            const EtaRecordT<Real> &eta = fac->etas[e];
            const Real ft = z[size_t(eta.target)];
            for (int32_t k = 0; k < eta.count; k++) {
                if (eta.idx[k] == eta.target) continue;
                z[size_t(eta.idx[k])] += eta.val[k] * ft;
            }
            Real own = 0;
            for (int32_t k = 0; k < eta.count; k++)
                if (eta.idx[k] == eta.target) own = eta.val[k];
            z[size_t(eta.target)] = own * ft;
        }
        for (int32_t k = m - 1; k >= 0; k--)
            for (int64_t e = fac->l_start[k]; e < fac->l_start[k + 1]; e++)
                z[size_t(k)] -= fac->l_val[e] * z[size_t(fac->l_idx[e])];
        std::vector<Real> y(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) y[size_t(fac->step_row[k])] = z[size_t(k)];
        return y;
    }

    // Writes the spike of column j (after L and the etas) into the factor's
    // spike list, as the entering-column FTRAN does.
    void set_spike(int32_t j) {
        BasisFactorT<Real> *fac = f();
        SpikeListT<Real> *sp = fac->spike;
        for (int32_t k = 0; k < sp->count; k++) sp->val[sp->idx[k]] = 0;
        sp->count = 0;
        std::vector<Real> x = ref_ftran(column(j), true);
        for (int32_t p = 0; p < a.m; p++) {
            if (std::fabs(double(x[size_t(p)])) > fac->drop_tol) {
                sp->idx[sp->count++] = p;
                sp->val[p] = x[size_t(p)];
            }
        }
    }

    // Keeps the U-row vector of position r as the keep-row BTRAN does.
    void set_saved_row(int32_t r) {
        BasisFactorT<Real> *fac = f();
        SparseVectorT<Real> *w = fac->saved_row;
        w->count = 0;
        if (fac->u_end[r] == fac->u_start[r]) return;
        std::vector<Real> e(size_t(a.m), Real(0));
        e[size_t(r)] = 1;
        std::vector<Real> z = ref_utrans(e);
        for (int32_t p = 0; p < a.m; p++) {
            if (std::fabs(double(z[size_t(p)])) > fac->drop_tol) {
                w->idx[w->count] = p;
                w->val[w->count] = z[size_t(p)];
                w->count++;
            }
        }
        fac->saved_row_step = r;
    }

    // ||B x - b||inf / ||b||inf for x by position, b by row.
    double ftran_residual(const std::vector<Real> &x, const std::vector<Real> &b) {
        BasisFactorT<Real> *fac = f();
        std::vector<Real> bx(size_t(a.m), Real(0));
        for (int32_t p = 0; p < a.m; p++) {
            std::vector<Real> c = column(fac->head[p]);
            for (int32_t i = 0; i < a.m; i++) bx[size_t(i)] += c[size_t(i)] * x[size_t(p)];
        }
        double err = 0, norm = 0;
        for (int32_t i = 0; i < a.m; i++) {
            err = std::max(err, double(std::fabs(bx[size_t(i)] - b[size_t(i)])));
            norm = std::max(norm, double(std::fabs(b[size_t(i)])));
        }
        return norm > 0 ? err / norm : err;
    }

    // ||y^T B - c^T||inf / ||c||inf for y by row, c by position.
    double btran_residual(const std::vector<Real> &y, const std::vector<Real> &c) {
        BasisFactorT<Real> *fac = f();
        double err = 0, norm = 0;
        for (int32_t p = 0; p < a.m; p++) {
            std::vector<Real> col = column(fac->head[p]);
            Real dot = 0;
            for (int32_t i = 0; i < a.m; i++) dot += y[size_t(i)] * col[size_t(i)];
            err = std::max(err, double(std::fabs(dot - c[size_t(p)])));
            norm = std::max(norm, double(std::fabs(c[size_t(p)])));
        }
        return norm > 0 ? err / norm : err;
    }

private:
    template <typename T>
    T *copy(const std::vector<T> &v) {
        T *p = static_cast<T *>(env_calloc(model->env, v.size() + 1, sizeof(T)));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
};
