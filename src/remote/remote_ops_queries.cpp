// Model queries and name lookups of a remote model: the coefficient
// (routine 18), rows and columns (19, 20), the quadratic objective (22), a
// quadratic constraint (23), SOS constraints (21), a piecewise-linear
// objective (56), expression trees (86, 87) and
// the index of a named variable, constraint, quadratic constraint or
// nonlinear constraint (24, 25, 70, 88).  Each reply is read by its shape
// before anything is copied out.
#include <cstdlib>
#include <cstring>

#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "remote/remote_cache.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_model.h"
#include "remote/remote_ops.h"
#include "remote/remote_query.h"
#include "remote/remote_update_genconstr.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

enum {
    ROUTINE_GET_COEFF = 18,
    ROUTINE_XGET_CONSTRS = 19,
    ROUTINE_XGET_VARS = 20,
    ROUTINE_GET_SOS = 21,
    ROUTINE_GET_Q = 22,
    ROUTINE_GET_QCONSTR = 23,
    ROUTINE_GET_PWL = 56,
    ROUTINE_GET_GENCONSTR = 59,
    ROUTINE_GET_JSON_SOLUTION = 69,
    ROUTINE_GET_NL_OBJ = 86,
    ROUTINE_GET_NL_CONSTR = 87,
    ROUTINE_VAR_BY_NAME = 24,
    ROUTINE_CONSTR_BY_NAME = 25,
    ROUTINE_QCONSTR_BY_NAME = 70,
    ROUTINE_NLCONSTR_BY_NAME = 88,
};

int32_t reply_int(RemoteConnection *conn, int k) {
    return *static_cast<const int32_t *>(conn->reply.data[k]);
}

// The reply's status after checking the first n arguments against shape.
int checked_status(RemoteConnection *conn, int n, const RemoteReplyShape *shape) {
    KSM_TRY(remote_reply_check(conn, n, shape));
    return reply_int(conn, 0);
}

// The status and the element count (of count_type, ARG_INT or ARG_LONG) of
// a reply that starts with them: the status when it is not 0, else 10022
// for a negative count or, when bound >= 0, one past what the caller's
// arrays hold (`what` names the elements in the error text).
int checked_count(RemoteConnection *conn, int count_type, int64_t bound, const char *what,
                  int64_t *count) {
    const RemoteReplyShape head[2] = {{ARG_INT, 1}, {count_type, 1}};
    KSM_TRY(checked_status(conn, 2, head));
    const int64_t n = count_type == ARG_LONG ? *static_cast<const int64_t *>(conn->reply.data[1])
                                             : reply_int(conn, 1);
    if (n < 0 || (bound >= 0 && n > bound)) {
        remote_error_text(conn, "Unrecognized response, %lld %s", static_cast<long long>(n), what);
        return ERR_NETWORK;
    }
    *count = n;
    return 0;
}

// One array of a query reply and where it goes: its wire type, element
// count and element size.
struct ReplyArray {
    int type;
    int64_t count;
    size_t size;
    void *out;
};

// Checks the reply held, the status and the count (of count_type) and then
// n arrays, against their shapes, and copies each array that has elements
// to its destination: 10022 with nothing copied when the shape differs.
int copy_reply_arrays(RemoteConnection *conn, int count_type, int n, const ReplyArray *arrays) {
    RemoteReplyShape shape[8] = {{ARG_INT, 1}, {count_type, 1}};
    for (int k = 0; k < n; k++) shape[2 + k] = {arrays[k].type, arrays[k].count};
    KSM_TRY(remote_reply_check(conn, 2 + n, shape));
    for (int k = 0; k < n; k++)
        if (arrays[k].count > 0)
            std::memcpy(arrays[k].out, conn->reply.data[2 + k],
                        size_t(arrays[k].count) * arrays[k].size);
    return 0;
}

// The bound of a query that fills the caller's arrays: what the caller's
// size query answered (kept by remote_size_note), else the answer to a size
// query made now (`ask`, which writes the counts).  count1 may be null.
template <typename Ask>
int size_bound(Model *model, int kind, int key0, int key1, int64_t *count0, int64_t *count1,
               Ask ask) {
    if (remote_size_lookup(model, kind, key0, key1, count0, count1)) return 0;
    int64_t unused = 0;
    return ask(count0, count1 != nullptr ? count1 : &unused);
}

}  // namespace

int remote_get_coeff(Model *model, int row, int col, double *value) {
    return remote_query(model, ROUTINE_GET_COEFF, 2, {remote_int_arg(&row), remote_int_arg(&col)},
                        [&](RemoteConnection *conn) -> int {
                            const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_DOUBLE, 1}};
                            KSM_TRY(checked_status(conn, 2, shape));
                            *value = *static_cast<const double *>(conn->reply.data[1]);
                            return 0;
                        });
}

int remote_xget(Model *model, int rows, size_t *numnz, size_t *beg, int *ind, double *val,
                int start, int len) {
    const int32_t wanted = beg != nullptr && ind != nullptr && val != nullptr;
    const int routine = rows ? ROUTINE_XGET_CONSTRS : ROUTINE_XGET_VARS;
    return remote_query(
        model, routine, 5, {remote_int_arg(&start), remote_int_arg(&len), remote_int_arg(&wanted)},
        [&](RemoteConnection *conn) -> int {
            // The caller's arrays are sized by the model's nonzero count: a
            // reply claiming more is refused before anything is copied.
            int64_t nz = 0;
            KSM_TRY(checked_count(conn, ARG_LONG, model->data->num_nzs, "nonzeros", &nz));
            if (wanted) {
                const RemoteReplyShape body[5] = {{ARG_INT, 1},
                                                  {ARG_LONG, 1},
                                                  {ARG_LONG_ARRAY, len},
                                                  {ARG_INT_ARRAY, nz},
                                                  {ARG_DOUBLE_ARRAY, nz}};
                KSM_TRY(remote_reply_check(conn, 5, body));
                const int64_t *b = static_cast<const int64_t *>(conn->reply.data[2]);
                for (int k = 0; k < len; k++) {
                    if (b[k] < (k > 0 ? b[k - 1] : 0) || b[k] > nz) {
                        remote_error_text(conn, "Unrecognized response, begin %d is %lld", k,
                                          static_cast<long long>(b[k]));
                        return ERR_NETWORK;
                    }
                }
                for (int k = 0; k < len; k++) beg[k] = size_t(b[k]);
                if (nz > 0) {
                    std::memcpy(ind, conn->reply.data[3], size_t(nz) * sizeof(int));
                    std::memcpy(val, conn->reply.data[4], size_t(nz) * sizeof(double));
                }
            }
            *numnz = size_t(nz);
            return 0;
        });
}

int remote_get_q(Model *model, int *numqnz, int *qrow, int *qcol, double *qval) {
    const int32_t wanted = qrow != nullptr && qcol != nullptr && qval != nullptr;
    return remote_query(model, ROUTINE_GET_Q, 5, {remote_int_arg(&wanted)},
                        [&](RemoteConnection *conn) -> int {
                            // As for the rows: no more terms than the model's count.
                            int64_t n = 0;
                            KSM_TRY(checked_count(conn, ARG_INT, model->data->num_qnzs,
                                                  "quadratic terms", &n));
                            if (wanted && n > 0) {
                                const ReplyArray arrays[3] = {
                                    {ARG_INT_ARRAY, n, sizeof(int), qrow},
                                    {ARG_INT_ARRAY, n, sizeof(int), qcol},
                                    {ARG_DOUBLE_ARRAY, n, sizeof(double), qval}};
                                KSM_TRY(copy_reply_arrays(conn, ARG_INT, 3, arrays));
                            }
                            *numqnz = int(n);
                            return 0;
                        });
}

int remote_index_by_name(Model *model, int kind, const char *name, int *index) {
    static const int ROUTINES[4] = {ROUTINE_VAR_BY_NAME, ROUTINE_CONSTR_BY_NAME,
                                    ROUTINE_QCONSTR_BY_NAME, ROUTINE_NLCONSTR_BY_NAME};
    if (kind < 0 || kind > 3) return ERR_INVALID_ARGUMENT;
    if (name == nullptr) return ERR_NULL_ARGUMENT;
    const RemoteArg text{ARG_STRING, int64_t(std::strlen(name)) + 1, name};
    return remote_query(model, ROUTINES[kind], 2, {text}, [&](RemoteConnection *conn) -> int {
        const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_INT, 1}};
        KSM_TRY(checked_status(conn, 2, shape));
        *index = reply_int(conn, 1);
        return 0;
    });
}

int remote_get_pwl_obj(Model *model, int var, int *npts, double *x, double *y) {
    const int32_t wanted = x != nullptr && y != nullptr;
    // The caller's arrays hold what the size query answered.
    int64_t bound = -1;
    if (wanted)
        KSM_TRY(size_bound(model, REMOTE_SIZE_PWL, var, 0, &bound, nullptr,
                           [&](int64_t *points, int64_t *) {
                               int asked = 0;
                               KSM_TRY(remote_get_pwl_obj(model, var, &asked, nullptr, nullptr));
                               *points = asked;
                               return 0;
                           }));
    return remote_query(
        model, ROUTINE_GET_PWL, 4, {remote_int_arg(&var), remote_int_arg(&wanted)},
        [&](RemoteConnection *conn) -> int {
            int64_t n = 0;
            KSM_TRY(checked_count(conn, ARG_INT, bound, "points", &n));
            if (wanted && n > 0) {
                const ReplyArray arrays[2] = {{ARG_DOUBLE_ARRAY, n, sizeof(double), x},
                                              {ARG_DOUBLE_ARRAY, n, sizeof(double), y}};
                KSM_TRY(copy_reply_arrays(conn, ARG_INT, 2, arrays));
            }
            if (!wanted) remote_size_note(model, REMOTE_SIZE_PWL, var, 0, n, 0);
            *npts = int(n);
            return 0;
        });
}

int remote_get_nl(Model *model, int index, int *n, int *opcode, double *data, int *parent) {
    const int32_t wanted = opcode != nullptr && data != nullptr && parent != nullptr;
    auto read = [&](RemoteConnection *conn) -> int {
        int64_t nodes = 0;
        KSM_TRY(checked_count(conn, ARG_INT, -1, "expression nodes", &nodes));
        if (wanted) {
            // As for a local model: the arrays hold exactly the tree's nodes.
            if (*n != nodes) return ERR_INVALID_ARGUMENT;
            if (nodes > 0) {
                const ReplyArray arrays[3] = {{ARG_INT_ARRAY, nodes, sizeof(int), opcode},
                                              {ARG_DOUBLE_ARRAY, nodes, sizeof(double), data},
                                              {ARG_INT_ARRAY, nodes, sizeof(int), parent}};
                KSM_TRY(copy_reply_arrays(conn, ARG_INT, 3, arrays));
            }
        }
        *n = int(nodes);
        return 0;
    };
    // The objective's tree has no index argument.
    if (index < 0)
        return remote_query(model, ROUTINE_GET_NL_OBJ, 5, {remote_int_arg(&wanted)}, read);
    return remote_query(model, ROUTINE_GET_NL_CONSTR, 5,
                        {remote_int_arg(&index), remote_int_arg(&wanted)}, read);
}

int remote_get_sos(Model *model, int *members, int *types, int *beg, int *ind, double *weight,
                   int start, int len) {
    const int32_t wanted =
        types != nullptr && beg != nullptr && ind != nullptr && weight != nullptr;
    // The caller's member arrays hold what the size query answered.
    int64_t bound = -1;
    if (wanted)
        KSM_TRY(size_bound(model, REMOTE_SIZE_SOS, start, len, &bound, nullptr,
                           [&](int64_t *count, int64_t *) {
                               int asked = 0;
                               KSM_TRY(remote_get_sos(model, &asked, nullptr, nullptr, nullptr,
                                                      nullptr, start, len));
                               *count = asked;
                               return 0;
                           }));
    return remote_query(
        model, ROUTINE_GET_SOS, 6,
        {remote_int_arg(&start), remote_int_arg(&len), remote_int_arg(&wanted)},
        [&](RemoteConnection *conn) -> int {
            int64_t n = 0;
            KSM_TRY(checked_count(conn, ARG_INT, bound, "SOS members", &n));
            if (wanted) {
                const ReplyArray arrays[4] = {{ARG_INT_ARRAY, len, sizeof(int), types},
                                              {ARG_INT_ARRAY, len, sizeof(int), beg},
                                              {ARG_INT_ARRAY, n, sizeof(int), ind},
                                              {ARG_DOUBLE_ARRAY, n, sizeof(double), weight}};
                KSM_TRY(copy_reply_arrays(conn, ARG_INT, 4, arrays));
            } else {
                remote_size_note(model, REMOTE_SIZE_SOS, start, len, n, 0);
            }
            *members = int(n);
            return 0;
        });
}

int remote_get_qconstr(Model *model, int index, int *numlnz, int *lind, double *lval,
                       int *numqnz, int *qrow, int *qcol, double *qval) {
    const int32_t wanted = lind != nullptr || lval != nullptr || qrow != nullptr ||
                           qcol != nullptr || qval != nullptr;
    int64_t lbound = 0, qbound = 0;
    if (wanted)
        KSM_TRY(size_bound(model, REMOTE_SIZE_QCONSTR, index, 0, &lbound, &qbound,
                           [&](int64_t *linear, int64_t *quadratic) {
                               int nl = 0, nq = 0;
                               KSM_TRY(remote_get_qconstr(model, index, &nl, nullptr, nullptr,
                                                          &nq, nullptr, nullptr, nullptr));
                               *linear = nl;
                               *quadratic = nq;
                               return 0;
                           }));
    return remote_query(
        model, ROUTINE_GET_QCONSTR, 8, {remote_int_arg(&index), remote_int_arg(&wanted)},
        [&](RemoteConnection *conn) -> int {
            // The two counts first (the arrays between them of any size).
            const RemoteReplyShape head[5] = {{ARG_INT, 1},
                                              {ARG_INT, 1},
                                              {ARG_INT_ARRAY, -1},
                                              {ARG_DOUBLE_ARRAY, -1},
                                              {ARG_INT, 1}};
            KSM_TRY(checked_status(conn, 5, head));
            const int nl = reply_int(conn, 1), nq = reply_int(conn, 4);
            // The caller's arrays hold what the size query answered.
            if (nl < 0 || nq < 0 || (wanted && (nl > lbound || nq > qbound))) {
                remote_error_text(conn, "Unrecognized response, %d linear and %d quadratic terms",
                                  nl, nq);
                return ERR_NETWORK;
            }
            if (wanted) {
                const RemoteReplyShape shape[8] = {{ARG_INT, 1},          {ARG_INT, 1},
                                                   {ARG_INT_ARRAY, nl},   {ARG_DOUBLE_ARRAY, nl},
                                                   {ARG_INT, 1},          {ARG_INT_ARRAY, nq},
                                                   {ARG_INT_ARRAY, nq},   {ARG_DOUBLE_ARRAY, nq}};
                KSM_TRY(remote_reply_check(conn, 8, shape));
                // Each array the caller gave, by its reply argument.
                const struct {
                    int arg;
                    int64_t count;
                    size_t size;
                    void *out;
                } given[5] = {{2, nl, sizeof(int), lind},
                              {3, nl, sizeof(double), lval},
                              {5, nq, sizeof(int), qrow},
                              {6, nq, sizeof(int), qcol},
                              {7, nq, sizeof(double), qval}};
                for (const auto &g : given)
                    if (g.out != nullptr && g.count > 0)
                        std::memcpy(g.out, conn->reply.data[g.arg], size_t(g.count) * g.size);
            } else {
                remote_size_note(model, REMOTE_SIZE_QCONSTR, index, 0, nl, nq);
            }
            *numlnz = nl;
            *numqnz = nq;
            return 0;
        });
}

int remote_get_json_solution(Model *model, char **text) {
    *text = nullptr;
    auto read = [&](RemoteConnection *conn) -> int {
        const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_STRING, -1}};
        KSM_TRY(checked_status(conn, 2, shape));
        // The text up to its end or its first NUL, whichever comes first.
        const int64_t count = conn->reply.count[1];
        const char *reply = static_cast<const char *>(conn->reply.data[1]);
        const size_t length = reply != nullptr ? strnlen(reply, size_t(count)) : 0;
        if (length == 0) return 0;  // an empty reply: no buffer
        char *copy = static_cast<char *>(std::malloc(length + 1));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, reply, length);
        copy[length] = '\0';
        *text = copy;
        return 0;
    };
    return remote_query(model, ROUTINE_GET_JSON_SOLUTION, 2, {}, read);
}

namespace {

// The elements of a general constraint that its query copies into the
// caller's arrays: operands or terms, expression nodes, points, or
// polynomial coefficients by its type.
int64_t genconstr_copied_count(const GenConstr &gc) {
    switch (gc.type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
    case GENCONSTR_INDICATOR: return gc.nvars;
    case GENCONSTR_ABS: return 0;
    case GENCONSTR_NL: return gc.nnodes;
    case GENCONSTR_PWL: return gc.npts;
    default: return gc.ncoef;
    }
}

bool genconstr_arrays_given(const GenConstrOutputs *q) {
    return q->vars != nullptr || q->coefs != nullptr || q->opcode != nullptr ||
           q->data != nullptr || q->parent != nullptr || q->xpts != nullptr ||
           q->ypts != nullptr || q->poly != nullptr;
}

// One round of routine 59: the constraint copied into q, its element count
// into *count; with arrays, a reply of more elements than bound is 10022.
int fetch_genconstr(Model *model, int index, int type, const GenConstrOutputs *q, bool arrays,
                    int64_t bound, int64_t *count) {
    auto body = [&](RemoteConnection *conn, const RemoteArgs *args) -> int {
        // The status first, then the constraint in the list form of its
        // update command.
        KSM_TRY(remote_call_reply(conn, ROUTINE_GET_GENCONSTR, nullptr, args));
        KSM_TRY(remote_receive(conn, -1, -1));
        RemoteArgs reply{};
        for (int k = 0; k < conn->reply.nargs; k++)
            KSM_TRY(remote_args_add(&reply, conn->reply.type[k], conn->reply.count[k],
                                    conn->reply.data[k]));
        int got_type = 0;
        const char *name = nullptr;
        GenConstrArgs g{};
        if (genconstr_args_from_remote(&reply, &got_type, &name, &g) != 0) {
            remote_error_text(conn, "Unrecognized response, general constraint %d", index);
            return ERR_NETWORK;
        }
        GenConstr gc{};
        genconstr_record_view(got_type, &g, &gc);
        *count = genconstr_copied_count(gc);
        // The caller's arrays hold what the size query answered.
        if (arrays && *count > bound) {
            remote_error_text(conn, "Unrecognized response, %lld elements of general constraint %d",
                              static_cast<long long>(*count), index);
            return ERR_NETWORK;
        }
        return genconstr_get_data(model, &gc, type, q);
    };
    return remote_model_op(model, {remote_int_arg(&index)}, body);
}

}  // namespace

int remote_get_genconstr(Model *model, int index, int type, const GenConstrOutputs *q) {
    const bool arrays = genconstr_arrays_given(q);
    int64_t bound = 0, count = 0;
    if (arrays)
        KSM_TRY(size_bound(model, REMOTE_SIZE_GENCONSTR, index, 0, &bound, nullptr,
                           [&](int64_t *asked, int64_t *) {
                               const GenConstrOutputs none{};
                               return fetch_genconstr(model, index, type, &none, false, 0, asked);
                           }));
    KSM_TRY(fetch_genconstr(model, index, type, q, arrays, bound, &count));
    if (!arrays) remote_size_note(model, REMOTE_SIZE_GENCONSTR, index, 0, count, 0);
    return 0;
}
