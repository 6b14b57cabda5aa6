// Recording, merging and printing the LP statistics groups.
#include "simplex/lp_stats.h"

#include "runtime/logging.h"
#include "simplex/simplex_work.h"

// The count alone marks a group as empty: the first value overwrites min, max and sum, so a zeroed
// group needs no sentinel values. Recording 3, 1, 2 gives min 1, max 3, sum 6, last 2, count 3.
void lp_stats_record(LpStatsGroup *group, double v) {
    if (group->count == 0) {
        group->min = v;
        group->max = v;
        group->sum = v;
        group->count = 1;
    } else {
        // One else-if is enough, since a value below min cannot also exceed max. A NaN fails both
        // comparisons and leaves min and max alone, but it still enters sum and last.
        if (v < group->min)
            group->min = v;
        else if (v > group->max)
            group->max = v;
        group->sum += v;
        group->count += 1;
    }
    group->last = v;
}

void lp_stats_merge_group(LpStatsGroup *target, LpStatsGroup *source) {
    if (source->count == 0) {
        *source = LpStatsGroup{};
        return;
    }
    if (target->count == 0) {
        *target = *source;
    } else {
        // The order of merges matters for last, which comes from the source. Min 1, max 4, sum 5,
        // count 2 merged with min 0.5, max 2, sum 2.5, count 2 gives min 0.5, max 4, sum 7.5,
        // count 4.
        if (source->min < target->min) target->min = source->min;
        if (source->max > target->max) target->max = source->max;
        target->sum += source->sum;
        target->count += source->count;
        target->last = source->last;
    }
    *source = LpStatsGroup{};
}

void lp_stats_merge(LpStats *target, LpStats *source) {
    for (int k = 0; k < LP_STATS_GROUPS; k++)
        lp_stats_merge_group(&target->group[k], &source->group[k]);
}

namespace {

// The workspace field that holds the group at position k, or null where the
// workspace records nothing for that position.
LpStatsGroup *work_group(SimplexWork *w, int k) {
    // Positions 2, 4 and 7 fall to the default, so callers must test for null.
    switch (k) {
    case LP_STATS_KAPPA: return &w->stats.kappa;
    case LP_STATS_PRECISION: return &w->stats.precision;
    case LP_STATS_DROPPED: return &w->stats.dropped;
    case LP_STATS_OBJECTIVE_ERROR: return &w->stats.objective_error;
    case LP_STATS_PIVOT_ERROR: return &w->stats.pivot_error;
    case LP_STATS_PRIMAL_RESIDUAL: return &w->stats.primal_residual;
    case LP_STATS_DUAL_RESIDUAL: return &w->stats.dual_residual;
    case LP_STATS_FEASIBILITY_LOSS: return &w->stats.feasibility_loss;
    default: return nullptr;
    }
}

}  // namespace

void lp_stats_collect(LpStats *target, SimplexWork *work) {
    if (work == nullptr) return;
    for (int k = 0; k < LP_STATS_GROUPS; k++) {
        LpStatsGroup *g = work_group(work, k);
        if (g != nullptr) lp_stats_merge_group(&target->group[k], g);
    }
}

// Groups at positions without a workspace field are skipped and keep their values in the record.
void lp_stats_deposit(SimplexWork *work, LpStats *source) {
    if (work == nullptr) return;
    for (int k = 0; k < LP_STATS_GROUPS; k++) {
        LpStatsGroup *g = work_group(work, k);
        if (g != nullptr) lp_stats_merge_group(g, &source->group[k]);
    }
}

void lp_stats_of_work(const SimplexWork *work, LpStats *out) {
    *out = LpStats{};
    if (work == nullptr) return;
    for (int k = 0; k < LP_STATS_GROUPS; k++) {
        // The cast only lets a const workspace use the same position map; the group is copied, not
        // written.
        const LpStatsGroup *g = work_group(const_cast<SimplexWork *>(work), k);
        if (g != nullptr) out->group[k] = *g;
    }
}

void lp_stats_print(Env *env, const LpStats *stats) {
    // A single kappa value does not open the table, and the scan from 2 passes over the precision
    // group, so that group cannot open it alone either.
    bool any = stats->group[LP_STATS_KAPPA].count > 1;
    for (int k = 2; k < LP_STATS_GROUPS && !any; k++) any = stats->group[k].count != 0;
    if (!any) return;

    static const struct {
        int index;
        const char *label;
    } printed[] = {
        {LP_STATS_KAPPA, "kappa"},
        {LP_STATS_OBJECTIVE_ERROR, "Objective error"},
        {LP_STATS_FEASIBILITY_LOSS, "feasibility loss"},
        {LP_STATS_PRIMAL_RESIDUAL, "primal residual"},
        {LP_STATS_DUAL_RESIDUAL, "dual residual"},
    };
    log_printf(env, "--- LP STATISTICS -----------------------------------------------------\n");
    log_printf(env, "%20s   %8s  %8s  %8s  %8s  %8s\n", "", "evals", "min", "max", "final",
               "average");
    for (const auto &p : printed) {
        const LpStatsGroup &g = stats->group[p.index];
        // An empty group still gets its row; the test avoids 0/0, which would print as NaN.
        const double average = g.count > 0 ? g.sum / g.count : 0.0;
        log_printf(env, "%20s:  %8d  %8.2g  %8.2g  %8.2g  %8.2g\n", p.label, g.count, g.min,
                   g.max, g.last, average);
    }
    log_printf(env, "-----------------------------------------------------------------------\n");
}
