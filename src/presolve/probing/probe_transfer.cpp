// The transfer of probing results to the working model: links, bounds
// and fixings, rows proven to be equalities, and conflict pairs from the
// literal records (probe_driver_internal.h).
#include <cmath>

#include "kestrum_c.h"
#include "presolve/aggregation/column_substitution.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_driver_internal.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/env.h"

// Edits ws->links.col in place, so the workspace's links are no longer complete after the call.
// *substituted holds the number that decides whether the row activities are rebuilt.
int probe_transfer_links(Env *env, PresolveModel *pm, ProbeWorkspace *ws, int32_t *substituted,
                         WorkCounter *counter) {
    *substituted = 0;
    if (ws->links.count <= 0) return 0;
    for (int32_t j = 0; j < ws->n_cols_total; j++) {
        work_counter_charge(counter, 2.0);
        // A column whose workspace interval is narrower than 1e-10 is as good as fixed, so its
        // link is withdrawn with -1 before the substitution reads the array; probe_transfer_bounds
        // can carry it over as a fixing.
        if (ws->ub[j] - ws->lb[j] < 1e-10) ws->links.col[j] = -1;
    }
    // Links name working-model columns only; the map covers them.
    KSM_TRY(presolve_substitute(pm, env, -1, nullptr, ws->links.col, ws->links.slope,
                                ws->links.offset, 0, substituted));
    if (*substituted > 0) presolve_compute_row_activity(pm, env, 0, nullptr);
    return 0;
}

// Compares workspace and model bounds column by column and copies only improvements above 1e-6, so
// numerical noise neither marks columns nor counts as a change. Returns KSM_INFEASIBLE at the
// first crossed column, with the bounds copied so far left in the model.
int probe_transfer_bounds(Env *env, PresolveModel *pm, const ProbeWorkspace *ws,
                          WorkCounter *counter) {
    const double itol = env->pv.IntFeasTol;
    const double ftol = env->pv.FeasibilityTol;
    const int32_t n = ws->n_cols < pm->num_cols ? ws->n_cols : pm->num_cols;
    bool changed = false;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0) continue;
        work_counter_charge(counter, 5.0);
        const bool integer = pm->col_type != nullptr && pm->col_type[j] != 'C';
        if (ws->lb[j] > pm->col_lb[j] + 1e-6) {
            // The tolerance comes off before rounding up, so noise cannot push an integer bound
            // one too far: with itol 1e-5, 1.000004 gives 1, not 2, while 0.3 gives 1.
            pm->col_lb[j] = integer ? std::ceil(ws->lb[j] - itol) : ws->lb[j];
            presolve_mark_col(pm->worklist, j);
            pm->counts.bound_changes++;
            changed = true;
        }
        if (ws->ub[j] < pm->col_ub[j] - 1e-6) {
            pm->col_ub[j] = integer ? std::floor(ws->ub[j] + itol) : ws->ub[j];
            presolve_mark_col(pm->worklist, j);
            pm->counts.bound_changes++;
            changed = true;
        }
        // This must precede the fixing below, whose condition crossed bounds also meet. A binary
        // that failed both probes arrives as lb 1 and ub 0, and 1 > 0.000001 reports it here.
        if (pm->col_lb[j] > pm->col_ub[j] + 1e-6) {
            pm->infeas.col = j;
            return KSM_INFEASIBLE;
        }
        // Also reached by bounds that cross by up to 1e-6, which count as equal within tolerance.
        if (pm->col_lb[j] > pm->col_ub[j] - 1e-10)
            KSM_TRY(presolve_fix_near_fixed_col(env, pm, j, ftol));
    }
    // One rebuild after the loop covers all the copied bounds.
    if (changed) presolve_compute_row_activity(pm, env, 0, nullptr);
    return 0;
}

// Workspace rows are numbered by selection: position i there is model row sel_rows[i].
void probe_transfer_equalities(PresolveModel *pm, const ProbeWorkspace *ws,
                               const int32_t *sel_rows) {
    for (int32_t i = 0; i < ws->n_sel_rows; i++) {
        const int32_t r = sel_rows[i];
        if (ws->row_sense[i] != '=' || pm->row_len[r] < 0 || pm->row_sense[r] == '=') continue;
        pm->row_sense[r] = '=';
        pm->counts.ineqs_to_eqs++;
        presolve_mark_row(pm->worklist, r);
    }
}

namespace {

// A literal's column is live with both values open in the working model.
bool literal_open(const PresolveModel *pm, int32_t code) {
    const int32_t k = clique_lit_col(code);
    return k >= 0 && k < pm->num_cols && pm->col_len[k] >= 0 && pm->col_lb[k] < 0.5 &&
           pm->col_ub[k] > 0.5;
}

}  // namespace

int probe_add_clique_pairs(Env *env, PresolveModel *pm, PresolveCliqueTable *table,
                           ProbeJob *jobs, int32_t T, int64_t *pairs, WorkCounter *counter) {
    *pairs = 0;
    for (int32_t t = 0; t < T; t++) {
        const ProbeWorkspace *w = jobs[t].ws;
        if (w == nullptr || w->fixings.ofs == nullptr || w->fixings.lits == nullptr) continue;
        // Literal records exist only for candidates the search got to, and record k belongs to
        // cands[k], so the order of cands must be unchanged since the search.
        const int32_t probed = w->fixings.n_probed < jobs[t].n_cands ? w->fixings.n_probed : jobs[t].n_cands;
        // Reset for each worker: a full table ends this worker's records, and the next worker
        // still tries its own.
        int full = 0;
        for (int32_t k = 0; k < probed && !full; k++) {
            work_counter_charge(counter, 4.0);
            const int32_t c = jobs[t].cands[k];
            if (c < 0 || c >= w->n_cols || c >= pm->num_cols || pm->col_len[c] < 0 ||
                pm->col_lb[c] > 0.5 || pm->col_ub[c] < 0.5)
                continue;
            // Down probe: x_c = 0 makes each listed literal false, so ~c
            // and the literal are never both true; then the up probe.
            for (int side = 0; side < 2 && !full; side++) {
                // Each candidate owns two adjacent ranges: for k = 3 the down probe spans ofs[6]
                // to ofs[7] and the up probe ofs[7] to ofs[8], ends excluded.
                const int32_t probe_lit = side == 0 ? ~c : c;
                for (int64_t p = w->fixings.ofs[2 * k + side]; p < w->fixings.ofs[2 * k + side + 1];
                     p++) {
                    work_counter_charge(counter, 3.0);
                    const int32_t lit = w->fixings.lits[p];
                    // A literal whose column has since been fixed or removed has no choice left to
                    // exclude.
                    if (!literal_open(pm, lit)) continue;
                    KSM_TRY(presolve_clique_add_pair(env, pm, table, probe_lit, lit, 0, &full,
                                                     counter));
                    // Leaves before the increment, so *pairs omits the attempt that found the
                    // table full.
                    if (full) break;
                    (*pairs)++;
                }
            }
        }
    }
    return 0;
}
