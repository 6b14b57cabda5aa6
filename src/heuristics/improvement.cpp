// The improvement heuristic and its constraint-wise column orders.
#include "heuristics/improvement.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/heuristic_outcomes.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr int32_t SOL_SRC_IMPROVE = 39;
// The deferred buffer's event flag of the improvement heuristic.
constexpr int32_t IMPROVE_EVENT = 3;

// Returns null when the search, its model or the model's data is missing, so callers test one
// pointer instead of three.
const ModelData *search_data(const MipSearch *search) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    return model != nullptr ? model->data : nullptr;
}

// Random order of k entries: entry p swaps with entry random_int mod p,
// p from k - 1 down to 1.
void shuffle_items(int32_t *items, int32_t k, uint64_t *rng) {
    // The partner index is taken mod p, not p + 1, so it lies in 0 .. p - 1 and no entry is
    // swapped with itself. With k = 2 the two items therefore change places every time; with k of
    // 0 or 1 the loop does not run.
    for (int32_t p = k - 1; p >= 1; p--) std::swap(items[p], items[random_int(rng) % p]);
}

// Appends items first .. first + k - 1 to list and shuffles them.
int32_t append_block(int32_t *list, int32_t len, int32_t first, int32_t k, uint64_t *rng) {
    // The caller must have room for k more entries behind len. Only the new block is shuffled, so
    // blocks appended one after another keep their order among themselves.
    for (int32_t i = 0; i < k; i++) list[len + i] = first + i;
    shuffle_items(list + len, k, rng);
    return len + k;
}

// The single argument column of each function constraint, -1 for none or
// several, from the per-column argument lists.
int function_arguments(Env *env, const ModelData *data, EnvArray<int32_t> *args) {
    const int32_t count = data->num_nlfunc;
    // args stays unreserved here, which is fine because the item range then holds no function item
    // that would index it.
    if (count <= 0) return 0;
    KSM_TRY(args->reserve(env, count));
    for (int32_t f = 0; f < count; f++) (*args)[f] = -1;
    const NonlinearParts &nl = data->nl;
    // Without the lists each entry stays -1, and improve_list_item_columns skips the function
    // items.
    if (nl.nlfunc_arg_beg == nullptr || nl.nlfunc_arg_list == nullptr) return 0;
    // -2 marks a constraint seen with a second argument column.
    for (int32_t j = 0; j < data->num_vars; j++) {
        for (int32_t p = nl.nlfunc_arg_beg[j]; p < nl.nlfunc_arg_beg[j + 1]; p++) {
            int32_t &arg = (*args)[nl.nlfunc_arg_list[p]];
            // Traced for one constraint: column 4 turns -1 into 4, a repeated entry of column 4
            // keeps 4, and column 7 then gives -2. No later column can undo -2, since j is never
            // negative.
            arg = arg == -1 || arg == j ? j : -2;
        }
    }
    for (int32_t f = 0; f < count; f++)
        if ((*args)[f] < 0) (*args)[f] = -1;
    return 0;
}

// Reads node->record unchecked; improve_order_columns calls it only after it has reached the
// search through that record.
bool node_has_lp_point(const MipNode *node) {
    return node->record->lp_data != nullptr && node->record->lp_data->x != nullptr;
}

}  // namespace

// The counts are all 0 without model data. The order of the fields is the order of the item
// numbering, and the base offsets in improve_list_item_columns and improve_order_columns must both
// follow it.
ImproveItemCounts improve_item_counts(const MipSearch *search) {
    ImproveItemCounts c;
    const ModelData *data = search_data(search);
    if (data == nullptr) return c;
    c.rows = data->num_constrs;
    c.sos = data->num_sos;
    c.quadratic = data->num_qconstrs;
    c.products = data->num_bilinear;
    c.functions = data->num_nlfunc;
    return c;
}

void improve_add_item_columns(const ItemColumnList *list, int32_t rule, const ItemTerms *item,
                              WorkCounter *work) {
    const double *lb = list->lb;
    const double *ub = list->ub;
    const char *col_types = list->col_types;
    const double *reference = list->reference;
    int32_t *count = list->count;
    int32_t *out = list->out;
    char *marks = list->marks;
    const int32_t lin_count = item->lin_count;
    const int32_t *lin_cols = item->lin_cols;
    const int32_t pair_count = item->pair_count;
    const int32_t *first = item->first;
    const int32_t *second = item->second;
    const int32_t start = *count;
    // Fixed means exactly equal bounds, with no tolerance. add sets the mark at once, so a column
    // that occurs in several terms is listed once, and the partner test of rule 3 sees what was
    // added a moment before.
    auto open = [&](int32_t j) { return lb[j] != ub[j] && marks[j] == 0; };
    auto integer = [&](int32_t j) { return col_types[j] != 'C'; };
    auto add = [&](int32_t j) {
        marks[j] = 1;
        out[(*count)++] = j;
    };
    for (int32_t i = 0; i < lin_count; i++) {
        const int32_t j = lin_cols[i];
        if (!open(j)) continue;
        // Under rules 0 and 3 a continuous linear column is passed over. Rule 2 takes it only
        // within 1e-10 of zero: a reference value of 5e-11 passes, 1e-9 does not.
        const bool allowed = rule == 1 || integer(j) ||
                             (rule == 2 && std::fabs(reference[j]) <= 1e-10);
        if (allowed) add(j);
    }
    for (int32_t pass = 0; pass < 2; pass++) {
        const int32_t *cols = pass == 0 ? first : second;
        const int32_t *partners = pass == 0 ? second : first;
        for (int32_t i = 0; i < pair_count; i++) {
            const int32_t j = cols[i];
            if (!open(j)) continue;
            bool allowed = rule == 1 || integer(j);
            if (!allowed && rule == 2) allowed = std::fabs(reference[j]) <= 1e-10;
            if (!allowed && rule == 3) {
                // One factor of each product of two continuous columns.
                const int32_t p = partners[i];
                // For x*y with both factors continuous and open, pass 0 lists x; in pass 1 y finds
                // its partner marked and stays out, so fixing x leaves the product linear in y. In
                // a square x*x the partner is x itself, still open, so x is listed. With x*y and
                // y*z, pass 0 lists x and y, and z stays out.
                allowed = !integer(p) && open(p);
            }
            if (allowed) add(j);
        }
    }
    const int32_t appended = *count - start;
    // Mixes this item's columns only; those before start keep their places, so the order of the
    // items survives in the list. When nothing was appended the loop does not run, and the modulo
    // by 0 is never reached.
    for (int32_t j = 0; j < appended; j++)
        std::swap(out[start + j], out[start + random_int(list->rng) % appended]);
    work_counter_charge(work, 5.0 * lin_count + 10.0 * pair_count + 2.0 * appended);
}

// Turns each item number into an ItemTerms view of the model's own arrays, without copying
// columns, and hands it to improve_add_item_columns with the rule for its kind. Returns 0 with the
// list unchanged when the model data, bounds or types are missing.
int improve_list_item_columns(Env *env, MipSearch *search, const double *reference,
                              uint64_t *rng, int32_t flag, int32_t item_count,
                              const int32_t *items, int32_t *count, int32_t *out,
                              WorkCounter *work) {
    const ModelData *data = search_data(search);
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    const char *types = mip_column_types(search);
    if (data == nullptr || lb == nullptr || ub == nullptr || types == nullptr) return 0;
    const int32_t n = data->num_vars;
    EnvArray<char> marks;
    KSM_TRY(marks.reserve_zeroed(env, std::max<int32_t>(n, 1)));
    // Columns the caller has already listed count as taken, which keeps the list free of
    // duplicates across calls.
    for (int32_t i = 0; i < *count; i++) marks[out[i]] = 1;
    EnvArray<int32_t> args;
    KSM_TRY(function_arguments(env, data, &args));

    const ImproveItemCounts c = improve_item_counts(search);
    const int32_t sos_base = c.rows;
    const int32_t quad_base = sos_base + c.sos;
    const int32_t prod_base = quad_base + c.quadratic;
    const int32_t func_base = prod_base + c.products;
    const LinearMatrix &mat = data->matrix;
    const QuadraticParts &quad = data->quad;
    const ItemColumnList list{lb, ub, types, reference, rng, count, out, marks.data()};
    // Once all n columns are listed no item can add another, so the rest are not visited.
    for (int32_t i = 0; i < item_count && *count < n; i++) {
        const int32_t item = items[i];
        work_counter_charge(work, 3.0);
        ItemTerms terms;
        int32_t rule = 0;
        // terms.lin_cols may point at this variable, so it has to live until the add call at the
        // end of the iteration.
        int32_t arg = -1;
        if (item < sos_base) {
            if (mat.row_beg == nullptr) continue;
            const int64_t beg = mat.row_beg[item];
            terms.lin_count = static_cast<int32_t>(mat.row_end[item] - beg);
            terms.lin_cols = mat.row_col + beg;
            rule = 0;
        } else if (item < quad_base) {
            const int32_t s = item - sos_base;
            const int32_t beg = data->sos.beg[s];
            terms.lin_count = data->sos.beg[s + 1] - beg;
            terms.lin_cols = data->sos.ind + beg;
            rule = 2;
        } else if (item < prod_base) {
            const int32_t q = item - quad_base;
            const int32_t lbeg = quad.qc_lbeg[q];
            const int32_t qbeg = quad.qc_qbeg[q];
            terms.lin_count = quad.qc_lbeg[q + 1] - lbeg;
            terms.lin_cols = quad.qc_lind + lbeg;
            terms.pair_count = quad.qc_qbeg[q + 1] - qbeg;
            terms.first = quad.qc_qrow + qbeg;
            terms.second = quad.qc_qcol + qbeg;
            rule = 3;
        } else if (item < func_base) {
            // Example with 5 rows, 2 SOS, no quadratic constraints and 3 products: the bases are
            // 5, 7, 7 and 10. Item 8 fails the tests against 5, 7 and 7, passes the one against 10
            // and gives t = 1, whose factors are bl_factor[2] and bl_factor[3].
            const int32_t t = item - prod_base;
            const int32_t beg = quad.bl_beg[t];
            terms.lin_count = quad.bl_beg[t + 1] - beg;
            terms.lin_cols = quad.bl_ind + beg;
            terms.pair_count = 1;
            terms.first = quad.bl_factor + 2 * t;
            terms.second = quad.bl_factor + 2 * t + 1;
            rule = 3;
        } else if (item - func_base < c.functions) {
            arg = args[item - func_base];
            // A function constraint with no argument column, or with several, contributes nothing.
            if (arg < 0) continue;
            terms.lin_count = 1;
            terms.lin_cols = &arg;
            rule = 0;
        } else {
            continue;
        }
        // Flag 1 replaces the rule of each kind by rule 1, so continuous columns are listed as
        // freely as integer ones.
        improve_add_item_columns(&list, flag == 1 ? 1 : rule, &terms, work);
    }
    return 0;
}

// First settles the mode against the LP point at hand, then builds a shuffled list of item numbers
// and lets improve_list_item_columns turn it into columns. Modes 1 and 4 mix all items; 2, 3 and 5
// go kind by kind. out needs room for one entry per model column.
int improve_order_columns(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                          int32_t mode, int32_t *count, int32_t *out, WorkCounter *work) {
    *count = 0;
    MipSearch *search = node != nullptr && node->record != nullptr ? node->record->search : nullptr;
    if (search == nullptr || reference == nullptr) return 0;
    const bool lp_point = node_has_lp_point(node);
    if (mode == 0 && lp_point) return improve_order_by_activity(env, node, reference, rng, count, out, work);
    if (mode == 0) mode = 1;
    // Mode 5 is mode 3 with the rows listed as items in place of the activity-based order.
    if (mode == 3 && !lp_point) mode = 5;

    const ImproveItemCounts c = improve_item_counts(search);
    const int32_t total = c.rows + c.sos + c.quadratic + c.products + c.functions;
    EnvArray<int32_t> items;
    KSM_TRY(items.reserve(env, std::max<int32_t>(total, 1)));
    const int32_t sos_base = c.rows;
    const int32_t quad_base = sos_base + c.sos;
    const int32_t prod_base = quad_base + c.quadratic;
    const int32_t func_base = prod_base + c.products;
    int32_t len = 0;
    int32_t flag = 0;
    if (mode == 2 || mode == 3 || mode == 5) {
        // Blocks run from functions down to rows, so the columns of the nonlinear kinds come first
        // in the list and are fixed first when only a share is fixed.
        len = append_block(items.data(), len, func_base, c.functions, rng);
        len = append_block(items.data(), len, prod_base, c.products, rng);
        len = append_block(items.data(), len, quad_base, c.quadratic, rng);
        len = append_block(items.data(), len, sos_base, c.sos, rng);
        if (mode != 3) len = append_block(items.data(), len, 0, c.rows, rng);
        flag = mode == 2 ? 1 : 0;
    } else {
        // One block over the whole range: an item's kind has no influence on its place, only on
        // the rule applied to it.
        len = append_block(items.data(), len, 0, total, rng);
        flag = mode == 4 ? 1 : 0;
    }
    const int rc = improve_list_item_columns(env, search, reference, rng, flag, len,
                                             items.data(), count, out, work);
    if (rc != 0) {
        *count = 0;
        return rc;
    }
    if (mode == 3) {
        // The columns of the non-row items already lead the list; the activity-based order
        // continues behind them.
        const int act = improve_order_by_activity(env, node, reference, rng, count, out, work);
        if (act != 0) {
            *count = 0;
            return act;
        }
    }
    return 0;
}

int improve_build_fixing_list(MipNode *node, uint64_t *rng, int32_t mode,
                              GuidedFixingList *list, WorkCounter *work) {
    // Cleared before the checks, so an early return hands back an empty list. The count is set
    // again only after columns and values are both filled, so a failed allocation leaves it at 0
    // too.
    list->count = 0;
    list->stop_start = 0;
    list->agreeing = 0;
    list->source = SOL_SRC_IMPROVE;
    MipSearch *search = node != nullptr && node->record != nullptr ? node->record->search : nullptr;
    const ModelData *data = search_data(search);
    const double *reference = guided_reference_point(node);
    const char *types = mip_column_types(search);
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    if (data == nullptr || reference == nullptr || types == nullptr || lb == nullptr ||
        ub == nullptr || data->num_vars <= 0)
        return 0;
    Env *env = search->header.env;
    const int32_t n = data->num_vars;
    list->fraction = search->heuristics.heuristic_frequency[1];
    KSM_TRY(list->columns.reserve(env, n));
    KSM_TRY(list->values.reserve(env, n));
    int32_t count = 0;
    KSM_TRY(improve_order_columns(env, node, reference, rng, mode, &count, list->columns.data(),
                                  work));
    for (int32_t i = 0; i < count; i++) {
        const int32_t j = list->columns[i];
        // values[i] belongs to columns[i], and both arrays must keep the same order.
        list->values[i] = guided_target_value(reference[j], types[j] != 'C', lb[j], ub[j]);
    }
    list->count = count;
    return 0;
}

// Runs in three steps: improve_build_fixing_list orders the columns and sets their target values,
// guided_fixing_plan wraps the list with the work limit, and fix_and_propagate carries the plan
// out. Each early return gives 0 with *best_out at 1e100.
int run_improvement_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t mode,
                              double work_limit, int32_t *improve_runs, double *improve_log_sum,
                              double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    MipSearch *search = node != nullptr && node->record != nullptr ? node->record->search : nullptr;
    if (search_data(search) == nullptr) return 0;
    const ImproveItemCounts c = improve_item_counts(search);
    if (c.rows + c.sos + c.quadratic + c.products + c.functions == 0) return 0;
    // A worker that still holds a pending sub-MIP does not start another run.
    if (worker != nullptr && worker->parts.pending_submip.model != nullptr) return 0;
    if (guided_reference_point(node) == nullptr) return 0;
    // Set before the list is built, so a run that ends with an empty list is flagged as well.
    if (node->record->deferred != nullptr) node->record->deferred->heuristic_events[IMPROVE_EVENT] = 1;

    GuidedFixingList list;
    KSM_TRY(improve_build_fixing_list(node, rng, mode, &list, work));
    if (list.count == 0) return 0;
    double best = 1e100;
    int32_t status = 1;
    double nodes = -1.0;
    FixingPlan plan = guided_fixing_plan(&list, work_limit);
    plan.stop_start = 0;
    const int rc = fix_and_propagate(node, worker, &plan, &best, &status, &nodes, work);
    // The statistics are updated only after a call without error, and only when the caller passes
    // both counters.
    if (rc == 0 && improve_runs != nullptr && improve_log_sum != nullptr) {
        // A run without a sub-MIP counts as one settled at the root.
        if (status == 0) nodes = std::fmin(nodes, 1.0);
        record_improvement_outcome(improve_runs, improve_log_sum, status, nodes, best);
    }
    // Written on an error too, so a value that fix_and_propagate stored before failing reaches the
    // caller.
    if (best_out != nullptr) *best_out = best;
    return rc;
}
