// Binary columns complemented or split for symmetry: a balanced column
// equal to its own complement is split into x and x' tied by x + x' = 1, a
// column equal to an earlier one complemented is complemented (objective,
// coefficients and right-hand sides move; postsolve restores it through a
// REDREC_COL_AFFINE record), and models without such columns, with a
// quadratic objective or with primal-only records are left as they are.
// Allocation failures leave the model consistent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/symmetry/complement_binaries.h"
#include "runtime/env_array.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

struct Working {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
    explicit Working(const Model &m) { pm = small_mip::build(env.get(), m); }
    ~Working() { presolve_model_free(env.get(), &pm); }
};

// x0 and x1 binary with zero cost: x0 + x1 <= 1 and -x0 + x1 <= 0.  x0 is
// balanced and both rows read alike once it is turned where negative.
const Model kSelfComplement{{0, 0}, {1, 1}, {0, 0}, "BB", "<<", {1, 0},
                            {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 1, 1}}};
// min x0 - x1 with x0 - x1 <= 0: x1 read as 1 - x1 is x0.
const Model kComplemented{{0, 0}, {1, 1}, {1, -1}, "BB", "<", {0}, {{0, 0, 1}, {0, 1, -1}}};

TEST(ComplementBinaries, SplitsAColumnEqualToItsComplement) {
    Working run(kSelfComplement);
    ASSERT_NE(run.pm, nullptr);
    PresolveModel *pm = run.pm;
    ASSERT_EQ(0, presolve_complement_binaries(run.env.get(), pm));
    EXPECT_EQ(pm->load.symmetry_result, 1);
    ASSERT_EQ(pm->num_cols, 3);
    ASSERT_EQ(pm->num_rows, 3);
    EXPECT_EQ(pm->col_type[2], 'B');
    EXPECT_EQ(pm->col_lb[2], 0.0);
    EXPECT_EQ(pm->col_ub[2], 1.0);
    // x0 + x1 <= 1 stays; -x0 + x1 <= 0 becomes x' + x1 <= 1.
    EXPECT_EQ(small_mip::coef(pm, 0, 0), 1.0);
    EXPECT_EQ(small_mip::coef(pm, 0, 2), 0.0);
    EXPECT_EQ(small_mip::coef(pm, 1, 0), 0.0);
    EXPECT_EQ(small_mip::coef(pm, 1, 2), 1.0);
    EXPECT_EQ(small_mip::coef(pm, 1, 1), 1.0);
    EXPECT_EQ(pm->row_rhs[1], 1.0);
    // The tie row x0 + x' = 1.
    EXPECT_EQ(pm->row_sense[2], '=');
    EXPECT_EQ(pm->row_rhs[2], 1.0);
    EXPECT_EQ(small_mip::coef(pm, 2, 0), 1.0);
    EXPECT_EQ(small_mip::coef(pm, 2, 2), 1.0);
    EXPECT_EQ(pm->row_max_gap[2], 1.0);
    EXPECT_EQ(pm->row_min_gap[2], -1.0);
    // No record: x0 keeps its meaning.
    EXPECT_EQ(pm->reductions.records, nullptr);
    small_mip::expect_consistent(pm);
}

TEST(ComplementBinaries, ComplementsAColumnEqualToAnotherComplemented) {
    Working run(kComplemented);
    ASSERT_NE(run.pm, nullptr);
    PresolveModel *pm = run.pm;
    ASSERT_EQ(0, presolve_complement_binaries(run.env.get(), pm));
    EXPECT_EQ(pm->load.symmetry_result, 0);
    ASSERT_EQ(pm->num_cols, 2);
    // x0 - (1 - x1') <= 0: x0 + x1' <= 1, cost -1 + x1'.
    EXPECT_EQ(small_mip::coef(pm, 0, 0), 1.0);
    EXPECT_EQ(small_mip::coef(pm, 0, 1), 1.0);
    EXPECT_EQ(pm->row_rhs[0], 1.0);
    EXPECT_EQ(pm->col_obj[0], 1.0);
    EXPECT_EQ(pm->col_obj[1], 1.0);
    EXPECT_EQ(pm->obj_constant, -1.0);
    // The activity bounds stay the same distance from the moved rhs.
    EXPECT_EQ(pm->row_max_gap[0], 1.0);
    EXPECT_EQ(pm->row_min_gap[0], -1.0);
    ASSERT_NE(pm->reductions.records, nullptr);
    EXPECT_EQ(pm->reductions.records->type, REDREC_COL_AFFINE);
    small_mip::expect_consistent(pm);
}

TEST(ComplementBinaries, LeftAlone) {
    struct Case {
        const char *what;
        Model model;
        void (*setup)(Env *, PresolveModel *);
    };
    const Case cases[] = {
        {"every binary of class 1",
         {{0, 0}, {1, 1}, {1, 2}, "BB", "<", {1}, {{0, 0, 1}, {0, 1, 1}}},
         nullptr},
        {"a lone binary of cost -3 keeps its orientation",
         {{0}, {1}, {-3}, "B", "<", {1}, {{0, 0, 1}}},
         nullptr},
        {"quadratic objective", kComplemented,
         [](Env *env, PresolveModel *pm) {
             ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.diag, 0, pm->col_capacity));
         }},
        {"primal-only records", kComplemented,
         [](Env *, PresolveModel *pm) { pm->load.dual_postsolve_lost = 1; }},
        {"columns with structure flags", kSelfComplement,
         [](Env *, PresolveModel *pm) { pm->col_flags[0] = COLFLAG_SOS1; }},
        {"integer columns", {{0, 0}, {1, 1}, {1, -1}, "II", "<", {0}, {{0, 0, 1}, {0, 1, -1}}},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_NE(run.pm, nullptr);
        if (c.setup != nullptr) c.setup(run.env.get(), run.pm);
        const std::vector<double> rhs(run.pm->row_rhs, run.pm->row_rhs + run.pm->num_rows);
        const std::vector<double> obj(run.pm->col_obj, run.pm->col_obj + run.pm->num_cols);
        ASSERT_EQ(0, presolve_complement_binaries(run.env.get(), run.pm));
        EXPECT_EQ(run.pm->num_cols, int32_t(c.model.lb.size()));
        EXPECT_EQ(run.pm->num_rows, int32_t(c.model.rhs.size()));
        EXPECT_EQ(rhs, std::vector<double>(run.pm->row_rhs, run.pm->row_rhs + run.pm->num_rows));
        EXPECT_EQ(obj, std::vector<double>(run.pm->col_obj, run.pm->col_obj + run.pm->num_cols));
        EXPECT_EQ(run.pm->reductions.records, nullptr);
        EXPECT_EQ(run.pm->load.symmetry_result, 0);
    }
}

TEST(ComplementBinaries, AllocationFailures) {
    // Both rewrites in one model: columns 0, 1 as kSelfComplement, columns
    // 2, 3 as kComplemented.
    const Model both{{0, 0, 0, 0},
                     {1, 1, 1, 1},
                     {0, 0, 1, -1},
                     "BBBB",
                     "<<<",
                     {1, 0, 0},
                     {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 1, 1}, {2, 2, 1}, {2, 3, -1}}};
    small_mip::allocation_sweep(both, [](Env *env, PresolveModel *pm) {
        return presolve_complement_binaries(env, pm);
    });
}

}  // namespace
