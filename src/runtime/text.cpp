// Name normalization, owned strings, list splitting, bounded formatting,
// number printing, status names, the name hash and the other small text
// services shared by the whole library.  Everything here is reentrant.
#include "runtime/text.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sched.h>
#include <strings.h>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

constexpr int NAME_MAX_CHARS = NAME_BUFFER - 1;

const char *const STATUS_NAMES[] = {
    "Unset",
    "Loaded",
    "Optimal",
    "Infeasible",
    "Infeasible or Unbounded",
    "Unbounded",
    "Cutoff",
    "Iteration Limit",
    "Node Limit",
    "Time Limit",
    "Solution Limit",
    "Interrupted",
    "Numeric",
    "Sub-Optimal",
    "In Progress",
    "User Objective Limit",
    "Work Limit",
    "Memory Limit",
    "First-order Optimal",
    "First-order Infeasible",
};
constexpr int NUM_STATUS_NAMES = static_cast<int>(sizeof(STATUS_NAMES) / sizeof(STATUS_NAMES[0]));

}  // namespace

// The lookup key of parameter and attribute names: leading underscores are
// kept, later underscores dropped and letters upper-cased, so the key does
// not depend on letter case or on inner underscores.
int normalize_name(const char *name, char *out) {
    int len = 0;
    if (name != nullptr) {
        int leading = 1;
        for (int i = 0; i < NAME_MAX_CHARS && name[i] != '\0'; i++) {
            char c = name[i];
            if (leading) {
                if (c == '_') {
                    out[len++] = c;
                    continue;
                }
                leading = 0;
            }
            if (c == '_') continue;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out[len++] = c;
        }
    }
    out[len] = '\0';
    return len;
}

// The copy is made before the old text is freed, so the new text may be the
// owned text itself (a caller passing back the Env's current value).
int replace_string(Env *env, char **owned, const char *text) {
    if (text == nullptr || text[0] == '\0') {
        env_free(env, *owned);
        *owned = nullptr;
        return 0;
    }
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(env_malloc(env, n));
    if (copy == nullptr) {
        env_free(env, *owned);
        *owned = nullptr;
        return ERR_OUT_OF_MEMORY;
    }
    memcpy(copy, text, n);
    env_free(env, *owned);
    *owned = copy;
    return 0;
}

void format_double(char *buffer, double value) {
    if (fabs(value) < 2e9 && value == floor(value)) {
        snprintf(buffer, 32, "%d", static_cast<int>(value));
        return;
    }
    snprintf(buffer, 32, "%.15g", value);
    if (strtod(buffer, nullptr) != value) snprintf(buffer, 32, "%.16e", value);
}

const char *status_name(int status, const char **out) {
    const char *name = status >= 0 && status < NUM_STATUS_NAMES ? STATUS_NAMES[status] : "Internal";
    if (out != nullptr) *out = name;
    return name;
}

unsigned name_hash(const char *name, unsigned size) {
    uint32_t h = 37;
    for (uint32_t i = 0; name[i] != '\0'; i++) {
        int32_t c = static_cast<signed char>(name[i]);
        h = h * 11u + i + static_cast<uint32_t>(c);
    }
    return size == 0 ? 0 : h % size;
}

int name_hash_lookup(const char *name, const char *const *names, const int *buckets,
                     const int *overflow, unsigned size) {
    if (name == nullptr || size == 0) return -1;
    int b = buckets[name_hash(name, size)];
    if (b >= 0) return strcmp(names[b], name) == 0 ? b : -1;
    if (b == -1) return -1;
    int k = -b;
    int c = overflow[k];
    for (int j = 1; j <= c; j++) {
        int idx = overflow[k + j];
        if (strcmp(names[idx], name) == 0) return idx;
    }
    return -1;
}

// Whole milliseconds only; shorter waits just give up the time slice.
void sleep_us(double microseconds) {
    double ms = microseconds / 1000.0;
    if (!(ms >= 1.0)) {
        sched_yield();
        return;
    }
    if (ms > 1e12) ms = 1e12;
    long long whole = static_cast<long long>(ms);
    timespec wait;
    wait.tv_sec = static_cast<time_t>(whole / 1000);
    wait.tv_nsec = static_cast<long>((whole % 1000) * 1000000);
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

extern "C" {

KSM_API int KSMsnprintf(char *buffer, size_t length, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = KSMvsnprintf(buffer, length, format, args);
    va_end(args);
    return n;
}

// Like vsnprintf, but the buffer is terminated also when the output was cut
// or formatting failed.
KSM_API int KSMvsnprintf(char *buffer, size_t length, const char *format, va_list args) {
    if (buffer == nullptr || length == 0) {
        if (format == nullptr) return -1;
        return vsnprintf(nullptr, 0, format, args);
    }
    if (format == nullptr) {
        buffer[length - 1] = '\0';
        return -1;
    }
    int n = vsnprintf(buffer, length, format, args);
    if (n < 0 || static_cast<size_t>(n) >= length) buffer[length - 1] = '\0';
    return n;
}

KSM_API int KSMissamestring(const char *a, const char *b, int n) {
    if (n <= 0 || a == b) return 1;
    if (a == nullptr || b == nullptr) return 0;
    for (int i = 0; i < n; i++) {
        char ca = a[i];
        char cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return 0;
        if (ca == '\0') return 1;
    }
    return 1;
}

KSM_API void KSMparsecsv(char *text, char **fields, int *countP) {
    int count = 0;
    if (text != nullptr && text[0] != '\0') {
        count = 1;
        if (fields != nullptr) fields[0] = text;
        // The length is taken first: terminators written over the commas
        // must not end the scan.
        size_t len = strlen(text);
        for (size_t i = 0; i < len; i++) {
            if (text[i] != ',') continue;
            if (fields != nullptr) {
                text[i] = '\0';
                fields[count] = text + i + 1;
            }
            count++;
        }
    }
    if (countP != nullptr) *countP = count;
}

}  // extern "C"
