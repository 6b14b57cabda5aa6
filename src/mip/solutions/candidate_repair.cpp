// Rounding, repair and point signatures of candidate solutions.
#include "mip/solutions/candidate_repair.h"

#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/lazy_rows.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Turns a fractional point of the search's model into candidate points and keeps signatures of
// points seen earlier. Cheap rounding moves single columns while the row slacks allow it. The
// repair solve instead fixes the integer columns of a private model copy at the rounded point and
// lets a barrier solve place the rest. Both the rounding and the row violation measure start from
// the same rhs minus activity slacks. The repair counters, the repair timer and the signature
// lists live in the search's repair record and carry over from one call to the next, so earlier
// repairs influence later ones.
constexpr double kFractionalEps = 1e-13;
// Slack a rounded row may fall below zero and still count as kept, so that rounding error in the
// running slacks does not block a move.
constexpr double kSlackEps = 1e-10;

const ModelData *search_data(const MipSearch *search) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    return model != nullptr ? model->data : nullptr;
}

// Row slacks rhs - activity of x.
void row_slacks(const ModelData *d, const double *x, double *slack, WorkCounter *work) {
    const int32_t m = d->num_constrs;
    for (int32_t i = 0; i < m; i++) slack[i] = d->lin.rhs[i];
    const LinearMatrix &a = d->matrix;
    int64_t entries = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = x[j];
        if (v == 0.0) continue;
        const int64_t beg = a.col_beg[j];
        // Subtracting column by column leaves a negative slack where the activity exceeds rhs. For
        // 3x <= 5 at x = 1.5 the slack is 5 - 4.5 = 0.5.
        for (int32_t k = 0; k < a.col_len[j]; k++) slack[a.row_ind[beg + k]] -= a.coef[beg + k] * v;
        entries += a.col_len[j];
    }
    work_counter_charge(work, 2.0 * double(entries) + m);
}

}  // namespace

// Greedy pass in column order: each integer column strictly inside its bounds moves to its floor
// or ceiling if the rows allow it and the linear cost does not get worse. The slacks are updated
// after every move, so a later column is tested against the point as already changed. *rounded
// stays null when nothing moved; otherwise it is a new array that passes to the caller, and
// *objective_change is the sum of cost times step.
int improve_by_rounding(Env *env, MipSearch *search, const double *x, double **rounded,
                        double *objective_change, WorkCounter *work) {
    *rounded = nullptr;
    *objective_change = 0.0;
    const ModelData *d = search_data(search);
    if (d == nullptr) return ERR_NULL_ARGUMENT;
    // The rounding reads the search's rows only: with lazy rows waiting
    // outside them it could round a point into one that breaks them.
    if (d->num_qnzs > 0 || env->pv.LazyConstraints != 0) return 0;
    const CutManager *manager = search->parts.cut_manager;
    if (manager != nullptr && (manager->lazy.list.count > 0 || manager->model_lazy.list.count > 0))
        return 0;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    EnvArray<double> slack;
    KSM_TRY(slack.reserve(env, m > 0 ? m : 1));
    row_slacks(d, x, slack.data(), work);
    double *s = slack.data();
    const LinearMatrix &a = d->matrix;
    const double int_tol = env->pv.IntFeasTol;
    double *copy = nullptr;
    double change = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (!model_type_integral(d->lin.vtype[j])) continue;
        const double v = copy != nullptr ? copy[j] : x[j];
        // Written as a negated conjunction so that a NaN value is skipped too. A column sitting on
        // a bound is also left alone.
        if (!(v > d->lin.lb[j] && v < d->lin.ub[j])) continue;
        const double lo = std::floor(v), hi = std::ceil(v);
        // Both distances must exceed 1e-13, so a value that is integral up to rounding noise is
        // not moved.
        if (!(v - lo > kFractionalEps && hi - v > kFractionalEps)) continue;
        // Quadratic and bilinear constraints, function constraints and SOS
        // members are not searched, so no column is excluded for them.
        bool floor_ok = true, ceil_ok = true;
        // With SOS present, a value this near zero may go to 0 but not to 1 or -1, which would
        // make a nearly zero member nonzero. For v = 1e-5 the floor 0 stays and the ceiling 1 is
        // dropped; for v = -1e-5 it is the other way round.
        if (d->num_sos > 0 && std::fabs(v) <= 10.0 * int_tol) {
            floor_ok = lo == 0.0;  // only the candidate 0 survives
            ceil_ok = hi == 0.0;
        }
        const double c = d->lin.obj[j];
        // A negative cost rules out going down and a positive one going up; a cost within 1e-13 of
        // zero leaves both directions open.
        if (c < -kFractionalEps) floor_ok = false;
        if (c > kFractionalEps) ceil_ok = false;
        const int64_t beg = a.col_beg[j];
        const int32_t len = a.col_len[j];
        int32_t scanned = 0;
        for (int32_t k = 0; k < len && (floor_ok || ceil_ok); k++, scanned++) {
            const int32_t i = a.row_ind[beg + k];
            const double aij = a.coef[beg + k];
            // An equality row would be pushed off its rhs by any step, so one entry in such a row
            // rules out both directions.
            if (d->lin.sense[i] == '=') {
                floor_ok = ceil_ok = false;
                break;
            }
            // Tests the slack the row would have after the move. With coefficient 3, slack 0.5 and
            // v = 1.5, the ceiling gives 0.5 - 1.5 = -1 and fails, while the floor gives 0.5 + 1.5
            // = 2 and passes.
            if (floor_ok && s[i] - aij * (lo - v) < -kSlackEps) floor_ok = false;
            if (ceil_ok && s[i] - aij * (hi - v) < -kSlackEps) ceil_ok = false;
        }
        work_counter_charge(work, 4.0 * scanned);
        if (!floor_ok && !ceil_ok) continue;
        double t = floor_ok ? lo : hi;
        // When both directions pass, the value smaller in magnitude wins and a tie keeps the
        // floor: 1.5 goes to 1, -1.5 goes to -1.
        if (floor_ok && ceil_ok && std::fabs(hi) < std::fabs(lo)) t = hi;
        // The copy is made at the first move, so a point that cannot be improved costs no
        // allocation.
        if (copy == nullptr) {
            copy = env_calloc_n<double>(env, n);
            if (copy == nullptr) return ERR_OUT_OF_MEMORY;
            std::memcpy(copy, x, sizeof(double) * size_t(n));
        }
        // Keeps the slacks in step with the copy. Without this, two moves that each fit a row
        // alone could break it together.
        for (int32_t k = 0; k < len; k++) s[a.row_ind[beg + k]] -= a.coef[beg + k] * (t - v);
        work_counter_charge(work, 3.0 * len);
        change += (t - v) * c;
        copy[j] = t;
    }
    work_counter_charge(work, 4.0 * n);
    *rounded = copy;
    *objective_change = change;
    return 0;
}

// Rounds every integer column to the nearest integer at once, unlike the greedy pass, and reports
// the largest linear row violation in *maximum. When both cols and col_count are given, it also
// lists the fractional columns strictly between lower and upper that have an entry in a row broken
// by the rounding. cols needs room for as many entries as there are integer columns.
int rounding_row_violation(MipSearch *search, const double *x, const double *lower,
                           const double *upper, int32_t *cols, int32_t *col_count,
                           double *maximum) {
    *maximum = 0.0;
    if (col_count != nullptr) *col_count = 0;
    const ModelData *d = search_data(search);
    if (d == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    EnvArray<double> near;
    EnvArray<double> slack_x, slack_r;
    KSM_TRY(near.reserve(env, n > 0 ? n : 1));
    KSM_TRY(slack_x.reserve(env, m > 0 ? m : 1));
    KSM_TRY(slack_r.reserve(env, m > 0 ? m : 1));
    for (int32_t j = 0; j < n; j++)
        near[j] = model_type_integral(d->lin.vtype[j]) ? std::floor(x[j] + 0.5) : x[j];
    row_slacks(d, near.data(), slack_r.data(), nullptr);
    // Rows other than '=' are violated by a negative slack alone; an equality is violated by the
    // slack's magnitude, so a slack of 0.2 counts as 0 in the former and 0.2 in the latter.
    const auto violation = [&](int32_t i, double slack) {
        double v = std::fmax(-slack, 0.0);
        if (d->lin.sense[i] == '=') v = std::fmax(v, slack);
        return v;
    };
    double worst = 0.0;
    for (int32_t i = 0; i < m; i++) worst = std::fmax(worst, violation(i, slack_r[i]));
    *maximum = worst;
    if (cols == nullptr || col_count == nullptr) return 0;

    // The rows that rounding breaks: beyond the tolerance after rounding,
    // within it at x.
    row_slacks(d, x, slack_x.data(), nullptr);
    const double tol = env->pv.KEST_PAR_TRICKLETOL;
    EnvArray<char> broken;
    KSM_TRY(broken.reserve_zeroed(env, m > 0 ? m : 1));
    for (int32_t i = 0; i < m; i++)
        broken[i] = violation(i, slack_r[i]) > tol && !(violation(i, slack_x[i]) > tol);
    const LinearMatrix &a = d->matrix;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!model_type_integral(d->lin.vtype[j])) continue;
        // A column already integral did not move, so it cannot have caused the break.
        if (!(std::fabs(x[j] - std::floor(x[j] + 0.5)) > kFractionalEps)) continue;
        if (!(x[j] > lower[j] && x[j] < upper[j])) continue;
        const int64_t beg = a.col_beg[j];
        for (int32_t k = 0; k < a.col_len[j]; k++)
            if (broken[a.row_ind[beg + k]]) {
                // The break after this lists a column once even if it meets several broken rows.
                cols[count++] = j;
                break;
            }
    }
    *col_count = count;
    return 0;
}

// Returns 1 to pick the pre-translation model, 0 for the search's own. The former is kept while
// there are fewer than 5 attempts, fewer than 10 failures, or failures on less than half the
// attempts: 9 failures in 20 attempts still give 1, 12 in 20 give 0.
int repair_kind_choice(const MipSearch *search, int has_pretranslation_model) {
    const MipCandidateRepair &r = search->repair;
    if (!has_pretranslation_model || !(r.repair_failures < 2e9)) return 0;
    if (r.repair_attempts < 5.0 || r.repair_failures < 0.5 * r.repair_attempts ||
        r.repair_failures < 10.0)
        return 1;
    return 0;
}

namespace {

// Fixes the integer columns of copy (a copy of the model of d) at the
// point rounded into their bounds and makes every column continuous.
int fix_integer_columns(Model *copy, const ModelData *d, const double *x) {
    const int32_t n = d->num_vars;
    EnvArray<int> cols;
    EnvArray<double> values;
    EnvArray<char> types;
    KSM_TRY(cols.reserve(copy->env, n > 0 ? n : 1));
    KSM_TRY(values.reserve(copy->env, n > 0 ? n : 1));
    KSM_TRY(types.reserve(copy->env, n > 0 ? n : 1));
    int32_t fixed = 0;
    for (int32_t j = 0; j < n; j++) {
        types[j] = 'C';
        if (!model_type_integral(d->lin.vtype[j])) continue;
        // Clamping after rounding keeps the fixed value inside the bounds: 3.6 with an upper bound
        // of 3 rounds to 4 and is fixed at 3. The bounds come from the source model's data, not
        // from the copy being changed.
        const double v = std::fmin(d->lin.ub[j], std::fmax(d->lin.lb[j], std::floor(x[j] + 0.5)));
        cols[fixed] = j;
        values[fixed] = v;
        fixed++;
    }
    if (fixed > 0) {
        KSM_TRY(KSMsetdblattrlist(copy, "LB", fixed, cols.data(), values.data()));
        KSM_TRY(KSMsetdblattrlist(copy, "UB", fixed, cols.data(), values.data()));
    }
    if (n > 0) KSM_TRY(KSMsetcharattrarray(copy, "VType", 0, n, types.data()));
    return KSMupdatemodel(copy);
}

// A plain copy of the search's model on an environment of its own, with
// the integer columns fixed at the point and made continuous, and the
// settings of a quiet barrier solve on one thread.
int build_fixed_model(MipSearch *search, const double *x, Model **out) {
    *out = nullptr;
    Model *source = search->header.model;
    Model *copy = nullptr;
    KSM_TRY(copy_model_own_env(source, &copy));
    int rc = 0;
    // From here on a failure has to go through cleanup, which destroys the copy and leaves *out
    // null. On success the caller owns the copy.
    KSM_TRY_GOTO(fix_integer_columns(copy, source->data, x));
    KSM_TRY_GOTO(aux_env_make(copy->env, AUX_ENV_QUIET_COPY));
    {
        RunSettings run = run_settings_keep();
        run.lp.method = 2;
        run.job.threads = 1;
        run.mip.miqcp_method = 0;
        // Numeric trouble met in an earlier repair of this search makes later ones start with the
        // homogeneous barrier.
        if (search->repair.repair_numeric_trouble > 0.0) run.lp.bar_homogeneous = 1;
        run_settings_apply(copy->env, &run, nullptr);
    }
    {
        Env *fenv = copy->env;
        // The inner solve runs without the user's callback, which would otherwise see a model with
        // fixed columns in place of its own.
        fenv->callbacks.callback = nullptr;
        fenv->callbacks.active_callback = nullptr;
        // One level deeper than the search, capped at 2: levels 0, 1 and 2 give 1, 2 and 2.
        const int level = search->header.env->context.sub_solve_level + 1;
        fenv->context.sub_solve_level = level < 2 ? level : 2;
    }
    *out = copy;
    return 0;

cleanup:
    model_destroy(&copy);
    return rc;
}

// The solve of the fixed model with the repair timer (and for the node's
// own LP point the node-LP timer, unless it or the creation timer runs).
int solve_fixed(MipSearch *search, Model *fixed, int32_t source, WorkCounter *work) {
    Timer *main0 = &search->timing.timers.phase[MIP_TIMER_NODE_LP];
    // A timer that is already running is not started again here, so this function stops only what
    // it started itself.
    const bool with_main = source == SOL_SRC_LP && !main0->running &&
                           !search->timing.timers.phase[MIP_TIMER_CREATE].running;
    timer_start(&search->repair.repair_timer, work);
    if (with_main) timer_start(main0, work);
    // The result is held until both timers are stopped, so a failed solve does not leave them
    // running.
    const int rc = model_hooks()->driver.optimize_internal(fixed, work);
    if (with_main) timer_stop(main0, work);
    timer_stop(&search->repair.repair_timer, work);
    return rc;
}

}  // namespace

// Solves the model with its integer columns fixed at the rounded x and, if the result passes the
// violation, lazy and quadratic checks, writes it to out and sets *ok. Ending without a point is
// not an error: it returns 0 with *ok 0. *tried tells whether a solve was started, and *lp_status
// stays -1 until one has reported a status.
int repair_by_fixed_lp(MipSearch *search, const double *x, double *out, int32_t source,
                       int mode, int kind, int *ok, int *tried, int *lp_status,
                       WorkCounter *work) {
    *ok = 0;
    *tried = 0;
    *lp_status = -1;
    const ModelData *d = search_data(search);
    if (d == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    MipCandidateRepair &r = search->repair;
    // Mode 0 is held to a time budget measured against the root search: with 1e9 elapsed there,
    // repairs stop once their own timer passes 2e8 + 1e8 = 3e8. Other modes skip this test.
    if (mode == 0) {
        const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        const double total = timer_elapsed(&root->timing.run_timer, work);
        if (timer_elapsed(&r.repair_timer, work) > 0.2 * total + 1e8) return 0;
    }
    // No pre-translation model is kept in this build: kind -1 always
    // works on the search's model, and kind 1 has nothing to work on.
    if (kind < 0) kind = repair_kind_choice(search, 0);
    if (kind != 0) return 0;

    const double tol = env->pv.FeasibilityTol;
    // The smaller of FeasibilityTol and 1e-6, so a loose tolerance does not loosen the limit of
    // 100 times this value: it is 1e-4 for a tolerance of 1e-6 or of 1e-2.
    const double accept = tol < 1e-6 ? tol : 1e-6;
    const int32_t n = d->num_vars;
    Model *fixed = nullptr;
    KSM_TRY(build_fixed_model(search, x, &fixed));
    Env *fenv = fixed->env;
    EnvArray<double> point;
    // Allocated on the search's environment rather than the copy's, because the point is still
    // read after the copy is destroyed.
    int rc = point.reserve(env, n > 0 ? n : 1);
    bool have_point = false;
    const int homogeneous = env->pv.BarHomogeneous;
    for (int retry = 0; rc == 0; retry++) {
        // Counts solves, not calls: a call that retries twice adds 3.
        r.repair_attempts += 1.0;
        *tried = 1;
        rc = solve_fixed(search, fixed, source, work);
        if (rc != 0) break;
        int status = 0;
        rc = KSMgetintattr(fixed, "Status", &status);
        if (rc != 0) break;
        *lp_status = status;
        double max_vio = 0.0;
        // Mode 1 also takes a suboptimal end, provided it holds a point.
        const bool solved = status == KSM_OPTIMAL || (mode == 1 && status == KSM_SUBOPTIMAL);
        if (solved) {
            rc = n > 0 ? KSMgetdblattrarray(fixed, "X", 0, n, point.data()) : 0;
            if (rc == ERR_DATA_NOT_AVAILABLE) {
                rc = 0;
                break;  // a suboptimal end without a point
            }
            if (rc != 0) break;
            rc = KSMgetdblattr(fixed, "MaxVio", &max_vio);
            if (rc != 0) break;
            if (!(max_vio > 100.0 * accept)) {
                have_point = true;
                break;
            }
        }
        const bool numeric = status == KSM_NUMERIC || (status == KSM_OPTIMAL && max_vio > 100.0 * accept);
        // With BarHomogeneous at -1 there may be two retries, the first switching the homogeneous
        // setting and the second forcing it on with more numeric focus. An explicit user setting
        // is respected, which leaves one retry with numeric focus.
        const int retries = homogeneous == -1 ? 2 : 1;
        if (!numeric || retry >= retries) break;
        r.repair_numeric_trouble += 1.0;
        RunSettings again = run_settings_keep();
        if (homogeneous == -1) {
            if (retry == 0) {
                again.lp.bar_homogeneous = fenv->pv.BarHomogeneous == 1 ? 0 : 1;
            } else {
                again.lp.bar_homogeneous = 1;
                again.lp.numeric_focus = 2;
            }
        } else {
            again.lp.numeric_focus = 2;
        }
        run_settings_apply(fenv, &again, nullptr);
    }
    // Reached by every way out of the loop, so the copy is released after errors as well.
    model_destroy(&fixed);
    if (rc != 0 || !have_point) return rc;

    int lazy = 0;
    // The fixed solve works on a copy of the model's rows, so its point still has to be tested
    // against the lazy rows; a violation drops it.
    KSM_TRY(activate_violated_lazy_rows(search, point.data(), 0, 0, &lazy));
    if (lazy) return 0;
    double qv = 0.0;
    int qi = -1;
    if (d->num_qconstrs > 0) KSM_TRY(solution_max_qconstr_violation(search->header.model, point.data(), &qv, &qi));
    // This limit uses FeasibilityTol itself, not the capped value used for the solve's own
    // violation.
    if (qv > 100.0 * tol) return 0;
    if (n > 0) std::memcpy(out, point.data(), sizeof(double) * size_t(n));
    *ok = 1;
    return 0;
}

namespace {

// Continuous values enter the signature where SOS, bilinear or function constraints make them
// matter beyond the linear rows; kind 2 leaves them out regardless.
bool signature_uses_continuous(const ModelData *d, int kind) {
    if (kind == 2) return false;
    return d->num_sos > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0 || d->num_nlfunc > 0;
}

bool list_holds(const double *list, int32_t count, double value) {
    // Exact equality is enough, since the same values summed in the same order give the same
    // double.
    for (int32_t i = 0; i < count; i++)
        if (list[i] == value) return true;
    return false;
}

NodeDeferredBuffer *node_buffer(MipNode *node) {
    return node != nullptr && node->record != nullptr ? node->record->deferred : nullptr;
}

}  // namespace

// The signature is a weighted sum over the columns on which x and y agree bit for bit. It counts
// as new if it is in neither the node's deferred list nor the search's list of this kind. An
// unknown kind or a missing model gives 0, so nothing gets recorded for it.
int point_signature_is_new(MipNode *node, MipSearch *search, const double *x, const double *y,
                           int kind, double *signature) {
    const ModelData *d = search_data(search);
    *signature = 0.0;
    if (d == nullptr || kind < 0 || kind >= MIP_SIGNATURE_KINDS) return 0;
    const bool continuous = signature_uses_continuous(d, kind);
    double sum = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        // Compares bits, so 0.0 and -0.0 count as different and the column is left out.
        if (std::memcmp(&x[j], &y[j], sizeof(double)) != 0) continue;
        double v = x[j];
        if (!model_type_integral(d->lin.vtype[j])) {
            if (!continuous) continue;
            // Continuous values enter in steps of a thousandth: 0.1234 becomes 123.
            v = std::floor(1000.0 * x[j] + 0.5);
        }
        // The added 0.5 lets a column agreed at zero contribute as well, and the divisor makes the
        // position count: value 1 in column 0 adds 1.5 / 2 = 0.75, value 0 in column 1 adds 0.5 /
        // 3.
        sum += (v + 0.5) / (j + 2.0);
    }
    *signature = sum;
    const NodeDeferredBuffer *buffer = node_buffer(node);
    if (buffer != nullptr && list_holds(buffer->sigs[kind].data(), buffer->sig_count[kind], sum))
        return 0;
    return list_holds(search->repair.sigs[kind].data(), search->repair.sig_count[kind], sum) ? 0 : 1;
}

int point_signature_record(MipNode *node, MipSearch *search, double signature, int kind) {
    const ModelData *d = search_data(search);
    if (d == nullptr || kind < 0 || kind >= MIP_SIGNATURE_KINDS) return 0;
    NodeDeferredBuffer *buffer = node_buffer(node);
    // With a deferred buffer the signature goes to the node's list and the search's shared list is
    // left untouched; otherwise it goes to the search's.
    int32_t &count = buffer != nullptr ? buffer->sig_count[kind] : search->repair.sig_count[kind];
    EnvArray<double> &list = buffer != nullptr ? buffer->sigs[kind] : search->repair.sigs[kind];
    // A list holds at most as many signatures as there are columns. Beyond that the signature is
    // dropped without an error, so the same point can be reported as new again.
    if (count >= d->num_vars) return 0;
    // The count rises after the list has grown, so a failed allocation leaves the list and its
    // count consistent.
    KSM_TRY(list.grow(search->header.env, count + 1));
    list[count++] = signature;
    return 0;
}

// Tests and records in one call, so a second call with the same points finds the signature unless
// the list was full. *is_new is set before recording and stays 1 even if recording fails.
int point_signature_check_and_record(MipNode *node, MipSearch *search, const double *x,
                                     const double *y, int kind, int *is_new) {
    double signature = 0.0;
    *is_new = point_signature_is_new(node, search, x, y, kind, &signature);
    if (*is_new) KSM_TRY(point_signature_record(node, search, signature, kind));
    return 0;
}
