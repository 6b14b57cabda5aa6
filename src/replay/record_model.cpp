// Records of model-level interface calls: loads, updates, optimize and its
// results, writes, IIS, feasibility relaxation, tuning, resets, derived
// models and frees.
#include "replay/record_model.h"

#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "replay/record.h"
#include "runtime/alloc.h"
#include "runtime/call_args.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"

namespace {


// The record shared by the calls that carry nothing but a model: its one argument is the model's
// handle. record_free_model, record_optimize_call and record_compute_iis all go through it, so a
// change of this layout changes routines 5, 9 and 11 together.
int record_model_only(Model *model, int routine) {
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    return record_call(model->env, routine, &a);
}

// Routine 40 for a model that records from now on, then the non-default
// parameters of its environment; the environment records its changes.
int record_model_env(Model *model) {
    Env *env = model->env;
    // record_call does not look at these two flags. It only tests whether the session's file is
    // open, so setting them does not by itself cause anything to be written.
    model->recording = 1;
    env->owner.recording = 1;
    const uint64_t m = record_handle(model), e = record_handle(env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &m));
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &e));
    // The parameter records that follow carry the environment's handle and not the model's. This
    // record pairs the two handles, so it has to come before them.
    KSM_TRY(record_call(env, RECORD_MODEL_ENV, &a));
    return record_env_params(env);
}

// Only the environment that owns the recording holds the file, so the question goes to the master
// when there is one and to env itself otherwise.
bool session_records(const Env *env) {
    const Env *master = env->shared.master != nullptr ? env->shared.master : env;
    return master->owner.recording_file != nullptr;
}

// An attribute read for a record, with its fallback when the attribute is
// not available.
int int_attr_or(Model *model, const char *name, int fallback) {
    int v = fallback;
    // A failed read returns the fallback itself and not v, so whatever the failed call left in v
    // does not matter.
    return KSMgetintattr(model, name, &v) == 0 ? v : fallback;
}

double dbl_attr_or(Model *model, const char *name, double fallback) {
    double v = fallback;
    return KSMgetdblattr(model, name, &v) == 0 ? v : fallback;
}

}  // namespace

int record_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames) {
    // The clamped counts size only the arrays. The scalars are recorded as the host gave them:
    // numvars of -1 is stored as -1, while the column arrays get count 0.
    const int64_t n = numvars > 0 ? numvars : 0, m = numconstrs > 0 ? numconstrs : 0;
    const int64_t q = numqnz > 0 ? numqnz : 0;
    // The matrix entries the columns reach: the last column's end, or
    // beyond it when the host gave its columns out of order.
    int64_t nz = 0;
    // With vbeg {3, 0} and vlen {2, 3} the columns end at 5 and 3, so nz is 5 and not the 3 that
    // the last column alone would give. Without vbeg or vlen nz stays 0 and no matrix entries are
    // recorded.
    for (int64_t j = 0; vbeg != nullptr && vlen != nullptr && j < n; j++)
        if (vbeg[j] + vlen[j] > nz) nz = vbeg[j] + vlen[j];
    const uint64_t eh = record_handle(env), mh = record_handle(model);
    PackedStrings vn(env), cn(env);
    // A null name array is packed with count 0, so it is not indexed even when the model has
    // columns or rows.
    KSM_TRY(pack_strings(env, varnames != nullptr ? int(n) : 0, varnames, &vn.size, &vn.block));
    KSM_TRY(pack_strings(env, constrnames != nullptr ? int(m) : 0, constrnames, &cn.size,
                         &cn.block));
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &eh));
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &mh));
    // The count of a text includes its NUL: "ab" has count 3 and an empty name count 1, which
    // keeps it distinct from a null name with count 0.
    KSM_TRY(remote_args_add(&a, ARG_STRING, name != nullptr ? int64_t(std::strlen(name)) + 1 : 0,
                            name));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &numvars));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &numconstrs));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &objsense));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &objcon));
    // Arrays the host left out are passed as null with their full count. record_call stores those
    // with count 0 and no payload, so each argument keeps its position among the 23.
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, obj));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, m, sense));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, m, rhs));
    KSM_TRY(remote_args_add(&a, ARG_SIZE_ARRAY, n, vbeg));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, vlen));
    // Both entry arrays are recorded up to nz, including gaps between columns, because vbeg is
    // stored unchanged and its offsets must still hit the same entries.
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nz, vind));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nz, vval));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, lb));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, ub));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, n, vtype));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &numqnz));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, q, qrow));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, q, qcol));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, q, qval));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(vn.size), vn.block));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(cn.size), cn.block));
    // The load record comes first because it is the one that introduces the model's handle, which
    // routine 40 then refers to.
    KSM_TRY(record_call(env, RECORD_LOAD_MODEL, &a));
    return record_model_env(model);
}

int record_update_model(Model *model) { return model_hooks()->remote.record_update(model); }

int record_reset_model(Model *model, int clearall) {
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &clearall));
    return record_call(model->env, RECORD_MODEL_RESET, &a);
}

int record_free_model(Model *model) { return record_model_only(model, RECORD_MODEL_FREED); }

// The record goes to the session of the source model, while the test below asks about the session
// of the new model's environment.
int record_derived_model(Model *model, Model *built, int kind) {
    const uint64_t h = record_handle(model), b = record_handle(built);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &b));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &kind));
    KSM_TRY(record_call(model->env, RECORD_DERIVED_MODEL, &a));
    // Without an open recording the new model's flags must stay as they are, and record_model_env
    // would set them regardless. This is a success, since the derivation itself has been recorded.
    if (!session_records(built->env)) return 0;
    return record_model_env(built);
}

int record_model_counts(Model *model) {
    const ModelData *d = model->data;
    // The position in this array is all that identifies a count in the record, so reordering or
    // inserting entries changes the format. The counts come from the model's data and leave out
    // pending additions.
    const int counts[7] = {d->num_constrs,    d->num_vars,        d->num_sos,
                           d->num_qconstrs,   d->num_bilinear,    d->num_gen_constrs,
                           d->num_nl_constrs};
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    for (int i = 0; i < 7; i++) KSM_TRY(remote_args_add(&a, ARG_INT, 1, &counts[i]));
    return record_call(model->env, RECORD_COUNTS, &a);
}

// Pending changes are not written here, unlike in record_compute_iis and record_feasrelax. A
// caller that needs them in the recording has to call record_update_model first.
int record_optimize_call(Model *model) {
    Env *master = model->env->shared.master != nullptr ? model->env->shared.master : model->env;
    // The server's core counts, unless an asynchronous remote operation
    // holds the session.
    if (model->remote_id > 0 && !runtime_hooks()->remote.busy(master)) {
        int logical = -1, physical = -1;
        // When the query fails, its code is returned before the optimize record is written, so the
        // recording does not show a call that was refused.
        KSM_TRY(model_hooks()->remote.core_counts(model, &logical, &physical));
        const uint64_t e = record_handle(model->env);
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &e));
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &logical));
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &physical));
        KSM_TRY(record_call(model->env, RECORD_CORE_COUNTS, &a));
    }
    return record_model_only(model, RECORD_OPTIMIZE);
}

int record_model_results(Model *model) {
    // The fallbacks keep the record at four arguments after a run without a solution: a missing
    // ObjVal is stored as 1e100 and a missing RunVTime as 0.
    const int status = int_attr_or(model, "Status", 1);
    const double obj = dbl_attr_or(model, "ObjVal", 1e100);
    const double work = dbl_attr_or(model, "RunVTime", 0.0);
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &status));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &obj));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &work));
    return record_call(model->env, RECORD_RESULTS, &a);
}

int record_write(Model *model, const char *filename) {
    char stored[600];
    // The directory and base name are dropped: "out/plan.lp" is stored as "result.lp". An
    // extension too long for the buffer is cut by record_result_name, so the text below is
    // terminated in either case.
    record_result_name(filename, stored, sizeof stored);
    if (std::strcmp(stored, filename) != 0)
        log_printf(model->env, "Recording stores filename \"%s\" instead of \"%s\"\n", stored,
                   filename);
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(stored)) + 1, stored));
    return record_call(model->env, RECORD_WRITE, &a);
}

// The IIS computation and the feasibility relaxation apply the model's
// pending changes themselves: they are recorded first, as for optimize, so
// that the replay computes on the same model.
int record_compute_iis(Model *model) {
    KSM_TRY(record_update_model(model));
    return record_model_only(model, RECORD_COMPUTE_IIS);
}

int record_feasrelax(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen) {
    // The penalty arrays cover the model as the relaxation sees it, with
    // its pending additions.
    const PendingUpdate *p = model->pending;
    const bool pending = p != nullptr && (p->flags & PENDING_VALID);
    // With 10 variables in the data and 2 more pending, vis_vars is 12 and 12 penalties are
    // recorded per bound array. Using the data's count would lose the last two.
    const int n = pending ? p->vis_vars : model->data->num_vars;
    const int m = pending ? p->vis_constrs : model->data->num_constrs;
    KSM_TRY(record_update_model(model));
    const uint64_t h = record_handle(model);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &relaxobjtype));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &minrelax));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, lbpen));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, ubpen));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, m, rhspen));
    return record_call(model->env, RECORD_FEASRELAX, &a);
}

int record_tune(Env *env, int count, Model *const *models) {
    // The handle array follows n while the scalar below keeps the host's count. A call with count
    // 3 and null models is recorded as 3 with an empty array, and models is not read.
    const int n = count > 0 && models != nullptr ? count : 0;
    EnvArray<uint64_t> handles;
    KSM_TRY(handles.reserve(env, n));
    for (int i = 0; i < n; i++) handles[i] = record_handle(models[i]);
    const uint64_t h = record_handle(env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_HANDLE_ARRAY, n, n > 0 ? handles.data() : nullptr));
    return record_call(env, RECORD_TUNE, &a);
}
