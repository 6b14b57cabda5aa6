// Questions the MIP code asks of the search state that need neither the
// solution pool nor the node queue: the phase flag, node and iteration
// counts, sums of Timers and statistics over the searches of a chain, the
// objective-step rounding and the rounding of a point into its bounds.
//
// Sums "over the group" add up the root search, every nested search in
// the root's list and the asking search when it is not among them, each
// once, so that work done before a restart still counts.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

// The root's in_parallel_phase flag.
int mip_in_parallel_phase(const MipSearch *search);

// The root's explored nodes; 0 without a search.
double mip_explored_nodes(const MipSearch *search);

// Node-LP iterations (simplex, barrier, first-order) of the root plus
// those of every nested search in its list.
double mip_total_iterations(const MipSearch *search);
double mip_total_barrier_iterations(const MipSearch *search);
double mip_total_pdhg_iterations(const MipSearch *search);

// The tolerance within which an objective value counts as lying on a
// multiple of step: max(1e-6 + 1e-6 |value|, IntFeasTol step,
// OptimalityTol) of env.
double mip_tolerance(const Env *env, double value, double step);

// With step > 0, value raised to the next point base + k step, unless it
// is within the tolerance above a lower one; value itself otherwise.
double mip_round_to_step(const Env *env, double value, double step, double base);

// The objective bound of the search at level 0, 1 or 2 from the value v
// of the node queue's bound, given pool_objective, the cutoff objective of
// the root's pool (1e100 without one): at level 0 min(v, pool_objective);
// from level 1 also raised to the objective lower bounds of the root and
// the active search; at level 2 also rounded up to the objective steps of
// the search and of the active search (unless the search is solving
// disconnected components).  Never above pool_objective.
double mip_objective_bound_from(const MipSearch *search, int32_t level, double v,
                                double pool_objective);

// The search's own incumbent: the first entry of its pool with a point in
// its model.  mip_has_any_point is 1 with an incumbent or a near-feasible
// point, else 0; the point is null, the source -1 and the objective 1e101
// without an incumbent.
int mip_has_any_point(const MipSearch *search);
const double *mip_incumbent_x(const MipSearch *search);
int32_t mip_incumbent_source(const MipSearch *search);
double mip_incumbent_entry_obj(const MipSearch *search);
// Explored nodes when the best solution of the search's pool was found:
// -1 for an empty pool; the safe form accepts a null search and gives
// 1e100 without a search, pool or solution.
double mip_best_solution_node(const MipSearch *search);
double mip_best_solution_node_safe(const MipSearch *search);
// The pool's count of insertions (0 without a search or pool) and the
// explored nodes at its first solution (1e100 without).
double mip_solutions_found(const MipSearch *search);
double mip_first_solution_node(const MipSearch *search);

// Before a restart of a small model (the active search's model has at
// most 19999 nonzeros), the worker slots that took no part are claimed:
// their share of the run time and of the group's work goes to the idle
// claim Timer, every slot takes part and the active search's thread count
// grows by as many.
void mip_claim_idle_workers(MipSearch *search);

// Objective of the root pool's best entry; 1e100 when the pool is empty
// or missing.
double mip_pool_best_obj(const MipSearch *search);

// The objective the gap tolerances measure against: 1e100 without a root
// pool or with KEST_PAR_NOSOLCUTOFF; else the root pool's best objective
// (the Cutoff parameter before any solution), or for a pool search the
// objective of its PoolSolutions-th entry (1e100 while it holds fewer).
// With per-scenario entries it is raised to each scenario's objective;
// with use_queue_bounds and a root queue only to those above that
// scenario's queue bound by more than 1e-10.
double mip_cutoff_objective(const MipSearch *search, int use_queue_bounds);

// The best objective known for a scenario of the search's model: the
// smaller of the search pool's entry for it and the root pool's entry for
// the root's index of it; 1e100 where neither has one.
double mip_scenario_incumbent_obj(const MipSearch *search, int32_t scenario);
// The root pool's scenario entry of a scenario of the search's model (the
// root search's own index of it); -1 when the root has none.
int32_t mip_scenario_root_entry(const MipSearch *search, int32_t scenario);

// mip_cutoff_objective (no queue filter) for a model: through the search
// kept on the model or on its presolved model; else from the model's MIP
// result when it holds as many scenarios as the model: the result's
// objective in minimization form (for a pool search the objective of its
// PoolSolutions-th stored solution, 1e100 with fewer), raised to every
// scenario's objective; 1e100 otherwise.
double model_cutoff_objective(const Model *model);

// The largest violation (at least 0) of point by a cut of the search's
// lazy-cut pool, the cut manager's last; 0 without a cut manager.  0.
int mip_max_cut_violation(const MipSearch *search, const double *point, double *out);

// The cutoff the root pool implies: 1e100 with KEST_PAR_NOSOLCUTOFF or an
// empty pool; for a pool search the cutoff of the worst entry's objective
// once the pool holds PoolSolutions entries (1e100 before); otherwise of
// the best entry's objective; with PoolGap or PoolGapAbs set, at most the
// pool's gap limit.  In a combined scenario model's search the cutoff is
// raised to the best objective of every scenario (1e100 while one has no
// solution): what it cuts off, it cuts off for every scenario.
double mip_pool_cutoff(const MipSearch *search);

// Lowers the root pool's best objective to value when smaller; 0.
int mip_lower_best_objective(MipSearch *search, double value);
// The same, under the name the pool's insertion uses.
void mip_lower_best_cutoff(MipSearch *search, double value);

// Applies the pool cutoff on the chain's active search: when it lies below
// the root pool's cutoff it becomes that cutoff and the search domain's
// objective limit, open nodes whose bound is not below it are dropped,
// and the search domain derives what it can from it.  With per-scenario
// entries the cutoff is first raised to every scenario's best objective.
// 0 or the error of the domain's steps.
int mip_apply_pool_cutoff(MipSearch *search, WorkCounter *work);
// The same, under the name the pool's insertion uses after a stored point.
int mip_update_cutoff(MipSearch *search, WorkCounter *work);

// The objective bound of the search at a level (see
// mip_objective_bound_from) with the root queue's best bound and the
// root pool's cutoff objective (no queue filter); the value is -1e100
// without a queue.
double mip_objective_bound_at(const MipSearch *search, int32_t level, double value);
double mip_objective_bound(const MipSearch *search, int32_t level);

// Raises the root node queue's best bound to value, capped at the root
// pool's best objective (for a pool search at mip_cutoff_objective without
// the queue filter), when larger; nothing without a queue.
void mip_raise_best_bound(MipSearch *search, double value);
// Raises the root queue's bound of the search's scenario (mapped to the
// root model's index) to value when larger; nothing without a queue or
// for a scenario it does not keep.
void mip_raise_scenario_bound(MipSearch *search, int32_t scenario, double value);
// mip_objective_bound_from for one scenario: with the larger of the root
// queue's bound of the mapped scenario and its best bound; -1e100 for both
// without a queue.
double mip_scenario_bound_from(const MipSearch *search, int32_t scenario, int32_t level,
                               double pool_objective);

// The Timer of index 0..139 of a group: phase Timers first, then the
// activity, heuristic and cut Timers.  Null for an index out of range.
Timer *mip_timer_at(MipSearch *search, int32_t index);

// Work of Timer index summed over the group; index -1 sums the searches'
// timer_total.  A running Timer counts its work up to counter, which may
// be null for stopped Timers.  0 for an index out of range.
double mip_timer_sum(MipSearch *search, int32_t index, const WorkCounter *counter);
// Wall-clock seconds of phase Timer phase (0..22) summed over the group;
// a running Timer counts up to now.  0 for a phase out of range.
double mip_phase_time(const MipSearch *search, int32_t phase);
// Work of activity Timer index (0..17) summed over the group.
double mip_group2_timer_sum(MipSearch *search, int32_t index, const WorkCounter *counter);
// Work of cut Timer index (0..37) summed over the group.
double mip_separator_work_sum(MipSearch *search, int32_t index, const WorkCounter *counter);

// Open nodes of the search: those in the root's node queue heap and node
// files, and those the root's workers hold in their node heaps (held ones
// too); 0 without a node queue and workers.
double mip_open_nodes(const MipSearch *search);

// The open-node count the node log shows: mip_open_nodes plus the nodes
// the workers are about to give back.  After a restart it keeps showing
// the count of before (the root's open_node_allowance) and lets it decay by
// one for every three nodes explored, until the real count is larger.
double mip_log_open_nodes(const MipSearch *search);

// The column of the user's unpresolved model that column of the search's
// model stands for, followed through the reduction log of each search up
// the chain: -1 when a step finds no column there (a column presolve made).
// A search without a reduction log maps columns to themselves.  0, or the
// error of building a log's column map with *out the column reached.
int mip_col_to_original(MipSearch *search, int32_t column, int32_t *out);

// Maps point, one value per column of the search's model, up through the
// reduction logs of the chain to the root search's model: out receives one
// value per column of the root's model.  A root search copies the point.
// 0, 10002 when a search of the chain has no model, 10001, or the error of
// a mapping step (out unchanged).
int mip_uncrush_to_root(MipSearch *search, const double *point, double *out);

// The same for a pair of bound vectors; after each step every column of
// the upper model is clipped to that model's bounds (an upper bound never
// below the lower one).
int mip_uncrush_bounds_to_root(MipSearch *search, const double *lower, const double *upper,
                               double *out_lower, double *out_upper);

// Maps point, one value per column of the user's model above the root
// search, down through the reduction logs of the chain into out (one value
// per column of the search's model); *incomplete (may be null) is 1 when a
// value of out could not be determined (it then holds the crush's unknown
// mark).  root_point (may be null) receives the point in the root search's
// model: the first step's result when that is complete, else, when the
// last step is complete, out mapped back up.  A search without a
// reduction log takes the values as they are.  0, 10001, or the error of
// a mapping step.
int mip_crush_from_root(MipSearch *search, const double *point, double *root_point, double *out,
                        int *incomplete, WorkCounter *work);

// Maps point, count values for the columns of the root search's model,
// down to the search's model into out.  A shorter point is partial: its
// missing values are 1e101, *incomplete becomes 1 and a completion is
// tried, which clears it when it finds a solution.  0, 10001, or the error
// of a step.
int mip_crush_root_point(MipSearch *search, const double *point, int32_t count, double *out,
                         int *incomplete, WorkCounter *work);

// Statistics slot summed over the group; 0 for a slot out of range.
double mip_statistic_sum(const MipSearch *search, int32_t slot);

// Moves every value of point (one per column of the search's model) into
// [lower, upper]: a missing value (1e101) becomes 0 when the bounds allow
// it, else the bound nearer to 0; a value outside its bounds by more than
// 1e-5 (integer columns) or 1e-6 (continuous) goes to that bound; a
// fractional value of an integer column is rounded to the nearest integer.
// *changed is the number of values changed that way.  0, or 10002 without
// a model.
int mip_round_point(const MipSearch *search, double *point, const double *lower,
                    const double *upper, int32_t *changed);

// After the root relaxation, when the root node has a basis and neither
// DualReductions nor KEST_PAR_RCFIX is 0: keeps the root's reduced costs
// and duals for reduced-cost fixing.  The constant is z - sum r_j x_j;
// reduced costs of columns off the bound they point to by more than
// 1e-6, and positive duals of rows with slack above 1e-6, become 0; a
// dual below -1e-6 on a row of the relaxation that is not an equality
// makes the record unusable (cleared).  The record lists the binaries
// with |r_j| above 1e-4 by decreasing |r_j|, notes the active cut pool's
// compaction count (its duals line up with those cut rows only until the
// next compaction) and is passed on to the search domain when the domain
// reads the previous record.  0, 10002 without a model, 10001 (the record
// as it was), or the error of the domain's row update.
int mip_store_root_reduced_costs(MipSearch *search, NodeRelaxation *relaxation,
                                 WorkCounter *work);

// When the root queue's main heap holds more nodes than the search's
// open-node sample, draws a new sample of 100 nodes from it at random
// (with repetition): the depth (plus the depth offset of the node's
// search) and the lower bound of each.
void mip_refresh_node_sample(MipSearch *search);
