// The disaggregation cut LP (disaggregation_cuts.h).
#include "cuts/disaggregation_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/add_items.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Bounds the candidate buffer and thereby keeps the count within int32_t, to which it is cast when
// the rows are added.
constexpr int64_t MAX_CANDIDATES = 1000000000;

// Also true for a column fixed at 0 or at 1, as each bound is tested on its own.
bool zero_one(double l, double u) { return (l == 0.0 || l == 1.0) && (u == 0.0 || u == 1.0); }

struct CopyHolder {
    // Owned by the holder, so the many early returns of the caller need no cleanup of their own.
    Model *model = nullptr;
    ~CopyHolder() { model_destroy(&model); }
};

// Optimizes the copy; *status its Status, *z its objective (1e100 when it
// has none).
int solve_copy(Model *copy, WorkCounter *work, int *status, double *z) {
    *status = SUBMODEL_NOT_RUN;
    *z = 1e100;
    KSM_TRY(submodel_optimize(copy, work, status));
    if (*status == KSM_OPTIMAL || *status == KSM_TIME_LIMIT || *status == KSM_WORK_LIMIT) {
        // A stopped solve may have no objective to give; the failed query is then ignored and *z
        // stays at 1e100.
        double v = 1e100;
        if (KSMgetdblattr(copy, "ObjVal", &v) == 0) *z = v;
    }
    return 0;
}

// Adapter with the signature cut_round_exec expects. A round without node or relaxation ends
// quietly here, whereas separate_disaggregation_cuts would return an error for it.
int disaggregation_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->relaxation == nullptr) return 0;
    return separate_disaggregation_cuts(round->node, round->relaxation, round->found, work);
}

}  // namespace

// Works on one row in the form sum <= rhs and needs room for len entries in out. Take x + 2w + 5y
// <= 5 with x in [0, 4] and y 0/1: the least activity is 0 and the room 5, so y = 1 uses it up and
// x must then be 0. The candidate is x + 4y <= 4, which allows x up to 4 when y = 0.
int32_t disaggregation_row_candidates(int32_t len, const int32_t *cols, const double *vals,
                                      double rhs, const DisaggregationDomain *domain,
                                      DisaggregationCandidate *out) {
    const double *lb = domain->lb;
    const double *ub = domain->ub;
    const char *types = domain->types;
    const double int_tol = domain->int_tol;
    const int clique = domain->clique;
    const int implied = domain->implied;
    const double least = row_min_activity(len, cols, vals, lb, ub, 1.0, nullptr);
    // Without a finite least activity there is no room to measure, so the row yields nothing.
    if (least <= -1e100) return 0;
    const double room = rhs - least;
    // The indicator: the last 0/1 integer column whose coefficient takes
    // the whole room.
    int32_t ind = -1;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = cols[k];
        if (types[j] == 'C' || lb[j] != 0.0 || ub[j] != 1.0) continue;
        if (std::fabs(vals[k]) >= room - 1e-6) ind = k;
    }
    if (ind < 0) return 0;
    const int32_t y = cols[ind];
    const double a_y = vals[ind];
    // What remains for the other columns once the indicator sits at its costly value. By the test
    // above this is at most about 1e-6.
    const double left = std::max(0.0, room - std::fabs(a_y));
    int32_t count = 0;
    for (int32_t k = 0; k < len; k++) {
        const int32_t x = cols[k];
        const double a = vals[k];
        if (k == ind || a == 0.0 || x == y) continue;
        const double l = lb[x], u = ub[x];
        if (!(u - l < 1e30) || std::fabs(l) >= 1e30 || std::fabs(u) >= 1e30) continue;
        double q = left / std::fabs(a);
        // The distance x may still move from its cheap bound. An integer column rounds it down:
        // left = 1e-6 and a = 0.5 give q = 2e-6, which becomes 0 with a tolerance of 1e-5, while a
        // continuous column keeps 2e-6 and is rejected below.
        if (types[x] != 'C') q = std::floor(q + int_tol);
        // Three conditions: x is forced to its cheap bound when the indicator is costly, x is not
        // already fixed, and moving x over its full range would not use up the room by itself.
        if (q > 1e-10 || !(u - l > q) || !(std::fabs(a) * (u - l) < room - 9.999999999999999e-05))
            continue;
        const bool is_01 = types[x] == 'B' || (types[x] == 'I' && zero_one(l, u));
        if (is_01 ? clique == 0 : implied == 0) continue;
        DisaggregationCandidate &c = out[count++];
        const double range = u - l;
        c.x = x;
        c.y = y;
        c.a_x = a > 0.0 ? 1.0 : -1.0;
        // The range of x switches the bound on and off. For a > 0 and a_y < 0 the costly value is
        // y = 0: x - range * y <= l forces x to l at y = 0 and gives back x <= u at y = 1. For a <
        // 0 the same holds for -x with -u in place of l.
        c.a_y = a_y >= 0.0 ? range : -range;
        c.rhs = (a > 0.0 ? l : -u) + (a_y >= 0.0 ? range : 0.0);
    }
    return count;
}

namespace {

// The candidates of every row with at least three entries, in both
// directions for an equation, into *cand (grown as needed; *count of
// them).  *count stays 0 when they would pass the limit.
int disaggregation_scan(Env *env, const ModelData *d, const DisaggregationDomain *domain,
                        EnvArray<DisaggregationCandidate> *cand, int64_t *count_out,
                        WorkCounter *work) {
    const int32_t m = d->num_constrs;
    *count_out = 0;
    const LinearMatrix &a = d->matrix;
    int32_t longest = 1;
    for (int32_t i = 0; i < m; i++)
        longest = std::max(longest, int32_t(a.row_end[i] - a.row_beg[i]));
    EnvArray<double> vals;
    EnvArray<DisaggregationCandidate> row_out;
    KSM_TRY(vals.reserve(env, longest));
    KSM_TRY(row_out.reserve(env, longest));
    int64_t capacity = std::max(m, 1), count = 0;
    KSM_TRY(cand->reserve(env, capacity));
    for (int32_t i = 0; i < m; i++) {
        const int64_t b = a.row_beg[i];
        const int32_t len = int32_t(a.row_end[i] - b);
        if (len < 3) continue;
        const double sign = model_row_le_sign(d, i);
        const bool equation = d->lin.sense[i] == '=';
        // An inequality runs once with dir = 1. An equation runs with -1 and 1, because each of
        // its two directions is a <= row with its own least activity and room.
        for (int dir = equation ? -1 : 1; dir <= 1; dir += 2) {
            const double s = sign * dir;
            for (int32_t k = 0; k < len; k++) vals[k] = s * a.row_coef[b + k];
            work_counter_charge(work, 4.0 * len);
            const int32_t got = disaggregation_row_candidates(
                len, a.row_col + b, vals.data(), s * d->lin.rhs[i], domain, row_out.data());
            if (got == 0) continue;
            work_counter_charge(work, 7.0 * len);
            if (count + got > capacity) {
                // Growth is by a fifth plus 100: with capacity 50, 45 candidates stored and 10
                // more to add, the new capacity is 160.
                int64_t grown = capacity;
                while (count + got > grown) grown = int64_t(1.2 * double(grown)) + 100;
                // Candidates already collected are given up as well, since *count_out is still 0
                // here.
                if (grown > MAX_CANDIDATES) return 0;
                EnvArray<DisaggregationCandidate> bigger;
                KSM_TRY(bigger.reserve(env, grown));
                std::copy(cand->data(), cand->data() + count, bigger.data());
                *cand = std::move(bigger);
                capacity = grown;
            }
            std::copy(row_out.data(), row_out.data() + got, cand->data() + count);
            count += got;
        }
    }
    work_counter_charge(work, 4.0 * m);
    *count_out = count;
    return 0;
}

// The count candidates as '<' rows of the copy after the LP's lp_rows
// rows, and the node's basis (vbasis over its lp_cols columns, cbasis)
// with the new rows' slacks basic.
int add_candidate_rows(Env *env, Model *copy, const DisaggregationCandidate *cand,
                       int64_t count, int32_t lp_cols, int32_t lp_rows, const int *vbasis,
                       const int *cbasis) {
    EnvArray<int64_t> beg;
    EnvArray<int> ind;
    EnvArray<double> val, rhs;
    EnvArray<char> sense;
    KSM_TRY(beg.reserve(env, count + 1));
    KSM_TRY(ind.reserve(env, 2 * count));
    KSM_TRY(val.reserve(env, 2 * count));
    KSM_TRY(rhs.reserve(env, count));
    KSM_TRY(sense.reserve(env, count));
    for (int64_t c = 0; c < count; c++) {
        // Each candidate row has exactly two entries, so row c starts at 2c.
        beg[c] = 2 * c;
        ind[2 * c] = cand[c].x;
        val[2 * c] = cand[c].a_x;
        ind[2 * c + 1] = cand[c].y;
        val[2 * c + 1] = cand[c].a_y;
        rhs[c] = cand[c].rhs;
        sense[c] = '<';
    }
    KSM_TRY(model_add_constrs(copy, int32_t(count), 2 * count, beg.data(), ind.data(),
                              val.data(), sense.data(), nullptr, rhs.data(), nullptr));
    KSM_TRY(model_update_apply(copy));
    EnvArray<int> full_cbasis;
    KSM_TRY(full_cbasis.reserve(env, int64_t(lp_rows) + count));
    // The basis is set after the update, when the copy has its new rows. Each added row brings one
    // basic slack, so the basis keeps the right size and the copy can start from the node's
    // solution.
    for (int32_t r = 0; r < lp_rows; r++) full_cbasis[r] = cbasis[r];
    for (int64_t c = 0; c < count; c++) full_cbasis[lp_rows + c] = 0;  // basic slack
    KSM_TRY(KSMsetintattrarray(copy, "VBasis", 0, lp_cols, vbasis));
    KSM_TRY(KSMsetintattrarray(copy, "CBasis", 0, lp_rows + int32_t(count),
                               full_cbasis.data()));
    return 0;
}

}  // namespace

int separate_disaggregation_cuts(MipNode *node, NodeRelaxation *relaxation, int32_t *found,
                                 WorkCounter *work) {
    if (node == nullptr || relaxation == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = relaxation->search;
    Model *lp = relaxation->lp_model;
    if (search == nullptr || lp == nullptr || lp->data == nullptr ||
        search->header.model == nullptr || search->header.model->data == nullptr ||
        node->record == nullptr)
        return 0;
    Env *env = search->header.env;
    // Zero turns the separator off, a negative value lets the code choose the budget and switch
    // itself off, and a positive value is the budget in units of 1e9 work.
    const double setting = env->pv.KEST_PAR_DISAGGLPWORK;
    MipStrategySettings &st = search->settings.strategy;
    if (setting == 0.0 || st.disagg_lp == 0) return 0;
    const int clique = env->pv.CliqueCuts != 0 ? 1 : 0;
    const int implied = env->pv.ImpliedCuts != 0 ? 1 : 0;
    if (clique == 0 && implied == 0) return 0;
    const NodeLpData *lpd = node->record->lp_data;
    if (lpd == nullptr || lpd->x == nullptr || lpd->duals == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int32_t lp_cols = lp->data->num_vars, lp_rows = lp->data->num_constrs;
    // Candidates name model columns and are used unchanged as column numbers of the LP, so the LP
    // must have at least the model's n columns.
    if (m > 1000000000 || lp_cols < n || d->matrix.row_beg == nullptr) return 0;
    const double *lb = mip_domain_lb(search), *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    int lp_status = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &lp_status));
    if (lp_status != KSM_OPTIMAL) return 0;
    // The node's basis, as the LP holds it after the node's last solve.
    EnvArray<int> vbasis, cbasis;
    KSM_TRY(vbasis.reserve(env, std::max(lp_cols, 1)));
    KSM_TRY(cbasis.reserve(env, std::max(lp_rows, 1)));
    // A basis that cannot be read is no error; the round just ends without cuts.
    if (KSMgetintattrarray(lp, "VBasis", 0, lp_cols, vbasis.data()) != 0 ||
        (lp_rows > 0 && KSMgetintattrarray(lp, "CBasis", 0, lp_rows, cbasis.data()) != 0))
        return 0;
    double z = 0.0;
    KSM_TRY(KSMgetdblattr(lp, "ObjVal", &z));

    // The scan: each row with at least three entries, in both directions
    // for an equation.
    const DisaggregationDomain domain{.lb = lb,
                                      .ub = ub,
                                      .types = types,
                                      .int_tol = env->pv.IntFeasTol,
                                      .clique = clique,
                                      .implied = implied};
    EnvArray<DisaggregationCandidate> cand;
    int64_t count = 0;
    KSM_TRY(disaggregation_scan(env, d, &domain, &cand, &count, work));
    // Few candidates are not worth a solve. With 400 LP rows more than 40 are needed, and from
    // 1000 rows on more than 100.
    if (!(double(count) > std::min(0.1 * lp_rows, 100.0))) return 0;

    // The copy with the candidates as rows after the LP's rows, from the
    // node's basis.
    CopyHolder copy;
    KSM_TRY(copy_model_own_env(lp, &copy.model));
    // The copy's own work deadline bounds it, and the search's limits are
    // checked after it.
    KSM_TRY(aux_env_make(copy.model->env, AUX_ENV_LP));
    const int32_t added_rows = int32_t(count);
    KSM_TRY(add_candidate_rows(env, copy.model, cand.data(), count, lp_cols, lp_rows,
                               vbasis.data(), cbasis.data()));
    const MipSearch *root = mip_root_search(search);
    const bool restarted = root->restarts.restart_count > 0;
    // In automatic mode a timer sum of 4e8 gives 0.5 * 4e8 + 1e8 = 3e8 before any restart of the
    // root search and 1.04e8 after one.
    const double budget =
        setting < 0.0 ? (restarted ? 0.01 : 0.5) * mip_timer_sum(search, -1, work) + 1e8
                      : setting * 1e9;
    Env *cenv = copy.model->env;
    // No objective cutoff: the copy's objective is the bound it gives.
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    run_settings_apply(cenv, &run, nullptr);
    cenv->context.lp_cutoff = 1e100;
    env_set_work_deadline(cenv, budget, work);

    int status = 0;
    double z2 = 1e100;
    KSM_TRY(solve_copy(copy.model, work, &status, &z2));
    const bool ran = status == KSM_OPTIMAL || status == KSM_TIME_LIMIT ||
                     status == KSM_WORK_LIMIT;
    // Clearing disagg_lp lasts beyond this call: the test near the top then ends later calls that
    // use the same search settings.
    if (!ran) {
        st.disagg_lp = 0;
        return 0;
    }
    if (check_limits(env, work) != 0) return 0;
    // Gain is the rise of the copy's objective over the node's. With z = 50 a rise of 5.1 is the
    // mark for a worthwhile run.
    const double threshold = 0.1 * std::fabs(z) + 0.1;
    double gain = z2 - z;
    // A first solve that hit its limit gets a second one with four times the budget, but only if
    // its gain already reaches the threshold. After a restart there is no second attempt.
    if (!restarted && status != KSM_OPTIMAL) {
        if (gain < threshold) {
            st.disagg_lp = 0;
            return 0;
        }
        // A deadline is only ever lowered: the LP's own limit comes back
        // first, then the longer deadline.
        RunSettings longer = run_settings_keep();
        longer.limit.vtime_limit = lp->env->pv.KEST_PAR_VTIMELIMIT;
        run_settings_apply(cenv, &longer, nullptr);
        env_set_work_deadline(cenv, 4.0 * budget, work);
        KSM_TRY(solve_copy(copy.model, work, &status, &z2));
        if (status != KSM_OPTIMAL && status != KSM_TIME_LIMIT && status != KSM_WORK_LIMIT) {
            st.disagg_lp = 0;
            return 0;
        }
        if (check_limits(env, work) != 0) return 0;
        gain = z2 - z;
        if (status != KSM_OPTIMAL && gain < threshold) {
            st.disagg_lp = 0;
            return 0;
        }
    }
    // Added rows can only hold or raise a minimum, so a drop beyond the tolerance means the two
    // objectives are not comparable, and the separator is switched off.
    if (gain < -1e-6) {
        st.disagg_lp = 0;
        return 0;
    }
    // The duals of the added rows exist only for a solved copy.
    if (status != KSM_OPTIMAL) return 0;
    EnvArray<double> pi;
    KSM_TRY(pi.reserve(env, count));
    // The candidates were appended in order after the LP's rows, so pi[c] belongs to cand[c].
    KSM_TRY(KSMgetdblattrarray(copy.model, "Pi", lp_rows, added_rows, pi.data()));
    int32_t cuts = 0;
    int rc = 0;
    for (int64_t c = 0; c < count && rc == 0; c++) {
        // A nonzero dual marks a row that supports the new bound; the other candidates are not
        // offered to the pool.
        if (!(std::fabs(pi[c]) > 1e-6)) continue;
        const DisaggregationCandidate &k = cand[c];
        const bool is_01 = types[k.x] == 'B' || (types[k.x] == 'I' && zero_one(lb[k.x], ub[k.x]));
        int32_t ind[2] = {k.x, k.y};
        double val[2] = {k.a_x, k.a_y};
        // The offer lists its columns in increasing order. For x = 9 and y = 4 the indices and
        // their coefficients are exchanged together.
        if (ind[0] > ind[1]) {
            std::swap(ind[0], ind[1]);
            std::swap(val[0], val[1]);
        }
        int kept = 0;
        // Resting on the domain's bounds, it holds in the node's subtree
        // (the whole search at the root).
        const CutOffer offer{.len = 2, .ind = ind, .val = val, .sense = '<', .rhs = k.rhs,
                             .type = is_01 ? CUT_CLIQUE : CUT_IMPLIED_BOUND, .rank = 1};
        rc = add_ranked_cut_to_pool(node, node, &offer, &kept, work);
        if (kept != 0) cuts++;
    }
    work_counter_charge(work, double(count));
    // Cuts kept before a failure are still counted, as the error is returned after this.
    if (found != nullptr) *found += cuts;
    KSM_TRY(rc);
    // In automatic mode the separator goes on only if the gain exceeded the threshold and enough
    // cuts were kept: with 300 candidates, more than 30. A positive setting leaves it on
    // regardless.
    if (setting < 0.0 &&
        (gain <= threshold || double(cuts) <= std::min(100.0, 0.1 * double(count))))
        st.disagg_lp = 0;
    return 0;
}

int lp_copy_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                           PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    *outcome = PLUGIN_DID_NOT_RUN;
    // Rounds of any other variant are left with the outcome PLUGIN_DID_NOT_RUN.
    if (call == nullptr || call->cut_round == nullptr || call->cut_round->variant != 1) return 0;
    return cut_round_exec(call, outcome, work, disaggregation_round);
}

// Asks to be called unconditionally; the settings and limits are tested later, when the separator
// runs.
int lp_copy_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    (void)self;
    (void)call;
    *ask = 1;
    return 0;
}
