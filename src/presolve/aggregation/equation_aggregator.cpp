// The equation aggregator (presolve/equation_aggregator.h): the scan over
// doubleton and switching rows that fills the aggregation map, and the
// application of the map to the working model.
#include "presolve/aggregation/equation_aggregator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/kernel/row_col_tests.h"
#include "presolve/quadratic/quadratic_substitution.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude impose nothing on a substitution.
constexpr double BIG = 1e30;
// The activity tests of a switching row: one unit in the last place below
// 1e-4.
constexpr double SWITCH_GAP = 9.999999999999999e-05;
constexpr double HUGE_VAL_D = std::numeric_limits<double>::infinity();
constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;

// The working arrays of one call.
struct AggregationMap {
    EnvArray<int32_t> map;  // 0: not substituted; otherwise representative + 1
    EnvArray<double> mult;  // x_j = offset[j] + mult[j] x_rep where map[j] != 0
    EnvArray<double> offset;
    EnvArray<int32_t> recorded;  // columns recorded, in recording order
    int32_t num_recorded = 0;
    EnvArray<int32_t> chain;  // the columns of one chain being resolved
    EnvArray<int32_t> order;  // phase 2: the recorded columns grouped by representative
    EnvArray<double> group_mult;    // phase 2: their multipliers and offsets
    EnvArray<double> group_offset;
    EnvArray<int32_t> fallback;  // phase 2: columns whose representative is gone
};

struct Resolved {
    int32_t col;
    double mult;
    double offset;
};

// The state of one call.
struct Scan {
    PresolveModel *pm;
    Env *env;
    AggregationMap agg;
    uint32_t forbidden;  // flag bits that forbid eliminating a column
    int qsubst;          // KEST_PAR_PREQSUBST
    double limit;        // KEST_PAR_AGGMULTLIMIT
    double ft;           // FeasibilityTol
    double it;           // settings.int_feas_tol
    double inf;          // KEST_PAR_INFBOUND
    int64_t deleted;     // entries deleted since the last purge
    double units;        // work not yet charged
};

char col_type(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr ? pm->col_type[j] : 'C';
}
bool is_integer(char t) { return t == 'B' || t == 'I'; }
bool forbidden(const Scan &s, int32_t j) { return (s.pm->col_flags[j] & s.forbidden) != 0; }

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// Follows the map from c to its first unmapped column and points every
// column of the walked chain straight at it.
Resolved resolve(Scan &s, int32_t c) {
    AggregationMap &a = s.agg;
    int32_t n = 0;
    int32_t r = c;
    // The map only ever sends a column to an unmapped one, so it has no
    // cycles; the bound guards against a map this reasoning does not foresee.
    while (a.map[r] != 0 && n < s.pm->num_cols) {
        a.chain[n++] = r;
        r = a.map[r] - 1;
    }
    s.units += 2.0 * double(n);
    if (n == 0) return {c, 1.0, 0.0};
    // Backwards: the last column of the chain already points at r.
    for (int32_t p = n - 2; p >= 0; p--) {
        const int32_t j = a.chain[p], next = a.chain[p + 1];
        a.offset[j] += a.mult[j] * a.offset[next];
        a.mult[j] *= a.mult[next];
        a.map[j] = r + 1;
        s.units += 4.0;
    }
    return {r, a.mult[c], a.offset[c]};
}

// Removes a row: its entries deleted, its columns shortened and marked; the
// lists are purged once the deleted entries outnumber the live ones.
void remove_row(Scan &s, int32_t row) {
    PresolveModel *pm = s.pm;
    const int32_t len = pm->row_len[row];
    if (len < 0) return;
    s.units += 2.0 * double(len);
    presolve_drop_row_linked(pm, row);
    s.deleted += len;
    if (s.deleted > pm->num_nonzeros) {
        presolve_purge_deleted_nonzeros(pm, 1);
        s.deleted = 0;
    }
}

// Sets column j's bounds, keeping the activity data current.
void set_bounds(Scan &s, int32_t j, double lb, double ub) {
    PresolveModel *pm = s.pm;
    const double old_lb = pm->col_lb[j], old_ub = pm->col_ub[j];
    if (old_lb == lb && old_ub == ub) return;
    presolve_update_activity_linked(pm, j, old_lb, old_ub, lb, ub, s.inf);
    pm->col_lb[j] = lb;
    pm->col_ub[j] = ub;
    mark_col(pm, j);
}

void record(Scan &s, int32_t e, int32_t k, double mult, double offset) {
    PresolveModel *pm = s.pm;
    AggregationMap &a = s.agg;
    a.map[e] = k + 1;
    a.mult[e] = mult;
    a.offset[e] = offset;
    a.recorded[a.num_recorded++] = e;
    const double m = std::fabs(mult);
    pm->col_subst_min_factor[k] =
        std::min(pm->col_subst_min_factor[k], pm->col_subst_min_factor[e] * m);
    pm->col_subst_max_factor[k] =
        std::max(pm->col_subst_max_factor[k], m * pm->col_subst_max_factor[e]);
}

// Whether some entry of column j exceeds 1e8 in magnitude.
bool has_huge_entry(Scan &s, int32_t j) {
    for (const PresolveNode *e = s.pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        s.units += 3.0;
        if (e->column >= 0 && std::fabs(e->value) > 1e8) return true;
    }
    return false;
}

// Whether the images offset + mult * [lo, hi] of a column's bounds lie in
// the box [lb, ub] widened by the slack (sides at BIG impose nothing).
bool images_inside(double offset, double mult, double lo, double hi, double lb, double ub,
                   double slack) {
    const double bounds[2] = {lo, hi};
    for (double b : bounds) {
        double img;
        if (b <= -BIG || b >= BIG) {
            img = (b > 0) == (mult > 0) ? HUGE_VAL_D : -HUGE_VAL_D;
        } else {
            img = offset + mult * b;
        }
        if (lb > -BIG && !(img >= lb - slack)) return false;
        if (ub < BIG && !(img <= ub + slack)) return false;
    }
    return true;
}

bool integral(double v, double tol) { return v - std::floor(v + tol) <= tol; }

// ---- Doubleton rows ----

// The row's two live entries.
bool doubleton_entries(const PresolveModel *pm, int32_t row, const PresolveNode **y,
                       const PresolveNode **x, double *units) {
    *y = *x = nullptr;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        *units += 2.0;
        if (e->column < 0) continue;
        if (*y == nullptr) {
            *y = e;
        } else {
            *x = e;
            return true;
        }
    }
    return false;
}

// Which of the two resolved columns is kept: 0 the first, 1 the second,
// -1 to pass the row.
int choose_kept(const Scan &s, int32_t ry, double ay, int32_t rx, double ax, double b) {
    const PresolveModel *pm = s.pm;
    const char ty = col_type(pm, ry), tx = col_type(pm, rx);
    const bool cy = ty == 'C', cx = tx == 'C';
    if (cy != cx) return cy ? 1 : 0;
    const double my = std::fabs(ay), mx = std::fabs(ax);
    if (!cy) {
        const double big = std::max(my, mx), small = std::min(my, mx);
        if (!integral(big / small, 1e-10) || !integral(b / small, 1e-10)) return -1;
        if (my != mx) return my > mx ? 0 : 1;
    }
    const bool fy = forbidden(s, ry), fx = forbidden(s, rx);
    if (fy != fx) return -1;
    const bool wy = pm->col_flags[ry] != 0, wx = pm->col_flags[rx] != 0;
    if (wy != wx) return wy ? 1 : 0;
    if (ty == tx) return pm->col_len[ry] >= pm->col_len[rx] ? 0 : 1;
    return ty == 'B' ? 0 : 1;
}

// Shape A: a doubleton equation.  Returns 0 or an error code; *out 3 when
// the row proves the model infeasible.
int doubleton_row(Scan &s, int32_t row, int *out) {
    PresolveModel *pm = s.pm;
    const double b = pm->row_rhs[row];
    if (b != 0.0 && std::fabs(b) < 1e-6) return 0;
    const PresolveNode *ny, *nx;
    if (!doubleton_entries(pm, row, &ny, &nx, &s.units)) return 0;
    s.units += 10.0;
    const int32_t y = ny->column, x = nx->column;
    if (pm->col_ub[y] - pm->col_lb[y] < 1e-10 || pm->col_ub[x] - pm->col_lb[x] < 1e-10) return 0;

    // 2. Both sides in terms of their representatives.
    const Resolved Ry = resolve(s, y), Rx = resolve(s, x);
    const double bp = b - ny->value * Ry.offset - nx->value * Rx.offset;
    const double ay = ny->value * Ry.mult, ax = nx->value * Rx.mult;
    if (forbidden(s, Ry.col) && forbidden(s, Rx.col)) return 0;

    // 3. Magnitudes.
    const double L = s.limit;
    const double ratio = std::fabs(ay) / std::fabs(ax);
    if (!(ratio >= 1.0 / L && ratio <= L)) return 0;
    if (!(std::fabs(ay) >= 1.0 / L && std::fabs(ay) <= L)) return 0;
    if (!(std::fabs(ax) >= 1.0 / L && std::fabs(ax) <= L)) return 0;
    if (bp != 0.0 && !(std::fabs(bp) >= 1e-6 && std::fabs(bp) <= 1e6)) return 0;

    // 4. The kept column k and the eliminated column e.
    const int kept = choose_kept(s, Ry.col, ay, Rx.col, ax, bp);
    if (kept < 0) return 0;
    const int32_t k = kept == 0 ? Ry.col : Rx.col, e = kept == 0 ? Rx.col : Ry.col;
    const double ak = kept == 0 ? ay : ax, ae = kept == 0 ? ax : ay;

    // 5. Roles.
    if (forbidden(s, e)) return 0;
    if (s.qsubst <= 1 && (pm->col_flags[e] & QC_BITS) != 0 && bp != 0.0) return 0;

    // 6. The substitution factor.
    const double r = std::fabs(ak / ae);
    if (std::fabs(r - 1.0) > 1e-10) {
        if (pm->col_lb[e] > -BIG && std::fabs(pm->col_lb[e]) > 1e6) return 0;
        if (pm->col_ub[e] < BIG && std::fabs(pm->col_ub[e]) > 1e6) return 0;
    }
    if (r * pm->col_subst_min_factor[e] < 1.0 / L || r * pm->col_subst_max_factor[e] > L)
        return 0;
    if (r < 1e-6 || r > 1e6) return 0;
    if (has_huge_entry(s, e)) return 0;

    // 7. Both sides on one column.
    if (k == e) {
        int resolved = 0, gave_up = 0;
        KSM_TRY(presolve_resolve_self_subst(pm, s.env, k, -ak / ae, bp / ae, out, &resolved,
                                            &gave_up));
        if (*out != 0) return 0;
        if (resolved) remove_row(s, row);
        return 0;
    }

    // 8. The kept column takes over the bounds that e's bounds imply:
    // x_k = b'/a_k - (a_e/a_k) x_e.
    const double slope = -ae / ak, base = bp / ak;
    const double elb = pm->col_lb[e], eub = pm->col_ub[e];
    double lower = -HUGE_VAL_D, upper = HUGE_VAL_D;
    if (slope > 0) {
        if (elb > -BIG) lower = base + slope * elb;
        if (eub < BIG) upper = base + slope * eub;
    } else {
        if (eub < BIG) lower = base + slope * eub;
        if (elb > -BIG) upper = base + slope * elb;
    }
    const bool k_int = is_integer(col_type(pm, k));
    if (k_int) {
        lower = std::ceil(lower - s.it);
        upper = std::floor(upper + s.it);
    }
    const double t = 1e-6 * std::min(std::fabs(ae / ak), 1.0);
    double klb = pm->col_lb[k], kub = pm->col_ub[k];
    bool upper_derived = false;
    if (lower > klb + t + 1e-10) {
        klb = lower;
        pm->counts.bound_changes++;
    }
    if (upper < kub - t - 1e-10) {
        kub = upper;
        upper_derived = true;
        pm->counts.bound_changes++;
    }
    if (klb - kub > s.it) {
        set_bounds(s, k, klb, kub);
        pm->infeas.row = row;
        *out = 3;
        return 0;
    }
    if (klb > kub) {
        if (upper_derived)
            kub = klb;
        else
            klb = kub;
    }
    set_bounds(s, k, klb, kub);

    // 9. A fixed kept column fixes the eliminated one.
    bool resolved = false;
    if (kub - klb <= 1e-10) {
        double v = (bp - ak * klb) / ae;
        if (is_integer(col_type(pm, e))) {
            if (v - std::floor(v + 1e-6) > 1e-6) {
                pm->infeas.col = e;
                *out = 3;
                return 0;
            }
            v = std::floor(v + 0.5);
        }
        if (v > eub + s.ft || v < elb - s.ft) return 0;
        // The row goes, so e is fixed at the value it forces (clipped into
        // its box), not merely moved near it.
        const double fixed = std::min(std::max(v, elb), eub);
        if (fixed > elb + 1e-6) pm->counts.bound_changes++;
        if (fixed < eub - 1e-6) pm->counts.bound_changes++;
        set_bounds(s, e, fixed, fixed);
        resolved = true;
    }

    // 10. Record and remove, unless a binary would go in favour of a
    // non-binary column.
    const bool k_bin = col_type(pm, k) == 'B', e_bin = col_type(pm, e) == 'B';
    if (!(k_bin || !e_bin)) return 0;
    if (!resolved) {
        const double m = -ak / ae, o = bp / ae;
        if (!images_inside(o, m, pm->col_lb[k], pm->col_ub[k], pm->col_lb[e], pm->col_ub[e],
                           1000.0 * s.ft))
            return 0;
        record(s, e, k, m, o);
    }
    remove_row(s, row);
    return 0;
}

// ---- Switching rows ----

// Shape B.  Returns 0 or an error code; *out 3 when the row proves the
// model infeasible.
int switching_row(Scan &s, int32_t row, int *out) {
    PresolveModel *pm = s.pm;
    if (pm->row_min_inf[row] > 0 || pm->row_max_inf[row] > 0) return 0;
    if (!(std::fabs(pm->row_min_gap[row] + pm->row_max_gap[row]) <= SWITCH_GAP)) return 0;

    // 2. The activity range from the current bounds and the switching
    // binary: the last one that fits.
    double lo = 0.0, hi = 0.0;
    const PresolveNode *zn = nullptr;
    int32_t len = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        s.units += 7.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        len++;
        const double a = e->value, l = pm->col_lb[j], u = pm->col_ub[j];
        if (l <= -s.inf || u >= s.inf) return 0;
        lo += a > 0 ? a * l : a * u;
        hi += a > 0 ? a * u : a * l;
        if (col_type(pm, j) == 'B' && l == 0.0 && u == 1.0 &&
            std::fabs(std::fabs(a) + pm->row_min_gap[row]) < SWITCH_GAP)
            zn = e;
    }
    if (zn == nullptr) return 0;
    const double mlo = lo - pm->row_rhs[row], mhi = hi - pm->row_rhs[row];
    const double O = zn->value;
    if (!(std::fabs(mhi + mlo) <= 1e-6) || !(std::fabs(std::fabs(O) + mlo) <= 1e-6)) return 0;

    // 3. The binary in terms of its representative, which must be a binary
    // taking z's values or their complements.
    const Resolved Rz = resolve(s, zn->column);
    const int32_t zr = Rz.col;
    const bool same = std::fabs(Rz.mult - 1.0) <= 1e-12 && std::fabs(Rz.offset) <= 1e-12;
    const bool complement =
        std::fabs(Rz.mult + 1.0) <= 1e-12 && std::fabs(Rz.offset - 1.0) <= 1e-12;
    if (col_type(pm, zr) != 'B' || !(same || complement)) return 0;
    const double Op = O * Rz.mult;

    // 4. Every other column at the bound that z chooses.
    const double L = s.limit;
    int32_t recorded = 0;
    bool self_resolved = false;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t c = e->column;
        if (c < 0 || e == zn) continue;
        const double a = e->value;
        const Resolved R = resolve(s, c);
        const int32_t r = R.col;
        const double ap = a * R.mult;
        if (forbidden(s, r)) continue;
        const double rlb = pm->col_lb[r], rub = pm->col_ub[r], width = rub - rlb;
        if (width < 1e-8) continue;
        const double dlo = -(mlo + std::fabs(Op)) / std::fabs(ap);
        const double dhi = (mhi - std::fabs(Op)) / std::fabs(ap);
        const double dmax = col_type(pm, r) == 'C' ? 1e-10 : 0.5;
        if (dlo > dmax || dhi > dmax) continue;
        if (width > 1e6) continue;
        if (pm->col_subst_max_factor[r] * width > L || width * pm->col_subst_min_factor[r] < 1.0 / L)
            continue;
        if (has_huge_entry(s, r)) continue;
        // The image of c itself in terms of z (a O >= 0: c at its upper
        // bound for z = 0, at its lower bound for z = 1), then in terms of
        // z's representative and of c's representative.
        const double clb = pm->col_lb[c], cub = pm->col_ub[c];
        const double c_base = a * O >= 0 ? cub : clb;
        const double c_slope = a * O >= 0 ? clb - cub : cub - clb;
        const double zc_base = c_base + c_slope * Rz.offset, zc_slope = c_slope * Rz.mult;
        const double mult = zc_slope / R.mult, constant = (zc_base - R.offset) / R.mult;
        if (s.qsubst <= 1 && (pm->col_flags[r] & QC_BITS) != 0 && constant != 0.0) continue;
        if (r == zr) {
            int resolved = 0, gave_up = 0;
            KSM_TRY(presolve_resolve_self_subst(pm, s.env, zr, mult, constant, out, &resolved,
                                                &gave_up));
            if (*out != 0) return 0;
            if (gave_up) continue;
            self_resolved = true;
            continue;
        }
        if (self_resolved) continue;
        // A column that stood for c through the map must cover c's two
        // values with its own bounds, as it loses them.
        if (r != c && !images_inside(constant, mult, pm->col_lb[zr], pm->col_ub[zr], rlb, rub,
                                     1000.0 * s.ft))
            continue;
        record(s, r, zr, mult, constant);
        recorded++;
    }
    s.units += 8.0 * double(len);
    if (recorded == len - 1) remove_row(s, row);
    return 0;
}

// ---- Application of the map ----

// Fixes a recorded column whose representative was removed meanwhile at
// the value the representative's fixed bounds give it.
int fix_orphan(Scan &s, int32_t e, const Resolved &R) {
    PresolveModel *pm = s.pm;
    const double v = R.offset + R.mult * pm->col_lb[R.col];
    return presolve_fix_col_with_q(s.env, pm, e, v, s.inf, 1);
}

int apply_map(Scan &s, int *callback_rc) {
    PresolveModel *pm = s.pm;
    Env *env = s.env;
    AggregationMap &a = s.agg;
    const int32_t n = a.num_recorded;
    bool any_qobj = false, any_qc = false;
    int32_t groups = 0, orphans = 0;
    for (int32_t p = 0; p < n; p++) {
        if (p % 10000 == 0 && *callback_rc == 0) *callback_rc = presolve_log_progress(env, pm);
        const int32_t e = a.recorded[p];
        const Resolved R = resolve(s, e);
        const uint32_t flags = pm->col_flags[e];
        any_qobj = any_qobj || (flags & COLFLAG_QOBJ) != 0;
        any_qc = any_qc || (flags & QC_BITS) != 0;
        if (pm->col_len[R.col] < 0) {
            a.fallback[orphans++] = e;
        } else {
            a.order[groups++] = e;
        }
    }
    // The members of one representative together (by column within a
    // group), each group moved in one call.
    int32_t *order = a.order.data();
    std::sort(order, order + groups, [&](int32_t u, int32_t v) {
        return a.map[u] != a.map[v] ? a.map[u] < a.map[v] : u < v;
    });
    for (int32_t p = 0; p < groups; p++) {
        a.group_mult[p] = a.mult[order[p]];
        a.group_offset[p] = a.offset[order[p]];
        s.units += 16.0 * double(std::max(0, pm->col_len[order[p]]));
    }
    for (int32_t p = 0; p < groups;) {
        const int32_t rep = a.map[order[p]] - 1;
        int32_t q = p;
        while (q < groups && a.map[order[q]] - 1 == rep) q++;
        KSM_TRY(presolve_substitute_group(pm, env, rep, q - p, order + p, a.group_mult.data() + p,
                                          a.group_offset.data() + p, 1));
        // A moved entry scaled down to nothing leaves its row.
        for (PresolveNode *e = pm->col_head[rep]; e != nullptr; e = e->next_in_col) {
            s.units += 1.0;
            if (e->column < 0) continue;
            if (presolve_drop_tiny_coef(pm, e->row, &e->column, rep, e->value, e->value, s.inf,
                                        pm->col_lb, pm->col_ub) != 0.0)
                s.deleted++;
        }
        p = q;
    }
    for (int32_t p = 0; p < orphans; p++) {
        const int32_t e = a.fallback[p];
        const Resolved R = resolve(s, e);
        // Not substituted: the quadratic parts see it as fixed instead.
        a.map[e] = 0;
        KSM_TRY(fix_orphan(s, e, R));
    }
    if (*callback_rc == 0) *callback_rc = presolve_log_progress(env, pm);
    if (any_qobj && pm->qobj.diag != nullptr)
        KSM_TRY(presolve_substitute_qobj(pm, env, 1, a.map.data(), a.mult.data(),
                                         a.offset.data()));
    if (any_qc && pm->qc.count > 0)
        KSM_TRY(presolve_substitute_qconstrs(pm, env, 1, a.map.data(), a.mult.data(),
                                             a.offset.data()));
    return 0;
}

int allocate(Scan &s) {
    const int32_t n = std::max(s.pm->num_cols, 1);
    AggregationMap &a = s.agg;
    KSM_TRY(a.map.reserve_zeroed(s.env, n));
    KSM_TRY(a.mult.reserve(s.env, n));
    KSM_TRY(a.offset.reserve(s.env, n));
    KSM_TRY(a.recorded.reserve(s.env, n));
    KSM_TRY(a.chain.reserve(s.env, n));
    KSM_TRY(a.order.reserve(s.env, n));
    KSM_TRY(a.group_mult.reserve(s.env, n));
    KSM_TRY(a.group_offset.reserve(s.env, n));
    KSM_TRY(a.fallback.reserve(s.env, n));
    return 0;
}

}  // namespace

int presolve_resolve_self_subst(PresolveModel *pm, Env *env, int32_t col, double k, double c,
                                int *out, int *resolved, int *gave_up) {
    *out = 0;
    *resolved = 0;
    *gave_up = 0;
    const double ft = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double lb = pm->col_lb[col], ub = pm->col_ub[col];
    double v = 0.0;
    if (std::fabs(c) > 1e-13) {
        const double d = 1.0 - k;
        if (d == 0.0) {
            if (std::fabs(c) >= 1e-6) {
                pm->infeas.col = col;
                *out = 3;
            } else {
                *gave_up = 1;
            }
            return 0;
        }
        v = c / d;
        if (std::fabs(v) < 1e-6 || std::fabs(v) > 1e6) {
            *gave_up = 1;
            return 0;
        }
        if (is_integer(col_type(pm, col))) {
            if (v - std::floor(v + 1e-6) > 1e-6) {
                pm->infeas.col = col;
                *out = 3;
                return 0;
            }
            v = std::floor(v + 0.5);
        }
        if (v > ub + ft || v < lb - ft) {
            pm->infeas.col = col;
            *out = 3;
            return 0;
        }
    } else {
        if (std::fabs(1.0 - k) <= ft) {
            *resolved = 1;
            return 0;
        }
        if (lb > ft || ub < -ft) {
            pm->infeas.col = col;
            *out = 3;
            return 0;
        }
        if (lb == 0.0 && ub == 0.0) {
            *resolved = 1;
            return 0;
        }
    }
    const int rc = presolve_fix_col_with_q(env, pm, col, v, inf, 0);
    if (rc == 3) {
        *out = 3;
        return 0;
    }
    if (rc != 0) return rc;
    *resolved = 1;
    return 0;
}

int presolve_aggregate_equation_map(PresolveModel *pm, Env *env, int mode, int32_t count,
                                    const int32_t *rows, int *out) {
    *out = 0;
    // The substitution edits the linked form; with the matrix held in the
    // arrays the pass does nothing rather than remove rows it cannot apply.
    if (count <= 0 || pm->num_cols == 0 || pm->arr.mode != 0) return 0;
    KSM_TRY(presolve_log_progress(env, pm));
    Scan s{};
    s.pm = pm;
    s.env = env;
    s.qsubst = env->pv.KEST_PAR_PREQSUBST;
    if (s.qsubst == 0) mode = 0;
    if (mode <= 0)
        s.forbidden = ~uint32_t(0);
    else if (mode == 1)
        s.forbidden = ~uint32_t(COLFLAG_QC_LIN);
    else
        s.forbidden = ~uint32_t(COLFLAG_QOBJ | COLFLAG_QC_QUAD | COLFLAG_QC_LIN);
    s.limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    s.ft = env->pv.FeasibilityTol;
    s.it = pm->settings.int_feas_tol;
    s.inf = env->pv.KEST_PAR_INFBOUND;
    KSM_TRY(allocate(s));

    // Phase 1: the scan.  A code met here ends the scan; what was recorded
    // is applied all the same (its rows are gone already).
    int pending_rc = 0;
    int64_t scanned = 0;
    for (int32_t p = 0; p < count; p++) {
        if (p % 10000 == 0 && p > 0) {
            pending_rc = presolve_log_and_check_stop(env, pm);
            // A spent pass limit ends the scan quietly.
            if (pending_rc != 0 || pm->settings.pass_limit < 0) break;
        }
        const int32_t row = rows != nullptr ? rows[p] : p;
        if (row < 0 || row >= pm->num_rows) continue;
        scanned++;
        const int32_t len = pm->row_len[row];
        if (len <= 1 || pm->row_sense[row] != '=') continue;
        const int rc = len == 2 ? doubleton_row(s, row, out) : switching_row(s, row, out);
        if (rc != 0) {
            pending_rc = rc;
            break;
        }
        if (*out != 0) break;
    }
    s.units += 10.0 * double(scanned);
    work_counter_charge(pm->work, s.units);
    s.units = 0.0;
    if (*out != 0) return pending_rc;

    // Phase 2: the application.
    if (s.agg.num_recorded > 0) {
        const int rc = apply_map(s, &pending_rc);
        work_counter_charge(pm->work, s.units);
        if (rc != 0) return rc;
        for (int32_t p = 0; p < s.agg.num_recorded; p++) {
            const int32_t rep = s.agg.map[s.agg.recorded[p]] - 1;
            if (rep >= 0 && pm->col_len[rep] > 0) mark_col(pm, rep);
        }
    }
    if (s.deleted > 1000000) presolve_purge_deleted_nonzeros(pm, 1);
    if (pending_rc != 0) return pending_rc;
    return presolve_log_progress(env, pm);
}

int presolve_aggregate_pending_equalities(PresolveModel *pm, Env *env, int mode, int *out) {
    *out = 0;
    if (pm->worklist == nullptr) return presolve_aggregate_equation_map(pm, env, mode,
                                                                       pm->num_rows, nullptr, out);
    int32_t count = 0;
    int32_t *list = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &count, &list);
    if (count <= 0) return 0;
    // The pass marks rows as it goes, which may move the worklist's lists:
    // it runs on a copy.
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(env, count));
    std::copy(list, list + count, rows.data());
    return presolve_aggregate_equation_map(pm, env, mode, count, rows.data(), out);
}
