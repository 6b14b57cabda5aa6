// Subsumed rows.  For each inequality row K, shortest neighbourhood first,
// the rows L through K's shortest column get the ratio lambda of their
// coefficient to K's there; walking K's further columns, a counter per L
// counts how many of K's entries L matches with that ratio.  A row that
// matches them all holds K scaled by lambda, and the activity bounds of
// the two rows decide which one the other implies.
#include "presolve/mip/subsumed_rows.h"

#include <algorithm>
#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double MIN_RATIO = 0.001;
constexpr double MAX_RATIO = 1000.0;
constexpr double MATCH_TOL = 1e-10;
// Slack allowed in the implication tests, in the implied row's units.
constexpr double IMPLY_TOL = 1e-6;

double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

// The live entries of the live rows, column by column.
struct ColumnCopy {
    EnvArray<int64_t> start;  // num_cols + 1
    EnvArray<int32_t> row;
    EnvArray<double> value;
};

int build_copy(PresolveModel *pm, Env *env, ColumnCopy *c) {
    const int32_t n = pm->num_cols;
    KSM_TRY(c->start.reserve(env, int64_t(n) + 1));
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) total += std::max(0, pm->col_len[j]);
    KSM_TRY(c->row.reserve(env, std::max<int64_t>(1, total)));
    KSM_TRY(c->value.reserve(env, std::max<int64_t>(1, total)));
    int64_t k = 0;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        c->start[j] = k;
        if (pm->col_len[j] <= 0) continue;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 2.0;
            if (e->column < 0 || pm->row_len[e->row] < 0 || k >= total) continue;
            c->row[k] = e->row;
            c->value[k] = e->value;
            k++;
        }
    }
    c->start[n] = k;
    work_counter_charge(pm->work, units + double(n));
    return 0;
}

void remove_row(PresolveModel *pm, int32_t r) {
    presolve_mark_row_cols(pm->worklist, pm, r);
    presolve_remove_row_linked(pm, r);
}

}  // namespace

int presolve_subsumed_rows(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    const int32_t m = pm->num_rows;
    int32_t num_cand = 0;
    for (int32_t r = 0; r < m; r++) num_cand += pm->row_sense[r] == '<' && pm->row_len[r] > 1;
    work_counter_charge(pm->work, double(m));
    if (num_cand == 0) return 0;

    ColumnCopy copy;
    KSM_TRY(build_copy(pm, env, &copy));
    EnvArray<int32_t> cand, counter;
    EnvArray<double> keys, ratio;
    KSM_TRY(cand.reserve(env, num_cand));
    KSM_TRY(keys.reserve(env, num_cand));
    KSM_TRY(counter.reserve_zeroed(env, m));
    KSM_TRY(ratio.reserve(env, m));
    int32_t longest = 1;
    {
        int32_t k = 0;
        double units = 0.0;
        for (int32_t r = 0; r < m; r++) {
            if (pm->row_sense[r] != '<' || pm->row_len[r] <= 1) continue;
            double sum = 0.0;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                units += 2.0;
                if (e->column >= 0) sum += double(pm->col_len[e->column]);
            }
            cand[k] = r;
            keys[k] = -sum;
            k++;
            longest = std::max(longest, pm->row_len[r]);
        }
        work_counter_charge(pm->work, units);
    }
    sort_dbl_desc_int(num_cand, keys.data(), cand.data());
    EnvArray<int32_t> cols, lens;
    EnvArray<double> vals;
    KSM_TRY(cols.reserve(env, longest));
    KSM_TRY(lens.reserve(env, longest));
    KSM_TRY(vals.reserve(env, longest));

    const double budget = std::min(1000.0 * double(pm->num_nonzeros) + 1e6, 0.2 * pm->settings.work_budget);
    const double began = work_now(pm);
    PresolveTick tick = presolve_tick_start(pm);
    int32_t *count = counter.data();
    for (int32_t c = 0; c < num_cand; c++) {
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.early || tick.spent) break;
        if (work_now(pm) - began > budget) break;
        const int32_t K = cand[c];
        const int32_t len = pm->row_len[K];
        if (len <= 1) continue;
        // K's entries, shortest column first.
        int32_t n = 0;
        for (const PresolveNode *e = pm->row_head[K]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0 || n >= len) continue;
            cols[n] = e->column;
            vals[n] = e->value;
            lens[n] = pm->col_len[e->column];
            n++;
        }
        if (n < 2) continue;
        sort_int_asc_int_dbl(n, lens.data(), cols.data(), vals.data());
        const int32_t c0 = cols[0];
        const double a0 = vals[0];
        double units = 0.0;
        bool any = false;
        for (int64_t q = copy.start[c0]; q < copy.start[c0 + 1]; q++) {
            units += 5.0;
            const int32_t L = copy.row[q];
            if (L == K || pm->row_len[L] < len) continue;
            const double lambda = copy.value[q] / a0;
            if (lambda <= MIN_RATIO || lambda >= MAX_RATIO) continue;
            ratio[L] = lambda;
            count[L] = 1;
            any = true;
        }
        for (int32_t t = 1; t < n && any; t++) {
            any = false;
            const int32_t col = cols[t];
            const double a = vals[t];
            for (int64_t q = copy.start[col]; q < copy.start[col + 1]; q++) {
                units += 5.0;
                const int32_t L = copy.row[q];
                if (count[L] != t) continue;
                if (std::fabs(copy.value[q] - ratio[L] * a) < MATCH_TOL * std::fabs(a)) {
                    count[L] = t + 1;
                    any = true;
                }
            }
        }
        for (int64_t q = copy.start[c0]; q < copy.start[c0 + 1]; q++) {
            units += 2.0;
            const int32_t L = copy.row[q];
            if (count[L] == 0) continue;
            const bool all = count[L] == n;
            count[L] = 0;
            if (!all || pm->row_len[K] < 0 || pm->row_len[L] < 0) continue;
            // The decision rests on both rows' activity data: fresh ones,
            // whatever the passes before left.
            presolve_compute_row_activity(pm, env, 1, &K);
            presolve_compute_row_activity(pm, env, 1, &L);
            const double lambda = ratio[L];
            // L implies K: K's largest activity under L stays within K.  The
            // slack is K's: a looser one would let a kept point violate K by
            // it over lambda.
            if (pm->row_min_inf[L] == 0 && pm->row_min_inf[K] == 0 &&
                pm->row_min_gap[L] + IMPLY_TOL * std::min(1.0, lambda) >
                    lambda * pm->row_min_gap[K]) {
                remove_row(pm, K);
            } else if (pm->row_sense[L] == '<' && pm->row_max_inf[L] == 0 &&
                       pm->row_max_inf[K] == 0 &&
                       lambda * pm->row_max_gap[K] > pm->row_max_gap[L] - IMPLY_TOL) {
                remove_row(pm, L);
            }
        }
        work_counter_charge(pm->work, units);
    }
    return 0;
}
