// The nonlinear objective and constraints of a model update as commands,
// and their decoders.
#include "remote/remote_update_nl.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_update.h"
#include "remote/remote_update_args.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

enum {
    R_NL_OBJECTIVE = 153,
    R_NL_ADD = 154,
    R_NL_DELETE = 155,
    R_NL_SENSE = 156,
    R_NL_RHS = 157,
    R_NL_NAME = 158,
    R_NL_IIS_FORCE = 151,
    R_NL_TAG = 142,
};

int add_expression(RemoteArgs *a, const NLExpr *e, const int *n) {
    KSM_TRY(remote_args_add(a, ARG_INT, 1, n));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, *n, e != nullptr ? e->opcode : nullptr));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, *n, e != nullptr ? e->data : nullptr));
    return remote_args_add(a, ARG_INT_ARRAY, *n, e != nullptr ? e->parent : nullptr);
}

int send_objective(RemoteConnection *conn, int handle, const NLPending *p) {
    if (p->objective == nullptr && !p->delete_objective) return 0;
    int remove = p->objective == nullptr ? 1 : 0;
    int n = p->objective != nullptr ? p->objective->node_count : 0;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &remove));
    if (!remove) KSM_TRY(add_expression(&a, p->objective, &n));
    return remote_call(conn, R_NL_OBJECTIVE, nullptr, &a);
}

int send_add(RemoteConnection *conn, int handle, const NLPending *p, int i) {
    const NLExpr *e = p->add_exprs[i];
    int n = e != nullptr ? e->node_count : 0;
    const char *name = p->add_names[i];
    const int64_t name_count = name != nullptr ? int64_t(std::strlen(name)) + 1 : 0;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(add_expression(&a, e, &n));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, 1, &p->add_senses[i]));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &p->add_rhs[i]));
    KSM_TRY(remote_args_add(&a, ARG_STRING, name_count, name));
    return remote_call(conn, R_NL_ADD, nullptr, &a);
}

// The expression of arguments first .. first + 3 (n and three arrays).
bool expression_shape(const RemoteArgs *args, int first, int *n) {
    if (!update_arg_is(args, first, ARG_INT, 1)) return false;
    *n = update_arg_int(args, first);
    return *n >= 0 && update_arg_is(args, first + 1, ARG_INT_ARRAY, *n) &&
           update_arg_is(args, first + 2, ARG_DOUBLE_ARRAY, *n) &&
           update_arg_is(args, first + 3, ARG_INT_ARRAY, *n);
}

}  // namespace

int nl_pending_to_remote(Env *env, Model *model, RemoteConnection *conn, int handle,
                         const NLPending *p) {
    (void)env;
    (void)model;
    if (p == nullptr) return 0;
    KSM_TRY(send_objective(conn, handle, p));
    for (int i = 0; i < p->num_added; i++) KSM_TRY(send_add(conn, handle, p, i));
    if (p->flags == nullptr) return 0;
    const int n = p->num_flagged;
    KSM_TRY(remote_send_marked_indices(conn, handle, p->flags, n, R_NL_DELETE));
    KSM_TRY(remote_send_marked_chars(conn, handle, p->flags, n, R_NL_SENSE, p->new_senses));
    KSM_TRY(remote_send_marked_doubles(conn, handle, p->flags, n, R_NL_RHS, p->new_rhs));
    KSM_TRY(remote_send_marked_names(conn, handle, p->flags, n, R_NL_NAME, p->new_names));
    KSM_TRY(remote_send_marked_ints(conn, handle, p->flags, n, R_NL_IIS_FORCE, p->iis_force));
    return remote_send_marked_names(conn, handle, p->flags, n, R_NL_TAG, p->new_tags);
}

int nl_objective_from_args(Model *model, const RemoteArgs *args) {
    if (!update_arg_is(args, 0, ARG_INT, 1)) return ERR_INVALID_ARGUMENT;
    if (update_arg_int(args, 0) == 1)
        return args->nargs == 1 ? KSMdelnlobj(model) : ERR_INVALID_ARGUMENT;
    int n = 0;
    if (args->nargs != 5 || !expression_shape(args, 1, &n)) return ERR_INVALID_ARGUMENT;
    return KSMsetnlobj(model, n, update_arg_elements<int32_t>(args, 2),
                       update_arg_elements<double>(args, 3), update_arg_elements<int32_t>(args, 4));
}

int nlconstr_add_from_args(Model *model, const RemoteArgs *args) {
    int n = 0;
    if (args->nargs != 7 || !expression_shape(args, 0, &n) ||
        !update_arg_is(args, 4, ARG_BYTES, 1) || !update_arg_is(args, 5, ARG_DOUBLE, 1) ||
        !update_arg_is(args, 6, ARG_STRING, -1))
        return ERR_INVALID_ARGUMENT;
    const char *name = args->arg[6].count > 0 ? update_arg_elements<char>(args, 6) : nullptr;
    if (name != nullptr && name[args->arg[6].count - 1] != '\0') return ERR_INVALID_ARGUMENT;
    return KSMaddnlconstr(
        model, n, update_arg_elements<int32_t>(args, 1), update_arg_elements<double>(args, 2),
        update_arg_elements<int32_t>(args, 3), *update_arg_elements<char>(args, 4),
        *update_arg_elements<double>(args, 5), name);
}

int nlconstr_change_from_args(Model *model, int routine, const RemoteArgs *args) {
    int k = 0;
    const int32_t *ind = nullptr;
    if (routine == R_NL_NAME || routine == R_NL_TAG) {
        EnvArray<const char *> texts;
        KSM_TRY(update_marked_texts(model->env, args, 0, &k, &texts));
        ind = update_arg_elements<int32_t>(args, 1);
        return KSMsetstrattrlist(model, routine == R_NL_NAME ? "NLCName" : "NLCTag", k, ind,
                                 const_cast<char **>(texts.data()));
    }
    const int value_type = routine == R_NL_SENSE       ? ARG_BYTES
                           : routine == R_NL_RHS       ? ARG_DOUBLE_ARRAY
                           : routine == R_NL_IIS_FORCE ? ARG_INT_ARRAY
                                                       : 0;
    if (routine != R_NL_DELETE && value_type == 0) return ERR_INVALID_ARGUMENT;
    if (!update_marked_list(args, 0, value_type, &k)) return ERR_INVALID_ARGUMENT;
    ind = update_arg_elements<int32_t>(args, 1);
    switch (routine) {
        case R_NL_DELETE: return KSMdelnlconstrs(model, k, ind);
        case R_NL_SENSE:
            return KSMsetcharattrlist(model, "NLCSense", k, ind,
                                      const_cast<char *>(update_arg_elements<char>(args, 2)));
        case R_NL_RHS:
            return KSMsetdblattrlist(model, "NLCRHS", k, ind, update_arg_elements<double>(args, 2));
        default:
            return KSMsetintattrlist(model, "IISNLConstrForce", k, ind,
                                     update_arg_elements<int32_t>(args, 2));
    }
}
