// The cliques of switching binaries that a search adds when it is made:
// two fixed-charge columns whose columns cancel outside their linking rows
// give y1 + y2 <= 1, but only when the pair costs nothing to lower, the
// types agree, and each binary can go down to 0 in its other rows.  A
// search over the fixed-charge model FC, where such a lock exists, keeps
// its optimum -108 with and without dual reductions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/fixed_charge_cliques.h"
#include "mip/search/mip_search.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// Columns x1, x2 (flows in [0, 10]) and their binaries y1, y2 (columns 2
// and 3), with x1 <= 10 y1, x2 <= 10 y2 and -x1 + x2 <= 5: the flows'
// columns cancel outside their linking rows.  Costs 3, -2, 1, 1.
TestMip opposite_pair() {
    TestMip m;
    m.obj = {3, -2, 1, 1};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, 10, 1, 1};
    m.types = {'C', 'C', 'B', 'B'};
    m.rows = {{{0, 2}, {1, -10}, '<', 0}, {{1, 3}, {1, -10}, '<', 0}, {{0, 1}, {-1, 1}, '<', 5}};
    return m;
}

// FC: min 3x1 - 2x2 + y1 + y2 - 100y3 with x1 <= 10y1, x2 <= 10y2,
// -x1 + x2 <= 5, y3 <= y1, y3 <= y2; optimum -108 at y = 1, x = (0, 5).
// With lock_rows_as_ge the last two rows read y1 - y3 >= 0, y2 - y3 >= 0.
TestMip model_fc(bool lock_rows_as_ge) {
    TestMip m;
    m.obj = {3, -2, 1, 1, -100};
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {10, 10, 1, 1, 1};
    m.types = {'C', 'C', 'B', 'B', 'B'};
    m.rows = {{{0, 2}, {1, -10}, '<', 0}, {{1, 3}, {1, -10}, '<', 0}, {{0, 1}, {-1, 1}, '<', 5}};
    if (lock_rows_as_ge) {
        m.rows.push_back({{2, 4}, {1, -1}, '>', 0});
        m.rows.push_back({{3, 4}, {1, -1}, '>', 0});
    } else {
        m.rows.push_back({{4, 2}, {1, -1}, '<', 0});
        m.rows.push_back({{4, 3}, {1, -1}, '<', 0});
    }
    m.expected = -108;
    return m;
}

class FixedChargeCliques : public QuietEnvTest {};

// Whether the search made over m holds the clique {y1, y2}.
void made_clique(KSMenv *env, const TestMip &m, int dual_reductions, bool *holds) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", dual_reductions), 0);
    WorkCounter work;
    MipSearch *search = nullptr;
    const int rc = create_search_over_copy(model, &work, &search);
    EXPECT_EQ(rc, 0);
    *holds = false;
    if (rc == 0 && search != nullptr) {
        *holds = clique_table_common_clique(search->parts.cliques[0], 2, 3, nullptr) >= 0;
        mip_free_search(search->header.env, &search);
    }
    KSMfreemodel(model);
}

TEST_F(FixedChargeCliques, ACliqueOnlyWhenLoweringBothPairsIsFree) {
    struct Case {
        const char *name;
        TestMip model;
        int dual_reductions;
        bool clique;
    };
    std::vector<Case> cases;
    cases.push_back({"opposite columns", opposite_pair(), 1, true});
    cases.push_back({"without dual reductions", opposite_pair(), 0, false});
    {
        TestMip m = opposite_pair();
        m.obj[1] = -4;  // the pair's cost 3 - 4 < 0
        cases.push_back({"negative pair cost", m, 1, false});
    }
    {
        TestMip m = opposite_pair();
        m.types[1] = 'I';
        cases.push_back({"continuous and integer", m, 1, false});
    }
    {
        TestMip m = opposite_pair();
        m.rows[2].val = {-1, -1};  // equal columns: the same sign
        cases.push_back({"equal columns", m, 1, false});
    }
    {
        TestMip m = opposite_pair();
        m.rows.push_back({{1}, {1}, '<', 8});  // x2 has one entry more
        cases.push_back({"an extra entry", m, 1, false});
    }
    {
        TestMip m = opposite_pair();
        m.q_col = {0};
        m.q_val = {1.0};
        cases.push_back({"quadratic objective", m, 1, false});
    }
    {
        // y1 also in a row that holds it up: y1 - z >= 0 with a binary z.
        TestMip m = opposite_pair();
        m.obj.push_back(-1), m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('B');
        m.rows.push_back({{2, 4}, {1, -1}, '>', 0});
        cases.push_back({"a lock on y1", m, 1, false});
    }
    {
        // y1 in a row it may leave freely: y1 + z <= 1.
        TestMip m = opposite_pair();
        m.obj.push_back(-1), m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('B');
        m.rows.push_back({{2, 4}, {1, 1}, '<', 1});
        cases.push_back({"no lock on y1", m, 1, true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool holds = false;
        ASSERT_NO_FATAL_FAILURE(made_clique(env, c.model, c.dual_reductions, &holds));
        EXPECT_EQ(holds, c.clique);
    }
}

// The cliques rest on a dual argument (some optimal solution keeps
// them), which lazy rows outside the relaxation, a search for many
// solutions or turned-off dual reductions do not allow.  The routine
// itself refuses then, whoever calls it: a search made under the condition
// holds no clique, and neither after a direct call.
TEST_F(FixedChargeCliques, NoCliquesWhereDualArgumentsAreBarred) {
    struct Case {
        const char *name;
        const char *param;  // set to value on the model's environment, or null
        int value;
        bool lazy_row;  // an extra row z + w <= 4 marked Lazy 1
    };
    const Case cases[] = {
        {"DualReductions 0", "DualReductions", 0, false},
        {"LazyConstraints 1", "LazyConstraints", 1, false},
        {"PoolSearchMode 2", "PoolSearchMode", 2, false},
        {"a lazy row", nullptr, 0, true},
        {"none of them", nullptr, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool allowed = c.param == nullptr && !c.lazy_row;
        TestMip m = opposite_pair();
        // Columns z, w of their own with a row z + w <= 4 leave the pair
        // alone.  (A lazy row of one entry would become a bound.)
        for (int k = 0; k < 2; k++)
            m.obj.push_back(0), m.lb.push_back(0), m.ub.push_back(5), m.types.push_back('C');
        m.rows.push_back({{4, 5}, {1, 1}, '<', 4});
        KSMmodel *model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        if (c.param != nullptr) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), c.param, c.value), 0);
        }
        if (c.lazy_row) {
            ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 3, 1), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        CliqueTable *table = search->parts.cliques[0];
        EXPECT_EQ(clique_table_common_clique(table, 2, 3, nullptr) >= 0, allowed);
        EXPECT_EQ(clique_opposite_fixed_charge(search, &work), 0);
        EXPECT_EQ(clique_table_common_clique(table, 2, 3, nullptr) >= 0, allowed);
        mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
    }
}

// Model FC in both forms of its lock rows, with dual reductions on and
// off and presolve off and on: the optimum -108 with a feasible point,
// the bound on the right side and the same figures from a second run.
TEST_F(FixedChargeCliques, ModelFcKeepsItsOptimum) {
    for (bool ge : {false, true}) {
        for (int dual : {1, 0}) {
            for (int presolve : {0, -1}) {
                SCOPED_TRACE(testing::Message() << "ge " << ge << " DualReductions " << dual
                                                << " Presolve " << presolve);
                ASSERT_EQ(KSMsetintparam(env, "DualReductions", dual), 0);
                const TestMip m = model_fc(ge);
                MipRunFigures first;
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
                MipRunFigures second;
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
                expect_same_run(first, second);
            }
        }
    }
}

}  // namespace
