// The columns of a model read in the loader's form and the SOS constraints
// copied from one model to another: what arrives is the model as its user
// wrote it, also after a solve has scaled the source and after some of the
// source's SOS constraints were deleted.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/element_copy.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

Env *start_env() {
    Env *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    return env;
}

// Four columns over three rows; column 1 and the last column have no
// entries, row 1 is a '>' row, and the coefficients span several orders of
// magnitude so that a solve scales the stored matrix.
Model *four_column_lp(Env *env) {
    Model *model = nullptr;
    const double obj[4] = {1.0, 2.0, -1.0, 0.5};
    const double lb[4] = {0.0, 0.0, -2.0, 0.0};
    const double ub[4] = {10.0, 3.0, 5.0, 1.0};
    EXPECT_EQ(KSMnewmodel(env, &model, "cols", 4, obj, lb, ub, nullptr, nullptr), 0);
    const int r0[2] = {0, 2};
    const double v0[2] = {1000.0, 0.001};
    const int r1[1] = {2};
    const double v1[1] = {-3.0};
    const int r2[2] = {0, 2};
    const double v2[2] = {2.0, 1.0};
    EXPECT_EQ(KSMaddconstr(model, 2, r0, v0, '<', 4000.0, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(model, 1, r1, v1, '>', -9.0, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(model, 2, r2, v2, '=', 1.0, nullptr), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

TEST(ModelColumnsRead, ColumnsArriveAsWrittenAndReloadToTheSameMatrix) {
    Env *env = start_env();
    for (const bool solved : {false, true}) {
        SCOPED_TRACE(solved ? "after a solve" : "before a solve");
        Model *model = four_column_lp(env);
        if (solved) {
            ASSERT_EQ(KSMoptimize(model), 0);
        }
        ModelColumns cols;
        ASSERT_EQ(model_columns_read(model, &cols), 0);
        const int32_t n = model->data->num_vars;
        const int32_t m = model->data->num_constrs;
        ASSERT_EQ(cols.n, n);
        EXPECT_EQ(cols.beg[n], static_cast<int64_t>(cols.nz));
        // Every entry as the user wrote it, every column's entries in its
        // own range.
        size_t seen = 0;
        for (int32_t j = 0; j < n; j++) {
            EXPECT_EQ(cols.beg[j] + cols.len[j], cols.beg[j + 1]) << "column " << j;
            for (int64_t p = cols.beg[j]; p < cols.beg[j] + cols.len[j]; p++) {
                double a = 0.0;
                ASSERT_EQ(KSMgetcoeff(model, cols.ind[p], j, &a), 0);
                EXPECT_EQ(cols.val[p], a) << "row " << cols.ind[p] << " column " << j;
                seen++;
            }
        }
        int nz = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
        EXPECT_EQ(seen, static_cast<size_t>(nz));
        // Loaded into a new model, the columns give the same matrix.
        std::vector<char> sense(m);
        std::vector<double> rhs(m);
        ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
        Model *copy = nullptr;
        ASSERT_EQ(model_load_forward(env, &copy, 0, 1, "reload", n, m, 1, 0.0, nullptr,
                                     sense.data(), rhs.data(), cols.beg.data(), cols.len.data(),
                                     cols.ind.data(), cols.val.data(), nullptr, nullptr, nullptr,
                                     0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
                  0);
        for (int32_t i = 0; i < m; i++)
            for (int32_t j = 0; j < n; j++) {
                double a = 0.0, b = 0.0;
                ASSERT_EQ(KSMgetcoeff(model, i, j, &a), 0);
                ASSERT_EQ(KSMgetcoeff(copy, i, j, &b), 0);
                EXPECT_EQ(a, b) << "row " << i << " column " << j;
            }
        KSMfreemodel(copy);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

TEST(ModelColumnsRead, ModelWithoutColumns) {
    Env *env = start_env();
    Model *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "empty", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    {
        // The columns' arrays belong to the environment: freed before it.
        ModelColumns cols;
        ASSERT_EQ(model_columns_read(model, &cols), 0);
        EXPECT_EQ(cols.n, 0);
        EXPECT_EQ(cols.nz, 0u);
        EXPECT_EQ(cols.beg[0], 0);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The SOS constraints of a model as the query interface gives them.
struct SosList {
    std::vector<int> types;
    std::vector<int> beg;
    std::vector<int> ind;
    std::vector<double> weight;
};

SosList read_sos(Model *model) {
    SosList s;
    const int count = model->data->num_sos;
    int members = 0;
    if (count == 0) return s;
    EXPECT_EQ(KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, count), 0);
    s.types.resize(count);
    s.beg.resize(count);
    s.ind.resize(members + 1);
    s.weight.resize(members + 1);
    EXPECT_EQ(KSMgetsos(model, &members, s.types.data(), s.beg.data(), s.ind.data(),
                        s.weight.data(), 0, count),
              0);
    s.ind.resize(members);
    s.weight.resize(members);
    return s;
}

TEST(ModelSosCopy, TargetReceivesTheSourceSets) {
    struct Case {
        const char *name;
        std::vector<int> deleted;  // sets of the source deleted before the copy
    };
    const Case cases[] = {
        {"all sets", {}},
        {"first set deleted", {0}},
        {"middle set deleted", {1}},
        {"every set deleted", {0, 1, 2}},
    };
    Env *env = start_env();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model *source = nullptr;
        Model *target = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &source, "source", 6, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        ASSERT_EQ(KSMnewmodel(env, &target, "target", 6, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        const int types[3] = {1, 2, 1};
        const int beg[3] = {0, 2, 5};
        const int ind[7] = {0, 1, 2, 3, 4, 5, 0};
        const double weight[7] = {1.0, 2.0, 3.0, 4.0, 5.0, 7.0, 9.0};
        ASSERT_EQ(KSMaddsos(source, 3, 7, types, beg, ind, weight), 0);
        ASSERT_EQ(KSMupdatemodel(source), 0);
        if (!c.deleted.empty()) {
            ASSERT_EQ(KSMdelsos(source, static_cast<int>(c.deleted.size()), c.deleted.data()), 0);
            ASSERT_EQ(KSMupdatemodel(source), 0);
        }
        ASSERT_EQ(model_sos_copy(source, target), 0);
        const SosList want = read_sos(source);
        const SosList got = read_sos(target);
        EXPECT_EQ(target->data->num_sos, source->data->num_sos);
        EXPECT_EQ(got.types, want.types);
        EXPECT_EQ(got.beg, want.beg);
        EXPECT_EQ(got.ind, want.ind);
        EXPECT_EQ(got.weight, want.weight);
        KSMfreemodel(target);
        KSMfreemodel(source);
    }
    KSMfreeenv(env);
}

}  // namespace
