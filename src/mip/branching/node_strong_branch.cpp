// Strong branching at a node: the preparation of the node's relaxation
// model for the kernel, the test of its state, and the run of the kernel
// over a candidate list, with binary candidates of one orbit evaluated
// once and, for longer lists, on several threads at once, each thread on
// its own copy of the relaxation with an environment of its own.
#include "mip/branching/node_strong_branch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/strong_branch_kernel.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_search.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/solution_eval.h"
#include "model/warm_start.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/basis_status.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"

namespace {

// The status a thread record reports when its copy did not reproduce the
// relaxation's optimum without iterations, or its thread did not start.
constexpr int32_t SB_THREAD_GIVEN_UP = -99999;

// Evaluations below which the list is never split over threads.
constexpr int32_t SB_MIN_PARALLEL_EVALUATIONS = 6;

// Rounds of the wait for a thread: spinning up to this many, polling the
// user callback every SB_WAIT_POLL_EVERY of them, yielding from
// SB_WAIT_YIELD_FROM on; then 1 ms sleeps, each followed by a poll.
constexpr int64_t SB_WAIT_SPIN_ROUNDS = SPIN_WAIT_SLEEP_FROM;
constexpr int64_t SB_WAIT_POLL_EVERY = 10000;
constexpr int64_t SB_WAIT_YIELD_FROM = SPIN_WAIT_YIELD_FROM;

// Iterations of the workspace's last solve; 0 without a workspace.
double last_solve_iterations(const Model *model) {
    return model->simplex != nullptr ? model->simplex->stats.iterations : 0.0;
}

// Where the warnings of the preparation go: the search's log when a node
// ties the relaxation to its search (the relaxation's own output is off
// there), else the relaxation's.
Env *warning_env(const MipNode *node, Model *model) {
    if (node != nullptr && node->record != nullptr && node->record->search != nullptr) {
        Env *senv = relaxation_search_env(node->record->search);
        if (senv != nullptr) return senv;
    }
    return model->env;
}

bool node_has_record(const MipNode *node) {
    return node != nullptr && node->record != nullptr && node->record->lp_data != nullptr;
}

// True when the node's relaxation solution has no branching candidate of
// any kind.
bool node_integral(const MipNode *node) {
    const NodeLpData *d = node->record->lp_data;
    return d->fractional_count <= 0 && d->sos_candidate_count <= 0 &&
           d->bilinear_candidate_count <= 0 && d->nlfunc_candidate_count <= 0;
}

// An integral node point of a relaxation solved scaled that violates the
// search's model by more than ten times its FeasibilityTol is solved once
// more without scaling, from the node's basis; *outcome is updated as the
// preparation describes.
int unscaled_recheck(MipNode *node, Model *model, int32_t *outcome, WorkCounter *work) {
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr) return 0;
    Env *senv = relaxation_search_env(search);
    const SimplexWork *w = model->simplex;
    if (senv == nullptr || w == nullptr || !node_integral(node)) return 0;
    if (w->pricing.exact_norm == 1 || senv->pv.KEST_PAR_UNSCALEDVIO == 0) return 0;
    if (model->env->pv.ScaleFlag == 0 || w->lp.col_scale == nullptr) return 0;
    const double *x = node->record->lp_data->x;
    if (x == nullptr) return 0;
    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_violations(search->header.model, x, 0, &constr_vio, &var_vio, 0));
    if (std::max(constr_vio, var_vio) <= 10.0 * senv->pv.FeasibilityTol) return 0;

    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    MipNodeRecord *record = node->record;
    int32_t *col_status = nullptr, *row_status = nullptr;
    if (!record->basis.empty() && record->basis_rows == m &&
        record->basis.capacity() >= static_cast<int64_t>(n) + m) {
        col_status = record->basis.data();
        row_status = col_status + n;
    }
    RunSettings run = run_settings_keep();
    run.lp.scale_flag = 0;
    run.job.threads = 1;
    KSM_TRY(relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
        model_unscale(model, 0);
        return mip_lp_simplex_solve(model, -1, col_status, row_status, work, nullptr);
    }));
    if (model->status == KSM_OPTIMAL) {
        if (!node_lp_ready(model)) *outcome = NODE_SB_PREPARE_NO_FRESH_FACTOR;
        return mip_read_relaxation_result(model, node, work);
    }
    if (model->status == KSM_INFEASIBLE || model->status == KSM_CUTOFF) {
        mip_node_set_state(node, NODE_FRACTIONAL);
        *outcome = NODE_SB_PREPARE_INFEASIBLE;
    } else {
        *outcome = NODE_SB_PREPARE_OTHER;
    }
    return 0;
}

// The preparation with Sifting and KEST_PAR_RCFIX already set for it.
int prepare_relaxation(MipNode *node, Model *model, int32_t *outcome, int keep_unpacked,
                       WorkCounter *work) {
    Env *env = model->env;
    // A workspace of the LP's dual form does not describe the relaxation
    // the kernel branches on: the next solve starts afresh on the model.
    if (model->dual_data != nullptr) {
        model_data_free(env, &model->dual_data);
        simplex_work_free(&model->simplex);
    }
    KSM_TRY(model_update_apply(model));
    if (node_lp_ready(model)) return 0;

    KSM_TRY(strong_branch_resolve_fresh(model, work));
    int32_t result = NODE_SB_PREPARE_READY;
    bool judge_status = true;
    if (model->status == KSM_OPTIMAL) {
        if (strong_branch_workspace_fresh(model->simplex)) {
            result = last_solve_iterations(model) != 0.0 ? NODE_SB_PREPARE_CHANGED
                                                         : NODE_SB_PREPARE_READY;
        } else {
            // Optimal, but the factor carries updates or the pricing record
            // is missing: a few more re-solves to get both.
            bool settled = false;
            for (int round = 0; round < 5 && !settled; round++) {
                const int rc = strong_branch_resolve_fresh(model, work);
                if (rc != 0) {
                    *outcome = NODE_SB_PREPARE_CHANGED;
                    return rc;
                }
                if (model->status != KSM_OPTIMAL) {
                    settled = true;
                } else if (strong_branch_workspace_fresh(model->simplex)) {
                    result = NODE_SB_PREPARE_CHANGED;
                    settled = true;
                }
            }
            if (!settled) {
                result = NODE_SB_PREPARE_NO_FRESH_FACTOR;
                judge_status = false;
            }
        }
    }
    if (judge_status) {
        switch (model->status) {
            case KSM_OPTIMAL:
                break;
            case KSM_INFEASIBLE:
            case KSM_CUTOFF:
                if (node != nullptr) mip_node_set_state(node, NODE_FRACTIONAL);
                log_printf(warning_env(node, model),
                           "Warning: relaxation becomes infeasible in strong branch.\n");
                result = NODE_SB_PREPARE_INFEASIBLE;
                break;
            case KSM_UNBOUNDED:
            case KSM_NUMERIC:
                log_printf(warning_env(node, model), "Warning: numeric error in strong branch.\n");
                result = NODE_SB_PREPARE_OTHER;
                break;
            default:
                result = NODE_SB_PREPARE_OTHER;
                break;
        }
    }
    *outcome = result;

    // A changed optimum is the node's result now.
    if (result == NODE_SB_PREPARE_READY || !node_has_record(node) ||
        model->status != KSM_OPTIMAL)
        return 0;
    KSM_TRY(mip_read_relaxation_result(model, node, work));
    KSM_TRY(unscaled_recheck(node, model, outcome, work));
    return keep_unpacked ? 0 : mip_node_pack_basis(node);
}

// ---- Threads -------------------------------------------------------------

// One thread of the parallel path: the positions t, t + stride, ... of the
// list, evaluated on the record's own copy of the relaxation.
struct SbThreadRecord {
    Model *model = nullptr;  // the node's relaxation model
    Model *copy = nullptr;   // owned
    // The record's share of the candidates: its count runs from the
    // record's first position to the end, its stride is the number of
    // records, and its iterations go to iterations below.
    StrongBranchCall probe;
    const int32_t *basis = nullptr;  // columns then rows (shared)
    const double *norms = nullptr;   // columns then rows, or null (shared)
    double iterations = 0.0;
    WorkCounter *work = nullptr;  // the caller's for record 0, else &own_work
    WorkCounter own_work{};
    PoolTask *task = nullptr;
    std::atomic<int32_t> done{0};
    int32_t status = 0;

    ~SbThreadRecord() { model_destroy(&copy); }
};

// Warm-starts the copy from the shared optimal basis and norms; the
// kernel runs only when the copy is then optimal without an iteration.
int run_on_copy(SbThreadRecord *r) {
    Model *copy = r->copy;
    const int32_t n = copy->data->num_vars;
    const int32_t m = copy->data->num_constrs;
    int *basis = const_cast<int *>(reinterpret_cast<const int *>(r->basis));
    if (n > 0) KSM_TRY(KSMsetintattrarray(copy, "VBasis", 0, n, basis));
    if (m > 0) KSM_TRY(KSMsetintattrarray(copy, "CBasis", 0, m, basis + n));
    if (r->norms != nullptr) {
        if (n > 0) KSM_TRY(basis_dual_norms_set(copy, 0, n, nullptr, r->norms, 0));
        if (m > 0) KSM_TRY(basis_dual_norms_set(copy, 0, m, nullptr, r->norms + n, 1));
    }
    KSM_TRY(set_int_param(copy->env, "Threads", 1, 1, 0));
    KSM_TRY(model_update_apply(copy));
    KSM_TRY(strong_branch_resolve_fresh(copy, r->work));
    double iterations = 0.0;
    KSM_TRY(KSMgetdblattr(copy, "IterCount", &iterations));
    if (iterations != 0.0 || copy->status != KSM_OPTIMAL) return SB_THREAD_GIVEN_UP;
    return strong_branch_dispatch(copy, &r->probe, r->work);
}

void sb_thread_body(void *arg) {
    SbThreadRecord *r = static_cast<SbThreadRecord *>(arg);
    r->status = run_on_copy(r);
    r->done.store(1, std::memory_order_release);
}

// Waits for a started thread, polling the user callback of env meanwhile,
// and joins it.
void await_thread(Env *env, SbThreadRecord *r) {
    for (int64_t k = 0; r->done.load(std::memory_order_acquire) == 0; k++) {
        if (k <= SB_WAIT_SPIN_ROUNDS) {
            if ((k + 1) % SB_WAIT_POLL_EVERY == 0) poll_user_callback(env, nullptr);
            spin_pause(k >= SB_WAIT_YIELD_FROM ? 1 : 0);
        } else {
            sleep_us(1000.0);
            poll_user_callback(env, nullptr);
        }
    }
    thread_join(env, r->task);
    r->task = nullptr;
}

// The evaluations a probe runs: list[0..k-1] (the candidates, or one per
// orbit slot) into the call's down and up.
struct SbEvaluations {
    const NodeStrongBranchCall *call;
    int32_t k;
    const int32_t *list;
};

// Fills the records of the parallel path (p of them): one copy of the
// relaxation each, on an environment of its own, warm-started later from
// basis and norms.
int fill_thread_records(const SbEvaluations *e, SbThreadRecord *records, int32_t p,
                        const int32_t *basis, const double *norms, WorkCounter *work) {
    const NodeStrongBranchCall *c = e->call;
    Model *model = c->model;
    const ModelData *data = model->data;
    const int64_t scale_len = static_cast<int64_t>(data->num_vars) + data->num_constrs;
    for (int32_t t = 0; t < p; t++) {
        SbThreadRecord *r = &records[t];
        r->model = model;
        r->probe = StrongBranchCall{.node = c->node,
                                    .count = e->k - t,
                                    .stride = p,
                                    .candidates = e->list + t,
                                    .types = c->types,
                                    .limit = c->limit,
                                    .max_no_improve = c->max_no_improve,
                                    .down = c->down + t,
                                    .up = c->up + t,
                                    .iterations = &r->iterations};
        r->basis = basis;
        r->norms = norms;
        if (work != nullptr)
            work_counter_copy(&r->own_work, work);
        else
            work_counter_init(&r->own_work, 0);
        r->work = (t == 0 && work != nullptr) ? work : &r->own_work;
        KSM_TRY(copy_model_own_env(model, &r->copy));
        // The session's message buffer is shared by every environment of
        // the session: a copy that runs beside its owner leaves no message
        // there (an error of a thread only sends the list to the
        // sequential pass, whose errors have their messages).
        r->copy->env->shared.error_text = nullptr;
        // The copy is scaled as the relaxation is, so that the norms fit it.
        if (norms != nullptr && data->scaling.col_scale != nullptr && scale_len > 0) {
            ModelData *cd = r->copy->data;
            double *saved = nullptr;
            KSM_TRY(env_array_resize(r->copy->env, saved, scale_len));
            std::memcpy(saved, data->scaling.col_scale, sizeof(double) * scale_len);
            env_free(r->copy->env, cd->scaling.saved);
            cd->scaling.saved = saved;
            cd->scaling.saved_len = static_cast<int32_t>(scale_len);
            cd->scaling.saved_obj_scale = data->scaling.obj_scale;
        }
    }
    return 0;
}

// The parallel path over the evaluations on p threads: *failed is 1 when
// any record did not finish its part (the caller then evaluates the list
// sequentially).
int strong_branch_threads(const SbEvaluations *e, int32_t p, double *total, int *failed,
                          WorkCounter *work) {
    Model *model = e->call->model;
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    EnvArray<int32_t> basis;
    KSM_TRY(basis.reserve(env, static_cast<int64_t>(n) + m + 1));
    if (n > 0) KSM_TRY(KSMgetintattrarray(model, "VBasis", 0, n, basis.data()));
    if (m > 0) KSM_TRY(KSMgetintattrarray(model, "CBasis", 0, m, basis.data() + n));
    int has_norms = 0;
    KSM_TRY(KSMgetintattr(model, "HasDualNorm", &has_norms));
    EnvArray<double> norms;
    if (has_norms == 2) {
        KSM_TRY(norms.reserve(env, static_cast<int64_t>(n) + m + 1));
        KSM_TRY(lp_get_dual_norms(n, m, model, norms.data()));
    }

    EnvRecords<SbThreadRecord> records;
    KSM_TRY(records.create(env, p));
    KSM_TRY(fill_thread_records(e, records.data(), p, basis.data(),
                                norms.empty() ? nullptr : norms.data(), work));
    KSM_TRY(callback_forward_polling(model, records[0].copy));

    for (int32_t t = 1; t < p; t++) {
        records[t].task = thread_create(env, sb_thread_body, &records[t]);
        if (records[t].task == nullptr) records[t].status = SB_THREAD_GIVEN_UP;
    }
    sb_thread_body(&records[0]);
    for (int32_t t = 1; t < p; t++)
        if (records[t].task != nullptr) await_thread(env, &records[t]);

    // In record order, so that totals do not depend on which thread ended
    // first; the work charged is that of the slowest thread.
    for (int32_t t = 0; t < p; t++) {
        SbThreadRecord *r = &records[t];
        *total += r->iterations;
        work_counter_merge_max(work, r->work);
        if (r->status != 0) *failed = 1;
        model_destroy(&r->copy);
    }
    return 0;
}

// Orbit merging: binary candidates of one orbit share one evaluation
// slot.  slot_of[i] receives the slot of position i and slots[s] the
// candidate evaluated for slot s; *slot_count the number of slots.
int merge_orbits(Env *env, const int32_t *orbit_of, int32_t count, const int32_t *candidates,
                 const char *types, int32_t *slot_of, int32_t *slots, int32_t *slot_count,
                 WorkCounter *work) {
    EnvArray<int32_t> slot_orbit;  // orbit of each slot, -1 for an unshared one
    KSM_TRY(slot_orbit.reserve(env, count));
    int32_t k = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t j = candidates[i];
        const int32_t orbit = types[j] == 'B' ? orbit_of[j] : -1;
        int32_t slot = -1;
        if (orbit >= 0) {
            for (int32_t s = 0; s < k && slot < 0; s++)
                if (slot_orbit[s] == orbit) slot = s;
            work_counter_charge(work, k);
        }
        if (slot < 0) {
            slot = k++;
            slot_orbit[slot] = orbit;
            slots[slot] = j;
        }
        slot_of[i] = slot;
    }
    *slot_count = k;
    return 0;
}

// node_strong_branch with Sifting already off.
int strong_branch_list(const NodeStrongBranchCall *c, double *iterations, WorkCounter *work) {
    Model *model = c->model;
    Env *env = model->env;
    const int32_t *orbit_of = c->orbit_of;
    const int32_t count = c->count;
    const int32_t *candidates = c->candidates;
    const char *types = c->types;
    double *down = c->down;
    double *up = c->up;
    EnvArray<int32_t> slot_of, slots;
    const int32_t *list = candidates;
    int32_t k = count;
    bool merged = false;
    if (orbit_of != nullptr && count > 1) {
        KSM_TRY(slot_of.reserve(env, count));
        KSM_TRY(slots.reserve(env, count));
        KSM_TRY(merge_orbits(env, orbit_of, count, candidates, types, slot_of.data(),
                             slots.data(), &k, work));
        if (k < count) {
            list = slots.data();
            merged = true;
        } else {
            k = count;
        }
    }
    // Positions a kernel leaves out read as not evaluated, whichever path
    // filled the others.
    for (int32_t i = 0; i < k; i++) down[i] = up[i] = -1e100;

    double total = 0.0;
    bool sequential = true;
    if (c->threads > 1 && k >= SB_MIN_PARALLEL_EVALUATIONS) {
        const int32_t p = std::min(c->threads, k);
        int failed = 0;
        const SbEvaluations evaluations{c, k, list};
        KSM_TRY(strong_branch_threads(&evaluations, p, &total, &failed, work));
        sequential = failed != 0;
        if (sequential)
            for (int32_t i = 0; i < k; i++) down[i] = up[i] = -1e100;
    }
    if (sequential) {
        const StrongBranchCall probe{.node = c->node,
                                     .count = k,
                                     .candidates = list,
                                     .types = types,
                                     .limit = c->limit,
                                     .max_no_improve = c->max_no_improve,
                                     .down = down,
                                     .up = up,
                                     .iterations = &total};
        KSM_TRY(strong_branch_dispatch(model, &probe, work));
    }
    // Slots never lie after their positions: spread from the last position
    // to the first.
    if (merged)
        for (int32_t i = count - 1; i >= 0; i--) {
            down[i] = down[slot_of[i]];
            up[i] = up[slot_of[i]];
        }
    *iterations = total;
    return 0;
}

}  // namespace

int node_lp_ready(const Model *model) {
    if (model == nullptr) return 0;
    const SimplexWork *w = model->simplex;
    if (w == nullptr || w->status != model->status || w->status != KSM_OPTIMAL) return 0;
    return strong_branch_workspace_fresh(w) ? 1 : 0;
}

int node_strong_branch_prepare(MipNode *node, Model *model, int32_t *outcome, int keep_unpacked,
                               WorkCounter *work) {
    if (model == nullptr || outcome == nullptr) return ERR_NULL_ARGUMENT;
    *outcome = NODE_SB_PREPARE_READY;
    Env *env = model->env;
    RunSettings run = run_settings_keep();
    run.lp.sifting = 0;
    run.lp.rc_fix = env->pv.KEST_PAR_RCFIX > 0 ? 1 : env->pv.KEST_PAR_RCFIX;
    return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
        return prepare_relaxation(node, model, outcome, keep_unpacked, work);
    });
}

int node_strong_branch(const NodeStrongBranchCall *call, double *iterations, WorkCounter *work) {
    if (call == nullptr || call->model == nullptr || iterations == nullptr)
        return ERR_NULL_ARGUMENT;
    *iterations = 0.0;
    if (call->count <= 0) return 0;
    if (call->candidates == nullptr || call->types == nullptr || call->down == nullptr ||
        call->up == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = call->model->env;
    // The kernel and the threads' counters need a counter to copy and
    // charge: a caller without one gets a local one.
    WorkCounter local;
    work = work_counter_or_local(work, &local);
    RunSettings run = run_settings_keep();
    run.lp.sifting = 0;
    return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT,
                          [&] { return strong_branch_list(call, iterations, work); });
}
