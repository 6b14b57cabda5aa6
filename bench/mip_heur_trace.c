/*
 * One MIP solve through the public interface, traced from its callback for
 * bench/mip_heuristics_compare.py: reads the model file, applies the
 * settings given as NAME=VALUE and optimizes it, recording
 *
 *   sol: SECONDS WORK OBJECTIVE       every new solution (MIPSOL)
 *   root: SECONDS WORK INCUMBENT BOUND  the first MIP progress report
 *                                     after the root (explored nodes >= 1)
 *   budget: INCUMBENT BOUND           the first MIP progress report at or
 *                                     past --budget=W work units
 *
 * and finally the status, objective, bound, explored nodes, the run's
 * seconds and work (in full, so that two runs can be compared exactly) and
 * its simplex iterations.  Seconds and work are the solver's own (CB_RUNTIME,
 * the work of the callback's where code, in work units).  1e100 stands
 * for "none".
 *
 * --start=MST reads a MIP start file after the model; --write=MST writes
 * the final solution as a MIP start file (nothing when there is none).
 *
 *   mip_heur_trace FILE [--budget=W] [--start=MST] [--write=MST] [NAME=VALUE ...]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_settings.h"
#include "kestrum_c.h"

typedef struct {
    double budget;
    int root_seen;
    int budget_seen;
} Trace;

static int trace_cb(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    Trace *t = (Trace *)usrdata;
    double now = 0.0, work = 0.0;
    (void)model;
    if (where == CB_WHERE_MIPSOL) {
        double obj = 1e100;
        KSMcbget(cbdata, where, CB_RUNTIME, &now);
        KSMcbget(cbdata, where, CB_MIPSOL_WORK, &work);
        work *= 1e-9; /* raw counter units to work units */
        KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj);
        printf("sol: %.6f %.6f %.12g\n", now, work, obj);
    } else if (where == CB_WHERE_MIP) {
        double nodes = 0.0, best = 1e100, bound = -1e100;
        KSMcbget(cbdata, where, CB_RUNTIME, &now);
        KSMcbget(cbdata, where, CB_MIP_WORK, &work);
        work *= 1e-9;
        KSMcbget(cbdata, where, CB_MIP_NODES, &nodes);
        KSMcbget(cbdata, where, CB_MIP_BEST_OBJ, &best);
        KSMcbget(cbdata, where, CB_MIP_BEST_BOUND, &bound);
        if (!t->root_seen && nodes >= 1.0) {
            t->root_seen = 1;
            printf("root: %.6f %.6f %.12g %.12g\n", now, work, best, bound);
        }
        if (!t->budget_seen && work >= t->budget) {
            t->budget_seen = 1;
            printf("budget: %.12g %.12g\n", best, bound);
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    const char *filename = NULL;
    const char *start_file = NULL;
    const char *write_file = NULL;
    Trace trace = {1e100, 0, 0};
    int i, rc = 1, status = 0;
    double obj = 1e100, bound = -1e100, nodes = 0.0, runtime = 0.0, work = 0.0, iterations = 0.0;

    if (KSMemptyenv(&env)) {
        fprintf(stderr, "cannot create an environment\n");
        return 1;
    }
    if (KSMsetintparam(env, "OutputFlag", 0)) goto done;
    for (i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--budget=", 9) == 0) {
            trace.budget = atof(argv[i] + 9);
        } else if (strncmp(argv[i], "--start=", 8) == 0) {
            start_file = argv[i] + 8;
        } else if (strncmp(argv[i], "--write=", 8) == 0) {
            write_file = argv[i] + 8;
        } else if (strchr(argv[i], '=') != NULL) {
            if (apply_setting(env, argv[i])) goto done;
        } else if (filename == NULL) {
            filename = argv[i];
        } else {
            fprintf(stderr, "only one model file may be given, got '%s'\n", argv[i]);
            goto done;
        }
    }
    if (filename == NULL) {
        fprintf(stderr, "usage: %s FILE [--budget=W] [--start=MST] [--write=MST] [NAME=VALUE ...]\n",
                argv[0]);
        goto done;
    }
    if (KSMstartenv(env)) {
        fprintf(stderr, "cannot start the environment: %s\n", KSMgeterrormsg(env));
        goto done;
    }
    if (KSMreadmodel(env, filename, &model)) {
        fprintf(stderr, "cannot read '%s': %s\n", filename, KSMgeterrormsg(env));
        goto done;
    }
    if (start_file != NULL && KSMread(model, start_file)) {
        fprintf(stderr, "cannot read '%s': %s\n", start_file, KSMgeterrormsg(env));
        goto done;
    }
    if (KSMsetcallbackfunc(model, trace_cb, &trace) || KSMoptimize(model)) {
        fprintf(stderr, "optimize failed: %s\n", KSMgeterrormsg(env));
        goto done;
    }
    KSMgetintattr(model, "Status", &status);
    KSMgetdblattr(model, "ObjVal", &obj);
    KSMgetdblattr(model, "ObjBound", &bound);
    KSMgetdblattr(model, "NodeCount", &nodes);
    KSMgetdblattr(model, "Runtime", &runtime);
    KSMgetdblattr(model, "Work", &work);
    KSMgetdblattr(model, "IterCount", &iterations);
    if (write_file != NULL && obj < 1e100 && KSMwrite(model, write_file)) {
        fprintf(stderr, "cannot write '%s': %s\n", write_file, KSMgeterrormsg(env));
        goto done;
    }
    printf("status: %d\nobjective: %.12g\nbound: %.12g\nnodes: %.0f\nseconds: %.6f\nwork: %.17g\n"
           "iterations: %.0f\n",
           status, obj, bound, nodes, runtime, work, iterations);
    rc = 0;
done:
    KSMfreemodel(model);
    KSMfreeenv(env);
    return rc;
}
