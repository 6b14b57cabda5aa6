// The small kernels of node processing over a node's bounds and its
// relaxation solution: bounds read back from the relaxation LP, the ranges
// of relaxation values seen in the tree, the pruning of local bound
// changes that do not bind, and the fixing statistics.
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/node_processing.h"
#include "model/model.h"
#include "runtime/env.h"

// Brings each LP bound back to the model's space by undoing scaling, then clamping, then undoing
// the column flip, and intersects it with the caller's arrays. Bounds only ever tighten, so the
// call can be repeated for several nodes along a path.
void node_bounds_tighten_from_lp(const NodeLpBounds *lp, double *lower, double *upper,
                                 WorkCounter *work) {
    const int32_t n = lp->n;
    for (int32_t j = 0; j < n; j++) {
        double lo = lp->lb[j];
        double hi = lp->ub[j];
        if (lp->col_scale != nullptr) {
            lo *= lp->col_scale[j];
            hi *= lp->col_scale[j];
        }
        // Scaling can carry an infinite bound past the limit: 1e30 times 4 gives 4e30, which is
        // cut back to 1e30.
        if (lo < -1e30) lo = -1e30;
        if (hi > 1e30) hi = 1e30;
        // A flipped column holds the negated variable, so its range is negated and its ends swap:
        // [2, 5] becomes [-5, -2]. The old lower bound is saved first because lo is overwritten
        // before hi needs it.
        if (lp->flipped != 0 && lp->flags != nullptr && lp->flags[j] == 1) {
            const double t = lo;
            lo = -hi;
            hi = -t;
        }
        // No crossing is tested here; lower[j] may end above upper[j].
        if (lo > lower[j]) lower[j] = lo;
        if (hi < upper[j]) upper[j] = hi;
    }
    work_counter_charge(work, 4.0 * n);
}

// Widens the running ranges in place, so the arrays need start values before the first call. Rows
// have only a minimum, and a null slack still updates the columns.
void lp_value_ranges_update(int32_t n, int32_t m, const double *x, const double *slack,
                            double *col_min, double *col_max, double *row_min) {
    for (int32_t j = 0; j < n; j++) {
        if (x[j] < col_min[j]) col_min[j] = x[j];
        if (x[j] > col_max[j]) col_max[j] = x[j];
    }
    if (slack == nullptr) return;
    for (int32_t i = 0; i < m; i++)
        if (slack[i] < row_min[i]) row_min[i] = slack[i];
}

// Feeds the node's relaxation point into the worker's ranges during a parallel phase and into the
// search's otherwise. A node without a relaxation solution adds nothing.
void mip_record_lp_value_ranges(MipNode *node, MipWorker *worker) {
    MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->lp_data == nullptr || rec->lp_data->x == nullptr) return;
    MipSearch *search = rec->search;
    const Model *model = search->header.model;
    if (model == nullptr) return;
    const int32_t n = model->data->num_vars;
    // The solution may have been read with fewer rows than the model has
    // now (cuts added since): only the rows it covers are compared.
    int32_t m = model->data->num_constrs;
    if (rec->lp_data->row_count < m) m = rec->lp_data->row_count;
    if (mip_in_parallel_phase(search) && worker != nullptr &&
        !worker->phase.value_ranges.empty()) {
        // One block holds n column minima, n column maxima and then the row minima: with n = 3
        // they start at 0, 3 and 6. The 64-bit product keeps the last offset from overflowing.
        double *ranges = worker->phase.value_ranges.data();
        lp_value_ranges_update(n, m, rec->lp_data->x, rec->lp_data->slack, ranges, ranges + n,
                               ranges + 2 * static_cast<int64_t>(n));
        return;
    }
    MipRelaxationRanges &r = search->ranges;
    if (r.lp_value_min.empty() || r.lp_value_max.empty()) return;
    // Without a slack array the row count is passed as 0, so the row minima are never indexed.
    lp_value_ranges_update(n, r.lp_slack_min.empty() ? 0 : m, rec->lp_data->x,
                           rec->lp_data->slack, r.lp_value_min.data(), r.lp_value_max.data(),
                           r.lp_slack_min.data());
}

// Keeps a change that binds at x, and otherwise one that narrows the column enough: the range
// left, value - lower for '<', may be at most share of the old range. On [0, 10] with x = 2 and
// threshold 0.8, '<' 7 leaves 7 <= 8 and stays, while '<' 9 leaves 9 > 8 and goes.
bool local_change_worth_keeping(const uint8_t *product_columns, const double *lower,
                                const double *upper, const double *x, int32_t column, char sense,
                                double value, double threshold, bool strict) {
    const int32_t j = column;
    double cut_off = -1.0;  // the part of the range the change cuts off; -1 when it binds
    // A marked product column skips the binding test, so its change passes like a binding one: -1
    // is below any non-negative range.
    if (product_columns == nullptr || product_columns[j] == 0) {
        if (sense == '<') {
            if (value - x[j] > 1e-10) cut_off = value - lower[j];
        } else if (x[j] - value > 1e-10) {
            cut_off = upper[j] - value;
        }
    }
    // strict lifts the share to at least 0.95, which lets more changes through: in the example
    // above '<' 9 would stay, as 9 <= 9.5.
    const double share = strict ? std::fmax(threshold, 0.95) : threshold;
    return (upper[j] - lower[j]) * share >= cut_off;
}

// Compacts the list in place, keeping the order of the survivors and leaving the entries before
// first untouched.
int node_prune_changes_with(Env *env, MipNode *node, int32_t first,
                            const LocalChangeContext *context, int32_t *dropped,
                            WorkCounter *work) {
    *dropped = 0;
    if (first < 0) first = 0;
    NodeBoundChange *changes = node->changes.data();
    int32_t kept = first;
    for (int32_t k = first; k < node->change_count; k++) {
        // Copied by value because the compaction writes into the same array; kept never passes k,
        // so no unread entry is overwritten.
        const NodeBoundChange c = changes[k];
        if (local_change_worth_keeping(context->product_columns, context->lower, context->upper,
                                       context->x, c.column, c.sense, c.value, context->threshold,
                                       false)) {
            changes[kept++] = c;
        } else {
            ++*dropped;
        }
    }
    // With nothing dropped, the flag, the list's size and the work count stay as they were.
    if (*dropped == 0) return 0;
    node->change_count = kept;
    node->flags |= NODE_FLAG_DROPPED_CHANGE;
    work_counter_charge(work, 5.0 * *dropped + 2.0 * (node->zero_count + node->one_count));
    // The handle's lists fit exactly; a failed shrink keeps the larger
    // block, which is still correct.
    return node->changes.resize(env, kept);
}

// mip_process_node passes the change count from before its processing as first, so branching
// changes already in the node are not candidates.
int mip_node_prune_local_changes(MipNode *node, int32_t first, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->search == nullptr) return 0;
    MipSearch *search = rec->search;
    if (search->root.root_node == node) return 0;
    if (rec->lp_data == nullptr || rec->lp_data->x == nullptr) return 0;
    LocalChangeContext context;
    // The parent's bounds are the measure because the node's own already include the changes:
    // there a '<' change would seem to leave the whole range.
    mip_node_parent_bounds(node, &context.lower, &context.upper);
    if (context.lower == nullptr || context.upper == nullptr) return 0;
    context.x = rec->lp_data->x;
    // No product-term map exists yet: no column is marked.
    context.product_columns = nullptr;
    context.threshold = search->header.env->pv.KEST_PAR_LOCALBDTHR;
    int32_t dropped = 0;
    return node_prune_changes_with(search->header.env, node, first, &context, &dropped, work);
}

// Gives the block that statistics go to: the worker's own during a parallel phase if it has one,
// else the search's. The pointer is borrowed.
double *mip_node_stats_block(MipWorker *worker) {
    MipSearch *search = worker->thread.search;
    if (mip_in_parallel_phase(search) && !worker->phase.stats.empty())
        return worker->phase.stats.data();
    return search->stats;
}

void mip_node_fixing_statistics(int32_t columns, const char *types, const double *lower,
                                const double *upper, MipWorker *worker) {
    int32_t f0 = 0;
    int32_t f1 = 0;
    int32_t g = 0;
    for (int32_t j = 0; j < columns; j++) {
        // Fixed means exactly equal bounds; a nearly closed range does not count.
        if (lower[j] != upper[j]) continue;
        if (types[j] == 'B') {
            // A binary fixed at any value other than exactly 1.0 is counted with the zeros.
            if (lower[j] == 1.0)
                f1++;
            else
                f0++;
        } else {
            g++;
        }
    }
    work_counter_charge(worker->work.work, 3.0 * columns);
    double *stats = mip_node_stats_block(worker);
    stats[MIP_STAT_FIXING_NODES] += 1.0;
    // Ones must clearly outnumber both other groups. With g = 2, ten ones pass against five zeros
    // (10 > 8.5) but not against six (10 > 10 fails); the + 1.0 also means a single one is never
    // enough.
    if (f1 > 1.5 * g && f1 > 1.5 * f0 + 1.0) stats[MIP_STAT_FIXING_ONE_NODES] += 1.0;
}

// Finds rows that the column bounds alone already satisfy, by comparing each row's extreme
// activities with its right-hand side. The caller supplies 4 * m doubles of scratch and room for m
// entries in rows, which is filled in ascending order.
int32_t node_redundant_rows(const BoundedRowSystem *system, double tol, double *scratch,
                            int32_t *rows, WorkCounter *work) {
    const int32_t n = system->n;
    const int32_t m = system->m;
    const int64_t *col_beg = system->col_beg;
    const int32_t *col_len = system->col_len;
    const int32_t *row_ind = system->row_ind;
    const double *coef = system->coef;
    const char *sense = system->sense;
    const double *rhs = system->rhs;
    const double *lower = system->lower;
    const double *upper = system->upper;
    const int32_t *row_basis = system->row_basis;
    // scratch: the smallest and the largest activity of each row, and the
    // count of infinite contributions to each (as doubles).
    double *lo = scratch;
    double *hi = scratch + m;
    double *lo_inf = scratch + 2 * static_cast<int64_t>(m);
    double *hi_inf = scratch + 3 * static_cast<int64_t>(m);
    for (int32_t i = 0; i < 4 * m; i++) scratch[i] = 0.0;
    int64_t nonzeros = 0;
    for (int32_t j = 0; j < n; j++) {
        const bool lo_finite = lower[j] > -1e30;
        const bool hi_finite = upper[j] < 1e30;
        for (int64_t k = col_beg[j]; k < col_beg[j] + col_len[j]; k++) {
            const int32_t i = row_ind[k];
            const double a = coef[k];
            // The bound each extreme activity takes from this column.
            const bool lo_from_lower = a > 0;
            // A negative coefficient swaps the bounds: for 2x - y with both in [0, 1], the largest
            // activity is 2 * 1 - 0 = 2, so the row 2x - y <= 2 is redundant.
            const double lo_bound = lo_from_lower ? lower[j] : upper[j];
            const double hi_bound = lo_from_lower ? upper[j] : lower[j];
            const bool lo_ok = lo_from_lower ? lo_finite : hi_finite;
            const bool hi_ok = lo_from_lower ? hi_finite : lo_finite;
            // A stored zero must not reach the counts below, or an unbounded column would make the
            // row look unbounded too.
            if (a == 0.0) continue;
            // Infinite bounds are counted instead of added, so the sums stay finite and one such
            // contribution is enough to rule out that side.
            if (lo_ok)
                lo[i] += a * lo_bound;
            else
                lo_inf[i] += 1.0;
            if (hi_ok)
                hi[i] += a * hi_bound;
            else
                hi_inf[i] += 1.0;
        }
        nonzeros += col_len[j];
    }
    int32_t count = 0;
    for (int32_t i = 0; i < m; i++) {
        // Only rows with basis status 0, the basic ones, are candidates; without a basis every row
        // is tested.
        if (row_basis != nullptr && row_basis[i] != 0) continue;
        const bool below = hi_inf[i] == 0 && hi[i] <= rhs[i] + tol;
        const bool above = lo_inf[i] == 0 && lo[i] >= rhs[i] - tol;
        // An equality needs both tests, so its activity must be pinned to the right-hand side
        // within tol.
        const bool redundant =
            sense[i] == '<' ? below : (sense[i] == '>' ? above : (below && above));
        if (redundant) rows[count++] = i;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(nonzeros) + 2.0 * m);
    return count;
}
