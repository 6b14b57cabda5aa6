// Parameters: the definition table, the per-Env table and binding, lookup,
// the get and set interface with its rules and log lines, limits, reset,
// enumeration and copying.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "reference_text.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

// Log callback for the tests. `data` must point to a std::string that lives as long as the
// callback is installed, because each piece of text is appended to it.
void capture_log(const char *text, void *data) { static_cast<std::string *>(data)->append(text); }

// A fresh Env whose log lines are collected in `log` once `start_logging`
// has been called (nothing is logged on an Env that was never started).
class ParamsTest : public ::testing::Test {
protected:
    // Created in SetUp and freed in TearDown; tests borrow it and may write its fields directly.
    Env *env = nullptr;
    std::string log;

    // The assertions are fatal, so a test body does not run without an Env. TearDown still runs
    // then, which is why it checks for null.
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_NE(env, nullptr);
        // Written straight into the value block instead of through the setter, so LogToConsole
        // gets no changed mark in its flags.
        env->pv.LogToConsole = 0;
    }
    void TearDown() override {
        // Tests force the state by hand without a real start, so it is put back before the Env is
        // freed.
        if (env != nullptr) env->context.state = ENV_STATE_NEW;
        KSMfreeenv(env);
    }
    // Moves the Env into its start so that log lines are produced; the start
    // itself is tested elsewhere.  Tests of the locked-after-start rules set
    // the state to ENV_STATE_STARTED themselves.
    void start_logging() {
        // The three fields are written directly, with no public call involved. `log` belongs to
        // the fixture and so outlives every line that a test produces.
        env->context.state = ENV_STATE_STARTING;
        env->callbacks.log_callback = capture_log;
        env->callbacks.log_callback_data = &log;
    }
    // Returns the flag word as unsigned so that it can be masked and compared with the PARAM_FLAG_
    // bits. A failed lookup is reported with the parameter's name and does not stop the test.
    unsigned flags_of(const char *name) {
        int flags = 0;
        EXPECT_EQ(KSMgetparamflags(env, name, &flags), 0) << name;
        return static_cast<unsigned>(flags);
    }
    // A failed get is recorded as a test failure, so the 0 returned in that case cannot pass for a
    // real value.
    int int_of(const char *name) {
        int value = 0;
        EXPECT_EQ(KSMgetintparam(env, name, &value), 0) << name;
        return value;
    }
    double dbl_of(const char *name) {
        double value = 0;
        EXPECT_EQ(KSMgetdblparam(env, name, &value), 0) << name;
        return value;
    }
    // The buffer of 512 holds the longest result of KSMgetstrparam, 511 characters and the
    // terminator.
    std::string str_of(const char *name) {
        char value[512];
        EXPECT_EQ(KSMgetstrparam(env, name, value), 0) << name;
        return value;
    }
    // The message outlives the call that set it, so read it directly after the call under test.
    std::string error() { return KSMgeterrormsg(env); }
    // Searches for a substring, so other lines may surround the text. Tests that need the exact
    // output compare `log` itself.
    bool logged(const std::string &text) { return log.find(text) != std::string::npos; }
};

// ---- The definition table ----------------------------------------------

int def_count() {
    // Counts the rows before "End", which includes the "EndPublic" row. The loop has no other
    // bound, so the table must contain "End".
    int n = 0;
    while (std::strcmp(PARAM_DEFS[n].name, "End") != 0) n++;
    return n;
}

// Checks the layout that other code indexes by: public rows first, then "EndPublic", then internal
// rows, then "End".
TEST(ParamDefs, SentinelRowsFrameThePublicAndInternalRows) {
    int n = def_count();
    EXPECT_EQ(PARAM_DEFS[n].flags, 0xffffffffu);
    EXPECT_EQ(PARAM_DEFS[n].type, -1);
    int end_public = -1;
    for (int i = 0; i < n; i++)
        if (std::strcmp(PARAM_DEFS[i].name, "EndPublic") == 0) end_public = i;
    // Fatal, because the row before `end_public` is read below. It fails both when the row is
    // absent (-1) and when no public row comes before it (0).
    ASSERT_GT(end_public, 0);
    EXPECT_EQ(PARAM_DEFS[end_public].flags, 0u);
    EXPECT_EQ(PARAM_DEFS[end_public].type, -1);
    EXPECT_STREQ(PARAM_DEFS[0].name, "Cutoff");
    EXPECT_STREQ(PARAM_DEFS[end_public - 1].name, "OutputFlag");
    // Internal names carry the nine-character prefix "KEST_PAR_", which sets them apart from the
    // public ones.
    for (int i = end_public + 1; i < n; i++)
        EXPECT_EQ(std::strncmp(PARAM_DEFS[i].name, "KEST_PAR_", 9), 0) << PARAM_DEFS[i].name;
}

// Every parameter row, public or internal, says what it does: the
// reference page docs/parameters.md is made from these texts.
TEST(ParamDefs, EveryRowHasADescription) {
    const int n = def_count();
    int described = 0;
    for (int i = 0; i < n; i++) {
        const ParamDef &d = PARAM_DEFS[i];
        // Sentinel rows have type -1 and must have no description at all, not even an empty one.
        if (d.type == -1) {
            EXPECT_EQ(d.description, nullptr) << d.name;
            continue;
        }
        // description_fault answers with an empty string for an acceptable text and otherwise with
        // the fault, which then shows up in the test output.
        const std::string fault = description_fault(d.description);
        EXPECT_EQ(fault, "") << d.name;
        described++;
    }
    // Of the n rows counted, "EndPublic" is the one sentinel. A second row of type -1 would be
    // skipped above and caught here.
    EXPECT_EQ(described, n - 1);
}

// Checks each row by itself and the names against each other, so that a mistake in a new row is
// reported with its name.
TEST(ParamDefs, RowsAreConsistent) {
    int n = def_count();
    std::set<std::string> keys;
    for (int i = 0; i < n; i++) {
        const ParamDef &d = PARAM_DEFS[i];
        // Names are compared in normalized form, as lookup ignores case and inner underscores: two
        // rows differing only in those could not be told apart. Sentinel names take part too,
        // since the insert comes before the type test.
        char key[NAME_BUFFER];
        normalize_name(d.name, key);
        EXPECT_TRUE(keys.insert(key).second) << "duplicate name " << d.name;
        if (d.type == -1) continue;
        // Run-time bits never stand in a row.
        EXPECT_EQ(d.flags & (PARAM_FLAG_IGNORED | PARAM_FLAG_CHANGED | PARAM_FLAG_SET_QUIETLY |
                             PARAM_FLAG_NO_FILE),
                  0u)
            << d.name;
        // Only the job id of a remote session is fixed; the library fills it.
        EXPECT_EQ((d.flags & PARAM_FLAG_FIXED) != 0, std::strcmp(d.name, "JobID") == 0)
            << d.name;
        // A string has no numeric range, so both bounds stay 0 and the default is not compared
        // with them.
        if (d.type == PARAM_TYPE_STR) {
            EXPECT_EQ(d.min, 0.0) << d.name;
            EXPECT_EQ(d.max, 0.0) << d.name;
            continue;
        }
        // The default has to lie within the row's own range, bounds included.
        EXPECT_LE(d.min, d.default_value) << d.name;
        EXPECT_LE(d.default_value, d.max) << d.name;
        if (d.type == PARAM_TYPE_INT) {
            // Integer rows keep their numbers as doubles. They must be whole and at most 2e9 in
            // size, which fits a 32-bit int (maximum 2147483647).
            for (double v : {d.min, d.max, d.default_value}) {
                EXPECT_EQ(v, std::trunc(v)) << d.name;
                EXPECT_LE(std::fabs(v), 2e9) << d.name;
            }
        }
    }
}

// Every string parameter that holds a password, a secret key, a token, an
// access id or a user name has its value hidden.
TEST(ParamDefs, SecretsAreOpaque) {
    int n = def_count();
    int checked = 0;
    for (int i = 0; i < n; i++) {
        const ParamDef &d = PARAM_DEFS[i];
        if (d.type != PARAM_TYPE_STR) continue;
        std::string upper = d.name;
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool secret = false;
        // The words are searched for anywhere in the upper-case name: CSAuthToken becomes
        // CSAUTHTOKEN and matches TOKEN.
        for (const char *word : {"PASSWORD", "SECRET", "TOKEN", "ACCESSID", "USERNAME"})
            if (upper.find(word) != std::string::npos) secret = true;
        if (!secret) continue;
        checked++;
        EXPECT_NE(d.flags & PARAM_FLAG_OPAQUE, 0u) << d.name;
    }
    // A fixed count keeps the test from passing when the words match nothing, and makes a new
    // secret parameter show up here. SecretValuesNeverReachTheLog lists eight names as well; keep
    // the two in step.
    EXPECT_EQ(checked, 8);
}

// ---- Table, binding and lookup ------------------------------------------

TEST_F(ParamsTest, FreshEnvFlagWords) {
    // Whole words are compared, so a stray extra bit fails just as a missing one does. No
    // parameter has been set yet, so no changed mark is present.
    struct Case {
        const char *name;
        unsigned flags;
    } cases[] = {{"ComputeServer", 0x43}, {"CloudAccessID", 0x64}, {"TimeLimit", 0x800},
                 {"MIPGap", 0},           {"CSManager", 0x45},     {"ResultFile", 0x2010}};
    for (const Case &c : cases) EXPECT_EQ(flags_of(c.name), c.flags) << c.name;
}

// Reads values through the getters before anything is set, so they come from binding the table and
// not from a setter.
TEST_F(ParamsTest, DefaultsAfterBinding) {
    EXPECT_EQ(str_of("NodefileDir"), ".");
    EXPECT_EQ(str_of("LogFile"), "");
    EXPECT_EQ(int_of("SolutionLimit"), 2000000000);
    EXPECT_EQ(int_of("OutputFlag"), 1);
    EXPECT_EQ(dbl_of("FeasibilityTol"), 1e-6);
    EXPECT_EQ(dbl_of("KEST_PAR_INFBOUND"), 1e30);
    // These two are fields of the context, read directly and not through a parameter getter.
    EXPECT_EQ(env->context.lp_cutoff, 1e100);
    EXPECT_EQ(env->context.crossover_marker, -1);

    // Starting at 0 shows that all four outputs are written, since none of the expected values is
    // 0.
    int value = 0, mn = 0, mx = 0, def = 0;
    ASSERT_EQ(KSMgetintparaminfo(env, "SolutionLimit", &value, &mn, &mx, &def), 0);
    EXPECT_EQ(value, 2000000000);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 2000000000);
    EXPECT_EQ(def, 2000000000);

    double dv = 0, dmin = 0, dmax = 0, ddef = 0;
    ASSERT_EQ(KSMgetdblparaminfo(env, "MarkowitzTol", &dv, &dmin, &dmax, &ddef), 0);
    // 0.0078125 is 1/128 and exact in binary, so comparing with == is sound.
    EXPECT_EQ(dv, 0.0078125);
    EXPECT_EQ(dmin, 0.0001);
    EXPECT_EQ(dmax, 0.999);
    EXPECT_EQ(ddef, 0.0078125);
    // Outputs not asked for are skipped.
    EXPECT_EQ(KSMgetdblparaminfo(env, "MarkowitzTol", nullptr, nullptr, &dmax, nullptr), 0);

    char text[512], deftext[512];
    // The value is changed first so that current value and default differ; otherwise swapped
    // outputs would go unnoticed.
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);
    ASSERT_EQ(KSMgetstrparaminfo(env, "NodefileDir", text, deftext), 0);
    EXPECT_STREQ(text, "/scratch");
    EXPECT_STREQ(deftext, ".");
}

TEST_F(ParamsTest, EveryPublicParameterIsBound) {
    int n = KSMgetnumparams(env);
    ASSERT_GT(n, 200);
    for (int i = 0; i < n; i++) {
        char *name = nullptr;
        ASSERT_EQ(KSMgetparamname(env, i, &name), 0);
        ASSERT_NE(name, nullptr);
        // The types are 1 for int, 2 for double and 3 for string. An unknown name would give -1.
        int type = KSMgetparamtype(env, name);
        EXPECT_TRUE(type >= 1 && type <= 3) << name;
    }
    // Slots never overlap.
    std::set<int32_t> offsets;
    // This loop runs over the whole table, internal rows included, while the one above sees only
    // the public names.
    const ParamTable *table = env->shared.param_table;
    for (int i = 0; i < table->count; i++) {
        // Sentinels hold no value and are left out of the comparison of offsets.
        if (table->entries[i].type == -1) continue;
        EXPECT_TRUE(offsets.insert(table->entries[i].value_offset).second)
            << table->entries[i].name;
    }
    // Offset 0 belongs to no parameter, so an entry whose offset was left at zero cannot pass for
    // a bound one.
    EXPECT_EQ(offsets.count(0), 0u);
}

TEST_F(ParamsTest, LookupIgnoresCaseAndInnerUnderscores) {
    // 42 differs from the default of 1e100, so each spelling must reach the entry that was set.
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 42), 0);
    for (const char *spelling : {"time_limit", "TIMELIMIT", "TimeLimit", "t_i_m_e_limit"})
        EXPECT_EQ(dbl_of(spelling), 42) << spelling;
    EXPECT_EQ(dbl_of("kest_par_infbound"), 1e30);
    // A leading underscore stays significant.
    EXPECT_EQ(param_index(env, "_TimeLimit"), -1);
    // A null name is answered with "not found" like any unknown one.
    EXPECT_EQ(param_index(env, nullptr), -1);
}

// The sentinels are rows of the table with names of their own, so the getters, setters and type
// query each have to turn them away.
TEST_F(ParamsTest, SentinelsAreNotParameters) {
    for (const char *name : {"EndPublic", "End"}) {
        int i = 0;
        double d = 0;
        char text[512];
        EXPECT_EQ(KSMgetintparam(env, name, &i), 10007) << name;
        EXPECT_EQ(KSMgetdblparam(env, name, &d), 10007) << name;
        EXPECT_EQ(KSMgetstrparam(env, name, text), 10007) << name;
        EXPECT_EQ(KSMgetintparaminfo(env, name, &i, nullptr, nullptr, nullptr), 10007) << name;
        EXPECT_EQ(KSMgetparamtype(env, name), -1) << name;
        EXPECT_EQ(KSMsetintparam(env, name, 0), 10007) << name;
        EXPECT_EQ(KSMsetstrparam(env, name, "x"), 10007) << name;
        EXPECT_EQ(KSMsetparam(env, name, "1"), 10007) << name;
    }
}

TEST_F(ParamsTest, FindParamMessages) {
    ParamEntry *entry = nullptr;
    // A wanted type of -1 accepts an entry of any type, which leaves only the name to fail here.
    EXPECT_EQ(find_param(env, "NoSuchParam", -1, &entry), 10007);
    EXPECT_EQ(error(), "Unknown parameter: NoSuchParam");
    EXPECT_EQ(entry, nullptr);

    // The unbound sentinel is reported without replacing an earlier message.
    set_env_error(env, 10003, 1, "earlier message");
    // The result is the same code as for an unknown name, but no message is written, so the one
    // set just before survives.
    EXPECT_EQ(find_param(env, "EndPublic", -1, &entry), 10007);
    EXPECT_EQ(error(), "earlier message");

    // A wrong type still hands back the entry.
    EXPECT_EQ(find_param(env, "TimeLimit", PARAM_TYPE_INT, &entry), 10007);
    EXPECT_EQ(error(), "Wrong type for parameter: TimeLimit");
    // Fatal, because the entry is dereferenced on the next line.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "TimeLimit");

    // There is no Env to hold a message here, so the return code is the only report.
    EXPECT_EQ(find_param(nullptr, "TimeLimit", -1, &entry), 10002);
}

// Builds a second table from the first on the same Env. Limits and the log file name are carried
// over, while other values go back to their defaults.
TEST_F(ParamsTest, RebuildKeepsLimitsAndLogFileAndResetsValues) {
    ASSERT_EQ(KSMsetstrparam(env, "LogFile", "kept.log"), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    ASSERT_EQ(limit_int_param(env, "Threads", 4, 1), 0);

    // The old table and flags are detached but kept. param_table_create does nothing on an Env
    // that already has a table, and it needs the old one as its source.
    ParamTable *old_table = env->shared.param_table;
    uint32_t *old_flags = env->param_flags;
    env->shared.param_table = nullptr;
    env->param_flags = nullptr;
    ASSERT_EQ(param_table_create(env, old_table), 0);
    ASSERT_EQ(param_table_bind(env), 0);
    ParamTable *new_table = env->shared.param_table;
    // param_table_free works on the table the Env currently points to. The old table is therefore
    // swapped in for the call and the new one put back afterwards; without the swap the new table
    // would be freed.
    env->shared.param_table = old_table;
    param_table_free(env);
    env->shared.param_table = new_table;
    // The flag array is a separate allocation and is released on its own.
    env_free(env, old_flags);

    EXPECT_EQ(str_of("LogFile"), "kept.log");
    // Method was 2 before the rebuild and is back at its default.
    EXPECT_EQ(int_of("Method"), -1);
    EXPECT_EQ(env->shared.param_table->entries[param_index(env, "Threads")].limit, 4);
    // A second create on an Env that has a table does nothing.
    EXPECT_EQ(param_table_create(env, nullptr), 0);
    EXPECT_EQ(env->shared.param_table, new_table);
}

// ---- Getters --------------------------------------------------------------

TEST_F(ParamsTest, LongStringGetter) {
    ASSERT_EQ(KSMsetstrparam(env, "CSAppName", "abcdef"), 0);
    // The filler makes it visible which bytes the getter wrote.
    char buffer[8] = "zzzzzzz";
    int full = -1;
    // A size of 4 leaves room for three characters and the terminator. The length reported is that
    // of the whole value, 6, so a caller can detect truncation.
    ASSERT_EQ(KSMgetlongstrparam(env, "CSAppName", buffer, 4, &full), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(full, 6);

    std::strcpy(buffer, "zzzzzzz");
    // With size 0 not even a terminator is written, yet the length is still reported. A caller can
    // ask for the length first in this way.
    ASSERT_EQ(KSMgetlongstrparam(env, "CSAppName", buffer, 0, &full), 0);
    EXPECT_STREQ(buffer, "zzzzzzz");
    EXPECT_EQ(full, 6);
    ASSERT_EQ(KSMgetlongstrparam(env, "CSAppName", nullptr, 10, &full), 0);
    EXPECT_EQ(full, 6);

    // A string that was never set reads as empty with length 0.
    ASSERT_EQ(KSMgetlongstrparam(env, "CSRouter", buffer, 8, &full), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(full, 0);

    // The preset 5 shows that a failed lookup resets the length to 0.
    full = 5;
    EXPECT_EQ(KSMgetlongstrparam(env, "Nope", buffer, 8, &full), 10007);
    EXPECT_EQ(full, 0);
    // The length output is required, unlike the buffer, which may be null.
    EXPECT_EQ(KSMgetlongstrparam(env, "CSAppName", buffer, 8, nullptr), 10002);

    // KSMgetstrparam gives at most 511 characters.
    std::string longer(700, 'x');
    ASSERT_EQ(KSMsetstrparam(env, "CSAppName", longer.c_str()), 0);
    char value[512];
    ASSERT_EQ(KSMgetstrparam(env, "CSAppName", value), 0);
    EXPECT_EQ(std::strlen(value), 511u);
}

TEST_F(ParamsTest, GetterArgumentErrors) {
    // This function returns the type itself, so a null Env gives -1 and not an error code.
    EXPECT_EQ(KSMgetparamtype(nullptr, "Method"), -1);
    // A null output gives 10003 here but 10002 in the value getters below.
    EXPECT_EQ(KSMgetparamflags(env, "Method", nullptr), 10003);
    int flags = 7;
    EXPECT_EQ(KSMgetparamflags(env, "Nope", &flags), 10007);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(KSMgetintparam(env, "Method", nullptr), 10002);
    EXPECT_EQ(KSMgetdblparam(env, "MIPGap", nullptr), 10002);
    EXPECT_EQ(KSMgetstrparam(env, "NodefileDir", nullptr), 10002);
    int value = 0;
    EXPECT_EQ(KSMgetintparam(nullptr, "Method", &value), 10002);
    // A wrong type and an unknown name share the code 10007; only the message tells them apart.
    EXPECT_EQ(KSMgetintparam(env, "MIPGap", &value), 10007);
    EXPECT_EQ(error(), "Wrong type for parameter: MIPGap");
    EXPECT_EQ(KSMgetparamtype(env, "MIPGap"), 2);
    EXPECT_EQ(KSMgetparamtype(env, "LogFile"), 3);
}

// ---- Setters ----------------------------------------------------------------

TEST_F(ParamsTest, RangeErrors) {
    // All values are held as double so that one table serves both setters; those for Method are
    // cast back to int before the call.
    struct Case {
        const char *name;
        double value;
        const char *message;
    } cases[] = {
        {"Method", 9, "Unable to set parameter Method to value 9 (maximum is 7)"},
        {"Method", -2, "Unable to set parameter Method to value -2 (minimum is -1)"},
        {"FeasibilityTol", 0.5, "Unable to set parameter FeasibilityTol to value 0.5 (maximum is 0.01)"},
        {"FeasibilityTol", 1e-12, "Unable to set parameter FeasibilityTol to value 1e-12 (minimum is 1e-09)"},
        {"TimeLimit", -1, "Unable to set parameter TimeLimit to value -1 (minimum is 0)"},
    };
    for (const Case &c : cases) {
        int rc = KSMgetparamtype(env, c.name) == PARAM_TYPE_INT
                     ? KSMsetintparam(env, c.name, static_cast<int>(c.value))
                     : KSMsetdblparam(env, c.name, c.value);
        EXPECT_EQ(rc, 10008) << c.name;
        // The message names the bound that was crossed, so each case also shows which side of the
        // range was tested.
        EXPECT_EQ(error(), c.message);
    }
    // A refused value leaves the stored one alone, here still the defaults.
    EXPECT_EQ(int_of("Method"), -1);
    EXPECT_EQ(dbl_of("FeasibilityTol"), 1e-6);
    // Infinite doubles are clamped to the 1e100 convention.
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", -std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(dbl_of("Cutoff"), -1e100);
    // Integers beyond the no-limit value are clamped, then range-checked.
    EXPECT_EQ(KSMsetintparam(env, "SolutionLimit", 2147483647), 0);
    EXPECT_EQ(int_of("SolutionLimit"), 2000000000);
}

TEST_F(ParamsTest, NaNIsRejected) {
    // NaN compares false with both bounds, so a plain range test would let it through. It has a
    // check of its own with code 10003, not the range error 10008.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char *name : {"MIPGap", "FeasibilityTol", "TimeLimit"}) {
        double before = dbl_of(name);
        EXPECT_EQ(KSMsetdblparam(env, name, nan), 10003) << name;
        EXPECT_EQ(error(), std::string("Invalid value NaN for parameter ") + name);
        EXPECT_EQ(dbl_of(name), before);
        EXPECT_EQ(flags_of(name) & PARAM_FLAG_CHANGED, 0u);
    }
    // From text the code depends on the type: a double parameter reports NaN with 10003, an
    // integer one rejects the text with 10008. Through Dummy both give 10003.
    EXPECT_EQ(KSMsetparam(env, "MIPGap", "nan"), 10003);
    EXPECT_EQ(KSMsetparam(env, "Method", "nan"), 10008);
    EXPECT_EQ(KSMsetstrparam(env, "Dummy", "Method nan"), 10003);
    EXPECT_EQ(KSMsetstrparam(env, "Dummy", "MIPGap nan"), 10003);
    EXPECT_EQ(int_of("Method"), -1);
}

TEST_F(ParamsTest, SetFromText) {
    // Infinity is recognized by its first letters, so "infeasible" counts as infinite, and a
    // number may be followed by other text. For integers an infinite value becomes 2000000000. A
    // tiny excess is dropped (3.00000000001 gives 3), but 2.99999999999 is refused although it is
    // just as close. "-inf" for TimeLimit becomes -1e100, which lies below its minimum of 0.
    struct Case {
        const char *name;
        const char *text;
        int rc;
        double expected;  // value read back when rc is 0
    } cases[] = {
        {"TimeLimit", "infeasible", 0, 1e100},
        {"TimeLimit", "1.#INF", 0, 1e100},
        {"Cutoff", "-inf", 0, -1e100},
        {"Cutoff", "-1.#INF", 0, -1e100},
        {"TimeLimit", " 12.5 seconds", 0, 12.5},
        {"SolutionLimit", "1e100", 0, 2000000000},
        {"SolutionLimit", "inf", 0, 2000000000},
        {"Method", "3.00000000001", 0, 3},
        {"Method", "2.99999999999", 10008, -1},
        {"Method", "2.5", 10008, -1},
        {"Method", "abc", 10008, -1},
        {"Method", "", 10008, -1},
        {"Seed", "3e9", 10008, 0},
        {"BranchDir", "-1", 0, -1},
        {"TimeLimit", "-inf", 10008, 1e100},
    };
    for (const Case &c : cases) {
        // Each case starts from the defaults.
        ASSERT_EQ(KSMresetparams(env), 0);
        // For the failing cases the value expected afterwards is the default, because of the reset
        // just before.
        EXPECT_EQ(KSMsetparam(env, c.name, c.text), c.rc) << c.name << " " << c.text;
        double value = KSMgetparamtype(env, c.name) == PARAM_TYPE_INT ? int_of(c.name)
                                                                      : dbl_of(c.name);
        EXPECT_EQ(value, c.expected) << c.name << " " << c.text;
    }
    // This setter quotes both name and value, unlike the range messages of the typed setters.
    EXPECT_EQ(KSMsetparam(env, "Method", "abc"), 10008);
    EXPECT_EQ(error(), "Invalid value 'abc' for parameter 'Method'");
    EXPECT_EQ(KSMsetparam(env, "Nope", "1"), 10007);
    EXPECT_EQ(error(), "Unknown parameter: 'Nope'");
    EXPECT_EQ(KSMsetparam(env, "Method", nullptr), 10002);
    // For a string parameter the text is stored as it stands, with no number parsing.
    ASSERT_EQ(KSMsetparam(env, "NodefileDir", "/tmp/nodes"), 0);
    EXPECT_EQ(str_of("NodefileDir"), "/tmp/nodes");
}

TEST_F(ParamsTest, ChangesAreLoggedAndMarked) {
    start_logging();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.01), 0);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);
    EXPECT_TRUE(logged("Set parameter Threads to value 8\n")) << log;
    EXPECT_TRUE(logged("Set parameter MIPGap to value 0.01\n")) << log;
    EXPECT_TRUE(logged("Set parameter NodefileDir to value \"/scratch\"\n")) << log;

    // The same value again is logged and marked again; the entry's own
    // spelling is printed.
    log.clear();
    // The mark is cleared by hand so that finding it again proves that the repeated call set it.
    env->param_flags[param_index(env, "Threads")] &= ~uint32_t(PARAM_FLAG_CHANGED);
    ASSERT_EQ(KSMsetintparam(env, "THREADS", 8), 0);
    EXPECT_EQ(log, "Set parameter Threads to value 8\n");
    EXPECT_EQ(flags_of("Threads") & (PARAM_FLAG_CHANGED | PARAM_FLAG_SET_QUIETLY),
              PARAM_FLAG_CHANGED);

    // Parameters that are never logged.
    log.clear();
    // The call succeeds without a line, though logging is on and Threads was logged just above.
    ASSERT_EQ(KSMsetintparam(env, "SolutionNumber", 3), 0);
    EXPECT_EQ(log, "");

    // Quiet internal changes are neither logged nor marked as user changes.
    ASSERT_EQ(set_int_param(env, "Method", 2, 1, 0), 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(flags_of("Method") & (PARAM_FLAG_CHANGED | PARAM_FLAG_SET_QUIETLY),
              PARAM_FLAG_CHANGED | PARAM_FLAG_SET_QUIETLY);
    // An internal change that is not quiet is logged only when it stores.
    ASSERT_EQ(set_int_param(env, "Method", 2, 0, 0), 0);
    // Method was already 2, so nothing was stored. The public setter differs: it logs a repeated
    // value as well.
    EXPECT_EQ(log, "");
    ASSERT_EQ(set_int_param(env, "Method", 1, 0, 0), 0);
    EXPECT_EQ(log, "Set parameter Method to value 1\n");
    // The quiet mark left by the earlier quiet change is removed by one that is not quiet.
    EXPECT_EQ(flags_of("Method") & PARAM_FLAG_SET_QUIETLY, 0u);
}

TEST_F(ParamsTest, LogToConsoleIsQuietUnderMatlabAndR) {
    start_logging();
    env->context.api_type = API_TYPE_MATLAB;
    // SetUp stored 0 here. Putting 1 in makes the following set to 0 a real change.
    env->pv.LogToConsole = 1;
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(log, "");
    EXPECT_NE(flags_of("LogToConsole") & PARAM_FLAG_SET_QUIETLY, 0u);
}

// Takes each secret parameter through both setters and the ignored path, then searches the log and
// the last error message for the values.
TEST_F(ParamsTest, SecretValuesNeverReachTheLog) {
    const char *secret = "s3cr3t-Value";
    start_logging();
    for (const char *name : {"ServerPassword", "CloudSecretKey", "CSAPISecret", "CSAuthToken",
                             "WorkerPassword", "CloudAccessID", "CSAPIAccessID", "Username"}) {
        log.clear();
        ASSERT_EQ(KSMsetstrparam(env, name, secret), 0) << name;
        // The second route converts from text and must hide the value just as the first does.
        ASSERT_EQ(KSMsetparam(env, name, secret), 0) << name;
        // An ignored parameter keeps its value with a warning.
        env->param_flags[param_index(env, name)] |= PARAM_FLAG_IGNORED;
        ASSERT_EQ(KSMsetstrparam(env, name, "other"), 0) << name;
        // The refused "other" was not stored, so the warning path really ran.
        EXPECT_EQ(str_of(name), secret);
        EXPECT_EQ(log.find(secret), std::string::npos) << name << ": " << log;
        EXPECT_EQ(log.find("other"), std::string::npos) << name << ": " << log;
        // The newline directly after the name proves that no value is printed. An ordinary
        // parameter would continue with "to value".
        EXPECT_TRUE(logged(std::string("Set parameter ") + name + "\n")) << log;
        EXPECT_TRUE(logged(std::string("Warning: changing parameter ") + name +
                           " on this environment is not allowed\n"))
            << log;
        EXPECT_EQ(error().find(secret), std::string::npos) << error();
    }
    // Opaque integer parameters keep their values out of messages too.
    EXPECT_EQ(KSMsetintparam(env, "KEST_PAR_NOLOCALDISK", 7), 10008);
    // The rejected 7 is left out, but the bound is still given.
    EXPECT_EQ(error(), "Unable to set parameter KEST_PAR_NOLOCALDISK (maximum is 1)");
    EXPECT_EQ(KSMsetparam(env, "KEST_PAR_SPECIAL", "12.5"), 10008);
    EXPECT_EQ(error(), "Invalid value for parameter 'KEST_PAR_SPECIAL'");
    log.clear();
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SPECIAL", 4711), 0);
    EXPECT_EQ(log, "Set parameter KEST_PAR_SPECIAL\n");
}

TEST_F(ParamsTest, IgnoredParameterKeepsValue) {
    start_logging();
    // The bit is added with |= so that the parameter's other flags stay in force.
    env->param_flags[param_index(env, "Method")] |= PARAM_FLAG_IGNORED;
    env->param_flags[param_index(env, "MIPGap")] |= PARAM_FLAG_IGNORED;
    env->param_flags[param_index(env, "CSAppName")] |= PARAM_FLAG_IGNORED;
    // An ignored change returns 0, so the caller sees success. Only the warning in the log tells
    // that nothing was stored.
    EXPECT_EQ(set_int_param(env, "Method", 2, 1, 0), 0);
    EXPECT_EQ(KSMsetdblparam(env, "MIPGap", 0.5), 0);
    EXPECT_EQ(KSMsetstrparam(env, "CSAppName", "app"), 0);
    EXPECT_EQ(int_of("Method"), -1);
    EXPECT_EQ(dbl_of("MIPGap"), 0.0001);
    EXPECT_EQ(str_of("CSAppName"), "");
    // The warning is given also for a quiet change.
    EXPECT_TRUE(logged("Warning: changing parameter Method on this environment is not allowed, "
                       "keeping value -1\n"))
        << log;
    EXPECT_TRUE(logged("keeping value 0.0001\n")) << log;
    // An unset string is printed as "(null)" in the warning, while the getter returns it as empty.
    EXPECT_TRUE(logged("keeping value (null)\n")) << log;
}

TEST_F(ParamsTest, LockedAfterStart) {
    // Both values have to be stored before the state changes, since these parameters refuse new
    // values afterwards.
    ASSERT_EQ(KSMsetstrparam(env, "CSRouter", "router"), 0);
    ASSERT_EQ(KSMsetintparam(env, "ServerTimeout", 30), 0);
    env->context.state = ENV_STATE_STARTED;
    EXPECT_EQ(KSMsetstrparam(env, "CSRouter", "other"), 10003);
    EXPECT_EQ(error(), "Unable to modify parameter CSRouter after environment started");
    EXPECT_EQ(KSMsetintparam(env, "ServerTimeout", 31), 10003);
    EXPECT_EQ(KSMsetparam(env, "ServerTimeout", "31"), 10003);
    // The equality test comes before the flag checks.
    EXPECT_EQ(KSMsetstrparam(env, "CSRouter", "router"), 0);
    EXPECT_EQ(KSMsetintparam(env, "ServerTimeout", 30), 0);
    EXPECT_EQ(str_of("CSRouter"), "router");
    EXPECT_EQ(int_of("ServerTimeout"), 30);
}

TEST_F(ParamsTest, RecordCanOnlyBeRequestedOnce) {
    // Storing 1 marks Record as ignored, so the later set to 0 takes the path of an ignored
    // parameter: a warning, code 0 and the old value.
    ASSERT_EQ(KSMsetintparam(env, "Record", 1), 0);
    EXPECT_EQ(int_of("Record"), 1);
    EXPECT_NE(flags_of("Record") & PARAM_FLAG_IGNORED, 0u);
    start_logging();
    EXPECT_EQ(KSMsetintparam(env, "Record", 0), 0);
    EXPECT_EQ(int_of("Record"), 1);
    EXPECT_TRUE(logged("Warning: changing parameter Record on this environment is not allowed, "
                       "keeping value 1\n"))
        << log;
}

TEST_F(ParamsTest, FixedParameterNeverChanges) {
    EXPECT_EQ(KSMsetstrparam(env, "JobID", "job"), 10003);
    EXPECT_EQ(error(), "Unable to modify fixed parameter JobID");
    EXPECT_EQ(str_of("JobID"), "");
    // JobID is already empty, so this sets an equal value and passes before the fixed flag is
    // looked at.
    EXPECT_EQ(KSMsetstrparam(env, "JobID", ""), 0);
}

TEST_F(ParamsTest, RecordOnAWorkerIsRefused) {
    start_logging();
    // The mode is forced only around the call and put back before the checks and the teardown.
    env->owner.remote_mode = -1;
    EXPECT_EQ(KSMsetintparam(env, "Record", 1), 0);
    env->owner.remote_mode = 0;
    EXPECT_EQ(int_of("Record"), 0);
    // The refusal must not leave the ignored mark that a successful request for Record sets.
    EXPECT_EQ(flags_of("Record") & PARAM_FLAG_IGNORED, 0u);
}

// Only switching the dump on depends on the connection. It is refused for both remote kinds and
// allowed locally.
TEST_F(ParamsTest, DumpRefusedOnRemoteSessions) {
    env->context.connection_kind = CONNECTION_KIND_COMPUTE_SERVER;
    EXPECT_EQ(KSMsetintparam(env, "KEST_PAR_DUMP", 1), 10003);
    env->context.connection_kind = CONNECTION_KIND_CLOUD;
    EXPECT_EQ(KSMsetintparam(env, "KEST_PAR_DUMP", 1), 10003);
    EXPECT_EQ(int_of("KEST_PAR_DUMP"), 0);
    env->context.connection_kind = CONNECTION_KIND_LOCAL;
    EXPECT_EQ(KSMsetintparam(env, "KEST_PAR_DUMP", 1), 0);
    EXPECT_EQ(int_of("KEST_PAR_DUMP"), 1);
    // Switching it off is still accepted after the session has become remote.
    env->context.connection_kind = CONNECTION_KIND_CLOUD;
    EXPECT_EQ(KSMsetintparam(env, "KEST_PAR_DUMP", 0), 0);
    EXPECT_EQ(int_of("KEST_PAR_DUMP"), 0);
}

TEST_F(ParamsTest, ConnectionParametersSelectTheKind) {
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"ComputeServer", 3}, {"CloudAccessID", 4}, {"CSManager", 5}};
    for (const Case &c : cases) {
        ASSERT_EQ(KSMsetstrparam(env, c.name, "somewhere"), 0);
        EXPECT_EQ(env->context.connection_kind, c.kind) << c.name;
        // Clearing the name takes the connection kind back to 0, so each case starts as a local
        // Env.
        ASSERT_EQ(KSMsetstrparam(env, c.name, ""), 0);
        EXPECT_EQ(env->context.connection_kind, 0) << c.name;
    }
    // A worker job's kind is not overridden.
    env->context.connection_kind = CONNECTION_KIND_WORKER_JOB;
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", "server"), 0);
    EXPECT_EQ(env->context.connection_kind, CONNECTION_KIND_WORKER_JOB);
}

// Dummy takes text of the form "name value", sets the named parameter and never stores anything
// itself.
TEST_F(ParamsTest, DummySetsTheNamedParameter) {
    start_logging();
    ASSERT_EQ(KSMsetstrparam(env, "Dummy", "MIPGap 0.01"), 0);
    EXPECT_EQ(dbl_of("MIPGap"), 0.01);
    EXPECT_EQ(str_of("Dummy"), "");
    EXPECT_TRUE(logged("Set parameter MIPGap to value 0.01\n")) << log;
    // Blanks at both ends and a tab between the parts are accepted. The integer is cut off, so 2.7
    // becomes 2, whereas KSMsetparam refuses 2.5 for the same parameter.
    ASSERT_EQ(KSMsetstrparam(env, "Dummy", "  method\t2.7  "), 0);
    EXPECT_EQ(int_of("Method"), 2);
    EXPECT_EQ(KSMsetstrparam(env, "Dummy", ""), 0);

    // Text that cannot be split into a known numeric parameter and one number gives 10007. That
    // includes a string parameter and trailing words. "Method 9" parses, so it gets the range
    // error 10008.
    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"MIPGap", 10007},          {"MIPGap x", 10007},        {"Nope 1", 10007},
        {"NodefileDir 1", 10007},   {"MIPGap 0.01 junk", 10007}, {"EndPublic 1", 10007},
        {"Method 9", 10008},
    };
    for (const Case &c : cases) EXPECT_EQ(KSMsetstrparam(env, "Dummy", c.text), c.rc) << c.text;
    // A name of 600 characters is reported like an unknown one.
    std::string too_long(600, 'A');
    too_long += " 1";
    EXPECT_EQ(KSMsetstrparam(env, "Dummy", too_long.c_str()), 10007);
    // MIPGap still has the value from the first Dummy call and NodefileDir its default, so the
    // failed texts changed neither.
    EXPECT_EQ(dbl_of("MIPGap"), 0.01);
    EXPECT_EQ(str_of("NodefileDir"), ".");
}

TEST_F(ParamsTest, SettersRefusedInsideCallback) {
    // Carries the Env into the callback and the four return codes out of it, so that they can be
    // checked once the callback has returned.
    struct Probe {
        Env *env;
        int rc[4];
    } probe{env, {0, 0, 0, 0}};
    // The lambda captures nothing, as it must convert to a plain function pointer; everything it
    // needs arrives through `usrdata`.
    auto callback = [](Model *, void *, int, void *usrdata) -> int {
        Probe *p = static_cast<Probe *>(usrdata);
        p->rc[0] = KSMsetintparam(p->env, "Method", 2);
        p->rc[1] = KSMsetdblparam(p->env, "MIPGap", 0.5);
        p->rc[2] = KSMsetstrparam(p->env, "NodefileDir", "x");
        p->rc[3] = KSMsetparam(p->env, "Method", "2");
        return 0;
    };
    ASSERT_EQ(install_callback(env, nullptr, callback, nullptr, &probe, 0, 0xfff), 0);
    // The callback is run directly, without a model or a solve.
    ASSERT_EQ(invoke_user_callback(env, nullptr, CB_WHERE_POLLING, nullptr, nullptr), 0);
    for (int rc : probe.rc) EXPECT_EQ(rc, 10011);
    EXPECT_EQ(error(), "Method cannot be called within a callback");
    EXPECT_EQ(int_of("Method"), -1);
    // Outside the callback the setters work again.
    EXPECT_EQ(KSMsetintparam(env, "Method", 2), 0);
}

// ---- Limits -----------------------------------------------------------------

TEST_F(ParamsTest, LimitsOnlyEverFall) {
    start_logging();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    log.clear();
    // The stored 8 lies above the new limit of 4 and is lowered with it, which produces one line
    // for the limit and one for the value.
    ASSERT_EQ(limit_int_param(env, "Threads", 4, 0), 0);
    EXPECT_EQ(int_of("Threads"), 4);
    EXPECT_TRUE(logged("Limit parameter Threads to value 4\n")) << log;
    EXPECT_TRUE(logged("Set parameter Threads to value 4\n")) << log;

    log.clear();
    // 6 is above the limit of 4 already in force, so the call succeeds without raising it.
    ASSERT_EQ(limit_int_param(env, "Threads", 6, 0), 0);
    EXPECT_EQ(log, "");
    // A limit at the maximum lowers nothing.
    ASSERT_EQ(limit_int_param(env, "Method", 7, 0), 0);
    EXPECT_EQ(log, "");

    // A set above the limit warns, keeps the value and still logs the call.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 6), 0);
    // Asking for 6 neither fails nor is cut to 4; the value is 4 because it was kept. The "Set
    // parameter" line therefore prints 4, not the 6 asked for.
    EXPECT_EQ(int_of("Threads"), 4);
    EXPECT_TRUE(logged("Warning: Unable to set parameter Threads to value 6 (limit is 4)\n"))
        << log;
    EXPECT_TRUE(logged("Set parameter Threads to value 4\n")) << log;

    // TimeLimit is a double, and this function takes integer parameters only.
    EXPECT_EQ(limit_int_param(env, "TimeLimit", 1, 0), 10007);
}

// ---- Copies ---------------------------------------------------------------

TEST_F(ParamsTest, MasterOnlyAndExistingModelRules) {
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    ASSERT_NE(copy, nullptr);
    std::string copy_log;
    // The copy gets its own state, callback and string, so its lines cannot be mistaken for those
    // of the master.
    copy->context.state = ENV_STATE_STARTING;
    copy->callbacks.log_callback = capture_log;
    copy->callbacks.log_callback_data = &copy_log;

    // A master-only parameter on a copy is refused with a warning while the
    // copy's output is on, and stored while it is off.
    EXPECT_EQ(KSMsetintparam(copy, "KEST_PAR_BUFFERRPC", 1), 0);
    // The call returned 0, so the field is read to show that nothing was stored.
    EXPECT_EQ(copy->pv.KEST_PAR_BUFFERRPC, -1);
    EXPECT_NE(copy_log.find("Warning: changing parameter KEST_PAR_BUFFERRPC has only an effect "
                            "if set in the master environment.\n"),
              std::string::npos)
        << copy_log;
    copy->pv.OutputFlag = 0;
    EXPECT_EQ(KSMsetintparam(copy, "KEST_PAR_BUFFERRPC", 1), 0);
    EXPECT_EQ(copy->pv.KEST_PAR_BUFFERRPC, 1);

    // On the master, while a copy lives, the first change warns once.
    start_logging();
    env->context.api_type = API_TYPE_CPP;
    ASSERT_EQ(KSMsetintparam(env, "Method", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    const std::string warning =
        "Warning: parameter changes on this environment will not affect existing models.\n";
    // Two changes were made, so a second search starting after the first hit shows that the
    // warning was not repeated.
    size_t first = log.find(warning);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
    EXPECT_EQ(int_of("Method"), 2);

    // As in TearDown, the forced state is undone first. The copy is released here, before the
    // fixture frees the master it was made from.
    copy->context.state = ENV_STATE_NEW;
    env_release(&copy);
}

// ---- Reset, enumeration, copying ------------------------------------------

TEST_F(ParamsTest, ResetRestoresDefaultsQuietly) {
    // All changes come before the state is forced to started, because ComputeServer could not be
    // set afterwards.
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.5), 0);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", "server"), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    start_logging();
    env->context.state = ENV_STATE_STARTED;
    ASSERT_EQ(KSMresetparams(env), 0);
    EXPECT_EQ(log, "");

    EXPECT_EQ(int_of("Method"), -1);
    EXPECT_EQ(dbl_of("MIPGap"), 0.0001);
    EXPECT_EQ(str_of("NodefileDir"), ".");
    EXPECT_EQ(int_of("OutputFlag"), 1);
    // ComputeServer is locked on a started Env and keeps its value.
    EXPECT_EQ(str_of("ComputeServer"), "server");
    for (const char *name : {"Method", "MIPGap", "NodefileDir", "ComputeServer", "OutputFlag"}) {
        // The changed mark goes from ComputeServer as well, although its value stays.
        EXPECT_EQ(flags_of(name) & PARAM_FLAG_CHANGED, 0u) << name;
    }
    // The reset stores defaults as a quiet change, which is why no line appears in the log.
    EXPECT_EQ(flags_of("Method") & PARAM_FLAG_SET_QUIETLY, PARAM_FLAG_SET_QUIETLY);
}

// Here the Env is not started, so CSManager is not locked: the reset empties it and the connection
// kind follows.
TEST_F(ParamsTest, ResetOnAFreshEnvClearsTheConnection) {
    ASSERT_EQ(KSMsetstrparam(env, "CSManager", "manager"), 0);
    ASSERT_EQ(env->context.connection_kind, 5);
    ASSERT_EQ(KSMresetparams(env), 0);
    EXPECT_EQ(str_of("CSManager"), "");
    EXPECT_EQ(env->context.connection_kind, 0);
}

TEST_F(ParamsTest, ResetHonoursLimits) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    ASSERT_EQ(limit_int_param(env, "Threads", 4, 1), 0);
    ASSERT_EQ(KSMresetparams(env), 0);
    // The limit lowered 8 to 4. The default of 0 lies below that limit, so the reset can store it.
    EXPECT_EQ(int_of("Threads"), 0);
}

TEST_F(ParamsTest, ResetOfOneParameter) {
    // Public entries take the indexes 0 to public_count - 1, so this one is the "EndPublic"
    // sentinel, which has no value to reset.
    const ParamEntry *end_public =
        &env->shared.param_table->entries[env->shared.param_table->public_count];
    EXPECT_EQ(param_reset(env, end_public), 10003);

    ASSERT_EQ(KSMsetstrparam(env, "SolFiles", "sol"), 0);
    // The reset has to take effect before the mark does, since an ignored parameter keeps whatever
    // value it has.
    ASSERT_EQ(param_reset_and_ignore(env, "SolFiles"), 0);
    EXPECT_EQ(str_of("SolFiles"), "");
    EXPECT_NE(flags_of("SolFiles") & PARAM_FLAG_IGNORED, 0u);
    // Code 0 again hides that nothing was stored; the next check shows it.
    EXPECT_EQ(KSMsetstrparam(env, "SolFiles", "again"), 0);
    EXPECT_EQ(str_of("SolFiles"), "");
}

TEST_F(ParamsTest, Enumeration) {
    int n = KSMgetnumparams(env);
    EXPECT_EQ(n, env->shared.param_table->public_count);
    char *name = nullptr;
    ASSERT_EQ(KSMgetparamname(env, 0, &name), 0);
    EXPECT_STREQ(name, "Cutoff");
    ASSERT_EQ(KSMgetparamname(env, n - 1, &name), 0);
    EXPECT_STREQ(name, "OutputFlag");
    // The two indexes directly outside the valid range of 0 to n - 1.
    for (int index : {n, -1}) {
        // A pointer that is not null shows that the failing call itself cleared the output. It is
        // never dereferenced.
        name = reinterpret_cast<char *>(1);
        EXPECT_EQ(KSMgetparamname(env, index, &name), 10003) << index;
        EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(KSMgetparamname(env, 0, nullptr), 10002);
    // The result is a count and not a code, so a null Env simply has no parameters.
    EXPECT_EQ(KSMgetnumparams(nullptr), 0);
}

}  // namespace
