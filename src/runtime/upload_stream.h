// UploadStream: joins the library's file writers to the chunked upload of a
// batch submission without writing to disk.  A writer thread runs the
// stream's writer body (the batch interface's: it writes the model, its
// parameters or its attributes under the current file name) while the
// environment routes every file it opens into the stream; the text is
// gzip-compressed on the fly into a 64 KiB window, and the HTTP transfer's
// read callback hands the window out.  Each file becomes its own gzip
// member.
//
// Two threads share the stream and hand over by the state word: the writer
// compresses only while the state is UPLOAD_WRITING, the reader only while
// the writer waits (UPLOAD_WINDOW_FULL) or has finished
// (UPLOAD_WRITER_DONE).
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>

struct Env;
struct OsThread;

enum UploadState : int {
    UPLOAD_IDLE = 0,         // no writer for the current file yet
    UPLOAD_WINDOW_FULL = 1,  // the window is full; the writer waits
    UPLOAD_WRITING = 2,      // the writer produces and compresses text
    UPLOAD_WRITER_DONE = 3,  // the writer closed its file; the reader ends the member
    UPLOAD_END = 4,          // every compressed byte has been handed out
    UPLOAD_FAILED = 5,       // failed; error holds why
};

constexpr size_t UPLOAD_BUFFER = 65536;

struct UploadStream {
    Env *env;
    void *model;
    // The writer thread's body: writes the file `name` of model through the
    // library's writers; 0 or an error code.
    int (*write_file)(void *model, const char *name);
    char file_name[512];
    unsigned char input[UPLOAD_BUFFER];  // text not yet given to the compressor
    size_t pending;
    unsigned char window[UPLOAD_BUFFER];  // compressed bytes not yet handed out
    size_t window_size;                   // W: window bytes given to the compressor
    char line[UPLOAD_BUFFER];             // the writer's formatting buffer
    int error;
    OsThread *writer;
    z_stream deflate;
    int deflate_ready;
    int member_ended;  // the compressor ended the current gzip member
    std::atomic<int> state;
};

// Allocates the stream (the environment's allocator) and sets up the
// compressor (level 7, gzip wrapper, 32 KiB window, memory level 9).
// 0, 10001, or 10003 (with "Zlib error" on env).
int upload_stream_create(Env *env, void *model, int (*write_file)(void *model, const char *name),
                         UploadStream **out);
// Joins the writer thread, ends the compressor, frees the stream and clears
// the pointer.  A null pointer is ignored.
void upload_stream_free(Env *env, UploadStream **stream);
// Names the next file (at most 511 characters; 10003 otherwise) and returns
// the stream to UPLOAD_IDLE, after joining the previous file's writer.
int upload_stream_set_file(UploadStream *stream, const char *name);
// The error of the current file: 0 unless the stream failed.
int upload_stream_error(const UploadStream *stream);

// The read callback of the upload: fills buffer with at most size * count
// compressed bytes; 0 at the end of the file (or after a failure, whose code
// upload_stream_error gives).
size_t upload_stream_read(char *buffer, size_t size, size_t count, void *stream);

// The writer side, used by the file writers' output of the upload kind on
// the writer thread: open starts a gzip member, each write appends
// formatted text, close ends the file.
void upload_stream_open_file(UploadStream *stream);
void upload_stream_vprintf(UploadStream *stream, const char *format, va_list args);
void upload_stream_close_file(UploadStream *stream);
