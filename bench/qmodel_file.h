/*
 * The plain text form of the quadratic models of bench/nonconvex_compare.py,
 * read by bench/nonconvex_solve.c and bench/bonmin_host.cpp:
 *
 *   N M
 *   lb ub type                          N times; type C, B or I
 *   const nlin (j v)* nq (i j v)*       the objective, minimized
 *   sense rhs nlin (j v)* nq (i j v)*   M times; sense L, G or E
 *
 * A quadratic entry (i j v) is the term v x_i x_j; a bound of magnitude
 * 1e20 or more is infinite and reads as +-QMODEL_INFINITY.  Senses are
 * held as '<', '>' and '='.
 */
#ifndef KESTRUM_BENCH_QMODEL_FILE_H
#define KESTRUM_BENCH_QMODEL_FILE_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QMODEL_INFINITY 1e100

/* A linear part and quadratic terms v x_i x_j. */
typedef struct {
    int nlin, nq;
    int *lind;
    double *lval;
    int *qi, *qj;
    double *qv;
} Expr;

typedef struct {
    int n, m;
    double *lb, *ub;
    char *type;
    double obj_const;
    Expr obj;
    Expr *rows;
    char *sense;
    double *rhs;
} QModel;

static inline int read_expr(FILE *f, int n, Expr *e) {
    if (fscanf(f, "%d", &e->nlin) != 1 || e->nlin < 0) return 1;
    e->lind = (int *)malloc(sizeof(int) * (size_t)(e->nlin + 1));
    e->lval = (double *)malloc(sizeof(double) * (size_t)(e->nlin + 1));
    if (e->lind == NULL || e->lval == NULL) return 1;
    for (int k = 0; k < e->nlin; k++)
        if (fscanf(f, "%d %lf", &e->lind[k], &e->lval[k]) != 2 || e->lind[k] < 0 ||
            e->lind[k] >= n)
            return 1;
    if (fscanf(f, "%d", &e->nq) != 1 || e->nq < 0) return 1;
    e->qi = (int *)malloc(sizeof(int) * (size_t)(e->nq + 1));
    e->qj = (int *)malloc(sizeof(int) * (size_t)(e->nq + 1));
    e->qv = (double *)malloc(sizeof(double) * (size_t)(e->nq + 1));
    if (e->qi == NULL || e->qj == NULL || e->qv == NULL) return 1;
    for (int k = 0; k < e->nq; k++)
        if (fscanf(f, "%d %d %lf", &e->qi[k], &e->qj[k], &e->qv[k]) != 3 || e->qi[k] < 0 ||
            e->qi[k] >= n || e->qj[k] < 0 || e->qj[k] >= n)
            return 1;
    return 0;
}

static inline void free_expr(Expr *e) {
    free(e->lind);
    free(e->lval);
    free(e->qi);
    free(e->qj);
    free(e->qv);
}

static inline void free_qmodel(QModel *q) {
    free(q->lb);
    free(q->ub);
    free(q->type);
    free_expr(&q->obj);
    for (int i = 0; i < q->m && q->rows != NULL; i++) free_expr(&q->rows[i]);
    free(q->rows);
    free(q->sense);
    free(q->rhs);
}

static inline double bound_value(double v) {
    if (v >= 1e20) return QMODEL_INFINITY;
    if (v <= -1e20) return -QMODEL_INFINITY;
    return v;
}

/* 0 on success; the model is freed by the caller either way. */
static inline int read_qmodel(const char *path, QModel *q) {
    memset(q, 0, sizeof *q);
    FILE *f = fopen(path, "r");
    if (f == NULL) return 1;
    int bad = fscanf(f, "%d %d", &q->n, &q->m) != 2 || q->n <= 0 || q->m < 0;
    if (!bad) {
        q->lb = (double *)malloc(sizeof(double) * (size_t)q->n);
        q->ub = (double *)malloc(sizeof(double) * (size_t)q->n);
        q->type = (char *)malloc((size_t)q->n + 1);
        q->rows = (Expr *)calloc((size_t)q->m + 1, sizeof(Expr));
        q->sense = (char *)malloc((size_t)q->m + 1);
        q->rhs = (double *)malloc(sizeof(double) * ((size_t)q->m + 1));
        bad = q->lb == NULL || q->ub == NULL || q->type == NULL || q->rows == NULL ||
              q->sense == NULL || q->rhs == NULL;
    }
    for (int j = 0; !bad && j < q->n; j++) {
        char t[8];
        bad = fscanf(f, "%lf %lf %7s", &q->lb[j], &q->ub[j], t) != 3 ||
              (t[0] != 'C' && t[0] != 'B' && t[0] != 'I');
        if (!bad) {
            q->type[j] = t[0];
            q->lb[j] = bound_value(q->lb[j]);
            q->ub[j] = bound_value(q->ub[j]);
        }
    }
    bad = bad || fscanf(f, "%lf", &q->obj_const) != 1 || read_expr(f, q->n, &q->obj);
    for (int i = 0; !bad && i < q->m; i++) {
        char s[8];
        bad = fscanf(f, "%7s %lf", s, &q->rhs[i]) != 2 || (s[0] != 'L' && s[0] != 'G' &&
                                                            s[0] != 'E') ||
              read_expr(f, q->n, &q->rows[i]);
        if (!bad) q->sense[i] = s[0] == 'L' ? '<'
                                 : s[0] == 'G' ? '>' : '=';
    }
    fclose(f);
    return bad;
}

static inline double expr_value(const Expr *e, const double *x) {
    double v = 0.0;
    for (int k = 0; k < e->nlin; k++) v += e->lval[k] * x[e->lind[k]];
    for (int k = 0; k < e->nq; k++) v += e->qv[k] * x[e->qi[k]] * x[e->qj[k]];
    return v;
}

static inline double max_violation(const QModel *q, const double *x) {
    double worst = 0.0;
    for (int j = 0; j < q->n; j++) {
        worst = fmax(worst, fmax(q->lb[j] - x[j], x[j] - q->ub[j]));
    }
    for (int i = 0; i < q->m; i++) {
        const double a = expr_value(&q->rows[i], x) - q->rhs[i];
        if (q->sense[i] == '<') worst = fmax(worst, a);
        else if (q->sense[i] == '>') worst = fmax(worst, -a);
        else worst = fmax(worst, fabs(a));
    }
    return worst > 0.0 ? worst : 0.0;
}

/* The largest distance of an integer column's value from an integer. */
static inline double int_violation(const QModel *q, const double *x) {
    double worst = 0.0;
    for (int j = 0; j < q->n; j++)
        if (q->type[j] != 'C') worst = fmax(worst, fabs(x[j] - floor(x[j] + 0.5)));
    return worst;
}

#endif
