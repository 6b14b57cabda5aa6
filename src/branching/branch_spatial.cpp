// The spatial branching rule.  A node whose relaxation meets the
// integrality of the columns but violates product-term rows or function
// constraints is branched by splitting the domain of one column.  The
// factor columns of the violated product rows score by the violation
// times how much of the McCormick gap a split at their value closes; the
// arguments of the violated function constraints score by the violation,
// above every product factor.  The dual estimates of moving the rows'
// linear columns (or the function's result) to feasibility add an LP
// score, and under VarBranch 0 the two child relaxations of the best
// unreliable candidates are solved for a few iterations each from the
// node's basis: both children cut off prove the node infeasible, one
// cut-off child fixes its side at the node.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mip/branching/branch_domain.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "model/solution_eval.h"
#include "model/univariate.h"
#include "branching/branch_rules.h"
#include "branching/branch_spatial.h"
#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "mip/search/mip_model_state.h"

namespace {

constexpr double kUnknown = 1e101;  // a value a point does not define
constexpr double kNotSolved = -1e100;
constexpr int32_t kHuge = 2000000000;

const char *search_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

int32_t effective_var_branch(const MipSearch *search) {
    const int32_t vb = search->settings.strategy.var_branch;
    return vb == -1 ? (search->heuristics.quick_dive ? 1 : 0) : vb;
}

// KEST_PAR_SPATIALBRANCH in force: automatic means on once the root search
// has restarted its tree.
int32_t effective_spatial_branch(const MipSearch *search) {
    const int32_t sp = search->header.env->pv.KEST_PAR_SPATIALBRANCH;
    if (sp != -1) return sp;
    return mip_root_search(search)->restarts.tree_restarts > 0 ? 1 : 0;
}

// The sense a product-term row is branched by: its tightened sense when
// the search has made them (one per quadratic constraint, then one per
// product-term row), else its own.
char product_row_sense(const MipSearch *search, int32_t k) {
    const ModelData *d = search->header.model->data;
    const EnvArray<char> &tight = search->copies.nl_sense_override;
    const int64_t at = static_cast<int64_t>(d->num_qconstrs) + k;
    if (!tight.empty() && at < tight.capacity()) return tight[at];
    return d->quad.bl_sense[k];
}

// The smallest and largest relaxation values seen for column j: the
// worker's copies in the parallel phase.
void seen_range(const MipSearch *search, const MipWorker *worker, int32_t j, double *lo,
                double *hi) {
    *lo = 1e30;
    *hi = -1e30;
    const int64_t n = search->header.model->data->num_vars;
    if (worker != nullptr && mip_in_parallel_phase(search) &&
        worker->phase.value_ranges.capacity() >= 2 * n) {
        *lo = worker->phase.value_ranges[j];
        *hi = worker->phase.value_ranges[n + j];
        return;
    }
    const MipRelaxationRanges &r = search->ranges;
    if (r.lp_value_min.capacity() > j) *lo = r.lp_value_min[j];
    if (r.lp_value_max.capacity() > j) *hi = r.lp_value_max[j];
}

// The column a split falls back on when the best scored one has too
// narrow a domain: the widest one met, preferring a moderate value.
struct Fallback {
    int32_t column = -1;
    double width = 0.0;
    bool huge = true;  // its value lies beyond 1e6 (so while there is none)
};

void track_fallback(Fallback *f, int32_t j, double width, double x, double e) {
    const bool huge = std::fabs(x) > 1e6;
    const bool same_side = (width > e) == (f->width > e);
    if ((width > e && f->width <= e) || (same_side && ((f->huge && !huge) || width > f->width))) {
        f->column = j;
        f->width = width;
        f->huge = huge;
    }
}

// The per-column scores of one selection: the violation score s, the LP
// score t, and the columns that received a violation score, in order.
struct SpatialScores {
    EnvArray<double> s;
    EnvArray<double> t;
    EnvArray<int32_t> listed;
    EnvArray<uint8_t> seen;
    int32_t count = 0;

    int reserve(Env *env, int32_t n) {
        KSM_TRY(s.reserve(env, n));
        KSM_TRY(t.reserve(env, n));
        KSM_TRY(listed.reserve(env, n));
        KSM_TRY(seen.reserve(env, n));
        for (int32_t j = 0; j < n; j++) {
            s[j] = t[j] = 0.0;
            seen[j] = 0;
        }
        return 0;
    }
    void add(int32_t j, double score) {
        s[j] += score;
        if (!seen[j]) {
            seen[j] = 1;
            listed[count++] = j;
        }
    }
};

// The working state of one call of spatial_branch_select.
struct SpatialCall {
    MipSearch *search;
    Model *model;
    MipNode *node;
    NodeRelaxation *relaxation;
    MipWorker *worker;
    const double *x;
    const double *lb;
    const double *ub;
    const char *types;
    double e;     // FeasibilityTol
    int32_t vb;   // effective VarBranch
    WorkCounter *work;
    SpatialScores scores;
    Fallback fallback;
    double m = 1.0;  // the largest product-row factor
    EnvArray<double> dual_cache;
};

// dual_pseudocost_estimate of moving column c down by dd and up by du, in
// dual mode.
int dual_estimate(SpatialCall *call, int32_t c, double dd, double du, double *down, double *up) {
    return dual_pseudocost_estimate(call->node, call->relaxation, 0, c, dd, du, &call->dual_cache,
                                    down, up, call->work);
}

// The split of a factor at its value: down side up to *d, up side from *u.
void factor_split(const SpatialCall *call, int32_t c, double *d, double *u) {
    const double x = call->x[c];
    if (call->types[c] == 'C') {
        *d = *u = x;
        return;
    }
    const double f = std::floor(x);
    *d = f;
    *u = f + 1.0;
    if (f + 1.0 > call->ub[c] && call->lb[c] <= f - 1.0) {
        *d = f - 1.0;
        *u = f;
    }
}

// Bounds made finite for the volume of a factor's box.
void finite_bounds(const SpatialCall *call, int32_t c, double *l, double *u) {
    double lo = 0.0, hi = 0.0;
    seen_range(call->search, call->worker, c, &lo, &hi);
    *l = call->lb[c] < -1e6 ? std::min(-1e6, 2.0 * lo) : call->lb[c];
    *u = call->ub[c] > 1e6 ? std::max(1e6, 2.0 * hi) : call->ub[c];
}

// The LP score of a violated product row k with residual r: the cheapest
// move of one linear column that closes r, by its dual estimate.
int product_row_lp_score(SpatialCall *call, int32_t k, double r, int32_t i, int32_t j) {
    const ModelData *d = call->model->data;
    const int32_t b = d->quad.bl_beg[k], end = d->quad.bl_beg[k + 1];
    if (end <= b) return 0;
    double best = 1e100;
    for (int32_t p = b; p < end; p++) {
        const double a = d->quad.bl_val[p];
        const int32_t c = d->quad.bl_ind[p];
        work_counter_charge(call->work, 4.0);
        if (!(std::fabs(a) > 1e-10)) continue;
        double down = 0.0, up = 0.0;
        KSM_TRY(dual_estimate(call, c, 1.0, 1.0, &down, &up));
        double z = r / a;
        if (call->types[c] != 'C' && std::fabs(z - std::round(z)) > 1e-5)
            z = z >= 0.0 ? std::ceil(z) : std::floor(z);
        const double cost = z >= 0.0 ? std::fabs(z) * up : std::fabs(z) * down;
        best = std::min(best, cost);
    }
    if (!(best < 1e100)) return 0;
    best *= std::max(0.5, 10.0 / (end - b));
    call->scores.t[i] += best;
    if (j != i) call->scores.t[j] += best;
    return 0;
}

// Step over the product-term rows: the violated ones score their factors.
int score_product_rows(SpatialCall *call) {
    const ModelData *d = call->model->data;
    const double e = call->e;
    for (int32_t k = 0; k < d->num_bilinear; k++) {
        work_counter_charge(call->work, 20.0);
        const double r = solution_bilinear_slack(call->model, call->x, k);
        if (r == kUnknown || r == -kUnknown || std::isnan(r)) continue;
        const char sense = product_row_sense(call->search, k);
        const double v = sense == '>' ? r : (sense == '<' ? -r : std::fabs(r));
        // Held to the tolerance of the columns the row defines, as the
        // node's violated rows are.
        if (!(v > product_map_bilinear_tol(call->search->parts.product_term_map, d, k, e)))
            continue;
        const int32_t i = d->quad.bl_factor[2 * k], j = d->quad.bl_factor[2 * k + 1];
        const double wi = call->ub[i] - call->lb[i], wj = call->ub[j] - call->lb[j];
        track_fallback(&call->fallback, i, wi, call->x[i], e);
        track_fallback(&call->fallback, j, wj, call->x[j], e);
        if (wi <= 1e-10 && wj <= 1e-10) continue;
        const double xi = call->x[i], xj = call->x[j];
        const bool at_bound = std::fabs(xi - call->lb[i]) <= 1e-7 ||
                              std::fabs(xi - call->ub[i]) <= 1e-7 ||
                              std::fabs(xj - call->lb[j]) <= 1e-7 ||
                              std::fabs(xj - call->ub[j]) <= 1e-7;
        if (at_bound) {
            // The McCormick rows are exact along a bound: a split closes
            // next to nothing.
            if (wi > 1e-10) call->scores.add(i, std::min(wi, 1.0) * 1e-13);
            if (j != i && wj > 1e-10) call->scores.add(j, std::min(wj, 1.0) * 1e-13);
        } else {
            double li, ui, lj, uj;
            finite_bounds(call, i, &li, &ui);
            finite_bounds(call, j, &lj, &uj);
            const double Wi = ui - li, Wj = uj - lj;
            double di, ui2, dj, uj2;
            factor_split(call, i, &di, &ui2);
            factor_split(call, j, &dj, &uj2);
            // The gap volume the split removes, from the squared box areas.
            const double V0 = (Wi * Wj) * (Wi * Wj) / 6.0;
            const double Ai = Wj * (ui - ui2), Bi = Wj * (di - li);
            const double Aj = Wi * (uj - uj2), Bj = Wi * (dj - lj);
            const double Ri = std::max(0.0, V0 - (Ai * Ai + Bi * Bi) / 6.0);
            const double Rj = std::max(0.0, V0 - (Aj * Aj + Bj * Bj) / 6.0);
            const double fi = std::log(Ri + 1.0) + 1.0, fj = std::log(Rj + 1.0) + 1.0;
            call->scores.add(i, fi * v);
            call->scores.add(j, fj * v);
            call->m = std::max({call->m, fi, fj});
        }
        if (call->vb < 2) KSM_TRY(product_row_lp_score(call, k, r, i, j));
    }
    return 0;
}

// Step over the function constraints: the violated ones score their
// arguments.
int score_function_constraints(SpatialCall *call) {
    const ModelData *d = call->model->data;
    if (d->num_nlfunc <= 0 || d->nl.nlfunc == nullptr) return 0;
    for (int32_t k = 0; k < d->num_nlfunc; k++) {
        const NLFuncConstr *item = d->nl.nlfunc->items[k];
        if (item == nullptr || nlfunc_is_nl(item)) continue;
        const double v = nlfunc_violation(item, call->x);
        const int32_t y = nlfunc_resvar(item), a = nlfunc_argvar(item);
        if (!(v > product_map_relation_tol(call->search->parts.product_term_map, y, call->e)))
            continue;
        double g = nlfunc_eval_at_point(item, 0, call->x);
        if (std::isnan(g)) {
            // Outside the function's domain: its value at the nearest
            // argument inside.
            int32_t type = 0;
            double param = 0.0;
            nlfunc_get(item, &type, nullptr, nullptr, nullptr, &param, nullptr, nullptr);
            double lo = -std::numeric_limits<double>::infinity();
            double hi = std::numeric_limits<double>::infinity();
            univariate_domain_box(type, param, call->x[a], &lo, &hi);
            g = nlfunc_eval_at(item, 0, std::min(std::max(call->x[a], lo), hi));
        }
        const double width = call->ub[a] - call->lb[a];
        if (!(width > 1e-10)) continue;
        track_fallback(&call->fallback, a, width, call->x[a], call->e);
        call->scores.add(a, 100.0 * call->m * v);
        if (call->vb >= 2) continue;
        const double xy = call->x[y];
        double h = g < xy ? v : 0.0, u = xy <= g ? v : 0.0;
        if (call->types[y] != 'C') {
            if (h - std::floor(h) > 1e-5) h = std::ceil(h);
            if (u - std::floor(u) > 1e-5) u = std::ceil(u);
        }
        double dn = 0.0, up = 0.0;
        KSM_TRY(dual_estimate(call, y, h, u, &dn, &up));
        call->scores.t[a] += strong_branch_score(dn, up);
    }
    return 0;
}

// Only the listed columns of the highest branching priority stay.
void keep_top_priority(SpatialCall *call) {
    const int32_t *priority = mip_search_branch_priority(call->search);
    if (priority == nullptr) return;
    SpatialScores &sc = call->scores;
    int32_t best = -kHuge;
    for (int32_t q = 0; q < sc.count; q++) best = std::max(best, priority[sc.listed[q]]);
    int32_t kept = 0;
    for (int32_t q = 0; q < sc.count; q++)
        if (priority[sc.listed[q]] == best) sc.listed[kept++] = sc.listed[q];
    sc.count = kept;
}

// The listed column of the largest s (the first on ties).
int32_t best_listed(const SpatialScores &sc) {
    int32_t b = -1;
    for (int32_t q = 0; q < sc.count; q++)
        if (b < 0 || sc.s[sc.listed[q]] > sc.s[b]) b = sc.listed[q];
    return b;
}

// The state of one look-ahead.
struct Lookahead {
    Env *env;
    MipSearch *search;
    MipNode *node;
    NodeRelaxation *relaxation;
    MipWorker *worker;
    PseudocostTable *table;
    Model *lp;
    const double *x;
    const char *types;
    const double *node_lb;  // the node's bounds
    const double *node_ub;
    EnvArray<double> lower;  // working bounds of the search's columns
    EnvArray<double> upper;
    EnvArray<int32_t> basis;  // the node's basis, copied for each solve
    int32_t n = 0;            // columns of the search's model
    int32_t lp_cols = 0;
    int32_t lp_rows = 0;
    // The candidates: the list with its scores, and per position the
    // flag and the two gains written.
    int32_t *list;
    uint8_t *flags;
    double *down;
    double *up;
    int32_t limit = 0;        // candidates to look at
    int32_t stall_limit = 0;  // evaluations without a better score before the end
    // What the loop found: positions looked at, the fixing position, the
    // node proved infeasible, the fixings to apply.
    int32_t looked = 0;
    int32_t fix = -1;
    bool infeasible = false;
    BoundChangeList *pending = nullptr;
    WorkCounter *work;
};

// Sets one working bound of column c (sense '<' the upper, '>' the lower)
// in the relaxation and refreshes the product-term rows for it.
int set_working_bound(Lookahead *la, int32_t c, char sense, double value) {
    if (sense == '<') la->upper[c] = value;
    else la->lower[c] = value;
    KSM_TRY(mip_lp_change_bounds(la->node, la->relaxation, 1, &c, &sense, &value, la->work));
    return product_relax_node_refresh(la->relaxation, la->lower.data(), la->upper.data(),
                                      la->work);
}

// Re-solves the relaxation from the node's basis (the QP simplex for a
// QP, else the dual simplex); *refused is set when the simplex refused the
// basis.  0 or an error code.
int resolve_from_node_basis(Lookahead *la, int32_t *refused) {
    *refused = 0;
    Model *lp = la->lp;
    KSM_TRY(model_update_apply(lp));
    const int64_t total = static_cast<int64_t>(la->lp_cols) + la->lp_rows;
    // The simplex may write the statuses it is given: a copy.
    int32_t *col_status = la->basis.data() + total;
    std::copy(la->basis.data(), la->basis.data() + total, col_status);
    int32_t *row_status = col_status + la->lp_cols;
    int rc = 0;
    if (model_is_qp(lp)) {
        if (la->lp_cols > 0) KSM_TRY(KSMsetintattrarray(lp, "VBasis", 0, la->lp_cols, col_status));
        if (la->lp_rows > 0) KSM_TRY(KSMsetintattrarray(lp, "CBasis", 0, la->lp_rows, row_status));
        KSM_TRY(model_update_apply(lp));
        rc = simplex_resolve(lp, -1, la->work);
    } else {
        rc = mip_lp_simplex_solve(lp, 1, col_status, row_status, la->work, refused);
    }
    if (rc == SIMPLEX_CODE_BASIS_REFUSED) {
        *refused = 1;
        rc = 0;
    }
    return rc;
}

// One child of column c: its bound set, the relaxation re-solved from the
// node's basis, the bound put back.  *value: the child's objective (1e100
// infeasible or cut off, the dual bound after a limit, -1e100 when the
// solve says nothing); *iterations grows by the solve's.
int solve_child(Lookahead *la, int32_t c, char sense, double bound, double *value,
                double *iterations) {
    *value = kNotSolved;
    const double kept = sense == '<' ? la->upper[c] : la->lower[c];
    KSM_TRY(set_working_bound(la, c, sense, bound));
    Model *lp = la->lp;
    int32_t refused = 0;
    const int rc = resolve_from_node_basis(la, &refused);
    if (rc == 0 && !refused) {
        const int status = lp->status;
        const double sign = lp->data->model_sense == -1 ? -1.0 : 1.0;
        double count = 0.0, objective = 0.0;
        if (KSMgetdblattr(lp, "IterCount", &count) == 0) *iterations += count;
        if (status == KSM_OPTIMAL) {
            if (KSMgetdblattr(lp, "ObjVal", &objective) == 0) *value = sign * objective;
        } else if (status == KSM_INFEASIBLE || status == KSM_CUTOFF) {
            *value = 1e100;
        } else if ((status == KSM_ITERATION_LIMIT || status == KSM_INTERRUPTED ||
                    status == -1000) &&
                   !model_is_qp(lp)) {
            // The dual bound the run reached (minimisation form) still
            // bounds the child.  The QP simplex is primal: a QP run that
            // stopped early bounds nothing, and its ObjBound is no bound
            // of this run.
            double bound = -1e100;
            if (KSMgetdblattr(lp, "ObjBound", &objective) == 0 && std::fabs(objective) < 1e100)
                bound = sign * objective;
            if (lp->simplex != nullptr) bound = std::max(bound, lp->simplex->run.obj_bound);
            if (bound > -1e100 && bound < 1e100) *value = bound;
        }
    }
    // The bound goes back whatever the solve did.
    const int back = set_working_bound(la, c, sense, kept);
    KSM_TRY(rc);
    return back;
}

// The split point of candidate c in the look-ahead, and its two child
// bounds (down child's upper, up child's lower).
void lookahead_split(const Lookahead *la, int32_t c, double *down, double *up, WorkCounter *work) {
    const double l = la->lower[c], u = la->upper[c];
    double p;
    const bool has_value = la->x != nullptr;
    const double v = has_value ? std::min(std::max(la->x[c], -1e30), 1e30) : 0.0;
    if (has_value && v < l - 1e-6) p = l;
    else if (has_value && v > u + 1e-6) p = u;
    else p = spatial_split_point(la->search->header.model, c, l, u, v, has_value, work);
    *down = *up = p;
    const char type = la->types[c];
    if (type != 'C') {
        *down = std::floor(p + la->search->header.env->pv.IntFeasTol);
        *up = *down + 1.0;
    }
    const ModelData *d = la->search->header.model->data;
    if (branch_column_has_functions(d, c))
        nlfunc_move_split_off_singularity(d->nl.nlfunc, d->nl.nlfunc_arg_beg,
                                          d->nl.nlfunc_arg_list, c, type, down, up, work);
}

// The node's basis over the relaxation's rows into la->basis (twice its
// length: the second half is the copy a solve may change); false when the
// node has none that fits.
int node_basis_for_lp(Lookahead *la, MipNodeRecord *rec, bool *usable) {
    *usable = false;
    if (rec->basis.empty()) return 0;
    if (rec->basis_rows < la->lp_rows) KSM_TRY(mip_node_grow_basis_rows(la->node, la->lp));
    const int64_t total = static_cast<int64_t>(la->lp_cols) + la->lp_rows;
    if (rec->basis_rows > la->lp_rows || rec->basis.capacity() < total) return 0;
    KSM_TRY(la->basis.reserve(la->search->header.env, 2 * total));
    std::copy(rec->basis.data(), rec->basis.data() + la->lp_cols, la->basis.data());
    std::copy(rec->basis.data() + la->lp_cols, rec->basis.data() + total,
              la->basis.data() + la->lp_cols);
    *usable = true;
    return 0;
}

// Moves the unreliable columns of the list to the front (in order) and
// sorts them by falling score, stably; returns their number.
int32_t unreliable_to_front(MipWorker *worker, MipNode *node, const double *x,
                            const PseudocostTable *table, int32_t k, int32_t *list, double *s,
                            WorkCounter *work) {
    int32_t U = 0;
    for (int32_t q = 0; q < k; q++) {
        work_counter_charge(work, 3.0);
        if (pseudocost_unreliable(worker, node, x, table, list[q]) == 0) continue;
        const int32_t c = list[q];
        const double sc = s[q];
        for (int32_t p = q; p > U; p--) {
            list[p] = list[p - 1];
            s[p] = s[p - 1];
        }
        list[U] = c;
        s[U] = sc;
        U++;
    }
    // Insertion sort: stable, and the block is short.
    for (int32_t q = 1; q < U; q++) {
        const int32_t c = list[q];
        const double sc = s[q];
        int32_t p = q;
        while (p > 0 && s[p - 1] < sc) {
            list[p] = list[p - 1];
            s[p] = s[p - 1];
            p--;
        }
        list[p] = c;
        s[p] = sc;
    }
    return U;
}

// Records what the two children of the candidate at position q told:
// the pseudocost observations, the gains, the fixing of a side whose child
// is cut off, the root's conditional bounds (*G the best bound of both
// sides), or the node proved infeasible (la->infeasible).
int evaluate_candidate(Lookahead *la, int32_t q, double db, double ub_up, bool solved_d,
                       bool solved_p, double D, double P, double *G, double *best_fix_gain) {
    MipSearch *search = la->search;
    PseudocostTable *T = la->table;
    const int32_t c = la->list[q];
    const MipNodeRecord *rec = la->node->record;
    const double U0 = rec->lp_objective;
    const double incumbent = mip_incumbent_obj(search);
    const double z = std::min(incumbent, 5e99);
    const bool has_incumbent = incumbent < 1e100;
    const double w = branch_depth_factor(has_incumbent, rec->depth);
    D = std::max(D, U0);
    P = std::max(P, U0);
    if (solved_d && D < z && solved_p && P < z) {
        // The cache is keyed to the worker's node.
        if (la->worker != nullptr)
            KSM_TRY(pseudocost_sb_store(la->env, la->worker, T, c, la->x != nullptr ? la->x[c] : 0.0,
                                        -0.5, (D - U0) * w, 0.5, (P - U0) * w));
        la->flags[q] = 1;
    }
    // A cut-off side fixes the other at the node.
    const int sbfix = search->header.env->pv.KEST_PAR_SBFIX != 0;
    for (int side = 0; side < 2; side++) {
        if (!(side == 0 ? solved_d : solved_p)) continue;
        const double value = side == 0 ? D : P;
        const double change = side == 0 ? -0.5 : 0.5;
        double &gain = side == 0 ? la->down[q] : la->up[q];
        if (value < z) {
            gain = value - U0;
            update_pseudocost(T, c, change, (value - U0) * w);
            continue;
        }
        gain = 1e100;
        if (has_incumbent) update_pseudocost(T, c, change, (incumbent - U0) * w);
        if (!sbfix) continue;
        const double bound = side == 0 ? ub_up : db;
        const char sense = side == 0 ? '>' : '<';
        const double moved = side == 0 ? bound - la->node_lb[c] : la->node_ub[c] - bound;
        if (!(moved > 1e-10)) continue;
        KSM_TRY(bound_change_list_add(la->node, &la->pending, 1, &c, &bound, &sense, 0, la->work));
        if (moved > *best_fix_gain) {
            *best_fix_gain = moved;
            la->fix = q;
        }
    }
    if (D >= z && P >= z) {
        la->infeasible = true;
        return 0;
    }
    if (la->node == search->root.root_node) {
        ImplicationStore *store =
            search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
        if (store != nullptr && D > U0 + 1e-10 && D < z)
            record_branch_objective_bound(store, D, c, '>', ub_up, nullptr);
        if (store != nullptr && P > U0 + 1e-10 && P < z)
            record_branch_objective_bound(store, P, c, '<', db, nullptr);
        *G = std::max(*G, std::min(D, P));
    }
    work_counter_charge(la->work, 5.0 * q);
    return 0;
}

// The child solves of the candidates, under the settings of the child
// solves; the relaxation is left at the node's optimum again.
int lookahead_loop(Lookahead *la) {
    MipSearch *search = la->search;
    const MipNodeRecord *rec = la->node->record;
    const double U0 = rec->lp_objective;
    const double z = std::min(mip_incumbent_obj(search), 5e99);
    double G = -1e100, best_score = -1e100, best_fix_gain = 0.0;
    int32_t stall = 0;
    bool solved_any = false;
    int rc = 0;
    for (int32_t q = 0; q < la->limit; q++) {
        const int32_t c = la->list[q];
        double db = 0.0, ub_up = 0.0;
        lookahead_split(la, c, &db, &ub_up, la->work);
        double D = kNotSolved, P = kNotSolved, iterations = 0.0;
        const bool solve_down = db < la->upper[c] - 1e-6;
        const bool solve_up = ub_up > la->lower[c] + 1e-6;
        // A limit reached ends the look-ahead without error.
        if (solve_down && check_limits(search->header.env, la->work) != 0) break;
        if (solve_down) {
            solved_any = true;
            KSM_TRY_GOTO(solve_child(la, c, '<', db, &D, &iterations));
        }
        const bool stop = solve_up && check_limits(search->header.env, la->work) != 0;
        if (solve_up && !stop) {
            solved_any = true;
            KSM_TRY_GOTO(solve_child(la, c, '>', ub_up, &P, &iterations));
        }
        KSM_TRY_GOTO(model_update_apply(la->lp));
        if (stop) break;
        la->looked = q + 1;
        la->table->sb_iterations += iterations;
        KSM_TRY_GOTO(evaluate_candidate(la, q, db, ub_up, solve_down && D != kNotSolved,
                                        solve_up && P != kNotSolved, D, P, &G, &best_fix_gain));
        if (la->infeasible) break;
        D = std::max(D, U0);
        P = std::max(P, U0);
        if (D < z && P < z) {
            const double score = strong_branch_score(D - U0, P - U0);
            if (score > best_score) {
                best_score = score;
                stall = 0;
            } else if (++stall >= la->stall_limit) {
                break;
            }
        } else {
            stall = 0;
        }
    }
    if (!la->infeasible && G > -1e100 && !mip_in_parallel_phase(search))
        mip_raise_best_bound(search, G);
cleanup:
    // The relaxation back at the node's optimum, as the later steps of the
    // branching (one-pivot bounds, a column branching's fixings) read it:
    // its bounds are the node's again, its workspace the node's basis.
    if (solved_any) {
        int32_t refused = 0;
        rc = first_error(rc, resolve_from_node_basis(la, &refused));
    }
    return rc;
}

// The look-ahead over the candidates with the node's basis at hand: the
// working bounds from the relaxation, the child solves at most 30
// iterations each from a warm basis (no end factorization, no switch to
// the primal simplex), and the fixings applied unless the node was proved
// infeasible.
int lookahead_children(Lookahead *la) {
    KSM_TRY(la->lower.reserve(la->env, la->n));
    KSM_TRY(la->upper.reserve(la->env, la->n));
    // The node's bounds as the relaxation holds them, so that every bound
    // a child moves goes back to exactly its value.
    if (la->n > 0 && la->n <= la->lp_cols) {
        KSM_TRY(KSMgetdblattrarray(la->lp, "LB", 0, la->n, la->lower.data()));
        KSM_TRY(KSMgetdblattrarray(la->lp, "UB", 0, la->n, la->upper.data()));
    } else {
        std::copy(la->node_lb, la->node_lb + la->n, la->lower.data());
        std::copy(la->node_ub, la->node_ub + la->n, la->upper.data());
    }
    Env *lenv = la->lp->env;
    RunSettings run = run_settings_keep();
    if (lenv->pv.KEST_PAR_SIMPLEXENDFAC != 2) run.lp.simplex_end_fac = 0;
    run.lp.prim_dual_switch = 0;
    run.lp.warm_basis = 1;
    run.limit.iteration_limit = 30;
    KSM_TRY(relaxation_run(lenv, &run, RELAXATION_RESTORE_EXACT, [&] { return lookahead_loop(la); }));
    if (la->infeasible) return 0;
    return bound_change_list_apply(la->node, la->relaxation, la->pending, la->work);
}

}  // namespace

int spatial_lookahead(Env *env, MipNode **node_handle, NodeRelaxation *relaxation,
                      MipWorker *worker, int32_t k, int32_t *list, double *s, uint8_t *flags,
                      double *down, double *up, int32_t *fix, int32_t *count, WorkCounter *work) {
    *fix = -1;
    for (int32_t q = 0; q < k; q++) {
        flags[q] = 0;
        down[q] = up[q] = 0.0;
    }
    MipNode *node = *node_handle;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    PseudocostTable *T = branch_pseudocost_table(search, worker, PSEUDOCOST_OBJECTIVE);
    if (T == nullptr || k <= 0) return 0;
    const int32_t saved_reliability = T->reliability, saved_mode = T->sb_mode;
    if (T->reliability < 0) {
        double branch_work = 0.0, total = 0.0;
        branch_work_figures(search, worker, work, &branch_work, &total);
        if (branch_work < 0.01 * total) {
            T->reliability = kHuge;
            T->sb_mode = -1;
        } else {
            T->reliability = 1;
        }
    }
    const NodeLpData *lpd = rec->lp_data;
    Model *lp = relaxation != nullptr ? relaxation->lp_model : nullptr;
    const bool has_basis = !rec->basis.empty() || !rec->packed_basis.empty();
    Lookahead la{};
    la.env = env;
    la.search = search;
    la.node = node;
    la.relaxation = relaxation;
    la.worker = worker;
    la.table = T;
    la.lp = lp;
    la.x = lpd != nullptr ? lpd->x : nullptr;
    la.types = search_types(search);
    la.n = search->header.model->data->num_vars;
    la.list = list;
    la.flags = flags;
    la.down = down;
    la.up = up;
    la.work = work;
    branch_node_bounds(node, &la.node_lb, &la.node_ub);
    bool was_packed = false;
    int rc = 0;
    if (T->reliability >= 1 && has_basis && lp != nullptr && lp->data != nullptr) {
        const int32_t U = unreliable_to_front(worker, node, la.x, T, k, list, s, work);
        const int32_t V = search->header.env->pv.KEST_PAR_SBMAXCANDS;
        la.stall_limit = V == -1 ? 5 : kHuge;
        la.limit = V == 0 ? 0 : std::min(U, V == -1 ? 100 : V);
    }
    if (la.limit > 0) {
        KSM_TRY_GOTO(model_update_apply(lp));
        la.lp_cols = lp->data->num_vars;
        la.lp_rows = lp->data->num_constrs;
        was_packed = rec->basis.empty();
        if (was_packed) KSM_TRY_GOTO(mip_node_unpack_basis(node, la.lp_rows, work));
        bool usable = false;
        KSM_TRY_GOTO(node_basis_for_lp(&la, rec, &usable));
        if (usable) KSM_TRY_GOTO(lookahead_children(&la));
    }
    if (la.infeasible) {
        *count = -1;
        goto cleanup;
    }
    *fix = la.fix;
    for (int32_t q = la.looked; q < k; q++) {
        flags[q] = static_cast<uint8_t>(pseudocost_observed_both(T, list[q]) != 0);
        pseudocost_estimate(worker, T, nullptr, list[q], 0.5, &down[q], &up[q]);
        work_counter_charge(work, 4.0);
    }
cleanup:
    bound_change_list_free(search->header.env, &la.pending);
    if (was_packed && !rec->basis.empty()) {
        rc = first_error(rc, mip_node_pack_basis(node));
    }
    T->reliability = saved_reliability;
    T->sb_mode = saved_mode;
    return rc;
}

int spatial_branch_select(Model *model, MipNode **node_handle, NodeRelaxation *relaxation,
                          MipWorker *worker, int32_t *count, int32_t *column, int32_t *kind,
                          WorkCounter *work) {
    MipNode *node = *node_handle;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr || model == nullptr || model->data == nullptr) return 0;
    const int32_t SP = effective_spatial_branch(search);
    if (*count > 0 && SP == 0) return 0;
    Env *env = search->header.env;
    SpatialCall call{};
    call.search = search;
    call.model = model;
    call.node = node;
    call.relaxation = relaxation;
    call.worker = worker;
    call.x = lp->x;
    branch_node_bounds(node, &call.lb, &call.ub);
    call.types = search_types(search);
    call.e = env->pv.FeasibilityTol;
    call.vb = effective_var_branch(search);
    call.work = work;
    const int32_t n = model->data->num_vars;
    KSM_TRY(call.scores.reserve(env, std::max(n, 1)));
    if (lp->violated_bilinear_count > 0) KSM_TRY(score_product_rows(&call));
    if (lp->violated_nlfunc_count > 0) KSM_TRY(score_function_constraints(&call));
    SpatialScores &sc = call.scores;
    if (sc.count == 0) return 0;
    keep_top_priority(&call);
    const double *x = call.x;
    double tau = 0.0;
    if (call.vb < 2) {
        double o = 0.0;
        for (int32_t q = 0; q < sc.count; q++) {
            const int32_t c = sc.listed[q];
            double d = 0.0, w = 0.0;
            KSM_TRY(dual_estimate(&call, c, 1.0, 1.0, &d, &w));
            sc.t[c] += strong_branch_score(d, w);
            o = std::max(o, sc.t[c]);
            work_counter_charge(work, 2.0);
        }
        for (int32_t q = 0; q < sc.count; q++) {
            const int32_t c = sc.listed[q];
            sc.s[c] *= 4.0 * sc.t[c] / (o + 1.0) + 1.0;
        }
    }
    for (int32_t q = 0; q < sc.count; q++) {
        const int32_t c = sc.listed[q];
        if (std::fabs(x[c]) > 1e6) sc.s[c] *= 1e-8;
        work_counter_charge(work, 3.0);
    }
    int32_t b = best_listed(sc);
    if (call.vb < 2) tau = sc.t[b];
    if (call.vb == 0) {
        const int32_t k = sc.count;
        EnvArray<int32_t> list;
        EnvArray<double> s, dn, upg;
        EnvArray<uint8_t> flags;
        KSM_TRY(list.reserve(env, k));
        KSM_TRY(s.reserve(env, k));
        KSM_TRY(dn.reserve(env, k));
        KSM_TRY(upg.reserve(env, k));
        KSM_TRY(flags.reserve(env, k));
        for (int32_t q = 0; q < k; q++) {
            list[q] = sc.listed[q];
            s[q] = sc.s[list[q]];
        }
        int32_t fix = -1;
        KSM_TRY(spatial_lookahead(env, node_handle, relaxation, worker, k, list.data(), s.data(),
                                  flags.data(), dn.data(), upg.data(), &fix, count, work));
        if (*count == -1) return 0;
        double Dmin = 1e100, Umin = 1e100;
        for (int32_t q = 0; q < k; q++) {
            if (!flags[q]) continue;
            Dmin = std::min(Dmin, dn[q]);
            Umin = std::min(Umin, upg[q]);
        }
        if (Dmin == 1e100) Dmin = 0.0;
        if (Umin == 1e100) Umin = 0.0;
        double h = 0.0;
        for (int32_t q = 0; q < k; q++)
            h = std::max(h, strong_branch_score(std::max(dn[q], Dmin), std::max(upg[q], Umin)));
        const double sb = sc.s[b];
        int32_t best_q = -1;
        double best = 0.0;
        for (int32_t q = 0; q < k; q++) {
            const int32_t c = list[q];
            const double score = strong_branch_score(std::max(dn[q], Dmin), std::max(upg[q], Umin));
            double value = (sb > 0.0 ? s[q] / sb : 0.0) + 1.0;
            value *= (h > 0.0 ? score / h : 0.0) + 1.0;
            if (std::fabs(x[c]) > 1e6) value *= 1e-8;
            s[q] = value;
            if (best_q < 0 || value > best) {
                best_q = q;
                best = value;
                tau = score;
            }
        }
        b = list[best_q];
        if (fix >= 0) {
            // A side of that column was cut off and is fixed at the node.
            if (list[fix] < 0) return 0;
            *column = list[fix];
            *kind = BRANCH_SPATIAL;
            return 0;
        }
    }
    const double width = call.ub[b] - call.lb[b];
    const Fallback &fb = call.fallback;
    if (fb.column >= 0 && (width < 0.1 * call.e || width < 10.0 * std::min(call.e, fb.width)))
        b = fb.column;
    const double wb = call.ub[b] - call.lb[b];
    if (!(wb >= 0.1 * call.e)) return 0;
    bool chosen = *count < 1 || SP != 1;
    if (!chosen && std::fabs(x[b]) <= 1e6) {
        chosen = lp->estimates_ready == 0 || lp->cand_down_est == nullptr ||
                 strong_branch_score(lp->cand_down_est[0], lp->cand_up_est[0]) < 0.8 * tau - 1e-5;
    }
    if (!chosen) return 0;
    *column = b;
    *kind = BRANCH_SPATIAL;
    return 0;
}
