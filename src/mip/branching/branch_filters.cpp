// Candidate filters of the branching choice, the row pair of a row-pair
// branching and fixings from one-pivot child bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"

namespace {

// The candidate list with the per-position arrays that move with it; an
// array may be null.
struct MovingList {
    // Position p in cols, in arrays and in extra belongs to one candidate, so a reorder has to go
    // through move_entry or swap_entries; moving cols alone would pair columns with the values of
    // others.
    int32_t *cols;
    // Slots 0 to 3 take the node's estimate and bound arrays when moving_list fills them. Slot 4
    // is left null there and is free for a caller's own array, as the Gomory filter uses it for
    // its scores.
    double *arrays[5];
    int64_t *extra;
};

// Stores pointers and copies no values, so moves through the result write straight into the node's
// arrays. lp itself must not be null, while the arrays it holds may be.
MovingList moving_list(NodeLpData *lp, int32_t *list, int64_t *extra) {
    return MovingList{list,
                      {lp->cand_down_est, lp->cand_up_est, lp->cand_down_bound, lp->cand_up_bound,
                       nullptr},
                      extra};
}

// Moves the entry at position from to position to (to <= from), shifting
// the entries between one place back, so that the entries keep their
// order.
void move_entry(MovingList &l, int32_t from, int32_t to) {
    if (from == to) return;
    const int32_t c = l.cols[from];
    double v[5] = {};
    for (int k = 0; k < 5; k++)
        if (l.arrays[k] != nullptr) v[k] = l.arrays[k][from];
    const int64_t e = l.extra != nullptr ? l.extra[from] : 0;
    // Runs from the back so that each value is read before it is overwritten. With entries A B C
    // D, from 3 and to 1, D is saved, C and B shift back, and the result is A D B C.
    for (int32_t p = from; p > to; p--) {
        l.cols[p] = l.cols[p - 1];
        for (int k = 0; k < 5; k++)
            if (l.arrays[k] != nullptr) l.arrays[k][p] = l.arrays[k][p - 1];
        if (l.extra != nullptr) l.extra[p] = l.extra[p - 1];
    }
    l.cols[to] = c;
    for (int k = 0; k < 5; k++)
        if (l.arrays[k] != nullptr) l.arrays[k][to] = v[k];
    if (l.extra != nullptr) l.extra[to] = e;
}

// Constant-time exchange for callers that don't need the order kept; move_entry costs a shift over
// the whole distance.
void swap_entries(MovingList &l, int32_t a, int32_t b) {
    if (a == b) return;
    std::swap(l.cols[a], l.cols[b]);
    for (int k = 0; k < 5; k++)
        if (l.arrays[k] != nullptr) std::swap(l.arrays[k][a], l.arrays[k][b]);
    if (l.extra != nullptr) std::swap(l.extra[a], l.extra[b]);
}

// Keeps the positions p < count with keep(p) at the front in their order;
// keep reads the position before anything moves past it.  Returns how
// many were kept.
template <typename Keep>
int32_t keep_front(MovingList &l, int32_t count, Keep keep) {
    // kept grows by at most one per position, so it stays at or below p, as move_entry requires. A
    // move touches positions kept to p and nothing beyond, so the next test still sees an unmoved
    // entry. Rejected entries remain behind the kept ones, also in their order.
    int32_t kept = 0;
    for (int32_t p = 0; p < count; p++)
        if (keep(p)) move_entry(l, p, kept++);
    return kept;
}

// The level factor of the near-best filters.
double level_factor(int32_t level, double at_one) {
    // Just below 1, so that level 0 keeps the best and its near ties; higher levels loosen the
    // filter, and level 2 and above accept half of the best.
    if (level == 0) return 0.9999999999;
    if (level == 1) return at_one;
    return 0.5;
}

}  // namespace

void branch_keep_integer_candidates(const char *col_types, NodeLpData *lp, int32_t *count,
                                    int32_t *list) {
    int32_t preferred = 0;
    for (int32_t p = 0; p < *count; p++)
        if (col_types[list[p]] != 'C') preferred++;
    // With continuous candidates alone the list stays whole, so this filter does not empty a list
    // that had entries.
    if (preferred == 0) return;
    MovingList l = moving_list(lp, list, nullptr);
    // Each kept entry is tested before it moves: its type goes with it.
    int32_t kept = 0;
    for (int32_t p = 0; p < *count; p++)
        if (col_types[l.cols[p]] != 'C') move_entry(l, p, kept++);
    *count = kept;
}

// Keeps the candidates that lie in the equality row with the fewest unfixed columns. One pass over
// the matrix counts the unfixed columns per row, a second takes the smallest count over each
// candidate's equality rows, and the candidates that reach the overall minimum move to the front.
int branch_keep_tight_row_candidates(MipNodeRecord *record, int32_t *count, int32_t *list,
                                     WorkCounter *work) {
    MipSearch *search = record->search;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const int32_t k = *count;
    if (k <= 0) return 0;
    const double *lb = record->lower;
    const double *ub = record->upper;
    // The two bounds are taken as a pair: if either is missing from the record, both come from the
    // search's current domain, so that lower and upper values are not mixed from two sources.
    if (lb == nullptr || ub == nullptr) {
        lb = mip_node_domain_lb(search);
        ub = mip_node_domain_ub(search);
    }
    Env *env = search->header.env;
    EnvArray<int32_t> unfixed;   // per row: its unfixed columns
    EnvArray<int32_t> smallest;  // per candidate: the fewest over its equality rows
    KSM_TRY(unfixed.reserve_zeroed(env, m > 0 ? m : 1));
    KSM_TRY(smallest.reserve(env, k));
    const LinearMatrix &mat = data->matrix;
    double units = 1.0 * m + 4.0 * n;
    for (int32_t j = 0; j < n; j++) {
        // A column counts as unfixed when its width exceeds 1e-6; the negated test also skips a
        // column whose comparison fails on NaN.
        if (!(ub[j] > lb[j] + 1e-6)) continue;
        const int64_t b = mat.col_beg[j];
        for (int64_t p = b; p < b + mat.col_len[j]; p++) unfixed[mat.row_ind[p]]++;
        units += 2.0 * mat.col_len[j];
    }
    int32_t fewest = n;
    for (int32_t p = 0; p < k; p++) {
        const int32_t j = list[p];
        // n stands for a candidate without an equality row, since no row can count more than n
        // unfixed columns.
        int32_t v = n;
        const int64_t b = mat.col_beg[j];
        for (int64_t q = b; q < b + mat.col_len[j]; q++) {
            const int32_t r = mat.row_ind[q];
            if (data->lin.sense[r] == '=' && unfixed[r] < v) v = unfixed[r];
        }
        units += 3.0 * mat.col_len[j] + 4.0;
        smallest[p] = v;
        fewest = std::min(fewest, v);
    }
    // When the minimum is still n, no candidate stands out and the list is left alone.
    if (fewest < n) {
        NodeLpData *lp = record->lp_data;
        MovingList l = moving_list(lp, list, nullptr);
        // smallest moves with its candidate: it is read at the position
        // being scanned, and entries before it keep their place.
        int32_t kept = 0;
        // With smallest 5 3 4 3 and fewest 3, position 1 moves to 0 giving 3 5 4 3, then position
        // 3 moves to 1 giving 3 3 5 4, and two candidates are kept.
        for (int32_t p = 0; p < k; p++) {
            if (smallest[p] != fewest) continue;
            move_entry(l, p, kept);
            // Shift the per-candidate values the same way.
            for (int32_t q = p; q > kept; q--) smallest[q] = smallest[q - 1];
            smallest[kept] = fewest;
            kept++;
        }
        units += 5.0 * kept + k;
        *count = kept;
    }
    work_counter_charge(work, units);
    return 0;
}

// Collects the candidates with unreliable pseudocosts into one contiguous run and reports its
// start and length. The list has a segment of start entries followed by one of extra entries; the
// run is built around their border, so no candidate changes segment. Only the two bounds arrays
// move along, not the node's estimates.
void branch_gather_unreliable(MipNode *node, MipWorker *worker, int32_t *list, int32_t start,
                              int32_t extra, double *bounds[2], int32_t *out_first,
                              int32_t *out_count, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const PseudocostTable *table = branch_pseudocost_table(search, worker, PSEUDOCOST_OBJECTIVE);
    const double *x = rec->lp_data != nullptr ? rec->lp_data->x : nullptr;
    MovingList l{list,
                 {bounds != nullptr ? bounds[0] : nullptr, bounds != nullptr ? bounds[1] : nullptr,
                  nullptr, nullptr, nullptr},
                 nullptr};
    auto unreliable = [&](int32_t p) {
        // Without a pseudocost table nothing counts as unreliable and the run comes out empty.
        return table != nullptr && pseudocost_unreliable(worker, node, x, table, l.cols[p]) != 0;
    };
    int32_t found = 0;
    if (extra <= 0) {
        found = keep_front(l, start, unreliable);
        *out_first = 0;
        *out_count = found;
        work_counter_charge(work, 3.0 * start + 6.0 * found);
        return;
    }
    // First segment: from its end, each unreliable candidate to the last
    // free place of the segment.
    int32_t free_back = start - 1;
    // free_back is never below p, so a swap brings to p an entry already found reliable, or leaves
    // p as it is; nothing needs a second test.
    for (int32_t p = start - 1; p >= 0; p--)
        if (unreliable(p)) swap_entries(l, p, free_back--);
    // Second segment: from its start, to its first free place.
    int32_t free_front = start;
    for (int32_t p = start; p < start + extra; p++)
        if (unreliable(p)) swap_entries(l, p, free_front++);
    // With start 4, extra 3 and unreliable entries at 1, 3 and 5, free_back ends at 1 and
    // free_front at 5. The run then starts at 2 and has (3 - 1) + (5 - 4) = 3 entries, positions 2
    // to 4.
    found = (start - 1 - free_back) + (free_front - start);
    *out_first = free_back + 1;
    *out_count = found;
    work_counter_charge(work, 3.0 * (start + extra) + 6.0 * found);
}

// Keeps the candidates whose orbit has the most members in the list. Size is counted over the
// candidates, not over all columns of the orbit, and orbits that tie for the largest size are all
// kept.
int branch_keep_largest_orbit(int32_t num_cols, Env *env, NodeLpData *lp,
                              const int32_t *orbit_of, int32_t *count, int32_t *list,
                              int64_t *extra, WorkCounter *work) {
    const int32_t k = *count;
    if (k <= 0 || orbit_of == nullptr) return 0;
    EnvArray<int32_t> members;  // per orbit: its candidates
    KSM_TRY(members.reserve_zeroed(env, num_cols > 0 ? num_cols : 1));
    for (int32_t p = 0; p < k; p++) {
        const int32_t o = orbit_of[list[p]];
        if (o >= 0 && o < num_cols) members[o]++;
    }
    auto size_of = [&](int32_t col) {
        const int32_t o = orbit_of[col];
        // A column with an orbit index out of range counts as an orbit of its own, of size 1.
        return o >= 0 && o < num_cols ? members[o] : 1;
    };
    int32_t most = 0;
    for (int32_t p = 0; p < k; p++) most = std::max(most, size_of(list[p]));
    double units = 6.0 * k;
    // If no two candidates share an orbit, the filter has nothing to prefer and keeps them all.
    if (most > 1) {
        MovingList l = moving_list(lp, list, extra);
        const int32_t kept = keep_front(l, k, [&](int32_t p) { return size_of(l.cols[p]) == most; });
        units += 10.0 * kept + 3.0 * k;
        *count = kept;
    }
    work_counter_charge(work, units);
    return 0;
}

// Prefers columns whose relaxation values have spread over a large part of their current domain,
// and keeps those within the level's factor of the best ratio.
void branch_keep_wide_range(MipSearch *search, NodeLpData *lp, MipWorker *worker,
                            int32_t *count, int32_t *list, int64_t *extra, int32_t level,
                            WorkCounter *work) {
    const int32_t k = *count;
    if (k <= 0) return;
    const int32_t n = search->header.model->data->num_vars;
    // The ranges node relaxations showed: the worker's copy in a
    // deterministic phase, else the search's.
    const double *lo = search->ranges.lp_value_min.data();
    const double *hi = search->ranges.lp_value_max.data();
    if (worker != nullptr && mip_in_parallel_phase(search) && !worker->phase.value_ranges.empty()) {
        lo = worker->phase.value_ranges.data();
        // The worker's buffer holds n minima followed by n maxima.
        hi = lo + n;
    }
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    auto ratio = [&](int32_t j) {
        const double spread = lo != nullptr && hi != nullptr ? hi[j] - lo[j] : 0.0;
        const double width = ub[j] - lb[j];
        // The spread is clamped to 0 to 1000 and the width to 1 to 1000, so infinite bounds and
        // fixed columns still give a finite ratio between 1 and 1001. A spread of 3 over a width
        // of 6 gives 1.5.
        return std::max(0.0, std::min(1000.0, spread)) / std::max(1.0, std::min(1000.0, width)) +
               1.0;
    };
    double best = 0.0;
    for (int32_t p = 0; p < k; p++) best = std::max(best, ratio(list[p]));
    // The best candidate passes its own threshold, so the list does not become empty. At level 1 a
    // best of 1.5 keeps ratios from about 1.2. From level 2 on, the factor 0.5 drops nothing
    // unless the best exceeds 2, because no ratio is below 1.
    const double threshold = level_factor(level, 0.8) * best - 2e-8;
    MovingList l = moving_list(lp, list, extra);
    const int32_t kept = keep_front(l, k, [&](int32_t p) { return ratio(l.cols[p]) >= threshold; });
    work_counter_charge(work, 3.0 * k + 10.0 * kept + 1.0 * k);
    *count = kept;
}

// Scores the candidates by Gomory cuts once and filters by those scores. The caller's scores array
// carries the result between calls: an empty one triggers scoring, a filled one is reused at the
// level given. The list must therefore not be reordered between calls without its scores.
int branch_gomory_filter(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                         int32_t *count, int32_t *list, EnvArray<double> *scores, int wide,
                         int32_t level, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.model->env;
    if (env->pv.KEST_PAR_GMICUTBRANCH == 0) return 0;
    NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    if (scores->empty()) {
        // The work allowed for scoring is one percent of the search's timer sum, plus a fixed
        // allowance outside sub-solves, and ten times as much in wide mode. Once it is spent, the
        // list stays unfiltered.
        double budget = 0.01 * mip_timer_sum(search, -1, work);
        if (env->context.sub_solve_level == 0) budget += 1e7;
        if (wide) budget *= 10.0;
        const double spent = worker != nullptr ? timer_elapsed(&worker->work.lookahead, work) : 0.0;
        if (spent > budget) return 0;
        int32_t limit = wide ? 50 : 200;
        // Past a tenth of the budget the limit shrinks linearly. At half the budget 200 becomes
        // 100; at nine tenths the result would be about 20 and is raised to 25.
        if (spent > 0.1 * budget)
            limit = std::max<int32_t>(25, static_cast<int32_t>(limit * (1.0 - spent / budget)));
        if (*count > limit) {
            if (!wide && level == 2) return 0;
            // The most promising candidates first: the most fractional
            // with the largest pseudocost product.  Scratch is made before
            // anything moves, so that a failure leaves the list as it was.
            const int32_t k = *count;
            Env *senv = search->header.env;
            EnvArray<double> pre;
            EnvArray<double> moved;
            EnvArray<int32_t> order;
            EnvArray<int32_t> cols;
            KSM_TRY(pre.reserve(senv, k));
            KSM_TRY(moved.reserve(senv, k));
            KSM_TRY(order.reserve(senv, k));
            KSM_TRY(cols.reserve(senv, k));
            for (int32_t p = 0; p < k; p++) {
                const double v = lp->x[list[p]];
                const double f = v - std::floor(v);
                const double down = lp->cand_down_est != nullptr ? lp->cand_down_est[p] : 0.0;
                const double up = lp->cand_up_est != nullptr ? lp->cand_up_est[p] : 0.0;
                // With both estimates at zero the square root term is about 0.1 and cancels the
                // subtraction, so a value of 2.3 ranks at about 0.3, its distance to the nearest
                // integer. Estimates of noticeable size outweigh the fraction through the factor
                // 10000.
                pre[p] = std::min(f, 1.0 - f) - 0.1 +
                         10000.0 * std::sqrt((std::max(down, 1e-10) + 1e-5) *
                                             (std::max(up, 1e-10) + 1e-5));
                order[p] = p;
                cols[p] = list[p];
            }
            // Stable, so that candidates with equal rank keep their list order and the cut at
            // limit is reproducible.
            std::stable_sort(order.data(), order.data() + k,
                             [&](int32_t a, int32_t b) { return pre[a] > pre[b]; });
            double *arrays[4] = {lp->cand_down_est, lp->cand_up_est, lp->cand_down_bound,
                                 lp->cand_up_bound};
            // All k entries are permuted, not just the first limit, so the candidates cut off
            // remain in the list behind the count with their own values.
            for (double *a : arrays) {
                if (a == nullptr) continue;
                std::copy(a, a + k, moved.data());
                for (int32_t p = 0; p < k; p++) a[p] = moved[order[p]];
            }
            for (int32_t p = 0; p < k; p++) list[p] = cols[order[p]];
            work_counter_charge(work, 2.0 * k);
            *count = limit;
        }
        KSM_TRY(scores->reserve(search->header.env, *count > 0 ? *count : 1));
        int32_t produced = 0;
        Timer *timer = worker != nullptr ? &worker->work.lookahead : nullptr;
        // This timer is the one read as spent above, so each scoring reduces what later calls may
        // use. It is stopped before the return code is examined, so a failure does not leave it
        // running.
        if (timer != nullptr) timer_start(timer, work);
        const int rc = gomory_branch_scores_dispatch(node, relaxation, lp->x, *count, list,
                                                     scores->data(), &produced, work);
        if (timer != nullptr) timer_stop(timer, work);
        if (rc != 0) {
            // An array left filled would be taken for valid scores by the next call.
            scores->reset();
            return rc;
        }
        if (!produced) {
            scores->reset();
            return 0;
        }
    }
    // Scores exist only up to the array's capacity, so positions beyond it are not read.
    const int32_t k = std::min<int64_t>(*count, scores->capacity());
    double *s = scores->data();
    double most = 0.0;
    for (int32_t p = 0; p < k; p++) most = std::max(most, s[p]);
    // At level 1, scores 10, 9.6 and 9 give a threshold of about 9.5 and the first two stay. If
    // all scores are zero, the small subtraction keeps them all.
    const double threshold = most * level_factor(level, 0.95) - 2e-8;
    MovingList l = moving_list(lp, list, nullptr);
    // The scores move with their candidates, so a later call at another level still finds them
    // aligned.
    l.arrays[4] = s;
    const int32_t kept = keep_front(l, k, [&](int32_t p) { return l.arrays[4][p] >= threshold; });
    work_counter_charge(work, 1.0 * k + 10.0 * kept + 1.0 * k);
    *count = kept;
    return 0;
}

// Picks a unit row through column j and a second row that shares at least two fractional columns
// with it. The outputs are written only when both are found; a zero return alone does not mean
// success, so the caller has to preset them.
int branch_select_row_pair(MipSearch *search, const double *x, MipWorker *worker, int32_t j,
                           int32_t *out_row1, int32_t *out_row2, int32_t *out_kind,
                           WorkCounter *work) {
    // The shift inside floor treats values just below an integer as integral: 2.999995 gives 3 and
    // a negative difference, while 2.5 gives 0.5.
    auto fractional = [](double v) { return v - std::floor(v + 1e-5) > 1e-5; };
    if (!fractional(x[j])) return 0;
    const ModelData *data = search->header.model->data;
    const int32_t m = data->num_constrs;
    if (m <= 0) return 0;
    const LinearMatrix &mat = data->matrix;
    Env *env = search->header.env;
    EnvArray<int32_t> memo;
    EnvArray<int32_t> shared;
    EnvArray<int32_t> listed;
    EnvArray<double> sums;  // per row: value sum, down sum, up maximum
    KSM_TRY(memo.reserve_zeroed(env, m));
    KSM_TRY(shared.reserve_zeroed(env, m));
    KSM_TRY(listed.reserve(env, m));
    KSM_TRY(sums.reserve_zeroed(env, 3 * static_cast<int64_t>(m)));
    double *value_sum = sums.data();
    double *down_sum = value_sum + m;
    double *up_max = down_sum + m;
    auto is_equality = [&](int32_t r) { return data->lin.sense[r] == '='; };
    // The first row: the tight unit row of j with the most fractional
    // columns, at least 6.
    int32_t r1 = -1;
    int32_t r1_count = 0;
    const int64_t jb = mat.col_beg[j];
    work_counter_charge(work, 4.0 * mat.col_len[j]);
    for (int64_t p = jb; p < jb + mat.col_len[j]; p++) {
        const int32_t r = mat.row_ind[p];
        const int32_t c = unit_row_fraction_count(data, memo.data(), x, r, work);
        if (c < 6) continue;
        // On equal counts an equality row already chosen stays, while an inequality gives way to
        // the later row.
        if (r1 < 0 || c > r1_count || (c == r1_count && !is_equality(r1))) {
            r1 = r;
            r1_count = c;
        }
    }
    if (r1 < 0) return 0;
    // Rows sharing fractional columns with it.
    const PseudocostTable *table = branch_pseudocost_table(search, worker, PSEUDOCOST_OBJECTIVE);
    int32_t nlisted = 0;
    const int64_t rb = mat.row_beg[r1];
    const int64_t re = mat.row_end[r1];
    work_counter_charge(work, 4.0 * static_cast<double>(re - rb));
    for (int64_t p = rb; p < re; p++) {
        const int32_t t = mat.row_col[p];
        const double xt = x[t];
        if (!fractional(xt)) continue;
        double down = 0.0;
        double up = 0.0;
        if (table != nullptr) pseudocost_estimate(worker, table, nullptr, t, xt, &down, &up);
        const int64_t tb = mat.col_beg[t];
        work_counter_charge(work, 5.0 * mat.col_len[t]);
        for (int64_t q = tb; q < tb + mat.col_len[t]; q++) {
            const int32_t w = mat.row_ind[q];
            // At least one row of the pair must be an equality.
            if (w == r1 || !(is_equality(r1) || is_equality(w))) continue;
            if (unit_row_fraction_count(data, memo.data(), x, w, work) <= 0) continue;
            shared[w]++;
            value_sum[w] += xt;
            down_sum[w] += down;
            up_max[w] = std::max(up_max[w], up);
            // Tested for exactly 2, so a row enters the list once, at its second shared column,
            // and m places are enough.
            if (shared[w] == 2) listed[nlisted++] = w;
        }
    }
    work_counter_charge(work, 4.0 * nlisted);
    int32_t r2 = -1;
    double best = 0.0;
    for (int32_t k = 0; k < nlisted; k++) {
        const int32_t w = listed[k];
        const double S = value_sum[w];
        // The shared columns must sum to between 0.1 and 0.9. Values 0.4 and 0.3 pass with 0.7;
        // 0.6 and 0.5 give 1.1 and are rejected.
        if (std::min(S, 1.0 - S) < 0.1) continue;
        // The down side adds the estimates of all shared columns, while the up side takes the
        // largest single one.
        const double score = strong_branch_score(down_sum[w], up_max[w]);
        if (score > best) {
            best = score;
            r2 = w;
        }
    }
    if (r2 < 0) return 0;
    *out_row1 = r1;
    *out_row2 = r2;
    *out_kind = BRANCH_ROW_PAIR;
    return 0;
}

// Raises the two child bounds in pair from a one-pivot estimate and, where a child is already
// worse than the incumbent, fixes column j to the other side at the node itself.
int branch_one_pivot_fixing(MipNode **node, NodeRelaxation *relaxation, int32_t j,
                            double pair[2], WorkCounter *work) {
    Model *lp_model = relaxation->lp_model;
    if (lp_model == nullptr || lp_model->status != 2 || lp_model->simplex == nullptr) return 0;
    MipNodeRecord *rec = (*node)->record;
    if (rec->lp_data == nullptr || rec->lp_data->x == nullptr) return 0;
    const double x = rec->lp_data->x[j];
    const double lo = std::floor(x);
    const double hi = std::ceil(x);
    if (!(hi > lo)) return 0;  // nothing to branch on at an integral value
    // The low start means that a side without an estimate leaves the caller's bound in pair
    // unchanged, since the maximum below can only raise it.
    double down = -1e100;
    double up = -1e100;
    KSM_TRY(lp_child_bound_estimates(lp_model, j, x, lo, hi, &down, &up, work));
    pair[0] = std::max(pair[0], down);
    pair[1] = std::max(pair[1], up);
    const double incumbent = mip_incumbent_obj(rec->search);
    // With x = 2.4, an incumbent of 100 and a down bound of 105, no better point has x_j at most
    // 2, so the lower bound becomes 3. A bound equal to the incumbent does not fix.
    if (pair[0] >= 1e100 || pair[0] > incumbent) {
        const char sense = '>';
        KSM_TRY(mip_node_apply_bound_changes(*node, relaxation, 1, &j, &hi, &sense, 0, work));
    }
    // Independent of the test above: if both children are worse, both changes are applied, and in
    // the example x_j >= 3 and x_j <= 2 leave the node no domain.
    if (pair[1] >= 1e100 || pair[1] > incumbent) {
        const char sense = '<';
        KSM_TRY(mip_node_apply_bound_changes(*node, relaxation, 1, &j, &lo, &sense, 0, work));
    }
    return 0;
}
