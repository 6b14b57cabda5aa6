// Dual degenerate moves at the root.
//
// The optimal basis of the root LP fixes one dual solution.  A direction
// LP over the tangent cone of the root point (every tight row kept on its
// side, every column at a bound kept on its side of it) asks for a move
// that pushes each integer column at a bound away from it by a random
// amount.  A basis of that direction LP, completed by the loose rows, is a
// basis of the root LP; re-solved from there it may be another optimal
// basis whose reduced costs tighten other bounds.  When the direction LP
// is infeasible, its Farkas proof names the bounds and rows that no point
// of the LP can leave: those columns are fixed and those rows made tight.
#include "mip/search/dual_degenerate_moves.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/propagation/lp_tightening.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/scoped_settings.h"
#include "model/derived_models.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "model/warm_start.h"
#include "runtime/run_settings.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/simplex_solve.h"

namespace {

constexpr double FREE_DIRECTION = 1e30;

// The settings of a direction solve on the direction model's environment:
// the dual simplex, one thread, no cutoff and at most 20 iterations.
RunSettings direction_run_settings() {
    RunSettings run = run_settings_keep();
    run.lp.method = 1;
    run.job.threads = 1;
    run.limit.cutoff = 1e100;
    run.limit.iteration_limit = 20;
    return run;
}

// Everything one call builds; the arrays go with the record, the models
// are destroyed by the caller's clean-up.
struct DualDegenerateCall {
    MipNode *node = nullptr;
    NodeRelaxation *relaxation = nullptr;
    MipSearch *search = nullptr;
    WorkCounter *work = nullptr;
    Model *copy = nullptr;       // the LP copy, re-solved from direction bases
    Model *direction = nullptr;  // the direction model
    int32_t n = 0;               // columns
    int32_t m = 0;               // relaxation rows
    int32_t k = 0;               // direction rows
    const double *node_lb = nullptr;
    const double *node_ub = nullptr;
    EnvArray<double> lo;           // direction bounds
    EnvArray<double> hi;
    EnvArray<int32_t> row_map;     // per relaxation row: its direction row, or -1
    EnvArray<int> vbasis;          // n
    EnvArray<int> cbasis;          // direction rows
    EnvArray<int> relaxation_rows; // m: the row statuses of the copy's start basis
    EnvArray<double> farkas;       // n + k
    uint64_t random_state = 0;
};

// Rounds and stall limits from the moves argument.
void resolve_limits(const Env *search_env, int32_t moves, int32_t *rounds, int32_t *stall) {
    if (moves == -1) {
        const int32_t degen = search_env->pv.DegenMoves;
        *rounds = degen == -1 ? 3 : degen;
        *stall = 2;
    } else {
        *rounds = moves;
        *stall = moves;
    }
}

// The node's column and row statuses are there, and its point and slacks.
bool node_ready(const MipNode *node, int32_t n) {
    const MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->lp_data == nullptr) return false;
    const NodeLpData *lp = rec->lp_data;
    return rec->basis.data() != nullptr && rec->row_basis != nullptr && lp->x != nullptr &&
           lp->slack != nullptr && rec->basis.capacity() >= n;
}

// The LP copy: the relaxation with its current bounds, without integer
// columns, with its row-wise index.
int build_lp_copy(DualDegenerateCall *c) {
    Model *lp = c->relaxation->lp_model;
    KSM_TRY(copy_model(lp, nullptr, &c->copy, 1, 0, 0, 0, 0));
    RunSettings run = run_settings_keep();
    run.job.output_flag = 0;
    run.job.threads = 1;
    run_settings_apply(c->copy->env, &run, nullptr);
    return build_row_matrix(c->copy);
}

// Whether relaxation row i is tight at the node: nonbasic in the node's
// basis, an equality, or with no slack left.
bool row_tight(const DualDegenerateCall *c, int32_t i) {
    const MipNodeRecord *rec = c->node->record;
    const NodeLpData *lp = rec->lp_data;
    if (model_row_stored_sense(c->copy->data, i) == '=') return true;
    if (i < rec->basis_rows && rec->row_basis[i] != 0) return true;
    return i < lp->row_count && std::fabs(lp->slack[i]) <= 1e-10;
}

// The direction bounds from the node's point: a column strictly above its
// lower bound may move down freely, strictly below its upper bound up.
int set_direction_bounds(DualDegenerateCall *c) {
    Env *env = c->relaxation->lp_model->env;
    const double *x = c->node->record->lp_data->x;
    KSM_TRY(c->lo.reserve(env, static_cast<int64_t>(c->n) + 1));
    KSM_TRY(c->hi.reserve(env, static_cast<int64_t>(c->n) + 1));
    for (int32_t j = 0; j < c->n; j++) {
        c->lo[j] = x[j] > c->node_lb[j] + 1e-10 ? -FREE_DIRECTION : 0.0;
        c->hi[j] = x[j] < c->node_ub[j] - 1e-10 ? FREE_DIRECTION : 0.0;
    }
    work_counter_charge(c->work, 4.0 * c->n);
    return 0;
}

// The direction model: the relaxation's objective over n direction
// columns, one row with right-hand side 0 for each tight row, and the
// node's basis on it.
int build_direction_model(DualDegenerateCall *c) {
    Model *copy = c->copy;
    Env *env = c->relaxation->lp_model->env;
    const int32_t n = c->n;
    EnvArray<double> obj;
    EnvArray<int64_t> beg;
    EnvArray<int> len;
    KSM_TRY(obj.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(beg.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(len.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    int sense = 1;
    double objcon = 0.0;
    KSM_TRY(KSMgetintattr(copy, "ModelSense", &sense));
    KSM_TRY(KSMgetdblattr(copy, "ObjCon", &objcon));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(copy, "Obj", 0, n, obj.data()));
    int dummy_index = 0;
    double dummy_value = 0.0;
    KSM_TRY(model_load_forward(copy->env, &c->direction, 1, 1, "dualdegenerate", n, 0, sense, objcon,
                               obj.data(), nullptr, nullptr, beg.data(), len.data(), &dummy_index,
                               &dummy_value, c->lo.data(), c->hi.data(), nullptr, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0));
    Model *dir = c->direction;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = 0;
    // A certificate of an infeasible direction comes from the simplex.
    quiet.lp.inf_unbd_info = 1;
    run_settings_apply(dir->env, &quiet, nullptr);

    const ModelData *d = copy->data;
    const ModelData *rd = c->relaxation->lp_model->data;
    const LinearMatrix &a = d->matrix;
    KSM_TRY(c->row_map.reserve(env, static_cast<int64_t>(c->m) + 1));
    EnvArray<int> cols;
    EnvArray<double> coefs;
    KSM_TRY(cols.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(coefs.reserve(env, static_cast<int64_t>(n) + 1));
    c->k = 0;
    for (int32_t i = 0; i < c->m; i++) {
        c->row_map[i] = -1;
        work_counter_charge(c->work, 5.0);
        if (excluded_rows_contains(rd, i) != 0 || !row_tight(c, i)) continue;
        int count = 0;
        for (int64_t p = a.row_beg[i]; p < a.row_end[i]; p++) {
            cols[count] = a.row_col[p];
            coefs[count] = a.row_coef[p];
            count++;
        }
        KSM_TRY(KSMaddconstr(dir, count, cols.data(), coefs.data(), model_row_stored_sense(d, i),
                             0.0, nullptr));
        c->row_map[i] = c->k++;
    }
    KSM_TRY(KSMupdatemodel(dir));

    const MipNodeRecord *rec = c->node->record;
    KSM_TRY(c->vbasis.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(c->cbasis.reserve(env, static_cast<int64_t>(c->k) + 1));
    KSM_TRY(c->relaxation_rows.reserve(env, static_cast<int64_t>(c->m) + 1));
    for (int32_t j = 0; j < n; j++) c->vbasis[j] = rec->basis[j];
    for (int32_t i = 0; i < c->m; i++) {
        if (c->row_map[i] < 0) continue;
        c->cbasis[c->row_map[i]] = i < rec->basis_rows ? rec->row_basis[i] : 0;
    }
    work_counter_charge(c->work, 3.0 * c->m);
    return basis_set_arrays(dir, c->vbasis.data(), c->cbasis.data());
}

// The forced moves of one round: columns that may not move keep direction
// 0 on their bounded side, every other column at a bound must leave it by
// a random amount of at least 0.1.
void draw_forced_moves(DualDegenerateCall *c) {
    const double *dlb = mip_domain_lb(c->search);
    const double *dub = mip_domain_ub(c->search);
    const char *types = c->search->header.model->data->lin.vtype;
    for (int32_t j = 0; j < c->n; j++) {
        const bool stays = c->node_ub[j] - c->node_lb[j] <= 1e-10 ||
                           (dlb != nullptr && dub != nullptr && dub[j] - dlb[j] <= 1e-10) ||
                           types == nullptr || types[j] == 'C';
        if (c->lo[j] > -FREE_DIRECTION)
            c->lo[j] = stays ? 0.0 : 100.0 * random_double(&c->random_state) + 0.1;
        if (c->hi[j] < FREE_DIRECTION)
            c->hi[j] = stays ? 0.0 : -100.0 * random_double(&c->random_state) - 0.1;
    }
    work_counter_charge(c->work, 1.0 * c->n);
}

// Optimizes the direction model under its bounds of this round with the
// dual simplex, one thread, no cutoff and at most 20 iterations.
int solve_direction(DualDegenerateCall *c) {
    Model *dir = c->direction;
    if (c->n > 0) {
        KSM_TRY(KSMsetdblattrarray(dir, "LB", 0, c->n, c->lo.data()));
        KSM_TRY(KSMsetdblattrarray(dir, "UB", 0, c->n, c->hi.data()));
    }
    KSM_TRY(KSMupdatemodel(dir));
    const RunSettings run = direction_run_settings();
    return mip_run_with_settings(dir->env, &run, [&] {
        return model_hooks()->driver.optimize_internal(dir, c->work);
    });
}

// A value of a quality attribute of the direction model; 0 when the model
// has none to give (nothing then exceeds a tolerance).
int quality_value(Model *model, const char *name, double *value) {
    *value = 0.0;
    const int rc = KSMgetdblattr(model, name, value);
    if (rc == ERR_DATA_NOT_AVAILABLE) {
        *value = 0.0;
        return 0;
    }
    return rc;
}

// An optimal (or iteration-limited) direction: its basis, completed by the
// loose rows, starts a solve of the LP copy; an optimal result becomes the
// node's and its reduced costs tighten bounds.  *stop when the loop ends.
int take_direction_basis(DualDegenerateCall *c, int32_t *tightened, int *success, int *stop) {
    Model *dir = c->direction;
    *stop = 1;
    double dual_vio = 0.0;
    double dual_residual = 0.0;
    KSM_TRY(quality_value(dir, "DualVio", &dual_vio));
    KSM_TRY(quality_value(dir, "DualResidual", &dual_residual));
    if (dual_vio > 1e-6 || dual_residual > 1e-6) return 0;
    if (c->n > 0 && KSMgetintattrarray(dir, "VBasis", 0, c->n, c->vbasis.data()) != 0) return 0;
    if (c->k > 0 && KSMgetintattrarray(dir, "CBasis", 0, c->k, c->cbasis.data()) != 0) return 0;
    for (int32_t j = 0; j < c->n; j++)
        if (c->lo[j] <= -FREE_DIRECTION && c->hi[j] >= FREE_DIRECTION && c->vbasis[j] != 0)
            return 0;
    for (int32_t i = 0; i < c->m; i++)
        c->relaxation_rows[i] = c->row_map[i] >= 0 ? c->cbasis[c->row_map[i]] : 0;
    int32_t refused = 0;
    KSM_TRY(simplex_solve(c->copy, 1, c->vbasis.data(), c->relaxation_rows.data(), nullptr,
                          nullptr, nullptr, nullptr, c->work, &refused));
    NodeLpData *lp = c->node->record->lp_data;
    double iterations = 0.0;
    if (KSMgetdblattr(c->copy, "IterCount", &iterations) == 0) lp->simplex_iterations += iterations;
    if (refused != 0 || c->copy->status != KSM_OPTIMAL) return 0;
    KSM_TRY(mip_read_relaxation_result(c->copy, c->node, c->work));
    *success = 1;
    int32_t count = 0;
    KSM_TRY(root_reduced_cost_records(c->node, c->relaxation, &count, c->work));
    *tightened += count;
    *stop = 0;
    return 0;
}

// An infeasible direction: the columns its proof holds at a bound are
// fixed there and the rows it holds at their right-hand side made tight.
// *stop when no proof comes out.
int apply_direction_proof(DualDegenerateCall *c, int32_t *fixed, int32_t *made_tight,
                          int *stop) {
    Model *dir = c->direction;
    Env *env = c->relaxation->lp_model->env;
    const int32_t n = c->n;
    *stop = 1;
    if (c->farkas.data() == nullptr)
        KSM_TRY(c->farkas.reserve_zeroed(env, static_cast<int64_t>(n) + c->k + 1));
    double sign = 1.0;
    int no_proof = 1;
    const RunSettings run = direction_run_settings();
    KSM_TRY(mip_run_with_settings(dir->env, &run, [&] {
        return lp_farkas_multipliers(dir, c->farkas.data(), &sign, 1e-10, &no_proof, c->work);
    }));
    if (no_proof != 0) return 0;
    *stop = 0;
    MipSearch *search = c->search;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (dlb == nullptr || dub == nullptr) return 0;
    for (int32_t j = 0; j < n; j++) {
        work_counter_charge(c->work, 3.0);
        if (!(dub[j] - dlb[j] > 1e-10)) continue;
        const double y = sign * c->farkas[j];
        if (y < -1e-4) {
            KSM_TRY(change_node_bound(search, j, '>', c->node_ub[j], c->work));
            (*fixed)++;
        } else if (y >= 1e-4) {
            KSM_TRY(change_node_bound(search, j, '<', c->node_lb[j], c->work));
            (*fixed)++;
        }
    }
    // Row slacks are positions n + i of the search domain.
    ImplicationTable *table = search->parts.implications;
    ImplicationStore *store = table != nullptr ? table->store : nullptr;
    const ModelData *sd = search->header.model->data;
    const int32_t rows = std::min(sd->num_constrs, c->m);
    for (int32_t i = 0; i < rows && store != nullptr; i++) {
        work_counter_charge(c->work, 3.0);
        if (sd->lin.sense[i] == '=' || c->row_map[i] < 0) continue;
        if (n + i >= store->ncols + store->nrows || !(dub[n + i] > 0.0)) continue;
        if (!(sign * c->farkas[n + c->row_map[i]] > 1e-4)) continue;
        change_node_bound(store, n + i, '<', 0.0, BOUND_CHANGE_GLOBAL, c->work);
        (*made_tight)++;
    }
    return flush_node_bound_changes(search, c->work);
}

// The rounds of the call.
int run_rounds(DualDegenerateCall *c, int32_t round_limit, int32_t stall_limit, double start,
               int *success) {
    MipSearch *search = c->search;
    const Env *search_env = search->header.env;
    int32_t stall = 0;
    int32_t tightened = 0;
    int32_t fixed = 0;
    int32_t made_tight = 0;
    int32_t prev_tightened = 0;
    int32_t prev_fixed = 0;
    int32_t prev_made_tight = 0;
    for (int32_t round = 0; round < round_limit; round++) {
        if (wall_clock() - start >= search_env->pv.DisplayInterval)
            mip_print_elapsed_time(search, 0, "DegenMoves", c->work);
        draw_forced_moves(c);
        KSM_TRY(solve_direction(c));
        double iterations = 0.0;
        KSM_TRY(KSMgetdblattr(c->direction, "IterCount", &iterations));
        // A direction that needs no pivot is the node's own basis: the
        // round is spent, but it says nothing about progress.
        if (!(iterations > 0.0)) continue;
        c->node->record->lp_data->simplex_iterations += iterations;
        int status = 0;
        KSM_TRY(KSMgetintattr(c->direction, "Status", &status));
        int stop = 1;
        if (status == KSM_OPTIMAL || status == KSM_ITERATION_LIMIT)
            KSM_TRY(take_direction_basis(c, &tightened, success, &stop));
        else if (status == KSM_INFEASIBLE)
            KSM_TRY(apply_direction_proof(c, &fixed, &made_tight, &stop));
        if (stop != 0) break;
        if (tightened - prev_tightened <= 0.1 * c->n && fixed == prev_fixed &&
            made_tight - prev_made_tight <= 0.05 * c->m)
            stall++;
        if (stall >= stall_limit) break;
        prev_tightened = tightened;
        prev_fixed = fixed;
        prev_made_tight = made_tight;
    }
    return 0;
}

}  // namespace

int dual_degenerate_moves(MipNode *node, NodeRelaxation *relaxation, int32_t moves,
                          WorkCounter *work) {
    // What a proof finds holds within the node's bounds, and it goes to the
    // search domain as valid in the whole tree: only at the root are the
    // node's bounds the global ones.
    if (node == nullptr || node->record == nullptr || node->record->depth != 0 ||
        relaxation == nullptr || relaxation->lp_model == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    Model *lp = relaxation->lp_model;
    int32_t round_limit = 0;
    int32_t stall_limit = 0;
    resolve_limits(search->header.env, moves, &round_limit, &stall_limit);
    const int32_t n = search->header.model->data->num_vars;
    if (round_limit == 0 || lp->data == nullptr || lp->data->num_vars != n ||
        lp->status != KSM_OPTIMAL || model_is_qp(lp) || !node_ready(node, n))
        return 0;

    Timer *timer = mip_timer_at(search, MIP_TIMER_DUAL_DEGENERATE_MOVES);
    if (timer != nullptr) timer_start(timer, work);
    const double start = wall_clock();
    DualDegenerateCall c;
    c.node = node;
    c.relaxation = relaxation;
    c.search = search;
    c.work = work;
    c.n = n;
    c.m = lp->data->num_constrs;
    c.random_state = static_cast<uint64_t>(lp->run.seed);
    branch_node_bounds(node, &c.node_lb, &c.node_ub);
    int success = 0;
    int rc = 0;
    if (c.node_lb == nullptr || c.node_ub == nullptr) goto cleanup;
    KSM_TRY_GOTO(build_lp_copy(&c));
    if (c.copy->data->num_constrs != c.m || c.copy->data->num_vars != n) goto cleanup;
    KSM_TRY_GOTO(set_direction_bounds(&c));
    KSM_TRY_GOTO(build_direction_model(&c));
    KSM_TRY_GOTO(run_rounds(&c, round_limit, stall_limit, start, &success));
    // The node ends with the relaxation's own result, which its further
    // solves continue from; what the other bases found stays as bounds.
    if (success != 0) rc = mip_read_relaxation_result(lp, node, work);
cleanup:
    if (timer != nullptr) timer_stop(timer, work);
    model_destroy(&c.direction);
    model_destroy(&c.copy);
    return rc;
}
