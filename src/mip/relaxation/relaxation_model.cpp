// The relaxation model of a search: its build, its environment, node
// bounds, slack-free rows, excluded rows, cutoff and the threads of
// sub-solves.
#include "mip/relaxation/relaxation_model.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/derived_models.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/model_queries.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_solve.h"

namespace {

constexpr double ACTIVITY_INFINITY = 1e30;

// The largest value of row i's slack over the bounds: rhs - min(a x) for
// a '<' row, max(a x) - rhs for a '>' row; 1e100 when unbounded.  The row
// is read in place from the model's row-wise index, each coefficient as the
// user reads it (the values and order KSMgetconstrs returns), so that no
// copy of the whole matrix is made for this one pass.
double slack_upper_bound(const ModelData *d, int32_t i, char sense, double rhs, const double *lb,
                         const double *ub, WorkCounter *work) {
    const double dir = sense == '>' ? -1.0 : 1.0;  // minimize dir * a x
    double activity = 0.0;
    const int64_t begin = d->matrix.row_beg[i];
    const int64_t end = d->matrix.row_end[i];
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = d->matrix.row_col[k];
        const double a = dir * query_user_coef(d, i, j, d->matrix.row_coef[k]);
        if (a == 0.0) continue;
        const double bound = a > 0.0 ? lb[j] : ub[j];
        if (std::fabs(bound) >= ACTIVITY_INFINITY) return 1e100;
        activity += a * bound;
    }
    work_counter_charge(work, 2.0 * double(end - begin));
    return dir * rhs - activity;
}

// The rows of the search model that are not '=' in lp and whose slack has
// no room over the domain bounds lb, ub become '=' in lp.  Product-term
// rows keep their sense (the search has none without a product-term map).
int equate_slack_free_rows(MipSearch *search, Model *lp, const double *lb, const double *ub,
                           WorkCounter *work) {
    Model *model = search->header.model;
    const int32_t m = model->data->num_constrs;
    if (m == 0 || search->parts.product_term_map != nullptr) return 0;
    if (model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    const ModelData *d = model->data;
    EnvArray<char> sense;
    KSM_TRY(sense.reserve(lp->env, m));
    KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()));
    EnvArray<double> rhs;
    KSM_TRY(rhs.reserve(lp->env, m));
    KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()));
    EnvArray<char> lp_sense;
    KSM_TRY(lp_sense.reserve(lp->env, m));
    KSM_TRY(KSMgetcharattrarray(lp, "Sense", 0, m, lp_sense.data()));
    EnvArray<int> changed;
    KSM_TRY(changed.reserve(lp->env, m));
    EnvArray<char> equal;
    KSM_TRY(equal.reserve(lp->env, m));
    int count = 0;
    for (int32_t i = 0; i < m; i++) {
        if (lp_sense[i] == '=') continue;
        if (slack_upper_bound(d, i, sense[i], rhs[i], lb, ub, work) > RELAXATION_SLACK_FREE)
            continue;
        changed[count] = i;
        equal[count] = '=';
        count++;
    }
    if (count == 0) return 0;
    return KSMsetcharattrlist(lp, "Sense", count, changed.data(), equal.data());
}

}  // namespace

void mip_relaxation_env_settings(Env *lp_env, const Env *search_env, const MipSearch *search) {
    const ParamValues &sv = search_env->pv;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    // The relaxation's solves: quiet unless the search logs at length, the
    // dual simplex on one thread, the tolerances and Quad the search chose
    // for its relaxation, no dump.
    RunSettings run = run_settings_keep();
    run.job.output_flag = sv.OutputFlag < 0 ? -1 : (sv.OutputFlag >= 3 ? 1 : 0);
    if (sv.KEST_PAR_UNSCALEDVIO == -2) run.lp.unscaled_vio = sv.NumericFocus >= 2 ? 1 : 0;
    run.pre.presymm_passes = search->settings.strategy.presymm_passes;
    run.job.threads = 1;
    run.lp.method = 1;
    run.lp.quad = search->settings.relaxation.quad;
    run.limit.feasibility_tol = search->settings.relaxation.feasibility_tol;
    run.limit.optimality_tol = search->settings.relaxation.optimality_tol;
    run.lp.markowitz_tol = search->settings.relaxation.markowitz_tol;
    run.job.dump = 0;
    run.lp.non_convex = 1;
    run.sub.int_basis = sv.KEST_PAR_INTBASIS == -1 ? 1 : sv.KEST_PAR_INTBASIS;
    if (sv.KEST_PAR_CUTBASIS == -1) run.sub.cut_basis = root->restarts.tree_restarts > 0 ? 1 : 0;
    if (sv.KEST_PAR_ADAPTCONSBAS == -1)
        run.sub.adapt_cons_bas = search->parts.product_term_map != nullptr ? 1 : 0;
    if (sv.KEST_PAR_CONCURRENTBIAS < 0) run.sub.concurrent_bias = 0;
    // KEST_PAR_PLPCONCURRENT stays: its automatic value becomes 0 only when
    // the LP presolve would dualize the relaxation, a test this layer does
    // not reach; it is read as "would not dualize".
    if (sv.KEST_PAR_CONCURRENTVTSCALE == 0) run.sub.concurrent_vt_scale = 1.2;
    if (sv.KEST_PAR_CONCURRENTVTOFS == 0) run.sub.concurrent_vt_ofs = 1e8;
    run.lp.lp_disconnected = 0;
    run_settings_apply(lp_env, &run, nullptr);
    lp_env->context.search_relaxation = 1;
    // The relaxation's polls publish the work of a helper search through
    // its search's work watch, as the search's own polls do.
    lp_env->stop.work_watch = search_env->stop.work_watch;
}

int mip_build_relaxation_model(MipSearch *search, int shared, int outer_approximation,
                               Model **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    Env *senv = relaxation_search_env(search);
    Model *lp = nullptr;
    // The bilinear rows stay out: their McCormick rows hold them.
    KSM_TRY(copy_model(model, senv, &lp, 1, 0, COPY_BILINEAR_DROP, 0, 0));
    *out = lp;
    const int32_t n = model->data->num_vars;
    EnvArray<double> bounds;
    KSM_TRY(bounds.reserve(lp->env, 2 * static_cast<int64_t>(n) + 1));
    double *lb = bounds.data();
    double *ub = lb + n;
    KSM_TRY(relaxation_domain_bounds(search, lb, ub));
    if (n > 0) {
        KSM_TRY(KSMsetdblattrarray(lp, "LB", 0, n, lb));
        KSM_TRY(KSMsetdblattrarray(lp, "UB", 0, n, ub));
    }
    KSM_TRY(equate_slack_free_rows(search, lp, lb, ub, nullptr));
    // Under outer approximation the node relaxations are linear: the
    // quadratic rows leave them and are held by linear cuts, and the
    // candidate check tests points against the rows themselves.
    const int32_t qrows = lp->data->num_qconstrs;
    if (search->settings.relaxation.miqcp_method >= 1 && qrows > 0) {
        EnvArray<int> drop;
        KSM_TRY(drop.reserve(lp->env, qrows));
        for (int32_t i = 0; i < qrows; i++) drop[i] = i;
        KSM_TRY(KSMdelqconstrs(lp, qrows, drop.data()));
    }
    KSM_TRY(model_update_apply(lp));
    Env *lenv = lp->env;
    mip_relaxation_env_settings(lenv, senv, search);
    if (shared) {
        lenv->callbacks.log_callback = senv->callbacks.log_callback;
        lenv->callbacks.log_callback_data = senv->callbacks.log_callback_data;
    }
    KSM_TRY(mip_lp_add_cut_rows(search, lp, outer_approximation));
    RunSettings run = run_settings_keep();
    run.limit.cutoff = mip_incumbent_obj(search);
    if (senv->pv.KEST_PAR_QPSDCHECK == -1) run.lp.qpsd_check = 0;
    run_settings_apply(lenv, &run, nullptr);
    lenv->context.lp_cutoff = run.limit.cutoff;
    return 0;
}

namespace {

constexpr double CUT_ROW_MATCH_TOL = 1e-9;

bool nearly_equal(double a, double b) {
    return std::fabs(a - b) <= CUT_ROW_MATCH_TOL * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// How many of the cut rows m .. lp_rows - 1 of lp, from the first on, are
// the active cuts at the same positions: the same columns and sense, the
// coefficients and right-hand side the cut's times one positive factor
// (zero coefficients of a cut are no row entries).
int leading_matching_cut_rows(Model *lp, int32_t m, const CutPoolList &active, int32_t *matched) {
    *matched = 0;
    const int32_t have = lp->data->num_constrs - m;
    const int32_t limit = std::min(have, active.count);
    if (limit <= 0) return 0;
    Env *env = lp->env;
    int nz = 0;
    KSM_TRY(KSMgetconstrs(lp, &nz, nullptr, nullptr, nullptr, m, limit));
    EnvArray<int> begin;
    EnvArray<int> index;
    EnvArray<double> value;
    EnvArray<char> sense;
    EnvArray<double> rhs;
    KSM_TRY(begin.reserve(env, limit + 1));
    KSM_TRY(index.reserve(env, std::max(nz, 1)));
    KSM_TRY(value.reserve(env, std::max(nz, 1)));
    KSM_TRY(sense.reserve(env, limit));
    KSM_TRY(rhs.reserve(env, limit));
    int got = 0;
    KSM_TRY(KSMgetconstrs(lp, &got, begin.data(), index.data(), value.data(), m, limit));
    begin[limit] = got;
    KSM_TRY(KSMgetcharattrarray(lp, "Sense", m, limit, sense.data()));
    KSM_TRY(KSMgetdblattrarray(lp, "RHS", m, limit, rhs.data()));
    for (int32_t p = 0; p < limit; p++) {
        const PoolCut *cut = active.cuts[p];
        if (cut->sense != sense[p]) return 0;
        // A row may be the cut times a positive factor: the same inequality.
        double factor = 0.0;
        int k = begin[p];
        for (int32_t e = 0; e < cut->len; e++) {
            if (cut->val[e] == 0.0) continue;
            if (k >= begin[p + 1] || index[k] != cut->ind[e]) return 0;
            if (factor == 0.0) factor = value[k] / cut->val[e];
            if (!(factor > 0.0) || !nearly_equal(factor * cut->val[e], value[k])) return 0;
            k++;
        }
        if (k != begin[p + 1]) return 0;
        if (factor == 0.0) factor = 1.0;
        if (!nearly_equal(factor * cut->rhs, rhs[p])) return 0;
        *matched = p + 1;
    }
    return 0;
}

// The relaxation keeps its data scaled over cut additions only under the
// dual simplex with scaling on, for a model that is neither a QP nor a
// pure QCP.
bool keeps_scaling(Model *lp) {
    const ParamValues &pv = lp->env->pv;
    return (pv.Method == 1 || pv.Method == -1) && (pv.NodeMethod == 1 || pv.NodeMethod == -1) &&
           pv.ScaleFlag != 0 && lp->dual_data == nullptr && !model_is_qp(lp) &&
           !model_is_pure_qcp(lp);
}

// The factors of the columns and the current rows of lp, copied into a new
// array with room for the added rows, when lp has a scaling to keep; the
// data is left unscaled with its factors saved.  *factors stays null when
// there is nothing to keep.
int keep_scale_factors(Model *lp, int32_t added, double **factors) {
    *factors = nullptr;
    ModelData *d = lp->data;
    const int32_t n = d->num_vars;
    const int32_t rows = d->num_constrs;
    if (n == 0) return 0;
    if (d->scaling.col_scale == nullptr && d->scaling.saved == nullptr)
        KSM_TRY(model_scale(lp, lp->env->pv.ScaleFlag));
    const int64_t have = int64_t(n) + rows;
    const double *from = nullptr;
    if (d->scaling.col_scale != nullptr && d->scaling.row_scale == d->scaling.col_scale + n)
        from = d->scaling.col_scale;
    else if (d->scaling.col_scale == nullptr && d->scaling.saved != nullptr &&
             d->scaling.saved_len == have)
        from = d->scaling.saved;
    if (from == nullptr) return 0;
    double *block =
        static_cast<double *>(env_malloc(lp->env, size_t(have + added) * sizeof(double)));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    std::copy(from, from + have, block);
    for (int64_t k = have; k < have + added; k++) block[k] = 1.0;
    if (d->scaling.col_scale != nullptr) model_unscale(lp, 1);
    *factors = block;
    return 0;
}

// The active cuts from have to end as rows of lp, the model updated
// (*marked: one of them is a lazy row of the model).
int append_pool_rows(Model *lp, const CutPoolList &active, int32_t have, int32_t end,
                     bool *marked) {
    for (int32_t p = have; p < end; p++) {
        const PoolCut *cut = active.cuts[p];
        KSM_TRY(KSMaddconstr(lp, cut->len, cut->ind.data(), cut->val.data(), cut->sense, cut->rhs,
                             nullptr));
        if (cut->type == CUT_MODEL_LAZY) *marked = true;
    }
    return model_update_apply(lp);
}

int add_cut_rows(MipSearch *search, Model *lp, int all_types, bool check_rows) {
    if (search == nullptr || lp == nullptr || search->header.model == nullptr)
        return ERR_NULL_ARGUMENT;
    KSM_TRY(model_update_apply(lp));
    const int32_t m = search->header.model->data->num_constrs;
    const CutManager *manager = search->parts.cut_manager;
    const int32_t count = manager != nullptr ? manager->active.list.count : 0;
    int32_t have = lp->data->num_constrs - m;
    if (have < 0) return 0;
    // Rows beyond the pool's cuts, or rows whose cuts may have left the
    // pool: the rows from the first one that is not its cut on go.
    if (have > count || (check_rows && have > 0)) {
        int32_t matched = 0;
        if (manager != nullptr)
            KSM_TRY(leading_matching_cut_rows(lp, m, manager->active.list, &matched));
        if (matched < have) {
            EnvArray<int> rows;
            KSM_TRY(rows.reserve(lp->env, have - matched));
            for (int32_t k = 0; k < have - matched; k++) rows[k] = m + matched + k;
            KSM_TRY(KSMdelconstrs(lp, have - matched, rows.data()));
            KSM_TRY(model_update_apply(lp));
            have = matched;
        }
    }
    if (have >= count) return 0;
    const CutPoolList &active = manager->active.list;
    int32_t end = count;
    if (!all_types)
        for (int32_t p = have; p < count; p++)
            if (active.cuts[p]->type == CUT_OA) {
                end = p;
                break;
            }
    if (end == have) return 0;
    const int32_t first_row = lp->data->num_constrs;
    double *factors = nullptr;
    if (keeps_scaling(lp)) KSM_TRY(keep_scale_factors(lp, end - have, &factors));
    bool marked = false;
    const int rc = append_pool_rows(lp, active, have, end, &marked);
    if (rc != 0 || factors == nullptr) {
        env_free(lp->env, factors);
        return rc;
    }
    // The kept factors become the saved scaling with factors for the new
    // rows; a marked cut whose row needs a tiny factor makes the next
    // scaling start afresh instead.
    ModelData *d = lp->data;
    env_free(lp->env, d->scaling.saved);
    d->scaling.saved = factors;
    d->scaling.saved_len = int64_t(d->num_vars) + first_row;
    double smallest = 1e100;
    model_scale_new_rows(d, first_row, &smallest);
    if (smallest < 0.01 && marked) {
        const double *t = d->scaling.saved + d->num_vars;
        bool tiny_marked = false;
        for (int32_t p = have; p < end; p++)
            if (active.cuts[p]->type == CUT_MODEL_LAZY && t[first_row + p - have] < 0.01)
                tiny_marked = true;
        if (tiny_marked) {
            env_free_clear(lp->env, d->scaling.saved);
            d->scaling.saved_len = 0;
        }
    }
    return 0;
}

}  // namespace

int mip_lp_add_cut_rows(MipSearch *search, Model *lp, int all_types) {
    return add_cut_rows(search, lp, all_types, true);
}

int mip_relaxation_add_cut_rows(MipSearch *search, NodeRelaxation *relaxation, int all_types) {
    if (search == nullptr || relaxation == nullptr || relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    const CutManager *manager = search->parts.cut_manager;
    const int32_t compactions = manager != nullptr ? manager->active.list.compactions : 0;
    const bool check = relaxation->cut_rows_manager != manager ||
                       relaxation->cut_rows_compactions != compactions;
    KSM_TRY(add_cut_rows(search, relaxation->lp_model, all_types, check));
    relaxation->cut_rows_manager = manager;
    relaxation->cut_rows_compactions = compactions;
    return 0;
}

void node_relaxation_free_model(NodeRelaxation *relaxation) {
    if (relaxation == nullptr) return;
    model_destroy(&relaxation->lp_model);
}

void node_relaxation_worker_settings(NodeRelaxation *relaxation) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return;
    Model *lp = relaxation->lp_model;
    ParamValues &pv = lp->env->pv;
    RunSettings run = run_settings_keep();
    run.pre.presolve = relaxation->root_method == 2 ? -1 : 0;
    if (pv.KEST_PAR_SIMPLEXENDFAC <= 1) run.lp.simplex_end_fac = 0;
    run.lp.sifting = pv.Sifting == 2 ? 1 : 0;
    const double size = 10.0 * (static_cast<double>(lp->data->num_constrs) + lp->data->num_vars);
    run.limit.iteration_limit = lp->data->num_qnzs > 0 ? 4.0 * size : size;
    run.job.threads = 1;
    if (pv.BarHomogeneous == -1) run.lp.bar_homogeneous = 1;
    run.lp.perturb_value = std::min(pv.PerturbValue, 1e-6);
    run_settings_apply(lp->env, &run, nullptr);
}

int mip_lp_change_bounds(MipNode *, NodeRelaxation *relaxation, int32_t count,
                         const int32_t *columns, const char *senses, const double *values,
                         WorkCounter *work) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return ERR_NULL_ARGUMENT;
    if (count <= 0) return 0;
    if (columns == nullptr || senses == nullptr || values == nullptr) return ERR_NULL_ARGUMENT;
    Model *lp = relaxation->lp_model;
    Env *env = lp->env;
    EnvArray<char> kept;
    KSM_TRY(kept.reserve(env, count));
    for (int32_t k = 0; k < count; k++)
        kept[k] = senses[k] == '<' ? 'U' : (senses[k] == '>' ? 'L' : 'B');
    const int rc = lp_kept_change_bounds(lp, count, columns, kept.data(), values, work);
    if (rc != ERR_DATA_NOT_AVAILABLE) {
        KSM_TRY(rc);
    } else {
        // No kept workspace to edit: the changes go through the model
        // update, which moves the bounds of a workspace it keeps.
        for (int32_t k = 0; k < count; k++) {
            if (senses[k] != '<') KSM_TRY(KSMsetdblattrelement(lp, "LB", columns[k], values[k]));
            if (senses[k] != '>') KSM_TRY(KSMsetdblattrelement(lp, "UB", columns[k], values[k]));
        }
    }
    if (relaxation->product_relax == nullptr) return 0;
    // The rows whose coefficients follow the bounds, for the changed box.
    KSM_TRY(product_relax_changes_refresh(relaxation, count, columns, senses, values, work));
    return model_update_apply(lp);
}

int mip_lp_push_bounds(Model *lp, const double *lower, const double *upper, int32_t *pushed,
                       WorkCounter *work) {
    if (pushed != nullptr) *pushed = 0;
    if (lp == nullptr || lower == nullptr || upper == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(model_update_apply(lp));
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    if (n == 0) return 0;
    // A lower bound at +infinity or an upper one at -infinity leaves the
    // column no value: refused before anything moves, with the column
    // named, whether or not a workspace is kept.
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t j = 0; j < n; j++) {
        if (lower[j] >= inf || upper[j] <= -inf || std::isnan(lower[j]) || std::isnan(upper[j])) {
            set_model_error(lp, ERR_INVALID_ARGUMENT, 0,
                            "Node bounds of variable %d lie at or past infinity (lower %g, "
                            "upper %g)",
                            static_cast<int>(j), lower[j], upper[j]);
            return ERR_INVALID_ARGUMENT;
        }
    }
    EnvArray<double> current;
    KSM_TRY(current.reserve(env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(KSMgetdblattrarray(lp, "LB", 0, n, current.data()));
    KSM_TRY(KSMgetdblattrarray(lp, "UB", 0, n, current.data() + n));
    EnvArray<int32_t> cols;
    EnvArray<char> senses;
    EnvArray<double> values;
    KSM_TRY(cols.reserve(env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(senses.reserve(env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(values.reserve(env, 2 * static_cast<int64_t>(n)));
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        const bool lower_moves = lower[j] != current[j];
        const bool upper_moves = upper[j] != current[n + j];
        if (lower_moves) {
            cols[count] = j;
            senses[count] = 'L';
            values[count++] = lower[j];
        }
        if (upper_moves) {
            cols[count] = j;
            senses[count] = 'U';
            values[count++] = upper[j];
        }
    }
    work_counter_charge(work, 2.0 * n);
    if (count == 0) return 0;
    int rc = lp_kept_change_bounds(lp, count, cols.data(), senses.data(), values.data(), work);
    if (rc == ERR_DATA_NOT_AVAILABLE) {
        // Without a kept workspace to edit the bounds go through the model
        // update, which keeps whatever workspace the model holds.
        EnvArray<int> lcols;
        EnvArray<int> ucols;
        EnvArray<double> lvals;
        EnvArray<double> uvals;
        KSM_TRY(lcols.reserve(env, count));
        KSM_TRY(ucols.reserve(env, count));
        KSM_TRY(lvals.reserve(env, count));
        KSM_TRY(uvals.reserve(env, count));
        int nl = 0;
        int nu = 0;
        for (int32_t k = 0; k < count; k++) {
            if (senses[k] == 'L') {
                lcols[nl] = cols[k];
                lvals[nl++] = values[k];
            } else {
                ucols[nu] = cols[k];
                uvals[nu++] = values[k];
            }
        }
        if (nl > 0) KSM_TRY(KSMsetdblattrlist(lp, "LB", nl, lcols.data(), lvals.data()));
        if (nu > 0) KSM_TRY(KSMsetdblattrlist(lp, "UB", nu, ucols.data(), uvals.data()));
        rc = model_update_apply(lp);
    }
    KSM_TRY(rc);
    if (pushed != nullptr) *pushed = count;
    return 0;
}

int mip_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    if (node == nullptr || relaxation == nullptr || relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *record = node->record;
    if (record == nullptr || record->lower == nullptr || record->upper == nullptr)
        return ERR_INVALID_ARGUMENT;
    Model *lp = relaxation->lp_model;
    KSM_TRY(mip_lp_push_bounds(lp, record->lower, record->upper, nullptr, work));
    // The rows whose coefficients follow the bounds, for the node's box.
    KSM_TRY(product_relax_node_refresh(relaxation, record->lower, record->upper, work));
    MipSearch *search = relaxation->search;
    const int32_t n = search->header.model->data->num_vars;
    EnvArray<double> bounds;
    KSM_TRY(bounds.reserve(lp->env, 2 * static_cast<int64_t>(n) + 1));
    KSM_TRY(relaxation_domain_bounds(search, bounds.data(), bounds.data() + n));
    KSM_TRY(equate_slack_free_rows(search, lp, bounds.data(), bounds.data() + n, work));
    KSM_TRY(model_update_apply(lp));
    relaxation->loaded_marks[0] = node->number;
    return 0;
}

int mip_lp_exclude_rows(NodeRelaxation *relaxation, int32_t count, const int32_t *rows,
                        int32_t *excluded, WorkCounter *) {
    if (excluded != nullptr) *excluded = 0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return ERR_NULL_ARGUMENT;
    Model *lp = relaxation->lp_model;
    if (count > 0) {
        KSM_TRY(excluded_rows_add(lp, count, rows));
        KSM_TRY(model_update_apply(lp));
    }
    if (excluded != nullptr) *excluded = mip_lp_excluded_count(lp);
    return 0;
}

int mip_lp_release_rows(NodeRelaxation *relaxation, WorkCounter *) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return 0;
    Model *lp = relaxation->lp_model;
    if (mip_lp_excluded_count(lp) == 0) return 0;
    KSM_TRY(excluded_rows_release(lp));
    return model_update_apply(lp);
}

int32_t mip_lp_excluded_count(const Model *lp) {
    if (lp == nullptr || lp->data == nullptr) return 0;
    int32_t count = 0;
    excluded_rows_list(lp, &count);
    return count;
}

int mip_lp_excluded_slacks(Model *search_model, Model *lp, const double *x, double *slack,
                           WorkCounter *work) {
    int32_t count = 0;
    const int32_t *rows = lp != nullptr && lp->data != nullptr ? excluded_rows_list(lp, &count)
                                                               : nullptr;
    if (count == 0 || x == nullptr || slack == nullptr) return 0;
    const int32_t m = search_model->data->num_constrs;
    const int32_t lp_rows = lp->data->num_constrs;
    Env *env = lp->env;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, std::max(search_model->data->num_vars, 1)));
    KSM_TRY(val.reserve(env, std::max(search_model->data->num_vars, 1)));
    double entries = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = rows[k];
        if (i >= lp_rows) continue;
        if (i >= m) {
            // A cut left out: only its own sense could tell how it stands.
            if (lp->data->lin.sense[i] != '=') slack[i] = 1e100;
            continue;
        }
        // The row as the user reads it (user coefficients and right-hand
        // side), so that stored negations and signs play no part.
        int nz = 0;
        int begin = 0;
        KSM_TRY(KSMgetconstrs(search_model, &nz, &begin, ind.data(), val.data(), i, 1));
        double rhs = 0.0;
        KSM_TRY(KSMgetdblattrelement(search_model, "RHS", i, &rhs));
        double activity = 0.0;
        for (int e = 0; e < nz; e++) activity += val[e] * x[ind[e]];
        slack[i] = rhs - activity;
        entries += nz;
    }
    work_counter_charge(work, 2.0 * entries);
    return 0;
}

double mip_lp_excluded_violation(Model *search_model, const Model *lp, const double *slack) {
    int32_t count = 0;
    const int32_t *rows = lp != nullptr && lp->data != nullptr ? excluded_rows_list(lp, &count)
                                                               : nullptr;
    if (count == 0 || slack == nullptr) return 0.0;
    const int32_t m = std::min(search_model->data->num_constrs, lp->data->num_constrs);
    double worst = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = rows[k];
        if (i >= m) continue;
        char sense = '<';
        if (KSMgetcharattrelement(search_model, "Sense", i, &sense) != 0) continue;
        const double s = slack[i];
        double v = 0.0;
        if (sense == '<') v = -s;
        else if (sense == '>') v = s;
        else v = std::fabs(s);
        worst = std::max(worst, v);
    }
    return worst;
}

int mip_lp_simplex_solve(Model *lp, int method, int32_t *vbasis, int32_t *cbasis,
                         WorkCounter *work, int32_t *refused) {
    if (lp == nullptr || lp->data == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *data = lp->data;
    excluded_rows_hide(data);
    const int rc = simplex_solve(lp, method, vbasis, cbasis, nullptr, nullptr, nullptr, nullptr,
                                 work, refused);
    // The simplex solves on the model's own data in place, so the rows
    // come back on the data they left.
    excluded_rows_restore(data);
    return rc;
}

int mip_lp_simplex_solve_with(Model *lp, int method, const SimplexLoadSettings *settings,
                              WorkCounter *work, int32_t *refused) {
    if (lp == nullptr || lp->data == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *data = lp->data;
    excluded_rows_hide(data);
    const int rc = simplex_solve_with(lp, method, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, settings, work, refused);
    // The simplex solves on the model's own data in place, so the rows
    // come back on the data they left.
    excluded_rows_restore(data);
    return rc;
}

void mip_lp_lower_cutoff(NodeRelaxation *relaxation, double value) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return;
    Env *env = relaxation->lp_model->env;
    if (env == nullptr) return;
    if (value < env->pv.Cutoff) {
        RunSettings run = run_settings_keep();
        run.limit.cutoff = value;
        run_settings_apply(env, &run, nullptr);
    }
    if (value < env->context.lp_cutoff) env->context.lp_cutoff = value;
}

int32_t mip_thread_limit(int32_t t_sub, int32_t t_search, int32_t searches) {
    return std::max(1, std::min(t_sub, std::max(1, t_search - searches)));
}

void mip_limit_lp_threads(MipSearch *search, Model *sub) {
    if (search == nullptr || sub == nullptr || sub->env->pv.Threads == 1) return;
    Env *senv = relaxation_search_env(search);
    RunSettings run = run_settings_keep();
    run.job.threads = mip_thread_limit(get_thread_count(sub->env), get_thread_count(senv),
                                   relaxation_active_search_threads(search));
    run_settings_apply(sub->env, &run, nullptr);
}

int mip_sub_threads(MipSearch *search, Model *sub) {
    if (search == nullptr || sub == nullptr) return 0;
    if (mip_in_parallel_phase(search)) return 1;
    Env *senv = relaxation_search_env(search);
    RunSettings run = run_settings_keep();
    run.job.threads = senv->pv.Threads;
    run_settings_apply(sub->env, &run, nullptr);
    mip_limit_lp_threads(search, sub);
    return 0;
}
