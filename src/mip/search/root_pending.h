// The routines of other parts of the search that the root processing and
// the root re-solves call, each behind a small routine here that names the
// routine it stands for.
//
// The relaxation solve, the two submissions and the branching call go
// through a table whose defaults make those calls, and which tests may
// replace, so that the root processing's reactions to each outcome of a
// solve can be checked on their own.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

struct RootPendingCalls {
    // mip_solve_relaxation of the node without a worker (raise_bound first,
    // cut_round round, degenerate_moves moves, the search's Timers and
    // statistics): solves the node's relaxation, fills its relaxation
    // results and sets its state from the LP status; *node may be replaced.
    int (*solve_relaxation)(MipNode **node, NodeRelaxation *relaxation, int first,
                            int32_t round, int32_t degenerate_moves, WorkCounter *work);
    // submit_heuristic_solution(node, worker, x, obj, source, null, work).
    int (*submit_heuristic_solution)(MipNode *node, MipWorker *worker, const double *x,
                                     double obj, int32_t source, WorkCounter *work);
    // submit_node_lp_solution(node, worker, x, obj, work).
    int (*submit_node_lp_solution)(MipNode *node, MipWorker *worker, const double *x, double obj,
                                   WorkCounter *work);
    // branch_node(node, worker, relaxation, null, 0, budget, work): the
    // selection of a branching at the root, which may replace *node.
    int (*branch_node)(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                       double budget, WorkCounter *work);
};

// The table in force: the installed one, or the defaults.
const RootPendingCalls *root_pending_calls(void);
// Puts a table in force (null: the defaults again).  Only while no search
// runs.
void root_pending_calls_install(const RootPendingCalls *calls);

// node_relaxation_create(search, 0, out, 1, work).
int root_relaxation_create(MipSearch *search, NodeRelaxation **out, WorkCounter *work);
// node_relaxation_free.
void root_relaxation_free(Env *env, NodeRelaxation **relaxation);
// The relaxation's root method (as the Method parameter); -1 without a
// relaxation.
int32_t root_relaxation_root_method(const NodeRelaxation *relaxation);
// The condition estimate of the relaxation LP's basis (its Kappa) into
// *kappa; 1 when the LP has no factor.  0 or an error code.
int root_relaxation_kappa(NodeRelaxation *relaxation, double *kappa);
// Rows of the relaxation's LP model; 0 without one.
int32_t root_relaxation_rows(const NodeRelaxation *relaxation);
// Sets KEST_PAR_SPXSTARTUSE of the relaxation's environment to value
// (left as it is for a negative value); saved gets the value it had, -1
// without a relaxation.
void root_relaxation_start_use(NodeRelaxation *relaxation, int32_t value, int32_t *saved);
// Gives the relaxation model the search's root start vectors as PStart and
// DStart when their counts are the relaxation's columns and rows and the
// node keeps no basis; started tells whether it did.  0 or the error of
// setting them.
int root_relaxation_set_start(MipSearch *search, const MipNode *node, NodeRelaxation *relaxation,
                              int *started);
// After that solve: the relaxation's later solves start from its basis,
// not from the vectors.
void root_relaxation_drop_start(NodeRelaxation *relaxation);
// mip_sub_threads(search, the relaxation's model).
void root_sub_threads(MipSearch *search, NodeRelaxation *relaxation);
// mip_lp_lower_cutoff(relaxation, value).
void root_lp_lower_cutoff(NodeRelaxation *relaxation, double value);
// mip_load_node_lp(node, relaxation, work), then the node's number
// recorded in the relaxation.
int root_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);
// apply_callback_solutions(node, work): the points user callbacks posted
// at the node, offered to the search.
int root_apply_callback_solutions(MipNode *node, WorkCounter *work);
// node_deferred_buffer_hold_cuts(node, 0) and apply_node_deferred_buffer:
// the root's buffered solutions, bounds and cuts applied; *activated and
// *added count the stored cuts activated and the buffered cuts added,
// *violation the largest violation of an activated cut (0: the merge does
// not report it yet).
int root_apply_deferred_buffer(MipNode *node, int32_t *activated, int32_t *added,
                               double *violation, WorkCounter *work);
// mip_print_node_line(node, work): the node line when one is due.  Not in
// this tree yet: until it is, none is printed.
void root_print_node_line(MipNode *node, WorkCounter *work);
// mip_print_root_progress(search, work): the progress line of the root
// when one is due.
void root_log_progress(MipSearch *search, WorkCounter *work);
