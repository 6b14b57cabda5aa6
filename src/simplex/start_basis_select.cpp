// The simplex side of the start basis selection: the input record filled
// from the workspace, the progress line and the install of the basis.
#include "simplex/start_basis_select.h"

#include <cstdint>

#include "kestrum_c.h"
#include "model/simplex_codes.h"
#include "presolve/dependent/start_basis.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/precision_dispatch.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// A pivot tolerance the selection cannot use as its small-line tolerance
// is replaced by this one.
constexpr double DEFAULT_SMALL_TOL = 0.1;

// One progress line of the crossover log with the count chosen so far
// (throttled by simplex_log).
void log_selection(CrossoverBasisInput *in, WorkCounter *counter) {
    SimplexWork *w = static_cast<SimplexWork *>(in->simplex);
    simplex_log(w, *in->chosen, w->run.objective, w->pricing.primal_infeas_sum,
                w->pricing.dual_infeas_sum, 2, 0, counter);
}

}  // namespace

int simplex_basis_from_selection(CrossoverBasisInput *in, const int32_t *row_count,
                                 const int32_t *col_count) {
    SimplexWork *w = static_cast<SimplexWork *>(in->simplex);
    const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
    int32_t *head = simplex_basis_header(w);
    int32_t pos = 0;
    int32_t selected = 0;
    for (uint32_t k = 0; k < in->num_candidates && pos < m; k++) {
        if (col_count[k] >= 0) continue;
        const int32_t v = in->candidates[k];
        w->basis.status[v] = pos;
        if (head != nullptr) head[pos] = v;
        pos++;
        selected++;
    }
    for (int32_t i = 0; i < m && pos < m; i++) {
        if (row_count[i] < 0) continue;
        w->basis.status[n + i] = pos;
        if (head != nullptr) head[pos] = n + i;
        pos++;
    }
    if (selected > 0) {
        w->factor.refactor_request = REFACTOR_LIMIT;
        if (w->arrays_d.lu != nullptr) w->arrays_d.lu->fresh = 0;
        if (w->arrays_x.lu != nullptr) w->arrays_x.lu->fresh = 0;
        w->basis.start_basis_intact = 0;
    }
    *in->chosen = selected;
    return 0;
}

int simplex_select_start_basis(SimplexWork *w, const int32_t *candidates, int32_t count,
                               uint32_t dense_permission, int32_t mode, WorkCounter *counter) {
    if (w == nullptr || (count > 0 && candidates == nullptr)) return ERR_NULL_ARGUMENT;
    if (count < 0) return ERR_INVALID_ARGUMENT;
    Env *env = work_env(w);
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
    CrossoverBasisInput in{};
    in.num_constrs = m;
    in.num_vars = n;
    in.col_beg = w->lp.col_start;
    in.col_cnt = w->lp.col_len;
    in.col_ind = w->lp.row_ind;
    in.col_val = w->lp.values;
    in.num_candidates = static_cast<uint32_t>(count);
    in.candidates = candidates;
    in.dense_permission = dense_permission;
    in.mode = mode;
    in.simplex = w;
    in.status = &w->status;
    in.chosen = &w->stats.iterations;
    in.markowitz_tol = &w->factor.markowitz_tol;
    in.pivot_tol = w->ratio.pivot_tol;
    if (!(in.pivot_tol > 0.0) || in.pivot_tol > 0.999) in.pivot_tol = DEFAULT_SMALL_TOL;
    // The workspace's marks (n + m entries, zero between uses) hold every
    // line of the selection when the candidates are no more than n + m.
    in.int_scratch = static_cast<int64_t>(count) <= static_cast<int64_t>(n) + m ? w->marks : nullptr;
    in.log_progress = log_selection;
    in.install_basis = simplex_basis_from_selection;
    *in.chosen = 0.0;

    int status = 0;
    KSM_TRY(simplex_callback_result(presolve_select_start_basis(&in, env, counter), &status));
    if (status != 0) {
        w->status = status;
        return 0;
    }
    if (w->status != KSM_LOADED) return 0;
    // The count selected, past the throttle of the progress lines.
    const double last = w->run.last_log_iter > 0.0 ? w->run.last_log_iter : 0.0;
    simplex_log(w, last + 1.0, w->run.objective, w->pricing.primal_infeas_sum,
                w->pricing.dual_infeas_sum, 2, 1, counter);
    return 0;
}
