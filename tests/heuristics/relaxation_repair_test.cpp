// The level repair and the round-and-repair heuristic on hand-made
// relaxation points of small models: what they submit, what they refuse,
// and that every point they submit satisfies the model.
#include "heuristics/relaxation_repair.h"

#include <gtest/gtest.h>

#include <random>

#include "mip/counted_env.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "repair_fixture.h"
#include "test_env.h"

namespace {

class RelaxationRepair : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // Runs one heuristic: 0 level repair without levels, 1 with levels, 2
    // round without repair, 3 round with repair.
    static int run(RepairSearch &rs, int which, double *best) {
        switch (which) {
        case 0:
        case 1:
            return heur_level_repair(rs.node(), nullptr, best, which, rs.work());
        default:
            return heur_round_and_repair(rs.node(), nullptr, which - 2, 1e100, best, rs.work());
        }
    }

    // After a run: a reported objective comes with an incumbent that
    // satisfies the model and has that objective; none leaves no incumbent.
    static void expect_outcome(RepairSearch &rs, double best, bool submitted,
                               const char *what) {
        SCOPED_TRACE(what);
        const std::vector<double> x = rs.incumbent();
        if (!submitted) {
            EXPECT_EQ(best, 1e100);
            EXPECT_TRUE(x.empty());
            return;
        }
        ASSERT_FALSE(x.empty());
        EXPECT_LT(best, 1e100);
        EXPECT_EQ(hand_violation(rs.model(), x.data()), "");
        EXPECT_NEAR(best, hand_objective(rs.model(), x.data()), 1e-9);
    }

    KSMenv *env = nullptr;
};

const char *kHeuristic[] = {"level repair", "level repair with levels", "rounding",
                            "round and repair"};

// x0 + x1 <= 1.2 over two binaries with costs -1 and -2.
HandModel pair_model() {
    return {"BB", {0, 0}, {1, 1}, {-1, -2}, {{{0, 1}, {1, 1}, '<', 1.2}}, {}};
}

// A node without a solved relaxation point leaves every heuristic without
// effect.
TEST_F(RelaxationRepair, UnsolvedRelaxationHasNoEffect) {
    struct Case {
        const char *what;
        int32_t status;
        bool with_point;
    };
    const Case cases[] = {{"infeasible", 3, true},
                          {"unbounded", 5, true},
                          {"not solved", 1, true},
                          {"solved without a point", 2, false}};
    for (const Case &c : cases) {
        for (int which = 0; which < 4; which++) {
            SCOPED_TRACE(std::string(c.what) + ", " + kHeuristic[which]);
            RepairSearch rs(env, pair_model());
            ASSERT_NE(rs.search(), nullptr);
            rs.relax(c.status, c.with_point ? std::vector<double>{0.6, 0.4}
                                            : std::vector<double>{},
                     -1.4);
            double best = 0.0;
            ASSERT_EQ(run(rs, which, &best), 0);
            expect_outcome(rs, best, false, "no effect");
        }
    }
    // The same point solved: each heuristic finds (1, 0) or (0, 1).
    for (int which = 0; which < 4; which++) {
        RepairSearch rs(env, pair_model());
        rs.relax(2, {0.6, 0.4}, -1.4);
        double best = 0.0;
        ASSERT_EQ(run(rs, which, &best), 0);
        expect_outcome(rs, best, true, kHeuristic[which]);
    }
}

// The safe rounding picks the direction by the sign of the cost when both
// keep the rows: down for a positive cost, up otherwise.
TEST_F(RelaxationRepair, RoundingDirectionFollowsTheCost) {
    struct Case {
        double cost;
        double expected;
    };
    const Case cases[] = {{1.0, 1.0}, {0.0, 2.0}, {-1.0, 2.0}, {-0.5, 2.0}, {3.0, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cost);
        // x0 integer in [0, 3] at 1.5 under a row both roundings keep.
        // The second row locks x0 downwards, so that its cost alone never
        // fixes it.
        HandModel m{"IC",
                    {0, 0},
                    {3, 4},
                    {c.cost, -1.0},
                    {{{0, 1}, {1, 1}, '<', 6.0}, {{0, 1}, {1, -1}, '>', -3.0}},
                    {}};
        RepairSearch rs(env, m);
        rs.relax(2, {1.5, 1.0}, 1.5 * c.cost - 1.0);
        double best = 0.0;
        ASSERT_EQ(heur_level_repair(rs.node(), nullptr, &best, 0, rs.work()), 0);
        expect_outcome(rs, best, true, "rounded");
        const std::vector<double> x = rs.incumbent();
        ASSERT_FALSE(x.empty());
        EXPECT_EQ(x[0], c.expected);
        EXPECT_EQ(x[1], 1.0);
    }
}

// A fractional column that an equality row holds is never moved, which
// ends the level repair; the same column under an inequality is rounded.
TEST_F(RelaxationRepair, FractionalColumnOfAnEqualityEndsTheLevelRepair) {
    for (const char sense : {'=', '<'}) {
        SCOPED_TRACE(sense);
        // x0 + x1 (sense) 2.5 with x0 integer at 0.5 and x1 continuous.
        HandModel m{"IC", {0, 0}, {2, 2.5}, {-1, -1}, {{{0, 1}, {1, 1}, sense, 2.5}}, {}};
        for (int use_levels = 0; use_levels < 2; use_levels++) {
            RepairSearch rs(env, m);
            rs.relax(2, {0.5, 2.0}, -2.5);
            double best = 0.0;
            ASSERT_EQ(heur_level_repair(rs.node(), nullptr, &best, use_levels, rs.work()), 0);
            expect_outcome(rs, best, sense == '<', "level repair");
        }
    }
}

// A type-1 SOS with a member fixed at a non-zero value by an equality row:
// the other non-zero members go to 0 at once.  The sets looked at are
// those the relaxation lists (all of them when it made no list); a set it
// does not list stays as it is, and the point is not offered.
TEST_F(RelaxationRepair, FixedMemberOfATypeOneSosClearsTheOthers) {
    HandModel m{"CCC", {0, 0, 0}, {2, 2, 2}, {-1, -1, -1}, {{{0}, {1}, '=', 1.0}},
                {{1, {0, 1, 2}}}};
    struct Case {
        const char *what;
        bool listed;
        std::vector<int> sets;
        bool submitted;
    };
    const Case cases[] = {{"no list", false, {}, true},
                          {"listed", true, {0}, true},
                          {"not listed", true, {}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RepairSearch rs(env, m);
        rs.relax(2, {1.0, 0.5, 0.7}, -2.2);
        if (c.listed) rs.list_violated_sos(c.sets);
        double best = 0.0;
        ASSERT_EQ(heur_level_repair(rs.node(), nullptr, &best, 0, rs.work()), 0);
        expect_outcome(rs, best, c.submitted, "repaired");
        if (c.submitted) {
            EXPECT_EQ(rs.incumbent(), (std::vector<double>{1.0, 0.0, 0.0}));
        }
    }
}

// A type-2 SOS whose fixed non-zero members are two apart cannot be
// repaired; fixed members side by side make the set fully occupied and the
// other member goes.
TEST_F(RelaxationRepair, FixedMembersOfATypeTwoSos) {
    struct Case {
        const char *what;
        std::vector<int> fixed;  // columns held at 1 by equality rows
        std::vector<double> x;
        bool submitted;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"two apart", {0, 2}, {1.0, 0.0, 1.0, 0.0}, false, {}},
        {"two apart with a member between", {0, 2}, {1.0, 0.5, 1.0, 0.0}, false, {}},
        {"side by side", {0, 1}, {1.0, 1.0, 0.0, 0.4}, true, {1.0, 1.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HandModel m{"CCCC", {0, 0, 0, 0}, {2, 2, 2, 2}, {-1, -1, -1, -1}, {}, {{2, {0, 1, 2, 3}}}};
        for (int j : c.fixed) m.rows.push_back({{j}, {1.0}, '=', 1.0});
        RepairSearch rs(env, m);
        rs.relax(2, c.x, -2.0);
        double best = 0.0;
        ASSERT_EQ(heur_level_repair(rs.node(), nullptr, &best, 0, rs.work()), 0);
        expect_outcome(rs, best, c.submitted, "level repair");
        if (c.submitted) {
            EXPECT_EQ(rs.incumbent(), c.expected);
        }
    }
}

// x0 binary at 0.5 between x0 - 0.5 x1 <= 0 and -x0 + x1 - x2 <= 0.7 at
// x1 = 1, x2 = 0: each rounding of x0 breaks one of the rows, and no
// single move mends the first row without breaking the second.  Only the
// level repair with levels mends it, moving x0 back down and then x2
// (free to rise) up.
HandModel layered_model() {
    return {"BCC",
            {0, 0, 0},
            {1, 2, 10},
            {-1, 0, 1},
            {{{0, 1}, {1, -0.5}, '<', 0.0}, {{0, 1, 2}, {-1, 1, -1}, '<', 0.7}},
            {}};
}

TEST_F(RelaxationRepair, RowsBrokenByTheRoundingNeedTheLevels) {
    for (int which = 0; which < 4; which++) {
        RepairSearch rs(env, layered_model());
        ASSERT_FALSE(rs.search()->analysis.lock_layer.empty());
        rs.relax(2, {0.5, 1.0, 0.0}, -0.5);
        double best = 0.0;
        ASSERT_EQ(run(rs, which, &best), 0);
        expect_outcome(rs, best, which == 1, kHeuristic[which]);
        if (which == 1) {
            const std::vector<double> x = rs.incumbent();
            ASSERT_FALSE(x.empty());
            EXPECT_EQ(x[0], 0.0);
            EXPECT_EQ(x[1], 1.0);
            EXPECT_NEAR(x[2], 0.3, 1e-12);
        }
    }
}

// x0 integer at 1.6 and x1 at 0.3 under x0^2 + x1 <= 3: rounding x0 up
// breaks the constraint.  The safe rounding goes down; with levels x0
// goes up (its cost) and the level step brings x1 to its bound and x0
// back to 1; the repair search finds x0 = 1; plain rounding fails.
HandModel quadratic_model() {
    return {"IC", {0, 0}, {3, 4}, {-1, -1}, {}, {}, {{{1}, {1.0}, {0}, {0}, {1.0}, '<', 3.0}}};
}

TEST_F(RelaxationRepair, QuadraticConstraintBrokenByTheRounding) {
    // The point x0 = 1.6 lies in the model's box: the search domain keeps
    // it instead of taking x0 <= 1 from the constraint at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    const HandModel m = quadratic_model();
    const std::vector<std::vector<double>> expected = {{1.0, 0.3}, {1.0, 0.0}, {}, {1.0, 0.3}};
    for (int which = 0; which < 4; which++) {
        SCOPED_TRACE(kHeuristic[which]);
        RepairSearch rs(env, m);
        ASSERT_NE(rs.search(), nullptr);
        ASSERT_EQ(rs.search()->header.model->data->num_qconstrs, 1);
        rs.relax(2, {1.6, 0.3}, -1.9);
        double best = 0.0;
        ASSERT_EQ(run(rs, which, &best), 0);
        expect_outcome(rs, best, !expected[which].empty(), "quadratic");
        const std::vector<double> x = rs.incumbent();
        ASSERT_EQ(x.size(), expected[which].size());
        for (size_t j = 0; j < x.size(); j++) EXPECT_NEAR(x[j], expected[which][j], 1e-12) << j;
    }
}

// Without repair the rounding is submitted only when the nearest integers
// satisfy the model; with repair the local search mends a broken row.
TEST_F(RelaxationRepair, RoundingWithoutRepairNeedsAFeasibleRounding) {
    struct Case {
        const char *what;
        std::vector<double> x;
        bool plain;
    };
    const Case cases[] = {{"rounds to (1, 0)", {0.6, 0.4}, true},
                          {"rounds to (1, 1)", {0.6, 0.6}, false},
                          {"rounds to (0, 1)", {0.2, 0.7}, true}};
    for (const Case &c : cases) {
        for (int repair = 0; repair < 2; repair++) {
            SCOPED_TRACE(std::string(c.what) + (repair ? ", repair" : ", no repair"));
            RepairSearch rs(env, pair_model());
            rs.relax(2, c.x, -(c.x[0] + 2 * c.x[1]));
            double best = 0.0;
            ASSERT_EQ(heur_round_and_repair(rs.node(), nullptr, repair, 1e100, &best, rs.work()),
                      0);
            expect_outcome(rs, best, c.plain || repair, "round and repair");
        }
    }
}

// An incumbent as good as anything the heuristics could reach leaves them
// without a submission.
TEST_F(RelaxationRepair, NothingAboveTheCutoffIsSubmitted) {
    for (int which = 0; which < 4; which++) {
        SCOPED_TRACE(kHeuristic[which]);
        RepairSearch rs(env, pair_model());
        rs.relax(2, {0.0, 1.0}, -2.0);
        double best = 0.0;
        // The point itself is integral: the first run submits it.
        ASSERT_EQ(run(rs, which, &best), 0);
        expect_outcome(rs, best, true, "first");
        ASSERT_EQ(run(rs, which, &best), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(mip_pool_best_obj(rs.search()), -2.0);
    }
}

// Random models (rows of every sense, some with a quadratic constraint or
// an SOS) around a random point that satisfies them: whatever the
// heuristics submit satisfies the model, and equal inputs give equal
// results.
TEST_F(RelaxationRepair, RandomModelsGetOnlyFeasiblePoints) {
    int submitted = 0;
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int n = 4 + static_cast<int>(rng() % 5), rows = 2 + static_cast<int>(rng() % 4);
        HandModel m;
        std::vector<double> x;
        for (int j = 0; j < n; j++) {
            const int kind = static_cast<int>(rng() % 3);
            m.types.push_back(kind == 0 ? 'B' : kind == 1 ? 'I' : 'C');
            m.lb.push_back(0.0);
            m.ub.push_back(kind == 0 ? 1.0 : 4.0);
            m.obj.push_back(std::round((unit(rng) * 4.0 - 2.0) * 4.0) / 4.0);
            double v = unit(rng) * m.ub.back();
            if (rng() % 3 == 0) v = std::round(v);
            x.push_back(v);
        }
        for (int r = 0; r < rows; r++) {
            HandRow row;
            double act = 0.0;
            for (int j = 0; j < n; j++) {
                if (rng() % 2 == 0) continue;
                const double a = static_cast<double>(static_cast<int>(rng() % 7) - 3);
                if (a == 0.0) continue;
                row.cols.push_back(j);
                row.coefs.push_back(a);
                act += a * x[j];
            }
            if (row.cols.empty()) continue;
            const int kind = static_cast<int>(rng() % 5);
            row.sense = kind == 0 ? '=' : kind < 3 ? '<' : '>';
            const double room = std::round(unit(rng) * 3.0);
            row.rhs = row.sense == '=' ? act : row.sense == '<' ? act + room : act - room;
            m.rows.push_back(row);
        }
        if (seed % 3 == 0) {
            // x_a^2 + x_a x_b / 2 + x_c (sense) rhs around the point.
            const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n),
                      c = static_cast<int>(rng() % n);
            HandQuad q{{c}, {1.0}, {a, a}, {a, b}, {1.0, 0.5}, rng() % 2 ? '<' : '>', 0.0};
            const double act = hand_quad_activity(q, x.data());
            const double room = std::round(unit(rng) * 3.0);
            q.rhs = q.sense == '<' ? act + room : act - room;
            m.quads.push_back(q);
        }
        if (seed % 4 == 0) {
            // A type-1 or type-2 set over the continuous columns the point
            // keeps in line with it.
            HandSos s{1 + static_cast<int>(seed % 8 == 0), {}};
            for (int j = 0; j < n; j++)
                if (m.types[j] == 'C') s.members.push_back(j);
            if (s.members.size() >= 2) m.sos.push_back(s);
        }
        for (int which = 0; which < 4; which++) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + kHeuristic[which]);
            double z = hand_objective(m, x.data());
            double bests[2] = {0.0, 0.0};
            std::vector<double> points[2];
            for (int round = 0; round < 2; round++) {
                RepairSearch rs(env, m);
                ASSERT_NE(rs.search(), nullptr);
                rs.relax(2, x, z);
                ASSERT_EQ(run(rs, which, &bests[round]), 0);
                points[round] = rs.incumbent();
                if (!points[round].empty()) {
                    EXPECT_EQ(hand_violation(m, points[round].data()), "");
                    EXPECT_NEAR(bests[round], hand_objective(m, points[round].data()), 1e-9);
                } else {
                    EXPECT_EQ(bests[round], 1e100);
                }
            }
            EXPECT_EQ(bests[0], bests[1]);
            EXPECT_EQ(points[0], points[1]);
            if (!points[0].empty()) submitted++;
        }
    }
    // The models are loose enough that the heuristics find points on some.
    EXPECT_GT(submitted, 0);
}

// Every allocation of a call failing in turn: the call reports 10001 or
// goes on, and nothing it allocated is left behind.
class RelaxationRepairMemory : public StartedCountedEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedCountedEnvTest::SetUp());
        // The points lie in the model's box, which the search domain keeps:
        // its rows propagated at creation would tighten it first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

TEST_F(RelaxationRepairMemory, AllocationFailuresLeakNothing) {
    struct Case {
        const char *what;
        HandModel model;
        std::vector<double> x;
        std::vector<int> heuristics;
    };
    // The level step, the safe rounding and the repair search on rows,
    // SOS constraints and a quadratic constraint.
    HandModel sos_model{"CCC", {0, 0, 0}, {2, 2, 2}, {-1, -1, -1}, {{{0}, {1}, '=', 1.0}},
                        {{1, {0, 1, 2}}}};
    const Case cases[] = {
        {"levels", layered_model(), {0.5, 1.0, 0.0}, {1}},
        {"rounding", pair_model(), {0.6, 0.4}, {0, 2}},
        {"row repair", pair_model(), {0.6, 0.6}, {0, 3}},
        {"sos", sos_model, {1.0, 0.5, 0.7}, {0, 3}},
        {"quadratic", quadratic_model(), {1.6, 0.3}, {0, 1, 3}},
    };
    for (const Case &c : cases) {
        for (int which : c.heuristics) {
            SCOPED_TRACE(std::string(c.what) + ", " + kHeuristic[which]);
            bool completed = false;
            for (int fail = 0; !completed; fail++) {
                SCOPED_TRACE(fail);
                const int before = blocks.live;
                {
                    RepairSearch rs(env, c.model);
                    ASSERT_NE(rs.search(), nullptr);
                    rs.relax(2, c.x, 0.0);
                    blocks.fail_after = fail;
                    double best = 0.0;
                    int rc = 0;
                    if (which < 2)
                        rc = heur_level_repair(rs.node(), nullptr, &best, which, rs.work());
                    else
                        rc = heur_round_and_repair(rs.node(), nullptr, which - 2, 1e100, &best,
                                                   rs.work());
                    // A count left over: no allocation failed.
                    completed = blocks.fail_after > 0;
                    blocks.fail_after = -1;
                    ASSERT_TRUE(rc == 0 || rc == 10001) << rc;
                    if (rc == 10001) {
                        EXPECT_EQ(best, 1e100);
                    }
                    // Every allocation succeeded: the call found its point.
                    if (completed) {
                        EXPECT_EQ(rc, 0);
                        EXPECT_LT(best, 1e100);
                    }
                }
                EXPECT_EQ(blocks.live, before);
            }
        }
    }
}

}  // namespace
