// The LP driver's measure of whether the dual form of an LP is likely the
// better one to solve.
#pragma once

struct Env;
struct Model;
struct ModelData;

// Compares the shapes of the (presolved) primal data and, when given, the
// presolved dual data.  bias is the in/out dual-bias weight of one pipeline
// run: 0 before the first call; the routine raises it to at least 1 and may
// scale it.  Returns 1 when the dual form is clearly preferable, 2 when it
// is worth comparing both forms (only without dual data), 0 otherwise.
int lp_prefer_dual(Env *env, const Model *model, const ModelData *primal, const ModelData *dual,
                   double *bias);
