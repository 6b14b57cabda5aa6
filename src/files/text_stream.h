// Chunked text: a growing text buffer appended to with printf-style
// formats (LineBuffer), and a source of text chunks of about 16 KiB that
// either reads a file or runs the JSON solution generator (TextStream).
// KSMloadjson, which reads a whole text file into one buffer, is built on
// them.
#pragma once

#include <cstdint>
#include <cstdio>

struct Env;
struct Model;

// Capacity of a new LineBuffer; also the chunk size of a TextStream.
constexpr int64_t LINE_BUFFER_INITIAL = 16384;
// Scratch area of line_buffer_put_escaped: texts whose escaped form is
// longer are escaped in a temporary area of their own.
constexpr int64_t LINE_BUFFER_ESCAPE_AREA = 20488;

// A growing text.  The last byte of buffer is always 0, so the text is
// always terminated.  Memory comes from env's allocator.
struct LineBuffer {
    Env *env;
    int64_t used;       // bytes of text
    int64_t remaining;  // room left before the last byte
    char *cursor;       // where the next text goes (buffer + used)
    int64_t capacity;   // bytes of buffer
    char *buffer;
};

enum { TEXT_STREAM_FILE = 0, TEXT_STREAM_JSON = 2 };
enum { TEXT_STREAM_NEW = 0, TEXT_STREAM_ACTIVE = 1, TEXT_STREAM_FINISHED = 2 };

struct TextStream {
    Env *env;
    FILE *file;           // source in mode TEXT_STREAM_FILE; owned and closed by the stream
    Model *model;         // source in mode TEXT_STREAM_JSON
    uint8_t mode;         // TEXT_STREAM_FILE or TEXT_STREAM_JSON
    char file_kind;       // 'f' or 'p', as file_open_maybe_compressed set it
    int32_t state;        // TEXT_STREAM_NEW, _ACTIVE or _FINISHED
    int32_t section;      // generator section, 0 to 4
    int64_t resume_index; // generator: next element of the section
    LineBuffer *buffer;
};

// 10003 without env or out, 10001 when memory fails, else 0.
int line_buffer_new(Env *env, LineBuffer **out);
// Frees the buffer and clears *handle; 10003 when the buffer has no env.
int line_buffer_free(LineBuffer **handle);
void line_buffer_reset(LineBuffer *buffer);
const char *line_buffer_text(const LineBuffer *buffer);
// Appends formatted text, growing the buffer as needed.  0 or 10001.
int line_buffer_printf(LineBuffer *buffer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends text with JSON string escapes.  0 or 10001.
int line_buffer_put_escaped(LineBuffer *buffer, const char *text);

// A new stream (state TEXT_STREAM_NEW, mode TEXT_STREAM_FILE, no source)
// with a new LineBuffer.  The caller sets the source (file and file_kind,
// or mode TEXT_STREAM_JSON and model) and the state TEXT_STREAM_ACTIVE.
int text_stream_new(Env *env, TextStream **out);
// Closes an owned file and frees everything, clearing *handle.  When the
// file fails to close: "System error %d at file close", 10012, and the
// stream stays in place (its file is gone).
int text_stream_free(TextStream **handle);
// The next chunk in *out (an empty text when the stream is not active).
// The text lives in the stream's buffer until the next call.
int text_stream_next(TextStream *stream, const char **out);

// The JSON solution generator (json_solution.cpp): the next chunk of a
// stream in mode TEXT_STREAM_JSON.
int json_solution_next(TextStream *stream, const char **out);
