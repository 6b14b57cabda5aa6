// Coefficient-statistics, solution-quality and pool-quality attributes read
// through the attribute interface: computing once and binding, dropping the
// statistics cache with the model data, the LP quality measures of a
// hand-built solution, the MIP path and the pool record.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "kestrum_c.h"
#include "model/attr_quality.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "simplex/simplex_work.h"

namespace {

// ---- Coefficient statistics ----

class CoefStatsAttrTest : public ModelEditTest {
public:
    double get(const char *name) {
        double v = -1;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name << ": " << message();
        return v;
    }
    // True when the attribute's direct pointer is bound.
    bool bound(const char *name) {
        int slot = attr_find(model, name);
        return slot >= 0 && attr_slot_at(model, slot)->value != nullptr;
    }
};

TEST_F(CoefStatsAttrTest, FirstReadComputesAndBindsTheWholeGroup) {
    // The fixture: every coefficient 1, right-hand sides 1..5, no objective,
    // bounds 0 and infinity, no quadratic data.
    EXPECT_FALSE(bound("MaxCoeff"));
    EXPECT_EQ(get("MaxRHS"), 5.0);
    ASSERT_NE(model->coef_stats, nullptr);
    for (const char *name : {"MaxCoeff", "MinCoeff", "MaxBound", "MinBound", "MaxObjCoeff",
                             "MinObjCoeff", "MaxRHS", "MinRHS", "MaxQCCoeff", "MinQCCoeff",
                             "MaxQObjCoeff", "MinQObjCoeff", "MaxQCLCoeff", "MinQCLCoeff",
                             "MaxQCRHS", "MinQCRHS"})
        EXPECT_TRUE(bound(name)) << name;
    EXPECT_EQ(get("MinRHS"), 1.0);
    EXPECT_EQ(get("MaxCoeff"), 1.0);
    EXPECT_EQ(get("MinCoeff"), 1.0);
    // Bounds all 0 or infinite, no objective, no quadratic constraints:
    // every such pair reads 0 and 0.
    for (const char *name : {"MaxBound", "MinBound", "MaxObjCoeff", "MinObjCoeff", "MaxQCCoeff",
                             "MinQCCoeff", "MaxQCLCoeff", "MinQCLCoeff", "MaxQCRHS", "MinQCRHS",
                             "MaxQObjCoeff", "MinQObjCoeff"})
        EXPECT_EQ(get(name), 0.0) << name;
    EXPECT_EQ(KSMisattravailable(model, "MinQCRHS"), 1);
}

TEST_F(CoefStatsAttrTest, QuadraticAndBoundStatistics) {
    int lind[1] = {0};
    double lval[1] = {-3.0};
    int qrow[2] = {1, 2};
    int qcol[2] = {1, 3};
    double qval[2] = {0.5, -8.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 2, qrow, qcol, qval, '<', 4.0, "q0"), 0)
        << message();
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 20.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 2, -0.25), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(get("MaxQCCoeff"), 8.0);
    EXPECT_EQ(get("MinQCCoeff"), 0.5);
    EXPECT_EQ(get("MaxQCLCoeff"), 3.0);
    EXPECT_EQ(get("MinQCLCoeff"), 3.0);
    EXPECT_EQ(get("MaxQCRHS"), 4.0);
    EXPECT_EQ(get("MinQCRHS"), 4.0);
    EXPECT_EQ(get("MaxBound"), 20.0);
    EXPECT_EQ(get("MinBound"), 0.25);
}

TEST_F(CoefStatsAttrTest, StoredZeroCoefficientMakesMinCoeffZero) {
    // The fixture's first column: a third coefficient, stored as 0.
    int cind[1] = {1};
    int vind[1] = {0};
    double val[1] = {2.0};
    ASSERT_EQ(KSMchgcoeffs(model, 1, cind, vind, val), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ModelData *d = model->data;
    ASSERT_GE(d->matrix.col_len[0], 2);
    bool found = false;
    for (int64_t e = d->matrix.col_beg[0]; e < d->matrix.col_beg[0] + d->matrix.col_len[0]; e++) {
        if (d->matrix.row_ind[e] != 1) continue;
        d->matrix.coef[e] = 0.0;
        found = true;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(get("MinCoeff"), 0.0);
    EXPECT_EQ(get("MaxCoeff"), 1.0);
}

TEST_F(CoefStatsAttrTest, CacheIsDroppedWhenPendingChangesAreApplied) {
    EXPECT_EQ(get("MaxCoeff"), 1.0);
    int cind[1] = {2};
    int vind[1] = {2};
    double val[1] = {7.5};
    ASSERT_EQ(KSMchgcoeffs(model, 1, cind, vind, val), 0);
    // Until the update the model data, and so the statistics, are unchanged.
    EXPECT_EQ(get("MaxCoeff"), 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->coef_stats, nullptr);
    EXPECT_EQ(get("MaxCoeff"), 7.5);
    EXPECT_EQ(get("MinCoeff"), 1.0);
}

TEST_F(CoefStatsAttrTest, UpdateOfNamesOnlyLeavesNoStaleBinding) {
    EXPECT_EQ(get("MaxRHS"), 5.0);
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 0, "renamed"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The cache went with the update; the attribute reads a fresh one.
    EXPECT_EQ(get("MaxRHS"), 5.0);
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 4, 9.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(get("MaxRHS"), 9.0);
}

TEST_F(CoefStatsAttrTest, ReboundWithoutRecomputingAfterResultsAreInvalidated) {
    EXPECT_EQ(get("MaxRHS"), 5.0);
    CoefStats *cache = model->coef_stats;
    attr_unbind_results(model);
    EXPECT_FALSE(bound("MaxRHS"));
    EXPECT_EQ(get("MaxRHS"), 5.0);
    EXPECT_EQ(model->coef_stats, cache);
    EXPECT_TRUE(bound("MinCoeff"));
}

// ---- Solution quality ----

// min x0 + x1 + x2 + x3 over the fixture's rows (row i holds x(i % 4),
// '<', rhs i + 1), with x1 <= 1: a hand-built solution with known
// violations.
class QualityAttrTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        double obj[4] = {1, 1, 1, 1};
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 1.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    }

    template <typename T>
    T *make_array(std::initializer_list<T> values) {
        T *a = static_cast<T *>(env_malloc(model->env, values.size() * sizeof(T)));
        size_t k = 0;
        for (T v : values) a[k++] = v;
        return a;
    }

    // x = (1.5, 1.25, 2, 0.5): x1 is 0.25 above its bound; rows 0..4 have
    // activities 1.5, 1.25, 2, 0.5, 1.5 against 1..5, so row 0 is violated
    // by 0.5 and the others are satisfied.
    SolutionVectors *give_vectors(bool duals) {
        SolutionVectors *v =
            static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
        solution_vectors_reset(model->env, v);
        v->x = make_array<double>({1.5, 1.25, 2.0, 0.5});
        // Slacks rhs - activity, the one of row 2 off by 0.125.
        v->slack = make_array<double>({-0.5, 0.75, 1.125, 3.5, 3.5});
        if (duals) {
            v->pi = make_array<double>({0, 0, 0, 0, 0});
            v->rc = make_array<double>({1, 1, 1, 1});
        }
        model->solution_vectors = v;
        return v;
    }

    double dbl(const char *name) {
        double v = -7;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name << ": " << message();
        return v;
    }
    int integer(const char *name) {
        int v = -7;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name << ": " << message();
        return v;
    }
};

TEST_F(QualityAttrTest, PrimalMeasuresOfAHandBuiltSolution) {
    give_vectors(false);
    EXPECT_EQ(dbl("BoundVio"), 0.25);
    EXPECT_EQ(integer("BoundVioIndex"), 1);
    EXPECT_EQ(dbl("BoundVioSum"), 0.25);
    EXPECT_EQ(dbl("ConstrVio"), 0.5);
    EXPECT_EQ(integer("ConstrVioIndex"), 0);
    EXPECT_EQ(dbl("ConstrVioSum"), 0.5);
    EXPECT_EQ(dbl("ConstrResidual"), 0.125);
    EXPECT_EQ(integer("ConstrResidualIndex"), 2);
    EXPECT_EQ(dbl("ConstrResidualSum"), 0.125);
    // Unscaled model: the scaled measures equal the plain ones.
    EXPECT_EQ(dbl("BoundSVio"), 0.25);
    EXPECT_EQ(dbl("ConstrSVio"), 0.5);
    EXPECT_EQ(dbl("MaxVio"), 0.5);

    // Without duals the dual measures stay unbound; IntVio belongs to MIPs.
    double v = 0;
    int i = 0;
    EXPECT_EQ(KSMgetdblattr(model, "DualVio", &v), 10005);
    EXPECT_EQ(KSMgetdblattr(model, "ComplVio", &v), 10005);
    EXPECT_EQ(KSMgetintattr(model, "DualResidualIndex", &i), 10005);
    EXPECT_EQ(KSMgetdblattr(model, "IntVio", &v), 10005);
    EXPECT_EQ(KSMgetintattr(model, "IntVioIndex", &i), 10005);
    EXPECT_STREQ(message(), "Unable to retrieve attribute 'IntVioIndex'");
}

TEST_F(QualityAttrTest, DualMeasuresWhenDualsAreGiven) {
    give_vectors(true);
    // Duals 0 and reduced costs equal to the costs: no dual violation and
    // no dual residual.  Every reduced cost is positive with the variable
    // above its lower bound 0 (x1 within 10 * rc of it), so each adds
    // (x_j - 0) * 1 to the complementarity: 1.5, 1.25, 2, 0.5.
    EXPECT_EQ(dbl("DualVio"), 0.0);
    EXPECT_EQ(integer("DualVioIndex"), -1);
    EXPECT_EQ(dbl("DualResidual"), 0.0);
    EXPECT_EQ(dbl("ComplVio"), 2.0);
    EXPECT_EQ(integer("ComplVioIndex"), 2);
    EXPECT_EQ(dbl("ComplVioSum"), 5.25);
    EXPECT_EQ(dbl("BoundVio"), 0.25);
}

// A simplex workspace: its primal values and duals, read through the
// workspace accessors.
TEST_F(QualityAttrTest, MeasuresOfASimplexWorkspace) {
    SimplexWork *w = static_cast<SimplexWork *>(env_calloc(model->env, 1, sizeof(SimplexWork)));
    w->model = model;
    w->lp.num_cols = 4;
    w->lp.num_rows = 5;
    w->infeasible_var = -1;
    w->infeasible_row = -1;
    w->unbounded_var = -1;
    w->x = make_array<double>({1.5, 1.25, 2.0, 0.5, 0, 0, 0, 0, 0});
    w->pi = make_array<double>({0, 0, 0, 0, 0});
    model->simplex = w;
    EXPECT_EQ(dbl("BoundVio"), 0.25);
    EXPECT_EQ(integer("BoundVioIndex"), 1);
    EXPECT_EQ(dbl("ConstrVio"), 0.5);
    // Without slacks of its own there are no residuals to report.
    double residual = 0;
    EXPECT_EQ(KSMgetdblattr(model, "ConstrResidual", &residual), 10005);
    EXPECT_EQ(KSMgetdblattr(model, "DualResidual", &residual), 10005);
    // Basic solution, duals 0: each variable's dual activity (its cost 1)
    // counts as dual violation; no complementarity measure.
    EXPECT_EQ(dbl("DualVio"), 1.0);
    EXPECT_EQ(integer("DualVioIndex"), 0);
    EXPECT_EQ(dbl("ComplVio"), 0.0);
    EXPECT_GT(model->solution_info->quality_state, 0);

    // A workspace of other dimensions does not describe the model.
    attr_unbind_results(model);
    model->solution_info->quality_state = 0;
    w->lp.num_cols = 3;
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(model, "MaxVio", &v), 10005);
    w->lp.num_cols = 4;
}

TEST_F(QualityAttrTest, ReadingPrintsNothingWhateverOutputFlag) {
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        give_vectors(true);
        model->env->pv.OutputFlag = flag;
        log.clear();
        EXPECT_EQ(dbl("ConstrVio"), 0.5);
        EXPECT_EQ(dbl("DualVio"), 0.0);
        EXPECT_EQ(log, "");
        EXPECT_EQ(model->env->pv.OutputFlag, flag);
        attr_unbind_results(model);
        solution_vectors_free(model);
    }
}

TEST_F(QualityAttrTest, NoSolutionAtAll) {
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(model, "MaxVio", &v), 10005);
    EXPECT_EQ(KSMisattravailable(model, "ConstrVio"), 0);
    EXPECT_EQ(model->env->pv.OutputFlag, 1);
}

// The MIP path: the incumbent's check, with nothing printed and OutputFlag
// restored; the measures of continuous solutions stay unavailable.
TEST_F(QualityAttrTest, MipPathChecksTheIncumbent) {
    MipResult source{};
    ASSERT_EQ(mip_result_set(model, &source), 0);
    MipResult *r = model->mip_result;
    double v = 0;
    // X is not bound yet: fetching the incumbent fails.
    EXPECT_EQ(KSMgetdblattr(model, "ConstrVio", &v), 10005);
    // Row 0 (x0 <= 1) is violated by 0.5, x1 <= 1 holds.
    r->x = make_array<double>({1.5, 1, 0, 1});
    ASSERT_EQ(attr_bind_array(model, "X", &r->x, &model->data->num_vars), 0);
    EXPECT_EQ(dbl("ConstrVio"), 0.5);
    EXPECT_EQ(integer("ConstrVioIndex"), 0);
    EXPECT_EQ(dbl("MaxVio"), 0.5);
    EXPECT_EQ(dbl("BoundVio"), 0.0);
    EXPECT_EQ(integer("IntVioIndex"), -1);
    EXPECT_EQ(model->env->pv.OutputFlag, 1);
    EXPECT_EQ(KSMgetdblattr(model, "ConstrResidual", &v), 10005);
    EXPECT_EQ(log, "");
}

TEST_F(QualityAttrTest, PoolRecordIsReusedForTheSameSolutionNumber) {
    MipResult source{};
    ASSERT_EQ(mip_result_set(model, &source), 0);
    MipResult *r = model->mip_result;
    double v = 0;
    int i = 0;

    // SolutionNumber 0 reads the plain attribute.
    EXPECT_EQ(KSMgetdblattr(model, "PoolNMaxVio", &v), 10005);
    // A record that already describes solution 1 is returned as it is.
    r->pool_check = SolutionCheck{0.5, 0.25, 0.5, 0.125, 0.75, 1.5, 0.25, 3, 2, 1};
    r->pool_check_number = 1;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 1), 0);
    EXPECT_EQ(dbl("PoolNMaxVio"), 0.5);
    EXPECT_EQ(dbl("PoolNBoundVio"), 0.25);
    EXPECT_EQ(dbl("PoolNConstrVio"), 0.5);
    EXPECT_EQ(dbl("PoolNIntVio"), 0.125);
    EXPECT_EQ(dbl("PoolNBoundVioSum"), 0.75);
    EXPECT_EQ(dbl("PoolNConstrVioSum"), 1.5);
    EXPECT_EQ(dbl("PoolNIntVioSum"), 0.25);
    EXPECT_EQ(integer("PoolNBoundVioIndex"), 3);
    EXPECT_EQ(integer("PoolNConstrVioIndex"), 2);
    EXPECT_EQ(integer("PoolNIntVioIndex"), 1);

    // Another number computes again; its failure keeps the old record's
    // number, so nothing stale is ever returned for solution 2.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 2), 0);
    EXPECT_EQ(KSMgetdblattr(model, "PoolNMaxVio", &v), 10005);
    EXPECT_EQ(KSMgetintattr(model, "PoolNIntVioIndex", &i), 10005);
    EXPECT_EQ(r->pool_check_number, 1);
    EXPECT_EQ(model->env->pv.SolutionNumber, 2);
    EXPECT_EQ(model->env->pv.OutputFlag, 1);

    // A new MIP result describes no pool solution.
    mip_result_reset(model);
    EXPECT_EQ(r->pool_check_number, 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 1), 0);
    EXPECT_EQ(KSMgetdblattr(model, "PoolNMaxVio", &v), 10005);
}

TEST_F(QualityAttrTest, PoolAttributesNeedAMipResult) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 3), 0);
    double v = 0;
    int i = 0;
    EXPECT_EQ(KSMgetdblattr(model, "PoolNConstrVio", &v), 10005);
    EXPECT_EQ(KSMgetintattr(model, "PoolNBoundVioIndex", &i), 10005);
    // Type errors as for every attribute.
    EXPECT_EQ(KSMgetintattr(model, "PoolNConstrVio", &i), 10004);
    EXPECT_EQ(KSMsetdblattr(model, "PoolNMaxVio", 1.0), 10004);
}

// ---- Violation indices of a combined scenario model ----

TEST(SolutionCheckMapTest, IndicesOfTheCombinedModelMapToTheModel) {
    // Groups: linear, quadratic, bilinear, SOS, general, nonlinear.
    const int32_t own[CHECK_NUM_GROUPS] = {3, 1, 0, 2, 2, 0};
    const int32_t all[CHECK_NUM_GROUPS] = {6, 2, 0, 2, 4, 0};
    struct Case {
        int32_t index, expected;
    };
    const Case cases[] = {
        {-1, -1}, {0, 0},  {2, 2},   {3, -1}, {5, -1}, {6, 3},  {7, -1},  {8, 4},
        {9, 5},   {10, 6}, {11, 7},  {12, -1}, {13, -1}, {14, -1}, {1000, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(solution_check_map_constr_index(c.index, all, own), c.expected) << c.index;
}

}  // namespace
