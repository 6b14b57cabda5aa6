/* The host of bench/tune_check.py, through the public interface only.

     tune_host tune FILE SECONDS PRMDIR [TuneJobs [WorkerPool]]
       tunes the model for SECONDS (one thread per run), prints the tuning
       log, and writes the baseline (result 0) as PRMDIR/baseline.prm and
       the best improved set (result 1, when there is one) as
       PRMDIR/improved.prm;
     tune_host run FILE PRM SEED TIMELIMIT
       solves the model once with the parameter file and Seed, and prints
       "RESULT status runtime objective". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrum_c.h"

static int fail(KSMenv *env, const char *what, int rc) {
    fprintf(stderr, "%s failed (%d): %s\n", what, rc, env != NULL ? KSMgeterrormsg(env) : "");
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: tune_host tune FILE SECONDS PRMDIR [jobs [pool]] | run FILE PRM SEED LIMIT\n");
        return 2;
    }
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    int rc = KSMemptyenv(&env);
    if (rc != 0) return fail(env, "KSMemptyenv", rc);
    KSMsetintparam(env, "OutputFlag", strcmp(argv[1], "tune") == 0 ? 1 : 0);
    if ((rc = KSMstartenv(env)) != 0) return fail(env, "KSMstartenv", rc);
    if ((rc = KSMreadmodel(env, argv[2], &model)) != 0) return fail(env, "KSMreadmodel", rc);
    KSMenv *menv = KSMgetenv(model);
    KSMsetintparam(menv, "Threads", 1);
    if (strcmp(argv[1], "tune") == 0) {
        char path[4096];
        KSMsetdblparam(menv, "TuneTimeLimit", atof(argv[3]));
        KSMsetintparam(menv, "TuneOutput", 1);
        if (argc > 5) KSMsetintparam(menv, "TuneJobs", atoi(argv[5]));
        if (argc > 6) KSMsetstrparam(menv, "WorkerPool", argv[6]);
        if ((rc = KSMtunemodel(model)) != 0) return fail(menv, "KSMtunemodel", rc);
        int count = 0;
        KSMgetintattr(model, "TuneResultCount", &count);
        printf("RESULTS %d\n", count);
        snprintf(path, sizeof path, "%s/baseline.prm", argv[4]);
        if (count > 0 && (rc = KSMwritetuneparamset(model, path, 0)) != 0)
            return fail(menv, "KSMwritetuneparamset", rc);
        snprintf(path, sizeof path, "%s/improved.prm", argv[4]);
        if (count > 1 && (rc = KSMwritetuneparamset(model, path, 1)) != 0)
            return fail(menv, "KSMwritetuneparamset", rc);
    } else {
        if (argc < 6) return 2;
        if ((rc = KSMreadparams(menv, argv[3])) != 0) return fail(menv, "KSMreadparams", rc);
        KSMsetintparam(menv, "Threads", 1);
        KSMsetintparam(menv, "Seed", atoi(argv[4]));
        KSMsetdblparam(menv, "TimeLimit", atof(argv[5]));
        if ((rc = KSMoptimize(model)) != 0) return fail(menv, "KSMoptimize", rc);
        int status = 0;
        double runtime = 0, obj = 1e100;
        KSMgetintattr(model, "Status", &status);
        KSMgetdblattr(model, "Runtime", &runtime);
        KSMgetdblattr(model, "ObjVal", &obj);
        printf("RESULT %d %.6f %.10g\n", status, runtime, obj);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    return 0;
}
