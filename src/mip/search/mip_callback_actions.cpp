// What a running MIP search does with the actions of a user callback: rows
// (user cuts and lazy constraints) stated in the user's model, solutions
// posted at a node, and the cuts of a MIP or MIPNODE call put to work at
// once.
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/callback_cuts.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_callback_answers.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "runtime/errors.h"

namespace {

// The node named by the where data, with its record; null otherwise.
MipNode *node_of(void *where_data) {
    auto *node = static_cast<MipNode *>(where_data);
    return node != nullptr && node->record != nullptr ? node : nullptr;
}

// The search that processes the node: the one its record names, else the
// search of the call.
MipSearch *owner_of(MipSearch *search, const MipNode *node) {
    return node->record->search != nullptr ? node->record->search : search;
}

}  // namespace

int mip_callback_add_row(Model *model, MipSearch *search, void *where_data, int32_t type,
                         int32_t len, const int32_t *ind, const double *val, char sense,
                         double rhs, WorkCounter *work) {
    if (search == nullptr) return add_callback_cut(model, nullptr, nullptr, type, len, ind, val,
                                                   sense, rhs, work);
    // A search split into independent components solves each on a model of
    // its own; a row of the whole model has no place in any of them.
    if (search->parts.components_active != 0 ||
        mip_root_search(search)->parts.components_active != 0)
        return 0;
    const MipNode *node = node_of(where_data);
    int64_t stamp = 0;
    if (node != nullptr) stamp = static_cast<int64_t>(node->number);
    return add_callback_cut(model, search, node != nullptr ? &stamp : nullptr, type, len, ind, val,
                            sense, rhs, work);
}

int mip_callback_submit_solution(MipSearch *search, void *where_data, Model *model,
                                 const double *solution, double *objective, WorkCounter *work) {
    *objective = 1e101;
    MipNode *node = node_of(where_data);
    if (search == nullptr || node == nullptr) return ERR_CALLBACK;
    return submit_callback_solution(node, model, solution, objective, work);
}

int mip_callback_cuts_added(MipSearch *search, void *where_data, WorkCounter *work) {
    MipNode *node = node_of(where_data);
    if (search == nullptr || node == nullptr) return 0;
    KSM_TRY(cut_manager_activate_violated(node, 0, nullptr, nullptr, nullptr, work));
    // The activation appended to the active pool of the search that
    // processes the node; that pool is compacted and that search's domain
    // learns the new rows.
    MipSearch *owner = owner_of(search, node);
    CutManager *manager = owner->parts.cut_manager;
    if (manager != nullptr) KSM_TRY(cut_pool_cleanup(owner, &manager->active));
    const ImplicationTable *table = owner->parts.implications;
    if (table != nullptr && table->domain != nullptr)
        KSM_TRY(domain_reset_rows(owner->header.env, table->domain, work));
    return 0;
}
