// The row reductions of the main presolve through KSMpresolvemodel: the
// aggregation of equalities with bound rows, subsumed rows, clause covers
// and clique subsumption.  Small models show each one (the presolved model
// with the reduction on against the same model with it off), and every
// MIPLIB model of the data folder is presolved with all of them on.  Each
// presolved model, written as MPS and solved by CBC, has the optimum of the
// original, and its optimum mapped back through the reduction log is a
// feasible optimal point of the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "presolved_cbc.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::within;
using presolved_check::expect_presolve_keeps_optimum;

// The internal parameters of the four reductions, and the others that keep
// the small models from being solved by presolve alone.
struct Setting {
    const char *name;
    int value;
};

void apply(KSMmodel *model, const std::vector<Setting> &settings) {
    for (const Setting &s : settings)
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), s.name, s.value), 0)
            << s.name << ": " << KSMgeterrormsg(KSMgetenv(model));
}

const std::vector<Setting> &all_on() {
    static const std::vector<Setting> settings = {{"KEST_PAR_AGEQ", 1},
                                                  {"KEST_PAR_PRESUBSUME", 1},
                                                  {"KEST_PAR_PRECOVERS", 1},
                                                  {"KEST_PAR_PRECLIQSUB", 1}};
    return settings;
}

// ---- Small models ----

using presolved_check::Row;
struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    const char *param;  // the reduction's parameter
    // Presolved rows and columns with the reduction on, less those with it
    // off.
    int row_change;
    int col_change;
    int nz_change;
    double optimum;
};

KSMmodel *make_model(KSMenv *env, const SmallModel &s) {
    return presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype,
                                             s.rows);
}

class PresolvedRowReduction : public presolved_check::WholeModelParamTest<SmallModel> {
protected:
    PresolvedRowReduction() : WholeModelFixture("ksm_presolved_rows") {}
    // The presolved counts with the reduction's parameter at value, the
    // optimum checked on the way.
    void presolve_with(int value, int *rows, int *cols, int *nzs) {
        const SmallModel &s = GetParam();
        KSMmodel *model = make_model(env, s);
        ASSERT_NE(model, nullptr);
        // The dual arguments (dominated columns, dual fixing, ...) would
        // take these small models apart before the reduction shown, and
        // so would the clique presolve of rows and the two-row reductions;
        // binary probing would strengthen the rows they work on.
        apply(model, {{s.param, value},
                      {"DualReductions", 0},
                      {"KEST_PAR_PRECLIQUE", 0},
                      {"KEST_PAR_PREPROBE0", 0},
                      {"KEST_PAR_PRETWOROWS", 0}});
        expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, rows, cols, nzs);
        KSMfreemodel(model);
    }
};

// With binary probing on as well the optimum stays.
TEST_P(PresolvedRowReduction, KeepsTheOptimumWithBinaryProbing) {
    const SmallModel &s = GetParam();
    KSMmodel *model = make_model(env, s);
    ASSERT_NE(model, nullptr);
    apply(model, {{s.param, 1}, {"DualReductions", 0}, {"KEST_PAR_PREPROBE0", 1}});
    int rows = 0, cols = 0;
    expect_presolve_keeps_optimum(model, cbc, dir, s.optimum, &rows, &cols);
    KSMfreemodel(model);
}

TEST_P(PresolvedRowReduction, SavesItsRowsAndKeepsTheOptimum) {
    const SmallModel &s = GetParam();
    int rows_off = 0, cols_off = 0, nzs_off = 0, rows_on = 0, cols_on = 0, nzs_on = 0;
    ASSERT_NO_FATAL_FAILURE(presolve_with(0, &rows_off, &cols_off, &nzs_off));
    ASSERT_NO_FATAL_FAILURE(presolve_with(1, &rows_on, &cols_on, &nzs_on));
    EXPECT_EQ(rows_off + s.row_change, rows_on);
    EXPECT_EQ(cols_off + s.col_change, cols_on);
    EXPECT_EQ(nzs_off + s.nz_change, nzs_on);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedRowReduction,
    ::testing::Values(
        // x1 + x2 + x3 <= 1 is implied by 2 x1 + 2 x2 + 2 x3 + x4 <= 3.
        SmallModel{"clique_subsumed",
                   {-3, -2, -4, -1, -2, -3},
                   {0, 0, 0, 0, 0, 0},
                   {1, 1, 1, 1, 1, 1},
                   "BBBBBB",
                   {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                    {{{0, 2}, {1, 2}, {2, 2}, {3, 1}, {4, 1}}, '<', 3},
                    {{{3, 1}, {4, 1}, {5, 1}}, '<', 2},
                    {{{0, 1}, {4, 1}, {5, 1}}, '<', 2}},
                   "KEST_PAR_PRECLIQSUB",
                   -1,
                   0,
                   -3,
                   -9},
        // x + y <= 4 is implied by 2x + 2y + z <= 7 over continuous
        // columns; the integers keep the model a MIP.
        SmallModel{"subsumed_row",
                   {-1, -1, -1, -2, -3},
                   {0, 0, 0, 0, 0},
                   {10, 10, 10, 5, 5},
                   "CCCII",
                   {{{{0, 1}, {1, 1}}, '<', 4},
                    {{{0, 2}, {1, 2}, {2, 1}}, '<', 7},
                    {{{2, 1}, {3, 1}, {4, 1}}, '<', 6},
                    {{{0, 1}, {3, 2}}, '<', 8}},
                   "KEST_PAR_PRESUBSUME",
                   -1,
                   0,
                   -2,
                   -20.5},
        // Among the clause rows over five binaries, x0 + x1 <= 1 subsumes
        // x0 + x1 + x2 <= 2.
        SmallModel{"clause_covers",
                   {-2, -3, -1, -2, -1},
                   {0, 0, 0, 0, 0},
                   {1, 1, 1, 1, 1},
                   "BBBBB",
                   {{{{0, 1}, {1, 1}}, '<', 1},
                    {{{0, 1}, {1, 1}, {2, 1}}, '<', 2},
                    {{{1, 1}, {3, 1}, {4, 1}}, '<', 2},
                    {{{2, 1}, {3, 1}}, '<', 1},
                    {{{0, 1}, {4, 1}, {2, 1}}, '<', 2}},
                   "KEST_PAR_PRECOVERS",
                   -1,
                   0,
                   -3,
                   -5},
        // x0 + x1 <= 1 resolves x0 - x1 + x2 <= 1 (x0 = 0 or x1 = 1 or
        // x2 = 0) on x1: x0 + x2 <= 1 keeps its right-hand side, and the
        // presolved model has one entry fewer.
        SmallModel{"clause_resolution",
                   {-2, -3, -1, -2, -1},
                   {0, 0, 0, 0, 0},
                   {1, 1, 1, 1, 1},
                   "BBBBB",
                   {{{{0, 1}, {1, 1}}, '<', 1},
                    {{{0, 1}, {1, -1}, {2, 1}}, '<', 1},
                    {{{2, 1}, {3, 1}, {4, 1}}, '<', 2},
                    {{{1, 1}, {3, 1}, {4, 2}}, '<', 3}},
                   "KEST_PAR_PRECOVERS",
                   0,
                   0,
                   -1,
                   -6},
        // A bounded continuous column out through an equality of four
        // entries: the equality goes and the column's two bounds come back
        // as rows.
        SmallModel{"equality_aggregation",
                   {1, 2, 3, -1, 1},
                   {0, 0, 1, 0, 0},
                   {10, 10, 6, 8, 4},
                   "CCCIC",
                   {{{{0, 1}, {1, 2}, {2, 1}, {3, -1}}, '=', 7},
                    {{{0, 1}, {3, 1}}, '>', 2},
                    {{{1, 1}, {3, 1}, {4, 1}}, '>', 3},
                    {{{0, 1}, {1, 1}, {4, 1}}, '<', 9},
                    {{{2, 1}, {4, 2}}, '<', 7}},
                   "KEST_PAR_AGEQ",
                   1,
                   -1,
                   4,
                   9}),
    [](const ::testing::TestParamInfo<SmallModel> &info) { return std::string(info.param.name); });

// ---- Parameters ----

TEST(PresolvedRowReductionParams, ParametersKeepTheirRangesAndMessages) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    struct Range {
        const char *name;
        int lo, hi, def;
    };
    for (const Range &r :
         {Range{"KEST_PAR_PRECLIQSUB", 0, 1, 0}, Range{"KEST_PAR_PRESUBSUME", 0, 1, 0},
          Range{"KEST_PAR_PRECOVERS", 0, 1, 1}, Range{"KEST_PAR_AGEQ", -1, 1, -1}}) {
        SCOPED_TRACE(r.name);
        int value = -99;
        ASSERT_EQ(KSMgetintparam(env, r.name, &value), 0);
        EXPECT_EQ(r.def, value);
        EXPECT_NE(KSMsetintparam(env, r.name, r.hi + 1), 0);
        EXPECT_EQ(std::string("Unable to set parameter ") + r.name + " to value " +
                      std::to_string(r.hi + 1) + " (maximum is " + std::to_string(r.hi) + ")",
                  KSMgeterrormsg(env));
        EXPECT_NE(KSMsetintparam(env, r.name, r.lo - 1), 0);
        EXPECT_EQ(std::string("Unable to set parameter ") + r.name + " to value " +
                      std::to_string(r.lo - 1) + " (minimum is " + std::to_string(r.lo) + ")",
                  KSMgeterrormsg(env));
        EXPECT_EQ(KSMsetintparam(env, r.name, r.hi), 0);
        ASSERT_EQ(KSMgetintparam(env, r.name, &value), 0);
        EXPECT_EQ(r.hi, value);
    }
    KSMfreeenv(env);
}

// ---- MIPLIB with all four reductions on ----

struct MiplibCase {
    const char *name;
    double optimum;
};

class PresolvedRowReductionMiplib : public presolved_check::WholeModelParamTest<MiplibCase> {
protected:
    PresolvedRowReductionMiplib()
        : WholeModelFixture("ksm_presolved_rows", presolved_check::CbcUse::optional) {}
};

TEST_P(PresolvedRowReductionMiplib, KeepsTheOptimumAndMapsBackFeasible) {
    const fs::path file =
        test_data_folder() / "miplib" / (std::string(GetParam().name) + ".mps.gz");
    if (!fs::exists(file) || cbc.empty()) {
        GTEST_SKIP() << "no model file " << file << " or no cbc";
    }
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    apply(model, all_on());
    expect_presolve_keeps_optimum(model, cbc, dir, GetParam().optimum, nullptr, nullptr);
}

// The presolved model's LP file with all four reductions on, from a fresh
// environment and a fresh read of the model; empty on failure.
std::string presolved_lp_text(const fs::path &file, const std::string &dir, int run, int threads) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr, *presolved = nullptr;
    std::string text;
    start_quiet_env(&env, threads);
    if (env != nullptr && KSMreadmodel(env, file.c_str(), &model) == 0) {
        apply(model, all_on());
        if (KSMpresolvemodel(model, &presolved) == 0 && presolved != nullptr) {
            const std::string lp = dir + "/run" + std::to_string(run) + ".lp";
            if (KSMwrite(presolved, lp.c_str()) == 0) {
                std::ifstream in(lp);
                std::stringstream all;
                all << in.rdbuf();
                text = all.str();
            }
        }
    }
    KSMfreemodel(presolved);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return text;
}

TEST_P(PresolvedRowReductionMiplib, PresolvedLpFileRepeatsAcrossRunsAndThreads) {
    const fs::path file =
        test_data_folder() / "miplib" / (std::string(GetParam().name) + ".mps.gz");
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    const std::string first = presolved_lp_text(file, dir, 0, 1);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == presolved_lp_text(file, dir, 1, 1)) << "a second run differs";
    EXPECT_TRUE(first == presolved_lp_text(file, dir, 2, 4)) << "Threads 4 differs";
}

INSTANTIATE_TEST_SUITE_P(
    Miplib, PresolvedRowReductionMiplib,
    ::testing::Values(MiplibCase{"p0033", 3089}, MiplibCase{"lseu", 1120},
                      MiplibCase{"stein27", 18}, MiplibCase{"flugpl", 1201500},
                      MiplibCase{"egout", 568.1007}, MiplibCase{"mod008", 307},
                      MiplibCase{"p0201", 7615}, MiplibCase{"vpm2", 13.75},
                      MiplibCase{"p0548", 8691}, MiplibCase{"enigma", 0.0},
                      MiplibCase{"bell3a", 878430.316}, MiplibCase{"bell5", 8966406.49152},
                      MiplibCase{"gt2", 21166.0}, MiplibCase{"khb05250", 106940226.0},
                      MiplibCase{"misc03", 3360.0}, MiplibCase{"rgn", 82.1999992},
                      MiplibCase{"dcmulti", 188182.0}, MiplibCase{"fiber", 405935.18}),
    [](const ::testing::TestParamInfo<MiplibCase> &info) { return std::string(info.param.name); });

}  // namespace
