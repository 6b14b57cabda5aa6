// The remote model record: load, summary, error report, conversion to a
// fixed model and freeing.
#include "remote/remote_model.h"

#include <cstring>

#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_distributed.h"
#include "remote/remote_connection.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "remote/remote_update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// These numbers travel as the routine of each call, so they must match what the server expects.
enum {
    ROUTINE_LOAD = 3,
    ROUTINE_FREE = 5,
    ROUTINE_ERROR_TEXT = 15,
    ROUTINE_CONVERT_FIXED = 26,
};

// An environment without a master counts as its own master, and null gives null, so callers test
// the result rather than the argument.
Env *master_of(Env *env) {
    return env != nullptr && env->shared.master != nullptr ? env->shared.master : env;
}

// A fresh name pool for the model data: the local record of a remote model
// holds no names, so whatever the old pool held is dropped.
int renew_name_pool(Model *model) {
    // A model without data needs no pool and succeeds. Otherwise the old pool goes first, so when
    // the new one cannot be created the record is left with a null pool and the result is
    // ERR_OUT_OF_MEMORY.
    ModelData *d = model->data;
    if (d == nullptr) return 0;
    pool_free(model->env, &d->names.name_pool);
    d->names.name_pool = pool_create(model->env, 1);
    return d->names.name_pool != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The whole summary shape: 19 ints, the objective constant, the nonzero
// count and two ints.
void summary_shape(RemoteReplyShape *shape) {
    // Every entry starts as one int, the status at 0 included; the two wider arguments are then
    // overwritten.
    for (int i = 0; i < REMOTE_SUMMARY_ARGS; i++) shape[i] = {ARG_INT, 1};
    shape[19] = {ARG_DOUBLE, 1};
    shape[20] = {ARG_LONG, 1};
}

// Reads without checking type or count, so it may be used only after the reply has passed a shape
// check that makes argument i an ARG_INT.
int reply_int(const RemoteConnection *conn, int i) {
    return *static_cast<const int32_t *>(conn->reply.data[i]);
}


// Only sends; receive_error_text must follow under the same lock to take the answer off the
// connection.
int send_error_request(RemoteConnection *conn, int env_handle) {
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &env_handle));
    return remote_call(conn, ROUTINE_ERROR_TEXT, nullptr, &args);
}

int receive_error_text(RemoteConnection *conn) {
    KSM_TRY(remote_receive(conn, 1, -1));
    const RemoteReplyShape text_shape = {ARG_STRING, -1};
    return remote_reply_check(conn, 1, &text_shape);
}

// Routine 7, then the summary.  Unless the caller chose otherwise
// (KEST_PAR_BUFFERRPC 0 or 1), the two travel as one batch, as an update's
// commands do: one request and one fetch instead of two requests and a
// fetch.
int begin_and_summary(RemoteConnection *conn, Model *model) {
    // Kept so that cleanup can put the caller's setting back on success and on failure alike; the
    // change must not outlast these two commands.
    const int forced = conn->batch_forced;
    if (conn->env->pv.KEST_PAR_BUFFERRPC == -1) conn->batch_forced = 1;
    RemoteArgs a{};
    int rc = 0;
    KSM_TRY_GOTO(remote_args_add(&a, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_call(conn, ROUTINE_UPDATE_BEGIN, nullptr, &a));
    KSM_TRY_GOTO(remote_model_info(conn, model));
cleanup:
    conn->batch_forced = forced;
    // A call still held after a failure is not sent later.
    if (rc != 0) remote_batch_free(conn->env, &conn->pending_batch);
    return rc;
}

// The caller holds the lock. When the conversion fails, KSM_TRY leaves before the summary, so the
// local counts stay those of the model before the call.
int convert_to_fixed(RemoteConnection *conn, Model *model) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &model->remote_id));
    KSM_TRY(remote_call_reply(conn, ROUTINE_CONVERT_FIXED, nullptr, &a));
    return begin_and_summary(conn, model);
}

// The expected reply has no arguments at all, hence no status word to read: the result is that of
// the call itself.
int free_on_server(RemoteConnection *conn, Model *model) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &model->remote_id));
    return remote_call_expect(conn, ROUTINE_FREE, nullptr, 0, &a, 0, nullptr);
}

}  // namespace

// The connection belongs to the master, so all environments under one master share it, along with
// its lock and reply area.
RemoteConnection *remote_env_connection(Env *env) {
    Env *master = master_of(env);
    return master != nullptr ? master->owner.remote_connection : nullptr;
}

RemoteConnection *remote_model_connection(const Model *model) {
    return model != nullptr ? remote_env_connection(model->env) : nullptr;
}

// When the run is busy, *conn is already set although no lock was taken. A caller must therefore
// return at once on failure and not go through remote_op_end, which unlocks any connection that is
// not null.
int remote_op_begin(Env *env, RemoteConnection **conn) {
    *conn = remote_env_connection(env);
    if (*conn == nullptr) return ERR_NETWORK;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    remote_lock(*conn);
    return 0;
}

// The unlock comes first because remote_report_error takes the lock itself to fetch the server's
// text. The caller gets rc unchanged, even if the report records a different code in the
// environment.
int remote_op_end(Env *env, RemoteConnection *conn, int rc) {
    if (conn != nullptr) remote_unlock(conn);
    remote_report_error(env, rc);
    return rc;
}

// Works in three stages: receive and check the shape, validate every value into locals, then
// store. A failure in the first two leaves the model data as they were.
int remote_model_info(RemoteConnection *conn, Model *model) {
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY(remote_call(conn, ROUTINE_UPDATE_SUMMARY, nullptr, &args));
    KSM_TRY(remote_receive(conn, REMOTE_SUMMARY_ARGS, 30));
    RemoteReplyShape shape[REMOTE_SUMMARY_ARGS];
    summary_shape(shape);
    KSM_TRY(remote_reply_check(conn, REMOTE_SUMMARY_ARGS, shape));
    // Read after the shape check, so even a reply with a failing status must carry all 23
    // arguments to have its status returned.
    int status = reply_int(conn, 0);
    if (status != 0) return status;

    // The counts size local arrays (attribute values, callback vectors,
    // update lists): a negative one is refused before anything is stored.
    int32_t v[REMOTE_SUMMARY_ARGS];
    for (int i = 1; i < REMOTE_SUMMARY_ARGS; i++) {
        // These two are a double and a 64-bit integer and are read separately below; v[0], v[19]
        // and v[20] are never filled and must not be used.
        if (i == 19 || i == 20) continue;
        v[i] = reply_int(conn, i);
        bool may_be_negative = i == 3;  // the objective sense
        if (v[i] < 0 && !may_be_negative) {
            remote_error_text(conn, "Unrecognized response, summary value %d is %d", i, v[i]);
            return ERR_NETWORK;
        }
    }
    int64_t nzs = *static_cast<const int64_t *>(conn->reply.data[20]);
    if (nzs < 0) {
        remote_error_text(conn, "Unrecognized response, summary value 20 is negative");
        return ERR_NETWORK;
    }
    double objcon = *static_cast<const double *>(conn->reply.data[19]);

    ModelData *d = model->data;
    // Without model data there is nowhere to store the counts, but the reply has been received and
    // checked by now, so this is a success.
    if (d == nullptr) return 0;
    d->num_constrs = v[1];
    d->num_vars = v[2];
    // Any value other than -1 becomes 1, so a 0 is stored as 1. This must be set before the
    // objective constant, which is multiplied by it: a constant of 5 with sense -1 is kept as -5.
    d->model_sense = v[3] == -1 ? -1 : 1;
    d->num_sos = v[4];
    d->num_qconstrs = v[5];
    d->num_bilinear = v[6];
    d->num_gen_constrs = v[7];
    d->num_func_constrs = v[8];
    d->num_obj = v[9];
    d->num_priority_levels = v[10];
    d->multiobj_flag = v[11];
    d->num_scenarios = v[12];
    d->num_qcnzs = v[14];
    d->num_int_vars = v[15];
    d->num_bin_vars = v[16];
    d->num_qnzs = v[17];
    d->num_pwl_obj_vars = v[18];
    // The model data keep the constant in the minimization form.
    d->lin.obj_con = objcon * d->model_sense;
    d->num_nzs = nzs;
    d->num_nlfunc = v[21];
    d->num_nl_constrs = v[22];
    return 0;
}

void remote_report_error(Env *env, int code) {
    if (code == 0 || code == ERR_OUT_OF_MEMORY || env == nullptr) return;
    RemoteConnection *conn = remote_env_connection(env);
    if (conn == nullptr) return;
    if (code == ERR_NETWORK) {
        // With no text on the connection the environment's present error stays untouched.
        if (conn->error_text[0] != '\0') set_env_error(env, code, 1, "%s", conn->error_text);
        return;
    }
    // The master supplies the handle and the busy state, while the message is recorded in the
    // environment the caller passed.
    Env *master = master_of(env);
    // Routine 15 may not interleave with a running command's messages:
    // wait for the run, saying so once.
    if (remote_busy(master)) {
        log_printf(env, "Optimization still in progress - waiting\n");
        remote_run_wait_idle(master);
    }
    // The caller must have released the lock by now, as remote_op_end does.
    remote_lock(conn);
    // Clears the text of the earlier failure, so that whatever the branches below find there comes
    // from this request.
    conn->error_text[0] = '\0';
    int sent = send_error_request(conn, master->owner.remote_handle);
    if (sent != 0) {
        // Without the server's text the code stands with the connection's,
        // unless the environment already holds an error.
        if (env->context.error_code == 0) set_env_error(env, code, 0, "%s", conn->error_text);
    } else {
        // If the answer cannot be read, the environment records the receive error in place of the
        // original code, provided the connection has a text for it.
        int received = receive_error_text(conn);
        if (received == 0) {
            // Points into the reply area, which the unlock clears, so the message has to be
            // recorded before that.
            const char *text = static_cast<const char *>(conn->reply.data[0]);
            set_env_error(env, code, 1, "%s", text != nullptr ? text : "");
        } else if (conn->error_text[0] != '\0') {
            set_env_error(env, received, 1, "%s", conn->error_text);
        }
    }
    remote_unlock(conn);
}

// Packs both name lists, sends everything as one call, takes the handles from the reply, then
// renews the name pool and fetches the summary. The lock is held throughout, and each exit after
// remote_op_begin passes through cleanup.
int remote_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames) {
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(env, &conn));
    Env *master = master_of(env);
    char *packed_vars = nullptr;
    char *packed_constrs = nullptr;
    uint64_t vars_size = 0;
    uint64_t constrs_size = 0;
    // The end of the last variable's entries gives the length of vind and vval. With vbeg {0, 2,
    // 5} and vlen {2, 3, 1} it is 5 + 1 = 6, so the last variable's entries must lie at the end of
    // the arrays.
    int64_t nnz = vbeg != nullptr && vlen != nullptr && numvars > 0
                      ? vbeg[numvars - 1] + vlen[numvars - 1]
                      : 0;
    int handle = master->owner.remote_handle;
    // The count includes the closing zero byte: "ab" travels as 3.
    int64_t name_count = name != nullptr ? int64_t(std::strlen(name)) + 1 : 0;
    RemoteArgs a{};
    int rc = pack_strings(env, varnames != nullptr ? numvars : 0, varnames, &vars_size,
                          &packed_vars);
    if (rc == 0)
        rc = pack_strings(env, constrnames != nullptr ? numconstrs : 0, constrnames,
                          &constrs_size, &packed_constrs);
    if (rc != 0) goto cleanup;
    // A model of a fresh load has no attribute values fetched yet: the
    // attribute cache (when one exists) starts empty with the record.
    remote_args_add(&a, ARG_INT, 1, &handle);
    remote_args_add(&a, ARG_STRING, name_count, name);
    remote_args_add(&a, ARG_INT, 1, &numvars);
    remote_args_add(&a, ARG_INT, 1, &numconstrs);
    remote_args_add(&a, ARG_INT, 1, &objsense);
    remote_args_add(&a, ARG_DOUBLE, 1, &objcon);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, numvars, obj);
    remote_args_add(&a, ARG_BYTES, numconstrs, sense);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, numconstrs, rhs);
    remote_args_add(&a, ARG_SIZE_ARRAY, numvars, vbeg);
    remote_args_add(&a, ARG_INT_ARRAY, numvars, vlen);
    remote_args_add(&a, ARG_INT_ARRAY, nnz, vind);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, vval);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, numvars, lb);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, numvars, ub);
    remote_args_add(&a, ARG_BYTES, numvars, vtype);
    remote_args_add(&a, ARG_INT, 1, &numqnz);
    remote_args_add(&a, ARG_INT_ARRAY, numqnz, qrow);
    remote_args_add(&a, ARG_INT_ARRAY, numqnz, qcol);
    remote_args_add(&a, ARG_DOUBLE_ARRAY, numqnz, qval);
    remote_args_add(&a, ARG_BYTES, int64_t(vars_size), packed_vars);
    KSM_TRY_GOTO(remote_args_add(&a, ARG_BYTES, int64_t(constrs_size), packed_constrs));
    {
        const RemoteReplyShape shape[3] = {{ARG_INT, 1}, {ARG_INT, 1}, {ARG_INT, 1}};
        KSM_TRY_GOTO(remote_call_expect(conn, ROUTINE_LOAD, nullptr, 3, &a, 3, shape));
    }
    // Provisional counts from the caller's arguments; a successful summary replaces them.
    if (model->data != nullptr) {
        model->data->num_constrs = numconstrs;
        model->data->num_vars = numvars;
    }
    // All three words are copied out before the next command reuses the reply area. The handles
    // are stored before the status is tested, so a later free or error request uses the numbers
    // the server just gave.
    rc = reply_int(conn, 0);
    model->remote_id = reply_int(conn, 1);
    master->owner.remote_handle = reply_int(conn, 2);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(renew_name_pool(model));
    rc = begin_and_summary(conn, model);
cleanup:
    env_free(env, packed_vars);
    env_free(env, packed_constrs);
    return remote_op_end(env, conn, rc);
}

int remote_convert_to_fixed(Model *model) {
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(model->env, &conn));
    // Cached attribute values describe the model before conversion. They are dropped before the
    // call, so they are gone even if it fails.
    attr_remote_cache_free(model);
    return remote_op_end(model->env, conn, convert_to_fixed(conn, model));
}

int remote_model_free(Model *model) {
    // A remote_id of 0 means nothing to release, which makes a repeated call harmless.
    if (model == nullptr || model->remote_id <= 0) return 0;
    Env *env = model->env;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) {
        model->remote_id = 0;
        return 0;
    }
    Env *master = master_of(env);
    // Only a run of this very model is stopped. The wait must finish before the lock is taken and
    // the free request sent.
    if (remote_run_busy_for(model)) {
        log_printf(env, "Optimization still in progress - waiting\n");
        remote_terminate(model);
        remote_run_wait_idle(master);
    } else if (remote_busy(master)) {
        // remote_id is kept here, so a later call can still release the server's model.
        log_printf(env, "Warning: tried to free model while optimization in progress\n");
        return 0;
    }
    remote_lock(conn);
    // String attribute results point into this block, so pointers handed out earlier end here. The
    // field is set to null so that the block is not freed a second time.
    env_free(conn->env, conn->reply.held_strings);
    conn->reply.held_strings = nullptr;
    conn->reply.held_size = 0;
    int rc = free_on_server(conn, model);
    remote_unlock(conn);
    // Cleared whatever the server answered: a failed free is reported but not tried again.
    model->remote_id = 0;
    remote_report_error(env, rc);
    return 0;
}

void remote_free_model(Model *model) { remote_model_free(model); }

int remote_send_pending_updates(Model *model) { return remote_update_model(model); }

int remote_model_optimize(Model *model) { return remote_optimize(model); }

int remote_reset_model(Model *model, int clearall) {
    (void)clearall;
    if (model != nullptr) model->remote_id = 0;
    return 0;
}

// Because which is not passed on, every value of it gives the same export.
int remote_cut_export(Model *model, int which, int *count, int **begins, int **ind,
                      double **val, char **senses, double **rhs, int **types, int **ranks) {
    (void)which;  // a worker answers with the cuts of its pool
    return remote_worker_export_cuts(model, count, begins, ind, val, senses, rhs, types, ranks);
}

int remote_cut_import(Model *model, int count, const int *begins, const int *ind,
                      const double *val, const char *senses, const double *rhs,
                      const int *types, const int *ranks) {
    return remote_worker_import_cuts(model, count, begins, ind, val, senses, rhs, types, ranks);
}
