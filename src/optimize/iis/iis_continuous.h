// The IIS of an infeasible linear model read off the proof row of the dual
// simplex: no search, one solve in the usual case.
#pragma once

struct Model;
struct WorkCounter;

// Replaces the model's IisResult by the IIS of its variable bounds and
// linear constraints (objectives of any kind play no part), marked
// minimal.  Cheap conflicts come from the IIS presolve (KEST_PAR_IISPRESOLVE);
// otherwise the dual simplex runs on a private copy of the model without
// objective, in an environment of its own, until it ends infeasible with a
// proof row of a fresh factor, at most five times.  The model's status is
// 3 when an IIS was found, the limit status when a limit or an interrupt
// stopped the solve (0 is returned and the IisResult is empty and not
// minimal).  Errors: 10015 for a feasible model, 10014 when the solves end
// in numeric trouble or without a usable proof, 10001, and the codes of
// the solve and the presolve; on an error no IisResult is kept.
int iis_continuous(Model *model, WorkCounter *counter);
