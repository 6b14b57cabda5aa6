// Processor features, processor counts, system information exports, the
// module path, the dense-algebra workaround count and the thread cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "cpu_mask.h"
#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/params.h"
#include "runtime/sysinfo.h"

namespace {

// Fills a 512-byte buffer with garbage so an unterminated result shows.
struct Buffer {
    // One byte more than the size the exports are held to, so a terminator written just past that
    // size still lands inside the array and gives a length the tests reject.
    char text[SYSINFO_BUFFER + 1];
    Buffer() { memset(text, '#', sizeof(text)); }
    // Bounded by the array, so text without a terminator yields the full array size instead of
    // reading on.
    size_t length() const { return strnlen(text, sizeof(text)); }
};

TEST(SysInfo, VersionAndPlatformConstants) {
    // These expected values are fixed literals, so a change of version, revision or build date has
    // to be made here as well.
    int major = -1, minor = -1, technical = -1;
    KSMversion(&major, &minor, &technical);
    EXPECT_EQ(major, 14);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(technical, 0);
    KSMversion(nullptr, &minor, nullptr);  // null pointers are skipped
    EXPECT_STREQ(KSMgitrevision(), "v14.0.0rc1");
    EXPECT_STREQ(KSMplatform(), "linux64");
    EXPECT_STREQ(KSMplatformext(), "");
    EXPECT_EQ(KSMgetBuildDate(), 20261103);
}

// The feature text names SSE2 first and then the vector extensions found,
// each once, in the order SSE2, AVX, AVX2, AVX512.
TEST(SysInfo, FeatureTextListsTheExtensionsInOrder) {
    EXPECT_EQ(sse2_present(), 1);  // every x86-64 processor has SSE2
    char text[64];
    // If the call writes nothing, this text fails the check for SSE2 in first place.
    strcpy(text, "untouched");
    cpu_feature_text(text);
    const std::vector<std::string> known = {"SSE2", "AVX", "AVX2", "AVX512"};
    std::vector<std::string> parts;
    std::string features = text;
    for (size_t start = 0;;) {
        size_t bar = features.find('|', start);
        // For the last part bar is npos, and the oversized length makes substr take the rest.
        // "SSE2|AVX" gives "SSE2" with bar 4, then "AVX" from position 5.
        parts.push_back(features.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0], "SSE2") << features;
    // The search resumes behind the last match, so a repeated or misplaced name is not found. In
    // "SSE2|AVX2|AVX", AVX2 moves next to 3 and AVX then fails; skipping a name is allowed.
    size_t next = 0;
    for (const std::string &part : parts) {
        auto at = std::find(known.begin() + next, known.end(), part);
        ASSERT_NE(at, known.end()) << features;
        next = static_cast<size_t>(at - known.begin()) + 1;
    }
}

TEST(SysInfo, ProcessorCounts) {
    int logical = 0, physical = 0, sockets = 0;
    processor_counts(&logical, &physical, &sockets);
    // Logical processors are those in the affinity mask, which can be fewer than the machine has
    // online.
    EXPECT_EQ(logical, static_cast<int>(cpu_mask_processors().size()));
    EXPECT_LE(logical, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, logical);
    EXPECT_GE(sockets, 1);
    EXPECT_LE(sockets, physical);
    EXPECT_EQ(KSMgetcores(), physical);
    EXPECT_EQ(KSMgetsockets(), sockets);

    int only_logical = 0;
    processor_counts(&only_logical, nullptr, nullptr);
    EXPECT_EQ(only_logical, logical);
    // Any output pointer may be null, even all three at once.
    processor_counts(nullptr, nullptr, nullptr);
}

// A process under taskset or in a container may run on a part of the
// machine only: the counts are those of the processors it may use.
TEST(SysInfo, ProcessorCountsFollowTheAffinityMask) {
    const std::vector<int> cpus = cpu_mask_processors();
    if (cpus.size() < 2) GTEST_SKIP() << "the test runs on one processor";
    int all_logical = 0, all_physical = 0;
    // Taken under the full mask, to compare with once the guards below are gone.
    processor_counts(&all_logical, &all_physical, nullptr);
    {
        // The guard narrows the mask only for its block, so the braces decide when the old mask
        // returns.
        CpuMaskGuard one({cpus[0]});
        ASSERT_TRUE(one.ok());
        int logical = 0, physical = 0, sockets = 0;
        processor_counts(&logical, &physical, &sockets);
        EXPECT_EQ(logical, 1);
        EXPECT_EQ(physical, 1);
        EXPECT_EQ(sockets, 1);
        // A core count remembered from an earlier call under the wider mask would show here on a
        // machine with several cores.
        EXPECT_EQ(KSMgetcores(), 1);
    }
    {
        CpuMaskGuard two({cpus[0], cpus.back()});
        ASSERT_TRUE(two.ok());
        int logical = 0, physical = 0;
        processor_counts(&logical, &physical, nullptr);
        EXPECT_EQ(logical, 2);
        // The two processors may be hardware threads of one core, so one physical core is as valid
        // as two.
        EXPECT_GE(physical, 1);
        EXPECT_LE(physical, 2);
    }
    // The guard put the whole mask back.
    int logical = 0, physical = 0;
    processor_counts(&logical, &physical, nullptr);
    EXPECT_EQ(logical, all_logical);
    EXPECT_EQ(physical, all_physical);
}

TEST(SysInfo, UserNameIsLowerCaseWithoutBlanks) {
    Buffer b;
    KSMgetusername(b.text);
    ASSERT_LT(b.length(), static_cast<size_t>(SYSINFO_BUFFER));
    // Looked up after the export has run, because getpwuid returns static storage that a later
    // lookup may overwrite.
    passwd *pw = getpwuid(geteuid());
    if (pw == nullptr) {
        // A user id without a password entry, as can happen in a container, must give an empty
        // name.
        EXPECT_STREQ(b.text, "");
        return;
    }
    std::string expected;
    for (const char *p = pw->pw_name; *p != '\0'; p++) {
        // Without the unsigned type, bytes from 128 up would be negative where char is signed and
        // miss the last branch below. There byte 195 becomes 'a' + 3, which is 'd'.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') c = '_';
        else if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(tolower(c));
        else if (c >= 128) c = static_cast<unsigned char>('a' + (c & 15));
        expected += static_cast<char>(c);
    }
    EXPECT_EQ(std::string(b.text), expected);
}

TEST(SysInfo, HostNameHasNoBlanks) {
    Buffer b;
    KSMgethostname(b.text);
    ASSERT_LT(b.length(), static_cast<size_t>(SYSINFO_BUFFER));
    EXPECT_EQ(strchr(b.text, ' '), nullptr);
    char raw[SYSINFO_BUFFER] = "";
    if (gethostname(raw, sizeof(raw)) == 0) {
        // gethostname need not terminate a name it had to cut short.
        raw[sizeof(raw) - 1] = '\0';
        for (char *p = raw; *p != '\0'; p++) {
            if (*p == ' ') *p = '_';
        }
        // Only blanks are replaced; unlike the user name, the host name keeps its upper case
        // letters.
        EXPECT_STREQ(b.text, raw);
    }
}

TEST(SysInfo, ProcessorNameAndSystemDescription) {
    Buffer cpu;
    KSMgetcpu(cpu.text);
    ASSERT_LT(cpu.length(), static_cast<size_t>(SYSINFO_BUFFER));
    // An empty name is accepted, and the guard also keeps length() - 1 from wrapping round.
    if (cpu.length() > 0) {
        EXPECT_FALSE(isspace(static_cast<unsigned char>(cpu.text[cpu.length() - 1])));
        EXPECT_FALSE(isspace(static_cast<unsigned char>(cpu.text[0])));
    }

    Buffer distro;
    KSMgetdistro(distro.text);
    ASSERT_LT(distro.length(), static_cast<size_t>(SYSINFO_BUFFER));
    utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    EXPECT_NE(strstr(distro.text, uts.sysname), nullptr) << distro.text;
    EXPECT_NE(strstr(distro.text, uts.release), nullptr) << distro.text;
    // The description has to fit on one line.
    EXPECT_EQ(strchr(distro.text, '\n'), nullptr);
}

TEST(SysInfo, ModulePathNamesAnExistingFile) {
    char path[SYSINFO_BUFFER + 1] = "";
    module_path(path);
    // Starting from an empty string, this fails if no path was written, before stat is tried.
    ASSERT_NE(path[0], '\0');
    struct stat st;
    EXPECT_EQ(stat(path, &st), 0) << path;
}

TEST(DenseAlgebraWorkaround, CountsAcquiresAndHonoursTheOptOut) {
    const char *skip = "KSM_BLAS_WORKAROUND_SKIP";
    unsetenv(skip);
    // Either 1 or 0 depending on the machine, so the later steps are compared with this result
    // instead of a fixed value.
    int first = dense_algebra_workaround_acquire();
    // Only the count is kept: no dispatch variable is ever set.
    EXPECT_EQ(getenv("MKL_DEBUG_CPU_TYPE"), nullptr);
    if (first == 1) {
        // While held, further acquires succeed even with the opt-out set.
        setenv(skip, "1", 1);
        EXPECT_EQ(dense_algebra_workaround_acquire(), 1);
        dense_algebra_workaround_release();
        // The second release pairs with the first acquire and brings the count back to zero, which
        // the opt-out check below needs: the opt-out does not refuse while the workaround is held.
        dense_algebra_workaround_release();
    }
    setenv(skip, "1", 1);
    EXPECT_EQ(dense_algebra_workaround_acquire(), 0);
    // A release without an acquire does not unbalance the count.
    dense_algebra_workaround_release();
    unsetenv(skip);
    EXPECT_EQ(dense_algebra_workaround_acquire(), first);
    EXPECT_EQ(dense_algebra_workaround_acquire(), first);
    // Only successful acquires are given back, leaving nothing held for later tests.
    if (first == 1) {
        dense_algebra_workaround_release();
        dense_algebra_workaround_release();
    }
}

struct EnvHolder {
    KSMenv *env = nullptr;
    // Uses EXPECT because the fatal ASSERT macros return from the function and can't be used in a
    // constructor.
    EnvHolder() { EXPECT_EQ(KSMemptyenv(&env), 0); }
    ~EnvHolder() { KSMfreeenv(env); }
};

double threads_limit(Env *env) {
    // Reads the upper limit in the parameter table, which is separate from the current setting in
    // pv.Threads.
    int index = param_index(env, "Threads");
    EXPECT_GE(index, 0);
    return env->shared.param_table->entries[index].limit;
}

TEST(CapThreadsByCores, LowersTheLimitOnlyWhenAsked) {
    struct Case {
        int logical_cores;
        int n;
        // Without force, n caps only when it is positive and below the core count, as 4 is below
        // 8. With force a positive n is applied even above it, as with 12.
        int force;
        double limit;  // < 0: unchanged
    } cases[] = {
        {8, 8, 0, -1},   // n at the core count without force: nothing
        {8, 12, 0, -1},  // n above it: nothing
        {8, 0, 1, -1},   // n of 0 never caps
        {8, -3, 1, -1},
        {8, 4, 0, 4},
        {8, 12, 1, 12},
    };
    for (const Case &c : cases) {
        // A new environment for each case, so the limit of 4 set by one case can't affect the
        // next, which expects 12.
        EnvHolder h;
        // Overrides the detected core count, making the cases independent of the machine.
        h.env->machine.logical_cores = c.logical_cores;
        double before = threads_limit(h.env);
        int threads_before = h.env->pv.Threads;
        EXPECT_EQ(cap_threads_by_cores(h.env, c.n, c.force), 0);
        EXPECT_EQ(threads_limit(h.env), c.limit < 0 ? before : c.limit) << c.n << " " << c.force;
        EXPECT_EQ(h.env->pv.Threads, threads_before);  // the default 0 is below any cap
    }
}

}  // namespace
