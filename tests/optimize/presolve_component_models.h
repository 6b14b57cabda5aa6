// Small models for the tests of the presolve passes that solve parts of a
// model as sub-models: independent parts, and blocks hanging on a binary.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_point_check.h"

namespace component_models {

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
inline Spec two_parts() {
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

// The integer part of two_parts with a binary x5 in its first row and a
// block of two continuous columns y6, y7 that meets the rest only through
// x5: min y6 + 2 y7 with y6 + y7 - 3 x5 >= 2 and y6 - y7 <= 1, whose
// optimum is (1.5, 0.5) at x5 = 0 and (3, 2) at x5 = 1.
inline Spec pendant(const char *name, std::vector<Row> block, double y7_cost = 2) {
    Spec s = two_parts();
    s.name = name;
    s.obj = {-5, -4, -3, -6, -2, -3, 1, y7_cost};
    s.lb.assign(8, 0.0);
    s.ub = {4, 4, 4, 4, 4, 1, 10, 10};
    s.vtype = "IIIIIBCC";
    s.rows.resize(3);
    s.rows[0].terms.push_back({5, 2});
    for (const Row &r : block) s.rows.push_back(r);
    return s;
}
inline Spec pendant_affine() {
    return pendant("pendant_affine",
                   {{{{6, 1}, {7, 1}, {5, -3}}, '>', 2}, {{{6, 1}, {7, -1}}, '<', 1}});
}
// min y6 + 3 y7 with y6 + y7 >= 3 + 3 x5 and 0.5 y6 + y7 >= 2: y7 is 0
// with both values of x5 (fixed), y6 is 4 + 2 x5 (substituted).
inline Spec pendant_mixed() {
    return pendant("pendant_mixed",
                   {{{{6, 1}, {7, 1}, {5, -3}}, '>', 3}, {{{6, 0.5}, {7, 1}}, '>', 2}}, 3);
}
// y6 + y7 >= 2 + 3 x5 and y6 + 2 y7 <= 14 - 12 x5 leave no point with
// x5 at 1, which neither row alone shows; with x5 at 0 the block's
// optimum (cost y6 + 0.5 y7, so that neither column dominates) is (0, 2).
inline Spec pendant_lower_only() {
    return pendant("pendant_lower_only",
                   {{{{6, 1}, {7, 1}, {5, -3}}, '>', 2}, {{{6, 1}, {7, 2}, {5, 12}}, '<', 14}},
                   0.5);
}
// The same with x5 replaced by 1 - x5: only x5 = 1 is feasible.
inline Spec pendant_upper_only() {
    return pendant("pendant_upper_only",
                   {{{{6, 1}, {7, 1}, {5, 3}}, '>', 5}, {{{6, 1}, {7, 2}, {5, -12}}, '<', 2}},
                   0.5);
}

// The model of s in env (null when it cannot be made).
inline KSMmodel *make(KSMenv *env, const Spec &s) {
    KSMmodel *model =
        presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype, s.rows);
    if (model == nullptr) return nullptr;
    for (size_t j = 0; j < s.qdiag.size(); j++) {
        if (s.qdiag[j] == 0.0) continue;
        const int c = int(j);
        EXPECT_EQ(KSMaddqpterms(model, 1, &c, &c, &s.qdiag[j]), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

}  // namespace component_models
