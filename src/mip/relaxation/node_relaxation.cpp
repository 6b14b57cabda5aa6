// The record of a search's relaxation: its creation with the choice of the
// root and node methods, the warm start of a worker's new relaxation from
// a node's basis, and its release.
#include "mip/relaxation/node_relaxation.h"

#include <algorithm>
#include <new>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/run_settings.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/simplex_resolve.h"

namespace {

// Concurrent kinds of the Method parameter.
bool concurrent_kind(int32_t method) { return method >= 3 && method <= 5; }

void choose_qp(const RelaxationMethodInputs *in, NodeRelaxation *out) {
    const int32_t m = in->method;
    if (in->node_method == 2) {
        out->node_method = 2;
        if (m == 0) out->root_method = 0;
        else if (m == 1 || m == 5) out->root_method = 1;
        else if (m == 3 || m == 4) out->root_method = in->concurrent_method == 3 ? 1 : 2;
        else out->root_method = 2;
        return;
    }
    if (m == 0) out->root_method = 0;
    else if (m == 1 || m == 5) out->root_method = 1;
    else if ((m == 3 || m == 4) && in->concurrent_method == 3) out->root_method = 1;
    else out->root_method = in->discrete_structure ? 1 : 2;
    out->node_method = in->node_method != 0 ? 1 : 0;
}

void choose_lp(const RelaxationMethodInputs *in, NodeRelaxation *out) {
    out->root_method = in->method;
    out->root_concurrent_method = in->concurrent_method;
    if (in->method == -1) {
        const int64_t large = in->after_tree_restart ? 500000 : 100000;
        const int64_t small = in->after_tree_restart ? 50000 : 10000;
        if (in->nonzeros >= large && in->rows >= 1000 && in->columns >= 20000) {
            out->root_method = 4;
        } else if (in->nonzeros < small || in->rows < 1000 || in->columns < 10000) {
            out->root_method = 1;
        } else {
            out->root_method = 4;
            out->root_concurrent_method = 3;
        }
    } else if (concurrent_kind(in->method) && in->threads == 1) {
        out->root_method = 1;
    }
    const int32_t nm = in->node_method;
    if (nm == -1) {
        out->node_method = 1;
    } else if ((nm == 4 || nm == 5) && in->threads == 1) {
        out->node_method = 1;
    } else if (nm == 5) {
        out->node_method = 4;
        out->node_concurrent_method = 3;
    } else if (nm == 3 && out->root_method != 3) {
        out->node_method = 1;
    } else {
        out->node_method = nm;
    }
}

int discrete_structure(const ModelData *d) {
    return d->num_int_vars > 0 || d->num_sos > 0 || d->num_gen_constrs > 0 ||
           d->num_bilinear > 0 || d->num_func_constrs > 0 || d->num_nl_constrs > 0;
}

}  // namespace

void node_relaxation_choose_methods(const RelaxationMethodInputs *in, NodeRelaxation *out) {
    out->root_concurrent_method = -1;
    out->node_concurrent_method = -1;
    if (in->kind == 2) {
        out->root_method = 2;
        out->node_method = 2;
    } else if (in->kind == 1) {
        choose_qp(in, out);
    } else {
        choose_lp(in, out);
    }
}

int node_relaxation_create(MipSearch *search, int no_callback, NodeRelaxation **out,
                           int add_cuts, WorkCounter *) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Env *senv = relaxation_search_env(search);
    void *block = env_malloc(senv, sizeof(NodeRelaxation));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    NodeRelaxation *rel = new (block) NodeRelaxation();
    rel->search = search;
    rel->random_state = 0x2545f4914f6cdd1dULL + static_cast<uint64_t>(senv->pv.Seed);
    int rc = mip_build_relaxation_model(search, no_callback ? 0 : 1, add_cuts, &rel->lp_model);
    if (rc != 0) {
        node_relaxation_free(senv, &rel);
        return rc;
    }
    Model *lp = rel->lp_model;
    if (lp->env->pv.AggFill == -1) {
        RunSettings fill = run_settings_keep();
        fill.pre.agg_fill = 0;
        run_settings_apply(lp->env, &fill, nullptr);
    }
    const ModelData *d = search->header.model->data;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    RelaxationMethodInputs in{};
    in.kind = model_is_pure_qcp(lp) ? 2 : (model_is_qp(lp) ? 1 : 0);
    in.method = senv->pv.Method;
    in.concurrent_method = senv->pv.ConcurrentMethod;
    in.node_method = senv->pv.NodeMethod;
    in.threads = senv->pv.Threads;
    in.nonzeros = lp->data->num_nzs;
    in.rows = lp->data->num_constrs;
    in.columns = lp->data->num_vars;
    in.after_tree_restart = root->restarts.tree_restarts > 0;
    in.discrete_structure = discrete_structure(d);
    node_relaxation_choose_methods(&in, rel);
    RunSettings no_dump = run_settings_keep();
    no_dump.job.dump = 0;
    run_settings_apply(lp->env, &no_dump, nullptr);
    // The rows whose coefficients follow the bounds; none without a map.
    rc = product_relax_create(senv, &rel->product_relax, search, nullptr);
    if (rc != 0) {
        node_relaxation_free(senv, &rel);
        return rc;
    }
    *out = rel;
    return 0;
}

int node_relaxation_warm_start(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr || node == nullptr ||
        node->record == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *record = node->record;
    Model *lp = relaxation->lp_model;
    KSM_TRY(model_update_apply(lp));
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    // A node that waits with its basis packed keeps it packed: its own
    // solve unpacks it again.
    const bool packed = record->basis.empty();
    if (packed) KSM_TRY(mip_node_unpack_basis(node, m, work));
    if (record->basis.empty()) return 0;
    if (record->basis_rows < m) KSM_TRY(mip_node_grow_basis_rows(node, lp));
    // A basis over more rows than the relaxation has (rows that are gone)
    // does not fit it: the node's own solve decides how to start.
    if (record->basis_rows > m || record->basis.capacity() < static_cast<int64_t>(n) + m)
        return packed ? mip_node_pack_basis(node) : 0;
    int32_t *col_status = record->basis.data();
    int32_t *row_status = col_status + n;
    Env *lenv = lp->env;
    RunSettings run = run_settings_keep();
    run.lp.rc_fix = std::min(lenv->pv.KEST_PAR_RCFIX, 1);
    KSM_TRY(relaxation_run(lenv, &run, RELAXATION_RESTORE_EXACT, [&] {
        if (!model_is_qp(lp)) {
            int32_t refused = 0;
            return mip_lp_simplex_solve(lp, -1, col_status, row_status, work, &refused);
        }
        // The QP simplex starts from the basis the model holds.
        if (n > 0) KSM_TRY(KSMsetintattrarray(lp, "VBasis", 0, n, col_status));
        if (m > 0) KSM_TRY(KSMsetintattrarray(lp, "CBasis", 0, m, row_status));
        KSM_TRY(model_update_apply(lp));
        return simplex_resolve(lp, -1, work);
    }));
    return packed ? mip_node_pack_basis(node) : 0;
}

void node_relaxation_free(Env *env, NodeRelaxation **relaxation) {
    if (relaxation == nullptr || *relaxation == nullptr) return;
    NodeRelaxation *rel = *relaxation;
    product_relax_free(env, &rel->product_relax);
    node_relaxation_free_model(rel);
    rel->~NodeRelaxation();
    env_free(env, rel);
    *relaxation = nullptr;
}
