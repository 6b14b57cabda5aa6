// Model-class predicates over hand-filled model data: the class table
// (IsMIP, IsQP, IsQCP, IsNLP and the driver predicates) and models without
// data.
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
    // The model is not loaded through the library: its magic, environment and data pointer are
    // filled in by hand, and both structs are plain fixture members. That is why TearDown frees
    // the environment and nothing else. A failed ASSERT_EQ here makes gtest skip the test body, so
    // no predicate runs on a half-built model.
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        model.magic = MODEL_MAGIC;
        model.env = env;
        model.data = &data;
        data.model_sense = 1;
        set_vars({0.0, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0});
        data.num_constrs = 1;
    }
    void TearDown() override { KSMfreeenv(env); }

    // The data hold raw pointers into the fixture's vectors, so arrays and counts are changed
    // together through this call. The pointers are taken after the moves because a move replaces
    // the vector's buffer, and an address read earlier would dangle. The four arguments need equal
    // length, since num_vars comes from the lower bounds alone.
    void set_vars(std::vector<double> l, std::vector<double> u, const std::string &types,
                  std::vector<double> c) {
        lb = std::move(l);
        ub = std::move(u);
        vtype = types;
        obj = std::move(c);
        data.num_vars = int(lb.size());
        data.lin.lb = lb.data();
        data.lin.ub = ub.data();
        data.lin.vtype = vtype.data();
        data.lin.obj = obj.data();
        data.num_int_vars = 0;
        data.num_bin_vars = 0;
        // A binary column counts in both totals: "BB" gives num_int_vars 2 and num_bin_vars 2,
        // "IC" gives 1 and 0, "BI" gives 2 and 1.
        for (char t : vtype) {
            if (t != 'C') data.num_int_vars++;
            if (t == 'B') data.num_bin_vars++;
        }
    }

    // Quadratic objective terms given by their coefficients; stored twice.
    void set_q(std::vector<int> r, std::vector<int> c, std::vector<double> coef) {
        // The number of terms comes from the coefficients, so the three vectors need equal length.
        // A coefficient of -2.0 is kept as -4.0 in q_val.
        q_row = std::move(r);
        q_col = std::move(c);
        q_val.clear();
        for (double v : coef) q_val.push_back(2.0 * v);
        data.num_qnzs = int(q_val.size());
        data.quad.q_row = q_row.data();
        data.quad.q_col = q_col.data();
        data.quad.q_val = q_val.data();
    }

    Env *env = nullptr;
    // Value-initialised, so counts and flags start at zero and pointers at null; a test sets just
    // the fields its case is about.
    ModelData data{};
    Model model{};
    std::vector<double> lb, ub, obj, q_val;
    std::vector<int> q_row, q_col;
    std::string vtype;
};

struct Predicate {
    const char *name;
    // The result is compared with exactly 0 or 1, so a predicate that answered with some other
    // nonzero value would fail.
    int (*fn)(const Model *);
};

// Shared by the class table and the test without data, so a predicate added here is run against
// every row at once and expected to be 0 wherever the row does not name it. The match goes by the
// string, so a row has to spell the name as it stands here.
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
    {"genconstrs", model_has_genconstrs},
    {"multi_scenario", model_is_multi_scenario},
};

struct ClassCase {
    const char *label;
    // The environment is passed as well because some classes hang on parameters and not on the
    // data, such as the forced QP, which leaves the model itself a plain LP.
    std::function<void(ModelData &, Env *)> setup;
    std::set<std::string> holds;  // every other predicate must be 0
};

TEST_F(ModelClassTest, ClassTable) {
    const ClassCase cases[] = {
        {"linear program", [](ModelData &, Env *) {}, {"continuous"}},
        {"one integer variable",
         [](ModelData &d, Env *) { d.num_int_vars = 1; },
         {"mip_like", "needs_mip_search"}},
        {"quadratic objective",
         [](ModelData &d, Env *) { d.num_qnzs = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qp", "q_objective"}},
        {"multiple objectives",
         [](ModelData &d, Env *) { d.multiobj_flag = 1; },
         {"mip_like", "needs_mip_search"}},
        {"scenarios",
         [](ModelData &d, Env *) { d.num_scenarios = 2; },
         {"mip_like", "needs_mip_search", "multi_scenario"}},
        {"scenario selectors only",
         [](ModelData &d, Env *) { d.scen.sel_count = 1; },
         {"continuous", "multi_scenario"}},
        {"SOS", [](ModelData &d, Env *) { d.num_sos = 1; }, {"mip_like", "needs_mip_search"}},
        {"convex piecewise-linear objective",
         [](ModelData &d, Env *) { d.pwl.aux_count = 2; },
         {"continuous"}},
        {"non-convex piecewise-linear objective",
         [](ModelData &d, Env *) {
             // The auxiliary count by itself leaves the model a continuous LP, as the row above
             // shows; it is the active flag that turns the same objective into a MIP.
             d.pwl.aux_count = 2;
             d.pwl.active = 1;
         },
         {"mip_like", "needs_mip_search"}},
        {"solved as MIP", [](ModelData &d, Env *) { d.as_mip = 1; }, {"continuous", "mip_like"}},
        {"non-convex",
         [](ModelData &d, Env *) { d.nonconvex_flag = 1; },
         {"continuous", "mip_like", "needs_mip_search"}},
        {"forced QP",
         [](ModelData &, Env *e) { e->pv.KEST_PAR_FORCEQP = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qp", "q_objective"}},
        {"forced SOCP",
         [](ModelData &, Env *e) { e->pv.KEST_PAR_FORCESOCP = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qcp", "pure_qcp", "q_or_nl_constraints"}},
        {"quadratic constraint and objective",
         [](ModelData &d, Env *) {
             // With a constraint in the quadratic part the model moves from QP to QCP: q_objective
             // still holds, qp no longer does.
             d.num_qconstrs = 1;
             d.num_qnzs = 3;
         },
         {"continuous", "quadratic_parts", "nonlinear", "q_objective", "qcp", "pure_qcp",
          "q_or_nl_constraints"}},
        {"cone",
         [](ModelData &d, Env *) { d.num_cones = 1; },
         {"continuous", "quadratic_parts", "nonlinear", "qcp", "pure_qcp", "q_or_nl_constraints"}},
        {"bilinear row",
         [](ModelData &d, Env *) { d.num_bilinear = 1; },
         {"continuous", "mip_like", "needs_mip_search", "quadratic_parts", "nonlinear", "qcp",
          "pure_qcp", "q_or_nl_constraints"}},
        {"norm-2 constraint with quadratic objective",
         [](ModelData &d, Env *) {
             // num_gen_constrs is the total and num_norm2_constrs counts a kind within it, so both
             // go up for one constraint. The general constraint ends "continuous", while the
             // norm-2 count makes the model a QCP.
             d.num_gen_constrs = 1;
             d.num_norm2_constrs = 1;
             d.num_qnzs = 1;
         },
         {"mip_like", "needs_mip_search", "quadratic_parts", "nonlinear", "q_objective", "qcp",
          "pure_qcp", "q_or_nl_constraints", "genconstrs"}},
        {"nonlinear objective set",
         [](ModelData &d, Env *) {
             // nl_objective needs both the size and the flag; the two rows further down that set
             // one of them without the other expect it to be 0. The quadratic term is there to
             // show that q_objective survives beside a nonlinear objective but qp does not.
             d.nl.obj_size = 4;
             d.nl.obj_set = 1;
             d.num_qnzs = 1;
         },
         {"continuous", "mip_like", "needs_mip_search", "quadratic_parts", "nonlinear",
          "q_objective", "q_or_nl_constraints", "nl_objective"}},
        {"nonlinear objective flag without size",
         [](ModelData &d, Env *) { d.nl.obj_set = 1; },
         {"continuous"}},
        {"nonlinear constraint",
         [](ModelData &d, Env *) { d.num_nl_constrs = 1; },
         {"continuous", "nl_constraints", "nonlinear", "q_or_nl_constraints"}},
        {"nonlinear constraints in the store, no objective term",
         [](ModelData &d, Env *) {
             // A size without obj_set is not a nonlinear objective, yet the model still needs the
             // MIP search, unlike the single nonlinear constraint in the row above.
             d.num_nl_constrs = 2;
             d.nl.obj_size = 9;
         },
         {"continuous", "mip_like", "needs_mip_search", "nl_constraints", "nonlinear",
          "q_or_nl_constraints"}},
        {"nonlinear function constraint",
         [](ModelData &d, Env *) {
             // qcp holds through the quadratic constraint, but pure_qcp does not, since a
             // nonlinear function constraint stands beside it.
             d.num_nlfunc = 1;
             d.num_qconstrs = 1;
         },
         {"continuous", "mip_like", "needs_mip_search", "nl_constraints", "quadratic_parts",
          "nonlinear", "qcp", "q_or_nl_constraints"}},
        {"function constraint, attribute 1",
         [](ModelData &d, Env *e) {
             // The parameter is put at 0 so that it cannot be the reason for the result: the
             // constraint's own attribute of 1 is enough to make it nonlinear.
             e->pv.FuncNonlinear = 0;
             d.num_gen_constrs = 1;
             d.num_func_constrs = 1;
             d.num_func_nonlinear = 1;
         },
         {"mip_like", "needs_mip_search", "nl_constraints", "nonlinear", "q_or_nl_constraints",
          "genconstrs"}},
        {"function constraint, attribute -1, parameter 1",
         [](ModelData &d, Env *e) {
             // num_func_default counts constraints whose attribute is -1 and which therefore
             // follow the parameter. With 1 the model is nonlinear; with 0, in the next row, the
             // same data give a plain MIP with a general constraint.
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
        // A member-wise copy is enough here: the pointers in it still lead into the fixture's
        // vectors, which no setup in this table reassigns. Restoring it at the end of the pass
        // keeps one row's counts out of the next.
        ModelData saved = data;
        // Parameters live in the environment and are not covered by the saved data. A new row that
        // changes a further parameter needs it saved here and put back below, or the rows after it
        // run with the changed value.
        int force_qp = env->pv.KEST_PAR_FORCEQP, force_socp = env->pv.KEST_PAR_FORCESOCP;
        int func_nonlinear = env->pv.FuncNonlinear;
        c.setup(data, env);
        for (const Predicate &p : PREDICATES) {
            int expected = c.holds.count(p.name) ? 1 : 0;
            // EXPECT and not ASSERT, so one wrong predicate does not hide the others and the
            // restore below is still reached.
            EXPECT_EQ(p.fn(&model), expected) << p.name;
        }
        data = saved;
        env->pv.KEST_PAR_FORCEQP = force_qp;
        env->pv.KEST_PAR_FORCESOCP = force_socp;
        env->pv.FuncNonlinear = func_nonlinear;
    }
}

TEST_F(ModelClassTest, MissingModelOrDataGivesZero) {
    // Magic and environment are valid, which leaves the null data pointer as the one thing missing
    // from this model.
    Model no_data{};
    no_data.magic = MODEL_MAGIC;
    no_data.env = env;
    for (const Predicate &p : PREDICATES) {
        EXPECT_EQ(p.fn(nullptr), 0) << p.name;
        EXPECT_EQ(p.fn(&no_data), 0) << p.name;
    }
}

// Whether the objective is bounded by the variable bounds, with the bound
// magnitude 1e30 as infinity: each case changes the two-column model.
TEST_F(ModelClassTest, ObjectiveBoundedByVariableBounds) {
    struct Case {
        const char *label;
        // The setup takes the whole fixture, since changing bounds or quadratic terms means
        // refilling its vectors through set_vars and set_q.
        std::function<void(ModelClassTest &)> setup;
        int bounded;
    };
    // The sense is 1, minimisation, so a positive cost improves towards the lower bound and a
    // negative one towards the upper. Cost 1 on [-1e30, 1] is thus unbounded, cost 1 on [0, 1e30]
    // is bounded, and cost -1 on that same interval is unbounded again. A lower bound of -1e29
    // still counts as finite.
    const Case cases[] = {
        {"finite bounds", [](ModelClassTest &) {}, 1},
        {"positive cost, lower bound infinite",
         [](ModelClassTest &t) { t.set_vars({-1e30, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0}); }, 0},
        {"positive cost, upper bound infinite",
         [](ModelClassTest &t) { t.set_vars({0.0, 0.0}, {1e30, 1.0}, "CC", {1.0, 1.0}); }, 1},
        {"negative cost, upper bound infinite",
         [](ModelClassTest &t) { t.set_vars({0.0, 0.0}, {1e30, 1.0}, "CC", {-1.0, 1.0}); }, 0},
        {"zero cost, both bounds infinite",
         [](ModelClassTest &t) { t.set_vars({-1e30, 0.0}, {1e30, 1.0}, "CC", {0.0, 1.0}); }, 1},
        {"bound below the infinity",
         [](ModelClassTest &t) { t.set_vars({-1e29, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0}); }, 1},
        {"integer column with an infinite improving bound",
         [](ModelClassTest &t) { t.set_vars({-1e30, 0.0}, {1.0, 1.0}, "IC", {1.0, 1.0}); }, 0},
        {"all columns binary",
         [](ModelClassTest &t) { t.set_vars({-1e30, 0.0}, {1.0, 1.0}, "BB", {1.0, 1.0}); }, 1},
        {"quadratic term on a free column",
         [](ModelClassTest &t) {
             // Both linear costs are zero, so the quadratic term on column 0, whose upper bound is
             // infinite, is the sole reason for the answer 0.
             t.set_vars({0.0, 0.0}, {1e30, 1.0}, "CC", {0.0, 0.0});
             t.set_q({0}, {0}, {1.0});
         },
         0},
        {"quadratic term on bounded columns",
         [](ModelClassTest &t) {
             // Column 1 is free but has neither a cost nor a quadratic term, so its bounds do not
             // matter; the term sits on column 0, which lies in [0, 1].
             t.set_vars({0.0, -1e30}, {1.0, 1e30}, "CC", {0.0, 0.0});
             t.set_q({0}, {0}, {1.0});
         },
         1},
        {"nonlinear objective",
         [](ModelClassTest &t) {
             // The bounds stay finite here: with a nonlinear objective the answer is 0 whatever
             // the columns look like.
             t.data.nl.obj_size = 3;
             t.data.nl.obj_set = 1;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The base model is rebuilt by hand and not from a saved copy of the data, because
        // set_vars replaces the vectors' buffers and a saved copy would point at the old ones.
        data.nl.obj_size = 0;
        data.nl.obj_set = 0;
        data.num_qnzs = 0;
        set_vars({0.0, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0});
        c.setup(*this);
        // The data change here without an update, which would drop the
        // kept answer.
        objective_bounded_cache_clear(&data);
        EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), c.bounded);
    }
    EXPECT_EQ(objective_bounded_by_var_bounds(nullptr, 1e30), 0);
}

// The kept answer holds for the infinity it was computed with: a bound of
// 1e40 is infinite against 1e30 and finite against 1e50, asked in turn.
TEST_F(ModelClassTest, ObjectiveBoundedAnswerIsKeptPerInfinity) {
    // The cache is deliberately not cleared between the calls. The second must not hand back the
    // first one's 0, and the third must not hand back the second one's 1.
    set_vars({-1e40, 0.0}, {1.0, 1.0}, "CC", {1.0, 1.0});
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 0);
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e50), 1);
    EXPECT_EQ(objective_bounded_by_var_bounds(&model, 1e30), 0);
}

// Through the public interface: a positive cost on a column without a
// lower bound leaves the objective unbounded; once the bound is made
// finite and the model updated, the answer is computed again.
TEST(ObjectiveBoundedUpdate, AnUpdateDropsTheKeptAnswer) {
    // This test needs a model made by the library, since the fixture's hand-filled one has no
    // pending changes that an update could apply.
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    const double obj[] = {1.0, 2.0}, lb[] = {-1e100, 0.0}, ub[] = {5.0, 5.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 2, obj, lb, ub, "IC", nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(objective_bounded_by_var_bounds(model, 1e30), 0);
    // The new bound is still pending after this call, so the next query sees -1e100; after the
    // update it sees -3, which is finite against 1e30.
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 0, -3.0), 0);
    // Before the update the data and the answer stay as they were.
    EXPECT_EQ(objective_bounded_by_var_bounds(model, 1e30), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(objective_bounded_by_var_bounds(model, 1e30), 1);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace

// A QUBO: binary columns, a quadratic objective and nothing else; every
// other part, and the switch that turns the class off, takes it away.
TEST_F(ModelClassTest, QuboNeedsBinaryColumnsAQuadraticObjectiveAndNothingElse) {
    // Builds the full QUBO again, parameter included, so it both sets up the base case and undoes
    // the previous change. The row count has to be cleared because SetUp leaves one constraint.
    auto qubo = [&] {
        set_vars({0.0, 0.0}, {1.0, 1.0}, "BB", {1.0, -1.0});
        set_q({0}, {1}, {-2.0});
        data.num_constrs = 0;
        data.num_sos = 0;
        data.num_qconstrs = 0;
        data.num_gen_constrs = 0;
        env->pv.KEST_PAR_QUBO = 1;
    };
    // The unchanged model is checked first; without that, the zeros expected below could come from
    // a base that was no QUBO to begin with.
    qubo();
    EXPECT_EQ(model_is_qubo(&model), 1);
    // Each entry spoils one condition. "BI" matters beside "BC" because both of its columns are
    // integer, so a test on the integer count alone would let it through; its binary count is 1 of
    // 2.
    const std::pair<const char *, std::function<void()>> breaks[] = {
        {"a row", [&] { data.num_constrs = 1; }},
        {"a continuous column", [&] { set_vars({0.0, 0.0}, {1.0, 1.0}, "BC", {1.0, -1.0}); }},
        {"an integer column", [&] { set_vars({0.0, 0.0}, {1.0, 3.0}, "BI", {1.0, -1.0}); }},
        {"no quadratic term", [&] { data.num_qnzs = 0; }},
        {"an SOS constraint", [&] { data.num_sos = 1; }},
        {"a quadratic constraint", [&] { data.num_qconstrs = 1; }},
        {"a general constraint", [&] { data.num_gen_constrs = 1; }},
        {"the class switched off", [&] { env->pv.KEST_PAR_QUBO = 0; }},
    };
    for (const auto &[label, change] : breaks) {
        SCOPED_TRACE(label);
        qubo();
        change();
        EXPECT_EQ(model_is_qubo(&model), 0);
    }
    EXPECT_EQ(model_is_qubo(nullptr), 0);
}
