// The nonlinear barrier's reduced problem: its record, the build from the
// input problem (bound classes, orders, merged derivative patterns,
// scaling) and the vector layout of its iterations.
#include "nonlinear/nlbar_problem.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// Stores the sizes that nlbar_problem_build later compares with its input and evaluation record.
// The bound classes, maps and arrays stay unset until that build, and n = -1 marks the state in
// between.
int nlbar_problem_create(Env *env, int32_t columns, int32_t rows, int32_t defined, int32_t levels,
                         int64_t jac_entries, int64_t hess_entries, NLBarProblem **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = env_new<NLBarProblem>(env);
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    NLBarProblem *p = *out;
    p->num_cols = columns;
    p->m = rows;
    p->n_defined = defined;
    p->n_levels = levels;
    p->jac_nnz = jac_entries;
    p->hess_nnz = hess_entries;
    return 0;
}

void nlbar_problem_free(Env *env, NLBarProblem **problem) {
    if (problem != nullptr) env_delete(env, *problem);
}

void nlbar_layout_init(const NLBarProblem *problem, NLBarLayout *layout) {
    // An unbuilt problem has N = -1, which is counted as 0 so that no length or offset turns
    // negative. The 64-bit copies keep the sums below from overflowing 32 bits.
    const int64_t N = problem->n < 0 ? 0 : problem->n, M = problem->m;
    const int64_t nL = problem->n_lower, nLU = problem->n_two;
    NLBarLayout &l = *layout;
    // With N = 5 and M = 3 the primal length is 14, with s at 5, p at 8 and n at 11.
    l.primal_len = N + 3 * M;
    l.x_off = 0;
    l.lower_off = 0;
    l.two_off = nL;
    l.free_off = nL + nLU;
    l.s_off = N;
    l.p_off = N + M;
    l.n_off = N + 2 * M;
    // Both bound blocks have the full length N and are indexed by barrier variable, even though
    // some variables lack a bound. With N = 5 and M = 3, zL starts at 3, zU at 8, and the length
    // is 13.
    l.dual_len = M + 2 * N;
    l.y_off = 0;
    l.zl_off = M;
    l.zu_off = M + N;
    // The seven blocks are three of length N (dual, zL, zU) and four of length M (primal, slack,
    // p, n). Each offset is the sum of the block lengths before it, so adding or moving a block
    // changes all later ones.
    l.rhs_len = 3 * N + 4 * M;
    l.r_dual_off = 0;
    l.r_primal_off = N;
    l.r_slack_off = N + M;
    l.r_zl_off = N + 2 * M;
    l.r_zu_off = 2 * N + 2 * M;
    l.r_p_off = 3 * N + 2 * M;
    l.r_n_off = 3 * N + 3 * M;
}

namespace {

// Column classes, in the order of the barrier variables.
enum : int32_t { COL_LOWER, COL_UPPER, COL_TWO, COL_FREE, COL_DEFINED, COL_FIXED };

// Infinite means at or beyond NLBAR_INFINITY in size. The tolerance test is reached only with two
// finite bounds, and the absolute difference also makes slightly crossed bounds count as fixed.
int32_t column_class(double lb, double ub, double fix_tol) {
    const bool has_lb = lb > -NLBAR_INFINITY, has_ub = ub < NLBAR_INFINITY;
    if (has_lb && !has_ub) return COL_LOWER;
    if (!has_lb && has_ub) return COL_UPPER;
    if (!has_lb) return COL_FREE;
    return std::fabs(ub - lb) <= fix_tol ? COL_FIXED : COL_TWO;
}

// Sorts the kept entries (map[k] = +-1, 0 dropped) of a mapped pattern by
// row, then column, merges equal pairs into rows[0 .. *merged) and
// cols[0 .. *merged), and turns map[k] into +-(merged position + 1).
int merge_pattern(Env *env, int64_t count, int32_t *rows, int32_t *cols, int64_t *map,
                  int64_t *index, int64_t *merged, WorkCounter *work) {
    int64_t kept = 0;
    for (int64_t k = 0; k < count; k++)
        if (map[k] != 0) index[kept++] = k;
    // The final comparison by position makes the order total, so duplicates keep a reproducible
    // sequence and their values are later summed in the same order.
    std::sort(index, index + kept, [&](int64_t a, int64_t b) {
        return rows[a] != rows[b] ? rows[a] < rows[b]
                                  : (cols[a] != cols[b] ? cols[a] < cols[b] : a < b);
    });
    // Merged pairs go to separate arrays because rows and cols are still read through index in the
    // loop; writing them in place would overwrite entries not yet visited.
    EnvArray<int32_t> mrow, mcol;
    KSM_TRY(mrow.resize(env, kept));
    KSM_TRY(mcol.resize(env, kept));
    int64_t t = 0;
    for (int64_t q = 0; q < kept; q++) {
        const int64_t k = index[q];
        if (t == 0 || rows[k] != mrow[t - 1] || cols[k] != mcol[t - 1]) {
            mrow[t] = rows[k];
            mcol[t] = cols[k];
            t++;
        }
        // By now t is the merged position plus 1, so the sign survives and 0 stays free to mean
        // dropped. Entries (1,0), (0,2), (1,0) with maps 1, 1, -1 merge into (0,2), (1,0), and the
        // maps become 2, 1, -2.
        map[k] = map[k] * t;
    }
    std::copy(mrow.data(), mrow.data() + t, rows);
    std::copy(mcol.data(), mcol.data() + t, cols);
    *merged = t;
    const double sort_work = kept > 1 ? double(kept) * std::log2(double(kept)) : 0.0;
    work_counter_charge(work, 3.0 * double(count) + sort_work);
    return 0;
}

// Allocates a problem array of count entries (empty for none).
template <typename T>
int alloc(Env *env, EnvArray<T> &a, int64_t count) {
    return count > 0 ? a.resize(env, count) : 0;
}

// Classifies the columns, counts the classes to size the arrays, then fills the maps in both
// directions. Afterwards col_class still holds the classes, but the build reuses that scratch
// array for the rows.
int build_columns(Model *model, const NLBarInput *in, NLBarProblem *p, int32_t *col_class) {
    Env *env = model->env;
    const int32_t n = in->num_vars;
    const double fix_tol = env->pv.KEST_PAR_NLBARFIXTOL;
    int32_t by_class[COL_FIXED + 1] = {};
    for (int32_t j = 0; j < n; j++) col_class[j] = column_class(in->lb[j], in->ub[j], fix_tol);
    // Overrides the class found from the bounds, so a defined variable is never treated as bounded
    // or removed as fixed.
    for (int32_t e = 0; e < in->num_defined; e++) col_class[in->defined_var[e]] = COL_DEFINED;
    for (int32_t j = 0; j < n; j++) by_class[col_class[j]]++;
    p->n_lower = by_class[COL_LOWER] + by_class[COL_UPPER];
    p->n_two = by_class[COL_TWO];
    p->n_free = by_class[COL_FREE] + by_class[COL_DEFINED];
    p->n_fixed = by_class[COL_FIXED];
    p->n = n - p->n_fixed;
    p->n_bounded = p->n_lower + p->n_two;
    KSM_TRY(alloc(env, p->lb, p->n));
    KSM_TRY(alloc(env, p->ub, p->n));
    KSM_TRY(alloc(env, p->x0, p->n));
    KSM_TRY(alloc(env, p->var_col, p->n));
    KSM_TRY(alloc(env, p->fixed_value, p->n_fixed));
    KSM_TRY(alloc(env, p->fixed_col, p->n_fixed));
    KSM_TRY(alloc(env, p->col_map, n));
    KSM_TRY(alloc(env, p->col_sign, n));
    int32_t at = 0;
    // Relies on the numeric order of the class values: lower-only, negated upper-only, two-sided,
    // then free. The index ranges nL and nB used for slacks and bound multipliers depend on this
    // order.
    for (int32_t c = COL_LOWER; c <= COL_FREE; c++)
        for (int32_t j = 0; j < n; j++)
            if (col_class[j] == c) p->var_col[at++] = j;
    // Defined variables go last and keep the input's order, which lets entry e line up with
    // defining_row[e] and with the level ranges.
    for (int32_t e = 0; e < in->num_defined; e++) p->var_col[at++] = in->defined_var[e];
    int32_t fixed = 0;
    for (int32_t j = 0; j < n; j++) {
        p->col_sign[j] = col_class[j] == COL_UPPER ? -1.0 : 1.0;
        if (col_class[j] != COL_FIXED) continue;
        const double lb = in->lb[j], ub = in->ub[j];
        // The complement keeps fixed index 0 apart from barrier variable 0: fixed indices 0 and 1
        // are stored as -1 and -2.
        p->col_map[j] = ~fixed;
        p->fixed_col[fixed] = j;
        // Prefers exactly 0 when the bounds enclose it, otherwise the midpoint. Bounds -1e-9 and
        // 1e-9 give 0, while bounds 3 and 3 give 3.
        p->fixed_value[fixed++] = lb <= 0.0 && 0.0 <= ub ? 0.0 : 0.5 * (lb + ub);
    }
    for (int32_t v = 0; v < p->n; v++) {
        const int32_t j = p->var_col[v];
        p->col_map[j] = v;
        // Negating swaps the bounds: x <= 5 becomes -x >= -5, so the stored lower bound is -5 and
        // the upper one is infinite. The start value is negated with it through col_sign.
        const bool negated = col_class[j] == COL_UPPER;
        p->lb[v] = negated ? -in->ub[j] : in->lb[j];
        p->ub[v] = negated ? -in->lb[j] : in->ub[j];
        p->x0[v] = in->x0[j] * p->col_sign[j];
    }
    return 0;
}

int build_rows(Model *model, const NLBarInput *in, NLBarProblem *p, int32_t *row_class,
               int32_t *order) {
    Env *env = model->env;
    const int32_t m = in->num_rows;
    int32_t n_ge = 0, n_le = 0, n_eq = 0;
    KSM_TRY(nlbar_classify_rows(env, in, &n_ge, &n_le, &n_eq, row_class, order));
    p->m = m;
    p->m_eq = n_eq;
    p->m_ineq = n_ge + n_le;
    // Needs the counts set by build_columns, so the columns must be built first. A two-sided
    // variable counts twice, once per bound.
    p->n_pairs = int64_t(p->n_lower) + 2 * int64_t(p->n_two) + p->m_ineq;
    KSM_TRY(alloc(env, p->row_of, m));
    KSM_TRY(alloc(env, p->row_map, m));
    KSM_TRY(alloc(env, p->row_sign, m));
    KSM_TRY(alloc(env, p->rhs, m));
    for (int32_t k = 0; k < m; k++) {
        const int32_t r = order[k];
        p->row_of[k] = r;
        // row_map and row_of are inverse permutations; no row is ever removed, unlike fixed
        // columns.
        p->row_map[r] = k;
        const int32_t c = row_class[r];
        p->row_sign[r] = c == NLBAR_ROW_GE ? -1.0 : 1.0;
        // A row c(x) >= 4 becomes -c(x) <= -4, so its right-hand side is -4. Equality and defining
        // rows take the midpoint of their bounds, which splits any gap left by the tolerance.
        p->rhs[k] = c == NLBAR_ROW_GE   ? -in->row_lb[r]
                    : c == NLBAR_ROW_LE ? in->row_ub[r]
                                        : 0.5 * (in->row_lb[r] + in->row_ub[r]);
    }
    return 0;
}

}  // namespace

int nlbar_classify_rows(Env *env, const NLBarInput *input, int32_t *n_ge, int32_t *n_le,
                        int32_t *n_eq, int32_t *row_class, int32_t *order) {
    const int32_t m = input->num_rows;
    const double tol = env->pv.FeasibilityTol;
    int32_t count[NLBAR_ROW_DEFINING + 1] = {};
    for (int32_t r = 0; r < m; r++) {
        const double lb = input->row_lb[r], ub = input->row_ub[r];
        const bool has_lb = lb > -NLBAR_INFINITY, has_ub = ub < NLBAR_INFINITY;
        if (has_lb && !has_ub)
            row_class[r] = NLBAR_ROW_GE;
        else if (!has_lb && has_ub)
            row_class[r] = NLBAR_ROW_LE;
        else if (has_lb && ub - lb <= tol)
            row_class[r] = NLBAR_ROW_EQ;
        else
            return ERR_INVALID_ARGUMENT;
    }
    // Comes after the bound tests, so a defining row must itself have one of the accepted forms,
    // and before the counting, so it is not counted in its old class.
    for (int32_t e = 0; e < input->num_defined; e++)
        row_class[input->defining_row[e]] = NLBAR_ROW_DEFINING;
    for (int32_t r = 0; r < m; r++) count[row_class[r]]++;
    int32_t at = 0;
    // Equality rows end up in front, which lets other code treat rows from mE on as inequalities.
    // Rows classed <=, defining, >=, = in input order give order 1, 3, 0, 2.
    for (const int32_t c : {NLBAR_ROW_DEFINING, NLBAR_ROW_EQ, NLBAR_ROW_LE, NLBAR_ROW_GE})
        for (int32_t r = 0; r < m; r++)
            if (row_class[r] == c) order[at++] = r;
    *n_ge = count[NLBAR_ROW_GE];
    *n_le = count[NLBAR_ROW_LE];
    *n_eq = count[NLBAR_ROW_EQ] + count[NLBAR_ROW_DEFINING];
    return 0;
}

int nlbar_eval_resize_derivs(Env *env, NLBarEval *eval, int64_t jac_count, int64_t hess_count) {
    // A negative count leaves the Jacobian arrays and jac_count untouched. In both groups the
    // count is set after its resizes succeed, so a failed resize does not announce a size that was
    // not reached.
    if (jac_count >= 0) {
        KSM_TRY(eval->jac_row.resize(env, jac_count));
        KSM_TRY(eval->jac_col.resize(env, jac_count));
        KSM_TRY(eval->jac_val.resize(env, jac_count));
        eval->jac_count = jac_count;
    }
    KSM_TRY(eval->hess_row.resize(env, hess_count));
    KSM_TRY(eval->hess_col.resize(env, hess_count));
    KSM_TRY(eval->hess_val.resize(env, hess_count));
    eval->hess_count = hess_count;
    return 0;
}

void nlbar_gather(const int64_t *map, int64_t count_in, const double *input_vals,
                  int64_t count, double *merged) {
    // Several input entries may share one merged position, so values are accumulated and must
    // start from zero. With maps 3 and -3, merged[2] receives the first value minus the second.
    std::fill(merged, merged + count, 0.0);
    for (int64_t k = 0; k < count_in; k++) {
        const int64_t t = map[k];
        if (t > 0)
            merged[t - 1] += input_vals[k];
        else if (t < 0)
            merged[-t - 1] -= input_vals[k];
    }
}

// Needs the merged Jacobian pattern and jac_map, and works on derivatives at x0. Row factors are
// measured on the unscaled Jacobian and applied to it at the end.
int nlbar_scale(Model *model, NLSolveData *sd, NLBarProblem *p, NLBarEval *eval,
                double threshold, WorkCounter *work) {
    const int32_t n = p->num_cols;
    double *x = eval->work_x.data();
    for (int32_t j = 0; j < n; j++) {
        const int32_t v = p->col_map[j];
        x[j] = v < 0 ? p->fixed_value[~v] : p->x0[v] * p->col_sign[j];
    }
    double *g = eval->work_a.data();
    nlbar_obj_gradient(model, n, x, g, work);
    double gmax = 0.0;
    for (int32_t v = 0; v < p->n; v++) {
        const int32_t j = p->var_col[v];
        eval->grad[v] = p->col_sign[j] * p->obj_scale * g[j];
        gmax = std::max(gmax, std::fabs(eval->grad[v]));
    }
    if (gmax > threshold) {
        // The floor limits how far the objective can shrink. With threshold 100, a largest
        // gradient entry of 400 gives 0.25, and one of 1e7 gives 1e-4 instead of 1e-5.
        p->obj_scale = std::max(1e-4, threshold / gmax);
        for (int32_t v = 0; v < p->n; v++) eval->grad[v] *= p->obj_scale;
    }
    nlbar_jacobian(model, sd, x, nullptr, nullptr, eval->deriv_buf.data(), work);
    const int64_t nz = eval->jac_count;
    nlbar_gather(p->jac_map.data(), p->jac_nnz, eval->deriv_buf.data(), nz, eval->jac_val.data());
    double *d = eval->work_b.data();
    std::fill(d, d + p->m, 0.0);
    double emax = 0.0;
    for (int64_t k = 0; k < nz; k++) {
        const double a = std::fabs(eval->jac_val[k]);
        d[eval->jac_row[k]] = std::max(d[eval->jac_row[k]], a);
        emax = std::max(emax, a);
    }
    work_counter_charge(work, 3.0 * double(nz) + 2.0 * n);
    // Returning before the allocation leaves row_scale empty, which the evaluations read as
    // unscaled rows.
    if (nz == 0 || emax <= threshold) return 0;
    KSM_TRY(p->row_scale.resize(model->env, p->m));
    for (int32_t i = 0; i < p->m; i++) {
        // Rows are only scaled down. With threshold 100, a largest entry of 1000 gives 0.1 and one
        // of 50 gives 1; an all-zero row keeps 1, which avoids dividing by zero.
        p->row_scale[i] = d[i] > 0.0 ? std::min(1.0, std::max(1e-4, threshold / d[i])) : 1.0;
        // The right-hand side must take the same factor as the row values, or the slacks would
        // compare different units.
        p->rhs[i] *= p->row_scale[i];
    }
    for (int64_t k = 0; k < nz; k++) eval->jac_val[k] *= p->row_scale[eval->jac_row[k]];
    return 0;
}

int nlbar_problem_build(Model *model, NLSolveData *sd, const NLBarInput *in, NLBarProblem *p,
                        NLBarEval *eval, WorkCounter *work) {
    Env *env = model->env;
    const int32_t n = in->num_vars, m = in->num_rows;
    // The evaluation arrays must still have the input's entry counts, because the raw patterns are
    // written into them before merging. An eval whose counts already shrank in an earlier build is
    // refused.
    if (p->num_cols != n || p->m != m || p->jac_nnz != in->jac_nnz ||
        p->hess_nnz != in->hess_nnz || eval->jac_count != in->jac_nnz ||
        eval->hess_count != in->hess_nnz)
        return ERR_INVALID_ARGUMENT;
    EnvArray<int64_t> index;
    EnvArray<int32_t> scratch_a, scratch_b;
    // One index array serves both merges, so it is sized for the larger pattern. The two scratch
    // arrays likewise hold column classes, row classes and the row order.
    KSM_TRY(alloc(env, index, std::max(in->jac_nnz, in->hess_nnz)));
    KSM_TRY(alloc(env, scratch_a, std::max(n, m)));
    KSM_TRY(alloc(env, scratch_b, std::max(n, m)));
    p->obj_mult = in->obj_sense;
    KSM_TRY(build_columns(model, in, p, scratch_a.data()));
    KSM_TRY(build_rows(model, in, p, scratch_a.data(), scratch_b.data()));

    // Jacobian: entries in fixed columns dropped, the others in barrier
    // rows and variables, negated where the row or the column is.
    KSM_TRY(alloc(env, p->jac_map, in->jac_nnz));
    int32_t *jr = eval->jac_row.data(), *jc = eval->jac_col.data();
    nlbar_jacobian(model, sd, nullptr, jr, jc, nullptr, work);
    for (int64_t k = 0; k < in->jac_nnz; k++) {
        const int32_t v = p->col_map[jc[k]];
        // The sign uses the input row and column, so it must be computed before jr and jc are
        // overwritten. A >= row in an upper-only column is negated twice and keeps +1.
        p->jac_map[k] = v < 0 ? 0 : (p->row_sign[jr[k]] * p->col_sign[jc[k]] < 0 ? -1 : 1);
        jr[k] = p->row_map[jr[k]];
        jc[k] = v;
    }
    int64_t jac_merged = 0;
    KSM_TRY(merge_pattern(env, in->jac_nnz, jr, jc, p->jac_map.data(), index.data(), &jac_merged,
                          work));

    // Hessian: lower triangle of the barrier variables.
    KSM_TRY(alloc(env, p->hess_map, in->hess_nnz));
    int32_t *hr = eval->hess_row.data(), *hc = eval->hess_col.data();
    const int64_t got =
        nlbar_hessian(model, sd, 1.0, nullptr, nullptr, in->hess_nnz, hr, hc, nullptr, work);
    // A zero return here does not mean the problem is complete, so callers must also test the
    // model's status.
    if (model->status != KSM_LOADED) return 0;
    for (int64_t k = 0; k < in->hess_nnz; k++) {
        // Positions past the count the evaluation returned carry no entry and are mapped to 0, so
        // the merge drops them.
        if (k >= got) {
            p->hess_map[k] = 0;
            continue;
        }
        const int32_t a = p->col_map[hr[k]], b = p->col_map[hc[k]];
        const bool flips = p->col_sign[hr[k]] * p->col_sign[hc[k]] < 0;
        p->hess_map[k] = a < 0 || b < 0 ? 0 : (flips ? -1 : 1);
        // Reordering can move an entry across the diagonal; taking the larger index as the row
        // puts it back in the lower triangle. Variables 2 and 7 are stored as row 7, column 2.
        hr[k] = std::max(a, b);
        hc[k] = std::min(a, b);
    }
    int64_t hess_merged = 0;
    KSM_TRY(merge_pattern(env, in->hess_nnz, hr, hc, p->hess_map.data(), index.data(),
                          &hess_merged, work));
    // With fixed columns the Jacobian arrays keep their input size, because nlbar_duals_to_model
    // later writes the whole input Jacobian into them. The count is therefore set separately
    // below.
    KSM_TRY(nlbar_eval_resize_derivs(env, eval, p->n_fixed == 0 ? jac_merged : -1, hess_merged));
    eval->jac_count = jac_merged;

    KSM_TRY(alloc(env, p->defining_row, p->n_defined));
    // Translates input rows into barrier rows, which is possible once build_rows has filled
    // row_map.
    for (int32_t e = 0; e < p->n_defined; e++) p->defining_row[e] = p->row_map[in->defining_row[e]];
    if (p->n_defined > 0) {
        KSM_TRY(alloc(env, p->level_start, int64_t(p->n_levels) + 1));
        std::copy(in->level_start.data(), in->level_start.data() + p->n_levels + 1,
                  p->level_start.data());
    }
    // Scaling runs last because it evaluates through the finished maps and merged patterns, and it
    // changes the rhs that build_rows stored.
    if (env->pv.KEST_PAR_NLBARSCALING == 1)
        KSM_TRY(nlbar_scale(model, sd, p, eval, env->pv.KEST_PAR_NLBARSCALETHRESH, work));
    return 0;
}
