// The random shift walk and the shift repair heuristic (shift_search.h).
//
// The walk keeps the slacks, the objective and the score up to date move
// by move through the column-wise matrix; it never recomputes them inside
// an iteration.  The model it walks may be the search's, which worker
// threads read while the walk runs: its data are only read, and where
// they are stored scaled or with '>' rows as given, the walk works on its
// own user-space copies of the values it needs.
#include "heuristics/shift_search.h"

#include <algorithm>
#include <cmath>

#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double VIOLATION_TOL = 1e-6;
constexpr double TINY_SHIFT = 1e-5;
constexpr double ROUND_TOL = 1e-6;
constexpr double INTEGER_REACH = 2e9;
constexpr double LIMIT_POLL = 1e7;
constexpr int32_t NO_SCORE = 2000000000;

bool row_violated(const ShiftWalkData *d, int32_t i, double slack) {
    return slack < -VIOLATION_TOL || (d->sense[i] == '=' && slack > VIOLATION_TOL);
}

// The shift of x_j by wanted, clipped to the bounds and, for a column
// that is not continuous, rounded outward to a whole step that stays
// within the bounds (a fractional value of such a column keeps its
// fraction; its bounds are whole).
double clip_shift(double wanted, double x, double lb, double ub, bool continuous) {
    double s = std::min(wanted, ub - x);
    s = std::max(s, lb - x);
    if (continuous) return s;
    s = s > 0.0 ? std::ceil(s - ROUND_TOL) : std::floor(s + ROUND_TOL);
    if (x + s > ub + ROUND_TOL) s -= 1.0;
    if (x + s < lb - ROUND_TOL) s += 1.0;
    return s;
}

// Violated rows plus one when the objective is above the cutoff.
int32_t score_of(const ShiftWalkData *d, const double *slacks, double objective, double cutoff,
                 WorkCounter *work) {
    int32_t count = objective > cutoff ? 1 : 0;
    for (int32_t i = 0; i < d->m; i++)
        if (row_violated(d, i, slacks[i])) count++;
    work_counter_charge(work, 3.0 * d->m);
    return count;
}

// The row-wise copy of the data's columns into owned arrays.
int build_rows(Env *env, ShiftWalkData *d) {
    ShiftWalkData::Owned &o = d->owned;
    int64_t nz = 0;
    for (int32_t j = 0; j < d->n; j++) nz += d->col_len[j];
    KSM_TRY(o.row_beg.reserve_zeroed(env, static_cast<int64_t>(d->m) + 2));
    KSM_TRY(o.row_col.reserve(env, nz + 1));
    KSM_TRY(o.row_val.reserve(env, nz + 1));
    int64_t *beg = o.row_beg.data();
    for (int32_t j = 0; j < d->n; j++)
        for (int64_t k = d->col_beg[j]; k < d->col_beg[j] + d->col_len[j]; k++)
            beg[d->col_row[k] + 2]++;
    for (int32_t i = 0; i < d->m; i++) beg[i + 2] += beg[i + 1];
    // beg[i + 1] is now row i's start; filling advances it to row i's end,
    // which is row i + 1's start.
    for (int32_t j = 0; j < d->n; j++)
        for (int64_t k = d->col_beg[j]; k < d->col_beg[j] + d->col_len[j]; k++) {
            const int64_t at = beg[d->col_row[k] + 1]++;
            o.row_col[at] = j;
            o.row_val[at] = d->col_val[k];
        }
    d->row_beg = beg;
    d->row_end = beg + 1;
    d->row_col = o.row_col.data();
    d->row_val = o.row_val.data();
    return 0;
}

}  // namespace

int shift_walk_data_build(Model *model, ShiftWalkData *d) {
    const ModelData *md = model->data;
    Env *env = model->env;
    ShiftWalkData::Owned &o = d->owned;
    d->n = md->num_vars;
    d->m = md->num_constrs;
    d->col_beg = md->matrix.col_beg;
    d->col_len = md->matrix.col_len;
    d->col_row = md->matrix.row_ind;
    d->sense = md->lin.sense;
    const double *cs = md->scaling.col_scale;
    const double *rs = md->scaling.row_scale;
    const bool scaled = cs != nullptr;
    bool signs = false;  // some '>' row is held as given
    for (int32_t i = 0; i < d->m && !signs; i++) signs = model_row_le_sign(md, i) < 0.0;
    // A column whose only finite bound is the upper one may be stored
    // negated.
    bool flips = false;
    if (md->cols_flipped == 1 && md->lin.inf_flags != nullptr) {
        for (int32_t j = 0; j < d->n && !flips; j++) flips = md->lin.inf_flags[j] == INF_FLAG_LOWER;
        if (flips) {
            KSM_TRY(o.flipped.reserve(env, static_cast<int64_t>(d->n) + 1));
            for (int32_t j = 0; j < d->n; j++) o.flipped[j] = md->lin.inf_flags[j] == INF_FLAG_LOWER;
            d->flipped = o.flipped.data();
        }
    }
    auto col_sign = [&](int32_t j) { return d->flipped != nullptr && d->flipped[j] ? -1.0 : 1.0; };
    auto row_factor = [&](int32_t i) {
        double f = model_row_le_sign(md, i);
        if (scaled && rs != nullptr) f /= rs[i];
        return f;
    };

    if (!scaled && !signs && !flips) {
        d->col_val = md->matrix.coef;
        d->rhs = md->lin.rhs;
    } else {
        int64_t nz = 0;
        for (int32_t j = 0; j < d->n; j++)
            nz = std::max(nz, md->matrix.col_beg[j] + md->matrix.col_len[j]);
        KSM_TRY(o.col_val.reserve(env, nz + 1));
        KSM_TRY(o.rhs.reserve(env, static_cast<int64_t>(d->m) + 1));
        for (int32_t j = 0; j < d->n; j++) {
            const double cf = (scaled ? cs[j] : 1.0) * col_sign(j);
            for (int64_t k = md->matrix.col_beg[j]; k < md->matrix.col_beg[j] + md->matrix.col_len[j];
                 k++)
                o.col_val[k] = md->matrix.coef[k] * row_factor(md->matrix.row_ind[k]) / cf;
        }
        for (int32_t i = 0; i < d->m; i++) o.rhs[i] = md->lin.rhs[i] * row_factor(i);
        d->col_val = o.col_val.data();
        d->rhs = o.rhs.data();
    }
    if (!scaled && !flips) {
        d->obj = md->lin.obj;
    } else {
        const double w = scaled && md->scaling.obj_scale != 0.0 ? md->scaling.obj_scale : 1.0;
        KSM_TRY(o.obj.reserve(env, static_cast<int64_t>(d->n) + 1));
        for (int32_t j = 0; j < d->n; j++)
            o.obj[j] = md->lin.obj[j] / ((scaled ? cs[j] : 1.0) * w * col_sign(j));
        d->obj = o.obj.data();
    }
    // The model's row-wise copy fits only when its values are the walk's.
    if (d->col_val == md->matrix.coef && md->matrix.row_beg != nullptr &&
        md->matrix.row_end != nullptr) {
        d->row_beg = md->matrix.row_beg;
        d->row_end = md->matrix.row_end;
        d->row_col = md->matrix.row_col;
        d->row_val = md->matrix.row_coef;
        return 0;
    }
    return build_rows(env, d);
}

void evaluate_shift_move(const ShiftWalkData *d, int32_t j, double shift, const double *slacks,
                         double objective, double cutoff, const double *weights,
                         double objective_weight, int32_t *count_change,
                         double *weighted_change, WorkCounter *work) {
    int32_t count = 0;
    double weighted = 0.0;
    const int64_t beg = d->col_beg[j];
    const int64_t end = beg + d->col_len[j];
    for (int64_t k = beg; k < end; k++) {
        const int32_t i = d->col_row[k];
        const double s = slacks[i];
        if (row_violated(d, i, s)) {
            count--;
            weighted -= std::fabs(s) * weights[i];
        }
        const double t = s - d->col_val[k] * shift;
        if (row_violated(d, i, t)) {
            count++;
            weighted += std::fabs(t) * weights[i];
        }
    }
    work_counter_charge(work, 4.0 * d->col_len[j]);
    if (objective > cutoff) {
        count--;
        weighted -= (objective - cutoff) * objective_weight;
    }
    const double z = objective + d->obj[j] * shift;
    if (z > cutoff) {
        count++;
        weighted += (z - cutoff) * objective_weight;
    }
    *count_change = count;
    *weighted_change = weighted;
}

namespace {

// One accepted move of an iteration.
struct ShiftMove {
    int32_t col;
    double shift;
};

// The state of one walk, owned by the call.
struct ShiftWalk {
    Env *env = nullptr;
    Model *model = nullptr;
    const ShiftWalkData *d = nullptr;
    uint64_t *rng = nullptr;
    double *x = nullptr;
    const char *types = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    double cutoff = 1e100;
    WorkCounter *work = nullptr;

    EnvArray<double> slack;
    EnvArray<double> weight;
    EnvArray<int32_t> col_mark;
    EnvArray<int32_t> row_mark;
    EnvArray<int32_t> list;  // violated rows of the iteration, appended to
    int64_t list_count = 0;
    EnvArray<int32_t> cand;  // entry positions of the current row
    EnvArray<ShiftMove> moves;
    int64_t move_count = 0;
    EnvArray<double> snapshot;
    EnvArray<double> signed_x;  // the point in the model's signs

    double objective = 0.0;
    double objective_weight = 1.0;
    int32_t running = 0;
    int32_t best = NO_SCORE;
    int64_t best_prefix = 0;
    bool stopped = false;
    double last_poll = 0.0;
};

bool is_continuous(const ShiftWalk &w, int32_t j) { return w.types[j] == 'C'; }

// The objective of the walk's point: the model's measure (quadratic and
// piecewise-linear parts included), on the point in the model's signs.
// exact asks for the extended-precision sum when the double one is in
// doubt.  0 or 10001.
int point_objective(ShiftWalk &w, bool exact, double *value) {
    const double *x = w.x;
    if (w.d->flipped != nullptr) {
        for (int32_t j = 0; j < w.d->n; j++) w.signed_x[j] = w.d->flipped[j] ? -w.x[j] : w.x[j];
        x = w.signed_x.data();
    }
    if (exact) return solution_objective_value(w.model, x, value);
    *value = solution_objective_fast(w.model, x);
    return 0;
}

// Applies the shift of column j in iteration k: point, objective, slacks,
// newly violated rows appended to the list, running and best score.
int apply_move(ShiftWalk &w, int32_t k, int32_t j, double shift, int32_t count_change) {
    const ShiftWalkData *d = w.d;
    if (w.move_count >= w.moves.capacity())
        KSM_TRY(w.moves.grow(w.env, w.move_count + 1));
    w.moves[w.move_count++] = ShiftMove{j, shift};
    w.x[j] += shift;
    w.objective += d->obj[j] * shift;
    const int64_t beg = d->col_beg[j];
    const int64_t end = beg + d->col_len[j];
    for (int64_t e = beg; e < end; e++) {
        const int32_t i = d->col_row[e];
        w.slack[i] -= d->col_val[e] * shift;
        if (w.row_mark[i] != k && row_violated(d, i, w.slack[i])) {
            if (w.list_count >= w.list.capacity())
                KSM_TRY(w.list.grow(w.env, w.list_count + 1));
            w.list[w.list_count++] = i;
            w.row_mark[i] = k;
        }
    }
    work_counter_charge(w.work, 5.0 * d->col_len[j]);
    w.running += count_change;
    if (w.running < w.best) {
        w.best = w.running;
        w.best_prefix = w.move_count;
    }
    return 0;
}

bool accepted(int32_t k, int32_t count_change, double weighted_change) {
    if (count_change < 0) return true;
    return weighted_change < 0.0 && (count_change == 0 || k % 3 == 2);
}

// Evaluates the shift of column j in iteration k, marks the column and
// applies the shift when it is accepted; *taken reports it.
int try_move(ShiftWalk &w, int32_t k, int32_t j, double shift, bool *taken) {
    int32_t count_change = 0;
    double weighted_change = 0.0;
    evaluate_shift_move(w.d, j, shift, w.slack.data(), w.objective, w.cutoff, w.weight.data(),
                        w.objective_weight, &count_change, &weighted_change, w.work);
    w.col_mark[j] = k;
    *taken = accepted(k, count_change, weighted_change);
    if (*taken) KSM_TRY(apply_move(w, k, j, shift, count_change));
    return 0;
}

// The shift that would bring row i's slack to zero through entry e.
double entry_shift(const ShiftWalk &w, int32_t i, int64_t e) {
    const int32_t j = w.d->row_col[e];
    return clip_shift(w.slack[i] / w.d->row_val[e], w.x[j], w.lb[j], w.ub[j], is_continuous(w, j));
}

// Repairs row i of iteration k with the shifts of its columns not yet
// evaluated in this iteration, in random order.
int repair_row(ShiftWalk &w, int32_t k, int32_t i, bool *any) {
    const ShiftWalkData *d = w.d;
    if (!row_violated(d, i, w.slack[i])) return 0;
    const int64_t beg = d->row_beg[i];
    const int64_t end = d->row_end[i];
    int64_t count = 0;
    for (int64_t e = beg; e < end; e++) {
        const int32_t j = d->row_col[e];
        if (w.col_mark[j] == k || d->row_val[e] == 0.0) continue;
        if (std::fabs(entry_shift(w, i, e)) < TINY_SHIFT) continue;
        w.cand[count++] = static_cast<int32_t>(e - beg);
    }
    work_counter_charge(w.work, 8.0 * static_cast<double>(end - beg));
    if (count >= 2) {
        for (int64_t c = count; c >= 2; c--) {
            const int64_t r = random_int(w.rng) % c;
            std::swap(w.cand[c - 1], w.cand[r]);
        }
    }
    work_counter_charge(w.work, static_cast<double>(count));
    for (int64_t c = 0; c < count && row_violated(d, i, w.slack[i]); c++) {
        const int64_t e = beg + w.cand[c];
        const int32_t j = d->row_col[e];
        double shift = entry_shift(w, i, e);
        if (!is_continuous(w, j))
            shift = std::min(std::max(shift, -INTEGER_REACH - w.x[j]), INTEGER_REACH - w.x[j]);
        if (std::fabs(shift) < TINY_SHIFT) continue;
        bool taken = false;
        KSM_TRY(try_move(w, k, j, shift, &taken));
        if (taken) *any = true;
    }
    work_counter_charge(w.work, 7.0 * static_cast<double>(count));
    return 0;
}

// The objective step of an iteration without accepted moves: columns from
// a random start, cyclically, shifted toward the cutoff.
int objective_step(ShiftWalk &w, int32_t k) {
    const ShiftWalkData *d = w.d;
    if (d->n <= 0) return 0;
    const int32_t first = random_int(w.rng) % d->n;
    int32_t visited = 0;
    for (int32_t t = 0; t < d->n && w.objective > w.cutoff; t++) {
        const int32_t j = (first + t) % d->n;
        visited++;
        const double c = d->obj[j];
        const double gap = w.cutoff - w.objective;
        const double wanted = c != 0.0 ? gap / c : gap * 1e13;
        const double shift = clip_shift(wanted, w.x[j], w.lb[j], w.ub[j], is_continuous(w, j));
        if (std::fabs(shift) < TINY_SHIFT) continue;
        bool taken = false;
        KSM_TRY(try_move(w, k, j, shift, &taken));
    }
    work_counter_charge(w.work, 7.0 * visited);
    return 0;
}

// Polls the environment's limits when the work grew by LIMIT_POLL since
// the last poll.
void poll_limits(ShiftWalk &w) {
    if (w.work == nullptr || w.work->work - w.last_poll <= LIMIT_POLL) return;
    w.last_poll = w.work->work;
    if (check_limits(w.env, w.work) != 0) w.stopped = true;
}

// The iterations of the walk.
int walk(ShiftWalk &w, double *best_point, int32_t limit, Timer *timer) {
    const ShiftWalkData *d = w.d;
    const int32_t n = d->n;
    const int32_t m = d->m;
    for (int32_t k = 0; k < limit; k++) {
        if (timer != nullptr && timer_limit_reached(timer, w.work)) break;
        if (best_point != nullptr)
            for (int32_t j = 0; j < n; j++) w.snapshot[j] = w.x[j];
        w.list_count = 0;
        w.move_count = 0;
        w.best_prefix = 0;
        for (int32_t i = 0; i < m; i++)
            if (row_violated(d, i, w.slack[i])) {
                w.list[w.list_count++] = i;
                w.row_mark[i] = k;
            }
        work_counter_charge(w.work, 4.0 * m);
        bool any = false;
        int64_t taken_rows = 0;
        for (int64_t p = 0; p < w.list_count && !w.stopped; p++) {
            taken_rows++;
            KSM_TRY(repair_row(w, k, w.list[p], &any));
            poll_limits(w);
        }
        work_counter_charge(w.work, 5.0 * static_cast<double>(taken_rows));
        if (!any && !w.stopped && w.objective > w.cutoff) KSM_TRY(objective_step(w, k));
        for (int32_t i = 0; i < m; i++)
            if (row_violated(d, i, w.slack[i])) w.weight[i] *= 2.0;
        KSM_TRY(point_objective(w, false, &w.objective));
        w.running = score_of(d, w.slack.data(), w.objective, w.cutoff, w.work);
        if (w.running == 0) {
            if (best_point != nullptr)
                for (int32_t j = 0; j < n; j++) best_point[j] = w.x[j];
            w.best = 0;
            break;
        }
        if (w.best_prefix > 0 && best_point != nullptr) {
            for (int32_t j = 0; j < n; j++) best_point[j] = w.snapshot[j];
            for (int64_t q = 0; q < w.best_prefix; q++) best_point[w.moves[q].col] += w.moves[q].shift;
            work_counter_charge(w.work, 3.0 * static_cast<double>(w.best_prefix));
        }
        if (w.objective > w.cutoff) w.objective_weight *= 2.0;
        if (w.stopped) break;
    }
    return 0;
}

// Allocates the walk state and computes the start's slacks, objective and
// score.
int start_walk(ShiftWalk &w, double *best_point) {
    const ShiftWalkData *d = w.d;
    const int32_t n = d->n;
    const int32_t m = d->m;
    Env *env = w.env;
    KSM_TRY(w.slack.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(w.weight.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(w.row_mark.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(w.list.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(w.col_mark.reserve(env, static_cast<int64_t>(n) + 1));
    int64_t widest = 1;
    for (int32_t i = 0; i < m; i++) widest = std::max(widest, d->row_end[i] - d->row_beg[i]);
    KSM_TRY(w.cand.reserve(env, widest));
    KSM_TRY(w.moves.reserve(env, 16));
    if (best_point != nullptr) KSM_TRY(w.snapshot.reserve(env, static_cast<int64_t>(n) + 1));
    if (d->flipped != nullptr) KSM_TRY(w.signed_x.reserve(env, static_cast<int64_t>(n) + 1));

    for (int32_t i = 0; i < m; i++) w.slack[i] = d->rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const double v = w.x[j];
        if (v == 0.0) continue;
        for (int64_t e = d->col_beg[j]; e < d->col_beg[j] + d->col_len[j]; e++)
            w.slack[d->col_row[e]] -= d->col_val[e] * v;
    }
    KSM_TRY(point_objective(w, true, &w.objective));
    for (int32_t i = 0; i < m; i++) w.weight[i] = 1.0;
    work_counter_charge(w.work, m);
    w.running = score_of(d, w.slack.data(), w.objective, w.cutoff, w.work);
    w.best = w.running;
    if (best_point != nullptr)
        for (int32_t j = 0; j < n; j++) best_point[j] = w.x[j];
    for (int32_t j = 0; j < n; j++) w.col_mark[j] = -1;
    for (int32_t i = 0; i < m; i++) w.row_mark[i] = -1;
    work_counter_charge(w.work, static_cast<double>(n) + m);
    w.last_poll = w.work != nullptr ? w.work->work : 0.0;
    return 0;
}

}  // namespace

int random_shift_local_search(Model *model, uint64_t *rng, double *point, const char *col_types,
                              const double *lower, const double *upper, double cutoff,
                              double *best_point, int32_t *best_score, int32_t iteration_limit,
                              Timer *timer, WorkCounter *work) {
    if (best_score != nullptr) *best_score = NO_SCORE;
    if (model == nullptr || model->data == nullptr || rng == nullptr || point == nullptr ||
        col_types == nullptr || lower == nullptr || upper == nullptr)
        return ERR_NULL_ARGUMENT;
    ShiftWalkData data;
    KSM_TRY(shift_walk_data_build(model, &data));
    ShiftWalk w;
    w.env = model->env;
    w.model = model;
    w.d = &data;
    w.rng = rng;
    w.x = point;
    w.types = col_types;
    w.lb = lower;
    w.ub = upper;
    w.cutoff = cutoff;
    w.work = work;
    KSM_TRY(start_walk(w, best_point));
    KSM_TRY(walk(w, best_point, iteration_limit, timer));
    if (best_score != nullptr) *best_score = w.best;
    return 0;
}

int run_shift_repair_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                               const double *point, double *best_point, int32_t iteration_limit,
                               double work_limit, WorkCounter *work) {
    if (point == nullptr || node == nullptr || node->record == nullptr ||
        node->record->search == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    if (model == nullptr || env == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    if (d->num_sos > 0 || model_has_q_or_nl_constraints(model)) return 0;
    const char *types = mip_column_types(search);
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (types == nullptr || dlb == nullptr || dub == nullptr) return 0;
    const int32_t n = d->num_vars;
    const int64_t block = static_cast<int64_t>(n) + d->num_constrs;

    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, work_limit);

    EnvArray<double> x, own_best, lower, upper;
    KSM_TRY(x.reserve(env, static_cast<int64_t>(n) + 1));
    // The walk's best point is the one that reaches score 0 even when
    // later moves of the same iteration leave it again: the fixing takes
    // it, in the caller's array or an own one.
    double *best = best_point;
    if (best == nullptr) {
        KSM_TRY(own_best.reserve(env, static_cast<int64_t>(n) + 1));
        best = own_best.data();
    }
    for (int32_t j = 0; j < n; j++) {
        double v = std::min(std::max(point[j], dlb[j]), dub[j]);
        if (types[j] != 'C') v = std::floor(v + 0.5);
        x[j] = v;
    }
    work_counter_charge(work, 5.0 * n);
    int32_t score = NO_SCORE;
    KSM_TRY(random_shift_local_search(model, rng, x.data(), types, dlb, dub,
                                      current_cutoff(worker, search), best, &score,
                                      iteration_limit, &timer, work));
    if (score != 0) return 0;
    KSM_TRY(lower.reserve(env, block + 1));
    KSM_TRY(upper.reserve(env, block + 1));
    for (int64_t k = 0; k < block; k++) {
        lower[k] = dlb[k];
        upper[k] = dub[k];
    }
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C') continue;
        lower[j] = best[j];
        upper[j] = best[j];
    }
    work_counter_charge(work, 4.0 * n);
    SubmipBox box;
    box.source = SOL_SRC_SHIFT_REPAIR;
    box.node = node;
    box.worker = worker;
    box.lower = lower.data();
    box.upper = upper.data();
    return solve_submip(&box, nullptr, nullptr, nullptr, nullptr, work);
}
