// Conflict analysis of an infeasible traced propagation: the failed
// constraint is resolved backwards along the trail against the reasons of
// the newest trailed bounds its minimum activity rests on, until at most
// one such bound is left.
#include <algorithm>
#include <cmath>

#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO_TOL = 1e-10;

void clear_row(PropagationWork *pw, const double *lb, const double *ub, WorkCounter *work) {
    const int32_t n = pw->num_cols;
    for (int32_t k = 0; k < pw->row_listed; k++) pw->row_coef[pw->row_cols[k]] = 0.0;
    work_counter_charge(work, 2.0 * pw->row_listed);
    pw->row_listed = 0;
    pw->row_nonzeros = 0;
    pw->row_rhs = 0.0;
    pw->row_tag = 0;
    pw->row_min_act = 0.0;
    heap_clear(pw->bound_heap);
    std::copy(lb, lb + n, pw->restored_lb.data());
    std::copy(ub, ub + n, pw->restored_ub.data());
}

void open_step(PropagationWork *pw) {
    pw->saved_nonzeros = pw->row_nonzeros;
    pw->saved_rhs = pw->row_rhs;
    pw->saved_tag = pw->row_tag;
    pw->saved_min_activity = pw->row_min_act;
}

void close_step(PropagationWork *pw) {
    for (int32_t k = 0; k < pw->saved_count; k++) pw->saved_coef[pw->saved_cols[k]] = 0.0;
    pw->saved_count = 0;
    pw->saved_nonzeros = -1;
    pw->saved_rhs = 1e101;
    pw->saved_tag = -1;
    pw->saved_min_activity = 1e101;
}

// Puts back the coefficients and figures from before the open step.  The
// bound heap is not restored: nothing reads it after a failed step.
void undo_step(PropagationWork *pw) {
    for (int32_t k = 0; k < pw->saved_count; k++) {
        const int32_t j = pw->saved_cols[k];
        pw->row_coef[j] = pw->saved_coef[j];
    }
    pw->row_nonzeros = pw->saved_nonzeros;
    pw->row_rhs = pw->saved_rhs;
    pw->row_tag = pw->saved_tag;
    pw->row_min_act = pw->saved_min_activity;
    close_step(pw);
}

// The coefficient of column j in the reason's constraint as it was used
// (times ep); 1 work unit per position passed.
double reason_coefficient(const ReasonRow &row, int32_t j, double ep, WorkCounter *work) {
    if (row.kind == REASON_IMPLICATION) {
        if (row.len == 0) return 0.0;
        if (row.bounded == j) {
            work_counter_charge(work, 1.0);
            return ep;
        }
        work_counter_charge(work, 2.0);
        return row.binary == j ? -ep * row.slope : 0.0;
    }
    if (row.kind == REASON_CLIQUE) {
        for (int32_t k = 0; k < row.len; k++) {
            const int32_t lit = row.literals[k];
            if (lit == j) return ep;
            if (lit == ~j) return -ep;
        }
        return 0.0;
    }
    for (int32_t k = 0; k < row.len; k++) {
        if (row.cols[k] == j) {
            work_counter_charge(work, k + 1);
            return ep * row.coefs[k];
        }
    }
    work_counter_charge(work, row.len);
    return 0.0;
}

// Replaces the conflict row by its strengthened form over the global
// bounds; the row is left as it is when the derivation keeps nothing.
int strengthen_row(PropagationWork *pw, const ConflictGlobals *g, const double *lb,
                   const double *ub, WorkCounter *work) {
    int32_t len = 0;
    for (int32_t k = 0; k < pw->row_listed; k++) {
        const int32_t j = pw->row_cols[k];
        const double c = pw->row_coef[j];
        if (c == CONFLICT_ZERO_MARK) continue;
        pw->cut_cols[len] = j;
        pw->cut_coefs[len++] = c;
    }
    work_counter_charge(work, 4.0 * pw->row_listed);
    double rhs = pw->row_rhs;
    int changed = 0;
    DerivedRow derived{.len = len, .ind = pw->cut_cols.data(), .val = pw->cut_coefs.data(),
                       .rhs = rhs, .lb = g->lb, .ub = g->ub, .vtype = g->types};
    KSM_TRY(derive_cut_from_row(g->env, &derived, 0, CUT_DERIVE_ONE_PASS, &changed, work));
    len = derived.len;
    rhs = derived.rhs;
    if (!changed || len == 0) return 0;
    // The derived right-hand side first: a coefficient of the derived row
    // too small to keep moves its weight into it on the way in.
    pw->row_rhs = rhs;
    uint8_t *mark = pw->cut_mark.data();
    for (int32_t k = 0; k < len; k++) mark[pw->cut_cols[k]] = 1;
    const int32_t listed = pw->row_listed;
    for (int32_t k = 0; k < listed; k++) {
        const int32_t j = pw->row_cols[k];
        const double c = pw->row_coef[j];
        if (!mark[j] && c != CONFLICT_ZERO_MARK) conflict_row_add_term(pw, g, lb, ub, j, -c);
    }
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = pw->cut_cols[k];
        mark[j] = 0;
        const double c = pw->row_coef[j] == CONFLICT_ZERO_MARK ? 0.0 : pw->row_coef[j];
        conflict_row_add_term(pw, g, lb, ub, j, pw->cut_coefs[k] - c);
    }
    work_counter_charge(work, 2.0 * (listed + len));
    return 0;
}

bool reason_is_row(const ReasonRow &row) {
    return row.kind == REASON_ROW || row.kind == REASON_SEARCH_LEARNED ||
           row.kind == REASON_WORKER_LEARNED;
}

// One resolution step on trail entry i of column j; *ok 0 when it failed
// (and was undone).
int resolve(PropagationTarget *t, const ConflictGlobals *g, int32_t i, int32_t j, int *ok,
            WorkCounter *work) {
    PropagationWork *pw = t->trail;
    const double *lb = t->lb;
    const double *ub = t->ub;
    *ok = 0;
    open_step(pw);
    int32_t r = pw->entry_reason[i];
    double ep = 1.0;
    if (r < 0) {
        r = ~r;
        ep = -1.0;
    }
    const ReasonRow row = propagation_reason_row(t->search, t->worker_rows, r);
    const double gj = pw->row_coef[j] == CONFLICT_ZERO_MARK ? 0.0 : pw->row_coef[j];
    const double a = reason_coefficient(row, j, ep, work);
    int added = 0;
    if (reason_is_row(row) && g->types[j] != 'C' && std::fabs(a) > 0.001 &&
        std::fabs(gj / a) < 10000.0) {
        const double scale = row.kind == REASON_ROW ? std::fabs(a) * ep : std::fabs(a);
        KSM_TRY(conflict_row_add_rounded(pw, g, lb, ub, &row, scale, j, std::fabs(gj), &added,
                                         work));
    }
    if (!added) {
        const double q = a != 0.0 ? -gj / a : 0.0;
        if (!(q > 1e-4 && q < 1e4)) {
            undo_step(pw);
            return 0;
        }
        conflict_row_add_reason(pw, g, t->search, t->worker_rows, lb, ub, r, q * ep, work);
        if (std::fabs(pw->row_coef[j]) > ZERO_TOL && pw->row_coef[j] != CONFLICT_ZERO_MARK) {
            undo_step(pw);
            return 0;
        }
    }
    KSM_TRY(strengthen_row(pw, g, lb, ub, work));
    if (!(pw->row_min_act - pw->row_rhs > 1e-6)) {
        undo_step(pw);
        return 0;
    }
    close_step(pw);
    *ok = 1;
    return 0;
}

// The conflict row, which holds in the whole tree, goes to the worker's
// learned rows.  When learning it tightened global bounds, the caller's
// bound arrays that must stay within the global bounds follow them.
int learn_row(PropagationTarget *t, const ConflictGlobals *g, WorkCounter *work) {
    PropagationWork *pw = t->trail;
    int added = 0;
    int32_t nchanged = 0;
    const NodeProof proof{.vec = pw->row_coef.data(),
                          .rhs = pw->row_rhs,
                          .scale = 1.0,
                          .nlist = pw->row_listed,
                          .list = pw->row_cols.data(),
                          .tag = pw->row_tag + 1};
    KSM_TRY(learned_rows_extract_at_node(t->worker_context, t->search, t->node, g, &proof, &added,
                                         &nchanged, work));
    if (nchanged == 0) return 0;
    const int32_t n = pw->num_cols;
    const GlobalBoundPairs &pairs = t->global_pairs;
    for (double *lower : pairs.lower) {
        if (lower == nullptr) continue;
        for (int32_t j = 0; j < n; j++) lower[j] = std::max(lower[j], g->lb[j]);
    }
    for (double *upper : pairs.upper) {
        if (upper == nullptr) continue;
        for (int32_t j = 0; j < n; j++) upper[j] = std::min(upper[j], g->ub[j]);
    }
    return 0;
}

int analyze(PropagationTarget *t, const ConflictGlobals *g, int *found, WorkCounter *work) {
    PropagationWork *pw = t->trail;
    const double *lb = t->lb;
    const double *ub = t->ub;
    const int32_t n = pw->num_cols;
    clear_row(pw, lb, ub, work);

    const int32_t c = pw->conflict_reason;
    const double d = pw->conflict_multiplier > 0.0 ? 1.0 : -1.0;
    const ReasonRow row = propagation_reason_row(t->search, t->worker_rows, c);
    int added = 0;
    if (reason_is_row(row)) {
        int32_t best = -1;
        int32_t best_entry = -1;
        double best_coef = 0.0;
        for (int32_t k = 0; k < row.len; k++) {
            const int32_t e = pw->last_entry[row.cols[k]];
            if (e > best_entry) {
                best_entry = e;
                best = row.cols[k];
                best_coef = row.coefs[k];
            }
        }
        work_counter_charge(work, 2.0 * row.len);
        if (best >= 0 && g->types[best] != 'C' && std::fabs(best_coef) > 0.001)
            KSM_TRY(conflict_row_add_rounded(pw, g, lb, ub, &row, std::fabs(best_coef) * d, -1,
                                             0.0, &added, work));
    }
    if (!added) conflict_row_add_reason(pw, g, t->search, t->worker_rows, lb, ub, c, d, work);
    if (pw->bound_heap->size == 0) return 0;

    bool progress = false;
    int32_t walked = 0;
    for (int32_t i = pw->trail_length - 1; i >= 0; i--) {
        walked++;
        const int32_t k = pw->entry_key[i];
        const int32_t j = k % n;
        if (k < n)
            pw->restored_ub[j] = pw->entry_old_bound[i];
        else
            pw->restored_lb[j] = pw->entry_old_bound[i];
        bool stop = false;
        if (heap_top(pw->bound_heap) == k) {
            int ok = 0;
            KSM_TRY(resolve(t, g, i, j, &ok, work));
            if (!ok) {
                stop = true;
            } else {
                progress = true;
                if (pw->bound_heap->size < 2) stop = true;
            }
        }
        pw->last_entry[k] = pw->entry_prev[i];
        if (stop) break;
    }
    work_counter_charge(work, 5.0 * walked);
    if (!progress || pw->row_nonzeros > n / 5 + 20) return 0;
    *found = 1;
    if (t->worker_context != nullptr && t->search != nullptr) KSM_TRY(learn_row(t, g, work));
    return 0;
}

}  // namespace

int conflict_analyze(PropagationTarget *t, const ConflictGlobals *g, int *found,
                     WorkCounter *work) {
    *found = 0;
    PropagationWork *pw = t->trail;
    if (pw == nullptr || pw->conflict_reason == -1) return 0;
    // The work of the analysis goes to the context's Timer; one that is
    // already running is left running.
    Timer *timer = t->worker_context != nullptr && work != nullptr ? &t->worker_context->timer
                                                                   : nullptr;
    const bool started = timer != nullptr && !timer->running;
    if (started) timer_start(timer, work);
    const int rc = analyze(t, g, found, work);
    if (started) timer_stop(timer, work);
    return rc;
}
