// Dual degenerate moves at the root: the round limits, the gates, the
// fixings from an infeasible direction (checked against every integer
// point and against a fresh solve with the new bounds), and a degenerate
// root whose other optimal bases leave the node's own result in place.
#include <gtest/gtest.h>

#include <cmath>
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
#include "root_fixture.h"
#include "test_env.h"

namespace {

class DualDegenerateMoves : public QuietEnvTest {
  protected:
    DualDegenerateMoves() : QuietEnvTest(1) {}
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
        return mip_solve_relaxation(&node, nullptr, relaxation, 0, -1, 0, nullptr, 0, nullptr,
                                    nullptr, nullptr, rs.work());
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

// A root without basis or with a relaxation that is not optimal is left
// alone.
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
    ASSERT_EQ(lp_infeasibility_proof_row(model, y, &sign, 1e-10, &no_proof, nullptr), 0);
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
    ASSERT_EQ(lp_infeasibility_proof_row(model, y, &sign, 1e-10, &no_proof, nullptr), 0);
    EXPECT_EQ(no_proof, 1);
    for (double v : y) EXPECT_EQ(v, 0.0);
    KSMfreemodel(model);
}

}  // namespace
