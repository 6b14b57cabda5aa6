// Column singletons, empty and near-fixed columns, and rows made
// equalities, on small working models of the main presolve (linked form).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/singleton_cols.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Small {
    std::vector<double> lb, ub, obj;
    std::string types;  // one of C, B, I per column
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

void default_params(Env *env) {
    ParamValues &pv = env->pv;
    pv.FeasibilityTol = 1e-6;
    pv.OptimalityTol = 1e-6;
    pv.DualReductions = 1;
    pv.Presolve = -1;
    pv.KEST_PAR_PRESINGLECOL = -1;
    pv.KEST_PAR_AGGMULTLIMIT = 1e14;
}

// The model as the main presolve holds it: every row and column pending,
// the activities computed.
PresolveModel *build(Env *env, const Small &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = m.types.empty() ? 'C' : m.types[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

int count_records(const PresolveModel *pm, int32_t type) {
    int n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == type) n++;
    return n;
}

// The live coefficient of column j in row r, 0 when none.
double coef(const PresolveModel *pm, int32_t r, int32_t j) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column == j) return e->value;
    return 0.0;
}

// What one pass over the model leaves of column 0 and row 0.
struct SingletonCase {
    const char *what;
    Small model;
    int param;        // KEST_PAR_PRESINGLECOL
    int status;       // the pass's result
    int32_t col_len;  // of column 0 afterwards
    int32_t row_len;  // of row 0 afterwards (unused without rows)
    double constant;  // objective constant afterwards
    int substituted;  // REDREC_SUBST_COL records
};

TEST(SingletonCols, EachColumnStepOnATable) {
    const SingletonCase cases[] = {
        {"an empty free column without cost sits at 0",
         {{-INF}, {INF}, {0}, "C", {}, {}, {}}, -1, 0, -1, 0, 0.0, 0},
        {"an empty column with a cost sits at the bound it prefers",
         {{1}, {5}, {2}, "C", {}, {}, {}}, -1, 0, -1, 0, 2.0, 0},
        {"an empty column improving without bound is unbounded",
         {{0}, {INF}, {-1}, "C", {}, {}, {}}, -1, 5, 0, 0, 0.0, 0},
        {"crossed bounds are infeasible",
         {{3}, {1}, {0}, "C", {}, {}, {}}, -1, 3, 0, 0, 0.0, 0},
        // x + y + z = 6 with x free of cost 2: x = 6 - y - z, the constant
        // grows by 12 and the row leaves; y and z, empty now with cost -1,
        // go to their upper bounds 4.
        {"a free continuous singleton is substituted out",
         {{-INF, 0, 0}, {INF, 4, 4}, {2, 1, 1}, "CCC", {'='}, {6},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
         -1, 0, -3 - 0, -3, 12.0 - 8.0, 1},
        // 2x + 4y = 6, y integer: x = 3 - 2y stays integral.
        {"a free integer singleton over integral ratios is substituted",
         {{-INF, 0}, {INF, 5}, {0, 1}, "II", {'='}, {6}, {{0, 0, 2}, {0, 1, 4}}},
         -1, 0, -3, -3, 0.0, 1},
        // 4x + 2y = 6: x = 1.5 - y/2 is not integral.
        {"a free integer singleton over a fractional ratio stays",
         {{-INF, 0}, {INF, 5}, {0, 1}, "II", {'='}, {6}, {{0, 0, 4}, {0, 1, 2}}},
         -1, 0, 1, 2, 0.0, 0},
        // x in [0, 10] with x + y = 5, y in [1, 3]: the row keeps x in
        // [2, 4], within its bounds; y, empty with cost -1, goes to 3.
        {"an implied-free singleton is substituted out",
         {{0, 1}, {10, 3}, {1, 0}, "CC", {'='}, {5}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -3, -3, 5.0 - 3.0, 1},
        {"with KEST_PAR_PRESINGLECOL 0 a free singleton stays",
         {{-INF, 0, 0}, {INF, 4, 4}, {2, 1, 1}, "CCC", {'='}, {6},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
         0, 0, 1, 3, 0.0, 0},
        // x + y <= 10 with cost 1 on x in [0, 5]: dual fixing puts x at 0
        // (y's cost holds it against the row).
        {"a singleton of an inequality pushed by its cost is dual-fixed",
         {{0, 0}, {5, 20}, {1, -1}, "CC", {'<'}, {10}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -2, 1, 0.0, 0},
        {"with KEST_PAR_PRESINGLECOL 0 it is not even dual-fixed",
         {{0, 0}, {5, 20}, {1, -1}, "CC", {'<'}, {10}, {{0, 0, 1}, {0, 1, 1}}},
         0, 0, 1, 2, 0.0, 0},
        {"with KEST_PAR_PRESINGLECOL 1 an integer singleton stays",
         {{-INF, 0}, {INF, 5}, {0, 1}, "II", {'='}, {6}, {{0, 0, 2}, {0, 1, 4}}},
         1, 0, 1, 2, 0.0, 0},
        // x free below with cost -1 in x + y <= 4: the row is tight in
        // every optimum, x = 4 - y.
        {"a free singleton of a row its cost makes tight is substituted",
         {{-INF, 0}, {INF, 3}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -3, -3, -4.0, 1},
        {"bounds within 1e-10 fix the column",
         {{2, 0}, {2 + 1e-12, 3}, {1, -1}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -2, 1, 2.0, 0},
    };
    for (const SingletonCase &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        default_params(env.get());
        env.get()->pv.KEST_PAR_PRESINGLECOL = c.param;
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(c.status, presolve_singleton_cols(pm, env.get()));
        if (c.status == 3 || c.status == 5) {
            EXPECT_EQ(0, pm->infeas.col);
        }
        EXPECT_EQ(c.col_len, pm->col_len[0]);
        if (!c.model.rhs.empty()) {
            EXPECT_EQ(c.row_len, pm->row_len[0]);
        }
        EXPECT_NEAR(c.constant, pm->obj_constant, 1e-12);
        EXPECT_EQ(c.substituted, count_records(pm, REDREC_SUBST_COL));
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SingletonCols, SubstitutionMovesTheCostOntoTheRowsOtherColumns) {
    BudgetEnv env;
    default_params(env.get());
    // 2x + y - 3z = 4 with x free of cost 4: x = 2 - y/2 + 3z/2.  The
    // equality y + z = 3 keeps y and z where they are.
    PresolveModel *pm = build(env.get(), {{-INF, 0, 0},
                                          {INF, 5, 5},
                                          {4, 1, 1},
                                          "CCC",
                                          {'=', '='},
                                          {4, 3},
                                          {{0, 0, 2}, {0, 1, 1}, {0, 2, -3}, {1, 1, 1},
                                           {1, 2, 1}}});
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_singleton_cols(pm, env.get()));
    EXPECT_DOUBLE_EQ(8.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(0.0, pm->col_obj[0]);
    EXPECT_DOUBLE_EQ(1.0 - 2.0, pm->col_obj[1]);
    EXPECT_DOUBLE_EQ(1.0 + 6.0, pm->col_obj[2]);
    EXPECT_EQ(1, pm->col_len[1]);
    EXPECT_EQ(1, pm->col_len[2]);
    EXPECT_EQ(1, pm->counts.rows_removed);
    EXPECT_EQ(1, pm->counts.cols_removed);
    presolve_test::expect_linked_form_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

// A singleton without cost in an equality row that implies its upper
// bound but not its lower one: the column leaves at its lower bound and
// the row becomes the inequality x >= l turns into.
TEST(SingletonCols, EqualityRowImplyingOneBoundBecomesAnInequality) {
    struct Case {
        const char *what;
        double a;                  // x's coefficient in a x + y = 5
        double y_coef, rhs_after;  // the row y_coef y <= rhs_after
    };
    const Case cases[] = {
        // x = 5 - y >= 0: y <= 5.
        {"positive coefficient", 1.0, 1.0, 5.0},
        // x = y - 5 >= 0: y >= 5, held as -y <= -5.
        {"negative coefficient", -1.0, -1.0, -5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        default_params(env.get());
        // y's cost holds it against the row it is left in.
        PresolveModel *pm = build(env.get(), {{0, 0},
                                              {10, 10},
                                              {0, -c.a},
                                              "CC",
                                              {'='},
                                              {5},
                                              {{0, 0, c.a}, {0, 1, 1}}});
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_singleton_cols(pm, env.get()));
        EXPECT_EQ(-3, pm->col_len[0]);
        EXPECT_EQ(1, pm->row_len[0]);
        EXPECT_EQ('<', pm->row_sense[0]);
        EXPECT_DOUBLE_EQ(c.y_coef, coef(pm, 0, 1));
        EXPECT_DOUBLE_EQ(c.rhs_after, pm->row_rhs[0]);
        EXPECT_EQ(1, count_records(pm, REDREC_SUBST_COL));
        // The row stays, the column is gone.
        EXPECT_EQ(0, pm->counts.rows_removed);
        EXPECT_EQ(1, pm->counts.cols_removed);
        // The activity data follow the row: y in [0, 10].
        int32_t min_inf = 0, max_inf = 0;
        double min_sum = 0.0, max_sum = 0.0;
        presolve_row_activity_one(pm, INF, 0, &min_inf, &min_sum, &max_inf, &max_sum, nullptr);
        EXPECT_NEAR(min_sum - pm->row_rhs[0], pm->row_min_gap[0], 1e-12);
        EXPECT_NEAR(max_sum - pm->row_rhs[0], pm->row_max_gap[0], 1e-12);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SingletonCols, SubstitutionFactorsStayWithinTheLimit) {
    BudgetEnv env;
    default_params(env.get());
    env.get()->pv.KEST_PAR_AGGMULTLIMIT = 10.0;
    // x + 100 y = 5 would scale y by 100 into x.
    PresolveModel *pm = build(env.get(), {{-INF, 0},
                                          {INF, 1},
                                          {1, 0},
                                          "CC",
                                          {'='},
                                          {5},
                                          {{0, 0, 1}, {0, 1, 100}}});
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_singleton_cols(pm, env.get()));
    EXPECT_EQ(1, pm->col_len[0]);
    env.get()->pv.KEST_PAR_AGGMULTLIMIT = 1000.0;
    ASSERT_EQ(0, presolve_singleton_cols(pm, env.get()));
    EXPECT_EQ(-3, pm->col_len[0]);
    EXPECT_DOUBLE_EQ(100.0, pm->col_subst_max_factor[1]);
    presolve_model_free(env.get(), &pm);
}

// A long row over integer columns: the cached divisor decides, and only
// the column with the smallest coefficient can go.
TEST(SingletonCols, LongIntegerRowsUseTheirDivisor) {
    struct Case {
        const char *what;
        double x_coef;
        double rhs;
        bool substituted;
    };
    const Case cases[] = {
        {"the smallest coefficient, all multiples", 2.0, 24.0, true},
        {"a right-hand side off the multiple", 2.0, 23.0, false},
        {"not the smallest coefficient", 8.0, 24.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        default_params(env.get());
        Small m;
        m.types = std::string(12, 'I');
        m.lb.assign(12, 0.0);
        m.ub.assign(12, 1.0);
        m.obj.assign(12, 1.0);
        m.lb[0] = -INF;
        m.ub[0] = INF;
        m.obj[0] = 0.0;
        m.sense = {'='};
        m.rhs = {c.rhs};
        m.entries.push_back({0, 0, c.x_coef});
        for (int32_t k = 1; k < 12; k++) m.entries.push_back({0, k, 4.0});
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_singleton_cols(pm, env.get()));
        EXPECT_EQ(c.substituted, pm->col_len[0] < 0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SingletonCols, AllocationFailureLeavesTheColumnAsItWas) {
    const Small m{{-INF, 0, 0}, {INF, 4, 4}, {2, 1, 1}, "CCC", {'=', '<'}, {6, 3},
                  {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 2, 2}}};
    bool done = false;
    int failures = 0;
    for (long budget = 0; !done && budget < 200; budget++) {
        BudgetEnv env;
        default_params(env.get());
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_singleton_cols(pm, env.get());
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_LT(pm->col_len[0], 0);
        } else {
            ASSERT_EQ(10001, rc) << "budget " << budget;
            failures++;
            EXPECT_EQ(1, pm->col_len[0]);
            EXPECT_EQ(3, pm->row_len[0]);
            EXPECT_EQ(0.0, pm->obj_constant);
        }
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
}

// ---- Rows made equalities ----

struct EqualityCase {
    const char *what;
    Small model;
    std::vector<char> senses;  // every row's sense afterwards
};

TEST(RowsToEqualities, TheOnlyBlockingRowBecomesTight) {
    const EqualityCase cases[] = {
        // x with cost -1 goes up until x + y <= 4 stops it; -x + z <= 2 only
        // loosens.
        {"the one row blocking the way up",
         {{0, 0, 0}, {INF, 3, 3}, {-1, 0, 0}, "CCC", {'<', '<'}, {4, 2},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 2, 1}}},
         {'=', '<'}},
        {"a column with an equality row is left alone",
         {{0, 0, 0}, {INF, 3, 3}, {-1, 0, 0}, "CCC", {'<', '='}, {4, 2},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 2, 1}}},
         {'<', '='}},
        // x <= 2 stops x before x + y <= 4 can (y >= 0).
        {"the column's own bound blocks first",
         {{0, 0}, {2, 1}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         {'<'}},
        {"two rows block the way up",
         {{0, 0, 0}, {INF, 3, 3}, {-1, 0, 0}, "CCC", {'<', '<'}, {4, 5},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}}},
         {'<', '<'}},
        // A cost of 1 pushes x down until -x + z <= -1 stops it at
        // x = 1 + z, above its own bound 0.
        {"the one row blocking the way down",
         {{0, 0, 0}, {INF, 3, 3}, {1, 0, 0}, "CCC", {'<', '<'}, {4, -1},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 2, 1}}},
         {'<', '='}},
        {"an integer column over a fractional ratio",
         {{0, 0}, {INF, 3}, {-1, 0}, "II", {'<'}, {7}, {{0, 0, 2}, {0, 1, 3}}},
         {'<'}},
        {"an integer column over integral ratios",
         {{0, 0}, {INF, 3}, {-1, 0}, "II", {'<'}, {8}, {{0, 0, 2}, {0, 1, 4}}},
         {'='}},
        // Cost 0 opens both ways; the shorter row wins.
        {"both directions: the shorter row",
         {{-INF, 0, 0, 0}, {INF, 3, 3, 3}, {0, 0, 0, 0}, "CCCC", {'<', '<'}, {4, 2},
          {{0, 0, 1}, {0, 1, 1}, {0, 3, 1}, {1, 0, -1}, {1, 2, 1}}},
         {'<', '='}},
        {"both directions of equal length: the way up",
         {{-INF, 0, 0}, {INF, 3, 3}, {0, 0, 0}, "CCC", {'<', '<'}, {4, 2},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 2, 1}}},
         {'=', '<'}},
    };
    for (const EqualityCase &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        default_params(env.get());
        PresolveModel *pm = build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const std::vector<double> lb(pm->col_lb, pm->col_lb + pm->num_cols);
        const std::vector<double> ub(pm->col_ub, pm->col_ub + pm->num_cols);
        int made = 0;
        for (size_t r = 0; r < c.senses.size(); r++)
            made += c.senses[r] == '=' && c.model.sense[r] == '<';
        EXPECT_EQ(0, presolve_rows_to_equalities_pass(pm, env.get()));
        for (size_t r = 0; r < c.senses.size(); r++)
            EXPECT_EQ(c.senses[r], pm->row_sense[r]) << "row " << r;
        EXPECT_EQ(made, pm->counts.ineqs_to_eqs);
        // The main presolve never relaxes a bound for it.
        EXPECT_EQ(lb, std::vector<double>(pm->col_lb, pm->col_lb + pm->num_cols));
        EXPECT_EQ(ub, std::vector<double>(pm->col_ub, pm->col_ub + pm->num_cols));
        presolve_model_free(env.get(), &pm);
    }
}

}  // namespace

namespace {

// The parameters of the column singletons: their ranges, defaults and the
// messages of values outside them.
TEST(SingletonColsParams, RangesDefaultsAndMessages) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    int value = 0, lo = 0, hi = 0, def = 0;
    ASSERT_EQ(0, KSMgetintparaminfo(env, "KEST_PAR_PRESINGLECOL", &value, &lo, &hi, &def));
    EXPECT_EQ(-1, value);
    EXPECT_EQ(-1, lo);
    EXPECT_EQ(4, hi);
    EXPECT_EQ(-1, def);
    double dvalue = 0.0, dlo = 0.0, dhi = 0.0, ddef = 0.0;
    ASSERT_EQ(0, KSMgetdblparaminfo(env, "KEST_PAR_AGGMULTLIMIT", &dvalue, &dlo, &dhi, &ddef));
    EXPECT_EQ(1e14, dvalue);
    EXPECT_EQ(1.0, dlo);
    EXPECT_EQ(1e100, dhi);
    EXPECT_EQ(1e14, ddef);
    struct Case {
        int value;
        const char *message;
    };
    const Case cases[] = {
        {5, "Unable to set parameter KEST_PAR_PRESINGLECOL to value 5 (maximum is 4)"},
        {-2, "Unable to set parameter KEST_PAR_PRESINGLECOL to value -2 (minimum is -1)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetintparam(env, "KEST_PAR_PRESINGLECOL", c.value));
        EXPECT_STREQ(c.message, KSMgeterrormsg(env));
    }
    EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetdblparam(env, "KEST_PAR_AGGMULTLIMIT", 0.5));
    EXPECT_STREQ("Unable to set parameter KEST_PAR_AGGMULTLIMIT to value 0.5 (minimum is 1)",
                 KSMgeterrormsg(env));
    ASSERT_EQ(0, KSMgetintparam(env, "KEST_PAR_PRESINGLECOL", &value));
    EXPECT_EQ(-1, value);
    KSMfreeenv(env);
}

}  // namespace
