// The forced heuristic list: a hidden parameter runs one heuristic, or
// the whole list, at the root regardless of the usual gates and budgets,
// so that each heuristic can be exercised on its own.
#include <cmath>

#include "heuristics/binary_fixing_orders.h"
#include "heuristics/dispatch_context.h"
#include "heuristics/greedy_fixing.h"
#include "heuristics/fix_and_dive.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/hailmary.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/lp_fixing.h"
#include "heuristics/lurking_bound.h"
#include "heuristics/row_fixing.h"
#include "heuristics/shift_search.h"
#include "heuristics/rins_dive.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"

namespace {

// Runs heuristics picked by a selector one after another and keeps the smallest objective they
// report. The public entry fills one ForcedRun, walks a fixed list through forced_entry, and each
// heuristic that runs goes through forced, which times it, counts it and folds its objective into
// best. Two steps follow the list: the lurking-bound heuristic at the root node, then RINS once
// some run has reported an objective. A nonzero code ends the sequence, so later steps are
// skipped.
struct ForcedRun {
    MipNode *node;
    MipWorker *worker;
    NodeRelaxation *relaxation;
    uint64_t *rng;
    Timer *timers;
    double *counters;
    WorkCounter *work;
    double best = 1e100;  // smallest objective reported
};

// One heuristic under the statistics protocol of source; its code.
template <typename Call>
int forced(ForcedRun *r, int32_t source, Call call) {
    timer_start(&r->timers[source], r->work);
    double best = 1e100;
    const int rc = call(&best);
    timer_stop(&r->timers[source], r->work);
    dispatch_count(r->counters, source, best);
    r->best = std::fmin(r->best, best);
    return rc;
}

// The entry of source in the list; its code (0 when it does not run).
int forced_entry(ForcedRun *r, int32_t source) {
    MipSearch *search = r->node->record->search;
    MipNode *node = r->node;
    MipWorker *worker = r->worker;
    WorkCounter *work = r->work;
    switch (source) {
    case SOL_SRC_LP_ROUND_FIX:
        return forced(r, SOL_SRC_LP_ROUND_FIX, [&](double *b) {
            return run_lp_rounding_fixing(node, worker, 0.9, 1e100, b, work);
        });
    case SOL_SRC_UNIFORM_BINARY_FIX:
        return forced(r, SOL_SRC_UNIFORM_BINARY_FIX, [&](double *b) {
            return run_uniform_binary_fixing(node, worker, 0.9, 1, 1e100, b, work);
        });
    case SOL_SRC_CONTINUOUS_FIX:
        return forced(r, SOL_SRC_CONTINUOUS_FIX, [&](double *b) {
            return run_continuous_fixing(node, worker, 1.0, b, work);
        });
    case SOL_SRC_ROW_FIXING:
        return forced(r, SOL_SRC_ROW_FIXING, [&](double *b) {
            return run_row_fixing_heuristic(node, worker, b, work);
        });
    case SOL_SRC_LP_INTEGRAL_FIX:
        return forced(r, SOL_SRC_LP_INTEGRAL_FIX, [&](double *b) {
            return run_lp_integral_fixing(node, worker, 0.8, b, work);
        });
    case SOL_SRC_ESTIMATE_FIX:
        return forced(r, SOL_SRC_ESTIMATE_FIX, [&](double *b) {
            return run_estimate_rounding_fixing(node, worker, 0.9, b, work);
        });
    // The lambda ignores its objective pointer, so this run is counted with 1e100 and cannot by
    // itself trigger the RINS step. Without LP data on the node, x is passed as null.
    case SOL_SRC_SHIFT_REPAIR: {
        const NodeLpData *lp = node->record->lp_data;
        const double *x = lp != nullptr ? lp->x : nullptr;
        return forced(r, SOL_SRC_SHIFT_REPAIR, [&](double *) {
            return run_shift_repair_heuristic(node, worker, r->rng, x, nullptr, 100, 1e100, work);
        });
    }
    case SOL_SRC_GREEDY_FIXING:
        return forced(r, SOL_SRC_GREEDY_FIXING, [&](double *b) {
            return run_greedy_fixing(node, worker, 0, 1e100, b, work);
        });
    case SOL_SRC_RINS_DIVE:
        // Returning before forced leaves this source's timer and counters untouched. In a full run
        // the test comes after eight other entries have had their turn.
        if (!mip_has_any_point(search)) return 0;
        return forced(r, SOL_SRC_RINS_DIVE, [&](double *b) {
            return run_rins_dive(node, worker, 0.5 * search->timing.timer_total, b, work);
        });
    // Three sources share one routine; source is passed on both to select the variant and to book
    // the statistics under the right entry.
    case SOL_SRC_FIX_DIVE_SWITCHING:
    case SOL_SRC_FIX_DIVE_REDCOST:
    case SOL_SRC_FIX_DIVE_INTEGRAL:
        return forced(r, source, [&](double *b) {
            return run_fix_and_dive(node, worker, r->relaxation, r->counters, source, 1e100, b,
                                    work);
        });
    case SOL_SRC_HAILMARY:
        return forced(r, SOL_SRC_HAILMARY, [&](double *b) {
            return run_hailmary_heuristic(node, worker, r->rng, b, work);
        });
    case SOL_SRC_LP_RANGE_FIX:
        return forced(r, SOL_SRC_LP_RANGE_FIX, [&](double *b) { return run_lp_range_fixing(node, worker, b, work); });
    default: return 0;
    }
}

}  // namespace

int run_forced_heuristics(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t selector, Timer *heuristic_timers, double *counters,
                          double *best_out, WorkCounter *work) {
    // The loop below repeats the length 14, so a new entry must change both, and it also needs a
    // case in forced_entry, whose default returns 0 without running anything.
    static const int32_t kList[14] = {
        SOL_SRC_LP_ROUND_FIX,       SOL_SRC_UNIFORM_BINARY_FIX, SOL_SRC_CONTINUOUS_FIX,
        SOL_SRC_ROW_FIXING,         SOL_SRC_LP_INTEGRAL_FIX,    SOL_SRC_ESTIMATE_FIX,
        SOL_SRC_SHIFT_REPAIR,       SOL_SRC_GREEDY_FIXING,      SOL_SRC_RINS_DIVE,
        SOL_SRC_FIX_DIVE_SWITCHING, SOL_SRC_FIX_DIVE_REDCOST,   SOL_SRC_FIX_DIVE_INTEGRAL,
        SOL_SRC_HAILMARY,           SOL_SRC_LP_RANGE_FIX};
    MipSearch *search = node->record->search;
    // A pointer, not a copy: heuristics that draw from it advance the relaxation's own random
    // state. It is null without a relaxation.
    uint64_t *rng = relaxation != nullptr ? &relaxation->random_state : nullptr;
    ForcedRun run{node, worker, relaxation, rng, heuristic_timers, counters, work};
    int rc = 0;
    for (int32_t i = 0; i < 14 && rc == 0; i++)
        if (selector == -1 || selector == kList[i]) rc = forced_entry(&run, kList[i]);
    // This source is not in kList, so selecting it passes through the loop without effect and runs
    // here.
    if (rc == 0 && node == search->root.root_node && (selector == -1 || selector == SOL_SRC_LURKING_BOUND) &&
        !mip_in_parallel_phase(search))
        rc = forced(&run, SOL_SRC_LURKING_BOUND,
                    [&](double *b) { return run_lurking_bound_heuristic(node, b, work); });
    // The selector is not consulted: if a single selected heuristic reports 42, best becomes 42
    // and RINS runs too, while with best still at 1e100 it is skipped.
    if (rc == 0 && run.best < 1e100)
        rc = forced(&run, SOL_SRC_RINS, [&](double *b) {
            return run_rins_heuristic(node, worker, run.rng, 0.9, 0, search->root.root_timer_sum,
                                      nullptr, b, work);
        });
    // Written on failure too, with whatever was reported before the error, or 1e100 if nothing
    // was.
    if (best_out != nullptr) *best_out = run.best;
    return rc;
}
