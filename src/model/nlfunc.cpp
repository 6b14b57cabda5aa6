// Nonlinear function constraints: records, lists, their place in the
// pending update and the model data, accessors, column marks and the
// local-solve gate (see nlfunc.h).
#include "model/nlfunc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/nl_eval.h"
#include "model/nl_model_data.h"
#include "model/nl_simplify.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "model/polynomial.h"
#include "model/univariate.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A name of exactly 255 characters is accepted, and with its terminating zero it just fills the
// 256-byte buffer that nlfunc_name writes to.
constexpr size_t NAME_LIMIT = 255;
// Absolute slack on the resultant's bounds once all columns are fixed: with an upper bound of 2, a
// value of 2.0000005 still passes and 2.00001 does not.
constexpr double FIXED_VALUE_TOL = 1e-6;
// Work units charged per node of an evaluated expression.
constexpr double NLFUNC_EVAL_WORK_PER_NODE = 6.2;

// Codes 7 and 8 fall between NL (6) and the univariate range and are refused, as is everything
// outside 6 to 20.
bool valid_type(int32_t type) { return type == GENCONSTR_NL || (type >= 9 && type <= 20); }

// The types whose payload union holds the double a. For other types the same bytes may be a
// pointer, so a is read or written only after this test.
bool has_parameter(int32_t type) {
    return type == GENCONSTR_EXPA || type == GENCONSTR_LOGA || type == GENCONSTR_POW ||
           type == GENCONSTR_SIGNPOW;
}

// Hands the status back, so that a check can report the column and leave in one return statement.
int bad_column(Env *env, int32_t j) {
    set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                  "Invalid variable index %d in nonlinear function constraint", j);
    return ERR_INDEX_OUT_OF_RANGE;
}

// Calls visit(column) for every column an item uses.
template <typename Visit>
void item_columns(const NLFuncConstr *f, Visit visit) {
    // The resultant comes first, then the argument or the expression's columns. A column is
    // visited once per occurrence, so x * x visits x twice, and visitors have to cope with repeats
    // and with negative indices.
    visit(f->resvar);
    if (f->type != GENCONSTR_NL) {
        visit(f->argvar);
        return;
    }
    // Variable nodes keep their column index as a double in data, hence the conversion back to an
    // integer.
    const NLExpr *e = f->payload.expr;
    if (e == nullptr) return;
    for (int32_t k = 0; k < e->node_count; k++)
        if (e->opcode[k] == NL_OP_VARIABLE) visit(int32_t(e->data[k]));
}

const NLFuncConstrList *model_list(const Model *model) {
    return model != nullptr && model->data != nullptr ? model->data->nl.nlfunc : nullptr;
}

}  // namespace

// ---- Construction and ownership ----

int nlfunc_make(Env *env, NLFuncConstr **out, int32_t num_cols, const char *name, int32_t type,
                char sense, int32_t resvar, int32_t argvar, const NLFuncArgs *args) {
    *out = nullptr;
    if (!valid_type(type)) return ERR_INVALID_ARGUMENT;
    if (sense != '<' && sense != '=' && sense != '>') {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", sense);
        return ERR_INVALID_ARGUMENT;
    }
    if (name != nullptr && std::strlen(name) > NAME_LIMIT) return ERR_INVALID_ARGUMENT;
    // The columns and the expression are checked before anything is made:
    // the readers and the replay hand over what a file says.
    if (resvar < 0 || resvar >= num_cols) return bad_column(env, resvar);
    // Absent arguments act as all zeros: a POLY then fails the empty test, a SIGNPOW fails the
    // exponent test, and a POW or EXPA gets the parameter 0.
    NLFuncArgs none{};
    if (args == nullptr) args = &none;
    if (type == GENCONSTR_NL) {
        // Whatever argument column the caller passed is dropped, which keeps the rule that a
        // type-6 record has argvar -1.
        argvar = -1;
        // Large enough for the longest name: 21 characters of fixed text, a blank, 255 characters
        // of name and the terminating zero make 278.
        char context[300];
        std::snprintf(context, sizeof context, "general constraint NL%s%s",
                      name != nullptr && name[0] != '\0' ? " " : "", name != nullptr ? name : "");
        KSM_TRY(nl_validate(env, args->n, args->opcode, args->data, args->parent, num_cols, context));
    } else if (argvar < 0 || argvar >= num_cols) {
        return bad_column(env, argvar);
    }
    // Written as a negated comparison so that a NaN exponent is refused along with those below 1.
    if (type == GENCONSTR_SIGNPOW && !(args->a >= 1.0)) {
        set_env_error(env, ERR_NOT_SUPPORTED, 1,
                      "In a nonlinear expression SIGNPOW exponent should be a constant >= 1");
        return ERR_NOT_SUPPORTED;
    }
    if (type == GENCONSTR_POLY && (args->n <= 0 || args->coefs == nullptr)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "empty polynomial function");
        return ERR_INVALID_ARGUMENT;
    }

    // The zeroed record matters for the error path: until the payload is built its pointer is
    // null, so nlfunc_free can be called on a half-made record.
    NLFuncConstr *f = static_cast<NLFuncConstr *>(env_calloc(env, 1, sizeof(NLFuncConstr)));
    if (f == nullptr) return ERR_OUT_OF_MEMORY;
    // Set before any step that can fail, since nlfunc_free picks the union member to release by
    // the type.
    f->type = type;
    f->sense = sense;
    f->alt_sense = '=';
    f->resvar = resvar;
    f->argvar = argvar;
    int rc = 0;
    // An empty name is stored as a one-byte copy and stays distinct from no name, which leaves
    // both pointers null.
    if (name != nullptr) {
        const size_t len = std::strlen(name);
        f->name_copy = static_cast<char *>(env_malloc(env, len + 1));
        if (f->name_copy == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
        } else {
            std::memcpy(f->name_copy, name, len + 1);
            // name is only an alias of name_copy. The record frees name_copy alone, so name can be
            // set to null and back without losing or leaking the text.
            f->name = f->name_copy;
        }
    }
    if (rc == 0) {
        if (type == GENCONSTR_NL)
            rc = nl_expr_new(env, &f->payload.expr, args->n, args->opcode, args->data, args->parent);
        else if (type == GENCONSTR_POLY)
            rc = poly_record_new(env, &f->payload.poly, args->n, args->coefs);
        else if (has_parameter(type))
            f->payload.a = args->a;
    }
    // The caller's *out is still null here; it receives the record only once name and payload are
    // both complete.
    if (rc != 0) {
        nlfunc_free(env, &f);
        return rc;
    }
    *out = f;
    return 0;
}

// Makes a deep copy that shares no name, expression or polynomial with the source. Columns are
// copied as they stand without a range check, because this function does not know the column
// count.
int nlfunc_copy(Env *env, NLFuncConstr **out, const NLFuncConstr *source) {
    *out = nullptr;
    if (source == nullptr || !valid_type(source->type)) return ERR_INVALID_ARGUMENT;
    if (source->name_copy != nullptr && std::strlen(source->name_copy) > NAME_LIMIT)
        return ERR_INVALID_ARGUMENT;
    NLFuncConstr *f = static_cast<NLFuncConstr *>(env_calloc(env, 1, sizeof(NLFuncConstr)));
    if (f == nullptr) return ERR_OUT_OF_MEMORY;
    f->type = source->type;
    f->sense = source->sense;
    f->alt_sense = source->alt_sense;
    f->resvar = source->resvar;
    f->argvar = source->argvar;
    int rc = 0;
    if (source->name_copy != nullptr) {
        const size_t len = std::strlen(source->name_copy);
        f->name_copy = static_cast<char *>(env_malloc(env, len + 1));
        if (f->name_copy == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
        } else {
            std::memcpy(f->name_copy, source->name_copy, len + 1);
            // A hidden name stays hidden in the copy, but its text comes along, so
            // nlfuncs_restore_names can bring it back there too.
            if (source->name != nullptr) f->name = f->name_copy;
        }
    }
    if (rc == 0) {
        if (source->type == GENCONSTR_NL) {
            const NLExpr *e = source->payload.expr;
            // A type-6 source without an expression gives a copy without one, not an error.
            if (e != nullptr)
                rc = nl_expr_new(env, &f->payload.expr, e->node_count, e->opcode, e->data,
                                 e->parent);
        } else if (source->type == GENCONSTR_POLY) {
            rc = poly_record_copy(env, &f->payload.poly, source->payload.poly);
        } else {
            // Copying the whole union is right only for types 10 to 20, which hold at most a plain
            // number. The two types that own memory are handled above, as sharing their pointer
            // would free it twice.
            f->payload = source->payload;
        }
    }
    if (rc != 0) {
        nlfunc_free(env, &f);
        return rc;
    }
    *out = f;
    return 0;
}

// A null slot or an empty one is accepted, and the slot is nulled afterwards, so a second call on
// the same slot does nothing.
void nlfunc_free(Env *env, NLFuncConstr **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NLFuncConstr *f = *slot;
    if (f->type == GENCONSTR_NL)
        nl_expr_free(env, &f->payload.expr);
    else if (f->type == GENCONSTR_POLY)
        poly_record_free(env, &f->payload.poly);
    env_free(env, f->name_copy);
    env_free(env, f);
    *slot = nullptr;
}

int nlfunc_list_create(Env *env, NLFuncConstrList **out, int32_t capacity) {
    *out = nullptr;
    NLFuncConstrList *list =
        static_cast<NLFuncConstrList *>(env_calloc(env, 1, sizeof(NLFuncConstrList)));
    if (list == nullptr) return ERR_OUT_OF_MEMORY;
    // With a capacity of 0 or less the list starts without an array, and the first
    // nlfunc_list_reserve provides it.
    if (capacity > 0) {
        list->items =
            static_cast<NLFuncConstr **>(env_calloc(env, size_t(capacity), sizeof(NLFuncConstr *)));
        if (list->items == nullptr) {
            env_free(env, list);
            return ERR_OUT_OF_MEMORY;
        }
        list->capacity = capacity;
    }
    *out = list;
    return 0;
}

void nlfunc_list_free(Env *env, NLFuncConstrList **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NLFuncConstrList *list = *slot;
    // Only the first len slots hold records; the ones behind them are spare room and are not
    // looked at.
    for (int32_t i = 0; i < list->len; i++) nlfunc_free(env, &list->items[i]);
    env_free(env, list->items);
    env_free(env, list);
    *slot = nullptr;
}

// Doubling keeps repeated single appends cheap. With len 8 and capacity 8, one more item needs 9
// and gives capacity 16, while 20 more need 28 and give exactly 28. The sum is formed in 64 bits
// so that it cannot wrap before the limit test.
int nlfunc_list_reserve(Env *env, NLFuncConstrList *list, int32_t extra) {
    const int64_t need = int64_t(list->len) + extra;
    if (need <= list->capacity) return 0;
    if (need > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    const int64_t capacity = std::min<int64_t>(INT32_MAX, std::max<int64_t>(need, 2 * int64_t(list->capacity)));
    void *grown = env_realloc(env, list->items, sizeof(NLFuncConstr *) * size_t(capacity));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    list->items = static_cast<NLFuncConstr **>(grown);
    list->capacity = int32_t(capacity);
    return 0;
}

int nlfunc_list_append(Env *env, NLFuncConstrList *list, int32_t num_cols, const char *name,
                       int32_t type, char sense, int32_t resvar, int32_t argvar,
                       const NLFuncArgs *args) {
    // Room is made before the record. Once the record exists nothing can fail any more, so no path
    // leaves it without an owner.
    KSM_TRY(nlfunc_list_reserve(env, list, 1));
    NLFuncConstr *f = nullptr;
    KSM_TRY(nlfunc_make(env, &f, num_cols, name, type, sense, resvar, argvar, args));
    list->items[list->len++] = f;
    return 0;
}

// The map is applied to the new copy, so the caller's item keeps its own column numbers. The map
// must cover every column the item uses; a resultant or argument that is already negative is left
// alone.
int nlfunc_list_append_copy(Env *env, NLFuncConstrList *list, const NLFuncConstr *item,
                            const int32_t *col_map) {
    KSM_TRY(nlfunc_list_reserve(env, list, 1));
    NLFuncConstr *f = nullptr;
    KSM_TRY(nlfunc_copy(env, &f, item));
    if (col_map != nullptr) {
        if (f->resvar >= 0) f->resvar = col_map[f->resvar];
        if (f->type != GENCONSTR_NL) {
            if (f->argvar >= 0) f->argvar = col_map[f->argvar];
        } else {
            int invalid = 0;
            nl_expr_remap_vars(f->payload.expr, col_map, &invalid);
        }
    }
    list->items[list->len++] = f;
    return 0;
}

int model_add_nlfuncs(Model *model, int32_t count, NLFuncConstr *const *items,
                      const int32_t *col_map) {
    // An empty request succeeds before anything else is looked at, so it does not create a pending
    // update and is accepted on a remote model too.
    if (count <= 0) return 0;
    Env *env = model->env;
    if (model->remote_id > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "Nonlinear function constraints of a model held by a remote session are "
                        "not supported");
        return ERR_NOT_SUPPORTED;
    }
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    if (p->nl_funcs == nullptr) KSM_TRY(nlfunc_list_create(env, &p->nl_funcs, count));
    NLFuncConstrList *list = p->nl_funcs;
    // Reserving for the whole batch up front means the single reserves inside
    // nlfunc_list_append_copy find room and do not reallocate.
    KSM_TRY(nlfunc_list_reserve(env, list, count));
    // All or nothing: a failed copy takes the copies made before it along.
    const int32_t len = list->len;
    int rc = 0;
    for (int32_t i = 0; i < count && rc == 0; i++)
        rc = nlfunc_list_append_copy(env, list, items[i], col_map);
    // Items queued by earlier calls stay. If the list held 3 and the third of 4 copies fails, len
    // is 5 and the loop frees back down to 3.
    if (rc != 0)
        while (list->len > len) nlfunc_free(env, &list->items[--list->len]);
    return rc;
}

namespace {

// Makes the one record of model_add_nlfunc in *f and queues a copy of it.
int queue_one_nlfunc(Model *model, const char *name, int32_t type, char sense, int32_t resvar,
                     int32_t argvar, const NLFuncArgs *args, NLFuncConstr **f) {
    // Has to come first: the column count for the check below is read from the pending update, so
    // a variable added but not yet applied can already be used.
    KSM_TRY(pending_update_ensure(model));
    KSM_TRY(nlfunc_make(model->env, f, model->pending->vis_vars, name, type, sense, resvar, argvar,
                        args));
    return model_add_nlfuncs(model, 1, f, nullptr);
}

}  // namespace

int model_add_nlfunc(Model *model, const char *name, int32_t type, char sense, int32_t resvar,
                     int32_t argvar, const NLFuncArgs *args) {
    Env *env = model->env;
    NLFuncConstr *f = nullptr;
    const int rc = queue_one_nlfunc(model, name, type, sense, resvar, argvar, args, &f);
    // Runs on success as well, because the queue holds its own copy and this record was only a
    // template. It also covers a record that was made but could not be queued, since the helper
    // stores it in f before queueing.
    nlfunc_free(env, &f);
    if (rc != 0 && model->pending != nullptr) pending_update_clear(env, model->pending);
    return rc;
}

// nl_expr_fixed_status sorts the item into three cases: 0 queues it unchanged, 1 evaluates it and
// queues nothing, and any other status substitutes the fixed columns in a private copy and queues
// that. A return of 0 therefore does not mean that something was queued; callers also read
// *infeasible.
int nlfunc_add_with_fixings(Model *model, const NLFuncConstr *item, const int32_t *col_map,
                            const double *lb, const double *ub, int *infeasible,
                            WorkCounter *work) {
    *infeasible = 0;
    const NLExpr *e = nlfunc_expr(item);
    if (e == nullptr) return ERR_INVALID_ARGUMENT;
    int status = 0;
    nl_expr_fixed_status(lb, ub, e, &status, work);
    if (status == 0) return model_add_nlfuncs(model, 1, const_cast<NLFuncConstr *const *>(&item), col_map);
    if (status == 1) {
        // Every column fixed: the relation only decides feasibility.
        NLFuncWorkspace ws{};
        KSM_TRY(nlfunc_workspace_reserve(model->env, &ws, e->node_count));
        double value = 0.0;
        // The lower bounds serve as the evaluation point, which works because each column's two
        // bounds agree in this case.
        int rc = nlfunc_expr_eval(item, &ws, lb, &value, work);
        nlfunc_workspace_free(model->env, &ws);
        const int32_t y = item->resvar;
        // The test asks for the value to lie inside and negates that, so a NaN value counts as
        // infeasible instead of slipping through two false comparisons.
        if (rc == 0 && !(value >= lb[y] - FIXED_VALUE_TOL && value <= ub[y] + FIXED_VALUE_TOL))
            *infeasible = 1;
        return rc;
    }
    // The simplification rewrites the expression in place, so it works on a copy and leaves the
    // caller's item intact. It also has to precede the renumbering: the bounds are indexed by the
    // item's own columns, and col_map is applied only when the result is queued.
    NLFuncConstr *copy = nullptr;
    KSM_TRY(nlfunc_copy(model->env, &copy, item));
    int rc = nl_expr_simplify_fixed(model->env, lb, ub, copy->payload.expr, infeasible, work);
    if (rc == 0 && *infeasible == 0) rc = model_add_nlfuncs(model, 1, &copy, col_map);
    nlfunc_free(model->env, &copy);
    return rc;
}

void model_data_free_nlfuncs(Env *env, ModelData *data) {
    if (data == nullptr) return;
    nlfunc_list_free(env, &data->nl.nlfunc);
    // The count mirrors the length of the list and has to be reset with it.
    data->num_nlfunc = 0;
}

void nlfunc_pending_census(const NLFuncConstrList *list, int *any) {
    if (any != nullptr) *any = list != nullptr && list->len > 0 ? 1 : 0;
}

// ---- Accessors ----

int nlfunc_is_nl(const NLFuncConstr *f) { return f->type == GENCONSTR_NL ? 1 : 0; }

// Gives null for a null item or another type, so callers can test one pointer instead of checking
// the type before they touch the union.
NLExpr *nlfunc_expr(const NLFuncConstr *f) {
    return f != nullptr && f->type == GENCONSTR_NL ? f->payload.expr : nullptr;
}

PolyRecord *nlfunc_poly(const NLFuncConstr *f) {
    return f != nullptr && f->type == GENCONSTR_POLY ? f->payload.poly : nullptr;
}

void nlfunc_get(const NLFuncConstr *f, int32_t *type, char *sense, int32_t *resvar,
                int32_t *argvar, double *a, int32_t *n, const double **coefs) {
    // Clearing these first means a caller gets 0 or null for whatever the type does not have, such
    // as the coefficients of an EXP item.
    if (a != nullptr) *a = 0.0;
    if (n != nullptr) *n = 0;
    if (coefs != nullptr) *coefs = nullptr;
    if (type != nullptr) *type = f->type;
    if (sense != nullptr) *sense = f->sense;
    if (resvar != nullptr) *resvar = f->resvar;
    if (argvar != nullptr) *argvar = f->argvar;
    if (f->type == GENCONSTR_POLY) {
        poly_record_get(f->payload.poly, n, coefs);
    } else if (has_parameter(f->type) && a != nullptr) {
        *a = f->payload.a;
    }
}

// Writes an empty string for a hidden name as well. A name "a b:c" comes out as "a_b_c", so two
// different names can become equal here.
void nlfunc_name(const NLFuncConstr *f, char *buffer) {
    buffer[0] = '\0';
    if (f->name == nullptr) return;
    size_t i = 0;
    for (; f->name[i] != '\0' && i < NAME_LIMIT; i++) {
        const char c = f->name[i];
        buffer[i] = c == ':' || c == ' ' ? '_' : c;
    }
    buffer[i] = '\0';
}

void nlfunc_set_function(Env *env, NLFuncConstr *f, int32_t type, int32_t argvar, double a) {
    // The old expression has to go before the type is overwritten, because the type is the only
    // record of which union member is in use. Sense, resultant and name are kept.
    if (f->type == GENCONSTR_NL) nl_expr_free(env, &f->payload.expr);
    f->payload.expr = nullptr;
    f->type = type;
    f->argvar = argvar;
    if (has_parameter(type)) f->payload.a = a;
}

// One EXP item, a POLY with 4 coefficients and an NL item of 5 nodes add up to 2 + 4 + 6 = 12. A
// POLY or NL item without its payload counts 1.
int64_t nlfuncs_size(const ModelData *data) {
    const NLFuncConstrList *list = data != nullptr ? data->nl.nlfunc : nullptr;
    if (list == nullptr) return 0;
    int64_t size = 0;
    for (int32_t i = 0; i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        if (f->type >= GENCONSTR_EXP && f->type <= GENCONSTR_SIGNPOW)
            size += 2;
        else if (f->type == GENCONSTR_POLY && f->payload.poly != nullptr)
            size += f->payload.poly->n;
        else if (f->type == GENCONSTR_NL && f->payload.expr != nullptr)
            size += int64_t(f->payload.expr->node_count) + 1;
        else
            size += 1;
    }
    return size;
}

int model_has_nlfunc_exprs(const Model *model) {
    const NLFuncConstrList *list = model_list(model);
    if (list == nullptr || !model_is_nonlinear(model)) return 0;
    for (int32_t i = 0; i < list->len; i++)
        if (list->items[i]->type == GENCONSTR_NL) return 1;
    return 0;
}

// A missing model gives 0 while a model without general constraints gives 1. An entry that cannot
// be looked at, because the array or the slot is null, also gives 0.
int genconstrs_all_nl_or_func(const Model *model) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    for (int32_t i = 0; i < d->num_gen_constrs; i++) {
        const GenConstr *g = d->nl.gen_constrs != nullptr ? d->nl.gen_constrs[i] : nullptr;
        if (g == nullptr) return 0;
        if (g->type != GENCONSTR_NL && !genconstr_is_function(g->type)) return 0;
    }
    return 1;
}

// ---- Evaluation ----

double nlfunc_eval_at(const NLFuncConstr *f, int selector, double x) {
    // These stay at zero or null when the type has no parameter or coefficients, so one call form
    // serves all univariate types.
    double a = 0.0;
    int32_t n = 0;
    const double *p = nullptr;
    nlfunc_get(f, nullptr, nullptr, nullptr, nullptr, &a, &n, &p);
    if (selector == 0) return univariate_value(x, f->type, a, n, p);
    if (selector == 1) return univariate_deriv1(x, f->type, a, n, p);
    return univariate_deriv2(x, f->type, a, n, p);
}

// Only for univariate items: a type-6 item has argvar -1, which would index before the start of
// point.
double nlfunc_eval_at_point(const NLFuncConstr *f, int selector, const double *point) {
    return nlfunc_eval_at(f, selector, point[f->argvar]);
}

// Grows only, and does not carry old contents over, so it belongs between evaluations. Both new
// arrays are obtained before the old ones are released, which is what leaves the workspace usable
// when memory runs out.
int nlfunc_workspace_reserve(Env *env, NLFuncWorkspace *ws, int32_t n) {
    if (n <= ws->capacity) return 0;
    double *stack = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    int32_t *counts = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    if (stack == nullptr || counts == nullptr) {
        env_free(env, stack);
        env_free(env, counts);
        return ERR_OUT_OF_MEMORY;
    }
    nlfunc_workspace_free(env, ws);
    ws->stack = stack;
    ws->counts = counts;
    ws->capacity = n;
    return 0;
}

// The reset to zero capacity lets the same workspace be reserved again later or freed twice.
void nlfunc_workspace_free(Env *env, NLFuncWorkspace *ws) {
    env_free(env, ws->stack);
    env_free(env, ws->counts);
    *ws = NLFuncWorkspace{};
}

int nlfunc_expr_eval(const NLFuncConstr *f, NLFuncWorkspace *ws, const double *x,
                     double *result, WorkCounter *work) {
    *result = NL_VALUE_UNKNOWN;
    const NLExpr *e = nlfunc_expr(f);
    // The workspace is not grown here; the caller reserves it for its largest expression
    // beforehand. On this error *result already holds NL_VALUE_UNKNOWN.
    if (e == nullptr || e->node_count > ws->capacity) return ERR_INVALID_ARGUMENT;
    nl_expr_eval_buffered(e->node_count, e->opcode, e->data, e->parent, x, result, ws->stack,
                          ws->counts);
    // An expression of 10 nodes is charged 62 units, whatever its operators are.
    work_counter_charge(work, NLFUNC_EVAL_WORK_PER_NODE * e->node_count);
    return 0;
}

// ---- Column marks ----

void nlfuncs_mark_vars(int32_t count, NLFuncConstr *const *items, int32_t *flags) {
    // Setting a bit with "or" makes repeated columns harmless and leaves the other bits of each
    // flag alone. flags needs an entry for every column the items use.
    for (int32_t i = 0; i < count; i++)
        item_columns(items[i], [flags](int32_t j) {
            if (j >= 0) flags[j] |= NLFUNC_COL_MARK;
        });
}

// Clears the bit without counting users: a column that an item outside this batch also uses loses
// its mark too, so whoever still needs it has to mark again.
void nlfuncs_unmark_vars(int32_t count, NLFuncConstr *const *items, int32_t *flags) {
    for (int32_t i = 0; i < count; i++)
        item_columns(items[i], [flags](int32_t j) {
            if (j >= 0) flags[j] &= ~NLFUNC_COL_MARK;
        });
}

void model_nlfuncs_mark_vars(const Model *model, int32_t *flags) {
    const NLFuncConstrList *list = model_list(model);
    if (list != nullptr) nlfuncs_mark_vars(list->len, list->items, flags);
}

// ---- Names ----

void nlfuncs_hide_names(Model *model) {
    // Only the alias is cleared, and name_copy keeps the text for nlfuncs_restore_names. In
    // between, nlfunc_name returns an empty string for these items.
    const NLFuncConstrList *list = model_list(model);
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->len; i++) list->items[i]->name = nullptr;
}

void nlfuncs_restore_names(Model *model) {
    const NLFuncConstrList *list = model_list(model);
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->len; i++) list->items[i]->name = list->items[i]->name_copy;
}

// ---- Model update ----

int nlfunc_apply_prepare(Env *env, const NLFuncConstrList *pending, ModelData *data) {
    if (pending == nullptr || pending->len <= 0) return 0;
    // A list created here already has room for the pending items, so the reserve below matters for
    // a list that exists from earlier updates.
    if (data->nl.nlfunc == nullptr) KSM_TRY(nlfunc_list_create(env, &data->nl.nlfunc, pending->len));
    return nlfunc_list_reserve(env, data->nl.nlfunc, pending->len);
}

// Moves the record pointers instead of copying, so ownership passes to the model data. Each
// pending slot is nulled and the length set to 0, leaving an empty list that can be filled again.
// After an earlier successful prepare the call below finds its room and allocates nothing.
int nlfunc_apply_pending(Env *env, NLFuncConstrList *pending, ModelData *data) {
    if (pending == nullptr || pending->len <= 0) return 0;
    KSM_TRY(nlfunc_apply_prepare(env, pending, data));
    NLFuncConstrList *list = data->nl.nlfunc;
    for (int32_t i = 0; i < pending->len; i++) {
        list->items[list->len++] = pending->items[i];
        pending->items[i] = nullptr;
    }
    pending->len = 0;
    data->num_nlfunc = list->len;
    return 0;
}

// Changes nothing in the items, so an update can still be refused as a whole. It looks at
// resultants, arguments and expression columns alike and stops at the first item that loses one.
int nlfunc_renumber_check(const Model *model, const int32_t *var_map) {
    const NLFuncConstrList *lists[2] = {model_list(model),
                                        model->pending != nullptr ? model->pending->nl_funcs : nullptr};
    // The map covers the columns after this update's additions.
    int32_t n = model->data->num_vars;
    if (model->pending != nullptr) n = std::max(n, model->pending->vis_vars);
    // Runs on across both lists: with 4 items in the model, the first pending item is reported as
    // number 4.
    int32_t index = 0;
    for (const NLFuncConstrList *list : lists) {
        if (list == nullptr) continue;
        for (int32_t i = 0; i < list->len; i++, index++) {
            bool lost = false;
            item_columns(list->items[i], [&](int32_t j) {
                // The range tests come first because they guard the read of var_map.
                if (j < 0 || j >= n || var_map[j] < 0) lost = true;
            });
            if (lost) {
                set_model_error(const_cast<Model *>(model), ERR_MODEL_MODIFICATION, 1,
                                "Nonlinear constraint %d became invalid after removal of variable",
                                index);
                return ERR_MODEL_MODIFICATION;
            }
        }
    }
    return 0;
}

// Run nlfunc_renumber_check with the same map first. The status here reflects only what the
// expression remapping reports; a deleted resultant or argument would simply be stored as -1.
int nlfunc_renumber(Model *model, const int32_t *var_map) {
    const NLFuncConstrList *list = model_list(model);
    if (list == nullptr) return 0;
    int invalid = 0;
    for (int32_t i = 0; i < list->len; i++) {
        NLFuncConstr *f = list->items[i];
        if (f->resvar >= 0) f->resvar = var_map[f->resvar];
        if (f->type != GENCONSTR_NL) {
            if (f->argvar >= 0) f->argvar = var_map[f->argvar];
        } else {
            nl_expr_remap_vars(f->payload.expr, var_map, &invalid);
        }
    }
    return invalid ? ERR_MODEL_MODIFICATION : 0;
}

// Item i of column j is found at positions beg[j] to beg[j + 1] - 1 of the matching list, in
// rising item order. An expression that uses a column twice lists its item twice there. On success
// the four arrays belong to the caller; for a negative n or a null list they stay null and the
// status is still 0.
int nlfunc_build_var_index(Env *env, int32_t n, int32_t count, NLFuncConstrList *list,
                           int32_t **res_beg, int32_t **res_list, int32_t **arg_beg,
                           int32_t **arg_list) {
    *res_beg = *res_list = *arg_beg = *arg_list = nullptr;
    if (n < 0 || list == nullptr) return 0;
    count = std::min(count, list->len);
    int32_t *rb = static_cast<int32_t *>(env_calloc(env, size_t(n) + 1, sizeof(int32_t)));
    int32_t *ab = static_cast<int32_t *>(env_calloc(env, size_t(n) + 1, sizeof(int32_t)));
    if (rb == nullptr || ab == nullptr) {
        env_free(env, rb);
        env_free(env, ab);
        return ERR_OUT_OF_MEMORY;
    }
    const auto args_of = [](const NLFuncConstr *f, auto visit) {
        if (f->type != GENCONSTR_NL) {
            visit(f->argvar);
            return;
        }
        const NLExpr *e = f->payload.expr;
        for (int32_t k = 0; e != nullptr && k < e->node_count; k++)
            if (e->opcode[k] == NL_OP_VARIABLE) visit(int32_t(e->data[k]));
    };
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *f = list->items[i];
        // Counting one slot to the right turns the running sum below directly into start
        // positions.
        if (f->resvar >= 0 && f->resvar < n) rb[f->resvar + 1]++;
        args_of(f, [&](int32_t j) {
            if (j >= 0 && j < n) ab[j + 1]++;
        });
    }
    for (int32_t j = 0; j < n; j++) {
        rb[j + 1] += rb[j];
        ab[j + 1] += ab[j];
    }
    // At least one element is requested, so an index without entries still gets a real array and
    // null keeps meaning out of memory.
    int32_t *rl = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(std::max(rb[n], 1))));
    int32_t *al = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(std::max(ab[n], 1))));
    if (rl == nullptr || al == nullptr) {
        env_free(env, rb);
        env_free(env, ab);
        env_free(env, rl);
        env_free(env, al);
        return ERR_OUT_OF_MEMORY;
    }
    // Filled through the starts, which are moved back one slot afterwards.
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *f = list->items[i];
        if (f->resvar >= 0 && f->resvar < n) rl[rb[f->resvar]++] = i;
        args_of(f, [&](int32_t j) {
            if (j >= 0 && j < n) al[ab[j]++] = i;
        });
    }
    // While filling, each start has advanced to the start of the next column. With n = 3 and two
    // items whose resultant is column 2, rb goes from 0 0 0 2 to 0 0 2 2, and the shift restores 0
    // 0 0 2. It runs downwards so that no value is overwritten before it is moved.
    for (int32_t j = n; j > 0; j--) {
        rb[j] = rb[j - 1];
        ab[j] = ab[j - 1];
    }
    rb[0] = ab[0] = 0;
    *res_beg = rb;
    *res_list = rl;
    *arg_beg = ab;
    *arg_list = al;
    return 0;
}

// ---- Local-solve gate ----

int use_local_nl_solve(const Model *model) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return 0;
    const ParamValues &pv = model->env->pv;
    // Tested before all else, so under any other target even a model flagged non-convex is not
    // sent to the local solve.
    if (pv.OptimalityTarget != 1) return 0;
    if (model->data->nonconvex_flag != 0) return 1;
    // A QP or QCP keeps the quadratic solvers until their PSD verdict finds
    // it non-convex; under NonConvex 2 the retry then sets the non-convex
    // flag above and the model is solved locally.
    if (model_is_qp(model) || model_is_pure_qcp(model)) return 0;
    // Integer variables alone do not rule out the local solve, but one general constraint of
    // another type does. Passing both tests is not enough either: the model must still be
    // nonlinear, as the last line checks.
    if (!model_is_continuous(model)) {
        if (pv.KEST_PAR_CONTOPT != 0) return 0;
        if (!genconstrs_all_nl_or_func(model)) return 0;
    }
    return model_is_nonlinear(model) ? 1 : 0;
}
