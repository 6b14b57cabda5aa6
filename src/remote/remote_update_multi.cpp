// The multi-objective (routine 131) and scenario (routine 109) commands of
// a remote model's update, gathered from the pending record's rows.
#include <algorithm>

#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/scenario_data.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {


// The entries of a pending row that differ from the row store's default
// (the value that leaves an entry untouched), below `width`.
int count_set(Env *env, RowStore *store, int32_t row, int32_t width, int *count) {
    *count = 0;
    // A missing store or a row at or past row_count has nothing pending, so the count stays 0 and
    // the row travels empty.
    if (store == nullptr || row >= store->row_count) return 0;
    int32_t len = 0;
    int32_t *ind = nullptr;
    double *val = nullptr;
    KSM_TRY(row_store_get_row(env, store, row, &len, &ind, &val));
    const double untouched = row_store_default(store);
    // With width 3 and entries at indices 0, 2 and 5, where the one at 2 holds the default, the
    // count is 1: index 2 fails on its value and index 5 on the width.
    for (int32_t k = 0; k < len; k++) *count += ind[k] < width && val[k] != untouched;
    return 0;
}

// Appends those entries at ind/val + *at.
int gather_set(Env *env, RowStore *store, int32_t row, int32_t width, int32_t *ind_out,
               double *val_out, int64_t *at) {
    if (store == nullptr || row >= store->row_count) return 0;
    int32_t len = 0;
    int32_t *ind = nullptr;
    double *val = nullptr;
    KSM_TRY(row_store_get_row(env, store, row, &len, &ind, &val));
    const double untouched = row_store_default(store);
    for (int32_t k = 0; k < len; k++) {
        // This test is the exact opposite of the one in count_set and must stay so. gather_group
        // sizes ind_out and val_out from those counts, so accepting one entry more here would
        // write past the reserved space.
        if (ind[k] >= width || val[k] == untouched) continue;
        ind_out[*at] = ind[k];
        val_out[*at] = val[k];
        (*at)++;
    }
    return 0;
}

// One group of changed rows of a store: per-row counts (0 for rows not
// flagged), then the indices and values of all flagged rows in row order.
struct RowGroup {
    // Every row has a count, zeros included, so a row's start is the sum of the counts before it:
    // with counts 2, 0, 1 the entry of row 2 is at position 2.
    EnvArray<int32_t> count;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    int64_t total = 0;
};

// Works in two passes over the rows: the first counts, so that ind and val can be reserved once at
// their full length, and the second fills them.
int gather_group(Env *env, RowStore *store, int rows, const int32_t *flags, int32_t width,
                 RowGroup *g) {
    KSM_TRY(g->count.reserve(env, rows));
    g->total = 0;
    for (int i = 0; i < rows; i++) {
        int c = 0;
        // A row that is not flagged is never read; its count is 0 even if the store holds entries
        // for it.
        if (flags[i] != 0) KSM_TRY(count_set(env, store, i, width, &c));
        g->count[i] = c;
        g->total += c;
    }
    KSM_TRY(g->ind.reserve(env, g->total));
    KSM_TRY(g->val.reserve(env, g->total));
    // The write position runs on across rows, which packs them without gaps; the ascending loop
    // must match the order of count.
    int64_t at = 0;
    for (int i = 0; i < rows; i++)
        if (g->count[i] > 0)
            KSM_TRY(gather_set(env, store, i, width, g->ind.data(), g->val.data(), &at));
    return 0;
}

// Rows must be the number given to gather_group, since count has that many elements.
int add_group(RemoteArgs *a, int rows, const RowGroup &g) {
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, rows, g.count.data()));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, g.total, g.ind.data()));
    return remote_args_add(a, ARG_DOUBLE_ARRAY, g.total, g.val.data());
}

// Clamps to 0 .. limit: a store 12 wide with limit 10 gives 10, and no store gives 0.
int store_width(const RowStore *store, int32_t limit) {
    int32_t w = store != nullptr ? store->width : 0;
    return std::max(0, std::min(w, limit));
}

}  // namespace

int remote_send_multiobj(const UpdateSink *s, const PendingUpdate *p) {
    const MultiObjPending *mo = p->multiobj;
    Env *env = s->env;
    int o = mo->num_obj;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &o));
    // With no objectives the message ends after the count and the number of visible variables;
    // none of the arrays follow.
    if (o <= 0) {
        int nv = p->vis_vars;
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nv));
        return update_sink_call(s, R_MULTIOBJ, &a);
    }
    // Limiting the width to vis_vars drops coefficients whose index is not below the number of
    // visible variables.
    int width = store_width(mo->coefs, p->vis_vars);
    // The changed flag of an objective holds the MULTIOBJ_GIVEN bits of its
    // pending settings, and REMOTE_OBJN_COEFS when coefficients follow: the
    // server changes exactly what the caller set and keeps the rest.
    EnvArray<int32_t> given;
    KSM_TRY(given.reserve(env, o));
    // The pending arrays are read only below cap, which may be smaller than num_obj; the
    // objectives beyond it get flag 0.
    for (int i = 0; i < o; i++) given[i] = i < mo->cap ? int32_t(mo->given[i]) : 0;
    RowGroup g;
    // The flags select the rows here, so they must be filled before this call, while the
    // coefficient bit can only be set after it, once the counts are known. Coefficients of an
    // objective whose flag is 0 are not gathered.
    KSM_TRY(gather_group(env, mo->coefs, o, given.data(), width, &g));
    for (int i = 0; i < o; i++)
        if (g.count[i] > 0) given[i] |= REMOTE_OBJN_COEFS;
    // Objectives without a pending setting travel with the defaults of a
    // new objective; their flag is 0 and the server ignores them.
    EnvArray<double> con, weight, reltol, abstol;
    EnvArray<int32_t> priority;
    EnvArray<const char *> names;
    KSM_TRY(con.reserve(env, o));
    KSM_TRY(weight.reserve(env, o));
    KSM_TRY(reltol.reserve(env, o));
    KSM_TRY(abstol.reserve(env, o));
    KSM_TRY(priority.reserve(env, o));
    KSM_TRY(names.reserve(env, o));
    for (int i = 0; i < o; i++) {
        // With num_obj 3 and cap 2, objectives 0 and 1 use their pending values and objective 2
        // the defaults.
        bool own = i < mo->cap;
        con[i] = own ? mo->con[i] : 0.0;
        weight[i] = own ? mo->weight[i] : MULTIOBJ_DEFAULT_WEIGHT;
        priority[i] = own ? mo->priority[i] : MULTIOBJ_DEFAULT_PRIORITY;
        reltol[i] = own ? mo->reltol[i] : MULTIOBJ_DEFAULT_RELTOL;
        abstol[i] = own ? mo->abstol[i] : MULTIOBJ_DEFAULT_ABSTOL;
        names[i] = own && (given[i] & MULTIOBJ_GIVEN_NAME) ? mo->name[i] : nullptr;
    }
    // The packed names belong to this object, which has to stay in scope until the command has
    // been sent.
    PackedStrings block(env);
    KSM_TRY(pack_strings(env, o, names.data(), &block.size, &block.block));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &width));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, o, given.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, o, con.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, o, weight.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, o, priority.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, o, reltol.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, o, abstol.data()));
    KSM_TRY(add_group(&a, o, g));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(block.size), block.block));
    return update_sink_call(s, R_MULTIOBJ, &a);
}

int remote_send_scenarios(const UpdateSink *sink, const PendingUpdate *p) {
    const ScenarioPending *sp = p->scenarios;
    Env *env = sink->env;
    int s = sp->count;
    int nv = p->vis_vars, nc = p->vis_constrs;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(sink, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &s));
    // Here the short form carries two sizes after the count, variables first and then constraints.
    if (s <= 0) {
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nv));
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nc));
        return update_sink_call(sink, R_SCENARIOS, &a);
    }
    int vw = std::max(0, std::min(sp->var_width, nv));
    int cw = std::max(0, std::min(sp->con_width, nc));
    EnvArray<int32_t> changed;
    EnvArray<const char *> names;
    KSM_TRY(changed.reserve(env, s));
    KSM_TRY(names.reserve(env, s));
    for (int i = 0; i < s; i++) {
        bool own = i < sp->capacity;
        // Reduces the stored mark to exactly 0 or 1, and to 0 for scenarios at or beyond capacity,
        // whose arrays must not be read.
        changed[i] = own && sp->changed[i] != 0 ? 1 : 0;
        names[i] = changed[i] ? sp->names[i] : nullptr;
    }
    RowGroup groups[SCEN_NUM_STORES];
    // Only the SCEN_RHS store is bounded by the constraint width; the others use the variable
    // width. The groups keep the store numbering, and the loop further down sends them in that
    // order.
    for (int k = 0; k < SCEN_NUM_STORES; k++)
        KSM_TRY(gather_group(env, sp->stores[k], s, changed.data(), k == SCEN_RHS ? cw : vw,
                             &groups[k]));
    PackedStrings block(env);
    KSM_TRY(pack_strings(env, s, names.data(), &block.size, &block.block));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &vw));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &cw));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, s, changed.data()));
    for (int k = 0; k < SCEN_NUM_STORES; k++) KSM_TRY(add_group(&a, s, groups[k]));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(block.size), block.block));
    return update_sink_call(sink, R_SCENARIOS, &a);
}
