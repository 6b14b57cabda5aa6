// Node processing: what a worker does with one node it drew from the
// queue, from its bounds through the relaxation loop to a settled state,
// and the retirement of a processed node on the main thread.  The worker
// loop then submits an integral relaxation point, runs the node
// heuristics, branches and retires the node.
//
// Every routine returns 0 or an error code (10001 on a failed allocation);
// a callee's error is passed up unchanged and ends the routine.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// Brings the node to a settled state with the worker's relaxation.  A
// return of 0 with the search's termination test saying stop also ends the
// processing early; the node keeps the state it has then.
int mip_process_node(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation);

// Fills the node's tracked bounds (lower and upper over the columns of the
// search's model): from the parent's arrays when the parent record has
// them, else along the path from the search's root starting at the search
// domain's bounds.
int mip_node_compute_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);

// When the relaxation holds the node numbered `number` and its state is
// not 6, tightens lower and upper to the relaxation LP's column bounds.
int mip_node_pull_lp_bounds(double number, NodeRelaxation *relaxation, double *lower,
                            double *upper, WorkCounter *work);

// The column bounds of a relaxation LP as node processing reads them: n
// columns in the LP's stored form, the column scale (null: unscaled), and
// the columns the LP stores negated: while flipped is set, those whose
// infinity flags are exactly 1 (flags may be null: none).
struct NodeLpBounds {
    int32_t n = 0;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *col_scale = nullptr;
    int32_t flipped = 0;
    const uint8_t *flags = nullptr;
};

// The kernel of mip_node_pull_lp_bounds: each LP bound unscaled (times the
// column scale; beyond -+1e30 it becomes -+1e30), a negated column's
// bounds swapped and negated, then lower = max(lower, LP lower) and
// upper = min(upper, LP upper).  Work 4 per column.
void node_bounds_tighten_from_lp(const NodeLpBounds *lp, double *lower, double *upper,
                                 WorkCounter *work);

// Sends the node's own changes to the relaxation LP: per general change
// the column's current upper ('<') or lower (other senses) bound with the
// change's sense, each zero column its upper with '<', each one column its
// lower with '>'.
int mip_node_push_own_bounds(MipNode *node, NodeRelaxation *relaxation, const double *lower,
                             const double *upper, WorkCounter *work);

// Updates the per-column minimum and maximum of relaxation values and the
// per-row minimum slack with the node's relaxation solution: the search's
// arrays outside a parallel phase, the worker's copies during one.
// Nothing without a primal solution.
void mip_record_lp_value_ranges(MipNode *node, MipWorker *worker);

// The kernel: min/max over n columns of x and min over m rows of slack.
void lp_value_ranges_update(int32_t n, int32_t m, const double *x, const double *slack,
                            double *col_min, double *col_max, double *row_min);

// After the node cut loop: adds the node's deferred cuts and the
// stored cuts since the pool's mark that are not in the relaxation
// and that the node's point violates by more than 0.001 as rows, and
// solves the relaxation from the node's basis with those rows basic.  When
// the bound does not rise by min(1e-6 + 1e-6 |z|, 1e-4 (incumbent - z))
// over the node's objective z, the node loses its cut flag and its
// deferred cuts; otherwise (unless the relaxation became infeasible) its
// deferred cuts whose rows are basic go and the basic stored cuts are
// listed in the node's deferred buffer for the merge.  The rows are then
// deleted and the node's relaxation solved again.  Nothing for a model
// with a quadratic objective, a node without a row basis, or while the
// root cut loop raised the root bound by at most 1e-5 (1 + |first root
// objective|).
int mip_node_test_cuts(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                       WorkCounter *work);

// Excludes rows redundant on the node's bounds from the relaxation for the
// node's subtree (dynamic rows): they stay in the relaxation model but
// leave its solves until the next node of the dynamic-rows depth, or until
// a node's relaxation point violates one; the node is solved again without
// them.
int mip_node_exclude_rows(Env *env, MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                          WorkCounter *work);

// Rows over bounded columns: a column-wise matrix of n columns and m rows,
// the rows' senses and right-hand sides, the column bounds and the rows'
// basis statuses.
struct BoundedRowSystem {
    int32_t n = 0;
    int32_t m = 0;
    const int64_t *col_beg = nullptr;
    const int32_t *col_len = nullptr;
    const int32_t *row_ind = nullptr;
    const double *coef = nullptr;
    const char *sense = nullptr;
    const double *rhs = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    const int32_t *row_basis = nullptr;  // null: every row counts as basic
};

// The rows of the system that cannot bind on its column bounds: a '<' row
// whose largest activity is at most rhs + tol, a '>' row whose smallest
// activity is at least rhs - tol, an '=' row with both; only rows whose
// basis status is basic (0) count, and none with an infinite bound in the
// way.  scratch holds 4 m values.  rows receives them in ascending order;
// the count is returned.  Work 2 per nonzero and per row.
int32_t node_redundant_rows(const BoundedRowSystem *system, double tol, double *scratch,
                            int32_t *rows, WorkCounter *work);

// Solves the node relaxation again with every option off, keeping the
// node's iteration statistics.
int mip_node_resolve_lp(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                        WorkCounter *work);

// Drops the node's general changes from position `first` on that do not
// bind at the relaxation solution and cut off a small part of the column's
// range; sets the dropped-change flag when any goes.  Only for a node that
// is not its search's root node and has a primal solution.
int mip_node_prune_local_changes(MipNode *node, int32_t first, WorkCounter *work);

// What mip_node_prune_local_changes reads of one node: the reference
// bounds (the parent's tracked bounds, else the search domain's), the
// relaxation point, the threshold and the marks of columns that occur in
// a product term (null: none).
struct LocalChangeContext {
    const double *lower = nullptr;
    const double *upper = nullptr;
    const double *x = nullptr;
    const uint8_t *product_columns = nullptr;
    double threshold = 0.5;
};

// The kernel: compacts the kept changes of node from `first` on in order
// and shrinks the change list; *dropped is the number dropped.  Work 5 per
// dropped change and, when any were dropped, 2 per column of the zero and
// one lists.  0 or 10001 (the list then compacted but not shrunk).
int node_prune_changes_with(Env *env, MipNode *node, int32_t first,
                            const LocalChangeContext *context, int32_t *dropped,
                            WorkCounter *work);

// The test for one change (column, sense, value) against lower, upper and
// x: kept when the change binds at x, or when the part of the range it
// cuts off is at most the range times the threshold (at least 0.95 with
// strict).  product_columns (may be null) marks columns of product terms,
// whose changes are always kept.
bool local_change_worth_keeping(const uint8_t *product_columns, const double *lower,
                                const double *upper, const double *x, int32_t column, char sense,
                                double value, double threshold, bool strict);

// Counts, over the columns fixed on the node's bounds, binaries fixed at
// a value other than 1 (f0), binaries fixed at 1 (f1) and other columns
// (g); the worker's examined count goes up by one, and its dominant count
// when f1 > 1.5 g and f1 > 1.5 f0 + 1.  The counts are the statistics
// slots of the search outside a parallel phase, of the worker's copy
// during one.  Work 3 per column, charged to the worker's counter.
void mip_node_fixing_statistics(int32_t columns, const char *types, const double *lower,
                                const double *upper, MipWorker *worker);

// The statistics block node processing charges for a worker: the worker's
// copy during a parallel phase (when it has one), the search's otherwise.
double *mip_node_stats_block(MipWorker *worker);

// Retires a processed node on the main thread: the callbacks, the cutoff
// test against the incumbent, the deferred buffer's merge, the counts of
// the search, the bound of the queue, the node log line when print is
// set, the pseudocost observation and the node's lifecycle.  *node is
// cleared: afterwards the node belongs to its live children (kept at the
// branched level), to the queue (requeued), or is gone.
int mip_node_retire(MipSearch *search, MipWorker *worker, MipNode **node, int print);
