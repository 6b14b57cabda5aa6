// The writers of reduction records that read the matrix from the array
// form of the working model (the form of the LP presolve loop): fixed
// columns (type 1), columns removed with their rows (type 3), forcing rows
// (type 8), column singletons substituted out through their row (type 2)
// and opposite parallel rows made one ranged row (type 15).  They
// write the records their linked-form twins write for the same model
// state.  The array form keeps the entries of removed rows and columns in
// place, so a column's entries count only in rows that are not removed
// (row_len >= 0), and a row's entries only of columns that are not
// removed (col_len >= 0); a killed entry has index -1 in either copy.
#include <cmath>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"

namespace {

// Reserves a record block in the reductions arena for one Payload and its trailing arrays, with
// form defaulting to the full layout. The writers here follow one pattern: count the live entries,
// take a block of that size, carve and fill the arrays, and only then push the record and adjust
// the removal counters.
template <typename Payload>
int take(Env *env, PresolveModel *pm, int32_t type, RecordSize size, RecordBlock *b,
         int32_t form = REDREC_FORM_FULL) {
    return redrec_take<Payload>(env, &pm->reductions.arena, pm->reductions.arena_size, type, form, size, b);
}

// Tests the array copy (arr.col_start, arr.col_len), which a writer needs before it walks a
// column. Liveness is read elsewhere, from the model's own row_len and col_len.
bool has_col_arrays(const PresolveModel *pm) {
    return pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}

bool has_row_arrays(const PresolveModel *pm) {
    return pm->arr.row_start != nullptr && pm->arr.row_len != nullptr;
}


// An index of -1 is a killed entry.
bool row_live(const PresolveModel *pm, int32_t row) { return row >= 0 && pm->row_len[row] >= 0; }
// The sign test must come first: it keeps a killed entry's -1 from being used as an index into
// col_len. A column of length 0 still counts as live.
bool col_live(const PresolveModel *pm, int32_t column) {
    return column >= 0 && pm->col_len[column] >= 0;
}

// The live entries of row `row` other than column `skip`.
int64_t count_row_others(const PresolveModel *pm, int32_t row, int32_t skip) {
    // Must apply the same filter as fill_row_terms, because callers size their arrays with this
    // count and then let that function fill them without a bound of its own. For a row with
    // columns 3, -1, 7, 9 where 9 is removed and skip is 3, the result is 1.
    int64_t n = 0;
    for (int64_t q = presolve_arr_row_begin(pm, row); q < presolve_arr_row_end(pm, row); q++) {
        const int32_t k = pm->arr.row_col[q];
        if (k != skip && col_live(pm, k)) n++;
    }
    return n;
}

// Fills the substitution terms of `column` through `row`: the row's other
// live columns with factors -a_k / pivot.
void fill_row_terms(const PresolveModel *pm, int32_t row, int32_t column, double pivot,
                    int32_t *cols, double *factors) {
    // Solves the row for `column`. With 2x + 4y - 6z = b and x substituted out at pivot 2, y gets
    // factor -2 and z gets 3; the b / pivot part is not written here, since callers pass the
    // constant separately. Both output arrays need room for count_row_others(pm, row, column)
    // entries, and pivot must be nonzero.
    int64_t out = 0;
    for (int64_t q = presolve_arr_row_begin(pm, row); q < presolve_arr_row_end(pm, row); q++) {
        const int32_t k = pm->arr.row_col[q];
        if (k == column || !col_live(pm, k)) continue;
        cols[out] = k;
        factors[out] = -pm->arr.row_val[q] / pivot;
        out++;
    }
}

// Tells where the value sits within the column's current bounds, so those must still be the ones
// in force when the column is fixed. With bounds 0 and 5, a value of 0 gives LOWER, 5 gives UPPER
// and 2 gives BETWEEN; a value outside the bounds counts as sitting at the nearer one.
int32_t bound_side(const PresolveModel *pm, int32_t column, double value) {
    const double lb = pm->col_lb[column];
    const double ub = pm->col_ub[column];
    // Tested first, since a value equal to two coinciding bounds would otherwise be reported as
    // LOWER.
    if (ub - lb < 1e-10) return REDSIDE_FIXED;
    if (value <= lb) return REDSIDE_LOWER;
    if (value >= ub) return REDSIDE_UPPER;
    return REDSIDE_BETWEEN;
}

}  // namespace

// Records a column fixed at `value` with its objective coefficient, bound side and live entries.
// Call it before the rows it meets are marked removed, or their coefficients will be left out of
// the record.
int reduction_log_fix_col_arrays(Env *env, PresolveModel *pm, int32_t column, double value) {
    if (reduction_log_primal_only(pm)) {
        // The short form carries no entries: the same record as the
        // linked-form writer's.
        return reduction_log_fix_col(env, pm, column, value);
    }
    // Checked only after the primal-only branch, so the short form does not depend on the column
    // arrays being present.
    if (!has_col_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    const int64_t begin = presolve_arr_col_begin(pm, column);
    const int64_t end = presolve_arr_col_end(pm, column);
    int64_t n = 0;
    for (int64_t k = begin; k < end; k++)
        if (row_live(pm, pm->arr.col_row[k])) n++;
    // Charges for every slot scanned, dead ones included, unlike the forcing and ranged row
    // writers, which charge by live entries.
    work_counter_charge(pm->work, 3.0 * static_cast<double>(end - begin));
    RecordBlock b;
    KSM_TRY(take<RedFixCol>(env, pm, REDREC_FIX_COL,
                            RecordSize::of<RedFixCol>().array<int32_t>(n).array<double>(n), &b));
    RedFixCol *p = b.payload<RedFixCol>();
    p->column = column;
    p->value = value;
    p->obj = pm->col_obj[column];
    p->bound_side = bound_side(pm, column, value);
    p->n = static_cast<int32_t>(n);
    // Carved in the order in which the arrays were declared in the RecordSize above; keep the two
    // lists in step when adding an array.
    p->rows = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t out = 0;
    // Repeats the filter of the counting pass exactly, so `out` ends at n and the carved arrays
    // are filled without overrun.
    for (int64_t k = begin; k < end; k++) {
        const int32_t row = pm->arr.col_row[k];
        if (!row_live(pm, row)) continue;
        p->rows[out] = row;
        p->coefs[out] = pm->arr.col_val[k];
        out++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.cols_removed++;
    return 0;
}

// Records a column together with all its live rows as groups in compressed form. For x in 2x + 4y
// = 10 and x - 3z = 6 the constants are 5 and 6, the term coefficients -2 and 3, and starts is 0,
// 1, 2. The rows must still be live when this is called, because a row already marked removed gets
// no group.
int reduction_log_col_from_rows_arrays(Env *env, PresolveModel *pm, int32_t column,
                                       double value, int32_t kind_word) {
    if (!has_col_arrays(pm) || !has_row_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    // One group per live row of the column: constant rhs / a and the row's
    // other live columns at -a_j / a.
    const int64_t begin = presolve_arr_col_begin(pm, column);
    const int64_t end = presolve_arr_col_end(pm, column);
    int64_t groups = 0;
    int64_t terms = 0;
    double walked = 0.0;
    for (int64_t k = begin; k < end; k++) {
        walked += 1.0;
        const int32_t row = pm->arr.col_row[k];
        if (!row_live(pm, row)) continue;
        groups++;
        for (int64_t r = presolve_arr_row_begin(pm, row); r < presolve_arr_row_end(pm, row); r++) {
            walked += 1.0;
            const int32_t j = pm->arr.row_col[r];
            if (j != column && col_live(pm, j)) terms++;
        }
    }
    work_counter_charge(pm->work, 4.0 * walked);
    // The counts are 64-bit but the record stores 32-bit ones. Groups stop one short of the
    // maximum because starts holds groups + 1 entries.
    if (groups > INT32_MAX - 1 || terms > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    KSM_TRY(take<RedGroups>(env, pm, REDREC_COL_FROM_ROWS,
                            RecordSize::of<RedGroups>()
                                .array<int32_t>(groups + 1)
                                .array<int32_t>(groups)
                                .array<int32_t>(terms)
                                .array<double>(terms)
                                .array<double>(groups),
                            &b));
    RedGroups *p = b.payload<RedGroups>();
    p->column = column;
    p->kind_word = kind_word;
    p->start_value = value;
    p->n = static_cast<int32_t>(groups);
    p->num_terms = static_cast<int32_t>(terms);
    p->starts = b.carve<int32_t>(groups + 1);
    p->group_rows = b.carve<int32_t>(groups);
    p->term_cols = b.carve<int32_t>(terms);
    p->term_coefs = b.carve<double>(terms);
    p->group_constants = b.carve<double>(groups);
    int32_t g = 0;
    int32_t t = 0;
    // Written outside the loop so that starts is valid even for a column with no live rows, where
    // it is the only entry.
    p->starts[0] = 0;
    for (int64_t k = begin; k < end; k++) {
        const int32_t row = pm->arr.col_row[k];
        if (!row_live(pm, row)) continue;
        const double a = pm->arr.col_val[k];
        p->group_rows[g] = row;
        // Uses the row's right-hand side as it stands now, so any pending shift of row_rhs has to
        // be applied before this call.
        p->group_constants[g] = pm->row_rhs[row] / a;
        for (int64_t r = presolve_arr_row_begin(pm, row); r < presolve_arr_row_end(pm, row); r++) {
            const int32_t j = pm->arr.row_col[r];
            if (j == column || !col_live(pm, j)) continue;
            p->term_cols[t] = j;
            p->term_coefs[t] = -pm->arr.row_val[r] / a;
            t++;
        }
        g++;
        // Closes the group: its terms lie in starts[g - 1] up to but not including starts[g]. A
        // row with no other live column gives an empty group that still carries its constant.
        p->starts[g] = t;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.cols_removed++;
    // Every group stands for one removed row, so the row counter rises by the number of groups,
    // not by one.
    pm->counts.rows_removed += static_cast<int32_t>(groups);
    return 0;
}

// Keeps the row's live columns with their coefficients, plus the side passed in. Log the row
// before its columns are marked removed; a column fixed and marked earlier would be missing from
// the record.
int reduction_log_forcing_row_arrays(Env *env, PresolveModel *pm, int32_t row, double side) {
    if (!has_row_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    const int64_t begin = presolve_arr_row_begin(pm, row);
    const int64_t end = presolve_arr_row_end(pm, row);
    int64_t n = 0;
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (j >= 0 && col_live(pm, j)) n++;
    }
    work_counter_charge(pm->work, 6.0 * static_cast<double>(n));
    RecordBlock b;
    KSM_TRY(take<RedForcingRow>(
        env, pm, REDREC_FORCING_ROW,
        RecordSize::of<RedForcingRow>().array<int32_t>(n).array<double>(n), &b));
    RedForcingRow *p = b.payload<RedForcingRow>();
    p->side = side;
    p->row = row;
    p->n = static_cast<int32_t>(n);
    p->columns = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t out = 0;
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (j < 0 || !col_live(pm, j)) continue;
        p->columns[out] = j;
        p->coefs[out] = pm->arr.row_val[k];
        out++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.rows_removed++;
    return 0;
}

// Records two parallel rows merged into one. Entries are taken from the kept row only; the removed
// row contributes just its right-hand side, scaled by the ratio.
int reduction_log_ranged_row_arrays(Env *env, PresolveModel *pm, int32_t kept_row,
                                    int32_t removed_row, int32_t slot, double ratio_num,
                                    double ratio_den) {
    if (!has_row_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    // The zero test guards the division, and the finite test also rejects NaN input and quotients
    // that overflow, such as 1e300 / 1e-300. Both return before anything is taken from the arena.
    if (ratio_den == 0.0 || !std::isfinite(ratio_num / ratio_den)) return ERR_INVALID_ARGUMENT;
    const double ratio = ratio_num / ratio_den;
    const int64_t begin = presolve_arr_row_begin(pm, kept_row);
    const int64_t end = presolve_arr_row_end(pm, kept_row);
    int64_t n = 0;
    for (int64_t k = begin; k < end; k++)
        if (col_live(pm, pm->arr.row_col[k])) n++;
    work_counter_charge(pm->work, 5.0 * static_cast<double>(n));
    RecordBlock b;
    KSM_TRY(take<RedRangedRow>(env, pm, REDREC_RANGED_ROW,
                               RecordSize::of<RedRangedRow>().array<int32_t>(n).array<double>(n),
                               &b));
    RedRangedRow *p = b.payload<RedRangedRow>();
    p->kept_row = kept_row;
    p->removed_row = removed_row;
    p->range_slot = slot;
    p->n = static_cast<int32_t>(n);
    p->rhs_kept = pm->row_rhs[kept_row];
    // Brings the removed row's side to the kept row's scale: with ratio_num 3, ratio_den 2 and a
    // removed right-hand side of 8, the ratio is 1.5 and 12 is stored.
    p->rhs_removed_scaled = ratio * pm->row_rhs[removed_row];
    p->ratio = ratio;
    p->columns = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t out = 0;
    for (int64_t k = begin; k < end; k++) {
        const int32_t j = pm->arr.row_col[k];
        if (!col_live(pm, j)) continue;
        p->columns[out] = j;
        p->coefs[out] = pm->arr.row_val[k];
        out++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// Writes only what is needed to compute the column's value from the row's other columns: the
// constant and the factors. The pivot is used for the factors but not stored, and neither is the
// row index.
int reduction_log_subst_col_short_arrays(Env *env, PresolveModel *pm, int32_t column,
                                         int32_t row, double constant, double pivot) {
    if (!has_row_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    const int64_t n = count_row_others(pm, row, column);
    work_counter_charge(pm->work, 3.0 * double(presolve_arr_row_end(pm, row) - presolve_arr_row_begin(pm, row)));
    if (n > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    // Shares its record type with the full substitution record but has a different payload, so the
    // form argument must be SHORT to match RedSubstColShort.
    KSM_TRY(take<RedSubstColShort>(
        env, pm, REDREC_SUBST_COL,
        RecordSize::of<RedSubstColShort>().array<int32_t>(n).array<double>(n), &b,
        REDREC_FORM_SHORT));
    RedSubstColShort *p = b.payload<RedSubstColShort>();
    p->column = column;
    p->constant = constant;
    p->n = static_cast<int32_t>(n);
    p->columns = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    fill_row_terms(pm, row, column, pivot, p->columns, p->coefs);
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.rows_removed++;
    pm->counts.cols_removed++;
    return 0;
}

// Full record of a column substituted out through `row`. It holds the row's terms, as in the short
// form, and also the pivot, the objective coefficient and the column's entries in other live rows.
// In primal-only mode the short writer takes over and `side` is not recorded.
int reduction_log_subst_singleton(Env *env, PresolveModel *pm, int32_t side, int32_t column,
                                  int32_t row, double constant, double pivot) {
    if (reduction_log_primal_only(pm))
        return reduction_log_subst_col_short_arrays(env, pm, column, row, constant, pivot);
    if (!has_col_arrays(pm) || !has_row_arrays(pm)) return ERR_DATA_NOT_AVAILABLE;
    const int64_t n = count_row_others(pm, row, column);
    int64_t other = 0;
    for (int64_t k = presolve_arr_col_begin(pm, column); k < presolve_arr_col_end(pm, column); k++) {
        // The substitution row is left out here because its coefficient is already held as the
        // pivot.
        const int32_t r = pm->arr.col_row[k];
        if (r != row && row_live(pm, r)) other++;
    }
    work_counter_charge(pm->work, 4.0 * double(presolve_arr_row_end(pm, row) - presolve_arr_row_begin(pm, row) +
                                               presolve_arr_col_end(pm, column) - presolve_arr_col_begin(pm, column)));
    if (n > INT32_MAX || other > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    KSM_TRY(take<RedSubstCol>(env, pm, REDREC_SUBST_COL,
                              RecordSize::of<RedSubstCol>()
                                  .array<int32_t>(n)
                                  .array<int32_t>(other)
                                  .array<double>(n)
                                  .array<double>(other),
                              &b));
    RedSubstCol *p = b.payload<RedSubstCol>();
    p->column = column;
    p->row = row;
    p->row_constant = constant;
    p->pivot = pivot;
    p->obj = pm->col_obj[column];
    p->n = static_cast<int32_t>(n);
    p->row_cols = b.carve<int32_t>(n);
    p->other_rows = b.carve<int32_t>(other);
    p->row_factors = b.carve<double>(n);
    p->other_coefs = b.carve<double>(other);
    // Side 1 or 2: the row stays as an inequality and the column sits at
    // that bound (stored negated); side 0: the row goes with the column.
    p->m = side != 0 ? -side : static_cast<int32_t>(other);
    // Kept separately because m no longer holds the length of other_rows when side is nonzero.
    p->num_other = static_cast<int32_t>(other);
    fill_row_terms(pm, row, column, pivot, p->row_cols, p->row_factors);
    int64_t out = 0;
    // Same filter as the count of `other` above; the two loops must change together, as other_rows
    // and other_coefs have exactly that many slots.
    for (int64_t k = presolve_arr_col_begin(pm, column); k < presolve_arr_col_end(pm, column); k++) {
        const int32_t r = pm->arr.col_row[k];
        if (r == row || !row_live(pm, r)) continue;
        p->other_rows[out] = r;
        p->other_coefs[out] = pm->arr.col_val[k];
        out++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.rows_removed++;
    pm->counts.cols_removed++;
    return 0;
}
