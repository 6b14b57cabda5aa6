// RINS, agreement fixing and pool-average fixing: fixing lists built from
// a known good point and the node's LP solution, solved by
// fix_and_propagate.
#include "heuristics/guided_fixing.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_outcomes.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// The key of a column not (yet) in the RINS order.
constexpr double UNLISTED_KEY = 1e101;
// Columns below which RINS never runs.
constexpr int32_t RINS_MIN_COLUMNS = 30;

MipSearch *node_search(const MipNode *node) {
    return node != nullptr && node->record != nullptr ? node->record->search : nullptr;
}

// The search model's column count; 0 when the model, its column types or
// the domain's bounds are missing, which the strategies read as nothing
// to do.
int32_t search_columns(const MipSearch *search) {
    // Callers test only the returned count: a positive value proves that the model, column types
    // and both bound arrays exist, so later code reads them without another check.
    const Model *model = search != nullptr ? search->header.model : nullptr;
    if (model == nullptr || model->data == nullptr || mip_column_types(search) == nullptr ||
        mip_node_domain_lb(search) == nullptr || mip_node_domain_ub(search) == nullptr)
        return 0;
    return model->data->num_vars;
}

// Dereferences node->record unchecked, so it may be called only after node_search or
// search_columns has shown that the record exists. The same holds for node_reduced_costs.
const double *node_lp_point(const MipNode *node) {
    const NodeLpData *lp = node->record->lp_data;
    return lp != nullptr ? lp->x : nullptr;
}

const double *node_reduced_costs(const MipNode *node) {
    const NodeLpData *lp = node->record->lp_data;
    return lp != nullptr ? lp->reduced_costs : nullptr;
}

// A null worker counts as holding nothing. The run functions leave without doing anything when
// this is true, before they build a list or draw random numbers.
bool worker_holds_submip(const MipWorker *worker) {
    return worker != nullptr && worker->parts.pending_submip.model != nullptr;
}

// Whether some function constraint has column j as its only argument
// column, read from the per-column argument lists.
bool single_function_argument(const ModelData *data, int32_t j) {
    // The lists map columns to functions, so there is no direct way to count a function's
    // arguments. For each function of j, the other columns' lists are scanned until one names it
    // too, which can cost a pass over all the lists per function.
    const NonlinearParts &nl = data->nl;
    if (data->num_nlfunc <= 0 || nl.nlfunc_arg_beg == nullptr || nl.nlfunc_arg_list == nullptr)
        return false;
    const int32_t n = data->num_vars;
    for (int32_t p = nl.nlfunc_arg_beg[j]; p < nl.nlfunc_arg_beg[j + 1]; p++) {
        const int32_t f = nl.nlfunc_arg_list[p];
        bool alone = true;
        for (int32_t c = 0; c < n && alone; c++) {
            // Skipping j itself means that a function listing j twice still counts as having j
            // alone.
            if (c == j) continue;
            for (int32_t q = nl.nlfunc_arg_beg[c]; q < nl.nlfunc_arg_beg[c + 1]; q++) {
                if (nl.nlfunc_arg_list[q] == f) {
                    alone = false;
                    break;
                }
            }
        }
        if (alone) return true;
    }
    return false;
}

// Sorts list[0 .. count) by the column keys, ascending or descending; equal
// keys keep the smaller column first, so the order depends on the keys
// alone.
void sort_by_column_key(int32_t *list, int32_t count, const double *keys, bool ascending) {
    // The keys are indexed by column number here, whereas the sort_dbl_desc_int calls below take
    // keys by list position. The comparison needs keys free of NaN to be a valid ordering.
    std::sort(list, list + count, [&](int32_t a, int32_t b) {
        if (keys[a] != keys[b]) return ascending ? keys[a] < keys[b] : keys[a] > keys[b];
        return a < b;
    });
}

int reserve_list(Env *env, GuidedFixingList *list, int32_t n) {
    KSM_TRY(list->columns.reserve(env, std::max<int32_t>(n, 1)));
    return list->values.reserve(env, std::max<int32_t>(n, 1));
}

// Each builder calls this first, so an early return leaves count at 0, which the run functions
// read as nothing to solve. source, integer_target and min_fixed are not reset here.
void clear_list(GuidedFixingList *list) {
    list->count = 0;
    list->stop_start = 0;
    list->agreeing = 0;
    list->fraction = 0.0;
}

// The list's values: the reference value of each column, rounded for
// integer columns, clamped into the search domain's bounds.
void fill_reference_values(const MipSearch *search, const double *reference,
                           GuidedFixingList *list) {
    // Needs count and the final column order in place, because values[i] belongs to columns[i].
    // Every type other than 'C' is rounded.
    const char *types = mip_column_types(search);
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    for (int32_t i = 0; i < list->count; i++) {
        const int32_t j = list->columns[i];
        list->values[i] = guided_target_value(reference[j], types[j] != 'C', lb[j], ub[j]);
    }
}

}  // namespace

// The plan borrows the list's arrays, so the list must outlive it and must not be reserved again
// meanwhile. The scalar fields are copied, so changes to the list after this call don't reach the
// plan.
FixingPlan guided_fixing_plan(GuidedFixingList *list, double work_limit) {
    FixingPlan plan;
    plan.source = list->source;
    plan.count = list->count;
    plan.columns = list->columns.data();
    plan.values = list->values.data();
    plan.stop_start = list->stop_start;
    plan.fraction = list->fraction;
    plan.work_limit = work_limit;
    plan.integer_target = list->integer_target;
    plan.min_fixed = list->min_fixed;
    return plan;
}

namespace {

// Runs fix_and_propagate on a built list and records the RINS outcome.
int solve_fixing_list(MipNode *node, MipWorker *worker, GuidedFixingList *list,
                      double work_limit, int32_t *rins_adjust, double *best_out,
                      WorkCounter *work) {
    double best = 1e100;
    int32_t status = 1;
    double nodes = -1.0;
    const FixingPlan plan = guided_fixing_plan(list, work_limit);
    const int rc = fix_and_propagate(node, worker, &plan, &best, &status, &nodes, work);
    // The outcome is recorded only after a call without error and only when the caller passes
    // rins_adjust. best_out is written in either case and stays at 1e100 if nothing better was
    // reported.
    if (rc == 0 && rins_adjust != nullptr) record_rins_outcome(rins_adjust, status, nodes, best);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

}  // namespace

const double *guided_reference_point(const MipNode *node) {
    const MipSearch *search = node_search(node);
    if (search == nullptr) return nullptr;
    // The incumbent has priority, and the near-feasible point only stands in while there is none.
    // Null means that no reference exists, and the strategies then do nothing.
    if (const double *x = mip_incumbent_x(search)) return x;
    return search->near_feasible.near_feasible_point.empty()
               ? nullptr
               : search->near_feasible.near_feasible_point.data();
}

double guided_target_value(double v, bool integer, double lb, double ub) {
    // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2. Clamping comes after rounding, so
    // 3.7 with an upper bound of 3 becomes 4 and then 3.
    if (integer) v = std::floor(v + 0.5);
    return std::fmin(std::fmax(v, lb), ub);
}

// Collects columns behind the given prefix, first the non-continuous ones and then selected
// continuous ones, with the LP's distance from the comparison point as the usual key. The
// collected part is then split into agreeing and differing columns, and each group is sorted by
// its own rule. keys needs one entry per column, and out needs room for all columns. Returns the
// prefix length.
int32_t rins_order_columns(const ModelData *data, const char *col_types, uint64_t *rng,
                           const RinsOrderInputs *in, double *keys, int32_t *out,
                           int32_t *total, int32_t *agreeing) {
    const double *lp = in->lp;
    const double *comparison = in->comparison;
    const double *test = in->test;
    const double *redcost = in->redcost;
    const int32_t k = in->k;
    const int32_t *prefix = in->prefix;
    const int32_t n = data->num_vars;
    // The sentinel doubles as the membership test: a column whose key has changed is already in
    // out. This keeps a column that qualifies through several structures from being appended
    // twice.
    for (int32_t j = 0; j < n; j++) keys[j] = UNLISTED_KEY;
    for (int32_t i = 0; i < k; i++) {
        out[i] = prefix[i];
        // Prefix keys are negative and ascending, for example -3, -2, -1 for k = 3. They mark the
        // columns as listed, and the sorts below start behind them, so the prefix keeps its order.
        keys[prefix[i]] = static_cast<double>(i - k);
    }
    // Without an LP point every distance is 0, so the columns count as agreeing as far as the
    // noise allows.
    auto distance = [&](int32_t j) { return lp != nullptr ? std::fabs(lp[j] - comparison[j]) : 0.0; };
    auto unlisted = [&](int32_t j) { return keys[j] == UNLISTED_KEY; };
    int32_t len = k;
    auto append = [&](int32_t j, double key) {
        keys[j] = key;
        out[len++] = j;
    };

    for (int32_t j = 0; j < n; j++) {
        if (col_types[j] == 'C' || !unlisted(j)) continue;
        // The small noise varies the order among columns at equal distance from call to call.
        append(j, distance(j) + 1e-6 * random_double(rng));
    }
    const SosData &sos = data->sos;
    for (int32_t s = 0; s < data->num_sos; s++) {
        for (int32_t p = sos.beg[s]; p < sos.beg[s + 1]; p++) {
            const int32_t j = sos.ind[p];
            // Only continuous set members that are zero at the test point qualify; nonzero members
            // are left free. The key is the LP value's own size rather than the distance, and
            // values up to 1e-5 count as exactly zero.
            if (col_types[j] != 'C' || !unlisted(j) || std::fabs(test[j]) > 1e-5) continue;
            const double v = lp != nullptr ? std::fabs(lp[j]) : 0.0;
            append(j, v > 1e-5 ? v : 0.0);
        }
    }
    const QuadraticParts &quad = data->quad;
    for (int32_t t = 0; t < data->num_bilinear; t++) {
        const int32_t a = quad.bl_factor[2 * t];
        const int32_t b = quad.bl_factor[2 * t + 1];
        // Fixing one factor already makes a product of two columns linear, so a term with a listed
        // factor needs nothing more. Otherwise the factor closer to the comparison point is taken:
        // with distances 0.3 for a and 0.1 for b, b is appended, and later terms containing b are
        // skipped. A tie goes to a.
        if (col_types[a] != 'C' || col_types[b] != 'C' || !unlisted(a) || !unlisted(b)) continue;
        const int32_t pick = lp != nullptr && distance(b) < distance(a) ? b : a;
        append(pick, distance(pick));
    }
    if (data->num_nlfunc > 0) {
        for (int32_t j = 0; j < n; j++) {
            // The single-argument test comes last because it may scan the lists of all columns.
            // Fixing such a column settles the whole argument of at least one function constraint.
            if (col_types[j] != 'C' || !unlisted(j) || !single_function_argument(data, j)) continue;
            append(j, distance(j));
        }
    }

    int32_t *part = out + k;
    const int32_t appended = len - k;
    sort_by_column_key(part, appended, keys, true);
    // After the ascending sort the agreeing columns form the front of part. Keys 0, 4e-7 and 0.2
    // give a = 2.
    int32_t a = 0;
    while (a < appended && keys[part[a]] <= 1e-6) a++;
    for (int32_t i = 0; i < a; i++) {
        const int32_t j = part[i];
        // Agreeing columns have no useful distance left, so they are keyed afresh by the size of
        // their reduced cost and sorted descending: sizes 0, 5 and 2 come out as 5, 2, 0. Only the
        // first a positions are touched, so the split from the differing columns stays intact.
        keys[j] = (redcost != nullptr ? std::fabs(redcost[j]) : 0.0) + 1e-6 * random_double(rng);
    }
    sort_by_column_key(part, a, keys, false);
    for (int32_t i = a; i < appended; i++) {
        const int32_t j = part[i];
        // Distance still leads among the differing columns; the tiny terms mainly separate equal
        // distances. Two columns at distance 0.5 with reduced costs 2 and 8 get 2e-10 and 8e-10
        // added before noise, so the smaller reduced cost goes first.
        keys[j] += 1e-10 * (redcost != nullptr ? std::fabs(redcost[j]) : 0.0) +
                   1e-10 * random_double(rng);
    }
    sort_by_column_key(part + a, appended - a, keys, true);
    if (total != nullptr) *total = len;
    // The prefix counts as agreeing too, which makes this a position in out rather than in part.
    if (agreeing != nullptr) *agreeing = k + a;
    return k;
}

// Orders the columns with rins_order_columns and then attaches a value to each. Mode 0 takes its
// target from the fraction argument, while modes 1 and 2 use the search's own setting. Returns 0
// with an empty list when the mode, the reference point or the model data doesn't allow a run.
int rins_build_fixing_list(MipNode *node, uint64_t *rng, double fraction, int32_t mode,
                           GuidedFixingList *list, WorkCounter *work) {
    clear_list(list);
    MipSearch *search = node_search(node);
    const int32_t n = search_columns(search);
    const double *reference = guided_reference_point(node);
    if (n <= 0 || reference == nullptr || mode < 0 || mode > 2) return 0;
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const double *lp = node_lp_point(node);

    // The values come from the LP point, except in one call of C, where
    // C grows with the gap between the best known objective and the node.
    const double *source = reference;
    if (lp != nullptr) {
        const double w = mip_pool_best_obj(search);
        const double z = node->record->lp_objective;
        // The gap is relative to the larger magnitude, and 1e-6 keeps the divisor positive when
        // both objectives are 0. Objectives 110 and 100 give about 0.09 and period 10; 150 and 100
        // give 0.33 and period 15; 10 and -10 give about 2 and period 50. The random number is
        // drawn only when an LP point exists.
        const double gap = (w - z) / (std::fmax(std::fabs(w), std::fabs(z)) + 1e-6);
        const int32_t period = gap >= 1.0 ? 50 : gap >= 0.5 ? 20 : gap >= 0.1 ? 15 : 10;
        if (random_int(rng) % period != 0) source = lp;
    }

    KSM_TRY(reserve_list(env, list, n));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, n));
    int32_t total = 0;
    int32_t agreeing = 0;
    // Distances always run from the LP point to the reference, even when the values come from the
    // reference. The zero test for set members uses source instead, because that is the point
    // continuous columns are fixed at.
    const RinsOrderInputs in{.lp = lp,
                             .comparison = reference,
                             .test = source,
                             .redcost = node_reduced_costs(node)};
    rins_order_columns(data, mip_column_types(search), rng, &in, keys.data(),
                       list->columns.data(), &total, &agreeing);
    work_counter_charge(work, 4.0 * n + 2.0 * total);
    list->count = total;
    list->agreeing = agreeing;
    list->source = mode == 2 ? SOL_SRC_RINS_PERTURBED : SOL_SRC_RINS;
    if (mode == 0) {
        // Places the stopping position behind the agreeing columns. The integer-share run sets it
        // back to 0 after this builder returns.
        list->stop_start = agreeing;
        list->fraction = fraction;
    } else {
        list->stop_start = 0;
        list->fraction = search->heuristics.heuristic_frequency[0];
    }
    int32_t *cols = list->columns.data();
    // Swaps mirrored positions at random, so columns from the differing end can move to the front.
    // With 7 columns the pairs are 0-6, 1-5 and 2-4, and position 3 stays. This must precede the
    // value loop, or values would no longer match their columns.
    if (mode == 2) {
        for (int32_t i = 0; i < total / 2; i++) {
            if (random_double(rng) > 0.5) std::swap(cols[i], cols[total - 1 - i]);
        }
    }
    const char *types = mip_column_types(search);
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    for (int32_t i = 0; i < total; i++) {
        const int32_t j = cols[i];
        const bool integer = types[j] != 'C';
        // In mode 2 the integer columns take the reference values even if source is the LP point;
        // continuous columns follow source in every mode.
        const double v = mode == 2 && integer ? reference[j] : source[j];
        list->values[i] = guided_target_value(v, integer, lb[j], ub[j]);
    }
    return 0;
}

// Scores each non-continuous column by how many signs support its reference value, and lists the
// best supported first. Unlike the RINS builder it cannot work without an LP point, and it leaves
// the list empty then.
int agreement_build_fixing_list(MipNode *node, uint64_t *rng, GuidedFixingList *list,
                                WorkCounter *work) {
    clear_list(list);
    MipSearch *search = node_search(node);
    const int32_t n = search_columns(search);
    const double *reference = guided_reference_point(node);
    const double *lp = n > 0 ? node_lp_point(node) : nullptr;
    if (reference == nullptr || lp == nullptr) return 0;
    Env *env = search->header.env;
    const double *redcost = node_reduced_costs(node);
    const char *types = mip_column_types(search);

    KSM_TRY(reserve_list(env, list, n));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, n));
    // The second-best pool solution, when there is one, as a third opinion.
    EnvArray<double> second;
    const double *comparison = nullptr;
    const SolutionPool *pool = search->parts.solution_pool;
    // comparison stays null if the pool has fewer than two entries or delivers no point, and the
    // scoring then goes without this term.
    if (pool != nullptr && pool->count >= 2) {
        KSM_TRY(second.reserve(env, n));
        int found = 0;
        solution_pool_get_x(pool, n, 1, second.data(), &found);
        if (found) comparison = second.data();
    }
    // The four weights are drawn once per call and shared by all columns, so repeated calls at the
    // same node can rank the signs differently. Reordering the draws would change the result for a
    // given random state.
    const double r0 = random_double(rng);
    const double r1 = random_double(rng);
    const double r2 = random_double(rng);
    const double r3 = random_double(rng);
    // The pool's agreement gains weight as the best solution ages: 250 nodes after it was found
    // the factor is 0.25 * r3, and from 1000 nodes on it is r3.
    const double since = mip_explored_nodes(search) - mip_best_solution_node(search);
    const double stable = std::fmin(since, 1000.0) * 0.001 * r3;

    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C') continue;
        // The per-column noise only varies columns with the same support. With r1 = 0.6, r2 = 0.3
        // and stable = 0.1, a column supported by all signs scores 1.0 plus noise, and one
        // supported by the pool alone scores 0.1 plus noise.
        double key = random_double(rng) * 0.2 * r0;
        if (std::fabs(lp[j] - reference[j]) < 1e-6) {
            key += r1;
            // The reduced cost counts only within this branch, since it supports the LP value and
            // says nothing for a reference value that differs from it.
            if (redcost != nullptr && std::fabs(redcost[j]) > 1e-6) key += r2;
        }
        if (comparison != nullptr && std::fabs(comparison[j] - reference[j]) < 1e-6)
            key += stable;
        list->columns[count] = j;
        keys[count++] = key;
    }
    work_counter_charge(work, 4.0 * n);
    sort_dbl_desc_int(count, keys.data(), list->columns.data());
    list->count = count;
    list->source = SOL_SRC_AGREEMENT_FIX;
    list->fraction = search->heuristics.heuristic_frequency[0];
    // Comes after the sort and after count is set, because the values are filled by list position.
    fill_reference_values(search, reference, list);
    return 0;
}

// Averages up to five pool solutions and builds the keys from each column's deviation between that
// average and the reference. The averages serve the keys only; the values to fix come from the
// reference point.
int pool_average_build_fixing_list(MipNode *node, uint64_t *rng, GuidedFixingList *list,
                                   WorkCounter *work) {
    clear_list(list);
    MipSearch *search = node_search(node);
    const int32_t n = search_columns(search);
    const double *reference = guided_reference_point(node);
    const SolutionPool *pool = search != nullptr ? search->parts.solution_pool : nullptr;
    if (n <= 0 || reference == nullptr || pool == nullptr) return 0;
    Env *env = search->header.env;

    EnvArray<double> average;
    EnvArray<double> point;
    KSM_TRY(average.reserve_zeroed(env, n));
    KSM_TRY(point.reserve(env, n));
    int32_t delivered = 0;
    // Entries that deliver no point are skipped without using up one of the five places, so the
    // loop may look at more than five indices.
    for (int32_t index = 0; index < pool->count && delivered < 5; index++) {
        int found = 0;
        solution_pool_get_x(pool, n, index, point.data(), &found);
        if (!found) continue;
        for (int32_t j = 0; j < n; j++) average[j] += point[j];
        delivered++;
    }
    work_counter_charge(work, static_cast<double>(delivered) * n);
    // Fewer than three points are not averaged. The list is still cleared here, so the caller sees
    // count 0 and stops.
    if (delivered < 3) return 0;
    for (int32_t j = 0; j < n; j++) average[j] /= delivered;

    KSM_TRY(reserve_list(env, list, n));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, n));
    // One random bit per call decides for all continuous columns together whether those matching
    // the average may join the list.
    const bool continuous_too = (random_int(rng) & 1) != 0;
    const char *types = mip_column_types(search);
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        double d = std::fabs(average[j] - reference[j]);
        // Snapping small deviations to exactly 0 is what makes the comparison with 0.0 below valid
        // for continuous columns.
        if (d < 1e-6) d = 0.0;
        if (types[j] == 'C' && !(continuous_too && d == 0.0)) continue;
        list->columns[count] = j;
        keys[count++] = d + 1e-6 * random_double(rng);
    }
    work_counter_charge(work, 3.0 * n);
    sort_dbl_desc_int(count, keys.data(), list->columns.data());
    list->count = count;
    list->source = SOL_SRC_POOL_AVERAGE_FIX;
    list->fraction = search->heuristics.heuristic_frequency[0];
    fill_reference_values(search, reference, list);
    return 0;
}

// A RINS run of mode `mode` (0..2) on the node.  With integer_share, the
// mode-0 run whose fraction counts the integer columns only: the agreeing
// columns lead the order and the target may stop among them, and the
// neighbourhood leaves at most half of the columns free; a model whose
// only non-continuous columns are semi-continuous has no share to count.
static int rins_run(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                    int32_t mode, bool integer_share, double work_limit, int32_t *rins_adjust,
                    double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    MipSearch *search = node_search(node);
    // The mode range is checked here because mode later indexes heuristic_events. All these exits
    // come before the event is marked.
    if (search == nullptr || mode < 0 || mode > 2 || worker_holds_submip(worker) ||
        guided_reference_point(node) == nullptr || search_columns(search) < RINS_MIN_COLUMNS)
        return 0;
    const int32_t n = search_columns(search);
    if (integer_share) {
        const char *types = mip_column_types(search);
        int32_t integers = 0;
        for (int32_t j = 0; j < n; j++)
            if (model_type_integral(types[j])) integers++;
        work_counter_charge(work, n);
        if (integers == 0) return 0;
    }
    // Marked before the list is built, so a run that ends with an empty list is marked as well.
    // Runs that fail the checks above are not.
    if (node->record->deferred != nullptr) node->record->deferred->heuristic_events[mode] = 1;
    GuidedFixingList list;
    KSM_TRY(rins_build_fixing_list(node, rng, fraction, mode, &list, work));
    if (list.count == 0) return 0;
    // These settings must follow the builder, whose mode 0 sets stop_start to the agreeing count,
    // and precede solve_fixing_list, which copies them into the plan. For 100 columns min_fixed is
    // 50.
    if (integer_share) {
        list.stop_start = 0;
        list.integer_target = 1;
        list.min_fixed = n / 2;
    }
    return solve_fixing_list(node, worker, &list, work_limit, rins_adjust, best_out, work);
}

int run_rins_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                       int32_t mode, double work_limit, int32_t *rins_adjust, double *best_out,
                       WorkCounter *work) {
    return rins_run(node, worker, rng, fraction, mode, false, work_limit, rins_adjust, best_out,
                    work);
}

int run_rins_integer_share(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                           double work_limit, double *best_out, WorkCounter *work) {
    // Passing no rins_adjust keeps this variant's result out of the RINS outcome record.
    return rins_run(node, worker, rng, fraction, 0, true, work_limit, nullptr, best_out, work);
}

int run_agreement_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                         int32_t *rins_adjust, double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    // Missing model data, reference or LP point is left to the builder, which then returns an
    // empty list. There is no minimum column count as in the RINS runs.
    if (node_search(node) == nullptr || worker_holds_submip(worker)) return 0;
    GuidedFixingList list;
    KSM_TRY(agreement_build_fixing_list(node, rng, &list, work));
    if (list.count == 0) return 0;
    return solve_fixing_list(node, worker, &list, work_limit, rins_adjust, best_out, work);
}

int run_pool_average_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                            double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node_search(node) == nullptr || worker_holds_submip(worker)) return 0;
    GuidedFixingList list;
    KSM_TRY(pool_average_build_fixing_list(node, rng, &list, work));
    if (list.count == 0) return 0;
    double best = 1e100;
    FixingPlan plan = guided_fixing_plan(&list, work_limit);
    plan.stop_start = 0;
    // Calls fix_and_propagate directly instead of going through solve_fixing_list: this strategy
    // has no rins_adjust, so status and node count are not requested and no outcome is recorded.
    const int rc = fix_and_propagate(node, worker, &plan, &best, nullptr, nullptr, work);
    if (best_out != nullptr) *best_out = best;
    return rc;
}
