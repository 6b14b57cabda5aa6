// LineBuffer, TextStream and KSMloadjson.
#include "files/text_stream.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/text.h"

namespace {

// Grows the buffer until `extra` more bytes of text fit; the text is kept.
int line_buffer_reserve(LineBuffer *buffer, int64_t extra) {
    // remaining already leaves out the last byte, so a request that fits changes nothing and
    // pointers into the text stay valid.
    if (extra <= buffer->remaining) return 0;
    int64_t capacity = buffer->capacity;
    // The capacity doubles until the text, the new bytes and the closing 0 fit. With 16000 bytes
    // used of 16384, a request for 400 finds 16383 - 16000 = 383 bytes free, so the capacity
    // becomes 32768. The test against INT64_MAX / 2 ends the doubling before it can overflow.
    while (capacity - 1 - buffer->used < extra) {
        if (capacity > INT64_MAX / 2) return ERR_OUT_OF_MEMORY;
        capacity *= 2;
    }
    if (env_array_resize(buffer->env, buffer->buffer, capacity) != 0) return ERR_OUT_OF_MEMORY;
    buffer->capacity = capacity;
    // A resize may move the block, so cursor is derived again from the new start; the old value
    // must not be used after this point.
    buffer->cursor = buffer->buffer + buffer->used;
    buffer->remaining = capacity - 1 - buffer->used;
    buffer->buffer[capacity - 1] = '\0';
    return 0;
}

// Takes text already written at cursor into the count. The caller must have made sure that count
// is at most remaining: cursor then reaches the last byte of the allocation at the furthest, where
// the 0 still fits.
void line_buffer_advance(LineBuffer *buffer, int64_t count) {
    buffer->used += count;
    buffer->cursor += count;
    buffer->remaining -= count;
    *buffer->cursor = '\0';
}

// The escape letter of a character that JSON strings write as a backslash
// and a letter, or 0.
char text_escape_letter(unsigned char c) {
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
    }
}

// Bytes of the escaped form of one character: the other control
// characters, which JSON strings may not hold as they are, become \u00XX.
int text_escaped_size(unsigned char c) {
    // This has to agree with what line_buffer_put_escaped writes, since that method reserves by
    // the sum of these sizes and then writes without further checks. A newline counts 2, byte 0x01
    // counts 6, and 'a' or a byte from 0x80 up counts 1.
    if (text_escape_letter(c) != 0) return 2;
    return c < 0x20 ? 6 : 1;
}

// The set is spelled out, so the answer does not change with the locale as that of isspace can.
int text_is_white(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One chunk of the file of a stream in mode TEXT_STREAM_FILE.
int text_stream_read_chunk(TextStream *stream, const char **out) {
    LineBuffer *buffer = stream->buffer;
    line_buffer_reset(buffer);
    // One byte stays free for the closing 0: a buffer of 16384 bytes takes at most 16383 from the
    // file per call.
    size_t room = static_cast<size_t>(buffer->capacity - 1);
    size_t got = fread(buffer->buffer, 1, room, stream->file);
    buffer->buffer[got] = '\0';
    for (size_t i = 0; i < got; i++) {
        unsigned char c = static_cast<unsigned char>(buffer->buffer[i]);
        // Only printable ASCII and white space pass. A 0 byte is refused too, which is why strlen
        // in chunk_list_add sees a file chunk to its end. Byte 0xC3 becomes -61 as a signed byte
        // and is shown as U+ffffffc3.
        if ((c < 32 || c > 126) && !text_is_white(c)) {
            // Shown as a signed byte, as the format has always shown it.
            set_env_error(stream->env, ERR_INVALID_ARGUMENT, 1,
                          "File contain invalid character `U+%04x`",
                          static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))));
            line_buffer_reset(buffer);
            return ERR_INVALID_ARGUMENT;
        }
    }
    // A full read leaves the stream active even if the file ends exactly here. A file of 16383
    // bytes therefore takes two calls: the second reads 0 bytes, meets the end and gives an empty
    // chunk.
    if (got == room) {
        line_buffer_advance(buffer, static_cast<int64_t>(got));
        *out = buffer->buffer;
        return 0;
    }
    // A short read is accepted only at the end of the file. Otherwise the partial chunk is
    // dropped, and *out keeps the empty text that text_stream_next put there.
    if (ferror(stream->file) || !feof(stream->file)) {
        set_env_error(stream->env, ERR_FILE_READ, 1, "Error while reading file");
        line_buffer_reset(buffer);
        return ERR_FILE_READ;
    }
    line_buffer_advance(buffer, static_cast<int64_t>(got));
    // This last chunk still goes out; the new state ends the loop in text_stream_collect and makes
    // later calls return an empty text.
    stream->state = TEXT_STREAM_FINISHED;
    *out = buffer->buffer;
    return 0;
}

// The list of chunks KSMloadjson collects: each chunk a copy on the Env's
// allocator.
struct ChunkList {
    char **chunks;
    int64_t *sizes;
    int64_t count;
    int64_t capacity;
};

// Only the first count slots hold copies. The slots from there to capacity were never filled, so
// the loop must not run over them.
void chunk_list_free(Env *env, ChunkList *list) {
    for (int64_t i = 0; i < list->count; i++) env_free(env, list->chunks[i]);
    env_free(env, list->chunks);
    env_free(env, list->sizes);
    list->chunks = nullptr;
    list->sizes = nullptr;
    list->count = 0;
    list->capacity = 0;
}

int chunk_list_add(Env *env, ChunkList *list, const char *text) {
    if (list->count == list->capacity) {
        // The capacity goes 0, 16, 48, 112 and so on. list->capacity changes only after both
        // arrays were resized, so when the second resize fails it still names a size that both
        // arrays have.
        int64_t capacity = 2 * list->capacity + 16;
        KSM_TRY(env_array_resize(env, list->chunks, capacity));
        KSM_TRY(env_array_resize(env, list->sizes, capacity));
        list->capacity = capacity;
    }
    size_t size = strlen(text);
    char *copy = static_cast<char *>(env_malloc(env, size + 1));
    // count has not gone up yet, so after a failure chunk_list_free still sees finished entries
    // only.
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    memcpy(copy, text, size + 1);
    list->chunks[list->count] = copy;
    list->sizes[list->count] = static_cast<int64_t>(size);
    list->count++;
    return 0;
}

// Reads the whole stream and joins its chunks into one text on the C heap.
int text_stream_collect(Env *env, TextStream *stream, char **out) {
    // These locals are set before the first jump to cleanup, because C++ does not allow a goto
    // past an initialization into its scope.
    ChunkList list = {};
    int rc = 0;
    int64_t total = 0;
    int64_t at = 0;
    char *text = nullptr;
    while (stream->state == TEXT_STREAM_ACTIVE) {
        const char *chunk = nullptr;
        KSM_TRY_GOTO(text_stream_next(stream, &chunk));
        // Empty chunks, such as the one after a file that ends on a full chunk, add nothing to the
        // text and are not stored.
        if (chunk != nullptr && chunk[0] != '\0') KSM_TRY_GOTO(chunk_list_add(env, &list, chunk));
    }
    for (int64_t i = 0; i < list.count; i++) total += list.sizes[i];
    // The extra byte is for the closing 0, so an empty file gives an empty text and not a null
    // pointer. The memory comes from malloc because KSMloadjson hands it to its caller, outside
    // the Env's allocator.
    text = static_cast<char *>(malloc(static_cast<size_t>(total) + 1));
    if (text == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int64_t i = 0; i < list.count; i++) {
        memcpy(text + at, list.chunks[i], static_cast<size_t>(list.sizes[i]));
        at += list.sizes[i];
    }
    text[at] = '\0';
    *out = text;

cleanup:
    chunk_list_free(env, &list);
    return rc;
}

}  // namespace

int line_buffer_new(Env *env, LineBuffer **out) {
    if (env == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
    *out = nullptr;
    LineBuffer *buffer = static_cast<LineBuffer *>(env_calloc(env, 1, sizeof(LineBuffer)));
    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
    buffer->buffer = static_cast<char *>(env_malloc(env, LINE_BUFFER_INITIAL));
    if (buffer->buffer == nullptr) {
        env_free(env, buffer);
        return ERR_OUT_OF_MEMORY;
    }
    buffer->env = env;
    buffer->capacity = LINE_BUFFER_INITIAL;
    // The reset derives cursor and remaining from buffer and capacity, so it can only run once
    // both are set. It also writes the first 0 into memory that came uninitialized.
    line_buffer_reset(buffer);
    *out = buffer;
    return 0;
}

int line_buffer_free(LineBuffer **handle) {
    if (handle == nullptr || *handle == nullptr) return 0;
    LineBuffer *buffer = *handle;
    if (buffer->env == nullptr) return ERR_INVALID_ARGUMENT;
    Env *env = buffer->env;
    env_free(env, buffer->buffer);
    env_free(env, buffer);
    *handle = nullptr;
    return 0;
}

// Empties the text but keeps the memory, so a buffer that has grown keeps its size for the next
// text.
void line_buffer_reset(LineBuffer *buffer) {
    buffer->used = 0;
    buffer->cursor = buffer->buffer;
    buffer->remaining = buffer->capacity - 1;
    buffer->buffer[0] = '\0';
    buffer->buffer[buffer->capacity - 1] = '\0';
}

const char *line_buffer_text(const LineBuffer *buffer) { return buffer->buffer; }

int line_buffer_printf(LineBuffer *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf uses up its argument list, and the text may have to be formatted a second time, so
    // a copy is made before the first attempt.
    va_copy(again, args);
    // The + 1 adds the reserved last byte, where the closing 0 may go. With remaining at 5, a text
    // of 5 bytes fits exactly; one of 6 is cut off, needed is 6, and it is formatted again after
    // the buffer has grown.
    int needed = vsnprintf(buffer->cursor, static_cast<size_t>(buffer->remaining) + 1, format, args);
    va_end(args);
    int rc = 0;
    if (needed < 0) {
        buffer->cursor[0] = '\0';
        rc = ERR_INVALID_ARGUMENT;
    } else if (needed > buffer->remaining) {
        // The cut-off piece is dropped before growing, so if memory fails the buffer holds the
        // same text as before the call.
        buffer->cursor[0] = '\0';
        rc = line_buffer_reserve(buffer, needed);
        if (rc == 0) {
            vsnprintf(buffer->cursor, static_cast<size_t>(buffer->remaining) + 1, format, again);
        }
    }
    va_end(again);
    if (rc == 0) line_buffer_advance(buffer, needed);
    return rc;
}

int line_buffer_put_escaped(LineBuffer *buffer, const char *text) {
    if (text == nullptr) return 0;
    int64_t size = 0;
    // The first pass only adds up sizes, so the buffer grows at most once and no half-written text
    // is left when memory fails. The letter a, a newline and byte 0x01 need 1 + 2 + 6 = 9 bytes.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        size += text_escaped_size(*p);
    }
    KSM_TRY(line_buffer_reserve(buffer, size));
    char *at = buffer->cursor;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        char letter = text_escape_letter(*p);
        if (letter != 0) {
            *at++ = '\\';
            *at++ = letter;
        } else if (*p < 0x20) {
            // The size is 7 because snprintf adds a 0 after the six characters. The next character
            // overwrites that 0, or it lies where line_buffer_advance puts its own, so it stays
            // within the reserved room.
            snprintf(at, 7, "\\u%04x", static_cast<unsigned>(*p));
            at += 6;
        } else {
            *at++ = static_cast<char>(*p);
        }
    }
    line_buffer_advance(buffer, size);
    return 0;
}

int text_stream_new(Env *env, TextStream **out) {
    if (env == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
    *out = nullptr;
    TextStream *stream = static_cast<TextStream *>(env_calloc(env, 1, sizeof(TextStream)));
    if (stream == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(line_buffer_new(env, &stream->buffer));
    stream->env = env;
    stream->mode = TEXT_STREAM_FILE;
    stream->state = TEXT_STREAM_NEW;
    *out = stream;
    return 0;

cleanup:
    env_free(env, stream);
    return rc;
}

int text_stream_free(TextStream **handle) {
    if (handle == nullptr || *handle == nullptr) return 0;
    TextStream *stream = *handle;
    Env *env = stream->env;
    if (stream->mode == TEXT_STREAM_FILE && stream->file != nullptr) {
        int status = file_close_maybe_compressed(stream->file, stream->file_kind);
        // Cleared before status is looked at, so a second call after a failed close does not close
        // the file again but frees the rest.
        stream->file = nullptr;
        if (status != 0) {
            set_env_error(env, ERR_FILE_READ, 1, "System error %d at file close", status);
            return ERR_FILE_READ;
        }
    }
    line_buffer_free(&stream->buffer);
    env_free(env, stream);
    *handle = nullptr;
    return 0;
}

int text_stream_next(TextStream *stream, const char **out) {
    if (stream == nullptr || out == nullptr) return ERR_INVALID_ARGUMENT;
    *out = "";
    // A new or finished stream is not an error. Since the result is 0 and an empty text, a caller
    // has to look at state to learn whether more can come.
    if (stream->state != TEXT_STREAM_ACTIVE) return 0;
    if (stream->buffer == nullptr || stream->buffer->capacity <= 128) return ERR_INVALID_ARGUMENT;
    if (stream->mode == TEXT_STREAM_JSON) {
        if (stream->model == nullptr) {
            set_env_error(stream->env, ERR_INVALID_ARGUMENT, 1, "Not initialized stream");
            return ERR_INVALID_ARGUMENT;
        }
        return json_solution_next(stream, out);
    }
    if (stream->mode != TEXT_STREAM_FILE || stream->file == nullptr) {
        set_env_error(stream->env, ERR_INVALID_ARGUMENT, 1, "Not initialized stream");
        return ERR_INVALID_ARGUMENT;
    }
    return text_stream_read_chunk(stream, out);
}

namespace {

// Opens filename, plain or compressed, as the file the stream reads.
int text_stream_open_file(Env *env, TextStream *stream, const char *filename) {
    char explanation[COMPRESSED_ERROR_TEXT];
    char kind = 'f';
    FILE *file = file_open_maybe_compressed(filename, "r", &kind, explanation);
    if (file == nullptr) {
        if (explanation[0] != '\0') {
            set_env_error(env, ERR_FILE_READ, 1, "%s", explanation);
        } else {
            set_env_error(env, ERR_FILE_READ, 1, "Unable to open file %s", filename);
        }
        return ERR_FILE_READ;
    }
    stream->file = file;
    // The kind is kept beside the file because text_stream_free needs it for the close. After a
    // failed open both stay unset, and the stream can be freed with nothing to close.
    stream->file_kind = kind;
    stream->state = TEXT_STREAM_ACTIVE;
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMloadjson(KSMenv *env, const char *filename, char **buffP) {
    KSM_TRY(check_env(env));
    clear_error(env);
    LocaleGuard locale{};
    // The old value is put back at the end, so a call made from within another API call does not
    // clear the mark of the outer one.
    int outer_call = env->run.in_api_call;
    int rc = push_c_locale(env, &locale);
    // This can return directly: in_api_call is still unchanged, no stream exists, and the locale
    // that was not set must not be popped.
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    env->run.in_api_call = 1;

    TextStream *stream = nullptr;
    char *text = nullptr;
    // The caller passes the address of a null pointer; one that already holds something is
    // refused, not overwritten. As both cases end with a nonzero rc, the end of the function never
    // writes through a null buffP.
    if (buffP == nullptr || *buffP != nullptr) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Expected *buffP = NULL");
        KSM_TRY_GOTO(ERR_INVALID_ARGUMENT);
    }
    if (filename == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        KSM_TRY_GOTO(ERR_NULL_ARGUMENT);
    }
    KSM_TRY_GOTO(text_stream_new(env, &stream));
    KSM_TRY_GOTO(text_stream_open_file(env, stream, filename));
    KSM_TRY_GOTO(text_stream_collect(env, stream, &text));

cleanup:
    // Success and failure both pass here. If the close fails after a complete read, rc becomes an
    // error and the collected text is freed below.
    if (stream != nullptr) {
        int close_rc = text_stream_free(&stream);
        if (close_rc != 0) {
            // The file did not close cleanly: what was read is not trusted.
            // The first failure is the one reported: a step that failed
            // before keeps its code, else the close's stands.
            rc = rc != 0 ? rc : close_rc;
            // text_stream_free returned before it released these two, so they are freed by hand.
            line_buffer_free(&stream->buffer);
            env_free(env, stream);
        }
    }
    if (rc != 0) {
        // text is still null when a step before the join failed, which free accepts. *buffP is
        // left as it was.
        free(text);
        text = nullptr;
    } else {
        *buffP = text;
    }
    set_default_error_message(env, rc);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}
