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
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/search/mip_worker.h"
#include "mip_answer_check.h"

namespace {

class LearnedRowCuts : public CutSeparatorTest {};

// x0 + x1 <= 1, x1 + x2 <= 1, x0 + x2 <= 1 over binaries; the learned rows
// are sums of them rounded down: the triangle x0 + x1 + x2 <= 1 and
// x0 + x1 + x2 + x3 <= 2 (with x3 <= 1), both valid for every integer point.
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
        ASSERT_EQ(learned_rows_stage(model->env, context.store, 4, 2.0, all, ones, 1, -1, &work),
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

// ---- Whole searches ----

class InfProofSearches : public QuietEnvTest {};

TEST_F(InfProofSearches, MiplibModelsKeepTheirOptimaAtEveryLevel) {
    for (const char *name : {"enigma", "p0201"}) {
        const double opt = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(opt)) << name;
        for (const int level : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name) + " InfProofCuts " + std::to_string(level));
            KSMmodel *m = nullptr;
            const std::string file = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &m), 0) << KSMgeterrormsg(env);
            std::string log;
            capture_model_log(m, &log);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "InfProofCuts", level), 0);
            ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
            int st = 0;
            ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
            ASSERT_EQ(st, KSM_OPTIMAL);
            double obj = 0.0, bound = 0.0;
            ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &obj), 0);
            ASSERT_EQ(KSMgetdblattr(m, "ObjBound", &bound), 0);
            EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
            EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(opt)));
            expect_feasible_incumbent(m);
            if (level == 0) {
                EXPECT_EQ(log.find("  Inf proof: "), std::string::npos) << log;
            }
            KSMfreemodel(m);
        }
    }
}

}  // namespace
