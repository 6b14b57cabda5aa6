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

// Gives the child Env of `model` that takes the next section of a settings
// file of the concurrent or multi-objective kind: a new child appended after
// the existing ones.  *number becomes the number of children of the kind,
// this one included.  10001 when none can be made.  The model supplies it
// (model/model_settings.cpp).
using SettingsModelChild = int (*)(Model *model, int kind, Env **child, int *number);

// Reads a settings file: one new child Env of `kind` per section.  model and
// model_child serve the concurrent and multi-objective kinds, env the
// others.
int read_settings_file(Env *env, Model *model, SettingsModelChild model_child, int kind,
                       const char *filename);

// read_settings_file for an exported reader: under the C locale, with the
// message for a missing file name and the default error message on failure.
int settings_read_exported(Env *env, Model *model, SettingsModelChild model_child, int kind,
                           const char *filename);
