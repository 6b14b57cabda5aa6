// Columns eliminated with their rows by projection, and columns whose rows
// over binaries become no-good rows, through KSMpresolvemodel: small mixed
// models presolved with the two passes on and off; CBC on the presolved
// model finds the original's optimum, and that optimum mapped back through
// the reduction log (the eliminated column recomputed from its rows) is
// feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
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
    // The presolved sizes with the passes on and with them off.
    int rows_on, cols_on, rows_off, cols_off;
};

// The gates of the passes: on by default; off by their parameter, without
// dual reductions, and when rows must be crushed into the presolved space.
struct Setting {
    const char *what;
    int derived, dual_reductions, precrush;
    bool on;
};
const Setting kSettings[] = {{"passes on", 1, 1, 0, true},
                             {"KEST_PAR_PREDERIVED 0", 0, 1, 0, false},
                             {"DualReductions 0", 1, 0, 0, false},
                             {"PreCrush 1", 1, 1, 1, false}};

class PresolveColumnProjection : public presolved_check::WholeModelTest {
protected:
    PresolveColumnProjection()
        : WholeModelFixture("ksm_column_projection", presolved_check::CbcUse::optional) {}

    // Presolves s under the setting, with the reductions that would take
    // the small model apart before the passes switched off: the optimum is
    // kept and maps back.  *rows and *cols receive the presolved sizes.
    void presolve_and_check(const SmallModel &s, const Setting &set, int *rows, int *cols) {
        if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
        KSMmodel *model = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub,
                                                           s.vtype, s.rows);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        for (const char *name : {"KEST_PAR_PREPROBE", "KEST_PAR_PREDOMINATE", "Aggregate",
                                 "KEST_PAR_PRESINGLECOL", "KEST_PAR_PREDUALSLACK",
                                 "KEST_PAR_PREBOUND"})
            ASSERT_EQ(KSMsetintparam(menv, name, 0), 0) << name;
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PREDERIVED", set.derived), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", set.dual_reductions), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PreCrush", set.precrush), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, rows, cols);
        KSMfreemodel(model);
    }
};

// A core over the integers y, z, w in [0, 5] (3y + 2z + 4w <= 17 and
// 2y + 3z - w >= 3; min -y - z - w has the optimum -7), and x continuous in
// [0, 10] with x <= y + 5, x >= z - 1 and x + w <= 12: y at 0, z and w at
// 5 still leave x in [4, 5], so the three rows go with x.
const SmallModel kProjected{"projected",
                            {0, -1, -1, -1},
                            {0, 0, 0, 0},
                            {10, 5, 5, 5},
                            "CIII",
                            {{{{1, 3}, {2, 2}, {3, 4}}, '<', 17},
                             {{{1, 2}, {2, 3}, {3, -1}}, '>', 3},
                             {{{0, 1}, {1, -1}}, '<', 5},
                             {{{0, 1}, {2, -1}}, '>', -1},
                             {{{0, 1}, {3, 1}}, '<', 12}},
                            -7,
                            2, 3, 5, 4};
// x integer in [0, 10] with y / 2 <= x <= (y + 1) / 2 has an integral
// value for every y in [0, 5]; min -y - z with y + 2z <= 8: -6.
const SmallModel kIntegerProjected{"integer_projected",
                                   {0, -1, -1},
                                   {0, 0, 0},
                                   {10, 5, 5},
                                   "III",
                                   {{{{0, 2}, {1, -1}}, '<', 1},
                                    {{{0, -2}, {1, 1}}, '<', 0},
                                    {{{1, 1}, {2, 2}}, '<', 8}},
                                   -6,
                                   1, 2, 3, 3};
// x = 3 + z - y (y in [0, 3], z in [0, 4]) stays in [0, 7] and below
// 3 + 2z: x goes, its cost 2 moving onto y and z through the equality;
// min 2x + y - 3z = 6 - y - z with y + z <= 5 is 1.
const SmallModel kCostMoved{"cost_moved",
                            {2, 1, -3},
                            {0, 0, 0},
                            {10, 3, 4},
                            "CII",
                            {{{{0, 1}, {1, 1}, {2, -1}}, '=', 3},
                             {{{0, 1}, {2, -2}}, '<', 3},
                             {{{1, 1}, {2, 1}}, '<', 5}},
                            1,
                            0, 0, 3, 3};
// Binaries b1, b2, b3, b4 and x continuous in [0, 1] with x <= b1,
// x >= b2 and x + b3 <= 1.5: no x for b2 = 1 and b1 = 0, nor for b2 = b3 =
// 1; the three rows of x become b2 - b1 <= 0 and b1 + b2 + b3 <= 2.  With
// b1 + b3 + b4 <= 2, b2 + b4 <= 1 and min 2b1 - 3b2 - 2b3 - b4 the optimum
// is -3 (b3 = b4 = 1).  The binaries, whose rows then hold only binaries,
// follow one by one until nothing is left.
const SmallModel kNogoods{"nogoods",
                          {0, 2, -3, -2, -1},
                          {0, 0, 0, 0, 0},
                          {1, 1, 1, 1, 1},
                          "CBBBB",
                          {{{{0, 1}, {1, -1}}, '<', 0},
                           {{{0, -1}, {2, 1}}, '<', 0},
                           {{{0, 1}, {3, 1}}, '<', 1.5},
                           {{{1, 1}, {3, 1}, {4, 1}}, '<', 2},
                           {{{2, 1}, {4, 1}}, '<', 1}},
                          -3,
                          0, 0, 5, 5};

// Ten binaries in a knapsack row of ten entries (too long for the
// passes), and x continuous in [0, 1] with x <= b1, x >= b2 and x + b3 <=
// 1.5: x's three rows become the two no-good rows b2 - b1 <= 0 and b1 + b2
// + b3 <= 2.  max 1b1 + 9b2 + 8b3 + 7b4 + 6b5 + 2b6 + 8b7 + 3b8 + 4b9 +
// 5b10 over 3b1 + 4b2 + 2b3 + 5b4 + 4b5 + b6 + 6b7 + 2b8 + 3b9 + 4b10 <= 15
// is 27 with the rows of x (30 without them).
const SmallModel kNogoodRows{"nogood_rows",
                             {0, -1, -9, -8, -7, -6, -2, -8, -3, -4, -5},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                             "CBBBBBBBBBB",
                             {{{{0, 1}, {1, -1}}, '<', 0},
                              {{{0, -1}, {2, 1}}, '<', 0},
                              {{{0, 1}, {3, 1}}, '<', 1.5},
                              {{{1, 3}, {2, 4}, {3, 2}, {4, 5}, {5, 4}, {6, 1}, {7, 6},
                                {8, 2}, {9, 3}, {10, 4}},
                               '<',
                               15}},
                             -27,
                             3, 10, 4, 11};

}  // namespace

TEST_F(PresolveColumnProjection, OptimumKeptAndPointMapsBack) {
    for (const SmallModel *s :
         {&kProjected, &kIntegerProjected, &kCostMoved, &kNogoods, &kNogoodRows})
        for (const Setting &set : kSettings) {
            SCOPED_TRACE(std::string(s->name) + ", " + set.what);
            int rows = -1, cols = -1;
            presolve_and_check(*s, set, &rows, &cols);
            EXPECT_EQ(rows, set.on ? s->rows_on : s->rows_off);
            EXPECT_EQ(cols, set.on ? s->cols_on : s->cols_off);
        }
}
