// LP results without a basis (lp_nobasis.h).
#include "optimize/lp_nobasis.h"

#include <cstring>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "optimize/continuous_services.h"
#include "optimize/interior_crossover.h"
#include "optimize/optimize.h"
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

double model_sense_of(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
}

// Gives the model an empty SolutionVectors (allocated when missing; the
// result attributes that pointed into the old one are unbound first).
// 0 or 10001.
int vectors_reset(Model *model) {
    Env *env = model->env;
    if (model->solution_vectors == nullptr) {
        auto *sv = solution_vectors_new(env);
        if (sv == nullptr) return ERR_OUT_OF_MEMORY;
        model->solution_vectors = sv;
        return 0;
    }
    attr_unbind_results(model);
    solution_vectors_reset(env, model->solution_vectors);
    return 0;
}

// The statistics of the presolved solve become the model's.  0 or 10001.
int take_presolved_statistics(Model *model, const Model *presolved) {
    KSM_TRY(solution_info_ensure(model));
    SolutionInfo *info = model->solution_info;
    const SolutionInfo *from = presolved->solution_info;
    if (from != nullptr) {
        info->obj_val = from->obj_val;
        info->iter_count = from->iter_count;
        info->bar_iter_count = from->bar_iter_count;
        info->pdhg_iter_count = from->pdhg_iter_count;
    }
    model->run.runtime = presolved->run.runtime;
    if (presolved->solution_vectors != nullptr && model->solution_vectors != nullptr)
        model->solution_vectors->kind = presolved->solution_vectors->kind;
    attr_bind_solution_info(model);
    return 0;
}

// The presolve results of a model whose solution is final.
void drop_presolve(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    model_data_free(model->env, &model->dual_data);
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
    if (model->dual_data != nullptr) value = -value;
    double shown = model_sense_of(model) * value;
    if (env->context.root_relaxation_sense == -1) shown = -shown;
    // A zero constant prints as zero whatever the signs applied.
    log_printf(env, "Optimal objective %.8e\n", shown + 0.0);
}

int lp_finish_without_basis(Model *model, Model *presolved, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(vectors_reset(model));
    KSM_TRY(uncrush_lp_solution(model, 0, counter));
    if (presolved != nullptr) return 0;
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

    if (presolved->simplex == nullptr) {
        // The interior solution itself, when the mapped-back one is
        // optimal; otherwise a basis of the presolved model first.
        KSM_TRY(vectors_reset(model));
        KSM_TRY(uncrush_lp_solution(model, UNCRUSH_WITHOUT_BASIS, counter));
        if (model->status == KSM_OPTIMAL) {
            *done = 1;
            drop_presolve(model);
            return 0;
        }
        KSM_TRY(crossover_optimize(presolved, counter));
        solution_vectors_free(presolved);
    }
    if (presolved->solution_vectors == nullptr) {
        KSM_TRY(solution_vectors_from_simplex(presolved));
    }
    KSM_TRY(vectors_reset(model));
    KSM_TRY(take_presolved_statistics(model, presolved));
    KSM_TRY(uncrush_lp_solution(model, UNCRUSH_WITHOUT_BASIS, counter));
    if (model->status == KSM_OPTIMAL) *done = 1;
    return 0;
}
