// Crush of sparse rows (cuts, lazy constraints) into the presolved space:
// the row over original columns is rewritten record by record, oldest
// first, until it is a row over presolved columns plus a constant.
//
// The row's coefficients live in the caller's dense work vector, one entry
// per PresolveModel column, where CRUSH_EMPTY marks a column that is not in
// the row; the row's column list and its list of records to apply are the
// call's own, so that threads with their own dense vectors crush through
// one log at once.  Every way out resets the entries of the row's columns
// to CRUSH_EMPTY.
#include "presolve/postsolve/crush.h"

#include <cmath>
#include <cstring>

#include "presolve/postsolve/crush_internal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// How a walk finds its records and reads a substitution.
enum RowWalkKind {
    // The records of the row's columns through the column chains; short
    // substitutions; coefficients at most 1e-13 count as zero.
    ROW_WALK_CHAINS,
    // Every record of the log; full substitutions and the two-column
    // aggregation; coefficients at most 1e-10 count as zero.
    ROW_WALK_ALL,
};

// At most this many joined records are inserted one by one into the
// untaken part of the record list; more are sorted in with it.
constexpr int64_t ROW_WALK_INSERT_LIMIT = 15;

struct RowWalk {
    Env *env;
    ReductionLog *log;
    RowWalkKind kind;
    double zero_tol;
    double *dense;
    const int32_t *cmap;  // crush column map
    EnvArray<int32_t> cols;  // the row's columns, each once
    int64_t num_cols = 0;
    EnvArray<int32_t> recs;  // record positions to apply (chain walk)
    int64_t num_recs = 0;
    double constant = 0.0;
};

int walk_push_rec(RowWalk *w, int32_t p) {
    KSM_TRY(w->recs.grow(w->env, w->num_recs + 1));
    w->recs[w->num_recs++] = p;
    return 0;
}

// Appends the records of column j's chain that are newer than position
// after (-1: the whole chain).
int walk_push_chain(RowWalk *w, int32_t j, int32_t after) {
    if (w->kind != ROW_WALK_CHAINS) return 0;
    for (int32_t p = w->log->col_first_record[j]; p >= 0; p = w->log->record_next_same_col[p])
        if (p > after) KSM_TRY(walk_push_rec(w, p));
    return 0;
}

// Adds v to column j's coefficient.  A column not yet in the row joins it
// (a derived column refuses the row), and with it the records of its
// chain newer than position p.  A sum that lands exactly on the empty
// marker is stored as the zero it stands for.
int walk_add(RowWalk *w, int32_t j, double v, int32_t p) {
    double *dense = w->dense;
    if (dense[j] == CRUSH_EMPTY) {
        if (w->cmap[j] == CRUSH_DERIVED) return CRUSH_REFUSED;
        KSM_TRY(w->cols.grow(w->env, w->num_cols + 1));
        w->cols[w->num_cols++] = j;
        dense[j] = 0.0;
        KSM_TRY(walk_push_chain(w, j, p));
    }
    const double sum = dense[j] + v;
    dense[j] = sum == CRUSH_EMPTY ? 0.0 : sum;
    return 0;
}

void walk_reset(RowWalk *w) {
    for (int64_t k = 0; k < w->num_cols; k++) w->dense[w->cols[k]] = CRUSH_EMPTY;
    w->num_cols = 0;
}

bool in_row(const RowWalk *w, int32_t j) {
    return j >= 0 && j < w->log->num_cols && w->dense[j] != CRUSH_EMPTY;
}

// Applies the record at position p to the row.
int walk_apply(RowWalk *w, int32_t p) {
    const ReductionLog *log = w->log;
    const int32_t type = log->array_types[p];
    const void *payload = log->array_payloads[p];
    double *dense = w->dense;
    switch (type) {
    case REDREC_FIX_COL: {
        const RedFixColShort *r = static_cast<const RedFixColShort *>(payload);
        if (!in_row(w, r->column)) return 0;
        w->constant += r->value * dense[r->column];
        dense[r->column] = 0.0;
        return 0;
    }
    case REDREC_SUBST_COL: {
        const SubstTerms t = subst_terms(payload);
        if (!in_row(w, t.col)) return 0;
        const double k = dense[t.col];
        if (std::fabs(k) <= w->zero_tol) return 0;
        w->constant += t.constant * k;
        dense[t.col] = 0.0;
        for (int32_t i = 0; i < t.n; i++) KSM_TRY(walk_add(w, t.cols[i], t.factors[i] * k, p));
        return 0;
    }
    case REDREC_COL_AFFINE: {
        const RedColAffine *r = static_cast<const RedColAffine *>(payload);
        if (!in_row(w, r->column)) return 0;
        const double k = dense[r->column];
        w->constant += r->offset * k;
        const double scaled = k * r->scale;
        dense[r->column] = scaled == CRUSH_EMPTY ? 0.0 : scaled;
        return 0;
    }
    case REDREC_CANCEL: {
        const RedCancel *r = static_cast<const RedCancel *>(payload);
        if (!in_row(w, r->col_a)) return 0;
        const double k = dense[r->col_a];
        if (std::fabs(k) <= w->zero_tol) return 0;
        const double scaled = r->s * k;
        dense[r->col_a] = scaled == CRUSH_EMPTY ? 0.0 : scaled;
        w->constant += r->c * k;
        return walk_add(w, r->col_b, r->t * k, p);
    }
    case REDREC_SYMMETRY: {
        // Only the chain walk merges a class of symmetric columns; the walk
        // over every record leaves the row over them as it is.
        if (w->kind != ROW_WALK_CHAINS) return 0;
        const RedSymmetry *r = static_cast<const RedSymmetry *>(payload);
        if (r->class_index < 0 || r->class_index >= log->num_cols) return CRUSH_REFUSED;
        double sum = 0.0;
        for (int32_t i = 0; i < r->n; i++) {
            const int32_t j = r->columns[i];
            if (j == r->class_index || !in_row(w, j)) continue;
            sum += dense[j];
            dense[j] = 0.0;
        }
        if (sum == 0.0) return 0;
        return walk_add(w, r->class_index, sum, p);
    }
    case REDREC_AGG_DOUBLE: {
        if (w->kind != ROW_WALK_ALL) return 0;
        const RedAggDouble *r = static_cast<const RedAggDouble *>(payload);
        const int32_t removed[2] = {r->col1, r->col2};
        const int32_t receiving[2] = {r->recv1, r->recv2};
        const double factor[2] = {r->factor1, r->factor2};
        for (int i = 0; i < 2; i++) {
            if (!in_row(w, removed[i])) continue;
            const double k = dense[removed[i]];
            dense[removed[i]] = 0.0;
            if (std::fabs(k) <= w->zero_tol) continue;
            KSM_TRY(walk_add(w, receiving[i], factor[i] * k, p));
        }
        return 0;
    }
    case REDREC_COL_FROM_ROWS:
    case REDREC_SUBST_BILINEAR:
    case REDREC_GENCONSTR:
    case REDREC_CRUSH:
    case REDREC_XOR:
    case REDREC_GENCONSTR_B:
        // Rows cannot pass these.  A chain walk meets only records about
        // the row's columns; a walk over every record refuses only those.
        if (w->kind == ROW_WALK_CHAINS) return CRUSH_REFUSED;
        return in_row(w, record_col(type, payload)) ? CRUSH_REFUSED : 0;
    default:
        if (type < REDREC_FIX_COL || type > REDREC_GENCONSTR_B) return CRUSH_REFUSED;
        return 0;
    }
}

// Puts the joined records recs[joined..num_recs) into order with the
// untaken, sorted records recs[next..joined).
void walk_reorder(RowWalk *w, int64_t next, int64_t joined) {
    int32_t *recs = w->recs.data();
    const int64_t tail = joined - next;
    const int64_t added = w->num_recs - joined;
    if (added == 0) return;
    if (tail == 0 || recs[joined - 1] < recs[joined]) {
        // Already in order when the joined records are (they come in runs
        // of ascending chains).
        bool sorted = true;
        for (int64_t i = joined + 1; i < w->num_recs && sorted; i++)
            sorted = recs[i - 1] < recs[i];
        if (sorted) return;
    }
    if (added < tail && added <= ROW_WALK_INSERT_LIMIT) {
        for (int64_t i = joined; i < w->num_recs; i++) {
            const int32_t v = recs[i];
            int64_t lo = next, hi = i;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (recs[mid] < v) lo = mid + 1;
                else hi = mid;
            }
            std::memmove(recs + lo + 1, recs + lo, sizeof(int32_t) * size_t(i - lo));
            recs[lo] = v;
        }
        return;
    }
    sort_int_asc(w->num_recs - next, recs + next);
}

int walk_records(RowWalk *w) {
    if (w->kind == ROW_WALK_ALL) {
        for (int32_t p = 0; p < w->log->num_array_records; p++) KSM_TRY(walk_apply(w, p));
        return 0;
    }
    sort_int_asc(w->num_recs, w->recs.data());
    for (int64_t i = 0; i < w->num_recs; i++) {
        const int64_t joined = w->num_recs;
        KSM_TRY(walk_apply(w, w->recs[i]));
        walk_reorder(w, i + 1, joined);
    }
    return 0;
}

// The crushed row: every column with a coefficient above the walk's zero
// tolerance must be a presolved column, else the row is refused.
int walk_output(RowWalk *w, int *out_count, int *out_columns, double *out_values) {
    int count = 0;
    for (int64_t k = 0; k < w->num_cols; k++) {
        const int32_t j = w->cols[k];
        const double v = w->dense[j];
        if (std::fabs(v) <= w->zero_tol) continue;
        const int32_t q = w->cmap[j];
        if (q < 0) return CRUSH_REFUSED;
        out_columns[count] = q;
        out_values[count] = v;
        count++;
    }
    *out_count = count;
    return 0;
}

int crush_row(Env *env, ReductionLog *log, RowWalkKind kind, int n, const int *columns,
              const double *values, int *out_count, double *constant, int *out_columns,
              double *out_values, double *dense) {
    if (out_count != nullptr) *out_count = 0;
    if (constant != nullptr) *constant = 0.0;
    if (log == nullptr || out_count == nullptr || constant == nullptr || dense == nullptr ||
        n < 0 || (n > 0 && (columns == nullptr || values == nullptr || out_columns == nullptr ||
                            out_values == nullptr)))
        return ERR_NULL_ARGUMENT;
    KSM_TRY(crush_col_map_prepare(env, log));
    if (kind == ROW_WALK_CHAINS) KSM_TRY(reduction_log_col_chains(env, log));
    const int32_t m = log->num_cols;
    for (int k = 0; k < n; k++)
        if (columns[k] < 0 || columns[k] >= m) return ERR_INDEX_OUT_OF_RANGE;
    RowWalk w{};
    w.env = env;
    w.log = log;
    w.kind = kind;
    w.zero_tol = kind == ROW_WALK_CHAINS ? 1e-13 : 1e-10;
    w.dense = dense;
    w.cmap = log->crush_col_map;
    if (log->num_derived_cols > 0)
        for (int k = 0; k < n; k++)
            if (w.cmap[columns[k]] == CRUSH_DERIVED) return CRUSH_REFUSED;
    int rc = 0;
    for (int k = 0; k < n; k++) KSM_TRY_GOTO(walk_add(&w, columns[k], values[k], -1));
    KSM_TRY_GOTO(walk_records(&w));
    KSM_TRY_GOTO(walk_output(&w, out_count, out_columns, out_values));
    walk_reset(&w);
    *constant = w.constant;
    return 0;
cleanup:
    walk_reset(&w);
    *out_count = 0;
    return rc;
}

}  // namespace

bool drop_row_term(double a, double lb, double ub, double *rhs) {
    // The row holds with the column at the end of its range that makes
    // the term smallest: lb for a > 0, ub otherwise.
    const double bound = a > 0.0 ? lb : ub;
    if (std::fabs(bound) >= 1e30) return false;
    *rhs -= a * bound;
    return true;
}

void drop_tiny_coefficients(const double *lb, const double *ub, int32_t *len, double *rhs,
                            int32_t *ind, double *val, double threshold) {
    int32_t kept = 0;
    for (int32_t k = 0; k < *len; k++) {
        const double a = val[k];
        if (std::fabs(a) >= threshold) {
            ind[kept] = ind[k];
            val[kept] = a;
            kept++;
            continue;
        }
        if (!drop_row_term(a, lb[ind[k]], ub[ind[k]], rhs)) {
            *len = 0;
            *rhs = 0.0;
            return;
        }
    }
    *len = kept;
}

int crush_sparse_row(Env *env, ReductionLog *log, int n, const int *columns, const double *values,
                     int *out_count, double *constant, int *out_columns, double *out_values,
                     double *dense) {
    return crush_row(env, log, ROW_WALK_CHAINS, n, columns, values, out_count, constant,
                     out_columns, out_values, dense);
}

int crush_sparse_row_simple(Env *env, ReductionLog *log, int n, const int *columns,
                            const double *values, int *out_count, double *constant,
                            int *out_columns, double *out_values, double *dense) {
    return crush_row(env, log, ROW_WALK_ALL, n, columns, values, out_count, constant,
                     out_columns, out_values, dense);
}

int crush_sparse_row_rhs(Env *env, ReductionLog *log, int n, const int *columns,
                         const double *values, int *out_count, double *rhs, int *out_columns,
                         double *out_values, double *dense, const double *lb, const double *ub) {
    if (rhs == nullptr) {
        if (out_count != nullptr) *out_count = 0;
        return ERR_NULL_ARGUMENT;
    }
    double constant = 0.0;
    KSM_TRY(crush_sparse_row(env, log, n, columns, values, out_count, &constant, out_columns,
                             out_values, dense));
    *rhs -= constant;
    if (lb == nullptr || ub == nullptr) return 0;
    drop_tiny_coefficients(lb, ub, out_count, rhs, out_columns, out_values, 1e-10);
    if (std::fabs(*rhs) > 1e10) {
        *out_count = 0;
        *rhs = 0.0;
    }
    return 0;
}

int crush_row_workspace_reserve(Env *env, CrushRowWorkspace *workspace, int64_t size) {
    if (workspace == nullptr) return ERR_NULL_ARGUMENT;
    if (size <= workspace->size) return 0;
    KSM_TRY(workspace->dense.reserve(env, size));
    double *dense = workspace->dense.data();
    for (int64_t j = workspace->size; j < size; j++) dense[j] = CRUSH_EMPTY;
    workspace->size = size;
    return 0;
}
