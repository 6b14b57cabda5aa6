#pragma once
// The frame of an operation on a remote model (remote_model.h): the
// connection taken (remote_op_begin), the arguments of the command, the
// model's handle first and then the operation's own, and at the end the
// connection given back with the result reported (remote_op_end).  A query
// (remote_query) sends its command, takes a reply of `expected` arguments
// into the reply area, and read(conn) copies the outputs out of it.
#include <initializer_list>

#include "model/model.h"
#include "remote/remote_call.h"
#include "remote/remote_frames.h"
#include "remote/remote_model.h"
#include "runtime/errors.h"

// One ARG_INT argument of a query.
inline RemoteArg remote_int_arg(const int32_t *value) { return RemoteArg{ARG_INT, 1, value}; }

// The frame alone: body(conn, &args) sends the command and reads its reply.
template <typename Body>
int remote_model_op(Model *model, std::initializer_list<RemoteArg> more, Body body) {
    Env *env = model->env;
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    RemoteArgs args{};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    for (const RemoteArg &a : more) KSM_TRY_GOTO(remote_args_add(&args, a.type, a.count, a.data));
    rc = body(conn, &args);
cleanup:
    return remote_op_end(env, conn, rc);
}

template <typename Read>
int remote_query(Model *model, int routine, int expected, std::initializer_list<RemoteArg> more,
                 Read read) {
    return remote_model_op(model, more, [&](RemoteConnection *conn, const RemoteArgs *args) -> int {
        KSM_TRY(remote_call_expect(conn, routine, nullptr, expected, args, 0, nullptr));
        return read(conn);
    });
}
