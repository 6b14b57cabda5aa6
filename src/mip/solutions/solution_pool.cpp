// The solution pool: storage of points, fingerprints, duplicate tests,
// the ordered insertion with its capacity and pool-gap trim, and the
// objective cutoff that follows from an objective value.
#include "mip/solutions/solution_pool.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kEmptyObj = 1e100;

double objective_eps(double obj) { return std::fabs(obj) * 1e-10 + 1e-10; }

bool is_continuous_model(char type) { return type == 'C'; }

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

int copy_array(Env *env, const double *from, int32_t n, double **out) {
    *out = env_calloc_n<double>(env, n);
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    if (n > 0) std::memcpy(*out, from, size_t(n) * sizeof(double));
    return 0;
}

// A new solution record holding a copy of x, or of x_orig when x is null.
int make_solution(Env *env, const double *x, int32_t n, const double *x_orig, int32_t orig_n,
                  int32_t source, double nodes, PoolSolution **out) {
    *out = nullptr;
    auto *sol = env_calloc_n<PoolSolution>(env, 1);
    if (sol == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = x != nullptr ? copy_array(env, x, n, &sol->x)
                          : copy_array(env, x_orig, orig_n, &sol->x_orig);
    if (rc != 0) {
        env_free(env, sol);
        return rc;
    }
    sol->nodes = nodes;
    sol->source = source;
    *out = sol;
    return 0;
}

bool holds_model_point(const PoolSolution *sol) {
    return sol != nullptr && (sol->x != nullptr || sol->storage == 1);
}

// Makes a sparse solution dense again (storage 0).  0 or 10001 (unchanged).
int make_dense(Env *env, PoolSolution *sol, int32_t n) {
    if (sol->storage != 1) return 0;
    double *x = env_calloc_n<double>(env, n);
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t k = 0; k < sol->nnz; k++) x[sol->indices[k]] = sol->values[k];
    env_free_clear(env, sol->indices);
    env_free_clear(env, sol->values);
    sol->x = x;
    sol->nnz = 0;
    sol->storage = 0;
    return 0;
}

// Stores a dense model-space solution sparse when at most n/2 of its
// values are nonzero, else marks it kept dense.  A failed allocation
// leaves it dense and unexamined, to be tried at a later insertion.
void convert_storage(Env *env, PoolSolution *sol, int32_t n) {
    if (sol->x == nullptr || sol->storage != 0) return;
    int32_t nnz = 0;
    for (int32_t j = 0; j < n; j++)
        if (sol->x[j] != 0.0) nnz++;
    if (nnz > n / 2) {
        sol->storage = -1;
        return;
    }
    auto *indices = env_calloc_n<int32_t>(env, nnz);
    auto *values = env_calloc_n<double>(env, nnz);
    if (indices == nullptr || values == nullptr) {
        env_free(env, indices);
        env_free(env, values);
        return;
    }
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++)
        if (sol->x[j] != 0.0) {
            indices[k] = j;
            values[k] = sol->x[j];
            k++;
        }
    env_free_clear(env, sol->x);
    sol->indices = indices;
    sol->values = values;
    sol->nnz = nnz;
    sol->storage = 1;
}

void recompute_first_model_point(SolutionPool *pool) {
    pool->first_model_point = -1;
    for (int32_t i = 0; i < pool->count; i++)
        if (pool->entries[i].solution != nullptr && pool->entries[i].solution->x != nullptr) {
            pool->first_model_point = i;
            return;
        }
}

// Removes the entries marked with a null solution and an empty objective.
void compact_entries(SolutionPool *pool) {
    int32_t kept = 0;
    for (int32_t i = 0; i < pool->count; i++) {
        if (pool->entries[i].solution == nullptr) continue;
        pool->entries[kept++] = pool->entries[i];
    }
    for (int32_t i = kept; i < pool->count; i++) pool->entries[i] = PoolEntry{kEmptyObj, 0.0, 0.0, nullptr};
    pool->count = kept;
}

// Makes a sparse solution dense in the caller's buffer of n values, which
// it takes over (*buffer becomes null).
void make_dense_into(Env *env, PoolSolution *sol, int32_t n, double **buffer) {
    if (sol->storage != 1) return;
    double *x = *buffer;
    *buffer = nullptr;
    for (int32_t j = 0; j < n; j++) x[j] = 0.0;
    for (int32_t k = 0; k < sol->nnz; k++) x[sol->indices[k]] = sol->values[k];
    // The sparse arrays go with the sparse form.
    env_free_clear(env, sol->indices);
    env_free_clear(env, sol->values);
    sol->x = x;
    sol->nnz = 0;
    sol->storage = 0;
}

// The scenario a point belongs to: the first selector column above 0.5,
// read in x, or in x_orig and mapped into this search; -1 when none.
int32_t active_scenario(const SolutionPool *pool, const PoolModelView *model,
                        const PoolOriginalView *orig, const double *x, const double *x_orig,
                        int32_t orig_cols) {
    const int32_t count = pool->scenario_count;
    if (x != nullptr) {
        for (int32_t k = 0; k < count; k++) {
            const int32_t j = model->selector_begin + k;
            if (j >= 0 && j < model->col_count && x[j] > 0.5) return k;
        }
        return -1;
    }
    if (orig == nullptr || x_orig == nullptr) return -1;
    for (int32_t k = 0; k < orig->scenario_count; k++) {
        const int32_t j = orig->selector_begin + k;
        if (j < 0 || j >= orig_cols) return -1;
        if (x_orig[j] > 0.5) {
            const int32_t mapped = orig->scenario_to_search != nullptr ? orig->scenario_to_search[k] : k;
            return mapped >= 0 && mapped < count ? mapped : -1;
        }
    }
    return -1;
}

// Clears the entries marked for removal and closes the gaps.
void remove_marked(Env *env, SolutionPool *pool, char *marks) {
    bool any = false;
    for (int32_t i = 0; i < pool->count; i++)
        if (marks[i]) {
            solution_pool_entry_clear(env, &pool->entries[i]);
            marks[i] = 0;
            any = true;
        }
    if (any) compact_entries(pool);
}

// The model-space duplicate walk of an insertion: marks the held
// duplicates that the point beats by more than eps and sets *keep_old when
// a duplicate at least as good is held.  The pool's contents are not
// changed here, so an error leaves them as they were.
int model_duplicates(Env *env, SolutionPool *pool, const PoolModelView *model, const double *x,
                     double obj, double fp, char *marks, bool *found, bool *keep_old,
                     WorkCounter *work) {
    const double eps = objective_eps(obj);
    for (int32_t i = 0; i < pool->count; i++) {
        charge(work, 3.0);
        PoolEntry *entry = &pool->entries[i];
        if (entry->fingerprint != fp) continue;
        int equal = 0;
        KSM_TRY(pool_solution_equal(model, env, pool->settings.int_feas_tol, x, entry, &equal, work));
        if (!equal) continue;
        *found = true;
        if (obj - entry->obj >= -eps) {
            *keep_old = true;
            return 0;
        }
        marks[i] = 1;
    }
    return 0;
}

}  // namespace

int32_t solution_pool_capacity_for(int32_t is_root, int32_t pool_search_mode,
                                   int32_t pool_solutions) {
    return (is_root || pool_search_mode > 0) ? pool_solutions : 3;
}

int solution_pool_create(Env *env, const SolutionPoolSettings *settings, MipSearch *search,
                         const SolutionPool *root_pool, const int32_t *scenario_map,
                         SolutionPool **out) {
    *out = nullptr;
    if (settings == nullptr || settings->capacity < 1 || settings->scenario_count < 0)
        return ERR_INVALID_ARGUMENT;
    auto *pool = env_calloc_n<SolutionPool>(env, 1);
    if (pool == nullptr) return ERR_OUT_OF_MEMORY;
    pool->search = search;
    pool->capacity = settings->capacity;
    pool->best_cutoff = settings->cutoff_param;
    pool->cutoff = settings->cutoff_param;
    pool->first_solution_nodes = 1e100;
    pool->first_model_point = -1;
    pool->lp_solution_node = -1.0;
    pool->point_cache_index = -1;
    pool->scenario_cache_index = -1;
    pool->settings = *settings;
    pool->entries = env_calloc_n<PoolEntry>(env, 1);
    if (pool->entries == nullptr) {
        solution_pool_free(env, &pool);
        return ERR_OUT_OF_MEMORY;
    }
    pool->entries[0] = PoolEntry{kEmptyObj, 0.0, 0.0, nullptr};
    pool->allocated = 1;
    const int32_t k = settings->scenario_count;
    if (k > 0) {
        pool->scenario_entries = env_calloc_n<PoolEntry>(env, k);
        pool->scenario_bound = env_calloc_n<double>(env, k);
        if (pool->scenario_entries == nullptr || pool->scenario_bound == nullptr) {
            solution_pool_free(env, &pool);
            return ERR_OUT_OF_MEMORY;
        }
        pool->scenario_count = k;
        for (int32_t i = 0; i < k; i++) {
            pool->scenario_entries[i].obj = kEmptyObj;
            pool->scenario_entries[i].solution = env_calloc_n<PoolSolution>(env, 1);
            if (pool->scenario_entries[i].solution == nullptr) {
                solution_pool_free(env, &pool);
                return ERR_OUT_OF_MEMORY;
            }
            double bound = 1e100;
            if (root_pool != nullptr && scenario_map != nullptr) {
                const int32_t r = scenario_map[i];
                if (r >= 0 && r < root_pool->scenario_count) {
                    bound = root_pool->scenario_bound[r];
                    const double held = root_pool->scenario_entries[r].obj;
                    if (held < kEmptyObj)
                        bound = std::fmin(bound, cutoff_from_objective(&root_pool->settings, held));
                }
            }
            pool->scenario_bound[i] = bound;
        }
    }
    *out = pool;
    return 0;
}

void pool_solution_free(Env *env, PoolSolution **solution) {
    if (solution == nullptr || *solution == nullptr) return;
    PoolSolution *sol = *solution;
    env_free(env, sol->x);
    env_free(env, sol->x_orig);
    env_free(env, sol->indices);
    env_free(env, sol->values);
    env_free(env, sol);
    *solution = nullptr;
}

void solution_pool_entry_clear(Env *env, PoolEntry *entry) {
    pool_solution_free(env, &entry->solution);
    entry->obj = kEmptyObj;
}

void solution_pool_drop_caches(Env *env, SolutionPool *pool, int flags) {
    if (flags & 1) {
        env_free_clear(env, pool->point_cache);
        pool->point_cache_index = -1;
    }
    if (flags & 2) {
        env_free_clear(env, pool->scenario_cache);
        pool->scenario_cache_index = -1;
    }
}

void solution_pool_free(Env *env, SolutionPool **pool) {
    if (pool == nullptr || *pool == nullptr) return;
    SolutionPool *p = *pool;
    for (int32_t i = 0; p->entries != nullptr && i < p->allocated; i++)
        solution_pool_entry_clear(env, &p->entries[i]);
    for (int32_t i = 0; p->scenario_entries != nullptr && i < p->scenario_count; i++)
        solution_pool_entry_clear(env, &p->scenario_entries[i]);
    solution_pool_drop_caches(env, p, 3);
    env_free(env, p->entries);
    env_free(env, p->scenario_entries);
    env_free(env, p->scenario_bound);
    env_free(env, p);
    *pool = nullptr;
}

void solution_pool_get_x(const SolutionPool *pool, int32_t col_count, int32_t index,
                         double *out, int *found) {
    *found = 0;
    if (index < 0 || index >= pool->count) return;
    const PoolSolution *sol = pool->entries[index].solution;
    if (!holds_model_point(sol)) return;
    if (sol->storage == 1) {
        for (int32_t j = 0; j < col_count; j++) out[j] = 0.0;
        for (int32_t k = 0; k < sol->nnz; k++) out[sol->indices[k]] = sol->values[k];
    } else {
        std::memcpy(out, sol->x, size_t(col_count) * sizeof(double));
    }
    *found = 1;
}

double solution_fingerprint(const PoolModelView *model, double tol, const double *x) {
    double sum = 0.0;
    const bool products = model->product_row_count > 0 && model->product_member != nullptr;
    for (int32_t j = 0; j < model->col_count; j++) {
        const double w = 1.0 / (double(j) + 2.0);
        if (!is_continuous_model(model->col_types[j])) {
            sum += std::floor(x[j] + 0.5) * w;
        } else if (model->sos_member != nullptr && model->sos_member[j]) {
            if (std::fabs(x[j]) > tol) sum += w;
        } else if (products && model->product_member[j]) {
            if (std::fabs(x[j]) > tol) sum += w;
        } else if (model->function_member != nullptr && model->function_member[j]) {
            sum += w;
        }
    }
    return sum == 0.0 ? 1e-100 : sum;
}

double solution_orig_fingerprint(const PoolOriginalView *orig, const double *x) {
    double sum = 0.0;
    for (int32_t j = 0; j < orig->col_count; j++) {
        if (orig->pool_ignore != nullptr && orig->pool_ignore[j] != 0) continue;
        const double w = 1.0 / (double(j) + 2.0);
        if (!model_type_integral(orig->col_types[j])) {
            if (std::fabs(x[j]) > 1e-10) sum += w;
        } else {
            sum += std::floor(x[j] + 0.5) * w;
        }
    }
    return sum == 0.0 ? 1e-100 : sum;
}

int pool_solution_equal(const PoolModelView *model, Env *env, double tol, const double *x,
                        PoolEntry *entry, int *equal, WorkCounter *work) {
    *equal = 0;
    PoolSolution *sol = entry->solution;
    if (!holds_model_point(sol)) return 0;
    KSM_TRY(make_dense(env, sol, model->col_count));
    const double *y = sol->x;
    int32_t scanned = 0;
    bool same = true;
    for (int32_t j = 0; j < model->col_count && same; j++) {
        scanned++;
        if (!is_continuous_model(model->col_types[j])) {
            same = std::floor(x[j] + 0.5) == std::floor(y[j] + 0.5);
        } else if (model->sos_member != nullptr && model->sos_member[j]) {
            same = (std::fabs(x[j]) <= tol) == (std::fabs(y[j]) <= tol);
        } else if (model->function_member != nullptr && model->function_member[j]) {
            same = std::fabs(x[j] - y[j]) <= tol;
        }
    }
    charge(work, 4.0 * scanned);
    if (same) {
        int32_t rows = 0;
        for (int32_t r = 0; r < model->product_row_count && same; r++) {
            rows++;
            const int32_t a = model->product_factor_a[r];
            const int32_t b = model->product_factor_b[r];
            same = std::fabs(x[a] - y[a]) <= tol && std::fabs(x[b] - y[b]) <= tol;
        }
        charge(work, 6.0 * rows);
    }
    *equal = same ? 1 : 0;
    return 0;
}

int pool_solution_orig_equal(const PoolOriginalView *orig, double tol, const double *x,
                             const double *y) {
    for (int32_t j = 0; j < orig->col_count; j++) {
        if (orig->pool_ignore != nullptr && orig->pool_ignore[j] != 0) continue;
        if (model_type_integral(orig->col_types[j]) &&
            std::floor(x[j] + 0.5) != std::floor(y[j] + 0.5))
            return 0;
        if (std::fabs(x[j] - y[j]) > tol) return 0;
    }
    return 1;
}

int solution_list_find_duplicate(const PoolModelView *model, Env *env, SolutionPool *pool,
                                 const double *x, double obj, int32_t *index,
                                 WorkCounter *work) {
    *index = -1;
    const double fp = solution_fingerprint(model, pool->settings.int_feas_tol, x);
    const double eps = objective_eps(obj);
    for (int32_t i = 0; i < pool->count; i++) {
        charge(work, 3.0);
        PoolEntry *entry = &pool->entries[i];
        if (obj - entry->obj < -eps) break;
        if (entry->fingerprint != fp) continue;
        int equal = 0;
        KSM_TRY(pool_solution_equal(model, env, pool->settings.int_feas_tol, x, entry, &equal, work));
        if (equal) {
            *index = i;
            return 0;
        }
    }
    return 0;
}

double cutoff_from_objective(const SolutionPoolSettings *settings, double v) {
    if (settings->cutoff_param < v) return settings->cutoff_param;
    if (v >= 1e100) return 1e100;
    const double eps = objective_eps(v);
    const double g = settings->objective_step;
    if (g <= 0.0) return v - eps;
    const double objcon = settings->objective_constant;
    const double t = std::floor((v - std::fmax(1e-10, g * 1e-10) - objcon) / g) * g;
    const double tol =
        std::fmax(std::fmax(1e-6 + 1e-6 * std::fabs(v), g * settings->int_feas_tol),
                  settings->optimality_tol);
    const double u = tol + objcon;
    double s = t + u;
    // Two-sum test: when t + u is not exact, move s one step outwards so
    // that the rounding never cuts off a granular value.
    const double bb = s - t;
    const double err = (t - (s - bb)) + (u - bb);
    if (err != 0.0) s *= s > 0.0 ? 1.0000000000000002 : 0.9999999999999998;
    return std::fmin(s, v - eps);
}

double solution_pool_best_obj(const SolutionPool *pool) {
    return pool->count > 0 ? pool->entries[0].obj : kEmptyObj;
}

double pool_gap_limit(const SolutionPool *pool) {
    const double gap = pool->settings.pool_gap;
    const double gap_abs = pool->settings.pool_gap_abs;
    if ((gap >= 1e100 && gap_abs >= 1e100) || pool->count == 0) return 1e100;
    const double best = solution_pool_best_obj(pool);
    double limit = 1e100;
    if (gap < 1e100) limit = std::fmin(1e100, best + 1e-10 + (gap + 1e-10) * std::fabs(best));
    if (gap_abs < 1e100) limit = std::fmin(limit, gap_abs + best + 1e-10 + 1e-10 * std::fabs(best));
    return limit;
}

namespace {

// What an insertion allocates and finds before it touches the pool: the
// new solution and its scenario copy, the duplicate marks, the scratch of
// the original-space walk, the spare dense buffer, the fingerprints and
// what the duplicate walks found.  The caller frees every member.
struct InsertScratch {
    PoolSolution *fresh = nullptr;
    PoolSolution *scenario_copy = nullptr;
    char *marks = nullptr;
    double *mapped = nullptr;
    double *held_orig = nullptr;
    double *held_dense = nullptr;
    double *spare_dense = nullptr;
    const double *orig_point = nullptr;
    double fp = 0.0;
    double ofp = 0.0;
    bool found = false;
    bool keep_old = false;
};

// The duplicate walk of model_duplicates in original space, over the
// insertion's scratch: its original-space point and fingerprint, the marks
// and what the walk finds; held_orig (original columns) and held_dense
// (model columns) hold entries that keep only a model-space point, needed
// only with an uncrush map.
int original_duplicates(SolutionPool *pool, const PoolModelView *model,
                        const PoolOriginalView *orig, double obj, InsertScratch *sc,
                        WorkCounter *work) {
    const double *point = sc->orig_point;
    const double ofp = sc->ofp;
    double *held_orig = sc->held_orig;
    double *held_dense = sc->held_dense;
    char *marks = sc->marks;
    bool *found = &sc->found;
    bool *keep_old = &sc->keep_old;
    const double eps = objective_eps(obj);
    const double tol = pool->settings.int_feas_tol;
    for (int32_t i = 0; i < pool->count; i++) {
        charge(work, 3.0);
        PoolEntry *entry = &pool->entries[i];
        if (marks[i] || entry->orig_fingerprint != ofp || std::fabs(obj - entry->obj) > 100.0 * eps)
            continue;
        const PoolSolution *sol = entry->solution;
        const double *other = sol->x_orig;
        if (other == nullptr) {
            if (orig->uncrush == nullptr || !holds_model_point(sol)) continue;
            int got = 0;
            solution_pool_get_x(pool, model->col_count, i, held_dense, &got);
            KSM_TRY(orig->uncrush(orig->uncrush_context, held_dense, held_orig));
            other = held_orig;
        }
        if (!pool_solution_orig_equal(orig, tol, point, other)) continue;
        *found = true;
        if (obj - entry->obj >= -eps) {
            *keep_old = true;
            return 0;
        }
        marks[i] = 1;
    }
    return 0;
}

// Everything the insertion allocates is made first, and the duplicate
// walks only mark, so that a failure here leaves the pool as it was (the
// entry array may have grown by doubling; the room is kept).
int prepare_insertion(Env *env, SolutionPool *pool, const PoolModelView *model,
                      const PoolOriginalView *orig, const PoolOffer *offer, bool orig_test,
                      InsertScratch *sc, WorkCounter *work) {
    const double *x = offer->x;
    const double *x_orig = offer->x_orig;
    const double obj = offer->obj;
    const int32_t orig_cols = offer->orig_cols;
    const int32_t source = offer->source;
    const double nodes = offer->nodes;
    const int32_t n = model->col_count;
    const double tol = pool->settings.int_feas_tol;
    KSM_TRY(make_solution(env, x, n, x_orig, orig_cols, source, nodes, &sc->fresh));
    sc->marks = env_calloc_n<char>(env, pool->count);
    if (sc->marks == nullptr) return ERR_OUT_OF_MEMORY;
    if (orig_test && orig->uncrush != nullptr) {
        sc->held_orig = env_calloc_n<double>(env, orig->col_count);
        sc->held_dense = env_calloc_n<double>(env, n);
        if (sc->held_orig == nullptr || sc->held_dense == nullptr) return ERR_OUT_OF_MEMORY;
        if (!(x_orig != nullptr && orig_cols == orig->col_count)) {
            sc->mapped = env_calloc_n<double>(env, orig->col_count);
            sc->orig_point = sc->mapped;
            if (sc->mapped == nullptr) return ERR_OUT_OF_MEMORY;
            KSM_TRY(orig->uncrush(orig->uncrush_context, x, sc->mapped));
        }
    }
    // A second copy for the scenario entry and a dense buffer for the first
    // model-space entry, so that nothing after the walks can fail.
    if (pool->scenario_count > 0)
        KSM_TRY(make_solution(env, x, n, x_orig, orig_cols, source, nodes, &sc->scenario_copy));
    sc->spare_dense = env_calloc_n<double>(env, n);
    if (sc->spare_dense == nullptr) return ERR_OUT_OF_MEMORY;
    if (pool->count == pool->allocated && pool->count < pool->capacity) {
        // Room for one more entry (doubling); kept even if unused.
        const int32_t grown = pool->allocated * 2;
        auto *entries = static_cast<PoolEntry *>(
            env_realloc(env, pool->entries, size_t(grown) * sizeof(PoolEntry)));
        if (entries == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t i = pool->allocated; i < grown; i++)
            entries[i] = PoolEntry{kEmptyObj, 0.0, 0.0, nullptr};
        pool->entries = entries;
        pool->allocated = grown;
    }

    // Model-space duplicates, then original-space ones in a root search
    // that has an original model (columns with PoolIgnore set take no
    // part).  Removals wait until both walks are through.
    if (x != nullptr) {
        sc->fp = solution_fingerprint(model, tol, x);
        KSM_TRY(model_duplicates(env, pool, model, x, obj, sc->fp, sc->marks, &sc->found,
                                 &sc->keep_old, work));
    }
    if (!sc->keep_old && orig_test) {
        sc->ofp = solution_orig_fingerprint(orig, sc->orig_point);
        KSM_TRY(original_duplicates(pool, model, orig, obj, sc, work));
    }
    return 0;
}

}  // namespace

int solution_pool_insert(Env *env, SolutionPool *pool, const PoolModelView *model,
                         const PoolOriginalView *orig, const PoolOffer *offer, int *stored,
                         WorkCounter *work) {
    const double *x = offer->x;
    const double *x_orig = offer->x_orig;
    const double obj = offer->obj;
    const int32_t orig_cols = offer->orig_cols;
    const double nodes = offer->nodes;
    if (stored != nullptr) *stored = 0;
    if (x == nullptr && x_orig == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->col_count;

    // Everything the insertion allocates is made first, so that a failed
    // allocation (or a failed map to the original space) leaves the pool
    // exactly as it was: no duplicate removed, nothing displaced.
    const bool orig_test = pool->settings.is_root && orig != nullptr && orig->col_count > 0 &&
                           ((x_orig != nullptr && orig_cols == orig->col_count) ||
                            (x != nullptr && orig->uncrush != nullptr));
    InsertScratch sc;
    sc.orig_point = x_orig;
    const int rc = prepare_insertion(env, pool, model, orig, offer, orig_test, &sc, work);
    env_free(env, sc.mapped);
    env_free(env, sc.held_orig);
    env_free(env, sc.held_dense);
    if (rc == 0 && sc.found) {
        remove_marked(env, pool, sc.marks);
        // A removed entry may have been the incumbent: the next entry with
        // a model-space point takes its place, read dense.
        for (int32_t i = 0; i < pool->count; i++)
            if (holds_model_point(pool->entries[i].solution)) {
                make_dense_into(env, pool->entries[i].solution, n, &sc.spare_dense);
                break;
            }
        recompute_first_model_point(pool);
    }
    env_free(env, sc.marks);
    if (rc != 0 || sc.keep_old) {
        pool_solution_free(env, &sc.fresh);
        pool_solution_free(env, &sc.scenario_copy);
        env_free(env, sc.spare_dense);
        return rc;
    }
    PoolSolution *fresh = sc.fresh;
    PoolSolution *scenario_copy = sc.scenario_copy;
    double *spare_dense = sc.spare_dense;
    const double fp = sc.fp, ofp = sc.ofp;

    solution_pool_drop_caches(env, pool, 3);

    // New points go behind equal objectives.
    int32_t p = 0;
    while (p < pool->count && !(obj < pool->entries[p].obj)) p++;
    const bool new_best = p == 0;
    if (new_best && obj < pool->best_cutoff) pool->best_cutoff = obj;
    bool kept = false;
    bool placed_last = false;
    if (p < pool->capacity) {
        if (pool->count == pool->capacity) {
            solution_pool_entry_clear(env, &pool->entries[pool->count - 1]);
            pool->count--;
        }
        for (int32_t i = pool->count; i > p; i--) pool->entries[i] = pool->entries[i - 1];
        pool->entries[p] = PoolEntry{obj, x != nullptr ? fp : 0.0, ofp, fresh};
        fresh = nullptr;
        pool->count++;
        pool->insert_count++;
        if (nodes < pool->first_solution_nodes) pool->first_solution_nodes = nodes;
        placed_last = p == pool->count - 1;
        kept = true;

        // Storage: the first model-space entry dense, the new entry behind
        // it converted, then the entries after the first up to the first
        // already examined one.
        int32_t first = -1;
        for (int32_t i = 0; i < pool->count; i++)
            if (holds_model_point(pool->entries[i].solution)) {
                first = i;
                break;
            }
        if (first >= 0) {
            make_dense_into(env, pool->entries[first].solution, n, &spare_dense);
            if (p > first) convert_storage(env, pool->entries[p].solution, n);
            for (int32_t i = first + 1; i < pool->count; i++) {
                PoolSolution *sol = pool->entries[i].solution;
                if (sol->x == nullptr && sol->storage == 0) continue;  // original-space only
                if (sol->storage != 0) break;
                convert_storage(env, sol, n);
            }
        }
    }

    // The best point of its scenario replaces that scenario's entry.
    if (pool->scenario_count > 0) {
        const int32_t k = active_scenario(pool, model, orig, x, x_orig, orig_cols);
        if (k >= 0 && obj < pool->scenario_entries[k].obj) {
            PoolEntry *entry = &pool->scenario_entries[k];
            pool_solution_free(env, &entry->solution);
            entry->solution = fresh != nullptr ? fresh : scenario_copy;
            if (fresh != nullptr) fresh = nullptr; else scenario_copy = nullptr;
            entry->obj = obj;
            entry->fingerprint = x != nullptr ? fp : 0.0;
            entry->orig_fingerprint = ofp;
            pool->scenario_bound[k] = cutoff_from_objective(&pool->settings, obj);
            kept = true;
        }
    }
    pool_solution_free(env, &fresh);
    pool_solution_free(env, &scenario_copy);
    env_free(env, spare_dense);

    // Pool-gap trim after a new best, or when the point went last.
    if ((new_best || placed_last) &&
        (pool->settings.pool_gap < 1e100 || pool->settings.pool_gap_abs < 1e100)) {
        const double limit = pool_gap_limit(pool);
        while (pool->count > 1 && pool->entries[pool->count - 1].obj > limit) {
            solution_pool_entry_clear(env, &pool->entries[pool->count - 1]);
            pool->count--;
        }
    }
    if (kept) recompute_first_model_point(pool);
    if (stored != nullptr) *stored = kept ? 1 : 0;
    return 0;
}
