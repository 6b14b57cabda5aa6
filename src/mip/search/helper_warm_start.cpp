// The warm start of a helper search from its owner's root.  The helper's
// thread fills its record and the copy's imported rows during its set-up,
// while the owner waits and its root stays as it is; the helper's root
// reads them and frees the basis copy; the owner frees what is left only
// after the join.  What a helper starts from is fixed when it is created,
// so its search is the same on every run.
#include "mip/search/helper_warm_start.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/cutpool/cut_exchange.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The owner's root basis as the helper's copy: column statuses, then the
// row statuses the basis covers.
int copy_root_basis(HelperSearch *h, const MipSearch *search) {
    const MipNode *root = search->root.root_node;
    if (root == nullptr || root->record == nullptr || root->record->basis.empty()) return 0;
    const MipNodeRecord *record = root->record;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr || model->data->num_vars != h->num_vars)
        return 0;
    const int64_t n = h->num_vars;
    const int32_t rows = record->basis_rows;
    if (rows < 0 || record->basis.capacity() < n + rows) return 0;
    auto *basis = env_calloc_n<int32_t>(h->model->env, n + rows > 0 ? n + rows : 1);
    if (basis == nullptr) return ERR_OUT_OF_MEMORY;
    if (n + rows > 0) std::memcpy(basis, record->basis.data(), sizeof(int32_t) * size_t(n + rows));
    h->root_basis = basis;
    h->root_basis_row_count = rows;
    return 0;
}

// The owner's cuts as imported rows of the copy, put into the LP of the
// helper's search when it loads them.  A pool that cannot be written out
// (entries beyond 32-bit positions) starts the helper without cuts.
int copy_owner_cuts(HelperSearch *h, MipSearch *search) {
    if (search->parts.cut_manager == nullptr) return 0;
    Env *env = search->header.env;
    CutRowsOut rows;
    int rc = cut_pool_export(env, nullptr, search, h->kind == 3 ? 2 : 1, 1, &rows);
    if (rc == 0 && rows.count > 0)
        rc = cut_pool_import(h->model, rows.count, rows.begins, rows.ind, rows.val, rows.senses,
                             rows.rhs, rows.types, rows.ranks, 1);
    cut_rows_out_free(env, &rows);
    return rc == ERR_OUT_OF_MEMORY ? rc : 0;
}

}  // namespace

int helper_warm_start_prepare(HelperSearch *h, MipSearch *search) {
    h->owner_root_iterations = search->root.root_lp_iterations;
    h->cut_settings = search->settings.cuts;
    if (h->kind < 1 || h->kind > 7) return 0;
    KSM_TRY(copy_root_basis(h, search));
    return copy_owner_cuts(h, search);
}

int helper_root_setup(MipSearch *search, MipNode *node, const NodeRelaxation *relaxation,
                      double *owner_iterations, int *ended) {
    *owner_iterations = -1.0;
    *ended = 0;
    HelperSearch *h = helper_link_of_search(search);
    if (h == nullptr || h->root_basis == nullptr || h->kind == 10 || node == nullptr ||
        node->record == nullptr || !node->record->basis.empty() ||
        !node->record->packed_basis.empty())
        return 0;
    const Model *model = search->header.model;
    const Model *lp = relaxation != nullptr ? relaxation->lp_model : nullptr;
    const int32_t n = model->data->num_vars;
    const int32_t m = lp != nullptr && lp->data != nullptr ? lp->data->num_constrs : 0;
    int rc = 0;
    if (n < h->num_vars || m < h->root_basis_row_count) {
        *ended = 1;
    } else if (n == h->num_vars) {
        MipNodeRecord *record = node->record;
        rc = record->basis.resize(search->header.env, int64_t(n) + m > 0 ? int64_t(n) + m : 1);
        if (rc == 0) {
            const int32_t copied = n + h->root_basis_row_count;
            for (int32_t k = 0; k < copied; k++) record->basis[k] = h->root_basis[k];
            for (int64_t k = copied; k < int64_t(n) + m; k++) record->basis[k] = 0;
            record->row_basis = record->basis.data() + n;
            record->basis_rows = m;
            record->dual_norms.reset();
            // The solve starts from a packed basis: an unpacked one is
            // what the node's last solve left, which a new solve drops.
            rc = mip_node_pack_basis(node);
        }
        if (rc == 0) *owner_iterations = std::max(h->owner_root_iterations, 0.0);
    }
    if (rc == 0 && *ended == 0 &&
        (h->kind == 1 || h->kind == 4 || h->kind == 5 || h->kind == 6)) {
        MipCutSettings &cuts = search->settings.cuts;
        cuts = h->cut_settings;
        cuts.implied_cuts = 0;
        cuts.gub_cover_cuts = 0;
        cuts.mipsep_cuts = 0;
        cuts.mod_k_cuts = 0;
        cuts.lift_project_cuts = 0;
        cuts.master_knapsack_cuts = 0;
        cuts.cut_lift = 0;
    }
    helper_warm_start_free(h);
    return rc;
}

void helper_root_solved(MipSearch *search, double owner_iterations, double own_iterations) {
    search->root.root_lp_iterations = owner_iterations;
    const HelperSearch *h = helper_link_of_search(search);
    if (h == nullptr) return;
    const EnvTestHooks *hooks = env_test_hooks(h->model->env);
    if (hooks->helper_root != nullptr)
        hooks->helper_root(hooks->helper_root_data, h->kind, owner_iterations, own_iterations);
}

void helper_warm_start_free(HelperSearch *h) {
    if (h->root_basis == nullptr) return;
    env_free(h->model->env, h->root_basis);
    h->root_basis = nullptr;
}
