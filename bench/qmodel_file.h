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
 *
 * A file that starts with the word MINLP (bench/minlp_compare.py) has
 * function terms after the quadratic ones in every expression:
 *
 *   nf (kind v a nargs (j w)*)*
 *
 * the term v f(s) of the linear argument s = sum w x_j, with kind 0 exp,
 * 1 log, 2 sin, 3 cos, 4 pow (s^a), 5 a product of exponentials
 * e^(w_1 x_1) ... e^(w_k x_k), which is exp(s) in value.
 */
#ifndef KESTRUM_BENCH_QMODEL_FILE_H
#define KESTRUM_BENCH_QMODEL_FILE_H

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QMODEL_INFINITY 1e100

enum { QF_EXP = 0, QF_LOG = 1, QF_SIN = 2, QF_COS = 3, QF_POW = 4, QF_EXPPROD = 5 };

/* A linear part, quadratic terms v x_i x_j and function terms v f(s):
   term k has kind fkind[k], coefficient fv[k], parameter fa[k] and its
   argument columns fcol[fbeg[k] .. fbeg[k + 1] - 1] with weights fw. */
typedef struct {
    int nlin, nq, nf;
    int *lind;
    double *lval;
    int *qi, *qj;
    double *qv;
    int *fkind, *fbeg, *fcol;
    double *fv, *fa, *fw;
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
    int has_funcs; /* the file is a MINLP file */
} QModel;

static inline int read_funcs(FILE *f, int n, Expr *e) {
    if (fscanf(f, "%d", &e->nf) != 1 || e->nf < 0) return 1;
    const size_t nf = (size_t)e->nf + 1;
    e->fkind = (int *)malloc(sizeof(int) * nf);
    e->fbeg = (int *)malloc(sizeof(int) * (nf + 1));
    e->fv = (double *)malloc(sizeof(double) * nf);
    e->fa = (double *)malloc(sizeof(double) * nf);
    if (e->fkind == NULL || e->fbeg == NULL || e->fv == NULL || e->fa == NULL) return 1;
    int cap = 8, used = 0;
    e->fcol = (int *)malloc(sizeof(int) * (size_t)cap);
    e->fw = (double *)malloc(sizeof(double) * (size_t)cap);
    if (e->fcol == NULL || e->fw == NULL) return 1;
    for (int k = 0; k < e->nf; k++) {
        int nargs = 0;
        if (fscanf(f, "%d %lf %lf %d", &e->fkind[k], &e->fv[k], &e->fa[k], &nargs) != 4 ||
            e->fkind[k] < 0 || e->fkind[k] > QF_EXPPROD || nargs < 1)
            return 1;
        e->fbeg[k] = used;
        if (used + nargs > cap) {
            while (used + nargs > cap) cap *= 2;
            int *c = (int *)realloc(e->fcol, sizeof(int) * (size_t)cap);
            if (c == NULL) return 1;
            e->fcol = c;
            double *w = (double *)realloc(e->fw, sizeof(double) * (size_t)cap);
            if (w == NULL) return 1;
            e->fw = w;
        }
        for (int a = 0; a < nargs; a++, used++)
            if (fscanf(f, "%d %lf", &e->fcol[used], &e->fw[used]) != 2 || e->fcol[used] < 0 ||
                e->fcol[used] >= n)
                return 1;
    }
    e->fbeg[e->nf] = used;
    return 0;
}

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
    free(e->fkind);
    free(e->fbeg);
    free(e->fcol);
    free(e->fv);
    free(e->fa);
    free(e->fw);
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
    char word[8] = {0};
    long at = ftell(f);
    if (fscanf(f, "%7s", word) == 1 && strcmp(word, "MINLP") == 0) q->has_funcs = 1;
    else fseek(f, at, SEEK_SET);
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
    bad = bad || fscanf(f, "%lf", &q->obj_const) != 1 || read_expr(f, q->n, &q->obj) ||
          (q->has_funcs && read_funcs(f, q->n, &q->obj));
    for (int i = 0; !bad && i < q->m; i++) {
        char s[8];
        bad = fscanf(f, "%7s %lf", s, &q->rhs[i]) != 2 || (s[0] != 'L' && s[0] != 'G' &&
                                                            s[0] != 'E') ||
              read_expr(f, q->n, &q->rows[i]) || (q->has_funcs && read_funcs(f, q->n, &q->rows[i]));
        if (!bad) q->sense[i] = s[0] == 'L' ? '<'
                                 : s[0] == 'G' ? '>' : '=';
    }
    fclose(f);
    return bad;
}

/* The argument s of function term k. */
static inline double func_arg(const Expr *e, int k, const double *x) {
    double s = 0.0;
    for (int a = e->fbeg[k]; a < e->fbeg[k + 1]; a++) s += e->fw[a] * x[e->fcol[a]];
    return s;
}

/* f, f' or f'' (order 0, 1, 2) of a function kind at s. */
static inline double func_value(int kind, double a, double s, int order) {
    switch (kind) {
    case QF_LOG: return order == 0 ? log(s) : order == 1 ? 1.0 / s : -1.0 / (s * s);
    case QF_SIN: return order == 0 ? sin(s) : order == 1 ? cos(s) : -sin(s);
    case QF_COS: return order == 0 ? cos(s) : order == 1 ? -sin(s) : -cos(s);
    case QF_POW:
        return order == 0 ? pow(s, a) : order == 1 ? a * pow(s, a - 1.0)
                                                   : a * (a - 1.0) * pow(s, a - 2.0);
    default: return exp(s); /* exp and products of exponentials */
    }
}

static inline double expr_value(const Expr *e, const double *x) {
    double v = 0.0;
    for (int k = 0; k < e->nlin; k++) v += e->lval[k] * x[e->lind[k]];
    for (int k = 0; k < e->nq; k++) v += e->qv[k] * x[e->qi[k]] * x[e->qj[k]];
    for (int k = 0; k < e->nf; k++) v += e->fv[k] * func_value(e->fkind[k], e->fa[k], func_arg(e, k, x), 0);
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
