// Moves inside the optimal face of a node relaxation: fractional basic
// columns pushed to a bound where no binding row blocks them, checked on
// small hand-made LPs started from a chosen optimal basis, against a fresh
// solve of the same LP.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "heuristic_rows_in_force.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/branching/node_basis.h"
#include "mip/search/degenerate_moves.h"
#include "mip/search/plugin_tables.h"
#include "mip/search/mip_codes.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/env.h"
#include "relaxation_fixture.h"

namespace {

// Two columns x (binary) and y (continuous) unless said otherwise,
// minimization; the relaxation starts from the optimal basis given.
struct PushCase {
    const char *what;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<std::vector<double>> rows;
    std::string senses;
    std::vector<double> rhs;
    std::vector<int> vbasis, cbasis;   // the starting optimal basis
    std::vector<double> x_before;      // the point of that basis
    std::vector<double> x_after;       // the node's point after the push
    bool moved;                        // the relaxation was re-solved
    bool scaled = false;               // the relaxation's row 0 is stored with a factor
};

const PushCase push_cases[] = {
    // y <= x, y <= 0.5: the optimal face is y = 0.5, x in [0.5, 1].  The
    // move down drives the row's slack negative; the move up is open.
    {"move up past a tight row of zero dual", {0, -1}, {0, 0}, {1, 0.5}, "BC", {{-1, 1}}, "<",
     {0}, {0, -2}, {-1}, {0.5, 0.5}, {1.0, 0.5}, true},
    // x + y <= 1, y <= 0.5: the face is x in [0, 0.5]; the move down is
    // open and is taken first.
    {"move down past a tight row of zero dual", {0, -1}, {0, 0}, {1, 0.5}, "BC", {{1, 1}}, "<",
     {1}, {0, -2}, {-1}, {0.5, 0.5}, {0.0, 0.5}, true},
    // The first case with the row's coefficients far from 1, so that the
    // relaxation stores its matrix scaled.
    {"move up past a tight row stored scaled", {0, -1}, {0, 0}, {1, 0.5}, "BC",
     {{-4096, 4096}}, "<", {0}, {0, -2}, {-1}, {0.5, 0.5}, {1.0, 0.5}, true, true},
    // x = y: an equality blocks both moves.
    {"an equality row blocks", {0, -1}, {0, 0}, {1, 0.5}, "BC", {{-1, 1}}, "=", {0}, {0, -2},
     {-1}, {0.5, 0.5}, {0.5, 0.5}, false},
    // max x0 + x1, x0 + x1 <= 1.5: the row's dual is nonzero, so moving
    // x1 would change the objective.
    {"a row of nonzero dual blocks", {-1, -1}, {0, 0}, {1, 1}, "BB", {{1, 1}}, "<", {1.5},
     {-2, 0}, {-1}, {1.0, 0.5}, {1.0, 0.5}, false},
    // y <= x and x + y <= 1 with y = 0.5 pin x to 0.5: each move drives
    // one slack below zero.
    {"slacks block both moves", {0, -1}, {0, 0}, {1, 0.5}, "BC", {{-1, 1}, {1, 1}}, "<<",
     {0, 1}, {0, -2}, {-1, 0}, {0.5, 0.5}, {0.5, 0.5}, false},
};

class DegeneratePush : public RelaxationTest {
  protected:
    // Loads the case, solves its relaxation from the case's basis and
    // reads the result into node.
    void start(const PushCase &c, TestNode **out) {
        load(1, c.obj, c.lb, c.ub, c.vtype, c.rows, c.senses, c.rhs);
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        KSMmodel *lp = relaxation->lp_model;
        std::vector<int32_t> vb(c.vbasis.begin(), c.vbasis.end());
        std::vector<int32_t> cb(c.cbasis.begin(), c.cbasis.end());
        int32_t refused = 0;
        ASSERT_EQ(mip_lp_simplex_solve(lp, 0, vb.data(), cb.data(), nullptr, &refused), 0);
        ASSERT_EQ(refused, 0);
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        node = std::make_unique<TestNode>(search, model, 0);
        ASSERT_EQ(mip_node_set_lifecycle(model->env, &node->node, nullptr, NODE_LEVEL_READY), 0);
        ASSERT_EQ(mip_read_relaxation_result(lp, &node->node, nullptr), 0);
        // The relaxation solve records the status with the result.
        node->record.lp_data->status = lp->status;
        *out = node.get();
    }
    // The optimal objective of a fresh solve of the same LP.
    double fresh_objective() {
        KSMmodel *relaxed = nullptr;
        EXPECT_EQ(KSMrelaxmodel(model, &relaxed), 0);
        EXPECT_EQ(KSMoptimize(relaxed), 0);
        int s = 0;
        EXPECT_EQ(KSMgetintattr(relaxed, "Status", &s), 0);
        EXPECT_EQ(s, KSM_OPTIMAL);
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(relaxed, "ObjVal", &v), 0);
        KSMfreemodel(relaxed);
        return v;
    }
    void TearDown() override {
        node.reset();
        RelaxationTest::TearDown();
    }
    std::unique_ptr<TestNode> node;
};

TEST_F(DegeneratePush, MovesAlongOpenDirectionsOnly) {
    for (const PushCase &c : push_cases) {
        SCOPED_TRACE(c.what);
        TestNode *t = nullptr;
        ASSERT_NO_FATAL_FAILURE(start(c, &t));
        NodeLpData *d = t->record.lp_data;
        const int n = static_cast<int>(c.obj.size());
        for (int j = 0; j < n; j++) ASSERT_NEAR(d->x[j], c.x_before[j], 1e-9) << j;
        ASSERT_GE(d->fractional_count, 1);
        const int32_t frac_before = d->fractional_count;
        const double obj_before = t->record.lp_objective;
        const double iters_before = d->simplex_iterations;
        const std::vector<int32_t> basis_before(t->record.basis.data(),
                                                t->record.basis.data() + n + c.rhs.size());

        if (c.scaled) {
            const ModelData *ld = relaxation->lp_model->data;
            ASSERT_NE(ld->scaling.row_scale, nullptr);
            ASSERT_NE(ld->scaling.row_scale[0] * ld->scaling.col_scale[0], 1.0);
        }
        ASSERT_EQ(degenerate_push_to_bounds(&t->node, relaxation, nullptr), 0);
        d = t->record.lp_data;
        for (int j = 0; j < n; j++) EXPECT_NEAR(d->x[j], c.x_after[j], 1e-9) << j;
        // The push stays on the optimal face: no objective is given up.
        EXPECT_NEAR(t->record.lp_objective, obj_before, 1e-9);
        EXPECT_NEAR(t->record.lp_objective, fresh_objective(), 1e-9);
        EXPECT_NE(t->record.state, NODE_POSTPONED);
        EXPECT_EQ(d->status, KSM_OPTIMAL);
        EXPECT_EQ(relaxation->lp_model->status, KSM_OPTIMAL);
        if (c.moved) {
            EXPECT_LT(d->fractional_count, frac_before);
            // The node's basis is the re-solved relaxation's, one basic
            // variable per row.
            int basic = 0;
            for (size_t k = 0; k < n + c.rhs.size(); k++) basic += t->record.basis[k] == 0;
            EXPECT_EQ(basic, static_cast<int>(c.rhs.size()));
        } else {
            EXPECT_EQ(d->fractional_count, frac_before);
            EXPECT_EQ(d->simplex_iterations, iters_before);
            const std::vector<int32_t> after(t->record.basis.data(),
                                             t->record.basis.data() + n + c.rhs.size());
            EXPECT_EQ(after, basis_before);
        }
        node.reset();
        unload();
    }
}

// Without node basis arrays, or without an optimal result, nothing moves.
TEST_F(DegeneratePush, NeedsAnOptimalNodeWithBasis) {
    for (int variant : {0, 1, 2}) {
        SCOPED_TRACE(variant);
        TestNode *t = nullptr;
        ASSERT_NO_FATAL_FAILURE(start(push_cases[0], &t));
        NodeLpData *d = t->record.lp_data;
        if (variant == 0) {
            t->record.basis.reset();
            t->record.row_basis = nullptr;
        } else if (variant == 1) {
            d->status = 12;
        } else {
            relaxation->lp_model->status = KSM_ITERATION_LIMIT;
        }
        ASSERT_EQ(degenerate_push_to_bounds(&t->node, relaxation, nullptr), 0);
        EXPECT_NEAR(d->x[0], 0.5, 1e-9);
        EXPECT_EQ(d->fractional_count, 1);
        node.reset();
        unload();
    }
}

// The node relaxation solve pushes after an optimal solve: a node whose
// basis holds x basic at the fractional end of the face ends integral.
TEST_F(DegeneratePush, RelaxationSolvePushesItsFractionalColumns) {
    const PushCase &c = push_cases[0];
    load(1, c.obj, c.lb, c.ub, c.vtype, c.rows, c.senses, c.rhs);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    node = std::make_unique<TestNode>(search, model, 1);
    MipNodeRecord &rec = node->record;
    rec.basis_rows = 1;
    ASSERT_EQ(rec.basis.reserve(env, 3), 0);
    for (int k = 0; k < 3; k++) rec.basis[k] = k < 2 ? c.vbasis[k] : c.cbasis[k - 2];
    rec.row_basis = rec.basis.data() + 2;
    ASSERT_EQ(mip_node_pack_basis(&node->node), 0);
    MipNode *handle = &node->node;
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, nullptr), 0);
    const NodeLpData *d = rec.lp_data;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, KSM_OPTIMAL);
    EXPECT_NEAR(rec.lp_objective, fresh_objective(), 1e-9);
    EXPECT_EQ(d->fractional_count, 0);
    EXPECT_NEAR(d->x[0], 1.0, 1e-9);
}

// k copies of one block: a binary x_j and a continuous y_j in [0, ymax],
// minimizing -sum y_j, with the row y_j - x_j <= ymax - xs (the face
// "up": x_j in [xs, 1]) or x_j + y_j <= ymax + xs (the face "down": x_j in
// [0, xs]).  The relaxation starts from the basis with every x_j basic at
// the fractional xs, every y_j at its upper bound and every row tight.
struct FaceBlocks {
    bool down;
    int k;
    double ymax;
    double xs;
};

class DegenerateMoves : public DegeneratePush {
  protected:
    void start_blocks(const FaceBlocks &b, TestNode **out) {
        PushCase c{};
        c.what = "blocks";
        for (int j = 0; j < b.k; j++) {
            c.obj.push_back(0.0);
            c.lb.push_back(0.0);
            c.ub.push_back(1.0);
            c.vtype.push_back('B');
        }
        for (int j = 0; j < b.k; j++) {
            c.obj.push_back(-1.0);
            c.lb.push_back(0.0);
            c.ub.push_back(b.ymax);
            c.vtype.push_back('C');
        }
        for (int j = 0; j < b.k; j++) {
            std::vector<double> row(2 * b.k, 0.0);
            row[j] = b.down ? 1.0 : -1.0;
            row[b.k + j] = 1.0;
            c.rows.push_back(row);
            c.senses.push_back('<');
            c.rhs.push_back(b.down ? b.ymax + b.xs : b.ymax - b.xs);
            c.cbasis.push_back(-1);
        }
        c.vbasis.assign(b.k, 0);
        for (int j = 0; j < b.k; j++) c.vbasis.push_back(-2);
        ASSERT_NO_FATAL_FAILURE(start(c, out));
        rows = b.k;
        ASSERT_EQ(solution_pool_create_for_search(search), 0);
        const NodeLpData *d = (*out)->record.lp_data;
        for (int j = 0; j < b.k; j++) ASSERT_NEAR(d->x[j], b.xs, 1e-9);
        ASSERT_EQ(d->fractional_count, b.k);
    }
    // The relaxation environment's values that the moves must leave alone.
    struct EnvValues {
        int32_t method, threads, int_basis;
        double cutoff, vtime, iteration_limit;
        bool operator==(const EnvValues &o) const {
            return method == o.method && threads == o.threads && int_basis == o.int_basis &&
                   cutoff == o.cutoff && vtime == o.vtime && iteration_limit == o.iteration_limit;
        }
    };
    EnvValues env_values() const {
        const ParamValues &pv = relaxation->lp_model->env->pv;
        return {pv.Method,          pv.Threads,          pv.KEST_PAR_INTBASIS,
                pv.Cutoff,          pv.KEST_PAR_VTIMELIMIT, pv.IterationLimit};
    }
    int pool_count() const { return search->parts.solution_pool->count; }
    int rows = 0;
};

// Runs that the gate stops leave node, relaxation and pool as they are.
TEST_F(DegenerateMoves, GateKeepsSmallOrDisabledRunsOut) {
    struct Case {
        const char *what;
        FaceBlocks blocks;
        int32_t moves;
    } cases[] = {
        {"no moves asked", {false, 10, 0.5, 0.5}, 0},
        {"fewer than ten fractional columns", {false, 9, 0.5, 0.5}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestNode *t = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_blocks(c.blocks, &t));
        const double iters = t->record.lp_data->simplex_iterations;
        const EnvValues before = env_values();
        ASSERT_EQ(degenerate_moves(&t->node, nullptr, relaxation, c.moves, nullptr), 0);
        const NodeLpData *d = t->record.lp_data;
        EXPECT_EQ(d->fractional_count, c.blocks.k);
        EXPECT_EQ(d->simplex_iterations, iters);
        EXPECT_EQ(pool_count(), 0);
        EXPECT_TRUE(env_values() == before);
        for (int j = 0; j < c.blocks.k; j++) EXPECT_NEAR(d->x[j], 0.5, 1e-9);
        node.reset();
        unload();
    }
}

// Runs that pass the gate stay on the optimal face and hand back bases
// with fewer fractional columns where the round's objective reaches one;
// a rounded point of the face that satisfies the model is submitted.
TEST_F(DegenerateMoves, RoundsSearchTheOptimalFace) {
    struct Case {
        const char *what;
        FaceBlocks blocks;
        int32_t moves;
        bool submitted;      // the rounded point (every x_j at 1) is pooled
        int32_t fractional;  // the node's fractional columns after the run
    } cases[] = {
        // Rounding gives x_j = 1, which satisfies every row; the costs pull
        // x_j up and the face's integral end is handed back.
        {"ten fractional columns", {false, 10, 0.5, 0.5}, 5, true, 0},
        // Rounding gives x_j = 0, outside the face: the shift walk moves
        // every x_j to 1, that point is submitted, and the costs taken
        // from it pull x_j to the face's integral end.
        {"rounded point off the face", {false, 12, 0.3, 0.4}, 5, true, 0},
        // Forced runs round nothing; their random costs are positive and
        // move x_j to the lower end of the face.
        {"forced on nine, integral lower end", {true, 9, 0.5, 0.5}, -5, false, 0},
        {"forced on three, integral lower end", {true, 3, 0.3, 0.4}, -3, false, 0},
        {"forced on three, fractional lower end", {false, 3, 0.5, 0.5}, -3, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestNode *t = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_blocks(c.blocks, &t));
        const double obj_before = t->record.lp_objective;
        const EnvValues before = env_values();
        ASSERT_EQ(degenerate_moves(&t->node, nullptr, relaxation, c.moves, nullptr), 0);
        const NodeLpData *d = t->record.lp_data;
        EXPECT_TRUE(env_values() == before);
        EXPECT_NE(t->record.state, NODE_POSTPONED);
        EXPECT_EQ(d->status, KSM_OPTIMAL);
        // No objective is given up, and the point stays on the face.
        EXPECT_NEAR(t->record.lp_objective, obj_before, 1e-9);
        EXPECT_NEAR(t->record.lp_objective, fresh_objective(), 1e-9);
        EXPECT_EQ(d->fractional_count, c.fractional);
        const int k = c.blocks.k;
        for (int j = 0; j < k; j++) {
            if (c.blocks.down) {
                EXPECT_LE(d->x[j], c.blocks.xs + 1e-9) << j;
            } else {
                EXPECT_GE(d->x[j], c.blocks.xs - 1e-9) << j;
            }
            if (c.fractional == 0) {
                EXPECT_NEAR(d->x[j], std::round(d->x[j]), 1e-9) << j;
            }
            EXPECT_NEAR(d->x[k + j], c.blocks.ymax, 1e-9) << j;
        }
        const SolutionPool *pool = search->parts.solution_pool;
        if (c.submitted) {
            ASSERT_EQ(pool_count(), 1);
            EXPECT_NEAR(pool->entries[0].obj, -k * c.blocks.ymax, 1e-9);
            ASSERT_NE(pool->entries[0].solution, nullptr);
            EXPECT_EQ(pool->entries[0].solution->source & 0x3ff, SOL_SRC_DEGEN_MOVES);
            ASSERT_NE(pool->entries[0].solution->x, nullptr);
            for (int j = 0; j < k; j++) EXPECT_EQ(pool->entries[0].solution->x[j], 1.0) << j;
        } else {
            EXPECT_EQ(pool_count(), 0);
        }
        node.reset();
        unload();
    }
}

// The rounded point reaches the heuristics' shift walk through the
// search's heuristic rows: without them the off-face point of the
// rounding is not submitted and the costs hold x_j at the face's
// fractional end.
TEST_F(DegenerateMoves, TheRoundingStepWalksThroughTheHeuristicRows) {
    for (const bool defaults : {true, false}) {
        SCOPED_TRACE(defaults ? "no heuristic rows" : "library");
        std::optional<HeuristicRowsInForce> none;
        if (defaults) none.emplace();
        TestNode *t = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_blocks({false, 12, 0.3, 0.4}, &t));
        const int rc = degenerate_moves(&t->node, nullptr, relaxation, 5, nullptr);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(pool_count(), defaults ? 0 : 1);
        EXPECT_EQ(t->record.lp_data->fractional_count, defaults ? 12 : 0);
        node.reset();
        unload();
    }
}

// Without a heuristic row the walk finds nothing, and the best point it
// hands back is its start as it stands: the rounding step reads that
// point for the costs of its round, so it must never stay unwritten.
TEST_F(DegenerateMoves, TheDefaultWalkHandsBackItsStartPoint) {
    HeuristicRowsInForce none;
    TestNode *t = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_blocks({false, 3, 0.3, 0.4}, &t));
    Model *lp = relaxation->lp_model;
    const int n = lp->data->num_vars;
    std::vector<double> start(n), best(n, 7.0), lower(n, 0.0), upper(n, 1.0);
    std::vector<char> types(n, 'B');
    for (int j = 0; j < n; j++) start[j] = j % 2;
    const std::vector<double> given = start;
    uint64_t rng = 1;
    HeurShiftWalkArgs walk;
    walk.model = lp;
    walk.rng = &rng;
    walk.point = start.data();
    walk.col_types = types.data();
    walk.lower = lower.data();
    walk.upper = upper.data();
    walk.best_point = best.data();
    walk.iteration_limit = 100;
    ASSERT_EQ(degenerate_shift_walk(&t->node, nullptr, &walk, nullptr), 0);
    EXPECT_EQ(walk.best_score, 2000000000);
    EXPECT_EQ(start, given);
    EXPECT_EQ(best, given);
    node.reset();
    unload();
}

}  // namespace
