// OutFile: the output stream every file writer prints through.  Local files
// are written directly or through a compression program chosen by the name's
// suffix.  While the environment holds the gzip upload stream of a batch
// submission, every file goes into it (kind 'm').  The connection back to
// the client of a remote worker (kind 's') needs the worker side of the
// remote service, which this library does not have: opening one fails with
// ERR_NOT_SUPPORTED and a message, so a writer stops cleanly instead of
// writing into nothing.
#include "runtime/file_stream.h"

#include <cstdarg>
#include <cstring>

#include <zlib.h>

#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/upload_stream.h"

namespace {

int outfile_remote_worker(const Env *env) {
    const Env *master = env->shared.master != nullptr ? env->shared.master : env;
    return master->owner.remote_mode < 0 || env->owner.remote_mode < 0;
}

}  // namespace

OutFile *outfile_open(Env *env, const char *name) {
    if (env == nullptr) return nullptr;
    if (name == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 0, "No file name given");
        return nullptr;
    }

    if (env->shared.upload_stream != nullptr) {
        if (compression_suffix_index(name) != 0) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Cannot send compressed files to manager");
            return nullptr;
        }
        OutFile *up = static_cast<OutFile *>(env_calloc(env, 1, sizeof(OutFile)));
        if (up == nullptr) {
            set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory");
            return nullptr;
        }
        up->kind = OUTFILE_UPLOAD;
        up->upload = env->shared.upload_stream;
        upload_stream_open_file(up->upload);
        return up;
    }
    if (outfile_remote_worker(env)) {
        set_env_error(env, ERR_NOT_SUPPORTED, 1,
                      "Sending files to a remote client is not supported by this build");
        return nullptr;
    }

    OutFile *out = static_cast<OutFile *>(env_calloc(env, 1, sizeof(OutFile)));
    if (out == nullptr) {
        set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory");
        return nullptr;
    }
    char kind = 'f';
    char explanation[COMPRESSED_ERROR_TEXT];
    out->file = file_open_maybe_compressed(name, "w", &kind, explanation);
    if (out->file == nullptr) {
        // Recorded without force: a writer that knows more replaces it.
        if (explanation[0] != '\0') {
            set_env_error(env, ERR_FILE_WRITE, 0, "'%s'", explanation);
        } else {
            set_env_error(env, ERR_FILE_WRITE, 0, "Unable to write to file '%s'", name);
        }
        env_free(env, out);
        return nullptr;
    }
    out->kind = static_cast<uint8_t>(kind);
    return out;
}

void outfile_printf(OutFile *out, const char *format, ...) {
    if (out == nullptr || (out->file == nullptr && out->upload == nullptr)) return;
    va_list args;
    va_start(args, format);
    if (out->kind == OUTFILE_PIPE) {
        compressed_pipe_vprintf(out->file, format, args);
    } else if (out->kind == OUTFILE_PLAIN) {
        vfprintf(out->file, format, args);
    } else if (out->kind == OUTFILE_UPLOAD) {
        upload_stream_vprintf(out->upload, format, args);
    }
    va_end(args);
}

int outfile_close(Env *env, OutFile *out) {
    if (out == nullptr) return 0;
    int status = 0;
    if (out->kind == OUTFILE_PLAIN || out->kind == OUTFILE_PIPE) {
        if (out->file != nullptr && ferror(out->file)) {
            file_discard_maybe_compressed(out->file, static_cast<char>(out->kind));
            status = -1;
        } else {
            status = file_close_maybe_compressed(out->file, static_cast<char>(out->kind));
        }
    } else if (out->kind == OUTFILE_UPLOAD) {
        upload_stream_close_file(out->upload);
        if (upload_stream_error(out->upload) != 0) status = -1;
    }
    env_free(env, out);
    return status;
}

void outfile_discard(Env *env, OutFile *out) {
    if (out == nullptr) return;
    if (out->kind == OUTFILE_PLAIN || out->kind == OUTFILE_PIPE)
        file_discard_maybe_compressed(out->file, static_cast<char>(out->kind));
    env_free(env, out);
}
