// Solved LPs for the tests of the basis routines: small models built
// through the public interface and Netlib models read from the shared
// data, each optimized through KSMoptimize.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/lp_access.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

// A small LP in the form of KSMloadmodel, given row by row.
struct SmallLp {
    std::string name;
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;  // dense rows
    std::vector<char> row_sense;
    std::vector<double> rhs;
};

inline std::filesystem::path solved_lp_netlib_file(const std::string &name) {
    return netlib_folder() / (name + ".mps.gz");
}

// Replaces *model by the Netlib model `name` (the file must exist) and
// optimizes it: optimal, at the known optimum, with a valid solution.
inline void solve_netlib_to_known_optimum(KSMenv *env, const std::string &name, KSMmodel **model) {
    KSMfreemodel(*model);
    *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, solved_lp_netlib_file(name).c_str(), model), 0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMoptimize(*model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(*model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double objval = 0.0;
    ASSERT_EQ(KSMgetdblattr(*model, "ObjVal", &objval), 0);
    const double known = netlib_optimum(name);  // NaN fails when unlisted
    EXPECT_NEAR(objval, known, 1e-6 * std::fabs(known));
    expect_lp_solution_valid(*model, 1e-6, name);
}

class SolvedLpTest : public ::testing::Test {
protected:
    KSMenv *env = nullptr;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }

    // Loads the LP (not optimized); null on failure.
    KSMmodel *load(const SmallLp &lp) {
        const int n = static_cast<int>(lp.obj.size());
        const int m = static_cast<int>(lp.rows.size());
        std::vector<int> beg, len, ind;
        std::vector<double> val;
        for (int j = 0; j < n; j++) {
            beg.push_back(static_cast<int>(ind.size()));
            for (int i = 0; i < m; i++) {
                if (lp.rows[i][j] == 0.0) continue;
                ind.push_back(i);
                val.push_back(lp.rows[i][j]);
            }
            len.push_back(static_cast<int>(ind.size()) - beg.back());
        }
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMloadmodel(env, &model, lp.name.c_str(), n, m, lp.sense, 0.0, lp.obj.data(),
                               lp.row_sense.data(), lp.rhs.data(), beg.data(), len.data(),
                               ind.data(), val.data(), lp.lb.data(), lp.ub.data(), nullptr,
                               nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        return model;
    }

    // Optimizes with the given Method and expects an optimal status.
    void solve(KSMmodel *model, int method) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
    }

    // Reads a Netlib model; null (with a skip message) when the data are
    // absent.
    KSMmodel *read_netlib(const std::string &name) {
        const std::filesystem::path file = solved_lp_netlib_file(name);
        if (!std::filesystem::exists(file)) return nullptr;
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        return model;
    }
};

// Reflects, in place, every column of the solved model's LP data that has
// only an upper bound, the way the model stores such columns while column
// negation is on, and refactors the final basis (nothing when the LP
// pipeline stored them negated already).
inline void reflect_solved_model(KSMmodel *model) {
    ModelData *d = model_lp_data(model);
    ASSERT_NE(model->simplex, nullptr);
    if (d->cols_flipped == 1) return;  // the LP pipeline negated them already
    ASSERT_EQ(model->simplex->lp.values, d->matrix.coef);
    int reflected = 0;
    for (int j = 0; j < d->num_vars; j++) {
        if (d->lin.inf_flags[j] != INF_FLAG_LOWER) continue;
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            d->matrix.coef[p] = -d->matrix.coef[p];
        d->lin.obj[j] = -d->lin.obj[j];
        const double lb = d->lin.lb[j];
        d->lin.lb[j] = -d->lin.ub[j];
        d->lin.ub[j] = -lb;
        int32_t &status = model->simplex->basis.status[j];  // the same point, reflected
        if (status == -1 || status == -2) status = -3 - status;
        reflected++;
    }
    ASSERT_GT(reflected, 0);
    d->cols_flipped = 1;
    WorkCounter wc;
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_publish_solution(model, &wc, nullptr), 0);
}
