// Reduced-cost strengthening of cut rows and their scaling by the divisor
// of their coefficients (cut_strengthening.h).
//
// The reduced-cost argument: for an LP over bounds [lb, ub] with reduced
// costs c and objective z, every point x of those bounds that satisfies
// the LP's rows has objective at least z + sum c_j (x_j - b_j), b_j the
// bound the LP sits at (lb_j for c_j > 0, ub_j for c_j < 0).  A solution
// better than the incumbent therefore moves its columns away from the LP
// bounds by at most gap = incumbent - z in total reduced-cost weight.  The
// three phases below rewrite a row so that it keeps every such solution.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "model/model.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// The doubles just below 1e-4 and 1e-5.
constexpr double TOL4 = 9.999999999999999e-05;
constexpr double TOL5 = 9.999999999999999e-06;
// Bounds and deficits beyond this leave a row alone.
constexpr double HUGE_VALUE = 1e8;
// Reduced costs at most this small count as zero.
constexpr double ZERO_COST = 1e-6;

bool integral_value(double v) { return std::fabs(v - std::floor(v + 0.5)) <= 1e-10; }

// An integral column with integral bounds: one step away from a bound
// moves it by at least one.
bool integral_column(const char *vtype, const double *lb, const double *ub, int32_t j) {
    if (vtype == nullptr || vtype[j] == 'C') return false;
    return integral_value(lb[j]) && integral_value(ub[j]);
}

bool huge_bound(const double *lb, const double *ub, int32_t j) {
    return std::fabs(lb[j]) >= HUGE_VALUE || std::fabs(ub[j]) >= HUGE_VALUE;
}

bool row_has_huge_bound(int32_t n, const int32_t *ind, const double *lb, const double *ub) {
    for (int32_t k = 0; k < n; k++)
        if (huge_bound(lb, ub, ind[k])) return true;
    return false;
}

double max_side(double a, const double *lb, const double *ub, int32_t j) {
    return a > 0.0 ? ub[j] : lb[j];
}

double max_activity(int32_t n, const int32_t *ind, const double *val, const double *lb,
                    const double *ub, WorkCounter *work) {
    return -row_min_activity(n, ind, val, lb, ub, -1.0, work);
}

// Phase 1: when the entries that cannot make up the row's deficit alone
// cannot make it up together within the budget either, one of the big
// integral entries must leave its maximum side, and the small entries may
// be taken at their maximum side.
int drop_helpless_entries(Env *env, const RedcostBudget *lp, int32_t *len, int32_t *ind,
                          double *val, double *rhs, int *changed, WorkCounter *work) {
    const double *lb = lp->lb;
    const double *ub = lp->ub;
    const char *vtype = lp->vtype;
    const double *redcost = lp->redcost;
    const double gap = lp->gap;
    const int32_t n = *len;
    if (n < 2 || gap < TOL4) return 0;
    if (row_has_huge_bound(n, ind, lb, ub)) return 0;
    const double F = *rhs - max_activity(n, ind, val, lb, ub, work);
    if (!(F >= -HUGE_VALUE && F <= -0.001)) return 0;
    const double D = -F;
    const double f = D - 1e-6;
    double T = 0.0, K = 0.0, R = 0.0;
    int32_t costly = 0;
    work_counter_charge(work, 6.0 * n);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k], c = redcost[j], r = ub[j] - lb[j];
        const bool big = integral_column(vtype, lb, ub, j) && std::fabs(a) >= f;
        if (big) {
            if ((a > 0.0 && c > 0.0) || (a < 0.0 && c < 0.0)) T += std::fabs(r * c);
        } else if ((a > 0.0 && c < -ZERO_COST) || (a < 0.0 && c > ZERO_COST)) {
            costly++;
            K += std::fabs(r * c);
        } else {
            R += std::fabs(r * a);
        }
    }
    if (costly < 1 || !(T > gap + TOL4 || R < D - TOL4) || !(K + T > gap + 1e-6)) return 0;
    EnvArray<double> ratio;
    EnvArray<int32_t> pos;
    KSM_TRY(ratio.reserve(env, costly));
    KSM_TRY(pos.reserve(env, costly));
    int32_t m = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k], c = redcost[j];
        const bool big = integral_column(vtype, lb, ub, j) && std::fabs(a) >= f;
        if (big || !((a > 0.0 && c < -ZERO_COST) || (a < 0.0 && c > ZERO_COST))) continue;
        ratio[m] = std::fabs(c / a);
        pos[m++] = k;
    }
    sort_dbl_asc_int(m, ratio.data(), pos.data());
    for (int32_t i = 0; i < m && T < gap - 1e-10; i++) {
        const int32_t k = pos[i], j = ind[k];
        const double c = std::fabs(redcost[j]);
        const double t = std::fmin((gap - T) / c, ub[j] - lb[j]);
        R += std::fabs(val[k]) * t;
        T += t * c;
    }
    if (!(R < D - TOL4)) return 0;
    double new_rhs = *rhs;
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k];
        if (integral_column(vtype, lb, ub, j) && std::fabs(a) >= f) {
            ind[kept] = j;
            val[kept++] = a;
        } else {
            new_rhs -= a * max_side(a, lb, ub, j);
        }
    }
    *len = kept;
    *rhs = new_rhs;
    *changed = 1;
    return 0;
}

// Phase 2: the largest activity a solution within the budget reaches,
// the two cheapest entries bought with all of it.
void lower_rhs(const RedcostBudget *lp, int32_t n, const int32_t *ind, const double *val,
               double *rhs, int *changed, WorkCounter *work) {
    const double *lb = lp->lb;
    const double *ub = lp->ub;
    const char *vtype = lp->vtype;
    const double *redcost = lp->redcost;
    const double gap = lp->gap;
    if (n < 2) return;
    const double F = *rhs - max_activity(n, ind, val, lb, ub, work);
    if (!(F >= -HUGE_VALUE && F <= -1e-6)) return;
    work_counter_charge(work, 6.0 * n);
    double A = 0.0;
    int32_t costly = 0;
    double best = 1e100, second = 1e100;
    int32_t kbest = -1, ksecond = -1;
    // The rounding of the new rhs needs an integral activity: every entry
    // integral with an integral coefficient, a fixed one with an integral
    // term.
    bool integral = true;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k], c = redcost[j], r = ub[j] - lb[j];
        if (huge_bound(lb, ub, j)) return;
        if (r <= 1e-10) {
            const double term = 0.5 * (lb[j] + ub[j]) * a;
            A += term;
            if (!integral_value(term)) integral = false;
            continue;
        }
        if (!integral_column(vtype, lb, ub, j) || !integral_value(a)) integral = false;
        if ((a > 0.0 && c < ZERO_COST) || (a < 0.0 && c > -ZERO_COST)) {
            A += a * max_side(a, lb, ub, j);
            continue;
        }
        A += a * (a > 0.0 ? lb[j] : ub[j]);
        costly++;
        const double q = std::fabs(c / a);
        if (q < best) {
            second = best;
            ksecond = kbest;
            best = q;
            kbest = k;
        } else if (q < second) {
            second = q;
            ksecond = k;
        }
    }
    if (costly < 2 || !(A < *rhs - TOL4)) return;
    const double cb = std::fabs(redcost[ind[kbest]]);
    const double cs = std::fabs(redcost[ind[ksecond]]);
    const double rb = ub[ind[kbest]] - lb[ind[kbest]];
    const double N = std::fmin(gap / cb, rb);
    const double O = A + std::fabs(val[kbest]) * N + (gap - N * cb) * std::fabs(val[ksecond]) / cs;
    if (O < *rhs - TOL4) {
        *rhs = integral ? std::floor(O + TOL5) : O;
        *changed = 1;
    }
}

// Phase 3: a binary sitting at its maximum side in the LP whose move to
// the other side leaves slack N even when the rest of the budget is spent
// on raising the activity loses N of its coefficient.  Each reduction is
// valid for the row it is applied to only, so the binaries are reduced
// one after the other and the raising entries, G and B are collected
// again from the row each reduction leaves: a binary whose coefficient
// changed sign is then a raising entry the next move can spend budget on.
struct RaisingEntries {
    EnvArray<double> key, reach, cost, range;
    EnvArray<int32_t> order;
    double G, B;
    int32_t m;
    bool integral;
};

void collect_raising_entries(const RedcostBudget *lp, int32_t n, const int32_t *ind,
                             const double *val, double rhs, RaisingEntries *e, WorkCounter *work) {
    const double *lb = lp->lb;
    const double *ub = lp->ub;
    const char *vtype = lp->vtype;
    const double *redcost = lp->redcost;
    e->G = rhs;
    e->B = 0.0;
    e->m = 0;
    e->integral = true;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k], c = redcost[j], r = ub[j] - lb[j];
        if (r <= 1e-10) e->G -= a * lb[j];
        else if (std::fabs(c) <= ZERO_COST) e->G -= a * max_side(a, lb, ub, j);
        else e->G -= a * (c > 0.0 ? lb[j] : ub[j]);
        if (!integral_column(vtype, lb, ub, j) || !integral_value(a)) e->integral = false;
        if (std::fabs(c) > ZERO_COST && r > 1e-10 && c * a > 0.0) {
            const int32_t i = e->m++;
            e->key[i] = std::fabs(a / c);
            e->order[i] = i;
            e->reach[i] = std::fabs(a);
            e->cost[i] = std::fabs(c);
            e->range[i] = r;
            work_counter_charge(work, 2.0);
        } else if (integral_column(vtype, lb, ub, j) && r == 1.0 && std::fabs(c) > ZERO_COST &&
                   c * a <= 0.0) {
            e->B = std::fmax(e->B, std::fabs(a));
        }
    }
    work_counter_charge(work, 4.0 * n);
    if (e->m > 0) {
        sort_dbl_desc_int(e->m, e->key.data(), e->order.data());
        work_counter_charge(work, 5.0 * e->m);
    }
    e->integral = e->integral && integral_value(e->G);
}

int reduce_binary_coefficients(Env *env, const RedcostBudget *lp, int32_t *len, int32_t *ind,
                               double *val, double *rhs, int *changed, WorkCounter *work) {
    const double *lb = lp->lb;
    const double *ub = lp->ub;
    const char *vtype = lp->vtype;
    const double *redcost = lp->redcost;
    const double gap = lp->gap;
    const int32_t n = *len;
    if (n < 2) return 0;
    if (row_has_huge_bound(n, ind, lb, ub)) return 0;
    RaisingEntries e;
    KSM_TRY(e.key.reserve(env, n));
    KSM_TRY(e.reach.reserve(env, n));
    KSM_TRY(e.cost.reserve(env, n));
    KSM_TRY(e.range.reserve(env, n));
    KSM_TRY(e.order.reserve(env, n));
    collect_raising_entries(lp, n, ind, val, *rhs, &e, work);
    if (e.m == 0 || !(e.G - e.B < -1e-6)) return 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ind[k];
        const double a = val[k], c = redcost[j];
        if (!integral_column(vtype, lb, ub, j) || ub[j] - lb[j] != 1.0 ||
            std::fabs(c) <= ZERO_COST || !(c * a < 0.0) || !(e.G - std::fabs(a) < -1e-6))
            continue;
        // A budget the move itself overspends buys nothing more.
        double M = std::fmax(gap - std::fabs(c), 0.0);
        double t = -std::fabs(a);
        for (int32_t i = 0; i < e.m; i++) {
            const int32_t u = e.order[i];
            const double step = std::fmin(M / e.cost[u], e.range[u]);
            t += e.reach[u] * step;
            if (t >= e.G - 1e-6 || M - step * e.cost[u] <= 1e-10) break;
            M -= step * e.cost[u];
        }
        double N = e.G - t;
        if (e.integral) N = std::ceil(N - 1e-6);
        if (!(N > TOL4)) continue;
        if (c > 0.0) {
            val[k] = a + N;
            *rhs += N * lb[j];
        } else {
            val[k] = a - N;
            *rhs -= N * ub[j];
        }
        *changed = 1;
        // The next binary is judged against the row as it now stands.
        collect_raising_entries(lp, n, ind, val, *rhs, &e, work);
        if (e.m == 0 || !(e.G - e.B < -1e-6)) break;
    }
    work_counter_charge(work, 6.0 * n);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        if (std::fabs(val[k]) <= 1e-13) continue;
        ind[kept] = ind[k];
        val[kept++] = val[k];
    }
    if (kept < n) *changed = 1;
    *len = kept;
    return 0;
}

}  // namespace

int cut_row_redcost_strengthen(Env *env, const RedcostBudget *lp, int32_t *len, int32_t *ind,
                               double *val, double *rhs, int *changed, WorkCounter *work) {
    int any = 0;
    int rc = drop_helpless_entries(env, lp, len, ind, val, rhs, &any, work);
    if (rc == 0) {
        lower_rhs(lp, *len, ind, val, rhs, &any, work);
        rc = reduce_binary_coefficients(env, lp, len, ind, val, rhs, &any, work);
    }
    if (changed != nullptr) *changed = any;
    return rc;
}

int cut_row_redcost_strengthen_root(Env *env, MipSearch *search, int32_t *len, int32_t *ind,
                                    double *val, double *rhs, int *changed, WorkCounter *work) {
    if (changed != nullptr) *changed = 0;
    const MipNode *root = search->root.root_node;
    if (root == nullptr || root->record == nullptr) return 0;
    const MipNodeRecord *rec = root->record;
    if (rec->lp_data == nullptr || rec->lp_data->reduced_costs == nullptr ||
        rec->lower == nullptr || rec->upper == nullptr)
        return 0;
    const double incumbent = mip_incumbent_obj(search);
    if (!(incumbent < 5e99)) return 0;
    // The reduced costs bound the objective from the LP's own value; a node
    // bound raised above it by other means would overstate what the budget
    // allows.
    double bound = rec->lower_bound;
    if (rec->lp_objective > -1e100 && rec->lp_objective < bound) bound = rec->lp_objective;
    if (!(bound > -1e100)) return 0;
    const double gap = incumbent - bound;
    if (!(gap >= 0.0)) return 0;
    // The node's reduced costs are the relaxation's, in the model's sense;
    // the argument above reads them as those of the minimization.
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const int32_t n = model->data->num_vars;
    const double *d = rec->lp_data->reduced_costs;
    EnvArray<double> minimized;
    if (model->data->model_sense < 0) {
        KSM_TRY(minimized.reserve(env, std::max(n, 1)));
        for (int32_t j = 0; j < n; j++) minimized[j] = -d[j];
        d = minimized.data();
    }
    const RedcostBudget lp{rec->lower, rec->upper, mip_column_types(search), d, gap};
    return cut_row_redcost_strengthen(env, &lp, len, ind, val, rhs, changed, work);
}

void cut_row_scale_by_gcd(int32_t n, const int32_t *ind, double *val, double *rhs,
                          const char *vtype, int *changed) {
    if (changed != nullptr) *changed = 0;
    if (n < 2 || vtype == nullptr) return;
    for (int32_t k = 0; k < n; k++)
        if (vtype[ind[k]] == 'C') return;
    const double g = dbl_vector_gcd(n, val);
    if (!(g > 0.01) || g == 1.0 || g >= 100.0) return;
    bool all_integral = true;
    for (int32_t k = 0; k < n; k++) {
        double v = val[k] / g;
        const double near = std::floor(v + 0.5);
        if (std::fabs(near - v) <= 1e-10) v = near;
        else all_integral = false;
        val[k] = v;
    }
    *rhs /= g;
    if (all_integral) *rhs = std::floor(*rhs + TOL4);
    if (changed != nullptr) *changed = 1;
}
