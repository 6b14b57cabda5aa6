// The derived row-wise index of the model data and its list builders.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/counting_heap.h"

namespace {

// Checks the row-wise index derived from the column-wise matrix, together with the per-variable
// SOS and quadratic lists that the same build makes. Tests either place raw arrays in the model
// data or go through the KSM calls and an update, then run build_row_matrix and read the resulting
// arrays directly. Edits made through the KSM calls reach the data at KSMupdatemodel, so a build
// comes after it, and an update that applies a change discards an index built earlier. The list
// builders are also called on their own with plain arrays, in which case the test frees the lists
// they return.
class RowMatrixTest : public ModelEditTest {
public:
    // Row i as (column, coefficient) pairs in stored order.
    std::vector<std::pair<int, double>> row(int i) {
        // Needs a finished build: row_beg is null before one and again after an update.
        ModelData *d = model->data;
        std::vector<std::pair<int, double>> out;
        // The end is taken from row_end, not from the start of the next row.
        for (int64_t e = d->matrix.row_beg[i]; e < d->matrix.row_end[i]; e++)
            out.push_back({d->matrix.row_col[e], d->matrix.row_coef[e]});
        return out;
    }

    // The entries of one variable in the per-variable quadratic lists.
    using Entry = std::tuple<int, int, double>;  // constraint, partner, coefficient
    // Relies on a start array with one slot more than there are variables, as the end of var is
    // the start of var + 1. Entries keep their stored order, so comparing the result also checks
    // the sorting.
    static std::vector<Entry> entries(const int32_t *beg, const int32_t *con,
                                      const int32_t *partner, const double *coef, int var) {
        std::vector<Entry> out;
        for (int e = beg[var]; e < beg[var + 1]; e++) out.push_back({con[e], partner[e], coef[e]});
        return out;
    }
};

TEST_F(RowMatrixTest, RowsInColumnOrderFromLiveRangesOnly) {
    ModelData *d = model->data;
    // Lay the columns out with gaps and stale entries between them.
    Env *e = model->env;
    // The grown blocks go straight back into the model data, which goes on owning them. Twenty
    // slots leave room for the highest live slot, 12, and for stale ones after it.
    d->matrix.row_ind =
        static_cast<int32_t *>(env_realloc(e, d->matrix.row_ind, 20 * sizeof(int32_t)));
    d->matrix.coef = static_cast<double *>(env_realloc(e, d->matrix.coef, 20 * sizeof(double)));
    ASSERT_NE(d->matrix.row_ind, nullptr);
    ASSERT_NE(d->matrix.coef, nullptr);
    d->cap.nzs = 20;
    for (int k = 0; k < 20; k++) {
        // Row 2 gets no live entry, so a stale slot read by mistake would appear as -99 in row(2),
        // which is expected to be empty.
        d->matrix.row_ind[k] = 2;  // stale entries that must not show up
        d->matrix.coef[k] = -99.0;
    }
    // Columns: 0 = {0: 1, 4: 2}, 1 = {1: 3, 4: 4}, 2 = {}, 3 = {4: 5}.
    int64_t beg[4] = {1, 6, 10, 12};
    int32_t len[4] = {2, 2, 0, 1};
    // Column 1 lists row 4 before row 1, so the build cannot count on sorted rows within a column.
    // The zeros past each column's length are padding and are not copied.
    int32_t rows[4][2] = {{0, 4}, {4, 1}, {0, 0}, {4, 0}};
    double vals[4][2] = {{1, 2}, {4, 3}, {0, 0}, {5, 0}};
    for (int j = 0; j < 4; j++) {
        d->matrix.col_beg[j] = beg[j];
        d->matrix.col_len[j] = len[j];
        for (int k = 0; k < len[j]; k++) {
            d->matrix.row_ind[beg[j] + k] = rows[j][k];
            d->matrix.coef[beg[j] + k] = vals[j][k];
        }
    }
    // Counts the live entries, 2 + 2 + 0 + 1, and not the 20 slots.
    d->num_nzs = 5;

    ASSERT_EQ(build_row_matrix(model), 0);
    using Row = std::vector<std::pair<int, double>>;
    EXPECT_EQ(row(0), (Row{{0, 1.0}}));
    EXPECT_EQ(row(1), (Row{{1, 3.0}}));
    EXPECT_EQ(row(2), Row{});
    EXPECT_EQ(row(3), Row{});
    // Collects slots 2, 6 and 12, which belong to columns 0, 1 and 3, in rising column order.
    EXPECT_EQ(row(4), (Row{{0, 2.0}, {1, 4.0}, {3, 5.0}}));

    // Building again drops the old index first; an update drops it.
    ASSERT_EQ(build_row_matrix(model), 0);
    EXPECT_EQ(row(4).size(), 3u);
    int zero = 0;
    double rhs = 7.0;
    // A right-hand side change leaves every coefficient alone, yet the update that applies it
    // still drops the index. Code that holds row pointers must fetch them again after an update.
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &zero, &rhs), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(d->matrix.row_beg, nullptr);
    EXPECT_EQ(d->matrix.row_col, nullptr);
}

TEST_F(RowMatrixTest, ModelsWithoutVariablesOrConstraints) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &m, "rows only", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(build_row_matrix(m), 0);
    EXPECT_EQ(m->data->matrix.row_beg, nullptr);  // no constraints: nothing built

    // All three rows start at 0 and there are no nonzeros, so the index and value arrays may be
    // null.
    int beg[3] = {0, 0, 0};
    char sense[3] = {'<', '<', '<'};
    double rhs[3] = {1, 2, 3};
    ASSERT_EQ(KSMaddconstrs(m, 3, 0, beg, nullptr, nullptr, sense, rhs, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ASSERT_EQ(build_row_matrix(m), 0);
    ModelData *d = m->data;
    // With rows but no entries, the start and end arrays exist and hold equal zeros, while the
    // column and coefficient arrays stay null. A reader must go by the range before touching an
    // entry.
    ASSERT_NE(d->matrix.row_beg, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(d->matrix.row_beg[i], 0);
        EXPECT_EQ(d->matrix.row_end[i], 0);
    }
    EXPECT_EQ(d->matrix.row_col, nullptr);
    EXPECT_EQ(d->matrix.row_coef, nullptr);
    // Besides releasing the arrays this resets the pointers, so freeing the model next meets no
    // dangling ones.
    free_row_matrix(m);
    EXPECT_EQ(d->matrix.row_beg, nullptr);
    KSMfreemodel(m);
}

// A build that runs out of memory leaves no part of the row-wise index
// behind: a later reader finds it absent, not half made, and nothing it
// allocated stays.
TEST(RowMatrixBuild, FailedBuildLeavesNoPartialIndex) {
    // Declared ahead of the environment that allocates through it, and still alive when KSMfreeenv
    // runs at the end.
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env, 1));
    KSMmodel *m = nullptr;
    double obj[2] = {1, 1};
    ASSERT_EQ(KSMnewmodel(env, &m, "rows", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    // Row 0 is x0 + 2 x1, row 1 is 3 x0 and row 2 is 4 x1, which gives row 2 the single entry
    // checked after the loop.
    int beg[3] = {0, 2, 3};
    int ind[4] = {0, 1, 0, 1};
    double val[4] = {1, 2, 3, 4};
    char sense[3] = {'<', '<', '='};
    double rhs[3] = {1, 2, 3};
    ASSERT_EQ(KSMaddconstrs(m, 3, 4, beg, ind, val, sense, rhs, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    const ModelData *d = m->data;
    // Starts as the failure code so that the loop is entered.
    int rc = ERR_OUT_OF_MEMORY;
    // Each round allows a little more memory, which moves the failure further into the build,
    // until the first budget that suffices ends the loop.
    for (long budget = 0; rc == ERR_OUT_OF_MEMORY; budget++) {
        // Taken anew each round, so a block left behind by this failed build shows as a
        // difference.
        const long before = heap.live;
        heap.budget = budget;
        rc = build_row_matrix(m);
        // The limit holds for the build alone and is lifted before anything else runs.
        heap.budget = -1;
        if (rc == 0) break;
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << budget;
        EXPECT_EQ(d->matrix.row_beg, nullptr) << budget;
        EXPECT_EQ(d->matrix.row_end, nullptr) << budget;
        EXPECT_EQ(d->matrix.row_col, nullptr) << budget;
        EXPECT_EQ(d->matrix.row_coef, nullptr) << budget;
        EXPECT_EQ(heap.live, before) << budget;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_NE(d->matrix.row_end, nullptr);
    EXPECT_EQ(d->matrix.row_end[2] - d->matrix.row_beg[2], 1);
    KSMfreemodel(m);
    KSMfreeenv(env);
}

TEST_F(RowMatrixTest, SosListsSkipNonPositiveTypes) {
    // Owners 0 and 2 are included; owner 1 has type 0.
    int32_t type[3] = {1, 0, 2};
    int32_t beg[4] = {0, 2, 4, 6};
    // Owner 0 lists members 3 and 1, owner 1 lists 1 and 2, owner 2 lists 1 and 0.
    int32_t member[6] = {3, 1, 1, 2, 1, 0};
    int32_t *member_beg = nullptr, *owners = nullptr;
    ASSERT_EQ(invert_incidence_lists(model->env, 4, 3, type, beg, nullptr, member, &member_beg,
                                     &owners),
              0);
    std::vector<int> starts(member_beg, member_beg + 5);
    // Member 1 has owners 0 and 2 in slots 1 and 2. Member 2 occurs only under the skipped owner
    // 1, so its range from 3 to 3 is empty.
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 3, 3, 4}));
    std::vector<int> list(owners, owners + 4);
    EXPECT_EQ(list, (std::vector<int>{2, 0, 2, 0}));
    // Must come before the second call, which overwrites both pointers with new arrays.
    env_free(model->env, member_beg);
    env_free(model->env, owners);

    // With an end array only the listed ranges count.
    int32_t end[3] = {1, 2, 5};
    ASSERT_EQ(invert_incidence_lists(model->env, 4, 3, type, beg, end, member, &member_beg, &owners),
              0);
    // Owner 0 now covers only slot 0 (member 3) and owner 2 only slot 4 (member 1), which makes
    // two entries in total.
    EXPECT_EQ(member_beg[4], 2);
    env_free(model->env, member_beg);
    env_free(model->env, owners);

    // Through the model: a type-1 SOS over x0, x2.
    int t = 1, sbeg = 0, sind[2] = {0, 2};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &t, &sbeg, sind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    ASSERT_NE(d->sos.var_beg, nullptr);
    EXPECT_EQ(d->sos.var_beg[1] - d->sos.var_beg[0], 1);
    EXPECT_EQ(d->sos.var_beg[2] - d->sos.var_beg[1], 0);
    EXPECT_EQ(d->sos.var_beg[3] - d->sos.var_beg[2], 1);
}

TEST_F(RowMatrixTest, QuadraticListsOrderAndPartners) {
    // Constraint 0: linear x2; terms x3*x3 and x1*x4.  Constraint 1: term
    // x1*x2 only.  Bilinear row 0: linear x0, product x1*x4.
    int32_t lbeg[3] = {0, 1, 1};
    int32_t lind[1] = {2};
    double lval[1] = {7.0};
    int32_t qbeg[3] = {0, 2, 3};
    int32_t qrow[3] = {3, 1, 1};
    int32_t qcol[3] = {3, 4, 2};
    double qval[3] = {1.0, 2.0, 3.0};
    int32_t bbeg[2] = {0, 1};
    int32_t bind[1] = {0};
    double bval[1] = {5.0};
    // Two variables for each bilinear row, the factors of its product, against one coefficient per
    // row in bcoef.
    int32_t factor[2] = {1, 4};
    double bcoef[1] = {6.0};
    int32_t *beg, *con, *partner;
    double *coef;
    ASSERT_EQ(build_var_qconstr_lists(model->env, 5, 2, lbeg, nullptr, lind, lval, qbeg, nullptr,
                                      qrow, qcol, qval, 1, bbeg, nullptr, bind, bval, factor,
                                      bcoef, &beg, &con, &partner, &coef),
              0);
    using E = std::vector<Entry>;
    // Bilinear rows are numbered after the quadratic constraints, so bilinear row 0 appears as 0 +
    // 2 = 2. Partner -1 marks a linear entry.
    EXPECT_EQ(entries(beg, con, partner, coef, 0), (E{{2, -1, 5.0}}));
    // A product is entered under both of its variables with the full coefficient: x1*x4 of
    // constraint 0 is (0, 4, 2.0) here and (0, 1, 2.0) under x4.
    EXPECT_EQ(entries(beg, con, partner, coef, 1), (E{{0, 4, 2.0}, {1, 2, 3.0}, {2, 4, 6.0}}));
    EXPECT_EQ(entries(beg, con, partner, coef, 2), (E{{0, -1, 7.0}, {1, 1, 3.0}}));
    // A square has the variable as its own partner and is entered once, not twice.
    EXPECT_EQ(entries(beg, con, partner, coef, 3), (E{{0, 3, 1.0}}));
    EXPECT_EQ(entries(beg, con, partner, coef, 4), (E{{0, 1, 2.0}, {2, 1, 6.0}}));
    env_free(model->env, beg);
    env_free(model->env, con);
    env_free(model->env, partner);
    env_free(model->env, coef);
}

TEST_F(RowMatrixTest, SingleProductListsThroughTheModel) {
    // q0: x1*x2 (one product term), q1: x0*x0 + x1*x3 (two terms).
    int r0[1] = {1}, c0[1] = {2};
    double v0[1] = {2.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, r0, c0, v0, '<', 1.0, "q0"), 0);
    int r1[2] = {0, 1}, c1[2] = {0, 3};
    double v1[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, r1, c1, v1, '<', 1.0, "q1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    ASSERT_NE(d->quad.qc_var_beg, nullptr);
    ASSERT_NE(d->quad.qc_prod_beg, nullptr);
    // Only q0 has a single product term.
    EXPECT_EQ(d->quad.qc_prod_beg[4], 2);
    // The product x1*x3 of q1 is absent here because q1 has two terms. The two entries overall are
    // q0 seen from x1 and from x2.
    EXPECT_EQ(d->quad.qc_prod_beg[2] - d->quad.qc_prod_beg[1], 1);
    EXPECT_EQ(d->quad.qc_prod_partner[d->quad.qc_prod_beg[1]], 2);
    EXPECT_EQ(d->quad.qc_prod_con[d->quad.qc_prod_beg[1]], 0);
    EXPECT_EQ(d->quad.qc_prod_partner[d->quad.qc_prod_beg[2]], 1);
    // x1 appears in both constraints in the full lists.
    EXPECT_EQ(d->quad.qc_var_beg[2] - d->quad.qc_var_beg[1], 2);
}

TEST_F(RowMatrixTest, ProductListsSortedByPartner) {
    // x0 in three single-product rows with partners 3, 1, 2.
    int32_t lbeg[4] = {0, 0, 0, 0};
    int32_t qbeg[4] = {0, 1, 2, 3};
    int32_t qrow[3] = {0, 0, 0};
    int32_t qcol[3] = {3, 1, 2};
    double qval[3] = {30, 10, 20};
    ModelData *d = model->data;
    Env *e = model->env;
    // The arrays must come from the model's environment, because the model later frees them
    // itself.
    auto copy_int = [&](const int32_t *src, int n) {
        auto *p = static_cast<int32_t *>(env_malloc(e, size_t(n) * sizeof(int32_t)));
        std::copy(src, src + n, p);
        return p;
    };
    // Equal starts throughout mean that no constraint has a linear part, leaving each with just
    // its one product.
    d->quad.qc_lbeg = copy_int(lbeg, 4);
    d->quad.qc_qbeg = copy_int(qbeg, 4);
    d->quad.qc_qrow = copy_int(qrow, 3);
    d->quad.qc_qcol = copy_int(qcol, 3);
    d->quad.qc_qval = static_cast<double *>(env_malloc(e, 3 * sizeof(double)));
    std::copy(qval, qval + 3, d->quad.qc_qval);
    // Tells the build how many constraints the hand-made arrays describe, so it is set once they
    // are in place.
    d->num_qconstrs = 3;
    ASSERT_EQ(build_row_matrix(model), 0);
    ASSERT_EQ(d->quad.qc_prod_beg[1], 3);
    std::vector<int> partners(d->quad.qc_prod_partner, d->quad.qc_prod_partner + 3);
    std::vector<int> cons(d->quad.qc_prod_con, d->quad.qc_prod_con + 3);
    std::vector<double> coefs(d->quad.qc_prod_coef, d->quad.qc_prod_coef + 3);
    EXPECT_EQ(partners, (std::vector<int>{1, 2, 3}));
    // Constraint and coefficient move along with the partner: constraint 0 has partner 3 and
    // coefficient 30, so it ends up last.
    EXPECT_EQ(cons, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(coefs, (std::vector<double>{10, 20, 30}));
    free_row_matrix(model);
    // The model data frees the quadratic-constraint arrays with the model.
}

TEST_F(RowMatrixTest, NormalizeQuadraticTerms) {
    // Terms are given as parallel arrays. In the first case x2*x1 and 2 x1*x2 merge into (1, 2,
    // 3.0) and the zero square goes; in the second, 1 and -1 on x0*x3 cancel, leaving only the
    // square of x3.
    struct Case {
        std::vector<int32_t> row, col;
        std::vector<double> val;
        std::vector<std::tuple<int, int, double>> expected;
    } cases[] = {
        {{2, 1, 1}, {1, 2, 1}, {1.0, 2.0, 0.0}, {{1, 2, 3.0}}},
        {{3, 0, 3}, {0, 3, 3}, {1.0, -1.0, 4.0}, {{3, 3, 4.0}}},
        {{0, 1}, {1, 0}, {0.5, 0.25}, {{0, 1, 0.75}}},
        {{}, {}, {}, {}},
    };
    for (Case &c : cases) {
        // Passed in as the number of terms and changed to the number kept. The terms are rewritten
        // in place and the vectors keep their old size, so only the first count entries may be
        // read afterwards.
        int64_t count = int64_t(c.row.size());
        ASSERT_EQ(normalize_q_terms(model->env, &count, c.row.data(), c.col.data(), c.val.data()), 0);
        std::vector<std::tuple<int, int, double>> got;
        for (int64_t t = 0; t < count; t++) got.push_back({c.row[t], c.col[t], c.val[t]});
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
