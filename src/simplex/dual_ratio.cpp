// The dual ratio test: push, long-step (bound flipping) and plain two-pass
// variants, the cost shifts that remove small dual infeasibilities, the
// Harris passes and the first-pass kernels that the parallel pivot row
// shares.
#include "simplex/dual_ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/pivot_row.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_work.h"

namespace {

// Magnitude at or below which a pivot-row entry counts as zero.
constexpr double RATIO_ALPHA_ZERO = 1e-10;
// Reduced costs in [-RATIO_DJ_ZERO, 0) are rounded to 0 instead of shifted.
constexpr double RATIO_DJ_ZERO = 1e-13;
// Ratios within this distance tie.
constexpr double RATIO_TIE = 1e-10;
constexpr double RATIO_NONE = -1e100;
// Relative pivot floor of an LP without objective: a pivot row whose
// eligible entries all lie below this fraction of its largest entry offers
// no usable pivot.  The basis change divides the leaving row of the
// tableau by the pivot, so its entries (and the row of the inverse) would
// grow by more than the inverse of this fraction; without costs every dual
// step is zero, so such a pivot buys no progress, and on a fully dual
// degenerate LP (the copy an IIS search solves) a few of them lead to a
// nearly singular basis.
constexpr double RATIO_PIVOT_REL = 1e-7;
// The Markowitz threshold's default (1/128): above it it counts as tightened.
constexpr double MARKOWITZ_DEFAULT = 0.0078125;

// One step of the model's random stream.
int32_t ratio_random_int(SimplexWork *work) {
    Model *model = work->model;
    if (model == nullptr) {
        uint64_t state = 0;
        return random_int(&state);
    }
    uint64_t state = static_cast<uint64_t>(model->run.seed);
    const int32_t r = random_int(&state);
    model->run.seed = static_cast<int64_t>(state);
    return r;
}
double ratio_random_double(SimplexWork *work) {
    return ratio_random_int(work) * (1.0 / 2147483648.0);
}

int ratio_submip_level(const SimplexWork *work) {
    if (work->model == nullptr || work->model->env == nullptr) return 0;
    return work->model->env->context.sub_solve_level;
}

void ratio_raise_shift_state(SimplexWork *work, int level) {
    if (level == 1) {
        if (work->run.shift_state == 0) work->run.shift_state = 1;
    } else if (work->run.shift_state <= 1) {
        work->run.shift_state = 2;
    }
}

// Eligibility of the variable of a long-step or plain candidate: a slack
// only at a bound, a structural column at any nonbasic status of the copy.
inline bool ratio_status_ok(const int32_t *status, int32_t j, int32_t n) {
    const int32_t s = status[j];
    if (j >= n) return s == NONBASIC_AT_LOWER || s == NONBASIC_AT_UPPER;
    return s <= NONBASIC_AT_LOWER && s >= NONBASIC_FREE;
}

// Preference factor of the dual pricing: integer-type columns 1.5, slacks
// of marked or added rows 0.9375, everything else 1.0.
double ratio_preference(const SimplexWork *work, int32_t j) {
    const int32_t n = work->lp.num_cols;
    if (j < n) return (work->lp.col_type != nullptr && work->lp.col_type[j] != 'C') ? 1.5 : 1.0;
    const int32_t i = j - n;
    if (work->lp.row_marks != nullptr && i >= work->lp.row_marks_first &&
        i < work->lp.row_marks_end && work->lp.row_marks[i - work->lp.row_marks_first] != 0)
        return 0.9375;
    return i < work->lp.orig_rows ? 1.0 : 0.9375;
}

// Column length of the pick's score: 0.5 for a slack.
double ratio_length(const SimplexWork *work, int32_t j) {
    return j < work->lp.num_cols ? static_cast<double>(work->lp.col_len[j]) : 0.5;
}

template <typename Real>
Real ratio_score(const SimplexWork *work, int32_t j, Real alpha, Real extra_length) {
    const double p = ratio_preference(work, j);
    return std::abs(alpha) / ((0.3 * p + 0.7) * (ratio_length(work, j) + extra_length));
}

// Everything one ratio test reads, gathered once.
template <typename Real>
struct RatioCtx {
    SimplexWork *work;
    DualPricingT<Real> *dp;
    BasisFactorT<Real> *factor;
    int32_t n;
    int32_t m;
    int32_t count;  // entries of the pivot row
    int32_t head;   // structural entries at its front
    int32_t *vars;
    Real *vals;
    Real *dj;
    const double *lb;
    const double *ub;
    const int32_t *status;
    double opt_tol;
    double pivot_tol;
    double inf_bound;
    Real s0;  // initial slope (negative)
    Real R;   // -2 s0: the flip amount of a slack or an unbounded range
    Real t;   // feasibility tolerance of the slope tests
    int submip;
    int phase;    // artificial-bound phase
    int updates;  // 1 when the factor has updates
    int tightened;
    double ops;
};

// Packs a segmented pivot row into one contiguous vector; candidate
// positions handed over by the parallel pass move with their entries.
template <typename Real>
void ratio_pack_row(SimplexWork *work, PivotRowSlicesT<Real> *rows, int32_t *cand, int32_t cand_count,
                    double *ops) {
    const int32_t segs = rows->segments;
    if (segs <= 0) return;
    SparseVectorT<Real> *vec = rows->vec;
    int32_t offset[PIVOT_ROW_MAX_SEGMENTS];
    int32_t c = 0;
    for (int32_t s = 0; s < segs; s++) {
        offset[s] = c;
        c += rows->segment_len[s];
    }
    for (int32_t k = 0; k < cand_count; k++) {
        const int32_t p = cand[k];
        for (int32_t s = 0; s < segs; s++) {
            const int32_t first = rows->segment_first[s];
            if (p >= first && p < first + rows->segment_len[s]) {
                cand[k] = p - first + offset[s];
                break;
            }
        }
    }
    for (int32_t s = 0; s < segs; s++) {
        const int32_t first = rows->segment_first[s];
        const int32_t len = rows->segment_len[s];
        if (first != offset[s] && len > 0) {
            // Segments only move toward the front; memmove allows overlap.
            std::memmove(vec->idx + offset[s], vec->idx + first, size_t(len) * sizeof(int32_t));
            std::memmove(vec->val + offset[s], vec->val + first, size_t(len) * sizeof(Real));
        }
        rows->segment_first[s] = offset[s];
        *ops += 2.0 * len;
    }
    work->ratio.pivot_row_head = offset[segs - 1];
    vec->count = c;
    rows->segments = 0;
}

// The first-pass kernel shared by the slice functions and the sequential
// collection.  `best_*` may be null (the parallel pass tracks the best in
// its merge).
template <typename Real, bool Structural>
int32_t ratio_collect(SimplexWork *work, const int32_t *vars, Real *vals, int32_t first,
                      int32_t end, Real slope_flip, Real threshold, int32_t *out_pos,
                      Real *out_flip, Real *out_ratio, Real *bound, Real *least_candidate,
                      Real *least_rejected, int32_t count, Real *best_ratio, Real *best_flip,
                      int32_t *best_position, Real *row_max = nullptr) {
    const Real *dj = simplex_arrays<Real>(work)->dj;
    const double *lb = work->lp.lb;
    const double *ub = work->lp.ub;
    const int32_t *status = work->basis.status;
    const int32_t n = work->lp.num_cols;
    const double opt_tol = work->run.opt_tol;
    const double inf_bound = work->lp.inf_bound;
    const bool phase_flip = work->pricing.dual_infeas_count != 0 && work->stats.iterations > work->lp.num_rows;
    Real h_bound = *bound;
    Real least_c = *least_candidate;
    Real least_r = *least_rejected;
    // Block by block: a first pass without a branch per entry sets tiny
    // values to 0 and picks, in order, the negative entries beyond the
    // zero tolerance (the signs of a pivot row follow no pattern, so a
    // branch on them would miss often); the second pass examines the
    // picked entries as before, in the same order.
    constexpr int32_t BLOCK = 256;
    int32_t picked[BLOCK];
    // The row maximum only where the caller asks for it (the relative pivot
    // floor of an LP without objective); the loop is hot on every other LP.
    const bool track_max = row_max != nullptr;
    Real largest = track_max ? *row_max : Real(0);
    for (int32_t b0 = first; b0 < end; b0 += BLOCK) {
        const int32_t b1 = std::min(end, b0 + BLOCK);
        int32_t np = 0;
        for (int32_t p = b0; p < b1; p++) {
            const Real a = vals[p];
            if (track_max) largest = std::max(largest, std::abs(a));
            const bool tiny = std::abs(a) <= RATIO_ALPHA_ZERO;
            vals[p] = tiny ? Real(0) : a;
            picked[np] = p;
            np += (!tiny & !(a > 0)) ? 1 : 0;
        }
        for (int32_t u = 0; u < np; u++) {
            const int32_t p = picked[u];
            const Real a = vals[p];
            const int32_t j = vars[p];
            if (!ratio_status_ok(status, j, n)) continue;
            const Real d = dj[j];
            const Real ratio = d / a;
            if (ratio < h_bound) {
                least_r = std::min(least_r, a);
                continue;
            }
            least_c = std::min(least_c, a);
            Real f = slope_flip;
            bool blocking = true;
            if constexpr (Structural) {
                if (phase_flip && status[j] == NONBASIC_AT_LOWER && ub[j] >= inf_bound) {
                    f = slope_flip;
                } else {
                    f = static_cast<Real>(lb[j] - ub[j]) * a;
                    blocking = f > threshold;
                }
            }
            if (blocking) {
                if (d >= 0) h_bound = std::max(h_bound, (d + opt_tol) / a);
                f = std::min(slope_flip, f);
            }
            if (best_ratio != nullptr) {
                ratio_candidate_push<Real>(ratio, out_pos, out_ratio, out_flip, p, f, &count,
                                           best_ratio, best_flip, best_position);
            } else {
                out_pos[count] = p;
                out_flip[count] = f;
                out_ratio[count] = ratio;
                count++;
            }
        }
    }
    *bound = h_bound;
    *least_candidate = least_c;
    *least_rejected = least_r;
    if (track_max) *row_max = largest;
    return count;
}

template <typename Real>
inline void ratio_swap(int32_t *pos, Real *ratio, Real *flip, int32_t a, int32_t b) {
    std::swap(pos[a], pos[b]);
    std::swap(ratio[a], ratio[b]);
    std::swap(flip[a], flip[b]);
}

// Orders candidates so that the first k are those of largest key (ratio
// descending, smaller flip amount first on equal ratios) whose flip
// amounts, added to s0, keep the slope below 0, with the candidate that
// turns the slope at position k.  Repeated three-way partitioning touches
// only the part of the list needed.  Returns k; *slope receives the slope
// after the prefix.
template <typename Real>
int32_t ratio_breakpoints(int32_t *pos, Real *ratio, Real *flip, int32_t cnt, Real s0, Real *slope,
                          double *ops) {
    int32_t lo = 0;
    int32_t hi = cnt;
    Real s = s0;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const Real pr = ratio[mid];
        const Real pf = flip[mid];
        int32_t lt = lo;
        int32_t i = lo;
        int32_t gt = hi;
        Real sum_before = 0;
        while (i < gt) {
            const bool before = ratio[i] > pr || (ratio[i] == pr && flip[i] < pf);
            const bool equal = ratio[i] == pr && flip[i] == pf;
            if (before) {
                sum_before += flip[i];
                ratio_swap(pos, ratio, flip, i, lt);
                lt++;
                i++;
            } else if (equal) {
                i++;
            } else {
                gt--;
                ratio_swap(pos, ratio, flip, i, gt);
            }
        }
        *ops += 3.0 * (hi - lo) + 12.0;
        if (lt > lo && s + sum_before >= 0) {
            hi = lt;  // the turn lies among the larger keys
            continue;
        }
        s += sum_before;
        lo = lt;
        while (lo < gt && s + flip[lo] < 0) {
            s += flip[lo];
            lo++;
        }
        if (lo < gt) break;  // an equal-key candidate turns the slope
        lo = gt;
    }
    if (lo == hi && lo < cnt && hi < cnt) {
        // Rounding let the prefix absorb a block that summed to a turn:
        // bring the largest key of the rest to position lo.
        int32_t b = lo;
        for (int32_t i = lo + 1; i < cnt; i++)
            if (ratio[i] > ratio[b] || (ratio[i] == ratio[b] && flip[i] < flip[b])) b = i;
        ratio_swap(pos, ratio, flip, lo, b);
        *ops += 3.0 * (cnt - lo);
    }
    *slope = s;
    return lo;
}

// The slope of a row after every candidate has moved to its other bound,
// into *s; false when a candidate has no finite other bound (it can move
// without limit, so the row proves nothing by the bounds).
template <typename Real>
bool ratio_slope_after_flips(const RatioCtx<Real> &c, int32_t cnt, const int32_t *cand,
                             Real *s) {
    bool bounded = true;
    *s = c.s0;
    for (int32_t k = 0; k < cnt; k++) {
        const int32_t j = c.vars[cand[k]];
        if (c.lb[j] > -c.inf_bound && c.ub[j] < c.inf_bound)
            *s += static_cast<Real>(c.lb[j] - c.ub[j]) * c.vals[cand[k]];
        else
            bounded = false;
    }
    return bounded;
}

// The handling of a retried rejected row whose entries are all tiny
// (step "hopeless row").  Always ends without an entering variable.
// Returns true when the run goes to the primal simplex instead: tiny
// entries are no proof of infeasibility unless the candidates' bounds
// keep the row's basic variable from its bound, and the run's status then
// is SIMPLEX_STATUS_SWITCH_METHOD.
template <typename Real>
bool ratio_hopeless_row(RatioCtx<Real> &c, int32_t cnt, const int32_t *cand) {
    SimplexWork *work = c.work;
    Real s = 0;
    if (c.updates && (work->factor.endfac != 0 || c.tightened)) {
        work->factor.refactor_request = REFACTOR_RAY;
    } else if (c.phase) {
        work->run.clean_pass = 1;
    } else if ((work->factor.endfac != 0 || c.s0 >= -100 * c.t) && c.submip <= 1 &&
               work->ratio.unbounded_retries < 10) {
        work->ratio.unbounded_retries += 1;
        ratio_slope_after_flips(c, cnt, cand, &s);
        if (s >= -c.t) {
            work->factor.refactor_request = REFACTOR_RAY;
        } else if (-c.s0 < 10 * c.t && work->factor.markowitz_tol < 0.3) {
            work->factor.markowitz_tol = 0.5;
            work->factor.refactor_request = REFACTOR_RAY;
        }
    } else if (ratio_slope_after_flips(c, cnt, cand, &s) && s < -c.t) {
        work->status = KSM_INFEASIBLE;
    } else {
        work->status = SIMPLEX_STATUS_SWITCH_METHOD;
        return true;
    }
    return false;
}

// A pivot row without any candidate and a slope within the tolerance.
template <typename Real>
void ratio_no_candidate(RatioCtx<Real> &c, Real leave_value) {
    SimplexWork *work = c.work;
    const Real x = std::abs(leave_value);
    if (c.s0 > -0.9999999999 * c.t) {
        if (c.updates) {
            work->factor.refactor_request = REFACTOR_NUMERIC;
        } else if (3e14 * c.t > x || c.t >= 0.1) {
            work->status = KSM_NUMERIC;
        } else {
            work->run.feas_tol = std::min(0.1, static_cast<double>(1e-14 * x));
            work->factor.refactor_request = REFACTOR_NUMERIC;
        }
    } else if (c.updates) {
        work->factor.refactor_request = REFACTOR_NUMERIC;
    } else if (c.phase) {
        work->run.clean_pass = 1;
    } else {
        work->status = KSM_INFEASIBLE;
    }
}

// The row rejection of a row whose entries are all below the minimum pivot
// magnitude: records a ratio.pivot_elem that measures the row.
template <typename Real>
void ratio_reject_small(RatioCtx<Real> &c, Real W) {
    const Real s0 = c.s0;
    c.work->ratio.pivot_elem = static_cast<double>(s0 > -0.01 ? -std::abs(W * s0) : -0.01 * W);
    c.work->basis.enter_var = -1;
}

// Keeps the candidates j with dj_j < alpha_j * v, v rising to the Harris
// ratio of each kept candidate with dj_j >= 0; *bound_a receives the
// largest Harris ratio of the kept set.  Works in place.
template <typename Real>
int32_t ratio_filter(RatioCtx<Real> &c, int32_t *list, int32_t cnt, int shift, Real *bound_a) {
    Real v = RATIO_NONE;
    Real a_max = RATIO_NONE;
    int32_t nk = 0;
    for (int32_t i = 0; i < cnt; i++) {
        const int32_t p = list[i];
        const int32_t j = c.vars[p];
        const Real a = c.vals[p];
        if (shift && c.dj[j] < -c.opt_tol) dual_shift_cost<Real>(c.work, j);
        const Real d = c.dj[j];
        if (d < a * v) {
            list[nk++] = p;
            const Real h = (d + c.opt_tol) / a;
            a_max = std::max(a_max, h);
            if (d >= 0) v = std::max(v, h);
        }
    }
    c.ops += 3.0 * cnt;
    *bound_a = a_max;
    return nk;
}

// The final pick among the kept candidates: the largest scaled |alpha|
// among those within bound A (the first kept one when none is), then the
// cost shift of the pick; a shift that leaves dj non-zero filters the kept
// set again and repeats.  Returns the chosen pivot-row position, or -1
// when the filter left nothing.
template <typename Real>
int32_t ratio_final_pick(RatioCtx<Real> &c, int32_t *kept, int32_t nk, Real bound_a) {
    for (int32_t round = 0; round <= nk + 1; round++) {
        int32_t q = -1;
        Real best = -1;
        for (int32_t i = 0; i < nk; i++) {
            const int32_t p = kept[i];
            const int32_t j = c.vars[p];
            const Real a = c.vals[p];
            if (c.dj[j] > a * bound_a) continue;
            const Real score = ratio_score<Real>(c.work, j, a, 0);
            if (score > best) {
                best = score;
                q = p;
            }
        }
        c.ops += 5.0 * nk;
        if (q < 0) q = kept[0];
        const int32_t jq = c.vars[q];
        if (dual_shift_cost<Real>(c.work, jq) == 0 || c.dj[jq] == 0) return q;
        nk = ratio_filter(c, kept, nk, 0, &bound_a);
        if (nk == 0) return -1;
    }
    return kept[0];
}

// The long-step variant.
template <typename Real>
int ratio_long_step(RatioCtx<Real> &c, Real leave_value, DualRatioResult *res) {
    SimplexWork *work = c.work;
    DualPricingT<Real> *dp = c.dp;
    int32_t *cand = dp->ratio_list;
    Real *cand_ratio = dp->ratio_vals;
    Real *cand_flip = simplex_arrays<Real>(work)->dense_b;
    int32_t *kept = dp->ratio_list + (c.n + c.m);
    const double opt_tol = c.opt_tol;

    // Candidates.
    int32_t cnt = 0;
    int32_t best = -1;
    Real best_ratio = RATIO_NONE;
    Real best_flip = 0;
    Real H = RATIO_NONE;
    Real W = 0;
    Real row_max = 0;  // largest |entry| of the whole pivot row
    // The relative floor: W, the largest eligible entry, below it leaves no
    // usable pivot.  It applies to an LP without objective where such a
    // row is rejected (not on a retried rejected row, which keeps the small
    // pivots as its last resort, nor inside a sub-MIP); the pivot threshold
    // of the Harris passes stays absolute.  With costs, small pivots are
    // left to the absolute tolerance and the numerics ladder: there the
    // floor changed the node relaxations of the MIP search.
    const bool rejectable =
        work->lp.obj_nnz == 0 && work->ratio.rejected_count >= 0 && c.submip <= 1;
    if (dp->par_ready == 1) {
        cnt = dp->par_count;
        best = dp->par_best;
        best_flip = dp->par_flip;
        H = dp->par_bound;
        W = dp->par_alpha;
        dp->par_ready = 0;
        // The team's pass does not keep the row maximum: only the floor reads it.
        if (rejectable) {
            for (int32_t p = 0; p < c.count; p++) row_max = std::max(row_max, std::abs(c.vals[p]));
            c.ops += c.count;
        }
    } else {
        Real least_c = 0;
        Real least_r = 0;
        Real *max_out = rejectable ? &row_max : nullptr;
        cnt = ratio_collect<Real, false>(work, c.vars, c.vals, c.head, c.count, c.R, 0, cand,
                                         cand_flip, cand_ratio, &H, &least_c, &least_r, 0,
                                         &best_ratio, &best_flip, &best, max_out);
        cnt = ratio_collect<Real, true>(work, c.vars, c.vals, 0, c.head, c.R, c.t - c.s0, cand,
                                        cand_flip, cand_ratio, &H, &least_c, &least_r, cnt,
                                        &best_ratio, &best_flip, &best, max_out);
        W = -std::min(least_c, least_r);
        c.ops += 3.0 * c.count;
    }

    // A retried rejected row that offers only tiny entries.
    if (work->ratio.rejected_count < 0) {
        if (W < 0.1 * c.pivot_tol) {
            const bool to_primal = ratio_hopeless_row(c, cnt, cand);
            if (to_primal) work->basis.leave_pos = -1;
            work->basis.enter_var = -1;
            res->outcome = to_primal ? DUAL_RATIO_END : DUAL_RATIO_NO_PIVOT;
            return 0;
        }
        if (W < 10 * c.pivot_tol) {
            work->status = SIMPLEX_STATUS_SWITCH_METHOD;
            work->basis.leave_pos = -1;
            work->basis.enter_var = -1;
            res->outcome = DUAL_RATIO_END;
            return 0;
        }
    }

    // Breakpoints: the flip set is cand[0, k), the candidate that turns
    // the slope stands at k.
    int32_t k = 0;
    bool turned = false;
    bool phase_retry = false;
    if (cnt > 0) {
        if (best >= 0 && best_flip + c.s0 >= 0) {
            ratio_swap(cand, cand_ratio, cand_flip, 0, best);
            turned = true;
        } else {
            for (;;) {
                Real s = c.s0;
                k = ratio_breakpoints(cand, cand_ratio, cand_flip, cnt, c.s0, &s, &c.ops);
                const bool no_turn = s < -c.t && (k == cnt || s + cand_flip[k] < -c.t);
                if (!no_turn) {
                    turned = true;
                    if (k == cnt) {
                        // Flipping everything leaves the slope within the
                        // tolerance: the last breakpoint of the prefix enters.
                        int32_t b = 0;
                        for (int32_t i = 1; i < k; i++)
                            if (cand_ratio[i] < cand_ratio[b] ||
                                (cand_ratio[i] == cand_ratio[b] && cand_flip[i] > cand_flip[b]))
                                b = i;
                        ratio_swap(cand, cand_ratio, cand_flip, b, k - 1);
                        k -= 1;
                    }
                    break;
                }
                if (!c.phase || phase_retry) break;
                phase_retry = true;
                for (int32_t i = 0; i < cnt; i++) {
                    const int32_t j = c.vars[cand[i]];
                    if (c.status[j] == NONBASIC_AT_UPPER && c.ub[j] >= c.inf_bound)
                        cand_flip[i] = c.R;
                }
                c.ops += cnt;
            }
        }
    }

    if (!turned) {
        if (cnt == 0 && c.s0 >= -c.t) {
            ratio_no_candidate(c, leave_value);
            work->basis.enter_var = -1;
            res->outcome = DUAL_RATIO_NO_PIVOT;
            return 0;
        }
        int32_t free_pos = -1;
        if (work->basis.free_nonbasic > 0 && !phase_retry) {
            Real best_a = 0;
            for (int32_t p = 0; p < c.count; p++) {
                const Real a = std::abs(c.vals[p]);
                if (a >= RATIO_ALPHA_ZERO && c.status[c.vars[p]] == NONBASIC_FREE && a >= best_a) {
                    best_a = a;
                    free_pos = p;
                }
            }
            c.ops += c.count;
        }
        if (free_pos >= 0) {
            cand[0] = free_pos;
            cand_ratio[0] = c.dj[c.vars[free_pos]] / c.vals[free_pos];
            cand_flip[0] = c.R;
            cnt = 1;
            k = 0;
        } else {
            Real T = c.s0;
            for (int32_t i = 0; i < cnt; i++) T += cand_flip[i];
            if (T < -c.t) {
                bool stop = true;
                if (c.updates &&
                    (work->factor.endfac != 0 || c.tightened || (c.submip <= 1 && T >= -100 * c.t))) {
                    work->factor.refactor_request = REFACTOR_RAY;
                } else if (c.phase) {
                    work->run.clean_pass = 1;
                } else if (T <= 1e-16 * c.s0 * cnt || cnt <= 1) {
                    work->status = KSM_INFEASIBLE;
                } else {
                    stop = false;
                }
                if (stop) {
                    work->basis.enter_var = -1;
                    res->outcome = DUAL_RATIO_NO_PIVOT;
                    return 0;
                }
            }
            k = 0;  // go on with all candidates, nothing flipped
        }
    }

    // Choice.
    int32_t q = -1;
    Real bound_a = RATIO_NONE;
    Real bound_c = RATIO_NONE;
    const bool below_floor = rejectable && W < static_cast<Real>(RATIO_PIVOT_REL) * row_max;
    if (cnt == 1) {
        q = cand[0];
        k = 0;
        if (below_floor && c.status[c.vars[q]] != NONBASIC_FREE) {
            ratio_reject_small(c, W);
            res->outcome = DUAL_RATIO_REJECT;
            return 0;
        }
        if (c.status[c.vars[q]] != NONBASIC_FREE) dual_shift_cost<Real>(work, c.vars[q]);
    } else {
        if (k < cnt && c.dj[c.vars[cand[k]]] <= opt_tol) k = 0;
        const Real o = std::max({static_cast<Real>(std::abs(work->ratio.rejected_best_val)),
                                 static_cast<Real>(1e-13) * W, static_cast<Real>(c.pivot_tol)});
        Real bound_b = H;
        int32_t nk = 0;
        bool small_case = o > W || below_floor;
        if (!small_case) {
            nk = dual_harris_pass<Real>(work, cnt - k, cand + k, o, kept, &bound_a, &bound_b,
                                        &bound_c, nullptr);
            c.ops += nk + 3.0 * (cnt - k);
            if (nk == 0 && k > 0) {
                nk = dual_harris_pass<Real>(work, k, cand, o, kept, &bound_a, &bound_b, &bound_c,
                                            nullptr);
                c.ops += nk + 3.0 * k;
                k = 0;
            }
            if (nk == 0) {
                // Reconsider the whole row with real cost shifts.
                ratio_raise_shift_state(work, 2);
                cnt = 0;
                k = 0;
                Real run = -100 * opt_tol / o + bound_b;
                for (int32_t p = 0; p < c.count; p++) {
                    const Real a = c.vals[p];
                    if (!(a < -RATIO_ALPHA_ZERO)) continue;
                    const int32_t j = c.vars[p];
                    if (!ratio_status_ok(c.status, j, c.n)) continue;
                    cand[cnt++] = p;
                    if (-a < o) continue;
                    if (c.dj[j] < -opt_tol) dual_shift_cost<Real>(work, j);
                    const Real h = (c.dj[j] + opt_tol) / a;
                    if (h > run) {
                        kept[nk++] = p;
                        run = h;
                    }
                }
                c.ops += 3.0 * c.count;
                bound_a = run;
                small_case = nk == 0;
            }
        }
        if (small_case) {
            if (work->ratio.rejected_count >= 0 && c.submip <= 1) {
                ratio_reject_small(c, W);
                res->outcome = DUAL_RATIO_REJECT;
                return 0;
            }
            for (int32_t i = 0; i < cnt; i++) kept[i] = cand[i];
            nk = ratio_filter(c, kept, cnt, 1, &bound_a);
            k = 0;
            if (nk == 0) {
                work->ratio.pivot_elem = 0;
                work->basis.enter_var = -1;
                res->outcome = DUAL_RATIO_REJECT;
                return 0;
            }
        }
        q = ratio_final_pick(c, kept, nk, bound_a);
        if (q < 0) {
            work->ratio.pivot_elem = 0;
            work->basis.enter_var = -1;
            res->outcome = DUAL_RATIO_REJECT;
            return 0;
        }
    }
    int32_t jq = c.vars[q];
    work->ratio.pivot_elem = static_cast<double>(c.vals[q]);
    bool filter_flips = work->ratio.nondegen_flip == 1;

    // Non-degenerate flips: a flip-set member with a clearly earlier
    // breakpoint and a better score enters instead.
    if (work->ratio.nondegen_flip != 0 && k > 0) {
        const Real w = c.dj[jq] / c.vals[q];
        const Real score_q = ratio_score<Real>(work, jq, c.vals[q], 0);
        int32_t alt = -1;
        Real alt_score = score_q;
        for (int32_t i = 0; i < k; i++) {
            const int32_t p = cand[i];
            if (p == q) continue;
            const int32_t j = c.vars[p];
            const Real a = c.vals[p];
            const Real d = c.dj[j];
            if (d < 0 || d > a * w - 1000 * opt_tol) continue;
            Real extra = 0;
            if (work->factor.numeric_trouble <= 9) extra = std::pow((a * w - d) / opt_tol, Real(0.25));
            const Real score = ratio_score<Real>(work, j, a, extra);
            if (score > alt_score) {
                alt_score = score;
                alt = p;
            }
        }
        c.ops += 5.0 * k;
        if (alt >= 0) {
            q = alt;
            jq = c.vars[q];
            work->ratio.pivot_elem = static_cast<double>(c.vals[q]);
            const Real wq = c.dj[jq] / c.vals[q];
            int32_t nf = 0;
            for (int32_t i = 0; i < k; i++) {
                const int32_t p = cand[i];
                if (p != q && c.dj[c.vars[p]] <= c.vals[p] * wq) cand[nf++] = p;
            }
            k = nf;
        }
    }

    // Small pivot on a retried rejected row: a clearly larger entry takes
    // over, its cost shifted to make dj exactly 0.
    if (work->ratio.rejected_count < 0 && c.status[jq] != NONBASIC_FREE &&
        std::abs(work->ratio.pivot_elem) < 10 * c.pivot_tol && c.submip <= 1) {
        const Real w = work->ratio.nondegen_flip != 0 ? c.dj[jq] / c.vals[q] : bound_a;
        Real big = 10 * std::abs(static_cast<Real>(work->ratio.pivot_elem));
        int32_t found = -1;
        bool inside = false;
        for (int32_t i = 0; i < cnt; i++) {
            const int32_t p = cand[i];
            const Real a = c.vals[p];
            if (i >= k && c.dj[c.vars[p]] > a * w) continue;
            if (std::abs(a) > big) {
                big = std::abs(a);
                found = p;
                inside = i < k;
            }
        }
        c.ops += cnt;
        if (found >= 0) {
            const int32_t j = c.vars[found];
            const Real d = c.dj[j];
            if (d < 0) {
                const Real ad = -d;
                const Real range = static_cast<Real>(c.ub[j] - c.lb[j]);
                ratio_raise_shift_state(work, (ad < 5e-4 * opt_tol ||
                                               (ad < 0.05 * opt_tol && range * ad < 0.1 * opt_tol))
                                                  ? 1
                                                  : 2);
                Real *cost_shift = c.dp->cost_shift;
                if (c.status[j] == NONBASIC_AT_LOWER) {
                    cost_shift[j] += ad;
                    work->run.shift_offset -= static_cast<double>(ad) * c.lb[j];
                } else {
                    cost_shift[j] -= ad;
                    work->run.shift_offset += static_cast<double>(ad) * c.ub[j];
                }
                c.dj[j] = 0;
            }
            q = found;
            jq = j;
            work->ratio.pivot_elem = static_cast<double>(c.vals[q]);
            if (inside) filter_flips = true;
        }
    }

    // Flip set after the choice; the entering variable is never flipped.
    {
        const Real wq = c.dj[jq] / c.vals[q];
        int32_t nf = 0;
        for (int32_t i = 0; i < k; i++) {
            const int32_t p = cand[i];
            if (p == q) continue;
            if (filter_flips && c.dj[c.vars[p]] > c.vals[p] * wq - 0.001 * opt_tol) continue;
            cand[nf++] = p;
        }
        k = nf;
    }

    // Acceptance.
    const bool retried_full = work->ratio.rejected_count < 0 && dp->mode != 0;
    if (c.status[jq] == NONBASIC_FREE || std::abs(work->ratio.pivot_elem) >= c.pivot_tol || c.submip > 1 ||
        retried_full) {
        if (bound_c > (opt_tol + c.dj[jq]) / c.vals[q]) {
            ratio_raise_shift_state(work, 1);
            work->run.objective_tracked = 0;
        }
        work->basis.enter_var = jq;
        res->flips = cand;
        res->flip_count = k;
        res->outcome = DUAL_RATIO_PIVOT;
        return 0;
    }
    work->basis.enter_var = -1;
    res->outcome = DUAL_RATIO_REJECT;
    return 0;
}

// The candidate list of the push and plain variants: the factor's
// work_list, or the ratio_list without a factor.
template <typename Real>
int32_t *ratio_int_list(RatioCtx<Real> &c) {
    if (c.factor != nullptr && c.factor->work_list != nullptr) return c.factor->work_list;
    return c.dp->ratio_list;
}

// The push variant: entries with alpha > 0 limit the step of the pushed
// variable v.
template <typename Real>
int ratio_push(RatioCtx<Real> &c, int32_t leave_var, DualRatioResult *res) {
    SimplexWork *work = c.work;
    int32_t *list_a = ratio_int_list(c);
    int32_t *list_b = list_a + (c.n + c.m);
    int32_t na = 0;
    int32_t nb = 0;
    const Real dv = std::abs(c.dj[leave_var]);
    Real S = dv;
    for (int32_t p = 0; p < c.count; p++) {
        const Real a = c.vals[p];
        if (!(a > 0)) continue;
        const int32_t j = c.vars[p];
        const int32_t st = c.status[j];
        if (p < c.head ? !(st < 0) : !(st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER))
            continue;
        const Real d = c.dj[j];
        if (d > a * S) continue;
        if (a > c.pivot_tol) {
            list_a[na++] = p;
            S = std::min(S, (d + c.opt_tol) / a);
        } else {
            list_b[nb++] = p;
        }
    }
    if (dv <= S) {
        work->basis.enter_var = leave_var;
        work->ratio.pivot_elem = 1;
        S = dv;
    } else {
        work->ratio.pivot_elem = c.pivot_tol;
        int32_t q = -1;
        for (int32_t i = 0; i < na; i++) {
            const int32_t p = list_a[i];
            const Real a = c.vals[p];
            if (c.dj[c.vars[p]] / a <= S && a > work->ratio.pivot_elem) {
                q = p;
                work->ratio.pivot_elem = static_cast<double>(a);
            }
        }
        if (q < 0) {
            work->ratio.pivot_elem = 0;
            work->basis.enter_var = -1;
            res->outcome = DUAL_RATIO_NO_PIVOT;
        } else {
            work->basis.enter_var = c.vars[q];
            S = c.dj[c.vars[q]] / c.vals[q];
        }
    }
    if (work->basis.enter_var >= 0) {
        Real *cost_shift = c.dp->cost_shift;
        for (int32_t i = 0; i < nb; i++) {
            const int32_t p = list_b[i];
            const int32_t j = c.vars[p];
            const Real a = c.vals[p];
            if (!(S > c.dj[j] / a)) continue;
            const Real shift =
                (a * S - c.dj[j]) * 0.001 * (1000 + ratio_random_int(work) % 200);
            ratio_raise_shift_state(work, shift < 0.001 * c.opt_tol ? 1 : 2);
            if (c.status[j] == NONBASIC_AT_LOWER) cost_shift[j] += shift;
            else cost_shift[j] -= shift;
            c.dj[j] += shift;
        }
        res->outcome = DUAL_RATIO_PIVOT;
    }
    c.ops += 4.0 * (na + nb) + 2.0 * c.count;
    for (int32_t i = 0; i < na; i++) list_a[i] = 0;
    for (int32_t i = 0; i < nb; i++) list_b[i] = 0;
    return 0;
}

// The dual-ray outcome of the plain variant.
template <typename Real>
void ratio_plain_ray(RatioCtx<Real> &c) {
    SimplexWork *work = c.work;
    if (!c.updates || (work->factor.endfac == 0 && !c.tightened)) {
        if (c.phase) work->run.clean_pass = 1;
        else work->status = KSM_INFEASIBLE;
    } else {
        work->factor.refactor_request = REFACTOR_RAY;
    }
    work->basis.enter_var = -1;
}

// The plain two-pass variant: Harris bound first, then the largest |alpha|
// within it.
template <typename Real>
int ratio_plain(RatioCtx<Real> &c, DualRatioResult *res) {
    SimplexWork *work = c.work;
    int32_t *list = ratio_int_list(c);
    int32_t nc = 0;
    Real W = -c.inf_bound;
    for (int32_t p = 0; p < c.count; p++) {
        const Real a = c.vals[p];
        if (!(a < 0)) continue;
        const int32_t j = c.vars[p];
        if (!ratio_status_ok(c.status, j, c.n)) continue;
        const Real d = c.dj[j];
        if (d < a * W) {
            list[nc++] = p;
            W = std::max(W, (d + c.opt_tol) / a);
        }
    }
    c.ops += 3.0 * c.count + 2.0 * nc;
    res->outcome = DUAL_RATIO_NO_PIVOT;
    if (W == -c.inf_bound) {
        ratio_plain_ray(c);
    } else {
        work->ratio.pivot_elem = 0;
        work->basis.enter_var = -1;
        int32_t q = -1;
        Real most = 0;
        for (int32_t i = 0; i < nc; i++) {
            const int32_t p = list[i];
            const Real a = c.vals[p];
            if (c.dj[c.vars[p]] / a > W && a < most) {
                most = a;
                q = p;
            }
        }
        c.ops += 2.0 * nc;
        if (q < 0) {
            res->outcome = DUAL_RATIO_NUMERIC;
        } else if (std::abs(c.vals[q]) < c.pivot_tol) {
            Real T = c.s0;
            for (int32_t p = 0; p < c.count; p++) {
                const Real a = c.vals[p];
                if (a < -1e-11 && c.status[c.vars[p]] >= -3)
                    T += static_cast<Real>(c.lb[c.vars[p]] - c.ub[c.vars[p]]) * a;
            }
            c.ops += c.count;
            if (T < -work->run.feas_tol) {
                ratio_plain_ray(c);
                q = -1;
            } else if (!(work->ratio.rejected_count < 0 && c.dp->mode != 0)) {
                work->ratio.pivot_elem = static_cast<double>(c.vals[q]);
                res->outcome = DUAL_RATIO_REJECT;
                q = -1;
            }
        }
        if (q >= 0) {
            const int32_t j = c.vars[q];
            Real d = c.dj[j];
            if (d < 0) {
                work->ratio.degenerate_run += 1;
                const Real ad = -d;
                const Real range = static_cast<Real>(c.ub[j] - c.lb[j]);
                Real shift;
                if (ad < 0.001 * c.opt_tol || (ad < 0.1 * c.opt_tol && range * ad < 0.1 * c.opt_tol)) {
                    shift = ad;
                    ratio_raise_shift_state(work, 1);
                } else {
                    // A shift larger than |dj| so that the entering reduced
                    // cost ends non-negative.
                    shift = ad * (1 + 0.001 * (111 + ratio_random_int(work) % 500));
                    ratio_raise_shift_state(work, 2);
                }
                if (c.status[j] == NONBASIC_AT_LOWER) c.dp->cost_shift[j] += shift;
                else c.dp->cost_shift[j] -= shift;
                c.dj[j] = d + shift;
            }
            work->ratio.pivot_elem = static_cast<double>(c.vals[q]);
            work->basis.enter_var = j;
            res->outcome = DUAL_RATIO_PIVOT;
        }
    }
    for (int32_t i = 0; i < nc; i++) list[i] = 0;
    return 0;
}

}  // namespace

template <typename Real>
int dual_shift_cost(SimplexWork *work, int32_t j) {
    Real *dj = simplex_arrays<Real>(work)->dj;
    const int32_t st = work->basis.status[j];
    const double tol = work->run.opt_tol;
    if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) {
        const Real d = dj[j];
        if (d >= 0) return 0;
        if (d >= -RATIO_DJ_ZERO) {
            dj[j] = 0;
            return 0;
        }
        const Real a = -d;
        const Real range = static_cast<Real>(work->lp.ub[j] - work->lp.lb[j]);
        Real c;
        if (a < 5e-4 * tol || (a < 0.05 * tol && range * a < 0.1 * tol)) {
            c = (1 + ratio_random_double(work)) * a;
            ratio_raise_shift_state(work, 1);
        } else {
            c = (1 + 0.001 * (111 + ratio_random_int(work) % 500)) * a;
            ratio_raise_shift_state(work, 2);
        }
        dj[j] += c;
        Real *cost_shift = simplex_arrays<Real>(work)->dual_pricing->cost_shift;
        if (st == NONBASIC_AT_LOWER) {
            cost_shift[j] += c;
            work->run.shift_offset -= static_cast<double>(c) * work->lp.lb[j];
            if (work->lp.lb[j] <= -work->lp.inf_bound) ratio_raise_shift_state(work, 2);
        } else {
            cost_shift[j] -= c;
            work->run.shift_offset += static_cast<double>(c) * work->lp.ub[j];
            if (work->lp.ub[j] >= work->lp.inf_bound) ratio_raise_shift_state(work, 2);
        }
        return 1;
    }
    if (st == NONBASIC_FREE) {
        const Real a = std::abs(dj[j]);
        int shifted = 0;
        if (a > RATIO_DJ_ZERO) {
            ratio_raise_shift_state(work, a < 5e-4 * tol ? 1 : 2);
            shifted = 1;
        }
        dj[j] = 0;
        return shifted;
    }
    return 0;
}

template <typename Real>
int32_t dual_harris_pass(SimplexWork *work, int32_t k, const int32_t *positions, Real o,
                         int32_t *kept, Real *bound_a, Real *bound_b, Real *bound_c,
                         WorkCounter *counter) {
    const SparseVectorT<Real> *vec = simplex_arrays<Real>(work)->pivot_row_slices->vec;
    const int32_t *vars = vec->idx;
    const Real *vals = vec->val;
    Real *dj = simplex_arrays<Real>(work)->dj;
    const double opt_tol = work->run.opt_tol;
    Real A = *bound_a;
    Real B = *bound_b;
    Real C = RATIO_NONE;
    int32_t nk = 0;
    for (int32_t i = 0; i < k; i++) {
        const int32_t p = positions[i];
        const int32_t j = vars[p];
        const Real a = vals[p];
        if (dj[j] < -opt_tol) dual_shift_cost<Real>(work, j);
        const Real d = dj[j];
        const Real h = (d + opt_tol) / a;
        if (a > -o) {
            C = std::max(C, h);
        } else if (d < a * B) {
            kept[nk++] = p;
            A = std::max(A, h);
            if (d >= 0 && h > B) B = h;
        }
    }
    *bound_a = A;
    *bound_b = B;
    *bound_c = C;
    work_counter_charge(counter, nk + 3.0 * k);
    return nk;
}

template <typename Real>
void ratio_candidate_push(Real ratio, int32_t *payloads, Real *ratios, Real *flips,
                          int32_t payload, Real flip, int32_t *count, Real *best_ratio,
                          Real *best_flip, int32_t *best_position) {
    const int32_t k = *count;
    payloads[k] = payload;
    flips[k] = flip;
    ratios[k] = ratio;
    *count = k + 1;
    if (ratio > *best_ratio + RATIO_TIE) {
        *best_ratio = ratio;
        *best_flip = flip;
        *best_position = k;
    } else if (ratio >= *best_ratio - RATIO_TIE) {
        if (flip < *best_flip) *best_flip = flip;
        if (ratio > *best_ratio) {
            *best_ratio = ratio;
            *best_position = k;
        }
    }
}

template <typename Real>
int32_t dual_ratio_slice(SimplexWork *work, const int32_t *vars, Real *values, int32_t first,
                         int32_t end, Real slope_flip, int32_t *out_positions, Real *out_flips,
                         Real *out_ratios, Real *bound, Real *least_candidate,
                         Real *least_rejected, int32_t count, double *work_acc) {
    *bound = RATIO_NONE;
    *least_candidate = 0;
    *least_rejected = 0;
    count = ratio_collect<Real, false>(work, vars, values, first, end, slope_flip, 0, out_positions,
                                       out_flips, out_ratios, bound, least_candidate,
                                       least_rejected, count, nullptr, nullptr, nullptr);
    *work_acc += 3.0 * (end - first);
    return count;
}

template <typename Real>
int32_t dual_ratio_slice_flips(SimplexWork *work, const int32_t *vars, Real *values,
                               int32_t first, int32_t end, Real slope_flip, Real threshold,
                               int32_t *out_positions, Real *out_flips, Real *out_ratios,
                               Real *bound, Real *least_candidate, Real *least_rejected,
                               int32_t count, double *work_acc) {
    *bound = RATIO_NONE;
    *least_candidate = 0;
    *least_rejected = 0;
    count = ratio_collect<Real, true>(work, vars, values, first, end, slope_flip, threshold,
                                      out_positions, out_flips, out_ratios, bound,
                                      least_candidate, least_rejected, count, nullptr, nullptr,
                                      nullptr);
    *work_acc += 3.0 * (end - first);
    return count;
}

template <typename Real>
int dual_ratio_test(SimplexWork *work, int32_t leave_var, Real leave_value, int up,
                    DualRatioResult *result, WorkCounter *counter) {
    result->outcome = DUAL_RATIO_NO_PIVOT;
    result->flip_count = 0;
    result->flips = nullptr;
    result->slope = 0;
    work->basis.enter_var = -1;

    RatioCtx<Real> c{};
    c.work = work;
    c.dp = simplex_arrays<Real>(work)->dual_pricing;
    c.factor = simplex_arrays<Real>(work)->lu;
    c.n = work->lp.num_cols;
    c.m = work->lp.num_rows;
    PivotRowSlicesT<Real> *rows = simplex_arrays<Real>(work)->pivot_row_slices;
    const bool handed_over = c.dp->par_ready == 1;
    ratio_pack_row(work, rows, c.dp->ratio_list, handed_over ? c.dp->par_count : 0, &c.ops);
    c.count = rows->vec->count;
    c.head = std::min(std::max(work->ratio.pivot_row_head, 0), c.count);
    c.vars = rows->vec->idx;
    c.vals = rows->vec->val;
    c.dj = simplex_arrays<Real>(work)->dj;
    c.lb = work->lp.lb;
    c.ub = work->lp.ub;
    c.status = work->basis.status;
    c.opt_tol = work->run.opt_tol;
    c.pivot_tol = work->ratio.pivot_tol;
    c.inf_bound = work->lp.inf_bound;
    c.phase = work->pricing.dual_infeas_count != 0;
    c.t = c.phase ? static_cast<Real>(1e-5 * work->lp.inf_bound * work->run.feas_tol)
                  : static_cast<Real>(work->run.feas_tol);
    c.s0 = up ? static_cast<Real>(work->lp.ub[leave_var]) - leave_value
              : leave_value - static_cast<Real>(work->lp.lb[leave_var]);
    c.R = -2 * c.s0;
    c.submip = ratio_submip_level(work);
    c.updates = c.factor != nullptr && c.factor->updates > 0;
    c.tightened = work->factor.markowitz_tol > MARKOWITZ_DEFAULT;
    result->slope = static_cast<double>(c.s0);

    int rc = 0;
    if (c.dp->push_ratio != 0) {
        rc = ratio_push(c, leave_var, result);
    } else if (work->ratio.pw_ratio != 0) {
        rc = ratio_long_step(c, leave_value, result);
    } else {
        rc = ratio_plain(c, result);
    }
    work_counter_charge(counter, c.ops);
    return rc;
}

#define DUAL_RATIO_INSTANTIATE(Real)                                                              \
    template int dual_ratio_test<Real>(SimplexWork *, int32_t, Real, int, DualRatioResult *,      \
                                       WorkCounter *);                                            \
    template int dual_shift_cost<Real>(SimplexWork *, int32_t);                                   \
    template int32_t dual_harris_pass<Real>(SimplexWork *, int32_t, const int32_t *, Real,        \
                                            int32_t *, Real *, Real *, Real *, WorkCounter *);    \
    template void ratio_candidate_push<Real>(Real, int32_t *, Real *, Real *, int32_t, Real,      \
                                             int32_t *, Real *, Real *, int32_t *);               \
    template int32_t dual_ratio_slice<Real>(SimplexWork *, const int32_t *, Real *, int32_t,      \
                                            int32_t, Real, int32_t *, Real *, Real *, Real *,     \
                                            Real *, Real *, int32_t, double *);                   \
    template int32_t dual_ratio_slice_flips<Real>(SimplexWork *, const int32_t *, Real *,         \
                                                  int32_t, int32_t, Real, Real, int32_t *,        \
                                                  Real *, Real *, Real *, Real *, Real *,         \
                                                  int32_t, double *);

DUAL_RATIO_INSTANTIATE(double)
DUAL_RATIO_INSTANTIATE(long double)
