// The local nonlinear solve of a presolved MIP-like model (OptimalityTarget
// 1): a local optimum by the NL barrier instead of a global search.
#pragma once

struct Model;
struct WorkCounter;

// Solves the presolved model of model locally; the result goes to the
// presolved model's MipResult.  0 or an error code.
int nl_local_optimize(Model *model, WorkCounter *counter);
