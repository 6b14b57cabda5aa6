/* The clock and the root-relaxation log watch of the bench drivers that
   report the root bound of a MIP search. */
#ifndef KESTRUM_BENCH_ROOT_LOG_H
#define KESTRUM_BENCH_ROOT_LOG_H

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bench_clock.h"

/* The root relaxation's objective, from the log. */
typedef struct {
    double root;
    int have_root;
} LogWatch;

static inline void watch_log(const char *message, void *logdata) {
    LogWatch *w = (LogWatch *)logdata;
    const char *at = strstr(message, "Root relaxation: objective ");
    if (at != NULL && !w->have_root &&
        sscanf(at + strlen("Root relaxation: objective "), "%lf", &w->root) == 1)
        w->have_root = 1;
}

#endif
