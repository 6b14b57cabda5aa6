// Cuts from the rows a worker learned from infeasibility proofs: which
// rows reach the node's pool (violated ones of the worker's own search),
// that they go there as global cuts valid for every integer point of the
// model, and whole searches with the class off, at the root and at every
// node that keep their optima.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/inf_proof_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/search/mip_worker.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

class LearnedRowCuts : public CutSeparatorTest {};

// x0 + x1 <= 1, x1 + x2 <= 1, x0 + x2 <= 1 over binaries; the learned rows
// are sums of them rounded down: the triangle x0 + x1 + x2 <= 1 and
// x0 + x1 + x2 + x3 <= 2 (with x3 <= 1), both valid for every integer point.
// They are tagged 1 and 3, and each cut carries its row's tag as its rank.
TEST_F(LearnedRowCuts, ViolatedRowsOfTheOwnSearchBecomeGlobalCuts) {
    const std::vector<SepRow> rows = {{{0, 1}, {1, 1}, '<', 1},
                                      {{1, 2}, {1, 1}, '<', 1},
                                      {{0, 2}, {1, 1}, '<', 1}};
    struct Case {
        const char *what;
        bool own;
        std::vector<double> x;
        size_t cuts;
    };
    const Case cases[] = {
        {"the triangle violated by 0.5", true, {0.5, 0.5, 0.5, 0.0}, 1},
        {"both rows violated", true, {0.5, 0.5, 0.5, 1.0}, 2},
        {"both rows met with slack", true, {0.5, 0.25, 0.0, 1.0}, 0},
        {"rows of another search", false, {0.5, 0.5, 0.5, 0.0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows));
        MipWorker worker;
        LearnedRowContext &context = worker.parts.learned_rows;
        ASSERT_EQ(learned_rows_create(model->env, &context.store, n(), 0, 0), 0);
        const int32_t tri[3] = {0, 1, 2};
        const double ones[4] = {1, 1, 1, 1};
        const int32_t all[4] = {0, 1, 2, 3};
        ASSERT_EQ(learned_rows_stage(model->env, context.store, 3, 1.0, tri, ones, 1, -1, &work),
                  0);
        ASSERT_EQ(learned_rows_stage(model->env, context.store, 4, 2.0, all, ones, 3, -1, &work),
                  0);
        ASSERT_EQ(learned_rows_merge(model->env, context.store, &work), 0);
        context.owner = c.own ? search : nullptr;
        int32_t found = 0;
        const int rc =
            separate_learned_row_cuts(node(), search, &worker, point(c.x).data(), &found, &work);
        learned_row_context_free(model->env, &context);
        ASSERT_EQ(rc, 0);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), c.cuts);
        EXPECT_EQ(size_t(found), c.cuts);
        for (const HeldCut &cut : held) {
            EXPECT_EQ(cut.type, CUT_INF_PROOF);
            EXPECT_EQ(cut.valid_node, -1.0) << "a learned row holds in the whole tree";
            EXPECT_EQ(cut.rank, cut.ind.size() == 3 ? 1 : 3);
            EXPECT_GT(cut.activity(point(c.x)), cut.rhs);
            for_each_point({}, [&](const std::vector<double> &x) {
                if (feasible(x)) {
                    EXPECT_LE(cut.activity(x), cut.rhs + 1e-9);
                }
            });
        }
    }
}

TEST_F(LearnedRowCuts, NoWorkerOrNoRowsAddNothing) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0}, {1, 1}, "BB", {{{0, 1}, {1, 1}, '<', 1}}));
    int32_t found = 0;
    const std::vector<double> x = point({1, 1});
    ASSERT_EQ(separate_learned_row_cuts(node(), search, nullptr, x.data(), &found, &work), 0);
    MipWorker worker;
    worker.parts.learned_rows.owner = search;
    ASSERT_EQ(separate_learned_row_cuts(node(), search, &worker, x.data(), &found, &work), 0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(cuts().empty());
}

// ---- Cuts from the proof of an infeasible node ----

class NodeProofCuts : public CutSeparatorTest {
  protected:
    // The proof row 3 x0 + 3 x1 + 3 x2 <= 5 of a node below the root that
    // fixes x0 = 1 and x2 = 1 (model row 0 itself, scale 1), with the root
    // relaxation at root_x.  With the node's bounds the row reads
    // 3 x1 <= -1 and would give x1 <= -1 or x0 + x1 <= 0, which cut off
    // the feasible points (1, 0, 0, *) and (0, 1, 0, *).
    void make(const std::vector<double> &root_x, int32_t depth, int32_t tag) {
        // The proof array goes back to the environment of the last load.
        lp_.proof_values.reset();
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                     {{{0, 1, 2}, {3, 3, 3}, '<', 5},
                                      {{2, 3}, {1, 1}, '<', 1}}));
        Env *e = search->header.env;
        ASSERT_EQ(lp_.proof_values.reserve_zeroed(e, n() + m() + 1), 0);
        lp_.proof_values[0] = lp_.proof_values[1] = lp_.proof_values[2] = 3.0;
        lp_.proof_values[n()] = 1.0;  // the multiplier of row 0
        lp_.proof_rhs = 5.0;
        lp_.proof_scale = 1;
        lp_.proof_length = n();
        lp_.proof_tag = tag;
        lp_.status = KSM_INFEASIBLE;
        node_->record()->lp_data = &lp_;
        node_->record()->depth = depth;
        node_bound(0, '>', 1.0);
        node_bound(2, '>', 1.0);
        const std::vector<double> p = point(root_x);
        ASSERT_EQ(search->root.root_lp_point.reserve(e, int64_t(p.size())), 0);
        for (size_t k = 0; k < p.size(); k++) search->root.root_lp_point[int64_t(k)] = p[k];
        search->settings.cuts.inf_proof_cuts = 2;
        search->settings.cuts.gomory_passes = -1;
    }
    void TearDown() override {
        if (node_ != nullptr) node_->record()->lp_data = nullptr;
        lp_.proof_values.reset();
        CutSeparatorTest::TearDown();
    }
    int separate() { return separate_node_inf_proof_cuts(node(), m(), &work); }
    NodeLpData lp_;
};

TEST_F(NodeProofCuts, ProofGivesGlobalCutsValidForEveryIntegerPoint) {
    const std::vector<double> root_x = {0.5, 0.5, 0.5, 0.5};
    ASSERT_NO_FATAL_FAILURE(make(root_x, 4, 0));
    ASSERT_EQ(separate(), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_FALSE(held.empty());
    bool cuts_root = false;
    for (const HeldCut &c : held) {
        EXPECT_EQ(c.type, CUT_INF_PROOF);
        EXPECT_EQ(c.sense, '<');
        EXPECT_EQ(c.valid_node, -1.0) << "derived over the global bounds";
        if (c.activity(root_x) > c.rhs + 1e-6) cuts_root = true;
        for_each_point({}, [&](const std::vector<double> &x) {
            if (feasible(x)) {
                EXPECT_LE(c.activity(x), c.rhs + 1e-9);
            }
        });
    }
    EXPECT_TRUE(cuts_root) << "x0 + x1 + x2 <= 1 is violated at the root point";
    const NodeDeferredBuffer *b = node_->buffer();
    for (int32_t k = 0; k < b->cuts.list.count; k++) EXPECT_EQ(b->cuts.list.cuts[k]->rank, 1);
}

TEST_F(NodeProofCuts, NoCutsWhereTheRulesSayNone) {
    struct Case {
        const char *what;
        int32_t depth;
        int32_t tag;
        int32_t level;
        int32_t gomory;
        bool root_point;
        bool proof;
    };
    const Case cases[] = {
        {"deeper than 30", 31, 0, 2, -1, true, true},
        {"class off", 4, 0, 0, -1, true, true},
        {"Gomory passes off", 4, 0, 2, 0, true, true},
        {"proof rank at the limit of mode -1", 4, 2, 2, -1, true, true},
        {"proof rank at the limit of mode 3", 4, 3, 2, 3, true, true},
        {"no root point kept", 4, 0, 2, -1, false, true},
        {"no proof row", 4, 0, 2, -1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make({0.5, 0.5, 0.5, 0.5}, c.depth, c.tag));
        search->settings.cuts.inf_proof_cuts = c.level;
        search->settings.cuts.gomory_passes = c.gomory;
        if (!c.root_point) search->root.root_lp_point.reset();
        if (!c.proof) lp_.proof_length = -1;
        ASSERT_EQ(separate(), 0);
        EXPECT_TRUE(cuts().empty());
        node_->record()->lp_data = nullptr;
    }
}

// The proof 3 x0 + 3 x1 - 5e-11 x2 <= 5 (model row 0) over binaries x0, x1
// and a continuous x2: its entry on x2, too small to keep, is worth 5 over
// x2's global bound 1e11.  Without it the row would read 3 x0 + 3 x1 <= 5
// and give x0 + x1 <= 1, which cuts off (1, 1, 1e11).  Every cut holds at
// the listed model points, with x2 bounded and with x2 unbounded.
TEST_F(NodeProofCuts, TinyProofEntriesKeepTheCutsValid) {
    struct Case {
        const char *what;
        double x2_ub;
        std::vector<std::vector<double>> points;
    };
    const Case cases[] = {
        {"bounded", 1e11, {{1, 1, 1e11}, {1, 1, 4e10}, {0, 1, 0}}},
        {"unbounded", 1e100, {{1, 1, 1e11}, {1, 1, 1e20}, {1, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lp_.proof_values.reset();
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0}, {1, 1, c.x2_ub}, "BBC", {{{0, 1, 2}, {3, 3, -5e-11}, '<', 5}}));
        Env *e = search->header.env;
        ASSERT_EQ(lp_.proof_values.reserve_zeroed(e, n() + m() + 1), 0);
        lp_.proof_values[0] = lp_.proof_values[1] = 3.0;
        lp_.proof_values[2] = -5e-11;
        lp_.proof_values[n()] = 1.0;
        lp_.proof_rhs = 5.0;
        lp_.proof_scale = 1;
        lp_.proof_length = n();
        lp_.proof_tag = 0;
        lp_.status = KSM_INFEASIBLE;
        node_->record()->lp_data = &lp_;
        node_->record()->depth = 4;
        node_bound(0, '>', 1.0);
        node_bound(1, '>', 1.0);
        const std::vector<double> p = point({0.9, 0.9, 0.0});
        ASSERT_EQ(search->root.root_lp_point.reserve(e, int64_t(p.size())), 0);
        for (size_t k = 0; k < p.size(); k++) search->root.root_lp_point[int64_t(k)] = p[k];
        search->settings.cuts.inf_proof_cuts = 2;
        search->settings.cuts.gomory_passes = -1;
        for (const std::vector<double> &x : c.points) ASSERT_TRUE(feasible(x));
        ASSERT_EQ(separate(), 0);
        for (const HeldCut &cut : cuts())
            for (const std::vector<double> &x : c.points)
                EXPECT_LE(cut.activity(x), cut.rhs + 1e-9) << "at x2 = " << x[2];
        node_->record()->lp_data = nullptr;
    }
}

TEST(InfProofRankLimit, FollowsTheGomoryPassMode) {
    const int32_t table[][2] = {{-3, 5}, {-2, 2}, {-1, 2}, {0, 0}, {3, 3},
                                {5, 5},  {6, 5},  {7, 6},  {9, 7}};
    for (const auto &row : table) EXPECT_EQ(inf_proof_rank_limit(row[0]), row[1]) << row[0];
}

// ---- Whole searches ----

class InfProofSearches : public QuietEnvTest {};

// Each model at InfProofCuts 0, 1 and 2 with the other classes at their
// defaults, and the class alone at 2 (Cuts 0), where the cuts of node
// proofs and learned rows are the only cuts.  Threads 2 runs the tree in
// deterministic phases, where node proofs meet nodes of both workers: a
// second run repeats the first.
TEST_F(InfProofSearches, MiplibModelsKeepTheirOptimaAtEveryLevel) {
    struct Case {
        int level;
        int cuts;  // -1: the default
        int threads;
    };
    const Case cases[] = {{0, -1, 1}, {1, -1, 1}, {2, -1, 1}, {2, 0, 1}, {2, -1, 2}};
    for (const char *name : {"enigma", "p0201"}) {
        const double opt = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(opt)) << name;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + " InfProofCuts " + std::to_string(c.level) +
                         " Cuts " + std::to_string(c.cuts) + " Threads " +
                         std::to_string(c.threads));
            MipRunFigures first;
            for (int run = 0; run < (c.threads > 1 ? 2 : 1); run++) {
                KSMmodel *m = nullptr;
                const std::string file =
                    (miplib_folder() / (std::string(name) + ".mps.gz")).string();
                ASSERT_EQ(KSMreadmodel(env, file.c_str(), &m), 0) << KSMgeterrormsg(env);
                std::string log;
                capture_model_log(m, &log);
                KSMenv *menv = KSMgetenv(m);
                ASSERT_EQ(KSMsetintparam(menv, "InfProofCuts", c.level), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Cuts", c.cuts), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Threads", c.threads), 0);
                ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
                MipRunFigures f;
                ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(m, &f));
                ASSERT_EQ(f.status, KSM_OPTIMAL);
                EXPECT_NEAR(f.obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
                EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(opt)));
                expect_feasible_incumbent(m);
                if (c.level == 0) {
                    EXPECT_EQ(log.find("  Inf proof: "), std::string::npos) << log;
                }
                if (run == 0)
                    first = f;
                else
                    expect_same_run(first, f);
                KSMfreemodel(m);
            }
        }
    }
}

}  // namespace
