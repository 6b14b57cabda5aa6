// The writers of reduction records on a PresolveModel's list that copy
// their arguments or one column's data: fixed columns, one-term
// substitutions, merges, bounds, affine columns, cancellation, pairs,
// splits, symmetry classes, parallel rows, sparsification, bilinear
// substitutions and nonlinear definitions.  The writers that walk rows of
// the linked form are in reduction_writers_rows.cpp.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"

namespace {

// Picks the record form for the writers that have both. The answer belongs to the whole log, so
// type 1 and the pair substitution ask here instead of taking the form from their callers.
int form_of(const PresolveModel *pm) {
    return reduction_log_primal_only(pm) ? REDREC_FORM_SHORT : REDREC_FORM_FULL;
}

// Reserves a block in the log's arena and sets up its head, but does not link it. Until
// redrec_push runs, the record is not on the list, so a writer that fails here leaves the list as
// it was. The form defaults to full, which is also what the types with a single form carry.
template <typename Payload>
int take(Env *env, PresolveModel *pm, int32_t type, RecordSize size, RecordBlock *b,
         int32_t form = REDREC_FORM_FULL) {
    return redrec_take<Payload>(env, &pm->reductions.arena, pm->reductions.arena_size, type, form, size, b);
}

// The fixed-size records: take, fill through the payload, push.
template <typename Payload, typename Fill>
int write_fixed(Env *env, PresolveModel *pm, int32_t type, Fill fill,
                int32_t form = REDREC_FORM_FULL) {
    // The fill callback runs between take and push, so the record is complete when it joins the
    // list. Payload must have no arrays, since the size asked for covers just the fixed fields.
    RecordBlock b;
    KSM_TRY(take<Payload>(env, pm, type, RecordSize::of<Payload>(), &b, form));
    fill(b.payload<Payload>());
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// True when the column has a diagonal term or at least one off-diagonal partner in the quadratic
// objective. The diag and count arrays may each be null, hence the test before each lookup.
bool has_q_terms(const PresolveModel *pm, int32_t column) {
    return (pm->qobj.diag != nullptr && pm->qobj.diag[column] != 0.0) ||
           (pm->qobj.count != nullptr && pm->qobj.count[column] > 0);
}

// A model without column flags has no piecewise-linear columns, so a null col_flags answers false.
bool has_pwl(const PresolveModel *pm, int32_t column) {
    return pm->col_flags != nullptr && (pm->col_flags[column] & COLFLAG_PWL) != 0;
}

// Copies count elements; nothing for a null source or no count.
template <typename T>
void copy_n(T *to, const T *from, int64_t count) {
    // memcpy must not be handed a null pointer even for zero bytes, and
    // reduction_log_subst_product does pass null linear arrays with a count of 0.
    if (to != nullptr && from != nullptr && count > 0)
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(T));
}

// A general-constraint record of n groups of one term each, its arrays
// carved from the block (the starts with one spare entry at the end); the
// caller fills them and pushes the record.  0, 10003 or 10001.
int take_groups(Env *env, PresolveModel *pm, int32_t n, RecordBlock *b, RedGroups **out) {
    // Zero groups are accepted: the record then has one entry in starts and four empty arrays.
    if (n < 0) return ERR_INVALID_ARGUMENT;
    // n + 1 is formed in 64 bits, so the largest int32 n does not overflow. With int32 arrays
    // padded to 8 bytes, n = 2 needs 16 + 8 + 8 bytes for the three integer arrays and 16 + 16 for
    // the doubles, 64 in all.
    KSM_TRY(take<RedGroups>(env, pm, REDREC_GENCONSTR,
                            RecordSize::of<RedGroups>()
                                .array<int32_t>(static_cast<int64_t>(n) + 1)
                                .array<int32_t>(n)
                                .array<int32_t>(n)
                                .array<double>(n)
                                .array<double>(n),
                            b));
    RedGroups *p = b->payload<RedGroups>();
    p->n = n;
    p->num_terms = n;
    // The carves repeat the order and lengths of the size request above. Change the two together,
    // or an array lands on space that was counted for another one.
    p->starts = b->carve<int32_t>(static_cast<int64_t>(n) + 1);
    p->group_rows = b->carve<int32_t>(n);
    p->term_cols = b->carve<int32_t>(n);
    p->term_coefs = b->carve<double>(n);
    p->group_constants = b->carve<double>(n);
    *out = p;
    return 0;
}

}  // namespace

// Passes the range of substitution factor magnitudes from a column to the one that replaces it.
// The range of `from`, scaled by |factor|, is joined to that of `to`, which can therefore widen
// but not shrink. Example: `from` has [0.5, 2] and factor is -4, giving 2 and 8; if `to` held [1,
// 1], its minimum stays 1 and its maximum becomes 8.
void redrec_tighten_factor(PresolveModel *pm, int32_t from, int32_t to, double factor) {
    const double f = std::fabs(factor);
    const double lo = pm->col_subst_min_factor[from] * f;
    const double hi = pm->col_subst_max_factor[from] * f;
    if (lo < pm->col_subst_min_factor[to]) pm->col_subst_min_factor[to] = lo;
    if (hi > pm->col_subst_max_factor[to]) pm->col_subst_max_factor[to] = hi;
}

// Records a column fixed at value and counts it as removed. The full form reads the column's
// entries, bounds and objective from the model, so call this while they are still in place. The
// short form needs just the index and the value.
int reduction_log_fix_col(Env *env, PresolveModel *pm, int32_t column, double value) {
    const int form = form_of(pm);
    if (form == REDREC_FORM_SHORT) {
        KSM_TRY(write_fixed<RedFixColShort>(
            env, pm, REDREC_FIX_COL,
            [&](RedFixColShort *p) {
                p->column = column;
                p->value = value;
            },
            REDREC_FORM_SHORT));
        // Counted after the record is written, so a failed write does not disturb the count.
        pm->counts.cols_removed++;
        return 0;
    }
    int64_t n = 0;
    // First of two passes over the column: this one sizes the block, the second fills it. A
    // negative column index marks a dead node. Both passes must skip the same nodes, because the
    // arrays hold exactly n entries.
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) n++;
    work_counter_charge(pm->work, 3.0 * static_cast<double>(n));
    RecordBlock b;
    KSM_TRY(take<RedFixCol>(env, pm, REDREC_FIX_COL,
                            RecordSize::of<RedFixCol>().array<int32_t>(n).array<double>(n), &b));
    RedFixCol *p = b.payload<RedFixCol>();
    const double lb = pm->col_lb[column];
    const double ub = pm->col_ub[column];
    p->column = column;
    p->value = value;
    p->obj = pm->col_obj[column];
    // The narrow-interval test comes first because a fixed column would also satisfy one of the
    // comparisons below it. With bounds [0, 5], value 0 gives LOWER, 5 gives UPPER and 3 gives
    // BETWEEN; with bounds [2, 2], value 2 gives FIXED.
    if (ub - lb < 1e-10)
        p->bound_side = REDSIDE_FIXED;
    else if (value <= lb)
        p->bound_side = REDSIDE_LOWER;
    else if (value >= ub)
        p->bound_side = REDSIDE_UPPER;
    else
        p->bound_side = REDSIDE_BETWEEN;
    p->n = static_cast<int32_t>(n);
    p->rows = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t k = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        // Same filter as in the counting pass; without it k could run past n.
        if (e->column < 0) continue;
        p->rows[k] = e->row;
        p->coefs[k] = e->value;
        k++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.cols_removed++;
    return 0;
}

// Companion of reduction_log_fix_col for the quadratic objective. It returns 0 without a record
// when the log is primal-only or the column has no quadratic terms. The value serves just to
// choose the bound side and is not stored, and the removed-column count is left to the companion.
int reduction_log_fix_col_q(Env *env, PresolveModel *pm, int32_t column, double value) {
    if (form_of(pm) == REDREC_FORM_SHORT || !has_q_terms(pm, column)) return 0;
    const bool diag = pm->qobj.diag != nullptr && pm->qobj.diag[column] != 0.0;
    // Without an index array there are no partners to copy, so the off-diagonal count is taken as
    // 0.
    const int64_t off = pm->qobj.count != nullptr && pm->qobj.index != nullptr ? pm->qobj.count[column] : 0;
    const int64_t n = (diag ? 1 : 0) + (off > 0 ? off : 0);
    work_counter_charge(pm->work, 2.0 * static_cast<double>(n));
    RecordBlock b;
    KSM_TRY(take<RedFixColQ>(env, pm, REDREC_FIX_COL_Q,
                             RecordSize::of<RedFixColQ>().array<int32_t>(n).array<double>(n),
                             &b));
    RedFixColQ *p = b.payload<RedFixColQ>();
    p->column = column;
    // There is no separate case for a fixed column here: with bounds [2, 2] and value 2 the first
    // test holds and the side is LOWER. A value strictly between the bounds gives 0, not
    // REDSIDE_BETWEEN.
    if (value <= pm->col_lb[column])
        p->bound_side = REDSIDE_LOWER;
    else if (value >= pm->col_ub[column])
        p->bound_side = REDSIDE_UPPER;
    else
        p->bound_side = 0;
    p->n = static_cast<int32_t>(n);
    p->partners = b.carve<int32_t>(n);
    p->values = b.carve<double>(n);
    int64_t k = 0;
    // The diagonal goes first under the column's own index, so a reader can tell it from a partner
    // by comparing partners[0] with column. A diagonal term and two partners give n = 3.
    if (diag) {
        p->partners[k] = column;
        p->values[k] = pm->qobj.diag[column];
        k++;
    }
    for (int64_t t = 0; t < off; t++) {
        // The position is computed in 64 bits before the offset is added.
        const int64_t at = static_cast<int64_t>(pm->qobj.start[column]) + t;
        p->partners[k] = pm->qobj.index[at];
        p->values[k] = pm->qobj.value[at];
        k++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

namespace {

// A one-term short type-2 record in a taken block.
void fill_single(RecordBlock *b, int32_t column, int32_t other, double factor,
                 double constant) {
    // States column = constant + factor * other. The block must have been taken with
    // single_size(), whose two arrays are carved here in the same order.
    RedSubstColShort *p = b->payload<RedSubstColShort>();
    p->column = column;
    p->constant = constant;
    p->n = 1;
    p->columns = b->carve<int32_t>(1);
    p->coefs = b->carve<double>(1);
    p->columns[0] = other;
    p->coefs[0] = factor;
}

// Shared by write_single and the pair writer so that the space they request matches what
// fill_single carves.
RecordSize single_size() {
    return RecordSize::of<RedSubstColShort>().array<int32_t>(1).array<double>(1);
}

// Writes and links the record but touches neither the counters nor the factor ranges; the two
// public wrappers below each add their own part.
int write_single(Env *env, PresolveModel *pm, int32_t column, int32_t other, double factor,
                 double constant) {
    RecordBlock b;
    KSM_TRY(take<RedSubstColShort>(env, pm, REDREC_SUBST_COL, single_size(), &b,
                                   REDREC_FORM_SHORT));
    fill_single(&b, column, other, factor, constant);
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

}  // namespace

// Leaves cols_removed alone and passes the factor range on to the replacing column. The counted
// variant does the reverse: it counts the column and leaves the ranges as they are.
int reduction_log_subst_col_single(Env *env, PresolveModel *pm, int32_t column, int32_t other,
                                   double factor, double constant) {
    KSM_TRY(write_single(env, pm, column, other, factor, constant));
    if (factor != 1.0) redrec_tighten_factor(pm, column, other, factor);
    return 0;
}

int reduction_log_subst_col_single_counted(Env *env, PresolveModel *pm, int32_t column,
                                           int32_t other, double factor, double constant) {
    KSM_TRY(write_single(env, pm, column, other, factor, constant));
    pm->counts.cols_removed++;
    return 0;
}

// Two columns leave through one shared row, each replaced by its factor times a receiving column.
// The short form splits this into two independent one-term records and drops the row and its two
// coefficients. The full form keeps everything in one record and reads both columns from the
// model, so they must still be linked when this is called.
int reduction_log_subst_pair(Env *env, PresolveModel *pm, int32_t row, int32_t col1,
                             int32_t recv1, double factor1, int32_t col2, int32_t recv2,
                             double factor2, double coef1, double coef2) {
    if (form_of(pm) == REDREC_FORM_SHORT) {
        // Both blocks are taken before either is linked, so that a failure
        // leaves the list as it was.
        RecordBlock b1;
        RecordBlock b2;
        KSM_TRY(take<RedSubstColShort>(env, pm, REDREC_SUBST_COL, single_size(), &b1,
                                       REDREC_FORM_SHORT));
        KSM_TRY(take<RedSubstColShort>(env, pm, REDREC_SUBST_COL, single_size(), &b2,
                                       REDREC_FORM_SHORT));
        // The constants are 0 because each column is a pure multiple of its receiver. Pushing col1
        // first means that a walk from the newest record meets col2 before col1.
        fill_single(&b1, col1, recv1, factor1, 0.0);
        fill_single(&b2, col2, recv2, factor2, 0.0);
        redrec_push(&pm->reductions.records, b1.rec);
        redrec_push(&pm->reductions.records, b2.rec);
        // Two rows and two columns for the two records, one row back: the
        // two columns went through one row.
        pm->counts.rows_removed += 1;
        pm->counts.cols_removed += 2;
        redrec_tighten_factor(pm, col1, recv1, factor1);
        redrec_tighten_factor(pm, col2, recv2, factor2);
        return 0;
    }
    int64_t len1 = 0;
    int64_t len2 = 0;
    // The shared row is left out of both lengths; its coefficients are kept apart in coef1 and
    // coef2.
    for (const PresolveNode *e = pm->col_head[col1]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && e->row != row) len1++;
    for (const PresolveNode *e = pm->col_head[col2]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && e->row != row) len2++;
    work_counter_charge(pm->work, 4.0 * static_cast<double>(len1 + len2));
    const int64_t n = len1 + len2;
    RecordBlock b;
    KSM_TRY(take<RedAggDouble>(env, pm, REDREC_AGG_DOUBLE,
                               RecordSize::of<RedAggDouble>().array<int32_t>(n).array<double>(n),
                               &b));
    RedAggDouble *p = b.payload<RedAggDouble>();
    p->row = row;
    p->len1 = static_cast<int32_t>(len1);
    p->len2 = static_cast<int32_t>(len2);
    p->col1 = col1;
    p->col2 = col2;
    p->recv1 = recv1;
    p->recv2 = recv2;
    p->factor1 = factor1;
    p->factor2 = factor2;
    p->coef1 = coef1;
    p->coef2 = coef2;
    p->obj1 = pm->col_obj[col1];
    p->obj2 = pm->col_obj[col2];
    p->ub1 = pm->col_ub[col1];
    p->ub2 = pm->col_ub[col2];
    // One pair of arrays serves both columns, and len1 is the split point. If col1 has live
    // entries in rows 3, 7, 9 and col2 in rows 3, 5, with row = 3, then len1 = 2, len2 = 1 and
    // rows holds 7, 9, 5 when the lists run in that order.
    p->rows = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t k = 0;
    // col1 must be walked before col2, because the reader finds the second column's entries from
    // position len1 on.
    for (int32_t c : {col1, col2}) {
        for (const PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || e->row == row) continue;
            p->rows[k] = e->row;
            p->coefs[k] = e->value;
            k++;
        }
    }
    redrec_push(&pm->reductions.records, b.rec);
    // Same counter and range updates as in the short form, so the model's totals do not depend on
    // the form of the log.
    pm->counts.rows_removed += 1;
    pm->counts.cols_removed += 2;
    redrec_tighten_factor(pm, col1, recv1, factor1);
    redrec_tighten_factor(pm, col2, recv2, factor2);
    return 0;
}

// The bounds come from the caller, not from the model, so they can be those from before the merge.
// They matter because a merged value can have several splits: with ratio 2, kept in [0, 4] and
// removed in [0, 2], the value 5 is both 3 + 2 * 1 and 1 + 2 * 2.
int reduction_log_merge_cols(Env *env, PresolveModel *pm, int32_t kept, int32_t removed,
                             double lb_kept, double lb_removed, double ub_kept,
                             double ub_removed, double ratio, int32_t int_mode) {
    KSM_TRY(write_fixed<RedParallelMerge>(env, pm, REDREC_PARALLEL_MERGE,
                                          [&](RedParallelMerge *p) {
                                              p->kept = kept;
                                              p->removed = removed;
                                              p->lb_kept = lb_kept;
                                              p->lb_removed = lb_removed;
                                              p->ub_kept = ub_kept;
                                              p->ub_removed = ub_removed;
                                              p->ratio = ratio;
                                              p->int_mode = int_mode;
                                          }));
    pm->counts.cols_removed++;
    return 0;
}

int reduction_log_parallel_row_eq(Env *env, PresolveModel *pm, int32_t row,
                                  int32_t parallel_row, double ratio) {
    // Under MIP presolve the call succeeds without writing a record, and the caller gets the same
    // 0 as after a write. The test is on the load mode itself, not on form_of.
    if (pm->load.mip_presolve != 0) return 0;
    return write_fixed<RedParallelRowEq>(env, pm, REDREC_PARALLEL_ROW_EQ,
                                         [&](RedParallelRowEq *p) {
                                             p->row = row;
                                             p->parallel_row = parallel_row;
                                             p->ratio = ratio;
                                         });
}

// Records that a bound of col_c follows from col_a through row_b. The coefficients are stored as
// given; what is read from the model is the column's piecewise-linear flag and, when that is set,
// its bounds.
int reduction_log_agg_bound(Env *env, PresolveModel *pm, int32_t flags, int32_t col_a,
                            int32_t col_c, int32_t row_b, double alpha, double beta,
                            double gamma) {
    const bool pwl = has_pwl(pm, col_c);
    return write_fixed<RedAggBound>(env, pm, REDREC_AGG_BOUND, [&](RedAggBound *p) {
        // The flag is or-ed in above the side bits, so 1 becomes 9 and 2 becomes 10, and a reader
        // must mask it off before comparing sides.
        p->flags = pwl ? (flags | REDREC_KIND_PWL) : flags;
        p->col_a = col_a;
        p->col_c = col_c;
        p->row_b = row_b;
        p->alpha = alpha;
        p->beta = beta;
        p->gamma = gamma;
        // Tests the stored flags, so a caller that already set the piecewise-linear bit gets the
        // bounds too. Without the bit lb_c and ub_c are not filled, and a reader must check it
        // before using them.
        if ((p->flags & REDREC_KIND_PWL) != 0) {
            p->lb_c = pm->col_lb[col_c];
            p->ub_c = pm->col_ub[col_c];
        }
    });
}

// Stores the new bound and the row it came from, not the bound it replaces. The model's bounds are
// neither read nor changed here.
int reduction_log_bound_change(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                               int32_t kind, double coef, double bound) {
    const bool pwl = has_pwl(pm, column);
    return write_fixed<RedBoundChange>(env, pm, REDREC_BOUND_CHANGE, [&](RedBoundChange *p) {
        p->column = column;
        p->row = row;
        // An upper bound on a piecewise-linear column is stored as 2 | 8 = 10.
        p->kind = pwl ? (kind | REDREC_KIND_PWL) : kind;
        p->coef = coef;
        p->bound = bound;
    });
}

// With scale 2 and offset 3, a new value of 4 maps back to 2 * 4 + 3 = 11. The column stays in the
// model under its index, so no counter moves.
int reduction_log_push_col_affine(Env *env, PresolveModel *pm, int32_t column, double offset,
                                  double scale) {
    return write_fixed<RedColAffine>(env, pm, REDREC_COL_AFFINE, [&](RedColAffine *p) {
        p->column = column;
        p->offset = offset;
        p->scale = scale;
    });
}

// With s = 1, t = -2 and c = 5, the values a = 3 and b = 1 give the original a as 3 - 2 + 5 = 6.
// The b in this formula must already have its own value when the record is undone.
int reduction_log_cancel(Env *env, PresolveModel *pm, int32_t col_a, int32_t col_b, double s,
                         double t, double c) {
    return write_fixed<RedCancel>(env, pm, REDREC_CANCEL, [&](RedCancel *p) {
        p->col_a = col_a;
        p->col_b = col_b;
        p->s = s;
        p->t = t;
        p->c = c;
    });
}

// Must follow a substitution that counted this column, since it takes that count back. The factor
// is stored as given, so the caller passes the magnitude, not the signed coefficient.
int reduction_log_agg_pair(Env *env, PresolveModel *pm, int32_t row, int32_t column,
                           double factor) {
    KSM_TRY(write_fixed<RedAggPair>(env, pm, REDREC_AGG_PAIR, [&](RedAggPair *p) {
        p->row = row;
        p->column = column;
        p->factor = factor;
    }));
    // The column stays in the model: the substitution written just before
    // counted it as removed.
    pm->counts.cols_removed--;
    return 0;
}

// Stores the two column indices and changes no counter.
int reduction_log_split_col(Env *env, PresolveModel *pm, int32_t pos_col, int32_t neg_col) {
    return write_fixed<RedSplitCol>(env, pm, REDREC_SPLIT_COL, [&](RedSplitCol *p) {
        p->pos_col = pos_col;
        p->neg_col = neg_col;
    });
}

// With mult = -0.5 and row values 4 and 2, postsolve makes the first row's value 4 - 0.5 * 2 = 3.
int reduction_log_sparsify(Env *env, PresolveModel *pm, int32_t row1, int32_t row2,
                           double mult) {
    return write_fixed<RedSparsify>(env, pm, REDREC_SPARSIFY, [&](RedSparsify *p) {
        p->row1 = row1;
        p->row2 = row2;
        p->mult = mult;
    });
}

// Copies the class in the order given, so the caller's array may be released afterwards. The check
// here rejects a negative n; a class of at least two columns is for the caller to ensure.
int reduction_log_symmetry(Env *env, PresolveModel *pm, int32_t class_index, int32_t n,
                           const int32_t *cols) {
    if (n < 0) return ERR_INVALID_ARGUMENT;
    RecordBlock b;
    KSM_TRY(take<RedSymmetry>(env, pm, REDREC_SYMMETRY,
                              RecordSize::of<RedSymmetry>().array<int32_t>(n), &b));
    RedSymmetry *p = b.payload<RedSymmetry>();
    p->class_index = class_index;
    p->n = n;
    p->columns = b.carve<int32_t>(n);
    copy_n(p->columns, cols, n);
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// cols and coefs list the f known entries first and the m removed ones after them, while lbs and
// ubs cover the removed ones alone. So lbs[k] belongs to columns[f + k]: with f = 2 and m = 1,
// lbs[0] is the bound of columns[2].
int reduction_log_parallel_rows(Env *env, PresolveModel *pm, int32_t f, int32_t m, double rhs,
                                const int32_t *cols, const double *coefs, const double *lbs,
                                const double *ubs) {
    if (f < 0 || m < 0) return ERR_INVALID_ARGUMENT;
    // Widened before adding, since two valid int32 counts can sum to more than an int32 holds.
    const int64_t all = static_cast<int64_t>(f) + m;
    RecordBlock b;
    KSM_TRY(take<RedParallelRows>(env, pm, REDREC_PARALLEL_ROWS,
                                  RecordSize::of<RedParallelRows>()
                                      .array<int32_t>(all)
                                      .array<double>(all)
                                      .array<double>(m)
                                      .array<double>(m),
                                  &b));
    RedParallelRows *p = b.payload<RedParallelRows>();
    p->f = f;
    p->m = m;
    p->rhs = rhs;
    p->columns = b.carve<int32_t>(all);
    p->coefs = b.carve<double>(all);
    p->lbs = b.carve<double>(m);
    p->ubs = b.carve<double>(m);
    copy_n(p->columns, cols, all);
    copy_n(p->coefs, coefs, all);
    copy_n(p->lbs, lbs, m);
    copy_n(p->ubs, ubs, m);
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// Records a column as a constant plus linear and product terms. With constant 1, a term 2 * x at x
// = 3 and a term 0.5 * y * z at y = 4, z = 2, the column is 1 + 6 + 4 = 11. Either group may be
// empty.
int reduction_log_subst_bilinear(Env *env, PresolveModel *pm, int32_t column, double constant,
                                 int32_t n_lin, const int32_t *lin_cols,
                                 const double *lin_coefs, int32_t n_bil, const int32_t *bil_col1,
                                 const int32_t *bil_col2, const double *bil_coefs) {
    if (n_lin < 0 || n_bil < 0) return ERR_INVALID_ARGUMENT;
    RecordBlock b;
    KSM_TRY(take<RedSubstBilinear>(env, pm, REDREC_SUBST_BILINEAR,
                                   RecordSize::of<RedSubstBilinear>()
                                       .array<int32_t>(n_lin)
                                       .array<int32_t>(n_bil)
                                       .array<int32_t>(n_bil)
                                       .array<double>(n_lin)
                                       .array<double>(n_bil),
                                   &b));
    RedSubstBilinear *p = b.payload<RedSubstBilinear>();
    p->column = column;
    p->n_lin = n_lin;
    p->n_bil = n_bil;
    p->constant = constant;
    // The integer arrays come first and the doubles after them, which is neither the parameter
    // order nor the order of the copies below. It has to agree with the size request above, where
    // n_lin and n_bil lengths alternate.
    p->lin_cols = b.carve<int32_t>(n_lin);
    p->bil_col1 = b.carve<int32_t>(n_bil);
    p->bil_col2 = b.carve<int32_t>(n_bil);
    p->lin_coefs = b.carve<double>(n_lin);
    p->bil_coefs = b.carve<double>(n_bil);
    copy_n(p->lin_cols, lin_cols, n_lin);
    copy_n(p->lin_coefs, lin_coefs, n_lin);
    copy_n(p->bil_col1, bil_col1, n_bil);
    copy_n(p->bil_col2, bil_col2, n_bil);
    copy_n(p->bil_coefs, bil_coefs, n_bil);
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// One product and no linear part. The addresses of the by-value parameters act as arrays of length
// one, which works because the callee copies them into the record before it returns.
int reduction_log_subst_product(Env *env, PresolveModel *pm, int32_t column, int32_t col_i,
                                int32_t col_j, double coef, double constant) {
    return reduction_log_subst_bilinear(env, pm, column, constant, 0, nullptr, nullptr, 1, &col_i,
                                        &col_j, &coef);
}

// The three arrays run in parallel, one entry per node. The parents are stored ahead of the data,
// although they come last in the call, to keep the integer arrays together.
int reduction_log_genconstr_b(Env *env, PresolveModel *pm, int32_t column, int32_t n,
                              const int32_t *opcodes, const double *data,
                              const int32_t *parents) {
    if (n < 0) return ERR_INVALID_ARGUMENT;
    RecordBlock b;
    KSM_TRY(take<RedGenconstrB>(
        env, pm, REDREC_GENCONSTR_B,
        RecordSize::of<RedGenconstrB>().array<int32_t>(n).array<int32_t>(n).array<double>(n),
        &b));
    RedGenconstrB *p = b.payload<RedGenconstrB>();
    p->column = column;
    p->n = n;
    p->opcodes = b.carve<int32_t>(n);
    p->parents = b.carve<int32_t>(n);
    p->data = b.carve<double>(n);
    copy_n(p->opcodes, opcodes, n);
    copy_n(p->parents, parents, n);
    copy_n(p->data, data, n);
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// Each term becomes a group of its own, so a plain list of columns fits the grouped layout. cols
// must hold n entries; a null coefs stands for a weight of 1 on each term.
int reduction_log_genconstr(Env *env, PresolveModel *pm, int32_t column, int32_t kind,
                            int32_t flag, double start_value, int32_t n, const int32_t *cols,
                            const double *coefs) {
    RecordBlock b;
    RedGroups *p = nullptr;
    KSM_TRY(take_groups(env, pm, n, &b, &p));
    p->column = column;
    // Kind 4 with flag 1 gives 4 | 1 << 3 = 12; a reader gets them back as 12 & 7 = 4 and 12 >> 3
    // = 1. The mask keeps stray high bits of kind out of the flag.
    p->kind_word = (kind & REDGROUP_KIND_MASK) | (flag << REDGROUP_FLAG_SHIFT);
    p->start_value = start_value;
    // Runs to n inclusive so that the closing entry is set as well: for n = 3 the starts are 0, 1,
    // 2, 3, and group g covers the terms from starts[g] up to starts[g + 1].
    for (int32_t g = 0; g <= n; g++) p->starts[g] = g;
    for (int32_t g = 0; g < n; g++) {
        // No row stands behind these groups, and -1 cannot be mistaken for a row index.
        p->group_rows[g] = -1;
        p->term_cols[g] = cols[g];
        p->term_coefs[g] = coefs != nullptr ? coefs[g] : 1.0;
        p->group_constants[g] = 0.0;
    }
    redrec_push(&pm->reductions.records, b.rec);
    // Raised when the defined column carries a linear or quadratic objective term. It is not
    // cleared in the other case, so one such column is enough to keep it set.
    if (pm->col_obj[column] != 0.0 || has_q_terms(pm, column)) pm->gencon.record_flag = 1;
    return 0;
}

// Stores a nonlinear expression in the same layout as the grouped rules. Readers must check for
// REDGROUP_NL_EXPR before using starts as offsets, since here it holds parent indices.
int reduction_log_genconstr_groups(Env *env, PresolveModel *pm, int32_t column, int32_t flag,
                                   int32_t n, const int32_t *parents, const int32_t *opcodes,
                                   const double *data) {
    RecordBlock b;
    RedGroups *p = nullptr;
    KSM_TRY(take_groups(env, pm, n, &b, &p));
    p->column = column;
    p->kind_word = REDGROUP_NL_EXPR | (flag << REDGROUP_FLAG_SHIFT);
    p->start_value = 0.0;
    // The expression's parents in the starts (one spare entry at the end),
    // its opcodes in the term columns and its data in the coefficients.
    copy_n(p->starts, parents, n);
    // Here the extra entry does not close a range; it is set so that the array has no unfilled
    // element.
    p->starts[n] = 0;
    copy_n(p->term_cols, opcodes, n);
    copy_n(p->term_coefs, data, n);
    for (int32_t g = 0; g < n; g++) {
        p->group_rows[g] = 0;
        p->group_constants[g] = 0.0;
    }
    redrec_push(&pm->reductions.records, b.rec);
    if (pm->col_obj[column] != 0.0 || has_q_terms(pm, column)) pm->gencon.record_flag = 1;
    // Keeps the largest node count among the expressions written through this function.
    if (n > pm->gencon.max_nodes) pm->gencon.max_nodes = n;
    return 0;
}
