// The nonlinear barrier's input record and the model functions it
// evaluates: row values, defined variables, objective, gradient, Jacobian
// and Hessian of the Lagrangian in one shared entry order.
#include "nonlinear/nlbar_model.h"

#include <algorithm>

#include "model/model.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nonlinear/nl_evaluator.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nl_start.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A mark that is not set.
constexpr int64_t NO_MARK = -1;

// Without a function list the count is 0 and the pointer null, so callers can loop over the result
// without a test of their own.
NLFuncConstr *const *func_list(const ModelData *d, int32_t *count) {
    const NLFuncConstrList *l = d->nl.nlfunc;
    *count = l != nullptr ? l->len : 0;
    return l != nullptr ? l->items : nullptr;
}

// Row number of the first row of each block.
struct RowBlocks {
    int32_t cone, quad, prod, func, end;
};
// Rows are numbered linear, cone, quadratic, bilinear, function. With 3 linear rows, 1 cone, 2
// quadratic rows, no bilinear row and 4 functions the blocks start at 3, 4, 6 and 6, and end is
// 10. The functions below write their rows in this order.
RowBlocks row_blocks(const ModelData *d) {
    int32_t nf = 0;
    func_list(d, &nf);
    RowBlocks b{};
    b.cone = d->num_constrs;
    b.quad = b.cone + d->num_cones;
    b.prod = b.quad + d->num_qconstrs;
    b.func = b.prod + d->num_bilinear;
    b.end = b.func + nf;
    return b;
}

// The value of the function of item f at x (the expression on the
// evaluator's scratch for the NL kind).
double func_value(NLEvaluator *ev, const NLFuncConstr *f, const double *x, int32_t n) {
    // The other kinds depend on one variable, and order 0 asks for the value itself. They never
    // touch ev, which may then be null; an expression needs it for its scratch arrays.
    if (!nlfunc_is_nl(f)) return nlfunc_eval_at(f, 0, x[nlfunc_argvar(f)]);
    int32_t nodes = 0, *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(f), &nodes, &opcode, &data, &parent);
    double value = NL_VALUE_UNKNOWN;
    nl_expr_eval_scratch(nodes, opcode, data, parent, x, n, &value, ev->pairs, ev->child_counts);
    return value;
}

// The distinct columns of quadratic row r in order of first appearance
// (for each term the second column, then the first; then the linear
// part).  Each column's mark holds its position while the row is
// scanned; fn(column, position, first) is called for every occurrence.
// Returns the count; the marks are reset afterwards.
template <typename Fn>
int32_t scan_quad_row(const ModelData *d, int64_t *marks, int32_t r, Fn &&fn) {
    // The last argument of fn tells which term is visited: k for quadratic term k, -1 - k for
    // linear entry k, so linear entry 0 arrives as -1 and cannot be taken for a quadratic term.
    // All marks must be NO_MARK on entry.
    const QuadraticParts &q = d->quad;
    int32_t count = 0;
    auto visit = [&](int32_t j, int32_t term) {
        const bool first = marks[j] == NO_MARK;
        if (first) marks[j] = count++;
        fn(j, int32_t(marks[j]), first, term);
    };
    // With the terms x2 x5 (row 2, column 5) and x5 x5 and a linear entry on x2, column 5 gets
    // position 0 and column 2 position 1. There are five visits and the count is 2.
    for (int32_t k = q.qc_qbeg[r]; k < q.qc_qbeg[r + 1]; k++) {
        visit(q.qc_qcol[k], k);
        visit(q.qc_qrow[k], k);
    }
    for (int32_t k = q.qc_lbeg[r]; k < q.qc_lbeg[r + 1]; k++) visit(q.qc_lind[k], -1 - k);
    // Only the columns of this row are reset, so the cost follows the row's length and not the
    // number of variables.
    for (int32_t k = q.qc_qbeg[r]; k < q.qc_qbeg[r + 1]; k++) {
        marks[q.qc_qcol[k]] = NO_MARK;
        marks[q.qc_qrow[k]] = NO_MARK;
    }
    for (int32_t k = q.qc_lbeg[r]; k < q.qc_lbeg[r + 1]; k++) marks[q.qc_lind[k]] = NO_MARK;
    return count;
}

// The output of a derivative pass: the pattern (rows, cols) or, when vals
// is given, the values, entry by entry.
struct EntryWriter {
    int32_t *rows;
    int32_t *cols;
    double *vals;
    int64_t at;
    // The position advances in both modes, so entry k of a value pass belongs to entry k of the
    // pattern pass as long as both make the same calls in the same order.
    void put(int32_t row, int32_t col, double v) {
        if (vals != nullptr) {
            vals[at] = v;
        } else {
            rows[at] = row;
            cols[at] = col;
        }
        at++;
    }
};

// Adds up the column lengths that nlbar_jacobian walks, so the count equals the number of linear
// entries written there.
int64_t linear_nnz(const ModelData *d) {
    int64_t nz = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nz += d->matrix.col_len[j];
    return nz;
}

// Row bounds of linear row r.  The stored coefficients of a '>' row are
// the user's while rows_negated is 0 (a x >= b) and negated otherwise
// (-a x <= -b, with the stored right-hand side -b).
void linear_row_bounds(const ModelData *d, int32_t r, double *lo, double *hi) {
    // The right-hand side of an inequality is clipped at NLBAR_ROW_BOUND_CAP, while that of an
    // equality is taken as it is. The bounds fit the stored coefficients, which nlbar_row_values
    // and nlbar_jacobian also use without a sign change.
    const double rhs = d->lin.rhs[r];
    const char sense = model_row_stored_sense(d, r);
    if (sense == '=') {
        *lo = rhs;
        *hi = rhs;
    } else if (sense == '>') {
        *lo = std::max(rhs, -NLBAR_ROW_BOUND_CAP);
        *hi = NLBAR_INFINITY;
    } else {
        *lo = -NLBAR_INFINITY;
        *hi = std::min(rhs, NLBAR_ROW_BOUND_CAP);
    }
}

// For a right-hand side of 4, '<' gives (-NLBAR_INFINITY, 4), '=' gives (4, 4) and any other sense
// (4, NLBAR_INFINITY).
void sensed_bounds(char sense, double rhs, double *lo, double *hi) {
    *lo = sense == '<' ? -NLBAR_INFINITY : rhs;
    *hi = sense == '<' || sense == '=' ? rhs : NLBAR_INFINITY;
}

// Moves a start value inside [lb, ub] by at least push where the interval
// allows.
double pushed_start(double v, double lb, double ub, double push) {
    // The midpoint is the fallback when the interval is too narrow for the push. With bounds 0 and
    // 10 and a push of 1 a start of 0.2 moves to 1; with bounds 0 and 1 a start of 0.3 would also
    // move to 1, the other bound, but stops at 0.5.
    const double mid = 0.5 * (lb + ub);
    if (v < lb + push) return std::min(mid, lb + push);
    if (v > ub - push) return std::max(mid, ub - push);
    return v;
}

void fill_start(Model *model, const double *lb, const double *ub, double *x0, int32_t n) {
    const double *start = nullptr;
    const bool have = start_vector_get(model, &start) == 0;
    const double push = model->env->pv.NLBarStartPush;
    // The random stream advances only for variables without a user value, in column order, so the
    // values drawn depend on which entries of the start are undefined.
    uint64_t stream = uint64_t(model->run.seed);
    for (int32_t j = 0; j < n; j++) {
        if (have && start[j] != MODEL_UNDEFINED)
            x0[j] = pushed_start(start[j], lb[j], ub[j], push);
        else
            x0[j] = random_start_value(&stream, lb[j], ub[j]);
    }
    // The advanced stream is stored back, so a later call draws new values instead of repeating
    // these.
    model->run.seed = int64_t(stream);
}

}  // namespace

// Works in two passes: without out it only counts, so the caller can size its arrays, and with out
// it counts again and fills them. The counts must match entry for entry what nlbar_jacobian and
// nlbar_hessian write, so a change in one of the three needs the same change in the others.
void nlbar_extract(Model *model, NLSolveData *sd, const NLBarExtractOut *out,
                   NLBarExtractCounts *counts, WorkCounter *work) {
    const ModelData *d = model->data;
    const QuadraticParts &q = d->quad;
    const RowBlocks b = row_blocks(d);
    const int32_t n = d->num_vars;
    int32_t nf = 0;
    func_list(d, &nf);
    NLEvaluator *ev = sd != nullptr ? sd->evaluator : nullptr;
    const int32_t n_expr = ev != nullptr ? nl_eval_num_exprs(ev) : 0;

    counts->rows = b.end;
    const int64_t cone_nz = d->num_cones > 0 ? q.cone_beg[d->num_cones] - q.cone_beg[0] : 0;
    int64_t jac = linear_nnz(d) + cone_nz;
    // One entry for each bilinear product, cone member, quadratic objective term and function of
    // one variable. One product, a cone of 3, two objective terms and one such function give 1 + 3
    // + 2 + 1 = 7.
    int64_t hess = d->num_bilinear + cone_nz + d->num_qnzs + (nf - n_expr);
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        // Scanned with an empty callback only for the number of distinct columns, since the
        // Jacobian merges repeated columns of a quadratic row. The Hessian does not merge and
        // counts each quadratic term.
        jac += scan_quad_row(d, sd->col_marks, r, [](int32_t, int32_t, bool, int32_t) {});
        hess += q.qc_qbeg[r + 1] - q.qc_qbeg[r];
        work_counter_charge(work, 4.0 * (q.qc_lbeg[r + 1] - q.qc_lbeg[r]) + 2.0 +
                                      6.0 * (q.qc_qbeg[r + 1] - q.qc_qbeg[r]));
    }
    // A square contributes one factor column, a product of two variables contributes two. Linear
    // entries are counted separately even when they name a factor.
    for (int32_t r = 0; r < d->num_bilinear; r++)
        jac += (q.bl_beg[r + 1] - q.bl_beg[r]) +
               (q.bl_factor[2 * r] == q.bl_factor[2 * r + 1] ? 1 : 2);
    // A function of one variable has two Jacobian entries, one for its argument and one for its
    // result variable.
    jac += 2 * int64_t(nf - n_expr);
    if (ev != nullptr) {
        jac += nl_eval_jac_nnz(ev);
        // A negative count from the evaluator adds nothing here instead of lowering the total.
        hess += std::max<int64_t>(nl_eval_hess_nnz(ev), 0);
    }
    counts->jac_nnz = jac;
    counts->hess_nnz = hess;
    counts->defined = sd != nullptr ? sd->defined_count : 0;
    counts->levels = sd != nullptr ? sd->level_count : 0;
    counts->sense = double(d->model_sense);
    if (out == nullptr) return;

    if (counts->defined > 0) {
        if (out->level_start != nullptr)
            std::copy(sd->level_start, sd->level_start + counts->levels + 1, out->level_start);
        if (out->defined_var != nullptr)
            std::copy(sd->defined_cols, sd->defined_cols + counts->defined, out->defined_var);
        // Positions count within the function list, so the block start turns them into row
        // numbers: position 2 with b.func = 6 is row 8.
        if (out->defining_row != nullptr)
            for (int32_t e = 0; e < counts->defined; e++)
                out->defining_row[e] = b.func + sd->defining_positions[e];
    }
    // Without places for the bounds nothing further is filled, and that includes x0, whose values
    // are derived from them.
    if (n >= 1 && (out->lb == nullptr || out->ub == nullptr)) return;
    if (d->num_constrs >= 1 && (out->row_lb == nullptr || out->row_ub == nullptr)) return;

    std::copy(d->lin.lb, d->lin.lb + n, out->lb);
    std::copy(d->lin.ub, d->lin.ub + n, out->ub);
    // A defined variable is handed over free, because its value comes from its function
    // (nlbar_define_vars) and not from a bounded step.
    for (int32_t e = 0; e < counts->defined; e++) {
        out->lb[sd->defined_cols[e]] = -NLBAR_INFINITY;
        out->ub[sd->defined_cols[e]] = NLBAR_INFINITY;
    }
    if (out->row_lb != nullptr && out->row_ub != nullptr) {
        double *lo = out->row_lb, *hi = out->row_ub;
        for (int32_t r = 0; r < d->num_constrs; r++) linear_row_bounds(d, r, &lo[r], &hi[r]);
        // A cone row is the sum of squares of the later members minus the square of the first, so
        // membership reads as a value of at most 0. The members 5, 3, 4 give -25 + 9 + 16 = 0,
        // just on the boundary.
        for (int32_t k = 0; k < d->num_cones; k++) {
            lo[b.cone + k] = -NLBAR_INFINITY;
            hi[b.cone + k] = 0.0;
        }
        for (int32_t r = 0; r < d->num_qconstrs; r++)
            sensed_bounds(q.qc_sense[r], q.qc_rhs[r], &lo[b.quad + r], &hi[b.quad + r]);
        for (int32_t r = 0; r < d->num_bilinear; r++)
            sensed_bounds(q.bl_sense[r], q.bl_rhs[r], &lo[b.prod + r], &hi[b.prod + r]);
        // A function row is f(x) minus the result variable and has to vanish, whatever the kind of
        // function.
        for (int32_t f = 0; f < nf; f++) {
            lo[b.func + f] = 0.0;
            hi[b.func + f] = 0.0;
        }
    }
    // Comes last, since the start values are placed within the final bounds, with defined
    // variables already free.
    if (out->x0 != nullptr) fill_start(model, out->lb, out->ub, out->x0, n);
}

int nlbar_input_create(Model *model, NLSolveData *sd, NLBarInput **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    // The quadratic rows need the column marks, expression rows the
    // evaluator.
    if (model->data->num_qconstrs > 0 && (sd == nullptr || sd->col_marks == nullptr))
        return ERR_INVALID_ARGUMENT;
    int32_t nf = 0;
    NLFuncConstr *const *list = func_list(model->data, &nf);
    // Checked before any counting, as the later passes use the evaluator for an expression without
    // testing it.
    const bool exprs = std::any_of(list, list + nf, [](const NLFuncConstr *f) {
        return nlfunc_is_nl(f) != 0;
    });
    if (exprs && (sd == nullptr || sd->evaluator == nullptr))
        return ERR_INVALID_ARGUMENT;
    NLBarExtractCounts c;
    // The counting call has no output and draws no start values, so the model's seed moves only in
    // the filling call below.
    nlbar_extract(model, sd, nullptr, &c, nullptr);
    const int32_t n = model->data->num_vars;
    // The sum of variables and rows is formed in 64 bits and limited before it sizes anything; a
    // larger model is reported as out of memory.
    if (int64_t(n) + c.rows >= 2000000001) return ERR_OUT_OF_MEMORY;
    NLBarInput *in = nullptr;
    KSM_TRY(nlbar_input_make(model->env, n, c.rows, c.defined, c.levels, &in));
    in->jac_nnz = c.jac_nnz;
    in->hess_nnz = c.hess_nnz;
    NLBarExtractOut o;
    o.lb = in->lb.data();
    o.ub = in->ub.data();
    o.x0 = in->x0.data();
    o.row_lb = in->row_lb.data();
    o.row_ub = in->row_ub.data();
    o.level_start = in->level_start.data();
    o.defined_var = in->defined_var.data();
    o.defining_row = in->defining_row.data();
    nlbar_extract(model, sd, &o, &c, nullptr);
    in->obj_sense = c.sense;
    *out = in;
    return 0;
}

void nlbar_row_values(Model *model, NLSolveData *sd, int32_t rows, const double *x,
                      double *g_out, WorkCounter *work) {
    const ModelData *d = model->data;
    const QuadraticParts &q = d->quad;
    const RowBlocks b = row_blocks(d);
    // The linear rows are summed up column by column, so they have to start from zero. g_out needs
    // room for every row block, as the later blocks are written whatever rows says.
    std::fill(g_out, g_out + rows, 0.0);
    work_counter_charge(work, double(rows));
    if (d->num_constrs > 0) {
        for (int32_t j = 0; j < d->num_vars; j++) {
            const int64_t s = d->matrix.col_beg[j], e = s + d->matrix.col_len[j];
            for (int64_t k = s; k < e; k++) g_out[d->matrix.row_ind[k]] += x[j] * d->matrix.coef[k];
        }
        work_counter_charge(work, 3.0 * double(d->num_nzs) + 5.0 * d->num_vars);
    }
    for (int32_t c = 0; c < d->num_cones; c++) {
        const int32_t s = q.cone_beg[c], e = q.cone_beg[c + 1];
        double v = 0.0;
        for (int32_t k = s; k < e; k++) {
            const double xv = x[q.cone_ind[k]];
            // The first member of a cone enters with a minus sign, matching the upper bound of 0
            // that nlbar_extract gives the row.
            v += k == s ? -xv * xv : xv * xv;
        }
        g_out[b.cone + c] = v;
        work_counter_charge(work, 1.0 + 3.0 * (e - s));
    }
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        double v = 0.0;
        for (int32_t k = q.qc_qbeg[r]; k < q.qc_qbeg[r + 1]; k++)
            v += q.qc_qval[k] * x[q.qc_qrow[k]] * x[q.qc_qcol[k]];
        for (int32_t k = q.qc_lbeg[r]; k < q.qc_lbeg[r + 1]; k++)
            v += q.qc_lval[k] * x[q.qc_lind[k]];
        g_out[b.quad + r] = v;
        work_counter_charge(work, 4.0 * (q.qc_lbeg[r + 1] - q.qc_lbeg[r]) +
                                      6.0 * (q.qc_qbeg[r + 1] - q.qc_qbeg[r]) + 3.0);
    }
    for (int32_t r = 0; r < d->num_bilinear; r++) {
        double v = q.bl_coef[r] * x[q.bl_factor[2 * r]] * x[q.bl_factor[2 * r + 1]];
        for (int32_t k = q.bl_beg[r]; k < q.bl_beg[r + 1]; k++) v += q.bl_val[k] * x[q.bl_ind[k]];
        g_out[b.prod + r] = v;
        work_counter_charge(work, 7.0 + 4.0 * (q.bl_beg[r + 1] - q.bl_beg[r]));
    }
    int32_t nf = 0;
    NLFuncConstr *const *list = func_list(d, &nf);
    for (int32_t f = 0; f < nf; f++) {
        const double v = func_value(sd != nullptr ? sd->evaluator : nullptr, list[f], x,
                                    d->num_vars);
        // An unknown value is passed on unchanged. Subtracting the result variable would turn the
        // mark into an ordinary number and hide the failed evaluation.
        g_out[b.func + f] = v == NL_VALUE_UNKNOWN ? v : v - x[nlfunc_resvar(list[f])];
    }
    work_counter_charge(work, 3.0 * nf);
}

int32_t nlbar_define_vars(Model *model, NLSolveData *sd, double *x, WorkCounter *work) {
    if (sd == nullptr || sd->defined_count <= 0) return 0;
    int32_t nf = 0;
    NLFuncConstr *const *list = func_list(model->data, &nf);
    // Each value is written into x before the next function is evaluated, so a function may read
    // variables defined earlier in the list. The list must therefore place a variable after those
    // its function depends on.
    for (int32_t e = 0; e < sd->defined_count; e++) {
        const NLFuncConstr *f = list[sd->defining_positions[e]];
        x[sd->defined_cols[e]] = func_value(sd->evaluator, f, x, model->data->num_vars);
    }
    work_counter_charge(work, 7.0 * sd->defined_count);
    return sd->defined_count;
}

double nlbar_obj_value(const Model *model, int32_t cols, const double *x, WorkCounter *work) {
    const ModelData *d = model->data;
    double v = d->lin.obj_con;
    // The stored objective terms carry a factor of one half: a value of 4 on x_j^2 with x_j = 3
    // adds 0.5 * 4 * 9 = 18.
    for (int32_t j = 0; j < cols; j++) v += d->lin.obj[j] * x[j];
    for (int32_t k = 0; k < d->num_qnzs; k++)
        v += 0.5 * d->quad.q_val[k] * x[d->quad.q_row[k]] * x[d->quad.q_col[k]];
    work_counter_charge(work, 2.0 * cols + 5.0 * d->num_qnzs);
    return v;
}

void nlbar_obj_gradient(const Model *model, int32_t cols, const double *x, double *grad_out,
                        WorkCounter *work) {
    const ModelData *d = model->data;
    std::copy(d->lin.obj, d->lin.obj + cols, grad_out);
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t r = d->quad.q_row[k], c = d->quad.q_col[k];
        const double h = 0.5 * d->quad.q_val[k];
        // Both updates also run for a square, where they fall on the same column and add up. For a
        // value of 4 and x_j = 3 each adds 2 * 3, giving the derivative 12.
        grad_out[r] += h * x[c];
        grad_out[c] += h * x[r];
    }
    work_counter_charge(work, 2.0 * cols + 7.0 * d->num_qnzs);
}

// One routine serves both the pattern and the values, so their entries line up. Without vals_out
// it writes rows and columns and does not read x; with vals_out the index arrays are left alone.
void nlbar_jacobian(Model *model, NLSolveData *sd, const double *x, int32_t *rows_out,
                    int32_t *cols_out, double *vals_out, WorkCounter *work) {
    const ModelData *d = model->data;
    const QuadraticParts &q = d->quad;
    const RowBlocks b = row_blocks(d);
    const bool values = vals_out != nullptr;
    EntryWriter out{rows_out, cols_out, vals_out, 0};
    int64_t &at = out.at;
    auto put = [&out](int32_t row, int32_t col, double v) { out.put(row, col, v); };
    int64_t lin_nz = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t s = d->matrix.col_beg[j], e = s + d->matrix.col_len[j];
        // The linear coefficients do not depend on x but are written again in each value pass,
        // since the output is one array in the shared order.
        for (int64_t k = s; k < e; k++) put(d->matrix.row_ind[k], j, d->matrix.coef[k]);
        lin_nz += e - s;
    }
    work_counter_charge(work, (values ? 2.0 : 3.0) * double(lin_nz) + 2.0 * d->num_vars);
    for (int32_t c = 0; c < d->num_cones; c++) {
        const int32_t s = q.cone_beg[c], e = q.cone_beg[c + 1];
        for (int32_t k = s; k < e; k++) {
            const int32_t j = q.cone_ind[k];
            put(b.cone + c, j, values ? (k == s ? -2.0 : 2.0) * x[j] : 0.0);
        }
        work_counter_charge(work, 1.0 + 3.0 * (e - s));
    }
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        // The scan addresses its entries relative to base because a column may be visited again
        // after others were added. The position moves on only when the whole row is done.
        const int64_t base = at;
        const int32_t count = scan_quad_row(
            d, sd->col_marks, r, [&](int32_t j, int32_t pos, bool first, int32_t term) {
                if (first) {
                    // The entry is cleared at its first visit, as the terms that follow are added
                    // to it and the array may hold the values of an earlier point.
                    if (values)
                        vals_out[base + pos] = 0.0;
                    else {
                        rows_out[base + pos] = b.quad + r;
                        cols_out[base + pos] = j;
                    }
                }
                if (!values) return;
                if (term >= 0) {
                    // d(q x_r x_c)/dx_j: the value of the term's other column
                    // (for x_j^2 each of the two visits adds q x_j).
                    const int32_t other = j == q.qc_qrow[term] ? q.qc_qcol[term] : q.qc_qrow[term];
                    // For 2 x1 x3 at x1 = 5 and x3 = 7 the entry of x1 receives 2 * 7 = 14 and
                    // that of x3 receives 2 * 5 = 10.
                    vals_out[base + pos] += q.qc_qval[term] * x[other];
                } else {
                    vals_out[base + pos] += q.qc_lval[-1 - term];
                }
            });
        at = base + count;
        const int32_t nl = q.qc_lbeg[r + 1] - q.qc_lbeg[r], nq = q.qc_qbeg[r + 1] - q.qc_qbeg[r];
        work_counter_charge(work, values ? 5.0 * nl + 10.0 * nq + 2.0 : 4.0 * nl + 2.0 + 6.0 * nq);
    }
    for (int32_t r = 0; r < d->num_bilinear; r++) {
        const int32_t a = q.bl_factor[2 * r], c = q.bl_factor[2 * r + 1];
        const double w = q.bl_coef[r];
        // A square gives a single entry 2 w x, in step with the count in nlbar_extract; two
        // entries here would shift all those after it.
        if (a == c) {
            put(b.prod + r, a, values ? 2.0 * w * x[a] : 0.0);
        } else {
            put(b.prod + r, a, values ? w * x[c] : 0.0);
            put(b.prod + r, c, values ? w * x[a] : 0.0);
        }
        for (int32_t k = q.bl_beg[r]; k < q.bl_beg[r + 1]; k++)
            put(b.prod + r, q.bl_ind[k], q.bl_val[k]);
        work_counter_charge(work, (values ? 2.0 : 3.0) * (q.bl_beg[r + 1] - q.bl_beg[r]) + 7.0);
    }
    int32_t nf = 0;
    NLFuncConstr *const *list = func_list(d, &nf);
    for (int32_t f = 0; f < nf; f++) {
        const NLFuncConstr *fc = list[f];
        if (nlfunc_is_nl(fc)) {
            NLEvaluator *ev = sd->evaluator;
            // The evaluator writes a whole row and returns its number of entries, which moves the
            // position. Both calls must return the same number for a function, or pattern and
            // values drift apart.
            const int32_t k = values ? nl_eval_gradient(ev, fc, x, vals_out + at, work)
                                     : nl_eval_jac_pattern(ev, fc, b.func + f, rows_out + at,
                                                           cols_out + at);
            if (!values) work_counter_charge(work, 2.0 * k);
            at += k;
        } else {
            const int32_t arg = nlfunc_argvar(fc);
            // Order 1 asks for the first derivative at the argument. The result variable has the
            // constant coefficient -1, because the row is the function minus that variable.
            put(b.func + f, arg, values ? nlfunc_eval_at(fc, 1, x[arg]) : 0.0);
            put(b.func + f, nlfunc_resvar(fc), -1.0);
        }
    }
    work_counter_charge(work, (values ? 2.5 : 3.0) * nf);
}

// Second derivatives of sigma times the objective plus the rows weighted by lambda. Nothing is
// merged: a pair used by the objective and by several rows appears once for each, and its values
// have to be summed before nlbar_kkt_assemble, which assigns the diagonal. The pattern pass reads
// neither x nor lambda.
int64_t nlbar_hessian(Model *model, NLSolveData *sd, double sigma, const double *x,
                      const double *lambda, int64_t capacity, int32_t *rows_out,
                      int32_t *cols_out, double *vals_out, WorkCounter *work) {
    const ModelData *d = model->data;
    const QuadraticParts &q = d->quad;
    const RowBlocks b = row_blocks(d);
    const bool values = vals_out != nullptr;
    EntryWriter out{rows_out, cols_out, vals_out, 0};
    int64_t &at = out.at;
    auto put = [&out](int32_t row, int32_t col, double v) { out.put(row, col, v); };
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t r = q.q_row[k], c = q.q_col[k];
        // The stored one half stays on mixed terms, while for a square it cancels against the 2 of
        // the second derivative. A value of 4 gives sigma * 2 off the diagonal and sigma * 4 on
        // it.
        put(c, r, values ? (r == c ? 1.0 : 0.5) * sigma * q.q_val[k] : 0.0);
    }
    work_counter_charge(work, 4.0 * d->num_qnzs);
    for (int32_t c = 0; c < d->num_cones; c++) {
        const int32_t s = q.cone_beg[c], e = q.cone_beg[c + 1];
        const double l = values ? lambda[b.cone + c] : 0.0;
        for (int32_t k = s; k < e; k++)
            put(q.cone_ind[k], q.cone_ind[k], (k == s ? -2.0 : 2.0) * l);
        work_counter_charge(work, 1.0 + (values ? 2.0 : 3.0) * (e - s));
    }
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        const double l = values ? lambda[b.quad + r] : 0.0;
        for (int32_t k = q.qc_qbeg[r]; k < q.qc_qbeg[r + 1]; k++) {
            const int32_t i = q.qc_qrow[k], j = q.qc_qcol[k];
            // Row terms carry no one half, unlike the objective: 3 x_i x_j has the second
            // derivative 3, and 3 x_i^2 has 6, each times the row's multiplier.
            put(j, i, (i == j ? 2.0 : 1.0) * l * q.qc_qval[k]);
        }
        work_counter_charge(work, 1.0 + (values ? 5.0 : 4.0) * (q.qc_qbeg[r + 1] - q.qc_qbeg[r]));
    }
    for (int32_t r = 0; r < d->num_bilinear; r++) {
        const int32_t i = q.bl_factor[2 * r], j = q.bl_factor[2 * r + 1];
        const double l = values ? lambda[b.prod + r] : 0.0;
        put(j, i, (i == j ? 2.0 : 1.0) * l * q.bl_coef[r]);
    }
    work_counter_charge(work, (values ? 5.0 : 4.0) * d->num_bilinear);
    int32_t nf = 0;
    NLFuncConstr *const *list = func_list(d, &nf);
    NLEvaluator *ev = sd != nullptr ? sd->evaluator : nullptr;
    if (ev != nullptr && nl_eval_num_exprs(ev) > 0) {
        if (values) {
            // The multipliers are shifted to the function block, so the evaluator can index them
            // by position in the list.
            at += nl_eval_hessian(model, ev, list, x, lambda + b.func, vals_out + at, work);
            // When a limit stops the evaluation the remaining values are not written. The caller
            // has to test the model's status before using the array.
            if (model->status != KSM_LOADED) return at;
        } else {
            for (int32_t f = 0; f < nf; f++) {
                int64_t room = 0;
                // This first call only asks how many entries the function has; they are written by
                // the second call if they fit into the remaining capacity.
                nl_eval_hess_pattern(ev, f, &room, nullptr, nullptr, nullptr);
                if (room > capacity - at) break;
                int64_t got = 0;
                nl_eval_hess_pattern(ev, f, &got, rows_out + at, cols_out + at, work);
                at += got;
            }
        }
    }
    // The functions of one variable follow after all expressions, unlike in the Jacobian, where
    // both kinds stay in list order. Each gives one diagonal entry, the second derivative times
    // the multiplier; the result variable enters linearly and adds none.
    for (int32_t f = 0; f < nf; f++) {
        const NLFuncConstr *fc = list[f];
        if (nlfunc_is_nl(fc)) continue;
        const int32_t arg = nlfunc_argvar(fc);
        put(arg, arg, values ? lambda[b.func + f] * nlfunc_eval_at(fc, 2, x[arg]) : 0.0);
    }
    work_counter_charge(work, (values ? 4.0 : 2.0) * nf);
    return at;
}
