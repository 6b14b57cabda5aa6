// The QP simplex loop (qp_simplex.h).
//
// One iteration: bring the factor in line with the last pivot, bring the
// basic values up to date and classify the positions (qp_basic_values.h),
// move the objective, end the violations or remove the shifts when none is
// left, watch accuracy and stalling, log and poll, then choose the
// entering variable (the complement of the variable that left last while a
// complementary sequence runs, the next change-list entry, or the
// complement of the most violated basic variable), run the ratio test
// (qp_ratio.h) and make the pivot or the bound flip, recording it in the
// pivot history that the basis installation backtracks on a singular
// basis.
#include "simplex/qp_simplex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_basic_values.h"
#include "simplex/qp_objective.h"
#include "simplex/qp_ratio.h"
#include "simplex/qp_work.h"
#include "simplex/refactor_control.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// History code flags (read back by the basis backtrack).
constexpr int32_t HIST_SEQUENCE_START = 20;
constexpr int32_t HIST_CHANGES_PENDING = 200;
constexpr int32_t HIST_FIRST_AFTER_FULL = 2000;
// Retries of an apparently infeasible step with the other member of the
// pair, per iteration.
constexpr int QP_INFEASIBLE_RETRIES = 10;

struct QpRun {
    Model *model;
    Env *env;
    SimplexWork *sw;
    QpWork *qp;
    WorkCounter *wc;
    int32_t N;
    int32_t n;
    bool dual() const { return qp_dual_mode(qp); }
};

bool has_shifts(const QpWork *qp) { return qp->primal_shifts > 0.0 || qp->dual_shifts > 0.0; }

// Live entries of the change list; trailing dead entries are dropped, and
// a list of dead entries only is emptied.
int32_t change_list_live(SimplexWork *sw) {
    int32_t live = 0;
    for (int32_t k = 0; k < sw->basis.superbasic_count; k++)
        if (sw->basis.superbasic_idx[k] >= 0) live++;
    if (live == 0) sw->basis.superbasic_count = 0;
    return live;
}

// Value of a KKT variable: its basic value, else the bound it rests at
// (zero when free).
template <typename Real>
double var_value(const SimplexWork *sw, int32_t j) {
    const int32_t st = sw->basis.status[j];
    if (st >= 0) return static_cast<double>(simplex_arrays<Real>(sw)->xb[st]);
    const double inf = sw->lp.inf_bound;
    switch (st) {
        case NONBASIC_AT_LOWER:
        case NONBASIC_WIDE_LOWER:
            return sw->lp.lb[j] > -inf ? sw->lp.lb[j] : 0.0;
        case NONBASIC_AT_UPPER:
        case NONBASIC_WIDE_UPPER:
            return sw->lp.ub[j] < inf ? sw->lp.ub[j] : 0.0;
        default:
            return 0.0;
    }
}

// The value and the objective slope of the pair of variable j: its primal
// member's value, and d_i for an x_i or -y_k for an s_k.
template <typename Real>
void pair_value_slope(const QpRun &r, int32_t j, double *value, double *slope) {
    const int32_t p = qp_primal_member(r.n, r.N, j);
    const int32_t d = qp_complement(r.N, p);
    *value = var_value<Real>(r.sw, p);
    const double dv = var_value<Real>(r.sw, d);
    *slope = p < r.n ? dv : -dv;
}

// The violation of basic variable j's own condition in the current mode:
// the sign condition of a dual variable in primal mode, the bounds of a
// primal variable in dual mode.
template <typename Real>
double own_violation(const QpRun &r, int32_t j) {
    const SimplexWork *sw = r.sw;
    const double w = var_value<Real>(sw, j);
    if (qp_is_primal(r.n, r.N, j)) {
        double v = 0.0;
        if (sw->lp.lb[j] > -sw->lp.inf_bound) v = std::max(v, sw->lp.lb[j] - w);
        if (sw->lp.ub[j] < sw->lp.inf_bound) v = std::max(v, w - sw->lp.ub[j]);
        return v;
    }
    if (qp_is_y(r.n, r.N, j)) {
        double v = 0.0;
        if (sw->lp.ub[j] < sw->lp.inf_bound) v = std::max(v, w - sw->lp.ub[j]);
        if (sw->lp.lb[j] > -sw->lp.inf_bound) v = std::max(v, sw->lp.lb[j] - w);
        return v;
    }
    // d_i: its sign follows the status of x_i.
    const int32_t x = j - r.N;
    switch (sw->basis.status[x]) {
        case NONBASIC_AT_LOWER:
            return std::max(0.0, -w);
        case NONBASIC_AT_UPPER:
        case NONBASIC_WIDE_UPPER:
            return std::max(0.0, w);
        case NONBASIC_FREE:
            return std::fabs(w);
        default:
            return 0.0;
    }
}

// Removes the shifts of the mode, or stops when the run is to end at this
// refactorization.
template <typename Real>
void unshift_or_quit(QpRun &r) {
    if (simplex_quit_after_refactor(r.sw) != 0)
        r.sw->status = SIMPLEX_STATUS_QUIT_AT_REFACTOR;
    else
        qp_unshift<Real>(r.sw);
}

// Drops compacted-out entries of the entering column (|value| at most
// zero_tol).  Returns the largest absolute entry.
template <typename Real>
double compact_column(SparseVectorT<Real> *col, int32_t m, double zero_tol) {
    double big = 0.0;
    if (col->count < 0) {
        for (int32_t p = 0; p < m; p++) {
            const double a = std::fabs(static_cast<double>(col->val[p]));
            if (a <= zero_tol)
                col->val[p] = 0;
            else
                big = std::max(big, a);
        }
        return big;
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < col->count; k++) {
        const double a = std::fabs(static_cast<double>(col->val[k]));
        if (a <= zero_tol) continue;
        big = std::max(big, a);
        col->idx[kept] = col->idx[k];
        col->val[kept] = col->val[k];
        kept++;
    }
    col->count = kept;
    return big;
}

// The entry of basis position p in the column (0 when absent), and its
// slot through *slot (-1 when absent).
template <typename Real>
Real column_entry(const SparseVectorT<Real> *col, int32_t p, int32_t *slot) {
    *slot = -1;
    if (p < 0) return 0;
    if (col->count < 0) {
        *slot = p;
        return col->val[p];
    }
    for (int32_t k = 0; k < col->count; k++)
        if (col->idx[k] == p) {
            *slot = k;
            return col->val[k];
        }
    return 0;
}

template <typename Real>
void negate_column(SparseVectorT<Real> *col, int32_t m) {
    const int32_t cnt = col->count < 0 ? m : col->count;
    for (int32_t k = 0; k < cnt; k++) col->val[k] = -col->val[k];
}

// Keeps basis position p out of the next choice of the driving variable.
void exclude_position(SimplexWork *sw, int32_t p) {
    if (p >= 0 && p < sw->lp.num_rows) sw->pricing.row_state[p] = QP_POS_OTHER_MET;
}

// Takes change-list entry k as the target: its variable is returned, its
// slot cleared and the list kept compact.
int32_t consume_change(QpRun &r, int32_t k) {
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    const int32_t v = sw->basis.superbasic_idx[k];
    const double a = sw->basis.superbasic_val[k];
    const int32_t last = sw->basis.superbasic_count - 1;
    if (k != last) {
        sw->basis.superbasic_idx[k] = sw->basis.superbasic_idx[last];
        sw->basis.superbasic_val[k] = sw->basis.superbasic_val[last];
        const int32_t moved = sw->basis.superbasic_idx[k];
        if (moved >= 0) qp->change_slot[moved] = k;
    }
    sw->basis.superbasic_count = last;
    qp->change_slot[v] = -1;
    qp->target = v;
    qp->target_change = a == 0.0 ? 1e-50 : a;
    return v;
}

// The basis position chosen from the violation list (-1 none),
// after the exclusions.
int32_t choose_violated(QpRun &r) {
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    const int32_t N = r.N;
    int32_t *status = sw->basis.status;
    uint8_t *flags = sw->pricing.row_state;

    // Exclusions: the exclusion list of the basis installation and the
    // marked variables.
    int32_t kept = 0;
    for (int32_t k = 0; k < sw->basis.parked_count; k++) {
        const int32_t v = sw->basis.parked_list[k];
        if (v < 0 || v >= 2 * N) continue;
        const int32_t c = qp_complement(N, v);
        if (status[v] < 0 && status[c] >= 0) {
            exclude_position(sw, status[c]);
            sw->basis.parked_list[kept++] = c;
        }
    }
    sw->basis.parked_count = kept;
    for (int32_t k = 0; k < qp->marked_count; k++) {
        const int32_t v = qp->marked[k];
        if (v < 0 || v >= 2 * N) continue;
        const int32_t c = qp_complement(N, v);
        if (status[c] >= 0) exclude_position(sw, status[c]);
    }

    // The list, thinned; the largest violation above half the threshold.
    const double threshold = qp->violation_threshold;
    int32_t best = -1;
    double best_v = 0.0;
    int32_t count = 0;
    for (int32_t k = 0; k < qp->violation_count; k++) {
        const int32_t p = qp->violation_list[k];
        const uint8_t f = flags[p];
        if (f >= QP_POS_BLOCKING) {
            flags[p] = static_cast<uint8_t>(f & ~3u);
            continue;
        }
        if (f == QP_POS_OTHER_MET || f == QP_POS_LISTED_MET) {
            flags[p] = QP_POS_OTHER_MET;
            continue;
        }
        if (qp->violation[p] < threshold) {
            flags[p] = QP_POS_VIOLATED;
            continue;
        }
        qp->violation_list[count++] = p;
        if (qp->violation[p] > 0.5 * threshold && qp->violation[p] > best_v) {
            best = p;
            best_v = qp->violation[p];
        }
    }
    qp->violation_count = count;
    if (count > 0) return best;

    // An empty list: list what reaches a tenth of the threshold.
    qp->violation_threshold = 0.1 * threshold;
    const int32_t m = sw->lp.num_rows;
    for (int32_t p = 0; p < m; p++) {
        if (flags[p] != QP_POS_VIOLATED || !(qp->violation[p] > 0.0)) continue;
        if (qp->violation[p] < qp->violation_threshold) continue;
        flags[p] = QP_POS_LISTED;
        qp->violation_list[qp->violation_count++] = p;
        if (qp->violation[p] > best_v) {
            best = p;
            best_v = qp->violation[p];
        }
    }
    if (best >= 0) return best;
    for (int32_t p = 0; p < m; p++) {
        if (flags[p] != QP_POS_VIOLATED) continue;
        if (qp->violation[p] > best_v) {
            best = p;
            best_v = qp->violation[p];
        }
    }
    if (best >= 0) {
        flags[best] = QP_POS_LISTED;
        qp->violation_list[qp->violation_count++] = best;
        qp->violation_threshold = best_v;
        return best;
    }
    qp->violation_threshold = 1e-13;
    return -1;
}

// The direction code of the entering variable when it does not
// continue a sequence and is not a change-list target.
int direction_by_status(const QpRun &r, int32_t e, double complement_value) {
    const SimplexWork *sw = r.sw;
    const int32_t st = sw->basis.status[e];
    if (st == NONBASIC_AT_LOWER) return QP_DIR_UP;
    if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER) return QP_DIR_DOWN;
    if (st != NONBASIC_FREE) return QP_DIR_NONE;
    const int32_t c = qp_complement(r.N, e);
    const int32_t cs = sw->basis.status[c];
    int count;
    if (cs == NONBASIC_AT_UPPER || cs == NONBASIC_WIDE_UPPER)
        count = 1;
    else if (cs == NONBASIC_AT_LOWER)
        count = 0;
    else if (cs >= 0) {
        // A basic primal complement moves back within its bounds: down
        // unless it lies below its lower bound, so always down when it has
        // only an upper one.  A reduced cost d_i has no bounds of its own in
        // the KKT system; beside a free x_i its condition is d_i = 0, so its
        // sign decides (moving x_i down lowers d_i).
        const double inf = sw->lp.inf_bound;
        if (sw->lp.lb[c] > -inf)
            count = complement_value >= sw->lp.lb[c] ? 1 : 0;
        else if (qp_is_primal(r.n, r.N, c) && sw->lp.ub[c] < inf)
            count = 1;
        else
            count = complement_value >= 0.0 ? 1 : 0;
    } else
        return QP_DIR_EITHER;
    return qp_is_s(r.n, r.N, c) ? 1 - count : count;
}

// The status a variable takes when it leaves the basis.  value
// is its value before the step, pivot its column entry, u the first-pass
// bound of the ratio test.
template <typename Real>
int32_t leaving_status(QpRun &r, int32_t v, int32_t pos, double pivot, double u) {
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    Real *xb = simplex_arrays<Real>(sw)->xb;
    const double value = static_cast<double>(xb[pos]);
    const double lb = sw->lp.lb[v], ub = sw->lp.ub[v];
    const double inf = sw->lp.inf_bound;
    const bool fixed = ub - lb <= sw->run.fix_tol;
    const bool dual = r.dual();
    const bool primal_var = qp_is_primal(r.n, r.N, v);

    if (v == qp->target) {
        if (qp_is_d(r.n, r.N, v)) return NONBASIC_FREE;
        if (fixed) return NONBASIC_WIDE_LOWER;
        if (lb <= -inf && ub >= inf) return NONBASIC_FREE;
        if (value < lb) return NONBASIC_AT_LOWER;
        if (value > ub) return NONBASIC_AT_UPPER;
        return 2.0 * value < lb + ub ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
    }
    if (primal_var && fixed) {
        if (!(u < 0.0)) return NONBASIC_WIDE_LOWER;
        const int32_t st = value < lb ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        if (!dual) {
            if (st == NONBASIC_AT_LOWER)
                sw->lp.lb[v] = value;
            else
                sw->lp.ub[v] = value;
            qp->primal_shifts += 1.0;
        }
        return sw->lp.lb[v] > value ? NONBASIC_WIDE_LOWER : st;
    }
    if (primal_var && v == qp->driving) {
        if (lb <= -inf && ub >= inf) return NONBASIC_FREE;
        return 2.0 * value < lb + ub ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
    }
    if (primal_var) {
        const int32_t st = pivot > 0.0 ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        if (u < 0.0 && !dual) {
            if (st == NONBASIC_AT_LOWER)
                sw->lp.lb[v] = value;
            else
                sw->lp.ub[v] = value;
            qp->primal_shifts += 1.0;
        }
        return st;
    }
    if (qp_is_d(r.n, r.N, v)) {
        if (u < 0.0 && dual && value != 0.0) {
            sw->lp.rhs[v - r.N] -= value;
            xb[pos] = 0;
            qp->dual_shifts += 1.0;
        }
        return NONBASIC_FREE;
    }
    // y_k.
    if (fixed) return NONBASIC_WIDE_LOWER;
    if (lb <= -inf && ub >= inf) return NONBASIC_FREE;
    if (u < 0.0 && dual && value != 0.0) {
        const int64_t b = sw->lp.col_start[v];
        for (int64_t k = b; k < b + sw->lp.col_len[v]; k++)
            sw->lp.rhs[sw->lp.row_ind[k]] -= sw->lp.values[k] * value;
        xb[pos] = 0;
        qp->dual_shifts += 1.0;
    }
    return NONBASIC_AT_UPPER;
}

// The stall test after a full computation.
template <typename Real>
void stall_check(QpRun &r) {
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    if (!(sw->stats.iterations > r.N) || !(sw->run.perturb_scaled > 0.0) ||
        sw->basis.superbasic_count != 0)
        return;
    const int32_t switches = sw->run.primdual_switch;
    const int32_t period =
        (qp->perturb_count < 3 && switches < 3) ? 5 : 5 * (switches + qp->perturb_count);
    if (period <= 0 || sw->factor.factor_count % period != 1) return;
    const bool dual = r.dual();
    const double obj = sw->run.objective;
    const double mark = sw->ratio.objective_mark;
    const double iters = sw->stats.iterations - sw->ratio.degen_mark_iter;
    const double degen = sw->ratio.degen_count - sw->ratio.degen_mark;
    bool stalled = iters > 0 && degen > 0.9 * iters;
    if (mark > -1e100) {
        const double gain = dual ? obj - mark : mark - obj;
        if (gain < (std::fabs(obj) + 1.0) * sw->run.zero_tol) stalled = true;
    }
    if (sw->run.cycle_count >= 31) stalled = true;
    if (!stalled) {
        sw->ratio.objective_mark =
            mark <= -1e100 ? obj : (dual ? std::max(mark, obj) : std::min(mark, obj));
        sw->ratio.degen_mark = sw->ratio.degen_count;
        sw->ratio.degen_mark_iter = sw->stats.iterations;
        return;
    }
    if (qp->perturb_count >= std::max(30, r.N)) {
        sw->status = KSM_NUMERIC;
        return;
    }
    qp_perturb<Real>(sw);
    sw->run.cycle_count = 0;
    qp->perturb_count += 1;
    if (dual)
        qp->dual_shifts += r.N;
    else
        qp->primal_shifts += r.N;
    sw->ratio.degen_mark = sw->ratio.degen_count;
    sw->ratio.degen_mark_iter = sw->stats.iterations;
}

// The history entry of a pivot or bound flip.
void history_append(QpWork *qp, int32_t entering, int32_t leaving, int32_t code) {
    if (qp->history_entering == nullptr || qp->history_capacity <= 0) return;
    if (qp->history_count >= qp->history_capacity) {
        const int32_t keep = qp->history_count / 2;
        const int32_t from = qp->history_count - keep;
        for (int32_t k = 0; k < keep; k++) {
            qp->history_entering[k] = qp->history_entering[from + k];
            qp->history_leaving[k] = qp->history_leaving[from + k];
            qp->history_status[k] = qp->history_status[from + k];
        }
        qp->history_count = keep;
    }
    const int32_t k = qp->history_count++;
    qp->history_entering[k] = entering;
    qp->history_leaving[k] = leaving;
    qp->history_status[k] = code;
}

// The cycling watch: the first entering variable after a reset, and the
// later entries at a multiple of its first period.
void cycle_watch(SimplexWork *sw, int32_t entering) {
    if (sw->run.cycle_var == -2) {
        sw->run.cycle_var = entering;
        sw->run.cycle_mark_iter = sw->stats.iterations;
        sw->run.cycle_period = 0;
    } else if (entering == sw->run.cycle_var) {
        const int32_t d = static_cast<int32_t>(sw->stats.iterations - sw->run.cycle_mark_iter);
        if (sw->run.cycle_period == 0)
            sw->run.cycle_period = d;
        else if (d > 0 && d % sw->run.cycle_period == 0)
            sw->run.cycle_count += 1;
    }
}

// Restores the bounds and costs of the program after a run that did not
// end optimal with shifts in force.
void restore_unshifted(QpRun &r) {
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    const ModelData *d = r.model->data;
    sw->run.shift_offset = 0.0;
    if (qp->primal_shifts > 0.0) {
        for (int32_t j = 0; j < r.n; j++) {
            sw->lp.lb[j] = d->lin.lb[j];
            sw->lp.ub[j] = d->lin.ub[j];
        }
        for (int32_t k = r.N + r.n; k < 2 * r.N; k++) {
            sw->lp.lb[k] = 0.0;
            if (sw->lp.ub[k] < sw->lp.inf_bound) sw->lp.ub[k] = 0.0;
        }
    }
    if (qp->dual_shifts > 0.0)
        for (int32_t j = 0; j < r.n; j++) sw->lp.rhs[j] = qp_objective_factor(sw->lp.obj_scale) * d->lin.obj[j];
}

// The iterations of the run.  0 or an error code; a step that ended the
// run with a final status or a refused basis sets *outcome.
template <typename Real>
int qp_iterate(QpRun &r, int restart, SimplexRunOutcome *outcome, int *final_status) {
    (void)restart;
    SimplexWork *sw = r.sw;
    QpWork *qp = r.qp;
    Env *env = r.env;
    WorkCounter *wc = r.wc;
    const int32_t N = r.N;
    const int32_t m = sw->lp.num_rows;
    int32_t *status = sw->basis.status;
    SimplexArrays<Real> *arr = simplex_arrays<Real>(sw);
    double last_line = -100.0;
    QpStep step{};
    step.kind = QP_STEP_NONE;
    int32_t last_entering = -1;
    int32_t last_column_count = 0;

    while (sw->status == KSM_LOADED) {
        sw->basis.start_flags |= 6;
        const double F = sw->run.feas_tol;

        // The factor.
        const int32_t factors_before = sw->factor.factor_count;
        const int32_t req = sw->factor.refactor_request;
        if (sw->basis.leave_pos >= 0 || (req != REFACTOR_NONE && req != REFACTOR_QP)) {
            int32_t installed = BASIS_INSTALL_DONE;
            KSM_TRY(basis_install_repeat<Real>(sw, wc, &installed));
            if (installed != BASIS_INSTALL_DONE) {
                simplex_install_end(installed, outcome, final_status);
                return 0;
            }
            sw->basis.leave_pos = -1;
            if (sw->status < SIMPLEX_STATUS_REQUEST_BOUND) break;
        }
        const bool refactored = sw->factor.factor_count != factors_before;
        if (refactored) qp->incremental = 0;
        // A request for the extended build that a test forces; only the
        // double build asks, and only when the escalation may switch.
        if (refactored && sw->extended == 0) {
            const EnvTestHooks *hooks = env_test_hooks(env);
            if (hooks->qp_extended_request != nullptr && hooks->qp_extended_request(r.model) != 0 &&
                simplex_extended_escalation(sw)) {
                sw->status = SIMPLEX_STATUS_EXTENDED;
                break;
            }
        }

        // Basic values and classification.
        QpValuesOutcome values{};
        KSM_TRY(qp_basic_values<Real>(sw, &step, &values, wc));
        const bool full = values.full != 0;
        step = QpStep{};
        step.kind = QP_STEP_NONE;

        // The driving pair.
        // A change-list target taken up inside a running sequence leaves
        // without ending it while the driving pair is still both basic:
        // the sequence goes on until the pair is complementary.
        const int32_t left = sw->basis.leave_var;
        if (qp->driving >= 0 && left >= 0) {
            const int32_t partner = qp_complement(N, qp->driving);
            if (left == qp->driving || left == partner ||
                (left == qp->target && status[partner] < 0)) {
                qp->driving = -1;
                qp->target = -1;
            } else if (left == qp->target) {
                qp->target = -1;
            }
        }
        const int32_t pair_var = qp->driving >= 0 ? qp->driving : left;
        double new_value = 0.0, new_slope = 0.0;
        if (pair_var >= 0 && pair_var < 2 * N) pair_value_slope<Real>(r, pair_var, &new_value, &new_slope);

        // The objective.
        if (!full) {
            if (sw->lp.obj_scale != 0.0)
                sw->run.objective += (qp->entering_slope + new_slope) * 0.5 *
                                     (new_value - qp->entering_value) / sw->lp.obj_scale;
        } else {
            sw->run.objective = qp_objective<Real>(sw);
        }
        qp->entering_value = new_value;
        qp->entering_slope = new_slope;
        if (has_shifts(qp) || change_list_live(sw) > 0) {
            qp->objective_valid = 0;
        } else if (r.dual() && qp->driving >= 0) {
            if (qp->objective_valid != -1 && qp_objective_valid<Real>(sw) == 0)
                qp->objective_valid = -1;
        } else {
            qp->objective_valid = 1;
            if (!full) sw->run.objective = qp_objective<Real>(sw);
        }

        bool to_log = false;
        // The end of the violations.
        if (qp->driving < 0 && qp->violation_count == 0 && change_list_live(sw) == 0) {
            if (!full) {
                if (!has_shifts(qp))
                    sw->factor.refactor_request = REFACTOR_OPTIMAL;
                else
                    unshift_or_quit<Real>(r);
            } else if (!has_shifts(qp)) {
                sw->status = KSM_OPTIMAL;
                qp->phase = 2;
            } else {
                qp_unshift<Real>(sw);
            }
            to_log = true;
        }

        if (!to_log) {
            if (!full) {
                // The accuracy check.
                if (last_entering >= 0 && status[last_entering] >= 0 &&
                    factor_update_count(sw) >= qp->accuracy_interval) {
                    const int32_t before = sw->factor.refactor_request;
                    int32_t interval = 50;
                    factor_check_accuracy<Real>(sw, last_entering, &interval, wc);
                    if (sw->status == KSM_NUMERIC) {
                        sw->status = KSM_LOADED;
                        to_log = true;
                    } else if (sw->factor.refactor_request != before &&
                               sw->factor.refactor_request != REFACTOR_NONE) {
                        qp->accuracy_interval = 20;
                    } else {
                        qp->accuracy_interval += interval;
                    }
                }
            } else {
                // Stalling; the violation threshold.
                stall_check<Real>(r);
                qp_violation_threshold<Real>(sw, values.largest_violation, qp->driving >= 0 ? 1 : 0,
                                             last_column_count);
            }
        }
        // The cutoff.
        if (!to_log && r.dual() && qp->objective_valid == 1 && sw->status == KSM_LOADED &&
            sw->run.objective > sw->run.cutoff)
            sw->status = KSM_CUTOFF;

        // Log, callback and limits.
        const double iter = sw->stats.iterations + sw->stats.prior_iterations;
        const double interval = sw->run.sdisp_interval;
        if ((interval > 0.0 && iter - last_line >= interval) ||
            (interval == 0.0 && iter - last_line >= 100.0 && refactored)) {
            const double pinf = r.dual() ? sw->pricing.primal_infeas_sum : 0.0;
            const double dinf = r.dual() ? 0.0 : sw->pricing.dual_infeas_sum;
            simplex_log(sw, iter, sw->run.objective * sw->lp.obj_sense, pinf, dinf, 0, 0, wc);
            last_line = iter;
        }
        KSM_TRY(simplex_user_callback(env, wc, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) return 0;
        int lim = env != nullptr ? check_limits(env, wc) : 0;
        if (lim == 0) simplex_check_limits(sw, wc, &lim);
        if (lim != 0) sw->status = lim;

        if (to_log || sw->factor.refactor_request != REFACTOR_NONE || sw->status != KSM_LOADED)
            continue;

        // The driving and entering variables.
        qp->driving_at_start = qp->driving;
        const int32_t changes_at_start = change_list_live(sw);
        int32_t entering = -1;
        bool amount_pending = false;  // the entering variable stands at target_change
        int32_t consumed = -1;        // the variable whose change entry was taken
        if (qp->driving < 0) {
            while (sw->basis.superbasic_count > 0 &&
                   sw->basis.superbasic_idx[sw->basis.superbasic_count - 1] < 0)
                sw->basis.superbasic_count -= 1;
            if (sw->basis.superbasic_count > 0) {
                entering = consume_change(r, sw->basis.superbasic_count - 1);
                consumed = entering;
                amount_pending = true;
            }
        } else if (left >= 0 && status[qp_complement(N, left)] < 0) {
            entering = qp_complement(N, left);
            const int32_t k = qp->change_slot[entering];
            if (k >= 0 && k < sw->basis.superbasic_count) {
                // The entry gives the point the entering variable starts
                // from.  A sequence that works off a target of its own keeps
                // it: that target's exit at its bound is what ends the
                // sequence (its driving variable is the target's
                // complement), and without it the sequence runs on.
                const int32_t own_target = qp->target;
                consumed = consume_change(r, k);
                amount_pending = true;
                if (own_target >= 0 && status[own_target] >= 0) qp->target = own_target;
            }
        } else {
            // A sequence without a nonbasic complement of the variable that
            // left last cannot go on.
            qp->driving = -1;
            qp->target = -1;
            qp->driving_at_start = -1;
        }
        if (entering < 0) {
            const int32_t p = choose_violated(r);
            if (p >= 0) entering = qp_complement(N, simplex_basis_header(sw)[p]);
        }
        if (entering < 0) {
            if (sw->basis.parked_count > 0) {
                sw->basis.parked_count = 0;
                sw->factor.refactor_request = REFACTOR_OPTIMAL;
            } else if (factor_update_count(sw) > 0) {
                sw->factor.refactor_request = REFACTOR_OPTIMAL;
            } else if (!has_shifts(qp)) {
                sw->status = KSM_OPTIMAL;
                qp->phase = 2;
            } else {
                unshift_or_quit<Real>(r);
            }
            continue;
        }
        if (!amount_pending) qp->target_change = 0.0;
        const int32_t drive0 = qp->driving_at_start;

        // 14-17: the entering column, the ratio test, and the retries of an
        // apparently infeasible step with the other member of the pair.
        QpRatioResult res{};
        int32_t drive_pos = -1;
        double drive_entry = 0.0;
        bool next_iteration = false;
        for (int attempt = 0;; attempt++) {
            // Start of a sequence.
            if (drive0 < 0) {
                double v = 0.0, s = 0.0;
                pair_value_slope<Real>(r, entering, &v, &s);
                if (qp_is_y(r.n, N, entering) || qp_is_d(r.n, N, entering)) s = 0.0;
                // A change-list target stands at its amount, not at its bound.
                if (amount_pending && qp_is_primal(r.n, N, entering)) v = qp->target_change;
                qp->entering_value = v;
                qp->entering_slope = s;
                const int32_t c = qp_complement(N, entering);
                qp->entering_gap = amount_pending ? 1e100
                                   : status[c] >= 0 ? own_violation<Real>(r, c)
                                                    : 0.0;
                if (factor_update_count(sw) > 0 && 0.1 * qp->error_estimate > qp->entering_gap) {
                    sw->factor.refactor_request = REFACTOR_LIMIT;
                    sw->basis.enter_var = -1;
                    sw->basis.leave_pos = -1;
                    qp->driving = -1;
                    next_iteration = true;
                    break;
                }
            }

            // The direction and the column.
            int dir;
            if (drive0 >= 0) {
                dir = qp->last_direction == 1 ? QP_DIR_DOWN : QP_DIR_UP;
            } else if (amount_pending && entering == qp->target) {
                const double a = qp->target_change;
                if (!r.dual())
                    dir = a >= 0.0 ? QP_DIR_DOWN : QP_DIR_UP;
                else
                    dir = a < sw->lp.lb[entering]   ? QP_DIR_UP
                          : a > sw->lp.ub[entering] ? QP_DIR_DOWN
                                                    : QP_DIR_NONE;
            } else {
                const int32_t c = qp_complement(N, entering);
                dir = direction_by_status(r, entering, var_value<Real>(sw, c));
            }
            sw->basis.enter_var = entering;
            factor_ftran_column<Real>(sw, dir == QP_DIR_DOWN ? 1 : 0, wc);
            if (qp->driving < 0) qp->driving = qp_complement(N, entering);
            SparseVectorT<Real> *col = arr->ftran_col;
            compact_column(col, m, sw->run.zero_tol);
            last_column_count = col->count < 0 ? m : col->count;
            drive_pos = status[qp->driving];
            int32_t slot = -1;
            drive_entry = static_cast<double>(column_entry(col, drive_pos, &slot));

            // The ratio test, and once more with a stricter tolerance
            // when the pivot is small against the column.
            const double tol = sw->ratio.pivot_tol;
            const int32_t sign0 = sw->basis.enter_dir;
            const int32_t driving0 = qp->driving, target0 = qp->target;
            if (qp_ratio_test<Real>(sw, dir, tol, drive_pos, static_cast<Real>(drive_entry), &res,
                                    wc) != 0) {
                *outcome = SIMPLEX_RUN_FINAL_STATUS;
                *final_status = KSM_NUMERIC;
                return 0;
            }
            if (sw->basis.leave_pos >= 0 && res.max_entry > 1.0) {
                const double tol2 = std::max(tol, 1e-12 * res.max_entry);
                double piv = std::fabs(sw->ratio.pivot_elem);
                if (sw->basis.leave_pos == drive_pos) piv *= 100.0;
                if (piv < tol2) {
                    const QpRatioResult res1 = res;
                    const int32_t leave1 = sw->basis.leave_pos, enter1 = sw->basis.enter_var;
                    const int32_t req1 = sw->factor.refactor_request, sign1 = sw->basis.enter_dir;
                    const int32_t driving1 = qp->driving, target1 = qp->target;
                    const double pivot1 = sw->ratio.pivot_elem;
                    if (sign1 != sign0) {
                        negate_column(col, m);
                        sw->basis.enter_dir = sign0;
                    }
                    qp->driving = driving0;
                    qp->target = target0;
                    const double entry = static_cast<double>(column_entry(col, drive_pos, &slot));
                    const int rc2 = qp_ratio_test<Real>(sw, dir, tol2, drive_pos,
                                                        static_cast<Real>(entry), &res, wc);
                    if (rc2 != 0 || sw->basis.leave_pos < 0) {
                        if (sw->basis.enter_dir != sign1) negate_column(col, m);
                        res = res1;
                        sw->basis.leave_pos = leave1;
                        sw->basis.enter_var = enter1;
                        sw->factor.refactor_request = req1;
                        sw->basis.enter_dir = sign1;
                        sw->ratio.pivot_elem = pivot1;
                        qp->driving = driving1;
                        qp->target = target1;
                    }
                }
            }
            // The driving entry as the column is now held.
            drive_entry = static_cast<double>(column_entry(col, drive_pos, &slot));
            if (sw->basis.enter_var < 0 || sw->factor.refactor_request != REFACTOR_NONE) {
                next_iteration = true;  // the test asked for a refactorization
                break;
            }
            if (sw->basis.leave_pos != -1) break;

            // No leaving position.
            qp_driving_release(N, qp, status);
            if (factor_update_count(sw) > 0) {
                sw->factor.refactor_request = REFACTOR_RAY;
                sw->basis.enter_var = -1;
                next_iteration = true;
                break;
            }
            if (!r.dual()) {
                sw->status = KSM_UNBOUNDED;
                next_iteration = true;
                break;
            }
            bool retry = false;
            if (drive0 >= 0 && changes_at_start == 0 && std::fabs(drive_entry) < 1e-10) {
                const double w = var_value<Real>(sw, drive0);
                if (w >= sw->lp.lb[drive0] - F && w <= sw->lp.ub[drive0] + F) retry = true;
            }
            if (!retry) {
                sw->status = KSM_INFEASIBLE;
                next_iteration = true;
                break;
            }
            if (attempt + 1 >= QP_INFEASIBLE_RETRIES) {
                sw->status = KSM_NUMERIC;
                next_iteration = true;
                break;
            }
            qp->driving = drive0;
            entering = qp_complement(N, entering);
        }
        if (next_iteration) {
            sw->basis.leave_pos = -1;
            continue;
        }

        SparseVectorT<Real> *col = arr->ftran_col;
        const bool first_after_full = qp->incremental == 0;
        const int32_t old_status = status[entering];
        // Whether the entering variable moved from a change amount (it may
        // not be the target: see the choice of the entering variable).
        const bool from_target = amount_pending && entering == consumed;
        int32_t leaving = -1;
        if (sw->basis.leave_pos >= 0) {
            // The pivot.
            const int32_t p = sw->basis.leave_pos;
            const double pivot = sw->ratio.pivot_elem;
            if (std::fabs(pivot) < 1e-6 && drive0 < 0 && factor_update_count(sw) > 0) {
                if (qp->driving >= 0 && status[qp->driving] >= 0)
                    exclude_position(sw, status[qp->driving]);
                qp->driving = -1;
                qp->target = -1;
                sw->basis.leave_pos = -1;
                sw->basis.enter_var = -1;
                continue;
            }
            int32_t *head = simplex_basis_header(sw);
            leaving = head[p];
            const double u = res.first_bound;
            const int32_t new_status = leaving_status<Real>(r, leaving, p, pivot, u);
            qp->entering_status = old_status;
            status[entering] = p;
            head[p] = entering;
            status[leaving] = new_status;
            sw->basis.leave_var = leaving;
            sw->basis.start_basis_intact = 0;
            sw->pricing.row_state[p] = QP_POS_BLOCKING;
            qp->error_estimate += std::fabs(res.step * res.max_entry) * qp->residual;
            const bool down_var = qp_is_x(r.n, leaving) || qp_is_d(r.n, N, leaving);
            qp->last_direction = ((pivot <= 0.0 && down_var) || (pivot > 0.0 && !down_var)) ? 1 : 0;
            if (std::fabs(res.step) < 0.1 * F) sw->ratio.degen_count += 1;
            step.kind = QP_STEP_PIVOT;
            step.leave_pos = p;
            step.leaving = leaving;
            step.pivot = pivot;
        } else {
            // The bound flip.
            const double lb = sw->lp.lb[entering], ub = sw->lp.ub[entering];
            if (drive0 < 0 && from_target) {
                const double a = qp->target_change;
                int32_t st;
                if (qp_is_d(r.n, N, entering))
                    st = NONBASIC_FREE;
                else if (ub - lb <= sw->run.fix_tol)
                    st = NONBASIC_WIDE_LOWER;
                else if (a < lb)
                    st = NONBASIC_AT_LOWER;
                else if (a > ub)
                    st = NONBASIC_AT_UPPER;
                else
                    st = old_status;
                status[entering] = st;
                qp->driving = -1;
                qp->target = -1;
            } else {
                if (qp->driving >= 0 && entering == qp_complement(N, qp->driving)) {
                    if (status[qp->driving] >= 0) exclude_position(sw, status[qp->driving]);
                    qp->driving = -1;
                    qp->target = -1;
                } else if (!r.dual() && drive0 < 0 && lb > -sw->lp.inf_bound &&
                           ub < sw->lp.inf_bound &&
                           (ub - lb) * std::fabs(drive_entry) > std::fabs(qp->entering_slope) + F) {
                    int32_t slot = -1;
                    column_entry(col, drive_pos, &slot);
                    if (slot >= 0) col->val[slot] = 0;
                }
                if (old_status == NONBASIC_AT_LOWER || old_status == NONBASIC_WIDE_LOWER)
                    status[entering] = NONBASIC_AT_UPPER;
                else if (old_status == NONBASIC_AT_UPPER || old_status == NONBASIC_WIDE_UPPER)
                    status[entering] = NONBASIC_AT_LOWER;
                sw->basis.leave_var = entering;
            }
            qp->entering_status = old_status;
            step.kind = QP_STEP_FLIP;
            step.leave_pos = -1;
            step.leaving = -1;
            step.pivot = 1e100;
            sw->basis.leave_pos = -1;
        }
        step.entering = entering;
        step.entering_status = old_status;
        step.negated = sw->basis.enter_dir;
        step.from_target = from_target ? 1 : 0;
        step.amount = from_target ? qp->target_change : 0.0;
        last_entering = entering;

        // Counting and the history.
        sw->stats.iterations += 1;
        sw->run.sdisp_iterations += 1;
        int32_t code = old_status;
        if (drive0 < 0) code += HIST_SEQUENCE_START;
        if (change_list_live(sw) > 0) code += HIST_CHANGES_PENDING;
        if (first_after_full) code += HIST_FIRST_AFTER_FULL;
        history_append(qp, entering, leaving, code);
        qp->incremental += 1;
        cycle_watch(sw, entering);

        // The next refactorization.
        if (sw->factor.refactor_request == REFACTOR_NONE && step.kind == QP_STEP_PIVOT) {
            const BasisFactorT<Real> *f = arr->lu;
            factor_check_refactor(f->updates, f->update_limit, f->u_size, f->l_size, m,
                                  f->update_work, f->eta_nnz, sw->factor.refactor_min_updates, sw,
                                  wc);
        }
    }
    return 0;
}

}  // namespace

template <typename Real>
int qp_simplex_run(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
                   int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model == nullptr || model->simplex == nullptr) return ERR_NULL_ARGUMENT;
    SimplexWork *sw = model->simplex;

    // Entry: the start, from the statuses when the factor holds a basis.
    const int32_t *start = factor_is_slack_basis(sw) == 0 ? sw->basis.status : nullptr;
    KSM_TRY(qp_simplex_start<Real>(model, start, restart, wc));
    sw->basis.start_flags |= 1;

    QpRun r{model, model->env, sw, sw->qp_work, wc, sw->lp.num_cols, sw->qp_work->cols};
    sw->basis.leave_var = -1;
    int rc = 0;
    if (sw->status == KSM_LOADED) rc = qp_iterate<Real>(r, restart, outcome, final_status);

    // Exit.
    if (rc == 0 && *outcome == SIMPLEX_RUN_NONE && sw->status == KSM_OPTIMAL) {
        sw->run.objective = qp_objective<Real>(sw);
        sw->run.obj_bound = sw->run.objective;
        return 0;
    }
    restore_unshifted(r);
    return rc;
}

int qp_simplex(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
               int *final_status) {
    return qp_simplex_run<double>(model, restart, wc, outcome, final_status);
}

int qp_simplex_ext(Model *model, int restart, WorkCounter *wc, SimplexRunOutcome *outcome,
                   int *final_status) {
    return qp_simplex_run<long double>(model, restart, wc, outcome, final_status);
}

template int qp_simplex_run<double>(Model *, int, WorkCounter *, SimplexRunOutcome *, int *);
template int qp_simplex_run<long double>(Model *, int, WorkCounter *, SimplexRunOutcome *, int *);
