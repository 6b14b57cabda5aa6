// Root structure detection on small models: the working types and bounds
// that implied-integer detection gives columns and row slacks, with and
// without dual reductions; the equation-relaxed and slack-relaxed types.
#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "mip/propagation/root_structure.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model_search_fixture.h"
#include "runtime/work.h"

namespace {

// Global bounds over columns and row slacks as the search domain starts
// them: the model's column bounds; a '<' slack in [0, inf), a '>' slack in
// (-inf, 0], an '=' slack at 0.
struct GlobalBounds {
    std::vector<double> lower, upper;
};

GlobalBounds root_bounds(const Model *model) {
    const ModelData *d = model->data;
    GlobalBounds g;
    for (int32_t j = 0; j < d->num_vars; j++) {
        g.lower.push_back(d->lin.lb[j]);
        g.upper.push_back(d->lin.ub[j]);
    }
    for (int32_t r = 0; r < d->num_constrs; r++) {
        // A '>' row stored negated holds as a '<' row.
        const char s = d->lin.sense[r] == '>' && d->rows_negated != 0 ? '<' : d->lin.sense[r];
        g.lower.push_back(s == '<' || s == '=' ? 0.0 : -1e30);
        g.upper.push_back(s == '>' || s == '=' ? 0.0 : 1e30);
    }
    return g;
}

class RootStructure : public ModelSearchTest {
  protected:
    // Runs implied-integer detection on the last build; the working types
    // as a string over columns and slacks.
    std::string detect(int32_t dual_reductions = 1, int32_t submip_level = 0) {
        bounds = root_bounds(model);
        RootStructureSettings s;
        s.dual_reductions = dual_reductions;
        s.submip_level = submip_level;
        WorkCounter work;
        work_counter_init(&work, 0);
        EXPECT_EQ(detect_implied_integers(search(), &s, bounds.lower.data(), bounds.upper.data(),
                                          &work),
                  0);
        const int32_t total = model->data->num_vars + model->data->num_constrs;
        return std::string(search()->copies.var_types.data(), total);
    }
    // Runs the network pass over the bounds of the last detect(); the
    // network-implied types it left on the search (empty: none made).
    const EnvArray<char> &network_pass() {
        WorkCounter work;
        work_counter_init(&work, 0);
        EXPECT_EQ(detect_network_integers(search(), bounds.lower.data(), bounds.upper.data(),
                                          &work),
                  0);
        return search()->copies.network_implied_types;
    }
    GlobalBounds bounds;
};

struct ImpliedCase {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string types;
    std::vector<TestRow> rows;
    int32_t dual_reductions;
    std::string expected_types;  // columns, then slacks
    std::vector<double> expected_lower, expected_upper;  // columns, then slacks
};

TEST_F(RootStructure, WorkingTypesAndRoundedBoundsOfSmallModels) {
    const double inf = 1e30;
    const std::vector<ImpliedCase> cases = {
        // x + 2y + 3z = 7 with y, z integer: x is integral, its bounds
        // rounded inward.
        {"equation of integers", {1, 1, 1}, {0.5, 0, 0}, {10.7, 5, 5}, "CII",
         {{{0, 1, 2}, {1, 2, 3}, '=', 7}}, 1, "IIII", {1, 0, 0, 0}, {10, 5, 5, 0}},
        // 2x + 3y = 5: 5 / 2 is not integral.
        {"fractional ratio", {1, 1}, {0, 0}, {10, 5}, "CI", {{{0, 1}, {2, 3}, '=', 5}}, 1,
         "CIC", {0, 0, 0}, {10, 5, 0}},
        // A chain: y + 2z = 4 makes y integral, then x + y = 3 makes x.
        {"chain of equations", {0, 0, 0}, {0, 0, 0}, {3.5, 4.5, 2}, "CCI",
         {{{0, 1}, {1, 1}, '=', 3}, {{1, 2}, {1, 2}, '=', 4}}, 1, "IIIII", {0, 0, 0, 0, 0},
         {3, 4, 2, 0, 0}},
        // Objective 0, lower bound 0, x the only continuous column of a '<'
        // row with integral ratios: rounding down keeps an optimum, and
        // the row's slack is integral then.
        {"dual rounding", {0, 1}, {0, 0}, {2.5, 4}, "CI", {{{0, 1}, {1, 1}, '<', 4}}, 1, "III",
         {0, 0, 0}, {2, 4, 4}},
        // The same row written as -x - y >= -4.
        {"dual rounding, '>' row", {0, 1}, {0, 0}, {2.5, 4}, "CI", {{{0, 1}, {-1, -1}, '>', -4}},
         1, "III", {0, 0, 0}, {2, 4, 4}},
        // The same without dual reductions: x stays continuous.
        {"no dual reductions", {0, 1}, {0, 0}, {2.5, 4}, "CI", {{{0, 1}, {1, 1}, '<', 4}}, 0,
         "CIC", {0, 0, 0}, {2.5, 4, 4}},
        // The objective pushes x up against a row with a fractional ratio.
        {"pushed against a fractional row", {-1, 0}, {0, 0}, {10, 5}, "CI",
         {{{0, 1}, {0.3, 1}, '<', 3}}, 1, "CIC", {0, 0, 0}, {10, 5, 3}},
        // x + y + z <= 2 with x, y continuous, pushed up against the row by
        // the objective: no rounding holds, but the row's continuous part
        // has unit coefficients and integral ratios, and x, y lie in no
        // other such row, so both have integral optima.
        {"unit row", {-1, -1, 0}, {0, 0, 0}, {1, 1, 1}, "CCI", {{{0, 1, 2}, {1, 1, 1}, '<', 2}},
         1, "BBIC", {0, 0, 0, 0}, {1, 1, 1, 2}},
        // x in a second such row with w: it is in two, neither row counts.
        {"column in two unit rows", {-1, -1, 0, -1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "CCIC",
         {{{0, 1, 2}, {1, 1, 1}, '<', 2}, {{0, 3}, {1, 1}, '<', 1}}, 1, "CCICCC",
         {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 2, 1}},
        // x + y + z = 3 with x, y single-entry columns of integral
        // objective: their optimum is integral for every integral z.
        {"integral objective", {-1, 1, 0}, {0, 0, 0}, {3, 3, 3}, "CCI",
         {{{0, 1, 2}, {1, 1, 1}, '=', 3}}, 1, "IIII", {0, 0, 0, 0}, {3, 3, 3, 0}},
        // The same with a fractional objective coefficient: nothing.
        {"fractional objective", {-1.5, 1, 0}, {0, 0, 0}, {3, 3, 3}, "CCI",
         {{{0, 1, 2}, {1, 1, 1}, '=', 3}}, 1, "CCIC", {0, 0, 0, 0}, {3, 3, 3, 0}},
        // An all-integer row 2x + 3y <= 10 with minimum activity 9: its slack
        // is in [0, 1] and binary.
        {"binary slack", {1, 1}, {3, 1}, {5, 5}, "II", {{{0, 1}, {2, 3}, '<', 10}}, 1, "IIB",
         {3, 1, 0}, {5, 5, 1}},
        // A fractional coefficient keeps the slack continuous.
        {"fractional slack", {1, 1}, {0, 0}, {5, 5}, "II", {{{0, 1}, {2, 0.5}, '<', 10}}, 1,
         "IIC", {0, 0, 0}, {5, 5, 10}},
        // An unbounded column: no slack bound, no rounding of the infinite
        // bound.
        {"infinite bounds", {0, 0}, {0.2, 0}, {inf, 5}, "CI", {{{0, 1}, {1, -1}, '=', 1}}, 1,
         "III", {1, 0, 0}, {inf, 5, 0}},
    };
    for (const ImpliedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c.obj, c.lb, c.ub, c.types, c.rows));
        const std::string types = detect(c.dual_reductions);
        EXPECT_EQ(types, c.expected_types);
        for (size_t p = 0; p < c.expected_lower.size(); p++) {
            EXPECT_EQ(bounds.lower[p], c.expected_lower[p]) << "position " << p;
            EXPECT_EQ(bounds.upper[p], c.expected_upper[p]) << "position " << p;
        }
    }
}

// The integral-objective pass runs only outside sub-MIPs.
TEST_F(RootStructure, IntegralObjectiveOnlyAtTheTopLevel) {
    ASSERT_NO_FATAL_FAILURE(build({-1, 1, 0}, {0, 0, 0}, {3, 3, 3}, "CCI",
                                  {{{0, 1, 2}, {1, 1, 1}, '=', 3}}));
    EXPECT_EQ(detect(1, 0).substr(0, 3), "III");
    EXPECT_EQ(detect(1, 1).substr(0, 3), "CCI");
}

// Six continuous columns, each the only continuous column of its own '<'
// row beside the one integer column: the dual passes would make six
// columns integer, more than five times the one integer column, so none
// is, and their bounds are as they were.
TEST_F(RootStructure, TooManyDualIntegersAreAllContinuousAgain) {
    std::vector<double> obj(7, 0.0), lb(7, 0.0), ub(7, 2.5);
    ub[6] = 4;
    std::vector<TestRow> rows;
    for (int j = 0; j < 6; j++) rows.push_back({{j, 6}, {1, 1}, '<', 4});
    ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, "CCCCCCI", rows));
    const std::string types = detect();
    EXPECT_EQ(types.substr(0, 7), "CCCCCCI");
    for (int j = 0; j < 6; j++) EXPECT_EQ(bounds.upper[j], 2.5) << j;
    // The rows keep a continuous column, so their slacks are not integral.
    for (int r = 0; r < 6; r++) EXPECT_EQ(types[7 + r], 'C') << r;

    // With five of them the limit holds and all five are integer.
    rows.pop_back();
    ub[5] = 4;
    ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, "CCCCCII", rows));
    const std::string five = detect();
    EXPECT_EQ(five.substr(0, 5), "IIIII");
    for (int j = 0; j < 5; j++) EXPECT_EQ(bounds.upper[j], 2.0) << j;
}

// Every point an equation-implied rounding keeps: on x + 2y + 3z = 7 with
// y, z integer in small boxes, each feasible point has x integral and
// inside the rounded bounds.
TEST_F(RootStructure, EquationRoundingKeepsEveryFeasiblePoint) {
    ASSERT_NO_FATAL_FAILURE(build({1, 1, 1}, {-3.5, -2, -2}, {6.5, 2, 2}, "CII",
                                  {{{0, 1, 2}, {1, 2, 3}, '=', 7}}));
    detect();
    for (int y = -2; y <= 2; y++)
        for (int z = -2; z <= 2; z++) {
            const double x = 7.0 - 2 * y - 3 * z;
            if (x < -3.5 || x > 6.5) continue;
            EXPECT_GE(x, bounds.lower[0]) << y << " " << z;
            EXPECT_LE(x, bounds.upper[0]) << y << " " << z;
        }
    EXPECT_EQ(bounds.lower[0], -3.0);
    EXPECT_EQ(bounds.upper[0], 6.0);
}

struct NetworkCase {
    const char *name;
    std::vector<TestRow> rows;
    std::string expected;  // column types of the network-implied copy; empty: none made
};

// Three continuous columns in [0, 3] whose rows the implied-integer pass
// leaves alone (equations of two continuous columns, an objective that
// pushes x2 against its row).
TEST_F(RootStructure, NetworkImpliedTypesOfSmallModels) {
    const std::vector<NetworkCase> cases = {
        // x0 + x1 = 2, -x1 + x2 <= 1: a path, orientable.
        {"path", {{{0, 1}, {1, 1}, '=', 2}, {{1, 2}, {-1, 1}, '<', 1}}, "III"},
        // x0 + x1 = 1, x1 + x2 = 1, x0 + x2 = 1: an odd cycle, whose
        // vertex (1/2, 1/2, 1/2) is fractional.
        {"odd cycle",
         {{{0, 1}, {1, 1}, '=', 1}, {{1, 2}, {1, 1}, '=', 1}, {{0, 2}, {1, 1}, '=', 1}}, ""},
        // An even cycle: x0 - x1 = 0, x1 - x2 = 0, x2 - x0 = 0.
        {"even signs",
         {{{0, 1}, {1, -1}, '=', 0}, {{1, 2}, {1, -1}, '=', 0}, {{0, 2}, {-1, 1}, '=', 0}},
         "III"},
        // A fractional right-hand side makes the columns of its row bad.
        {"fractional rhs", {{{0, 1}, {1, 1}, '=', 2.5}, {{1, 2}, {-1, 1}, '<', 1}}, ""},
        // Unequal coefficients, likewise.
        {"unequal coefficients", {{{0, 1}, {1, 2}, '=', 2}, {{1, 2}, {-1, 1}, '<', 1}}, ""},
    };
    for (const NetworkCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build({0, 0, -1}, {0, 0, 0}, {3, 3, 3}, "CCC", c.rows));
        const std::string working = detect();
        ASSERT_EQ(working.substr(0, 3), "CCC");
        const EnvArray<char> &network = network_pass();
        // The working types stay as they were.
        EXPECT_EQ(std::string(search()->copies.var_types.data(), 3), "CCC");
        if (c.expected.empty()) {
            EXPECT_TRUE(network.empty());
            continue;
        }
        ASSERT_FALSE(network.empty());
        EXPECT_EQ(std::string(network.data(), 3), c.expected);
    }
}

struct NetworkBoundCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string expected;              // column types of the copy; empty: none made
    std::vector<double> lower, upper;  // the column bounds after the pass
};

// The path x0 + x1 = 2, -x1 + x2 <= 1 of continuous columns: its vertices
// are integral only when the bounds are.  A fractional bound is data the
// network argument cannot use: the component is left alone and every
// bound stays as the model has it (rounding 2.5 up would admit x2 = 3,
// which the model forbids; rounding 2.4 down would cut off x0 = 2.4).
// A bound within rounding noise of an integer is taken as that integer.
TEST_F(RootStructure, NetworkTypingNeedsIntegralBounds) {
    const double near = 1e-12;
    const std::vector<NetworkBoundCase> cases = {
        {"integral bounds", {0, 0, 0}, {3, 3, 3}, "III", {0, 0, 0}, {3, 3, 3}},
        {"fractional upper bound rounding up", {0, 0, 0}, {3, 3, 2.5}, "", {0, 0, 0},
         {3, 3, 2.5}},
        {"fractional upper bound rounding down", {0, 0, 0}, {2.4, 3, 3}, "", {0, 0, 0},
         {2.4, 3, 3}},
        {"fractional lower bound", {0, 0.5, 0}, {3, 3, 3}, "", {0, 0.5, 0}, {3, 3, 3}},
        {"negative fractional lower bound", {-1.5, 0, 0}, {3, 3, 3}, "", {-1.5, 0, 0},
         {3, 3, 3}},
        {"bound just off an integer", {0, 0, 0}, {3, 3, 2 + 1e-7}, "", {0, 0, 0},
         {3, 3, 2 + 1e-7}},
        {"bounds within noise of integers", {-near, 0, 0}, {3, 3 - near, 2 + near}, "III",
         {0, 0, 0}, {3, 3, 2}},
    };
    for (const NetworkBoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build({0, 0, -1}, c.lb, c.ub, "CCC",
                                      {{{0, 1}, {1, 1}, '=', 2}, {{1, 2}, {-1, 1}, '<', 1}}));
        ASSERT_EQ(detect().substr(0, 3), "CCC");
        const EnvArray<char> &network = network_pass();
        EXPECT_EQ(std::string(search()->copies.var_types.data(), 3), "CCC");
        if (c.expected.empty()) {
            EXPECT_TRUE(network.empty());
        } else {
            ASSERT_FALSE(network.empty());
            EXPECT_EQ(std::string(network.data(), 3), c.expected);
        }
        for (int32_t j = 0; j < 3; j++) {
            EXPECT_EQ(bounds.lower[j], c.lower[j]) << "column " << j;
            EXPECT_EQ(bounds.upper[j], c.upper[j]) << "column " << j;
        }
    }
}

// The relaxed type copies; each build makes a new search, whose arrays
// start empty.
class RelaxedTypes : public RootStructure {};

struct EquationRelaxedCase {
    const char *name;
    std::vector<double> ub;
    std::string types;
    std::vector<TestRow> rows;
    std::string expected;  // columns, then slacks
};

TEST_F(RelaxedTypes, EquationRelaxedTypesOfSmallModels) {
    const std::vector<EquationRelaxedCase> cases = {
        // Equal coefficients: the last integer column of least |a| is
        // relaxed.
        {"unit equation", {4, 4, 4}, "III", {{{0, 1, 2}, {1, 1, 1}, '=', 4}}, "IICC"},
        // Two equations sharing y: the one with fewer integer columns goes
        // first and locks its columns, so the second relaxes its other
        // column.
        {"shared column", {4, 4, 4, 4}, "IIII",
         {{{0, 1, 2}, {1, 1, 1}, '=', 4}, {{2, 3}, {1, 1}, '=', 3}}, "ICICCC"},
        // x + 1.5 y = 3: x = 3 - 1.5 y need not be integral, nothing is
        // relaxed.
        {"fractional partner", {4, 4}, "II", {{{0, 1}, {1, 1.5}, '=', 3}}, "IIC"},
        // A binary column is never relaxed; with no integer column nothing.
        {"binaries only", {1, 1}, "BB", {{{0, 1}, {1, 1}, '=', 1}}, "BBC"},
        // A continuous entry rules the row out.
        {"continuous entry", {4, 4}, "IC", {{{0, 1}, {1, 1}, '=', 3}}, "ICC"},
    };
    for (const EquationRelaxedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> zeros(c.ub.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(build(zeros, zeros, c.ub, c.types, c.rows));
        detect();
        ASSERT_EQ(equation_relaxed_types(search()), 0);
        const EnvArray<char> &relaxed = search()->copies.equation_relaxed_types;
        ASSERT_FALSE(relaxed.empty());
        EXPECT_EQ(std::string(relaxed.data(), c.expected.size()), c.expected);
    }
}

struct SlackRelaxedCase {
    const char *name;
    std::vector<double> obj;
    std::string types;
    std::vector<TestRow> rows;
    std::string expected;  // columns; empty: no array made
};

TEST_F(RelaxedTypes, SlackRelaxedTypesOfSmallModels) {
    const std::vector<SlackRelaxedCase> cases = {
        // x has one entry and an objective; x + 2y <= 6 has integral
        // ratios: x may be continuous.
        {"single-entry column", {1, 0}, "II", {{{0, 1}, {1, 2}, '<', 6}}, "CI"},
        // Without an objective coefficient nothing changes.
        {"no objective", {0, 0}, "II", {{{0, 1}, {1, 2}, '<', 6}}, ""},
        // A fractional ratio, an equation, a continuous partner.
        {"fractional ratio", {1, 0}, "II", {{{0, 1}, {1, 2.5}, '<', 6}}, ""},
        {"equation", {1, 0}, "II", {{{0, 1}, {1, 2}, '=', 6}}, ""},
        {"continuous partner", {1, 0}, "IC", {{{0, 1}, {1, 2}, '<', 6}}, ""},
        // Once x is continuous in the copy, y of the same row is not.
        {"one per row", {1, 1}, "II", {{{0, 1}, {1, 1}, '<', 6}}, "CI"},
    };
    for (const SlackRelaxedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> zeros(c.obj.size(), 0.0), ub(c.obj.size(), 5.0);
        ASSERT_NO_FATAL_FAILURE(build(c.obj, zeros, ub, c.types, c.rows));
        ASSERT_TRUE(search()->copies.slack_relaxed_types.empty());
        detect(0);
        ASSERT_EQ(slack_relaxed_types(search()), 0);
        const EnvArray<char> &relaxed = search()->copies.slack_relaxed_types;
        if (c.expected.empty()) {
            EXPECT_TRUE(relaxed.empty());
            continue;
        }
        ASSERT_FALSE(relaxed.empty());
        EXPECT_EQ(std::string(relaxed.data(), c.expected.size()), c.expected);
    }
}

}  // namespace
