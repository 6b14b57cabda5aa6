// The general constraints and the nonlinear parts of a model loaded into
// presolve: the flags of the columns they use, the copy of the nonlinear
// store and the copies of the function constraints.  The general
// constraints themselves stay in the model.
#include <algorithm>
#include <climits>

#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load_internal.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Sets `flag` on every column named by a VARIABLE node of the expression.
void flag_expr_cols(PresolveModel *pm, const NLExpr *e, uint32_t flag) {
    if (e == nullptr) return;
    for (int32_t k = 0; k < e->node_count; k++) {
        if (e->opcode[k] != NL_OP_VARIABLE) continue;
        const double v = e->data[k];
        if (v >= 0.0 && v < double(pm->num_cols)) pm->col_flags[int32_t(v)] |= flag;
    }
}

int copy_expr(Env *env, const NLExpr *from, NLExpr **to) {
    *to = nullptr;
    if (from == nullptr) return 0;
    return nl_expr_new(env, to, from->node_count, from->opcode, from->data, from->parent);
}

// The presolve copy of the nonlinear store: the objective and the
// constraints with their senses and right-hand sides (names, tags and IIS
// settings stay with the model).  Sets COLFLAG_NL_OBJ on the columns of the
// objective and COLFLAG_NL on those of the constraints.  0 or 10001.
int nl_store_copy_into_presolve(Env *env, const NLStore *from, PresolveModel *pm) {
    NLStore *s = static_cast<NLStore *>(env_calloc(env, 1, sizeof(NLStore)));
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    pm->nl.store = s;
    KSM_TRY(copy_expr(env, from->objective, &s->objective));
    flag_expr_cols(pm, s->objective, COLFLAG_NL_OBJ);
    if (from->num_constrs <= 0) return 0;
    const int32_t k = from->num_constrs;
    s->constrs = static_cast<NLExpr **>(env_calloc(env, size_t(k), sizeof(NLExpr *)));
    if (s->constrs == nullptr) return ERR_OUT_OF_MEMORY;
    s->num_constrs = k;
    KSM_TRY(env_array_resize(env, s->senses, k));
    KSM_TRY(env_array_resize(env, s->rhs, k));
    for (int32_t i = 0; i < k; i++) {
        KSM_TRY(copy_expr(env, from->constrs[i], &s->constrs[i]));
        flag_expr_cols(pm, s->constrs[i], COLFLAG_NL);
        s->senses[i] = from->senses[i];
        s->rhs[i] = from->rhs[i];
    }
    return 0;
}

}  // namespace

void presolve_mark_genconstr_vars(PresolveLoadState *st) {
    const ModelData *d = st->data;
    PresolveModel *pm = st->pm;
    if (d->num_gen_constrs <= 0 || d->nl.gen_constrs == nullptr) return;
    // The flag bits of the presolve columns are those of the general
    // constraints' column marks.
    static_assert(uint32_t(COL_IN_GENCONSTR) == COLFLAG_GENCON &&
                  uint32_t(COL_IN_GENCONSTR_MULTI) == COLFLAG_GENCON_MULTI);
    int32_t *flags = reinterpret_cast<int32_t *>(pm->col_flags);
    for (int32_t g = 0; g < d->num_gen_constrs; g++)
        genconstr_mark_vars(d->nl.gen_constrs[g], flags, nullptr, nullptr);
    work_counter_charge(st->work, double(d->num_gen_constrs));
}

int presolve_load_nonlinear(PresolveLoadState *st) {
    const ModelData *d = st->data;
    if (d->nl.store != nullptr) KSM_TRY(nl_store_copy_into_presolve(st->env, d->nl.store, st->pm));
    if (d->num_nlfunc > 0 && d->nl.nlfunc != nullptr)
        KSM_TRY(presolve_set_nlfuncs(st->env, st->pm, d->nl.nlfunc->len, d->nl.nlfunc->items));
    return 0;
}

namespace {

// Copies the count records into list, then hands the copies to pm.
int copy_nlfuncs_into(Env *env, PresolveModel *pm, int32_t count, NLFuncConstr *const *items,
                      NLFuncConstrList *list) {
    for (int32_t i = 0; i < count; i++) {
        KSM_TRY(nlfunc_list_append_copy(env, list, items[i], nullptr));
        if (nlfunc_is_nl(items[i])) pm->nl.has_expr_func = 1;
    }
    work_counter_charge(pm->work, double(count));
    return presolve_add_nlfuncs(env, list, pm);
}

}  // namespace

int presolve_set_nlfuncs(Env *env, PresolveModel *pm, int32_t count, NLFuncConstr *const *items) {
    if (count <= 0) return 0;
    NLFuncConstrList *list = nullptr;
    KSM_TRY(nlfunc_list_create(env, &list, count));
    const int rc = copy_nlfuncs_into(env, pm, count, items, list);
    nlfunc_list_free(env, &list);
    return rc;
}

int presolve_add_nlfuncs(Env *env, NLFuncConstrList *list, PresolveModel *pm) {
    if (list == nullptr || list->len <= 0) return 0;
    const int64_t need = int64_t(pm->nl.num_funcs) + list->len;
    if (need > pm->nl.func_capacity) {
        const int64_t capacity = std::max<int64_t>(need, 2 * int64_t(pm->nl.func_capacity));
        if (capacity > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
        void *grown = env_realloc(env, pm->nl.funcs, sizeof(NLFuncConstr *) * size_t(capacity));
        if (grown == nullptr) return ERR_OUT_OF_MEMORY;
        pm->nl.funcs = static_cast<NLFuncConstr **>(grown);
        pm->nl.func_capacity = int32_t(capacity);
    }
    const int32_t n = pm->num_cols;
    const auto mark = [pm, n](int32_t j) {
        if (j >= 0 && j < n) pm->col_flags[j] |= COLFLAG_NL;
    };
    for (int32_t i = 0; i < list->len; i++) {
        NLFuncConstr *f = list->items[i];
        mark(nlfunc_resvar(f));
        if (const NLExpr *e = nlfunc_expr(f)) {
            for (int32_t k = 0; k < e->node_count; k++)
                if (e->opcode[k] == NL_OP_VARIABLE) mark(int32_t(e->data[k]));
        } else {
            mark(nlfunc_argvar(f));
        }
        if (nlfunc_is_nl(f)) pm->nl.has_expr_func = 1;
        pm->nl.funcs[pm->nl.num_funcs++] = f;
        list->items[i] = nullptr;
    }
    work_counter_charge(pm->work, 1.5 * list->len);
    list->len = 0;
    return 0;
}

void presolve_free_nlfuncs(Env *env, PresolveModel *pm) {
    if (pm->nl.funcs != nullptr) {
        for (int32_t k = 0; k < pm->nl.num_funcs; k++) nlfunc_free(env, &pm->nl.funcs[k]);
        env_free(env, pm->nl.funcs);
    }
    pm->nl.funcs = nullptr;
    pm->nl.num_funcs = 0;
    pm->nl.func_capacity = 0;
    pm->nl.has_expr_func = 0;
}
