// Multiple objectives and scenarios of a model built on a remote
// environment: the update commands carry them to the loopback worker, and
// the worker's optimum is the one the same model has locally.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "remote_local_fixture.h"

namespace {

using loopback::Worker;

class RemoteMultiUpdate : public loopback::RemoteAndLocal {
protected:

    // Runs the same edits on both models, then optimizes both.
    void edit_and_solve(const std::function<void(KSMmodel *)> &edit) {
        for (KSMmodel *m : {rm, lm}) {
            ASSERT_NO_FATAL_FAILURE(edit(m));
            ASSERT_EQ(KSMoptimize(m), 0) << KSMgetmerrormsg(m);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0) << KSMgetmerrormsg(m);
            ASSERT_EQ(status, 2);
        }
    }

    // Two variables in [0, 10] with the row x + y <= 12 (>= 4 with sense '>').
    void new_models(char sense, double rhs) {
        const double lb[2] = {0, 0}, ub[2] = {10, 10};
        ASSERT_EQ(KSMnewmodel(remote, &rm, "multi", 2, nullptr, lb, ub, nullptr, nullptr), 0)
            << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMnewmodel(local, &lm, "multi", 2, nullptr, lb, ub, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1, 1};
        for (KSMmodel *m : {rm, lm})
            ASSERT_EQ(KSMaddconstr(m, 2, ind, val, sense, rhs, "row"), 0) << KSMgetmerrormsg(m);
    }

    std::vector<double> x_of(KSMmodel *m, const char *attr = "X") {
        std::vector<double> x(2, -1);
        EXPECT_EQ(KSMgetdblattrarray(m, attr, 0, 2, x.data()), 0) << KSMgetmerrormsg(m);
        return x;
    }

    // The point of both models, checked against the expected one and
    // against the row and bounds of the model.
    void expect_point(const char *attr, double x, double y, double rhs, char sense) {
        for (KSMmodel *m : {rm, lm}) {
            std::vector<double> p = x_of(m, attr);
            EXPECT_NEAR(p[0], x, 1e-6) << attr;
            EXPECT_NEAR(p[1], y, 1e-6) << attr;
            for (double v : p) {
                EXPECT_GE(v, -1e-9);
                EXPECT_LE(v, 10 + 1e-9);
            }
            if (sense == '<') {
                EXPECT_LE(p[0] + p[1], rhs + 1e-6);
            } else {
                EXPECT_GE(p[0] + p[1], rhs - 1e-6);
            }
        }
        EXPECT_EQ(x_of(rm, attr), x_of(lm, attr));
    }
};

// Objective 0 maximizes x, objective 1 maximizes y: by priority x comes
// first (x = 10, y = 2); raising objective 1's priority alone, in a later
// update, keeps both objectives' coefficients and turns the order round.
TEST_F(RemoteMultiUpdate, ObjectivesBuiltRemotelySolveAsLocally) {
    ASSERT_NO_FATAL_FAILURE(new_models('<', 12));
    edit_and_solve([](KSMmodel *m) {
        const int i0[1] = {0}, i1[1] = {1};
        const double c[1] = {-1};
        ASSERT_EQ(KSMsetintattr(m, "NumObj", 2), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetobjectiven(m, 0, 2, 1.0, 0, 0, "first", 0.0, 1, i0, c), 0)
            << KSMgetmerrormsg(m);
        KSMenv *e = KSMgetenv(m);
        ASSERT_EQ(KSMsetintparam(e, "ObjNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrlist(m, "ObjN", 1, i1, c), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetintattr(m, "ObjNPriority", 1), 0);
        ASSERT_EQ(KSMsetdblattr(m, "ObjNCon", 5.0), 0);
        ASSERT_EQ(KSMsetstrattr(m, "ObjNName", "second"), 0);
    });
    expect_point("X", 10, 2, 12, '<');
    for (int k = 0; k < 2; k++) {
        double rv = 0, lv = 0;
        ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "ObjNumber", k), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lm), "ObjNumber", k), 0);
        ASSERT_EQ(KSMgetdblattr(rm, "ObjNVal", &rv), 0) << KSMgetmerrormsg(rm);
        ASSERT_EQ(KSMgetdblattr(lm, "ObjNVal", &lv), 0);
        EXPECT_NEAR(rv, k == 0 ? -10.0 : 5.0 - 2.0, 1e-6);
        EXPECT_EQ(rv, lv);
        char *rname = nullptr;
        ASSERT_EQ(KSMgetstrattr(rm, "ObjNName", &rname), 0) << KSMgetmerrormsg(rm);
        EXPECT_STREQ(rname, k == 0 ? "first" : "second");
    }
    edit_and_solve([](KSMmodel *m) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "ObjNumber", 1), 0);
        ASSERT_EQ(KSMsetintattr(m, "ObjNPriority", 3), 0) << KSMgetmerrormsg(m);
    });
    expect_point("X", 2, 10, 12, '<');
    double rv = 0;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "ObjNumber", 1), 0);
    ASSERT_EQ(KSMgetdblattr(rm, "ObjNVal", &rv), 0);
    EXPECT_NEAR(rv, 5.0 - 10.0, 1e-6);
    // Back to a single objective: the model's own objective (objective 0).
    edit_and_solve([](KSMmodel *m) { ASSERT_EQ(KSMsetintattr(m, "NumObj", 0), 0); });
    int rn = -1, ln = -1;
    ASSERT_EQ(KSMgetintattr(rm, "NumObj", &rn), 0);
    ASSERT_EQ(KSMgetintattr(lm, "NumObj", &ln), 0);
    EXPECT_EQ(rn, ln);
    double robj = 0, lobj = 0;
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
    ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
    EXPECT_EQ(robj, lobj);
}

// min 1.5 x + y over x + y >= 4: scenario 0 makes y dear (x = 4),
// scenario 1 raises the row to 6 and caps y at 1 (x = 5); a later update
// takes scenario 1's cap back (y = 6).
TEST_F(RemoteMultiUpdate, ScenariosBuiltRemotelySolveAsLocally) {
    ASSERT_NO_FATAL_FAILURE(new_models('>', 4));
    edit_and_solve([](KSMmodel *m) {
        const double obj[2] = {1.5, 1};
        ASSERT_EQ(KSMsetdblattrarray(m, "Obj", 0, 2, obj), 0);
        KSMenv *e = KSMgetenv(m);
        ASSERT_EQ(KSMsetintattr(m, "NumScenarios", 2), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetintparam(e, "ScenarioNumber", 0), 0);
        ASSERT_EQ(KSMsetdblattrelement(m, "ScenNObj", 1, 3.0), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetstrattr(m, "ScenNName", "dear"), 0);
        ASSERT_EQ(KSMsetintparam(e, "ScenarioNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrelement(m, "ScenNRHS", 0, 6.0), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetdblattrelement(m, "ScenNUB", 1, 1.0), 0);
    });
    struct Expected {
        int scenario;
        double x, y, obj, rhs;
    };
    auto check = [&](const std::vector<Expected> &cases) {
        for (const Expected &c : cases) {
            SCOPED_TRACE(c.scenario);
            for (KSMmodel *m : {rm, lm})
                ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "ScenarioNumber", c.scenario), 0);
            expect_point("ScenNX", c.x, c.y, c.rhs, '>');
            double rv = 0, lv = 0;
            ASSERT_EQ(KSMgetdblattr(rm, "ScenNObjVal", &rv), 0) << KSMgetmerrormsg(rm);
            ASSERT_EQ(KSMgetdblattr(lm, "ScenNObjVal", &lv), 0) << KSMgetmerrormsg(lm);
            EXPECT_NEAR(rv, c.obj, 1e-6);
            EXPECT_EQ(rv, lv);
        }
    };
    check({{0, 4, 0, 6, 4}, {1, 5, 1, 8.5, 6}});
    char *name = nullptr;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "ScenarioNumber", 0), 0);
    ASSERT_EQ(KSMgetstrattr(rm, "ScenNName", &name), 0) << KSMgetmerrormsg(rm);
    EXPECT_STREQ(name, "dear");
    edit_and_solve([](KSMmodel *m) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "ScenarioNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrelement(m, "ScenNUB", 1, 1e101), 0) << KSMgetmerrormsg(m);
    });
    check({{0, 4, 0, 6, 4}, {1, 0, 6, 6, 6}});
}

}  // namespace
