// The sub-model slots of a combined scenario model's search, driven as the
// search drives them between phases: the scenarios they take in turn, the
// slots of the workers a phase runs, and a sub-model stopped at its work
// limit that goes on in the next phase.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/search/scenario_submodels.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "optimize/scenario_combined.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class ScenarioSlots : public QuietEnvTest {
protected:
    static constexpr int S = 4;

    // A knapsack of n items and m capacity rows, maximized, with S
    // scenarios of capacities; its combined model with a search made over
    // it (the combined model is its own presolved model), the root not
    // processed, every scenario open.
    void SetUp() override {
        QuietEnvTest::SetUp();
        work_counter_init(&work, 0);
        std::mt19937 rng(7);
        const int n = 60, m = 5;
        std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
        std::vector<char> vtype(n, 'B');
        for (int j = 0; j < n; j++) obj[j] = 10 + rng() % 51;
        ASSERT_EQ(KSMnewmodel(env, &model, "knap", n, obj.data(), lb.data(), ub.data(),
                              vtype.data(), nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        std::vector<double> caps(m);
        for (int i = 0; i < m; i++) {
            std::vector<int> ind(n);
            std::vector<double> w(n);
            double total = 0.0;
            for (int j = 0; j < n; j++) {
                ind[j] = j;
                w[j] = 5 + rng() % 36;
                total += w[j];
            }
            caps[i] = std::floor(total / 3);
            ASSERT_EQ(KSMaddconstr(model, n, ind.data(), w.data(), '<', caps[i], nullptr), 0);
        }
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", S), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        for (int s = 0; s < S; s++) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", s), 0);
            for (int i = 0; i < m; i++)
                ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", i,
                                               std::floor(caps[i] * (0.7 + 0.1 * ((s + i) % 4)))),
                          0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_combined_scenario_model(model, &combined, &work), 0);
        Model *own = nullptr;
        ASSERT_EQ(copy_model_own_env(combined, &own), 0);
        combined->presolve_link.presolved = own;
        ASSERT_EQ(KSMsetintparam(own->env, "Threads", 1), 0);
        ASSERT_EQ(KSMsetdblparam(own->env, "MIPGap", 0.0), 0);
        ASSERT_EQ(KSMsetdblparam(own->env, "KEST_PAR_SINGLESCENARIO", 0.5), 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        ASSERT_EQ(mip_create_search_with(combined, nullptr, 0, 0, &options, &search, &work), 0);
        ASSERT_EQ(search->scenarios.scenario_count, S);
        search->scenarios.open_scenarios = S;
    }

    void TearDown() override {
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(combined);
        QuietEnvTest::TearDown();
    }

    int32_t slot(int32_t t) const { return search->scenarios.slot_scenarios[t]; }

    // Scenario k solved: its selector closed in the search domain.
    void close_scenario(int32_t k) {
        ASSERT_EQ(change_node_bound(search, scenario_first_selector(search) + k, '<', 0.0, &work),
                  0);
        ASSERT_EQ(flush_node_bound_changes(search, &work), 0);
    }

    WorkCounter work;
    Model *combined = nullptr;
    MipSearch *search = nullptr;
};

TEST_F(ScenarioSlots, ScenariosGoToTheRunningSlotsInTurn) {
    // Two workers: slots 0 and 1 take scenarios 0 and 1, the others none.
    ASSERT_EQ(scenario_submodels_update(search, 2, &work), 0);
    ASSERT_GE(search->scenarios.slot_count, 2);
    EXPECT_EQ(slot(0), 0);
    EXPECT_EQ(slot(1), 1);
    for (int32_t t = 2; t < search->scenarios.slot_count; t++) EXPECT_EQ(slot(t), -1) << t;
    // Scenario 0 solved: its slot takes the next one, 2; slot 1 keeps 1.
    ASSERT_NO_FATAL_FAILURE(close_scenario(0));
    ASSERT_EQ(scenario_submodels_update(search, 2, &work), 0);
    EXPECT_EQ(slot(0), 2);
    EXPECT_EQ(slot(1), 1);
    // A phase of one worker: slot 1 gives its scenario back.
    ASSERT_EQ(scenario_submodels_update(search, 1, &work), 0);
    EXPECT_EQ(slot(0), 2);
    EXPECT_EQ(slot(1), -1);
    // Two again: the turn goes on from 3, which ran three times already,
    // past the solved 0, to 1.
    search->scenarios.scenario_runs[3] = 3;
    ASSERT_EQ(scenario_submodels_update(search, 2, &work), 0);
    EXPECT_EQ(slot(0), 2);
    EXPECT_EQ(slot(1), 1);
    // Nothing left to take: 1 solved leaves slot 1 free.
    ASSERT_NO_FATAL_FAILURE(close_scenario(1));
    ASSERT_EQ(scenario_submodels_update(search, 2, &work), 0);
    EXPECT_EQ(slot(0), 2);
    EXPECT_EQ(slot(1), -1);
}

TEST_F(ScenarioSlots, SlotStoppedAtItsWorkLimitGoesOnInTheNextPhase) {
    ASSERT_EQ(scenario_submodels_update(search, 1, &work), 0);
    ASSERT_EQ(slot(0), 0);
    MipScenarioState &sc = search->scenarios;
    Model *sub = sc.scenario_models[0];
    ASSERT_NE(sub, nullptr);
    // A slice far too short for the sub-model (the least slice made
    // smaller for it): the sub-model stops at its work limit and keeps its
    // slot and its scenario, whose run is not counted yet.
    sc.slice_min = 1e6;
    sc.slot_allowance[0] = sc.slice_min;
    ASSERT_EQ(scenario_submodel_resolve(search, 0, 0, nullptr, &work), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(sub, "Status", &status), 0);
    ASSERT_EQ(status, KSM_TIME_LIMIT);
    const double first_work = sc.slot_work[0];
    EXPECT_GT(first_work, 0.0);
    ASSERT_EQ(scenario_submodels_harvest(search, &work), 0);
    EXPECT_EQ(slot(0), 0);
    EXPECT_EQ(sc.scenario_runs[0], 0);
    // The next phase goes on to the optimum; the harvest frees the slot,
    // counts the run and raises the scenario's bound to the optimum.
    sc.slot_allowance[0] = 1e15;
    ASSERT_EQ(scenario_submodel_resolve(search, 0, 1, nullptr, &work), 0);
    ASSERT_EQ(KSMgetintattr(sub, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    EXPECT_GT(sc.slot_work[0], first_work);
    double optimum = 0.0;
    ASSERT_EQ(KSMgetdblattr(sub, "ObjVal", &optimum), 0);
    ASSERT_EQ(scenario_submodels_harvest(search, &work), 0);
    EXPECT_EQ(slot(0), -1);
    EXPECT_EQ(sc.scenario_runs[0], 1);
    // Maximized: the search's minimization-form bound is -optimum, and its
    // incumbent for scenario 0 the sub-model's optimum.
    EXPECT_NEAR(mip_scenario_bound_from(search, 0, 1, 1e100), -optimum,
                1e-6 * (1.0 + std::fabs(optimum)));
    EXPECT_NEAR(mip_scenario_incumbent_obj(search, 0), -optimum,
                1e-6 * (1.0 + std::fabs(optimum)));
    // The scenario solved alone has the same optimum.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", 0), 0);
    KSMmodel *single = nullptr;
    ASSERT_EQ(KSMsinglescenariomodel(model, &single), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(single), "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(single), "MIPGap", 0.0), 0);
    ASSERT_EQ(KSMoptimize(single), 0);
    double alone = 0.0;
    ASSERT_EQ(KSMgetdblattr(single, "ObjVal", &alone), 0);
    KSMfreemodel(single);
    EXPECT_NEAR(optimum, alone, 1e-6 * (1.0 + std::fabs(alone)));
}

}  // namespace
