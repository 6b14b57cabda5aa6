// The log: console, log file, user callback (where 6) and log callback.
#pragma once

struct Env;

void log_printf(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_file_open(Env *env, const char *filename, const char *banner_label, int banner);
int open_worker_log(Env *parent, Env *worker, const char *base_name, int index,
                    const char *banner_label);
void debug_printf(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
