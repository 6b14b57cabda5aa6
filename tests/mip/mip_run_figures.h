// The figures of a finished MIP run read through the public interface,
// and the check that two runs with the same parameters (Threads, Seed
// and the rest) repeat them bitwise.
#pragma once

#include <gtest/gtest.h>

#include "kestrum_c.h"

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
