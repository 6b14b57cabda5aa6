// The presolved model handed to the host (KSMpresolvemodel, and the
// "presolve" and "transpresolve" types of KSMresultmodel).
#pragma once

struct Model;

// Presolves the model without solving it and puts an independent copy of
// the presolved model into *slot: named after the source with "_pre", on
// an environment with the source's changed parameters.  Presolve that
// proves the model infeasible or unbounded gives 0 and no model; presolve
// that removes everything gives an empty model named "Presolved" with the
// objective constant presolve accumulated.  untransformed asks for the
// presolved model before any transformation presolve made of it.  0 or an
// error code (10024 for a multi-scenario model, or where this build has no
// presolve for the model).
int presolved_model_build(Model *model, Model **slot, int untransformed);
