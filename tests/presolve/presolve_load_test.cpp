// Loading models into the presolve working model: real models against the
// model they came from, the normalisations of the loader on small models
// (rows, objective, semi-continuous columns, quadratic parts, flags, lazy
// rows, integral objectives), and a failed allocation at every step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "netlib_data.h"
#include "presolve/presolve_fixture.h"
#include "model/quadratic.h"
#include "model/nl_store.h"
#include "presolve/postsolve/reduction_log.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// ---- Real models against the model data ---------------------------------

struct FileCase {
    const char *folder;
    const char *name;
};

const FileCase FILE_CASES[] = {
    {"netlib", "afiro"},   {"netlib", "adlittle"}, {"netlib", "blend"},  {"netlib", "sc50a"},
    {"netlib", "share2b"}, {"netlib", "boeing2"},  {"netlib", "kb2"},    {"netlib", "bore3d"},
    {"netlib", "scsd1"},   {"netlib", "capri"},    {"miplib", "p0033"},  {"miplib", "lseu"},
    {"miplib", "flugpl"},  {"miplib", "egout"},    {"miplib", "bell5"},  {"miplib", "misc03"},
    {"miplib", "vpm2"},    {"miplib", "stein27"},  {"miplib", "khb05250"},
};

class PresolveLoadFile : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const FileCase c = GetParam();
        const fs::path file = test_data_folder() / c.folder / (std::string(c.name) + ".mps.gz");
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// The rows, columns, coefficients, objective and types of the working
// model are those of the model: every entry once in both lists, '>' rows
// negated into '<' rows, the objective in minimisation form, no flag on a
// plain linear column.
TEST_P(PresolveLoadFile, WorkingModelHoldsTheModel) {
    int n = 0, m = 0, sense = 1;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    LoadedModel lm;
    ASSERT_EQ(load_model(model, 1, &lm), 0) << KSMgeterrormsg(env);
    PresolveModel *pm = lm.pm;
    ASSERT_EQ(pm->num_cols, n);
    ASSERT_EQ(pm->num_rows, m);
    ASSERT_EQ(pm->arr.mode, 0);

    const auto expected = model_entries(model);
    const auto held = linked_entries(pm);
    EXPECT_EQ(held, expected);
    EXPECT_EQ(pm->num_nonzeros, int64_t(expected.size()));

    std::vector<double> rhs(size_t(m) + 1), obj(size_t(n) + 1), lb(size_t(n) + 1),
        ub(size_t(n) + 1);
    std::vector<char> rsense(size_t(m) + 1), vtype(size_t(n) + 1);
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, rsense.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "VType", 0, n, vtype.data()), 0);
    for (int i = 0; i < m; i++) {
        EXPECT_EQ(pm->row_sense[i], rsense[i] == '=' ? '=' : '<') << "row " << i;
        EXPECT_EQ(pm->row_rhs[i], rsense[i] == '>' ? -rhs[i] : rhs[i]) << "row " << i;
    }
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int j = 0; j < n; j++) {
        EXPECT_EQ(pm->col_obj[j], sense * obj[j]) << "column " << j;
        if (lb[j] <= -inf) {
            EXPECT_LE(pm->col_lb[j], -inf);
        } else {
            EXPECT_EQ(pm->col_lb[j], lb[j]) << "column " << j;
        }
        if (ub[j] >= inf) {
            EXPECT_GE(pm->col_ub[j], inf);
        } else {
            EXPECT_EQ(pm->col_ub[j], ub[j]) << "column " << j;
        }
        EXPECT_EQ(pm->col_type[j], vtype[j]) << "column " << j;
        EXPECT_EQ(pm->col_flags[j], 0u) << "column " << j;
        EXPECT_EQ(pm->col_subst_min_factor[j], 1.0);
        EXPECT_EQ(pm->col_subst_max_factor[j], 1.0);
    }
    double objcon = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    EXPECT_EQ(pm->obj_constant, sense * objcon);
    EXPECT_EQ(pm->reductions.records, nullptr);
    EXPECT_EQ(pm->infeas.col, -1);
    EXPECT_EQ(pm->infeas.row, -1);
}

INSTANTIATE_TEST_SUITE_P(SharedData, PresolveLoadFile, ::testing::ValuesIn(FILE_CASES),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- Normalisations on small models --------------------------------------

// A model of n variables built through the interface; LoadTest loads it.
class PresolveLoadSmall : public QuietEnvTest {
protected:
    void make(int n, const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub, const std::string &vtype) {
        ASSERT_EQ(KSMnewmodel(env, &model, "small", n, obj.data(), lb.data(), ub.data(),
                              vtype.empty() ? nullptr : vtype.data(), nullptr),
                  0)
            << KSMgeterrormsg(env);
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }
    // Updates the model and loads it.
    void load(int mip_presolve = 1) {
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(load_model(model, mip_presolve, &lm), 0) << KSMgeterrormsg(env);
        pm = lm.pm;
    }
    // The records of the working model, oldest last, as types.
    std::vector<int> record_types() const {
        std::vector<int> types;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) types.push_back(r->type);
        return types;
    }
    // The working model goes before the model and the environment.
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

const double INF = 1e100;

TEST_F(PresolveLoadSmall, GreaterRowIsNegatedAndTinyEntriesAreNotLoaded) {
    make(2, {1, 1}, {0, 0}, {10, 10}, "");
    row({0, 1}, {2.0, 1e-14}, '>', 3.0);
    row({0, 1}, {1.0, 1.0}, '=', 4.0);
    load();
    EXPECT_EQ(pm->row_sense[0], '<');
    EXPECT_EQ(pm->row_rhs[0], -3.0);
    EXPECT_EQ(pm->row_len[0], 1);
    EXPECT_EQ(pm->col_len[1], 1);
    const auto held = linked_entries(pm);
    EXPECT_EQ(held.at({0, 0}), -2.0);
    EXPECT_EQ(held.count({0, 1}), 0u);
    EXPECT_EQ(pm->num_nonzeros, 3);
}

// Models without rows or without columns load, in both loops' forms.
TEST_F(PresolveLoadSmall, EmptyDimensionsLoad) {
    for (int mip : {1, 0}) {
        SCOPED_TRACE(mip);
        for (int shape = 0; shape < 3; shape++) {
            presolve_model_free(lm.env, &lm.pm);
            KSMfreemodel(model);
            model = nullptr;
            if (shape == 0) {
                ASSERT_EQ(KSMnewmodel(env, &model, "empty", 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
                          0);
            } else if (shape == 1) {
                make(2, {1, -1}, {0, 0}, {1, 1}, "");
            } else {
                ASSERT_EQ(KSMnewmodel(env, &model, "rows", 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
                          0);
                row({}, {}, '<', 1);
            }
            load(mip);
            EXPECT_EQ(pm->num_cols, shape == 1 ? 2 : 0);
            EXPECT_EQ(pm->num_rows, shape == 2 ? 1 : 0);
            EXPECT_EQ(pm->num_nonzeros, 0);
            if (pm->arr.mode == 0) linked_entries(pm);
        }
    }
}

TEST_F(PresolveLoadSmall, MaximisationArrivesInMinimisationForm) {
    make(2, {3, -1}, {0, 0}, {1, 1}, "");
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 5.0), 0);
    row({0, 1}, {1, 1}, '<', 1);
    load();
    EXPECT_EQ(pm->col_obj[0], -3.0);
    EXPECT_EQ(pm->col_obj[1], 1.0);
    EXPECT_EQ(pm->obj_constant, -5.0);
}

// A semi-continuous column with bounds [-3, -1] is negated: bounds [0, 3],
// threshold 1 and an affine record of scale -1.
TEST_F(PresolveLoadSmall, NegativeSemicontinuousColumnIsNegated) {
    make(2, {1, 2}, {-3, 0}, {-1, 4}, "SC");
    row({0, 1}, {1, 1}, '<', 2);
    load();
    EXPECT_EQ(pm->col_lb[0], 0.0);
    EXPECT_EQ(pm->col_ub[0], 3.0);
    EXPECT_EQ(pm->semicont.threshold[0], 1.0);
    EXPECT_NE(pm->col_flags[0] & COLFLAG_SEMICONT, 0u);
    EXPECT_EQ(pm->col_type[0], 'C');
    EXPECT_EQ(pm->col_obj[0], -1.0);
    EXPECT_EQ(linked_entries(pm).at({0, 0}), -1.0);
    ASSERT_EQ(record_types(), std::vector<int>{REDREC_COL_AFFINE});
}

// Every column a general constraint uses is flagged, the columns of an NL
// constraint's expression and an indicator's terms included; a column used
// twice is flagged as such.
TEST_F(PresolveLoadSmall, ColumnsOfEveryGeneralConstraintAreFlagged) {
    make(6, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 5, 5}, "CCCBCC");
    row({4, 5}, {1, 1}, '<', 2);
    const int op[3] = {4, 1, 1};  // MULTIPLY of VARIABLE 0 and VARIABLE 1
    const double data[3] = {0, 0, 1};
    const int parent[3] = {-1, 0, 0};
    ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 2, 3, op, data, parent), 0) << KSMgeterrormsg(env);
    const int ind[2] = {1, 4};
    const double val[2] = {1, 1};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 3, 1, 2, ind, val, '<', 1.0), 0);
    load();
    const uint32_t once = COLFLAG_GENCON, twice = COLFLAG_GENCON | COLFLAG_GENCON_MULTI;
    const uint32_t expected[6] = {once, twice, once, once, once, 0};
    for (int j = 0; j < 6; j++) EXPECT_EQ(pm->col_flags[j] & twice, expected[j]) << "column " << j;
}

// With a general constraint on it the column keeps its sign: a mirror
// column y = -x carries the semi-continuity, tied by the row x + y = 0.
TEST_F(PresolveLoadSmall, NegativeSemicontinuousColumnOfAGeneralConstraintGetsAMirror) {
    make(3, {1, 0, 0}, {-3, 0, 0}, {-1, 5, 5}, "SCC");
    row({0, 1}, {1, 1}, '<', 2);
    int ops[] = {2};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 1, 1, ops, -1e30), 0) << KSMgeterrormsg(env);
    int args[] = {0};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 2, 1, args, -1e30), 0) << KSMgeterrormsg(env);
    load();
    ASSERT_EQ(pm->num_cols, 4);
    ASSERT_EQ(pm->num_rows, 2);
    EXPECT_EQ(pm->col_flags[0] & COLFLAG_SEMICONT, 0u);
    EXPECT_EQ(pm->col_flags[0], uint32_t(COLFLAG_GENCON));
    // Column 2 is the result of one constraint and the operand of another.
    EXPECT_EQ(pm->col_flags[2], uint32_t(COLFLAG_GENCON | COLFLAG_GENCON_MULTI));
    EXPECT_NE(pm->col_flags[3] & COLFLAG_SEMICONT, 0u);
    EXPECT_EQ(pm->col_lb[3], 0.0);
    EXPECT_EQ(pm->col_ub[3], 3.0);
    EXPECT_EQ(pm->semicont.threshold[3], 1.0);
    EXPECT_EQ(pm->semicont.cols[0], 3);
    EXPECT_EQ(pm->row_sense[1], '=');
    EXPECT_EQ(pm->row_rhs[1], 0.0);
    const auto held = linked_entries(pm);
    EXPECT_EQ(held.at({1, 0}), 1.0);
    EXPECT_EQ(held.at({1, 3}), 1.0);
    EXPECT_TRUE(record_types().empty());
}

TEST_F(PresolveLoadSmall, SemiIntegerThresholdsAndCrossedBounds) {
    make(3, {1, 1, 1}, {2.3, 4, -7}, {9, 3, -2.2}, "NSN");
    row({0, 1, 2}, {1, 1, 1}, '<', 20);
    load();
    EXPECT_EQ(pm->col_type[0], 'I');
    EXPECT_EQ(pm->semicont.threshold[0], 3.0);
    EXPECT_EQ(pm->col_lb[0], 0.0);
    EXPECT_EQ(pm->col_ub[0], 9.0);
    // Lower bound above the upper bound: the column is fixed at 0.
    EXPECT_EQ(pm->col_lb[1], 0.0);
    EXPECT_EQ(pm->col_ub[1], 0.0);
    EXPECT_EQ(pm->col_flags[1] & COLFLAG_SEMICONT, 0u);
    // A negative semi-integer column: threshold floor(-2.2) = -3, negated.
    EXPECT_EQ(pm->col_lb[2], 0.0);
    EXPECT_EQ(pm->col_ub[2], 7.0);
    EXPECT_EQ(pm->semicont.threshold[2], 3.0);
    EXPECT_EQ(pm->semicont.count, 2);
}

// The symmetric objective matrix: a term c x1^2 gives H_11 = 2c, a term
// c x0 x1 gives H_01 = H_10 = c, and the same product given twice in
// either order is held once with the sum.
TEST_F(PresolveLoadSmall, QuadraticObjectiveBecomesSymmetric) {
    make(3, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, "");
    row({0, 1, 2}, {1, 1, 1}, '<', 2);
    int qr[] = {1, 0, 2, 1};
    int qc[] = {1, 1, 1, 2};
    double qv[] = {2.0, 3.0, 1.0, 2.5};
    ASSERT_EQ(KSMaddqpterms(model, 4, qr, qc, qv), 0);
    load();
    EXPECT_EQ(pm->qobj.diag[1], 4.0);
    EXPECT_EQ(pm->qobj.diag[0], 0.0);
    auto entry = [&](int j, int i) {
        double v = 0.0;
        int found = 0;
        for (int p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
            if (pm->qobj.index[p] == i) {
                v += pm->qobj.value[p];
                found++;
            }
        EXPECT_LE(found, 1) << "H_" << i << j << " held twice";
        return v;
    };
    EXPECT_EQ(entry(0, 1), 3.0);
    EXPECT_EQ(entry(1, 0), 3.0);
    EXPECT_EQ(entry(1, 2), 3.5);
    EXPECT_EQ(entry(2, 1), 3.5);
    EXPECT_EQ(pm->qobj.count[0], 1);
    EXPECT_EQ(pm->qobj.count[1], 2);
    for (int j = 0; j < 3; j++) EXPECT_NE(pm->col_flags[j] & COLFLAG_QOBJ, 0u);
}

// x + y^2 + z^2 <= 10 with x free, in no linear row: with cost -1 on x the
// constraint becomes the objective -10 + y^2 + z^2 (x = 10 - y^2 - z^2);
// with cost +1 it is dropped and the objective stays.
TEST_F(PresolveLoadSmall, SingleQuadraticConstraintIsFoldedIntoTheObjective) {
    struct Case {
        double cost;
        bool folded_into_objective;
    };
    for (const Case c : {Case{-1.0, true}, Case{1.0, false}}) {
        SCOPED_TRACE(c.cost);
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        model = nullptr;
        make(4, {c.cost, 0, 0, 1}, {-INF, 0, 0, 0}, {INF, 3, 3, 1}, "");
        row({1, 2, 3}, {1, 1, 1}, '<', 5);
        int lind[] = {0};
        double lval[] = {1.0};
        int qr[] = {1, 2}, qc[] = {1, 2};
        double qv[] = {1.0, 1.0};
        ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 2, qr, qc, qv, '<', 10.0, nullptr), 0);
        load();
        EXPECT_EQ(pm->qc.count, 0);
        EXPECT_EQ(pm->col_obj[0], 0.0 * c.cost + (c.folded_into_objective ? 0.0 : c.cost));
        ASSERT_EQ(record_types(), std::vector<int>{REDREC_SUBST_BILINEAR});
        if (c.folded_into_objective) {
            ASSERT_NE(pm->qobj.diag, nullptr);
            EXPECT_EQ(pm->qobj.diag[1], 2.0);
            EXPECT_EQ(pm->qobj.diag[2], 2.0);
            EXPECT_EQ(pm->obj_constant, -10.0);
        } else {
            EXPECT_EQ(pm->qobj.diag, nullptr);
            EXPECT_EQ(pm->obj_constant, 0.0);
        }
        EXPECT_EQ(pm->load.dual_postsolve_lost, 0);  // a MIP presolve writes primal records anyway
    }
}

// Quadratic constraints are loaded as given, '>' ones negated into '<'.
TEST_F(PresolveLoadSmall, QuadraticConstraintsAreLoadedInLessThanForm) {
    make(3, {1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "");
    row({0, 1}, {1, 1}, '<', 4);
    int lind[] = {0, 2};
    double lval[] = {1.0, -2.0};
    int qr[] = {1}, qc[] = {2};
    double qv[] = {3.0};
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 1, qr, qc, qv, '>', 1.5, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qr, qr, qv, '<', 7.0, nullptr), 0);
    load();
    ASSERT_EQ(pm->qc.count, 2);
    EXPECT_EQ(pm->load.dual_postsolve_lost, 1);
    EXPECT_EQ(pm->qc.sense[0], '<');
    EXPECT_EQ(pm->qc.rhs[0], -1.5);
    ASSERT_EQ(pm->qc.lin_end[0] - pm->qc.lin_begin[0], 2);
    EXPECT_EQ(pm->qc.lin_val[pm->qc.lin_begin[0]], -1.0);
    EXPECT_EQ(pm->qc.lin_val[pm->qc.lin_begin[0] + 1], 2.0);
    ASSERT_EQ(pm->qc.quad_end[0] - pm->qc.quad_begin[0], 1);
    EXPECT_EQ(pm->qc.quad_val[pm->qc.quad_begin[0]], -3.0);
    // Room for the quadratic terms to become linear.
    EXPECT_GE(pm->qc.lin_begin[1] - pm->qc.lin_begin[0], 3);
    EXPECT_EQ(pm->qc.sense[1], '<');
    EXPECT_EQ(pm->qc.rhs[1], 7.0);
    EXPECT_EQ(pm->qc.origin[1], 1);
    EXPECT_NE(pm->col_flags[0] & COLFLAG_QC_LIN, 0u);
    EXPECT_NE(pm->col_flags[2] & COLFLAG_QC_LIN, 0u);
    EXPECT_NE(pm->col_flags[1] & COLFLAG_QC_QUAD, 0u);
    EXPECT_EQ(pm->col_flags[0] & COLFLAG_QC_QUAD, 0u);
}

TEST_F(PresolveLoadSmall, SosMembersPrioritiesAndLazyRows) {
    make(4, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "CCCB");
    row({0, 1}, {1, 1}, '<', 1);
    row({2, 3}, {1, 1}, '<', 1);
    row({0, 3}, {1, 1}, '<', 1);
    int types[] = {1, 2};
    int beg[] = {0, 2};
    int ind[] = {0, 1, 1, 2};
    double wt[] = {1, 2, 1, 2};
    ASSERT_EQ(KSMaddsos(model, 2, 4, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MINBPFORBID", 5), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "BranchPriority", 3, 7), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 1, -1), 0);
    load();
    EXPECT_EQ(pm->col_flags[0], uint32_t(COLFLAG_SOS1));
    EXPECT_EQ(pm->col_flags[1], uint32_t(COLFLAG_SOS1 | COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[2], uint32_t(COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[3], uint32_t(COLFLAG_KEEP));
    EXPECT_EQ(pm->sos.count, 2);
    EXPECT_EQ(pm->sos.begin[1], 2);
    EXPECT_EQ(pm->sos.end[1], 4);
    EXPECT_EQ(pm->row_len[1], -2);
    EXPECT_EQ(pm->counts.rows_removed, 1);
    EXPECT_EQ(pm->col_len[2], 0);
    EXPECT_EQ(pm->col_len[3], 1);
    linked_entries(pm);
}

// Integer columns with costs 2, 4 and 6 and a fixed continuous column:
// the objective moves in steps of 2 from the fixed part.
TEST_F(PresolveLoadSmall, IntegralObjectiveStep) {
    make(4, {2, 4, 6, 1.5}, {0, 0, 0, 1}, {5, 5, 5, 1}, "IIIC");
    row({0, 1, 2}, {1, 1, 1}, '<', 7);
    load();
    EXPECT_EQ(pm->objective.granularity, 2.0);
    EXPECT_EQ(pm->objective.granularity_offset, 1.5);
    // A pure integer model with costs 3 and -6 and a constant.
    presolve_model_free(lm.env, &lm.pm);
    KSMfreemodel(model);
    model = nullptr;
    make(2, {3, -6}, {0, 0}, {4, 4}, "II");
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 0.5), 0);
    row({0, 1}, {1, 1}, '<', 5);
    load();
    EXPECT_EQ(pm->objective.granularity, 3.0);
    EXPECT_EQ(pm->objective.granularity_offset, 0.5);
    // A continuous column with a cost in an inequality with other integral
    // entries but a fractional bound: no step.
    presolve_model_free(lm.env, &lm.pm);
    KSMfreemodel(model);
    model = nullptr;
    make(3, {2, 4, 1}, {0, 0, 0}, {5, 5, 2.5}, "IIC");
    row({0, 1, 2}, {1, 1, 1}, '<', 7);
    load();
    EXPECT_EQ(pm->objective.granularity, 0.0);
}

TEST_F(PresolveLoadSmall, CutoffAndInfiniteBoundSettings) {
    make(3, {1, -2e7, 1}, {-5e6, 0, 0}, {1, 4, 3e6}, "");
    row({0, 1, 2}, {1, 1, 1}, '<', 7);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 12.5), 0);
    load();
    EXPECT_EQ(pm->objective.cutoff, 12.5);
    // The defaults change no bound.
    EXPECT_EQ(pm->col_lb[0], -5e6);
    EXPECT_EQ(pm->col_ub[2], 3e6);
    EXPECT_EQ(pm->col_lb[1], 0.0);

    presolve_model_free(lm.env, &lm.pm);
    KSMfreemodel(model);
    model = nullptr;
    make(3, {1, -2e7, 1}, {-5e6, 0, 0}, {1, 4, 3e6}, "");
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "KEST_PAR_PREINFBND", 1e6), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "KEST_PAR_PREINFOBJ", 1e7), 0);
    row({0, 1, 2}, {1, 1, 1}, '<', 7);
    load();
    EXPECT_LE(pm->col_lb[0], -1e30);
    EXPECT_GE(pm->col_ub[2], 1e30);
    // A huge negative cost with a finite upper bound fixes the column there.
    EXPECT_EQ(pm->col_lb[1], 4.0);
}

// The value of a piecewise-linear function given by points, between them
// by interpolation.
double interpolate(const std::vector<double> &x, const std::vector<double> &y, double at) {
    for (size_t k = 0; k + 1 < x.size(); k++)
        if (at <= x[k + 1]) return y[k] + (y[k + 1] - y[k]) * (at - x[k]) / (x[k + 1] - x[k]);
    return y.back();
}

// The value of column j's pieces in the working model at a point of its
// range.
double piece_value(const PresolveModel *pm, int j, double at) {
    const int s = pm->pwl.start[j], c = pm->pwl.count[j];
    for (int p = s; p < s + c; p++)
        if (at <= pm->pwl.break_at[p] + 1e-12 || p == s + c - 1)
            return pm->pwl.slope[p] * at + pm->pwl.intercept[p];
    return std::nan("");
}

// A piecewise-linear cost on a negated semi-continuous column: the pieces
// are mirrored, so that they give the same cost at the negated point.
TEST_F(PresolveLoadSmall, PiecewiseLinearCostsFollowANegatedColumn) {
    make(2, {0, 0}, {-3, 0}, {-1, 4}, "SC");
    row({0, 1}, {1, 1}, '<', 2);
    const std::vector<double> x0 = {-3, -2, -1}, y0 = {0, 2, 3};
    const std::vector<double> x1 = {0, 1, 4}, y1 = {5, 1, 4};
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, x0.data(), y0.data()), 0);
    ASSERT_EQ(KSMsetpwlobj(model, 1, 3, x1.data(), y1.data()), 0);
    load();
    EXPECT_EQ(pm->pwl.num_cols, 2);
    for (int j = 0; j < 2; j++) EXPECT_NE(pm->col_flags[j] & COLFLAG_PWL, 0u);
    ASSERT_EQ(pm->col_ub[0], 3.0);
    for (double z : {1.0, 1.5, 2.0, 2.25, 3.0})
        EXPECT_NEAR(piece_value(pm, 0, z), interpolate(x0, y0, -z), 1e-12) << z;
    for (int p = pm->pwl.start[0]; p + 1 < pm->pwl.start[0] + pm->pwl.count[0]; p++)
        EXPECT_LT(pm->pwl.break_at[p], pm->pwl.break_at[p + 1]);
    for (double v : {0.0, 0.5, 1.0, 3.0, 4.0})
        EXPECT_NEAR(piece_value(pm, 1, v), interpolate(x1, y1, v), 1e-12) << v;
}

// Bilinear rows join the quadratic constraints after them: the product
// term with the smaller column first, a linear part given with a column
// twice held once with the sum, '>' negated.
TEST_F(PresolveLoadSmall, BilinearRowsAreMergedAndOrdered) {
    make(3, {1, 1, 1}, {0, 0, 0}, {2, 2, 2}, "");
    row({0, 1}, {1, 1}, '<', 3);
    int lind[] = {1};
    double lval[] = {1.0};
    int qr[] = {0}, qc[] = {0};
    double qv[] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qr, qc, qv, '<', 2.0, nullptr), 0);
    const int bind[] = {0, 2, 0};
    const double bval[] = {1.0, 3.0, 2.5};
    ASSERT_EQ(pending_bilinear_add(env, model, 3, bind, bval, 2, 1, 4.0, '>', 1.0, nullptr, 0), 0);
    load();
    ASSERT_EQ(pm->qc.count, 2);
    EXPECT_EQ(pm->qc.origin[1], 1);
    EXPECT_EQ(pm->qc.sense[1], '<');
    EXPECT_EQ(pm->qc.rhs[1], -1.0);
    ASSERT_EQ(pm->qc.lin_end[1] - pm->qc.lin_begin[1], 2);
    const int b = pm->qc.lin_begin[1];
    EXPECT_EQ(pm->qc.lin_col[b], 0);
    EXPECT_EQ(pm->qc.lin_val[b], -3.5);
    EXPECT_EQ(pm->qc.lin_col[b + 1], 2);
    EXPECT_EQ(pm->qc.lin_val[b + 1], -3.0);
    ASSERT_EQ(pm->qc.quad_end[1] - pm->qc.quad_begin[1], 1);
    EXPECT_EQ(pm->qc.quad_col1[pm->qc.quad_begin[1]], 1);
    EXPECT_EQ(pm->qc.quad_col2[pm->qc.quad_begin[1]], 2);
    EXPECT_EQ(pm->qc.quad_val[pm->qc.quad_begin[1]], -4.0);
    // Room for the product to become linear.
    EXPECT_GE(pm->qc.lin_begin[2] - pm->qc.lin_begin[1], 3);
}

TEST_F(PresolveLoadSmall, NonlinearObjectiveIsCopiedAndFlagsItsColumns) {
    make(3, {0, 0, 1}, {0, 0, 0}, {2, 2, 2}, "");
    row({0, 1, 2}, {1, 1, 1}, '<', 3);
    // x0 * sin(x1)
    const int op[] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_SIN, NL_OP_VARIABLE};
    const double data[] = {0, 0, 0, 1};
    const int parent[] = {-1, 0, 0, 2};
    ASSERT_EQ(KSMsetnlobj(model, 4, op, data, parent), 0) << KSMgeterrormsg(env);
    load();
    ASSERT_NE(pm->nl.store, nullptr);
    ASSERT_NE(pm->nl.store->objective, nullptr);
    EXPECT_EQ(pm->nl.store->objective->node_count, 4);
    EXPECT_NE(pm->nl.store->objective, model->data->nl.store->objective);
    EXPECT_EQ(pm->col_flags[0], uint32_t(COLFLAG_NL_OBJ));
    EXPECT_EQ(pm->col_flags[1], uint32_t(COLFLAG_NL_OBJ));
    EXPECT_EQ(pm->col_flags[2], 0u);
}

// Structure codes: a conservation network (every row an equality of one
// +1 and one -1 per column at most twice) is 4; +-1 entries in long
// columns with mostly equality rows are 1; anything else 0.
TEST_F(PresolveLoadSmall, StructureCodes) {
    struct Case {
        const char *what;
        int code;
    };
    for (const Case c : {Case{"network", 4}, Case{"long columns", 1}, Case{"plain", 0}}) {
        SCOPED_TRACE(c.what);
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        model = nullptr;
        make(6, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9}, "");
        if (c.code == 4) {
            row({0, 1}, {1, -1}, '=', 0);
            row({1, 2}, {1, -1}, '=', 0);
            row({3, 4}, {-1, 1}, '=', 0);
        } else if (c.code == 1) {
            for (int r = 0; r < 5; r++) row({0, r + 1}, {1, r % 2 == 0 ? -1.0 : 1.0}, r < 3 ? '=' : '<', 1);
        } else {
            row({0, 1}, {2, -1}, '=', 0);
        }
        load();
        EXPECT_EQ(pm->load.structure_code, c.code);
    }
}

// ---- Failed allocations ----------------------------------------------------

// A model with every part the loader copies: SOS, semi-continuous columns
// of both signs (one of a general constraint), a quadratic objective and
// two quadratic constraints, lazy rows.
void build_rich_model(KSMenv *env, KSMmodel **out) {
    KSMmodel *model = nullptr;
    const double obj[] = {1, 2, 3, 4, 5, 0};
    const double lb[] = {-3, 0, 1, 0, -4, 0};
    const double ub[] = {-1, 5, 6, 1, -2, 3};
    const char vtype[] = {'S', 'C', 'N', 'B', 'S', 'C'};
    ASSERT_EQ(KSMnewmodel(env, &model, "rich", 6, obj, lb, ub, vtype, nullptr), 0);
    *out = model;
    int r0[] = {0, 1, 2, 3};
    double v0[] = {1, 2, 3, 4};
    ASSERT_EQ(KSMaddconstr(model, 4, r0, v0, '>', 1, nullptr), 0);
    int r1[] = {1, 4, 5};
    double v1[] = {1, -1, 1};
    ASSERT_EQ(KSMaddconstr(model, 3, r1, v1, '=', 2, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, r1, v1, '<', 8, nullptr), 0);
    int types[] = {1};
    int beg[] = {0};
    int ind[] = {1, 3, 5};
    double wt[] = {1, 2, 3};
    ASSERT_EQ(KSMaddsos(model, 1, 3, types, beg, ind, wt), 0);
    int qr[] = {1, 1}, qc[] = {1, 5};
    double qv[] = {1.0, 0.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
    ASSERT_EQ(KSMaddqconstr(model, 2, r1, v1, 1, qr, qc, qv, '<', 9, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(model, 2, r1, v1, 1, qc, qc, qv, '>', -9, nullptr), 0);
    int args[] = {4};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 5, 1, args, -1e30), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 2, -1), 0);
}

// An LP without SOS (loaded into the array form) whose single quadratic
// constraint is folded into the objective.
void build_fold_model(KSMenv *env, KSMmodel **out) {
    KSMmodel *model = nullptr;
    const double obj[] = {-1, 0, 0, 1};
    const double lb[] = {-1e30, 0, 0, 0};
    const double ub[] = {1e30, 3, 3, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "fold", 4, obj, lb, ub, nullptr, nullptr), 0);
    *out = model;
    int r[] = {1, 2, 3};
    double v[] = {1, 1, 1};
    ASSERT_EQ(KSMaddconstr(model, 3, r, v, '>', 1, nullptr), 0);
    int lind[] = {0, 3};
    double lval[] = {1.0, 2.0};
    int qr[] = {1, 1}, qc[] = {1, 2};
    double qv[] = {1.0, 0.5};
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 2, qr, qc, qv, '<', 10.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
}

class PresolveLoadMemory : public ::testing::TestWithParam<int> {};

TEST_P(PresolveLoadMemory, EveryFailedAllocationIsReportedAndLeavesNothing) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    const bool rich = GetParam() == 0;
    if (rich) build_rich_model(env, &model);
    else build_fold_model(env, &model);
    ASSERT_NE(model, nullptr);
    for (int mip : {1, 0}) {
        int successes = 0, failures = 0;
        for (long k = 0; k < 2000 && successes == 0; k++) {
            const int64_t before = env->owner.mem_in_use;
            WorkCounter work{};
            work_counter_init(&work, 0);
            PresolveModel *pm = nullptr;
            heap.countdown = k;
            const int rc = presolve_model_load(model, nullptr, mip, &work, &pm);
            heap.countdown = -1;
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
            if (rc == 0) {
                successes++;
                ASSERT_NE(pm, nullptr);
                if (rich) {
                    EXPECT_EQ(pm->semicont.count, mip == 1 ? 3 : 0);
                } else {
                    EXPECT_EQ(pm->arr.mode, mip == 1 ? 0 : 1);
                    EXPECT_EQ(pm->qc.count, 0);
                    EXPECT_NE(pm->reductions.records, nullptr);
                }
                presolve_model_free(env, &pm);
            } else {
                failures++;
                EXPECT_EQ(pm, nullptr);
            }
            EXPECT_EQ(env->owner.mem_in_use, before) << "allocation " << k;
        }
        EXPECT_EQ(successes, 1) << "mip_presolve " << mip;
        EXPECT_GT(failures, 10) << "mip_presolve " << mip;
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, PresolveLoadMemory, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Rich" : "Fold");
                         });

}  // namespace
