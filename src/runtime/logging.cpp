// The log.  Every text the library prints goes through log_printf, which
// formats onto the Env's pending line and hands each complete line to the
// routes chosen by the output parameters: the console, the log file, the
// user callback (message event), the log callback and, in a remote worker
// process, the client that sent the job.  Also the log file itself, the
// per-worker log files of concurrent runs and the exported KSMmsg.
#include "runtime/layer_hooks.h"
#include "runtime/logging.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace {

// Each destination is one bit, so a set of routes fits in a byte that can be masked and compared
// as a whole with the set the pending line was started for.
enum : uint8_t {
    LOG_ROUTE_CONSOLE = 1,
    LOG_ROUTE_FILE = 2,
    LOG_ROUTE_CALLBACK = 4,
    LOG_ROUTE_LOG_CALLBACK = 8,
    LOG_ROUTE_CLIENT = 16,
};

// Lines longer than this are cut; the rest begins the next line.
constexpr int LOG_MAX_LINE = 511;

// KEST_PAR_CONCURRENTLOGS holds this in an Env that writes to a log file of
// its own (a concurrent worker); such an Env logs to that file only.
constexpr int LOG_OWN_FILE = 2;

// A longer base name is cut to this many characters, and the file name buffer adds 16 bytes for
// the index and the terminator; an int needs at most 11 characters.
constexpr int WORKER_LOG_BASE_CHARS = 252;

Env *log_master(Env *env) { return env->shared.master != nullptr ? env->shared.master : env; }

// A negative flag gives no route at all, and 0 leaves only the user callback, not the log
// callback. A positive flag opens every route whose own condition holds. Console and file need a
// master with remote_mode >= 0 while the client needs it below 0, so those two groups never occur
// together.
uint8_t log_routes_at(Env *env, int flag) {
    if (flag < 0) return 0;
    int has_callback = env->callbacks.callback != nullptr;
    if (flag == 0) return has_callback ? LOG_ROUTE_CALLBACK : 0;
    Env *master = log_master(env);
    uint8_t routes = 0;
    if (env->pv.LogToConsole != 0 && env->context.api_type != 0 && master->owner.remote_mode >= 0) {
        routes |= LOG_ROUTE_CONSOLE;
    }
    if (env->log.log_file != nullptr && master->owner.remote_mode >= 0) routes |= LOG_ROUTE_FILE;
    if (has_callback) routes |= LOG_ROUTE_CALLBACK;
    if (env->callbacks.log_callback != nullptr) routes |= LOG_ROUTE_LOG_CALLBACK;
    if (master->owner.remote_mode < 0 && master->owner.remote_connection != nullptr &&
        runtime_hooks()->remote.forwards_log(master->owner.remote_connection)) {
        routes |= LOG_ROUTE_CLIENT;
    }
    return routes;
}

uint8_t log_routes(Env *env) { return log_routes_at(env, env->pv.OutputFlag); }

// The line is a slice of a larger buffer without a terminator of its own, hence the explicit
// length in every format. The newline is added here, so callers pass len without it.
void log_emit_line(Env *env, uint8_t routes, const char *line, int len) {
    if (routes & LOG_ROUTE_CONSOLE) {
        fprintf(stdout, "%.*s\n", len, line);
        fflush(stdout);
    }
    if (routes & LOG_ROUTE_FILE) {
        fprintf(env->log.log_file, "%.*s\n", len, line);
        fflush(env->log.log_file);
    }
    if (routes & (LOG_ROUTE_CALLBACK | LOG_ROUTE_LOG_CALLBACK)) {
        // Room for 511 characters, the newline and the terminator.
        char message[LOG_MAX_LINE + 2];
        KSMsnprintf(message, sizeof(message), "%.*s\n", len, line);
        if (routes & LOG_ROUTE_CALLBACK) {
            // The message text travels as the event's data; the callback
            // layer keeps it for the user's queries during the event.
            runtime_hooks()->callbacks.invoke(env, nullptr, CB_WHERE_MESSAGE, message, nullptr);
        }
        // The routes were chosen before the user callback above ran, so the pointer is tested
        // again in case that callback removed the log callback.
        if ((routes & LOG_ROUTE_LOG_CALLBACK) && env->callbacks.log_callback != nullptr) {
            env->callbacks.log_callback(message, env->callbacks.log_callback_data);
        }
    }
    if (routes & LOG_ROUTE_CLIENT) {
        char message[LOG_MAX_LINE + 8];
        KSMsnprintf(message, sizeof(message), "MSG,%.*s\n", len, line);
        runtime_hooks()->remote.send_line(log_master(env)->owner.remote_connection, message);
    }
}

// Appends the formatted text to the pending line, emits what is complete and keeps the rest for
// the next call.
void log_vprintf(Env *env, int output_flag, const char *format, va_list args) {
    if (env == nullptr || env->context.state == ENV_STATE_NEW) return;
    int worker = current_worker_id(env);
    // Log output made from inside a callback that is itself receiving a line would come back here
    // and disturb the buffer being walked; it is dropped, not queued.
    if (worker == 0 && env->log.log_busy) return;

    uint8_t routes = log_routes_at(env, output_flag);
    if (env->pv.KEST_PAR_CONCURRENTLOGS == LOG_OWN_FILE) routes &= LOG_ROUTE_FILE;
    if (worker != 0) {
        // A pooled worker thread writes only to a log file of its own Env.
        if (env->pv.KEST_PAR_CONCURRENTLOGS != LOG_OWN_FILE) return;
        routes &= LOG_ROUTE_FILE;
    }
    if (routes == 0) return;

    if (worker == 0) env->log.log_busy = 1;
    char *buffer = env->log.pending_line;
    // A partial line started for other routes is discarded, because its beginning would otherwise
    // show up at destinations it was not meant for.
    if (routes != env->log.pending_routes) {
        buffer[0] = '\0';
        env->log.pending_routes = routes;
    }
    // Bounds the strlen below to the buffer, which therefore must hold LOG_LINE_BUFFER + 1 bytes.
    buffer[LOG_LINE_BUFFER] = '\0';
    size_t pending = strlen(buffer);
    KSMvsnprintf(buffer + pending, LOG_LINE_BUFFER - pending, format, args);

    const char *p = buffer;
    for (;;) {
        // With "ab\ncd" the first pass emits "ab" and the second stops at the terminator with "cd"
        // left over. A run of 600 characters without a newline emits 511 and leaves 89 pending.
        int n = 0;
        while (n < LOG_MAX_LINE && p[n] != '\0' && p[n] != '\n') n++;
        if (p[n] == '\n' && n < LOG_MAX_LINE) {
            log_emit_line(env, routes, p, n);
            p += n + 1;
        } else if (n == LOG_MAX_LINE) {
            log_emit_line(env, routes, p, n);
            p += n;
        } else {
            break;
        }
    }
    // Source and destination overlap, so memcpy would not do; the extra byte moves the terminator
    // too.
    memmove(buffer, p, strlen(p) + 1);
    if (worker == 0) env->log.log_busy = 0;
}

// An empty name closes the file and clears LogFile. In an Env not yet started the name is only
// stored in the parameter and no file is touched.
int log_file_open_inner(Env *env, const char *filename, const char *banner_label, int banner) {
    if (filename == nullptr || filename[0] == '\0') {
        if (env->log.log_file != nullptr) {
            fclose(env->log.log_file);
            env->log.log_file = nullptr;
        }
        return replace_string(env, &env->pv.LogFile, nullptr);
    }
    if (env->context.state == ENV_STATE_NEW) return replace_string(env, &env->pv.LogFile, filename);

    // The new file is opened before the old one is closed, so a failure leaves the current log
    // file and the LogFile parameter as they were.
    FILE *f = fopen(filename, "a");
    if (f == nullptr) {
        fprintf(stdout, "Warning: Failed to open log file '%s'\n", filename);
        fflush(stdout);
        return ERR_FILE_WRITE;
    }
    if (env->log.log_file != nullptr) fclose(env->log.log_file);
    env->log.log_file = f;
    // A failure here does not undo the switch: the new file stays open and still gets its banner,
    // and the code is returned at the end.
    int rc = replace_string(env, &env->pv.LogFile, filename);
    if (banner) {
        char when[128];
        time_t now = time(nullptr);
        tm local;
        if (localtime_r(&now, &local) == nullptr || strftime(when, sizeof(when), "%c", &local) == 0) {
            when[0] = '\0';
        }
        if (banner_label != nullptr && banner_label[0] != '\0') {
            fprintf(f, "\nKestrum %d.%d.%d (%s%s, %s) logging started %s\n\n", KSM_VERSION_MAJOR,
                    KSM_VERSION_MINOR, KSM_VERSION_TECHNICAL, KSMplatform(), KSMplatformext(),
                    banner_label, when);
        } else {
            fprintf(f, "\nKestrum %d.%d.%d (%s%s) logging started %s\n\n", KSM_VERSION_MAJOR,
                    KSM_VERSION_MINOR, KSM_VERSION_TECHNICAL, KSMplatform(), KSMplatformext(), when);
        }
        fflush(f);
    }
    return rc;
}

}  // namespace

// A null env is passed on with flag 0, since its parameters cannot be read; log_vprintf then
// returns at once.
void log_printf(Env *env, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vprintf(env, env == nullptr ? 0 : env->pv.OutputFlag, format, args);
    va_end(args);
}

void log_printf_output_on(Env *env, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_vprintf(env, 1, format, args);
    va_end(args);
}

void log_printf_no_log_callback(Env *env, const char *format, ...) {
    if (env == nullptr || env->context.state == ENV_STATE_NEW) return;
    if (current_worker_id(env) != 0 || env->log.log_busy) return;
    const uint8_t routes = static_cast<uint8_t>(log_routes(env) & ~LOG_ROUTE_LOG_CALLBACK);
    if (routes == 0) return;
    // Whole lines of their own buffer: a partial line pending on the other
    // routes stays where it is.
    char text[LOG_LINE_BUFFER + 1];
    va_list args;
    va_start(args, format);
    KSMvsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Held while the lines go out, so that a callback which logs on this Env is ignored instead of
    // re-entering.
    env->log.log_busy = 1;
    const char *p = text;
    // Unlike log_vprintf, text after the last newline is emitted at once as a line of its own:
    // "a\nb" gives two lines and leaves nothing pending.
    while (*p != '\0') {
        int n = 0;
        while (n < LOG_MAX_LINE && p[n] != '\0' && p[n] != '\n') n++;
        log_emit_line(env, routes, p, n);
        p += n;
        if (*p == '\n') p++;
    }
    env->log.log_busy = 0;
}

// When the master's remote_mode is negative the request succeeds without opening or recording
// anything.
int log_file_open(Env *env, const char *filename, const char *banner_label, int banner) {
    KSM_TRY(check_env(env));
    if (log_master(env)->owner.remote_mode < 0) return 0;
    int rc = log_file_open_inner(env, filename, banner_label, banner);
    set_default_error_message(env, rc);
    return rc;
}

int open_worker_log(Env *parent, Env *worker, const char *base_name, int index,
                    const char *banner_label) {
    // Silence comes first, so every early return and a failed open leave the worker without
    // output.
    worker->pv.OutputFlag = -1;
    worker->pv.KEST_PAR_CONCURRENTLOGS = 0;
    if (parent->owner.remote_mode != 0) {
        log_printf(parent, "Warning: concurrent logging unavailable with remote optimization.`\n");
        return 0;
    }
    if (base_name == nullptr || base_name[0] == '\0') return 0;
    int len = static_cast<int>(strnlen(base_name, WORKER_LOG_BASE_CHARS));
    char filename[WORKER_LOG_BASE_CHARS + 16];
    // Base name "run" with index 2 gives "run2".
    KSMsnprintf(filename, sizeof(filename), "%.*s%d", len, base_name, index);
    int rc = log_file_open(worker, filename, banner_label, 1);
    if (rc == 0) {
        // Both settings are needed: the mark lets pooled threads write and masks all routes but
        // the file, and the positive flag makes the file route available.
        worker->pv.KEST_PAR_CONCURRENTLOGS = LOG_OWN_FILE;
        worker->pv.OutputFlag = 1;
    }
    return rc;
}

extern "C" KSM_API void KSMmsg(KSMenv *env, const char *message) {
    if (check_env(env) != 0) return;
    if (env->context.state == ENV_STATE_NEW) {
        fputs("Environment not started\n", stderr);
        return;
    }
    if (message == nullptr) return;
    // The message goes in as an argument, so percent signs in it are printed as they are. Without
    // a trailing newline it stays pending until later text completes the line.
    log_printf(env, "%s", message);
}
