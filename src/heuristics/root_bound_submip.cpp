// The root-bound sub-MIP heuristic (see the header).  Every narrowing
// holds for each solution whose objective lies within 0.001 of the node's
// bound l, so the sub-model keeps all of those: the conditional objective
// bounds that exceed l, the rows whose slack must vanish below such a
// bound, and the objective rates that limit how far a column may move.
#include "heuristics/root_bound_submip.h"

#include <cmath>

#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// The two tolerances differ in use: this one is the objective window above l that the rate step
// allows, while the margin below only guards the comparisons of conditional bounds with l against
// rounding.
constexpr double kNearBound = 0.001;
constexpr double kBoundMargin = 1e-9;

// The sub-model as plain arrays: bounds, objective, beg and len per column, rhs and sense per row,
// ind and vals per nonzero. The entry function fills the bounds, objective, right-hand sides and
// senses, narrow_box tightens bounds and senses in place, and load_box fills the matrix last.
struct RootBoundBox {
    EnvArray<double> lower, upper, obj, rhs, vals;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len, ind;
    EnvArray<char> sense;
};

// Steps 3 to 5 on the box and the senses; *conditional the columns with a
// conditional objective bound above l.
void narrow_box(const MipSearch *search, const ImplicationStore *store, double l,
                RootBoundBox *b, int32_t *conditional) {
    // The order matters: the conditional bounds are applied first, so the rate step below measures
    // its distances from bounds that are already tightened.
    const ModelData *d = search->header.model->data;
    const Env *env = search->header.env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const char *types = mip_column_types(search);
    *conditional = 0;
    for (int32_t j = 0; j < n; j++) {
        // The negated comparison also skips a NaN. A column that passes is counted even when its
        // value does not tighten the box.
        if (!(store->cond_bound[j] > l + kBoundMargin)) continue;
        (*conditional)++;
        const double v = store->cond_value[j];
        if (store->cond_sense[j] == '>') {
            if (v > b->lower[j]) b->lower[j] = v;
        } else if (v < b->upper[j]) {
            b->upper[j] = v;
        }
    }
    // Row entries follow the n column entries in the store, hence n + r. Rows turned into
    // equalities here do not add to *conditional.
    for (int32_t r = 0; r < m; r++)
        if (b->sense[r] != '=' && store->cond_bound[n + r] > l + kBoundMargin) b->sense[r] = '=';
    const double tol = env->pv.IntFeasTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // A rate bound must improve the old one by more than 1e-5, so tiny changes leave the box
    // alone.
    const double margin = 10.0 * 1e-6;
    for (int32_t j = 0; j < n; j++) {
        const double q = store->rate_bound[j], rate = store->rate[j];
        // The test on rate keeps the divisor below positive.
        if (!(q > -1e100) || !(rate > 1e-6)) continue;
        // The farthest the column can move before its objective estimate q + rate * t passes l +
        // 0.001. With l = 10, q = 8.001 and rate = 0.500001, t is 2 / 0.5 = 4. Taking 1e-6 off the
        // rate lengthens t, which errs towards a wider box, and a negative distance becomes zero.
        const double t = std::fmax(0.0, (l + kNearBound - q) / (rate - 1e-6));
        const bool integral = types != nullptr && types[j] != 'C';
        if (store->rate_sense[j] == '<') {
            // Starting from the larger of the reference and the lower bound keeps e at or above
            // the lower bound before rounding. With a reference of 0, a lower bound of 1 and t =
            // 4, e is 5.
            double e = std::fmax(store->rate_ref[j], b->lower[j]) + t;
            // The tolerance is added before rounding down so that a value just short of an integer
            // through rounding error keeps that integer.
            if (integral) e = std::floor(e + tol);
            // An infinite upper bound is replaced only by a value below 1e6; a finite one may be
            // replaced by a larger value as long as it tightens.
            if (e < b->upper[j] - margin && (e < 1e6 || b->upper[j] < inf)) b->upper[j] = e;
        } else {
            // The mirror case: the step goes down from the smaller of the reference and the upper
            // bound, and integers round up.
            double e = std::fmin(store->rate_ref[j], b->upper[j]) - t;
            if (integral) e = std::ceil(e - tol);
            if (e > b->lower[j] + margin && (e > -1e6 || b->lower[j] > -inf)) b->lower[j] = e;
        }
    }
}

// Copies the matrix column by column into contiguous storage, so k ends at the nonzero count the
// caller reserved for. Columns and rows keep their indices, which lets offer_solution read the
// sub-model's X directly as a point of the full model.
int load_box(Env *env, const ModelData *d, const char *types, RootBoundBox *b, Model **out) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    int64_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        b->beg[j] = k;
        b->len[j] = d->matrix.col_len[j];
        const int64_t s = d->matrix.col_beg[j];
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++, k++) {
            const int32_t i = d->matrix.row_ind[s + t];
            b->ind[k] = i;
            // The caller scales the right-hand side by the same sign; both must use it, or the row
            // would change its meaning.
            b->vals[k] = model_row_le_sign(d, i) * d->matrix.coef[s + t];
        }
    }
    return model_load_forward(env, out, 1, 1, nullptr, n, m, 1, d->lin.obj_con, b->obj.data(),
                              b->sense.data(), b->rhs.data(), b->beg.data(), b->len.data(),
                              b->ind.data(), b->vals.data(), b->lower.data(), b->upper.data(),
                              types, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Must run after load_box, since the sets refer to columns of the loaded model.
int add_sos(Env *env, const ModelData *d, Model *sub) {
    if (d->num_sos == 0) return 0;
    KSM_TRY(submip_add_all_sos(env, d, sub));
    return model_update_apply(sub);
}

// Step 7: the lazy rows that bind in the node relaxation, as equalities.
int add_lazy_rows(const MipSearch *search, const NodeLpData *lp, Model *sub) {
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr || manager->lazy.list.count == 0) return 0;
    const int32_t rows = search->header.model->data->num_constrs;
    // LP rows past the model's own line up with the lazy list by position. With 10 model rows and
    // 12 LP rows, entries 0 and 1 have their duals at 10 and 11, and later entries have none.
    const int32_t beyond = lp != nullptr ? lp->row_count - rows : 0;
    const bool duals = lp != nullptr && lp->duals != nullptr;
    Env *env = search->header.env;
    EnvArray<double> vals;
    bool added = false;
    for (int32_t i = 0; i < manager->lazy.list.count; i++) {
        const PoolCut *cut = manager->lazy.list.cuts[i];
        // Skipped entries still advance i, so the match between list position and dual index
        // holds.
        if (cut == nullptr || cut->type == CUT_OA) continue;
        const bool binding = duals && i < beyond && std::fabs(lp->duals[rows + i]) > 1e-6;
        // Equality rows go in whatever their dual, even without an LP; an inequality needs a dual
        // above 1e-6 in absolute value.
        if (!binding && cut->sense != '=') continue;
        KSM_TRY(vals.reserve(env, cut->len > 0 ? cut->len : 1));
        for (int32_t t = 0; t < cut->len; t++) vals[t] = cut->scale * cut->val[t];
        KSM_TRY(KSMaddconstr(sub, cut->len, cut->ind.data(), vals.data(), '=',
                             cut->scale * cut->rhs, nullptr));
        added = true;
    }
    return added ? model_update_apply(sub) : 0;
}

// Step 11's offer of the sub-model's solution.
int offer_solution(MipNode *node, MipWorker *worker, Model *sub, double *result,
                   WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x.data()));
    double obj = 0.0, cv = 0.0, iv = 0.0;
    // The point is judged on the full model, not the sub-model: its objective and violations are
    // recomputed there, and it must be strictly better than the current cutoff.
    KSM_TRY(solution_objective_value(model, x.data(), &obj));
    KSM_TRY(solution_violations(model, x.data(), 1, &cv, &iv, 0));
    if (cv > env->pv.FeasibilityTol || iv > env->pv.IntFeasTol ||
        !(obj < current_cutoff(worker, search)))
        return 0;
    double taken = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, x.data(), obj, SOL_SRC_ROOT_BOUND_SUBMIP,
                                      &taken, work));
    if (result != nullptr) *result = taken;
    return 0;
}

int solve_box(MipNode *node, MipWorker *worker, double budget, Model *sub, double *result,
              WorkCounter *work) {
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    Env *env = search->header.env;
    // 8.
    KSM_TRY(setup_submip_env(sub->env, env, 1, double(env->pv.SubMIPNodes), budget, 1e100,
                             work));
    // Only threads no search is using are taken, with a floor of one: 8 threads with 6 active
    // gives 2, and 8 with 8 active gives 1.
    const int32_t threads = search->header.thread_count - active_search_threads(search);
    RunSettings run = run_settings_keep();
    run.job.threads = threads > 0 ? threads : 1;
    run_settings_apply(sub->env, &run, nullptr);
    if (node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(search->header.model, sub));
    // 9.
    int pstatus = 0;
    KSM_TRY(presolve_run(sub, sub->env->pv.KEST_PAR_PREPROBE, nullptr, work, &pstatus));
    if (pstatus == KSM_INFEASIBLE || pstatus == KSM_INF_OR_UNBD) {
        // Storing the root bound itself as the mark blocks later calls until that bound changes.
        // It goes to the root search, where the entry test reads it.
        root->root.root_bound_submip_infeasible = search->root.root_bound;
        return 0;
    }
    if (pstatus != 0) return 0;
    // 10.
    const Model *pre = sub->presolve_link.presolved;
    // The presolved model must have strictly fewer than half the nonzeros: from 1000, 499 goes on
    // and 500 stops. The count includes the lazy rows added before. Without a presolved model the
    // test is passed over.
    if (pre != nullptr && pre->data != nullptr &&
        !(double(pre->data->num_nzs) < 0.5 * double(sub->data->num_nzs)))
        return 0;
    // 11.
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
    int status = 0, solutions = 0;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    // The full solve can prove infeasibility that presolve missed, so the same mark is set here.
    if (status == KSM_INFEASIBLE) root->root.root_bound_submip_infeasible = search->root.root_bound;
    KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
    if (solutions > 0) KSM_TRY(offer_solution(node, worker, sub, result, work));
    return 0;
}

}  // namespace

int run_root_bound_submip_heuristic(MipNode *node, MipWorker *worker, double budget,
                                    double *result, WorkCounter *work) {
    if (result != nullptr) *result = 1e100;
    MipSearch *search = node->record->search;
    const MipSearch *root = mip_root_search(search);
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // All narrowing is relative to this value, so the tests below first require the root bound and
    // the objective bound to be close to it.
    const double l = node->record->lower_bound;
    // 1.
    if (root->root.root_bound_submip_infeasible == search->root.root_bound) return 0;
    if (node != search->root.root_node) return 0;
    if (!(std::fabs(search->root.root_bound - l) <= kNearBound)) return 0;
    if (!(mip_objective_bound(search, 2) - l <= kNearBound)) return 0;
    // The sub-model receives only linear rows, SOS sets and lazy rows, so a model with other
    // constraint kinds or a quadratic objective could not be carried over.
    if (model_is_qp(model) || d->num_qconstrs > 0 || d->num_bilinear > 0 ||
        d->num_func_constrs > 0 || d->num_nl_constrs > 0 || d->num_gen_constrs > 0)
        return 0;
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr) return 0;
    const ImplicationStore *store = table->store;
    const double *view_lb = heur_view_lb(node);
    const double *view_ub = heur_view_ub(node);
    if (view_lb == nullptr || view_ub == nullptr) return 0;

    // 2. to 6., on the arrays the sub-model is loaded from.
    Env *env = search->header.env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];
    RootBoundBox b;
    KSM_TRY(b.lower.reserve(env, n > 0 ? n : 1));
    KSM_TRY(b.upper.reserve(env, n > 0 ? n : 1));
    KSM_TRY(b.obj.reserve(env, n > 0 ? n : 1));
    KSM_TRY(b.beg.reserve(env, n > 0 ? n : 1));
    KSM_TRY(b.len.reserve(env, n > 0 ? n : 1));
    KSM_TRY(b.ind.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(b.vals.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(b.rhs.reserve(env, m > 0 ? m : 1));
    KSM_TRY(b.sense.reserve(env, m > 0 ? m : 1));
    // The bounds are copied because narrow_box overwrites them; the node's own bounds stay as they
    // are.
    for (int32_t j = 0; j < n; j++) {
        b.lower[j] = view_lb[j];
        b.upper[j] = view_ub[j];
        b.obj[j] = d->lin.obj[j];
    }
    for (int32_t r = 0; r < m; r++) {
        b.rhs[r] = model_row_le_sign(d, r) * d->lin.rhs[r];
        // Every inequality becomes '<' once its right-hand side has been scaled by the row's sign.
        b.sense[r] = d->lin.sense[r] == '=' ? '=' : '<';
    }
    int32_t conditional = 0;
    narrow_box(search, store, l, &b, &conditional);
    work_counter_charge(work, 4.0 * n + 2.0 * m);
    // Without a conditional column bound the attempt ends here, even if rows or rates narrowed the
    // box.
    if (conditional == 0) return 0;

    // From here on errors jump to cleanup rather than return, so that the sub-model is destroyed
    // on each path.
    Model *sub = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(load_box(env, d, mip_column_types(search), &b, &sub));
    KSM_TRY_GOTO(add_sos(env, d, sub));
    // 7.
    KSM_TRY_GOTO(add_lazy_rows(search, node->record->lp_data, sub));
    KSM_TRY_GOTO(solve_box(node, worker, budget, sub, result, work));
cleanup:
    // 12.
    model_destroy(&sub);
    return rc;
}
