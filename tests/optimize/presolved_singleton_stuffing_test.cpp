// Singleton columns fixed where the more profitable ones fill their row,
// and integer singletons rewritten to the residue class of their preferred
// bound, through KSMpresolvemodel: small models presolved with the dual
// reductions on and off; CBC on the presolved model finds the known
// optimum of the original (by hand, or by enumerating an integer model's
// points), and that optimum mapped back through the reduction log is
// feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct SingletonModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;  // NaN: an all-integer model, enumerated
};

void PrintTo(const SingletonModel &s, std::ostream *os) { *os << s.name; }

class PresolvedSingletonStuffing : public presolved_check::WholeModelParamTest<SingletonModel> {
protected:
    PresolvedSingletonStuffing() : WholeModelFixture("ksm_singleton_stuffing") {}
};

TEST_P(PresolvedSingletonStuffing, KeepsTheOptimum) {
    const SingletonModel &s = GetParam();
    const double optimum = std::isnan(s.optimum)
                               ? presolved_check::enumerate_optimum(s.obj, s.lb, s.ub, s.rows)
                               : s.optimum;
    ASSERT_FALSE(std::isnan(optimum));
    for (const int dual : {1, 0}) {
        SCOPED_TRACE(dual);
        KSMmodel *model = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub,
                                                           s.vtype, s.rows);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", dual), 0);
        int rows = 0, cols = 0;
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, optimum, &rows, &cols);
        KSMfreemodel(model);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedSingletonStuffing,
    ::testing::Values(
        // x1 (gain 3) fills what y and z leave: z = 2 covers y + z >= 2,
        // x1 = 5, x2 = 0.
        SingletonModel{"continuous_stuffing",
                       {-3, -1, 0.5, 1},
                       {0, 0, 0, 0},
                       {10, 10, 10, 10},
                       "CCCI",
                       {{{{0, 1}, {1, 1}, {2, 1}}, '<', 5}, {{{2, 1}, {3, 1}}, '>', 2}},
                       -13},
        // x1 + x2 = y + 5 with y up to 2: x1 = 7 at y = 2.
        SingletonModel{"negated_equality",
                       {-3, -1, 0, 1},
                       {0, 0, 0, 0},
                       {10, 10, 2, 10},
                       "CCCI",
                       {{{{0, -1}, {1, -1}, {2, 1}}, '=', -5}, {{{2, 1}, {3, 1}}, '<', 8}},
                       -21},
        // As an inequality both singletons go up: x1 = x2 = 10.
        SingletonModel{"negated_inequality",
                       {-3, -1, 0, 1},
                       {0, 0, 0, 0},
                       {10, 10, 2, 10},
                       "CCCI",
                       {{{{0, -1}, {1, -1}, {2, 1}}, '<', -5}, {{{2, 1}, {3, 1}}, '<', 8}},
                       -40},
        SingletonModel{"integer_stuffing",
                       {-3, -1, -2, 1, 1},
                       {0, 0, 0, 0, 0},
                       {4, 4, 4, 3, 3},
                       "IIIII",
                       {{{{0, 1}, {1, 1}, {2, 1}, {3, 2}}, '<', 7},
                        {{{3, 1}, {4, 1}}, '>', 1}},
                       NAN},
        SingletonModel{"congruence_to_the_upper_bound",
                       {-1, 1, -1},
                       {0, 0, 0},
                       {7, 3, 2},
                       "III",
                       {{{{0, 1}, {1, 2}, {2, 4}}, '<', 9}, {{{1, 1}, {2, 1}}, '<', 4}},
                       NAN},
        SingletonModel{"two_slots",
                       {1, -1, 0, 1},
                       {0, 0, 0, 0},
                       {9, 6, 3, 3},
                       "IIII",
                       {{{{0, 1}, {1, 1}, {2, 4}}, '=', 10}, {{{2, 1}, {3, 1}}, '<', 4}},
                       NAN},
        SingletonModel{"negative_units",
                       {-1, 1, 0, 1},
                       {-5, -4, 0, 0},
                       {5, 4, 3, 3},
                       "IIII",
                       {{{{0, -1}, {1, -1}, {2, 3}}, '=', -1}, {{{2, 1}, {3, 1}}, '<', 4}},
                       NAN},
        // x + w + 4y = 12 with w continuous: x == 0 (mod 4), y forced up
        // by the second row.
        SingletonModel{"continuous_slot",
                       {1, -1, 0, 1},
                       {0, 0, 0, 0},
                       {9, 4, 3, 3},
                       "ICII",
                       {{{{0, 1}, {1, 1}, {2, 4}}, '=', 12}, {{{2, 1}, {3, 1}}, '>', 1}},
                       -4}),
    [](const ::testing::TestParamInfo<SingletonModel> &info) {
        return std::string(info.param.name);
    });

}  // namespace
