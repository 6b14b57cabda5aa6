// The full replay of a reduction log: primal values, slacks, reduced costs,
// duals and basis statuses of the presolved LP mapped back record by record
// (postsolve_lp.h).
#include "presolve/postsolve/postsolve_lp.h"

#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/errors.h"

namespace {

constexpr double SIDE_TOL = 1e-6;   // reduced cost that decides a bound side
constexpr double BOUND_TOL = 1e-10;  // a value at its bound
constexpr double REPLAY_INF = 1e30;

bool has_status(const LpReplayVectors *v) { return v->status != nullptr; }

// Status of row i (index n + i of the status array).
int32_t &row_status(LpReplayVectors *v, int32_t row) { return v->status[v->n + row]; }

// The bound side a reduced cost says, in the solution replay: -1 for a
// positive one, -2 for a negative one, 0 when it decides nothing.
int32_t side_of_dj(double dj) {
    if (dj > SIDE_TOL) return -1;
    if (dj < -SIDE_TOL) return -2;
    return 0;
}

void fix_col(const RedFixCol *r, LpReplayVectors *v) {
    const int32_t col = r->column;
    v->x[col] = r->value;
    double d = r->obj;
    for (int32_t k = 0; k < r->n; k++) d -= r->coefs[k] * v->y[r->rows[k]];
    v->d[col] = d;
    if (!has_status(v)) return;
    int32_t side = r->bound_side;
    if (side == REDSIDE_FIXED) side = d >= 0.0 ? REDSIDE_LOWER : REDSIDE_UPPER;
    v->status[col] = side;
}

}  // namespace

// Column substituted out through a row (full form).
void uncrush_subst_col_full(const RedSubstCol *r, LpReplayVectors *v) {
    const int32_t col = r->column;
    const int32_t row = r->row;
    double value = r->row_constant;
    for (int32_t k = 0; k < r->n; k++) value += r->row_factors[k] * v->x[r->row_cols[k]];
    v->x[col] = value;
    v->d[col] = 0.0;
    if (r->m >= 0) {
        // The row went with the column: its dual makes the column's
        // reduced cost zero.
        double g = r->obj;
        for (int32_t k = 0; k < r->num_other; k++) g -= r->other_coefs[k] * v->y[r->other_rows[k]];
        v->y[row] = g / r->pivot;
        return;
    }
    // The row stays in the presolved model; the column sits at side m.
    if (has_status(v)) {
        if (row_status(v, row) >= 0) {
            v->status[col] = row_status(v, row);
            row_status(v, row) = -1;
            return;
        }
        v->status[col] = r->m;
    }
    if ((r->m == -2 && r->pivot > 0.0) || (r->m == -1 && r->pivot < 0.0)) v->y[row] = -v->y[row];
    v->d[col] = -r->pivot * v->y[row];
}

// Column removed with all its rows; its value is the extreme group value.
void uncrush_col_from_rows_lp(const RedGroups *r, LpReplayVectors *v) {
    const int32_t kind_word = r->kind_word;
    double value = r->start_value;
    int32_t chosen = -1;
    for (int32_t g = 0; g < r->n; g++) {
        double gv = r->group_constants[g];
        for (int32_t t = r->starts[g]; t < r->starts[g + 1]; t++)
            gv += r->term_coefs[t] * v->x[r->term_cols[t]];
        const bool better = kind_word == 0 ? gv < value : gv > value;
        if (better) {
            value = gv;
            chosen = r->group_rows[g];
        }
    }
    v->x[r->column] = value;
    if (chosen >= 0) {
        v->s[chosen] = 0.0;
        if (has_status(v)) {
            v->status[r->column] = row_status(v, chosen);
            row_status(v, chosen) = -1;
        }
    } else if (has_status(v)) {
        v->status[r->column] = kind_word == 0 ? -2 : -1;
    }
}

// Column removed together with its rows (full form, with row indices).
void uncrush_col_with_rows(const RedCrush *r, LpReplayVectors *v) {
    const int32_t col = r->column;
    double lo = r->lb, up = r->ub;
    int32_t lo_row = -1, up_row = -1;
    for (int32_t k = 0; k < r->n; k++) {
        double a = 0.0, rest = 0.0;
        for (int32_t e = r->starts[k]; e < r->starts[k + 1]; e++) {
            if (r->columns[e] == col)
                a = r->coefs[e];
            else
                rest += r->coefs[e] * v->x[r->columns[e]];
        }
        if (a == 0.0) continue;
        const double q = (r->rhs[k] - rest) / a;
        const bool eq = r->senses[k] == '=';
        const int32_t row = r->row_index != nullptr ? r->row_index[k] : -1;
        if ((a > 0.0 || eq) && q < up) {
            up = q;
            up_row = row;
        }
        if ((a < 0.0 || eq) && q > lo) {
            lo = q;
            lo_row = row;
        }
    }
    bool take_lower;
    if (lo > -REPLAY_INF && lo < r->lb + BOUND_TOL)
        take_lower = true;
    else
        take_lower = (up >= REPLAY_INF || up <= r->ub - BOUND_TOL) && std::fabs(lo) < std::fabs(up);
    v->x[col] = take_lower ? lo : up;
    const int32_t end_row = take_lower ? lo_row : up_row;
    if (!has_status(v)) {
        if (end_row >= 0) v->s[end_row] = 0.0;
    } else if (std::fabs(v->x[col] - r->lb) <= BOUND_TOL) {
        v->status[col] = -1;
    } else if (std::fabs(v->x[col] - r->ub) <= BOUND_TOL) {
        v->status[col] = -2;
    } else if (end_row >= 0) {
        v->status[col] = row_status(v, end_row);
        row_status(v, end_row) = -1;
        v->s[end_row] = 0.0;
    }
    if (r->dual_row >= 0) {
        v->y[r->dual_row] -= r->dual_amount;
        if (has_status(v) && std::fabs(r->dual_amount) > BOUND_TOL && v->status[col] < 0 &&
            row_status(v, r->dual_row) >= 0) {
            v->status[col] = row_status(v, r->dual_row);
            row_status(v, r->dual_row) = -4;
        }
    }
}

// Column bound implied through an aggregation with column a over row b.
void uncrush_agg_bound(const RedAggBound *r, LpReplayVectors *v) {
    const int32_t c = r->col_c, a = r->col_a;
    const int32_t side = has_status(v) ? v->status[c] : side_of_dj(v->d[c]);
    const bool pwl = (r->flags & REDREC_KIND_PWL) != 0;
    if (side == -1) {
        if ((r->flags & 1) == 0) return;
        if (pwl && std::fabs(v->x[c] - r->lb_c) > SIDE_TOL) return;
    } else if (side == -2) {
        if ((r->flags & 2) == 0) return;
        if (pwl && std::fabs(v->x[c] - r->ub_c) > SIDE_TOL) return;
    } else {
        return;
    }
    const double dc = v->d[c];
    v->y[r->row_b] += dc / r->gamma;
    v->d[a] = -r->beta * dc / r->gamma;
    v->d[c] = 0.0;
    if (has_status(v)) {
        v->status[c] = v->status[a];
        v->status[a] = ((side == -1) != (r->beta * r->gamma > 0.0)) ? -1 : -2;
    }
}

// Forcing row removed with its entries: the dual that makes every entry's
// reduced cost sign-feasible at its forced bound.
void uncrush_forcing_row(const RedForcingRow *r, LpReplayVectors *v) {
    const double sigma = r->side;
    double t = 0.0;
    int32_t chosen = -1;
    for (int32_t k = 0; k < r->n; k++) {
        const int32_t col = r->columns[k];
        const double a = r->coefs[k] * sigma;
        if (has_status(v)) v->status[col] = a <= 0.0 ? -2 : -1;
        const double dk = v->d[col];
        if ((a <= 0.0 && dk > 0.0 && dk > a * t) || (a > 0.0 && dk < 0.0 && dk < a * t)) {
            t = dk / a;
            chosen = k;
        }
    }
    if (chosen < 0) return;
    v->y[r->row] = sigma * t;
    for (int32_t k = 0; k < r->n; k++) v->d[r->columns[k]] -= r->coefs[k] * sigma * t;
    if (has_status(v)) {
        v->status[r->columns[chosen]] = row_status(v, r->row);
        row_status(v, r->row) = -1;
    }
}

// Two columns substituted out through one shared row (full form).
void uncrush_agg_double(const RedAggDouble *r, LpReplayVectors *v) {
    const int32_t p = r->col1, q = r->col2, c1 = r->recv1, c2 = r->recv2, row = r->row;
    const double a1 = r->factor1, a2 = r->factor2, e1 = r->coef1, e2 = r->coef2;
    double *x = v->x, *d = v->d;
    x[p] = a1 * x[c1];
    x[q] = a2 * x[c2];
    double g1 = r->obj1, g2 = r->obj2;
    for (int32_t k = 0; k < r->len1; k++) g1 -= r->coefs[k] * v->y[r->rows[k]];
    for (int32_t k = r->len1; k < r->len1 + r->len2; k++) g2 -= r->coefs[k] * v->y[r->rows[k]];
    auto nonbasic_side = [](double value, double ub) {
        if (value < SIDE_TOL) return -1;
        if (value > ub - SIDE_TOL) return -2;
        return -3;
    };
    int which;  // 0 case P, 1 case Q, 2 case R
    if (x[p] >= SIDE_TOL || x[q] >= SIDE_TOL)
        which = x[p] * std::fabs(a1) >= x[q] * std::fabs(a2) ? 0 : 1;
    else
        which = d[c1] < SIDE_TOL ? 0 : (d[c2] < SIDE_TOL ? 1 : 2);
    if (which == 0) {
        v->y[row] = g1 / e1;
        d[p] = 0.0;
        d[q] = g2 - e2 * v->y[row];
        d[c2] -= d[q] * a2;
        if (has_status(v)) v->status[q] = nonbasic_side(x[q], r->ub2);
        return;
    }
    if (which == 1) {
        v->y[row] = g2 / e2;
        d[q] = 0.0;
        d[p] = g1 - e1 * v->y[row];
        d[c1] -= d[p] * a1;
        if (has_status(v)) v->status[p] = nonbasic_side(x[p], r->ub1);
        return;
    }
    // Both at zero with the receivers' reduced costs in the way: the
    // smallest ratio decides which of the four goes basic.
    const double t1 = g1 / std::fabs(e1), t2 = g2 / std::fabs(e2);
    const double t3 = (d[c1] - a1 * g1) / (a1 * std::fabs(e1));
    const double t4 = (d[c2] - a2 * g2) / (a2 * std::fabs(e2));
    int winner = t2 < t1 ? 1 : 0;
    double best = winner == 0 ? t1 : t2;
    if (t3 < best) winner = 2, best = t3;
    if (t4 < best) winner = 3;
    double lambda;
    switch (winner) {
        case 0: lambda = g1 / e1; break;
        case 1: lambda = g2 / e2; break;
        case 2: lambda = -(d[c1] - a1 * g1) / (a1 * e1); break;
        default: lambda = -(d[c2] - a2 * g2) / (a2 * e2); break;
    }
    v->y[row] = lambda;
    d[p] = g1 - e1 * lambda;
    d[q] = g2 - e2 * lambda;
    d[c1] -= a1 * d[p];
    d[c2] -= a2 * d[q];
    if (has_status(v)) {
        v->status[p] = -1;
        v->status[q] = -1;
        const int32_t cols[4] = {p, q, c1, c2};
        v->status[cols[winner]] = row;
    }
}

void uncrush_lp_record(const ReductionRecord *rec, LpReplayVectors *v) {
    const bool full = rec->form == REDREC_FORM_FULL;
    switch (rec->type) {
        case REDREC_FIX_COL:
            if (full) {
                fix_col(redrec_payload<RedFixCol>(rec), v);
            } else {
                v->x[redrec_payload<RedFixColShort>(rec)->column] =
                    redrec_payload<RedFixColShort>(rec)->value;
            }
            break;
        case REDREC_SUBST_COL:
            if (full) {
                uncrush_subst_col_full(redrec_payload<RedSubstCol>(rec), v);
            } else {
                const auto *r = redrec_payload<RedSubstColShort>(rec);
                double value = r->constant;
                for (int32_t k = 0; k < r->n; k++) value += r->coefs[k] * v->x[r->columns[k]];
                v->x[r->column] = value;
            }
            break;
        case REDREC_COL_FROM_ROWS:
            uncrush_col_from_rows_lp(redrec_payload<RedGroups>(rec), v);
            break;
        case REDREC_PARALLEL_MERGE:
            uncrush_parallel_split(rec, v->inf_bound, v->x, v->d, v->status);
            break;
        case REDREC_PARALLEL_ROW_EQ: {
            const auto *r = redrec_payload<RedParallelRowEq>(rec);
            if (v->y[r->row] > 0.0) {
                if (has_status(v)) {
                    const int32_t t = row_status(v, r->row);
                    row_status(v, r->row) = row_status(v, r->parallel_row);
                    row_status(v, r->parallel_row) = t;
                }
                v->y[r->parallel_row] = v->y[r->row] / r->ratio;
                v->y[r->row] = 0.0;
            }
            break;
        }
        case REDREC_AGG_BOUND:
            uncrush_agg_bound(redrec_payload<RedAggBound>(rec), v);
            break;
        case REDREC_BOUND_CHANGE: {
            const auto *r = redrec_payload<RedBoundChange>(rec);
            const int32_t col = r->column;
            int32_t side = has_status(v) ? v->status[col] : side_of_dj(v->d[col]);
            // A column that the presolved model held at equal bounds may be
            // nonbasic under either bound's name; resting on the new bound,
            // its reduced cost says which side it is at, so that the basis
            // stays dual feasible in the model.
            if (has_status(v) && (side == -1 || side == -2) &&
                std::fabs(v->x[col] - r->bound) <= BOUND_TOL && side_of_dj(v->d[col]) != 0)
                side = side_of_dj(v->d[col]);
            const bool pwl = (r->kind & REDREC_KIND_PWL) != 0;
            if (pwl && std::fabs(v->x[col] - r->bound) > SIDE_TOL) break;
            if ((side == -1 && (r->kind & 1) != 0) || (side == -2 && (r->kind & 2) != 0)) {
                v->y[r->row] = v->d[col] / r->coef;
                v->d[col] = 0.0;
                if (has_status(v)) {
                    v->status[col] = row_status(v, r->row);
                    row_status(v, r->row) = -1;
                }
            }
            break;
        }
        case REDREC_FORCING_ROW:
            uncrush_forcing_row(redrec_payload<RedForcingRow>(rec), v);
            break;
        case REDREC_AGG_DOUBLE:
            // The short form is written as two short substitutions instead.
            if (full) uncrush_agg_double(redrec_payload<RedAggDouble>(rec), v);
            break;
        case REDREC_AGG_PAIR: {
            const auto *r = redrec_payload<RedAggPair>(rec);
            v->s[r->row] = v->x[r->column] * r->factor;
            if (has_status(v)) {
                row_status(v, r->row) = v->status[r->column];
                v->status[r->column] = 0;
            }
            break;
        }
        case REDREC_FIX_COL_Q: {
            const auto *r = redrec_payload<RedFixColQ>(rec);
            for (int32_t k = 0; k < r->n; k++) v->d[r->column] += r->values[k] * v->x[r->partners[k]];
            if (has_status(v)) v->status[r->column] = r->bound_side;
            break;
        }
        case REDREC_RANGED_ROW: {
            const auto *r = redrec_payload<RedRangedRow>(rec);
            const int32_t kept = r->kept_row, removed = r->removed_row;
            const int32_t slack = v->num_kept_cols + r->range_slot;
            if (!has_status(v) || v->work_status == nullptr || slack < 0 ||
                slack >= v->work_cols) {
                // The kept row's dual belongs to the removed row when its
                // sign says the other side is the active one.
                if (v->y[kept] > 0.0) {
                    v->y[removed] = v->y[kept] * r->ratio;
                    v->y[kept] = 0.0;
                }
                break;
            }
            const int32_t t = v->work_status[slack];
            if (t == -1) {
                row_status(v, removed) = 1;
                v->y[removed] = 0.0;
            } else if (t < 0) {
                v->y[removed] = r->ratio * v->y[kept];
                v->y[kept] = 0.0;
                if (row_status(v, kept) < 0) row_status(v, removed) = -1;
                row_status(v, kept) = 1;
            } else {
                row_status(v, kept) = 1;
                row_status(v, removed) = 1;
                v->y[kept] = 0.0;
                v->y[removed] = 0.0;
            }
            break;
        }
        case REDREC_SPARSIFY: {
            const auto *r = redrec_payload<RedSparsify>(rec);
            v->y[r->row1] += r->mult * v->y[r->row2];
            break;
        }
        case REDREC_CRUSH:
            uncrush_col_with_rows(redrec_payload<RedCrush>(rec), v);
            break;
        default:
            break;
    }
}

void uncrush_lp_walk(const ReductionLog *log, LpReplayVectors *v) {
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next)
        uncrush_lp_record(rec, v);
}

double postsolve_row_sign(const ModelData *data, int32_t row) {
    return model_row_negated(data, row) ? -1.0 : 1.0;
}

void postsolve_row_slacks(const ModelData *data, const double *x, double *s) {
    const int32_t m = data->num_constrs;
    const double *cs = data->scaling.col_scale;
    const double *rs = data->scaling.row_scale;
    for (int32_t i = 0; i < m; i++) s[i] = 0.0;
    for (int32_t j = 0; j < data->num_vars; j++) {
        const double xj = cs != nullptr ? x[j] / cs[j] : x[j];
        if (xj == 0.0) continue;
        const int64_t end = data->matrix.col_beg[j] + data->matrix.col_len[j];
        for (int64_t e = data->matrix.col_beg[j]; e < end; e++)
            s[data->matrix.row_ind[e]] += data->matrix.coef[e] * xj;
    }
    for (int32_t i = 0; i < m; i++) {
        const double f = rs != nullptr ? rs[i] : 1.0;
        s[i] = (data->lin.rhs[i] - s[i]) / f;
    }
}

int uncrush_lp_replay(Model *model, const ModelData *data, const ModelData *presolved_data,
                      const double *px, const double *ps, const double *pd, const double *py,
                      double *x,
                      double *s, double *d, double *y) {
    const ReductionLog *log = model != nullptr ? model->presolve_link.log : nullptr;
    if (log == nullptr || data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = log->num_cols, m = log->num_rows;
    // The presolved vectors are the presolved model's solution vectors,
    // published in user space: a column its data still store negated after
    // the solve (convention 4 of model.h) has its value and reduced cost
    // of the column itself, not of the negation.
    for (int32_t j = 0; j < n; j++) {
        const int32_t c = log->col_map[j];
        x[j] = c >= 0 && px != nullptr ? px[c] : 0.0;
        d[j] = c >= 0 && pd != nullptr ? pd[c] : 0.0;
    }
    // The walk runs on the duals of the rows as the records hold them (the
    // working model's rows, '<' or '=', a '>' row of the model negated).
    // The build makes those rows the presolved model's rows, so their duals
    // are taken as they are; a presolved '>' row can only be such a row
    // turned around, and its dual changes sign.  Without presolved data
    // the presolved rows are taken to read as the model's own.
    for (int32_t i = 0; i < m; i++) {
        const int32_t r = log->row_map[i];
        double sign = 1.0;
        if (presolved_data != nullptr && r >= 0 && r < presolved_data->num_constrs)
            sign = presolved_data->lin.sense[r] == '>' ? -1.0 : 1.0;
        else if (presolved_data == nullptr && i < data->num_constrs)
            sign = postsolve_row_sign(data, i);
        y[i] = r >= 0 && py != nullptr ? sign * py[r] : 0.0;
        s[i] = r >= 0 && ps != nullptr ? ps[r] : 0.0;
    }
    LpReplayVectors v{};
    v.n = n;
    v.m = m;
    v.x = x;
    v.s = s;
    v.d = d;
    v.y = y;
    v.num_kept_cols = log->num_kept_cols;
    v.inf_bound = log->inf_bound > 0.0 ? log->inf_bound : REPLAY_INF;
    const int32_t rows = data->num_constrs < m ? data->num_constrs : m;
    uncrush_lp_walk(log, &v);
    for (int32_t i = 0; i < rows; i++) y[i] *= postsolve_row_sign(data, i);
    if (data->num_constrs <= m && data->num_vars <= n) postsolve_row_slacks(data, x, s);
    return 0;
}
