// Writing a model, its parameters or its results to a named file: the
// writer is chosen by the file's extension.
#pragma once

struct Model;
struct WorkCounter;

// Writes the model (or what the name's extension selects) to name.  0 or
// an error code.
int file_write_dispatch(Model *model, const char *name);
// Writes the model, its parameters and its attributes under base name
// `base` (used by the dump parameter).  0 or an error code.
int write_model_files(Model *model, const char *base, WorkCounter *counter);
