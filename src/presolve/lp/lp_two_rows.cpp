// Two-row redundancy of the LP presolve loop (lp_two_rows.h).
#include "presolve/lp/lp_two_rows.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/mip/two_row_range.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double IGNORE_LIMIT = 5e99;  // results beyond this say nothing
constexpr double TINY_REF_COEF = 1e-6;  // a reference row with smaller entries is skipped
constexpr double REDUNDANT_MARGIN = 1e-10;
constexpr int32_t ROW_GONE_ENTRIES = -2;

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The pass.

bool has_arrays(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.row_len != nullptr &&
           pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}

bool row_live(const PresolveModel *pm, int32_t r) { return r >= 0 && pm->row_len[r] >= 0; }

// The finite parts and infinite counts of the largest and smallest value of
// sum a_k x_k over the box.
struct PartBounds {
    double max_part, min_part;
    int32_t max_inf, min_inf;
};

PartBounds part_bounds(int32_t n, const double *a, double sign, const int32_t *cols,
                       const double *lower, const double *upper, double inf) {
    PartBounds b{0.0, 0.0, 0, 0};
    for (int32_t k = 0; k < n; k++) {
        const double ak = sign * a[k];
        const double lo = lower[cols[k]], up = upper[cols[k]];
        const double hi_x = ak > 0.0 ? up : lo, lo_x = ak > 0.0 ? lo : up;
        if (std::fabs(hi_x) >= inf) b.max_inf++;
        else b.max_part += ak * hi_x;
        if (std::fabs(lo_x) >= inf) b.min_inf++;
        else b.min_part += ak * lo_x;
    }
    return b;
}

// The working arrays of one call, freed on return.
struct TwoRowWork {
    EnvArray<int32_t> shared;     // per row: shared short columns with Z (0 between rows)
    EnvArray<int32_t> touched;    // rows with a count, in order found
    EnvArray<double> zcoef;       // per column: Z's coefficient (0 between rows)
    EnvArray<int32_t> cols;       // shared entries of one candidate
    EnvArray<double> cand;        // the candidate's coefficients on them
    EnvArray<double> ref;         // the negated (or plain) reference coefficients
    EnvArray<double> cap, ratio;  // scratch of the one-row range
    int32_t scratch_len;
};

// Deletes row r's live entries (its columns lose one entry each and are
// marked) and removes it.
void remove_row(PresolveModel *pm, int32_t r) {
    const int64_t b = presolve_arr_row_begin(pm, r), e = presolve_arr_row_end(pm, r);
    for (int64_t p = b; p < e; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (j < 0 || pm->col_len[j] < 0) continue;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        pm->col_len[j]--;
        pm->arr.row_col[p] = -1;
    }
    work_counter_charge(pm->work, 4.0 * double(e - b));
    pm->row_len[r] = ROW_GONE_ENTRIES;
}

// Moves row r's live entries (columns with entries left) to the front of
// its slots and marks the rest deleted.  Returns false when a coefficient
// is too small for r to serve as a reference row.
bool compact_row(PresolveModel *pm, int32_t r) {
    const int64_t b = presolve_arr_row_begin(pm, r), e = presolve_arr_row_end(pm, r);
    int64_t at = b;
    bool usable = true;
    for (int64_t p = b; p < e; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (j < 0 || pm->col_len[j] <= 0) continue;
        if (std::fabs(pm->arr.row_val[p]) < TINY_REF_COEF) usable = false;
        pm->arr.row_col[at] = j;
        pm->arr.row_val[at] = pm->arr.row_val[p];
        at++;
    }
    for (int64_t p = at; p < e; p++) pm->arr.row_col[p] = -1;
    pm->arr.row_len[r] = int32_t(at - b);
    work_counter_charge(pm->work, 2.0 * double(e - b));
    return usable;
}

struct TwoRowSettings {
    double tol, inf;
    int32_t col_limit;
};

// One try of candidate R under the restriction sum d x >= beta on the
// shared columns.  Sets *removed when R goes; 3 when the pair is
// infeasible.
int try_direction(PresolveModel *pm, int32_t z, int32_t r, int32_t n, double beta,
                  TwoRowWork &w, const PartBounds &rb, const TwoRowSettings &s,
                  bool *removed) {
    double P = 0.0, p = 0.0;
    presolve_knapsack_range(pm, n, beta, w.cand.data(), w.ref.data(), w.cols.data(), pm->col_lb,
                            pm->col_ub, w.cap.data(), w.ratio.data(), s.inf, w.scratch_len, &P,
                            &p);
    if (P < -IGNORE_LIMIT || p > IGNORE_LIMIT) return 0;
    const bool max_known = rb.max_inf == pm->row_max_inf[r];
    const bool min_known = rb.min_inf == pm->row_min_inf[r];
    const double max_excess = P - rb.max_part + pm->row_max_gap[r];
    const double min_excess = p - rb.min_part + pm->row_min_gap[r];
    if ((pm->row_sense[r] == '=' && max_known && P < IGNORE_LIMIT &&
         max_excess < -100.0 * s.tol) ||
        (min_known && p > -IGNORE_LIMIT && min_excess > 100.0 * s.tol)) {
        pm->infeas.row = z;
        pm->infeas.aux[0] = r;
        return KSM_INFEASIBLE;
    }
    if (pm->row_sense[r] != '=' && max_known && P < IGNORE_LIMIT &&
        max_excess < REDUNDANT_MARGIN) {
        remove_row(pm, r);
        *removed = true;
    }
    return 0;
}

// Candidate R of reference row Z: collects the shared entries and tries
// the directions Z allows.
int check_candidate(PresolveModel *pm, int32_t z, int32_t r, TwoRowWork &w,
                    const TwoRowSettings &s, int32_t *removed_count) {
    const int64_t b = presolve_arr_row_begin(pm, r), e = presolve_arr_row_end(pm, r);
    int32_t n = 0;
    for (int64_t p = b; p < e; p++) {
        const int32_t j = pm->arr.row_col[p];
        if (j < 0 || pm->col_len[j] < 0 || w.zcoef[j] == 0.0) continue;
        w.cols[n] = j;
        w.cand[n] = pm->arr.row_val[p];
        w.ref[n] = -w.zcoef[j];
        n++;
    }
    work_counter_charge(pm->work, 10.0 * double(e - b));
    if (n == 0) return 0;
    const PartBounds rb = part_bounds(n, w.cand.data(), 1.0, w.cols.data(), pm->col_lb,
                                      pm->col_ub, s.inf);
    // Z's shared part in Z's own coefficients: the negation of ref.
    const PartBounds zb = part_bounds(n, w.ref.data(), -1.0, w.cols.data(), pm->col_lb,
                                      pm->col_ub, s.inf);
    const bool z_inf = zb.max_inf + zb.min_inf > 0;
    const double zmin_gap = pm->row_min_gap[z], zmax_gap = pm->row_max_gap[z];
    bool removed = false;
    // Upper direction: sum a_Z x <= rhs_Z - (smallest activity of Z's other
    // part), that is sum d x >= min_gap(Z) - m_Z with d = -a_Z.
    const bool upper_ok =
        zb.min_inf == pm->row_min_inf[z] &&
        (z_inf || zb.max_part >= zb.min_part + 100.0 * s.tol - zmin_gap);
    if (upper_ok) KSM_TRY(try_direction(pm, z, r, n, zmin_gap - zb.min_part, w, rb, s, &removed));
    // Lower direction of an equality: sum a_Z x >= rhs_Z - (largest activity
    // of the other part).
    const bool lower_ok = pm->row_sense[z] == '=' && !removed &&
                          zb.max_inf == pm->row_max_inf[z] &&
                          (z_inf || zb.min_part <= zb.max_part - 100.0 * s.tol - zmax_gap);
    if (lower_ok) {
        for (int32_t k = 0; k < n; k++) w.ref[k] = -w.ref[k];
        work_counter_charge(pm->work, 2.0 * double(n));
        KSM_TRY(try_direction(pm, z, r, n, zb.max_part - zmax_gap, w, rb, s, &removed));
    }
    if (removed) (*removed_count)++;
    return 0;
}

// Reference row Z: its candidates, each checked in the order found.
int visit_reference_row(PresolveModel *pm, int32_t z, TwoRowWork &w, const TwoRowSettings &s,
                        int32_t *removed_count) {
    if (!compact_row(pm, z)) return 0;
    const int64_t b = pm->arr.row_start[z];
    const int64_t e = b + pm->arr.row_len[z];
    const int32_t zlen = int32_t(e - b);
    if (zlen < 2) return 0;
    double y = 0.0;
    for (int64_t p = b; p < e; p++) w.zcoef[pm->arr.row_col[p]] = pm->arr.row_val[p];
    int32_t ntouched = 0;
    for (int64_t p = b; p < e; p++) {
        const int32_t j = pm->arr.row_col[p];
        y += 2.0 * double(pm->col_len[j]);
        if (pm->col_len[j] > s.col_limit) continue;
        const int64_t cb = presolve_arr_col_begin(pm, j), ce = presolve_arr_col_end(pm, j);
        for (int64_t q = cb; q < ce; q++) {
            const int32_t r = pm->arr.col_row[q];
            if (r < 0 || r == z || pm->row_len[r] < 2) continue;
            if (w.shared[r]++ == 0) w.touched[ntouched++] = r;
        }
    }
    // Keep the rows that share at least half of the shorter row.
    int32_t nkept = 0;
    double kept_len = 0.0;
    for (int32_t t = 0; t < ntouched; t++) {
        const int32_t r = w.touched[t];
        const int32_t shared = w.shared[r];
        w.shared[r] = 0;
        if (2 * int64_t(shared) >= std::min(zlen, pm->row_len[r])) {
            w.touched[nkept++] = r;
            kept_len += double(pm->row_len[r]);
        }
    }
    work_counter_charge(pm->work, 3.0 * (std::min(kept_len, y) + double(zlen)));
    int rc = 0;
    for (int32_t t = 0; t < nkept && rc == 0; t++) {
        const int32_t r = w.touched[t];
        if (!row_live(pm, r)) continue;
        rc = check_candidate(pm, z, r, w, s, removed_count);
    }
    for (int64_t p = b; p < e; p++) w.zcoef[pm->arr.row_col[p]] = 0.0;
    return rc;
}

int32_t column_limit(const PresolveModel *pm, int mode, double nnz) {
    if (mode == 1)
        return pm->num_rows < 257 ? 32 : int32_t(std::floor(2.0 * std::sqrt(double(pm->num_rows))));
    return int32_t(std::min(std::floor(2.0 * std::sqrt(nnz)) + 32.0, 2e9));
}

}  // namespace

int presolve_lp_two_rows(PresolveModel *pm, Env *env, int mode) {
    if (!has_arrays(pm) || pm->num_rows <= 0) return 0;
    int32_t nrows = pm->num_rows;
    const int32_t *rows = nullptr;
    if (pm->worklist != nullptr) {
        int32_t *list = nullptr;
        presolve_take_pending_rows_3hop(pm->worklist, pm, &nrows, &list);
        rows = list;
    }
    if (nrows <= 0) return 0;
    double nnz = 0.0;
    int32_t max_len = 0;
    for (int32_t i = 0; i < pm->num_rows; i++) {
        if (pm->row_len[i] <= 0) continue;
        nnz += double(pm->row_len[i]);
        max_len = std::max(max_len, pm->arr.row_len[i]);
    }
    work_counter_charge(pm->work, 5.0 * nnz * double(nrows) / (double(pm->num_rows) + 1.0));

    TwoRowSettings s;
    s.tol = env->pv.FeasibilityTol;
    s.inf = presolve_inf_bound(env);
    s.col_limit = column_limit(pm, mode, nnz);

    TwoRowWork w;
    KSM_TRY(w.shared.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(w.touched.reserve(env, pm->num_rows));
    KSM_TRY(w.zcoef.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(w.cols.reserve(env, max_len + 1));
    KSM_TRY(w.cand.reserve(env, max_len + 1));
    KSM_TRY(w.ref.reserve(env, max_len + 1));
    w.scratch_len = max_len + 1;
    KSM_TRY(w.cap.reserve(env, w.scratch_len));
    KSM_TRY(w.ratio.reserve(env, w.scratch_len));

    const double start = pm->work != nullptr ? pm->work->work : 0.0;
    PresolveTick tick = presolve_tick_start(pm);
    int32_t removed = 0;
    int rc = 0;
    for (int32_t k = 0; k < nrows; k++) {
        const int32_t z = rows == nullptr ? k : rows[k];
        if (z < 0 || z >= pm->num_rows || pm->row_len[z] < 2) continue;
        rc = presolve_tick(env, pm, &tick);
        if (rc != 0) break;
        if (pm->settings.pass_limit < 0) break;
        if (pm->work != nullptr && pm->work->work - start > 0.2 * pm->settings.work_budget) break;
        rc = visit_reference_row(pm, z, w, s, &removed);
        if (rc != 0) break;
    }
    pm->counts.rows_removed += removed;
    return rc;
}
