// Progress queries inside a user callback.  One table gives the type and
// shape of every what code: KSMgetcbwhatinfo reports it and every answer
// of callback_get_info is written through it, so the two always agree.
#include "model/callback_query.h"

#include <atomic>
#include <cmath>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/multiobj_level.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Answers one numeric question from a user callback by writing a number, a vector or a message
// pointer into the caller's memory. KSMcbget validates the handle and the model, then
// callback_get_info picks the source: the remote hook, the context's clock, work and memory
// figures, the multi-objective relay, or the answer routine of the where point. Those routines
// read the context, its where data and the running search through model_hooks, and pass nearly
// every scalar to put, which converts it to the type in WHAT_TABLE. A code without a matching case
// or table row ends as ERR_CALLBACK.
constexpr double CB_NO_VALUE = 1e101;
// Stands in for an objective or bound that nobody has yet, multiplied by the sense so that it
// points the right way: without a search, code 4004 gives -1e100 when minimizing and 1e100 when
// maximizing. It differs from the 1e101 above, which marks a variable without a value.
constexpr double CB_INFINITY = 1e100;

// A run of consecutive codes, both ends included, that share a type and a shape. The ranges in the
// table do not overlap, so the first match is the one match; a new row has to keep that true.
struct WhatRange {
    int first;
    int last;
    int type;
    int array;
};

// Node status, level and LP count (3503, 3505, 3506) are integers and are
// typed as such, so that a host sizing its destination from this table
// gets exactly what is written.
const WhatRange WHAT_TABLE[] = {
    {1000, 1004, CB_TYPE_INT, 0},     {2000, 2003, CB_TYPE_DOUBLE, 0},
    {2004, 2004, CB_TYPE_INT, 0},     {3000, 3002, CB_TYPE_DOUBLE, 0},
    {3003, 3004, CB_TYPE_INT, 0},     {3005, 3006, CB_TYPE_DOUBLE, 0},
    {3007, 3008, CB_TYPE_INT, 0},     {3500, 3502, CB_TYPE_DOUBLE, 0},
    {3503, 3503, CB_TYPE_INT, 0},     {3504, 3504, CB_TYPE_DOUBLE, 0},
    {3505, 3506, CB_TYPE_INT, 0},     {3507, 3507, CB_TYPE_DOUBLE, 0},
    {4001, 4001, CB_TYPE_DOUBLE, 1},  {4002, 4005, CB_TYPE_DOUBLE, 0},
    {4006, 4008, CB_TYPE_INT, 0},     {4500, 4500, CB_TYPE_INT, 0},
    {4501, 4502, CB_TYPE_DOUBLE, 0},  {5001, 5001, CB_TYPE_INT, 0},
    {5002, 5002, CB_TYPE_DOUBLE, 1},  {5003, 5005, CB_TYPE_DOUBLE, 0},
    {5006, 5009, CB_TYPE_INT, 0},     {5500, 5500, CB_TYPE_DOUBLE, 0},
    {6001, 6001, CB_TYPE_STRING, 0},  {6002, 6005, CB_TYPE_DOUBLE, 0},
    {7001, 7001, CB_TYPE_INT, 0},     {7002, 7006, CB_TYPE_DOUBLE, 0},
    {8001, 8002, CB_TYPE_INT, 0},     {8003, 8003, CB_TYPE_DOUBLE, 1},
    {8004, 8006, CB_TYPE_DOUBLE, 0},  {8007, 8007, CB_TYPE_INT, 0},
    {8008, 8012, CB_TYPE_DOUBLE, 0},  {9001, 9006, CB_TYPE_INT, 0},
    {10001, 10006, CB_TYPE_DOUBLE, 0}, {11001, 11001, CB_TYPE_INT, 0},
    {11002, 11005, CB_TYPE_DOUBLE, 0},
};

// Linear scan of the table. Code 3505 lies in the row 3505 to 3506 and is an integer, while 3100
// falls in the gap between 3008 and 3500 and gives null. Callers use that null as the test for an
// unknown code.
const WhatRange *what_lookup(int what) {
    for (const WhatRange &r : WHAT_TABLE)
        if (what >= r.first && what <= r.last) return &r;
    return nullptr;
}

// Writes a scalar answer in the type of the code.
int put(int what, void *result, double value) {
    // The destination is untyped, so the table row alone decides whether four or eight bytes are
    // written. Array and string codes are refused here because a single double cannot answer them;
    // their routines write the result themselves.
    const WhatRange *r = what_lookup(what);
    if (r == nullptr || r->array || r->type == CB_TYPE_STRING) return ERR_CALLBACK;
    // The value travels as a double, which holds every int32 exactly, so integer counters survive
    // the round trip. A fraction would be cut toward zero: 2.7 becomes 2.
    if (r->type == CB_TYPE_INT)
        *static_cast<int32_t *>(result) = static_cast<int32_t>(value);
    else
        *static_cast<double *>(result) = value;
    return 0;
}

// The model whose sense and size the answers use: the model being solved,
// else the user model, then the model it stands for.
Model *resolve_model(const CallbackContext *ctx) {
    // The source link is followed one step and not in a loop. The result may be null when the
    // context has no model, which is why the helpers below accept null.
    Model *m = ctx->current_model != nullptr ? ctx->current_model : ctx->model;
    if (m != nullptr && m->links.source != nullptr) m = m->links.source;
    return m;
}

// Gives the factor between the solver's minimizing form and the user's objective. With model_sense
// -1 a held value of -42 is reported as 42; a missing model or missing data counts as minimizing.
double sense_of(const Model *m) {
    return m != nullptr && m->data != nullptr && m->data->model_sense < 0 ? -1.0 : 1.0;
}

// Zero for a missing model or missing data, so the loops over the variables write nothing in that
// case.
int num_vars_of(const Model *m) {
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

double work_value(const CallbackContext *ctx) {
    return ctx->work != nullptr ? ctx->work->work : 0.0;
}

int open_scenarios(const Model *m) {
    return m != nullptr && m->data != nullptr ? m->data->num_scenarios : 0;
}

// Reads the counter under the context's lock when there is one, and copies it so that the lock is
// released before the caller scales the value. A context without a lock is read directly.
double work_seen(CallbackContext *ctx) {
    if (ctx->lock != nullptr) mutex_lock(ctx->lock);
    const double w = ctx->work_seen;
    if (ctx->lock != nullptr) mutex_unlock(ctx->lock);
    return w;
}

// The record comes from presolve_progress in the context and not from where_data as in the barrier
// routines, so a call made before it is set gets ERR_CALLBACK.
int answer_presolve(const CallbackContext *ctx, int what, void *result) {
    const auto *p = static_cast<const CallbackPresolveProgress *>(ctx->presolve_progress);
    if (p == nullptr) return ERR_CALLBACK;
    switch (what) {
        case 1000: return put(what, result, p->cols_removed);
        case 1001: return put(what, result, p->rows_removed);
        case 1002: return put(what, result, p->sense_changed);
        case 1003: return put(what, result, p->bounds_tightened);
        case 1004: return put(what, result, p->coefs_changed);
        default: return ERR_CALLBACK;
    }
}

int answer_simplex(const CallbackContext *ctx, int what, void *result) {
    const Model *m = ctx->current_model;
    // Uses current_model itself and not resolve_model: the simplex workspace hangs on the model
    // being solved, and the source model may not be the one that holds it.
    if (m == nullptr || m->simplex == nullptr) return ERR_CALLBACK;
    const SimplexHooks &simplex = model_hooks()->simplex;
    // The objective costs a pass over the point while the primal method
    // runs: it is only computed when asked for.
    if (what == 2001) return put(what, result, simplex.workspace_objective(m->simplex));
    SimplexProgress progress;
    simplex.workspace_progress(m->simplex, &progress);
    // Code 2001 never reaches this switch, as it was answered above without filling the progress
    // record.
    switch (what) {
        case 2000: return put(what, result, progress.iterations);
        case 2002: return put(what, result, progress.primal_infeas_sum);
        case 2003: return put(what, result, progress.dual_infeas_sum);
        case 2004: return put(what, result, progress.perturbation);
        default: return ERR_CALLBACK;
    }
}

// MIP queries answer from the distributed snapshot when one is set, else
// from the search of the call.
int answer_mip_snapshot(const CallbackContext *ctx, int what, void *result) {
    const Model *m = resolve_model(ctx);
    const double sense = sense_of(m);
    // Objectives and bounds are multiplied by the sense, while counts, work and node data other
    // than the bound are passed as stored. A new objective-like code needs the factor too, or a
    // maximizing model would see the wrong sign.
    switch (what) {
        case 3000: return put(what, result, sense * ctx->snap_best_obj);
        case 3001: return put(what, result, sense * ctx->snap_best_bound);
        case 3002: return put(what, result, ctx->snap_explored);
        case 3003: return put(what, result, ctx->snap_sol_count);
        case 3004: return put(what, result, ctx->snap_cut_count);
        case 3005: return put(what, result, ctx->snap_open_logged);
        case 3006: return put(what, result, ctx->snap_iterations);
        case 3007: return put(what, result, open_scenarios(m));
        case 3008: return put(what, result, ctx->phase);
        case 3500: return put(what, result, work_value(ctx));
        case 3501: return put(what, result, ctx->snap_3501);
        case 3502: return put(what, result, ctx->snap_open);
        case 3503: return put(what, result, ctx->node_status);
        case 3504: return put(what, result, sense * ctx->node_bound);
        case 3505: return put(what, result, ctx->node_level);
        case 3506: return put(what, result, ctx->node_lp_count);
        case 3507: return put(what, result, sense * ctx->snap_obj_third);
        default: return ERR_CALLBACK;
    }
}

int answer_mip(const CallbackContext *ctx, int what, void *result) {
    if (ctx->snapshot_valid) return answer_mip_snapshot(ctx, what, result);
    // Rejects foreign codes before the search is asked for its values. The table test matters as
    // well as the limits: 3100 lies between 3000 and 3507 but has no row.
    if (ctx->search == nullptr || what_lookup(what) == nullptr || what < 3000 || what > 3507)
        return ERR_CALLBACK;
    const double sense = sense_of(resolve_model(ctx));
    CallbackMipValues v;
    model_hooks()->mip.callback_mip_values(ctx->search, &v);
    // Two sources meet here: v holds figures of the whole search, while node status, bound, level,
    // LP count and phase come from the context, which describes this very call. The codes must
    // stay in step with answer_mip_snapshot, since the caller cannot tell which of the two
    // replied.
    switch (what) {
        case 3000: return put(what, result, sense * v.best_obj);
        case 3001: return put(what, result, sense * v.bound);
        case 3002: return put(what, result, v.explored);
        case 3003: return put(what, result, v.sol_count);
        case 3004: return put(what, result, v.cut_count);
        case 3005: return put(what, result, v.open_logged);
        case 3006: return put(what, result, v.iterations);
        case 3007: return put(what, result, v.open_scenarios);
        case 3008: return put(what, result, ctx->phase);
        case 3500: return put(what, result, work_value(ctx));
        case 3501: return put(what, result, v.root_value);
        case 3502: return put(what, result, v.open);
        case 3503: return put(what, result, ctx->node_status);
        case 3504: return put(what, result, sense * ctx->node_bound);
        case 3505: return put(what, result, ctx->node_level);
        case 3506: return put(what, result, ctx->node_lp_count);
        case 3507: return put(what, result, sense * v.plain_bound);
        default: return ERR_CALLBACK;
    }
}

// A presolved solution maps onto the model unchanged only when the model
// has no presolve link (there is nothing to undo).
bool presolved_is_plain(const Model *m) {
    return m->presolve_link.presolved == nullptr && m->presolve_link.log == nullptr;
}

// The solution of a MIPSOL call in the user's model: the report's own,
// else its presolved point mapped through the search (or taken as it is
// when there is nothing to undo), else the stored incumbent.  Values the
// solve does not cover stay 1e101.
int mipsol_solution(const CallbackContext *ctx, const MipSolReport *r, double *out) {
    Model *m = resolve_model(ctx);
    const int n = num_vars_of(m);
    // Filled before any source is tried, because the mapping hook below receives this buffer and
    // the entries it leaves alone must already hold the marker.
    for (int j = 0; j < n; j++) out[j] = CB_NO_VALUE;
    if (r->user_x != nullptr) {
        for (int j = 0; j < n; j++) out[j] = r->user_x[j];
        return 0;
    }
    // With a search present its mapping is final: its return code is passed on and the stored
    // incumbent is not tried, which could be a different solution from the one being reported.
    if (r->presolved_x != nullptr && ctx->search != nullptr)
        return model_hooks()->mip.callback_user_point(ctx->search, r->presolved_x, n, out);
    const double *from = nullptr;
    // Reached without a presolved point or without a search. A presolved point of a model that has
    // a presolve link cannot be read as user values, so the choice then falls to the incumbent,
    // provided at least one solution is stored.
    if (r->presolved_x != nullptr && m != nullptr && presolved_is_plain(m))
        from = r->presolved_x;
    else if (m != nullptr && m->mip_result != nullptr && m->mip_result->sol_count > 0)
        from = m->mip_result->x;
    // ERR_DATA_NOT_AVAILABLE, not ERR_CALLBACK: the question was valid but there is no point to
    // give. The caller's vector is then full of 1e101.
    if (from == nullptr) return ERR_DATA_NOT_AVAILABLE;
    for (int j = 0; j < n; j++) out[j] = from[j];
    return 0;
}

// Tries the same points in the same order as mipsol_solution, but does not fall back on the stored
// incumbent, so the vector of 4001 can be available when the objective of 4002 is not.
int mipsol_objective(const CallbackContext *ctx, const MipSolReport *r, double *out) {
    Model *m = resolve_model(ctx);
    const double sense = sense_of(m);
    *out = -CB_INFINITY * sense;
    double value = 0.0;
    int rc = ERR_DATA_NOT_AVAILABLE;
    if (r->user_x != nullptr && m != nullptr && m->data != nullptr)
        rc = solution_objective_value(m, r->user_x, &value);
    else if (r->presolved_x != nullptr && ctx->search != nullptr)
        rc = model_hooks()->mip.callback_point_objective(ctx->search, r->presolved_x, &value);
    else if (r->presolved_x != nullptr && m != nullptr && m->data != nullptr &&
             presolved_is_plain(m))
        rc = solution_objective_value(m, r->presolved_x, &value);
    if (rc == ERR_DATA_NOT_AVAILABLE) return rc;
    *out = sense * value;
    return rc;
}

int answer_mipsol(const CallbackContext *ctx, int what, void *result) {
    const auto *r = static_cast<const MipSolReport *>(ctx->where_data);
    if (r == nullptr) return ERR_CALLBACK;
    const Model *m = resolve_model(ctx);
    const double sense = sense_of(m);
    const MipResult *mr = m != nullptr ? m->mip_result : nullptr;
    CallbackMipValues v;
    // v stays unset without a search, so each use of it below is guarded by this flag. A new case
    // that reads v needs the same guard.
    const bool searching = ctx->search != nullptr;
    if (searching) model_hooks()->mip.callback_mip_values(ctx->search, &v);
    switch (what) {
        case 4001: return mipsol_solution(ctx, r, static_cast<double *>(result));
        case 4002: return mipsol_objective(ctx, r, static_cast<double *>(result));
        case 4003:
            // An incumbent of the running search comes first. Without one the stored result is
            // used as it stands, with no sense factor, and failing that the worst value for the
            // sense: 1e100 when minimizing, -1e100 when maximizing.
            if (searching && v.has_incumbent) return put(what, result, sense * v.best_obj);
            return put(what, result, mr != nullptr ? mr->obj_val : sense * CB_INFINITY);
        case 4004: return put(what, result, sense * (searching ? v.bound : -CB_INFINITY));
        case 4005: return put(what, result, searching ? v.explored : 0.0);
        case 4006:
            if (searching) return put(what, result, v.sol_count);
            return put(what, result, mr != nullptr ? mr->sol_count : 0);
        case 4007: return put(what, result, searching ? v.open_scenarios : open_scenarios(m));
        case 4008: return put(what, result, ctx->phase);
        case 4500: return put(what, result, r->tag);
        case 4501: return put(what, result, work_value(ctx));
        case 4502: return put(what, result, sense * (searching ? v.plain_bound : -CB_INFINITY));
        default: return ERR_CALLBACK;
    }
}

// MIPNODE queries need the search and the node being processed.
int answer_mipnode(const CallbackContext *ctx, int what, void *result) {
    MipSearch *search = ctx->search;
    if (search == nullptr || ctx->where_data == nullptr) return ERR_CALLBACK;
    const MipHooks &mip = model_hooks()->mip;
    CallbackNodeValues node;
    mip.callback_node_values(search, ctx->where_data, &node);
    // The where data can be set without a node behind it, so the hook's own flag decides whether
    // there is anything to answer from.
    if (!node.has_node) return ERR_CALLBACK;
    Model *m = resolve_model(ctx);
    const double sense = sense_of(m);
    // Codes 5001, 5002, 5007 and 5009 are settled before the search totals are collected, since
    // they need the node or the context alone.
    if (what == 5001) return put(what, result, node.lp_status);
    if (what == 5002) {
        auto *out = static_cast<double *>(result);
        const int n = num_vars_of(m);
        // As for a MIPSOL vector, the marker goes in first so that entries the hook does not write
        // are recognisable.
        for (int j = 0; j < n; j++) out[j] = CB_NO_VALUE;
        return mip.callback_node_point(search, ctx->where_data, n, out);
    }
    if (what == 5007) {
        // Starts at -1; a hook failure returns its own code through KSM_TRY and leaves the result
        // untouched.
        int32_t column = -1;
        KSM_TRY(mip.callback_node_branch_col(search, ctx->where_data, &column));
        return put(what, result, column);
    }
    if (what == 5009) return put(what, result, ctx->phase);
    // Limits the rest to codes the table knows, so a gap such as 5300 is refused without asking
    // the search for its values.
    if (what_lookup(what) == nullptr || what < 5003 || what > 5500) return ERR_CALLBACK;
    CallbackMipValues v;
    mip.callback_mip_values(search, &v);
    switch (what) {
        case 5003: return put(what, result, sense * v.best_obj);
        case 5004: return put(what, result, sense * v.bound);
        case 5005: return put(what, result, v.explored);
        case 5006: return put(what, result, v.sol_count);
        case 5008: return put(what, result, v.open_scenarios);
        case 5500: return put(what, result, sense * v.plain_bound);
        default: return ERR_CALLBACK;
    }
}

int answer_barrier(const CallbackContext *ctx, int what, void *result) {
    const auto *p = static_cast<const CallbackBarrierProgress *>(ctx->where_data);
    if (p == nullptr) return ERR_CALLBACK;
    switch (what) {
        case 7001: return put(what, result, p->iterations);
        case 7002: return put(what, result, p->primal_obj * p->sense);
        case 7003: return put(what, result, p->dual_obj * p->sense);
        // The two residual parts are combined as a Euclidean length: parts 3 and 4 are reported as
        // 5, not as 7 or 4.
        case 7004:
            return put(what, result,
                       std::sqrt(p->primal_residual[0] * p->primal_residual[0] +
                                 p->primal_residual[1] * p->primal_residual[1]));
        case 7005: return put(what, result, p->dual_infeas);
        case 7006: return put(what, result, p->complementarity);
        default: return ERR_CALLBACK;
    }
}

// The slot is computed before the null test but used after it, so neither missing counters nor a
// foreign code leads to an array read.
int answer_iis(const CallbackContext *ctx, int what, void *result) {
    const auto *counters = static_cast<const int32_t *>(ctx->where_data);
    const int slot = callback_iis_what_slot(what);
    if (counters == nullptr || slot < 0) return ERR_CALLBACK;
    return put(what, result, counters[slot]);
}

int answer_nl_barrier(const CallbackContext *ctx, int what, void *result) {
    const auto *p = static_cast<const CallbackNlBarrierProgress *>(ctx->where_data);
    if (p == nullptr) return ERR_CALLBACK;
    switch (what) {
        case 11001: return put(what, result, p->iterations);
        case 11002: return put(what, result, p->objective);
        case 11003: return put(what, result, p->primal_residual);
        case 11004: return put(what, result, p->dual_residual);
        case 11005: return put(what, result, p->complementarity);
        default: return ERR_CALLBACK;
    }
}

// The PDHG run answers from its own state, which the loop hands over as
// the where data.
int answer_pdhg(const CallbackContext *ctx, int what, void *result) {
    const auto *state = static_cast<const PdhgState *>(ctx->where_data);
    if (state == nullptr) return ERR_CALLBACK;
    double value = 0.0;
    // The hook decides which codes it knows and returns its own error otherwise. It replies in a
    // double whatever the code, and put then converts that to the table's type.
    const int rc = model_hooks()->pdhg.callback_query(state, what, &value);
    if (rc != 0) return rc;
    return put(what, result, value);
}

}  // namespace

int callback_what_info(int what, int *type, int *array) {
    const WhatRange *r = what_lookup(what);
    if (r == nullptr) return ERR_CALLBACK;
    *type = r->type;
    *array = r->array;
    return 0;
}

// Codes run through the three constraint counters first and the three bound counters next, while
// the record alternates between them. So 9002 gives slot 2, the constraints maximum, and 9005
// gives slot 3, the bounds maximum.
int callback_iis_what_slot(int what) {
    static const int slots[6] = {0, 2, 4, 1, 3, 5};
    if (what < 9001 || what > 9006) return -1;
    return slots[what - 9001];
}

int callback_get_info(CallbackContext *ctx, int what, void *result) {
    if (ctx == nullptr) return ERR_CALLBACK;
    // A remote model's run is the server's: its messages answer.
    if (ctx->model != nullptr && ctx->model->remote_id > 0 && what != CB_RUNTIME &&
        what != CB_WORK && ctx->where != CB_WHERE_MESSAGE)
        return model_hooks()->remote_callbacks.cb_get(ctx->model, ctx->where, what, result);
    // These two need the context alone, so they work at every where point and for remote models. A
    // start time of 0 means no clock is running and gives 0. Work is scaled by 1e-9: a count of
    // 2500000000 is reported as 2.5.
    if (what == CB_RUNTIME || what == CB_WORK) {
        if (ctx->model == nullptr) return ERR_CALLBACK;
        double value = 0.0;
        if (ctx->start_time != 0.0)
            value = what == CB_RUNTIME ? wall_clock() - ctx->start_time : work_seen(ctx) * 1e-9;
        return put(what, result, value);
    }
    if (what == CB_MEM_USED || what == CB_MEM_PEAK) {
        Env *env = ctx->env != nullptr ? ctx->env
                                       : (ctx->model != nullptr ? ctx->model->env : nullptr);
        if (env == nullptr) return ERR_CALLBACK;
        // Memory is counted on the master environment, so a child environment reports the total of
        // its master and not a share of its own.
        Env *master = env->shared.master != nullptr ? env->shared.master : env;
        const int64_t bytes =
            std::atomic_ref<int64_t>(what == CB_MEM_USED ? master->owner.mem_in_use
                                                         : master->owner.mem_peak)
                .load(std::memory_order_relaxed);
        // Bytes become units of 1e9 bytes: 1500000000 is reported as 1.5. The load above is atomic
        // because solver threads may change the counter meanwhile; relaxed order is enough for a
        // single figure.
        return put(what, result, static_cast<double>(bytes) * 1e-9);
    }
    const int where = ctx->where;
    // During a multi-objective optimize the pass record and the relayed call
    // of the pass answer.
    if (ctx->multiobj != nullptr && where != CB_WHERE_MESSAGE)
        return multiobj_cb_get(ctx, what, result);
    // Each routine refuses codes of other where points, so asking for 2000 during a MIP call gives
    // ERR_CALLBACK and leaves the result alone.
    switch (where) {
        case CB_WHERE_PRESOLVE: return answer_presolve(ctx, what, result);
        case CB_WHERE_SIMPLEX: return answer_simplex(ctx, what, result);
        case CB_WHERE_MIP: return answer_mip(ctx, what, result);
        case CB_WHERE_MIPSOL: return answer_mipsol(ctx, what, result);
        case CB_WHERE_MIPNODE: return answer_mipnode(ctx, what, result);
        case CB_WHERE_MESSAGE:
            // The caller receives the context's own pointer and not a copy of the text, so it must
            // copy the message if it wants to keep it after the call.
            if (what != CB_MESSAGE_TEXT) return ERR_CALLBACK;
            *static_cast<const char **>(result) = ctx->message;
            return 0;
        case CB_WHERE_BARRIER: return answer_barrier(ctx, what, result);
        case CB_WHERE_IIS: return answer_iis(ctx, what, result);
        case CB_WHERE_NLBAR: return answer_nl_barrier(ctx, what, result);
        case CB_WHERE_PDHG: return answer_pdhg(ctx, what, result);
        default:
            // Polling and multi-objective passes have nothing to answer
            // here.
            return ERR_CALLBACK;
    }
}

extern "C" KSM_API int KSMcbget(void *cbdata, int where, int what, void *resultP) {
    (void)where;  // the context's where point decides
    // A handle kept after its call returned answers nothing: the call's
    // search and where data are gone, and the context itself may be.
    CallbackContext *ctx = callback_context_in_call(cbdata);
    if (ctx == nullptr) return ERR_CALLBACK;
    // A context copied to a child environment may name a user model that
    // has been freed since: the model check recognises it unread.
    if (ctx->model != nullptr) {
        // Must come before clear_error, which reads the model's environment. A context without a
        // model skips both steps.
        if (check_model(ctx->model, 0) != 0) return ERR_CALLBACK;
        clear_error(ctx->model->env);
    }
    if (resultP == nullptr) return ERR_NULL_ARGUMENT;
    return callback_get_info(ctx, what, resultP);
}

extern "C" KSM_API int KSMgetcbwhatinfo(void *handle, int what, int *typeP, int *arrayP) {
    (void)handle;
    int type = 0;
    int array = 0;
    // The code is looked up before the pointers are tested, so an unknown code reports
    // ERR_CALLBACK even with null pointers. The local copies mean that neither output is written
    // unless both can be.
    KSM_TRY(callback_what_info(what, &type, &array));
    if (typeP == nullptr || arrayP == nullptr) return ERR_NULL_ARGUMENT;
    *typeP = type;
    *arrayP = array;
    return 0;
}
