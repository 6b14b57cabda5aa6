// The NoRel state (norel_state.h).
#include "heuristics/norel_state.h"

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/threads.h"

namespace {

// Goes by the array's capacity, not the job count, so results left in slots beyond the current
// iteration's jobs are freed too. Nulling each slot keeps a second pass from freeing it again.
void free_job_results(Env *env, NoRelState *s) {
    double **result = s->jobs.result.data();
    if (result == nullptr) return;
    for (int64_t i = 0; i < s->jobs.result.capacity(); i++) {
        env_free(env, result[i]);
        result[i] = nullptr;
    }
}

}  // namespace

int norel_state_create(Env *env, MipSearch *search, NoRelState **out) {
    *out = nullptr;
    NoRelState *s = env_new<NoRelState>(env);
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    // The lock is the last step that can fail, so only the state itself has to be undone here, and
    // the caller's pointer is still null.
    if (mutex_create(&s->lock) != 0) {
        env_delete(env, s);
        return ERR_OUT_OF_MEMORY;
    }
    Model *model = search->header.model;
    const ModelData *d = model->data;
    s->model = model;
    s->search = search;
    s->submip_node_limit = env->pv.SubMIPNodes;
    // Lists are sorted ascending, so 1e100 in an unused slot ranks behind real values; the zero
    // set by the struct would look like a good solution.
    for (int32_t m = 0; m < NOREL_LISTS; m++)
        for (int32_t i = 0; i < NOREL_LIST_CAPACITY; i++) s->lists.value[m][i] = 1e100;
    // The search's working types: its copy of the model may not keep the
    // model's integer count.
    const char *types = mip_column_types(search);
    bool has_continuous = false;
    // Stops at the first continuous column. Without a type array the flag stays false, which
    // disables slots 1, 5 and 7.
    for (int32_t j = 0; j < d->num_vars && types != nullptr && !has_continuous; j++)
        has_continuous = types[j] == 'C';
    // The factor 10.0 makes this a double product, so many rows cannot overflow int32_t. With 100
    // rows, 999 columns pass and 1000 do not.
    const bool sparse_enough = d->num_vars < 10.0 * d->num_constrs;
    const int32_t enabled[NOREL_OPERATORS] = {
        1, has_continuous ? 1 : 0, sparse_enough ? 1 : 0, 0, 1, has_continuous ? 1 : 0,
        1, has_continuous ? 1 : 0};
    for (int32_t k = 0; k < NOREL_OPERATORS; k++) {
        s->ops.weight[k] = 0.9;
        s->ops.enabled[k] = enabled[k];
    }
    *out = s;
    return 0;
}

void norel_list_clear(Env *env, NoRelState *state, int32_t m) {
    NoRelLists &l = state->lists;
    for (int32_t i = 0; i < NOREL_LIST_CAPACITY; i++) {
        env_free(env, l.point[m][i]);
        l.point[m][i] = nullptr;
    }
    // Only the first value is reset. Later values and the fingerprints keep their old contents, so
    // the count decides which entries are valid.
    l.value[m][0] = 1e100;
    l.count[m] = 0;
}

int norel_jobs_reserve(Env *env, NoRelState *state, int32_t capacity) {
    NoRelJobs &j = state->jobs;
    if (capacity <= 0) {
        // Must precede the resets: the result array holds the only pointers this function can free
        // the points through.
        free_job_results(env, state);
        j.op.reset();
        j.seed.reset();
        j.entry.reset();
        j.factor.reset();
        j.list.reset();
        j.no_improvement_needed.reset();
        j.result.reset();
        j.result_obj.reset();
        j.work.reset();
        j.two_opt_work.reset();
        j.capacity = 0;
        return 0;
    }
    if (capacity <= j.capacity) return 0;
    KSM_TRY(j.op.reserve_zeroed(env, capacity));
    KSM_TRY(j.seed.reserve_zeroed(env, capacity));
    KSM_TRY(j.entry.reserve_zeroed(env, capacity));
    KSM_TRY(j.factor.reserve_zeroed(env, capacity));
    KSM_TRY(j.list.reserve_zeroed(env, capacity));
    KSM_TRY(j.no_improvement_needed.reserve_zeroed(env, capacity));
    KSM_TRY(j.result.reserve_zeroed(env, capacity));
    KSM_TRY(j.result_obj.reserve_zeroed(env, capacity));
    KSM_TRY(j.work.reserve_zeroed(env, capacity));
    KSM_TRY(j.two_opt_work.reserve_zeroed(env, capacity));
    // Raised only after every array has grown. If growing from 4 to 8 fails midway, capacity stays
    // 4 and the next request for 8 goes through all arrays again.
    j.capacity = capacity;
    return 0;
}

void norel_state_free(Env *env, NoRelState **state) {
    if (state == nullptr || *state == nullptr) return;
    NoRelState *s = *state;
    // Points and job results are raw pointers, so they are released while the state still exists.
    for (int32_t m = 0; m < NOREL_LISTS; m++) norel_list_clear(env, s, m);
    free_job_results(env, s);
    mutex_destroy(&s->lock);
    env_delete(env, s);
    *state = nullptr;
}

int32_t norel_iteration_count(const NoRelState *state) {
    return state != nullptr ? state->iteration : 0;
}
