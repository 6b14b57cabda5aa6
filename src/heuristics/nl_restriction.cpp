// The nonlinear restriction heuristic (nl_restriction.h): the entry with
// its copy, solve, mapping and submission, the crossing search along a
// constraint's curve, and the mapping of a point to the original model.
#include "heuristics/nl_restriction.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

constexpr int32_t kBisectionSteps = 32;

// Frees the copy on every exit of the entry.
struct CopyOwner {
    Model *model = nullptr;
    ~CopyOwner() { model_destroy(&model); }
};

int read_dbl(Model *model, const char *name, double *value) {
    return KSMgetdblattr(model, name, value);
}

}  // namespace

int nl_restriction_curve_value(const NlRestrictionCurve *curve, double x, double *z) {
    double g = 0.0;
    KSM_TRY(curve->function(curve->data, x, &g));
    *z = std::min(std::max(curve->s * g, curve->lb_z), curve->ub_z);
    return 0;
}

int nl_restriction_crossing(const NlRestrictionCurve *curve, double c_x, double c_z,
                            double minact, double rhs, double tol, const double *u,
                            const double *v, double *result) {
    double xu = u[0], zu = u[1], xv = v[0], zv = v[1];
    const double A = c_z * zu + c_x * xu + minact;
    const double B = A - rhs;
    const double C = c_z * zv + c_x * xv + minact;
    if (!(B > tol) || !(C - rhs <= tol) || xu == xv) return ERR_INVALID_ARGUMENT;
    if (std::fabs(A - C) <= 1e-10 || std::fabs(A - C) > 1e10) return ERR_NUMERIC;
    // Secant step.
    const double lambda = std::min(std::max(B / (A - C), 0.0), 1.0);
    const double d = xu + lambda * (xv - xu);
    if (d != xu && d != xv) {
        double zd = 0.0;
        KSM_TRY(nl_restriction_curve_value(curve, d, &zd));
        const double G = c_z * zd + (minact - rhs) + c_x * d;
        if (std::fabs(G) <= tol) {
            result[0] = d;
            result[1] = zd;
            return 0;
        }
        if (G > tol) {
            xu = d;
            zu = zd;
        } else {
            xv = d;
            zv = zd;
        }
    }
    // Bisection.
    for (int32_t step = 0; step < kBisectionSteps; step++) {
        const double m = 0.5 * (xu + xv);
        if (std::fabs(m - xu) <= 1e-10 || std::fabs(m - xv) <= 1e-10) break;
        double zm = 0.0;
        KSM_TRY(nl_restriction_curve_value(curve, m, &zm));
        const double K = c_z * zm + (minact - rhs) + c_x * m;
        if (K > tol) {
            xu = m;
            zu = zm;
        } else {
            xv = m;
            zv = zm;
            if (std::fabs(K) <= tol) break;
        }
    }
    result[0] = xv;
    result[1] = zv;
    return 0;
}

int nl_restriction_linearize(Env *env, Model *copy, int32_t breakpoints, WorkCounter *work) {
    (void)env;
    (void)breakpoints;
    if (copy == nullptr || copy->data == nullptr) return ERR_NULL_ARGUMENT;
    work_counter_charge(work, 1.0);
    if (copy->data->num_nlfunc <= 0) return 0;
    // The function constraints' own services (their evaluation, the
    // curvature of their functions, the linear column of an expression)
    // are not part of this build: the restriction is abandoned, and the
    // caller ends without a solve.
    return ERR_INVALID_ARGUMENT;
}

int32_t nl_restriction_point_kind(MipSearch *search, const Model *model) {
    if (search == nullptr || model == nullptr || model->data == nullptr) return NL_POINT_NONE;
    const MipSearch *root = mip_root_search(search);
    const Model *presolved = root->header.model;
    const Model *original = presolved != nullptr ? presolved->links.original : nullptr;
    const int32_t n = model->data->num_vars;
    if (original != nullptr && original->data != nullptr) {
        if (model == original) return NL_POINT_AS_IS;
        if (presolved->data != nullptr && root->header.presolve_link != nullptr &&
            n == presolved->data->num_vars)
            return NL_POINT_UNCRUSH;
        if (n == original->data->num_vars) return NL_POINT_AS_IS;
        return NL_POINT_NONE;
    }
    // Without an original model the root's model is the one the user
    // gave: a point of its columns is final.
    if (presolved != nullptr && presolved->data != nullptr && n == presolved->data->num_vars)
        return NL_POINT_AS_IS;
    return NL_POINT_NONE;
}

int nl_restriction_original_point(MipSearch *search, const Model *model, const double *x,
                                  EnvArray<double> *out, int32_t *kind) {
    *kind = nl_restriction_point_kind(search, model);
    if (*kind == NL_POINT_NONE) return 0;
    MipSearch *root = mip_root_search(search);
    const Model *presolved = root->header.model;
    const Model *original = presolved->links.original;
    Env *env = search->header.env;
    const int32_t n_out = original != nullptr ? original->data->num_vars
                                              : presolved->data->num_vars;
    KSM_TRY(out->reserve(env, n_out > 0 ? n_out : 1));
    if (*kind == NL_POINT_UNCRUSH)
        return uncrush_primal(env, root->header.presolve_link, x, out->data(), n_out);
    std::copy(x, x + n_out, out->data());
    return 0;
}

int run_nl_restriction_heuristic(MipNode *node, MipWorker *worker, Model *model,
                                 double work_limit, double *best_obj_out, WorkCounter *work) {
    if (best_obj_out != nullptr) *best_obj_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Timer *charged = mip_timer_at(search, MIP_TIMER_NO_INCUMBENT_HEUR);
    const double e0 = charged != nullptr ? timer_elapsed(charged, work) : 0.0;
    if (!(work_limit > 0.0) || model == nullptr || model->data == nullptr ||
        !model_is_continuous(model))
        return 0;
    Timer local;
    timer_init_start(&local, work, 0);
    timer_set_limit(&local, work_limit);
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    CopyOwner copy;
    // The copy gets an environment of its own: its parameters are written
    // below without touching the caller's.
    KSM_TRY(copy_model_own_env(model, &copy.model));
    if (copy.model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(copy.model));
    {
        const int rc = nl_restriction_linearize(copy.model->env, copy.model,
                                                env->pv.KEST_PAR_RESTRICTIONBRKPTS, work);
        if (rc == ERR_INVALID_ARGUMENT || rc == ERR_NUMERIC) return 0;
        KSM_TRY(rc);
    }
    if (timer_limit_reached(&local, work) || check_limits(env, work) != 0) return 0;
    // One thread, or at the main context outside a parallel phase the
    // threads the other searches leave.
    int32_t h = 1;
    MipSearch *root = mip_root_search(search);
    if (node->record->main_thread_mark != 0 && !mip_in_parallel_phase(root))
        h = std::max<int32_t>(1, get_thread_count(env) - active_search_threads(root));
    Env *cenv = copy.model->env;
    cenv->pv.KEST_PAR_RESTRICTION = 0;
    cenv->pv.OutputFlag = 0;
    cenv->pv.OptimalityTarget = 1;
    cenv->pv.NLBarIterLimit = 500;
    cenv->pv.KEST_PAR_VTIMELIMIT = std::max(0.0, work_limit - timer_elapsed(&local, work));
    cenv->pv.Threads = h;
    int rc = model_hooks()->driver.optimize_internal(copy.model, work);
    int count = 0;
    if (rc == 0) rc = KSMgetintattr(copy.model, "SolCount", &count);
    if (rc == 0 && count > 0) {
        double obj = 0.0;
        if (n > 0) rc = KSMgetdblattrarray(copy.model, "X", 0, n, x.data());
        if (rc == 0) rc = read_dbl(copy.model, "ObjVal", &obj);
        double constr_vio = 0.0, var_vio = 0.0;
        if (rc == 0) rc = solution_violations(model, x.data(), 1, &constr_vio, &var_vio, 0);
        const double tol = env->pv.FeasibilityTol;
        if (rc == 0 && constr_vio <= tol && var_vio <= tol) {
            EnvArray<double> orig;
            int32_t kind = NL_POINT_NONE;
            rc = nl_restriction_original_point(search, model, x.data(), &orig, &kind);
            const Model *original =
                root->header.model != nullptr ? root->header.model->links.original : nullptr;
            if (rc == 0 && kind != NL_POINT_NONE && original != nullptr) {
                if (model_has_nl_objective(original))
                    rc = solution_objective_value(const_cast<Model *>(original), orig.data(),
                                                  &obj);
                if (rc == 0)
                    rc = submit_original_solution(node, worker, orig.data(), obj,
                                                  SOL_SRC_NL_RESTRICTION, best_obj_out, work);
            } else if (rc == 0 && kind != NL_POINT_NONE && search == root) {
                // No presolve map: the root's model is the original one.
                rc = submit_heuristic_solution(node, worker, orig.data(), obj,
                                               SOL_SRC_NL_RESTRICTION, best_obj_out, work);
            }
        }
    }
    // The extra threads of the solve are accounted on the search's Timer.
    if (rc == 0 && h > 1 && charged != nullptr)
        charged->value += double(h - 1) * (timer_elapsed(charged, work) - e0);
    return rc;
}
