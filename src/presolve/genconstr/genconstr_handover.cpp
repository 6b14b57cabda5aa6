// The constraints the translation keeps nonlinear, handed on as function
// constraints, and the hand-over of everything the translators buffered to
// the PresolveModel.
#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// nl_sense treats a bound at or beyond this size in either direction as absent; a bound of exactly
// 1e30 is therefore already infinite.
constexpr double INFINITE_BOUND = 1e30;
// The flags a resultant of an NL constraint may carry and still have its
// equation weakened: branching priority and general-constraint use.
constexpr uint32_t NL_WEAKEN_FLAGS = COLFLAG_KEEP | COLFLAG_GENCON;

// The sense of y <sense> expression that the rest of the model needs.
char nl_sense(const GenconTranslate *t, int32_t y) {
    // Starts from equality and gives it up only when y can be moved back onto the expression's
    // value afterwards. '>' lets y sit above that value and needs room to move down, '<' is the
    // mirror case. Every test that fails falls back to '=', which is the choice that changes
    // nothing.
    const PresolveModel *pm = t->pm;
    if (t->settings.precrush != 0) return '=';
    const uint8_t lock = t->locks[y];
    if (lock == LOCK_BOTH || (pm->col_flags[y] & ~NL_WEAKEN_FLAGS) != 0 ||
        t->scratch.nl_count[y] != 1 || gencon_is_integer(t, y))
        return '=';
    const bool lb_finite = pm->col_lb[y] > -INFINITE_BOUND;
    const bool ub_finite = pm->col_ub[y] < INFINITE_BOUND;
    // With both bounds finite, moving y back in either direction could cross a bound, so the
    // equation stays.
    if (ub_finite && lb_finite) return '=';
    if (ub_finite) return (lock & LOCK_DOWN) != 0 ? '=' : '>';
    if (lb_finite) return (lock & LOCK_UP) != 0 ? '=' : '<';
    const double c = pm->col_obj[y];
    // y has neither a lock nor a cost here, so nothing favours one direction and equality is kept.
    if (lock == 0 && std::fabs(c) <= 1e-10) return '=';
    // A free y follows its cost: with c = 2 and no LOCK_DOWN the result is '>', with c = -2 and no
    // LOCK_UP it is '<'. A cost whose direction is locked ends at '='.
    if ((lock & LOCK_DOWN) == 0 && c >= 0.0) return '>';
    if ((lock & LOCK_UP) == 0 && c <= 0.0) return '<';
    return '=';
}

int keep_nl(GenconTranslate *t, const GenConstr *gc) {
    const int32_t y = gc->resvar;
    const char sense = nl_sense(t, y);
    if (sense != '=') {
        work_counter_charge(t->pm->work, 7.0 * double(gc->nnodes));
        // Under an inequality y may differ from the expression's value, so the expression tree is
        // logged against y, with 0 for '>' and 1 for '<'. An equation needs no such record.
        KSM_TRY(reduction_log_genconstr_groups(t->env, t->pm, y, sense == '>' ? 0 : 1, gc->nnodes,
                                               gc->parent, gc->opcode, gc->data));
    }
    NLFuncArgs args{};
    args.n = gc->nnodes;
    args.opcode = gc->opcode;
    args.data = gc->data;
    args.parent = gc->parent;
    // The -1 stands where keep_function passes its argument column: an NL constraint has no single
    // argument, its operands are in the node arrays.
    KSM_TRY(nlfunc_list_append(t->env, t->pending.nlfuncs, t->base_cols, gc->name, GENCONSTR_NL,
                               sense, y, -1, &args));
    t->pm->nl.has_expr_func = 1;
    return 0;
}

// These constraints always keep '=', so unlike keep_nl nothing goes to the reduction log.
// Arguments that a type does not use stay zero or null from the initialisation of args.
int keep_function(GenconTranslate *t, const GenConstr *gc) {
    NLFuncArgs args{};
    if (gc->type == GENCONSTR_POLY) {
        args.n = gc->ncoef;
        args.coefs = gc->poly;
    }
    if (gc->type == GENCONSTR_EXPA || gc->type == GENCONSTR_LOGA || gc->type == GENCONSTR_POW)
        args.a = gc->a;
    return nlfunc_list_append(t->env, t->pending.nlfuncs, t->base_cols, gc->name, gc->type, '=',
                              gc->yvar, gc->xvar, &args);
}

double clamp_bound(double v, double inf) { return std::clamp(v, -inf, inf); }

// Buffered column k becomes model column first + k. The other absorb functions use buffered column
// indices unchanged, so this order must be preserved.
int absorb_cols(GenconTranslate *t) {
    const PendingCols *c = t->pending.cols;
    if (c == nullptr || c->num_cols == 0) return 0;
    PresolveModel *pm = t->pm;
    const int32_t first = pm->num_cols;
    KSM_TRY(presolve_reserve_cols(t->env, pm, c->num_cols));
    const double inf = t->settings.inf_bound;
    for (int32_t k = 0; k < c->num_cols; k++) {
        const int32_t j = first + k;
        pm->col_lb[j] = clamp_bound(c->lb[k], inf);
        pm->col_ub[j] = clamp_bound(c->ub[k], inf);
        pm->col_obj[j] = c->obj[k];
        // Without a type array there are no types to store or count, but bounds and cost are still
        // set.
        if (pm->col_type == nullptr) continue;
        pm->col_type[j] = c->vtype[k];
        presolve_count_col_type(pm, c->vtype[k], 1);
    }
    return 0;
}

int absorb_rows(GenconTranslate *t) {
    const PendingRows *r = t->pending.rows;
    if (r == nullptr || r->num_rows == 0) return 0;
    Env *env = t->env;
    PresolveModel *pm = t->pm;
    const int32_t first = pm->num_rows, n = r->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, n));
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(env, n));
    for (int32_t k = 0; k < n; k++) {
        const int32_t row = first + k;
        rows[k] = row;
        // The working model holds '>' rows multiplied by -1.
        const double sign = r->sense[k] == '>' ? -1.0 : 1.0;
        // After the sign change only '=' and '<' remain: 2x > 4 is stored as -2x < -4, with
        // coefficients and right-hand side negated together.
        pm->row_sense[row] = r->sense[k] == '=' ? '=' : '<';
        pm->row_rhs[row] = sign * r->rhs[k];
        for (int64_t p = r->beg[k]; p < r->beg[k + 1]; p++) {
            KSM_TRY(presolve_insert_nonzero(env, pm, row, r->ind[p], sign * r->val[p], nullptr));
            if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, r->ind[p]);
        }
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, row);
    }
    // Activities are computed once for the whole batch, after the last nonzero is in, because they
    // depend on complete rows and on the column bounds set by absorb_cols.
    presolve_compute_row_activity(pm, env, n, rows.data());
    return 0;
}

int absorb_sos(GenconTranslate *t) {
    const PendingSos *s = t->pending.sos;
    if (s == nullptr || s->num_sos == 0) return 0;
    EnvArray<int32_t> starts;
    // One extra entry closes the last set: starts 0 and 3 with 5 members in total become 0, 3, 5.
    KSM_TRY(starts.reserve(t->env, int64_t(s->num_sos) + 1));
    for (int32_t k = 0; k < s->num_sos; k++) starts[k] = s->beg[k];
    starts[s->num_sos] = s->num_members;
    return presolve_add_sos(t->env, t->pm, s->num_sos, s->type.data(), starts.data(),
                            s->ind.data());
}

int absorb_qconstrs(GenconTranslate *t) {
    const PendingQConstrs *q = t->pending.qconstrs;
    if (q == nullptr || q->count == 0) return 0;
    Env *env = t->env;
    PresolveModel *pm = t->pm;
    const int32_t first = pm->qc.count;
    KSM_TRY(presolve_reserve_qconstrs(env, pm, q->count));
    EnvArray<double> lin;
    EnvArray<double> quad;
    // At least one entry is requested, so purely linear constraints do not lead to a request for
    // zero entries.
    KSM_TRY(lin.reserve(env, std::max(q->lin_nz, 1)));
    KSM_TRY(quad.reserve(env, std::max(q->quad_nz, 1)));
    for (int32_t k = 0; k < q->count; k++) {
        // A '>' constraint is held multiplied by -1, as the rows are.
        const double sign = q->sense[k] == '>' ? -1.0 : 1.0;
        const int32_t lb = q->lin_beg[k], le = q->lin_beg[k + 1];
        const int32_t qb = q->quad_beg[k], qe = q->quad_beg[k + 1];
        // The signed copies keep the positions of the buffered arrays, so the same offset lb or qb
        // addresses both the indices and the values below.
        for (int32_t p = lb; p < le; p++) lin[p] = sign * q->lin_val[p];
        for (int32_t p = qb; p < qe; p++) quad[p] = sign * q->quad_val[p];
        const int32_t c = first + k;
        KSM_TRY(presolve_qconstr_add_terms(env, pm, c, le - lb, q->lin_ind.data() + lb,
                                           lin.data() + lb, qe - qb, q->quad_row.data() + qb,
                                           q->quad_col.data() + qb, quad.data() + qb));
        pm->qc.sense[c] = q->sense[k] == '=' ? '=' : '<';
        pm->qc.rhs[c] = sign * q->rhs[k];
    }
    return 0;
}

}  // namespace

// Dispatches on the type; anything that is neither NL nor a public function type yields
// ERR_INVALID_ARGUMENT. The constraint is only buffered here and reaches the model through
// presolve_absorb_pending.
int presolve_keep_nonlinear(GenconTranslate *t, const GenConstr *gc) {
    int rc = 0;
    if (gc->type == GENCONSTR_NL)
        rc = keep_nl(t, gc);
    else if (genconstr_is_function(gc->type) && gc->type <= GENCONSTR_LAST_PUBLIC)
        rc = keep_function(t, gc);
    else
        rc = ERR_INVALID_ARGUMENT;
    t->pm->counts.genconstrs_removed++;
    return rc;
}

// Columns must go first, since the rows, SOS, quadratic constraints and functions that follow may
// refer to them. An error ends the sequence with the earlier groups already added.
int presolve_absorb_pending(GenconTranslate *t) {
    KSM_TRY(absorb_cols(t));
    KSM_TRY(absorb_rows(t));
    KSM_TRY(absorb_sos(t));
    KSM_TRY(absorb_qconstrs(t));
    // The length is taken before the hand-over, so the work charged does not depend on what that
    // call does to the list; a null list counts as 0.
    const int32_t funcs = t->pending.nlfuncs != nullptr ? t->pending.nlfuncs->len : 0;
    KSM_TRY(presolve_add_nlfuncs(t->env, t->pending.nlfuncs, t->pm));
    work_counter_charge(t->pm->work, double(funcs));
    return 0;
}
