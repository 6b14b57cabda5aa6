/*
 * Presolve of one model through the public interface: reads the model
 * file, applies the parameter settings given as NAME=VALUE, runs
 * KSMpresolvemodel several times (--repeat=N, default 3) and prints the
 * sizes of the model and of the presolved model and the best wall time of
 * one presolve call (reading the file is not timed).  With --write=OUT the
 * presolved model of the last call is written to OUT (its format from the
 * suffix), for a peer solver to solve.  The output is line by line
 * "key: value", for bench/presolve_compare.py.
 *
 *   presolve_sizes FILE [--repeat=N] [--write=OUT] [NAME=VALUE ...]
 *
 * A model that presolve proves infeasible or unbounded has no presolved
 * model: "presolved: none".  The log is off unless OutputFlag=1 is given.
 */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_clock.h"
#include "bench_settings.h"
#include "kestrum_c.h"

/* Rows, columns and nonzeros of a model; 0 on success. */
static int model_sizes(KSMmodel *model, int *rows, int *cols, int *nnz) {
    if (KSMgetintattr(model, "NumConstrs", rows) || KSMgetintattr(model, "NumVars", cols) ||
        KSMgetintattr(model, "NumNZs", nnz))
        return 1;
    return 0;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    const char *filename = NULL, *write_to = NULL;
    int repeat = 3, i, rc = 1;
    int rows = 0, cols = 0, nnz = 0;
    int pre_rows = 0, pre_cols = 0, pre_nnz = 0, have_presolved = 0;
    double best = -1.0;

    if (KSMemptyenv(&env)) {
        fprintf(stderr, "cannot create an environment\n");
        return 1;
    }
    if (KSMsetintparam(env, "OutputFlag", 0)) goto done;
    for (i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--repeat=", 9) == 0) {
            repeat = atoi(argv[i] + 9);
            if (repeat < 1) repeat = 1;
        } else if (strncmp(argv[i], "--write=", 8) == 0 && argv[i][8] != '\0') {
            write_to = argv[i] + 8;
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
        fprintf(stderr, "usage: %s FILE [--repeat=N] [--write=OUT] [NAME=VALUE ...]\n",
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
    if (model_sizes(model, &rows, &cols, &nnz)) goto done;
    for (i = 0; i < repeat; i++) {
        KSMmodel *presolved = NULL;
        const double start = seconds_now();
        if (KSMpresolvemodel(model, &presolved)) {
            fprintf(stderr, "presolve failed: %s\n", KSMgeterrormsg(env));
            goto done;
        }
        const double elapsed = seconds_now() - start;
        if (best < 0.0 || elapsed < best) best = elapsed;
        have_presolved = presolved != NULL;
        if (presolved != NULL) {
            int bad = model_sizes(presolved, &pre_rows, &pre_cols, &pre_nnz);
            if (!bad && write_to != NULL && i == repeat - 1 && KSMwrite(presolved, write_to)) {
                fprintf(stderr, "cannot write '%s': %s\n", write_to, KSMgeterrormsg(env));
                bad = 1;
            }
            KSMfreemodel(presolved);
            if (bad) goto done;
        }
    }
    printf("file: %s\n", filename);
    printf("original: %d rows, %d columns, %d nonzeros\n", rows, cols, nnz);
    if (have_presolved)
        printf("presolved: %d rows, %d columns, %d nonzeros\n", pre_rows, pre_cols, pre_nnz);
    else
        printf("presolved: none\n");
    printf("time: %.6f\n", best);
    rc = 0;
done:
    KSMfreemodel(model);
    KSMfreeenv(env);
    return rc;
}
