// LP sub-problems of the heuristics, solved on a temporary node of the
// search with its node-relaxation machinery, and the parking of LPs and
// sub-MIPs at their soft work deadline in a deterministic phase.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct SubmipBox;
struct WorkCounter;

// Solves box's lower/upper (columns; the row slacks come from the node's
// view) as an LP under its restriction and budget and submits an integral
// solution under its source; its cuts flag, node limit and nonlinear
// counters play no part.  Outputs may be null.  retry: the second attempt
// after numerical trouble.
int solve_lp_subproblem(const SubmipBox *box, int32_t retry, double *best_out,
                        int32_t *status_out, WorkCounter *work);

// How an LP sub-problem's solve starts: from the heuristic node's basis
// when it has one and the box fixes fewer than 0.75 of the columns; after
// one solve of the LP with the deterministic concurrent method when the
// node has no basis and the relaxation's root method (first_method) is
// the barrier or a concurrent one; after one plain solve of the LP when
// the search's model has more than 10000 rows; else cold.
enum {
    LP_START_COLD = 0,
    LP_START_NODE_BASIS = 1,
    LP_START_CONCURRENT_SOLVE = 2,
    LP_START_PLAIN_SOLVE = 3
};
int32_t lp_subproblem_start_kind(int32_t node_has_basis, int32_t fixed, int32_t columns,
                                 int32_t first_method, int32_t rows);

// The temporary node (the box; row slacks from the node's view) and the
// relaxation of an LP sub-problem, ready for run_lp_subproblem: methods
// (PDHG becomes the dual simplex; retry: the barrier at the root and at
// nodes), limits, cutoff, bounds, threads at the search's root outside
// the parallel phase, and the start above.  When a first solve of the
// start does not end optimal both outputs are null and the result 0.
int prepare_lp_subproblem(MipNode *node, const double *lower, const double *upper,
                          int32_t restricted, double budget, int32_t retry,
                          NodeRelaxation **relaxation_out, MipNode **temp_out,
                          WorkCounter *work);

// The method the next solve of the temporary node's LP takes.
int32_t lp_subproblem_method(MipNode *temp_node, NodeRelaxation *relaxation);

// One solve of a prepared temporary node's LP; park_out (may be null) asks
// for parking at the soft deadline, which applies only to a simplex solve.
int run_lp_subproblem(int32_t source, MipNode *node, MipWorker *worker, MipNode **temp_node,
                      NodeRelaxation *relaxation, double *best_out, int32_t *status_out,
                      int32_t *park_out, WorkCounter *work);

// The soft work deadline of a sub-problem that may be parked, or 1e100
// when none applies: the search is not in a parallel phase, there is no
// worker, or the node is the search's root.  half: source 29's halved
// share.
double submip_soft_deadline(const MipSearch *search, const MipWorker *worker,
                            const MipNode *node, int32_t half, double hard_deadline,
                            const WorkCounter *work);

// Resume a parked LP or sub-MIP of the worker at the start of a heuristic
// call; nothing when none is parked or it was resumed in this phase.
int resume_pending_lp(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work);
int resume_pending_submip(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work);

// Empty the worker's parked records; a null worker is accepted.
void discard_pending_lp(Env *env, MipWorker *worker);
void discard_pending_submip(Env *env, MipWorker *worker);
