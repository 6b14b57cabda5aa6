// The final simplex solve of an LP after postsolve (lp_final_resolve.h).
#include "optimize/lp_final_resolve.h"

#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

int lp_final_resolve(Model *model, int32_t *vbasis, int32_t *cbasis, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // The dual simplex from a given basis; the method the user chose for a
    // cold start.
    const int method = vbasis != nullptr ? 1 : (env->pv.Method == 0 ? 0 : 1);
    solution_vectors_free(model);
    simplex_work_free(&model->simplex);
    model->status = 1;
    int32_t refused = 0;
    KSM_TRY(simplex_solve(model, method, vbasis, cbasis, nullptr, nullptr, nullptr, nullptr,
                          counter, &refused));
    if (refused != 0) {
        // The basis was refused before the first iteration: from scratch.
        simplex_work_free(&model->simplex);
        model->status = 1;
        KSM_TRY(simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              counter, &refused));
        // A solve without a starting basis has none to refuse.
        if (refused != 0) return ERR_NUMERIC;
    }
    if (model->simplex == nullptr) return 0;
    return solution_vectors_from_simplex(model);
}
