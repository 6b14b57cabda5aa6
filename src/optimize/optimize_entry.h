// Helpers shared by the files of the optimize entry points.
#pragma once

struct Env;

// Logs the "Kestrum Optimizer version ..." line alone (the batch entry
// prints it without the rest of the banner).
void optimize_print_version_line(Env *env);

// What a probe of the test hooks (EnvTestHooks::optimize_probe) returns to
// let the run go on.
constexpr int OPTIMIZE_PROBE_CONTINUE = -1;
