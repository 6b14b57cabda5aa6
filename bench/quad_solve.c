/*
 * One LP solve through the public interface, for bench/quad_compare.py:
 * reads the model file, optionally scales its rows (--rowscale=SEED: each
 * row and its right-hand side times 10^k, k drawn uniformly from -3..3 by
 * a generator seeded with SEED), applies the parameter settings given as
 * NAME=VALUE, solves, and prints line by line "key: value":
 *
 *   status      the Status attribute
 *   objval      ObjVal, to 17 digits
 *   objcalc     c'x + ObjCon recomputed in long double from X
 *   iters       IterCount
 *   runtime     Runtime (seconds), and wall: the wall time of KSMoptimize
 *   primal_res  the largest violation of a row or a bound by X
 *   dual_res    the largest dual infeasibility of c - A'Pi and of Pi
 *   switches    how many times the log said "Warning: switch to quad precision"
 *   push_time   with crossover (Method=2): the wall seconds from the line
 *               "Crossover log..." to "Push phase complete", the basis
 *               start and the two push phases ("-" without crossover)
 *
 * The residuals are recomputed in long double from X and Pi on the model
 * as read (after the row scaling, when one is asked for): a row's
 * violation is how far a'x lies on the wrong side of its right-hand side;
 * a column's dual infeasibility is the part of its reduced cost with the
 * wrong sign for where VBasis puts it (basic and superbasic: all of it),
 * and a row's the part of its multiplier with the wrong sign for its sense
 * (basic rows: all of it); maximisation is read as the minimisation of
 * the negated objective.  A run without X or Pi prints "-" for them.
 *
 *   quad_solve FILE [--rowscale=SEED] [NAME=VALUE ...]
 *
 * The log goes to stderr when OutputFlag=1 is given; the switch count is
 * taken from the log callback either way.
 */
#define _POSIX_C_SOURCE 199309L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_clock.h"
#include "bench_settings.h"
#include "kestrum_c.h"

/* The log lines the run wrote: counts the automatic switches and passes
   the text on to stderr when the log is wanted. */
typedef struct {
    int switches;
    int echo;
    double crossover_start;  /* seconds at "Crossover log...", -1 none */
    double push_end;         /* seconds at "Push phase complete", -1 none */
} LogWatch;

static void watch_log(const char *message, void *logdata) {
    LogWatch *w = (LogWatch *)logdata;
    if (strstr(message, "Warning: switch to quad precision") != NULL) w->switches++;
    if (strstr(message, "Crossover log") != NULL) w->crossover_start = seconds_now();
    if (strstr(message, "Push phase complete") != NULL) w->push_end = seconds_now();
    if (w->echo) fputs(message, stderr);
}

/* splitmix64: a fixed sequence per seed on every platform. */
static uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* The model's rows in compressed form; the arrays are malloc'ed. */
typedef struct {
    int rows, cols, nnz;
    int *beg;
    int *ind;
    double *val;
} RowMatrix;

static void free_rows(RowMatrix *a) {
    free(a->beg);
    free(a->ind);
    free(a->val);
}

static int read_rows(KSMmodel *model, RowMatrix *a) {
    memset(a, 0, sizeof *a);
    if (KSMgetintattr(model, "NumConstrs", &a->rows) || KSMgetintattr(model, "NumVars", &a->cols) ||
        KSMgetintattr(model, "NumNZs", &a->nnz))
        return 1;
    a->beg = (int *)malloc(sizeof(int) * ((size_t)a->rows + 1));
    a->ind = (int *)malloc(sizeof(int) * ((size_t)a->nnz + 1));
    a->val = (double *)malloc(sizeof(double) * ((size_t)a->nnz + 1));
    if (a->beg == NULL || a->ind == NULL || a->val == NULL) return 1;
    int got = 0;
    if (a->rows > 0 && KSMgetconstrs(model, &got, a->beg, a->ind, a->val, 0, a->rows)) return 1;
    a->beg[a->rows] = got;
    a->nnz = got;
    return 0;
}

/* Multiplies each row and its right-hand side by 10^k, k uniform in -3..3. */
static int scale_rows(KSMmodel *model, uint64_t seed) {
    RowMatrix a;
    double *rhs = NULL, *factor = NULL;
    int *cind = NULL, rc = 1;
    uint64_t state = seed;
    if (read_rows(model, &a)) goto done;
    rhs = (double *)malloc(sizeof(double) * ((size_t)a.rows + 1));
    factor = (double *)malloc(sizeof(double) * ((size_t)a.rows + 1));
    cind = (int *)malloc(sizeof(int) * ((size_t)a.nnz + 1));
    if (rhs == NULL || factor == NULL || cind == NULL) goto done;
    if (a.rows > 0 && KSMgetdblattrarray(model, "RHS", 0, a.rows, rhs)) goto done;
    for (int i = 0; i < a.rows; i++) {
        const int k = (int)(next_random(&state) % 7) - 3;
        factor[i] = pow(10.0, k);
        rhs[i] *= factor[i];
        for (int p = a.beg[i]; p < a.beg[i + 1]; p++) {
            cind[p] = i;
            a.val[p] *= factor[i];
        }
    }
    if (a.nnz > 0 && KSMchgcoeffs(model, a.nnz, cind, a.ind, a.val)) goto done;
    if (a.rows > 0 && KSMsetdblattrarray(model, "RHS", 0, a.rows, rhs)) goto done;
    if (KSMupdatemodel(model)) goto done;
    rc = 0;
done:
    free_rows(&a);
    free(rhs);
    free(factor);
    free(cind);
    return rc;
}

/* The recomputed objective and residuals of a solved model. */
typedef struct {
    long double objective;
    long double primal;
    long double dual;
    int have_primal, have_dual;
} Residuals;

static int residuals(KSMmodel *model, Residuals *out) {
    RowMatrix a;
    double *x = NULL, *pi = NULL, *obj = NULL, *lb = NULL, *ub = NULL, *rhs = NULL;
    int *vbasis = NULL, *cbasis = NULL, have_basis = 0, sense = 1, rc = 1;
    long double *d = NULL;
    char *rsense = NULL;
    double objcon = 0.0;
    memset(out, 0, sizeof *out);
    if (read_rows(model, &a)) goto done;
    const size_t m = (size_t)a.rows + 1, n = (size_t)a.cols + 1;
    x = (double *)malloc(sizeof(double) * n);
    obj = (double *)malloc(sizeof(double) * n);
    lb = (double *)malloc(sizeof(double) * n);
    ub = (double *)malloc(sizeof(double) * n);
    vbasis = (int *)malloc(sizeof(int) * n);
    d = (long double *)malloc(sizeof(long double) * n);
    pi = (double *)malloc(sizeof(double) * m);
    rhs = (double *)malloc(sizeof(double) * m);
    cbasis = (int *)malloc(sizeof(int) * m);
    rsense = (char *)malloc(m);
    if (!x || !obj || !lb || !ub || !vbasis || !d || !pi || !rhs || !cbasis || !rsense)
        goto done;
    if (KSMgetintattr(model, "ModelSense", &sense) || KSMgetdblattr(model, "ObjCon", &objcon) ||
        (a.cols > 0 && (KSMgetdblattrarray(model, "Obj", 0, a.cols, obj) ||
                        KSMgetdblattrarray(model, "LB", 0, a.cols, lb) ||
                        KSMgetdblattrarray(model, "UB", 0, a.cols, ub))) ||
        (a.rows > 0 && (KSMgetdblattrarray(model, "RHS", 0, a.rows, rhs) ||
                        KSMgetcharattrarray(model, "Sense", 0, a.rows, rsense))))
        goto done;
    rc = 0;
    if (a.cols > 0 && KSMgetdblattrarray(model, "X", 0, a.cols, x)) goto done;
    out->have_primal = 1;
    out->objective = objcon;
    for (int j = 0; j < a.cols; j++) {
        out->objective += (long double)obj[j] * x[j];
        long double v = 0.0L;
        if (x[j] < lb[j]) v = (long double)lb[j] - x[j];
        if (x[j] > ub[j]) v = (long double)x[j] - ub[j];
        if (v > out->primal) out->primal = v;
    }
    for (int i = 0; i < a.rows; i++) {
        long double s = 0.0L;
        for (int p = a.beg[i]; p < a.beg[i + 1]; p++) s += (long double)a.val[p] * x[a.ind[p]];
        long double v = 0.0L;
        if (rsense[i] != '>' && s > rhs[i]) v = s - rhs[i];
        if (rsense[i] != '<' && s < rhs[i]) v = (long double)rhs[i] - s;
        if (v > out->primal) out->primal = v;
    }
    if (a.rows > 0 && KSMgetdblattrarray(model, "Pi", 0, a.rows, pi)) goto done;
    have_basis = (a.cols == 0 || KSMgetintattrarray(model, "VBasis", 0, a.cols, vbasis) == 0) &&
                 (a.rows == 0 || KSMgetintattrarray(model, "CBasis", 0, a.rows, cbasis) == 0);
    out->have_dual = 1;
    for (int j = 0; j < a.cols; j++) d[j] = obj[j];
    for (int i = 0; i < a.rows; i++)
        for (int p = a.beg[i]; p < a.beg[i + 1]; p++) d[a.ind[p]] -= (long double)a.val[p] * pi[i];
    /* In the minimisation of sense x obj: a column at its lower bound needs
       a reduced cost >= 0, at its upper bound <= 0, elsewhere 0. */
    for (int j = 0; j < a.cols; j++) {
        const long double dj = sense * d[j];
        int at_lower, at_upper;
        if (have_basis) {
            at_lower = vbasis[j] == -1;
            at_upper = vbasis[j] == -2;
        } else {
            const double tol = 1e-9;
            at_lower = x[j] - lb[j] <= tol * fmax(1.0, fabs(lb[j]));
            at_upper = ub[j] - x[j] <= tol * fmax(1.0, fabs(ub[j]));
        }
        if (at_lower && at_upper) continue;
        long double v = fabsl(dj);
        if (at_lower) v = dj < 0 ? -dj : 0.0L;
        if (at_upper) v = dj > 0 ? dj : 0.0L;
        if (v > out->dual) out->dual = v;
    }
    /* Rows: '<' needs a multiplier <= 0, '>' one >= 0, a basic row 0. */
    for (int i = 0; i < a.rows; i++) {
        const long double p = (long double)sense * pi[i];
        long double v = 0.0L;
        if (have_basis && cbasis[i] == 0)
            v = fabsl(p);
        else if (rsense[i] == '<')
            v = p > 0 ? p : 0.0L;
        else if (rsense[i] == '>')
            v = p < 0 ? -p : 0.0L;
        if (v > out->dual) out->dual = v;
    }
done:
    free_rows(&a);
    free(x);
    free(pi);
    free(obj);
    free(lb);
    free(ub);
    free(rhs);
    free(vbasis);
    free(cbasis);
    free(d);
    free(rsense);
    return rc;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    const char *filename = NULL;
    LogWatch watch = {0, 0, -1.0, -1.0};
    int rowscale = 0, rc = 1, status = 0, i;
    uint64_t seed = 0;
    double iters = 0.0, runtime = 0.0, objval = 0.0;

    if (KSMemptyenv(&env)) {
        fprintf(stderr, "cannot create an environment\n");
        return 1;
    }
    if (KSMsetintparam(env, "OutputFlag", 0)) goto done;
    for (i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--rowscale=", 11) == 0) {
            rowscale = 1;
            seed = strtoull(argv[i] + 11, NULL, 10);
        } else if (strchr(argv[i], '=') != NULL) {
            if (strncmp(argv[i], "OutputFlag=", 11) == 0) watch.echo = atoi(argv[i] + 11) != 0;
            if (apply_setting(env, argv[i])) goto done;
        } else if (filename == NULL) {
            filename = argv[i];
        } else {
            fprintf(stderr, "only one model file may be given, got '%s'\n", argv[i]);
            goto done;
        }
    }
    if (filename == NULL) {
        fprintf(stderr, "usage: %s FILE [--rowscale=SEED] [NAME=VALUE ...]\n", argv[0]);
        goto done;
    }
    /* The log reaches the callback only with OutputFlag on; the console
       copy is then off and the callback echoes it when it was asked for. */
    if (KSMsetintparam(env, "OutputFlag", 1) || KSMsetintparam(env, "LogToConsole", 0) ||
        KSMsetlogcallbackfuncenv(env, watch_log, &watch))
        goto done;
    if (KSMstartenv(env)) {
        fprintf(stderr, "cannot start the environment: %s\n", KSMgeterrormsg(env));
        goto done;
    }
    if (KSMreadmodel(env, filename, &model)) {
        fprintf(stderr, "cannot read '%s': %s\n", filename, KSMgeterrormsg(env));
        goto done;
    }
    /* The model keeps its own copy of the environment: its log goes to the
       model's callback. */
    if (KSMsetlogcallbackfunc(model, watch_log, &watch)) goto done;
    if (rowscale && scale_rows(model, seed)) {
        fprintf(stderr, "cannot scale the rows: %s\n", KSMgeterrormsg(env));
        goto done;
    }
    const double start = seconds_now();
    if (KSMoptimize(model)) {
        printf("error: %s\n", KSMgeterrormsg(env));
        printf("switches: %d\n", watch.switches);
        goto done;
    }
    const double wall = seconds_now() - start;
    if (KSMgetintattr(model, "Status", &status)) goto done;
    KSMgetdblattr(model, "IterCount", &iters);
    KSMgetdblattr(model, "Runtime", &runtime);
    printf("status: %d\n", status);
    if (KSMgetdblattr(model, "ObjVal", &objval) == 0)
        printf("objval: %.17g\n", objval);
    else
        printf("objval: -\n");
    printf("iters: %.0f\n", iters);
    printf("runtime: %.6f\n", runtime);
    printf("wall: %.6f\n", wall);
    Residuals r;
    if (residuals(model, &r)) goto done;
    if (r.have_primal) {
        printf("objcalc: %.21Lg\n", r.objective);
        printf("primal_res: %.3Le\n", r.primal);
    } else {
        printf("objcalc: -\nprimal_res: -\n");
    }
    if (r.have_dual)
        printf("dual_res: %.3Le\n", r.dual);
    else
        printf("dual_res: -\n");
    printf("switches: %d\n", watch.switches);
    if (watch.crossover_start >= 0.0 && watch.push_end >= watch.crossover_start)
        printf("push_time: %.6f\n", watch.push_end - watch.crossover_start);
    else
        printf("push_time: -\n");
    rc = 0;
done:
    KSMfreemodel(model);
    KSMfreeenv(env);
    return rc;
}
