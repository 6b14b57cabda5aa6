// Read-only services over the applied general constraints (see
// genconstr_queries.h).
#include "model/genconstr_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/fingerprint.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/nl_store.h"
#include "runtime/errors.h"

namespace {

// Answers questions about general constraints already in the model's data: their contents,
// printable names, coefficient ranges, fingerprint, size and the columns they touch. Lookups by
// index go through applied, which returns null for a bad index and leaves the choice of error code
// to its caller. The whole-model routines walk the record array directly and switch on the type to
// decide which fields of a record have meaning. Most outputs are optional: a null pointer skips
// that value, so a caller can fetch counts first and arrays afterwards. Stored records are never
// changed here.
template <typename T> void put(T *out, T value) {
    if (out != nullptr) *out = value;
}

// Copies n stored values unless the caller handed the stored array itself.
template <typename Out, typename In> void copy_out(Out *out, const In *in, int32_t n) {
    // A null destination means the caller does not want the array; an empty or absent source
    // leaves the destination untouched.
    if (out == nullptr || n <= 0 || in == nullptr) return;
    // A caller can hold the stored array itself, as genconstr_get_nl and genconstr_get_pwl hand
    // those out. The casts allow the comparison when the element types differ.
    if (static_cast<const void *>(out) == static_cast<const void *>(in)) return;
    for (int32_t i = 0; i < n; i++) out[i] = Out(in[i]);
}

// Sees only records in the model's data, so a constraint still waiting in the pending update has
// no index here.
const GenConstr *applied(const Model *model, int index) {
    const ModelData *d = model->data;
    if (d == nullptr || d->num_gen_constrs <= 0 || d->nl.gen_constrs == nullptr) return nullptr;
    if (index < 0 || index >= d->num_gen_constrs) return nullptr;
    return d->nl.gen_constrs[index];
}

// Works on magnitudes: adding -3 and then 0.5 to an empty range gives min 0.5 and max 3.
void range_add(GenConstrRange *r, double v) {
    v = std::fabs(v);
    r->min = std::min(r->min, v);
    r->max = std::max(r->max, v);
}

}  // namespace

int genconstr_get_by_index(Model *model, int index, int type, const GenConstrOutputs *out) {
    const GenConstr *gc = applied(model, index);
    if (gc == nullptr) return ERR_INDEX_OUT_OF_RANGE;
    return genconstr_get_data(model, gc, type, out);
}

// The caller states the type it expects, because the meaning of several output fields depends on
// it. Arrays must have room for the full stored count, as no capacity is passed in.
int genconstr_get_data(Model *model, const GenConstr *gc, int type, const GenConstrOutputs *out) {
    // Tested before the record's own type, so a code outside the public range fails without
    // recording the mismatch message.
    if (type < 0 || type > GENCONSTR_LAST_PUBLIC) return ERR_INVALID_ARGUMENT;
    if (gc->type != type) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                        "General constraint has type %d, but called get method for type %d",
                        gc->type, type);
        return ERR_INVALID_ARGUMENT;
    }
    switch (type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
        put(out->resvar, int(gc->resvar));
        put(out->nvars, int(gc->nvars));
        copy_out(out->vars, gc->vars, gc->nvars);
        // The norm has no output field of its own and is returned through constant. For AND and OR
        // that output is left unwritten.
        if (type == GENCONSTR_NORM)
            put(out->constant, gc->which);
        else if (type != GENCONSTR_AND && type != GENCONSTR_OR)
            put(out->constant, gc->constant);
        break;
    case GENCONSTR_ABS:
        put(out->resvar, int(gc->resvar));
        put(out->argvar, int(gc->argvar));
        break;
    case GENCONSTR_NL:
        put(out->resvar, int(gc->resvar));
        // The node count comes back through nvars and is the length of all three arrays below.
        put(out->nvars, int(gc->nnodes));
        copy_out(out->opcode, gc->opcode, gc->nnodes);
        copy_out(out->data, gc->data, gc->nnodes);
        copy_out(out->parent, gc->parent, gc->nnodes);
        break;
    case GENCONSTR_INDICATOR:
        // The indicator reuses two outputs: resvar receives the binary column and argvar the
        // value, 0 or 1 style, it is compared with.
        put(out->resvar, int(gc->binvar));
        put(out->argvar, int(gc->binval));
        put(out->nvars, int(gc->nvars));
        copy_out(out->vars, gc->vars, gc->nvars);
        copy_out(out->coefs, gc->coefs, gc->nvars);
        put(out->sense, gc->sense);
        put(out->rhs, gc->rhs);
        break;
    case GENCONSTR_PWL:
        put(out->xvar, int(gc->xvar));
        put(out->yvar, int(gc->yvar));
        put(out->npts, int(gc->npts));
        copy_out(out->xpts, gc->xpts, gc->npts);
        copy_out(out->ypts, gc->ypts, gc->npts);
        break;
    default:  // the function constraints share one layout
        put(out->xvar, int(gc->xvar));
        put(out->yvar, int(gc->yvar));
        put(out->a, gc->a);
        put(out->ncoef, int(gc->ncoef));
        // With a coefficient count of 0, copy_out returns without touching poly.
        copy_out(out->poly, gc->poly, gc->ncoef);
        break;
    }
    return 0;
}

// The buffer must hold at least GENCONSTR_NAME_BUFFER bytes; that size, not the caller's, limits
// the writes.
int genconstr_name_or_default(Model *model, int index, char *buffer) {
    const GenConstr *gc = applied(model, index);
    // A null buffer takes precedence over a bad index when both apply.
    const int rc = buffer == nullptr ? ERR_NULL_ARGUMENT : gc == nullptr ? ERR_INDEX_OUT_OF_RANGE : 0;
    if (rc != 0) {
        set_model_error(model, rc, 1, "Failed to retrieve name for general constraint %d", index);
        return rc;
    }
    // An unnamed constraint is named after its zero-based index, so the first one becomes "gen0".
    if (gc->name == nullptr || gc->name[0] == '\0') {
        std::snprintf(buffer, GENCONSTR_NAME_BUFFER, "gen%d", index);
        return 0;
    }
    // snprintf cuts a longer name and still terminates it, which the loop below relies on. The
    // replacement is made in the copy alone: "my con:1" is returned as "my_con_1" and the stored
    // name keeps its characters.
    std::snprintf(buffer, GENCONSTR_NAME_BUFFER, "%s", gc->name);
    for (char *p = buffer; *p != '\0'; p++)
        if (*p == ':' || *p == ' ') *p = '_';
    return 0;
}

// Hands out the stored arrays without copying. The caller must not free them and may use them only
// as long as the record exists.
int genconstr_get_nl(const Model *model, int index, int *resvar, int *nnodes,
                     const int32_t **opcode, const double **data, const int32_t **parent) {
    const GenConstr *gc = applied(model, index);
    if (gc == nullptr || gc->type != GENCONSTR_NL) return ERR_DATA_NOT_AVAILABLE;
    put(resvar, int(gc->resvar));
    put(nnodes, int(gc->nnodes));
    put(opcode, static_cast<const int32_t *>(gc->opcode));
    put(data, static_cast<const double *>(gc->data));
    put(parent, static_cast<const int32_t *>(gc->parent));
    return 0;
}

int genconstr_get_pwl(const Model *model, int index, int *xvar, int *yvar, int *npts,
                      const double **xpts, const double **ypts) {
    const GenConstr *gc = applied(model, index);
    if (gc == nullptr || gc->type != GENCONSTR_PWL) return ERR_DATA_NOT_AVAILABLE;
    // Unlike the NL and function getters, this one requires all five outputs. The index and type
    // are tested first, so a wrong type is reported even when a pointer is null.
    if (xvar == nullptr || yvar == nullptr || npts == nullptr || xpts == nullptr ||
        ypts == nullptr)
        return ERR_NULL_ARGUMENT;
    *xvar = gc->xvar;
    *yvar = gc->yvar;
    *npts = gc->npts;
    *xpts = gc->xpts;
    *ypts = gc->ypts;
    return 0;
}

int genconstr_get_func(const Model *model, int index, int *xvar, int *yvar, double *a,
                       int *ncoef, const double **p, int *func_pieces, double *func_piece_length,
                       double *func_piece_error, double *func_piece_ratio, int *func_nonlinear) {
    const GenConstr *gc = applied(model, index);
    // One code covers both a bad index and a constraint that is not a function constraint.
    if (gc == nullptr || !genconstr_is_function(gc->type)) return ERR_DATA_NOT_AVAILABLE;
    put(xvar, int(gc->xvar));
    put(yvar, int(gc->yvar));
    put(a, gc->a);
    put(ncoef, int(gc->ncoef));
    put(p, static_cast<const double *>(gc->poly));
    put(func_pieces, int(gc->func_pieces));
    put(func_piece_length, gc->func_piece_length);
    put(func_piece_error, gc->func_piece_error);
    put(func_piece_ratio, gc->func_piece_ratio);
    put(func_nonlinear, int(gc->func_nonlinear));
    return 0;
}

void genconstr_coef_ranges(const ModelData *data, GenConstrCoefRanges *out) {
    // The minimum starts above the maximum, so a range that received no value can be recognised by
    // min > max.
    const GenConstrRange empty{1e100, 0.0};
    *out = GenConstrCoefRanges{empty, empty, empty, empty, empty, empty};
    if (data == nullptr || data->nl.gen_constrs == nullptr) return;
    for (int32_t i = 0; i < data->num_gen_constrs; i++) {
        const GenConstr *gc = data->nl.gen_constrs[i];
        switch (gc->type) {
        case GENCONSTR_PWL:
            // Skips the first and last breakpoints. Five points contribute numbers 1, 2 and 3, and
            // two points contribute nothing.
            for (int32_t k = 1; k + 1 < gc->npts; k++) {
                range_add(&out->pwl_x, gc->xpts[k]);
                range_add(&out->pwl_y, gc->ypts[k]);
            }
            break;
        case GENCONSTR_MAX:
            // A constant at or below minus infinity has no effect on a maximum, so it would only
            // distort the range. For MIN the test is mirrored at plus infinity.
            if (gc->constant > -MODEL_INF_BOUND && gc->constant != 0.0)
                range_add(&out->max_con, gc->constant);
            break;
        case GENCONSTR_MIN:
            if (gc->constant < MODEL_INF_BOUND && gc->constant != 0.0)
                range_add(&out->min_con, gc->constant);
            break;
        case GENCONSTR_INDICATOR:
            // Zeros are left out because a single one would pull the minimum to 0 and hide the
            // smallest real coefficient.
            for (int32_t k = 0; k < gc->nvars; k++)
                if (gc->coefs[k] != 0.0) range_add(&out->ind_coef, gc->coefs[k]);
            if (gc->rhs != 0.0) range_add(&out->ind_rhs, gc->rhs);
            break;
        default:
            break;
        }
    }
}

// Folds each record into *h in sequence, so the order of constraints and of the steps within one
// affects the result. Names are not read, so renaming a constraint leaves the value unchanged.
void genconstr_fingerprint(const ModelData *data, uint64_t *h) {
    auto step = [h](int32_t v) { fingerprint_mix_int(h, v); };
    auto mix = [h](double x) { fingerprint_fold_double(h, x); };
    for (int32_t k = 0; k < data->num_gen_constrs; k++) {
        const GenConstr *g = data->nl.gen_constrs[k];
        step(g->type);
        switch (g->type) {
        case GENCONSTR_MAX:
        case GENCONSTR_MIN:
        case GENCONSTR_NORM:
            step(g->resvar);
            for (int32_t i = 0; i < g->nvars; i++) step(g->vars[i]);
            // Picks the one parameter that matters for the type; AND and OR below have none.
            mix(g->type == GENCONSTR_NORM ? g->which : g->constant);
            break;
        case GENCONSTR_AND:
        case GENCONSTR_OR:
            step(g->resvar);
            for (int32_t i = 0; i < g->nvars; i++) step(g->vars[i]);
            break;
        case GENCONSTR_ABS:
            step(g->resvar);
            step(g->argvar);
            break;
        case GENCONSTR_NL:
            step(g->resvar);
            for (int32_t i = 0; i < g->nnodes; i++) {
                step(g->opcode[i]);
                mix(g->data[i]);
                step(g->parent[i]);
            }
            // The node count is not mixed in, so this -1 marks where the node list ends.
            step(-1);
            break;
        case GENCONSTR_INDICATOR:
            step(g->binvar);
            step(g->binval);
            for (int32_t i = 0; i < g->nvars; i++) {
                mix(g->coefs[i]);
                step(g->vars[i]);
            }
            step(g->sense);
            mix(g->rhs);
            break;
        case GENCONSTR_PWL:
            step(g->xvar);
            step(g->yvar);
            step(g->npts);
            for (int32_t i = 0; i < g->npts; i++) {
                mix(g->xpts[i]);
                mix(g->ypts[i]);
            }
            break;
        default:
            // Types beyond the function constraints add just their code and this marker, so
            // changes to their contents do not show in the fingerprint.
            if (g->type > GENCONSTR_SIGNPOW) {
                step(-1);
                break;
            }
            step(g->xvar);
            step(g->yvar);
            mix(g->a);
            step(g->ncoef);
            for (int32_t i = 0; i < g->ncoef; i++) mix(g->poly[i]);
            step(g->func_pieces);
            mix(g->func_piece_length);
            mix(g->func_piece_error);
            mix(g->func_piece_ratio);
            // The value -1 is left out altogether, so such a record contributes nothing for this
            // field.
            if (g->func_nonlinear != -1) step(g->func_nonlinear);
            break;
        }
    }
}

int64_t genconstr_element_count(const ModelData *data) {
    int64_t total = 0;
    for (int32_t k = 0; k < data->num_gen_constrs; k++) {
        const GenConstr *g = data->nl.gen_constrs[k];
        switch (g->type) {
        case GENCONSTR_MAX:
        case GENCONSTR_MIN:
        case GENCONSTR_AND:
        case GENCONSTR_OR:
        case GENCONSTR_NORM:
        case GENCONSTR_INDICATOR:
            // The extra one stands for the resultant or binary column: a MAX over three operands
            // counts 4. Widening before the addition keeps the sum out of 32-bit range limits.
            total += int64_t(g->nvars) + 1;
            break;
        case GENCONSTR_NL:
            total += int64_t(g->nnodes) + 1;
            break;
        case GENCONSTR_POLY:
            // Counts coefficients only, without the argument and resultant columns.
            total += g->ncoef;
            break;
        default:
            // PWL constraints end up here as well, so their breakpoints do not enter the count.
            total += g->type <= GENCONSTR_SIGNPOW ? 2 : 1;
            break;
        }
    }
    return total;
}

// ---- Column marks ----

namespace {

// Calls visit(column) for every column of the constraint, in the order of
// the marks: the first column, the list (or the expression's variables),
// the second column.
template <typename Visit> void genconstr_visit_cols(const GenConstr *gc, Visit visit) {
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
    case GENCONSTR_INDICATOR:
        // An indicator has no resultant; its binary column takes that place as the first one
        // visited.
        visit(gc->type == GENCONSTR_INDICATOR ? gc->binvar : gc->resvar);
        for (int32_t i = 0; i < gc->nvars; i++) visit(gc->vars[i]);
        return;
    case GENCONSTR_NL:
        visit(gc->resvar);
        // A variable node keeps its column index in the double data array, hence the conversion.
        // Other nodes hold no column and are skipped.
        for (int32_t i = 0; i < gc->nnodes; i++)
            if (gc->opcode[i] == NL_OP_VARIABLE) visit(int32_t(gc->data[i]));
        return;
    case GENCONSTR_ABS:
        visit(gc->resvar);
        visit(gc->argvar);
        return;
    default:
        // Types past the function constraints report no columns, so marking them has no effect.
        if (gc->type > GENCONSTR_SIGNPOW) return;
        visit(gc->xvar);
        visit(gc->yvar);
        return;
    }
}

}  // namespace

void genconstr_mark_vars(const GenConstr *gc, int32_t *flags, int32_t *count, int32_t *list) {
    genconstr_visit_cols(gc, [&](int32_t j) {
        // A negative entry is not a column and would index in front of the flags array.
        if (j < 0) return;
        // A column met again gets the second mark, even within one constraint: operands 3, 3, 5
        // leave 3 with both marks and 5 with the first only.
        if (flags[j] & COL_IN_GENCONSTR) {
            flags[j] |= COL_IN_GENCONSTR_MULTI;
            return;
        }
        // Reached once per column, so the list has no duplicates and follows the visiting order.
        // count is used only together with list, which is why genconstrs_mark_vars may pass null
        // for both.
        if (list != nullptr) list[(*count)++] = j;
        flags[j] |= COL_IN_GENCONSTR;
    });
}

void genconstrs_mark_vars(const Model *model, const char *selected, int32_t *flags) {
    const ModelData *d = model->data;
    if (d == nullptr || d->nl.gen_constrs == nullptr) return;
    // Marks build up over all selected constraints, and flags are not cleared first. A null
    // selection takes every constraint.
    for (int32_t i = 0; i < d->num_gen_constrs; i++)
        if (selected == nullptr || selected[i] != 0)
            genconstr_mark_vars(d->nl.gen_constrs[i], flags, nullptr, nullptr);
}

void genconstr_list_vars(const Model *model, int32_t *flags, int index, int32_t *count,
                         int32_t *list) {
    *count = 0;
    const GenConstr *gc = applied(model, index);
    if (gc == nullptr) return;
    // Only columns not yet marked are listed, so flags must come in without COL_IN_GENCONSTR set
    // for this constraint's columns.
    genconstr_mark_vars(gc, flags, count, list);
    // Resets the whole word of each listed column, not just the two marks. The array is left ready
    // for the next call, but other bits kept for those columns would be lost.
    for (int32_t k = 0; k < *count; k++) flags[list[k]] = 0;
}
