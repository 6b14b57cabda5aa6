// Dual-redundant rows and the fixing by row repair costs through
// KSMpresolvemodel: small integer models, each presolved with the dual
// reductions on, with DualReductions 0 and with PreCrush 1; the presolved
// model solved by CBC has the optimum found by enumerating the original's
// integer points, and that optimum mapped back through the reduction log is
// feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;  // finite bounds: the optimum is found by enumeration
    std::string vtype;                // integer columns only
    std::vector<Row> rows;
};

double enumerate_optimum(const SmallModel &s) {
    return presolved_check::enumerate_optimum(s.obj, s.lb, s.ub, s.rows);
}

class PresolveDualRedundant : public presolved_check::WholeModelTest {
protected:
    PresolveDualRedundant()
        : WholeModelFixture("ksm_dual_redundant", presolved_check::CbcUse::optional) {}

    struct Setting {
        const char *what;
        int dual_reductions, precrush;
    };

    void presolve_and_check(const SmallModel &s, const Setting &set) {
        const double optimum = enumerate_optimum(s);
        ASSERT_FALSE(std::isnan(optimum));
        KSMmodel *model = nullptr;
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, "KEST_PAR_PREDUALREDUNDANT"), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", set.dual_reductions), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PreCrush", set.precrush), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        if (cbc.empty()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            GTEST_SKIP() << "cbc is not installed";
        }
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        int npre = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        if (npre > 0) {
            EXPECT_FALSE(x_pre.empty()) << log;
        }
        if (npre == 0 || !x_pre.empty())
            presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
};

// min x with x + y <= 8 and x >= z + 1: x is held up by the second row
// only, and the first never binds where that row leaves x.
const SmallModel kHeldUp{"held_up",
                         {1, 0, -1},
                         {0, 0, 0},
                         {10, 4, 3},
                         "III",
                         {{{{0, 1}, {1, 1}}, '<', 8}, {{{0, -1}, {2, 1}}, '<', -1}}};
// Its mirror image (x replaced by -x): the cost prefers the upper bound.
const SmallModel kMirrored{"mirrored",
                           {-1, 0, 1},
                           {-10, 0, 0},
                           {0, 4, 3},
                           "III",
                           {{{{0, -1}, {1, 1}}, '<', 8}, {{{0, 1}, {2, 1}}, '<', -1}}};
// min 3x + s1 + 2 s2 with x + s1 >= 1 and x + s2 >= 1: x can go to 0.
const SmallModel kRepair{"repair",
                         {3, 1, 2},
                         {0, 0, 0},
                         {5, 5, 5},
                         "III",
                         {{{{0, 1}, {1, 1}}, '>', 1}, {{{0, 1}, {2, 1}}, '>', 1}}};
// The same with x + s1 >= 1.2: s1 must move two units, x stays free.
const SmallModel kRounded{"rounded",
                          {3, 1, 1.5},
                          {0, 0, 0},
                          {5, 5, 5},
                          "III",
                          {{{{0, 1}, {1, 1}}, '>', 1.2}, {{{0, 1}, {2, 1}}, '>', 1}}};
TEST_F(PresolveDualRedundant, OptimumKeptAndPointMapsBack) {
    const Setting settings[] = {
        {"dual reductions on", 1, 0}, {"DualReductions 0", 0, 0}, {"PreCrush 1", 1, 1}};
    for (const SmallModel *s : {&kHeldUp, &kMirrored, &kRepair, &kRounded})
        for (const Setting &set : settings) {
            SCOPED_TRACE(std::string(s->name) + ", " + set.what);
            presolve_and_check(*s, set);
        }
}

}  // namespace
