// Binary columns complemented or split for symmetry, through
// KSMpresolvemodel with KEST_PAR_SYMMTRANS 2 (the pass runs without a MIP
// search): small binary models in which columns equal each other up to
// complementation.  The presolved model, solved by CBC, has the optimum
// found by enumerating the original, and that optimum mapped back through
// the reduction log (the split partners dropped, the complemented columns
// restored) is feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct BinaryModel {
    const char *name;
    std::vector<double> obj;
    std::vector<Row> rows;
    bool rewritten;  // the pass complements columns of the presolved form
};

class PresolvedComplementBinaries : public presolved_check::WholeModelParamTest<BinaryModel> {
protected:
    PresolvedComplementBinaries() : WholeModelFixture("ksm_presolved_complement") {}

    // Presolves the model with the transformation at `setting`; the
    // presolved model's costs and right-hand sides go to *form.
    void presolve_and_check(const BinaryModel &b, int setting, std::vector<double> *form) {
        const size_t n = b.obj.size();
        const std::vector<double> lb(n, 0.0), ub(n, 1.0);
        const double optimum = presolved_check::enumerate_optimum(b.obj, lb, ub, b.rows);
        ASSERT_FALSE(std::isnan(optimum));
        KSMmodel *model = presolved_check::new_small_model(env, b.name, b.obj, lb, ub,
                                                           std::string(n, 'B'), b.rows);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SYMMTRANS", setting), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        int cols = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &cols), 0);
        int rows = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &rows), 0);
        form->assign(size_t(cols + rows), 0.0);
        if (cols > 0) {
            EXPECT_EQ(KSMgetdblattrarray(presolved, "Obj", 0, cols, form->data()), 0);
        }
        if (rows > 0) {
            EXPECT_EQ(KSMgetdblattrarray(presolved, "RHS", 0, rows, form->data() + cols), 0);
        }
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        if (cols > 0) {
            EXPECT_FALSE(x_pre.empty()) << log;
        }
        if (cols == 0 || !x_pre.empty())
            presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
};

TEST_P(PresolvedComplementBinaries, OptimumKeptAndPointMapsBack) {
    const BinaryModel &b = GetParam();
    // Off, automatic (which needs a restart of a MIP search) and always.
    const int settings[] = {0, -1, 2};
    std::vector<double> form[3];
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE("KEST_PAR_SYMMTRANS " + std::to_string(settings[k]));
        presolve_and_check(b, settings[k], &form[k]);
        if (PEER_SKIPPED()) return;
    }
    // Without a search the automatic setting leaves the model alone; a
    // complemented column moves the right-hand sides of its rows.
    EXPECT_EQ(form[1], form[0]);
    EXPECT_EQ(form[2].size(), form[0].size());
    EXPECT_EQ(form[2] != form[0], b.rewritten);
}

// The 3 x 3 assignment model (x_ij, i, j in 0 .. 2, column 3 i + j) with
// the costs c_ij, written with the columns of `flipped` complemented:
// x = 1 - y, so that y has cost -c_ij, coefficient -1 and moves the
// right-hand sides.  The complemented columns look like the others turned
// around.
BinaryModel assignment(const char *name, std::vector<double> cost, std::vector<int> flipped,
                       bool rewritten) {
    BinaryModel b{name, {}, {}, rewritten};
    std::vector<bool> flip(9, false);
    for (int j : flipped) flip[size_t(j)] = true;
    for (int j = 0; j < 9; j++) b.obj.push_back(flip[size_t(j)] ? -cost[size_t(j)] : cost[size_t(j)]);
    for (int side = 0; side < 2; side++)
        for (int i = 0; i < 3; i++) {
            Row r;
            r.sense = '=';
            r.rhs = 1.0;
            for (int k = 0; k < 3; k++) {
                const int j = side == 0 ? 3 * i + k : 3 * k + i;
                r.terms.push_back({j, flip[size_t(j)] ? -1.0 : 1.0});
                if (flip[size_t(j)]) r.rhs -= 1.0;
            }
            b.rows.push_back(r);
        }
    return b;
}

const BinaryModel kModels[] = {
    assignment("uniform_costs", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 4}, true),
    assignment("uniform_costs_more_flipped", {2, 2, 2, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 8}, true),
    assignment("costs", {3, 1, 2, 2, 3, 1, 1, 2, 3}, {0, 5, 7}, false),
};

INSTANTIATE_TEST_SUITE_P(Models, PresolvedComplementBinaries, ::testing::ValuesIn(kModels),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
