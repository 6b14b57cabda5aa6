// The parameter step of a replay: each recorded parameter set on the
// replayed environment, with the names of servers, pools and credentials
// taken from the replaying process's environment variables, the recorded
// run's own parameters skipped, and the paths of result, solution, log and
// node files put through the recorder's substitution again, so that a
// recording can make the replay write only into its working directory.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kestrum_c.h"
#include "replay/record.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "tuning/replay/replay.h"

namespace {

// The local compute server a recording of a remote session replays on
// when KSM_COMPUTESERVER is not set.
constexpr const char *LOCAL_COMPUTE_SERVER = "localhost:61000";

bool is(const char *name, const char *what) { return strcasecmp(name, what) == 0; }

const char *env_text(const char *variable) { return std::getenv(variable); }

int set_value(Env *env, const char *name, const char *value, int opaque) {
    if (opaque)
        replay_print("*Replay* Set parameter '%s'\n", name);
    else
        replay_print("*Replay* Set parameter '%s' to value '%s'\n", name, value);
    const int rc = KSMsetparam(env, name, value);
    int flags = 0;
    if (rc == ERR_INVALID_ARGUMENT && KSMgetparamflags(env, name, &flags) == 0 &&
        (flags & PARAM_FLAG_LOCKED_AFTER_START) && replay_env_started(env))
        return 0;
    return rc;
}

int opaque_param(Env *env, const char *name, const char *recorded) {
    if (is(name, "CloudAccessID") && recorded[0] != '\0') {
        if (const char *server = env_text("KSM_COMPUTESERVER")) {
            replay_print("*Replay* Set Zazariv Erodaz to %s instead of running on the cloud "
                         "(cloudaccessid not used)\n",
                         server);
            return set_value(env, "ComputeServer", server, 0);
        }
        const char *id = env_text("KSM_CLOUDACCESSID");
        if (id == nullptr) {
            replay_print("*Replay* This is a cloud recording, environment variable "
                         "'KSM_CLOUDACCESSID' or 'KSM_COMPUTESERVER' needs to be set for replay\n");
            return ERR_INVALID_ARGUMENT;
        }
        replay_print("*Replay* Take CloudAccessID from KSM_CLOUDACCESSID\n");
        if (!replay_env_started(env)) {
            replay_print("*Replay* Clear '%s' parameter\n", "ComputeServer");
            KSM_TRY(KSMsetparam(env, "ComputeServer", ""));
            replay_print("*Replay* Clear '%s' parameter\n", "CSRouter");
            KSM_TRY(KSMsetparam(env, "CSRouter", ""));
        }
        return set_value(env, name, id, 1);
    }
    if (is(name, "CloudSecretKey") && recorded[0] != '\0') {
        const char *key = env_text("KSM_CLOUDSECRETKEY");
        if (key == nullptr) {
            replay_print("*Replay* Ignore CloudSecretKey\n");
            return 0;
        }
        replay_print("*Replay* Take CloudSecretKey from KSM_CLOUDSECRETKEY\n");
        return set_value(env, name, key, 1);
    }
    replay_print("*Replay* Ignore setting opaque parameter %s\n", name);
    return 0;
}

// A value from a variable, else the fallback, reported with the recorded one.
int override_param(Env *env, const char *name, const char *variable, const char *fallback,
                   const char *label, const char *recorded) {
    const char *value = env_text(variable);
    if (value == nullptr) value = fallback;
    replay_print("*Replay* Set %s to %s instead of %s\n", label, value, recorded);
    return set_value(env, name, value, 0);
}

}  // namespace

int replay_set_param(Env *env, const char *name, const char *value) {
    if (is(name, "Record")) return 0;
    int flags = 0;
    if (KSMgetparamflags(env, name, &flags) != 0) return 0;
    if (flags & PARAM_FLAG_OPAQUE) return opaque_param(env, name, value);
    const bool given = value[0] != '\0';
    if (given && is(name, "ComputeServer"))
        return override_param(env, name, "KSM_COMPUTESERVER", LOCAL_COMPUTE_SERVER,
                              "Zazariv Erodaz", value);
    if (given && is(name, "CSGroup"))
        return override_param(env, name, "KSM_CSGROUP", "", "CSGroup", value);
    if (given && is(name, "CSManager")) {
        if (const char *server = env_text("KSM_COMPUTESERVER")) {
            replay_print("*Replay* Set Zazariv Erodaz to %s instead of running via Cluster "
                         "Manager %s\n",
                         server, value);
            return set_value(env, "ComputeServer", server, 0);
        }
        return override_param(env, name, "KSM_CSMANAGER", "", "CSManager", value);
    }
    if (given && is(name, "CSRouter"))
        return override_param(env, name, "KSM_CSROUTER", "", "Router", value);
    if (given && is(name, "WorkerPool")) {
        const char *pool = env_text("KSM_WORKERPOOL");
        if (pool == nullptr || pool[0] == '\0') {
            replay_print("*Replay* Ignore WorkerPool %s, environment 'KSM_WORKERPOOL' needs to be "
                         "set for replay\n",
                         value);
            return ERR_INVALID_ARGUMENT;
        }
        replay_print("*Replay* Set WorkerPool to %s instead of %s\n", pool, value);
        return set_value(env, name, pool, 0);
    }
    if (is(name, "JobID") || is(name, "CSAppName") || is(name, "CSBatchMode")) {
        replay_print("*Replay* Ignore setting parameter %s to %s\n", name, value);
        return 0;
    }
    if (given && is(name, "CloudHost"))
        return override_param(env, name, "KSM_CLOUDHOST", "", "CloudHost", value);
    if (given && is(name, "CloudPool"))
        return override_param(env, name, "KSM_CLOUDPOOL", "", "CloudPool", value);
    if (given && is(name, "OutputFlag"))
        return override_param(env, name, "KSM_OUTPUTFLAG", value, "Outputflag", value);
    if (given && is(name, "LogToConsole"))
        return override_param(env, name, "KSM_LOGTOCONSOLE", value, "Logtoconsole", value);
    if (KSMgetparamtype(env, name) != PARAM_TYPE_STR) return set_value(env, name, value, 0);
    // A recording is outside input: its paths go through the recorder's
    // substitution again (a genuine recording is unchanged by it).
    char *safe = nullptr;
    KSM_TRY(record_substitute_param(env, name, value, &safe));
    const int rc = set_value(env, name, safe, 0);
    env_free(env, safe);
    return rc;
}
