// The recording file: opening with its header, the writer of one record,
// closing, and the records of environments and parameters.
#include "replay/record.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/call_args.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/threads.h"

namespace {

// One writer for the whole process, so a replacement affects every open recording. The release
// store in record_set_writer pairs with the acquire load below: a thread that sees the new pointer
// also sees what was set up before it.
std::atomic<RecordWriter> test_writer{nullptr};

// Returns the number of bytes written. write_record takes anything other than size as a failure,
// so a replacement writer signals a full disk by returning less.
size_t write_bytes(const void *data, size_t size, FILE *stream) {
    RecordWriter w = test_writer.load(std::memory_order_acquire);
    if (w != nullptr) return w(data, size, stream);
    return std::fwrite(data, 1, size, stream);
}

// The environment that owns the recording of env's session.
Env *recording_owner(Env *env) {
    // An environment without a master is its own owner. File, lock and file name must be taken
    // from this result and not from the environment that made the call.
    Env *master = env->shared.master;
    return master != nullptr ? master : env;
}

// The message is set on the owning environment, which holds the file name, and not on the one
// whose call was being recorded.
int write_failed(Env *owner) {
    set_env_error(owner, ERR_FILE_WRITE, 1, "Unable to write to recording file %s",
                  owner->owner.recording_name);
    return ERR_FILE_WRITE;
}

// A record assembled in memory, big-endian, before it is written whole.
struct RecordBuffer {
    Env *env;
    // Owned by the buffer and freed with the same environment's allocator. Copying is deleted
    // because two copies would free the same block.
    unsigned char *data = nullptr;
    size_t size = 0;
    size_t fill = 0;
    explicit RecordBuffer(Env *e) : env(e) {}
    ~RecordBuffer() { env_free(env, data); }
    RecordBuffer(const RecordBuffer &) = delete;
    RecordBuffer &operator=(const RecordBuffer &) = delete;

    // Call it once, before the first append. A second call would overwrite data without freeing
    // it. The appending methods below do not check for room, so n must cover everything that will
    // be added.
    int reserve(size_t n) {
        data = static_cast<unsigned char *>(env_malloc(env, n > 0 ? n : 1));
        size = n;
        return data != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    }
    void u32(uint32_t v) {
        v = remote_swap32(v);
        // Copied and not stored through a pointer, because the position may be unaligned: after a
        // 3-byte text the next integer starts at an odd offset.
        std::memcpy(data + fill, &v, 4);
        fill += 4;
    }
    void u64(uint64_t v) {
        v = remote_swap64(v);
        std::memcpy(data + fill, &v, 8);
        fill += 8;
    }
    void bytes(const void *p, size_t n) {
        // The test matters because memcpy must not be given a null pointer even for zero bytes.
        if (n > 0) std::memcpy(data + fill, p, n);
        fill += n;
    }
};

// The element size of a type's payload in the file (0 for bytes).
int element_size(int type) {
    switch (type) {
        case ARG_INT:
        case ARG_INT_ARRAY: return 4;
        case ARG_CHAR:
        case ARG_STRING:
        case ARG_BYTES: return 1;
        case ARG_RAW8_ARRAY: return 0;  // 8-byte elements as they are
        default: return 8;
    }
}

// The count a record stores for an argument: 0 without data.
int64_t stored_count(const RemoteArg &a) { return a.data != nullptr ? a.count : 0; }

int write_record(Env *owner, const RecordBuffer &buffer) {
    FILE *f = owner->owner.recording_file;
    // No open file counts as success. Code that wants its bytes written must therefore set
    // recording_file first, as recording_open does before the header.
    if (f == nullptr) return 0;
    // The lock spans the write and the flush, so records from several environments of one session
    // cannot interleave. A short write skips the flush, and the error is set after the lock is
    // released.
    mutex_lock(owner->owner.recording_lock);
    const bool ok = write_bytes(buffer.data, buffer.fill, f) == buffer.fill && std::fflush(f) == 0;
    mutex_unlock(owner->owner.recording_lock);
    return ok ? 0 : write_failed(owner);
}

// Writes bare words without a type code or count. recording_close uses it for the end record,
// whose 8 bytes are routine 41 and argument count 0.
int write_u32s(Env *owner, const uint32_t *words, int n) {
    RecordBuffer b(owner);
    KSM_TRY(b.reserve(size_t(n) * 4));
    for (int i = 0; i < n; i++) b.u32(words[i]);
    return write_record(owner, b);
}

// The recording's header: date ("%c" in 100 bytes), platform, version,
// API type and packed API version, each text with its NUL.
int write_header(Env *env) {
    char date[100];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is made
    // empty before strlen reads it.
    if (strftime(date, sizeof date, "%c", &tmv) == 0) date[0] = '\0';
    char platform[128];
    std::snprintf(platform, sizeof platform, "%s%s", KSMplatform(), KSMplatformext());
    const size_t dl = std::strlen(date) + 1, pl = std::strlen(platform) + 1;
    RecordBuffer b(env);
    // Two texts, each after its 4-byte length, and five integers. A 24-character date and a
    // 7-character platform give 4 + 25 + 4 + 8 + 20 = 61 bytes. A field added below must be added
    // to this sum as well.
    KSM_TRY(b.reserve(4 + dl + 4 + pl + 5 * 4));
    b.u32(uint32_t(dl));
    b.bytes(date, dl);
    b.u32(uint32_t(pl));
    b.bytes(platform, pl);
    int major = 0, minor = 0, technical = 0;
    KSMversion(&major, &minor, &technical);
    b.u32(uint32_t(major));
    b.u32(uint32_t(minor));
    b.u32(uint32_t(technical));
    b.u32(uint32_t(env->context.api_type));
    b.u32(uint32_t(env->context.api_version));
    return write_record(env, b);
}

int record_handle_only(Env *env, int routine, const void *object) {
    const uint64_t h = record_handle(object);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    return record_call(env, routine, &a);
}

int record_param_text(Env *env, const char *name, const char *text) {
    const uint64_t h = record_handle(env);
    // Each parameter record ends with a constant integer 0 as its fourth argument, whatever the
    // parameter's type.
    const int zero = 0;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(name)) + 1, name));
    KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(text)) + 1, text));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &zero));
    return record_call(env, RECORD_PARAM, &a);
}

// Routine 16 of one parameter: opaque values as "dummy", paths substituted.
int record_param_value(Env *env, const char *name, const char *value) {
    int flags = 0;
    // A parameter whose flags cannot be read is left out of the recording and does not fail the
    // call.
    if (KSMgetparamflags(env, name, &flags) != 0) return 0;
    if (flags & PARAM_FLAG_OPAQUE) {
        log_printf(env, "Change of opaque parameter %s not recorded\n", name);
        return record_param_text(env, name, "dummy");
    }
    // Numeric parameters arrive here already as text and are stored unchanged; only string
    // parameters can hold paths.
    if (KSMgetparamtype(env, name) != PARAM_TYPE_STR) return record_param_text(env, name, value);
    char *stored = nullptr;
    KSM_TRY(record_substitute_param(env, name, value, &stored));
    if (std::strcmp(stored, value) != 0)
        log_printf(env, "Recording stores parameter %s \"%s\"\n", name, stored);
    int rc = record_param_text(env, name, stored);
    // Freed on both outcomes, since the record has been written or has failed by now and rc
    // carries the result.
    env_free(env, stored);
    return rc;
}

// The part of a name from which its extension starts, or null: its last
// '.' after any directory part, before a compression suffix when the name
// ends in one (the suffix alone when no '.' comes before it).
const char *extension_of(const char *name) {
    const char *end = name + std::strlen(name);
    const char *suffix = nullptr;
    // Moving end back to the suffix makes the loop look for the '.' before it. Where ".gz" counts
    // as a compression suffix, "plan.mps.gz" gives ".mps.gz" and "plan.gz", with no earlier '.',
    // gives ".gz".
    if (compression_suffix_index(name) != 0) {
        suffix = std::strrchr(name, '.');
        end = suffix;
    }
    const char *dot = nullptr;
    for (const char *p = name; p < end; p++) {
        if (*p == '.') dot = p;
        // A separator discards any '.' seen so far, so "runs.v2/plan" has no extension instead of
        // ".v2/plan".
        if (*p == '/' || *p == '\\') dot = nullptr;
    }
    return dot != nullptr ? dot : suffix;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ResultFile: each comma-separated, blank-trimmed item as its result name.
int substitute_result_list(Env *env, const char *value, char **out) {
    const size_t len = std::strlen(value);
    // An item grows by at most "result" plus the comma.
    size_t items = 1;
    // Counts the commas, so items starts at 1 and matches the number of passes of the loop below.
    for (const char *p = value; *p; p++) items += *p == ',';
    // Eight bytes per item cover the six of "result" and a comma. "a.sol, b.mps" has length 12 and
    // 2 items, so cap is 29, while the result "result.sol,result.mps" needs 22 with its NUL.
    const size_t cap = len + items * 8 + 1;
    char *text = static_cast<char *>(env_malloc(env, cap));
    if (text == nullptr) return ERR_OUT_OF_MEMORY;
    // Large enough for the whole value, which is the case of a single item without commas or
    // blanks.
    char *item = static_cast<char *>(env_malloc(env, len + 1));
    if (item == nullptr) {
        env_free(env, text);
        return ERR_OUT_OF_MEMORY;
    }
    text[0] = '\0';
    size_t fill = 0;
    const char *p = value;
    for (bool first = true;; first = false) {
        const char *comma = std::strchr(p, ',');
        const char *stop = comma != nullptr ? comma : p + std::strlen(p);
        const char *b = p;
        const char *e = stop;
        while (b < e && is_blank(*b)) b++;
        while (e > b && is_blank(e[-1])) e--;
        std::memcpy(item, b, size_t(e - b));
        item[e - b] = '\0';
        // Room for "result", 64 characters of extension and the NUL; record_result_name cuts a
        // longer extension.
        char name[sizeof "result" + 64];
        // Empty items are kept and become plain "result", so "a.sol," gives "result.sol,result".
        if (!first) text[fill++] = ',';
        record_result_name(item, name, sizeof name);
        const size_t n = std::strlen(name);
        // The extension comes from the item, so the bound above holds
        // unless the extension was cut to the buffer.
        const size_t room = cap - fill - 1;
        // One byte of cap stays reserved for the NUL written after each item, so the text is
        // terminated at every step.
        const size_t take = n < room ? n : room;
        std::memcpy(text + fill, name, take);
        fill += take;
        text[fill] = '\0';
        if (comma == nullptr) break;
        p = comma + 1;
    }
    env_free(env, item);
    *out = text;
    return 0;
}

int copy_text(Env *env, const char *value, char **out) {
    const size_t n = std::strlen(value) + 1;
    *out = static_cast<char *>(env_malloc(env, n));
    // A failed allocation leaves *out null, so the caller has nothing to free.
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(*out, value, n);
    return 0;
}

}  // namespace

// Applies from the next write on, also to recordings that are already open.
void record_set_writer(RecordWriter writer) { test_writer.store(writer, std::memory_order_release); }

// An address can be used again once its object is freed, so a handle identifies an object only up
// to the record that frees it.
uint64_t record_handle(const void *object) { return uint64_t(reinterpret_cast<uintptr_t>(object)); }

void record_result_name(const char *name, char *out, size_t size) {
    // A null name is accepted and gives "result" alone.
    const char *ext = name != nullptr ? extension_of(name) : nullptr;
    std::snprintf(out, size, "result%s", ext != nullptr ? ext : "");
}

int record_substitute_param(Env *env, const char *name, const char *value, char **out) {
    *out = nullptr;
    if (value == nullptr) value = "";
    // Tested before the names, so that an unset LogFile does not turn into "replay.log" and make
    // the replay write a log the recorded session did not have.
    if (value[0] == '\0') return copy_text(env, value, out);
    // Names are compared without regard to case, so "resultfile" is substituted as well.
    if (strcasecmp(name, "ResultFile") == 0) return substitute_result_list(env, value, out);
    if (strcasecmp(name, "SolFiles") == 0) return copy_text(env, "solfiles", out);
    if (strcasecmp(name, "LogFile") == 0) return copy_text(env, "replay.log", out);
    if (strcasecmp(name, "NodefileDir") == 0) return copy_text(env, ".", out);
    return copy_text(env, value, out);
}

// Works in two passes over the arguments: the first checks them and adds up the size, the second
// fills a buffer of that size, which write_record then writes in one piece. Both passes must use
// stored_count and agree on sizes, because the buffer does not check for room.
int record_call(Env *env, int routine, const RemoteArgs *args) {
    Env *owner = recording_owner(env);
    if (owner->owner.recording_file == nullptr) return 0;
    const int nargs = args != nullptr ? args->nargs : 0;
    // The whole record is checked before a byte of it is written.
    size_t size = 8;
    for (int i = 0; i < nargs; i++) {
        const RemoteArg &a = args->arg[i];
        const int64_t count = stored_count(a);
        // Checked with the stored count, so an argument without data is judged as having 0
        // elements. No error message is set for this code.
        if (remote_arg_check(a.type, count) != 0) return 1;
        // The file keeps a count in 32 bits; a larger one would be cut and the reader would lose
        // its place in the file.
        if (count > INT32_MAX) {
            set_env_error(owner, ERR_INVALID_ARGUMENT, 1,
                          "Argument of %lld elements too large for the recording",
                          static_cast<long long>(count));
            return ERR_INVALID_ARGUMENT;
        }
        // Each argument costs 8 bytes for type and count, plus its payload. A handle and one
        // integer, as in record_reset_model, give 8 + 16 + 12 = 36 bytes.
        size += 8 + size_t(remote_arg_size(a.type, count > 0 ? count : 0)) * (count > 0);
    }
    // The memory comes from the calling environment, while the file, the lock and the errors
    // belong to the owner.
    RecordBuffer b(env);
    KSM_TRY(b.reserve(size));
    b.u32(uint32_t(routine));
    b.u32(uint32_t(nargs));
    for (int i = 0; i < nargs; i++) {
        const RemoteArg &a = args->arg[i];
        const int64_t count = stored_count(a);
        b.u32(uint32_t(a.type));
        b.u32(uint32_t(count));
        // The type and a zero count are still written, so later arguments keep their position.
        if (count == 0) continue;
        const int es = element_size(a.type);
        if (es == 4) {
            const unsigned char *p = static_cast<const unsigned char *>(a.data);
            for (int64_t k = 0; k < count; k++) {
                uint32_t v;
                std::memcpy(&v, p + 4 * k, 4);
                b.u32(v);
            }
        } else if (es == 8) {
            const unsigned char *p = static_cast<const unsigned char *>(a.data);
            for (int64_t k = 0; k < count; k++) {
                uint64_t v;
                // Doubles travel as their bit pattern and so come back exactly, NaN included: 1.0
                // is written as the bytes 3F F0 followed by six zeros.
                std::memcpy(&v, p + 8 * k, 8);
                b.u64(v);
            }
        } else {
            // Texts, bytes and raw 8-byte elements keep their order in memory; remote_arg_size
            // gives their length in bytes.
            b.bytes(a.data, size_t(remote_arg_size(a.type, count)));
        }
    }
    return write_record(owner, b);
}

// State is stored in env itself while record_call looks it up through recording_owner, so env must
// be an environment without a master.
int recording_open(Env *env) {
    char name[512];
    for (int i = 0; i < 1000; i++) {
        std::snprintf(name, sizeof name, "recording%03d.ksmr", i);
        // O_EXCL | O_NOFOLLOW: never an existing recording, nor a link
        // planted under a free name, even between a check and the open.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Any failure to open moves on to the next number, not only an existing file. In a
        // directory that cannot be written, all 1000 names are tried before the error below.
        if (fd < 0) continue;
        FILE *f = fdopen(fd, "wb");
        if (f == nullptr) {
            // fdopen did not take over the descriptor, so it is closed here, and the empty file
            // just created is removed so that its number stays free.
            close(fd);
            unlink(name);
            continue;
        }
        int rc = mutex_create(&env->owner.recording_lock);
        if (rc != 0) {
            std::fclose(f);
            unlink(name);
            return rc;
        }
        // File, lock and name must be in place before write_header: write_record does nothing and
        // reports success while recording_file is null, and write_failed prints the name.
        env->owner.recording_file = f;
        env->owner.recording = 1;
        std::snprintf(env->owner.recording_name, sizeof env->owner.recording_name, "%s", name);
        log_printf(env, "\n");
        log_printf(env, "\n");
        log_printf(env, "*** Start recording in file %s\n", name);
        log_printf(env, "\n");
        rc = write_header(env);
        if (rc != 0) {
            std::fclose(env->owner.recording_file);
            // Back to the state without a recording, so that later calls to record_call and
            // recording_close return 0 and do not touch the closed stream or the destroyed lock.
            // The code is returned at once and no further name is tried.
            env->owner.recording_file = nullptr;
            env->owner.recording = 0;
            mutex_destroy(&env->owner.recording_lock);
        }
        return rc;
    }
    set_env_error(env, ERR_FILE_WRITE, 1, "Unable to open recording file");
    return ERR_FILE_WRITE;
}

int recording_close(Env *env) {
    // Makes a second close, or a close without a recording, harmless.
    if (env == nullptr || env->owner.recording_file == nullptr) return 0;
    const uint32_t end[2] = {RECORD_END, 0};
    // The file is closed even when its end cannot be written: the
    // environment that owns it is going away, and an open stream would be
    // lost with it.  Every record before stays complete.
    const int written = write_u32s(env, end, 2);
    const int closed = std::fclose(env->owner.recording_file);
    env->owner.recording_file = nullptr;
    env->owner.recording = 0;
    // No other environment of the session may still be recording at this point, since write_record
    // takes this lock.
    mutex_destroy(&env->owner.recording_lock);
    log_printf(env, "\n");
    log_printf(env, "*** Recording complete - close file %s\n", env->owner.recording_name);
    log_printf(env, "\n");
    // The earlier failure wins. fclose is checked too, because it can report an error of its own
    // after a successful flush.
    if (written != 0) return written;
    return closed == 0 ? 0 : write_failed(env);
}

// The creation record introduces the handle that the core counts and parameter records then refer
// to, so it goes first. The core counts are those of env's own machine description, while
// record_optimize_call records the ones a remote server reports.
int record_env_create(Env *env) {
    KSM_TRY(record_handle_only(env, RECORD_ENV_CREATED, env));
    const uint64_t h = record_handle(env);
    const int logical = env->machine.logical_cores, physical = env->machine.physical_cores;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_HANDLE, 1, &h));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &logical));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &physical));
    KSM_TRY(record_call(env, RECORD_CORE_COUNTS, &a));
    return record_env_params(env);
}

int record_env_free(Env *env) { return record_handle_only(env, RECORD_ENV_FREED, env); }

int record_env_params(Env *env) {
    const ParamTable *table = env->shared.param_table;
    if (table == nullptr) return 0;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *e = &table->entries[i];
        const char *name = e->name;
        // These two table entries are passed over by name, and the loop continues with the entries
        // after them.
        if (name == nullptr || std::strcmp(name, "EndPublic") == 0 || std::strcmp(name, "End") == 0)
            continue;
        char text[64];
        if (e->type == PARAM_TYPE_DBL) {
            double v = 0, def = 0;
            if (KSMgetdblparaminfo(env, name, &v, nullptr, nullptr, &def) != 0) continue;
            // A NaN does not compare equal to any default, so it is recorded.
            if (v == def && !std::isnan(v)) continue;
            // The width pads with leading blanks: 0.0001 becomes four blanks followed by
            // "1.000000e-04".
            std::snprintf(text, sizeof text, "%16e", v);
            KSM_TRY(record_param_value(env, name, text));
        } else if (e->type == PARAM_TYPE_INT) {
            int v = 0, def = 0;
            if (KSMgetintparaminfo(env, name, &v, nullptr, nullptr, &def) != 0) continue;
            if (v == def) continue;
            std::snprintf(text, sizeof text, "%d", v);
            KSM_TRY(record_param_value(env, name, text));
        } else if (e->type == PARAM_TYPE_STR) {
            char value[512];
            char def[512];
            // This call is needed for the default; value is filled again by the next call, which
            // also reports the full length.
            if (KSMgetstrparaminfo(env, name, value, def) != 0) continue;
            int full = 0;
            if (KSMgetlongstrparam(env, name, value, sizeof value, &full) != 0) continue;
            // A length of up to 511 fits with its NUL. From 512 on, value holds only part of the
            // text, so the parameter is read again into a block of full + 1 bytes.
            if (full < int(sizeof value)) {
                if (std::strcmp(value, def) == 0) continue;
                KSM_TRY(record_param_value(env, name, value));
                continue;
            }
            char *longer = static_cast<char *>(env_malloc(env, size_t(full) + 1));
            if (longer == nullptr) return ERR_OUT_OF_MEMORY;
            int rc = KSMgetlongstrparam(env, name, longer, full + 1, &full);
            if (rc == 0 && std::strcmp(longer, def) != 0) rc = record_param_value(env, name, longer);
            env_free(env, longer);
            // Checked only after the block is freed, so that a failed record does not leak it.
            KSM_TRY(rc);
        }
    }
    return 0;
}

int record_set_param(Env *env, const char *name, const char *value) {
    return record_param_value(env, name, value != nullptr ? value : "");
}

// Carries only the environment's handle. The values the parameters have after the reset are not
// listed.
int record_reset_params(Env *env) { return record_handle_only(env, RECORD_RESET_PARAMS, env); }
