/*
 * One solve of a quadratic model through the public interface, for
 * bench/nonconvex_compare.py.  The model comes in the plain text form of
 * bench/qmodel_file.h, which bench/bonmin_host reads too.  NonConvex is 2
 * unless a NAME=VALUE argument says otherwise; the other settings follow.
 * Printed, line by line "key: value":
 *
 *   status    the Status attribute
 *   objval    ObjVal, to 17 digits ("-" without a solution)
 *   objbound  ObjBound ("-" for a continuous model)
 *   rootbound the objective of the root relaxation, from the log line
 *             "Root relaxation: objective ..." ("-" when there is none)
 *   nodes     NodeCount
 *   runtime   Runtime (seconds), and wall: the wall time of KSMoptimize
 *   maxviol   the largest violation of a row or a bound by X, recomputed
 *             from the model as read
 *   intviol   the largest distance of an integer column's value from an
 *             integer
 *
 *   nonconvex_solve FILE [NAME=VALUE ...]
 *   nonconvex_solve --enumerate FILE
 *
 * --enumerate takes a model without rows, with continuous columns and
 * finite bounds, and prints "enumerated: VALUE", the least objective over
 * the 3^n faces of the box (each column at its lower bound, its upper
 * bound, or free at the face's stationary point), which is the global
 * optimum of a box-constrained QP; it is meant for n up to about 12.
 */
#define _POSIX_C_SOURCE 199309L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_root_log.h"
#include "bench_settings.h"
#include "kestrum_c.h"
#include "qmodel_file.h"

static int build_model(KSMenv *env, const QModel *q, KSMmodel **model) {
    double *obj = calloc((size_t)q->n, sizeof(double));
    if (obj == NULL) return 1;
    for (int k = 0; k < q->obj.nlin; k++) obj[q->obj.lind[k]] += q->obj.lval[k];
    int rc = KSMnewmodel(env, model, "nonconvex", q->n, obj, q->lb, q->ub, q->type, NULL);
    free(obj);
    if (rc == 0) rc = KSMsetdblattr(*model, "ObjCon", q->obj_const);
    if (rc == 0 && q->obj.nq > 0) rc = KSMaddqpterms(*model, q->obj.nq, q->obj.qi, q->obj.qj, q->obj.qv);
    for (int i = 0; rc == 0 && i < q->m; i++) {
        const Expr *e = &q->rows[i];
        rc = e->nq == 0 ? KSMaddconstr(*model, e->nlin, e->lind, e->lval, q->sense[i], q->rhs[i], NULL)
                        : KSMaddqconstr(*model, e->nlin, e->lind, e->lval, e->nq, e->qi, e->qj,
                                        e->qv, q->sense[i], q->rhs[i], NULL);
    }
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

/* Solves A y = b (k x k, row-major, destroyed) by Gaussian elimination with
   partial pivoting; 1 when A is (numerically) singular. */
static int solve_dense(int k, double *a, double *b) {
    for (int c = 0; c < k; c++) {
        int p = c;
        for (int r = c + 1; r < k; r++)
            if (fabs(a[r * k + c]) > fabs(a[p * k + c])) p = r;
        if (fabs(a[p * k + c]) < 1e-12) return 1;
        if (p != c) {
            for (int t = 0; t < k; t++) {
                const double s = a[c * k + t];
                a[c * k + t] = a[p * k + t];
                a[p * k + t] = s;
            }
            const double s = b[c];
            b[c] = b[p];
            b[p] = s;
        }
        for (int r = c + 1; r < k; r++) {
            const double f = a[r * k + c] / a[c * k + c];
            for (int t = c; t < k; t++) a[r * k + t] -= f * a[c * k + t];
            b[r] -= f * b[c];
        }
    }
    for (int c = k - 1; c >= 0; c--) {
        double s = b[c];
        for (int t = c + 1; t < k; t++) s -= a[c * k + t] * b[t];
        b[c] = s / a[c * k + c];
    }
    return 0;
}

/* The least objective over the faces of the box; see the header. */
static int enumerate_box(const QModel *q) {
    const int n = q->n;
    if (q->m != 0 || n > 16) {
        fprintf(stderr, "--enumerate needs a model without rows and at most 16 columns\n");
        return 1;
    }
    for (int j = 0; j < n; j++)
        if (q->type[j] != 'C' || !(q->lb[j] > -1e20) || !(q->ub[j] < 1e20)) {
            fprintf(stderr, "--enumerate needs continuous columns with finite bounds\n");
            return 1;
        }
    /* The gradient is H x + c with H symmetric: H_ii = 2 v for a square,
       H_ij = H_ji = v for a product. */
    double *h = calloc((size_t)(n * n), sizeof(double));
    double *c = calloc((size_t)n, sizeof(double));
    double *x = malloc(sizeof(double) * (size_t)n);
    double *a = malloc(sizeof(double) * (size_t)(n * n));
    double *b = malloc(sizeof(double) * (size_t)n);
    int *state = calloc((size_t)n, sizeof(int));
    int *freecol = malloc(sizeof(int) * (size_t)n);
    if (!h || !c || !x || !a || !b || !state || !freecol) return 1;
    for (int k = 0; k < q->obj.nlin; k++) c[q->obj.lind[k]] += q->obj.lval[k];
    for (int k = 0; k < q->obj.nq; k++) {
        const int i = q->obj.qi[k], j = q->obj.qj[k];
        if (i == j) h[i * n + i] += 2.0 * q->obj.qv[k];
        else {
            h[i * n + j] += q->obj.qv[k];
            h[j * n + i] += q->obj.qv[k];
        }
    }
    double best = INFINITY;
    for (;;) {
        int k = 0;
        for (int j = 0; j < n; j++) {
            if (state[j] == 0) x[j] = q->lb[j];
            else if (state[j] == 1) x[j] = q->ub[j];
            else freecol[k++] = j;
        }
        int ok = 1;
        if (k > 0) {
            for (int r = 0; r < k; r++) {
                const int jr = freecol[r];
                double s = -c[jr];
                for (int j = 0; j < n; j++)
                    if (state[j] != 2) s -= h[jr * n + j] * x[j];
                b[r] = s;
                for (int t = 0; t < k; t++) a[r * k + t] = h[jr * n + freecol[t]];
            }
            ok = solve_dense(k, a, b) == 0;
            for (int r = 0; ok && r < k; r++) {
                const int jr = freecol[r];
                if (b[r] < q->lb[jr] - 1e-9 || b[r] > q->ub[jr] + 1e-9) ok = 0;
                x[jr] = b[r];
            }
        }
        if (ok) {
            const double v = q->obj_const + expr_value(&q->obj, x);
            if (v < best) best = v;
        }
        int j = 0;
        while (j < n && state[j] == 2) state[j++] = 0;
        if (j == n) break;
        state[j]++;
    }
    printf("enumerated: %.17g\n", best);
    free(h);
    free(c);
    free(x);
    free(a);
    free(b);
    free(state);
    free(freecol);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--enumerate") == 0) {
        QModel q;
        int rc = read_qmodel(argv[2], &q);
        if (rc != 0) fprintf(stderr, "cannot read %s\n", argv[2]);
        else rc = enumerate_box(&q);
        free_qmodel(&q);
        return rc;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: nonconvex_solve FILE [NAME=VALUE ...]\n"
                        "       nonconvex_solve --enumerate FILE\n");
        return 2;
    }
    QModel q;
    if (read_qmodel(argv[1], &q) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        free_qmodel(&q);
        return 1;
    }
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    LogWatch watch = {0.0, 0};
    int rc = KSMemptyenv(&env);
    if (rc == 0) rc = KSMsetintparam(env, "OutputFlag", 0);
    if (rc == 0) rc = KSMstartenv(env);
    if (rc == 0) rc = build_model(env, &q, &model);
    if (rc == 0) {
        KSMenv *menv = KSMgetenv(model);
        rc = KSMsetintparam(menv, "NonConvex", 2);
        if (rc == 0) rc = KSMsetintparam(menv, "LogToConsole", 0);
        if (rc == 0) rc = KSMsetintparam(menv, "OutputFlag", 1);
        if (rc == 0) rc = KSMsetlogcallbackfunc(model, watch_log, &watch);
        for (int k = 2; rc == 0 && k < argc; k++)
            if (apply_setting(menv, argv[k])) rc = 1;
    }
    if (rc != 0) {
        printf("error: %s\n", model != NULL ? KSMgetmerrormsg(model) : KSMgeterrormsg(env));
        KSMfreemodel(model);
        KSMfreeenv(env);
        free_qmodel(&q);
        return 1;
    }
    const double start = seconds_now();
    rc = KSMoptimize(model);
    const double wall = seconds_now() - start;
    if (rc != 0) printf("error: %s\n", KSMgetmerrormsg(model));
    int status = 0, ismip = 0;
    double objval = 0.0, objbound = 0.0, nodes = 0.0, runtime = 0.0;
    KSMgetintattr(model, "Status", &status);
    KSMgetintattr(model, "IsMIP", &ismip);
    KSMgetdblattr(model, "Runtime", &runtime);
    printf("status: %d\n", status);
    double *x = malloc(sizeof(double) * (size_t)q.n);
    if (x != NULL && KSMgetdblattr(model, "ObjVal", &objval) == 0 &&
        KSMgetdblattrarray(model, "X", 0, q.n, x) == 0) {
        printf("objval: %.17g\n", objval);
        printf("maxviol: %.3e\n", max_violation(&q, x));
        printf("intviol: %.3e\n", int_violation(&q, x));
    } else {
        printf("objval: -\nmaxviol: -\nintviol: -\n");
    }
    free(x);
    if (KSMgetdblattr(model, "ObjBound", &objbound) == 0) printf("objbound: %.17g\n", objbound);
    else printf("objbound: -\n");
    if (watch.have_root) printf("rootbound: %.17g\n", watch.root);
    else printf("rootbound: -\n");
    if (KSMgetdblattr(model, "NodeCount", &nodes) == 0) printf("nodes: %.0f\n", nodes);
    else printf("nodes: 0\n");
    printf("runtime: %.6f\nwall: %.6f\n", runtime, wall);
    KSMfreemodel(model);
    KSMfreeenv(env);
    free_qmodel(&q);
    return rc != 0;
}
