// Entries of the primal heuristics the dispatcher schedules that find
// nothing yet: each takes the node and the worker (or none) first and the
// work counter last, charges nothing, submits nothing, leaves 1e100 in its
// best-objective output and 0 in its flag outputs, and returns 0.  The
// dispatcher calls them behind their gates and under its statistics
// protocol exactly as it calls the heuristics that are built.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

int run_root_fix_propagate_heuristic(MipNode *node, MipWorker *worker, double fraction,
                                     double *best_out, WorkCounter *work);  // source 13
int run_qubo_rank2_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t restarted,
                             double *best_out, WorkCounter *work);  // source 52
int run_qubo_local_search(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                          WorkCounter *work);  // source 46
int run_wide_model_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                             WorkCounter *work);  // source 10
int run_greedy_heuristic(MipNode *node, MipWorker *worker, int32_t mode, double limit,
                         double *best_out, WorkCounter *work);  // source 16
// source: 19, 20 or 21.
int run_lp_dive_heuristic(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                          double *counters, int32_t source, double limit, double *best_out,
                          WorkCounter *work);
int run_card_two_opt_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *counters, double limit, double *best_out,
                               WorkCounter *work);  // source 41
// *infeasible becomes 1 when the run proves the model infeasible.
int run_zero_obj_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double budget,
                           double *best_out, int32_t mode, WorkCounter *work);  // source 29
int run_binary_local_search(MipNode *node, MipWorker *worker, int32_t setting, double *best_out,
                            WorkCounter *work);  // source 11
int run_hint_dive_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                            WorkCounter *work);  // source 17
int run_hint_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t flag,
                              double *best_out, WorkCounter *work);  // source 17
int run_fixed_charge_heuristic(MipNode *node, MipWorker *worker, double nodes,
                               WorkCounter *work);  // source 33
int run_int2bin_heuristic(MipNode *node, MipWorker *worker, double budget,
                          WorkCounter *work);  // source 34
int run_lurkbd_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                         WorkCounter *work);  // source 38
int run_feasibility_jump(MipNode *node, MipWorker *worker, uint64_t *rng, Timer *own_timer,
                         double budget, double *best_out, WorkCounter *work);  // source 59
int run_feasibility_pump(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                         WorkCounter *work);  // source 28
// The node count and the focus the run's own environment takes (the
// caller's environment is never written); *infeasible as for the
// zero-objective heuristic.
int run_minrel_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double limit,
                         int32_t node_count, int32_t focus, double *best_out,
                         WorkCounter *work);  // source 31
int run_infeasible_improve_submip(MipNode *node, MipWorker *worker, uint64_t *rng,
                                  double root_work, double *best_out,
                                  WorkCounter *work);  // source 44
int run_binary_improve_search(MipNode *node, MipWorker *worker, double budget, double *best_out,
                              WorkCounter *work);  // source 45
int run_undercover_heuristic(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                             double budget, double *best_out, WorkCounter *work);  // source 51
// source: 47 to 50; its state is value MIP_STAT_LP_POINT_FIXING_STATE of
// the counter block.
int run_lp_point_fixing_heuristic(int32_t source, MipNode *node, MipWorker *worker,
                                  NodeRelaxation *relaxation, double *counters, double *best_out,
                                  WorkCounter *work);
int run_partition_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                                   double limit, double *best_out, WorkCounter *work);  // 53
int run_relax_and_fix_heuristic(MipNode *node, MipWorker *worker, int32_t direction,
                                double *best_out, WorkCounter *work);  // source 43
int run_partition_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                            WorkCounter *work);  // source 53
// source 27 for effort below 3, else 56; model may be null (the search's).
int run_norel_heuristic(MipSearch *search, Model *model, int32_t effort, double limit,
                        int32_t start, double *best_out, WorkCounter *work);
int run_restricted_nl_heuristic(MipNode *node, MipWorker *worker, Model *unpresolved,
                                double limit, double *best_out, WorkCounter *work);  // 58
// The sub-MIP that shifts the node LP point's columns; no best output.
int run_shift_submip_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                               const double *lp_x, const double *reference, int32_t k,
                               double limit, WorkCounter *work);  // source 15
int run_switched_row_fixing_heuristic(MipNode *node, MipWorker *worker, double fraction,
                                      int32_t parity, double limit, double *best_out,
                                      WorkCounter *work);  // source 55
int run_sos_repair_heuristic(MipNode *node, MipWorker *worker, double budget, double *best_out,
                             WorkCounter *work);  // source 30
int run_local_repair_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *counters, double *best_out,
                               WorkCounter *work);  // source 42
// The worker's parked dive, when it keeps one.
int resume_pending_dive(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work);
// Repairs the function constraints of point in place; *best_out the
// objective of a repaired point submitted.
int run_function_constraint_repair(MipNode *node, MipWorker *worker, double *point,
                                   double *best_out, WorkCounter *work);
