// The row passes of the root symmetry fixing: a row side over an orbit of
// interchangeable columns raises the lower bound of its first member, the
// orbits are refined to the symmetries that keep the raised bounds, and
// the working bounds reach the search domain only when the passes end
// normally.  Whole solves of the symmetric families keep their answers
// with the passes off, at their default and with a fixed number of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "counted_env.h"
#include "cut_separator_fixture.h"
#include "hand_node.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_fixing_passes.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "runtime/errors.h"
#include "search_builder.h"
#include "symmetric_test_families.h"
#include "symmetry_group_fixture.h"

namespace {

std::vector<int32_t> iota(int32_t n) {
    std::vector<int32_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// The full symmetric group on the first k of n columns: the cycle through
// them and one transposition.
GroupSpec symmetric_group(int32_t n, int32_t k) {
    return GroupSpec{n, {{iota(k)}}, {{{0, 1}}}};
}

SepRow sum_row(int32_t k, double coef, char sense, double rhs) {
    return {iota(k), std::vector<double>(k, coef), sense, rhs};
}

// sum x >= cover over k binaries, then x_j <= 1 for each (rows that share
// a colour, so that the detection has room to find the group).
std::vector<SepRow> cover_rows(int32_t k, double cover) {
    std::vector<SepRow> rows = {sum_row(k, 1, '>', cover)};
    for (int32_t j = 0; j < k; j++) rows.push_back({{j}, {1}, '<', 1});
    return rows;
}

class SymmetryFixingPasses : public CutSeparatorTest {
  protected:
    void set_passes(int32_t passes) { search->header.env->pv.KEST_PAR_SYMMFIXPASSES = passes; }
    void install_group(const GroupSpec &g) {
        MipSymmetry *r = make_group_record(search->header.env, g);
        ASSERT_NE(r, nullptr);
        search->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search);
    }
    // The record of an installing detection on the search's bounds.
    void detect() {
        SymmetryDetectRequest request;
        request.node = node();
        request.install = 1;
        int32_t generators = 0, status = -1;
        SymmetryDetectOutputs out;
        out.generators = &generators;
        out.status = &status;
        ASSERT_EQ(mip_detect_symmetry(search, &request, &out, &work), 0);
        ASSERT_GT(generators, 0) << "status " << status;
        ASSERT_NE(search->symmetry.symmetry, nullptr);
    }
    int run() {
        SymmetryDetectRequest request;
        request.node = node();
        return symmetry_fixing_passes(node(), &request, &work);
    }
    std::vector<double> lower() {
        const double *l = mip_domain_lb(search);
        return std::vector<double>(l, l + n());
    }
    std::vector<double> upper() {
        const double *u = mip_domain_ub(search);
        return std::vector<double>(u, u + n());
    }
    // The columns whose lower bound rose above the model's.
    int32_t raised() {
        const std::vector<double> l = lower();
        int32_t count = 0;
        for (int32_t j = 0; j < n(); j++) count += l[j] > lb_[j] ? 1 : 0;
        return count;
    }
};

// Identical-bin covering: x0 + ... + x4 >= 2 over one orbit of binaries.
// Some member must be 1, so x0 may be; with x0 fixed the other four are
// interchangeable again and one of them must still be 1, so a second pass
// fixes x1.  Any two ones are a solution, so the fixings keep one.
TEST_F(SymmetryFixingPasses, ACoveringRowRaisesOneMemberAPass) {
    struct Case {
        int32_t passes;
        std::vector<double> lower;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0}},
        {1, {1, 0, 0, 0, 0}},
        {5, {1, 1, 0, 0, 0}},
        {-1, {1, 1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "passes " << c.passes);
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", cover_rows(5, 2)));
        // No element of this record keeps x0 = 1: a pass fixes one column,
        // the next one works on the group the detection finds then.
        ASSERT_NO_FATAL_FAILURE(install_group(symmetric_group(5, 5)));
        set_passes(c.passes);
        const int32_t mode = search->settings.strategy.symmetry;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(lower(), c.lower);
        EXPECT_EQ(upper(), std::vector<double>(5, 1.0));
        EXPECT_NE(node()->record->state, NODE_INFEASIBLE);
        const bool changed = c.passes != 0;
        // A fixing uses the record up and tells orbital fixing.
        EXPECT_EQ(search->symmetry.symmetry == nullptr, changed);
        EXPECT_EQ(search->settings.strategy.symmetry, changed ? -2 : mode);
        EXPECT_EQ(search->symmetry.symmetry_bound_changes, raised());
    }
}

// The passes tell orbital fixing by the automatic mode -2; a mode the user
// chose stays: with Symmetry 1 the nodes never detect again.
TEST_F(SymmetryFixingPasses, AChosenSymmetryModeIsKept) {
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", cover_rows(5, 2)));
        ASSERT_NO_FATAL_FAILURE(install_group(symmetric_group(5, 5)));
        set_passes(1);
        search->settings.strategy.symmetry = mode;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(lower(), (std::vector<double>{1, 0, 0, 0, 0}));
        EXPECT_EQ(search->settings.strategy.symmetry, mode);
    }
}

// x0 + ... + x4 >= 3 with at most one of them at 1 (every pair <= 1): the
// fixing x0 = 1 propagates every other column to 0 and the cover fails.
// The root is infeasible; nothing of the working bounds reaches the
// search domain.
TEST_F(SymmetryFixingPasses, AnInfeasibleCoverMarksTheRootInfeasible) {
    std::vector<SepRow> rows = {sum_row(5, 1, '>', 3)};
    for (int32_t a = 0; a < 5; a++)
        for (int32_t b = a + 1; b < 5; b++) rows.push_back({{a, b}, {1, 1}, '<', 1});
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, "BBBBB", rows));
    ASSERT_NO_FATAL_FAILURE(install_group(symmetric_group(5, 5)));
    ASSERT_FALSE(domain_is_infeasible(search->parts.implications->domain));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(node()->record->state, NODE_INFEASIBLE);
    EXPECT_EQ(lower(), std::vector<double>(5, 0.0));
    EXPECT_EQ(upper(), std::vector<double>(5, 1.0));
    EXPECT_EQ(search->symmetry.symmetry, nullptr);
}

// Sides that give no candidate: an unbounded column on the activity side,
// a raise below a fifth of the width; and the raise that is taken.
TEST_F(SymmetryFixingPasses, SidesWithoutACandidateChangeNothing) {
    struct Case {
        const char *name;
        SepRow row;
        double x0_lower;
    };
    // x0..x3 integers in [0, 10] of one orbit, y continuous in [0, inf).
    const Case cases[] = {
        {"x0 + ... + x3 >= 8: each reaches 2", sum_row(4, 1, '>', 8), 2},
        {"x0 + ... + x3 >= 4: a raise of 1 is below a fifth of 10", sum_row(4, 1, '>', 4), 0},
        {"x0 + ... + x3 + y >= 8 with y unbounded above",
         {{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '>', 8},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {10, 10, 10, 10, 1e100}, "IIIIC",
                                     {c.row, sum_row(4, 1, '<', 40), sum_row(4, 1, '>', 0)}));
        ASSERT_NO_FATAL_FAILURE(install_group(symmetric_group(5, 4)));
        set_passes(1);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(lower(), (std::vector<double>{c.x0_lower, 0, 0, 0, 0}));
        EXPECT_EQ(search->symmetry.symmetry == nullptr, c.x0_lower > 0);
    }
}

// 25 interchangeable binaries with x0 + ... + x24 >= 22: every fixing
// leaves the rest interchangeable, and 22 fixings end it, however many of
// them one pass makes under the group the detection finds.  The automatic
// setting fixes what 20 passes fix, no setting fixes more than 100 passes,
// and the fixed columns are the first ones.
TEST_F(SymmetryFixingPasses, EveryPassCountKeepsTheCoverFeasible) {
    std::vector<int32_t> fixed;
    for (int32_t passes : {1, 20, -1, 100}) {
        SCOPED_TRACE(::testing::Message() << "passes " << passes);
        ASSERT_NO_FATAL_FAILURE(load(std::vector<double>(25, 0.0), std::vector<double>(25, 1.0),
                                     std::string(25, 'B'), cover_rows(25, 22)));
        ASSERT_NO_FATAL_FAILURE(detect());
        set_passes(passes);
        ASSERT_EQ(run(), 0);
        const std::vector<double> l = lower();
        const int32_t k = raised();
        for (int32_t j = 0; j < 25; j++) EXPECT_EQ(l[j], j < k ? 1.0 : 0.0) << "column " << j;
        EXPECT_LE(k, 22);
        EXPECT_GE(k, 1);
        fixed.push_back(k);
    }
    EXPECT_LE(fixed[0], fixed[1]);
    EXPECT_EQ(fixed[2], fixed[1]);
    EXPECT_LE(fixed[1], fixed[3]);
    EXPECT_EQ(fixed[3], 22);
}

// Every failing allocation of the passes ends them with 10001, leaves the
// search domain as it was (the environment's teardown finds every block
// given back); the first run that
// gets all its memory fixes x0 and x1 as above.
using SymmetryFixingPassesMemory = StartedCountedEnvTest;

TEST_F(SymmetryFixingPassesMemory, FailedAllocationsLeaveTheDomainAlone) {
    TestMip m;
    m.obj.assign(5, 0.0);
    m.lb.assign(5, 0.0);
    m.ub.assign(5, 1.0);
    m.types.assign(5, 'B');
    for (const SepRow &r : cover_rows(5, 2)) m.rows.push_back({r.ind, r.val, r.sense, r.rhs});
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    bool succeeded = false;
    int failures = 0;
    {
        HandNode node(search->header.env, search, 0.0, true);
        for (int k = 0; k < 100000 && !succeeded; k++) {
            SCOPED_TRACE(::testing::Message() << "failing allocation " << k);
            MipSymmetry *r = make_group_record(search->header.env, symmetric_group(5, 5));
            ASSERT_NE(r, nullptr);
            mip_symmetry_drop(search);
            search->symmetry.symmetry = r;
            mip_symmetry_share_orbits(search);
            blocks.fail_after = k;
            SymmetryDetectRequest request;
            request.node = node.get();
            const int rc = symmetry_fixing_passes(node.get(), &request, &work);
            blocks.fail_after = -1;
            const double *l = mip_domain_lb(search);
            if (rc == 0) {
                EXPECT_EQ(std::vector<double>(l, l + 5), (std::vector<double>{1, 1, 0, 0, 0}));
                succeeded = true;
                break;
            }
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
            failures++;
            EXPECT_EQ(std::vector<double>(l, l + 5), std::vector<double>(5, 0.0));
            EXPECT_NE(node.get()->record->state, NODE_INFEASIBLE);
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 0);
    mip_free_search(model->env, &search);
    KSMfreemodel(model);
}

// Whole solves of the symmetric families with the passes off, automatic
// and five of them: the enumerated optimum (or infeasibility), the point
// feasible in the model as built, the bound below the objective.
class SymmetryFixingPassesSolves : public QuietEnvTest {};

TEST_F(SymmetryFixingPassesSolves, SymmetricFamiliesKeepTheirAnswers) {
    for (const SymmetricCase &c : symmetric_cases()) {
        for (int symmetry : {-1, 2}) {
            for (int passes : {-1, 0, 5}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", Symmetry " << symmetry
                                                  << ", fixing passes " << passes);
                ASSERT_EQ(KSMsetintparam(env, "Symmetry", symmetry), 0);
                ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMFIXPASSES", passes), 0);
                ASSERT_NO_FATAL_FAILURE(expect_symmetric_case_answer(env, &model, c));
            }
        }
    }
}

class SymmetryFixingPassesThreaded : public QuietEnvTest {
  protected:
    SymmetryFixingPassesThreaded() : QuietEnvTest(8) {}
};

TEST_F(SymmetryFixingPassesThreaded, RepeatedRunsRepeatTheirFigures) {
    for (const SymmetricCase &c : symmetric_cases()) {
        for (int passes : {-1, 5}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", fixing passes " << passes);
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMFIXPASSES", passes), 0);
            ASSERT_NO_FATAL_FAILURE(expect_symmetric_case_repeats(env, &model, c));
        }
    }
}

}  // namespace
