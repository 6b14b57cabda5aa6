// The tests that decide when a MIP search stops: the gap tolerances, the
// objective below which a node still matters for them, the soft limits,
// and the small questions about the search's shape that node processing,
// node selection and the heuristics ask (its completion mode, its special
// rows) and the product-term test made when a search is created.
#pragma once

#include <cstdint>

#include "mip/search/mip_codes.h"

struct Env;
struct MipSearch;
struct WorkCounter;

// What the stopping decision compares, gathered from the root search's
// solution pool and node queue by the caller.
struct MipStatusFigures {
    double best = 1e100;              // best objective of the root pool; 1e100 when empty
    double cutoff_objective = 1e100;  // objective the gap tolerances measure against
    double bound = -1e100;            // the search's objective bound
    double cutoff = 1e100;            // the pool's cutoff value
    double solutions_found = 0.0;     // solutions the root pool has found
    int32_t domain_infeasible = 0;    // the active search's domain is infeasible
};

// 1 when the objective a and the bound b meet the gap tolerances of env:
// a - b below MIPGapAbs (when positive), or a finite a with a relative gap
// (a - b) / max(|a|, 1e-6) below MIPGap (when positive).  Both tests are
// strict.
int mip_gap_reached(const Env *env, double a, double b);

// The objective below which a node must lie to matter for the gap
// tolerances of env, given the objective x of the incumbent; 1e100 when x
// is not finite or no tolerance is positive.  A small safety margin is
// added so that a node exactly at the tolerance is not dropped.
double mip_gap_cutoff_from(const Env *env, double x);

// The stopping decision of the search once the user callback was polled
// and the environment's limits were checked, in this order: the root
// search's status when it is not 1; an infeasible domain (optimal with an
// incumbent, else infeasible); an infinite bound (infeasible); a bound at
// the cutoff or the gap tolerances met (optimal); BestObjStop and
// BestBdStop, with a slack of 1e-10 (KSM_USER_OBJ_LIMIT); NodeLimit
// (NodeLimit 0 stops once the active search's root relaxation was solved);
// IterationLimit; SolutionLimit; the improvement-start gap and node
// count (MIP_IMPROVE_START), unless the root search is already in its
// improvement phase (mode 2).  1 to go on.
int mip_status_decide(const MipSearch *search, const MipStatusFigures *figures);

// The stopping decision over the real search: best, the cutoff objective,
// the bound at level 2 and the cutoff read from the root's pool and queue,
// the user callback polled outside a parallel phase, the environment's
// limits checked against work, then mip_status_decide.  1 to go on, a
// status, a limit code of the environment's checks or MIP_IMPROVE_START.
int mip_check_status(MipSearch *search, WorkCounter *work);

// mip_check_improve_start_at with the root pool's best objective.
int mip_check_improve_start(MipSearch *search, const WorkCounter *work);

// mip_announce_completion_at with the root pool's best objective and the
// search's bound at level 2.
void mip_announce_completion(MipSearch *search);

// Near the end of a search whose gap is held up by the accuracy of the
// node relaxations: with an incumbent in the root pool, tol above 1e-9
// and tol above MIPGap (or MIPGapAbs) of env and no smaller than the
// relative (absolute) gap between the incumbent and the smaller of the
// queue's best bound and the cutoff objective, every worker taking part
// (active set) that has a relaxation solves it with OptimalityTol 1e-9
// in the relaxation's own environment from then on.
void mip_tighten_node_lp_tolerance(const Env *env, MipSearch *search, double tol);

// mip_target_gap_cutoff_from with the search's bound at level 2.
double mip_target_gap_cutoff(const MipSearch *search);

// The open nodes of the search that the gap tolerances of its environment
// cannot prune against the root pool's best objective (all of them
// without one): the root queue's heaps, its node-file batches (judged
// together by the best batch's bound) and the workers' node heaps.  A
// count of 0 means no open node can hold a better solution.  0.
int mip_count_unpruned_open_nodes(const MipSearch *search, int64_t *count);

// mip_count_open_outside_gap_at with the root pool's first objective and
// the cutoff objective.
int mip_count_open_outside_gap(const MipSearch *search, int64_t *count);

// Prints, once, that a pool search or a search over several scenarios has
// proven its best solution optimal (best within 1e-10 of bound) and now
// completes the pool or the scenarios, and marks the root search as
// completing.  Nothing for a search with nothing to complete or whose
// status is no longer 1.
void mip_announce_completion_at(MipSearch *search, double best, double bound);

// The improvement-start limits on time and work, which count only once
// there is an incumbent (best, the root pool's best objective, below
// 1e99) and only before the improvement phase (root mode 2): the root
// search's status when it is not 1; MIP_IMPROVE_START when the seconds
// since the counter's clock start exceed ImproveStartTime or its work
// exceeds ImproveStartWork * 1e9; else 1.
int mip_check_improve_start_at(MipSearch *search, double best, const WorkCounter *counter);

// For a worker of a distributed optimization: KSM_NODE_LIMIT once its
// ramp-up is over (KEST_PAR_RAMPUPNODES explored nodes, or by default 2000
// nodes past a restart in the tree); the root search's status when it is
// not 1 or when the optimization is not distributed or the model has
// quadratic or nonlinear constraints; 1 in a sub-MIP and otherwise.
int mip_check_rampup_stop(MipSearch *search);

// Sets the Threads parameter of sub to the threads the search leaves
// free: its thread count less one per background job and less the helper
// searches started, at least 1.  Nothing in a sub-MIP or with fewer than
// two threads.
void mip_remaining_threads(Env *sub, MipSearch *search);

// The objective below which heuristics look for solutions when a target
// gap (KEST_PAR_TARGETMIPGAP) is set: (|bound| + 1) * gap above the
// search's objective bound; 1e100 without a target or a finite bound.
double mip_target_gap_cutoff_from(const Env *env, double bound);

// Of the nodes set aside in the node queue's held heap, the number whose
// bound does not meet the gap tolerances against cutoff_objective (all of
// them when incumbent is not below 1e100).  Returns whether there is an
// incumbent.
int mip_count_open_outside_gap_at(const MipSearch *search, double incumbent,
                                  double cutoff_objective, int64_t *count);

// The soft limits of the root search: its status when that is not 1, 9
// when the work of counter exceeds KEST_PAR_VTIMESOFTLIMIT or the seconds
// since its clock start exceed KEST_PAR_TIMESOFTLIMIT, else 1.
int mip_check_soft_limits(MipSearch *search, const WorkCounter *counter);

// What a proven-optimal search still has to finish: 1 for a pool search
// (pool_search_mode above 0) plus 2 when the model has several scenarios.
int mip_completion_mode(const MipSearch *search);

// 1 when the search's row classification found rows of one of the kinds
// the partition heuristics cannot handle (classes 0, 2, 3, 6, 8, 9, 11 to
// 14), else 0.
int mip_has_special_rows(const MipSearch *search);

// Whether the product terms of a row share no column with its linear part
// nor with each other, a term of a column with itself being allowed: sets
// *flags to 1 when they do not, else 0.  marks holds one int per column,
// all 0 on entry, and is all 0 again on return.  Counts 2 units of work
// per linear column and 3 per term looked at, twice for the clean-up.
void products_disjoint(int32_t linear_count, const int32_t *linear_cols, int32_t term_count,
                       const int32_t *first_cols, const int32_t *second_cols, int32_t *marks,
                       int32_t *flags, WorkCounter *counter);
