// Writing a file never changes the model written: for each writer, a model
// with names, with names no format can hold as they are, without names, and
// with names the writers are told to ignore keeps its names and gets no row-wise matrix copy from a write, and a
// second write gives the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "test_env.h"

namespace {

constexpr int N = 4;
constexpr int M = 3;

struct NameSet {
    const char *label;
    std::vector<const char *> vars;
    std::vector<const char *> constrs;
    int ignore;  // the IgnoreNames parameter
};

const NameSet NAME_SETS[] = {
    {"none", {}, {}, 0},
    {"plain", {"a", "b", "c", "d"}, {"r0", "r1", "r2"}, 0},
    // A space, a colon and a repeated name: every writer prints other names.
    {"unsafe", {"a b", "x:1", "a b", "d"}, {"r0", "r0", "r 2"}, 0},
    {"ignored", {"a", "b", "c", "d"}, {"r0", "r1", "r2"}, 1},
};

struct Format {
    const char *suffix;
    bool binary;  // binary variables (the OPB format holds no others), else continuous
};

// A basis is kept for continuous models only.
const Format FORMATS[] = {{"lp", true},   {"mps", true}, {"opb", true},
                          {"bas", false}, {"hnt", true}, {"attr", false}};

using Case = std::tuple<Format, int>;

class WritersLeaveModelTest : public ::testing::TestWithParam<Case> {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_writers_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));

        const NameSet &names = NAME_SETS[std::get<1>(GetParam())];
        // Each row holds two of the variables.
        int vbeg[N] = {0, 2, 3, 5};
        int vlen[N] = {2, 1, 2, 1};
        int vind[6] = {0, 1, 2, 0, 2, 1};
        double vval[6] = {1, 2, -1, 3, 1, 1};
        double obj[N] = {1, -2, 0, 4};
        char sense[M] = {'<', '>', '='};
        double rhs[M] = {2, 1, 1};
        const char type = std::get<0>(GetParam()).binary ? 'B' : 'C';
        char vtype[N] = {type, type, type, type};
        char **vn = names.vars.empty() ? nullptr : const_cast<char **>(names.vars.data());
        char **cn = names.constrs.empty() ? nullptr : const_cast<char **>(names.constrs.data());
        ASSERT_EQ(KSMloadmodel(env, &model, "writers", N, M, 1, 0.5, obj, sense, rhs, vbeg, vlen,
                               vind, vval, nullptr, nullptr, vtype, vn, cn),
                  0)
            << KSMgeterrormsg(env);
        // A basis and hints, so that the basis, hint and attribute writers
        // have lines to write.
        int vb[N] = {0, -1, 0, -2};
        int cb[M] = {-1, 0, -1};
        double hint[N] = {1, 0, 1, 0};
        ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, N, vb), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, M, cb), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, N, hint), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", names.ignore), 0);
    }

    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        std::filesystem::remove_all(dir);
    }

    // The name attributes of every variable and constraint, with the
    // return code of each query.
    std::vector<std::string> name_attributes() {
        std::vector<std::string> out;
        for (int j = 0; j < N; j++) out.push_back(element_name("VarName", j));
        for (int i = 0; i < M; i++) out.push_back(element_name("ConstrName", i));
        return out;
    }

    std::string element_name(const char *attr, int index) {
        char *name = nullptr;
        int rc = KSMgetstrattrelement(model, attr, index, &name);
        return std::to_string(rc) + ":" + (name != nullptr ? name : "(null)");
    }

    std::string write(const std::string &base) {
        std::string file = (dir / (base + "." + std::get<0>(GetParam()).suffix)).string();
        EXPECT_EQ(KSMwrite(model, file.c_str()), 0) << KSMgetmerrormsg(model);
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(WritersLeaveModelTest, WriteLeavesModelAsItWas) {
    const ModelData *d = model->data;
    ASSERT_EQ(d->matrix.row_beg, nullptr);
    const std::vector<std::string> before = name_attributes();
    char **var_names = d->names.var_name;
    char **constr_names = d->names.constr_name;

    const std::string first = write("first");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(name_attributes(), before);
    EXPECT_EQ(model->data->names.var_name, var_names);
    EXPECT_EQ(model->data->names.constr_name, constr_names);
    EXPECT_EQ(model->data->matrix.row_beg, nullptr);
    EXPECT_EQ(model->data->matrix.row_col, nullptr);

    EXPECT_EQ(write("second"), first);
    EXPECT_EQ(name_attributes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WritersLeaveModelTest,
    ::testing::Combine(::testing::ValuesIn(FORMATS), ::testing::Range(0, 4)),
    [](const ::testing::TestParamInfo<Case> &info) {
        return std::string(std::get<0>(info.param).suffix) + "_" +
               NAME_SETS[std::get<1>(info.param)].label;
    });

}  // namespace
