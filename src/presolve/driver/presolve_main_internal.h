// The state of one run of the main presolve loop and the protocol every
// pass of it follows; shared by the set-up and cycle loops
// (presolve_main_cycles.cpp) and the finish (presolve_main_finish.cpp).
#pragma once

#include <cstdint>

#include "model/model_hooks.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/driver/presolve_pass_budgets.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/env.h"
#include "runtime/work.h"

// Where the run goes after a step: on; to the clean-up and the build (the
// step count reached the pass limit, Presolve 0, a distributed run); out
// of the current cycle loop because the early-stop flag is set; or to the
// outcome with a code (an error or a status).
enum MainFlow { MAIN_ON, MAIN_TO_BUILD, MAIN_LEAVE, MAIN_STOP };

#define MAIN_FLOW(call)                           \
    do {                                          \
        const MainFlow flow_ = (call);            \
        if (flow_ != MAIN_ON) return flow_;       \
    } while (0)

// The stop test that follows a pass: none, without the early-stop flag,
// or with it.
enum MainStopTest { MAIN_NO_STOP_TEST, MAIN_STOP_TEST, MAIN_STOP_TEST_FLAG };

// No pass group: the pass runs untimed.
constexpr int MAIN_NO_GROUP = -1;

struct MainPresolveRun {
    Model *model;
    Env *env;
    MipSearch *search;
    WorkCounter *counter;
    const PresolvePassTable *passes;
    int keep_as_mip;
    int probe_level;  // the caller's, raised from 1 to 3 by the automatic rule

    PresolveModel *pm;
    Timer timers[PRESOLVE_PASS_GROUPS];
    Timer overall;
    PresolveProgress quick_snap, j_snap, tail_snap, outer_snap;

    int32_t steps;
    int stop_flag;  // the early-stop flag of the stop test
    // What the run reads of the search it runs in (zero without one): the
    // view, and the restart counters R, U and S.
    MipPresolveView view;
    int32_t restarts_found;    // R
    int32_t restarts_since;    // U
    int32_t restarts_stopped;  // S
    int32_t search_substituted;  // A
    int32_t j_limit;  // L: the j-cycles allowed in the run
    int32_t j_total;  // j-cycles done in the run
    int32_t outer_cycle;  // 0 in the first outer cycle, 1 in the second
    int eq_aggregated;
    int32_t symmetry_count;

    int predeprow;
    int qobj_to_constr;
    int saved_kind;
    double saved_factor;
    int kind_switched;
    int saved_nonconvex;
    int nonconvex_saved;
    double entry_work;
    PresolveCallbackSlot callback;

    int code;  // the first non-zero result of the run
    int q_suspect;  // substitutions into quadratic terms may make Q non-PSD
    int q_followup_code;  // the code came from the quadratic follow-up
};

inline bool main_dual_on(const MainPresolveRun *R) {
    return presolve_dual_allowed(R->env, R->model);
}
inline bool main_presolve_on(const MainPresolveRun *R) { return R->env->pv.Presolve != 0; }
inline int32_t main_submip_level(const MainPresolveRun *R) {
    return R->env->context.sub_solve_level;
}
inline bool main_budget(const MainPresolveRun *R, int group) {
    return presolve_group_within_budget(R->timers, group, R->counter) != 0;
}
inline Timer *main_timer(MainPresolveRun *R, int group) { return &R->timers[group]; }

// The stop test: a limit ends the run with its status; with the flag, a
// set early-stop flag leaves the current cycle loop.
MainFlow main_stop_test(MainPresolveRun *R, MainStopTest kind);
// The progress line with the user callback; its non-zero result ends the
// run.
MainFlow main_log(MainPresolveRun *R);
// One more step: to the build once the step count reaches the pass limit.
MainFlow main_count(MainPresolveRun *R);

// The end of a pass that ran: a non-zero code ends the run, then the step
// count, the progress line and the stop test as asked.
MainFlow main_after(MainPresolveRun *R, int code, bool counted, bool logged, MainStopTest stop);

// Runs one pass of a present slot under its group's timer (MAIN_NO_GROUP:
// untimed) with the protocol of main_after.  An absent slot is skipped
// altogether.
template <typename Call>
MainFlow main_pass(MainPresolveRun *R, int group, bool present, Call &&call, bool counted = true,
                   bool logged = true, MainStopTest stop = MAIN_NO_STOP_TEST) {
    if (!present) return MAIN_ON;
    if (group >= 0) timer_start(&R->timers[group], R->counter);
    const int code = call();
    if (group >= 0) timer_stop(&R->timers[group], R->counter);
    return main_after(R, code, counted, logged, stop);
}

// A pass that reports nothing the loop uses: its statuses are dropped,
// while an error (out of memory) still ends the run.
template <typename Call>
MainFlow main_pass_unused(MainPresolveRun *R, int group, bool present, Call &&call,
                          MainStopTest stop) {
    return main_pass(
        R, group, present,
        [&] {
            const int code = call();
            return code >= 10001 ? code : 0;
        },
        true, true, stop);
}

// Whether the table has the pass for the main loop.
inline bool main_has(const MainPresolveRun *R, PresolvePassId id) {
    return presolve_pass_present(R->passes, id, PRESOLVE_LOOP_MIP);
}

// A call of a pass on the run's working model, with the group timer, the
// mode and the flag the step chooses, and the run's restart counters.
PresolvePassCall main_call(const MainPresolveRun *R, Timer *timer = nullptr, int32_t mode = 0,
                           int32_t flag = 0);
// The same with the rows to work on (n -1: the pending rows).
PresolvePassCall main_rows_call(const MainPresolveRun *R, int32_t n, const int32_t *rows,
                                int32_t flag = 0);
// The same with the column bounds tightened alongside.
PresolvePassCall main_bounds_call(const MainPresolveRun *R, double *lower, double *upper);
// The same with the work and time limits of a sub-model solve.
PresolvePassCall main_limits_call(const MainPresolveRun *R, double work_limit, double time_limit);
// The same for the symmetry detection (factor, pass limit, work limit,
// flag 1: merge the cells) and for the merge through the search's
// symmetry record.
PresolvePassCall main_detection_call(const MainPresolveRun *R, double factor, int32_t limit,
                                     double work_limit, int32_t flag);
PresolvePassCall main_symmetry_call(const MainPresolveRun *R, MipSymmetryData *symmetry,
                                    int32_t keep_activity);
// The same for the probing pass: its level and its four switches.
PresolvePassCall main_probing_call(const MainPresolveRun *R, Timer *timer, int32_t level, int a,
                                   int b, int c, int d);

// Runs one pass; the run's code: the pass's error, else the status it ends
// presolve with, else 0.  count and removed, when given, are the outcome's
// in and out.
int main_exec(MainPresolveRun *R, PresolvePassId id, const PresolvePassCall &call,
              int32_t *count = nullptr, double *removed = nullptr);
inline int main_exec(MainPresolveRun *R, PresolvePassId id) {
    return main_exec(R, id, main_call(R));
}

void main_select_set(MainPresolveRun *R, int set);
void main_reset_pending(MainPresolveRun *R);

// The set-up sequence and the cycle loops.  MAIN_ON or MAIN_LEAVE (the
// early-stop flag ended the cycle loops) lead to the finishing passes.
MainFlow main_setup(MainPresolveRun *R);
MainFlow main_cycles(MainPresolveRun *R);
