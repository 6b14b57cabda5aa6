// The node pool of the presolve working model and the primitive operations
// on its linked form: blocks of nodes, the free and deferred lists, and the
// insertion of an entry.
#include "presolve/kernel/presolve_model.h"

#include "runtime/alloc.h"
#include "runtime/env_array.h"

namespace {

// Allocates count nodes linked in block order through next_in_col (the
// last ends the list); null when memory runs out or count does not fit.
PresolveNode *new_node_block(Env *env, int64_t count) {
    size_t bytes = 0;
    if (!env_array_bytes<PresolveNode>(count, &bytes)) return nullptr;
    PresolveNode *block = static_cast<PresolveNode *>(env_malloc(env, bytes));
    if (block == nullptr) return nullptr;
    for (int64_t k = 0; k < count; k++) {
        block[k].value = 0.0;
        block[k].row = -1;
        block[k].column = -1;
        block[k].next_in_row = nullptr;
        block[k].next_in_col = k + 1 < count ? &block[k + 1] : nullptr;
    }
    return block;
}

// Puts a linked block in front of the free list.
void push_free_block(PresolveModel *pm, PresolveNode *block, int64_t count) {
    block[count - 1].next_in_col = pm->nodes.free_head;
    pm->nodes.free_head = block;
    pm->nodes.free_count += count;
}

}  // namespace

int presolve_alloc_first_block(Env *env, PresolveModel *pm, int64_t count) {
    if (pm->nodes.pool != nullptr || count < 1) return ERR_INVALID_ARGUMENT;
    PresolveNode *block = new_node_block(env, count);
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    pm->nodes.pool = block;
    pm->nodes.reserve = count;
    push_free_block(pm, block, count);
    return 0;
}

int presolve_grow_node_pool(Env *env, PresolveModel *pm, int64_t count) {
    if (pm->nodes.free_head != nullptr) return 0;
    if (count < 1) return ERR_INVALID_ARGUMENT;
    PresolveNode *block = new_node_block(env, count);
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    NodeBlock *entry = static_cast<NodeBlock *>(env_malloc(env, sizeof(NodeBlock)));
    if (entry == nullptr) {
        env_free(env, block);
        return ERR_OUT_OF_MEMORY;
    }
    entry->block = block;
    entry->next = nullptr;
    NodeBlock **tail = &pm->nodes.blocks;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    push_free_block(pm, block, count);
    return 0;
}

int presolve_insert_nonzero_after(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                                  double value, PresolveNode **col_link, PresolveNode **row_link,
                                  PresolveNode **out) {
    if (row < 0 || row >= pm->num_rows || column < 0 || column >= pm->num_cols)
        return ERR_INDEX_OUT_OF_RANGE;
    if (pm->nodes.free_head == nullptr) {
        const int64_t count = pm->num_rows > PRESOLVE_NODE_BLOCK_MIN ? pm->num_rows
                                                                    : PRESOLVE_NODE_BLOCK_MIN;
        KSM_TRY(presolve_grow_node_pool(env, pm, count));
    }
    PresolveNode *node = pm->nodes.free_head;
    pm->nodes.free_head = node->next_in_col;
    pm->nodes.free_count--;
    pm->num_nonzeros++;

    node->value = value;
    node->row = row;
    node->column = column;
    // The node goes ahead of what the link held, so that a link in the
    // middle of a list keeps the entries behind it.
    if (col_link == nullptr) col_link = &pm->col_head[column];
    node->next_in_col = *col_link;
    *col_link = node;
    if (row_link == nullptr) row_link = &pm->row_head[row];
    node->next_in_row = *row_link;
    *row_link = node;
    pm->col_len[column]++;
    pm->row_len[row]++;
    if (out != nullptr) *out = node;
    return 0;
}

int presolve_insert_nonzero(Env *env, PresolveModel *pm, int32_t row, int32_t column,
                            double value, PresolveNode **out) {
    return presolve_insert_nonzero_after(env, pm, column, row, value, nullptr, nullptr, out);
}

void presolve_defer_node(PresolveModel *pm, PresolveNode *prev_in_col, PresolveNode *node,
                         int32_t column) {
    if (prev_in_col == nullptr)
        pm->col_head[column] = node->next_in_col;
    else
        prev_in_col->next_in_col = node->next_in_col;
    node->column = -1;
    node->next_in_col = pm->nodes.deferred_head;
    pm->nodes.deferred_head = node;
    pm->nodes.deferred_count++;
}

void presolve_release_deferred(PresolveModel *pm) {
    PresolveNode *node = pm->nodes.deferred_head;
    while (node != nullptr) {
        PresolveNode *next = node->next_in_col;
        node->next_in_row = nullptr;
        node->next_in_col = pm->nodes.free_head;
        pm->nodes.free_head = node;
        pm->nodes.free_count++;
        node = next;
    }
    pm->nodes.deferred_head = nullptr;
    pm->nodes.deferred_count = 0;
}
