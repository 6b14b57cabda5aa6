// Relax-and-fix over the user's partitions.  One sub-model holds the
// search's model with every column of a positive partition relaxed to a
// continuous one; partition after partition gets its integrality back, the
// sub-model is solved under the sub-MIP node limit and the partition's
// columns are fixed at the values found.  The last partition is completed
// by fix-and-propagate on the search's own model, with every earlier
// partition fixed.
#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/partition_heuristics.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// Widest bound interval that log_counts still counts as fixed.
constexpr double kFixedWidth = 1e-10;
// The Method value of the sub-model once no integer column is left free.
constexpr int kContinuousMethod = 4;

// State of one pass. All column arrays but x are indexed by the search model's columns; x follows
// the sub-model's. The entry function destroys sub.
struct RelaxAndFix {
    MipSearch *search = nullptr;
    Env *env = nullptr;
    Model *model = nullptr;
    const char *types = nullptr;  // the search model's column types
    const int32_t *part = nullptr;
    int32_t n = 0;
    EnvArray<int32_t> list;  // L: distinct positive partitions, ascending
    int32_t K = 0;
    // The search's domain at first; solve_partition then closes both bounds of a column on its
    // value. The next sub-model solve and the completion step read the fixings from here.
    EnvArray<double> lb, ub;
    // Current types: 'C' for a column of a positive partition until its turn comes, then its own
    // type again. Other columns keep their types throughout.
    EnvArray<char> vt;
    // Sub-model index of each column; users skip values outside the sub-model's range.
    EnvArray<int32_t> map;
    EnvArray<double> x;
    Model *sub = nullptr;
};

// Logs why partition p brought no solution, by the solve's status.
void log_no_solution(Env *env, int32_t p, int status, double node_limit) {
    // The status is either the sub-model's Status attribute or the one set by fix_and_propagate.
    if (status == KSM_CUTOFF)
        log_printf(env, "Relax-and-fix partition %d: extended solution objective would exceed "
                        "cutoff\n", p);
    else if (status == KSM_NODE_LIMIT)
        log_printf(env, "Relax-and-fix partition %d: no extended solution found in %.0f nodes\n",
                   p, node_limit);
    else if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD)
        log_printf(env, "Relax-and-fix partition %d: extended solution infeasible\n", p);
    else
        log_printf(env, "Relax-and-fix partition %d: unable to extend solution\n", p);
}

// L from the column partitions; K its length.
int build_list(RelaxAndFix *r, WorkCounter *work) {
    KSM_TRY(r->list.reserve(r->env, r->n));
    int32_t k = 0;
    for (int32_t j = 0; j < r->n; j++)
        if (r->part[j] > 0) r->list[k++] = r->part[j];
    std::sort(r->list.data(), r->list.data() + k);
    // unique needs the sorted order from the line above. Partitions 2, 0, 1, 2 give 2, 1, 2, then
    // 1, 2, 2 and finally 1, 2 with K = 2.
    r->K = static_cast<int32_t>(std::unique(r->list.data(), r->list.data() + k) - r->list.data());
    work_counter_charge(work, 5.0 * r->n);
    return 0;
}

// Writes the types and bounds of the sub-model's columns for the next solve.
int write_sub_columns(RelaxAndFix *r, WorkCounter *work) {
    Model *sub = r->sub;
    const int32_t sub_n = sub->data->num_vars;
    if (sub_n <= 0) return 0;
    EnvArray<char> types;
    EnvArray<double> lower, upper;
    KSM_TRY(types.reserve(r->env, sub_n));
    KSM_TRY(lower.reserve(r->env, sub_n));
    KSM_TRY(upper.reserve(r->env, sub_n));
    for (int32_t j = 0; j < r->n; j++) {
        const int32_t k = r->map[j];
        // A column without a counterpart in the sub-model has nothing to write.
        if (k < 0 || k >= sub_n) continue;
        types[k] = r->vt[j];
        lower[k] = r->lb[j];
        upper[k] = r->ub[j];
    }
    work_counter_charge(work, 7.0 * r->n);
    KSM_TRY(KSMsetcharattrarray(sub, "VType", 0, sub_n, types.data()));
    KSM_TRY(KSMsetdblattrarray(sub, "LB", 0, sub_n, lower.data()));
    KSM_TRY(KSMsetdblattrarray(sub, "UB", 0, sub_n, upper.data()));
    return KSMupdatemodel(sub);
}

void log_counts(RelaxAndFix *r, int32_t p) {
    int32_t fixed = 0, ints = 0, relaxed = 0;
    for (int32_t j = 0; j < r->n; j++) {
        // A fixed column is left out of the integer count but may also count as relaxed, so the
        // three numbers need not add up to n.
        const bool is_fixed = r->ub[j] - r->lb[j] <= kFixedWidth;
        fixed += is_fixed;
        ints += !is_fixed && r->vt[j] != 'C';
        relaxed += r->vt[j] != r->types[j];
    }
    log_printf(r->env, "Relax-and-fix partition %d: intvars %d, fixedvars %d, relaxedvars %d\n",
               p, ints, fixed, relaxed);
}

// Solves the sub-model for partition p and fixes p's columns at the values
// found; *extended is 0 when the solve found nothing (logged).
int solve_partition(RelaxAndFix *r, int32_t p, bool *extended, WorkCounter *work) {
    *extended = false;
    Model *sub = r->sub;
    RunSettings run = run_settings_keep();
    // Applies when the sub-model has no integrality or similar structure left to branch on, for
    // example when the partition just restored holds continuous columns only.
    if (!model_is_mip_like(sub)) run.lp.method = kContinuousMethod;
    run_settings_apply(sub->env, &run, nullptr);
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
    int status = 0, solutions = 0;
    double bound = -1e100;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
    // The bound is only logged, so failing to read it does not end the pass.
    if (KSMgetdblattr(sub, "ObjBound", &bound) != 0) bound = -1e100;
    // Finding nothing is no error: the code is 0 and extended stays false, which makes the caller
    // stop the pass.
    if (solutions <= 0) {
        log_no_solution(r->env, p, status, sub->env->pv.SubMIPNodes);
        return 0;
    }
    const int32_t sub_n = sub->data->num_vars;
    double obj = 0.0;
    KSM_TRY(KSMgetdblattr(sub, "ObjVal", &obj));
    KSM_TRY(r->x.reserve(r->env, sub_n > 0 ? sub_n : 1));
    if (sub_n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, sub_n, r->x.data()));
    for (int32_t j = 0; j < r->n; j++) {
        const int32_t k = r->map[j];
        // Only p's columns are fixed. The values found for later partitions and for columns
        // outside the partitions are dropped, and the next solve may choose others.
        if (r->part[j] != p || k < 0 || k >= sub_n) continue;
        double v = r->x[k];
        // Removes the solver's integrality tolerance, so 2.9999996 is fixed at 3. A continuous
        // column keeps its value.
        if (r->types[j] != 'C') v = std::floor(v + 0.5);
        // Clipping comes after rounding so that the fixed value cannot leave the domain: a
        // continuous 3.0000001 under an upper bound of 3 becomes 3.
        v = std::max(r->lb[j], std::min(r->ub[j], v));
        r->lb[j] = v;
        r->ub[j] = v;
    }
    work_counter_charge(work, 7.0 * r->n);
    log_printf(r->env, "Relax-and-fix partition %d: obj %g, bound %g\n", p, obj, bound);
    *extended = true;
    return 0;
}

// The completion step for the last partition p of the pass.
int complete(RelaxAndFix *r, MipNode *node, MipWorker *worker, int32_t direction, int32_t p,
             double *best, WorkCounter *work) {
    EnvArray<int32_t> columns;
    EnvArray<double> values;
    KSM_TRY(columns.reserve(r->env, r->n));
    KSM_TRY(values.reserve(r->env, r->n));
    int32_t count = 0;
    for (int32_t j = 0; j < r->n; j++) {
        const int32_t q = r->part[j];
        if (q <= 0) continue;
        // Leaves out the last partition of the pass, the highest going up and the lowest going
        // down. With partitions 1, 2, 5, direction 1 fixes the columns of 1 and 2 and leaves 5
        // open; direction -1 fixes those of 5 and 2 and leaves 1 open.
        if (direction == 1 ? q >= r->list[r->K - 1] : q <= r->list[0]) continue;
        columns[count] = j;
        // Both bounds of a column fixed by solve_partition are equal, so the lower one is its
        // value.
        values[count] = r->lb[j];
        count++;
    }
    work_counter_charge(work, 5.0 * r->n);
    int32_t status = 0;
    FixingPlan plan;
    plan.source = SOL_SRC_RELAX_AND_FIX;
    plan.count = count;
    plan.columns = columns.data();
    plan.values = values.data();
    plan.min_fixed = count;
    plan.keep_prefix = 1;
    KSM_TRY(fix_and_propagate(node, worker, &plan, best, &status, nullptr, work));
    // best came in as 1e100, so a smaller value means that the completion found a solution.
    if (*best < 1e100)
        log_printf(r->env, "Relax-and-fix partition %d: found solution at objective %g\n", p,
                   *best);
    else
        log_no_solution(r->env, p, status, r->sub->env->pv.SubMIPNodes);
    return 0;
}

int relax_and_fix_body(RelaxAndFix *r, MipNode *node, MipWorker *worker, int32_t direction,
                       double *best, WorkCounter *work) {
    KSM_TRY(build_list(r, work));
    // With a single partition there is no earlier one to solve and fix before the completion.
    if (r->K < 2) return 0;
    const double *dlb = mip_domain_lb(r->search);
    const double *dub = mip_domain_ub(r->search);
    if (dlb == nullptr || dub == nullptr) return 0;
    KSM_TRY(r->lb.reserve(r->env, r->n));
    KSM_TRY(r->ub.reserve(r->env, r->n));
    KSM_TRY(r->vt.reserve(r->env, r->n));
    KSM_TRY(r->map.reserve(r->env, r->n));
    for (int32_t j = 0; j < r->n; j++) {
        r->lb[j] = dlb[j];
        r->ub[j] = dub[j];
        r->vt[j] = r->part[j] > 0 ? 'C' : r->types[j];
    }
    work_counter_charge(work, 3.0 * r->n);
    // The copy is described by the relaxed types and the domain bounds just filled in, not by the
    // model's own, so these arrays must be complete before the call.
    const SubmipSource from{.model = r->model,
                            .col_types = r->vt.data(),
                            .lower = r->lb.data(),
                            .upper = r->ub.data(),
                            .cuts = r->search->parts.cut_manager};
    KSM_TRY(copy_model_to_submip(r->env, &from, &r->sub, r->map.data(), work));
    if (r->sub == nullptr) return 0;
    // The incumbent objective handed to the sub-model's settings is the root search's when this
    // search has a root, otherwise its own.
    MipSearch *root = r->search->links.root != nullptr ? r->search->links.root : r->search;
    KSM_TRY(setup_submip_env(r->sub->env, r->env, 0, double(r->env->pv.SubMIPNodes), 1e100,
                             mip_incumbent_obj(root), work));
    mip_remaining_threads(r->sub->env, r->search);
    if (node->record->main_thread_mark != 0) KSM_TRY(callback_forward_polling(r->model, r->sub));
    log_printf(r->env, "Relax-and-fix started: explore %d nodes per partition (%d partitions)...\n",
               int(r->env->pv.SubMIPNodes), r->K);
    // At step s the partitions before p are fixed, p has its own types and those after p are still
    // continuous. With 1, 2, 5 and direction -1 the order is 5, 2, 1.
    for (int32_t s = 0; s < r->K; s++) {
        const int32_t p = direction == 1 ? r->list[s] : r->list[r->K - 1 - s];
        for (int32_t j = 0; j < r->n; j++)
            if (r->part[j] == p) r->vt[j] = r->types[j];
        work_counter_charge(work, 4.0 * r->n);
        KSM_TRY(model_reset(r->sub, 1));
        KSM_TRY(write_sub_columns(r, work));
        log_counts(r, p);
        // The last partition is not solved in the sub-model, so K partitions take at most K - 1
        // sub-model solves.
        if (s == r->K - 1) return complete(r, node, worker, direction, p, best, work);
        bool extended = false;
        KSM_TRY(solve_partition(r, p, &extended, work));
        // Without values for p the later partitions have nothing to build on, so the pass ends
        // without an error.
        if (!extended) return 0;
    }
    return 0;
}

}  // namespace

// Checks that the search has partitions, runs the pass and cleans up after it. Having no
// partitions, model data or column types is a normal return of 0 with *out at 1e100; a missing
// node, record or search is an error.
int run_relax_and_fix_heuristic(MipNode *node, MipWorker *worker, int32_t direction,
                                double *out, WorkCounter *work) {
    if (out != nullptr) *out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    RelaxAndFix r;
    r.search = node->record->search;
    if (r.search->takeovers.partition.empty()) return 0;
    r.env = r.search->header.env;
    r.model = r.search->header.model;
    r.types = mip_column_types(r.search);
    if (r.model == nullptr || r.model->data == nullptr || r.types == nullptr) return 0;
    r.n = r.model->data->num_vars;
    r.part = r.search->takeovers.partition.data();
    double best = 1e100;
    // Direction 0 counts as ascending.
    const int rc = relax_and_fix_body(&r, node, worker, direction >= 0 ? 1 : -1, &best, work);
    // The body returns from many places, with and without an error, so the sub-model is destroyed
    // here for all of them.
    model_destroy(&r.sub);
    if (out != nullptr) *out = best;
    return rc;
}
