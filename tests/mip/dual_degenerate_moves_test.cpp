// Dual degenerate moves at the root: the round limits, the gates, the
// fixings from an infeasible direction (checked against every integer
// point and against a fresh solve with the new bounds), and a degenerate
// root whose other optimal bases leave the node's own result in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/dual_degenerate_moves.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_timers.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

class DualDegenerateMoves : public QuietEnvTest {
  protected:
    DualDegenerateMoves() : QuietEnvTest(1) {}
    // The literal graph of the search's set-up reads rows of three
    // binaries in pairs with the third as switch and would fix what these
    // tests leave to the moves: it stays off here.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(QuietEnvTest::SetUp());
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PAIRVARS", 0), 0);
    }
};

// The root of a RootSearch with a real relaxation, solved once.
struct SolvedRoot {
    RootSearch rs;
    NodeRelaxation *relaxation = nullptr;

    SolvedRoot(KSMenv *env, const MipBuilder &build) : rs(env, build) {
        if (rs.search() == nullptr) return;
        EXPECT_EQ(node_relaxation_create(rs.search(), 1, &relaxation, 0, rs.work()), 0);
    }
    ~SolvedRoot() {
        if (rs.search() != nullptr) node_relaxation_free(rs.search_env(), &relaxation);
    }
    SolvedRoot(const SolvedRoot &) = delete;
    SolvedRoot &operator=(const SolvedRoot &) = delete;

    int solve() {
        MipNode *node = rs.node();
        const NodeLpSolve node_lp{.node_ref = &node, .relaxation = relaxation};
        return mip_solve_relaxation(&node_lp, rs.work());
    }
    int moves(int32_t count) {
        return dual_degenerate_moves(rs.node(), relaxation, count, rs.work());
    }
    int n() const { return rs.search()->header.model->data->num_vars; }
    int m() const { return rs.search()->header.model->data->num_constrs; }
    std::vector<double> domain_lb() {
        const double *lb = mip_domain_lb(rs.search());
        return std::vector<double>(lb, lb + n() + m());
    }
    std::vector<double> domain_ub() {
        const double *ub = mip_domain_ub(rs.search());
        return std::vector<double>(ub, ub + n() + m());
    }
};

// Three binaries with x0 + x1 - x2 <= 0 and x0 - x1 + x2 <= 0: the rows
// together force x0 = 0 and x1 = x2 (so both rows hold with equality), which
// neither row shows alone.  The LP optimum (0, 1, 1) has x0 at its lower
// bound, where no direction can push it.
MipBuilder forced_zero_model(char second_sense) {
    return model_with({'B', 'B', 'B'}, {1, 1, 1},
                      {{{0, 1, 2}, {1, -1, 1}, '<', 0.0}, {{0, 1, 2}, {1, 1, -1}, second_sense, 0.0}});
}

// Every 0/1 point of the forced-zero model that satisfies its rows lies in
// the bounds of the search domain, the row slacks included.
void expect_every_point_kept(SolvedRoot &root, char second_sense) {
    const std::vector<double> lb = root.domain_lb();
    const std::vector<double> ub = root.domain_ub();
    int feasible = 0;
    for (int bits = 0; bits < 8; bits++) {
        const double x[3] = {double(bits & 1), double((bits >> 1) & 1), double((bits >> 2) & 1)};
        const double slack0 = 0.0 - (x[0] - x[1] + x[2]);
        const double slack1 = 0.0 - (x[0] + x[1] - x[2]);
        const bool row1 = second_sense == '=' ? slack1 == 0.0 : slack1 >= 0.0;
        if (slack0 < 0.0 || !row1) continue;
        feasible++;
        SCOPED_TRACE(bits);
        for (int j = 0; j < 3; j++) {
            EXPECT_GE(x[j], lb[j]);
            EXPECT_LE(x[j], ub[j]);
        }
        EXPECT_LE(slack0, ub[3]);
        EXPECT_LE(slack1, ub[4]);
    }
    EXPECT_GT(feasible, 0);
}

// The optimum of the user's model solved from scratch with the given upper
// bounds on its columns.
double fresh_optimum(KSMmodel *model, const std::vector<double> &ub) {
    KSMmodel *copy = KSMcopymodel(model);
    EXPECT_NE(copy, nullptr);
    if (copy == nullptr) return 1e100;
    KSMmodel *relaxed = nullptr;
    EXPECT_EQ(KSMrelaxmodel(copy, &relaxed), 0);
    double obj = 1e100;
    if (relaxed != nullptr) {
        EXPECT_EQ(KSMsetdblattrarray(relaxed, "UB", 0, static_cast<int>(ub.size()),
                                     const_cast<double *>(ub.data())),
                  0);
        EXPECT_EQ(KSMoptimize(relaxed), 0);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(relaxed, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(relaxed, "ObjVal", &obj), 0);
        KSMfreemodel(relaxed);
    }
    KSMfreemodel(copy);
    return obj;
}

struct LimitsCase {
    const char *what;
    int32_t moves;
    int degen_moves_param;
    bool fixes;
};

// moves -1 takes its rounds from DegenMoves (3 when that is -1 too); 0
// from either source does nothing.  Where rounds run, the infeasible
// direction fixes x0 at 0 and makes both rows tight, and no feasible point
// is lost; the LP optimum under the new bounds is the one before.
TEST_F(DualDegenerateMoves, InfeasibleDirectionFixesWhatNoPointLeaves) {
    const LimitsCase cases[] = {
        {"moves 0", 0, -1, false},
        {"moves -1 with DegenMoves 0", -1, 0, false},
        {"moves -1 with automatic DegenMoves", -1, -1, true},
        {"moves -1 with DegenMoves 2", -1, 2, true},
        {"two rounds asked for", 2, -1, true},
    };
    for (const char sense : {'<', '='}) {
        for (const LimitsCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", second row " + sense);
            SolvedRoot root(env, forced_zero_model(sense));
            ASSERT_NE(root.rs.search(), nullptr);
            ASSERT_NE(root.relaxation, nullptr);
            root.rs.search_env()->pv.DegenMoves = c.degen_moves_param;
            ASSERT_EQ(root.solve(), 0);
            const MipNodeRecord *rec = root.rs.node()->record;
            ASSERT_EQ(rec->lp_data->status, KSM_OPTIMAL);
            ASSERT_NEAR(rec->lp_data->x[0], 0.0, 1e-9);
            const double objective = rec->lp_objective;
            const std::vector<double> ub_before = root.domain_ub();
            EXPECT_EQ(ub_before[0], 1.0);
            ASSERT_EQ(root.moves(c.moves), 0);
            const std::vector<double> ub = root.domain_ub();
            if (!c.fixes) {
                EXPECT_EQ(ub, ub_before);
                continue;
            }
            EXPECT_EQ(ub[0], 0.0);
            EXPECT_EQ(ub[1], 1.0);
            EXPECT_EQ(ub[2], 1.0);
            EXPECT_EQ(ub[3], 0.0);
            EXPECT_EQ(ub[4], 0.0);
            EXPECT_FALSE(domain_is_infeasible(root.rs.search()->parts.implications->domain));
            expect_every_point_kept(root, sense);
            EXPECT_NEAR(fresh_optimum(root.rs.model(), {ub[0], ub[1], ub[2]}), objective, 1e-9);
        }
    }
}

// Two binaries that share one unit of room with equal objective weights:
// the LP optimum is a vertex of a whole optimal edge, so other optimal
// bases exist.  The rounds re-solve a copy from the direction's bases,
// count their iterations and leave the node with the relaxation's own
// result and bounds; nothing is fixed since every point of the edge stays
// feasible.
TEST_F(DualDegenerateMoves, DegenerateRootKeepsItsOwnResult) {
    SolvedRoot root(env, model_with({'B', 'B'}, {1, 1}, {{{0, 1}, {1, 1}, '<', 1.0}}, {},
                                    {-1.0, -1.0}));
    ASSERT_NE(root.rs.search(), nullptr);
    ASSERT_NE(root.relaxation, nullptr);
    ASSERT_EQ(root.solve(), 0);
    MipNodeRecord *rec = root.rs.node()->record;
    ASSERT_EQ(rec->lp_data->status, KSM_OPTIMAL);
    const double objective = rec->lp_objective;
    const std::vector<double> x_before(rec->lp_data->x, rec->lp_data->x + 2);
    const double iterations = rec->lp_data->simplex_iterations;
    const std::vector<double> lb_before = root.domain_lb();
    const std::vector<double> ub_before = root.domain_ub();
    ASSERT_EQ(root.moves(3), 0);
    EXPECT_EQ(root.domain_lb(), lb_before);
    EXPECT_EQ(root.domain_ub(), ub_before);
    EXPECT_EQ(rec->lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(rec->lp_objective, objective, 1e-9);
    ASSERT_NE(rec->lp_data->x, nullptr);
    EXPECT_NEAR(rec->lp_data->x[0], x_before[0], 1e-9);
    EXPECT_NEAR(rec->lp_data->x[1], x_before[1], 1e-9);
    EXPECT_GE(rec->lp_data->simplex_iterations, iterations);
    EXPECT_NEAR(fresh_optimum(root.rs.model(), {1.0, 1.0}), objective, 1e-9);
}

// A small minimisation over 3 to 6 integer columns in boxes of width 1 to
// 3 with 2 to 5 rows of every sense.  Most rows pass through one random
// integer point and the objective has few, repeated weights, so the root
// LP optimum is often shared by several bases and rows are often tight.
TestMip degenerate_mip(uint64_t seed) {
    Lcg g{seed};
    TestMip m;
    const int n = g.range(3, 6);
    std::vector<int> point;
    for (int j = 0; j < n; j++) {
        const int lb = g.range(0, 3) == 0 ? -1 : 0;
        const int ub = lb + g.range(1, 3);
        m.lb.push_back(lb);
        m.ub.push_back(ub);
        m.types.push_back(lb == 0 && ub == 1 ? 'B' : 'I');
        m.obj.push_back(g.range(0, 2) == 0 ? 0.0 : (g.range(0, 1) == 0 ? -1.0 : 1.0));
        point.push_back(g.range(lb, ub));
    }
    const int rows = g.range(2, 5);
    for (int i = 0; i < rows; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (g.range(0, 2) == 0) continue;
            const int a = g.range(-3, 3);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * point[j];
        }
        if (r.ind.empty()) continue;
        const int kind = g.range(0, 4);
        r.sense = kind < 2 ? '<' : (kind < 4 ? '>' : '=');
        const int room = g.range(0, 2) == 0 ? g.range(1, 2) : 0;
        r.rhs = at_point + (r.sense == '<' ? room : (r.sense == '>' ? -room : 0));
        m.rows.push_back(r);
    }
    // A column with a weight and one entry would let the search derive
    // bounds that hold only at optimal points; the check below is about
    // every feasible point, so such columns get no weight.
    std::vector<int> entries(n, 0);
    for (const TestRow &r : m.rows)
        for (int j : r.ind) entries[j]++;
    for (int j = 0; j < n; j++)
        if (entries[j] < 2) m.obj[j] = 0.0;
    return m;
}

// The model as the search holds it: '>' rows as '<' rows with negated
// coefficients and right-hand side.
TestMip search_form(const TestMip &m) {
    TestMip s = m;
    for (TestRow &r : s.rows) {
        if (r.sense != '>') continue;
        for (double &v : r.val) v = -v;
        r.rhs = -r.rhs;
        r.sense = '<';
    }
    return s;
}

MipBuilder builder_of(const TestMip &m) {
    std::vector<FixtureRow> rows;
    for (const TestRow &r : m.rows) rows.push_back({r.ind, r.val, r.sense, r.rhs});
    return model_with(m.types, m.ub, rows, m.lb, m.obj);
}

// Over random small models whose root LP is often dual degenerate: after
// the moves every feasible integer point still lies in the search domain's
// column bounds and row-slack bounds, and satisfies with equality every
// row whose slack can no longer be positive.  Some of the models must get
// a fixing or a tight row, or the check proves nothing.
TEST_F(DualDegenerateMoves, RandomModelsKeepEveryFeasiblePoint) {
    // The moves are to find the fixings: the search domain keeps the
    // model's bounds instead of propagating its rows at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    int models_changed = 0;
    for (uint64_t seed = 1; seed <= 200; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TestMip m = search_form(degenerate_mip(seed));
        SolvedRoot root(env, builder_of(m));
        ASSERT_NE(root.rs.search(), nullptr);
        ASSERT_NE(root.relaxation, nullptr);
        ASSERT_EQ(root.solve(), 0);
        if (root.rs.node()->record->lp_data->status != KSM_OPTIMAL) continue;
        const int n = root.n();
        const std::vector<double> lb_before = root.domain_lb();
        const std::vector<double> ub_before = root.domain_ub();
        ASSERT_EQ(root.moves(-1), 0);
        const std::vector<double> lb = root.domain_lb();
        const std::vector<double> ub = root.domain_ub();
        if (lb != lb_before || ub != ub_before) models_changed++;
        for_each_test_mip_point(m, [&](const std::vector<double> &x) {
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[j], lb[j] - 1e-9) << "column " << j;
                EXPECT_LE(x[j], ub[j] + 1e-9) << "column " << j;
            }
            for (size_t i = 0; i < m.rows.size(); i++) {
                const TestRow &r = m.rows[i];
                double a = 0.0;
                for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
                const double slack = r.rhs - a;
                EXPECT_GE(slack, lb[n + i] - 1e-9) << "row " << i;
                EXPECT_LE(slack, ub[n + i] + 1e-9) << "row " << i;
                if (ub[n + i] <= 1e-9) {
                    EXPECT_NEAR(a, r.rhs, 1e-9) << "tight row " << i;
                }
            }
        });
    }
    EXPECT_GT(models_changed, 0);
}

// The same kind of models solved end to end through the public interface
// with the moves at their default and switched off, with presolve at its
// default and off (without presolve the root re-solve reaches the moves on
// many of them): the optimum found by enumeration, with a point that
// satisfies the model as built.
TEST_F(DualDegenerateMoves, RandomModelsKeepTheirOptimumEndToEnd) {
    for (const int presolve : {-1, 0}) {
        for (const int setting : {-1, 0}) {
            ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_DUALDEGENMOVES", setting), 0);
            for (uint64_t seed = 1; seed <= 200; seed++) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", moves " + std::to_string(setting) +
                             ", presolve " + std::to_string(presolve));
                const TestMip m = degenerate_mip(seed);
                const double best = test_mip_enumerated_optimum(m);
                KSMfreemodel(model);
                model = nullptr;
                ASSERT_EQ(build_test_mip(env, m, &model), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                int status = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
                if (std::isnan(best)) {
                    EXPECT_TRUE(status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) << status;
                    continue;
                }
                ASSERT_EQ(status, KSM_OPTIMAL);
                double objval = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
                EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)));
                ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
            }
        }
    }
}

// A continuous column at its lower bound and an integer column strictly
// inside its box under one tight row: no column must leave a bound, so
// every direction solve starts optimal at the node's basis and needs no
// pivot.  Such rounds are spent but are not stalls: with DegenMoves 5 and
// the stall limit of 2 the call does as much work as one asked for 5
// rounds with a stall limit of 5, and neither changes the domain, the
// node's result or its iteration count.
TEST_F(DualDegenerateMoves, RoundsWithoutPivotsAreNotStalls) {
    // The LP is solved over the model's bounds: the search domain keeps
    // them instead of taking x1 <= 1 from the row at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    double work_of[2] = {};
    const int32_t moves[2] = {-1, 5};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(moves[k]);
        SolvedRoot root(env, model_with({'C', 'I'}, {1, 3}, {{{0, 1}, {1, 2}, '<', 3.5}}, {},
                                        {1.0, -1.0}));
        ASSERT_NE(root.rs.search(), nullptr);
        ASSERT_NE(root.relaxation, nullptr);
        root.rs.search_env()->pv.DegenMoves = 5;
        ASSERT_EQ(root.solve(), 0);
        MipNodeRecord *rec = root.rs.node()->record;
        ASSERT_EQ(rec->lp_data->status, KSM_OPTIMAL);
        ASSERT_NEAR(rec->lp_data->x[0], 0.0, 1e-9);
        ASSERT_NEAR(rec->lp_data->x[1], 1.75, 1e-9);
        const double iterations = rec->lp_data->simplex_iterations;
        const std::vector<double> lb_before = root.domain_lb();
        const std::vector<double> ub_before = root.domain_ub();
        const double work_before = root.rs.work()->work;
        ASSERT_EQ(root.moves(moves[k]), 0);
        work_of[k] = root.rs.work()->work - work_before;
        EXPECT_GT(work_of[k], 0.0);
        EXPECT_EQ(root.domain_lb(), lb_before);
        EXPECT_EQ(root.domain_ub(), ub_before);
        EXPECT_EQ(rec->lp_data->simplex_iterations, iterations);
        EXPECT_NEAR(rec->lp_data->x[1], 1.75, 1e-9);
    }
    EXPECT_EQ(work_of[0], work_of[1]);
}

// The moves charge their own Timer and leave the proof Timers alone, which
// the search weighs to choose how hard it looks for infeasibility proofs.
TEST_F(DualDegenerateMoves, WorkGoesToTheirOwnTimer) {
    SolvedRoot root(env, forced_zero_model('<'));
    ASSERT_NE(root.rs.search(), nullptr);
    ASSERT_NE(root.relaxation, nullptr);
    ASSERT_EQ(root.solve(), 0);
    MipSearch *search = root.rs.search();
    std::vector<double> before;
    for (int32_t slot = 0; slot < MIP_TIMER_COUNT; slot++)
        before.push_back(timer_elapsed(mip_timer_at(search, slot), root.rs.work()));
    ASSERT_EQ(root.moves(-1), 0);
    const int32_t own = MIP_TIMER_DUAL_DEGENERATE_MOVES;
    EXPECT_GT(timer_elapsed(mip_timer_at(search, own), root.rs.work()), before[own]);
    for (int32_t slot = 0; slot < MIP_TIMER_COUNT; slot++) {
        const bool proof = slot == MIP_TIMER_INFPROOF || slot == MIP_TIMER_INFPROOF_PROPAGATION ||
                           slot == MIP_TIMER_INFPROOF_PROBING;
        if (slot == own && !proof) continue;
        EXPECT_EQ(timer_elapsed(mip_timer_at(search, slot), root.rs.work()), before[slot])
            << "Timer " << slot;
    }
}

// A root without basis or with a relaxation that is not optimal, and a
// node below the root, are left alone.
TEST_F(DualDegenerateMoves, NothingWithoutAnOptimalBasis) {
    SolvedRoot root(env, forced_zero_model('<'));
    ASSERT_NE(root.rs.search(), nullptr);
    ASSERT_NE(root.relaxation, nullptr);
    // Not solved yet: the node has no basis and the relaxation no status 2.
    const std::vector<double> ub_before = root.domain_ub();
    ASSERT_EQ(root.moves(-1), 0);
    EXPECT_EQ(root.domain_ub(), ub_before);
    ASSERT_EQ(root.solve(), 0);
    MipNodeRecord *rec = root.rs.node()->record;
    // Below the root the node's bounds need not be the global ones, so
    // nothing found there may enter the domain as valid everywhere.
    rec->depth = 1;
    ASSERT_EQ(root.moves(-1), 0);
    EXPECT_EQ(root.domain_ub(), ub_before);
    rec->depth = 0;
    rec->basis.reset();
    rec->row_basis = nullptr;
    ASSERT_EQ(root.moves(-1), 0);
    EXPECT_EQ(root.domain_ub(), ub_before);
}

// The proof of an infeasible LP: the row x0 + x1 >= 2.5 (held as
// -x0 - x1 <= -2.5) over [0, 1]^2 is out of reach of both upper bounds.
// The proof takes the two upper bounds and the row, and its aggregate is
// violated over the whole box; an optimal LP has no proof.
TEST_F(DualDegenerateMoves, ProofNamesTheBoundsAndRowsItUses) {
    KSMmodel *model = nullptr;
    double lb[2] = {0.0, 0.0};
    double ub[2] = {1.0, 1.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "proof", 2, nullptr, lb, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double minus[2] = {-1.0, -1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, minus, '<', -2.5, nullptr), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_INFEASIBLE);
    double y[3] = {};
    double sign = 0.0;
    int no_proof = 1;
    ASSERT_EQ(lp_farkas_multipliers(model, y, &sign, 1e-10, &no_proof, nullptr), 0);
    ASSERT_EQ(no_proof, 0);
    EXPECT_LT(sign * y[0], 0.0);  // upper bounds
    EXPECT_LT(sign * y[1], 0.0);
    EXPECT_GT(sign * y[2], 0.0);  // the '<' row
    // Row multiplier lambda = -sign * y and column multipliers
    // z = -sign * y: lambda * rhs exceeds the largest z^T x over the box.
    const double lambda = -sign * y[2];
    double box_max = 0.0;
    for (int j = 0; j < 2; j++) {
        const double z = -sign * y[j];
        box_max += z > 0.0 ? z * ub[j] : z * lb[j];
    }
    EXPECT_GT(lambda * -2.5, box_max + 1e-9);

    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 3.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(lp_farkas_multipliers(model, y, &sign, 1e-10, &no_proof, nullptr), 0);
    EXPECT_EQ(no_proof, 1);
    for (double v : y) EXPECT_EQ(v, 0.0);
    KSMfreemodel(model);
}

}  // namespace
