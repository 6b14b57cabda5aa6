// Model-class predicates.
//
// Drivers call these freely, so the class tests read counters only; the few
// tests that must look at every variable or term (bound-only, QUBO, the
// bounded-objective test) are linear, and the last one caches its answer in
// the model data.
#include "model/model_class.h"

#include <cmath>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

static const ModelData *model_class_data(const Model *model) {
    return model != nullptr ? model->data : nullptr;
}

// The parameters that force a class; all off for a model without an Env.
static int model_class_force_qp(const Model *model) {
    return model->env != nullptr && model->env->pv.KEST_PAR_FORCEQP != 0;
}

static int model_class_force_socp(const Model *model) {
    return model->env != nullptr && model->env->pv.KEST_PAR_FORCESOCP != 0;
}

static int model_class_func_nonlinear(const Model *model) {
    return model->env != nullptr && model->env->pv.FuncNonlinear != 0;
}

// Piecewise-linear terms the simplex cannot take: convex ones it solves,
// and a term of a column without matrix entries is minimized on its own
// (at an end of one of its pieces); a non-convex or discontinuous term on
// a column that meets rows needs the MIP search.
static bool pwl_terms_need_mip(const ModelData *data) {
    if (data->pwl.aux_count <= 0 || data->pwl.active <= 0) return false;
    if (data->pwl.seg_aux == nullptr || data->matrix.col_len == nullptr) return true;
    for (int32_t j = 0; j < data->num_vars; j++)
        if (data->pwl.seg_aux[j] == 1 && data->matrix.col_len[j] > 0) return true;
    return false;
}

int model_is_continuous(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_int_vars <= 0 && data->num_sos <= 0 && !pwl_terms_need_mip(data) &&
           data->num_gen_constrs <= 0 && data->num_scenarios <= 0 && data->multiobj_flag == 0;
}

int model_needs_mip_search(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_int_vars > 0 || data->num_sos > 0 || pwl_terms_need_mip(data) ||
           data->num_bilinear > 0 || data->num_gen_constrs > 0 || data->num_nlfunc > 0 ||
           data->num_scenarios > 0 || data->nl.obj_size > 0 || data->multiobj_flag != 0 ||
           data->nonconvex_flag != 0;
}

int model_is_mip_like(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->as_mip != 0 || model_needs_mip_search(model);
}

int model_has_nl_constraints(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (data->num_nlfunc > 0 || data->num_nl_constrs > 0 || data->num_func_nonlinear > 0 ||
        data->num_nl_genconstrs > 0)
        return 1;
    return model_class_func_nonlinear(model) && data->num_func_default > 0;
}

int model_has_quadratic_parts(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_qnzs > 0 || model_class_force_qp(model) || model_class_force_socp(model) ||
           data->num_cones > 0 || data->num_qconstrs > 0 || data->num_bilinear > 0 ||
           data->num_norm2_constrs > 0;
}

const char *model_nonlinear_part(const Model *model) {
    const ModelData *d = model_class_data(model);
    if (d == nullptr) return nullptr;
    if (d->nl.obj_set != 0) return "a nonlinear objective";
    if (d->num_nl_constrs > 0 || d->num_nlfunc > 0) return "nonlinear constraints";
    if (d->num_nl_genconstrs > 0) return "general constraints of type NL";
    if (d->num_func_nonlinear > 0 || (model_class_func_nonlinear(model) && d->num_func_default > 0))
        return "nonlinear function constraints";
    return nullptr;
}

int model_is_nonlinear(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (model_has_nl_constraints(model)) return 1;
    if (data->nl.obj_size > 0) return 1;
    return model_has_quadratic_parts(model);
}

int model_is_qp(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (model_class_force_qp(model)) return 1;
    return data->num_qnzs > 0 && data->num_qconstrs <= 0 && data->num_bilinear <= 0 &&
           !model_has_nl_constraints(model) && data->nl.obj_size <= 0 &&
           data->num_norm2_constrs <= 0;
}

int model_is_qubo(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (model->env != nullptr && model->env->pv.KEST_PAR_QUBO == 0) return 0;
    return data->num_vars > 0 && data->num_bin_vars == data->num_vars && data->num_qnzs > 0 &&
           data->num_constrs == 0 && data->num_qconstrs <= 0 && data->num_bilinear <= 0 &&
           data->num_sos <= 0 && data->num_gen_constrs <= 0 && !model_has_nl_constraints(model) &&
           data->nl.obj_size <= 0 && data->num_norm2_constrs <= 0;
}

int model_has_q_objective(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_qnzs > 0 || model_class_force_qp(model);
}

int model_is_qcp(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return model_class_force_socp(model) || data->num_cones > 0 || data->num_qconstrs > 0 ||
           data->num_bilinear > 0 || data->num_norm2_constrs > 0;
}

int model_is_pure_qcp(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return model_is_qcp(model) && !model_has_nl_constraints(model) && data->nl.obj_size <= 0;
}

int model_crossover_follows(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr || model->env == nullptr) return 0;
    return data->num_qnzs <= 0 && !model_is_pure_qcp(model) && model->env->pv.Crossover != 0;
}

int model_has_q_or_nl_constraints(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return model_is_qcp(model) || model_has_nl_constraints(model) || data->nl.obj_size > 0;
}

int model_has_nl_objective(const Model *model) {
    const ModelData *data = model_class_data(model);
    // The store's node count covers the constraints too: the objective term
    // is there only while its flag is set.
    return data != nullptr && data->nl.obj_set != 0 && data->nl.obj_size > 0;
}

int model_has_genconstrs(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && data->num_gen_constrs > 0;
}

int model_is_multi_scenario(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && (data->num_scenarios > 0 || data->scen.sel_count > 0);
}

namespace {

// The test itself, one pass over the columns and the objective's terms.
int objective_bounded_scan(const ModelData *d, double inf) {
    if (d->num_bin_vars == d->num_vars) return 1;
    if (d->nl.obj_size > 0 && d->nl.obj_set == 1) return 0;
    const char *vtype = d->lin.vtype;
    const double *lb = d->lin.lb;
    const double *ub = d->lin.ub;
    auto binary = [vtype](int32_t j) { return vtype != nullptr && vtype[j] == 'B'; };
    // Stored costs are in minimization form: a positive cost needs a finite
    // lower bound, a negative one a finite upper bound.
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (binary(j)) continue;
        const double c = d->lin.obj[j];
        if (c > 0.0 && lb[j] <= -inf) return 0;
        if (c < 0.0 && ub[j] >= inf) return 0;
    }
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t cols[2] = {d->quad.q_row[k], d->quad.q_col[k]};
        for (int32_t j : cols)
            if (!binary(j) && (lb[j] <= -inf || ub[j] >= inf)) return 0;
    }
    const PwlObjective &pwl = d->pwl;
    if (pwl.slope_beg != nullptr && pwl.slope_count != nullptr && pwl.slopes != nullptr) {
        for (int32_t j = 0; j < d->num_vars; j++) {
            const int32_t count = pwl.slope_count[j];
            if (binary(j) || count <= 0) continue;
            const double first = pwl.slopes[pwl.slope_beg[j]];
            const double last = pwl.slopes[pwl.slope_beg[j] + count - 1];
            if ((lb[j] <= -inf && first > 0.0) || (ub[j] >= inf && last < 0.0)) return 0;
        }
    }
    return 1;
}

}  // namespace

int objective_bounded_by_var_bounds(const Model *model, double inf) {
    ModelData *d = model != nullptr ? model->data : nullptr;
    if (d == nullptr) return 0;
    BoundedObjectiveCache &cache = d->bounded_objective;
    // Callers pass different infinities (the presolve and the general
    // one), and a bound can be infinite for one and finite for the other:
    // the kept answer holds for the magnitude it was computed with only.
    if (cache.known != 0 && cache.inf == inf) return cache.bounded;
    cache.bounded = objective_bounded_scan(d, inf);
    cache.inf = inf;
    cache.known = 1;
    return cache.bounded;
}

void objective_bounded_cache_clear(ModelData *data) {
    if (data != nullptr) data->bounded_objective = BoundedObjectiveCache{};
}
