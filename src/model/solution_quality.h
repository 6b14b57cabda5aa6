// Quality measures of a continuous solution (primal values, duals, slacks
// and reduced costs): bound, constraint and dual violations, constraint and
// dual residuals and complementarity, unscaled and scaled, with their sums
// and the indices of the largest entries.  They are kept in the quality
// block of the model's SolutionInfo (solution.h).
#pragma once

struct Env;
struct Model;
struct SolutionInfo;

// 1 when the stored measures need not be recomputed: state 2, or another
// positive state while no output can be seen (OutputFlag negative, or 0
// without a user callback).  0 for a null record or a state <= 0.
int solution_quality_current(Env *env, const SolutionInfo *info);
// Computes the measures of (x, duals, slacks, rc) into info.  duals and
// slacks have one entry per linear constraint followed by one per quadratic
// constraint; any of duals, slacks and rc may be null.  0, 10001, or 10003
// when duals are given for a model with bilinear or nonlinear function
// constraints (the primal measures are stored then).
int solution_quality_compute(Model *model, const double *x, const double *duals,
                             const double *slacks, const double *rc, SolutionInfo *info);
// solution_quality_compute for duals and reduced costs as the user reads
// them (the attributes Pi, QCPi and RC): copies of them are first brought
// to the minimization form the measures read (reduced costs times the
// objective sense, duals times minus the sense, so that every reduced cost
// is cost plus A^T y).  Same results and errors.
int solution_quality_compute_user(Model *model, const double *x, const double *duals,
                                  const double *slacks, const double *rc, SolutionInfo *info);
// The dual activity cost_j + (A^T y)_j of every variable (plus the quadratic
// objective's gradient when x is given); costs null means the objective.
// 0 or 10001.
int solution_dual_activities(Model *model, const double *duals, double *out, const double *x,
                             const double *costs);
