// The workspace's answers to the model layer beyond plain copies: its
// state, the progress of its run, the objective of its final point and the
// certificates as dense arrays.
#include "simplex/workspace_results.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Entries of a dense Farkas dual at or below this magnitude are noise of
// the ray computation and read as 0.
constexpr double FARKAS_DROP_TOL = 1e-13;

// Both callers run this on failure as well as success, even after a partial allocation, which is
// why they start the two pointers at null.
void ray_vector_free(Env *env, RayVector *vector) {
    env_free_clear(env, vector->index);
    env_free_clear(env, vector->value);
}

// Allocates the index array and the value array of len entries; 10001
// when memory runs out.
int ray_vector_alloc(Env *env, RayVector *vector, int len) {
    // A zero length asks for one element, so that a null result can only mean that memory ran out.
    const size_t n = len > 0 ? size_t(len) : 1;
    vector->index = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    vector->value = static_cast<double *>(env_calloc(env, n, sizeof(double)));
    // One of the two arrays may exist at this point; it is left for the caller's ray_vector_free.
    if (vector->index == nullptr || vector->value == nullptr) return ERR_OUT_OF_MEMORY;
    return 0;
}

double ray_value(const RayVector *vector, int k) { return vector->value[k]; }

// Scatters a sparse result of count entries into cache (len entries);
// entries outside the cache are a fault of the ray routine.
int ray_scatter(const RayVector *vector, int count, int len, double *cache) {
    // Guards the reads of the vector as well as the writes to cache. A negative count would pass
    // and copy nothing, so callers deal with that sign first.
    if (count > len) return ERR_NUMERIC;
    for (int k = 0; k < count; k++) {
        const int32_t i = vector->index[k];
        if (i < 0 || i >= len) return ERR_NUMERIC;
        // Assigns rather than adds: if an index occurs twice, the later value stands.
        cache[i] = ray_value(vector, k);
    }
    return 0;
}

}  // namespace

void simplex_workspace_state(const SimplexWork *work, SimplexWorkspaceState *out) {
    out->num_cols = work->lp.num_cols;
    out->num_rows = work->lp.num_rows;
    out->has_duals = work->pi != nullptr ? 1 : 0;
    out->infeasible_var = work->infeasible_var;
    // infeasible_row is a position in the basis, so it is translated to a variable through the
    // basis header, which is consulted only when a factor exists; otherwise the answer is -1.
    out->infeasible_row_var = simplex_has_factor(work) && work->infeasible_row >= 0
                                  ? simplex_basis_head(work, work->infeasible_row)
                                  : -1;
    out->unbounded_var = work->unbounded_var;
}

void simplex_workspace_progress(const SimplexWork *work, SimplexProgress *out) {
    out->iterations = work->stats.prior_iterations + work->stats.iterations;
    out->primal_infeas_sum = work->pricing.primal_infeas_sum;
    out->dual_infeas_sum = work->pricing.dual_infeas_sum;
    // Perturbation state: 0 none, 1 small or unrecorded shifts, 2 real.
    const int32_t s = work->run.shift_state;
    const bool no_records =
        work->arrays_d.dual_pricing == nullptr && work->arrays_x.dual_pricing == nullptr &&
        work->pricing.primal_pricing == nullptr;
    // Starts from 2 and is lowered by the tests below. State 2 without any pricing array reads as
    // 1, with one it stays 2, and state 3 stays 2 either way.
    out->perturbation = 2;
    if (s < 1)
        out->perturbation = 0;
    else if (s == 1 || (s == 2 && no_records))
        out->perturbation = 1;
}

double simplex_workspace_objective(const SimplexWork *work) {
    const double sense = work->lp.obj_sense < 0 ? -1.0 : 1.0;
    // Recomputes only when the primal method is in use with its pricing data, no crossover is
    // under way and an objective vector exists; in the other cases the stored run.objective is
    // used. The sense factor applies to both.
    const bool primal_running = work->run.method_in_use == 0 &&
                                work->pricing.primal_pricing != nullptr &&
                                work->basis.crossover_state == 0 && work->lp.obj != nullptr;
    return sense * (primal_running ? primal_objective(work, 1) : work->run.objective);
}

int simplex_final_point_objective(Model *model, double *objective) {
    SimplexWork *work = model->simplex;
    // Each return of 0 leaves *objective unwritten, so callers must test the result before reading
    // it.
    if (work == nullptr || work->infeasible_var >= 0) return 0;
    if (!simplex_has_factor(work) && !simplex_has_pricing(work)) return 0;
    if (work->lp.num_cols != model->data->num_vars) return 0;
    // Called with null outputs only for its effect on work->x, which the objective below reads; it
    // must therefore come first.
    if (simplex_get_x_slack_dispatch(work, nullptr, nullptr) != 0) return 0;
    *objective = solution_objective_fast(model, work->x);
    return 1;
}

int simplex_farkas_proof(Model *model, double *proof) {
    // The count is needed by the call but discarded, and the null vector means only the proof
    // value is taken. The counter is local, so the work done here is not charged to the caller.
    int count = 0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return simplex_farkas_ray(model, &count, nullptr, proof, &counter);
}

int simplex_farkas_dual(Model *model, int m, double **out) {
    Env *env = model->env;
    SolutionInfo *info = model->solution_info;
    // Zero-filled, so rows the ray does not mention, and entries dropped as noise, read as 0.
    double *cache = static_cast<double *>(env_calloc(env, m > 0 ? size_t(m) : 1, sizeof(double)));
    RayVector vector = {nullptr, nullptr};
    int rc = cache == nullptr ? ERR_OUT_OF_MEMORY : ray_vector_alloc(env, &vector, m);
    if (rc == 0) {
        int count = 0;
        double proof = 0.0;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        rc = simplex_farkas_ray(model, &count, &vector, &proof, &counter);
        if (rc == 0) {
            info->farkas_proof = proof;
            // The sign of count tells the form: negative means -count leading values without
            // indices. With m = 3, a count of -5 copies 3 values; a count of -2 copies 2 and
            // leaves the last at 0. The sparse form below is not filtered for noise.
            if (count < 0) {
                // Dense: entry i at position i; drop the noise.
                const int len = -count < m ? -count : m;
                for (int i = 0; i < len; i++) {
                    const double v = ray_value(&vector, i);
                    if (std::fabs(v) > FARKAS_DROP_TOL) cache[i] = v;
                }
            } else {
                rc = ray_scatter(&vector, count, m, cache);
            }
        }
    }
    ray_vector_free(env, &vector);
    // The proof may already be stored when ray_scatter fails, so it is reset here along with
    // releasing cache. *out is not written on failure.
    if (rc != 0) {
        env_free(env, cache);
        info->farkas_proof = 0.0;
        return rc;
    }
    *out = cache;
    return 0;
}

int simplex_unbounded_ray_dense(Model *model, int n, double **out) {
    Env *env = model->env;
    const int m = model->data->num_constrs;
    // The ray arrays hold max(n, m) entries, but the result holds n. With n = 3 and m = 5 there is
    // room for 5 entries, yet ray_scatter refuses an index of 4.
    const int len = n > m ? n : m;
    double *cache = static_cast<double *>(env_calloc(env, n > 0 ? size_t(n) : 1, sizeof(double)));
    RayVector vector = {nullptr, nullptr};
    int count = 0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // Every local is initialized before the first KSM_TRY_GOTO, because C++ forbids a goto that
    // jumps over an initialization.
    int rc = 0;
    if (cache == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(ray_vector_alloc(env, &vector, len));
    KSM_TRY_GOTO(simplex_unbounded_ray(model, &count, &vector, &counter));
    // Unlike the Farkas dual, the dense form is not accepted here, so a negative count becomes
    // ERR_NUMERIC.
    KSM_TRY_GOTO(count < 0 ? ERR_NUMERIC : ray_scatter(&vector, count, n, cache));
    *out = cache;
    // Ownership has passed to the caller. Success also runs through cleanup, which would otherwise
    // free the array just returned.
    cache = nullptr;

cleanup:
    ray_vector_free(env, &vector);
    env_free(env, cache);
    return rc;
}
