// Simple heuristics on the original model's bounds, run before presolve
// when no solution is known yet.
#pragma once

struct Model;
struct WorkCounter;

// Solutions found go to the model's solution store.  0 or an error code.
int run_initial_heuristics(Model *model, WorkCounter *counter);
