// Equality rows over integer columns through KSMpresolvemodel: each small
// model, presolved, written as MPS and solved by CBC, keeps the optimum of
// the original, and the presolved optimum mapped back through the
// reduction log is a feasible optimal point of the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;
};

void PrintTo(const SmallModel &s, std::ostream *os) { *os << s.name; }

class PresolveIntegerEqualities : public presolved_check::WholeModelParamTest<SmallModel> {
protected:
    PresolveIntegerEqualities() : WholeModelFixture("ksm_presolve_inteq") {}
};

// At the default settings, and with implied integers off (a rewritten
// continuous column stays continuous) at the strongest presolve, whose
// rounds go on while anything changes.
TEST_P(PresolveIntegerEqualities, KeepsTheOptimum) {
    const SmallModel &s = GetParam();
    for (const int implied : {1, 0}) {
        SCOPED_TRACE(implied);
        KSMmodel *model = nullptr;
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_IMPLIEDINT", implied), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", implied == 0 ? 2 : -1), 0);
        int rows = 0, cols = 0;
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, &rows, &cols);
        KSMfreemodel(model);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveIntegerEqualities,
    ::testing::Values(
        // max x with 0.5x + y = 3: x = 6 - 2y, largest at y = 0.
        SmallModel{"half_continuous",
                   {-1, 0},
                   {0, 0},
                   {10, 10},
                   "CI",
                   {{{{0, 0.5}, {1, 1}}, '=', 3}},
                   -6},
        // min x0 with 2x0 + 3x1 + 5x2 = 20: x2 = 4 leaves x0 at 0.
        SmallModel{"three_magnitudes",
                   {1, 0, 0},
                   {0, 0, 0},
                   {10, 10, 10},
                   "III",
                   {{{{0, 2}, {1, 3}, {2, 5}}, '=', 20}},
                   0},
        // 6x + 9y + 3z = 30 is 2x + 3y + z = 10: y = 3, x = 0, z = 1.
        SmallModel{"common_divisor",
                   {1, -1, 0},
                   {0, 0, 0},
                   {5, 5, 5},
                   "III",
                   {{{{0, 6}, {1, 9}, {2, 3}}, '=', 30}},
                   -3},
        // The fixed column w = 2 moves into the right-hand side of
        // 2x + 4y + w = 8, which then reads x + 2y = 3; x continuous in the
        // second row becomes a multiple of 1/2; (3, 0) and (1, 1) tie.
        SmallModel{"fixed_entry_and_step",
                   {-1, -1, 0, -1},
                   {0, 0, 2, 0},
                   {10, 10, 2, 10},
                   "IIIC",
                   {{{{0, 2}, {1, 4}, {2, 1}}, '=', 8}, {{{3, 2}, {0, 1}}, '=', 4}},
                   -3.5},
        // The rows ask for steps 2 and 1/3 of x (continuous): x is an even
        // number with 3x <= 7, so x = 2.
        SmallModel{"two_steps",
                   {-1, 0, 0, 0},
                   {0, 0, 0, 0},
                   {10, 10, 10, 10},
                   "CIII",
                   {{{{0, 0.5}, {1, 1}}, '=', 3}, {{{0, 3}, {2, 1}, {3, 1}}, '=', 7}},
                   -2},
        // The same with more room: x even, 3x - 7 = w - z at most 10, so
        // x = 4.
        SmallModel{"two_steps_free",
                   {-1, 0, 0, 0},
                   {0, 0, 0, 0},
                   {10, 10, 10, 10},
                   "CIII",
                   {{{{0, 0.5}, {1, 1}}, '=', 3}, {{{0, 3}, {2, 1}, {3, -1}}, '=', 7}},
                   -4}),
    [](const ::testing::TestParamInfo<SmallModel> &info) { return std::string(info.param.name); });

}  // namespace
