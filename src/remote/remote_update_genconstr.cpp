// The general constraints of a model update as commands, and their
// decoders.
#include "remote/remote_update_genconstr.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_update.h"
#include "remote/remote_update_args.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

enum {
    R_GEN_ADD = 132,
    R_GEN_DELETE = 133,
    R_GEN_NAMES = 134,
    R_GEN_OPTION = 143,
    R_GEN_IIS_FORCE = 150,
    GEN_INTS = GENCONSTR_WIRE_INTS,
    GEN_DOUBLES = GENCONSTR_WIRE_DOUBLES,
    GEN_ADD_ARGS = 12,  // after the handle
};

// Indexed by the option number that routine 143 carries, so the order must agree with the
// FUNC_OPT_ constants.
const char *const OPTION_ATTRS[FUNC_NUM_OPTIONS] = {
    "FuncPieces", "FuncPieceLength", "FuncPieceError", "FuncPieceRatio", "FuncNonlinear"};

// A k without a case of its own reads func_nonlinear, so a further option needs a case here or it
// would travel with that value.
double record_option(const GenConstr *gc, int k) {
    switch (k) {
        case FUNC_OPT_PIECES: return gc->func_pieces;
        case FUNC_OPT_PIECE_LENGTH: return gc->func_piece_length;
        case FUNC_OPT_PIECE_ERROR: return gc->func_piece_error;
        case FUNC_OPT_PIECE_RATIO: return gc->func_piece_ratio;
        default: return gc->func_nonlinear;
    }
}

}  // namespace

// Builds the twelve arguments that genconstr_args_from_remote reads back by position, so a change
// of order or length has to be made in both. The scalars are gathered in the caller's wire, which
// send_add keeps in scope until the command has gone out.
int genconstr_record_to_args(const GenConstr *gc, GenConstrWire *wire, RemoteArgs *a) {
    // The slot numbers are part of the format: slots 2, 3, 9 and 10 (nvars, nnodes, npts, ncoef)
    // give the decoder the lengths of the arrays that follow.
    const int32_t ints[GENCONSTR_WIRE_INTS] = {gc->resvar, gc->argvar, gc->nvars, gc->nnodes,
                                               gc->binvar, gc->binval, gc->sense, gc->xvar,
                                               gc->yvar,   gc->npts,   gc->ncoef};
    std::memcpy(wire->ints, ints, sizeof ints);
    const double dbls[4] = {gc->constant, gc->which, gc->rhs, gc->a};
    std::memcpy(wire->dbls, dbls, sizeof dbls);
    // Option k sits in slot 4 + k, behind constant, which, rhs and a.
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) wire->dbls[4 + k] = record_option(gc, k);
    wire->type = gc->type;
    // The count includes the terminating zero: "ab" goes as 3 and an empty name as 1, so that 0 is
    // left to mean no name at all.
    const int64_t name_count = gc->name != nullptr ? int64_t(std::strlen(gc->name)) + 1 : 0;
    // Coefficients are optional. Their count is either 0 or nvars, the two lengths the decoder
    // accepts.
    const int64_t ncoefs = gc->coefs != nullptr ? gc->nvars : 0;
    KSM_TRY(remote_args_add(a, ARG_INT, 1, &wire->type));
    KSM_TRY(remote_args_add(a, ARG_STRING, name_count, gc->name));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, GENCONSTR_WIRE_INTS, wire->ints));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, GENCONSTR_WIRE_DOUBLES, wire->dbls));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, gc->nvars, gc->vars));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, ncoefs, gc->coefs));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, gc->nnodes, gc->opcode));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, gc->nnodes, gc->data));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, gc->nnodes, gc->parent));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, gc->npts, gc->xpts));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, gc->npts, gc->ypts));
    return remote_args_add(a, ARG_DOUBLE_ARRAY, gc->ncoef, gc->poly);
}

namespace {

int send_add(const UpdateSink *s, const GenConstr *gc) {
    GenConstrWire wire{};
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(genconstr_record_to_args(gc, &wire, &a));
    return update_sink_call(s, R_GEN_ADD, &a);
}

// Counts the marked entries first, so that the arrays can be reserved at their exact size, then
// fills them in index order. Marks on entries 0 and 3 give k = 2, indices 0, 3 and the values at
// those two places. The values array must exist; the caller tests that.
int send_option(const UpdateSink *s, const GenConstrPending *p, int option) {
    // Each option has its own mark bit, the bits following one another upward from
    // GENCONSTR_CHG_OPTION.
    const int32_t bit = GENCONSTR_CHG_OPTION << option;
    const double *values = p->new_options[option];
    int n = p->chg_count;
    int k = 0;
    for (int i = 0; i < n; i++) k += (p->chg[i] & bit) != 0;
    if (k == 0) return 0;
    Env *env = s->env;
    EnvArray<int32_t> idx;
    EnvArray<double> vals;
    KSM_TRY(idx.reserve(env, k));
    KSM_TRY(vals.reserve(env, k));
    int at = 0;
    for (int i = 0; i < n; i++) {
        if ((p->chg[i] & bit) == 0) continue;
        idx[at] = i;
        vals[at] = values[i];
        at++;
    }
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &option));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, k, vals.data()));
    return update_sink_call(s, R_GEN_OPTION, &a);
}

}  // namespace

// Sends the additions first, one command each, then the changes to existing entries: deletions,
// names, options and the IIS force values. Additions do not depend on the change marks, so they go
// out even when chg is null.
int genconstr_pending_to_remote(const UpdateSink *s, const GenConstrPending *p) {
    if (p == nullptr) return 0;
    for (int i = 0; i < p->add_count; i++) KSM_TRY(send_add(s, p->adds[i]));
    if (p->chg == nullptr) return 0;
    KSM_TRY(remote_send_marked_indices(s, p->chg, p->chg_count, R_GEN_DELETE));
    KSM_TRY(
        remote_send_marked_names(s, p->chg, p->chg_count, R_GEN_NAMES, p->new_names));
    // An option without a new values array is skipped here because send_option reads the array
    // untested. The names and the IIS force values need no such test, as their senders accept
    // absent values.
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++)
        if (p->new_options[k] != nullptr) KSM_TRY(send_option(s, p, k));
    return remote_send_marked_ints(s, p->chg, p->chg_count, R_GEN_IIS_FORCE,
                                   p->new_iis_force);
}

// The reverse of genconstr_record_to_args, for a list whose model handle is no longer in front. It
// checks in two stages, since the lengths of the later arrays are known only once the integer
// block has been accepted. The outputs are written after every check has passed, and their
// pointers lead into the argument data, so they are valid only as long as that data.
int genconstr_args_from_remote(const RemoteArgs *args, int *type, const char **name,
                               GenConstrArgs *out) {
    if (args->nargs != GEN_ADD_ARGS || !update_arg_is(args, 0, ARG_INT, 1) ||
        !update_arg_is(args, 1, ARG_STRING, -1) ||
        !update_arg_is(args, 2, ARG_INT_ARRAY, GEN_INTS) ||
        !update_arg_is(args, 3, ARG_DOUBLE_ARRAY, GEN_DOUBLES))
        return ERR_INVALID_ARGUMENT;
    const int32_t *ints = update_arg_elements<int32_t>(args, 2);
    const double *dbls = update_arg_elements<double>(args, 3);
    const int nvars = ints[2], nnodes = ints[3], npts = ints[9], ncoef = ints[10];
    // Negative lengths are refused first, as update_arg_is would let them match any count. The
    // coefficients are checked for type alone and then for length: with nvars = 3 a count of 0 or
    // 3 passes, 2 does not.
    if (nvars < 0 || nnodes < 0 || npts < 0 || ncoef < 0 ||
        !update_arg_is(args, 4, ARG_INT_ARRAY, nvars) ||
        !update_arg_is(args, 5, ARG_DOUBLE_ARRAY, -1) ||
        (args->arg[5].count != 0 && args->arg[5].count != nvars) ||
        !update_arg_is(args, 6, ARG_INT_ARRAY, nnodes) ||
        !update_arg_is(args, 7, ARG_DOUBLE_ARRAY, nnodes) ||
        !update_arg_is(args, 8, ARG_INT_ARRAY, nnodes) ||
        !update_arg_is(args, 9, ARG_DOUBLE_ARRAY, npts) ||
        !update_arg_is(args, 10, ARG_DOUBLE_ARRAY, npts) ||
        !update_arg_is(args, 11, ARG_DOUBLE_ARRAY, ncoef))
        return ERR_INVALID_ARGUMENT;
    GenConstrArgs g{};
    g.resvar = ints[0];
    g.argvar = ints[1];
    g.nvars = nvars;
    g.vars = update_arg_elements<int32_t>(args, 4);
    // Becomes null when no coefficients were sent, which restores the absent array of the sender's
    // record.
    g.coefs = update_arg_elements<double>(args, 5);
    g.nnodes = nnodes;
    g.opcode = update_arg_elements<int32_t>(args, 6);
    g.data = update_arg_elements<double>(args, 7);
    g.parent = update_arg_elements<int32_t>(args, 8);
    g.binvar = ints[4];
    g.binval = ints[5];
    g.sense = static_cast<char>(ints[6]);
    g.xvar = ints[7];
    g.yvar = ints[8];
    g.npts = npts;
    g.xpts = update_arg_elements<double>(args, 9);
    g.ypts = update_arg_elements<double>(args, 10);
    g.ncoef = ncoef;
    g.poly = update_arg_elements<double>(args, 11);
    g.constant = dbls[0];
    g.which = dbls[1];
    g.rhs = dbls[2];
    g.a = dbls[3];
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) g.options[k] = dbls[4 + k];
    *name = args->arg[1].count > 0 ? update_arg_elements<char>(args, 1) : nullptr;
    *type = update_arg_int(args, 0);
    *out = g;
    return 0;
}

// The name and arrays handed to genconstr_add_pending are views into args, so args must stay alive
// until it returns.
int genconstr_add_from_args(Model *model, const RemoteArgs *args) {
    int type = 0;
    const char *name = nullptr;
    GenConstrArgs g{};
    KSM_TRY(genconstr_args_from_remote(args, &type, &name, &g));
    return genconstr_add_pending(model, name, type, &g);
}

// Makes gc a borrowed view of g: the arrays are shared, not copied, and the const_casts are there
// only because the record's fields are not const. Do not write or free through gc, nor keep it
// longer than g's arrays. The name and the function options are not carried over and keep their
// GenConstr{} values.
void genconstr_record_view(int type, const GenConstrArgs *g, GenConstr *gc) {
    *gc = GenConstr{};
    gc->type = type;
    gc->resvar = g->resvar;
    gc->argvar = g->argvar;
    gc->nvars = g->nvars;
    gc->vars = const_cast<int32_t *>(g->vars);
    gc->constant = g->constant;
    gc->which = g->which;
    gc->nnodes = g->nnodes;
    gc->opcode = const_cast<int32_t *>(g->opcode);
    gc->data = const_cast<double *>(g->data);
    gc->parent = const_cast<int32_t *>(g->parent);
    gc->binvar = g->binvar;
    gc->binval = g->binval;
    gc->coefs = const_cast<double *>(g->coefs);
    gc->sense = g->sense;
    gc->rhs = g->rhs;
    gc->xvar = g->xvar;
    gc->yvar = g->yvar;
    gc->npts = g->npts;
    gc->xpts = const_cast<double *>(g->xpts);
    gc->ypts = const_cast<double *>(g->ypts);
    gc->a = g->a;
    gc->ncoef = g->ncoef;
    gc->poly = const_cast<double *>(g->poly);
}

// An empty list is accepted: with k = 0 genconstr_mark_deleted gets a null index array.
int genconstr_delete_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!update_marked_list(args, 0, 0, &k)) return ERR_INVALID_ARGUMENT;
    return genconstr_mark_deleted(model, k, update_arg_elements<int32_t>(args, 1));
}

// The texts are pointers into the packed block inside args, so setting the names needs no copy of
// them here.
int genconstr_names_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    EnvArray<const char *> texts;
    KSM_TRY(update_marked_texts(model->env, args, 0, &k, &texts));
    return KSMsetstrattrlist(model, "GenConstrName", k, update_arg_elements<int32_t>(args, 1),
                             const_cast<char **>(texts.data()));
}

// The option number comes before the list, which shifts the list by one: k is argument 1, the
// indices argument 2 and the values argument 3.
int genconstr_option_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!update_arg_is(args, 0, ARG_INT, 1) || !update_marked_list(args, 1, ARG_DOUBLE_ARRAY, &k))
        return ERR_INVALID_ARGUMENT;
    const int option = update_arg_int(args, 0);
    // Must come before the lookups below, where the received number indexes OPTION_ATTRS.
    if (option < 0 || option >= FUNC_NUM_OPTIONS) return ERR_INVALID_ARGUMENT;
    const int32_t *ind = update_arg_elements<int32_t>(args, 2);
    const double *values = update_arg_elements<double>(args, 3);
    // The double-valued options can be set straight from the argument data; the other two need an
    // integer array first.
    if (option != FUNC_OPT_PIECES && option != FUNC_OPT_NONLINEAR)
        return KSMsetdblattrlist(model, OPTION_ATTRS[option], k, ind, values);
    EnvArray<int32_t> ints;
    KSM_TRY(ints.reserve(model->env, k));
    // All values are converted before the attribute is set, so one bad value refuses the command
    // with the model untouched.
    for (int i = 0; i < k; i++) {
        // Integer options travel as doubles; one outside the integers (or
        // NaN) has no integer value to set.
        if (!(values[i] > -2147483649.0 && values[i] < 2147483648.0)) return ERR_INVALID_ARGUMENT;
        // The cast drops the fraction, which is why the bounds lie one beyond the integer range
        // and are themselves excluded: 2147483647.5 becomes 2147483647, while 2147483648.0 is
        // refused.
        ints[i] = static_cast<int32_t>(values[i]);
    }
    return KSMsetintattrlist(model, OPTION_ATTRS[option], k, ind, ints.data());
}

// These values already travel as integers, so they go to the attribute call without the conversion
// that the integer options need.
int genconstr_iis_force_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!update_marked_list(args, 0, ARG_INT_ARRAY, &k)) return ERR_INVALID_ARGUMENT;
    return KSMsetintattrlist(model, "IISGenConstrForce", k, update_arg_elements<int32_t>(args, 1),
                             update_arg_elements<int32_t>(args, 2));
}
