// Callback rows mapped into the search: the row of the user's model is
// crushed through the reduction log of each search of the chain, root
// first, and offered to the latest search's cut manager.
#include "mip/cutpool/callback_cuts.h"

#include <algorithm>
#include <cmath>

#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

const char *const CALLBACK_CUT_IGNORED_WARNING =
    "Warning: Cut ignored, set PreCrush parameter to guarantee that a cut can be applied to "
    "the presolved model!";

namespace {

// The latest search of the chain: the one the root names, else the root.
MipSearch *latest_of(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    return root->links.active != nullptr ? root->links.active : root;
}

int32_t model_columns(const MipSearch *s) {
    const Model *m = s->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

// The longest row any level reads or writes: the columns of each level's
// model and both sides of each level's log.
int32_t chain_max_len(MipSearch *latest) {
    int32_t longest = 1;
    for (MipSearch *s = latest; s != nullptr; s = s->links.parent) {
        longest = std::max(longest, model_columns(s));
        const ReductionLog *log = s->header.presolve_link;
        if (log == nullptr) continue;
        longest = std::max({longest, log->num_cols, log->orig_num_vars, log->presolved_num_cols,
                            log->presolved_num_vars});
    }
    return longest;
}

// The chain from the root down to latest, outermost first.
int list_chain(Env *env, MipSearch *latest, EnvArray<MipSearch *> *chain, int32_t *count) {
    *count = 0;
    for (MipSearch *s = latest; s != nullptr; s = s->links.parent) (*count)++;
    KSM_TRY(chain->reserve(env, *count));
    int32_t k = *count;
    for (MipSearch *s = latest; s != nullptr; s = s->links.parent) (*chain)[--k] = s;
    return 0;
}

// The bounds of a level valid in the whole tree: the implication store's
// global pair when it covers the level's columns, else the search
// domain's bounds (which hold global changes only).
void level_global_bounds(MipSearch *s, const double **lb, const double **ub) {
    *lb = nullptr;
    *ub = nullptr;
    const ImplicationTable *table = s->parts.implications;
    const int32_t n = model_columns(s);
    if (table != nullptr && table->store != nullptr && table->store->ncols == n &&
        table->store->global_lower.data() != nullptr &&
        table->store->global_upper.data() != nullptr) {
        *lb = table->store->global_lower.data();
        *ub = table->store->global_upper.data();
        return;
    }
    *lb = mip_domain_lb(s);
    *ub = mip_domain_ub(s);
    if (*lb == nullptr || *ub == nullptr) {
        *lb = nullptr;
        *ub = nullptr;
    }
}

void reset_cut(PoolCut *cut) {
    cut->ind.reset();
    cut->val.reset();
    cut->len = 0;
    cut->sense = '<';
    cut->int_class = 'C';
    cut->rhs = 0.0;
    cut->scale = 1.0;
    cut->init_value = -1e100;
    cut->lp_row = -1;
    cut->type = 0;
    cut->rank = 0;
    cut->readd = 0;
    cut->direct = 0;
    cut->lazy = 0;
    cut->lazy_level = 0;
    cut->select_count = 0;
}

// The row became empty: it either holds for every point (the empty row
// 0 <= 0) or for none (kept with its right-hand side).
bool empty_row_holds(char sense, double rhs, double tol) {
    return sense == '=' ? std::fabs(rhs) <= tol : rhs >= -tol;
}

// One level: the row in out (columns of the level above) rewritten over
// the level's columns.  A level without a log keeps its columns.
int crush_level(MipSearch *s, PoolCut *out, int32_t *next_ind, double *next_val,
                CrushRowWorkspace *workspace) {
    Env *env = s->header.env;
    ReductionLog *log = s->header.presolve_link;
    if (log == nullptr) {
        const int32_t n = model_columns(s);
        for (int32_t k = 0; k < out->len; k++)
            if (out->ind[k] < 0 || out->ind[k] >= n) return ERR_INDEX_OUT_OF_RANGE;
        return 0;
    }
    KSM_TRY(crush_row_workspace_reserve(env, workspace, std::max(log->num_cols, 1)));
    // Bounds drop small coefficients the way a '<' row allows; a lazy row
    // and an equation keep every entry.
    const double *lb = nullptr, *ub = nullptr;
    if (out->lazy == 0 && out->sense == '<') level_global_bounds(s, &lb, &ub);
    int count = 0;
    double rhs = out->rhs;
    KSM_TRY(crush_sparse_row_rhs(env, log, out->len, out->ind.data(), out->val.data(), &count,
                                 &rhs, next_ind, next_val, workspace->dense.data(), lb, ub));
    std::copy(next_ind, next_ind + count, out->ind.data());
    std::copy(next_val, next_val + count, out->val.data());
    out->len = count;
    out->rhs = rhs;
    return 0;
}

int crush_levels(MipSearch *latest, PoolCut *out, int32_t start, int32_t width) {
    Env *env = latest->header.env;
    EnvArray<MipSearch *> chain;
    int32_t levels = 0;
    KSM_TRY(list_chain(env, latest, &chain, &levels));
    EnvArray<int32_t> next_ind;
    EnvArray<double> next_val;
    KSM_TRY(next_ind.reserve(env, width));
    KSM_TRY(next_val.reserve(env, width));
    CrushRowWorkspace workspace;
    const double tol = env->pv.FeasibilityTol;
    for (int32_t level = std::max(start, 0); level < levels; level++) {
        KSM_TRY(crush_level(chain[level], out, next_ind.data(), next_val.data(), &workspace));
        if (out->len == 0 && empty_row_holds(out->sense, out->rhs, tol)) {
            // Settled by presolve: nothing of the row is left to state.
            out->sense = '<';
            out->rhs = 0.0;
            out->rank = 0;
            out->readd = 0;
            out->direct = 0;
            out->lazy = 0;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int crush_callback_cut(MipSearch *search, const PoolCut *in, PoolCut *out, int32_t start) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    reset_cut(out);
    if (search == nullptr || in == nullptr || in->len < 0 ||
        (in->len > 0 && (in->ind.data() == nullptr || in->val.data() == nullptr)))
        return ERR_NULL_ARGUMENT;
    if (in->sense != '<' && in->sense != '>' && in->sense != '=') return ERR_INVALID_ARGUMENT;
    MipSearch *latest = latest_of(search);
    Env *env = latest->header.env;
    const int32_t width = std::max(chain_max_len(latest), in->len);
    int rc = 0;
    KSM_TRY_GOTO(out->ind.reserve(env, width));
    KSM_TRY_GOTO(out->val.reserve(env, width));
    {
        // The copy, scaled to scale 1 and turned into a '<' or '=' row.
        const double factor = in->scale * (in->sense == '>' ? -1.0 : 1.0);
        for (int32_t k = 0; k < in->len; k++) {
            out->ind[k] = in->ind[k];
            out->val[k] = factor * in->val[k];
        }
        out->len = in->len;
        out->rhs = factor * in->rhs;
        out->sense = in->sense == '=' ? '=' : '<';
        out->type = in->type;
        out->rank = in->rank;
        out->lazy = in->lazy;
        out->readd = in->readd;
        out->direct = in->direct;
    }
    KSM_TRY_GOTO(crush_levels(latest, out, start, width));
    out->lp_row = -1;
    out->int_class = 'C';
    out->init_value = -1e100;
    out->scale = 1.0;
    KSM_TRY_GOTO(out->ind.resize(env, std::max(out->len, 1)));
    KSM_TRY_GOTO(out->val.resize(env, std::max(out->len, 1)));
    return 0;
cleanup:
    reset_cut(out);
    return rc;
}

int add_callback_cut(Model *model, MipSearch *search, const int64_t *nodestamp, int32_t type,
                     int32_t len, const int32_t *ind, const double *val, char sense, double rhs,
                     WorkCounter *work) {
    (void)model;
    // Without a search there is nowhere to put the row, and nothing the
    // search reports changes.
    if (search == nullptr) return 0;
    if (type != CUT_USER && type != CUT_LAZY) return ERR_INVALID_ARGUMENT;
    if (len < 0 || (len > 0 && (ind == nullptr || val == nullptr))) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    PoolCut in;
    if (len > 0) {
        KSM_TRY(in.ind.reserve(env, len));
        KSM_TRY(in.val.reserve(env, len));
        std::copy(ind, ind + len, in.ind.data());
        std::copy(val, val + len, in.val.data());
    }
    in.len = len;
    in.sense = sense;
    in.rhs = rhs;
    in.scale = 1.0;
    in.type = type;
    in.rank = 1;
    in.lazy = type == CUT_LAZY ? 1 : 0;
    PoolCut out;
    const int rc = crush_callback_cut(search, &in, &out, 0);
    if (rc == CRUSH_REFUSED && type == CUT_USER) {
        // A user cut only strengthens the relaxation: one that cannot be
        // stated in the presolved model is left out.
        MipSearch *root = mip_root_search(search);
        if (root->callback_cuts.ignored_warned == 0) {
            root->callback_cuts.ignored_warned = 1;
            log_printf(root->header.env, "%s\n", CALLBACK_CUT_IGNORED_WARNING);
        }
        return 0;
    }
    KSM_TRY(rc);
    MipSearch *latest = latest_of(search);
    const CutOffer offer{.len = out.len, .ind = out.ind.data(), .val = out.val.data(),
                         .sense = out.sense, .rhs = out.rhs, .type = type};
    KSM_TRY(add_cut_with_strengthening(latest, &offer, nullptr, work));
    if (nodestamp != nullptr) latest->callback_cuts.last_cut_stamp = *nodestamp;
    return 0;
}
