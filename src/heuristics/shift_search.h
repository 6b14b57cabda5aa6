// The random shift walk that repairs a point of the search's model into
// feasibility one column shift at a time, and the heuristic built on it.
#pragma once

#include <cstdint>

struct Model;
struct Timer;
struct WorkCounter;

// Walks from point (in and out, one value per column) within lower/upper
// toward a point that satisfies every linear row of model and whose
// objective is at most cutoff.  best_point and best_score (each may be
// null) receive the best point seen and its count of violated rows (0:
// feasible).  The walk stops after iteration_limit iterations or when
// timer (may be null) reaches its limit.  0, 10001 or the error of an
// objective or scaling step.
int random_shift_local_search(Model *model, uint64_t *rng, double *point, const char *col_types,
                              const double *lower, const double *upper, double cutoff,
                              double *best_point, int32_t *best_score, int32_t iteration_limit,
                              Timer *timer, WorkCounter *work);
