// Opening model and data files that may be compressed.  A name ending in a
// compression suffix is read or written through zlib (.gz) or an external
// program on a pipe; any other name is opened directly.  Output goes to a
// temporary name in the target's folder and replaces the target only when
// the stream is closed successfully; a target the user may not write is
// never replaced.
#pragma once

#include <cstdarg>
#include <cstdio>

// Size of the error text buffer that file_open_maybe_compressed fills.
constexpr int COMPRESSED_ERROR_TEXT = 512;

// Longest accepted file name is one less than this.
constexpr int COMPRESSED_MAX_NAME = 2048;

enum {
    COMPRESSION_NONE = 0,
    COMPRESSION_GZIP = 1,
    COMPRESSION_BZIP2 = 2,
    COMPRESSION_ZIP = 3,
    COMPRESSION_7Z = 4,
    COMPRESSION_RAR = 5,
    COMPRESSION_XZ = 6,
};

// Opens `name` for reading (mode beginning with 'r') or writing.  Sets *kind
// to 'f' for a plain file or 'p' for a compressed stream.  Only names that
// end in a lower-case suffix (.gz, .bz2, .zip, .7z, .rar, .xz) are
// compressed.  A directory is never opened, nor, for writing, an existing
// file the user may not write ("Permission denied" in error_text).
// Returns null on failure; error_text (COMPRESSED_ERROR_TEXT bytes) then
// holds an explanation, or stays empty when there is nothing to add.
FILE *file_open_maybe_compressed(const char *name, const char *mode, char *kind,
                                 char *error_text);

// Formatted output into a stream of kind 'p'.  A program that has ended
// makes the write fail instead of raising SIGPIPE in the host.
void compressed_pipe_vprintf(FILE *file, const char *format, va_list args);

// Closes a stream from file_open_maybe_compressed.  For a pipe: waits for the
// program and returns its wait status (0 when it succeeded), -1 when the
// stream could not be flushed, the program could not be reaped or had to be
// stopped because it stalled.  For a plain file: the result of fclose.  An
// output stream that closed successfully then replaces the target (-1 when
// that fails, or when the user may no longer write the target); one that
// failed leaves the target as it was.  0 for a null stream or an unknown
// kind.
int file_close_maybe_compressed(FILE *file, char kind);

// Closes a stream opened for reading once its reader has taken what it
// needs.  A compressed stream is first read to its end, so that zlib or
// the program checks the whole of it (the gzip trailer's CRC32 and length,
// the checks of an xz stream): data cut short or damaged then fail the
// close also where the reader stopped before the end.  Readers call it
// after a successful read; a failed read closes with
// file_close_maybe_compressed and does not pay for the rest.  The status
// as file_close_maybe_compressed reports it, or -1 when the rest of the
// stream could not be read.
int file_close_read_to_end(FILE *file, char kind);

// Closes an output stream of file_open_maybe_compressed without keeping
// what was written: the target name keeps its previous content (or stays
// absent).  Writers call it when they fail.  0, or -1 when the stream could
// not be closed.
int file_discard_maybe_compressed(FILE *file, char kind);

// How long, in seconds, a compression program that writes a file may go
// without taking any input or adding to its output before it is stopped and
// its stream fails (also how long any program may take to end once its
// stream is closed, when it adds nothing to an output).  Generous: a
// program that works does one of these far more often.
constexpr int COMPRESSED_STALL_SECONDS = 600;

// file_open_maybe_compressed with that bound set to stall_seconds (0 stops
// a program as soon as it is found not to progress, as tests of programs
// that never do need).
FILE *file_open_with_stall_limit(const char *name, const char *mode, char *kind,
                                 int stall_seconds, char *error_text);

// Looks for a 7-Zip command-line program ("7zzs", "7za", "7zz", "7z", in
// this order) on the search path and writes the bare name of the first one
// found into name_out (at least 8 bytes; empty when none).  1 when found.
int find_7zip_tool(char *name_out);

// 1..6 (COMPRESSION_GZIP..COMPRESSION_XZ) when the name ends, without regard
// to case, in ".gz", ".bz2", ".zip", ".7z", ".rar" or ".xz"; else 0.
int compression_suffix_index(const char *name);
