// The reduction log: every record type written by its writer and read back
// through its payload, the two forms, the counters the writers keep, the
// records written on a finished log, freeing the log through the model's
// link, and the writers when allocations fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/presolve_link.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "test_env.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;
using presolve_test::make_model;

// Records, payloads and their arrays are cut from raw chunks and hold pointers and doubles, so
// each has to start on a multiple of 8 bytes.
bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

// Three rows over four columns, bounds [0, 10], objective 1 2 3 4:
//   row 0:  x0 + 2 x1 -   x2        <= 4
//   row 1: 3x0               -   x3  = 6
//   row 2:        x1 +   x2 +   x3  <= 5
class ReductionLogTest : public ::testing::Test {
protected:
    // Tests rely on the exact numbers set here: the bounds decide the bound side, the costs the
    // stored objective, and the rows the worked constants.
    void SetUp() override {
        pm = make_model(env.get(), 3, 4);
        ASSERT_NE(nullptr, pm);
        pm->reductions.arena_size = 96;  // small chunks, so that writers cross chunk ends
        const double obj[] = {1, 2, 3, 4};
        for (int32_t j = 0; j < 4; j++) {
            pm->col_lb[j] = 0.0;
            pm->col_ub[j] = 10.0;
            pm->col_obj[j] = obj[j];
        }
        const double rhs[] = {4, 6, 5};
        const char sense[] = {'<', '=', '<'};
        for (int32_t r = 0; r < 3; r++) {
            pm->row_rhs[r] = rhs[r];
            pm->row_sense[r] = sense[r];
        }
        // Inserted in reverse so that the lists run in index order.
        const struct {
            int32_t row, col;
            double value;
        } entries[] = {{2, 3, 1}, {2, 2, 1}, {2, 1, 1}, {1, 3, -1},
                       {1, 0, 3}, {0, 2, -1}, {0, 1, 2}, {0, 0, 1}};
        // Each insertion goes to the front, so row_head[1] ends as the entry of x0 followed by
        // that of x3, and columns list their rows in rising order.
        for (const auto &e : entries)
            ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, e.row, e.col, e.value, nullptr));
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // Marks the entry (row, col) deleted as a reduction does.
    void delete_entry(int32_t row, int32_t col) {
        // The node stays linked with column -1, and only the lengths and the nonzero count go
        // down. Writers therefore meet dead nodes in the lists and have to skip them.
        for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
            if (e->column == col) {
                e->column = -1;
                pm->row_len[row]--;
                pm->col_len[col]--;
                pm->num_nonzeros--;
                return;
            }
        }
        FAIL() << "no entry (" << row << ", " << col << ")";
    }

    template <typename T>
    T *newest(int32_t type) {
        // New records go to the head of the list. T must be the payload type for both the record
        // type and its form, because the cast itself checks nothing.
        EXPECT_NE(nullptr, pm->reductions.records);
        // EXPECT does not end the test, so an empty list has to be handled before the head is
        // read.
        if (pm->reductions.records == nullptr) return nullptr;
        EXPECT_EQ(type, pm->reductions.records->type);
        return redrec_payload<T>(pm->reductions.records);
    }

    int record_count() const {
        int n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
        return n;
    }

    // Declared before the model and still alive in TearDown, where the model is freed through it.
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(ReductionLogTest, FixedColumnFullFormKeepsItsLiveEntriesAndBoundSide) {
    // Column 0 stands in rows 0 and 1, so one live entry remains for the record.
    delete_entry(1, 0);
    ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 0, 0.0));
    RedFixCol *p = newest<RedFixCol>(REDREC_FIX_COL);
    EXPECT_EQ(REDREC_FORM_FULL, pm->reductions.records->form);
    EXPECT_EQ(0, p->column);
    EXPECT_EQ(0.0, p->value);
    EXPECT_EQ(1.0, p->obj);
    EXPECT_EQ(REDSIDE_LOWER, p->bound_side);
    ASSERT_EQ(1, p->n) << "the deleted entry of row 1 is skipped";
    EXPECT_EQ(0, p->rows[0]);
    EXPECT_EQ(1.0, p->coefs[0]);
    EXPECT_EQ(1, pm->counts.cols_removed);
}

// Values at or past a bound count as lying on it. Bounds only 1e-11 apart make the column fixed,
// whatever the value, even at 100 or -100.
TEST_F(ReductionLogTest, BoundSideOfAFixedColumn) {
    const struct {
        double lb, ub, value;
        int32_t side;
    } cases[] = {
        {0, 10, 0, REDSIDE_LOWER},       {0, 10, -1, REDSIDE_LOWER},
        {0, 10, 10, REDSIDE_UPPER},      {0, 10, 11, REDSIDE_UPPER},
        {0, 10, 5, REDSIDE_BETWEEN},     {2, 2 + 1e-11, 2, REDSIDE_FIXED},
        {2, 2 + 1e-11, 100, REDSIDE_FIXED}, {2, 2 + 1e-11, -100, REDSIDE_FIXED},
    };
    for (const auto &c : cases) {
        // The writer logs the fixing but leaves the column in the model, so the same column can be
        // logged once per case with new bounds.
        pm->col_lb[1] = c.lb;
        pm->col_ub[1] = c.ub;
        ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 1, c.value));
        EXPECT_EQ(c.side, newest<RedFixCol>(REDREC_FIX_COL)->bound_side)
            << "[" << c.lb << ", " << c.ub << "] at " << c.value;
    }
}

// Either flag alone must be enough for the short form, so each round sets one and clears the
// other.
TEST_F(ReductionLogTest, PrimalOnlyFormCarriesNoDualData) {
    for (int mode = 0; mode < 2; mode++) {
        pm->load.mip_presolve = mode == 0;
        pm->load.dual_postsolve_lost = mode == 1;
        ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 2, 3.0));
        EXPECT_EQ(REDREC_FORM_SHORT, pm->reductions.records->form);
        RedFixColShort *fix = newest<RedFixColShort>(REDREC_FIX_COL);
        EXPECT_EQ(2, fix->column);
        EXPECT_EQ(3.0, fix->value);

        // The substituted column's own entry is skipped even when the
        // caller left it in the row.
        ASSERT_EQ(0, reduction_log_subst_col(env.get(), pm, 0, 0, 1, 2.0, 3.0,
                                             pm->row_head[1], 1));
        EXPECT_EQ(REDREC_FORM_SHORT, pm->reductions.records->form);
        // From 3 x0 - x3 = 6 follows x0 = 2 + x3 / 3: the constant 2 is passed in by the caller,
        // while the factor is the negated entry over the pivot, 1 / 3.
        RedSubstColShort *sub = newest<RedSubstColShort>(REDREC_SUBST_COL);
        EXPECT_EQ(0, sub->column);
        EXPECT_EQ(2.0, sub->constant);
        ASSERT_EQ(1, sub->n);
        EXPECT_EQ(3, sub->columns[0]);
        EXPECT_DOUBLE_EQ(1.0 / 3.0, sub->coefs[0]);
    }
}

TEST_F(ReductionLogTest, QuadraticTermsOfAFixedColumnOnlyInFullForm) {
    const int32_t cap = pm->col_capacity;
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.diag, 0, cap));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.start, 0, cap + 1));
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.count, 0, cap));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.index, 2));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.value, 2));
    // The diagonal entry 4 is column 1's own, while the pair (1, 2) with value 0.5 is stored under
    // both columns, at positions 0 and 1. No column flag is set, so the writer has to find the
    // terms from the arrays.
    pm->qobj.diag[1] = 4.0;
    pm->qobj.start[1] = 0;
    pm->qobj.count[1] = 1;
    pm->qobj.index[0] = 2;
    pm->qobj.value[0] = 0.5;
    // Column 1 uses position 0 and column 2 starts at position 1. Columns 3 and 4 get the same
    // start, but with a count of zero they own nothing.
    for (int32_t j = 2; j <= 4; j++) pm->qobj.start[j] = 1;
    pm->qobj.count[2] = 1;
    pm->qobj.index[1] = 1;
    pm->qobj.value[1] = 0.5;

    // No quadratic terms: nothing written.
    ASSERT_EQ(0, reduction_log_fix_col_q(env.get(), pm, 3, 1.0));
    EXPECT_EQ(nullptr, pm->reductions.records);

    // The quadratic record is written first, so that in the newest-first list it comes right
    // behind the plain fixing of the same column.
    ASSERT_EQ(0, reduction_log_fix_col_q(env.get(), pm, 1, 10.0));
    ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 1, 10.0));
    ASSERT_EQ(2, record_count());
    EXPECT_EQ(REDREC_FIX_COL, pm->reductions.records->type) << "the type-1 record is met first";
    ASSERT_EQ(REDREC_FIX_COL_Q, pm->reductions.records->next->type);
    const RedFixColQ *q = redrec_payload<RedFixColQ>(pm->reductions.records->next);
    EXPECT_EQ(1, q->column);
    EXPECT_EQ(REDSIDE_UPPER, q->bound_side);
    // One entry for the diagonal and one for the partner. The diagonal is recognised by a partner
    // equal to the column itself.
    ASSERT_EQ(2, q->n);
    EXPECT_EQ(1, q->partners[0]) << "the diagonal first";
    EXPECT_EQ(4.0, q->values[0]);
    EXPECT_EQ(2, q->partners[1]);
    EXPECT_EQ(0.5, q->values[1]);

    // Column 2 does have a quadratic term, so it is the form and not a lack of terms that keeps
    // the record out.
    pm->load.mip_presolve = 1;
    ASSERT_EQ(0, reduction_log_fix_col_q(env.get(), pm, 2, 5.0));
    EXPECT_EQ(2, record_count()) << "no type 12 in primal-only form";
}

TEST_F(ReductionLogTest, SubstitutionFullFormAndFactorBounds) {
    // Values other than 1 are given to column 0 so that their passing on to column 3 shows.
    pm->col_subst_min_factor[0] = 0.5;
    pm->col_subst_max_factor[0] = 2.0;
    // Column 0 through row 1 (pivot 3): x0 = 2 + x3 / 3.
    ASSERT_EQ(0, reduction_log_subst_col(env.get(), pm, 0, 0, 1, 2.0, 3.0, pm->row_head[1], 1));
    RedSubstCol *p = newest<RedSubstCol>(REDREC_SUBST_COL);
    EXPECT_EQ(REDREC_FORM_FULL, pm->reductions.records->form);
    EXPECT_EQ(0, p->column);
    EXPECT_EQ(1, p->row);
    EXPECT_EQ(2.0, p->row_constant);
    EXPECT_EQ(3.0, p->pivot);
    EXPECT_EQ(1.0, p->obj);
    ASSERT_EQ(1, p->n);
    EXPECT_EQ(3, p->row_cols[0]);
    EXPECT_DOUBLE_EQ(1.0 / 3.0, p->row_factors[0]);
    // Column 0 has two entries, one of them in the pivot row, which leaves 1.
    EXPECT_EQ(1, p->m) << "the column length minus 1";
    ASSERT_EQ(1, p->num_other);
    // What is left of the column without the pivot row: coefficient 1 in row 0.
    EXPECT_EQ(0, p->other_rows[0]);
    EXPECT_EQ(1.0, p->other_coefs[0]);
    EXPECT_EQ(1, pm->counts.rows_removed);
    EXPECT_EQ(1, pm->counts.cols_removed);
    // Column 3 enters with the factor 1 / 3. The minimum goes from 1 to 0.5 / 3, while the maximum
    // stays 1, as 2 / 3 is smaller.
    EXPECT_DOUBLE_EQ(0.5 / 3.0, pm->col_subst_min_factor[3]);
    EXPECT_DOUBLE_EQ(1.0, pm->col_subst_max_factor[3]);

    // With a nonzero code the field m holds -7 instead of the length 1, so a reader has to look at
    // its sign first.
    ASSERT_EQ(0, reduction_log_subst_col(env.get(), pm, 7, 0, 1, 2.0, 3.0, pm->row_head[1], 1));
    EXPECT_EQ(-7, newest<RedSubstCol>(REDREC_SUBST_COL)->m) << "the caller's code negated";

    // A singleton column has no other rows.
    ASSERT_EQ(0, reduction_log_subst_col(env.get(), pm, 0, 3, 2, 5.0, 1.0, pm->row_head[2], 2));
    // Now only the pivot row 2 is left in column 3, and the second record must have an empty list
    // with a null pointer.
    delete_entry(1, 3);
    ASSERT_EQ(0, reduction_log_subst_col(env.get(), pm, 0, 3, 2, 5.0, 1.0, pm->row_head[2], 2));
    p = newest<RedSubstCol>(REDREC_SUBST_COL);
    EXPECT_EQ(0, p->num_other);
    EXPECT_EQ(nullptr, p->other_rows);
    EXPECT_EQ(2, p->n);
}

TEST_F(ReductionLogTest, OneTermSubstitutionsCountAndTightenAsTheirNamesSay) {
    // The arguments read x0 = 1 * x1 + 3: removed column, receiving column, factor, constant.
    ASSERT_EQ(0, reduction_log_subst_col_single(env.get(), pm, 0, 1, 1.0, 3.0));
    EXPECT_EQ(1.0, pm->col_subst_max_factor[1]) << "a factor of 1 tightens nothing";
    // The size of the factor counts and not its sign, so -4 raises the maximum of column 1 from 1
    // to 4.
    ASSERT_EQ(0, reduction_log_subst_col_single(env.get(), pm, 0, 1, -4.0, 3.0));
    EXPECT_EQ(4.0, pm->col_subst_max_factor[1]);
    // Neither of the two calls counts a removed column; the caller of this form has to do that.
    EXPECT_EQ(0, pm->counts.cols_removed);
    RedSubstColShort *p = newest<RedSubstColShort>(REDREC_SUBST_COL);
    // The model is set up for the full form, yet this writer uses the short one, since no row is
    // tied to the substitution.
    EXPECT_EQ(REDREC_FORM_SHORT, pm->reductions.records->form);
    ASSERT_EQ(1, p->n);
    EXPECT_EQ(1, p->columns[0]);
    EXPECT_EQ(-4.0, p->coefs[0]);
    EXPECT_EQ(3.0, p->constant);

    // The factor 8 would raise the maximum of column 3 if this form touched it.
    ASSERT_EQ(0, reduction_log_subst_col_single_counted(env.get(), pm, 2, 3, 8.0, 0.0));
    EXPECT_EQ(1, pm->counts.cols_removed);
    EXPECT_EQ(1.0, pm->col_subst_max_factor[3]) << "the counted form leaves the factors";
}

// The arguments stand for x1 = 2 x0 and x2 = -0.5 x3. The last two, 2 and -1, are the coefficients
// of columns 1 and 2 in row 0.
TEST_F(ReductionLogTest, PairSubstitutionInBothForms) {
    // Columns 1 and 2 share row 0; the other rows of both are row 2.
    ASSERT_EQ(0, reduction_log_subst_pair(env.get(), pm, 0, 1, 0, 2.0, 2, 3, -0.5, 2.0, -1.0));
    RedAggDouble *p = newest<RedAggDouble>(REDREC_AGG_DOUBLE);
    EXPECT_EQ(0, p->row);
    // Both lengths leave out the shared row: columns 1 and 2 have two entries each, in rows 0 and
    // 2.
    EXPECT_EQ(1, p->len1);
    EXPECT_EQ(1, p->len2);
    EXPECT_EQ(1, p->col1);
    EXPECT_EQ(2, p->col2);
    EXPECT_EQ(0, p->recv1);
    EXPECT_EQ(3, p->recv2);
    EXPECT_EQ(2.0, p->factor1);
    EXPECT_EQ(-0.5, p->factor2);
    EXPECT_EQ(2.0, p->coef1);
    EXPECT_EQ(-1.0, p->coef2);
    EXPECT_EQ(2.0, p->obj1);
    EXPECT_EQ(3.0, p->obj2);
    EXPECT_EQ(10.0, p->ub1);
    // One array serves both columns: the rows of the first come first, and those of the second
    // start at len1 = 1.
    EXPECT_EQ(2, p->rows[0]);
    EXPECT_EQ(2, p->rows[1]);
    EXPECT_EQ(1, pm->counts.rows_removed);
    EXPECT_EQ(2, pm->counts.cols_removed);
    // Column 0 takes column 1 with the factor 2, so its maximum goes from 1 to 2.
    EXPECT_EQ(2.0, pm->col_subst_max_factor[0]);

    // In primal-only form the pair is written as two plain substitutions, so one call adds two
    // records to the one above.
    pm->load.mip_presolve = 1;
    ASSERT_EQ(0, reduction_log_subst_pair(env.get(), pm, 0, 1, 0, 2.0, 2, 3, -0.5, 2.0, -1.0));
    ASSERT_EQ(3, record_count());
    // The loop stops at the third record, which is the full-form one from the first call.
    for (const ReductionRecord *r = pm->reductions.records; r != pm->reductions.records->next->next; r = r->next) {
        EXPECT_EQ(REDREC_SUBST_COL, r->type);
        EXPECT_EQ(REDREC_FORM_SHORT, r->form);
        EXPECT_EQ(0.0, redrec_payload<RedSubstColShort>(r)->constant);
        EXPECT_EQ(1, redrec_payload<RedSubstColShort>(r)->n);
    }
    // The second column of the pair heads the list, so the first one was written before it.
    EXPECT_EQ(2, redrec_payload<RedSubstColShort>(pm->reductions.records)->column);
    EXPECT_EQ(-0.5, redrec_payload<RedSubstColShort>(pm->reductions.records)->coefs[0]);
    // Although two records were written, the call counts its row once and both columns, as in the
    // full form.
    EXPECT_EQ(2, pm->counts.rows_removed);
    EXPECT_EQ(4, pm->counts.cols_removed);
}

TEST_F(ReductionLogTest, ColumnFromItsRowsHasOneGroupPerLiveRow) {
    // The kind sits in the low bits and the flags above them: 2 << 3 puts the flag value 2 over
    // the kind, and the checks below take the two apart again.
    ASSERT_EQ(0, reduction_log_col_from_rows(env.get(), pm, 3, -1.0, REDGROUP_MAX | (2 << 3)));
    RedGroups *p = newest<RedGroups>(REDREC_COL_FROM_ROWS);
    EXPECT_EQ(3, p->column);
    EXPECT_EQ(REDGROUP_MAX, p->kind_word & REDGROUP_KIND_MASK);
    EXPECT_EQ(2, p->kind_word >> REDGROUP_FLAG_SHIFT);
    EXPECT_EQ(-1.0, p->start_value);
    ASSERT_EQ(2, p->n);
    // One term from row 1 and two from row 2; the column's own entries are divided out and not
    // stored.
    EXPECT_EQ(3, p->num_terms);
    // Row 1: x3 = -6 + 3 x0; row 2: x3 = 5 - x1 - x2.
    EXPECT_EQ(1, p->group_rows[0]);
    EXPECT_EQ(-6.0, p->group_constants[0]);
    EXPECT_EQ(0, p->starts[0]);
    EXPECT_EQ(1, p->starts[1]);
    EXPECT_EQ(0, p->term_cols[0]);
    EXPECT_EQ(3.0, p->term_coefs[0]);
    EXPECT_EQ(2, p->group_rows[1]);
    EXPECT_EQ(5.0, p->group_constants[1]);
    // The starts run 0, 1, 3: group g owns the terms from starts[g] up to starts[g + 1], which
    // takes one element more than there are groups.
    EXPECT_EQ(3, p->starts[2]);
    EXPECT_EQ(-1.0, p->term_coefs[1]);
    EXPECT_EQ(1, pm->counts.cols_removed);
    // The rows that define the column are counted as removed together with it.
    EXPECT_EQ(2, pm->counts.rows_removed);

    // A removed row gives no group.
    pm->row_len[1] = -1;
    ASSERT_EQ(0, reduction_log_col_from_rows(env.get(), pm, 3, 0.0, REDGROUP_MIN));
    EXPECT_EQ(1, newest<RedGroups>(REDREC_COL_FROM_ROWS)->n);
}

TEST_F(ReductionLogTest, DualRedundantRecordsTakeTheRowsOfOneSign) {
    // Column 2: -1 in row 0, +1 in row 2.
    ASSERT_EQ(0, reduction_log_dual_redundant(env.get(), pm, 2, 0));
    RedGroups *lower = newest<RedGroups>(REDREC_GENCONSTR);
    EXPECT_EQ(REDGROUP_MAX, lower->kind_word);
    EXPECT_EQ(0.0, lower->start_value);
    ASSERT_EQ(1, lower->n);
    // The group does not name the row it was made from; -1 stands in its place.
    EXPECT_EQ(-1, lower->group_rows[0]);
    EXPECT_EQ(-4.0, lower->group_constants[0]);  // 4 / -1
    ASSERT_EQ(2, lower->num_terms);
    EXPECT_EQ(0, lower->term_cols[0]);
    EXPECT_EQ(1.0, lower->term_coefs[0]);  // -1 / -1
    EXPECT_EQ(1, pm->gencon.record_flag);

    // The other side takes row 2, x2 <= 5 - x1 - x3, as a minimum that starts from the upper bound
    // 10. A flag bit tells it from the lower case.
    ASSERT_EQ(0, reduction_log_dual_redundant(env.get(), pm, 2, 1));
    RedGroups *upper = newest<RedGroups>(REDREC_GENCONSTR);
    EXPECT_EQ(REDGROUP_MIN, upper->kind_word & REDGROUP_KIND_MASK);
    EXPECT_EQ(1, upper->kind_word >> REDGROUP_FLAG_SHIFT);
    EXPECT_EQ(10.0, upper->start_value);
    ASSERT_EQ(1, upper->n);
    EXPECT_EQ(5.0, upper->group_constants[0]);
    EXPECT_EQ(0, pm->counts.cols_removed) << "dual-redundant records count nothing";
}

TEST_F(ReductionLogTest, GeneralConstraintRecordsMarkColumnsWithObjectiveTerms) {
    const int32_t cols[] = {1, 2};
    const double weights[] = {2.0, 3.0};
    // The fixture gives every column a cost. Clearing that of column 0 lets the first call show
    // that the mark stays 0 without one.
    pm->col_obj[0] = 0.0;
    ASSERT_EQ(0, reduction_log_genconstr(env.get(), pm, 0, REDGROUP_L1, 1, 0.5, 2, cols,
                                         weights));
    EXPECT_EQ(0, pm->gencon.record_flag);
    RedGroups *p = newest<RedGroups>(REDREC_GENCONSTR);
    EXPECT_EQ(REDGROUP_L1, p->kind_word & REDGROUP_KIND_MASK);
    EXPECT_EQ(1, p->kind_word >> REDGROUP_FLAG_SHIFT);
    EXPECT_EQ(0.5, p->start_value);
    ASSERT_EQ(2, p->n);
    // Each argument becomes a group of its own with a single term, no row and a zero constant, so
    // start g is simply g.
    for (int32_t g = 0; g < 2; g++) {
        EXPECT_EQ(g, p->starts[g]);
        EXPECT_EQ(-1, p->group_rows[g]);
        EXPECT_EQ(cols[g], p->term_cols[g]);
        EXPECT_EQ(weights[g], p->term_coefs[g]);
        EXPECT_EQ(0.0, p->group_constants[g]);
    }
    // The closing start is needed here as well, since the last group ends at starts[n].
    EXPECT_EQ(2, p->starts[2]);
    // Null weights mean a weight of 1 for each argument.
    ASSERT_EQ(0, reduction_log_genconstr(env.get(), pm, 1, REDGROUP_MAX, 0, 0.0, 2, cols,
                                         nullptr));
    EXPECT_EQ(1.0, newest<RedGroups>(REDREC_GENCONSTR)->term_coefs[1]);
    EXPECT_EQ(1, pm->gencon.record_flag) << "column 1 has an objective coefficient";

    // The arrays describe a tree: node 0 is the root with parent -1, and nodes 1 and 2 hang below
    // it.
    const int32_t parents[] = {-1, 0, 0};
    const int32_t opcodes[] = {2, 1, 0};
    const double data[] = {0.0, 3.0, 1.5};
    // The previous call left the mark at 1. It is cleared so that the checks below see what these
    // calls do for column 0, which has no cost.
    pm->gencon.record_flag = 0;
    ASSERT_EQ(0, reduction_log_genconstr_groups(env.get(), pm, 0, 1, 3, parents, opcodes, data));
    p = newest<RedGroups>(REDREC_GENCONSTR);
    EXPECT_EQ(REDGROUP_NL_EXPR, p->kind_word & REDGROUP_KIND_MASK);
    EXPECT_EQ(3, p->n);
    // For this kind the three arrays change their meaning: starts holds parents, term_cols holds
    // opcodes and term_coefs holds node data. A reader must look at the kind before using them.
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_EQ(parents[k], p->starts[k]);
        EXPECT_EQ(opcodes[k], p->term_cols[k]);
        EXPECT_EQ(data[k], p->term_coefs[k]);
    }
    EXPECT_EQ(3, pm->gencon.max_nodes);
    EXPECT_EQ(0, pm->gencon.record_flag);
    // A tree of 2 nodes must not lower the maximum, which has to cover the largest tree in the
    // log.
    ASSERT_EQ(0, reduction_log_genconstr_groups(env.get(), pm, 0, 0, 2, parents, opcodes, data));
    EXPECT_EQ(3, pm->gencon.max_nodes) << "the largest count stays";
}

TEST_F(ReductionLogTest, RowRecordsCopyTheLiveEntries) {
    // Row 0 is left with x0 and x2, and the record must close the gap: x2 moves to position 1.
    delete_entry(0, 1);
    ASSERT_EQ(0, reduction_log_forcing_row(env.get(), pm, 0, -1.0));
    RedForcingRow *f = newest<RedForcingRow>(REDREC_FORCING_ROW);
    EXPECT_EQ(-1.0, f->side);
    EXPECT_EQ(0, f->row);
    ASSERT_EQ(2, f->n);
    EXPECT_EQ(0, f->columns[0]);
    EXPECT_EQ(2, f->columns[1]);
    EXPECT_EQ(-1.0, f->coefs[1]);
    EXPECT_EQ(1, pm->counts.rows_removed);

    // Row 2 is kept and row 0 removed. The ratio is 3 / -2 = -1.5, and the right-hand side 4 of
    // the removed row is stored scaled as -6.
    ASSERT_EQ(0, reduction_log_ranged_row(env.get(), pm, 2, 0, 4, 3.0, -2.0));
    RedRangedRow *r = newest<RedRangedRow>(REDREC_RANGED_ROW);
    EXPECT_EQ(2, r->kept_row);
    EXPECT_EQ(0, r->removed_row);
    EXPECT_EQ(4, r->range_slot);
    // The length is that of the kept row 2, which has three entries, while row 0 has two left.
    EXPECT_EQ(3, r->n);
    EXPECT_EQ(5.0, r->rhs_kept);
    EXPECT_EQ(-1.5, r->ratio);
    EXPECT_EQ(-6.0, r->rhs_removed_scaled);
    EXPECT_EQ(ERR_INVALID_ARGUMENT, reduction_log_ranged_row(env.get(), pm, 2, 0, 4, 3.0, 0.0))
        << "a ratio with a zero denominator is refused";

    // The columns are given out of order on purpose, as the record has to keep the caller's order.
    const int32_t xcols[] = {3, 1};
    const int32_t xrows[] = {1, 2};
    ASSERT_EQ(0, reduction_log_xor(env.get(), pm, 1, xcols, 2, xrows, 2, -1));
    RedXor *x = newest<RedXor>(REDREC_XOR);
    EXPECT_EQ(2, x->ncols);
    EXPECT_EQ(3, x->columns[0]);
    EXPECT_EQ(2, x->nrows);
    EXPECT_EQ(1, x->parity);
    EXPECT_EQ(-1, x->mode);
    // Rows 1 and 2 are stored one after the other with 2 and 3 entries, which gives the starts 0,
    // 2, 5.
    EXPECT_EQ(0, x->starts[0]);
    EXPECT_EQ(2, x->starts[1]);
    EXPECT_EQ(5, x->starts[2]);
    EXPECT_EQ(3.0, x->entry_vals[0]);
    EXPECT_EQ(6.0, x->rhs[0]);
    EXPECT_EQ(5.0, x->rhs[1]);
    EXPECT_EQ(3, pm->counts.rows_removed);
}

TEST_F(ReductionLogTest, ColumnRemovedWithItsRows) {
    // Column 0 stands in rows 0 and 1, so only row 1 is left to be stored.
    pm->row_len[0] = -2;  // removed: its entries do not count
    ASSERT_EQ(0, reduction_log_col_with_rows(env.get(), pm, 0));
    RedCrush *c = newest<RedCrush>(REDREC_CRUSH);
    EXPECT_EQ(0, c->column);
    EXPECT_EQ(0.0, c->lb);
    EXPECT_EQ(10.0, c->ub);
    EXPECT_EQ('C', c->vtype);
    // The dual row, the dual amount and the row indices belong to the derived-column use of this
    // record. Here they take the values that mean none.
    EXPECT_EQ(-1, c->dual_row);
    EXPECT_EQ(0.0, c->dual_amount);
    EXPECT_EQ(nullptr, c->row_index);
    ASSERT_EQ(1, c->n);
    EXPECT_EQ('=', c->senses[0]);
    EXPECT_EQ(6.0, c->rhs[0]);
    ASSERT_EQ(2, c->starts[1]) << "the column's own entry included";
    EXPECT_EQ(0, c->columns[0]);
    EXPECT_EQ(3.0, c->coefs[0]);
    EXPECT_EQ(3, c->columns[1]);

    // With its length back, row 0 counts again and the next record gets both rows of the column.
    pm->row_len[0] = 3;
    // Only the type of column 0 is set, as the writer is called for no other column here.
    ASSERT_EQ(0, env_array_resize(env.get(), pm->col_type, pm->col_capacity));
    pm->col_type[0] = 'I';
    // Row 1 and the amount 2.5 fill the dual fields that were empty above, and the row indices are
    // now stored as well.
    ASSERT_EQ(0, reduction_log_derived_col(env.get(), pm, 0, 1, 2.5));
    c = newest<RedCrush>(REDREC_CRUSH);
    EXPECT_EQ('I', c->vtype);
    EXPECT_EQ(1, c->dual_row);
    EXPECT_EQ(2.5, c->dual_amount);
    ASSERT_EQ(2, c->n);
    ASSERT_NE(nullptr, c->row_index);
    EXPECT_EQ(0, c->row_index[0]);
    EXPECT_EQ(1, c->row_index[1]);
    // Row 0 brings three entries and row 1 two, hence the starts 0, 3, 5.
    EXPECT_EQ(3, c->starts[1]);
    EXPECT_EQ(5, c->starts[2]);
}

// Neighbouring arguments get different values wherever possible, so that two swapped fields would
// show.
TEST_F(ReductionLogTest, ArgumentRecordsReadBackAsWritten) {
    // After the two columns come the lower bounds of the kept and the removed one, then both upper
    // bounds, not the bounds of one column after the other.
    ASSERT_EQ(0, reduction_log_merge_cols(env.get(), pm, 1, 2, -1, -2, 3, 4, 0.5, 2));
    RedParallelMerge *m = newest<RedParallelMerge>(REDREC_PARALLEL_MERGE);
    EXPECT_EQ(1, m->kept);
    EXPECT_EQ(2, m->removed);
    EXPECT_EQ(-1.0, m->lb_kept);
    EXPECT_EQ(-2.0, m->lb_removed);
    EXPECT_EQ(3.0, m->ub_kept);
    EXPECT_EQ(4.0, m->ub_removed);
    EXPECT_EQ(0.5, m->ratio);
    EXPECT_EQ(2, m->int_mode);
    EXPECT_EQ(1, pm->counts.cols_removed);

    ASSERT_EQ(0, reduction_log_parallel_row_eq(env.get(), pm, 0, 2, -3.0));
    RedParallelRowEq *e = newest<RedParallelRowEq>(REDREC_PARALLEL_ROW_EQ);
    EXPECT_EQ(0, e->row);
    EXPECT_EQ(2, e->parallel_row);
    EXPECT_EQ(-3.0, e->ratio);

    // The order of arguments is flags, col_a, col_c, row_b and then the three factors.
    ASSERT_EQ(0, reduction_log_agg_bound(env.get(), pm, 2, 0, 1, 2, 1.0, 2.0, 3.0));
    RedAggBound *a = newest<RedAggBound>(REDREC_AGG_BOUND);
    EXPECT_EQ(2, a->flags);
    EXPECT_EQ(0, a->col_a);
    EXPECT_EQ(1, a->col_c);
    EXPECT_EQ(2, a->row_b);
    EXPECT_EQ(1.0, a->alpha);
    EXPECT_EQ(2.0, a->beta);
    EXPECT_EQ(3.0, a->gamma);

    ASSERT_EQ(0, reduction_log_bound_change(env.get(), pm, 3, 1, 1, -1.0, 2.0));
    RedBoundChange *b = newest<RedBoundChange>(REDREC_BOUND_CHANGE);
    EXPECT_EQ(3, b->column);
    EXPECT_EQ(1, b->row);
    EXPECT_EQ(1, b->kind);
    EXPECT_EQ(-1.0, b->coef);
    EXPECT_EQ(2.0, b->bound);

    ASSERT_EQ(0, reduction_log_push_col_affine(env.get(), pm, 2, 0.0, -1.0));
    RedColAffine *af = newest<RedColAffine>(REDREC_COL_AFFINE);
    EXPECT_EQ(2, af->column);
    EXPECT_EQ(0.0, af->offset);
    EXPECT_EQ(-1.0, af->scale);

    ASSERT_EQ(0, reduction_log_cancel(env.get(), pm, 0, 3, 1.0, -2.0, 0.25));
    RedCancel *c = newest<RedCancel>(REDREC_CANCEL);
    EXPECT_EQ(0, c->col_a);
    EXPECT_EQ(3, c->col_b);
    EXPECT_EQ(1.0, c->s);
    EXPECT_EQ(-2.0, c->t);
    EXPECT_EQ(0.25, c->c);

    // The merge above raised the count of removed columns to 1, and this call brings it back to 0.
    // A caller has to have counted the column before.
    ASSERT_EQ(0, reduction_log_agg_pair(env.get(), pm, 1, 0, 3.0));
    RedAggPair *ap = newest<RedAggPair>(REDREC_AGG_PAIR);
    EXPECT_EQ(1, ap->row);
    EXPECT_EQ(0, ap->column);
    EXPECT_EQ(3.0, ap->factor);
    EXPECT_EQ(0, pm->counts.cols_removed) << "the pair takes the removed column back";

    // Columns 4 and 5 lie past the four of the model; the record just stores the numbers it is
    // given.
    ASSERT_EQ(0, reduction_log_split_col(env.get(), pm, 4, 5));
    EXPECT_EQ(4, newest<RedSplitCol>(REDREC_SPLIT_COL)->pos_col);
    EXPECT_EQ(5, newest<RedSplitCol>(REDREC_SPLIT_COL)->neg_col);

    // The order of the columns is part of the record, so the list is unsorted and compared element
    // by element.
    const int32_t sym[] = {3, 0, 2};
    ASSERT_EQ(0, reduction_log_symmetry(env.get(), pm, 7, 3, sym));
    RedSymmetry *s = newest<RedSymmetry>(REDREC_SYMMETRY);
    EXPECT_EQ(7, s->class_index);
    ASSERT_EQ(3, s->n);
    EXPECT_EQ(std::vector<int32_t>(sym, sym + 3), std::vector<int32_t>(s->columns, s->columns + 3));

    // The first two arrays have f + m = 3 elements here, but the bounds only m = 2, so the writer
    // must not read bounds for all columns.
    const int32_t pcols[] = {0, 1, -1};
    const double pcoefs[] = {1.0, 2.0, 3.0};
    const double plb[] = {0.0, 0.0};
    const double pub[] = {5.0, 1e30};
    ASSERT_EQ(0, reduction_log_parallel_rows(env.get(), pm, 1, 2, 4.0, pcols, pcoefs, plb, pub));
    RedParallelRows *pr = newest<RedParallelRows>(REDREC_PARALLEL_ROWS);
    EXPECT_EQ(1, pr->f);
    EXPECT_EQ(2, pr->m);
    EXPECT_EQ(4.0, pr->rhs);
    EXPECT_EQ(-1, pr->columns[2]);
    EXPECT_EQ(3.0, pr->coefs[2]);
    EXPECT_EQ(5.0, pr->ubs[0]);
    EXPECT_EQ(1e30, pr->ubs[1]);

    ASSERT_EQ(0, reduction_log_sparsify(env.get(), pm, 2, 0, -0.5));
    RedSparsify *sp = newest<RedSparsify>(REDREC_SPARSIFY);
    EXPECT_EQ(2, sp->row1);
    EXPECT_EQ(0, sp->row2);
    EXPECT_EQ(-0.5, sp->mult);

    // The record says x3 = 2 x0 x1 - 1. It shares its type with the general bilinear substitution
    // and has no linear part, hence the null pointer.
    ASSERT_EQ(0, reduction_log_subst_product(env.get(), pm, 3, 0, 1, 2.0, -1.0));
    RedSubstBilinear *sb = newest<RedSubstBilinear>(REDREC_SUBST_BILINEAR);
    EXPECT_EQ(3, sb->column);
    EXPECT_EQ(0, sb->n_lin);
    EXPECT_EQ(nullptr, sb->lin_cols);
    ASSERT_EQ(1, sb->n_bil);
    EXPECT_EQ(0, sb->bil_col1[0]);
    EXPECT_EQ(1, sb->bil_col2[0]);
    EXPECT_EQ(2.0, sb->bil_coefs[0]);
    EXPECT_EQ(-1.0, sb->constant);

    const int32_t lc[] = {2};
    const double lv[] = {0.5};
    const int32_t b1[] = {0, 1};
    const int32_t b2[] = {1, 1};
    const double bv[] = {-1.0, 4.0};
    // The record says x3 = 1 + 0.5 x2 - x0 x1 + 4 x1^2. A square is a pair with the same column
    // twice.
    ASSERT_EQ(0, reduction_log_subst_bilinear(env.get(), pm, 3, 1.0, 1, lc, lv, 2, b1, b2, bv));
    sb = newest<RedSubstBilinear>(REDREC_SUBST_BILINEAR);
    EXPECT_EQ(1, sb->n_lin);
    EXPECT_EQ(2, sb->lin_cols[0]);
    EXPECT_EQ(0.5, sb->lin_coefs[0]);
    EXPECT_EQ(2, sb->n_bil);
    EXPECT_EQ(1, sb->bil_col2[1]);
    EXPECT_EQ(4.0, sb->bil_coefs[1]);

    const int32_t ops[] = {4, 1, 1};
    const double data[] = {0.0, 0.0, 2.0};
    const int32_t par[] = {-1, 0, 0};
    // The parents come last here, whereas reduction_log_genconstr_groups takes them first.
    ASSERT_EQ(0, reduction_log_genconstr_b(env.get(), pm, 3, 3, ops, data, par));
    RedGenconstrB *g = newest<RedGenconstrB>(REDREC_GENCONSTR_B);
    EXPECT_EQ(3, g->column);
    ASSERT_EQ(3, g->n);
    EXPECT_EQ(4, g->opcodes[0]);
    EXPECT_EQ(2.0, g->data[2]);
    EXPECT_EQ(-1, g->parents[0]);
}

TEST_F(ReductionLogTest, PiecewiseLinearColumnsGetTheFlagAndTheirBounds) {
    // Column 1 is passed as col_c below, and the mark in its flags is what the writer has to pick
    // up.
    pm->col_flags[1] |= COLFLAG_PWL;
    pm->col_lb[1] = -3.0;
    pm->col_ub[1] = 7.0;
    // The caller's flag 1 must survive next to the added bit, and the record takes the current
    // bounds -3 and 7 of the column.
    ASSERT_EQ(0, reduction_log_agg_bound(env.get(), pm, 1, 0, 1, 2, 1.0, 2.0, 3.0));
    RedAggBound *a = newest<RedAggBound>(REDREC_AGG_BOUND);
    EXPECT_EQ(1 | REDREC_KIND_PWL, a->flags);
    EXPECT_EQ(-3.0, a->lb_c);
    EXPECT_EQ(7.0, a->ub_c);
    // Here the marked column is the record's own column, and the kind 2 must likewise keep its
    // value beside the bit.
    ASSERT_EQ(0, reduction_log_bound_change(env.get(), pm, 1, 0, 2, 2.0, 1.0));
    EXPECT_EQ(2 | REDREC_KIND_PWL, newest<RedBoundChange>(REDREC_BOUND_CHANGE)->kind);
}

TEST_F(ReductionLogTest, ParallelEqualityRowsAreNotRecordedForTheMipPresolve) {
    pm->load.mip_presolve = 1;
    // Leaving the record out is not an error: the call returns 0 with the list still empty.
    ASSERT_EQ(0, reduction_log_parallel_row_eq(env.get(), pm, 0, 2, 1.0));
    EXPECT_EQ(nullptr, pm->reductions.records);
}

TEST_F(ReductionLogTest, EveryRecordIsAlignedAndTheListRunsNewestFirst) {
    ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 0, 1.0));
    ASSERT_EQ(0, reduction_log_forcing_row(env.get(), pm, 2, 1.0));
    const int32_t cols[] = {0, 1, 2};
    // Three 4-byte columns do not fill a multiple of 8 bytes, so what is placed after them needs
    // padding.
    ASSERT_EQ(0, reduction_log_symmetry(env.get(), pm, 0, 3, cols));
    ASSERT_EQ(0, reduction_log_col_with_rows(env.get(), pm, 3));
    ASSERT_EQ(0, reduction_log_split_col(env.get(), pm, 1, 2));
    const int32_t expected[] = {REDREC_SPLIT_COL, REDREC_CRUSH, REDREC_SYMMETRY,
                                REDREC_FORCING_ROW, REDREC_FIX_COL};
    int k = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next, k++) {
        // The assertion keeps k inside the expected array, should the list be longer than it.
        ASSERT_LT(k, 5);
        EXPECT_EQ(expected[k], r->type);
        EXPECT_TRUE(aligned(r));
        EXPECT_TRUE(aligned(r->payload));
    }
    EXPECT_EQ(5, k);
    // The crush record is second in the list. Its two one-byte senses, for rows 1 and 2, are the
    // hardest case for the array that follows them.
    const RedCrush *c = redrec_payload<RedCrush>(pm->reductions.records->next);
    for (const void *p : {static_cast<const void *>(c->starts), static_cast<const void *>(c->columns),
                          static_cast<const void *>(c->senses), static_cast<const void *>(c->rhs),
                          static_cast<const void *>(c->coefs)})
        EXPECT_TRUE(aligned(p));
}

// The build's hand-over, as the presolved-model build does it: the pool,
// the list and a column map move into a new log.
ReductionLog *hand_over(Env *env, PresolveModel *pm, std::vector<int32_t> col_map) {
    ReductionLog *log = nullptr;
    // ASSERT cannot be used in a function that returns a value, so failures are noted with EXPECT
    // and the caller checks for null.
    EXPECT_EQ(0, reduction_log_create(env, &log));
    if (log == nullptr) return nullptr;
    log->arena = pm->reductions.arena;
    log->records = pm->reductions.records;
    // The pool now belongs to the log. With the pointers left in place, freeing the model in
    // TearDown would free the same chunks again.
    pm->reductions.arena = nullptr;
    pm->reductions.records = nullptr;
    // The map has one element per presolve column, and its size gives the log the column count
    // used by the range and inverse-map functions.
    log->num_cols = int32_t(col_map.size());
    EXPECT_EQ(0, env_array_resize(env, log->col_map, int64_t(col_map.size())));
    for (size_t j = 0; j < col_map.size(); j++) log->col_map[j] = col_map[j];
    return log;
}

TEST_F(ReductionLogTest, RecordsOnAFinishedLogComeBeforeThePresolveRecords) {
    ASSERT_EQ(0, reduction_log_fix_col(env.get(), pm, 0, 1.0));
    ReductionLog *log = hand_over(env.get(), pm, {-1, 0, 1, 2});
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(-1, log->num_array_records);
    // These writers take the log instead of the model, since the model's own list is empty after
    // the hand-over.
    ASSERT_EQ(0, reduction_log_push_col_affine_log(env.get(), log, 1, 0.0, 2.0));
    ASSERT_EQ(0, reduction_log_q_factor(env.get(), log, 1, 3));
    ASSERT_EQ(0, reduction_log_semicont(env.get(), log, REDREC_SEMICONT_SOS, 2, 4));
    // Only the semicontinuous record types are accepted here. The count of 4 records below shows
    // that the refused call wrote nothing.
    EXPECT_EQ(ERR_INVALID_ARGUMENT, reduction_log_semicont(env.get(), log, REDREC_FIX_COL, 2, 4));
    const int32_t expected[] = {REDREC_SEMICONT_SOS, REDREC_Q_FACTOR, REDREC_COL_AFFINE,
                                REDREC_FIX_COL};
    int k = 0;
    for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next, k++) {
        ASSERT_LT(k, 4);
        EXPECT_EQ(expected[k], r->type);
    }
    EXPECT_EQ(4, k);
    // The writer also sets a mark in the log itself, so one can tell that such a record exists
    // without walking the list.
    EXPECT_EQ(1, log->q_factor);
    const RedSemicont *sc = redrec_payload<RedSemicont>(log->records);
    EXPECT_EQ(2, sc->column);
    EXPECT_EQ(4, sc->indicator);
    // The log is freed through the link, which must come back with a null pointer so that nobody
    // uses the freed log.
    PresolveLink link{nullptr, log};
    reduction_log_free(env.get(), &link);
    EXPECT_EQ(nullptr, link.log);
}

// Ranges are half open on both sides. The end is one past the column that maps to end - 1, so the
// first case ends at 4 and not at 5, where presolved column 3 sits: removed column 4 stays out.
TEST_F(ReductionLogTest, QFactorRangeFromTheColumnMap) {
    // Presolve columns 0..5 map to presolved -1 0 1 2 -1 3.
    ReductionLog *log = hand_over(env.get(), pm, {-1, 0, 1, 2, -1, 3});
    ASSERT_NE(nullptr, log);
    const struct {
        int32_t start, end, first, second;
    } cases[] = {
        {0, 3, 1, 4},  // presolved 0..2: columns 1 to 3
        {1, 4, 2, 6},  // presolved 1..3: columns 2 to 5
        {2, 9, 3, 6},  // no column for the end: the number of columns
        {7, 9, 6, 7},  // no column for the start
    };
    for (const auto &c : cases) {
        // Each call puts another record in front, so the head of the list is the one for the
        // current case.
        ASSERT_EQ(0, reduction_log_q_factor(env.get(), log, c.start, c.end));
        const RedQFactor *q = redrec_payload<RedQFactor>(log->records);
        EXPECT_EQ(c.first, q->first) << c.start << " " << c.end;
        EXPECT_EQ(c.second, q->second) << c.start << " " << c.end;
    }
    reduction_log_release(env.get(), log);
}

TEST_F(ReductionLogTest, RowSlackRecordsFromTheListsAndFromTheArrays) {
    ReductionLog *log = hand_over(env.get(), pm, {0, 1, 2, 3});
    ASSERT_NE(nullptr, log);
    // Row 2 keeps x1 and x3 but is passed with its old length 3 below. The length is thus an upper
    // limit, and the record's n must be the 2 live entries.
    delete_entry(2, 2);
    ASSERT_EQ(0, reduction_log_row_slack(env.get(), log, 9, 5.0, pm->row_head[2], 3));
    RedRowSlack *s = redrec_payload<RedRowSlack>(log->records);
    EXPECT_EQ(REDREC_ROW_SLACK, log->records->type);
    EXPECT_EQ(9, s->slack);
    EXPECT_EQ(5.0, s->rhs);
    ASSERT_EQ(2, s->n);
    EXPECT_EQ(1, s->columns[0]);
    EXPECT_EQ(3, s->columns[1]);

    // Row 0 in row-wise arrays, its column 1 removed.
    ASSERT_EQ(0, env_array_resize(env.get(), pm->arr.row_start, 2));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->arr.row_col, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), pm->arr.row_val, 3));
    pm->arr.row_start[0] = 0;
    pm->arr.row_start[1] = 3;
    const int32_t cols[] = {0, 1, 2};
    const double vals[] = {1.0, 2.0, -1.0};
    for (int k = 0; k < 3; k++) {
        pm->arr.row_col[k] = cols[k];
        pm->arr.row_val[k] = vals[k];
    }
    // In the arrays nothing is marked on the entry itself, so a removed column is recognised by
    // its negative length in the model.
    pm->col_len[1] = -1;
    // The log receives the record, while the model supplies the row arrays and the column lengths.
    ASSERT_EQ(0, reduction_log_row_slack_arrays(env.get(), log, pm, 8, 4.0, 0, 3));
    s = redrec_payload<RedRowSlack>(log->records);
    EXPECT_EQ(8, s->slack);
    ASSERT_EQ(2, s->n);
    EXPECT_EQ(0, s->columns[0]);
    EXPECT_EQ(2, s->columns[1]);
    EXPECT_EQ(-1.0, s->coefs[1]);
    // Nothing but the test holds this log, so it is released directly and not through a link.
    reduction_log_release(env.get(), log);
}

TEST_F(ReductionLogTest, AccessorsAndTheInverseColumnMap) {
    // A model without a log passes null here, and each accessor must answer with null or zero
    // instead of reading through it.
    EXPECT_EQ(nullptr, reduction_log_col_map(nullptr));
    EXPECT_EQ(nullptr, reduction_log_row_map(nullptr));
    EXPECT_EQ(0.0, reduction_log_obj_constant(nullptr));
    EXPECT_EQ(nullptr, reduction_log_records(nullptr));

    // Columns 1 and 3 have no presolved counterpart. Two different negative values are used
    // because any of them has to be treated that way.
    ReductionLog *log = hand_over(env.get(), pm, {2, -1, 0, -2});
    ASSERT_NE(nullptr, log);
    log->obj_constant = 4.5;
    log->presolved_num_cols = 4;  // columns 1 and 3 of the presolved model are slacks
    EXPECT_EQ(4.5, reduction_log_obj_constant(log));
    EXPECT_EQ(log->col_map, reduction_log_col_map(log));
    const int32_t *inverse = nullptr;
    int32_t count = 0;
    ASSERT_EQ(0, reduction_log_inverse_col_map(env.get(), log, &inverse, &count));
    ASSERT_EQ(4, count);
    // Presolved column 0 comes from column 2 and presolved column 2 from column 0; the slacks at 1
    // and 3 have no origin and get -1.
    EXPECT_EQ(std::vector<int32_t>({2, -1, 0, -1}), std::vector<int32_t>(inverse, inverse + 4));
    const int32_t *again = nullptr;
    ASSERT_EQ(0, reduction_log_inverse_col_map(env.get(), log, &again, &count));
    // The same pointer comes back because the log owns the array. Callers must not free it, and it
    // ends with the log.
    EXPECT_EQ(inverse, again) << "built once, kept in the log";
    PresolveLink link{nullptr, log};
    reduction_log_free(env.get(), &link);
}

TEST(ReductionLogFree, FreeingTwiceDoesNothingAndLeavesThePresolvedModel) {
    BudgetEnv env;
    PresolveLink link{nullptr, nullptr};
    // Both a missing link and a link without a log are accepted, so callers need no check of their
    // own.
    reduction_log_free(env.get(), nullptr);
    reduction_log_free(env.get(), &link);

    ReductionLog *log = nullptr;
    ASSERT_EQ(0, reduction_log_create(env.get(), &log));
    // Every owned array set, as crush and the build leave them.
    ASSERT_EQ(0, env_array_resize(env.get(), log->row_map, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->col_map, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->inverse_col_map, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->crush_col_map, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->disagg, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->array_types, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->array_payloads, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->col_first_record, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->record_next_same_col, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->array_scratch, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->crush_row_dense, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->crush_row_index, 3));
    ASSERT_EQ(0, env_array_resize(env.get(), log->crush_row_mark, 3));
    // The record makes the log own a pool as well, so the free has arrays and chunks to release.
    ASSERT_EQ(0, reduction_log_push_col_affine_log(env.get(), log, 0, 1.0, 1.0));
    Model *presolved = reinterpret_cast<Model *>(&link);  // never dereferenced
    // A nonnull presolved model shows that freeing the log leaves this pointer alone; the value is
    // only compared.
    link.presolved = presolved;
    link.log = log;
    reduction_log_free(env.get(), &link);
    EXPECT_EQ(nullptr, link.log);
    EXPECT_EQ(presolved, link.presolved);
    // The link's log pointer is null by now, which is what makes the second call harmless.
    reduction_log_free(env.get(), &link);
    EXPECT_EQ(presolved, link.presolved);
    // Leaks are found by the sanitizer build.
}

// Every writer, for the allocation-failure sweep.
struct Writer {
    // Used in the failure messages, as the sweep runs all writers from one loop.
    const char *name;
    // Returns the writer's own error code, which the sweep uses to decide whether to try again.
    std::function<int(Env *, PresolveModel *)> write;
};

std::vector<Writer> all_writers() {
    // The arrays are static so that the lambdas can use them without capturing, and so that they
    // outlive this function.
    static const int32_t cols3[] = {0, 1, 2};
    static const double vals3[] = {1.0, 2.0, 3.0};
    static const int32_t parents3[] = {-1, 0, 0};
    return {
        {"fix_col", [](Env *e, PresolveModel *p) { return reduction_log_fix_col(e, p, 0, 1.0); }},
        {"subst_col",
         [](Env *e, PresolveModel *p) {
             // The row list is read from the model at the time of the call, not stored, so the
             // lambda works for any model of the fixture.
             return reduction_log_subst_col(e, p, 0, 0, 1, 2.0, 3.0, p->row_head[1], 1);
         }},
        {"subst_col_short",
         [](Env *e, PresolveModel *p) {
             return reduction_log_subst_col_short(e, p, 0, 2.0, 3.0, p->row_head[1], 1);
         }},
        {"subst_col_single",
         [](Env *e, PresolveModel *p) {
             return reduction_log_subst_col_single(e, p, 0, 1, 2.0, 0.0);
         }},
        {"subst_col_single_counted",
         [](Env *e, PresolveModel *p) {
             return reduction_log_subst_col_single_counted(e, p, 0, 1, 2.0, 0.0);
         }},
        {"subst_pair",
         [](Env *e, PresolveModel *p) {
             // In primal-only form this writes two records. If the second cannot be allocated, the
             // first must not stay in the list either.
             return reduction_log_subst_pair(e, p, 0, 1, 0, 2.0, 2, 3, -0.5, 2.0, -1.0);
         }},
        {"col_from_rows",
         [](Env *e, PresolveModel *p) { return reduction_log_col_from_rows(e, p, 3, 0.0, 1); }},
        {"merge_cols",
         [](Env *e, PresolveModel *p) {
             return reduction_log_merge_cols(e, p, 1, 2, 0, 0, 1, 1, 1.0, 0);
         }},
        {"parallel_row_eq",
         [](Env *e, PresolveModel *p) { return reduction_log_parallel_row_eq(e, p, 0, 2, 1.0); }},
        {"agg_bound",
         [](Env *e, PresolveModel *p) {
             return reduction_log_agg_bound(e, p, 1, 0, 1, 2, 1.0, 2.0, 3.0);
         }},
        {"bound_change",
         [](Env *e, PresolveModel *p) {
             return reduction_log_bound_change(e, p, 0, 1, 1, 1.0, 2.0);
         }},
        {"forcing_row",
         [](Env *e, PresolveModel *p) { return reduction_log_forcing_row(e, p, 0, 1.0); }},
        {"push_col_affine",
         [](Env *e, PresolveModel *p) {
             return reduction_log_push_col_affine(e, p, 0, 1.0, -1.0);
         }},
        {"cancel",
         [](Env *e, PresolveModel *p) { return reduction_log_cancel(e, p, 0, 1, 1, 2, 3); }},
        {"agg_pair",
         [](Env *e, PresolveModel *p) { return reduction_log_agg_pair(e, p, 1, 0, 3.0); }},
        {"ranged_row",
         [](Env *e, PresolveModel *p) {
             return reduction_log_ranged_row(e, p, 2, 0, 0, 1.0, 2.0);
         }},
        {"subst_product",
         [](Env *e, PresolveModel *p) {
             return reduction_log_subst_product(e, p, 3, 0, 1, 2.0, 1.0);
         }},
        {"subst_bilinear",
         [](Env *e, PresolveModel *p) {
             // The same arrays serve as linear columns, both factors and the coefficients; the
             // sweep looks at allocations and not at the values.
             return reduction_log_subst_bilinear(e, p, 3, 1.0, 3, cols3, vals3, 3, cols3, cols3,
                                                 vals3);
         }},
        {"split_col",
         [](Env *e, PresolveModel *p) { return reduction_log_split_col(e, p, 0, 1); }},
        {"genconstr",
         [](Env *e, PresolveModel *p) {
             return reduction_log_genconstr(e, p, 1, REDGROUP_MAX, 0, 0.0, 3, cols3, vals3);
         }},
        {"genconstr_groups",
         [](Env *e, PresolveModel *p) {
             // The column numbers 0, 1, 2 are passed as opcodes, which the writer only copies.
             return reduction_log_genconstr_groups(e, p, 1, 0, 3, parents3, cols3, vals3);
         }},
        {"dual_redundant",
         [](Env *e, PresolveModel *p) { return reduction_log_dual_redundant(e, p, 2, 1); }},
        {"symmetry",
         [](Env *e, PresolveModel *p) { return reduction_log_symmetry(e, p, 0, 3, cols3); }},
        {"parallel_rows",
         [](Env *e, PresolveModel *p) {
             // One and two columns make the three elements of the arrays; the bounds are given
             // more than they need.
             return reduction_log_parallel_rows(e, p, 1, 2, 1.0, cols3, vals3, vals3, vals3);
         }},
        {"sparsify",
         [](Env *e, PresolveModel *p) { return reduction_log_sparsify(e, p, 0, 1, 2.0); }},
        {"col_with_rows",
         [](Env *e, PresolveModel *p) { return reduction_log_col_with_rows(e, p, 3); }},
        {"derived_col",
         [](Env *e, PresolveModel *p) { return reduction_log_derived_col(e, p, 3, 1, 2.0); }},
        {"xor",
         [](Env *e, PresolveModel *p) {
             return reduction_log_xor(e, p, 1, cols3, 3, cols3, 3, 0);
         }},
        {"genconstr_b",
         [](Env *e, PresolveModel *p) {
             return reduction_log_genconstr_b(e, p, 3, 3, cols3, vals3, parents3);
         }},
    };
}

// What a failed writer must leave as it was.
struct Counts {
    // Records are only added at the head, so an unchanged head pointer is enough to show that the
    // list is unchanged.
    const ReductionRecord *head;
    int32_t rows_removed, cols_removed, genconstr_flag, max_nodes;
    double min_factor[4], max_factor[4];

    explicit Counts(const PresolveModel *pm)
        : head(pm->reductions.records),
          rows_removed(pm->counts.rows_removed),
          cols_removed(pm->counts.cols_removed),
          genconstr_flag(pm->gencon.record_flag),
          max_nodes(pm->gencon.max_nodes) {
        // The fixture has four columns, and a writer may tighten the factors of any column it
        // substitutes into.
        for (int j = 0; j < 4; j++) {
            min_factor[j] = pm->col_subst_min_factor[j];
            max_factor[j] = pm->col_subst_max_factor[j];
        }
    }
    void expect_same(const PresolveModel *pm, const std::string &what) const {
        EXPECT_EQ(head, pm->reductions.records) << what;
        EXPECT_EQ(rows_removed, pm->counts.rows_removed) << what;
        EXPECT_EQ(cols_removed, pm->counts.cols_removed) << what;
        EXPECT_EQ(genconstr_flag, pm->gencon.record_flag) << what;
        EXPECT_EQ(max_nodes, pm->gencon.max_nodes) << what;
        for (int j = 0; j < 4; j++) {
            // Compared exactly and not with a tolerance, because a failed writer must not have
            // touched the factors at all.
            EXPECT_EQ(min_factor[j], pm->col_subst_min_factor[j]) << what;
            EXPECT_EQ(max_factor[j], pm->col_subst_max_factor[j]) << what;
        }
    }
};

TEST_F(ReductionLogTest, WritersThatCannotAllocateLeaveTheLogAsItWas) {
    // Each writer in both forms, with each allocation failing in turn; the
    // pool's chunks are small, so that records start new chunks often.
    for (int form = 0; form < 2; form++) {
        // Round 0 writes the full form and round 1 the primal-only one.
        pm->load.mip_presolve = form;
        for (const Writer &w : all_writers()) {
            // Each success moves the fill level of the current chunk, so repeating a writer makes
            // it meet the chunk end at different places.
            for (int round = 0; round < 3; round++) {
                int rc = ERR_OUT_OF_MEMORY;
                // The loop ends at the first success. With room left in the chunk that can be
                // budget 0; otherwise the budget grows until each allocation of the writer has
                // failed once.
                for (long budget = 0; rc != 0; budget++) {
                    ASSERT_LT(budget, 20) << w.name;
                    // Taken anew for each try, since the writers that succeeded before have
                    // changed the counts.
                    const Counts before(pm);
                    env.fail_after(budget);
                    rc = w.write(env.get(), pm);
                    // Lifted before the checks, so that the budget applies to the writer alone.
                    env.never_fail();
                    if (rc != 0) {
                        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << w.name;
                        before.expect_same(pm, w.name);
                    }
                }
            }
        }
    }
    // After all the failures the list must still be walkable from end to end, with known types and
    // aligned payloads.
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        EXPECT_GE(r->type, 1);
        EXPECT_LE(r->type, REDREC_NUM_TYPES);
        EXPECT_TRUE(aligned(r->payload));
    }
}

TEST(ReductionLogFailure, LogWritersThatCannotAllocateLeaveTheLogAsItWas) {
    BudgetEnv env;
    ReductionLog *log = nullptr;
    ASSERT_EQ(0, reduction_log_create(env.get(), &log));
    // The writers that work on a finished log need no model, so this test runs without the
    // fixture.
    const std::function<int(ReductionLog *)> writers[] = {
        [&](ReductionLog *l) { return reduction_log_push_col_affine_log(env.get(), l, 0, 0, 1); },
        [&](ReductionLog *l) { return reduction_log_q_factor(env.get(), l, 0, 1); },
        [&](ReductionLog *l) {
            return reduction_log_semicont(env.get(), l, REDREC_SEMICONT_BIGM, 0, 1);
        },
        [&](ReductionLog *l) { return reduction_log_row_slack(env.get(), l, 0, 1.0, nullptr, 0); },
    };
    for (const auto &w : writers) {
        int rc = ERR_OUT_OF_MEMORY;
        for (long budget = 0; rc != 0; budget++) {
            ASSERT_LT(budget, 20);
            const ReductionRecord *head = log->records;
            // Only one of the writers sets this mark, but it must do so after its record is in
            // place, so a failure has to leave the old value.
            const int32_t q_factor = log->q_factor;
            env.fail_after(budget);
            rc = w(log);
            env.never_fail();
            if (rc != 0) {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
                EXPECT_EQ(head, log->records);
                // A mark without its record would announce something the list does not contain.
                EXPECT_EQ(q_factor, log->q_factor);
            }
        }
    }
    // The variable still holds the old address after this, which makes the null check below
    // meaningful.
    reduction_log_release(env.get(), log);

    // Creating the log itself.
    env.fail_after(0);
    // A failed creation must set the output to null, so that a caller cannot go on to use or free
    // a stale pointer.
    EXPECT_EQ(ERR_OUT_OF_MEMORY, reduction_log_create(env.get(), &log));
    EXPECT_EQ(nullptr, log);
    env.never_fail();
}

}  // namespace

namespace {

// Runs on the public interface with a real model, as the release of the log hangs on the model's
// update and free calls.
TEST(ReductionLogOwnership, AModelReleasesItsLogWhenChangedAndWhenFreed) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *model = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &model, "m", 2, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Attaches a log by hand instead of running a presolve. It holds a record and a map, so that a
    // missed release would leak chunks as well as an array.
    const auto attach = [&]() {
        ReductionLog *log = nullptr;
        // The log is allocated from the model's own environment, the one available to the model
        // when it frees the log.
        ASSERT_EQ(0, reduction_log_create(model->env, &log));
        ASSERT_EQ(0, reduction_log_push_col_affine_log(model->env, log, 0, 1.0, 2.0));
        ASSERT_EQ(0, env_array_resize(model->env, log->col_map, 2));
        model->presolve_link.log = log;
    };
    ASSERT_NO_FATAL_FAILURE(attach());
    // A structural change makes the log stale: the update frees it.
    ASSERT_EQ(0, KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "x"));
    ASSERT_EQ(0, KSMupdatemodel(model));
    EXPECT_EQ(nullptr, model->presolve_link.log);
    // Freeing the model frees its log (leaks are found by the sanitizer
    // build).
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(0, KSMfreemodel(model));
    // The environment goes last, because freeing the model still needs it.
    KSMfreeenv(env);
}

}  // namespace
