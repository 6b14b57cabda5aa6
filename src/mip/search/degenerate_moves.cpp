// Moves inside the optimal face of a node relaxation (degenerate_moves.h).
//
// The node's relaxation result is in the user's space; the relaxation's
// matrix is in stored form (scaled, columns negated), so its coefficients
// are turned back into the user's before a move is tested.
#include "mip/search/degenerate_moves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "mip/search/scoped_settings.h"
#include "mip/solutions/candidate_check.h"
#include "model/element_copy.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution_eval.h"
#include "model/warm_start.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/basis_status.h"
#include "simplex/fractional_basis.h"
#include "simplex/lp_solution.h"

namespace {

// Slacks may go this far below zero; duals and bounds count as nonzero or
// distinct beyond it.
constexpr double PUSH_TOL = 1e-10;
// Relaxation status of a node whose re-solve did not end optimal.
constexpr int32_t RESOLVE_FAILED_STATUS = 12;

// Row i's coefficient of column j in the user's space, from the stored
// value raw (scaling, column negation and row negation undone).
double user_coefficient(const ModelData *d, int32_t i, int32_t j, double raw) {
    double a = raw;
    if (d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr)
        a /= d->scaling.col_scale[j] * d->scaling.row_scale[i];
    if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
        d->lin.inf_flags[j] == INF_FLAG_LOWER)
        a = -a;
    if (model_row_negated(d, i)) a = -a;
    return a;
}

// Whether the moves of column j to lb and to ub keep every row of the
// relaxation satisfied: *down and *up.
void open_moves(const ModelData *d, const NodeLpData *lpd, int32_t j, double x, double lb,
                double ub, bool *down, bool *up, WorkCounter *work) {
    *down = lb > -MODEL_INF_BOUND;
    *up = ub < MODEL_INF_BOUND;
    const int64_t beg = d->matrix.col_beg[j];
    const int32_t len = d->matrix.col_len[j];
    for (int64_t k = beg; k < beg + len && (*down || *up); k++) {
        const int32_t i = d->matrix.row_ind[k];
        if (excluded_rows_contains(d, i)) continue;
        const char sense = d->lin.sense[i];
        // The search's rows are '<' and '='; a '>' row is not moved along.
        if (sense != '<' || std::fabs(lpd->duals[i]) > PUSH_TOL) {
            *down = *up = false;
            break;
        }
        const double a = user_coefficient(d, i, j, d->matrix.coef[k]);
        const double s = lpd->slack[i];
        if (*down && s - a * (lb - x) < -PUSH_TOL) *down = false;
        if (*up && s - a * (ub - x) < -PUSH_TOL) *up = false;
    }
    work_counter_charge(work, 7.0 * len);
}

// Adds the relaxation's IterCount to the node's simplex iterations.
int add_iterations(Model *lp, NodeLpData *lpd) {
    double iters = 0.0;
    KSM_TRY(KSMgetdblattr(lp, "IterCount", &iters));
    lpd->simplex_iterations += iters;
    return 0;
}

// One re-solve of the relaxation from the statuses given (none: from its
// workspace) with the iteration limit given and one thread; both
// parameters get their values back on every way out.
int resolve(Model *lp, NodeLpData *lpd, int32_t *vbasis, int32_t *cbasis, double limit,
            WorkCounter *work) {
    RunSettings run = run_settings_keep();
    run.limit.iteration_limit = limit;
    run.job.threads = 1;
    int32_t refused = 0;
    KSM_TRY(mip_run_with_settings(lp->env, &run, [&] {
        return mip_lp_simplex_solve(lp, -1, vbasis, cbasis, work, &refused);
    }));
    return add_iterations(lp, lpd);
}

}  // namespace

int degenerate_push_to_bounds(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *rec = node->record;
    NodeLpData *lpd = rec->lp_data;
    Model *lp = relaxation->lp_model;
    const ModelData *d = lp->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    // 1. A node basis of the relaxation's shape, an optimal result with
    // its point and slacks, and the node's own bound arrays (a node
    // without them, such as a root that keeps the model's bounds, has no
    // bounds to push to here).
    if (lpd == nullptr || lpd->status != KSM_OPTIMAL || lp->status != KSM_OPTIMAL ||
        rec->basis.empty() || rec->row_basis == nullptr || rec->basis_rows != m ||
        lpd->row_count != m || lpd->x == nullptr || lpd->slack == nullptr ||
        rec->lower == nullptr || rec->upper == nullptr || lpd->fractional_count <= 0 ||
        lpd->candidates.empty())
        return 0;
    MipSearch *search = rec->search;
    Env *env = lp->env;
    int32_t *cstat = rec->basis.data();
    int32_t *rstat = rec->row_basis;
    const int32_t listed = lpd->fractional_count;

    EnvArray<int32_t> unswapped;  // columns moved without a swap
    EnvArray<int32_t> saved;      // the relaxation's basis before the re-solve
    KSM_TRY(unswapped.reserve(env, static_cast<int64_t>(listed) + 1));
    int32_t unswapped_count = 0;
    int32_t swapped_count = 0;
    int32_t marked = 0;  // rows marked -3 and still nonbasic

    // 2. and 3. Each listed column, in list order, against the slacks the
    // earlier moves left.
    for (int32_t c = 0; c < listed; c++) {
        const int32_t j = lpd->candidates[c];
        work_counter_charge(work, 8.0);
        if (j < 0 || j >= n || cstat[j] != 0) continue;
        const double x = lpd->x[j];
        const double lb = rec->lower[j];
        const double ub = rec->upper[j];
        bool down = false;
        bool up = false;
        open_moves(d, lpd, j, x, lb, ub, &down, &up, work);
        if (!down && !up) continue;
        const double target = down ? lb : ub;
        const double delta = target - x;
        lpd->x[j] = target;
        int32_t touched = 0;
        int32_t touched_row = -1;
        const int64_t beg = d->matrix.col_beg[j];
        const int32_t len = d->matrix.col_len[j];
        for (int64_t k = beg; k < beg + len; k++) {
            const int32_t i = d->matrix.row_ind[k];
            if (excluded_rows_contains(d, i)) continue;
            lpd->slack[i] -= user_coefficient(d, i, j, d->matrix.coef[k]) * delta;
            if (rstat[i] != 0) {
                if (rstat[i] != -3) {
                    rstat[i] = -3;
                    marked++;
                }
                touched++;
                touched_row = i;
            }
        }
        work_counter_charge(work, 6.0 * len);
        if (touched == 1) {
            rstat[touched_row] = 0;
            marked--;
            cstat[j] = down ? -1 : -2;
            swapped_count++;
        } else {
            unswapped[unswapped_count++] = j;
        }
    }

    // 4. The moves without a swap stay only when the rows they touched
    // balance them in the basis.
    if (unswapped_count > 0 || marked > 0) {
        if (marked == unswapped_count) {
            for (int32_t k = 0; k < unswapped_count; k++) {
                const int32_t j = unswapped[k];
                cstat[j] = rec->lower[j] + rec->upper[j] > 2.0 * lpd->x[j] ? -1 : -2;
            }
            for (int32_t i = 0; i < m; i++)
                if (rstat[i] == -3) rstat[i] = 0;
        } else {
            KSM_TRY(mip_lp_read_primal(search->header.model, lp, lpd));
            for (int32_t i = 0; i < m; i++) {
                if (rstat[i] == -3) {
                    rstat[i] = -1;
                    lpd->slack[i] = 0.0;
                }
            }
            unswapped_count = 0;
        }
    }
    const int32_t moved = swapped_count + unswapped_count;
    // 5. Nothing moved.
    if (moved == 0) return 0;

    // 6. Re-solve from the node's basis, then from the relaxation's own.
    bool have_saved = false;
    KSM_TRY(saved.reserve(env, static_cast<int64_t>(n) + m + 1));
    if (lp_solution_basis(lp, saved.data(), saved.data() + n) == 0) have_saved = true;
    KSM_TRY(resolve(lp, lpd, cstat, rstat, 2.0 * moved + 100.0, work));
    if (lp->status != KSM_OPTIMAL) {
        KSM_TRY(resolve(lp, lpd, have_saved ? saved.data() : nullptr,
                        have_saved ? saved.data() + n : nullptr, 100.0, work));
    }
    if (lp->status == KSM_OPTIMAL) return mip_read_relaxation_result(lp, node, work);
    lpd->status = RESOLVE_FAILED_STATUS;
    lp->status = RESOLVE_FAILED_STATUS;
    rec->state = NODE_POSTPONED;
    return 0;
}

namespace {

// Reduced costs and duals count as nonzero beyond this.
constexpr double FACE_TOL = 1e-10;
// The fewest fractional columns at which the unforced moves run.
constexpr int32_t MIN_FRACTIONAL = 10;
// Rounds of the shift search from a rounded point.
constexpr int32_t SHIFT_ROUNDS = 100;
// Count of violated rows by which the shift search reports failure.
constexpr int32_t SHIFT_FAILED = 2000000000;

// The optimal face of the relaxation in the user's space, as loaded into
// the auxiliary model: columns (starts, lengths, rows, coefficients),
// bounds, row senses and right-hand sides, and which rows the relaxation
// keeps excluded.
struct FaceData {
    int32_t n = 0;
    int32_t m = 0;
    ModelColumns cols;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> obj;
    EnvArray<double> rhs;
    EnvArray<char> sense;
    EnvArray<char> types;
    EnvArray<uint8_t> excluded;
};

// Builds the face data from the relaxation lp and the node's result and
// statuses; presets[k] receives the status of each column that left the
// matrix and of each row made an equality (0 elsewhere).
int build_face(Model *lp, const Model *search_model, const MipNodeRecord *rec, FaceData *f,
               int32_t *presets, WorkCounter *work) {
    Env *env = lp->env;
    const NodeLpData *lpd = rec->lp_data;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    f->n = n;
    f->m = m;
    KSM_TRY(model_columns_read(lp, &f->cols));
    KSM_TRY(f->lb.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(f->ub.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(f->obj.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(f->rhs.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(f->sense.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(f->types.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(f->excluded.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(lp, "LB", 0, n, f->lb.data()));
        KSM_TRY(KSMgetdblattrarray(lp, "UB", 0, n, f->ub.data()));
        KSM_TRY(KSMgetdblattrarray(lp, "Obj", 0, n, f->obj.data()));
        KSM_TRY(KSMgetcharattrarray(const_cast<Model *>(search_model), "VType", 0, n,
                                    f->types.data()));
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(lp, "RHS", 0, m, f->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(lp, "Sense", 0, m, f->sense.data()));
    }
    int32_t excluded_count = 0;
    const int32_t *excluded = excluded_rows_list(lp, &excluded_count);
    for (int32_t k = 0; k < excluded_count; k++)
        if (excluded[k] >= 0 && excluded[k] < m) f->excluded[excluded[k]] = 1;

    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t *cstat = rec->basis.data();
    const int32_t *rstat = rec->row_basis;
    for (int32_t k = 0; k < n + m; k++) presets[k] = 0;
    for (int32_t j = 0; j < n; j++) {
        // A column of nonzero reduced cost stays at its bound on the face.
        if (std::fabs(lpd->reduced_costs[j]) > FACE_TOL &&
            (rec->lower[j] > -inf || rec->upper[j] < inf)) {
            if (cstat[j] == -1) f->ub[j] = f->lb[j];
            if (cstat[j] == -2) f->lb[j] = f->ub[j];
        }
        if (cstat[j] != 0 && f->lb[j] == f->ub[j]) {
            const double v = lpd->x[j];
            ModelColumns *c = &f->cols;
            if (v != 0.0)
                for (int64_t k = c->beg[j]; k < c->beg[j] + c->len[j]; k++)
                    f->rhs[c->ind[k]] -= v * c->val[k];
            work_counter_charge(work, 3.0 * c->len[j] + 7.0);
            c->len[j] = 0;
            presets[j] = cstat[j];
        }
    }
    for (int32_t i = 0; i < m; i++) {
        if (rstat[i] != 0 && std::fabs(lpd->duals[i]) > FACE_TOL) {
            f->sense[i] = '=';
            presets[n + i] = rstat[i];
        }
    }
    work_counter_charge(work, 3.0 * m);
    return 0;
}

// Makes the auxiliary model of the face: minimization of the relaxation's
// objective, an LP (its integer-column count 0) that keeps the column
// types for the simplex's fractional basis tracking, with the
// relaxation's excluded rows excluded.
int load_face_model(Model *lp, FaceData *f, Model **out) {
    *out = nullptr;
    const int32_t sense = lp->data->model_sense < 0 ? -1 : 1;
    double objcon = 0.0;
    KSM_TRY(KSMgetdblattr(lp, "ObjCon", &objcon));
    for (int32_t j = 0; j < f->n; j++) f->obj[j] *= sense;
    KSM_TRY(model_load_forward(lp->env, out, 1, 0, "degenmoves", f->n, f->m, 1, sense * objcon,
                               f->obj.data(), f->sense.data(), f->rhs.data(), f->cols.beg.data(),
                               f->cols.len.data(), f->cols.ind.data(), f->cols.val.data(), f->lb.data(),
                               f->ub.data(), f->types.data(), 0, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0));
    Model *aux = *out;
    int32_t excluded_count = 0;
    const int32_t *excluded = excluded_rows_list(lp, &excluded_count);
    if (excluded_count > 0) KSM_TRY(excluded_rows_add(aux, excluded_count, excluded));
    KSM_TRY(model_update_apply(aux));
    aux->data->num_int_vars = 0;
    aux->data->num_bin_vars = 0;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = 0;
    run_settings_apply(aux->env, &quiet, nullptr);
    return 0;
}

// Drops the auxiliary model's workspace and stored basis, so that its next
// solve starts from the basis it is given.
void drop_aux_basis(Model *aux) {
    model_unscale(aux, 0);
    basis_set_arrays(aux, nullptr, nullptr);
}

bool aux_has_basis(const Model *aux) { return lp_has_basis_info(aux) != 0; }

double distance(const double *a, const double *b, int32_t n) {
    double s = 0.0;
    for (int32_t j = 0; j < n; j++) s += (a[j] - b[j]) * (a[j] - b[j]);
    return std::sqrt(s);
}

// Adds model's IterCount to the node's simplex iterations; *iters gets it.
int add_model_iterations(Model *model, NodeLpData *lpd, double *iters) {
    double v = 0.0;
    KSM_TRY(KSMgetdblattr(model, "IterCount", &v));
    lpd->simplex_iterations += v;
    if (iters != nullptr) *iters = v;
    return 0;
}

// Stores norms (columns then rows) with the basis given on model.
int store_basis_with_norms(Model *model, const int32_t *vb, const int32_t *cb, const double *norms,
                           int32_t n, int32_t m) {
    KSM_TRY(basis_set_arrays(model, vb, cb));
    KSM_TRY(model_update_apply(model));
    if (norms == nullptr) return 0;
    if (n > 0) KSM_TRY(basis_dual_norms_set(model, 0, n, nullptr, norms, 0));
    if (m > 0) KSM_TRY(basis_dual_norms_set(model, 0, m, nullptr, norms + n, 1));
    return 0;
}

// The hand-back of one round: the chosen basis (columns then rows) with
// the presets laid over it goes to the node and the relaxation is solved
// from it by the primal simplex.  *skipped when a preset entry is basic in
// the chosen basis; *ended when the node is left without basis arrays or
// postponed.
int hand_back(MipNode *node, NodeRelaxation *relaxation, int32_t *chosen, const int32_t *presets,
              const double *norms, bool *skipped, bool *ended, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    NodeLpData *lpd = rec->lp_data;
    Model *lp = relaxation->lp_model;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    *skipped = false;
    *ended = false;
    for (int32_t k = 0; k < n + m; k++) {
        if (presets[k] == 0) continue;
        if (chosen[k] == 0) {
            *skipped = true;
            return 0;
        }
        chosen[k] = presets[k];
    }
    for (int32_t j = 0; j < n; j++) rec->basis[j] = chosen[j];
    for (int32_t i = 0; i < m; i++) rec->row_basis[i] = chosen[n + i];
    work_counter_charge(work, 2.0 * (static_cast<double>(n) + m));
    int32_t refused = 0;
    if (norms != nullptr) {
        KSM_TRY(store_basis_with_norms(lp, chosen, chosen + n, norms, n, m));
        KSM_TRY(mip_lp_simplex_solve(lp, 0, nullptr, nullptr, work, &refused));
    } else {
        KSM_TRY(mip_lp_simplex_solve(lp, 0, chosen, chosen + n, work, &refused));
    }
    KSM_TRY(add_model_iterations(lp, lpd, nullptr));
    const int32_t status = lp->status;
    if (status == KSM_OPTIMAL && !refused) {
        KSM_TRY(mip_read_relaxation_result(lp, node, work));
        if (rec->basis.empty() || rec->row_basis == nullptr) *ended = true;
        return 0;
    }
    if (status == KSM_INFEASIBLE || status == KSM_UNBOUNDED || status == KSM_CUTOFF ||
        status == KSM_NUMERIC || status == KSM_SUBOPTIMAL || refused) {
        lpd->status = RESOLVE_FAILED_STATUS;
        lp->status = RESOLVE_FAILED_STATUS;
    } else {
        lpd->status = status;
    }
    rec->state = NODE_POSTPONED;
    // A postponed node keeps its relaxation as it stands: no later round
    // re-solves it.
    *ended = true;
    return 0;
}

// The state of one run of the degenerate moves over its rounds: the node,
// its relaxation and the search, the face model and its data, the work
// arrays of the rounds and what one round hands to the next.
struct DegenRun {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    NodeRelaxation *relaxation = nullptr;
    MipNodeRecord *rec = nullptr;
    NodeLpData *lpd = nullptr;  // the node's LP result at the start
    Model *lp = nullptr;
    MipSearch *search = nullptr;
    Model *search_model = nullptr;
    Env *senv = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    int32_t f = 0;  // the node's fractional count at the start
    double tol = 0.0;
    bool forced = false;
    Model *aux = nullptr;  // the face model
    FaceData face;
    EnvArray<int32_t> presets, chosen, kept;
    EnvArray<double> norms, aux_norms, round_point, shift_start, p, c, prev_c, handed_c, aux_x;
    bool norms_read = false;
    bool have_prev = false;
    bool have_handed = false;
    int32_t stall = 0;
    int32_t rounds = 0;
    int32_t last_status = 1;
    int32_t method = 0;
    double dual_record = 0.0;
    double primal_record = 0.0;
    uint64_t rng = 0;
};

// Steps 3 to 6: the dual norms of the relaxation, when its workspace has
// them; the work arrays; the face model from the relaxation's data in the
// user's space, with the norms when it can take them; the round point at
// the node's LP point and the settings of the rounds.
int degen_setup(DegenRun *r, WorkCounter *work) {
    Model *lp = r->lp;
    Env *lenv = lp->env;
    const int32_t n = r->n, m = r->m;
    {
        int has = 0;
        if (KSMgetintattr(lp, "HasDualNorm", &has) == 0 && has == 2) {
            KSM_TRY(r->norms.reserve(lenv, static_cast<int64_t>(n) + m + 1));
            if (lp_get_dual_norms(n, m, lp, r->norms.data()) == 0) r->norms_read = true;
        }
    }
    KSM_TRY(r->presets.reserve(lenv, static_cast<int64_t>(n) + m + 1));
    KSM_TRY(r->chosen.reserve(lenv, static_cast<int64_t>(n) + m + 1));
    KSM_TRY(r->kept.reserve(lenv, static_cast<int64_t>(n) + m + 1));
    for (EnvArray<double> *a : {&r->round_point, &r->shift_start, &r->p, &r->c, &r->prev_c,
                                &r->handed_c, &r->aux_x})
        KSM_TRY(a->reserve(lenv, static_cast<int64_t>(n) + 1));
    KSM_TRY(build_face(lp, r->search_model, r->rec, &r->face, r->presets.data(), work));
    KSM_TRY(load_face_model(lp, &r->face, &r->aux));
    // The relaxation's norms belong to its scaled data; the face model is
    // loaded unscaled, so it gets them only when the relaxation is not
    // scaled.
    const bool scaled = lp->data->scaling.col_scale != nullptr || lp->data->cols_flipped == 1;
    if (r->norms_read && !scaled) {
        KSM_TRY(r->aux_norms.reserve(lenv, static_cast<int64_t>(n) + m + 1));
        for (int32_t k = 0; k < n + m; k++) r->aux_norms[k] = r->norms[k];
    }
    for (int32_t j = 0; j < n; j++) r->round_point[j] = r->lpd->x[j];
    r->method = r->f >= 100 ? 1 : 0;
    r->dual_record = r->f >= 100 ? 0.0 : 0.3 * n + m;
    r->primal_record = 0.0;
    return 0;
}

// Step 7.2 of a round: the round point rounded, and the walk from it
// toward a solution of the search's model, submitted when it is one
// (*stopped when the search stopped after it).  In a forced run or after
// a stall the first round's objective reads the node's LP point instead.
int degen_round_point(DegenRun *r, bool *stopped, WorkCounter *work) {
    const int32_t n = r->n;
    if (r->forced || r->stall != 0) {
        if (r->rounds == 1)
            for (int32_t j = 0; j < n; j++) r->p[j] = r->lpd->x[j];
        return 0;
    }
    for (int32_t j = 0; j < n; j++) {
        r->c[j] = 0.0;
        if (r->face.types[j] != 'C') r->round_point[j] = std::floor(r->round_point[j] + 0.5);
    }
    work_counter_charge(work, 4.0 * n);
    // The walk moves its start point: it starts from a copy, so that the
    // round point stays as rounded; p receives its best point.
    for (int32_t j = 0; j < n; j++) r->shift_start[j] = r->round_point[j];
    HeurShiftWalkArgs walk;
    walk.model = r->aux;
    walk.rng = &r->relaxation->random_state;
    walk.point = r->shift_start.data();
    walk.col_types = r->face.types.data();
    walk.lower = r->rec->lower;
    walk.upper = r->rec->upper;
    walk.best_point = r->p.data();
    walk.best_score = SHIFT_FAILED;
    walk.iteration_limit = SHIFT_ROUNDS;
    KSM_TRY(degenerate_shift_walk(r->node, r->worker, &walk, work));
    if (walk.best_score != 0) return 0;
    int feasible = 0;
    KSM_TRY(solution_is_feasible(r->search_model, r->p.data(), &feasible));
    if (!feasible) return 0;
    double obj = 0.0;
    KSM_TRY(solution_objective_value(r->search_model, r->p.data(), &obj));
    KSM_TRY(submit_heuristic_solution(r->node, r->worker, r->p.data(), obj, SOL_SRC_DEGEN_MOVES,
                                      nullptr, work));
    if (mip_check_status(r->search, work) != KSM_LOADED) *stopped = true;
    return 0;
}

// Steps 7.3 and 7.4 of a round: the randomized objective that pulls the
// integer columns of the face to the nearer bound of the point p (random
// in a forced run); an objective close to the previous one gets one
// coefficient redrawn.
void degen_round_objective(DegenRun *r, WorkCounter *work) {
    const int32_t n = r->n;
    const double tol = r->tol;
    double *c = r->c.data();
    uint64_t *rng = &r->rng;
    int32_t frac_pick = -1, frac_seen = 0, mid_pick = -1, mid_seen = 0;
    for (int32_t j = 0; j < n; j++) {
        if (r->face.types[j] == 'C' || r->face.lb[j] == r->face.ub[j]) {
            c[j] = 0.0;
            continue;
        }
        if (r->forced) {
            c[j] = random_double(rng);
            continue;
        }
        const double lb = r->rec->lower[j];
        const double ub = r->rec->upper[j];
        const double v = r->p[j];
        bool fractional = false;
        if (v < lb + tol) {
            c[j] = 1.0 + 0.001 * random_double(rng);
        } else if (v > ub - tol) {
            c[j] = -1.0 - 0.001 * random_double(rng);
        } else if (v < lb + 0.5) {
            c[j] = 1.0 - 2.0 * (v - lb) + 0.001 * random_double(rng);
            fractional = true;
        } else if (v > ub - 0.5) {
            c[j] = 2.0 * (ub - v) - 1.0 - 0.001 * random_double(rng);
            fractional = true;
        } else {
            c[j] = 0.0;
            mid_seen++;
            if (random_double(rng) * mid_seen < 1.0) mid_pick = j;
        }
        if (fractional) {
            frac_seen++;
            if (random_double(rng) * frac_seen < 1.0) frac_pick = j;
        }
    }
    work_counter_charge(work, 7.0 * n);
    if (!r->have_prev) return;
    bool close = true;
    for (int32_t j = 0; j < n && close; j++)
        if (std::fabs(c[j] - r->prev_c[j]) > 0.1) close = false;
    const int32_t pick = mid_pick >= 0 ? mid_pick : frac_pick;
    if (close && pick >= 0) c[pick] = 200.0 * random_double(rng) - 100.0;
}

// Steps 7.5 to 7.8 of a round: the objective and the warm start of the
// face model, its solve, and the method of the next round.
int degen_solve_round(DegenRun *r, WorkCounter *work) {
    const int32_t n = r->n, m = r->m;
    Model *aux = r->aux;
    MipSearch *search = r->search;
    if (n > 0) KSM_TRY(KSMsetdblattrarray(aux, "Obj", 0, n, r->c.data()));
    if (aux_has_basis(aux) && r->have_prev && r->have_handed) {
        const double d1 = distance(r->c.data(), r->prev_c.data(), n);
        const double d2 = distance(r->c.data(), r->handed_c.data(), n);
        work_counter_charge(work, 3.0 * n);
        if (!(d2 - d1 > 0.1 * std::max(d1, d2))) drop_aux_basis(aux);
    }
    if (!aux_has_basis(aux)) {
        KSM_TRY(store_basis_with_norms(aux, r->rec->basis.data(), r->rec->row_basis,
                                       r->aux_norms.empty() ? nullptr : r->aux_norms.data(), n,
                                       m));
    }
    // 7.7 The solve: the face model's environment, a copy of the
    // relaxation's, gets back its values after it.  The work deadline
    // lowers its work limit: the record holds that limit too, so that it
    // is put back with the others.
    {
        Env *aenv = aux->env;
        RunSettings run = run_settings_keep();
        run.lp.method = r->method;
        run.job.threads = 1;
        run.limit.cutoff = 1e100;
        if (search->stats[MIP_STAT_DEGENERATE_MOVES] > 0)
            run.limit.iteration_limit = std::max(50000.0, 2.0 * search->root.root_lp_iterations);
        run.limit.vtime_limit = aenv->pv.KEST_PAR_VTIMELIMIT;
        const double allowance = r->senv->context.sub_solve_level != 0 ? 1e8 : 1e10;
        KSM_TRY(mip_run_with_settings(aenv, &run, [&] {
            env_set_work_deadline(aenv, 5.0 * search->root.root_work_per_node + allowance, work);
            return model_hooks()->driver.optimize_internal(aux, work);
        }));
    }
    double iters = 0.0;
    KSM_TRY(add_model_iterations(aux, r->lpd, &iters));
    r->last_status = aux->status;
    // 7.8 The method of the next round.
    if (r->method == 1) {
        const double v = std::max(iters, r->dual_record);
        r->method = (v <= r->primal_record || r->norms_read) ? 1 : 0;
        r->dual_record = v;
    } else {
        if (r->last_status == SIMPLEX_STATUS_INTBASIS_STOP) iters *= 1.5;
        const double v = std::max(iters, r->primal_record);
        if (v > r->dual_record) r->method = 1;
        r->primal_record = v;
    }
    return 0;
}

// Steps 7.9 and 7.10 of a round: the fractional counts of the round's
// point (which becomes the round point) and of the basis the solve kept,
// and the hand-back of the basis with fewer fractional columns than the
// node's (every round's in a forced run); *ended when the hand-back
// settled the node.
int degen_hand_back(DegenRun *r, bool *ended, WorkCounter *work) {
    const int32_t n = r->n, m = r->m;
    Model *aux = r->aux;
    const double tol = r->tol;
    int32_t g = n;
    if (r->last_status == KSM_OPTIMAL) {
        KSM_TRY(KSMgetdblattrarray(aux, "X", 0, n, r->aux_x.data()));
        g = 0;
        for (int32_t j = 0; j < n; j++)
            if (r->face.types[j] != 'C' && r->aux_x[j] - std::floor(r->aux_x[j] + tol) > tol) g++;
        work_counter_charge(work, 2.0 * n);
        for (int32_t j = 0; j < n; j++) r->round_point[j] = r->aux_x[j];
    } else {
        r->forced = false;
    }
    int32_t k = n;
    if (simplex_saved_basis_get(aux, &k, r->kept.data(), r->kept.data() + n) != 0) k = n;
    if (!(g < r->f || k < r->f || r->forced)) return 0;
    bool have_basis = true;
    const double *hand_norms = nullptr;
    if (k < g) {
        for (int32_t e = 0; e < n + m; e++) r->chosen[e] = r->kept[e];
    } else if (KSMgetintattrarray(aux, "VBasis", 0, n, r->chosen.data()) != 0 ||
               KSMgetintattrarray(aux, "CBasis", 0, m, r->chosen.data() + n) != 0) {
        have_basis = false;
    } else if (r->norms_read) {
        int has = 0;
        if (KSMgetintattr(aux, "HasDualNorm", &has) == 0 && has == 2 && !r->aux_norms.empty() &&
            lp_get_dual_norms(n, m, aux, r->norms.data()) == 0)
            hand_norms = r->norms.data();
    }
    if (!have_basis) return 0;
    bool skipped = false;
    KSM_TRY(hand_back(r->node, r->relaxation, r->chosen.data(), r->presets.data(), hand_norms,
                      &skipped, ended, work));
    if (!skipped) {
        for (int32_t j = 0; j < n; j++) r->handed_c[j] = r->c[j];
        r->have_handed = true;
        drop_aux_basis(aux);
    }
    return 0;
}

}  // namespace

int degenerate_shift_walk(MipNode *node, MipWorker *worker, HeurShiftWalkArgs *walk,
                          WorkCounter *work) {
    MipSearch *search = node->record->search;
    HeuristicCall call = heuristic_call_at(search, worker, node, HEUR_POINT_SHIFT_WALK);
    call.shift_walk = walk;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    KSM_TRY(mip_run_heuristics(&search->plugins, &call, &outcome, work));
    if (outcome != PLUGIN_DID_NOT_RUN || walk->best_point == nullptr || walk->point == nullptr ||
        walk->model == nullptr || walk->model->data == nullptr)
        return 0;
    for (int32_t j = 0; j < walk->model->data->num_vars; j++) walk->best_point[j] = walk->point[j];
    return 0;
}

int degenerate_moves(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation, int32_t moves,
                     WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    MipNodeRecord *rec = node->record;
    Model *lp = relaxation->lp_model;
    MipSearch *search = rec->search;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    NodeLpData *lpd = rec->lp_data;
    // 2. The gate.
    if (moves == 0 || lpd == nullptr || rec->basis.empty() || rec->row_basis == nullptr ||
        rec->basis_rows != m || lpd->row_count != m || lpd->x == nullptr ||
        lp->status != KSM_OPTIMAL || lpd->status != KSM_OPTIMAL || search == nullptr)
        return 0;
    const int32_t f = lpd->fractional_count;
    if (moves > 0 && f < MIN_FRACTIONAL) return 0;
    const int32_t max_rounds = moves < 0 ? -moves : moves;

    DegenRun r;
    r.node = node;
    r.worker = worker;
    r.relaxation = relaxation;
    r.rec = rec;
    r.lpd = lpd;
    r.lp = lp;
    r.search = search;
    r.search_model = search->header.model;
    r.senv = relaxation_search_env(search);
    r.n = n;
    r.m = m;
    r.f = f;
    r.tol = r.senv->pv.IntFeasTol;
    r.forced = moves < 0;
    r.rng = static_cast<uint64_t>(lp->run.seed);
    int rc = 0;
    const double start = wall_clock();

    // 3-6.
    KSM_TRY_GOTO(degen_setup(&r, work));
    // 7. The rounds.
    while (r.rounds < max_rounds) {
        r.rounds++;
        // 7.1 Progress line.
        if (wall_clock() - start >= r.senv->pv.DisplayInterval)
            mip_print_elapsed_time(search, 0, "DegenMoves", work);
        // 7.2-7.8.
        bool stopped = false;
        KSM_TRY_GOTO(degen_round_point(&r, &stopped, work));
        if (stopped) goto cleanup;
        degen_round_objective(&r, work);
        KSM_TRY_GOTO(degen_solve_round(&r, work));
        // 7.9 and 7.10.
        bool ended = false;
        KSM_TRY_GOTO(degen_hand_back(&r, &ended, work));
        if (ended) break;
        // 7.11 The push along open directions.
        if (rec->lp_data->fractional_count < f && !r.norms_read)
            KSM_TRY_GOTO(degenerate_push_to_bounds(node, relaxation, work));
        if (rec->state == NODE_POSTPONED) break;
        // 7.12 The end of the rounds.
        const int32_t now = rec->lp_data->fractional_count;
        if (now == 0) break;
        if (r.last_status != KSM_OPTIMAL && r.last_status != SIMPLEX_STATUS_INTBASIS_STOP) break;
        if (now >= f - 2) {
            if (r.stall > 0) break;
            r.stall = 1;
        }
        // 9. The next round starts from this objective.
        for (int32_t j = 0; j < n; j++) r.prev_c[j] = r.c[j];
        r.have_prev = true;
    }

cleanup:
    // 10. A run stopped by a limit counts.
    if (rc == 0 && (r.last_status == KSM_ITERATION_LIMIT || r.last_status == KSM_TIME_LIMIT))
        search->stats[MIP_STAT_DEGENERATE_MOVES] += 1.0;
    lp->run.seed = static_cast<int64_t>(r.rng);
    model_destroy(&r.aux);
    return rc;
}
