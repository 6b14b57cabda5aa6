// Speed of the simplex basis factorization and of its solves.
//
// For each basis the program reports m, the basis nonzeros, the time of one
// factorization, the time per FTRAN and per BTRAN with sparse and with dense
// right-hand sides, the fill nnz(L+U)/nnz(B), and the largest relative
// residual met (a check that the timed solves compute the right thing).
// The last lines give the totals and the geometric means over all bases.
//
// Bases:
//  * random simplex-like bases: slacks plus sparse structural columns of a
//    random matrix with a banded pattern, at several sizes up to m = 50,000;
//  * crash bases of the netlib models with at least kNetlibMinRows rows
//    (*.mps.gz in the netlib folder, read by the library's reader, ranged
//    rows with their range columns): structural columns picked by a
//    triangular crash, slacks elsewhere.
//
// FTRAN sparse: a nonbasic column of the matrix; BTRAN sparse: a unit
// vector by basis position (the row of the basis inverse the dual simplex
// needs).  Dense: random values in every entry.  The factorization is timed
// as the best of several runs, each solve kind as the best mean over
// several passes over a fixed set of right-hand sides; preparing the input
// vectors is not timed.
//
// With --extended every basis is factored and solved in both builds, the
// double one and the 80-bit extended one, and each line gives both builds'
// fill, factorization time, FTRAN and BTRAN times (each the geometric mean
// of the sparse and the dense right-hand sides), factor memory (the fact
// space in use and the pivots) and worst residual, with the extended to
// double ratios; the last line of each group gives the geometric means.
//
// Run: lu_bench [--extended] [netlib folder | none]   (default: the shared data folder)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

// The crash basis the factor tests start from too.
#include "../tests/simplex/crash_basis.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kNetlibMinRows = 300;
constexpr int32_t kSparseRhs = 64;  // right-hand sides per sparse solve kind
constexpr int32_t kDenseRhs = 8;    // right-hand sides per dense solve kind
constexpr double kFactorBudget = 0.25;  // seconds spent re-timing one factorization
constexpr double kSolveBudget = 0.05;   // seconds spent re-timing one solve kind

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A small deterministic generator: the same bases on every run.
struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
    double unit() { return next() / 2147483648.0; }
};

// A column-wise matrix: m rows, n structural columns; variable n + i is the
// slack of row i.
struct Matrix {
    int32_t m = 0;
    int32_t n = 0;
    std::vector<int64_t> start;  // n + 1
    std::vector<int32_t> len;
    std::vector<int32_t> rows;
    std::vector<double> vals;
};

struct BasisCase {
    std::string name;
    Matrix a;
    std::vector<int32_t> head;  // variable of each basis position
};

// ---------------------------------------------------------------------------
// Random simplex-like bases.

// Column j has a "home" entry of magnitude 1 to 4 in row perm[j mod m] and
// up to 4 further entries in [-1, 1], four in five of them near the home
// row (the band keeps the fill of the factor at what LP bases show, about
// 1 to 2), the others anywhere; one column in 50 is long (20 to 50
// entries).
Matrix random_matrix(int32_t m, int32_t n, uint64_t seed) {
    Rng rng{seed};
    Matrix a;
    a.m = m;
    a.n = n;
    std::vector<int32_t> perm(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) perm[i] = i;
    for (int32_t i = m - 1; i > 0; i--) std::swap(perm[i], perm[rng.below(i + 1)]);
    std::vector<int32_t> used;
    const int32_t band = std::max(8, m / 200);
    for (int32_t j = 0; j < n; j++) {
        a.start.push_back(static_cast<int64_t>(a.rows.size()));
        const int32_t home = perm[j % m];
        used.assign(1, home);
        a.rows.push_back(home);
        a.vals.push_back((rng.next() & 1 ? 1.0 : -1.0) * (1.0 + 3.0 * rng.unit()));
        int32_t extra = rng.below(50) == 0 ? 20 + rng.below(31) : rng.below(5);
        for (int32_t t = 0; t < extra; t++) {
            int32_t r = rng.below(5) == 0 ? rng.below(m) : home + rng.below(2 * band + 1) - band;
            if (r < 0 || r >= m || std::find(used.begin(), used.end(), r) != used.end()) continue;
            used.push_back(r);
            a.rows.push_back(r);
            a.vals.push_back(2.0 * rng.unit() - 1.0);
        }
        a.len.push_back(static_cast<int32_t>(used.size()));
    }
    a.start.push_back(static_cast<int64_t>(a.rows.size()));
    return a;
}

// share * m structural columns with distinct home rows, slacks elsewhere,
// in a shuffled order of positions.
std::vector<int32_t> random_basis(const Matrix &a, double share, uint64_t seed) {
    Rng rng{seed};
    const int32_t m = a.m;
    std::vector<int32_t> cols(static_cast<size_t>(std::min(m, a.n)));
    for (size_t j = 0; j < cols.size(); j++) cols[j] = static_cast<int32_t>(j);
    for (size_t j = cols.size() - 1; j > 0; j--)
        std::swap(cols[j], cols[static_cast<size_t>(rng.below(static_cast<int32_t>(j + 1)))]);
    const size_t take = std::min(cols.size(), static_cast<size_t>(share * m));
    std::vector<char> covered(static_cast<size_t>(m), 0);
    std::vector<int32_t> head;
    for (size_t k = 0; k < take; k++) {
        const int32_t j = cols[k];
        head.push_back(j);
        covered[static_cast<size_t>(a.rows[static_cast<size_t>(a.start[j])])] = 1;
    }
    for (int32_t i = 0; i < m; i++)
        if (!covered[static_cast<size_t>(i)]) head.push_back(a.n + i);
    for (size_t k = head.size() - 1; k > 0; k--)
        std::swap(head[k], head[static_cast<size_t>(rng.below(static_cast<int32_t>(k + 1)))]);
    return head;
}

// ---------------------------------------------------------------------------
// The matrix of a model file, read by the library's own reader (so every
// format and MPS dialect it accepts, fixed-format names with blanks
// included), taken column-wise through the interface.

// Copies the constraint matrix of a model (the objective is not part of
// it) into *a.
int model_matrix(KSMmodel *model, Matrix *a) {
    int m = 0, n = 0;
    size_t nnz = 0;
    KSM_TRY(KSMgetintattr(model, "NumConstrs", &m));
    KSM_TRY(KSMgetintattr(model, "NumVars", &n));
    KSM_TRY(KSMXgetvars(model, &nnz, nullptr, nullptr, nullptr, 0, n));
    std::vector<size_t> beg(static_cast<size_t>(n) + 1, nnz);
    std::vector<int> ind(nnz);
    std::vector<double> val(nnz);
    if (nnz > 0) KSM_TRY(KSMXgetvars(model, &nnz, beg.data(), ind.data(), val.data(), 0, n));
    a->m = m;
    a->n = n;
    a->start.reserve(static_cast<size_t>(n) + 1);
    a->len.reserve(static_cast<size_t>(n));
    a->rows.reserve(nnz);
    a->vals.reserve(nnz);
    for (size_t j = 0; j < static_cast<size_t>(n); j++) {
        a->start.push_back(static_cast<int64_t>(a->rows.size()));
        // Explicit zeros are no entries of the basis matrix.
        for (size_t k = beg[j]; k < beg[j + 1]; k++) {
            if (val[k] == 0.0) continue;
            a->rows.push_back(static_cast<int32_t>(ind[k]));
            a->vals.push_back(val[k]);
        }
        const int64_t len = static_cast<int64_t>(a->rows.size()) - a->start.back();
        a->len.push_back(static_cast<int32_t>(len));
    }
    a->start.push_back(static_cast<int64_t>(a->rows.size()));
    return 0;
}

// Reads the constraint matrix of a model file.  Returns 0, or 1 with a
// message in `error`.
int read_model_matrix(KSMenv *env, const char *path, Matrix *a, std::string *error) {
    *a = Matrix{};
    KSMmodel *model = nullptr;
    if (KSMreadmodel(env, path, &model) != 0) {
        *error = KSMgeterrormsg(env);
        return 1;
    }
    const int rc = model_matrix(model, a);
    if (rc != 0) *error = KSMgetmerrormsg(model);
    KSMfreemodel(model);
    if (rc != 0) return 1;
    if (a->m == 0 || a->n == 0) {
        *error = "no rows or no columns";
        return 1;
    }
    return 0;
}


// ---------------------------------------------------------------------------
// The factor harness: a workspace over the case's matrix, its factor, and
// the installation that basis installation does after a factorization.

template <typename Real>
struct Harness {
    KSMmodel *model;
    SimplexWork work;
    WorkCounter counter;
    const Matrix *a;
    std::vector<int32_t> head;  // the (repaired) basis in the caller's order
    int32_t repaired;           // positions given a slack by the repair
};

template <typename Real>
int harness_open(Harness<Real> *h, KSMenv *env, const BasisCase &c) {
    h->model = nullptr;
    h->work = SimplexWork{};
    h->a = &c.a;
    h->head = c.head;
    h->repaired = 0;
    work_counter_init(&h->counter, 0);
    h->counter.rate = 1.0;
    int rc = KSMnewmodel(env, &h->model, "lu_bench", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    SimplexWork &w = h->work;
    w.model = h->model;
    w.lp.num_rows = c.a.m;
    w.lp.num_cols = c.a.n;
    w.lp.nnz = static_cast<int64_t>(c.a.rows.size());
    w.lp.col_start = const_cast<int64_t *>(c.a.start.data());
    w.lp.col_len = const_cast<int32_t *>(c.a.len.data());
    w.lp.row_ind = const_cast<int32_t *>(c.a.rows.data());
    w.lp.values = const_cast<double *>(c.a.vals.data());
    w.run.zero_tol = 1e-13;
    w.factor.markowitz_tol = 0.0078125;
    w.factor.lu_update_limit = 100;
    w.factor.simplex_allocs = 5;
    w.lp.inf_bound = 1e30;
    w.extended = std::is_same_v<Real, double> ? 0 : 1;
    return factor_create_dispatch(&w);
}

template <typename Real>
void harness_close(Harness<Real> *h) {
    factor_free(&h->work);
    KSMfreemodel(h->model);
    h->model = nullptr;
}

// One factorization of h->head, enlarging the fact space as basis
// installation does when the factorization runs out of room.  Returns the
// factorization's result (0 or an error code) and the dropped count.
template <typename Real>
BasisFactorT<Real> *harness_factor(Harness<Real> *h) {
    return simplex_arrays<Real>(&h->work)->lu;
}

template <typename Real>
int harness_factorize(Harness<Real> *h, int32_t *dropped) {
    BasisFactorT<Real> *f = harness_factor(h);
    std::copy(h->head.begin(), h->head.end(), f->head);
    for (int tries = 0;; tries++) {
        f->scratch->used = 0;
        f->fact_low = 0;
        f->fact_high = f->fact_cap - 1;
        int32_t error = 0;
        *dropped = 0;
        int rc = lu_factorize(&h->work, f, dropped, &error, &h->counter);
        if (rc == 0) return error;
        if (rc != -1 || tries == 30) return rc == -1 ? 10001 : rc;
        const int64_t cap = f->fact_high == f->fact_cap ? f->fact_cap
                                                        : static_cast<int64_t>(1.5 * f->fact_cap);
        rc = factor_fact_realloc(h->model->env, f, cap);
        if (rc != 0) return rc;
        f->fact_grows++;
    }
}

// Factorizes, putting the slack of each rejected row into each rejected
// position until the basis factors fully (a singular basis is repaired,
// not an error).  Returns 0 or an error code.
template <typename Real>
int harness_factor_repair(Harness<Real> *h) {
    const int32_t m = h->a->m;
    for (int round = 0; round < 10; round++) {
        int32_t dropped = 0;
        int rc = harness_factorize(h, &dropped);
        if (rc != 0) return rc;
        if (dropped == 0) return 0;
        BasisFactorT<Real> *f = harness_factor(h);
        for (int32_t k = m - dropped; k < m; k++) {
            const int32_t pos = f->step_pos[k];
            // Positions index h->head, which is the order given to the factor.
            h->head[static_cast<size_t>(pos)] = h->a->n + f->step_row[k];
        }
        h->repaired += dropped;
    }
    return 10014;
}

// What basis installation does after a good factorization: positions
// renumbered into pivot order, identity U order, step kinds, update state
// reset.  The factor's head is then in pivot order.
template <typename Real>
void harness_install(Harness<Real> *h) {
    BasisFactorT<Real> *f = harness_factor(h);
    const int32_t m = f->dim;
    std::vector<int32_t> order(static_cast<size_t>(m));
    for (int32_t k = 0; k < m; k++) order[static_cast<size_t>(k)] = f->head[f->step_pos[k]];
    std::copy(order.begin(), order.end(), f->head);
    f->l_size = m + f->l_start[m];
    f->u_size = m + f->u_start[m];
    f->u_slot = f->step_pos;
    f->u_order = f->pos_step;
    for (int32_t k = 0; k < m; k++) {
        f->eta_first[k] = 2000000000;
        f->step_pos[k] = f->pos_step[k] = k;
        f->uc_end[k] = f->uc_start[k + 1];
        f->u_end[k] = f->u_cap[k] = f->u_start[k + 1];
    }
    f->u_order_len = m;
    f->blk_count = 0;
    for (int32_t k = 0; k < m; k++) {
        if (k < f->n_slack) {
            f->u_kind[k] = -1;
        } else if (k < f->n_lead) {
            f->u_kind[k] = k - f->n_slack;
            f->blk_list[k - f->n_slack] = k;
            f->blk_count++;
        } else {
            f->u_kind[k] = -2;
        }
    }
    // The factorization uses the list area as scratch; the solves need it zero.
    std::fill(f->work_list, f->work_list + 2 * static_cast<int64_t>(m) + 1, 0);
    f->eta_count = 0;
    f->eta_nnz = 0;
    f->updates = 0;
}

// Adds column `var` of [A I] times x into r (by row).
void add_column(const Matrix &a, int32_t var, long double x, std::vector<long double> &r) {
    if (var >= a.n) {
        r[static_cast<size_t>(var - a.n)] += x;
        return;
    }
    const int64_t s = a.start[static_cast<size_t>(var)];
    for (int64_t k = s; k < s + a.len[static_cast<size_t>(var)]; k++)
        r[static_cast<size_t>(a.rows[static_cast<size_t>(k)])] += a.vals[static_cast<size_t>(k)] * x;
}

long double column_dot(const Matrix &a, int32_t var, const std::vector<long double> &y) {
    if (var >= a.n) return y[static_cast<size_t>(var - a.n)];
    long double s = 0;
    const int64_t b = a.start[static_cast<size_t>(var)];
    for (int64_t k = b; k < b + a.len[static_cast<size_t>(var)]; k++)
        s += y[static_cast<size_t>(a.rows[static_cast<size_t>(k)])] * a.vals[static_cast<size_t>(k)];
    return s;
}

long double max_abs(const std::vector<long double> &x) {
    long double s = 0;
    for (long double v : x) s = std::max(s, std::fabs(v));
    return s;
}

// A solve vector with buffers of m entries owned here.
template <typename Real>
struct Vec {
    std::vector<int32_t> idx;
    std::vector<Real> val;
    SparseVectorT<Real> v;
    explicit Vec(int32_t m)
        : idx(static_cast<size_t>(m) + 1, 0), val(static_cast<size_t>(m) + 1, Real(0)) {
        v = SparseVectorT<Real>{0, idx.data(), val.data()};
    }
    // Dense copy by index of the vector's current form.
    std::vector<long double> dense(int32_t m) const {
        std::vector<long double> x(static_cast<size_t>(m), 0.0L);
        if (v.count < 0)
            for (int32_t i = 0; i < m; i++) x[static_cast<size_t>(i)] = v.val[i];
        else
            for (int32_t k = 0; k < v.count; k++) x[static_cast<size_t>(v.idx[k])] += v.val[k];
        return x;
    }
};

// A right-hand side: packed entries, or dense values (idx empty).
struct Rhs {
    std::vector<int32_t> idx;
    std::vector<double> val;
};

template <typename Real>
void rhs_load(const Rhs &b, SparseVectorT<Real> *in) {
    if (b.idx.empty()) {
        std::copy(b.val.begin(), b.val.end(), in->val);
        in->count = -1;
        return;
    }
    std::copy(b.idx.begin(), b.idx.end(), in->idx);
    std::copy(b.val.begin(), b.val.end(), in->val);
    in->count = static_cast<int32_t>(b.idx.size());
}

std::vector<long double> rhs_dense(const Rhs &b, int32_t m) {
    std::vector<long double> x(static_cast<size_t>(m), 0.0L);
    if (b.idx.empty()) {
        std::copy(b.val.begin(), b.val.end(), x.begin());
        return x;
    }
    for (size_t k = 0; k < b.idx.size(); k++) x[static_cast<size_t>(b.idx[k])] = b.val[k];
    return x;
}

// Relative residual of the solve just made, formed in long double: FTRAN
// ||B x - b|| / ||b|| (b by row, x by position), BTRAN ||y^T B - c^T|| /
// ||c|| (c by position, y by row).
template <typename Real>
double solve_residual(Harness<Real> &h, bool ftran, const Rhs &b, const Vec<Real> &out) {
    const Matrix &a = *h.a;
    const int32_t m = a.m;
    const int32_t *head = harness_factor(&h)->head;
    std::vector<long double> rhs = rhs_dense(b, m);
    std::vector<long double> x = out.dense(m);
    std::vector<long double> r(static_cast<size_t>(m), 0.0L);
    if (ftran) {
        r = rhs;
        for (int32_t p = 0; p < m; p++)
            if (x[static_cast<size_t>(p)] != 0) add_column(a, head[p], -x[static_cast<size_t>(p)], r);
    } else {
        for (int32_t p = 0; p < m; p++)
            r[static_cast<size_t>(p)] = column_dot(a, head[p], x) - rhs[static_cast<size_t>(p)];
    }
    const long double scale = max_abs(rhs);
    return static_cast<double>(scale > 0 ? max_abs(r) / scale : max_abs(r));
}

// Best mean seconds per solve over passes through the right-hand sides;
// *residual is raised to the worst residual of the first pass.
template <typename Real>
double time_solves(Harness<Real> *h, bool ftran, const std::vector<Rhs> &set, double *residual) {
    const int32_t m = h->a->m;
    Vec<Real> in(m), out(m);
    BasisFactorT<Real> *f = harness_factor(h);
    double best = -1.0;
    double spent = 0.0;
    for (int pass = 0; pass < 1000 && (pass < 3 || spent < kSolveBudget); pass++) {
        double total = 0.0;
        for (const Rhs &b : set) {
            rhs_load(b, &in.v);
            const Clock::time_point t0 = Clock::now();
            if (ftran)
                factor_ftran(f, &in.v, &out.v, 0, &h->counter);
            else
                factor_btran(f, &in.v, &out.v, &h->counter);
            total += elapsed(t0);
            if (pass == 0) *residual = std::max(*residual, solve_residual(*h, ftran, b, out));
        }
        spent += total;
        const double mean = total / static_cast<double>(set.size());
        if (best < 0 || mean < best) best = mean;
    }
    return best;
}

struct CaseResult {
    std::string name;
    int32_t m;
    int64_t nnz_b;
    int64_t nnz_lu;
    int64_t factor_bytes;  // fact space in use (entries of L, U and their copies) and pivots
    int32_t structurals;   // structural columns in the basis
    int32_t repaired;
    double factor_s;
    double ftran_sparse_s, ftran_dense_s, btran_sparse_s, btran_dense_s;
    double residual;
    int failed;
};

template <typename Real>
CaseResult run_case(KSMenv *env, const BasisCase &c, uint64_t seed) {
    CaseResult res{};
    res.name = c.name;
    res.m = c.a.m;
    Harness<Real> h{};
    int rc = harness_open(&h, env, c);
    if (rc == 0) rc = harness_factor_repair(&h);
    if (rc != 0) {
        std::fprintf(stderr, "%s: factorization failed with %d\n", c.name.c_str(), rc);
        harness_close(&h);
        res.failed = 1;
        return res;
    }
    res.repaired = h.repaired;
    // Time the factorization of the repaired basis: best of several runs.
    double best = -1.0, spent = 0.0;
    for (int run = 0; run < 50 && (run < 3 || spent < kFactorBudget); run++) {
        int32_t dropped = 0;
        const Clock::time_point t0 = Clock::now();
        rc = harness_factorize(&h, &dropped);
        const double t = elapsed(t0);
        if (rc != 0 || dropped != 0) {
            std::fprintf(stderr, "%s: refactorization gave %d (dropped %d)\n", c.name.c_str(), rc,
                         dropped);
            harness_close(&h);
            res.failed = 1;
            return res;
        }
        spent += t;
        if (best < 0 || t < best) best = t;
    }
    res.factor_s = best;
    harness_install(&h);

    const Matrix &a = c.a;
    const int32_t m = a.m;
    BasisFactorT<Real> *f = harness_factor(&h);
    res.nnz_lu = f->l_start[m] + f->u_start[m] + m;
    res.factor_bytes = f->fact_low * static_cast<int64_t>(sizeof(int32_t) + sizeof(Real)) +
                       (static_cast<int64_t>(m) + 1) * static_cast<int64_t>(sizeof(Real));
    for (int32_t p = 0; p < m; p++) {
        if (f->head[p] >= a.n) {
            res.nnz_b++;
        } else {
            res.nnz_b += a.len[static_cast<size_t>(f->head[p])];
            res.structurals++;
        }
    }

    // Right-hand sides.
    Rng rng{seed};
    std::vector<char> basic(static_cast<size_t>(a.n), 0);
    for (int32_t p = 0; p < m; p++)
        if (f->head[p] < a.n) basic[static_cast<size_t>(f->head[p])] = 1;
    std::vector<int32_t> nonbasic;
    for (int32_t j = 0; j < a.n; j++)
        if (!basic[static_cast<size_t>(j)] && a.len[static_cast<size_t>(j)] > 0) nonbasic.push_back(j);
    std::vector<Rhs> ftran_sparse, btran_sparse, dense;
    for (int32_t t = 0; t < kSparseRhs && !nonbasic.empty(); t++) {
        const int32_t j = nonbasic[static_cast<size_t>(rng.below(static_cast<int32_t>(nonbasic.size())))];
        Rhs b;
        const int64_t s = a.start[static_cast<size_t>(j)];
        b.idx.assign(a.rows.begin() + s, a.rows.begin() + s + a.len[static_cast<size_t>(j)]);
        b.val.assign(a.vals.begin() + s, a.vals.begin() + s + a.len[static_cast<size_t>(j)]);
        ftran_sparse.push_back(std::move(b));
    }
    if (ftran_sparse.empty()) ftran_sparse.push_back(Rhs{{0}, {1.0}});
    for (int32_t t = 0; t < kSparseRhs; t++) btran_sparse.push_back(Rhs{{rng.below(m)}, {1.0}});
    for (int32_t t = 0; t < kDenseRhs; t++) {
        Rhs b;
        b.val.resize(static_cast<size_t>(m));
        for (double &v : b.val) v = 2.0 * rng.unit() - 1.0;
        dense.push_back(std::move(b));
    }
    res.ftran_sparse_s = time_solves(&h, true, ftran_sparse, &res.residual);
    res.ftran_dense_s = time_solves(&h, true, dense, &res.residual);
    res.btran_sparse_s = time_solves(&h, false, btran_sparse, &res.residual);
    res.btran_dense_s = time_solves(&h, false, dense, &res.residual);
    harness_close(&h);
    return res;
}

// One basis in both builds.
struct PairResult {
    CaseResult d, x;
};

// The figures compared between the builds: fill, factorization, FTRAN and
// BTRAN (each the geometric mean of its sparse and dense right-hand
// sides), factor memory.
constexpr int kPairFigures = 5;

void pair_figures(const CaseResult &r, double out[kPairFigures]) {
    out[0] = static_cast<double>(r.nnz_lu) / static_cast<double>(r.nnz_b);
    out[1] = r.factor_s;
    out[2] = std::sqrt(r.ftran_sparse_s * r.ftran_dense_s);
    out[3] = std::sqrt(r.btran_sparse_s * r.btran_dense_s);
    out[4] = static_cast<double>(r.factor_bytes);
}

void print_pair_header() {
    std::printf("%-16s %6s | %7s %7s | %8s %8s %5s | %7s %7s %5s | %7s %7s %5s | %7s %7s %5s |"
                " %7s %7s\n",
                "basis", "m", "fill-d", "fill-x", "fact-d", "fact-x", "x/d", "ftran-d", "ftran-x",
                "x/d", "btran-d", "btran-x", "x/d", "mem-d", "mem-x", "x/d", "resid-d", "resid-x");
    std::printf("%-16s %6s | %7s %7s | %8s %8s %5s | %7s %7s %5s | %7s %7s %5s | %7s %7s %5s |"
                " %7s %7s\n",
                "", "", "", "", "ms", "ms", "", "us", "us", "", "us", "us", "", "KB", "KB", "", "",
                "");
}

void print_pair_line(const char *name, const char *m, const double d[kPairFigures],
                     const double x[kPairFigures], const char *resid_d, const char *resid_x) {
    std::printf("%-16s %6s | %7.3f %7.3f | %8.3f %8.3f %5.2f | %7.2f %7.2f %5.2f | %7.2f %7.2f "
                "%5.2f | %7.1f %7.1f %5.2f | %7s %7s\n",
                name, m, d[0], x[0], 1e3 * d[1], 1e3 * x[1], x[1] / d[1], 1e6 * d[2], 1e6 * x[2],
                x[2] / d[2], 1e6 * d[3], 1e6 * x[3], x[3] / d[3], d[4] / 1024, x[4] / 1024,
                x[4] / d[4], resid_d, resid_x);
    std::fflush(stdout);
}

void print_pair_row(const PairResult &r) {
    if (r.d.failed || r.x.failed) {
        std::printf("%-16s %6d   failed (%s)\n", r.d.name.c_str(), r.d.m,
                    r.d.failed ? "double" : "extended");
        return;
    }
    double d[kPairFigures], x[kPairFigures];
    pair_figures(r.d, d);
    pair_figures(r.x, x);
    char m[16], rd[16], rx[16];
    std::snprintf(m, sizeof m, "%d", r.d.m);
    std::snprintf(rd, sizeof rd, "%.1e", r.d.residual);
    std::snprintf(rx, sizeof rx, "%.1e", r.x.residual);
    print_pair_line(r.d.name.c_str(), m, d, x, rd, rx);
}

// Geometric means of each build's figures over the bases (the ratio
// columns are then the ratios of the means, which are the means of the
// ratios).
void print_pair_summary(const std::vector<PairResult> &results, const char *label) {
    double ld[kPairFigures] = {0}, lx[kPairFigures] = {0};
    int count = 0;
    for (const PairResult &r : results) {
        if (r.d.failed || r.x.failed) continue;
        count++;
        double d[kPairFigures], x[kPairFigures];
        pair_figures(r.d, d);
        pair_figures(r.x, x);
        for (int k = 0; k < kPairFigures; k++) {
            ld[k] += std::log(std::max(d[k], 1e-12));
            lx[k] += std::log(std::max(x[k], 1e-12));
        }
    }
    if (count == 0) return;
    double gd[kPairFigures], gx[kPairFigures];
    for (int k = 0; k < kPairFigures; k++) {
        gd[k] = std::exp(ld[k] / count);
        gx[k] = std::exp(lx[k] / count);
    }
    print_pair_line(label, "", gd, gx, "", "");
}

void run_pair_group(KSMenv *env, const std::vector<BasisCase> &cases, std::vector<PairResult> *all,
                    int *failed) {
    for (size_t k = 0; k < cases.size(); k++) {
        PairResult r{run_case<double>(env, cases[k], 1000 + k),
                     run_case<long double>(env, cases[k], 1000 + k)};
        if (r.d.failed || r.x.failed) *failed = 1;
        print_pair_row(r);
        all->push_back(r);
    }
}

void print_header() {
    std::printf("%-16s %6s %6s %8s %6s %4s %9s %8s %8s %8s %8s %8s\n", "basis", "m", "struct",
                "nnz(B)", "fill", "slk+", "factor", "ftran-sp", "ftran-dn", "btran-sp", "btran-dn",
                "resid");
    std::printf("%-16s %6s %6s %8s %6s %4s %9s %8s %8s %8s %8s %8s\n", "", "", "", "", "", "",
                "ms", "us", "us", "us", "us", "");
}

void print_row(const CaseResult &r) {
    if (r.failed) {
        std::printf("%-16s %6d   failed\n", r.name.c_str(), r.m);
        return;
    }
    std::printf("%-16s %6d %6d %8lld %6.2f %4d %9.3f %8.2f %8.2f %8.2f %8.2f %8.1e\n",
                r.name.c_str(), r.m, r.structurals, static_cast<long long>(r.nnz_b),
                static_cast<double>(r.nnz_lu) / static_cast<double>(r.nnz_b), r.repaired,
                1e3 * r.factor_s, 1e6 * r.ftran_sparse_s, 1e6 * r.ftran_dense_s,
                1e6 * r.btran_sparse_s, 1e6 * r.btran_dense_s, r.residual);
    std::fflush(stdout);
}

// Totals over the bases and geometric means of the per-basis figures.
void print_summary(const std::vector<CaseResult> &results) {
    long long m = 0, nnz = 0;
    double factor_total = 0, worst = 0;
    double logs[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    for (const CaseResult &r : results) {
        if (r.failed) continue;
        count++;
        m += r.m;
        nnz += r.nnz_b;
        factor_total += r.factor_s;
        worst = std::max(worst, r.residual);
        const double fig[6] = {static_cast<double>(r.nnz_lu) / static_cast<double>(r.nnz_b),
                               r.factor_s,       r.ftran_sparse_s, r.ftran_dense_s,
                               r.btran_sparse_s, r.btran_dense_s};
        for (int k = 0; k < 6; k++) logs[k] += std::log(std::max(fig[k], 1e-12));
    }
    if (count == 0) return;
    double g[6];
    for (int k = 0; k < 6; k++) g[k] = std::exp(logs[k] / count);
    std::printf("%-16s %6lld %6s %8lld %6s %4s %9.3f %8s %8s %8s %8s %8.1e\n", "total", m, "", nnz,
                "", "", 1e3 * factor_total, "", "", "", "", worst);
    std::printf("%-16s %6s %6s %8s %6.2f %4s %9.3f %8.2f %8.2f %8.2f %8.2f\n", "geometric mean",
                "", "", "", g[0], "", 1e3 * g[1], 1e6 * g[2], 1e6 * g[3], 1e6 * g[4], 1e6 * g[5]);
}

// Runs every case of a group, printing each row as it is done.
void run_group(KSMenv *env, const std::vector<BasisCase> &cases, std::vector<CaseResult> *all,
               int *failed) {
    for (size_t k = 0; k < cases.size(); k++) {
        CaseResult r = run_case<double>(env, cases[k], 1000 + k);
        if (r.failed) *failed = 1;
        print_row(r);
        all->push_back(r);
    }
}

}  // namespace

// The Netlib models' crash bases, by size; *failed is set when a file
// cannot be read.
std::vector<BasisCase> netlib_cases(KSMenv *env, const std::string &netlib, int *failed) {
    std::vector<BasisCase> models;
    std::error_code ec;
    if (netlib == "none") return models;
    if (!std::filesystem::is_directory(netlib, ec)) {
        std::fprintf(stderr, "netlib folder %s not found: random bases only\n", netlib.c_str());
        return models;
    }
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(netlib, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".mps.gz") == 0)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        BasisCase c;
        std::string error;
        if (read_model_matrix(env, path.c_str(), &c.a, &error) != 0) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            *failed = 1;
            continue;
        }
        if (c.a.m < kNetlibMinRows) continue;
        const std::string file = path.filename().string();
        c.name = file.substr(0, file.size() - 7);
        c.head = triangular_crash_basis(c.a);
        models.push_back(std::move(c));
    }
    std::stable_sort(models.begin(), models.end(),
                     [](const BasisCase &x, const BasisCase &y) { return x.a.m < y.a.m; });
    return models;
}

// The random bases: a slack-heavy and a structural-heavy basis per size.
std::vector<BasisCase> random_cases(const std::vector<int32_t> &sizes) {
    std::vector<BasisCase> cases;
    for (int32_t m : sizes) {
        for (double share : {0.3, 0.7}) {
            BasisCase c;
            c.name = "random-" + std::to_string(m / 1000) + "k-" +
                     std::to_string(static_cast<int>(share * 100)) + "%";
            c.a = random_matrix(m, 2 * m, 7919u * static_cast<uint64_t>(m));
            c.head = random_basis(c.a, share, 31u * static_cast<uint64_t>(m) + 1);
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// Both builds side by side on the same bases.
int run_extended(KSMenv *env, const std::string &netlib) {
    int failed = 0;
    std::vector<PairResult> group;
    std::printf("double (-d) and extended (-x) builds; ftran and btran: geometric mean of the\n"
                "sparse and dense right-hand sides; mem: fact space in use and pivots\n\n");
    print_pair_header();
    run_pair_group(env, random_cases({1000, 5000, 20000, 50000}), &group, &failed);
    print_pair_summary(group, "geometric mean");
    const std::vector<BasisCase> models = netlib_cases(env, netlib, &failed);
    if (!models.empty()) {
        group.clear();
        std::printf("\n");
        print_pair_header();
        run_pair_group(env, models, &group, &failed);
        print_pair_summary(group, "geometric mean");
    }
    return failed;
}

int main(int argc, char **argv) {
    bool extended = false;
    std::string netlib = KSM_BENCH_NETLIB_DIR;
    for (int k = 1; k < argc; k++) {
        if (std::strcmp(argv[k], "--extended") == 0)
            extended = true;
        else
            netlib = argv[k];
    }
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "OutputFlag", 0);
    if (KSMstartenv(env) != 0) {
        KSMfreeenv(env);
        return 1;
    }
    if (extended) {
        const int failed = run_extended(env, netlib);
        KSMfreeenv(env);
        return failed;
    }
    int failed = 0;
    std::vector<CaseResult> all, group;

    print_header();
    run_group(env, random_cases({1000, 5000, 20000, 50000}), &group, &failed);
    print_summary(group);
    all.insert(all.end(), group.begin(), group.end());

    // Crash bases of the larger netlib models, by size.
    const std::vector<BasisCase> models = netlib_cases(env, netlib, &failed);
    if (!models.empty()) {
        group.clear();
        std::printf("\n");
        print_header();
        run_group(env, models, &group, &failed);
        print_summary(group);
        all.insert(all.end(), group.begin(), group.end());
        std::printf("\n");
        std::printf("all bases\n");
        print_summary(all);
    }
    KSMfreeenv(env);
    return failed;
}
