// Integer equality rows whose columns presolve rewrites through
// congruences, through KSMpresolvemodel: each presolved model, solved by
// CBC, has the known optimum of the original, and its optimum mapped back
// through the reduction log is a feasible optimal point of the original.
#include <gtest/gtest.h>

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

struct IntegerRowModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;
};

class PresolvedCongruences : public presolved_check::WholeModelParamTest<IntegerRowModel> {
protected:
    PresolvedCongruences() : WholeModelFixture("ksm_presolved_congruences") {}
};

TEST_P(PresolvedCongruences, KeepsTheOptimum) {
    const IntegerRowModel &s = GetParam();
    for (const int numeric_focus : {0, 3}) {
        SCOPED_TRACE(numeric_focus);
        KSMmodel *model = nullptr;
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NumericFocus", numeric_focus), 0);
        int rows = 0, cols = 0;
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, &rows, &cols);
        KSMfreemodel(model);
    }
}

const std::vector<Row> twelve = {{{{0, 2}, {1, 3}, {2, 6}}, '=', 12}};

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedCongruences,
    ::testing::Values(
        IntegerRowModel{"min_x0", {1, 0, 0}, {0, 0, 0}, {10, 10, 10}, "III",
                        {{{{0, 2}, {1, 3}, {2, 5}}, '=', 20}}, 0},
        IntegerRowModel{"max_x", {-1, 0, 0}, {0, 0, 0}, {10, 10, 10}, "III", twelve, -6},
        IntegerRowModel{"max_y", {0, -1, 0}, {0, 0, 0}, {10, 10, 10}, "III", twelve, -4},
        IntegerRowModel{"fewest", {1, 1, 1}, {0, 0, 0}, {10, 10, 10}, "III", twelve, 2},
        // Shifted lower bounds move the residues; a second row couples x
        // and y.
        IntegerRowModel{"shifted", {1, 2, -1}, {3, 1, 0}, {20, 20, 20}, "III",
                        {{{{0, 2}, {1, 3}, {2, 6}}, '=', 30}, {{{0, 1}, {1, 1}}, '<', 12}},
                        4},
        IntegerRowModel{"negative", {1, 1, 0}, {-10, -10, -10}, {10, 10, 10}, "III",
                        {{{{0, 4}, {1, -6}, {2, 9}}, '=', 7}, {{{0, 1}, {1, -1}}, '<', 5}},
                        -16}),
    [](const ::testing::TestParamInfo<IntegerRowModel> &info) { return info.param.name; });

}  // namespace
