// The near-feasible slot of a search and of its workers.
#include "mip/search/near_feasible.h"

#include <cstring>

#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// A search without a model, or a model without data, counts as zero columns, so callers must cope
// with an empty point.
int32_t search_columns(const MipSearch *search) {
    const Model *m = search->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

// The worker's slot is in use during a parallel phase, the search's
// otherwise.
bool worker_slot_in_use(const MipSearch *search, const MipWorker *worker) {
    return worker != nullptr && mip_in_parallel_phase(search) != 0;
}

// The stored search of a user-side model: the one its presolved model
// keeps.
MipSearch *stored_search(const Model *model) {
    if (model == nullptr || model->presolve_link.presolved == nullptr) return nullptr;
    return model->presolve_link.presolved->mip_search;
}

// Falls back to the search itself when no active link is set, so a non-null argument gives a
// non-null result.
MipSearch *active_of(MipSearch *search) {
    return search->links.active != nullptr ? search->links.active : search;
}

}  // namespace

int mip_store_near_feasible_point(Env *env, MipSearch *search, MipWorker *worker,
                                  const double *point, double objective, int32_t rank) {
    if (mip_incumbent_obj(search) < 1e100) return 0;
    const int32_t n = search_columns(search);
    const bool in_worker = worker_slot_in_use(search, worker);
    // The two slots mark a kept point differently: the worker's by a flag, the search's by its
    // array being non-empty. Code that clears or fills either slot must keep to its own sign.
    const bool has_point = in_worker ? worker->near_feasible.has_point != 0
                                     : !search->near_feasible.near_feasible_point.empty();
    const int32_t kept_rank =
        in_worker ? worker->near_feasible.rank : search->near_feasible.near_feasible_rank;
    // Equal ranks replace: with rank 3 kept, a new 3 overwrites it and a new 4 is refused.
    // Objectives are not compared, and a rank left in a slot without a point is ignored.
    if (has_point && kept_rank < rank) return 0;
    // Computed before the slot is touched, so a failed evaluation leaves the kept point and its
    // rank intact.
    if (objective == 1e101)
        KSM_TRY(solution_objective_value(search->header.model, point, &objective));
    EnvArray<double> &slot =
        in_worker ? worker->near_feasible.point : search->near_feasible.near_feasible_point;
    // At least one element is requested even for zero columns, because an empty array in the
    // search's slot would read as no point kept. A block that is large enough is reused.
    if (slot.empty() || slot.capacity() < n) KSM_TRY(slot.resize(env, n > 0 ? n : 1));
    if (n > 0) std::memcpy(slot.data(), point, sizeof(double) * static_cast<size_t>(n));
    // Objective, rank and flag are written only after the last step that can fail, so they
    // describe the values just copied.
    if (in_worker) {
        worker->near_feasible.objective = objective;
        worker->near_feasible.rank = rank;
        worker->near_feasible.has_point = 1;
    } else {
        search->near_feasible.near_feasible_objective = objective;
        search->near_feasible.near_feasible_rank = rank;
    }
    return 0;
}

void mip_near_feasible_slot(MipSearch *search, MipWorker *worker, const double **point,
                            double *objective, int32_t *rank) {
    const double *p = nullptr;
    double obj = 1e100;
    int32_t r = MIP_NEAR_FEASIBLE_NONE;
    if (worker_slot_in_use(search, worker)) {
        if (worker->near_feasible.has_point != 0) {
            // The pointer is borrowed from the slot: a later store may overwrite the values or
            // move the block, so callers copy what they need to keep.
            p = worker->near_feasible.point.data();
            obj = worker->near_feasible.objective;
            r = worker->near_feasible.rank;
        }
    } else if (!search->near_feasible.near_feasible_point.empty()) {
        p = search->near_feasible.near_feasible_point.data();
        obj = search->near_feasible.near_feasible_objective;
        r = search->near_feasible.near_feasible_rank;
    }
    if (point != nullptr) *point = p;
    if (objective != nullptr) *objective = obj;
    if (rank != nullptr) *rank = r;
}

bool mip_has_near_feasible_point(const Model *model) {
    MipSearch *search = stored_search(model);
    if (search == nullptr) return false;
    // Reads the search's own slot without asking for a phase, so points still held by workers do
    // not count.
    return !active_of(search)->near_feasible.near_feasible_point.empty();
}

int mip_near_feasible_rank(const Model *model) {
    MipSearch *search = stored_search(model);
    if (search == nullptr) return MIP_NEAR_FEASIBLE_NONE;
    int32_t rank = MIP_NEAR_FEASIBLE_NONE;
    // A null worker selects the search's slot even during a parallel phase.
    mip_near_feasible_slot(active_of(search), nullptr, nullptr, nullptr, &rank);
    return rank;
}

// Takes the point from the active search, then maps it in up to two stages: to the stored search's
// model, and from there to the user's model. *found turns 1 only after the last stage, so an early
// return or an error leaves it 0.
int mip_get_near_feasible_point(Env *env, Model *model, double *out, int *found) {
    *found = 0;
    MipSearch *search = stored_search(model);
    if (search == nullptr) return 0;
    MipSearch *active = active_of(search);
    const double *point = nullptr;
    mip_near_feasible_slot(active, nullptr, &point, nullptr, nullptr);
    if (point == nullptr) return 0;
    EnvArray<double> mapped;
    // When the stored search is itself active, its point is already in the presolved model's space
    // and is read straight from the slot.
    if (active != search) {
        // Up the chain to the model of the stored (root) search first.
        KSM_TRY(mapped.resize(env, search_columns(search) > 0 ? search_columns(search) : 1));
        KSM_TRY(mip_uncrush_to_root(active, point, mapped.data()));
        point = mapped.data();
    }
    const int32_t n = model->data->num_vars;
    const ReductionLog *log = model->presolve_link.log;
    if (log == nullptr) {
        // No reduction between the model and its presolved form.
        if (n > 0) std::memcpy(out, point, sizeof(double) * static_cast<size_t>(n));
    } else {
        KSM_TRY(uncrush_primal(env, log, point, out, n));
    }
    *found = 1;
    return 0;
}
