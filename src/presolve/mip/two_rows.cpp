// Two-row reductions of the main presolve loop (two_rows.h).
//
// The pass copies the pending rows into a compact row form with a column
// form beside it, so that the partners of a pivot row are found through
// its short columns.  For a pair (r, i) with S the shared columns, row i's
// activity bounds (row_min_gap, row_max_gap: finite parts minus the
// right-hand side) have their plain part on S replaced by the range [mn,
// mx] of row i's terms on S under row r:
//   L' = row_min_gap[i] - sh_min_i + mn,  U' = row_max_gap[i] - sh_max_i + mx,
// each valid when every infinite term of that side lies in S.  Row r is
// read as sum_S a_r x <= rhs_r - (smallest rest of r) and, for an
// equality, also as sum_S a_r x >= rhs_r - (largest rest of r).
#include "presolve/mip/two_rows.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/two_row_range.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double HUGE_LIMIT = 5e99;      // ranges beyond this are infinite
constexpr double HUGE_RANGE = 1e100;     // a column range with one infinite bound
constexpr double REDUNDANT = 1e-10;      // U' below this: the partner can never be violated
constexpr double TINY_PIVOT_COEF = 1e-6; constexpr int32_t MAX_ROW_LEN = 1000000;
constexpr int64_t MAX_COPY_ENTRIES = 2000000000;
constexpr double BOUND_COEF = 1e-8;      // smaller non-shared entries give no bound
constexpr double BOUND_LIMIT = 1e8;      // derived bounds beyond this are not applied
constexpr double COEF_MOVE = 1e-13;      // a smaller coefficient change is not written
constexpr double COEF_ZERO = 1e-10;      // a new coefficient this small deletes the entry
constexpr double ROOM_ZERO = 1e-10;
constexpr double FIXED_RANGE = 1e-10;
constexpr double FOCUS_RATIO = 1e5;      // coefficient ratio a cautious NumericFocus keeps
constexpr double WEIGHT_SHARE = 0.8;     // mode 1: share of the activity range S must span


bool non_continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// The working storage of one call.
struct TwoRowWork {
    // Row copy, indexed by row: entries rcol/rval[rbeg[r] .. rend[r]).
    EnvArray<int64_t> rbeg, rend;
    EnvArray<int32_t> rcol;
    EnvArray<double> rval;
    EnvArray<int32_t> pivots;  // copied rows in the order taken
    int32_t npivots = 0;
    // Column copy: crow/cval[cbeg[j] .. cbeg[j] + ccnt[j]).
    EnvArray<int64_t> cbeg;
    EnvArray<int32_t> ccnt;
    EnvArray<int32_t> crow;
    EnvArray<double> cval;
    // Candidates of the pivot row.
    EnvArray<int32_t> shared;  // per row, 0 between pivots
    EnvArray<double> weight;   // per row, 0 between pivots
    EnvArray<int32_t> cand;
    // Per column: 1 + the entry's place in the pivot's row copy, 0 elsewhere.
    EnvArray<int32_t> pivot_pos;
    // Pending bounds of the pivot row's step.
    EnvArray<double> pend_lb, pend_ub;
    EnvArray<uint8_t> pend_mark;
    EnvArray<int32_t> pend_list;
    int32_t npend = 0;
    // New coefficients of the partner row being tightened.
    EnvArray<double> new_coef;
    EnvArray<uint8_t> coef_mark;
    // Items of one pair: partner coefficient, pivot coefficient, column.
    EnvArray<double> h, ar, l;
    EnvArray<int32_t> icol;
    EnvArray<double> ns_val;
    EnvArray<int32_t> ns_col;
    EnvArray<double> cap, ratio;  // kernel scratch, num_cols entries
    // Shared entries gathered through the pivot's columns: per kept
    // candidate t, entries [bucket_start[t], bucket_start[t + 1]).
    EnvArray<int32_t> kept_pos;  // per row: 1 + place in the kept list, 0 elsewhere
    EnvArray<int64_t> bucket_start;
    EnvArray<double> bucket_h, bucket_ar;
    EnvArray<int32_t> bucket_col;
    // Rows whose activities are recomputed after a pivot row's step.
    EnvArray<int32_t> touched;
    EnvArray<uint8_t> touched_mark;
    int32_t ntouched = 0;
};

struct TwoRowSettings {
    double tol;      // 100 FeasibilityTol
    double feas;     // FeasibilityTol
    double inf;      // KEST_PAR_INFBOUND
    int32_t col_limit;
    int mode;
    bool focus_guard;  // NumericFocus > 0 in a top-level or first-level environment
};

// Plain sums of a form over S: finite parts and infinite counts.
struct Part {
    double min = 0.0, max = 0.0;
    int32_t kmin = 0, kmax = 0;
};

Part part_of(const double *a, const int32_t *cols, int32_t n, const double *lb, const double *ub,
             double inf) {
    Part p;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        const double lo_x = a[k] > 0.0 ? lb[j] : ub[j], hi_x = a[k] > 0.0 ? ub[j] : lb[j];
        if (std::fabs(lo_x) >= inf) p.kmin++;
        else p.min += a[k] * lo_x;
        if (std::fabs(hi_x) >= inf) p.kmax++;
        else p.max += a[k] * hi_x;
    }
    return p;
}

int32_t column_limit(const PresolveModel *pm, int mode) {
    if (mode == 1)
        return pm->num_rows > 256 ? int32_t(2.0 * std::sqrt(double(pm->num_rows))) : 32;
    const double lim = 2.0 * std::sqrt(double(std::max<int64_t>(0, pm->num_nonzeros))) + 32.0;
    return int32_t(std::min(lim, 2e9));
}

void touch_row(TwoRowWork &w, int32_t i) {
    if (w.touched_mark[i]) return;
    w.touched_mark[i] = 1;
    w.touched[w.ntouched++] = i;
}

// Pending bounds start from the current ones when a column is first marked.
void mark_pending(const PresolveModel *pm, TwoRowWork &w, int32_t j) {
    if (w.pend_mark[j]) return;
    w.pend_mark[j] = 1;
    w.pend_lb[j] = pm->col_lb[j];
    w.pend_ub[j] = pm->col_ub[j];
    w.pend_list[w.npend++] = j;
}

void propose_ub(const PresolveModel *pm, TwoRowWork &w, const TwoRowSettings &s, int32_t j,
                double v) {
    if (std::isnan(v)) return;
    if (non_continuous(pm, j)) v = std::floor(v + s.feas);
    mark_pending(pm, w, j);
    w.pend_ub[j] = std::min(w.pend_ub[j], v);
}

void propose_lb(const PresolveModel *pm, TwoRowWork &w, const TwoRowSettings &s, int32_t j,
                double v) {
    if (std::isnan(v)) return;
    if (non_continuous(pm, j)) v = std::ceil(v - s.feas);
    mark_pending(pm, w, j);
    w.pend_lb[j] = std::max(w.pend_lb[j], v);
}

// Removes row i's entry of column j from the row copy and the column copy
// (deleted) or gives it the new value.
void copy_set_entry(TwoRowWork &w, int32_t i, int32_t j, double v, bool remove) {
    for (int64_t p = w.rbeg[i]; p < w.rend[i]; p++) {
        if (w.rcol[p] != j) continue;
        if (remove) {
            const int64_t last = --w.rend[i];
            w.rcol[p] = w.rcol[last];
            w.rval[p] = w.rval[last];
        } else {
            w.rval[p] = v;
        }
        break;
    }
    const int64_t b = w.cbeg[j];
    for (int64_t q = b; q < b + w.ccnt[j]; q++) {
        if (w.crow[q] != i) continue;
        if (remove) {
            const int64_t last = b + --w.ccnt[j];
            w.crow[q] = w.crow[last];
            w.cval[q] = w.cval[last];
        } else {
            w.cval[q] = v;
        }
        break;
    }
}

// Writes the new coefficients of row i (coef_list) into its linked
// entries and both copies.
void rewrite_row(PresolveModel *pm, TwoRowWork &w, int32_t i) {
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0 || !w.coef_mark[j]) continue;
        units += 8.0;
        const double v = w.new_coef[j];
        if (std::fabs(v - e->value) < COEF_MOVE) continue;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        if (std::fabs(v) <= COEF_ZERO) {
            e->column = -1;
            pm->row_len[i]--;
            pm->col_len[j]--;
            copy_set_entry(w, i, j, 0.0, true);
        } else {
            e->value = v;
            copy_set_entry(w, i, j, v, false);
        }
    }
    work_counter_charge(pm->work, units);
}

}  // namespace

int32_t presolve_row_nonshared_entries(WorkCounter *work, const int32_t *col_len,
                                       int64_t row_start, int64_t row_end,
                                       const int32_t *row_cols, const double *row_vals,
                                       const int32_t *col_scratch, double *out_vals,
                                       int32_t *out_cols) {
    int32_t n = 0;
    for (int64_t p = row_start; p < row_end; p++) {
        const int32_t j = row_cols[p];
        if (col_len[j] <= 0 || col_scratch[j] != 0) continue;
        out_vals[n] = row_vals[p];
        out_cols[n] = j;
        n++;
    }
    work_counter_charge(work, 7.0 * double(row_end - row_start));
    return n;
}

namespace {

// One pair under way: the shared items and the plain parts.
struct Pair {
    int32_t r, i;
    int32_t n;  // shared columns
    Part pi, pr;
    int32_t nns = -1;  // non-shared entries of i, -1 until fetched
    bool removed = false, changed = false;
};

void fetch_nonshared(PresolveModel *pm, TwoRowWork &w, Pair &pr) {
    if (pr.nns >= 0) return;
    pr.nns = presolve_row_nonshared_entries(pm->work, pm->col_len, w.rbeg[pr.i], w.rend[pr.i],
                                            w.rcol.data(), w.rval.data(), w.pivot_pos.data(),
                                            w.ns_val.data(), w.ns_col.data());
}

// A cautious NumericFocus keeps a redundant partner that shares at most
// two columns with the pivot row where one of its coefficients dwarfs the
// pivot row's over a range that matters.
bool focus_keeps(const PresolveModel *pm, const TwoRowWork &w, const TwoRowSettings &s,
                 const Pair &pr) {
    if (!s.focus_guard || pr.n > 2) return false;
    for (int32_t k = 0; k < pr.n; k++) {
        const int32_t j = w.icol[k];
        const double ai = std::fabs(w.h[k]), arj = std::fabs(w.ar[k]);
        if (ai >= FOCUS_RATIO * arj - 1e-10 && (pm->col_ub[j] - pm->col_lb[j]) * ai > 1e-6)
            return true;
    }
    return false;
}

void remove_partner(PresolveModel *pm, TwoRowWork &w, int32_t i) {
    if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, i);
    presolve_remove_row_linked(pm, i);
    pm->counts.rows_implied_removed = 1;
    w.rend[i] = w.rbeg[i];
}

// Bounds of the partner's non-shared columns from its tighter minimum
// (every row) and, for an equality, its tighter maximum.
void tighten_bounds(PresolveModel *pm, TwoRowWork &w, const TwoRowSettings &s, Pair &pr,
                    double mn, double mx) {
    const int32_t i = pr.i;
    const double *lb = pm->col_lb, *ub = pm->col_ub;
    if (mn > -HUGE_LIMIT) {
        const double Lq = pm->row_min_gap[i] - pr.pi.min + mn;
        double room = -Lq;
        if (std::fabs(room) < ROOM_ZERO) room = 0.0;
        if (pm->row_min_inf[i] == pr.pi.kmin &&
            mn - pr.pi.min > s.tol * std::max(1.0, -pm->row_min_gap[i])) {
            fetch_nonshared(pm, w, pr);
            for (int32_t k = 0; k < pr.nns; k++) {
                const double a = w.ns_val[k];
                const int32_t j = w.ns_col[k];
                if (a > BOUND_COEF) propose_ub(pm, w, s, j, lb[j] + room / a);
                else if (a < -BOUND_COEF) propose_lb(pm, w, s, j, ub[j] + room / a);
            }
            work_counter_charge(pm->work, 9.0 * double(pr.nns));
        } else if (pm->row_min_inf[i] == pr.pi.kmin + 1) {
            fetch_nonshared(pm, w, pr);
            for (int32_t k = 0; k < pr.nns; k++) {
                const double a = w.ns_val[k];
                const int32_t j = w.ns_col[k];
                if (a > BOUND_COEF && lb[j] <= -s.inf) propose_ub(pm, w, s, j, room / a);
                else if (a < -BOUND_COEF && ub[j] >= s.inf) propose_lb(pm, w, s, j, room / a);
            }
            work_counter_charge(pm->work, 9.0 * double(pr.nns));
        }
    }
    if (pm->row_sense[i] != '=' || mx > HUGE_LIMIT) return;
    const double Uq = pm->row_max_gap[i] - pr.pi.max + mx;
    double room = Uq;
    if (std::fabs(room) < ROOM_ZERO) room = 0.0;
    if (pm->row_max_inf[i] == pr.pi.kmax &&
        mx < pr.pi.max - s.tol * std::max(1.0, pm->row_max_gap[i])) {
        fetch_nonshared(pm, w, pr);
        for (int32_t k = 0; k < pr.nns; k++) {
            const double a = w.ns_val[k];
            const int32_t j = w.ns_col[k];
            if (a < -BOUND_COEF) propose_ub(pm, w, s, j, lb[j] - room / a);
            else if (a > BOUND_COEF) propose_lb(pm, w, s, j, ub[j] - room / a);
        }
        work_counter_charge(pm->work, 9.0 * double(pr.nns));
    } else if (pm->row_max_inf[i] == pr.pi.kmax + 1) {
        fetch_nonshared(pm, w, pr);
        for (int32_t k = 0; k < pr.nns; k++) {
            const double a = w.ns_val[k];
            const int32_t j = w.ns_col[k];
            if (a < -BOUND_COEF && lb[j] <= -s.inf) propose_ub(pm, w, s, j, -room / a);
            else if (a > BOUND_COEF && ub[j] >= s.inf) propose_lb(pm, w, s, j, -room / a);
        }
        work_counter_charge(pm->work, 9.0 * double(pr.nns));
    }
}

// Coefficients of the non-continuous columns of an inequality partner
// whose largest activity under the pivot row leaves less room than they
// span: with the largest excess U' = max activity - rhs, a coefficient
// a > U' of a binary becomes U' (the right-hand side moving with it),
// and a negative one with -a > U' of a column at lower bound 0 becomes
// -U'; no integral point changes feasibility.
void tighten_coefs(PresolveModel *pm, TwoRowWork &w, const TwoRowSettings &s, Pair &pr,
                   double mx) {
    const int32_t i = pr.i;
    if (pm->row_sense[i] == '=' || mx > HUGE_LIMIT || pm->row_max_inf[i] != pr.pi.kmax) return;
    if (!(mx < pr.pi.max - s.tol * std::max(1.0, pm->row_max_gap[i]))) return;
    const double Uq = pm->row_max_gap[i] - pr.pi.max + mx;
    fetch_nonshared(pm, w, pr);
    int32_t changes = 0;
    double rhs_shift = 0.0;
    for (int32_t k = 0; k < pr.nns; k++) {
        const double a = w.ns_val[k];
        const int32_t j = w.ns_col[k];
        if (!non_continuous(pm, j) || pm->col_lb[j] != 0.0) continue;
        double v = a;
        if (a > Uq + s.tol && pm->col_ub[j] == 1.0) {
            v = Uq;
            rhs_shift += Uq - a;
        } else if (-a > Uq + s.tol) {
            v = -Uq;
        } else {
            continue;
        }
        w.new_coef[j] = v;
        w.coef_mark[j] = 1;
        w.ns_val[k] = v;
        changes++;
    }
    work_counter_charge(pm->work, 7.0 * double(pr.nns));
    if (changes == 0) return;
    pm->row_rhs[i] += rhs_shift;
    pm->counts.coef_changes += changes;
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, i);
    touch_row(w, i);
    rewrite_row(pm, w, i);
    for (int32_t k = 0; k < pr.nns; k++) w.coef_mark[w.ns_col[k]] = 0;
    pr.changed = true;
}

// One reading of the pivot row as sum l x >= rho over S.  3 when the pair
// cannot hold together.
int orientation(PresolveModel *pm, TwoRowWork &w, const TwoRowSettings &s, Pair &pr,
                double rho) {
    double mx = 0.0, mn = 0.0;
    presolve_knapsack_range(pm, pr.n, rho, w.h.data(), w.l.data(), w.icol.data(), pm->col_lb,
                            pm->col_ub, w.cap.data(), w.ratio.data(), s.inf, pm->num_cols, &mx,
                            &mn);
    if (mx < -HUGE_LIMIT || mn > HUGE_LIMIT) return 0;
    const int32_t r = pr.r, i = pr.i;
    const bool max_known = pm->row_max_inf[i] == pr.pi.kmax && mx < HUGE_LIMIT;
    const bool min_known = pm->row_min_inf[i] == pr.pi.kmin && mn > -HUGE_LIMIT;
    const double Uq = pm->row_max_gap[i] - pr.pi.max + mx;
    const double Lq = pm->row_min_gap[i] - pr.pi.min + mn;
    if ((pm->row_sense[i] == '=' && max_known && Uq < -s.tol) || (min_known && Lq > s.tol)) {
        pm->infeas.row = r;
        pm->infeas.aux[0] = i;
        return KSM_INFEASIBLE;
    }
    if (pm->row_sense[i] != '=' && max_known && Uq < REDUNDANT) {
        if (!focus_keeps(pm, w, s, pr)) {
            remove_partner(pm, w, i);
            pr.removed = true;
        }
        return 0;
    }
    if (pm->load.mip_presolve == 0) return 0;
    tighten_bounds(pm, w, s, pr, mn, mx);
    tighten_coefs(pm, w, s, pr, mx);
    return 0;
}

// The pair (r, i): its shared entries, then the pivot row as '<' and, for
// an equality, as '>'.
int check_pair(PresolveModel *pm, Env *env, TwoRowWork &w, const TwoRowSettings &s, int32_t r,
               int32_t i, int32_t bucket) {
    presolve_compute_row_activity(pm, env, 1, &i);
    Pair pr;
    pr.r = r;
    pr.i = i;
    int32_t n = 0;
    if (bucket >= 0) {
        // Gathered through the pivot's columns.
        for (int64_t q = w.bucket_start[bucket]; q < w.bucket_start[bucket + 1]; q++) {
            w.h[n] = w.bucket_h[q];
            w.ar[n] = w.bucket_ar[q];
            w.icol[n] = w.bucket_col[q];
            n++;
        }
    } else {
        // Through the candidate's own row copy.
        const int64_t rb = w.rbeg[r];
        for (int64_t p = w.rbeg[i]; p < w.rend[i]; p++) {
            const int32_t j = w.rcol[p];
            if (pm->col_len[j] <= 0 || w.pivot_pos[j] == 0) continue;
            w.h[n] = w.rval[p];
            w.ar[n] = w.rval[rb + w.pivot_pos[j] - 1];
            w.icol[n] = j;
            n++;
        }
        work_counter_charge(pm->work, 9.0 * double(w.rend[i] - w.rbeg[i]));
    }
    work_counter_charge(pm->work, 5.0 * double(n));
    if (n == 0) return 0;
    pr.n = n;
    pr.pi = part_of(w.h.data(), w.icol.data(), n, pm->col_lb, pm->col_ub, s.inf);
    pr.pr = part_of(w.ar.data(), w.icol.data(), n, pm->col_lb, pm->col_ub, s.inf);
    const Part &P = pr.pr;
    const bool finite_r = P.kmin == 0 && P.kmax == 0;
    const bool le_runs =
        pm->row_min_inf[r] == P.kmin &&
        !(finite_r && P.max < P.min + s.tol - pm->row_min_gap[r]);
    if (le_runs) {
        for (int32_t k = 0; k < n; k++) w.l[k] = -w.ar[k];
        KSM_TRY(orientation(pm, w, s, pr, pm->row_min_gap[r] - P.min));
    }
    const bool ge_runs = pm->row_sense[r] == '=' && pm->row_max_inf[r] == P.kmax &&
                         !pr.removed && !pr.changed &&
                         !(finite_r && P.max - (s.tol + pm->row_max_gap[r]) < P.min);
    if (ge_runs) {
        for (int32_t k = 0; k < n; k++) w.l[k] = w.ar[k];
        KSM_TRY(orientation(pm, w, s, pr, P.max - pm->row_max_gap[r]));
    }
    return 0;
}

// The bounds found in the pivot row's step, in marking order.
int apply_pending(PresolveModel *pm, Env *env, TwoRowWork &w, const TwoRowSettings &s) {
    double units = 0.0;
    int rc = 0;
    int32_t t = 0;
    for (; t < w.npend && rc == 0; t++) {
        const int32_t j = w.pend_list[t];
        w.pend_mark[j] = 0;
        units += 6.0;
        const double lo = w.pend_lb[j], up = w.pend_ub[j];
        if (up + s.tol < lo) {
            pm->infeas.col = j;
            rc = KSM_INFEASIBLE;
            break;
        }
        const double old_lb = pm->col_lb[j], old_ub = pm->col_ub[j];
        double new_lb = old_lb, new_ub = old_ub;
        if (lo > old_lb + s.tol && lo > -BOUND_LIMIT) new_lb = std::min(lo, old_ub);
        if (up < old_ub - s.tol && up < BOUND_LIMIT) new_ub = std::max(up, new_lb);
        if (new_lb == old_lb && new_ub == old_ub) continue;
        pm->counts.bound_changes++;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 5.0;
            if (e->column >= 0 && pm->row_len[e->row] >= 0) touch_row(w, e->row);
        }
        pm->col_lb[j] = new_lb;
        pm->col_ub[j] = new_ub;
        if (new_ub - FIXED_RANGE < new_lb) rc = presolve_fix_near_fixed_col(env, pm, j, s.feas);
    }
    for (; t < w.npend; t++) w.pend_mark[w.pend_list[t]] = 0;
    w.npend = 0;
    work_counter_charge(pm->work, units);
    return rc;
}

void refresh_touched(PresolveModel *pm, Env *env, TwoRowWork &w) {
    if (w.ntouched == 0) return;
    presolve_compute_row_activity(pm, env, w.ntouched, w.touched.data());
    for (int32_t k = 0; k < w.ntouched; k++) w.touched_mark[w.touched[k]] = 0;
    w.ntouched = 0;
}

// Buckets the entries of the nkept candidates (w.cand) on the pivot row's
// columns by walking those columns in the column copy.
int gather_by_columns(PresolveModel *pm, Env *env, TwoRowWork &w, int32_t r, int32_t nkept) {
    KSM_TRY(w.bucket_start.reserve(env, int64_t(nkept) + 1));
    for (int32_t t = 0; t < nkept; t++) {
        w.kept_pos[w.cand[t]] = t + 1;
        w.bucket_start[t + 1] = 0;
    }
    const int64_t b = w.rbeg[r], e = w.rend[r];
    double units = 0.0;
    for (int64_t p = b; p < e; p++) {
        const int32_t j = w.rcol[p];
        const int64_t cb = w.cbeg[j], ce = cb + w.ccnt[j];
        units += double(ce - cb);
        for (int64_t q = cb; q < ce; q++) {
            const int32_t k = w.kept_pos[w.crow[q]];
            if (k > 0) w.bucket_start[k]++;
        }
    }
    w.bucket_start[0] = 0;
    for (int32_t t = 0; t < nkept; t++) w.bucket_start[t + 1] += w.bucket_start[t];
    const int64_t total = w.bucket_start[nkept];
    int rc = 0;
    KSM_TRY_GOTO(w.bucket_h.reserve(env, total));
    KSM_TRY_GOTO(w.bucket_ar.reserve(env, total));
    KSM_TRY_GOTO(w.bucket_col.reserve(env, total));
    // Filled from the back of each bucket, so that bucket_start ends up
    // at each bucket's first entry.
    for (int32_t t = 0; t < nkept; t++) w.bucket_start[t] = w.bucket_start[t + 1];
    for (int64_t p = e; p-- > b;) {
        const int32_t j = w.rcol[p];
        const int64_t cb = w.cbeg[j], ce = cb + w.ccnt[j];
        for (int64_t q = cb; q < ce; q++) {
            const int32_t k = w.kept_pos[w.crow[q]];
            if (k == 0) continue;
            const int64_t at = --w.bucket_start[k - 1];
            w.bucket_h[at] = w.cval[q];
            w.bucket_ar[at] = w.rval[p];
            w.bucket_col[at] = j;
            units += 5.0;
        }
    }
cleanup:
    for (int32_t t = 0; t < nkept; t++) w.kept_pos[w.cand[t]] = 0;
    work_counter_charge(pm->work, units);
    return rc;
}

// The pivot row r: compaction, candidates, pairs, then the pending bounds.
int visit_pivot(PresolveModel *pm, Env *env, TwoRowWork &w, const TwoRowSettings &s,
                int32_t r) {
    // Compact r's copy to live columns.
    const int64_t b = w.rbeg[r];
    int64_t at = b;
    bool usable = true;
    for (int64_t p = b; p < w.rend[r]; p++) {
        const int32_t j = w.rcol[p];
        if (pm->col_len[j] <= 0) continue;
        if (std::fabs(w.rval[p]) < TINY_PIVOT_COEF) usable = false;
        w.rcol[at] = j;
        w.rval[at] = w.rval[p];
        at++;
    }
    w.rend[r] = at;
    const int32_t rlen = int32_t(at - b);
    if (!usable || rlen < 2) return 0;
    presolve_compute_row_activity(pm, env, 1, &r);
    for (int64_t p = b; p < at; p++) w.pivot_pos[w.rcol[p]] = int32_t(p - b) + 1;

    // Candidates through r's short columns.
    int32_t ncand = 0;
    double units = 8.0 * double(rlen);
    for (int64_t p = b; p < at; p++) {
        const int32_t j = w.rcol[p];
        if (pm->col_len[j] > s.col_limit) continue;
        double range = pm->col_ub[j] - pm->col_lb[j];
        const bool lo_inf = pm->col_lb[j] <= -s.inf, up_inf = pm->col_ub[j] >= s.inf;
        if (lo_inf || up_inf) range = lo_inf && up_inf ? 2.0 * HUGE_RANGE : HUGE_RANGE;
        const int64_t cb = w.cbeg[j], ce = cb + w.ccnt[j];
        units += 6.0 * double(ce - cb);
        for (int64_t q = cb; q < ce; q++) {
            const int32_t i = w.crow[q];
            if (i == r || pm->row_len[i] < 2 || pm->row_len[i] > MAX_ROW_LEN) continue;
            if (w.shared[i]++ == 0) w.cand[ncand++] = i;
            if (s.mode == 1) w.weight[i] += std::fabs(w.cval[q]) * range;
        }
    }
    int32_t nkept = 0;
    for (int32_t t = 0; t < ncand; t++) {
        const int32_t i = w.cand[t];
        const int32_t sh = w.shared[i];
        const double wt = w.weight[i];
        w.shared[i] = 0;
        w.weight[i] = 0.0;
        if (sh < 2 || 2 * int64_t(sh) < std::min(rlen, pm->row_len[i])) continue;
        if (s.mode == 1 && sh < pm->row_len[i] - 1) {
            const bool inf_terms = pm->row_max_inf[i] + pm->row_min_inf[i] > 0;
            const double D = inf_terms ? double(pm->row_max_inf[i] + pm->row_min_inf[i]) * HUGE_RANGE
                                       : pm->row_max_gap[i] - pm->row_min_gap[i];
            const bool min_side = pm->row_min_inf[i] == 0 && wt + pm->row_min_gap[i] >= -1e-10;
            const bool max_side = pm->row_sense[i] == '=' && pm->row_max_inf[i] == 0 &&
                                  pm->row_max_gap[i] - wt <= 1e-10;
            if (wt < WEIGHT_SHARE * D && !min_side && !max_side) continue;
        }
        w.cand[nkept++] = i;
    }
    units += 10.0 * double(ncand);
    work_counter_charge(pm->work, units);

    // The shared entries: through the pivot's columns when that touches
    // fewer entries than the candidates' rows.
    double col_total = 0.0, cand_total = 0.0;
    for (int64_t p = b; p < at; p++) col_total += double(w.ccnt[w.rcol[p]]);
    for (int32_t t = 0; t < nkept; t++)
        cand_total += double(w.rend[w.cand[t]] - w.rbeg[w.cand[t]]);
    const bool by_cols = nkept > 0 && 2.0 * col_total < cand_total;
    if (by_cols) KSM_TRY(gather_by_columns(pm, env, w, r, nkept));

    int rc = 0;
    for (int32_t t = 0; t < nkept && rc == 0; t++) {
        const int32_t i = w.cand[t];
        if (pm->row_len[i] < 2) continue;
        rc = check_pair(pm, env, w, s, r, i, by_cols ? t : -1);
    }
    for (int64_t p = b; p < at; p++) w.pivot_pos[w.rcol[p]] = 0;
    if (rc != 0) {
        for (int32_t t = 0; t < w.npend; t++) w.pend_mark[w.pend_list[t]] = 0;
        w.npend = 0;
    } else {
        rc = apply_pending(pm, env, w, s);
    }
    refresh_touched(pm, env, w);
    return rc;
}

// The row copy of the pivot rows and the column copy built from it.
// *too_big when the copy would exceed its entry limit.
int build_copies(PresolveModel *pm, Env *env, TwoRowWork &w, int32_t nrows, const int32_t *rows,
                 bool *too_big) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    KSM_TRY(w.rbeg.reserve_zeroed(env, m));
    KSM_TRY(w.rend.reserve_zeroed(env, m));
    KSM_TRY(w.pivots.reserve(env, std::max(1, nrows)));
    int64_t total = 0;
    w.npivots = 0;
    for (int32_t k = 0; k < nrows; k++) {
        const int32_t r = rows == nullptr ? k : rows[k];
        if (r < 0 || r >= m || pm->row_len[r] < 2 || w.rend[r] != 0) continue;
        w.pivots[w.npivots++] = r;
        w.rend[r] = 1;  // taken (reset below)
        total += pm->row_len[r];
    }
    work_counter_charge(pm->work, 3.0 * double(nrows));
    if (total > MAX_COPY_ENTRIES) {
        *too_big = true;
        return 0;
    }
    KSM_TRY(w.rcol.reserve(env, std::max<int64_t>(1, total)));
    KSM_TRY(w.rval.reserve(env, std::max<int64_t>(1, total)));
    KSM_TRY(w.cbeg.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(w.ccnt.reserve_zeroed(env, std::max(1, n)));
    int64_t at = 0;
    for (int32_t t = 0; t < w.npivots; t++) {
        const int32_t r = w.pivots[t];
        w.rbeg[r] = at;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && at < total;
             e = e->next_in_row) {
            if (e->column < 0) continue;
            w.rcol[at] = e->column;
            w.rval[at] = e->value;
            w.ccnt[e->column]++;
            at++;
        }
        w.rend[r] = at;
    }
    work_counter_charge(pm->work, 5.0 * double(at));
    KSM_TRY(w.crow.reserve(env, std::max<int64_t>(1, at)));
    KSM_TRY(w.cval.reserve(env, std::max<int64_t>(1, at)));
    int64_t sum = 0;
    for (int32_t j = 0; j < n; j++) {
        w.cbeg[j] = sum;
        sum += w.ccnt[j];
        w.ccnt[j] = 0;
    }
    w.cbeg[n] = sum;
    for (int32_t t = 0; t < w.npivots; t++) {
        const int32_t r = w.pivots[t];
        for (int64_t p = w.rbeg[r]; p < w.rend[r]; p++) {
            const int32_t j = w.rcol[p];
            const int64_t q = w.cbeg[j] + w.ccnt[j]++;
            w.crow[q] = r;
            w.cval[q] = w.rval[p];
        }
    }
    work_counter_charge(pm->work, 5.0 * double(at) + double(n));
    return 0;
}

int reserve_scratch(PresolveModel *pm, Env *env, TwoRowWork &w) {
    const int32_t m = pm->num_rows, n = std::max(1, pm->num_cols);
    int32_t longest = 1;
    for (int32_t t = 0; t < w.npivots; t++) {
        const int32_t r = w.pivots[t];
        longest = std::max(longest, int32_t(w.rend[r] - w.rbeg[r]));
    }
    KSM_TRY(w.shared.reserve_zeroed(env, m));
    KSM_TRY(w.weight.reserve_zeroed(env, m));
    KSM_TRY(w.cand.reserve(env, m));
    KSM_TRY(w.touched.reserve(env, m));
    KSM_TRY(w.touched_mark.reserve_zeroed(env, m));
    KSM_TRY(w.pivot_pos.reserve_zeroed(env, n));
    KSM_TRY(w.pend_lb.reserve(env, n));
    KSM_TRY(w.pend_ub.reserve(env, n));
    KSM_TRY(w.pend_mark.reserve_zeroed(env, n));
    KSM_TRY(w.pend_list.reserve(env, n));
    KSM_TRY(w.new_coef.reserve(env, n));
    KSM_TRY(w.coef_mark.reserve_zeroed(env, n));
    KSM_TRY(w.h.reserve(env, longest));
    KSM_TRY(w.ar.reserve(env, longest));
    KSM_TRY(w.l.reserve(env, longest));
    KSM_TRY(w.icol.reserve(env, longest));
    KSM_TRY(w.ns_val.reserve(env, longest));
    KSM_TRY(w.ns_col.reserve(env, longest));
    KSM_TRY(w.cap.reserve(env, n));
    KSM_TRY(w.ratio.reserve(env, n));
    KSM_TRY(w.kept_pos.reserve_zeroed(env, m));
    return 0;
}

}  // namespace

int presolve_two_rows(PresolveModel *pm, Env *env, Timer *timer, int mode) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_rows <= 0 || pm->num_cols <= 0 || pm->row_head == nullptr) return 0;
    int32_t nrows = pm->num_rows;
    const int32_t *rows = nullptr;
    if (pm->worklist != nullptr) {
        int32_t *list = nullptr;
        presolve_take_pending_rows_3hop(pm->worklist, pm, &nrows, &list);
        rows = list;
    }
    if (nrows <= 0) return 0;

    TwoRowSettings s;
    s.feas = env->pv.FeasibilityTol;
    s.tol = 100.0 * s.feas;
    s.inf = presolve_inf_bound(env);
    s.mode = mode;
    s.col_limit = column_limit(pm, mode);
    s.focus_guard = env->pv.NumericFocus > 0 && env->context.sub_solve_level <= 1;

    TwoRowWork w;
    bool too_big = false;
    KSM_TRY(build_copies(pm, env, w, nrows, rows, &too_big));
    if (too_big || w.npivots == 0) return 0;
    KSM_TRY(reserve_scratch(pm, env, w));

    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t t = 0; t < w.npivots; t++) {
        const int32_t r = w.pivots[t];
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.early || tick.spent) break;
        if (pm->row_len[r] < 2 || pm->row_len[r] > MAX_ROW_LEN) continue;
        KSM_TRY(visit_pivot(pm, env, w, s, r));
    }
    return 0;
}
