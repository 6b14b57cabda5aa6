// The MIP branch of the optimize driver around the search: the model's
// copy of the final incumbent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

class MipPathFinishTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    void fresh() {
        KSMfreemodel(model);
        model = nullptr;
    }
    // Twenty binaries under three knapsack rows, a_ij = ((7i + 13j^2) mod
    // 23) + 5 and b_i half the row sum, maximizing c_j = ((11j + 3) mod 17)
    // + 10: a model presolve does not settle.
    void knapsacks() {
        std::vector<double> c(20), zero(20, 0.0), one(20, 1.0);
        for (int j = 0; j < 20; j++) c[size_t(j)] = ((11 * j + 3) % 17) + 10;
        ASSERT_EQ(KSMnewmodel(env, &model, "k", 20, c.data(), zero.data(), one.data(),
                              std::string(20, 'B').c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        a.assign(3, std::vector<double>(20));
        b.assign(3, 0.0);
        for (int i = 0; i < 3; i++) {
            std::vector<int> ind(20);
            double sum = 0.0;
            for (int j = 0; j < 20; j++) {
                ind[size_t(j)] = j;
                a[size_t(i)][size_t(j)] = ((7 * i + 13 * j * j) % 23) + 5;
                sum += a[size_t(i)][size_t(j)];
            }
            b[size_t(i)] = std::floor(sum / 2.0);
            ASSERT_EQ(KSMaddconstr(model, 20, ind.data(), a[size_t(i)].data(), '<', b[size_t(i)],
                                   nullptr),
                      0);
        }
    }
    int optimize() {
        const int rc = KSMupdatemodel(model);
        return rc != 0 ? rc : KSMoptimize(model);
    }
    int status() {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &v), 0);
        return v;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::vector<std::vector<double>> a;
    std::vector<double> b;
};

// A run that ends with a point leaves the model a copy of it as long as
// the column capacity, 1e101 past the columns; a later run without a
// point leaves the copy of the earlier one.
TEST_F(MipPathFinishTest, FinalSolutionCopy) {
    knapsacks();
    EXPECT_EQ(model->final_solution, nullptr);
    ASSERT_EQ(optimize(), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    std::vector<double> x(20);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 20, x.data()), 0);
    for (int i = 0; i < 3; i++) {
        double lhs = 0.0;
        for (int j = 0; j < 20; j++) lhs += a[size_t(i)][size_t(j)] * x[size_t(j)];
        EXPECT_LE(lhs, b[size_t(i)] + 1e-6) << i;
    }
    ASSERT_NE(model->final_solution, nullptr);
    const int32_t capacity = model->data->cap.cols;
    ASSERT_GE(capacity, 20);
    for (int j = 0; j < 20; j++) EXPECT_EQ(model->final_solution[j], x[size_t(j)]) << j;
    for (int32_t j = 20; j < capacity; j++) EXPECT_EQ(model->final_solution[j], 1e101) << j;

    // x0 + x1 >= 3 leaves no point; the copy of the optimum stays.
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 3.0, nullptr), 0);
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    ASSERT_NE(model->final_solution, nullptr);
    for (int j = 0; j < 20; j++) EXPECT_EQ(model->final_solution[j], x[size_t(j)]) << j;
}

}  // namespace
