// Freeing stored cuts and the arrays of a cut pool.
#include "mip/cutpool/cut_pool.h"

#include <cmath>

#include "runtime/hash_table.h"

void pool_cut_free(Env *env, PoolCut **cut) {
    if (cut == nullptr) return;
    env_delete(env, *cut);
}

double pool_cut_violation(const PoolCut *cut, const double *point) {
    double activity = 0.0;
    for (int32_t k = 0; k < cut->len; k++) activity += cut->val[k] * point[cut->ind[k]];
    const double d = activity - cut->rhs;
    if (cut->sense == '>') return -d;
    if (cut->sense == '=') return std::fabs(d);
    return d;
}

void cut_pool_init(CutPool *pool) { *pool = CutPool{}; }

void cut_pool_clear(Env *env, CutPool *pool) {
    CutPoolList &list = pool->list;
    for (int32_t i = 0; i < list.count; i++) pool_cut_free(env, &list.cuts[i]);
    list.count = 0;
    list.nonzeros = 0;
    cut_pool_drop_index(env, pool);
}

void cut_pool_free_arrays(Env *env, CutPool *pool) {
    cut_pool_drop_index(env, pool);
    pool->list = CutPoolList{};
}

void cut_pool_drop_index(Env *env, CutPool *pool) {
    CutPoolIndex &index = pool->index;
    index.col_begin.reset();
    index.col_cut.reset();
    index.col_coef.reset();
    hash_table_free(env, &index.dup_hash);
    index.indexed_count = 0;
}
