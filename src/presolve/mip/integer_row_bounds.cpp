// Bound tightening of short all-integer equality rows by the integer
// structure of sum_q m_q s_q = P.  Class ranges and magnitudes are read as
// 64-bit integers once they are known to lie below 2e9 in magnitude, so
// that every product and sum of two products is exact.
#include "presolve/mip/integer_row_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"

namespace {

// The square of 2e9 is 4e18, so two such products sum to at most 8e18, still below the int64_t
// limit of about 9.22e18.
constexpr double SAFE_INT = 2e9;
// Multiples of the pair's gcd tried before the search gives up.
constexpr int64_t PAIR_STEPS = 10000;

// Division in C++ truncates toward zero, so a quotient of mixed signs with a remainder is one too
// high: -7 / 2 gives -3 and is corrected to -4. b must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Extended Euclid: returns g = gcd(a, b) > 0 and x with a x == g (mod b).
int64_t ext_gcd(int64_t a, int64_t b, int64_t *x) {
    // Each step keeps r0 == s0 * a and r1 == s1 * a modulo b, so only the factor of a is tracked.
    // For a = 3, b = 5 the loop ends with g = 1 and x = 2, as 3 * 2 = 6 == 1 (mod 5). x can come
    // out negative, which attainable corrects.
    int64_t r0 = a, r1 = b, s0 = 1, s1 = 0;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        const int64_t r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        const int64_t s2 = s0 - q * s1;
        s0 = s1;
        s1 = s2;
    }
    *x = s0;
    return r0;
}

// Whether a si + b sj = v for some integers si in [li, ui], sj in [lj, uj]
// (a, b > 0, g their gcd, x with a x == g (mod b), v a multiple of g).
bool attainable(int64_t a, int64_t b, int64_t g, int64_t x, int64_t li, int64_t ui, int64_t lj,
                int64_t uj, int64_t v) {
    // Dividing a si + b sj = v by g fixes si modulo b / g. With a = 6, b = 4, v = 10: g = 2, x = 1
    // and r = 1, so si must be odd, and si = 1, sj = 1 solves it.
    const int64_t bg = b / g;
    // si == x (v / g) (mod b / g), the product taken modulo bg (< 2^31).
    const int64_t xm = ((x % bg) + bg) % bg;
    const int64_t vm = (((v / g) % bg) + bg) % bg;
    const int64_t r = (xm * vm) % bg;
    // The range of sj turns into limits on si, because sj = (v - b si) / b-wise falls as si grows:
    // uj gives the lower limit and lj the upper one.
    const int64_t lo = std::max(li, ceil_div(v - b * uj, a));
    const int64_t hi = std::min(ui, floor_div(v - b * lj, a));
    if (lo > hi) return false;
    // The smallest si >= lo in the residue class r. The remainder is lifted to [0, bg) first,
    // since r - lo may be negative.
    const int64_t first = lo + (((r - lo) % bg) + bg) % bg;
    return first <= hi;
}

// Side 0 of the pair search on integer data: the largest attainable value
// not above t.
void pair_below(int64_t a, int64_t b, int64_t li, int64_t ui, int64_t lj, int64_t uj, int64_t t,
                int64_t *value, int *fail) {
    *fail = 0;
    int64_t x = 0;
    const int64_t g = ext_gcd(a, b, &x);
    // Sums a si + b sj are multiples of g, so the search starts at the largest multiple not above
    // t and goes down in steps of g. With a = 3, b = 5, both ranges [0, 10] and t = 7, the value 7
    // is rejected and 6 is returned.
    int64_t v = floor_div(t, g) * g;
    const int64_t vmin = a * li + b * lj, vmax = a * ui + b * uj;
    if (vmin > v) {
        *fail = 1;
        *value = vmin;
        return;
    }
    // The upper corner is itself attained, so no search is needed once it lies at or below the
    // target.
    if (vmax <= v) {
        *value = vmax;
        return;
    }
    for (int64_t k = 0; k < PAIR_STEPS && v >= vmin; k++, v -= g)
        if (attainable(a, b, g, x, li, ui, lj, uj, v)) {
            *value = v;
            return;
        }
    if (v < vmin) {
        // Every multiple between vmin and the target was tried: none is
        // attained, though vmin itself is.
        *value = vmin;
        return;
    }
    *value = v;  // at or above the true value: a weaker, still valid answer
}

bool integral_safe(double v) { return std::fabs(v) <= SAFE_INT && v == std::floor(v); }

// Stores the range rounded inward to integers. The tolerance absorbs rounding noise: with tol =
// 1e-6 a lower bound of 2.0000001 becomes 2, not 3.
void mark_tightened(EqClassRecord *rec, int q, double lower, double upper) {
    const double tol = rec->tol;
    rec->lo[q] = std::ceil(lower - tol);
    rec->hi[q] = std::floor(upper + tol);
    bool listed = false;
    // A class can be marked more than once. Listing it a single time keeps num_tightened within
    // the array and lets the write-back handle its column once.
    for (int k = 0; k < rec->num_tightened; k++) listed |= rec->tightened[k] == q;
    if (!listed) rec->tightened[rec->num_tightened++] = q;
    if (rec->hi[q] + tol < rec->lo[q]) rec->infeasible = 1;
}

// Bounds one class through the other and rounds in between, which is where the gain comes from.
// For 3 s0 + 5 s1 = 11 with s0 in [0, 3] and s1 in [0, 4], s0 <= 3 forces s1 >= 1 and hence s0 <=
// 2, while s0 >= 0 forces s1 <= 2 and hence s0 >= 1.
void tighten_two(EqClassRecord *rec) {
    const double tol = rec->tol, P = rec->rhs;
    const int small = rec->mag[0] <= rec->mag[1] ? 0 : 1;
    for (const int q : {small, 1 - small}) {
        if (rec->infeasible) return;
        // The record keeps one member column per class, so a range for a sum of several columns
        // could not be written back to a column.
        if (rec->count[q] != 1) continue;
        const int o = 1 - q;
        const double mq = rec->mag[q], mo = rec->mag[o];
        double lq = rec->lo[q], uq = rec->hi[q];
        double lo_o = std::ceil((P - mq * uq) / mo - tol);
        if (lo_o > rec->hi[o]) {
            mark_tightened(rec, o, lo_o, rec->hi[o]);
            // Set explicitly because mark_tightened tests with a tolerance and may not flag a very
            // small crossing.
            rec->infeasible = 1;
            return;
        }
        lo_o = std::max(lo_o, rec->lo[o]);
        const double new_u = std::floor((P - mo * lo_o) / mq + tol);
        if (new_u < uq - tol) uq = new_u;
        double hi_o = std::floor((P - mq * lq) / mo + tol);
        if (hi_o < rec->lo[o]) {
            mark_tightened(rec, o, rec->lo[o], hi_o);
            rec->infeasible = 1;
            return;
        }
        hi_o = std::min(hi_o, rec->hi[o]);
        const double new_l = std::ceil((P - mo * hi_o) / mq - tol);
        if (new_l > lq) lq = new_l;
        if (lq != rec->lo[q] || uq != rec->hi[q]) mark_tightened(rec, q, lq, uq);
    }
}

void others_of(int q, int n, int *out) {
    int k = 0;
    for (int c = 0; c < n; c++)
        if (c != q) out[k++] = c;
}

// Classes from the smallest magnitude to the largest.
void ascending(const EqClassRecord *rec, int *out) {
    // Relies on order, which eqclass_tighten_bounds fills before it calls the class routines.
    // Magnitudes 3, 7, 5 give order 1, 2, 0 and the sequence 0, 2, 1.
    for (int k = 0; k < rec->num_classes; k++) out[k] = rec->order[rec->num_classes - 1 - k];
}

// The other two classes must supply P - m_q s_q, so their nearest attainable sum v bounds s_q by
// (P - v) / m_q. For 3 s_q + 4 s1 + 6 s2 = 13 with s_q >= 0 and the others in [0, 5], the largest
// pair sum not above 13 is 12, so s_q >= 1/3 and rounds up to 1.
void tighten_three(EqClassRecord *rec) {
    const double tol = rec->tol, P = rec->rhs;
    int seq[EQCLASS_MAX];
    ascending(rec, seq);
    for (int k = 0; k < 3 && !rec->infeasible; k++) {
        const int q = seq[k];
        if (rec->count[q] != 1) continue;
        int o[2];
        others_of(q, 3, o);
        const double mq = rec->mag[q];
        double lq = rec->lo[q], uq = rec->hi[q];
        double v = 0.0;
        int fail = 0;
        eqclass_closest_pair_value(o[0], o[1], 0, rec, std::floor(P + tol - mq * lq), &v, &fail);
        if (fail) {
            // No pair sum fits under the target, so class q gets an empty range along with the
            // flag.
            mark_tightened(rec, q, lq, lq - 1.0);
            rec->infeasible = 1;
            return;
        }
        lq = std::max(lq, std::ceil((P - v) / mq - tol));
        // The upper bound mirrors the lower one: s_q <= uq means the pair must supply at least P -
        // m_q uq, hence the smallest attainable sum from there up.
        eqclass_closest_pair_value(o[0], o[1], 1, rec, std::ceil(P - mq * uq - tol), &v, &fail);
        if (fail) {
            mark_tightened(rec, q, lq, lq - 1.0);
            rec->infeasible = 1;
            return;
        }
        uq = std::min(uq, std::floor((P - v) / mq + tol));
        if (lq != rec->lo[q] || uq != rec->hi[q]) mark_tightened(rec, q, lq, uq);
    }
}

// Runs both sides of each single-column class through eqclass_tighten_one, which moves bounds by
// fractional amounts. mark_tightened then rounds them and lists the class.
void tighten_four(EqClassRecord *rec) {
    int seq[EQCLASS_MAX];
    ascending(rec, seq);
    for (int k = 0; k < 4 && !rec->infeasible; k++) {
        const int q = seq[k];
        if (rec->count[q] != 1) continue;
        int o[3];
        others_of(q, 4, o);
        const double old_lo = rec->lo[q], old_hi = rec->hi[q];
        int changed_lo = 0, changed_hi = 0;
        eqclass_tighten_one(rec, 0, q, o[0], o[1], o[2], &changed_lo);
        if (!rec->infeasible) eqclass_tighten_one(rec, 1, q, o[0], o[1], o[2], &changed_hi);
        if (changed_lo || changed_hi || rec->infeasible) {
            const double l = rec->lo[q], u = rec->hi[q];
            rec->lo[q] = old_lo;
            rec->hi[q] = old_hi;
            mark_tightened(rec, q, l, u);
            // Rounding with the tolerance could close a crossed range again, so an infeasible row
            // is made to keep an empty one.
            if (rec->infeasible) rec->hi[q] = std::min(rec->hi[q], rec->lo[q] - 1.0);
        }
    }
}

}  // namespace

void eqclass_start(EqClassRecord *rec, double tol, double rhs) {
    *rec = EqClassRecord{};
    rec->valid = 1;
    rec->tol = tol;
    rec->rhs = rhs;
}

void eqclass_add_entry(EqClassRecord *rec, int32_t col, char type, double a, double lb,
                       double ub) {
    // Invalidity is sticky: once one entry disqualifies the row, later entries are ignored.
    if (!rec->valid) return;
    const double m = std::fabs(a);
    if (lb <= -1e30 || ub >= 1e30 || lb > ub + rec->tol || (type != 'B' && type != 'I') ||
        !(m >= 0.001 && m <= SAFE_INT)) {
        rec->valid = 0;
        return;
    }
    for (int q = 0; q < rec->num_classes; q++) {
        const double h = rec->mag[q];
        // The match is relative: 3 and 3.000000004 share a class, since 3 * 1.6e-9 is 4.8e-9. The
        // class keeps the magnitude of its first entry.
        if (std::fabs(m - h) <= std::max(m, h) * 1.6e-9) {
            // Applies just to the step from one column to two, so a third column does not lower
            // the count again.
            if (rec->count[q] == 1) rec->num_single--;
            rec->count[q]++;
            if (a >= 0) {
                rec->lo[q] += lb;
                rec->hi[q] += ub;
            } else {
                // A negative coefficient contributes -x, whose range is [-ub, -lb]. For 3x - 3y
                // with both columns in [0, 4], the class range becomes [-4, 4].
                rec->lo[q] -= ub;
                rec->hi[q] -= lb;
            }
            return;
        }
    }
    if (rec->num_classes == EQCLASS_MAX) {
        rec->valid = 0;
        return;
    }
    const int q = rec->num_classes++;
    rec->mag[q] = m;
    rec->count[q] = 1;
    // The write-back uses member and neg, and both describe the whole class just while it holds
    // one column.
    rec->member[q] = col;
    rec->neg[q] = a < 0 ? 1 : 0;
    rec->lo[q] = a < 0 ? -ub : lb;
    rec->hi[q] = a < 0 ? -lb : ub;
    rec->num_single++;
}

void eqclass_closest_pair_value(int i, int j, int side, const EqClassRecord *rec,
                                double target, double *value, int *fail) {
    const double tol = rec->tol;
    *fail = 0;
    const double li = std::ceil(rec->lo[i] - tol), ui = std::floor(rec->hi[i] + tol);
    const double lj = std::ceil(rec->lo[j] - tol), uj = std::floor(rec->hi[j] + tol);
    const double a = std::floor(rec->mag[i] + tol), b = std::floor(rec->mag[j] + tol);
    // Attainable sums are integers, so rounding the target toward the permitted side excludes none
    // of them.
    const double t = side == 0 ? std::floor(target + tol) : std::ceil(target - tol);
    // Beyond 2e9 the products need more than 64 bits: the rounded target
    // is returned, which only weakens the bound derived from it.
    for (const double v : {li, ui, lj, uj, a, b, t})
        if (!(std::fabs(v) <= SAFE_INT)) {
            *value = t;
            return;
        }
    // A magnitude below 1 has no usable integer form, and zero would lead to a division by zero in
    // the search.
    if (!(a >= 1.0 && b >= 1.0)) {
        *value = t;
        return;
    }
    if (li > ui || lj > uj) {
        *fail = 1;
        *value = t;
        return;
    }
    int64_t v = 0;
    if (side == 0) {
        pair_below(int64_t(a), int64_t(b), int64_t(li), int64_t(ui), int64_t(lj), int64_t(uj),
                   int64_t(t), &v, fail);
    } else {
        // The smallest value not below t is minus the largest value not
        // above -t over the negated ranges.
        pair_below(int64_t(a), int64_t(b), -int64_t(ui), -int64_t(li), -int64_t(uj),
                   -int64_t(lj), -int64_t(t), &v, fail);
        // For 3 s_i + 5 s_j with ranges [0, 10] and target 7 on side 1, the negated search finds
        // -8 at or below -7, which gives 8.
        v = -v;
    }
    *value = double(v);
}

void eqclass_tighten_one(EqClassRecord *rec, int side, int q, int o1, int o2, int o3,
                         int *changed) {
    *changed = 0;
    const double tol = rec->tol, P = rec->rhs;
    const double sgn = side == 0 ? -1.0 : 1.0;
    const int o[3] = {o1, o2, o3};
    auto bound = [&](int x) { return side == 0 ? rec->lo[x] : rec->hi[x]; };
    // R is what the other three classes must add up to when s_q sits at the examined bound.
    const double R = P - rec->mag[q] * bound(q);
    double S = 0.0;
    for (const int x : o) S += rec->mag[x] * bound(x);
    // The gap is the distance the other classes must move away from their own bounds on this side.
    // A negative gap means that even the extreme activity of the row misses P.
    double gap = (S - R) * sgn;
    if (gap < -tol) {
        rec->infeasible = 1;
        if (side == 0) rec->lo[q] = rec->hi[q] + 1.0;
        else rec->hi[q] = rec->lo[q] - 1.0;
        *changed = 1;
        return;
    }
    // With all four classes at their bounds the row holds exactly, so the bound of q is attained
    // and cannot move.
    if (std::fabs(gap) < tol) return;
    int e = -1;
    double fewest = 0.0;
    for (int k = 0; k < 3; k++) {
        const int x = o[k];
        // Counts the integer steps class x can take before it leaves its range or overshoots the
        // gap: a gap of 7 with magnitude 3 allows 2.
        double steps = std::floor(rec->hi[x] + tol - rec->lo[x]);
        if (gap < steps * rec->mag[x]) steps = std::floor(gap / rec->mag[x] + tol);
        if (e < 0 || steps < fewest) {
            e = k;
            fewest = steps;
        }
    }
    // The class with the fewest steps is enumerated, and this limit keeps it to at most four pair
    // searches.
    if (fewest > 3.0) return;
    const int ce = o[e], p1 = o[(e + 1) % 3], p2 = o[(e + 2) % 3];
    double best = gap;
    // Keeps the smallest shortfall over the trial values. With m_q = 3 at lower bound 0, other
    // magnitudes 6, 10, 14 in [0, 1] and P = 19, t = 0 leaves 19 - 14 = 5 and t = 1 leaves 13 - 10
    // = 3, so s_q must rise by 3 / 3 = 1.
    for (int t = 0; t <= int(fewest); t++) {
        const double se = side == 0 ? rec->lo[ce] + t : rec->hi[ce] - t;
        double v = 0.0;
        int fail = 0;
        const double target = R - rec->mag[ce] * se;
        eqclass_closest_pair_value(p1, p2, side, rec, target, &v, &fail);
        if (fail) continue;
        const double shortfall = side == 0 ? target - v : v - target;
        // One combination reaches the target exactly, so s_q can stay at its bound and further
        // trials are pointless.
        if (shortfall < tol) {
            best = 0.0;
            break;
        }
        best = std::min(best, shortfall);
    }
    gap = best;
    if (gap > tol && gap / rec->mag[q] > tol) {
        if (side == 0) rec->lo[q] += gap / rec->mag[q];
        else rec->hi[q] -= gap / rec->mag[q];
        *changed = 1;
    }
}

int eqclass_tighten_bounds(EqClassRecord *rec) {
    // Cleared before the early returns, so a row that does not qualify leaves no tightened class
    // to write back.
    rec->num_tightened = 0;
    if (!rec->valid || rec->num_classes < 2 || rec->num_classes > 4) return 0;
    if (!integral_safe(rec->rhs)) return 0;
    double low = 0.0, high = 0.0;
    for (int q = 0; q < rec->num_classes; q++) {
        // The negated comparisons here and below also reject NaN.
        if (!integral_safe(rec->mag[q]) || !(rec->mag[q] >= 1.0)) return 0;
        if (!(std::fabs(rec->lo[q]) < 1e9 && std::fabs(rec->hi[q]) < 1e9)) return 0;
        low += rec->mag[q] * rec->lo[q];
        high += rec->mag[q] * rec->hi[q];
    }
    if (!(std::fabs(low) <= SAFE_INT && std::fabs(high) <= SAFE_INT)) return 0;
    // The stable sort starts from the index order, so classes of equal magnitude keep it and the
    // result is deterministic.
    for (int q = 0; q < rec->num_classes; q++) rec->order[q] = q;
    std::stable_sort(rec->order, rec->order + rec->num_classes,
                     [rec](int x, int y) { return rec->mag[x] > rec->mag[y]; });
    if (rec->num_classes == 2) tighten_two(rec);
    else if (rec->num_classes == 3) tighten_three(rec);
    else tighten_four(rec);
    return 0;
}

int eqclass_apply_bounds(EqClassRecord *rec, int32_t row, PresolveModel *pm, double infbound) {
    // Tested before the loop, so an infeasible row changes no column bounds. It also keeps a
    // multi-column class marked by tighten_two from reaching the write-back.
    if (rec->infeasible) {
        pm->infeas.row = row;
        pm->infeas.col = -1;
        return 3;
    }
    for (int k = 0; k < rec->num_tightened; k++) {
        const int q = rec->tightened[k];
        const int32_t j = rec->member[q];
        // A negative class holds s_q = -x, so the ends swap: a range of [-4, -1] means x in [1,
        // 4].
        const double lb = rec->neg[q] ? -rec->hi[q] : rec->lo[q];
        const double ub = rec->neg[q] ? -rec->lo[q] : rec->hi[q];
        // Only ever narrower than the column's own bounds.
        const double new_lb = std::max(lb, pm->col_lb[j]);
        const double new_ub = std::min(ub, pm->col_ub[j]);
        if (new_lb == pm->col_lb[j] && new_ub == pm->col_ub[j]) continue;
        // The activity update and the change count both need the old bounds, so they must come
        // before the two assignments below.
        presolve_update_activity_linked(pm, j, pm->col_lb[j], pm->col_ub[j], new_lb, new_ub,
                                        infbound);
        pm->counts.bound_changes += (new_lb != pm->col_lb[j] ? 1 : 0) + (new_ub != pm->col_ub[j] ? 1 : 0);
        pm->col_lb[j] = new_lb;
        pm->col_ub[j] = new_ub;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
    }
    return 0;
}
