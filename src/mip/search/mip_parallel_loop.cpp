// The tree search on several workers in deterministic phases: the thread
// starts, the phases with their budgets, the worker thread body and node
// loop, and the merge of the workers in worker order.
#include "mip/search/mip_scenarios.h"
#include "mip/search/scenario_submodels.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_parallel_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_distribution.h"
#include "mip/branching/node_file.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/node_select.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/node_processing.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/team_wait.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Handshake values of a worker's state word.
constexpr int32_t kGo = 0;
constexpr int32_t kRunning = 1;
constexpr int32_t kDone = 2;
constexpr int32_t kQuit = 3;

// The record of phases for tests (see the header): off unless a test
// turns it on; written by the calling threads of searches under the lock.
constexpr int64_t kPhaseLogSize = 4096;
struct PhaseLog {
    std::mutex lock;
    int enabled = 0;
    int64_t count = 0;
    int64_t threads_created = 0;
    MipPhaseRecord records[kPhaseLogSize];
};
PhaseLog phase_log;

void phase_log_add(const MipPhaseRecord &record) {
    std::lock_guard<std::mutex> guard(phase_log.lock);
    if (phase_log.enabled == 0) return;
    if (phase_log.count < kPhaseLogSize) phase_log.records[phase_log.count] = record;
    phase_log.count++;
}

// Waits spin this many polls before they sleep SPIN_WAIT_SLEEP_US per poll; spins yield
// from poll kYieldFrom on (the passes of runtime/threads.h); the waiting
// calling thread polls the user callback as spin_wait_poll_due says.
constexpr int64_t kSpinPolls = SPIN_WAIT_SLEEP_FROM;
constexpr int64_t kYieldFrom = SPIN_WAIT_YIELD_FROM;

int32_t load_word(const int32_t &word) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(word)).load(std::memory_order_acquire);
}
void store_word(int32_t &word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

MipSearch *active_of(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    return root->links.active != nullptr ? root->links.active : root;
}

// One poll of a wait: a spin pause for the first polls (yielding from
// kYieldFrom on), then sleeps of SPIN_WAIT_SLEEP_US.
void wait_step(int64_t poll) {
    if (poll < kSpinPolls)
        spin_pause(poll >= kYieldFrom ? 1 : 0);
    else
        sleep_us(double(SPIN_WAIT_SLEEP_US));
}

// Posts work (kGo) or the end (kQuit) to a worker and wakes its thread
// when it is blocked in worker_await_post (the handshake of team_wake).
void post_state(MipWorkerThread &thread, int32_t value) {
    std::atomic_ref<int32_t> state(thread.state);
    std::atomic_ref<int32_t> sleepers(thread.sleepers);
    state.store(value, std::memory_order_seq_cst);
    team_wake(&state, &sleepers);
}

// A worker's wait for work or the end between phases: the first
// kYieldFrom passes of a wait only spin (wait_step), then the thread blocks
// in the kernel until the state changes (team_block).  A worker stays idle
// while the calling thread merges a phase and plans the next, often for
// milliseconds, and a wait that yields or sleeps in steps all that time
// makes a system call every few microseconds on each idle worker.
int32_t worker_await_post(MipWorkerThread &thread) {
    std::atomic_ref<int32_t> state(thread.state);
    std::atomic_ref<int32_t> sleepers(thread.sleepers);
    const auto posted = [](int32_t v) { return v == kGo || v == kQuit; };
    for (int64_t poll = 0; poll < kYieldFrom; poll++) {
        const int32_t v = state.load(std::memory_order_acquire);
        if (posted(v)) return v;
        wait_step(poll);
    }
    return team_block(&state, &sleepers, posted);
}

// The snapshot of the active search's Timers and statistics at the start
// of a phase, against which the workers' copies are merged back.
struct PhaseSnapshot {
    MipSearchTimerGroup timers;
    double stats[MIP_STAT_SLOTS];
};

// Values the phases of one thread start carry from phase to phase.
struct PhasePlan {
    double ac = 1.0;               // phase length multiplier
    double last_tree_nodes = -1.0;
    double boost = 1.0;            // work-budget boost
    double estimate = 0.0;         // work per node
    int32_t weight = 0;            // 0: no estimate yet
};

// Snapshot copies of the active search's three pseudocost tables, the base
// of what the workers' copies gained in a phase.
struct PseudocostSnapshots {
    MipSearch *owner = nullptr;
    PseudocostTable *tables[3] = {};
};

void snapshots_free(Env *env, PseudocostSnapshots *s) {
    for (PseudocostTable *&t : s->tables) pseudocost_table_free(env, &t);
    s->owner = nullptr;
}

int snapshots_take(MipSearch *active, PseudocostSnapshots *s) {
    snapshots_free(active->header.env, s);
    s->owner = active;
    for (int32_t k = 0; k < 3; k++)
        if (active->parts.pseudocosts[k] != nullptr)
            KSM_TRY(pseudocost_table_clone(active, active->parts.pseudocosts[k], &s->tables[k]));
    return 0;
}

// After a phase's merge: the snapshots take the entries the search's
// tables changed (the merge and the retired nodes since the lists were
// emptied), so that they equal the tables again.
void snapshots_follow(const MipSearch *active, PseudocostSnapshots *s) {
    for (int32_t k = 0; k < 3; k++)
        if (s->tables[k] != nullptr && active->parts.pseudocosts[k] != nullptr)
            pseudocost_copy_changes(s->tables[k], active->parts.pseudocosts[k]);
}

// Once the phases of a search end: its tables no longer list their
// changes, and the snapshots go.
void snapshots_end(MipSearch *active, PseudocostSnapshots *s) {
    Env *env = active->header.env;
    if (s->owner == active)
        for (PseudocostTable *t : active->parts.pseudocosts)
            if (t != nullptr) pseudocost_stop_tracking(env, t);
    snapshots_free(env, s);
}

// A worker's slots of its three pseudocost copies.
PseudocostTable **worker_table(MipWorker *worker, int32_t k) {
    if (k == 0) return &worker->parts.pseudocosts;
    if (k == 1) return &worker->parts.rc_pseudocosts;
    return &worker->parts.inference_pseudocosts;
}

// The sizes of the node-LP value ranges: n columns, m rows of the model
// now (a worker's copy covers them all, the rows the search keeps no slack
// minimum for starting at +1e30), of which the search keeps m_kept.  n is 0
// when the search keeps no ranges.
void range_sizes(const MipSearch *active, int64_t *n, int64_t *m, int64_t *m_kept) {
    const MipRelaxationRanges &r = active->ranges;
    const Model *model = active->header.model;
    *n = *m = *m_kept = 0;
    if (model == nullptr || model->data == nullptr || r.lp_value_min.empty() ||
        r.lp_value_max.empty())
        return;
    const int64_t cols = model->data->num_vars;
    if (r.lp_value_min.capacity() < cols || r.lp_value_max.capacity() < cols) return;
    *n = cols;
    *m = model->data->num_constrs;
    *m_kept = r.lp_slack_min.empty() ? 0 : std::min<int64_t>(*m, r.lp_slack_min.capacity());
}

void worker_phase_copies_free(Env *env, MipWorker *worker) {
    for (int32_t k = 0; k < 3; k++) pseudocost_table_free(env, worker_table(worker, k));
    worker->phase.value_ranges.reset();
    worker->phase.product_violation_max.reset();
    worker->near_feasible.point.reset();
    worker->near_feasible.has_point = 0;
    worker->near_feasible.rank = 0;
    worker->near_feasible.objective = 1e100;
}

// Whether a worker's pseudocost copy follows the search's table: made
// from a table of the same search and size in an earlier phase, it lacks
// only what the search's table changed since its last phase, which the
// table's change list names.
bool copy_follows(const PseudocostTable *copy, const PseudocostTable *source) {
    return copy != nullptr && copy->search == source->search &&
           copy->num_entries == source->num_entries && copy->num_cols == source->num_cols;
}

// At the start of a worker's phase: its copies of the pseudocost tables
// (cloned on its first phase, afterwards brought up to date by the
// entries the search's tables changed; with empty change lists), of the
// node-LP value ranges and product-row violation maxima, and of the
// search's near-feasible point when that is better than its own.
int worker_phase_copies(MipWorker *worker) {
    MipSearch *active = active_of(worker->thread.search);
    Env *env = active->header.env;
    for (int32_t k = 0; k < 3; k++) {
        PseudocostTable **slot = worker_table(worker, k);
        const PseudocostTable *source = active->parts.pseudocosts[k];
        if (source == nullptr) {
            pseudocost_table_free(env, slot);
            continue;
        }
        if (copy_follows(*slot, source)) {
            pseudocost_copy_changes(*slot, source);
        } else {
            pseudocost_table_free(env, slot);
            KSM_TRY(pseudocost_table_clone(active, source, slot));
        }
        KSM_TRY(pseudocost_reset_changes(active, *slot));
    }
    const MipRelaxationRanges &r = active->ranges;
    int64_t n = 0, m = 0, m_kept = 0;
    range_sizes(active, &n, &m, &m_kept);
    if (n > 0) {
        KSM_TRY(worker->phase.value_ranges.resize(env, 2 * n + m));
        double *v = worker->phase.value_ranges.data();
        std::memcpy(v, r.lp_value_min.data(), sizeof(double) * n);
        std::memcpy(v + n, r.lp_value_max.data(), sizeof(double) * n);
        for (int64_t i = 0; i < m; i++) v[2 * n + i] = i < m_kept ? r.lp_slack_min[i] : 1e30;
    } else {
        worker->phase.value_ranges.reset();
    }
    const int64_t p = r.product_violation_max.empty() ? 0 : r.product_violation_max.capacity();
    if (p > 0) {
        KSM_TRY(worker->phase.product_violation_max.resize(env, p));
        std::memcpy(worker->phase.product_violation_max.data(), r.product_violation_max.data(),
                    sizeof(double) * p);
    }
    const MipNearFeasible &near = active->near_feasible;
    if (!near.near_feasible_point.empty() &&
        (worker->near_feasible.has_point == 0 || near.near_feasible_rank < worker->near_feasible.rank)) {
        const int64_t c = near.near_feasible_point.capacity();
        KSM_TRY(worker->near_feasible.point.resize(env, c));
        std::memcpy(worker->near_feasible.point.data(), near.near_feasible_point.data(),
                    sizeof(double) * c);
        worker->near_feasible.objective = near.near_feasible_objective;
        worker->near_feasible.rank = near.near_feasible_rank;
        worker->near_feasible.has_point = 1;
    }
    return 0;
}



bool worker_holds_nodes(const MipWorker *worker) {
    return worker->nodes.dive_list.count > 0 || worker->nodes.node_heap.count > 0;
}

// The open nodes of the queue (its heap and node-file batches) and of the
// workers taking part (held and dealt).
int64_t count_open_nodes(const MipSearch *root, int32_t h) {
    const NodeQueue *queue = root->parts.node_queue;
    int64_t open = 0;
    if (queue != nullptr)
        open += static_cast<int64_t>(queue->main_heap.count) +
                static_cast<int64_t>(queue->file_node_count);
    for (int32_t k = 0; k < h; k++)
        open += root->header.workers[k].nodes.dive_list.count +
                root->header.workers[k].nodes.node_heap.count;
    return open;
}

// Branches the node under the worker's branching Timer; an integral node
// after the branching offers its point.  A child goes to the open list
// when the phase is one node long and the worker holds nodes already,
// else the worker keeps it.
int branch_in_phase(MipNode **node, MipWorker *worker, WorkCounter *counter,
                    MipNode *children[2]) {
    Env *env = worker->thread.search->header.env;
    KSM_TRY(mip_branch_node_timed(node, worker, &worker->work.timers.phase[MIP_TIMER_BRANCHING],
                                  counter, children));
    for (int k = 0; k < 2; k++) {
        if (children[k] == nullptr) continue;
        if (worker->phase.node_budget <= 1.0 && worker_holds_nodes(worker))
            KSM_TRY(worker_defer_open_node(worker, children[k]));
        else
            KSM_TRY(worker_add_to_dive(env, worker, children[k]));
        children[k] = nullptr;
    }
    return 0;
}

// One node of a worker's phase: selected from what it holds and its heap,
// settled by its bound or processed, branched, and put on the finished
// list.  *none is set when the worker had no node left.
int phase_node(MipWorker *worker, MipNode **node, MipNode *children[2], int *none) {
    MipSearch *search = worker->thread.search;
    MipSearch *active = active_of(search);
    WorkCounter *counter = worker->work.work;
    *none = 0;
    KSM_TRY(node_select(active, worker, node, 0));
    if (*node == nullptr) {
        *none = 1;
        return 0;
    }
    MipNodeRecord *rec = (*node)->record;
    rec->main_thread_mark = worker->thread.index == 0 ? 1 : 0;
    if (rec->lower_bound >= 1e100) {
        mip_node_set_state(*node, NODE_INFEASIBLE);
    } else if (rec->lower_bound >= mip_incumbent_obj(search)) {
        mip_node_set_state(*node, NODE_CUTOFF);
    } else {
        NodeRelaxation *before = worker->parts.relaxation;
        KSM_TRY(worker_relaxation_for_node(*node, worker->thread.index, &worker->parts.relaxation,
                                           counter));
        NodeRelaxation *relaxation = worker->parts.relaxation;
        if (relaxation != before && relaxation != nullptr && relaxation->lp_model != nullptr) {
            // The random stream of a new relaxation depends on the worker
            // and on where the search is, never on the thread timing.
            const uint64_t offset = static_cast<uint64_t>(worker->thread.index) * 20482u +
                                    static_cast<uint64_t>(worker->phase.node_count) * 20090626u;
            model_set_seed(relaxation->lp_model,
                           static_cast<int>(static_cast<uint32_t>(offset)), nullptr);
        }
        KSM_TRY(mip_process_node(*node, worker, worker->parts.relaxation));
        if (rec->state == NODE_INTEGRAL) KSM_TRY(mip_submit_node_lp_point(*node, worker, counter));
    }
    if (rec->state == NODE_FRACTIONAL) {
        HeurNodeArgs args;
        args.nodes = worker->phase.node_count;
        args.iterations = worker->phase.lp_stat_start;
        args.rins_adjust = &worker->phase.heuristic_counts[0];
        args.heur_enable = worker->phase.heuristic_events;
        args.improve_runs = &worker->phase.heuristic_counts[1];
        args.improve_log_sum = &worker->phase.heuristic_figures[0];
        args.search_timers = worker->work.timers.phase;
        args.heuristic_timers = worker->work.timers.heuristic;
        args.stats = worker->phase.stats.data();
        HeuristicCall call = heuristic_call_at(active, worker, *node, HEUR_POINT_NODE);
        call.relaxation = worker->parts.relaxation;
        call.node_heuristics = &args;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        KSM_TRY(mip_run_heuristics(&active->plugins, &call, &outcome, counter));
        if (rec->deferred != nullptr)
            for (int32_t k = 0; k < 4; k++)
                if (rec->deferred->heuristic_events[k] != 0) worker->phase.heuristic_events[k] = 0;
    }
    rec->main_thread_mark = 0;
    if (worker->thread.status != 1) mip_node_set_state(*node, NODE_INTERRUPTED);
    KSM_TRY(mip_node_pack_basis(*node));
    if (mip_node_needs_branching(*node)) KSM_TRY(branch_in_phase(node, worker, counter, children));
    if (*node == nullptr) return 0;
    if ((*node)->record->state == NODE_UNBOUNDED && worker->thread.status == 1)
        worker->thread.status = KSM_UNBOUNDED;
    KSM_TRY(mip_node_finish(node, search, worker));
    if (*node != nullptr) {
        KSM_TRY(worker_defer_finished_node(worker, *node));
        *node = nullptr;
    }
    return 0;
}

// How far past its node budget a worker with a work target may go: far
// enough that a worker on cheap nodes fills its share of the phase's work,
// near enough that the deal at the next phase start still hands out the
// best nodes often.
constexpr double kNodeBudgetReach = 2.0;

std::atomic<int32_t> timing_jitter{0};

// With the timing jitter on, a worker pauses for a random while before
// each node, drawn from a stream of its own thread that is seeded from outside
// the search: the order in which the workers reach shared state changes
// from run to run, which a deterministic phase must not notice.
void jitter_pause() {
    if (timing_jitter.load(std::memory_order_relaxed) == 0) return;
    thread_local std::minstd_rand stream(std::random_device{}());
    const uint32_t draw = static_cast<uint32_t>(stream()) % 64u;
    if (draw < 32u)
        sleep_us(static_cast<double>(draw) * 10.0);
    else if (draw < 48u)
        spin_pause(1);
}

int node_loop_body(MipWorker *worker, MipNode **node, MipNode *children[2]) {
    MipSearch *search = worker->thread.search;
    MipSearch *root = mip_root_search(search);
    WorkCounter *counter = worker->work.work;
    KSM_TRY(worker_phase_copies(worker));
    while (worker->thread.status == 1) {
        int none = 0;
        jitter_pause();
        KSM_TRY(phase_node(worker, node, children, &none));
        if (none) {
            worker->phase.ran_out = 1;
            break;
        }
        if (worker->thread.status == 1) worker->thread.status = mip_check_status(search, counter);
        worker->phase.node_count += 1.0;
        const double spent = mip_worker_timer_delta(worker, counter);
        if (spent > worker->phase.work_budget) break;
        // With a work target the node budget binds only at kNodeBudgetReach
        // times its nodes: cheap nodes let a worker go on until it has done
        // its share of the phase's work.
        const bool targeted = worker->phase.work_target < 1e100;
        if (targeted && counter->work > worker->phase.work_target) break;
        const double reach = targeted ? kNodeBudgetReach : 1.0;
        if (reach * worker->phase.node_budget <=
            worker->phase.node_count - root->nodes.explored_nodes)
            break;
    }
    return 0;
}

}  // namespace

namespace {
std::atomic<int32_t> parallel_loop_enabled{1};
}  // namespace

void mip_parallel_loop_set_enabled(int enabled) {
    parallel_loop_enabled.store(enabled != 0 ? 1 : 0, std::memory_order_release);
}
int mip_parallel_loop_enabled() { return parallel_loop_enabled.load(std::memory_order_acquire); }

void mip_parallel_loop_set_jitter(int enabled) {
    timing_jitter.store(enabled != 0 ? 1 : 0, std::memory_order_relaxed);
}

void mip_parallel_loop_record_phases(int enabled) {
    std::lock_guard<std::mutex> guard(phase_log.lock);
    phase_log.enabled = enabled != 0 ? 1 : 0;
    phase_log.count = 0;
    phase_log.threads_created = 0;
}

int64_t mip_parallel_loop_threads_created() {
    std::lock_guard<std::mutex> guard(phase_log.lock);
    return phase_log.threads_created;
}

int64_t mip_parallel_loop_phases(MipPhaseRecord *out, int64_t capacity) {
    std::lock_guard<std::mutex> guard(phase_log.lock);
    const int64_t n = std::min({capacity, phase_log.count, kPhaseLogSize});
    for (int64_t k = 0; k < n; k++) out[k] = phase_log.records[k];
    return phase_log.count;
}

int32_t mip_worker_state(const MipWorker *worker) { return load_word(worker->thread.state); }
int32_t mip_worker_alive(const MipWorker *worker) { return load_word(worker->thread.active); }
int32_t mip_worker_error(const MipWorker *worker) { return load_word(worker->thread.result); }

int mip_worker_post_task(MipSearch *search, int32_t k, MipWorkerTask *task) {
    MipSearch *root = mip_root_search(search);
    // Inside a phase the workers belong to it, also those done with their
    // part: the calling thread reads their results once every worker is done.
    if (task == nullptr || k < 1 || k >= root->header.workers.count() ||
        root->header.in_parallel_phase != 0)
        return 0;
    MipWorker *worker = &root->header.workers[k];
    if (load_word(worker->thread.active) == 0 || load_word(worker->thread.state) != kDone)
        return 0;
    std::atomic_ref<MipWorkerTask *>(worker->thread.task).store(task, std::memory_order_release);
    post_state(worker->thread, kGo);
    return 1;
}

void mip_worker_wait_task(MipSearch *search, int32_t k) {
    MipSearch *root = mip_root_search(search);
    MipWorker *worker = &root->header.workers[k];
    Env *env = root->header.env;
    for (int64_t poll = 0; load_word(worker->thread.state) != kDone; poll++) {
        if (spin_wait_poll_due(poll)) poll_user_callback(env, nullptr);
        wait_step(poll);
    }
    std::atomic_ref<MipWorkerTask *>(worker->thread.task).store(nullptr, std::memory_order_release);
}

namespace {

// The worker's own sub-model slot first (what it finds waits in the slot
// until the phase ends), then its nodes.
int slot_then_nodes(MipWorker *worker, MipNode **node, MipNode **children) {
    MipSearch *active = active_of(worker->thread.search);
    const int rc = scenario_submodel_resolve(
        active, worker->thread.index, 0, &worker->work.timers.phase[MIP_TIMER_SCENARIO_SUBMODELS],
        worker->work.work);
    mip_node_numbers_from_worker(worker);
    KSM_TRY(rc);
    return node_loop_body(worker, node, children);
}

}  // namespace

int mip_worker_node_loop(MipWorker *worker, PoolWorker *pool) {
    Env *env = worker->thread.search->header.env;
    worker->phase.ran_out = 0;
    store_word(worker->thread.state, kRunning);
    MipNode *node = nullptr;
    MipNode *children[2] = {nullptr, nullptr};
    const int rc = slot_then_nodes(worker, &node, children);
    if (rc != 0) {
        mip_worker_give_back(worker, node);
        for (MipNode *child : children) mip_worker_give_back(worker, child);
    }
    mip_node_numbers_from_worker(nullptr);
    if (pool != nullptr) mem_flush_thread_delta(env, pool);
    // The result is in place before the state says done: the calling
    // thread reads it only after it has seen state 2.
    store_word(worker->thread.result, rc);
    store_word(worker->thread.state, kDone);
    return rc;
}

void mip_worker_thread(void *arg) {
    MipWorker *worker = static_cast<MipWorker *>(arg);
    Env *env = worker->thread.search->header.env;
    PoolWorker *pool = current_worker_record(env);
    store_word(worker->thread.active, 1);
    for (;;) {
        const int32_t state = worker_await_post(worker->thread);
        if (state == kQuit) break;
        MipWorkerTask *task =
            std::atomic_ref<MipWorkerTask *>(worker->thread.task).load(std::memory_order_acquire);
        if (task != nullptr) {
            store_word(worker->thread.state, kRunning);
            task->run(task->arg);
            if (pool != nullptr) mem_flush_thread_delta(env, pool);
            store_word(worker->thread.state, kDone);
            continue;
        }
        mip_worker_node_loop(worker, pool);
    }
    worker_phase_copies_free(env, worker);
    node_relaxation_free(env, &worker->parts.relaxation);
    if (pool != nullptr) mem_flush_thread_delta(env, pool);
    store_word(worker->thread.state, kDone);
    store_word(worker->thread.active, 0);
}

void mip_stop_worker_threads(MipSearch *search, PoolTask **handles) {
    if (handles == nullptr) return;
    MipSearch *root = mip_root_search(search);
    Env *env = root->header.env;
    const int64_t count = root->header.workers.count();
    // Every worker is told to quit before the first is waited for, so that
    // the workers free their copies and relaxations side by side.
    for (int64_t k = 1; k < count; k++)
        if (handles[k] != nullptr) post_state(root->header.workers[k].thread, kQuit);
    for (int64_t k = 1; k < count; k++) {
        if (handles[k] == nullptr) continue;
        MipWorker *worker = &root->header.workers[k];
        for (int64_t poll = 0; load_word(worker->thread.active) != 0; poll++) wait_step(poll);
        thread_join(env, handles[k]);
        handles[k] = nullptr;
    }
    env_free(env, handles);
}

namespace {

// The tests after a phase, in order; each gives the search its say only
// while the status is still 1.
int32_t status_after_phase(MipSearch *search, WorkCounter *counter) {
    MipSearch *root = mip_root_search(search);
    int32_t status = mip_check_status(search, counter);
    if (status == 1 && root->header.mode != 2) status = mip_check_improve_start(search, counter);
    if (status == 1) status = mip_check_soft_limits(root, counter);
    NodeQueue *queue = root->parts.node_queue;
    if (status == 1 && queue != nullptr && queue->held_heap.count > 0) {
        mip_leave_outer_approximation(search->header.env, search, counter);
        status = root->header.status;
    }
    mip_announce_completion(search);
    if (status == 1 && search->header.env->pv.KEST_PAR_DISTRIBUTED == 1)
        status = mip_check_rampup_stop(root);
    if (status != 1 && root->header.status == 1) root->header.status = status;
    return status;
}

// What one thread start runs: the workers that take part (0 .. h-1) and
// their thread handles.  The threads of workers 1 .. h-1 are created when
// the first phase of the start hands out work (see spawn_worker_threads).
struct ThreadStart {
    PoolTask **handles = nullptr;
    int32_t workers = 0;  // W: the worker records in use
    int32_t taking_part = 1;  // h: the workers of these phases, worker 0 included
    int spawned = 0;  // 1 once the threads of workers 1 .. h-1 run
};

// A thread start: decides which workers take part (W minus the helper
// searches of the active search, at least 1), marks the others done and not
// alive and gives their nodes back to the queue, and sets worker 0 alive.
// No thread is created yet.  0 or 10001.
int start_threads(MipSearch *root, ThreadStart *ts) {
    Env *env = root->header.env;
    MipSearch *active = active_of(root);
    ts->spawned = 0;
    ts->handles = env_calloc_n<PoolTask *>(env, ts->workers);
    if (ts->handles == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t h = ts->workers - active->parts.helper_count;
    if (h < 1) h = 1;
    ts->taking_part = h;
    for (int32_t k = 1; k < ts->workers; k++) {
        MipWorker *worker = &root->header.workers[k];
        store_word(worker->thread.state, kDone);
        store_word(worker->thread.active, 0);
    }
    // A worker that takes no part in these phases gives the nodes it kept
    // from earlier phases back to the queue, where the others find them.
    for (int64_t k = h; k < root->header.workers.count(); k++)
        KSM_TRY(worker_requeue_all_nodes(&root->header.workers[k]));
    store_word(root->header.workers[0].thread.active, 1);
    return 0;
}

// Creates the threads of workers 1 .. h-1 of the thread start and waits
// until each has set its alive word.  A thread start whose phases end
// before any work is handed out (a restart asked for at the first phase, a
// status that ends the search) thus creates no thread, and no thread spins
// while the calling thread decides that.  Nothing a phase computes depends
// on when the threads were created: they only wait for their first go.
// 0 or 10001 (the threads already created keep running; the caller stops
// them).
int spawn_worker_threads(MipSearch *root, ThreadStart *ts) {
    if (ts->spawned != 0) return 0;
    Env *env = root->header.env;
    ts->spawned = 1;
    int32_t created = 1;
    for (int32_t k = 1; k < ts->taking_part; k++) {
        ts->handles[k] = thread_create(env, mip_worker_thread, &root->header.workers[k]);
        if (ts->handles[k] == nullptr) return ERR_OUT_OF_MEMORY;
        created = k + 1;
    }
    {
        std::lock_guard<std::mutex> guard(phase_log.lock);
        if (phase_log.enabled != 0) phase_log.threads_created += created - 1;
    }
    for (int32_t k = 1; k < created; k++) {
        const MipWorker *worker = &root->header.workers[k];
        for (int64_t poll = 0; load_word(worker->thread.active) == 0; poll++) wait_step(poll);
    }
    return 0;
}

// The node and work budgets of a phase.
void plan_phase(MipSearch *root, MipSearch *active, PhasePlan *plan, int32_t h, int32_t near_best,
                double tree_nodes, WorkCounter *counter, double *node_budget,
                double *work_budget, double *work_target) {
    const Env *env = root->header.env;
    const ModelData *data = active->header.model->data;
    const double size = static_cast<double>(data->num_constrs) + data->num_vars;
    const double n = tree_nodes;
    if (n <= 2.0 * h) {
        if (n == plan->last_tree_nodes) plan->ac = std::min(2.0 * plan->ac, 1000.0);
        *node_budget = 1.0;
        plan->last_tree_nodes = n;
    } else {
        const double d = std::max(1.0, std::min(1000.0, 3.125e7 / std::max(size, 1.0)));
        const double r = 100.0 * std::min(1.0, n / (2500.0 * h));
        plan->ac = std::max(1.0, std::min(std::max(r, static_cast<double>(near_best)), 0.9 * d));
        *node_budget = plan->ac < 100.0 ? std::min(d, 5.0 * plan->ac) : d;
    }
    if (plan->weight == 0) {
        if (n > 0) {
            plan->estimate = (mip_timer_sum(active, -1, counter) - root->root.root_timer_sum) / n;
            plan->weight = 1;
        } else {
            plan->estimate = active->root.root_work_per_node;
        }
    }
    *work_budget = std::min(std::max(plan->estimate * plan->ac, 1e7) * plan->boost,
                            env->pv.KEST_PAR_VTIMESOFTLIMIT - counter->work);
    // A phase of several nodes ends for each worker at the expected work of
    // its node budget, so that the workers meet at the phase end at about
    // the same time: a worker on cheap nodes does more of them, one on dear
    // nodes fewer.
    *work_target = 1e100;
    if (*node_budget > 1.0 && plan->estimate > 0.0)
        *work_target = counter->work + std::min(*node_budget * plan->estimate, *work_budget);
}

// Figures of the merge of one phase.
struct PhaseFigures {
    double completed = 0.0;
    double preempted = 0.0;
    double largest_increase = 0.0;
    double largest_value = 0.0;
    double increase_sum = 0.0;
};

// Merges one worker into the search after a phase.
int merge_worker(MipSearch *root, MipWorker *worker, const PhaseSnapshot *snapshot,
                 const PseudocostSnapshots *pc, const WorkCounter *phase_start,
                 PhaseFigures *fig) {
    MipSearch *active = active_of(root);
    fig->completed += worker->nodes.finished_nodes.count;
    fig->preempted += worker->phase.preempted;
    KSM_TRY(worker_flush_finished_nodes(worker));
    KSM_TRY(worker_flush_open_nodes(worker));
    if (worker->thread.status != 1) root->header.status = worker->thread.status;
    if (root->parts.node_queue != nullptr)
        node_queue_update_bound(root->parts.node_queue, &worker->nodes,
                                root->header.workers.data(),
                                static_cast<int32_t>(root->header.workers.count()),
                                root->header.status);
    worker_reset_deferred_bounds(worker, active);
    if (pc->owner == active)
        for (int32_t k = 0; k < 3; k++) {
            PseudocostTable *copy = *worker_table(worker, k);
            if (active->parts.pseudocosts[k] != nullptr && pc->tables[k] != nullptr &&
                copy != nullptr)
                pseudocost_merge(active->parts.pseudocosts[k], pc->tables[k], copy);
        }
    MipRelaxationRanges &r = active->ranges;
    int64_t n = 0, m = 0, m_kept = 0;
    range_sizes(active, &n, &m, &m_kept);
    if (n > 0 && !worker->phase.value_ranges.empty() &&
        worker->phase.value_ranges.capacity() >= 2 * n + m) {
        const double *v = worker->phase.value_ranges.data();
        for (int64_t j = 0; j < n; j++) {
            r.lp_value_min[j] = std::min(r.lp_value_min[j], v[j]);
            r.lp_value_max[j] = std::max(r.lp_value_max[j], v[n + j]);
        }
        for (int64_t i = 0; i < m_kept; i++)
            r.lp_slack_min[i] = std::min(r.lp_slack_min[i], v[2 * n + i]);
    }
    const int64_t p = r.product_violation_max.empty() ? 0 : r.product_violation_max.capacity();
    if (p > 0 && worker->phase.product_violation_max.capacity() == p)
        for (int64_t i = 0; i < p; i++)
            r.product_violation_max[i] =
                std::max(r.product_violation_max[i], worker->phase.product_violation_max[i]);
    // Among equal ranks the search's point, then the lowest worker's, wins.
    MipNearFeasible &near = active->near_feasible;
    if (worker->near_feasible.has_point != 0 && mip_incumbent_obj(active) >= 1e100 &&
        (near.near_feasible_point.empty() || worker->near_feasible.rank < near.near_feasible_rank)) {
        const int64_t c = worker->near_feasible.point.capacity();
        KSM_TRY(near.near_feasible_point.resize(active->header.env, c));
        std::memcpy(near.near_feasible_point.data(), worker->near_feasible.point.data(),
                    sizeof(double) * c);
        near.near_feasible_objective = worker->near_feasible.objective;
        near.near_feasible_rank = worker->near_feasible.rank;
    }
    mip_merge_worker_stats(active, worker, &snapshot->timers, snapshot->stats);
    const double value = worker->work.work->work;
    const double increase = value - phase_start->work;
    fig->largest_increase = std::max(fig->largest_increase, increase);
    fig->largest_value = std::max(fig->largest_value, value);
    fig->increase_sum += increase;
    return 0;
}

// Waits for every worker from 1 on until it is done; the waiting calling
// thread polls the user callback.  The last nonzero error of a worker (in
// worker order) is the phase's.
int wait_for_workers(MipSearch *root, const ThreadStart *ts, int phase_rc) {
    Env *env = root->header.env;
    int rc = phase_rc;
    for (int32_t k = 1; k < ts->taking_part; k++) {
        const MipWorker *worker = &root->header.workers[k];
        if (load_word(worker->thread.active) == 0) continue;
        for (int64_t poll = 0; load_word(worker->thread.state) != kDone; poll++) {
            if (spin_wait_poll_due(poll)) poll_user_callback(env, nullptr);
            wait_step(poll);
        }
        const int err = load_word(worker->thread.result);
        if (err != 0) rc = err;
    }
    return rc;
}

// A worker's starting values for a phase: status, counts, heuristic
// counters and event flags, and the snapshots in its Timer and statistics
// copies.
void prepare_worker(MipSearch *root, MipWorker *worker, const PhaseSnapshot *snapshot) {
    worker->thread.status = 1;
    worker->phase.node_count = root->nodes.explored_nodes;
    worker->phase.lp_stat_start = mip_total_iterations(root);
    worker->phase.heuristic_counts[0] = 0;
    worker->phase.heuristic_counts[1] = 0;
    worker->phase.heuristic_figures[0] = 0.0;
    worker->phase.heuristic_figures[1] = root->heuristics.heuristic_stat_max;
    worker->work.timers = snapshot->timers;
    worker->work.phase_start = &snapshot->timers;
    if (!worker->phase.stats.empty())
        std::memcpy(worker->phase.stats.data(), snapshot->stats, sizeof snapshot->stats);
    for (int32_t &e : worker->phase.heuristic_events) e = 1;
}

// Hands each of the h workers taking part its budgets, its range of node
// numbers and its work counter (worker 0 runs on counter itself, the
// others on copies), and lets them go.
void release_workers(MipSearch *root, int32_t h, double node_budget, double work_budget,
                     double work_target, WorkCounter *counter) {
    for (int32_t k = 0; k < h; k++) {
        MipWorker *worker = &root->header.workers[k];
        worker->phase.preempted = 0.0;
        worker->phase.work_budget = work_budget;
        worker->phase.work_target = work_target;
        worker->phase.node_budget = node_budget;
        worker->phase.number_next = root->nodes.node_counter + k;
        worker->phase.number_step = h;
        if (k > 0) {
            work_counter_copy(&worker->work.own_work, counter);
            worker->work.work = &worker->work.own_work;
        } else {
            worker->work.work = counter;
        }
        store_word(worker->thread.result, 0);
        post_state(worker->thread, kGo);
    }
}

// The heuristic counts and figures of the phase's h workers, summed,
// handed to the heuristics' frequency adaptation.
int adapt_heuristic_frequencies(MipSearch *root, MipSearch *active, int32_t h,
                                WorkCounter *counter) {
    int32_t counts[2] = {0, 0};
    double figure = 0.0;
    double figure_max = root->heuristics.heuristic_stat_max;
    for (int32_t k = 0; k < h; k++) {
        const MipWorker &w = root->header.workers[k];
        counts[0] += w.phase.heuristic_counts[0];
        counts[1] += w.phase.heuristic_counts[1];
        figure += w.phase.heuristic_figures[0];
        figure_max = std::max(figure_max, w.phase.heuristic_figures[1]);
    }
    root->heuristics.heuristic_stat_max = figure_max;
    HeurFrequencyArgs outcomes;
    outcomes.rins_adjust = counts[0];
    outcomes.improve_runs = counts[1];
    outcomes.improve_log_sum = figure;
    HeuristicCall adapt = heuristic_call_at(active, nullptr, nullptr, HEUR_POINT_FREQUENCY);
    adapt.frequency = &outcomes;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return mip_run_heuristics(&active->plugins, &adapt, &outcome, counter);
}

// What the plan learns from a finished phase: the boost doubles (to at
// most 16) when the preemptions pass half the completed nodes and falls
// back toward 1 when there was none, and the estimate takes in the
// phase's average increase, weighted by the nodes behind each.
void plan_learn_from_phase(PhasePlan *plan, const PhaseFigures &fig, double tree_nodes) {
    if (fig.preempted > 0.5 * fig.completed) {
        plan->boost *= 2.0;
        if (plan->boost >= 16.0 && fig.completed > 0) plan->boost = 16.0;
    } else if (fig.preempted == 0.0) {
        plan->boost = 0.5 * plan->boost + 0.5;
    }
    if (fig.completed > 0 && tree_nodes > 0) {
        const double c = fig.completed;
        const double a = fig.increase_sum / c;
        const double w = plan->weight;
        plan->estimate =
            std::exp((c * std::log(a + 1.0) + w * std::log(plan->estimate + 1.0)) / (c + w));
        plan->weight = static_cast<int32_t>(std::min(std::trunc(c + w), 10000.0));
    }
}

// One phase.  *end is set when the phases of this thread start end;
// *restart keeps the quick restart test's answer.
int one_phase(MipSearch *search, ThreadStart *ts, PhasePlan *plan, PseudocostSnapshots *pc,
              PhaseSnapshot *snapshot, int suppress_quick, WorkCounter *counter, int *restart,
              int *end) {
    MipSearch *root = mip_root_search(search);
    Env *env = root->header.env;
    MipSearch *active = active_of(search);
    const int32_t h = ts->taking_part;
    *end = 0;
    const double tree_nodes = root->nodes.tree_nodes;
    KSM_TRY(collect_helper_results(active, counter));
    if (env->pv.KEST_PAR_MIPLIM < 1e100 && !suppress_quick) {
        *restart = restart_decision(active);
        if (*restart != 0) {
            *end = 1;
            return 0;
        }
    }
    if (root->header.status != 1) {
        *end = 1;
        return 0;
    }
    KSM_TRY(spawn_worker_threads(root, ts));
    const HeuristicCall between = heuristic_call_at(active, nullptr, nullptr,
                                                    HEUR_POINT_BETWEEN_NODES);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    KSM_TRY(mip_run_heuristics(&active->plugins, &between, &outcome, counter));
    if (pc->owner != active) KSM_TRY(snapshots_take(active, pc));
    snapshot->timers = active->timing.timers;
    std::memcpy(snapshot->stats, active->stats, sizeof snapshot->stats);
    if (env->pv.MIPFocus == 3)
        for (int32_t k = 0; k < h; k++) KSM_TRY(worker_requeue_all_nodes(&root->header.workers[k]));
    MipPhaseRecord record;
    record.tree_nodes = tree_nodes;
    record.taking_part = h;
    record.open_nodes = static_cast<int32_t>(count_open_nodes(root, h));
    record.queued = root->parts.node_queue != nullptr ? root->parts.node_queue->main_heap.count : 0;
    KSM_TRY(node_queue_balance(root));
    // Each worker taking part takes the helpers' results at the phase's
    // start once more, and one that holds no node takes the queue's best,
    // before the rest of the queue is dealt.
    for (int32_t k = 0; k < h; k++) {
        MipWorker *worker = &root->header.workers[k];
        if (worker->phase.stats.empty())
            KSM_TRY(worker->phase.stats.resize(env, MIP_STAT_SLOTS));
        prepare_worker(root, worker, snapshot);
        KSM_TRY(collect_helper_results(active, counter));
        if (worker->nodes.dive_list.count == 0) KSM_TRY(worker_refill_from_queue(root, worker));
    }
    int32_t near_best = 0;
    KSM_TRY(node_queue_distribute(root, &near_best));

    double node_budget = 1.0;
    double work_budget = 1e7;
    double work_target = 1e100;
    plan_phase(root, active, plan, h, near_best, tree_nodes, counter, &node_budget, &work_budget,
               &work_target);

    mip_update_infproof_level(active, counter);
    WorkCounter phase_start = *counter;
    int32_t holders = 0;
    for (int32_t k = 0; k < h; k++) holders += worker_holds_nodes(&root->header.workers[k]) ? 1 : 0;
    root->header.phase_holders = holders;
    record.holders = holders;
    for (int32_t k = 0; k < h; k++) {
        const MipWorkerNodes &nodes = root->header.workers[k].nodes;
        record.most_held = std::max(record.most_held, nodes.dive_list.count + nodes.node_heap.count);
        if (nodes.dive_list.count > 0) record.held++;
    }
    record.node_budget = node_budget;
    // Each worker's sub-model slot gets its scenario and allowance.
    KSM_TRY(scenario_submodels_update(active, h, counter));
    root->header.in_parallel_phase = 1;
    release_workers(root, h, node_budget, work_budget, work_target, counter);
    int rc = mip_worker_node_loop(&root->header.workers[0], nullptr);
    rc = wait_for_workers(root, ts, rc);

    int32_t ran_out = 0;
    for (int32_t k = 0; k < h; k++) ran_out += root->header.workers[k].phase.ran_out;
    NodeQueue *queue = root->parts.node_queue;
    if (queue != nullptr && (queue->main_heap.count > 0 || queue->file_node_count > 0)) {
        double &deal = root->settings.strategy.deal_factor;
        deal = ran_out > 0 ? 1.1 * deal : deal - 0.1;
        deal = std::clamp(deal, 50.0, 500.0);
    }
    root->header.in_parallel_phase = 0;
    root->header.phase_holders = 1;
    for (int32_t k = 0; k < h; k++) root->header.workers[k].work.phase_start = nullptr;
    // The counter goes past every number a worker's range gave.
    for (int32_t k = 0; k < h; k++)
        root->nodes.node_counter =
            std::max(root->nodes.node_counter, root->header.workers[k].phase.number_next);
    KSM_TRY(rc);

    KSM_TRY(adapt_heuristic_frequencies(root, active, h, counter));
    // From here the search's tables list what changes in them: the merge
    // and the retired nodes, which the snapshots and the workers' copies
    // take over before the next phase.
    if (pc->owner == active)
        for (PseudocostTable *t : active->parts.pseudocosts)
            if (t != nullptr) KSM_TRY(pseudocost_reset_changes(active, t));

    PhaseFigures fig;
    for (int32_t k = 0; k < h; k++)
        KSM_TRY(merge_worker(root, &root->header.workers[k], snapshot, pc, &phase_start, &fig));

    record.completed = fig.completed;
    record.preempted = fig.preempted;
    phase_log_add(record);
    plan_learn_from_phase(plan, fig, tree_nodes);
    work_counter_raise(counter, fig.largest_value);
    Timer *idle = mip_timer_at(active, MIP_TIMER_IDLE);
    if (idle != nullptr) idle->value += h * fig.largest_increase - fig.increase_sum;
    mip_timer_refresh_total(active);
    if (pc->owner == active)
        snapshots_follow(active, pc);
    else
        KSM_TRY(snapshots_take(active, pc));

    KSM_TRY(cut_manager_merge_new_cuts(active, nullptr, counter));
    KSM_TRY(learned_rows_update_for_incumbent(env, active, counter));
    // Open nodes past NodefileStart move to node files, on this thread
    // now that no worker runs.
    KSM_TRY(node_file_spill(active, counter));
    // What the workers' sub-model slots found, in slot order.
    KSM_TRY(scenario_submodels_harvest(active, counter));
    KSM_TRY(scenario_close_solved(active, nullptr, counter));
    if (status_after_phase(search, counter) != 1) *end = 1;
    // No node left anywhere: the search is over, as when the single
    // worker finds no node.
    bool open = queue != nullptr && (queue->main_heap.count > 0 || queue->file_node_count > 0);
    for (int64_t k = 0; k < root->header.workers.count() && !open; k++)
        open = worker_holds_nodes(&root->header.workers[k]);
    if (!open) *end = 1;
    return 0;
}

// A restart between thread starts: the workers' copies go, worker 0's
// relaxation is made for the root node when it kept its results, and the
// search restarts; the other workers idled meanwhile.
int restart_between(MipSearch *search, int32_t h, WorkCounter *counter) {
    MipSearch *root = mip_root_search(search);
    MipSearch *active = active_of(search);
    Env *env = root->header.env;
    MipWorker *worker = &root->header.workers[0];
    worker_phase_copies_free(env, worker);
    MipNode *root_node = active->root.root_node;
    if (root_node != nullptr && root_node->record != nullptr &&
        root_node->record->lp_data != nullptr && root_node->record->lower != nullptr)
        KSM_TRY(worker_relaxation_for_node(root_node, 0, &worker->parts.relaxation, counter));
    else
        node_relaxation_free(env, &worker->parts.relaxation);
    mip_timer_refresh_total(active);
    const double before = counter->work;
    KSM_TRY(restart_search(active, worker->parts.relaxation, counter));
    Timer *idle = mip_timer_at(active_of(search), MIP_TIMER_IDLE);
    if (idle != nullptr) idle->value += (h - 1) * (counter->work - before);
    root->header.workers[0].work.work = counter;
    const int32_t status = mip_check_status(search, counter);
    if (status != 1 && root->header.status == 1) root->header.status = status;
    return 0;
}

void update_bounds_at_end(MipSearch *root) {
    NodeQueue *queue = root->parts.node_queue;
    if (queue == nullptr) return;
    const int32_t count = static_cast<int32_t>(root->header.workers.count());
    for (int32_t k = 0; k < count; k++)
        node_queue_update_bound(queue, &root->header.workers[k].nodes, root->header.workers.data(),
                                count, root->header.status);
    node_queue_update_bound(queue, nullptr, root->header.workers.data(), count,
                            root->header.status);
}

}  // namespace

int mip_parallel_loop(MipSearch *search, WorkCounter *counter) {
    MipSearch *root = mip_root_search(search);
    Env *env = root->header.env;
    ThreadStart ts;
    ts.workers = static_cast<int32_t>(
        std::min<int64_t>(std::max(root->header.workers_in_use, 1), root->header.workers.count()));
    PhaseSnapshot *snapshot = env_calloc_n<PhaseSnapshot>(env, 1);
    if (snapshot == nullptr) return ERR_OUT_OF_MEMORY;
    PseudocostSnapshots pc;
    int suppress_quick = 0;
    int rc = 0;
    for (;;) {
        MipSearch *active = active_of(search);
        rc = start_threads(root, &ts);
        int32_t status = 1;
        if (rc == 0) {
            root->header.workers[0].work.work = counter;
            status = root->header.mode == 2 ? mip_check_status(search, counter)
                                            : mip_check_improve_start(search, counter);
            if (status != 1 && root->header.status == 1) root->header.status = status;
        }
        PhasePlan plan;
        int restart = 0;
        while (rc == 0 && root->header.status == 1) {
            int end = 0;
            rc = one_phase(search, &ts, &plan, &pc, snapshot, suppress_quick, counter, &restart,
                           &end);
            suppress_quick = 0;
            if (end) break;
        }
        const int stop_rc = stop_helper_searches(active_of(search), nullptr, 1);
        mip_stop_worker_threads(root, ts.handles);
        ts.handles = nullptr;
        // The helpers and workers stop also after a failure; the first code stays.
        rc = first_error(rc, stop_rc);
        if (rc != 0) break;
        active = active_of(search);
        if (restart == -1) {
            restart = restart_test_by_submodel(active, counter);
            mip_timer_refresh_total(active);
            if (restart <= 0) {
                if (root->header.status == 1) {
                    suppress_quick = 1;
                    continue;
                }
                rc = worker_heaps_return(root);
                break;
            }
        }
        snapshots_end(active, &pc);
        rc = worker_heaps_return(root);
        if (rc != 0 || restart <= 0) break;
        rc = restart_between(search, ts.taking_part, counter);
        if (rc != 0) break;
        if (root->header.status != 1) {
            // A restart stopped by a limit after it dropped the old tree and
            // before the new one is in the queue leaves no open node: a bound
            // taken from the empty queue would close the gap, and the resumed
            // search would end at the incumbent it has instead of running the
            // restart again.  The bound moves only when the restart settled
            // the search or nodes are open.
            const int32_t status = root->header.status;
            const bool settled = status == KSM_OPTIMAL || status == KSM_INFEASIBLE ||
                                 status == KSM_INF_OR_UNBD || status == KSM_UNBOUNDED;
            const NodeQueue *queue = root->parts.node_queue;
            const bool open =
                mip_open_nodes(root) > 0.0 || (queue != nullptr && queue->held_heap.count > 0);
            if (settled || open) update_bounds_at_end(root);
            break;
        }
    }
    snapshots_end(active_of(search), &pc);
    env_free(env, snapshot);
    store_word(root->header.workers[0].thread.active, 0);
    worker_phase_copies_free(env, &root->header.workers[0]);
    node_relaxation_free(env, &root->header.workers[0].parts.relaxation);
    return rc;
}
