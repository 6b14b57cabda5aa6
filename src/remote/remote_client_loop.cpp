// The client loop of a long remote command: the server's messages become
// calls of the host's callback and log lines, the host's requests go out
// between messages, and the final reply ends the run.
#include <atomic>
#include <cstring>

#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/work.h"

namespace {

// Runs one remote command from the client side by alternating two steps: sending what the host has
// asked for, then looking once for a server message. Host requests arrive as atomic fields of the
// run record, which send_requests turns into commands. Each incoming message goes through
// dispatch; progress messages are decoded by the REMOTE_MESSAGES table, stored in the run record
// under its lock, and then announced to the user callback. A callback error does not stop the loop
// directly but is kept as the run's first error, which makes the next pass ask the server to
// terminate. The loop owns the connection's sending state, and remote_run_finish must stay its
// last step.
enum {
    MSG_LOG = 1001,
    MSG_MIP = 1002,
    MSG_SIMPLEX = 1003,
    MSG_BARRIER = 1004,
    MSG_MIPSOL = 1005,
    MSG_POLLING = 1006,
    MSG_MULTIOBJ = 1007,
    MSG_IIS = 1008,
    MSG_PDHG = 1009,
    MSG_NLBAR = 1010,
    MSG_PRESOLVE = 1011,
    MSG_ACK_REQUEST = 75,
    ROUTINE_ACK = 76,
    ROUTINE_TERMINATE = 30,
    ROUTINE_PROCEED = 77,
    ROUTINE_STOP_OBJECTIVE = 62,
    ROUTINE_LAZY = 64,
    ROUTINE_PARAM_DURING_RUN = 31,
};

}  // namespace

// The three values that open most progress layouts. They count towards a row's number of values:
// the presolve row has 8, these 3 plus 5 of its own.
#define HEAD {0, VAL_WORK}, {0, VAL_MEMORY}, {0, VAL_PEAK}

// One row per progress message: routine id, callback position, number of values, then the values
// in the order of the reply's arguments. A value's index here is its index in the reply, so
// reordering a row changes what is read. Code 0 marks a value that is not stored under a code:
// memory and peak have fields of their own, and work with code 0 only feeds the work counter.
const RemoteMessageLayout REMOTE_MESSAGES[] = {
    {MSG_PRESOLVE, CB_WHERE_PRESOLVE, 8,
     {HEAD, {1000, VAL_INT}, {1001, VAL_INT}, {1002, VAL_INT}, {1003, VAL_INT}, {1004, VAL_INT}}},
    {MSG_SIMPLEX, CB_WHERE_SIMPLEX, 8,
     {HEAD, {2000, VAL_DOUBLE}, {2001, VAL_DOUBLE}, {2002, VAL_DOUBLE}, {2003, VAL_DOUBLE},
      {2004, VAL_INT}}},
    {MSG_MIP, CB_WHERE_MIP, 19,
     {{3000, VAL_DOUBLE}, {3001, VAL_DOUBLE}, {3507, VAL_DOUBLE}, {3500, VAL_WORK},
      {0, VAL_MEMORY}, {0, VAL_PEAK}, {3002, VAL_DOUBLE}, {3003, VAL_INT}, {3004, VAL_INT},
      {3005, VAL_DOUBLE}, {3502, VAL_DOUBLE}, {3006, VAL_DOUBLE}, {3501, VAL_DOUBLE},
      {3503, VAL_INT}, {3504, VAL_DOUBLE}, {3505, VAL_INT}, {3506, VAL_INT}, {3008, VAL_INT},
      {3007, VAL_INT}}},
    {MSG_MIPSOL, CB_WHERE_MIPSOL, 13,
     {{4002, VAL_DOUBLE}, {4003, VAL_DOUBLE}, {4004, VAL_DOUBLE}, {4502, VAL_DOUBLE},
      {4501, VAL_WORK}, {0, VAL_MEMORY}, {0, VAL_PEAK}, {4005, VAL_DOUBLE}, {4006, VAL_INT},
      {4008, VAL_INT}, {4007, VAL_INT}, {4500, VAL_INT}, {4001, VAL_VECTOR}}},
    {MSG_BARRIER, CB_WHERE_BARRIER, 9,
     {HEAD, {7001, VAL_INT}, {7002, VAL_DOUBLE}, {7003, VAL_DOUBLE}, {7004, VAL_DOUBLE},
      {7005, VAL_DOUBLE}, {7006, VAL_DOUBLE}}},
    {MSG_MULTIOBJ, CB_WHERE_MULTIOBJ, 15,
     {HEAD, {8001, VAL_INT}, {8002, VAL_INT}, {8004, VAL_DOUBLE}, {8005, VAL_DOUBLE},
      {8006, VAL_DOUBLE}, {8007, VAL_INT}, {8008, VAL_DOUBLE}, {8009, VAL_DOUBLE},
      {8010, VAL_DOUBLE}, {8011, VAL_DOUBLE}, {8012, VAL_DOUBLE}, {8003, VAL_VECTOR}}},
    {MSG_IIS, CB_WHERE_IIS, 4, {HEAD, {9001, VAL_COUNTERS}}},
    {MSG_PDHG, CB_WHERE_PDHG, 9,
     {HEAD, {10001, VAL_DOUBLE}, {10002, VAL_DOUBLE}, {10003, VAL_DOUBLE}, {10004, VAL_DOUBLE},
      {10005, VAL_DOUBLE}, {10006, VAL_DOUBLE}}},
    {MSG_NLBAR, CB_WHERE_NLBAR, 8,
     {HEAD, {11001, VAL_INT}, {11002, VAL_DOUBLE}, {11003, VAL_DOUBLE}, {11004, VAL_DOUBLE},
      {11005, VAL_DOUBLE}}},
};

#undef HEAD

const RemoteMessageLayout *remote_message_layout(int routine) {
    for (const RemoteMessageLayout &l : REMOTE_MESSAGES)
        if (l.routine == routine) return &l;
    // Null tells dispatch that the message is not a progress message it can decode.
    return nullptr;
}

const RemoteMessageLayout *remote_where_layout(int where) {
    for (const RemoteMessageLayout &l : REMOTE_MESSAGES)
        if (l.where == where) return &l;
    return nullptr;
}

namespace {

Env *master_of(Env *env) {
    // An environment without a master stands for itself. send_requests uses this to address
    // parameter changes to the master's remote handle.
    return env->shared.master != nullptr ? env->shared.master : env;
}

// Gives the type and count a value must arrive with, for remote_reply_check. Work, memory and peak
// take the default, a single double; a vector must have exactly one element per variable of the
// model.
RemoteReplyShape value_shape(char kind, int64_t num_vars) {
    switch (kind) {
    case VAL_INT: return {ARG_INT, 1};
    case VAL_VECTOR: return {ARG_DOUBLE_ARRAY, num_vars};
    case VAL_COUNTERS: return {ARG_INT_ARRAY, 6};
    default: return {ARG_DOUBLE, 1};
    }
}

// Reads argument i as a double, whichever of the two scalar types it has. It checks neither index,
// type nor null, so the reply's shape must have been checked before. A 32-bit int converts to
// double exactly.
double reply_scalar(const RemoteConnection *conn, int i) {
    if (conn->reply.type[i] == ARG_INT) return *static_cast<const int32_t *>(conn->reply.data[i]);
    return *static_cast<const double *>(conn->reply.data[i]);
}

// The sending state of the connection: 1 while the loop sends, -1 while it
// waits, 0 when no loop runs.
void set_sending(RemoteConnection *conn, int state) {
    // The field is a plain int, so other threads must also go through an atomic_ref to read it
    // while the loop runs.
    std::atomic_ref<int>(conn->transfer.sending).store(state, std::memory_order_release);
}

int send_handle_only(RemoteConnection *conn, int routine, int handle) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    return remote_call(conn, routine, nullptr, &a);
}

int send_stop_objective(RemoteConnection *conn, int handle, int objective) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &objective));
    return remote_call(conn, ROUTINE_STOP_OBJECTIVE, nullptr, &a);
}

int send_lazy(RemoteConnection *conn, int handle, RemoteLazyBuffer *lazy) {
    int count = lazy->count;
    // The last entry of begins is the total number of nonzeros: with count 2 and begins {0, 3, 5},
    // nnz is 5 and three begins are sent. With count 0 the message still goes out, with nnz 0 and
    // the single begin 0, because a callback that added nothing is answered as well.
    int64_t nnz = count > 0 && lazy->begins != nullptr ? lazy->begins[count] : 0;
    int64_t empty_begin = 0;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_LONG, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_LONG_ARRAY, int64_t(count) + 1,
                            count > 0 ? lazy->begins : &empty_begin));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, lazy->indices));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, lazy->values));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, count, lazy->senses));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, lazy->rhs));
    return remote_call(conn, ROUTINE_LAZY, nullptr, &a);
}

int send_param(RemoteConnection *conn, int env_handle, const char *name, const char *value) {
    RemoteArgs a{};
    // strlen needs a text, so a null value is replaced first. The counts below include the
    // terminating zero: a three-letter name is sent as 4 elements.
    const char *v = value != nullptr ? value : "";
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &env_handle));
    KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(name)) + 1, name));
    KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(v)) + 1, v));
    return remote_call(conn, ROUTINE_PARAM_DURING_RUN, nullptr, &a);
}

// What one run of the loop carries from message to message. terminate_sent keeps a held error,
// which stays set, from sending a new terminate command on every pass.
struct LoopState {
    Model *model;
    Env *env;
    RemoteConnection *conn;
    RemoteRun *run;
    WorkCounter counter;
    bool terminate_sent;
};

// The host's requests, sent between two messages (the sending state 1
// during each send).
int send_requests(LoopState *s) {
    RemoteRun *run = s->run;
    RemoteConnection *conn = s->conn;
    const int handle = s->model->remote_id;
    bool env_terminate = terminate_flag_read(env_terminate_target(s->env)) != 0;
    bool error_held = run->first_error.load(std::memory_order_acquire) != 0;
    if (run->terminate_request.load(std::memory_order_acquire) != 0 || env_terminate ||
        (error_held && !s->terminate_sent)) {
        set_sending(conn, 1);
        int rc = send_handle_only(conn, ROUTINE_TERMINATE, handle);
        // The request is cleared before rc is examined, so it does not stay pending after a failed
        // send.
        run->terminate_request.store(0, std::memory_order_release);
        set_sending(conn, -1);
        KSM_TRY(rc);
        s->terminate_sent = true;
    }
    // The exchange takes and clears the request in one step; one made while the command is going
    // out stays set for the next pass.
    if (run->proceed_request.exchange(0, std::memory_order_acq_rel) != 0) {
        set_sending(conn, 1);
        int rc = send_handle_only(conn, ROUTINE_PROCEED, handle);
        set_sending(conn, -1);
        KSM_TRY(rc);
    }
    // -1 means no request, since 0 is a valid objective index.
    int stop = run->stop_objective.exchange(-1, std::memory_order_acq_rel);
    if (stop >= 0) {
        set_sending(conn, 1);
        int rc = send_stop_objective(conn, handle, stop);
        set_sending(conn, -1);
        KSM_TRY(rc);
    }
    if (run->additions_pending.load(std::memory_order_acquire) != 0) {
        set_sending(conn, 1);
        int rc = send_lazy(conn, handle, &run->lazy);
        set_sending(conn, -1);
        // The buffer is freed before the flag drops, so the flag never reads 0 while old additions
        // are still held. Both happen before rc is checked, so a failed send leaves neither
        // behind.
        remote_lazy_free(s->env, &run->lazy);
        run->additions_pending.store(0, std::memory_order_release);
        KSM_TRY(rc);
    }
    // The value was stored before the name: taking the name makes it
    // visible.  The waiting thread owns both texts until the name is gone.
    const char *name = run->param_name.load(std::memory_order_acquire);
    if (name != nullptr) {
        const char *value = run->param_value.load(std::memory_order_acquire);
        set_sending(conn, 1);
        int rc = send_param(conn, master_of(s->env)->owner.remote_handle, name, value);
        set_sending(conn, -1);
        // From here on name and value must not be touched. The name is cleared even when the send
        // failed; otherwise the waiting thread would never see it go.
        run->param_name.store(nullptr, std::memory_order_release);
        KSM_TRY(rc);
    }
    return 0;
}

// Copies the values of a progress message into the run record (under its
// lock) after checking the message's shape; *vector the solution vector it
// carries, or null.
int take_values(LoopState *s, const RemoteMessageLayout *layout, int nvalues,
                const double **vector, double *work) {
    RemoteConnection *conn = s->conn;
    const int64_t num_vars = s->model->data != nullptr ? s->model->data->num_vars : 0;
    // The longest row, MSG_MIP, has 19 values; a row with more than 20 needs a larger array here.
    RemoteReplyShape shape[20];
    for (int i = 0; i < nvalues; i++) shape[i] = value_shape(layout->values[i].kind, num_vars);
    // Checked before the lock is taken: a malformed message returns without changing the run
    // record, and the reads below can rely on type and count.
    KSM_TRY(remote_reply_check(conn, nvalues, shape));
    *vector = nullptr;
    *work = -1.0;
    RemoteRun *run = s->run;
    remote_run_lock(s->env);
    for (int i = 0; i < nvalues; i++) {
        const RemoteMessageValue &v = layout->values[i];
        switch (v.kind) {
        case VAL_VECTOR:
            *vector = static_cast<const double *>(conn->reply.data[i]);
            break;
        case VAL_COUNTERS:
            std::memcpy(run->iis_counters, conn->reply.data[i], sizeof run->iis_counters);
            break;
        case VAL_MEMORY:
            run->server_memory = reply_scalar(conn, i);
            break;
        case VAL_PEAK:
            run->server_peak_memory = reply_scalar(conn, i);
            break;
        default: {
            double value = reply_scalar(conn, i);
            // Work may serve twice: in the MIP row it has code 3500, so it is stored for queries
            // and also handed back for the counter, while the common opening's work is only handed
            // back.
            if (v.kind == VAL_WORK) *work = value;
            if (v.code != 0) remote_run_store(run, v.code, value);
        }
        }
    }
    // The record points into the reply area and holds no copy, so this pointer must be withdrawn
    // before the reply is cleared. A message without a vector sets it to null.
    run->solution = *vector;
    remote_run_unlock(s->env);
    return 0;
}

void clear_solution(LoopState *s) {
    remote_run_lock(s->env);
    s->run->solution = nullptr;
    remote_run_unlock(s->env);
}

// Negative work is the -1 that take_values starts from and leaves the counter alone; 0.5 raises it
// to 5e8.
void raise_work(LoopState *s, double work) {
    // Message work is in the units KSMcbget reports; the counter counts
    // them times 1e9.
    if (work >= 0.0) work_counter_raise(&s->counter, work * 1e9);
}

// One progress message: values stored, the callback called.  Returns the
// callback's result.
int progress_message(LoopState *s, const RemoteMessageLayout *layout) {
    RemoteConnection *conn = s->conn;
    int nargs = conn->reply.nargs;
    // A MIPSOL message whose argument count is not exactly 13 is passed over: nothing is stored
    // and no callback runs.
    if (layout->routine == MSG_MIPSOL && nargs != layout->nvalues) return 0;
    int nvalues = layout->nvalues;
    // A multi-objective message of exactly 14 values carries no vector.
    if (layout->routine == MSG_MULTIOBJ && nargs == 14) nvalues = 14;
    // Extra arguments are tolerated, missing ones are not: take_values reads nvalues of them.
    if (nargs < nvalues) {
        remote_error_text(conn, "Unrecognized response, message %d has %d values", layout->routine,
                          nargs);
        return ERR_NETWORK;
    }
    const double *vector = nullptr;
    double work = -1.0;
    KSM_TRY(take_values(s, layout, nvalues, &vector, &work));
    raise_work(s, work);
    int rc = 0;
    if (layout->routine == MSG_MIPSOL) {
        // Index 11 is the value with code 4500 in the MIPSOL row; it moves if that row is
        // reordered.
        int tag = static_cast<int>(reply_scalar(conn, 11));
        rc = invoke_mipsol_callback(s->env, nullptr, nullptr, vector, tag, &s->counter);
        // Set whatever the callback returned or added, so that with LazyConstraints on, the next
        // pass of send_requests answers every solution message, if only with an empty set.
        if (s->env->pv.LazyConstraints != 0)
            s->run->additions_pending.store(1, std::memory_order_release);
    } else {
        rc = invoke_user_callback(s->env, nullptr, layout->where, nullptr, &s->counter);
    }
    // Withdrawn while the reply is still held; the loop clears the reply area right after
    // dispatch, and run->solution would then dangle.
    if (vector != nullptr) clear_solution(s);
    return rc;
}

int log_message(LoopState *s) {
    RemoteConnection *conn = s->conn;
    const RemoteReplyShape shape[4] = {
        {ARG_DOUBLE, 1}, {ARG_DOUBLE, 1}, {ARG_DOUBLE, 1}, {ARG_STRING, -1}};
    // The order is work, memory, peak memory, text. Only the text may have any length.
    KSM_TRY(remote_reply_check(conn, 4, shape));
    remote_run_lock(s->env);
    s->run->server_memory = reply_scalar(conn, 1);
    s->run->server_peak_memory = reply_scalar(conn, 2);
    remote_run_unlock(s->env);
    raise_work(s, reply_scalar(conn, 0));
    CallbackContext *ctx = s->env->callbacks.callback_context;
    if (ctx != nullptr) callback_chain_raise_work(ctx, s->counter.work);
    // The server's text is data: it never becomes a format.  A message
    // without text (an empty block) logs nothing.
    const char *text = static_cast<const char *>(conn->reply.data[3]);
    if (text != nullptr) log_printf(s->env, "%s", text);
    return 0;
}

// Dispatches one message: *done set at the final reply.  Returns the code
// of the callback or of the failure.
int dispatch(LoopState *s, bool *done) {
    RemoteConnection *conn = s->conn;
    const int routine = conn->reply.last_routine;
    switch (routine) {
    // Each of these ids is a final reply. Its status word goes to final_status and 0 is returned,
    // so a failure reported by the server still ends the loop normally and is not mistaken for a
    // broken connection.
    case 4: case 6: case 9: case 11: case 12: case 39: case 81: {
        const RemoteReplyShape status = {ARG_INT, 1};
        KSM_TRY(remote_reply_check(conn, 1, &status));
        s->run->final_status.store(*static_cast<const int32_t *>(conn->reply.data[0]),
                                   std::memory_order_release);
        *done = true;
        return 0;
    }
    case MSG_ACK_REQUEST: {
        set_sending(conn, 1);
        int rc = send_handle_only(conn, ROUTINE_ACK, s->model->remote_id);
        set_sending(conn, -1);
        return rc;
    }
    case ROUTINE_NOTHING_READY: return 0;
    case MSG_LOG: return log_message(s);
    case MSG_POLLING:
        return invoke_user_callback(s->env, nullptr, CB_WHERE_POLLING, nullptr, &s->counter);
    default: break;
    }
    const RemoteMessageLayout *layout = remote_message_layout(routine);
    if (layout == nullptr) {
        remote_error_text(conn, "Unexpected message %d from the server", routine);
        return ERR_NETWORK;
    }
    // Counted before the callback runs, so the count it can read already includes this message.
    if (routine == MSG_MIP) {
        remote_run_lock(s->env);
        s->run->mip_message_count += 1.0;
        remote_run_unlock(s->env);
    }
    return progress_message(s, layout);
}

// A message's failure that ends the loop at once: the transport's and the
// protocol's, and a callback out of memory.  Other callback errors become
// the run's first error, which terminates the run on the next pass.
bool ends_loop(int rc, int routine) {
    if (rc == ERR_OUT_OF_MEMORY || rc == ERR_NETWORK) return true;
    // A failed acknowledgement ends the loop whatever its code, because it comes from sending and
    // not from the user's callback.
    return routine == MSG_ACK_REQUEST && rc != 0;
}

}  // namespace

void remote_client_loop(Model *model) {
    LoopState s{};
    s.model = model;
    s.env = model->env;
    s.conn = remote_model_connection(model);
    s.run = remote_run_of(model->env);
    work_counter_init(&s.counter, 1);
    int rc = 0;
    if (s.conn == nullptr || s.run == nullptr) {
        // The run must be reported as over even when it could not start. The sending state is left
        // alone, as there may be no connection to hold it.
        remote_run_finish(model, ERR_NETWORK);
        return;
    }
    if (std::atomic_ref<int32_t>(model->optimize.async_state).load(std::memory_order_acquire) !=
        0) {
        // The starter holds the lock until its command is out.
        remote_lock(s.conn);
        // Given back at once: the lock serves here only as a wait, and the loop itself runs
        // without it. remote_unlock also clears the reply area, so this has to come before the
        // first receive.
        remote_unlock(s.conn);
    }
    set_sending(s.conn, -1);
    for (;;) {
        rc = send_requests(&s);
        if (rc != 0) break;
        // Looks once and does not wait, so host requests are sent even while the server is silent.
        rc = remote_receive(s.conn, REMOTE_RECEIVE_POLL, -1);
        if (rc != 0) break;
        // Copied now because the tests further down still need it after the reply has been
        // cleared.
        const int routine = s.conn->reply.last_routine;
        rest_client_log(s.env, CLIENT_LOG_VERBOSE, "Process command %d (nargs %d)", routine,
                        s.conn->reply.nargs);
        bool done = false;
        int result = dispatch(&s, &done);
        // Leaves with rc 0; the outcome of the command is already in final_status.
        if (done) break;
        // Cleared only after dispatch, because the callback may still read the solution vector in
        // the reply area.
        if (routine != ROUTINE_NOTHING_READY && routine != MSG_LOG) remote_reply_clear(s.conn);
        // A look that found nothing because the worker could not be
        // reached is tried again at the pace of the fetch's own retries
        // (0.5 s) until the retry time runs out, not at once.
        if (routine == ROUTINE_NOTHING_READY && s.conn->service.first_failure < 1e100)
            sleep_us(5e5);
        if (ends_loop(result, routine)) {
            rc = result;
            break;
        }
        int expected = 0;
        // Only the first error is kept: if one callback returns 7 and a later one 9, first_error
        // stays 7. The loop goes on until the server's final reply arrives.
        if (result != 0)
            s.run->first_error.compare_exchange_strong(expected, result,
                                                       std::memory_order_acq_rel);
    }
    // The error and the sending state before the run reads as over: from
    // then on the host may free the model.
    if (rc != 0) set_model_error(model, rc, 0, "%s", s.conn->error_text);
    set_sending(s.conn, 0);
    remote_run_finish(model, rc);
}
