// The zero-half separator (zero_half_cuts.h).
//
// Every candidate row is brought to an all-integer form over integer
// columns (integer_row_system.h) and entered modulo 2 with only its odd
// coefficients on columns strictly inside their bounds; columns at a bound
// move into the parity.  The elimination pivots on the column farthest
// from its bounds and deletes every row whose slack passes 1/2.  A row
// left with no columns, parity 1, slack below 1/2 and at least two origins
// is the sum of its origins: half of that sum, rounded, is the cut.  The
// root's aggregated extraction hands the sums to the MIR and cover
// derivations instead.
#include "cuts/zero_half_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/aggregation_context.h"
#include "cuts/cover_cuts.h"
#include "cuts/integer_row_system.h"
#include "cuts/row_cut_services.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// No row has three or more entries on columns that occur in two rows.
bool graph_like(const ModKSystem *s) {
    for (int32_t r = 0; r < s->row_count; r++) {
        if (s->rows.nnz[r] < 3) continue;
        int32_t shared = 0;
        for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
            const ModKEntry &en = s->entries[e];
            if (en.column >= 0 && s->cols.count[en.column] >= 2) shared++;
        }
        if (shared >= 3) return false;
    }
    return true;
}

// The root's extraction when cuts are wanted strongly: every surviving
// mod-2 row whose slack is below 1/2, whatever its parity and origin
// count, gives the plain sum of its origins' integer rows, from which the
// lifted cover (rows over binaries, at the highest rank bound) and the MIR
// derivations take their cuts.  The sums hold in the whole tree: the
// extraction runs at the root only.
int extract_aggregated(MipNode *node, MipSearch *search, const IntegerRowSource &src,
                       const IntegerRowRules &rules, int32_t rank_bound, ModKSystem *sys,
                       IntegerRowCache *cache, const Timer *timer, int32_t *found,
                       WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = src.columns;
    const char *binary_types = mip_column_types(search);
    EnvArray<int32_t> touched;
    EnvArray<double> sum;
    KSM_TRY(touched.reserve(env, std::max(n, 1)));
    KSM_TRY(sum.reserve(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) sum[j] = AGG_ABSENT;
    work_counter_charge(work, 3.0 * n);
    // The absolute reduced costs of the node's LP order the cover items.
    EnvArray<double> reduced;
    const NodeLpData *lp = node->record != nullptr ? node->record->lp_data : nullptr;
    const bool with_reduced = lp != nullptr && lp->reduced_costs != nullptr && n > 0;
    if (with_reduced) {
        KSM_TRY(reduced.reserve(env, n));
        for (int32_t j = 0; j < n; j++) reduced[j] = std::fabs(lp->reduced_costs[j]);
        work_counter_charge(work, 2.0 * n);
    }
    AggregatedRowCutWork mir;
    KSM_TRY(aggregated_row_cut_work_alloc(env, n, &mir));
    CoverWork cover;
    const bool covers = rank_bound > 5 && binary_types != nullptr;
    if (covers) KSM_TRY(cover_work_alloc(env, n, src.rows, &cover));
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    KSM_TRY(cut_ind.reserve(env, std::max(n, 1)));
    KSM_TRY(cut_val.reserve(env, std::max(n, 1)));
    const double infbound = env->pv.KEST_PAR_INFBOUND;
    const double int_tol = env->pv.IntFeasTol;
    // The status (and with it the user callback) is asked whenever 10
    // units per origin-row entry summed have grown by more than 1e7.
    double progress = 0.0, polled_at = 0.0;
    int rc = 0;
    for (int32_t r = 0; r < sys->row_count && rc == 0; r++) {
        if (timer_limit_reached(timer, work)) break;
        if (progress - polled_at > 1e7) {
            polled_at = progress;
            if (mip_check_status(search, work) != 1) break;
        }
        if (sys->rows.nnz[r] < 0 || !(sys->rows.slack[r] < 0.5)) continue;
        int32_t origins = 0;
        const int32_t *codes = mod_k_origins(sys, r, &origins);
        int32_t len = 0, rank = 0;
        double rhs = 0.0;
        bool usable = origins > 0;
        for (int32_t o = 0; o < origins && usable; o++) {
            IntegerRowView v;
            rc = integer_row_get(env, cache, &src, &rules, codes[o], &v, work);
            if (rc != 0) break;
            if (v.len == 0 && v.rhs == 0.0 && v.slack == 0.0) {
                usable = false;
                break;
            }
            const double m = codes[origins + o];
            for (int32_t e = 0; e < v.len; e++) {
                const int32_t j = v.ind[e];
                if (sum[j] == AGG_ABSENT) {
                    sum[j] = m * v.val[e];
                    touched[len++] = j;
                } else {
                    sum[j] += m * v.val[e];
                    if (sum[j] == AGG_ABSENT) sum[j] = 0.0;
                }
            }
            rhs += m * v.rhs;
            rank = std::max(rank, v.rank);
            progress += 10.0 * v.len;
            work_counter_charge(work, 4.0 * v.len + 2.0);
        }
        // Entries that cancelled leave the row.
        int32_t kept = 0;
        bool all_binary = true;
        for (int32_t e = 0; e < len; e++) {
            const int32_t j = touched[e];
            if (std::fabs(sum[j]) <= 1e-10) {
                sum[j] = AGG_ABSENT;
                continue;
            }
            touched[kept++] = j;
            if (binary_types == nullptr || binary_types[j] != 'B') all_binary = false;
        }
        work_counter_charge(work, 3.0 * len);
        len = kept;
        if (rc == 0 && usable && len > 0) {
            if (covers && all_binary) {
                int32_t clen = 0;
                double crhs = 0.0;
                const AggFormColumns binaries{.ncols = n,
                                              .lb = src.lb,
                                              .ub = src.ub,
                                              .types = binary_types,
                                              .x = src.point,
                                              .int_tol = int_tol};
                const AggFormRow source{
                    .n = len, .b = rhs, .ind = touched.data(), .dense = sum.data()};
                rc = knapsack_cover_cut_from_binary_row(search, &binaries, &source,
                                                        with_reduced ? reduced.data() : nullptr,
                                                        &cover, &clen, &crhs, work);
                if (rc == 0 && clen > 0) {
                    const CutOffer offer{.len = clen, .ind = cover.cut_ind, .val = cover.cut_val,
                                         .sense = '<', .rhs = crhs, .type = CUT_ZERO_HALF,
                                         .rank = rank + 1};
                    rc = integer_row_cut_add(node, &offer, 0, found, work);
                }
            }
            if (rc == 0) {
                int32_t mlen = 0;
                double mrhs = 0.0;
                const AggFormColumns columns{.ncols = n,
                                             .lb = src.lb,
                                             .ub = src.ub,
                                             .types = src.types,
                                             .x = src.point,
                                             .infbound = infbound,
                                             .int_tol = int_tol,
                                             .min_efficacy = 0.01};
                const AggFormRow source{
                    .n = len, .sense = '<', .b = rhs, .ind = touched.data(), .dense = sum.data()};
                derive_aggregated_row_cut(&mir, &columns, &source, &mlen, &mrhs, work);
                int32_t k = 0;
                for (int32_t e = 0; e < mlen; e++) {
                    const int32_t j = mir.out_ind[e];
                    const double v = mir.out_dense[j];
                    mir.out_dense[j] = AGG_ABSENT;
                    if (j >= n || !(std::fabs(v) > 1e-10)) continue;
                    cut_ind[k] = j;
                    cut_val[k] = v;
                    k++;
                }
                work_counter_charge(work, 2.0 * mlen);
                if (k > 0) {
                    const CutOffer offer{.len = k, .ind = cut_ind.data(), .val = cut_val.data(),
                                         .sense = '<', .rhs = mrhs, .type = CUT_ZERO_HALF,
                                         .rank = rank + 1};
                    rc = integer_row_cut_add(node, &offer, 0, found, work);
                }
            }
        }
        for (int32_t e = 0; e < len; e++) sum[touched[e]] = AGG_ABSENT;
        work_counter_charge(work, 2.0 * len);
    }
    if (covers) cover_work_free(&cover);
    work_counter_charge(work, 2.0 * sys->row_count);
    return rc;
}

// The status word of the search's root search.
int root_status(const MipSearch *search) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return root->header.status;
}

// The separation itself on a made system; everything is freed by the
// caller.
// An odd combination of two or more sources with slack below 1/2.
bool wanted_zero_half_row(const ModKSystem *sys, int32_t r, int32_t origins, const void *) {
    return sys->rows.rhs[r] == 1.0 && origins > 1 && sys->rows.slack[r] < 0.5;
}

int run(MipNode *node, MipSearch *search, const IntegerRowSource &src, int32_t level,
        ModKSystem *sys, IntegerRowCache *cache, Timer *timer, int32_t *found,
        WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = src.columns;
    const int32_t R = src.rows;
    const bool at_root = node == search->root.root_node;
    const bool aggressive = env->pv.Cuts > 1 || search->settings.cuts.gomory_passes == -3;
    int32_t rank_bound = 2;
    if (at_root) rank_bound = level >= 2 && aggressive ? 10 : (level >= 2 || aggressive ? 5 : 0);
    const int32_t P = src.pool_rows;
    IntegerRowRules rules;
    rules.pool_slack_limit = 0.1;
    rules.divide_by_gcd = 1;
    rules.raise_modulus = 0;
    EnvArray<int32_t> cols, res;
    KSM_TRY(cols.reserve(env, std::max(n, 1)));
    KSM_TRY(res.reserve(env, std::max(n, 1)));
    for (int32_t i = 0; i < R; i++) {
        KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, R + i, cols.data(), res.data(), work));
        KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, i, cols.data(), res.data(), work));
    }
    if (P > 0 && rank_bound > 0 && !graph_like(sys)) {
        const CutPoolList &list = search->parts.cut_manager->active.list;
        for (int32_t j = 0; j < P; j++) {
            work_counter_charge(work, 3.0);
            const PoolCut *cut = list.cuts[j];
            if (cut == nullptr || cut->type == CUT_GOMORY || cut->rank >= rank_bound) continue;
            KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, 2 * R + j, cols.data(), res.data(),
                                   work));
        }
    }
    double budget = 0.0;
    KSM_TRY(mod_k_settle_and_eliminate(sys, search, timer, &budget, work));
    if (sys->stopped != 0 || root_status(search) != 1) return 0;
    // The extraction may spend a fifth more than building and elimination.
    timer_set_limit(timer, 1.2 * timer->limit);
    if (at_root && (level >= 2 || aggressive))
        return extract_aggregated(node, search, src, rules, rank_bound, sys, cache, timer, found,
                                  work);
    ModKExtraction how;
    how.cut_type = CUT_ZERO_HALF;
    how.row_charge = 4.0;
    how.wanted = wanted_zero_half_row;
    how.timer = timer;
    return mod_k_extract_cuts(node, search, sys, cache, &src, &rules, budget, &how, found, work);
}

int zero_half_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_zero_half_cuts(round->node, round->search, round->point,
                                   round->best_lower_implication, round->best_upper_implication,
                                   round->zero_half_level, round->found, work);
}

}  // namespace

int separate_zero_half_cuts(MipNode *node, MipSearch *search, const double *point,
                            const int32_t *best_lower, const int32_t *best_upper, int32_t level,
                            int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    IntegerRowSource src;
    if (!integer_row_source_make(search, point, best_lower, best_upper, 1, &src)) return 0;
    const int64_t R = src.rows;
    if (R > 1000000000 || R == 0) return 0;
    Env *env = search->header.env;
    const bool at_root = node == search->root.root_node;
    const bool aggressive = env->pv.Cuts > 1 || search->settings.cuts.gomory_passes == -3;
    const bool pool = (!at_root || level >= 2 || aggressive) &&
                      2 * R + src.pool_rows <= 2000000000;
    if (!pool) src.pool_rows = 0;
    const int32_t W = int32_t(2 * R + src.pool_rows);
    IntegerRowCache cache;
    KSM_TRY(integer_row_cache_init(env, &cache, W, src.columns));
    ModKRules rules;
    rules.k = 2;
    rules.widest_pivot = 1;
    rules.slack_rows_in_heap = 1;
    rules.delete_slack_rows = 1;
    rules.drop_repeated_row = 0;
    rules.max_origins = 1 << 30;
    // Building and elimination are bounded by a tenth of the search's work
    // so far and a constant.
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, 0.1 * mip_timer_sum(search, -1, work) + 1e8);
    ModKSystem sys;
    int rc = 0;
    const ModKColumns over{.count = src.columns,
                           .lb = src.lb,
                           .ub = src.ub,
                           .point = point,
                           .int_tol = env->pv.IntFeasTol};
    KSM_TRY_GOTO(mod_k_create(env, &sys, &rules, &over, W, W, work));
    KSM_TRY_GOTO(run(node, search, src, level, &sys, &cache, &timer, found, work));
cleanup:
    mod_k_free(&sys);
    return rc;
}

int zero_half_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, zero_half_round);
}
