// The disaggregation cut LP: the candidates of a row hold on every point
// of the row's box that satisfies the row (checked over a grid), a row
// whose binary does not take the whole room gives none, and the clique and
// implied switches keep out their kinds; end to end, facility models with
// aggregated opening rows reach the optimum of the run without the
// separator, and at the root the separator only raises the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cuts/disaggregation_cuts.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

struct RowCase {
    const char *name;
    std::vector<double> vals;  // over columns 0 .. k-1
    double rhs;
    std::vector<double> lb, ub;
    std::string types;
    int clique, implied;
    bool expect_some;
};

// Every point of a grid over the box (integers for integer columns, five
// values for continuous ones) that satisfies the row satisfies each cut.
void expect_cuts_hold_on_grid(const RowCase &c, const std::vector<DisaggregationCandidate> &cuts) {
    const size_t k = c.vals.size();
    std::vector<std::vector<double>> values(k);
    for (size_t j = 0; j < k; j++) {
        if (c.types[j] == 'C') {
            for (int t = 0; t <= 4; t++) values[j].push_back(c.lb[j] + (c.ub[j] - c.lb[j]) * t / 4.0);
        } else {
            for (double v = c.lb[j]; v <= c.ub[j] + 1e-9; v += 1.0) values[j].push_back(v);
        }
    }
    std::vector<size_t> pos(k, 0);
    while (true) {
        double act = 0.0;
        for (size_t j = 0; j < k; j++) act += c.vals[j] * values[j][pos[j]];
        if (act <= c.rhs + 1e-9) {
            for (const DisaggregationCandidate &d : cuts) {
                const double lhs = d.a_x * values[d.x][pos[d.x]] + d.a_y * values[d.y][pos[d.y]];
                EXPECT_LE(lhs, d.rhs + 1e-9) << "cut on x" << d.x << " y" << d.y;
            }
        }
        size_t j = 0;
        while (j < k && ++pos[j] == values[j].size()) pos[j++] = 0;
        if (j == k) break;
    }
}

TEST(DisaggregationRowCandidates, CutsHoldOnTheRowsPointsAndFollowTheSwitches) {
    const RowCase cases[] = {
        // Opening row x0 + x1 + x2 <= 3 y: x_k <= y for each.
        {"open_binaries", {1, 1, 1, -3}, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", 1, 1, true},
        // Continuous flows under a big-M binary.
        {"open_flows", {1, 2, 1, -10}, 0, {0, 0, 0, 0}, {4, 2, 2, 1}, "CCCB", 1, 1, true},
        // Integer columns with a positive offset of the lower bounds.
        {"open_integers", {1, 1, 1, -6}, 3, {1, 1, 1, 0}, {3, 3, 3, 1}, "IIIB", 1, 1, true},
        // A negative coefficient on x: u_x - x stays 0 unless y.
        {"negated", {-1, 1, 1, 6}, 4, {0, 0, 0, 0}, {2, 1, 1, 1}, "IBBB", 1, 1, true},
        // y = 0 adverse: the binary's coefficient is negative in a
        // covering read as '<'.
        {"covering", {-1, -1, -1, -3}, -3, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", 1, 1, true},
        // The binary covers only half the room: no candidate.
        {"half_room", {1, 1, 1, -1}, 1, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", 1, 1, false},
        // Binary columns x, cliques off: none; implied off with flows: none.
        {"cliques_off", {1, 1, 1, -3}, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", 0, 1, false},
        {"implied_off", {1, 2, 1, -10}, 0, {0, 0, 0, 0}, {4, 2, 2, 1}, "CCCB", 1, 0, false},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t k = int32_t(c.vals.size());
        std::vector<int32_t> cols(k);
        for (int32_t j = 0; j < k; j++) cols[j] = j;
        std::vector<DisaggregationCandidate> out(k);
        const DisaggregationDomain domain{.lb = c.lb.data(),
                                          .ub = c.ub.data(),
                                          .types = c.types.c_str(),
                                          .int_tol = 1e-6,
                                          .clique = c.clique,
                                          .implied = c.implied};
        const int32_t got = disaggregation_row_candidates(k, cols.data(), c.vals.data(), c.rhs,
                                                          &domain, out.data());
        out.resize(got);
        EXPECT_EQ(got > 0, c.expect_some);
        // The indicator is the last column in every case.
        for (const DisaggregationCandidate &d : out) {
            EXPECT_EQ(d.y, k - 1);
            EXPECT_NE(d.x, d.y);
        }
        expect_cuts_hold_on_grid(c, out);
        // With y at its favourable value the cut leaves x its whole range.
        for (const DisaggregationCandidate &d : out) {
            const double range = c.ub[d.x] - c.lb[d.x];
            EXPECT_NEAR(std::fabs(d.a_y), range, 1e-12);
        }
    }
}

// Facilities i with opening cost and one aggregated opening row each,
// sum_j x_ij <= C * y_i, customers j with sum_i x_ij = 1 and service cost;
// x binary (kind 'B') or continuous in [0, 1] ('C').
void load_facility_model(KSMenv *env, KSMmodel **out, int32_t fac, int32_t cus, char kind,
                         uint64_t seed) {
    const int32_t n = fac + fac * cus;
    std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> vtype(n, kind);
    uint64_t s = seed;
    auto draw = [&s](int lo, int hi) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + int((s >> 33) % uint64_t(hi - lo + 1));
    };
    for (int32_t i = 0; i < fac; i++) {
        obj[i] = draw(20, 40);
        vtype[i] = 'B';
    }
    for (int32_t k = fac; k < n; k++) obj[k] = draw(1, 15);
    ASSERT_EQ(KSMnewmodel(env, out, "facility", n, obj.data(), lb.data(), ub.data(), vtype.data(),
                          nullptr),
              0);
    for (int32_t i = 0; i < fac; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int32_t j = 0; j < cus; j++) {
            ind.push_back(fac + i * cus + j);
            val.push_back(1.0);
        }
        ind.push_back(i);
        val.push_back(-double(cus));
        ASSERT_EQ(KSMaddconstr(*out, int(ind.size()), ind.data(), val.data(), '<', 0.0, nullptr),
                  0);
    }
    for (int32_t j = 0; j < cus; j++) {
        std::vector<int> ind;
        std::vector<double> val(fac, 1.0);
        for (int32_t i = 0; i < fac; i++) ind.push_back(fac + i * cus + j);
        ASSERT_EQ(KSMaddconstr(*out, fac, ind.data(), val.data(), '=', 1.0, nullptr), 0);
    }
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

struct FacilityRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ~FacilityRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void solve(char kind, uint64_t seed, double disagg, bool root) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DISAGGLPWORK", disagg), 0);
        if (root) {
            ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 1.0), 0);
            ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        }
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_NO_FATAL_FAILURE(load_facility_model(env, &model, 6, 12, kind, seed));
        ASSERT_EQ(KSMoptimize(model), 0);
    }
};

struct FacilityCase {
    const char *name;
    char kind;
    uint64_t seed;
};

class DisaggregationFacility : public ::testing::TestWithParam<FacilityCase> {};

// The separator automatic, with a budget of its own, with a budget so
// small that its LP copy stops at the deadline (and at the longer one of
// the second solve), and off: the same optimum, a feasible point, the
// bound below it; at the root its bound is no higher than the optimum.
TEST_P(DisaggregationFacility, SameOptimumAndRootBoundBetween) {
    const FacilityCase &c = GetParam();
    FacilityRun off;
    ASSERT_NO_FATAL_FAILURE(off.solve(c.kind, c.seed, 0.0, false));
    MipRunFigures ref;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(off.model, &ref));
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    const double tol = 1e-6 * std::max(1.0, std::fabs(ref.obj_val));
    for (const double disagg : {-1.0, 1.0, 1e-15}) {
        SCOPED_TRACE(disagg);
        FacilityRun on;
        ASSERT_NO_FATAL_FAILURE(on.solve(c.kind, c.seed, disagg, false));
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(on.model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, ref.obj_val, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + tol);
        expect_feasible_incumbent(on.model);
    }
    FacilityRun root_off, root_on;
    ASSERT_NO_FATAL_FAILURE(root_off.solve(c.kind, c.seed, 0.0, true));
    ASSERT_NO_FATAL_FAILURE(root_on.solve(c.kind, c.seed, -1.0, true));
    double b_off = NAN, b_on = NAN;
    ASSERT_EQ(KSMgetdblattr(root_off.model, "ObjBound", &b_off), 0);
    ASSERT_EQ(KSMgetdblattr(root_on.model, "ObjBound", &b_on), 0);
    EXPECT_LE(b_on, ref.obj_val + tol);
    EXPECT_LE(b_off, ref.obj_val + tol);
}

INSTANTIATE_TEST_SUITE_P(Models, DisaggregationFacility,
                         ::testing::Values(FacilityCase{"binary_1", 'B', 1},
                                           FacilityCase{"binary_2", 'B', 2},
                                           FacilityCase{"continuous_1", 'C', 3},
                                           FacilityCase{"continuous_2", 'C', 4}),
                         [](const ::testing::TestParamInfo<FacilityCase> &info) {
                             return info.param.name;
                         });

}  // namespace
