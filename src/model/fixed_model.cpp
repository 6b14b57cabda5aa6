// The fixed model of a MIP-like model: every discrete decision (integer
// values, SOS choices, semi-continuous on/off states, the variables of
// general constraints) frozen at the values of a solution, the rest left
// as a continuous model whose duals and reduced costs describe the
// solution.  KSMfixmodel and KSMfixedmodel return it as a new model;
// KSMconverttofixed turns the model itself into it; copy_model_fixed is
// the engine the optimizer's clean-up uses too.
#include "model/fixed_model.h"

#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

bool undefined(double v) { return v >= MODEL_UNDEFINED; }

// The parts of a model whose variables this build cannot mark: without
// their marks the fixed model would leave discrete decisions free and be
// another model, so such a model is refused.
int fixed_model_supported(Model *model) {
    const ModelData *d = model->data;
    const char *what = nullptr;
    if (d->num_pwl_obj_vars > 0) what = "piecewise-linear objectives";
    else if (model_has_nl_objective(model) || model_has_nl_constraints(model) ||
             d->num_nlfunc > 0 || d->num_nl_genconstrs > 0)
        what = "nonlinear parts";
    if (what == nullptr) return 0;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Fixed models of models with %s are not supported",
                    what);
    return ERR_NOT_SUPPORTED;
}

// Marks of one SOS set from the values of its members in stored order.
int mark_sos_set(const int32_t *members, int count, int type, const double *x, int32_t *flags) {
    if (count <= 0) return 0;
    int best = -1, undefined_count = 0, second_undefined = -1;
    double best_abs = -1.0;
    for (int p = 0; p < count; p++) {
        const double v = x[members[p]];
        if (undefined(v)) {
            if (undefined_count == 0) best = p;
            else if (undefined_count == 1) second_undefined = p;
            undefined_count++;
            continue;
        }
        if (undefined_count == 0 && std::fabs(v) > best_abs) {
            best_abs = std::fabs(v);
            best = p;
        }
    }
    if (type == 1) {
        if (undefined_count >= 2) return ERR_DATA_NOT_AVAILABLE;
        for (int p = 0; p < count; p++)
            if (p != best) flags[members[p]] |= FIXED_MARK_SOS1;
        return 0;
    }
    if (undefined_count >= 3 || (undefined_count == 2 && second_undefined != best + 1))
        return ERR_DATA_NOT_AVAILABLE;
    int lo = best, hi = best;
    if (count > 1) {
        if (best == 0) hi = 1;
        else if (best == count - 1) lo = best - 1;
        else {
            const double left = x[members[best - 1]], right = x[members[best + 1]];
            if (!undefined(left) && !undefined(right) && std::fabs(right) < std::fabs(left))
                lo = best - 1;
            else
                hi = best + 1;
        }
    }
    for (int p = 0; p < count; p++)
        if (p < lo || p > hi) flags[members[p]] |= FIXED_MARK_SOS2;
    return 0;
}

void mark_var(int32_t *flags, int n, int j) {
    if (j >= 0 && j < n) flags[j] |= FIXED_MARK_GENCONSTR;
}

// The variables one general constraint links.
void mark_genconstr(const GenConstr *g, int n, int32_t *flags) {
    switch (g->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
        mark_var(flags, n, g->resvar);
        for (int k = 0; k < g->nvars; k++) mark_var(flags, n, g->vars[k]);
        break;
    case GENCONSTR_ABS:
        mark_var(flags, n, g->resvar);
        mark_var(flags, n, g->argvar);
        break;
    case GENCONSTR_INDICATOR:
        mark_var(flags, n, g->binvar);
        for (int k = 0; k < g->nvars; k++) mark_var(flags, n, g->vars[k]);
        break;
    default:
        // PWL and function constraints: y = f(x).
        if (g->type == GENCONSTR_PWL || genconstr_is_function(g->type)) {
            mark_var(flags, n, g->xvar);
            mark_var(flags, n, g->yvar);
        }
        break;
    }
}

// The new bounds of the variables to fix, built from the source before
// anything is changed.
struct FixedBounds {
    EnvArray<int> ind;
    EnvArray<double> lb;
    EnvArray<double> ub;
    int count = 0;
};

int fixed_bounds_build(Env *env, Model *source, const double *x, int fix_all_quadratic,
                       int stop_after_genconstrs, const char *gen_select, FixedBounds *b) {
    const ModelData *d = source->data;
    const int n = d->num_vars;
    b->count = 0;
    if (n == 0) return 0;
    EnvArray<int32_t> flags;
    KSM_TRY(flags.reserve(env, n));
    KSM_TRY(b->ind.reserve(env, n));
    KSM_TRY(b->lb.reserve(env, n));
    KSM_TRY(b->ub.reserve(env, n));
    KSM_TRY(fixed_model_mark_vars(env, source, x, fix_all_quadratic, stop_after_genconstrs,
                                  gen_select, flags.data()));
    const double tol = env->pv.IntFeasTol;
    for (int j = 0; j < n; j++) {
        if (flags[j] == 0) continue;
        const double v = x[j];
        if (undefined(v)) {
            set_model_error(source, ERR_DATA_NOT_AVAILABLE, 1,
                            "Variable %d to be fixed has no value in the solution", j);
            return ERR_DATA_NOT_AVAILABLE;
        }
        double new_lb = v, new_ub = v;
        if (flags[j] == FIXED_MARK_SEMI) {
            // A semi-continuous variable that is on keeps its range
            // (clipped to the value when the value lies outside); one that
            // is off is fixed at its value.
            const double l = d->lin.lb[j], u = d->lin.ub[j];
            if (v >= l - tol) {
                const bool inside = v <= u + tol;
                new_ub = inside && u > v ? u : v;
                new_lb = inside && l < v ? l : v;
            }
        }
        b->ind[b->count] = j;
        b->lb[b->count] = new_lb;
        b->ub[b->count] = new_ub;
        b->count++;
    }
    return 0;
}

int fixed_bounds_apply(Model *target, FixedBounds *b) {
    if (b->count > 0) {
        KSM_TRY(KSMsetdblattrlist(target, "LB", b->count, b->ind.data(), b->lb.data()));
        KSM_TRY(KSMsetdblattrlist(target, "UB", b->count, b->ind.data(), b->ub.data()));
    }
    return KSMupdatemodel(target);
}

// The solution a fixed model is built from: X, else the MIP start
// numbered StartNumber.  x has num_vars entries.
int fixed_model_solution(Model *model, EnvArray<double> *x) {
    const int n = model->data->num_vars;
    KSM_TRY(x->reserve(model->env, n > 0 ? n : 1));
    if (n == 0) return 0;
    const int rc = KSMgetdblattrarray(model, "X", 0, n, x->data());
    if (rc != ERR_DATA_NOT_AVAILABLE) return rc;
    const int s = model->env->pv.StartNumber;
    if (s < 0 || s >= model->mip_starts.count || model->mip_starts.x == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                        "No solution or MIP start available to fix the model at");
        return ERR_DATA_NOT_AVAILABLE;
    }
    std::memcpy(x->data(), model->mip_starts.x[s], sizeof(double) * size_t(n));
    return 0;
}

int count_indicators(const ModelData *d) {
    int c = 0;
    for (int i = 0; i < d->num_gen_constrs; i++)
        if (d->nl.gen_constrs[i]->type == GENCONSTR_INDICATOR) c++;
    return c;
}

int fix_model_build(Model *model, Model **slot) {
    if (!model_is_mip_like(model)) return 0;
    EnvArray<double> x;
    KSM_TRY(fixed_model_solution(model, &x));
    return copy_model_fixed(model, x.data(), 0, 0, 0, slot);
}

// Parts of a model that cannot be converted in place: the text names the
// first one found, or is null.
const char *convert_refusal(const Model *model) {
    const ModelData *d = model->data;
    const bool multiple_objectives = d->multiobj_flag != 0 || d->num_obj > 1;
    if (model->child_envs.num_multiobj > 0)
        return multiple_objectives ? "multi-objectives" : "multi-objective environments";
    if (multiple_objectives) return "multi-objectives";
    if (model->child_envs.num_concurrent > 0) return "concurrent environments";
    if (model->env->tuning.num_tune_base_envs > 0) return "tune environments";
    if (model_is_multi_scenario(model)) return "multi-scenarios";
    return nullptr;
}

// Deletes every SOS and general constraint of the model and makes every
// variable continuous.
int drop_discrete_parts(Model *model) {
    ModelData *d = model->data;
    Env *env = model->env;
    const int k = d->num_sos > d->num_gen_constrs ? d->num_sos : d->num_gen_constrs;
    const int n = d->num_vars;
    EnvArray<int> ind;
    KSM_TRY(ind.reserve(env, k > 0 ? k : 1));
    for (int i = 0; i < k; i++) ind[i] = i;
    if (d->num_sos > 0) KSM_TRY(KSMdelsos(model, d->num_sos, ind.data()));
    if (d->num_gen_constrs > 0) KSM_TRY(KSMdelgenconstrs(model, d->num_gen_constrs, ind.data()));
    if (n > 0) {
        EnvArray<char> vtype;
        KSM_TRY(vtype.reserve(env, n));
        std::memset(vtype.data(), 'C', size_t(n));
        KSM_TRY(KSMsetcharattrarray(model, "VType", 0, n, vtype.data()));
    }
    return KSMupdatemodel(model);
}

int model_convert_to_fixed(Model *model) {
    // A remote model is converted by its server.
    if (model->remote_id > 0) return model_hooks()->remote.convert_to_fixed(model);
    if (!model_is_mip_like(model)) return 0;
    KSM_TRY(fixed_model_supported(model));
    EnvArray<double> x;
    KSM_TRY(fixed_model_solution(model, &x));
    Env *env = model->env;
    const bool indicators = env->pv.FixVarsInIndicators == 0 && count_indicators(model->data) > 0;
    // The new bounds are worked out first, so that a solution that cannot
    // fix the model fails before the model's solution and starts are
    // discarded.  Indicator constraints keep their indices until the end.
    EnvArray<char> keep;
    const int g = model->data->num_gen_constrs;
    KSM_TRY(keep.reserve(env, g > 0 ? g : 1));
    for (int i = 0; i < g; i++)
        keep[i] = indicators && model->data->nl.gen_constrs[i]->type == GENCONSTR_INDICATOR ? 0 : 1;
    FixedBounds b;
    KSM_TRY(fixed_bounds_build(env, model, x.data(), 0, 0, keep.data(), &b));
    KSM_TRY(model_reset(model, 1));
    char *select = nullptr;
    int rc = 0;
    if (indicators) KSM_TRY_GOTO(fixed_model_add_active_indicators(model, x.data(), model, &select));
    KSM_TRY_GOTO(fixed_bounds_apply(model, &b));
    KSM_TRY_GOTO(drop_discrete_parts(model));

cleanup:
    env_free(env, select);
    return rc;
}

int convert_to_fixed_checked(Model *model) {
    if (pending_update_needs_update(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "Error: model has pending changes, not supported for KSMconverttofixed()");
        return ERR_NOT_SUPPORTED;
    }
    if (const char *what = convert_refusal(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "Error: KSMconverttofixed not supported for models with %s", what);
        return ERR_NOT_SUPPORTED;
    }
    return model_convert_to_fixed(model);
}

}  // namespace

namespace {

// One non-convex product term a * x_r * x_c of a quadratic or bilinear
// row: when either variable is marked already, each marked one gets the
// quadratic mark as well; otherwise one of them is marked, the first when
// the second's range is at least the first's (or when only the first has
// a value), else the second.
void mark_quad_term(const ModelData *d, const double *x, int32_t r, int32_t c, int32_t *flags) {
    const bool mr = flags[r] != 0, mc = flags[c] != 0;
    if (mr || mc) {
        if (mr) flags[r] |= FIXED_MARK_QUAD;
        if (mc) flags[c] |= FIXED_MARK_QUAD;
        return;
    }
    int32_t pick;
    if (!undefined(x[r]) && !undefined(x[c]))
        pick = d->lin.ub[c] - d->lin.lb[c] >= d->lin.ub[r] - d->lin.lb[r] ? r : c;
    else
        pick = !undefined(x[r]) ? r : c;
    flags[pick] |= FIXED_MARK_QUAD;
}

// Whether quadratic constraint q may stay as it is in the fixed model: an
// inequality whose terms are squares with coefficients of the convex sign
// (positive for '<', negative for '>').  Other terms are read as
// non-convex, which at worst fixes a variable a convex row could leave
// free.
bool qconstr_keeps_convex(const ModelData *d, int32_t q) {
    const char sense = d->quad.qc_sense[q];
    if (sense == '=') return false;
    const double sign = sense == '>' ? -1.0 : 1.0;
    for (int32_t e = d->quad.qc_qbeg[q]; e < d->quad.qc_qbeg[q + 1]; e++)
        if (d->quad.qc_qrow[e] != d->quad.qc_qcol[e] || sign * d->quad.qc_qval[e] < 0.0)
            return false;
    return true;
}

// Steps of the marking for quadratic constraints and bilinear rows: in
// every treated quadratic constraint (all of them with fix_all_quadratic,
// else the equalities and the non-convex ones) the products of two
// variables, the terms of an equality and the terms of the non-convex sign
// get a variable fixed; every bilinear row's product always does.
void mark_quadratic_rows(const ModelData *d, const double *x, int fix_all_quadratic,
                         int32_t *flags) {
    for (int32_t q = 0; q < d->num_qconstrs; q++) {
        const int32_t qb = d->quad.qc_qbeg[q], qe = d->quad.qc_qbeg[q + 1];
        if (qe == qb || (!fix_all_quadratic && qconstr_keeps_convex(d, q))) continue;
        const char sense = d->quad.qc_sense[q];
        const double sign = sense == '>' ? -1.0 : 1.0;
        for (int32_t e = qb; e < qe; e++) {
            const int32_t r = d->quad.qc_qrow[e], c = d->quad.qc_qcol[e];
            if (r != c || sense == '=' || sign * d->quad.qc_qval[e] < 0.0)
                mark_quad_term(d, x, r, c, flags);
        }
    }
    for (int32_t b = 0; b < d->num_bilinear; b++)
        mark_quad_term(d, x, d->quad.bl_factor[2 * b], d->quad.bl_factor[2 * b + 1], flags);
}

}  // namespace

int fixed_model_mark_vars(Env *, Model *model, const double *x, int fix_all_quadratic, int,
                          const char *gen_select, int32_t *flags) {
    const ModelData *d = model->data;
    const int n = d->num_vars;
    for (int j = 0; j < n; j++) {
        const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        flags[j] = model_type_integral(t) ? FIXED_MARK_INTEGER
                   : t == 'S'             ? FIXED_MARK_SEMI
                                          : 0;
    }
    for (int s = 0; s < d->num_sos; s++) {
        const int beg = d->sos.beg[s];
        KSM_TRY(mark_sos_set(d->sos.ind + beg, d->sos.beg[s + 1] - beg, d->sos.type[s], x, flags));
    }
    for (int i = 0; i < d->num_gen_constrs; i++)
        if (gen_select == nullptr || gen_select[i] != 0)
            mark_genconstr(d->nl.gen_constrs[i], n, flags);
    mark_quadratic_rows(d, x, fix_all_quadratic, flags);
    return 0;
}

int fixed_model_fix_vars(Env *env, Model *source, Model *target, const double *x,
                         int fix_all_quadratic, int stop_after_genconstrs,
                         const char *gen_select) {
    FixedBounds b;
    KSM_TRY(fixed_bounds_build(env, source, x, fix_all_quadratic, stop_after_genconstrs,
                               gen_select, &b));
    return fixed_bounds_apply(target, &b);
}

int fixed_model_add_active_indicators(Model *source, const double *x, Model *target,
                                      char **select) {
    const ModelData *d = source->data;
    Env *env = source->env;
    *select = static_cast<char *>(env_calloc(env, size_t(d->num_gen_constrs > 0 ? d->num_gen_constrs : 1), 1));
    if (*select == nullptr) return ERR_OUT_OF_MEMORY;
    int added = 0;
    for (int i = 0; i < d->num_gen_constrs; i++) {
        const GenConstr *g = d->nl.gen_constrs[i];
        if (g->type != GENCONSTR_INDICATOR) {
            (*select)[i] = 1;
            continue;
        }
        const double b = x[g->binvar];
        const bool active = (g->binval == 0 && b < 0.5) || (g->binval == 1 && b > 0.5 && !undefined(b));
        if (!active) continue;
        KSM_TRY(KSMaddconstr(target, g->nvars, g->vars, g->coefs, g->sense, g->rhs, g->name));
        added++;
    }
    return added > 0 ? KSMupdatemodel(target) : 0;
}

int copy_model_fixed(Model *source, const double *x, int fix_all_quadratic,
                     int stop_after_genconstrs, int keep_funcconstrs, Model **out) {
    *out = nullptr;
    (void)keep_funcconstrs;  // function constraints are refused below
    KSM_TRY(fixed_model_supported(source));
    Env *env = source->env;
    char *select = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(copy_model(source, nullptr, out, 1, 0, 0, 0, 1));
    KSM_TRY_GOTO(set_int_param((*out)->env, "FuncNonlinear", env->pv.FuncNonlinear, 1, 0));
    if (env->pv.FixVarsInIndicators == 0 && count_indicators(source->data) > 0)
        KSM_TRY_GOTO(fixed_model_add_active_indicators(source, x, *out, &select));
    KSM_TRY_GOTO(fixed_model_fix_vars(env, source, *out, x, fix_all_quadratic,
                                      stop_after_genconstrs, select));
    env_free(env, select);
    return 0;

cleanup:
    env_free(env, select);
    model_destroy(out);
    set_model_default_error_message(source, rc);
    return rc;
}

extern "C" KSM_API int KSMfixmodel(KSMmodel *model, KSMmodel **result) {
    DerivedFrame frame{};
    int rc = 0;
    KSM_TRY_GOTO(derived_frame_enter(model, result, 1, &frame));
    // Inside one of the model's own callbacks the model check lets the call
    // through, but the fixed model would be built from the model and the
    // solution the run works on.
    KSM_TRY_GOTO(callback_refuse_busy_model(model, "fix the model"));
    derived_frame_warn_pending(model, nullptr);
    if (model->remote_id > 0)
        rc = model_hooks()->remote_ops.derived_model(model, nullptr, result, 1);
    else
        rc = fix_model_build(model, result);
cleanup:
    // The frame is left also after a failure, with the first code.
    return derived_frame_leave(model, result, DERIVED_KIND_FIXED, rc, &frame);
}

extern "C" KSM_API KSMmodel *KSMfixedmodel(KSMmodel *model) {
    KSMmodel *fixed = nullptr;
    if (KSMfixmodel(model, &fixed) != 0) return nullptr;
    return fixed;
}

extern "C" KSM_API int KSMconverttofixed(KSMmodel *model) {
    DerivedFrame frame{};
    int rc = 0;
    KSM_TRY_GOTO(derived_frame_enter(model, nullptr, 0, &frame));
    // The conversion discards the model's solution and changes its
    // variables: never under a run, from one of the model's own callbacks.
    KSM_TRY_GOTO(callback_refuse_busy_model(model, "convert the model to its fixed model"));
    rc = convert_to_fixed_checked(model);
cleanup:
    // The frame is left also after a failure, with the first code.  Nothing
    // new is built, so the call has no derived-model kind.
    return derived_frame_leave(model, nullptr, -1, rc, &frame);
}
