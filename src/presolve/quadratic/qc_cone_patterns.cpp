// Cone patterns of the quadratic constraints (qc_cone_patterns.h).
#include "presolve/quadratic/qc_cone_patterns.h"

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO = 1e-10;

bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

// The three columns of a matched constraint b u - a u + a b <= 0.
struct Pattern {
    int32_t u, a, b;
};

// Whether constraint q reads b u - a u + a b <= 0 with b's bound row on u.
bool match(const PresolveModel *pm, int32_t q, const int32_t *partner, Pattern *out) {
    if (pm->qc.sense[q] != '<' || pm->qc.rhs[q] != 0.0 || pm->qc.lin_end[q] != pm->qc.lin_begin[q])
        return false;
    const int32_t qb = pm->qc.quad_begin[q];
    if (pm->qc.quad_end[q] - qb != 3) return false;
    Pattern p{-1, -1, -1};
    for (int32_t k = qb; k < qb + 3; k++) {
        const int32_t c1 = pm->qc.quad_col1[k], c2 = pm->qc.quad_col2[k];
        const double v = pm->qc.quad_val[k];
        for (int side = 0; side < 2; side++) {
            const int32_t u = side == 0 ? c1 : c2, o = side == 0 ? c2 : c1;
            if (u == o || !is_binary(pm, u) || is_binary(pm, o)) continue;
            if (v == -1.0) {
                p.u = u;
                p.a = o;
            } else if (v == 1.0 && partner[o] == u) {
                p.u = u;
                p.b = o;
            }
        }
    }
    if (p.u < 0 || p.a < 0 || p.b < 0 || p.a == p.b) return false;
    if (pm->col_lb[p.a] < -ZERO || pm->col_ub[p.b] > 1.0000000001) return false;
    // The three terms are exactly -u a, +u b and +a b.
    bool ua = false, ub = false, ab = false;
    for (int32_t k = qb; k < qb + 3; k++) {
        const int32_t c1 = pm->qc.quad_col1[k], c2 = pm->qc.quad_col2[k];
        const double v = pm->qc.quad_val[k];
        auto is = [&](int32_t x, int32_t y) { return (c1 == x && c2 == y) || (c1 == y && c2 == x); };
        if (is(p.u, p.a) && v == -1.0)
            ua = true;
        else if (is(p.u, p.b) && v == 1.0)
            ub = true;
        else if (is(p.a, p.b) && v == 1.0)
            ab = true;
        else
            return false;
    }
    if (!(ua && ub && ab)) return false;
    *out = p;
    return true;
}

constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;

bool is_continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// The row of a column with one entry, and that entry.
PresolveNode *only_entry(const PresolveModel *pm, int32_t j) {
    for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) return e;
    return nullptr;
}

// The live entries of row r (at most 4 are looked at).
int32_t row_entries(const PresolveModel *pm, int32_t r, PresolveNode **out) {
    int32_t n = 0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) {
            if (n == 4) return 5;
            out[n++] = e;
        }
    return n;
}

// Occurs in one equation (two entries, or three with side 0) and only in
// quadratic parts besides.
bool defined_col(const PresolveModel *pm, int32_t j) {
    if (pm->col_len[j] != 1 || pm->col_ub[j] - pm->col_lb[j] < 1e-10 || pm->col_lb[j] < -ZERO ||
        pm->col_flags[j] != COLFLAG_QC_QUAD)
        return false;
    const PresolveNode *e = only_entry(pm, j);
    if (e == nullptr) return false;
    const int32_t r = e->row;
    return pm->row_sense[r] == '=' &&
           (pm->row_len[r] == 2 || (pm->row_len[r] == 3 && std::fabs(pm->row_rhs[r]) <= ZERO));
}

// A row r - M s <= 0 (two entries, '<', side 0, M >= 0) of continuous r on
// binary s: s, or -1 when r has none (the first such row is taken).
int32_t bound_row_binary(const PresolveModel *pm, int32_t r) {
    for (const PresolveNode *e = pm->col_head[r]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || e->value <= 0.0) continue;
        const int32_t row = e->row;
        if (pm->row_len[row] != 2 || pm->row_sense[row] != '<' ||
            std::fabs(pm->row_rhs[row]) >= ZERO)
            continue;
        for (const PresolveNode *o = pm->row_head[row]; o != nullptr; o = o->next_in_row)
            if (o->column >= 0 && o->column != r && o->value <= 0.0 && is_binary(pm, o->column))
                return o->column;
    }
    return -1;
}

// A matched cone pattern: x^2 and y z of constraint l with y's and z's
// definitions.
struct Cone {
    int32_t x, y, z, r, u;  // u: the binary of y = x + u, -1 for y = 1 + x
    double q, p;
    PresolveNode *ey, *ez;  // y's and z's entries in their rows
};

// y = 1 + x (row a y - a x = a) or y = x + u (a y - a x - a u = 0) in y's row.
bool define_y(const PresolveModel *pm, PresolveNode *ey, int32_t x, Cone *c) {
    PresolveNode *e[4];
    const int32_t n = row_entries(pm, ey->row, e);
    const double a = ey->value, rhs = pm->row_rhs[ey->row];
    bool has_x = false;
    int32_t u = -1;
    for (int32_t k = 0; k < n; k++) {
        if (e[k] == ey) continue;
        if (e[k]->column == x && std::fabs(e[k]->value + a) <= ZERO)
            has_x = true;
        else if (n == 3 && is_binary(pm, e[k]->column) && std::fabs(e[k]->value + a) <= ZERO)
            u = e[k]->column;
        else
            return false;
    }
    if (!has_x) return false;
    if (n == 2 && std::fabs(a - rhs) > ZERO) return false;
    if (n == 3 && (u < 0 || std::fabs(rhs) > ZERO)) return false;
    if (!is_continuous(pm, c->y) && is_continuous(pm, x)) return false;
    c->u = n == 3 ? u : -1;
    return true;
}

// z = (q / p)(r - x): the row a_z z + a_z (q/p) x - a_z (q/p) r = 0.
bool define_z(const PresolveModel *pm, PresolveNode *ez, int32_t x, Cone *c) {
    PresolveNode *e[4];
    if (row_entries(pm, ez->row, e) != 3 || std::fabs(pm->row_rhs[ez->row]) > ZERO) return false;
    const double az = ez->value, ratio = -c->p / c->q;
    int32_t r = -1;
    bool has_x = false;
    for (int32_t k = 0; k < 3; k++) {
        if (e[k] == ez) continue;
        const double v = e[k]->value * ratio;
        if (e[k]->column == x && std::fabs(v + az) <= ZERO)
            has_x = true;
        else if (e[k]->column != x && std::fabs(v - az) <= ZERO)
            r = e[k]->column;
        else
            return false;
    }
    if (!has_x || r < 0 || r == c->y || r == c->u) return false;
    if (!is_continuous(pm, r) || pm->col_ub[r] >= 1e6 || pm->col_lb[r] < -ZERO) return false;
    // z takes continuous values of r - x: an integer z is not substituted.
    if (!is_continuous(pm, c->z)) return false;
    const int32_t s = bound_row_binary(pm, r);
    if (s < 0 || (c->u >= 0 && s != c->u)) return false;
    c->r = r;
    return true;
}

// Removes column j through its row: its record, the objective moved by
// the caller, every entry of the row deleted.
int substitute_out(Env *env, PresolveModel *pm, PresolveNode *ej) {
    const int32_t j = ej->column, row = ej->row;
    const double a = ej->value;
    ej->column = -1;
    KSM_TRY(reduction_log_subst_col(env, pm, 0, j, row, pm->row_rhs[row] / a, a,
                                    pm->row_head[row], pm->row_len[row] - 1));
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        pm->col_len[e->column]--;
        presolve_mark_col(pm->worklist, e->column);
        e->column = -1;
    }
    pm->col_obj[j] = 0.0;
    pm->col_flags[j] = 0;
    pm->row_len[row] = -3;
    pm->col_len[j] = -3 - row;
    return 0;
}

// lo <= sum of the terms <= hi as rows, where the bounds of the terms'
// columns do not already imply it.
int keep_bounds(Env *env, PresolveModel *pm, int32_t n, const int32_t *cols, const double *vals,
                double lo, double hi) {
    const double inf = presolve_inf_bound(env), tol = env->pv.FeasibilityTol;
    double amin = 0.0, amax = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const double l = pm->col_lb[cols[k]], u = pm->col_ub[cols[k]];
        amin += vals[k] > 0.0 ? vals[k] * l : vals[k] * u;
        amax += vals[k] > 0.0 ? vals[k] * u : vals[k] * l;
    }
    for (int side = 0; side < 2; side++) {
        const double bound = side == 0 ? lo : hi;
        if (std::fabs(bound) >= inf) continue;
        if (side == 0 ? amin >= bound - tol && amin > -inf : amax <= bound + tol && amax < inf)
            continue;
        const int32_t row = pm->num_rows;
        KSM_TRY(presolve_reserve_rows(env, pm, 1));
        pm->row_sense[row] = '<';
        // sum >= lo as -sum <= -lo.
        pm->row_rhs[row] = side == 0 ? -lo : hi;
        for (int32_t k = 0; k < n; k++)
            KSM_TRY(presolve_insert_nonzero(env, pm, row, cols[k], side == 0 ? -vals[k] : vals[k],
                                            nullptr));
        presolve_compute_row_activity(pm, env, 1, &row);
        presolve_mark_row(pm->worklist, row);
    }
    return 0;
}

}  // namespace

int presolve_qc_diagonalize(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols;
    EnvArray<int32_t> partner;
    KSM_TRY(partner.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) partner[j] = -1;
    // Bound rows c - v s <= 0 with s binary: the partner of c is s.
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] != 2 || pm->row_sense[r] != '<' || pm->row_rhs[r] != 0.0) continue;
        const PresolveNode *e1 = nullptr, *e2 = nullptr;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            if (e1 == nullptr)
                e1 = e;
            else if (e2 == nullptr)
                e2 = e;
        }
        if (e1 == nullptr || e2 == nullptr) continue;
        for (int side = 0; side < 2; side++) {
            const PresolveNode *s = side == 0 ? e1 : e2, *c = side == 0 ? e2 : e1;
            if (!is_binary(pm, s->column) || s->value >= 0.0) continue;
            const double v = -s->value;
            if (std::fabs(c->value - 1.0) > ZERO) continue;
            const double lc = pm->col_lb[c->column];
            if (lc >= -ZERO && lc <= v + ZERO) partner[c->column] = s->column;
        }
    }
    const double inf = presolve_inf_bound(env);
    for (int32_t q = 0; q < pm->qc.count; q++) {
        Pattern p;
        if (!match(pm, q, partner.data(), &p)) continue;
        const int32_t t = pm->num_cols, r = pm->num_rows;
        KSM_TRY(presolve_reserve_cols(env, pm, 3));
        pm->col_lb[t] = -inf;
        pm->col_lb[t + 1] = -inf;
        KSM_TRY(presolve_reserve_rows(env, pm, 3));
        struct Term {
            int32_t col;
            double val;
        };
        const Term rows[3][4] = {{{p.u, 2.0}, {p.a, -1.0}, {p.b, 1.0}, {t, -1.0}},
                                 {{p.a, 1.0}, {p.b, 1.0}, {t + 1, -1.0}, {-1, 0.0}},
                                 {{p.u, 1.0}, {p.a, 1.0}, {p.b, -1.0}, {t + 2, -1.0}}};
        for (int32_t i = 0; i < 3; i++) {
            pm->row_sense[r + i] = '=';
            pm->row_rhs[r + i] = 0.0;
            for (const Term &e : rows[i]) {
                if (e.col < 0) continue;
                KSM_TRY(presolve_insert_nonzero(env, pm, r + i, e.col, e.val, nullptr));
            }
            const int32_t row = r + i;
            presolve_compute_row_activity(pm, env, 1, &row);
            presolve_mark_row(pm->worklist, row);
        }
        const int32_t qb = pm->qc.quad_begin[q];
        const double coef[3] = {1.0, 3.0, -4.0};
        for (int32_t k = 0; k < 3; k++) {
            pm->qc.quad_col1[qb + k] = t + k;
            pm->qc.quad_col2[qb + k] = t + k;
            pm->qc.quad_val[qb + k] = coef[k];
        }
        presolve_mark_col(pm->worklist, p.u);
        presolve_mark_col(pm->worklist, p.a);
        presolve_mark_col(pm->worklist, p.b);
    }
    return 0;
}

int presolve_qc_cone_collapse(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols, nq = pm->qc.count;
    const double tolI = env->pv.IntFeasTol, tolF = env->pv.FeasibilityTol;
    const double inf = presolve_inf_bound(env);
    EnvArray<int32_t> mark;
    KSM_TRY(mark.reserve(env, n > 0 ? n : 1));
    double units = 8.0 * n;
    for (int32_t j = 0; j < n; j++) mark[j] = defined_col(pm, j) ? -1 : -2;
    auto two_term_form = [&](int32_t q) {
        return pm->qc.lin_end[q] == pm->qc.lin_begin[q] && std::fabs(pm->qc.rhs[q]) < ZERO &&
               pm->qc.quad_end[q] - pm->qc.quad_begin[q] == 2;
    };
    for (int32_t q = 0; q < nq; q++) {
        const bool form = two_term_form(q);
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            const int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            for (const int32_t j : {a, b}) {
                if (j == b && a == b) continue;
                mark[j] = form && mark[j] == -1 ? q : -2;
            }
        }
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
            mark[pm->qc.lin_col[p]] = -2;
        if (!form)
            units += 3.0 * (pm->qc.quad_end[q] - pm->qc.quad_begin[q]) +
                     2.0 * (pm->qc.lin_end[q] - pm->qc.lin_begin[q]);
    }
    for (int32_t q = 0; q < nq; q++) {
        units += 10.0;
        if (!two_term_form(q)) continue;
        const int32_t qb = pm->qc.quad_begin[q];
        Cone c{};
        int32_t sq = -1, pr = -1;
        for (int32_t p = qb; p < qb + 2; p++)
            (pm->qc.quad_col1[p] == pm->qc.quad_col2[p] ? sq : pr) = p;
        if (sq < 0 || pr < 0) continue;
        c.x = pm->qc.quad_col1[sq];
        c.q = pm->qc.quad_val[sq];
        c.p = pm->qc.quad_val[pr];
        if (c.q <= ZERO || std::fabs(c.p) <= ZERO) continue;
        const int32_t y0 = pm->qc.quad_col1[pr], z0 = pm->qc.quad_col2[pr];
        if (y0 == z0 || y0 == c.x || z0 == c.x || mark[y0] != q || mark[z0] != q) continue;
        PresolveNode *e0 = only_entry(pm, y0), *e1 = only_entry(pm, z0);
        if (e0 == nullptr || e1 == nullptr || e0->row == e1->row) continue;
        // y: the column whose row has two entries, else the one whose row
        // has no other entry of its own coefficient's sign.
        auto no_same_sign = [&](PresolveNode *ej) {
            PresolveNode *e[4];
            const int32_t k = row_entries(pm, ej->row, e);
            for (int32_t i = 0; i < k; i++)
                if (e[i] != ej && (e[i]->value > 0.0) == (ej->value > 0.0)) return false;
            return true;
        };
        bool first_is_y;
        if (pm->row_len[e0->row] == 2)
            first_is_y = true;
        else if (pm->row_len[e1->row] == 2)
            first_is_y = false;
        else if (no_same_sign(e0))
            first_is_y = true;
        else if (no_same_sign(e1))
            first_is_y = false;
        else
            continue;
        c.y = first_is_y ? y0 : z0;
        c.z = first_is_y ? z0 : y0;
        c.ey = first_is_y ? e0 : e1;
        c.ez = first_is_y ? e1 : e0;
        if (!define_y(pm, c.ey, c.x, &c) || !define_z(pm, c.ez, c.x, &c)) continue;
        // y = x + u: at u = 0 the original reads 0 while x r + r - x reads
        // -x, which only an inequality with x >= 0 keeps.
        if (c.u >= 0 && (pm->qc.sense[q] == '=' || pm->col_lb[c.x] < 0.0)) continue;
        units += 20.0;

        // y's bounds: of x when y = 1 + x, else a row on x + u; z's as rows
        // on k (r - x).
        const double k = c.q / c.p;
        if (c.u < 0) {
            double lo = pm->col_lb[c.y] - 1.0, hi = pm->col_ub[c.y] < inf ? pm->col_ub[c.y] - 1.0 : inf;
            if (!is_continuous(pm, c.x)) {
                lo = std::ceil(lo - tolI);
                if (hi < inf) hi = std::floor(hi + tolI);
            }
            const double ol = pm->col_lb[c.x], ou = pm->col_ub[c.x];
            const double nl = lo > ol + 1e-6 ? lo : ol, nu = hi < ou - 1e-6 ? hi : ou;
            if (nu - nl < -tolF) {
                pm->infeas.col = c.x;
                return 3;
            }
            if (nl != ol || nu != ou) {
                presolve_update_activity_linked(pm, c.x, ol, ou, nl, nu, inf);
                pm->col_lb[c.x] = nl;
                pm->col_ub[c.x] = nu;
                pm->counts.bound_changes += int32_t(nl != ol) + int32_t(nu != ou);
                presolve_mark_col(pm->worklist, c.x);
            }
        } else {
            const int32_t cols[2] = {c.x, c.u};
            const double vals[2] = {1.0, 1.0};
            KSM_TRY(keep_bounds(env, pm, 2, cols, vals, pm->col_lb[c.y], pm->col_ub[c.y]));
        }
        {
            const int32_t cols[2] = {c.r, c.x};
            const double vals[2] = {k, -k};
            KSM_TRY(keep_bounds(env, pm, 2, cols, vals, pm->col_lb[c.z], pm->col_ub[c.z]));
        }
        // y and z leave through their rows; their costs move to x, u, r.
        const double cy = pm->col_obj[c.y], cz = pm->col_obj[c.z];
        KSM_TRY(substitute_out(env, pm, c.ey));
        KSM_TRY(substitute_out(env, pm, c.ez));
        pm->col_obj[c.x] += cy - k * cz;
        if (c.u >= 0)
            pm->col_obj[c.u] += cy;
        else
            pm->obj_constant += cy;
        pm->col_obj[c.r] += k * cz;

        // The constraint: x r + r - x (divided by q > 0).
        pm->qc.quad_end[q] = pm->qc.quad_begin[q];
        const int32_t a = c.x < c.r ? c.x : c.r, b = c.x < c.r ? c.r : c.x;
        const int32_t lc[2] = {c.r, c.x};
        const double lv[2] = {1.0, -1.0}, one = 1.0;
        KSM_TRY(presolve_qconstr_add_terms(env, pm, q, 2, lc, lv, 1, &a, &b, &one));
        pm->qc.rhs[q] = 0.0;
        pm->col_flags[c.x] |= QC_BITS;
        pm->col_flags[c.r] |= QC_BITS;
        presolve_mark_col(pm->worklist, c.x);
        presolve_mark_col(pm->worklist, c.r);
        const int32_t s = bound_row_binary(pm, c.r);
        if (s >= 0) presolve_mark_col(pm->worklist, s);
    }
    work_counter_charge(pm->work, units);
    return 0;
}
