// The writers of reduction records that copy rows of the linked form:
// substitutions through a row, columns that follow from their rows
// (types 3 and dual-redundant 19), forcing rows, ranged rows, columns
// removed with their rows (type 25) and parity rows.  Deleted entries
// (negative column) are skipped everywhere; work is charged per entry
// walked.
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"

namespace {

// Binds the arena and its size from the model's log, so a writer states only the payload type,
// record type, size and form. The form defaults to full; the short writer of type 2 is the one
// caller that passes another.
template <typename Payload>
int take(Env *env, PresolveModel *pm, int32_t type, RecordSize size, RecordBlock *b,
         int32_t form = REDREC_FORM_FULL) {
    return redrec_take<Payload>(env, &pm->reductions.arena, pm->reductions.arena_size, type, form, size, b);
}

// Live entries of a row entry list other than `skip_col`.
int64_t count_row_entries(const PresolveNode *entries, int32_t skip_col) {
    // A negative `skip_col` excludes nothing, because entries with a negative column have already
    // failed the first test. Callers pass -1 or -2 to count the whole row. The result sizes arrays
    // that a later walk fills, so both walks must apply the same filter.
    int64_t n = 0;
    for (const PresolveNode *e = entries; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && e->column != skip_col) n++;
    return n;
}

// A negative length marks a removed row. Length 0 still counts as live, so an empty row passes
// this test.
bool row_live(const PresolveModel *pm, int32_t row) { return pm->row_len[row] >= 0; }

// The column's live entries in rows that are not removed.
int64_t count_col_rows(const PresolveModel *pm, int32_t column) {
    // Counts rows, not coefficients: write_crush uses the result as its number of row slices, so
    // this filter has to match the one in its fill loop.
    int64_t n = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && row_live(pm, e->row)) n++;
    return n;
}

// Fills the short form of a substitution through a row: the row's other
// columns with factors -a_j / pivot.
// `skip` is the substituted column, or -2 to keep every entry.
void fill_subst_terms(const PresolveNode *entries, int32_t skip, double pivot, int32_t *cols,
                      double *factors) {
    // The caller sizes `cols` and `factors` with count_row_entries on the same list and the same
    // `skip`; a different filter here would run past them or leave slots unset. For the row 2x +
    // 4y - 6z with x substituted, pivot 2 gives y the factor -2 and z the factor 3.
    int64_t k = 0;
    for (const PresolveNode *e = entries; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || e->column == skip) continue;
        cols[k] = e->column;
        factors[k] = -e->value / pivot;
        k++;
    }
}

// Passes the ratio a_j / pivot without the minus sign that the stored factors carry. The
// substituted column is left out here even when the record itself keeps every entry (skip -2),
// since a column is not tightened against itself.
void tighten_row_factors(PresolveModel *pm, const PresolveNode *entries, int32_t column,
                         double pivot) {
    for (const PresolveNode *e = entries; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || e->column == column) continue;
        redrec_tighten_factor(pm, column, e->column, e->value / pivot);
    }
}

// The groups of a column's rows for the type 3 and 19 layouts: for each
// selected row a group with constant rhs / a and the row's other columns
// at -a_j / a.  sign 0 takes every live row, -1 the rows with a negative
// coefficient and a positive row length, +1 those with a positive one.
struct GroupPlan {
    // Both totals are 64-bit so that they can be checked against the int32 range before the record
    // narrows them.
    int64_t groups;
    int64_t terms;
};

// The one selection rule shared by the sizing pass and the fill pass; they agree on the number of
// groups only because both ask here. With a nonzero sign, empty rows are refused as well as
// removed ones, while sign 0 lets a live row of length 0 through.
bool group_selected(const PresolveModel *pm, const PresolveNode *e, int sign) {
    if (e->column < 0 || !row_live(pm, e->row)) return false;
    if (sign == 0) return true;
    if (pm->row_len[e->row] <= 0) return false;
    return sign < 0 ? e->value < 0.0 : e->value > 0.0;
}

// Sizing pass of write_groups. It changes no row or column, so the fill pass that follows sees the
// same lists. The charge counts each node visited, deleted ones included, because walking them
// costs the same.
GroupPlan plan_groups(PresolveModel *pm, int32_t column, int sign) {
    GroupPlan plan{0, 0};
    double walked = 0.0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        walked += 1.0;
        if (!group_selected(pm, e, sign)) continue;
        plan.groups++;
        for (const PresolveNode *r = pm->row_head[e->row]; r != nullptr; r = r->next_in_row) {
            walked += 1.0;
            if (r->column >= 0 && r->column != column) plan.terms++;
        }
    }
    work_counter_charge(pm->work, 4.0 * walked);
    return plan;
}

// Works in two passes: plan_groups counts, then one record is taken and filled by the same walk. A
// nonzero `sign` also switches the record type to the general-constraint one. The counters of
// removed rows and columns are left to the caller, which learns the number of groups through
// `groups_out`.
int write_groups(Env *env, PresolveModel *pm, int32_t column, int32_t kind_word,
                 double start_value, int sign, int32_t group_row_mode, int64_t *groups_out) {
    const GroupPlan plan = plan_groups(pm, column, sign);
    // The record keeps counts and offsets as int32. The groups stop one short of the maximum
    // because `starts` holds one element more than there are groups.
    if (plan.groups > INT32_MAX - 1 || plan.terms > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    KSM_TRY(take<RedGroups>(env, pm, sign == 0 ? REDREC_COL_FROM_ROWS : REDREC_GENCONSTR,
                            RecordSize::of<RedGroups>()
                                .array<int32_t>(plan.groups + 1)
                                .array<int32_t>(plan.groups)
                                .array<int32_t>(plan.terms)
                                .array<double>(plan.terms)
                                .array<double>(plan.groups),
                            &b));
    RedGroups *p = b.payload<RedGroups>();
    p->column = column;
    p->kind_word = kind_word;
    p->start_value = start_value;
    p->n = static_cast<int32_t>(plan.groups);
    p->num_terms = static_cast<int32_t>(plan.terms);
    // The arrays are carved in the order in which their sizes were declared above, int32 arrays
    // before doubles. Keep the two lists in step when adding an array.
    p->starts = b.carve<int32_t>(plan.groups + 1);
    p->group_rows = b.carve<int32_t>(plan.groups);
    p->term_cols = b.carve<int32_t>(plan.terms);
    p->term_coefs = b.carve<double>(plan.terms);
    p->group_constants = b.carve<double>(plan.groups);
    int32_t g = 0;
    int32_t t = 0;
    // Written before the loop so that a column with no selected row still has a valid, empty
    // offset table.
    p->starts[0] = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        if (!group_selected(pm, e, sign)) continue;
        const double a = e->value;
        // Mode 0 records which row each group came from; otherwise -1 is stored and the group
        // names no row.
        p->group_rows[g] = group_row_mode == 0 ? e->row : -1;
        // Solving the row for the column: 2x + 4y = 10 has a = 2, so the constant is 5 and y gets
        // the coefficient -2, which reads x = 5 - 2y.
        p->group_constants[g] = pm->row_rhs[e->row] / a;
        for (const PresolveNode *r = pm->row_head[e->row]; r != nullptr; r = r->next_in_row) {
            if (r->column < 0 || r->column == column) continue;
            p->term_cols[t] = r->column;
            p->term_coefs[t] = -r->value / a;
            t++;
        }
        g++;
        // The end of this group is the start of the next, so group g owns the terms from starts[g]
        // up to but not including starts[g + 1].
        p->starts[g] = t;
    }
    // The record joins the list only once every array is filled; each earlier return leaves the
    // list of records as it was.
    redrec_push(&pm->reductions.records, b.rec);
    *groups_out = plan.groups;
    return 0;
}

}  // namespace

namespace {

// The short form of type 2; the row's entries other than `skip` are the
// terms (see fill_subst_terms).
int write_subst_short(Env *env, PresolveModel *pm, int32_t column, double constant, double pivot,
                      const PresolveNode *row_entries, int32_t skip) {
    // Counted with the same `skip` that fill_subst_terms gets below, which keeps the two arrays
    // exactly full.
    const int64_t live = count_row_entries(row_entries, skip);
    work_counter_charge(pm->work, 3.0 * static_cast<double>(live));
    RecordBlock b;
    KSM_TRY(take<RedSubstColShort>(
        env, pm, REDREC_SUBST_COL,
        RecordSize::of<RedSubstColShort>().array<int32_t>(live).array<double>(live), &b,
        REDREC_FORM_SHORT));
    RedSubstColShort *p = b.payload<RedSubstColShort>();
    p->column = column;
    p->constant = constant;
    p->n = static_cast<int32_t>(live);
    p->columns = b.carve<int32_t>(live);
    p->coefs = b.carve<double>(live);
    fill_subst_terms(row_entries, skip, pivot, p->columns, p->coefs);
    redrec_push(&pm->reductions.records, b.rec);
    // One substitution uses up one row and one column. The counters move only after the record is
    // in the list, so a failed allocation does not change them.
    pm->counts.rows_removed++;
    pm->counts.cols_removed++;
    tighten_row_factors(pm, row_entries, column, pivot);
    return 0;
}

// The full form of type 2, the terms as in write_subst_short.
int write_subst(Env *env, PresolveModel *pm, int32_t code, int32_t column, int32_t row,
                double constant, double pivot, const PresolveNode *row_entries, int32_t skip) {
    // A primal-only log needs just the expression for the column, so the row index, the cost and
    // the column's other rows are not stored.
    if (reduction_log_primal_only(pm))
        return write_subst_short(env, pm, column, constant, pivot, row_entries, skip);
    const int64_t live = count_row_entries(row_entries, skip);
    // Counts the column's entries outside the substituted row. Unlike count_col_rows it does not
    // test whether those rows are live; the copy loop below has the same rule.
    int64_t other = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0 && e->row != row) other++;
    work_counter_charge(pm->work, 4.0 * static_cast<double>(live + other));
    RecordBlock b;
    KSM_TRY(take<RedSubstCol>(env, pm, REDREC_SUBST_COL,
                              RecordSize::of<RedSubstCol>()
                                  .array<int32_t>(live)
                                  .array<int32_t>(other)
                                  .array<double>(live)
                                  .array<double>(other),
                              &b));
    RedSubstCol *p = b.payload<RedSubstCol>();
    p->column = column;
    p->row = row;
    p->row_constant = constant;
    p->pivot = pivot;
    // The cost and the column's other coefficients are copied as they stand at this moment, so the
    // writer must run before the substitution alters them in the model.
    p->obj = pm->col_obj[column];
    p->n = static_cast<int32_t>(live);
    p->row_cols = b.carve<int32_t>(live);
    p->other_rows = b.carve<int32_t>(other);
    p->row_factors = b.carve<double>(live);
    p->other_coefs = b.carve<double>(other);
    // One field carries two meanings, told apart by sign for positive codes: code 2 stores -2,
    // while code 0 with a column length of 4 stores 3, the length without the substituted row. The
    // true size of the `other` arrays is in `num_other`.
    p->m = code != 0 ? -code : pm->col_len[column] - 1;
    p->num_other = static_cast<int32_t>(other);
    fill_subst_terms(row_entries, skip, pivot, p->row_cols, p->row_factors);
    int64_t k = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        // The same test as in the count above; `other_rows` and `other_coefs` have room for
        // exactly these entries.
        if (e->column < 0 || e->row == row) continue;
        p->other_rows[k] = e->row;
        p->other_coefs[k] = e->value;
        k++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    pm->counts.rows_removed++;
    pm->counts.cols_removed++;
    tighten_row_factors(pm, row_entries, column, pivot);
    return 0;
}

}  // namespace

// The substituted column is passed as the one to skip, so its own entry may still be in
// `row_entries` and does not become a term.
int reduction_log_subst_col_short(Env *env, PresolveModel *pm, int32_t column, double constant,
                                  double pivot, const PresolveNode *row_entries, int32_t n) {
    (void)n;  // the entries are counted from the list itself
    return write_subst_short(env, pm, column, constant, pivot, row_entries, column);
}

int reduction_log_subst_col(Env *env, PresolveModel *pm, int32_t code, int32_t column,
                            int32_t row, double constant, double pivot,
                            const PresolveNode *row_entries, int32_t n) {
    (void)n;  // the entries are counted from the list itself
    return write_subst(env, pm, code, column, row, constant, pivot, row_entries, column);
}

// Passes skip -2, which matches no live entry, so each live entry of the list becomes a term, one
// of `column` included. Code 0 makes the record store the column length less one.
int reduction_log_subst_col_slack(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                                  double constant, double pivot,
                                  const PresolveNode *row_entries) {
    return write_subst(env, pm, 0, column, row, constant, pivot, row_entries, -2);
}

// Sign 0 selects each live row of the column, and each of these rows is counted as removed
// together with the column. A column without live rows still gives a record, with no groups and
// just `value`.
int reduction_log_col_from_rows(Env *env, PresolveModel *pm, int32_t column, double value,
                                int32_t kind_word) {
    int64_t groups = 0;
    KSM_TRY(write_groups(env, pm, column, kind_word, value, 0, 0, &groups));
    pm->counts.cols_removed++;
    pm->counts.rows_removed += static_cast<int32_t>(groups);
    return 0;
}

int reduction_log_dual_redundant(Env *env, PresolveModel *pm, int32_t column, int32_t flag) {
    // The lower-bound record takes the maximum of the bound and what the
    // rows with a negative coefficient force; the upper-bound record the
    // minimum over the rows with a positive one.
    const bool upper = flag != 0;
    // The upper-bound record sets an extra flag bit above the kind, so the two records differ in
    // more than min against max. As an example of the lower case, -2x + y <= 4 gives the group -2
    // + 0.5y, a lower limit on x.
    const int32_t kind_word =
        upper ? (REDGROUP_MIN | (1 << REDGROUP_FLAG_SHIFT)) : REDGROUP_MAX;
    const double value = upper ? pm->col_ub[column] : pm->col_lb[column];
    int64_t groups = 0;
    // Mode 1 stores -1 for the group rows. Neither the row nor the column counters change, as this
    // record removes nothing by itself.
    KSM_TRY(write_groups(env, pm, column, kind_word, value, upper ? 1 : -1, 1, &groups));
    pm->gencon.record_flag = 1;
    return 0;
}

// Copies the whole row with its coefficients undivided, together with the side value the caller
// gives. It must run while the row's entries are still linked, since the record is filled from
// that list.
int reduction_log_forcing_row(Env *env, PresolveModel *pm, int32_t row, double side) {
    const int64_t n = count_row_entries(pm->row_head[row], -1);
    work_counter_charge(pm->work, 3.0 * static_cast<double>(n));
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
    int64_t k = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        p->columns[k] = e->column;
        p->coefs[k] = e->value;
        k++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    // Only the row is counted here; the columns in it are not added to the removed columns.
    pm->counts.rows_removed++;
    return 0;
}

int reduction_log_ranged_row(Env *env, PresolveModel *pm, int32_t kept_row,
                             int32_t removed_row, int32_t slot, double ratio_num,
                             double ratio_den) {
    // Checked before anything is charged or taken. The second test also refuses a quotient that
    // overflows or is not a number, such as 1e300 / 1e-300, which would otherwise spread into the
    // scaled right-hand side.
    if (ratio_den == 0.0 || !std::isfinite(ratio_num / ratio_den)) return ERR_INVALID_ARGUMENT;
    const double ratio = ratio_num / ratio_den;
    const int64_t n = count_row_entries(pm->row_head[kept_row], -1);
    work_counter_charge(pm->work, 3.0 * static_cast<double>(n));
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
    // Brings the removed row's right-hand side to the scale of the kept row: a ratio of 3 / 2
    // turns 4 into 6. The kept side and the copied coefficients stay unscaled.
    p->rhs_removed_scaled = ratio * pm->row_rhs[removed_row];
    p->ratio = ratio;
    p->columns = b.carve<int32_t>(n);
    p->coefs = b.carve<double>(n);
    int64_t k = 0;
    for (const PresolveNode *e = pm->row_head[kept_row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        p->columns[k] = e->column;
        p->coefs[k] = e->value;
        k++;
    }
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

namespace {

// Stores a column with full copies of its live rows, again by a counting pass and a matching fill
// pass. Terms include the column's own entries, unlike the groups of write_groups. No removal
// counter is touched, here or in the two callers.
int write_crush(Env *env, PresolveModel *pm, int32_t column, int32_t dual_row,
                double dual_amount, bool with_row_index) {
    const int64_t n = count_col_rows(pm, column);
    int64_t terms = 0;
    double walked = static_cast<double>(n);
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || !row_live(pm, e->row)) continue;
        for (const PresolveNode *r = pm->row_head[e->row]; r != nullptr; r = r->next_in_row) {
            walked += 1.0;
            if (r->column >= 0) terms++;
        }
    }
    work_counter_charge(pm->work, 3.0 * walked);
    // The offsets in `starts` are int32, so the total is refused before the record is taken.
    if (terms > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    KSM_TRY(take<RedCrush>(env, pm, REDREC_CRUSH,
                           RecordSize::of<RedCrush>()
                               .array<int32_t>(n + 1)
                               .array<int32_t>(with_row_index ? n : 0)
                               .array<int32_t>(terms)
                               .array<char>(n)
                               .array<double>(n)
                               .array<double>(terms),
                           &b));
    RedCrush *p = b.payload<RedCrush>();
    p->column = column;
    p->lb = pm->col_lb[column];
    p->ub = pm->col_ub[column];
    // A model without a type array is purely continuous, hence the default 'C'.
    p->vtype = pm->col_type != nullptr ? pm->col_type[column] : 'C';
    p->dual_row = dual_row;
    p->dual_amount = dual_amount;
    p->n = static_cast<int32_t>(n);
    p->starts = b.carve<int32_t>(n + 1);
    // Must follow the same condition as the size above, where the array has length 0 when it is
    // not wanted. The null pointer then tells the fill loop to leave the row numbers out.
    p->row_index = with_row_index ? b.carve<int32_t>(n) : nullptr;
    p->columns = b.carve<int32_t>(terms);
    p->senses = b.carve<char>(n);
    p->rhs = b.carve<double>(n);
    p->coefs = b.carve<double>(terms);
    int32_t g = 0;
    int32_t t = 0;
    if (p->starts != nullptr) p->starts[0] = 0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || !row_live(pm, e->row)) continue;
        if (p->row_index != nullptr) p->row_index[g] = e->row;
        p->senses[g] = pm->row_sense[e->row];
        p->rhs[g] = pm->row_rhs[e->row];
        for (const PresolveNode *r = pm->row_head[e->row]; r != nullptr; r = r->next_in_row) {
            if (r->column < 0) continue;
            p->columns[t] = r->column;
            p->coefs[t] = r->value;
            t++;
        }
        g++;
        // Closes the slice of this row; a live row without live entries gets an empty slice, which
        // keeps `senses` and `rhs` aligned with `starts`.
        p->starts[g] = t;
    }
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

}  // namespace

// Has no dual row to name, so it passes -1 with amount 0 and leaves out the row numbers.
int reduction_log_col_with_rows(Env *env, PresolveModel *pm, int32_t column) {
    return write_crush(env, pm, column, -1, 0.0, false);
}

// Differs from reduction_log_col_with_rows in that the row numbers are stored too, beside the dual
// row and its amount.
int reduction_log_derived_col(Env *env, PresolveModel *pm, int32_t column, int32_t dual_row,
                              double dual_amount) {
    return write_crush(env, pm, column, dual_row, dual_amount, true);
}

// Copies the listed rows in the caller's order without testing whether they are live or repeated;
// a row given twice is stored twice and counted twice.
int reduction_log_xor(Env *env, PresolveModel *pm, int32_t parity, const int32_t *cols,
                      int32_t ncols, const int32_t *rows, int32_t nrows, int32_t mode) {
    // Negative counts are refused before they can become array sizes. Zero is allowed for both.
    if (ncols < 0 || nrows < 0) return ERR_INVALID_ARGUMENT;
    int64_t terms = 0;
    for (int32_t k = 0; k < nrows; k++) terms += count_row_entries(pm->row_head[rows[k]], -1);
    work_counter_charge(pm->work, 3.0 * static_cast<double>(terms));
    if (terms > INT32_MAX) return ERR_OUT_OF_MEMORY;
    RecordBlock b;
    KSM_TRY(take<RedXor>(env, pm, REDREC_XOR,
                         RecordSize::of<RedXor>()
                             .array<int32_t>(ncols)
                             .array<int32_t>(nrows)
                             .array<int32_t>(static_cast<int64_t>(nrows) + 1)
                             .array<int32_t>(terms)
                             .array<double>(terms)
                             .array<double>(nrows),
                         &b));
    RedXor *p = b.payload<RedXor>();
    p->ncols = ncols;
    p->nrows = nrows;
    p->parity = parity;
    p->mode = mode;
    p->columns = b.carve<int32_t>(ncols);
    p->rows = b.carve<int32_t>(nrows);
    // Widened before the addition, so that the largest int32 row count does not overflow when the
    // closing offset is added.
    p->starts = b.carve<int32_t>(static_cast<int64_t>(nrows) + 1);
    p->entry_cols = b.carve<int32_t>(terms);
    p->entry_vals = b.carve<double>(terms);
    p->rhs = b.carve<double>(nrows);
    for (int32_t k = 0; k < ncols; k++) p->columns[k] = cols[k];
    int32_t t = 0;
    p->starts[0] = 0;
    for (int32_t k = 0; k < nrows; k++) {
        p->rows[k] = rows[k];
        p->rhs[k] = pm->row_rhs[rows[k]];
        for (const PresolveNode *e = pm->row_head[rows[k]]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            p->entry_cols[t] = e->column;
            p->entry_vals[t] = e->value;
            t++;
        }
        // Rows with 3 and 2 live entries give the offsets 0, 3, 5.
        p->starts[k + 1] = t;
    }
    redrec_push(&pm->reductions.records, b.rec);
    // Only the rows count as removed; the columns in `cols` are recorded but not added to the
    // column counter.
    pm->counts.rows_removed += nrows;
    return 0;
}
