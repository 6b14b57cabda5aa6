// Objectives of the multi-objective optimize tests: one record per
// objective with its priority, weight and tolerances, the setter that
// gives a model all of them, and the reader of the answer's X.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"

namespace multiobj_test {

struct Objective {
    std::vector<double> c;
    int priority = 0;
    double weight = 1.0;
    double reltol = 0.0;
    double abstol = 1e-6;
};

// Sets the objectives of a model (objective 0 first), updated.
inline void set_objectives(KSMmodel *model, const std::vector<Objective> &objs) {
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintattr(model, "NumObj", int(objs.size())), 0);
    for (size_t k = 0; k < objs.size(); k++) {
        ASSERT_EQ(KSMsetintparam(menv, "ObjNumber", int(k)), 0);
        const Objective &o = objs[k];
        ASSERT_EQ(KSMsetdblattrarray(model, "ObjN", 0, int(o.c.size()), o.c.data()), 0);
        ASSERT_EQ(KSMsetintattr(model, "ObjNPriority", o.priority), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjNWeight", o.weight), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjNRelTol", o.reltol), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjNAbsTol", o.abstol), 0);
    }
    ASSERT_EQ(KSMsetintparam(menv, "ObjNumber", 0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

// The model's X, one entry per variable.
inline std::vector<double> x_of(KSMmodel *model) {
    int n = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> v(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.data()), 0);
    return v;
}

}  // namespace multiobj_test
