// General, function and nonlinear constraints of a model built on a remote
// environment, carried to the loopback worker by the update and solved
// there: the answers are those of the same model solved locally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "remote_local_fixture.h"
#include "model/nl_store.h"

namespace {

using loopback::Worker;

class RemoteGenConstrSolve : public loopback::RemoteAndLocal {
protected:

    void new_models(int n, const double *obj, const double *lb, const double *ub,
                    const char *vtype) {
        ASSERT_EQ(KSMnewmodel(remote, &rm, "g", n, obj, lb, ub, vtype, nullptr), 0)
            << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMnewmodel(local, &lm, "g", n, obj, lb, ub, vtype, nullptr), 0);
    }

    // The same edits on both models, both optimized with Threads 1; the
    // point of each is returned.
    void edit_and_solve(const std::function<void(KSMmodel *)> &edit, int n,
                        std::vector<double> *rx, std::vector<double> *lx) {
        for (KSMmodel *m : {lm, rm}) {
            ASSERT_NO_FATAL_FAILURE(edit(m));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
            ASSERT_EQ(KSMoptimize(m), 0)
                << (m == rm ? "remote: " : "local: ") << KSMgetmerrormsg(m) << requests();
            int status = 0;
            ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0) << KSMgetmerrormsg(m);
            ASSERT_EQ(status, 2);
            std::vector<double> &x = m == rm ? *rx : *lx;
            x.assign(size_t(n), 0);
            ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, n, x.data()), 0) << KSMgetmerrormsg(m);
        }
        double robj = 0, lobj = 0;
        ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
        ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
        EXPECT_EQ(robj, lobj);
        EXPECT_EQ(*rx, *lx);
    }

    // The worker's request log, for the message of a failure.
    std::string requests() const {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        return all;
    }

    double obj_val(KSMmodel *m) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        return v;
    }
};

// min x4 + 2 x2 - 6 x3 with x4 = max(x0, x1, 2.5), x2 = |x1| and
// x3 = 1 -> x0 + x1 >= 7: optimum x = (7, 0, 0, 1, 7), 1.  Deleting the
// indicator in a later update frees x3: x = (0, 0, 0, 1, 2.5), -3.5.
TEST_F(RemoteGenConstrSolve, GeneralConstraintsSolveAsLocally) {
    const double obj[5] = {0, 0, 2, -6, 1};
    const double lb[5] = {0, -10, 0, 0, 0};
    const double ub[5] = {10, 10, 10, 1, 10};
    const char vtype[5] = {'C', 'C', 'C', 'B', 'C'};
    ASSERT_NO_FATAL_FAILURE(new_models(5, obj, lb, ub, vtype));
    std::vector<double> rx, lx;
    ASSERT_NO_FATAL_FAILURE(edit_and_solve(
        [](KSMmodel *m) {
            const int args[2] = {0, 1};
            ASSERT_EQ(KSMaddgenconstrMax(m, "mx", 4, 2, args, 2.5), 0) << KSMgetmerrormsg(m);
            ASSERT_EQ(KSMaddgenconstrAbs(m, "ab", 2, 1), 0) << KSMgetmerrormsg(m);
            const double one[2] = {1, 1};
            ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind", 3, 1, 2, args, one, '>', 7.0), 0)
                << KSMgetmerrormsg(m);
        },
        5, &rx, &lx));
    EXPECT_NEAR(obj_val(rm), 1.0, 1e-6);
    const double want[5] = {7, 0, 0, 1, 7};
    for (int j = 0; j < 5; j++) EXPECT_NEAR(rx[size_t(j)], want[j], 1e-6) << j;
    // The returned point meets the constraints of the model.
    EXPECT_NEAR(rx[4], std::max({rx[0], rx[1], 2.5}), 1e-6);
    EXPECT_NEAR(rx[2], std::fabs(rx[1]), 1e-6);
    if (rx[3] > 0.5) {
        EXPECT_GE(rx[0] + rx[1], 7 - 1e-6);
    }
    int count = 0;
    ASSERT_EQ(KSMgetintattr(rm, "NumGenConstrs", &count), 0);
    EXPECT_EQ(count, 3);

    ASSERT_NO_FATAL_FAILURE(edit_and_solve(
        [](KSMmodel *m) {
            const int del[1] = {2};
            ASSERT_EQ(KSMdelgenconstrs(m, 1, del), 0) << KSMgetmerrormsg(m);
        },
        5, &rx, &lx));
    EXPECT_NEAR(obj_val(rm), -3.5, 1e-6);
    EXPECT_NEAR(rx[3], 1.0, 1e-6);
    EXPECT_NEAR(rx[4], 2.5, 1e-6);
    ASSERT_EQ(KSMgetintattr(rm, "NumGenConstrs", &count), 0);
    EXPECT_EQ(count, 2);
}

// The general-constraint getters of a remote model answer from the
// server as the local model answers: sizes first, then the arrays; a
// getter of another type is refused on both.
TEST_F(RemoteGenConstrSolve, GeneralConstraintQueriesAnswerAsLocally) {
    const double obj[5] = {0, 0, 2, -6, 1};
    const double lb[5] = {0, -10, 0, 0, 0};
    const double ub[5] = {10, 10, 10, 1, 10};
    const char vtype[5] = {'C', 'C', 'C', 'B', 'C'};
    ASSERT_NO_FATAL_FAILURE(new_models(5, obj, lb, ub, vtype));
    const int args[2] = {0, 1};
    const double one[2] = {1, -2};
    const double px[3] = {0, 1, 3}, py[3] = {0, 2, 3};
    for (KSMmodel *m : {rm, lm}) {
        ASSERT_EQ(KSMaddgenconstrMax(m, "mx", 4, 2, args, 2.5), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind", 3, 1, 2, args, one, '>', 7.0), 0)
            << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMaddgenconstrPWL(m, "pw", 0, 2, 3, px, py), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgetmerrormsg(m);
    }
    struct Answer {
        int rc = -1, a = -1, b = -1, n = -1;
        std::vector<int> vars;
        std::vector<double> vals, ys;
        double c = 0;
        char sense = 0;
        bool operator==(const Answer &o) const {
            return rc == o.rc && a == o.a && b == o.b && n == o.n && vars == o.vars &&
                   vals == o.vals && ys == o.ys && c == o.c && sense == o.sense;
        }
    };
    auto ask = [](KSMmodel *m, int which) {
        Answer r;
        switch (which) {
        case 0:
            r.rc = KSMgetgenconstrMax(m, 0, &r.a, &r.n, nullptr, &r.c);
            if (r.rc == 0) {
                r.vars.assign(size_t(r.n), -1);
                r.rc = KSMgetgenconstrMax(m, 0, &r.a, &r.n, r.vars.data(), &r.c);
            }
            break;
        case 1:
            r.rc = KSMgetgenconstrIndicator(m, 1, &r.a, &r.b, &r.n, nullptr, nullptr, &r.sense,
                                            &r.c);
            if (r.rc == 0) {
                r.vars.assign(size_t(r.n), -1);
                r.vals.assign(size_t(r.n), 0);
                r.rc = KSMgetgenconstrIndicator(m, 1, &r.a, &r.b, &r.n, r.vars.data(),
                                                r.vals.data(), &r.sense, &r.c);
            }
            break;
        case 2:
            r.rc = KSMgetgenconstrPWL(m, 2, &r.a, &r.b, &r.n, nullptr, nullptr);
            if (r.rc == 0) {
                r.vals.assign(size_t(r.n), 0);
                r.ys.assign(size_t(r.n), 0);
                r.rc = KSMgetgenconstrPWL(m, 2, &r.a, &r.b, &r.n, r.vals.data(), r.ys.data());
            }
            break;
        default: r.rc = KSMgetgenconstrAbs(m, 0, &r.a, &r.b); break;  // constraint 0 is a MAX
        }
        return r;
    };
    for (int which = 0; which < 4; which++) {
        SCOPED_TRACE(which);
        const Answer r = ask(rm, which), l = ask(lm, which);
        EXPECT_TRUE(r == l) << r.rc << " " << l.rc << " " << KSMgetmerrormsg(rm);
        EXPECT_EQ(l.rc, which < 3 ? 0 : KSM_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(ask(lm, 2).ys, std::vector<double>(py, py + 3));
    EXPECT_GE(worker.matching("cmd=59").size(), 6u);
}

// A function constraint y = x^2, the nonlinear constraint x z >= 2 and
// the objective term sin(z) reach the worker as the same model as locally:
// the same counts and expressions, and optimize answers alike (this build
// does not optimize such models, on either side).
TEST_F(RemoteGenConstrSolve, FunctionAndNonlinearConstraintsReachTheWorker) {
    const double obj[3] = {-2, 1, 1};
    const double lb[3] = {0, 0, 0};
    const double ub[3] = {4, 16, 4};
    ASSERT_NO_FATAL_FAILURE(new_models(3, obj, lb, ub, nullptr));
    const double p[3] = {1, 0, 0};
    // x z >= 2 and the objective term sin(z).
    const int op[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
    const double data[3] = {-1, 0, 2};
    const int parent[3] = {-1, 0, 0};
    const int sop[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    const double sdata[2] = {-1, 2};
    const int sparent[2] = {-1, 0};
    int rcodes[2] = {0, 0};
    for (KSMmodel *m : {rm, lm}) {
        ASSERT_EQ(KSMaddgenconstrPoly(m, "sq", 0, 1, 3, p, ""), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMaddnlconstr(m, 3, op, data, parent, '>', 2.0, "prod"), 0)
            << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMsetnlobj(m, 2, sop, sdata, sparent), 0) << KSMgetmerrormsg(m);
        ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgetmerrormsg(m);
        rcodes[m == rm ? 0 : 1] = KSMoptimize(m);
    }
    EXPECT_EQ(rcodes[0], rcodes[1]);
    for (const char *attr : {"NumGenConstrs", "NumNLConstrs", "NumVars"}) {
        int rv = -1, lv = -2;
        ASSERT_EQ(KSMgetintattr(rm, attr, &rv), 0) << attr;
        ASSERT_EQ(KSMgetintattr(lm, attr, &lv), 0) << attr;
        EXPECT_EQ(rv, lv) << attr;
    }
    for (int index : {0, -1}) {
        SCOPED_TRACE(index);
        int n[2] = {0, 0};
        std::vector<int> ops[2], parents[2];
        std::vector<double> datas[2];
        for (int k = 0; k < 2; k++) {
            KSMmodel *m = k == 0 ? rm : lm;
            int nn = index < 0 ? 2 : 3;  // the node count asked must be the expression's
            ops[k].assign(3, -9);
            parents[k].assign(3, -9);
            datas[k].assign(3, -9);
            int rc = index < 0
                         ? KSMgetnlobj(m, &nn, ops[k].data(), datas[k].data(), parents[k].data())
                         : KSMgetnlconstr(m, index, &nn, ops[k].data(), datas[k].data(),
                                          parents[k].data());
            ASSERT_EQ(rc, 0) << KSMgetmerrormsg(m);
            n[k] = nn;
        }
        EXPECT_EQ(n[0], n[1]);
        EXPECT_EQ(ops[0], ops[1]);
        EXPECT_EQ(datas[0], datas[1]);
        EXPECT_EQ(parents[0], parents[1]);
    }
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(rm, "NLCName", 0, &name), 0) << KSMgetmerrormsg(rm);
    EXPECT_STREQ(name, "prod");
}

}  // namespace

namespace {

// A bilinear row read from a file on the remote environment travels as
// routine 138 (x + x y <= 4): the worker's model writes the same file as
// the local one, and optimize answers alike (this build does not search
// nonconvex models, on either side).
TEST_F(RemoteGenConstrSolve, BilinearRowsFromAFileReachTheWorker) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "remote_bilinear.mps";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("NAME bl\nROWS\n N obj\n L c1\nCOLUMNS\n x obj -1 c1 1\n y obj -1\n"
               "RHS\n rhs c1 4\nBOUNDS\n UP bnd x 4\n UP bnd y 4\nBILINEAR c1\n x y 1\nENDATA\n",
               f);
    std::fclose(f);
    ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0) << KSMgeterrormsg(local);
    std::remove(path.c_str());
    std::string text[2];
    for (int k = 0; k < 2; k++) {
        KSMmodel *m = k == 0 ? rm : lm;
        const std::string out = dir + (k == 0 ? "bl_remote.lp" : "bl_local.lp");
        ASSERT_EQ(KSMwrite(m, out.c_str()), 0) << KSMgetmerrormsg(m);
        std::ifstream in(out);
        std::stringstream all;
        all << in.rdbuf();
        text[k] = all.str();
        std::remove(out.c_str());
    }
    EXPECT_NE(text[1].find("x * y"), std::string::npos) << text[1];
    EXPECT_EQ(text[0], text[1]);
    EXPECT_EQ(KSMoptimize(rm), KSMoptimize(lm));
}

}  // namespace
