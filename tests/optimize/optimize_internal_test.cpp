// The internal optimize on the small model of ModelEditTest: pending
// updates, the forced modes and their restoration, the conflict of forced
// MIP with local optimization, and what the call leaves on the model and
// the caller's work counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "model/model.h"
#include "model/model_class.h"
#include "model/model_edit_fixture.h"
#include "optimize/optimize.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

class InternalTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        work_counter_init(&counter, 1);
    }

    Env *menv() { return model->env; }

    int run() { return optimize_internal(model, &counter); }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }

    void make_qp() {
        int qrow[1] = {0}, qcol[1] = {0};
        double qval[1] = {1.0};
        ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    bool logged(const char *text) const { return log.find(text) != std::string::npos; }

    // The run solved the LP: Status 2 and the given objective value.
    void expect_optimal(double objective) {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, objective, 1e-9);
    }

    WorkCounter counter;
};

TEST_F(InternalTest, ForcedMipConflictsWithLocalOptimization) {
    set_int("KEST_PAR_FORCEMIP", 1);
    set_int("OptimalityTarget", 1);
    EXPECT_EQ(run(), KSM_ERROR_NOT_FOR_MIP);
    EXPECT_STREQ(message(), "KEST_PAR_FORCEMIP = 1 is incompatible with OptimalityTarget = 1");
    EXPECT_FALSE(logged("Optimize a model"));
    EXPECT_FALSE(logged("Solving continuous model as a MIP"));
    EXPECT_EQ(menv()->pv.KEST_PAR_FORCEMIP, 1);
    EXPECT_EQ(menv()->pv.OptimalityTarget, 1);
}

// Presolve off in the runs of the MIP path: it reaches the search instead
// of settling the small model in presolve.
TEST_F(InternalTest, ForcedMipSolvesTheLpByTheMipPath) {
    set_int("KEST_PAR_FORCEMIP", 1);
    set_int("Presolve", 0);
    EXPECT_EQ(run(), 0) << message();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(count("Solving continuous model as a MIP\n"), 1u);
    EXPECT_EQ(menv()->pv.KEST_PAR_FORCEMIP, 1);
    EXPECT_EQ(model->data->as_mip, 0);
    EXPECT_FALSE(model_is_mip_like(model));
}

TEST_F(InternalTest, ForcedMipLeavesDiscreteModelsAlone) {
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 1, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    set_int("KEST_PAR_FORCEMIP", 1);
    set_int("Presolve", 0);
    EXPECT_EQ(run(), 0) << message();
    EXPECT_FALSE(logged("Solving continuous model as a MIP"));
}

TEST_F(InternalTest, ForcedNlpRunsTheNlBarrierForTheCallOnly) {
    make_qp();
    // Presolve would settle this QP by itself.
    set_int("Presolve", 0);
    // The QP's optimum by the default method, then by the NL barrier.
    ASSERT_EQ(run(), 0) << message();
    double reference = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &reference), 0);
    ASSERT_EQ(KSMreset(model, 0), 0);
    set_int("KEST_PAR_FORCENLP", 1);
    ASSERT_EQ(run(), 0) << message();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, reference, 1e-6 * std::max(1.0, std::fabs(reference)));
    EXPECT_TRUE(logged("Solving convex model as an NLP\n"));
    EXPECT_TRUE(logged("NL barrier solved model in "));
    EXPECT_EQ(menv()->pv.OptimalityTarget, -1);
    EXPECT_EQ(menv()->pv.Method, -1);
    EXPECT_EQ(menv()->pv.KEST_PAR_FORCENLP, 1);
}

TEST_F(InternalTest, PendingChangesAreAppliedFirst) {
    // The new variable is the only one with a cost, negative: the LP
    // solved is the updated one only if its optimum puts x4 at its upper
    // bound 1.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, -1.0, 0.0, 1.0, 'C', "x4"), 0);
    model->updates.work = 1e300;  // far beyond any model's threshold
    EXPECT_EQ(run(), 0) << message();
    expect_optimal(-1.0);
    EXPECT_EQ(model->data->num_vars, 5);
    EXPECT_TRUE(logged("Optimize a model with 5 rows, 5 columns"));
    EXPECT_TRUE(logged("Warning: excessive time spent in model updates.\n"));
    // Only the work of the update just applied is left.
    EXPECT_LT(model->updates.work, 1e6);
}

TEST_F(InternalTest, CallerStateIsRestored) {
    model->optimize.time_base = 7.0;
    model->optimize.work_base = 11.0;
    counter.work += 1e6;
    const WorkCounter before = counter;
    EXPECT_EQ(run(), 0) << message();
    expect_optimal(0.0);
    EXPECT_EQ(model->links.self, model);
    EXPECT_EQ(model->optimize.time_base, 7.0);
    EXPECT_EQ(model->optimize.work_base, 11.0);
    EXPECT_EQ(counter.kind, before.kind);
    EXPECT_EQ(counter.kind_factor, before.kind_factor);
    EXPECT_EQ(counter.rate, before.rate);
}

TEST_F(InternalTest, NullArguments) {
    EXPECT_EQ(optimize_internal(nullptr, &counter), KSM_ERROR_NULL_ARGUMENT);
    // Without a counter the call measures with one of its own.
    EXPECT_EQ(optimize_internal(model, nullptr), 0) << message();
    expect_optimal(0.0);
}

}  // namespace
