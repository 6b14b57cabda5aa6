// Tuning results: applying a result, the logs, the parameter files, and the
// tuning specifications that narrow the tunable list.
#include <unistd.h>

#include <cmath>

#include "model/model.h"
#include "model/tune_result.h"
#include "runtime/alloc.h"
#include "runtime/params.h"
#include "tune_fixture.h"

using namespace tune_test;

namespace {

// Tunes one small model, or attaches a hand-made result to it, and checks what can be done with
// the outcome: applying a result to the model's environment, reading and writing logs and
// parameter files, and limiting the tuned parameters by a JSON specification. Two environments are
// in play: env, which tune uses, and the model's own copy, which receives an applied result.
// Temporary files are named through file, which records them so that TearDown can delete them
// after the model and the environment are freed.
class TuneResultsTest : public ::testing::Test {
  protected:
    // The wrapper passes a fatal failure inside the helper on to SetUp, so that googletest does
    // not run the test body without a working environment.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_tune_env(&env, &log)); }
    void TearDown() override {
        // Still null in a test that makes no model, which KSMfreemodel accepts.
        KSMfreemodel(model);
        KSMfreeenv(env);
        // The result is ignored on purpose: a recorded name may belong to a file that was never
        // written because the test ended early.
        for (const std::string &f : files) std::remove(f.c_str());
    }
    std::string file(const std::string &name) {
        // The name is recorded before the file exists, so it is cleaned up whatever happens in
        // between. The path is returned as a copy, because a later call may move the strings
        // inside the vector.
        files.push_back(temp_path(name));
        return files.back();
    }
    // Runs with the parameters of env. Values set on the model's own environment are a separate
    // matter, and some tests rely on that difference.
    int tune() { return KSMtunemodels(env, 1, &model); }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    std::vector<std::string> files;
};

TEST_F(TuneResultsTest, BaselineResultPutsExcludedParametersToDefaults) {
    model = small_mip(env);
    KSMenv *menv = KSMgetenv(model);
    // Set on the model's environment, not on env. Applying a result must not leave such leftovers
    // behind: the checks below expect TimeLimit back at 1e100 and Seed at 0.
    ASSERT_EQ(KSMsetdblparam(menv, "TimeLimit", 100), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Seed", 5), 0);
    // Set on env after the model took its copy, so the model's environment does not know this
    // value yet. It can only get there through the applied result.
    ASSERT_EQ(KSMsetintparam(env, "MIPFocus", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "TuneResults", -2), 0);
    ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
    ASSERT_EQ(tune(), 0) << KSMgeterrormsg(env);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "TuneResultCount", &count), 0);
    // At least one set besides the baseline is needed for the range checks at the end to mean
    // something.
    ASSERT_GE(count, 2);
    ASSERT_EQ(KSMgettuneresult(model, 0), 0) << KSMgeterrormsg(menv);
    // The starting values differ from the expected ones, so a getter that failed to write would be
    // noticed.
    double limit = 0;
    int seed = -1, focus = -1;
    EXPECT_EQ(KSMgetdblparam(menv, "TimeLimit", &limit), 0);
    EXPECT_EQ(KSMgetintparam(menv, "Seed", &seed), 0);
    EXPECT_EQ(KSMgetintparam(menv, "MIPFocus", &focus), 0);
    // 1e100 is the library's infinity, the default of TimeLimit, and replaces the 100 set above.
    EXPECT_EQ(limit, 1e100);
    EXPECT_EQ(seed, 0);
    // The user fixed MIPFocus 2 for tuning: every set, the baseline too, has it.
    EXPECT_EQ(focus, 2);
    // Valid indices run from 0 to count - 1, so count itself is the first one past the end.
    EXPECT_EQ(KSMgettuneresult(model, count), 10006);
    EXPECT_EQ(KSMgettuneresult(model, -1), 10006);
}

// A model that was tuned but keeps nothing gives a count of 0, and index 0 is then out of range,
// code 10006. A model that was never tuned fails at the count and gives 10005 instead.
TEST_F(TuneResultsTest, NoResultsStored) {
    model = small_mip(env);
    // Put on the model's own environment although the tuning runs on env: the number of results to
    // keep is set with the model.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "TuneResults", 0), 0);
    ASSERT_EQ(tune(), 0) << KSMgeterrormsg(env);
    // Starts at -1 so that the 0 below is known to have been written by the call.
    int count = -1;
    ASSERT_EQ(KSMgetintattr(model, "TuneResultCount", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KSMgettuneresult(model, 0), 10006);
    EXPECT_STREQ(KSMgeterrormsg(KSMgetenv(model)), "Index is out of range");
    char *text = nullptr;
    // For logs the answer is 10005, no logs at all, and not the index error that applying a result
    // gives.
    EXPECT_EQ(KSMgettunelog(model, 0, &text), 10005);
}

TEST_F(TuneResultsTest, FailedLogWriteKeepsTheFile) {
    model = small_mip(env);
    ASSERT_EQ(tune(), 0) << KSMgeterrormsg(env);
    const std::string f = file("keep.log");
    // Gives the file a content that must survive, so an attempt to open it for writing, which
    // would empty it, shows up.
    write_text(f, "earlier bytes");
    // Index 99 lies beyond the stored results. The index has to be checked before the file is
    // opened, or the earlier content would be gone.
    EXPECT_EQ(KSMwritetunelog(model, 99, f.c_str()), 10006);
    EXPECT_EQ(read_text(f), "earlier bytes");
    // A result that exists is written unchanged.
    ASSERT_EQ(KSMwritetunelog(model, 0, f.c_str()), 0);
    char *text = nullptr;
    ASSERT_EQ(KSMgettunelog(model, 0, &text), 0);
    ASSERT_NE(text, nullptr);
    // The file must hold the same bytes as the text in memory, with no heading or line added.
    EXPECT_EQ(read_text(f), std::string(text));
}

TEST_F(TuneResultsTest, ParamSetsFileHasOneSectionPerTestedSet) {
    model = small_mip(env);
    ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
    // Up to four sets may be tried, while the test needs at least two to tell several sections
    // from one.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 4), 0);
    ASSERT_EQ(tune(), 0) << KSMgeterrormsg(env);
    const size_t tested_at = log.find("Tested ");
    // Fatal, since the position is used for pointer arithmetic on the next line and npos would
    // point far outside the text.
    ASSERT_NE(tested_at, std::string::npos) << log;
    // Skips the 7 characters of "Tested " to reach the number; atoi stops at the first character
    // that is not a digit.
    const int tested = std::atoi(log.c_str() + tested_at + 7);
    ASSERT_GE(tested, 2);
    const std::string f = file("sets.prm");
    ASSERT_EQ(KSMwritetuneparamsets(model, f.c_str()), 0);
    const std::string text = read_text(f);
    int sections = 0;
    // Each search starts one character after the last hit, so the same heading is not counted
    // twice.
    for (size_t at = text.find("PARAMETERSET"); at != std::string::npos;
         at = text.find("PARAMETERSET", at + 1))
        sections++;
    // The file holds one section per evaluated set, which is why it is compared with the number in
    // the log and not with the number of stored results.
    EXPECT_EQ(sections, tested) << text;
    // Reading the file back shows that the written names and values are in the form the reader
    // accepts.
    EXPECT_EQ(KSMreadparams(env, f.c_str()), 0) << KSMgeterrormsg(env);
    // One set as a plain parameter file, which reads back as well.
    const std::string one = file("one.prm");
    // The index is the last argument here, after the file name, unlike in KSMwritetunelog.
    ASSERT_EQ(KSMwritetuneparamset(model, one.c_str(), 0), 0);
    EXPECT_EQ(KSMreadparams(env, one.c_str()), 0);
    EXPECT_EQ(KSMwritetuneparamset(model, one.c_str(), 99), 10006);
}

// A result that cannot be applied whole changes no parameter.
TEST_F(TuneResultsTest, FailedApplyChangesNothing) {
    // No tuning takes place. A result with one valid and one invalid value is built by hand, since
    // a real tuning run would not store a value that the setters refuse.
    model = small_lp(env);
    Env *menv = model->env;
    const ParamTable *table = menv->shared.param_table;
    const int cutoff = param_index(menv, "Cutoff");
    const int presolve = param_index(menv, "Presolve");
    // The premise of the test: if values were set one after another in table order, Cutoff would
    // already be changed when Presolve is refused. With the order reversed the test would pass
    // without proving anything.
    ASSERT_LT(cutoff, presolve);
    // Allocated through the model's environment because the model takes the result over below and
    // it is released together with the model.
    TuneResult *r = static_cast<TuneResult *>(env_calloc(menv, 1, sizeof(TuneResult)));
    r->count = 1;
    r->set_rows = static_cast<int32_t *>(env_calloc(menv, 1, sizeof(int32_t)));
    // Zeroed, so the single log is a null pointer, which stands for an empty log.
    r->logs = static_cast<char **>(env_calloc(menv, 1, sizeof(char *)));
    // There is one value per parameter of the table, indexed like the table itself.
    r->num_base_values = table->count;
    r->base_values = static_cast<double *>(env_malloc(menv, sizeof(double) * table->count));
    // 1e101 stands for undefined, so the parameters keep no value of their own except for the two
    // set below.
    for (int p = 0; p < table->count; p++) r->base_values[p] = 1e101;
    r->base_values[cutoff] = 5;     // valid, and before the bad one in table order
    r->base_values[presolve] = 7;  // above Presolve's maximum
    // From here on the model owns the result and the test must not free it.
    model->tune_result = r;
    // 10008 is the code for a value outside the parameter's range, passed on from the check of
    // Presolve.
    EXPECT_EQ(KSMgettuneresult(model, 0), 10008);
    double value = 0;
    EXPECT_EQ(KSMgetdblparam(menv, "Cutoff", &value), 0);
    // Still the default 1e100 and not the 5 from the result, so the check of all values came
    // before the first change.
    EXPECT_EQ(value, 1e100);
}

// A specification text that must be refused, with the code and a part of the message expected for
// it.
struct SpecCase {
    const char *json;
    int code;
    const char *message;
};

TEST_F(TuneResultsTest, TuningSpecifications) {
    // Three different reasons for refusal, each with its own code: a known parameter that is not
    // open to tuning, a list of three values with two weights, and a name that does not exist.
    const SpecCase cases[] = {
        {R"({"Seed": {"min": 0, "max": 10}})", 10003, "Parameter cannot be tuned: 'Seed'"},
        {R"({"Cuts": {"values": [0, 1, 2], "valueweights": [0.5, 0.5]}})", 10012,
         "Mismatch in number of values and value weights"},
        {R"({"NoSuchParameter": {"min": 0}})", 10007, "Unknown parameter: 'NoSuchParameter'"},
    };
    for (const SpecCase &c : cases) {
        SCOPED_TRACE(c.json);
        const std::string f = file("spec.json");
        write_text(f, c.json);
        EXPECT_EQ(KSMreadtuneparams(env, f.c_str()), c.code);
        // The message is searched and not compared as a whole, so further text around the expected
        // part does no harm.
        EXPECT_NE(std::string(KSMgeterrormsg(env)).find(c.message), std::string::npos)
            << KSMgeterrormsg(env);
    }
}

TEST_F(TuneResultsTest, SpecificationOutsideTheRangeIsIgnored) {
    const std::string f = file("heur.json");
    write_text(f, R"({"Heuristics": {"min": 2, "max": 3}, "MIPFocus": {"min": 0, "max": 3, "weight": 1}})");
    // The range 2 to 3 lies outside what Heuristics allows, yet reading succeeds. The
    // specification is dropped later, when the tuning starts, and is then mentioned in the log.
    ASSERT_EQ(KSMreadtuneparams(env, f.c_str()), 0) << KSMgeterrormsg(env);
    model = small_mip(env);
    ASSERT_EQ(tune(), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Ignore parameter Heuristics for tuning with parameter range [2,3]"),
              std::string::npos)
        << log;
    // With the specifications, only the specified parameter is tuned.
    EXPECT_NE(log.find("Tune 1 parameter."), std::string::npos) << log;
}

// Needs no environment, as the table of tunable parameters is fixed; a plain TEST is enough.
TEST(TuneParamsPrintTest, PublicRows) {
    // The function prints to standard output and not to a log, so the output has to be captured
    // before the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KSMtuneparamsPrint(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(out);
    // Splits the output into lines. The newline at the very end does not add an empty line, which
    // matters for the count of rows below.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Fatal, because the checks below read the lines up to index 4 directly.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Model type order");
    EXPECT_EQ(lines[1], "\tLP, QP, QCP, MILP, MIQP, MIQCP");
    // Searching backwards from position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(lines[3].rfind("Name", 0), 0u);
    // Four lines come before the rows: the two about the model types, the one after them, and the
    // column titles. A parameter added to or removed from the public table changes this number.
    EXPECT_EQ(lines.size() - 4, 43u);
    // The first row is Presolve, so the order of the table is part of what is checked.
    EXPECT_EQ(lines[4].rfind("Presolve", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("LOCALNLP"), std::string::npos) << lines[4];
}

}  // namespace
