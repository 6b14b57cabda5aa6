// The search aids of a cut pool: the duplicate test through the column
// index and the hash index, and the rebuild of the column index.
#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"

namespace {

// Trivially satisfied empty rows are those within just under 1e-5.
constexpr double EMPTY_ROW_TOL = 9.999999999999999e-6;
constexpr double SAME_VALUE_TOL = 1e-10;

// Two cuts are the same row: same sense and length, the same columns, and
// coefficients and right-hand side within 1e-10.  A '=' row and a '<' row
// with the same entries are different rows.
bool same_row(const PoolCut *a, const PoolCut *b) {
    if (a->len != b->len || a->sense != b->sense) return false;
    if (!(std::fabs(a->rhs - b->rhs) <= SAME_VALUE_TOL)) return false;
    for (int32_t k = 0; k < a->len; k++)
        if (a->ind[k] != b->ind[k] || !(std::fabs(a->val[k] - b->val[k]) <= SAME_VALUE_TOL))
            return false;
    return true;
}

// The hash of the cut at a position of the pool (the spare slot holds the
// probe): the columns folded by 31 in 32-bit unsigned arithmetic.
int32_t pool_cut_hash(void *owner, int32_t index, const void *probe) {
    (void)probe;
    const PoolCut *cut = static_cast<const CutPool *>(owner)->list.cuts[index];
    uint32_t h = 0;
    for (int32_t k = 0; k < cut->len; k++) h = h * 31u + static_cast<uint32_t>(cut->ind[k]);
    return static_cast<int32_t>(h);
}

int32_t pool_cut_hash_differs(void *owner, int32_t stored, int32_t probe, const void *data) {
    (void)data;
    const CutPoolList &list = static_cast<const CutPool *>(owner)->list;
    return same_row(list.cuts[stored], list.cuts[probe]) ? 0 : 1;
}

bool empty_row_satisfied(const PoolCut *cut) {
    switch (cut->sense) {
        case '=':
            return std::fabs(cut->rhs) < EMPTY_ROW_TOL;
        case '<':
            return cut->rhs > -EMPTY_ROW_TOL;
        case '>':
            return cut->rhs < EMPTY_ROW_TOL;
        default:
            return false;
    }
}

// The indexed cuts: those sharing the cut's rarest indexed column with the
// same coefficient are compared in full.  -1 when none is the same row.
int32_t find_in_column_index(const CutPool *pool, const PoolCut *cut) {
    const CutPoolIndex &index = pool->index;
    const int64_t ncols = index.col_begin.capacity() - 1;
    const int64_t *begin = index.col_begin.data();
    int32_t best = -1;
    int64_t best_count = int64_t(pool->list.count) + 1;
    for (int32_t k = 0; k < cut->len; k++) {
        const int32_t j = cut->ind[k];
        const int64_t n = j >= 0 && j < ncols ? begin[j + 1] - begin[j] : 0;
        if (n < best_count) {
            best_count = n;
            best = k;
        }
    }
    if (best < 0 || best_count == 0) return -1;
    const int32_t j = cut->ind[best];
    for (int64_t e = begin[j]; e < begin[j + 1]; e++) {
        if (!(std::fabs(index.col_coef[e] - cut->val[best]) < SAME_VALUE_TOL)) continue;
        const int32_t p = index.col_cut[e];
        if (same_row(pool->list.cuts[p], cut)) return p;
    }
    return -1;
}

// The hash index over the cuts beyond the indexed ones: every non-empty cut
// that is not direct.  A table that cannot be completed is freed.
int make_hash_index(Env *env, CutPool *pool) {
    CutPoolIndex &index = pool->index;
    KSM_TRY(hash_table_create(env, &index.dup_hash, 1024, uint32_t(next_prime(10000)), pool,
                              pool_cut_hash, pool_cut_hash_differs));
    const CutPoolList &list = pool->list;
    for (int32_t p = index.indexed_count; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        if (cut->len <= 0 || cut->direct != 0) continue;
        const int rc = hash_table_insert(env, index.dup_hash, p);
        if (rc != 0) {
            hash_table_free(env, &index.dup_hash);
            return rc;
        }
    }
    return 0;
}

}  // namespace

int cut_pool_find_duplicate(Env *env, CutPool *pool, const PoolCut *cut, int *found,
                            int32_t *pos) {
    *found = 0;
    if (pos != nullptr) *pos = -1;
    if (cut->len == 0) {
        *found = empty_row_satisfied(cut) ? 1 : 0;
        return 0;
    }
    if (pool == nullptr || pool->list.count == 0) return 0;
    CutPoolList &list = pool->list;
    CutPoolIndex &index = pool->index;
    if (index.indexed_count > 0) {
        const int32_t p = find_in_column_index(pool, cut);
        if (p >= 0) {
            *found = 1;
            if (pos != nullptr) *pos = p;
            return 0;
        }
    }
    if (index.indexed_count >= list.count) return 0;
    if (index.dup_hash == nullptr) KSM_TRY(make_hash_index(env, pool));
    // The probe goes into the spare slot past the last cut for the lookup.
    if (list.cuts.capacity() < int64_t(list.count) + 1)
        KSM_TRY(list.cuts.grow(env, int64_t(list.count) + 1));
    list.cuts[list.count] = const_cast<PoolCut *>(cut);
    const int32_t hit = hash_table_find(index.dup_hash, list.count, nullptr);
    list.cuts[list.count] = nullptr;
    if (hit != HASH_NOT_FOUND) {
        *found = 1;
        if (pos != nullptr) *pos = hit;
    }
    return 0;
}

int cut_pool_index_columns(Env *env, CutPool *pool, int32_t ncols) {
    cut_pool_drop_index(env, pool);
    CutPoolIndex &index = pool->index;
    const CutPoolList &list = pool->list;
    index.index_version++;
    if (list.count == 0) return 0;
    int64_t nonzeros = 0;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        for (int32_t k = 0; k < cut->len; k++)
            if (cut->ind[k] < 0 || cut->ind[k] >= ncols) return ERR_INVALID_ARGUMENT;
        nonzeros += cut->len;
    }
    if (ncols < 0 || index.col_begin.resize(env, int64_t(ncols) + 1) != 0 ||
        index.col_cut.reserve(env, nonzeros) != 0 || index.col_coef.reserve(env, nonzeros) != 0) {
        cut_pool_drop_index(env, pool);
        return ncols < 0 ? ERR_INVALID_ARGUMENT : ERR_OUT_OF_MEMORY;
    }
    // Count per column, turn the counts into begins, fill in ascending cut
    // position with each begin as the column's cursor, then shift the
    // cursors (now the ends) back into begins.
    int64_t *begin = index.col_begin.data();
    for (int32_t j = 0; j <= ncols; j++) begin[j] = 0;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        for (int32_t k = 0; k < cut->len; k++) begin[cut->ind[k] + 1]++;
    }
    for (int32_t j = 0; j < ncols; j++) begin[j + 1] += begin[j];
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        for (int32_t k = 0; k < cut->len; k++) {
            const int64_t e = begin[cut->ind[k]]++;
            index.col_cut[e] = p;
            index.col_coef[e] = cut->val[k];
        }
    }
    for (int32_t j = ncols; j > 0; j--) begin[j] = begin[j - 1];
    begin[0] = 0;
    index.indexed_count = list.count;
    return 0;
}

namespace {

// The implication store and the search domain read the working types
// (and the domain the row senses) in place: when growing the arrays moved
// them, both follow.
void follow_moved_types(MipSearch *search, const char *old_types, const char *old_override,
                        const char *old_senses) {
    ImplicationTable *table = search->parts.implications;
    if (table == nullptr) return;
    const MipModelCopies &copies = search->copies;
    auto follow = [&](const char *p) -> const char * {
        if (p == nullptr) return p;
        if (p == old_types) return copies.var_types.data();
        if (p == old_override) return copies.var_types_override.data();
        return p;
    };
    if (table->store != nullptr) table->store->sources.types = follow(table->store->sources.types);
    if (table->domain == nullptr) return;
    NodeDomainView &view = table->domain->view;
    view.types = follow(view.types);
    if (view.row_senses != nullptr && view.row_senses == old_senses)
        view.row_senses = copies.row_senses.data();
}

}  // namespace

int cut_pool_cleanup(MipSearch *search, CutPool *pool) {
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    KSM_TRY(cut_pool_index_columns(env, pool, n));
    const CutManager *manager = search->parts.cut_manager;
    const CutPoolList &list = pool->list;
    if (manager == nullptr || pool != &manager->active || list.count == 0)
        return 0;
    // The active cuts are rows m, m + 1, ... of the relaxation and their
    // slacks entries n + m, n + m + 1, ... of the working types.
    MipModelCopies &copies = search->copies;
    const int64_t rows = int64_t(m) + list.count;
    const int64_t entries = int64_t(n) + rows;
    const char *old_senses = copies.row_senses.data();
    KSM_TRY(copies.row_senses.reserve(env, rows));
    const char *old_types = copies.var_types.data();
    const char *old_override = copies.var_types_override.data();
    KSM_TRY(copies.var_types.reserve(env, entries));
    if (!copies.var_types_override.empty())
        KSM_TRY(copies.var_types_override.reserve(env, entries));
    follow_moved_types(search, old_types, old_override, old_senses);
    for (int32_t k = 0; k < list.count; k++) {
        copies.row_senses[m + k] = list.cuts[k]->sense;
        copies.var_types[n + m + k] = 'C';
        if (!copies.var_types_override.empty()) copies.var_types_override[n + m + k] = 'C';
    }
    return 0;
}
