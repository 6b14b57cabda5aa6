// Binding of the result attributes to the result record a solve filled.
//
// Attributes that have no value of their own in a record are pointed at
// the model's constant zero or infinity, or at the library's constant int
// zero for the iteration counts of methods that did not run.  After a run
// that a limit or an interrupt stopped, ObjVal follows X: it is the
// objective of the point X reads, and unbound when X has none.  Unbinding
// (a null pointer) leaves an attribute to its get handler, or makes reads
// fail with 10005 when it has none.
#include "model/attr_bind.h"

#include "kestrum_c.h"
#include "model/attr_results.h"
#include "model/attr_table.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/env.h"

namespace {

// Read through the attribute pointers only; never written.
int32_t constant_int_zero = 0;

// Method codes of solution vectors.
constexpr int32_t VECTORS_PDHG = 6;
constexpr int32_t VECTORS_NL_BARRIER = 7;

int32_t model_sense(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1 : 1;
}

// Binding cannot fail for the names of the table; the results are ignored.
void bind(Model *model, const char *name, void *address) {
    (void)attr_bind_pointer(model, name, address);
}

void bind_array(Model *model, const char *name, void *address, int32_t *count) {
    (void)attr_bind_array(model, name, address, count);
}

void bind_objective(Model *model, void *obj_val, void *obj_bound) {
    bind(model, "ObjVal", obj_val);
    bind(model, "ObjBound", obj_bound);
    bind(model, "ObjBoundC", obj_bound);
}

// The objective of the workspace's final point of an infeasible or
// unbounded LP, when InfUnbdInfo asks for it and the point is meaningful:
// not a QP, no alternate model data, no directly infeasible variable, and
// a basis factor or pricing data in the workspace.  Stores the value in
// the SolutionInfo in the user's sense; false when it does not apply.
bool final_point_objective(Model *model) {
    if (model->env->pv.InfUnbdInfo == 0 || model_is_qp(model) || model->dual_data != nullptr ||
        model->simplex == nullptr)
        return false;
    double objective = 0.0;
    if (!model_hooks()->simplex.final_point_objective(model, &objective)) return false;
    model->solution_info->obj_val = model_sense(model) * objective;
    return true;
}

// A run that a limit or an interrupt stopped.  Its objective is that of
// the point it returns, whichever method ran and wherever it stopped.
bool stopped_run(int32_t s) {
    switch (s) {
    case KSM_ITERATION_LIMIT:
    case KSM_NODE_LIMIT:
    case KSM_TIME_LIMIT:
    case KSM_SOLUTION_LIMIT:
    case KSM_INTERRUPTED:
    case KSM_USER_OBJ_LIMIT:
    case KSM_WORK_LIMIT:
    case KSM_MEM_LIMIT: return true;
    default: return false;
    }
}

// The objective of the X a stopped run returns, stored in *value: the
// simplex keeps that of its workspace's point itself, that of an array of
// values is computed from the model data.  False when the run returns no
// X; ObjVal is then not available.
bool stopped_objective(Model *model, double *value) {
    const double *x = nullptr;
    switch (attr_x_source(model, &x)) {
    case ATTR_X_WORKSPACE: return true;
    case ATTR_X_ARRAY: {
        double objective = 0.0;
        if (solution_user_objective(model, x, &objective)) *value = objective;
        return true;
    }
    default: return false;
    }
}

void bind_stopped_objective(Model *model, double *obj_val, double *obj_bound) {
    bind(model, "ObjVal", stopped_objective(model, obj_val) ? obj_val : nullptr);
    bind(model, "ObjBound", obj_bound);
    bind(model, "ObjBoundC", obj_bound);
}

}  // namespace

void attr_bind_solution_info(Model *model) {
    if (model == nullptr || model->attr_table == nullptr || model->solution_info == nullptr)
        return;
    SolutionInfo *info = model->solution_info;
    bind(model, "IterCount", &info->iter_count);
    bind(model, "BarIterCount", &info->bar_iter_count);
    bind(model, "NLBarIterCount", &constant_int_zero);
    bind(model, "PDHGIterCount", &info->pdhg_iter_count);
    bind(model, "NodeCount", &model->zero_value);
    bind(model, "OpenNodeCount", &model->zero_value);
    bind(model, "TOpen", &model->zero_value);
    bind(model, "SolCount", nullptr);
    bind(model, "FirstSolNode", nullptr);
    bind(model, "IsConvex", &info->is_convex);

    const int32_t s = model->status;
    if (stopped_run(s)) {
        bind_stopped_objective(model, &info->obj_val, &info->obj_bound);
    } else if (s == 0 || s == KSM_OPTIMAL || s > KSM_UNBOUNDED) {
        bind_objective(model, &info->obj_val, &info->obj_bound);
    } else if ((s == KSM_INFEASIBLE || s == KSM_UNBOUNDED) && model->data != nullptr &&
               final_point_objective(model)) {
        bind_objective(model, &info->obj_val, &info->obj_bound);
    } else {
        bind_objective(model, nullptr, nullptr);
    }
}

void attr_bind_solution_vectors(Model *model) {
    if (model == nullptr || model->attr_table == nullptr || model->solution_vectors == nullptr ||
        model->data == nullptr)
        return;
    SolutionVectors *v = model->solution_vectors;
    ModelData *d = model->data;
    switch (v->kind) {
    case VECTORS_PDHG:
        bind(model, "PDHGIterCount", &v->pdhg_iter_count);
        bind(model, "BarIterCount", &constant_int_zero);
        bind(model, "NLBarIterCount", &constant_int_zero);
        break;
    case VECTORS_NL_BARRIER:
        bind(model, "PDHGIterCount", &model->zero_value);
        bind(model, "BarIterCount", &constant_int_zero);
        bind(model, "NLBarIterCount", &v->bar_iter_count);
        break;
    default:
        bind(model, "PDHGIterCount", &model->zero_value);
        bind(model, "BarIterCount", &v->bar_iter_count);
        bind(model, "NLBarIterCount", &constant_int_zero);
        break;
    }
    bind(model, "IterCount", &model->zero_value);
    bind(model, "NodeCount", &model->zero_value);
    bind(model, "OpenNodeCount", &model->zero_value);
    bind(model, "TOpen", &model->zero_value);
    bind(model, "SolCount", nullptr);
    bind(model, "FirstSolNode", nullptr);
    bind_array(model, "X", &v->x, &d->num_vars);
    bind_array(model, "Slack", &v->slack, &d->num_constrs);
    // The slacks of quadratic constraints follow the linear ones in the
    // slack array; QCSlack reads them through its handler, which shifts the
    // positions.  NLCSlack has no array in the vectors yet.

    const int32_t s = model->status;
    if (s == KSM_LOADED || s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED) {
        bind_objective(model, nullptr, nullptr);
    } else if (stopped_run(s)) {
        bind_stopped_objective(model, &v->obj_val, &v->obj_bound);
    } else if (s == KSM_CUTOFF) {
        bind_objective(model, &v->obj_bound, &v->obj_bound);
    } else {
        bind_objective(model, &v->obj_val, &v->obj_bound);
    }
    bind(model, "IsConvex", &v->is_convex);
}

void attr_bind_mip_result(Model *model) {
    if (model == nullptr || model->attr_table == nullptr || model->mip_result == nullptr ||
        model->data == nullptr)
        return;
    MipResult *r = model->mip_result;
    ModelData *d = model->data;
    bind(model, "IterCount", &r->iter_count);
    bind(model, "IterCount0", &r->iter_count0);
    bind(model, "BarIterCount", &r->bar_iter_count);
    bind(model, "NLBarIterCount", &r->nl_bar_iter_count);
    bind(model, "PDHGIterCount", &r->pdhg_iter_count);
    bind(model, "NodeCount", &r->node_count);
    bind(model, "OpenNodeCount", &r->open_node_count);
    bind(model, "TOpen", &r->t_open);
    bind(model, "SolCount", nullptr);
    bind(model, "FirstSolNode", nullptr);
    bind_array(model, "X", &r->x, &d->num_vars);
    bind_array(model, "Slack", &r->slack, &d->num_constrs);
    // The MIP result keeps no slack arrays of quadratic or nonlinear
    // constraints yet, so QCSlack and NLCSlack stay unbound.

    const int32_t t = r->status;
    const double sense = model_sense(model);
    if (t == KSM_LOADED || t == KSM_INF_OR_UNBD || t == KSM_UNBOUNDED) {
        bind(model, "ObjVal", r->sol_count > 0 ? &r->obj_val : nullptr);
        bind(model, "ObjBound", &model->inf_value);
        bind(model, "ObjBoundC", &model->inf_value);
        bind(model, "PoolObjBound", &model->inf_value);
    } else if (t == KSM_INFEASIBLE) {
        r->obj_bound = sense * MODEL_INFINITY;
        r->obj_bound_c = sense * MODEL_INFINITY;
        r->pool_obj_bound = sense * MODEL_INFINITY;
        bind(model, "ObjVal", nullptr);
        bind(model, "ObjBound", &r->obj_bound);
        bind(model, "ObjBoundC", &r->obj_bound_c);
        bind(model, "PoolObjBound", &r->pool_obj_bound);
        bind(model, "MIPGap", &model->inf_value);
    } else {
        r->gap = mip_gap(static_cast<int>(sense), r->obj_bound, r->obj_val);
        bind(model, "ObjVal", &r->obj_val);
        bind(model, "ObjBound", &r->obj_bound);
        bind(model, "ObjBoundC", &r->obj_bound_c);
        bind(model, "PoolObjBound", &r->pool_obj_bound);
        bind(model, "MIPGap", &r->gap);
    }
    bind(model, "IsConvex", &r->is_convex);
}
