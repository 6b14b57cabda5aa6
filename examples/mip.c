/*
 * Example host program for a mixed-integer model: reads the model file
 * given on the command line, sets a time limit, optimizes with a callback
 * that prints every new incumbent as the search finds it, and prints the
 * outcome: Status, SolCount, ObjVal, ObjBound, MIPGap, NodeCount and the
 * variables whose value is not zero.
 *
 *   ksm_mip MODELFILE [SECONDS]        (SECONDS: the TimeLimit, default 60)
 *   ksm_mip /path/to/p0033.mps.gz 10
 *
 * A run that stops at its limit may end with no solution at all: SolCount
 * tells whether there is a point, and only then are ObjVal and X read (after
 * a limit with no solution ObjVal reads 1e100, with no error).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrum_c.h"

/* Called by the search at its progress points; prints a line at each new
 * incumbent (where CB_WHERE_MIPSOL), numbered by the counter usrdata points
 * at.  Returns 0 to let the search go on. */
static int report_incumbent(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    int *found = (int *)usrdata;
    double obj = 0.0, bound = 0.0, nodes = 0.0, runtime = 0.0;
    (void)model;
    if (where != CB_WHERE_MIPSOL) return 0;
    if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj) != 0 ||
        KSMcbget(cbdata, where, CB_MIPSOL_BEST_BOUND, &bound) != 0 ||
        KSMcbget(cbdata, where, CB_MIPSOL_NODES, &nodes) != 0 ||
        KSMcbget(cbdata, where, CB_RUNTIME, &runtime) != 0)
        return 0; /* nothing to print; the search goes on */
    *found += 1;
    printf("Incumbent %d: objective %.10g, bound %.10g, node %.0f, %.2f s\n", *found, obj, bound,
           nodes, runtime);
    fflush(stdout);
    return 0;
}

/* Prints a double attribute, or why it cannot be read. */
static void print_dbl_attr(KSMmodel *model, const char *name) {
    double value = 0.0;
    int rc = KSMgetdblattr(model, name, &value);
    if (rc == 0)
        printf("%s: %.10g\n", name, value);
    else
        printf("%s: none (%d: %s)\n", name, rc, KSMgetmerrormsg(model));
}

/* Prints the variables whose value in the solution is not zero. */
static int print_solution(KSMmodel *model) {
    int n = 0, j, rc;
    double *x;
    if ((rc = KSMgetintattr(model, "NumVars", &n)) != 0) return rc;
    x = (double *)malloc(sizeof(double) * (size_t)(n > 0 ? n : 1));
    if (x == NULL) return KSM_ERROR_OUT_OF_MEMORY;
    rc = n > 0 ? KSMgetdblattrarray(model, "X", 0, n, x) : 0;
    for (j = 0; rc == 0 && j < n; j++) {
        char *name = NULL;
        if (fabs(x[j]) < 1e-9) continue;
        /* The name belongs to the model: it is not freed here. */
        if (KSMgetstrattrelement(model, "VarName", j, &name) != 0 || name == NULL)
            printf("  x[%d] = %.10g\n", j, x[j]);
        else
            printf("  %s = %.10g\n", name, x[j]);
    }
    free(x);
    return rc;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    double seconds = 60.0;
    int rc, status = 0, solcount = 0, found = 0;
    double nodes = 0.0;

    if (argc < 2 || argc > 3 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage: %s MODELFILE [SECONDS]\n"
               "  solves MODELFILE (.mps, .lp, .opb, also compressed) within SECONDS\n"
               "  (default 60) and prints each incumbent and the outcome\n",
               argc > 0 ? argv[0] : "ksm_mip");
        return argc < 2 || argc > 3 ? 2 : 0;
    }
    if (argc == 3) {
        char *end = NULL;
        seconds = strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(seconds >= 0.0)) {
            fprintf(stderr, "SECONDS must be a number of seconds, got '%s'\n", argv[2]);
            return 2;
        }
    }

    rc = KSMemptyenv(&env);
    if (rc == 0) rc = KSMsetintparam(env, "OutputFlag", 0);
    if (rc == 0) rc = KSMstartenv(env);
    if (rc) {
        fprintf(stderr, "cannot start an environment: %d %s\n", rc, KSMgeterrormsg(env));
        KSMfreeenv(env);
        return 1;
    }
    rc = KSMreadmodel(env, argv[1], &model);
    if (rc) {
        fprintf(stderr, "cannot read '%s': %d %s\n", argv[1], rc, KSMgeterrormsg(env));
        KSMfreeenv(env);
        return 1;
    }
    /* The model works on its own copy of the parameters: the limit is set
     * on the model's environment. */
    rc = KSMsetdblparam(KSMgetenv(model), "TimeLimit", seconds);
    if (rc == 0) rc = KSMsetcallbackfunc(model, report_incumbent, &found);
    if (rc == 0) rc = KSMoptimize(model);
    if (rc) {
        fprintf(stderr, "optimize failed: %d %s\n", rc, KSMgetmerrormsg(model));
        KSMfreemodel(model);
        KSMfreeenv(env);
        return 1;
    }

    KSMgetintattr(model, "Status", &status);
    KSMgetintattr(model, "SolCount", &solcount);
    printf("Status: %d%s\n", status,
           status == KSM_OPTIMAL      ? " (optimal)"
           : status == KSM_TIME_LIMIT ? " (time limit)"
           : status == KSM_INFEASIBLE ? " (infeasible)"
                                      : "");
    printf("SolCount: %d\n", solcount);
    /* ObjVal and X describe a point only when there is one. */
    if (solcount > 0)
        print_dbl_attr(model, "ObjVal");
    else
        printf("ObjVal: no solution\n");
    print_dbl_attr(model, "ObjBound");
    print_dbl_attr(model, "MIPGap");
    if (KSMgetdblattr(model, "NodeCount", &nodes) == 0) printf("NodeCount: %.0f\n", nodes);
    if (solcount > 0) {
        printf("Nonzero values:\n");
        rc = print_solution(model);
        if (rc) fprintf(stderr, "cannot read the solution: %d %s\n", rc, KSMgetmerrormsg(model));
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    return rc ? 1 : 0;
}
