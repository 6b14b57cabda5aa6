// OutFile: the output stream of every file writer.  The writer prints text
// without knowing where it goes: a local file, a pipe into a compression
// program, the connection back to the client when the writer runs in a
// remote worker, or the gzip upload stream of a batch submission.
#pragma once

#include <cstdint>
#include <cstdio>

struct Env;
struct RemoteConnection;
struct UploadStream;

enum : uint8_t {
    OUTFILE_PLAIN = 'f',   // local file
    OUTFILE_PIPE = 'p',    // pipe into an external compression program
    OUTFILE_REMOTE = 's',  // connection back to the client of a remote worker
    OUTFILE_UPLOAD = 'm',  // gzip upload stream of a batch submission
};

struct OutFile {
    uint8_t kind;
    FILE *file;                // kinds 'f' and 'p'
    RemoteConnection *remote;  // kind 's'
    UploadStream *upload;      // kind 'm'
};

// Opens an output stream on `name` for env (a model's writers pass the
// model's Env).  Returns null on failure with the error recorded on env.
OutFile *outfile_open(Env *env, const char *name);

// Formatted output.  Errors are recorded in the destination, not returned.
void outfile_printf(OutFile *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Closes and frees the stream: 0, or the failure status of closing a local
// file or pipe.  A local stream that met a write error is discarded (the
// target keeps its previous content) and gives -1.  A null stream gives 0.
int outfile_close(Env *env, OutFile *out);
// Closes and frees the stream without keeping what was written: a local
// target keeps its previous content.  A null stream is ignored.
void outfile_discard(Env *env, OutFile *out);
