// Local-search improvement of a feasible point and the incumbent
// heuristic of source 42.
#include "heuristics/local_improvement.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fixed_charge_network.h"
#include "heuristics/qubo_search.h"
#include "heuristics/repair_moves.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Only the codes 'B' and 'I' count. A column of any other type is passed over by both search
// passes, although a repair may still move it.
bool is_integer_column(const char *types, int32_t j) {
    return types[j] == 'B' || types[j] == 'I';
}

// The types the search works with take precedence over those stored in the model, which serve only
// as a fallback, so both passes judge integrality by the same array.
const char *search_types(const MipSearch *search) {
    const char *types = mip_working_types(search);
    return types != nullptr ? types : search->header.model->data->lin.vtype;
}

// c[j] plus the off-diagonal quadratic objective terms of column j at x;
// charges 3 per such entry.
double objective_gradient(const MipSearch *search, const double *x, int32_t j,
                          WorkCounter *work) {
    // The diagonal term is left out: as a function of column j alone the objective is g x + 0.5 qd
    // x^2, with qd from objective_diagonal. The true slope at x is thus g + qd x, and callers must
    // add the qd part themselves.
    double g = search->header.model->data->lin.obj[j];
    const MipQuadraticObjective &q = search->quad;
    if (q.q_begin.empty()) return g;
    for (int32_t k = q.q_begin[j]; k < q.q_begin[j + 1]; k++) g += q.q_value[k] * x[q.q_index[k]];
    work_counter_charge(work, 3.0 * (q.q_begin[j + 1] - q.q_begin[j]));
    return g;
}

double objective_diagonal(const MipSearch *search, int32_t j) {
    return search->quad.q_diag.empty() ? 0.0 : search->quad.q_diag[j];
}

// Whether column j lies in an equality row or equality quadratic
// constraint (the search's lock data, else its matrix column).
bool in_equality(const MipSearch *search, int32_t j) {
    // The fallback sees linear rows only. A column in a quadratic equality then passes this test,
    // and the descent pass relies on limit_by_quadratic to return a zero step for it.
    const MipModelAnalysis &an = search->analysis;
    if (!an.col_eq_count.empty()) return an.col_eq_count[j] != 0;
    const ModelData *d = search->header.model->data;
    const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
    for (int64_t k = b; k < e; k++)
        if (d->lin.sense[d->matrix.row_ind[k]] == '=') return true;
    return false;
}

// The 1e-10 absorbs rounding noise in a computed limit: 2.99999999999 becomes 3, while 2.7 becomes
// 2 and -2.7 becomes -2. Rounding the other way could step past the limit.
double toward_zero(double t) { return t > 0.0 ? std::floor(t + 1e-10) : std::ceil(t - 1e-10); }

// The step t of column j limited so that its quadratic and bilinear
// constraints stay satisfied (slacks in '<' form); a limit that would
// turn the step around stops it.
double limit_by_quadratic(const MipSearch *search, const RepairPoint *p, int32_t j, double t,
                          WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    if (p->nl_slack == nullptr || d->quad.qc_var_beg == nullptr) return t;
    const int32_t Q = d->num_qconstrs, end = d->quad.qc_var_beg[j + 1];
    // The original direction is kept because a negative slack can push t through zero; the test at
    // the end of each constraint compares against it.
    const double x = p->x[j], sign0 = t;
    // The loop has no increment of its own: the inner loop consumes all adjacent entries of one
    // constraint. The index must therefore group entries by constraint, or a constraint would be
    // judged on part of its coefficients.
    for (int32_t e = d->quad.qc_var_beg[j]; e < end && std::fabs(t) > 1e-10;) {
        const int32_t c = d->quad.qc_var_con[e];
        double a = 0.0, q = 0.0;
        for (; e < end && d->quad.qc_var_con[e] == c; e++) {
            const int32_t partner = d->quad.qc_var_partner[e];
            const double coef = d->quad.qc_var_coef[e];
            // With the other columns held fixed, the constraint becomes q u^2 + a u in the value u
            // of column j. Entries 2 u, 3 u v and u^2 with v = 4 give a = 2 + 12 = 14 and q = 1.
            if (partner < 0) a += coef;
            else if (partner == j) q += coef;
            else a += coef * p->x[partner];
            work_counter_charge(work, 5.0);
        }
        // Constraint numbers below Q are quadratic; those from Q on are bilinear and index their
        // own sense array from zero.
        const char sense = c < Q ? d->quad.qc_sense[c] : d->quad.bl_sense[c - Q];
        if (sense == '=') return 0.0;
        const double sign = repair_nl_sign(d, c), s = p->nl_slack[c];
        a *= sign;
        q *= sign;
        // In '<' form: q u^2 + a u must stay at most its value at x plus s.
        if (std::fabs(q) <= 1e-10) {
            // Without a square term only a step that uses up slack is limited. With a = 2 and s =
            // 5 an upward step stops at 2.5, which the final rounding turns into 2; a downward
            // step is not touched.
            if (std::fabs(a) > 1e-10) {
                const double r = s / a;
                if (a > 0.0 && t > 0.0) t = std::min(t, r);
                else if (a < 0.0 && t < 0.0) t = std::max(t, r);
            }
        } else {
            // Dividing by q and completing the square gives (u + h)^2 <= D for q > 0 and >= D for
            // q < 0. With q = 1, a = 0, x = 1 and s = 8, h is 0 and D is 9, so t1 = -4 and t2 = 2:
            // upward the value may reach 3, where 9 equals 1 + 8.
            const double h = a / (2.0 * q);
            const double D = s / q + x * x + x * a / q + h * h;
            if (D < -1e-10) {
                // No boundary: the constraint holds for every value or none.
            } else if (std::fabs(D) <= 1e-10) {
                // The two boundaries coincide. For q > 0 only that single value is allowed, so the
                // column stays put; for q < 0 the constraint holds on both sides and the step is
                // kept.
                if (q > 0.0) t = 0.0;
            } else {
                const double t1 = -h - x - std::sqrt(D), t2 = -h - x + std::sqrt(D);
                if (q > 0.0) t = t > 0.0 ? std::min(t, t2) : std::max(t, t1);  // stay between
                else t = t > 0.0 ? std::min(t, t1) : std::max(t, t2);         // stay outside
            }
        }
        if (t * sign0 < 0.0) return 0.0;
    }
    // The limits above are fractional in general, so the step is made whole again before it is
    // returned.
    return toward_zero(t);
}

// The violated constraints of column j after its move, in the numbering
// of local_search_repair; *count their number.
void list_column_violations(MipSearch *search, RepairPoint *p, int32_t j, int32_t *list,
                            int32_t *count, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    // Rows keep their index, quadratic and bilinear constraints follow from R, and SOS constraints
    // from R + NL. With R = 10 and NL = 3, SOS 2 is listed as 15.
    const int32_t R = d->num_constrs, NL = repair_nl_count(d);
    *count = 0;
    const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
    for (int64_t k = b; k < e; k++) {
        const int32_t r = d->matrix.row_ind[k];
        if (repair_row_violated(d, r, p->row_slack[r])) list[(*count)++] = r;
    }
    work_counter_charge(work, 3.0 * static_cast<double>(e - b));
    if (p->nl_slack != nullptr && d->quad.qc_var_beg != nullptr) {
        const double tol = search->header.env->pv.FeasibilityTol;
        const int32_t end = d->quad.qc_var_beg[j + 1];
        for (int32_t t = d->quad.qc_var_beg[j]; t < end; t++) {
            const int32_t c = d->quad.qc_var_con[t];
            // A column may have several entries in one constraint. Skipping the repeats lists the
            // constraint once, which the capacity reserved by local_search_unit_pass depends on.
            if (t > d->quad.qc_var_beg[j] && d->quad.qc_var_con[t - 1] == c) continue;
            if (repair_nl_violated(d, c, p->nl_slack[c], tol)) list[(*count)++] = R + c;
        }
        work_counter_charge(work, 3.0 * (end - d->quad.qc_var_beg[j]));
    }
    if (p->sos_count != nullptr && d->sos.var_beg != nullptr) {
        const double tol = search->header.env->pv.IntFeasTol;
        for (int32_t m = d->sos.var_beg[j]; m < d->sos.var_beg[j + 1]; m++) {
            const int32_t s = d->sos.var_list[m];
            if (sos_is_violated(d, p->x, tol, p->sos_count, p->sos_first, s, work))
                list[(*count)++] = R + NL + s;
        }
        work_counter_charge(work, 2.0 * (d->sos.var_beg[j + 1] - d->sos.var_beg[j]));
    }
}

// The point offered under the tagged source: checked at once outside the
// deterministic phase, else queued on the node.
int offer_point(MipSearch *search, MipNode *node, MipWorker *worker, const double *x,
                double objective, int32_t source, double *result, WorkCounter *work) {
    const int32_t tagged = source | SOL_SRC_LOCAL_SEARCH_FLAG;
    // The immediate check reports the objective only on acceptance; otherwise *result keeps the
    // 1e100 that local_search_improve stored there. Without a node there is nothing to queue on,
    // so that case also takes this path.
    if (!mip_in_parallel_phase(search) || node == nullptr) {
        int status = 0;
        KSM_TRY(check_candidate_solution(search, node, x, 0, tagged, 1, &status, work));
        if (status == CANDIDATE_ACCEPTED && result != nullptr) *result = objective;
        return 0;
    }
    double taken = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, x, objective, tagged, &taken, work));
    if (result != nullptr) *result = taken;
    return 0;
}

}  // namespace

// One sweep over the integer columns in index order, each moved in a single step toward its best
// value as far as bounds and constraints allow. Every move updates the slacks in p and the
// objective, so later columns are judged at the moved point. No repair is attempted, which is why
// columns in equalities are skipped.
void local_search_descent_pass(MipSearch *search, RepairPoint *p, double *objective,
                               WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const char *types = search_types(search);
    const double int_tol = search->header.env->pv.IntFeasTol;
    for (int32_t j = 0; j < d->num_vars; j++) {
        work_counter_charge(work, 1.0);
        if (!is_integer_column(types, j) || in_equality(search, j)) continue;
        const double x = p->x[j], lb = p->lb[j], ub = p->ub[j];
        // The bounds may be those of a node while the point comes from elsewhere, so a value can
        // lie outside them; such a column is left alone.
        if (x < lb - 1e-6 || x > ub + 1e-6) continue;
        const double g = objective_gradient(search, p->x, j, work);
        if (std::fabs(g) <= 1e-10) continue;
        const double qd = objective_diagonal(search, j);
        // With a diagonal the target is the stationary point -g / qd: for g = -6, qd = 2 and x = 1
        // the step is 3 - 1 = 2. A linear column has no such point and starts with an unlimited
        // step against the sign of g.
        double t = qd != 0.0 ? -g / qd - x : (g < 0.0 ? 1e100 : -1e100);
        if (t > 1e-10 && ub < 1e30) t = std::min(t, ub - x);
        else if (t < -1e-10 && lb > -1e30) t = std::max(t, lb - x);
        t = std::floor(t + 0.5);
        if (!(std::fabs(t) > 1e-10)) continue;
        // Rows: a row whose slack is (within the tolerance) negative
        // already stops the step rather than turning it around.
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        // Only rows whose slack shrinks in the step's direction limit it. With slack 7 and
        // coefficient 2 an upward step is cut to 3.5, and the rounding after the loop makes it 3.
        for (int64_t k = b; k < e; k++) {
            const int32_t r = d->matrix.row_ind[k];
            const double a = model_row_le_sign(d, r) * d->matrix.coef[k];
            const double limit = p->row_slack[r] / a;
            if (t > 0.0 && a > 0.0) t = std::min(t, std::max(limit, 0.0));
            else if (t < 0.0 && a < 0.0) t = std::max(t, std::min(limit, 0.0));
        }
        work_counter_charge(work, 3.0 * static_cast<double>(e - b));
        t = toward_zero(t);
        if (std::fabs(t) > 1e-10) t = limit_by_quadratic(search, p, j, t, work);
        // Only a column leaving zero can add a nonzero to an SOS, so a column already nonzero
        // needs no test.
        if (std::fabs(t) > 1e-10 && std::fabs(x) <= int_tol && p->sos_count != nullptr &&
            d->sos.var_beg != nullptr && d->sos.var_beg[j + 1] > d->sos.var_beg[j]) {
            // The SOS part of the move test alone.
            RepairPoint sos_only{p->x, nullptr, nullptr, p->sos_count, p->sos_first,
                                 nullptr, nullptr};
            if (!move_is_feasible(search, &sos_only, -1e100, j, t, work)) t = 0.0;
        }
        // No bound, row or quadratic constraint stopped an improving direction. The whole pass
        // ends here, keeping the moves already made, rather than applying a step of that size.
        if (std::fabs(t) >= 1e30) break;
        if (!(std::fabs(t) > 1e-10)) continue;
        // Along a column with a negative diagonal the stationary point is
        // a maximum: a step that would raise the objective is not taken.
        if (!(move_objective_delta(search, p->x, j, t, work) < 0.0)) continue;
        // Without a log the move cannot fail.
        (void)move_apply(search, objective, p, nullptr, j, t, work);
    }
}

// Tries one unit step per integer column even if it breaks constraints, then asks
// local_search_repair for moves that restore them. The combination is kept only if it lowers the
// objective by more than 1e-6; otherwise the step is undone. Columns in equalities, which the
// descent pass cannot move, get their chance here.
int local_search_unit_pass(MipSearch *search, RepairPoint *p, double *objective,
                           WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    Env *env = search->header.env;
    const char *types = search_types(search);
    const int32_t R = d->num_constrs, NL = repair_nl_count(d);
    EnvArray<int32_t> list;
    // Room for every constraint of the three kinds listed once, so list_column_violations needs no
    // bounds check; the extra element keeps the request above zero for a model without
    // constraints.
    KSM_TRY(list.reserve(env, static_cast<int64_t>(R) + NL + d->num_sos + 1));
    // A model with 50000 nonzeros gets 5e7 + 1e6 = 5.1e7 work units. The budget and the limit
    // check are both tested between columns, where point, slacks and objective agree, so stopping
    // early leaves a usable result.
    const double budget = 1000.0 * static_cast<double>(d->num_nzs) + 1e6;
    const double start = work->work;
    double checked = start;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (work->work - start > budget) break;
        if (work->work - checked > 1e8) {
            checked = work->work;
            if (check_limits(env, work) != 0) break;
        }
        work_counter_charge(work, 7.0);
        if (!is_integer_column(types, j)) continue;
        const double x = p->x[j];
        const double g = objective_gradient(search, p->x, j, work);
        const double qd = objective_diagonal(search, j);
        // The exact change for a step of one, curvature included. With g = -6, qd = 2 and x = 1,
        // going up changes the objective by -6 + 3 = -3 and going down by 6 - 1 = 5.
        const double up_change = g + 0.5 * qd * (2.0 * x + 1.0);
        const double down_change = -g + 0.5 * qd * (1.0 - 2.0 * x);
        const bool up = up_change < -1e-6 && x < p->ub[j] - 0.5;
        const bool down = down_change < -1e-6 && x > p->lb[j] + 0.5;
        if (!up && !down) continue;
        // If both directions improve, the larger decrease wins, and a tie goes down.
        const double step = down && (!up || down_change <= up_change) ? -1.0 : 1.0;
        // The trial's effect is gathered here and not in *objective, so a rejected trial needs no
        // correction of the total.
        double change = 0.0;
        KSM_TRY(move_apply(search, &change, p, nullptr, j, step, work));
        int32_t count = 0;
        list_column_violations(search, p, j, list.data(), &count, work);
        RepairMoveList moves;
        // The unit step is already in p at this point, but the repair moves it returns are not:
        // the code below applies them itself. So the repair must hand p back as it got it, with
        // the cost of its moves added to change.
        KSM_TRY(local_search_repair(search, count, list.data(), p, &moves, &change, 1e100, work));
        // A negative count means that no repair was found. Only the unit step has to be taken back
        // then.
        if (moves.count < 0 || !(change < -1e-6)) {
            KSM_TRY(move_apply(search, nullptr, p, nullptr, j, -step, work));
            continue;
        }
        *objective += change;
        // These calls pass no objective because change, added just above, already includes the
        // repair moves; passing it would count them twice.
        for (int32_t m = 0; m < moves.count; m++)
            KSM_TRY(move_apply(search, nullptr, p, nullptr, moves.columns[m], moves.changes[m],
                               work));
        work_counter_charge(work, 2.0 * moves.count);
    }
    return 0;
}

// Works on a private copy of x, so the caller's point is not altered. The order is descent, then
// the unit pass if deep is set, then the network repair where it fits, each later stage running
// only while a gap to the bound remains. A point is offered only if it is strictly better than the
// given objective.
int local_search_improve(MipSearch *search, MipNode *node, MipWorker *worker, const double *x,
                         double objective, int32_t source, int32_t deep, double *result,
                         WorkCounter *work) {
    // Set before the first exit, so 1e100 tells the caller that no better point was taken,
    // whichever way the function returns.
    if (result != nullptr) *result = 1e100;
    const double bound = mip_objective_bound(search, 2);
    if (objective - bound <= 1e-10) return 0;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // The move kernel keeps no function-constraint residuals.
    if (d->num_nlfunc > 0 || d->num_func_constrs > 0) return 0;
    Env *env = search->header.env;
    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &constr_vio, &var_vio, 0));
    // The passes start from slacks that are meant to be nonnegative, so a point violated by more
    // than ten tolerances is turned away.
    if (constr_vio > 10.0 * env->pv.FeasibilityTol || var_vio > 10.0 * env->pv.IntFeasTol)
        return 0;
    KSM_TRY(repair_model_index(search));
    const int32_t n = d->num_vars, R = d->num_constrs, NL = repair_nl_count(d);
    const int32_t S = d->num_sos;
    EnvArray<double> state;
    EnvArray<int32_t> sos_state;
    // One block holds the point, the row slacks and the nonlinear slacks in turn. With n = 4, R =
    // 3 and NL = 2 they start at 0, 4 and 7.
    KSM_TRY(state.reserve(env, static_cast<int64_t>(n) + R + NL + 1));
    if (S > 0) KSM_TRY(sos_state.reserve(env, 2 * static_cast<int64_t>(S)));
    double *xs = state.data();
    std::copy(x, x + n, xs);
    // A null slack or SOS pointer marks a kind of constraint the model lacks; the passes test
    // these pointers before touching the matching data.
    RepairPoint p{xs,
                  xs + n,
                  NL > 0 ? xs + n + R : nullptr,
                  S > 0 ? sos_state.data() : nullptr,
                  S > 0 ? sos_state.data() + S : nullptr,
                  node != nullptr ? heur_view_lb(node) : mip_node_domain_lb(search),
                  node != nullptr ? heur_view_ub(node) : mip_node_domain_ub(search)};
    if (p.lb == nullptr || p.ub == nullptr) return 0;
    repair_row_slacks(d, xs, p.row_slack, work);
    if (NL > 0) repair_nl_slacks(model, xs, p.nl_slack, work);
    double z = objective;
    // The tabu search changes xs without updating p. That is harmless because a QUBO has no
    // constraints whose slacks could go stale. It is repeated up to five times, as long as a run
    // gains more than 1e-6.
    if (model_is_qubo(model)) {
        for (int run = 0; run < 5; run++) {
            const double before = z;
            KSM_TRY(qubo_tabu_search(model, xs, &z, 0, nullptr, work));
            if (!(z < before - 1e-6)) break;
        }
    }
    if (S > 0)
        sos_count_nonzeros(d, xs, env->pv.IntFeasTol, p.sos_count, p.sos_first, 0, nullptr, work);
    local_search_descent_pass(search, &p, &z, work);
    if (z - bound > 1e-10 && deep) KSM_TRY(local_search_unit_pass(search, &p, &z, work));
    // The network repair works on linear models with a fixed-charge
    // network found at the search's creation.
    if (z - bound > 1e-10 && deep && S == 0 && NL == 0 && !model_has_q_objective(model) &&
        env->pv.KEST_PAR_FIXEDCHARGE != 0 && search->heuristics.fixed_charge != 0)
        KSM_TRY(fixed_charge_improve_point(search, xs, &z, work));
    // The network repair was given xs and z but not p, so the slacks may no longer match the point
    // from here on; a stage added after it would have to recompute them.
    if (!(z < objective)) return 0;
    return offer_point(search, node, worker, xs, z, source, result, work);
}

int run_local_improvement_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                                    double *counters, double *result, WorkCounter *work) {
    (void)counters;  // the last run's pool objective is kept in the search
    if (result != nullptr) *result = 1e100;
    MipSearch *search = node->record->search;
    const double *incumbent = mip_incumbent_x(search);
    if (!mip_has_incumbent(search) || incumbent == nullptr) return 0;
    const double pool_best = mip_pool_best_obj(search);
    // One run per best pool objective: the same value as at the last run means that the search
    // would start again from an incumbent of equal quality.
    if (pool_best == search->heuristics.local_improve_pool_obj) return 0;
    const double spent =
        heuristic_timers != nullptr
            ? timer_elapsed(&heuristic_timers[SOL_SRC_LOCAL_REPAIR], work)
            : 0.0;
    // The heuristic may use a fifth of the summed work plus 1e9 units. With a sum of 5e10 it is
    // skipped once it has spent more than 1.1e10. Without timers spent is 0, and the limit does
    // not bind.
    if (spent > 0.2 * mip_timer_sum(search, -1, work) + 1e9) return 0;
    // Stored after the work test, so a run refused for its cost can still happen later for the
    // same incumbent, and before the search, so a fruitless run is not repeated.
    search->heuristics.local_improve_pool_obj = pool_best;
    double objective = 0.0;
    KSM_TRY(solution_objective_value(search->header.model, incumbent, &objective));
    // Points that an improving heuristic produced get the descent only.
    const int32_t source = mip_incumbent_source(search);
    // The mask clears bits 10 to 13, leaving the plain source number: 0x405 becomes 5. The flags
    // themselves are tested on the unmasked value below.
    const int32_t plain = source & ~0x3c00;
    const bool improved = plain == 2 || plain == 5 || plain == SOL_SRC_ZERO_OBJ ||
                          plain == SOL_SRC_LOCAL_REPAIR ||
                          (source & (SOL_SRC_LOCAL_SEARCH_FLAG | SOL_SRC_AROUND_SOLUTION)) != 0;
    return local_search_improve(search, node, worker, incumbent, objective, SOL_SRC_LOCAL_REPAIR,
                                improved ? 0 : 1, result, work);
}

// A second entry to the same heuristic. Both share the stored pool objective and the same timer,
// so calling one after the other with an unchanged pool best runs the search only once.
int run_local_repair_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *counters, double *best_out, WorkCounter *work) {
    return run_local_improvement_heuristic(node, worker, heuristic_timers, counters, best_out,
                                           work);
}
