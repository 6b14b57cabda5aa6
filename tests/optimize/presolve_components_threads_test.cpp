// The passes that solve parts of a model as sub-models give the same
// presolved model on one thread and on eight: the sub-models' solves run
// on the parent's Threads and charge counters of their own, and what they
// decide does not depend on the thread count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kestrum_c.h"
#include "presolve_component_models.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using component_models::Spec;

class PresolveComponentsThreads : public presolved_check::WholeModelTest {
protected:
    PresolveComponentsThreads()
        : WholeModelFixture("ksm_components_threads", presolved_check::CbcUse::optional) {}

    // The presolved model of s on the given threads, as LP text.
    std::string presolved_text(const Spec &s, int threads) {
        KSMmodel *model = component_models::make(env, s);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return {};
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_PREPROBE", 0), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        std::string text;
        if (presolved != nullptr) {
            const std::string file = dir + "/presolved_" + std::to_string(threads) + ".lp";
            EXPECT_EQ(KSMwrite(presolved, file.c_str()), 0);
            std::ifstream in(file);
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        return text;
    }
};

TEST_F(PresolveComponentsThreads, SamePresolvedModelOnOneAndEightThreads) {
    for (const Spec &s : {component_models::two_parts(), component_models::pendant_affine(),
                          component_models::pendant_lower_only()}) {
        SCOPED_TRACE(s.name);
        const std::string one = presolved_text(s, 1);
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, presolved_text(s, 8));
    }
}

}  // namespace
