// The figures of a finished MIP run read through the public interface,
// and the check that two runs with the same parameters (Threads, Seed
// and the rest) repeat them bitwise; one run of a small test model and
// the check of its known optimum.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip_test_models.h"

struct MipRunFigures {
    int status = 0;
    double obj_val = 0.0;    // 0 when the run left no solution
    double obj_bound = 0.0;
    double node_count = 0.0, iter_count = 0.0, work = 0.0;
};

// The figures of model's last run.
inline void read_mip_run_figures(KSMmodel *model, MipRunFigures *f) {
    *f = MipRunFigures{};
    int sol_count = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &f->status), 0);
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    if (sol_count > 0) {
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &f->obj_val), 0);
    }
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &f->obj_bound), 0);
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &f->node_count), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &f->iter_count), 0);
    ASSERT_EQ(KSMgetdblattr(model, "Work", &f->work), 0);
}

// The figures a repeated run must give again, to the bit.
inline void expect_same_run(const MipRunFigures &a, const MipRunFigures &b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.obj_val, b.obj_val);
    EXPECT_EQ(a.node_count, b.node_count);
    EXPECT_EQ(a.iter_count, b.iter_count);
    EXPECT_EQ(a.work, b.work);
}

// One optimization of m on a fresh model in *model (the one there before
// freed) with Presolve as given (-1 the default); the figures of the run.
inline void run_test_mip(KSMenv *env, KSMmodel **model, const TestMip &m, int presolve,
                         MipRunFigures *f) {
    KSMfreemodel(*model);
    *model = nullptr;
    ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
    ASSERT_EQ(build_test_mip(env, m, model), 0);
    ASSERT_EQ(KSMoptimize(*model), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(*model, f));
}

// The run f of model found m's known optimum (relative 1e-6), its point
// is feasible in the model as built, and the bound lies on the right side
// of the objective.
inline void expect_known_optimum(KSMmodel *model, const TestMip &m, const MipRunFigures &f) {
    EXPECT_EQ(f.status, KSM_OPTIMAL);
    EXPECT_NEAR(f.obj_val, m.expected, 1e-6 * std::max(1.0, std::fabs(m.expected)));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    const double slack = 1e-6 * std::max(1.0, std::fabs(f.obj_val));
    if (m.sense == 1)
        EXPECT_LE(f.obj_bound, f.obj_val + slack);
    else
        EXPECT_GE(f.obj_bound, f.obj_val - slack);
}
