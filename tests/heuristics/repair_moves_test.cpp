// Column moves with their row slacks, the SOS checks, and the repair
// search over rows and SOS constraints, on small hand-made models.
#include "heuristics/repair_moves.h"

#include <gtest/gtest.h>

#include <vector>

#include "mip/branching/mip_node.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "repair_fixture.h"
#include "runtime/indexed_heap.h"
#include "test_env.h"

namespace {

class RepairMoves : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // The '<'-form slacks of the description's rows at x, computed apart
    // from the library.
    static std::vector<double> slacks_of(const HandModel &m, const std::vector<double> &x) {
        std::vector<double> s;
        for (const HandRow &row : m.rows) {
            double act = 0.0;
            for (size_t k = 0; k < row.cols.size(); k++) act += row.coefs[k] * x[row.cols[k]];
            s.push_back(row.sense == '>' ? act - row.rhs : row.rhs - act);
        }
        return s;
    }

    // The '<'-form slacks of the description's quadratic constraints.
    static std::vector<double> quad_slacks_of(const HandModel &m, const std::vector<double> &x) {
        std::vector<double> s;
        for (const HandQuad &q : m.quads) {
            const double act = hand_quad_activity(q, x.data());
            s.push_back(q.sense == '>' ? act - q.rhs : q.rhs - act);
        }
        return s;
    }

    KSMenv *env = nullptr;
};

// Members with |x| above the tolerance count; a type-1 set is violated by
// a second one, a type-2 set by one two or more places after the first.
TEST_F(RepairMoves, SosCountsAndViolations) {
    HandModel m{"CCCC", {0, 0, 0, 0}, {2, 2, 2, 2}, {0, 0, 0, 0}, {},
                {{1, {0, 1, 2}}, {2, {0, 1, 2, 3}}}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    const ModelData *d = rs.search()->header.model->data;
    struct Case {
        std::vector<double> x;
        int count[2];
        int first[2];
        bool violated[2];
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {-1, -1}, {false, false}},
        {{1, 0, 0, 0}, {1, 1}, {0, 0}, {false, false}},
        {{1, 1, 0, 0}, {2, 2}, {0, 0}, {true, false}},
        {{1, 0, 1, 0}, {2, 2}, {0, 0}, {true, true}},
        {{0, 1e-9, 1, 0}, {1, 1}, {2, 2}, {false, false}},
        {{0, 0, 1, 1}, {1, 2}, {2, 2}, {false, false}},
        {{1, 1, 1, 0}, {3, 3}, {0, 0}, {true, true}},
        {{0, -1, 0, 0.5}, {1, 2}, {1, 1}, {false, true}},
    };
    const double tol = 1e-5;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        int32_t count[2] = {-7, -7}, first[2] = {-7, -7}, violated = -7;
        sos_count_nonzeros(d, c.x.data(), tol, count, first, 0, &violated, rs.work());
        for (int s = 0; s < 2; s++) {
            EXPECT_EQ(count[s], c.count[s]) << s;
            EXPECT_EQ(first[s], c.first[s]) << s;
            EXPECT_EQ(sos_is_violated(d, c.x.data(), tol, count, first, s, rs.work()),
                      c.violated[s])
                << s;
            // A recount of one set gives the same.
            int32_t again[2] = {-7, -7}, at[2] = {-7, -7};
            sos_recount(d, c.x.data(), tol, again, at, s, rs.work());
            EXPECT_EQ(again[s], c.count[s]) << s;
            EXPECT_EQ(at[s], c.first[s]) << s;
        }
        EXPECT_EQ(violated, c.violated[0] || c.violated[1] ? 1 : 0);
        EXPECT_EQ(sos_all_hold(d, c.x.data(), tol, rs.work()), !c.violated[0] && !c.violated[1]);
        // Stopping at the first violated set leaves the later ones unwritten.
        int32_t stop_count[2] = {-7, -7}, stop_first[2] = {-7, -7}, stop_violated = -7;
        sos_count_nonzeros(d, c.x.data(), tol, stop_count, stop_first, 1, &stop_violated,
                           rs.work());
        EXPECT_EQ(stop_violated, violated);
        EXPECT_EQ(stop_count[0], c.count[0]);
        EXPECT_EQ(stop_count[1], c.violated[0] ? -7 : c.count[1]);
    }
}

// A shift keeps the slacks of every row kind and the objective equal to
// their values recomputed at the new point, pushes the rows it breaks with
// their levels, and the logged shift lists the move.
TEST_F(RepairMoves, ShiftKeepsSlacksAndObjective) {
    HandModel m{"CC",
                {0, 0},
                {5, 5},
                {2, 3},
                {{{0, 1}, {1, 2}, '<', 4.0},
                 {{0, 1}, {1, -1}, '>', -1.0},
                 {{0, 1}, {1, 1}, '=', 2.0},
                 {{0}, {1}, '>', 0.5}},
                {}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    const ModelData *d = search->header.model->data;
    std::vector<double> x = {1.0, 1.0};
    std::vector<double> slack(m.rows.size());
    repair_row_slacks(d, x.data(), slack.data(), rs.work());
    EXPECT_EQ(slack, slacks_of(m, x));
    Env *senv = search->header.env;
    IndexedHeap *heap = nullptr;
    ASSERT_EQ(heap_create_int(senv, 4, &heap), 0);
    const int32_t levels[4] = {5, 6, 7, 8};
    double z = 5.0;
    heur_shift_column(search, levels, heap, x.data(), slack.data(), nullptr, &z, 1, 1.0,
                      rs.work());
    EXPECT_EQ(x, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(z, 8.0);
    EXPECT_EQ(slack, slacks_of(m, x));
    // Rows 0 (slack -1) and 2 (slack -1) broke; row 1 (slack 0) holds.
    EXPECT_TRUE(heap_contains(heap, 0));
    EXPECT_FALSE(heap_contains(heap, 1));
    EXPECT_TRUE(heap_contains(heap, 2));
    EXPECT_FALSE(heap_contains(heap, 3));
    EXPECT_EQ(heap_key(heap, 0), 5);
    EXPECT_EQ(heap_key(heap, 2), 7);
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(repair_row_violated(d, r, slack[r]), r == 0 || r == 2) << r;
    heap_free(senv, &heap);

    RepairMoveList moves;
    ASSERT_EQ(heur_shift_column_logged(search, &z, x.data(), slack.data(), nullptr, &moves, 0,
                                       -0.75, rs.work()),
              0);
    ASSERT_EQ(heur_shift_column_logged(search, &z, x.data(), slack.data(), nullptr, &moves, 1,
                                       -1.0, rs.work()),
              0);
    EXPECT_EQ(x, (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(z, 8.0 - 1.5 - 3.0);
    EXPECT_EQ(slack, slacks_of(m, x));
    ASSERT_EQ(moves.count, 2);
    EXPECT_EQ(moves.columns[0], 0);
    EXPECT_EQ(moves.changes[0], -0.75);
    EXPECT_EQ(moves.columns[1], 1);
    EXPECT_EQ(moves.changes[1], -1.0);
}

// A shift keeps the slacks of the quadratic constraints (linear, square
// and product terms, each sense) equal to their values recomputed at the
// new point, and pushes those it breaks as rows + index.
TEST_F(RepairMoves, ShiftKeepsQuadraticSlacks) {
    HandModel m{"CC", {0, 0}, {5, 5}, {1, 0}, {{{1}, {1.0}, '<', 4.0}}, {},
                {{{1}, {2.0}, {0, 0}, {0, 1}, {1.0, 1.0}, '<', 10.0},
                 {{}, {}, {0}, {1}, {1.0}, '>', 1.0},
                 {{0}, {-1.0}, {1}, {1}, {1.0}, '<', 3.5}}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Model *model = search->header.model;
    const ModelData *d = model->data;
    ASSERT_EQ(repair_nl_count(d), 3);
    ASSERT_EQ(repair_model_index(search), 0);
    std::vector<double> x = {1.0, 2.0};
    std::vector<double> slack(1), nl(3);
    repair_row_slacks(d, x.data(), slack.data(), rs.work());
    repair_nl_slacks(model, x.data(), nl.data(), rs.work());
    EXPECT_EQ(nl, quad_slacks_of(m, x));
    Env *senv = search->header.env;
    IndexedHeap *heap = nullptr;
    ASSERT_EQ(heap_create_int(senv, 4, &heap), 0);
    const int32_t levels[4] = {3, 4, 5, 6};
    double z = 1.0;
    heur_shift_column(search, levels, heap, x.data(), slack.data(), nl.data(), &z, 0, 2.0,
                      rs.work());
    EXPECT_EQ(z, 3.0);
    EXPECT_EQ(nl, quad_slacks_of(m, x));
    EXPECT_EQ(slack, slacks_of(m, x));
    // x = (3, 2): the first constraint (19 <= 10) breaks, the second
    // (6 >= 1) and the third (1 <= 3.5) hold.
    EXPECT_FALSE(heap_contains(heap, 0));
    EXPECT_TRUE(heap_contains(heap, 1));
    EXPECT_EQ(heap_key(heap, 1), 4);
    EXPECT_FALSE(heap_contains(heap, 2));
    EXPECT_FALSE(heap_contains(heap, 3));
    for (int q = 0; q < 3; q++)
        EXPECT_EQ(repair_nl_violated(d, q, nl[q], 1e-6), q == 0) << q;
    heap_free(senv, &heap);
    // A move of the other column, logged, keeps them as well.
    RepairMoveList moves;
    ASSERT_EQ(heur_shift_column_logged(search, &z, x.data(), slack.data(), nl.data(), &moves, 1,
                                       -1.5, rs.work()),
              0);
    EXPECT_EQ(nl, quad_slacks_of(m, x));
    EXPECT_EQ(slack, slacks_of(m, x));
    EXPECT_EQ(moves.count, 1);
}

// The repair search on a point: its outcome (moves or failure), and the
// point left as on entry.
struct SearchCase {
    const char *what;
    HandModel model;
    std::vector<double> x;
    std::vector<int> list;  // rows, quadratic constraints as rows + q, SOS after them
    double objective_slack;
    double work_limit;
    int expected_count;  // -1: failure
    std::vector<double> repaired;
};

std::vector<SearchCase> search_cases() {
    const HandModel int_row{"IC", {0, 0}, {10, 0.5}, {0, 0}, {{{0, 1}, {1, 1}, '=', 2.5}}, {}};
    HandModel le_row = int_row;
    le_row.rows[0].sense = '<';
    le_row.rows[0].rhs = 1.5;
    const HandModel sos1{"CCC", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {}, {{1, {0, 1, 2}}}};
    // Two ways to mend x0 + x1 >= 2: x0 costs 3 a unit, x1 costs 1.
    const HandModel costly{"CC", {0, 0}, {4, 4}, {3, 1}, {{{0, 1}, {1, 1}, '>', 2.0}}, {}};
    // x0 + x1 <= 1 and x0 - x2 >= 0: lowering x0 breaks the second row, so
    // x1 goes instead.
    const HandModel guarded{"CCC",
                            {0, 0, 0},
                            {2, 2, 2},
                            {0, 0, 0},
                            {{{0, 1}, {1, 1}, '<', 1.0}, {{0, 2}, {1, -1}, '>', 0.0}},
                            {}};
    // x0^2 + x1 <= 4 with x0 at 3: the lower root (x0 = -2) leaves the
    // bounds, the upper one (x0 = 2) mends it.
    const HandModel square{"CC", {0, 0}, {5, 5}, {0, 0}, {}, {},
                           {{{1}, {1.0}, {0}, {0}, {1.0}, '<', 4.0}}};
    HandModel square_int = square;
    square_int.types = "IC";
    // x0 x1 >= 3 at (1, 1): x0 moves to 3 (the effective coefficient of x0
    // is x1's value).
    const HandModel product{"CC", {0, 0}, {5, 5}, {0, 0}, {}, {},
                            {{{}, {}, {0}, {1}, {1.0}, '>', 3.0}}};
    return {
        {"square term", square, {3.0, 0.0}, {0}, -1e100, 1e100, 1, {2.0, 0.0}},
        {"square term of an integer column", square_int, {3.0, 0.5}, {0}, -1e100, 1e100, 1,
         {1.0, 0.5}},
        {"product term", product, {1.0, 1.0}, {0}, -1e100, 1e100, 1, {3.0, 1.0}},
        {"empty list", int_row, {0.0, 0.0}, {}, -1e100, 1e100, 0, {0.0, 0.0}},
        {"row already satisfied", int_row, {2.0, 0.5}, {0}, -1e100, 1e100, 0, {2.0, 0.5}},
        {"integer step 2.5 in an equality", int_row, {0.0, 0.0}, {0}, -1e100, 1e100, -1, {}},
        {"integer step 2 in an equality", int_row, {0.0, 0.5}, {0}, -1e100, 1e100, 1, {2.0, 0.5}},
        {"integer step -2.5 in a '<' row", le_row, {4.0, 0.0}, {0}, -1e100, 1e100, 1, {1.0, 0.0}},
        {"type-1 set of three", sos1, {0.5, 0.3, 0.2}, {0}, -1e100, 1e100, 2, {0.0, 0.0, 0.2}},
        {"the cheap column within the target", costly, {0.0, 0.0}, {0}, -4.0, 1e100, 1,
         {0.0, 2.0}},
        {"no column within the target", costly, {0.0, 0.0}, {0}, -1.5, 1e100, -1, {}},
        {"no target", costly, {0.0, 0.0}, {0}, -1e100, 1e100, 1, {2.0, 0.0}},
        {"other rows guarded", guarded, {1.0, 0.5, 1.0}, {0}, -1e100, 1e100, 1, {1.0, 0.0, 1.0}},
        {"no work left", costly, {0.0, 0.0}, {0}, -1e100, 0.0, -1, {}},
    };
}

TEST_F(RepairMoves, RepairSearchCases) {
    for (const SearchCase &c : search_cases()) {
        SCOPED_TRACE(c.what);
        RepairSearch rs(env, c.model);
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        const ModelData *d = search->header.model->data;
        std::vector<double> x = c.x;
        std::vector<double> slack(c.model.rows.size() + 1);
        repair_row_slacks(d, x.data(), slack.data(), rs.work());
        std::vector<double> nl = quad_slacks_of(c.model, x);
        const std::vector<double> nl0 = nl;
        const size_t sets = c.model.sos.size();
        std::vector<int32_t> counts(sets + 1), first(sets + 1);
        sos_count_nonzeros(d, x.data(), 1e-5, counts.data(), first.data(), 0, nullptr,
                           rs.work());
        const std::vector<double> slack0 = slack;
        const std::vector<int32_t> counts0 = counts, first0 = first;
        RepairPoint point{x.data(), slack.data(), nl.empty() ? nullptr : nl.data(),
                          counts.data(), first.data(),
                          heur_view_lb(rs.node()), heur_view_ub(rs.node())};
        RepairMoveList moves;
        double objective_slack = c.objective_slack;
        ASSERT_EQ(local_search_repair(search, static_cast<int32_t>(c.list.size()), c.list.data(),
                                      &point, &moves, &objective_slack, c.work_limit, rs.work()),
                  0);
        ASSERT_EQ(moves.count, c.expected_count);
        // The point as on entry.
        EXPECT_EQ(x, c.x);
        for (size_t r = 0; r < c.model.rows.size(); r++) EXPECT_NEAR(slack[r], slack0[r], 1e-12);
        for (size_t q = 0; q < nl.size(); q++) EXPECT_NEAR(nl[q], nl0[q], 1e-12);
        EXPECT_EQ(counts, counts0);
        EXPECT_EQ(first, first0);
        if (moves.count < 0) continue;
        // The moves applied in order mend the listed constraints and keep
        // the rest; with a target, the point's objective beats it.
        double z = 0.0;
        for (int32_t k = 0; k < moves.count; k++)
            ASSERT_EQ(heur_shift_column_logged(search, &z, x.data(), slack.data(),
                                               nl.empty() ? nullptr : nl.data(), nullptr,
                                               moves.columns[k], moves.changes[k], rs.work()),
                      0);
        for (size_t j = 0; j < x.size(); j++) EXPECT_NEAR(x[j], c.repaired[j], 1e-12) << j;
        // (An empty list asks for nothing: the point keeps its violation.)
        if (!c.list.empty()) {
            EXPECT_EQ(hand_violation(c.model, x.data()), "");
        }
        if (c.objective_slack > -1e100) {
            EXPECT_LT(c.objective_slack + z, -1e-6);
        }
    }
}

}  // namespace
