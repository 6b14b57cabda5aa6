// The one entry through which the simplex runs on a model: load the
// workspace, run the dual or the primal simplex through the precision
// dispatchers, react to the requests they leave (restarts, hand-overs,
// release of temporarily fixed variables), then publish the solution,
// check it against the user's tolerances, polish an optimum left with
// wrong-sign reduced costs, and bind the results.  Also the
// progress lines of the simplex and of crossover.
#include "simplex/simplex_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/callbacks.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/lp_access.h"
#include "simplex/lp_analysis.h"
#include "simplex/lp_quality.h"
#include "simplex/lp_solution.h"
#include "simplex/node_resolve.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_pricing.h"
#include "simplex/pwl_primal.h"
#include "simplex/pwl_work.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_starts.h"
#include "simplex/simplex_work.h"

namespace {

// Hand-overs between the methods and releases of temporarily fixed
// variables allowed in one solve, and restores after trouble allowed to
// each method, before status 12.
constexpr int MAX_METHOD_SWITCHES = 20;
constexpr int MAX_RELEASES = 9;
constexpr int MAX_RESTORES = 2;

// A run may not loop forever on requests: passes before status 12.
constexpr int MAX_PASSES = 200;

// The statuses after which the basis carries a primal and dual solution
// worth reading back.
bool status_has_values(int status) {
    switch (status) {
    case 2: case 7: case 9: case 11: case 13: case 16: case 17: return true;
    default: return false;
    }
}

// Solves an LP without rows directly: every column sits at the bound its
// cost prefers; a cost beyond the optimality tolerance that pushes toward
// an infinite bound makes it unbounded.  A cost within the tolerance is a
// reduced cost the simplex would take as optimal: its column sits at a
// finite bound (or free at 0).
void solve_without_rows(SimplexWork *w) {
    const double inf = w->lp.inf_bound;
    const double tol = w->run.opt_tol;
    int status = 2;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double c = w->lp.obj[j];
        const double lb = w->lp.lb[j];
        const double ub = w->lp.ub[j];
        int32_t s;
        if (c > tol)
            s = lb > -inf ? NONBASIC_AT_LOWER : NONBASIC_FREE;
        else if (c < -tol)
            s = ub < inf ? NONBASIC_AT_UPPER : NONBASIC_FREE;
        else
            s = lb > -inf ? NONBASIC_AT_LOWER : (ub < inf ? NONBASIC_AT_UPPER : NONBASIC_FREE);
        if (s == NONBASIC_AT_LOWER && ub < inf && ub - lb <= w->run.fix_tol) s = NONBASIC_WIDE_LOWER;
        if (s == NONBASIC_FREE && std::fabs(c) > tol) status = 5;
        w->basis.status[j] = s;
    }
    w->status = status;
}

// Releases the temporarily fixed variables: statuses -4 and -5 of the
// listed variables go back to -1 and -2 and the row-wise copy is rebuilt.
void release_temp_fixes(SimplexWork *w) {
    for (int32_t k = 0; k < w->basis.parked_count; k++) {
        const int32_t j = w->basis.parked_list[k];
        if (j < 0 || j >= w->lp.num_cols + w->lp.num_rows) continue;
        if (w->basis.status[j] <= NONBASIC_WIDE_LOWER && w->basis.status[j] >= NONBASIC_WIDE_UPPER)
            w->basis.status[j] += NONBASIC_WIDE_SHIFT;
    }
    w->basis.parked_count = 0;
    if (w->factor.markowitz_tol < 0.5) w->factor.markowitz_tol = 0.5;
    w->run.big_tol = 1e-7;
    rowwise_matrix_invalidate(&w->lp.rowwise);
    w->factor.refactor_request = REFACTOR_FIRST;
}

// Stand-in for the restore after numerical trouble: the first time the
// factorization is made stricter and the run resumes from its basis, the
// second time it restarts from the slack basis.
void restore_after_trouble(SimplexWork *w, int restores) {
    if (restores == 1) {
        if (w->factor.markowitz_tol < 0.5) w->factor.markowitz_tol = 0.5;
        w->factor.refactor_request = REFACTOR_FIRST;
        rowwise_matrix_invalidate(&w->lp.rowwise);
    } else {
        simplex_restart_slack_basis(w);
    }
    w->status = 1;
}

// Trouble before the first iteration with a given basis that the run may
// not keep (KEST_PAR_WARMBASIS 1 or 2) is the start's: the restore gives
// the basis up rather than going on in more precision.
bool start_basis_trouble(const SimplexWork *w) {
    return w->stats.prior_iterations + w->stats.iterations == 0.0 &&
           (w->basis.warm_basis == 1 || w->basis.warm_basis == 2);
}

// The recovery ladder after numerical trouble of the running method
// (SIMPLEX_STATUS_RESTORE, or SIMPLEX_STATUS_EXTENDED while the extended
// build cannot take over): the method's own restores first; once they are
// spent, the other simplex
// method takes the run over from the basis in hand, with a stricter
// factorization and restores of its own.  The hand-over counts among the
// switches.  False at the end of the ladder, where the solve ends with
// status 12: the other method has spent its restores as well, the method
// runs into trouble again after its hand-over, or the switches are spent.
bool climb_trouble_ladder(SimplexWork *w, int *method, int restores[2], int *switches) {
    const int m = *method != 0 ? 1 : 0;
    if (++restores[m] <= MAX_RESTORES) {
        restore_after_trouble(w, restores[m]);
        return true;
    }
    if (restores[m] > MAX_RESTORES + 1 || restores[1 - m] > MAX_RESTORES) return false;
    if (++*switches > MAX_METHOD_SWITCHES) return false;
    if (w->factor.markowitz_tol < 0.5) w->factor.markowitz_tol = 0.5;
    w->factor.refactor_request = REFACTOR_FIRST;
    rowwise_matrix_invalidate(&w->lp.rowwise);
    w->status = 1;
    *method = 1 - m;
    return true;
}

// Records one event in an LP statistics group (count and sum of ones).
void count_event(LpStatsGroup *g) { lp_stats_record(g, 1.0); }

// The optional start a caller hands to simplex_solve.
struct SolveStart {
    int32_t *vbasis;
    int32_t *cbasis;
    double *xstart;
    double *slackstart;
    double *rcval;
    double *pival;
};

// Copies the given reduced costs and duals into dj (scaled like the LP
// data) and lists the basic variables whose given value is not negligible.
// The active build's dj receives them.
template <typename Real>
int load_start_duals_in(SimplexWork *w, const double *rcval, const double *pival) {
    Env *env = w->model->env;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    Real *dj = simplex_arrays<Real>(w)->dj;
    if (dj == nullptr) return 0;
    env_free(env, w->basis.start_basic_list);
    w->basis.start_basic_count = 0;
    w->basis.start_basic_list =
        static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m > 0 ? m : 1)));
    if (w->basis.start_basic_list == nullptr) return ERR_OUT_OF_MEMORY;
    const double f = w->lp.obj_scale > 0.0 ? w->lp.obj_scale : 1.0;
    for (int32_t j = 0; j < n; j++)
        dj[j] = w->lp.col_scale != nullptr ? rcval[j] * w->lp.col_scale[j] * f : rcval[j];
    for (int32_t i = 0; i < m; i++)
        dj[n + i] =
            w->lp.row_scale != nullptr ? pival[i] * f / w->lp.row_scale[i] : pival[i];
    int32_t count = 0;
    for (int32_t j = 0; j < n + m && count < m; j++) {
        if (w->basis.status[j] < 0) continue;
        const double given = j < n ? rcval[j] : pival[j - n];
        if (std::fabs(given) > 1e-10) w->basis.start_basic_list[count++] = j;
    }
    w->basis.start_basic_count = count;
    return 0;
}

int load_start_duals(SimplexWork *w, const double *rcval, const double *pival) {
    if (w->extended != 0) return load_start_duals_in<long double>(w, rcval, pival);
    return load_start_duals_in<double>(w, rcval, pival);
}

// Takes the basis statuses out of the model's workspace and frees the
// workspace; carried[0] holds n + m, the statuses follow.  0 or 10001.
int carry_workspace_basis(Model *model, int32_t **carried) {
    Env *env = model->env;
    SimplexWork *w = model->simplex;
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    *carried = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (size_t(total) + 1)));
    if (*carried == nullptr) return ERR_OUT_OF_MEMORY;
    (*carried)[0] = total;
    for (int32_t j = 0; j < total; j++) (*carried)[j + 1] = w->basis.status[j] >= 0 ? 0 : w->basis.status[j];
    simplex_work_free(&model->simplex);
    return 0;
}

// Installs the start of a run on a freshly loaded workspace: a basis given
// by the caller (with optional start values), else the model's stored
// basis, else the workspace's own basis from the previous run.
int install_start(Model *model, SimplexWork *w, int *method, int method_arg,
                  const SolveStart &start, int previous_status, bool keep) {
    Env *env = model->env;
    const ModelData *d = model_lp_data(model);
    // Columns with two or more pieces take their starts with their pieces.
    const bool pwl = d != nullptr && d->pwl.aux_count > 0;
    if (start.vbasis != nullptr && start.cbasis != nullptr) {
        // A dual start vector stays for the dual simplex, whose start takes
        // the given duals on top of the basis (the LP driver derives the
        // basis from them); anything else stored gives way to the basis.
        const bool dual_values = method_arg == 1 && !pwl && warm_start_ready(model) &&
                                 model->basis->start_state == START_STATE_DUAL;
        if (!dual_values) basis_record_invalidate(env, model->basis);
        if (pwl) return pwl_warm_start(model, start.vbasis, start.cbasis, start.xstart, start.pival);
        KSM_TRY(simplex_load_start(w, start.vbasis, start.cbasis, start.xstart, start.slackstart));
        if (start.xstart != nullptr && w->basis.crossover_state == 0) w->pricing.exact_norm = 0;
        *method = method_arg == 1 ? 1 : 0;
        if (start.rcval != nullptr && start.pival != nullptr)
            return load_start_duals(w, start.rcval, start.pival);
        return 0;
    }
    BasisRecord *rec = model->basis;
    if (basis_record_usable(model) && d != nullptr &&
        rec->size >= d->num_vars + d->num_constrs) {
        if (rec->coef_changed && w->basis.warm_basis == -1) w->basis.warm_basis = 2;
        if (pwl) return pwl_warm_start(model, rec->status, rec->status + d->num_vars, nullptr, nullptr);
        KSM_TRY(simplex_load_start(w, rec->status, rec->status + d->num_vars, nullptr, nullptr));
        rec->coef_changed = 0;
        // Dual norms stored with the basis are the dual pricing weights the
        // run starts from.
        if (model->dual_data == nullptr && w->lp.num_cols == d->num_vars &&
            w->lp.num_rows == d->num_constrs && rec->dual_norms != nullptr)
            KSM_TRY(kept_weights_from_norms(w, rec->status, rec->dual_norms));
        if (env->pv.KEST_PAR_SPXSTARTUSE <= 1 && (w->pricing.exact_norm < 1 || rec->dual_norms == nullptr))
            basis_record_invalidate(env, rec);
        return 0;
    }
    if (w->pricing.exact_norm > 0 && previous_status != 1) w->pricing.keep_norms = keep ? 1 : 0;
    // The pricing records of the previous run describe the bounds and costs
    // it ended with; a changed model needs them built afresh.
    if (w->pricing.keep_norms == 0) {
        dual_pricing_free(w);
        primal_pricing_free(w);
    }
    return 0;
}

}  // namespace

static int finish_run(Model *model, WorkCounter *counter, const LpSolutionCheck *published);

static int simplex_solve_run(Model *model, int method, int32_t *vbasis, int32_t *cbasis,
                             double *xstart, double *slackstart, double *rcval, double *pival,
                             const SimplexLoadSettings *settings, WorkCounter *counter,
                             bool *basis_refused) {
    *basis_refused = false;
    const int method_arg = method;
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    WorkCounter local{};
    counter = work_counter_or_local(counter, &local);

    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    work_counter_set_kind_factor(counter, WORK_KIND_SIMPLEX,
                                 simplex_work_rate(env, model, model->simplex), &saved_kind,
                                 &saved_factor);
    Timer timer;
    timer_init_start(&timer, counter, env->pv.OutputFlag >= 0);

    int result = solution_info_ensure(model);
    if (method == -1) method = env->pv.Method != 0 ? 1 : 0;
    if (result == 0) solution_vectors_free(model);

    // Early return: the workspace already holds the outcome of this method
    // (in the build Quad asks for).
    SimplexWork *w = model->simplex;
    const bool build_asked = w == nullptr || !((env->pv.Quad == 1 && w->extended == 0) ||
                                               (env->pv.Quad == 0 && w->extended != 0));
    if (result == 0 && !(vbasis != nullptr && cbasis != nullptr) && w != nullptr && build_asked &&
        model->status == w->status && w->run.mode == method && w->status >= 2 && w->status <= 5 &&
        (w->factor.endfac == 0 || factor_update_count(w) <= 0)) {
        model->solution_info->iter_count = 0.0;
        model->run.runtime = 0.0;
        attr_bind_solution_info(model);
        work_counter_restore_kind(counter, &saved_kind, &saved_factor);
        return 0;
    }

    // A workspace whose bounds were changed or whose basis was installed
    // through the kept-workspace entries (node_resolve.h) continues: no
    // rebuild, no new row-wise copy, the dual simplex starts from its basis
    // with its pricing weights.  Any other solve ends that continuation.
    const bool continued = result == 0 && !(vbasis != nullptr && cbasis != nullptr) &&
                           method != 0 && lp_kept_continues(model);
    if (w != nullptr) {
        w->basis.kept_continue = 0;
        w->has_dual_norms = 0;
        kept_weights_release(w, continued ? 1 : 0);
    }
    const int64_t loads_before = w != nullptr ? w->stats.full_loads : 0;

    const bool keep = w != nullptr && w->pricing.exact_norm > 0 &&
                      (w->arrays_d.dual_pricing != nullptr || w->pricing.primal_pricing != nullptr);
    const int previous_status = w != nullptr ? w->status : model->status;
    // A workspace left by an earlier solve restarts from its basis alone:
    // the rest of its run state belongs to the model as it was then.
    // A workspace whose basis is replaced by a given or stored basis is
    // rebuilt as well.
    int32_t *carried = nullptr;
    if (result == 0 && !continued && w != nullptr && !keep && w->basis.status != nullptr &&
        w->status >= 2 && w->basis.crossover_state == 0 && w->basis.superbasic_count == 0) {
        if ((vbasis != nullptr && cbasis != nullptr) || basis_record_usable(model))
            simplex_work_free(&model->simplex);
        else if (w->lp.num_rows > 0)
            result = carry_workspace_basis(model, &carried);
    }
    // The count of full loads goes on across a rebuild of the workspace.
    const bool rebuilt = w != nullptr && model->simplex == nullptr;
    if (result == 0 && continued) {
        result = simplex_work_continue(model, method, settings, counter);
        if (result == 0) result = kept_weights_prepare(model->simplex);
    } else if (result == 0) {
        result = simplex_work_load_with(model, method, settings, counter);
    }
    w = model->simplex;
    if (result == 0 && rebuilt && w != nullptr) w->stats.full_loads += loads_before;
    if (result == 0 && carried != nullptr && w->status == 1 &&
        w->lp.num_rows + w->lp.num_cols == carried[0])
        result = simplex_load_start(w, carried + 1, carried + 1 + w->lp.num_cols, nullptr, nullptr);
    env_free(env, carried);
    if (result == 0) {
        double dummy_factor = WORK_NOTHING_SAVED;
        int dummy_kind = -1;
        work_counter_set_kind_factor(counter, w->extended ? WORK_KIND_SIMPLEX_EXT : WORK_KIND_SIMPLEX,
                                     simplex_work_rate(env, model, w), &dummy_kind, &dummy_factor);
    }
    if (result == 0 && w->status == 1 && !continued) {
        const SolveStart start{vbasis, cbasis, xstart, slackstart, rcval, pival};
        result = install_start(model, w, &method, method_arg, start, previous_status, keep);
    }

    // Main loop over the runs of the methods and the requests they leave.
    int switches = 0;
    int releases = 0;
    int restores[2] = {0, 0};  // restores after trouble of the primal and the dual
    int adjust = 0;  // 1 while re-solving on unscaled data, 2 after the rescale
    double adjust_feas_tol = 0.0;
    double adjust_opt_tol = 0.0;
    // The published optimum's check when the loop ended with one.
    LpSolutionCheck final_check{};
    bool has_final_check = false;
    SimplexPolish polish{};
    // Whether the load chose sifting, and the warning when it did not.
    const bool sift_chosen = result == 0 && w != nullptr && w->run.sifting_choice > 0;
    bool sift_warned = false;
    bool done = result != 0;
    if (!done && w->status != 1) done = true;  // the bound check decided
    // Columns with two or more pieces run the piecewise-linear primal
    // simplex, or the dual simplex when it is chosen; without rows each of
    // them is put on its best piece first.
    const ModelData *pwl_data = model_lp_data(model);
    const bool pwl_pieces = pwl_data != nullptr && pwl_data->pwl.aux_count > 0;
    if (!done && w->lp.num_rows == 0) {
        if (pwl_pieces) result = pwl_pieces_without_rows(model);
        if (result == 0) solve_without_rows(w);
        done = true;
    }
    for (int pass = 0; !done; pass++) {
        if (pass >= MAX_PASSES) {
            w->status = 12;
            break;
        }
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        // A wide LP the load chose for sifting enters it in place of the
        // dual simplex (which sifting runs first); sifting clears the choice.
        const bool sift = !pwl_pieces && method != 0 && w->run.sifting_choice > 0;
        if (!pwl_pieces && method != 0 && !sift_chosen && !sift_warned && env->pv.Sifting > 0 &&
            w->run.output_flag > 0) {
            log_printf(env, "Warning: sifting step skipped - too few columns\n");
            sift_warned = true;
        }
        int finish_dual = 1;
        int sifted = 0;
        // (The dual simplex takes columns with pieces itself.)
        if (pwl_pieces && method == 0)
            result = pwl_primal_simplex_dispatch(model, counter, &outcome, &final_status);
        else if (sift)
            result = sifting_dispatch(model, &finish_dual, &sifted, counter, &outcome, &final_status);
        else
            result = method != 0 ? dual_simplex_dispatch(model, counter, &outcome, &final_status)
                                 : primal_simplex_dispatch(model, counter, &outcome, &final_status);
        if (sifted && result == 0 && outcome == SIMPLEX_RUN_NONE && w->status == 1) {
            // Sifting left its basis: the dual simplex finishes from it, or
            // the primal when sifting's last basis is primal feasible.
            method = finish_dual != 0 ? 1 : 0;
            continue;
        }
        // A polish run that ends on shifted bounds hands the polished basis
        // to the other method, which removes the shifts: the polish goes on
        // through that hand-over (within the switches allowed) and is judged
        // when a run decides.
        const bool polish_handover = polish.state == 1 && result == 0 &&
                                     outcome == SIMPLEX_RUN_NONE &&
                                     w->status == SIMPLEX_STATUS_SWITCH_METHOD &&
                                     switches < MAX_METHOD_SWITCHES;
        if (polish.state == 1 && !polish_handover) {
            // A polish that does not end optimal, whatever stopped it,
            // gives back the optimum it started from (status 2); an error
            // or an overflow still takes its course.
            const bool optimal =
                result == 0 && ((outcome == SIMPLEX_RUN_NONE && w->status == 2) ||
                                (outcome == SIMPLEX_RUN_FINAL_STATUS && final_status == 2));
            simplex_polish_end(model, &polish, optimal);
            if (!optimal && result == 0 && outcome != SIMPLEX_RUN_OVERFLOW)
                outcome = SIMPLEX_RUN_NONE;
        }
        if (result != 0) break;
        if (outcome == SIMPLEX_RUN_OVERFLOW) {
            if (w->run.overflow_restarts++ > 0) {
                w->status = 12;
                break;
            }
            if (env->pv.OutputFlag >= 3)
                log_printf(env, "Restarting from slack basis due to floating point overflow\n");
            simplex_restart_slack_basis(w);
            w->basis.superbasic_count = 0;
            w->run.clean_pass = 0;
            w->status = 1;
            continue;
        }
        if (outcome == SIMPLEX_RUN_RESTART_SLACK) {
            simplex_restart_slack_basis(w);
            w->status = 1;
            continue;
        }
        if (outcome == SIMPLEX_RUN_BASIS_REFUSED) {
            *basis_refused = true;
            break;
        }
        if (outcome == SIMPLEX_RUN_FINAL_STATUS) {
            w->status = final_status;
            break;
        }
        const int status = w->status;
        if (status == SIMPLEX_STATUS_NUMERIC_END) {
            w->status = 12;
            break;
        }
        // The extended build takes a troubled double run over when Quad
        // leaves the choice to the library: asked for (-1005), or as the
        // first rung of the restore after trouble (-1002).
        if ((status == SIMPLEX_STATUS_EXTENDED ||
             (status == SIMPLEX_STATUS_RESTORE && !start_basis_trouble(w))) &&
            simplex_extended_escalation(w)) {
            count_event(&w->stats.precision);
            result = switch_to_extended(w, counter);
            if (result != 0) break;
            continue;
        }
        if (status == SIMPLEX_STATUS_RESTORE) {
            count_event(&w->stats.precision);
            if (!climb_trouble_ladder(w, &method, restores, &switches)) {
                w->status = 12;
                break;
            }
            continue;
        }
        if (status == SIMPLEX_STATUS_EXTENDED) {
            count_event(&w->stats.precision);
            // The extended build cannot take over: the restore after
            // trouble is the next rung.
            if (!climb_trouble_ladder(w, &method, restores, &switches)) {
                w->status = 12;
                break;
            }
            continue;
        }
        if (status == SIMPLEX_STATUS_SWITCH_METHOD) {
            if (++switches > MAX_METHOD_SWITCHES) {
                w->status = 12;
                break;
            }
            w->status = 1;
            method = 1 - (method != 0 ? 1 : 0);
            continue;
        }
        if (status == 1) {
            // A method that returns without deciding: hand over once more.
            if (++switches > MAX_METHOD_SWITCHES) {
                w->status = 12;
                break;
            }
            method = 1 - (method != 0 ? 1 : 0);
            continue;
        }
        // The re-solve of the unscaled data runs the ordinary methods: not
        // for piecewise-linear columns (their data is never scaled).  The
        // final check and the polish below take them: the check reads the
        // pieces' costs, and the polish runs their primal simplex.
        if (status == 2 && adjust == 0 && w->basis.parked_count == 0 && !pwl_pieces) {
            adjust_feas_tol = w->run.feas_tol;
            adjust_opt_tol = w->run.opt_tol;
            int resolve = 0;
            result = simplex_unscaled_check(model, &method, &resolve);
            if (result != 0) break;
            if (resolve) {
                adjust = 1;
                continue;
            }
        } else if (adjust == 1 && status != 2) {
            adjust = 2;
            w->run.feas_tol = adjust_feas_tol;
            w->run.opt_tol = adjust_opt_tol;
            result = simplex_rescale_resolve(model);
            if (result != 0) break;
            method = 1;
            continue;
        }
        // A quit at the refactorization ends the releases as a failed one does.
        if (w->basis.parked_count > 0 && status != SIMPLEX_STATUS_QUIT_AT_REFACTOR &&
            status != SIMPLEX_STATUS_RELEASE_FAILED) {
            if (factor_mode(w) != 0) {
                w->status = SIMPLEX_STATUS_RELEASE_FAILED;
                break;
            }
            if (++releases > MAX_RELEASES) {
                w->status = 12;
                break;
            }
            release_temp_fixes(w);
            if (releases <= 2) method = 1;
            method = 1 - method;
            w->status = 1;
            continue;
        }
        // An infeasible or unbounded verdict of a user's LP (not a MIP
        // search's relaxation) stands only when its certificate holds on
        // the rows (a nearly singular basis can fake either); otherwise the run goes on as after numerical
        // trouble, and ends with status 12 when the ladder is spent.
        if ((status == KSM_INFEASIBLE || status == KSM_UNBOUNDED) && !pwl_pieces &&
            w->qp_work == nullptr && env->context.sub_solve_level == 0 &&
            env->context.search_relaxation == 0) {
            bool verified = false;
            result = lp_verdict_verified(model, &verified, counter);
            if (result == ERR_DATA_NOT_AVAILABLE || result == ERR_NOT_SUPPORTED) {
                result = 0;
                verified = true;
            }
            if (result != 0) break;
            if (!verified) {
                count_event(&w->stats.precision);
                if (!climb_trouble_ladder(w, &method, restores, &switches)) {
                    w->status = 12;
                    break;
                }
                continue;
            }
        }
        if (status == 2 && adjust != 2) {
            // The optimum is published and checked against the user's
            // tolerances on the values the user reads back.  Wrong-sign
            // reduced costs, within OptimalityTol or not, are polished once
            // on the data as it is, else violated bounds and rows within
            // FeasibilityTol; a violation that remains (or one of
            // FeasibilityTol) is re-solved on the unscaled data from the
            // basis before the end reports it.  After that re-solve the data
            // is unscaled and the check asks for no second one.
            int resolve = 0;
            const bool polish_pending = polish.state == 0;
            result = simplex_final_check(model, counter, polish_pending, &final_check, &method,
                                         &resolve);
            has_final_check = result == 0 && !resolve;
            if (result == ERR_DATA_NOT_AVAILABLE) result = 0;  // the end deals with it
            if (result != 0) break;
            if (resolve) {
                adjust = 1;
                continue;
            }
            if (has_final_check) {
                int started = 0;
                result = simplex_polish_start(model, &final_check, &polish, &method, &started);
                if (result != 0) break;
                if (started) {
                    has_final_check = false;
                    continue;
                }
            }
        }
        break;
    }
    simplex_polish_free(model, &polish);
    if (w != nullptr && (w->status == SIMPLEX_STATUS_QUIT_AT_REFACTOR ||
                         w->status == SIMPLEX_STATUS_RELEASE_FAILED))
        w->status = 12;
    // A step that failed (for instance the switch to the extended build),
    // or a refused starting basis, leaves the workspace in its double build
    // with the basis it reached; an internal request status must not
    // outlive the run.
    const bool finished = result == 0 && !*basis_refused;
    if (!finished && w != nullptr && w->status < 0) {
        w->status = 1;
        w->factor.refactor_request = REFACTOR_FIRST;
    }

    // The steps above ran while result stayed 0; the end of the run is
    // skipped after a refused basis, which publishes no solution.  Binding
    // the results and restoring the counter's kind below run in any case.
    if (finished) result = finish_run(model, counter, has_final_check ? &final_check : nullptr);
    // The mark of a restored factor lasts one solve.
    if (model->simplex != nullptr) model->simplex->factor.restored = 0;
    if (finished && result == 0 && env->pv.OutputFlag >= 0)
        model->run.runtime = timer_seconds(&timer, counter);
    attr_bind_solution_info(model);
    work_counter_restore_kind(counter, &saved_kind, &saved_factor);
    return result;
}

int simplex_run_end(int code, SimplexRunOutcome *outcome) {
    if (code != SIMPLEX_CODE_OVERFLOW) return code;
    *outcome = SIMPLEX_RUN_OVERFLOW;
    return 0;
}

int simplex_finish_run(Model *model, WorkCounter *counter) {
    return finish_run(model, counter, nullptr);
}

// The end of a run; `published` is the check of the solution already
// published for the final basis of an optimal run, else null.
static int finish_run(Model *model, WorkCounter *counter, const LpSolutionCheck *published) {
    SimplexWork *w = model->simplex;
    Env *env = model->env;
    SolutionInfo *info = model->solution_info;
    if (w == nullptr || info == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const ModelData *d = model_lp_data(model);
    const double sense = d != nullptr && d->model_sense == -1 ? -1.0 : 1.0;
    int status = w->status;
    info->iter_count = std::trunc(w->stats.prior_iterations + w->stats.iterations);
    info->obj_val = sense * 1e100;
    info->obj_bound = -sense * 1e100;
    if (status != 2) published = nullptr;
    if (published == nullptr) simplex_clear_solution(w);

    if (status_has_values(status)) {
        LpSolutionCheck check{};
        const int rc = published != nullptr ? 0 : simplex_publish_solution(model, counter, &check);
        if (published != nullptr) check = *published;
        if (rc == ERR_OUT_OF_MEMORY) return rc;
        if (rc != 0) {
            // The final basis could not be factorized: no values to offer.
            if (status == 2) status = 12;
        } else {
            info->obj_val = check.obj_val;
            if (status == 2) {
                info->obj_bound = check.obj_val;
                // Optimal only when the user's tolerances hold for the
                // values the user reads back.
                const bool relaxed = w->run.feas_tol > w->run.user_feas_tol || w->run.opt_tol > w->run.user_opt_tol;
                const double pvio =
                    std::max({check.bound_vio, check.constr_vio, check.primal_residual});
                const double dvio = std::max(check.dual_vio, check.dual_residual);
                if (pvio > w->run.user_feas_tol || dvio > w->run.user_opt_tol) {
                    log_printf(env,
                               "Warning: %ssolution violates tolerances (primal %g, dual %g)\n",
                               relaxed ? "loosened tolerances used; " : "", pvio, dvio);
                    status = 13;
                }
            }
        }
    }
    if (status == 2 && sense * info->obj_val > env->pv.Cutoff) {
        status = 6;
        info->obj_bound = info->obj_val;
    }
    if (status == 6 || status == 3 || status == 4 || status == 5 || status == 12)
        if (!status_has_values(status)) simplex_clear_solution(w);
    // The dual steepest-edge weights of the final basis answer the dual
    // norm queries (HasDualNorm, VDualNorm, CDualNorm).
    w->has_dual_norms = 0;
    if (status_has_values(status)) KSM_TRY(kept_record_dual_norms(w));
    w->status = status;
    model->status = status;
    if (status == 2) {
        // Record how far the factor's fact space had to grow.
        ModelData *data = model_lp_data(model);
        if (data != nullptr && w->arrays_d.lu != nullptr && w->factor.fact_space_short == 0 &&
            model->dual_data == nullptr && w->arrays_d.lu->fact_grows > data->fact_grows_max)
            data->fact_grows_max = w->arrays_d.lu->fact_grows;
    }
    return 0;
}

void simplex_log(SimplexWork *work, double iter, double obj, double a, double b, int kind,
                 int force, const WorkCounter *counter) {
    if (work == nullptr || work->run.output_flag < 0 || work->model == nullptr) return;
    Env *env = work->model->env;
    // Seconds since the optimization's counter was stamped (0 without a clock).
    double t = 0.0;
    if (counter != nullptr && counter->start_time >= 0.0) t = wall_clock() - counter->start_time;
    if (work->run.last_log_iter >= iter) return;
    if (work->run.root_relax_sense != 0 && t < work->run.display_interval) return;
    if (!force && iter != 0.0 && work->run.output_flag <= 2 && work->run.display_interval > 0.0 &&
        std::floor(t / work->run.display_interval) ==
            std::floor(work->run.last_log_time / work->run.display_interval))
        return;
    if (!work->run.log_header_done) {
        work->run.log_header_done = 1;
        if (kind <= 1) {
            if (work->run.root_relax_sense != 0)
                log_printf(env, "\nRoot simplex log...\n\n");
            log_printf(env,
                       "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n");
        } else {
            log_printf(env, "\n");
            log_printf(env, work->run.root_relax_sense != 0 ? "Root crossover log...\n"
                                                        : "Crossover log...\n");
            log_printf(env, "\n");
            return;
        }
    }
    if (kind >= 2) {
        if (kind >= 3 && work->run.last_log_kind != kind && work->run.last_log_kind >= 2 &&
            work->run.last_log_kind <= 5)
            log_printf(env, "\n");
        switch (kind) {
        case 2:
            log_printf(env, " %7.0f variables added to crossover basis                   %6.0fs\n",
                       work->stats.iterations, t);
            break;
        case 3:
            log_printf(env, " %7d PPushes remaining with PInf %12.7e            %6.0fs\n",
                       static_cast<int>(b), a, t);
            break;
        case 4:
            log_printf(env, " %7d DPushes remaining with DInf %12.7e            %6.0fs\n",
                       static_cast<int>(a), b, t);
            break;
        default:
            log_printf(env, "  Push phase complete: Pinf %12.7e, Dinf %12.7e %6.0fs\n", a, b, t);
            log_printf(env, "\n");
            break;
        }
        work->run.last_log_kind = kind;
    }
    work->run.last_log_time = t;
    work->run.last_log_iter = iter;
    if (kind == 0)
        log_printf(env, " %7.0f   %14.7e  %13.6e  %13.6e %6.0fs\n", iter,
                   work->run.root_relax_sense < 0 ? -obj : obj, a, b, t);
    else if (kind == 1)
        log_printf(env, " %7.0f      handle free variables                     %6.0fs\n", iter, t);
}

// The solve with the model made the callback context's current model, so
// that simplex progress queries of a user callback read its workspace.
int simplex_solve(Model *model, int method, int32_t *vbasis, int32_t *cbasis, double *xstart,
                  double *slackstart, double *rcval, double *pival, WorkCounter *counter,
                  int32_t *refused) {
    return simplex_solve_with(model, method, vbasis, cbasis, xstart, slackstart, rcval, pival,
                              nullptr, counter, refused);
}

int simplex_solve_with(Model *model, int method, int32_t *vbasis, int32_t *cbasis, double *xstart,
                       double *slackstart, double *rcval, double *pival,
                       const SimplexLoadSettings *settings, WorkCounter *counter,
                       int32_t *refused) {
    if (refused != nullptr) *refused = 0;
    Env *env = model != nullptr ? model->env : nullptr;
    Model *outer = callback_set_current_model(env, model);
    bool basis_refused = false;
    int rc = simplex_solve_run(model, method, vbasis, cbasis, xstart, slackstart, rcval, pival,
                               settings, counter, &basis_refused);
    callback_set_current_model(env, outer);
    if (rc == 0 && basis_refused) {
        // A caller without a way on from a refused basis takes it as the
        // error its solve ended with.
        if (refused != nullptr)
            *refused = 1;
        else
            rc = SIMPLEX_CODE_BASIS_REFUSED;
    }
    return rc;
}
