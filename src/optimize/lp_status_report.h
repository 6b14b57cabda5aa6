// The closing status line of an LP solve, with warnings when the solution
// violates the tolerances on the unscaled data, and the LP statistics
// report at the end of the LP driver.
#pragma once

struct LpStats;
struct Model;
struct WorkCounter;

// Logs the line that names the model's status ("Optimal objective ...",
// "Infeasible model", "Time limit reached", ...).  For an optimal or
// sub-optimal model with KEST_PAR_UNSCALEDVIO nonzero the solution's
// quality is measured and "Warning: unscaled primal/dual violation ..."
// lines follow when the violations exceed FeasibilityTol / OptimalityTol.
// 0, or the error of the quality computation while SolutionTarget is
// below 1 (data that is not available ends quietly with 0).
int lp_status_report(Model *model, WorkCounter *counter);

// End of the LP driver's statistics: merges the accumulator into the
// model's workspace record and prints the table when KEST_PAR_LPSTATS is
// positive, or when it is -1 and the workspace recorded a restore or
// precision switch or numerical trouble.  The accumulator is empty
// afterwards.
void lp_stats_final_report(Model *model, LpStats *acc);
