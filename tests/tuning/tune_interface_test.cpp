// The tuning interface: argument checks, the driver's log lines and
// warnings, and the results stored in the models.
#include <unistd.h>

#include "tune_fixture.h"

using namespace tune_test;

namespace {

// Drives the tuner through its C interface on small models and compares return codes, error texts,
// log lines and stored results with fixed expectations. SetUp starts an environment whose log text
// is collected in a string; a test builds its models in that environment, registers them with add,
// sets parameters, tunes, and then searches the string or queries the model. Parameters have to be
// in place before the tuning call. The string grows over the whole test, so a test that tunes more
// than once clears it between runs. TearDown frees the registered models and then the environment.
class TuneInterfaceTest : public ::testing::Test {
  protected:
    // A fatal assertion inside a helper function ends only that helper. The wrapper turns it into
    // a fatal failure of SetUp, and googletest then skips the test body, so no test runs on a
    // half-started environment.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_tune_env(&env, &log)); }
    void TearDown() override {
        // The list may hold a null pointer, since add stores what it is given before the test can
        // check it; KSMfreemodel takes null and does nothing.
        for (KSMmodel *m : models) KSMfreemodel(m);
        // The log string is a member of the fixture, so it is still alive here if the environment
        // writes lines while it closes.
        KSMfreeenv(env);
    }
    // Hands the same pointer back, so a model can be created and registered in one expression.
    // Registering comes before any assertion on the model, which keeps it from leaking when a
    // later ASSERT leaves the test early.
    KSMmodel *add(KSMmodel *m) {
        models.push_back(m);
        return m;
    }
    // Tuning on the test's environment, whose log the test reads.
    int tune(KSMmodel *m) { return KSMtunemodels(env, 1, &m); }
    // Stays null until start_tune_env fills it in SetUp.
    KSMenv *env = nullptr;
    // Receives the environment's log text. Its address is given to start_tune_env, so it has to
    // outlive the environment.
    std::string log;
    std::vector<KSMmodel *> models;
};

// Each refused call is followed directly by the check of its message, because the environment has
// one message buffer that the next failing call overwrites.
TEST_F(TuneInterfaceTest, ArgumentChecks) {
    KSMmodel *lp = add(small_lp(env));
    KSMmodel *mip = add(small_mip(env));
    // The same model twice serves two checks: with a count of 0 the array's contents do not
    // matter, and with a count of 2 the repetition itself is the error. Both give 10003, so it is
    // the message text that tells the duplicate case apart.
    KSMmodel *two[2] = {lp, lp};
    EXPECT_EQ(KSMtunemodels(env, 0, two), 10003);
    EXPECT_EQ(KSMtunemodels(env, 1, nullptr), 10002);
    EXPECT_EQ(KSMtunemodels(env, 2, two), 10003);
    EXPECT_STREQ(KSMgeterrormsg(env), "Models must be different");
    // Two distinct models, so the duplicate check passes and the comparison of model types is what
    // refuses the call, with a code of its own.
    KSMmodel *mixed[2] = {lp, mip};
    EXPECT_EQ(KSMtunemodels(env, 2, mixed), 10031);
    EXPECT_STREQ(KSMgeterrormsg(env), "Unable to tune models of different type");
    // Nothing was tuned by any of them.
    int count = -1;
    // A model that was never tuned has no result count at all: the query fails instead of giving
    // 0. A model that was tuned but keeps no results is different, its count reads 0.
    EXPECT_NE(KSMgetintattr(lp, "TuneResultCount", &count), 0);
    EXPECT_EQ(KSMgettuneresult(lp, 0), 10005);
}

TEST_F(TuneInterfaceTest, AfiroLogsTheDriverLinesInOrder) {
    // A failed read puts null into the list, which TearDown tolerates; the assertion on the next
    // line then ends the test before the pointer is used.
    KSMmodel *m = add(read_netlib(env, "afiro"));
    ASSERT_NE(m, nullptr);
    // Set on env and not on the model's copy, because tune passes env to KSMtunemodels and the
    // tuner takes its settings from there.
    ASSERT_EQ(KSMsetintparam(env, "TuneOutput", 2), 0);
    ASSERT_EQ(tune(m), 0) << KSMgeterrormsg(env);
    // The texts stand in the order in which the driver must log them. Several are cut off just
    // before a number or other detail that may vary between runs, such as the count after "Tested
    // ".
    const std::vector<std::string> texts = {
        "Start tuning.",
        "Tune ",
        "Solving model using baseline parameter set with TimeLimit=3600s",
        "Total tuning time limit is 86400s",
        "Begin tuning (baseline",
        "Tested "};
    const std::vector<long> at = positions(log, texts);
    // A negative position means that the text was not found. The loop uses EXPECT, so one run
    // reports all missing lines, each with the whole log.
    for (size_t i = 0; i < texts.size(); i++) EXPECT_GE(at[i], 0) << texts[i] << "\n" << log;
    // The number of sets stands between "Tested " and this piece, so the two are matched
    // separately.
    EXPECT_NE(log.find(" parameter sets in "), std::string::npos) << log;
    int count = 0;
    ASSERT_EQ(KSMgetintattr(m, "TuneResultCount", &count), 0);
    EXPECT_GE(count, 1);
    // Result 0 is the baseline; its log is the run's own log.
    char *text = nullptr;
    // The text belongs to the model and is not freed here; it goes away with the model in
    // TearDown.
    ASSERT_EQ(KSMgettunelog(m, 0, &text), 0);
    // An empty log is handed out as a null pointer, and building a std::string from null is
    // undefined, so this has to be a fatal check.
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("Solving model AFIRO"), std::string::npos) << text;
    // Results are indexed from 0 while the log numbers the sets from 1, so result 0 carries the
    // heading of set 1.
    EXPECT_NE(std::string(text).find("Parameter set 1"), std::string::npos) << text;
}

// One int parameter to set before tuning a continuous model, and the warning the log must then
// contain.
struct WarningCase {
    const char *param;
    int value;
    const char *warning;
};

TEST_F(TuneInterfaceTest, CriterionWarnings) {
    // The values are applied on top of TuneCriterion 1. The first row just sets that again and
    // expects the criterion warning; the second adds OptimalityTarget 1 and expects the local
    // optimization warning.
    const WarningCase cases[] = {
        {"TuneCriterion", 1, "Warning: tuning criterion ignored for continuous model"},
        {"OptimalityTarget", 1, "Warning: tune only runtime for local optimization"},
    };
    KSMmodel *lp = add(small_lp(env));
    for (const WarningCase &c : cases) {
        // Adds the parameter name to each failure in this pass of the loop, which otherwise could
        // not be told from the other pass.
        SCOPED_TRACE(c.param);
        // Without this, a warning logged in the pass before could satisfy the search of this one.
        log.clear();
        // Undoes the parameter of the pass before. It puts the tuning limits back to their
        // defaults as well, so they have to be set again after it and not before the loop.
        ASSERT_EQ(KSMresetparams(env), 0);
        // Two parameter sets are enough to bring out the warning and keep the run short.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 2), 0);
        ASSERT_EQ(KSMsetintparam(env, "TuneCriterion", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, c.param, c.value), 0);
        ASSERT_EQ(tune(lp), 0) << KSMgeterrormsg(env);
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

TEST_F(TuneInterfaceTest, TuneOutputZeroPrintsNothingAndStoresResults) {
    KSMmodel *mip = add(small_mip(env));
    ASSERT_EQ(KSMsetintparam(env, "TuneOutput", 0), 0);
    // Drops what was logged up to here, so the searches below see only the lines of the tuning
    // run.
    log.clear();
    ASSERT_EQ(tune(mip), 0) << KSMgeterrormsg(env);
    // The driver's opening and time limit lines contain "tuning" and its closing line contains
    // "Tested", so neither word may appear in a silent run.
    EXPECT_EQ(log.find("tuning"), std::string::npos) << log;
    EXPECT_EQ(log.find("Tested"), std::string::npos) << log;
    int count = 0;
    ASSERT_EQ(KSMgetintattr(mip, "TuneResultCount", &count), 0);
    EXPECT_GE(count, 1);
    // Silence concerns the log alone: result 0 is stored and can still be applied to the model's
    // environment.
    EXPECT_EQ(KSMgettuneresult(mip, 0), 0);
}

// KSMtunemodel tunes with the parameters of the model's own environment.
TEST_F(TuneInterfaceTest, TuneModelUsesTheModelsEnvironment) {
    KSMmodel *lp = add(small_lp(env));
    // This is the model's own copy of the parameters, owned by the model, so it is never passed to
    // KSMfreeenv. Values set on env after the model was made would not show up in it.
    KSMenv *menv = KSMgetenv(lp);
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TUNENUMPARAMSETS", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "TuneResults", -2), 0);
    // The tests that rely on several sets being tried put this target to 0 as well.
    ASSERT_EQ(KSMsetdblparam(menv, "TuneTargetTime", 0), 0);
    ASSERT_EQ(KSMtunemodel(lp), 0) << KSMgeterrormsg(menv);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(lp, "TuneResultCount", &count), 0);
    // The exact number comes from the limit of two sets together with TuneResults -2. Both were
    // set on menv and not on env, so the count shows whose parameters were used.
    EXPECT_EQ(count, 2);
}

}  // namespace

namespace {

// The tune base settings come first, then the default set; an ignore
// setting is counted and never run.
TEST_F(TuneInterfaceTest, BaseAndIgnoreSettings) {
    KSMmodel *mip = add(small_mip(env));
    // The base setting environments are made on first use and belong to env; the test neither
    // creates nor frees them. Their numbers decide the order in which they are tried.
    ASSERT_EQ(KSMsetintparam(KSMgettuneenv(env, 0), "MIPFocus", 1), 0);
    ASSERT_EQ(KSMsetintparam(KSMgettuneenv(env, 1), "MIPFocus", 2), 0);
    const std::string ignore = temp_path("ignore.prm");
    // A settings file opens each set with a PARAMETERSET line, followed by one name and value per
    // line; this one holds a single set.
    write_text(ignore, "PARAMETERSET\nPresolve 0\n");
    ASSERT_EQ(KSMreadtuneignoresettings(env, ignore.c_str()), 0) << KSMgeterrormsg(env);
    // The settings are held in env once they are read, so the file can go before the tuning
    // starts. The assertion above has to pass first.
    std::remove(ignore.c_str());
    ASSERT_EQ(KSMsetdblparam(env, "TuneTargetTime", 0), 0);
    // Three candidates are exactly the two base settings and the default set. The ignored set
    // takes none of these places, or the third block below would be missing.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 3), 0);
    ASSERT_EQ(KSMtunemodels(env, 1, &mip), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("In total 1 parameter set is ignored (0 redundant, 0 duplicate)."),
              std::string::npos)
        << log;
    // Each text runs up to the blank line that closes the block, so it also proves that no other
    // parameter was listed. The third block has no line but the fixed Threads one, which makes it
    // the default set.
    const std::vector<long> at = positions(
        log, {"Testing candidate parameter set 1...\n\n\tThreads 1 (fixed)\n\tMIPFocus 1\n\n",
              "Testing candidate parameter set 2...\n\n\tThreads 1 (fixed)\n\tMIPFocus 2\n\n",
              "Testing candidate parameter set 3...\n\n\tThreads 1 (fixed)\n\n"});
    for (long p : at) EXPECT_GE(p, 0) << log;
    // A base setting with more non-defaults than allowed is reported and skipped.
    log.clear();
    // Both base settings hold one non-default value, MIPFocus, and 1 is more than the 0 allowed
    // here, so neither can become a candidate.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNEMAXNONDEFAULT", 0), 0);
    // With room for one set and both base settings skipped, the default set must become candidate
    // 1.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 1), 0);
    ASSERT_EQ(KSMtunemodels(env, 1, &mip), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Ignore base setting 0 with more non-default parameters (1) than allowed (0)"),
              std::string::npos)
        << log;
    // The skipped base settings use up no number: candidate 1 is now a block without a MIPFocus
    // line.
    EXPECT_NE(log.find("Testing candidate parameter set 1...\n\n\tThreads 1 (fixed)\n\n"),
              std::string::npos)
        << log;
}

// Two models are tuned together; each keeps its own result and log.
TEST_F(TuneInterfaceTest, TwoModels) {
    // Both are mixed-integer models and separate objects, as the tuner demands of models that are
    // tuned together.
    KSMmodel *a = add(small_mip(env, "first"));
    KSMmodel *b = add(small_mip(env, nullptr));
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_TUNENUMPARAMSETS", 2), 0);
    KSMmodel *both[2] = {a, b};
    ASSERT_EQ(KSMtunemodels(env, 2, both), 0) << KSMgeterrormsg(env);
    // The plural is used for more than one model; the test with a single model expects "Solving
    // model using" at this point.
    EXPECT_NE(log.find("Solving models using baseline parameter set"), std::string::npos) << log;
    // Both pointers will refer to text owned by the respective model and are not freed here. They
    // start as null, and null is also what an empty log gives, hence the fatal checks before the
    // strings are built.
    char *la = nullptr, *lb = nullptr;
    ASSERT_EQ(KSMgettunelog(a, 0, &la), 0);
    ASSERT_EQ(KSMgettunelog(b, 0, &lb), 0);
    ASSERT_NE(la, nullptr);
    ASSERT_NE(lb, nullptr);
    EXPECT_NE(std::string(la).find("Solving model first"), std::string::npos) << la;
    // A model without a name is named by its position.
    EXPECT_NE(std::string(lb).find("Solving model model_001"), std::string::npos) << lb;
}

}  // namespace
