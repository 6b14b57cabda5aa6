// The insertion path of the cut manager: a row offered by a separator, a
// node buffer, a callback or another search is refused, strengthened,
// tested and filed in the stored, lazy or model-lazy pool.  Also the
// plain pools of the node buffers and the cleaning of tiny coefficients.
#include "mip/cutpool/cut_adds.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/derived_rows.h"
#include "mip/search/helper_handover.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

bool same_cut(const PoolCut *a, const PoolCut *b) {
    if (a->len != b->len || a->sense != b->sense || a->rhs != b->rhs ||
        a->valid_node != b->valid_node)
        return false;
    for (int32_t k = 0; k < a->len; k++)
        if (a->ind[k] != b->ind[k] || a->val[k] != b->val[k]) return false;
    return true;
}

const char *search_column_types(const MipSearch *search) {
    const MipModelCopies &copies = search->copies;
    if (!copies.var_types_override.empty()) return copies.var_types_override.data();
    if (!copies.var_types.empty()) return copies.var_types.data();
    return search->header.model != nullptr ? search->header.model->data->lin.vtype : nullptr;
}

// A step between the start and the stop of its Timer.
struct TimedStep {
    Timer *timer;
    WorkCounter *work;
    TimedStep(MipSearch *search, int32_t slot, WorkCounter *w)
        : timer(w != nullptr ? mip_timer_at(search, slot) : nullptr), work(w) {
        if (timer != nullptr) timer_start(timer, work);
    }
    ~TimedStep() {
        if (timer != nullptr) timer_stop(timer, work);
    }
    TimedStep(const TimedStep &) = delete;
    TimedStep &operator=(const TimedStep &) = delete;
};

// The node whose subtree a buffered cut holds in: the node itself or an
// ancestor of that number; null when none on the path has it.
MipNode *node_of_number(MipNode *node, double number) {
    for (MipNode *at = node; at != nullptr; at = at->parent)
        if (at->number == number) return at;
    return nullptr;
}

// The row of a cut as it was before a step that may rely on bounds of the
// search domain tighter than the global ones (lifting, sparsification).
struct SavedRow {
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    int32_t len = 0;
    double rhs = 0.0;
};

int save_row(Env *env, const PoolCut *cut, SavedRow *saved) {
    KSM_TRY(saved->ind.reserve(env, cut->len > 0 ? cut->len : 1));
    KSM_TRY(saved->val.reserve(env, cut->len > 0 ? cut->len : 1));
    for (int32_t k = 0; k < cut->len; k++) {
        saved->ind[k] = cut->ind[k];
        saved->val[k] = cut->val[k];
    }
    saved->len = cut->len;
    saved->rhs = cut->rhs;
    return 0;
}

// The cut back to its saved row; the cut's arrays never shrink below the
// saved length (a step only grows or keeps them), and are grown if needed.
int restore_row(Env *env, PoolCut *cut, const SavedRow &saved) {
    KSM_TRY(cut->ind.reserve(env, saved.len > 0 ? saved.len : 1));
    KSM_TRY(cut->val.reserve(env, saved.len > 0 ? saved.len : 1));
    for (int32_t k = 0; k < saved.len; k++) {
        cut->ind[k] = saved.ind[k];
        cut->val[k] = saved.val[k];
    }
    cut->len = saved.len;
    cut->rhs = saved.rhs;
    return 0;
}

// The duplicate test of a normalised cut against pool, and what a found
// copy takes over from the new cut.  *drop when the new cut is not to be
// stored.  A local copy that a global cut repeats becomes global; a new
// local cut is dropped when the copy holds in its subtree too.
int settle_duplicate(MipSearch *search, CutPool *pool, PoolCut *cut, MipNode *node, bool *drop,
                     WorkCounter *work) {
    *drop = false;
    int found = 0;
    int32_t pos = -1;
    {
        TimedStep t(search, MIP_TIMER_CUT_DUPLICATES, work);
        KSM_TRY(cut_pool_find_duplicate(search->header.env, pool, cut, &found, &pos));
    }
    if (!found) return 0;
    if (pos < 0) {
        *drop = true;
        return 0;
    }
    PoolCut *copy = pool->list.cuts[pos];
    if (cut->valid_node < 0.0) {
        copy->valid_node = -1.0;
    } else if (copy->valid_node >= 0.0 && !node_in_cut_subtree(node, copy->valid_node)) {
        // Two local copies of different subtrees: both are kept.
        return 0;
    }
    if (cut->readd != 0 && copy->lp_row < 0) copy->readd = 1;
    *drop = true;
    return 0;
}

// The state of one row on the insertion path: the cut being built, the
// bounds the steps read (the search domain's, or the node's own for a
// local row) and the row's lazy flag as the path settled it.
struct CutInsertion {
    MipSearch *search;
    MipNode *node;  // null for a global row
    Env *env;
    const CutOffer *offer;
    bool local;
    int32_t lazy;
    const double *lb;
    const double *ub;
    const char *vtype;
    PoolCut *cut;
};

// Steps 4 and 5: the presolve derivation of a '<' row and, for a global
// row that is neither lazy nor direct, its propagation over the search
// domain; *changes receives the bound changes the propagation made.
int derive_and_propagate(CutInsertion *in, int32_t *changes, WorkCounter *work) {
    MipSearch *search = in->search;
    Env *env = in->env;
    PoolCut *cut = in->cut;
    const char sense = in->offer->sense;
    const int32_t direct = in->offer->direct;
    // 4.
    if (env->pv.KEST_PAR_MIPCOESTRENGTH != 0 && sense == '<' && direct == 0) {
        TimedStep t(search, MIP_TIMER_CUT_DERIVE, work);
        int changed = 0;
        DerivedRow derived{.len = cut->len, .ind = cut->ind.data(), .val = cut->val.data(),
                           .rhs = cut->rhs, .lb = in->lb, .ub = in->ub, .vtype = in->vtype};
        KSM_TRY(derive_cut_from_row(env, &derived, env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_PRESOLVE,
                                    &changed, work));
        cut->len = derived.len;
        cut->rhs = derived.rhs;
    }
    // 5. A local row never reaches the search domain: its propagation
    // would tighten bounds that hold in the whole tree.
    if (in->lazy == 0 && direct == 0 && !in->local) {
        int rc = 0;
        {
            TimedStep t(search, MIP_TIMER_CUT_PROPAGATE, work);
            for (int side = 0; side < 2 && rc == 0; side++) {
                const double factor = side == 0 ? 1.0 : -1.0;
                if ((factor > 0.0 && sense == '>') || (factor < 0.0 && sense == '<')) continue;
                int32_t c = 0;
                rc = propagate_derived_row(search, nullptr, cut->len, cut->ind.data(),
                                           cut->val.data(), cut->rhs, factor, &c, work);
                *changes += c;
            }
        }
        KSM_TRY(rc);
        // The propagation may have tightened the bounds the later steps read.
        if (mip_domain_lb(search) != nullptr && mip_domain_ub(search) != nullptr) {
            in->lb = mip_domain_lb(search);
            in->ub = mip_domain_ub(search);
        }
    }
    return 0;
}

// Step 6: a '<' row loses its redundant entries (the fixed ones after a
// propagation that changed bounds), is strengthened by reduced costs and
// scaled by the gcd of its integer entries; another row only loses its
// fixed columns into its right-hand side.
int drop_redundancy(CutInsertion *in, int32_t changes, WorkCounter *work) {
    Env *env = in->env;
    PoolCut *cut = in->cut;
    if (cut->sense == '<') {
        TimedStep t(in->search, MIP_TIMER_CUT_DERIVE, work);
        int changed = 0;
        DerivedRow derived{.len = cut->len, .ind = cut->ind.data(), .val = cut->val.data(),
                           .rhs = cut->rhs, .lb = in->lb, .ub = in->ub, .vtype = in->vtype};
        KSM_TRY(derive_cut_from_row(env, &derived, 0,
                                    changes > 0 ? CUT_DERIVE_DROP_FIXED : CUT_DERIVE_REDUNDANCY,
                                    &changed, work));
        cut->len = derived.len;
        cut->rhs = derived.rhs;
        if (env->pv.KEST_PAR_RCFIX != 0)
            KSM_TRY(cut_row_redcost_strengthen_root(env, in->search, &cut->len, cut->ind.data(),
                                                    cut->val.data(), &cut->rhs, &changed, work));
        cut_row_scale_by_gcd(cut->len, cut->ind.data(), cut->val.data(), &cut->rhs, in->vtype,
                             &changed);
        return 0;
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < cut->len; k++) {
        const int32_t j = cut->ind[k];
        if (in->ub[j] - in->lb[j] <= 1e-13) {
            cut->rhs -= in->lb[j] * cut->val[k];
            continue;
        }
        cut->ind[kept] = j;
        cut->val[kept++] = cut->val[k];
    }
    work_counter_charge(work, 4.0 * cut->len);
    cut->len = kept;
    return 0;
}

// Steps 8 and 9: lifting by conflicts and sparsification by equality
// rows.  Both read the search domain's bounds; a result that used one
// tighter than the global bounds is not kept: the row is stored with the
// validity it came with (global, or local to the node whose bounds the
// earlier steps used), and the search domain's bound need not hold in that
// node's subtree.
int lift_and_sparsify(CutInsertion *in, WorkCounter *work) {
    MipSearch *search = in->search;
    Env *env = in->env;
    PoolCut *cut = in->cut;
    const int32_t direct = in->offer->direct;
    const int32_t type = in->offer->type;
    CutManager *manager = search->parts.cut_manager;
    // 8.
    if (env->pv.KEST_PAR_CUTLIFT != 0 && cut->sense == '<' && direct == 0 && cut->len <= 100 &&
        cut->len > 0) {
        TimedStep t(search, MIP_TIMER_CUT_LIFT, work);
        if (manager->lift_workspace == nullptr)
            KSM_TRY(cut_lift_workspace_create(env, &manager->lift_workspace));
        const MipRelaxationRanges &r = search->ranges;
        // A lazy row keeps its tiny entries, as in step 10.
        cut_lift_workspace_keep_tiny(manager->lift_workspace, in->lazy != 0);
        SavedRow saved;
        int step_local = 0;
        KSM_TRY(save_row(env, cut, &saved));
        CutLiftCall lift;
        lift.xmin = r.lp_value_min.empty() ? nullptr : r.lp_value_min.data();
        lift.xmax = r.lp_value_max.empty() ? nullptr : r.lp_value_max.data();
        lift.head = cut->len;
        const CutRowArrays row{&cut->len, &cut->ind, &cut->val, &cut->rhs};
        KSM_TRY(lift_cut_by_conflicts(env, search, manager->lift_workspace, &lift, &row, nullptr,
                                      work, &step_local));
        if (step_local != 0) KSM_TRY(restore_row(env, cut, saved));
    }
    // 9.  Not on a lazy row: candidates are checked against the stored
    // row, and adding multiples of an equality row would let a candidate
    // that breaks the equality within its tolerance hide a violation of
    // the original row many times larger.
    if (env->pv.KEST_PAR_CUTSPARSIFY != 0 && direct == 0 && in->lazy == 0 &&
        type != CUT_MODEL_LAZY && cut->len > 0) {
        TimedStep t(search, MIP_TIMER_CUT_SPARSIFY, work);
        SavedRow saved;
        int step_local = 0;
        KSM_TRY(save_row(env, cut, &saved));
        KSM_TRY(cut_sparsify_by_equalities(search, cut->sense, &cut->len, &cut->ind, &cut->val,
                                           &cut->rhs, nullptr, work, &step_local));
        if (step_local != 0) KSM_TRY(restore_row(env, cut, saved));
    }
    return 0;
}

// Step 15: a global cut parallel to the objective bounds it from below;
// true when the search's bound was raised by it.
bool bound_by_objective(CutInsertion *in) {
    MipSearch *search = in->search;
    const Model *model = search->header.model;
    const ModelData *data = model->data;
    PoolCut *cut = in->cut;
    if (in->local || !(cut->sense == '<' || cut->sense == '=') || cut->len <= 0 ||
        model_has_q_objective(model) || data->num_nl_terms != 0 ||
        cut->len != search->objective.objective_nonzeros)
        return false;
    const double *obj = data->lin.obj;
    double q = 0.0;
    bool parallel = true;
    for (int32_t k = 0; k < cut->len && parallel; k++) {
        const double a = cut->val[k];
        if (std::fabs(a) <= 1e-10) {
            parallel = false;
            break;
        }
        const double qk = obj[cut->ind[k]] / a;
        if (qk >= -1e-10 || (k > 0 && std::fabs(qk - q) > 1e-10)) parallel = false;
        if (k == 0) q = qk;
    }
    if (!(parallel && q < 0.0)) return false;
    mip_raise_best_bound(search, q * cut->rhs + data->lin.obj_con);
    return true;
}

// Step 16: the cut filed in the lazy, model-lazy or stored pool after its
// duplicate test.  *taken when a pool owns the cut now; otherwise the
// caller frees it (a duplicate, a full stored pool, or an error).
int file_cut(CutInsertion *in, bool *taken, WorkCounter *work) {
    *taken = false;
    MipSearch *search = in->search;
    Env *env = in->env;
    PoolCut *cut = in->cut;
    CutManager *manager = search->parts.cut_manager;
    const int32_t direct = in->offer->direct;
    bool dropped = false;
    int dup = 0;
    if (in->lazy != 0) {
        if (direct == 0) {
            KSM_TRY(settle_duplicate(search, &manager->lazy, cut, in->node, &dropped, work));
            if (dropped) return 0;
        }
        KSM_TRY(cut_pool_add(env, &manager->lazy, cut, 0, &dup));
        *taken = true;
        return 0;
    }
    if (in->offer->type == CUT_MODEL_LAZY) {
        KSM_TRY(cut_pool_add(env, &manager->model_lazy, cut, 0, &dup));
        *taken = true;
        return 0;
    }
    if (direct == 0) {
        if (cut_manager_stored_over_limit(manager)) return 0;
        KSM_TRY(settle_duplicate(search, &manager->stored, cut, in->node, &dropped, work));
        if (dropped) return 0;
    }
    // Inside a helper search a global cut is also offered to its owner.
    if (!in->local) helper_forward_cut(search, cut, work);
    KSM_TRY(cut_pool_add(env, &manager->stored, cut, 0, &dup));
    *taken = true;
    if (manager->stored.list.count >= manager->stored.index.indexed_count + 10000)
        return cut_pool_cleanup(search, &manager->stored);
    return 0;
}

// The insertion path; node is null for a global row, otherwise the node
// whose subtree the row holds in.
int add_cut_at(MipSearch *search, MipNode *node, const CutOffer *offer, int32_t *nchanged,
               WorkCounter *work) {
    if (nchanged != nullptr) *nchanged = 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const int32_t len = offer->len;
    const int32_t *ind = offer->ind;
    const double *val = offer->val;
    const int32_t type = offer->type;
    if (len < 0) return ERR_INVALID_ARGUMENT;
    if (len > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    for (int32_t k = 0; k < len; k++)
        if (ind[k] < 0 || ind[k] >= n) return ERR_INDEX_OUT_OF_RANGE;
    CutInsertion in{search, node, env, offer, node != nullptr, offer->lazy,
                    nullptr, nullptr, nullptr, nullptr};
    // A lazy row is a constraint of the whole tree (every accepted
    // solution must satisfy it); one that holds only below a node cannot
    // be one, and storing it global would cut off solutions elsewhere.
    if (in.local && (in.lazy != 0 || type == CUT_LAZY || type == CUT_MODEL_LAZY))
        return ERR_INVALID_ARGUMENT;
    // 1. The models of these searches carry no objective column.
    // 2.
    if (type == CUT_LAZY) in.lazy = 1;
    // The bounds: the search domain's, or the node's own for a local row.
    in.lb = mip_domain_lb(search);
    in.ub = mip_domain_ub(search);
    if (in.local && node->record != nullptr && node->record->lower != nullptr) {
        in.lb = node->record->lower;
        in.ub = node->record->upper;
    }
    if (in.lb == nullptr || in.ub == nullptr) {
        in.lb = data->lin.lb;
        in.ub = data->lin.ub;
    }
    in.vtype = search_column_types(search);
    // 3.
    PoolCut *cut = env_new<PoolCut>(env);
    if (cut == nullptr) return ERR_OUT_OF_MEMORY;
    in.cut = cut;
    int rc = 0;
    int32_t changes = 0;
    bool taken = false;
    if (cut->ind.reserve(env, len > 0 ? len : 1) != 0 ||
        cut->val.reserve(env, len > 0 ? len : 1) != 0) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    for (int32_t k = 0; k < len; k++) {
        cut->ind[k] = ind[k];
        cut->val[k] = val[k];
    }
    cut->len = len;
    cut->sense = offer->sense;
    cut->rhs = offer->rhs;
    cut->valid_node = in.local ? node->number : -1.0;
    // 4. and 5.
    KSM_TRY_GOTO(derive_and_propagate(&in, &changes, work));
    if (nchanged != nullptr) *nchanged = changes;
    // 6.
    if (offer->direct == 0) KSM_TRY_GOTO(drop_redundancy(&in, changes, work));
    // 7.
    if (cut->len == 0) {
        int found = 0;
        rc = cut_pool_find_duplicate(env, nullptr, cut, &found, nullptr);
        if (rc != 0 || found) goto cleanup;
    }
    // 8. and 9.
    KSM_TRY_GOTO(lift_and_sparsify(&in, work));
    // 10.  Only a '<' row stays valid when an entry's contribution moves
    // into its right-hand side; a lazy row keeps every entry, so that it
    // keeps excluding every point it excluded.
    if (cut->sense == '<' && in.lazy == 0 && type != CUT_MODEL_LAZY)
        drop_tiny_coefficients(in.lb, in.ub, &cut->len, &cut->rhs, cut->ind.data(),
                               cut->val.data(), 1e-10);
    // 11.
    cut->lp_row = -1;
    cut->type = type;
    cut->rank = offer->rank;
    cut->readd = offer->readd;
    cut->direct = offer->direct;
    cut->lazy = in.lazy;
    cut->lazy_level = offer->lazy_level;
    cut->int_class = 'C';
    cut->init_value = -1e100;
    cut->scale = 1.0;
    pool_cut_normalize(cut, in.vtype);
    // 12.  The row as normalised, with bounds scaled along.
    if (cut->scale > 1.0 && in.lazy == 0 && offer->direct == 0 && type != CUT_MODEL_LAZY &&
        cut->sense == '<') {
        const int32_t before = cut->len;
        drop_tiny_coefficients(in.lb, in.ub, &cut->len, &cut->rhs, cut->ind.data(),
                               cut->val.data(), 1e-10);
        if (cut->len != before) pool_cut_normalize(cut, in.vtype);
    }
    // 13.
    if (cut->len == 0) {
        int found = 0;
        rc = cut_pool_find_duplicate(env, nullptr, cut, &found, nullptr);
        if (rc != 0 || found) goto cleanup;
    }
    // 14.
    if (std::fabs(cut->rhs) <= 1e-13) cut->rhs = 0.0;
    // 15.
    if (bound_by_objective(&in) && type != CUT_MODEL_LAZY && in.lazy == 0 && offer->direct == 0)
        goto cleanup;
    // 16.
    rc = file_cut(&in, &taken, work);
    if (taken) return rc;
cleanup:
    // 17.
    pool_cut_free(env, &cut);
    return rc;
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

CutOffer cut_offer_of(const PoolCut *cut) {
    CutOffer offer;
    offer.len = cut->len;
    offer.ind = cut->ind.data();
    offer.val = cut->val.data();
    offer.sense = cut->sense;
    offer.rhs = cut->rhs;
    offer.type = cut->type;
    offer.rank = cut->rank;
    offer.readd = cut->readd;
    offer.lazy = cut->lazy;
    offer.direct = cut->direct;
    offer.lazy_level = cut->lazy_level;
    return offer;
}

int add_cut_with_strengthening(MipSearch *search, const CutOffer *offer, int32_t *nchanged,
                               WorkCounter *work) {
    return add_cut_at(search, nullptr, offer, nchanged, work);
}

int add_local_cut_with_strengthening(MipSearch *search, MipNode *node, const CutOffer *offer,
                                     int32_t *nchanged, WorkCounter *work) {
    if (node == search->root.root_node) node = nullptr;
    return add_cut_at(search, node, offer, nchanged, work);
}

int add_buffered_cut(MipSearch *search, MipNode *node, const PoolCut *cut, WorkCounter *work) {
    MipNode *owner = nullptr;
    if (cut->valid_node >= 0.0) {
        owner = node_of_number(node, cut->valid_node);
        // A cut whose subtree is not on the node's path has nowhere to go.
        if (owner == nullptr) return 0;
    }
    const CutOffer offer = cut_offer_of(cut);
    return add_local_cut_with_strengthening(search, owner, &offer, nullptr, work);
}
