// The small routines with which the branching choice scores and narrows
// the candidates of a node, and a few that other parts of the search share
// with it: the dual estimate of moving a column, the pseudocost estimates
// of the candidate list, the two cost sums of an SOS branching, one row of
// a node's relaxation (a model row or an active cut), the count of
// fractional columns on a tight unit row, the candidate filters, the row
// pair of a row-pair branching, fixings from one-pivot child bounds and
// the number of extra search threads in use.
//
// The candidate list of a node is the node's relaxation result
// (NodeLpData): the candidate columns and, per list position, the down and
// up estimates and the down and up child bounds.  A filter keeps the
// candidates it prefers at the front in the order met, moves their
// per-position entries with them (and the optional 64-bit array where the
// filter takes one) and shortens the count.  Pseudocost tables are the
// worker's copies in a deterministic phase, else the search's.
//
// strong_branch_score, the product score of a down and an up gain, is
// declared in branching.h.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipNodeRecord;
struct MipSearch;
struct MipWorker;
struct ModelData;
struct NodeLpData;
struct NodeRelaxation;
struct PseudocostTable;
struct WorkCounter;

// ---- Scores and estimates (branch_estimates.cpp) ----

// What moving column j of the relaxation model L down by dd and up by du
// costs, from the rows of L in which j has a nonzero.  Dual mode (all_rows
// 0 and the node's relaxation result has row duals): the objective term of
// j and, per tight row (absolute slack at most 0.001), the row's dual;
// activity mode: per row the room between its minimal activity over the
// node's bounds and its right-hand side, cached in *cache (2 values per
// row of L, made zeroed on first use, kept by the caller between calls).
// Rows of the model's excluded-row set are skipped.  Charges 5 units per
// nonzero of the column.  0, or 10001 when the cache cannot be made (the
// outputs then hold the sums reached so far).
int dual_pseudocost_estimate(MipNode *node, const NodeRelaxation *relaxation, int all_rows,
                             int32_t j, double dd, double du, EnvArray<double> *cache,
                             double *out_down, double *out_up, WorkCounter *work);

// The pseudocost estimates of the first k candidates of the node's
// relaxation result into its per-position estimate arrays (the objective
// table with the reduced-cost one; an estimate above 1e-6 of a column
// whose strong-branching result is cached at its value is raised by the
// factor 1.0001), 0 for the positions from k to the list's end, and the
// estimates marked ready.  Nothing without the arrays or the objective
// table.  4 units per estimated and 2 per zeroed candidate.
void branch_candidate_estimates(MipNode *node, MipWorker *worker, int32_t k,
                                const int32_t *list, WorkCounter *work);

// The left and right cost sums of branching on SOS s of the model data
// (members in order) at the primal values x, with threshold t: the
// members between the first and the last one with |x| > t split at the
// middle (for type 2 the middle member belongs to neither part); each
// member of a part with |x| > t adds 1e-5 plus its cost.  Cost: |x| times
// the down estimate of the table at 0.5.
void sos_branch_pseudocost_sums(const MipWorker *worker, int32_t s, const ModelData *data,
                                double t, const double *x, const PseudocostTable *table,
                                double *out_left, double *out_right);
// The same with the cost the down plus the up output of
// dual_pseudocost_estimate at max(x, 0) and max(-x, 0), over the node's
// relaxation result and the search model's SOS (threshold IntFeasTol of
// the search's environment).  0 or the estimate's error, which ends the
// sums where they are.  2 units per member scanned for the ends, 5 per
// member of the parts.
int sos_branch_dual_sums(MipNode *node, const NodeRelaxation *relaxation, int all_rows, int32_t s,
                         EnvArray<double> *cache, double *out_left, double *out_right,
                         WorkCounter *work);

// Row i of the search's node relaxation, each output optional: below the
// search model's row count m the model row from its row-wise copy (in
// stored form), whose given sense reads '=' when the search domain leaves
// its slack no room (upper bound at most 1e-10, or lower bound at least
// -1e-10 for a '>' row held as given), depth 0; from m on cut i - m of the
// active cut pool with its rank as depth.  A row that does not exist gives
// length 0.
void mip_get_lp_row(MipSearch *search, int32_t i, int32_t *out_length, const int32_t **out_ind,
                    const double **out_val, double *out_rhs, char *out_sense, int32_t *out_depth);

// The number of fractional columns (x - floor(x + 1e-5) > 1e-5) of row r
// when the row is a tight unit row: all its entries binary (the row's
// binary part starts at its begin), every coefficient within 1e-10 of 1,
// right-hand side within 1e-10 of 1, and an equality or a slack
// (x[columns + r]) of at most 1e-6; else -1.  memo holds one entry per row
// (0 not known yet) and keeps the answer.  2 units per entry scanned.
int32_t unit_row_fraction_count(const ModelData *data, int32_t *memo, const double *x, int32_t r,
                                WorkCounter *work);

// The searches that run beside this one on threads of their own: its
// background jobs and its helper searches (the search itself not
// counted).
int32_t active_search_threads(const MipSearch *search);

// ---- Candidate filters and LP-based choices (branch_filters.cpp) ----

// Keeps the candidates whose column type (col_types) is not 'C' when
// there is one.
void branch_keep_integer_candidates(const char *col_types, NodeLpData *lp, int32_t *count,
                                    int32_t *list);

// Keeps the candidates whose equality rows hold the fewest unfixed columns
// (upper bound above lower bound + 1e-6 in the node's bounds), when that
// fewest is below the column count.  0 or 10001 (the list as it was).
int branch_keep_tight_row_candidates(MipNodeRecord *record, int32_t *count, int32_t *list,
                                     WorkCounter *work);

// Moves the candidates that still need strong branching
// (pseudocost_unreliable with the objective table) together.  With extra
// 0: among the first start candidates, to the front; first 0.  With extra
// above 0 the list has a first segment of start and a second of extra
// candidates: those of the first segment gather at its end and those of
// the second at its beginning, forming one block from *out_first on.
// bounds (two arrays, may be null) move along.
void branch_gather_unreliable(MipNode *node, MipWorker *worker, int32_t *list, int32_t start,
                              int32_t extra, double *bounds[2], int32_t *out_first,
                              int32_t *out_count, WorkCounter *work);

// Keeps the candidates whose symmetry orbit (orbit_of, per column; a
// negative entry is an orbit of its own) holds the most candidates, when
// that is above 1.  extra (may be null) moves along.  0 or 10001.
int branch_keep_largest_orbit(int32_t num_cols, Env *env, NodeLpData *lp,
                              const int32_t *orbit_of, int32_t *count, int32_t *list,
                              int64_t *extra, WorkCounter *work);

// Keeps the candidates whose range of values at solved nodes is widest
// relative to their domain: r = max(0, min(1000, hi - lo)) /
// max(1, min(1000, ub - lb)) + 1 with the kept ones at r >= L max r -
// 2e-8 (L 0.9999999999 at level 0, 0.8 at level 1, else 0.5).
void branch_keep_wide_range(MipSearch *search, NodeLpData *lp, MipWorker *worker,
                            int32_t *count, int32_t *list, int64_t *extra, int32_t level,
                            WorkCounter *work);

// Keeps the candidates whose Gomory mixed-integer cut (from the
// candidate's tableau row) is nearly the most efficacious, within a work
// budget of the search's total work; *scores is the buffer of the scores
// (made here, kept by the caller for later calls at the node).  Nothing
// when KEST_PAR_GMICUTBRANCH is 0.  0, 10001, or the scoring's error.
int branch_gomory_filter(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                         int32_t *count, int32_t *list, EnvArray<double> *scores, int wide,
                         int32_t level, WorkCounter *work);

// The pair of rows for a row-pair branching on column j at the primal
// values x (columns then row slacks): a tight unit row of j with at least
// 6 fractional columns, and the row that shares the most promising pair
// of its fractional columns with it; *out_kind becomes BRANCH_ROW_PAIR
// when both are found, the outputs are left as they are otherwise.  0 or
// 10001.
int branch_select_row_pair(MipSearch *search, const double *x, MipWorker *worker, int32_t j,
                           int32_t *out_row1, int32_t *out_row2, int32_t *out_kind,
                           WorkCounter *work);

// Raises the recorded child bounds of column j (pair: down, up) to the
// one-pivot bounds of the relaxation when it is solved to optimality, and
// fixes j at the node to the side whose child bound is 1e100 or above the
// incumbent objective (lower bound ceil(x) when the down child is out,
// upper bound floor(x) when the up child is).  0 or the error of the
// bound change (the first change may already stand).
int branch_one_pivot_fixing(MipNode **node, NodeRelaxation *relaxation, int32_t j,
                            double pair[2], WorkCounter *work);

// ---- Gomory scores of candidates (gomory_scores.cpp) ----

// For each candidate column, the efficacy 1 / norm of the Gomory
// mixed-integer cut of its tableau row in the relaxation's optimal basis
// (multiplier 1, the cut over the distances of the nonbasic variables from
// their bounds): 0 for a candidate within 1e-4 of an integer, one that is
// not basic, a column the LP stores negated, or one whose row holds a free
// nonbasic or another basic variable; 1 / sqrt(1e-13) for a row without
// nonbasic entries.  x holds the columns then the row slacks of the
// relaxation; scores one per candidate.  *done becomes 1 when every
// candidate was scored (the scores mean nothing otherwise): not without a
// solved relaxation with a factor of the member's build, with fewer than 1 row
// or 3 columns, or beyond 1333333333 nonzeros.  0, 10001 or the error of a
// basis-inverse row.
int gomory_branch_scores(MipNode *node, NodeRelaxation *relaxation, const double *x,
                         int32_t count, const int32_t *candidates, double *scores, int32_t *done,
                         WorkCounter *work);
// The extended member: the same scores from the extended workspace's
// tableau row in 80-bit arithmetic (each term of the sum of squares too;
// the sum and the scores double).
int gomory_branch_scores_ext(MipNode *node, NodeRelaxation *relaxation, const double *x,
                             int32_t count, const int32_t *candidates, double *scores,
                             int32_t *done, WorkCounter *work);
// The precision selector: *done 0, then nothing without a simplex
// workspace; gomory_branch_scores_ext for an extended workspace, else
// gomory_branch_scores.
int gomory_branch_scores_dispatch(MipNode *node, NodeRelaxation *relaxation, const double *x,
                                  int32_t count, const int32_t *candidates, double *scores,
                                  int32_t *done, WorkCounter *work);
