// Making and freeing a node's deferred buffer.
#include "mip/solutions/node_deferred_buffer.h"

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

// Makes a node record's deferred buffer on request and later frees it with everything queued in
// it; a repeated create keeps the existing buffer and its queue, and the free clears the handle,
// so that repeating it does nothing.
int node_deferred_buffer_create(MipNode *node) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *record = node->record;
    if (record->deferred != nullptr) return 0;
    NodeDeferredBuffer *buffer = env_new<NodeDeferredBuffer>(record->search->header.env);
    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
    cut_pool_init(&buffer->cuts);
    record->deferred = buffer;
    return 0;
}

void node_deferred_buffer_free(Env *env, NodeDeferredBuffer **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    NodeDeferredBuffer *buffer = *handle;
    for (int32_t i = 0; i < buffer->sol_count; i++) solution_pool_entry_clear(env, &buffer->sols[i]);
    // The array holds plain pointers, so each point, like each clique copy below, must be freed
    // before the buffer that lists them.
    for (int32_t i = 0; i < buffer->cb_count; i++) env_free_clear(env, buffer->cb_points[i]);
    for (int32_t i = 0; i < buffer->clq_count; i++) env_free_clear(env, buffer->clq_members[i]);
    cut_pool_clear(env, &buffer->cuts);
    cut_pool_free_arrays(env, &buffer->cuts);
    env_delete(env, *handle);
}
