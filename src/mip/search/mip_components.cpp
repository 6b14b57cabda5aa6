// The component decomposition of a MIP search (mip_components.h).
#include "mip/search/mip_components.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/component_find.h"
#include "mip/search/component_models.h"
#include "mip/search/component_progress.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_line.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// The decomposition's state on the search while its sub-MIPs run
// (parts.components): the callback queries and actions of the main search
// test it.
struct MipComponents {
    int32_t groups = 0;
    EnvArray<int32_t> labels;     // columns, rows, SOS (component_find.h)
    EnvArray<int32_t> group_sizes;
    EnvArray<ComponentRecord *> records;  // per group; null once freed
    EnvArray<int32_t> solved;     // per group: solved to optimality
    EnvArray<int32_t> finished;   // per group: no further run is useful
    EnvArray<int32_t> usable;     // per group: the incumbent lies in its bounds
    CombinedSolution combined;
    // Kept between calls: the round the next call starts with and the node
    // allowance of the last round.
    int32_t next_round = 0;
    double last_allowance = 0.0;
    ComponentProgress *progress = nullptr;  // while the rounds run
};

namespace {

constexpr double kFixedRange = 1e-10;
constexpr double kRhsSlack = 1e-10;
constexpr double kPostponed = 1e101;
constexpr double kPreferred = 1e100;

void set_root_status(MipSearch *search, int32_t status) {
    MipSearch *root = mip_root_search(search);
    if (root->header.status == 1) root->header.status = status;
}

// The preconditions both stages share.
bool decomposition_applies(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    Model *model = search->header.model;
    const ModelData *d = model->data;
    if (root->header.status != 1) return false;
    if (model_is_qp(model) || model_has_q_or_nl_constraints(model)) return false;
    if (int64_t(d->num_vars) + d->num_constrs + d->num_sos >= INT32_MAX) return false;
    if (search->settings.strategy.dual_reductions == 0) return false;
    // Scenario selectors are not split out of their pieces here.
    if (d->num_scenarios > 0 || d->scen.sel_count > 0) return false;
    if (mip_domain_lb(search) == nullptr || mip_domain_ub(search) == nullptr) return false;
    return std::fabs(mip_objective_bound(search, 1)) < 1e100;
}

// The combined solution over the search domain's bounds: columns in no
// group get the value their objective prefers and make up the base
// objective with the constant.
int combined_create(MipSearch *search, const int32_t *labels, CombinedSolution *combined,
                    WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    KSM_TRY(combined->point.reserve(env, n + 1));
    KSM_TRY(combined->fixed_cols.reserve(env, n + 1));
    combined->fixed_count = 0;
    // Columns, then the row slacks: the search domain is reset to them.
    const int32_t m = d->num_constrs;
    KSM_TRY(combined->lb.reserve(env, int64_t(n) + m + 1));
    KSM_TRY(combined->ub.reserve(env, int64_t(n) + m + 1));
    for (int32_t r = 0; r < m; r++) {
        combined->lb[n + r] = lb[n + r];
        combined->ub[n + r] = ub[n + r];
    }
    combined->base_objective = d->lin.obj_con;
    for (int32_t j = 0; j < n; j++) {
        combined->lb[j] = lb[j];
        combined->ub[j] = ub[j];
        combined->point[j] = component_start_value(search, j);
        if (labels[j] == 0 || ub[j] - lb[j] <= kFixedRange)
            combined->base_objective += d->lin.obj[j] * combined->point[j];
    }
    combined->last_submit_work = work != nullptr ? work->work : 0.0;
    work_counter_charge(work, 6.0 * n);
    return 0;
}

double combined_objective(const MipSearch *search, const CombinedSolution *combined) {
    const ModelData *d = search->header.model->data;
    double value = d->lin.obj_con;
    for (int32_t j = 0; j < d->num_vars; j++) value += d->lin.obj[j] * combined->point[j];
    return value;
}

// Raises the root search's bound by what the groups proved: the base
// objective plus each group's best bound, once every group has one.
void raise_bound_from_groups(MipSearch *search, MipComponents *state) {
    double total = state->combined.base_objective;
    for (int32_t g = 0; g < state->groups; g++) {
        const ComponentRecord *c = state->records[g];
        if (c == nullptr || c->results.bound_known == 0) return;
        total += c->results.best_bound;
    }
    mip_raise_best_bound(mip_root_search(search), total);
}

// Submits the combined point through the search's candidate check.
int submit_combined(MipSearch *search, CombinedSolution *combined, double objective,
                    WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    MipNode *node = search->root.root_node;
    MipWorker *worker = root->header.workers.count() > 0 ? &root->header.workers[0] : nullptr;
    if (node == nullptr && worker == nullptr) return 0;
    double accepted = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, combined->point.data(), objective,
                                      SOL_SRC_COMPONENTS, &accepted, work));
    combined->new_point = 0;
    combined->last_submit_work = work != nullptr ? work->work : 0.0;
    return 0;
}

// The report after a group's run (component null: after the last one).
int components_report(MipSearch *search, const ComponentRecord *component, double objective,
                      CombinedSolution *combined, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    if (component != nullptr) {
        const int32_t s = component->results.status;
        if (s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD) {
            const int32_t status = components_infeasible_status(search);
            // Nothing better than the incumbent exists: the bound meets it.
            if (status == KSM_OPTIMAL) mip_raise_best_bound(root, 1e100);
            set_root_status(search, status);
            return 0;
        }
        if (s == KSM_NUMERIC || s == KSM_MEM_LIMIT) {
            set_root_status(search, s);
            return 0;
        }
    }
    if (combined->complete != 0 && combined->new_point != 0) {
        bool submit = true;
        const double b = mip_pool_best_obj(root);
        const double c = mip_objective_bound(search, 2);
        const double x = objective;
        if (component != nullptr)
            submit = components_submit_wanted(search->header.env, b, c, x,
                                              combined->last_submit_work, work) != 0;
        if (submit) KSM_TRY(submit_combined(search, combined, x, work));
    }
    int32_t status = mip_check_status(search, work);
    if (status == 1) status = mip_check_soft_limits(root, work);
    if (status == 1 && root->header.mode != 2) status = mip_check_improve_start(search, work);
    mip_announce_completion(search);
    if (status != 1) set_root_status(search, status);
    return 0;
}

// Marks the combined solution complete once every group has a solution;
// check asks for the feasibility test of the whole point first.
int update_complete(MipSearch *search, MipComponents *state, int check) {
    CombinedSolution &combined = state->combined;
    if (combined.complete != 0) return 0;
    for (int32_t g = 0; g < state->groups; g++) {
        const ComponentRecord *c = state->records[g];
        if (state->solved[g] == 0 && (c == nullptr || c->results.has_solution == 0)) return 0;
    }
    if (check != 0) {
        int feasible = 0;
        KSM_TRY(solution_is_feasible(search->header.model, combined.point.data(), &feasible));
        if (feasible == 0) return 0;
    }
    combined.complete = 1;
    return 0;
}

// The right-hand side of a '<' or '=' row (or cut) whose columns are all
// fixed moves to the row's activity at the fixed values when that
// activity breaks it by more than 1e-10 (a '>' cut the same way): the
// solved group's point, feasible within the tolerances, then meets the
// search's rows exactly, so that the fixings never leave the search's
// domain or relaxation infeasible.
void adjust_fixed_rhs(char sense, double activity, double *rhs) {
    const bool above = activity - *rhs > kRhsSlack;
    const bool below = *rhs - activity > kRhsSlack;
    const bool broken = sense == '<' ? above : sense == '>' ? below : (above || below);
    if (broken) *rhs = activity;
}

// The activity of a row over fixed columns at their values in the bound
// copies; false when one of its columns is not fixed there.
bool fixed_activity(int64_t len, const int32_t *cols, const double *coefs,
                    const CombinedSolution *combined, double *activity) {
    double a = 0.0;
    for (int64_t q = 0; q < len; q++) {
        const int32_t j = cols[q];
        if (combined->ub[j] - combined->lb[j] > kFixedRange) return false;
        a += coefs[q] * combined->lb[j];
    }
    *activity = a;
    return true;
}

// A solved group's columns are fixed at their combined values in the
// bound copies and listed for the search domain (components_finish); its
// rows, now over fixed columns only, get their right-hand sides adjusted
// in the search's model.
int component_fix_in_combined(MipSearch *search, const ComponentRecord *component,
                              CombinedSolution *combined, WorkCounter *work) {
    Model *model = search->header.model;
    ModelData *d = model->data;
    for (int32_t p = 0; p < component->num_cols; p++) {
        const int32_t j = component->members[p];
        const double v = combined->point[j];
        combined->lb[j] = v;
        combined->ub[j] = v;
        combined->fixed_cols[combined->fixed_count++] = j;
    }
    if (component->num_rows > 0 && d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    double touched = 0.0;
    for (int32_t p = 0; p < component->num_rows; p++) {
        const int32_t i = component->members[component->num_cols + p];
        const int64_t beg = d->matrix.row_beg[i];
        const int64_t len = d->matrix.row_end[i] - beg;
        touched += double(len);
        double activity = 0.0;
        if (fixed_activity(len, d->matrix.row_col + beg, d->matrix.row_coef + beg, combined,
                           &activity))
            adjust_fixed_rhs(model_row_stored_sense(d, i), activity, &d->lin.rhs[i]);
    }
    work_counter_charge(work, 2.0 * component->num_cols + 2.0 * touched);
    return 0;
}

// The stored cuts whose columns are all fixed get the rows' adjustment.
void adjust_stored_cuts(MipSearch *search, const CombinedSolution *combined, WorkCounter *work) {
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return;
    const CutPoolList &list = manager->stored.list;
    double touched = 0.0;
    for (int32_t k = 0; k < list.count; k++) {
        PoolCut *cut = list.cuts[k];
        if (cut == nullptr) continue;
        touched += cut->len;
        double activity = 0.0;
        if (fixed_activity(cut->len, cut->ind.data(), cut->val.data(), combined, &activity))
            adjust_fixed_rhs(cut->sense, activity, &cut->rhs);
    }
    work_counter_charge(work, 2.0 * touched + list.count);
}

// A fixed column takes type 'C' in the search's model and in every
// per-column type array of the search, so that nothing counts it, rounds
// it or branches on it as an integer any more.  Its bounds in the
// search's model become its value as well: whatever rebuilds a model from
// the search (a restart keeps the model's bounds of continuous columns)
// must never free a column that is no longer integer.
void retype_fixed_column(MipSearch *search, int32_t j, double value) {
    ModelData *d = search->header.model->data;
    d->lin.lb[j] = value;
    d->lin.ub[j] = value;
    const char old = d->lin.vtype[j];
    if (old != 'C') {
        if (old == 'B') d->num_bin_vars--;
        d->num_int_vars--;
        d->lin.vtype[j] = 'C';
    }
    MipModelCopies &c = search->copies;
    for (EnvArray<char> *types :
         {&c.var_types, &c.var_types_override, &c.var_types_copy, &c.network_implied_types,
          &c.equation_relaxed_types, &c.slack_relaxed_types, &c.col_types})
        if (types->data() != nullptr && types->capacity() > j) (*types)[j] = 'C';
}

// The search domain (with the store's global bounds) takes the bound
// copies, in which the solved groups are fixed; the domain propagates
// nothing while it is rebuilt, and implications on fixed columns go.
int reset_search_domain(MipSearch *search, const CombinedSolution *combined, WorkCounter *work) {
    ImplicationTable *table = search->parts.implications;
    ImplicationStore *store = table != nullptr ? table->store : nullptr;
    NodeDomain *domain = store != nullptr ? store->domain : nullptr;
    if (domain == nullptr) return 0;
    const int32_t saved_level = domain->setup.level;
    domain->setup.level = 0;
    const int rc = domain_reset_bounds(search->header.env, domain, nullptr, combined->lb.data(),
                                       combined->ub.data(), work);
    domain->setup.level = saved_level;
    KSM_TRY(rc);
    for (int32_t k = 0; k < combined->fixed_count; k++) {
        const int32_t j = combined->fixed_cols[k];
        if (j < store->global_lower.capacity() && j < store->global_upper.capacity()) {
            store->global_lower[j] = combined->lb[j];
            store->global_upper[j] = combined->ub[j];
        }
    }
    return remove_fixed_implications(store, 1, work);
}

// The end of a stage: the combined point is reported once more, and the
// columns of the groups solved since the last finish are fixed in the
// search: their rows' and cuts' right-hand sides follow the fixed values,
// they become continuous, the search domain takes the bound copies, and
// the root node's bounds hold the values, so that the main search deals
// only with what is left.
int components_finish(MipSearch *search, CombinedSolution *combined, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    const int32_t noted = root->header.status;
    const double objective = combined->complete != 0 ? combined_objective(search, combined) : 1e100;
    KSM_TRY(components_report(search, nullptr, objective, combined, work));
    if (combined->fixed_count == 0) return 0;
    MipNode *node = search->root.root_node;
    if (noted == KSM_OPTIMAL || noted == KSM_INFEASIBLE || noted == KSM_CUTOFF ||
        noted == KSM_NUMERIC || node == nullptr)
        return 0;
    adjust_stored_cuts(search, combined, work);
    for (int32_t k = 0; k < combined->fixed_count; k++) {
        const int32_t j = combined->fixed_cols[k];
        retype_fixed_column(search, j, combined->lb[j]);
    }
    // Rows kept with their binary entries last follow the new types before
    // the domain's rows are rebuilt on them.
    if (search->header.model->data->matrix.row_bin_beg != nullptr)
        KSM_TRY(model_rowwise_sort_entries(search->header.model, mip_column_types(search), work));
    KSM_TRY(reset_search_domain(search, combined, work));
    MipNodeRecord *record = node->record;
    if (record != nullptr && record->lower != nullptr && record->upper != nullptr) {
        for (int32_t k = 0; k < combined->fixed_count; k++) {
            const int32_t j = combined->fixed_cols[k];
            const double v = combined->lb[j];
            if (v < record->lower[j] || v > record->upper[j]) {
                record->lower[j] = v;
                record->upper[j] = v;
            }
        }
    }
    work_counter_charge(work, 4.0 * combined->fixed_count);
    combined->fixed_count = 0;
    return 0;
}

// After a group's run: collect a new solution, report, raise the bound.
int after_run(MipSearch *search, MipComponents *state, int32_t g, int check, WorkCounter *work) {
    ComponentRecord *c = state->records[g];
    KSM_TRY(component_collect_solution(c, &state->combined, work));
    KSM_TRY(update_complete(search, state, check));
    raise_bound_from_groups(search, state);
    const double objective =
        state->combined.complete != 0 ? combined_objective(search, &state->combined) : 0.0;
    KSM_TRY(components_report(search, c, objective, &state->combined, work));
    const int32_t s = c->results.status;
    if (s != 1 && s != KSM_NODE_LIMIT && s != KSM_TIME_LIMIT) state->finished[g] = 1;
    if (s == KSM_OPTIMAL && state->solved[g] == 0) {
        state->solved[g] = 1;
        KSM_TRY(component_fix_in_combined(search, c, &state->combined, work));
    }
    return 0;
}

// The nodes the search explored outside group g: its own and those of the
// other groups (their runs are booked on the root search).
double nodes_elsewhere(MipSearch *search, const MipComponents *state, int32_t g) {
    const double own = state->records[g] != nullptr ? state->records[g]->results.nodes : 0.0;
    return std::max(0.0, mip_root_search(search)->nodes.explored_nodes - own);
}

// Books a run's nodes and iterations on the root search.
void book_run(MipSearch *search, const ComponentResults &before, const ComponentResults &after) {
    MipSearch *root = mip_root_search(search);
    root->nodes.explored_nodes += std::max(0.0, after.nodes - before.nodes);
    root->nodes.node_lp_iterations[0] += std::max(0.0, after.iterations - before.iterations);
}

int run_group(MipSearch *search, MipComponents *state, int32_t g, double allowance, int check,
              WorkCounter *work) {
    ComponentRecord *c = state->records[g];
    const ComponentResults before = c->results;
    if (state->progress != nullptr) {
        component_progress_aggregate(state->progress, state->records.data(),
                                     state->finished.data(), state->groups, g);
        KSM_TRY(component_prepare_start(c, search, state->progress, &state->combined, work));
    }
    KSM_TRY(component_run(search, c, allowance, nodes_elsewhere(search, state, g), state->progress,
                          work));
    book_run(search, before, c->results);
    KSM_TRY(after_run(search, state, g, check, work));
    // Points the host posted from the forwarded calls wait at the root.
    MipNode *root_node = search->root.root_node;
    if (state->progress != nullptr && root_node != nullptr)
        KSM_TRY(apply_callback_solutions(root_node, work));
    return 0;
}

// Bucketing of the labels by group and the build of group g's record.
struct GroupBuckets {
    EnvArray<int32_t> col_starts, cols, row_starts, rows, sos_starts, sos;
};

int bucket_groups(MipSearch *search, MipComponents *state, GroupBuckets *b, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int32_t s = d->num_sos;
    const int32_t k = state->groups;
    KSM_TRY(b->col_starts.reserve(env, k + 1));
    KSM_TRY(b->row_starts.reserve(env, k + 1));
    KSM_TRY(b->sos_starts.reserve(env, k + 1));
    KSM_TRY(b->cols.reserve(env, n + 1));
    KSM_TRY(b->rows.reserve(env, m + 1));
    KSM_TRY(b->sos.reserve(env, s + 1));
    const int32_t *labels = state->labels.data();
    counting_sort_by_label(k, labels, n, b->col_starts.data(), b->cols.data(), work);
    counting_sort_by_label(k, labels + n, m, b->row_starts.data(), b->rows.data(), work);
    counting_sort_by_label(k, labels + n + m, s, b->sos_starts.data(), b->sos.data(), work);
    return 0;
}

int build_group(MipSearch *search, MipComponents *state, const GroupBuckets &b, int32_t g,
                EnvArray<int32_t> &position_map, WorkCounter *work) {
    const int32_t c0 = b.col_starts[g];
    const int32_t r0 = b.row_starts[g];
    const int32_t s0 = b.sos_starts[g];
    ComponentRecord *c = nullptr;
    const ComponentMembers members{.group = g + 1,
                                   .num_cols = b.col_starts[g + 1] - c0,
                                   .cols = b.cols.data() + c0,
                                   .num_rows = b.row_starts[g + 1] - r0,
                                   .rows = b.rows.data() + r0,
                                   .num_sos = b.sos_starts[g + 1] - s0,
                                   .sos = b.sos.data() + s0};
    KSM_TRY(
        component_build_model(search, &c, &members, &state->combined, position_map.data(), work));
    state->records[g] = c;
    KSM_TRY(component_set_params(c, search->header.env));
    return component_set_start(search, c, &state->combined, work);
}

// Finds and groups the pieces; *groups is the number of groups (below 2
// nothing is made).
int prepare(MipSearch *search, MipComponents *state, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int64_t total = int64_t(d->num_vars) + d->num_constrs + d->num_sos;
    KSM_TRY(state->labels.reserve_zeroed(env, total + 1));
    int32_t count = 0;
    KSM_TRY(find_components(search, &count, state->labels.data(), work));
    if (count < 2) return 0;
    KSM_TRY(state->group_sizes.reserve_zeroed(env, count + 1));
    KSM_TRY(group_components(search, &count, state->labels.data(), state->group_sizes.data(), work));
    if (count < 2) return 0;
    state->groups = count;
    KSM_TRY(state->records.reserve_zeroed(env, count));
    KSM_TRY(state->solved.reserve_zeroed(env, count));
    KSM_TRY(state->finished.reserve_zeroed(env, count));
    KSM_TRY(state->usable.reserve_zeroed(env, count));
    return combined_create(search, state->labels.data(), &state->combined, work);
}

// The first stage: one pass over the groups in order, small ones first,
// each with a node limit and a work deadline.  *unsolved counts the
// groups it did not solve to optimality.
int first_stage(MipSearch *search, MipComponents *state, int32_t *unsolved, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    MipSearch *root = mip_root_search(search);
    *unsolved = state->groups;
    GroupBuckets b;
    KSM_TRY(bucket_groups(search, state, &b, work));
    EnvArray<int32_t> position_map;
    KSM_TRY(position_map.reserve(env, n + 1));
    for (int32_t j = 0; j < n; j++) position_map[j] = -1;

    // The incumbent's values within their bounds go into the combined
    // point; a group whose columns all take them is usable.
    const double *inc = mip_incumbent_x(search);
    const double tol = env->pv.FeasibilityTol;
    int32_t usable = 0;
    if (inc != nullptr) {
        for (int32_t g = 0; g < state->groups; g++) state->usable[g] = 1;
        for (int32_t j = 0; j < n; j++) {
            const bool inside = inc[j] >= state->combined.lb[j] - tol && inc[j] <= state->combined.ub[j] + tol;
            if (inside) state->combined.point[j] = inc[j];
            if (!inside && state->labels[j] > 0) state->usable[state->labels[j] - 1] = 0;
        }
        for (int32_t g = 0; g < state->groups; g++) usable += state->usable[g];
    }
    const double total_work = mip_timer_refresh_total(search);
    const double budget = 0.1 * total_work + 1e9;
    const double start = work != nullptr ? work->work : 0.0;
    int32_t solved = 0;
    double solved_cols = 0.0;
    const double last_size = state->group_sizes[state->groups - 1];
    for (int32_t g = 0; g < state->groups; g++) {
        // The last group holds the largest pieces: it is left to the rounds
        // (or the main search) when everything before it was solved, or
        // when the solved part is small against it.
        if (g == state->groups - 1 && (solved == g || 2.0 * solved_cols < last_size - 100.0))
            break;
        KSM_TRY(build_group(search, state, b, g, position_map, work));
        ComponentRecord *c = state->records[g];
        const int had_solution = c->results.has_solution;
        if (work != nullptr) env_set_work_deadline(c->model->env, budget, work);
        const ComponentResults before = c->results;
        KSM_TRY(component_run(search, c, env->pv.SubMIPNodes, nodes_elsewhere(search, state, g),
                              nullptr, work));
        book_run(search, before, c->results);
        if (state->usable[g] == 0 && had_solution == 0 && c->results.has_solution != 0) {
            state->usable[g] = 1;
            usable++;
        }
        KSM_TRY(after_run(search, state, g, usable == state->groups ? 1 : 0, work));
        if (state->solved[g] != 0) {
            solved++;
            solved_cols += c->num_cols;
        }
        if (root->header.status != 1) break;
        if (work != nullptr && work->work - start >= 20.0 * budget) break;
        if (search->root.root_node != nullptr) mip_print_node_line(search->root.root_node, work);
    }
    // The records stay: a later stage goes on with the unsolved ones.
    *unsolved = state->groups - solved;
    return components_finish(search, &state->combined, work);
}

// The order of a round's walk (keys descending; finished groups last).
void component_order(const MipComponents *state, int32_t with_solution, double small_size,
                     int32_t *order, double *keys) {
    const int32_t k = state->groups;
    for (int32_t g = 0; g < k; g++) {
        order[g] = g;
        const ComponentRecord *c = state->records[g];
        if (state->finished[g] != 0 || c == nullptr) {
            keys[g] = kPostponed;
            continue;
        }
        const bool small = c->zero_objective != 0 || c->num_cols <= small_size;
        if (with_solution == 0) {
            keys[g] = 1.0;
        } else if (with_solution < k) {
            keys[g] = c->results.has_solution == 0 ? 1.0 : (small ? kPreferred : kPostponed);
        } else {
            keys[g] = small ? kPreferred : c->results.best_objective - c->results.best_bound;
        }
    }
    // Postponed groups at the end; the rest by key descending, ties in
    // index order.
    std::stable_sort(order, order + k, [keys](int32_t a, int32_t b) {
        const bool pa = keys[a] >= kPostponed;
        const bool pb = keys[b] >= kPostponed;
        if (pa != pb) return pb;
        if (pa) return false;
        return keys[a] > keys[b];
    });
}

// The round allowance and small-group size of round `round` with `open`
// groups not finished; false when the round is not run (a single group
// left in the first three rounds stays with the main search).
bool round_settings(int32_t round, int32_t open, double sub_nodes, double last, double *allowance,
                    double *small_size) {
    if (open == 0) return false;
    if (round <= 2 && open == 1) return false;
    *small_size = round <= 1 ? 100.0 : 0.0;
    if (round == 0)
        *allowance = 1.0;
    else if (round == 1)
        *allowance = sub_nodes;
    else if (round >= 3 && open == 1)
        *allowance = 50000.0;
    else
        *allowance = std::min(1.3 * last, 50000.0);
    return true;
}

int32_t count_unfinished(const MipComponents *state) {
    int32_t open = 0;
    for (int32_t g = 0; g < state->groups; g++) open += state->finished[g] == 0 ? 1 : 0;
    return open;
}

// The second stage: rounds over every group not solved yet, with growing
// node allowances, until each is finished or the search stops.  A call on
// a kept state goes on with the round and allowance it stopped at.
int second_stage(MipSearch *search, MipComponents *state, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    MipSearch *root = mip_root_search(search);
    GroupBuckets b;
    KSM_TRY(bucket_groups(search, state, &b, work));
    EnvArray<int32_t> position_map;
    KSM_TRY(position_map.reserve(env, d->num_vars + 1));
    for (int32_t j = 0; j < d->num_vars; j++) position_map[j] = -1;
    for (int32_t g = 0; g < state->groups; g++) {
        if (state->solved[g] != 0) {
            state->finished[g] = 1;
            continue;
        }
        // A group that ended sub-optimal gets no further run.
        state->finished[g] =
            state->records[g] != nullptr && state->records[g]->results.status == KSM_SUBOPTIMAL;
        if (state->records[g] == nullptr) {
            KSM_TRY(build_group(search, state, b, g, position_map, work));
        } else {
            // A group run before goes on without the first pass's deadline
            // and with the sub-model settings set again.
            // The host's parameter changes since reach the sub-model first.
            Env *sub = state->records[g]->model->env;
            KSM_TRY(params_copy_changed(env, sub));
            KSM_TRY(component_param_default(sub, "KEST_PAR_VTIMELIMIT"));
            KSM_TRY(component_set_params(state->records[g], env));
        }
    }
    KSM_TRY(update_complete(search, state, 0));
    KSM_TRY(component_progress_create(search, &state->progress, state->combined.base_objective,
                                      work));
    search->parts.component_progress = state->progress;
    EnvArray<int32_t> order;
    EnvArray<double> keys;
    KSM_TRY(order.reserve(env, state->groups));
    KSM_TRY(keys.reserve(env, state->groups));
    const double n_sub = env->pv.SubMIPNodes;
    int32_t round = state->next_round;
    for (; root->header.status == 1 && root->restarts.forced_restart == 0; round++) {
        const int32_t open = count_unfinished(state);
        int32_t with_solution = 0;
        for (int32_t g = 0; g < state->groups; g++) {
            const ComponentRecord *c = state->records[g];
            if (state->solved[g] != 0 || (c != nullptr && c->results.has_solution != 0)) with_solution++;
        }
        double allowance = 0.0;
        double small_size = 0.0;
        if (!round_settings(round, open, n_sub, state->last_allowance, &allowance, &small_size))
            break;
        state->last_allowance = allowance;
        component_order(state, with_solution, small_size, order.data(), keys.data());
        double nodes_before = 0.0;
        for (int32_t g = 0; g < state->groups; g++)
            if (state->records[g] != nullptr) nodes_before += state->records[g]->results.nodes;
        double reference = -1.0;
        bool first = true;
        for (int32_t p = 0; p < state->groups; p++) {
            if (root->header.status != 1 || root->restarts.forced_restart != 0) break;
            // In the first two rounds the last unfinished group is left.
            if (round <= 1 && count_unfinished(state) <= 1) break;
            const int32_t g = order[p];
            const double key = keys[g];
            if (key >= kPostponed) break;
            if (key < kPreferred && reference < 0.0) reference = key;
            const double remaining = state->groups - p;
            if (!first && key < kPreferred && reference - key > remaining * (100.0 * std::fabs(key) + 1e-8))
                break;
            first = false;
            KSM_TRY(run_group(search, state, g, allowance, 0, work));
        }
        // A round that neither explored a node nor finished a group would
        // repeat itself: what is left stays with the main search.
        double nodes_after = 0.0;
        for (int32_t g = 0; g < state->groups; g++)
            if (state->records[g] != nullptr) nodes_after += state->records[g]->results.nodes;
        if (round >= 1 && nodes_after <= nodes_before && count_unfinished(state) == open) {
            round++;
            break;
        }
    }
    state->next_round = round;
    // Every group ended with a solution and a proof or a sub-optimal stop:
    // the search's own test decides, with 13 in place of going on.
    bool all_done = true;
    bool any_suboptimal = false;
    for (int32_t g = 0; g < state->groups; g++) {
        const ComponentRecord *c = state->records[g];
        if (state->solved[g] != 0) continue;
        if (c != nullptr && c->results.status == KSM_SUBOPTIMAL)
            any_suboptimal = true;
        else
            all_done = false;
    }
    KSM_TRY(components_finish(search, &state->combined, work));
    if (all_done && any_suboptimal && root->header.status == 1) {
        const int32_t status = mip_check_status(search, work);
        set_root_status(search, status == 1 ? KSM_SUBOPTIMAL : status);
    }
    return 0;
}

void state_free(Env *env, MipComponents **handle) {
    MipComponents *state = *handle;
    if (state == nullptr) return;
    component_progress_free(env, &state->progress);
    for (int32_t g = 0; g < state->groups; g++) component_free(env, &state->records[g]);
    env_delete(env, state);
    *handle = nullptr;
}

}  // namespace

int32_t components_infeasible_status(const MipSearch *search) {
    const MipSearch *root = mip_root_search(search);
    if (mip_pool_best_obj(root) < 1e100 || mip_has_incumbent(root) != 0) return KSM_OPTIMAL;
    if (mip_cutoff_objective(root, 0) < 1e100 || search->header.env->pv.Cutoff < 1e100)
        return KSM_CUTOFF;
    return KSM_INFEASIBLE;
}

int components_submit_wanted(const Env *env, double best, double bound, double x,
                             double last_submit_work, const WorkCounter *work) {
    if (best >= 1e100 || work == nullptr) return 1;
    // Ten work units as the log reports them, in counter units.
    const double since = work->work - last_submit_work;
    if (since > 10.0 * WORK_UNITS_PER_REPORTED) return 1;
    // A point soon after the last one is worth the check only when it
    // closes much of the gap.
    const double b = best;
    const double c = bound;
    return mip_gap_reached(env, x, c) != 0 || b - x > 0.01 * std::fabs(b) ||
           (b - c) / std::max(std::fabs(b), 1e-6) > 2.0 * (x - c) / std::max(std::fabs(x), 1e-6) ||
           b - c > 2.0 * (x - c);
}

void components_discard_stored(MipSearch *search) {
    if (search == nullptr) return;
    if (search->parts.components != nullptr) mip_root_search(search)->parts.components_kept = 0;
    search->parts.component_progress = nullptr;
    state_free(search->header.env, &search->parts.components);
}

int solve_components(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t mode = env->pv.Disconnected;
    const int32_t nodes = env->pv.SubMIPNodes;
    if (mode == 0 || mode == 1 || nodes == 0) components_discard_stored(search);
    if (mode == 0 || nodes == 0 || search->parts.components_done != 0) return 0;
    MipSearch *root = mip_root_search(search);
    const bool second_allowed = env->pv.KEST_PAR_FEASHELPER >= -1 && env->pv.KEST_PAR_DISTRIBUTED == 0;
    MipComponents *state = search->parts.components;
    const bool resume = state != nullptr;
    int rc = 0;
    if (!decomposition_applies(search)) {
        if (!resume) search->parts.components_done = 1;
        return 0;
    }
    if (resume) {
        // The kept state goes on with its rounds; it is kept again only
        // when they stop once more.
        search->parts.components = nullptr;
        root->parts.components_kept = 0;
    } else {
        // Automatic mode without an incumbent goes to the rounds directly.
        const bool first = mode != -1 || mip_incumbent_x(search) != nullptr;
        if (!first && !second_allowed) {
            search->parts.components_done = 1;
            return 0;
        }
        state = env_new<MipComponents>(env);
        if (state == nullptr) return ERR_OUT_OF_MEMORY;
        rc = prepare(search, state, work);
        if (rc == 0 && state->groups >= 2) {
            search->parts.components_active = 1;
            search->parts.components = state;
            int32_t unsolved = state->groups;
            if (first) rc = first_stage(search, state, &unsolved, work);
            if (rc == 0 && mode != 1 && second_allowed && unsolved >= 2 &&
                root->header.status == 1)
                rc = second_stage(search, state, work);
        }
    }
    if (resume && rc == 0 && second_allowed) {
        search->parts.components_active = 1;
        search->parts.components = state;
        rc = second_stage(search, state, work);
    }
    search->parts.components_active = 0;
    search->parts.component_progress = nullptr;
    search->parts.components = nullptr;
    component_progress_free(env, &state->progress);
    // Rounds stopped by a limit with two or more groups open are kept for
    // the next call on this search; a search that goes on or is decided
    // keeps nothing.
    int32_t open = 0;
    if (mode != 1)
        for (int32_t g = 0; g < state->groups; g++) open += state->solved[g] == 0 ? 1 : 0;
    const int32_t st = root->header.status;
    const bool stopped_by_limit = st == KSM_ITERATION_LIMIT || st == KSM_NODE_LIMIT ||
                                  st == KSM_TIME_LIMIT || st == KSM_SOLUTION_LIMIT ||
                                  st == KSM_INTERRUPTED || st == KSM_USER_OBJ_LIMIT ||
                                  st == KSM_WORK_LIMIT || st == KSM_MEM_LIMIT;
    const bool keep = rc == 0 && state->groups >= 2 && state->next_round > 0 && open >= 2 &&
                      stopped_by_limit && root->restarts.forced_restart == 0;
    if (keep) {
        search->parts.components = state;
        root->parts.components_kept = 1;
    } else {
        state_free(env, &state);
        search->parts.components_done = 1;
    }
    mip_timer_refresh_total(search);
    return rc;
}
