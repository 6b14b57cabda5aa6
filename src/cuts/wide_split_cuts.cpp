// The wide-split separator.  For a tight row sum a_j x_j + s = b (s >= 0
// the slack of a '<' row, 0 for an equality) the between columns B form
// E = sum_B a_j x_j; its integer part is imin plus a sum of item values
// (|a_j| per unit step of a binary or general integer), its continuous
// part lies in [cmin, cmax].  The offsets the items can reach are merged
// into a sorted list that keeps only those below the lower target; one
// inside the targets means the point's value w is attainable (no gap).
//
// With alpha the largest value of E below w and beta the smallest above,
// every point in the node's bounds has E <= alpha or E >= beta.  The
// at-bound columns N and the slack move E: E = w - s - sum_N a_j (x_j -
// d_j) with d_j the bound at the point, so that with y_j = |x_j - d_j| >= 0
// the two sides read sum p_j y_j >= 1 and sum q_j y_j >= 1, and
// sum max(p_j, q_j) y_j >= 1 holds on both.  w is taken from the bounds
// (b - sum_N a_j d_j), so the identity holds exactly.
#include "cuts/wide_split_cuts.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr int32_t LIST_LIMIT = 1024;
constexpr double NONE_BELOW = -1e100;
constexpr double NONE_ABOVE = 1e100;
constexpr int32_t ROWS_PER_STATUS_CHECK = 100;

// The attainable offsets below the lower target, sorted, and the smallest
// one seen above the upper target.
struct OffsetList {
    double *cur;
    double *next;
    double *spare;  // a third buffer for merging groups of alternatives
    int32_t len;
    double above;   // NONE_ABOVE: none seen
    bool no_gap;    // an offset within the targets
    bool overflow;  // the list would pass LIST_LIMIT values
};

// Merges k copies of v into the list, one copy per pass.
void add_copies(OffsetList *L, double v, int64_t k, double lo, double hi, WorkCounter *work) {
    double units = 0.0;
    for (int64_t pass = 0; pass < k && !L->no_gap && !L->overflow; pass++) {
        int32_t a = 0, b = 0, out = 0;
        bool added = false;
        while (a < L->len || b < L->len) {
            double take;
            if (b >= L->len || (a < L->len && L->cur[a] <= L->cur[b] + v)) {
                take = L->cur[a++];
            } else {
                take = L->cur[b++] + v;
                if (take > hi + 1e-6) {  // this and the rest of the shifted copy lie above
                    L->above = std::min(L->above, take);
                    b = L->len;
                    continue;
                }
                if (take >= lo - 1e-6) {
                    L->no_gap = true;
                    return;
                }
                added = true;
            }
            units += 1.0;
            if (out > 0 && take - L->next[out - 1] <= 1e-10) continue;
            if (out >= LIST_LIMIT) {
                L->overflow = true;
                return;
            }
            L->next[out++] = take;
        }
        std::swap(L->cur, L->next);
        L->len = out;
        if (!added) break;
    }
    work_counter_charge(work, units + 4.0);
}

// Merges a group of alternatives of which exactly one value is taken:
// every listed offset plus each of the gn sorted group values g (g[0] = 0
// when the group may take none).  g_above is the group's smallest value
// left out above the upper target.  The list keeps the sums below lo - 1e-6;
// a sum within the targets means no gap.
void add_exclusive(OffsetList *L, const double *g, int32_t gn, double g_above, double lo,
                   double hi, WorkCounter *work) {
    double above = NONE_ABOVE;
    if (L->above < NONE_ABOVE && gn > 0) above = L->above + g[0];
    if (g_above < NONE_ABOVE && L->len > 0) above = std::min(above, g_above + L->cur[0]);
    double *acc = L->next;
    double *out = L->spare;
    int32_t acc_len = 0;
    double units = 0.0;
    for (int32_t p = 0; p < gn && !L->no_gap && !L->overflow; p++) {
        const double v = g[p];
        int32_t a = 0, b = 0, n_out = 0;
        int32_t b_end = L->len;
        while (a < acc_len || b < b_end) {
            double take;
            if (b >= b_end || (a < acc_len && acc[a] <= L->cur[b] + v)) {
                take = acc[a++];
            } else {
                take = L->cur[b++] + v;
                if (take > hi + 1e-6) {  // the rest of this shifted list lies above
                    above = std::min(above, take);
                    b_end = b;
                    continue;
                }
                if (take >= lo - 1e-6) {
                    L->no_gap = true;
                    break;
                }
            }
            units += 1.0;
            if (n_out > 0 && take - out[n_out - 1] <= 1e-10) continue;
            if (n_out >= LIST_LIMIT) {
                L->overflow = true;
                break;
            }
            out[n_out++] = take;
        }
        std::swap(acc, out);
        acc_len = n_out;
    }
    work_counter_charge(work, units + 4.0);
    if (L->no_gap || L->overflow) return;
    // acc holds the result; the list's buffers rotate.
    double *old_cur = L->cur;
    L->cur = acc;
    L->next = out;
    L->spare = old_cur;
    L->len = acc_len;
    L->above = above;
}

// Keeps the listed offsets below lo - 1e-6; one within the targets means
// no gap, those above hi + 1e-6 lower the smallest offset above.
void filter_offsets(OffsetList *L, double lo, double hi) {
    int32_t out = 0;
    for (int32_t p = 0; p < L->len; p++) {
        const double v = L->cur[p];
        if (v > hi + 1e-6) {
            L->above = std::min(L->above, v);
            break;
        }
        if (v >= lo - 1e-6) {
            L->no_gap = true;
            return;
        }
        L->cur[out++] = v;
    }
    L->len = out;
}

// Sorts v[0..n), merges values within 1e-10 and makes a first value of at
// most 1e-10 exactly 0; the new count.
int32_t distinct_sorted(double *v, int32_t n, WorkCounter *work) {
    sort_dbl_asc(n, v);
    int32_t out = 0;
    for (int32_t p = 0; p < n; p++) {
        if (out > 0 && v[p] - v[out - 1] <= 1e-10) continue;
        v[out++] = v[p];
    }
    if (out > 0 && v[0] <= 1e-10) v[0] = 0.0;
    work_counter_charge(work, 2.0 * n);
    return out;
}

constexpr int32_t GROUP_ENTRY_LIMIT = 65536;
constexpr uint32_t GROUP_HASH_MODULUS = 65521;
constexpr int32_t TOTALS_LIMIT = 1023;
// Decisions the enumeration of clique-bound binaries may take on one row
// before it gives up without a cut.
constexpr int64_t ENUMERATION_DECISION_LIMIT = int64_t(1) << 20;

// The per-call arrays of the clique grouping: per clique of the two tables
// (the second table's cliques numbered after the first's) a member count,
// a membership hash, the last row binary seen and its group; the groups'
// member literal codes (2 k for x_k = 1, 2 k + 1 for x_k = 0, k the row
// binary's place in the sorted order); per row binary its groups and its
// enumeration state.
struct CliqueWork {
    bool made = false;
    const CliqueTable *tables[2] = {nullptr, nullptr};
    int32_t first_of[2] = {0, 0};
    EnvArray<int32_t> count, last, group_of, touched;
    EnvArray<uint32_t> hash;
    EnvArray<uint8_t> bad;
    EnvArray<int32_t> stamp;
    int32_t row_stamp = 0;
    int32_t groups = 0;
    EnvArray<int32_t> group_start;  // groups + 1 offsets into member
    EnvArray<int32_t> member;
    // Per row binary, in order of increasing |a|.
    int32_t binaries = 0;
    EnvArray<int32_t> bin_col;
    EnvArray<double> bin_a;
    EnvArray<double> sort_key;
    EnvArray<int32_t> sort_pos;
    EnvArray<int32_t> link_start;  // binaries + 1 offsets into link
    EnvArray<int32_t> link;        // group numbers
    EnvArray<int32_t> fill;
    EnvArray<uint8_t> taken;
    EnvArray<uint8_t> grouped;     // in some group (clique-bound)
    EnvArray<int8_t> state;        // -1 free, else the value set
    EnvArray<int32_t> trail;
    EnvArray<double> values;       // a group's values
    EnvArray<double> totals;
};

template <typename F>
void for_each_clique_of(const CliqueWork &cw, int32_t col, bool negative, WorkCounter *work,
                        F &&visit) {
    for (int32_t t = 0; t < 2; t++) {
        const CliqueTable *table = cw.tables[t];
        if (table == nullptr || table->count == 0) continue;
        int32_t e = negative ? table->head_neg[col] : table->head_pos[col];
        double units = 0.0;
        for (; e >= 0; e = table->entry_next[e]) {
            visit(cw.first_of[t] + table->entry_clique[e]);
            units += 3.0;
        }
        work_counter_charge(work, units);
    }
}

// Groups the row binaries cw.bin_col / cw.bin_a (cw.binaries of them) by
// the cliques that hold two or more of their literals.  A clique holding
// both literals of one binary makes no group; a clique whose membership
// hash was seen already on this row is taken to be a copy.  grouped[k] is
// set for the binaries in some group.  The binaries come sorted by |a|.
void group_binaries(CliqueWork &cw, uint8_t *grouped, WorkCounter *work) {
    const int32_t nb = cw.binaries;
    for (int32_t k = 0; k < nb; k++) {
        cw.sort_key[k] = std::fabs(cw.bin_a[k]);
        cw.sort_pos[k] = k;
    }
    sort_dbl_asc_int(nb, cw.sort_key.data(), cw.sort_pos.data());
    for (int32_t k = 0; k < nb; k++) {
        cw.sort_key[k] = cw.bin_a[cw.sort_pos[k]];
        cw.trail[k] = cw.bin_col[cw.sort_pos[k]];
    }
    for (int32_t k = 0; k < nb; k++) {
        cw.bin_a[k] = cw.sort_key[k];
        cw.bin_col[k] = cw.trail[k];
        grouped[k] = 0;
    }
    work_counter_charge(work, 3.0 * nb);
    int32_t n_touched = 0;
    for (int32_t k = 0; k < nb; k++)
        for (int32_t neg = 0; neg < 2; neg++)
            for_each_clique_of(cw, cw.bin_col[k], neg != 0, work, [&](int32_t c) {
                if (cw.count[c] == 0) cw.touched[n_touched++] = c;
                if (cw.last[c] == k) cw.bad[c] = 1;
                cw.count[c]++;
                cw.hash[c] = cw.hash[c] * 31u + uint32_t(2 * k + 1 + neg);
                cw.last[c] = k;
            });
    cw.row_stamp++;
    cw.groups = 0;
    int32_t entries = 0;
    cw.group_start[0] = 0;
    for (int32_t p = 0; p < n_touched; p++) {
        const int32_t c = cw.touched[p];
        if (cw.count[c] < 2 || cw.bad[c] != 0) continue;
        const uint32_t h = cw.hash[c] % GROUP_HASH_MODULUS;
        if (cw.stamp[h] == cw.row_stamp || entries + cw.count[c] > GROUP_ENTRY_LIMIT) continue;
        cw.stamp[h] = cw.row_stamp;
        cw.group_of[c] = cw.groups;
        entries += cw.count[c];
        cw.groups++;
        cw.group_start[cw.groups] = entries;
    }
    for (int32_t g = 0; g < cw.groups; g++) cw.fill[g] = cw.group_start[g];
    for (int32_t k = 0; k <= nb; k++) cw.link_start[k] = 0;
    if (cw.groups > 0)
        for (int32_t k = 0; k < nb; k++)
            for (int32_t neg = 0; neg < 2; neg++)
                for_each_clique_of(cw, cw.bin_col[k], neg != 0, work, [&](int32_t c) {
                    const int32_t g = cw.group_of[c];
                    if (g < 0) return;
                    cw.member[cw.fill[g]++] = 2 * k + neg;
                    cw.link_start[k + 1]++;
                    grouped[k] = 1;
                });
    for (int32_t k = 0; k < nb; k++) cw.link_start[k + 1] += cw.link_start[k];
    // The links: per binary its groups, in group order.
    for (int32_t k = 0; k < nb; k++) cw.fill[k] = cw.link_start[k];
    for (int32_t g = 0; g < cw.groups; g++)
        for (int32_t e = cw.group_start[g]; e < cw.group_start[g + 1]; e++)
            cw.link[cw.fill[cw.member[e] >> 1]++] = g;
    for (int32_t p = 0; p < n_touched; p++) {
        const int32_t c = cw.touched[p];
        cw.count[c] = 0;
        cw.hash[c] = 0;
        cw.last[c] = -1;
        cw.group_of[c] = -1;
        cw.bad[c] = 0;
    }
}

// The depth-first enumeration of the clique-bound binaries left after
// peeling, on top of the base offset c.
struct Enumeration {
    CliqueWork *cw = nullptr;
    const uint8_t *grouped = nullptr;
    double c = 0.0, lo = 0.0, hi = 0.0;
    double u = NONE_ABOVE;  // smallest complete offset above hi
    double total = 0.0;
    int32_t trail_len = 0;
    int32_t n_totals = 0;
    int64_t decisions = 0;
    bool no_gap = false;
    bool give_up = false;
    WorkCounter *work = nullptr;
};

// The offset that x_k = v adds above imin.
double binary_cost(const CliqueWork &cw, int32_t k, int v) {
    const double a = cw.bin_a[k];
    return (a > 0.0) == (v == 1) ? std::fabs(a) : 0.0;
}

// Sets x_k = v and, through the groups, every literal its true literal
// excludes.  False on a contradiction or when the forced costs reach u
// (the settings stay on the trail for undo_to).
bool set_binary(Enumeration *en, int32_t k, int v) {
    CliqueWork &cw = *en->cw;
    int32_t head = en->trail_len;
    cw.state[k] = int8_t(v);
    cw.trail[en->trail_len++] = k;
    en->total += binary_cost(cw, k, v);
    double units = 3.0;
    bool ok = true;
    while (ok && head < en->trail_len) {
        const int32_t j = cw.trail[head++];
        const int32_t true_code = 2 * j + (cw.state[j] == 0 ? 1 : 0);
        for (int32_t l = cw.link_start[j]; l < cw.link_start[j + 1] && ok; l++) {
            const int32_t g = cw.link[l];
            bool holds = false;
            for (int32_t e = cw.group_start[g]; e < cw.group_start[g + 1]; e++)
                if (cw.member[e] == true_code) holds = true;
            if (!holds) continue;
            for (int32_t e = cw.group_start[g]; e < cw.group_start[g + 1] && ok; e++) {
                units += 2.0;
                const int32_t code = cw.member[e];
                const int32_t other = code >> 1;
                if (other == j || cw.taken[other] != 0) continue;
                const int forced = (code & 1) != 0 ? 1 : 0;  // the literal is false
                if (cw.state[other] >= 0) {
                    ok = cw.state[other] == forced;
                    continue;
                }
                cw.state[other] = int8_t(forced);
                cw.trail[en->trail_len++] = other;
                en->total += binary_cost(cw, other, forced);
                if (en->c + en->total >= en->u - 1e-10) ok = false;
            }
        }
    }
    work_counter_charge(en->work, units);
    return ok;
}

void undo_to(Enumeration *en, int32_t mark) {
    CliqueWork &cw = *en->cw;
    while (en->trail_len > mark) {
        const int32_t k = cw.trail[--en->trail_len];
        en->total -= binary_cost(cw, k, cw.state[k]);
        cw.state[k] = -1;
    }
    work_counter_charge(en->work, 3.0);
}

// Sorts the collected totals, drops those at or above u - c and merges
// copies; false with check when 512 or more are left.
bool reduce_totals(Enumeration *en, bool check) {
    double *t = en->cw->totals.data();
    int32_t n = 0;
    for (int32_t p = 0; p < en->n_totals; p++)
        if (t[p] < en->u - en->c) t[n++] = t[p];
    en->n_totals = distinct_sorted(t, n, en->work);
    return !check || en->n_totals < 512;
}

void enumerate_from(Enumeration *en, int32_t k) {
    CliqueWork &cw = *en->cw;
    while (k < cw.binaries && (en->grouped[k] == 0 || cw.taken[k] != 0 || cw.state[k] >= 0)) k++;
    if (k == cw.binaries) {
        const double t = en->c + en->total;
        if (t < en->lo - 1e-6) {
            if (en->n_totals == TOTALS_LIMIT && !reduce_totals(en, true)) {
                en->give_up = true;
                return;
            }
            cw.totals[en->n_totals++] = en->total;
        } else if (t > en->hi + 1e-6) {
            en->u = std::min(en->u, t);
        } else {
            en->no_gap = true;
        }
        return;
    }
    if (++en->decisions > ENUMERATION_DECISION_LIMIT) {
        en->give_up = true;
        return;
    }
    const int costly = cw.bin_a[k] > 0.0 ? 1 : 0;
    const int32_t mark = en->trail_len;
    if (en->c + en->total + std::fabs(cw.bin_a[k]) >= en->u - 1e-10) {
        if (set_binary(en, k, 1 - costly)) enumerate_from(en, k + 1);
        undo_to(en, mark);
        return;
    }
    if (set_binary(en, k, 0)) enumerate_from(en, k + 1);
    undo_to(en, mark);
    if (en->no_gap || en->give_up) return;
    if (en->c + en->total + binary_cost(cw, k, 1) < en->u - 1e-10) {
        if (set_binary(en, k, 1)) enumerate_from(en, k + 1);
        undo_to(en, mark);
    }
}

// The offsets of the clique-bound binaries (grouped[k] set), merged into
// the list {0}: groups large enough are peeled off as alternatives, the
// rest is enumerated.  False when the row gives no cut (no gap, overflow,
// the enumeration too large).
bool clique_offsets(CliqueWork &cw, const uint8_t *grouped, OffsetList *L, double lo, double hi,
                    WorkCounter *work) {
    const int32_t nb = cw.binaries;
    int32_t bound = 0;
    for (int32_t k = 0; k < nb; k++) {
        cw.taken[k] = 0;
        cw.state[k] = -1;
        if (grouped[k] != 0) bound++;
    }
    int32_t n_taken = 0;
    for (;;) {
        int32_t best = -1, best_size = 0;
        for (int32_t g = 0; g < cw.groups; g++) {
            int32_t size = 0;
            for (int32_t e = cw.group_start[g]; e < cw.group_start[g + 1]; e++)
                if (cw.taken[cw.member[e] >> 1] == 0) size++;
            if (size > best_size) {
                best = g;
                best_size = size;
            }
        }
        work_counter_charge(work, 2.0 * cw.groups);
        if (best < 0 || best_size < 2 || (bound - n_taken) - best_size < 17) break;
        // The group's literals exclude each other: its offset is the base
        // B (no literal true) or B plus the change of the one true literal.
        double base = 0.0;
        for (int32_t e = cw.group_start[best]; e < cw.group_start[best + 1]; e++) {
            const int32_t k = cw.member[e] >> 1;
            if (cw.taken[k] != 0) continue;
            const double a = cw.bin_a[k];
            if ((cw.member[e] & 1) != 0) base += a;
            base -= std::min(a, 0.0);
        }
        int32_t n_values = 0;
        double g_above = NONE_ABOVE;
        auto keep = [&](double v) {
            if (v > hi + 1e-6)
                g_above = std::min(g_above, v);
            else
                cw.values[n_values++] = v;
        };
        for (int32_t e = cw.group_start[best]; e < cw.group_start[best + 1]; e++) {
            const int32_t k = cw.member[e] >> 1;
            if (cw.taken[k] != 0) continue;
            const double delta = (cw.member[e] & 1) != 0 ? -cw.bin_a[k] : cw.bin_a[k];
            keep(std::max(delta + base, 0.0));
        }
        keep(base);  // no literal of the group true
        for (int32_t e = cw.group_start[best]; e < cw.group_start[best + 1]; e++) {
            const int32_t k = cw.member[e] >> 1;
            if (cw.taken[k] == 0) {
                cw.taken[k] = 1;
                n_taken++;
            }
        }
        work_counter_charge(work, 4.0 * best_size);
        n_values = distinct_sorted(cw.values.data(), n_values, work);
        if (n_values > 0) {
            add_exclusive(L, cw.values.data(), n_values, g_above, NONE_ABOVE, hi, work);
        } else {
            L->above = std::min(L->above + 0.0, g_above + (L->len > 0 ? L->cur[0] : 0.0));
            L->len = 0;
        }
        if (L->overflow) return false;
    }
    if (n_taken == bound || L->len == 0) {
        filter_offsets(L, lo, hi);
        return !L->no_gap;
    }
    Enumeration en;
    en.cw = &cw;
    en.grouped = grouped;
    en.c = L->cur[0];
    en.lo = lo;
    en.hi = hi;
    en.work = work;
    enumerate_from(&en, 0);
    if (en.no_gap || en.give_up) return false;
    reduce_totals(&en, false);
    if (en.n_totals == 0) {
        L->len = 0;
        L->above = std::min(L->above, en.u);
        return true;
    }
    add_exclusive(L, cw.totals.data(), en.n_totals,
                  en.u < NONE_ABOVE ? en.u - en.c : NONE_ABOVE, lo, hi, work);
    if (L->no_gap || L->overflow) return false;
    L->above = std::min(L->above, en.u);
    return true;
}

struct SplitWork {
    EnvArray<double> coef;      // per column: the cut's coefficient
    EnvArray<uint8_t> in_cut;   // per column: listed in cols
    EnvArray<uint8_t> absorbed; // per column: moved into the split expression
    EnvArray<int32_t> cols;     // the cut's columns
    EnvArray<double> vals;      // the cut's values in '<' form
    EnvArray<double> list_a, list_b, list_c;
    EnvArray<double> item_value;
    EnvArray<int64_t> item_copies;
};

bool is_integral(double v) { return v - std::floor(v + 1e-10) <= 1e-10; }

// The common step of the item values and the clique-bound binaries'
// coefficients: every attainable offset is a multiple of it (0 when there
// is none).
double common_step(SplitWork &ws, int32_t items, const CliqueWork &cw) {
    int32_t n = items;
    for (int32_t k = 0; k < cw.binaries; k++)
        if (cw.grouped[k] != 0) ws.item_value[n++] = std::fabs(cw.bin_a[k]);
    return n > 0 ? dbl_vector_gcd(n, ws.item_value.data()) : 0.0;
}

// The row a cut is sought from, sum val x over len columns ind, with the
// point x and the domain's bounds and types it is read at.
struct SplitRow {
    const double *x = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
};

// Marks in ws.absorbed the at-bound integer columns of the row that join
// the split expression, and merges their moves into the offsets L (whose
// highest value below and lowest above are L and M, both attainable).  A
// column qualifies when its range is above 0.5, it sits at an integral
// bound and its term grows as it leaves it (its moves add multiples of
// |a| to the offsets).  With a gap of one common step, every qualifying
// column on that step joins at once: its moves stay on the step's grid.
// Any other one joins when no listed offset plus its moves (up to its
// copies) lands inside (L, M); its moves are then merged, so that later
// columns see them.  False when merging leaves no gap or overflows: the
// row then gives no cut.
bool absorb_bound_columns(const SplitRow &row, double step, double lo, double hi, OffsetList *L,
                          SplitWork &ws, WorkCounter *work) {
    const double *x = row.x;
    const double *lb = row.lb;
    const double *ub = row.ub;
    const char *types = row.types;
    const int32_t len = row.len;
    const int32_t *ind = row.ind;
    const double *val = row.val;
    auto qualifies = [&](int32_t k) {
        const int32_t j = ind[k];
        const double a = val[k];
        if (types[j] == 'C' || !(ub[j] - lb[j] > 0.5)) return false;
        const bool at_lower = std::fabs(x[j] - lb[j]) <= 1e-10;
        const bool at_upper = !at_lower && std::fabs(x[j] - ub[j]) <= 1e-10;
        if (!at_lower && !at_upper) return false;
        const double d = at_lower ? lb[j] : ub[j];
        const bool grows = (at_lower && a > 0.0) || (at_upper && a <= 0.0);
        return grows && d == std::floor(d);
    };
    work_counter_charge(work, 2.0 * len);
    const double below0 = L->cur[L->len - 1];
    const double above0 = L->above;
    // (a) a gap of one common step.
    bool all_on_step = false;
    if (step > 0.0 && step >= (above0 - below0) - 1e-7) {
        all_on_step = true;
        for (int32_t k = 0; k < len; k++) {
            if (!qualifies(k)) continue;
            if (is_integral(std::fabs(val[k]) / step))
                ws.absorbed[ind[k]] = 1;
            else
                all_on_step = false;
        }
        work_counter_charge(work, 5.0 * len);
    }
    if (all_on_step) return true;
    // The columns taken in (a) move the offsets too.
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (ws.absorbed[j] == 0) continue;
        const double v = std::fabs(val[k]);
        if (v <= 1e-13) continue;
        const double copies = std::min(std::ceil((hi + 1e-6) / v), std::floor(ub[j] - lb[j]));
        if (copies >= 1.0) add_copies(L, v, static_cast<int64_t>(copies), lo, hi, work);
        if (L->no_gap || L->overflow) return false;
    }
    work_counter_charge(work, 2.0 * len);
    // The others, one by one.
    const double lo_target = std::min(lo, below0 + 1e-5);
    const double hi_target = std::max(hi, above0 - 1e-5);
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (ws.absorbed[j] != 0 || !qualifies(k) || ub[j] - lb[j] > 2e9) continue;
        const double v = std::fabs(val[k]);
        if (v <= 1e-13) continue;
        // The step a column needs so that the top offsets clear the gap.
        double threshold = 0.0;
        for (int32_t p = L->len - 1; p >= 0; p--) {
            if (below0 - (threshold + L->cur[p]) > 1e-6) break;
            threshold = above0 - L->cur[p];
        }
        if (v < threshold - 1e-6) continue;
        const double copies =
            std::min(std::ceil((hi_target + 1e-6) / v), std::floor(ub[j] - lb[j]));
        if (copies > double(LIST_LIMIT)) continue;
        const double below = L->cur[L->len - 1];
        const double above = L->above;
        bool clear = true;
        for (int32_t p = 0; p < L->len && clear && L->cur[p] < below; p++) {
            const double o = L->cur[p];
            if (o + copies * v > below + 1e-6) {
                const double first = o + std::ceil((below + 1e-6 - o) / v) * v;
                clear = first >= above - 1e-6;
            }
        }
        work_counter_charge(work, 7.0 + L->len);
        if (!clear) continue;
        ws.absorbed[j] = 1;
        if (copies >= 1.0)
            add_copies(L, v, static_cast<int64_t>(copies), lo_target, hi_target, work);
        if (L->no_gap || L->overflow) return false;
    }
    return L->len > 0 && L->above < NONE_ABOVE;
}

// A row sum val x <= rhs (sense '<') or = rhs (sense '='), where it comes
// from and what the round knows of it.
struct SourceRow {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    char sense = '<';
    double rhs = 0.0;
    int32_t rank = 0;       // 0 for a model row, the cut's rank for a pool cut
    int32_t marked = 0;     // another separator of the round cut from this row
    bool local = false;     // the source holds only below some node
};

// Whether a cut over the row's columns read node bounds that differ from
// the global ones.
bool rests_on_node_bounds(const MipSearch *search, const MipNode *node, const double *lb,
                          const double *ub, int32_t len, const int32_t *cols) {
    if (node->record == nullptr || node->record->depth <= 0) return false;
    const ImplicationTable *t = search->parts.implications;
    const ImplicationStore *s = t != nullptr ? t->store : nullptr;
    if (s == nullptr || s->global_lower.empty() || s->global_upper.empty()) return true;
    for (int32_t k = 0; k < len; k++)
        if (lb[cols[k]] != s->global_lower[cols[k]] || ub[cols[k]] != s->global_upper[cols[k]])
            return true;
    return false;
}

// What the row's columns make of it at the point: w, the right-hand side
// less the at-bound columns at their bounds; imin, the least value of the
// integer part of the split expression E; cmin and cmax, the range of its
// continuous part; the items (their values and copies in ws) and the
// clique-bound binaries (in cw, grouped) of the integer part.
struct SplitParts {
    bool all_integer = false;  // integer columns, coefficients and right-hand side
    bool at_bound = false;     // an integer column that is not fixed sits at a bound
    double w = 0.0;
    double imin = 0.0;
    double cmin = 0.0;
    double cmax = 0.0;
    int32_t items = 0;
    int32_t bound = 0;
};

// Steps 1-5 of a row's cut: false when the row gives none (the point is
// outside the bounds, the row is not tight, or E is too small or too wide).
bool split_parts(const SplitRow &row, double rhs, SplitWork &ws, CliqueWork &cw,
                 SplitParts *parts, WorkCounter *work) {
    const double *x = row.x;
    const double *lb = row.lb;
    const double *ub = row.ub;
    const char *types = row.types;
    const int32_t len = row.len;
    const int32_t *ind = row.ind;
    const double *val = row.val;
    // 1-2: inside the bounds and tight.
    bool all_integer = is_integral(rhs);
    double slack = rhs;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (x[j] <= lb[j] - 1e-6 || x[j] >= ub[j] + 1e-6) return false;
        double y = x[j];
        if (!(x[j] > lb[j] + 1e-10 && x[j] < ub[j] - 1e-10))
            y = x[j] <= 0.5 * (lb[j] + ub[j]) ? lb[j] : ub[j];
        slack -= val[k] * y;
        if (types[j] == 'C' || !is_integral(val[k])) all_integer = false;
    }
    if (std::fabs(slack) > 1e-6) return false;
    // 3-4: the between columns and the parts of E; w from the bounds.
    double w = rhs, imin = 0.0, cmin = 0.0, cmax = 0.0;
    int32_t integer_between = 0, items = 0;
    bool at_bound = false;  // an integer column that is not fixed sits at a bound
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        const double a = val[k];
        const bool between = ub[j] - lb[j] > 1e-10 && x[j] > lb[j] + 1e-10 && x[j] < ub[j] - 1e-10;
        if (!between) {
            const double d = x[j] <= 0.5 * (lb[j] + ub[j]) ? lb[j] : ub[j];
            if (std::fabs(d) >= 1e30) return false;
            w -= a * d;
            if (types[j] != 'C' && ub[j] - lb[j] > 1e-10) at_bound = true;
            continue;
        }
        if (types[j] == 'C') {
            const double at_l = lb[j] <= -1e30 ? (a > 0 ? -1e100 : 1e100) : a * lb[j];
            const double at_u = ub[j] >= 1e30 ? (a > 0 ? 1e100 : -1e100) : a * ub[j];
            cmin = std::max(-1e100, cmin + std::min(at_l, at_u));
            cmax = std::min(1e100, cmax + std::max(at_l, at_u));
            continue;
        }
        if (lb[j] < -1e6 || ub[j] > 1e6) return false;
        integer_between++;
        if (std::fabs(a) <= 1e-13) continue;
        if (cw.made && lb[j] == 0.0 && ub[j] == 1.0) {  // a binary: kept for the cliques
            cw.bin_col[cw.binaries] = j;
            cw.bin_a[cw.binaries] = a;
            cw.binaries++;
            imin += std::min(a, 0.0);
            continue;
        }
        ws.item_value[items] = std::fabs(a);
        ws.item_copies[items] = static_cast<int64_t>(std::floor(ub[j] - lb[j] + 1e-9));
        items++;
        imin += std::min(a * lb[j], a * ub[j]);
    }
    if (integer_between < 2 || items + cw.binaries < 2 || std::fabs(imin) > 1e10) return false;
    // 5: binaries that share cliques are bound; the others are items.
    int32_t bound = 0;
    if (cw.binaries > 0) {
        group_binaries(cw, cw.grouped.data(), work);
        for (int32_t k = 0; k < cw.binaries; k++) {
            if (cw.grouped[k] != 0) {
                bound++;
                continue;
            }
            ws.item_value[items] = std::fabs(cw.bin_a[k]);
            ws.item_copies[items] = 1;
            items++;
        }
    }
    parts->all_integer = all_integer;
    parts->at_bound = at_bound;
    parts->w = w;
    parts->imin = imin;
    parts->cmin = cmin;
    parts->cmax = cmax;
    parts->items = items;
    parts->bound = bound;
    return true;
}

// The gap (alpha, beta) around w that no attainable value of E enters.
struct SplitGap {
    double alpha = NONE_BELOW;
    double beta = NONE_ABOVE;
};

// Steps 6-9 of a row's cut: the attainable offsets of E and the gap they
// leave around w, after the at-bound integer columns that cannot put an
// offset inside it have moved into E (marked in ws.absorbed).  False when
// the gap is missing or too narrow (ws.absorbed then clear).
bool split_gap(const SplitRow &row, const SourceRow &source, const SplitParts &parts,
               SplitWork &ws, CliqueWork &cw, SplitGap *gap, WorkCounter *work) {
    const int32_t len = row.len;
    const int32_t *ind = row.ind;
    const bool at_bound = parts.at_bound;
    const double w = parts.w;
    const double imin = parts.imin;
    const double cmin = parts.cmin;
    const double cmax = parts.cmax;
    const int32_t items = parts.items;
    const int32_t bound = parts.bound;
    if (cmin <= -1e100 && cmax >= 1e100) return false;
    // 6: the targets for the integer offset.
    const double lo = cmax >= 1e100 ? NONE_BELOW : w - imin - cmax;
    const double hi = cmin <= -1e100 ? NONE_ABOVE : w - imin - cmin;
    // 7: the attainable offsets, items with the most copies first.
    OffsetList L{ws.list_a.data(), ws.list_b.data(), ws.list_c.data(), 0, NONE_ABOVE, false,
                 false};
    if (bound > 0 && 0.0 <= hi + 1e-6) {
        // The clique-bound binaries first; the offset 0 may not be
        // attainable under their cliques.
        L.cur[0] = 0.0;
        L.len = 1;
        if (!clique_offsets(cw, cw.grouped.data(), &L, lo, hi, work)) return false;
    } else if (0.0 < lo - 1e-6) {
        L.cur[0] = 0.0;
        L.len = 1;
    } else if (0.0 <= hi + 1e-6) {
        return false;  // the offset 0 is within the targets
    } else {
        L.above = 0.0;
    }
    for (int32_t p = 0; p < items; p++) {
        const double cap = std::ceil((std::min(hi, 1e15) + 1e-6) / ws.item_value[p]);
        if (cap < double(ws.item_copies[p])) ws.item_copies[p] = static_cast<int64_t>(std::max(cap, 0.0));
        if (ws.item_copies[p] >= LIST_LIMIT) return false;
    }
    for (int32_t p = 0; p < items; p++)
        for (int32_t q = p + 1; q < items; q++)
            if (ws.item_copies[q] > ws.item_copies[p]) {
                std::swap(ws.item_copies[p], ws.item_copies[q]);
                std::swap(ws.item_value[p], ws.item_value[q]);
            }
    work_counter_charge(work, 2.0 * items * items);
    // On a row another separator of the round cut from, merging stops once
    // the gap around w is down to the common step: every offset is a
    // multiple of it, so no later item can put one inside the gap.
    double step = -1.0;  // not computed yet
    for (int32_t p = 0; p < items && !L.no_gap && !L.overflow; p++) {
        if (source.marked != 0 && p > 0) {
            if (step < 0.0) step = common_step(ws, items, cw);
            const double below = L.len > 0 ? L.cur[L.len - 1] : NONE_BELOW;
            if (step > 0.0 && L.above < NONE_ABOVE && below > NONE_BELOW &&
                L.above - (below + step) <= 1e-10)
                break;
        }
        add_copies(&L, ws.item_value[p], ws.item_copies[p], lo, hi, work);
    }
    if (L.no_gap || L.overflow) return false;
    // 8: the gap.
    const double below = L.len > 0 ? L.cur[L.len - 1] : NONE_BELOW;
    double alpha = below > NONE_BELOW ? imin + cmax + below : NONE_BELOW;
    double beta = L.above < NONE_ABOVE ? imin + cmin + L.above : NONE_ABOVE;
    if (alpha <= NONE_BELOW && beta >= NONE_ABOVE) return false;
    const double mu = 0.01 * (std::fabs(alpha > NONE_BELOW ? alpha : 0.0) + 1.0 +
                              std::fabs(beta < NONE_ABOVE ? beta : 0.0));
    if (alpha > NONE_BELOW && !(alpha < w - mu)) return false;
    if (beta < NONE_ABOVE && !(beta > w + mu)) return false;
    // 9: at-bound integer columns move into E when their moves cannot put
    // an offset inside the gap; they then need no coefficient in the cut.
    if (at_bound && alpha > NONE_BELOW && beta < NONE_ABOVE) {
        if (step < 0.0) step = common_step(ws, items, cw);
        const bool kept = absorb_bound_columns(row, step, lo, hi, &L, ws, work);
        if (!kept) {
            for (int32_t k = 0; k < len; k++) ws.absorbed[ind[k]] = 0;
            return false;
        }
        alpha = imin + cmax + L.cur[L.len - 1];
        beta = imin + cmin + L.above;
        const double mu2 = 0.01 * (std::fabs(alpha) + 1.0 + std::fabs(beta));
        if (!(alpha < w - mu2) || !(beta > w + mu2)) {
            for (int32_t k = 0; k < len; k++) ws.absorbed[ind[k]] = 0;
            return false;
        }
    }
    gap->alpha = alpha;
    gap->beta = beta;
    return true;
}

// The cut of one source row at the point x: the row's parts, the gap, and
// from them the at-bound columns' coefficients (steps 10-12).
int row_cut(MipNode *node, MipSearch *search, const double *x, const SourceRow &source,
            SplitWork &ws, CliqueWork &cw, int32_t *found, WorkCounter *work) {
    const int32_t len = source.len;
    const int32_t *ind = source.ind;
    const double *val = source.val;
    const char sense = source.sense;
    const double rhs = source.rhs;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    const SplitRow row{.x = x, .lb = lb, .ub = ub, .types = types, .len = len, .ind = ind,
                       .val = val};
    cw.binaries = 0;
    work_counter_charge(work, 22.0 * len);
    SplitParts parts;
    if (!split_parts(row, rhs, ws, cw, &parts, work)) return 0;
    SplitGap gap;
    if (!split_gap(row, source, parts, ws, cw, &gap, work)) return 0;
    const bool all_integer = parts.all_integer;
    const double w = parts.w;
    const double alpha = gap.alpha;
    const double beta = gap.beta;
    // 10: the at-bound columns; the cut sum c_j (x_j - d_j) + q s >= 1.
    int32_t n_cut = 0;
    double constant = 0.0;  // of the left-hand side
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (!ws.in_cut[j]) {
            ws.in_cut[j] = 1;
            ws.coef[j] = 0.0;
            ws.cols[n_cut++] = j;
        }
        const double a = val[k];
        // Every column off the split expression that can move gets at
        // least max(p_j, q_j), or the cut would not hold on both sides.
        if (!(ub[j] - lb[j] > 1e-10)) continue;
        if (x[j] > lb[j] + 1e-10 && x[j] < ub[j] - 1e-10) continue;  // in E
        if (ws.absorbed[j] != 0) continue;                            // moved into E
        const double d = x[j] <= 0.5 * (lb[j] + ub[j]) ? lb[j] : ub[j];
        const bool down = (d == lb[j] && a > 0.0) || (d == ub[j] && a <= 0.0);
        double c = 0.0;
        if (down && alpha > NONE_BELOW) c = a / (w - alpha);
        if (!down && beta < NONE_ABOVE) c = -a / (beta - w);
        // An integer column leaves an integral bound by a whole unit.
        if (types[j] != 'C' && d == std::floor(d)) c = std::clamp(c, -1.0, 1.0);
        ws.coef[j] += c;
        constant -= c * d;
    }
    // 11: the slack s = rhs - sum a x pushes E down.
    if (sense != '=' && alpha > NONE_BELOW) {
        double q = 1.0 / (w - alpha);
        if (all_integer) q = std::min(q, 1.0);
        for (int32_t k = 0; k < len; k++) ws.coef[ind[k]] -= q * val[k];
        constant += q * rhs;
    }
    // 12: '<' form sum -coef x <= constant - 1.
    int32_t cut_len = 0;
    for (int32_t k = 0; k < n_cut; k++) {
        const int32_t j = ws.cols[k];
        ws.in_cut[j] = 0;
        ws.absorbed[j] = 0;
        if (std::fabs(ws.coef[j]) <= 1e-13) continue;
        ws.cols[cut_len] = j;
        ws.vals[cut_len] = -ws.coef[j];
        cut_len++;
    }
    double cut_rhs = constant - 1.0;
    if (cut_len == 0) return 0;
    double amax = 0.0, amin = 1e300;
    for (int32_t k = 0; k < cut_len; k++) {
        amax = std::max(amax, std::fabs(ws.vals[k]));
        amin = std::min(amin, std::fabs(ws.vals[k]));
    }
    // Cuts derived from cuts allow a smaller spread of coefficients.
    const double ratio = source.rank > 0 ? 1e4 : 1e7;
    if (amax > amin * ratio)
        drop_tiny_coefficients(lb, ub, &cut_len, &cut_rhs, ws.cols.data(), ws.vals.data(),
                               amax / ratio);
    work_counter_charge(work, 4.0 * cut_len);
    if (cut_len == 0 ||
        row_violation_test(cut_len, ws.cols.data(), ws.vals.data(), '<', cut_rhs, ub, lb, x, 0.0,
                           1e-4) == 0)
        return 0;
    // A cut whose bounds are those of the node, or whose source row holds
    // only below some node on its path, holds below the node only.
    const bool local = source.local || rests_on_node_bounds(search, node, lb, ub, len, ind);
    int added = 0;
    const CutOffer offer{.len = cut_len, .ind = ws.cols.data(), .val = ws.vals.data(),
                         .sense = '<', .rhs = cut_rhs, .type = CUT_WIDE_SPLIT,
                         .rank = source.rank + 1};
    KSM_TRY(add_ranked_cut_to_pool(node, local ? node : nullptr, &offer, &added, work));
    if (added != 0 && found != nullptr) (*found)++;
    return 0;
}

int wide_split_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_wide_split_cuts(round->node, round->search, round->point, round->row_marks,
                                    round->found, work);
}

}  // namespace

int separate_wide_split_cuts(MipNode *node, MipSearch *search, const double *point,
                             const int32_t *row_marks, int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || m == 0 || a.row_beg == nullptr || mip_domain_lb(search) == nullptr ||
        mip_domain_ub(search) == nullptr || mip_working_types(search) == nullptr)
        return 0;
    const uint32_t *row_class =
        search->analysis.row_class.empty() ? nullptr : search->analysis.row_class.data();
    Env *env = search->header.env;
    const int32_t level = env->pv.KEST_PAR_WIDESPLITCUTS;
    int32_t longest = 0;
    for (int32_t i = 0; i < m; i++)
        longest = std::max(longest, static_cast<int32_t>(a.row_end[i] - a.row_beg[i]));
    const CutPoolList *pool =
        search->parts.cut_manager != nullptr ? &search->parts.cut_manager->active.list : nullptr;
    const int32_t pool_count = pool != nullptr ? pool->count : 0;
    for (int32_t k = 0; k < pool_count; k++)
        if (pool->cuts[k] != nullptr) longest = std::max(longest, pool->cuts[k]->len);
    SplitWork w;
    KSM_TRY(w.coef.reserve(env, n));
    KSM_TRY(w.in_cut.reserve_zeroed(env, n));
    KSM_TRY(w.absorbed.reserve_zeroed(env, n));
    KSM_TRY(w.cols.reserve(env, n));
    KSM_TRY(w.vals.reserve(env, n));
    KSM_TRY(w.list_a.reserve(env, LIST_LIMIT));
    KSM_TRY(w.list_b.reserve(env, LIST_LIMIT));
    KSM_TRY(w.item_value.reserve(env, std::max(longest, 1)));
    KSM_TRY(w.item_copies.reserve(env, std::max(longest, 1)));
    KSM_TRY(w.list_c.reserve(env, LIST_LIMIT));
    EnvArray<double> signed_vals;
    KSM_TRY(signed_vals.reserve(env, std::max(longest, 1)));
    // The clique work arrays, when the clique tables hold cliques.
    CliqueWork cw;
    int64_t cliques = 0;
    for (int32_t t = 0; t < 2; t++) {
        const CliqueTable *table = search->parts.cliques[t];
        if (table == nullptr || table->count == 0 || table->head_pos.empty() ||
            table->head_neg.empty())
            continue;
        cw.tables[t] = table;
        cw.first_of[t] = static_cast<int32_t>(cliques);
        cliques += table->count;
    }
    if (cliques > 0 && cliques < INT32_MAX) {
        const int32_t nc = static_cast<int32_t>(cliques);
        const int32_t nb = std::max(longest, 1);
        KSM_TRY(cw.count.reserve_zeroed(env, nc));
        KSM_TRY(cw.hash.reserve_zeroed(env, nc));
        KSM_TRY(cw.bad.reserve_zeroed(env, nc));
        KSM_TRY(cw.last.reserve(env, nc));
        KSM_TRY(cw.group_of.reserve(env, nc));
        KSM_TRY(cw.touched.reserve(env, nc));
        for (int32_t c = 0; c < nc; c++) {
            cw.last[c] = -1;
            cw.group_of[c] = -1;
        }
        KSM_TRY(cw.stamp.reserve_zeroed(env, int64_t(GROUP_HASH_MODULUS)));
        KSM_TRY(cw.group_start.reserve(env, GROUP_ENTRY_LIMIT / 2 + 2));
        KSM_TRY(cw.member.reserve(env, GROUP_ENTRY_LIMIT));
        KSM_TRY(cw.link.reserve(env, GROUP_ENTRY_LIMIT));
        KSM_TRY(cw.fill.reserve(env, std::max(nb, GROUP_ENTRY_LIMIT / 2 + 2)));
        KSM_TRY(cw.bin_col.reserve(env, nb));
        KSM_TRY(cw.bin_a.reserve(env, nb));
        KSM_TRY(cw.sort_key.reserve(env, nb));
        KSM_TRY(cw.sort_pos.reserve(env, nb));
        KSM_TRY(cw.link_start.reserve(env, nb + 1));
        KSM_TRY(cw.taken.reserve(env, nb));
        KSM_TRY(cw.grouped.reserve(env, nb));
        KSM_TRY(cw.state.reserve(env, nb));
        KSM_TRY(cw.trail.reserve(env, nb));
        KSM_TRY(cw.values.reserve(env, nb + 1));
        KSM_TRY(cw.totals.reserve(env, TOTALS_LIMIT));
        cw.made = true;
    }
    int rc = 0;
    for (int32_t i = 0; i < m && rc == 0; i++) {
        if (i % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) break;
        work_counter_charge(work, 2.0);
        if (row_class != nullptr) {
            const uint32_t c = row_class[i];
            if ((c & (ROW_CLASS_SOME_BINARY | ROW_CLASS_SOME_INTEGER)) == 0 ||
                (c & ROW_CLASS_EQUAL_COEFS) != 0)
                continue;
        }
        const int64_t begin = a.row_beg[i];
        const int32_t len = static_cast<int32_t>(a.row_end[i] - begin);
        if (len <= 0 || (len >= 1001 && level != 2)) continue;
        const double sign = model_row_le_sign(d, i);
        for (int32_t k = 0; k < len; k++) signed_vals[k] = sign * a.row_coef[begin + k];
        const char sense = d->lin.sense[i] == '=' ? '=' : '<';
        SourceRow source;
        source.len = len;
        source.ind = a.row_col + begin;
        source.val = signed_vals.data();
        source.sense = sense;
        source.rhs = sign * d->lin.rhs[i];
        source.marked = row_marks != nullptr ? row_marks[i] : 0;
        rc = row_cut(node, search, point, source, w, cw, found, work);
    }
    // The cuts in the node's LP of low rank (up to rank 5 at level 2).
    for (int32_t k = 0; k < pool_count && rc == 0; k++) {
        work_counter_charge(work, 4.0);
        const PoolCut *cut = pool->cuts[k];
        if (cut == nullptr || cut->len <= 0) continue;
        const bool usable =
            (cut->len <= 1000 && cut->rank < 3) || (level == 2 && cut->rank <= 5);
        if (!usable) continue;
        // The stored row times its pending scale, read as '<' or '='.
        const double sign = cut->sense == '>' ? -cut->scale : cut->scale;
        for (int32_t q = 0; q < cut->len; q++) signed_vals[q] = sign * cut->val[q];
        SourceRow source;
        source.len = cut->len;
        source.ind = cut->ind.data();
        source.val = signed_vals.data();
        source.sense = cut->sense == '=' ? '=' : '<';
        source.rhs = sign * cut->rhs;
        source.rank = cut->rank;
        source.marked = row_marks != nullptr ? row_marks[m + k] : 0;
        source.local = cut->valid_node >= 0.0;
        rc = row_cut(node, search, point, source, w, cw, found, work);
    }
    return rc;
}

int wide_split_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, wide_split_round);
}
