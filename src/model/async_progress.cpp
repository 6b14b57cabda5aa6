// The progress record of an asynchronous optimize and the attribute
// answers it gives while the run goes on.
#include "model/async_progress.h"

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Values of a running optimization are copied into a record at callback points, and attribute
// queries are answered from that record instead of from the solver. async_capture_progress takes
// the code list of the current point from async_progress_codes, queries each code without the
// lock, then stores the results through async_progress_feed under the master environment's run
// lock. async_attr_get takes the same lock, matches the requested attribute against the slots that
// async_progress_init looked up, and returns the field or a model count. Initialization must
// therefore come before any query that is to find the record's attributes.
constexpr double INFINITE_VALUE = 1e100;
constexpr int CB_PDHG_ITERATIONS = 10001;

// Positions in AsyncProgress::attr_slot, in the order of ASYNC_ATTR_NAMES.
enum {
    // These positions index both the slot array and the name table, so a new entry must go to the
    // same place in each, and ASYNC_ATTR_COUNT must grow with them.
    A_NUM_CONSTRS, A_NUM_VARS, A_NUM_SOS, A_NUM_QCONSTRS, A_NUM_GENCONSTRS, A_NUM_NLCONSTRS,
    A_NUM_OBJ, A_NUM_SCENARIOS, A_STATUS, A_OBJ_VAL, A_OBJ_BOUND, A_OBJ_BOUND_C, A_RUN_VTIME,
    A_NODE_COUNT, A_OPEN_NODE_COUNT, A_TOPEN, A_ITER_COUNT, A_ITER_COUNT0, A_BAR_ITER_COUNT,
    A_NLBAR_ITER_COUNT, A_PDHG_ITER_COUNT,
};

const char *const ASYNC_ATTR_NAMES[ASYNC_ATTR_COUNT] = {
    "NumConstrs", "NumVars", "NumSOS", "NumQConstrs", "NumGenConstrs", "NumNLConstrs",
    "NumObj", "NumScenarios", "Status", "ObjVal", "ObjBound", "ObjBoundC", "RunVTime",
    "NodeCount", "OpenNodeCount", "TOpen", "IterCount", "IterCount0", "BarIterCount",
    "NLBarIterCount", "PDHGIterCount",
};

const int SIMPLEX_CODES[] = {CB_SIMPLEX_ITERATIONS, CB_SIMPLEX_OBJECTIVE};
// This is the longest list; its nine entries set the size of the value buffer in
// async_capture_progress.
const int MIP_CODES[] = {CB_MIP_BEST_OBJ,  CB_MIP_BEST_BOUND,        CB_MIP_PLAIN_BOUND,
                         CB_MIP_WORK,      CB_MIP_NODES,             CB_MIP_OPEN_NODES_LOGGED,
                         CB_MIP_OPEN_NODES, CB_MIP_ITERATIONS,       CB_MIP_ROOT_VALUE};
const int MIPSOL_CODES[] = {CB_MIPSOL_BEST_OBJ, CB_MIPSOL_BEST_BOUND, CB_MIPSOL_PLAIN_BOUND,
                            CB_MIPSOL_WORK, CB_MIPSOL_NODES};
const int BARRIER_CODES[] = {CB_BARRIER_ITERATIONS};
const int PDHG_CODES[] = {CB_PDHG_ITERATIONS};
const int NLBAR_CODES[] = {CB_NLBAR_ITERATIONS};

// Codes whose callback answer is an int.
bool code_is_int(int what) {
    // The capture passes an int buffer for these codes and a double for the others. The PDHG count
    // belongs to the others, though it counts iterations.
    return what == CB_BARRIER_ITERATIONS || what == CB_NLBAR_ITERATIONS;
}

Env *master_of(Model *model) {
    Env *env = model->env;
    // Writers and readers must lock the same mutex, so both go through the master environment; an
    // environment without a master stands for itself.
    return env->shared.master != nullptr ? env->shared.master : env;
}

// The record a query reads: the model's own for a local run, the session's
// run record for a remote model (null when neither exists).
AsyncProgress *progress_of(Model *model) {
    if (model->remote_id > 0) return model_hooks()->remote_ops.run_progress(model);
    return model->optimize.async_progress;
}

int model_count(Model *model, int which) {
    // Counts come from the model data alone, so rows and columns still pending are not included.
    // Without model data the answer is 0.
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    switch (which) {
    case A_NUM_CONSTRS: return d->num_constrs;
    case A_NUM_VARS: return d->num_vars;
    case A_NUM_SOS: return d->num_sos;
    case A_NUM_QCONSTRS: return d->num_qconstrs;
    case A_NUM_GENCONSTRS: return d->num_gen_constrs;
    case A_NUM_NLCONSTRS: return d->num_nl_constrs;
    default: return 0;
    }
}

}  // namespace

void async_progress_init(AsyncProgress *progress, Model *model) {
    // Looking the names up once lets a query compare slot numbers instead of strings.
    for (int i = 0; i < ASYNC_ATTR_COUNT; i++)
        progress->attr_slot[i] = attr_find(model, ASYNC_ATTR_NAMES[i]);
    // The sense the run optimizes with: a change still pending counts.
    int32_t model_sense = model->data != nullptr ? model->data->model_sense : 1;
    // A pending sense of 0 means that no change was requested.
    if (model->pending != nullptr && model->pending->new_model_sense != 0)
        model_sense = model->pending->new_model_sense;
    const double sense = model_sense == -1 ? -1.0 : 1.0;
    // The objective starts at the worst value and the bounds at the weakest: minimizing gives
    // 1e100 and -1e100, maximizing gives -1e100 and 1e100.
    progress->obj_val = sense * INFINITE_VALUE;
    progress->obj_bound = -sense * INFINITE_VALUE;
    progress->obj_bound_c = -sense * INFINITE_VALUE;
    progress->work = 0.0;
    progress->node_count = 0.0;
    // The -1 marks open node values that have not been reported yet, as 0 would be a genuine
    // count.
    progress->open_node_count = -1.0;
    progress->open_node_time = -1.0;
    progress->iter_count = 0.0;
    progress->iter_count0 = 0.0;
    progress->simplex_obj = 0.0;
    progress->bar_iter_count = 0;
    progress->nlbar_iter_count = 0;
    progress->pdhg_iter_count = 0.0;
}

// Codes of the MIP and MIPSOL points share fields, so a field holds whichever value was stored
// last.
void async_progress_feed(AsyncProgress *p, int what, double value) {
    switch (what) {
    case CB_MIP_BEST_OBJ:
    case CB_MIPSOL_BEST_OBJ: p->obj_val = value; break;
    case CB_MIP_BEST_BOUND:
    case CB_MIPSOL_BEST_BOUND: p->obj_bound = value; break;
    case CB_MIP_PLAIN_BOUND:
    case CB_MIPSOL_PLAIN_BOUND: p->obj_bound_c = value; break;
    case CB_MIP_WORK:
    case CB_MIPSOL_WORK: p->work = value; break;
    case CB_MIP_NODES:
    case CB_MIPSOL_NODES: p->node_count = value; break;
    case CB_MIP_OPEN_NODES_LOGGED: p->open_node_count = value; break;
    case CB_MIP_OPEN_NODES: p->open_node_time = value; break;
    case CB_SIMPLEX_ITERATIONS:
    case CB_MIP_ITERATIONS: p->iter_count = value; break;
    case CB_MIP_ROOT_VALUE: p->iter_count0 = value; break;
    case CB_SIMPLEX_OBJECTIVE: p->simplex_obj = value; break;
    // The count travelled as a double with the other values; a 32-bit integer survives that trip
    // exactly.
    case CB_BARRIER_ITERATIONS: p->bar_iter_count = static_cast<int32_t>(value); break;
    case CB_NLBAR_ITERATIONS: p->nlbar_iter_count = static_cast<int32_t>(value); break;
    case CB_PDHG_ITERATIONS: p->pdhg_iter_count = value; break;
    default: break;
    }
}

// The returned counts are written by hand and must equal the array lengths. A list longer than
// nine also needs a larger buffer in async_capture_progress.
int async_progress_codes(int where, const int **codes) {
    switch (where) {
    case CB_WHERE_SIMPLEX: *codes = SIMPLEX_CODES; return 2;
    case CB_WHERE_MIP: *codes = MIP_CODES; return 9;
    case CB_WHERE_MIPSOL: *codes = MIPSOL_CODES; return 5;
    case CB_WHERE_BARRIER: *codes = BARRIER_CODES; return 1;
    case CB_WHERE_PDHG: *codes = PDHG_CODES; return 1;
    case CB_WHERE_NLBAR: *codes = NLBAR_CODES; return 1;
    default: *codes = nullptr; return 0;
    }
}

int async_capture_progress(Model *model, CallbackContext *ctx, int where) {
    AsyncProgress *progress = model->optimize.async_progress;
    // Without a record there is nothing to fill, and the callback point goes on without any query.
    if (progress == nullptr) return 0;
    const int *codes = nullptr;
    const int n = async_progress_codes(where, &codes);
    if (n == 0) return 0;
    // The queries run outside the run lock (they may take the context's
    // own locks); the record is written under it in one step.
    double values[9];
    // All values are fetched before any is stored, so a failing query leaves the record as the
    // previous point left it.
    for (int i = 0; i < n; i++) {
        int rc = 0;
        if (code_is_int(codes[i])) {
            int v = 0;
            rc = callback_get_info(ctx, codes[i], &v);
            values[i] = v;
        } else {
            rc = callback_get_info(ctx, codes[i], &values[i]);
        }
        if (rc != 0) return rc;
    }
    Mutex *lock = master_of(model)->owner.async_lock;
    if (lock != nullptr) mutex_lock(lock);
    // Storing the whole set under one lock keeps a reader from pairing this point's objective with
    // the previous point's bound.
    for (int i = 0; i < n; i++) async_progress_feed(progress, codes[i], values[i]);
    if (lock != nullptr) mutex_unlock(lock);
    return 0;
}

int async_attr_get(Model *model, const char *name, int type, void *out) {
    const int slot = attr_find(model, name);
    if (slot < 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    // The type must match before the switch below, which writes an int or a double through out
    // according to the attribute.
    if (type != attr_slot_at(model, slot)->type) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Incorrect type for attribute '%s'",
                        name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    Mutex *lock = master_of(model)->owner.async_lock;
    if (lock != nullptr) mutex_lock(lock);
    // The record is looked up with the lock already held, since the lock covers every access to
    // it.
    const AsyncProgress *p = progress_of(model);
    int which = -1;
    // A null record skips the loop and leaves which at -1, leading to the default case. Absent
    // attributes stored as -1 cannot match, because slot is not negative here.
    for (int i = 0; p != nullptr && i < ASYNC_ATTR_COUNT; i++)
        if (p->attr_slot[i] == slot) which = i;
    int rc = 0;
    int *int_out = static_cast<int *>(out);
    double *dbl_out = static_cast<double *>(out);
    switch (which) {
    case A_NUM_CONSTRS:
    case A_NUM_VARS:
    case A_NUM_SOS:
    case A_NUM_QCONSTRS:
    case A_NUM_GENCONSTRS:
    case A_NUM_NLCONSTRS: *int_out = model_count(model, which); break;
    case A_NUM_OBJ:
    case A_NUM_SCENARIOS: {
        // These two counts have no field in the record, so the attribute's own getter is called
        // with the lock still held. An attribute without a getter is reported as unavailable
        // during the run.
        const AttrSlot *s = attr_slot_at(model, slot);
        rc = s->get != nullptr ? s->get(model, 0, 0, -1, nullptr, out) : ERR_IN_PROGRESS;
        break;
    }
    // Status is a constant while the run goes on and needs no field in the record.
    case A_STATUS: *int_out = KSM_INPROGRESS; break;
    case A_OBJ_VAL: *dbl_out = p->obj_val; break;
    case A_OBJ_BOUND: *dbl_out = p->obj_bound; break;
    case A_OBJ_BOUND_C: *dbl_out = p->obj_bound_c; break;
    case A_RUN_VTIME: *dbl_out = p->work; break;
    case A_NODE_COUNT: *dbl_out = p->node_count; break;
    case A_OPEN_NODE_COUNT: *dbl_out = p->open_node_count; break;
    case A_TOPEN: *dbl_out = p->open_node_time; break;
    case A_ITER_COUNT: *dbl_out = p->iter_count; break;
    case A_ITER_COUNT0: *dbl_out = p->iter_count0; break;
    case A_BAR_ITER_COUNT: *int_out = p->bar_iter_count; break;
    case A_NLBAR_ITER_COUNT: *int_out = p->nlbar_iter_count; break;
    case A_PDHG_ITER_COUNT: *dbl_out = p->pdhg_iter_count; break;
    default:
        // Status reads 14 even before a record exists.
        if (KSMissamestring(name, "Status", 0) && type == ATTR_TYPE_INT) {
            *int_out = KSM_INPROGRESS;
            break;
        }
        rc = ERR_IN_PROGRESS;
        break;
    }
    // The lock is released before the message is written, so the run does not wait for the
    // formatting.
    if (lock != nullptr) mutex_unlock(lock);
    // The message covers attributes outside the record, a missing getter and a getter that itself
    // returns this code.
    if (rc == ERR_IN_PROGRESS)
        set_model_error(model, rc, 0,
                        "Attribute '%s' is not available while an asynchronous optimization runs",
                        name);
    return rc;
}
