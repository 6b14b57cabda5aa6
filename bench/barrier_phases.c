/*
 * Where a barrier run spends its time, read from outside through the public
 * interface: a host program that reads one model, applies the parameter
 * settings given as NAME=VALUE, optimizes it and prints one line of phase
 * times (seconds of the wall clock), taken at the log lines and barrier
 * iterations that a callback sees:
 *
 *   read    reading the model file
 *   order   from the start of optimize to the last "Ordering time" line
 *           (the barrier's set-up, its normal-matrix graph, the orderings)
 *   setup   from there to iteration 0 (symbolic factorization, statistics,
 *           the factor's scratch, the starting point)
 *   iter    from iteration 0 to the barrier's closing line
 *   xover   from that line to the end of optimize (crossover, clean-up)
 *
 * with the iterations, the factor's threads (the statistics line), the
 * status and the objective.  bench/barrier_threads.py runs it.
 *
 *   barrier_phases FILE Method=2 Threads=8
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kestrum_c.h"

struct Marks {
    double start;      /* optimize called */
    double order_end;  /* the last "Ordering time" line */
    double iter0;      /* the first barrier iteration */
    double bar_end;    /* "Barrier solved model" or "Barrier performed" */
    int iterations;
    int threads;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static int callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    struct Marks *m = (struct Marks *)usrdata;
    const double t = now();
    (void)model;
    if (where == CB_WHERE_BARRIER) {
        if (m->iter0 < 0.0) m->iter0 = t;
    } else if (where == CB_WHERE_MESSAGE) {
        char *text = NULL;
        if (KSMcbget(cbdata, where, CB_MESSAGE_TEXT, &text) != 0 || text == NULL) return 0;
        if (strncmp(text, "Ordering time", 13) == 0) m->order_end = t;
        if (strncmp(text, "Barrier solved model in ", 24) == 0 ||
            strncmp(text, "Barrier performed ", 18) == 0) {
            m->bar_end = t;
            sscanf(strchr(text, ' ') + 1, "%*[^0-9]%d", &m->iterations);
        }
        if (strncmp(text, " Threads    : ", 14) == 0) sscanf(text + 14, "%d", &m->threads);
    }
    return 0;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    struct Marks m = {0.0, -1.0, -1.0, -1.0, -1, -1};
    const char *file = NULL;
    double t0, t_read, t_end, obj = 0.0;
    int status = 0, i;

    if (KSMemptyenv(&env) != 0) return 1;
    /* The callback sees every log line; the console stays quiet. */
    KSMsetintparam(env, "LogToConsole", 0);
    for (i = 1; i < argc; i++) {
        char name[128];
        const char *eq = strchr(argv[i], '=');
        if (eq == NULL) {
            file = argv[i];
            continue;
        }
        if ((size_t)(eq - argv[i]) >= sizeof(name)) return 1;
        memcpy(name, argv[i], (size_t)(eq - argv[i]));
        name[eq - argv[i]] = '\0';
        if (KSMsetparam(env, name, eq + 1) != 0) {
            fprintf(stderr, "cannot set %s: %s\n", argv[i], KSMgeterrormsg(env));
            return 1;
        }
    }
    if (file == NULL || KSMstartenv(env) != 0) {
        fprintf(stderr, "usage: barrier_phases FILE [NAME=VALUE ...]\n");
        return 1;
    }
    t0 = now();
    if (KSMreadmodel(env, file, &model) != 0) {
        fprintf(stderr, "cannot read '%s': %s\n", file, KSMgeterrormsg(env));
        return 1;
    }
    t_read = now();
    KSMsetcallbackfunc(model, callback, &m);
    m.start = now();
    if (KSMoptimize(model) != 0) {
        fprintf(stderr, "optimize failed: %s\n", KSMgeterrormsg(env));
        return 1;
    }
    t_end = now();
    KSMgetintattr(model, "Status", &status);
    if (KSMgetdblattr(model, "ObjVal", &obj) != 0) obj = 0.0;
    if (m.order_end < 0.0) m.order_end = m.start;
    if (m.iter0 < 0.0) m.iter0 = m.order_end;
    if (m.bar_end < 0.0) m.bar_end = t_end;
    printf("phases read=%.6f order=%.6f setup=%.6f iter=%.6f xover=%.6f iterations=%d threads=%d "
           "status=%d objective=%.12g\n",
           t_read - t0, m.order_end - m.start, m.iter0 - m.order_end, m.bar_end - m.iter0,
           t_end - m.bar_end, m.iterations, m.threads, status, obj);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return 0;
}
