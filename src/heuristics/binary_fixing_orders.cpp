// Uniform binary fixing and lower-bound fixing: column orders that push
// columns to one end of their range and let fix-and-propagate find out
// how far that goes.
#include "heuristics/binary_fixing_orders.h"

#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A variable-bound row: redundant once its binary takes one of its values.
constexpr uint32_t kVariableBoundRow = ROW_CLASS_VB_AT_ONE | ROW_CLASS_VB_AT_ZERO;

// Measured at the root search rather than at the search passed in. Both builders add it to their
// own allowance, so the limit moves up with the work already done.
double total_work(MipSearch *search, WorkCounter *work) {
    return mip_timer_sum(mip_root_search(search), -1, work);
}

// The comparison is exact: a bound of 1 - 1e-9 does not qualify.
bool zero_or_one(double v) { return v == 0.0 || v == 1.0; }

// A binary column, or an integer one whose bounds both lie in {0, 1}.
bool binary_like(const char *types, const double *lb, const double *ub, int32_t j) {
    // A 'B' column qualifies whatever its bounds. An integer column fixed at 0 or 1 qualifies too,
    // so a caller that wants free columns has to compare the bounds itself.
    if (types[j] == 'B') return true;
    return types[j] == 'I' && zero_or_one(lb[j]) && zero_or_one(ub[j]);
}

// Clearing run first means that a builder returning early leaves a list that run_list skips. The
// column and value arrays keep their storage; with count 0 their contents do not matter.
void reset_list(LpFixingList *list) {
    list->count = 0;
    list->run = 0;
    list->senses.reset();
}

// Room for n entries is enough because both builders list a column at most once.
int prepare(Env *env, int32_t n, LpFixingList *list) {
    KSM_TRY(list->columns.reserve(env, n));
    KSM_TRY(list->values.reserve(env, n));
    return 0;
}

// Called as the last step of a builder, since it sets run and thereby releases the list to
// run_list.
void set_parameters(LpFixingList *list, int32_t source, int32_t min_fixed, double fraction,
                    double work_limit) {
    list->source = source;
    list->stop_start = 0;
    list->min_fixed = min_fixed;
    list->fraction = fraction;
    list->keep_prefix = 1;
    list->work_limit = work_limit;
    list->run = 1;
}

int run_list(MipNode *node, MipWorker *worker, LpFixingList *list, double *best_out,
             WorkCounter *work) {
    // A list that was not released is no error: the result is 0 and *best_out keeps the 1e100 its
    // runner stored.
    if (!list->run) return 0;
    const FixingPlan plan = lp_fixing_plan(list);
    return fix_and_propagate(node, worker, &plan, best_out, nullptr, nullptr, work);
}

}  // namespace

int uniform_binary_fixing_list(MipNode *node, double fraction, int32_t one, double budget,
                               LpFixingList *list, WorkCounter *work) {
    reset_list(list);
    MipSearch *search = fixing_list_search(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    Env *env = search->header.env;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const char *types = mip_column_types(search);
    const double *lb = heur_view_lb(node);
    const double *ub = heur_view_ub(node);
    if (types == nullptr || lb == nullptr || ub == nullptr) return 0;
    const double *x = lp->x;
    // With 300 rows and 200 columns the allowance is 5e6 on top of the work to date, unless budget
    // is smaller. The total is read before listing starts.
    const double limit =
        std::fmin(budget, 1e4 * (static_cast<double>(m) + n) + total_work(search, work));

    KSM_TRY(prepare(env, n, list));
    EnvArray<char> listed;
    KSM_TRY(listed.reserve_zeroed(env, n));
    // Marks the column as it is appended, which lets the later passes skip it. Callers test listed
    // first; without that test a column shared by two rows would be entered twice and could
    // overrun the arrays.
    auto add = [&](int32_t j, double v) {
        listed[j] = 1;
        list->columns[list->count] = j;
        list->values[list->count] = v;
        list->count++;
    };
    // With 100 integer columns the mark is 98, so listing stops at 99 entries. Continuous SOS
    // members count as entries too.
    const double full = 0.98 * d->num_int_vars;
    auto full_enough = [&] { return list->count > full; };
    const double value = one != 0 ? 1.0 : 0.0;

    // Continuous SOS members at zero.
    const double tol = env->pv.IntFeasTol;
    if (d->num_sos > 0 && d->sos.beg != nullptr && d->sos.ind != nullptr) {
        for (int32_t k = 0; k < d->num_sos; k++) {
            for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++) {
                const int32_t j = d->sos.ind[e];
                // These members get 0 even when the binaries go to 1. The listed test is needed
                // because a column can belong to several SOS constraints.
                if (types[j] == 'C' && std::fabs(x[j]) <= tol && listed[j] == 0) add(j, 0.0);
            }
            work_counter_charge(work, 4.0 * (d->sos.beg[k + 1] - d->sos.beg[k]) + 2.0);
        }
    }

    // The binaries of the variable-bound rows, then the free ones.
    bool done = false;
    const uint32_t *row_class = search->analysis.row_class.data();
    const LinearMatrix &mat = d->matrix;
    // Without row classes or row-wise storage this pass is skipped, and its binaries are reached
    // by the column loop below in index order.
    if (row_class != nullptr && mat.row_beg != nullptr) {
        for (int32_t r = 0; r < m && !done; r++) {
            // Fullness is tested between rows, so a row once begun is listed completely even if
            // that passes the mark. Setting done also keeps the column loop from starting.
            if (full_enough()) {
                done = true;
                break;
            }
            work_counter_charge(work, 1.0);
            if ((row_class[r] & kVariableBoundRow) == 0) continue;
            for (int64_t e = mat.row_beg[r]; e < mat.row_end[r]; e++) {
                const int32_t j = mat.row_col[e];
                if (listed[j] == 0 && binary_like(types, lb, ub, j)) add(j, value);
            }
            work_counter_charge(work, 4.0 * static_cast<double>(mat.row_end[r] - mat.row_beg[r]));
        }
    }
    for (int32_t j = 0; j < n && !done; j++) {
        if (full_enough()) break;
        work_counter_charge(work, 5.0);
        // Equal bounds leave nothing to decide, so such a column would only fill the list.
        if (listed[j] == 0 && lb[j] != ub[j] && binary_like(types, lb, ub, j)) add(j, value);
    }

    // The product is cut to a whole number: 11 columns give 8.8 and thus 8.
    const int32_t min_fixed =
        model_has_q_or_nl_constraints(model) ? static_cast<int32_t>(0.8 * n) : 0;
    set_parameters(list, SOL_SRC_UNIFORM_BINARY_FIX, min_fixed, fraction, limit);
    return 0;
}

int lower_bound_fixing_list(MipNode *node, double share, LpFixingList *list, WorkCounter *work) {
    reset_list(list);
    MipSearch *search = fixing_list_search(node);
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr || lp->reduced_costs == nullptr) return 0;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double *lb = mip_node_domain_lb(search);
    if (lb == nullptr) return 0;

    KSM_TRY(prepare(env, n, list));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        // Written as a negated comparison so that a NaN difference is skipped as well. A value
        // slightly below its bound is accepted.
        if (!(lp->x[j] - lb[j] < 1e-5)) continue;
        list->columns[list->count] = j;
        // Keys are stored by list position, not by column, so that they line up with list->columns
        // for the sort.
        keys[list->count] = std::fabs(lp->reduced_costs[j]);
        list->count++;
    }
    work_counter_charge(work, 2.0 * n);
    // With share 0.25 and 200 columns, 49 candidates are too few and 50 are enough. Returning here
    // leaves run at 0, so the strategy is passed over without an error.
    if (share * n > list->count) {
        list->count = 0;
        return 0;
    }
    sort_dbl_desc_int(list->count, keys.data(), list->columns.data());
    // The values are filled in after the sort, which reorders the keys and columns but not this
    // array.
    for (int32_t i = 0; i < list->count; i++) list->values[i] = lb[list->columns[i]];
    work_counter_charge(work, 2.0 * list->count);
    const double limit = (static_cast<double>(m) + n) * 1e4 + total_work(search, work);
    set_parameters(list, SOL_SRC_LOWER_BOUND_FIXING, 0, 1.0, limit);
    return 0;
}

int run_uniform_binary_fixing(MipNode *node, MipWorker *worker, double fraction, int32_t one,
                              double budget, double *best_out, WorkCounter *work) {
    // Set before the list is built, so the caller sees 1e100 also when building fails or the list
    // does not run.
    if (best_out != nullptr) *best_out = 1e100;
    LpFixingList list;
    KSM_TRY(uniform_binary_fixing_list(node, fraction, one, budget, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

int run_lower_bound_fixing(MipNode *node, MipWorker *worker, double share, double *best_out,
                           WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    LpFixingList list;
    KSM_TRY(lower_bound_fixing_list(node, share, &list, work));
    return run_list(node, worker, &list, best_out, work);
}
