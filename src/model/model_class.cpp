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

// A variable counts as having consistent bounds while lb - this <= ub.
static constexpr double BOUND_ONLY_TOLERANCE = 1e-10;
// Tolerance of the complement-symmetry test of a QUBO objective.
static constexpr double QUBO_SYMMETRY_TOLERANCE = 1e-6;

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

static int model_class_qubo_allowed(const Model *model) {
    return model->env != nullptr && model->env->pv.KEST_PAR_QUBO != 0;
}

int model_is_continuous(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_int_vars <= 0 && data->num_sos <= 0 && data->pwl_aux_count <= 0 &&
           data->num_gen_constrs <= 0 && data->num_scenarios <= 0 && data->multiobj_flag == 0;
}

int model_needs_mip_search(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return data->num_int_vars > 0 || data->num_sos > 0 || data->pwl_aux_count > 0 ||
           data->num_bilinear > 0 || data->num_gen_constrs > 0 || data->num_nlfunc > 0 ||
           data->num_scenarios > 0 || data->nl_obj_size > 0 || data->multiobj_flag != 0 ||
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

int model_is_nonlinear(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (model_has_nl_constraints(model)) return 1;
    if (data->nl_obj_size > 0) return 1;
    return model_has_quadratic_parts(model);
}

int model_is_qp(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (model_class_force_qp(model)) return 1;
    return data->num_qnzs > 0 && data->num_qconstrs <= 0 && data->num_bilinear <= 0 &&
           !model_has_nl_constraints(model) && data->nl_obj_size <= 0 &&
           data->num_norm2_constrs <= 0;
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
    return model_is_qcp(model) && !model_has_nl_constraints(model) && data->nl_obj_size <= 0;
}

int model_has_q_or_nl_constraints(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    return model_is_qcp(model) || model_has_nl_constraints(model) || data->nl_obj_size > 0;
}

int model_has_nl_objective(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && data->nl_obj_size > 0;
}

int model_nl_objective_flag(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr || data->nl_obj_size <= 0) return 0;
    return static_cast<int>(data->nl_obj_set);
}

int model_has_genconstrs(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && data->num_gen_constrs > 0;
}

int model_has_norm2_constrs(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && data->num_norm2_constrs > 0;
}

int model_is_multi_scenario(const Model *model) {
    const ModelData *data = model_class_data(model);
    return data != nullptr && (data->num_scenarios > 0 || data->scen_sel_count > 0);
}

int model_is_bound_only(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr) return 0;
    if (data->num_constrs > 0) return 0;
    // model_has_q_or_nl_constraints covers the conic, quadratic, bilinear
    // and norm-2 parts (through model_is_qcp) and the nonlinear ones.
    if (model_has_q_or_nl_constraints(model)) return 0;
    if (data->num_vars <= 0) return 1;
    if (data->lb == nullptr || data->ub == nullptr) return 0;
    for (int j = 0; j < data->num_vars; j++) {
        if (!(data->lb[j] - BOUND_ONLY_TOLERANCE <= data->ub[j])) return 0;
    }
    return 1;
}

// The structural preconditions of the QUBO class: a quadratic objective and
// nothing but variables besides it.
static int model_class_qubo_shape(const Model *model, const ModelData *data) {
    if (!model_class_qubo_allowed(model) || data->num_qnzs == 0) return 0;
    return data->num_constrs <= 0 && data->num_sos <= 0 && data->num_qconstrs <= 0 &&
           data->num_bilinear <= 0 && data->num_nlfunc <= 0 && data->num_gen_constrs <= 0;
}

int model_is_qubo(const Model *model) {
    const ModelData *data = model_class_data(model);
    if (data == nullptr || !model_class_qubo_shape(model, data)) return 0;
    if (data->num_int_vars != data->num_vars) return 0;
    if (data->num_bin_vars == data->num_vars || data->num_vars == 0) return 1;
    if (data->lb == nullptr || data->ub == nullptr) return 0;
    for (int j = 0; j < data->num_vars; j++) {
        if (!(data->lb[j] >= 0.0 && data->ub[j] <= 1.0)) return 0;
    }
    return 1;
}

// Replacing x by 1 - x changes the objective by 2 c'x - sum(c) plus, for
// each quadratic term q x_r x_c, q (x_r + x_c - 1).  It vanishes for every
// 0/1 point exactly when the constant part s and every coefficient a[j] of
// that difference are zero.
int qubo_complement_symmetric(Model *model, int *out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = 0;
    if (!model_is_qubo(model)) return 0;
    const ModelData *data = model->data;
    int n = data->num_vars;
    if (n > 0 && data->obj == nullptr) return 0;

    double *a = nullptr;
    if (n > 0) {
        a = static_cast<double *>(env_malloc(model->env, sizeof(double) * size_t(n)));
        if (a == nullptr) return ERR_OUT_OF_MEMORY;
    }
    double s = 0.0;
    for (int j = 0; j < n; j++) {
        a[j] = -2.0 * data->obj[j];
        s += data->obj[j];
    }
    // q_val holds twice the coefficient of each term.
    int valid = 1;
    for (int k = 0; k < data->num_qnzs; k++) {
        int r = data->q_row[k];
        int c = data->q_col[k];
        if (r < 0 || r >= n || c < 0 || c >= n) {
            valid = 0;
            break;
        }
        double half = 0.5 * data->q_val[k];
        a[r] -= half;
        a[c] -= half;
        s += half;
    }
    int symmetric = valid && std::fabs(s) <= QUBO_SYMMETRY_TOLERANCE;
    for (int j = 0; symmetric && j < n; j++) {
        if (std::fabs(a[j]) > QUBO_SYMMETRY_TOLERANCE) symmetric = 0;
    }
    env_free(model->env, a);
    *out = symmetric;
    return 0;
}

static int model_class_is_binary(const ModelData *data, int j) {
    return data->vtype != nullptr && data->vtype[j] == 'B';
}

static int model_class_bound_infinite(const ModelData *data, int j, double infinity) {
    return data->lb[j] <= -infinity || data->ub[j] >= infinity;
}

// The body of objective_bounded_by_var_bounds below the cache: 1 when no
// objective part of a non-binary variable can improve without limit.
static int model_class_objective_bounded(const ModelData *data, double x) {
    if (data->nl_obj_size > 0 && data->nl_obj_set == 1) return 0;
    int n = data->num_vars;
    if (n > 0 && (data->lb == nullptr || data->ub == nullptr)) return 0;

    // Smaller is better in stored form: a positive cost needs a finite
    // lower bound, a negative one a finite upper bound.
    if (data->obj != nullptr) {
        for (int j = 0; j < n; j++) {
            if (model_class_is_binary(data, j)) continue;
            double c = data->obj[j];
            if ((c > 0.0 && data->lb[j] <= -x) || (c < 0.0 && data->ub[j] >= x)) return 0;
        }
    }

    for (int k = 0; k < data->num_qnzs; k++) {
        int ends[2] = {data->q_row[k], data->q_col[k]};
        for (int j : ends) {
            if (j < 0 || j >= n) return 0;
            if (!model_class_is_binary(data, j) && model_class_bound_infinite(data, j, x)) return 0;
        }
    }

    if (data->pwl_slope_count != nullptr && data->pwl_slope_beg != nullptr &&
        data->pwl_slopes != nullptr) {
        for (int j = 0; j < n; j++) {
            int count = data->pwl_slope_count[j];
            if (count <= 0 || model_class_is_binary(data, j)) continue;
            int first = data->pwl_slope_beg[j];
            if (data->lb[j] <= -x && data->pwl_slopes[first] > 0.0) return 0;
            if (data->ub[j] >= x && data->pwl_slopes[first + count - 1] < 0.0) return 0;
        }
    }
    return 1;
}

int objective_bounded_by_var_bounds(Model *model, double infinity) {
    ModelData *data = model != nullptr ? model->data : nullptr;
    if (data == nullptr) return 0;
    if (data->cached_state == 0 || data->cached_state == 1) return data->cached_state;
    if (data->num_bin_vars == data->num_vars) {
        data->cached_state = 1;
        return 1;
    }
    data->cached_state = model_class_objective_bounded(data, infinity);
    return data->cached_state;
}
