// The model of ModelEditTest (x0..x3, c0..c4) with a fresh temporary folder
// for the data-file tests, and a hand-made MIP result standing in for a
// solve.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/attr_bind.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"

// Tests derived from this class write input with put, run a reader or writer on the model, and
// check the outcome with slurp or the attribute getters. give_solution fills the model's result
// directly, so solution attributes can be queried without an optimization. SetUp and TearDown
// extend those of the base class, which supply the model.
class DataFileTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        char pattern[] = "/tmp/ksm_datafile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        ModelEditTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    static std::string slurp(const std::string &name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string put(const std::string &name, const std::string &text) const {
        std::string full = path(name);
        // The unnamed stream closes here, so the file is complete when its path is returned.
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

    bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }

    // Gives the model a MIP result with one solution x and objective value.
    void give_solution(std::vector<double> x, double objective) {
        Env *menv = model->env;
        MipResult source{};
        ASSERT_EQ(mip_result_set(model, &source), 0);
        mip_result_reset(model);
        MipResult *r = model->mip_result;
        r->status = 2;
        r->sol_count = 1;
        r->obj_val = objective;
        // The values are copied into memory from the model's environment, because the vector ends
        // with this call.
        r->x = static_cast<double *>(env_malloc(menv, x.size() * sizeof(double)));
        for (size_t i = 0; i < x.size(); i++) r->x[i] = x[i];
        // One zero slack for each of the five constraints.
        r->slack = static_cast<double *>(env_calloc(menv, 5, sizeof(double)));
        model->status = 2;
        // Binding comes last, once the result's arrays and both status fields are set.
        attr_bind_mip_result(model);
    }

    std::vector<double> dbl_array(const char *attr) {
        // Four entries, one per variable; -99 marks any that the query left unwritten.
        std::vector<double> v(4, -99);
        EXPECT_EQ(KSMgetdblattrarray(model, attr, 0, 4, v.data()), 0) << attr;
        return v;
    }

    std::vector<int> int_array(const char *attr) {
        std::vector<int> v(4, -99);
        EXPECT_EQ(KSMgetintattrarray(model, attr, 0, 4, v.data()), 0) << attr;
        return v;
    }

    std::filesystem::path dir;
};
