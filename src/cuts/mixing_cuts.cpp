// Mixing cuts (mixing_cuts.h).
//
// The rows of an aggregation read sum a_j x_j <= rhs.  Negated they are
// sum w_j x_j >= b; with every column complemented at one of its bounds
// (z_j = x_j - lower or upper - x_j, both nonnegative) and a continuous
// column with variable upper bound x <= u y written through v = u y - x,
// each row becomes sum w'_j z_j >= b' over nonnegative z.  Rows whose b'
// grow are kept and scaled so that every b' and every coefficient lies
// below 1.  Mixing the prefixes of that sequence gives, with d_q the
// increase of the right-hand side at row q, the inequality
//   sum_cont max_q w'_qj z_j
//     + sum_int (min(max_q frac(w'_qj), sum_q d_q) + sum_q floor(w'_qj) d_q) z_j
//     >= sum_q d_q,
// which is turned back to the original columns when the point violates it.
#include "cuts/mixing_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregated_row_cuts.h"
#include "cuts/aggregation_context.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kEmpty = AGG_ABSENT;

Env *context_env(const AggregationContext *ctx) {
    const Model *model = ctx->search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : ctx->search->header.env;
}

// The mixing Timer: the worker's copy inside a deterministic phase, the
// search's own otherwise.
Timer *mixing_timer(AggregationContext *ctx) {
    if (ctx->worker != nullptr && mip_in_parallel_phase(ctx->search))
        return &ctx->worker->work.timers.cut[CUT_MIXING];
    return &ctx->search->timing.timers.cut[CUT_MIXING];
}

struct MixingRun {
    AggregationContext *ctx = nullptr;
    MixingScratch *sc = nullptr;
    AggregatedRowList *first = nullptr;
    AggregatedRowList *second = nullptr;
    Env *env = nullptr;
    double inf = 1e30;
    int32_t local = 0;
};

bool is_continuous(const AggregationContext *ctx, int32_t j) { return ctx->cols.types[j] == 'C'; }

void list_column(MixingRun *r, int32_t j, int32_t code) {
    AggregatedRowList *l = r->first;
    l->column_marks[j] = 1;
    l->column_list[l->listed_count++] = j;
    r->sc->code[j] = code;
}

void clear_marks(MixingRun *r) {
    AggregatedRowList *l = r->first;
    for (int32_t k = 0; k < l->listed_count; k++) {
        const int32_t j = l->column_list[k];
        l->column_marks[j] = 0;
        r->sc->code[j] = 0;
    }
    l->listed_count = 0;
}

// The columns of the stored rows.  Returns the number of integer
// columns listed.
int32_t list_columns(MixingRun *r, WorkCounter *work) {
    const AggregationContext *ctx = r->ctx;
    AggregatedRowList *l = r->first;
    const double *x = ctx->point;
    int32_t integers = 0;
    int64_t entries = 0;
    for (int32_t q = 0; q < l->row_count; q++) {
        const int64_t b = l->row_start[q];
        entries += l->row_length[q];
        for (int32_t e = 0; e < l->row_length[q]; e++) {
            const int32_t j = l->columns[b + e];
            if (j < 0 || j >= l->map_size || l->column_marks[j]) continue;
            const int32_t y = ctx->cols.vub_binary[j];
            if (is_continuous(ctx, j) && y >= 0 && y < l->map_size &&
                !(x[y] * ctx->cols.ub[j] > 2.0 * x[j])) {
                list_column(r, j, 2);
                if (!l->column_marks[y]) list_column(r, y, 1);
            } else {
                list_column(r, j, 1);
            }
        }
    }
    for (int32_t k = 0; k < l->listed_count; k++)
        if (!is_continuous(ctx, l->column_list[k])) integers++;
    work_counter_charge(work, 4.0 * double(entries) + 2.0 * l->listed_count);
    return integers;
}

// The bound each listed column is complemented at and its
// distance.  False when a column is free.
bool complement_columns(MixingRun *r, WorkCounter *work) {
    const AggregationContext *ctx = r->ctx;
    AggregatedRowList *l = r->first;
    MixingScratch *sc = r->sc;
    const double *x = ctx->point;
    for (int32_t k = 0; k < l->listed_count; k++) {
        const int32_t j = l->column_list[k];
        const double up = ctx->cols.ub[j];
        double lo = ctx->cols.lb[j];
        if (lo <= -r->inf && up >= r->inf) return false;
        double v = x[j];
        if (sc->code[j] == 2) {
            v = up * x[ctx->cols.vub_binary[j]] - x[j];
            lo = 0.0;
        }
        if (lo > -r->inf && (up >= r->inf || 2.0 * v < lo + up)) {
            sc->code[j] = -sc->code[j];
            sc->dist[j] = v - lo;
        } else {
            sc->dist[j] = up - v;
        }
        sc->coef[j] = 0.0;
        sc->int_part[j] = 0.0;
        sc->cap[j] = 0.0;
    }
    work_counter_charge(work, 7.0 * l->listed_count);
    return true;
}

double lower_of(const MixingRun *r, int32_t j) {
    return std::abs(r->sc->code[j]) == 2 ? 0.0 : r->ctx->cols.lb[j];
}

// The complemented rows into the second list while their
// right-hand sides grow.  *scale_ref receives the largest stored rhs and
// coefficient magnitude.  0 or 10001.
int complemented_rows(MixingRun *r, double *scale_ref, WorkCounter *work) {
    const AggregationContext *ctx = r->ctx;
    AggregatedRowList *l = r->first;
    MixingScratch *sc = r->sc;
    double *dense = sc->dense.data();
    int32_t *ind = sc->ind.data();
    agg_rows_clear(r->second);
    double previous = 0.0, F = 0.0;
    for (int32_t q = 0; q < l->row_count; q++) {
        const int64_t b = l->row_start[q];
        int32_t len = 0;
        auto add = [&](int32_t j, double a) {
            if (dense[j] == kEmpty) {
                ind[len++] = j;
                dense[j] = a;
            } else {
                dense[j] += a;
            }
        };
        for (int32_t e = 0; e < l->row_length[q]; e++) {
            const int32_t j = l->columns[b + e];
            const double w = -l->values[b + e];
            if (std::abs(sc->code[j]) == 2) {
                add(ctx->cols.vub_binary[j], w * ctx->cols.ub[j]);
                add(j, -w);
            } else {
                add(j, w);
            }
        }
        double rhs = -l->rhs[q];
        double largest = 0.0;
        int32_t kept = 0;
        for (int32_t k = 0; k < len; k++) {
            const int32_t j = ind[k];
            double c = dense[j];
            if (sc->code[j] < 0) {
                rhs -= c * lower_of(r, j);
            } else {
                rhs -= c * ctx->cols.ub[j];
                c = -c;
            }
            if (is_continuous(ctx, j) && c < AGG_ZERO) {
                dense[j] = kEmpty;
                continue;
            }
            dense[j] = c;
            largest = std::max(largest, std::fabs(c));
            ind[kept++] = j;
        }
        int rc = 0;
        bool stop = false;
        if (kept > 0 && rhs > previous + 1e-5) {
            int32_t stored = 0;
            rc = agg_rows_append(r->env, r->second, kept, l->rank[q], rhs, ind, dense, &stored,
                                 work);
            if (rc == 0 && stored) {
                previous = rhs;
                F = std::max({F, rhs, largest});
            } else {
                stop = true;
            }
        }
        for (int32_t k = 0; k < kept; k++) dense[ind[k]] = kEmpty;
        if (rc != 0) return rc;
        if (stop) break;
    }
    *scale_ref = F;
    return 0;
}

// The coefficient of listed column j in the mixing inequality so far.
double mixed_coef(const MixingRun *r, int32_t j) {
    const MixingScratch *sc = r->sc;
    if (is_continuous(r->ctx, j)) return sc->coef[j];
    return std::min(sc->coef[j], sc->cap[j]) + sc->int_part[j];
}

// The mixing inequality of the prefix, back over the original
// columns, to the pool.  *added rises when it got there.
int add_mixing_cut(MixingRun *r, double sum_diff, int32_t rank, int32_t *added,
                   WorkCounter *work) {
    AggregationContext *ctx = r->ctx;
    AggregatedRowList *l = r->first;
    MixingScratch *sc = r->sc;
    double *dense = sc->dense.data();
    int32_t *ind = sc->ind.data();
    int32_t len = 0;
    auto add = [&](int32_t j, double a) {
        if (dense[j] == kEmpty) {
            ind[len++] = j;
            dense[j] = a;
        } else {
            dense[j] += a;
        }
    };
    double rhs = -sum_diff;
    for (int32_t k = 0; k < l->listed_count; k++) {
        const int32_t j = l->column_list[k];
        const double c = mixed_coef(r, j);
        if (std::fabs(c) <= 1e-13) continue;
        double signed_coef;
        if (sc->code[j] < 0) {
            signed_coef = -c;
            rhs -= c * lower_of(r, j);
        } else {
            signed_coef = c;
            rhs += c * ctx->cols.ub[j];
        }
        if (std::abs(sc->code[j]) == 2) {
            add(ctx->cols.vub_binary[j], signed_coef * ctx->cols.ub[j]);
            signed_coef = -signed_coef;
        }
        add(j, signed_coef);
    }
    const double div = std::max(0.001, std::fabs(rhs));
    for (int32_t k = 0; k < len; k++) dense[ind[k]] /= div;
    rhs /= div;
    work_counter_charge(work, 5.0 * len + 4.0 * l->listed_count);
    const AggregatedCut cut{.count = len,
                            .rhs = rhs,
                            .ind = ind,
                            .dense = dense,
                            .out_values = sc->out.data(),
                            .type = CUT_MIXING,
                            .rank = rank,
                            .local = r->local,
                            .threshold_b = 1e-6};
    return aggregated_row_add_cut(ctx->node, ctx->search, ctx->point, &ctx->rows, &cut, added,
                                  work);
}

// The mixing of the second list's rows, prefix by prefix.
int mix_rows(MixingRun *r, double F, int32_t *cut_count, WorkCounter *work) {
    const AggregatedRowList *s = r->second;
    const AggregatedRowList *l = r->first;
    MixingScratch *sc = r->sc;
    const int e = std::ilogb(F);
    double scale = std::ldexp(1.0, -(e + 1));
    if (F * scale > 0.99999) scale = std::ldexp(1.0, -(e + 2));
    double sum_diff = 0.0, previous = 0.0;
    int32_t rank = 0;
    for (int32_t q = 0; q < s->row_count; q++) {
        const double diff = scale * s->rhs[q] - previous;
        previous = scale * s->rhs[q];
        sum_diff += diff;
        rank = std::max(rank, s->rank[q]);
        const int64_t b = s->row_start[q];
        for (int32_t k = 0; k < s->row_length[q]; k++) {
            const int32_t j = s->columns[b + k];
            const double w = scale * s->values[b + k];
            if (is_continuous(r->ctx, j)) {
                sc->coef[j] = std::max(sc->coef[j], w);
            } else {
                const double fl = std::floor(w);
                sc->coef[j] = std::max(sc->coef[j], w - fl);
                sc->int_part[j] += fl * diff;
                sc->cap[j] += diff;
            }
        }
        work_counter_charge(work, 7.0 * s->row_length[q]);
        if (q == 0) continue;
        double violation = sum_diff;
        for (int32_t k = 0; k < l->listed_count; k++) {
            const int32_t j = l->column_list[k];
            violation -= mixed_coef(r, j) * sc->dist[j];
        }
        if (violation <= 0.001 * std::max(0.001, std::fabs(sum_diff))) continue;
        KSM_TRY(add_mixing_cut(r, sum_diff, std::max(1, rank) + 1, cut_count, work));
    }
    return 0;
}

int mixing_run(MixingRun *r, int32_t *cut_count, WorkCounter *work) {
    if (list_columns(r, work) == 0) return 0;
    if (!complement_columns(r, work)) return 0;
    double F = 0.0;
    KSM_TRY(complemented_rows(r, &F, work));
    if (r->second->row_count < 2 || F < 1e-5) return 0;
    return mix_rows(r, F, cut_count, work);
}

}  // namespace

int mixing_scratch_alloc(Env *env, int32_t N, MixingScratch *s) {
    const int64_t size = int64_t(std::max(N, 0)) + 8;
    int rc = 0;
    for (EnvArray<double> *a : {&s->dense, &s->dist, &s->coef, &s->int_part, &s->cap, &s->out})
        KSM_TRY_GOTO(a->reserve(env, size));
    KSM_TRY_GOTO(s->code.reserve_zeroed(env, size));
    KSM_TRY_GOTO(s->ind.reserve(env, size));
    std::fill_n(s->dense.data(), size, kEmpty);
    return 0;
cleanup:
    *s = MixingScratch{};
    return rc;
}

int separate_mixing_cuts(AggregationContext *ctx, MixingScratch *scratch, int32_t local,
                         int32_t *cut_count, WorkCounter *work) {
    *cut_count = 0;
    AggregatedRowList *first = ctx->mixing;
    if (first == nullptr || first->row_count < 2 || first->second == nullptr ||
        first->column_marks.empty() || scratch->dense.empty())
        return 0;
    MixingRun run;
    run.ctx = ctx;
    run.sc = scratch;
    run.first = first;
    run.second = first->second;
    run.env = context_env(ctx);
    run.inf = run.env->pv.KEST_PAR_INFBOUND;
    run.local = local;
    Timer *timer = mixing_timer(ctx);
    timer_start(timer, work);
    const int rc = mixing_run(&run, cut_count, work);
    timer_stop(timer, work);
    clear_marks(&run);
    return rc;
}
