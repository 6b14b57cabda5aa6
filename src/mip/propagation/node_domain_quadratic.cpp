// The quadratic and product-term rows of a node domain: their activities
// over the current bounds (summed at a rebuild, moved term by term at a
// bound change) and the propagation of one side through the quadratic-row
// kernel.
#include <cmath>

#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/quadratic_propagation.h"
#include "model/model.h"
#include "runtime/index_set.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// The smallest and the largest value of the term coef * x_j (partner -1),
// coef * x_j^2 (partner j) or coef * x_j * x_partner over the bounds;
// false in *min_ok or *max_ok when that end is infinite.
void term_extremes(int32_t j, int32_t partner, double coef, const double *lo, const double *up,
                   double *min_v, bool *min_ok, double *max_v, bool *max_ok) {
    double mn = 0.0;
    double neg = 0.0;
    if (partner < 0) {
        mn = term_min_activity(j, coef, lo, up, DOMAIN_INF);
        neg = term_min_activity(j, -coef, lo, up, DOMAIN_INF);
    } else if (partner == j) {
        mn = square_min_activity(j, coef, lo, up, DOMAIN_INF);
        neg = square_min_activity(j, -coef, lo, up, DOMAIN_INF);
    } else {
        // One order of the factors, so that the value put in at a rebuild
        // and the one taken out at a change are the same double.
        const int32_t a = j < partner ? j : partner;
        const int32_t b = j < partner ? partner : j;
        mn = bilinear_min_activity(a, b, coef, lo, up, DOMAIN_INF);
        neg = bilinear_min_activity(a, b, -coef, lo, up, DOMAIN_INF);
    }
    *min_ok = mn > -DOMAIN_INF;
    *max_ok = neg > -DOMAIN_INF;
    *min_v = *min_ok && std::fabs(mn) > DOMAIN_TINY ? mn : 0.0;
    *max_v = *max_ok && std::fabs(neg) > DOMAIN_TINY ? -neg : 0.0;
}

void add_value(double v, bool ok, bool is_min, int sign, double *sum, int32_t *inf) {
    if (!ok) {
        *inf += sign;
        return;
    }
    if (v == 0.0) return;
    const double s = *sum + sign * v;
    *sum = is_min ? domain_round_min(s) : domain_round_max(s);
}

void add_term(int32_t j, int32_t partner, double coef, const double *lo, const double *up,
              DomainRowSums *s) {
    double mn = 0.0, mx = 0.0;
    bool min_ok = true, max_ok = true;
    term_extremes(j, partner, coef, lo, up, &mn, &min_ok, &mx, &max_ok);
    add_value(mn, min_ok, true, 1, &s->min_sum, &s->min_inf);
    add_value(mx, max_ok, false, 1, &s->max_sum, &s->max_inf);
    const double range = min_ok && max_ok ? mx - mn : 1e100;
    if (range > s->range) s->range = range;
}

// The data of quadratic or product row k in the kernel's form.
QuadRowTerms row_terms(const NodeDomain *d, int32_t k) {
    return quad_model_row_terms(d->view.model->data, k);
}

}  // namespace

char domain_nonlinear_sense(const NodeDomain *domain, int32_t k) {
    if (domain->view.nonlinear_senses != nullptr) return domain->view.nonlinear_senses[k];
    const QuadraticParts &q = domain->view.model->data->quad;
    const int32_t nq = domain->counts.num_quad_rows;
    return k < nq ? q.qc_sense[k] : q.bl_sense[k - nq];
}

void domain_sum_nonlinear_row(NodeDomain *domain, int32_t k, WorkCounter *work) {
    NodeDomain *d = domain;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const QuadRowTerms t = row_terms(d, k);
    DomainRowSums s;
    for (int32_t e = 0; e < t.n_lin; e++) add_term(t.lin_cols[e], -1, t.lin_coefs[e], lo, up, &s);
    for (int32_t e = 0; e < t.n_prod; e++)
        add_term(t.prod_col1[e], t.prod_col2[e], t.prod_coefs[e], lo, up, &s);
    work_counter_charge(work, 4.0 * t.n_lin + 5.0 * t.n_prod);
    const int32_t r = d->counts.num_linear_rows + k;
    domain_store_row_sums(d, r, t.rhs, s);
    const double min_act = d->activity.min_activity[r];
    const double max_act = d->activity.max_activity[r];
    // Slack = rhs - activity, within the sides its sense states.
    const int32_t p = d->counts.num_cols + r;
    double lower = s.max_inf > 0 ? -1e30 : -max_act;
    double upper = s.min_inf > 0 ? 1e30 : -min_act;
    const char sense = domain_nonlinear_sense(d, k);
    if (sense != '>' && lower < 0.0) lower = 0.0;
    if (sense != '<' && upper > 0.0) upper = 0.0;
    if (lower > d->bounds.lower[p]) d->bounds.lower[p] = lower;
    if (upper < d->bounds.upper[p]) d->bounds.upper[p] = upper;
}

int domain_update_nonlinear_terms(NodeDomain *domain, int32_t j, bool lower_side,
                                  double old_value, double new_value, int32_t level,
                                  bool infeasible, WorkCounter *work) {
    NodeDomain *d = domain;
    const QuadraticParts &q = d->view.model->data->quad;
    if (q.qc_var_beg == nullptr) return 0;
    double *bound = lower_side ? &d->bounds.lower[j] : &d->bounds.upper[j];
    const double kept = *bound;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const int32_t linear = d->counts.num_linear_rows;
    const int32_t nq = d->counts.num_quad_rows;
    NodeDomainActivities &a = d->activity;
    const int32_t begin = q.qc_var_beg[j];
    const int32_t end = q.qc_var_beg[j + 1];
    for (int32_t e = begin; e < end; e++) {
        const int32_t r = linear + q.qc_var_con[e];
        const int32_t partner = q.qc_var_partner[e];
        const double coef = q.qc_var_coef[e];
        double old_min = 0.0, old_max = 0.0, new_min = 0.0, new_max = 0.0;
        bool old_min_ok = true, old_max_ok = true, new_min_ok = true, new_max_ok = true;
        *bound = old_value;
        term_extremes(j, partner, coef, lo, up, &old_min, &old_min_ok, &old_max, &old_max_ok);
        *bound = new_value;
        term_extremes(j, partner, coef, lo, up, &new_min, &new_min_ok, &new_max, &new_max_ok);
        *bound = kept;
        const int32_t inf_min_before = a.min_inf[r];
        const int32_t inf_max_before = a.max_inf[r];
        const double min_before = a.min_activity[r];
        const double max_before = a.max_activity[r];
        add_value(old_min, old_min_ok, true, -1, &a.min_activity[r], &a.min_inf[r]);
        add_value(new_min, new_min_ok, true, 1, &a.min_activity[r], &a.min_inf[r]);
        add_value(old_max, old_max_ok, false, -1, &a.max_activity[r], &a.max_inf[r]);
        add_value(new_max, new_max_ok, false, 1, &a.max_activity[r], &a.max_inf[r]);
        work_counter_charge(work, 7.0);
        if (level < 2 || infeasible) continue;
        // A product term of a product row changes the row whichever end
        // moved; other terms queue the side whose room shrank.
        const bool product_row = q.qc_var_con[e] >= nq && partner >= 0 && partner != j;
        if (product_row || a.min_inf[r] < inf_min_before || a.min_activity[r] > min_before + 1e-6)
            if (domain_first_side_active(d, r)) index_set_add(d->queue, r);
        if (product_row || a.max_inf[r] < inf_max_before || a.max_activity[r] < max_before - 1e-6)
            if (domain_second_side_active(d, r)) index_set_add(d->queue, ~r);
    }
    int result = 0;
    if (level >= 1) {
        int32_t last = -1;
        for (int32_t e = begin; e < end; e++) {
            const int32_t r = linear + q.qc_var_con[e];
            if (r == last) continue;
            last = r;
            work_counter_charge(work, 5.0);
            if (domain_tighten_slack(d, r, level, work)) result = 1;
        }
    }
    return result;
}

int domain_propagate_quadratic_row(NodeDomain *domain, int32_t row, int32_t direction,
                                   WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainActivities &a = d->activity;
    work_counter_charge(work, 3.0);
    if (direction > 0 ? !domain_first_side_active(d, row) : !domain_second_side_active(d, row))
        return 0;
    const double room = direction > 0 ? (a.min_inf[row] > 0 ? 1e100 : -a.min_activity[row])
                                      : (a.max_inf[row] > 0 ? 1e100 : a.max_activity[row]);
    const double range = a.max_activity[row] - a.min_activity[row];
    if (room < -1e-6 * (range > 100.0 ? range : 100.0)) return 1;
    const bool violable = direction > 0 ? a.max_inf[row] > 0 || a.max_activity[row] > 1e-6
                                        : a.min_inf[row] > 0 || a.min_activity[row] < -1e-6;
    if (!violable) return 0;
    if (a.row_range[row] < 1e100 && room > a.row_range[row] - 1e-6) return 0;
    const int32_t k = row - d->counts.num_linear_rows;
    const QuadRowTerms terms = row_terms(d, k);
    QuadRowDomain dom{d->bounds.lower.data(), d->bounds.upper.data(),
                      d->view.types != nullptr ? d->view.types : d->view.model->data->lin.vtype,
                      DOMAIN_INF, d->setup.int_tol};
    QuadRowWork qwork = quad_row_scratch_work(&d->quad_scratch);
    QuadRowImplied out = quad_row_scratch_implied(&d->quad_scratch);
    // The grouped kernel takes the terms of each column together, which
    // holds for rows with repeated terms of a column, and gives at most one
    // entry per column, which the scratch lists hold.  (The row-by-row
    // kernel for rows the search marks is not available yet.)
    propagate_quadratic_row_grouped(&dom, &terms, direction, &qwork, &out, work);
    if (out.infeasible) return 1;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    for (int32_t e = 0; e < out.count; e++) {
        work_counter_charge(work, 7.0);
        const int32_t j = out.cols[e];
        const double nu = domain_round_upper(d, j, out.ubs[e]);
        if (nu < up[j] - 1e-5 && domain_apply_bound(d, j, '<', nu, d->setup.level, 0, work))
            return 1;
        const double nl = domain_round_lower(d, j, out.lbs[e]);
        if (nl > lo[j] + 1e-5 && domain_apply_bound(d, j, '>', nl, d->setup.level, 0, work))
            return 1;
    }
    return 0;
}
