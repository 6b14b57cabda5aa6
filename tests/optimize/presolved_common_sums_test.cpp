// Repeated signed sums of long rows replaced by new columns, through
// KSMpresolvemodel: integer models whose long rows share one signed sum
// at different scales (with short rows that hold it too), presolved with
// the pass on and off.  With it on the presolved model has fewer nonzeros;
// either way CBC finds the original's optimum on the presolved model, and
// that optimum mapped back through the reduction log (the new columns
// dropped) is feasible and optimal in the original.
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

struct SumsModel {
    const char *name;
    std::vector<int> signs;      // of the shared sum over columns 0 .. L-1
    std::vector<double> scales;  // of the long rows, in turn
    int long_rows;
    bool short_rows;  // rows that hold the sum and little else
};

class PresolvedCommonSums : public presolved_check::WholeModelParamTest<SumsModel> {
protected:
    PresolvedCommonSums() : WholeModelFixture("ksm_presolved_common_sums") {}

    // Members integer in [0, 4], 30 integer fillers in [0, 6] whose
    // coefficients differ within each row; costs that pull the members
    // against their signs and the fillers up.
    KSMmodel *build(const SumsModel &s) {
        const int L = int(s.signs.size()), F = 30;
        std::vector<double> obj, lb, ub;
        std::string vtype;
        for (int k = 0; k < L; k++) {
            obj.push_back(s.signs[size_t(k)] > 0 ? -1.0 - k % 2 : 1.0);
            lb.push_back(0.0);
            ub.push_back(4.0);
            vtype += 'I';
        }
        for (int f = 0; f < F; f++) {
            obj.push_back(-1.0 - f % 3);
            lb.push_back(0.0);
            ub.push_back(6.0);
            vtype += 'I';
        }
        std::vector<Row> rows;
        for (int i = 0; i < s.long_rows; i++) {
            Row r;
            const double scale = s.scales[size_t(i) % s.scales.size()];
            for (int k = 0; k < L; k++) r.terms.push_back({k, scale * s.signs[size_t(k)]});
            for (int f = 0; f < F; f++) r.terms.push_back({L + f, 10.0 + ((i + 3 * f) % 37)});
            r.sense = '<';
            r.rhs = 900.0 + 13.0 * i;
            rows.push_back(r);
        }
        // The sum makes its members parallel in the long rows; a row of
        // each member with a filler of its own sets them apart.
        for (int k = 0; k < L; k++) {
            Row r;
            r.terms = {{k, 1.0 + k}, {L + k, 1.0}};
            r.sense = '<';
            r.rhs = 8.0 + k;
            rows.push_back(r);
        }
        if (s.short_rows) {
            Row a, b;
            for (int k = 0; k < L; k++) {
                a.terms.push_back({k, 3.0 * s.signs[size_t(k)]});
                b.terms.push_back({k, -1.0 * s.signs[size_t(k)]});
            }
            a.terms.push_back({L, 1.0});
            a.sense = '<';
            a.rhs = 7.0;
            b.sense = '<';
            b.rhs = 2.0;  // -(sum) <= 2
            rows.push_back(a);
            rows.push_back(b);
        }
        return presolved_check::new_small_model(env, s.name, obj, lb, ub, vtype, rows);
    }
};

TEST_P(PresolvedCommonSums, OptimumKeptAndFewerNonzeros) {
    const SumsModel &s = GetParam();
    int nzs[2] = {0, 0};
    for (int on : {0, 1}) {
        SCOPED_TRACE(on ? "pass on" : "pass off");
        KSMmodel *model = build(s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRESS2MIP", on), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int rows = 0, cols = 0;
        ASSERT_NO_FATAL_FAILURE(presolved_check::expect_presolve_keeps_optimum(
            model, cbc, dir, NAN, &rows, &cols, &nzs[on]));
        KSMfreemodel(model);
    }
    EXPECT_LT(nzs[1], nzs[0]);
}

const SumsModel kModels[] = {
    {"six_members", {1, -1, 1, 1, -1, 1}, {2.0, -5.0}, 40, false},
    {"with_short_rows", {1, -1, 1, 1, -1, 1}, {2.0, -5.0, 3.0}, 40, true},
    {"four_members", {1, 1, -1, 1}, {1.5}, 40, true},
};

INSTANTIATE_TEST_SUITE_P(Models, PresolvedCommonSums, ::testing::ValuesIn(kModels),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
