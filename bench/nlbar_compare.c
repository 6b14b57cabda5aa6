/*
 * One generated nonlinear model solved by our nonlinear barrier or by
 * Ipopt, for bench/nlbar_compare.py.  The model is built twice from the
 * same data: through the C interface of the library (columns, linear rows,
 * quadratic objective terms, a nonlinear objective and nonlinear
 * constraints as expression trees) and as Ipopt callbacks written out by
 * hand (objective, gradient, rows, Jacobian and Hessian of the Lagrangian).
 *
 *   nlbar_compare FAMILY SIZE [--solver=ours|ipopt] [--threads=T]
 *                 [--time-limit=S] [--seed=N] [--log] [--check]
 *                 [--write=FILE] [NAME=VALUE ...]
 *
 * Families (SIZE is the number of columns, rounded to the family's form):
 *
 *   qp        convex QP: tridiagonal positive definite Hessian, box bounds,
 *             sparse equality rows through a point inside the box
 *   rosen     chained Rosenbrock, free columns, started at x_j = (j+1)/(n+1)
 *   hs071     SIZE/4 copies of Hock-Schittkowski 71: x in [1, 5]^4,
 *             x1 x2 x3 x4 >= 25, the squares summing to 40
 *   logistic  logistic loss of SIZE samples (five features each) with a
 *             small ridge term, weights in [-1, 1]
 *   bratu     the five-point Bratu system 4u - (sum of neighbours) =
 *             h^2 lambda exp(u) on a square grid, lambda 5, the linear
 *             objective h^2 sum u choosing the lower branch
 *   sumexp    sums of exponentials of two chained columns with sparse '>'
 *             rows, columns in [-5, 5]
 *
 * Both solvers run with the barrier (complementarity) tolerance 1e-8 and
 * the feasibility tolerance 1e-6, from the same start vector (ours through
 * PStart), on --threads threads (ours through Threads; Ipopt's MUMPS is
 * sequential and its BLAS follows OPENBLAS_NUM_THREADS, which the driver
 * sets).  NAME=VALUE settings are passed to our environment.
 *
 * Output, line by line "key: value": family, columns, rows, solver,
 * status (ours: Status; Ipopt: its return code), iterations, objective,
 * time (wall seconds of the solve call alone), violation (the largest
 * bound or row violation of the returned point, recomputed by the
 * bench's own model functions), objective_check (the objective at that
 * point by the same functions).  With --check no solve is run: our model
 * is read back through the interface and its functions are evaluated at
 * random points against the callbacks ("check: ok" or the first
 * difference), and Ipopt's derivative checker runs on the callbacks of a
 * model of at most a few hundred columns.  --write=FILE writes our model
 * (its format from the suffix).
 */
#define _POSIX_C_SOURCE 199309L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_clock.h"
#include "IpStdCInterface.h"
#include "kestrum_c.h"

/* Opcodes of expression nodes (kestrum_c.h's expression format). */
enum { OP_CONST = 0, OP_VAR = 1, OP_PLUS = 2, OP_MINUS = 3, OP_MULT = 4, OP_DIV = 5,
       OP_UMINUS = 6, OP_SQUARE = 7, OP_EXP = 13, OP_LOG = 14 };

// Stands for no bound. Ipopt gets the same threshold in ipopt_problem, and build_ours and
// violation compare row bounds against it, so the value has to stay the same in all of these
// places.
#define INF 1e30
// The lengths below are upper limits: the build functions cut them to n when the model has fewer
// columns.
#define LOGISTIC_FEATURES 5
#define SUMEXP_ROW_LEN 4
#define QP_ROW_LEN 4

// Memory comes back zeroed, and the builders rely on it: an x0 or c that a family does not fill is
// a zero vector, and lbeg[0] is 0 in a model without linear rows. A request for 0 bytes is raised
// to 1 so that NULL can only mean failure, which ends the program with status 2.
static void *xmalloc(size_t bytes) {
    void *p = calloc(bytes > 0 ? bytes : 1, 1);
    if (p == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    return p;
}
// The count is converted to size_t before the multiplication; a count expression made of ints is
// still computed in int.
#define NEW(T, count) ((T *)xmalloc(sizeof(T) * (size_t)(count)))

/* ---- Random numbers (splitmix64), the same stream for both builds ---- */
static uint64_t rng_state;
// Shifting right by 11 leaves 53 bits, as many as a double's mantissa holds, and the factor is
// 2^-53, so the result lies in [0, 1).
static double rnd(void) {
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return (double)(z >> 11) * (1.0 / 9007199254740992.0);
}
static double rnd_in(double lo, double hi) { return lo + (hi - lo) * rnd(); }
// A result in 0 .. n - 1 for positive n: a draw of 0.75 with n = 24 gives 18.
static int rnd_int(int n) { return (int)(rnd() * n) % n; }

/* k distinct columns into out (k <= n), drawn from the window of
 * WINDOW columns that starts near column n * r / m: row r of m rows.
 * Local windows keep the factorizations banded: rows on columns drawn
 * from the whole model make random graphs, whose factors are dense. */
#define WINDOW 24
static void window_cols(int n, int r, int m, int k, int *out) {
    // The window shrinks to the whole model when n is below 24. The loop further down ends only
    // because k is no larger than the window, which the callers ensure by cutting k to n.
    const int w = n < WINDOW ? n : WINDOW;
    // The product is formed in double because n * r can exceed an int. With n = 100, r = 10, m =
    // 20 the window is 38 .. 61; row 0 would start at -12 and is moved to 0, and row 19 would
    // start at 83 and is moved to 76.
    int base = (int)((double)n * r / m) - w / 2;
    if (base < 0) base = 0;
    if (base > n - w) base = n - w;
    for (int i = 0; i < k; i++) {
        int c, again;
        // Draws again until the column differs from those already chosen for this row.
        do {
            c = base + rnd_int(w);
            again = 0;
            for (int j = 0; j < i; j++) again |= out[j] == c;
        } while (again);
        out[i] = c;
    }
}

/* ---- The model data that both builds share ----
 * Rows: the linear rows first (CSR), then the nonlinear ones.  The
 * objective is c'x plus the family's part.  jrow/jcol is the Jacobian
 * pattern of the nonlinear rows (rows counted from 0), hrow/hcol the lower
 * triangle of the Hessian of the Lagrangian. */
typedef struct Prob {
    // One of the F_ values; it selects the family's functions in build, the eval_ functions, the
    // Jacobian callback and build_ours.
    int fam;
    int n, mlin, mnl;
    double *xl, *xu, *x0, *c;
    // An equality has gl equal to gu, and a one-sided row has INF on its open side.
    double *gl, *gu; /* mlin + mnl */
    // Row r occupies lbeg[r] .. lbeg[r + 1] - 1 of lind and lval, and lbeg[mlin] is the number of
    // linear nonzeros.
    int *lbeg, *lind;
    double *lval;
    int jnz;
    int *jrow, *jcol;
    int hnz;
    int *hrow, *hcol;
    /* Family data. */
    int k;        /* blocks (hs071), grid side (bratu), samples (logistic) */
    int *ia;      /* logistic: feature columns; */
    double *da;   /* qp: diagonal; logistic: feature values; sumexp: a */
    double *db;   /* logistic: labels; sumexp: b */
    double *dc;   /* sumexp: weights */
    // Not to be confused with the parameter `lam` of the Hessian functions, which holds the row
    // multipliers.
    double lam;   /* logistic: ridge weight; bratu: h^2 lambda */
    // Where each contribution goes in the Hessian values: first the pairs of sample 0, sample 1
    // and so on, then n entries for the diagonal.
    int *hpos;    /* logistic: Hessian position of each sample's pairs */
} Prob;

static int m_total(const Prob *p) { return p->mlin + p->mnl; }

// Pointers a family leaves unset are NULL from the memset in build, and free accepts those. A new
// array in Prob has to be added to this list, and clearing the struct makes a second call
// harmless.
static void prob_free(Prob *p) {
    void *blocks[] = {p->xl,   p->xu,   p->x0, p->c,  p->gl, p->gu, p->lbeg, p->lind,
                      p->lval, p->jrow, p->jcol, p->hrow, p->hcol, p->ia, p->da, p->db,
                      p->dc,   p->hpos};
    for (size_t i = 0; i < sizeof blocks / sizeof blocks[0]; i++) free(blocks[i]);
    memset(p, 0, sizeof *p);
}

// Allocates the pattern only; the caller fills it, in the order in which the family's Hessian
// function writes its values.
static void set_hess_size(Prob *p, int hnz) {
    p->hnz = hnz;
    p->hrow = NEW(int, hnz);
    p->hcol = NEW(int, hnz);
}
// The Hessian pattern of a chain: the diagonal, then the entries (j + 1, j).
static void set_tridiagonal_hess(Prob *p, int n) {
    // With n = 3 there are 5 entries: positions 0 to 2 are the diagonal, 3 is (1, 0) and 4 is (2,
    // 1). qp_hess, rosen_hess and sumexp_hess write h[j] and h[n + j] by this layout.
    set_hess_size(p, 2 * n - 1);
    for (int j = 0; j < n; j++) {
        p->hrow[j] = p->hcol[j] = j;
        if (j + 1 < n) {
            p->hrow[n + j] = j + 1;
            p->hcol[n + j] = j;
        }
    }
}
static void set_jac_size(Prob *p, int jnz) {
    p->jnz = jnz;
    p->jrow = NEW(int, jnz);
    p->jcol = NEW(int, jnz);
}
static void alloc_cols(Prob *p, int n) {
    p->n = n;
    p->xl = NEW(double, n);
    p->xu = NEW(double, n);
    p->x0 = NEW(double, n);
    p->c = NEW(double, n);
}
// Needed even for a model without rows, since lbeg[mlin] is read when the Jacobian is counted and
// filled.
static void alloc_rows(Prob *p, int mlin, int lnz, int mnl) {
    p->mlin = mlin;
    p->mnl = mnl;
    p->gl = NEW(double, mlin + mnl);
    p->gu = NEW(double, mlin + mnl);
    p->lbeg = NEW(int, mlin + 1);
    p->lind = NEW(int, lnz);
    p->lval = NEW(double, lnz);
}

/* ---- Expression trees in prefix order ---- */
typedef struct Tree {
    int n, cap;
    int *op, *parent;
    double *data;
} Tree;

// Returns the index of the new node, to be passed as the parent of its children. Prefix order is
// up to the caller: push a node before its children and finish one child's subtree before starting
// the next.
static int t_push(Tree *t, int op, double data, int parent) {
    if (t->n == t->cap) {
        // Doubling keeps the cost of pushing low over a long tree. The first push finds NULL
        // pointers, for which realloc acts like malloc.
        t->cap = t->cap > 0 ? 2 * t->cap : 64;
        t->op = (int *)realloc(t->op, sizeof(int) * (size_t)t->cap);
        t->parent = (int *)realloc(t->parent, sizeof(int) * (size_t)t->cap);
        t->data = (double *)realloc(t->data, sizeof(double) * (size_t)t->cap);
        if (t->op == NULL || t->parent == NULL || t->data == NULL) {
            fprintf(stderr, "out of memory\n");
            exit(2);
        }
    }
    t->op[t->n] = op;
    t->data[t->n] = data;
    t->parent[t->n] = parent;
    return t->n++;
}
// Operators carry no value, so their data is the filler -1.0.
static int t_op(Tree *t, int op, int parent) { return t_push(t, op, -1.0, parent); }
static void t_const(Tree *t, double v, int parent) { t_push(t, OP_CONST, v, parent); }
static void t_var(Tree *t, int j, int parent) { t_push(t, OP_VAR, (double)j, parent); }
/* coef * x_j under parent. */
static void t_term(Tree *t, double coef, int j, int parent) {
    // A factor of exactly 1 takes one node instead of three: the plain variable without product
    // and constant.
    if (coef == 1.0) {
        t_var(t, j, parent);
        return;
    }
    const int m = t_op(t, OP_MULT, parent);
    t_const(t, coef, m);
    t_var(t, j, m);
}
static void t_free(Tree *t) {
    free(t->op);
    free(t->parent);
    free(t->data);
    // Clearing the struct leaves an empty tree that can be filled again.
    memset(t, 0, sizeof *t);
}

/* The value of a tree at x (children follow their parent in prefix order,
 * so a reverse sweep meets every child before its parent). */
static double tree_value(int n, const int *op, const double *data, const int *parent,
                         const double *x) {
    double *v = NEW(double, n);
    int *first = NEW(int, n), *next = NEW(int, n);
    // A value of -1 ends a child list, and a leaf has first[k] = -1.
    for (int k = 0; k < n; k++) first[k] = next[k] = -1;
    // Walking backwards and inserting at the front leaves each list in ascending order. MINUS and
    // DIV depend on that, as they take the first child as the left operand. The root, node 0, is
    // left out because its parent is -1.
    for (int k = n - 1; k > 0; k--) { /* child lists in order */
        next[k] = first[parent[k]];
        first[parent[k]] = k;
    }
    for (int k = n - 1; k >= 0; k--) {
        // The first two children, or -1. The unary cases read v[a] and the binary ones v[a] and
        // v[b], so a malformed tree would index out of range.
        const int a = first[k];
        const int b = a >= 0 ? next[a] : -1;
        double r = 0.0;
        switch (op[k]) {
        case OP_CONST: r = data[k]; break;
        case OP_VAR: r = x[(int)data[k]]; break;
        case OP_PLUS:
            // Sums and products take any number of children, so they walk the whole list.
            for (int c = a; c >= 0; c = next[c]) r += v[c];
            break;
        case OP_MULT:
            r = 1.0;
            for (int c = a; c >= 0; c = next[c]) r *= v[c];
            break;
        case OP_MINUS: r = v[a] - v[b]; break;
        case OP_DIV: r = v[a] / v[b]; break;
        case OP_UMINUS: r = -v[a]; break;
        case OP_SQUARE: r = v[a] * v[a]; break;
        case OP_EXP: r = exp(v[a]); break;
        case OP_LOG: r = log(v[a]); break;
        // An opcode outside this set gives NaN, which close_enough does not accept, so the check
        // reports it instead of passing.
        default: r = NAN; break;
        }
        v[k] = r;
    }
    // Node 0 is the root; an empty tree counts as 0.
    const double out = n > 0 ? v[0] : 0.0;
    free(v);
    free(first);
    free(next);
    return out;
}

/* ---- Families ----
 * Each gives: build (data, bounds, start, patterns), the objective's
 * family part with its gradient and Hessian, the nonlinear rows with
 * their Jacobian values and Hessian, and our build of the objective and
 * the nonlinear rows. */
enum { F_QP, F_ROSEN, F_HS071, F_LOGISTIC, F_BRATU, F_SUMEXP, F_COUNT };
// In the order of the enum: parse_family returns the position in this table as the family number.
static const char *const family_names[F_COUNT] = {"qp",       "rosen", "hs071",
                                                  "logistic", "bratu", "sumexp"};

/* qp: 0.5 sum d_i x_i^2 - sum x_i x_{i+1} + c'x. */
static void qp_build(Prob *p, int size) {
    // At least two columns, so that the chain has a neighbouring pair.
    const int n = size < 2 ? 2 : size;
    alloc_cols(p, n);
    p->da = NEW(double, n);
    double *xhat = NEW(double, n);
    for (int j = 0; j < n; j++) {
        // The diagonal lies in [2, 3) and a row of the Hessian has at most two entries of -1
        // beside it, which makes the matrix positive definite and the problem convex.
        p->da[j] = 2.0 + rnd();
        p->c[j] = rnd_in(-1.0, 1.0);
        // The box half-width is in [1, 2) and xhat stays within 0.5 of zero, so xhat is strictly
        // inside the box. The start x0 is left at zero, which is inside as well.
        const double w = 1.0 + rnd();
        p->xl[j] = -w;
        p->xu[j] = w;
        xhat[j] = rnd_in(-0.5, 0.5);
    }
    // One row for five columns, at least one, all of the same length, so row r begins at r * len.
    const int m = n / 5 > 0 ? n / 5 : 1, len = n < QP_ROW_LEN ? n : QP_ROW_LEN;
    alloc_rows(p, m, m * len, 0);
    for (int r = 0; r < m; r++) {
        int *ind = p->lind + r * len;
        double *val = p->lval + r * len, rhs = 0.0;
        p->lbeg[r] = r * len;
        window_cols(n, r, m, len, ind);
        for (int q = 0; q < len; q++) {
            val[q] = (rnd() < 0.5 ? -1.0 : 1.0) * rnd_in(0.5, 1.5);
            // The right-hand side is the row's value at xhat, so the equality rows have a common
            // solution inside the bounds whatever the random coefficients are.
            rhs += val[q] * xhat[ind[q]];
        }
        p->gl[r] = p->gu[r] = rhs;
    }
    p->lbeg[m] = m * len;
    set_tridiagonal_hess(p, n);
    free(xhat);
}
// Leaves out c'x, which eval_obj adds for all families.
static double qp_f(const Prob *p, const double *x) {
    double f = 0.0;
    for (int j = 0; j < p->n; j++) {
        f += 0.5 * p->da[j] * x[j] * x[j];
        if (j + 1 < p->n) f -= x[j] * x[j + 1];
    }
    return f;
}
// Adds to g, which eval_grad has already filled with c; the other gradient functions do the same.
static void qp_grad(const Prob *p, const double *x, double *g) {
    for (int j = 0; j < p->n; j++) {
        g[j] += p->da[j] * x[j];
        if (j > 0) g[j] -= x[j - 1];
        if (j + 1 < p->n) g[j] -= x[j + 1];
    }
}
// The Hessian of a quadratic does not depend on x, so only the objective factor sigma comes in.
// The linear rows contribute nothing.
static void qp_hess(const Prob *p, double sigma, double *h) {
    for (int j = 0; j < p->n; j++) {
        h[j] = sigma * p->da[j];
        if (j + 1 < p->n) h[p->n + j] = -sigma;
    }
}
// Passes coefficients of products, not Hessian entries: the diagonal goes in as 0.5 d_j for x_j *
// x_j, and a neighbouring pair is given once with -1. ours_functions reads the terms back by the
// same convention.
static int qp_ours(const Prob *p, KSMmodel *model) {
    const int n = p->n, nq = 2 * n - 1;
    int *qr = NEW(int, nq), *qc = NEW(int, nq);
    double *qv = NEW(double, nq);
    for (int j = 0; j < n; j++) {
        qr[j] = qc[j] = j;
        qv[j] = 0.5 * p->da[j];
        if (j + 1 < n) {
            qr[n + j] = j;
            qc[n + j] = j + 1;
            qv[n + j] = -1.0;
        }
    }
    const int rc = KSMaddqpterms(model, nq, qr, qc, qv);
    free(qr);
    free(qc);
    free(qv);
    return rc;
}

/* rosen: sum_{i < n-1} 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2. */
static void rosen_build(Prob *p, int size) {
    const int n = size < 2 ? 2 : size;
    alloc_cols(p, n);
    // No rows at all, but the call still provides the zero in lbeg[0].
    alloc_rows(p, 0, 0, 0);
    for (int j = 0; j < n; j++) {
        p->xl[j] = -INF;
        p->xu[j] = INF;
        // With n = 4 the start is 0.2, 0.4, 0.6, 0.8.
        p->x0[j] = (j + 1.0) / (n + 1.0);
    }
    set_tridiagonal_hess(p, n);
}
static double rosen_f(const Prob *p, const double *x) {
    double f = 0.0;
    for (int i = 0; i + 1 < p->n; i++) {
        const double r = x[i + 1] - x[i] * x[i], s = 1.0 - x[i];
        f += 100.0 * r * r + s * s;
    }
    return f;
}
static void rosen_grad(const Prob *p, const double *x, double *g) {
    for (int i = 0; i + 1 < p->n; i++) {
        // Term i touches columns i and i + 1, so an inner column collects parts from two terms. At
        // x = (0.5, 0.5), r is 0.25 and the gradient is -51 and 50.
        const double r = x[i + 1] - x[i] * x[i];
        g[i] += -400.0 * r * x[i] - 2.0 * (1.0 - x[i]);
        g[i + 1] += 200.0 * r;
    }
}
static void rosen_hess(const Prob *p, const double *x, double sigma, double *h) {
    const int n = p->n;
    // The diagonal is cleared first because an inner entry is a sum of two contributions. The
    // entries from n on belong to one term each and are assigned.
    for (int j = 0; j < n; j++) h[j] = 0.0;
    for (int i = 0; i + 1 < n; i++) {
        // The second derivative of 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2 in x_i.
        h[i] += sigma * (1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0);
        h[i + 1] += sigma * 200.0;
        h[n + i] = sigma * -400.0 * x[i];
    }
}
// Writes one flat sum with two children for each pair of neighbours, 11 nodes in all per pair: n =
// 3 gives 1 + 2 * 11 = 23 nodes.
static int rosen_ours(const Prob *p, KSMmodel *model) {
    Tree t = {0};
    const int root = t_op(&t, OP_PLUS, -1);
    for (int i = 0; i + 1 < p->n; i++) {
        const int m = t_op(&t, OP_MULT, root);
        t_const(&t, 100.0, m);
        // The inner call runs first, so the square is pushed before the difference below it and
        // prefix order holds. The other nested t_op calls in the builders depend on this too.
        const int mi = t_op(&t, OP_MINUS, t_op(&t, OP_SQUARE, m));
        t_var(&t, i + 1, mi);
        t_var(&t, i, t_op(&t, OP_SQUARE, mi));
        const int mi2 = t_op(&t, OP_MINUS, t_op(&t, OP_SQUARE, root));
        t_const(&t, 1.0, mi2);
        t_var(&t, i, mi2);
    }
    const int rc = KSMsetnlobj(model, t.n, t.op, t.data, t.parent);
    t_free(&t);
    return rc;
}

/* hs071: per block (a, b, c, d): a d (a + b + c) + c; rows a b c d >= 25
 * and a^2 + b^2 + c^2 + d^2 = 40. */
static void hs071_build(Prob *p, int size) {
    // Rounds down to whole blocks of four: a size of 10 gives 2 blocks and 8 columns, and a size
    // below 4 gives one block.
    const int k = size / 4 > 0 ? size / 4 : 1, n = 4 * k;
    // At this point a block has objective 1 * 1 * 11 + 5 = 16, its product row is met with exactly
    // 25, and its squares sum to 52 instead of 40, so the start is not feasible.
    static const double start[4] = {1.0, 5.0, 5.0, 1.0};
    p->k = k;
    alloc_cols(p, n);
    alloc_rows(p, 0, 0, 2 * k);
    for (int j = 0; j < n; j++) {
        p->xl[j] = 1.0;
        p->xu[j] = 5.0;
        p->x0[j] = start[j % 4];
    }
    set_jac_size(p, 8 * k);
    for (int b = 0; b < k; b++) {
        // Block b owns rows 2b (product) and 2b + 1 (squares). hs071_g, the Jacobian, the
        // multipliers and hs071_ours use the same numbering.
        p->gl[2 * b] = 25.0;
        p->gu[2 * b] = INF;
        p->gl[2 * b + 1] = p->gu[2 * b + 1] = 40.0;
        for (int q = 0; q < 4; q++) {
            // Eight Jacobian entries per block: four of the product row, then four of the squares
            // row, which is the order hs071_jac writes.
            p->jrow[8 * b + q] = 2 * b;
            p->jrow[8 * b + 4 + q] = 2 * b + 1;
            p->jcol[8 * b + q] = p->jcol[8 * b + 4 + q] = 4 * b + q;
        }
    }
    set_hess_size(p, 10 * k);
    // The running index e goes through the lower triangle row by row, 10 entries per block.
    // hs071_hess addresses its values by this order.
    for (int b = 0, e = 0; b < k; b++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c <= r; c++, e++) {
                p->hrow[e] = 4 * b + r;
                p->hcol[e] = 4 * b + c;
            }
}
static double hs071_f(const Prob *p, const double *x) {
    double f = 0.0;
    for (int b = 0; b < p->k; b++) {
        const double *v = x + 4 * b;
        f += v[0] * v[3] * (v[0] + v[1] + v[2]) + v[2];
    }
    return f;
}
static void hs071_grad(const Prob *p, const double *x, double *g) {
    for (int b = 0; b < p->k; b++) {
        const double *v = x + 4 * b;
        double *w = g + 4 * b;
        // The derivatives of a d (a + b + c) + c in a, b, c and d. The 1 added for the third
        // column comes from the separate term c.
        w[0] += v[3] * (2.0 * v[0] + v[1] + v[2]);
        w[1] += v[0] * v[3];
        w[2] += v[0] * v[3] + 1.0;
        w[3] += v[0] * (v[0] + v[1] + v[2]);
    }
}
static void hs071_g(const Prob *p, const double *x, double *g) {
    for (int b = 0; b < p->k; b++) {
        const double *v = x + 4 * b;
        g[2 * b] = v[0] * v[1] * v[2] * v[3];
        g[2 * b + 1] = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    }
}
static void hs071_jac(const Prob *p, const double *x, double *j) {
    for (int b = 0; b < p->k; b++) {
        const double *v = x + 4 * b;
        double *e = j + 8 * b;
        // Each entry is the product of the other three columns, written out rather than divided
        // from the full product.
        e[0] = v[1] * v[2] * v[3];
        e[1] = v[0] * v[2] * v[3];
        e[2] = v[0] * v[1] * v[3];
        e[3] = v[0] * v[1] * v[2];
        for (int q = 0; q < 4; q++) e[4 + q] = 2.0 * v[q];
    }
}
static void hs071_hess(const Prob *p, const double *x, double s, const double *lam, double *h) {
    for (int b = 0; b < p->k; b++) {
        const double *v = x + 4 * b;
        // The multipliers of the block's product row and squares row. The product row enters off
        // the diagonal and the squares row on it.
        const double l1 = lam[2 * b], l2 = lam[2 * b + 1];
        double *e = h + 10 * b;
        /* (0,0) (1,0) (1,1) (2,0) (2,1) (2,2) (3,0) (3,1) (3,2) (3,3) */
        e[0] = s * 2.0 * v[3] + 2.0 * l2;
        e[1] = s * v[3] + l1 * v[2] * v[3];
        e[2] = 2.0 * l2;
        // The mixed derivative in a and c: d from the objective, scaled by s, and b d from the
        // product row, scaled by its multiplier.
        e[3] = s * v[3] + l1 * v[1] * v[3];
        e[4] = l1 * v[0] * v[3];
        e[5] = 2.0 * l2;
        e[6] = s * (2.0 * v[0] + v[1] + v[2]) + l1 * v[1] * v[2];
        e[7] = s * v[0] + l1 * v[0] * v[2];
        e[8] = s * v[0] + l1 * v[0] * v[1];
        e[9] = 2.0 * l2;
    }
}
static int hs071_ours(const Prob *p, KSMmodel *model) {
    Tree t = {0};
    int rc = 0;
    const int root = t_op(&t, OP_PLUS, -1);
    for (int b = 0; b < p->k; b++) {
        const int v = 4 * b, m = t_op(&t, OP_MULT, root);
        t_var(&t, v, m);
        t_var(&t, v + 3, m);
        const int s = t_op(&t, OP_PLUS, m);
        for (int q = 0; q < 3; q++) t_var(&t, v + q, s);
        // The lone c of the block, attached to the root next to the block's product.
        t_var(&t, v + 2, root);
    }
    rc = KSMsetnlobj(model, t.n, t.op, t.data, t.parent);
    for (int b = 0; b < p->k && rc == 0; b++) {
        const int v = 4 * b;
        // Empties the tree but keeps its memory; the objective has been handed over already.
        t.n = 0;
        const int m = t_op(&t, OP_MULT, -1);
        for (int q = 0; q < 4; q++) t_var(&t, v + q, m);
        // Rows are added in the order product, squares for each block, because ours_functions
        // reads constraint r by position and run_check compares it with row r of eval_rows.
        rc = KSMaddnlconstr(model, t.n, t.op, t.data, t.parent, '>', 25.0, NULL);
        if (rc) break;
        t.n = 0;
        const int s = t_op(&t, OP_PLUS, -1);
        for (int q = 0; q < 4; q++) t_var(&t, v + q, t_op(&t, OP_SQUARE, s));
        rc = KSMaddnlconstr(model, t.n, t.op, t.data, t.parent, '=', 40.0, NULL);
    }
    t_free(&t);
    return rc;
}

/* logistic: sum_i log(1 + exp(-y_i a_i'w)) + 0.5 lam |w|^2.  The Hessian
 * pattern is the union of the samples' feature pairs and the diagonal. */
static int cmp_i64(const void *a, const void *b) {
    const int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    // Compares instead of subtracting, as the difference of two 64-bit keys would not fit the int
    // that qsort expects.
    return x < y ? -1 : x > y;
}
// Binary search for the first key not below `key`. The keys must be sorted and contain it, as
// there is no result for a missing key. In {0, 4, 5} the search for 4 narrows 0..2 to 0..1 and
// then to 1.
static int find_i64(const int64_t *keys, int count, int64_t key) {
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (keys[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}
static void logistic_build(Prob *p, int size) {
    // There are as many samples as columns. The feature count f has to agree with
    // logistic_f_count, which the evaluation functions use to step through ia and da.
    const int n = size < 2 ? 2 : size, s = n, f = n < LOGISTIC_FEATURES ? n : LOGISTIC_FEATURES;
    const int pairs = f * (f + 1) / 2;
    alloc_cols(p, n);
    alloc_rows(p, 0, 0, 0);
    p->k = s;
    p->lam = 1e-2;
    p->ia = NEW(int, s * f);
    p->da = NEW(double, s * f);
    p->db = NEW(double, s);
    // Hidden weights that the labels are derived from; used during the build only.
    double *wstar = NEW(double, n);
    for (int j = 0; j < n; j++) {
        p->xl[j] = -1.0;
        p->xu[j] = 1.0;
        wstar[j] = rnd_in(-2.0, 2.0);
    }
    for (int i = 0; i < s; i++) {
        double z = 0.0;
        window_cols(n, i, s, f, p->ia + i * f);
        for (int q = 0; q < f; q++) {
            p->da[i * f + q] = rnd_in(-1.0, 1.0);
            z += p->da[i * f + q] * wstar[p->ia[i * f + q]];
        }
        // The sign of the hidden linear model, with noise of up to 0.5 that can flip labels near
        // the boundary.
        p->db[i] = z + rnd_in(-0.5, 0.5) >= 0.0 ? 1.0 : -1.0;
    }
    // One key r * n + c for each lower-triangle entry, in 64 bits because n * n can exceed an int.
    // The array holds the count before duplicates are removed.
    int64_t *keys = NEW(int64_t, (size_t)s * pairs + n);
    int nk = 0;
    // The diagonal goes in for all columns, so the ridge term finds its place even for a column
    // that no sample uses.
    for (int j = 0; j < n; j++) keys[nk++] = (int64_t)j * n + j;
    for (int i = 0; i < s; i++)
        for (int a = 0; a < f; a++)
            for (int b = 0; b <= a; b++) {
                int r = p->ia[i * f + a], c = p->ia[i * f + b];
                // The feature columns are in random order, so the pair is swapped where needed to
                // land in the lower triangle.
                if (r < c) {
                    const int t = r;
                    r = c;
                    c = t;
                }
                keys[nk++] = (int64_t)r * n + c;
            }
    qsort(keys, (size_t)nk, sizeof(int64_t), cmp_i64);
    int u = 0;
    // Removes repeated keys in place. Sorting has made equal keys adjacent, and u never runs ahead
    // of q.
    for (int q = 0; q < nk; q++)
        if (u == 0 || keys[q] != keys[u - 1]) keys[u++] = keys[q];
    set_hess_size(p, u);
    for (int q = 0; q < u; q++) {
        // Undoes the key: with n = 10, key 73 is row 7, column 3.
        p->hrow[q] = (int)(keys[q] / n);
        p->hcol[q] = (int)(keys[q] % n);
    }
    p->hpos = NEW(int, s * pairs + n);
    // The same nest of loops as in logistic_hess, which counts e the same way; a change to one
    // needs the same change in the other.
    for (int i = 0, e = 0; i < s; i++)
        for (int a = 0; a < f; a++)
            for (int b = 0; b <= a; b++, e++) {
                int r = p->ia[i * f + a], c = p->ia[i * f + b];
                if (r < c) {
                    const int t = r;
                    r = c;
                    c = t;
                }
                p->hpos[e] = find_i64(keys, u, (int64_t)r * n + c);
            }
    for (int j = 0; j < n; j++) p->hpos[s * pairs + j] = find_i64(keys, u, (int64_t)j * n + j);
    free(keys);
    free(wstar);
}
static int logistic_f_count(const Prob *p) {
    return p->n < LOGISTIC_FEATURES ? p->n : LOGISTIC_FEATURES;
}
/* z_i = -y_i a_i'w */
static double logistic_z(const Prob *p, int i, const double *x) {
    const int f = logistic_f_count(p);
    double z = 0.0;
    for (int q = 0; q < f; q++) z += p->da[i * f + q] * x[p->ia[i * f + q]];
    return -p->db[i] * z;
}
// Both branches exponentiate a number that is not positive, so nothing overflows: for z = 1000 the
// result is 1000, where log(1 + exp(z)) would be infinite.
static double softplus(double z) { return z > 0.0 ? z + log1p(exp(-z)) : log1p(exp(z)); }
static double sigmoid(double z) {
    // Splits at zero for the same reason, and stays in [0, 1].
    return z >= 0.0 ? 1.0 / (1.0 + exp(-z)) : exp(z) / (1.0 + exp(z));
}
static double logistic_f(const Prob *p, const double *x) {
    double f = 0.0;
    for (int i = 0; i < p->k; i++) f += softplus(logistic_z(p, i, x));
    for (int j = 0; j < p->n; j++) f += 0.5 * p->lam * x[j] * x[j];
    return f;
}
static void logistic_grad(const Prob *p, const double *x, double *g) {
    const int f = logistic_f_count(p);
    for (int i = 0; i < p->k; i++) {
        // The derivative of softplus is the sigmoid, and z_i has the derivative -y_i a_i in w.
        const double s = sigmoid(logistic_z(p, i, x)) * -p->db[i];
        for (int q = 0; q < f; q++) g[p->ia[i * f + q]] += s * p->da[i * f + q];
    }
    for (int j = 0; j < p->n; j++) g[j] += p->lam * x[j];
}
static void logistic_hess(const Prob *p, const double *x, double sigma, double *h) {
    const int f = logistic_f_count(p), pairs = f * (f + 1) / 2;
    // Samples that share columns add into the same entries, so the values have to start at zero on
    // each call.
    for (int q = 0; q < p->hnz; q++) h[q] = 0.0;
    for (int i = 0, e = 0; i < p->k; i++) {
        // The label does not appear because it enters squared and is 1 or -1.
        const double s = sigmoid(logistic_z(p, i, x)), w = sigma * s * (1.0 - s);
        for (int a = 0; a < f; a++)
            for (int b = 0; b <= a; b++, e++)
                h[p->hpos[e]] += w * p->da[i * f + a] * p->da[i * f + b];
    }
    // The diagonal positions follow the pairs of all samples in hpos.
    for (int j = 0; j < p->n; j++) h[p->hpos[p->k * pairs + j]] += sigma * p->lam;
}
// Spells the loss out as log(1 + exp(z)), with the factors -y_i a_i folded into constants. Within
// the bounds |z| is at most 5 (five features and weights, all in [-1, 1]), so the plain form
// agrees with softplus up to rounding.
static int logistic_ours(const Prob *p, KSMmodel *model) {
    const int f = logistic_f_count(p);
    Tree t = {0};
    const int root = t_op(&t, OP_PLUS, -1);
    for (int i = 0; i < p->k; i++) {
        const int pl = t_op(&t, OP_PLUS, t_op(&t, OP_LOG, root));
        t_const(&t, 1.0, pl);
        const int s = t_op(&t, OP_PLUS, t_op(&t, OP_EXP, pl));
        for (int q = 0; q < f; q++) t_term(&t, -p->db[i] * p->da[i * f + q], p->ia[i * f + q], s);
    }
    for (int j = 0; j < p->n; j++) {
        const int m = t_op(&t, OP_MULT, root);
        t_const(&t, 0.5 * p->lam, m);
        t_var(&t, j, t_op(&t, OP_SQUARE, m));
    }
    const int rc = KSMsetnlobj(model, t.n, t.op, t.data, t.parent);
    t_free(&t);
    return rc;
}

/* bratu: on the k x k interior grid, row (i, j):
 * 4u - (neighbours inside the grid) - h^2 lambda exp(u) = 0. */
static int bratu_nb(const Prob *p, int v, int *out) {
    // Grid points are numbered row by row. Neighbours come out in ascending order and those
    // outside the grid are left out, which amounts to a boundary value of zero: with k = 3, point
    // 4 gives 1, 3, 5, 7 and point 0 gives 1, 3.
    const int k = p->k, i = v / k, j = v % k;
    int c = 0;
    if (i > 0) out[c++] = v - k;
    if (j > 0) out[c++] = v - 1;
    if (j + 1 < k) out[c++] = v + 1;
    if (i + 1 < k) out[c++] = v + k;
    return c;
}
static void bratu_build(Prob *p, int size) {
    // The grid side is the rounded square root: a size of 10 gives k = 3 and 9 columns.
    int k = (int)floor(sqrt((double)size) + 0.5);
    if (k < 2) k = 2;
    const int n = k * k;
    // The mesh width on the unit square with k interior points per side: k = 3 gives h = 0.25 and
    // h^2 lambda = 0.3125.
    const double h = 1.0 / (k + 1);
    p->k = k;
    p->lam = h * h * 5.0;
    alloc_cols(p, n);
    alloc_rows(p, 0, 0, n);
    int jnz = 0, nb[4];
    for (int v = 0; v < n; v++) {
        p->xl[v] = -INF;
        p->xu[v] = INF;
        p->c[v] = h * h;
        p->gl[v] = p->gu[v] = 0.0;
        // Counts the diagonal and the neighbours of each point, to size the Jacobian before it is
        // filled; k = 3 gives 33.
        jnz += 1 + bratu_nb(p, v, nb);
    }
    set_jac_size(p, jnz);
    for (int v = 0, e = 0; v < n; v++) {
        const int c = bratu_nb(p, v, nb);
        // The diagonal first, then the neighbours as bratu_nb lists them; bratu_jac writes its
        // values in this order.
        p->jrow[e] = v;
        p->jcol[e++] = v;
        for (int q = 0; q < c; q++) {
            p->jrow[e] = v;
            p->jcol[e++] = nb[q];
        }
    }
    // A row is nonlinear only in its own column, through the exponential, and the objective is
    // linear, so the Hessian is diagonal.
    set_hess_size(p, n);
    for (int v = 0; v < n; v++) p->hrow[v] = p->hcol[v] = v;
}
static void bratu_g(const Prob *p, const double *x, double *g) {
    int nb[4];
    for (int v = 0; v < p->n; v++) {
        const int c = bratu_nb(p, v, nb);
        double r = 4.0 * x[v] - p->lam * exp(x[v]);
        for (int q = 0; q < c; q++) r -= x[nb[q]];
        g[v] = r;
    }
}
static void bratu_jac(const Prob *p, const double *x, double *j) {
    int nb[4];
    for (int v = 0, e = 0; v < p->n; v++) {
        const int c = bratu_nb(p, v, nb);
        j[e++] = 4.0 - p->lam * exp(x[v]);
        for (int q = 0; q < c; q++) j[e++] = -1.0;
    }
}
static void bratu_hess(const Prob *p, const double *x, const double *lam, double *h) {
    // No sigma here, as the objective has no second derivative. lam[v] is the multiplier of row v
    // and p->lam the factor h^2 lambda.
    for (int v = 0; v < p->n; v++) h[v] = -lam[v] * p->lam * exp(x[v]);
}
static int bratu_ours(const Prob *p, KSMmodel *model) {
    Tree t = {0};
    int rc = 0, nb[4];
    for (int v = 0; v < p->n && rc == 0; v++) {
        const int c = bratu_nb(p, v, nb);
        // One tree per grid point, built in the same memory.
        t.n = 0;
        const int root = t_op(&t, OP_PLUS, -1);
        t_term(&t, 4.0, v, root);
        for (int q = 0; q < c; q++) t_term(&t, -1.0, nb[q], root);
        const int m = t_op(&t, OP_MULT, root);
        t_const(&t, -p->lam, m);
        t_var(&t, v, t_op(&t, OP_EXP, m));
        rc = KSMaddnlconstr(model, t.n, t.op, t.data, t.parent, '=', 0.0, NULL);
    }
    t_free(&t);
    return rc;
}

/* sumexp: sum_i c_i exp(a_i x_i + b_i x_{i+1}) (the last term of x_{n-1}
 * alone) over sparse rows sum a_rj x_j >= rhs. */
static void sumexp_build(Prob *p, int size) {
    const int n = size < 2 ? 2 : size;
    alloc_cols(p, n);
    p->da = NEW(double, n);
    p->db = NEW(double, n);
    p->dc = NEW(double, n);
    double *xhat = NEW(double, n);
    for (int j = 0; j < n; j++) {
        p->xl[j] = -5.0;
        p->xu[j] = 5.0;
        p->da[j] = rnd_in(0.5, 1.5);
        // The last column has no successor, so its second coefficient is zero and is not used.
        p->db[j] = j + 1 < n ? rnd_in(-0.5, 0.5) : 0.0;
        p->dc[j] = rnd_in(0.5, 1.5);
        xhat[j] = rnd_in(0.0, 1.0);
    }
    // One row for two columns, at least one, all of length len.
    const int m = n / 2 > 0 ? n / 2 : 1, len = n < SUMEXP_ROW_LEN ? n : SUMEXP_ROW_LEN;
    alloc_rows(p, m, m * len, 0);
    for (int r = 0; r < m; r++) {
        int *ind = p->lind + r * len;
        double *val = p->lval + r * len, rhs = 0.0;
        p->lbeg[r] = r * len;
        window_cols(n, r, m, len, ind);
        for (int q = 0; q < len; q++) {
            val[q] = rnd_in(0.5, 1.5);
            // Sets the right-hand side to the row's value at xhat, which lies within the bounds
            // and therefore satisfies all the '>' rows.
            rhs += val[q] * xhat[ind[q]];
        }
        p->gl[r] = rhs;
        p->gu[r] = INF;
    }
    p->lbeg[m] = m * len;
    set_tridiagonal_hess(p, n);
    free(xhat);
}
static double sumexp_term(const Prob *p, int i, const double *x) {
    // The test keeps the last term from reading past the end of x.
    const double z = p->da[i] * x[i] + (i + 1 < p->n ? p->db[i] * x[i + 1] : 0.0);
    return p->dc[i] * exp(z);
}
static double sumexp_f(const Prob *p, const double *x) {
    double f = 0.0;
    for (int i = 0; i < p->n; i++) f += sumexp_term(p, i, x);
    return f;
}
static void sumexp_grad(const Prob *p, const double *x, double *g) {
    for (int i = 0; i < p->n; i++) {
        // The derivative of the exponential is the term itself times the inner coefficient, so one
        // evaluation serves both columns.
        const double t = sumexp_term(p, i, x);
        g[i] += t * p->da[i];
        if (i + 1 < p->n) g[i + 1] += t * p->db[i];
    }
}
static void sumexp_hess(const Prob *p, const double *x, double sigma, double *h) {
    const int n = p->n;
    for (int j = 0; j < n; j++) h[j] = 0.0;
    for (int i = 0; i < n; i++) {
        const double t = sigma * sumexp_term(p, i, x);
        // An inner diagonal entry gets a part from its own term and one from the term before it,
        // hence the clearing above; the off-diagonal entry comes from one term and is assigned.
        h[i] += t * p->da[i] * p->da[i];
        if (i + 1 < n) {
            h[i + 1] += t * p->db[i] * p->db[i];
            h[n + i] = t * p->da[i] * p->db[i];
        }
    }
}
static int sumexp_ours(const Prob *p, KSMmodel *model) {
    Tree t = {0};
    const int root = t_op(&t, OP_PLUS, -1);
    for (int i = 0; i < p->n; i++) {
        const int m = t_op(&t, OP_MULT, root);
        t_const(&t, p->dc[i], m);
        const int s = t_op(&t, OP_PLUS, t_op(&t, OP_EXP, m));
        t_term(&t, p->da[i], i, s);
        // Leaves the last sum with a single child, matching sumexp_term.
        if (i + 1 < p->n) t_term(&t, p->db[i], i + 1, s);
    }
    const int rc = KSMsetnlobj(model, t.n, t.op, t.data, t.parent);
    t_free(&t);
    return rc;
}

/* ---- The model functions of the whole model, by family ---- */
static void build(Prob *p, int fam, int size) {
    // Clearing first gives every field a family does not set the value zero or NULL, which
    // prob_free and the evaluation functions count on.
    memset(p, 0, sizeof *p);
    p->fam = fam;
    switch (fam) {
    case F_QP: qp_build(p, size); break;
    case F_ROSEN: rosen_build(p, size); break;
    case F_HS071: hs071_build(p, size); break;
    case F_LOGISTIC: logistic_build(p, size); break;
    case F_BRATU: bratu_build(p, size); break;
    default: sumexp_build(p, size); break;
    }
}

static double eval_obj(const Prob *p, const double *x) {
    double f = 0.0;
    for (int j = 0; j < p->n; j++) f += p->c[j] * x[j];
    switch (p->fam) {
    case F_QP: return f + qp_f(p, x);
    case F_ROSEN: return f + rosen_f(p, x);
    case F_HS071: return f + hs071_f(p, x);
    case F_LOGISTIC: return f + logistic_f(p, x);
    case F_SUMEXP: return f + sumexp_f(p, x);
    // Bratu ends here: its objective is the linear part alone.
    default: return f;
    }
}
static void eval_grad(const Prob *p, const double *x, double *g) {
    // Overwrites g, after which the family functions add their share.
    memcpy(g, p->c, sizeof(double) * (size_t)p->n);
    switch (p->fam) {
    case F_QP: qp_grad(p, x, g); break;
    case F_ROSEN: rosen_grad(p, x, g); break;
    case F_HS071: hs071_grad(p, x, g); break;
    case F_LOGISTIC: logistic_grad(p, x, g); break;
    case F_SUMEXP: sumexp_grad(p, x, g); break;
    default: break;
    }
}
/* All rows: the linear ones, then the nonlinear ones. */
static void eval_rows(const Prob *p, const double *x, double *g) {
    for (int r = 0; r < p->mlin; r++) {
        double v = 0.0;
        for (int q = p->lbeg[r]; q < p->lbeg[r + 1]; q++) v += p->lval[q] * x[p->lind[q]];
        g[r] = v;
    }
    // These two families have nonlinear rows; their functions count rows from 0, so they get the
    // part of g behind the linear rows.
    if (p->fam == F_HS071) hs071_g(p, x, g + p->mlin);
    if (p->fam == F_BRATU) bratu_g(p, x, g + p->mlin);
}
static void eval_hess(const Prob *p, const double *x, double sigma, const double *lam,
                      double *h) {
    // Linear rows have no second derivatives, so their multipliers are skipped.
    const double *lnl = lam + p->mlin;
    switch (p->fam) {
    case F_QP: qp_hess(p, sigma, h); break;
    case F_ROSEN: rosen_hess(p, x, sigma, h); break;
    case F_HS071: hs071_hess(p, x, sigma, lnl, h); break;
    case F_LOGISTIC: logistic_hess(p, x, sigma, h); break;
    case F_BRATU: bratu_hess(p, x, lnl, h); break;
    default: sumexp_hess(p, x, sigma, h); break;
    }
}

/* The largest violation of the bounds and rows at x. */
static double violation(const Prob *p, const double *x) {
    const int m = m_total(p);
    // Starting from 0 means that a point satisfying everything gives 0, not a negative slack.
    double *g = NEW(double, m > 0 ? m : 1), viol = 0.0;
    eval_rows(p, x, g);
    for (int j = 0; j < p->n; j++) {
        viol = fmax(viol, p->xl[j] - x[j]);
        viol = fmax(viol, x[j] - p->xu[j]);
    }
    for (int r = 0; r < m; r++) {
        // An open side is skipped, as INF is a marker here and not a limit to measure against.
        if (p->gl[r] > -INF) viol = fmax(viol, p->gl[r] - g[r]);
        if (p->gu[r] < INF) viol = fmax(viol, g[r] - p->gu[r]);
    }
    free(g);
    return viol;
}

/* ---- Ipopt's side ---- */
typedef struct IpoptRun {
    const Prob *p;
    int iterations;
} IpoptRun;

static Bool cb_f(Index n, Number *x, Bool new_x, Number *obj, UserDataPtr u) {
    (void)n;
    (void)new_x;
    *obj = eval_obj(((IpoptRun *)u)->p, x);
    // Ipopt reads a nonzero result as success of the evaluation.
    return 1;
}
static Bool cb_grad(Index n, Number *x, Bool new_x, Number *g, UserDataPtr u) {
    (void)n;
    (void)new_x;
    eval_grad(((IpoptRun *)u)->p, x, g);
    return 1;
}
static Bool cb_g(Index n, Number *x, Bool new_x, Index m, Number *g, UserDataPtr u) {
    (void)n;
    (void)new_x;
    (void)m;
    eval_rows(((IpoptRun *)u)->p, x, g);
    return 1;
}
static Bool cb_jac(Index n, Number *x, Bool new_x, Index m, Index nele, Index *irow,
                   Index *jcol, Number *values, UserDataPtr u) {
    const Prob *p = ((IpoptRun *)u)->p;
    // The linear nonzeros fill the first lnz places, and those of the nonlinear rows follow, in
    // the pattern as in the values.
    const int lnz = p->lbeg[p->mlin];
    (void)n;
    (void)new_x;
    (void)m;
    (void)nele;
    // Ipopt calls this in two roles: with values NULL it asks for the row and column indices,
    // otherwise for the values at x. Both branches must use the same order.
    if (values == NULL) {
        for (int r = 0; r < p->mlin; r++)
            for (int q = p->lbeg[r]; q < p->lbeg[r + 1]; q++) {
                irow[q] = r;
                jcol[q] = p->lind[q];
            }
        for (int e = 0; e < p->jnz; e++) {
            // jrow counts nonlinear rows from 0, so it is shifted past the linear ones.
            irow[lnz + e] = p->mlin + p->jrow[e];
            jcol[lnz + e] = p->jcol[e];
        }
        return 1;
    }
    // The coefficients of the linear rows are constant and are copied whatever x is.
    memcpy(values, p->lval, sizeof(double) * (size_t)lnz);
    if (p->fam == F_HS071) hs071_jac(p, x, values + lnz);
    if (p->fam == F_BRATU) bratu_jac(p, x, values + lnz);
    return 1;
}
static Bool cb_hess(Index n, Number *x, Bool new_x, Number sigma, Index m, Number *lambda,
                    Bool new_lambda, Index nele, Index *irow, Index *jcol, Number *values,
                    UserDataPtr u) {
    const Prob *p = ((IpoptRun *)u)->p;
    (void)n;
    (void)new_x;
    (void)m;
    (void)new_lambda;
    (void)nele;
    if (values == NULL) {
        memcpy(irow, p->hrow, sizeof(int) * (size_t)p->hnz);
        memcpy(jcol, p->hcol, sizeof(int) * (size_t)p->hnz);
        return 1;
    }
    // Values in the order of hrow and hcol; as Ipopt expects, that is one triangle of the
    // symmetric matrix.
    eval_hess(p, x, sigma, lambda, values);
    return 1;
}
static Bool cb_iter(Index alg_mod, Index iter_count, Number obj_value, Number inf_pr,
                    Number inf_du, Number mu, Number d_norm, Number regularization_size,
                    Number alpha_du, Number alpha_pr, Index ls_trials, UserDataPtr u) {
    (void)alg_mod;
    (void)obj_value;
    (void)inf_pr;
    (void)inf_du;
    (void)mu;
    (void)d_norm;
    (void)regularization_size;
    (void)alpha_du;
    (void)alpha_pr;
    (void)ls_trials;
    ((IpoptRun *)u)->iterations = iter_count;
    // Returning nonzero lets Ipopt continue; zero would stop the solve. The count of the last call
    // is what run_ipopt prints.
    return 1;
}

// `write_to` and the entries of `settings` point into argv and are not owned; the settings array
// itself is freed in main.
typedef struct Options {
    int fam, size, threads, seed, log, check, ours;
    double time_limit;
    const char *write_to;
    int nsettings;
    char **settings;
} Options;

static IpoptProblem ipopt_problem(const Prob *p, const Options *o) {
    const int m = m_total(p);
    // The Jacobian count is that of the linear and the nonlinear rows together, and the 0 before
    // the callbacks says that indices start at 0, as in C.
    IpoptProblem ip = CreateIpoptProblem(p->n, p->xl, p->xu, m, p->gl, p->gu,
                                         p->lbeg[p->mlin] + p->jnz, p->hnz, 0, cb_f, cb_g,
                                         cb_grad, cb_jac, cb_hess);
    if (ip == NULL) return NULL;
    AddIpoptNumOption(ip, "tol", 1e-8);
    AddIpoptNumOption(ip, "constr_viol_tol", 1e-6);
    // Tells Ipopt which values mean no bound, in line with INF.
    AddIpoptNumOption(ip, "nlp_lower_bound_inf", -INF);
    AddIpoptNumOption(ip, "nlp_upper_bound_inf", INF);
    AddIpoptNumOption(ip, "max_cpu_time", o->time_limit);
    AddIpoptIntOption(ip, "max_iter", 10000);
    AddIpoptIntOption(ip, "print_level", o->log ? 5 : 0);
    AddIpoptStrOption(ip, "sb", "yes");
    AddIpoptStrOption(ip, "linear_solver", "mumps");
    SetIntermediateCallback(ip, cb_iter);
    return ip;
}

static int run_ipopt(const Prob *p, const Options *o) {
    IpoptRun run = {p, 0};
    IpoptProblem ip = ipopt_problem(p, o);
    if (ip == NULL) {
        fprintf(stderr, "Ipopt refused the problem\n");
        return 1;
    }
    double *x = NEW(double, p->n), obj = 0.0;
    // IpoptSolve takes the start from x and writes the solution back to it, so it works on a copy
    // and p->x0 stays intact.
    memcpy(x, p->x0, sizeof(double) * (size_t)p->n);
    // The clock covers the solve alone; creating the problem and setting options lie before it.
    const double start = seconds_now();
    const enum ApplicationReturnStatus st = IpoptSolve(ip, x, NULL, &obj, NULL, NULL, NULL, &run);
    const double elapsed = seconds_now() - start;
    printf("status: %d\n", (int)st);
    printf("iterations: %d\n", run.iterations);
    printf("objective: %.12e\n", obj);
    printf("time: %.6f\n", elapsed);
    // Computed with the bench's own functions, as in run_ours, so the figures of the two solvers
    // are measured alike.
    printf("violation: %.3e\n", violation(p, x));
    printf("objective_check: %.12e\n", eval_obj(p, x));
    FreeIpoptProblem(ip);
    free(x);
    return 0;
}

/* Ipopt's second-order derivative checker on the callbacks (small models:
 * it evaluates a dense difference Hessian). */
static int check_ipopt_derivatives(const Prob *p, const Options *o) {
    IpoptRun run = {p, 0};
    IpoptProblem ip = ipopt_problem(p, o);
    if (ip == NULL) return 1;
    double *x = NEW(double, p->n), obj = 0.0;
    for (int j = 0; j < p->n; j++) {
        // A random point within the bounds, with -2 and 2 in place of a missing one. The draws
        // continue the stream used to build the model.
        const double lo = p->xl[j] > -INF ? p->xl[j] : -2.0;
        const double hi = p->xu[j] < INF ? p->xu[j] : 2.0;
        x[j] = rnd_in(lo, hi);
    }
    AddIpoptStrOption(ip, "derivative_test", "second-order");
    AddIpoptNumOption(ip, "derivative_test_perturbation", 1e-7);
    AddIpoptNumOption(ip, "derivative_test_tol", 1e-4);
    // No iterations: the solve call is made for the derivative test that precedes them. These
    // options come after those of ipopt_problem and replace its iteration limit and print level.
    AddIpoptIntOption(ip, "max_iter", 0);
    AddIpoptIntOption(ip, "print_level", 4);
    // Ipopt prints to the same stream, so the buffer is emptied before and after to keep the lines
    // in order.
    fflush(stdout);
    IpoptSolve(ip, x, NULL, &obj, NULL, NULL, NULL, &run);
    fflush(stdout);
    FreeIpoptProblem(ip);
    free(x);
    // The findings are in Ipopt's printed output; they do not affect the return value.
    return 0;
}

/* ---- Our side ---- */
static int ours_settings(KSMenv *env, const Options *o) {
    // Called between creating and starting the environment. The first setter that returns nonzero
    // ends the chain.
    if (KSMsetintparam(env, "OutputFlag", o->log) || KSMsetintparam(env, "Method", 7) ||
        KSMsetintparam(env, "OptimalityTarget", 1) ||
        KSMsetintparam(env, "Threads", o->threads) ||
        KSMsetdblparam(env, "TimeLimit", o->time_limit) ||
        KSMsetdblparam(env, "NLBarCFeasTol", 1e-8) ||
        KSMsetdblparam(env, "NLBarPFeasTol", 1e-6) ||
        KSMsetdblparam(env, "NLBarDFeasTol", 1e-6) ||
        KSMsetdblparam(env, "FeasibilityTol", 1e-6))
        return 1;
    // Applied after the fixed settings, so a NAME=VALUE from the command line can replace one of
    // them.
    for (int i = 0; i < o->nsettings; i++) {
        char name[KSM_MAX_STRLEN];
        // main stores only arguments that contain '=', so eq is not NULL here.
        const char *arg = o->settings[i], *eq = strchr(arg, '=');
        const size_t len = (size_t)(eq - arg);
        // Rejects a name that would not fit into the buffer together with its terminator.
        if (len == 0 || len >= sizeof name) return 1;
        memcpy(name, arg, len);
        name[len] = '\0';
        if (KSMsetparam(env, name, eq + 1)) {
            fprintf(stderr, "%s: %s\n", arg, KSMgeterrormsg(env));
            return 1;
        }
    }
    return 0;
}

// Returns 0 and hands the model to the caller, who frees it; on failure the model is freed here
// and *modelP is left as it was.
static int build_ours(const Prob *p, KSMenv *env, KSMmodel **modelP) {
    KSMmodel *model = NULL;
    int rc = KSMnewmodel(env, &model, family_names[p->fam], p->n, p->c, p->xl, p->xu, NULL,
                         NULL);
    if (rc == 0 && p->mlin > 0) {
        char *sense = NEW(char, p->mlin);
        double *rhs = NEW(double, p->mlin);
        for (int r = 0; r < p->mlin; r++) {
            // Turns the pair of row bounds into one sense: equal bounds give '=', an open upper
            // side '>', anything else '<'. Bounds of 3 and INF become '>' with right-hand side 3.
            // One sense cannot express a row with two different finite bounds, and none of the
            // families makes one.
            sense[r] = p->gl[r] == p->gu[r] ? '=' : p->gu[r] >= INF ? '>' : '<';
            rhs[r] = sense[r] == '<' ? p->gu[r] : p->gl[r];
        }
        rc = KSMaddconstrs(model, p->mlin, p->lbeg[p->mlin], p->lbeg, p->lind, p->lval, sense,
                           rhs, NULL);
        free(sense);
        free(rhs);
    }
    if (rc == 0) {
        switch (p->fam) {
        case F_QP: rc = qp_ours(p, model); break;
        case F_ROSEN: rc = rosen_ours(p, model); break;
        case F_HS071: rc = hs071_ours(p, model); break;
        case F_LOGISTIC: rc = logistic_ours(p, model); break;
        case F_BRATU: rc = bratu_ours(p, model); break;
        default: rc = sumexp_ours(p, model); break;
        }
    }
    if (rc == 0) rc = KSMupdatemodel(model);
    // The same start vector that run_ipopt copies into x.
    if (rc == 0) rc = KSMsetdblattrarray(model, "PStart", 0, p->n, p->x0);
    if (rc) {
        fprintf(stderr, "building our model: %s (%d)\n", KSMgeterrormsg(env), rc);
        KSMfreemodel(model);
        return rc;
    }
    *modelP = model;
    return 0;
}

static int run_ours(const Prob *p, const Options *o, KSMenv *env) {
    KSMmodel *model = NULL;
    int status = 0, iters = 0, rc;
    // This value is printed if the solve leaves no objective to query.
    double obj = 1e100;
    if (build_ours(p, env, &model)) return 1;
    // Writes the model before the clock starts, so the time printed is that of the solve.
    if (o->write_to != NULL && KSMwrite(model, o->write_to)) {
        fprintf(stderr, "cannot write '%s': %s\n", o->write_to, KSMgeterrormsg(env));
        KSMfreemodel(model);
        return 1;
    }
    const double start = seconds_now();
    rc = KSMoptimize(model);
    const double elapsed = seconds_now() - start;
    if (rc) {
        fprintf(stderr, "optimize: %s (%d)\n", KSMgeterrormsg(env), rc);
        printf("status: error %d\n", rc);
        KSMfreemodel(model);
        return 1;
    }
    KSMgetintattr(model, "Status", &status);
    KSMgetintattr(model, "NLBarIterCount", &iters);
    KSMgetdblattr(model, "ObjVal", &obj);
    printf("status: %d\n", status);
    printf("iterations: %d\n", iters);
    printf("objective: %.12e\n", obj);
    printf("time: %.6f\n", elapsed);
    double *x = NEW(double, p->n);
    // Without a solution vector the two lines are left out and the function still returns 0; the
    // status line tells how the solve ended.
    if (KSMgetdblattrarray(model, "X", 0, p->n, x) == 0) {
        printf("violation: %.3e\n", violation(p, x));
        printf("objective_check: %.12e\n", eval_obj(p, x));
    }
    free(x);
    KSMfreemodel(model);
    return 0;
}

/* Our model read back through the interface and evaluated at x: the
 * objective (linear, quadratic and expression parts) and every row. */
static int ours_functions(KSMmodel *model, const Prob *p, const double *x, double *obj,
                          double *rows) {
    const int n = p->n;
    double *c = NEW(double, n);
    int rc = KSMgetdblattrarray(model, "Obj", 0, n, c);
    *obj = 0.0;
    for (int j = 0; j < n && rc == 0; j++) *obj += c[j] * x[j];
    free(c);
    int nq = 0, ne = 0;
    // Asked twice: first with NULL arrays for the count, then with arrays of that size. The
    // expressions below are read the same way.
    if (rc == 0) rc = KSMgetq(model, &nq, NULL, NULL, NULL);
    if (rc == 0 && nq > 0) {
        int *qr = NEW(int, nq), *qc = NEW(int, nq);
        double *qv = NEW(double, nq);
        rc = KSMgetq(model, &nq, qr, qc, qv);
        // The terms are taken as they are, without a factor of one half, matching what qp_ours
        // passed in.
        for (int k = 0; k < nq && rc == 0; k++) *obj += qv[k] * x[qr[k]] * x[qc[k]];
        free(qr);
        free(qc);
        free(qv);
    }
    if (rc == 0) rc = KSMgetnlobj(model, &ne, NULL, NULL, NULL);
    if (rc == 0 && ne > 0) {
        int *op = NEW(int, ne), *par = NEW(int, ne);
        double *data = NEW(double, ne);
        rc = KSMgetnlobj(model, &ne, op, data, par);
        // Adds the expression to the linear and quadratic parts, as they make up the objective
        // together.
        if (rc == 0) *obj += tree_value(ne, op, data, par, x);
        free(op);
        free(par);
        free(data);
    }
    for (int r = 0; r < p->mlin && rc == 0; r++) {
        int nz = 0, beg[2];
        // A row has at most n entries, so n is enough room without asking for the count first.
        int *ind = NEW(int, n);
        double *val = NEW(double, n);
        rc = KSMgetconstrs(model, &nz, beg, ind, val, r, 1);
        rows[r] = 0.0;
        for (int q = 0; q < nz && rc == 0; q++) rows[r] += val[q] * x[ind[q]];
        free(ind);
        free(val);
    }
    for (int r = 0; r < p->mnl && rc == 0; r++) {
        rc = KSMgetnlconstr(model, r, &ne, NULL, NULL, NULL);
        if (rc) break;
        int *op = NEW(int, ne), *par = NEW(int, ne);
        double *data = NEW(double, ne);
        rc = KSMgetnlconstr(model, r, &ne, op, data, par);
        // Nonlinear rows follow the linear ones, as in eval_rows.
        if (rc == 0) rows[p->mlin + r] = tree_value(ne, op, data, par, x);
        free(op);
        free(par);
        free(data);
    }
    return rc;
}

static int close_enough(double a, double b) {
    // The tolerance is absolute for small values and relative for large ones: around 1000 it is
    // about 1e-6. A NaN on either side makes the comparison false.
    return fabs(a - b) <= 1e-9 * (1.0 + fmax(fabs(a), fabs(b)));
}

static int run_check(const Prob *p, const Options *o, KSMenv *env) {
    KSMmodel *model = NULL;
    const int m = m_total(p);
    int bad = 0, nvars = 0, ncons = 0, nnl = 0;
    if (build_ours(p, env, &model)) return 1;
    if (o->write_to != NULL && KSMwrite(model, o->write_to)) {
        fprintf(stderr, "cannot write '%s': %s\n", o->write_to, KSMgeterrormsg(env));
        bad = 1;
    }
    KSMgetintattr(model, "NumVars", &nvars);
    KSMgetintattr(model, "NumConstrs", &ncons);
    KSMgetintattr(model, "NumNLConstrs", &nnl);
    // The sizes must agree first, because the loops below read rows by the counts in p; a mismatch
    // skips the trials.
    if (nvars != p->n || ncons != p->mlin || nnl != p->mnl) {
        printf("check: sizes %d %d %d, expected %d %d %d\n", nvars, ncons, nnl, p->n, p->mlin,
               p->mnl);
        bad = 1;
    }
    double *x = NEW(double, p->n), *g1 = NEW(double, m + 1), *g2 = NEW(double, m + 1);
    // The first trial uses the start vector, the other two random points in the box, with -2 and 2
    // standing in for missing bounds.
    for (int trial = 0; trial < 3 && !bad; trial++) {
        double f1, f2;
        for (int j = 0; j < p->n; j++) {
            const double lo = p->xl[j] > -INF ? p->xl[j] : -2.0;
            const double hi = p->xu[j] < INF ? p->xu[j] : 2.0;
            x[j] = trial == 0 ? p->x0[j] : rnd_in(lo, hi);
        }
        f1 = eval_obj(p, x);
        eval_rows(p, x, g1);
        if (ours_functions(model, p, x, &f2, g2)) {
            printf("check: reading our model back failed: %s\n", KSMgeterrormsg(env));
            bad = 1;
            break;
        }
        if (!close_enough(f1, f2)) {
            printf("check: objective %.15g (callbacks) against %.15g (our model)\n", f1, f2);
            bad = 1;
        }
        // Stops at the first differing row, so one error does not fill the output.
        for (int r = 0; r < m && !bad; r++)
            if (!close_enough(g1[r], g2[r])) {
                printf("check: row %d %.15g (callbacks) against %.15g (our model)\n", r, g1[r],
                       g2[r]);
                bad = 1;
            }
    }
    if (!bad) printf("check: ok\n");
    free(x);
    free(g1);
    free(g2);
    KSMfreemodel(model);
    // The derivative test compares against a dense difference Hessian, whose cost grows quickly
    // with n, so larger models go without it.
    if (!bad && p->n <= 400) check_ipopt_derivatives(p, o);
    return bad;
}

static int parse_family(const char *name) {
    for (int f = 0; f < F_COUNT; f++)
        if (strcmp(name, family_names[f]) == 0) return f;
    return -1;
}

int main(int argc, char **argv) {
    Options o;
    memset(&o, 0, sizeof o);
    // Negative values mean not given yet; the two positional arguments fill family and size in
    // that order.
    o.fam = -1;
    o.size = -1;
    o.threads = 1;
    o.seed = 1;
    o.ours = 1;
    o.time_limit = 600.0;
    // There cannot be more settings than arguments, so argc slots suffice.
    o.settings = NEW(char *, argc);
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strncmp(a, "--solver=", 9) == 0 && (strcmp(a + 9, "ours") == 0 ||
                                                 strcmp(a + 9, "ipopt") == 0))
            o.ours = strcmp(a + 9, "ours") == 0;
        else if (strncmp(a, "--threads=", 10) == 0)
            o.threads = atoi(a + 10);
        else if (strncmp(a, "--time-limit=", 13) == 0)
            o.time_limit = atof(a + 13);
        else if (strncmp(a, "--seed=", 7) == 0)
            o.seed = atoi(a + 7);
        else if (strcmp(a, "--log") == 0)
            o.log = 1;
        else if (strcmp(a, "--check") == 0)
            o.check = 1;
        else if (strncmp(a, "--write=", 8) == 0 && a[8] != '\0')
            o.write_to = a + 8;
        else if (a[0] != '-' && strchr(a, '=') != NULL && a[0] != '=')
            o.settings[o.nsettings++] = argv[i];
        else if (o.fam < 0 && a[0] != '-')
            o.fam = parse_family(a);
        else if (o.size < 0 && a[0] != '-')
            o.size = atoi(a);
        else
            o.fam = -2;
    }
    // Written as a negated comparison so that a time limit that is not a number is refused as
    // well.
    if (o.fam < 0 || o.size < 1 || o.threads < 1 || !(o.time_limit > 0.0)) {
        fprintf(stderr,
                "usage: %s FAMILY SIZE [--solver=ours|ipopt] [--threads=T] [--time-limit=S]\n"
                "       [--seed=N] [--log] [--check] [--write=FILE] [NAME=VALUE ...]\n"
                "FAMILY: qp, rosen, hs071, logistic, bratu or sumexp\n",
                argv[0]);
        free(o.settings);
        return 2;
    }
    // The model depends on family, size and seed alone, so separate runs with --solver=ours and
    // --solver=ipopt solve the same data.
    rng_state = 0x5eed0000ULL + (uint64_t)o.seed;
    Prob p;
    build(&p, o.fam, o.size);
    printf("family: %s\n", family_names[o.fam]);
    printf("columns: %d\n", p.n);
    printf("rows: %d\n", m_total(&p));
    printf("solver: %s\n", o.check ? "check" : o.ours ? "ours" : "ipopt");
    // Puts the header lines out before a solver that writes to the same stream starts.
    fflush(stdout);
    int rc = 0;
    KSMenv *env = NULL;
    // A plain Ipopt run does without our environment, so env stays NULL there.
    if (o.ours || o.check) {
        if (KSMemptyenv(&env) || ours_settings(env, &o) || KSMstartenv(env)) {
            fprintf(stderr, "cannot start our environment: %s\n",
                    env != NULL ? KSMgeterrormsg(env) : "");
            rc = 1;
        }
    }
    // --check takes precedence over --solver.
    if (rc == 0) rc = o.check ? run_check(&p, &o, env) : o.ours ? run_ours(&p, &o, env)
                                                                  : run_ipopt(&p, &o);
    KSMfreeenv(env);
    free(o.settings);
    prob_free(&p);
    return rc;
}
