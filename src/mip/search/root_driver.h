// The processing of a search's root node: its relaxation solved and
// re-solved in rounds of cuts and heuristics, the symmetry and restart
// decisions made there, and the first branching, so that the node loop
// finds a root that is settled or ready to be branched.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// Processes the root node *root of its search (the handle may be replaced
// while it runs).  The outcome (a settled root, a restart request, the
// search status) is left in the search records.  0, or the first error
// of a step, after the relaxation was freed.
int root_node_driver(MipNode **root, WorkCounter *work);

// Objective-bound probing by presolve: for an objective of exactly two
// integer columns (each with at least 100 entries, all negative, none in
// an equality row), each column's lower bound is raised while presolve
// proves the model infeasible with the column at its lower bound; when
// both were raised the search's cut passes become 3 (from automatic) and
// its Heuristics level 0.1 (from 0.05).  0 or the error of the copy or of
// a presolve run.
int root_objective_bound_probing(MipNode *node, WorkCounter *work);

// The status test of the root processing: mip_check_status, then
// mip_check_improve_start and, with soft, mip_check_soft_limits, each
// result stored as the root search's status.  Returns that status (1 to
// go on).
int root_status_test(MipSearch *search, int soft, WorkCounter *work);

// The per-round callback step: the new root counted as explored after a
// tree restart, the user callback at the MIP where point and, with
// with_node_callback outside sub-MIPs, at the node where point, then the
// progress line.  0 or the callback's result.
int root_progress_callbacks(MipSearch *search, int with_node_callback, WorkCounter *work);

// Starts the background feasibility job when its gates pass; *stop is 1
// when the status test ends the root processing.  0 or an error code.
int root_start_feasibility_helper(MipSearch *search, NodeRelaxation *relaxation, int *stop,
                                  WorkCounter *work);

// Threads left for helper searches: the search's threads less one, less
// the helpers started and the background jobs that exist, less one more
// while the first root relaxation is unsolved and its method runs several
// threads; never below 0.
int mip_free_helper_threads(const MipSearch *search, const NodeRelaxation *relaxation);

// Symmetry detection at the root; *done is 1 when no symmetry was found.
// allow lets the detection ask for a restart.  0 or an error code.
int root_detect_symmetry(Env *env, MipSearch *search, MipNode **node, int allow, int *done,
                         WorkCounter *work);

// The work left to the branching rounds inside the search's root rounds:
// a tenth of the search's total work plus 1e7, less the work of the
// search's own branching Timer.  After a tree restart the search is the
// nested one, whose total starts afresh, so the branching of the trees
// before it (in the other searches' Timers) is not charged to it.
double root_branching_work_left(const MipSearch *search, const WorkCounter *work);

// Branching rounds at the root between round and limit: while the root is
// fractional and the selection records bound changes on it, it is
// re-solved; budget (1e100 none) bounds the work they take.  0 or an error
// code.
int root_repeat_branching(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                          int32_t drop_allowance, int32_t round, int32_t limit, double budget,
                          WorkCounter *work);

// Without an incumbent, keeps the node's relaxation point rounded on its
// integer columns in the search's near-feasible slot when its rank (the
// node's violation counts) beats the stored one.  0 or 10001.
int mip_store_rounded_lp_point(Env *env, MipNode *node, WorkCounter *work);

// Whether the columns fixed since the search began, with the new
// substitutions, are enough to warrant a restart: more than (C - fixed at
// start) / 5 + 10.
bool mip_fixings_warrant_restart(const Env *env, MipSearch *search);
// The search's substitutions less those its parent had when its presolve
// ran; never below 0.
int mip_new_substitution_count(const MipSearch *search);

// For a model with a quadratic objective, whether the root point asks for
// another form of it (then a restart is requested).  0 or an error code.
int root_miqcp_form_check(const double *lp_point, double lp_obj, MipSearch *search,
                          WorkCounter *work);

// How far the root's bound lies above the bound the helper search without
// cuts reported to the root search's node queue (-1e100 until it reports,
// which makes the lead huge): negative when the search without cuts is
// ahead, so that the cut rounds do not count as progress.  0 for a model
// with product terms or nonlinear constraints, and in the rounds up to 3
// while less than 1e9 work units passed since the first root relaxation
// solve ended (the search's root_lp_solved_work; none before it) up to
// work_now, the search's total work now.
double root_no_cut_lead(const MipSearch *search, double bound, int32_t round, double work_now);

// With VarBranch automatic before any restart: the branching variable
// choice 1 when few columns have a large reduced cost; on a model of
// binary and other columns only inside a helper search or a sub-MIP.
void root_choose_var_branch(const Model *model, MipSearch *search, const double *reduced_costs);

// One timed root probing run: the binaries probed, the implication chains
// sorted, and with general set the general integer columns probed with
// worker (may be null).  The root probing timer stops also after a failure.
int root_probing_run(MipNode *node, MipWorker *worker, bool general, WorkCounter *work);

// Whether the search's model is a pure set-partitioning model (binary
// columns, equality rows of right-hand side 1 with unit coefficients)
// whose objective is empty or whose best solution lies one objective step
// above the root bound.
bool mip_is_set_partitioning(const MipSearch *search);
