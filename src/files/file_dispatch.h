// Writing a model, its parameters or its results to a named file: the
// writer is chosen by the file's extension.
#pragma once

#include <cstddef>

struct Model;
struct WorkCounter;

// Room that file_search_model needs beyond the length of the name.
constexpr size_t FILE_SEARCH_APPEND_ROOM = 16;

// Results of file_search_model.
enum {
    FILE_SEARCH_NONE = 0,        // no candidate name exists
    FILE_SEARCH_FOUND = 1,       // the first candidate that exists can be read
    FILE_SEARCH_UNREADABLE = 2,  // the first candidate that exists cannot be read
};

// The model-file search of KSMreadmodel: tries the name itself and with
// each model extension (lower then upper case), each also with every
// compression suffix, in file-type table order.  The first name that
// exists (a folder does not count) ends the search: the next is tried only
// when a name does not exist, never because it cannot be read.  Only
// regular files are opened to see whether they can be read, so that a
// named pipe or a device is opened once, by its reader.  Writes the name found into `found` (size bytes, at least
// strlen(filename) + FILE_SEARCH_APPEND_ROOM) and its type code into
// *type; returns one of FILE_SEARCH_*.
int file_search_model(const char *filename, char *found, size_t size, int *type);

// Reads the data file `name` (or its compressed form) into the model, with
// the reader its extension selects, and applies the pending updates.  0 or
// an error code.
int file_read_dispatch(Model *model, const char *name);
// Writes the model (or what the name's extension selects) to name.  0 or
// an error code.
int file_write_dispatch(Model *model, const char *name);
// Writes the model, its parameters and its attributes under base name
// `base` (used by the dump parameter).  0 or an error code.
int write_model_files(Model *model, const char *base, WorkCounter *counter);
// The checks every model writer makes before it starts: clears *opened
// (when given), checks the model, and refuses a missing file name and a
// model without data.  `format` names the file
// format in the messages ("MPS", "LP").  0 or the error code recorded.
int file_write_preamble(Model *model, const char *filename, int *opened, const char *format);
