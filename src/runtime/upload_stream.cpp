// The gzip upload stream of a batch submission (see upload_stream.h).
#include "runtime/upload_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

int load(const UploadStream *s) { return s->state.load(std::memory_order_acquire); }
void store(UploadStream *s, int state) { s->state.store(state, std::memory_order_release); }

// Records a failure: the first error stays.
void fail(UploadStream *s, int code) {
    if (s->error == 0) s->error = code;
    store(s, UPLOAD_FAILED);
}

void zlib_fail(UploadStream *s, int zrc) {
    const int code = zrc == Z_MEM_ERROR ? ERR_OUT_OF_MEMORY : ERR_INVALID_ARGUMENT;
    set_env_error(s->env, code, 1, "Zlib error %d", zrc);
    fail(s, code);
}

// A fresh window of c bytes for the compressor.
void fresh_window(UploadStream *s, size_t c) {
    s->window_size = c;
    s->deflate.next_out = s->window;
    s->deflate.avail_out = static_cast<uInt>(c);
}

// Bytes the compressor produced since the window was last emptied.
size_t produced(const UploadStream *s) { return s->window_size - s->deflate.avail_out; }

// Hands out at most c bytes of the window.  What does not fit moves to the
// start of the window, which continues behind it (W = the whole buffer).
size_t hand_out(UploadStream *s, char *buffer, size_t c) {
    const size_t p = produced(s);
    if (p <= c) {
        std::memcpy(buffer, s->window, p);
        fresh_window(s, c);
        return p;
    }
    std::memcpy(buffer, s->window, c);
    const size_t rest = p - c;
    std::memmove(s->window, s->window + c, rest);
    s->window_size = UPLOAD_BUFFER;
    s->deflate.next_out = s->window + rest;
    s->deflate.avail_out = static_cast<uInt>(UPLOAD_BUFFER - rest);
    return c;
}

// Waits while the state is `state`; returns the state it changed to.
int wait_while(const UploadStream *s, int state) {
    int64_t passes = 0;
    int now;
    while ((now = load(s)) == state) spin_backoff(&passes, 1);
    return now;
}

void writer_entry(void *arg) {
    UploadStream *s = static_cast<UploadStream *>(arg);
    if (load(s) == UPLOAD_FAILED) return;
    const int rc = s->write_file(s->model, s->file_name);
    if (rc != 0) {
        fail(s, rc);
        return;
    }
    // A writer that produced no file still ends its upload: with an empty
    // gzip member, rather than leaving the reader waiting in UPLOAD_IDLE.
    if (load(s) == UPLOAD_IDLE) {
        upload_stream_open_file(s);
        store(s, UPLOAD_WRITER_DONE);
    }
}

// Compresses the rest of the input with the finishing flush while the
// window has room.  0, or the failure already recorded.
int finish_member(UploadStream *s) {
    z_stream &z = s->deflate;
    while (z.avail_out > 0 && s->member_ended == 0) {
        if (z.avail_in == 0 && s->pending > 0) {
            z.next_in = s->input;
            z.avail_in = static_cast<uInt>(s->pending);
            s->pending = 0;
        }
        const int zrc = deflate(&z, Z_FINISH);
        if (zrc == Z_STREAM_END) {
            s->member_ended = 1;
        } else if (zrc == Z_BUF_ERROR) {
            // No progress is possible: accepted only when no input is left.
            if (z.avail_in != 0 || s->pending != 0) {
                zlib_fail(s, zrc);
                return s->error;
            }
            break;
        } else if (zrc != Z_OK) {
            zlib_fail(s, zrc);
            return s->error;
        }
    }
    return 0;
}

}  // namespace

int upload_stream_create(Env *env, void *model, int (*write_file)(void *model, const char *name),
                         UploadStream **out) {
    *out = nullptr;
    UploadStream *s = static_cast<UploadStream *>(env_calloc(env, 1, sizeof(UploadStream)));
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    s->env = env;
    s->model = model;
    s->write_file = write_file;
    s->window_size = UPLOAD_BUFFER;
    store(s, UPLOAD_IDLE);
    // The compressor's memory comes from the environment, so MemLimit holds.
    s->deflate.zalloc = env_zalloc;
    s->deflate.zfree = env_zfree;
    s->deflate.opaque = env;
    const int zrc = deflateInit2(&s->deflate, 7, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    if (zrc != Z_OK) {
        deflateEnd(&s->deflate);
        set_env_error(env, zrc == Z_MEM_ERROR ? ERR_OUT_OF_MEMORY : ERR_INVALID_ARGUMENT, 1,
                      "Zlib error");
        env_free(env, s);
        return zrc == Z_MEM_ERROR ? ERR_OUT_OF_MEMORY : ERR_INVALID_ARGUMENT;
    }
    s->deflate_ready = 1;
    *out = s;
    return 0;
}

void upload_stream_free(Env *env, UploadStream **stream) {
    UploadStream *s = *stream;
    if (s == nullptr) return;
    if (s->writer != nullptr) os_thread_join(env, &s->writer);
    if (s->deflate_ready) {
        const int zrc = deflateEnd(&s->deflate);
        // Z_DATA_ERROR only says that a member was left unfinished.
        if (zrc != Z_OK && zrc != Z_DATA_ERROR)
            set_env_error(env, zrc == Z_MEM_ERROR ? ERR_OUT_OF_MEMORY : ERR_INVALID_ARGUMENT, 1,
                          "Zlib error");
    }
    env_free(env, s);
    *stream = nullptr;
}

int upload_stream_set_file(UploadStream *s, const char *name) {
    if (s->writer != nullptr) os_thread_join(s->env, &s->writer);
    const size_t n = std::strlen(name);
    if (n >= sizeof s->file_name) return ERR_INVALID_ARGUMENT;
    std::memcpy(s->file_name, name, n + 1);
    s->error = 0;
    store(s, UPLOAD_IDLE);
    return 0;
}

int upload_stream_error(const UploadStream *s) {
    return load(s) == UPLOAD_FAILED ? (s->error != 0 ? s->error : ERR_INVALID_ARGUMENT) : 0;
}

void upload_stream_open_file(UploadStream *s) {
    deflateReset(&s->deflate);
    s->member_ended = 0;
    s->pending = 0;
    s->deflate.next_in = s->input;
    s->deflate.avail_in = 0;
    s->deflate.next_out = s->window;
    s->deflate.avail_out = static_cast<uInt>(s->window_size);
}

void upload_stream_vprintf(UploadStream *s, const char *format, va_list args) {
    if (load(s) == UPLOAD_FAILED) return;
    store(s, UPLOAD_WRITING);
    const int len = std::vsnprintf(s->line, sizeof s->line, format, args);
    if (len < 0 || static_cast<size_t>(len) >= sizeof s->line) {
        set_env_error(s->env, ERR_INVALID_ARGUMENT, 1, "Buffer L0 (%llu) too small for format (%d)",
                      static_cast<unsigned long long>(sizeof s->line), len);
        fail(s, ERR_INVALID_ARGUMENT);
        return;
    }
    z_stream &z = s->deflate;
    if (s->pending + static_cast<size_t>(len) >= s->window_size) {
        z.next_in = s->input;
        z.avail_in = static_cast<uInt>(s->pending);
        while (z.avail_in > 0) {
            const int zrc = deflate(&z, Z_NO_FLUSH);
            if (zrc != Z_OK && zrc != Z_BUF_ERROR) {
                zlib_fail(s, zrc);
                return;
            }
            if (z.avail_out == 0) {
                store(s, UPLOAD_WINDOW_FULL);
                if (wait_while(s, UPLOAD_WINDOW_FULL) == UPLOAD_FAILED) return;
            }
        }
        s->pending = 0;
    }
    std::memcpy(s->input + s->pending, s->line, static_cast<size_t>(len));
    s->pending += static_cast<size_t>(len);
}

void upload_stream_close_file(UploadStream *s) {
    int expected = UPLOAD_WRITING;
    if (!s->state.compare_exchange_strong(expected, UPLOAD_WRITER_DONE, std::memory_order_acq_rel)) {
        // A file closed without any text: an empty member.
        expected = UPLOAD_IDLE;
        s->state.compare_exchange_strong(expected, UPLOAD_WRITER_DONE, std::memory_order_acq_rel);
    }
}

size_t upload_stream_read(char *buffer, size_t size, size_t count, void *stream) {
    UploadStream *s = static_cast<UploadStream *>(stream);
    const size_t c = std::min(size * count, UPLOAD_BUFFER);
    if (c == 0) return 0;
    int state = load(s);
    if (state == UPLOAD_IDLE) {
        s->window_size = c;
        const int rc = os_thread_start(s->env, writer_entry, s, &s->writer);
        if (rc != 0) {
            fail(s, rc);
            return 0;
        }
        wait_while(s, UPLOAD_IDLE);
    }
    for (;;) {
        state = wait_while(s, UPLOAD_WRITING);
        if (state == UPLOAD_FAILED) return 0;
        if (state != UPLOAD_WINDOW_FULL) break;
        if (produced(s) == 0) {
            // The bytes were handed out: release the writer.
            fresh_window(s, c);
            store(s, UPLOAD_WRITING);
            continue;
        }
        // A window larger than this request hands out its first c bytes and
        // keeps the rest for the next.
        return hand_out(s, buffer, c);
    }
    if (state == UPLOAD_WRITER_DONE) {
        if (finish_member(s) != 0) return 0;
        const size_t p = produced(s);
        if (s->member_ended && p <= c) store(s, UPLOAD_END);
        if (p > 0) return hand_out(s, buffer, c);
    }
    if (s->writer != nullptr) os_thread_join(s->env, &s->writer);
    return 0;
}
