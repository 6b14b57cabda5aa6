// Columns that some optimum has at a bound, made binaries.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/bound_to_binary.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.KEST_PAR_PREDUALCONVTOBIN = -1;
}

TEST(DualToBinary, WhichColumnsBecomeBinaries) {
    struct Case {
        const char *what;
        Model model;
        int param;
        std::vector<char> types;  // expected column types afterwards
    };
    // 0 <= x <= 50, cost -1, x - 50 y <= 0 with y binary.
    const Model switched{{0, 0}, {50, 1}, {-1, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -50}}};
    Model second_row = switched;
    second_row.lb.push_back(0);
    second_row.ub.push_back(10);
    second_row.obj.push_back(0);
    second_row.types += "C";
    second_row.sense += "<";
    second_row.rhs.push_back(30);
    second_row.entries.push_back({1, 0, 1});
    second_row.entries.push_back({1, 2, 1});
    // Two columns switched by one binary in rows of their own.
    const Model two_rows{{0, 0, 0}, {50, 50, 1}, {-1, -1, 0}, "CCB", "<<", {0, 0},
                       {{0, 0, 1}, {0, 2, -50}, {1, 1, 1}, {1, 2, -50}}};
    // 2 x1 + 2 x2 - 50 y <= 0: the other entries are not all binaries.
    const Model two_in_one{{0, 0, 0}, {25, 25, 1}, {-1, -1, 0}, "CCB", "<", {0},
                           {{0, 0, 2}, {0, 1, 2}, {0, 2, -50}}};
    // x in [3, 4] whose cost and row let it move down: range 1 left alone under the
    // default when the selected columns outnumber five times the integers.
    const Model range_one{{3}, {4}, {0}, "C", "<", {10}, {{0, 0, 1}}};
    const Case cases[] = {
        {"a switched column", switched, -1, {'B', 'B'}},
        // z (free to fall onto 0) becomes z = 10 z'.
        {"an unstructured row resists", second_row, -1, {'C', 'B', 'B'}},
        {"two columns, one switch", two_rows, -1, {'B', 'B', 'B'}},
        {"two columns in one row are no pattern", two_in_one, -1, {'C', 'C', 'B'}},
        {"range one left alone by default", range_one, -1, {'C'}},
        {"range one converted when asked", range_one, 1, {'B'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        env.get()->pv.KEST_PAR_PREDUALCONVTOBIN = c.param;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_dual_to_binary(pm, env.get(), pm->work), 0);
        for (size_t j = 0; j < c.types.size(); j++)
            EXPECT_EQ(pm->col_type[j], c.types[j]) << "column " << j;
        presolve_model_free(env.get(), &pm);
    }
}

TEST(DualToBinary, TheRewrite) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    const Model m{{0, 0}, {50, 1}, {-1, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -50}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_dual_to_binary(pm, env.get(), pm->work), 0);
    // x = 50 x': 50 x' - 50 y <= 0, cost -50.
    EXPECT_DOUBLE_EQ(small_mip::coef(pm, 0, 0), 50.0);
    EXPECT_DOUBLE_EQ(pm->col_obj[0], -50.0);
    EXPECT_EQ(pm->col_ub[0], 1.0);
    EXPECT_EQ(pm->load.num_binary, 2);
    ASSERT_NE(pm->reductions.records, nullptr);
    EXPECT_EQ(pm->reductions.records->type, REDREC_COL_AFFINE);
    presolve_model_free(env.get(), &pm);
}

TEST(DualToBinary, AllocationFailures) {
    const Model m{{0, 0, 0}, {50, 50, 1}, {-1, -1, 0}, "CCB", "<<", {0, 0},
                  {{0, 0, 1}, {0, 2, -50}, {1, 1, 1}, {1, 2, -50}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_dual_to_binary(pm, env, pm->work);
    });
}

}  // namespace
