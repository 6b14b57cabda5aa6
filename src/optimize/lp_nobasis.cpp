// LP results without a basis (lp_nobasis.h).
#include "optimize/lp_nobasis.h"

#include <cstring>

#include "barrier/crossover_start.h"
#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/continuous_services.h"
#include "optimize/optimize.h"
#include "presolve/presolve_link.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Mode of the uncrush that maps a solution back without a basis.
constexpr int UNCRUSH_WITHOUT_BASIS = 1;
// Solution kinds of the SolutionVectors.
constexpr int SOLUTION_KIND_BARRIER = 2;
constexpr int SOLUTION_KIND_PDHG = 6;

double model_sense_of(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
}

// Gives the model an empty SolutionVectors (allocated when missing; the
// result attributes that pointed into the old one are unbound first).
// 0 or 10001.
int vectors_reset(Model *model) {
    Env *env = model->env;
    if (model->solution_vectors == nullptr) {
        auto *sv = static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
        if (sv == nullptr) return ERR_OUT_OF_MEMORY;
        solution_vectors_reset(env, sv);
        model->solution_vectors = sv;
        return 0;
    }
    attr_unbind_results(model);
    solution_vectors_reset(env, model->solution_vectors);
    return 0;
}

// A fresh SolutionVectors for a model whose simplex workspace holds the
// solution of an interior or first-order solve turned basic: primal values
// and slacks, reduced costs and duals (stored in minimization form), the
// status, the method and its iteration count and the objective values.
// 0, or the error of a read (10001 out of memory), with no record left.
int vectors_from_workspace(Model *model) {
    Env *env = model->env;
    const ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    auto *sv = static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    solution_vectors_reset(env, sv);
    sv->x = static_cast<double *>(env_malloc(env, sizeof(double) * (size_t(n) + 1)));
    sv->rc = static_cast<double *>(env_malloc(env, sizeof(double) * (size_t(n) + 1)));
    sv->slack = static_cast<double *>(env_malloc(env, sizeof(double) * (size_t(m) + 1)));
    sv->pi = static_cast<double *>(env_malloc(env, sizeof(double) * (size_t(m) + 1)));
    int rc = sv->x != nullptr && sv->rc != nullptr && sv->slack != nullptr && sv->pi != nullptr
                 ? 0
                 : ERR_OUT_OF_MEMORY;
    if (rc == 0) {
        sv->status = model->status;
        const SolutionInfo *info = model->solution_info;
        if (info != nullptr && info->pdhg_iter_count > 0.0) {
            sv->kind = SOLUTION_KIND_PDHG;
            sv->pdhg_iter_count = info->pdhg_iter_count;
        } else {
            sv->kind = SOLUTION_KIND_BARRIER;
            sv->bar_iter_count = info != nullptr ? info->bar_iter_count : 0;
        }
        if (info != nullptr) {
            sv->obj_val = info->obj_val;
            sv->obj_bound = info->obj_bound;
            sv->extra_count = info->extra_count;
        }
        rc = lp_solution_primal(model, sv->x, sv->slack);
    }
    if (rc == 0 && n > 0) rc = simplex_get_rc_dispatch(model, 0, n, nullptr, sv->rc);
    if (rc == 0 && m > 0) rc = simplex_get_pi_dispatch(model, 0, m, nullptr, sv->pi);
    if (rc != 0) {
        solution_vectors_reset(env, sv);
        env_free(env, sv);
        return rc;
    }
    // The record keeps duals and reduced costs without the sense factor.
    const double sense = model_sense_of(model);
    for (int32_t j = 0; j < n; j++) sv->rc[j] *= sense;
    for (int32_t i = 0; i < m; i++) sv->pi[i] *= sense;
    solution_vectors_free(model);
    model->solution_vectors = sv;
    attr_bind_solution_vectors(model);
    return 0;
}

// The statistics of the presolved solve become the model's.  0 or 10001.
int take_presolved_statistics(Model *model, const Model *presolved) {
    int rc = solution_info_ensure(model);
    if (rc != 0) return rc;
    SolutionInfo *info = model->solution_info;
    const SolutionInfo *from = presolved->solution_info;
    if (from != nullptr) {
        info->obj_val = from->obj_val;
        info->iter_count = from->iter_count;
        info->bar_iter_count = from->bar_iter_count;
        info->pdhg_iter_count = from->pdhg_iter_count;
    }
    model->runtime = presolved->runtime;
    if (presolved->solution_vectors != nullptr && model->solution_vectors != nullptr)
        model->solution_vectors->kind = presolved->solution_vectors->kind;
    attr_bind_solution_info(model);
    return 0;
}

// The presolve results of a model whose solution is final.
void drop_presolve(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    model_data_free(model->env, &model->data_aux1);
    reduction_log_free(model->env, &model->presolve_link);
}

}  // namespace

void lp_log_presolve_solved(Model *model, const WorkCounter *counter) {
    Env *env = model->env;
    const double seconds =
        counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
    const double work = counter != nullptr ? counter->work / WORK_UNITS_PER_REPORTED : 0.0;
    log_printf(env, "\n");
    if (env->pv.Method == METHOD_PDHG)
        log_printf(env, "PDHG solved model in 0 iterations and %.2f seconds (%.2f work units)\n",
                   seconds, work);
    else
        log_printf(env,
                   "Barrier solved model in 0 iterations and %.2f seconds (%.2f work units)\n",
                   seconds, work);
    // The constant presolve left is that of the form solved: the dual
    // form's constant is the negated primal one.
    double value = reduction_log_obj_constant(model->presolve_link.log);
    if (model->data_aux1 != nullptr) value = -value;
    double shown = model_sense_of(model) * value;
    if (env->root_relaxation_sense == -1) shown = -shown;
    // A zero constant prints as zero whatever the signs applied.
    log_printf(env, "Optimal objective %.8e\n", shown + 0.0);
}

int lp_finish_without_basis(Model *model, Model *presolved, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    int rc = vectors_reset(model);
    if (rc == 0) rc = uncrush_lp_solution(model, 0, counter);
    if (rc != 0 || presolved != nullptr) return rc;
    lp_log_presolve_solved(model, counter);
    return 0;
}

int lp_postsolve_nonbasic(Model *model, int *done, WorkCounter *counter) {
    if (done != nullptr) *done = 0;
    if (model == nullptr || model->env == nullptr || done == nullptr) return ERR_NULL_ARGUMENT;
    Model *presolved = model->presolve_link.presolved;
    if (presolved == nullptr || presolved->status != KSM_OPTIMAL ||
        model->env->pv.SolutionTarget <= 0)
        return 0;

    int rc = 0;
    if (presolved->simplex == nullptr) {
        // The interior solution itself, when the mapped-back one is
        // optimal; otherwise a basis of the presolved model first.
        rc = vectors_reset(model);
        if (rc == 0) rc = uncrush_lp_solution(model, UNCRUSH_WITHOUT_BASIS, counter);
        if (rc != 0) return rc;
        if (model->status == KSM_OPTIMAL) {
            *done = 1;
            drop_presolve(model);
            return 0;
        }
        rc = crossover_optimize(presolved, counter);
        if (rc != 0) return rc;
        solution_vectors_free(presolved);
    }
    if (presolved->solution_vectors == nullptr) {
        rc = vectors_from_workspace(presolved);
        if (rc != 0) return rc;
    }
    rc = vectors_reset(model);
    if (rc == 0) rc = take_presolved_statistics(model, presolved);
    if (rc == 0) rc = uncrush_lp_solution(model, UNCRUSH_WITHOUT_BASIS, counter);
    if (rc != 0) return rc;
    if (model->status == KSM_OPTIMAL) *done = 1;
    return 0;
}
