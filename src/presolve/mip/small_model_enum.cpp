// Small dense equality models solved by an exhaustive search.
#include "presolve/mip/small_model_enum.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "kestrum_c.h"
#include "model/model_hooks.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int8_t UNREACHED = 127;
constexpr int32_t MAX_ROWS = 7;
constexpr int32_t MAX_GROUPS = 4;
constexpr double TOL = 1e-10;

bool integral(double v) { return std::fabs(v - std::floor(v + 0.5)) <= TOL; }

// The stop test of the search: a limit reached, or the presolve's work
// budget used up (the test marks it by the pass limit -1).
bool must_stop(Env *env, PresolveModel *pm) {
    return presolve_check_stop(env, pm, nullptr) != 0 || pm->settings.pass_limit < 0;
}

// The dense system: m rows over n binaries, row-major coefficients.
struct DenseSystem {
    int32_t n = 0;
    int32_t m = 0;
    int32_t rows[MAX_ROWS];  // the working model's rows
    int32_t rhs[MAX_ROWS];
    EnvArray<int32_t> coef;  // m x n
    EnvArray<int32_t> cols;  // the working model's column of each dense index
    bool slacks = false;
    // The least objective of any point whose slacks are all 0 (the
    // objective constant, the binaries and the empty columns at their best
    // bound); base_known false when an empty column's best bound is
    // infinite.  slack_cost: the least cost of a slack.
    double base = 0.0;
    bool base_known = false;
    double slack_cost = 1.0;
};

// A group of one, two or three rows and its table: the state of residuals
// r is sum r[rows[t]] * stride[t], the last row's stride 1.
struct Group {
    int32_t k = 0;
    int32_t rows[3] = {-1, -1, -1};  // rows of the dense system
    int64_t stride[3] = {0, 0, 0};
    EnvArray<int8_t> table;
};

struct EnumSearch {
    Env *env;
    PresolveModel *pm;
    WorkCounter *work;
    const DenseSystem *sys;
    Group groups[MAX_GROUPS];
    int32_t num_groups;
    MipSearch *search;  // the MIP search presolve runs for, or null
};

// The search's status test: false when the search ends (a limit reached,
// the search settled); true without a search.
bool search_goes_on(const EnumSearch &S) {
    const MipHooks &h = model_hooks()->mip;
    if (S.search == nullptr || h.presolve_enum_status == nullptr) return true;
    return h.presolve_enum_status(S.search, S.work) == 1;
}

// A node-log line of the search that counts nodes explored nodes (the
// enumeration keeps the node log alive while it works).
void node_line(const EnumSearch &S, int32_t depth, double nodes) {
    const MipHooks &h = model_hooks()->mip;
    if (S.search == nullptr || h.presolve_enum_line == nullptr) return;
    h.presolve_enum_line(S.search, depth, nodes, S.work);
}

// Tells the search that every point has at least `slack` units of slack
// (the slacks are integral): its objective is then at least base plus
// that many times the least slack cost.
void raise_bound(const EnumSearch &S, double slack) {
    const MipHooks &h = model_hooks()->mip;
    if (S.search == nullptr || h.presolve_enum_bound == nullptr || !S.sys->base_known) return;
    h.presolve_enum_bound(S.search, S.sys->base + S.sys->slack_cost * slack);
}

int64_t state_of(const Group &g, const int64_t *res) {
    int64_t s = 0;
    for (int32_t t = 0; t < g.k; t++) s += res[g.rows[t]] * g.stride[t];
    return s;
}

// Whether every group's residual is reached by a subset of the columns
// 0 .. f - 1, after subtracting column `take` (-1: none); the residuals
// are non-negative then.
bool reachable(const EnumSearch &S, const int64_t *res, int32_t f, int32_t take) {
    const DenseSystem &D = *S.sys;
    int64_t r[MAX_ROWS];
    for (int32_t i = 0; i < D.m; i++) {
        r[i] = res[i] - (take >= 0 ? D.coef[int64_t(i) * D.n + take] : 0);
        if (r[i] < 0) return false;
    }
    for (int32_t g = 0; g < S.num_groups; g++)
        if (S.groups[g].table[state_of(S.groups[g], r)] >= f) return false;
    return true;
}

void apply(const DenseSystem &D, int64_t *res, int32_t j, int64_t sign) {
    for (int32_t i = 0; i < D.m; i++) res[i] -= sign * D.coef[int64_t(i) * D.n + j];
}

// The depth-first search from the last column down, with row `relaxed`
// (-1: none) one unit short of its target.  0 with x filled, 3 when no
// solution exists, 1 when a limit stopped it.
int search_groups(EnumSearch &S, int32_t relaxed, uint8_t *x) {
    const DenseSystem &D = *S.sys;
    int64_t res[MAX_ROWS];
    for (int32_t i = 0; i < D.m; i++) res[i] = D.rhs[i] - (i == relaxed ? 1 : 0);
    for (int32_t j = 0; j < D.n; j++) x[j] = 0;
    int32_t f = D.n - 1;
    double steps = 0.0;
    // Every 1e6 steps, and at the end, the search's status test and a
    // node line that counts a tenth of the steps since the last line per
    // column.
    double since_line = 0.0;
    const auto lines_nodes = [&] { return std::ceil(0.1 * since_line / D.n); };
    const auto finish = [&](int rc) {
        work_counter_charge(S.work, std::fmod(steps, 1e6) * D.m);
        if (!search_goes_on(S)) return 1;
        node_line(S, D.n / 2, lines_nodes());
        return rc;
    };
    while (f >= 0) {
        steps += 1.0;
        since_line += 1.0;
        if (std::fmod(steps, 1e6) == 0.0) {
            work_counter_charge(S.work, 1e6 * D.m);
            if (must_stop(S.env, S.pm) || !search_goes_on(S)) return 1;
            node_line(S, D.n - f + 1, lines_nodes());
            since_line = 0.0;
        }
        if (reachable(S, res, f, -1)) {
            x[f] = 0;
            f--;
            continue;
        }
        if (reachable(S, res, f, f)) {
            x[f] = 1;
            apply(D, res, f, 1);
            f--;
            continue;
        }
        // Back up to the nearest column at 0 that can take 1 instead.
        int32_t i = f + 1;
        for (; i < D.n; i++) {
            if (x[i] == 1) {
                x[i] = 0;
                apply(D, res, i, -1);
                continue;
            }
            if (reachable(S, res, i, i)) break;
        }
        if (i == D.n) return finish(KSM_INFEASIBLE);
        x[i] = 1;
        apply(D, res, i, 1);
        f = i - 1;
    }
    return finish(0);
}

// The shape test and the dense form; *ok false leaves the model alone.
int build_dense(Env *env, PresolveModel *pm, DenseSystem *D, bool *ok, WorkCounter *work) {
    *ok = false;
    if (pm->sos.count > pm->counts.sos_removed || pm->qobj.diag != nullptr ||
        pm->semicont.count > 0 || pm->gencon.count > 0 || pm->qc.count > 0 ||
        pm->nl.num_funcs > 0 || pm->nl.store != nullptr || pm->nl.graph != nullptr)
        return 0;
    if (pm->num_rows < 3 || pm->num_rows > MAX_ROWS || pm->num_cols < 30 || pm->num_cols > 70)
        return 0;
    if (pm->col_type == nullptr || pm->arr.mode != 0) return 0;
    double units = 0.0;
    int32_t with_slack = 0;
    D->m = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        units += 3.0;
        if (pm->row_len[r] <= 0) continue;
        const double rhs = pm->row_rhs[r];
        if (pm->row_len[r] < 25 || pm->row_sense[r] != '=' || !integral(rhs) || rhs < 5.0 - TOL ||
            rhs > 5000.0 + TOL)
            return 0;
        int32_t slacks = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || pm->col_len[j] < 1) continue;
            units += 6.0;
            const double lb = pm->col_lb[j], ub = pm->col_ub[j], a = e->value;
            if (pm->col_type[j] == 'C' || ub < lb + TOL || !integral(a) || a < -TOL ||
                a > 5000.0 + TOL)
                return 0;
            if (pm->col_len[j] == 1) {
                // A slack takes 0 in an exact solution and 1 in the row that
                // is relaxed: coefficient 1, bounds that hold both, cost 1
                // so that no point has a smaller objective than 0.
                if (std::fabs(a - 1.0) > TOL || lb != 0.0 || ub < 1.0 ||
                    std::fabs(pm->col_obj[j] - 1.0) > TOL || ++slacks > 1)
                    return 0;
            } else if (lb != 0.0 || ub != 1.0 || std::fabs(pm->col_obj[j]) > TOL) {
                return 0;
            }
        }
        with_slack += slacks;
        D->rows[D->m] = r;
        D->rhs[D->m] = int32_t(std::floor(rhs + 0.5));
        D->m++;
    }
    if (D->m < 1 || (with_slack != 0 && with_slack != D->m)) return 0;
    D->slacks = with_slack > 0;
    // The least objective with every slack at 0: the constant, the
    // binaries (cost 0 within the tolerance) and the empty columns at
    // their best bound.
    const double inf = env->pv.KEST_PAR_INFBOUND;
    D->base = pm->obj_constant;
    D->base_known = true;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double c = pm->col_obj[j];
        if (pm->col_len[j] == 1) {
            D->slack_cost = std::min(D->slack_cost, c);
            continue;
        }
        if (pm->col_len[j] < 0 || c == 0.0) continue;
        const double bound = c > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        if (std::fabs(bound) >= inf)
            D->base_known = false;
        else
            D->base += c * bound;
    }
    D->n = 0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] > 1) D->n++;
    units += 2.0 * pm->num_cols;
    work_counter_charge(work, units);
    if (D->n == 0) return 0;
    KSM_TRY(D->cols.reserve(env, D->n));
    KSM_TRY(D->coef.reserve_zeroed(env, int64_t(D->m) * D->n));
    EnvArray<int32_t> dense;
    KSM_TRY(dense.reserve(env, pm->num_cols));
    for (int32_t j = 0, k = 0; j < pm->num_cols; j++) {
        dense[j] = pm->col_len[j] > 1 ? k : -1;
        if (dense[j] >= 0) D->cols[k++] = j;
    }
    for (int32_t i = 0; i < D->m; i++)
        for (const PresolveNode *e = pm->row_head[D->rows[i]]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && dense[e->column] >= 0)
                D->coef[int64_t(i) * D->n + dense[e->column]] = int32_t(std::floor(e->value + 0.5));
    work_counter_charge(work, 2.0 * pm->num_cols + 6.0 * double(D->m) * D->n + 4.0 * D->m);
    *ok = true;
    return 0;
}

}  // namespace

void enum_build_pair_table(int32_t n, const int32_t *a, const int32_t *b, int32_t ra, int32_t rb,
                           int8_t *table, WorkCounter *work) {
    const int64_t width = int64_t(rb) + 1;
    const int64_t size = (int64_t(ra) + 1) * width;
    for (int64_t s = 0; s < size; s++) table[s] = UNREACHED;
    table[0] = -1;
    const auto bj = [&](int32_t j) { return b != nullptr ? b[j] : 0; };
    // The zero state keeps -1 (reached with no column at all) also when
    // column 0 adds nothing to this group: the search at column 0 asks for
    // it with no column.
    if (n > 0 && a[0] <= ra && bj(0) <= rb && (a[0] > 0 || bj(0) > 0))
        table[a[0] * width + bj(0)] = 0;
    double units = 0.0;
    for (int32_t j = 1; j < n; j++) {
        const int64_t shift = a[j] * width + bj(j);
        if (shift == 0 || a[j] > ra || bj(j) > rb) continue;
        // Downwards, so that s - shift still holds the entry before column j.
        for (int64_t sa = ra; sa >= a[j]; sa--)
            for (int64_t sb = rb; sb >= bj(j); sb--) {
                const int64_t s = sa * width + sb;
                if (table[s] == UNREACHED && table[s - shift] != UNREACHED) table[s] = int8_t(j);
            }
        units += double(ra - a[j] + 1) * double(rb - bj(j) + 1);
    }
    work_counter_charge(work, units);
}

namespace {

// The rows of the group starting at `first` with k rows, its strides and
// its table, filled (the triple tables with the stop test after each
// column: *stopped set when it ended the building).
// main_group: a pair of the pair solver, whose table tells the search
// how far the building is (the remaining rows' tables do not).
int build_group(EnumSearch &S, Group *g, int32_t first, int32_t k, bool main_group,
                bool *stopped) {
    const DenseSystem &D = *S.sys;
    g->k = k;
    int64_t size = 1;
    for (int32_t t = k - 1; t >= 0; t--) {
        g->rows[t] = first + t;
        g->stride[t] = size;
        size *= int64_t(D.rhs[first + t]) + 1;
    }
    KSM_TRY(g->table.reserve(S.env, size));
    const int32_t *a = D.coef.data() + int64_t(first) * D.n;
    if (k == 3) {
        // After each column the stop tests, then a node line that counts
        // a quarter percent of the table per column.
        const double nodes = std::ceil(0.0025 * double(size) / D.n);
        const auto stop = [&S, nodes] {
            if (must_stop(S.env, S.pm) || !search_goes_on(S)) return true;
            node_line(S, -1, nodes);
            return false;
        };
        if (enum_build_triple_table(D.n, a, a + D.n, a + 2 * D.n, D.rhs[first], D.rhs[first + 1],
                                    D.rhs[first + 2], g->table.data(), S.work, stop) != 0)
            *stopped = true;
        return 0;
    }
    enum_build_pair_table(D.n, a, k == 2 ? a + D.n : nullptr, D.rhs[first],
                          k == 2 ? D.rhs[first + 1] : 0, g->table.data(), S.work);
    if (k == 2 && must_stop(S.env, S.pm)) {
        *stopped = true;
    } else if (k == 2 && main_group) {
        // A pair table of the pair solver: the search's status test and a
        // node line.
        if (!search_goes_on(S))
            *stopped = true;
        else
            node_line(S, D.n / 2,
                      std::ceil(0.0025 * double(D.rhs[first]) * double(D.rhs[first + 1]) / D.n));
    }
    return 0;
}

// The product of (R + 1) over three rows from `first`.
double triple_size(const DenseSystem &D, int32_t first) {
    double size = 1.0;
    for (int32_t t = 0; t < 3; t++) size *= double(D.rhs[first + t]) + 1.0;
    return size;
}

// The rows of the group from row i: the triple solver groups the rows
// (0,1,2), (3,4,5), then the one or two rows left; the pair solver (0,1),
// (2,3), (4,5), then the last row alone.
int32_t group_rows(const DenseSystem &D, bool triples, int32_t i) {
    const int32_t left = D.m - i;
    return triples && i < 6 && left >= 3 ? 3 : std::min(left, 2);
}

// The bytes of every group's table, all of which the search holds.
double tables_bytes(const DenseSystem &D, bool triples) {
    double total = 0.0;
    for (int32_t i = 0; i < D.m;) {
        const int32_t k = group_rows(D, triples, i);
        double size = 1.0;
        for (int32_t t = 0; t < k; t++) size *= double(D.rhs[i + t]) + 1.0;
        total += size * sizeof(int8_t);
        i += k;
    }
    return total;
}

}  // namespace

int enum_build_triple_table(int32_t n, const int32_t *a, const int32_t *b, const int32_t *c,
                            int32_t ra, int32_t rb, int32_t rc, int8_t *table, WorkCounter *work,
                            const std::function<bool()> &stop) {
    const int64_t wc = int64_t(rc) + 1;
    const int64_t wb = (int64_t(rb) + 1) * wc;
    const int64_t size = (int64_t(ra) + 1) * wb;
    for (int64_t s = 0; s < size; s++) table[s] = UNREACHED;
    table[0] = -1;
    if (n <= 0) return 0;
    // The zero state keeps -1 also when column 0 adds nothing here.
    if (a[0] <= ra && b[0] <= rb && c[0] <= rc && (a[0] > 0 || b[0] > 0 || c[0] > 0))
        table[a[0] * wb + b[0] * wc + c[0]] = 0;
    for (int32_t j = 1; j < n; j++) {
        const int64_t shift = a[j] * wb + b[j] * wc + c[j];
        if (shift != 0 && a[j] <= ra && b[j] <= rb && c[j] <= rc) {
            // Downwards, so that s - shift still holds the entry before
            // column j.
            for (int64_t sa = ra; sa >= a[j]; sa--)
                for (int64_t sb = rb; sb >= b[j]; sb--)
                    for (int64_t sc = rc; sc >= c[j]; sc--) {
                        const int64_t s = sa * wb + sb * wc + sc;
                        if (table[s] == UNREACHED && table[s - shift] != UNREACHED)
                            table[s] = int8_t(j);
                    }
            work_counter_charge(work, 5.0 * double(ra - a[j] + 1) * double(rb - b[j] + 1) *
                                          double(rc - c[j] + 1));
        }
        if (stop && stop()) return 1;
    }
    return 0;
}

int presolve_enumerate_small_model(Env *env, PresolveModel *pm, MipSearch *search,
                                   double explored_nodes, int32_t *no_solution,
                                   WorkCounter *work) {
    *no_solution = 0;
    DenseSystem D;
    bool ok = false;
    KSM_TRY(build_dense(env, pm, &D, &ok, work));
    if (!ok) return 0;
    if (D.n > 40 && std::pow(1.4, D.n - 10) > explored_nodes) return 0;
    EnumSearch S{};
    S.env = env;
    S.pm = pm;
    S.work = work;
    S.sys = &D;
    S.search = search;
    // The rows grouped in threes or in pairs (group_rows); both solvers
    // search alike over their groups' tables.  Tables the model does not
    // warrant, or that MemLimit has no room for, rule the threes out and,
    // when the pairs' do not fit either, the pass.
    const bool triples = D.n >= 53 && D.m >= 3 && triple_size(D, 0) < 8e9 &&
                         (D.m <= 5 || triple_size(D, 3) < 8e9) &&
                         presolve_table_fits(env, pm, tables_bytes(D, true));
    if (!triples && !presolve_table_fits(env, pm, tables_bytes(D, false))) return 0;
    bool stopped = false;
    for (int32_t i = 0; i < D.m;) {
        const int32_t k = group_rows(D, triples, i);
        KSM_TRY(build_group(S, &S.groups[S.num_groups++], i, k, !triples && k == 2, &stopped));
        i += k;
        // The pair solver ends at once; the triple solver still builds
        // its other tables (each ends at its first stop test).
        if (stopped && !triples) break;
    }
    if (stopped) return 0;
    EnvArray<uint8_t> x;
    KSM_TRY(x.reserve(env, D.n));
    int rc = search_groups(S, -1, x.data());
    // The pair solver tells the search the least objective, which an
    // exact solution attains.  No exact solution: every point has a unit
    // of slack at least.
    if (rc == 0 && !triples) raise_bound(S, 0.0);
    if (rc == KSM_INFEASIBLE && D.slacks) {
        raise_bound(S, 1.0);
        // One unit of slack in one row, the rows in turn: the triple solver
        // from row 5 (row 0 with at most five rows), the pair solver from
        // row 4 for five rows, row 3 for six, row 0 otherwise.
        const int32_t start = triples ? (D.m > 5 ? 5 : 0) : D.m == 5 ? 4 : D.m == 6 ? 3 : 0;
        for (int32_t t = 0; t < D.m && rc == KSM_INFEASIBLE; t++)
            rc = search_groups(S, (start + t) % D.m, x.data());
        // No relaxation holds: nothing is fixed, and every point has two
        // units of slack at least.
        if (rc == KSM_INFEASIBLE) {
            raise_bound(S, 2.0);
            *no_solution = 1;
            return 0;
        }
    }
    if (rc == 1) return 0;
    if (rc == KSM_INFEASIBLE) {
        pm->infeas.row = D.rows[0];
        return KSM_INFEASIBLE;
    }
    KSM_TRY(rc);
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t k = 0; k < D.n; k++)
        KSM_TRY(presolve_fix_col_with_q(env, pm, D.cols[k], double(x[k]), inf, 1));
    return 0;
}
