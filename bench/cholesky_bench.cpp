// Speed and fill of the sparse Cholesky factorization.
//
// Matrices: A D A^T of Netlib models (D random positive, uniform in [0.01,
// 100], a ridge of 1e-8 on the diagonal for the rank-deficient ones), the
// 7-point Laplacian of k x k x k grids, and dense matrices (one supernode).
//
// Fill: the entries of L (diagonal included) and the operation count (sum
// of the squared column counts, the factor's own measure) of the exact
// elimination under each ordering: natural order; `md`, the library's
// minimum degree alone; `nd`, one pass of nested dissection by the
// library's graph partitioner with minimum degree on the stages (ordinary
// nodes, then separators and dense rows); `ndfull`, the same with passes
// repeated until no component is larger than the threshold; `ndlevel`,
// `ndfull` with a stage per dissection level (deepest separators first; a
// diagnostic, not an order of the library); and, when the benchmark was
// built with SuiteSparse, AMD (amd_order) and METIS
// (cholmod_metis).  These are counted on the same pattern by the same
// routine, so they compare the orders alone.
//
// `driver` is the order of the library's ordering driver (ordering_compute
// on the explicit pattern, with the largest thread count asked for).
//
// Factorization: the explicit matrix factored by the plain L D L^T kernels
// of the barrier's normal equations (matrix mode 2; --mode 1 takes the
// regularized kernel of the factor service instead), in the driver's order
// (or, should the driver fail, the one of fewer operations of `nd` and
// `ndfull`), analysed once for one thread and timed on
// it, and analysed once more for the largest thread count asked for (the
// analysis narrows the panels for several threads) and timed on each count
// (best of several runs); the rate is ops / time.  The record also gives work /
// span of the factorization's schedule (work_and_span), the speed-up its
// dependencies allow.  The one-core DGEMM of the
// dense kernels' table (the kernels the factorization calls) is measured in
// the same run, before and after all cases and just before each
// factorization's timings (the rate of the record).  One-thread rates are
// also given by the thread's processor time, which a loaded machine
// disturbs less than the wall clock.
//
// Output: tab-separated records, one per line, first field the record kind
// (`dgemm`, `fill`, `factor`, `note`); bench/cholesky_bench.py formats them.
//
// Run: cholesky_bench [--netlib DIR] [--models a,b,...] [--min-rows R]
//                     [--grids k,k,...] [--dense n,n,...] [--threads 1,2,4,8]
//                     [--budget SECONDS] [--no-natural] [--mode 1|2]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/graph_partition.h"
#include "barrier/ordering_driver.h"
#include "barrier/ordering_min_degree.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/dense_blas.h"
#include "runtime/env.h"
#include "runtime/work.h"

#ifdef KSM_BENCH_SUITESPARSE
#include <amd.h>
#include <cholmod.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seconds of processor time of the calling thread: on one thread the
// factorization and the product run on the caller, so this time leaves out
// the intervals in which a loaded machine ran something else.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A symmetric matrix: its diagonal and both triangles of its off-diagonal
// entries by column (rows ascending).
struct Sym {
    std::string name;
    int32_t n = 0;
    std::vector<double> diag;
    std::vector<int64_t> start;  // n + 1
    std::vector<int32_t> adj;
    std::vector<double> val;
};

// Builds the column lists of s from (row, col, value) triples with row >
// col, each pair once.
void finish_sym(Sym *s, std::vector<std::pair<std::pair<int32_t, int32_t>, double>> &off) {
    const int32_t n = s->n;
    std::vector<int64_t> count(size_t(n) + 1, 0);
    for (const auto &e : off) {
        count[size_t(e.first.first) + 1]++;
        count[size_t(e.first.second) + 1]++;
    }
    for (int32_t i = 0; i < n; i++) count[size_t(i) + 1] += count[size_t(i)];
    s->start = count;
    s->adj.assign(size_t(count[size_t(n)]), 0);
    s->val.assign(size_t(count[size_t(n)]), 0.0);
    std::vector<int64_t> at(count.begin(), count.end() - 1);
    std::sort(off.begin(), off.end(), [](const auto &a, const auto &b) {
        return a.first.second != b.first.second ? a.first.second < b.first.second
                                                : a.first.first < b.first.first;
    });
    // Column c gets its rows r > c in order; row r gets the column c < r
    // in order of c, which the sort by column gives.
    for (const auto &e : off) {
        const int32_t r = e.first.first, c = e.first.second;
        s->adj[size_t(at[size_t(r)])] = c;
        s->val[size_t(at[size_t(r)]++)] = e.second;
    }
    for (const auto &e : off) {
        const int32_t r = e.first.first, c = e.first.second;
        s->adj[size_t(at[size_t(c)])] = r;
        s->val[size_t(at[size_t(c)]++)] = e.second;
    }
    for (int32_t c = 0; c < n; c++) {
        // Rows below c come after those above it: the list is ascending.
        std::vector<std::pair<int32_t, double>> l;
        for (int64_t p = s->start[size_t(c)]; p < s->start[size_t(c) + 1]; p++)
            l.push_back({s->adj[size_t(p)], s->val[size_t(p)]});
        if (!std::is_sorted(l.begin(), l.end())) {
            std::sort(l.begin(), l.end());
            for (size_t i = 0; i < l.size(); i++) {
                s->adj[size_t(s->start[size_t(c)]) + i] = l[i].first;
                s->val[size_t(s->start[size_t(c)]) + i] = l[i].second;
            }
        }
    }
}

Sym laplacian3d(int32_t k) {
    Sym s;
    s.name = "lap3d-" + std::to_string(k);
    s.n = k * k * k;
    s.diag.assign(size_t(s.n), 6.0);
    std::vector<std::pair<std::pair<int32_t, int32_t>, double>> off;
    off.reserve(size_t(3) * size_t(s.n));
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (z * k + y) * k + x; };
    for (int32_t z = 0; z < k; z++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t x = 0; x < k; x++) {
                if (x + 1 < k) off.push_back({{id(x + 1, y, z), id(x, y, z)}, -1.0});
                if (y + 1 < k) off.push_back({{id(x, y + 1, z), id(x, y, z)}, -1.0});
                if (z + 1 < k) off.push_back({{id(x, y, z + 1), id(x, y, z)}, -1.0});
            }
    finish_sym(&s, off);
    return s;
}

// A dense matrix with random entries in [-1, 1] and a dominant diagonal.
Sym dense_matrix(int32_t n) {
    Sym s;
    s.name = "dense-" + std::to_string(n);
    s.n = n;
    s.diag.assign(size_t(n), double(n));
    std::vector<std::pair<std::pair<int32_t, int32_t>, double>> off;
    off.reserve(size_t(n) * size_t(n - 1) / 2);
    uint64_t st = 12345;
    for (int32_t c = 0; c < n; c++)
        for (int32_t r = c + 1; r < n; r++) {
            st = st * 6364136223846793005ULL + 1442695040888963407ULL;
            off.push_back({{r, c}, 2.0 * double(st >> 11) * (1.0 / 9007199254740992.0) - 1.0});
        }
    finish_sym(&s, off);
    return s;
}

// A D A^T of the model in file; n 0 when it cannot be read.
Sym normal_matrix(Env *env, const std::string &file, const std::string &name) {
    Sym s;
    s.name = name;
    Model *model = nullptr;
    if (KSMreadmodel(env, file.c_str(), &model) != 0) return s;
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> theta(0.01, 100.0);
    std::vector<double> t(static_cast<size_t>(n));
    for (double &v : t) v = theta(rng);
    // Row lists of A.
    std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(m));
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = md->matrix.col_beg[j]; p < md->matrix.col_beg[j] + md->matrix.col_len[j]; p++)
            rows[size_t(md->matrix.row_ind[p])].push_back({j, md->matrix.coef[p]});
    s.n = m;
    s.diag.assign(size_t(m), 1e-8);
    std::vector<std::pair<std::pair<int32_t, int32_t>, double>> off;
    std::vector<double> acc(static_cast<size_t>(m), 0.0);
    std::vector<int32_t> mark(static_cast<size_t>(m), -1), touched;
    for (int32_t r = 0; r < m; r++) {
        touched.clear();
        for (const auto &e : rows[size_t(r)]) {
            const int32_t j = e.first;
            for (int64_t p = md->matrix.col_beg[j]; p < md->matrix.col_beg[j] + md->matrix.col_len[j]; p++) {
                const int32_t i = md->matrix.row_ind[p];
                if (i > r) continue;
                if (mark[size_t(i)] != r) {
                    mark[size_t(i)] = r;
                    acc[size_t(i)] = 0.0;
                    touched.push_back(i);
                }
                acc[size_t(i)] += e.second * t[size_t(j)] * md->matrix.coef[p];
            }
        }
        for (int32_t i : touched) {
            if (i == r)
                s.diag[size_t(r)] += acc[size_t(i)];
            else if (acc[size_t(i)] != 0.0)
                off.push_back({{r, i}, acc[size_t(i)]});
        }
    }
    KSMfreemodel(model);
    finish_sym(&s, off);
    return s;
}

// ---- exact fill of an order ----------------------------------------------

struct Fill {
    int64_t nnz = -1;  // entries of L, diagonal included
    double ops = -1;   // sum of the squared column counts
    double seconds = 0;
};

// The exact counts of the factor of s's pattern eliminated in the order pos
// (pos[i]: position of node i): the elimination tree by ancestor links with
// path compression, then every row's subtree walked once.
Fill exact_fill(const Sym &s, const std::vector<int32_t> &pos) {
    const int32_t n = s.n;
    std::vector<int32_t> node(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) node[size_t(pos[size_t(i)])] = i;
    std::vector<int32_t> parent(static_cast<size_t>(n), -1), anc(static_cast<size_t>(n), -1);
    for (int32_t j = 0; j < n; j++) {
        const int32_t v = node[size_t(j)];
        for (int64_t p = s.start[size_t(v)]; p < s.start[size_t(v) + 1]; p++) {
            int32_t r = pos[size_t(s.adj[size_t(p)])];
            if (r >= j) continue;
            while (anc[size_t(r)] != -1 && anc[size_t(r)] != j) {
                const int32_t next = anc[size_t(r)];
                anc[size_t(r)] = j;
                r = next;
            }
            if (anc[size_t(r)] == -1) {
                anc[size_t(r)] = j;
                parent[size_t(r)] = j;
            }
        }
    }
    std::vector<int64_t> count(static_cast<size_t>(n), 1);
    std::vector<int32_t> mark(static_cast<size_t>(n), -1);
    for (int32_t i = 0; i < n; i++) {
        const int32_t v = node[size_t(i)];
        mark[size_t(i)] = i;
        for (int64_t p = s.start[size_t(v)]; p < s.start[size_t(v) + 1]; p++) {
            for (int32_t r = pos[size_t(s.adj[size_t(p)])]; r < i && mark[size_t(r)] != i; r = parent[size_t(r)]) {
                mark[size_t(r)] = i;
                count[size_t(r)]++;
            }
        }
    }
    Fill f;
    f.nnz = 0;
    f.ops = 0;
    for (int64_t c : count) {
        f.nnz += c;
        f.ops += double(c) * double(c);
    }
    return f;
}

// ---- orderings -------------------------------------------------------------

// One ordering by the library's routines: dense rows set apart, connected
// components above the threshold split by graph_partition (one pass, or
// passes until none is split), then minimum degree over all nodes in the
// stages ordinary, separator and dense.  With by_level the separators of
// each pass form a stage of their own instead, the last pass's first and
// the first pass's (the top separator) last, followed by the dense rows:
// not an order the library makes, it shows how much of the fill comes from
// ordering the separators of all levels in one stage.  pos receives each
// node's position; 0 or the routines' error.
int library_order(Env *env, Model *model, const Sym &s, int passes, bool by_level, uint64_t seed,
                  std::vector<int32_t> *pos) {
    const int32_t n = s.n;
    pos->assign(size_t(n), -1);
    if (n == 0) return 0;
    const int64_t len = s.start[size_t(n)];
    const int64_t o = std::max<int64_t>(
        100, int64_t(std::min<double>(double(int64_t(50.0 * double(len) / n)), 10.0 * std::sqrt(double(n)))));
    // mark: -1 ordinary, -2 dense row, else the pass that made it a separator.
    std::vector<int32_t> mark(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) mark[size_t(i)] = s.start[size_t(i) + 1] - s.start[size_t(i)] > o ? -2 : -1;
    const int32_t threshold = std::max(600, n / 100);
    uint64_t state = seed;
    std::vector<int32_t> comp(static_cast<size_t>(n)), local(static_cast<size_t>(n)), stack, members, part;
    std::vector<int64_t> sub_start;
    std::vector<int32_t> sub_adj;
    int32_t last_pass = -1;
    for (int32_t pass = 0; passes < 0 || pass < passes; pass++) {
        std::fill(comp.begin(), comp.end(), -1);
        int32_t comps = 0;
        bool split = false;
        for (int32_t root = 0; root < n; root++) {
            if (mark[size_t(root)] != -1 || comp[size_t(root)] != -1) continue;
            members.clear();
            stack.assign(1, root);
            comp[size_t(root)] = comps;
            while (!stack.empty()) {
                const int32_t v = stack.back();
                stack.pop_back();
                members.push_back(v);
                for (int64_t p = s.start[size_t(v)]; p < s.start[size_t(v) + 1]; p++) {
                    const int32_t w = s.adj[size_t(p)];
                    if (mark[size_t(w)] == -1 && comp[size_t(w)] == -1) {
                        comp[size_t(w)] = comps;
                        stack.push_back(w);
                    }
                }
            }
            if (int32_t(members.size()) > threshold) {
                std::sort(members.begin(), members.end());
                for (size_t i = 0; i < members.size(); i++) local[size_t(members[i])] = int32_t(i);
                sub_start.assign(1, 0);
                sub_adj.clear();
                for (int32_t v : members) {
                    for (int64_t p = s.start[size_t(v)]; p < s.start[size_t(v) + 1]; p++) {
                        const int32_t w = s.adj[size_t(p)];
                        if (mark[size_t(w)] == -1 && comp[size_t(w)] == comps) sub_adj.push_back(local[size_t(w)]);
                    }
                    sub_start.push_back(int64_t(sub_adj.size()));
                }
                part.assign(members.size(), 0);
                const int rc = graph_partition(env, int32_t(members.size()), sub_start.data(), sub_adj.data(),
                                               part.data(), 0, &state, nullptr);
                if (rc != 0) return rc;
                for (size_t i = 0; i < members.size(); i++)
                    if (part[i] == PARTITION_SEPARATOR) mark[size_t(members[i])] = pass;
                split = true;
                last_pass = pass;
            }
            comps++;
        }
        if (!split) break;
    }
    // Stages as ordering_min_degree takes them: the negative stage number.
    const int32_t last_stage = by_level ? last_pass + 3 : 2;
    for (int32_t i = 0; i < n; i++) {
        const int32_t m = mark[size_t(i)];
        (*pos)[size_t(i)] = m == -1 ? -1 : m == -2 ? -last_stage : by_level ? -(2 + last_pass - m) : -2;
    }
    std::vector<int32_t> scratch(static_cast<size_t>(n));
    int64_t nz = 0;
    double ops = 0;
    int32_t status = KSM_LOADED;
    uint64_t random_state = seed;
    return ordering_min_degree(env, model, n, s.start.data(), s.adj.data(), scratch.data(), pos->data(), &nz, &ops,
                               &status, &random_state, 0, 1e100, nullptr, nullptr, nullptr);
}

// The library's ordering driver on s's pattern (no barrier work, the
// factor's thread count max_threads for its threaded batches); 0 or its
// error.
int driver_order(Env *env, Model *model, const Sym &s, int32_t max_threads, std::vector<int32_t> *pos);

#ifdef KSM_BENCH_SUITESPARSE
// AMD on s's pattern; false when it failed.
bool amd_positions(const Sym &s, std::vector<int32_t> *pos) {
    const int32_t n = s.n;
    std::vector<int32_t> ap(s.start.begin(), s.start.end()), ai(s.adj.begin(), s.adj.end());
    std::vector<int32_t> p(static_cast<size_t>(n));
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    if (amd_order(n, ap.data(), ai.data(), p.data(), control, info) != AMD_OK) return false;
    pos->assign(size_t(n), 0);
    for (int32_t k = 0; k < n; k++) (*pos)[size_t(p[size_t(k)])] = k;
    return true;
}

// METIS nested dissection through CHOLMOD on s's lower triangle.
bool metis_positions(const Sym &s, std::vector<int32_t> *pos) {
    const int32_t n = s.n;
    cholmod_common c;
    cholmod_start(&c);
    int64_t lower = 0;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = s.start[size_t(j)]; p < s.start[size_t(j) + 1]; p++) lower += s.adj[size_t(p)] > j;
    cholmod_sparse *a = cholmod_allocate_sparse(size_t(n), size_t(n), size_t(lower + n), 1, 1, -1, CHOLMOD_PATTERN, &c);
    bool ok = a != nullptr;
    if (ok) {
        int *cp = static_cast<int *>(a->p), *ri = static_cast<int *>(a->i);
        int64_t at = 0;
        for (int32_t j = 0; j < n; j++) {
            cp[j] = int(at);
            ri[at++] = j;
            for (int64_t p = s.start[size_t(j)]; p < s.start[size_t(j) + 1]; p++)
                if (s.adj[size_t(p)] > j) ri[at++] = s.adj[size_t(p)];
        }
        cp[n] = int(at);
        std::vector<int> perm(static_cast<size_t>(n));
        ok = cholmod_metis(a, nullptr, 0, 0, perm.data(), &c) != 0;
        if (ok) {
            pos->assign(size_t(n), 0);
            for (int32_t k = 0; k < n; k++) (*pos)[size_t(perm[size_t(k)])] = k;
        }
        cholmod_free_sparse(&a, &c);
    }
    cholmod_finish(&c);
    return ok;
}
#endif

// ---- factorization ---------------------------------------------------------

template <typename T>
T *env_array(Env *env, int64_t count) {
    return static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count > 0 ? count : 1)));
}

// The explicit matrix of s in the factor (input order, both triangles; or
// in factor order, below the diagonal only, as the numeric pass of mode 1
// reads it).
int store_matrix(Env *env, CholeskyFactor *f, const Sym &s, bool factor_order) {
    env_free_clear(env, f->mat_colptr);
    env_free_clear(env, f->mat_rowidx);
    env_free_clear(env, f->mat_values);
    env_free_clear(env, f->mat_diag);
    const int32_t n = s.n;
    const int64_t len = s.start[size_t(n)];
    f->mat_colptr = env_array<int64_t>(env, n + 1);
    f->mat_rowidx = env_array<int32_t>(env, len);
    f->mat_values = env_array<double>(env, len);
    f->mat_diag = env_array<double>(env, n);
    if (!f->mat_colptr || !f->mat_rowidx || !f->mat_values || !f->mat_diag) return 10001;
    if (!factor_order) {
        for (int32_t c = 0; c <= n; c++) f->mat_colptr[c] = s.start[size_t(c)];
        std::memcpy(f->mat_rowidx, s.adj.data(), sizeof(int32_t) * size_t(len));
        std::memcpy(f->mat_values, s.val.data(), sizeof(double) * size_t(len));
        std::memcpy(f->mat_diag, s.diag.data(), sizeof(double) * size_t(n));
        return 0;
    }
    std::vector<int64_t> count(size_t(n) + 1, 0);
    for (int32_t c = 0; c < n; c++)
        for (int64_t p = s.start[size_t(c)]; p < s.start[size_t(c) + 1]; p++)
            if (f->perm[s.adj[size_t(p)]] > f->perm[c]) count[size_t(f->perm[c]) + 1]++;
    for (int32_t c = 0; c < n; c++) count[size_t(c) + 1] += count[size_t(c)];
    std::vector<int64_t> at(count.begin(), count.end() - 1);
    for (int32_t c = 0; c < n; c++) {
        const int32_t pc = f->perm[c];
        f->mat_diag[pc] = s.diag[size_t(c)];
        for (int64_t p = s.start[size_t(c)]; p < s.start[size_t(c) + 1]; p++) {
            const int32_t pr = f->perm[s.adj[size_t(p)]];
            if (pr <= pc) continue;
            f->mat_rowidx[at[size_t(pc)]] = pr;
            f->mat_values[at[size_t(pc)]++] = s.val[size_t(p)];
        }
    }
    for (int32_t c = 0; c <= n; c++) f->mat_colptr[c] = count[size_t(c)];
    return 0;
}

int driver_order(Env *env, Model *model, const Sym &s, int32_t max_threads, std::vector<int32_t> *pos) {
    CholeskyFactor *f = nullptr;
    int rc = cholesky_factor_create(env, 0, s.n, &f);
    if (rc == 0) {
        f->threads = max_threads;
        f->matrix_mode = FACTOR_MODE_EXPLICIT;
        f->regular_dim = s.n;
        rc = store_matrix(env, f, s, false);
    }
    if (rc == 0) rc = ordering_compute(model, nullptr, f, 0, &f->nnz, &f->ops, nullptr, nullptr);
    if (rc == 0 && model->status != KSM_LOADED) rc = model->status;
    if (rc == 0 && f->perm != nullptr) pos->assign(f->perm, f->perm + s.n);
    cholesky_factor_free(env, f);
    return rc;
}

// Best time of fn over runs until budget seconds are spent (at least two
// runs, or one when a run takes longer than the budget).
template <typename Fn>
double best_time(double budget, Fn fn) {
    double best = 1e300;
    const Clock::time_point start = Clock::now();
    for (int run = 0;; run++) {
        const Clock::time_point t0 = Clock::now();
        if (!fn()) return -1;
        const double t = elapsed(t0);
        best = std::min(best, t);
        if (run >= 1 && elapsed(start) >= budget) break;
        if (run == 0 && t >= budget) break;
    }
    return best;
}

// One-core DGEMM of the dense kernels' table at order n: the best rate by
// the wall clock and by the thread's processor time.
struct Rate {
    double wall = 0;
    double cpu = 0;
};

Rate dgemm_rate(int32_t n, double budget) {
    std::vector<double> a(size_t(n) * size_t(n)), b(size_t(n) * size_t(n)), c(size_t(n) * size_t(n));
    uint64_t st = 7;
    for (auto *v : {&a, &b})
        for (double &x : *v) {
            st = st * 6364136223846793005ULL + 1442695040888963407ULL;
            x = 2.0 * double(st >> 11) * (1.0 / 9007199254740992.0) - 1.0;
        }
    const DenseBlas *table = dense_blas();
    double best_cpu = 1e300;
    const double t = best_time(budget, [&] {
        const double c0 = thread_seconds();
        table->dgemm('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
        best_cpu = std::min(best_cpu, thread_seconds() - c0);
        return true;
    });
    const double flops = 2.0 * double(n) * double(n) * double(n);
    return {flops / t * 1e-9, flops / best_cpu * 1e-9};
}

struct Options {
    std::string netlib = KSM_BENCH_NETLIB_DIR;
    std::vector<std::string> models;
    int32_t min_rows = 500;
    std::vector<int32_t> grids = {30, 50, 63, 79};
    std::vector<int32_t> dense = {2000, 4000};
    std::vector<int32_t> threads = {1, 2, 4, 8};
    double budget = 3.0;
    bool natural = true;
    // The factor's matrix mode: 2 runs the plain L D L^T kernels of the
    // barrier's normal equations on the explicit matrix, 1 the regularized
    // kernel of the explicit symmetric matrices of the factor service.
    int32_t mode = FACTOR_MODE_KKT;
};

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size()) {
        const size_t comma = s.find(',', at);
        const std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

std::vector<int32_t> split_ints(const std::string &s) {
    std::vector<int32_t> out;
    for (const std::string &x : split(s)) out.push_back(std::atoi(x.c_str()));
    return out;
}

// The ops of supernodes of width at least 64, as a share of the factor's.
double wide_share(const CholeskyFactor *f) {
    double all = 0, wide = 0;
    auto sumsq = [](double k) { return k * (k + 1) * (2 * k + 1) / 6; };
    for (int32_t j = 0; j < f->dim; j += f->supernode_map[j]) {
        const double w = f->supernode_map[j], c = f->col_count[j];
        const double o = sumsq(c) - sumsq(c - w);
        all += o;
        if (w >= 64) wide += o;
    }
    return all > 0 ? wide / all : 0;
}

// Work and span of the factorization's schedule, in flops of its dense
// kernels: every panel applies the updates of its source panels in the
// order of its update list and then of its own supernode's earlier panels,
// waiting for each source to be finished, and then factors its block; the
// panels of a task of several panels run one after another on one thread.
// With as many threads as wanted a panel finishes at the end of that
// sequence; the longest such chain is the span, and work / span bounds the
// speed-up of any thread count.
void work_and_span(const CholeskyFactor *f, double *work, double *span) {
    const int32_t dim = f->dim;
    std::vector<double> finish(static_cast<size_t>(dim), 0.0);
    double total = 0, longest = 0;
    auto update_cost = [&](int32_t d, int32_t pos, int32_t p) {
        const int32_t *rd = f->col_rows[d];
        const int32_t cd = f->col_count[d];
        const int32_t k = int32_t(std::lower_bound(rd + pos, rd + cd, p + f->panel_map[p]) - rd);
        const double m = k - pos;
        return m <= 0 ? 0.0 : 2.0 * f->panel_map[d] * m * (double(cd - pos) - 0.5 * (m - 1));
    };
    auto process = [&](int32_t p, double t) {
        for (int32_t u = f->update_ptr[p]; u < f->update_ptr[p + 1]; u++) {
            const int32_t sn = f->update_src[u];
            for (int32_t d = sn; d < sn + f->supernode_map[sn]; d += f->panel_map[d]) {
                const double c = update_cost(d, f->update_row[u] - (d - sn), p);
                t = std::max(t, finish[size_t(d)]) + c;
                total += c;
            }
        }
        const int32_t own = p + std::min(f->supernode_map[p], 0);
        for (int32_t d = own; d < p; d += f->panel_map[d]) {
            const double c = update_cost(d, p - d, p);
            t = std::max(t, finish[size_t(d)]) + c;
            total += c;
        }
        const double w = f->panel_map[p], c = f->col_count[p];
        const double own_cost = w * w * w / 3 + w * w * (c - w);
        total += own_cost;
        finish[size_t(p)] = t + own_cost;
        longest = std::max(longest, finish[size_t(p)]);
        return finish[size_t(p)];
    };
    for (int32_t t = 0; t < f->task_count; t++) {
        double at = 0;
        for (int32_t p = f->task_start[t]; p < f->task_end[t]; p += f->panel_map[p]) at = process(p, at);
    }
    *work = total;
    *span = longest;
}

// Factors s in the order pos, analysed for analyse_for threads, on each of
// the thread counts and prints its record (kind: "one" for the analysis of
// one thread, "all" for that of the largest count).
void factor_case(Env *env, Model *model, const Sym &s, const std::vector<int32_t> &pos, const char *order_name,
                 const Options &opt, int32_t analyse_for, const std::vector<int32_t> &counts, const char *kind) {
    CholeskyFactor *f = nullptr;
    int rc = cholesky_factor_create(env, 0, s.n, &f);
    if (rc == 0) {
        f->threads = analyse_for;
        f->matrix_mode = opt.mode;
        f->regular_dim = s.n;
        f->perm = env_array<int32_t>(env, s.n);
        if (opt.mode == FACTOR_MODE_KKT) f->iperm = env_array<int32_t>(env, s.n);
        if (f->perm == nullptr || (opt.mode == FACTOR_MODE_KKT && f->iperm == nullptr)) rc = 10001;
    }
    if (rc == 0) {
        for (int32_t i = 0; i < s.n; i++) f->perm[i] = pos[size_t(i)];
        if (f->iperm != nullptr)
            for (int32_t i = 0; i < s.n; i++) f->iperm[pos[size_t(i)]] = i;
        rc = store_matrix(env, f, s, false);
    }
    const Clock::time_point ta = Clock::now();
    if (rc == 0) rc = cholesky_symbolic(model, nullptr, f, nullptr);
    const double t_symbolic = elapsed(ta);
    // The explicit symmetric mode reads its matrix in factor order.
    if (rc == 0 && opt.mode == FACTOR_MODE_EXPLICIT) rc = store_matrix(env, f, s, true);
    if (rc == 0) rc = cholesky_thread_work_create(model, nullptr, f, nullptr);
    if (rc == 0) rc = cholesky_values_alloc(env, f);
    if (rc != 0) {
        std::printf("note\t%s: the factor could not be set up (%d)\n", s.name.c_str(), rc);
        cholesky_factor_free(env, f);
        return;
    }
    const int32_t analysed = f->thread_work_count;
    double work = 0, span = 0;
    work_and_span(f, &work, &span);
    int32_t widest = 0;  // the widest panel: the analysis narrows them for several threads
    for (int32_t p = 0; p < f->dim; p += f->panel_map[p]) widest = std::max(widest, f->panel_map[p]);
    // Rounds over the thread counts, each count once per round, until the
    // budget is spent (at least two rounds): a change of the machine's load
    // then touches every count alike.  Every factor is compared with the
    // first one, bit for bit.
    std::vector<double> times(counts.size(), 1e300);
    std::vector<unsigned char> ref;
    std::vector<double> ref_diag;
    bool same = true, failed = false;
    const size_t bytes = size_t(f->nnz) * sizeof(double);
    // One-core DGEMM just before, for a rate against the machine as it is now.
    const Rate dgemm_now = dgemm_rate(2000, std::min(1.0, opt.budget));
    double cpu1 = 1e300;  // processor time of the best one-thread run
    const Clock::time_point start = Clock::now();
    for (int round = 0; !failed && (round < 2 || elapsed(start) < opt.budget); round++) {
        for (size_t i = 0; i < counts.size() && !failed; i++) {
            const int32_t t = counts[i];
            if (t > analysed) continue;
            f->threads = t;
            WorkCounter counter;
            work_counter_init(&counter, 0);
            const Clock::time_point t0 = Clock::now();
            const double c0 = thread_seconds();
            failed = cholesky_numeric_run(model, nullptr, f, &counter) != 0 || model->status != KSM_LOADED;
            if (t == 1) cpu1 = std::min(cpu1, thread_seconds() - c0);
            times[i] = std::min(times[i], elapsed(t0));
            const auto *v = reinterpret_cast<const unsigned char *>(f->col_values[0]);
            if (ref.empty()) {
                ref.assign(v, v + bytes);
                ref_diag.assign(f->diag, f->diag + f->dim);
            } else {
                same = same && std::memcmp(ref.data(), v, bytes) == 0 &&
                       std::memcmp(ref_diag.data(), f->diag, sizeof(double) * size_t(f->dim)) == 0;
            }
        }
    }
    for (size_t i = 0; i < counts.size(); i++)
        if (failed || counts[i] > analysed) times[i] = -1;
    if (failed) std::printf("note\t%s: the numeric factorization failed\n", s.name.c_str());
    f->threads = analysed;
    // Residual of a solve with the last factor: max |A x - b| / (max|A| max|x| + max|b|).
    std::vector<double> b(static_cast<size_t>(s.n)), bp(static_cast<size_t>(s.n)), xp(static_cast<size_t>(s.n));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t i = 0; i < s.n; i++) {
        b[size_t(i)] = u(rng);
        bp[size_t(f->perm[i])] = b[size_t(i)];
    }
    double resid = -1;
    if (cholesky_solve(model, f, bp.data(), xp.data()) == 0) {
        double rmax = 0, amax = 0, xmax = 0, bmax = 0;
        for (int32_t i = 0; i < s.n; i++) {
            double r = s.diag[size_t(i)] * xp[size_t(f->perm[i])] - b[size_t(i)];
            double arow = std::fabs(s.diag[size_t(i)]);
            for (int64_t p = s.start[size_t(i)]; p < s.start[size_t(i) + 1]; p++) {
                r += s.val[size_t(p)] * xp[size_t(f->perm[s.adj[size_t(p)]])];
                arow += std::fabs(s.val[size_t(p)]);
            }
            rmax = std::max(rmax, std::fabs(r));
            amax = std::max(amax, arow);
            xmax = std::max(xmax, std::fabs(xp[size_t(f->perm[i])]));
            bmax = std::max(bmax, std::fabs(b[size_t(i)]));
        }
        resid = rmax / (amax * xmax + bmax);
    }
    std::printf("factor\t%s\t%d\t%s\t%lld\t%.6e\t%.3f\t%.3f\t%d\t%s\t%.2e\t%.3f\t%d\t%.3f\t%.3f\t%.6f\t%d\t%s",
                s.name.c_str(), s.n,
                order_name, static_cast<long long>(f->nnz), f->ops, wide_share(f), t_symbolic, analysed,
                ref.empty() ? "-" : (same ? "same" : "DIFF"), resid, span > 0 ? work / span : 0.0, f->task_count,
                dgemm_now.wall, dgemm_now.cpu, cpu1 < 1e300 ? cpu1 : -1.0, widest, kind);
    for (size_t i = 0; i < counts.size(); i++) std::printf("\t%d:%.6f", counts[i], times[i]);
    std::printf("\n");
    std::fflush(stdout);
    cholesky_factor_free(env, f);
}

void print_fill(const char *name, int32_t n, int64_t len, const char *order, const Fill &fl) {
    std::printf("fill\t%s\t%d\t%lld\t%s\t%lld\t%.6e\t%.3f\n", name, n, static_cast<long long>(len), order,
                static_cast<long long>(fl.nnz), fl.ops, fl.seconds);
    std::fflush(stdout);
}

void run_case(Env *env, Model *model, const Sym &s, const Options &opt) {
    const int64_t len = s.start[size_t(s.n)];
    const char *name = s.name.c_str();
    if (opt.natural) {
        std::vector<int32_t> pos(static_cast<size_t>(s.n));
        for (int32_t i = 0; i < s.n; i++) pos[size_t(i)] = i;
        print_fill(name, s.n, len, "natural", exact_fill(s, pos));
    }
    std::vector<int32_t> best_pos;
    const char *best_name = nullptr;
    double best_ops = 1e300;
    struct Kind {
        const char *name;
        int passes;  // 0 minimum degree alone, -1 until no component is split
        bool by_level;
    };
    for (const Kind &k : {Kind{"md", 0, false}, Kind{"nd", 1, false}, Kind{"ndfull", -1, false},
                          Kind{"ndlevel", -1, true}}) {
        std::vector<int32_t> pos;
        const Clock::time_point t0 = Clock::now();
        const int rc = library_order(env, model, s, k.passes, k.by_level, 0, &pos);
        const double t = elapsed(t0);
        if (rc != 0) {
            std::printf("note\t%s: ordering %s failed (%d)\n", name, k.name, rc);
            continue;
        }
        Fill fl = exact_fill(s, pos);
        fl.seconds = t;
        print_fill(name, s.n, len, k.name, fl);
        if (k.passes != 0 && !k.by_level && fl.ops < best_ops) {
            best_ops = fl.ops;
            best_pos = pos;
            best_name = k.name;
        }
    }
    {
        // The ordering driver's order is the one factored.
        std::vector<int32_t> pos;
        const int32_t max_threads = *std::max_element(opt.threads.begin(), opt.threads.end());
        const Clock::time_point t0 = Clock::now();
        const int rc = driver_order(env, model, s, max_threads, &pos);
        const double t = elapsed(t0);
        if (rc != 0) {
            std::printf("note\t%s: the ordering driver failed (%d)\n", name, rc);
        } else {
            Fill fl = exact_fill(s, pos);
            fl.seconds = t;
            print_fill(name, s.n, len, "driver", fl);
            best_pos = pos;
            best_name = "driver";
        }
    }
#ifdef KSM_BENCH_SUITESPARSE
    {
        std::vector<int32_t> pos;
        Clock::time_point t0 = Clock::now();
        if (amd_positions(s, &pos)) {
            const double t = elapsed(t0);
            Fill fl = exact_fill(s, pos);
            fl.seconds = t;
            print_fill(name, s.n, len, "amd", fl);
        }
        t0 = Clock::now();
        if (metis_positions(s, &pos)) {
            const double t = elapsed(t0);
            Fill fl = exact_fill(s, pos);
            fl.seconds = t;
            print_fill(name, s.n, len, "metis", fl);
        }
    }
#endif
    if (best_name == nullptr) return;
    // The one-thread rate on the factor analysed for one thread (panels up
    // to 240 columns), then every thread count on the factor analysed for
    // the largest (whose panels the analysis may narrow for parallelism).
    const int32_t max_threads = *std::max_element(opt.threads.begin(), opt.threads.end());
    if (max_threads > 1 && std::find(opt.threads.begin(), opt.threads.end(), 1) != opt.threads.end())
        factor_case(env, model, s, best_pos, best_name, opt, 1, {1}, "one");
    factor_case(env, model, s, best_pos, best_name, opt, max_threads, opt.threads, max_threads > 1 ? "all" : "one");
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--netlib") opt.netlib = value();
        else if (a == "--models") opt.models = split(value());
        else if (a == "--min-rows") opt.min_rows = std::atoi(value().c_str());
        else if (a == "--grids") opt.grids = split_ints(value());
        else if (a == "--dense") opt.dense = split_ints(value());
        else if (a == "--threads") opt.threads = split_ints(value());
        else if (a == "--budget") opt.budget = std::atof(value().c_str());
        else if (a == "--no-natural") opt.natural = false;
        else if (a == "--mode") opt.mode = std::atoi(value().c_str());
        else {
            std::fprintf(stderr, "cholesky_bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (opt.threads.empty()) opt.threads = {1};
    if (opt.mode != FACTOR_MODE_EXPLICIT && opt.mode != FACTOR_MODE_KKT) {
        std::fprintf(stderr, "cholesky_bench: --mode is 1 or 2\n");
        return 2;
    }
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0 || KSMsetintparam(env, "OutputFlag", 0) != 0 ||
        KSMsetintparam(env, "Threads", *std::max_element(opt.threads.begin(), opt.threads.end())) != 0 ||
        KSMstartenv(env) != 0) {
        std::fprintf(stderr, "cholesky_bench: no environment\n");
        return 1;
    }
    KSMmodel *model = nullptr;
    if (KSMnewmodel(env, &model, "bench", 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cholesky_bench: no model\n");
        return 1;
    }
    const char *provider = dense_blas_provider();
#ifdef KSM_BENCH_SUITESPARSE
    std::printf("note\tsuitesparse\tyes\n");
#else
    std::printf("note\tsuitesparse\tno\n");
#endif
    std::printf("note\ttable\t%s\n", provider != nullptr ? provider : "reference loops");
    std::printf("note\tmode\t%d\n", opt.mode);
    const Rate before = dgemm_rate(2000, opt.budget);
    std::printf("dgemm\tbefore\t2000\t%.3f\t%.3f\n", before.wall, before.cpu);
    std::fflush(stdout);
    int failures = 0;
    // Netlib models with at least min_rows rows, or the ones named.
    std::vector<std::pair<std::string, std::string>> files;
    if (!opt.netlib.empty() && opt.netlib != "none" && std::filesystem::is_directory(opt.netlib)) {
        for (const auto &e : std::filesystem::directory_iterator(opt.netlib)) {
            const std::string fn = e.path().filename().string();
            const size_t dot = fn.find(".mps");
            if (dot == std::string::npos) continue;
            const std::string name = fn.substr(0, dot);
            if (!opt.models.empty() && std::find(opt.models.begin(), opt.models.end(), name) == opt.models.end())
                continue;
            files.push_back({name, e.path().string()});
        }
        std::sort(files.begin(), files.end());
    }
    for (const auto &[name, file] : files) {
        const Sym s = normal_matrix(env, file, name);
        if (s.n == 0) {
            std::printf("note\t%s: not read\n", name.c_str());
            failures++;
            continue;
        }
        if (opt.models.empty() && s.n < opt.min_rows) continue;
        run_case(env, model, s, opt);
    }
    for (int32_t k : opt.grids)
        if (k > 0) run_case(env, model, laplacian3d(k), opt);
    for (int32_t n : opt.dense)
        if (n > 0) run_case(env, model, dense_matrix(n), opt);
    const Rate after = dgemm_rate(2000, opt.budget);
    std::printf("dgemm\tafter\t2000\t%.3f\t%.3f\n", after.wall, after.cpu);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return failures > 0 ? 1 : 0;
}
