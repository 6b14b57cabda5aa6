// The JSON solution: the exact text for small models with hand-made
// results, the file writer against the in-memory export, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_formats.h"
#include "model/attr_bind.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

namespace fs = std::filesystem;

// Fixture that plants finished solutions by hand instead of running an optimizer. ModelEditTest
// supplies the model, which the expected texts show to have variables x0 to x3 and constraints c0
// to c4. A test fills the solution arrays, sets the status, binds the attributes and then compares
// the exported text, so the expected numbers come straight from the arrays given here.
class JsonSolutionTest : public ModelEditTest {
public:
    // The base set-up runs first, and TearDown undoes the two in the opposite order.
    void SetUp() override {
        ModelEditTest::SetUp();
        char pattern[] = "/tmp/ksm_json_XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, which is why pattern is a writable array and not
        // a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        // With an error_code argument remove_all reports a failure there instead of throwing, so
        // the base TearDown still runs.
        std::error_code ec;
        fs::remove_all(dir, ec);
        ModelEditTest::TearDown();
    }

    Env *menv() { return model->env; }

    // Copies the values into memory from the allocator of the model's own environment. The result
    // is stored in a solution structure that belongs to the model, and no test frees it, so a
    // std::vector buffer must not be stored there instead.
    double *make_array(const std::vector<double> &values) {
        double *a = static_cast<double *>(env_malloc(menv(), values.size() * sizeof(double)));
        for (size_t i = 0; i < values.size(); i++) a[i] = values[i];
        return a;
    }

    // An optimal LP solution held in the solution vectors.
    void give_lp_solution(const std::vector<double> &x) {
        // The structure is zeroed, then reset, then filled. The reset has to come before the
        // assignments, or it could overwrite them.
        SolutionVectors *v =
            static_cast<SolutionVectors *>(env_calloc(menv(), 1, sizeof(SolutionVectors)));
        solution_vectors_reset(menv(), v);
        v->kind = 1;
        v->x = make_array(x);
        // There is one slack per constraint and it equals the row number, so a value written
        // beside the wrong row shows up in the text.
        v->slack = make_array({0, 1, 2, 3, 4});
        v->pi = make_array({-1, 0, 0.5, 0, 0});
        v->rc = make_array({0, 3, 0, 0.25});
        v->obj_val = 12.5;
        model->solution_vectors = v;
        // This status is the 2 at the start of LP_SUMMARY.
        model->status = KSM_OPTIMAL;
        // Binding comes last, when the model already points at the filled vectors.
        attr_bind_solution_vectors(model);
    }

    // Returns the exported text and passes the return code through rc. The pointer starts as null
    // because KSMgetjsonsolution refuses anything else, as BufferPointerMustBeNull checks. If the
    // call fails and leaves it null, the result is an empty string.
    std::string memory_text(int *rc) {
        char *text = nullptr;
        *rc = KSMgetjsonsolution(model, &text);
        // The text is copied before the buffer is released on the next line.
        std::string result = text != nullptr ? text : "";
        KSMfree(text);
        return result;
    }

    // Reads the whole file in one go, line ends included. A file that can't be opened gives an
    // empty string, so a comparison with real text then fails.
    std::string file_text(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
};

// The common start of the LP texts. The SolutionInfo object is closed but the outer brace is still
// open, so each test appends its arrays and the final brace. ObjVal is the 12.5 from
// give_lp_solution; the zeros are fields that function leaves as the reset made them.
const char *const LP_SUMMARY =
    "{ \"SolutionInfo\": { \"Status\": 2, \"Runtime\": 0, \"Work\": 0, \"ObjVal\": 12.5, "
    "\"BoundVio\": 0, \"ConstrVio\": 0, \"IterCount\": 0, \"BarIterCount\": 0, "
    "\"NLBarIterCount\": 0, \"PDHGIterCount\": 0}";

// Of the values 1, 0, 2.5, 0 the export keeps x0 and x2. Neither reduced costs nor a Constrs array
// appear without JSONSolDetail.
TEST_F(JsonSolutionTest, LpKeepsOnlyNonzeroValuesByDefault) {
    give_lp_solution({1, 0, 2.5, 0});
    // Starting from -1 makes a call that never stored its return code fail the check on 0 below.
    int rc = -1;
    EXPECT_EQ(memory_text(&rc),
              std::string(LP_SUMMARY) +
                  ", \"Vars\": [ { \"VarName\": \"x0\", \"X\": 1}, { \"VarName\": \"x2\", "
                  "\"X\": 2.5}]}");
    EXPECT_EQ(rc, 0);
}

TEST_F(JsonSolutionTest, LpWithDetailWritesEveryVariableAndConstraint) {
    give_lp_solution({1, 0, 2.5, 0});
    // The parameter is set on the model's environment, the one KSMgetenv returns. With it the zero
    // values x1 and x3 are written too, each variable gains RC, and the constraints follow with
    // Slack and Pi.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "JSONSolDetail", 1), 0);
    int rc = -1;
    EXPECT_EQ(memory_text(&rc),
              std::string(LP_SUMMARY) +
                  ", \"Vars\": [ { \"VarName\": \"x0\", \"X\": 1, \"RC\": 0}, { \"VarName\": "
                  "\"x1\", \"X\": 0, \"RC\": 3}, { \"VarName\": \"x2\", \"X\": 2.5, \"RC\": 0}, "
                  "{ \"VarName\": \"x3\", \"X\": 0, \"RC\": 0.25}], \"Constrs\": [ { "
                  "\"ConstrName\": \"c0\", \"Slack\": 0, \"Pi\": -1}, { \"ConstrName\": \"c1\", "
                  "\"Slack\": 1, \"Pi\": 0}, { \"ConstrName\": \"c2\", \"Slack\": 2, \"Pi\": "
                  "0.5}, { \"ConstrName\": \"c3\", \"Slack\": 3, \"Pi\": 0}, { \"ConstrName\": "
                  "\"c4\", \"Slack\": 4, \"Pi\": 0}]}");
    EXPECT_EQ(rc, 0);
}

TEST_F(JsonSolutionTest, TaggedModelKeysElementsByTagAndEscapes) {
    // The tag has four characters: t, a quote, 2 and a backslash. In JSON the quote and the
    // backslash each gain a backslash, which gives the six characters expected below.
    ASSERT_EQ(KSMsetstrattrelement(model, "VTag", 2, "t\"2\\"), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "CTag", 1, "row one"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The solution goes in after the update, since the export treats a recently updated model like
    // one that was not optimized.
    give_lp_solution({1, 0, 2.5, 0});
    int rc = -1;
    // Only the tagged variable, keyed by its tag; no constraints by default.
    EXPECT_EQ(memory_text(&rc),
              std::string(LP_SUMMARY) + ", \"Vars\": [ { \"VTag\": [\"t\\\"2\\\\\"], \"X\": 2.5}]}");
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "JSONSolDetail", 1), 0);
    const std::string text = memory_text(&rc);
    // Row c1 is the one tagged constraint, so it is both first and last in the array. Its Slack 1
    // and Pi 0 are the entries at index 1 of the planted arrays.
    EXPECT_NE(text.find(", \"Constrs\": [ { \"CTag\": [\"row one\"], \"Slack\": 1, \"Pi\": 0}]}"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"x0\""), std::string::npos) << text;
}

TEST_F(JsonSolutionTest, MipWithPoolKeepsSolutionNumber) {
    // One integer variable is enough to make the model a MIP, whose results come from mip_result
    // and not from the solution vectors.
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    Env *env = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(env, "JSONSolDetail", 1), 0);
    // A value other than the default is set here so that the end of the test can tell whether the
    // export, which goes through the pool, leaves the parameter as it found it.
    ASSERT_EQ(KSMsetintparam(env, "SolutionNumber", 2), 0);
    MipResult source{};
    // mip_result_set gives the model a result structure and the reset puts it in its starting
    // state. The pointer r is taken after both, and the fields are filled after the reset.
    ASSERT_EQ(mip_result_set(model, &source), 0);
    mip_result_reset(model);
    MipResult *r = model->mip_result;
    r->status = KSM_OPTIMAL;
    // Three solutions are announced but values are given for the incumbent alone, so the test
    // counts the pool entries and checks the value of the first.
    r->sol_count = 3;
    r->x = make_array({3, 0, 1, 0});
    r->slack = make_array({0, 1, 0, 1, 0});
    r->obj_val = 4;
    r->obj_bound = 4;
    r->obj_bound_c = 4;
    r->pool_obj_bound = 4;
    r->gap = 0;
    model->status = KSM_OPTIMAL;
    attr_bind_mip_result(model);

    int rc = -1;
    const std::string text = memory_text(&rc);
    ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
    // The summary carries the MIP members and the pool; no Constrs array.
    EXPECT_NE(text.find("\"ObjBound\": 4, \"ObjBoundC\": 4, \"MIPGap\": 0"), std::string::npos)
        << text;
    EXPECT_NE(text.find(", \"SolCount\": 3, \"PoolObjBound\": 4, \"PoolNObjVal\": ["),
              std::string::npos)
        << text;
    // Constraints are left out here although JSONSolDetail is 1, unlike in the LP case.
    EXPECT_EQ(text.find("Constrs"), std::string::npos) << text;
    // Every variable carries three pool values, the incumbent first.
    size_t count = 0;
    // Walks through the PoolNX lists, searching on from one character past the last hit. The piece
    // cut out stops before the closing bracket, so a list of three values holds exactly two
    // commas.
    for (size_t at = text.find("\"PoolNX\": ["); at != std::string::npos;
         at = text.find("\"PoolNX\": [", at + 1)) {
        const size_t close = text.find(']', at);
        const std::string list = text.substr(at, close - at);
        EXPECT_EQ(std::count(list.begin(), list.end(), ','), 2) << list;
        count++;
    }
    // Four lists for four variables: x1 and x3 are present although their values are 0, because
    // detail is on.
    EXPECT_EQ(count, 4u);
    EXPECT_NE(text.find("{ \"VarName\": \"x0\", \"X\": 3, \"PoolNX\": [ 3,"), std::string::npos)
        << text;
    int number = -1;
    ASSERT_EQ(KSMgetintparam(env, "SolutionNumber", &number), 0);
    EXPECT_EQ(number, 2);
}

TEST_F(JsonSolutionTest, MipWithoutSolutionEndsAfterSummary) {
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 1, 'B'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    MipResult source{};
    ASSERT_EQ(mip_result_set(model, &source), 0);
    // After the reset the solution count is left alone, and the export reports it as 0.
    mip_result_reset(model);
    model->mip_result->status = KSM_INFEASIBLE;
    model->status = KSM_INFEASIBLE;
    attr_bind_mip_result(model);
    int rc = -1;
    const std::string text = memory_text(&rc);
    ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
    // rfind with position 0 can match at the start alone, so this is a test for a prefix.
    // Infeasible is written as status 3.
    EXPECT_EQ(text.rfind("{ \"SolutionInfo\": { \"Status\": 3, ", 0), 0u) << text;
    // The expected ending is 15 characters long. Its two braces close SolutionInfo and the
    // document, so nothing can follow the summary.
    EXPECT_EQ(text.substr(text.size() - 15), "\"SolCount\": 0}}") << text;
    EXPECT_EQ(text.find("Vars"), std::string::npos);
}

TEST_F(JsonSolutionTest, FileEqualsMemory) {
    give_lp_solution({1, 0, 2.5, 0});
    const std::string path = dir + "/sol.json";
    // The writer reports through this argument whether it got as far as opening the file.
    int opened = 0;
    ASSERT_EQ(write_json_solution(model, path.c_str(), &opened), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(opened, 1);
    int rc = -1;
    EXPECT_EQ(file_text(path), memory_text(&rc));
    EXPECT_EQ(rc, 0);
}

// A text far above 100000 characters, so that joins between written pieces fall inside the Vars
// array. File and memory must still agree byte for byte.
TEST_F(JsonSolutionTest, LargeModelGivesTheSameTextInChunksAndInMemory) {
    const int n = 100000;
    KSMmodel *big = nullptr;
    std::vector<double> obj(n, 1.0);
    // No variable names are passed, so the model uses its default names, C followed by the index.
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &big, "big", n, obj.data(), nullptr, nullptr,
                          nullptr, nullptr),
              0);
    // The arrays must come from the environment of the big model, not from that of the fixture's
    // model.
    Env *benv = big->env;
    SolutionVectors *v =
        static_cast<SolutionVectors *>(env_calloc(benv, 1, sizeof(SolutionVectors)));
    solution_vectors_reset(benv, v);
    v->kind = 1;
    v->x = static_cast<double *>(env_malloc(benv, sizeof(double) * n));
    // Multiples of 3 are zero and drop out of the text; the others get half their index. So C1 is
    // 0.5, C2 is 1, C3 is missing and C4 is 2.
    for (int j = 0; j < n; j++) v->x[j] = j % 3 == 0 ? 0.0 : j * 0.5;
    v->obj_val = 7;
    big->solution_vectors = v;
    big->status = KSM_OPTIMAL;
    attr_bind_solution_vectors(big);

    const std::string path = dir + "/big.json";
    // The third argument may be null when the caller doesn't need to know whether the file was
    // opened.
    ASSERT_EQ(write_json_solution(big, path.c_str(), nullptr), 0) << KSMgetmerrormsg(big);
    char *text = nullptr;
    ASSERT_EQ(KSMgetjsonsolution(big, &text), 0) << KSMgetmerrormsg(big);
    ASSERT_NE(text, nullptr);
    const std::string memory = text;
    KSMfree(text);
    EXPECT_GT(memory.size(), 100000u);
    EXPECT_EQ(file_text(path), memory);
    // Each nonzero value appears once, in order, separated by one comma.
    EXPECT_NE(memory.find("\"Vars\": [ { \"VarName\": \"C1\", \"X\": 0.5}, { \"VarName\": "
                          "\"C2\", \"X\": 1}, { \"VarName\": \"C4\", \"X\": 2}"),
              std::string::npos);
    // Index 99999 is a multiple of 3 and is left out, so the last element is C99998 with 99998 *
    // 0.5 = 49999.
    EXPECT_NE(memory.find(", { \"VarName\": \"C99998\", \"X\": 49999}]}"), std::string::npos);
    // A doubled comma or two touching braces would mean a separator written twice or lost where
    // two elements meet.
    EXPECT_EQ(memory.find(",,"), std::string::npos);
    EXPECT_EQ(memory.find("}{"), std::string::npos);
    KSMfreemodel(big);
}

TEST_F(JsonSolutionTest, ModelNeverOptimized) {
    int rc = -1;
    EXPECT_EQ(memory_text(&rc), "");
    // The two exports refuse the same state with different codes: 10003 with its own message here,
    // 10005 from the file writer below.
    EXPECT_EQ(rc, 10003);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Model not optimized or recently updated");

    // The file writer refuses before it opens anything: an existing file stays.
    const std::string path = dir + "/keep.json";
    { std::ofstream(path) << "old"; }
    // Starting from 7 shows that the writer sets the flag to 0 itself even when it refuses.
    int opened = 7;
    EXPECT_EQ(write_json_solution(model, path.c_str(), &opened), 10005);
    EXPECT_EQ(opened, 0);
    EXPECT_STREQ(KSMgetmerrormsg(model), "No optimization information available");
    EXPECT_EQ(file_text(path), "old");
}

TEST_F(JsonSolutionTest, OptimizationInProgress) {
    give_lp_solution({1, 0, 0, 0});
    // The vectors are complete, but the status alone makes the export refuse.
    model->status = KSM_INPROGRESS;
    int rc = -1;
    memory_text(&rc);
    EXPECT_EQ(rc, 10003);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Optimization in progress");
}

// A pointer that isn't null could be a buffer the caller still owns, so the call must fail and
// leave it untouched. Comparing it with sentinel checks the address, not the characters.
TEST_F(JsonSolutionTest, BufferPointerMustBeNull) {
    give_lp_solution({1, 0, 0, 0});
    char sentinel[] = "mine";
    char *text = sentinel;
    EXPECT_EQ(KSMgetjsonsolution(model, &text), 10003);
    EXPECT_EQ(text, sentinel);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Expected *buffP = NULL");
    EXPECT_EQ(KSMgetjsonsolution(model, nullptr), 10003);
    // For a null model the test asks for some error and doesn't fix the code.
    EXPECT_NE(KSMgetjsonsolution(nullptr, &text), 0);
}

TEST_F(JsonSolutionTest, UnwritableFile) {
    give_lp_solution({1, 0, 0, 0});
    // The parent directory doesn't exist, so opening fails. The flag stays 0, the code is 10013,
    // and no directory or file is created on the way.
    const std::string path = dir + "/missing/sol.json";
    int opened = 0;
    EXPECT_EQ(write_json_solution(model, path.c_str(), &opened), 10013);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
