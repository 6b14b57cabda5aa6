// Orbital fixing with a detection for each node, from several threads at
// once: the detections only read the search's symmetry and mode and use
// each caller's own node, orbit array and work counter (the
// ThreadSanitizer build runs this file), also on a model that goes
// through the auxiliary model of its SOS constraint.  Whole searches with
// a detection at every node keep their answers and repeat their figures
// on several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "search_builder.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/work.h"
#include "symmetric_test_families.h"
#include "symmetry_group_fixture.h"

namespace {

constexpr int kColumns = 6;

// What one call of orbital fixing left.
struct NodeResult {
    int rc = -1;
    int32_t changes = -5;
    char mode = 0;
    std::vector<double> upper;
};

class ConcurrentNodeDetection : public QuietEnvTest {
  protected:
    // Six binaries, at most one of them 1 (a row for each pair), and,
    // with sos, an SOS of type 1
    // over all of them; a search over the model with its row-wise copy,
    // the rotation as its record, and Symmetry 2.
    void six_binaries(bool sos) {
        free_search();
        KSMfreemodel(model);
        model = nullptr;
        TestMip m;
        m.obj.assign(kColumns, 1.0);
        m.lb.assign(kColumns, 0.0);
        m.ub.assign(kColumns, 1.0);
        m.types.assign(kColumns, 'B');
        for (int i = 0; i < kColumns; i++)
            for (int j = i + 1; j < kColumns; j++) m.rows.push_back({{i, j}, {1, 1}, '<', 1.0});
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        std::vector<int> all;
        for (int j = 0; j < kColumns; j++) all.push_back(j);
        if (sos) {
            const int type = 1, beg = 0;
            const double weight[kColumns] = {1, 2, 3, 4, 5, 6};
            ASSERT_EQ(KSMaddsos(model, 1, kColumns, &type, &beg, all.data(), weight), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        WorkCounter work{};
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        Model *presolved = search->header.model;
        ASSERT_EQ(build_row_matrix(presolved), 0);
        ASSERT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        MipSymmetry *r = make_group_record(search->header.env,
                                           GroupSpec{kColumns, {{{0, 1, 2, 3, 4, 5}}}, {}});
        ASSERT_NE(r, nullptr);
        mip_symmetry_drop(search);
        search->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search);
        search->settings.strategy.symmetry = 2;
    }
    void free_search() {
        if (search != nullptr) mip_free_search(model->env, &search);
    }
    void TearDown() override {
        free_search();
        QuietEnvTest::TearDown();
    }
    // Orbital fixing at the node x0 = 1, x1 = 0, with the caller's own
    // node, orbit array and counter.
    NodeResult fix_one() {
        NodeResult out;
        std::vector<double> lo = {1, 0, 0, 0, 0, 0};
        out.upper = {1, 0, 1, 1, 1, 1};
        std::vector<int32_t> orbits(kColumns, -1);
        WorkCounter work{};
        HandNode node(search->header.env, search, 5.0, false);
        node.record()->lower = lo.data();
        node.record()->upper = out.upper.data();
        node.record()->orbital_mode = 1;
        out.rc = orbital_fixing(node.get(), nullptr, orbits.data(), &out.changes, &work);
        out.mode = node.record()->orbital_mode;
        node.record()->lower = nullptr;
        node.record()->upper = nullptr;
        return out;
    }

    MipSearch *search = nullptr;
};

TEST_F(ConcurrentNodeDetection, WorkersDetectAtTheirNodesAtOnce) {
    for (bool sos : {false, true}) {
        SCOPED_TRACE(sos ? "through the auxiliary model" : "on the model itself");
        ASSERT_NO_FATAL_FAILURE(six_binaries(sos));
        const MipSymmetry *record = search->symmetry.symmetry;
        const int workers = 4, calls = 3;
        std::vector<std::vector<NodeResult>> results(workers);
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; t++)
            threads.emplace_back([&, t] {
                for (int k = 0; k < calls; k++) results[t].push_back(fix_one());
            });
        for (std::thread &t : threads) t.join();
        for (int t = 0; t < workers; t++)
            for (const NodeResult &r : results[t]) {
                EXPECT_EQ(r.rc, 0);
                EXPECT_EQ(r.changes, 4);
                EXPECT_EQ(r.mode, 2);
                EXPECT_EQ(r.upper, (std::vector<double>{1, 0, 0, 0, 0, 0}));
            }
        EXPECT_EQ(search->symmetry.symmetry, record);
        EXPECT_EQ(search->symmetry.symmetry_list, nullptr);
    }
}

class NodeDetectionRuns : public QuietEnvTest {
  protected:
    NodeDetectionRuns() : QuietEnvTest(8) {}
};

// stein27 with a detection at every node, on eight threads twice: the
// known optimum with a feasible point, and the same figures.
TEST_F(NodeDetectionRuns, SteinTwentySevenRepeatsItsFigures) {
    const std::string file = (miplib_folder() / "stein27.mps.gz").string();
    const double opt = miplib_optimum(miplib_folder(), "stein27");
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for stein27";
    ASSERT_EQ(KSMsetintparam(env, "Symmetry", 2), 0);
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        EXPECT_NEAR(f.obj_val, opt, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + tol);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }
    expect_same_run(runs[0], runs[1]);
}

// Identical bins with an SOS of type 1 over each item's bin columns (the
// detection goes through the auxiliary model): 6 items of size 4 in 6
// bins of capacity 10 need 3 bins with and without the symmetry, and a
// repeated run repeats its figures.
TEST_F(NodeDetectionRuns, BinsWithSosKeepTheirOptimum) {
    const int items = 6, bins = 6;
    const TestMip m = bin_packing(std::vector<int>(items, 4), bins, 10);
    ASSERT_EQ(m.expected, 3.0);
    std::vector<MipRunFigures> detecting;
    for (int symmetry : {0, 2, 2}) {
        SCOPED_TRACE(::testing::Message() << "Symmetry " << symmetry);
        ASSERT_EQ(KSMsetintparam(env, "Symmetry", symmetry), 0);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        std::vector<int> types(items, 1), beg, ind;
        std::vector<double> weight;
        for (int i = 0; i < items; i++) {
            beg.push_back(int(ind.size()));
            for (int b = 0; b < bins; b++) {
                ind.push_back(i * bins + b);
                weight.push_back(b + 1.0);
            }
        }
        ASSERT_EQ(KSMaddsos(model, items, int(ind.size()), types.data(), beg.data(), ind.data(),
                            weight.data()),
                  0);
        ASSERT_EQ(KSMoptimize(model), 0);
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
        if (symmetry == 2) detecting.push_back(f);
    }
    ASSERT_EQ(detecting.size(), 2u);
    expect_same_run(detecting[0], detecting[1]);
}

}  // namespace
