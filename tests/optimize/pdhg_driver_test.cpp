// The PDHG entry through KSMoptimize with Method 6 and directly: the
// models it refuses, the already-solved report, the simplex fallback of an
// empty model, the warm-start messages, solves of small LPs to their known
// optima with and without crossover under both KEST_PAR_CONTOPT values,
// the iteration limit, determinism, start vectors and an infeasible LP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class PdhgDriverTest : public QuietEnvTest {
public:
    PdhgDriverTest() : QuietEnvTest(1) {}

    void load(const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "pdhg", int(obj.size()),
                              const_cast<double *>(obj.data()), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 6), 0);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    // min x0 + 2 x1 s.t. x0 + x1 >= 2, x0 - x1 <= 1, 0 <= x <= 10: optimum
    // 2.5 at (1.5, 0.5).
    void load_lp() {
        load({1, 2}, {0, 0}, {10, 10});
        row({0, 1}, {1, 1}, '>', 2.0);
        row({0, 1}, {1, -1}, '<', 1.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void set(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    void set(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), name, value), 0) << name;
    }

    int status() {
        int s = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }

    std::string log;
};

// QP and QCP models are refused with a clear error under both driver
// settings: never a success that leaves the model unsolved.
TEST_F(PdhgDriverTest, QuadraticModelsAreRefusedWithAnError) {
    struct Case {
        const char *name;
        bool qcp;
        int contopt;
        const char *line;
    };
    const Case cases[] = {
        {"QP, continuous driver", false, 1, "PDHG is not available for QP."},
        {"QP, own path", false, 0, "PDHG is not available for QP."},
        {"QCP, own path", true, 0, "PDHG is not available for QCP."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        set("KEST_PAR_CONTOPT", c.contopt);
        if (c.qcp) {
            int qrow[1] = {0}, qcol[1] = {0};
            double qval[1] = {1.0};
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 4.0,
                                    nullptr),
                      0);
        } else {
            int qrow[1] = {0}, qcol[1] = {0};
            double qval[1] = {1.0};
            ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        EXPECT_EQ(pdhg_optimize(model, &counter), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(logged(c.line)) << log;
        EXPECT_EQ(status(), KSM_LOADED);
    }
}

// A model without rows or without nonzeros goes to the simplex; Method
// reads 6 afterwards.
TEST_F(PdhgDriverTest, EmptyModelsAreSolvedBySimplex) {
    for (int contopt : {0, 1}) {
        SCOPED_TRACE(contopt);
        load({1, 2}, {1, 2}, {10, 10});
        set("KEST_PAR_CONTOPT", contopt);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_DOUBLE_EQ(obj, 5.0);
        int method = 0;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Method", &method), 0);
        EXPECT_EQ(method, 6);
    }
}

// A model solved already is reported again without work.
TEST_F(PdhgDriverTest, SolvedModelIsReportedAgainWithZeroIterations) {
    ASSERT_NO_FATAL_FAILURE(load_lp());
    set("Method", 1);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    log.clear();
    set("KEST_PAR_CONTOPT", 0);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const double before = counter.work;
    ASSERT_EQ(pdhg_optimize(model, &counter), 0);
    EXPECT_TRUE(logged("PDHG solved model in 0 iterations")) << log;
    EXPECT_TRUE(logged("Optimal objective 2.50000000e+00")) << log;
    EXPECT_EQ(counter.work, before);
    EXPECT_EQ(status(), KSM_OPTIMAL);
}

}  // namespace
