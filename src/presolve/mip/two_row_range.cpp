// The range of a row under one other row (two_row_range.h).
//
// One side of the kernel minimises sum c_k x_k subject to sum l_k x_k >= rho
// (the maximum is the minimum of the negated objective).  Each column
// starts at the bound its cost c prefers.  Where that bound does not also
// give l x its largest value the column offers a move towards the other
// bound: it gains |l| (other - start) of constraint at c / l of cost per
// unit.  Where the preferred bound is infinite the column starts at its
// other bound and offers instead an unlimited move away from the
// constraint: every unit of constraint surplus is worth c / l of cost, so
// the largest such ratio lambda prices any surplus.  The optimum takes the
// moves in increasing ratio until the constraint holds; moves no dearer
// than lambda pay for themselves and are taken in full, and a surplus left
// over is sold at lambda.  A free column offers both an unlimited move
// towards the constraint and one away from it at the same ratio, which
// ties lambda to that ratio.
#include "presolve/mip/two_row_range.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double HUGE_VALUE = 1e100;     // an infinite result
constexpr double HUGE_LIMIT = 5e99;      // results beyond this are infinite
constexpr double UNLIMITED_CAP = 1e100;  // capacity of a move to an infinite bound
constexpr double COVERED = 1e-10;        // a violation below this is met
constexpr double UNMET = 1e-6;           // a violation left above this is infeasible
constexpr double ZERO_COEF = 1e-13;      // coefficients of the preparation layer
constexpr double PREP_INF = 1e30;        // infinite bounds of the preparation layer
constexpr uint64_t SEED_OFFSET = 19800702;

// One side in the making: the cost of the start point, the violation
// rho - sum l x there, the price of surplus, and the moves recorded.
struct Side {
    double cost = 0.0;
    double violation = 0.0;
    double lambda = 0.0;
    bool unbounded = false;
    bool void_constraint = false;  // an unlimited move makes the constraint hold always
    int32_t moves = 0;
};

void record_move(Side *side, double *cap, double *ratio, int32_t slot, double capacity,
                 double r) {
    cap[slot] = capacity;
    ratio[slot] = r;
    side->moves++;
}

// Adds column k with cost c and constraint coefficient l on [lo, up] to
// the side; a move goes to slot *slot, which advances by step.
void add_item(Side *side, double c, double l, double lo, double up, double inf, double *cap,
              double *ratio, int32_t *slot, int32_t step) {
    if (side->unbounded) return;
    const bool lo_inf = lo <= -inf, up_inf = up >= inf;
    if (l == 0.0) {
        // Only in the objective: its best bound, or no bound at all.
        if (c > 0.0) {
            if (lo_inf) side->unbounded = true;
            else side->cost += c * lo;
        } else if (c < 0.0) {
            if (up_inf) side->unbounded = true;
            else side->cost += c * up;
        }
        return;
    }
    // The bound that gives l x its largest value, and the other one.
    const double help = l > 0.0 ? up : lo, other = l > 0.0 ? lo : up;
    const bool help_inf = l > 0.0 ? up_inf : lo_inf;
    const bool other_inf = l > 0.0 ? lo_inf : up_inf;
    if (c == 0.0) {
        // Costless: it sits where it helps the constraint most.
        if (help_inf) side->void_constraint = true;
        else side->violation -= l * help;
        return;
    }
    // The bound the cost prefers helps the constraint when c and l have
    // opposite signs (c > 0 prefers the lower bound, which helps when l < 0).
    const bool prefers_help = (c > 0.0) != (l > 0.0);
    const double r = c / l;  // > 0 whenever a move is recorded
    if (prefers_help) {
        if (help_inf) {
            side->unbounded = true;
            return;
        }
        side->cost += c * help;
        side->violation -= l * help;
        return;
    }
    if (!other_inf) {
        // Starts at the preferred bound `other`; the move towards `help`
        // gains |l| (help - other) of constraint.
        side->cost += c * other;
        side->violation -= l * other;
        record_move(side, cap, ratio, *slot,
                    help_inf ? UNLIMITED_CAP : std::fabs(l) * std::fabs(help - other), r);
        *slot += step;
        return;
    }
    // The preferred bound is infinite: an unlimited move away from the
    // constraint at ratio r, from the helping bound or (free column) from 0.
    side->lambda = std::max(side->lambda, r);
    if (!help_inf) {
        side->cost += c * help;
        side->violation -= l * help;
        return;
    }
    record_move(side, cap, ratio, *slot, UNLIMITED_CAP, r);
    *slot += step;
}

// Orders [lo, hi] of the moves into ratio < p, ratio == p, ratio > p;
// *lt and *gt receive the ends of the first and the start of the last part.
void partition3(double *cap, double *ratio, int32_t lo, int32_t hi, double p, int32_t *lt,
                int32_t *gt) {
    int32_t a = lo, i = lo, b = hi;
    while (i <= b) {
        if (ratio[i] < p) {
            std::swap(ratio[i], ratio[a]);
            std::swap(cap[i], cap[a]);
            a++;
            i++;
        } else if (ratio[i] > p) {
            std::swap(ratio[i], ratio[b]);
            std::swap(cap[i], cap[b]);
            b--;
        } else {
            i++;
        }
    }
    *lt = a;
    *gt = b + 1;
}

double median3(double x, double y, double z) {
    return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

// The minimum of one side over its m moves in cap/ratio[0 .. m).  Returns
// -1e100 when unbounded and 1e100 when the constraint cannot be met.
double solve_side(Side *side, double *cap, double *ratio, int32_t m, uint64_t seed,
                  WorkCounter *work) {
    if (side->unbounded) return -HUGE_VALUE;
    double cost = side->cost, viol = side->violation;
    const double lambda = side->lambda;
    if (side->void_constraint) {
        // Any surplus is at hand: sold at lambda, it makes the cost unbounded.
        return lambda > 0.0 ? -HUGE_VALUE : cost;
    }
    int32_t lo = 0, hi = m - 1;
    if (lambda > 0.0) {
        // Moves no dearer than lambda are taken in full; they go to the
        // front, the rest stay for the selection below.
        int32_t keep = 0;
        for (int32_t k = 0; k < m; k++) {
            if (ratio[k] < lambda && cap[k] >= UNLIMITED_CAP) return -HUGE_VALUE;
            if (ratio[k] <= lambda && cap[k] < UNLIMITED_CAP) {
                cost += ratio[k] * cap[k];
                viol -= cap[k];
                continue;
            }
            cap[keep] = cap[k];
            ratio[keep] = ratio[k];
            keep++;
        }
        work_counter_charge(work, 2.0 * double(m));
        if (viol < COVERED) return cost + viol * lambda;
        hi = keep - 1;
    }
    uint64_t state = seed;
    while (viol >= COVERED && lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const double u1 = random_double(&state), u2 = random_double(&state);
        const int32_t left = lo + int32_t(double(mid - lo) * u1);
        const int32_t right = hi - int32_t(double(hi - mid) * u2);
        const double p = median3(ratio[mid], ratio[left], ratio[right]);
        int32_t lt = 0, gt = 0;
        partition3(cap, ratio, lo, hi, p, &lt, &gt);
        work_counter_charge(work, 2.0 * double(hi - lo + 1));
        double below = 0.0;
        for (int32_t k = lo; k < lt; k++) below += cap[k];
        if (below >= viol) {
            hi = lt - 1;  // the breakpoint lies below the pivot
            continue;
        }
        for (int32_t k = lo; k < lt; k++) cost += ratio[k] * cap[k];
        viol -= below;
        double at = 0.0;
        for (int32_t k = lt; k < gt; k++) at += cap[k];
        if (at >= viol) {
            cost += p * viol;
            viol = 0.0;
            break;
        }
        cost += p * at;
        viol -= at;
        lo = gt;
    }
    if (viol > UNMET) return HUGE_VALUE;
    return std::max(cost, -HUGE_VALUE);
}

uint64_t kernel_seed(const PresolveModel *pm) {
    int seed = 0;
    if (pm != nullptr && pm->model != nullptr && pm->model->env != nullptr)
        seed = pm->model->env->pv.Seed;
    return uint64_t(int64_t(seed)) + SEED_OFFSET;
}

double clamp_huge(double v) { return std::min(HUGE_VALUE, std::max(-HUGE_VALUE, v)); }

}  // namespace

void presolve_knapsack_range(PresolveModel *pm, int32_t n, double rho, const double *h,
                             const double *l, const int32_t *cols, const double *col_lb,
                             const double *col_ub, double *scratch_cap, double *scratch_ratio,
                             double inf_bound, int32_t scratch_len, double *out_max,
                             double *out_min) {
    WorkCounter *work = pm != nullptr ? pm->work : nullptr;
    Side mn, mx;
    mn.violation = mx.violation = rho;
    // Both sides in one scan: a column records a move on at most one side,
    // so the minimum's moves from the front and the maximum's from the
    // back never meet within n entries.
    int32_t front = 0, back = scratch_len - 1;
    for (int32_t k = 0; k < n; k++) {
        const double lo = col_lb[cols[k]], up = col_ub[cols[k]];
        add_item(&mn, h[k], l[k], lo, up, inf_bound, scratch_cap, scratch_ratio, &front, 1);
        add_item(&mx, -h[k], l[k], lo, up, inf_bound, scratch_cap, scratch_ratio, &back, -1);
    }
    work_counter_charge(work, 7.0 * double(n));
    const uint64_t seed = kernel_seed(pm);
    const double lo_val = solve_side(&mn, scratch_cap, scratch_ratio, mn.moves, seed, work);
    const int32_t first = scratch_len - mx.moves;
    const double neg_hi =
        solve_side(&mx, scratch_cap + first, scratch_ratio + first, mx.moves, seed, work);
    *out_min = clamp_huge(lo_val);
    *out_max = clamp_huge(-neg_hi);
}

void presolve_row_range_given_row(PresolveModel *pm, int32_t n, const int32_t *cols,
                                  const double *a, const double *b, double beta, int s,
                                  double *item_h, double *item_l, int32_t *item_cols,
                                  const double *col_lb, const double *col_ub,
                                  double *scratch_cap, double *scratch_ratio, double inf_bound,
                                  int32_t scratch_len, double *out_max, double *out_min) {
    // The constraint as b' x >= beta'.
    const double flip = s >= 0 ? -1.0 : 1.0;
    double rho = flip * beta;
    bool void_constraint = false;
    double fix_min = 0.0, fix_max = 0.0;
    bool min_inf = false, max_inf = false;
    int32_t m = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        const double ak = a[k], bk = flip * b[k];
        const double lo = col_lb[j], up = col_ub[j];
        if (std::fabs(ak) <= ZERO_COEF) {
            // Only in B: at the bound where it helps most.
            if (bk < -ZERO_COEF) {
                if (lo <= -PREP_INF) void_constraint = true;
                else rho -= bk * lo;
            } else if (bk > ZERO_COEF) {
                if (up >= PREP_INF) void_constraint = true;
                else rho -= bk * up;
            }
        } else if (std::fabs(bk) <= ZERO_COEF) {
            // Only in A: its plain range.
            const double at_min = ak > 0.0 ? lo : up, at_max = ak > 0.0 ? up : lo;
            if (std::fabs(at_min) >= PREP_INF) min_inf = true;
            else fix_min += ak * at_min;
            if (std::fabs(at_max) >= PREP_INF) max_inf = true;
            else fix_max += ak * at_max;
        } else {
            item_h[m] = ak;
            item_l[m] = bk;
            item_cols[m] = j;
            m++;
        }
    }
    WorkCounter *work = pm != nullptr ? pm->work : nullptr;
    work_counter_charge(work, 6.0 * double(n));
    if (void_constraint) {
        const double plain_min =
            row_min_activity(m, item_cols, item_h, col_lb, col_ub, 1.0, work);
        const double plain_neg_max =
            row_min_activity(m, item_cols, item_h, col_lb, col_ub, -1.0, work);
        *out_min = min_inf || plain_min <= -HUGE_LIMIT ? -HUGE_VALUE
                                                       : clamp_huge(fix_min + plain_min);
        *out_max = max_inf || plain_neg_max <= -HUGE_LIMIT ? HUGE_VALUE
                                                           : clamp_huge(fix_max - plain_neg_max);
        return;
    }
    if (min_inf && max_inf) {
        *out_min = -HUGE_VALUE;
        *out_max = HUGE_VALUE;
        return;
    }
    double kmax = 0.0, kmin = 0.0;
    presolve_knapsack_range(pm, m, rho, item_h, item_l, item_cols, col_lb, col_ub, scratch_cap,
                            scratch_ratio, inf_bound, scratch_len, &kmax, &kmin);
    if (kmin > HUGE_LIMIT || kmax < -HUGE_LIMIT) {
        // The constraint cannot be met: the range is empty.
        *out_min = HUGE_VALUE;
        *out_max = -HUGE_VALUE;
        return;
    }
    *out_min = min_inf || kmin < -HUGE_LIMIT ? -HUGE_VALUE : clamp_huge(kmin + fix_min);
    *out_max = max_inf || kmax > HUGE_LIMIT ? HUGE_VALUE : clamp_huge(kmax + fix_max);
}

void presolve_row_range_given_sense(PresolveModel *pm, int32_t n, const int32_t *cols,
                                    const double *a, const double *b, char sense, double beta,
                                    double *item_h, double *item_l, int32_t *item_cols,
                                    const double *col_lb, const double *col_ub,
                                    double *scratch_cap, double *scratch_ratio,
                                    double inf_bound, int32_t scratch_len, double *out_max,
                                    double *out_min) {
    double hi = HUGE_VALUE, lo = -HUGE_VALUE;
    if (sense == '<' || sense == '=') {
        double h1 = 0.0, l1 = 0.0;
        presolve_row_range_given_row(pm, n, cols, a, b, beta, 1, item_h, item_l, item_cols,
                                     col_lb, col_ub, scratch_cap, scratch_ratio, inf_bound,
                                     scratch_len, &h1, &l1);
        hi = std::min(hi, h1);
        lo = std::max(lo, l1);
    }
    if (sense == '>' || sense == '=') {
        double h2 = 0.0, l2 = 0.0;
        presolve_row_range_given_row(pm, n, cols, a, b, beta, -1, item_h, item_l, item_cols,
                                     col_lb, col_ub, scratch_cap, scratch_ratio, inf_bound,
                                     scratch_len, &h2, &l2);
        hi = std::min(hi, h2);
        lo = std::max(lo, l2);
    }
    *out_max = clamp_huge(hi);
    *out_min = clamp_huge(lo);
}
