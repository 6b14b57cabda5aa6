// The nonlinear objective and constraints of a model update as commands,
// and their decoders.
#include "remote/remote_update_nl.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "runtime/alloc.h"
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
    R_NL_FUNCS = 152,
    NLFUNC_TYPE_EXPR = 6,
    NLFUNC_TYPE_POLY = 9,
};

// The sizes of one function constraint's arrays: expression nodes, and
// the values (node data or polynomial coefficients).
void item_sizes(const NLFuncConstr *f, int32_t *n, int64_t *nodes) {
    int32_t type = 0, count = 0;
    const double *coefs = nullptr;
    nlfunc_get(f, &type, nullptr, nullptr, nullptr, nullptr, &count, &coefs);
    const NLExpr *e = type == NLFUNC_TYPE_EXPR ? nlfunc_expr(f) : nullptr;
    *n = e != nullptr ? e->node_count : (type == NLFUNC_TYPE_POLY ? count : 0);
    *nodes = e != nullptr ? e->node_count : 0;
}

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

int nlfunc_list_to_remote(Env *env, RemoteConnection *conn, int handle,
                          const NLFuncConstrList *list) {
    if (list == nullptr || list->len <= 0) return 0;
    int count = list->len;
    int64_t total_nodes = 0, total_values = 0;
    for (int i = 0; i < count; i++) {
        int32_t n = 0;
        int64_t nodes = 0;
        item_sizes(list->items[i], &n, &nodes);
        total_nodes += nodes;
        total_values += n;
    }
    EnvArray<int32_t> head, sizes, opcodes, parents;
    EnvArray<double> params, values;
    EnvArray<const char *> names;
    KSM_TRY(head.reserve(env, int64_t(count) * 4));
    KSM_TRY(sizes.reserve(env, count));
    KSM_TRY(params.reserve(env, count));
    KSM_TRY(names.reserve(env, count));
    KSM_TRY(opcodes.reserve(env, total_nodes));
    KSM_TRY(parents.reserve(env, total_nodes));
    KSM_TRY(values.reserve(env, total_values));
    int64_t at_node = 0, at_value = 0;
    for (int i = 0; i < count; i++) {
        const NLFuncConstr *f = list->items[i];
        int32_t type = 0, resvar = 0, argvar = 0, n = 0;
        char sense = 0;
        double a = 0;
        const double *coefs = nullptr;
        nlfunc_get(f, &type, &sense, &resvar, &argvar, &a, &n, &coefs);
        head[4 * i] = type;
        head[4 * i + 1] = sense;
        head[4 * i + 2] = resvar;
        head[4 * i + 3] = argvar;
        params[i] = a;
        names[i] = f->name_copy;
        int64_t nodes = 0;
        item_sizes(f, &sizes[i], &nodes);
        const NLExpr *e = type == NLFUNC_TYPE_EXPR ? nlfunc_expr(f) : nullptr;
        for (int64_t k = 0; e != nullptr && k < nodes; k++) {
            opcodes[at_node] = e->opcode[k];
            parents[at_node++] = e->parent[k];
            values[at_value++] = e->data[k];
        }
        for (int k = 0; e == nullptr && k < sizes[i]; k++) values[at_value++] = coefs[k];
    }
    uint64_t packed_size = 0;
    char *packed = nullptr;
    KSM_TRY(pack_strings(env, count, names.data(), &packed_size, &packed));
    RemoteArgs a{};
    int rc = 0;
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT, 1, &count));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT_ARRAY, int64_t(count) * 4, head.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, params.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT_ARRAY, count, sizes.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT_ARRAY, total_nodes, opcodes.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT_ARRAY, total_nodes, parents.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_DOUBLE_ARRAY, total_values, values.data()));
    KSM_TRY_GOTO(remote_args_add(&a, ARG_BYTES, int64_t(packed_size), packed));
    rc = remote_call(conn, R_NL_FUNCS, nullptr, &a);
cleanup:
    env_free(env, packed);
    return rc;
}

int nlfunc_list_from_args(Model *model, const RemoteArgs *args) {
    if (args->nargs != 8 || !update_arg_is(args, 0, ARG_INT, 1)) return ERR_INVALID_ARGUMENT;
    const int count = update_arg_int(args, 0);
    if (count < 0 || !update_arg_is(args, 1, ARG_INT_ARRAY, int64_t(count) * 4) ||
        !update_arg_is(args, 2, ARG_DOUBLE_ARRAY, count) ||
        !update_arg_is(args, 3, ARG_INT_ARRAY, count) ||
        !update_arg_is(args, 4, ARG_INT_ARRAY, -1) ||
        !update_arg_is(args, 5, ARG_INT_ARRAY, args->arg[4].count) ||
        !update_arg_is(args, 6, ARG_DOUBLE_ARRAY, -1) || !update_arg_is(args, 7, ARG_BYTES, -1))
        return ERR_INVALID_ARGUMENT;
    const int32_t *head = update_arg_elements<int32_t>(args, 1);
    const double *params = update_arg_elements<double>(args, 2);
    const int32_t *sizes = update_arg_elements<int32_t>(args, 3);
    const int32_t *opcodes = update_arg_elements<int32_t>(args, 4);
    const int32_t *parents = update_arg_elements<int32_t>(args, 5);
    const double *values = update_arg_elements<double>(args, 6);
    const char *names = update_arg_elements<char>(args, 7);
    const int64_t total_nodes = args->arg[4].count, total_values = args->arg[6].count;
    const int64_t names_size = args->arg[7].count;
    int64_t at_node = 0, at_value = 0, at_name = 0;
    for (int i = 0; i < count; i++) {
        const int32_t type = head[4 * i], n = sizes[i];
        const int64_t nodes = type == NLFUNC_TYPE_EXPR ? n : 0;
        if (n < 0 || at_node + nodes > total_nodes || at_value + n > total_values ||
            at_name >= names_size ||
            std::memchr(names + at_name, '\0', size_t(names_size - at_name)) == nullptr)
            return ERR_INVALID_ARGUMENT;
        const char *name = names + at_name;
        at_name += int64_t(std::strlen(name)) + 1;
        NLFuncArgs fa{};
        fa.n = n;
        fa.opcode = nodes > 0 ? opcodes + at_node : nullptr;
        fa.parent = nodes > 0 ? parents + at_node : nullptr;
        fa.data = nodes > 0 ? values + at_value : nullptr;
        fa.coefs = type == NLFUNC_TYPE_POLY && n > 0 ? values + at_value : nullptr;
        fa.a = params[i];
        at_node += nodes;
        at_value += n;
        KSM_TRY(model_add_nlfunc(model, name[0] != '\0' ? name : nullptr, type,
                                 static_cast<char>(head[4 * i + 1]), head[4 * i + 2],
                                 head[4 * i + 3], &fa));
    }
    return 0;
}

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
