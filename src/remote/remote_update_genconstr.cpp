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
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

enum {
    R_GEN_ADD = 132,
    R_GEN_DELETE = 133,
    R_GEN_NAMES = 134,
    R_GEN_OPTION = 143,
    R_GEN_IIS_FORCE = 150,
    GEN_INTS = 11,
    GEN_DOUBLES = 9,
    GEN_ADD_ARGS = 12,  // after the handle
};

const char *const OPTION_ATTRS[FUNC_NUM_OPTIONS] = {
    "FuncPieces", "FuncPieceLength", "FuncPieceError", "FuncPieceRatio", "FuncNonlinear"};

double record_option(const GenConstr *gc, int k) {
    switch (k) {
    case FUNC_OPT_PIECES: return gc->func_pieces;
    case FUNC_OPT_PIECE_LENGTH: return gc->func_piece_length;
    case FUNC_OPT_PIECE_ERROR: return gc->func_piece_error;
    case FUNC_OPT_PIECE_RATIO: return gc->func_piece_ratio;
    default: return gc->func_nonlinear;
    }
}

int send_add(RemoteConnection *conn, int handle, const GenConstr *gc) {
    const int32_t ints[GEN_INTS] = {gc->resvar, gc->argvar, gc->nvars, gc->nnodes, gc->binvar,
                                    gc->binval, gc->sense, gc->xvar, gc->yvar, gc->npts,
                                    gc->ncoef};
    double dbls[GEN_DOUBLES] = {gc->constant, gc->which, gc->rhs, gc->a};
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) dbls[4 + k] = record_option(gc, k);
    int type = gc->type;
    const int64_t name_count = gc->name != nullptr ? int64_t(std::strlen(gc->name)) + 1 : 0;
    const int64_t ncoefs = gc->coefs != nullptr ? gc->nvars : 0;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &type));
    KSM_TRY(remote_args_add(&a, ARG_STRING, name_count, gc->name));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, GEN_INTS, ints));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, GEN_DOUBLES, dbls));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, gc->nvars, gc->vars));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, ncoefs, gc->coefs));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, gc->nnodes, gc->opcode));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, gc->nnodes, gc->data));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, gc->nnodes, gc->parent));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, gc->npts, gc->xpts));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, gc->npts, gc->ypts));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, gc->ncoef, gc->poly));
    return remote_call(conn, R_GEN_ADD, nullptr, &a);
}

int send_option(RemoteConnection *conn, int handle, const GenConstrPending *p, int option) {
    const int32_t bit = GENCONSTR_CHG_OPTION << option;
    const double *values = p->new_options[option];
    int n = p->chg_count;
    int k = 0;
    for (int i = 0; i < n; i++) k += (p->chg[i] & bit) != 0;
    if (k == 0) return 0;
    Env *env = conn->env;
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
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &option));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, k, vals.data()));
    return remote_call(conn, R_GEN_OPTION, nullptr, &a);
}

// Shape checks of the decoders.
bool has(const RemoteArgs *args, int i, int type, int64_t count) {
    if (i >= args->nargs) return false;
    const RemoteArg &a = args->arg[i];
    bool type_ok = a.type == type || (type == ARG_LONG && a.type == ARG_SIZE);
    return type_ok && (count < 0 || a.count == count) && (a.count == 0 || a.data != nullptr);
}

int scalar_int(const RemoteArgs *args, int i) {
    return *static_cast<const int32_t *>(args->arg[i].data);
}

template <typename T>
const T *elements(const RemoteArgs *args, int i) {
    return args->arg[i].count > 0 ? static_cast<const T *>(args->arg[i].data) : nullptr;
}

// k, k indices and, when value_type is not 0, k values: the shape of the
// marked-entry lists.
bool marked_list(const RemoteArgs *args, int first, int value_type, int *k) {
    if (!has(args, first, ARG_INT, 1)) return false;
    *k = scalar_int(args, first);
    if (*k < 0 || !has(args, first + 1, ARG_INT_ARRAY, *k)) return false;
    return value_type == 0 || has(args, first + 2, value_type, *k);
}

}  // namespace

int genconstr_pending_to_remote(Env *env, Model *model, RemoteConnection *conn, int handle,
                                const GenConstrPending *p) {
    (void)env;
    (void)model;
    if (p == nullptr) return 0;
    for (int i = 0; i < p->add_count; i++) KSM_TRY(send_add(conn, handle, p->adds[i]));
    if (p->chg == nullptr) return 0;
    KSM_TRY(remote_send_marked_indices(conn, handle, p->chg, p->chg_count, R_GEN_DELETE));
    KSM_TRY(remote_send_marked_names(conn, handle, p->chg, p->chg_count, R_GEN_NAMES,
                                     p->new_names));
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++)
        if (p->new_options[k] != nullptr) KSM_TRY(send_option(conn, handle, p, k));
    return remote_send_marked_ints(conn, handle, p->chg, p->chg_count, R_GEN_IIS_FORCE,
                                   p->new_iis_force);
}

int genconstr_add_from_args(Model *model, const RemoteArgs *args) {
    if (args->nargs != GEN_ADD_ARGS || !has(args, 0, ARG_INT, 1) ||
        !has(args, 1, ARG_STRING, -1) || !has(args, 2, ARG_INT_ARRAY, GEN_INTS) ||
        !has(args, 3, ARG_DOUBLE_ARRAY, GEN_DOUBLES))
        return ERR_INVALID_ARGUMENT;
    const int32_t *ints = elements<int32_t>(args, 2);
    const double *dbls = elements<double>(args, 3);
    const int nvars = ints[2], nnodes = ints[3], npts = ints[9], ncoef = ints[10];
    if (nvars < 0 || nnodes < 0 || npts < 0 || ncoef < 0 || !has(args, 4, ARG_INT_ARRAY, nvars) ||
        !has(args, 5, ARG_DOUBLE_ARRAY, -1) ||
        (args->arg[5].count != 0 && args->arg[5].count != nvars) ||
        !has(args, 6, ARG_INT_ARRAY, nnodes) || !has(args, 7, ARG_DOUBLE_ARRAY, nnodes) ||
        !has(args, 8, ARG_INT_ARRAY, nnodes) || !has(args, 9, ARG_DOUBLE_ARRAY, npts) ||
        !has(args, 10, ARG_DOUBLE_ARRAY, npts) || !has(args, 11, ARG_DOUBLE_ARRAY, ncoef))
        return ERR_INVALID_ARGUMENT;
    GenConstrArgs g{};
    g.resvar = ints[0];
    g.argvar = ints[1];
    g.nvars = nvars;
    g.vars = elements<int32_t>(args, 4);
    g.coefs = elements<double>(args, 5);
    g.nnodes = nnodes;
    g.opcode = elements<int32_t>(args, 6);
    g.data = elements<double>(args, 7);
    g.parent = elements<int32_t>(args, 8);
    g.binvar = ints[4];
    g.binval = ints[5];
    g.sense = static_cast<char>(ints[6]);
    g.xvar = ints[7];
    g.yvar = ints[8];
    g.npts = npts;
    g.xpts = elements<double>(args, 9);
    g.ypts = elements<double>(args, 10);
    g.ncoef = ncoef;
    g.poly = elements<double>(args, 11);
    g.constant = dbls[0];
    g.which = dbls[1];
    g.rhs = dbls[2];
    g.a = dbls[3];
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) g.options[k] = dbls[4 + k];
    const char *name = args->arg[1].count > 0 ? elements<char>(args, 1) : nullptr;
    return genconstr_add_pending(model, name, scalar_int(args, 0), &g);
}

int genconstr_delete_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!marked_list(args, 0, 0, &k)) return ERR_INVALID_ARGUMENT;
    return genconstr_mark_deleted(model, k, elements<int32_t>(args, 1));
}

int genconstr_names_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!marked_list(args, 0, 0, &k) || !has(args, 2, ARG_BYTES, -1)) return ERR_INVALID_ARGUMENT;
    // The block holds every entry's text in index order; take the marked
    // ones.
    const char *block = elements<char>(args, 2);
    const int64_t size = args->arg[2].count;
    const int32_t *ind = elements<int32_t>(args, 1);
    Env *env = model->env;
    EnvArray<const char *> texts;
    KSM_TRY(texts.reserve(env, k));
    int64_t pos = 0;
    int entry = 0;
    for (int i = 0; i < k; i++) {
        while (entry < ind[i]) {
            const void *end =
                pos < size ? std::memchr(block + pos, '\0', size_t(size - pos)) : nullptr;
            if (end == nullptr) return ERR_INVALID_ARGUMENT;
            pos = static_cast<const char *>(end) - block + 1;
            entry++;
        }
        if (pos >= size || std::memchr(block + pos, '\0', size_t(size - pos)) == nullptr)
            return ERR_INVALID_ARGUMENT;
        texts[i] = block + pos;
    }
    return KSMsetstrattrlist(model, "GenConstrName", k, ind, const_cast<char **>(texts.data()));
}

int genconstr_option_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!has(args, 0, ARG_INT, 1) || !marked_list(args, 1, ARG_DOUBLE_ARRAY, &k))
        return ERR_INVALID_ARGUMENT;
    const int option = scalar_int(args, 0);
    if (option < 0 || option >= FUNC_NUM_OPTIONS) return ERR_INVALID_ARGUMENT;
    const int32_t *ind = elements<int32_t>(args, 2);
    const double *values = elements<double>(args, 3);
    if (option != FUNC_OPT_PIECES && option != FUNC_OPT_NONLINEAR)
        return KSMsetdblattrlist(model, OPTION_ATTRS[option], k, ind, values);
    EnvArray<int32_t> ints;
    KSM_TRY(ints.reserve(model->env, k));
    for (int i = 0; i < k; i++) ints[i] = static_cast<int32_t>(values[i]);
    return KSMsetintattrlist(model, OPTION_ATTRS[option], k, ind, ints.data());
}

int genconstr_iis_force_from_args(Model *model, const RemoteArgs *args) {
    int k = 0;
    if (!marked_list(args, 0, ARG_INT_ARRAY, &k)) return ERR_INVALID_ARGUMENT;
    return KSMsetintattrlist(model, "IISGenConstrForce", k, elements<int32_t>(args, 1),
                             elements<int32_t>(args, 2));
}
