// The LP statistics: numerical measures that the simplex and the basis
// factor record while they run (condition estimates, objective errors,
// residuals, ...).  Each measure is a group holding its smallest, largest,
// summed and last value and the number of values.  A simplex workspace
// keeps its groups as fields of its own; the LP driver gathers them from
// every workspace it uses into one LpStats record and prints the table.
#pragma once

#include <cstdint>

struct Env;
struct SimplexWork;

struct LpStatsGroup {
    double min;
    double max;
    double sum;
    double last;
    int32_t count;
};

// Positions of the groups in an LpStats record.  Only kappa, objective
// error, feasibility loss and the two residuals are printed; the others are
// carried and merged along.
enum LpStatsIndex {
    LP_STATS_KAPPA = 0,              // condition estimate of fresh factors
    LP_STATS_PRECISION = 1,          // restores after trouble and precision switches
    LP_STATS_METHOD_SWITCH = 2,      // hand-overs between primal and dual
    LP_STATS_DROPPED = 3,            // positions dropped by a singular repair
    LP_STATS_RESERVED_4 = 4,
    LP_STATS_OBJECTIVE_ERROR = 5,    // "Objective error"
    LP_STATS_PIVOT_ERROR = 6,        // relative pivot discrepancy
    LP_STATS_RESERVED_7 = 7,
    LP_STATS_PRIMAL_RESIDUAL = 8,    // "primal residual"
    LP_STATS_DUAL_RESIDUAL = 9,      // "dual residual"
    LP_STATS_FEASIBILITY_LOSS = 10,  // "feasibility loss"
    LP_STATS_GROUPS = 11
};

struct LpStats {
    LpStatsGroup group[LP_STATS_GROUPS];
};

// Records one value v in the group.
void lp_stats_record(LpStatsGroup *group, double v);

// Merges the source group into the target (min of the mins, max of the
// maxes, sums and counts added, the source's last value) and clears the
// source.  An empty source leaves the target as it is; an empty target
// becomes a copy of the source.
void lp_stats_merge_group(LpStatsGroup *target, LpStatsGroup *source);
// The same for all groups of two records.
void lp_stats_merge(LpStats *target, LpStats *source);

// Moves the groups of the workspace into the record (merged at their
// positions; the workspace's groups are cleared).  Nothing for a null
// workspace.
void lp_stats_collect(LpStats *target, SimplexWork *work);
// Merges the record into the workspace's groups and clears the record.
void lp_stats_deposit(SimplexWork *work, LpStats *source);
// The workspace's groups as an LpStats record (the workspace is unchanged).
void lp_stats_of_work(const SimplexWork *work, LpStats *out);

// Prints the statistics table through the environment's log, unless the
// record holds at most one kappa value and nothing in groups 2 to 10.
void lp_stats_print(Env *env, const LpStats *stats);
