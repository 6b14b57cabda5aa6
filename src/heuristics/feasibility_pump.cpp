// The feasibility pump (feasibility_pump.h).
//
// One call owns a copy of the node relaxation's LP, the point arrays and
// its random state; all of them go on every way out.  The pump submits
// nothing itself: its sub-MIPs submit under source 28.
#include "heuristics/feasibility_pump.h"

#include <algorithm>
#include <cmath>

#include "heuristics/shift_search.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Doubles as "no objective yet", "this rounding repeats" and "this column moved". The tests for it
// compare exactly, so the marker has to be assigned, never computed.
constexpr double NONE = 1e100;
constexpr double INTEGRAL_TOL = 1e-5;
constexpr int32_t SHIFT_LIMIT = 50;
// Counted from last_move. After an improvement at pass 10, passes 11 to 80 may use the shift
// search and pass 81 perturbs, as 81 - 10 is no longer below 71.
constexpr int32_t STALL_PASSES = 71;

bool is_integer(const char *types, int32_t j) { return types[j] == 'B' || types[j] == 'I'; }
// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
double nearest(double v) { return std::floor(v + 0.5); }
double clamp(double v, double lb, double ub) { return std::min(std::max(v, lb), ub); }

// Sum of |x_j - nearest(x_j)| over the integer columns (only the binary
// ones when binary_only).
double violation(const char *types, const double *x, int32_t n, bool binary_only) {
    double v = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (!is_integer(types, j) || (binary_only && types[j] != 'B')) continue;
        v += std::fabs(x[j] - nearest(x[j]));
    }
    return v;
}

// True for a model without integer columns, since no column can fail the test.
bool integral(const char *types, const double *x, int32_t n) {
    for (int32_t j = 0; j < n; j++)
        if (is_integer(types, j) && std::fabs(x[j] - nearest(x[j])) > INTEGRAL_TOL) return false;
    return true;
}

double elapsed(const WorkCounter *work) {
    // A negative start_time means the clock is not running, so the elapsed time counts as 0.
    if (work == nullptr || work->start_time < 0.0) return 0.0;
    return wall_clock() - work->start_time;
}

// The entry tests with their messages; true when the pump runs.
bool pump_runs(MipNode *node, Env *env, Model *model) {
    const ModelData *d = model->data;
    // These two exits are silent. Up to 1000000000 columns, twice the column count still fits an
    // int32_t, which the split indices rely on.
    if (env->pv.PumpPasses < 1 || d->num_vars > 1000000000) return false;
    if (node->record->basis.empty()) {
        log_printf(env, "Feasibility pump skipped - no warm start basis\n");
        return false;
    }
    if (d->num_sos > 0) {
        log_printf(env, "Feasibility pump skipped - SOS constraints in model\n");
        return false;
    }
    if (model_has_nl_constraints(model)) {
        log_printf(env, "Feasibility pump skipped - nonlinear constraints in model\n");
        return false;
    }
    if (model_is_pure_qcp(model)) {
        log_printf(env, "Feasibility pump skipped - quadratic constraints in model\n");
        return false;
    }
    return true;
}

// The LP's settings, each set quietly.
int set_lp_params(Env *lenv, int32_t rows) {
    KSM_TRY(set_int_param(lenv, "Method", 0, 1, 0));
    KSM_TRY(set_int_param(lenv, "OutputFlag", 0, 1, 0));
    // The objective here is a distance, so a cutoff in units of the model's own objective would
    // mean nothing; 1e100 shuts out no point.
    KSM_TRY(set_dbl_param(lenv, "Cutoff", 1e100, 1, 0));
    // 2000 rows allow 2100 iterations. Hitting the limit is no failure: pump_solve_distance_lp
    // takes the point reached there as well.
    KSM_TRY(set_dbl_param(lenv, "IterationLimit", static_cast<double>(rows) + 100.0, 1, 0));
    return 0;
}

}  // namespace

// On success the caller owns the LP in *out and must destroy it. Until then *out stays null, and a
// failing step goes through cleanup, which frees the partial copy.
int pump_build_lp(MipNode *node, Model *relaxation_model, int32_t *split, Model **out) {
    *out = nullptr;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    const int32_t rn = relaxation_model->data->num_vars;
    const int32_t rm = relaxation_model->data->num_constrs;
    if (types == nullptr || lb == nullptr || ub == nullptr) return ERR_NULL_ARGUMENT;
    Env *renv = relaxation_model->env;
    Model *lp = nullptr;
    EnvArray<int> ind;
    EnvArray<double> val;
    int rc = 0;
    KSM_TRY_GOTO(copy_model_simple(relaxation_model, nullptr, &lp));
    // The basis fits only when it covers the relaxation's columns and rows.
    if (rec->basis.capacity() >= rn && rec->row_basis != nullptr && rec->basis_rows == rm) {
        // Set while the copy still has only the relaxation's columns, so the stored arrays match
        // it entry for entry.
        if (rn > 0) KSM_TRY_GOTO(KSMsetintattrarray(lp, "VBasis", 0, rn, rec->basis.data()));
        if (rm > 0) KSM_TRY_GOTO(KSMsetintattrarray(lp, "CBasis", 0, rm, rec->row_basis));
    }
    // The distance is minimized whatever sense the relaxation has.
    if (lp->data->model_sense != 1) KSM_TRY_GOTO(KSMsetintattr(lp, "ModelSense", 1));
    KSM_TRY_GOTO(ind.reserve(renv, static_cast<int64_t>(rm) + 1));
    KSM_TRY_GOTO(val.reserve(renv, static_cast<int64_t>(rm) + 1));
    {
        // The braces end the scope of added before cleanup, because C++ forbids a goto past an
        // initialized variable into its scope.
        int32_t added = 0;
        for (int32_t j = 0; j < n; j++) {
            // A domain of [0, 1] gets no split column, [0, 2] does. One unit needs none, because a
            // rounded value there sits on a bound and a single slope measures the distance.
            if (types[j] != 'I' || !(ub[j] > lb[j] + 1.0)) {
                split[j] = -1;
                continue;
            }
            int nz = 0;
            int beg = 0;
            // The first call, without arrays, only fetches the number of nonzeros; the second one
            // fills the arrays once they are large enough.
            KSM_TRY_GOTO(KSMgetvars(lp, &nz, nullptr, nullptr, nullptr, j, 1));
            if (nz > rm) {
                KSM_TRY_GOTO(ind.reserve(renv, nz));
                KSM_TRY_GOTO(val.reserve(renv, nz));
            }
            KSM_TRY_GOTO(KSMgetvars(lp, &nz, &beg, ind.data(), val.data(), j, 1));
            // With the same nonzeros, moving a unit from column j to its split column changes no
            // row. Bounds of [0, 0] keep it out of play until pump_solve_distance_lp raises the
            // upper one.
            KSM_TRY_GOTO(KSMaddvar(lp, nz, ind.data(), val.data(), 0.0, 0.0, 0.0, 'C', nullptr));
            // New columns follow the existing ones in the order added: with rn = 5 the second
            // split column has index 6.
            split[j] = rn + added;
            added++;
        }
    }
    // Has to come before any solve: pump_solve_distance_lp sizes its cost array by
    // lp->data->num_vars, and the split indices must lie below that.
    KSM_TRY_GOTO(model_update_apply(lp));
    KSM_TRY_GOTO(set_lp_params(lp->env, rm));
    lp->env->callbacks.captured_callback = renv->callbacks.captured_callback;
    lp->env->callbacks.captured_model = renv->callbacks.captured_model;
    lp->env->callbacks.captured_callback_data = renv->callbacks.captured_callback_data;
    *out = lp;
    return 0;
cleanup:
    model_destroy(&lp);
    return rc;
}

// The random number drawn and dropped here still advances the stream, so removing the draw would
// change every later flip and perturbation of the run.
void pump_round(MipSearch *search, const double *x, double *xr, double *signature,
                uint64_t *rng) {
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    (void)random_double(rng);
    // Weighting by position tells columns apart: roundings (1, 0) give 1.5 + 1 = 2.5 and (0, 1)
    // give 0.5 + 3 = 3.5. Only the previous pass is compared, and after a repeat the stored value
    // is 1e100, so the pass right after a flip does not count as a repeat.
    double s = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const bool integer = is_integer(types, j);
        const double r = integer ? nearest(x[j]) : x[j];
        xr[j] = clamp(r, lb[j], ub[j]);
        if (integer) s += (j + 1.0) * (r + 0.5);
    }
    *signature = s == *signature ? NONE : s;
}

void pump_flip_fractional(MipSearch *search, const double *x, double *xr, uint64_t *rng) {
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    Env *env = search->header.env;
    EnvArray<double> keys;
    EnvArray<int32_t> cols;
    // Without memory xr keeps the plain rounding and the pass carries on with it; no error is
    // reported.
    if (keys.reserve(env, static_cast<int64_t>(n) + 1) != 0 ||
        cols.reserve(env, static_cast<int64_t>(n) + 1) != 0)
        return;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!is_integer(types, j)) continue;
        keys[count] = std::fabs(x[j] - nearest(x[j]));
        cols[count] = j;
        count++;
    }
    sort_dbl_desc_int(count, keys.data(), cols.data());
    // A draw of 0.5 gives 20 flips, cut down to the number of integer columns.
    int32_t flips = static_cast<int32_t>(20.0 * random_double(rng) + 10.0);
    flips = std::min(flips, count);
    for (int32_t t = 0; t < flips; t++) {
        // The keys fall, so the first one below 0.02 ends the loop. The top column is tried even
        // when it is integral, so that a repeated rounding has a chance to change.
        if (t > 0 && keys[t] < 0.02) break;
        const int32_t j = cols[t];
        // Moves to the other side of x: x = 2.4 rounded to 2 becomes 3, x = 2.6 rounded to 3
        // becomes 2. The clamp can cancel a move that would leave the domain.
        const double v = xr[j] < x[j] ? xr[j] + 1.0 : xr[j] - 1.0;
        xr[j] = clamp(v, lb[j], ub[j]);
    }
}

void pump_perturb(MipSearch *search, const double *x, double *xr, uint64_t *rng) {
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t j = 0; j < n; j++) {
        if (!is_integer(types, j) || ub[j] != lb[j] + 1.0) continue;
        const double d = std::fabs(x[j] - nearest(x[j]));
        const double u = random_double(rng);
        // The more fractional the column, the likelier the flip: a draw of 0.3 flips at x = 0.4,
        // where the threshold is 0.42, but not at x = 1, where it is 0.02.
        if (!(u < d + 0.02)) continue;
        if (xr[j] < ub[j])
            xr[j] += 1.0;
        else if (xr[j] > lb[j])
            xr[j] -= 1.0;
    }
}

int pump_shift_search(MipSearch *search, NodeRelaxation *relaxation, double *xr,
                      WorkCounter *work) {
    Model *model = search->header.model;
    const int32_t n = model->data->num_vars;
    EnvArray<double> result;
    KSM_TRY(result.reserve(search->header.env, static_cast<int64_t>(n) + 1));
    // Draws from the relaxation's random state, not the pump's own, so that state stays advanced
    // after the pump ends. The walk writes to a separate array, and xr is untouched if it fails.
    KSM_TRY(random_shift_local_search(model, &relaxation->random_state, xr,
                                      mip_column_types(search), mip_domain_lb(search),
                                      mip_domain_ub(search), 1e100, result.data(), nullptr,
                                      SHIFT_LIMIT, nullptr, work));
    for (int32_t j = 0; j < n; j++) xr[j] = result[j];
    return 0;
}

int pump_solve_distance_lp(MipSearch *search, Model *lp, const int32_t *split, int32_t mode,
                           double *x, const double *xr, uint64_t *rng, int32_t *stop,
                           WorkCounter *work) {
    *stop = 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    const int32_t total = lp->data->num_vars;
    // Undoes the bounds an earlier pass in mode 2 may have set. Otherwise a column would stay
    // capped at an old rounded value, or its split column would stay open.
    for (int32_t j = 0; j < n; j++) {
        if (types[j] != 'I') continue;
        KSM_TRY(KSMsetdblattrelement(lp, "UB", j, ub[j]));
        if (split[j] >= 0) KSM_TRY(KSMsetdblattrelement(lp, "UB", split[j], 0.0));
    }
    EnvArray<double> c;
    KSM_TRY(c.reserve_zeroed(search->header.env, static_cast<int64_t>(total) + 1));
    for (int32_t j = 0; j < total; j++) c[j] = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (!is_integer(types, j)) continue;
        // In mode 1 wide general integers get no cost and may settle anywhere feasible; in mode 2
        // they are pulled as well.
        const bool narrow = ub[j] == lb[j] + 1.0 || mode == 2;
        if (xr[j] == lb[j] && narrow) {
            // At the lower bound the distance is x - lb, at the upper bound ub - x, hence slopes
            // of +1 and -1 with the constants dropped. The tiny random part makes equal costs
            // differ.
            c[j] = 1.0 + 1e-5 * random_double(rng);
        } else if (xr[j] == ub[j] && narrow) {
            c[j] = -1.0 - 1e-5 * random_double(rng);
        } else if (mode == 2 && split[j] >= 0) {
            const double u = random_double(rng);
            // Strictly between the bounds the distance has a kink, which two columns model. With
            // domain [0, 10] and xr = 4, column j is capped at 4 and the split column at 6.
            // Leaving out the random factor, a total of 7 costs -4 + 3 = -1 and a total of 2 costs
            // -2, which is the distances 3 and 2 less the constant 4. Filling the split column
            // first would cost more, so column j fills up before it.
            KSM_TRY(KSMsetdblattrelement(lp, "UB", j, xr[j]));
            KSM_TRY(KSMsetdblattrelement(lp, "UB", split[j], ub[j] - xr[j]));
            c[j] = -(1.0 + 0.1 * u);
            c[split[j]] = 1.0 + 0.1 * u;
        }
    }
    // Writes all costs, zeros included, which clears those of the last pass and the relaxation's
    // own objective.
    if (total > 0) KSM_TRY(KSMsetdblattrarray(lp, "Obj", 0, total, c.data()));
    KSM_TRY(model_update_apply(lp));
    KSM_TRY(model_hooks()->driver.optimize_internal(lp, work));
    int status = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &status));
    // x keeps its previous point in this case. The caller still completes its pass with that point
    // before it acts on *stop.
    if (status != KSM_OPTIMAL && status != KSM_ITERATION_LIMIT) {
        *stop = 1;
        return 0;
    }
    // Writes total entries, so x must have room for the split columns too. Afterwards the first n
    // entries hold the full values and the tail is leftover.
    if (total > 0) KSM_TRY(KSMgetdblattrarray(lp, "X", 0, total, x));
    for (int32_t j = 0; j < n; j++)
        if (split[j] >= 0) x[j] += x[split[j]];
    return 0;
}

int pump_fix_stable_columns(MipNode *node, const double *ref, int32_t pass, double *found,
                            WorkCounter *work) {
    MipSearch *search = node->record->search;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t n = search->header.model->data->num_vars;
    Env *env = search->header.env;
    EnvArray<double> lower, upper;
    KSM_TRY(lower.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(upper.reserve(env, static_cast<int64_t>(n) + 1));
    int32_t n_int = 0, n_fix = 0;
    for (int32_t j = 0; j < n; j++) {
        lower[j] = lb[j];
        upper[j] = ub[j];
        if (!is_integer(types, j)) continue;
        n_int++;
        if (ref[j] == NONE) continue;
        n_fix++;
        // Stable does not mean integral: a column that rested at 2.5 is fixed at 3.
        lower[j] = upper[j] = clamp(nearest(ref[j]), lb[j], ub[j]);
    }
    // With 200 integer columns more than 190 must be stable, at multiples of 100 more than 160, at
    // multiples of 500 more than 100. Without integer columns the strict tests fail and no sub-MIP
    // runs.
    const bool enough = n_fix > 0.95 * n_int || (pass % 100 == 0 && n_fix > 0.8 * n_int) ||
                        (pass % 500 == 0 && n_fix > 0.5 * n_int);
    if (!enough) return 0;
    double best = NONE;
    SubmipBox box;
    box.source = SOL_SRC_PUMP;
    box.node = node;
    box.lower = lower.data();
    box.upper = upper.data();
    box.cuts_flag = 1;
    KSM_TRY(solve_submip(&box, &best, nullptr, nullptr, nullptr, work));
    *found = std::min(*found, best);
    return 0;
}

namespace {

// The arrays of one call.
struct PumpArrays {
    EnvArray<double> x;    // 2n: room for the split columns
    EnvArray<double> xr;
    EnvArray<double> ref;  // NONE once the column moved in the window
    // Index of the split column in the LP, or -1.
    EnvArray<int32_t> split;
};

// The passes and the finish; lp belongs to the caller.
int pump_passes(MipNode *node, NodeRelaxation *relaxation, Model *lp, PumpArrays &a,
                double last_log, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    const char *types = mip_column_types(search);
    const int32_t passes = env->pv.PumpPasses;
    // Falls back to 1 so that the division in the log test below is by a positive number.
    const double interval = env->pv.DisplayInterval > 0 ? env->pv.DisplayInterval : 1.0;
    uint64_t rng = static_cast<uint64_t>(env->pv.Seed) + 123u;
    double signature = NONE;
    double found = NONE;
    int32_t mode = 1;
    int32_t last_move = 0;
    double best_viol = NONE;
    int32_t stop = 0;
    double *x = a.x.data();
    double *xr = a.xr.data();
    double *ref = a.ref.data();

    int32_t pass = 1;
    // The bound is exclusive, so at most PumpPasses - 1 passes run.
    for (; pass < passes; pass++) {
        pump_round(search, x, xr, &signature, &rng);
        // A repeated rounding is flipped first of all, even during a stall. Otherwise xr is
        // repaired, or after a long stall perturbed, which restarts the stall count.
        if (signature == NONE) {
            pump_flip_fractional(search, x, xr, &rng);
        } else if (pass - last_move < STALL_PASSES) {
            KSM_TRY(pump_shift_search(search, relaxation, xr, work));
        } else {
            pump_perturb(search, x, xr, &rng);
            last_move = pass;
        }
        KSM_TRY(pump_solve_distance_lp(search, lp, a.split.data(), mode, x, xr, &rng, &stop,
                                       work));
        if (integral(types, x, n)) break;
        const double v = violation(types, x, n, false);
        const double vb = violation(types, x, n, true);
        // A column marked NONE stays marked, as its distance to 1e100 is huge. This runs before
        // the window check so that the tenth pass counts too.
        for (int32_t j = 0; j < n; j++)
            if (is_integer(types, j) && std::fabs(x[j] - ref[j]) > INTEGRAL_TOL) ref[j] = NONE;
        // Must precede the update of best_viol below, or no pass would ever count as an
        // improvement.
        if (v < best_viol) last_move = pass;
        // One way only. Without binary columns vb is 0, so mode 2 starts with the second pass.
        if (mode == 1 && vb < INTEGRAL_TOL) mode = 2;
        if (pass % 10 == 0) {
            KSM_TRY(pump_fix_stable_columns(node, ref, pass, &found, work));
            if (found < NONE) break;
            // Starts a new window at the current point, clearing the marks of the columns that
            // moved.
            for (int32_t j = 0; j < n; j++) ref[j] = x[j];
        }
        best_viol = std::min(best_viol, v);
        const double now = elapsed(work);
        // Logs when an interval boundary is crossed: with an interval of 5, going from 4.0 to 5.2
        // seconds prints, going from 5.2 to 9.9 does not.
        if (pass == 1 || std::trunc(last_log / interval) != std::trunc(now / interval)) {
            log_printf(env,
                       "Feasibility pump: pass %d, min int violation %.3f, total elapsed time "
                       "%.0fs\n",
                       pass, best_viol, now);
            last_log = now;
        }
        if (stop != 0 || mip_check_status(search, work) != KSM_LOADED) break;
    }

    // Tested afresh because the loop has several exits. The box fixes every column at x,
    // continuous ones included, so the sub-MIP only has this one point to confirm.
    if (integral(types, x, n)) {
        double best = NONE;
        SubmipBox box;
        box.source = SOL_SRC_PUMP;
        box.node = node;
        box.lower = x;
        box.upper = x;
        box.cuts_flag = 1;
        KSM_TRY(solve_submip(&box, &best, nullptr, nullptr, nullptr, work));
        found = std::min(found, best);
    }
    if (found < NONE)
        log_printf(env, "Feasibility pump: pass %d, found feasible solution\n", pass);
    else
        log_printf(env, "Feasibility pump: no solution found in %d passes\n", pass);
    return 0;
}

}  // namespace

int run_feasibility_pump(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        relaxation == nullptr || relaxation->lp_model == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    if (model == nullptr || env == nullptr || model->data == nullptr) return 0;
    if (!pump_runs(node, env, model)) return 0;
    const NodeLpData *lpd = node->record->lp_data;
    if (lpd == nullptr || lpd->x == nullptr || mip_column_types(search) == nullptr ||
        mip_domain_lb(search) == nullptr || mip_domain_ub(search) == nullptr)
        return 0;
    const int32_t n = model->data->num_vars;
    const double last_log = elapsed(work);

    PumpArrays a;
    // Room for the LP's columns and a split column per search column.
    const int64_t lp_columns = static_cast<int64_t>(relaxation->lp_model->data->num_vars) + n;
    // The distance LP has at most one split column per search column on top of its own; the second
    // term covers an LP with fewer columns than the search.
    KSM_TRY(a.x.reserve(env, std::max<int64_t>(lp_columns, 2 * static_cast<int64_t>(n)) + 1));
    KSM_TRY(a.xr.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(a.ref.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(a.split.reserve(env, static_cast<int64_t>(n) + 1));
    // The first window therefore looks for columns that rest at 0 during the first ten passes.
    for (int32_t j = 0; j < n; j++) a.ref[j] = 0.0;
    Model *lp = nullptr;
    KSM_TRY(pump_build_lp(node, relaxation->lp_model, a.split.data(), &lp));
    for (int32_t j = 0; j < n; j++) a.x[j] = lpd->x[j];
    // The result is held back so that the LP is destroyed on failure as well.
    const int rc = pump_passes(node, relaxation, lp, a, last_log, work);
    model_destroy(&lp);
    return rc;
}
