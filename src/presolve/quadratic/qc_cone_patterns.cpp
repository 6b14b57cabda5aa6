// Cone patterns of the quadratic constraints (qc_cone_patterns.h).
#include "presolve/quadratic/qc_cone_patterns.h"

#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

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
