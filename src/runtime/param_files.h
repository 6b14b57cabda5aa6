// Parameter files (.prm), settings files with one parameter set per child
// Env, and the JSON file of parameter values that tuning tries.
#pragma once

#include <cstdio>

struct Env;
struct Model;
struct OutFile;

enum {
    SETTINGS_CONCURRENT = 0,
    SETTINGS_MULTIOBJ = 1,
    SETTINGS_TUNE_BASE = 2,
    SETTINGS_TUNE_IGNORE = 3,
};

// Writes the non-default parameters of env to `filename` (no Env check, no
// locale switch).  *opened becomes 1 once the file could be opened.
int write_param_file(Env *env, const char *filename, int *opened);

// Writes the non-default parameters of env to `file`, or to the log of
// log_env when file is null.  include_locked 0 leaves out the parameters that
// are locked after the start.  values, when given, is indexed by parameter
// entry and used in place of env's own values.
void write_params(Env *env, Env *log_env, OutFile *file, int include_locked,
                  const double *values);

// Opens `filename` (compressed names through their program) and applies its
// settings to env.  Unknown names and settings that fail are logged and
// skipped.  10003 when the file cannot be opened, 10012 when closing fails.
// This is what the start of an Env uses for kestrum.env.
int read_param_file(Env *env, const char *filename);

// The line reader of every parameter text format.  section_count and at_end
// are null for plain parameter files; for settings files they carry the
// number of lines counted so far and whether the file is exhausted.
int read_params_stream(Env *env, FILE *file, const char *filename, int *section_count,
                       int *at_end);

// Reads a settings file: one new child Env of `kind` per section.  model is
// used for the concurrent and multi-objective kinds, env for the others.
int read_settings_file(Env *env, Model *model, int kind, const char *filename);
