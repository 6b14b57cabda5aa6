// The environment's error message (recording rules, default texts, freezing)
// and the object checks of environments and models.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "registered_model.h"

namespace {

// Gives each test a fresh Env that is made but not started, plus a registered model tied to it.
// Tests that need a started Env write context.state by hand and put ENV_STATE_NEW back before they
// end. TearDown runs before the members are destroyed, so registered is destroyed after its Env
// has been freed.
class ErrorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        // registered is constructed before SetUp runs, when there is no Env yet, so the link is
        // made here. set_model_error and KSMgetmerrormsg find the message through this field.
        model.env = env;
    }
    void TearDown() override { KSMfreeenv(env); }
    Env *env = nullptr;
    RegisteredModel registered;
    // Bound to the record inside registered, so registered has to stay declared above it. Tests
    // use this address because a plain copy of the Model would not count as registered.
    Model &model = registered.model;
};

TEST_F(ErrorsTest, FirstMessageStaysUnlessForced) {
    // The third argument is the force flag: with 0 the text is stored only while the buffer is
    // empty, with 1 it replaces what is there.
    set_env_error(env, ERR_INVALID_ARGUMENT, 0, "first %d", 1);
    EXPECT_STREQ(KSMgeterrormsg(env), "first 1");
    EXPECT_EQ(env->context.error_code, ERR_INVALID_ARGUMENT);

    // The buffer already holds "first 1", so this unforced text is dropped while the code still
    // moves on. Text and code may therefore describe different errors.
    set_env_error(env, ERR_DATA_NOT_AVAILABLE, 0, "second");
    EXPECT_STREQ(KSMgeterrormsg(env), "first 1");
    EXPECT_EQ(env->context.error_code, ERR_DATA_NOT_AVAILABLE);  // the code is always the last one

    set_env_error(env, ERR_FILE_READ, 1, "forced");
    EXPECT_STREQ(KSMgeterrormsg(env), "forced");
    EXPECT_EQ(env->context.error_code, ERR_FILE_READ);
}

TEST_F(ErrorsTest, NullEnvAndCodeZeroDoNothing) {
    set_env_error(nullptr, ERR_FILE_READ, 1, "x");
    // Code 0 means no error, so even the force flag stores neither text nor code.
    set_env_error(env, 0, 1, "nothing");
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    EXPECT_EQ(env->context.error_code, 0);
    set_default_error_message(nullptr, ERR_OUT_OF_MEMORY);
    clear_error(nullptr);
    set_model_error(nullptr, ERR_FILE_READ, 1, "x");
    // Carries the live mark but has no Env, so there is no buffer to write to. The call has no
    // result to test; returning without a crash is the pass.
    Model orphan{};
    orphan.magic = MODEL_MAGIC;
    set_model_error(&orphan, ERR_FILE_READ, 1, "x");
}

TEST_F(ErrorsTest, LongMessageIsCut) {
    // The two marker letters pin the exact cut. Of 600 characters, indexes 0 to 510 are kept, so
    // 'b' is the last one stored and 'c' the first one lost. A limit one off in either direction
    // changes the length or the last letter.
    std::string text(600, 'a');
    text[510] = 'b';
    text[511] = 'c';
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "%s", text.c_str());
    const char *msg = KSMgeterrormsg(env);
    // Fatal on a mismatch, because the next check reads index 510 and a shorter text would not
    // reach it.
    ASSERT_EQ(std::strlen(msg), 511u);
    EXPECT_EQ(msg[510], 'b');
}

TEST_F(ErrorsTest, MessageMayQuoteTheCurrentMessage) {
    set_env_error(env, ERR_FILE_READ, 1, "inner");
    // The %s argument is the very message being replaced. Formatting straight into the storage it
    // is read from would overwrite "inner" with "outer (" before it was copied, so the new text
    // has to be complete before the old one goes.
    set_env_error(env, ERR_FILE_READ, 1, "outer (%s)", KSMgeterrormsg(env));
    EXPECT_STREQ(KSMgeterrormsg(env), "outer (inner)");
}

TEST_F(ErrorsTest, FrozenMessageKeepsTheFirst) {
    // The freeze is requested through the model but acts on the message of its Env, as the calls
    // on env below show.
    ASSERT_EQ(freeze_error_message(&model), 0);
    set_env_error(env, ERR_NUMERIC, 1, "first");  // an empty buffer still takes a message
    // The force flag would normally replace the text; the freeze outranks it. Only the text is
    // held, so the code still becomes ERR_FILE_READ.
    set_env_error(env, ERR_FILE_READ, 1, "second");
    EXPECT_STREQ(KSMgeterrormsg(env), "first");
    EXPECT_EQ(env->context.error_code, ERR_FILE_READ);
    // While frozen, clearing leaves both the text and the code alone, unlike set_env_error, which
    // still updates the code.
    clear_error(env);
    EXPECT_STREQ(KSMgeterrormsg(env), "first");
    EXPECT_EQ(env->context.error_code, ERR_FILE_READ);

    // Lifting the freeze keeps "first" in the buffer but lets forced messages and clear_error work
    // again, which the next calls show in turn.
    ASSERT_EQ(unfreeze_error_message(&model), 0);
    set_env_error(env, ERR_FILE_READ, 1, "second");
    EXPECT_STREQ(KSMgeterrormsg(env), "second");
    clear_error(env);
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    EXPECT_EQ(env->context.error_code, 0);

    EXPECT_EQ(freeze_error_message(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(unfreeze_error_message(nullptr), ERR_NULL_ARGUMENT);
}

TEST_F(ErrorsTest, SetModelErrorWritesTheModelsEnv) {
    set_model_error(&model, ERR_INDEX_OUT_OF_RANGE, 1, "index %d", 7);
    EXPECT_STREQ(KSMgetmerrormsg(&model), "index 7");
    EXPECT_EQ(env->context.error_code, ERR_INDEX_OUT_OF_RANGE);
    // Code 0 empties the message, here reached through the model instead of the Env.
    set_model_default_error_message(&model, 0);
    EXPECT_STREQ(KSMgetmerrormsg(&model), "");
}

TEST_F(ErrorsTest, DefaultTexts) {
    struct Case {
        int code;
        const char *text;
    };
    // The codes are written as numbers, so the table ties each text to the value a caller sees and
    // not to an ERR_ name. The last three rows are codes without a text of their own, which fall
    // back to "Error number" and the code.
    const Case cases[] = {
        {10001, "Out of memory"},
        {10002, "NULL argument for required parameter"},
        {10003, "Invalid argument value for required parameter"},
        {10005, "Requested data not available"},
        {10008, "Tried to set parameter to value outside its valid range"},
        {10009, "Environment not started"},
        {10017, "Attempted to access a model while optimization is in progress"},
        {10020, "Q matrix is not positive semi-definite (PSD). Set NonConvex parameter to -1 or 2 "
                "to solve model."},
        {10031, "Unable to tune models of different type"},
        {10015, "Error number 10015"},
        {10010, "Error number 10010"},
        {12345, "Error number 12345"},
    };
    for (const Case &c : cases) {
        // Empties the buffer first, since a default text does not displace an existing message.
        // Without this the 10002 row would still read "Out of memory" from the row before it.
        set_default_error_message(env, 0);
        set_default_error_message(env, c.code);
        EXPECT_STREQ(KSMgeterrormsg(env), c.text) << c.code;
    }
}

TEST_F(ErrorsTest, DefaultTextFillsOnlyAnEmptyBuffer) {
    set_env_error(env, ERR_FILE_READ, 1, "Unable to open 'x.lp'");
    // Same code as the stored message, yet the specific text with the file name survives. A caller
    // can thus ask for the default after any failure without losing a better message.
    set_default_error_message(env, ERR_FILE_READ);
    EXPECT_STREQ(KSMgeterrormsg(env), "Unable to open 'x.lp'");
    set_default_error_message(env, ERR_OUT_OF_MEMORY);  // always replaces
    EXPECT_STREQ(KSMgeterrormsg(env), "Out of memory");
    set_default_error_message(env, 0);  // always empties
    EXPECT_STREQ(KSMgeterrormsg(env), "");
    EXPECT_EQ(env->context.error_code, ERR_FILE_READ);  // the default texts record no code
}

TEST_F(ErrorsTest, CopiesShareTheMessage) {
    Env *copy = nullptr;
    // The copy gets its own context but shares the message buffer with env. It is released at the
    // end of the test, before TearDown frees the master.
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    set_env_error(copy, ERR_NUMERIC, 1, "from the copy");
    EXPECT_STREQ(KSMgeterrormsg(env), "from the copy");
    EXPECT_EQ(env->context.error_code, 0);  // the code is per Env
    EXPECT_EQ(copy->context.error_code, ERR_NUMERIC);
    env_release(&copy);
}

TEST(ErrorsCheckEnv, InvalidHandles) {
    EXPECT_EQ(check_env(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(nullptr), "");
    EXPECT_NE(KSMgeterrormsg(nullptr), nullptr);

    // An address that is no Env at all.
    alignas(Env) static unsigned char junk[sizeof(Env)];
    // The block has the size and alignment of an Env, so a check that does look at fields stays
    // inside it. The nonzero fill makes it differ from a merely zeroed record.
    std::memset(junk, 0x5a, sizeof junk);
    Env *fake = reinterpret_cast<Env *>(junk);
    EXPECT_EQ(check_env(fake), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(fake), "");
}

// A released handle is recognised without reading the released record (the
// sanitizer build would report the read).
TEST(ErrorsCheckEnv, ReleasedEnv) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    // Only the address is kept. Nothing below may read through it, because the record is gone
    // after the free.
    Env *stale = env;
    KSMfreeenv(env);
    EXPECT_EQ(check_env(stale), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(stale), "");
    KSMfreeenv(stale);  // ignored
}

TEST(ErrorsCheckEnv, CopyOfADeadMasterWarns) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    // Only the mark is cleared; the record stays allocated, so the copy can still look at its
    // master and the mark can be put back later. The copy's own mark is untouched, which makes the
    // master the sole reason for the refusal.
    env->magic = 0;  // as the master looks once it is torn down

    // Googletest allows one stdout capture at a time, so each capture is collected before the next
    // one starts. Both calls run inside this one, and find accepts the warning anywhere in the
    // output, whether printed once or twice.
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_env(copy), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(copy), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning: invalid Kestrum environment. Was it freed too early?\n"),
              std::string::npos);

    // The flag is changed on the copy, the handle being checked, and silences the warning only:
    // the return code stays the same.
    copy->pv.OutputFlag = 0;  // a silent Env says nothing
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_env(copy), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The mark has to be back before the two are released. The check returning 0 again also shows
    // that the failed checks left no lasting trace on the copy.
    env->magic = ENV_MAGIC;
    EXPECT_EQ(check_env(copy), 0);
    env_release(&copy);
    KSMfreeenv(env);
}

TEST_F(ErrorsTest, CheckModel) {
    struct Case {
        int magic_ok, busy, in_callback, has_env, started;
        int need_started;
        int expected;
    };
    // The rows fix the order of the tests: live mark, then busy, then Env, then started. The
    // fourth row breaks three rules at once (busy, no Env, not started) and must answer
    // ERR_IN_PROGRESS. With need_started 0 the busy and started tests drop out, but a missing Env
    // is still refused, as the last row shows.
    const Case cases[] = {
        {0, 0, 0, 1, 1, 1, ERR_INVALID_ARGUMENT},
        {1, 1, 0, 1, 1, 1, ERR_IN_PROGRESS},
        {1, 1, 1, 1, 1, 1, 0},  // inside its own callback
        {1, 1, 0, 0, 0, 1, ERR_IN_PROGRESS},  // busy is tested first
        {1, 0, 0, 0, 0, 1, ERR_NULL_ARGUMENT},
        {1, 0, 0, 1, 0, 1, ERR_NOT_STARTED},
        {1, 0, 0, 1, 1, 1, 0},
        {1, 1, 0, 1, 0, 0, 0},  // without the start switch: busy and unstarted are fine
        {1, 0, 0, 0, 0, 0, ERR_NULL_ARGUMENT},
    };
    for (const Case &c : cases) {
        // A new registered model for each row, so no flag carries over. The Env is shared by all
        // rows, which is why its state is written every time.
        RegisteredModel r;
        Model &m = r.model;
        m.magic = c.magic_ok ? MODEL_MAGIC : 0;
        m.run.busy = c.busy;
        m.run.in_callback = c.in_callback;
        m.env = c.has_env ? env : nullptr;
        env->context.state = c.started ? ENV_STATE_STARTED : ENV_STATE_NEW;
        // The six inputs are printed as digits to identify the failing row; the fourth row, for
        // instance, shows as 110001.
        EXPECT_EQ(check_model(&m, c.need_started), c.expected)
            << c.magic_ok << c.busy << c.in_callback << c.has_env << c.started << c.need_started;
    }
    EXPECT_EQ(check_model(nullptr, 1), ERR_NULL_ARGUMENT);
    env->context.state = ENV_STATE_NEW;

    // A record with the live mark that no registration made is no model.
    Model made_up = model;
    EXPECT_EQ(check_model(&made_up, 0), ERR_INVALID_ARGUMENT);
}

TEST_F(ErrorsTest, KSMcheckmodelAndKSMgetenv) {
    // Plants a message that an unforced text would not replace, so the check further down can tell
    // whether the failing call put its own reason in its place.
    set_env_error(env, ERR_FILE_READ, 1, "old message");
    EXPECT_EQ(KSMcheckmodel(&model), ERR_NOT_STARTED);
    EXPECT_EQ(KSMgetenv(&model), nullptr);
    // A failing check reports its own reason, not the earlier message.
    EXPECT_STREQ(KSMgeterrormsg(env), "Environment not started");

    // Written directly instead of starting the Env. The last line of the test puts the old state
    // back, so TearDown frees the Env in the state it was made in.
    env->context.state = ENV_STATE_STARTED;
    model.run.busy = 1;
    EXPECT_EQ(KSMcheckmodel(&model), ERR_IN_PROGRESS);
    EXPECT_STREQ(KSMgeterrormsg(env),
                 "Attempted to access a model while optimization is in progress");
    EXPECT_EQ(KSMgetenv(&model), nullptr);
    model.run.busy = 0;

    // The message of the busy check is still stored here, so the empty text below comes from this
    // successful call.
    EXPECT_EQ(KSMcheckmodel(&model), 0);
    EXPECT_STREQ(KSMgeterrormsg(env), "");  // success clears the message
    EXPECT_EQ(env->context.error_code, 0);
    EXPECT_EQ(KSMgetenv(&model), env);
    EXPECT_EQ(KSMcheckmodel(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(KSMgetenv(nullptr), nullptr);
    env->context.state = ENV_STATE_NEW;
}

// Hosts read the message of a failed call on a model through the model's
// environment: KSMgetenv leaves it as it is, on success and on failure.
TEST(ErrorsGetEnv, KSMgetenvLeavesTheMessageOfTheFailedCall) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    // Set before the start so that the Env prints nothing during the test.
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int value = 0;
    ASSERT_EQ(KSMgetintattr(model, "NoSuchAttribute", &value), ERR_UNKNOWN_ATTRIBUTE);
    // A copy of the text, not the returned pointer: comparing the buffer with itself would pass
    // even if a later call had changed it.
    const std::string message = KSMgeterrormsg(env);
    ASSERT_NE(message, "");
    // The inner KSMgetenv runs before the message is read, so this catches a getter that clears
    // the text on success, as KSMcheckmodel does.
    EXPECT_EQ(KSMgeterrormsg(KSMgetenv(model)), message);
    EXPECT_EQ(KSMgetmerrormsg(model), message);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), message);

    // A model being optimized has no environment to offer, and its message
    // stays too.
    model->run.busy = 1;
    EXPECT_EQ(KSMgetenv(model), nullptr);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), message);
    model->run.busy = 0;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST_F(ErrorsTest, KSMgetmerrormsg) {
    set_env_error(env, ERR_FILE_READ, 1, "model message");
    EXPECT_STREQ(KSMgetmerrormsg(&model), "model message");
    EXPECT_STREQ(KSMgetmerrormsg(nullptr), "");
    // Registered and tied to env, so each of the two checks below fails for one reason: first the
    // missing mark, then the missing Env. In both cases the answer is empty although env still
    // holds "model message".
    RegisteredModel bad(env);
    bad.model.magic = 0;
    EXPECT_STREQ(KSMgetmerrormsg(&bad.model), "");
    bad.model.magic = MODEL_MAGIC;
    bad.model.env = nullptr;
    EXPECT_STREQ(KSMgetmerrormsg(&bad.model), "");
}

TEST(ErrorsCheckModel, ModelOfAReleasedEnv) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    RegisteredModel r(env);
    Model &m = r.model;
    // From here on m.env points to a released record, while the model itself is still registered
    // and carries its mark. The refusal must therefore come from checking the Env, and it comes
    // with or without the start switch.
    KSMfreeenv(env);
    EXPECT_EQ(check_model(&m, 0), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(check_model(&m, 1), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgetmerrormsg(&m), "");
    set_model_default_error_message(&m, ERR_FILE_READ);  // does nothing
}

}  // namespace

// A freed model is recognised through the registry of live models: every
// entry that takes a model refuses the stale handle without reading the
// released record (the sanitizer build would report the read).
TEST(ErrorsCheckModel, FreedModelIsRefusedByEveryEntry) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *stale = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &stale, "m", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Shows that this same handle is accepted while the model lives, so the refusals below are due
    // to the free.
    ASSERT_EQ(check_model(stale, 1), 0);
    ASSERT_EQ(KSMfreemodel(stale), 0);

    // These arrays are static so that the lambdas can use them without a capture; only lambdas
    // without captures convert to the plain function pointer in Case. The indexes 0 and 1 fit the
    // model's two variables.
    static const int ind[2] = {0, 1};
    static const double val[2] = {1.0, 1.0};
    static const int beg[2] = {0, 1};
    struct Case {
        const char *name;
        int (*call)(KSMmodel *m);
    };
    // Several rows pass null arrays or outputs, and still the expected code is
    // ERR_INVALID_ARGUMENT and not ERR_NULL_ARGUMENT. A new entry that takes a model and returns a
    // code belongs in this table.
    const Case cases[] = {
        {"KSMfreemodel", [](KSMmodel *m) { return KSMfreemodel(m); }},
        {"KSMupdatemodel", [](KSMmodel *m) { return KSMupdatemodel(m); }},
        {"KSMreset", [](KSMmodel *m) { return KSMreset(m, 1); }},
        {"KSMcheckmodel", [](KSMmodel *m) { return KSMcheckmodel(m); }},
        {"KSMoptimize", [](KSMmodel *m) { return KSMoptimize(m); }},
        {"KSMoptimizeasync", [](KSMmodel *m) { return KSMoptimizeasync(m); }},
        {"KSMsync", [](KSMmodel *m) { return KSMsync(m); }},
        {"KSMgetintattr",
         [](KSMmodel *m) {
             int v = 0;
             return KSMgetintattr(m, "NumVars", &v);
         }},
        {"KSMsetdblattr", [](KSMmodel *m) { return KSMsetdblattr(m, "ObjCon", 1.0); }},
        {"KSMgetdblattrarray",
         [](KSMmodel *m) {
             double v[2];
             return KSMgetdblattrarray(m, "LB", 0, 2, v);
         }},
        {"KSMsetdblattrlist",
         [](KSMmodel *m) { return KSMsetdblattrlist(m, "UB", 2, ind, val); }},
        {"KSMgetintattrlist",
         [](KSMmodel *m) { return KSMgetintattrlist(m, "VBasis", 1, nullptr, nullptr); }},
        {"KSMisattravailable-like KSMgetattrinfo",
         [](KSMmodel *m) { return KSMgetattrinfo(m, "ObjVal", nullptr, nullptr, nullptr); }},
        {"KSMgetattrname",
         [](KSMmodel *m) {
             const char *name = nullptr;
             return KSMgetattrname(m, 0, &name);
         }},
        {"KSMaddvar",
         [](KSMmodel *m) { return KSMaddvar(m, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "x"); }},
        {"KSMaddvars",
         [](KSMmodel *m) {
             return KSMaddvars(m, 1, 0, beg, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
         }},
        {"KSMaddconstr", [](KSMmodel *m) { return KSMaddconstr(m, 2, ind, val, '<', 1.0, "c"); }},
        {"KSMaddconstrs",
         [](KSMmodel *m) {
             static const char sense[1] = {'<'};
             static const double rhs[1] = {1.0};
             return KSMaddconstrs(m, 1, 2, beg, ind, val, sense, rhs, nullptr);
         }},
        {"KSMdelvars", [](KSMmodel *m) { return KSMdelvars(m, 1, ind); }},
        {"KSMdelconstrs", [](KSMmodel *m) { return KSMdelconstrs(m, 1, ind); }},
        {"KSMchgcoeffs", [](KSMmodel *m) { return KSMchgcoeffs(m, 1, ind, ind, val); }},
        {"KSMaddqpterms", [](KSMmodel *m) { return KSMaddqpterms(m, 1, ind, ind, val); }},
        {"KSMsetobjectiven",
         [](KSMmodel *m) {
             return KSMsetobjectiven(m, 0, 0, 1.0, 0.0, 0.0, "o", 0.0, 2, ind, val);
         }},
        {"KSMaddsos",
         [](KSMmodel *m) {
             static const int types[1] = {1};
             static const int sos_beg[1] = {0};
             return KSMaddsos(m, 1, 2, types, sos_beg, ind, val);
         }},
        {"KSMaddgenconstrMax",
         [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 0, 1, ind + 1, 0.0); }},
        {"KSMgetgenconstrMax",
         [](KSMmodel *m) { return KSMgetgenconstrMax(m, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"KSMsetpwlobj", [](KSMmodel *m) { return KSMsetpwlobj(m, 0, 2, val, val); }},
        {"KSMgetnlobj",
         [](KSMmodel *m) {
             int n = 0;
             return KSMgetnlobj(m, &n, nullptr, nullptr, nullptr);
         }},
        {"KSMgetcoeff",
         [](KSMmodel *m) {
             double v = 0.0;
             return KSMgetcoeff(m, 0, 0, &v);
         }},
        {"KSMgetvars",
         [](KSMmodel *m) {
             int nz = 0;
             return KSMgetvars(m, &nz, nullptr, nullptr, nullptr, 0, 1);
         }},
        {"KSMgetvarbyname",
         [](KSMmodel *m) {
             int index = -1;
             return KSMgetvarbyname(m, "x", &index);
         }},
        {"KSMsetcallbackfunc", [](KSMmodel *m) { return KSMsetcallbackfunc(m, nullptr, nullptr); }},
        {"KSMgetcallbackfunc",
         [](KSMmodel *m) {
             KSMcallbackfn fn = nullptr;
             return KSMgetcallbackfunc(m, &fn);
         }},
        {"KSMsetlogcallbackfunc",
         [](KSMmodel *m) { return KSMsetlogcallbackfunc(m, nullptr, nullptr); }},
        {"KSMdiscardconcurrentenvs", [](KSMmodel *m) { return KSMdiscardconcurrentenvs(m); }},
        {"KSMdiscardmultiobjenvs", [](KSMmodel *m) { return KSMdiscardmultiobjenvs(m); }},
        {"KSMreadconcurrentsettings",
         [](KSMmodel *m) { return KSMreadconcurrentsettings(m, "none.prm"); }},
        {"KSMread", [](KSMmodel *m) { return KSMread(m, "none.prm"); }},
        {"KSMwrite", [](KSMmodel *m) { return KSMwrite(m, "none.lp"); }},
        {"KSMgetjsonsolution",
         [](KSMmodel *m) {
             char *text = nullptr;
             return KSMgetjsonsolution(m, &text);
         }},
        {"KSMprintquality", [](KSMmodel *m) { return KSMprintquality(m); }},
        {"KSMfeasrelax",
         [](KSMmodel *m) {
             return KSMfeasrelax(m, 0, 0, nullptr, nullptr, nullptr, nullptr);
         }},
        {"KSMrelaxmodel",
         [](KSMmodel *m) {
             KSMmodel *result = nullptr;
             return KSMrelaxmodel(m, &result);
         }},
        {"KSMcopymodeltoenv",
         [](KSMmodel *m) {
             KSMmodel *copy = nullptr;
             return KSMcopymodeltoenv(m, nullptr, &copy);
         }},
        {"KSMresultmodel",
         [](KSMmodel *m) {
             KSMmodel *result = nullptr;
             return KSMresultmodel(m, "copy", &result);
         }},
        {"KSMdualmodel",
         [](KSMmodel *m) {
             KSMmodel *result = nullptr;
             return KSMdualmodel(m, &result);
         }},
        {"KSMgetBasisHead",
         [](KSMmodel *m) {
             int head[2];
             return KSMgetBasisHead(m, head);
         }},
        {"KSMBinvColj",
         [](KSMmodel *m) {
             int index[2];
             double value[2];
             // An empty sparse vector with room for two entries, one for each variable.
             KSMsvec x{0, index, value};
             return KSMBinvColj(m, 0, &x);
         }},
        {"KSMsingularvectors",
         [](KSMmodel *m) { return KSMsingularvectors(m, nullptr, nullptr); }},
    };
    // All rows share this one line, so the name is what tells which entry accepted the stale
    // handle.
    for (const Case &c : cases) EXPECT_EQ(c.call(stale), ERR_INVALID_ARGUMENT) << c.name;

    // The entries without a code answer as for an invalid handle.
    EXPECT_EQ(KSMgetenv(stale), nullptr);
    EXPECT_STREQ(KSMgetmerrormsg(stale), "");
    EXPECT_EQ(KSMcopymodel(stale), nullptr);
    EXPECT_EQ(KSMgetconcurrentenv(stale, 0), nullptr);
    EXPECT_EQ(KSMgetmultiobjenv(stale, 0), nullptr);
    // A count reports the bad handle as -1, which keeps it apart from a real count of 0; the
    // yes-or-no query after it can only answer 0.
    EXPECT_EQ(KSMgetnumattributes(stale), -1);
    EXPECT_EQ(KSMisattravailable(stale, "ObjVal"), 0);
    // Has no result to test; returning without touching the released record is the pass. The Env
    // is freed only afterwards, so it was alive during all the calls above.
    KSMterminate(stale);
    KSMfreeenv(env);
}
