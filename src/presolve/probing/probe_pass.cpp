// The probing pass of the presolve main loop (probe_driver.h): one round,
// or two when the clique table grew much in the first.  A round selects
// rows and candidates, builds the workspace, runs the search on one or
// more jobs, merges them and transfers the results.
#include <cmath>

#include "kestrum_c.h"
#include "model/model_hooks.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_driver.h"
#include "presolve/probing/probe_driver_internal.h"
#include "presolve/probing/probe_lifting.h"
#include "presolve/probing/probe_search.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/env.h"
#include "runtime/threads.h"

namespace {

constexpr double PROBE_SIZE_LIMIT = 2e9;

// What a round hands to the next: whether it was cut short, the pairs it
// added to the clique table and the table's net growth, its candidates.
struct ProbeRoundResult {
    bool limited = false;
    int64_t pairs = 0;
    int64_t added = 0;
    int32_t n_cands = 0;
};

struct ProbeRound {
    Env *env = nullptr;
    PresolveModel *pm = nullptr;
    Timer *timer = nullptr;
    int level = 2, after_round = 0, want_impl = 0, allow_fill = 0, use_ref = 0;
    bool repeat = false;  // the second round: no row candidates
    double base_budget = 0.0;
    // The symmetry orbits of the MIP search the presolve runs in (null
    // orbit: none), which the row lifting keeps untouched.
    ProbeLiftOrbits orbits{0, nullptr};

    ProbeSelection sel;
    ProbeCandidates cands;
    ProbeGubPieces gub{};
    ProbeCliqueLists lists{};
    ProbeWorkspace *ws = nullptr;
    EnvArray<ProbeJob> jobs;
    int32_t T = 0;  // jobs set up (their workspaces are freed with the round)
};

// Frees what the round holds: the job copies before the main workspace
// they share arrays with.  Every job was joined by probe_run_jobs.
void round_free(ProbeRound &R) {
    for (int32_t t = 1; t < R.T; t++) probe_workspace_free(R.env, &R.jobs[t].ws);
    probe_workspace_free(R.env, &R.ws);
    probe_gub_pieces_free(R.env, &R.gub);
    probe_clique_lists_free(R.env, &R.lists);
    R.T = 0;
}

// Moves the cliques of the GUB extraction into the round's lists, which
// the lifting reads (and frees with the round).
void take_clique_lists(ProbeRound &R) {
    R.lists.cliques = R.gub.cliques;
    R.lists.extracted = 1;
    R.gub.cliques = PresolveCliques{};
}

double search_budget(const ProbeRound &R) {
    double budget = R.base_budget;
    if (R.pm->load.eq_dense) budget *= 10.0;
    const int presolve = R.env->pv.Presolve;
    if (R.level > 3 || (presolve == 2 && R.level == 3))
        budget *= 1000.0;
    else if (presolve == 2 || R.after_round || R.level == 3)
        budget *= 10.0;
    return budget;
}

// Sets up the T jobs over the chunks of the split: job 0 on the main
// workspace and the working model's counter, the others on copies.
int setup_jobs(ProbeRound &R, int32_t T, const int32_t *start) {
    Env *env = R.env;
    ProbeWorkspace *ws = R.ws;
    KSM_TRY(R.jobs.reserve_zeroed(env, T));
    const double W = R.cands.W;
    ws->fixings.limit = int64_t(PROBE_SIZE_LIMIT / T);
    const int32_t n0 = start[1] - start[0];
    if (ws->fixings.record) {
        int64_t cap;
        if (T == 1)
            cap = W >= 999999501.0 ? int64_t(PROBE_SIZE_LIMIT) : int64_t(2.0 * W) + 1000;
        else
            cap = int64_t(std::fmin(PROBE_SIZE_LIMIT / T, 2.0 * W / T + 1000.0));
        KSM_TRY(probe_workspace_alloc_lits(env, ws, n0, cap));
    }
    R.jobs[0].ws = ws;
    R.jobs[0].cands = R.cands.code.data();
    R.jobs[0].n_cands = n0;
    R.jobs[0].counter = R.pm->work;
    R.T = 1;
    for (int32_t t = 1; t < T; t++) {
        const int32_t nt = start[t + 1] - start[t];
        const int64_t cap = int64_t(2.0 * W) / T + 1000;
        KSM_TRY(probe_workspace_copy(env, ws, t, nt, cap, &R.jobs[t].ws));
        R.T = t + 1;
        R.jobs[t].cands = R.cands.code.data() + start[t];
        R.jobs[t].n_cands = nt;
    }
    return 0;
}

int probe_round(ProbeRound &R, ProbeRoundResult *out) {
    Env *env = R.env;
    PresolveModel *pm = R.pm;
    WorkCounter *counter = pm->work;
    PresolveCliqueTable *table = pm->clique_table;
    const int32_t m = pm->num_rows, n = pm->num_cols;

    KSM_TRY(presolve_log_progress(env, pm));
    if (table != nullptr) KSM_TRY(presolve_clique_merge(env, pm, table, 0, nullptr, counter));
    if (4.0 * (double(m) + double(n)) > PROBE_SIZE_LIMIT) return 0;

    const int restricted = R.level == 2 && !R.after_round && pm->load.eq_dense &&
                           double(m) > 3.0 * n && double(pm->num_nonzeros) > 20.0 * n;
    KSM_TRY(probe_select_rows(env, pm, restricted, &R.sel, counter));
    KSM_TRY(probe_scan_columns(env, pm, &R.sel, &R.cands, counter));
    KSM_TRY(presolve_log_progress(env, pm));
    if (R.cands.n == 0 || 2.0 * R.cands.S > PROBE_SIZE_LIMIT) return 0;

    const int gub_param = env->pv.KEST_PAR_PREGUBPROBE;
    const bool use_gub = gub_param > 0 || (gub_param == -1 && (R.level > 2 || pm->load.eq_dense));
    if (use_gub) {
        KSM_TRY(probe_extract_gub_pieces(env, pm, R.sel.row_map.data(), &R.gub));
        take_clique_lists(R);
    }
    const int64_t estimate =
        probe_workspace_estimate(pm, R.sel.n_sel, R.sel.sel_rows.data(), use_gub ? &R.gub : nullptr);
    if (double(estimate) > PROBE_SIZE_LIMIT) return 0;

    if (!R.repeat && R.sel.n_sel > 0)
        probe_add_row_candidates(pm, &R.sel, n + R.gub.n_pieces, &R.cands, counter);

    ProbeBuildArgs args{};
    args.budget = search_budget(R);
    args.record_lits = env->context.sub_solve_level == 0;
    args.record_impl = args.record_lits && R.want_impl && (R.use_ref || pm->scratch.root_vec_a != nullptr);
    args.keep_order = R.after_round;
    args.n_qrows = R.level >= 3 ? pm->qc.count : 0;
    args.int_tol = env->pv.IntFeasTol;
    KSM_TRY(probe_workspace_build(env, pm, &args, R.sel.n_sel, R.sel.sel_rows.data(),
                                  use_gub ? &R.gub : nullptr, &R.ws));
    ProbeWorkspace *ws = R.ws;
    KSM_TRY(presolve_log_progress(env, pm));
    out->n_cands = R.cands.n;

    // Row candidates weigh the entries of their probing row.
    for (int32_t i = R.cands.n_cols; i < R.cands.n; i++) {
        const int32_t row = R.cands.code[i] - ws->n_cols_total;
        R.cands.weight[i] = ws->row_start[row + 1] - ws->row_start[row];
    }
    const double entries = double(ws->row_start[ws->n_rows_total]);
    // This split does not depend on the thread setting (12 lanes at most):
    // the jobs then run on as many threads as the setting allows.
    int32_t T = probe_thread_count(R.cands.n, entries, args.budget, 12);
    // A large round the rule above keeps on one job still splits, so that
    // threads can run its jobs side by side; the jobs then share the one
    // job's budget, so the split spends no more than the single job would.
    bool shared_budget = false;
    if (T == 1) {
        T = probe_team_job_count(R.cands.n, entries);
        shared_budget = T > 1;
    }
    EnvArray<int32_t> start;
    KSM_TRY(start.reserve(env, int64_t(T) + 1));
    T = probe_split_candidates(R.cands.n, R.cands.weight.data(), T, start.data());

    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    if (pm->settings.pass_limit < 0 || timer_limit_reached(R.timer, counter)) return 0;
    if (R.timer->limit > 0.0)
        ws->budget = std::fmin(ws->budget, R.timer->limit - timer_elapsed(R.timer, counter));

    if (shared_budget) ws->budget = probe_team_job_budget(ws->budget, T);
    KSM_TRY(setup_jobs(R, T, start.data()));
    KSM_TRY(probe_run_jobs(env, pm, R.jobs.data(), T, get_thread_count(env),
                           presolve_probe_search));
    // Read after the merge: any job that ran out of its budget limits the
    // round, not only the first.
    probe_merge_jobs(R.jobs.data(), T);
    out->limited = ws->stopped || timer_limit_reached(R.timer, counter);

    int32_t substituted = 0;
    KSM_TRY(probe_transfer_links(env, pm, ws, &substituted, counter));
    // Also without a counted tightening: crossing bounds are how the
    // search reports a candidate whose two fixings both fail.
    KSM_TRY(probe_transfer_bounds(env, pm, ws, counter));
    if (ws->found.gub_eq > 0) probe_transfer_equalities(pm, ws, R.sel.sel_rows.data());
    if (ws->impl.count >= 1) {
        int32_t fill = 0;
        if (R.allow_fill) {
            const double S = R.cands.S;
            fill = int32_t(R.level >= 3 ? PROBE_SIZE_LIMIT - S : std::fmin(S, PROBE_SIZE_LIMIT - S));
        }
        KSM_TRY(presolve_lift_rows_by_implications(env, pm, ws, R.sel.sel_rows.data(), T,
                                                   R.jobs.data(), &R.lists, &R.orbits, fill,
                                                   R.use_ref, counter));
        KSM_TRY(presolve_log_progress(env, pm));
    }
    // The search may have stopped recording on the way (its literal limit);
    // the records it made stay valid.
    if (args.record_lits && table != nullptr && !presolve_clique_table_full(env, pm, table)) {
        KSM_TRY(probe_add_clique_pairs(env, pm, table, R.jobs.data(), T, &out->pairs, counter));
        KSM_TRY(presolve_clique_merge(env, pm, table, 0, &out->added, counter));
    }
    return 0;
}

}  // namespace

int presolve_probe_pass(Model *model, MipSearch *search, PresolveModel *pm, Env *env,
                        Timer *timer, int level, int after_round, int want_impl, int allow_fill,
                        int use_ref) {
    // The workspace reaches the model through the working model.  The
    // symmetry orbits of a search (when it found any) keep the row lifting
    // off symmetric columns; a root presolve has none.
    (void)model;
    ProbeLiftOrbits orbits{0, nullptr};
    if (search != nullptr && model_hooks()->mip.presolve_view != nullptr) {
        MipPresolveView view{};
        model_hooks()->mip.presolve_view(search, &view);
        if (view.symmetry_entries > 0 && view.symmetry_orbit != nullptr && view.num_cols > 0)
            orbits = ProbeLiftOrbits{view.num_cols, view.symmetry_orbit};
    }
    const double base = (double(pm->num_rows) + double(pm->num_cols)) * 1000.0 + 1e7;
    for (int round = 0; round < 2; round++) {
        ProbeRound R;
        R.env = env;
        R.pm = pm;
        R.timer = timer;
        R.level = level;
        R.after_round = after_round;
        R.want_impl = want_impl;
        R.allow_fill = allow_fill;
        R.use_ref = use_ref;
        R.repeat = round > 0;
        R.base_budget = base;
        R.orbits = orbits;
        ProbeRoundResult result;
        const int rc = probe_round(R, &result);
        round_free(R);
        if (rc != 0) return rc;
        if (round > 0 || result.limited || result.added - result.pairs <= result.n_cands / 4)
            break;
    }
    return 0;
}
