// The model a restart presolves and searches again: the search's columns
// at the bounds of the search domain, its rows tightened by the slack
// bounds the domain proved, the objective with its constant and, when
// asked for, a row that keeps only points better than the incumbent.
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The objective step used by the objective row: a positive integer step,
// else 0 (no row).
double integral_step(const MipSearch *search) {
    const double g = search->objective.objective_step;
    if (!(g > 0.0) || g != std::floor(g)) return 0.0;
    return g;
}

// The row sense * (obj . x + objcon) <= cutoff - step over the objective's
// nonzero coefficients.  The cutoff objective includes the constant, so
// the constant moves to the right-hand side.
int add_objective_row(Model *model, const MipSearch *search, const double *obj, int32_t n,
                      double objcon, double sense) {
    const double c = mip_cutoff_objective(search, 0);
    const double g = integral_step(search);
    if (!(c < 1e7) || g == 0.0) return 0;
    Env *env = model->env;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, n + 1));
    KSM_TRY(val.reserve(env, n + 1));
    int count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!(std::fabs(obj[j]) > 1e-10)) continue;
        ind[count] = j;
        val[count] = sense * obj[j];
        count++;
    }
    if (count == 0) return 0;
    KSM_TRY(KSMaddconstr(model, count, ind.data(), val.data(), '<', c - g - sense * objcon,
                         nullptr));
    return KSMupdatemodel(model);
}

}  // namespace

int restart_model_supported(const MipSearch *search) {
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    if (d->num_qnzs != 0 || d->num_qconstrs != 0 || d->num_sos != 0 || d->num_bilinear != 0 ||
        d->num_gen_constrs != 0 || d->num_func_constrs != 0 || d->num_nl_constrs != 0 ||
        d->num_nlfunc != 0 || d->num_cones != 0 || d->num_scenarios != 0 ||
        d->num_pwl_obj_vars != 0 || d->multiobj_flag != 0)
        return 0;
    return mip_domain_lb(const_cast<MipSearch *>(search)) != nullptr ? 1 : 0;
}

int build_restart_model(MipSearch *search, int kind, int restart_mode, Model **out,
                        WorkCounter *work) {
    (void)work;
    *out = nullptr;
    Model *source = search->header.model;
    if (restart_model_supported(search) == 0) return ERR_INVALID_ARGUMENT;
    Env *env = source->env;
    const int32_t n = source->data->num_vars;
    const int32_t m = source->data->num_constrs;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);

    size_t nz = static_cast<size_t>(source->data->num_nzs);
    EnvArray<size_t> beg;
    EnvArray<int64_t> vbeg;
    EnvArray<int> vlen;
    EnvArray<int> vind;
    EnvArray<double> vval;
    EnvArray<double> obj;
    EnvArray<double> rhs;
    EnvArray<char> sense;
    EnvArray<char> types;
    KSM_TRY(beg.reserve(env, n + 1));
    KSM_TRY(vbeg.reserve(env, n + 1));
    KSM_TRY(vlen.reserve(env, n + 1));
    KSM_TRY(vind.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(vval.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(obj.reserve(env, n + 1));
    KSM_TRY(rhs.reserve(env, m + 1));
    KSM_TRY(sense.reserve(env, m + 1));
    KSM_TRY(types.reserve(env, n + 1));
    if (n > 0) {
        KSM_TRY(KSMXgetvars(source, &nz, beg.data(), vind.data(), vval.data(), 0, n));
        KSM_TRY(KSMgetdblattrarray(source, "Obj", 0, n, obj.data()));
    }
    for (int32_t j = 0; j < n; j++) {
        vbeg[j] = static_cast<int64_t>(beg[j]);
        const size_t end = j + 1 < n ? beg[j + 1] : nz;
        vlen[j] = static_cast<int>(end - beg[j]);
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(source, "RHS", 0, m, rhs.data()));
        KSM_TRY(KSMgetcharattrarray(source, "Sense", 0, m, sense.data()));
    }
    // A '<' row whose slack (rhs minus activity) the domain bounds below
    // holds only points with at least that slack; one whose slack the
    // domain bounds above by 0 holds only at equality.
    for (int32_t r = 0; r < m; r++) {
        if (sense[r] != '<') continue;
        const double slack_lb = lb[n + r];
        if (ub[n + r] <= 1e-10 && slack_lb <= 1e-10) {
            sense[r] = '=';
        } else if (slack_lb > 1e-6 && slack_lb < 1e30) {
            rhs[r] -= slack_lb;
        }
    }
    const char *working = mip_column_types(search);
    if (working != nullptr) {
        std::memcpy(types.data(), working, static_cast<size_t>(n));
    } else if (n > 0) {
        KSM_TRY(KSMgetcharattrarray(source, "VType", 0, n, types.data()));
    }
    double objcon = 0.0;
    int model_sense = 1;
    KSM_TRY(KSMgetdblattr(source, "ObjCon", &objcon));
    KSM_TRY(KSMgetintattr(source, "ModelSense", &model_sense));

    // Integer columns take the domain's bounds.  A continuous column keeps
    // the bounds of the search's model: what propagation derived for it
    // holds only up to the tolerances of the derivation, and as hard
    // bounds such values leave rows that no point meets exactly; the node
    // relaxations of the next search then end beyond the feasibility
    // tolerance and their nodes stay unsolved.  The new presolve derives
    // what it can from the integer bounds again.
    EnvArray<double> col_lb;
    EnvArray<double> col_ub;
    KSM_TRY(col_lb.reserve(env, n + 1));
    KSM_TRY(col_ub.reserve(env, n + 1));
    const double *model_lb = source->data->lin.lb;
    const double *model_ub = source->data->lin.ub;
    for (int32_t j = 0; j < n; j++) {
        const bool continuous = types[j] == 'C';
        col_lb[j] = continuous ? model_lb[j] : lb[j];
        col_ub[j] = continuous ? model_ub[j] : ub[j];
    }
    Model *model = nullptr;
    const int rc = model_load_forward(env, &model, kind, 1, "restart", n, m, model_sense, objcon,
                                      obj.data(), sense.data(), rhs.data(), vbeg.data(),
                                      vlen.data(), vind.data(), vval.data(), col_lb.data(),
                                      col_ub.data(),
                                      types.data(), 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0);
    *out = model;
    KSM_TRY(rc);
    KSM_TRY(KSMupdatemodel(model));
    if (restart_mode != 0 && env->pv.KEST_PAR_OBJCUT != 0)
        KSM_TRY(add_objective_row(model, search, obj.data(), n, objcon,
                                  model_sense < 0 ? -1.0 : 1.0));
    return 0;
}
