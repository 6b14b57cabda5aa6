// Crush of full primal points and of the LP start vectors PStart and
// DStart into the presolved space.
//
// A point of the original model is carried through the records oldest
// first in a work vector over the PresolveModel's columns (the original
// columns, then those that presolve added), and then gathered through the
// column map.  Values that cannot be determined are CRUSH_UNKNOWN and pass
// on through every rule that reads them.
#include "presolve/postsolve/crush.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/nl_eval.h"
#include "presolve/nldisagg/nl_aux_values.h"
#include "presolve/postsolve/crush_internal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

bool known(double v) { return v != CRUSH_UNKNOWN; }

// sum(coefs[k] * x[cols[k]]) subtracted from rhs, or CRUSH_UNKNOWN when a
// term is unknown.
double rhs_minus_row(double rhs, int32_t n, const int32_t *cols, const double *coefs,
                     const double *x) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const double v = x[cols[k]];
        if (!known(v)) return CRUSH_UNKNOWN;
        sum += coefs[k] * v;
    }
    return rhs - sum;
}

// Solves the substitution record before an aggregator's pair record for
// the pair's column, which the aggregator kept in the model: with the
// substitution s = constant + sum(f_k * x_k) and s known, x_col = (s -
// constant - sum over the other terms) / f_col.
void solve_agg_pair(const ReductionLog *log, int32_t p, double *work) {
    if (p == 0 || log->array_types[p - 1] != REDREC_SUBST_COL) return;
    const RedAggPair *pair = static_cast<const RedAggPair *>(log->array_payloads[p]);
    const SubstTerms t = subst_terms(log->array_payloads[p - 1]);
    const double s = work[t.col];
    double own = 0.0, rest = 0.0;
    bool unknown = !known(s);
    for (int32_t k = 0; k < t.n; k++) {
        if (t.cols[k] == pair->column) {
            own += t.factors[k];
            continue;
        }
        const double v = work[t.cols[k]];
        if (!known(v)) unknown = true;
        else rest += t.factors[k] * v;
    }
    if (own == 0.0) return;
    work[pair->column] = unknown ? CRUSH_UNKNOWN : (s - t.constant - rest) / own;
}

// A presolved entry that the walk writes directly (slack and indicator
// columns); an index outside the presolved columns is passed over.
void write_presolved(double *out, int32_t q, int32_t num_presolved, double v) {
    if (q >= 0 && q < num_presolved) out[q] = v;
}

// The scratch of the expression rule: an operand stack and child counts
// of the largest node count of the log's expression records.
struct WalkScratch {
    EnvArray<double> stack;
    EnvArray<int32_t> counts;
};

int walk_scratch_reserve(Env *env, const ReductionLog *log, WalkScratch *scratch) {
    int32_t most = 0;
    for (int32_t p = 0; p < log->num_array_records; p++) {
        if (log->array_types[p] != REDREC_GENCONSTR_B) continue;
        const RedGenconstrB *r = static_cast<const RedGenconstrB *>(log->array_payloads[p]);
        most = std::max(most, r->n);
    }
    if (most == 0) return 0;
    KSM_TRY(scratch->stack.reserve(env, most));
    KSM_TRY(scratch->counts.reserve_zeroed(env, most));
    return 0;
}

// The value of a column defined by an expression of other columns at the
// work vector; unknown when the expression reads an unknown value and
// when its value is not a number.
double expression_value(const RedGenconstrB *r, const double *work, int32_t m,
                        WalkScratch *scratch) {
    if (r->n <= 0 || r->n > scratch->stack.capacity()) return CRUSH_UNKNOWN;
    double v = CRUSH_UNKNOWN;
    nl_expr_eval_scratch(r->n, r->opcodes, r->data, r->parents, work, m, &v,
                         scratch->stack.data(), scratch->counts.data());
    return std::isnan(v) ? CRUSH_UNKNOWN : v;
}

// The oldest-first walk of crush_primal over the work vector; slack and
// indicator values go straight to out.
void primal_walk(const ReductionLog *log, double *work, double *out, WalkScratch *scratch) {
    const int32_t m = log->num_cols;
    const int32_t kept = log->num_kept_cols;
    const int32_t q_cols = log->presolved_num_cols;
    for (int32_t p = 0; p < log->num_array_records; p++) {
        const void *payload = log->array_payloads[p];
        switch (log->array_types[p]) {
        case REDREC_SUBST_COL: {
            const SubstTerms t = subst_terms(payload);
            if (t.n != 1 || t.factors[0] == 0.0) break;
            if (known(work[t.col]) && !known(work[t.cols[0]]))
                work[t.cols[0]] = (work[t.col] - t.constant) / t.factors[0];
            break;
        }
        case REDREC_PARALLEL_MERGE: {
            const RedParallelMerge *r = static_cast<const RedParallelMerge *>(payload);
            const double a = work[r->kept], b = work[r->removed];
            work[r->kept] = known(a) && known(b) ? a + r->ratio * b : CRUSH_UNKNOWN;
            break;
        }
        case REDREC_COL_AFFINE: {
            const RedColAffine *r = static_cast<const RedColAffine *>(payload);
            const double v = work[r->column];
            if (!known(v)) break;
            work[r->column] = r->scale != 0.0 ? (v - r->offset) / r->scale : CRUSH_UNKNOWN;
            break;
        }
        case REDREC_CANCEL: {
            const RedCancel *r = static_cast<const RedCancel *>(payload);
            const double a = work[r->col_a], b = work[r->col_b];
            work[r->col_a] = known(a) && known(b) && r->s != 0.0 ? (a - (r->t * b + r->c)) / r->s
                                                                  : CRUSH_UNKNOWN;
            break;
        }
        case REDREC_AGG_PAIR: solve_agg_pair(log, p, work); break;
        case REDREC_SEMICONT_BIGM:
        case REDREC_SEMICONT_SOS: {
            const RedSemicont *r = static_cast<const RedSemicont *>(payload);
            const double v = work[r->column];
            const bool on = v > 1e-10;
            const bool bigm = log->array_types[p] == REDREC_SEMICONT_BIGM;
            write_presolved(out, r->indicator, q_cols,
                            !known(v) ? CRUSH_UNKNOWN : (on == bigm ? 1.0 : 0.0));
            break;
        }
        case REDREC_RANGED_ROW: {
            const RedRangedRow *r = static_cast<const RedRangedRow *>(payload);
            write_presolved(out, kept + r->range_slot, q_cols,
                            rhs_minus_row(r->rhs_kept, r->n, r->columns, r->coefs, work));
            break;
        }
        case REDREC_ROW_SLACK: {
            const RedRowSlack *r = static_cast<const RedRowSlack *>(payload);
            write_presolved(out, r->slack, q_cols,
                            rhs_minus_row(r->rhs, r->n, r->columns, r->coefs, work));
            break;
        }
        case REDREC_SYMMETRY: {
            const RedSymmetry *r = static_cast<const RedSymmetry *>(payload);
            if (r->n <= 0) break;
            double sum = 0.0;
            bool unknown = false;
            for (int32_t i = 0; i < r->n; i++) {
                if (!known(work[r->columns[i]])) unknown = true;
                else sum += work[r->columns[i]];
            }
            const double mean = unknown ? CRUSH_UNKNOWN : sum / r->n;
            for (int32_t i = 0; i < r->n; i++) work[r->columns[i]] = mean;
            break;
        }
        case REDREC_Q_FACTOR: {
            const RedQFactor *r = static_cast<const RedQFactor *>(payload);
            if (r->first < 0 || r->first >= m) break;
            const double flag = work[r->first];
            if (!known(flag) || std::fabs(flag - 1.0) > 1e-6) break;
            const int32_t end = r->second < m ? r->second : m;
            for (int32_t j = 0; j < end; j++)
                if (known(work[j])) work[j] = 1.0 - work[j];
            break;
        }
        case REDREC_GENCONSTR_B: {
            const RedGenconstrB *r = static_cast<const RedGenconstrB *>(payload);
            if (r->column >= 0 && r->column < m)
                work[r->column] = expression_value(r, work, m, scratch);
            break;
        }
        default: break;
        }
    }
}

// Adds the dual of a removed row, divided by the record's ratio, to the
// dual of the row kept in its place.
void add_row_dual(double *y, int32_t rows, int32_t kept, int32_t removed, double ratio) {
    if (kept >= 0 && kept < rows && removed >= 0 && removed < rows) y[kept] += y[removed] / ratio;
}

bool any_unknown(const double *v, int32_t n) {
    for (int32_t k = 0; k < n; k++)
        if (!known(v[k])) return true;
    return false;
}

// The direct mapping needs no walk: no derived column, no record that ties
// columns together, no column that the build or later steps added.
// The auxiliary columns that the disaggregation of nonlinear expressions
// added to the target take the values of their expression nodes and
// products at the crushed point; a target wider than the log's presolved
// columns (a relaxation column appended later) is completed in a copy.
int complete_disaggregated_cols(Env *env, const ReductionLog *log, Model *target, double *out,
                                int32_t q_cols) {
    if (log->disagg == nullptr || target == nullptr) return 0;
    const int32_t width = target->data->num_vars;
    if (width <= q_cols) return nl_disagg_complete_point(env, target, out, log->disagg, log->num_disagg);
    EnvArray<double> wide;
    KSM_TRY(wide.reserve(env, width));
    for (int32_t q = 0; q < width; q++) wide[q] = q < q_cols ? out[q] : CRUSH_UNKNOWN;
    KSM_TRY(nl_disagg_complete_point(env, target, wide.data(), log->disagg, log->num_disagg));
    for (int32_t q = 0; q < q_cols; q++) out[q] = wide[q];
    return 0;
}

bool direct_mapping(const ReductionLog *log) {
    return log->num_derived_cols == 0 && log->num_cancel_records == 0 && log->num_agg_pair_records == 0 &&
           log->num_symmetry_records == 0 && log->num_semicont == 0 && log->num_qlin_cols == 0 &&
           log->num_pwl_expansion_cols == 0 && log->q_factor == 0 && log->presolved_num_cols <= log->num_kept_cols &&
           log->num_cols <= log->orig_num_vars;
}

// The columns that a linearization of the quadratic objective appended
// to the target (the last num_qlin_cols) each stand for a product in one
// '<' row where they have coefficient -1 and nothing else: such a column
// takes the least value its row and bounds allow at the crushed point,
// the value of the product it stands for.  A column of another shape, a
// row with an unknown value, a scaled target or one without its row-wise
// copy leaves it unknown.
void complete_linearized_cols(const ReductionLog *log, const ModelData *td, double *out,
                              int32_t q_cols) {
    if (td == nullptr || log->num_qlin_cols <= 0 || td->num_vars != q_cols ||
        td->scaling.col_scale != nullptr || td->matrix.col_beg == nullptr ||
        td->matrix.row_beg == nullptr)
        return;
    const LinearMatrix &a = td->matrix;
    for (int32_t q = std::max(q_cols - log->num_qlin_cols, 0); q < q_cols; q++) {
        if (known(out[q]) || a.col_len[q] != 1) continue;
        const int64_t e = a.col_beg[q];
        const int32_t r = a.row_ind[e];
        if (a.coef[e] != -1.0 || model_row_stored_sense(td, r) != '<') continue;
        double activity = 0.0;
        bool complete = true;
        for (int64_t k = a.row_beg[r]; k < a.row_end[r] && complete; k++) {
            const int32_t j = a.row_col[k];
            if (j == q) continue;
            if (j < 0 || j >= q_cols || !known(out[j])) complete = false;
            else activity += a.row_coef[k] * out[j];
        }
        if (!complete) continue;
        const double least = std::max(td->lin.lb[q], activity - td->lin.rhs[r]);
        out[q] = std::min(least, td->lin.ub[q]);
    }
}

// Whether column q occurs in a quadratic constraint or as a factor of a
// product row.
bool in_quadratic_parts(const ModelData *td, int32_t q) {
    const QuadraticParts &p = td->quad;
    if (td->num_qconstrs > 0) {
        for (int32_t e = 0; e < p.qc_lbeg[td->num_qconstrs]; e++)
            if (p.qc_lind[e] == q) return true;
        for (int32_t e = 0; e < p.qc_qbeg[td->num_qconstrs]; e++)
            if (p.qc_qrow[e] == q || p.qc_qcol[e] == q) return true;
    }
    for (int32_t i = 0; i < td->num_bilinear; i++)
        if (p.bl_factor[2 * i] == q || p.bl_factor[2 * i + 1] == q) return true;
    return false;
}

// The columns that the reformulation of the presolved model appended
// behind the presolve's own columns (an objective product moved into a
// column of its own, for example) and that stand alone in one product
// row, beside no linear row and no quadratic constraint: such a column
// takes the value that makes its row tight at the crushed point (the
// product it stands for), within its bounds.  A column of another
// shape, a row with an unknown value or a scaled target leaves it unknown.
void complete_product_row_cols(const ReductionLog *log, const ModelData *td, double *out,
                               int32_t q_cols) {
    if (td == nullptr || td->num_bilinear <= 0 || td->num_vars != q_cols ||
        td->scaling.col_scale != nullptr)
        return;
    const QuadraticParts &p = td->quad;
    for (int32_t q = std::max(log->num_kept_cols, 0); q < q_cols; q++) {
        if (known(out[q])) continue;
        if (td->matrix.col_len != nullptr && td->matrix.col_len[q] != 0) continue;
        // The one product row that holds q.
        int32_t row = -1, count = 0;
        double coef = 0.0;
        for (int32_t i = 0; i < td->num_bilinear && count <= 1; i++)
            for (int32_t e = p.bl_beg[i]; e < p.bl_beg[i + 1]; e++)
                if (p.bl_ind[e] == q) {
                    if (row != i) count++;
                    row = i;
                    coef += p.bl_val[e];
                }
        if (count != 1 || coef == 0.0 || in_quadratic_parts(td, q)) continue;
        double rest = 0.0;
        bool complete = true;
        for (int32_t e = p.bl_beg[row]; e < p.bl_beg[row + 1] && complete; e++) {
            const int32_t j = p.bl_ind[e];
            if (j == q) continue;
            if (j < 0 || j >= q_cols || !known(out[j])) complete = false;
            else rest += p.bl_val[e] * out[j];
        }
        const int32_t f1 = p.bl_factor[2 * row], f2 = p.bl_factor[2 * row + 1];
        if (!complete || f1 < 0 || f1 >= q_cols || f2 < 0 || f2 >= q_cols || !known(out[f1]) ||
            !known(out[f2]))
            continue;
        rest += p.bl_coef[row] * out[f1] * out[f2];
        // coef q + rest (sense) rhs: the value that makes the row tight,
        // which for a one-sided row is also the bound the row sets on q.
        const double tight = (p.bl_rhs[row] - rest) / coef;
        out[q] = std::min(std::max(tight, td->lin.lb[q]), td->lin.ub[q]);
    }
}

}  // namespace

int crush_primal(Env *env, ReductionLog *log, MipSearch *search, Model *target, const double *x,
                 double *out, int *incomplete, int completion, WorkCounter *counter) {
    // What only a MIP search gives is not read here: the refusal to build
    // the caches while its workers run (there are no workers without one),
    // the logs of its nested searches, the completion of a partial point by
    // a sub-MIP with the completion option, and the objective column and
    // nonlinear auxiliary columns of its model (the model data keep
    // neither).  An incomplete point stays incomplete for the caller to
    // complete or drop.
    (void)search;
    (void)completion;
    (void)counter;
    if (incomplete != nullptr) *incomplete = 0;
    if (log == nullptr || x == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(crush_col_map_prepare(env, log));
    const int32_t n = log->orig_num_vars;
    const int32_t m = log->num_cols;
    const int32_t q_cols = log->presolved_num_cols;
    // Presolved indices come from the log's column map: a derived column
    // (marked in the crush column map) may still have one, like the kept
    // column of a merge.
    const int32_t *map = log->col_map;

    if (direct_mapping(log)) {
        for (int32_t j = 0; j < m; j++)
            if (map[j] >= 0 && map[j] < q_cols) out[map[j]] = x[j];
        if (log->num_affine_records > 0) {
            for (int32_t p = 0; p < log->num_array_records; p++) {
                if (log->array_types[p] != REDREC_COL_AFFINE) continue;
                const RedColAffine *r =
                    static_cast<const RedColAffine *>(log->array_payloads[p]);
                const int32_t q = map[r->column];
                if (q < 0 || q >= q_cols || !known(out[q])) continue;
                out[q] = r->scale != 0.0 ? (out[q] - r->offset) / r->scale : CRUSH_UNKNOWN;
            }
        }
    } else {
        EnvArray<double> work;
        WalkScratch scratch;
        KSM_TRY(work.reserve(env, m));
        KSM_TRY(walk_scratch_reserve(env, log, &scratch));
        double *w = work.data();
        for (int32_t j = 0; j < m; j++) w[j] = j < n ? x[j] : CRUSH_UNKNOWN;
        for (int32_t q = 0; q < q_cols; q++) out[q] = CRUSH_UNKNOWN;
        primal_walk(log, w, out, &scratch);
        // Columns that presolve added and that the target model fixes take
        // their fixed value.
        const ModelData *td = target != nullptr ? target->data : nullptr;
        if (td != nullptr && td->num_vars == q_cols) {
            for (int32_t j = n; j < m; j++) {
                const int32_t q = map[j];
                if (known(w[j]) || q < 0 || q >= q_cols) continue;
                if (td->lin.lb[q] == td->lin.ub[q]) w[j] = td->lin.lb[q];
            }
        }
        for (int32_t j = 0; j < m; j++)
            if (map[j] >= 0 && map[j] < q_cols) out[map[j]] = w[j];
        complete_linearized_cols(log, td, out, q_cols);
        complete_product_row_cols(log, td, out, q_cols);
    }
    KSM_TRY(complete_disaggregated_cols(env, log, target, out, q_cols));
    if (incomplete != nullptr) *incomplete = any_unknown(out, q_cols) ? 1 : 0;
    return 0;
}

int crush_primal_start(Env *env, ReductionLog *log, const double *start, double *out) {
    // The walk of crush_primal: besides the range slacks, the aggregator's
    // pairs and the merged parallel columns that a start needs, it also
    // restates shifted, scaled, negated and cancelled columns, whose start
    // values would otherwise reach the presolved model unchanged.
    if (log == nullptr || start == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    if (log->col_map == nullptr && log->num_cols > 0) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(reduction_log_to_arrays(env, log));
    const int32_t n = log->orig_num_vars;
    const int32_t m = log->num_cols;
    const int32_t q_cols = log->presolved_num_cols;
    EnvArray<double> work;
    WalkScratch scratch;
    KSM_TRY(work.reserve(env, m));
    KSM_TRY(walk_scratch_reserve(env, log, &scratch));
    double *w = work.data();
    for (int32_t j = 0; j < m; j++) w[j] = j < n ? start[j] : CRUSH_UNKNOWN;
    for (int32_t q = 0; q < q_cols; q++) out[q] = CRUSH_UNKNOWN;
    primal_walk(log, w, out, &scratch);
    for (int32_t j = 0; j < m; j++) {
        const int32_t q = log->col_map[j];
        if (q >= 0 && q < q_cols) out[q] = w[j];
    }
    return 0;
}

int crush_dual_start(Env *env, ReductionLog *log, const ModelData *data, const double *start,
                     double *out) {
    if (log == nullptr || data == nullptr || start == nullptr || out == nullptr)
        return ERR_NULL_ARGUMENT;
    if (log->row_map == nullptr && log->num_rows > 0) return ERR_DATA_NOT_AVAILABLE;
    if (data->num_constrs != log->orig_num_constrs) return ERR_INVALID_ARGUMENT;
    KSM_TRY(reduction_log_to_arrays(env, log));
    const int32_t m_orig = log->orig_num_constrs;
    const int32_t rows = log->num_rows;
    const int32_t q_rows = log->presolved_num_constrs;
    EnvArray<double> dual;
    KSM_TRY(dual.reserve(env, rows));
    double *y = dual.data();
    // The records and the presolved model hold a '>' row negated, as the
    // model data store it: its dual changes sign on the way in and stays
    // so.  Rows that presolve added have no start dual.
    for (int32_t i = 0; i < rows; i++)
        y[i] = i < m_orig ? (model_row_negated(data, i) ? -1.0 : 1.0) * start[i] : 0.0;
    for (int32_t i = 0; i < q_rows; i++) out[i] = 0.0;
    int32_t first = 0;
    while (first < log->num_array_records) {
        const int32_t type = log->array_types[first];
        if (type == REDREC_SUBST_COL || type == REDREC_PARALLEL_ROW_EQ ||
            type == REDREC_RANGED_ROW)
            break;
        first++;
    }
    for (int32_t p = first; p < log->num_array_records; p++) {
        const void *payload = log->array_payloads[p];
        switch (log->array_types[p]) {
        case REDREC_PARALLEL_ROW_EQ: {
            const RedParallelRowEq *r = static_cast<const RedParallelRowEq *>(payload);
            if (r->ratio != 0.0) add_row_dual(y, rows, r->row, r->parallel_row, r->ratio);
            break;
        }
        case REDREC_RANGED_ROW: {
            const RedRangedRow *r = static_cast<const RedRangedRow *>(payload);
            if (r->ratio != 0.0) add_row_dual(y, rows, r->kept_row, r->removed_row, r->ratio);
            break;
        }
        case REDREC_SUBST_COL: {
            // Only the full form names the row of the substitution.
            if (record_of_payload(payload)->form != REDREC_FORM_FULL) break;
            const RedSubstCol *r = static_cast<const RedSubstCol *>(payload);
            if (r->row < 0 || r->row >= rows) break;
            if ((r->m == -2 && r->pivot > 0.0) || (r->m == -1 && r->pivot < 0.0))
                y[r->row] = -y[r->row];
            break;
        }
        default: break;
        }
    }
    for (int32_t i = 0; i < rows; i++) {
        const int32_t q = log->row_map[i];
        if (q >= 0 && q < q_rows) out[q] = y[i];
    }
    return 0;
}
