// The mod-k separator (mod_k_cuts.h).
//
// The candidate rows' integer forms have the coefficients of columns at
// their upper bound raised to the next multiple of k, so those columns
// leave the residue system; columns at their lower bound leave it with
// their bound in the rhs residue.  The elimination pivots on zero-slack
// rows with the fewest entries first.  A row whose columns are all
// absorbed and whose rhs residue exceeds its slack by k/4 or more gives
// the combination of its origins divided by k and rounded down.
#include "cuts/mod_k_cuts.h"

#include <algorithm>

#include "cuts/integer_row_system.h"
#include "cuts/separator_rows.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A settled row of two or more sources whose activity reaches a quarter
// of the modulus.
bool wanted_mod_k_row(const ModKSystem *sys, int32_t r, int32_t origins, const void *data) {
    const int32_t k = *static_cast<const int32_t *>(data);
    return origins > 1 && (sys->rows.rhs[r] - sys->rows.slack[r]) / k >= 0.25;
}

int run(MipNode *node, MipSearch *search, const IntegerRowSource &src, int32_t pool_flag,
        int32_t k, ModKSystem *sys, IntegerRowCache *cache, int32_t *found, WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = src.columns;
    const int32_t R = src.rows;
    IntegerRowRules rules;
    rules.pool_slack_limit = 1e-6;
    rules.divide_by_gcd = 0;
    rules.raise_modulus = k;
    EnvArray<int32_t> cols, res;
    KSM_TRY(cols.reserve(env, std::max(n, 1)));
    KSM_TRY(res.reserve(env, std::max(n, 1)));
    for (int32_t i = 0; i < R; i++) {
        KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, R + i, cols.data(), res.data(), work));
        KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, i, cols.data(), res.data(), work));
        work_counter_charge(work, 2.0);
    }
    if (src.pool_rows > 0) {
        const CutPoolList &list = search->parts.cut_manager->active.list;
        for (int32_t j = 0; j < src.pool_rows; j++) {
            work_counter_charge(work, 2.0);
            const PoolCut *cut = list.cuts[j];
            if (cut == nullptr) continue;
            const bool enters =
                cut->type == CUT_LEARNED || (pool_flag >= 2 && cut->type != CUT_GOMORY);
            if (!enters) continue;
            KSM_TRY(mod_k_add_code(sys, cache, &src, &rules, 2 * R + j, cols.data(), res.data(),
                                   work));
        }
    }
    double budget = 0.0;
    KSM_TRY(mod_k_settle_and_eliminate(sys, search, nullptr, &budget, work));
    if (sys->stopped != 0) return 0;
    ModKExtraction how;
    how.cut_type = CUT_MOD_K;
    how.fixed_rank = 1;
    how.entry_charge = 22.0;
    how.row_charge = 3.0;
    how.wanted = wanted_mod_k_row;
    how.data = &k;
    return mod_k_extract_cuts(node, search, sys, cache, &src, &rules, budget, &how, found, work);
}

int mod_k_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    const int32_t k = round->variant == 5 ? 5 : 3;
    return separate_mod_k_cuts(round->node, round->search, round->point,
                               round->best_lower_implication, round->best_upper_implication, 1, k,
                               round->found, work);
}

}  // namespace

int separate_mod_k_cuts(MipNode *node, MipSearch *search, const double *point,
                        const int32_t *best_lower, const int32_t *best_upper, int32_t pool_flag,
                        int32_t k, int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    if (!(k == 2 || k == 3 || k == 5 || k == 7 || k == 11 || k == 13)) return ERR_INVALID_ARGUMENT;
    IntegerRowSource src;
    if (!integer_row_source_make(search, point, best_lower, best_upper, 1, &src)) return 0;
    const int64_t R = src.rows;
    if (R == 0 || 2 * R + src.pool_rows > 2000000000) return 0;
    Env *env = search->header.env;
    const int32_t W = int32_t(2 * R + src.pool_rows);
    IntegerRowCache cache;
    KSM_TRY(integer_row_cache_init(env, &cache, W, src.columns));
    ModKRules rules;
    rules.k = k;
    ModKSystem sys;
    int rc = 0;
    const ModKColumns over{.count = src.columns,
                           .lb = src.lb,
                           .ub = src.ub,
                           .point = point,
                           .int_tol = env->pv.IntFeasTol};
    KSM_TRY_GOTO(mod_k_create(env, &sys, &rules, &over, W, W, work));
    KSM_TRY_GOTO(run(node, search, src, pool_flag, k, &sys, &cache, found, work));
cleanup:
    mod_k_free(&sys);
    return rc;
}

int mod_k_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                         PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, mod_k_round);
}

int mod_k_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    *ask = cut_ask_class_on(call, self->cut_type) &&
                   *call->round->found == call->found_when_asked[CUT_ZERO_HALF]
               ? 1
               : 0;
    return 0;
}
