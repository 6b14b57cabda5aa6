// The nonlinear store of the working model turned into function
// constraints (nl_store_funcs.h).
//
// Columns are added in this order: the objective's column, the zero
// column of the equality constraints (when there is one), then one column
// per inequality in constraint order.
#include "presolve/nlforms/nl_store_funcs.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_analysis.h"
#include "model/nl_domain_repair.h"
#include "model/nl_eval.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/nlforms/nl_reform.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Moves the working model's nonlinear objective and constraints out of pm->nl.store into function
// constraints that tie a resultant column to an expression. presolve_nl_to_funcs drives this:
// convert collects the objective's entry and then the constraints' entries in one list, and
// presolve_add_nlfuncs gets the finished list at the end. Before the constraints are converted,
// the reform pass marks those it replaced with the sense ' ', and a compaction removes them. The
// domain repair is an entry point of its own that reads the same store, so it has to run before
// the conversion, which frees it.
constexpr double INF = 1e30;
constexpr double TINY = 1e-13;

// A VARIABLE node keeps its column index in data as a double, hence the cast.
void clear_flag(PresolveModel *pm, const NLExpr *e, uint32_t flag) {
    for (int32_t k = 0; k < e->node_count; k++)
        if (e->opcode[k] == NL_OP_VARIABLE) pm->col_flags[int32_t(e->data[k])] &= ~flag;
}

// One new column with its bounds and cost.
int new_col(Env *env, PresolveModel *pm, double lb, double ub, double obj, int32_t *j) {
    // The reserve call also raises num_cols, so the new column is the last one, and a column count
    // taken before the call is out of date after it.
    KSM_TRY(presolve_reserve_cols(env, pm, 1));
    *j = pm->num_cols - 1;
    pm->col_lb[*j] = lb;
    pm->col_ub[*j] = ub;
    pm->col_obj[*j] = obj;
    return 0;
}

int append(Env *env, PresolveModel *pm, NLFuncConstrList *list, const char *name, char sense,
           int32_t y, int32_t n, const int32_t *opcode, const double *data,
           const int32_t *parent) {
    KSM_TRY(reduction_log_genconstr_b(env, pm, y, n, opcode, data, parent));
    NLFuncArgs args{};
    args.n = n;
    args.opcode = opcode;
    args.data = data;
    args.parent = parent;
    // num_cols is read anew for each entry, after the resultant was added, so the count passed on
    // covers y as well.
    return nlfunc_list_append(env, list, pm->num_cols, name, GENCONSTR_NL, sense, y, -1, &args);
}

// The objective term: a constant into the objective constant, else a
// column z with the cost ModelSense and z >= f (minimising) or z <= f.
int convert_objective(Env *env, PresolveModel *pm, NLFuncConstrList *list, WorkCounter *work) {
    const NLExpr *e = pm->nl.store->objective;
    if (e == nullptr || e->node_count <= 0) return 0;
    const int32_t n = e->node_count;
    // Only whether a variable occurs at all matters here: i ends at -1 for a constant expression,
    // which can then be evaluated without column values.
    int32_t i = n - 1;
    while (i >= 0 && e->opcode[i] != NL_OP_VARIABLE) i--;
    work_counter_charge(work, double(n - i));
    const double sense = double(pm->model->data->model_sense);
    if (i < 0) {
        double v = 0.0;
        KSM_TRY(nl_expr_eval(env, n, e->opcode, e->data, e->parent, nullptr, &v, nullptr));
        if (std::isnan(v)) return 3;
        // The sense scales the constant just as it sets the cost of z below: a constant 4 under
        // the sense -1 adds -4.
        pm->obj_constant += v * sense;
        return 0;
    }
    int32_t z = -1;
    KSM_TRY(presolve_reserve_cols(env, pm, 1));
    z = pm->num_cols - 1;
    pm->col_lb[z] = -1e100;
    pm->col_obj[z] = sense;
    // The cost presses z against f, so an inequality is enough: with cost 1, z sinks onto z >= f,
    // and with cost -1 it rises up to z <= f.
    KSM_TRY(append(env, pm, list, nullptr, sense > 0.0 ? '>' : '<', z, n, e->opcode, e->data,
                   e->parent));
    clear_flag(pm, e, COLFLAG_NL_OBJ);
    pm->nl.has_expr_func = 1;
    return 0;
}

// An equality f(x) = rhs: with rhs, the expression MINUS(f, rhs); a column
// that occurs once, linearly, as an operand of the root MINUS becomes the
// resultant (K = the other operand), else the zero column e does (0 = f -
// rhs).
int convert_equality(Env *env, PresolveModel *pm, NLFuncConstrList *list, const NLExpr *e,
                     double rhs, const char *name, int32_t zero, EnvArray<int32_t> &op,
                     EnvArray<double> &dat, EnvArray<int32_t> &par, EnvArray<uint8_t> &flags,
                     EnvArray<int32_t> &counts, WorkCounter *work) {
    int32_t n = e->node_count;
    // The resultant of an equality stands for zero, so a right-hand side has to move into the
    // expression. One of at most 1e-13 in size counts as zero and adds no nodes.
    if (std::fabs(rhs) > TINY) {
        op[0] = NL_OP_MINUS;
        dat[0] = -1.0;
        par[0] = -1;
        for (int32_t k = 0; k < n; k++) {
            op[k + 1] = e->opcode[k];
            dat[k + 1] = e->data[k];
            // Each node moves one place up behind the new root, so its parent index does too, and
            // the old root's -1 becomes 0, the MINUS. For x * y = 6 the parents -1, 0, 0 become 0,
            // 1, 1, and the whole list reads -1, 0, 1, 1, 0 with the constant last.
            par[k + 1] = e->parent[k] + 1;
        }
        op[n + 1] = NL_OP_CONSTANT;
        dat[n + 1] = rhs;
        par[n + 1] = 0;
        n += 2;
        work_counter_charge(work, 2.5 * e->node_count + 1);
    } else {
        for (int32_t k = 0; k < n; k++) {
            op[k] = e->opcode[k];
            dat[k] = e->data[k];
            par[k] = e->parent[k];
        }
        work_counter_charge(work, 1.5 * n);
    }
    const int32_t K = nl_expr_single_linear_var(n, op.data(), dat.data(), par.data(),
                                                flags.data(), counts.data(), nullptr, work);
    int32_t y = zero;
    int32_t start = 0;
    int32_t count = n;
    if (op[0] == NL_OP_MINUS && K >= 0 && pm->col_len[K] >= 0 && n >= 3) {
        // K has to hang directly from the MINUS, as its first or its last node; deeper inside an
        // operand it could not be split off by dropping a single node.
        const bool first = op[1] == NL_OP_VARIABLE && int32_t(dat[1]) == K && par[1] == 0;
        const bool last = op[n - 1] == NL_OP_VARIABLE && int32_t(dat[n - 1]) == K && par[n - 1] == 0;
        if (first || last) {
            // K - g or g - K with K once and linearly: K = g (the sign of
            // the whole expression does not matter for '= 0').
            y = K;
            start = first ? 2 : 1;
            count = n - 2;
            for (int32_t k = 0; k < count; k++) {
                op[k] = op[start + k];
                dat[k] = dat[start + k];
                // The remaining operand slides to the front and its top node becomes the root. For
                // x - SIN(z) the parents are -1, 0, 0, 2; with start 2, the last two turn into -1
                // and 0. Copying forwards is right because the source lies ahead of the target.
                par[k] = par[start + k] <= 0 ? -1 : par[start + k] - start;
            }
            work_counter_charge(work, 6.0 * count);
        }
    }
    return append(env, pm, list, name, '=', y, count, op.data(), dat.data(), par.data());
}

// A constraint's name in the model's store (the working copy keeps none).
const char *store_name(const PresolveModel *pm, int32_t i) {
    // The index is a position in the model's own store, so callers pass origin[i] and not the
    // position after the compaction. Null stands for a constraint without a name.
    const NLStore *s = pm->model != nullptr ? pm->model->data->nl.store : nullptr;
    if (s == nullptr || s->names == nullptr || i >= s->num_constrs) return nullptr;
    return s->names[i];
}

int convert_constraints(Env *env, PresolveModel *pm, NLFuncConstrList *list, WorkCounter *work) {
    NLStore *s = pm->nl.store;
    const int32_t m = s->num_constrs;
    if (m <= 0) return 0;
    // The flags are cleared before the reform, because its simplification can drop variables, and
    // a column that no expression names any more could not be found afterwards.
    for (int32_t i = 0; i < m; i++)
        if (s->constrs[i] != nullptr) clear_flag(pm, s->constrs[i], COLFLAG_NL);
    // The names of the model's constraints, by the constraint's original
    // position, before the compaction moves them.
    EnvArray<int32_t> origin;
    KSM_TRY(origin.reserve(env, m));
    for (int32_t i = 0; i < m; i++) origin[i] = i;
    KSM_TRY(nl_reform_presolved_store(env, pm, work));
    int32_t kept = 0;
    for (int32_t i = 0; i < m; i++) {
        if (s->senses[i] == ' ') {
            nl_expr_free(env, &s->constrs[i]);
            continue;
        }
        // kept never passes i, so nothing unread is overwritten. Clearing the old pointer below
        // leaves each expression with one owner; otherwise two entries of the store would refer to
        // it.
        s->constrs[kept] = s->constrs[i];
        s->senses[kept] = s->senses[i];
        s->rhs[kept] = s->rhs[i];
        origin[kept] = origin[i];
        if (kept != i) s->constrs[i] = nullptr;
        kept++;
    }
    work_counter_charge(work, 3.0 * kept + 2.0 * m);
    s->num_constrs = kept;
    int32_t g = 0, largest = 1;
    for (int32_t i = 0; i < kept; i++) {
        if (s->senses[i] == '=') g++;
        largest = std::max(largest, s->constrs[i]->node_count);
    }
    work_counter_charge(work, 2.0 * kept);
    if (kept == 0) return 0;
    EnvArray<int32_t> op, par, counts;
    EnvArray<double> dat;
    EnvArray<uint8_t> flags;
    // Two places more than the longest expression, for the MINUS and the constant that
    // convert_equality may wrap around it.
    KSM_TRY(op.reserve(env, int64_t(largest) + 2));
    KSM_TRY(par.reserve(env, int64_t(largest) + 2));
    KSM_TRY(dat.reserve(env, int64_t(largest) + 2));
    KSM_TRY(flags.reserve(env, int64_t(largest) + 2));
    KSM_TRY(counts.reserve_zeroed(env, std::max(pm->num_cols, 1)));
    if (g > 0) {
        int32_t zero = -1;
        // One column fixed at zero is shared by the equalities that find no resultant of their
        // own. It is added as soon as there is an equality, before it is known whether one needs
        // it.
        KSM_TRY(new_col(env, pm, 0.0, 0.0, 0.0, &zero));
        for (int32_t i = 0; i < kept; i++) {
            work_counter_charge(work, 4.0);
            if (s->senses[i] != '=') continue;
            work_counter_charge(work, 6.0);
            KSM_TRY(convert_equality(env, pm, list, s->constrs[i], s->rhs[i],
                                     store_name(pm, origin[i]), zero, op, dat, par, flags, counts,
                                     work));
        }
    }
    if (kept > g) {
        const int32_t first = pm->num_cols;
        KSM_TRY(presolve_reserve_cols(env, pm, kept - g));
        int32_t c = first;
        for (int32_t i = 0; i < kept; i++) {
            work_counter_charge(work, 4.0);
            if (s->senses[i] == '=') continue;
            const NLExpr *e = s->constrs[i];
            const int32_t y = c++;
            const bool less = s->senses[i] == '<';
            // The bound goes on the column and the sense turns round: f <= 8 becomes y <= 8 with y
            // >= f, and f >= 8 becomes y >= 8 with y <= f.
            pm->col_lb[y] = less ? -INF : s->rhs[i];
            pm->col_ub[y] = less ? s->rhs[i] : INF;
            work_counter_charge(work, 1.5 * e->node_count + 3.0);
            KSM_TRY(append(env, pm, list, store_name(pm, origin[i]), less ? '>' : '<', y,
                           e->node_count, e->opcode, e->data, e->parent));
        }
    }
    pm->nl.has_expr_func = 1;
    return 0;
}

int convert(Env *env, PresolveModel *pm, NLFuncConstrList *list, WorkCounter *work) {
    KSM_TRY(convert_objective(env, pm, list, work));
    KSM_TRY(convert_constraints(env, pm, list, work));
    return presolve_add_nlfuncs(env, list, pm);
}

}  // namespace

int presolve_nl_domain_repair(Env *env, PresolveModel *pm, WorkCounter *work) {
    const NLStore *s = pm->nl.store;
    if (s == nullptr) return 0;
    const int32_t m = s->num_constrs;
    work_counter_charge(work, double(m));
    int32_t largest = 1;
    for (int32_t i = 0; i < m; i++)
        if (s->constrs[i] != nullptr) largest = std::max(largest, s->constrs[i]->node_count);
    EnvArray<int32_t> scratch;
    KSM_TRY(scratch.reserve(env, largest));
    // The repairs write the working bounds: the rows' activities follow.
    EnvArray<double> lb, ub;
    KSM_TRY(lb.reserve(env, std::max(pm->num_cols, 1)));
    KSM_TRY(ub.reserve(env, std::max(pm->num_cols, 1)));
    // The old bounds are kept because the activity update below needs both the old and the new
    // values of each changed column.
    std::copy(pm->col_lb, pm->col_lb + pm->num_cols, lb.data());
    std::copy(pm->col_ub, pm->col_ub + pm->num_cols, ub.data());
    DomainWarnings w{};
    int rc = 0;
    for (int32_t i = 0; i < m && rc == 0; i++) {
        const NLExpr *e = s->constrs[i];
        if (e == nullptr) continue;
        nl_domain_repair(env, e->opcode, e->data, e->parent, e->node_count, pm->col_lb, pm->col_ub,
                         pm->col_type, &w, scratch.data(), work);
        work_counter_charge(work, 1.0);
        // w is not reset between constraints; the first one whose domain cannot be repaired ends
        // the loop with 3.
        if (w.shared != 0) rc = 3;
    }
    // This runs after a failed repair too, so that the row activities agree with whatever bounds
    // were already written.
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_lb[j] == lb[j] && pm->col_ub[j] == ub[j]) continue;
        presolve_update_activity_linked(pm, j, lb[j], ub[j], pm->col_lb[j], pm->col_ub[j],
                                        presolve_inf_bound(env));
        pm->counts.bound_changes++;
    }
    return rc;
}

namespace {

// The list the store's constraints are converted into; the caller frees it.
int created_and_converted(Env *env, PresolveModel *pm, NLFuncConstrList **list,
                          WorkCounter *work) {
    KSM_TRY(nlfunc_list_create(env, list, 1));
    return convert(env, pm, *list, work);
}

}  // namespace

int presolve_nl_to_funcs(Env *env, PresolveModel *pm, WorkCounter *work) {
    if (pm->nl.store == nullptr) return 0;
    NLFuncConstrList *list = nullptr;
    // The list is created and filled in a helper so that its early returns all come back here,
    // where the list and the store are released.
    const int rc = created_and_converted(env, pm, &list, work);
    nlfunc_list_free(env, &list);
    nl_store_free(env, &pm->nl.store);
    return rc;
}

int presolve_num_nl_constrs(const PresolveModel *pm) {
    return pm->nl.store != nullptr ? pm->nl.store->num_constrs : 0;
}
