// The breakpoint ratio test of the piecewise-linear primal simplex: where a
// column lands after a step, the bracketing search for the minimizer of the
// objective along the ray, and the choice of the leaving variable.
#include "simplex/pwl_ratio.h"

#include <cmath>

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_work.h"

namespace {

constexpr double NO_STEP = 1e100;

// The breakpoints a PWL column meets moving in the direction of -alpha from
// its current piece: near and far index, and whether the last piece that
// way is unbounded (*open: the far end is an inner breakpoint); false when
// it has no further usable piece that way.  Forbidden end pieces are never
// entered: the breakpoint before one is a far end like a bound.
bool pwl_direction_ends(const PwlWork *pwl, int32_t j, double alpha, double inf_bound,
                        int32_t *near_end, int32_t *far_end, bool *open) {
    if (!pwl_column(pwl, j) || pwl->cur_piece == nullptr) return false;
    const int32_t k = pwl->cur_piece[j];
    const int32_t pieces = pwl->num_pieces[j];
    if (k < 0) return false;
    int32_t first = 0, last = 0;
    pwl_usable_pieces(pwl, j, &first, &last);
    if (alpha > 0) {  // decreasing: ends k-1 down to first-1 (-1: model_lb) or 0
        if (k <= first) return false;
        *near_end = k - 1;
        *open = first == 0 && !(pwl->model_lb[j] > -inf_bound);
        *far_end = *open ? 0 : first - 1;
        return true;
    }
    if (k >= last) return false;  // increasing: ends k up to the last finite one
    *near_end = k;
    *open = last == pieces - 1 && !(pwl_breakpoint(pwl, j, pieces - 1) < inf_bound);
    *far_end = *open ? pieces - 2 : last;
    return true;
}

// Slope rise when a column crosses breakpoint b (between pieces b and b+1)
// moving with |alpha|; at its last end (lower bound or last right end) the
// infeasibility weight.
double crossing_rise(const PwlWork *pwl, int32_t j, int32_t b, double abs_alpha, double weight) {
    const int32_t f = pwl->first_piece[j];
    if (b < 0 || b >= pwl->num_pieces[j] - 1) return weight * abs_alpha;
    return (pwl->piece_slope[f + b + 1] - pwl->piece_slope[f + b]) * abs_alpha;
}

void swap_candidates(PwlRatioCandidate *c, int32_t i, int32_t k) {
    const PwlRatioCandidate t = c[i];
    c[i] = c[k];
    c[k] = t;
}

}  // namespace

double pwl_breakpoint(const PwlWork *pwl, int32_t j, int32_t b) {
    return b < 0 ? pwl->model_lb[j] : pwl->piece_end[pwl->first_piece[j] + b];
}

template <typename Real>
int32_t pwl_locate_step(const PwlWork *pwl, int32_t j, Real x, Real t, Real alpha,
                        int32_t near_end, int32_t far_end, double rel_tol) {
    const Real moved = t * alpha;
    const Real xn = x - moved;
    const Real tol = (std::fabs(moved) + std::fabs(x) + 1) * Real(rel_tol);
    const Real near_v = Real(pwl_breakpoint(pwl, j, near_end));
    const Real far_v = Real(pwl_breakpoint(pwl, j, far_end));
    if (alpha > 0) {  // decreasing: far_end <= near_end
        if (xn < far_v) return far_v - xn <= tol ? far_end : PWL_LOCATE_BETWEEN;
        if (xn > near_v) return xn - near_v <= tol ? near_end : PWL_LOCATE_SHORT;
    } else {
        if (xn > far_v) return xn - far_v <= tol ? far_end : PWL_LOCATE_BETWEEN;
        if (xn < near_v) return near_v - xn <= tol ? near_end : PWL_LOCATE_SHORT;
    }
    // Binary search for the first end k >= xn between the two.
    int32_t lo = near_end < far_end ? near_end : far_end;
    int32_t hi = near_end < far_end ? far_end : near_end;
    const int32_t start = lo;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (Real(pwl_breakpoint(pwl, j, mid)) >= xn)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (Real(pwl_breakpoint(pwl, j, lo)) - xn <= tol) return lo;
    if (lo > start && xn - Real(pwl_breakpoint(pwl, j, lo - 1)) <= tol) return lo - 1;
    return PWL_LOCATE_BETWEEN;
}

void pwl_bracket_minimizer(double slope0, PwlRatioCandidate *cand, int32_t count,
                           double feas_tol, uint64_t seed, WorkCounter *counter,
                           double *step) {
    // Candidates still in play are cand[first, last); those dropped below
    // the bracket have their rises folded into slope0.
    if (slope0 >= 0) {
        *step = 0;
        return;
    }
    double lo = -NO_STEP;
    double hi = NO_STEP;
    int32_t first = 0;
    int32_t last = count;
    uint64_t state = seed;
    bool first_trial = true;
    while (last - first > 0) {
        int32_t pick = first;
        if (first_trial) {
            pick = first + random_int(&state) % (last - first);
            first_trial = false;
        } else {
            double mid = 0.5 * (lo + hi);
            if (hi >= 1e10) mid = (lo > 0 ? lo : 0) + 0.5;
            else if (lo <= -1e10) mid = (hi < 0 ? hi : 0) - 0.5;
            double best = INFINITY;
            for (int32_t i = first; i < last; i++) {
                const double dist = std::fabs(cand[i].ratio - mid);
                if (dist < best) {
                    best = dist;
                    pick = i;
                }
            }
        }
        const double t = cand[pick].ratio;
        const double tau = std::fmax(1e-4 * feas_tol, 1e-15 * std::fabs(t) + 1e-15);
        double below = slope0;
        double at = 0;
        for (int32_t i = first; i < last; i++) {
            if (cand[i].ratio < t - tau) below += cand[i].rise;
            else if (cand[i].ratio <= t + tau) at += cand[i].rise;
        }
        work_counter_charge(counter, 3.0 * double(last - first));
        const int32_t before = last - first;
        if (below < 0) {
            if (below + at >= 0) {
                *step = t;
                return;
            }
            // The minimizer lies beyond t: drop every candidate up to t.
            lo = t;
            for (int32_t i = first; i < last; i++) {
                if (cand[i].ratio <= t + tau) {
                    slope0 += cand[i].rise;
                    swap_candidates(cand, i, first);
                    first++;
                }
            }
        } else {
            // The slope is not negative before t: the minimizer lies below.
            hi = t;
            for (int32_t i = last - 1; i >= first; i--) {
                if (cand[i].ratio >= t - tau) {
                    swap_candidates(cand, i, last - 1);
                    last--;
                }
            }
        }
        if (hi - lo < 1e-13 || last - first == before) break;
    }
    if (last - first >= 1) {
        // Candidates left inside the bracket: the slope changes sign at the
        // one left (the smallest, should the search have stopped early).
        double r = cand[first].ratio;
        for (int32_t i = first + 1; i < last; i++) r = std::fmin(r, cand[i].ratio);
        *step = r;
        return;
    }
    // No candidate left: the slope turns non-negative at hi, or never.
    *step = hi;
}

namespace {

// Bound-side test of the leaving choice for a plain entry (value x, bound
// value b the entry moves to): reached within tol at step w.
template <typename Real>
bool reaches(Real x, Real a, double w, double b, double tol) {
    return std::fabs(double(x - Real(w) * a) - b) <= tol;
}

template <typename Real>
void choose_leaving(const PwlWork *pwl, const PwlRatioColumn<Real> *c, double w, int pass,
                    PwlRatioResult *r) {
    const double tol1 = std::fmax(0.01 * c->feas_tol, 1e-13 * std::fabs(w) + 1e-13);
    const double rel = pass == 1 ? 1e-13 : 1e-10;
    double best = c->threshold;
    for (int32_t e = 0; e < c->count; e++) {
        const Real a = c->alpha[e];
        const double abs_a = std::fabs(double(a));
        if (abs_a <= best) continue;
        const char code = c->code[e];
        if (code == 'F' || code == 'X') continue;
        const int32_t j = c->col[e];
        const Real x = c->value[e];
        const double lo = c->lb[j];
        const double hi = c->ub[j];
        const bool down = a > 0;
        double tol = tol1;
        if (pass == 2) tol = ((std::fabs(double(a) * w) + std::fabs(double(x))) * 1e-4 + 1) * tol1;
        if ((down && code == 'A' && reaches(x, a, w, hi, tol)) ||
            (!down && code == 'B' && reaches(x, a, w, lo, tol))) {
            best = abs_a;
            r->leaving = e;
            r->target_piece = PWL_TARGET_NONE;
            continue;
        }
        int32_t near_end = 0;
        int32_t far_end = 0;
        bool open = false;
        if (pwl_direction_ends(pwl, j, double(a), c->inf_bound, &near_end, &far_end, &open)) {
            const int32_t b = pwl_locate_step<Real>(pwl, j, x, Real(w), a, near_end, far_end, rel);
            if (b >= -1) {
                const double bv = pwl_breakpoint(pwl, j, b);
                if ((down && bv <= lo + 1e-10) || (!down && bv >= hi - 1e-10)) {
                    best = abs_a;
                    r->leaving = e;
                    r->target_piece = b;
                }
            }
            continue;
        }
        bool hit = false;
        if (down)
            hit = lo > -c->inf_bound && code != 'B' && reaches(x, a, w, lo, tol);
        else
            hit = hi < c->inf_bound && code != 'A' && reaches(x, a, w, hi, tol);
        if (hit) {
            best = abs_a;
            r->leaving = e;
            r->target_piece = PWL_TARGET_NONE;
        }
    }
}

// Adds the breakpoints of a PWL entry (value x, alpha a) from near to far.
template <typename Real>
void add_pwl_candidates(const PwlWork *pwl, int32_t j, Real x, Real a, int32_t near_end,
                        int32_t far_end, bool open, double weight, PwlRatioCandidate *cand,
                        int32_t *count, double *last_ratio) {
    const int32_t stride = near_end <= far_end ? 1 : -1;
    const double abs_a = std::fabs(double(a));
    double r = 0;
    for (int32_t b = near_end;; b += stride) {
        r = double((x - Real(pwl_breakpoint(pwl, j, b))) / a);
        if (r < 0) r = 0;
        cand[*count].ratio = r;
        // The far end of a closed side is a bound of the column.
        cand[*count].rise = b == far_end && !open ? weight * abs_a
                                                  : crossing_rise(pwl, j, b, abs_a, weight);
        (*count)++;
        if (b == far_end) break;
    }
    // A column whose last piece in this direction is unbounded never
    // reaches an end there.
    *last_ratio = open ? NO_STEP : r;
}

}  // namespace

template <typename Real>
int pwl_ratio_test(Env *env, const PwlWork *pwl, const PwlRatioColumn<Real> *c,
                   WorkCounter *counter, PwlRatioResult *result) {
    result->step = 0;
    result->leaving = -1;
    result->target_piece = PWL_TARGET_NONE;
    result->own_move = 0;
    result->unbounded = 0;
    // Room for every breakpoint of every PWL entry, two ratios per plain
    // entry and the entering column's own ones.
    int64_t room = 2 * int64_t(c->count) + 2;
    for (int32_t e = 0; e < c->count; e++)
        if (pwl_column(pwl, c->col[e])) room += pwl->num_pieces[c->col[e]] + 1;
    if (c->entering_col >= 0 && pwl_column(pwl, c->entering_col))
        room += pwl->num_pieces[c->entering_col] + 1;
    PwlRatioCandidate *cand = env_calloc_n<PwlRatioCandidate>(env, room);
    if (cand == nullptr) return ERR_OUT_OF_MEMORY;

    int32_t count = 0;
    int32_t num_pwl = 0;
    double pwl_cap = 0;  // largest ratio at which every PWL entry is at its last end
    double blocked_at_zero = 0;
    int32_t fixed_entry = -1;
    double fixed_alpha = c->threshold;
    for (int32_t e = 0; e < c->count; e++) {
        const Real a = c->alpha[e];
        if (std::fabs(double(a)) <= c->threshold) continue;
        const char code = c->code[e];
        if (code == 'F') continue;
        const double abs_a = std::fabs(double(a));
        if (code == 'X') {
            if (abs_a > fixed_alpha) {
                fixed_alpha = abs_a;
                fixed_entry = e;
            }
            continue;
        }
        const int32_t j = c->col[e];
        const Real x = c->value[e];
        const double lo = c->lb[j];
        const double hi = c->ub[j];
        int32_t near_end = 0;
        int32_t far_end = 0;
        bool open = false;
        const bool movable =
            pwl_direction_ends(pwl, j, double(a), c->inf_bound, &near_end, &far_end, &open);
        const bool down = a > 0;
        work_counter_charge(counter, 4.0);
        // The bound where the value becomes feasible again ('A' down, 'B' up).
        if ((down && code == 'A') || (!down && code == 'B')) {
            cand[count].ratio = double((x - Real(down ? hi : lo)) / a);
            cand[count].rise = c->weight * abs_a;
            count++;
        } else if ((down && code == 'B') || (!down && code == 'A')) {
            continue;  // moves further away: the phase cost already says so
        }
        const double far_bound = down ? lo : hi;
        const bool finite = down ? far_bound > -c->inf_bound : far_bound < c->inf_bound;
        if (movable) {
            double last_ratio = 0;
            add_pwl_candidates<Real>(pwl, j, x, a, near_end, far_end, open, c->weight, cand,
                                     &count, &last_ratio);
            num_pwl++;
            if (last_ratio > pwl_cap) pwl_cap = last_ratio;
        } else if (finite) {
            const bool at_bound = (down && code == 'L') || (!down && code == 'U');
            if (at_bound) {
                blocked_at_zero += abs_a;
            } else {
                double r = double((x - Real(far_bound)) / a);
                cand[count].ratio = r < 0 ? 0 : r;
                cand[count].rise = c->weight * abs_a;
                count++;
            }
        }
    }
    if (fixed_entry >= 0) {
        // A fixed basic variable in the column blocks at step 0.
        result->leaving = fixed_entry;
        env_free(env, cand);
        return 0;
    }
    // The entering column's own range or breakpoints.
    bool own_pwl = false;
    int32_t own_near = 0;
    int32_t own_far = 0;
    bool own_open = false;
    const Real own_alpha = Real(c->entering_dir > 0 ? -1 : 1);
    if (c->entering_col >= 0 &&
        pwl_direction_ends(pwl, c->entering_col, double(own_alpha), c->inf_bound, &own_near,
                           &own_far, &own_open)) {
        double last_ratio = 0;
        add_pwl_candidates<Real>(pwl, c->entering_col, c->entering_value, own_alpha, own_near,
                                 own_far, own_open, c->weight, cand, &count, &last_ratio);
        // The entering column's last end is its own bound: it stops there.
        cand[count - 1].rise = last_ratio < NO_STEP ? INFINITY : cand[count - 1].rise;
        own_pwl = true;
        num_pwl++;
        if (last_ratio > pwl_cap) pwl_cap = last_ratio;
    } else if (c->own_range < c->inf_bound) {
        cand[count].ratio = c->own_range;
        cand[count].rise = INFINITY;
        count++;
    }
    if (blocked_at_zero > 0) {
        cand[count].ratio = 0;
        cand[count].rise = c->weight * blocked_at_zero;
        count++;
    }
    double w = NO_STEP;
    if (c->reduced_cost < 0) {
        pwl_bracket_minimizer(c->reduced_cost, cand, count, c->feas_tol, uint64_t(num_pwl),
                              counter, &w);
        if (num_pwl > 0 && w > pwl_cap) w = pwl_cap;
    } else {
        w = 0;
    }
    env_free(env, cand);
    if (w >= NO_STEP) {
        result->unbounded = 1;
        result->step = c->inf_bound;
        return 0;
    }
    result->step = w;
    choose_leaving<Real>(pwl, c, w, 1, result);
    if (result->leaving >= 0) return 0;
    // The entering column's own end or breakpoint.
    if (own_pwl) {
        const int32_t b = pwl_locate_step<Real>(pwl, c->entering_col, c->entering_value, Real(w),
                                                own_alpha, own_near, own_far, 1e-10);
        if (b >= -1) {
            result->own_move = 1;
            result->target_piece = b;
            return 0;
        }
    } else if (c->own_range < c->inf_bound &&
               std::fabs(w - c->own_range) <= 1e-10 * (1 + c->own_range)) {
        result->own_move = 1;
        return 0;
    }
    choose_leaving<Real>(pwl, c, w, 2, result);
    return 0;
}

template int32_t pwl_locate_step<double>(const PwlWork *, int32_t, double, double, double,
                                         int32_t, int32_t, double);
template int32_t pwl_locate_step<long double>(const PwlWork *, int32_t, long double,
                                              long double, long double, int32_t, int32_t,
                                              double);
template int pwl_ratio_test<double>(Env *, const PwlWork *, const PwlRatioColumn<double> *,
                                    WorkCounter *, PwlRatioResult *);
template int pwl_ratio_test<long double>(Env *, const PwlWork *,
                                         const PwlRatioColumn<long double> *, WorkCounter *,
                                         PwlRatioResult *);
