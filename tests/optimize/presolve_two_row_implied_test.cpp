// Rows implied by two other rows, through the main presolve loop run inside
// a MIP search after a restart (a stand-in search shows presolve its
// restart count): a row 2x + 2z <= 10 that the rows x + y <= 4 and
// -y + z <= 1 imply goes from the presolved model, and stays in a first
// presolve.  The presolved model solved by CBC has the optimum found by
// enumerating the original's integer points, and that optimum mapped back
// through the reduction log is feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/driver/presolve_passes.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

// What the stand-in search shows presolve.
MipPresolveView search_view;

void view_of_search(MipSearch *, MipPresolveView *out) { *out = search_view; }
void substituted_in_search(MipSearch *, int32_t) {}
double no_incumbent(MipSearch *) { return 1e100; }
const int32_t *no_priorities(MipSearch *) { return nullptr; }
void symmetry_state(MipSearch *, int, int) {}

class PresolvedTwoRowImplied : public presolved_check::WholeModelTest {
protected:
    PresolvedTwoRowImplied()
        : WholeModelFixture("ksm_two_row_implied", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        saved = model_hooks();
        hooks = *saved;
        hooks.mip.presolve_view = view_of_search;
        hooks.mip.presolve_substituted = substituted_in_search;
        hooks.mip.incumbent_obj = no_incumbent;
        hooks.mip.branch_priority = no_priorities;
        hooks.mip.presolve_symmetry_state = symmetry_state;
        model_hooks_install(&hooks);
    }
    void TearDown() override {
        model_hooks_install(saved);
        WholeModelFixture::TearDown();
    }

    // The search is opaque to presolve: any address stands for one.
    MipSearch *search() { return reinterpret_cast<MipSearch *>(&search_view); }

    const ModelHooks *saved = nullptr;
    ModelHooks hooks{};
};

TEST_F(PresolvedTwoRowImplied, RemovedAfterARestartOnly) {
    // x, y, z in [0, 5] (columns 0 .. 2) and binaries g_1 .. g_9 in a chain
    // of packing rows g_i + g_{i+1} <= 1, which give the model its ten
    // inequality rows besides the implied one.
    std::vector<double> obj{-3, -1, -2}, lb{0, 0, 0}, ub{5, 5, 5};
    std::string vtype = "III";
    std::vector<Row> rows{{{{0, 1}, {1, 1}}, '<', 4},
                          {{{1, -1}, {2, 1}}, '<', 1},
                          {{{0, 2}, {2, 2}}, '<', 10}};
    for (int i = 0; i < 9; i++) {
        obj.push_back(-1.0 - 0.1 * i);
        lb.push_back(0);
        ub.push_back(1);
        vtype += "B";
        if (i > 0) rows.push_back({{{2 + i, 1}, {3 + i, 1}}, '<', 1});
    }
    const double optimum = presolved_check::enumerate_optimum(obj, lb, ub, rows);
    ASSERT_FALSE(std::isnan(optimum));
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";

    struct Setting {
        const char *what;
        int restarts;
        int predominate;
        int presolved_rows;
    };
    const Setting settings[] = {{"after a restart", 1, 1, int(rows.size()) - 1},
                                {"in a first presolve", 0, 1, int(rows.size())},
                                {"switched off", 1, 0, int(rows.size())}};
    for (const Setting &set : settings) {
        SCOPED_TRACE(set.what);
        model = presolved_check::new_small_model(env, "implied", obj, lb, ub, vtype, rows);
        ASSERT_NE(model, nullptr);
        ParamValues &pv = model->env->pv;
        ASSERT_EQ(presolved_check::isolate_reduction(KSMgetenv(model), nullptr), 0);
        pv.DualReductions = 0;
        pv.KEST_PAR_PREDOMINATE = set.predominate;
        search_view = MipPresolveView{};
        search_view.num_cols = int32_t(obj.size());
        search_view.restarts_found = set.restarts;
        int status = -1;
        ASSERT_EQ(presolve_with_retry_using(model, pv.KEST_PAR_PREPROBE, search(), 1, nullptr,
                                            &status, presolve_pass_table()),
                  0);
        EXPECT_EQ(status, 0);
        KSMmodel *presolved = model->presolve_link.presolved;
        ASSERT_NE(presolved, nullptr);
        int mpre = -1, npre = -1;
        ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        EXPECT_EQ(mpre, set.presolved_rows);
        // Every column stays, so the presolved columns are the original
        // ones; the row over x and z alone is the one that goes.
        ASSERT_EQ(npre, int(obj.size()));
        int xz_rows = 0;
        for (int i = 0; i < mpre; i++) {
            double cx = 0, cy = 0, cz = 0;
            ASSERT_EQ(KSMgetcoeff(presolved, i, 0, &cx), 0);
            ASSERT_EQ(KSMgetcoeff(presolved, i, 1, &cy), 0);
            ASSERT_EQ(KSMgetcoeff(presolved, i, 2, &cz), 0);
            xz_rows += cx != 0 && cy == 0 && cz != 0;
        }
        EXPECT_EQ(xz_rows, set.presolved_rows == int(rows.size()) ? 1 : 0);
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) return;
        ASSERT_EQ(x_pre.size(), size_t(npre)) << log;
        presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
        KSMfreemodel(model);
        model = nullptr;
    }
}

}  // namespace
