// The model update: the driver, additions and deletions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model/solution.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"
#include "simplex/simplex_work.h"

namespace {

// Extends the model-edit fixture with readers for stored columns and names, and with installers
// for state that normally comes from a solve or a user start. The expected values below rest on
// the fixture model: four variables and five rows, x0 with coefficient 1 in rows 0 and 4, x1, x2
// and x3 with coefficient 1 in rows 1, 2 and 3, and right-hand sides 1 to 4 in rows 0 to 3.
class UpdateTest : public ModelEditTest {
public:
    ModelData *data() { return model->data; }

    // Column j as row -> stored coefficient; also checks that the column's
    // entries lie inside the nonzero capacity.
    std::map<int, double> column(int j) {
        // Returning a map makes the comparison independent of the storage order inside the column.
        // Tests that care about the order read row_ind directly.
        std::map<int, double> out;
        ModelData *d = model->data;
        // The checks in this helper have to be EXPECT: the ASSERT macros return without a value,
        // which does not compile in a function that returns a map.
        EXPECT_LE(d->matrix.col_beg[j] + d->matrix.col_len[j], d->cap.nzs);
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            // The test for a duplicate comes before the store, because the assignment below would
            // silently overwrite the first entry and hide it.
            EXPECT_EQ(out.count(d->matrix.row_ind[e]), 0u) << "duplicate entry in column " << j;
            out[d->matrix.row_ind[e]] = d->matrix.coef[e];
        }
        return out;
    }

    std::string var_name(int j) {
        // Both the name array and a single name in it may be null. Both cases read as an empty
        // string, so a missing name shows up as a failed comparison and not as a crash.
        const char *s =
            model->data->names.var_name != nullptr ? model->data->names.var_name[j] : nullptr;
        return s != nullptr ? s : "";
    }

    std::string constr_name(int i) {
        const char *s =
            model->data->names.constr_name != nullptr ? model->data->names.constr_name[i] : nullptr;
        return s != nullptr ? s : "";
    }

    // A stored basis as a finished solve leaves it: variables nonbasic at
    // the lower bound, constraints basic.
    void install_basis() {
        ASSERT_EQ(basis_record_ensure(model), 0);
        BasisRecord *b = model->basis;
        // The status array lists the variables first and the constraints after them. With the
        // fixture model n = 4 and m = 5, which gives -1 four times followed by 0, 1, 2, 3, 4.
        int n = data()->num_vars, m = data()->num_constrs;
        b->status = static_cast<int32_t *>(env_malloc(model->env, size_t(n + m) * sizeof(int32_t)));
        ASSERT_NE(b->status, nullptr);
        for (int j = 0; j < n; j++) b->status[j] = -1;
        for (int i = 0; i < m; i++) b->status[n + i] = i;
        // These fields must agree with the array just filled: size counts variables plus
        // constraints, 9 for the fixture model.
        b->size = n + m;
        b->num_constrs_seen = m;
        b->basis_state = BASIS_STATE_VALIDATED;
    }

    void install_mip_start(const std::vector<double> &values) {
        Env *e = model->env;
        // One start vector is installed. The outer array comes zero-filled, so its slot is null
        // until the vector itself has been allocated.
        model->mip_starts.x = static_cast<double **>(env_calloc(e, 1, sizeof(double *)));
        ASSERT_NE(model->mip_starts.x, nullptr);
        model->mip_starts.x[0] =
            static_cast<double *>(env_malloc(e, size_t(data()->cap.cols) * sizeof(double)));
        ASSERT_NE(model->mip_starts.x[0], nullptr);
        // The vector is filled up to the column capacity, not just to num_vars, so spare slots
        // hold MODEL_UNDEFINED as well. A shorter list of values leaves the remaining variables
        // undefined.
        for (int j = 0; j < data()->cap.cols; j++)
            model->mip_starts.x[0][j] = j < int(values.size()) ? values[j] : MODEL_UNDEFINED;
        model->mip_starts.count = 1;
    }
};

TEST_F(UpdateTest, NothingPendingKeepsStateAndClearsMessage) {
    // A message is planted first, since otherwise the empty message expected after the update
    // would prove nothing.
    set_env_error(model->env, ERR_INVALID_ARGUMENT, 1, "earlier failure");
    model->status = 2;  // as after a solve
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_STREQ(KSMgetmerrormsg(model), "");
    EXPECT_EQ(model->status, 2);
    // A record that exists but holds nothing passes the same way.
    ASSERT_EQ(pending_update_ensure(model), 0);
    // This second call takes the path where model->pending is set but has no changes recorded in
    // it.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->status, 2);
    expect_data_unchanged();
}

TEST_F(UpdateTest, AppendedRowsStoreGreaterRowsNegatedAndFollowOldEntries) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Each mode needs an unedited model, so the fixture is torn down and rebuilt by hand. The
        // calls stay balanced: the test framework's own SetUp precedes the first TearDown here,
        // and its final TearDown follows the last SetUp.
        TearDown();
        SetUp();
        ASSERT_EQ(set_update_mode(mode), 0);
        int ind[2] = {0, 2};
        double val[2] = {2.0, 5.0};
        // The row 2 x0 + 5 x2 >= 3 is stored negated, as -2 x0 - 5 x2 with right-hand side -3,
        // while its sense still reads '>'.
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 3.0, "g"), 0);
        // This row takes just the first index and value, so it is 2 x0 = 7, and being an '=' row
        // it is stored with its signs unchanged. The null name exercises the default naming.
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '=', 7.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ModelData *d = data();
        ASSERT_EQ(d->num_constrs, 7);
        // Five entries of the fixture model plus two from the first row and one from the second.
        EXPECT_EQ(d->num_nzs, 8);
        EXPECT_EQ(d->lin.sense[5], '>');
        EXPECT_EQ(d->lin.rhs[5], -3.0);
        EXPECT_EQ(d->lin.sense[6], '=');
        EXPECT_EQ(d->lin.rhs[6], 7.0);
        EXPECT_EQ(constr_name(5), "g");
        EXPECT_EQ(constr_name(6), "R6");  // the adder's default name
        EXPECT_EQ(column(0), (std::map<int, double>{{0, 1.0}, {4, 1.0}, {5, -2.0}, {6, 2.0}}));
        EXPECT_EQ(column(2), (std::map<int, double>{{2, 1.0}, {5, -5.0}}));
        EXPECT_EQ(column(1), (std::map<int, double>{{1, 1.0}}));
        // Within a column the new entries follow the old ones in row order.
        EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[0] + 2], 5);
        // Column 0 held two entries, for rows 0 and 4, so the appended ones sit at offsets 2 and 3
        // from the column's start.
        EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[0] + 3], 6);
        // Slack entries after the variables: '=' rows get upper bound 0.
        EXPECT_EQ(d->lin.ub[d->num_vars + 6], 0.0);
        // Slack i lies at num_vars + i in the bound and objective arrays. The inequality row gets
        // the environment's infinite bound as its upper bound, in contrast to the 0 of the '='
        // row.
        EXPECT_EQ(d->lin.ub[d->num_vars + 5], model->env->pv.KEST_PAR_INFBOUND);
        EXPECT_EQ(d->lin.obj[d->num_vars + 5], 0.0);
        EXPECT_EQ(model->status, 1);
    }
}

TEST_F(UpdateTest, AppendedVariablesNegateGreaterRowsAndSetInfiniteFlags) {
    // Row 1 becomes a '>' row first.
    char g = '>';
    int one = 1;
    // The sense change is applied in an update of its own, so the variables added below meet a row
    // that is already stored negated.
    ASSERT_EQ(pending_sense_change(model, 0, 1, &one, &g), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // Turning the row into '>' flips the sign of the stored right-hand side, from 2 to -2.
    ASSERT_EQ(data()->lin.rhs[1], -2.0);

    // The flags follow the infinite-bound threshold of the environment.
    struct Case {
        // A bound counts as infinite once its magnitude reaches inf_bound. In the last case the
        // threshold is 1e10, so -1e10 sets the lower flag while 1e9 stays finite; in the second,
        // 1e19 stays below 1e30 on both sides.
        double inf_bound, lb, ub;
        uint8_t flags;
    } cases[] = {{1e30, -1e30, 1e30, INF_FLAG_LOWER | INF_FLAG_UPPER},
                 {1e30, -1e19, 1e19, 0},
                 {1e30, 0.0, 1e30, INF_FLAG_UPPER},
                 {1e10, -1e10, 1e9, INF_FLAG_LOWER}};
    for (const Case &c : cases) {
        // The threshold has to be set before the variable is added and the update runs, because
        // the flags expected below are derived from it.
        model->env->pv.KEST_PAR_INFBOUND = c.inf_bound;
        int ind[2] = {1, 3};
        double val[2] = {4.0, 6.0};
        ASSERT_EQ(KSMaddvar(model, 2, ind, val, 1.5, c.lb, c.ub, 'I', "v"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ModelData *d = data();
        // Variables from earlier rounds stay in the model, so the one just added is always the
        // last.
        int j = d->num_vars - 1;
        // Row 1 is the '>' row, so its coefficient 4 is stored as -4, whereas the 6 in row 3 keeps
        // its sign.
        EXPECT_EQ(column(j), (std::map<int, double>{{1, -4.0}, {3, 6.0}}));
        EXPECT_EQ(d->lin.inf_flags[j], c.flags);
        EXPECT_EQ(d->lin.lb[j], c.lb);
        EXPECT_EQ(d->lin.obj[j], 1.5);
        EXPECT_EQ(d->lin.vtype[j], 'I');
        EXPECT_EQ(var_name(j), "v");
    }
    // Four rounds add one integer variable with two entries each: 4 + 4 variables, 4 integers and
    // 5 + 4 * 2 = 13 entries.
    EXPECT_EQ(data()->num_vars, 8);
    EXPECT_EQ(data()->num_int_vars, 4);
    EXPECT_EQ(data()->num_nzs, 13);
}

TEST_F(UpdateTest, VisibleVariableWithEntryInVisibleGreaterRow) {
    // Under UpdateMode 1 a new variable may have a coefficient in a row
    // added in the same update; that row's sense decides the sign.
    int ind[1] = {0};
    double val[1] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '>', 2.0, "r5"), 0);
    // Index 5 is the row added just above, which has not been applied yet. It is a valid reference
    // because pending rows can already be addressed in this mode.
    int vind[2] = {5, 0};
    double vval[2] = {3.0, 7.0};
    ASSERT_EQ(KSMaddvar(model, 2, vind, vval, 0.0, 0.0, 10.0, 'C', "y"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_vars, 5);
    ASSERT_EQ(d->num_constrs, 6);
    // The 3 in the new '>' row is stored as -3, and the 7 in old row 0 as given. The row's sense
    // must therefore be known when the new column is written.
    EXPECT_EQ(column(4), (std::map<int, double>{{0, 7.0}, {5, -3.0}}));
    EXPECT_EQ(column(0), (std::map<int, double>{{0, 1.0}, {4, 1.0}, {5, -1.0}}));
    EXPECT_EQ(d->lin.rhs[5], -2.0);
    // Five old entries, one from the new row and two from the new column.
    EXPECT_EQ(d->num_nzs, 8);
}

TEST_F(UpdateTest, RowsAddedToModelWithoutVariables) {
    KSMmodel *empty = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &empty, "empty", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Both rows are empty, so their starts are 0 and the index and value arrays may be null.
    int beg[2] = {0, 0};
    char sense[2] = {'<', '>'};
    double rhs[2] = {1.0, 2.0};
    const char *names[2] = {"a", "b"};
    ASSERT_EQ(KSMaddconstrs(empty, 2, 0, beg, nullptr, nullptr, sense, rhs,
                            const_cast<char **>(names)),
              0);
    ASSERT_EQ(KSMupdatemodel(empty), 0);
    ModelData *d = empty->data;
    EXPECT_EQ(d->num_vars, 0);
    EXPECT_EQ(d->num_constrs, 2);
    EXPECT_EQ(d->num_nzs, 0);
    EXPECT_EQ(d->lin.rhs[0], 1.0);
    // The right-hand side of a '>' row is negated even when the row has no coefficients to negate.
    EXPECT_EQ(d->lin.rhs[1], -2.0);
    EXPECT_EQ(d->lin.sense[1], '>');
    EXPECT_STREQ(d->names.constr_name[1], "b");
    // This model was created by the test itself and is separate from the fixture's, so it is freed
    // here.
    KSMfreemodel(empty);
}

TEST_F(UpdateTest, RangeRowGetsRangeVariable) {
    int ind[1] = {2};
    double val[1] = {1.0};
    // The range 1 <= x2 <= 5 is stored as one row plus an extra variable for the width, with
    // bounds 0 and 5 - 1 = 4.
    ASSERT_EQ(KSMaddrangeconstr(model, 1, ind, val, 1.0, 5.0, "cap"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_vars, 5);
    ASSERT_EQ(d->num_constrs, 6);
    EXPECT_EQ(d->lin.lb[4], 0.0);
    EXPECT_EQ(d->lin.ub[4], 4.0);
    EXPECT_EQ(column(4), (std::map<int, double>{{5, 1.0}}));
    // The range variable's name is "Rg" followed by the name of its row.
    EXPECT_EQ(var_name(4), "Rgcap");
    // Five old entries, the coefficient of x2, and the range variable's 1 in the new row.
    EXPECT_EQ(d->num_nzs, 7);
}

TEST_F(UpdateTest, DeletingFirstAndLastConstraintRenumbersTheRest) {
    // Rows 1 to 3, which survive, get the distinct values 1 to 3, so a value that ended up on the
    // wrong row would be noticed.
    int lazy[5] = {0, 1, 2, 3, 0};
    ASSERT_EQ(constr_lazy_set(model, 0, 5, nullptr, lazy), 0);
    int del[2] = {0, 4};
    ASSERT_EQ(KSMdelconstrs(model, 2, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_constrs, 3);
    // Rows 0 and 4 held one entry each, both of x0, which leaves 5 - 2 = 3 entries and an empty
    // column 0.
    EXPECT_EQ(d->num_nzs, 3);
    for (int i = 0; i < 3; i++) {
        // New row i is old row i + 1. That row had right-hand side i + 2 and the name c followed
        // by i + 1, so new row 0 has 2 and "c1".
        EXPECT_EQ(d->lin.rhs[i], i + 2.0);
        EXPECT_EQ(constr_name(i), "c" + std::to_string(i + 1));
        // Lazy values set in the same update survive at the new indices.
        ASSERT_NE(model->elem_attrs.lazy, nullptr);
        EXPECT_EQ(model->elem_attrs.lazy[i], i + 1);
    }
    EXPECT_TRUE(column(0).empty());
    EXPECT_EQ(column(1), (std::map<int, double>{{0, 1.0}}));
    EXPECT_EQ(column(2), (std::map<int, double>{{1, 1.0}}));
    EXPECT_EQ(column(3), (std::map<int, double>{{2, 1.0}}));
    EXPECT_EQ(model->elem_attrs.lazy[3], 0);  // freed slots read as unset
}

TEST_F(UpdateTest, DeletingVariablesKeepsValuesOfSurvivors) {
    install_mip_start({10, 11, 12, 13});
    int prio[4] = {5, 6, 7, 8};
    ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 4, nullptr, prio), 0);
    // The first priorities are applied on their own, so that the next update has stored values to
    // move as well as a pending one.
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // Delete x1 and change the priority of x3 in the same update.
    int three = 3, nine = 9;
    // The change names x3 by index 3, its position before the deletion, and must arrive at index 2
    // afterwards.
    ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 1, &three, &nine), 0);
    int del = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    ModelData *d = data();
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_EQ(var_name(0), "x0");
    EXPECT_EQ(var_name(1), "x2");
    EXPECT_EQ(var_name(2), "x3");
    EXPECT_EQ(d->num_nzs, 4);
    // Old x2 is now column 1, but its entry still lies in row 2: deleting a variable renumbers
    // columns, not rows.
    EXPECT_EQ(column(1), (std::map<int, double>{{2, 1.0}}));
    ASSERT_NE(model->elem_attrs.branch_priority, nullptr);
    EXPECT_EQ(model->elem_attrs.branch_priority[0], 5);
    EXPECT_EQ(model->elem_attrs.branch_priority[1], 7);
    // The pending 9 wins over the stored 8, and it has moved with x3 from index 3 to index 2.
    EXPECT_EQ(model->elem_attrs.branch_priority[2], 9);
    EXPECT_EQ(model->elem_attrs.branch_priority[3], 0);
    EXPECT_EQ(model->mip_starts.x[0][0], 10);
    EXPECT_EQ(model->mip_starts.x[0][1], 12);
    EXPECT_EQ(model->mip_starts.x[0][2], 13);
    // The slot vacated by the shift must go back to undefined. Otherwise a variable added later at
    // index 3 would inherit the start value 13.
    EXPECT_EQ(model->mip_starts.x[0][3], MODEL_UNDEFINED);
    // The constraints keep their slacks after the surviving variables.
    EXPECT_EQ(d->lin.ub[3 + 0], model->env->pv.KEST_PAR_INFBOUND);
}

TEST_F(UpdateTest, DeletingVariableDropsItsQuadraticTerms) {
    // The terms are x0*x1, x1 squared and x2 squared. Deleting x0 removes the first and moves the
    // other two down by one index.
    int qr[3] = {0, 1, 2};
    int qc[3] = {1, 1, 2};
    double qv[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(KSMaddqpterms(model, 3, qr, qc, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(data()->num_qnzs, 3);
    int del = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_qnzs, 2);
    // The terms are collected by index pair, so the test does not depend on their order after
    // compaction.
    std::map<std::pair<int, int>, double> terms;
    for (int t = 0; t < d->num_qnzs; t++)
        terms[{d->quad.q_row[t], d->quad.q_col[t]}] = d->quad.q_val[t];
    EXPECT_EQ(terms.count({0, 0}), 1u);  // x1 squared, renumbered
    EXPECT_EQ(terms.count({1, 1}), 1u);  // x2 squared, renumbered
}

TEST_F(UpdateTest, DeletingSosMemberDropsItsWeight) {
    int type = 1, beg[1] = {0}, ind[3] = {0, 1, 2};
    // The weights differ so that they show whether each member kept its own: without x1, the
    // members are the renumbered 0 and 1 with weights 1 and 3.
    double wt[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(KSMaddsos(model, 1, 3, &type, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    int del = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_sos, 1);
    // The set's length is the difference of neighbouring starts, so the end marker has to shrink
    // along with the member list.
    ASSERT_EQ(d->sos.beg[1] - d->sos.beg[0], 2);
    EXPECT_EQ(d->sos.ind[0], 0);
    EXPECT_EQ(d->sos.ind[1], 1);
    EXPECT_EQ(d->sos.wt[0], 1.0);
    EXPECT_EQ(d->sos.wt[1], 3.0);
}

TEST_F(UpdateTest, VisibleVariableAddedAndDeletedInOneUpdate) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "tmp"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "keep"), 0);
    // Index 4 is "tmp", which has not been applied yet. "keep" would be variable 5 and closes up
    // to index 4, leaving 4 + 2 - 1 = 5 variables.
    int del = 4;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(data()->num_vars, 5);
    EXPECT_EQ(var_name(4), "keep");
}

TEST_F(UpdateTest, RowsDeletedAndExcludedInOneUpdateMarkTheRightRows) {
    int del = 0;
    ASSERT_EQ(KSMdelconstrs(model, 1, &del), 0);
    int enter = 3;  // c3, which becomes row 2
    // The row is given in the numbering that holds before the update, although row 0 is already
    // marked for deletion. The update has to translate 3 into 2 when it records the row.
    ASSERT_EQ(excluded_rows_add(model, 1, &enter), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_constrs, 4);
    ASSERT_NE(d->excluded_rows, nullptr);
    EXPECT_EQ(d->excluded_rows->count, 1);
    EXPECT_EQ(d->excluded_rows->rows[0], 2);
    EXPECT_EQ(constr_name(2), "c3");
    EXPECT_TRUE(excluded_rows_contains(d, 2));
    EXPECT_FALSE(excluded_rows_contains(d, 3));
}

TEST_F(UpdateTest, NamesOnlyUpdateKeepsDerivedState) {
    // A zero-filled workspace stands in for one left by a solve. The test looks at whether the
    // pointer survives, not at the contents.
    model->simplex = static_cast<SimplexWork *>(env_calloc(model->env, 1, sizeof(SimplexWork)));
    ASSERT_NE(model->simplex, nullptr);
    model->simplex->model = model;
    model->status = 2;
    SimplexWork *work = model->simplex;
    const char *name = "renamed";
    int zero = 0;
    ASSERT_EQ(var_name_set(model, 0, 1, &zero, &name), 0);
    const char *tag = "t1";
    // A tag change accompanies the rename, so both kinds are shown to leave the workspace and the
    // status alone.
    ASSERT_EQ(pending_vtag_change(model, 0, 1, &zero, &tag), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->simplex, work);
    EXPECT_EQ(model->status, 2);
    EXPECT_EQ(var_name(0), "renamed");

    // A structural change drops the workspace and marks the model loaded.
    double rhs = 9.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &zero, &rhs), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The workspace was built for the old right-hand side, so it must not outlive this change.
    EXPECT_EQ(model->simplex, nullptr);
    EXPECT_EQ(model->status, 1);
    EXPECT_EQ(data()->lin.rhs[0], 9.0);
}

TEST_F(UpdateTest, DeletingVariablesCompactsPiecewiseLinearPoints) {
    ModelData *d = data();
    Env *e = model->env;
    // x1 has three points, x3 two.
    d->pwl.beg = static_cast<int32_t *>(env_calloc(e, size_t(d->cap.cols), sizeof(int32_t)));
    d->pwl.npts = static_cast<int32_t *>(env_calloc(e, size_t(d->cap.cols), sizeof(int32_t)));
    d->pwl.x = static_cast<double *>(env_malloc(e, 5 * sizeof(double)));
    d->pwl.y = static_cast<double *>(env_malloc(e, 5 * sizeof(double)));
    // The values encode the position: point k is (k, 10k). Points 0 to 2 belong to x1 and points 3
    // and 4 to x3, so any point can be traced after compaction.
    for (int k = 0; k < 5; k++) {
        d->pwl.x[k] = k;
        d->pwl.y[k] = 10 * k;
    }
    d->pwl.beg[1] = 0;
    d->pwl.npts[1] = 3;
    d->pwl.beg[3] = 3;
    d->pwl.npts[3] = 2;
    d->num_pwl_obj_vars = 2;

    int del = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The pointer d was taken before the update and is still used here, so the test relies on the
    // update working on the same ModelData record.
    ASSERT_EQ(d->num_pwl_obj_vars, 1);
    EXPECT_EQ(d->pwl.npts[2], 2);  // x3 is now variable 2
    EXPECT_EQ(d->pwl.npts[0], 0);
    // The points are reached through beg, so the test does not fix where x3's block lies, only
    // that it still holds (3, 30) and (4, 40).
    EXPECT_EQ(d->pwl.x[d->pwl.beg[2]], 3.0);
    EXPECT_EQ(d->pwl.y[d->pwl.beg[2] + 1], 40.0);

    // Deleting the last variable with points frees the data.
    del = 2;
    // Index 2 is the former x3, the one variable that still has points.
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->num_pwl_obj_vars, 0);
    EXPECT_EQ(d->pwl.x, nullptr);
    EXPECT_EQ(d->pwl.npts, nullptr);
}

TEST_F(UpdateTest, DeletionsCompactObjectiveAndScenarioVectors) {
    ModelData *d = data();
    Env *e = model->env;
    ASSERT_EQ(row_store_create(e, &d->objn.rows, d->cap.cols, 1, 0.0), 0);
    d->num_obj = 1;
    // The objective has entries for x0, x2 and x3. Deleting x2 must drop the middle one and turn
    // index 3 into 2.
    int32_t obj_ind[3] = {0, 2, 3};
    double obj_val[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(row_store_set_row(e, d->objn.rows, 0, 3, obj_ind, obj_val), 0);
    ASSERT_EQ(row_store_create(e, &d->scen.rhs, d->cap.rows, 2, 1e100), 0);
    d->num_scenarios = d->cap.scenarios = 2;
    // Scenario 1 has values for rows 1 and 4. Neither row is deleted, so both entries stay, the
    // second one moving to row 3.
    int32_t rhs_ind[2] = {1, 4};
    double rhs_val[2] = {5.0, 6.0};
    ASSERT_EQ(row_store_set_row(e, d->scen.rhs, 1, 2, rhs_ind, rhs_val), 0);
    // Scenario 0's vector is open for editing while the update runs.
    double *dense = nullptr;
    ASSERT_EQ(row_store_open_row(e, d->scen.rhs, 0, 1, &dense), 0);
    // Through the dense pointer, values are written by row index. Row 2 is about to be deleted and
    // row 3 takes its place.
    dense[2] = 8.0;
    dense[3] = 9.0;
    row_store_close_row(d->scen.rhs, &dense);

    int del_var = 2, del_row = 2;
    // A variable and a row with the same index 2 are deleted together. The objective has to be
    // compacted by the variable numbering and the scenario right-hand sides by the row numbering.
    ASSERT_EQ(KSMdelvars(model, 1, &del_var), 0);
    ASSERT_EQ(KSMdelconstrs(model, 1, &del_row), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    int32_t len = 0, *ind = nullptr;
    double *val = nullptr;
    ASSERT_EQ(row_store_get_row(e, d->objn.rows, 0, &len, &ind, &val), 0);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(val[0], 1.0);
    EXPECT_EQ(ind[1], 2);  // x3 renumbered
    EXPECT_EQ(val[1], 3.0);
    ASSERT_EQ(row_store_get_row(e, d->scen.rhs, 1, &len, &ind, &val), 0);
    // Both entries lie on surviving rows, so the count stays 2 and only the second index changes.
    ASSERT_EQ(len, 2);
    EXPECT_EQ(ind[0], 1);
    EXPECT_EQ(ind[1], 3);  // c4 renumbered
    EXPECT_EQ(val[1], 6.0);
    ASSERT_EQ(row_store_get_row(e, d->scen.rhs, 0, &len, &ind, &val), 0);
    ASSERT_EQ(len, 1);  // row 2's value is gone, row 3's moved to 2
    EXPECT_EQ(ind[0], 2);
    EXPECT_EQ(val[0], 9.0);
}

// With the primal simplex and its default pricing, an update that only
// changes bounds keeps the data scaled; adding rows saves the current
// scale factors before the data is unscaled.
TEST_F(UpdateTest, ScaledDataKeptOrFactorsSaved) {
    ModelData *d = data();
    Env *e = model->env;
    // Installs recognizable factors without solving: 1 to 9 in one block, the first four for the
    // columns and the other five for the rows. It writes just the factors and does not scale the
    // model data itself.
    auto scale = [&]() {
        // The block from an earlier call is released first. Since row_scale points into the same
        // block, it is never freed separately.
        env_free(e, d->scaling.col_scale);
        d->scaling.col_scale = static_cast<double *>(env_malloc(e, 9 * sizeof(double)));
        for (int k = 0; k < 9; k++) d->scaling.col_scale[k] = 1.0 + k;
        d->scaling.row_scale = d->scaling.col_scale + 4;
        d->scaling.obj_scale = 0.5;
        env_free(e, d->scaling.saved);
        // A saved record of length 1 serves as a marker: whether it is dropped, kept or replaced
        // tells which path the update took.
        d->scaling.saved = static_cast<double *>(env_calloc(e, 1, sizeof(double)));
        d->scaling.saved_len = 1;
    };
    int zero = 0;
    double bound = 3.0;

    // Default Method: the data is unscaled (which drops the saved scaling).
    scale();
    ASSERT_EQ(pending_bounds_change(model, 1, &zero, &bound, "<"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->scaling.saved, nullptr);

    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 1), 0);
    // The previous update ended with unscaled data, so the factors and the marker have to be
    // installed again for the next case.
    scale();
    double *saved = d->scaling.saved;
    ASSERT_EQ(pending_bounds_change(model, 1, &zero, &bound, ">"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // Comparing the address shows that the marker was neither freed nor replaced.
    EXPECT_EQ(d->scaling.saved, saved);  // stays scaled: nothing unscaled
    // Because the data stays scaled, the new bound is stored divided by the column's factor.
    EXPECT_EQ(d->lin.lb[0], 3.0 / d->scaling.col_scale[0]);

    ASSERT_EQ(set_update_mode(0), 0);
    scale();
    ASSERT_EQ(KSMaddconstr(model, 1, &zero, &bound, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_NE(d->scaling.saved, nullptr);
    // Four column and five row factors have to fit, so the one-element marker must have grown to
    // hold at least nine values.
    ASSERT_GE(d->scaling.saved_len, 9);
    for (int k = 0; k < 9; k++) EXPECT_EQ(d->scaling.saved[k], 1.0 + k);
    EXPECT_EQ(d->scaling.saved_obj_scale, 0.5);
}

// A failing update leaves the model data exactly as before and frees the
// pending record, whatever else was pending with the failing change.
TEST_F(UpdateTest, FailedUpdateChangesNothing) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        ASSERT_EQ(set_update_mode(mode), 0);
        install_basis();
        install_mip_start({1, 2, 3, 4});
        // The copy is taken before the update, with nine entries for four variables and five
        // constraints.
        std::vector<int32_t> basis_before(model->basis->status, model->basis->status + 9);

        int ind[2] = {0, 1};
        double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 1.0, "new"), 0);
        ASSERT_EQ(KSMaddvar(model, 1, ind, val, 1.0, 0.0, 1.0, 'B', "nv"), 0);
        int del_row = 2, del_var = 3;
        ASSERT_EQ(KSMdelconstrs(model, 1, &del_row), 0);
        ASSERT_EQ(KSMdelvars(model, 1, &del_var), 0);
        double rhs = 100.0;
        ASSERT_EQ(pending_rhs_change(model, 0, 1, &ind[0], &rhs), 0);
        // Two variables share one tag, and this is the change that makes the update fail. The
        // additions, deletions and the right-hand side were queued before it, so any of them
        // applied too early would be visible below.
        const char *tags[2] = {"same", "same"};
        ASSERT_EQ(pending_vtag_change(model, 0, 2, ind, tags), 0);

        EXPECT_EQ(KSMupdatemodel(model), ERR_INVALID_ARGUMENT);
        EXPECT_STREQ(message(), "Variable tags need to be unique.");
        // A failed update leaves status 0, whereas a structural update that succeeds sets 1.
        EXPECT_EQ(model->status, 0);
        EXPECT_EQ(model->pending, nullptr);
        expect_data_unchanged();
        EXPECT_EQ(column(0), (std::map<int, double>{{0, 1.0}, {4, 1.0}}));
        EXPECT_EQ(column(3), (std::map<int, double>{{3, 1.0}}));
        EXPECT_EQ(var_name(3), "x3");
        // The tag array may or may not have been allocated by the failed call. Either is accepted
        // as long as x0 has no tag.
        EXPECT_EQ(data()->names.vtag == nullptr || data()->names.vtag[0] == nullptr, true);
        EXPECT_EQ(data()->num_int_vars, 0);
        EXPECT_EQ(model->mip_starts.x[0][3], 4);
        ASSERT_NE(model->basis, nullptr);
        EXPECT_EQ(model->basis->size, 9);
        EXPECT_EQ(std::vector<int32_t>(model->basis->status, model->basis->status + 9),
                  basis_before);

        // Nothing is left to apply.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        expect_data_unchanged();
    }
}

// Changes of every kind that apply cleanly, pending beside the failing one
// in the test below: RHS of c0, UB of x1, a piecewise-linear term of x3,
// two scenarios and a nonlinear constraint on x2.
void pend_sound_changes(KSMmodel *model) {
    int c0 = 0, x1 = 1;
    double rhs = 100.0, ub = 7.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &c0, &rhs), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", x1, ub), 0);
    // The points (0, 3), (1, 1) and (2, 3) are sorted by x and moderate in y, so they pass the
    // checks that the failing cases below violate.
    const double px[3] = {0, 1, 2}, py[3] = {3, 1, 3};
    ASSERT_EQ(KSMsetpwlobj(model, 3, 3, px, py), 0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    // ScenarioNumber selects the scenario that the attribute call writes to. It is set back to 0
    // so that later calls are not directed at scenario 1.
    model->env->pv.ScenarioNumber = 1;
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 3.0), 0);
    model->env->pv.ScenarioNumber = 0;
    // The expression is a tree in array form: node 0 is the sine with parent -1, the root, and
    // node 1 is its child, a variable whose index 2 is stored in nd. The constraint therefore
    // reads sin(x2) <= 1.
    const int op[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    const double nd[2] = {-1, 2};
    const int parent[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(model, 2, op, nd, parent, '<', 1.0, "sound"), 0);
}

// The model data as pend_sound_changes finds it.
void expect_sound_changes_absent(KSMmodel *model) {
    const ModelData *d = model->data;
    // The literals are the fixture model's own values for the places that the sound changes would
    // touch.
    EXPECT_EQ(d->lin.rhs[0], 1.0);
    EXPECT_EQ(d->lin.ub[1], 1e30);
    EXPECT_EQ(d->num_pwl_obj_vars, 0);
    EXPECT_EQ(d->pwl.npts, nullptr);
    EXPECT_EQ(d->num_scenarios, 0);
    EXPECT_EQ(d->num_nl_constrs, 0);
    EXPECT_EQ(d->nl.store, nullptr);
}

// Whatever kind of pending change fails the update, it fails before any
// other change is applied: the model data is as before the call, the
// pending record is gone, and the next update has nothing to apply.
TEST_F(UpdateTest, FailingKindLeavesEveryOtherChangeUnapplied) {
    // The arrays describe sin(x0). They are static because the lambdas below capture nothing,
    // which is what lets them convert to plain function pointers.
    static const int sine_op[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    static const int sine_parent[2] = {-1, 0};
    static const double sine_of_x0[2] = {-1, 0};
    // Each case queues one failing change, or a pair that fails in combination, and gives the
    // expected error code with a part of the message.
    struct Case {
        const char *label;
        void (*pend)(KSMmodel *);
        int code;
        const char *message;
    } cases[] = {
        {"points not sorted by x",
         [](KSMmodel *m) {
             const double x[3] = {2, 1, 3}, y[3] = {0, 1, 2};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 3, x, y), 0);
         },
         ERR_INVALID_PIECEWISE_OBJ, "x values for PWL objective of variable x0 aren't sorted"},
        {"first piece too short for the new lower bound",
         [](KSMmodel *m) {
             // The first piece is only 1e-8 wide. The points are accepted when set; the update
             // fails because the new lower bound of -5 requires extending that piece to the left.
             const double x[3] = {0, 1e-8, 2}, y[3] = {0, 1, 2};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 3, x, y), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "LB", 0, -5.0), 0);
         },
         ERR_INVALID_PIECEWISE_OBJ, "cannot be extended to lb"},
        {"maximizing turns a y value below -1e20",
         [](KSMmodel *m) {
             // Maximizing negates the objective, so y = 1e25 becomes -1e25 and passes the limit.
             // The points and the sense come from separate calls, so the conflict shows up only
             // when the update combines them.
             const double x[2] = {0, 2}, y[2] = {0, 1e25};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 2, x, y), 0);
             ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
         },
         ERR_INVALID_PIECEWISE_OBJ, "PWL obj. value > 1e+20 for variable x0"},
        {"nonlinear constraint on a deleted variable",
         [](KSMmodel *m) {
             // The constraint is valid when it is added. It fails at the update, because x0 is
             // deleted by a later call in the same batch.
             ASSERT_EQ(KSMaddnlconstr(m, 2, sine_op, sine_of_x0, sine_parent, '<', 1.0, "gone"), 0);
             int x0 = 0;
             ASSERT_EQ(KSMdelvars(m, 1, &x0), 0);
         },
         KSM_ERROR_MODEL_MODIFICATION,
         "Nonlinear constraint gone became invalid after removal of variable"},
        {"nonlinear objective on a deleted variable",
         [](KSMmodel *m) {
             // This is the same conflict for the objective, which has no name for the message to
             // mention.
             ASSERT_EQ(KSMsetnlobj(m, 2, sine_op, sine_of_x0, sine_parent), 0);
             int x0 = 0;
             ASSERT_EQ(KSMdelvars(m, 1, &x0), 0);
         },
         KSM_ERROR_MODEL_MODIFICATION,
         "Nonlinear objective became invalid after removal of variable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        // An ASSERT inside a helper returns from that helper alone. This wrapper stops the test
        // when the helper's setup has failed.
        ASSERT_NO_FATAL_FAILURE(pend_sound_changes(model));
        ASSERT_NO_FATAL_FAILURE(c.pend(model));
        EXPECT_EQ(KSMupdatemodel(model), c.code);
        EXPECT_NE(std::string(message()).find(c.message), std::string::npos) << message();
        EXPECT_EQ(model->pending, nullptr);
        EXPECT_EQ(model->status, 0);
        expect_data_unchanged();
        expect_sound_changes_absent(model);
        // The bound and the sense are changed by some of the failing cases and not by the sound
        // ones, so they are checked separately from the helper above.
        EXPECT_EQ(data()->lin.lb[0], 0.0);
        EXPECT_EQ(data()->model_sense, 1);

        ASSERT_EQ(KSMupdatemodel(model), 0);
        expect_data_unchanged();
        expect_sound_changes_absent(model);

        // The same sound changes on their own go through.
        ASSERT_NO_FATAL_FAILURE(pend_sound_changes(model));
        EXPECT_EQ(KSMupdatemodel(model), 0) << message();
        EXPECT_EQ(data()->lin.rhs[0], 100.0);
        EXPECT_EQ(data()->lin.ub[1], 7.0);
        EXPECT_EQ(data()->num_pwl_obj_vars, 1);
        EXPECT_EQ(data()->num_scenarios, 2);
        EXPECT_EQ(data()->num_nl_constrs, 1);
    }
}

// A memory limit reached by the largest reservation of the update, after
// the smaller ones were made, fails it with every change unapplied.
TEST_F(UpdateTest, MemoryLimitReachedMidUpdateChangesNothing) {
    const int n = 1000000;
    std::vector<double> x(n), y(n);
    for (int k = 0; k < n; k++) {
        // The x values are strictly increasing, so the points themselves are valid and the memory
        // limit remains as the cause of failure.
        x[size_t(k)] = k;
        y[size_t(k)] = double(k % 7);
    }
    ASSERT_NO_FATAL_FAILURE(pend_sound_changes(model));
    ASSERT_EQ(KSMsetpwlobj(model, 0, n, x.data(), y.data()), 0);
    // The usage is read after everything has been queued, so the copies held by the pending record
    // are already part of the count.
    double used = 0;
    ASSERT_EQ(KSMgetdblattr(model, "MemUsed", &used), 0);
    // 6 MB above the count (which may lag 4 MiB behind): room for the small
    // reservations, none for the 8 MB point arrays.
    model->env->pv.MemLimit = used + 0.006;
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_OUT_OF_MEMORY);
    // The limit is lifted before anything else runs, so the checks and the second update cannot
    // fail because of it.
    model->env->pv.MemLimit = 1e100;
    EXPECT_EQ(model->pending, nullptr);
    expect_data_unchanged();
    expect_sound_changes_absent(model);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    expect_sound_changes_absent(model);
}

TEST_F(UpdateTest, VisibleAdditionsCarryTheBasis) {
    install_basis();
    // The three variables cover the ways a nonbasic variable can rest: "a" has a finite lower
    // bound, "b" only a finite upper one, and "c" is free.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "a"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -1e30, 5.0, 'C', "b"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -1e30, 1e30, 'C', "c"), 0);
    int ind = 4;
    double val = 1.0;
    ASSERT_EQ(KSMaddconstr(model, 1, &ind, &val, '<', 1.0, "r"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    BasisRecord *b = model->basis;
    ASSERT_NE(b, nullptr);
    // Four old and three new variables plus five old rows and one new row.
    ASSERT_EQ(b->size, 13);
    EXPECT_EQ(b->basis_state, BASIS_STATE_CARRIED);
    // The new variables are at the lower bound (-1), at the upper bound (-2) and free (-3). The
    // row statuses 0 to 4 have moved from positions 4 to 8 up to 7 to 11, and the new row gets
    // status 0.
    std::vector<int32_t> expected = {-1, -1, -1, -1, -1, -2, -3, 0, 1, 2, 3, 4, 0};
    EXPECT_EQ(std::vector<int32_t>(b->status, b->status + 13), expected);
}

TEST_F(UpdateTest, MarksGrowWithAdditions) {
    ASSERT_EQ(set_update_mode(0), 0);
    int zero = 0;
    double rhs = 4.0;
    // This change is queued while the model has five rows. The row added next does not fit marks
    // made for five, so they must grow without losing the mark on row 0.
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &zero, &rhs), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    PendingUpdate *p = model->pending;
    // After a successful update the pending record still exists, unlike after a failed one, so its
    // capacity can be read here.
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p->row_cap, 6);
    EXPECT_EQ(data()->lin.rhs[0], 4.0);
    EXPECT_EQ(data()->num_constrs, 6);
    EXPECT_EQ(data()->num_vars, 5);
}

// Allocation hooks that fail one chosen allocation.
struct FailingHeap {
    // Counts allocations while a failure is armed. With fail_at = -1 the counter stands still, so
    // it has to be set to 0 before each armed run.
    long long count = 0;
    long long fail_at = -1;  // -1: never
    bool failed = false;

    bool next() {
        // With fail_at = 2, calls 0 and 1 succeed, the third fails, and later ones succeed again
        // because the counter has moved on. That tests the recovery code with a working heap after
        // the failure.
        if (fail_at >= 0 && count++ == fail_at) {
            failed = true;
            return false;
        }
        return true;
    }
    // The hooks are static because the environment takes plain function pointers. The last
    // argument carries the FailingHeap instance to them.
    static void *do_malloc(size_t n, void *h) {
        return static_cast<FailingHeap *>(h)->next() ? std::malloc(n) : nullptr;
    }
    static void *do_calloc(size_t c, size_t n, void *h) {
        return static_cast<FailingHeap *>(h)->next() ? std::calloc(c, n) : nullptr;
    }
    static void *do_realloc(void *p, size_t n, void *h) {
        // A simulated failure does not touch p, which matches realloc itself: the old block stays
        // valid and still belongs to the caller.
        return static_cast<FailingHeap *>(h)->next() ? std::realloc(p, n) : nullptr;
    }
    static void do_free(void *p, void *) { std::free(p); }
};

// Everything of a model that an update may change, as text.
std::string model_snapshot(Model *m) {
    ModelData *d = m->data;
    std::string out = "n=" + std::to_string(d->num_vars) + " m=" + std::to_string(d->num_constrs) +
                      " nz=" + std::to_string(d->num_nzs) + " q=" + std::to_string(d->num_qnzs) +
                      " sos=" + std::to_string(d->num_sos) + "\n";
    // A null string is written as "-", so missing names and tags can be printed without being
    // dereferenced.
    auto text = [](const char *s) { return std::string(s != nullptr ? s : "-"); };
    for (int j = 0; j < d->num_vars; j++) {
        // Sorting the entries by row makes the text independent of their order inside the column.
        std::map<int, double> col;
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j]; e++)
            col[d->matrix.row_ind[e]] = d->matrix.coef[e];
        out += "v" + std::to_string(j) + " " +
               text(d->names.var_name ? d->names.var_name[j] : nullptr) + " " +
               std::to_string(d->lin.lb[j]) + " " + std::to_string(d->lin.ub[j]) + " " +
               std::to_string(d->lin.obj[j]) + " " + (d->lin.vtype ? d->lin.vtype[j] : '?') + " " +
               text(d->names.vtag ? d->names.vtag[j] : nullptr) + " prio " +
               std::to_string(m->elem_attrs.branch_priority ? m->elem_attrs.branch_priority[j] : 0) + " |";
        for (auto &[r, v] : col) out += " " + std::to_string(r) + ":" + std::to_string(v);
        out += "\n";
    }
    for (int i = 0; i < d->num_constrs; i++)
        out += "c" + std::to_string(i) + " " +
               text(d->names.constr_name ? d->names.constr_name[i] : nullptr) + " " +
               d->lin.sense[i] + " " + std::to_string(d->lin.rhs[i]) + " lazy " +
               std::to_string(m->elem_attrs.lazy ? m->elem_attrs.lazy[i] : 0) + " ex " +
               std::to_string(excluded_rows_contains(d, i)) + "\n";
    for (int t = 0; t < d->num_qnzs; t++)
        out += "q " + std::to_string(d->quad.q_row[t]) + " " + std::to_string(d->quad.q_col[t]) +
               " " + std::to_string(d->quad.q_val[t]) + "\n";
    out += "sense " + std::to_string(d->model_sense) + " objcon " + std::to_string(d->lin.obj_con) +
           " pwl " + std::to_string(d->num_pwl_obj_vars) + " " + std::to_string(d->pwl.obj_con) +
           " " + std::to_string(d->pwl.aux_count) + "\n";
    // The count array is null while no variable has points, which is why the loop condition tests
    // it before the index.
    for (int j = 0; d->pwl.npts != nullptr && j < d->num_vars; j++) {
        out += "pwl" + std::to_string(j) + ":";
        for (int k = 0; k < d->pwl.npts[j]; k++)
            out += " " + std::to_string(d->pwl.x[d->pwl.beg[j] + k]) + "/" +
                   std::to_string(d->pwl.y[d->pwl.beg[j] + k]);
        if (d->pwl.slope_count != nullptr)
            out += " pieces " + std::to_string(d->pwl.slope_count[j]);
        out += "\n";
    }
    for (int s = 0; s < d->num_scenarios; s++) {
        out += "scen" + std::to_string(s) + " " + text(d->scen.name[s]);
        for (RowStore *store : {d->scen.lb, d->scen.ub, d->scen.obj, d->scen.rhs}) {
            int32_t len = 0, *idx = nullptr;
            double *val = nullptr;
            // This has to be EXPECT, since the function returns a string. The length starts at 0,
            // so nothing is printed from unset pointers if the call fails.
            EXPECT_EQ(row_store_get_row(m->env, store, s, &len, &idx, &val), 0);
            out += " |";
            for (int k = 0; k < len; k++)
                out += " " + std::to_string(idx[k]) + ":" + std::to_string(val[k]);
        }
        out += "\n";
    }
    if (const NLStore *nl = d->nl.store) {
        // The node count of an expression, -1 for none.
        auto nodes = [](const NLExpr *e) { return e != nullptr ? e->node_count : -1; };
        out += "nl " + std::to_string(d->nl.obj_size) + " obj " +
               std::to_string(nodes(nl->objective)) + "\n";
        for (int i = 0; i < nl->num_constrs; i++)
            out += "nlc" + std::to_string(i) + " " + std::to_string(nodes(nl->constrs[i])) + " " +
                   nl->senses[i] + " " + std::to_string(nl->rhs[i]) + " " + text(nl->names[i]) +
                   "\n";
    }
    for (int s = 0; s < d->num_sos; s++) {
        out += "sos" + std::to_string(s) + " " + std::to_string(d->sos.type[s]);
        // The starts array has one more element than there are sets, so beg[s + 1] is valid for
        // the last one too.
        for (int k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++)
            out += " " + std::to_string(d->sos.ind[k]) + ":" + std::to_string(d->sos.wt[k]);
        out += "\n";
    }
    for (int g = 0; g < d->num_gen_constrs; g++)
        out += "gc" + std::to_string(g) + " " + std::to_string(d->nl.gen_constrs[g]->type) + " " +
               text(d->nl.gen_constrs[g]->name) + "\n";
    for (int i = 0; i < d->num_qconstrs; i++)
        out += "qc" + std::to_string(i) + " " + d->quad.qc_sense[i] + " " +
               std::to_string(d->quad.qc_rhs[i]) + " " +
               text(d->names.qc_name ? d->names.qc_name[i] : nullptr) + " " +
               std::to_string(d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i]) + "\n";
    return out;
}

// An update that runs out of memory at any allocation leaves the model
// data exactly as before; with enough memory it succeeds.
TEST(UpdateOutOfMemory, EveryFailureLeavesTheModelAsBefore) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // The environment keeps a pointer to this heap, so the heap has to live until the
        // environment is freed at the end of the round.
        FailingHeap heap;
        KSMenv *env = nullptr;
        // The environment is created on the hooks from the start, so the blocks it allocates and
        // releases all go through the same heap.
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, FailingHeap::do_malloc, FailingHeap::do_calloc,
                                        FailingHeap::do_realloc, FailingHeap::do_free, nullptr,
                                        nullptr, &heap),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        int vbeg[4] = {0, 2, 3, 4};
        int vlen[4] = {2, 1, 1, 1};
        int vind[5] = {0, 4, 1, 2, 3};
        double vval[5] = {1, 1, 1, 1, 1};
        char sense[5] = {'<', '<', '>', '<', '='};
        double rhs[5] = {1, 2, 3, 4, 5};
        const char *vn[4] = {"x0", "x1", "x2", "x3"};
        const char *cn[5] = {"c0", "c1", "c2", "c3", "c4"};
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMloadmodel(env, &model, "oom", 4, 5, 1, 0.0, nullptr, sense, rhs, vbeg, vlen,
                               vind, vval, nullptr, nullptr, nullptr, const_cast<char **>(vn),
                               const_cast<char **>(cn)),
                  0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "UpdateMode", mode), 0);
        // The base model gets quadratic terms, so that the update also has existing terms to
        // compact when x2 is deleted.
        int qr[2] = {0, 1}, qc[2] = {1, 1};
        double qv[2] = {1.0, 2.0};
        ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // The reference text is taken once. Each failed round must return to it, so damage from an
        // earlier round cannot go unnoticed.
        const std::string before = model_snapshot(model);

        // Queues one large mixed batch. It has to be called again in each round, because a failed
        // update discards the pending record.
        auto pend = [&]() {
            int ind[2] = {0, 3};
            double val[2] = {2.0, 3.0};
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 1.0, "g"), 0);
            ASSERT_EQ(KSMaddrangeconstr(model, 1, ind, val, 1.0, 4.0, "rg"), 0);
            ASSERT_EQ(KSMaddvar(model, 2, ind, val, 1.0, 0.0, 5.0, 'I', "nv"), 0);
            // Row 1 and x2 are deleted, and no other change in this batch refers to them. A
            // nonlinear expression on x2, for instance, would make the update fail for a reason
            // other than memory.
            int del_row = 1, del_var = 2;
            ASSERT_EQ(KSMdelconstrs(model, 1, &del_row), 0);
            ASSERT_EQ(KSMdelvars(model, 1, &del_var), 0);
            int cind = 0, cvar = 3;
            double cval = 9.0;
            ASSERT_EQ(KSMchgcoeffs(model, 1, &cind, &cvar, &cval), 0);
            double new_rhs = 7.0;
            ASSERT_EQ(pending_rhs_change(model, 0, 1, &ind[0], &new_rhs), 0);
            int lazy[2] = {1, 2};
            ASSERT_EQ(constr_lazy_set(model, 0, 2, ind, lazy), 0);
            int prio[2] = {4, 5};
            ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 2, ind, prio), 0);
            const char *tags[2] = {"ta", "tb"};
            ASSERT_EQ(pending_vtag_change(model, 0, 2, ind, tags), 0);
            int enter = 4;
            ASSERT_EQ(excluded_rows_add(model, 1, &enter), 0);
            int q0 = 3;
            double q3 = 1.5;
            ASSERT_EQ(KSMaddqpterms(model, 1, &q0, &q0, &q3), 0);
            // Kinds whose own records the update applies.
            const double px[3] = {0, 1, 2}, py[3] = {2, 0, 2};
            ASSERT_EQ(KSMsetpwlobj(model, 1, 3, px, py), 0);
            ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
            // Scenario 1 is selected for the two attribute calls and then deselected, so the rest
            // of the batch, and the next round, start from scenario 0.
            model->env->pv.ScenarioNumber = 1;
            ASSERT_EQ(KSMsetdblattrelement(model, "ScenNLB", 0, -1.0), 0);
            ASSERT_EQ(KSMsetstrattr(model, "ScenNName", "second"), 0);
            model->env->pv.ScenarioNumber = 0;
            const int op[2] = {NL_OP_SIN, NL_OP_VARIABLE}, parent[2] = {-1, 0};
            const double nd[2] = {-1, 3};
            ASSERT_EQ(KSMaddnlconstr(model, 2, op, nd, parent, '<', 0.5, "nl"), 0);
            ASSERT_EQ(KSMsetnlobj(model, 2, op, nd, parent), 0);
            int sos_beg = 0, sos_type = 1, sos_ind[2] = {0, 1};
            double sos_wt[2] = {1.0, 2.0};
            ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, &sos_beg, sos_ind, sos_wt), 0);
            int operands[2] = {0, 1};
            ASSERT_EQ(KSMaddgenconstrMax(model, "mx", 3, 2, operands, 0.0), 0);
            ASSERT_EQ(KSMaddqconstr(model, 1, ind, val, 1, &q0, &q0, &q3, '<', 4.0, "qc"), 0);
            ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 0, "renamed"), 0);
        };

        bool done = false;
        // Round k fails the allocation with index k, so the rounds walk through the update one
        // allocation at a time. The limit of 5000 only keeps the loop finite.
        for (long long k = 0; k < 5000 && !done; k++) {
            pend();
            // The counter is armed after the batch has been queued, so allocations made while
            // queuing are neither counted nor failed.
            heap.count = 0;
            heap.fail_at = k;
            heap.failed = false;
            int rc = KSMupdatemodel(model);
            // Disarming comes right after the update, so that reading the message, taking the
            // snapshot and queuing the next batch cannot hit the simulated failure.
            heap.fail_at = -1;
            // If nothing failed, the update made at most k allocations. All of them were failed in
            // earlier rounds, and the batch has now been applied.
            if (!heap.failed) {
                ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
                done = true;
                break;
            }
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "allocation " << k;
            ASSERT_EQ(model_snapshot(model), before) << "allocation " << k;
            ASSERT_EQ(model->pending, nullptr);
        }
        // Reaching the round limit without a successful update would otherwise pass unnoticed.
        ASSERT_TRUE(done);
        std::string after = model_snapshot(model);
        EXPECT_NE(after, before);
        EXPECT_EQ(model->data->num_vars, 5);     // 4 + new - deleted + range
        // Only linear rows count here: "g" and "rg" are added and row 1 is deleted. The quadratic,
        // nonlinear and general constraints have counters of their own.
        EXPECT_EQ(model->data->num_constrs, 6);  // 5 + 2 - 1
        EXPECT_EQ(model->data->num_pwl_obj_vars, 1);
        EXPECT_EQ(model->data->num_scenarios, 2);
        EXPECT_EQ(model->data->num_nl_constrs, 1);
        EXPECT_EQ(model->data->num_gen_constrs, 1);
        // The model is freed before the environment that it was created in.
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
