// Stored cuts and the list of a cut pool: making, normalising, rescaling,
// copying and freeing a cut; appending to a pool, clearing it, removing
// cuts over given columns, and the violation tests.
#include "mip/cutpool/cut_pool.h"

#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Integral within 1e-13, the test of the cut's integrality class.
bool near_integral(double v) { return std::fabs(v - std::floor(v + 1e-13)) <= 1e-13; }

// Room for one more cut: 11 slots for a pool without any, else twice the
// capacity plus the spare slot.  The pool is unchanged on failure.
int grow_for_one(Env *env, CutPoolList *list) {
    if (list->capacity == 0) {
        KSM_TRY(list->cuts.resize(env, 11));
        list->capacity = 10;
        return 0;
    }
    if (list->count < list->capacity) return 0;
    // Computed in 64 bits because doubling a large int32 capacity would overflow. Capacity 10 asks
    // for 21 slots and becomes 20, whereas 2^30 would ask for 2^31 + 1 and is refused. capacity
    // changes only after the resize succeeds, so it keeps matching the array on failure.
    const int64_t slots = 2 * int64_t(list->capacity) + 1;
    if (slots > INT32_MAX) return ERR_OUT_OF_MEMORY;
    KSM_TRY(list->cuts.resize(env, slots));
    list->capacity *= 2;
    return 0;
}

}  // namespace

// The sense is copied unturned, so a caller passing a negative scale has to supply the sense the
// scaled row should have.
int pool_cut_create(MipSearch *search, const CutOffer *offer, double scale, PoolCut **out,
                    WorkCounter *work) {
    *out = nullptr;
    const int32_t len = offer->len;
    const int32_t *ind = offer->ind;
    const double *val = offer->val;
    if (len < 0) return ERR_INVALID_ARGUMENT;
    if (len > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    PoolCut *cut = env_new<PoolCut>(env);
    if (cut == nullptr) return ERR_OUT_OF_MEMORY;
    if (len > 0 && (cut->ind.reserve(env, len) != 0 || cut->val.reserve(env, len) != 0)) {
        pool_cut_free(env, &cut);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t k = 0; k < len; k++) {
        cut->ind[k] = ind[k];
        cut->val[k] = val[k] * scale;
    }
    cut->len = len;
    cut->sense = offer->sense;
    cut->rhs = offer->rhs * scale;
    cut->type = offer->type;
    cut->rank = offer->rank;
    cut->readd = offer->readd;
    cut->lazy = offer->lazy;
    // The coefficients are permuted along with their columns; entries that share a column are not
    // merged.
    if (len > 1) sort_int_asc_dbl(len, cut->ind.data(), cut->val.data());
    work_counter_charge(work, 2.0 * len);
    *out = cut;
    return 0;
}

// Can be applied again to a normalised cut, because scale accumulates the divided-out norms. 3x +
// 4y <= 10 has norm 5 and is stored as 0.6, 0.8 <= 2 with scale 5.
void pool_cut_normalize(PoolCut *cut, const char *vtype) {
    const int32_t len = cut->len;
    // Integrality is judged on value times scale, the row before any division by its norm: a
    // stored 0.6 with scale 5 counts as 3. A null vtype gives 'C' here, which also keeps the loop
    // below from reading it.
    char int_class = vtype != nullptr && near_integral(cut->rhs * cut->scale) ? 'I' : 'C';
    for (int32_t k = 0; k < len && int_class == 'I'; k++)
        if (vtype[cut->ind[k]] == 'C' || !near_integral(cut->val[k] * cut->scale)) int_class = 'C';
    cut->int_class = int_class;
    // An empty cut keeps its right-hand side, which the duplicate test needs to tell whether 0
    // (sense) rhs is trivially satisfied.
    if (len <= 0) return;
    if (len > 1) sort_int_asc_dbl(len, cut->ind.data(), cut->val.data());
    double squares = 0.0;
    for (int32_t k = 0; k < len; k++) squares += cut->val[k] * cut->val[k];
    // With no norm to divide by, the entries, right-hand side and scale stay as they are.
    if (squares == 0.0) return;
    const double norm = std::sqrt(squares);
    if (norm <= 1e-6) {
        cut->len = 0;
        cut->rhs = 0.0;
        cut->scale = 1.0;
        return;
    }
    for (int32_t k = 0; k < len; k++) cut->val[k] /= norm;
    cut->rhs /= norm;
    cut->scale *= norm;
}

// int_class stays correct, as it describes value times scale and that product does not change. The
// unit norm is lost, however, so the cut must be normalised again before a duplicate test.
void pool_cut_apply_scale(PoolCut *cut) {
    if (cut->scale == 1.0) return;
    for (int32_t k = 0; k < cut->len; k++) cut->val[k] *= cut->scale;
    cut->rhs *= cut->scale;
    cut->scale = 1.0;
}

int pool_cut_copy(Env *env, const PoolCut *cut, PoolCut **out) {
    *out = nullptr;
    PoolCut *copy = env_new<PoolCut>(env);
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    const int32_t len = cut->len;
    if (len > 0 && (copy->ind.reserve(env, len) != 0 || copy->val.reserve(env, len) != 0)) {
        pool_cut_free(env, &copy);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t k = 0; k < len; k++) {
        copy->ind[k] = cut->ind[k];
        copy->val[k] = cut->val[k];
    }
    copy->len = len;
    copy->sense = cut->sense;
    copy->int_class = cut->int_class;
    copy->rhs = cut->rhs;
    copy->scale = cut->scale;
    copy->init_value = cut->init_value;
    // The copy also takes over the LP position, although no pool refers to it yet; cut_pool_add
    // does not reset lp_row either.
    copy->lp_row = cut->lp_row;
    copy->type = cut->type;
    copy->rank = cut->rank;
    copy->readd = cut->readd;
    copy->direct = cut->direct;
    copy->lazy = cut->lazy;
    copy->lazy_level = cut->lazy_level;
    copy->select_count = cut->select_count;
    copy->valid_node = cut->valid_node;
    *out = copy;
    return 0;
}

void pool_cut_free(Env *env, PoolCut **cut) {
    if (cut == nullptr) return;
    env_delete(env, *cut);
}

// For a normalised cut this is the Euclidean distance to the cut's hyperplane. With 0.6x + 0.8y <=
// 2 at (4, 2) the activity is 4 and the result 2, where the unscaled row 3x + 4y <= 10 would give
// 10.
double pool_cut_violation(const PoolCut *cut, const double *point) {
    double activity = 0.0;
    for (int32_t k = 0; k < cut->len; k++) activity += cut->val[k] * point[cut->ind[k]];
    const double d = activity - cut->rhs;
    if (cut->sense == '>') return -d;
    if (cut->sense == '=') return std::fabs(d);
    return d;
}

// Overwrites the raw dup_hash pointer without freeing the table, so the indexes must have been
// dropped before.
void cut_pool_init(CutPool *pool) { *pool = CutPool{}; }

void cut_pool_clear(Env *env, CutPool *pool) {
    CutPoolList &list = pool->list;
    for (int32_t i = 0; i < list.count; i++) pool_cut_free(env, &list.cuts[i]);
    list.count = 0;
    list.nonzeros = 0;
    list.first_unmerged = 0;
    cut_pool_drop_index(env, pool);
}

void cut_pool_free_arrays(Env *env, CutPool *pool) {
    // Has to precede any reuse of the pool: the hash table hangs on a raw pointer and is not
    // released by resetting the list.
    cut_pool_drop_index(env, pool);
    pool->list = CutPoolList{};
}

// Both indexes go together because both record positions in the list, which mean nothing once cuts
// are removed or renumbered.
void cut_pool_drop_index(Env *env, CutPool *pool) {
    CutPoolIndex &index = pool->index;
    index.col_begin.reset();
    index.col_cut.reset();
    index.col_coef.reset();
    hash_table_free(env, &index.dup_hash);
    index.indexed_count = 0;
}

int cut_pool_add(Env *env, CutPool *pool, PoolCut *cut, int check, int *dup) {
    *dup = 0;
    const bool hashable = cut->type != CUT_MODEL_LAZY && cut->lazy == 0 && cut->direct == 0;
    if (check && hashable) {
        cut->int_class = 'C';
        // Normalises the caller's cut in place, so it comes back rescaled even when it turns out
        // to be a duplicate. The null types make its class 'C'.
        pool_cut_normalize(cut, nullptr);
        int found = 0;
        int32_t pos = -1;
        KSM_TRY(cut_pool_find_duplicate(env, pool, cut, &found, &pos));
        if (found) {
            // pos is -1 when an empty, trivially satisfied cut was reported, and then there is no
            // stored copy to flag. A copy that is already an LP row needs no readd.
            if (pos >= 0 && cut->readd != 0 && pool->list.cuts[pos]->lp_row < 0)
                pool->list.cuts[pos]->readd = 1;
            *dup = 1;
            return 0;
        }
    }
    CutPoolList &list = pool->list;
    KSM_TRY(grow_for_one(env, &list));
    list.cuts[list.count] = cut;
    // The hash index holds every later non-empty cut that is not direct,
    // as when it is first made, so that a lazy pool finds its repeats too.
    if (pool->index.dup_hash != nullptr && cut->direct == 0 && cut->len > 0) {
        // The insert is given only a position, so the cut must already sit in its slot. count
        // rises only after success; on failure the slot is cleared and the cut remains the
        // caller's.
        const int rc = hash_table_insert(env, pool->index.dup_hash, list.count);
        if (rc != 0) {
            list.cuts[list.count] = nullptr;
            return rc;
        }
    }
    list.count++;
    list.nonzeros += cut->len;
    return 0;
}

int cut_pool_add_new(MipSearch *search, const CutOffer *offer, double scale, CutPool *pool,
                     WorkCounter *work) {
    PoolCut *cut = nullptr;
    KSM_TRY(pool_cut_create(search, offer, scale, &cut, work));
    const MipModelCopies &copies = search->copies;
    // The override types win over the search's working types, and those over the model's own;
    // without any of them the cut gets class 'C'.
    const char *types = !copies.var_types_override.empty() ? copies.var_types_override.data()
                        : !copies.var_types.empty()        ? copies.var_types.data()
                        : search->header.model != nullptr  ? search->header.model->data->lin.vtype
                                                           : nullptr;
    // Must come before the add, since normalising can empty the cut and the pool sums len into
    // nonzeros when the cut is filed.
    pool_cut_normalize(cut, types);
    int dup = 0;
    const int rc = cut_pool_add(search->header.env, pool, cut, 0, &dup);
    // A failed add leaves the cut with its caller, which is this function, so it would leak
    // otherwise.
    if (rc != 0) pool_cut_free(search->header.env, &cut);
    return rc;
}

// Compacts in place: kept cuts slide down over removed ones in their old order. The manager's
// active pool has to be handled before the owning pools, because this loop reads every cut and
// would otherwise follow pointers to freed ones.
void cut_pool_drop_columns(Env *env, CutPool *pool, int32_t ncols_kept, int32_t col,
                           int is_active) {
    CutPoolList &list = pool->list;
    int32_t kept = 0;
    int32_t first_unmerged = 0;
    int64_t nonzeros = 0;
    for (int32_t p = 0; p < list.count; p++) {
        // Maps the mark to the number of cuts kept before it. With cuts A, B, C, D, the mark at C
        // and B and C dropped, kept is 1 here, and position 1 ends up holding D, the next cut
        // still to be considered.
        if (p == list.first_unmerged) first_unmerged = kept;
        PoolCut *cut = list.cuts[p];
        bool drop = false;
        for (int32_t k = 0; k < cut->len && !drop; k++)
            drop = cut->ind[k] >= ncols_kept || cut->ind[k] == col;
        // An active cut is only unlinked, as its owner still holds it. Freeing goes through the
        // local pointer, so the list slot stays stale until a kept cut overwrites it or the tail
        // is cleared below.
        if (drop) {
            if (is_active)
                cut->lp_row = -1;
            else
                pool_cut_free(env, &cut);
            continue;
        }
        if (is_active) cut->lp_row = kept;
        list.cuts[kept++] = cut;
        nonzeros += cut->len;
    }
    // A mark at the end was never met in the loop, so it moves to the new end.
    if (list.first_unmerged >= list.count) first_unmerged = kept;
    list.first_unmerged = first_unmerged;
    // With nothing removed every position is unchanged, so the indexes remain valid and
    // compactions need not rise.
    if (kept == list.count) return;
    for (int32_t p = kept; p < list.count; p++) list.cuts[p] = nullptr;
    cut_pool_drop_index(env, pool);
    list.count = kept;
    list.nonzeros = nonzeros;
    list.compactions++;
}

// tol applies to the stored coefficients, so for normalised cuts it is a distance and treats long
// and short rows alike.
int cut_pool_any_violated(const CutPool *pool, int skip_in_lp, const double *x, double tol) {
    const CutPoolList &list = pool->list;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        if (skip_in_lp && cut->lp_row >= 0) continue;
        if (pool_cut_violation(cut, x) > tol) return 1;
    }
    return 0;
}

// Looks at the stored pool only; lazy and model-lazy cuts are not tested.
int cut_pool_min_activity_violated(MipSearch *search, const double *lb, const double *ub,
                                   WorkCounter *work) {
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const CutPoolList &list = manager->stored.list;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        // A local cut says nothing about bounds outside its subtree.
        if (cut->valid_node >= 0.0) continue;
        const int32_t *ind = cut->ind.data();
        const double *val = cut->val.data();
        // A '<' row is out of reach when even its smallest activity is too
        // large, a '>' row when even its largest is too small; an '=' row
        // is both.
        if (cut->sense != '>' &&
            row_min_activity(cut->len, ind, val, lb, ub, 1.0, work) > cut->rhs + 1e-6)
            return 1;
        // The largest activity is the negated minimum of the negated row. For x + y >= 3 with both
        // columns in [0, 1], the minimum of -x - y is -2, so the largest activity is 2, below 3 -
        // 1e-6, and the result is 1.
        if (cut->sense != '<' &&
            -row_min_activity(cut->len, ind, val, lb, ub, -1.0, work) < cut->rhs - 1e-6)
            return 1;
    }
    // Each cut was tested alone, so 0 does not prove that some point within the bounds satisfies
    // all of them together.
    return 0;
}
