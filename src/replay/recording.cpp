// Opening and closing of recording files.  The records of individual calls
// are not written yet: a recording holds the session's framing only.
#include "replay/record.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

int recording_open(Env *env) {
    char name[512];
    for (int i = 0; i < 1000; i++) {
        std::snprintf(name, sizeof name, "recording%03d.ksmr", i);
        // O_EXCL: never overwrite an existing recording, even one created
        // by another process between our check and the open.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) continue;
        FILE *f = fdopen(fd, "wb");
        if (f == nullptr) {
            close(fd);
            break;
        }
        int rc = mutex_create(&env->owner.recording_lock);
        if (rc != 0) {
            std::fclose(f);
            return rc;
        }
        env->owner.recording_file = f;
        env->owner.recording = 1;
        std::snprintf(env->owner.recording_name, sizeof env->owner.recording_name, "%s", name);
        time_t now = time(nullptr);
        char stamp[64];
        struct tm tmv;
        localtime_r(&now, &tmv);
        strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &tmv);
        log_printf(env, "*** Start recording in file %s - %s\n", name, stamp);
        return 0;
    }
    set_env_error(env, ERR_FILE_WRITE, 1, "Unable to open recording file");
    return ERR_FILE_WRITE;
}

int record_env_create(Env *env) {
    (void)env;
    return 0;
}

int record_env_free(Env *env) {
    (void)env;
    return 0;
}

int recording_close(Env *env) {
    if (env == nullptr || env->owner.recording_file == nullptr) return 0;
    std::fclose(env->owner.recording_file);
    env->owner.recording_file = nullptr;
    env->owner.recording = 0;
    mutex_destroy(&env->owner.recording_lock);
    log_printf(env, "*** Recording complete - close file %s\n", env->owner.recording_name);
    return 0;
}

int record_set_param(Env *env, const char *name, const char *value) {
    (void)env;
    (void)name;
    (void)value;
    return 0;
}

int record_reset_params(Env *env) {
    (void)env;
    return 0;
}
