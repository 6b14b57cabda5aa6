// The log: console, log file, user callback (where 6), log callback and,
// in a remote worker process, the client.  KSMmsg is declared in kestrum_c.h.
#pragma once

struct Env;

void log_printf(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same as if OutputFlag were 1, whatever it holds: for a line that a
// diagnostic switch asks for even while the output is off.
void log_printf_output_on(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same as log_printf, except that the line does not reach the log callback: for lines
// printed while a user callback runs, whose log callback it would re-enter.
void log_printf_no_log_callback(Env *env, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Opens (appending), records or, for a null or empty name, closes the Env's
// log file; banner_label is the host interface's name or null.
int log_file_open(Env *env, const char *filename, const char *banner_label, int banner);
// Gives the Env of concurrent worker `index` a log file of its own, named
// by the base name followed by the index; the worker is silent otherwise.
int open_worker_log(Env *parent, Env *worker, const char *base_name, int index,
                    const char *banner_label);
