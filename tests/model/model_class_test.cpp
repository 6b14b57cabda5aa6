// Model-class predicates over hand-filled model data: the class table
// (IsMIP, IsQP, IsQCP, IsNLP and the driver predicates), the bound-only and
// QUBO tests, the complement symmetry of a QUBO objective and the cached
// bounded-objective test.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// A small model: two continuous variables in [0, 1] with costs 1 and one
// linear constraint.  Tests change counts, arrays and parameters from here.
class ModelClassTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        model.magic = MODEL_MAGIC;
        model.env = env;
        model.data = &data;
        data.model_sense = 1;
        data.cached_state = -1;
        set_vars({0.0, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0});
        data.num_constrs = 1;
    }
    void TearDown() override { KSMfreeenv(env); }

    void set_vars(std::vector<double> l, std::vector<double> u, const std::string &types,
                  std::vector<double> c) {
        lb = std::move(l);
        ub = std::move(u);
        vtype = types;
        obj = std::move(c);
        data.num_vars = int(lb.size());
        data.lb = lb.data();
        data.ub = ub.data();
        data.vtype = vtype.data();
        data.obj = obj.data();
        data.num_int_vars = 0;
        data.num_bin_vars = 0;
        for (char t : vtype) {
            if (t != 'C') data.num_int_vars++;
            if (t == 'B') data.num_bin_vars++;
        }
    }

    // Quadratic objective terms given by their coefficients; stored twice.
    void set_q(std::vector<int> r, std::vector<int> c, std::vector<double> coef) {
        q_row = std::move(r);
        q_col = std::move(c);
        q_val.clear();
        for (double v : coef) q_val.push_back(2.0 * v);
        data.num_qnzs = int(q_val.size());
        data.q_row = q_row.data();
        data.q_col = q_col.data();
        data.q_val = q_val.data();
    }

    Env *env = nullptr;
    ModelData data{};
    Model model{};
    std::vector<double> lb, ub, obj, q_val;
    std::vector<int> q_row, q_col;
    std::string vtype;
};

struct Predicate {
    const char *name;
    int (*fn)(const Model *);
};

const Predicate PREDICATES[] = {
    {"continuous", model_is_continuous},
    {"mip_like", model_is_mip_like},
    {"needs_mip_search", model_needs_mip_search},
    {"nl_constraints", model_has_nl_constraints},
    {"quadratic_parts", model_has_quadratic_parts},
    {"nonlinear", model_is_nonlinear},
    {"qp", model_is_qp},
    {"q_objective", model_has_q_objective},
    {"qcp", model_is_qcp},
    {"pure_qcp", model_is_pure_qcp},
    {"q_or_nl_constraints", model_has_q_or_nl_constraints},
    {"nl_objective", model_has_nl_objective},
    {"nl_objective_flag", model_nl_objective_flag},
    {"genconstrs", model_has_genconstrs},
    {"norm2", model_has_norm2_constrs},
    {"multi_scenario", model_is_multi_scenario},
};

struct ClassCase {
    const char *label;
    std::function<void(ModelData &, Env *)> setup;
    std::set<std::string> holds;  // every other predicate must be 0
};

TEST_F(ModelClassTest, ClassTable) {
    const ClassCase cases[] = {
        {"linear program", [](ModelData &, Env *) {}, {"continuous"}},
        {"one integer variable", [](ModelData &d, Env *) { d.num_int_vars = 1; },
         {"mip_like", "needs_mip_search"}},
        {"quadratic objective",
         [](ModelData &d, Env *) { d.num_qnzs = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qp", "q_objective"}},
        {"multiple objectives", [](ModelData &d, Env *) { d.multiobj_flag = 1; },
         {"mip_like", "needs_mip_search"}},
        {"scenarios", [](ModelData &d, Env *) { d.num_scenarios = 2; },
         {"mip_like", "needs_mip_search", "multi_scenario"}},
        {"scenario selectors only", [](ModelData &d, Env *) { d.scen_sel_count = 1; },
         {"continuous", "multi_scenario"}},
        {"SOS", [](ModelData &d, Env *) { d.num_sos = 1; }, {"mip_like", "needs_mip_search"}},
        {"piecewise-linear objective", [](ModelData &d, Env *) { d.pwl_aux_count = 2; },
         {"mip_like", "needs_mip_search"}},
        {"solved as MIP", [](ModelData &d, Env *) { d.as_mip = 1; }, {"continuous", "mip_like"}},
        {"non-convex", [](ModelData &d, Env *) { d.nonconvex_flag = 1; },
         {"continuous", "mip_like", "needs_mip_search"}},
        {"forced QP", [](ModelData &, Env *e) { e->pv.KEST_PAR_FORCEQP = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qp", "q_objective"}},
        {"forced SOCP", [](ModelData &, Env *e) { e->pv.KEST_PAR_FORCESOCP = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qcp", "pure_qcp",
          "q_or_nl_constraints"}},
        {"quadratic constraint and objective",
         [](ModelData &d, Env *) {
             d.num_qconstrs = 1;
             d.num_qnzs = 3;
         },
         {"continuous", "quadratic_parts", "nonlinear", "q_objective", "qcp", "pure_qcp",
          "q_or_nl_constraints"}},
        {"cone", [](ModelData &d, Env *) { d.num_cones = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qcp", "pure_qcp",
          "q_or_nl_constraints"}},
        {"bilinear row", [](ModelData &d, Env *) { d.num_bilinear = 1; },
         {"continuous", "mip_like", "needs_mip_search", "quadratic_parts", "nonlinear", "qcp",
          "pure_qcp", "q_or_nl_constraints"}},
        {"norm-2 constraint with quadratic objective",
         [](ModelData &d, Env *) {
             d.num_gen_constrs = 1;
             d.num_norm2_constrs = 1;
             d.num_qnzs = 1;
         },
         {"mip_like", "needs_mip_search", "quadratic_parts", "nonlinear", "q_objective", "qcp",
          "pure_qcp", "q_or_nl_constraints", "genconstrs", "norm2"}},
        {"nonlinear objective set",
         [](ModelData &d, Env *) {
             d.nl_obj_size = 4;
             d.nl_obj_set = 1;
             d.num_qnzs = 1;
         },
         {"continuous", "mip_like", "needs_mip_search", "quadratic_parts", "nonlinear",
          "q_objective", "q_or_nl_constraints", "nl_objective", "nl_objective_flag"}},
        {"nonlinear objective flag without size", [](ModelData &d, Env *) { d.nl_obj_set = 1; },
         {"continuous"}},
        {"nonlinear constraint", [](ModelData &d, Env *) { d.num_nl_constrs = 1; },
         {"continuous", "nl_constraints", "nonlinear", "q_or_nl_constraints"}},
        {"nonlinear function constraint",
         [](ModelData &d, Env *) {
             d.num_nlfunc = 1;
             d.num_qconstrs = 1;
         },
         {"continuous", "mip_like", "needs_mip_search", "nl_constraints", "quadratic_parts",
          "nonlinear", "qcp", "q_or_nl_constraints"}},
        {"function constraint, attribute 1",
         [](ModelData &d, Env *e) {
             e->pv.FuncNonlinear = 0;
             d.num_gen_constrs = 1;
             d.num_func_constrs = 1;
             d.num_func_nonlinear = 1;
         },
         {"mip_like", "needs_mip_search", "nl_constraints", "nonlinear", "q_or_nl_constraints",
          "genconstrs"}},
        {"function constraint, attribute -1, parameter 1",
         [](ModelData &d, Env *e) {
             e->pv.FuncNonlinear = 1;
             d.num_gen_constrs = 1;
             d.num_func_constrs = 1;
             d.num_func_default = 1;
         },
         {"mip_like", "needs_mip_search", "nl_constraints", "nonlinear", "q_or_nl_constraints",
          "genconstrs"}},
        {"function constraint, attribute -1, parameter 0",
         [](ModelData &d, Env *e) {
             e->pv.FuncNonlinear = 0;
             d.num_gen_constrs = 1;
             d.num_func_constrs = 1;
             d.num_func_default = 1;
         },
         {"mip_like", "needs_mip_search", "genconstrs"}},
        {"NL general constraint",
         [](ModelData &d, Env *) {
             d.num_gen_constrs = 1;
             d.num_nl_genconstrs = 1;
         },
         {"mip_like", "needs_mip_search", "nl_constraints", "nonlinear", "q_or_nl_constraints",
          "genconstrs"}},
    };

    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.label);
        ModelData saved = data;
        int force_qp = env->pv.KEST_PAR_FORCEQP, force_socp = env->pv.KEST_PAR_FORCESOCP;
        int func_nonlinear = env->pv.FuncNonlinear;
        c.setup(data, env);
        for (const Predicate &p : PREDICATES) {
            int expected = c.holds.count(p.name) ? 1 : 0;
            EXPECT_EQ(p.fn(&model), expected) << p.name;
        }
        data = saved;
        env->pv.KEST_PAR_FORCEQP = force_qp;
        env->pv.KEST_PAR_FORCESOCP = force_socp;
        env->pv.FuncNonlinear = func_nonlinear;
    }
}

TEST_F(ModelClassTest, MissingModelOrDataGivesZero) {
    Model no_data{};
    no_data.magic = MODEL_MAGIC;
    no_data.env = env;
    for (const Predicate &p : PREDICATES) {
        EXPECT_EQ(p.fn(nullptr), 0) << p.name;
        EXPECT_EQ(p.fn(&no_data), 0) << p.name;
    }
    EXPECT_EQ(model_is_bound_only(nullptr), 0);
    EXPECT_EQ(model_is_qubo(&no_data), 0);
    EXPECT_EQ(objective_bounded_by_var_bounds(nullptr, 1e30), 0);
    EXPECT_EQ(objective_bounded_by_var_bounds(&no_data, 1e30), 0);
    int out = 7;
    EXPECT_EQ(qubo_complement_symmetric(&no_data, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(qubo_complement_symmetric(&model, nullptr), ERR_NULL_ARGUMENT);
}

TEST_F(ModelClassTest, BoundOnly) {
    EXPECT_EQ(model_is_bound_only(&model), 0);  // one linear constraint
    data.num_constrs = 0;
    EXPECT_EQ(model_is_bound_only(&model), 1);

    ub[1] = -1e-11;  // lb - 1e-10 <= ub still holds
    EXPECT_EQ(model_is_bound_only(&model), 1);
    ub[1] = -1e-9;
    EXPECT_EQ(model_is_bound_only(&model), 0);
    ub[1] = 1.0;

    data.num_qnzs = 2;  // a quadratic objective is no constraint
    EXPECT_EQ(model_is_bound_only(&model), 1);
    data.num_qnzs = 0;

    env->pv.KEST_PAR_FORCESOCP = 1;
    EXPECT_EQ(model_is_bound_only(&model), 0);
    env->pv.KEST_PAR_FORCESOCP = 0;
    data.nl_obj_size = 1;
    EXPECT_EQ(model_is_bound_only(&model), 0);
    data.nl_obj_size = 0;

    set_vars({}, {}, "", {});
    data.lb = data.ub = nullptr;
    EXPECT_EQ(model_is_bound_only(&model), 1);  // no variables
}

TEST_F(ModelClassTest, Qubo) {
    data.num_constrs = 0;
    set_vars({0, 0}, {1, 1}, "BB", {0, 0});
    set_q({0}, {1}, {1.0});
    EXPECT_EQ(model_is_qubo(&model), 1);

    env->pv.KEST_PAR_QUBO = 0;
    EXPECT_EQ(model_is_qubo(&model), 0);
    env->pv.KEST_PAR_QUBO = 1;

    // Integer variables qualify only within [0, 1].
    set_vars({0, 0}, {1, 1}, "BI", {0, 0});
    EXPECT_EQ(model_is_qubo(&model), 1);
    ub[1] = 2;
    EXPECT_EQ(model_is_qubo(&model), 0);
    set_vars({0, 0}, {1, 1}, "BC", {0, 0});
    EXPECT_EQ(model_is_qubo(&model), 0);

    set_vars({0, 0}, {1, 1}, "BB", {0, 0});
    int ModelData::*blockers[] = {&ModelData::num_constrs, &ModelData::num_sos,
                                  &ModelData::num_qconstrs, &ModelData::num_bilinear,
                                  &ModelData::num_nlfunc, &ModelData::num_gen_constrs};
    for (int ModelData::*member : blockers) {
        data.*member = 1;
        EXPECT_EQ(model_is_qubo(&model), 0);
        data.*member = 0;
    }
    data.num_qnzs = 0;
    EXPECT_EQ(model_is_qubo(&model), 0);
}

TEST_F(ModelClassTest, QuboComplementSymmetry) {
    data.num_constrs = 0;
    struct Case {
        const char *label;
        std::vector<double> obj;
        double obj_con;
        int sense;
        std::vector<int> r, c;
        std::vector<double> coef;
        int symmetric;
    };
    const Case cases[] = {
        {"x0 x1 - x0/2 - x1/2", {-0.5, -0.5}, 0.0, 1, {0}, {1}, {1.0}, 1},
        {"x0 x1 alone", {0.0, 0.0}, 0.0, 1, {0}, {1}, {1.0}, 0},
        {"the constant plays no part", {-0.5, -0.5}, 42.0, 1, {0}, {1}, {1.0}, 1},
        {"maximization, stored negated", {0.5, 0.5}, 0.0, -1, {0}, {1}, {-1.0}, 1},
        {"x0 x1 + x0", {1.0, 0.0}, 0.0, 1, {0}, {1}, {1.0}, 0},
        {"x0^2 - x0 vanishes on 0/1 points", {-1.0, 0.0}, 0.0, 1, {0}, {0}, {1.0}, 1},
        {"x0^2 alone", {0.0, 0.0}, 0.0, 1, {0}, {0}, {1.0}, 0},
        {"x0 x1 - x0 x1 cancels", {0.0, 0.0}, 0.0, 1, {0, 1}, {1, 0}, {1.0, -1.0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_vars({0, 0}, {1, 1}, "BB", c.obj);
        data.obj_con = c.obj_con;
        data.model_sense = c.sense;
        set_q(c.r, c.c, c.coef);
        int out = -1;
        EXPECT_EQ(qubo_complement_symmetric(&model, &out), 0);
        EXPECT_EQ(out, c.symmetric);
    }

    // Not a QUBO: out 0 without looking at the objective.
    set_vars({0, 0}, {1, 1}, "BB", {-0.5, -0.5});
    set_q({0}, {1}, {1.0});
    data.num_constrs = 1;
    int out = -1;
    EXPECT_EQ(qubo_complement_symmetric(&model, &out), 0);
    EXPECT_EQ(out, 0);
}

TEST_F(ModelClassTest, QuboComplementSymmetryOutOfMemory) {
    data.num_constrs = 0;
    set_vars({0, 0}, {1, 1}, "BB", {-0.5, -0.5});
    set_q({0}, {1}, {1.0});
    ASSERT_EQ(mutex_create(&env->master->mem_count_lock), 0);  // count memory, as a start does
    env->pv.MemLimit = 1e-12;  // no block fits
    int out = -1;
    EXPECT_EQ(qubo_complement_symmetric(&model, &out), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, 0);
    env->pv.MemLimit = 1e100;
}

TEST_F(ModelClassTest, ObjectiveBoundedByVarBounds) {
    const double inf = 1e30;
    struct Case {
        const char *label;
        std::function<void(ModelClassTest &)> setup;
        int bounded;
    };
    const Case cases[] = {
        {"finite bounds", [](ModelClassTest &) {}, 1},
        {"positive cost, lower bound -infinity",
         [](ModelClassTest &t) { t.lb[0] = -1e30; }, 0},
        {"positive cost, upper bound +infinity", [](ModelClassTest &t) { t.ub[0] = 1e30; }, 1},
        {"negative cost, upper bound +infinity",
         [](ModelClassTest &t) {
             t.obj[1] = -1;
             t.ub[1] = 1e30;
         },
         0},
        {"zero cost, free variable",
         [](ModelClassTest &t) {
             t.obj[1] = 0;
             t.lb[1] = -1e30;
             t.ub[1] = 1e30;
         },
         1},
        {"bounds below the given infinity count as finite",
         [](ModelClassTest &t) { t.lb[0] = -1e20; }, 1},
        {"binary variables are skipped",
         [](ModelClassTest &t) {
             t.set_vars({-1e30, 0}, {1, 1e30}, "BC", {1, 0});
         },
         1},
        {"all binary", [](ModelClassTest &t) { t.set_vars({-1e30}, {1e30}, "B", {1}); }, 1},
        {"no type array: every variable counts",
         [](ModelClassTest &t) {
             t.set_vars({-1e30, 0}, {1, 1}, "IC", {1, 0});
             t.data.vtype = nullptr;
             t.data.num_bin_vars = 0;
         },
         0},
        {"quadratic term on an unbounded variable",
         [](ModelClassTest &t) {
             t.obj[1] = 0;
             t.ub[1] = 1e30;
             t.set_q({0}, {1}, {1.0});
         },
         0},
        {"quadratic term on a binary unbounded variable",
         [](ModelClassTest &t) {
             t.set_vars({0, 0}, {1, 1e30}, "CB", {1, 0});
             t.set_q({0}, {1}, {1.0});
         },
         1},
        {"nonlinear objective",
         [](ModelClassTest &t) {
             t.data.nl_obj_size = 3;
             t.data.nl_obj_set = 1;
         },
         0},
        {"nonlinear objective not set",
         [](ModelClassTest &t) { t.data.nl_obj_size = 3; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        set_vars({0.0, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0});
        set_q({}, {}, {});
        data.nl_obj_size = 0;
        data.nl_obj_set = 0;
        data.cached_state = -1;
        c.setup(*this);
        EXPECT_EQ(objective_bounded_by_var_bounds(&model, inf), c.bounded);
        EXPECT_EQ(data.cached_state, c.bounded);
    }
}

TEST_F(ModelClassTest, ObjectiveBoundedPiecewiseLinear) {
    // Variable 0 has slopes {-1, 2}, variable 1 {3}.
    std::vector<int> beg = {0, 2}, count = {2, 1};
    std::vector<double> slopes = {-1.0, 2.0, 3.0};
    obj[0] = obj[1] = 0.0;
    data.pwl_aux_count = 1;
    data.pwl_slope_beg = beg.data();
    data.pwl_slope_count = count.data();
    data.pwl_slopes = slopes.data();
    struct Case {
        double lb0, ub0, lb1, ub1;
        int bounded;
    };
    const Case cases[] = {
        {0, 1, 0, 1, 1},
        {-1e30, 1, 0, 1, 1},   // first slope of variable 0 is negative
        {0, 1e30, 0, 1, 1},    // last slope of variable 0 is positive
        {0, 1, -1e30, 1, 0},   // first slope of variable 1 is positive
        {0, 1, 0, 1e30, 1},
    };
    for (const Case &c : cases) {
        lb[0] = c.lb0, ub[0] = c.ub0, lb[1] = c.lb1, ub[1] = c.ub1;
        data.cached_state = -1;
        EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), c.bounded)
            << c.lb0 << " " << c.ub0 << " " << c.lb1 << " " << c.ub1;
    }
    slopes[1] = -2.0;  // variable 0 keeps improving upwards
    ub[0] = 1e30;
    data.cached_state = -1;
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 0);
}

// The answer is cached, 0 as well as 1, until a structural update clears it.
TEST_F(ModelClassTest, ObjectiveBoundedAnswerIsCached) {
    lb[0] = -1e30;
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 0);
    lb[0] = 0.0;  // changed behind the cache's back
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 0);
    data.cached_state = -1;  // what the update does
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 1);
    lb[0] = -1e30;
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 1);
}

}  // namespace
