// Knapsack strengthening of binary cut rows (cut_row.h).
//
// A row over binary columns is read as a knapsack: item k has weight
// w_k = |a_k| and is packed when x_k = 1 for a_k > 0 and when x_k = 0 for
// a_k < 0; the capacity is rhs + sum of |a_k| over the negative entries.
// Every rewrite keeps exactly the packings that fit (within the
// tolerances), so the new row holds for every 0/1 point of the old one.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_row.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Rows of at most this many entries are lifted exactly over all subsets.
constexpr int32_t EXACT_LIMIT = 10;
// Weights at most this small count as zero.
constexpr double TINY_WEIGHT = 1e-13;
// Two subset sums closer than this are one.
constexpr double SAME_SUM = 1e-10;

double knapsack_capacity(const CutRow &c) {
    double cap = c.rhs;
    for (int32_t k = 0; k < c.n; k++)
        if (c.val[k] < 0.0) cap -= c.val[k];
    return cap;
}

// Writes the knapsack back: entry k takes weight weight[k] with its old
// sign, the right-hand side the capacity less the weights of the negative
// entries; zero entries are dropped.
void write_knapsack(CutRow &c, const double *weight, double cap) {
    double rhs = cap;
    for (int32_t k = 0; k < c.n; k++) {
        const double w = weight[k] <= TINY_WEIGHT ? 0.0 : weight[k];
        if (c.val[k] < 0.0) {
            c.val[k] = -w;
            rhs -= w;
        } else {
            c.val[k] = w;
        }
    }
    work_counter_charge(c.work, 3.0 * double(c.n));
    c.rhs = rhs;
    cut_row_make_stale(c);
    cut_row_drop_zeros(c);
}

// The ascending distinct subset sums of every item but `skip` (weights
// above TINY_WEIGHT), up to cap + tol, merged item by item.  Tracks low (no
// sum has reached cap - tol) and no_fit (no sum S with |S + w_skip - cap| <=
// tol) and stops as soon as both are false.  Returns the number of sums.
int32_t subset_sums_without(CutRow &c, const double *weight, int32_t skip, double cap,
                            double tol, double *list, double *shifted, double *merged,
                            bool *low, bool *no_fit) {
    const double wi = weight[skip];
    int32_t count = 1;
    list[0] = 0.0;
    *low = 0.0 < cap - tol;
    *no_fit = std::fabs(wi - cap) > tol;
    for (int32_t j = 0; j < c.n && (*low || *no_fit); j++) {
        if (j == skip || weight[j] <= TINY_WEIGHT) continue;
        int32_t ns = 0;
        for (int32_t t = 0; t < count && list[t] + weight[j] <= cap + tol; t++)
            shifted[ns++] = list[t] + weight[j];
        if (ns == 0) continue;
        int32_t a = 0, b = 0, m = 0;
        while (a < count || b < ns) {
            double v;
            if (b == ns || (a < count && list[a] <= shifted[b]))
                v = list[a++];
            else
                v = shifted[b++];
            if (m > 0 && v - merged[m - 1] < SAME_SUM) continue;
            merged[m++] = v;
        }
        work_counter_charge(c.work, 5.0 * double(m));
        std::copy(merged, merged + m, list);
        count = m;
        if (shifted[ns - 1] >= cap - tol) *low = false;
        for (int32_t t = 0; t < ns && *no_fit; t++)
            if (std::fabs(shifted[t] + wi - cap) <= tol) *no_fit = false;
    }
    return count;
}

// Exact lifting of a short row: each weight in turn is lowered together
// with the capacity by what no subset of the others can fill, then raised
// by what is left over once it is packed.
int lift_exactly(Env *env, CutRow &c, double cap, double tol, int *changed) {
    const int64_t room = int64_t(1) << c.n;
    EnvArray<double> buf, weights;
    EnvArray<char> done;
    KSM_TRY(buf.reserve(env, 3 * room));
    KSM_TRY(weights.reserve(env, c.n));
    KSM_TRY(done.reserve_zeroed(env, c.n));
    double *list = buf.data(), *shifted = list + room, *merged = shifted + room;
    double *w = weights.data();
    for (int32_t k = 0; k < c.n; k++) w[k] = std::fabs(c.val[k]);
    for (int32_t i = 0; i < c.n; i++) {
        if (done[i] != 0 || w[i] <= TINY_WEIGHT) continue;
        bool low = false, no_fit = false;
        const int32_t count =
            subset_sums_without(c, w, i, cap, tol, list, shifted, merged, &low, &no_fit);
        if (low) {
            const double d = std::min(w[i], cap - list[count - 1]);
            if (d > tol) {
                w[i] -= d;
                cap -= d;
                *changed = 1;
                if (w[i] < TINY_WEIGHT) {
                    w[i] = 0.0;
                    continue;
                }
            }
        }
        if (no_fit) {
            int32_t t = count - 1;
            while (t >= 0 && list[t] > cap - w[i] + tol) t--;
            if (t >= 0) {
                const double e = cap - w[i] - list[t];
                if (e > tol) {
                    w[i] += e;
                    *changed = 1;
                }
            }
        }
        for (int32_t k = i + 1; k < c.n; k++)
            if (std::fabs(w[k] - w[i]) <= SAME_SUM) done[k] = 1;
    }
    if (*changed != 0) write_knapsack(c, w, cap);
    return 0;
}

// A bounded list of achievable subset sums of sorted items: ascending
// distinct sums (two closer than 1e-10 are one), each with the mask of the
// items every way found to reach it uses (item i < 64 owns bit i; later
// items own none).  Sums above the cap are not kept; a full list takes its
// last sum as its cap.  Three buffers rotate: the current list, the
// shifted sums and the merge output.
constexpr int32_t LIST_ROOM = 64;

struct SubsetSumList {
    double sums[3][LIST_ROOM];
    uint64_t masks[3][LIST_ROOM];
    int cur;  // the buffer holding the list
    int32_t count;
    double cap;
};

void subset_sum_list_start(SubsetSumList &l, double cap) {
    l.cur = 0;
    l.count = 1;
    l.sums[0][0] = 0.0;
    l.masks[0][0] = 0;
    l.cap = cap;
}

uint64_t item_bit(int32_t item) { return item < 64 ? uint64_t(1) << item : 0; }

// Adds item `item` of weight w: 1 when it could not be added (its weight
// exceeds the cap, the list is empty, or no shifted sum fits under the
// cap), 0 otherwise (also for a weight that counts as zero).
int subset_sum_list_add(SubsetSumList &l, double w, int32_t item, WorkCounter *work) {
    if (w > l.cap) return 1;
    if (w <= TINY_WEIGHT) return 0;
    if (l.count == 0) return 1;
    const int shift = (l.cur + 1) % 3, out = (l.cur + 2) % 3;
    const double *old = l.sums[l.cur];
    const uint64_t *old_mask = l.masks[l.cur];
    int32_t ns = 0;
    for (int32_t t = 0; t < l.count && old[t] + w <= l.cap; t++) {
        l.sums[shift][ns] = old[t] + w;
        l.masks[shift][ns] = old_mask[t] | item_bit(item);
        ns++;
    }
    if (ns == 0) return 1;
    int32_t a = 0, b = 0, m = 0;
    while ((a < l.count || b < ns) && m < LIST_ROOM) {
        if (a < l.count && b < ns && std::fabs(old[a] - l.sums[shift][b]) < SAME_SUM) {
            l.sums[out][m] = old[a];
            l.masks[out][m] = old_mask[a] & l.masks[shift][b];
            a++;
            b++;
        } else if (b == ns || (a < l.count && old[a] < l.sums[shift][b])) {
            l.sums[out][m] = old[a];
            l.masks[out][m] = old_mask[a];
            a++;
        } else {
            l.sums[out][m] = l.sums[shift][b];
            l.masks[out][m] = l.masks[shift][b];
            b++;
        }
        m++;
    }
    work_counter_charge(work, 5.0 * double(m));
    if (m == LIST_ROOM) l.cap = std::min(l.cap, l.sums[out][m - 1]);
    l.cur = out;
    l.count = m;
    return 0;
}

// Removes the sums every found way to which uses item `item`.
void subset_sum_list_remove(SubsetSumList &l, int32_t item) {
    const uint64_t bit = item_bit(item);
    double *sums = l.sums[l.cur];
    uint64_t *masks = l.masks[l.cur];
    int32_t kept = 0;
    for (int32_t t = 0; t < l.count; t++) {
        if ((masks[t] & bit) != 0) continue;
        sums[kept] = sums[t];
        masks[kept] = masks[t];
        kept++;
    }
    l.count = kept;
}

// The largest listed sum not above limit reachable without item `item`
// (for items that own no bit, any listed sum); 0 when there is none.
double subset_sum_list_largest_without(const SubsetSumList &l, double limit, int32_t item) {
    const uint64_t bit = item_bit(item);
    for (int32_t t = l.count - 1; t >= 0; t--)
        if (l.sums[l.cur][t] <= limit && (l.masks[l.cur][t] & bit) == 0) return l.sums[l.cur][t];
    return 0.0;
}

// The smallest listed sum not below limit reachable without item `item`
// (for items that own no bit, any listed sum); -1 when there is none.
double subset_sum_list_smallest_without(const SubsetSumList &l, double limit, int32_t item) {
    const uint64_t bit = item_bit(item);
    for (int32_t t = 0; t < l.count; t++)
        if (l.sums[l.cur][t] >= limit && (l.masks[l.cur][t] & bit) == 0) return l.sums[l.cur][t];
    return -1.0;
}

// Cover pass of the sequential lifting.  A packing of the small items
// fits when the items left out weigh at least the excess E (their total
// less the capacity).  When the items left out beside item k can only
// reach E with e to spare, item k's weight grows by e (and with it E);
// when those left out with item k need only E - w_k but can only reach it
// with e to spare, item k's weight and the capacity shrink by e.
void lift_over_covers(const CutRow &c, double *w, int32_t s, int32_t q, double *cap_io,
                      double tol, SubsetSumList &l, char *done, int *changed) {
    double cap = *cap_io;
    double excess = -cap;
    for (int32_t k = 0; k < s; k++) excess += w[k];
    std::fill(done, done + q, char(0));
    for (int32_t k = q - 1; k >= 0; k--) {
        if (done[k] != 0) continue;
        if (w[k] <= TINY_WEIGHT || excess + tol >= w[k] + l.cap) break;
        for (int sub = 0; sub < 2; sub++) {
            const double target = sub == 0 ? excess : excess - w[k];
            double reach = subset_sum_list_smallest_without(l, target - tol, k);
            if (reach < 0.0) reach = k < 64 ? l.sums[l.cur][l.count - 1] : target;
            const double e = reach - target;
            if (!(e > tol)) continue;
            if (sub == 0) {
                w[k] += e;
                excess += e;
            } else {
                w[k] -= e;
                cap -= e;
                if (w[k] <= std::max(1.0, e) * 1e-13) {
                    w[k] = 0.0;
                    *cap_io = cap;
                    *changed = 1;
                    return;
                }
            }
            if (l.count < LIST_ROOM && k < 64) subset_sum_list_remove(l, k);
            subset_sum_list_add(l, w[k], k, c.work);
            *changed = 1;
        }
        for (int32_t j = k - 1; j >= 0 && std::fabs(w[j] - w[k]) <= SAME_SUM; j--) done[j] = 1;
    }
    *cap_io = cap;
}

// Cover structure of a knapsack all of whose s small items (sorted
// ascending) fit with the lightest one.  A packing fits when the items left
// out weigh at least the excess E; with d = E - FeasibilityTol and the q'
// lightest items below d (the light ones), each other item left out alone
// suffices, and:
// - when any two light items reach d, so do any two items: the light
//   ones take weight 1, the others 2, and two units must be left out;
// - when all light items together stay below d, only the others count:
//   the light ones take weight 0, the others 1, one must be left out;
// - when only all light items together reach d, the heaviest light item
//   comes down until they weigh E, the others down to E, and the capacity
//   leaves out exactly E.
// Whether one of the three applied.
bool cover_structure(double *w, int32_t s, double ft, double *cap_io, int *changed) {
    double cap = *cap_io;
    double excess = -cap;
    for (int32_t k = 0; k < s; k++) excess += w[k];
    const double d = excess - ft;
    int32_t light = 0;
    double light_sum = 0.0;
    while (light < s && w[light] < d) light_sum += w[light++];
    const auto set = [&](int32_t k, double weight) {
        if (w[k] != weight) *changed = 1;
        w[k] = weight;
    };
    if (s >= 2 && w[0] < d && d <= w[0] + w[1]) {
        int32_t units = 0;
        for (int32_t k = 0; k < light; k++)
            if (w[k] != 0.0) {
                set(k, 1.0);
                units++;
            }
        for (int32_t k = light; k < s; k++) set(k, 2.0);
        cap = double(units + 2 * (s - light) - 2);
    } else if (d > light_sum) {
        for (int32_t k = 0; k < light; k++) set(k, 0.0);
        for (int32_t k = light; k < s; k++) set(k, 1.0);
        cap = double(s - light - 1);
    } else if (light >= 1 && d > light_sum - w[0]) {
        if (light_sum - excess > ft) set(light - 1, w[light - 1] - (light_sum - excess));
        double prev = excess, heavy_sum = 0.0;
        for (int32_t k = light; k < s; k++) {
            if (w[k] > excess + ft) set(k, prev);
            prev = w[k];
            heavy_sum += w[k];
        }
        cap = heavy_sum;
    } else {
        return false;
    }
    if (cap != *cap_io) *changed = 1;
    *cap_io = cap;
    return true;
}

// Cover structure of a knapsack all of whose s small items (sorted
// ascending) fit with the lightest one, when none of cover_structure's
// forms applies.  A packing fits when the items left out weigh at least
// the excess E.  Each item of at least E - FeasibilityTol (a heavy one)
// left out alone suffices; items left out without a heavy one weigh a
// subset sum of the lighter ones, so at least R, the smallest listed sum
// not below E - tol.  The heavy items then take weight R and the capacity
// leaves out R: every packing that fitted still fits.  The heavy items
// enter the list again with their new weight; the sums of their old one
// stay, which can only make later lifts smaller.  False (nothing changed)
// when the list is empty or R is its first sum.
bool cover_by_least_excess_sum(double *w, int32_t s, double ft, double tol, double *cap_io,
                               SubsetSumList &l, int *changed, WorkCounter *work) {
    if (l.count == 0) return false;
    const double cap = *cap_io;
    double excess = -cap;
    for (int32_t k = 0; k < s; k++) excess += w[k];
    const double d = excess - ft;
    const double *sums = l.sums[l.cur];
    int32_t t = 0;
    while (t < l.count && sums[t] < excess - tol) t++;
    double least = excess;
    if (t < l.count) {
        // A sum within 1e-13 of E just above the first one is E itself.
        while (t + 1 < l.count && std::fabs(sums[t + 1] - excess) <= TINY_WEIGHT) t++;
        if (t == 0) return false;
        least = sums[t];
    }
    double total = 0.0;
    for (int32_t k = 0; k < s; k++) {
        if (w[k] >= d && w[k] != least) {
            w[k] = least;
            subset_sum_list_add(l, least, k, work);
            *changed = 1;
        }
        total += w[k];
    }
    const double new_cap = total - least;
    if (new_cap != cap) *changed = 1;
    *cap_io = new_cap;
    return true;
}

// The small items of a longer row: their weights sorted ascending in w,
// their positions in pos, s items, the q lightest of which all fit with
// the lightest.
struct SmallItems {
    double *w;
    int32_t *pos;
    int32_t s;
    int32_t q;
};

// Sequential lifting of the small items of a longer row.  The heavier small items exclude every other
// item and take the largest packing of the q lightest as their weight and
// as the capacity; then each of the q lightest, heaviest first, is lowered
// with the capacity by what no packing of the others fills and raised by
// what is left over once it is packed.  A cover pass over the excess
// follows when the heavier items exist, the cover structures when they do
// not; the rows neither settles are not final.
void lift_sequentially(const CutRow &c, const SmallItems &items, double *cap_io, double tol,
                       SubsetSumList &l, char *done, int *changed, int *final_row) {
    double *w = items.w;
    int32_t *pos = items.pos;
    const int32_t s = items.s;
    const int32_t q = items.q;
    double cap = *cap_io;
    if (q < 2) return;
    double excess = -cap;
    for (int32_t k = 0; k < s; k++) excess += w[k];
    subset_sum_list_start(l, std::max(cap, w[s - 1] + excess) + tol);
    double top = w[s - 1];
    for (int32_t k = 0; k < s; k++) {
        if (k == q) {
            // The list now holds the packings of the q lightest, and
            // completely up to the capacity unless it is full below it.
            if (l.count == LIST_ROOM && l.cap <= cap + tol) return;
            const double best = std::min(subset_sum_list_largest_without(l, cap + tol, 64), cap);
            for (int32_t j = q; j < s; j++) {
                const double to = w[j] <= best + CUT_ROW_ZERO ? best : w[j] * best / cap;
                if (to != w[j]) *changed = 1;
                w[j] = to;
            }
            if (best != cap) *changed = 1;
            cap = best;
            top = best;
        }
        if (std::min(cap, excess) + tol >= l.cap + top) {
            *changed = 0;
            return;
        }
        if (subset_sum_list_add(l, w[k], k, c.work) != 0) break;
    }
    // Packing pass over the q lightest, heaviest first.
    int fin = 1;
    for (int32_t k = q - 1; k >= 0; k--) {
        if (done[k] != 0) continue;
        if (w[k] <= TINY_WEIGHT) break;
        if (cap + tol >= w[k] + l.cap) {
            fin = 0;
            break;
        }
        bool zeroed = false;
        for (int sub = 0; sub < 2 && !zeroed; sub++) {
            const double target = sub == 0 ? cap : cap - w[k];
            if (l.count == LIST_ROOM && l.cap <= target + tol) {
                fin = 0;
                continue;
            }
            const double e = target - subset_sum_list_largest_without(l, target + tol, k);
            if (!(e > tol)) continue;
            if (sub == 0) {
                w[k] -= e;
                cap -= e;
                if (w[k] <= std::max(1.0, e) * 1e-13) {
                    w[k] = 0.0;
                    zeroed = true;
                }
            } else {
                w[k] += e;
            }
            if (l.count < LIST_ROOM && k < 64) subset_sum_list_remove(l, k);
            subset_sum_list_add(l, w[k], k, c.work);
            *changed = 1;
            fin = 0;
        }
        if (zeroed) {
            *cap_io = cap;
            return;
        }
        for (int32_t j = k - 1; j >= 0 && std::fabs(w[j] - w[k]) <= SAME_SUM; j--) done[j] = 1;
    }
    *cap_io = cap;
    *final_row = fin;
    bool ascending = true;
    for (int32_t k = 1; k < q; k++)
        if (w[k - 1] > w[k]) ascending = false;
    if (q == s) {
        if (!ascending) sort_dbl_asc_int(q, w, pos);
        if (cover_structure(w, s, c.feastol, cap_io, changed)) return;
        *final_row = 0;
        if (!cover_by_least_excess_sum(w, s, c.feastol, tol, cap_io, l, changed, c.work)) return;
        *final_row = fin;
    }
    if (fin == 1 || !ascending) return;
    lift_over_covers(c, w, s, q, cap_io, tol, l, done, changed);
    *final_row = 0;
}

// The structures of a longer row recognised on its weights sorted
// ascending.  new_w (by sorted position) and *new_cap receive the
// rewritten knapsack; big items (those that never fit) are written apart.
// Whether the row is rewritten goes to *changed, whether nothing more is
// to be gained from it to *final_row.
// When none of the structures applies, *lift_count receives q, the number
// of light items that all fit with the lightest (at least 2), for the
// sequential lifting; it stays 0 otherwise.
void classify_sorted(const CutRow &c, const double *w, double cap, double tol, double *new_w,
                     double *new_cap, int32_t *small_count, int32_t *lift_count, int *changed,
                     int *final_row) {
    const int32_t n = c.n;
    const double ft = c.feastol;
    double total = 0.0;
    for (int32_t k = 0; k < n; k++) total += w[k];
    const double wmin = w[0], wmax = w[n - 1];
    std::copy(w, w + n, new_w);
    *new_cap = cap;
    *small_count = n;
    if (total <= cap + ft) return;
    if (wmax < tol || wmax / wmin > 1e12) return;
    const bool all_equal = wmin == wmax;
    if (all_equal && (cap == 1.0 || cap == double(n - 1))) {
        *final_row = 1;
        return;
    }
    const auto set_all = [&](double weight, double capacity) {
        for (int32_t k = 0; k < n; k++)
            if (new_w[k] != weight) *changed = 1;
        std::fill(new_w, new_w + n, weight);
        if (*new_cap != capacity) *changed = 1;
        *new_cap = capacity;
        *final_row = 1;
    };
    if (total - wmin <= cap + ft) {
        // Any n - 1 items fit, all n do not.
        set_all(1.0, double(n - 1));
        return;
    }
    if (wmin > cap + tol && cap >= -ft) {
        // No item fits at all: every column sits at its unpacked bound.
        set_all(1.0, 0.0);
        return;
    }
    int32_t s = 0;
    while (s < n && w[s] <= cap + tol) s++;
    *small_count = s;
    const auto set_small = [&](int32_t from, int32_t to, double weight) {
        for (int32_t k = from; k < to; k++) new_w[k] = weight;
    };
    if (s < 2 || w[0] + w[1] > cap + tol) {
        // No two items fit together.
        set_small(0, s, 1.0);
        *new_cap = 1.0;
        *changed = 1;
        *final_row = 1;
        return;
    }
    if (wmax - wmin <= TINY_WEIGHT && wmin < cap) {
        const double whole = std::floor(cap / wmin + ft);
        if (wmin == 1.0 && wmax == 1.0) {
            const double floor_cap = std::floor(cap + ft);
            if (floor_cap < cap) {
                *new_cap = floor_cap;
                *changed = 1;
            }
        } else {
            std::fill(new_w, new_w + n, 1.0);
            *new_cap = whole;
            *changed = 1;
        }
        *final_row = 1;
        return;
    }
    int32_t t = 0;
    while (t < s && w[t] <= cap - ft) t++;
    if (t == 0) {
        *final_row = 1;
        return;
    }
    if (w[t - 1] - wmin <= SAME_SUM) {
        const double ratio = cap / wmin;
        if (std::fabs(ratio - std::round(ratio)) <= ft) {
            *final_row = 1;
            return;
        }
    }
    int32_t q = 0;
    while (q < s && w[q] + wmin <= cap + ft) q++;
    if (q == 1) q = 0;
    double packed = 0.0;
    for (int32_t k = 0; k < q; k++) packed += w[k];
    if (packed <= cap + ft) {
        // The q lightest items fit together; each heavier small item
        // excludes every other item.
        if (q >= 1 && w[q - 1] > cap / double(q) + ft) {
            if (q < s && cap > w[q]) {
                set_small(q, s, cap);
                *changed = 1;
            }
            *final_row = 1;
            return;
        }
        const double cq = std::max(q, 1);
        set_small(0, q, 1.0);
        set_small(q, s, cq);
        *new_cap = cq;
        *changed = 1;
        *final_row = 1;
        return;
    }
    if (packed - wmin <= cap + ft &&
        (q == s || w[q - 1] / double(q - 1) - w[q] >= -ft)) {
        // Any q - 1 of the q lightest fit, all q do not; each heavier small
        // item excludes every other item.
        set_small(0, q, 1.0);
        set_small(q, s, double(q - 1));
        *new_cap = double(q - 1);
        *changed = 1;
        *final_row = 1;
        return;
    }
    *lift_count = q;
}

int strengthen_long(Env *env, CutRow &c, double cap, double tol, int *changed, int *final_row) {
    if (cap < 0.0) {
        *final_row = 1;
        return 0;
    }
    const int32_t n = c.n;
    EnvArray<double> keys, new_w, weight_by_entry;
    EnvArray<int32_t> pos;
    KSM_TRY(keys.reserve(env, n));
    KSM_TRY(new_w.reserve(env, n));
    KSM_TRY(weight_by_entry.reserve(env, n));
    KSM_TRY(pos.reserve(env, n));
    for (int32_t k = 0; k < n; k++) {
        keys[k] = std::fabs(c.val[k]);
        pos[k] = k;
    }
    work_counter_charge(c.work, 3.0 * double(n));
    sort_dbl_asc_int(n, keys.data(), pos.data());
    double new_cap = cap;
    int32_t small = n, lift_count = 0;
    classify_sorted(c, keys.data(), cap, tol, new_w.data(), &new_cap, &small, &lift_count,
                    changed, final_row);
    if (lift_count >= 2) {
        EnvArray<SubsetSumList> list;
        EnvArray<char> done;
        KSM_TRY(list.reserve(env, 1));
        KSM_TRY(done.reserve_zeroed(env, n));
        const SmallItems items{new_w.data(), pos.data(), small, lift_count};
        lift_sequentially(c, items, &new_cap, tol, list[0], done.data(), changed, final_row);
    }
    if (*changed == 0) return 0;
    // An item that never fits gets a weight above the new capacity, so its
    // column stays at its unpacked bound.
    const double big = std::max(2.0 * new_cap, new_cap + 1.0);
    for (int32_t k = 0; k < n; k++)
        weight_by_entry[pos[k]] = k < small ? new_w[k] : big;
    write_knapsack(c, weight_by_entry.data(), new_cap);
    return 0;
}

}  // namespace

int cut_row_strengthen_knapsack(Env *env, CutRow &c, int length_class, int *changed,
                                int *final_row) {
    *changed = 0;
    *final_row = 0;
    const int32_t lift_len =
        env->pv.KEST_PAR_PREKNAPLIFTLEN < 0 ? 512 : env->pv.KEST_PAR_PREKNAPLIFTLEN;
    const int32_t limit = length_class <= CUT_DERIVE_FULL ? EXACT_LIMIT : lift_len;
    if (c.n < 3 || c.n > limit || c.has_continuous == 1) return 0;
    c.has_continuous = 0;
    bool binary = true;
    int32_t scanned = 0;
    for (; scanned < c.n; scanned++) {
        const int32_t j = c.ind[scanned];
        if (!cut_row_integral_col(c, j)) {
            c.has_continuous = 1;
            break;
        }
        if (c.lb[j] != 0.0 || c.ub[j] != 1.0) binary = false;
    }
    work_counter_charge(c.work, 5.0 * double(std::min(scanned + 1, c.n)));
    if (c.has_continuous == 1 || !binary) return 0;
    const double cap = knapsack_capacity(c);
    const double tol = 100.0 * c.feastol;
    if (c.n <= EXACT_LIMIT) {
        KSM_TRY(lift_exactly(env, c, cap, tol, changed));
        *final_row = 1;
        return 0;
    }
    return strengthen_long(env, c, cap, tol, changed, final_row);
}
