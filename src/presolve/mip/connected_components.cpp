// Components of the working model solved as sub-models
// (connected_components.h).
#include "presolve/mip/connected_components.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/pwl_objective.h"
#include "model/row_matrix.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/row_col_tests.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "runtime/run_settings.h"
#include "runtime/sort.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

constexpr int64_t WEIGHT_CAP = 2000000000;
// After the timer is reached, components up to this weight are still
// solved while none has failed.
constexpr int32_t SMALL_WEIGHT = 500;
constexpr double THRESHOLD_TOL = 1e-10;
constexpr double WORK_PER_NZ = 1e5;
constexpr double TOP_LEVEL_WORK = 5e7;
constexpr double UNLIMITED_WORK_PER_NZ = 2e5;
constexpr double WORK_CAP = 3e11;

// The working model's view of the constraint numbering.
struct Numbering {
    int32_t n, m, s, q;
};

int32_t sos_size(const PresolveModel *pm, int32_t k) {
    return pm->sos.type[k] < 1 ? 0 : pm->sos.end[k] - pm->sos.begin[k];
}
int32_t qc_size(const PresolveModel *pm, int32_t k) {
    return (pm->qc.lin_end[k] - pm->qc.lin_begin[k]) + (pm->qc.quad_end[k] - pm->qc.quad_begin[k]);
}
// The size of constraint c: entries of a row (negative when removed),
// members of an SOS set (0 for a removed set), terms of a quadratic
// constraint.
int32_t cons_size(const PresolveModel *pm, const Numbering &nb, int32_t c) {
    if (c < nb.m) return pm->row_len[c];
    if (c < nb.m + nb.s) return sos_size(pm, c - nb.m);
    return qc_size(pm, c - nb.m - nb.s);
}
bool active(const PresolveModel *pm, int32_t j) { return j >= 0 && pm->col_len[j] >= 0; }
bool has_q_terms(const PresolveModel *pm, int32_t j) {
    const bool diag = pm->qobj.diag != nullptr && (pm->qobj.diag[j] != 0.0 || std::isnan(pm->qobj.diag[j]));
    return diag || (pm->qobj.count != nullptr && pm->qobj.count[j] > 0);
}

// The search state of presolve_find_components.
struct Search {
    PresolveModel *pm;
    Numbering nb;
    uint8_t *visited;          // n + m + s + q: columns, then constraints
    const int32_t *sos_start;  // per column: its SOS sets (null without sets)
    const int32_t *sos_list;
    const int32_t *qc_start;  // per column: its quadratic constraints
    const int32_t *qc_list;
    PresolveComponents *out;
    int32_t num_cols;  // placed so far
    int32_t num_cons;
    int64_t weight;  // of the component being grown
    double units;
};

void add_col(Search *S, int32_t j) {
    if (!active(S->pm, j) || S->visited[j]) return;
    S->visited[j] = 1;
    S->out->col_list[S->num_cols++] = j;
}
void add_cons(Search *S, int32_t c) {
    uint8_t &seen = S->visited[S->nb.n + c];
    if (seen) return;
    seen = 1;
    S->out->cons_list[S->num_cons++] = c;
    S->weight += std::max(cons_size(S->pm, S->nb, c), 0);
}

// The columns of constraint c.
void expand_cons(Search *S, int32_t c) {
    const PresolveModel *pm = S->pm;
    const Numbering &nb = S->nb;
    if (c < nb.m) {
        for (const PresolveNode *e = pm->row_head[c]; e != nullptr; e = e->next_in_row) {
            S->units += 2.0;
            if (e->column >= 0) add_col(S, e->column);
        }
    } else if (c < nb.m + nb.s) {
        const int32_t k = c - nb.m;
        for (int32_t p = pm->sos.begin[k]; p < pm->sos.end[k]; p++) add_col(S, pm->sos.member[p]);
        S->units += double(pm->sos.end[k] - pm->sos.begin[k]);
    } else {
        const int32_t k = c - nb.m - nb.s;
        for (int32_t p = pm->qc.lin_begin[k]; p < pm->qc.lin_end[k]; p++) add_col(S, pm->qc.lin_col[p]);
        for (int32_t p = pm->qc.quad_begin[k]; p < pm->qc.quad_end[k]; p++) {
            add_col(S, pm->qc.quad_col1[p]);
            add_col(S, pm->qc.quad_col2[p]);
        }
        S->units += double(qc_size(pm, k));
    }
}

// The constraints and quadratic objective partners of column j.
void expand_col(Search *S, int32_t j) {
    const PresolveModel *pm = S->pm;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        S->units += 2.0;
        if (e->column >= 0 && pm->row_len[e->row] >= 0) add_cons(S, e->row);
    }
    if (S->sos_start != nullptr)
        for (int32_t p = S->sos_start[j]; p < S->sos_start[j + 1]; p++)
            add_cons(S, S->nb.m + S->sos_list[p]);
    if (pm->qobj.count != nullptr && pm->qobj.start != nullptr && pm->qobj.index != nullptr)
        for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
            add_col(S, pm->qobj.index[p]);
    if (S->qc_start != nullptr)
        for (int32_t p = S->qc_start[j]; p < S->qc_start[j + 1]; p++)
            add_cons(S, S->nb.m + S->nb.s + S->qc_list[p]);
    S->units += 3.0;
}

// Grows the open component until no placed constraint or column is left
// unexpanded, and closes it.
void grow(Search *S, int32_t cons_pos, int32_t col_pos) {
    PresolveComponents *out = S->out;
    for (;;) {
        if (col_pos < S->num_cols) {
            expand_col(S, out->col_list[col_pos++]);
        } else if (cons_pos < S->num_cons) {
            expand_cons(S, out->cons_list[cons_pos++]);
        } else {
            break;
        }
    }
    out->weight[out->count] = int32_t(std::min(S->weight, WEIGHT_CAP));
    out->count++;
    out->col_start[out->count] = S->num_cols;
    out->cons_start[out->count] = S->num_cons;
}

// Per column, the live quadratic constraints holding it (a column may be
// listed twice for one constraint).
int qc_lists(Env *env, const PresolveModel *pm, int32_t n, EnvArray<int32_t> *start,
             EnvArray<int32_t> *list) {
    KSM_TRY(start->reserve_zeroed(env, int64_t(n) + 1));
    int32_t *st = start->data();
    auto each = [&](auto &&visit) {
        for (int32_t k = 0; k < pm->qc.count; k++) {
            for (int32_t p = pm->qc.lin_begin[k]; p < pm->qc.lin_end[k]; p++) visit(pm->qc.lin_col[p], k);
            for (int32_t p = pm->qc.quad_begin[k]; p < pm->qc.quad_end[k]; p++) {
                visit(pm->qc.quad_col1[p], k);
                if (pm->qc.quad_col2[p] != pm->qc.quad_col1[p]) visit(pm->qc.quad_col2[p], k);
            }
        }
    };
    each([&](int32_t j, int32_t) { st[j + 1]++; });
    for (int32_t j = 0; j < n; j++) st[j + 1] += st[j];
    KSM_TRY(list->reserve(env, std::max<int64_t>(st[n], 1)));
    EnvArray<int32_t> fill;
    KSM_TRY(fill.reserve(env, std::max<int32_t>(n, 1)));
    for (int32_t j = 0; j < n; j++) fill[j] = st[j];
    int32_t *ls = list->data();
    each([&](int32_t j, int32_t k) { ls[fill[j]++] = k; });
    return 0;
}

// ---- Building and solving one component.

// The arrays one sub-model is built from, reused across components.
struct Build {
    EnvArray<double> obj, lb, ub, x, val, qval;
    EnvArray<char> type;
    EnvArray<int32_t> ind, qrow, qcol, pwl_start, pwl_count;
};

double finite_or(double v, double inf) {
    if (v >= inf) return KSM_INFINITY;
    if (v <= -inf) return -KSM_INFINITY;
    return v;
}

// Builds component c as the sub-model *sub.  *usable is 0 when the
// component holds a part that the sub-model cannot carry (then no model is
// made).
int build_sub(PresolveModel *pm, Env *env, const PresolveComponents *comps, int32_t c,
              const int32_t *colmap, Build *B, Model **sub, int *usable) {
    *usable = 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t *cols = comps->col_list + comps->col_start[c];
    const int32_t k = comps->col_start[c + 1] - comps->col_start[c];
    const int32_t m = pm->num_rows, s = pm->sos.count;
    for (int32_t l = 0; l < k; l++) {
        const int32_t j = cols[l];
        const uint32_t flags = pm->col_flags != nullptr ? pm->col_flags[j] : 0;
        // A scenario selector belongs to every scenario; a semi-continuous
        // column with a negative threshold has no sub-model form here.
        if (flags & COLFLAG_SCENARIO) return 0;
        if ((flags & COLFLAG_SEMICONT) && pm->semicont.threshold != nullptr &&
            pm->semicont.threshold[j] < -THRESHOLD_TOL)
            return 0;
    }
    const int32_t cap = std::max(k, 1);
    KSM_TRY(B->obj.resize(env, cap));
    KSM_TRY(B->lb.resize(env, cap));
    KSM_TRY(B->ub.resize(env, cap));
    KSM_TRY(B->type.resize(env, cap));
    KSM_TRY(B->ind.resize(env, cap));
    KSM_TRY(B->val.resize(env, cap));
    bool bound_rows = false;
    for (int32_t l = 0; l < k; l++) {
        const int32_t j = cols[l];
        B->obj[l] = pm->col_obj[j];
        B->lb[l] = finite_or(pm->col_lb[j], inf);
        B->ub[l] = finite_or(pm->col_ub[j], inf);
        B->type[l] = pm->col_type != nullptr ? pm->col_type[j] : 'C';
        const uint32_t flags = pm->col_flags != nullptr ? pm->col_flags[j] : 0;
        const double t = pm->semicont.threshold != nullptr ? pm->semicont.threshold[j] : 0.0;
        if ((flags & COLFLAG_SEMICONT) && t > THRESHOLD_TOL && pm->col_lb[j] >= 0.0 &&
            pm->col_lb[j] < t) {
            if (pm->col_lb[j] != 0.0) bound_rows = true;
            B->type[l] = B->type[l] == 'C' ? 'S' : 'N';
            B->lb[l] = t;
        }
    }
    KSM_TRY(model_new_internal(env, sub, 1, "sub", k, B->obj.data(), B->lb.data(), B->ub.data(),
                               B->type.data(), nullptr));
    Model *model = *sub;

    // The quadratic objective 1/2 x'Hx: the diagonal halved, each
    // off-diagonal pair once.
    if (pm->qobj.diag != nullptr || pm->qobj.count != nullptr) {
        int64_t nq = 0;
        for (int32_t l = 0; l < k; l++) {
            const int32_t j = cols[l];
            if (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) nq++;
            if (pm->qobj.count != nullptr && pm->qobj.index != nullptr) nq += pm->qobj.count[j];
        }
        if (nq > 0) {
            KSM_TRY(B->qrow.resize(env, nq));
            KSM_TRY(B->qcol.resize(env, nq));
            KSM_TRY(B->qval.resize(env, nq));
            int32_t t = 0;
            for (int32_t l = 0; l < k; l++) {
                const int32_t j = cols[l];
                if (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) {
                    B->qrow[t] = l;
                    B->qcol[t] = l;
                    B->qval[t++] = 0.5 * pm->qobj.diag[j];
                }
                if (pm->qobj.count == nullptr || pm->qobj.index == nullptr) continue;
                for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++) {
                    const int32_t i = pm->qobj.index[p];
                    if (i <= j) continue;
                    if (colmap[i] < 0) return 0;  // a partner outside: not a component
                    B->qrow[t] = l;
                    B->qcol[t] = colmap[i];
                    B->qval[t++] = pm->qobj.value[p];
                }
            }
            if (t > 0) KSM_TRY(KSMaddqpterms(model, t, B->qrow.data(), B->qcol.data(), B->qval.data()));
        }
    }

    for (int32_t p = comps->cons_start[c]; p < comps->cons_start[c + 1]; p++) {
        const int32_t cons = comps->cons_list[p];
        if (cons < m) {
            int32_t len = 0;
            KSM_TRY(B->ind.resize(env, std::max(pm->row_len[cons], 1)));
            KSM_TRY(B->val.resize(env, std::max(pm->row_len[cons], 1)));
            for (const PresolveNode *e = pm->row_head[cons]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                if (colmap[e->column] < 0 || len >= pm->row_len[cons]) return 0;
                B->ind[len] = colmap[e->column];
                B->val[len++] = e->value;
            }
            KSM_TRY(KSMaddconstr(model, len, B->ind.data(), B->val.data(), pm->row_sense[cons],
                                 pm->row_rhs[cons], nullptr));
        } else if (cons < m + s) {
            const int32_t set = cons - m;
            const int32_t len = sos_size(pm, set);
            KSM_TRY(B->ind.resize(env, std::max(len, 1)));
            KSM_TRY(B->val.resize(env, std::max(len, 1)));
            for (int32_t t = 0; t < len; t++) {
                const int32_t j = pm->sos.member[pm->sos.begin[set] + t];
                // A member that left the model holds a value the set
                // would have to count.
                if (!active(pm, j) || colmap[j] < 0) return 0;
                B->ind[t] = colmap[j];
                B->val[t] = double(t);
            }
            const int type = pm->sos.type[set], beg = 0;
            KSM_TRY(KSMaddsos(model, 1, len, &type, &beg, B->ind.data(), B->val.data()));
        } else {
            const int32_t qc = cons - m - s;
            const int32_t nl = pm->qc.lin_end[qc] - pm->qc.lin_begin[qc];
            const int32_t nq = pm->qc.quad_end[qc] - pm->qc.quad_begin[qc];
            KSM_TRY(B->ind.resize(env, std::max(nl, 1)));
            KSM_TRY(B->val.resize(env, std::max(nl, 1)));
            KSM_TRY(B->qrow.resize(env, std::max(nq, 1)));
            KSM_TRY(B->qcol.resize(env, std::max(nq, 1)));
            KSM_TRY(B->qval.resize(env, std::max(nq, 1)));
            for (int32_t t = 0; t < nl; t++) {
                const int32_t p2 = pm->qc.lin_begin[qc] + t;
                if (colmap[pm->qc.lin_col[p2]] < 0) return 0;
                B->ind[t] = colmap[pm->qc.lin_col[p2]];
                B->val[t] = pm->qc.lin_val[p2];
            }
            for (int32_t t = 0; t < nq; t++) {
                const int32_t p2 = pm->qc.quad_begin[qc] + t;
                if (colmap[pm->qc.quad_col1[p2]] < 0 || colmap[pm->qc.quad_col2[p2]] < 0) return 0;
                B->qrow[t] = colmap[pm->qc.quad_col1[p2]];
                B->qcol[t] = colmap[pm->qc.quad_col2[p2]];
                B->qval[t] = pm->qc.quad_val[p2];
            }
            if (nq > 0)
                KSM_TRY(KSMaddqconstr(model, nl, B->ind.data(), B->val.data(), nq, B->qrow.data(),
                                      B->qcol.data(), B->qval.data(), pm->qc.sense[qc],
                                      pm->qc.rhs[qc], nullptr));
            else
                KSM_TRY(KSMaddconstr(model, nl, B->ind.data(), B->val.data(), pm->qc.sense[qc],
                                     pm->qc.rhs[qc], nullptr));
        }
    }

    // A semi-continuous column whose lower bound lies inside (0, t) cannot
    // be 0: the row -x <= -lb keeps it away from 0, the type from (0, t).
    if (bound_rows)
        for (int32_t l = 0; l < k; l++) {
            const int32_t j = cols[l];
            const uint32_t flags = pm->col_flags != nullptr ? pm->col_flags[j] : 0;
            const double t = pm->semicont.threshold != nullptr ? pm->semicont.threshold[j] : 0.0;
            if (!(flags & COLFLAG_SEMICONT) || !(t > THRESHOLD_TOL) || !(pm->col_lb[j] > 0.0))
                continue;
            const int ind = l;
            const double one = -1.0;
            KSM_TRY(KSMaddconstr(model, 1, &ind, &one, '<', -pm->col_lb[j], nullptr));
        }
    KSM_TRY(model_update_apply(model));
    // The pieces of a piecewise-linear objective, as the presolved model
    // gets them: per sub-model column its range of the working model's
    // piece table.  Only running out of memory ends the pass; another
    // failure leaves the part unsolved.
    if (pm->pwl.num_cols > 0 && pm->pwl.count != nullptr && k > 0) {
        KSM_TRY(B->pwl_start.resize(env, k));
        KSM_TRY(B->pwl_count.resize(env, k));
        bool any = false;
        for (int32_t l = 0; l < k; l++) {
            const int32_t j = cols[l];
            B->pwl_start[l] = pm->pwl.count[j] > 0 ? pm->pwl.start[j] : 0;
            B->pwl_count[l] = std::max(pm->pwl.count[j], 0);
            any = any || pm->pwl.count[j] > 0;
        }
        if (any) {
            const int rc = pwl_install_arrays(model, B->pwl_start.data(), B->pwl_count.data(),
                                              pm->pwl.slope, pm->pwl.intercept, pm->pwl.break_at);
            if (rc == ERR_OUT_OF_MEMORY) return rc;
            if (rc != 0) return 0;
        }
    }

    *usable = 1;
    return 0;
}

// The settings of the sub-model's environment.  The sub-model runs on one
// thread whatever the parent's Threads: the search of a MIP may take
// another path on more threads (helper searches on other seeds start when
// threads are free), and the optimum it then returns, exact only to the
// tolerances, would fix the component's columns at other values, so that
// the presolved model would change with the thread count.
int setup_sub_env(Model *sub, Env *env, const Timer *timer, const WorkCounter *counter) {
    Env *senv = sub->env;
    const double nz = double(sub->data->num_nzs);
    double work = WORK_PER_NZ * nz;
    const int32_t level = env->context.sub_solve_level;
    if (level == 0) {
        const double limit = timer != nullptr ? timer->limit : 0.0;
        work += TOP_LEVEL_WORK + (limit >= 1e100 ? UNLIMITED_WORK_PER_NZ * nz : 0.2 * limit);
    }
    work = std::min(work, WORK_CAP);
    KSM_TRY(setup_submip_env(senv, env, 0, 1e100, work, 1e100, counter));
    senv->context.sub_solve_level = level;
    // One thread, the exact optimum, no cutoff, no lift-and-project cuts,
    // and the parent's soft memory limit.
    RunSettings run = run_settings_keep();
    run.job.threads = 1;
    run.limit.mip_gap = 0.0;
    run.limit.mip_gap_abs = 0.0;
    run.pre.agg_mult_limit = 100.0;
    run.lp.qpsd_check = -1;
    run.limit.cutoff = 1e100;
    run.mip.lift_project_cuts = 0;
    if (!model_is_mip_like(sub)) run.lp.method = METHOD_DET_CONCURRENT;
    if (level == 0) run.mip.mip_cleanup = 2;
    run.limit.soft_mem_limit = env->pv.SoftMemLimit;
    run_settings_apply(senv, &run, nullptr);
    return 0;
}

// Builds, solves and, on an accepted optimum, fixes component c.
// *status receives the sub-model's status (SUBMODEL_NOT_RUN when none was
// solved), *accepted whether its columns were fixed.
int solve_component(PresolveModel *pm, Env *env, Timer *timer, const PresolveComponents *comps,
                    int32_t c, int32_t *colmap, Build *B, int *status, int *accepted) {
    *status = SUBMODEL_NOT_RUN;
    *accepted = 0;
    const int32_t *cols = comps->col_list + comps->col_start[c];
    const int32_t k = comps->col_start[c + 1] - comps->col_start[c];
    for (int32_t l = 0; l < k; l++) colmap[cols[l]] = l;
    Model *sub = nullptr;
    int usable = 0;
    int rc = 0;
    KSM_TRY_GOTO(build_sub(pm, env, comps, c, colmap, B, &sub, &usable));
    if (!usable) goto cleanup;
    KSM_TRY_GOTO(setup_sub_env(sub, env, timer, pm->work));
    KSM_TRY_GOTO(submodel_optimize(sub, pm->work, status));
    if (*status != KSM_OPTIMAL) goto cleanup;
    KSM_TRY_GOTO(B->x.resize(env, std::max(k, 1)));
    KSM_TRY_GOTO(submodel_read_solution(sub, env, k, B->x.data(), 0, 1, accepted));
    if (!*accepted) goto cleanup;
    for (int32_t l = 0; l < k; l++)
        KSM_TRY_GOTO(presolve_fix_col_with_q(env, pm, cols[l], B->x[l], env->pv.KEST_PAR_INFBOUND, 1));
    for (int32_t p = comps->cons_start[c]; p < comps->cons_start[c + 1]; p++)
        if (comps->cons_list[p] < pm->num_rows) presolve_drop_row_linked(pm, comps->cons_list[p]);
cleanup:
    for (int32_t l = 0; l < k; l++) colmap[cols[l]] = -1;
    model_destroy(&sub);
    return rc;
}

}  // namespace

void presolve_components_free(Env *env, PresolveComponents *comps) {
    env_free(env, comps->col_list);
    env_free(env, comps->col_start);
    env_free(env, comps->cons_list);
    env_free(env, comps->cons_start);
    env_free(env, comps->weight);
    *comps = PresolveComponents{};
}

int presolve_find_components(PresolveModel *pm, Env *env, PresolveComponents *out) {
    *out = PresolveComponents{};
    const Numbering nb{pm->num_cols, pm->num_rows, pm->sos.count, pm->qc.count};
    const int64_t num_cons = int64_t(nb.m) + nb.s + nb.q;
    const int64_t most = int64_t(nb.n) + num_cons + 1;  // components at most, plus the sentinel
    EnvArray<uint8_t> visited;
    EnvArray<int32_t> qc_start, qc_list;
    int32_t *sos_start = nullptr, *sos_list = nullptr;
    Search S{};
    int rc = 0;
    KSM_TRY_GOTO(visited.reserve_zeroed(env, std::max<int64_t>(int64_t(nb.n) + num_cons, 1)));
    out->col_list = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(std::max(nb.n, 1))));
    out->cons_list =
        static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(std::max<int64_t>(num_cons, 1))));
    out->col_start = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(most)));
    out->cons_start = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(most)));
    out->weight = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(most)));
    if (out->col_list == nullptr || out->cons_list == nullptr || out->col_start == nullptr ||
        out->cons_start == nullptr || out->weight == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    if (nb.s > 0)
        KSM_TRY_GOTO(invert_incidence_lists(env, nb.n, nb.s, pm->sos.type, pm->sos.begin,
                                            pm->sos.end, pm->sos.member, &sos_start, &sos_list));
    if (nb.q > 0) KSM_TRY_GOTO(qc_lists(env, pm, nb.n, &qc_start, &qc_list));

    S.pm = pm;
    S.nb = nb;
    S.visited = visited.data();
    S.sos_start = sos_start;
    S.sos_list = sos_list;
    S.qc_start = nb.q > 0 ? qc_start.data() : nullptr;
    S.qc_list = nb.q > 0 ? qc_list.data() : nullptr;
    S.out = out;
    out->col_start[0] = 0;
    out->cons_start[0] = 0;
    for (int32_t c = 0; c < num_cons; c++) {
        if (S.visited[nb.n + c] || cons_size(pm, nb, c) < 1) continue;
        const int32_t cons_pos = S.num_cons, col_pos = S.num_cols;
        S.weight = 0;
        add_cons(&S, c);
        grow(&S, cons_pos, col_pos);
    }
    // Columns tied to others by the quadratic objective alone.
    if (pm->qobj.diag != nullptr || pm->qobj.count != nullptr)
        for (int32_t j = 0; j < nb.n; j++) {
            if (!active(pm, j) || S.visited[j] || !has_q_terms(pm, j)) continue;
            const int32_t cons_pos = S.num_cons, col_pos = S.num_cols;
            S.weight = 0;
            add_col(&S, j);
            grow(&S, cons_pos, col_pos);
        }
    work_counter_charge(pm->work, S.units + double(nb.n) + double(num_cons));

cleanup:
    env_free(env, sos_start);
    env_free(env, sos_list);
    if (rc != 0) presolve_components_free(env, out);
    return rc;
}

int presolve_connected_components(PresolveModel *pm, Env *env, Timer *timer, int32_t *out_fixed) {
    *out_fixed = 0;
    // General constraints, function constraints and a nonlinear objective
    // tie columns in ways the search does not follow; the matrix must be
    // in the linked form.
    if (pm->gencon.count > 0 || pm->nl.num_funcs > 0 || pm->nl.graph != nullptr ||
        pm->nl.store != nullptr || pm->arr.mode != 0)
        return 0;
    PresolveComponents comps{};
    EnvArray<int32_t> order, keys, colmap;
    Build B;
    int32_t unsolved = 0;
    int64_t total = 0;
    int rc = 0;
    KSM_TRY_GOTO(presolve_find_components(pm, env, &comps));
    if (comps.count < 2) goto cleanup;
    KSM_TRY_GOTO(order.reserve(env, comps.count));
    KSM_TRY_GOTO(keys.reserve(env, comps.count));
    KSM_TRY_GOTO(colmap.reserve(env, std::max(pm->num_cols, 1)));
    for (int32_t c = 0; c < comps.count; c++) {
        order[c] = c;
        keys[c] = comps.weight[c];
        total += comps.weight[c];
    }
    for (int32_t j = 0; j < pm->num_cols; j++) colmap[j] = -1;
    sort_int_asc_int(comps.count, keys.data(), order.data());
    for (int32_t w = 0; w < comps.count; w++) {
        const int32_t c = order[w];
        // The heaviest is the model that remains, unless another one
        // stayed and it holds less than half the weight.
        if (w == comps.count - 1 && (unsolved == 0 || int64_t(keys[w]) >= total / 2)) break;
        int status = SUBMODEL_NOT_RUN, accepted = 0;
        KSM_TRY_GOTO(solve_component(pm, env, timer, &comps, c, colmap.data(), &B, &status,
                                     &accepted));
        if (accepted) *out_fixed += comps.col_start[c + 1] - comps.col_start[c];
        else unsolved++;
        if (status == KSM_MEM_LIMIT) KSM_TRY_GOTO(KSM_MEM_LIMIT);
        KSM_TRY_GOTO(presolve_log_progress(env, pm));
        if (status != KSM_OPTIMAL && env->pv.KEST_PAR_PRECONNECTED == -1) break;
        if (timer != nullptr && timer_limit_reached(timer, pm->work) &&
            (unsolved > 0 || (w + 1 < comps.count && keys[w + 1] > SMALL_WEIGHT)))
            break;
    }
cleanup:
    presolve_components_free(env, &comps);
    return rc;
}
