// Independent parts of a model solved in presolve, and blocks hanging on a
// binary solved for both of its values, through KSMpresolvemodel: what the
// presolved model keeps with the passes on and off, the optimum of the
// presolved model (CBC) equal to the original's, and that optimum mapped
// back through the reduction log feasible and optimal in the original.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolved_cbc.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using presolved_check::Row;

struct Spec {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    std::vector<double> qdiag;  // per column: the q of q * x^2 in the objective (empty: none)
};

// Two disconnected parts: a knapsack-like integer part over x0 .. x4
// (15 nonzeros) and a continuous part over y5 .. y7 (9 nonzeros), whose
// optimum is unique.
Spec two_parts() {
    Spec s{"two_parts",
           {-5, -4, -3, -6, -2, -1, -1, -1},
           {0, 0, 0, 0, 0, 0, 0, 0},
           {4, 4, 4, 4, 4, 10, 10, 10},
           "IIIIICCC",
           {{{{0, 3}, {1, 2}, {2, 4}, {3, 5}, {4, 1}}, '<', 13},
            {{{0, 2}, {1, 5}, {2, 1}, {3, 3}, {4, 4}}, '<', 11},
            {{{0, 4}, {1, 1}, {2, 3}, {3, 2}, {4, 5}}, '<', 12},
            {{{5, 1}, {6, 2}, {7, 1}}, '<', 8},
            {{{5, 2}, {6, 1}, {7, 1}}, '<', 9},
            {{{5, 1}, {6, 1}, {7, 2}}, '<', 7.5}},
           {}};
    return s;
}

// The integer part of two_parts with a column z (index 5) in no row and
// the objective z^2 - 6 z: the quadratic part alone is a component.
Spec quadratic_column() {
    Spec s = two_parts();
    s.name = "quadratic_column";
    s.obj.resize(5);
    s.lb.resize(5);
    s.ub.resize(5);
    s.vtype.resize(5);
    s.rows.resize(3);
    s.obj.push_back(-6);
    s.lb.push_back(-10);
    s.ub.push_back(10);
    s.vtype += "C";
    s.qdiag.assign(6, 0.0);
    s.qdiag[5] = 1.0;
    return s;
}

class PresolveComponents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        char templ[] = "/tmp/ksm_components_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        cbc = peer_find("cbc");
    }
    void TearDown() override {
        KSMfreeenv(env);
        if (!dir.empty()) fs::remove_all(dir);
    }

    KSMmodel *make(const Spec &s) {
        KSMmodel *model = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub,
                                                           s.vtype, s.rows);
        if (model == nullptr) return nullptr;
        for (size_t j = 0; j < s.qdiag.size(); j++) {
            if (s.qdiag[j] == 0.0) continue;
            const int c = int(j);
            EXPECT_EQ(KSMaddqpterms(model, 1, &c, &c, &s.qdiag[j]), 0);
        }
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }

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

    KSMenv *env = nullptr;
    std::string dir;
    std::string cbc;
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

}  // namespace
