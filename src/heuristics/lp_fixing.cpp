// The LP-based fixing strategies: fixing lists built from the node
// relaxation's point, reduced costs, branching estimates and the ranges
// of LP values the search has seen, each handed to fix-and-propagate.
#include "heuristics/lp_fixing.h"

#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// What every builder reads of the node and its search.
struct FixContext {
    MipSearch *search = nullptr;
    Model *model = nullptr;
    const ModelData *data = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    const char *types = nullptr;  // 'C' continuous
    double tol = 1e-5;            // IntFeasTol
    // Null when the node carries no LP data. fix_context still succeeds then, so a builder must
    // test x, which is non-null only with lp, before it reads lp.
    const NodeLpData *lp = nullptr;
    const double *x = nullptr;    // the node's LP point, null without one
    const double *rc = nullptr;   // its reduced costs, null without them
    const double *lb = nullptr;   // the heuristic view
    const double *ub = nullptr;
};

// 0 when the node has no search with a model.
bool fix_context(MipNode *node, FixContext *c) {
    // The pointers are tested in the order in which they are followed, and a false return at this
    // point leaves the context untouched.
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return false;
    MipSearch *search = node->record->search;
    if (search->header.model == nullptr || search->header.env == nullptr) return false;
    c->search = search;
    c->model = search->header.model;
    c->data = c->model->data;
    c->n = c->data->num_vars;
    c->m = c->data->num_constrs;
    c->types = mip_column_types(search);
    c->tol = search->header.env->pv.IntFeasTol;
    c->lp = node->record->lp_data;
    c->x = c->lp != nullptr ? c->lp->x : nullptr;
    c->rc = c->lp != nullptr ? c->lp->reduced_costs : nullptr;
    c->lb = heur_view_lb(node);
    c->ub = heur_view_ub(node);
    // A missing LP point or missing reduced costs do not make this fail. Builders that need them
    // test x and rc themselves, while lp_range_fixing_list works without either.
    return c->types != nullptr && c->lb != nullptr && c->ub != nullptr;
}

// Every type code other than 'C' counts as integer in all the builders, so a new continuous-like
// code would be rounded unless it is handled here.
bool is_integer(const FixContext &c, int32_t j) { return c.types[j] != 'C'; }
// The comparison is exact: bounds that differ by the smallest amount still leave the column
// unfixed.
bool unfixed(const double *lb, const double *ub, int32_t j) { return lb[j] != ub[j]; }
// One formula covers both sides of an integer. With tol 1e-5, 2.999995 has floor(3.000005) = 3 and
// a difference of -5e-6, 3.000005 gives 5e-6, and both pass; 2.5 gives 0.5 and fails.
bool integral(double x, double tol) { return x - std::floor(x + tol) <= tol; }
// The result lies between 0 and 0.5: 2.3 gives 0.3 and 2.8 gives about 0.2. As an ascending sort
// key it puts the columns that rounding changes least in front.
double integrality_distance(double x) {
    const double f = x - std::floor(x);
    return f < 1.0 - f ? f : 1.0 - f;
}
// Halves go up, for negative values too: 2.5 becomes 3 and -2.5 becomes -2.
double rounded(double x) { return std::floor(x + 0.5); }
// The upper bound is applied last, so it wins if the two bounds cross.
double clamped(double v, double lb, double ub) {
    if (v < lb) v = lb;
    if (v > ub) v = ub;
    return v;
}
// Without reduced costs all keys are equal at 0. With them the key is at least 1e-6, which keeps a
// column with zero reduced cost ahead of the plain 0.0 that estimate_rounding_fixing_list gives to
// SOS members away from zero.
double rc_key(const FixContext &c, int32_t j) {
    if (c.rc == nullptr) return 0.0;
    const double a = std::fabs(c.rc[j]);
    return a > 1e-6 ? a : 1e-6;
}

// The total work of the root search's group, and its work when the root
// processing ended.
double total_work(const FixContext &c, WorkCounter *work) {
    return mip_timer_sum(mip_root_search(c.search), -1, work);
}

// Empties the list and makes room for capacity entries; with senses the
// sense array too.  0 or 10001.
int list_prepare(const FixContext &c, LpFixingList *list, int64_t capacity, bool senses) {
    list->count = 0;
    list->run = 0;
    // lp_fixing_plan passes a null sense array when this one is empty, so dropping it keeps senses
    // of an earlier use out of a list that has none.
    list->senses.reset();
    Env *env = c.search->header.env;
    KSM_TRY(list->columns.reserve(env, capacity));
    KSM_TRY(list->values.reserve(env, capacity));
    if (senses) KSM_TRY(list->senses.reserve(env, capacity));
    return 0;
}

// Appends column j with its key.
void append(LpFixingList *list, double *keys, int32_t j, double key) {
    // Column and key share the index list->count, and the capacity is not tested: the caller must
    // have reserved enough. The value is not written here, so a builder that sets it per entry has
    // to do so before this call advances the count.
    list->columns[list->count] = j;
    keys[list->count] = key;
    list->count++;
}

// Sorts the entries from start on by their keys.
void sort_group(LpFixingList *list, double *keys, int32_t start, bool ascending) {
    // Entries before start keep their place, which is how a list gets groups of descending
    // priority. Only keys and columns move, so values must be filled in after the last sort, or be
    // sorted along separately.
    const int64_t len = list->count - start;
    if (ascending)
        sort_dbl_asc_int(len, keys + start, list->columns.data() + start);
    else
        sort_dbl_desc_int(len, keys + start, list->columns.data() + start);
}

// Members of SOS constraints per column (only with SOS), 0 or 10001.
int sos_member_counts(const FixContext &c, EnvArray<int32_t> *counts) {
    const ModelData *d = c.data;
    // Returning early leaves counts empty rather than zeroed. Callers therefore test empty()
    // before they index it.
    if (d->num_sos <= 0 || d->sos.beg == nullptr || d->sos.ind == nullptr) return 0;
    KSM_TRY(counts->reserve_zeroed(c.search->header.env, c.n));
    for (int32_t s = 0; s < d->num_sos; s++)
        for (int32_t e = d->sos.beg[s]; e < d->sos.beg[s + 1]; e++) {
            const int32_t j = d->sos.ind[e];
            if (j >= 0 && j < c.n) (*counts)[j]++;
        }
    return 0;
}

int32_t entries_of(const ModelData *d, int32_t j) { return d->matrix.col_len[j]; }

// Whether continuous fixing leaves column j alone: a single entry, or a
// continuous column whose entries all push one way (an equality row
// counts both ways); a continuous column without entries too.
bool fixing_exempt(const FixContext &c, int32_t j) {
    const ModelData *d = c.data;
    const int32_t len = entries_of(d, j);
    // This holds for integer columns as well. Past this line an integer column is never exempt,
    // even one without entries.
    if (len == 1) return true;
    if (is_integer(c, j)) return false;
    // A continuous column with coefficients 2 and 3 in two inequality rows sets only positive and
    // is exempt. With 2 and -3 both flags are set and it may be listed, as it may with a single
    // equality row among its entries.
    bool positive = false, other = false;
    const int64_t beg = d->matrix.col_beg[j];
    for (int64_t e = beg; e < beg + len; e++) {
        const int32_t r = d->matrix.row_ind[e];
        if (d->lin.sense[r] == '=') {
            positive = true;
            other = true;
        } else if (d->matrix.coef[e] > 0.0) {
            positive = true;
        } else {
            other = true;
        }
    }
    return !(positive && other);
}

// Neither count nor run is touched here. Each builder sets run after this call, so that a return
// on the way leaves a list that run_list ignores.
void set_parameters(LpFixingList *list, int32_t source, int32_t stop_start, int32_t min_fixed,
                    double fraction, int32_t keep_prefix, double work_limit) {
    list->source = source;
    list->stop_start = stop_start;
    list->min_fixed = min_fixed;
    list->fraction = fraction;
    list->keep_prefix = keep_prefix;
    list->work_limit = work_limit;
}

// Hands a list to fix_and_propagate when its strategy runs.
int run_list(MipNode *node, MipWorker *worker, LpFixingList *list, double *best_out,
             WorkCounter *work) {
    // A strategy that does not apply is no error: the caller gets 0, and *best_out keeps the 1e100
    // set by clear_best.
    if (!list->run) return 0;
    // The plan points into the arrays of the list, so the list must outlive the call and must not
    // be rebuilt during it.
    const FixingPlan plan = lp_fixing_plan(list);
    return fix_and_propagate(node, worker, &plan, best_out, nullptr, nullptr, work);
}

// The run functions call this before they build their list, so the 1e100 also stands when building
// fails or the strategy does not run.
void clear_best(double *best_out) {
    if (best_out != nullptr) *best_out = 1e100;
}

}  // namespace

// Nothing is copied but the parameters: columns, senses and values stay owned by the list, and the
// plan is valid only as long as those arrays are.
FixingPlan lp_fixing_plan(LpFixingList *list) {
    FixingPlan plan;
    plan.source = list->source;
    plan.count = list->count;
    plan.columns = list->columns.data();
    plan.senses = list->senses.empty() ? nullptr : list->senses.data();
    plan.values = list->values.data();
    plan.stop_start = list->stop_start;
    plan.min_fixed = list->min_fixed;
    plan.fraction = list->fraction;
    plan.keep_prefix = list->keep_prefix;
    plan.work_limit = list->work_limit;
    return plan;
}

namespace {

// The scratch of the members that list groups of columns: a key per
// column, a mark of the columns listed, and each column's SOS count.
struct ListScratch {
    // Not zeroed, since append writes a key before a sort reads it. The keys run parallel to the
    // list's entries and are not indexed by column.
    EnvArray<double> keys;
    // Indexed by column and zeroed at the start. It keeps a column from entering two groups, which
    // also bounds the list by n entries.
    EnvArray<char> listed;
    EnvArray<int32_t> sos_counts;
};

// n has to be the column count of the context, because the SOS counts are sized by c.n and the
// marks are indexed by column.
int list_scratch_prepare(const FixContext &c, int32_t n, ListScratch *scratch) {
    Env *env = c.search->header.env;
    KSM_TRY(scratch->keys.reserve(env, n));
    KSM_TRY(scratch->listed.reserve_zeroed(env, n));
    return sos_member_counts(c, &scratch->sos_counts);
}

}  // namespace

int lp_rounding_fixing_list(MipNode *node, double fraction, double work_limit,
                            LpFixingList *list, WorkCounter *work) {
    // Clearing count and run before the context is read means that each early return leaves an
    // empty list that will not run.
    list->count = 0;
    list->run = 0;
    FixContext c;
    if (!fix_context(node, &c) || c.x == nullptr || c.rc == nullptr) return 0;
    const int32_t n = c.n;
    // n entries are enough because the three groups are disjoint: fractional integers, integral
    // integers, and continuous columns.
    KSM_TRY(list_prepare(c, list, n, false));
    ListScratch scratch;
    KSM_TRY(list_scratch_prepare(c, n, &scratch));
    EnvArray<double> &keys = scratch.keys;
    EnvArray<char> &listed = scratch.listed;
    const EnvArray<int32_t> &sos_counts = scratch.sos_counts;

    // Fractional integer columns, nearest to an integer first.
    for (int32_t j = 0; j < n; j++)
        if (is_integer(c, j) && unfixed(c.lb, c.ub, j) && !integral(c.x[j], c.tol)) {
            // An LP value of 0.9 has key 0.1 and comes before 2.5 with key 0.5.
            append(list, keys.data(), j, integrality_distance(c.x[j]));
            listed[j] = 1;
        }
    sort_group(list, keys.data(), 0, true);
    work_counter_charge(work, 5.0 * n);
    // Integral integer columns, largest reduced cost first.
    int32_t start = list->count;
    for (int32_t j = 0; j < n; j++)
        if (is_integer(c, j) && unfixed(c.lb, c.ub, j) && integral(c.x[j], c.tol)) {
            append(list, keys.data(), j, rc_key(c, j));
            listed[j] = 1;
        }
    // Sorting from start leaves the fractional group in front untouched, although its keys are of
    // another kind and order.
    sort_group(list, keys.data(), start, false);
    work_counter_charge(work, 5.0 * n);
    // Continuous SOS members at zero, those in most SOS first.
    start = list->count;
    if (!sos_counts.empty())
        for (int32_t j = 0; j < n; j++)
            if (!is_integer(c, j) && sos_counts[j] > 0 && !listed[j] &&
                std::fabs(c.x[j]) < 1e-5) {
                // The key is the number of SOS entries, so a member of three sets precedes a
                // member of one.
                append(list, keys.data(), j, sos_counts[j]);
                listed[j] = 1;
            }
    sort_group(list, keys.data(), start, false);

    for (int32_t i = 0; i < list->count; i++) {
        const int32_t j = list->columns[i];
        // Filled in after the sorts, as those do not move values. Clamping follows rounding
        // because rounding can leave the view: 2.6 rounds to 3, and an upper bound of 2 brings it
        // back to 2.
        list->values[i] = clamped(rounded(c.x[j]), c.lb[j], c.ub[j]);
    }
    work_counter_charge(work, 5.0 * list->count);
    // With quadratic or nonlinear constraints the minimum is four fifths of all columns,
    // truncated: 80 for n = 100. Other models have no minimum.
    const int32_t min_fixed =
        model_has_q_or_nl_constraints(c.model) ? static_cast<int32_t>(0.8 * n) : 0;
    // With 200 rows and 300 columns this is 5e6 plus the group's total work so far. The caller's
    // work_limit can only lower it.
    const double own_limit = 1e4 * (double(c.m) + n) + total_work(c, work);
    set_parameters(list, SOL_SRC_LP_ROUND_FIX, 0, min_fixed, fraction, 1,
                   work_limit < own_limit ? work_limit : own_limit);
    list->run = 1;
    return 0;
}

int continuous_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                           WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    FixContext c;
    if (!fix_context(node, &c) || c.x == nullptr || c.rc == nullptr) return 0;
    const int32_t n = c.n;
    int32_t integers = 0;
    for (int32_t j = 0; j < n; j++) integers += is_integer(c, j) ? 1 : 0;
    // A model without continuous columns has nothing for this strategy. The test also ends an
    // empty model before anything is allocated.
    if (integers >= n) return 0;
    KSM_TRY(list_prepare(c, list, n, false));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(c.search->header.env, n));

    for (int32_t j = 0; j < n; j++)
        if (!is_integer(c, j) && unfixed(c.lb, c.ub, j) && !fixing_exempt(c, j))
            append(list, keys.data(), j, std::fabs(c.rc[j]));
    // Tested before the integer columns are added, so that a list made only of integer columns is
    // never run by this strategy.
    if (list->count == 0) return 0;
    sort_group(list, keys.data(), 0, false);
    const int32_t start = list->count;
    for (int32_t j = 0; j < n; j++)
        if (is_integer(c, j) && unfixed(c.lb, c.ub, j) && !fixing_exempt(c, j))
            append(list, keys.data(), j, std::fabs(c.rc[j]));
    // The integer group is ordered on its own, so even an integer column with the largest reduced
    // cost stays behind every continuous one.
    sort_group(list, keys.data(), start, false);

    for (int32_t i = 0; i < list->count; i++) {
        const int32_t j = list->columns[i];
        // Continuous columns are held at their exact LP value; rounding applies to the integer
        // columns only.
        list->values[i] = is_integer(c, j) ? rounded(c.x[j]) : c.x[j];
    }
    set_parameters(list, SOL_SRC_CONTINUOUS_FIX, 0, 0, fraction, 1,
                   1e4 * (double(c.m) + n) + total_work(c, work));
    list->run = 1;
    return 0;
}

int lp_integral_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                            WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    FixContext c;
    // Reduced costs are not required here. Without them the first group's keys all tie at 0.
    if (!fix_context(node, &c) || c.x == nullptr || model_has_q_or_nl_constraints(c.model))
        return 0;
    const int32_t n = c.n;
    KSM_TRY(list_prepare(c, list, n, false));
    ListScratch scratch;
    KSM_TRY(list_scratch_prepare(c, n, &scratch));
    EnvArray<double> &keys = scratch.keys;
    EnvArray<char> &listed = scratch.listed;
    const EnvArray<int32_t> &sos_counts = scratch.sos_counts;

    for (int32_t j = 0; j < n; j++) {
        if (!unfixed(c.lb, c.ub, j)) continue;
        // Integer columns with a single entry or none are left out here, though one can still
        // enter through the SOS test below, which looks at neither type nor entry count.
        const bool settled_integer =
            is_integer(c, j) && integral(c.x[j], c.tol) && entries_of(c.data, j) > 1;
        const bool sos_at_zero =
            !sos_counts.empty() && sos_counts[j] > 0 && std::fabs(c.x[j]) <= c.tol;
        if (settled_integer || sos_at_zero) {
            append(list, keys.data(), j, rc_key(c, j));
            listed[j] = 1;
        }
    }
    sort_group(list, keys.data(), 0, false);
    const int32_t start = list->count;
    // The second group takes the relaxation's own list of fractional columns instead of scanning
    // all columns again.
    const int32_t fractional = c.lp->fractional_count;
    if (fractional > 0 && !c.lp->candidates.empty())
        for (int32_t i = 0; i < fractional; i++) {
            const int32_t j = c.lp->candidates[i];
            // A column already listed keeps its place in the first group, and skipping repeats
            // keeps the list within its n reserved entries.
            if (j < 0 || j >= n || listed[j]) continue;
            append(list, keys.data(), j, integrality_distance(c.x[j]));
            listed[j] = 1;
        }
    // The two groups sort in opposite directions: large reduced costs first above, small distances
    // to an integer first here.
    sort_group(list, keys.data(), start, true);

    for (int32_t i = 0; i < list->count; i++) {
        const int32_t j = list->columns[i];
        list->values[i] = clamped(rounded(c.x[j]), c.lb[j], c.ub[j]);
    }
    // The minimum is 40 entries for n = 50, and the work limit is a twentieth of the group's total
    // work, with no term for the model's size.
    set_parameters(list, SOL_SRC_LP_INTEGRAL_FIX, 0, static_cast<int32_t>(0.8 * n), fraction, 0,
                   0.05 * total_work(c, work));
    list->run = 1;
    return 0;
}

int lp_bound_fixing_list(MipNode *node, LpFixingList *list, WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    FixContext c;
    if (!fix_context(node, &c) || c.x == nullptr || model_has_q_or_nl_constraints(c.model))
        return 0;
    // The search domain, not the node's view.
    const double *lb = mip_domain_lb(c.search);
    const double *ub = mip_domain_ub(c.search);
    // Both bounds are replaced together even if only one is missing, so that lb and ub come from
    // the same domain.
    if (lb == nullptr || ub == nullptr) {
        lb = mip_node_domain_lb(c.search);
        ub = mip_node_domain_ub(c.search);
    }
    if (lb == nullptr || ub == nullptr) return 0;
    const int32_t n = c.n;
    KSM_TRY(list_prepare(c, list, n, false));
    int32_t free_integers = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!is_integer(c, j) || !unfixed(lb, ub, j)) continue;
        free_integers++;
        const double v = c.x[j];
        // With domain [0, 10] and tol 1e-5, values 0.000004 and 9.999996 are listed and 5 is not.
        // The entries stay in index order, as this builder sorts nothing.
        if (v <= lb[j] + c.tol || v >= ub[j] - c.tol) {
            list->columns[list->count] = j;
            // Rounding removes the tolerance, so 9.999996 is stored as 10.
            list->values[list->count] = rounded(v);
            list->count++;
        }
    }
    // At least half of the free integer columns must sit at a bound: of 7, three fail (6 < 7) and
    // four pass. The product is formed in 64 bits so that doubling a large count cannot overflow.
    if (2 * static_cast<int64_t>(list->count) < free_integers) {
        list->count = 0;
        return 0;
    }
    const double total = total_work(c, work);
    double limit = 1e4 * (double(c.m) + n) + 0.1 * total;
    // Models with at most 100 free integer columns get a larger limit, by three times the work sum
    // stored for the root.
    if (free_integers <= 100) limit += 3.0 * mip_root_search(c.search)->root.root_timer_sum;
    // The source is the one lp_integral_fixing_list uses too, so it does not tell the two
    // strategies apart. Here stop_start is the length of the list, where the other builders pass
    // 0.
    set_parameters(list, SOL_SRC_LP_INTEGRAL_FIX, list->count, 0, 1.0, 1, limit);
    list->run = 1;
    return 0;
}

int estimate_rounding_fixing_list(MipNode *node, double fraction, LpFixingList *list,
                                  WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    FixContext c;
    if (!fix_context(node, &c) || c.x == nullptr) return 0;
    const ModelData *d = c.data;
    if (d->num_bilinear > 0 || d->num_qconstrs > 0 || d->num_func_constrs > 0 ||
        d->num_nlfunc > 0)
        return 0;
    const NodeLpData *lp = c.lp;
    // The order of the first group and its rounding directions both rest on the estimates, so
    // without a ready pair there is no list.
    if (!lp->estimates_ready || lp->cand_down_est == nullptr || lp->cand_up_est == nullptr)
        return 0;
    const int32_t n = c.n;
    KSM_TRY(list_prepare(c, list, n, false));
    ListScratch scratch;
    KSM_TRY(list_scratch_prepare(c, n, &scratch));
    EnvArray<double> &keys = scratch.keys;
    EnvArray<char> &listed = scratch.listed;
    const EnvArray<int32_t> &sos_counts = scratch.sos_counts;

    // The candidates, the largest difference of the two estimates first;
    // each is rounded down only when rounding up is estimated costlier.
    const int32_t fractional = lp->fractional_count;
    if (fractional > 0 && !lp->candidates.empty()) {
        // The estimates are indexed by position in the candidate list, not by column, and
        // cand_capacity bounds the positions read.
        const int32_t limit = fractional < lp->cand_capacity ? fractional : lp->cand_capacity;
        for (int32_t i = 0; i < limit; i++) {
            const int32_t j = lp->candidates[i];
            if (j < 0 || j >= n || listed[j]) continue;
            const double down = lp->cand_down_est[i], up = lp->cand_up_est[i];
            // For x = 2.3 with estimates down 4 and up 6 the target is 2 and the key is 2. Equal
            // estimates round up to 3 with key 0.
            const double target = up > down ? std::floor(c.x[j]) : std::ceil(c.x[j]);
            // Written before append, which advances the count that is the index here.
            list->values[list->count] = clamped(target, c.lb[j], c.ub[j]);
            append(list, keys.data(), j, std::fabs(down - up));
            listed[j] = 1;
        }
        // This sort moves the values as well: the direction came from estimates found by candidate
        // position, which is lost once the columns are reordered.
        sort_dbl_desc_dbl_int(list->count, keys.data(), list->values.data(),
                              list->columns.data());
    }
    // Values before this index are final. The loop at the end starts here so that it does not
    // replace the directions chosen from the estimates.
    const int32_t candidates_end = list->count;
    int32_t start = list->count;
    for (int32_t j = 0; j < n; j++)
        if (is_integer(c, j) && !listed[j] && unfixed(c.lb, c.ub, j) &&
            integral(c.x[j], c.tol)) {
            append(list, keys.data(), j, rc_key(c, j));
            listed[j] = 1;
        }
    sort_group(list, keys.data(), start, false);
    start = list->count;
    if (!sos_counts.empty())
        for (int32_t j = 0; j < n; j++)
            if (!is_integer(c, j) && sos_counts[j] > 0 && !listed[j] &&
                unfixed(c.lb, c.ub, j)) {
                // When reduced costs exist, members at zero get at least 1e-6 and so come before
                // members with a nonzero LP value, which get 0.0.
                const double key =
                    c.rc != nullptr && std::fabs(c.x[j]) < 1e-5 ? rc_key(c, j) : 0.0;
                append(list, keys.data(), j, key);
                listed[j] = 1;
            }
    sort_group(list, keys.data(), start, false);
    // The integral columns keep their value, the SOS members go to zero.
    for (int32_t i = candidates_end; i < list->count; i++) {
        const int32_t j = list->columns[i];
        // An SOS member goes to zero even if its LP value is not zero, but the clamp still holds:
        // with a lower bound of 0.5 its value is 0.5.
        const double target = is_integer(c, j) ? rounded(c.x[j]) : 0.0;
        list->values[i] = clamped(target, c.lb[j], c.ub[j]);
    }
    set_parameters(list, SOL_SRC_ESTIMATE_FIX, 0, 0, fraction, 1,
                   1e4 * (double(c.m) + n) + total_work(c, work));
    list->run = 1;
    return 0;
}

int lp_range_fixing_list(MipNode *node, MipWorker *worker, LpFixingList *list,
                         WorkCounter *work) {
    list->count = 0;
    list->run = 0;
    FixContext c;
    // No LP point is asked for, since the ranges come from values recorded earlier and from the
    // incumbent.
    if (!fix_context(node, &c)) return 0;
    const int32_t n = c.n;
    // Each column can give two entries, and these are counted in 32 bits, so the doubled count
    // must stay within that range.
    if (2.0 * n > 2e9) return 0;
    const int64_t capacity = 2 * static_cast<int64_t>(n);
    KSM_TRY(list_prepare(c, list, capacity, true));
    Env *env = c.search->header.env;
    EnvArray<double> keys;
    // A permutation is sorted in place of the columns because three parallel arrays have to follow
    // the same keys.
    EnvArray<int32_t> order;
    EnvArray<int32_t> columns;
    EnvArray<char> senses;
    EnvArray<double> values;
    KSM_TRY(keys.reserve(env, capacity));
    KSM_TRY(order.reserve(env, capacity));
    KSM_TRY(columns.reserve(env, capacity));
    KSM_TRY(senses.reserve(env, capacity));
    KSM_TRY(values.reserve(env, capacity));

    const MipRelaxationRanges &r = c.search->ranges;
    const double *seen_min = r.lp_value_min.empty() ? nullptr : r.lp_value_min.data();
    const double *seen_max = r.lp_value_max.empty() ? nullptr : r.lp_value_max.data();
    // During a parallel phase the worker keeps the ranges of its own nodes.
    const double *own = nullptr;
    if (worker != nullptr && mip_in_parallel_phase(c.search) &&
        !worker->phase.value_ranges.empty())
        own = worker->phase.value_ranges.data();
    const double *incumbent = mip_incumbent_x(c.search);
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        double lo = seen_min != nullptr ? seen_min[j] : 1e30;
        double hi = seen_max != nullptr ? seen_max[j] : -1e30;
        // The worker's array holds the n minima first and the n maxima after them, hence the
        // offset n + j. These values can only widen the range.
        if (own != nullptr) {
            if (own[j] < lo) lo = own[j];
            if (own[n + j] > hi) hi = own[n + j];
        }
        // Widening by the incumbent keeps its value between lo and hi, so the tightened bounds do
        // not cut it off by more than the rounding tolerance.
        if (incumbent != nullptr) {
            if (incumbent[j] < lo) lo = incumbent[j];
            if (incumbent[j] > hi) hi = incumbent[j];
        }
        double low = lo, high = hi;
        // Integer ranges shrink inwards to whole numbers: 0.3 to 2.7 becomes 1 to 2. A range with
        // no integer in it, such as 1.2 to 1.7, would give 2 to 1, so it is rounded outwards to 1
        // and 2 instead.
        if (is_integer(c, j)) {
            low = std::ceil(lo - 1e-5);
            high = std::floor(hi + 1e-5);
            if (high - low < -0.5) {
                low = std::floor(lo + 1e-5);
                high = std::ceil(hi - 1e-5);
            }
        }
        // An entry is made only where the range is tighter than the view's bound by more than
        // 1e-6. The lower and upper tests are independent, so a column may give none, one or both.
        if (low > c.lb[j] + 1e-6) {
            columns[count] = j;
            senses[count] = '>';
            values[count] = low;
            // The key is the width before integer rounding, and both entries of a column get the
            // same one.
            keys[count] = hi - lo;
            count++;
        }
        if (high < c.ub[j] - 1e-6) {
            columns[count] = j;
            senses[count] = '<';
            values[count] = high;
            keys[count] = hi - lo;
            count++;
        }
    }
    // For n = 100 at least 16 entries are needed, as 15 is not above 0.1 * 100 + 5. The list
    // itself is still empty at this point, because the entries so far are in the local arrays.
    if (!(count > 0.1 * n + 5)) return 0;
    // Narrowest range first; senses and values move with their columns.
    for (int32_t i = 0; i < count; i++) order[i] = i;
    sort_dbl_asc_int(count, keys.data(), order.data());
    for (int32_t i = 0; i < count; i++) {
        // k is the entry's position before the sort, so column, sense and value are taken from the
        // same entry.
        const int32_t k = order[i];
        list->columns[i] = columns[k];
        list->senses[i] = senses[k];
        list->values[i] = values[k];
    }
    list->count = count;
    // The minimum is half the number of columns, 50 for n = 100, while the list can hold up to
    // twice that number of entries.
    set_parameters(list, SOL_SRC_LP_RANGE_FIX, 0, static_cast<int32_t>(0.5 * n), 0.9, 0,
                   0.05 * total_work(c, work));
    list->run = 1;
    return 0;
}

// The run functions share one order: clear the result, build the list, hand it on. The list is
// local and lives until run_list returns, as the plan's pointers require.
int run_lp_rounding_fixing(MipNode *node, MipWorker *worker, double fraction, double work_limit,
                           double *best_out, WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(lp_rounding_fixing_list(node, fraction, work_limit, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

int run_continuous_fixing(MipNode *node, MipWorker *worker, double fraction, double *best_out,
                          WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(continuous_fixing_list(node, fraction, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

int run_lp_integral_fixing(MipNode *node, MipWorker *worker, double fraction, double *best_out,
                           WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(lp_integral_fixing_list(node, fraction, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

// There is no fraction parameter, because lp_bound_fixing_list sets it to 1.0 itself.
int run_lp_bound_fixing(MipNode *node, MipWorker *worker, double *best_out, WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(lp_bound_fixing_list(node, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

int run_estimate_rounding_fixing(MipNode *node, MipWorker *worker, double fraction,
                                 double *best_out, WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(estimate_rounding_fixing_list(node, fraction, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

// The worker is used twice: by the builder for the value ranges of its own nodes, and then by
// fix-and-propagate.
int run_lp_range_fixing(MipNode *node, MipWorker *worker, double *best_out, WorkCounter *work) {
    clear_best(best_out);
    LpFixingList list;
    KSM_TRY(lp_range_fixing_list(node, worker, &list, work));
    return run_list(node, worker, &list, best_out, work);
}

// Returns the search only when environment, model and model data are all present, so a caller can
// follow those pointers after a single null test.
MipSearch *fixing_list_search(MipNode *node) {
    if (node == nullptr || node->record == nullptr) return nullptr;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.env == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return nullptr;
    return search;
}
