// The single-column move kernel against activities recomputed from the
// model's description, the repair search on random points, the local
// improvement passes, and whole solves with the heuristics on and off.
#include "heuristics/local_improvement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "heuristics/repair_moves.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/counted_env.h"
#include "mip/mip_run_figures.h"
#include "mip/random_mip.h"
#include "mip/search/mip_codes.h"
#include "mip/solutions/candidate_check.h"
#include "mip/search/mip_queries.h"
#include "model/model.h"
#include "repair_fixture.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double kIntTol = 1e-5;  // IntFeasTol's default

// A random description: six columns (integer or continuous, some with a
// negative lower bound), four rows of mixed senses, one SOS of each type.
HandModel random_hand_model(Lcg *g) {
    HandModel m;
    for (int j = 0; j < 6; j++) {
        m.types.push_back(g->range(0, 2) == 0 ? 'C' : 'I');
        m.lb.push_back(g->range(0, 3) == 0 ? -2.0 : 0.0);
        m.ub.push_back(4.0);
        m.obj.push_back(g->range(-3, 3));
    }
    const char senses[] = {'<', '>', '='};
    for (int r = 0; r < 4; r++) {
        HandRow row;
        for (int j = 0; j < 6; j++) {
            const int a = g->range(-3, 3);
            if (a == 0 || g->range(0, 1) == 0) continue;
            row.cols.push_back(j);
            row.coefs.push_back(a);
        }
        if (row.cols.empty()) {
            row.cols.push_back(r);
            row.coefs.push_back(1.0);
        }
        row.sense = senses[g->range(0, 2)];
        row.rhs = g->range(-2, 8);
        m.rows.push_back(row);
    }
    m.sos = {{1, {0, 1, 2}}, {2, {3, 4, 5}}};
    return m;
}

// A point within the description's bounds: integral for integer columns,
// a multiple of one half for the others, zero often.
std::vector<double> random_point(const HandModel &m, Lcg *g) {
    std::vector<double> x;
    for (size_t j = 0; j < m.types.size(); j++) {
        double v = g->range(0, 2) == 0 ? 0.0 : g->range(static_cast<int>(m.lb[j]), 4);
        if (m.types[j] == 'C' && v < 4.0 && g->range(0, 1) == 0) v += 0.5;
        x.push_back(v);
    }
    return x;
}

// The '<'-form slacks of the description's rows at x.
std::vector<double> hand_slacks(const HandModel &m, const std::vector<double> &x) {
    std::vector<double> s;
    for (const HandRow &row : m.rows) {
        double act = 0.0;
        for (size_t k = 0; k < row.cols.size(); k++) act += row.coefs[k] * x[row.cols[k]];
        s.push_back(row.sense == '>' ? act - row.rhs : row.rhs - act);
    }
    return s;
}

bool hand_row_holds(const HandRow &row, const std::vector<double> &x) {
    double act = 0.0;
    for (size_t k = 0; k < row.cols.size(); k++) act += row.coefs[k] * x[row.cols[k]];
    if (row.sense != '>' && act > row.rhs + 1e-6) return false;
    return row.sense == '<' || act >= row.rhs - 1e-6;
}

bool hand_sos_holds(const HandSos &set, const std::vector<double> &x) {
    int first = -1, last = -1;
    for (int p = 0; p < static_cast<int>(set.members.size()); p++) {
        if (!(std::fabs(x[set.members[p]]) > kIntTol)) continue;
        if (first < 0) first = p;
        last = p;
    }
    return first < 0 || last - first < set.type;
}

int hand_sos_count(const HandSos &set, const std::vector<double> &x) {
    int count = 0;
    for (int j : set.members) count += std::fabs(x[j]) > kIntTol ? 1 : 0;
    return count;
}

bool row_has(const HandRow &row, int j) {
    return std::find(row.cols.begin(), row.cols.end(), j) != row.cols.end();
}
bool sos_has(const HandSos &set, int j) {
    return std::find(set.members.begin(), set.members.end(), j) != set.members.end();
}

// Whether every row and SOS of column j holds at x.
bool column_constraints_hold(const HandModel &m, const std::vector<double> &x, int j) {
    for (const HandRow &row : m.rows)
        if (row_has(row, j) && !hand_row_holds(row, x)) return false;
    for (const HandSos &set : m.sos)
        if (sos_has(set, j) && !hand_sos_holds(set, x)) return false;
    return true;
}

// The point state of x in the search: slacks and SOS figures from the
// library's own scans.
struct PointState {
    std::vector<double> x, slack, nl_slack;
    std::vector<int32_t> count, first;
    RepairPoint point{};

    PointState(RepairSearch &rs, const std::vector<double> &start) : x(start) {
        EXPECT_EQ(repair_model_index(rs.search()), 0);
        const ModelData *d = rs.search()->header.model->data;
        slack.assign(rs.model().rows.size() + 1, 0.0);
        count.assign(rs.model().sos.size() + 1, 0);
        first.assign(rs.model().sos.size() + 1, 0);
        repair_row_slacks(d, x.data(), slack.data(), rs.work());
        nl_slack.assign(repair_nl_count(d) + 1, 0.0);
        if (repair_nl_count(d) > 0)
            repair_nl_slacks(rs.search()->header.model, x.data(), nl_slack.data(), rs.work());
        sos_count_nonzeros(d, x.data(), kIntTol, count.data(), first.data(), 0, nullptr,
                           rs.work());
        point = RepairPoint{x.data(),
                            slack.data(),
                            repair_nl_count(d) > 0 ? nl_slack.data() : nullptr,
                            count.data(),
                            first.data(),
                            heur_view_lb(rs.node()),
                            heur_view_ub(rs.node())};
    }
};

// The state agrees with a recomputation at its point: slacks, SOS counts,
// and a type-2 first position that is unknown or names a non-zero member.
void expect_state_matches(const HandModel &m, const PointState &s) {
    const std::vector<double> slack = hand_slacks(m, s.x);
    for (size_t r = 0; r < m.rows.size(); r++) EXPECT_NEAR(s.slack[r], slack[r], 1e-9) << r;
    for (size_t k = 0; k < m.sos.size(); k++) {
        EXPECT_EQ(s.count[k], hand_sos_count(m.sos[k], s.x)) << k;
        if (m.sos[k].type == 2 && s.first[k] >= 0) {
            EXPECT_GT(std::fabs(s.x[m.sos[k].members[s.first[k]]]), kIntTol) << k;
        }
    }
}

class LocalImprovement : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

// Random moves on random models: the test of a move agrees with the
// recomputed rows, SOS and bounds of its column (from a point where they
// held), the objective change with the coefficient, every applied move
// keeps slacks and SOS counts equal to a recomputation, and taking the
// logged moves back restores the point and its slacks.
TEST_F(LocalImprovement, MovesAgreeWithRecomputedActivities) {
    Lcg g{20270101};
    int compared = 0;
    for (int model = 0; model < 25; model++) {
        const HandModel m = random_hand_model(&g);
        RepairSearch rs(env, m);
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        const std::vector<double> x0 = random_point(m, &g);
        PointState s(rs, x0);
        const std::vector<double> slack0 = s.slack;
        const std::vector<int32_t> count0 = s.count;
        RepairMoveList log;
        double z = 0.0;
        for (int k = 0; k < 40; k++) {
            SCOPED_TRACE(::testing::Message() << "model " << model << " move " << k);
            const int j = g.range(0, 5);
            double delta = g.range(0, 3) == 0 ? -s.x[j] : g.range(-3, 3);
            if (m.types[j] == 'C' && g.range(0, 1) == 0) delta += 0.5;
            if (delta == 0.0) continue;
            std::vector<double> y = s.x;
            y[j] += delta;
            const double *lb = s.point.lb, *ub = s.point.ub;
            const bool in_bounds = y[j] >= lb[j] - 1e-6 && y[j] <= ub[j] + 1e-6;
            const double change = m.obj[j] * delta;
            EXPECT_NEAR(move_objective_delta(search, s.x.data(), j, delta, rs.work()), change,
                        1e-12);
            const double threshold = g.range(0, 1) == 0 ? -1e100 : 0.0;
            const bool improving = threshold <= -1e100 || change < -1e-6;
            const int feasible =
                move_is_feasible(search, &s.point, threshold, j, delta, rs.work());
            if (column_constraints_hold(m, s.x, j)) {
                EXPECT_EQ(feasible != 0,
                          in_bounds && improving && column_constraints_hold(m, y, j));
                compared++;
            }
            if (!in_bounds) continue;
            ASSERT_EQ(move_apply(search, &z, &s.point, &log, j, delta, rs.work()), 0);
            EXPECT_EQ(s.x, y);
            ASSERT_NO_FATAL_FAILURE(expect_state_matches(m, s));
            EXPECT_NEAR(z, hand_objective(m, s.x.data()) - hand_objective(m, x0.data()), 1e-9);
        }
        for (int32_t k = log.count - 1; k >= 0; k--)
            ASSERT_EQ(move_apply(search, nullptr, &s.point, nullptr, log.columns[k],
                                 -log.changes[k], rs.work()),
                      0);
        for (size_t j = 0; j < x0.size(); j++) EXPECT_NEAR(s.x[j], x0[j], 1e-12) << j;
        for (size_t r = 0; r < m.rows.size(); r++) EXPECT_NEAR(s.slack[r], slack0[r], 1e-9);
        EXPECT_EQ(s.count, count0);
    }
    EXPECT_GT(compared, 0);
}

// SOS moves by hand: a type-2 set with one non-zero member takes a second
// one next to it only; a member that is already non-zero moves freely;
// zeroing the first non-zero member of a type-2 set forgets its position,
// and the next test finds it again.
TEST_F(LocalImprovement, SosMoves) {
    const HandModel m{"CCCC", {0, 0, 0, 0}, {3, 3, 3, 3}, {0, 0, 0, 0}, {},
                      {{2, {0, 1, 2, 3}}}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    struct Case {
        const char *what;
        std::vector<double> x;
        int j;
        double delta;
        int feasible;
    };
    const Case cases[] = {
        {"next after", {0, 1, 0, 0}, 2, 1.0, 1},
        {"next before", {0, 1, 0, 0}, 0, 1.0, 1},
        {"two places after", {0, 1, 0, 0}, 3, 1.0, 0},
        {"full set", {0, 1, 1, 0}, 3, 1.0, 0},
        {"non-zero member", {0, 1, 1, 0}, 2, 1.5, 1},
        {"empty set", {0, 0, 0, 0}, 3, 2.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PointState s(rs, c.x);
        EXPECT_EQ(move_is_feasible(search, &s.point, -1e100, c.j, c.delta, rs.work()),
                  c.feasible);
    }
    // (0, 1, 1, 0): zero member 1, the set's first non-zero member.
    PointState s(rs, {0, 1, 1, 0});
    ASSERT_EQ(s.first[0], 1);
    ASSERT_EQ(move_apply(search, nullptr, &s.point, nullptr, 1, -1.0, rs.work()), 0);
    EXPECT_EQ(s.count[0], 1);
    EXPECT_EQ(s.first[0], -1);
    // Member 3 is next to the non-zero member 2, member 0 is not.
    EXPECT_EQ(move_is_feasible(search, &s.point, -1e100, 3, 1.0, rs.work()), 1);
    EXPECT_EQ(s.first[0], 2);
    EXPECT_EQ(move_is_feasible(search, &s.point, -1e100, 0, 1.0, rs.work()), 0);
    // Two adjacent members hold, two apart do not.
    ASSERT_EQ(move_apply(search, nullptr, &s.point, nullptr, 3, 1.0, rs.work()), 0);
    s.first[0] = -1;
    EXPECT_FALSE(sos_is_violated(rs.search()->header.model->data, s.x.data(), kIntTol,
                                 s.count.data(), s.first.data(), 0, rs.work()));
    ASSERT_EQ(move_apply(search, nullptr, &s.point, nullptr, 3, -1.0, rs.work()), 0);
    ASSERT_EQ(move_apply(search, nullptr, &s.point, nullptr, 0, 1.0, rs.work()), 0);
    EXPECT_TRUE(sos_is_violated(rs.search()->header.model->data, s.x.data(), kIntTol,
                                s.count.data(), s.first.data(), 0, rs.work()));
}

// The repair search on random points with every violated row and SOS
// listed: the state comes back as it went in, and the moves of a
// successful repair make the whole point feasible (the violation never
// grows), with the objective target met when one is set.
TEST_F(LocalImprovement, RepairOfRandomPoints) {
    Lcg g{777};
    int repaired = 0;
    for (int model = 0; model < 40; model++) {
        SCOPED_TRACE(::testing::Message() << "model " << model);
        const HandModel m = random_hand_model(&g);
        RepairSearch rs(env, m);
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        const std::vector<double> x0 = random_point(m, &g);
        PointState s(rs, x0);
        const std::vector<double> slack0 = s.slack;
        const std::vector<int32_t> count0 = s.count;
        std::vector<int32_t> list;
        const int32_t R = static_cast<int32_t>(m.rows.size());
        for (int32_t r = 0; r < R; r++)
            if (!hand_row_holds(m.rows[r], x0)) list.push_back(r);
        for (int32_t k = 0; k < static_cast<int32_t>(m.sos.size()); k++)
            if (!hand_sos_holds(m.sos[k], x0)) list.push_back(R + k);
        const double target = g.range(0, 1) == 0 ? -1e100 : -1.0;
        double objective_slack = target;
        RepairMoveList moves;
        ASSERT_EQ(local_search_repair(search, static_cast<int32_t>(list.size()), list.data(),
                                      &s.point, &moves, &objective_slack, 1e100, rs.work()),
                  0);
        for (size_t j = 0; j < x0.size(); j++) EXPECT_NEAR(s.x[j], x0[j], 1e-12) << j;
        for (int32_t r = 0; r < R; r++) EXPECT_NEAR(s.slack[r], slack0[r], 1e-9);
        EXPECT_EQ(s.count, count0);
        if (moves.count < 0) continue;
        repaired++;
        double z = 0.0;
        for (int32_t k = 0; k < moves.count; k++)
            ASSERT_EQ(move_apply(search, &z, &s.point, nullptr, moves.columns[k],
                                 moves.changes[k], rs.work()),
                      0);
        EXPECT_EQ(hand_violation(m, s.x.data()), "");
        ASSERT_NO_FATAL_FAILURE(expect_state_matches(m, s));
        if (target > -1e100) {
            EXPECT_LT(target + z, -1e-6);
        }
    }
    EXPECT_GT(repaired, 0);
}

// A random description with a known feasible integer point: rows drawn
// around it (each '<' or '>' with some room), the point returned in *x.
HandModel random_feasible_model(Lcg *g, std::vector<double> *x) {
    HandModel m;
    x->clear();
    for (int j = 0; j < 7; j++) {
        m.types.push_back(g->range(0, 3) == 0 ? 'C' : 'I');
        m.lb.push_back(0.0);
        m.ub.push_back(g->range(1, 5));
        m.obj.push_back(g->range(-4, 4));
        x->push_back(g->range(0, static_cast<int>(m.ub[j])));
    }
    for (int r = 0; r < 4; r++) {
        HandRow row;
        double act = 0.0;
        for (int j = 0; j < 7; j++) {
            const int a = g->range(-3, 4);
            if (a == 0 || g->range(0, 1) == 0) continue;
            row.cols.push_back(j);
            row.coefs.push_back(a);
            act += a * (*x)[j];
        }
        if (row.cols.empty()) continue;
        const int kind = g->range(0, 4);
        row.sense = kind < 2 ? '<' : (kind < 4 ? '>' : '=');
        row.rhs = act + (row.sense == '<' ? g->range(0, 3) : row.sense == '>' ? -g->range(0, 3)
                                                                              : 0);
        m.rows.push_back(row);
    }
    return m;
}

// The descent and unit passes on feasible points: the objective never
// rises, the accumulator follows the recomputed objective, and the point
// stays feasible with slacks that agree with a recomputation.
TEST_F(LocalImprovement, PassesNeverWorsenAndStayFeasible) {
    Lcg g{4242};
    int improved = 0;
    for (int model = 0; model < 40; model++) {
        SCOPED_TRACE(::testing::Message() << "model " << model);
        std::vector<double> x0;
        const HandModel m = random_feasible_model(&g, &x0);
        RepairSearch rs(env, m);
        ASSERT_NE(rs.search(), nullptr);
        ASSERT_EQ(hand_violation(m, x0.data()), "");
        PointState s(rs, x0);
        const double z0 = hand_objective(m, x0.data());
        double z = z0;
        local_search_descent_pass(rs.search(), &s.point, &z, rs.work());
        EXPECT_LE(z, z0 + 1e-12);
        EXPECT_NEAR(z, hand_objective(m, s.x.data()), 1e-9);
        EXPECT_EQ(hand_violation(m, s.x.data()), "");
        const double after_descent = z;
        ASSERT_EQ(local_search_unit_pass(rs.search(), &s.point, &z, rs.work()), 0);
        EXPECT_LE(z, after_descent + 1e-12);
        EXPECT_NEAR(z, hand_objective(m, s.x.data()), 1e-9);
        EXPECT_EQ(hand_violation(m, s.x.data()), "");
        ASSERT_NO_FATAL_FAILURE(expect_state_matches(m, s));
        if (z < z0 - 1e-6) improved++;
    }
    EXPECT_GT(improved, 0);
}

// The passes on hand-made points: a column of an equality row keeps its
// value in the descent; a unit step whose repair costs what it gains is
// undone; a step without bound ends the descent pass.
TEST_F(LocalImprovement, PassCases) {
    struct Case {
        const char *what;
        HandModel model;
        std::vector<double> x;
        std::vector<double> after_descent;
        std::vector<double> after_unit;
    };
    const Case cases[] = {
        // x0 + x1 = 2: the descent leaves x0; the unit step of x0 is
        // repaired by x1, which costs nothing.
        {"equality row",
         {"II", {0, 0}, {3, 3}, {-1, 0}, {{{0, 1}, {1, 1}, '=', 2}}, {}},
         {0, 2},
         {0, 2},
         {1, 1}},
        // x0 <= x1: raising x0 needs x1 raised, which gains nothing.
        {"repair costs the gain",
         {"II", {0, 0}, {3, 3}, {-1, 1}, {{{0, 1}, {1, -1}, '<', 0}}, {}},
         {0, 0},
         {0, 0},
         {0, 0}},
        // x0 has no upper bound and nothing limits it: the descent ends
        // before x1; the unit pass raises both by one.
        {"unbounded step",
         {"II", {0, 0}, {1e100, 3}, {-1, -1}, {}, {}},
         {0, 0},
         {0, 0},
         {1, 1}},
        // 2 x0 + x1 <= 7 stops x0 at 3; x1 falls to its bound; then the
        // unit step of x0 finds no repair within its gain.
        {"row limit",
         {"II", {0, 0}, {5, 5}, {-2, 1}, {{{0, 1}, {2, 1}, '<', 7}}, {}},
         {0, 1},
         {3, 0},
         {3, 0}},
        // x0^2 <= 10 stops x0 at 3 (the root is 3.16); the unit step to
        // 4 is repaired only by stepping back.
        {"square term",
         {"I", {0}, {5}, {-1}, {}, {}, {{{}, {}, {0}, {0}, {1.0}, '<', 10.0}}},
         {0},
         {3},
         {3}},
        // x0 x1 >= 2 at (2, 2): x0 falls to 1, then x1 cannot fall.
        {"product term",
         {"II", {0, 0}, {4, 4}, {1, 1}, {}, {}, {{{}, {}, {0}, {1}, {1.0}, '>', 2.0}}},
         {2, 2},
         {1, 2},
         {1, 2}},
        // x0 + x1 <= 2 holds within the tolerance at (0, 2 + 5e-7): the
        // row stops x0 where it is instead of turning it below its
        // bound; the unit step of x0 is repaired by x1 (by one or, when
        // the search types x1 integer, by two).
        {"row within the tolerance",
         {"IC", {0, 0}, {3, 3}, {-1, 0}, {{{0, 1}, {1, 1}, '<', 2}}, {}},
         {0, 2.0000005},
         {0, 2.0000005},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RepairSearch rs(env, c.model);
        ASSERT_NE(rs.search(), nullptr);
        PointState s(rs, c.x);
        double z = hand_objective(c.model, c.x.data());
        local_search_descent_pass(rs.search(), &s.point, &z, rs.work());
        for (size_t j = 0; j < c.x.size(); j++) EXPECT_NEAR(s.x[j], c.after_descent[j], 1e-9);
        ASSERT_EQ(local_search_unit_pass(rs.search(), &s.point, &z, rs.work()), 0);
        for (size_t j = 0; j < c.after_unit.size(); j++)
            EXPECT_NEAR(s.x[j], c.after_unit[j], 1e-9);
        EXPECT_EQ(hand_violation(c.model, s.x.data()), "");
        EXPECT_NEAR(z, hand_objective(c.model, s.x.data()), 1e-12);
        if (c.after_unit.empty()) {
            EXPECT_NEAR(s.x[0], 1.0, 1e-12);
        }
    }
}

// A quadratic objective: with a diagonal term the descent moves to the
// minimiser along the column; without a linear or off-diagonal part the
// gradient it reads is zero and the column stays, while the unit step
// still finds the gain.
TEST_F(LocalImprovement, QuadraticObjectiveAlongTheColumn) {
    struct Case {
        const char *what;
        double linear;  // objective linear * x0 + x0^2, 0 <= x0 <= 5 integer
        double start, after_descent, after_unit;
    };
    const Case cases[] = {
        {"minimiser along the column", -4.0, 5.0, 2.0, 2.0},
        {"zero gradient", 0.0, 3.0, 3.0, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, [&](KSMenv *e, const char *name, KSMmodel **out) {
            const double obj = c.linear, lb = 0.0, ub = 5.0;
            const char type = 'I';
            const int row = 0, col = 0;
            const double q = 1.0;
            int rc = KSMnewmodel(e, out, name, 1, const_cast<double *>(&obj),
                                 const_cast<double *>(&lb), const_cast<double *>(&ub),
                                 const_cast<char *>(&type), nullptr);
            if (rc == 0) rc = KSMaddqpterms(*out, 1, &row, &col, &q);
            if (rc == 0) rc = KSMupdatemodel(*out);
            return rc;
        });
        ASSERT_NE(rs.search(), nullptr);
        ASSERT_EQ(repair_model_index(rs.search()), 0);
        double x = c.start, slack = 0.0;
        RepairPoint p{&x,      &slack,  nullptr, nullptr,
                      nullptr, heur_view_lb(rs.node()), heur_view_ub(rs.node())};
        const auto f = [&](double v) { return c.linear * v + v * v; };
        double z = f(c.start);
        local_search_descent_pass(rs.search(), &p, &z, rs.work());
        EXPECT_EQ(x, c.after_descent);
        EXPECT_NEAR(z, f(x), 1e-12);
        ASSERT_EQ(local_search_unit_pass(rs.search(), &p, &z, rs.work()), 0);
        EXPECT_EQ(x, c.after_unit);
        EXPECT_NEAR(z, f(x), 1e-12);
    }
}

// local_search_improve offers an improved point that the search takes as
// its incumbent, feasible and with the objective reported; a point at the
// bound or violated beyond ten times the tolerances is left alone.
TEST_F(LocalImprovement, ImproveOffersTheBetterPoint) {
    const HandModel m{"IIC",
                      {0, 0, 0},
                      {4, 4, 4},
                      {-3, -2, 1},
                      {{{0, 1, 2}, {2, 1, -1}, '<', 6}, {{0, 1}, {1, 1}, '<', 4}},
                      {}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    const std::vector<double> start = {0, 0, 0};
    double result = 0.0;
    ASSERT_EQ(local_search_improve(rs.search(), rs.node(), nullptr, start.data(), 0.0,
                                   SOL_SRC_LOCAL_REPAIR, 1, &result, rs.work()),
              0);
    ASSERT_LT(result, 0.0);
    const std::vector<double> incumbent = rs.incumbent();
    ASSERT_EQ(incumbent.size(), 3u);
    EXPECT_EQ(hand_violation(m, incumbent.data()), "");
    EXPECT_NEAR(hand_objective(m, incumbent.data()), result, 1e-9);
    EXPECT_EQ(mip_incumbent_source(rs.search()) & 0x3ff, SOL_SRC_LOCAL_REPAIR);
    EXPECT_NE(mip_incumbent_source(rs.search()) & SOL_SRC_LOCAL_SEARCH_FLAG, 0);
    // Far outside a row: nothing is offered.
    const std::vector<double> violated = {4, 4, 0};
    double none = 0.0;
    ASSERT_EQ(local_search_improve(rs.search(), rs.node(), nullptr, violated.data(), -20.0,
                                   SOL_SRC_LOCAL_REPAIR, 1, &none, rs.work()),
              0);
    EXPECT_EQ(none, 1e100);
}

// The incumbent heuristic: it improves the incumbent, runs again only
// after the pool's best objective changed, and gives the point it made
// itself the descent alone.
TEST_F(LocalImprovement, IncumbentHeuristicGates) {
    // max 3 x0 + 2 x1 - x2 within 2 x0 + x1 - x2 <= 6, x0 + x1 <= 4.
    const HandModel m{"IIC",
                      {0, 0, 0},
                      {4, 4, 4},
                      {-3, -2, 1},
                      {{{0, 1, 2}, {2, 1, -1}, '<', 6}, {{0, 1}, {1, 1}, '<', 4}},
                      {}};
    RepairSearch rs(env, m);
    ASSERT_NE(rs.search(), nullptr);
    const std::vector<double> start = {0, 0, 0};
    int status = 0;
    ASSERT_EQ(check_candidate_solution(rs.search(), rs.node(), start.data(), 0, 16, 1, &status,
                                       rs.work()),
              0);
    ASSERT_EQ(status, CANDIDATE_ACCEPTED);
    std::vector<Timer> timers(64, Timer{});
    std::vector<double> counters(MIP_STAT_SLOTS, 0.0);
    double first = 0.0, second = 0.0, third = 0.0;
    ASSERT_EQ(run_local_repair_heuristic(rs.node(), nullptr, timers.data(), counters.data(),
                                         &first, rs.work()),
              0);
    ASSERT_LT(first, 0.0);
    EXPECT_EQ(mip_pool_best_obj(rs.search()), first);
    const std::vector<double> improved = rs.incumbent();
    EXPECT_EQ(hand_violation(m, improved.data()), "");
    // The pool changed: a second run, on the heuristic's own point.
    ASSERT_EQ(run_local_repair_heuristic(rs.node(), nullptr, timers.data(), counters.data(),
                                         &second, rs.work()),
              0);
    EXPECT_TRUE(second == 1e100 || second < first);
    // Nothing changed since: no run.
    if (second == 1e100) {
        const double work_before = rs.work()->work;
        ASSERT_EQ(run_local_repair_heuristic(rs.node(), nullptr, timers.data(),
                                             counters.data(), &third, rs.work()),
                  0);
        EXPECT_EQ(third, 1e100);
        EXPECT_EQ(rs.work()->work, work_before);
    }
}

// Every allocation of local_search_improve failing in turn: 10001 or
// success, never a point offered after a failure, nothing left behind.
class LocalImprovementMemory : public StartedCountedEnvTest {};

TEST_F(LocalImprovementMemory, AllocationFailuresLeakNothing) {
    // Rows, an SOS and a quadratic constraint, so that every array of the
    // point state is made, and a start whose unit steps need repairs.
    const HandModel m{"IIIC",
                      {0, 0, 0, 0},
                      {4, 4, 4, 4},
                      {-3, -2, 1, 1},
                      {{{0, 1, 3}, {2, 1, -1}, '<', 6}, {{0, 1, 2}, {1, 1, -1}, '<', 3}},
                      {{1, {1, 2, 3}}},
                      {{{0}, {1.0}, {0}, {0}, {1.0}, '<', 12.0}}};
    const std::vector<double> start = {0, 0, 0, 0};
    bool completed = false;
    for (int fail = 0; !completed; fail++) {
        SCOPED_TRACE(fail);
        const int before = blocks.live;
        {
            RepairSearch rs(env, m);
            ASSERT_NE(rs.search(), nullptr);
            blocks.fail_after = fail;
            double result = 0.0;
            const int rc = local_search_improve(rs.search(), rs.node(), nullptr, start.data(),
                                                0.0, SOL_SRC_LOCAL_REPAIR, 1, &result, rs.work());
            completed = blocks.fail_after > 0;
            blocks.fail_after = -1;
            ASSERT_TRUE(rc == 0 || rc == 10001) << rc;
            if (completed) {
                EXPECT_EQ(rc, 0);
                EXPECT_LT(result, 0.0);
                const std::vector<double> x = rs.incumbent();
                ASSERT_EQ(x.size(), start.size());
                EXPECT_EQ(hand_violation(m, x.data()), "");
            }
        }
        EXPECT_EQ(blocks.live, before);
    }
}

// Small random MIPs solved with the heuristics at their default and off:
// the enumerated optimum both times, a feasible point, the bound on the
// right side, and the same figures when the default run is repeated.
TEST_F(LocalImprovement, WholeSolvesKeepTheOptimum) {
    const RandomColumnShape columns{-6, 4, 1.0, 0.0, 4, 3.0, 'I', 5.0, 'C'};
    const RandomRowShape rows{3, 6, -3, 5, 2, 3, 2, 1, 4};
    Lcg g{99};
    int solved = 0;
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(::testing::Message() << "model " << k);
        TestMip m;
        add_random_columns(&m, &g, columns, 8);
        for (size_t j = 0; j < m.types.size(); j++)
            if (m.types[j] == 'C') m.types[j] = 'I';  // enumerable
        add_random_rows(&m, &g, rows);
        m.expected = test_mip_enumerated_optimum(m);
        if (std::isnan(m.expected)) continue;  // infeasible
        solved++;
        KSMmodel *model = nullptr;
        MipRunFigures on, again, off;
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.05), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &on));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, on));
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &again));
        expect_same_run(on, again);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &off));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, off));
        EXPECT_NEAR(on.obj_val, off.obj_val, 1e-6 * std::max(1.0, std::fabs(off.obj_val)));
        KSMfreemodel(model);
    }
    EXPECT_GT(solved, 0);
}

}  // namespace
