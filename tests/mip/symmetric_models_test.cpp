// Whole optimizations of small symmetric models: bin packing with
// identical bins, identical-machine scheduling with an integer makespan,
// colouring with interchangeable colours and the pigeonhole principle in
// pairwise-conflict form.  Every Symmetry setting, with symmetry cuts off
// and aggressive, reaches the optimum an enumeration gives (or proves
// infeasibility) with a point feasible in the model as built; repeated
// threaded runs repeat their figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "symmetric_test_families.h"
#include "test_env.h"

namespace {

class SymmetricModels : public QuietEnvTest {};

TEST_F(SymmetricModels, EverySymmetrySettingReachesTheEnumeratedOptimum) {
    for (const SymmetricCase &c : symmetric_cases()) {
        for (int symmetry : {-1, 0, 1, 2}) {
            for (int cuts : {0, 2}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", Symmetry " << symmetry
                                                  << ", symmetry cuts " << cuts);
                ASSERT_EQ(KSMsetintparam(env, "Symmetry", symmetry), 0);
                ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMCUT", cuts), 0);
                ASSERT_NO_FATAL_FAILURE(expect_symmetric_case_answer(env, &model, c));
            }
        }
    }
}

class SymmetricModelsThreaded : public QuietEnvTest {
  protected:
    SymmetricModelsThreaded() : QuietEnvTest(8) {}
};

TEST_F(SymmetricModelsThreaded, RepeatedRunsRepeatTheirFigures) {
    for (const SymmetricCase &c : symmetric_cases()) {
        for (int symmetry : {-1, 2}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", Symmetry " << symmetry);
            ASSERT_EQ(KSMsetintparam(env, "Symmetry", symmetry), 0);
            ASSERT_NO_FATAL_FAILURE(expect_symmetric_case_repeats(env, &model, c));
        }
    }
}

}  // namespace
