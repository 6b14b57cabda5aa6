// Cheap constructions on the bounds of the model as the user built it, run
// before presolve: points from the bounds, the coefficient-sign point, the
// weighted violation walk from it, a pass that flips columns between their
// bounds and, for QUBO models, the two QUBO searches.  They run once on the
// model's bounds and once more for every MIP start with the start's values
// fixed.  Every point that passes the full feasibility check and beats the
// model's best objective is polished, offered to the user callback, stored
// in the model's solution store and logged.
//
// Row slacks are read sense-adjusted ('>' rows in their '<' form), as the
// walk reads them; every point is accepted only through the full check.
#pragma once

struct Model;
struct WorkCounter;

// Runs the heuristics unless Heuristics is 0, a Cutoff below 1e100 is set,
// a column other than a semi-continuous one has its lower bound above its
// upper bound beyond the tolerances, or the model has no MIP result.
// Finding nothing is no error.  0 or the first error of a step.
int run_initial_heuristics(Model *model, WorkCounter *counter);

// Checks x (in/out) against the model; a feasible point is polished (its
// magnitudes reduced for models with SOS, general, quadratic or nonlinear
// parts, else shifted along the objective within lb and ub, the caller's
// working bounds) and, when its objective beats the model's best, offered
// to the user callback and, when accepted, stored and logged as "Found
// heuristic solution: objective %s".  x holds the polished point, or the
// incoming one when the polished point fails the check.  0 whether or not
// the point was taken, or the first error of a called routine.  A model
// with general or nonlinear constraints, which the check cannot evaluate,
// takes no point.
int try_initial_point(Model *model, double *x, const double *lb, const double *ub,
                      WorkCounter *work);

// The coefficient-sign point within lb and ub: a column whose entries all
// ask it down takes its lower bound, one whose entries all ask it up its
// upper bound, any other the value of its box nearest 0 (values beyond
// 1e8 clamped, integer types rounded); SOS members take 0.  Overwrites the
// model's n entries of x; charges 7n to work (may be null).
void lock_directed_point(const Model *model, double *x, const double *lb, const double *ub,
                         WorkCounter *work);
