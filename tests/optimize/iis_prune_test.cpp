// The pruning of a MIP-based IIS set that needs no solve, on hand-made
// sets: which rows propagation drops and keeps, which bounds the relevance
// test and the pruning by rows keep, and that every pruned set of an
// infeasible model is still infeasible by a solve of its sub-model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct Var {
    double lb, ub;
    char type;
};

struct Term {
    int var;
    double coef;
};

struct Row {
    std::vector<Term> terms;
    char sense;
    double rhs;
};

// A small model: variables, linear rows, SOS1 constraints, quadratic rows
// sum x_j^2 <= 1, MAX constraints {result, a, b} and rows sin(x_j) <= 0.5,
// with IIS force 1 on the listed bounds.
struct Spec {
    std::vector<Var> vars;
    std::vector<Row> rows;
    std::vector<std::vector<int>> sos = {};
    std::vector<std::vector<int>> quad = {};
    std::vector<std::vector<int>> maxes = {};
    std::vector<int> nl = {};
    std::vector<int> lb_forced = {};
    std::vector<int> ub_forced = {};
};

constexpr Var C10 = {0, 10, 'C'};
constexpr Var BIN = {0, 1, 'B'};

class IisPruneTest : public QuietEnvTest {
public:
    IisPruneTest() : QuietEnvTest(1) {}

    void SetUp() override {
        QuietEnvTest::SetUp();
        work_counter_init(&counter, 1);
        work_counter_init(&check_counter, 1);
    }

    // The working record's arrays belong to the model's environment.
    void TearDown() override {
        work = IisWork{};
        QuietEnvTest::TearDown();
    }

    void load(const Spec &s) {
        work = IisWork{};
        KSMfreemodel(model);
        model = nullptr;
        const int n = int(s.vars.size());
        std::vector<double> lb, ub;
        std::string types;
        for (const Var &v : s.vars) {
            lb.push_back(v.lb);
            ub.push_back(v.ub);
            types.push_back(v.type);
        }
        ASSERT_EQ(KSMnewmodel(env, &model, "prune", n, nullptr, lb.data(), ub.data(),
                              types.data(), nullptr),
                  0);
        for (const Row &r : s.rows) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const Term &t : r.terms) {
                ind.push_back(t.var);
                val.push_back(t.coef);
            }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                                   nullptr),
                      0);
        }
        for (const std::vector<int> &members : s.sos) {
            const int type = 1, beg = 0;
            std::vector<double> weights;
            for (size_t k = 0; k < members.size(); k++) weights.push_back(double(k + 1));
            ASSERT_EQ(KSMaddsos(model, 1, int(members.size()), &type, &beg, members.data(),
                                weights.data()),
                      0);
        }
        for (const std::vector<int> &q : s.quad) {
            const std::vector<double> ones(q.size(), 1.0);
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, int(q.size()), q.data(), q.data(),
                                    ones.data(), '<', 1.0, nullptr),
                      0);
        }
        for (const std::vector<int> &g : s.maxes)
            ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, g[0], 2, g.data() + 1, -1e30), 0);
        for (int j : s.nl) {
            const int op[2] = {9, 1};
            const double data[2] = {0, double(j)};
            const int parent[2] = {-1, 0};
            ASSERT_EQ(KSMaddnlconstr(model, 2, op, data, parent, '<', 0.5, nullptr), 0);
        }
        for (int j : s.lb_forced) ASSERT_EQ(KSMsetintattrelement(model, "IISLBForce", j, 1), 0);
        for (int j : s.ub_forced) ASSERT_EQ(KSMsetintattrelement(model, "IISUBForce", j, 1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
    }

    // The model's IisResult with the given element array, and the working
    // record with the given confirmed array (none when empty).
    void start_set(const std::vector<int> &set, const std::vector<int> &confirmed = {}) {
        const IisElementCounts c = iis_element_counts(model);
        ASSERT_EQ(int64_t(set.size()), c.total);
        iis_result_free(model->env, &model->iis_result);
        ASSERT_EQ(iis_result_make(model->env, c.total, &model->iis_result), 0);
        for (size_t p = 0; p < set.size(); p++) model->iis_result->membership[p] = set[p];
        work = IisWork{};
        ASSERT_EQ(iis_work_make(model, &counter, &work), 0);
        for (size_t p = 0; p < confirmed.size(); p++)
            work.arrays.confirmed[int64_t(p)] = confirmed[p];
    }

    // Every element of the model that is one: the finite bounds (for a
    // binary those other than 0 and 1) and every constraint.
    std::vector<int> all_elements() {
        const IisElementCounts c = iis_element_counts(model);
        std::vector<int> set(size_t(c.total), 1);
        const ModelData *d = model->data;
        for (int32_t j = 0; j < d->num_vars; j++) {
            const bool binary = d->lin.vtype[j] == 'B';
            const double lb = d->lin.lb[j], ub = d->lin.ub[j];
            set[size_t(j)] = ((binary ? lb > 1e-6 : lb > -1e30) ? 1 : 0) |
                             ((binary ? ub < 1 - 1e-6 : ub < 1e30) ? 2 : 0);
        }
        return set;
    }

    std::vector<int> current() const {
        const IisResult *r = model->iis_result;
        return std::vector<int>(r->membership, r->membership + r->num_members);
    }

    std::vector<int> rows_kept() const {
        std::vector<int> kept;
        const ModelData *d = model->data;
        for (int i = 0; i < d->num_constrs; i++)
            if (model->iis_result->membership[d->num_vars + i] != 0) kept.push_back(i);
        return kept;
    }

    std::vector<int> bound_bits() const {
        const int n = model->data->num_vars;
        return std::vector<int>(model->iis_result->membership, model->iis_result->membership + n);
    }

    // The sub-model of the current set, with nothing left out.
    int subset_status() {
        IisSubsetTest t{model->iis_result->membership, -1, 0, 0, 1e100, 0, nullptr};
        IisSubsetOutcome out;
        EXPECT_EQ(iis_check_subset(model, &t, &out, &check_counter), 0) << KSMgetmerrormsg(model);
        return out.status;
    }

    WorkCounter counter;
    WorkCounter check_counter;
    IisWork work{};
};

// x0 >= 5 and x0 + x1 <= 2 conflict; two longer rows, a confirmed row and a row
// with a semi-continuous column (variable 4) come after them.
const Spec conflict_spec = {
    {C10, C10, C10, C10, {2, 10, 'S'}},
    {{{{0, 1}}, '>', 5},
     {{{0, 1}, {1, 1}}, '<', 2},
     {{{0, 1}, {1, 1}, {2, 1}}, '<', 30},
     {{{1, 1}, {2, 1}, {3, -1}}, '>', -5},
     {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 1},
     {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '<', 100}}};

// b0 + b1 <= 0 and b0 + b1 + b2 >= 2 over binaries, then two longer rows.
const Spec binary_spec = {{BIN, BIN, BIN, BIN, BIN},
                          {{{{0, 1}, {1, 1}}, '<', 0},
                           {{{0, 1}, {1, 1}, {2, 1}}, '>', 2},
                           {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 3},
                           {{{1, 1}, {2, 1}, {3, 1}, {4, 1}}, '>', 1}}};

// x0 <= 5, x0 + x1 <= 15, x0 - x1 >= 8 with x1 in [0, 20]: x1 helps every
// row at its lower bound, which leaves x0 + x1 <= 15 never violated.
Spec monotone_spec(bool with_max) {
    Spec s = {{C10, {0, 20, 'C'}},
              {{{{0, 1}}, '<', 5}, {{{0, 1}, {1, 1}}, '<', 15}, {{{0, 1}, {1, -1}}, '>', 8}}};
    if (with_max) {
        s.vars.insert(s.vars.end(), {C10, C10, C10});
        s.maxes.push_back({2, 3, 4});
    }
    return s;
}

struct PropagationCase {
    const char *name;
    Spec spec;
    std::vector<int> confirmed_rows;
    int reverse;
    std::vector<int> kept;
};

// Propagation pruning over the whole model as the set.
TEST_F(IisPruneTest, PropagationDropsRowsNotNeededForTheConflict) {
    const PropagationCase cases[] = {
        {"conflict at the second row drops the later rows", conflict_spec, {4}, 0, {0, 1, 4, 5}},
        {"longest first: the box of the confirmed row makes the others redundant", conflict_spec,
         {4}, 1, {0, 4, 5}},
        {"without confirmation the conflict keeps only its rows", conflict_spec, {}, 0, {0, 1, 5}},
        {"binaries conflict at the second row", binary_spec, {}, 0, {0, 1}},
        {"a confirmed later row stays", binary_spec, {3}, 0, {0, 1, 3}},
        {"a monotone variable sits at its helpful bound", monotone_spec(false), {}, 0, {0, 2}},
        {"no monotone fixing beside a general constraint", monotone_spec(true), {}, 0, {0, 1, 2}},
    };
    for (const PropagationCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(c.spec));
        std::vector<int> confirmed(size_t(iis_element_counts(model).total), 0);
        for (int i : c.confirmed_rows) confirmed[size_t(model->data->num_vars + i)] = 1;
        ASSERT_NO_FATAL_FAILURE(start_set(all_elements(), confirmed));
        const std::vector<int> bounds = bound_bits();
        EXPECT_EQ(iis_prune_by_propagation(&work, c.reverse), 0);
        EXPECT_EQ(rows_kept(), c.kept);
        EXPECT_EQ(bound_bits(), bounds);
        EXPECT_EQ(subset_status(), KSM_INFEASIBLE);
    }
}

struct RedundantCase {
    const char *name;
    std::vector<Var> vars;
    Row row;
    std::vector<int> bits;  // bound bits of the set per variable
    int confirmed;
    bool kept;
};

// One row, after x0 <= 2, in a set with the given bounds: it stays only
// when some point of the box violates it (or it is confirmed or holds a
// semi-continuous column).  A MAX constraint over three more columns keeps
// the variables from sitting at the bounds that help both rows.
TEST_F(IisPruneTest, RowThatCanNeverBeViolatedLeavesTheSet) {
    const Var fixed3 = {3, 3, 'C'}, fixed2 = {2, 2, 'C'}, semi = {2, 10, 'S'};
    const RedundantCase cases[] = {
        {"every point within", {C10, C10}, {{{0, 1}, {1, 1}}, '<', 12}, {3, 3}, 0, false},
        {"confirmed", {C10, C10}, {{{0, 1}, {1, 1}}, '<', 12}, {3, 3}, 1, true},
        {"violated at the corner", {C10, C10}, {{{0, 1}, {1, 1}}, '<', 11.9}, {3, 3}, 0, true},
        {"upper bound not in the set", {C10, C10}, {{{0, 1}, {1, 1}}, '<', 12}, {3, 1}, 0, true},
        {"'>' row", {C10, C10}, {{{0, 1}, {1, 1}}, '>', -1}, {3, 3}, 0, false},
        {"'>' row violated", {C10, C10}, {{{0, 1}, {1, 1}}, '>', 1}, {3, 3}, 0, true},
        {"'=' row over a fixed box", {C10, fixed3, fixed2}, {{{1, 1}, {2, 1}}, '=', 5}, {3, 3, 3},
         0, false},
        {"'=' row with room", {C10, C10}, {{{0, 1}, {1, 1}}, '=', 5}, {3, 3}, 0, true},
        {"binaries keep their range without bound elements", {C10, BIN, BIN},
         {{{1, 1}, {2, 1}}, '<', 2}, {3, 0, 0}, 0, false},
        {"semi-continuous column", {C10, semi}, {{{0, 1}, {1, 1}}, '<', 12}, {3, 3}, 0, true},
    };
    for (const RedundantCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.vars.size());
        Spec s{c.vars, {{{{0, 1}}, '<', 2}, c.row}, {}, {}, {{n, n + 1, n + 2}}};
        s.vars.insert(s.vars.end(), {C10, C10, C10});
        ASSERT_NO_FATAL_FAILURE(load(s));
        std::vector<int> set = c.bits;
        set.insert(set.end(), {3, 3, 3, 1, 1, 1});
        std::vector<int> confirmed(set.size(), 0);
        confirmed[size_t(n + 4)] = c.confirmed;
        ASSERT_NO_FATAL_FAILURE(start_set(set, confirmed));
        for (int reverse = 0; reverse < 2; reverse++) {
            EXPECT_EQ(iis_prune_by_propagation(&work, reverse), 0);
            EXPECT_EQ(current()[size_t(n + 4)], c.kept ? 1 : 0) << "reverse " << reverse;
            EXPECT_EQ(current()[size_t(n + 3)], 1) << "x0 <= 2 is not redundant";
        }
    }
}

struct BoundCase {
    const char *name;
    Spec spec;
    std::vector<int> constraints;  // set entries of the constraints
    std::vector<int> bits;         // bound bits per variable afterwards
};

// Bound relevance over the whole set of bounds.
TEST_F(IisPruneTest, BoundRelevanceKeepsOnlyBoundsAMemberCanUse) {
    const Var semi = {2, 10, 'S'}, positive = {1, 10, 'C'}, negative = {-10, -1, 'C'};
    const Row le = {{{0, 1}, {1, -1}}, '<', -1};
    const BoundCase cases[] = {
        {"'<' row: lower bound of a positive, upper of a negative entry", {{C10, C10}, {le}}, {1},
         {1, 2}},
        {"'>' row the other way", {{C10, C10}, {{{{0, 1}, {1, -1}}, '>', 1}}}, {1}, {2, 1}},
        {"'=' row both", {{C10, C10}, {{{{0, 1}, {1, -1}}, '=', 1}}}, {1}, {3, 3}},
        {"a row out of the set uses nothing", {{C10, C10}, {le}}, {0}, {0, 0}},
        {"a forced bound stays", {{C10, C10}, {le}, {}, {}, {}, {}, {}, {0}}, {1}, {3, 2}},
        {"semi-continuous bounds stay", {{semi, C10}, {le}}, {0}, {3, 0}},
        {"SOS member: a positive lower or a negative upper bound",
         {{positive, C10, negative}, {}, {{0, 1, 2}}}, {1}, {1, 0, 2}},
        {"quadratic row member", {{C10, C10, C10}, {}, {}, {{0, 1}}}, {1}, {3, 3, 0}},
        {"quadratic row out of the set", {{C10, C10, C10}, {}, {}, {{0, 1}}}, {0}, {0, 0, 0}},
        {"general constraint member", {{C10, C10, C10, C10}, {}, {}, {}, {{0, 1, 2}}}, {1},
         {3, 3, 3, 0}},
        {"general constraint out of the set", {{C10, C10, C10}, {}, {}, {}, {{0, 1, 2}}}, {0},
         {0, 0, 0}},
        {"nonlinear row member after a general constraint",
         {{C10, C10, C10, C10}, {}, {}, {}, {{0, 1, 2}}, {3}}, {0, 1}, {0, 0, 0, 3}},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(c.spec));
        std::vector<int> set = all_elements();
        const size_t n = c.spec.vars.size();
        ASSERT_EQ(set.size(), n + c.constraints.size());
        std::copy(c.constraints.begin(), c.constraints.end(), set.begin() + long(n));
        ASSERT_NO_FATAL_FAILURE(start_set(set));
        EXPECT_EQ(iis_keep_usable_bounds(&work), 0);
        EXPECT_EQ(bound_bits(), c.bits);
        const std::vector<int> after = current();
        EXPECT_EQ(std::vector<int>(after.begin() + long(n), after.end()), c.constraints);
    }
}

// Bound pruning by rows with every row of the model in the set.
TEST_F(IisPruneTest, BoundPruningByRowsDropsBoundsARowImplies) {
    const Var wide = {0, 20, 'C'}, narrow = {0, 3, 'C'}, upto9 = {0, 9, 'C'},
              semi = {2, 20, 'S'};
    const Row le10 = {{{0, 1}, {1, 1}}, '<', 10};
    const Row x0_le_x1 = {{{0, 1}, {1, -1}}, '<', 0};
    const Row x1_le_x0 = {{{1, 1}, {0, -1}}, '<', 0};
    const BoundCase cases[] = {
        {"an upper bound the row implies", {{wide, narrow}, {le10}}, {1}, {1, 3}},
        {"the row's two bounds it rests on stay", {{C10, C10}, {x0_le_x1}}, {1}, {1, 2}},
        {"a forced lower bound stays", {{C10, C10}, {x0_le_x1}, {}, {}, {}, {}, {1}}, {1},
         {1, 3}},
        {"a bound one row rests on is not dropped by another",
         {{C10, C10}, {x0_le_x1, x1_le_x0}}, {1, 1}, {1, 2}},
        {"a row out of the set implies nothing", {{wide, narrow}, {le10}}, {0}, {3, 3}},
        {"'=' row implies both upper bounds", {{C10, C10}, {{{{0, 1}, {1, 1}}, '=', 5}}}, {1},
         {1, 1}},
        {"a semi-continuous column may sit at 0", {{semi, upto9}, {le10}}, {1}, {1, 3}},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(c.spec));
        std::vector<int> set = all_elements();
        const size_t n = c.spec.vars.size();
        std::copy(c.constraints.begin(), c.constraints.end(), set.begin() + long(n));
        ASSERT_NO_FATAL_FAILURE(start_set(set));
        EXPECT_EQ(iis_prune_bounds_by_rows(&work), 0);
        EXPECT_EQ(bound_bits(), c.bits);
    }
}

// A bound that is not in the set counts as infinite: a row needing it
// implies nothing.
TEST_F(IisPruneTest, BoundPruningByRowsNeedsEveryBoundItUses) {
    ASSERT_NO_FATAL_FAILURE(load({{{0, 20, 'C'}, {0, 3, 'C'}}, {{{{0, 1}, {1, 1}}, '<', 10}}}));
    ASSERT_NO_FATAL_FAILURE(start_set({3, 2, 1}));
    EXPECT_EQ(iis_prune_bounds_by_rows(&work), 0);
    EXPECT_EQ(bound_bits(), (std::vector<int>{3, 2}));
}

// Small infeasible MIPs: each routine in the order the IIS runs them
// leaves a set that is still infeasible, and charges the work counter.
TEST_F(IisPruneTest, PrunedSetsOfInfeasibleModelsStayInfeasible) {
    const Var int10 = {0, 10, 'I'}, int20 = {0, 20, 'I'}, from1 = {1, 10, 'C'};
    const std::vector<std::pair<const char *, Spec>> models = {
        {"rows conflict", conflict_spec},
        {"binary rows conflict", binary_spec},
        {"monotone", monotone_spec(false)},
        {"parity of integers",
         {{int10, int10, int20},
          {{{{0, 2}, {1, 2}}, '=', 7},
           {{{0, 1}, {1, -1}}, '<', 3},
           {{{0, 1}, {1, 1}, {2, 1}}, '<', 40},
           {{{0, 1}}, '>', 1}}}},
        {"knapsack with cardinality",
         {{BIN, BIN, BIN, BIN, C10},
          {{{{0, 3}, {1, 5}, {2, 4}, {3, 6}}, '<', 6},
           {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '>', 2},
           {{{0, 1}, {1, 1}}, '<', 1},
           {{{3, 1}, {4, 1}}, '<', 11}}}},
        {"MAX result bounded below its operand",
         {{C10, C10, C10, C10},
          {{{{0, 1}}, '<', 3}, {{{1, 1}}, '>', 5}, {{{2, 1}, {3, 1}}, '<', 25}},
          {},
          {},
          {{0, 1, 2}}}},
        {"SOS of two positive columns",
         {{from1, from1, C10}, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 30}}, {{0, 1}}}},
    };
    for (const auto &[name, spec] : models) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(load(spec));
        ASSERT_NO_FATAL_FAILURE(start_set(std::vector<int>(all_elements().size(), 0)));
        ASSERT_EQ(subset_status(), KSM_OPTIMAL) << "the empty set is feasible";
        ASSERT_NO_FATAL_FAILURE(start_set(all_elements()));
        ASSERT_EQ(subset_status(), KSM_INFEASIBLE);
        const char *steps[] = {"forward", "reverse", "relevance", "by rows", "relevance again"};
        for (int step = 0; step < 5; step++) {
            SCOPED_TRACE(steps[step]);
            const double before = counter.work;
            switch (step) {
            case 0: EXPECT_EQ(iis_prune_by_propagation(&work, 0), 0); break;
            case 1: EXPECT_EQ(iis_prune_by_propagation(&work, 1), 0); break;
            case 3: {
                // Pruning by rows runs once every constraint is confirmed.
                const int64_t n = work.counts.n;
                for (int64_t p = n; p < work.counts.total; p++)
                    work.arrays.confirmed[p] = current()[size_t(p)] != 0 ? 1 : 0;
                EXPECT_EQ(iis_prune_bounds_by_rows(&work), 0);
                break;
            }
            default: EXPECT_EQ(iis_keep_usable_bounds(&work), 0); break;
            }
            EXPECT_GT(counter.work, before);
            EXPECT_EQ(subset_status(), KSM_INFEASIBLE);
        }
    }
}

}  // namespace
