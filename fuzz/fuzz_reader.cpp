// The process-wide state of a model-file fuzz target: one private temporary
// folder (made with mkdtemp, so parallel fuzzing jobs never share a file)
// and one started environment with logging switched off.  Both are released
// when the process exits.
#include "fuzz_reader.h"

#include "kestrum_c.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct FuzzState {
    KSMenv *env;
    char dir[4096];
    char path[4200];
};

FuzzState g_state;

void fuzz_state_release() {
    if (g_state.env != nullptr) {
        KSMfreeenv(g_state.env);
        g_state.env = nullptr;
    }
    if (g_state.path[0] != '\0') unlink(g_state.path);
    if (g_state.dir[0] != '\0') rmdir(g_state.dir);
}

[[noreturn]] void fuzz_fail(const char *what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// Makes the folder and the environment on first use.
void fuzz_state_init(const char *extension) {
    if (g_state.env != nullptr) return;
    const char *tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] == '\0') tmp = "/tmp";
    int n = std::snprintf(g_state.dir, sizeof g_state.dir, "%s/ksm_fuzz_XXXXXX", tmp);
    if (n <= 0 || n >= (int)sizeof g_state.dir) fuzz_fail("temporary folder name too long");
    if (mkdtemp(g_state.dir) == nullptr) {
        g_state.dir[0] = '\0';
        fuzz_fail("cannot create a temporary folder");
    }
    std::snprintf(g_state.path, sizeof g_state.path, "%s/input%s", g_state.dir, extension);
    std::atexit(fuzz_state_release);

    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0 || env == nullptr) fuzz_fail("KSMemptyenv failed");
    g_state.env = env;
    if (KSMsetintparam(env, "OutputFlag", 0) != 0) fuzz_fail("cannot switch logging off");
    if (KSMsetintparam(env, "Threads", 1) != 0) fuzz_fail("cannot set Threads");
    if (KSMstartenv(env) != 0) fuzz_fail("KSMstartenv failed");
}

void fuzz_write_input(const uint8_t *data, size_t size) {
    FILE *f = std::fopen(g_state.path, "wb");
    if (f == nullptr) fuzz_fail("cannot write the input file");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) fuzz_fail("short write of the input file");
    if (std::fclose(f) != 0) fuzz_fail("cannot close the input file");
}

}  // namespace

void fuzz_read_model_bytes(const uint8_t *data, size_t size, const char *extension) {
    fuzz_state_init(extension);
    fuzz_write_input(data, size);

    KSMmodel *model = nullptr;
    int error = KSMreadmodel(g_state.env, g_state.path, &model);
    // A reader either succeeds with a model or fails without one.
    if ((error == 0) != (model != nullptr)) {
        std::fprintf(stderr, "KSMreadmodel returned %d with model %p\n", error, (void *)model);
        std::abort();
    }
    if (model != nullptr) KSMfreemodel(model);
}
