// The general constraints and the nonlinear parts of a model loaded into
// presolve: the flags of the columns they use, and the copy of the
// nonlinear store.  The general constraints themselves stay in the model.
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load_internal.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Calls visit(column) for every column that a general constraint uses.
template <typename Visit>
void genconstr_cols(const GenConstr *gc, Visit visit) {
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
        visit(gc->resvar);
        for (int32_t i = 0; i < gc->nvars; i++) visit(gc->vars[i]);
        return;
    case GENCONSTR_ABS:
        visit(gc->resvar);
        visit(gc->argvar);
        return;
    case GENCONSTR_NL:
        visit(gc->resvar);
        return;
    case GENCONSTR_INDICATOR:
        visit(gc->binvar);
        for (int32_t i = 0; i < gc->nvars; i++) visit(gc->vars[i]);
        return;
    default:
        visit(gc->xvar);
        visit(gc->yvar);
        return;
    }
}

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

void presolve_genconstr_mark_cols(PresolveLoadState *st) {
    const ModelData *d = st->data;
    PresolveModel *pm = st->pm;
    if (d->num_gen_constrs <= 0 || d->nl.gen_constrs == nullptr) return;
    const int32_t n = st->n;
    for (int32_t g = 0; g < d->num_gen_constrs; g++) {
        const GenConstr *gc = d->nl.gen_constrs[g];
        if (gc == nullptr) continue;
        genconstr_cols(gc, [pm, n](int32_t j) {
            if (j < 0 || j >= n) return;
            if (pm->col_flags[j] & COLFLAG_GENCON) pm->col_flags[j] |= COLFLAG_GENCON_MULTI;
            pm->col_flags[j] |= COLFLAG_GENCON;
        });
    }
    work_counter_charge(st->work, double(d->num_gen_constrs));
}

int presolve_load_nonlinear(PresolveLoadState *st) {
    const ModelData *d = st->data;
    if (d->nl.store != nullptr) KSM_TRY(nl_store_copy_into_presolve(st->env, d->nl.store, st->pm));
    if (d->num_nlfunc > 0) {
        // The function constraints of the nonlinear reformulation have no
        // presolve copy in this build: refuse the model rather than presolve
        // it without them.
        set_env_error(st->env, ERR_NOT_SUPPORTED, 1,
                      "Presolve of nonlinear function constraints is not supported");
        return ERR_NOT_SUPPORTED;
    }
    return 0;
}
