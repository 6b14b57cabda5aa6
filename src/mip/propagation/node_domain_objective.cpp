// The objective of a node domain treated as one more row: its limits, the
// reduced-cost row that bounds it from below, the fixing of binaries by
// that row, the tightening of column bounds against the incumbent and
// against the search's objective bound, and the least objective over a
// box.
#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

bool objective_on(const NodeDomain *d) { return d->view.objective != nullptr; }

bool rc_in_use(const NodeDomain *d) {
    return objective_on(d) && d->objective.rc_constant > -1e100 && d->objective.rc_row != nullptr;
}

// Coefficients of smaller magnitude take no part in the objective's sums.
constexpr double OBJ_ZERO = 1e-10;
// Coefficients of at most this magnitude tighten no bound.
constexpr double OBJ_TIGHTEN_MIN = 1e-6;

// The bound of column j at the objective's minimum (minimum true) or
// maximum; false when that bound is infinite.
bool objective_bound(const NodeDomain *d, int32_t j, bool minimum, double *bound) {
    const double c = d->view.objective[j];
    *bound = (c > 0.0) == minimum ? d->bounds.lower[j] : d->bounds.upper[j];
    return *bound > -DOMAIN_INF && *bound < DOMAIN_INF;
}

// The objective's minimum (minimum true) or maximum over the current
// bounds, rounded outward; false when a bound it needs is infinite.
bool objective_extreme(const NodeDomain *d, bool minimum, double *value) {
    double sum = d->objective.objective_constant;
    for (int32_t j = 0; j < d->counts.num_cols; j++) {
        const double c = d->view.objective[j];
        if (!(std::fabs(c) > OBJ_ZERO)) continue;
        double bound = 0.0;
        if (!objective_bound(d, j, minimum, &bound)) return false;
        sum = minimum ? domain_round_min(sum + c * bound) : domain_round_max(sum + c * bound);
    }
    *value = sum;
    return true;
}

// A derived bound is applied and its result becomes the domain's flag;
// true when the loop must end there.
bool apply_objective_bound(NodeDomain *d, int32_t j, char sense, double value,
                           WorkCounter *work) {
    d->state.infeasible = domain_apply_bound(d, j, sense, value, 2, 0, work) != 0 ? 1 : 0;
    return d->state.infeasible && !d->setup.keep_going;
}

// A propagation run after the tightening loop, the commit unless the
// trail is kept or the run proved infeasibility, and an empty queue.
int finish_tightening(NodeDomain *d, WorkCounter *work) {
    work_counter_charge(work, 4.0 * d->counts.num_cols);
    domain_run_queue(d, work);
    if ((!d->state.infeasible || d->setup.keep_going) && !d->setup.keep_trail) domain_commit(d);
    index_set_clear(d->queue, work);
    return d->state.infeasible;
}

int leave(NodeDomain *d, WorkCounter *work) {
    index_set_clear(d->queue, work);
    return d->state.infeasible;
}

}  // namespace

void domain_refresh_objective_limits(NodeDomain *domain) {
    NodeDomain *d = domain;
    if (!objective_on(d) || d->setup.search == nullptr) return;
    d->objective.obj_upper_limit = mip_incumbent_obj(d->setup.search);
    const double b = mip_objective_bound(d->setup.search, 2);
    d->objective.obj_lower_limit = b > -1e100 ? b - 1e-6 - 1e-6 * std::fabs(b) : -1e100;
}

void domain_take_rc_row(NodeDomain *domain) {
    NodeDomain *d = domain;
    NodeDomainObjective &o = d->objective;
    if (!objective_on(d)) {
        o.rc_constant = -1e100;
        return;
    }
    const MipSearch *search = d->setup.search;
    if (search == nullptr) return;
    const MipRootReducedCosts &rc = search->root_rc;
    const CutManager *manager = search->parts.cut_manager;
    const int32_t rebuilds =
        manager != nullptr ? domain_pool_rebuilds(&manager->active) : 0;
    const int32_t n = d->counts.num_cols;
    if (!(rc.root_rc_constant > -1e100) || rc.root_rc_values.data() == nullptr ||
        rc.root_rc_rows != rebuilds || rc.root_rc_length < n) {
        o.rc_constant = -1e100;
        return;
    }
    o.rc_constant = rc.root_rc_constant;
    o.rc_row = rc.root_rc_values.data();
    o.rc_order = rc.root_rc_columns.data();
    o.rc_order_count = rc.root_rc_count;
    // The record holds a value per column and then a dual per row of the
    // root relaxation, as many as its length says; rows past its end have
    // none.  Of the rows it covers, the model rows are rows of every
    // relaxation, while the cuts the domain holds may be newer than the
    // record.  Leaving out the slack terms of the cut rows keeps the row a
    // lower bound: their duals are not negative and their slacks not
    // either.
    const int64_t covered = rc.root_rc_length - n;
    o.rc_rows = covered < d->counts.num_model_rows ? static_cast<int32_t>(covered)
                                                   : d->counts.num_model_rows;
}

void domain_sum_rc_row(NodeDomain *domain) {
    NodeDomain *d = domain;
    NodeDomainObjective &o = d->objective;
    o.rc_min_inf = 0;
    if (!rc_in_use(d)) {
        o.rc_min_activity = -1e100;
        return;
    }
    o.rc_min_activity = o.rc_constant;
    const int32_t rows = o.rc_rows < d->counts.num_linear_rows ? o.rc_rows : d->counts.num_linear_rows;
    const int32_t positions = d->counts.num_cols + rows;
    for (int32_t p = 0; p < positions; p++) {
        const double a = o.rc_row[p];
        if (a == 0.0) continue;
        double v = 0.0;
        if (domain_term_value(a, a > 0.0 ? d->bounds.lower[p] : d->bounds.upper[p], &v)) {
            if (v != 0.0) o.rc_min_activity = domain_round_min(o.rc_min_activity + v);
        } else {
            o.rc_min_inf++;
        }
    }
}

void domain_move_rc_row(NodeDomain *domain, int32_t position, bool lower_side, double old_value,
                        double new_value) {
    NodeDomain *d = domain;
    if (!rc_in_use(d)) return;
    NodeDomainObjective &o = d->objective;
    const int32_t n = d->counts.num_cols;
    if (position >= n && (position - n >= o.rc_rows || position - n >= d->counts.num_linear_rows))
        return;
    const double a = o.rc_row[position];
    // Only a raised lower bound with a positive coefficient, or a lowered
    // upper bound with a negative one, moves the minimum.
    if (a == 0.0 || (a > 0.0) != lower_side) return;
    domain_move_sum(a, old_value, new_value, true, &o.rc_min_activity, &o.rc_min_inf);
}

void domain_propagate_rc_row(NodeDomain *domain, WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainObjective &o = d->objective;
    if (!rc_in_use(d) || o.rc_order == nullptr || o.rc_min_inf != 0 ||
        !(o.rc_min_activity > -1e100) || !(o.obj_upper_limit < 1e100))
        return;
    const double gap = o.obj_upper_limit - o.rc_min_activity;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    for (int32_t k = 0; k < o.rc_order_count; k++) {
        const int32_t j = o.rc_order[k];
        const double a = o.rc_row[j];
        if (std::fabs(a) < gap) break;
        work_counter_charge(work, 4.0);
        if (up[j] - lo[j] != 1.0) continue;
        // Moving the binary off the bound the minimum takes lifts the
        // bound on the objective to the incumbent's or beyond.
        const int res = a > 0.0 ? domain_apply_bound(d, j, '<', lo[j], 2, 0, work)
                                : domain_apply_bound(d, j, '>', up[j], 2, 0, work);
        if (res != 0) {
            d->state.infeasible = 1;
            return;
        }
    }
}

int domain_objective_tighten(NodeDomain *domain, WorkCounter *work) {
    NodeDomain *d = domain;
    if (!objective_on(d) || d->state.infeasible) return leave(d, work);
    NodeDomainObjective &o = d->objective;
    if (d->setup.search != nullptr) o.obj_upper_limit = mip_incumbent_obj(d->setup.search);
    const double incumbent = o.obj_upper_limit;
    if (!(incumbent < 1e100)) return leave(d, work);
    double z_min = 0.0;
    if (!objective_extreme(d, true, &z_min)) return leave(d, work);
    if (z_min > incumbent) {
        d->state.infeasible = 1;
        return leave(d, work);
    }
    const double gap = incumbent - z_min;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const double *c = d->view.objective;
    for (int32_t j = 0; j < d->counts.num_cols; j++) {
        if (!(gap < std::fabs(c[j]) * (up[j] - 1e-6 - lo[j]))) continue;
        // A point better than the incumbent has c_j (x_j - the bound the
        // minimum takes) below the gap.
        if (c[j] > OBJ_TIGHTEN_MIN) {
            const double value = domain_round_upper(d, j, lo[j] + gap / c[j]);
            if (apply_objective_bound(d, j, '<', value, work)) break;
        } else if (c[j] < -OBJ_TIGHTEN_MIN) {
            const double value = domain_round_lower(d, j, up[j] + gap / c[j]);
            if (apply_objective_bound(d, j, '>', value, work)) break;
        }
    }
    return finish_tightening(d, work);
}

int domain_objective_bound_tighten(NodeDomain *domain, WorkCounter *work) {
    NodeDomain *d = domain;
    if (!objective_on(d) || d->state.infeasible || model_has_q_objective(d->view.model))
        return leave(d, work);
    // Without a search the domain's lower limit, the bound less its
    // margin, stands for the bound.
    const double b = d->setup.search != nullptr ? mip_objective_bound(d->setup.search, 2)
                                                : d->objective.obj_lower_limit;
    double z_max = 0.0;
    if (!objective_extreme(d, false, &z_max) || !(std::fabs(b) < 1e100)) return leave(d, work);
    const double s = z_max - b + 1e-6;
    if (s < -1e-4) {
        d->state.infeasible = 1;
        return leave(d, work);
    }
    const double *c = d->view.objective;
    int32_t nonzero = 0;
    for (int32_t j = 0; j < d->counts.num_cols && nonzero < 2; j++)
        if (std::fabs(c[j]) > OBJ_ZERO) nonzero++;
    // With a single term the bound says no more than the column's own
    // bounds.
    if (nonzero < 2) return leave(d, work);
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    for (int32_t j = 0; j < d->counts.num_cols; j++) {
        if (!(s < std::fabs(c[j]) * (up[j] - 1e-6 - lo[j]))) continue;
        // A point whose objective reaches the bound has c_j (the bound the
        // maximum takes - x_j) at most s.
        if (c[j] > OBJ_TIGHTEN_MIN) {
            const double value = domain_round_lower(d, j, up[j] - s / c[j]);
            if (apply_objective_bound(d, j, '>', value, work)) break;
        } else if (c[j] < -OBJ_TIGHTEN_MIN) {
            const double value = domain_round_upper(d, j, lo[j] - s / c[j]);
            if (apply_objective_bound(d, j, '<', value, work)) break;
        }
    }
    return finish_tightening(d, work);
}

double domain_objective_lower_bound(const NodeDomain *domain) {
    const NodeDomain *d = domain;
    if (!objective_on(d)) return -1e100;
    const NodeDomainObjective &o = d->objective;
    const double obj_min = o.obj_min_inf > 0 ? -1e100 : o.obj_min_activity;
    if (!rc_in_use(d)) return obj_min;
    const double rc_min = o.rc_min_inf > 0 ? -1e100 : o.rc_min_activity;
    return rc_min > obj_min ? rc_min : obj_min;
}

double objective_min_over_bounds(const Model *model, const double *lower, const double *upper,
                                 const char *types, double scale) {
    const ModelData *data = model->data;
    double sum = scale * data->lin.obj_con;
    for (int32_t j = 0; j < data->num_vars; j++) {
        const double b = scale * data->lin.obj[j];
        if (!(std::fabs(b) > OBJ_ZERO)) continue;
        const double bound = b > 0.0 ? lower[j] : upper[j];
        if (types != nullptr && (types[j] == 'S' || types[j] == 'N') &&
            (b > 0.0 ? bound >= 0.0 : bound <= 0.0))
            continue;  // switched off, the column contributes 0
        if (bound <= -DOMAIN_INF || bound >= DOMAIN_INF) return -1e100;
        sum = domain_round_min(sum + b * bound);
    }
    return sum;
}
