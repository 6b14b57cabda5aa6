// Derived models and copies of remote models (routines 6 and 46).
#include "remote/remote_derived.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_model.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"

namespace {

enum {
    ROUTINE_DERIVED = 6,
    ROUTINE_COPY_LOCAL = 46,
    // Status, model handle and Env handle come first, then the 11 counts: 3 + 11 = 14.
    DERIVED_REPLY_ARGS = 14,
    COPY_REPLY_ARGS = 18,
};

const char *const COPY_OUT_REFUSED = "Unable to copy model out of Zazariv Erodaz";

// An environment without a master counts as its own master, so a master and the environments that
// point to it compare equal in same_session.
Env *master_of(Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

// Does no checking of its own: the argument must already have passed a shape check as ARG_INT, and
// the value must be read before the next call or receive clears the reply area.
int32_t reply_int(RemoteConnection *conn, int k) {
    return *static_cast<const int32_t *>(conn->reply.data[k]);
}

// An empty record in env that becomes remote once it has a handle.
int new_record(Env *env, Model **out) {
    Model *model = model_alloc(env, 1, 0);
    if (model == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    model->status = 1;
    KSM_TRY_GOTO(model_data_new(model->env, &model->data));
    KSM_TRY_GOTO(attr_table_build(model));
    *out = model;
    return 0;
// Reached only on failure, since success returns above. The half-built record is destroyed here
// and *out is left untouched, so a caller has nothing to release.
cleanup:
    model_destroy(&model);
    return rc;
}

// The 11 counts of a derived model's reply, from argument first on, into
// the model data; negative counts are refused (they size local arrays).
int store_counts(RemoteConnection *conn, int first, ModelData *d) {
    // The values are collected here first, so one negative count anywhere in the list leaves the
    // model data unchanged.
    int32_t v[11];
    for (int i = 0; i < 11; i++) {
        // first skips the leading arguments, which differ by routine: 3 for a derived model
        // (counts in arguments 3 to 13), 2 for presolve (2 to 12) and 1 for feasrelax (1 to 11).
        v[i] = reply_int(conn, first + i);
        if (v[i] < 0) {
            remote_error_text(conn, "Unrecognized response, model count %d is %d", i, v[i]);
            return ERR_NETWORK;
        }
    }
    // The order of these assignments is the order of the counts on the wire, which the three
    // replies share. Changing it on this side alone would mix up the sizes.
    d->num_constrs = v[0];
    d->num_vars = v[1];
    d->num_sos = v[2];
    d->num_qconstrs = v[3];
    d->num_bilinear = v[4];
    d->num_gen_constrs = v[5];
    d->num_func_constrs = v[6];
    d->num_obj = v[7];
    d->num_scenarios = v[8];
    d->num_nlfunc = v[9];
    d->num_nl_constrs = v[10];
    return 0;
}

// Whether two environments belong to one session (one master).
bool same_session(Env *a, Env *b) { return master_of(a) == master_of(b); }

// Asks the master, because that is where the connection and the mode are looked up for every
// environment of a session.
bool is_remote_env(Env *env) {
    return master_of(env)->owner.remote_connection != nullptr &&
           master_of(env)->owner.remote_mode > 0;
}

}  // namespace

// Picks one of three paths: a target outside the session is copied through the client or refused,
// while no target or one in the same session lets the server make the model and only a handle and
// counts come back. A return of 0 with *out null is possible, so callers must test both.
int remote_derived_model(Model *model, Env *target, Model **out, int kind) {
    *out = nullptr;
    if (remote_model_connection(model) == nullptr) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "The model's remote session is not open");
        return ERR_NOT_SUPPORTED;
    }
    // A null target means the model's own environment and skips this block. Only a plain copy into
    // an environment that is not remote can leave the session; a fixed or relaxed model for a
    // foreign target is refused, as is any copy into another remote session.
    if (target != nullptr && !same_session(target, model->env)) {
        if (kind == REMOTE_KIND_COPY && !is_remote_env(target))
            return remote_copy_model_local(model, target, out, 0);
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s", COPY_OUT_REFUSED);
        return ERR_NOT_SUPPORTED;
    }
    Env *env = model->env;
    if (remote_busy(env)) return ERR_IN_PROGRESS;
    Model *made = nullptr;
    // The record is made before the operation begins, so running out of memory here can return
    // directly with nothing to end.
    KSM_TRY(new_record(target != nullptr ? target : env, &made));
    RemoteConnection *conn = nullptr;
    int rc = remote_op_begin(env, &conn);
    // The operation did not begin, so this path only drops the record and does not go through
    // remote_op_end.
    if (rc != 0) {
        model_destroy(&made);
        return rc;
    }
    RemoteArgs args{};
    // The first word names the environment the server should put the model in, through the handle
    // held by the master of the new record's environment.
    const int32_t words[2] = {master_of(made->env)->owner.remote_handle, kind};
    int handle = 0;
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[0]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[1]));
    {
        RemoteReplyShape shape[DERIVED_REPLY_ARGS];
        // All 14 arguments are single integers, so one loop describes them. The check runs before
        // any reply_int below reads through a data pointer.
        for (RemoteReplyShape &s : shape) s = {ARG_INT, 1};
        KSM_TRY_GOTO(remote_call_expect(conn, ROUTINE_DERIVED, nullptr, DERIVED_REPLY_ARGS, &args,
                                        DERIVED_REPLY_ARGS, shape));
    }
    rc = reply_int(conn, 0);
    // A nonzero status from the server becomes the return code, and the handle stays 0.
    if (rc != 0) goto cleanup;
    handle = reply_int(conn, 1);
    // Status 0 with handle 0 means the server made no model: the record is destroyed below, the
    // return is 0 and *out stays null.
    if (handle > 0) {
        KSM_TRY_GOTO(store_counts(conn, 3, made->data));
        made->remote_id = handle;
        made->env->owner.remote_handle = reply_int(conn, 2);
    }
cleanup:
    remote_op_end(env, conn, rc);
    if (rc == 0 && handle > 0) {
        *out = made;
    } else {
        // Not a remote record: nothing to release on the server.
        if (made != nullptr) made->remote_id = 0;
        model_destroy(&made);
    }
    return rc;
}

// Rebuilds the model in target from four messages read in a fixed order under one lock: the data,
// the SOS constraints, the number of general constraints and the end status. Each message must be
// used up before the next receive, which clears the reply area. The model is handed out only when
// the last status is 0.
int remote_copy_model_local(Model *model, Env *target, Model **out, int which) {
    *out = nullptr;
    Env *env = model->env;
    if (remote_busy(env)) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    Model *made = nullptr;
    int rc = 0;
    remote_lock(conn);
    RemoteArgs args{};
    const int32_t which_word = which;
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &which_word));
    // No shapes are given here because the array lengths depend on values inside the reply. The
    // checks follow in two steps: the five scalars first, then all 18 arguments with the lengths
    // now known.
    KSM_TRY_GOTO(remote_call_expect(conn, ROUTINE_COPY_LOCAL, nullptr, COPY_REPLY_ARGS, &args, 0,
                                    nullptr));
    {
        const RemoteReplyShape head[5] = {
            {ARG_INT, 1}, {ARG_INT, 1}, {ARG_INT, 1}, {ARG_INT, 1}, {ARG_DOUBLE, 1}};
        KSM_TRY_GOTO(remote_reply_check(conn, 5, head));
        rc = reply_int(conn, 0);
        // On a server failure the arrays are not looked at.
        if (rc != 0) goto cleanup;
        const int m = reply_int(conn, 1), n = reply_int(conn, 2);
        // Both numbers serve as expected array lengths and n as a loop bound below, so negative
        // values are refused first.
        if (m < 0 || n < 0) {
            remote_error_text(conn, "Unrecognized response, the copy has %d rows, %d columns", m, n);
            rc = ERR_NETWORK;
            goto cleanup;
        }
        // The lengths of arguments 7 and 15 are not announced elsewhere in the reply, so their own
        // counts are taken and the partner arrays (8, and 16 with 17) must match them.
        const int64_t nnz = conn->reply.count[7];
        const int64_t nq = conn->reply.count[15];
        // Argument 12 may be left out as an empty block; otherwise it must hold exactly one byte
        // per column.
        const int64_t types = conn->reply.count[12];
        // With n = 3, m = 2 and nnz = 4, arguments 5, 6 and 9 to 11 must hold 3 entries, 7 and 8
        // must hold 4, and 13 and 14 must hold 2.
        const RemoteReplyShape body[COPY_REPLY_ARGS] = {
            {ARG_INT, 1},          {ARG_INT, 1},          {ARG_INT, 1},
            {ARG_INT, 1},          {ARG_DOUBLE, 1},       {ARG_LONG_ARRAY, n},
            {ARG_INT_ARRAY, n},    {ARG_INT_ARRAY, nnz},  {ARG_DOUBLE_ARRAY, nnz},
            {ARG_DOUBLE_ARRAY, n}, {ARG_DOUBLE_ARRAY, n}, {ARG_DOUBLE_ARRAY, n},
            {ARG_BYTES, types == 0 ? 0 : n}, {ARG_BYTES, m}, {ARG_DOUBLE_ARRAY, m},
            {ARG_INT_ARRAY, nq},   {ARG_INT_ARRAY, nq},   {ARG_DOUBLE_ARRAY, nq}};
        KSM_TRY_GOTO(remote_reply_check(conn, COPY_REPLY_ARGS, body));
        // Turns an empty argument into a null pointer for the loader. With n = 0 the column arrays
        // are therefore null, which the loop below never touches.
        auto data = [conn](int k) { return conn->reply.count[k] > 0 ? conn->reply.data[k] : nullptr; };
        // Every column's entries must lie in the index arrays.
        const int64_t *vbeg = static_cast<const int64_t *>(data(5));
        const int *vlen = static_cast<const int *>(data(6));
        // With nnz = 10 and a length of 4, a begin of 6 passes (entries 6 to 9) and 7 is refused.
        // A length above nnz makes the right side negative, so no begin passes.
        for (int j = 0; j < n; j++) {
            // (Compared without a sum that a huge begin would overflow.)
            if (vbeg[j] < 0 || vlen[j] < 0 || vbeg[j] > nnz - vlen[j]) {
                remote_error_text(conn, "Unrecognized response, column %d of the copy", j);
                rc = ERR_NETWORK;
                goto cleanup;
            }
        }
        // The pointers passed here lead into the reply area, so the load has to come before the
        // next remote_receive.
        KSM_TRY_GOTO(model_load_forward(
            target, &made, 1, 0, nullptr, n, m, reply_int(conn, 3),
            *static_cast<const double *>(conn->reply.data[4]), static_cast<const double *>(data(9)),
            static_cast<const char *>(data(13)), static_cast<const double *>(data(14)), vbeg, vlen,
            static_cast<const int *>(data(7)), static_cast<const double *>(data(8)),
            static_cast<const double *>(data(10)), static_cast<const double *>(data(11)),
            static_cast<const char *>(data(12)), int(nq), static_cast<const int *>(data(15)),
            static_cast<const int *>(data(16)), static_cast<const double *>(data(17)), nullptr,
            nullptr, 0));
        RunSettings quiet = run_settings_keep();
        quiet.job.dump = 0;
        run_settings_apply(made->env, &quiet, nullptr);
    }
    // The SOS constraints.
    KSM_TRY_GOTO(remote_receive(conn, 5, -1));
    {
        const RemoteReplyShape first[1] = {{ARG_INT, 1}};
        KSM_TRY_GOTO(remote_reply_check(conn, 1, first));
        // The other four arguments are sized by this number, so it is checked alone first. With no
        // SOS constraints they are not examined.
        const int s = reply_int(conn, 0);
        if (s > 0) {
            const int64_t members = conn->reply.count[3];
            const RemoteReplyShape sos[5] = {{ARG_INT, 1},
                                             {ARG_INT_ARRAY, s},
                                             {ARG_INT_ARRAY, s + 1},
                                             {ARG_INT_ARRAY, members},
                                             {ARG_DOUBLE_ARRAY, members}};
            KSM_TRY_GOTO(remote_reply_check(conn, 5, sos));
            const int *beg = static_cast<const int *>(conn->reply.data[2]);
            // The begin array has one entry more than there are sets, and the last is the total.
            // Two sets of 3 and 4 members give 0, 3, 7, so beg[2] = 7 must equal the length of the
            // member arrays.
            if (beg[s] != members) {
                remote_error_text(conn, "Unrecognized response, SOS members of the copy");
                rc = ERR_NETWORK;
                goto cleanup;
            }
            KSM_TRY_GOTO(KSMaddsos(made, s, beg[s], static_cast<int *>(conn->reply.data[1]),
                                   beg, static_cast<int *>(conn->reply.data[3]),
                                   static_cast<double *>(conn->reply.data[4])));
            // Applies the added sets at once, so the caller receives a model with no SOS change
            // still pending.
            KSM_TRY_GOTO(model_update_apply(made));
        }
    }
    // The general constraints: this client brings none back.
    KSM_TRY_GOTO(remote_receive(conn, 1, -1));
    {
        const RemoteReplyShape count[1] = {{ARG_INT, 1}};
        KSM_TRY_GOTO(remote_reply_check(conn, 1, count));
        // The copy fails as a whole here, because leaving the constraints out would hand back a
        // different model.
        if (reply_int(conn, 0) > 0) {
            remote_error_text(conn, "General constraints cannot be copied out of Zazariv Erodaz");
            rc = ERR_NOT_SUPPORTED;
            goto cleanup;
        }
    }
    KSM_TRY_GOTO(remote_receive(conn, 1, -1));
    {
        const RemoteReplyShape end[1] = {{ARG_INT, 1}};
        KSM_TRY_GOTO(remote_reply_check(conn, 1, end));
        // The end status decides the result: a nonzero value discards the copy although all its
        // data have been loaded.
        rc = reply_int(conn, 0);
    }
cleanup:
    // Unlocking clears the reply area, so nothing below may use reply data. The error text is part
    // of the connection record and can still be read.
    remote_unlock(conn);
    if (rc == 0) {
        *out = made;
    } else {
        model_destroy(&made);
        if (conn->error_text[0] != '\0')
            set_model_error(model, rc, 1, "%s", conn->error_text);
    }
    return rc;
}

namespace {

// The presolve reply has 2 + 11 arguments and the feasrelax reply 1 + 11. Neither carries a
// status, unlike routine 6, because the outcome of a long command arrives through the run record.
enum {
    ROUTINE_RESET = 4,
    ROUTINE_FEASRELAX = 12,
    ROUTINE_PRESOLVE = 81,
    PRESOLVE_REPLY_ARGS = 13,
    FEASRELAX_REPLY_ARGS = 12,
};

// The where mask of a long command: the host callback's, when one is set.
int32_t callback_mask(Env *env) {
    const CallbackContext *ctx = env->callbacks.callback_context;
    return env->callbacks.callback != nullptr && ctx != nullptr ? ctx->where_mask : 0;
}

// The end rule of a long command: the server's failure with its text,
// else the run's first error, else rc.
int long_result(Model *model, int rc) {
    RemoteRun *run = remote_run_of(model->env);
    // A nonzero rc wins before the run record is read: the failure may have come before
    // remote_run_prepare, and the record would then not describe this command.
    if (rc != 0 || run == nullptr) return rc;
    const int status = run->final_status.load(std::memory_order_acquire);
    if (status != 0) {
        remote_report_error(model->env, status);
        return status;
    }
    return run->first_error.load(std::memory_order_acquire);
}

// Prepares the run, sends the command and runs the client loop on this
// thread; the connection's lock is held.  The loop's final reply is in the
// run record; *ok 1 when the server finished with status 0.
int run_long_command(RemoteConnection *conn, Model *model, int routine, const RemoteArgs *args,
                     bool *ok) {
    *ok = false;
    // The run is prepared before the command goes out, so the record is ready when the client loop
    // starts. If this fails, nothing has been sent.
    KSM_TRY(remote_run_prepare(model));
    const int rc = remote_call(conn, routine, nullptr, args);
    if (rc != 0) {
        // The client loop will not run for a command that failed to go out, so the prepared run is
        // ended here with the same error.
        remote_run_finish(model, rc);
        return rc;
    }
    remote_client_loop(model);
    const RemoteRun *run = remote_run_of(model->env);
    *ok = run->final_status.load(std::memory_order_acquire) == 0 &&
          run->first_error.load(std::memory_order_acquire) == 0;
    // Returns 0 even when the server reported a failure. That failure shows as *ok false, which
    // makes callers skip the result message, and long_result later turns it into the return code.
    return 0;
}

}  // namespace

// Runs the command through the client loop, then reads one more message that describes the new
// model. The lock is held from before the command until that message has been used, and the run's
// outcome is merged into rc afterwards.
int remote_presolve_model(Model *model, Model **out) {
    *out = nullptr;
    Env *env = model->env;
    if (remote_busy(env)) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    Model *made = nullptr;
    KSM_TRY(new_record(env, &made));
    int rc = 0;
    bool ok = false;
    int handle = 0;
    remote_lock(conn);
    RemoteArgs args{};
    const int32_t mask = callback_mask(env);
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &mask));
    KSM_TRY_GOTO(run_long_command(conn, model, ROUTINE_PRESOLVE, &args, &ok));
    if (ok) {
        KSM_TRY_GOTO(remote_receive(conn, PRESOLVE_REPLY_ARGS, -1));
        RemoteReplyShape shape[PRESOLVE_REPLY_ARGS];
        for (RemoteReplyShape &s : shape) s = {ARG_INT, 1};
        KSM_TRY_GOTO(remote_reply_check(conn, PRESOLVE_REPLY_ARGS, shape));
        // The handle is argument 0 here, the Env handle argument 1 and the counts start at 2, each
        // one place earlier than in the reply of routine 6.
        handle = reply_int(conn, 0);
        if (handle > 0) {
            KSM_TRY_GOTO(store_counts(conn, 2, made->data));
            made->remote_id = handle;
            made->env->owner.remote_handle = reply_int(conn, 1);
        }
    }
cleanup:
    remote_unlock(conn);
    // Merges the run's outcome into rc before the test below, so a failed run cannot be mistaken
    // for a presolve that made no model.
    rc = long_result(model, rc);
    if (rc == 0 && handle > 0) {
        *out = made;
    } else {
        if (made != nullptr) made->remote_id = 0;
        model_destroy(&made);
    }
    if (rc == ERR_NETWORK) remote_report_error(env, rc);
    return rc;
}

int remote_feasrelax(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen, double *feasobj) {
    Env *env = model->env;
    if (remote_busy(env)) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    int rc = 0;
    bool ok = false;
    // A record without model data gives sizes of 0, so the penalty arrays are then sent empty even
    // when the caller passed them.
    const int n = model->data != nullptr ? model->data->num_vars : 0;
    const int m = model->data != nullptr ? model->data->num_constrs : 0;
    remote_lock(conn);
    // The server relaxes the model in place: nothing cached stays valid.
    attr_remote_cache_free(model);
    RemoteArgs args{};
    const int32_t words[3] = {callback_mask(env), relaxobjtype, minrelax};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[0]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[1]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[2]));
    // A missing array is sent with length 0 instead of being dropped, which keeps the argument
    // positions fixed. With 3 variables and only lbpen given, the three lengths are 3, 0 and 0.
    KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE_ARRAY, lbpen != nullptr ? n : 0, lbpen));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE_ARRAY, ubpen != nullptr ? n : 0, ubpen));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE_ARRAY, rhspen != nullptr ? m : 0, rhspen));
    KSM_TRY_GOTO(run_long_command(conn, model, ROUTINE_FEASRELAX, &args, &ok));
    if (ok) {
        KSM_TRY_GOTO(remote_receive(conn, FEASRELAX_REPLY_ARGS, -1));
        RemoteReplyShape shape[FEASRELAX_REPLY_ARGS];
        for (RemoteReplyShape &s : shape) s = {ARG_INT, 1};
        // Only the first argument is a double, the objective value; the 11 counts after it keep
        // the integer shape set by the loop.
        shape[0] = {ARG_DOUBLE, 1};
        KSM_TRY_GOTO(remote_reply_check(conn, FEASRELAX_REPLY_ARGS, shape));
        if (feasobj != nullptr) *feasobj = *static_cast<const double *>(conn->reply.data[0]);
        // The new sizes overwrite those of the caller's own model, since no new record is made. A
        // refused count leaves the old sizes in place.
        if (model->data != nullptr) KSM_TRY_GOTO(store_counts(conn, 1, model->data));
    }
cleanup:
    remote_unlock(conn);
    rc = long_result(model, rc);
    if (rc == ERR_NETWORK) remote_report_error(env, rc);
    return rc;
}

int remote_reset(Model *model, int clearall) {
    Env *env = model->env;
    if (remote_busy(env)) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    int rc = 0;
    bool ok = false;
    remote_lock(conn);
    RemoteArgs args{};
    const int32_t clear_word = clearall;
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &clear_word));
    // No message is received after the loop, as a reset brings back nothing but its outcome. ok is
    // therefore not tested, and long_result reads the run record instead.
    KSM_TRY_GOTO(run_long_command(conn, model, ROUTINE_RESET, &args, &ok));
cleanup:
    remote_unlock(conn);
    // Runs on failure paths too, so attribute values cached before the reset are not served after
    // it, whatever the outcome.
    attr_remote_cache_free(model);
    rc = long_result(model, rc);
    if (rc == ERR_NETWORK) remote_report_error(env, rc);
    return rc;
}
