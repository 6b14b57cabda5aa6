// Processor features, processor topology, the library's own module path, the
// dense-algebra workaround reference count and the system-information
// exports (version, platform, user, host, processor and operating system).
#include "runtime/sysinfo.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cpuid.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "runtime/env.h"
#include "runtime/params.h"

namespace {

// Copies at most SYSINFO_BUFFER - 1 characters and always terminates.
void sysinfo_copy(char *buffer, const char *text) {
    snprintf(buffer, SYSINFO_BUFFER, "%s", text);
}

void sysinfo_trim_right(char *text) {
    size_t n = strlen(text);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) n--;
    text[n] = '\0';
}

int sysinfo_cpu_vendor_is_amd(void) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return 0;
    char vendor[13];
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    vendor[12] = '\0';
    return strcmp(vendor, "AuthenticAMD") == 0;
}

// Reads one small integer from a file of the sysfs topology; -1 when absent.
long sysinfo_read_long(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) return -1;
    long value = -1;
    if (fscanf(f, "%ld", &value) != 1) value = -1;
    fclose(f);
    return value;
}

int sysinfo_compare_u64(const void *a, const void *b) {
    uint64_t x = *static_cast<const uint64_t *>(a);
    uint64_t y = *static_cast<const uint64_t *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int sysinfo_count_distinct(uint64_t *keys, int n) {
    if (n == 0) return 0;
    qsort(keys, static_cast<size_t>(n), sizeof(uint64_t), sysinfo_compare_u64);
    int distinct = 1;
    for (int i = 1; i < n; i++) {
        if (keys[i] != keys[i - 1]) distinct++;
    }
    return distinct;
}

// The processors the calling thread may run on: its affinity mask, which a
// container or taskset narrows, in a set from CPU_ALLOC of *bytes bytes
// (released with CPU_FREE), and their number.  Null when the mask cannot be
// read.
cpu_set_t *sysinfo_affinity(size_t *bytes, int *count) {
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t *set = CPU_ALLOC(n);
        if (set == nullptr) return nullptr;
        const size_t size = CPU_ALLOC_SIZE(n);
        if (sched_getaffinity(0, size, set) == 0) {
            *bytes = size;
            *count = CPU_COUNT_S(size, set);
            return set;
        }
        CPU_FREE(set);
        if (errno != EINVAL) return nullptr;  // EINVAL: the kernel's mask is wider
    }
    return nullptr;
}

// Counts the processor cores and packages of the online processors from
// /sys/devices/system/cpu/cpuN/topology, only those in `allowed` when it is
// not null.  A core is identified by its package, die and core ids.
// Returns 0 when the topology cannot be read.
int sysinfo_topology(const cpu_set_t *allowed, size_t allowed_bytes, int *cores, int *packages) {
    DIR *dir = opendir("/sys/devices/system/cpu");
    if (dir == nullptr) return 0;
    int capacity = 0;
    int n = 0;
    uint64_t *core_keys = nullptr;
    uint64_t *package_keys = nullptr;
    int ok = 1;
    dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        const char *name = entry->d_name;
        if (strncmp(name, "cpu", 3) != 0 || !isdigit(static_cast<unsigned char>(name[3]))) continue;
        int digits_only = 1;
        for (const char *p = name + 3; *p != '\0'; p++) {
            if (!isdigit(static_cast<unsigned char>(*p))) digits_only = 0;
        }
        if (!digits_only) continue;
        const long cpu = strtol(name + 3, nullptr, 10);
        if (allowed != nullptr && !CPU_ISSET_S(static_cast<size_t>(cpu), allowed_bytes, allowed))
            continue;
        char path[320];
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/physical_package_id", name);
        long package = sysinfo_read_long(path);
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/core_id", name);
        long core = sysinfo_read_long(path);
        if (package < 0 || core < 0) continue;  // offline processor
        snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/die_id", name);
        long die = sysinfo_read_long(path);
        if (die < 0) die = 0;
        if (n == capacity) {
            int grown = capacity == 0 ? 64 : 2 * capacity;
            uint64_t *c = static_cast<uint64_t *>(realloc(core_keys, grown * sizeof(uint64_t)));
            if (c != nullptr) core_keys = c;
            uint64_t *p = static_cast<uint64_t *>(realloc(package_keys, grown * sizeof(uint64_t)));
            if (p != nullptr) package_keys = p;
            if (c == nullptr || p == nullptr) {
                ok = 0;
                break;
            }
            capacity = grown;
        }
        uint64_t pk = static_cast<uint64_t>(package) & 0xffffu;
        uint64_t dk = static_cast<uint64_t>(die) & 0xffffu;
        uint64_t ck = static_cast<uint64_t>(core) & 0xffffffffu;
        package_keys[n] = pk;
        core_keys[n] = (pk << 48) | (dk << 32) | ck;
        n++;
    }
    closedir(dir);
    if (ok && n > 0) {
        *cores = sysinfo_count_distinct(core_keys, n);
        *packages = sysinfo_count_distinct(package_keys, n);
    }
    free(core_keys);
    free(package_keys);
    return ok && n > 0;
}

// The dense-algebra workaround: a process-wide reference count of the
// environments that asked for it.  It existed to steer a vendor BLAS to its
// AVX2/AVX-512 kernels on AMD processors through that vendor's environment
// variable.  Kestrum links OpenBLAS, which chooses its kernels itself, so the
// variable is deliberately never set; the count and the opt-out variable
// KSM_BLAS_WORKAROUND_SKIP are kept so that environments acquire and release
// the workaround as before.
pthread_mutex_t blas_workaround_lock = PTHREAD_MUTEX_INITIALIZER;
int blas_workaround_count = 0;

}  // namespace

int sse2_present(void) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? 1 : 0;
}

void cpu_feature_text(char *buffer) {
    __builtin_cpu_init();
    const char *names[4];
    int n = 0;
    if (__builtin_cpu_supports("sse2")) names[n++] = "SSE2";
    if (__builtin_cpu_supports("avx")) names[n++] = "AVX";
    if (__builtin_cpu_supports("avx2")) names[n++] = "AVX2";
    if (__builtin_cpu_supports("avx512f")) names[n++] = "AVX512";
    if (n == 0) return;
    buffer[0] = '\0';
    for (int i = 0; i < n; i++) {
        if (i > 0) strcat(buffer, "|");
        strcat(buffer, names[i]);
    }
}

int cpu_simd_level(void) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx")) return 0;
    if (!__builtin_cpu_supports("avx2")) return 1;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return 512;
    return 2;
}

int dense_algebra_workaround_acquire(void) {
    int result = 0;
    pthread_mutex_lock(&blas_workaround_lock);
    if (blas_workaround_count >= 1) {
        blas_workaround_count++;
        result = 1;
    } else {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
            sysinfo_cpu_vendor_is_amd() && getenv("MKL_DEBUG_CPU_TYPE") == nullptr &&
            getenv("KSM_BLAS_WORKAROUND_SKIP") == nullptr) {
            blas_workaround_count = 1;
            result = 1;
        }
    }
    pthread_mutex_unlock(&blas_workaround_lock);
    return result;
}

// A release without a matching acquire leaves the count at zero.
void dense_algebra_workaround_release(void) {
    pthread_mutex_lock(&blas_workaround_lock);
    if (blas_workaround_count > 0) blas_workaround_count--;
    pthread_mutex_unlock(&blas_workaround_lock);
}

void processor_counts(int *logical, int *physical, int *sockets) {
    size_t allowed_bytes = 0;
    int allowed_count = 0;
    cpu_set_t *allowed = sysinfo_affinity(&allowed_bytes, &allowed_count);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (allowed != nullptr && allowed_count >= 1 && (online < 1 || allowed_count < online))
        online = allowed_count;
    if (online < 1) {
        online = sysconf(_SC_NPROCESSORS_CONF);
        const char *env_count = getenv("NUMBER_OF_PROCESSORS");
        if (env_count != nullptr) {
            long cap = strtol(env_count, nullptr, 10);
            if (cap >= 1 && cap <= 99999998 && (online < 1 || cap < online)) online = cap;
        }
    }
    if (online < 1) online = 1;
    if (online > 0x7fffffffL) online = 0x7fffffffL;
    int num_logical = static_cast<int>(online);
    int num_physical = num_logical;
    int num_sockets = 1;
    int cores = 0, packages = 0;
    if (sysinfo_topology(allowed, allowed_bytes, &cores, &packages)) {
        num_physical = cores < num_logical ? cores : num_logical;
        num_sockets = packages > 1 ? packages : 1;
    }
    if (allowed != nullptr) CPU_FREE(allowed);
    if (num_physical < 1) num_physical = 1;
    if (logical != nullptr) *logical = num_logical;
    if (physical != nullptr) *physical = num_physical;
    if (sockets != nullptr) *sockets = num_sockets;
}

void module_path(char *buffer) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&module_path), &info) == 0) return;
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        strcpy(buffer, "./");
        return;
    }
    snprintf(buffer, SYSINFO_BUFFER + 1, "%s", info.dli_fname);
}

int cap_threads_by_cores(Env *env, int n, int force) {
    if (n > 0 && (force || n < env->machine.logical_cores))
        return limit_int_param(env, "Threads", n, 0);
    return 0;
}

extern "C" {

KSM_API void KSMversion(int *majorP, int *minorP, int *technicalP) {
    if (majorP != nullptr) *majorP = KSM_VERSION_MAJOR;
    if (minorP != nullptr) *minorP = KSM_VERSION_MINOR;
    if (technicalP != nullptr) *technicalP = KSM_VERSION_TECHNICAL;
}

KSM_API const char *KSMgitrevision(void) { return "v14.0.0rc1"; }

KSM_API const char *KSMplatform(void) { return "linux64"; }

KSM_API const char *KSMplatformext(void) { return ""; }

KSM_API int KSMgetBuildDate(void) { return 20261103; }

// The user name of the process owner, reduced to lower-case ASCII without
// blanks (bytes of 128 and above become a letter from a to p).
KSM_API void KSMgetusername(char *buffer) {
    buffer[0] = '\0';
    passwd record;
    passwd *found = nullptr;
    char scratch[4096];
    if (getpwuid_r(geteuid(), &record, scratch, sizeof(scratch), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return;
    }
    int n = 0;
    for (const char *p = found->pw_name; *p != '\0' && n < SYSINFO_BUFFER - 1; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            c = '_';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        } else if (c >= 128) {
            c = static_cast<unsigned char>('a' + (c & 0x0f));
        }
        buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
}

KSM_API void KSMgethostname(char *buffer) {
    if (gethostname(buffer, SYSINFO_BUFFER) != 0) {
        buffer[0] = '\0';
        return;
    }
    buffer[SYSINFO_BUFFER - 1] = '\0';
    for (char *p = buffer; *p != '\0'; p++) {
        if (*p == ' ') *p = '_';
    }
}

// The processor name from the first "model name" line of /proc/cpuinfo.
KSM_API void KSMgetcpu(char *buffer) {
    buffer[0] = '\0';
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return;
    char line[1024];
    while (fgets(line, sizeof(line), f) != nullptr) {
        if (strncmp(line, "model name", 10) != 0) continue;
        const char *colon = strchr(line, ':');
        if (colon == nullptr) continue;
        const char *value = colon + 1;
        while (*value == ' ' || *value == '\t') value++;
        sysinfo_copy(buffer, value);
        sysinfo_trim_right(buffer);
        break;
    }
    fclose(f);
}

KSM_API int KSMgetcores(void) {
    int physical = 1;
    processor_counts(nullptr, &physical, nullptr);
    return physical > 1 ? physical : 1;
}

KSM_API int KSMgetsockets(void) {
    int sockets = 1;
    processor_counts(nullptr, nullptr, &sockets);
    return sockets > 1 ? sockets : 1;
}

// The distribution's name from /etc/os-release (PRETTY_NAME, else NAME and
// VERSION) followed by the kernel from uname: "Ubuntu 22.04.4 LTS (Linux
// 6.5.0-1025 x86_64)".  Either part alone when the other is missing.
KSM_API void KSMgetdistro(char *buffer) {
    char pretty[256] = "";
    char name[256] = "";
    char version[256] = "";
    FILE *f = fopen("/etc/os-release", "r");
    if (f == nullptr) f = fopen("/usr/lib/os-release", "r");
    if (f != nullptr) {
        char line[512];
        while (fgets(line, sizeof(line), f) != nullptr) {
            char *target = nullptr;
            const char *value = nullptr;
            if (strncmp(line, "PRETTY_NAME=", 12) == 0) {
                target = pretty;
                value = line + 12;
            } else if (strncmp(line, "NAME=", 5) == 0) {
                target = name;
                value = line + 5;
            } else if (strncmp(line, "VERSION=", 8) == 0) {
                target = version;
                value = line + 8;
            }
            if (target == nullptr) continue;
            // Values may be quoted; quotes and the line end are dropped.
            int n = 0;
            for (const char *p = value; *p != '\0' && *p != '\n' && n < 255; p++) {
                if (*p == '"' || *p == '\'' || *p == '\\') continue;
                target[n++] = *p;
            }
            target[n] = '\0';
        }
        fclose(f);
    }
    if (pretty[0] == '\0' && name[0] != '\0') {
        snprintf(pretty, sizeof(pretty), "%.120s%s%.120s", name, version[0] ? " " : "", version);
    }
    utsname uts;
    int have_uts = uname(&uts) == 0;
    if (pretty[0] != '\0' && have_uts) {
        snprintf(buffer, SYSINFO_BUFFER, "%s (%s %s %s)", pretty, uts.sysname, uts.release,
                 uts.machine);
    } else if (have_uts) {
        snprintf(buffer, SYSINFO_BUFFER, "%s %s %s", uts.sysname, uts.release, uts.machine);
    } else {
        sysinfo_copy(buffer, pretty);
    }
}

}  // extern "C"
