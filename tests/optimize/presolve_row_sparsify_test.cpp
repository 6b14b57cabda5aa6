// Equality-row subtraction and row-pattern substitution through
// KSMpresolvemodel: small integer models presolved with PreSparsify on and
// off keep their optimum (CBC on the presolved model), and the presolved
// optimum mapped back through the reduction log, the new columns dropped,
// is a feasible optimal point of the original.
#include <gtest/gtest.h>

#include <cmath>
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
    bool enumerable;  // small enough for the enumeration of its integer points
};

// x1 + x2 - y1 - y2 - y3 = 0 and 2 x1 + 2 x2 - z = 4: the positive part of
// the first row is half the second one's.
SmallModel subtraction() {
    return {"subtraction",
            {1, 2, -1, 1, -2, 1},
            {0, 0, 0, 0, 0, 0},
            {5, 5, 5, 5, 5, 9},
            "IIIIII",
            {{{{0, 1}, {1, 1}, {2, -1}, {3, -1}, {4, -1}}, '=', 0},
             {{{0, 2}, {1, 2}, {5, -1}}, '=', 4},
             {{{0, 1}, {2, 1}}, '<', 4},
             {{{3, 1}, {5, 1}}, '<', 7},
             {{{4, 1}, {1, 1}, {5, 1}}, '<', 8}},
            true};
}

// Twenty binaries x_k with the block P = 1, 2, 3, 1, 2, 3, ... and twenty
// continuous q_k with the block Q = 1, 2, 1, 2, ...; four rows are made of
// the two blocks in different proportions, and a knapsack row over each
// kind keeps the columns of a block apart.
SmallModel patterns() {
    SmallModel s{"patterns", {}, {}, {}, "", {}, false};
    for (int k = 0; k < 20; k++) {
        s.obj.push_back(-double(1 + k % 5));
        s.lb.push_back(0);
        s.ub.push_back(1);
        s.vtype += 'B';
    }
    for (int k = 0; k < 20; k++) {
        s.obj.push_back(-0.3 * double(1 + k % 4));
        s.lb.push_back(0);
        s.ub.push_back(1);
        s.vtype += 'C';
    }
    const double p_scale[] = {1, 1, 2, 1}, q_scale[] = {1, 2, 1, 3}, rhs[] = {30, 40, 50, 45};
    for (int i = 0; i < 4; i++) {
        Row r{{}, '<', rhs[i]};
        for (int k = 0; k < 20; k++) r.terms.push_back({k, p_scale[i] * (1 + k % 3)});
        for (int k = 0; k < 20; k++) r.terms.push_back({20 + k, q_scale[i] * (1 + k % 2)});
        s.rows.push_back(r);
    }
    Row weights_x{{}, '<', 1200}, weights_q{{}, '<', 150};
    for (int k = 0; k < 20; k++) {
        weights_x.terms.push_back({k, double(10 + k * k)});
        weights_q.terms.push_back({20 + k, double(5 + 3 * k + (k * k) % 7)});
    }
    s.rows.push_back(weights_x);
    s.rows.push_back(weights_q);
    return s;
}

class PresolveRowSparsify : public presolved_check::WholeModelTest {
protected:
    PresolveRowSparsify() : WholeModelFixture("ksm_row_sparsify") {}

    // The presolved model's nonzeros.
    int presolve_and_check(const SmallModel &s, int pre_sparsify) {
        const double optimum = s.enumerable
                                   ? presolved_check::enumerate_optimum(s.obj, s.lb, s.ub, s.rows)
                                   : NAN;
        KSMmodel *model =
            presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype, s.rows);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return -1;
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        EXPECT_EQ(KSMsetintparam(menv, "PreSparsify", pre_sparsify), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        int rows = 0, cols = 0, nzs = 0;
        presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, optimum, &rows, &cols,
                                                       &nzs);
        KSMfreemodel(model);
        return nzs;
    }
};

TEST_F(PresolveRowSparsify, OptimumKeptAndPointMapsBack) {
    for (const SmallModel &s : {subtraction(), patterns()})
        for (const int setting : {0, 1}) {
            SCOPED_TRACE(std::string(s.name) + ", PreSparsify " + std::to_string(setting));
            presolve_and_check(s, setting);
        }
}

// The pattern is substituted: its twenty entries in the four rows give way
// to one entry each, against the twenty of the new defining row.
TEST_F(PresolveRowSparsify, PatternRowsGetSparser) {
    const int off = presolve_and_check(patterns(), 0);
    const int on = presolve_and_check(patterns(), 1);
    EXPECT_LT(on, off);
}

}  // namespace
