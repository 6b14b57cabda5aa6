// Writing a model, its parameters or its results to a named file: the
// writer is chosen by the file's extension.
#pragma once

#include <cstddef>

struct Model;
struct WorkCounter;

// Room that file_search_model needs beyond the length of the name.
constexpr size_t FILE_SEARCH_APPEND_ROOM = 16;

// The model-file search of KSMreadmodel: tries the name itself and with
// each model extension (lower then upper case), each also with every
// compression suffix, in file-type table order.  On success writes the name
// found into `found` (size bytes, at least strlen(filename) +
// FILE_SEARCH_APPEND_ROOM), its type code into *type, and returns 1.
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
// (when given), checks the model, and refuses a missing file name, a model
// without data and nonlinear function constraints.  `format` names the file
// format in the messages ("MPS", "LP").  0 or the error code recorded.
int file_write_preamble(Model *model, const char *filename, int *opened, const char *format);
