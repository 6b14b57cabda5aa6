// ObjVal after a run that a limit or an interrupt stopped, over every
// continuous method (primal, dual, barrier with and without crossover, the
// concurrent optimizers, PDHG with and without crossover) and the QP paths:
// ObjVal is the objective of the X the run returns, and reads 10005 when
// the run returns no X.  The runs stop by the iteration limits, a work
// limit of 0, a time limit of 0 and KSMterminate from the callback, with
// presolve on and off, on a minimized and a maximized form of a Netlib
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "test_env.h"

namespace {

struct Method {
    const char *name;
    int method;
    int crossover;  // -1: the default
    bool simplex;   // stopped by IterationLimit before its optimum
};

const Method METHODS[] = {
    {"primal", 0, -1, true},       {"dual", 1, -1, true},
    {"barrier", 2, -1, false},     {"barrier, no crossover", 2, 0, false},
    {"concurrent", 3, -1, true},   {"deterministic concurrent", 4, -1, true},
    {"PDHG", 6, -1, false},        {"PDHG, no crossover", 6, 0, false},
};

// How a run is stopped: a parameter, or KSMterminate at the callback call
// `interrupt_at` (counting the calls of the solvers, not the polls and the
// log lines).
struct Stop {
    const char *name;
    const char *param;  // null: the interrupt
    double value;
    int interrupt_at;
    int status;         // the status the stop gives
    bool always;        // every method stops before its optimum
};

const Stop STOPS[] = {
    {"IterationLimit", "IterationLimit", 10, 0, KSM_ITERATION_LIMIT, false},
    {"BarIterLimit", "BarIterLimit", 2, 0, KSM_ITERATION_LIMIT, false},
    {"PDHGIterLimit", "PDHGIterLimit", 50, 0, KSM_ITERATION_LIMIT, false},
    {"WorkLimit 0", "WorkLimit", 0, 0, KSM_WORK_LIMIT, true},
    {"TimeLimit 0", "TimeLimit", 0, 0, KSM_TIME_LIMIT, true},
    {"interrupt at once", nullptr, 0, 0, KSM_INTERRUPTED, true},
    {"interrupt at call 3", nullptr, 0, 3, KSM_INTERRUPTED, false},
    {"interrupt at call 20", nullptr, 0, 20, KSM_INTERRUPTED, false},
};

struct Interrupter {
    int calls = 0;
    int at = -1;  // negative: never
};

int interrupt_callback(KSMmodel *model, void *, int where, void *usrdata) {
    auto *h = static_cast<Interrupter *>(usrdata);
    if (where == CB_WHERE_POLLING || where == CB_WHERE_MESSAGE || h->at < 0) return 0;
    if (h->calls++ >= h->at) KSMterminate(model);
    return 0;
}

class LpStopObjectiveTest : public QuietEnvTest {
protected:
    // Reads the Netlib model `name`; sense -1 maximizes the negated
    // objective (the same optimum, negated); `q` > 0 adds q x_j^2 for every
    // column.
    void load(const std::string &name, int sense, double q) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        if (sense == -1) {
            std::vector<double> c(n);
            ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
            for (double &v : c) v = -v;
            ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        }
        quad_ = q;
        if (q > 0.0) {
            std::vector<int> cols(n);
            std::vector<double> vals(n, q);
            for (int j = 0; j < n; j++) cols[j] = j;
            ASSERT_EQ(KSMaddqpterms(model, n, cols.data(), cols.data(), vals.data()), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // c^T x + q x^T x + ObjCon of the X the model holds; false without one.
    bool objective_of_x(double *value) {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(n), c(n);
        if (KSMgetdblattrarray(model, "X", 0, n, x.data()) != 0) return false;
        EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        double sum = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &sum), 0);
        for (int j = 0; j < n; j++) sum += c[j] * x[j] + quad_ * x[j] * x[j];
        *value = sum;
        return true;
    }

    // Runs `method` under `stop`; the status.
    int run(const Method &method, const Stop &stop, int presolve) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", method.method), 0);
        if (method.crossover >= 0) {
            EXPECT_EQ(KSMsetintparam(menv, "Crossover", method.crossover), 0);
        }
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        interrupter_ = Interrupter{};
        if (stop.param == nullptr) {
            interrupter_.at = stop.interrupt_at;
        } else if (std::string(stop.param) == "BarIterLimit") {
            EXPECT_EQ(KSMsetintparam(menv, stop.param, int(stop.value)), 0);
        } else {
            EXPECT_EQ(KSMsetdblparam(menv, stop.param, stop.value), 0);
        }
        EXPECT_EQ(KSMsetcallbackfunc(model, interrupt_callback, &interrupter_), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        return status;
    }

    // The rule for a stopped run: ObjVal is the objective of X, or absent
    // with X.  Returns whether the run returned an X.
    bool expect_objective_follows_x() {
        double expected = 0.0, objval = 0.0;
        const bool has_x = objective_of_x(&expected);
        const int rc = KSMgetdblattr(model, "ObjVal", &objval);
        if (!has_x) {
            EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE) << "ObjVal " << objval << " without X";
            return false;
        }
        EXPECT_EQ(rc, 0) << "X without ObjVal";
        EXPECT_NEAR(objval, expected, 1e-9 * (1.0 + std::fabs(expected)));
        return true;
    }

    void sweep(const std::string &name, int sense, double q, bool qp) {
        for (const Method &method : METHODS) {
            // The QP paths: the QP simplex and the barrier.
            if (qp && method.method != 0 && method.method != 1 && method.method != 2) continue;
            for (const Stop &stop : STOPS) {
                for (int presolve : {-1, 0}) {
                    SCOPED_TRACE(name + (sense == -1 ? " maximized" : "") + ", " + method.name +
                                 ", " + stop.name + ", Presolve " + std::to_string(presolve));
                    ASSERT_NO_FATAL_FAILURE(load(name, sense, q));
                    const int status = run(method, stop, presolve);
                    const bool simplex_limit =
                        method.simplex && std::string(stop.name) == "IterationLimit";
                    if (stop.always || simplex_limit) {
                        EXPECT_EQ(status, stop.status);
                    } else if (status != stop.status) {
                        continue;  // the method ended before the stop, or has no such limit
                    }
                    const bool has_x = expect_objective_follows_x();
                    int bar_iterations = -1;
                    EXPECT_EQ(KSMgetintattr(model, "BarIterCount", &bar_iterations), 0);
                    EXPECT_GE(bar_iterations, 0);
                    // A barrier stopped before its first iterate has no
                    // point to return.
                    if (std::string(stop.param != nullptr ? stop.param : "") == "WorkLimit" &&
                        method.method == 2) {
                        EXPECT_FALSE(has_x);
                    }
                }
            }
        }
    }

    Interrupter interrupter_;
    double quad_ = 0.0;
};

TEST_F(LpStopObjectiveTest, ObjectiveIsThatOfTheReturnedPoint) {
    if (const std::string missing = netlib_missing("adlittle"); !missing.empty())
        GTEST_SKIP() << missing;
    sweep("adlittle", 1, 0.0, false);
    sweep("adlittle", -1, 0.0, false);
}

TEST_F(LpStopObjectiveTest, QuadraticObjectiveIsThatOfTheReturnedPoint) {
    if (const std::string missing = netlib_missing("adlittle"); !missing.empty())
        GTEST_SKIP() << missing;
    sweep("adlittle", 1, 0.01, true);
}

}  // namespace
