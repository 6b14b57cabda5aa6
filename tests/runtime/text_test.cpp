// Text services: name normalization, owned strings, bounded formatting,
// comparison, CSV splitting, number printing, status names, the name hash
// index and the per-thread "C" locale switch.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <langinfo.h>
#include <locale.h>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/text.h"

namespace {

// Frees the environment when the test scope ends, also when a failed ASSERT or a GTEST_SKIP
// returns early.
struct EnvHolder {
    KSMenv *env = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EnvHolder() { EXPECT_EQ(KSMemptyenv(&env), 0); }
    ~EnvHolder() { KSMfreeenv(env); }
};

// Underscores at the start are kept and later ones dropped, so "_x_y" becomes "_XY", while "___"
// is all leading run and stays whole. Characters other than letters and underscores pass through.
TEST(NormalizeName, FoldsCaseAndInnerUnderscores) {
    struct Case {
        const char *name;
        const char *key;
    } cases[] = {
        {"MIPGap", "MIPGAP"},  {"mip_gap", "MIPGAP"}, {"M_I_P_G_A_P", "MIPGAP"},
        {"_x_y", "_XY"},       {"__ab_", "__AB"},     {"___", "___"},
        {"", ""},              {"a1-b.c", "A1-B.C"},  {"Z", "Z"},
    };
    for (const Case &c : cases) {
        char out[NAME_BUFFER];
        int len = normalize_name(c.name, out);
        EXPECT_STREQ(out, c.key) << c.name;
        EXPECT_EQ(len, static_cast<int>(strlen(c.key))) << c.name;
    }
}

TEST(NormalizeName, KeepsAtMost512Characters) {
    // The name is longer than the limit, so the key is cut to 512 characters and the buffer needs
    // at least 513 bytes with the terminator.
    std::string name(600, 'q');
    char out[NAME_BUFFER];
    EXPECT_EQ(normalize_name(name.c_str(), out), 512);
    EXPECT_EQ(std::string(out), std::string(512, 'Q'));
}

TEST(ReplaceString, ReplacesFreesAndClears) {
    EnvHolder h;
    char *owned = nullptr;
    ASSERT_EQ(replace_string(h.env, &owned, "first"), 0);
    EXPECT_STREQ(owned, "first");
    ASSERT_EQ(replace_string(h.env, &owned, "second"), 0);
    EXPECT_STREQ(owned, "second");
    // Passing the owned text back in keeps it intact.
    ASSERT_EQ(replace_string(h.env, &owned, owned), 0);
    EXPECT_STREQ(owned, "second");
    // Empty text and null both leave the pointer null. Each is tried on a string that is set, so
    // the clearing shows, and nothing is left to free at the end.
    ASSERT_EQ(replace_string(h.env, &owned, ""), 0);
    EXPECT_EQ(owned, nullptr);
    ASSERT_EQ(replace_string(h.env, &owned, "third"), 0);
    ASSERT_EQ(replace_string(h.env, &owned, nullptr), 0);
    EXPECT_EQ(owned, nullptr);
}

// KSMvsnprintf takes a va_list, which only a variadic function can build, so this wrapper forwards
// its arguments.
int format_into(char *buffer, size_t length, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = KSMvsnprintf(buffer, length, format, args);
    va_end(args);
    return n;
}

TEST(BoundedFormat, ReturnsFullLengthAndTerminatesCutOutput) {
    char buffer[8];
    // Filled with 'x' so that a terminator found later must have been written by the call.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(KSMsnprintf(buffer, sizeof(buffer), "%s-%d", "abc", 42), 6);
    EXPECT_STREQ(buffer, "abc-42");

    // The return value is the length the full text would have, 10, while the 8-byte buffer keeps 7
    // characters and the terminator. A caller detects cut output by a result not below the buffer
    // length.
    EXPECT_EQ(KSMsnprintf(buffer, sizeof(buffer), "%s", "0123456789"), 10);
    EXPECT_STREQ(buffer, "0123456");

    // The two numbers make "123456789"; the cut falls inside the second one.
    EXPECT_EQ(format_into(buffer, sizeof(buffer), "%d%d", 1234, 56789), 9);
    EXPECT_STREQ(buffer, "1234567");

    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(KSMsnprintf(buffer, 0, "%s", "abc"), 3);
    EXPECT_EQ(buffer[0], 'x');  // a length of 0 writes nothing
}

// The seventh character is where "Threads" and "threadx" part, so n = 6 finds them the same and n
// = 7 does not. With n at 0 or below nothing is compared and the answer is 1. '[' and '{' differ
// by 32, just as the two cases of a letter do, so folding by that bit alone would wrongly merge
// them.
TEST(IsSameString, ComparesCaseInsensitivelyUpToN) {
    struct Case {
        const char *a;
        const char *b;
        int n;
        int same;
    } cases[] = {
        {"Threads", "THREADS", 100, 1},
        {"Threads", "threadx", 6, 1},
        {"Threads", "threadx", 7, 0},
        {"abc", "abcd", 3, 1},
        {"abc", "abcd", 4, 0},  // a strict prefix differs once n reaches past its end
        {"abc", "abc", 50, 1},
        {"abc", "xyz", 0, 1},
        {"abc", "xyz", -3, 1},
        {"a[", "A{", 2, 0},  // only A-Z fold: '[' and '{' stay different
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KSMissamestring(c.a, c.b, c.n), c.same) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(ParseCsv, SplitsAtEveryCommaInPlace) {
    // A writable array, since the split ends each field inside the text itself and the field
    // pointers point into it.
    char text[] = "a,,b,c";
    char *fields[8];
    int count = -1;
    KSMparsecsv(text, fields, &count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "");
    EXPECT_STREQ(fields[2], "b");
    EXPECT_STREQ(fields[3], "c");

    // A comma at the end opens one more, empty field: two commas, three fields.
    char trailing[] = "x,y,";
    KSMparsecsv(trailing, fields, &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(fields[1], "y");
    EXPECT_STREQ(fields[2], "");

    char untouched[] = "p,q";
    // Without a field array the call only counts and leaves the text unchanged, so a caller can
    // count first and split afterwards.
    KSMparsecsv(untouched, nullptr, &count);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(untouched, "p,q");

    char empty[] = "";
    KSMparsecsv(empty, fields, &count);
    EXPECT_EQ(count, 0);
}

// The expected texts show three forms: whole numbers below 2e9 without a point, then 15
// significant digits, then 17 digits in exponent form when 15 do not read back. 0.1 needs only 15,
// but 0.1 + 0.2 is a different double from 0.3 and needs all 17.
TEST(FormatDouble, PrintsForExactReadBack) {
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {3.0, "3"},
        {-7.0, "-7"},
        {0.0, "0"},
        {1999999999.0, "1999999999"},
        {2e9, "2000000000"},  // not below 2e9: "%.15g"
        {1e10, "10000000000"},
        {0.5, "0.5"},
        {1e100, "1e+100"},
        {0.1, "0.1"},
        {1.0 / 3.0, "3.3333333333333331e-01"},
        {0.1 + 0.2, "3.0000000000000004e-01"},
    };
    for (const Case &c : cases) {
        char buffer[32];
        format_double(buffer, c.value);
        EXPECT_STREQ(buffer, c.text);
        // Exact equality on purpose: a tolerance would hide the loss of the last bit.
        EXPECT_EQ(strtod(buffer, nullptr), c.value) << buffer;
    }
}

TEST(FormatDouble, EveryPrintedValueReadsBackExactly) {
    // Covers the smallest subnormal, the largest finite double and both ends of the 32-bit
    // integers. 4503599627370497 is 2^52 + 1 and has 16 digits, so 15 significant digits cannot
    // hold it.
    double values[] = {M_PI, -M_E, 1e-300, 5e-324, 1.7976931348623157e308, 123456789.125,
                       -2147483648.0, 2147483647.0, 4503599627370497.0};
    for (double v : values) {
        char buffer[32];
        format_double(buffer, v);
        EXPECT_EQ(strtod(buffer, nullptr), v) << buffer;
    }
}

TEST(StatusName, NamesEveryStatusAndInternalOtherwise) {
    struct Case {
        int status;
        const char *name;
    } cases[] = {
        {0, "Unset"},          {1, "Loaded"},
        {2, "Optimal"},        {4, "Infeasible or Unbounded"},
        {13, "Sub-Optimal"},   {15, "User Objective Limit"},
        {18, "First-order Optimal"}, {19, "First-order Infeasible"},
        {20, "Internal"},      {-1, "Internal"},
    };
    for (const Case &c : cases) {
        const char *out = nullptr;
        // The name comes back both as the return value and through the pointer. 20 and -1 lie just
        // outside the named range and fall back to "Internal".
        EXPECT_STREQ(status_name(c.status, &out), c.name);
        EXPECT_STREQ(out, c.name);
    }
    // The output pointer is optional.
    EXPECT_STREQ(status_name(KSM_TIME_LIMIT, nullptr), "Time Limit");
}

TEST(NameHash, FollowsTheDocumentedRecurrence) {
    // h = 37; h = h*11 + i + c for every character.
    uint32_t h = 37;
    // 37 * 11 + 0 + 97 = 504, then 504 * 11 + 1 + 98 = 5643, which is below the table size and so
    // is the final hash.
    h = h * 11 + 0 + 'a';
    h = h * 11 + 1 + 'b';
    EXPECT_EQ(name_hash("ab", 1000003), h % 1000003);
    EXPECT_EQ(name_hash("", 7), 37u % 7);
    // Bytes above 127 count as negative.
    uint32_t g = 37u * 11u + 0u + static_cast<uint32_t>(-2);
    EXPECT_EQ(name_hash("\xfe", 1u << 31), g % (1u << 31));
}

TEST(NameHashLookup, FindsThroughBucketsAndOverflow) {
    const char *names[] = {"x1", "y22", "z333", "w4444"};
    const unsigned size = 1;  // every name lands in bucket 0
    // Overflow entry k = 2: count 3, then the indices tried in order.
    int overflow[] = {0, 0, 3, 2, 0, 3};
    // A bucket of 0 or more is a name index and -1 means empty. A lower value is minus the
    // position of an overflow entry: -2 leads to overflow[2] = 3, followed by the indices 2, 0 and
    // 3.
    int buckets[] = {-2};
    EXPECT_EQ(name_hash_lookup("x1", names, buckets, overflow, size), 0);
    EXPECT_EQ(name_hash_lookup("z333", names, buckets, overflow, size), 2);
    EXPECT_EQ(name_hash_lookup("w4444", names, buckets, overflow, size), 3);
    EXPECT_EQ(name_hash_lookup("y22", names, buckets, overflow, size), -1);  // not in the chain

    // A bucket that holds one name matches it byte-wise only.
    int single[] = {1};
    EXPECT_EQ(name_hash_lookup("y22", names, single, overflow, size), 1);
    EXPECT_EQ(name_hash_lookup("Y22", names, single, overflow, size), -1);
    int none[] = {-1};
    EXPECT_EQ(name_hash_lookup("y22", names, none, overflow, size), -1);
}

// A locale other than "C" for the locale switch tests: one with a decimal
// comma when the system has one installed, else the UTF-8 variant of "C".
// The switch shows in the character set name and, for the comma locales, in
// the printing of numbers.
const char *other_locale() {
    static const char *candidates[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8", "C.utf8"};
    for (const char *name : candidates) {
        // Creating the locale is the test for whether it is installed. The object is freed again
        // and only the name is returned, so each test creates its own.
        locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
        if (loc != static_cast<locale_t>(0)) {
            freelocale(loc);
            return name;
        }
    }
    return nullptr;
}

std::string locale_marker() {
    char number[32];
    // Both parts follow the calling thread's current locale: a German one gives "1,5", while
    // "C.UTF-8" still prints "1.5" and differs only in the character set name.
    snprintf(number, sizeof(number), "%.1f", 1.5);
    return std::string(nl_langinfo(CODESET)) + " " + number;
}

// The character set name that glibc reports for the "C" locale, followed by a number with a
// decimal point.
const std::string C_MARKER = "ANSI_X3.4-1968 1.5";

TEST(CLocale, SwitchesAThreadLocaleAndRestoresIt) {
    const char *name = other_locale();
    if (name == nullptr) GTEST_SKIP() << "no locale other than C installed";
    EnvHolder h;
    locale_t other = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    ASSERT_NE(other, static_cast<locale_t>(0));
    // uselocale returns the locale the thread had before, which must be put back before other is
    // freed.
    locale_t before = uselocale(other);
    const std::string other_marker = locale_marker();
    // Without a visible difference between the two locales, the checks below would pass even if
    // nothing were switched.
    ASSERT_NE(other_marker, C_MARKER);

    LocaleGuard guard = {nullptr, nullptr};
    ASSERT_EQ(push_c_locale(h.env, &guard), 0);
    EXPECT_EQ(locale_marker(), C_MARKER);
    // In a locale with a decimal comma the parse would stop at the point and return 2.
    EXPECT_EQ(strtod("2.25", nullptr), 2.25);
    pop_c_locale(&guard);
    EXPECT_EQ(guard.saved, nullptr);
    EXPECT_EQ(guard.target, nullptr);
    // A zero argument only asks for the current locale and changes nothing.
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), other);
    EXPECT_EQ(locale_marker(), other_marker);

    // Restore first, then free: a locale object must not be freed while a thread still uses it.
    uselocale(before);
    freelocale(other);
}

TEST(CLocale, SwitchesOnlyTheCallingThreadUnderAProcessLocale) {
    const char *name = other_locale();
    if (name == nullptr) GTEST_SKIP() << "no locale other than C installed";
    EnvHolder h;
    // This changes the locale of the whole process. The thread has none of its own set, so it
    // follows this one, and after the pop uselocale must report LC_GLOBAL_LOCALE again.
    ASSERT_NE(setlocale(LC_ALL, name), nullptr);
    const std::string process_marker = locale_marker();

    LocaleGuard guard = {nullptr, nullptr};
    ASSERT_EQ(push_c_locale(h.env, &guard), 0);
    EXPECT_EQ(locale_marker(), C_MARKER);
    std::string seen_by_other;
    // Runs while the guard is still active. A new thread starts with the process locale, so it
    // must see that one and not the "C" locale of its creator.
    std::thread other([&seen_by_other] { seen_by_other = locale_marker(); });
    other.join();
    EXPECT_EQ(seen_by_other, process_marker);
    pop_c_locale(&guard);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    EXPECT_EQ(locale_marker(), process_marker);

    // Puts the process back to "C", which NothingDoneWhenNotNeededOrNotWanted relies on for its
    // first check.
    setlocale(LC_ALL, "C");
}

TEST(CLocale, NothingDoneWhenNotNeededOrNotWanted) {
    EnvHolder h;
    LocaleGuard guard = {nullptr, nullptr};

    // The process runs in "C": nothing to switch.
    ASSERT_EQ(push_c_locale(h.env, &guard), 0);
    // A null target marks a guard that switched nothing, and the pop that follows must then leave
    // the locale alone.
    EXPECT_EQ(guard.target, nullptr);
    pop_c_locale(&guard);

    const char *name = other_locale();
    if (name == nullptr) GTEST_SKIP() << "no locale other than C installed";
    locale_t other = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    locale_t before = uselocale(other);
    const std::string other_marker = locale_marker();

    // An outer interface call already switched.
    h.env->run.in_api_call = 1;
    ASSERT_EQ(push_c_locale(h.env, &guard), 0);
    EXPECT_EQ(guard.target, nullptr);
    EXPECT_EQ(locale_marker(), other_marker);
    pop_c_locale(&guard);
    h.env->run.in_api_call = 0;

    // The host asked to keep its locale.
    h.env->pv.KEST_PAR_KEEPLOCALE = 1;
    ASSERT_EQ(push_c_locale(h.env, &guard), 0);
    EXPECT_EQ(guard.target, nullptr);
    EXPECT_EQ(locale_marker(), other_marker);
    pop_c_locale(&guard);
    h.env->pv.KEST_PAR_KEEPLOCALE = 0;

    uselocale(before);
    freelocale(other);
}

}  // namespace
