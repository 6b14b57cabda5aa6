// Symmetry reduction of LPs: the gates that refuse a reduction, the reduced
// model of identical blocks (size, objective, signs of '>' rows and of a
// maximization), the map back of its solution against a solve of the full
// model, the rounding of approximate cells, the sparse primal step, the
// polish and the pre-crossover vectors, and the symmetry link's lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/symmetric_lp_fixture.h"
#include "pdhg/lp_symmetry.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

class LpSymmetryTest : public QuietEnvTest {
protected:
    LpSymmetryTest() : QuietEnvTest(1) {}

    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", 10), 0);
    }

    void TearDown() override {
        KSMfreemodel(full);
        QuietEnvTest::TearDown();
    }

    // Builds the LP as the model under test; the reduction is asked for
    // explicitly.
    void build(const LpSpec &s) {
        spec = s;
        model = build_lp(env, spec);
        ASSERT_NE(model, nullptr);
    }

    // The full model solved without reduction, for comparison.
    void solve_full() {
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", 0), 0);
        full = build_lp(env, spec, "full");
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(KSMoptimize(full), 0);
        int s = 0;
        ASSERT_EQ(KSMgetintattr(full, "Status", &s), 0);
        ASSERT_EQ(s, KSM_OPTIMAL);
    }

    // Reduces the model, solves the reduced model and maps back.
    void reduce_solve_map_back(int *code) {
        ASSERT_EQ(lp_symmetry_reduce(model, code, nullptr), 0);
        ASSERT_GT(*code, 0);
        ASSERT_NE(model->sym.model, nullptr);
        ASSERT_EQ(KSMoptimize(model->sym.model), 0);
        int s = 0;
        ASSERT_EQ(KSMgetintattr(model->sym.model, "Status", &s), 0);
        ASSERT_EQ(s, KSM_OPTIMAL);
        ASSERT_EQ(lp_symmetry_map_back(model, nullptr), 0);
        EXPECT_EQ(model->sym.model, nullptr);
        EXPECT_EQ(model->sym.col_cells, nullptr);
        EXPECT_EQ(model->sym.row_cells, nullptr);
    }

    int num_vars() { return static_cast<int>(spec.obj.size()); }
    int num_rows() { return static_cast<int>(spec.rows.size()); }

    LpSpec spec;
    KSMmodel *full = nullptr;
};

TEST_F(LpSymmetryTest, TwoIdenticalBlocksReduceToOneBlockWithDoubledObjective) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 2)));
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_GT(code, 0);
    Model *red = model->sym.model;
    ASSERT_NE(red, nullptr);
    int n = 0, m = 0, sense = 0;
    ASSERT_EQ(KSMgetintattr(red, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(red, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetintattr(red, "ModelSense", &sense), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(sense, 1);
    const std::vector<double> obj = read_dbl_array(red, "Obj", 2);
    EXPECT_DOUBLE_EQ(obj[0], -2.0);
    EXPECT_DOUBLE_EQ(obj[1], -3.0);
    const std::vector<double> rhs = read_dbl_array(red, "RHS", 2);
    EXPECT_DOUBLE_EQ(rhs[0], 4.0);
    EXPECT_DOUBLE_EQ(rhs[1], 6.0);
    // Cells are numbered by their smallest member.
    EXPECT_EQ(model->sym.col_cells[0], 0);
    EXPECT_EQ(model->sym.col_cells[1], 1);
    EXPECT_EQ(model->sym.col_cells[2], 0);
    EXPECT_EQ(model->sym.col_cells[3], 1);
    EXPECT_EQ(model->sym.row_cells[2], 0);
    EXPECT_EQ(model->sym.row_cells[3], 1);
}

TEST_F(LpSymmetryTest, LogsTheReducedModelSize) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 3)));
    std::string log;
    capture_model_log(model, &log);
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    EXPECT_NE(log.find("Symmetry reduction: created model with 2 rows, 2 columns, and 4 nonzeros\n"),
              std::string::npos)
        << log;
    // The reduced model logs as the model did when it was built.
    ASSERT_NE(model->sym.model, nullptr);
    EXPECT_EQ(model->sym.model->env->pv.OutputFlag, 1);
}

TEST_F(LpSymmetryTest, MapBackCopiesValuesAndSplitsDuals) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 2)));
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    ASSERT_EQ(KSMoptimize(model->sym.model), 0);
    const std::vector<double> rpi = read_dbl_array(model->sym.model, "Pi", 2);
    const std::vector<double> rrc = read_dbl_array(model->sym.model, "RC", 2);
    double robj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model->sym.model, "ObjVal", &robj), 0);
    ASSERT_EQ(lp_symmetry_map_back(model, nullptr), 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), robj, 1e-9);
    EXPECT_NEAR(objval(), -6.8, 1e-9);
    const std::vector<double> x = read_dbl_array(model, "X", 4);
    const std::vector<double> pi = read_dbl_array(model, "Pi", 4);
    const std::vector<double> rc = read_dbl_array(model, "RC", 4);
    for (int b = 0; b < 2; b++) {
        EXPECT_NEAR(x[2 * b], 1.6, 1e-9);
        EXPECT_NEAR(x[2 * b + 1], 1.2, 1e-9);
        for (int k = 0; k < 2; k++) {
            EXPECT_NEAR(pi[2 * b + k], 0.5 * rpi[k], 1e-12);
            EXPECT_NEAR(rc[2 * b + k], 0.5 * rrc[k], 1e-12);
        }
    }
    // The duals of the full model solved directly.
    ASSERT_NO_FATAL_FAILURE(solve_full());
    const std::vector<double> fpi = read_dbl_array(full, "Pi", 4);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(pi[i], fpi[i], 1e-9) << i;
}

// '>' rows are stored negated and a maximization keeps its objective in
// minimization form: values, slacks and duals must still match the full
// model's.
TEST_F(LpSymmetryTest, GreaterRowsAndMaximizationMapBackInUserSigns) {
    LpSpec s = replicate_block(small_block_max(), 3);
    s.objcon = 2.5;
    ASSERT_NO_FATAL_FAILURE(build(s));
    int code = 0;
    ASSERT_NO_FATAL_FAILURE(reduce_solve_map_back(&code));
    ASSERT_NO_FATAL_FAILURE(solve_full());
    double fobj = 0.0;
    ASSERT_EQ(KSMgetdblattr(full, "ObjVal", &fobj), 0);
    EXPECT_NEAR(fobj, 3 * 3.4 + 2.5, 1e-9);
    EXPECT_NEAR(objval(), fobj, 1e-9);
    const char *attrs[] = {"X", "RC"};
    for (const char *a : attrs) {
        const std::vector<double> v = read_dbl_array(model, a, num_vars());
        const std::vector<double> f = read_dbl_array(full, a, num_vars());
        for (int j = 0; j < num_vars(); j++) EXPECT_NEAR(v[j], f[j], 1e-9) << a << " " << j;
    }
    const char *row_attrs[] = {"Slack", "Pi"};
    for (const char *a : row_attrs) {
        const std::vector<double> v = read_dbl_array(model, a, num_rows());
        const std::vector<double> f = read_dbl_array(full, a, num_rows());
        for (int i = 0; i < num_rows(); i++) EXPECT_NEAR(v[i], f[i], 1e-9) << a << " " << i;
    }
}

// A symmetric LP whose symmetric optimum is fractional: two groups of k
// columns in [0, 1], each group summing to at most 1.
LpSpec shared_unit_rows(int k) {
    LpSpec s;
    for (int g = 0; g < 2; g++) {
        std::vector<std::pair<int, double>> row;
        for (int j = 0; j < k; j++) row.push_back({s.add_var(-1.0, 0.0, 1.0), 1.0});
        s.add_row(row, '<', 1.0);
    }
    return s;
}

TEST_F(LpSymmetryTest, SparsePrimalMovesAFractionalCellToAVertex) {
    struct Case {
        int sparse;
        int crossover;
        int target;
        bool moved;
    };
    const Case cases[] = {
        {0, -1, -1, false},  // off
        {2, -1, -1, true},   // always
        {1, -1, -1, false},  // only with more than one reduced column
        {2, 0, -1, false},   // no crossover follows
        {2, -1, 1, false},   // no basis wanted
    };
    for (const Case &c : cases) {
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMSPARSE", c.sparse), 0);
        ASSERT_EQ(KSMsetintparam(env, "Crossover", c.crossover), 0);
        ASSERT_EQ(KSMsetintparam(env, "SolutionTarget", c.target), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", 10), 0);
        KSMfreemodel(model);
        ASSERT_NO_FATAL_FAILURE(build(shared_unit_rows(4)));
        int code = 0;
        ASSERT_NO_FATAL_FAILURE(reduce_solve_map_back(&code));
        const std::vector<double> x = read_dbl_array(model, "X", 8);
        double sum = 0.0;
        int at_bound = 0;
        for (double v : x) {
            sum += v;
            if (std::fabs(v) < 1e-9 || std::fabs(v - 1.0) < 1e-9) at_bound++;
        }
        EXPECT_NEAR(sum, 2.0, 1e-9) << c.sparse;
        EXPECT_LE(max_violation(spec, x), 1e-9);
        if (c.moved) {
            EXPECT_GT(at_bound, 0) << "SYMMSPARSE " << c.sparse;
        } else {
            for (double v : x) EXPECT_NEAR(v, 0.25, 1e-12) << "SYMMSPARSE " << c.sparse;
        }
    }
}

// Approximate cells: the reduced objective of a cell whose members differ
// slightly is the mean (boxed), the largest (lower bound only) or the
// smallest (upper bound only) of the members' costs, whatever the
// representative's cost; right-hand sides of a cell take the largest.
TEST_F(LpSymmetryTest, ApproximateCellsRoundTowardsTheSafeSide) {
    struct Case {
        double lb, ub;
        double rep_cost;  // cost of the representative (the other member: -1)
        double expected;  // reduced cost of the cell
    };
    // Costs close enough to fall together when the detection rounds them.
    const Case cases[] = {
        {0.0, 10.0, -1.0002, 2.0 * 0.5 * (-1.0002 - 1.0)},
        {0.0, KSM_INFINITY, -1.0002, 2.0 * -1.0},
        {-KSM_INFINITY, 10.0, -0.9998, 2.0 * -1.0},
    };
    for (const Case &c : cases) {
        LpSpec s = replicate_block(small_block(), 2);
        s.lb[0] = s.lb[2] = c.lb;
        s.ub[0] = s.ub[2] = c.ub;
        s.obj[0] = c.rep_cost;
        s.obj[2] = -1.0;
        s.rhs[0] = 4.0 - 1e-5;  // the first row of the first block
        KSMfreemodel(model);
        ASSERT_NO_FATAL_FAILURE(build(s));
        int code = 0;
        ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
        ASSERT_NE(model->sym.model, nullptr) << c.lb << " " << c.ub;
        EXPECT_NE(code, 0);
        const std::vector<double> obj = read_dbl_array(model->sym.model, "Obj", 2);
        EXPECT_NEAR(obj[0], c.expected, 1e-12) << c.lb << " " << c.ub;
        EXPECT_NEAR(obj[1], -3.0, 1e-12);
        const std::vector<double> rhs = read_dbl_array(model->sym.model, "RHS", 2);
        EXPECT_NEAR(rhs[0], 4.0, 1e-12);
        lp_symmetry_drop(model);
    }
}

// An exact partition needs the approximate flag only for rounding: with
// Symmetry 1 the detection does not round, and costs that differ keep
// their columns apart.
TEST_F(LpSymmetryTest, NoRoundingWithoutTheApproximateFlag) {
    LpSpec s = replicate_block(small_block(), 2);
    s.obj[2] = -1.0002;
    ASSERT_NO_FATAL_FAILURE(build(s));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Symmetry", 1), 0);
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    if (model->sym.model != nullptr) {
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model->sym.model, "NumVars", &n), 0);
        EXPECT_GT(n, 2);
    } else {
        EXPECT_EQ(code, 0);
    }
}

// Models the reduction refuses.
TEST_F(LpSymmetryTest, GatesLeaveNoReducedModel) {
    enum Gate { SOS, GENCONSTR, OFFDIAG_Q, PWL, NO_PASSES, NO_ROWS };
    const Gate gates[] = {SOS, GENCONSTR, OFFDIAG_Q, PWL, NO_PASSES, NO_ROWS};
    for (Gate g : gates) {
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", g == NO_PASSES ? 0 : 10), 0);
        KSMfreemodel(model);
        LpSpec s = replicate_block(small_block(), 2);
        if (g == NO_ROWS) {
            s.rows.clear();
            s.row_sense.clear();
            s.rhs.clear();
        }
        ASSERT_NO_FATAL_FAILURE(build(s));
        switch (g) {
        case SOS: {
            const int types[] = {1}, beg[] = {0}, ind[] = {0, 2};
            const double wt[] = {1.0, 2.0};
            ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
            break;
        }
        case GENCONSTR: {
            const int vars[] = {0, 2};
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 100.0, 'C', nullptr), 0);
            ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 4, 2, vars, 0.0), 0);
            break;
        }
        case OFFDIAG_Q: {
            const int qr[] = {0, 2}, qc[] = {1, 3};
            const double qv[] = {1.0, 1.0};
            ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
            break;
        }
        case PWL: {
            const double px[] = {0.0, 1.0, 10.0}, py[] = {0.0, -1.0, -2.0};
            ASSERT_EQ(KSMsetpwlobj(model, 0, 3, px, py), 0);
            ASSERT_EQ(KSMsetpwlobj(model, 2, 3, px, py), 0);
            break;
        }
        default: break;
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int code = 7;
        EXPECT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0) << g;
        EXPECT_EQ(code, 0) << g;
        EXPECT_EQ(model->sym.model, nullptr) << g;
        EXPECT_EQ(model->sym.col_cells, nullptr) << g;
    }
}

// A diagonal quadratic objective is reduced with the cell size times the
// representative's term.
TEST_F(LpSymmetryTest, DiagonalQuadraticTermsAreScaledByTheCellSize) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 3)));
    const int q[] = {0, 2, 4};
    const double qv[] = {0.5, 0.5, 0.5};
    ASSERT_EQ(KSMaddqpterms(model, 3, q, q, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    int nq = 0;
    ASSERT_EQ(KSMgetintattr(model->sym.model, "NumQNZs", &nq), 0);
    ASSERT_EQ(nq, 1);
    int qrow = -1, qcol = -1;
    double qval = 0.0;
    int count = 0;
    ASSERT_EQ(KSMgetq(model->sym.model, &count, &qrow, &qcol, &qval), 0);
    EXPECT_EQ(qrow, 0);
    EXPECT_EQ(qcol, 0);
    EXPECT_NEAR(qval, 1.5, 1e-12);
}

TEST_F(LpSymmetryTest, AModelWithoutSymmetryIsNotReduced) {
    ASSERT_NO_FATAL_FAILURE(build(small_block()));
    int code = 5;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(model->sym.model, nullptr);
    // Without a reduced model there is nothing to map back.
    EXPECT_EQ(lp_symmetry_map_back(model, nullptr), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(lp_symmetry_reduce(nullptr, &code, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(lp_symmetry_reduce(model, nullptr, nullptr), ERR_NULL_ARGUMENT);
}

TEST_F(LpSymmetryTest, AnUnmappedReductionIsFreedWithTheModel) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 2)));
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    // A second reduction replaces the first one.
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    ASSERT_NE(model->sym.model, nullptr);
    // TearDown frees the model with its link (the sanitizer build checks).
}

// The polish of a barrier-like reduced solution and the expansion of the
// pre-crossover vectors.
TEST_F(LpSymmetryTest, PolishAndPreCrossoverVectorsOfAnInteriorReducedSolution) {
    ASSERT_NO_FATAL_FAILURE(build(replicate_block(small_block(), 4)));
    int code = 0;
    ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
    Model *red = model->sym.model;
    ASSERT_NE(red, nullptr);
    ASSERT_EQ(KSMoptimize(red), 0);
    // Pretend an interior solve left its vectors: columns then rows.
    SolutionInfo *ri = red->solution_info;
    ASSERT_NE(ri, nullptr);
    Env *renv = red->env;
    ri->bar_status = KSM_OPTIMAL;
    ri->bar_primal = static_cast<double *>(env_calloc(renv, 4, sizeof(double)));
    ri->bar_dual = static_cast<double *>(env_calloc(renv, 4, sizeof(double)));
    ASSERT_NE(ri->bar_primal, nullptr);
    ASSERT_NE(ri->bar_dual, nullptr);
    const double bp[] = {1.5, 1.1, 0.1, 0.2}, bd[] = {0.4, -0.8, -1.2, 2.0};
    for (int k = 0; k < 4; k++) {
        ri->bar_primal[k] = bp[k];
        ri->bar_dual[k] = bd[k];
    }
    ASSERT_EQ(lp_symmetry_map_back(model, nullptr), 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    const std::vector<double> x = read_dbl_array(model, "X", 8);
    for (int b = 0; b < 4; b++) {
        EXPECT_NEAR(x[2 * b], 1.6, 1e-9);
        EXPECT_NEAR(x[2 * b + 1], 1.2, 1e-9);
    }
    const SolutionInfo *info = model->solution_info;
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->bar_primal, nullptr);
    ASSERT_NE(info->bar_dual, nullptr);
    EXPECT_EQ(info->bar_status, KSM_OPTIMAL);
    const int n = 8;
    for (int b = 0; b < 4; b++) {
        EXPECT_DOUBLE_EQ(info->bar_primal[2 * b], 1.5);
        EXPECT_DOUBLE_EQ(info->bar_primal[2 * b + 1], 1.1);
        EXPECT_DOUBLE_EQ(info->bar_dual[2 * b], 0.1);
        EXPECT_DOUBLE_EQ(info->bar_dual[2 * b + 1], -0.2);
        EXPECT_DOUBLE_EQ(info->bar_primal[n + 2 * b], 0.1);
        EXPECT_DOUBLE_EQ(info->bar_primal[n + 2 * b + 1], 0.2);
        EXPECT_DOUBLE_EQ(info->bar_dual[n + 2 * b], -0.3);
        EXPECT_DOUBLE_EQ(info->bar_dual[n + 2 * b + 1], 0.5);
    }
}

}  // namespace

// Every allocation of the reduction and of the map back (with the sparse
// primal step, which builds and solves small LPs) may fail: the call
// reports 10001 or the error of a solve it runs, leaves no symmetry link
// behind, and the sanitizer build sees no leak.  Each sweep ends at the
// first allocation count that lets the call succeed.
TEST(LpSymmetryMemory, FailedAllocationsLeaveNoLinkAndNoLeak) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", 10), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMSPARSE", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    const LpSpec spec = replicate_block(small_block_max(), 3);
    KSMmodel *model = build_lp(env, spec);
    ASSERT_NE(model, nullptr);
    bool done = false;
    for (long k = 0; k < 5000 && !done; k++) {
        heap.countdown = k;
        int code = -99;
        const int rc = lp_symmetry_reduce(model, &code, nullptr);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        done = rc == 0;
        if (done) {
            EXPECT_GT(code, 0);
            EXPECT_NE(model->sym.model, nullptr);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(model->sym.model, nullptr) << k;
            EXPECT_EQ(model->sym.col_cells, nullptr) << k;
            EXPECT_EQ(model->sym.row_cells, nullptr) << k;
        }
    }
    EXPECT_TRUE(done);
    lp_symmetry_drop(model);
    done = false;
    for (long k = 0; k < 20000 && !done; k++) {
        int code = 0;
        ASSERT_EQ(lp_symmetry_reduce(model, &code, nullptr), 0);
        ASSERT_NE(model->sym.model, nullptr);
        ASSERT_EQ(KSMoptimize(model->sym.model), 0);
        heap.countdown = k;
        const int rc = lp_symmetry_map_back(model, nullptr);
        heap.countdown = -1;
        EXPECT_EQ(model->sym.model, nullptr) << k;
        EXPECT_EQ(model->sym.col_cells, nullptr) << k;
        EXPECT_EQ(model->sym.row_cells, nullptr) << k;
        if (rc != 0) continue;
        done = true;
        int status = 0;
        double obj = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_NEAR(obj, 3 * 3.4, 1e-6);
        const std::vector<double> x = read_dbl_array(model, "X", static_cast<int>(spec.obj.size()));
        EXPECT_LE(max_violation(spec, x), 1e-6);
    }
    EXPECT_TRUE(done);
    KSMfreemodel(model);
    KSMfreeenv(env);
}
