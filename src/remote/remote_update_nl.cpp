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

// The R_ values are the command numbers listed in the header, and the two types are compared with
// values that travel in the commands, so both ends have to agree on them.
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

// Types whose record carries the parameter a (EXPA, LOGA, POW, SIGNPOW).
bool nlfunc_type_has_param(int32_t type) {
    // The sender and nlfunc_add_from_args both ask this function, which keeps them agreed on
    // whether a sixth argument follows. Type 14 has one; type 12 ends after five.
    return type == 11 || type == 13 || type == 14 || type == 20;
}

// The order is opcodes, data, parents, which expression_shape expects. A null expression must come
// with a count of 0, since its arrays are then null. The count is passed by address, so the
// caller's variable has to outlive the argument list.
int add_expression(RemoteArgs *a, const NLExpr *e, const int *n) {
    KSM_TRY(remote_args_add(a, ARG_INT, 1, n));
    KSM_TRY(remote_args_add(a, ARG_INT_ARRAY, *n, e != nullptr ? e->opcode : nullptr));
    KSM_TRY(remote_args_add(a, ARG_DOUBLE_ARRAY, *n, e != nullptr ? e->data : nullptr));
    return remote_args_add(a, ARG_INT_ARRAY, *n, e != nullptr ? e->parent : nullptr);
}

int send_objective(const UpdateSink *s, const NLPending *p) {
    if (p->objective == nullptr && !p->delete_objective) return 0;
    // A new objective takes precedence over the delete mark: if both are pending, remove is 0 and
    // the expression is sent.
    int remove = p->objective == nullptr ? 1 : 0;
    int n = p->objective != nullptr ? p->objective->node_count : 0;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &remove));
    if (!remove) KSM_TRY(add_expression(&a, p->objective, &n));
    return update_sink_call(s, R_NL_OBJECTIVE, &a);
}

int send_add(const UpdateSink *s, const NLPending *p, int i) {
    const NLExpr *e = p->add_exprs[i];
    int n = e != nullptr ? e->node_count : 0;
    const char *name = p->add_names[i];
    // The count includes the terminating zero, so "abc" gives 4, an empty name 1 and no name 0;
    // the receiver can tell the last two apart.
    const int64_t name_count = name != nullptr ? int64_t(std::strlen(name)) + 1 : 0;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(add_expression(&a, e, &n));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, 1, &p->add_senses[i]));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &p->add_rhs[i]));
    KSM_TRY(remote_args_add(&a, ARG_STRING, name_count, name));
    return update_sink_call(s, R_NL_ADD, &a);
}

// The expression of arguments first .. first + 3 (n and three arrays).
bool expression_shape(const RemoteArgs *args, int first, int *n) {
    // The type is checked before the value is read, and the sign before n is used as a length. A
    // negative length has to be refused first because -1 asks update_arg_is to accept any count.
    if (!update_arg_is(args, first, ARG_INT, 1)) return false;
    *n = update_arg_int(args, first);
    return *n >= 0 && update_arg_is(args, first + 1, ARG_INT_ARRAY, *n) &&
           update_arg_is(args, first + 2, ARG_DOUBLE_ARRAY, *n) &&
           update_arg_is(args, first + 3, ARG_INT_ARRAY, *n);
}

}  // namespace

int nlfunc_items_send(const UpdateSink *s, int routine, int count,
                      const NLFuncConstr *const *items) {
    // Each item becomes its own command, so the items before a failing one have already been
    // passed to the sink.
    for (int i = 0; i < count; i++) {
        const NLFuncConstr *f = items[i];
        int32_t type = 0, resvar = 0, argvar = 0, n = 0;
        char sense = 0;
        double a = 0;
        const double *coefs = nullptr;
        nlfunc_get(f, &type, &sense, &resvar, &argvar, &a, &n, &coefs);
        // Accepts 6 and 9 to 20; 7 and 8, for instance, are refused before any argument of this
        // item is built.
        if (type != NLFUNC_TYPE_EXPR && (type < 9 || type > 20)) return ERR_INVALID_ARGUMENT;
        const char *name = f->name_copy;
        const int64_t name_count = name != nullptr ? int64_t(std::strlen(name)) + 1 : 0;
        RemoteArgs args{};
        KSM_TRY(update_sink_head(s, &args));
        KSM_TRY(remote_args_add(&args, ARG_BYTES, name_count, name));
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &type));
        KSM_TRY(remote_args_add(&args, ARG_CHAR, 1, &sense));
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &resvar));
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &argvar));
        // These arrays go as opcodes, parents, data, whereas add_expression puts data second, so
        // that helper cannot be used here. The count from nlfunc_get is replaced by the node
        // count, or 0 without an expression.
        if (type == NLFUNC_TYPE_EXPR) {
            const NLExpr *e = nlfunc_expr(f);
            n = e != nullptr ? e->node_count : 0;
            KSM_TRY(remote_args_add(&args, ARG_INT, 1, &n));
            KSM_TRY(remote_args_add(&args, ARG_INT_ARRAY, n, e != nullptr ? e->opcode : nullptr));
            KSM_TRY(remote_args_add(&args, ARG_INT_ARRAY, n, e != nullptr ? e->parent : nullptr));
            KSM_TRY(remote_args_add(&args, ARG_DOUBLE_ARRAY, n, e != nullptr ? e->data : nullptr));
        } else if (type == NLFUNC_TYPE_POLY) {
            KSM_TRY(remote_args_add(&args, ARG_INT, 1, &n));
            KSM_TRY(remote_args_add(&args, ARG_DOUBLE_ARRAY, n, coefs));
        } else if (nlfunc_type_has_param(type)) {
            KSM_TRY(remote_args_add(&args, ARG_DOUBLE, 1, &a));
        }
        KSM_TRY(update_sink_call(s, routine, &args));
    }
    return 0;
}

int nlfunc_list_to_remote(const UpdateSink *s, const NLFuncConstrList *list) {
    if (list == nullptr || list->len <= 0) return 0;
    return nlfunc_items_send(s, R_NL_FUNCS, list->len, list->items);
}

int nlfunc_add_from_args(Model *model, const RemoteArgs *args) {
    // Checks the five arguments shared by all types; nargs is tested first so that the later
    // positions exist. The name may have any length.
    if (args->nargs < 5 || !update_arg_is(args, 0, ARG_BYTES, -1) ||
        !update_arg_is(args, 1, ARG_INT, 1) || !update_arg_is(args, 2, ARG_CHAR, 1) ||
        !update_arg_is(args, 3, ARG_INT, 1) || !update_arg_is(args, 4, ARG_INT, 1))
        return ERR_INVALID_ARGUMENT;
    const int64_t name_count = args->arg[0].count;
    const char *name = name_count > 0 ? update_arg_elements<char>(args, 0) : nullptr;
    // The name is used as a C string from here on, so its last byte must be zero. The test runs
    // only for a positive count, which keeps the index from becoming -1.
    if (name != nullptr && name[name_count - 1] != '\0') return ERR_INVALID_ARGUMENT;
    const int32_t type = update_arg_int(args, 1);
    const char sense = *update_arg_elements<char>(args, 2);
    const int32_t resvar = update_arg_int(args, 3);
    int32_t argvar = update_arg_int(args, 4);
    NLFuncArgs fa{};
    if (type == NLFUNC_TYPE_EXPR) {
        // The number of arguments must match exactly: five shared ones, the count and three arrays
        // make 9.
        if (args->nargs != 9 || !update_arg_is(args, 5, ARG_INT, 1)) return ERR_INVALID_ARGUMENT;
        fa.n = update_arg_int(args, 5);
        if (fa.n < 0 || !update_arg_is(args, 6, ARG_INT_ARRAY, fa.n) ||
            !update_arg_is(args, 7, ARG_INT_ARRAY, fa.n) ||
            !update_arg_is(args, 8, ARG_DOUBLE_ARRAY, fa.n))
            return ERR_INVALID_ARGUMENT;
        fa.opcode = update_arg_elements<int32_t>(args, 6);
        fa.parent = update_arg_elements<int32_t>(args, 7);
        fa.data = update_arg_elements<double>(args, 8);
        // An expression has no single argument variable, so whatever number was sent is replaced
        // by -1.
        argvar = -1;
    } else if (type == NLFUNC_TYPE_POLY) {
        if (args->nargs != 7 || !update_arg_is(args, 5, ARG_INT, 1)) return ERR_INVALID_ARGUMENT;
        fa.n = update_arg_int(args, 5);
        if (fa.n < 0 || !update_arg_is(args, 6, ARG_DOUBLE_ARRAY, fa.n))
            return ERR_INVALID_ARGUMENT;
        fa.coefs = update_arg_elements<double>(args, 6);
    } else if (type >= 9 && type <= 20 && nlfunc_type_has_param(type)) {
        if (args->nargs != 6 || !update_arg_is(args, 5, ARG_DOUBLE, 1)) return ERR_INVALID_ARGUMENT;
        fa.a = *update_arg_elements<double>(args, 5);
    } else if (type < 9 || type > 20 || args->nargs != 5) {
        return ERR_INVALID_ARGUMENT;
    }
    // Fields of fa that the type doesn't use are still zero or null from its initialization, and
    // its arrays point into args, which must stay alive during this call.
    return model_add_nlfunc(model, name, type, sense, resvar, argvar, &fa);
}

int nl_pending_to_remote(const UpdateSink *s, const NLPending *p) {
    if (p == nullptr) return 0;
    KSM_TRY(send_objective(s, p));
    for (int i = 0; i < p->num_added; i++) KSM_TRY(send_add(s, p, i));
    // Without flags no existing constraint is changed, but the objective and the additions above
    // have already been sent.
    if (p->flags == nullptr) return 0;
    const int n = p->num_flagged;
    // The six calls share one flags array of n entries, and each sends its own kind of change
    // together with the matching array of new values.
    KSM_TRY(remote_send_marked_indices(s, p->flags, n, R_NL_DELETE));
    KSM_TRY(remote_send_marked_chars(s, p->flags, n, R_NL_SENSE, p->new_senses));
    KSM_TRY(remote_send_marked_doubles(s, p->flags, n, R_NL_RHS, p->new_rhs));
    KSM_TRY(remote_send_marked_names(s, p->flags, n, R_NL_NAME, p->new_names));
    KSM_TRY(remote_send_marked_ints(s, p->flags, n, R_NL_IIS_FORCE, p->iis_force));
    return remote_send_marked_names(s, p->flags, n, R_NL_TAG, p->new_tags);
}

int nl_objective_from_args(Model *model, const RemoteArgs *args) {
    if (!update_arg_is(args, 0, ARG_INT, 1)) return ERR_INVALID_ARGUMENT;
    // Only the value 1 deletes, and then nothing may follow it; other values take the expression
    // path below.
    if (update_arg_int(args, 0) == 1)
        return args->nargs == 1 ? KSMdelnlobj(model) : ERR_INVALID_ARGUMENT;
    int n = 0;
    // The expression starts at argument 1, so its count is there and its arrays are at 2, 3 and 4,
    // five arguments in all.
    if (args->nargs != 5 || !expression_shape(args, 1, &n)) return ERR_INVALID_ARGUMENT;
    return KSMsetnlobj(model, n, update_arg_elements<int32_t>(args, 2),
                       update_arg_elements<double>(args, 3), update_arg_elements<int32_t>(args, 4));
}

int nlconstr_add_from_args(Model *model, const RemoteArgs *args) {
    int n = 0;
    // The expression takes arguments 0 to 3, followed by sense, right-hand side and name.
    // expression_shape also sets n, which the call below needs.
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
    // Names and tags arrive as packed text and need unpacking into one pointer per entry, so they
    // leave the common path here. The pointer array lives until the attribute call returns.
    if (routine == R_NL_NAME || routine == R_NL_TAG) {
        EnvArray<const char *> texts;
        KSM_TRY(update_marked_texts(model->env, args, 0, &k, &texts));
        ind = update_arg_elements<int32_t>(args, 1);
        return KSMsetstrattrlist(model, routine == R_NL_NAME ? "NLCName" : "NLCTag", k, ind,
                                 const_cast<char **>(texts.data()));
    }
    // A value type of 0 means that no value list follows. That is right for deletions only, so the
    // next test refuses any other routine that ends up with 0.
    const int value_type = routine == R_NL_SENSE       ? ARG_BYTES
                           : routine == R_NL_RHS       ? ARG_DOUBLE_ARRAY
                           : routine == R_NL_IIS_FORCE ? ARG_INT_ARRAY
                                                       : 0;
    if (routine != R_NL_DELETE && value_type == 0) return ERR_INVALID_ARGUMENT;
    // This check sets k and must come before the arguments are read: indices are taken from
    // argument 1 and values from argument 2.
    if (!update_marked_list(args, 0, value_type, &k)) return ERR_INVALID_ARGUMENT;
    ind = update_arg_elements<int32_t>(args, 1);
    switch (routine) {
        case R_NL_DELETE: return KSMdelnlconstrs(model, k, ind);
        case R_NL_SENSE:
            return KSMsetcharattrlist(model, "NLCSense", k, ind,
                                      const_cast<char *>(update_arg_elements<char>(args, 2)));
        case R_NL_RHS:
            return KSMsetdblattrlist(model, "NLCRHS", k, ind, update_arg_elements<double>(args, 2));
        // Only R_NL_IIS_FORCE gets here: names and tags returned earlier, and unknown routines
        // were refused above.
        default:
            return KSMsetintattrlist(model, "IISNLConstrForce", k, ind,
                                     update_arg_elements<int32_t>(args, 2));
    }
}
