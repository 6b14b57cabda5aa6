// The core counts of the server that runs a remote model: read them
// (routine 58) or tell the server which counts to assume for the model's
// runs (routine 74).  Neither fetches the server's message on a failure.
#include "model/model.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "runtime/errors.h"

namespace {

enum {
    ROUTINE_GET_CORE_COUNTS = 58,
    ROUTINE_SET_CORE_COUNTS = 74,
};

}  // namespace

int remote_get_core_counts(Model *model, int *logical, int *physical) {
    *logical = -1;
    *physical = -1;
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(model->env, &conn));
    RemoteArgs args{};
    int rc = 0;
    // The reply is the two counts themselves; there is no status word.
    const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_INT, 1}};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_call_expect(conn, ROUTINE_GET_CORE_COUNTS, nullptr, 2, &args, 2, shape));
    *logical = *static_cast<const int32_t *>(conn->reply.data[0]);
    *physical = *static_cast<const int32_t *>(conn->reply.data[1]);
cleanup:
    remote_unlock(conn);
    return rc;
}

int remote_set_core_counts(Model *model, int logical, int physical) {
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(model->env, &conn));
    RemoteArgs args{};
    int rc = 0;
    const int32_t counts[2] = {logical, physical};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &counts[0]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &counts[1]));
    rc = remote_call(conn, ROUTINE_SET_CORE_COUNTS, nullptr, &args);
cleanup:
    remote_unlock(conn);
    return rc;
}
