// The progress measure, the progress line and the stop test of the presolve
// loops (presolve_progress.h).
#include "presolve/kernel/presolve_progress.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The increase of a counter since the snapshot, in 64 bits: the counters
// are 32-bit and their differences and sums must not wrap.
int64_t increase(int32_t now, int32_t then) { return int64_t(now) - int64_t(then); }

// Whether the MIP search may restart on a presolved model: an iteration
// budget for the restarts, presolve on, and no equality slacks asked for.
bool restart_allowed(const Env *env) {
    return env->pv.KEST_PAR_MIPLIM < 1e100 && env->pv.Presolve != 0 &&
           env->pv.KEST_PAR_PREMAKEEQ == 0.0;
}

// Copies the running totals, not differences since a snapshot, into whatever progress record the
// callback context points at. Without a context or an attached record there is nobody to inform
// and nothing is written.
void refresh_callback_progress(Env *env, const PresolveModel *pm) {
    CallbackContext *ctx = env->callbacks.callback_context;
    if (ctx == nullptr || ctx->presolve_progress == nullptr) return;
    auto *p = static_cast<CallbackPresolveProgress *>(ctx->presolve_progress);
    p->cols_removed = pm->counts.cols_removed;
    p->rows_removed = pm->counts.rows_removed;
    p->sense_changed = pm->counts.ineqs_to_eqs;
    p->bounds_tightened = pm->counts.bound_changes;
    p->coefs_changed = pm->counts.coef_changes;
}

}  // namespace

// Stores sizes and running totals by value, so that presolve_progress_since can subtract them
// later. A counter that is to enter the measure has to be copied here too; the nonzero count is
// not, because the measure divides by its current value.
void presolve_progress_snapshot(const PresolveModel *pm, PresolveProgress *out) {
    out->num_cols = pm->num_cols;
    out->num_rows = pm->num_rows;
    out->num_sos = pm->sos.count;
    out->num_qconstrs = pm->qc.count;
    out->cols_removed = pm->counts.cols_removed;
    out->rows_removed = pm->counts.rows_removed;
    out->ineqs_to_eqs = pm->counts.ineqs_to_eqs;
    out->coef_changes = pm->counts.coef_changes;
    out->bound_changes = pm->counts.bound_changes;
    out->col_transforms = pm->counts.col_transforms;
    out->sos_removed = pm->counts.sos_removed;
    out->sos_changes = pm->counts.sos_changes;
    out->qconstrs_removed = pm->counts.qconstrs_removed;
    out->qobj_changes = pm->counts.qobj_changes;
    out->pwl_changes = pm->counts.pwl_changes;
    out->genconstrs_removed = pm->counts.genconstrs_removed;
    out->nl_removed = pm->counts.nl_removed;
}

// Adds up weighted shares of the model that went away or changed since the snapshot. Example: 100
// columns and 50 rows at the snapshot, none removed; later num_cols is 102, cols_removed 12 and
// rows_removed 5. Then dc = (100 - 102) + 12 = 10 and dr = 5, giving 10/100 + 5/50 = 0.2.
double presolve_progress_since(const PresolveModel *pm, const PresolveProgress *s) {
    // Net removals: columns or rows that presolve added count against the
    // ones it removed.
    const int64_t dc = std::max<int64_t>(
        0, increase(s->num_cols, pm->num_cols) + increase(pm->counts.cols_removed, s->cols_removed));
    const int64_t dr = std::max<int64_t>(
        0, increase(s->num_rows, pm->num_rows) + increase(pm->counts.rows_removed, s->rows_removed));
    const int64_t ds = std::max<int64_t>(
        0, increase(s->num_sos, pm->sos.count) + increase(pm->counts.sos_removed, s->sos_removed));
    const int64_t dq =
        std::max<int64_t>(0, increase(s->num_qconstrs, pm->qc.count) +
                                 increase(pm->counts.qconstrs_removed, s->qconstrs_removed));
    // The divisors are what was still live at the snapshot, since the size counts include removed
    // rows and columns. Each is held at 1 or more, so an emptied model does not divide by zero.
    const int64_t live_rows = int64_t(s->num_rows) + s->num_sos + s->num_qconstrs -
                              (int64_t(s->rows_removed) + s->sos_removed + s->qconstrs_removed);
    const double a = double(std::max<int64_t>(1, live_rows));
    const double b = double(std::max<int64_t>(1, int64_t(s->num_cols) - s->cols_removed));
    const double n = double(std::max<int64_t>(1, pm->num_nonzeros));
    const int64_t other_removed = increase(pm->counts.genconstrs_removed, s->genconstrs_removed) +
                                  increase(pm->counts.nl_removed, s->nl_removed);
    const int64_t small_changes = increase(pm->counts.bound_changes, s->bound_changes) +
                                  increase(pm->counts.col_transforms, s->col_transforms) +
                                  increase(pm->counts.qobj_changes, s->qobj_changes) +
                                  increase(pm->counts.pwl_changes, s->pwl_changes);
    // A removal weighs 1, an inequality turned equality 0.5, and the small changes far less, so
    // that many tightened bounds do not pass for real reduction: with b = 100, 100 bound changes
    // add only 0.0001.
    return double(dc) / b + double(dr + ds + dq + other_removed) / a +
           (0.5 * double(increase(pm->counts.ineqs_to_eqs, s->ineqs_to_eqs)) +
            0.001 * double(increase(pm->counts.sos_changes, s->sos_changes))) /
               a +
           0.1 * double(increase(pm->counts.coef_changes, s->coef_changes)) / n +
           0.0001 * double(small_changes) / b;
}

// The context keeps a pointer into the slot, so the slot must stay alive and in place until
// presolve_callback_detach. The previous pointer is saved, which lets an inner presolve run attach
// its own slot and give the outer one back. Without a context the slot stays unattached and
// detaching does nothing.
void presolve_callback_attach(Env *env, PresolveCallbackSlot *slot) {
    *slot = PresolveCallbackSlot{};
    CallbackContext *ctx = env->callbacks.callback_context;
    if (ctx == nullptr) return;
    slot->saved = ctx->presolve_progress;
    ctx->presolve_progress = &slot->progress;
    slot->attached = 1;
}

void presolve_callback_detach(Env *env, PresolveCallbackSlot *slot) {
    if (!slot->attached) return;
    CallbackContext *ctx = env->callbacks.callback_context;
    // Restored only while the context still points at this slot, so nested slots have to be
    // detached in reverse order of attaching.
    if (ctx != nullptr && ctx->presolve_progress == &slot->progress)
        ctx->presolve_progress = slot->saved;
    slot->attached = 0;
}

int presolve_log_progress(Env *env, PresolveModel *pm) {
    if (env->context.presolve_quiet == 0) {
        // The cheap reading rereads the clock only every so much work; the
        // general-constraint phase does little work per step and reads it
        // every time.
        const double t = pm->gencon.phase == 1 ? timer_snapshot(&pm->clock.timer, pm->work)
                                                  : timer_seconds(&pm->clock.timer, pm->work);
        // At least 1, which also keeps the divisions below away from zero.
        const double interval = double(std::max(1, env->pv.DisplayInterval));
        // Prints when the time has crossed a multiple of the interval, not when a full interval
        // has passed since the last line. With interval 5 and a last line at 4.0, a reading of 5.2
        // prints (1 > 0), 9.9 does not (1 = 1), and 10.1 does.
        if (std::floor(t / interval) > std::floor(pm->clock.last_progress_time / interval)) {
            if (pm->gencon.phase == 1) {
                pm->clock.last_progress_time = t;
                log_printf(env, "Preprocessing general constraints (presolve time = %.0fs)...\n",
                           t);
            } else {
                const double now = timer_snapshot(&pm->clock.timer, pm->work);
                pm->clock.last_progress_time = now;
                log_printf(env, "%s removed %d rows and %d columns (presolve time = %.0fs)...\n",
                           env->context.root_relaxation_sense != 0 ? "Root relaxation presolve"
                                                                   : "Presolve",
                           pm->counts.rows_removed, pm->counts.cols_removed, now);
            }
        }
    }
    // Done in quiet mode too, and before the callback runs, so that the callback sees current
    // counts. Its return value goes straight back to the caller.
    refresh_callback_progress(env, pm);
    return invoke_user_callback(env, nullptr, CB_WHERE_PRESOLVE, nullptr, pm->work);
}

// Reports through three channels: the return value for a limit, *early_stop for a restart that
// looks worthwhile, and a negative pass_limit for a used-up work budget. A null early_stop skips
// the restart test.
int presolve_check_stop(Env *env, PresolveModel *pm, int *early_stop) {
    if (early_stop != nullptr) {
        const int64_t rows_gone = int64_t(pm->counts.sos_removed) + pm->counts.rows_removed +
                                  pm->counts.qconstrs_removed + pm->counts.genconstrs_removed + pm->counts.nl_removed;
        const int64_t rows_all = int64_t(pm->sos.count) + pm->num_rows + pm->qc.count +
                                 pm->gencon.count + pm->nl.num_funcs;
        // The constant keeps small models out: 100000 columns need more than 90000 removed, while
        // at 50000 the bar is 50000 itself, which removals cannot exceed.
        const bool most_removed =
            double(pm->counts.cols_removed) > 0.8 * double(pm->num_cols) + 10000.0 ||
            double(rows_gone) > 0.8 * double(rows_all) + 10000.0;
        *early_stop = env->pv.KEST_PAR_PRERESTART != 0 && env->run.presolve_no_restart == 0 &&
                              pm->nl.graph == nullptr &&
                              restart_allowed(env) && most_removed
                          ? 1
                          : 0;
    }
    const int limit = check_limits(env, pm->work);
    if (limit != 0) return limit;
    // Running out of budget is no error: 0 is still returned, and callers must look at pass_limit
    // to notice it.
    if (pm->work->work - pm->clock.work_start > pm->settings.work_budget) pm->settings.pass_limit = -1;
    poll_user_callback_work(env, pm->work);
    return 0;
}

PresolveTick presolve_tick_start(const PresolveModel *pm) {
    PresolveTick tick{};
    tick.last = pm->work != nullptr ? pm->work->work : 0.0;
    return tick;
}

// Meant for calling often inside long loops: until enough work has gathered it only clears the
// flags and returns. The flags describe this call alone, and after a nonzero return early and
// spent are still false.
int presolve_tick(Env *env, PresolveModel *pm, PresolveTick *tick) {
    constexpr double TICK_WORK = 1e7;
    tick->due = pm->work != nullptr && pm->work->work - tick->last > TICK_WORK;
    tick->early = false;
    tick->spent = false;
    if (!tick->due) return 0;
    // Moved forward before logging and checking, so work charged by those two already counts
    // towards the next tick. With last at 2e7, a counter at 2.9e7 is not due and one at 3.1e7 is.
    tick->last = pm->work->work;
    KSM_TRY(presolve_log_progress(env, pm));
    int early = 0;
    KSM_TRY(presolve_check_stop(env, pm, &early));
    tick->early = early != 0;
    tick->spent = pm->settings.pass_limit < 0;
    return 0;
}

int presolve_log_and_check_stop(Env *env, PresolveModel *pm) {
    KSM_TRY(presolve_log_progress(env, pm));
    return presolve_check_stop(env, pm, nullptr);
}

// Allocates nothing; it only judges whether a table of this size is in proportion to the model and
// within both memory limits.
bool presolve_table_fits(Env *env, const PresolveModel *pm, double bytes) {
    // The larger of the original and current dimension counts, so a table is not refused merely
    // because the working model has fewer columns or rows than the original.
    const double cols = std::max<double>(pm->load.orig_cols, pm->num_cols);
    const double rows = std::max<double>(pm->load.orig_rows, pm->num_rows);
    const double entries = cols + rows + double(pm->num_nonzeros);
    // Written as a negated comparison so that a NaN size is refused as well, before the conversion
    // to an integer below, which is undefined for NaN or for values too large.
    if (!(bytes <= PRESOLVE_TABLE_BYTES_PER_ENTRY * entries)) return false;
    const uint64_t extra = uint64_t(bytes);
    return mem_limit_reached(env, extra) == 0 && soft_mem_limit_reached(env, extra) == 0;
}
