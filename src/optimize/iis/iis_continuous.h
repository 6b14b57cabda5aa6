// The IIS of an infeasible linear model read off the proof row of the dual
// simplex: no search, one solve in the usual case.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct WorkCounter;

// Replaces the model's IisResult by the IIS of its variable bounds and
// linear constraints (objectives of any kind play no part).  Cheap
// conflicts come from the IIS presolve (KEST_PAR_IISPRESOLVE) and are
// minimal; otherwise the dual simplex runs on a private copy of the model
// without objective, in an environment of its own, until it ends
// infeasible with a proof row of a fresh factor, at most five times, and
// the set read off that row goes through iis_filter_irreducible.  The
// model's status is 3 when an IIS was found, the limit status when a limit
// or an interrupt stopped the solve (0 is returned and the IisResult is
// empty and not minimal).  Errors: 10015 for a feasible model, 10014 when
// the solves end in numeric trouble or without a usable proof, 10001, and
// the codes of the solve and the presolve; on an error no IisResult is
// kept.
int iis_continuous(Model *model, WorkCounter *counter);

// The pieces the IIS routines share.

// The copy of model the dual simplex of an IIS runs on: no objective (its
// start is dual feasible and no objective of any kind is touched on the
// model), a quiet environment of its own, the refactorization at the end
// of a run, no switch to the primal simplex, no sifting and no cutoff.
// Freed with model_destroy.
int iis_make_solve_copy(Model *model, Model **lp);

// One dual simplex solve of such a copy (tests may stand in for it).
int iis_solve_once(Model *lp, WorkCounter *counter);

// A status of a limit or an interrupt, and its line in the log of env.
bool iis_limit_status(int status);
void iis_log_limit_stop(Env *env, int status);

// The holder ended infeasible with a simplex workspace of its own columns
// and rows, from which iis_proof_members may read a proof.
bool iis_proof_usable(const Model *holder);

// Marks in set (one entry per variable, then per constraint of the holder,
// zeroed by the caller) the elements of the holder's proof row (the dual
// simplex's row of a fresh factor, else the row of the Farkas multipliers
// of the final basis, as after a primal simplex that ended infeasible): the lower
// (1) or upper (2) bound of a variable whose entry has that side's sign
// and whose bound is finite, and every constraint with a multiplier.
// Entries within zero_tol (KEST_PAR_IISTOL of the user's environment) of
// zero are left out, and so are the structural entries within zero_tol of
// the sum of the absolute terms they are summed from: rounding noise.
// *bounds and *constrs count the marks.  0, 10005 when the basis gives no
// certificate (nothing marked), 10001 or the code of the proof computation.
int iis_proof_members(Model *holder, double zero_tol, int32_t *set, WorkCounter *counter,
                      int *bounds, int *constrs);
