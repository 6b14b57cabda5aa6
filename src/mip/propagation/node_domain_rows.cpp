// The rows of a node domain: their activities summed over the current
// bounds, the slack bounds those imply, and the initial propagation after
// a rebuild.
#include <cmath>

#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

// Positions run over the columns, then the slacks of model rows, then those of cuts and nonlinear
// rows. view.types covers the first two groups, while the model's own types cover columns only, so
// other slacks count as continuous.
char domain_position_type(const NodeDomain *domain, int32_t position) {
    const int32_t nm = domain->counts.num_cols + domain->counts.num_model_rows;
    if (position >= nm) return 'C';
    if (domain->view.types != nullptr) return domain->view.types[position];
    if (position < domain->counts.num_cols) return domain->view.model->data->lin.vtype[position];
    return 'C';
}

// The tolerance grows with the spread of the row's activity but not below 1e-4: a spread of 5000
// gives 0.005, a spread of 20 still gives 1e-4.
double domain_row_tolerance(const NodeDomain *domain, int32_t row) {
    const double range = domain->activity.max_activity[row] - domain->activity.min_activity[row];
    return 1e-6 * (range > 100.0 ? range : 100.0);
}

double domain_round_upper(const NodeDomain *domain, int32_t position, double value) {
    if (domain_position_type(domain, position) == 'C') return value;
    // Adding int_tol first keeps an integer that was just missed through rounding: with 1e-5,
    // 2.999999 becomes 3 while 2.7 becomes 2.
    return std::floor(value + domain->setup.int_tol);
}

double domain_round_lower(const NodeDomain *domain, int32_t position, double value) {
    if (domain_position_type(domain, position) == 'C') return value;
    // The mirror case: with int_tol 1e-5, 3.000001 stays at 3 and 3.2 goes up to 4.
    return std::ceil(value - domain->setup.int_tol);
}

// The slack is rhs - activity, so a lower bound of zero or more states activity <= rhs. The small
// margin accepts a zero blurred by rounding.
bool domain_first_side_active(const NodeDomain *domain, int32_t row) {
    return domain->bounds.lower[domain->counts.num_cols + row] > -1e-10;
}

// An upper slack bound of zero or less states activity >= rhs; an equality row has both sides
// active.
bool domain_second_side_active(const NodeDomain *domain, int32_t row) {
    return domain->bounds.upper[domain->counts.num_cols + row] < 1e-10;
}

void domain_store_row_sums(NodeDomain *domain, int32_t row, double rhs, const DomainRowSums &sums) {
    NodeDomainActivities &a = domain->activity;
    double min_act = sums.min_sum;
    double max_act = sums.max_sum;
    // Taking the right-hand side off here lets the propagators compare activities with 0. A
    // negligible one is skipped, leaving the sums exactly as they were added.
    if (rhs > DOMAIN_TINY || rhs < -DOMAIN_TINY) {
        min_act = domain_round_min(min_act - rhs);
        max_act = domain_round_max(max_act - rhs);
    }
    // If the matching count is not zero, this holds only the finite part of the sum and is no
    // bound until the count has been looked at.
    a.min_activity[row] = min_act;
    a.max_activity[row] = max_act;
    a.min_inf[row] = sums.min_inf;
    a.max_inf[row] = sums.max_inf;
    a.row_range[row] = sums.range;
}

namespace {

void sum_entries(const NodeDomain *d, int64_t count, const int32_t *cols, const double *vals,
                 DomainRowSums *s) {
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    for (int64_t k = 0; k < count; k++) {
        const double a = vals[k];
        if (a == 0.0) continue;
        const int32_t j = cols[k];
        domain_add_term(a, lo[j], up[j], &s->min_sum, &s->min_inf, &s->max_sum, &s->max_inf);
        const double width = up[j] - lo[j];
        // An infinite bound makes the range 1e100, so the test of room against row_range does not
        // cut off a row that could still bound this column.
        const double term_range =
            lo[j] <= -DOMAIN_INF || up[j] >= DOMAIN_INF ? 1e100 : std::fabs(a) * width;
        if (term_range > s->range) s->range = term_range;
    }
}

// Stores the sums of row r less its right-hand side, and tightens the
// row's slack by them: slack = rhs - activity lies in [-max, -min].
void store_row(NodeDomain *d, int32_t r, double rhs, const DomainRowSums &s) {
    NodeDomainActivities &a = d->activity;
    domain_store_row_sums(d, r, rhs, s);
    const double min_act = a.min_activity[r];
    const double max_act = a.max_activity[r];
    const int32_t p = d->counts.num_cols + r;
    double &lo = d->bounds.lower[p];
    double &up = d->bounds.upper[p];
    // With rhs 10 and activity in [4, 15] the stored values are -6 and 5, so the slack lies in
    // [-5, 6]. An infinite contribution leaves that end open, and existing slack bounds are only
    // ever narrowed.
    const double implied_up = s.min_inf > 0 ? 1e30 : -min_act;
    if (implied_up < up) up = implied_up;
    if (s.max_inf == 0 && -max_act > lo) lo = -max_act;
    // New sums may leave a different room, so the binary scan has to start from the first entry
    // again. Only linear rows use these cursors.
    if (r < d->counts.num_linear_rows) {
        a.binary_cursor[0][r] = 0;
        a.binary_cursor[1][r] = 0;
    }
}

void sum_model_row(NodeDomain *d, int32_t r, WorkCounter *work) {
    const LinearMatrix &mat = d->view.model->data->matrix;
    const int64_t b = mat.row_beg[r];
    const int64_t e = mat.row_end[r];
    DomainRowSums s;
    sum_entries(d, e - b, mat.row_col + b, mat.row_coef + b, &s);
    // The sense fixes which sides of the slack hold: '<' slack >= 0, '>'
    // slack <= 0, '=' both.  A '>' row stored negated is a '<' row of its
    // stored coefficients.
    const int32_t p = d->counts.num_cols + r;
    char sense = d->view.row_senses[r];
    if (sense == '>' && model_row_negated(d->view.model->data, r)) sense = '<';
    if (sense != '>' && d->bounds.lower[p] < 0.0) d->bounds.lower[p] = 0.0;
    if (sense != '<' && d->bounds.upper[p] > 0.0) d->bounds.upper[p] = 0.0;
    store_row(d, r, d->view.rhs[r], s);
    work_counter_charge(work, 5.0 * static_cast<double>(e - b));
}

void sum_cut_row(NodeDomain *d, int32_t r, WorkCounter *work) {
    const PoolCut *cut = d->view.cut_pool->list.cuts[r - d->counts.num_model_rows];
    DomainRowSums s;
    sum_entries(d, cut->len, cut->ind.data(), cut->val.data(), &s);
    // No sense is applied for a cut: the slack bounds already in place say which sides hold, and
    // the activity just narrows them.
    store_row(d, r, cut->rhs, s);
    work_counter_charge(work, 5.0 * cut->len);
}

void sum_objective(NodeDomain *d) {
    NodeDomainObjective &o = d->objective;
    // Both ends start from the constant, so the sums compare directly with the objective limits.
    o.obj_min_activity = o.objective_constant;
    o.obj_max_activity = o.objective_constant;
    o.obj_min_inf = 0;
    o.obj_max_inf = 0;
    const double *c = d->view.objective;
    for (int32_t j = 0; j < d->counts.num_cols; j++) {
        if (c[j] == 0.0) continue;
        domain_add_term(c[j], d->bounds.lower[j], d->bounds.upper[j], &o.obj_min_activity,
                        &o.obj_min_inf, &o.obj_max_activity, &o.obj_max_inf);
    }
}

// The search's class bits of the domain's model rows, once the search
// has classified them; null before that or for another model.
const uint32_t *search_row_classes(const NodeDomain *d) {
    const MipSearch *search = d->setup.search;
    if (search == nullptr || search->header.model != d->view.model) return nullptr;
    const EnvArray<uint32_t> &classes = search->analysis.row_class;
    // The array must cover every model row, since queue_rows indexes it by row without a further
    // check.
    if (classes.empty() || classes.capacity() < d->counts.num_model_rows) return nullptr;
    return classes.data();
}

// A model row of two entries with a binary among them, which the initial
// queue leaves to the search's implications and cliques.
constexpr uint32_t PAIR_ROW_CLASS = ROW_CLASS_TWO_ENTRIES | ROW_CLASS_SOME_BINARY;

// The columns whose bounds lie inside the search domain's pass on the
// consequences of their tightening through the search's cliques and
// implications, which stand in for the two-entry rows the initial queue
// leaves out.  A binary counts as fixed at 1 when its lower bound is above
// 0.5, else at 0.  An infeasible consequence sets the flag and ends the
// scan.
void scan_tightened_columns(NodeDomain *d, WorkCounter *work) {
    // The search is used without a null test: the caller comes here only after search_row_classes
    // gave a result, which requires one.
    MipSearch *search = d->setup.search;
    const ImplicationTable *table = search->parts.implications;
    const NodeDomain *node = table != nullptr ? table->domain : nullptr;
    // Comparing a domain with itself would find no tightening, and one with another number of
    // columns cannot be matched by index.
    if (node == nullptr || node == d || node->counts.num_cols != d->counts.num_cols) return;
    const double *node_lo = node->bounds.lower.data();
    const double *node_up = node->bounds.upper.data();
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const int32_t level = d->setup.level;
    int32_t scanned = 0;
    for (int32_t j = 0; j < d->counts.num_cols; j++) {
        scanned++;
        const bool raised = lo[j] > node_lo[j] + 1e-10;
        const bool lowered = up[j] < node_up[j] - 1e-10;
        if (!raised && !lowered) continue;
        int infeasible = 0;
        if (domain_position_type(d, j) == 'B') {
            // A binary at [1, 1] gives 1 and one at [0, 0] gives 0. An unchanged one was skipped
            // above, so an unfixed binary does not normally get this far.
            const int32_t value = lo[j] > 0.5 ? 1 : 0;
            infeasible = domain_propagate_cliques(d, j, value, level, 0, work);
            if (infeasible == 0)
                infeasible = domain_propagate_binary_implications(d, j, value, level, 0, work);
        } else {
            if (raised)
                infeasible = domain_propagate_bound_implications(d, j, '>', lo[j], level, 0, work);
            // Both ends of a general column may have moved, and each has its own implications; the
            // second is followed only if the first found no conflict.
            if (infeasible == 0 && lowered)
                infeasible = domain_propagate_bound_implications(d, j, '<', up[j], level, 0, work);
        }
        if (infeasible != 0) {
            d->state.infeasible = 1;
            break;
        }
    }
    work_counter_charge(work, 4.0 * scanned);
}

void queue_rows(NodeDomain *d, int32_t first_row, bool nonlinear) {
    const NodeDomainActivities &a = d->activity;
    const uint32_t *classes = search_row_classes(d);
    for (int32_t r = first_row; r < d->counts.num_linear_rows; r++) {
        // Both bits must be set: a two-entry row without a binary is still queued, as is a longer
        // row with one.
        if (classes != nullptr && r < d->counts.num_model_rows &&
            (classes[r] & PAIR_ROW_CLASS) == PAIR_ROW_CLASS)
            continue;
        // From two infinite contributions on, propagating a linear side deduces nothing, so
        // queueing it would be wasted work.
        if (a.min_inf[r] < 2 && domain_first_side_active(d, r)) index_set_add(d->queue, r);
        if (a.max_inf[r] < 2 && domain_second_side_active(d, r)) index_set_add(d->queue, ~r);
    }
    // Nonlinear rows are queued whatever their infinite counts, because their propagator carries
    // on with a room of 1e100 in that case.
    for (int32_t r = d->counts.num_linear_rows; nonlinear && r < d->counts.cap_rows; r++) {
        if (domain_first_side_active(d, r)) index_set_add(d->queue, r);
        if (domain_second_side_active(d, r)) index_set_add(d->queue, ~r);
    }
}

}  // namespace

// Without a source, all rows are summed and queued. With one, the model rows keep or copy its
// activities and only cut rows are queued, so the source must have the same model rows and column
// bounds that fit those activities. Returns 0 even if the domain is infeasible, which is left in
// the state.
int domain_rebuild_rows(Env *env, NodeDomain *domain, const NodeDomain *source,
                        WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainCounts &c = d->counts;
    if (!d->setup.keep_trail) domain_commit(d);
    KSM_TRY(domain_follow_pool(env, d, work));
    int32_t first = 0;
    // Starting at num_model_rows makes the model-row loop below empty, and queue_rows then leaves
    // those rows out as well.
    if (source != nullptr) {
        first = c.num_model_rows;
        // When the domain is its own source, the activities and slacks are already in place and
        // copying would change nothing.
        if (source != d) {
            for (int32_t r = 0; r < c.num_model_rows; r++) {
                d->activity.min_activity[r] = source->activity.min_activity[r];
                d->activity.max_activity[r] = source->activity.max_activity[r];
                d->activity.min_inf[r] = source->activity.min_inf[r];
                d->activity.max_inf[r] = source->activity.max_inf[r];
                d->activity.row_range[r] = source->activity.row_range[r];
                // The source's scan position is not taken over; starting at 0 only costs a pass
                // over binaries that are already fixed.
                d->activity.binary_cursor[0][r] = 0;
                d->activity.binary_cursor[1][r] = 0;
                const int32_t p = c.num_cols + r;
                d->bounds.lower[p] = source->bounds.lower[p];
                d->bounds.upper[p] = source->bounds.upper[p];
            }
        }
    }
    for (int32_t r = first; r < c.num_model_rows; r++) sum_model_row(d, r, work);
    // Cut rows are summed on both paths, since first is either 0 or num_model_rows.
    for (int32_t r = c.num_model_rows > first ? c.num_model_rows : first; r < c.num_linear_rows; r++)
        sum_cut_row(d, r, work);
    for (int32_t k = 0; k < c.num_quad_rows + c.num_product_rows; k++)
        domain_sum_nonlinear_row(d, k, work);
    // The objective sums have to stand before the queue runs, because it tests them after each
    // entry.
    if (d->view.objective != nullptr) {
        domain_take_rc_row(d);
        domain_refresh_objective_limits(d);
        sum_objective(d);
        domain_sum_rc_row(d);
    }

    // At level 0 the sums and slack bounds are set, but nothing is propagated.
    if (d->setup.level > 0) {
        if (source == nullptr && search_row_classes(d) != nullptr) scan_tightened_columns(d, work);
        if (!d->state.infeasible || d->setup.keep_going) {
            queue_rows(d, first, source == nullptr);
            // The offset matches the decoding in domain_run_queue, where set k has the code
            // cap_rows + num_nlfunc + k.
            if (source == nullptr)
                for (int32_t k = 0; k < c.num_sos; k++)
                    index_set_add(d->queue, c.cap_rows + c.num_nlfunc + k);
            domain_propagate_rc_row(d, work);
            domain_run_queue(d, work);
        }
        // Needed when the run was skipped: an infeasible scan may have left entries in the queue.
        index_set_clear(d->queue, work);
    }
    // Counted from scratch after the propagation, so that columns fixed by it are included.
    int32_t fixed = 0;
    for (int32_t j = 0; j < c.num_cols; j++)
        if (d->bounds.lower[j] == d->bounds.upper[j]) fixed++;
    d->state.fixed_count = fixed;
    domain_commit(d);
    // The slacks set above went around the trail: the saved bounds follow.
    for (int32_t p = c.num_cols; p < c.num_cols + c.cap_rows; p++) {
        d->bounds.saved_lower[p] = d->bounds.lower[p];
        d->bounds.saved_upper[p] = d->bounds.upper[p];
    }
    return 0;
}

// Passing the domain as its own source keeps its model-row activities, while cuts, nonlinear rows
// and the objective are summed again. Column bounds changed without updating those activities
// would leave them stale.
int domain_reset_rows(Env *env, NodeDomain *domain, WorkCounter *work) {
    return domain_rebuild_rows(env, domain, domain, work);
}
