// Where every point that could become a MIP solution enters the search:
// the submissions (checked at once, or queued on the node while a
// deterministic phase runs) and the candidate check, which decides whether
// a point is new, better, feasible enough and acceptable to lazy
// constraints and the user's MIPSOL callback, and installs it in the root
// search's pool.
//
// Objectives are in minimization form.  Force levels: 0 the point must be
// better than the incumbent cutoff; 1 checked and pooled even when not
// better, the MIPSOL callback always called; 2 as 1 with the callback only
// for a better point; 3 as 2 without the final violation test, the lazy
// test looking only at rows outside the LP; above 3 as 3 without that
// restriction.  Source 0 is the node's own LP solution.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct WorkCounter;

// Statuses of a candidate check.
constexpr int CANDIDATE_ACCEPTED = 1;
constexpr int CANDIDATE_NOT_TAKEN = 0;   // not better, too violated, inconsistent mapping
constexpr int CANDIDATE_REJECTED = -1;   // violates a lazy constraint or a new cut
constexpr int CANDIDATE_DUPLICATE = -2;  // held already, or a worse near copy of the incumbent

// The common body of the submissions.  node is the node the point belongs
// to (its record names the search); x a point of the search's model or
// null, x_orig one of the original model or null (one of them given).
// Outside a deterministic phase, and for a node without bound arrays of
// its own, the point is checked at once; else it is queued on the node:
// a point of another source than 0 is dropped unless its objective is
// below the worker's cutoff, and a queued model-space point lowers the
// worker's deferred objective.  *objective_out (may be null) receives obj
// when the point was accepted or queued.  0 or the first error.
int submit_solution(MipNode *node, MipWorker *worker, const double *x, const double *x_orig,
                    double obj, int32_t force, int32_t source, double *objective_out,
                    WorkCounter *work);
// submit_solution with force 0 and no original-space point.
int submit_heuristic_solution(MipNode *node, MipWorker *worker, const double *x, double obj,
                              int32_t source, double *objective_out, WorkCounter *work);
// submit_solution with force 1, source 0.
int submit_node_lp_solution(MipNode *node, MipWorker *worker, const double *x, double obj,
                            WorkCounter *work);
// submit_solution with force 0 and only an original-space point.
int submit_original_solution(MipNode *node, MipWorker *worker, const double *x_orig, double obj,
                             int32_t source, double *objective_out, WorkCounter *work);

// Hands the points queued on a private node (a heuristic's dive node) to
// node, in list order, under source, and empties the queue: a point of
// the search's model, else its original-space point.  *best is lowered
// to each objective accepted or queued.  0 or the first error (the rest
// of the queue is cleared without being handed over).
int submit_queued_points(Env *env, MipNode *private_node, MipNode *node, MipWorker *worker,
                         int32_t source, double *best, WorkCounter *work);

// The candidate check of x, a point of the search's model; *status one of
// the CANDIDATE_ codes.  node may be null.  0 or the first error.
int check_candidate_solution(MipSearch *search, MipNode *node, const double *x, int32_t force,
                             int32_t source, int scenario_step, int *status, WorkCounter *work);

// The lazy-constraint and callback step of the check: violated lazy rows
// reject; with call_callback set the user's MIPSOL callback sees x_root
// and x_orig (either may be null) with the source as its tag, and lazy
// constraints it adds reject the point.  *violated is 1 on rejection.
int check_lazy_and_callback(MipSearch *search, const double *x, const double *x_root,
                            const double *x_orig, int call_callback, int outside_lp_only,
                            int32_t source, int *violated, WorkCounter *work);

// A new array of the root search's column count (freed by the caller with
// env_free) holding x mapped up the chain.  0, 10001, or the mapping's
// error (*root_point null).
int uncrush_to_root_copy(Env *env, MipSearch *search, const double *x, double **root_point);

// Offers x_orig to the user's MIPSOL callback; *accepted is 0 when the
// callback added lazy constraints during the call.  Nothing is called, and
// the point is accepted, without a search and without a user callback.
// 0 or the callback's non-zero result.
int mipsol_callback_accepts(Model *model, MipSearch *search, const double *x_orig,
                            int *accepted, WorkCounter *work);

// Whether the user callback, when one is active, added rows in its last
// call (the count is reset at every call it takes).
bool callback_added_rows(const Env *env);

// Whether the constraint violation is within 10 FeasibilityTol and the
// variable violation within 10 IntFeasTol of env.
bool violations_within_tenfold(const Env *env, double constr_violation, double var_violation);

// Whether one of the n values of x lies at or beyond 1e30 in magnitude, the
// value of an infinite bound, or is not a number: such a point is never a
// solution.
bool point_has_infinite_value(const double *x, int32_t n);

