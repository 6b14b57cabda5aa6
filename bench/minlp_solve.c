/*
 * One solve of a model with function terms through the public interface,
 * for bench/minlp_compare.py.  The model comes in the MINLP text form of
 * bench/qmodel_file.h, which bench/bonmin_host reads too.  Two forms:
 *
 *   --form=func  every function term v f(s) gets a column y = f(x) as a
 *                function constraint (x a column of its own, tied to s by
 *                a linear row, unless s is one column with weight 1), and
 *                v y enters the row or the objective linearly;
 *                FuncNonlinear is 1 unless a setting says otherwise
 *   --form=nl    every row with function terms is one nonlinear
 *                constraint, the objective's function terms one nonlinear
 *                objective term (a product of exponentials is written as
 *                the product of its exp nodes)
 *
 * Printed, line by line "key: value", as bench/nonconvex_solve does:
 * status, objval, objbound, rootbound (from the log line "Root relaxation:
 * objective ..."), nodes, runtime, wall, maxviol (rows, bounds and function
 * terms recomputed from the file), intviol.
 *
 *   minlp_solve FILE [--form=func|nl] [NAME=VALUE ...]
 *   minlp_solve --write-translation OUT FILE [NAME=VALUE ...]
 *
 * --write-translation builds the function form with FuncNonlinear 0 (the
 * piecewise-linear translation, FuncPieceError 1e-4 unless a setting says
 * otherwise), presolves it and writes the presolved model to OUT (KSMwrite:
 * the suffix chooses the format), for a MIP solver that brackets the
 * optimum.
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

/* The opcodes of the expression arrays (the interface's numbering). */
enum {
    OP_CONSTANT = 0,
    OP_VARIABLE = 1,
    OP_PLUS = 2,
    OP_MULTIPLY = 4,
    OP_SIN = 9,
    OP_COS = 10,
    OP_POW = 12,
    OP_EXP = 13,
    OP_LOG = 14
};


/* ---- The function form ---- */

/* The column y of function term k of e (added with its function
   constraint and, for an argument other than one column, the column x and
   its defining row).  *col receives y. */
static int add_func_column(KSMmodel *model, const Expr *e, int k, int *col) {
    int ncols = 0;
    int rc = KSMupdatemodel(model);
    if (rc == 0) rc = KSMgetintattr(model, "NumVars", &ncols);
    if (rc != 0) return rc;
    const int beg = e->fbeg[k], end = e->fbeg[k + 1];
    int x = e->fcol[beg];
    if (end - beg != 1 || e->fw[beg] != 1.0) {
        /* x = s, with bounds left to presolve's propagation. */
        rc = KSMaddvar(model, 0, NULL, NULL, 0.0, -1e30, 1e30, 'C', NULL);
        x = ncols++;
        int *ind = malloc(sizeof(int) * (size_t)(end - beg + 1));
        double *val = malloc(sizeof(double) * (size_t)(end - beg + 1));
        if (ind == NULL || val == NULL) rc = 1;
        for (int a = beg; rc == 0 && a < end; a++) {
            ind[a - beg] = e->fcol[a];
            val[a - beg] = e->fw[a];
        }
        if (rc == 0) {
            ind[end - beg] = x;
            val[end - beg] = -1.0;
            rc = KSMaddconstr(model, end - beg + 1, ind, val, '=', 0.0, NULL);
        }
        free(ind);
        free(val);
        if (rc != 0) return rc;
    }
    rc = KSMaddvar(model, 0, NULL, NULL, 0.0, -1e30, 1e30, 'C', NULL);
    const int y = ncols;
    if (rc != 0) return rc;
    switch (e->fkind[k]) {
    case QF_LOG: rc = KSMaddgenconstrLog(model, NULL, x, y, ""); break;
    case QF_SIN: rc = KSMaddgenconstrSin(model, NULL, x, y, ""); break;
    case QF_COS: rc = KSMaddgenconstrCos(model, NULL, x, y, ""); break;
    case QF_POW: rc = KSMaddgenconstrPow(model, NULL, x, y, e->fa[k], ""); break;
    default: rc = KSMaddgenconstrExp(model, NULL, x, y, ""); break;
    }
    *col = y;
    return rc;
}

/* The linear part of e with v y for each function term, into ind/val
   (room for nlin + nf entries). */
static int func_form_terms(KSMmodel *model, const Expr *e, int *ind, double *val, int *count) {
    int c = 0;
    for (int k = 0; k < e->nlin; k++) {
        ind[c] = e->lind[k];
        val[c++] = e->lval[k];
    }
    for (int k = 0; k < e->nf; k++) {
        int y = -1;
        const int rc = add_func_column(model, e, k, &y);
        if (rc != 0) return rc;
        ind[c] = y;
        val[c++] = e->fv[k];
    }
    *count = c;
    return 0;
}

static int build_func_form(KSMenv *env, const QModel *q, KSMmodel **model) {
    double *obj = calloc((size_t)q->n, sizeof(double));
    if (obj == NULL) return 1;
    for (int k = 0; k < q->obj.nlin; k++) obj[q->obj.lind[k]] += q->obj.lval[k];
    int rc = KSMnewmodel(env, model, "minlp", q->n, obj, q->lb, q->ub, q->type, NULL);
    free(obj);
    if (rc == 0) rc = KSMsetdblattr(*model, "ObjCon", q->obj_const);
    if (rc == 0 && q->obj.nq > 0) rc = KSMaddqpterms(*model, q->obj.nq, q->obj.qi, q->obj.qj, q->obj.qv);
    for (int k = 0; rc == 0 && k < q->obj.nf; k++) {
        int y = -1;
        rc = add_func_column(*model, &q->obj, k, &y);
        if (rc == 0) rc = KSMupdatemodel(*model);
        if (rc == 0) rc = KSMsetdblattrelement(*model, "Obj", y, q->obj.fv[k]);
    }
    for (int i = 0; rc == 0 && i < q->m; i++) {
        const Expr *e = &q->rows[i];
        int *ind = malloc(sizeof(int) * (size_t)(e->nlin + e->nf + 1));
        double *val = malloc(sizeof(double) * (size_t)(e->nlin + e->nf + 1));
        int count = 0;
        rc = ind == NULL || val == NULL ? 1 : func_form_terms(*model, e, ind, val, &count);
        if (rc == 0)
            rc = e->nq == 0 ? KSMaddconstr(*model, count, ind, val, q->sense[i], q->rhs[i], NULL)
                            : KSMaddqconstr(*model, count, ind, val, e->nq, e->qi, e->qj, e->qv,
                                            q->sense[i], q->rhs[i], NULL);
        free(ind);
        free(val);
    }
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

/* ---- The expression form ---- */

typedef struct {
    int n, cap;
    int *op, *parent;
    double *data;
} Nodes;

static int node_add(Nodes *t, int op, double data, int parent) {
    if (t->n == t->cap) {
        t->cap = t->cap > 0 ? 2 * t->cap : 64;
        int *o = realloc(t->op, sizeof(int) * (size_t)t->cap);
        if (o != NULL) t->op = o;
        int *p = realloc(t->parent, sizeof(int) * (size_t)t->cap);
        if (p != NULL) t->parent = p;
        double *d = realloc(t->data, sizeof(double) * (size_t)t->cap);
        if (d != NULL) t->data = d;
        if (o == NULL || p == NULL || d == NULL) return -1;
    }
    t->op[t->n] = op;
    t->data[t->n] = data;
    t->parent[t->n] = parent;
    return t->n++;
}

/* w x_j, or x_j alone for w = 1, under parent. */
static void weighted_var(Nodes *t, int col, double w, int parent) {
    if (w == 1.0) {
        node_add(t, OP_VARIABLE, col, parent);
        return;
    }
    const int m = node_add(t, OP_MULTIPLY, -1, parent);
    node_add(t, OP_CONSTANT, w, m);
    node_add(t, OP_VARIABLE, col, m);
}

/* The argument s of term k under parent. */
static void func_argument(Nodes *t, const Expr *e, int k, int parent) {
    const int beg = e->fbeg[k], end = e->fbeg[k + 1];
    if (end - beg == 1) {
        weighted_var(t, e->fcol[beg], e->fw[beg], parent);
        return;
    }
    const int p = node_add(t, OP_PLUS, -1, parent);
    for (int a = beg; a < end; a++) weighted_var(t, e->fcol[a], e->fw[a], p);
}

/* The nonlinear part of e (quadratic and function terms; the linear part
   too when with_linear) as one expression. */
static int expr_nodes(const Expr *e, int with_linear, Nodes *t) {
    const int root = node_add(t, OP_PLUS, -1, -1);
    for (int k = 0; with_linear && k < e->nlin; k++) weighted_var(t, e->lind[k], e->lval[k], root);
    for (int k = 0; k < e->nq; k++) {
        const int m = node_add(t, OP_MULTIPLY, -1, root);
        node_add(t, OP_CONSTANT, e->qv[k], m);
        node_add(t, OP_VARIABLE, e->qi[k], m);
        node_add(t, OP_VARIABLE, e->qj[k], m);
    }
    for (int k = 0; k < e->nf; k++) {
        const int m = node_add(t, OP_MULTIPLY, -1, root);
        node_add(t, OP_CONSTANT, e->fv[k], m);
        switch (e->fkind[k]) {
        case QF_EXPPROD: {
            const int p = node_add(t, OP_MULTIPLY, -1, m);
            for (int a = e->fbeg[k]; a < e->fbeg[k + 1]; a++)
                weighted_var(t, e->fcol[a], e->fw[a], node_add(t, OP_EXP, -1, p));
            break;
        }
        case QF_POW: {
            const int p = node_add(t, OP_POW, -1, m);
            func_argument(t, e, k, p);
            node_add(t, OP_CONSTANT, e->fa[k], p);
            break;
        }
        default: {
            const int op = e->fkind[k] == QF_LOG   ? OP_LOG
                           : e->fkind[k] == QF_SIN ? OP_SIN
                           : e->fkind[k] == QF_COS ? OP_COS
                                                   : OP_EXP;
            func_argument(t, e, k, node_add(t, op, -1, m));
            break;
        }
        }
    }
    return t->n > 0 && t->op != NULL ? 0 : 1;
}

static int build_nl_form(KSMenv *env, const QModel *q, KSMmodel **model) {
    double *obj = calloc((size_t)q->n, sizeof(double));
    if (obj == NULL) return 1;
    for (int k = 0; k < q->obj.nlin; k++) obj[q->obj.lind[k]] += q->obj.lval[k];
    int rc = KSMnewmodel(env, model, "minlp", q->n, obj, q->lb, q->ub, q->type, NULL);
    free(obj);
    if (rc == 0) rc = KSMsetdblattr(*model, "ObjCon", q->obj_const);
    if (rc == 0 && q->obj.nf > 0) {
        Nodes t = {0, 0, NULL, NULL, NULL};
        rc = expr_nodes(&q->obj, 0, &t);
        if (rc == 0) rc = KSMsetnlobj(*model, t.n, t.op, t.data, t.parent);
        free(t.op);
        free(t.parent);
        free(t.data);
    } else if (rc == 0 && q->obj.nq > 0) {
        rc = KSMaddqpterms(*model, q->obj.nq, q->obj.qi, q->obj.qj, q->obj.qv);
    }
    for (int i = 0; rc == 0 && i < q->m; i++) {
        const Expr *e = &q->rows[i];
        if (e->nf == 0) {
            rc = e->nq == 0 ? KSMaddconstr(*model, e->nlin, e->lind, e->lval, q->sense[i],
                                           q->rhs[i], NULL)
                            : KSMaddqconstr(*model, e->nlin, e->lind, e->lval, e->nq, e->qi,
                                            e->qj, e->qv, q->sense[i], q->rhs[i], NULL);
            continue;
        }
        Nodes t = {0, 0, NULL, NULL, NULL};
        rc = expr_nodes(e, 1, &t);
        if (rc == 0) rc = KSMaddnlconstr(*model, t.n, t.op, t.data, t.parent, q->sense[i], q->rhs[i], NULL);
        free(t.op);
        free(t.parent);
        free(t.data);
    }
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

/* ---- Driver ---- */

static int report(KSMmodel *model, const QModel *q, const LogWatch *watch, double wall) {
    int status = 0;
    double objval = 0.0, objbound = 0.0, nodes = 0.0, runtime = 0.0;
    KSMgetintattr(model, "Status", &status);
    KSMgetdblattr(model, "Runtime", &runtime);
    printf("status: %d\n", status);
    double *x = malloc(sizeof(double) * (size_t)q->n);
    if (x != NULL && KSMgetdblattr(model, "ObjVal", &objval) == 0 &&
        KSMgetdblattrarray(model, "X", 0, q->n, x) == 0) {
        printf("objval: %.17g\n", objval);
        printf("maxviol: %.3e\n", max_violation(q, x));
        printf("intviol: %.3e\n", int_violation(q, x));
    } else {
        printf("objval: -\nmaxviol: -\nintviol: -\n");
    }
    free(x);
    if (KSMgetdblattr(model, "ObjBound", &objbound) == 0) printf("objbound: %.17g\n", objbound);
    else printf("objbound: -\n");
    if (watch->have_root) printf("rootbound: %.17g\n", watch->root);
    else printf("rootbound: -\n");
    if (KSMgetdblattr(model, "NodeCount", &nodes) == 0) printf("nodes: %.0f\n", nodes);
    else printf("nodes: 0\n");
    printf("runtime: %.6f\nwall: %.6f\n", runtime, wall);
    return 0;
}

int main(int argc, char **argv) {
    const char *translation = NULL;
    int arg = 1, nl_form = 0;
    if (argc >= 4 && strcmp(argv[1], "--write-translation") == 0) {
        translation = argv[2];
        arg = 3;
    }
    if (arg >= argc) {
        fprintf(stderr, "usage: minlp_solve FILE [--form=func|nl] [NAME=VALUE ...]\n"
                        "       minlp_solve --write-translation OUT FILE [NAME=VALUE ...]\n");
        return 2;
    }
    const char *path = argv[arg++];
    if (arg < argc && strncmp(argv[arg], "--form=", 7) == 0) {
        nl_form = strcmp(argv[arg] + 7, "nl") == 0;
        arg++;
    }
    QModel q;
    if (read_qmodel(path, &q) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        free_qmodel(&q);
        return 1;
    }
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    LogWatch watch = {0.0, 0};
    int rc = KSMemptyenv(&env);
    if (rc == 0) rc = KSMsetintparam(env, "OutputFlag", 0);
    if (rc == 0) rc = KSMstartenv(env);
    if (rc == 0) rc = KSMsetintparam(env, "FuncNonlinear", translation != NULL ? 0 : 1);
    if (rc == 0 && translation != NULL) rc = KSMsetdblparam(env, "FuncPieceError", 1e-4);
    for (int k = arg; rc == 0 && k < argc; k++)
        if (apply_setting(env, argv[k])) rc = 1;
    if (rc == 0) rc = nl_form && translation == NULL ? build_nl_form(env, &q, &model)
                                                     : build_func_form(env, &q, &model);
    if (rc == 0) {
        KSMenv *menv = KSMgetenv(model);
        rc = KSMsetintparam(menv, "LogToConsole", 0);
        if (rc == 0) rc = KSMsetintparam(menv, "OutputFlag", 1);
        if (rc == 0) rc = KSMsetlogcallbackfunc(model, watch_log, &watch);
    }
    if (rc != 0) {
        printf("error: %s\n", model != NULL ? KSMgetmerrormsg(model) : KSMgeterrormsg(env));
        KSMfreemodel(model);
        KSMfreeenv(env);
        free_qmodel(&q);
        return 1;
    }
    if (translation != NULL) {
        KSMmodel *pre = NULL;
        rc = KSMpresolvemodel(model, &pre);
        if (rc == 0) rc = KSMwrite(pre, translation);
        if (rc != 0) printf("error: %s\n", KSMgetmerrormsg(model));
        else printf("written: %s\n", translation);
        KSMfreemodel(pre);
    } else {
        const double start = seconds_now();
        rc = KSMoptimize(model);
        const double wall = seconds_now() - start;
        if (rc != 0) printf("error: %s\n", KSMgetmerrormsg(model));
        report(model, &q, &watch, wall);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    free_qmodel(&q);
    return rc != 0;
}
