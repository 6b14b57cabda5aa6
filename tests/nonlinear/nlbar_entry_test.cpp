// The local nonlinear solve through the public interface: Method 7 on a
// continuous model (the continuous-model driver's root solve) and
// OptimalityTarget 1 on models that would otherwise be searched globally
// (the local solve of the presolved model), with their result lines,
// limits, warm starts, callback and the status of algorithms this build
// does not carry.  Every answer is checked against the known optimum and
// the returned point against the model's rows and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/nl_store.h"
#include "nonlinear/nl_local_driver.h"
#include "test_env.h"

namespace {

// x0 * x1 in the prefix order of the expression arrays.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
const double PRODUCT_DATA[3] = {-1.0, 0.0, 1.0};
const int PRODUCT_PARENT[3] = {-1, 0, 0};

class NLBarEntryTest : public QuietEnvTest {
protected:
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    void set_dbl(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), name, value), 0) << name;
    }
    int int_attr(const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    double x(int j) {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattrelement(model, "X", j, &v), 0);
        return v;
    }

    // Q1: x, y in [-10, 10], min sense * (x^2 + y^2) with x + y (sense)
    // 1, Method 7.
    void load_q1(char row_sense = '=', int sense = 1) {
        const double lb[2] = {-10.0, -10.0}, ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "q1", 2, nullptr, lb, ub, nullptr, nullptr), 0);
        const int q[2] = {0, 1};
        const double qv[2] = {double(sense), double(sense)};
        ASSERT_EQ(KSMaddqpterms(model, 2, q, q, qv), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, row_sense, 1.0, "c0"), 0);
        if (sense == -1) {
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        }
        ASSERT_NO_FATAL_FAILURE(set_int("Method", 7));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
    }

    // F1: y = sin x, x in [0, 10], y free, min y, FuncNonlinear 1,
    // OptimalityTarget 1.  A model with general constraints is solved
    // locally on the path of discrete models only (KEST_PAR_CONTOPT 0).
    void load_f1() {
        const double obj[2] = {0.0, 1.0};
        const double lb[2] = {0.0, -1e100}, ub[2] = {10.0, 1e100};
        ASSERT_EQ(KSMnewmodel(env, &model, "f1", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMaddgenconstrSin(model, "s", 0, 1, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(set_int("FuncNonlinear", 1));
        ASSERT_NO_FATAL_FAILURE(set_int("OptimalityTarget", 1));
        ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_CONTOPT", 0));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
    }

    // min -x0 - x1 with x0 * x1 <= 1 on [-10, 10]^2, OptimalityTarget 1.
    void load_product_row() {
        const double obj[2] = {-1.0, -1.0};
        const double lb[2] = {-10.0, -10.0}, ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "p", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMaddnlconstr(model, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT, '<', 1.0, "p"),
                  0);
        ASSERT_NO_FATAL_FAILURE(set_int("OptimalityTarget", 1));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
    }

    void expect_log(const char *text) {
        EXPECT_NE(log.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << log;
    }

    // Q1's point: on the row within FeasibilityTol, inside the bounds.
    void expect_q1_point(char row_sense) {
        const double x0 = x(0), x1 = x(1);
        EXPECT_LE(std::fabs(x0), 10.0 + 1e-9);
        EXPECT_LE(std::fabs(x1), 10.0 + 1e-9);
        const double row = x0 + x1;
        if (row_sense == '=') {
            EXPECT_NEAR(row, 1.0, 1e-6);
        } else {
            EXPECT_GE(row, 1.0 - 1e-6);
        }
        EXPECT_NEAR(x0 * x0 + x1 * x1, 0.5, 1e-6);
    }

    std::string log;
};

TEST_F(NLBarEntryTest, Q1SolvesToTheOptimumWithItsLog) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_OPTIMAL) << log;
    EXPECT_NEAR(objval(), 0.5, 0.5e-6);
    EXPECT_EQ(int_attr("IsConvex"), 1);
    EXPECT_GE(int_attr("NLBarIterCount"), 1);
    expect_q1_point('=');
    // A model that is not a local solve keeps its duals: the row's
    // multiplier 2 x = 1, zero slack and reduced costs.
    double slack = 1.0, pi = 0.0, rc[2] = {1.0, 1.0};
    ASSERT_EQ(KSMgetdblattrelement(model, "Slack", 0, &slack), 0);
    ASSERT_EQ(KSMgetdblattrelement(model, "Pi", 0, &pi), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, 2, rc), 0);
    EXPECT_NEAR(slack, 0.0, 1e-6);
    EXPECT_NEAR(pi, 1.0, 1e-6);
    EXPECT_NEAR(rc[0], 0.0, 1e-6);
    EXPECT_NEAR(rc[1], 0.0, 1e-6);
    for (const char *line :
         {"NL barrier statistics:", "  Hessian NZ  : ", "  Jacobian NZ : ", "  Factor NZ   : ",
          "  Factor Ops  : ", "  Threads     : ",
          "                           Residuals",
          "Iter     Objective      Primal     Dual      Compl     Step     Time",
          "NL barrier solved model in ", "Optimal solution found",
          "Solution objective 5.000000000000e-01"})
        expect_log(line);
}

// A '>' row keeps its direction: read as '<' the optimum would be 0.
TEST_F(NLBarEntryTest, Q1VariantsKeepTheirAnswers) {
    struct Case {
        const char *label;
        char row_sense;
        int sense;
        int presolve;
        const char *line;
    } cases[] = {
        {"row >=, Presolve 0", '>', 1, 0, "Optimal solution found"},
        {"maximize -(x^2 + y^2)", '=', -1, -1, "Solution objective -5.000000000000e-01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_q1(c.row_sense, c.sense));
        if (c.presolve >= 0) {
            ASSERT_NO_FATAL_FAILURE(set_int("Presolve", c.presolve));
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        EXPECT_NEAR(objval(), 0.5 * c.sense, 0.5e-6);
        expect_q1_point(c.row_sense);
        expect_log(c.line);
        // The row's dual as the barrier for QPs gives it.
        double pi = 0.0, reference = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "Pi", 0, &pi), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_NO_FATAL_FAILURE(set_int("Method", 2));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetdblattrelement(model, "Pi", 0, &reference), 0);
        EXPECT_NEAR(pi, reference, 1e-6);
    }
}

// A limit or a cutoff ends the run with its status and result line.
TEST_F(NLBarEntryTest, Q1LimitsAndOtherAlgorithms) {
    struct Case {
        const char *label;
        const char *param;
        double value;
        int status;
        std::vector<const char *> lines;
    } cases[] = {
        {"NLBarIterLimit 0", "NLBarIterLimit", 0, KSM_ITERATION_LIMIT,
         {"NL barrier performed 0 iterations in", "Iteration limit reached"}},
        {"Cutoff 0.4", "Cutoff", 0.4, KSM_CUTOFF, {"Objective cutoff exceeded"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_q1());
        if (std::string(c.param) == "Cutoff") {
            ASSERT_NO_FATAL_FAILURE(set_dbl(c.param, c.value));
        } else {
            ASSERT_NO_FATAL_FAILURE(set_int(c.param, int(c.value)));
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), c.status) << log;
        for (const char *line : c.lines) expect_log(line);
        if (c.status == KSM_CUTOFF) {
            double bound = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
            EXPECT_NEAR(bound, 0.4, 1e-6);
            continue;
        }
        EXPECT_EQ(int_attr("NLBarIterCount"), 0);
    }
}

// With OutputFlag 0 and KEST_PAR_NLPNOISE 1 the barrier's one line is the
// whole log, and OutputFlag reads 0 afterwards.
TEST_F(NLBarEntryTest, NoiseLineWithOutputOff) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    ASSERT_NO_FATAL_FAILURE(set_int("OutputFlag", 0));
    ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_NLPNOISE", 1));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_EQ(log.rfind("NLbar: status 18, obj 5.000000e-01, iters ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    int flag = -1;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "OutputFlag", &flag), 0);
    EXPECT_EQ(flag, 0);
}

struct CallbackCounts {
    int calls = 0;
    int terminate_at = -1;
    std::vector<int> iterations;
    bool finite = true;
    int bad_what_rc = 0;
};

int nlbar_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_NLBAR) return 0;
    CallbackCounts *c = static_cast<CallbackCounts *>(usrdata);
    c->calls++;
    int iter = -1;
    if (KSMcbget(cbdata, where, CB_NLBAR_ITERATIONS, &iter) != 0) c->finite = false;
    c->iterations.push_back(iter);
    for (int what = CB_NLBAR_OBJECTIVE; what <= CB_NLBAR_COMPL; what++) {
        double v = NAN;
        if (KSMcbget(cbdata, where, what, &v) != 0 || !std::isfinite(v)) c->finite = false;
    }
    double v = 0.0;
    c->bad_what_rc = KSMcbget(cbdata, where, CB_NLBAR_COMPL + 1, &v);
    if (iter == c->terminate_at) KSMterminate(model);
    return 0;
}

TEST_F(NLBarEntryTest, CallbackSeesEveryIteration) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    CallbackCounts counts;
    ASSERT_EQ(KSMsetcallbackfunc(model, nlbar_callback, &counts), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_OPTIMAL) << log;
    const int count = int_attr("NLBarIterCount");
    EXPECT_EQ(counts.calls, count + 1);
    for (int k = 0; k < int(counts.iterations.size()); k++) EXPECT_EQ(counts.iterations[k], k);
    EXPECT_TRUE(counts.finite);
    EXPECT_EQ(counts.bad_what_rc, KSM_ERROR_CALLBACK);
}

TEST_F(NLBarEntryTest, TerminateFromTheCallback) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    CallbackCounts counts;
    counts.terminate_at = 2;
    ASSERT_EQ(KSMsetcallbackfunc(model, nlbar_callback, &counts), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_INTERRUPTED) << log;
    EXPECT_EQ(int_attr("NLBarIterCount"), 2);
    expect_log("Optimization interrupted");
}

// The root solve refuses a model with an integer column: status 12, no
// point, and the result lines with 0 iterations.
TEST_F(NLBarEntryTest, IntegerColumnInTheRootSolveEndsNumeric) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(nl_root_solve(model, nullptr), 0);
    EXPECT_EQ(status(), KSM_NUMERIC);
    double v = 0.0;
    EXPECT_NE(KSMgetdblattrelement(model, "X", 0, &v), 0);
    EXPECT_EQ(int_attr("NLBarIterCount"), 0);
    expect_log("\nNL barrier performed 0 iterations in ");
    expect_log(" work units)\nNumerical trouble encountered\n");
}

TEST_F(NLBarEntryTest, F1WarmStartGivesTheLocalMinimum) {
    struct Case {
        const char *label;
        bool both;
        const char *line;
    } cases[] = {
        {"PStart on x and y", true, "Loaded warm-start solution"},
        {"PStart on x only", false, "Warning, incomplete warm-start solution."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_f1());
        ASSERT_EQ(KSMsetdblattrelement(model, "PStart", 0, 4.0), 0);
        if (c.both) {
            ASSERT_EQ(KSMsetdblattrelement(model, "PStart", 1, -0.75), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        expect_log(c.line);
        if (!c.both) continue;
        ASSERT_EQ(status(), KSM_LOCALLY_OPTIMAL) << log;
        EXPECT_NEAR(x(0), 3.0 * M_PI / 2.0, 1e-6);
        EXPECT_NEAR(x(1), std::sin(x(0)), 1e-6);
        EXPECT_NEAR(objval(), -1.0, 1e-6);
        EXPECT_EQ(int_attr("IsConvex"), 0);
        expect_log("First-order optimal solution");
    }
}

// The nonlinear constraint is kept: the answer is -10.1 at (10, 0.1) or
// (0.1, 10), never -20 at (10, 10) with the row violated.
TEST_F(NLBarEntryTest, NonlinearConstraintIsRespected) {
    ASSERT_NO_FATAL_FAILURE(load_product_row());
    const double start[2] = {5.0, 0.1};
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 2, start), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_LOCALLY_OPTIMAL) << log;
    EXPECT_NEAR(objval(), -10.1, 10.1e-6);
    const double x0 = x(0), x1 = x(1);
    EXPECT_LE(x0 * x1, 1.0 + 1e-6);
    for (double v : {x0, x1}) {
        EXPECT_GE(v, -10.0 - 1e-9);
        EXPECT_LE(v, 10.0 + 1e-9);
    }
    EXPECT_NEAR(-x0 - x1, objval(), 1e-9);
}

// A local solve stores the point only.
TEST_F(NLBarEntryTest, LocalSolveStoresNoDuals) {
    ASSERT_NO_FATAL_FAILURE(load_product_row());
    ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_CONTOPT", 1));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_LOCALLY_OPTIMAL) << log;
    double v = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "X", 0, &v), 0);
    EXPECT_NE(KSMgetdblattrelement(model, "Pi", 0, &v), 0);
    EXPECT_NE(KSMgetdblattrelement(model, "RC", 0, &v), 0);
}

}  // namespace

namespace {

// A QP under OptimalityTarget 1 and NonConvex 2 is solved locally only
// once the PSD verdict finds it non-convex: a convex one keeps the
// quadratic solvers and its global answer.
TEST_F(NLBarEntryTest, QuadraticModelsFollowThePsdVerdict) {
    struct Case {
        const char *label;
        double q;  // coefficient of x^2
        int status;
        double obj;
        int convex;
    } cases[] = {
        // min x^2 - x on [-1, 2]: 1/4 below zero at x = 1/2.
        {"convex", 1.0, KSM_OPTIMAL, -0.25, 1},
        // min -x^2 - x on [-1, 2]: a local optimum at either end, the
        // global one -6 at x = 2.
        {"non-convex", -1.0, KSM_LOCALLY_OPTIMAL, 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        const double obj[1] = {-1.0}, lb[1] = {-1.0}, ub[1] = {2.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "q", 1, obj, lb, ub, nullptr, nullptr), 0);
        const int q[1] = {0};
        const double qv[1] = {c.q};
        ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
        ASSERT_NO_FATAL_FAILURE(set_int("OptimalityTarget", 1));
        ASSERT_NO_FATAL_FAILURE(set_int("NonConvex", 2));
        // Presolve would settle the one-column model by itself.
        ASSERT_NO_FATAL_FAILURE(set_int("Presolve", 0));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model) << log;
        ASSERT_EQ(status(), c.status) << log;
        EXPECT_EQ(int_attr("IsConvex"), c.convex);
        const double v = x(0);
        EXPECT_GE(v, -1.0 - 1e-9);
        EXPECT_LE(v, 2.0 + 1e-9);
        EXPECT_NEAR(objval(), c.q * v * v - v, 1e-6);
        if (c.convex) {
            EXPECT_NEAR(objval(), c.obj, 1e-6);
        }
    }
}

}  // namespace

namespace {

// Generated convex QPs (Q = B'B + I/10 in full, box bounds, equality and
// '<' rows through a point inside the box) solved by the NL barrier
// (Method 7) and by the barrier for QPs (Method 2): the same optimum, and
// a feasible point.
TEST_F(NLBarEntryTest, RandomConvexQpsMatchTheBarrier) {
    const int n = 6, rows = 3;
    for (unsigned seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        unsigned state = seed * 2654435761u;
        auto draw = [&state] {
            state = state * 1103515245u + 12345u;
            return double((state >> 8) & 0xffff) / 65536.0 * 2.0 - 1.0;
        };
        std::vector<double> b(n * n), c(n), a(rows * n), point(n);
        for (double &v : b) v = draw();
        for (double &v : c) v = draw();
        for (double &v : a) v = draw();
        for (double &v : point) v = 0.5 * draw();
        std::vector<int> qr, qc;
        std::vector<double> qv;
        for (int i = 0; i < n; i++) {
            for (int j = i; j < n; j++) {
                double s = i == j ? 0.1 : 0.0;
                for (int k = 0; k < n; k++) s += b[k * n + i] * b[k * n + j];
                qr.push_back(i);
                qc.push_back(j);
                qv.push_back(i == j ? 0.5 * s : s);  // x'Qx / 2
            }
        }
        double objective[2] = {0.0, 0.0};
        std::vector<double> solution, duals[2], reduced[2];
        for (int method : {2, 7}) {
            SCOPED_TRACE(testing::Message() << "Method " << method);
            KSMfreemodel(model);
            model = nullptr;
            std::vector<double> lb(n, -1.0), ub(n, 1.0);
            ASSERT_EQ(KSMnewmodel(env, &model, "r", n, c.data(), lb.data(), ub.data(), nullptr,
                                  nullptr),
                      0);
            ASSERT_EQ(KSMaddqpterms(model, int(qv.size()), qr.data(), qc.data(), qv.data()), 0);
            std::vector<int> ind(n);
            for (int j = 0; j < n; j++) ind[j] = j;
            for (int r = 0; r < rows; r++) {
                double rhs = 0.0;
                for (int j = 0; j < n; j++) rhs += a[r * n + j] * point[j];
                ASSERT_EQ(KSMaddconstr(model, n, ind.data(), &a[r * n], r == 0 ? '=' : '<',
                                       r == 0 ? rhs : rhs + 0.1, nullptr),
                          0);
            }
            ASSERT_NO_FATAL_FAILURE(set_int("Method", method));
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            objective[method == 7] = objval();
            solution.assign(n, 0.0);
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, solution.data()), 0);
            duals[method == 7].assign(rows, 0.0);
            ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, rows, duals[method == 7].data()), 0);
            reduced[method == 7].assign(n, 0.0);
            ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, n, reduced[method == 7].data()), 0);
            for (int j = 0; j < n; j++) {
                EXPECT_GE(solution[j], -1.0 - 1e-6);
                EXPECT_LE(solution[j], 1.0 + 1e-6);
            }
            for (int r = 0; r < rows; r++) {
                double act = 0.0, rhs = 0.0;
                for (int j = 0; j < n; j++) {
                    act += a[r * n + j] * solution[j];
                    rhs += a[r * n + j] * point[j];
                }
                if (r == 0) {
                    EXPECT_NEAR(act, rhs, 1e-6);
                } else {
                    EXPECT_LE(act, rhs + 0.1 + 1e-6);
                }
            }
        }
        EXPECT_NEAR(objective[1], objective[0], 1e-6 * std::max(1.0, std::fabs(objective[0])));
        for (int r = 0; r < rows; r++) EXPECT_NEAR(duals[1][r], duals[0][r], 1e-5) << "row " << r;
        for (int j = 0; j < n; j++) EXPECT_NEAR(reduced[1][j], reduced[0][j], 1e-5) << "column " << j;
    }
}

}  // namespace

namespace {

// The algorithms this build does not carry end at once with status 12, no
// point, 0 iterations and their result line.
TEST_F(NLBarEntryTest, UnavailableAlgorithmsEndNumeric) {
    struct Case {
        int alg;
        const char *line;
    } cases[] = {
        {2, "\nIpopt performed 0 iterations in "},
        {0, "\nNL barrier performed 0 iterations in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alg);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_q1());
        ASSERT_NO_FATAL_FAILURE(set_int("KEST_PAR_NLPALG", c.alg));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_NUMERIC);
        EXPECT_EQ(int_attr("NLBarIterCount"), 0);
        double v = 0.0;
        EXPECT_NE(KSMgetdblattrelement(model, "X", 0, &v), 0);
        expect_log(c.line);
        expect_log(" work units)\nNumerical trouble encountered\n");
    }
}

}  // namespace

namespace {

// The result lines by status: the iterations line under a name, the
// status text, and the objective where there is one.
TEST_F(NLBarEntryTest, ResultLinesByStatus) {
    ASSERT_NO_FATAL_FAILURE(load_q1());
    model->run.runtime = 1.5;
    model->run.work = 0.25;
    struct Case {
        const char *name;
        int status;
        int iterations;
        double objective;
        const char *text;
    } cases[] = {
        {"NL barrier", KSM_OPTIMAL, 3, 0.5,
         "\nNL barrier solved model in 3 iterations and 1.50 seconds (0.25 work units)\n"
         "Optimal solution found\nSolution objective 5.000000000000e-01\n"},
        {"NL barrier", KSM_SUBOPTIMAL, 9, -2.0,
         "\nNL barrier performed 9 iterations in 1.50 seconds (0.25 work units)\n"
         "Sub-optimal termination - feasible solution found\n"
         "Solution objective -2.000000000000e+00\n"},
        {"Ipopt", KSM_UNBOUNDED, 0, 1e100,
         "\nIpopt performed 0 iterations in 1.50 seconds (0.25 work units)\n"
         "Model is unbounded\n\n"},
        {nullptr, KSM_LOCALLY_INFEASIBLE, 4, -1e100, "\nFirst-order infeasible model\n"},
        {nullptr, KSM_LOADED, 0, 1e100, "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        log.clear();
        nl_result_log(model, c.name, c.status, c.iterations, c.objective);
        EXPECT_EQ(log, c.text);
    }
}

}  // namespace
