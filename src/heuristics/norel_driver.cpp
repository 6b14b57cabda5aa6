// The NoRel driver (norel_driver.h).
//
// Threads 1 to P - 1 of an iteration are pooled threads; the driver's own
// thread runs its share of the jobs and then waits for them.  The jobs'
// results are merged in job order and their work is charged as the
// largest of P load counters filled in job order, so that for a given
// thread count the outcome and the work do not depend on which thread ran
// which job.
#include "heuristics/norel_driver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "heuristics/local_improvement.h"
#include "heuristics/norel_jobs.h"
#include "heuristics/norel_lists.h"
#include "heuristics/norel_lp_fixing.h"
#include "heuristics/shift_search.h"
#include "heuristics/submip.h"
#include "heuristics/violation_measure.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip/search/mip_worker.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/near_feasible.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/lazy_rows.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// The relaxation LP's settings for the call (one thread, silent, 1000
// iterations, no dump), and the values they replaced, put back at its end.
struct SavedLpParams {
    // Null while no settings are saved: save_and_set fills it and restore clears it, so restore
    // can run on any exit path, including those where no LP was ever configured.
    Env *env = nullptr;
    RunSettings previous;
};

// The settings go to the LP's own env, and what they replace lands in saved->previous. The limit
// of 1000 iterations is what turns one optimize call into a slice: relaxation_slice compares the
// iteration count with it to see whether the LP still has work left.
void save_and_set(Model *lp, SavedLpParams *saved) {
    RunSettings run = run_settings_keep();
    run.job.threads = 1;
    run.job.output_flag = -1;
    run.limit.iteration_limit = 1000;
    run.job.dump = 0;
    saved->env = lp->env;
    run_settings_apply(lp->env, &run, &saved->previous);
}

// Clearing env makes a second call do nothing. It uses the env pointer taken from the LP, so
// run_norel_heuristic calls it before it destroys an LP built for the call.
void restore(SavedLpParams *saved) {
    if (saved->env == nullptr) return;
    run_settings_apply(saved->env, &saved->previous, nullptr);
    saved->env = nullptr;
}

// A continuous copy of the search's model under the domain bounds, with
// its objective and linear rows (its other constraints left out, which
// only relaxes it further); null (and 0) for a model whose objective has
// terms beyond the linear ones, which gets no relaxation slices.
int build_relaxation(MipSearch *search, const double *lo, const double *up, Model **out) {
    *out = nullptr;
    Env *env = search->header.env;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    // Returning 0 with *out still null is no error: norel_body then leaves lp_built at 0, and
    // relaxation_slice returns at once in each iteration.
    if (d->num_qnzs > 0 || d->num_pwl_obj_vars > 0 || model_has_nl_objective(model)) return 0;
    const int32_t n = d->num_vars, m = d->num_constrs;
    LeFormRows rows;
    KSM_TRY(copy_rows_le_form(env, d, &rows));
    return model_load_forward(env, out, 1, 1, nullptr, n, m, 1, d->lin.obj_con, d->lin.obj,
                              rows.sense.data(), rows.rhs.data(), rows.beg.data(),
                              rows.len.data(), rows.ind.data(), rows.vals.data(), lo, up, nullptr,
                              0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// What a given relaxation's status asks for.
enum class RelaxationUse { Build, Solved, Slices, Stop };

// Build makes norel_body replace the given LP with a fresh copy, Solved uses its result without
// optimizing again, Slices continues it, and Stop ends the call before the lists are touched. An
// LP at its iteration limit is continued only when its Method is 1; with another Method it is
// rebuilt.
RelaxationUse classify_relaxation(const MipSearch *search, Model *lp) {
    // The search's own model is no relaxation: slicing it with a simplex
    // would solve the MIP model as an LP in place.
    if (lp == nullptr || lp == search->header.model || lp->data == nullptr)
        return RelaxationUse::Build;
    const int32_t status = lp->status;
    switch (status) {
        case KSM_OPTIMAL:
        case KSM_INF_OR_UNBD:
        case KSM_UNBOUNDED:
        case KSM_SUBOPTIMAL:
        case KSM_LOCALLY_OPTIMAL: return RelaxationUse::Solved;
        case KSM_ITERATION_LIMIT:
            return lp->env->pv.Method == 1 ? RelaxationUse::Slices : RelaxationUse::Build;
        case KSM_NUMERIC:
            return lp->env->pv.Method == 1 ? RelaxationUse::Solved : RelaxationUse::Build;
        case KSM_INFEASIBLE:
        case KSM_CUTOFF:
        case KSM_NODE_LIMIT:
        case KSM_TIME_LIMIT:
        case KSM_SOLUTION_LIMIT:
        case KSM_INTERRUPTED:
        case KSM_INPROGRESS:
        case KSM_USER_OBJ_LIMIT:
        case KSM_WORK_LIMIT:
        case KSM_MEM_LIMIT: return RelaxationUse::Stop;
        default: return RelaxationUse::Build;
    }
}

// Takes a pending proceed request of the user's callback: 1 when one was
// pending (it is cleared), else 0.
int take_proceed_request(Env *env) {
    // The exchange reads and clears the flag in one atomic step, so a request raised by another
    // thread at the same moment is either taken now or still there for the next call, and is not
    // wiped unseen.
    std::atomic_ref<int32_t> flag(env->callbacks.proceed_flag);
    return flag.exchange(0, std::memory_order_acq_rel) != 0 ? 1 : 0;
}

// The user's callback at where 3; *stop is 1 when it asked to proceed.
int callback_step(Env *env, MipSearch *search, int32_t *stop, WorkCounter *work) {
    // *stop is written only when a request is pending, so callers set it to 0 first.
    KSM_TRY(invoke_user_callback(env, search, CB_WHERE_MIP, search->root.root_node, work));
    if (take_proceed_request(env)) *stop = 1;
    return 0;
}

// Keeps an operator weight within [1e-6, 0.9]. For example 0.7 raised by 1.5 gives 1.05 and is cut
// to 0.9. The positive floor matters because weights are changed by multiplication: from 0 they
// could not grow again.
double clip_weight(double w) { return w >= 0.9 ? 0.9 : std::max(w, 1e-6); }

// A starting point for a fresh state without incumbent: the shift walk
// from the domain lower bounds, submitted when it is feasible; otherwise
// the near-feasible point or the walked point with huge values tamed goes
// to all three lists.
int make_start_point(MipSearch *search, NoRelState *s, int32_t source, uint64_t *rng,
                     int32_t *solutions, int32_t verbosity, WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = s->model;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) x[j] = s->lower[j];
    // Starts far from 0, because a score of 0 is what marks the walked point as free of violations
    // below.
    int32_t score = 2000000000;
    KSM_TRY(random_shift_local_search(model, rng, x.data(), s->col_types, s->lower, s->upper,
                                      1e100, nullptr, &score, 300, nullptr, work));
    // A zero score from the walk is not taken as proof: the point's constraint and integrality
    // violations are measured against the tolerances before it is submitted as a candidate.
    if (score == 0) {
        double cv = 0.0, iv = 0.0;
        KSM_TRY(solution_violations(model, x.data(), 1, &cv, &iv, 0));
        if (cv <= env->pv.FeasibilityTol && iv <= env->pv.IntFeasTol) {
            int status = 0;
            KSM_TRY(check_candidate_solution(search, nullptr, x.data(), 0, source, 0, &status,
                                             work));
            // Before the root LP has run (its iteration count is still negative), a rejected point
            // is used to activate the lazy rows it violates.
            if (status == CANDIDATE_REJECTED && search->root.root_lp_iterations < 0.0) {
                int found = 0;
                KSM_TRY(activate_violated_lazy_rows(search, x.data(), 0, 0, &found));
            }
            if (status == CANDIDATE_ACCEPTED) *solutions += 1;
        }
    }
    // With an incumbent the lists need no start point here: norel_body fills them from the
    // incumbent right after this function.
    if (mip_incumbent_x(search) != nullptr) return 0;
    const double *near = nullptr;
    mip_near_feasible_slot(search, nullptr, &near, nullptr, nullptr);
    if (near != nullptr) {
        for (int32_t j = 0; j < n; j++) x[j] = near[j];
    } else {
        // The walk starts at the lower bounds, which can be infinite, so values beyond 1e10 are
        // pulled back: to 0 if the bounds allow it, else to the bound nearer zero. With bounds
        // [-1e100, 5] a value of -1e100 becomes 0; with [3, 1e100] a value of 2e10 becomes 3; with
        // [-1e100, -4] a value of -1e100 becomes -4.
        for (int32_t j = 0; j < n; j++) {
            if (std::fabs(x[j]) <= 1e10) continue;
            const double lo = s->lower[j], up = s->upper[j];
            x[j] = lo <= 0.0 && up >= 0.0 ? 0.0 : (std::fabs(lo) < std::fabs(up) ? lo : up);
        }
    }
    for (int32_t m = 0; m < NOREL_LISTS; m++) {
        const NoRelOffer offer{.mode = s->phase, .tag = 0, .list = m, .x = x.data()};
        KSM_TRY(norel_offer_solution(model, search, source, &offer, &s->lists, solutions, nullptr,
                                     verbosity, work));
    }
    return 0;
}

// Everything one call keeps between its steps.
struct NoRelCall {
    // Lives on the stack of run_norel_heuristic for one call, while the lists, operator statistics
    // and iteration number are in *s, which can outlast it.
    MipSearch *search = nullptr;
    Env *env = nullptr;
    Model *model = nullptr;
    NoRelState *s = nullptr;
    int32_t level = 0;
    int32_t source = SOL_SRC_NOREL;
    int32_t verbosity = 2;
    double budget = 1e100;
    int32_t min_iterations = 0;
    WorkCounter *work = nullptr;
    Timer call_timer{};
    double last_progress = 0.0;
    uint64_t rng = 0;
    int32_t solutions = 0;
    int32_t solution_limit = 2000000000;
    double base_work = 0.0;
    Model *lp = nullptr;
    int32_t lp_built = 0;
    int32_t lp_solved = 0;  // the given model is solved already: its slices count nothing
    SavedLpParams saved;
    int32_t threads = 0;
    // Scratch space for one point of the model. Many steps overwrite it, so nothing may be
    // expected to survive in it from one step to the next.
    EnvArray<double> buffer;
    EnvArray<double> loads;
    EnvArray<uint8_t> reused;  // per job thread: a worker thread of the search
    double lp_share = 0.95;
    // Cleared once a slice ends below its iteration limit. It is consulted only when an incumbent
    // exists; without one the slices go on.
    int32_t lp_active = 1;
    int32_t lp_slices = 0;
    double lp_time = 0.0;
    double lp_point_time = 0.0;
    double parallel_factor = 1.0;
    int32_t stop = 0;
};

bool has_incumbent(const NoRelCall &c) { return mip_incumbent_x(c.search) != nullptr; }

// Reads one of two lazy lists: the cut manager's model_lazy when pending is nonzero, its lazy list
// otherwise. Without a cut manager both count as empty.
int32_t lazy_pool_count(const MipSearch *search, int32_t pending) {
    const CutManager *cm = search->parts.cut_manager;
    if (cm == nullptr) return 0;
    return pending != 0 ? cm->model_lazy.list.count : cm->lazy.list.count;
}

// done counts the iterations of this call, not those of the state. The budget, the NoRel
// parameters and the solution limit wait until min_iterations are done, but the status check at
// the end applies from the first iteration on. NoRelHeurWork is in units of 1e9 work, so a value
// of 2 stops the loop once elapsed exceeds 2e9. The parameter limits do not apply at level 3 and
// above.
bool limits_reached(NoRelCall &c, int32_t done) {
    if (done >= c.min_iterations) {
        const double elapsed = timer_elapsed(&c.call_timer, c.work);
        if (c.budget < 1e100 && elapsed > c.budget) return true;
        if (c.level < 3) {
            const ParamValues &pv = c.env->pv;
            if (pv.NoRelHeurTime != 0.0 &&
                timer_seconds(&c.call_timer, c.work) > pv.NoRelHeurTime)
                return true;
            if (pv.NoRelHeurWork != 0.0 && elapsed > pv.NoRelHeurWork * 1e9) return true;
            if (c.solutions >= c.solution_limit) return true;
        }
    }
    return mip_check_status(c.search, c.work) != 1;
}

// Iteration step 6: one slice of the relaxation, its bound and the
// LP-point fixing.
int relaxation_slice(NoRelCall &c) {
    NoRelState *s = c.s;
    if (c.lp == nullptr) return 0;
    // Without an incumbent a slice runs in each iteration. With one, the LP may go on while ten
    // times its work stays within the job work scaled by parallel_factor. With 5 threads the
    // factor is 1 / 4.2, so job work of 4.2e9 counts as 1e9 and lets the LP side use up to 1e8.
    if (has_incumbent(c)) {
        if (c.lp_active == 0) return 0;
        if (10.0 * (c.lp_point_time + c.lp_time) > s->totals.job_work * c.parallel_factor)
            return 0;
    }
    double iterations = 0.0;
    int status = c.lp->status;
    // For an LP that came in solved, its stored status is used and iterations stays 0, so the test
    // against the iteration limit below retires it after this pass.
    if (c.lp_solved == 0) {
        Timer slice;
        timer_init_start(&slice, c.work, 0);
        KSM_TRY(model_hooks()->driver.optimize_internal(c.lp, c.work));
        c.lp_time += timer_elapsed(&slice, c.work);
        KSM_TRY(KSMgetintattr(c.lp, "Status", &status));
        KSM_TRY(KSMgetdblattr(c.lp, "IterCount", &iterations));
    }
    if (norel_slice_proves_bound(status, model_is_qp(c.lp))) {
        double bound = -1e100;
        // Falls back to the objective value when the bound attribute cannot be read. If both reads
        // fail, bound stays at -1e100 and the magnitude test below drops it.
        if (KSMgetdblattr(c.lp, "ObjBound", &bound) != 0) KSMgetdblattr(c.lp, "ObjVal", &bound);
        // The LP reports its value in its own sense; the search's bound is
        // in minimisation form (a given relaxation of a maximised model
        // keeps its sense).
        if (c.lp->data->model_sense < 0) bound = -bound;
        if (std::fabs(bound) < 1e100) mip_raise_best_bound(c.search, bound);
    }
    // Fewer iterations than the limit means the LP stopped for another reason than the slice
    // length, so another slice would bring nothing new. A slice that used its full 1000 iterations
    // leaves lp_active set.
    if (c.lp->env->pv.IterationLimit > iterations) c.lp_active = 0;
    c.lp_slices += 1;
    // Fixing from the LP point starts with the second slice. It shares the lists, the random state
    // and the scratch buffer with the rest of the iteration, and its work goes to lp_point_time,
    // which counts in the comparison that throttles the slices.
    if (c.lp_slices >= 2) {
        const NoRelLpPointCall step{.env = c.env,
                                    .search = c.search,
                                    .relaxation = c.lp,
                                    .state = s,
                                    .source = c.source,
                                    .slices = c.lp_slices,
                                    .lp_time = c.lp_time,
                                    .buffer = c.buffer.data(),
                                    .rng = &c.rng,
                                    .verbosity = c.verbosity};
        KSM_TRY(norel_lp_point_fixing(&step, &c.lp_point_time, &c.lp_share, &c.solutions,
                                      c.work));
    }
    return 0;
}

// Iteration steps 9 and 10: the batch of jobs of the chosen operator.
void prepare_jobs(NoRelCall &c, int32_t choice, const double *score) {
    NoRelState *s = c.s;
    const int32_t T = c.threads;
    // The batch grows as improvement slows: with 4 threads mode 1 gives 4 jobs, mode 2 gives 8 and
    // mode 3 gives 32. The cap keeps the indices inside the job arrays, which norel_body reserves
    // for 8 jobs per thread.
    int32_t count = s->mode == 1 ? T : (s->mode == 2 ? 2 * T : 8 * T);
    count = std::min(count, s->jobs.capacity);
    s->jobs.next = 0;
    s->jobs.count = count;
    const bool lazy = c.env->pv.LazyConstraints != 0 || lazy_pool_count(c.search, 0) > 0 ||
                      lazy_pool_count(c.search, 1) > 0;
    const NoRelLists &l = s->lists;
    for (int32_t i = 0; i < count; i++) {
        // Seeds depend on the job's index and the iteration, not on the thread that runs the job,
        // which keeps a batch repeatable. Job 2 of iteration 3 gets 4224474 + 5797029 = 10021503.
        s->jobs.seed[i] = 2112237ull * static_cast<uint64_t>(i) +
                          1932343ull * static_cast<uint64_t>(s->iteration);
        // Draws 1 and 2 pick those lists when they hold a point; the other draws, and draws that
        // hit an empty list, fall back to list 0. The caller makes sure that list 0 is not empty,
        // so the modulo by the list's count below is defined.
        const int32_t r = random_int(&c.rng) % 10;
        int32_t list = r < 3 && l.count[r] > 0 ? r : 0;
        int32_t op = choice;
        int32_t entry = 0;
        if (s->mode == 3) {
            // Three nested draws favour the front of the list, where the best points are, and stay
            // below its count. With 10 entries and draws 27, 13 and 9: 27 % 10 = 7, then 13 % 8 =
            // 5, then 9 % 6 = 3, so entry 3 is used.
            const int32_t r1 = random_int(&c.rng), r2 = random_int(&c.rng),
                          r3 = random_int(&c.rng);
            entry = r3 % (r2 % (r1 % l.count[list] + 1) + 1);
        }
        // Jobs 0 and 1 may switch to operators 4 and 5, which work within one list. They do so if
        // the operator scores above the chosen one, the list is full, and it has received a point
        // no earlier than the last averaging on it; otherwise the same points would be averaged
        // again.
        if (i < 2) {
            const int32_t k = 4 + i;
            if (s->ops.enabled[k] && score[k] > score[choice] &&
                l.count[list] == NOREL_LIST_CAPACITY &&
                l.last_tag[list] >= s->last_averaging[list]) {
                op = k;
                entry = 0;
            }
        } else if (i < 4) {
            // Jobs 2 and 3 reach operators 6 and 7 by the same formula, as 4 + 2 and 4 + 3. Here
            // list 0 must be full, and a new point in any of the lists since the last cross
            // averaging is enough.
            const int32_t k = 4 + i;
            bool fresh = false;
            for (int32_t q = 0; q < NOREL_LISTS; q++)
                fresh = fresh || l.last_tag[q] >= s->last_cross_averaging;
            if (s->ops.enabled[k] && score[k] > score[choice] &&
                l.count[0] == NOREL_LIST_CAPACITY && fresh) {
                op = k;
                entry = 0;
            }
        }
        // With lazy constraints in play, a job starts from the best point of list 0 whatever was
        // drawn above. The draws are still made, and the operator choice stands.
        if (lazy) {
            list = 0;
            entry = 0;
        }
        s->jobs.list[i] = list;
        s->jobs.op[i] = op;
        s->jobs.entry[i] = entry;
        s->jobs.no_improvement_needed[i] = s->mode == 3 && l.count[list] < 2 ? 1 : 0;
        s->jobs.factor[i] = 1.0;
        s->jobs.result[i] = nullptr;
        s->jobs.result_obj[i] = 1e100;
        s->jobs.work[i] = 0.0;
        s->jobs.two_opt_work[i] = 0.0;
    }
    const NoRelJobTotals &t = s->totals;
    // Splits effort by success rates: s1 for the jobs, s2 for the two-opt calls. Rates of 0.2 and
    // 0.1 give 0.1 / 0.301, about 0.33. The added 1.0 and 0.001 avoid division by zero, and with
    // no history the share is its floor of 0.01.
    const double s1 = t.jobs_improved / (t.jobs_done + 1.0);
    const double s2 = t.two_opt_improvements / (t.two_opt_calls + 1.0);
    s->totals.two_opt_share = std::min(0.9, std::max(0.01, s2 / (s1 + 0.001 + s2)));
    // Gives norel_submodel_callback what it needs to write progress lines from inside a sub-MIP.
    // The pointers lead into this NoRelCall, so they hold only while the call runs.
    s->call.level = c.level;
    s->call.verbosity = c.verbosity;
    s->call.call_timer = &c.call_timer;
    s->call.last_progress = &c.last_progress;
    work_counter_charge(c.work, 3.0 * NOREL_OPERATORS + 4.0 * count);
}

// Iteration step 11: the jobs on P threads, then their work and results.
int run_and_merge(NoRelCall &c) {
    NoRelState *s = c.s;
    const int32_t count = s->jobs.count;
    // No more threads than jobs, so that a small batch starts no thread without work.
    const int32_t P = std::min(c.threads, count);
    if (P <= 0) return 0;
    s->first_job_error = 0;
    s->work = c.work;
    int rc = 0;
    if (P >= 2) {
        // Threads 1 .. P-1: the root search's idle worker threads where
        // they run, through their task slot, else pooled threads.
        KSM_TRY(s->threads.reserve_zeroed(c.env, P));
        KSM_TRY(c.reused.reserve_zeroed(c.env, P));
        MipWorkerTask task;
        task.run = norel_worker_entry;
        task.arg = s;
        for (int32_t t = 1; t < P; t++) {
            // A zero return means worker t did not take the task, and a pooled thread is started
            // instead. If that fails too, the loop goes on: the remaining threads share the jobs,
            // and the error is returned only after all started threads are finished.
            c.reused[t] = static_cast<uint8_t>(mip_worker_post_task(c.search, t, &task));
            if (c.reused[t] != 0) continue;
            s->threads[t] = thread_create(c.env, norel_worker_entry, s);
            if (s->threads[t] == nullptr) rc = ERR_OUT_OF_MEMORY;
        }
        // The second argument is 1 for the driver's own thread and 0 for the threads that come in
        // through norel_worker_entry.
        norel_run_jobs(s, 1);
        // All helpers must be finished before the results are read, and also before this block
        // ends, because the posted task is a local variable here.
        for (int32_t t = 1; t < P; t++) {
            if (c.reused[t] != 0) {
                mip_worker_wait_task(c.search, t);
                c.reused[t] = 0;
                s->totals.worker_threads_used += 1;
            }
            if (s->threads[t] != nullptr) thread_join(c.env, s->threads[t]);
            s->threads[t] = nullptr;
        }
    } else {
        norel_run_jobs(s, 1);
    }
    // A thread that could not start keeps its error over the jobs' own.
    rc = first_error(rc, s->first_job_error);
    // Work: each job's work in job order onto the least-loaded counter.
    KSM_TRY(c.loads.reserve(c.env, P));
    for (int32_t t = 0; t < P; t++) c.loads[t] = 0.0;
    // Simulates handing the jobs in order to the least-loaded of P threads, ties going to the
    // lowest index. Job work of 5, 3, 4 and 2 on two threads gives loads 5 + 2 and 3 + 4, so 7 is
    // charged. The operator statistics, in contrast, receive the full sum.
    for (int32_t i = 0; i < count; i++) {
        const int32_t op = s->jobs.op[i];
        s->ops.work[op] += s->jobs.work[i];
        s->totals.job_work += s->jobs.work[i];
        s->totals.two_opt_work += s->jobs.two_opt_work[i];
        int32_t least = 0;
        for (int32_t t = 1; t < P; t++)
            if (c.loads[t] < c.loads[least]) least = t;
        c.loads[least] += s->jobs.work[i];
    }
    double largest = 0.0;
    for (int32_t t = 0; t < P; t++) largest = std::max(largest, c.loads[t]);
    if (c.work != nullptr) c.work->work += largest;
    // The work is already charged at this point, so a failed batch still costs what it used. The
    // result points belong to the job slots and are freed here, since the merge that would do so
    // is skipped.
    if (rc != 0) {
        for (int32_t i = 0; i < count; i++) {
            env_free(c.env, s->jobs.result[i]);
            s->jobs.result[i] = nullptr;
        }
        return rc;
    }
    double factor_sum[NOREL_OPERATORS] = {};
    int32_t factor_count[NOREL_OPERATORS] = {};
    // Merging in job order matters because each offer can change the list that later jobs are
    // compared with: a job counts as a success only if it beats the list's best at that moment by
    // more than 1e-6, including what earlier jobs of this batch put there.
    for (int32_t i = 0; i < count && rc == 0; i++) {
        const int32_t op = s->jobs.op[i];
        const int32_t list = s->jobs.list[i];
        s->ops.tries[op] += 1.0;
        factor_sum[op] += s->jobs.factor[i];
        factor_count[op] += 1;
        if (double *p = s->jobs.result[i]) {
            const double best = s->lists.count[list] > 0 ? s->lists.value[list][0] : 1e100;
            if (best - 1e-6 > s->jobs.result_obj[i]) s->ops.successes[op] += 1.0;
            int32_t stored = 0;
            const NoRelOffer offer{.mode = s->phase, .tag = s->iteration, .list = list, .x = p};
            rc = norel_offer_solution(c.model, c.search, c.source, &offer, &s->lists,
                                      &c.solutions, &stored, c.verbosity, c.work);
            if (stored != 0) s->last_job_insert[list] = s->iteration;
        }
        // Set whether or not the job found a point, so that prepare_jobs waits for a new list
        // entry before averaging again.
        if (op == 6 || op == 7) s->last_cross_averaging = s->iteration;
        if (op == 4 || op == 5) s->last_averaging[list] = s->iteration;
    }
    // Also reached when an offer failed: the results are freed first and the error is returned
    // after.
    for (int32_t i = 0; i < count; i++) {
        env_free(c.env, s->jobs.result[i]);
        s->jobs.result[i] = nullptr;
    }
    KSM_TRY(rc);
    // Each weight is multiplied by the mean factor of the operator's jobs. A weight of 0.4 with
    // factors 1.2 and 0.9 becomes 0.4 * 1.05 = 0.42. Operators without a job in this batch keep
    // their weight.
    for (int32_t k = 0; k < NOREL_OPERATORS; k++) {
        if (factor_count[k] == 0) continue;
        const double w = s->ops.weight[k] * factor_sum[k] / factor_count[k];
        s->ops.weight[k] = std::min(0.9, std::max(1e-6, w));
    }
    work_counter_charge(c.work, 8.0 * count);
    return 0;
}

// Iteration steps 12 to 15: lazy constraints, cross-list offers,
// pruning and the next mode.
int maintain_lists(NoRelCall &c, double before) {
    // before is the best value of list 0 ahead of the jobs; the comparison with the value left at
    // the end decides the next mode.
    NoRelState *s = c.s;
    NoRelLists &l = s->lists;
    const int32_t n = c.model->data->num_vars;
    double B = before;
    const int32_t it = s->iteration;
    const CutManager *cm = c.search->parts.cut_manager;
    // In phase 1 the values measure violation, and the lazy list can change between iterations, so
    // the value of the best point is computed again before the feasibility tests below rely on it.
    if (lazy_pool_count(c.search, 0) > 0 && s->phase == 1 && l.count[0] > 0)
        KSM_TRY(norel_relaxation_value(c.model, &cm->lazy, l.point[0][0], &l.value[0][0]));
    if (s->phase == 1 && !has_incumbent(c) && l.count[0] > 0 &&
        l.value[0][0] <= c.env->pv.FeasibilityTol) {
        // The point is copied out of the list first, because the offer is given the same lists to
        // modify.
        std::memcpy(c.buffer.data(), l.point[0][0], sizeof(double) * static_cast<size_t>(n));
        const NoRelOffer offer{.mode = 1, .tag = it, .list = 0, .x = c.buffer.data()};
        KSM_TRY(norel_offer_solution(c.model, c.search, c.source, &offer, &l, &c.solutions,
                                     nullptr, c.verbosity, c.work));
    }
    if (s->phase == 1 &&
        (has_incumbent(c) || (c.env->pv.LazyConstraints == 0 && lazy_pool_count(c.search, 0) == 0 &&
                              l.count[0] > 0 && l.value[0][0] <= 1e-10))) {
        KSM_TRY(norel_enter_phase_two(c.env, c.search, s, c.source, c.buffer.data(),
                                      &c.solutions, c.verbosity, c.work));
        // Phase 1 values are violations and cannot be compared with phase 2 objectives. Setting B
        // to 1e100 makes the switch count as a large improvement, which leads to mode 1 below.
        B = 1e100;
    }
    // Lets list 0 take over a better best point from the other lists. Its value is read again in
    // each pass, since the previous offer may have lowered it.
    for (int32_t q = 1; q < NOREL_LISTS; q++) {
        const double v0 = l.count[0] > 0 ? l.value[0][0] : 1e100;
        if (l.count[q] > 0 && v0 - 1e-6 > l.value[q][0]) {
            std::memcpy(c.buffer.data(), l.point[q][0], sizeof(double) * static_cast<size_t>(n));
            const NoRelOffer offer{.mode = s->phase, .tag = it, .list = 0, .x = c.buffer.data()};
            KSM_TRY(norel_offer_solution(c.model, c.search, c.source, &offer, &l, &c.solutions,
                                         nullptr, c.verbosity, c.work));
        }
    }
    // Brings in an incumbent that is better than list 0, which also covers solutions found outside
    // this heuristic.
    if (const double *inc = mip_incumbent_x(c.search)) {
        std::memcpy(c.buffer.data(), inc, sizeof(double) * static_cast<size_t>(n));
        double obj = 0.0;
        KSM_TRY(solution_objective_value(c.model, c.buffer.data(), &obj));
        const double v0 = l.count[0] > 0 ? l.value[0][0] : 1e100;
        if (v0 - 1e-10 > obj) {
            const NoRelOffer offer{.mode = s->phase, .tag = it, .list = 0, .x = c.buffer.data()};
            KSM_TRY(norel_offer_solution(c.model, c.search, c.source, &offer, &l, &c.solutions,
                                         nullptr, c.verbosity, c.work));
        }
    }
    // A list that got no point from a job for more than 10 iterations (100 for the lists after the
    // first) is cut down to its best point, to make room for different ones. With a last insert at
    // iteration 30, list 0 is pruned at 41. The wait then starts anew.
    for (int32_t q = 0; q < NOREL_LISTS; q++) {
        const int32_t wait = q == 0 ? 10 : 100;
        if (l.count[q] == 0 || it - s->last_job_insert[q] <= wait) continue;
        for (int32_t i = 1; i < l.count[q]; i++) {
            env_free(c.env, l.point[q][i]);
            l.point[q][i] = nullptr;
        }
        l.count[q] = 1;
        s->last_job_insert[q] = it;
    }
    const double v0 = l.count[0] > 0 ? l.value[0][0] : 1e100;
    // An improvement by more than about 1 percent leads to mode 1, a smaller one to mode 2. From B
    // = 200 the threshold is 2.01, so 195 gives mode 1 and 199 gives mode 2. Without improvement
    // mode 2 lasts two more iterations: after one at iteration 10, iteration 13 sets mode 3. An
    // empty list 0 gives mode 1.
    if (B > v0) {
        s->last_improvement = it;
        s->mode = std::fabs(B - v0) > 0.01 * std::fabs(B) + 0.01 ? 1 : 2;
    } else if (l.count[0] > 0) {
        s->mode = s->last_improvement + 2 < it ? 3 : 2;
    } else {
        s->mode = 1;
    }
    work_counter_charge(c.work, 15.0);
    return 0;
}

// Iteration step 4: the weights and the node limit under stagnation.
void stagnation_step(NoRelCall &c) {
    NoRelState *s = c.s;
    if (!has_incumbent(c)) return;
    // The iteration number rises by one each time, so the exact tests below fire once per
    // stagnation period. A weight of 0.4 goes to 0.6 at 20 iterations without improvement and to
    // 0.3 at 25.
    const int32_t d = s->iteration - s->last_improvement;
    double factor = 1.0;
    if (d == 20) {
        factor = 1.5;
    } else if (d == 25) {
        factor = 0.5;
    } else if (d % 50 == 49 && c.env->pv.SubMIPNodes == 500) {
        // The node limit climbs from 500 to 1000 and then 5000, and stays there. The weights are
        // lowered only when the limit really changed, and a user setting of SubMIPNodes other than
        // 500 switches this step off.
        const double old = s->submip_node_limit;
        if (old == 500.0) s->submip_node_limit = 1000.0;
        else if (old == 1000.0) s->submip_node_limit = 5000.0;
        if (s->submip_node_limit != old) factor = 0.8;
    }
    if (factor == 1.0) return;
    for (int32_t k = 0; k < NOREL_OPERATORS; k++)
        s->ops.weight[k] = clip_weight(s->ops.weight[k] * factor);
    work_counter_charge(c.work, 8.0);
}

int iterate(NoRelCall &c) {
    NoRelState *s = c.s;
    const int32_t n = c.model->data->num_vars;
    for (int32_t done = 0;; done++) {
        if (limits_reached(c, done)) return 0;
        if (const double *inc = mip_incumbent_x(c.search)) {
            std::memcpy(c.buffer.data(), inc, sizeof(double) * static_cast<size_t>(n));
            const double pool_best = mip_pool_best_obj(c.search);
            // The local search runs only when the pool's best has changed since the last time. The
            // value is read again afterwards, so that a solution it found itself does not trigger
            // it once more.
            if (pool_best != s->last_pool_best) {
                double result = 1e100;
                KSM_TRY(local_search_improve(c.search, nullptr, nullptr, c.buffer.data(),
                                             pool_best, c.source, 1, &result, c.work));
                s->last_pool_best = mip_pool_best_obj(c.search);
                if (result < 1e100) c.solutions += 1;
            }
        }
        norel_progress_line(c.model, c.search, c.level, c.verbosity, &c.call_timer,
                            &c.last_progress, c.work);
        stagnation_step(c);
        // A sub-MIP may use 5 percent of the work so far plus a fixed 1e8: at 2e9 the limit is
        // 2e8.
        s->submip_work_limit = 0.05 * (c.base_work + timer_elapsed(&c.call_timer, c.work)) + 1e8;
        KSM_TRY(relaxation_slice(c));
        // Read after the slice, because the LP-point fixing can put points into the lists; its
        // gains are thus not credited to the jobs when the next mode is chosen.
        const double before = s->lists.count[0] > 0 ? s->lists.value[0][0] : 1e100;
        if (s->lists.count[0] > 0 && c.threads > 0) {
            double score[NOREL_OPERATORS] = {};
            const int32_t choice = norel_choose_operator(&s->ops, score);
            prepare_jobs(c, choice, score);
            KSM_TRY(run_and_merge(c));
        }
        KSM_TRY(maintain_lists(c, before));
        if (c.level < 3) {
            int32_t stop = 0;
            KSM_TRY(callback_step(c.env, c.search, &stop, c.work));
            if (stop != 0) {
                // The iteration number advances on this exit too, so a later call on the same
                // state does not repeat this iteration's job seeds.
                s->iteration += 1;
                return 0;
            }
        }
        s->iteration += 1;
    }
}

// Entry steps 4 to 9 and the loop; the exit steps are the caller's.
int norel_body(NoRelCall &c) {
    MipSearch *search = c.search;
    Env *env = c.env;
    // A reference to the search's own pointer: creating or freeing the state here changes what the
    // search holds, and the state can serve a later call.
    NoRelState *&held = search->heuristics.norel;
    int32_t fresh = 0;
    if (held != nullptr && (held->model != c.model || held->search != search))
        norel_state_free(env, &held);
    if (held == nullptr) {
        KSM_TRY(norel_state_create(env, search, &held));
        fresh = 1;
    }
    NoRelState *s = held;
    c.s = s;
    // Set on each call, because a state kept from an earlier call may hold pointers that no longer
    // describe the current domain.
    s->col_types = mip_column_types(search);
    s->lower = mip_domain_lb(search);
    s->upper = mip_domain_ub(search);
    s->work = c.work;
    if (s->col_types == nullptr || s->lower == nullptr || s->upper == nullptr) return 0;
    c.last_progress = timer_snapshot(&c.call_timer, c.work);
    const int32_t n = c.model->data->num_vars;
    KSM_TRY(c.buffer.reserve(env, n > 0 ? n : 1));

    if (c.level < 3) {
        const RelaxationUse use = classify_relaxation(search, c.lp);
        if (use == RelaxationUse::Stop) return 0;
        if (use == RelaxationUse::Build) {
            c.lp = nullptr;
            KSM_TRY(build_relaxation(search, s->lower, s->upper, &c.lp));
            c.lp_built = c.lp != nullptr ? 1 : 0;
        } else {
            c.lp_solved = use == RelaxationUse::Solved ? 1 : 0;
        }
        if (c.lp != nullptr) save_and_set(c.lp, &c.saved);
    } else {
        c.lp = nullptr;
    }

    // A state kept from an earlier call already has its lists, so only a new one without incumbent
    // needs a start point.
    if (fresh != 0 && !has_incumbent(c))
        KSM_TRY(make_start_point(search, s, c.source, &c.rng, &c.solutions, c.verbosity,
                                 c.work));
    if (c.level < 3) {
        int32_t stop = 0;
        KSM_TRY(callback_step(env, search, &stop, c.work));
        if (stop != 0) return 0;
    }

    // Uses the threads the tree search leaves idle: 8 threads with 3 active give 5. At 0 the loop
    // still runs, with slices and list upkeep but no jobs.
    c.threads = std::max(0, search->header.thread_count - active_search_threads(search));
    if (has_incumbent(c)) {
        // In phase 2 the incumbent is offered to each list; in phase 1 the switch to phase 2 takes
        // it up instead.
        if (s->phase == 2) {
            std::memcpy(c.buffer.data(), mip_incumbent_x(search),
                        sizeof(double) * static_cast<size_t>(n));
            for (int32_t m = 0; m < NOREL_LISTS; m++) {
                const NoRelOffer offer{.mode = 2, .tag = 0, .list = m, .x = c.buffer.data()};
                KSM_TRY(norel_offer_solution(c.model, search, c.source, &offer, &s->lists,
                                             &c.solutions, nullptr, c.verbosity, c.work));
            }
        } else {
            KSM_TRY(norel_enter_phase_two(env, search, s, c.source, c.buffer.data(),
                                          &c.solutions, c.verbosity, c.work));
        }
    }
    // Eight jobs per thread is the largest batch prepare_jobs asks for, in mode 3.
    KSM_TRY(norel_jobs_reserve(env, s, 8 * c.threads));
    c.parallel_factor = 1.0 / (0.8 * (c.threads - 1) + 1.0);
    return iterate(c);
}

// The first worker of a concurrent run: its log is the concurrent
// optimizer's, which writes its own lines.
bool concurrent_first_worker(const Env *env) { return env->context.concurrent_role == 1; }

}  // namespace

int norel_slice_proves_bound(int status, int is_qp) {
    // Only an optimal LP proves its value a bound: a slice stopped at its
    // iteration limit, by numerical trouble or short of the tolerances
    // proves nothing.
    return status == KSM_OPTIMAL && is_qp == 0 ? 1 : 0;
}

// A bandit rule over operators 0 to 3: success per unit of work plus an exploration term that
// shrinks as an operator uses more work. With 10 successes in 1e6 work and N = 4e6, the score is
// 0.00001 + sqrt(30.4 / 1e6), about 0.0055. Operators 4 to 7 are scored but not returned;
// prepare_jobs compares their scores with the chosen one's.
int32_t norel_choose_operator(const NoRelOperators *ops, double *score) {
    for (int32_t k = 0; k < NOREL_OPERATORS; k++) score[k] = 0.0;
    int32_t choice = -1;
    // An enabled base operator that was not tried yet goes first, in index order, whatever the
    // scores say.
    for (int32_t k = 0; k < 4 && choice < 0; k++)
        if (ops->enabled[k] && ops->tries[k] == 0.0) choice = k;
    double N = 0.0;
    for (int32_t k = 0; k < 4; k++)
        if (ops->enabled[k]) N += ops->work[k];
    const double L = N > 0.0 ? 2.0 * std::log(N) : 0.0;
    for (int32_t k = 0; k < NOREL_OPERATORS; k++)
        if (ops->work[k] > 0.0)
            score[k] = ops->successes[k] / ops->work[k] +
                       std::sqrt(std::max(0.0, L) / ops->work[k]);
    if (choice < 0) {
        choice = 0;
        bool any = false;
        for (int32_t k = 0; k < 4; k++) {
            if (!ops->enabled[k]) continue;
            if (!any || score[k] > score[choice]) choice = k;
            any = true;
        }
    }
    // Lets an untried averaging operator win the score comparison in prepare_jobs as soon as its
    // lists meet the conditions there.
    for (int32_t k = 4; k < NOREL_OPERATORS; k++)
        if (ops->tries[k] == 0.0) score[k] = 1e100;
    return choice;
}

double norel_tree_base_work(MipSearch *search, WorkCounter *work) {
    const MipRootFigures &r = mip_root_search(search)->root;
    // Work spent after the root LP was solved. A negative root_lp_solved_work counts as no record
    // and gives 0. A timer sum of 9e8 with the LP solved at 4e8 gives 5e8, to which the NoRel
    // timer is added.
    const double after_lp = r.root_lp_solved_work >= 0.0 && r.root_timer_sum > r.root_lp_solved_work
                                ? r.root_timer_sum - r.root_lp_solved_work
                                : 0.0;
    return after_lp + timer_elapsed(mip_timer_at(search, MIP_TIMER_NOREL), work);
}

void norel_worker_entry(void *state) { norel_run_jobs(static_cast<NoRelState *>(state), 0); }

void norel_data_free(Env *env, NoRelData **data) { norel_state_free(env, data); }

void norel_progress_line(Model *model, MipSearch *search, int32_t level, int32_t verbosity,
                         Timer *call_timer, double *last_progress, WorkCounter *work) {
    Env *env = search->header.env;
    const double t = timer_snapshot(call_timer, work);
    // *last_progress is shared with the callbacks of the sub-MIPs, so the display interval holds
    // across the driver loop and the sub-models together.
    if (t - *last_progress <= env->pv.DisplayInterval) return;
    MipSearch *root = mip_root_search(search);
    const double bound = mip_objective_bound(root, 0);
    if (concurrent_first_worker(env)) {
        // The concurrent optimizer writes the run's progress for its
        // instances.
        MipNodeLine line;
        mip_node_line_from_search(search, work, &line);
        mip_log_concurrent_progress(search, &line);
    } else if (level < 3 && bound > -1e100 && verbosity >= 1) {
        // The search's bound is in minimisation form; multiplying by model_sense gives it back in
        // the model's own sense, so -12 is shown as 12 for a maximised model.
        log_printf(env, "Elapsed time for NoRel heuristic: %.0fs (best bound %g)\n", t,
                   bound * model->data->model_sense);
    } else if (verbosity >= 1) {
        root->timing.run_timer.snap_value = 0.0;
        mip_print_elapsed_time(search, 1, "NoRel heuristic", work);
    }
    *last_progress = t;
}

int norel_submodel_callback(Model *, void *, int, void *usrdata) {
    auto *s = static_cast<NoRelState *>(usrdata);
    // The timer pointer is null until prepare_jobs has set up the call data.
    if (s == nullptr || s->call.call_timer == nullptr) return 0;
    norel_progress_line(s->model, s->search, s->call.level, s->call.verbosity,
                        s->call.call_timer, s->call.last_progress, s->work);
    // Polling here keeps the user's callback served during a long sub-MIP. The callback itself
    // returns 0 in all cases; a request to proceed is picked up by callback_step after the batch.
    poll_user_callback(s->search->header.env, nullptr);
    return 0;
}

int run_norel_heuristic(MipSearch *search, Model *relaxation, int32_t level, double budget,
                        int32_t min_iterations, double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return 0;
    NoRelCall c;
    c.search = search;
    c.env = search->header.env;
    c.model = search->header.model;
    c.level = level;
    c.budget = budget;
    c.min_iterations = min_iterations;
    c.work = work;
    c.lp = relaxation;
    Env *env = c.env;
    const ParamValues &pv = env->pv;
    // Kept to tell at the end whether the pool's best improved during this call; only then does
    // *best_out receive a value below 1e100.
    const double entry_best = mip_pool_best_obj(search);
    c.rng = static_cast<uint64_t>(pv.Seed);
    c.solution_limit = pv.NoRelHeurSolutions != 0 ? pv.NoRelHeurSolutions : 2000000000;
    c.source = level < 3 ? SOL_SRC_NOREL : SOL_SRC_NOREL_TREE;
    c.verbosity = level < 3 ? 2 : 1;
    MipSearch *root = mip_root_search(search);
    if (level >= 3) {
        c.base_work = norel_tree_base_work(search, work);
    } else {
        c.base_work = mip_timer_sum(search, -1, work);
    }
    // With no time, work or solution limit set, a call below level 3 skips the body and goes
    // straight to the exit steps.
    const bool idle = level < 3 && pv.NoRelHeurTime == 0.0 && pv.NoRelHeurWork == 0.0 &&
                      pv.NoRelHeurSolutions == 0;
    timer_init_start(&c.call_timer, work, 1);
    const int32_t saved_mode = root->header.mode;
    int rc = 0;
    if (!idle) {
        if (level < 3) {
            if (!concurrent_first_worker(env)) log_printf(env, "Starting NoRel heuristic\n");
            root->header.mode = 0;
        }
        // The error is kept rather than returned here, because the settings, the root's mode and a
        // built LP must be put back or freed on failure as well.
        rc = norel_body(c);
    }
    // Exit.
    if (best_out != nullptr) {
        const double now = mip_pool_best_obj(search);
        if (now < entry_best) *best_out = now;
    }
    restore(&c.saved);
    if (level < 3) {
        if (!concurrent_first_worker(env)) log_printf(env, "NoRel heuristic complete\n");
        // Drops a request still pending at the end, so that it does not end a later stage it was
        // not meant for.
        take_proceed_request(env);
    }
    root->header.mode = saved_mode;
    // Only an LP built by norel_body is destroyed; one passed in stays with the caller, with its
    // settings restored.
    if (c.lp_built != 0) model_destroy(&c.lp);
    work_counter_charge(work, 2.0 * (c.s != nullptr ? 1.0 : 0.0));
    // The state is kept only when the tree heuristic is enabled, so that later calls continue from
    // its lists and statistics.
    if (pv.NoRelTreeHeur == 0) norel_state_free(env, &search->heuristics.norel);
    return rc;
}
