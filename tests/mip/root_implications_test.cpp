// Root implications: the row routine on the cases worked by hand, a row
// too long to pair, '=' rows in both directions; the SOS windows; the
// implications of single-entry columns; and on random small integer
// models, every implication from rows and SOS holds at every feasible
// point (enumeration of the box).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/implications.h"
#include "mip/propagation/root_implications.h"
#include "mip/propagation/search_domain.h"
#include "model/model.h"
#include "model_search_fixture.h"
#include "runtime/work.h"

namespace {

struct GlobalBounds {
    std::vector<double> lower, upper;
};

// The model's column bounds and the slack bounds the search domain starts
// with.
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

bool same(const RootImplication &a, int32_t bin, int value, int32_t col, char sense,
          double bound) {
    return a.binary_column == bin && a.value == value && a.bounded_column == col &&
           a.sense == sense && std::fabs(a.bound - bound) <= 1e-9;
}

bool contains(const ImplicationList &list, int32_t bin, int value, int32_t col, char sense,
              double bound) {
    for (int64_t q = 0; q < list.count; q++)
        if (same(list.entries[q], bin, value, col, sense, bound)) return true;
    return false;
}

class RootImplications : public ModelSearchTest {
  protected:
    void SetUp() override {
        ModelSearchTest::SetUp();
        work_counter_init(&work, 0);
    }
    // The list's entries live on the environment: released before it.
    void TearDown() override {
        list.entries.reset();
        ModelSearchTest::TearDown();
    }
    // The row and SOS implications of the last build over its root bounds.
    void collect_rows() {
        list.count = 0;
        bounds = root_bounds(model);
        ASSERT_EQ(root_row_implications_collect(search(), bounds.lower.data(),
                                                bounds.upper.data(), &list, &work),
                  0);
    }
    void collect_singletons() {
        list.count = 0;
        bounds = root_bounds(model);
        ASSERT_EQ(singleton_column_implications_collect(search(), bounds.lower.data(),
                                                        bounds.upper.data(), &list, &work),
                  0);
    }
    WorkCounter work;
    GlobalBounds bounds;
    ImplicationList list;
};

// Adds an SOS of the given type over the members (weights 1, 2, ... in
// their order) and updates the model.
int add_sos(KSMmodel *model, int type, const std::vector<int> &members) {
    const int beg[] = {0};
    std::vector<double> weight;
    for (size_t k = 0; k < members.size(); k++) weight.push_back(double(k + 1));
    KSM_TRY(KSMaddsos(model, 1, int(members.size()), &type, beg, members.data(), weight.data()));
    return KSMupdatemodel(model);
}

struct RowCase {
    const char *name;
    std::string types;
    std::vector<double> lb, ub;
    TestRow row;
    // Expected implications as (binary, value, column, sense, bound).
    struct Expected {
        int32_t bin;
        int value;
        int32_t col;
        char sense;
        double bound;
    };
    std::vector<Expected> expected;
};

TEST_F(RootImplications, RowImplicationsOfHandWorkedRows) {
    const std::vector<RowCase> cases = {
        // x + 10 b <= 10, x continuous in [0, 10]: b at 1 leaves no room.
        {"continuous x", "CB", {0, 0}, {10, 1}, {{0, 1}, {1, 10}, '<', 10},
         {{1, 1, 0, '<', 0.0}}},
        // x + 9.5 b <= 10, x integer: 0.5 of room rounds down to 0.
        {"integer x", "IB", {0, 0}, {10, 1}, {{0, 1}, {1, 9.5}, '<', 10},
         {{1, 1, 0, '<', 0.0}}},
        // The same with x continuous keeps the 0.5.
        {"continuous remainder", "CB", {0, 0}, {10, 1}, {{0, 1}, {1, 9.5}, '<', 10},
         {{1, 1, 0, '<', 0.5}}},
        // x - 4 b >= 0 is x >= 4 b: b at 1 raises x to 4.
        {"greater-than row", "CB", {0, 0}, {10, 1}, {{0, 1}, {1, -4}, '>', 0},
         {{1, 1, 0, '>', 4.0}}},
        // x + 4 b = 4 gives both directions: b at 1 => x <= 0, b at 0 => x >= 4.
        {"equation", "IB", {0, 0}, {4, 1}, {{0, 1}, {1, 4}, '=', 4},
         {{1, 1, 0, '<', 0.0}, {1, 0, 0, '>', 4.0}}},
        // An x without upper bound: b at 1 bounds it all the same.
        {"unbounded x", "CB", {0, 0}, {1e30, 1}, {{0, 1}, {1, 3}, '<', 4},
         {{1, 1, 0, '<', 1.0}}},
        // The minimum activity needs an infinite bound: nothing.
        {"infinite minimum", "CB", {0, 0}, {1e30, 1}, {{0, 1}, {-1, 3}, '<', 1}, {}},
        // Room enough for b at either value: nothing.
        {"slack row", "CB", {0, 0}, {1, 1}, {{0, 1}, {1, 1}, '<', 5}, {}},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> obj(c.types.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(build(obj, c.lb, c.ub, c.types, {c.row}));
        ASSERT_NO_FATAL_FAILURE(collect_rows());
        EXPECT_EQ(list.count, static_cast<int64_t>(c.expected.size()));
        for (const RowCase::Expected &e : c.expected)
            EXPECT_TRUE(contains(list, e.bin, e.value, e.col, e.sense, e.bound))
                << e.bin << "=" << e.value << " => x" << e.col << " " << e.sense << " " << e.bound;
    }
}

// 400 binaries and 300 other columns in one row: 120,000 pairs, too many.
TEST_F(RootImplications, RowWithTooManyPairsGivesNothing) {
    const int32_t others = 300, binaries = 400, len = others + binaries;
    std::vector<int32_t> ind(len);
    std::vector<double> val(len, 1.0), lower(len, 0.0), upper(len, 1.0);
    std::string types(len, 'B');
    for (int32_t k = 0; k < len; k++) ind[k] = k;
    for (int32_t k = 0; k < others; k++) {
        types[k] = 'C';
        upper[k] = 10.0;
    }
    val[others] = 100.0;
    ImplicationList out;
    const ImplicationRow row{lower.data(), upper.data(), types.data(), len, others,
                             ind.data(),   val.data(),   '<',          100.0};
    ASSERT_EQ(row_implications_collect(env, &row, 1e-5, &out, &work),
              0);
    EXPECT_EQ(out.count, 0);
    // The same row cut to 300 binaries (90,000 pairs) gives them.
    ImplicationRow shorter = row;
    shorter.len = others + 300;
    ASSERT_EQ(row_implications_collect(env, &shorter, 1e-5, &out, &work),
              0);
    EXPECT_GT(out.count, 0);
}

// SOS2 over a, b, c, d with b binary: b at 1 leaves a and c free (its
// window) and keeps d at 0; an SOS1 keeps every other member at 0.
TEST_F(RootImplications, SosMembersOutsideTheWindowAreZero) {
    for (int type : {2, 1}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(build({0, 0, 0, 0}, {0, 0, 0, -2}, {5, 1, 5, 5}, "CBIC",
                                      {{{0, 2}, {1, 1}, '<', 8}}));
        ASSERT_EQ(add_sos(model, type, {0, 1, 2, 3}), 0);
        ASSERT_NO_FATAL_FAILURE(collect_rows());
        EXPECT_TRUE(contains(list, 1, 1, 3, '<', 0.0));
        EXPECT_TRUE(contains(list, 1, 1, 3, '>', 0.0));  // d's lower bound -2
        EXPECT_EQ(contains(list, 1, 1, 0, '<', 0.0), type == 1);
        EXPECT_EQ(contains(list, 1, 1, 2, '<', 0.0), type == 1);
        EXPECT_FALSE(contains(list, 1, 1, 0, '>', 0.0));  // a's lower bound is 0 already
    }
}

// min -x with x + 5 b <= 8, x continuous in [0, 10]: with b at 0 every
// optimal solution has x = 8.  With an SOS constraint in the model, or
// with x's objective pushing it away from the row, nothing.
TEST_F(RootImplications, SingleEntryColumnImplications) {
    ASSERT_NO_FATAL_FAILURE(build({-1, 0}, {0, 0}, {10, 1}, "CB", {{{0, 1}, {1, 5}, '<', 8}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    ASSERT_EQ(list.count, 1);
    EXPECT_TRUE(same(list.entries[0], 1, 0, 0, '>', 8.0));

    // min x with -x - 5 b >= -8 (the same row written as '>'): the
    // objective pulls x away from the row, so nothing.
    ASSERT_NO_FATAL_FAILURE(build({1, 0}, {0, 0}, {10, 1}, "CB", {{{0, 1}, {-1, -5}, '>', -8}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    EXPECT_EQ(list.count, 0);

    // min -x over an integer x with x + 5 b <= 7.5: floor keeps it safe.
    ASSERT_NO_FATAL_FAILURE(build({-1, 0}, {0, 0}, {10, 1}, "IB", {{{0, 1}, {1, 5}, '<', 7.5}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    ASSERT_EQ(list.count, 1);
    EXPECT_TRUE(same(list.entries[0], 1, 0, 0, '>', 7.0));

    // x without lower bound: the bound is the same 8, not lost to the
    // infinite range.
    ASSERT_NO_FATAL_FAILURE(build({-1, 0}, {-1e30, 0}, {10, 1}, "CB", {{{0, 1}, {1, 5}, '<', 8}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    ASSERT_EQ(list.count, 1);
    EXPECT_TRUE(same(list.entries[0], 1, 0, 0, '>', 8.0));
    // And with the row's room below zero: x + 5 b <= -3 gives x >= -3.
    ASSERT_NO_FATAL_FAILURE(build({-1, 0}, {-1e30, 0}, {10, 1}, "CB", {{{0, 1}, {1, 5}, '<', -3}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    ASSERT_EQ(list.count, 1);
    EXPECT_TRUE(same(list.entries[0], 1, 0, 0, '>', -3.0));

    // A model with an SOS constraint gets none.
    ASSERT_NO_FATAL_FAILURE(build({-1, 0, 0}, {0, 0, 0}, {10, 1, 1}, "CBC",
                                  {{{0, 1}, {1, 5}, '<', 8}}));
    ASSERT_EQ(add_sos(model, 1, {1, 2}), 0);
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    EXPECT_EQ(list.count, 0);
}

// The single-entry implications hold at every optimal point of the
// model with the binary fixed at the implication's value (enumeration of
// the integer box).
TEST_F(RootImplications, SingleEntryImplicationsHoldAtOptimalPoints) {
    ASSERT_NO_FATAL_FAILURE(build({-1, 0, 0}, {0, 0, 0}, {10, 1, 3}, "IBI",
                                  {{{0, 1, 2}, {2, 3, 1}, '<', 12}}));
    ASSERT_NO_FATAL_FAILURE(collect_singletons());
    ASSERT_GT(list.count, 0);
    for (int64_t q = 0; q < list.count; q++) {
        const RootImplication &i = list.entries[q];
        ASSERT_EQ(i.bounded_column, 0);
        // The best x for b at the value, over every z: the largest x with
        // 2 x + 3 b + z <= 12.
        double best = -1;
        for (int z = 0; z <= 3; z++)
            for (int x = 0; x <= 10; x++)
                if (2 * x + 3 * i.value + z <= 12 && x > best) best = x;
        if (i.sense == '>')
            EXPECT_GE(best, i.bound);
        else
            EXPECT_LE(best, i.bound);
    }
}

// The random small models of the sweeps below: three rows over columns
// b0, b1, x2, x3, each of a random sense, with coefficients in [-6, 6] (the
// zeros left out; a row of zeros dropped) and a right-hand side in
// [-4, 8].
struct RandomRows {
    explicit RandomRows(uint32_t seed) : rng(seed) {}
    std::vector<TestRow> draw() {
        const char senses[] = {'<', '>', '='};
        std::vector<TestRow> rows;
        for (int r = 0; r < 3; r++) {
            TestRow row;
            for (int j = 0; j < 4; j++) {
                const int a = coef(rng);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
            }
            if (row.ind.empty()) continue;
            row.sense = senses[sense_pick(rng)];
            row.rhs = rhs_pick(rng);
            rows.push_back(row);
        }
        return rows;
    }
    std::mt19937 rng;
    std::uniform_int_distribution<int> coef{-6, 6}, rhs_pick{-4, 8}, sense_pick{0, 2};
};

// The values x3 takes in the enumeration: the integers of [-2, 3], or a
// grid of quarters over it for a continuous x3.
std::vector<double> x3_values(double step) {
    std::vector<double> v;
    for (int k = 0; - 2.0 + k * step <= 3.0; k++) v.push_back(-2.0 + k * step);
    return v;
}
const std::vector<double> integers = x3_values(1.0);
const std::vector<double> quarters = x3_values(0.25);

// Every implication holds at every point of the box (b0, b1 in {0, 1}, x2
// an integer of [-2, 3], x3 at each of x3s) that satisfies the rows and,
// with_sos, the SOS1 over b0, x2 and x3.
void expect_hold_at_feasible_points(const std::vector<TestRow> &rows, bool with_sos,
                                    const std::vector<double> &x3s,
                                    const std::vector<RootImplication> &implications) {
    for (size_t q = 0; q < implications.size(); q++) {
        ASSERT_LT(implications[q].bounded_column, 4) << "implication " << q;
        ASSERT_LT(implications[q].binary_column, 4) << "implication " << q;
    }
    for (int b0 = 0; b0 <= 1; b0++)
        for (int b1 = 0; b1 <= 1; b1++)
            for (int x2 = -2; x2 <= 3; x2++)
                for (const double x3 : x3s) {
                    const double x[] = {double(b0), double(b1), double(x2), x3};
                    bool feasible = true;
                    for (const TestRow &row : rows) {
                        double act = 0.0;
                        for (size_t k = 0; k < row.ind.size(); k++)
                            act += row.val[k] * x[row.ind[k]];
                        if (row.sense == '<') feasible = feasible && act <= row.rhs;
                        if (row.sense == '>') feasible = feasible && act >= row.rhs;
                        if (row.sense == '=') feasible = feasible && act == row.rhs;
                    }
                    if (with_sos) {
                        const int nonzero = (b0 != 0) + (x2 != 0) + (x3 != 0);
                        feasible = feasible && nonzero <= 1;
                    }
                    if (!feasible) continue;
                    for (size_t q = 0; q < implications.size(); q++) {
                        const RootImplication &i = implications[q];
                        if (x[i.binary_column] != i.value) continue;
                        const double v = x[i.bounded_column];
                        if (i.sense == '<')
                            EXPECT_LE(v, i.bound + 1e-9) << "implication " << q;
                        else
                            EXPECT_GE(v, i.bound - 1e-9) << "implication " << q;
                    }
                }
}

// Random small models of two binaries and two integer columns in [-2, 3]
// with three rows of every sense: each implication of the rows and of an
// SOS1 over the integer columns and one binary holds at every feasible
// point of the box.
TEST_F(RootImplications, EveryImplicationHoldsAtEveryFeasiblePoint) {
    RandomRows random(12345);
    int64_t found = 0;
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        const std::vector<TestRow> rows = random.draw();
        const std::vector<double> lb = {0, 0, -2, -2}, ub = {1, 1, 3, 3};
        ASSERT_NO_FATAL_FAILURE(build({0, 0, 0, 0}, lb, ub, "BBII", rows));
        const bool with_sos = trial % 3 == 0;
        if (with_sos) {
            ASSERT_EQ(add_sos(model, 1, {0, 2, 3}), 0);
        }
        ASSERT_NO_FATAL_FAILURE(collect_rows());
        found += list.count;
        const std::vector<RootImplication> collected(list.entries.data(),
                                                     list.entries.data() + list.count);
        ASSERT_NO_FATAL_FAILURE(
            expect_hold_at_feasible_points(rows, with_sos, integers, collected));
    }
    EXPECT_GT(found, 0);
}

// The implications the root pass puts into the search's table, read back
// as (binary, value, column, sense, bound).
std::vector<RootImplication> table_entries(MipSearch *search) {
    std::vector<RootImplication> out;
    const ImplicationStore *store = search->parts.implications->store;
    for (int32_t k = 0; k < store->count; k++) {
        const ImplicationEntry &e = store->entries[k];
        if (e.binary < 0 || e.column < 0) continue;
        out.push_back(RootImplication{e.binary, e.column, e.bound,
                                      static_cast<char>(e.complemented != 0 ? 1 : 0), e.sense});
    }
    return out;
}

// Random small models as above, the root pass run into the search's
// table over its domain's bounds: every implication the table holds is
// true at every feasible point of the box.
TEST_F(RootImplications, TheTableTakesOnlyImplicationsThatHoldAtEveryFeasiblePoint) {
    RandomRows random(777);
    size_t found = 0;
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        const std::vector<TestRow> rows = random.draw();
        const std::vector<double> lb = {0, 0, -2, -2}, ub = {1, 1, 3, 3};
        ASSERT_NO_FATAL_FAILURE(build({0, 0, 0, 0}, lb, ub, "BBIC", rows));
        const bool with_sos = trial % 3 == 0;
        if (with_sos) {
            ASSERT_EQ(add_sos(model, 1, {0, 2, 3}), 0);
        }
        ASSERT_EQ(implication_table_create(search(), &work), 0);
        ASSERT_EQ(root_row_implications(search(), &work), 0);
        const std::vector<RootImplication> table = table_entries(search());
        found += table.size();
        // x3 is continuous: its values on a grid of quarters.
        ASSERT_NO_FATAL_FAILURE(expect_hold_at_feasible_points(rows, with_sos, quarters, table));
    }
    EXPECT_GT(found, 0u);
}

// Three rows x_k + 10 b_k <= 10 (each: b_k at 1 keeps x_k at 0) and an
// SOS1 over b3 and y (b3 at 1 keeps y at 0), with a root point that every
// one of these implications cuts off, which a restricted or full table
// would still take.  A table that is restricted from the start, or
// becomes full on the way, ends the row and SOS loops there: it holds no
// more than it had room for.
TEST_F(RootImplications, ARestrictedTableEndsTheLoopsQuietly) {
    struct Case {
        const char *name;
        bool restricted;
        int32_t limit;  // 0: the table's own
        int32_t expected;
    };
    const Case cases[] = {
        {"open table", false, 0, 4},
        {"restricted from the start", true, 0, 0},
        {"full after two rows", false, 2, 2},
        {"full after the rows, before the SOS", false, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Columns x0 x1 x2 b0 b1 b2 b3 y.
        const std::vector<double> obj(8, 0.0), lb(8, 0.0);
        const std::vector<double> ub = {10, 10, 10, 1, 1, 1, 1, 5};
        ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, "CCCBBBBC",
                                      {{{0, 3}, {1, 10}, '<', 10},
                                       {{1, 4}, {1, 10}, '<', 10},
                                       {{2, 5}, {1, 10}, '<', 10}}));
        ASSERT_EQ(add_sos(model, 1, {6, 7}), 0);
        ASSERT_EQ(implication_table_create(search(), &work), 0);
        ImplicationStore *store = search()->parts.implications->store;
        ASSERT_EQ(store->count, 0);
        // Binaries halfway, the other columns at their upper bounds, the
        // row slacks at 0.
        const std::vector<double> root_point = {10, 10, 10, 0.5, 0.5, 0.5, 0.5, 5, 0, 0, 0};
        store->sources.root_point = root_point.data();
        if (c.restricted) store->flags |= IMPLICATIONS_RESTRICTED;
        if (c.limit > 0) store->limit = c.limit;
        EXPECT_EQ(implication_table_is_restricted(search()), c.restricted ? 1 : 0);
        ASSERT_EQ(root_row_implications(search(), &work), 0);
        EXPECT_EQ(store->count, c.expected);
        for (const RootImplication &i : table_entries(search())) {
            EXPECT_EQ(i.value, 1);
            EXPECT_EQ(i.sense, '<');
            EXPECT_EQ(i.bound, 0.0);
        }
        store->sources.root_point = nullptr;
    }
}

}  // namespace
