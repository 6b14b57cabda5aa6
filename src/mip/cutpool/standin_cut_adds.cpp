// Adding cuts before the cut manager takes any: a cut is built and kept in
// the pool it is added to (entries sorted by column, an exact copy of a
// held cut refused); the manager takes no buffered cut and activates
// nothing.
#include "mip/cutpool/cut_adds.h"

#include <cstring>

#include "mip/cutpool/cut_pool.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

bool same_cut(const PoolCut *a, const PoolCut *b) {
    if (a->len != b->len || a->sense != b->sense || a->rhs != b->rhs) return false;
    for (int32_t k = 0; k < a->len; k++)
        if (a->ind[k] != b->ind[k] || a->val[k] != b->val[k]) return false;
    return true;
}

}  // namespace

int pool_cut_build(Env *env, int32_t len, const int32_t *ind, const double *val, char sense,
                   double rhs, int32_t type, PoolCut **out) {
    *out = nullptr;
    if (len < 0 || (len > 0 && (ind == nullptr || val == nullptr))) return ERR_NULL_ARGUMENT;
    PoolCut *cut = env_new<PoolCut>(env);
    if (cut == nullptr) return ERR_OUT_OF_MEMORY;
    if (cut->ind.reserve(env, len) != 0 || cut->val.reserve(env, len) != 0) {
        pool_cut_free(env, &cut);
        return ERR_OUT_OF_MEMORY;
    }
    // Entries in column order (insertion sort: separator rows are short).
    for (int32_t k = 0; k < len; k++) {
        int32_t p = k;
        while (p > 0 && cut->ind[p - 1] > ind[k]) {
            cut->ind[p] = cut->ind[p - 1];
            cut->val[p] = cut->val[p - 1];
            p--;
        }
        cut->ind[p] = ind[k];
        cut->val[p] = val[k];
    }
    cut->len = len;
    cut->sense = sense;
    cut->rhs = rhs;
    cut->type = type;
    *out = cut;
    return 0;
}

int cut_pool_take(Env *env, CutPool *pool, PoolCut *cut, int *added) {
    *added = 0;
    CutPoolList &list = pool->list;
    for (int32_t i = 0; i < list.count; i++)
        if (same_cut(list.cuts[i], cut)) {
            pool_cut_free(env, &cut);
            return 0;
        }
    const int rc = list.cuts.grow(env, int64_t(list.count) + 2);
    if (rc != 0) {
        pool_cut_free(env, &cut);
        return rc;
    }
    list.capacity = int32_t(list.cuts.capacity() - 1);
    list.cuts[list.count++] = cut;
    list.nonzeros += cut->len;
    *added = 1;
    return 0;
}

int add_cut_with_strengthening(MipSearch *, int32_t, const int32_t *, const double *, char,
                               double, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t *nchanged, WorkCounter *) {
    if (nchanged != nullptr) *nchanged = 0;
    return 0;
}

int cut_manager_activate_violated(MipSearch *search, const int32_t *list, int32_t count,
                                  int32_t *activated, WorkCounter *work) {
    (void)search;
    (void)list;
    (void)count;
    (void)work;
    *activated = 0;
    return 0;
}
