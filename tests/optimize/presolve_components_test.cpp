// Independent parts of a model solved in presolve, and blocks hanging on a
// binary solved for both of its values, through KSMpresolvemodel: what the
// presolved model keeps with the passes on and off, the optimum of the
// presolved model (CBC) equal to the original's, and that optimum mapped
// back through the reduction log feasible and optimal in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolve_component_models.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

using component_models::Spec;
using component_models::pendant_affine;
using component_models::pendant_lower_only;
using component_models::pendant_upper_only;
using component_models::two_parts;

class PresolveComponents : public presolved_check::WholeModelTest {
protected:
    PresolveComponents() : WholeModelFixture("ksm_components", presolved_check::CbcUse::optional) {}

    KSMmodel *make(const Spec &s) { return component_models::make(env, s); }

    struct Setting {
        const char *name;
        int value;
    };

    // Presolves s with the settings; the presolved model's columns, and,
    // when CBC is there and the model has no quadratic part, its optimum
    // checked against the original's and mapped back.
    void presolve_and_check(const Spec &s, const std::vector<Setting> &settings, int *cols,
                            int *rows) {
        KSMmodel *model = make(s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        for (const Setting &p : settings) ASSERT_EQ(KSMsetintparam(menv, p.name, p.value), 0);
        if (cbc.empty() || !s.qdiag.empty()) {
            KSMmodel *presolved = nullptr;
            ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(KSMgetintattr(presolved, "NumVars", cols), 0);
            EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", rows), 0);
            KSMfreemodel(presolved);
        } else {
            presolved_check::expect_presolve_keeps_optimum(model, cbc, dir, NAN, rows, cols);
        }
        KSMfreemodel(model);
    }
};

// The continuous part is the lighter one: with the default it is solved
// in presolve and only the integer part stays; with the pass off both
// stay.
TEST_F(PresolveComponents, LighterPartSolvedWithTheDefault) {
    const Spec s = two_parts();
    int cols_on = 0, rows_on = 0, cols_off = 0, rows_off = 0;
    {
        SCOPED_TRACE("default");
        presolve_and_check(s, {}, &cols_on, &rows_on);
    }
    {
        SCOPED_TRACE("KEST_PAR_PRECONNECTED 0");
        presolve_and_check(s, {{"KEST_PAR_PRECONNECTED", 0}}, &cols_off, &rows_off);
    }
    EXPECT_EQ(cols_off - 3, cols_on);
    EXPECT_EQ(rows_off - 3, rows_on);
    EXPECT_LE(cols_on, 5);
}

// The integer part, the continuous part and a column z in no row whose
// objective z^2 - 6 z needs the quadratic solver.  The QP simplex solves
// z, the lightest part, so the walk does not stop there: with the default
// and with KEST_PAR_PRECONNECTED 1 alike only the integer part stays.
TEST_F(PresolveComponents, WalkStopsAtAPartNotSolved) {
    Spec s = two_parts();
    s.name = "two_parts_and_z";
    s.obj.push_back(-6);
    s.lb.push_back(-10);
    s.ub.push_back(10);
    s.vtype += "C";
    s.qdiag.assign(9, 0.0);
    s.qdiag[8] = 1.0;
    int cols_default = 0, rows_default = 0, cols_on = 0, rows_on = 0;
    {
        SCOPED_TRACE("default");
        presolve_and_check(s, {}, &cols_default, &rows_default);
    }
    {
        SCOPED_TRACE("KEST_PAR_PRECONNECTED 1");
        presolve_and_check(s, {{"KEST_PAR_PRECONNECTED", 1}}, &cols_on, &rows_on);
    }
    EXPECT_EQ(cols_default, cols_on);
    EXPECT_EQ(rows_default, rows_on);
    EXPECT_EQ(cols_on, 5);  // the integer part stays
    EXPECT_EQ(rows_on, 3);
}

// Three copies of the continuous part and the column z of the quadratic
// cost (an integer column in nothing goes at once).  The QP simplex solves
// z, so no other part stays beside the heaviest: with the default and with
// KEST_PAR_PRECONNECTED 1 alike one copy is left.
TEST_F(PresolveComponents, HeaviestPartSolvedWhenAnotherStays) {
    const Spec t = two_parts();
    Spec s{"three_copies", {}, {}, {}, "", {}, {}};
    for (int copy = 0; copy < 3; copy++) {
        for (int j = 5; j < 8; j++) {
            s.obj.push_back(t.obj[size_t(j)]);
            s.lb.push_back(t.lb[size_t(j)]);
            s.ub.push_back(t.ub[size_t(j)]);
            s.vtype += "C";
        }
        for (int r = 3; r < 6; r++) {
            Row row = t.rows[size_t(r)];
            for (auto &term : row.terms) term.first += 3 * copy - 5;
            s.rows.push_back(row);
        }
    }
    s.obj.push_back(-6);
    s.lb.push_back(-10);
    s.ub.push_back(10);
    s.vtype += "C";
    // An integer column in no row makes it a model of the MIP presolve.
    s.obj.push_back(1);
    s.lb.push_back(0);
    s.ub.push_back(3);
    s.vtype += "I";
    s.qdiag.assign(11, 0.0);
    s.qdiag[9] = 1.0;
    // The copies are interchangeable: the symmetry merge, which would fold
    // them into one before the components are looked at, is off.
    int cols_default = 0, rows_default = 0, cols_on = 0, rows_on = 0;
    {
        SCOPED_TRACE("default");
        presolve_and_check(s, {{"Symmetry", 0}}, &cols_default, &rows_default);
    }
    {
        SCOPED_TRACE("KEST_PAR_PRECONNECTED 1");
        presolve_and_check(s, {{"Symmetry", 0}, {"KEST_PAR_PRECONNECTED", 1}}, &cols_on, &rows_on);
    }
    EXPECT_EQ(3, cols_default);
    EXPECT_EQ(3, rows_default);
    EXPECT_EQ(3, cols_on);
    EXPECT_EQ(3, rows_on);
}

// A continuous part that is unbounded (y = t (1, 1, 1) for all t >= 0)
// while nothing is known of the rest: its sub-model is not optimal, so the
// pass leaves it, and presolve ends as it does with the pass off.
TEST_F(PresolveComponents, UnboundedPartDecidesNothing) {
    Spec s = two_parts();
    s.name = "unbounded_part";
    for (int j = 5; j < 8; j++) s.ub[size_t(j)] = 1e100;
    s.rows.resize(3);
    s.rows.push_back({{{5, 1}, {6, -2}, {7, 1}}, '<', 1});
    s.rows.push_back({{{5, 1}, {6, 1}, {7, -2}}, '<', 1});
    s.rows.push_back({{{5, -2}, {6, 1}, {7, 1}}, '<', 1});
    struct Outcome {
        int rc = -1;
        bool model = false;
        int cols = -1;
        bool unbounded_line = false;
    };
    auto run = [&](int preconnected) {
        Outcome out;
        KSMmodel *model = make(s);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return out;
        std::string log;
        capture_model_log(model, &log);
        EXPECT_EQ(presolved_check::isolate_reduction(KSMgetenv(model), nullptr), 0);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRECONNECTED", preconnected), 0);
        KSMmodel *presolved = nullptr;
        out.rc = KSMpresolvemodel(model, &presolved);
        out.model = presolved != nullptr;
        if (presolved != nullptr) {
            EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &out.cols), 0);
        }
        out.unbounded_line = log.find("nbounded") != std::string::npos;
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        return out;
    };
    const Outcome on = run(1), off = run(0);
    EXPECT_EQ(0, on.rc);
    EXPECT_EQ(off.rc, on.rc);
    EXPECT_EQ(off.model, on.model);
    EXPECT_EQ(off.cols, on.cols);
    EXPECT_EQ(off.unbounded_line, on.unbounded_line);
}

// A light part held together by an SOS set or by a quadratic constraint,
// or with a non-convex piecewise-linear cost, is built as a sub-model like any other
// part.  The solvers of this build do not take the quadratic constraint
// (the MIP search refuses it), so that part stays unless the reductions on
// quadratic constraints decide it; the parts with the SOS
// and with the piecewise-linear cost are solved as MIPs and go.  The walk
// goes on with KEST_PAR_PRECONNECTED 1 to solve the continuous part.
TEST_F(PresolveComponents, SosQuadraticAndPiecewiseLinearPartsStay) {
    const char *const kinds[] = {"SOS set", "quadratic constraint", "piecewise-linear cost"};
    double sos_objcon = NAN;
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kinds[kind]);
        Spec s = two_parts();
        s.name = "part";
        for (int t = 0; t < 2; t++) {
            s.obj.push_back(-1);
            s.lb.push_back(0);
            s.ub.push_back(1);
            s.vtype += "C";
        }
        s.rows.push_back({{{8, 1}, {9, 2}}, '<', 2.5});
        KSMmodel *model = make(s);
        ASSERT_NE(model, nullptr);
        const int members[2] = {8, 9}, type = 1, beg = 0;
        const double weights[2] = {1, 2}, q[2] = {1, 1};
        // A non-convex cost: the simplex takes convex ones.
        const double px[3] = {0, 0.5, 1}, py[3] = {0, 1, -1.2};
        if (kind == 0)
            ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, members, weights), 0);
        else if (kind == 1)
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, members, members, q, '<', 1.0,
                                    nullptr),
                      0);
        else
            ASSERT_EQ(KSMsetpwlobj(model, 8, 3, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRECONNECTED", 1), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        int cols = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &cols), 0);
        // The integer part, and the two columns of the part when it stays.
        // The quadratic-constraint reductions may decide the part
        // x8^2 + x9^2 <= 1 themselves: then its optimum -sqrt(2) (against
        // -1 with the SOS set) sits in the objective constant.
        double objcon = 0.0;
        EXPECT_EQ(KSMgetdblattr(presolved, "ObjCon", &objcon), 0);
        if (kind == 0) sos_objcon = objcon;
        if (kind == 1 && cols == 5) {
            EXPECT_NEAR(sos_objcon - (std::sqrt(2.0) - 1.0), objcon, 1e-6 * std::fabs(objcon));
        } else {
            EXPECT_EQ(kind == 1 ? 7 : 5, cols);
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
}

// Blocks hanging on the binary x5: replaced by affine functions of x5, or
// fixed with x5 when one value of x5 leaves the block infeasible.  The
// pass switched off keeps the block.
TEST_F(PresolveComponents, PendantBlocksSolvedForBothValues) {
    struct Case {
        Spec spec;
        int cols_removed, rows_removed;
    };
    const Case cases[] = {
        {pendant_affine(), 2, 2},
        {component_models::pendant_mixed(), 2, 2},
        {pendant_lower_only(), 3, 2},
        {pendant_upper_only(), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec.name);
        int cols_on = 0, rows_on = 0, cols_off = 0, rows_off = 0;
        // Probing would find the infeasible value of x5 first.
        {
            SCOPED_TRACE("default");
            presolve_and_check(c.spec, {{"KEST_PAR_PREPROBE", 0}}, &cols_on, &rows_on);
        }
        {
            SCOPED_TRACE("KEST_PAR_PREBICONNECTED 0");
            presolve_and_check(c.spec, {{"KEST_PAR_PREPROBE", 0}, {"KEST_PAR_PREBICONNECTED", 0}},
                               &cols_off, &rows_off);
        }
        EXPECT_EQ(cols_off - c.cols_removed, cols_on);
        EXPECT_EQ(rows_off - c.rows_removed, rows_on);
    }
}

// An allocator that fails once a budget of successful allocations is
// spent (-1: never).
struct AllocBudget {
    long budget = -1;
};
bool take(void *data) {
    AllocBudget *b = static_cast<AllocBudget *>(data);
    if (b->budget == 0) return false;
    if (b->budget > 0) b->budget--;
    return true;
}
void *budget_malloc(size_t n, void *data) { return take(data) ? std::malloc(n) : nullptr; }
void *budget_calloc(size_t c, size_t n, void *data) {
    return take(data) ? std::calloc(c, n) : nullptr;
}
void *budget_realloc(void *p, size_t n, void *data) {
    return take(data) ? std::realloc(p, n) : nullptr;
}
void budget_free(void *p, void *) { std::free(p); }

// Every allocation of the presolve of a model whose passes build and
// solve sub-models fails in turn (the sub-models' environments share the
// allocator): the presolve reports 10001 and hands out no model, until it
// succeeds with the presolved model of an unlimited run.
TEST_F(PresolveComponents, EveryAllocationFailureReportsOutOfMemory) {
    AllocBudget alloc;
    env->shared.hooks.malloc_hook = budget_malloc;
    env->shared.hooks.calloc_hook = budget_calloc;
    env->shared.hooks.realloc_hook = budget_realloc;
    env->shared.hooks.free_hook = budget_free;
    env->shared.hooks.hook_data = &alloc;
    for (const Spec &s : {two_parts(), pendant_affine()}) {
        SCOPED_TRACE(s.name);
        int cols_unlimited = -1;
        for (long budget = -1;; budget++) {
            KSMmodel *model = make(s);
            ASSERT_NE(model, nullptr);
            ASSERT_EQ(presolved_check::isolate_reduction(KSMgetenv(model), nullptr), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PREPROBE", 0), 0);
            alloc.budget = budget;
            KSMmodel *presolved = nullptr;
            const int rc = KSMpresolvemodel(model, &presolved);
            alloc.budget = -1;
            if (rc == 0) {
                ASSERT_NE(presolved, nullptr);
                int cols = 0;
                ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &cols), 0);
                KSMfreemodel(presolved);
                KSMfreemodel(model);
                if (budget < 0) {
                    cols_unlimited = cols;
                    continue;
                }
                EXPECT_EQ(cols_unlimited, cols);
                break;
            }
            ASSERT_GE(budget, 0) << KSMgeterrormsg(env);
            ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
            EXPECT_EQ(nullptr, presolved);
            KSMfreemodel(model);
            ASSERT_LT(budget, 100000);
        }
    }
    env->shared.hooks = EnvHooks{};
}

}  // namespace
