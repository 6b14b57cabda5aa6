// Rounding and repair of the node relaxation's point: the level repair
// (source 6) and the round-and-repair heuristic (source 7).
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct WorkCounter;

int heur_level_repair(MipNode *node, MipWorker *worker, double *best_out, int32_t use_levels,
                      WorkCounter *work);
int heur_round_and_repair(MipNode *node, MipWorker *worker, int32_t repair, double work_limit,
                          double *best_out, WorkCounter *work);
