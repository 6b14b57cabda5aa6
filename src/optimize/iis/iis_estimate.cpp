// The size estimate of the IIS and the statistics of its tests.
//
// A test leaves out q undecided elements of a set of S elements, U of them
// undecided.  If the IIS has H elements, S - H of them are removable, and
// the rest stays infeasible exactly when all q are removable, with
// probability P = C(S - H, q) / C(U, q).  The estimate is the size H that
// makes the recorded outcomes most likely.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "optimize/iis/iis_work.h"

namespace {

// The logarithm of a probability 0 and the slope that goes with it: kept
// finite so that sums over a history stay comparable.
constexpr double IIS_LOG_IMPOSSIBLE = -1e30;
constexpr double IIS_SLOPE_STEEP = 1e30;
constexpr int64_t IIS_NO_UPPER = 2000000000;
// Predictions of the maximum before the bracket search only widens.
constexpr int32_t IIS_MAX_PREDICTIONS = 3;

// ln P by Stirling's form ln k! ~ (k + 1/2) ln k - k, for q <= b and
// q < U; the term of (b - q)! takes 1 / (2 pi) at b = q so that 0! counts
// as 1.
double log_all_removable(int32_t q, int32_t b, int32_t U) {
    const double dq = q, db = b, du = U;
    const double g = b == q ? 1.0 / (2.0 * M_PI) : 0.0;
    return (db + 0.5) * std::log(db) + (du - dq + 0.5) * std::log(du - dq) -
           (du + 0.5) * std::log(du) - (db - dq + 0.5) * std::log(db - dq + g);
}

// P itself for the outcome-2 terms: 1 when every undecided element was
// left out.
double all_removable(int32_t q, int32_t b, int32_t U) {
    return q == U ? 1.0 : std::exp(log_all_removable(q, b, U));
}

// The derivative of ln P with respect to b.
double log_slope_in_b(int32_t q, int32_t b) {
    const double db = std::max(b, 0), dq = q;
    if (b > q) return std::log(db / (db - dq)) - dq / (2.0 * db * (db - dq));
    return std::log(db + 1.0);
}

int32_t window_first(int32_t first) { return first < 0 ? 0 : first; }

int32_t window_last(const IisHistory *h, int32_t first, int32_t last) {
    return first < 0 ? iis_history_count(h) - 1 : last;
}

double record_log_prob(const IisTestRecord &r, int32_t size) {
    return iis_test_log_prob(r.q, r.S - size, r.U, r.outcome);
}

double record_log_slope(const IisTestRecord &r, int32_t size) {
    return iis_test_log_prob_slope(r.q, r.S - size, r.U, r.outcome);
}

// One evaluated size of the search: its log-likelihood and slope.
struct LikelihoodPoint {
    int32_t size;
    double value;
    double slope;
};

struct LikelihoodSearch {
    const IisHistory *history;
    int32_t lo, hi;
    int32_t budget;
    int32_t evaluations;

    bool can_evaluate(int32_t count) const { return evaluations + count <= budget; }

    LikelihoodPoint evaluate(int32_t size) {
        evaluations++;
        return {size, iis_log_likelihood(size, history, -1, -1),
                iis_log_likelihood_slope(size, history, -1, -1)};
    }

    // The point at size, reusing an end that is already there.
    LikelihoodPoint at(int32_t size, const LikelihoodPoint &a, const LikelihoodPoint &c) {
        if (size == a.size) return a;
        if (size == c.size) return c;
        return evaluate(size);
    }
};

// The size where the cubic through the values and slopes at a and c has
// its maximum, or, when that cubic is not concave over the bracket or has
// no stationary point, where the parabola through both values and the
// slope of the end whose slope points inward has its maximum.  False when
// neither model has a maximum.
bool predict_maximum(const LikelihoodPoint &a, const LikelihoodPoint &c, double *size) {
    const double h = double(c.size) - double(a.size);
    if (h <= 0.0) return false;
    const double fa = a.value, fc = c.value;
    const double sa = a.slope * h, sc = c.slope * h;
    // f(t) = fa + sa t + A t^2 + B t^3 over t in [0, 1].
    const double A = 3.0 * (fc - fa) - 2.0 * sa - sc;
    const double B = -2.0 * (fc - fa) + sa + sc;
    double t = NAN;
    if (A <= 0.0 && A + 3.0 * B <= 0.0) {
        if (std::fabs(B) < 1e-12 * (std::fabs(A) + 1e-300)) {
            if (A < 0.0) t = -sa / (2.0 * A);
        } else {
            const double disc = 4.0 * A * A - 12.0 * B * sa;
            if (disc >= 0.0) t = (-2.0 * A - std::sqrt(disc)) / (6.0 * B);
        }
    }
    if (!std::isfinite(t)) {
        if (a.slope > 0.0) {
            const double K = fc - fa - sa;
            if (K < 0.0) t = -sa / (2.0 * K);
        } else if (c.slope < 0.0) {
            const double K = fa - fc + sc;
            if (K < 0.0) t = 1.0 - sc / (2.0 * K);
        }
    }
    if (!std::isfinite(t)) return false;
    *size = double(a.size) + t * h;
    return std::isfinite(*size);
}

int32_t clamp_size(double size, int32_t lo, int32_t hi) {
    if (!(size > double(lo))) return lo;
    if (size >= double(hi)) return hi;
    return int32_t(std::lround(size));
}

// The maximum of the log-likelihood over the integer sizes [lo, hi]
// (lo < hi), from the bracket [a, c]: widen or move the bracket until the
// slopes at its ends have opposite signs, then bisect.  Returns 7 when the
// evaluation budget ran out, else 2; a and c are the final bracket.
int search_maximum(LikelihoodSearch *s, LikelihoodPoint *pa, LikelihoodPoint *pc) {
    LikelihoodPoint a = *pa, c = *pc;
    int64_t width = 1;
    int32_t predictions = 0;
    int status = 2;
    for (;;) {
        if (a.slope >= 0.0 && c.slope <= 0.0) {
            if (c.size - a.size <= 1) break;
            if (!s->can_evaluate(1)) {
                status = 7;
                break;
            }
            const LikelihoodPoint m = s->evaluate(a.size + (c.size - a.size) / 2);
            if (m.slope > 0.0) a = m;
            else if (m.slope < 0.0) c = m;
            else {
                a = c = m;
                break;
            }
            continue;
        }
        if (c.size == s->hi && c.slope > 0.0) break;
        if (a.size == s->lo && a.slope < 0.0) break;
        if (!s->can_evaluate(2)) {
            status = 7;
            break;
        }
        double predicted = 0.0;
        if (predictions < IIS_MAX_PREDICTIONS && c.size > a.size) {
            predictions++;
            if (predict_maximum(a, c, &predicted)) {
                const int32_t p = clamp_size(predicted, s->lo, s->hi);
                int32_t na = int32_t(std::max<int64_t>(s->lo, int64_t(p) - width));
                int32_t nc = int32_t(std::min<int64_t>(s->hi, int64_t(p) + width));
                const LikelihoodPoint new_a = s->at(na, a, c);
                const LikelihoodPoint new_c = s->at(nc, a, c);
                a = new_a;
                c = new_c;
                continue;
            }
        }
        width = std::min<int64_t>(2 * width, int64_t(s->hi) - s->lo + 1);
        const bool move_lower = a.slope < 0.0 || c.size == s->hi;
        const bool move_upper = a.size == s->lo || c.slope > 0.0;
        const int32_t na =
            move_lower ? int32_t(std::max<int64_t>(s->lo, int64_t(a.size) - width)) : a.size;
        const int32_t nc =
            move_upper ? int32_t(std::min<int64_t>(s->hi, int64_t(c.size) + width)) : c.size;
        if (na == a.size && nc == c.size) break;
        const LikelihoodPoint new_a = na == a.size ? a : s->at(na, a, c);
        const LikelihoodPoint new_c = nc == c.size ? c : s->at(nc, a, c);
        a = new_a;
        c = new_c;
    }
    *pa = a;
    *pc = c;
    return status;
}

// Adds sign times the terms of record r to the cached bracket.
void bracket_add(IisEstimateCache *cache, const IisTestRecord &r, double sign) {
    for (int e = 0; e < 2; e++) {
        cache->loglik[e] += sign * record_log_prob(r, cache->bracket[e]);
        cache->slope[e] += sign * record_log_slope(r, cache->bracket[e]);
    }
}

}  // namespace

int32_t iis_history_count(const IisHistory *history) {
    return history->wrapped != 0 ? IIS_HISTORY_CAPACITY : history->last + 1;
}

double iis_test_log_prob(int32_t q, int32_t b, int32_t U, int32_t outcome) {
    if (outcome == 3) {
        if (q == U) return 0.0;
        if (b < q) return IIS_LOG_IMPOSSIBLE;
        return log_all_removable(q, b, U);
    }
    if (q > b) return 0.0;
    const double p = all_removable(q, b, U);
    if (!(p < 1.0)) return IIS_LOG_IMPOSSIBLE;
    return std::log1p(-p);
}

double iis_test_log_prob_slope(int32_t q, int32_t b, int32_t U, int32_t outcome) {
    const double r = log_slope_in_b(q, b);
    if (outcome == 3) return -r;
    if (q > b) return 0.0;
    const double p = all_removable(q, b, U);
    if (!(p < 1.0)) return IIS_SLOPE_STEEP;
    return r * p / (1.0 - p);
}

double iis_log_likelihood(int32_t size, const IisHistory *history, int32_t first, int32_t last) {
    double sum = 0.0;
    const IisTestRecord *e = history->entries.data();
    for (int32_t i = window_first(first); i <= window_last(history, first, last); i++)
        sum += record_log_prob(e[i], size);
    return sum;
}

double iis_log_likelihood_slope(int32_t size, const IisHistory *history, int32_t first,
                                int32_t last) {
    double sum = 0.0;
    const IisTestRecord *e = history->entries.data();
    for (int32_t i = window_first(first); i <= window_last(history, first, last); i++)
        sum += record_log_slope(e[i], size);
    return sum;
}

int iis_estimate_size(IisHistory *history, const IisTestRecord *records, int32_t count,
                      IisEstimateCache *cache, int32_t current_min, int32_t current_max,
                      int32_t budget, int32_t *estimate, int32_t *evaluations) {
    *estimate = -1;
    *evaluations = 0;
    // Bounds of the IIS size: a test whose rest stayed infeasible leaves
    // at least its S - q elements, one whose rest was feasible held a
    // member among the q left out.
    int64_t lower = std::max(cache->lower, 0);
    int64_t upper = cache->upper < 0 ? IIS_NO_UPPER : cache->upper;
    for (int32_t i = 0; i < count; i++) {
        const IisTestRecord &r = records[i];
        const int64_t confirmed = int64_t(r.S) - r.U;
        if (r.outcome == 3) {
            lower = std::max(lower, confirmed);
            upper = std::min<int64_t>(upper, int64_t(r.S) - r.q);
        } else {
            lower = std::max(lower, confirmed + 1);
            upper = std::min<int64_t>(upper, r.S);
        }
    }
    lower = std::min(lower, upper);
    cache->lower = int32_t(lower);
    cache->upper = int32_t(upper);
    const int32_t lo = int32_t(std::max<int64_t>(current_min, lower));
    const int32_t hi = std::max(lo, int32_t(std::min<int64_t>(current_max, upper)));

    // The new records go into the ring; the count of outcome-3 entries and
    // the cached bracket follow every entry that comes and goes.
    const bool bracket_held = cache->bracket[0] >= 0 && cache->bracket[1] >= cache->bracket[0];
    for (int32_t i = 0; i < count; i++) {
        const int32_t pos = (history->last + 1) % IIS_HISTORY_CAPACITY;
        IisTestRecord &slot = history->entries[pos];
        if (history->wrapped != 0) {
            if (slot.outcome == 3) cache->removed_entries--;
            if (bracket_held) bracket_add(cache, slot, -1.0);
        }
        slot = records[i];
        if (slot.outcome == 3) cache->removed_entries++;
        if (bracket_held) bracket_add(cache, slot, 1.0);
        history->last = pos;
        if (pos == IIS_HISTORY_CAPACITY - 1) history->wrapped = 1;
    }

    const int32_t held = iis_history_count(history);
    if (cache->removed_entries <= 0) {
        *estimate = hi;
        return 2;
    }
    if (cache->removed_entries >= held) {
        *estimate = lo;
        return 2;
    }
    if (lo == hi) {
        *estimate = lo;
        return 2;
    }

    LikelihoodSearch s{history, lo, hi, budget, 0};
    LikelihoodPoint a, c;
    if (bracket_held && cache->bracket[0] >= lo && cache->bracket[1] <= hi) {
        a = {cache->bracket[0], cache->loglik[0], cache->slope[0]};
        c = {cache->bracket[1], cache->loglik[1], cache->slope[1]};
    } else {
        a = s.evaluate(lo);
        c = s.evaluate(hi);
    }
    const int status = search_maximum(&s, &a, &c);
    *estimate = a.value >= c.value ? a.size : c.size;
    *evaluations = s.evaluations;
    if (held > 9) {
        cache->bracket[0] = a.size;
        cache->bracket[1] = c.size;
        cache->loglik[0] = a.value;
        cache->loglik[1] = c.value;
        cache->slope[0] = a.slope;
        cache->slope[1] = c.slope;
    }
    return status;
}

void work_ring_init(WorkRing *ring, int32_t capacity) {
    *ring = WorkRing{};
    ring->capacity = capacity;
    ring->last = -1;
}

void work_ring_add(WorkRing *ring, const WorkSample *samples, int32_t count) {
    const int32_t capacity = std::clamp(ring->capacity, 1, WORK_RING_MAX);
    for (int32_t i = 0; i < count; i++) {
        const int32_t pos = (ring->last + 1) % capacity;
        ring->samples[pos] = samples[i];
        ring->last = pos;
        if (pos == capacity - 1) ring->wrapped = 1;
    }
    const int32_t held = ring->wrapped != 0 ? capacity : ring->last + 1;
    double work = 0.0, a = 0.0, b = 0.0;
    for (int32_t i = 0; i < held; i++) {
        work += ring->samples[i].work;
        a += ring->samples[i].a;
        b += ring->samples[i].b;
    }
    ring->mean_work = held > 0 ? work / held : 0.0;
    ring->mean_a = held > 0 ? a / held : 0.0;
    ring->mean_b = held > 0 ? b / held : 0.0;
}

void iis_update_guess(int32_t phase, int32_t *guesses, int64_t min, int64_t max,
                      int64_t best_max, int32_t tests, int32_t failures, int32_t group_size) {
    if (tests < 1 || group_size < 1) return;
    if (max < 20 || max < best_max / 2) return;
    const int32_t successes = std::max(tests - failures, 0);
    const double t = tests, root = 1.0 / group_size;
    const double p_more = std::pow(std::min(successes + 1, tests) / t, root);
    const double p = std::pow(successes / t, root);
    const double p_less = std::pow(std::max(successes - 1, 0) / t, root);
    // The rate is taken only when one test more or less would not change
    // it by much.
    const bool settled = 2.0 * (1.0 - p_more) > 1.0 - p_less ||
                         (p == 0.0 && 3.0 * (1.0 - p_more) > 1.0 - p_less);
    if (!settled) return;
    const int64_t v = int64_t((1.0 - p) * double(max - min) + double(min));
    const int64_t previous = guesses[phase];
    int64_t guess = previous < 1 ? v : (v + previous) / 2;
    if (v < max) guess = ((guess + 5) / 10) * 10;
    guesses[phase] = int32_t(std::clamp<int64_t>(guess, INT32_MIN, INT32_MAX));
}

int32_t iis_guess_group_size(const int64_t constraints[2], const int64_t bounds[2],
                             const int32_t *guesses, int32_t phase, int64_t *max, int64_t *min,
                             int32_t *guess, double *d) {
    const int64_t *pair = phase == 0 ? constraints : bounds;
    *min = pair[0];
    *max = pair[1];
    *guess = guesses[phase];
    const int64_t gap = *max - *min;
    const double c = double(*max - *guess) / double(gap < 2 ? 1 : gap);
    *d = std::clamp(c, 0.0, 1.0);
    if (gap == 0) return 0;
    if (*d > 0.0 && c < 1.0)
        return int32_t(std::min(std::floor(-1.0 / std::log(*d)), double(INT32_MAX)));
    if (*guess < 0) return int32_t(std::min<int64_t>(gap / 10, INT32_MAX));
    if (*d == 1.0) return int32_t(std::min<int64_t>(gap, INT32_MAX));
    return 0;
}
