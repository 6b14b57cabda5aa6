// The translation of NORM constraints, seen in the working model right
// after the pass (before any other presolve pass could change it): which
// columns, rows, SOS and quadratic constraints each norm becomes by the
// direction the locks of its result ask for, the records that let
// postsolve recompute a result, the bounds the pass fixes, and the
// warning of a zero-norm that needs its at-least direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "presolve/driver/presolve_main_support.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double NORM_INF = 1e100;

class NormTranslateTest : public QuietEnvTest {
public:
    void TearDown() override {
        if (pm != nullptr) presolve_model_free(model->env, &pm);
        QuietEnvTest::TearDown();
    }

    void make(const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<double> &obj, const char *vtype = nullptr) {
        ASSERT_EQ(KSMnewmodel(env, &model, "norm", int(lb.size()),
                              const_cast<double *>(obj.data()), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), const_cast<char *>(vtype), nullptr),
                  0);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    void norm(int y, std::vector<int> vars, double which) {
        ASSERT_EQ(KSMaddgenconstrNorm(model, "n", y, int(vars.size()), vars.data(), which), 0);
    }

    // Loads the working model and runs the translation pass on it; with
    // count_types, after the pass that counts the integer and binary
    // columns, as the presolve loop runs them.
    int translate(bool count_types = false) {
        EXPECT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
        work_counter_init(&counter, 0);
        EXPECT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
        if (pm == nullptr) return -1;
        base_cols = pm->num_cols;
        base_rows = pm->num_rows;
        if (count_types) {
            EXPECT_EQ(presolve_check_col_types(pm, pm->num_cols, pm->col_lb, pm->col_ub,
                                               pm->col_type),
                      0);
        }
        return presolve_translate_genconstrs(model->env, model, pm);
    }

    int new_cols(char type) const {
        int k = 0;
        for (int32_t j = base_cols; j < pm->num_cols; j++) k += pm->col_type[j] == type;
        return k;
    }
    int new_rows() const { return pm->num_rows - base_rows; }

    // The coefficients of row r by column.
    std::vector<std::pair<int, double>> entries(int32_t r) const {
        std::vector<std::pair<int, double>> out;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out.emplace_back(e->column, e->value);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The general-constraint records of column y: (function code, kind).
    std::vector<std::pair<int, int>> records(int32_t y) const {
        std::vector<std::pair<int, int>> out;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
            if (r->type != REDREC_GENCONSTR) continue;
            const RedGroups *g = redrec_payload<RedGroups>(r);
            if (g->column == y)
                out.emplace_back(g->kind_word & REDGROUP_KIND_MASK,
                                 g->kind_word >> REDGROUP_FLAG_SHIFT);
        }
        return out;
    }

    PresolveModel *pm = nullptr;
    WorkCounter counter{};
    int32_t base_cols = 0;
    int32_t base_rows = 0;
    std::string log;
};

using Entries = std::vector<std::pair<int, double>>;

// y minimised: only y >= |x_j| is needed, for the signs the bounds of x_j
// allow.  Columns y, x1 in [0, 3], x2 in [-2, 4], x3 in [-5, -1].
TEST_F(NormTranslateTest, InfinityNormMinimisedIsRowsForTheSidesTheBoundsAllow) {
    make({-1e30, 0, -2, -5}, {1e30, 3, 4, -1}, {1, 0, 0, 0});
    norm(0, {1, 2, 3}, NORM_INF);
    ASSERT_EQ(translate(), 0);
    EXPECT_EQ(pm->num_cols, base_cols);
    EXPECT_EQ(pm->sos.count, 0);
    ASSERT_EQ(new_rows(), 4);
    const Entries want[4] = {{{0, -1}, {1, 1}}, {{0, -1}, {2, 1}}, {{0, -1}, {2, -1}},
                             {{0, -1}, {3, -1}}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(entries(base_rows + k), want[k]) << k;
        EXPECT_EQ(pm->row_sense[base_rows + k], '<');
    }
    EXPECT_EQ(records(0), (std::vector<std::pair<int, int>>{{GC_FN_NORMINF, GC_KIND_ONE_SIDED}}));
    EXPECT_EQ(pm->col_lb[0], 0.0);
}

// The hard direction: y = x_j + t_j = -x_j + v_j, SOS1 sets that let one
// of t_j, v_j be 0, and binaries summing to 1; no record.  Without dual
// reductions every column counts as locked both ways.
TEST_F(NormTranslateTest, InfinityNormWithTheHardDirectionIsSos1AndBinaries) {
    struct Case {
        const char *label;
        double cost;
        int dual_reductions;
        int precrush;
    };
    const Case cases[] = {{"maximised", -1, 1, 0},
                          {"DualReductions 0", 1, 0, 0},
                          {"PreCrush 1", 1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make({-1e30, -2, -3}, {1e30, 2, 1}, {c.cost, 0, 0});
        row({0}, {1}, '<', 10);
        norm(0, {1, 2}, NORM_INF);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", c.dual_reductions), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PreCrush", c.precrush), 0);
        ASSERT_EQ(translate(), 0);
        EXPECT_EQ(new_cols('C'), 4);
        EXPECT_EQ(new_cols('B'), 6);
        EXPECT_EQ(pm->sos.count, 4);
        EXPECT_EQ(new_rows(), 4 + 3);
        EXPECT_TRUE(records(0).empty());
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(NormTranslateTest, UnneededNormsAreRecordsOnly) {
    for (double which : {0.0, 1.0, 2.0, NORM_INF}) {
        SCOPED_TRACE(which);
        make({-1e30, -2, -3}, {1e30, 2, 1}, {0, 1, 1});
        norm(0, {1, 2}, which);
        ASSERT_EQ(translate(), 0);
        EXPECT_EQ(pm->num_cols, base_cols);
        EXPECT_EQ(new_rows(), 0);
        EXPECT_EQ(pm->qc.count, 0);
        const int fn = which == 0.0   ? GC_FN_NORM0
                       : which == 1.0 ? GC_FN_NORM1
                       : which == 2.0 ? GC_FN_NORM2
                                      : GC_FN_NORMINF;
        EXPECT_EQ(records(0), (std::vector<std::pair<int, int>>{{fn, GC_KIND_DROPPED}}));
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The infinity norm of no operands is 0: y is fixed there and nothing is
// added, whatever the direction; only a y that cannot be 0 is infeasible.
TEST_F(NormTranslateTest, InfinityNormOfNoOperandsFixesTheResultAtZero) {
    struct Case {
        const char *label;
        double lb, ub, cost;
        int rc;
    };
    const Case cases[] = {{"maximised", -1e30, 1e30, -1, 0},
                          {"minimised", -5, 1e30, 1, 0},
                          {"at least 1", 1, 1e30, 1, KSM_INFEASIBLE},
                          {"at most -1", -1e30, -1, 0, KSM_INFEASIBLE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make({c.lb}, {c.ub}, {c.cost});
        norm(0, {}, NORM_INF);
        ASSERT_EQ(translate(), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(pm->col_lb[0], 0.0);
            EXPECT_EQ(pm->col_ub[0], 0.0);
            EXPECT_EQ(pm->num_cols, base_cols);
            EXPECT_EQ(new_rows(), 0);
            EXPECT_EQ(pm->sos.count, 0);
            EXPECT_TRUE(records(0).empty());
        } else {
            EXPECT_EQ(pm->infeas.col, 0);
        }
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A column listed twice is one operand of weight 2: one |x| construction,
// and the weight on it in the sum.
TEST_F(NormTranslateTest, OneNormOfARepeatedOperandIsOneTermOfWeightTwo) {
    make({-1e30, -2}, {1e30, 3}, {-1, 0});
    row({0}, {1}, '<', 10);
    norm(0, {1, 1}, 1.0);
    ASSERT_EQ(translate(), 0);
    // p, m and a for the one operand.
    EXPECT_EQ(new_cols('C'), 3);
    EXPECT_EQ(pm->sos.count, 1);
    ASSERT_EQ(new_rows(), 3);
    const int32_t a = base_cols + 2;
    EXPECT_EQ(entries(base_rows + 2), (Entries{{0, -1}, {a, 2}}));
    EXPECT_EQ(pm->row_sense[base_rows + 2], '=');
    EXPECT_TRUE(records(0).empty());
}

// Minimised: sum of w_j |x_j| <= y, with x_j or -x_j where the sign is
// known and a column a_j >= +-x_j otherwise.
TEST_F(NormTranslateTest, OneNormMinimisedUsesTheKnownSigns) {
    make({-1e30, 0, -2, -5}, {1e30, 3, 4, -1}, {1, 0, 0, 0});
    norm(0, {1, 2, 3}, 1.0);
    ASSERT_EQ(translate(), 0);
    ASSERT_EQ(pm->num_cols, base_cols + 1);
    const int32_t a = base_cols;
    ASSERT_EQ(new_rows(), 3);
    EXPECT_EQ(entries(base_rows + 0), (Entries{{2, 1}, {a, -1}}));
    EXPECT_EQ(entries(base_rows + 1), (Entries{{2, -1}, {a, -1}}));
    EXPECT_EQ(entries(base_rows + 2), (Entries{{0, -1}, {1, 1}, {3, -1}, {a, 1}}));
    EXPECT_EQ(records(0), (std::vector<std::pair<int, int>>{{GC_FN_NORM1, GC_KIND_ONE_SIDED}}));
}

// y = ||(y, x)|| says y >= 0 and x = 0; with y listed twice, y = 0 too.
// Nothing is added; a column that cannot be 0 makes the model infeasible.
TEST_F(NormTranslateTest, ResultAmongTheOperandsFixesTheOthersAtZero) {
    struct Case {
        const char *label;
        double which;
        std::vector<int> vars;
        double x_lb, x_ub;
        int rc;
        double y_ub;
    };
    const Case cases[] = {
        {"2-norm", 2.0, {0, 1}, -3, 4, 0, 1e30},
        {"1-norm", 1.0, {1, 0}, -3, 4, 0, 1e30},
        {"1-norm, y twice", 1.0, {0, 1, 0}, -3, 4, 0, 0.0},
        {"2-norm, x positive", 2.0, {0, 1}, 1, 2, KSM_INFEASIBLE, 0},
        {"1-norm, x negative", 1.0, {0, 1}, -2, -1, KSM_INFEASIBLE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make({-1e30, c.x_lb}, {1e30, c.x_ub}, {-1, 0});
        row({0}, {1}, '<', 10);
        norm(0, c.vars, c.which);
        ASSERT_EQ(translate(), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(pm->col_lb[1], 0.0);
            EXPECT_EQ(pm->col_ub[1], 0.0);
            EXPECT_EQ(pm->col_lb[0], 0.0);
            EXPECT_EQ(pm->col_ub[0], c.y_ub);
            EXPECT_EQ(pm->num_cols, base_cols);
            EXPECT_EQ(new_rows(), 0);
            EXPECT_EQ(pm->qc.count, 0);
            EXPECT_TRUE(records(0).empty());
        }
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// sum x_j^2 - y^2 compared with 0: '<' for y >= norm, the negation for
// y <= norm alone, '=' for both; a record when one side is left out.
TEST_F(NormTranslateTest, TwoNormIsTheQuadraticConstraintOfTheNeededDirections) {
    struct Case {
        const char *label;
        double cost;
        bool equality_row;
        int precrush;
        char sense;
        double y_coef;  // of y^2
        int kind;       // -1: no record
    };
    const Case cases[] = {
        {"minimised", 1, false, 0, '<', -1, GC_KIND_ONE_SIDED},
        {"maximised", -1, false, 0, '<', 1, 1},
        {"both", 1, true, 0, '=', -1, -1},
        {"PreCrush 1", 1, false, 1, '=', -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make({-1e30, -2, -3, 0}, {10, 2, 1, 10}, {c.cost, 0, 0, 1});
        if (c.equality_row) row({0, 3}, {1, 1}, '=', 5);
        norm(0, {1, 2}, 2.0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreCrush", c.precrush), 0);
        ASSERT_EQ(translate(), 0);
        EXPECT_EQ(pm->num_cols, base_cols);
        ASSERT_EQ(pm->qc.count, 1);
        EXPECT_EQ(pm->qc.sense[0], c.sense);
        if (c.kind < 0)
            EXPECT_TRUE(records(0).empty());
        else
            EXPECT_EQ(records(0), (std::vector<std::pair<int, int>>{{GC_FN_NORM2, c.kind}}));
        // The terms of x1, x2 and y, with the sign of the direction.
        std::vector<std::pair<int, double>> terms;
        for (int32_t k = pm->qc.quad_begin[0]; k < pm->qc.quad_end[0]; k++) {
            EXPECT_EQ(pm->qc.quad_col1[k], pm->qc.quad_col2[k]);
            terms.emplace_back(pm->qc.quad_col1[k], pm->qc.quad_val[k]);
        }
        std::sort(terms.begin(), terms.end());
        EXPECT_EQ(terms, (Entries{{0, c.y_coef}, {1, -c.y_coef}, {2, -c.y_coef}}));
        EXPECT_EQ(pm->qc.lin_end[0], pm->qc.lin_begin[0]);
        EXPECT_EQ(pm->qc.rhs[0], 0.0);
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Minimised: binaries z_j (z_j = 1: x_j = 0) in SOS1 with x_j and
// y = sum w_j (1 - z_j); a continuous y turns integer.
TEST_F(NormTranslateTest, ZeroNormMinimisedIsBinariesAndOneRow) {
    make({-1e30, -2, 0}, {7.5, 2, 3}, {1, 0, 0});
    norm(0, {1, 2, 1}, 0.0);
    ASSERT_EQ(translate(true), 0);
    EXPECT_EQ(pm->col_type[0], 'I');
    // The counts the later passes read follow the new and retyped columns.
    int32_t integer = 0, binary = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        integer += pm->col_type[j] != 'C';
        binary += pm->col_type[j] == 'B';
    }
    EXPECT_EQ(pm->load.num_integer, integer);
    EXPECT_EQ(pm->load.num_binary, binary);
    EXPECT_EQ(pm->col_ub[0], 7.0);
    EXPECT_EQ(new_cols('B'), 2);
    EXPECT_EQ(pm->num_cols, base_cols + 2);
    EXPECT_EQ(pm->sos.count, 2);
    ASSERT_EQ(new_rows(), 1);
    EXPECT_EQ(entries(base_rows), (Entries{{0, 1}, {base_cols, 2}, {base_cols + 1, 1}}));
    EXPECT_EQ(pm->row_rhs[base_rows], 3.0);
    EXPECT_EQ(records(0), (std::vector<std::pair<int, int>>{{GC_FN_NORM0, GC_KIND_ONE_SIDED}}));
    EXPECT_EQ(log.find("0-norm"), std::string::npos) << log;
}

// Maximised: also |x_j| = p_j + m_j (p_j and m_j only where the bounds of
// x_j allow that sign) and |x_j| >= 100 IntFeasTol where z_j is 0; the
// warning comes once, after all constraints.
TEST_F(NormTranslateTest, ZeroNormMaximisedAddsMagnitudeRowsAndWarnsOnce) {
    // y1, x1 in [-2, 2], x2 in [0, 3]; y2, x3 in [-1, 1].
    make({-1e30, -2, 0, -1e30, -1}, {1e30, 2, 3, 1e30, 1}, {-1, 0, 0, -1, 0});
    row({0, 3}, {1, 1}, '<', 10);
    norm(0, {1, 2}, 0.0);
    norm(3, {4}, 0.0);
    ASSERT_EQ(translate(), 0);
    // z1, z2, p1, m1, p2 | z3, p3, m3.
    EXPECT_EQ(new_cols('B'), 3);
    EXPECT_EQ(new_cols('C'), 5);
    // SOS1 {z, x} per operand, {p, m} where both exist.
    EXPECT_EQ(pm->sos.count, 3 + 2);
    // Per constraint the sum row, then per operand the split and the
    // magnitude row.
    EXPECT_EQ(new_rows(), (1 + 2 * 2) + (1 + 2));
    const int32_t z2 = base_cols + 1, p2 = base_cols + 4;
    EXPECT_EQ(entries(base_rows + 3), (Entries{{2, 1}, {p2, -1}}));
    EXPECT_EQ(entries(base_rows + 4), (Entries{{z2, -1e-3}, {p2, -1}}));
    EXPECT_NEAR(pm->row_rhs[base_rows + 4], -1e-3, 1e-15);
    EXPECT_TRUE(records(0).empty());
    const std::string warning =
        "Warning: Greater-than sense for 0-norm general constraint may produce\n"
        "         unexpected results\n";
    const size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
}

// A norm is not negative: a result that must be is infeasible, whatever
// the norm; one that may be is raised to 0.
TEST_F(NormTranslateTest, NegativeResultsAreInfeasible) {
    for (double which : {0.0, 1.0, 2.0, NORM_INF}) {
        for (double ub : {-1.0, 3.0}) {
            SCOPED_TRACE(std::to_string(which) + ", ub " + std::to_string(ub));
            make({-5, -2}, {ub, 2}, {1, 0});
            norm(0, {1}, which);
            ASSERT_EQ(translate(), ub < 0 ? KSM_INFEASIBLE : 0);
            if (ub < 0) {
                EXPECT_EQ(pm->infeas.col, 0);
            } else {
                EXPECT_EQ(pm->col_lb[0], 0.0);
            }
            presolve_model_free(model->env, &pm);
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// A record with a norm the adders refuse (from a file or a replay that
// skipped them) is refused, not read as some other norm.
TEST_F(NormTranslateTest, UnknownNormIsRefused) {
    make({-1e30, -2}, {1e30, 2}, {1, 0});
    norm(0, {1}, 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->data->nl.gen_constrs[0]->which = 3.0;
    EXPECT_EQ(translate(), 10003);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Only 0, 1, 2, and INF norms supported");
}

}  // namespace
