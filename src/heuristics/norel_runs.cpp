// The NoRel and restricted nonlinear heuristics under the search's
// accounting, and the share of the search's work NoRel may take in the
// tree, adapted from how NoRel fares against the rest of the search.
#include <algorithm>

#include "heuristics/dispatch_context.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_standins.h"
#include "heuristics/norel_driver.h"
#include "heuristics/nl_restriction.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"

// Runs the NoRel and restricted nonlinear heuristics under their timers and counters, and decides
// how much work NoRel may take inside the tree. The node entry point derives a budget from the
// current share, runs NoRel if that budget is positive, and then adjusts the share from the
// outcome. The share and its history live in the root search's heuristic state, so searches linked
// to one root adapt the same figures. An objective of 1e100 stands for no solution throughout.
int run_norel_timed(MipSearch *search, Model *model, Timer *heuristic_timers, double *counters,
                    int32_t effort, double limit, int32_t start, double *best_out,
                    WorkCounter *work) {
    const int32_t source = effort < 3 ? SOL_SRC_NOREL : SOL_SRC_NOREL_TREE;
    timer_start(&heuristic_timers[source], work);
    double best = 1e100;
    // The error code is held back so that the timer is stopped and the run counted on failure too.
    const int rc = run_norel_heuristic(search, model, effort, limit, start, &best, work);
    timer_stop(&heuristic_timers[source], work);
    dispatch_count(counters, source, best);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

// Follows the same accounting order as the NoRel run: the timer stops and the result is counted
// before any error is returned.
int run_restricted_nl_timed(MipNode *node, MipWorker *worker, Model *unpresolved,
                            Timer *heuristic_timers, double *counters, double limit,
                            double *best_out, WorkCounter *work) {
    timer_start(&heuristic_timers[SOL_SRC_NL_RESTRICTION], work);
    double best = 1e100;
    const int rc = run_nl_restriction_heuristic(node, worker, unpresolved, limit, &best, work);
    timer_stop(&heuristic_timers[SOL_SRC_NL_RESTRICTION], work);
    dispatch_count(counters, SOL_SRC_NL_RESTRICTION, best);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

// Jumps to a when NoRel found a point and the rest of the search had not improved the best, and to
// b when the reverse holds. Otherwise the share drifts towards c by 5 percent of the gap: 0.9 with
// c = 0.2 becomes 0.865. It drifts down when NoRel had budget, and up once the work since the last
// change exceeds the work per solution.
void norel_share_update(const NoRelShareFigures *f, double *s, int32_t *changed) {
    *changed = 0;
    if (f->o < 1e100 && f->best >= f->previous) {
        *s = f->a;
        *changed = 1;
    } else if (f->o >= 1e100 && f->previous > f->best) {
        *s = f->b;
        *changed = 1;
    } else if ((f->avail > 0.0 && *s > f->c) ||
               (f->W - f->work_at_change > f->work_per_solution && *s < f->c)) {
        *s = 0.95 * *s + 0.05 * f->c;
        *changed = 1;
    }
}

int run_norel_node_heuristic(Env *env, MipSearch *search, int32_t flag, WorkCounter *work) {
    const int32_t phase = env->pv.KEST_PAR_NORELHEURTREEPHASE;
    // Phase 2 needs an incumbent and phase 1 needs there to be none; other values run in both
    // situations.
    if (phase == 2 && !mip_has_incumbent(search)) return 0;
    if (phase == 1 && mip_has_incumbent(search)) return 0;
    const int32_t level = env->pv.NoRelTreeHeur;
    if (level < 1 || level > 3) return 0;
    static const double kSuccess[3] = {0.5, 0.9, 0.9};
    static const double kFailure[3] = {0.05, 0.1, 0.1};
    static const double kTarget[3] = {0.1, 0.2, 0.5};
    const double a = kSuccess[level - 1], b = kFailure[level - 1], c = kTarget[level - 1];
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    MipHeuristicState *st = &root->heuristics;
    const double W = mip_timer_sum(search, -1, work);
    double X = mip_group2_timer_sum(search, MIP_TIMER_NOREL - MIP_PHASE_TIMERS, work);
    double previous = st->norel_best_at_update;
    // A zero share marks the first call. Setting previous to 1e100 makes any best known by now
    // count as progress of the rest of the search.
    if (st->norel_share == 0.0) {
        st->norel_share = c;
        previous = 1e100;
    }
    // Read before NoRel runs, so the comparison with previous credits the rest of the search and
    // not this run.
    const double best = mip_pool_best_obj(root);
    // With a share of 0.2, W = 900 and X = 100, the budget is 0.2 * 1000 - 100 = 100.
    const double avail = st->norel_share * (W + X) - X;
    double o = 1e100;
    if (avail > 0.0) {
        Timer *norel = mip_timer_at(search, MIP_TIMER_NOREL);
        const double e0 = timer_elapsed(norel, work);
        const double found0 = mip_solutions_found(root);
        const double limit = flag != 0 ? 0.0 : std::min(c * (W + X) - X, avail);
        timer_start(norel, work);
        const int rc = run_norel_timed(search, nullptr, search->timing.timers.heuristic,
                                       search->stats, 3, limit, 1, &o, work);
        timer_stop(norel, work);
        if (rc != 0) return rc;
        const double spent = timer_elapsed(norel, work) - e0;
        const int32_t workers = root->header.workers_in_use;
        // The timer saw one thread's work. With 4 workers and 10 spent, 30 is added so that the
        // timer holds 40.
        if (workers > 1) norel->value += (workers - 1) * spent;
        const double found = mip_solutions_found(root) - found0;
        if (found > 0.0) {
            // The first sample is taken whole, later ones are smoothed: an average of 100 followed
            // by 200 gives 110.
            const double per = spent / found;
            st->norel_work_per_solution = st->norel_work_per_solution == 0.0
                                              ? per
                                              : 0.1 * per + 0.9 * st->norel_work_per_solution;
        }
        X = mip_group2_timer_sum(search, MIP_TIMER_NOREL - MIP_PHASE_TIMERS, work);
    }
    int32_t changed = 0;
    const NoRelShareFigures figures{o, previous, best, avail, a, b, c, W, st->norel_work_at_change,
                                    st->norel_work_per_solution};
    norel_share_update(&figures, &st->norel_share, &changed);
    if (changed) st->norel_work_at_change = W;
    // Read again after the run so that NoRel's own improvement is not taken for the search's
    // progress at the next call.
    st->norel_best_at_update = mip_pool_best_obj(root);
    return 0;
}
