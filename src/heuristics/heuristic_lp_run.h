// The settings of the LPs and sub-problems the heuristics solve on models
// and relaxations of their own, written through run records.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct RunSettings;
struct WorkCounter;

// Solves lp once under the settings of run; the values run replaced are
// put back afterwards, whatever the solve returns.  The solve's code.
int heuristic_lp_solve(Model *lp, const RunSettings *run, WorkCounter *work);

// Limits the LP of a relaxation of a heuristic's own to n + m iterations,
// n and m the columns and rows of the search's model.
void heuristic_lp_iteration_limit(Env *lp_env, int32_t n, int32_t m);

// Sets env's soft work deadline, where a solve that may be parked stops
// (1e100: none).
void heuristic_soft_deadline(Env *env, double deadline);
