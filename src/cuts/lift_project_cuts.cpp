// Lift-and-project cuts from membership LPs (lift_project_cuts.h).
#include "cuts/lift_project_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/aggregation_cut_forms.h"
#include "cuts/row_cut_services.h"
#include "cuts/separator_rows.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"

namespace {

constexpr double ABSENT = 1e-200;  // mark of an empty dense entry
constexpr int32_t MAX_CANDIDATES = 200;
constexpr int32_t MAX_RANKED = 2000;

double frac_dist(double x) { return std::min(x - std::floor(x), std::ceil(x) - x); }

// The working record of one call.  Positions 0 .. n-1 are the columns,
// n + i the slack of model row i read as a '<' row (sign * a x + s =
// sign * b, s >= 0) or fixed to 0 for an equation.
struct LiftProjectWork {
    Env *env = nullptr;
    double infbound = 1e30;
    double zero = 1e-13;
    int32_t n = 0, m = 0;
    int32_t level = 0;
    double violation[2] = {1e-4, 1e-4};
    const ModelData *d = nullptr;
    const double *dom_lb = nullptr;  // the domain's bounds, unshifted
    const double *dom_ub = nullptr;
    const char *types = nullptr;
    EnvArray<double> sign;       // m: +1, or -1 for a '>' row
    EnvArray<double> value;      // n+m: shifted column values, slack values
    EnvArray<double> shift;      // n: floor of a between integer column, else 0
    EnvArray<double> lb, ub;     // n: shifted domain bounds
    EnvArray<int32_t> status;    // n+m: -1 at lower, -2 at upper, 0 between
    EnvArray<double> red_rhs;    // m: rhs minus the at-bound part and the shifts
    EnvArray<double> activity;   // m: between part at the point
    EnvArray<double> row_min;    // m
    EnvArray<double> row_max;    // m
    EnvArray<int32_t> row_count; // m: between entries, 0 for a dropped row
    EnvArray<int32_t> col_list;  // mlp column -> model column, or n + row for a slack
    EnvArray<int32_t> col_map;   // n+m: -> mlp column, -1 none
    EnvArray<int32_t> row_list;  // mlp row -> model row
    int32_t nb = 0, nr = 0, ns = 0;
    int64_t nnz = 0;
};

int work_create(LiftProjectWork *w, MipSearch *search, const double *point, int32_t level) {
    Env *env = w->env;
    const ModelData *d = w->d;
    const int32_t n = w->n, m = w->m;
    w->level = level;
    if (level == 2) {
        w->violation[0] = 1e-6;
        w->violation[1] = 0.0;
    }
    w->infbound = env->pv.KEST_PAR_INFBOUND;
    w->zero = env->pv.KEST_PAR_ZERO;
    w->dom_lb = mip_domain_lb(search);
    w->dom_ub = mip_domain_ub(search);
    w->types = mip_working_types(search);
    KSM_TRY(w->sign.reserve(env, m));
    KSM_TRY(w->value.reserve(env, int64_t(n) + m));
    KSM_TRY(w->shift.reserve_zeroed(env, n));
    KSM_TRY(w->lb.reserve(env, n));
    KSM_TRY(w->ub.reserve(env, n));
    KSM_TRY(w->status.reserve(env, int64_t(n) + m));
    KSM_TRY(w->red_rhs.reserve(env, m));
    KSM_TRY(w->activity.reserve_zeroed(env, m));
    KSM_TRY(w->row_min.reserve_zeroed(env, m));
    KSM_TRY(w->row_max.reserve_zeroed(env, m));
    KSM_TRY(w->row_count.reserve_zeroed(env, m));
    KSM_TRY(w->col_list.reserve(env, int64_t(n) + m));
    KSM_TRY(w->col_map.reserve(env, int64_t(n) + m));
    KSM_TRY(w->row_list.reserve(env, m));
    for (int32_t i = 0; i < m; i++) {
        w->sign[i] = model_row_le_sign(d, i);
        w->red_rhs[i] = w->sign[i] * d->lin.rhs[i];
    }
    for (int32_t j = 0; j < n; j++) {
        w->lb[j] = w->dom_lb[j];
        w->ub[j] = w->dom_ub[j];
        w->value[j] = point[j];
    }
    for (int64_t k = 0; k < int64_t(n) + m; k++) w->col_map[k] = -1;
    return 0;
}

// At lower bound, at upper bound or between, by tol.  *near counts the
// between columns within 0.001 of a bound.
void classify(LiftProjectWork *w, const double *point, double tol, int32_t *between,
              int32_t *near) {
    *between = 0;
    *near = 0;
    for (int32_t j = 0; j < w->n; j++) {
        const double x = point[j], l = w->lb[j], u = w->ub[j];
        if (x - l <= tol) {
            w->status[j] = -1;
            w->value[j] = l;
        } else if (u - x <= tol) {
            w->status[j] = -2;
            w->value[j] = u;
        } else {
            w->status[j] = 0;
            w->value[j] = x;
            (*between)++;
            if (x - l <= 1e-3 || u - x <= 1e-3) (*near)++;
        }
    }
}

void classify_columns(LiftProjectWork *w, const double *point, WorkCounter *work) {
    int32_t between = 0, near = 0;
    classify(w, point, 1e-5, &between, &near);
    work_counter_charge(work, 4.0 * w->n);
    if (2 * between > w->n && 10 * near > between) {
        classify(w, point, 1e-3, &between, &near);
        work_counter_charge(work, 4.0 * w->n);
    }
}

// The at-bound part into the right-hand sides, the shift of between
// integer columns, the between part's activity and its range per row.
void reduce_rows(LiftProjectWork *w, WorkCounter *work) {
    const LinearMatrix &a = w->d->matrix;
    const double inf = w->infbound;
    for (int32_t j = 0; j < w->n; j++) {
        const int64_t b = a.col_beg[j];
        const int32_t len = a.col_len[j];
        if (w->status[j] != 0) {
            for (int32_t e = 0; e < len; e++) {
                const int32_t i = a.row_ind[b + e];
                w->red_rhs[i] -= w->sign[i] * a.coef[b + e] * w->value[j];
            }
            work_counter_charge(work, 3.0 * len);
            continue;
        }
        if (w->types[j] != 'C') {
            const double s = std::floor(w->value[j]);
            if (s != 0.0) {
                w->shift[j] = s;
                w->value[j] -= s;
                if (std::fabs(w->lb[j]) < inf) w->lb[j] -= s;
                if (std::fabs(w->ub[j]) < inf) w->ub[j] -= s;
                for (int32_t e = 0; e < len; e++) {
                    const int32_t i = a.row_ind[b + e];
                    w->red_rhs[i] -= w->sign[i] * a.coef[b + e] * s;
                }
            }
        }
        for (int32_t e = 0; e < len; e++) {
            const int32_t i = a.row_ind[b + e];
            const double c = w->sign[i] * a.coef[b + e];
            w->activity[i] += c * w->value[j];
            w->row_count[i]++;
            const double hi = c > 0.0 ? w->ub[j] : w->lb[j];
            const double lo = c > 0.0 ? w->lb[j] : w->ub[j];
            if (std::fabs(hi) >= inf || w->row_max[i] >= inf)
                w->row_max[i] = inf;
            else
                w->row_max[i] += c * hi;
            if (std::fabs(lo) >= inf || w->row_min[i] <= -inf)
                w->row_min[i] = -inf;
            else
                w->row_min[i] += c * lo;
        }
        work_counter_charge(work, 6.0 * len);
    }
    work_counter_charge(work, 9.0 * w->n);
}

// Slack values, the rows kept (tight at the point, or '<' rows whose
// positive slack becomes an LP column; rows the between columns cannot
// violate are dropped); a dropped row's entry count becomes 0.
void select_rows(LiftProjectWork *w, WorkCounter *work) {
    const int32_t n = w->n, m = w->m;
    for (int32_t i = 0; i < m; i++) {
        const bool equation = w->d->lin.sense[i] == '=';
        const double s = w->red_rhs[i] - w->activity[i];
        if (s <= 1e-5 || equation) {
            w->status[n + i] = -1;
            w->value[n + i] = 0.0;
        } else {
            w->status[n + i] = 0;
            w->value[n + i] = s;
        }
        if (w->row_count[i] <= 0) continue;
        const double r = w->red_rhs[i];
        bool keep;
        if (equation)
            keep = w->row_min[i] < r - 1e-6 || w->row_max[i] > r + 1e-6;
        else
            keep = r <= 1e98 && r + 1e-6 < w->row_max[i];
        // An equation the point does not satisfy cannot be an equation of
        // the membership LP.
        if (keep && equation && std::fabs(r - w->activity[i]) > 1e-6) keep = false;
        if (!keep) w->row_count[i] = 0;
    }
    work_counter_charge(work, 8.0 * m);
}

void number(LiftProjectWork *w, WorkCounter *work) {
    const int32_t n = w->n, m = w->m;
    w->nb = 0;
    for (int32_t j = 0; j < n; j++) {
        if (w->status[j] != 0) continue;
        w->col_map[j] = w->nb;
        w->col_list[w->nb++] = j;
    }
    w->nr = 0;
    w->nnz = 0;
    for (int32_t i = 0; i < m; i++) {
        if (w->row_count[i] <= 0) continue;
        w->row_list[w->nr++] = i;
        w->nnz += w->row_count[i];
    }
    w->ns = 0;
    for (int32_t i = 0; i < m; i++) {
        if (w->row_count[i] <= 0 || w->status[n + i] != 0) continue;
        w->col_map[n + i] = w->nb + w->ns;
        w->col_list[w->nb + w->ns] = n + i;
        w->ns++;
        w->nnz++;
    }
    work_counter_charge(work, 4.0 * m);
}

// The LP: nb + ns columns, nr equations with the point's activity (plus
// the slack value) as right-hand side, maximization, no objective yet.
int build_mlp(LiftProjectWork *w, Model **out, WorkCounter *work) {
    Env *env = w->env;
    const LinearMatrix &a = w->d->matrix;
    const int32_t n = w->n;
    const int32_t cols = w->nb + w->ns;
    EnvArray<int32_t> row_map;
    KSM_TRY(row_map.reserve(env, w->m));
    for (int32_t i = 0; i < w->m; i++) row_map[i] = -1;
    for (int32_t r = 0; r < w->nr; r++) row_map[w->row_list[r]] = r;
    EnvArray<int64_t> beg;
    EnvArray<int> len, ind;
    EnvArray<double> val, rhs, obj;
    EnvArray<char> sense;
    KSM_TRY(beg.reserve(env, cols + 1));
    KSM_TRY(len.reserve(env, std::max(cols, 1)));
    KSM_TRY(ind.reserve(env, std::max<int64_t>(w->nnz, 1)));
    KSM_TRY(val.reserve(env, std::max<int64_t>(w->nnz, 1)));
    KSM_TRY(rhs.reserve(env, std::max(w->nr, 1)));
    KSM_TRY(sense.reserve(env, std::max(w->nr, 1)));
    KSM_TRY(obj.reserve_zeroed(env, std::max(cols, 1)));
    int64_t p = 0;
    for (int32_t k = 0; k < w->nb; k++) {
        const int32_t j = w->col_list[k];
        beg[k] = p;
        const int64_t b = a.col_beg[j];
        for (int32_t e = 0; e < a.col_len[j]; e++) {
            const int32_t i = a.row_ind[b + e];
            if (row_map[i] < 0) continue;
            ind[p] = row_map[i];
            val[p] = w->sign[i] * a.coef[b + e];
            p++;
        }
        len[k] = int(p - beg[k]);
        work_counter_charge(work, 2.0 * a.col_len[j] + 7.0);
    }
    for (int32_t k = 0; k < w->ns; k++) {
        const int32_t i = w->col_list[w->nb + k] - n;
        beg[w->nb + k] = p;
        ind[p] = row_map[i];
        val[p] = 1.0;
        p++;
        len[w->nb + k] = 1;
    }
    beg[cols] = p;
    work_counter_charge(work, 6.0 * w->ns);
    for (int32_t r = 0; r < w->nr; r++) {
        const int32_t i = w->row_list[r];
        sense[r] = '=';
        rhs[r] = w->activity[i] + w->value[n + i];
    }
    work_counter_charge(work, double(w->m) + 3.0 * w->nr);
    KSM_TRY(model_load_forward(env, out, 1, 0, "mlp", cols, w->nr, -1, 0.0, obj.data(),
                               sense.data(), rhs.data(), beg.data(), len.data(), ind.data(),
                               val.data(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0));
    // The dual simplex for the first LP (lift_project_mlp_method picks the
    // method of the later ones); the search's own limits are checked
    // between the LPs.
    return aux_env_make((*out)->env, AUX_ENV_LP);
}

// Orders cols[0 .. count) by score, largest first (ties keep their order).
int sort_by_score(Env *env, int32_t count, int32_t *cols, const double *score) {
    if (count <= 1) return 0;
    EnvArray<int32_t> order, tmp;
    KSM_TRY(order.reserve(env, count));
    KSM_TRY(tmp.reserve(env, count));
    for (int32_t p = 0; p < count; p++) order[p] = p;
    std::stable_sort(order.data(), order.data() + count,
                     [score](int32_t a, int32_t b) { return score[a] > score[b]; });
    for (int32_t p = 0; p < count; p++) tmp[p] = cols[order[p]];
    for (int32_t p = 0; p < count; p++) cols[p] = tmp[p];
    return 0;
}

// Candidate columns from the caller's tried list: fractional by at least
// 0.01 and of magnitude below 1e5, filtered in place.
void filter_tried(LiftProjectWork *w, const double *point, int32_t *cols, int32_t *count,
                  WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t p = 0; p < *count; p++) {
        const int32_t j = cols[p];
        if (j < 0 || j >= w->n || w->types[j] == 'C') continue;
        const double x = point[j];
        if (frac_dist(x) < 0.01 || std::fabs(x) >= 1e5) continue;
        cols[kept++] = j;
    }
    work_counter_charge(work, 2.0 * *count);
    *count = kept;
}

// The dense arrays of the cut: coefficients over columns and slacks,
// 1e-200 where empty, with their index list.
struct CutArrays {
    EnvArray<double> dense;   // n+m
    EnvArray<int32_t> index;  // n+m
    EnvArray<double> lb, ub;  // n+m: domain bounds, slacks [0, inf)
    EnvArray<double> point;   // n+m: the point, slacks from the rows
    EnvArray<char> types;     // n+m
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    // n+m: the bound each entry of the aggregated row is complemented at
    // (-1 lower, -2 upper, which a variable-upper-bound binary may stand
    // for), and that binary per column (-1 none).
    EnvArray<int32_t> side;
    EnvArray<int32_t> vub;
    AggregatedRowCutWork derive;
    bool made = false;
};

int cut_arrays_make(LiftProjectWork *w, const ImplicationStore *store, const double *point,
                    CutArrays *c, WorkCounter *work) {
    if (c->made) return 0;
    Env *env = w->env;
    const int32_t n = w->n, m = w->m;
    const int64_t nm = int64_t(n) + m;
    KSM_TRY(c->dense.reserve(env, nm));
    KSM_TRY(c->index.reserve(env, nm));
    KSM_TRY(c->lb.reserve(env, nm));
    KSM_TRY(c->ub.reserve(env, nm));
    KSM_TRY(c->point.reserve(env, nm));
    KSM_TRY(c->types.reserve(env, nm));
    KSM_TRY(c->cut_ind.reserve(env, nm));
    KSM_TRY(c->cut_val.reserve(env, nm));
    KSM_TRY(c->side.reserve(env, nm));
    KSM_TRY(c->vub.reserve(env, nm));
    KSM_TRY(aggregated_row_cut_work_alloc(env, int32_t(nm), &c->derive));
    for (int64_t k = 0; k < nm; k++) {
        c->dense[k] = ABSENT;
        c->side[k] = -1;
        c->vub[k] = -1;
    }
    for (int32_t j = 0; j < n; j++) {
        c->lb[j] = w->dom_lb[j];
        c->ub[j] = w->dom_ub[j];
        c->point[j] = point[j];
        c->types[j] = w->types[j];
    }
    const LinearMatrix &a = w->d->matrix;
    for (int32_t i = 0; i < m; i++) {
        double act = 0.0;
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++)
            act += a.row_coef[e] * point[a.row_col[e]];
        const bool equation = w->d->lin.sense[i] == '=';
        c->lb[n + i] = 0.0;
        c->ub[n + i] = equation ? 0.0 : w->infbound;
        c->point[n + i] = w->sign[i] * (w->d->lin.rhs[i] - act);
        c->types[n + i] = 'C';
    }
    if (store != nullptr) variable_upper_bound_pairs(store, point, c->vub.data(), n, nullptr, work);
    work_counter_charge(work, 2.0 * double(nm));
    c->made = true;
    return 0;
}

void add_entry(CutArrays *c, int32_t *len, int32_t k, double v) {
    if (c->dense[k] == ABSENT) {
        c->dense[k] = v;
        c->index[(*len)++] = k;
    } else {
        c->dense[k] += v;
    }
    if (c->dense[k] == ABSENT) c->dense[k] = 0.0;
}

// The duals' sum of the LP's rows over the model's columns and slacks:
// sum_i h_i (sign_i a_i x + s_i) = sum_i h_i sign_i b_i, which every point
// of the model satisfies.  *len entries on c->index, the right-hand side
// in *rhs.
void aggregate_row(LiftProjectWork *w, const double *pi, CutArrays *c, int32_t *len,
                   double *rhs, WorkCounter *work) {
    const LinearMatrix &a = w->d->matrix;
    *len = 0;
    *rhs = 0.0;
    for (int32_t r = 0; r < w->nr; r++) {
        const double h = pi[r];
        work_counter_charge(work, 3.0);
        if (h == 0.0) continue;
        const int32_t i = w->row_list[r];
        const double s = w->sign[i];
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++)
            add_entry(c, len, a.row_col[e], h * s * a.row_coef[e]);
        *rhs += h * s * w->d->lin.rhs[i];
        if (w->d->lin.sense[i] != '=') add_entry(c, len, w->n + i, h);
        work_counter_charge(work, 3.0 * double(a.row_end[i] - a.row_beg[i]) + 5.0);
    }
}

void reset_dense(CutArrays *c, int32_t len, WorkCounter *work) {
    for (int32_t p = 0; p < len; p++) {
        c->dense[c->index[p]] = ABSENT;
        c->side[c->index[p]] = -1;
    }
    work_counter_charge(work, 2.0 * len);
}

// Whether the aggregated row reads the candidate j with a coefficient
// near 1 and with an implied value away from an integer, over bounds
// chosen by the bound-choice bits of the columns between their bounds.
// False too when a bound the choice needs is infinite.
bool row_usable(LiftProjectWork *w, CutArrays *c, int32_t len, double rhs, int32_t j,
                const int32_t *choice, WorkCounter *work) {
    double S = 0.0;
    for (int32_t p = 0; p < len; p++) {
        const int32_t k = c->index[p];
        const double o = c->dense[k];
        c->side[k] = -1;
        if (k == j || std::fabs(o) <= w->zero) continue;
        bool upper;
        if (k < w->n) {
            if (w->status[k] == 0)
                upper = (o > 0.0 && (choice[k] & 1) != 0) || (o < 0.0 && (choice[k] & 2) != 0);
            else
                upper = w->status[k] == -2;
        } else {
            upper = false;  // a slack at its lower bound 0
        }
        const double bound = upper ? c->ub[k] : c->lb[k];
        if (std::fabs(bound) >= w->infbound) return false;
        c->side[k] = upper ? -2 : -1;
        S -= bound * o;
    }
    c->side[j] = -1;
    work_counter_charge(work, 11.0 * len);
    const double a = c->dense[j] == ABSENT ? 0.0 : c->dense[j];
    if (std::fabs(a - 1.0) >= 0.1) return false;
    const double t = (rhs + S) / a;
    return std::min(t - std::floor(t), std::ceil(t) - t) > 1e-3;
}

// The derived cut over columns and slacks, slacks replaced by their rows
// (s_i = sign_i (b_i - a_i x)), cleaned of tiny coefficients and tested
// for violation; added to the pool when it holds up.  *added 1 then.
int finish_cut(LiftProjectWork *w, MipNode *node, CutArrays *c, int32_t derived,
               double derived_rhs, int32_t rank, int32_t *added, WorkCounter *work) {
    *added = 0;
    AggregatedRowCutWork &dw = c->derive;
    const int32_t n = w->n;
    const LinearMatrix &a = w->d->matrix;
    int32_t len = 0;
    double rhs = derived_rhs;
    for (int32_t p = 0; p < derived; p++) {
        const int32_t k = dw.out_ind[p];
        const double v = dw.out_dense[k];
        dw.out_dense[k] = ABSENT;
        if (v == ABSENT || v == 0.0) continue;
        if (k < n) {
            add_entry(c, &len, k, v);
            continue;
        }
        const int32_t i = k - n;
        const double s = w->sign[i];
        rhs -= v * s * w->d->lin.rhs[i];
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++)
            add_entry(c, &len, a.row_col[e], -v * s * a.row_coef[e]);
        work_counter_charge(work, 3.0 * double(a.row_end[i] - a.row_beg[i]));
    }
    // Cleaning: a coefficient of 1e8 or more rejects the cut; one below
    // 1e-9 times the largest moves into the right-hand side at the bound
    // that keeps the cut valid, when that bound is small.
    double big = 0.0;
    for (int32_t p = 0; p < len; p++) big = std::max(big, std::fabs(c->dense[c->index[p]]));
    bool ok = len > 0 && big < 1e8;
    int32_t out = 0;
    for (int32_t p = 0; p < len && ok; p++) {
        const int32_t k = c->index[p];
        const double v = c->dense[k];
        if (std::fabs(v) <= 1e-13) continue;
        if (std::fabs(v) >= 1e-9 * big) {
            c->cut_ind[out] = k;
            c->cut_val[out] = v;
            out++;
            continue;
        }
        const double bound = v > 0.0 ? w->dom_lb[k] : w->dom_ub[k];
        if (std::fabs(bound) > 1e6) {
            ok = false;
            break;
        }
        const double r = std::max(-v * bound, 1e-10 * std::fabs(rhs) + 1e-10);
        if (std::fabs(r) > 1.0) {
            ok = false;
            break;
        }
        rhs += r;
    }
    reset_dense(c, len, work);
    if (!ok || out == 0) return 0;
    double vmin = 1e300, vmax = 0.0;
    for (int32_t p = 0; p < out; p++) {
        vmin = std::min(vmin, std::fabs(c->cut_val[p]));
        vmax = std::max(vmax, std::fabs(c->cut_val[p]));
    }
    if (vmax > 1e6 * vmin) return 0;
    // Ascending column order, as the pool keeps rows.
    for (int32_t p = 1; p < out; p++) {
        const int32_t k = c->cut_ind[p];
        const double v = c->cut_val[p];
        int32_t q = p - 1;
        while (q >= 0 && c->cut_ind[q] > k) {
            c->cut_ind[q + 1] = c->cut_ind[q];
            c->cut_val[q + 1] = c->cut_val[q];
            q--;
        }
        c->cut_ind[q + 1] = k;
        c->cut_val[q + 1] = v;
    }
    if (row_violation_test(out, c->cut_ind.data(), c->cut_val.data(), '<', rhs, w->dom_ub,
                           w->dom_lb, c->point.data(), w->violation[0], w->violation[1]) == 0)
        return 0;
    int kept = 0;
    // Valid under the domain's bounds at the node: filed to its subtree,
    // which at the root is the whole search.
    const CutOffer offer{.len = out, .ind = c->cut_ind.data(), .val = c->cut_val.data(),
                         .sense = '<', .rhs = rhs, .type = CUT_LIFT_PROJECT, .rank = rank};
    KSM_TRY(add_ranked_cut_to_pool(node, node, &offer, &kept, work));
    *added = kept != 0 ? 1 : 0;
    return 0;
}

struct MlpHolder {
    Model *model = nullptr;
    ~MlpHolder() { model_destroy(&model); }
};

int lift_project_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->relaxation == nullptr || round->lp_point == nullptr)
        return 0;
    const int32_t from_tried =
        round->gomory_tried != nullptr && round->gomory_tried_count != nullptr ? 1 : 0;
    const int32_t count = from_tried != 0 ? *round->gomory_tried_count : round->candidate_count;
    const int32_t *columns = from_tried != 0 ? round->gomory_tried : round->candidates;
    if (columns == nullptr) return 0;
    return separate_lift_project_cuts(round->node, round->relaxation, round->worker,
                                      round->lp_point, count, columns, from_tried, round->found,
                                      work);
}

}  // namespace

int lift_project_rank_candidates(MipNode *node, NodeRelaxation *relaxation, const double *point,
                                 const double *lb, const double *ub, int32_t *cols,
                                 int32_t *count, WorkCounter *work) {
    MipSearch *search = relaxation->search;
    Env *env = search->header.env;
    Model *lp = relaxation->lp_model;
    const char *types = mip_working_types(search);
    const double infbound = env->pv.KEST_PAR_INFBOUND;
    const int32_t n = search->header.model->data->num_vars;
    int32_t kept = 0;
    for (int32_t p = 0; p < *count; p++) {
        const int32_t j = cols[p];
        if (j < 0 || j >= n || types[j] == 'C') continue;
        const double x = point[j];
        if (lb[j] <= -infbound || x < lb[j] + 0.01 || x > ub[j] - 0.01) continue;
        if (std::fabs(x) > 1e5 || frac_dist(x) < 0.01) continue;
        cols[kept++] = j;
    }
    work_counter_charge(work, 4.0 * *count);
    *count = kept;
    if (kept == 0) return 0;
    EnvArray<double> score;
    KSM_TRY(score.reserve(env, kept));
    const bool no_objective = search->objective.objective_step == -1e100;
    if (no_objective || kept > MAX_RANKED) {
        EnvArray<double> cache;
        for (int32_t p = 0; p < kept; p++) {
            const int32_t j = cols[p];
            const double f = point[j] - std::floor(point[j]);
            double down = 0.0, up = 0.0;
            KSM_TRY(dual_pseudocost_estimate(node, relaxation, no_objective ? 1 : 0, j, f,
                                             1.0 - f, &cache, &down, &up, work));
            score[p] = (down + 1e-6) * (up + 1e-6);
        }
        work_counter_charge(work, 3.0 * kept);
        KSM_TRY(sort_by_score(env, kept, cols, score.data()));
        if (no_objective) {
            *count = std::min(kept, MAX_CANDIDATES);
            return 0;
        }
    }
    // The penalties bound the objective of each branch of the node's LP,
    // so a branch they push past the incumbent holds no wanted solution.
    // The bound that excludes it is valid where the LP's bounds and rows
    // are: at the root of a minimizing LP that is the whole search, and
    // change_node_bound makes it global.  Elsewhere the node's bounds and
    // its subtree's cuts shaped the LP, so the penalties only rank.
    const MipNodeRecord *rec = node->record;
    const bool may_tighten = rec->depth == 0 && node->parent == nullptr &&
                             lp->data->model_sense == 1 && !mip_in_parallel_phase(search);
    const double z = rec->lp_objective;
    const double cutoff = std::min(mip_incumbent_obj(search), 5e99);
    const int32_t ranked = std::min(kept, MAX_RANKED);
    int32_t out = 0, changes = 0;
    for (int32_t p = 0; p < ranked; p++) {
        const int32_t j = cols[p];
        const double x = point[j];
        if (x < lb[j] + 0.01 || x > ub[j] - 0.01) continue;
        if (p % 100 == 0 && check_limits(env, work) != 0) {
            *count = out;
            return 0;
        }
        double down = 0.0, up = 0.0;
        KSM_TRY(lp_dual_penalties_dispatch(lp, j, x, std::floor(x), std::floor(x) + 1.0, &down,
                                           &up, work));
        work_counter_charge(work, 3.0);
        if (may_tighten && (down + z > cutoff || up + z > cutoff)) {
            if (down + z > cutoff) {
                KSM_TRY(change_node_bound(search, j, '>', std::floor(x) + 1.0, work));
                changes++;
            }
            if (up + z > cutoff) {
                KSM_TRY(change_node_bound(search, j, '<', std::floor(x), work));
                changes++;
            }
            continue;
        }
        cols[out] = j;
        score[out] = (down + 1e-6) * (up + 1e-6);
        out++;
    }
    if (changes > 0) {
        KSM_TRY(flush_node_bound_changes(search, work));
        *count = -changes;
        return 0;
    }
    KSM_TRY(sort_by_score(env, out, cols, score.data()));
    *count = std::min(out, MAX_CANDIDATES);
    return 0;
}

int32_t lift_project_mlp_method(int32_t position, const LiftProjectSolveStats *s) {
    const int64_t total = int64_t(s->primal_iterations) + s->dual_iterations;
    if (position < 1 || total / (int64_t(position) + 1) < 6) return -1;
    if (s->primal_solves >= 10 && s->dual_solves >= 10)
        return s->primal_iterations / s->primal_solves < s->dual_iterations / s->dual_solves ? 0
                                                                                              : 1;
    // Too few solves of one kind to compare: the primal method is tried
    // until it has shown itself the slower one.
    if (s->dual_solves <= 9 && s->primal_solves >= 1 &&
        s->primal_iterations / s->primal_solves >= 6 && s->primal_iterations > s->dual_iterations)
        return 1;
    return 0;
}

int32_t lift_project_share_bounds(double v, double lb, double ub, double f, double infbound,
                                  double *lo, double *hi) {
    const double L = std::min(lb, v), U = std::max(ub, v);
    int32_t bits = 0;
    *lo = lb;
    *hi = ub;
    if (U < infbound) {
        const double t = U + (v - U) / f;
        if (t > *lo) {
            *lo = t;
            bits |= 1;
        }
    }
    if (L > -infbound) {
        const double t = L + (v - L) / f;
        if (t < *hi)
            *hi = t;
        else
            bits |= 2;
    } else {
        bits |= 2;
    }
    return bits;
}

namespace {

// The bounds of the membership LP's columns for the disjunction on a
// column of fractional part f: the shared bounds of the w.nb between
// columns (and in choice, per column, the sides that moved them) and the
// slack columns' range.
void mlp_side_bounds(const LiftProjectWork &w, double f, int32_t *choice, double *lo, double *hi,
                     WorkCounter *work) {
    const int32_t cols = w.nb + w.ns;
    for (int32_t k = 0; k < w.nb; k++) {
        const int32_t col = w.col_list[k];
        choice[col] = lift_project_share_bounds(w.value[col], w.lb[col], w.ub[col], f,
                                                w.infbound, &lo[k], &hi[k]);
        if (lo[k] <= -w.infbound) lo[k] = -KSM_INFINITY;
        if (hi[k] >= w.infbound) hi[k] = KSM_INFINITY;
    }
    for (int32_t k = w.nb; k < cols; k++) {
        lo[k] = 0.0;
        hi[k] = w.value[w.col_list[k]] / f;
    }
    work_counter_charge(work, 6.0 * w.nb + 3.0 * w.ns);
}

// Counts a membership LP's solve (after the first) in the statistics that
// choose the method of the next one.
int mlp_count_solve(Model *mlp, LiftProjectSolveStats *solves) {
    double iterations = 0.0;
    KSM_TRY(KSMgetdblattr(mlp, "IterCount", &iterations));
    const int64_t it = int64_t(std::min(iterations, 1e15));
    if (mlp->env->pv.Method == 0) {
        solves->primal_solves++;
        solves->primal_iterations += it;
    } else {
        solves->dual_solves++;
        solves->dual_iterations += it;
    }
    return 0;
}

// What an optimal membership LP of objective z tells (nothing unless z is
// below one): *decomposed when the point splits over the disjunction,
// *cut_flag when its duals (in pi, the tiny ones zeroed) are spread little
// enough to give a cut.
int mlp_read_duals(const LiftProjectWork &w, Model *mlp, double z, double *pi, bool *cut_flag,
                   bool *decomposed, WorkCounter *work) {
    Env *env = w.env;
    *cut_flag = false;
    *decomposed = false;
    if (std::floor(z) == 0.0) {
        if (std::min(z, 1.0 - z) <= 0.01) {
            *decomposed = true;
        } else {
            KSM_TRY(KSMgetdblattrarray(mlp, "Pi", 0, w.nr, pi));
            double big = 0.0, small = 1e300;
            for (int32_t r = 0; r < w.nr; r++) {
                const double v = std::fabs(pi[r]);
                if (v == 0.0) continue;
                big = std::max(big, v);
                small = std::min(small, v);
            }
            const int32_t focus = env->pv.NumericFocus;
            const double t = focus == 1 ? 1e-13 : focus == 2 ? 1e-10 : focus == 3 ? 1e-7 : 0;
            if (!(big > 0.0) || small < t * big) {
                // Duals too spread to trust: neither cut nor pruning.
            } else {
                const double zero = std::max(1.0, big) * w.zero;
                for (int32_t r = 0; r < w.nr; r++)
                    if (std::fabs(pi[r]) <= zero) pi[r] = 0.0;
                *cut_flag = true;
                *decomposed = true;
            }
            work_counter_charge(work, 2.0 * w.nr);
        }
    }
    return 0;
}

// The duals of a membership LP that certify a cut on the disjunction of a
// column: pi over its rows, and choice, per column, the sides its shared
// bounds took.
struct MlpDuals {
    int32_t column = -1;
    const double *pi = nullptr;
    const int32_t *choice = nullptr;
};

// The cut the duals certify over the arrays cut_arrays_make filled: the
// rows they aggregate, rounded with every entry complemented at the bound
// the disjunction chose for it, and added at rank rank; *added counts it.
int mlp_duals_cut(LiftProjectWork *w, MipNode *node, const MlpDuals &duals, CutArrays *arrays,
                  int32_t rank, int32_t *added, WorkCounter *work) {
    Env *env = w->env;
    const int32_t n = w->n;
    const int32_t j = duals.column;
    int rc = 0;
    int32_t len = 0;
    double rhs = 0.0;
    aggregate_row(w, duals.pi, arrays, &len, &rhs, work);
    *added = 0;
    if (row_usable(w, arrays, len, rhs, j, duals.choice, work)) {
        std::sort(arrays->index.data(), arrays->index.data() + len);
        AggregatedRowCutWork &dw = arrays->derive;
        int32_t out_len = 0;
        double out_rhs = 0.0;
        // The rounding complements every entry at the bound the
        // disjunction chose for it, so that the cut is the one the
        // membership LP's duals certify.
        const int32_t ncols = int32_t(n + w->m);
        const AggFormColumns columns{.ncols = ncols,
                                     .lb = arrays->lb.data(),
                                     .ub = arrays->ub.data(),
                                     .types = arrays->types.data(),
                                     .x = arrays->point.data(),
                                     .vb = arrays->vub.data(),
                                     .infbound = w->infbound,
                                     .int_tol = env->pv.IntFeasTol,
                                     .min_efficacy = w->violation[0]};
        const AggFormRow source{.n = len,
                                .sense = '<',
                                .b = rhs,
                                .ind = arrays->index.data(),
                                .dense = arrays->dense.data()};
        const AggFormRecords records{dw.rec_col.data(), dw.rec_coef.data(),
                                     dw.rec_kind.data(), dw.rec_dist.data(),
                                     dw.candidates.data()};
        AggFormCut cut{dw.out_ind.data(), dw.out_dense.data()};
        mir_cut_from_row(&columns, &source, arrays->side.data(), ncols, &records, &cut,
                         work);
        out_rhs = cut.rhs;
        out_len = cut.count > 0 ? cut.count : 0;
        if (out_len == 0) out_rhs = 0.0;
        reset_dense(arrays, len, work);
        len = 0;
        if (out_len > 0)
            rc = finish_cut(w, node, arrays, out_len, out_rhs, rank, added, work);
    }
    reset_dense(arrays, len, work);
    work_counter_charge(work, double(n + w->m));
    return rc;
}

// Keeps the first kept candidates that have an LP column, by fractional
// part at the point x, largest first.  Returns their count.
int32_t order_lp_candidates(const LiftProjectWork &w, const double *x, int32_t *cand,
                            int32_t kept, WorkCounter *work) {
    int32_t cc = 0;
    for (int32_t p = 0; p < kept; p++)
        if (w.col_map[cand[p]] >= 0) cand[cc++] = cand[p];
    std::stable_sort(cand, cand + cc, [x](int32_t a, int32_t b) {
        return x[a] - std::floor(x[a]) > x[b] - std::floor(x[b]);
    });
    work_counter_charge(work, 6.0 * cc);
    return cc;
}

// Marks in pruned the candidates after the i-th of cc whose two sides
// the decomposition y of the i-th one's membership LP (of fractional part
// f) already splits: they need no LP of their own.
void prune_decomposed(const LiftProjectWork &w, const int32_t *cand, int32_t i, int32_t cc,
                      double f, const double *y, uint8_t *pruned, WorkCounter *work) {
    for (int32_t q = i + 1; q < cc; q++) {
        const int32_t jq = cand[q];
        const double v = w.value[jq];
        const double yq = y[w.col_map[jq]];
        const double y1 = yq - std::floor(v);
        const double y0 = (v - f * yq) / (1.0 - f) - std::floor(v);
        if ((y1 >= 0.99 && y0 <= 0.01) || (y1 <= 0.01 && y0 >= 0.99)) pruned[q] = 1;
    }
    work_counter_charge(work, 4.0 * (cc - i));
}

}  // namespace

int separate_lift_project_cuts(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker,
                               const double *point, int32_t count, const int32_t *columns,
                               int32_t from_tried, int32_t *found, WorkCounter *work) {
    if (node == nullptr || relaxation == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = relaxation->search;
    Model *lp = relaxation->lp_model;
    if (search == nullptr || lp == nullptr || search->header.model == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    if (d == nullptr || d->num_constrs == 0 || d->num_vars < 3 || d->matrix.row_beg == nullptr)
        return 0;
    if (model_is_qp(lp) || model_is_pure_qcp(lp)) return 0;
    if (mip_domain_lb(search) == nullptr || mip_domain_ub(search) == nullptr ||
        mip_working_types(search) == nullptr)
        return 0;
    Env *env = search->header.env;
    const int32_t level = search->settings.cuts.lift_project_cuts;
    if (level == 0) return 0;
    const int32_t n = d->num_vars;

    // The class's budget: 5 % of the search's work beyond a constant.
    const double budget =
        0.05 * mip_timer_sum(search, -1, work) + 1e8 -
        mip_separator_work_sum(search, CUT_LIFT_PROJECT, work);
    if (budget < 1e8) return 0;
    const double feastol = env->pv.FeasibilityTol;
    const double *dl = mip_domain_lb(search), *du = mip_domain_ub(search);
    for (int32_t j = 0; j < n; j++) {
        work_counter_charge(work, 2.0);
        if (point[j] - dl[j] < -100.0 * feastol || du[j] - point[j] < -100.0 * feastol) return 0;
    }
    const double start = work != nullptr ? work->work : 0.0;
    double limit = budget;
    bool extended = false;
    const int32_t rank = level == 2 ? 1 : 99;
    int status = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &status));
    if (status != KSM_OPTIMAL) return 0;

    LiftProjectWork w;
    w.env = env;
    w.d = d;
    w.n = n;
    w.m = d->num_constrs;
    KSM_TRY(work_create(&w, search, point, level));
    // The candidates, copied: the caller's list is not changed.  A
    // negative count from the ranking means node bounds were tightened and
    // the node's LP must be solved again before any cut.
    if (count <= 0) return 0;
    EnvArray<int32_t> cand;
    KSM_TRY(cand.reserve(env, count));
    for (int32_t p = 0; p < count; p++) cand[p] = columns[p];
    int32_t kept = count;
    if (from_tried != 0)
        filter_tried(&w, point, cand.data(), &kept, work);
    else
        KSM_TRY(lift_project_rank_candidates(node, relaxation, point, dl, du, cand.data(), &kept,
                                             work));
    if (kept < 5 || check_limits(env, work) != 0) return 0;

    classify_columns(&w, point, work);
    reduce_rows(&w, work);
    select_rows(&w, work);
    int32_t rows_kept = 0;
    for (int32_t i = 0; i < w.m; i++)
        if (w.row_count[i] > 0) rows_kept++;
    if (level != 2 && rows_kept > 0.2 * w.m + 10) return 0;
    number(&w, work);
    if (w.nr == 0) return 0;

    const int32_t cc = order_lp_candidates(w, point, cand.data(), kept, work);
    if (cc == 0) return 0;

    MlpHolder mlp;
    KSM_TRY(build_mlp(&w, &mlp.model, work));
    if (check_limits(env, work) != 0) return 0;

    const int32_t cols = w.nb + w.ns;
    EnvArray<double> lo, hi, pi, y;
    EnvArray<int32_t> choice;
    EnvArray<uint8_t> pruned;
    KSM_TRY(lo.reserve(env, cols));
    KSM_TRY(hi.reserve(env, cols));
    KSM_TRY(pi.reserve(env, w.nr));
    KSM_TRY(y.reserve(env, w.nb));
    KSM_TRY(choice.reserve_zeroed(env, n));
    KSM_TRY(pruned.reserve_zeroed(env, cc));
    CutArrays arrays;
    int32_t tries = 0, cuts = 0;
    LiftProjectSolveStats solves;
    int rc = 0;
    for (int32_t i = 0; i < cc && rc == 0; i++) {
        if (tries >= 21 && cuts < 0.25 * tries) {
            if (!mip_in_parallel_phase(search)) search->settings.cuts.lift_project_cuts = 0;
            break;
        }
        if (work != nullptr && work->work - start > limit) {
            if (extended || i < 5 || 4 * i <= cc || 10 * cuts <= 9 * i) break;
            limit = 4.0 * budget;
            extended = true;
        }
        if (pruned[i] != 0) continue;
        const int32_t j = cand[i];
        const int32_t c = w.col_map[j];
        const double f = w.value[j];
        mlp_side_bounds(w, f, choice.data(), lo.data(), hi.data(), work);
        KSM_TRY(KSMsetdblattrelement(mlp.model, "Obj", c, 1.0));
        KSM_TRY(KSMsetdblattrarray(mlp.model, "LB", 0, cols, lo.data()));
        KSM_TRY(KSMsetdblattrarray(mlp.model, "UB", 0, cols, hi.data()));
        if (check_limits(env, work) != 0) break;
        if (i > 0) {
            const int32_t method = lift_project_mlp_method(i, &solves);
            RunSettings run = run_settings_keep();
            if (method >= 0) run.lp.method = method;
            run_settings_apply(mlp.model->env, &run, nullptr);
        }
        KSM_TRY(model_update_apply(mlp.model));
        int mlp_status = SUBMODEL_NOT_RUN;
        KSM_TRY(submodel_optimize(mlp.model, work, &mlp_status));
        // A membership LP the sub-model call declined has no figures: the
        // class's round ends.
        if (mlp_status == SUBMODEL_NOT_RUN) break;
        if (i > 0) KSM_TRY(mlp_count_solve(mlp.model, &solves));
        if (mlp_status != KSM_OPTIMAL) break;
        double z = 0.0;
        KSM_TRY(KSMgetdblattr(mlp.model, "ObjVal", &z));
        KSM_TRY(KSMgetdblattrarray(mlp.model, "X", 0, w.nb, y.data()));
        bool cut_flag = false, decomposed = false;
        KSM_TRY(mlp_read_duals(w, mlp.model, z, pi.data(), &cut_flag, &decomposed, work));
        KSM_TRY(KSMsetdblattrelement(mlp.model, "Obj", c, 0.0));
        if (cut_flag) {
            tries++;
            const ImplicationTable *table = search->parts.implications;
            KSM_TRY(cut_arrays_make(&w, table != nullptr ? table->store : nullptr, point, &arrays,
                                    work));
            const MlpDuals duals{.column = j, .pi = pi.data(), .choice = choice.data()};
            int32_t added = 0;
            rc = mlp_duals_cut(&w, node, duals, &arrays, rank, &added, work);
            cuts += added;
            if (found != nullptr) *found += added;
        }
        if (!mip_in_parallel_phase(search)) poll_user_callback(env, worker);
        if (!cut_flag && decomposed)
            prune_decomposed(w, cand.data(), i, cc, f, y.data(), pruned.data(), work);
    }
    return rc;
}

int lift_project_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, lift_project_round);
}

int lift_project_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    const CutRound &r = *call->round;
    *ask = cut_ask_class_on(call, self->cut_type) &&
                   (r.gomory_tried == nullptr || *r.gomory_tried_count >= 6)
               ? 1
               : 0;
    return 0;
}
