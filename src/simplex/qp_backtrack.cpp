// The history backtrack of the QP simplex (basis_install.h).  When the
// basis of the QP simplex turns out singular after it has made iterations,
// the basis installation steps the KKT basis back by undoing the pivots
// that the QP simplex recorded in its history, down to a restart point
// chosen by a score, instead of patching the basis with slacks alone.
//
// The restart point is the entry, among all but the newest, with the
// lowest score: entries count up from 100 along the history, and from 0
// again at the first pivot after a full computation of the basic values,
// so points shortly after a fresh factorization score low; an entry that
// neither started a sequence nor was made while changes were pending, and
// one that did both, cost 500 more.  After the undo, the shifts of the QP
// simplex are dropped (the bounds and costs of the program come back from
// the model data) and the basis header is rebuilt from the statuses.
#include <algorithm>
#include <cstdint>

#include "model/model.h"
#include "simplex/basis_install.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_work.h"

namespace {

// Flags added to the entering variable's old status in the history.
constexpr int32_t HIST_FIRST_AFTER_FULL = 2000;  // first pivot after a full computation
constexpr int32_t HIST_CHANGES_PENDING = 200;    // the change list was not empty
constexpr int32_t HIST_SEQUENCE_START = 20;      // no driving variable: the pivot started a sequence

// The entering variable's old status of a history code.
int32_t history_old_status(int32_t code) {
    if (code >= 1001) code -= HIST_FIRST_AFTER_FULL;
    if (code >= 101) code -= HIST_CHANGES_PENDING;
    if (code >= 11) code -= HIST_SEQUENCE_START;
    return code;
}

// The entries 0 .. window-1 that may become the restart point; the newer
// ones are always undone.
int32_t backtrack_window(int32_t len, int32_t N) {
    if (len > std::max(20, N / 5)) return len - std::min(len / 10, N / 10);
    return len - 2;
}

// The restart point among entries 0 .. window-1: the lowest score, the
// later entry among equals.
int32_t backtrack_restart_point(const int32_t *codes, int32_t window) {
    int32_t run = 100;
    int32_t best = -1;
    int64_t best_score = 0;
    for (int32_t i = 0; i < window; i++) {
        int32_t c = codes[i];
        if (c > 1000) {
            run = 0;
            c -= HIST_FIRST_AFTER_FULL;
        } else {
            run += 1;
        }
        int64_t score = run;
        if (c > 200) {
            score += 500;
            c -= HIST_CHANGES_PENDING;
        }
        if (c < 10) score += 500;
        if (best < 0 || score <= best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

int qp_basis_backtrack(SimplexWork *sw) {
    QpWork *qp = sw != nullptr ? sw->qp_work : nullptr;
    int32_t *head = sw != nullptr ? simplex_basis_header(sw) : nullptr;
    if (qp == nullptr || head == nullptr || qp->history_entering == nullptr) return 0;
    const int32_t N = sw->lp.num_cols;
    const int32_t n = qp->cols;
    const int32_t m = qp->rows;
    int32_t *status = sw->basis.status;
    const int32_t len = qp->history_count;

    // The restart point.
    const int32_t window = backtrack_window(len, N);
    if (window < 3) return 0;
    const int32_t a = backtrack_restart_point(qp->history_status, window);

    // A pivot made but not recorded is undone first.
    const int32_t enter = sw->basis.enter_var;
    if (enter != qp->history_entering[len - 1]) {
        if (sw->basis.leave_pos >= 0 && sw->basis.leave_var >= 0) {
            if (enter < 0 || status[enter] < 0) return 0;
            status[sw->basis.leave_var] = status[enter];
        }
        if (enter >= 0) status[enter] = qp->entering_status;
    }

    // Undo the pivots from the newest down to the restart point.
    for (int32_t j = len - 1; j >= a; j--) {
        const int32_t v = qp->history_entering[j];
        const int32_t other = qp->history_leaving[j];
        if (other >= 0) status[other] = status[v];
        status[v] = history_old_status(qp->history_status[j]);
    }

    // The sequence to resume: the partner of the restart pivot's
    // entering variable is parked when that pivot continued a sequence
    // with no changes pending; a restart pivot that started a sequence
    // resumes none.
    const bool dual_mode = qp_dual_mode(qp);
    int32_t e = qp->history_status[a];
    if (e >= 1001) e -= HIST_FIRST_AFTER_FULL;
    bool find_pairs = true;
    if (e <= 9) {
        if (sw->basis.parked_list == nullptr || sw->basis.parked_count >= sw->basis.stmp_fixes)
            return 0;
        sw->basis.parked_list[sw->basis.parked_count++] =
            qp_complement(N, qp->history_entering[a]);
    } else {
        const int32_t e2 = e < 101 ? e : e - HIST_CHANGES_PENDING;
        if (e2 >= 11) {
            qp->driving = -1;
            find_pairs = false;
        }
    }
    if (find_pairs) {
        // A pair with both members basic holds the driving variable (its
        // dual member in primal mode, its primal member in dual mode); a
        // pair with both members nonbasic the variable that left last (the
        // slack s_k of a multiplier pair in primal mode, the slack d_i of a
        // column pair in dual mode, else the column).
        int32_t both_basic = N, both_nonbasic = N;
        for (int32_t j = 0; j < N && both_basic == N; j++)
            if (status[j] >= 0 && status[j + N] >= 0) both_basic = j;
        for (int32_t j = 0; j < N && both_nonbasic == N; j++)
            if (status[j] < 0 && status[j + N] < 0) both_nonbasic = j;
        // Without such a pair there is no driving variable and no last
        // leaving variable (-1, not a variable numbered from N).
        if (both_basic == N)
            qp->driving = -1;
        else
            qp->driving = (dual_mode != (both_basic < n)) ? both_basic + N : both_basic;
        const bool complement_leaves =
            (!dual_mode && both_nonbasic >= n) || (dual_mode && both_nonbasic < n);
        if (both_nonbasic == N)
            sw->basis.leave_var = -1;
        else
            sw->basis.leave_var = complement_leaves ? both_nonbasic + N : both_nonbasic;
    }

    // The bounds and costs of the program, without shifts.
    const ModelData *d = sw->model != nullptr ? sw->model->data : nullptr;
    if (d != nullptr && d->num_vars >= n) {
        for (int32_t j = 0; j < n; j++) {
            if (sw->lp.rhs != d->lin.obj) sw->lp.rhs[j] = qp_objective_factor(sw->lp.obj_scale) * d->lin.obj[j];
            if (sw->lp.lb != d->lin.lb) sw->lp.lb[j] = d->lin.lb[j];
            if (sw->lp.ub != d->lin.ub) sw->lp.ub[j] = d->lin.ub[j];
        }
    }
    for (int32_t j = 0; j < n; j++)
        if (status[j] < 0 && sw->lp.ub[j] - sw->lp.lb[j] <= sw->run.fix_tol)
            status[j] = NONBASIC_WIDE_LOWER;
    for (int32_t i = 0; i < m; i++) {
        const int32_t k = N + n + i;
        sw->lp.lb[k] = 0.0;
        if (sw->lp.ub[k] < sw->lp.inf_bound) {
            sw->lp.ub[k] = 0.0;
            if (status[k] < 0) status[k] = NONBASIC_WIDE_LOWER;
        }
    }

    // Pricing and counters; the change list is dropped.
    if (sw->run.pricing < 0 && sw->pricing.pricing_rule != 2) sw->pricing.pricing_rule = 2;
    sw->ratio.degen_mark = sw->ratio.degen_count;
    sw->ratio.degen_mark_iter = sw->stats.iterations;
    sw->run.shift_offset = 0.0;
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
    qp->entering_value = 0.0;
    qp->entering_slope = 0.0;
    qp->history_count = a;
    if (qp->change_slot != nullptr && sw->basis.superbasic_idx != nullptr)
        for (int32_t k = 0; k < sw->basis.superbasic_count; k++) {
            const int32_t v = sw->basis.superbasic_idx[k];
            if (v >= 0 && v < 2 * N) qp->change_slot[v] = -1;
        }
    qp->target = -1;
    sw->basis.superbasic_count = 0;

    // The header from the statuses: complete only when every position
    // holds exactly one basic variable.
    for (int32_t p = 0; p < N; p++) head[p] = -1;
    int32_t basic = 0;
    for (int32_t j = 0; j < 2 * N; j++) {
        const int32_t p = status[j];
        if (p < 0) continue;
        if (p >= N || head[p] >= 0) return 0;
        head[p] = j;
        basic++;
    }
    return basic == N ? 1 : 0;
}
