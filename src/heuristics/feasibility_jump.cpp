// The feasibility jump heuristic (see feasibility_jump.h).
#include "heuristics/feasibility_jump.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "heuristics/initial_heuristics.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/near_feasible.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// A slack of -1e-7 still counts as satisfied. feasjump_recompute, evaluate_move and
// feasjump_apply_move share this one test through row_violated; if they used different thresholds,
// the violated list and the predicted counts would drift apart.
constexpr double kViolated = -1e-6;
// Marks a column not yet evaluated in the current step. It lies so far below any real move that
// the |cached - delta| test for non-binary columns cannot match it by accident.
constexpr double kNone = -1e100;
// Bounds two samplings: the violated rows drawn per round and the candidates compared when one is
// picked.
constexpr int32_t kSampledRows = 25;
constexpr int32_t kSampledEntries = 25;

bool row_violated(double slack) { return slack < kViolated; }

void charge(WorkCounter *work, double units) { work_counter_charge(work, units); }

// Row weights are summed in 64 bits and cut to +-2e9, which fits an int32_t, before the score is
// stored in the candidate arrays.
int32_t clamp_score(int64_t s) {
    return static_cast<int32_t>(std::clamp<int64_t>(s, -2000000000LL, 2000000000LL));
}

// The factors that scaled model data carry: the working rows take the
// rows' coefficients divided by row factor times column factor, the
// right-hand sides divided by the row factor and the objective
// coefficients divided by objective factor times column factor, so that
// they read the search's points in the columns' own units, as the
// solution checks do.  Without scale factors every factor is 1.
double col_factor(const ModelData *d, int32_t j) {
    return d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0;
}
double row_factor(const ModelData *d, int32_t i) {
    return d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr
               ? d->scaling.row_scale[i]
               : 1.0;
}
double obj_factor(const ModelData *d) {
    return d->scaling.col_scale != nullptr && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale
                                                                         : 1.0;
}

// Builds the working rows from the column-wise matrix: the objective row
// (when used), then every model row in its '<' form, an equality row
// followed at once by its negation; and the objective coefficients the
// moves are priced by.
int build_rows(FeasJumpState *st, const ModelData *d, Env *env, WorkCounter *work) {
    // The objective row, when used, has index 0, so every other index shifts by one.
    // st->objective.coef is filled even when the objective is ignored, because evaluate_move and
    // feasjump_apply_move price each move with it.
    FeasJumpRows &r = st->rows;
    const int32_t m = d->num_constrs, n = d->num_vars;
    const bool with_obj = st->objective.ignore == 0;
    KSM_TRY(st->objective.coef.reserve(env, n + 1));
    double *c = st->objective.coef.data();
    const double obj_w = obj_factor(d);
    for (int32_t j = 0; j < n; j++) c[j] = d->lin.obj[j] / (obj_w * col_factor(d, j));
    int32_t obj_entries = 0;
    if (with_obj) {
        for (int32_t j = 0; j < n; j++)
            if (std::fabs(c[j]) > 1e-10) obj_entries++;
        charge(work, n);
    }
    // first[i]: the working index of model row i; equalities take two.
    EnvArray<int32_t> first;
    KSM_TRY(first.reserve(env, m + 1));
    // With an objective row and the senses '<', '=', '>', first becomes 1, 2, 4 and rows ends at
    // 5; index 3 is the negated copy of the equality.
    int32_t rows = with_obj ? 1 : 0, equalities = 0;
    for (int32_t i = 0; i < m; i++) {
        first[i] = rows;
        rows += d->lin.sense[i] == '=' ? 2 : 1;
        if (d->lin.sense[i] == '=') equalities++;
    }
    charge(work, 3.0 * m);
    r.num_rows = rows;
    // Sizes the entry arrays exactly: each entry of an equality row is stored twice, and objective
    // coefficients up to 1e-10 in size were not counted. The fill loops below must use the same
    // tests or they would write past the row ranges.
    int64_t entries = obj_entries;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
             p++)
            entries += d->lin.sense[d->matrix.row_ind[p]] == '=' ? 2 : 1;
    KSM_TRY(r.row_begin.reserve(env, rows + 1));
    KSM_TRY(r.row_end.reserve(env, rows + 1));
    KSM_TRY(r.row_col.reserve(env, entries + 1));
    KSM_TRY(r.row_val.reserve(env, entries + 1));
    KSM_TRY(r.rhs.reserve(env, rows + 1));
    KSM_TRY(r.col_begin.reserve(env, n + 1));
    KSM_TRY(r.col_len.reserve(env, n + 1));
    KSM_TRY(r.col_row.reserve(env, entries + 1));
    KSM_TRY(r.col_val.reserve(env, entries + 1));
    // Row lengths, then starts.
    int64_t *rb = r.row_begin.data();
    int64_t *re = r.row_end.data();
    // row_end plays three parts in turn: the length counter here, the write cursor once the starts
    // are known, and after the fill the true end of each row.
    for (int32_t i = 0; i < rows; i++) re[i] = 0;
    if (with_obj) re[0] = obj_entries;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
             p++) {
            const int32_t i = d->matrix.row_ind[p];
            re[first[i]]++;
            if (d->lin.sense[i] == '=') re[first[i] + 1]++;
        }
    int64_t pos = 0;
    // Lengths 2, 3, 1 give starts 0, 2, 5. The length must be read before re[i] is overwritten
    // with the start.
    for (int32_t i = 0; i < rows; i++) {
        const int64_t len = re[i];
        rb[i] = pos;
        re[i] = pos;
        pos += len;
    }
    if (with_obj) {
        for (int32_t j = 0; j < n; j++) {
            if (!(std::fabs(c[j]) > 1e-10)) continue;
            r.row_col[re[0]] = j;
            r.row_val[re[0]] = c[j];
            re[0]++;
        }
        // With a right-hand side of 1e100 the objective row holds for ordinary values, so it asks
        // for nothing until feasjump_recompute puts an improvement bound here.
        r.rhs[0] = 1e100;
        charge(work, 3.0 * obj_entries + n);
    }
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
             p++) {
            const int32_t i = d->matrix.row_ind[p];
            const double a =
                model_row_le_sign(d, i) * d->matrix.coef[p] / (row_factor(d, i) * col_factor(d, j));
            // first[] gives the working row of this entry. For an equality, w + 1 is its negation
            // and takes the same column with the opposite sign.
            const int32_t w = first[i];
            r.row_col[re[w]] = j;
            r.row_val[re[w]] = a;
            re[w]++;
            if (d->lin.sense[i] == '=') {
                r.row_col[re[w + 1]] = j;
                r.row_val[re[w + 1]] = -a;
                re[w + 1]++;
            }
        }
    for (int32_t i = 0; i < m; i++) {
        const double b = model_row_le_sign(d, i) * d->lin.rhs[i] / row_factor(d, i);
        r.rhs[first[i]] = b;
        // An equality 2x = 4 becomes 2x <= 4 and -2x <= -4. At x = 3 the slacks are -2 and 2, so
        // just the first copy is violated and its sign tells which way x has to go.
        if (d->lin.sense[i] == '=') r.rhs[first[i] + 1] = -b;
    }
    charge(work, 4.0 * static_cast<double>(entries - obj_entries) + 7.0 * m + 4.0 * equalities);
    // The column-wise copy: count, prefix sums, fill in row order.
    int32_t *cl = r.col_len.data();
    for (int32_t j = 0; j < n; j++) cl[j] = 0;
    for (int64_t p = 0; p < pos; p++) cl[r.row_col[p]]++;
    charge(work, 3.0 * static_cast<double>(pos) + 2.0 * rows);
    int64_t start = 0;
    // col_len is reset to 0 once its count has moved the start on, since the next loop uses it as
    // the fill cursor and thereby counts it back up to the length. As rows are visited in
    // ascending order, each column's entries are sorted by row.
    for (int32_t j = 0; j < n; j++) {
        r.col_begin[j] = start;
        start += cl[j];
        cl[j] = 0;
    }
    charge(work, 2.0 * n);
    for (int32_t i = 0; i < rows; i++)
        for (int64_t p = rb[i]; p < re[i]; p++) {
            const int32_t j = r.row_col[p];
            const int64_t q = r.col_begin[j] + cl[j]++;
            r.col_row[q] = i;
            r.col_val[q] = r.row_val[p];
        }
    charge(work, 8.0 * static_cast<double>(pos) + 2.0 * rows);
    return 0;
}

// The objective row's bound for the point's objective value: one
// objective step, or 1% of the gap, below it, and at least 0.01.
double improvement_bound(const FeasJumpState *st) {
    // Worked example with constant 0: value 200 and bound 100 give a gap of 100 and dd = 1, so the
    // row asks for 199. With an objective step of 5, dd is below the step and the row asks for
    // 195. Without a finite bound, or with a gap of 1e6 or more, 1% of |value| replaces 1% of the
    // gap.
    const double v = st->point.obj_value;
    if (v == 1e100) return 1e100;
    const double b = st->objective.bound;
    const double g = std::fabs(v - b);
    const double dd = 0.01 * (b > -1e100 && g < 1e6 ? g : std::fabs(v));
    const double step = st->objective.step;
    const double s = step > 0.0 && dd < step ? step : dd;
    // The constant is taken off because the objective row sums column terms alone.
    return v - st->objective.constant - std::max(0.01, s);
}

// viol_list and viol_pos are inverse to each other: viol_list[viol_pos[i]] == i for a violated
// row, and viol_pos[i] is -1 for others. The row must not be in the list yet, or it would be
// entered twice.
void add_violated(FeasJumpPoint &p, int32_t i) {
    p.viol_pos[i] = p.num_violated;
    p.viol_list[p.num_violated++] = i;
}

// Removes in constant time by moving the last entry into the gap: from [4, 7, 9], removing 4
// leaves [9, 7]. The -1 is written last so that it also stands when i is itself the last entry.
// The row must be in the list, and list order means nothing.
void remove_violated(FeasJumpPoint &p, int32_t i) {
    const int32_t k = p.viol_pos[i];
    const int32_t last = p.viol_list[--p.num_violated];
    p.viol_list[k] = last;
    p.viol_pos[last] = k;
    p.viol_pos[i] = -1;
}

// The value column j moves to under a move of type t (1 jump, 0 random)
// for a row of slack s < 0 and coefficient a.
double target_value(FeasJumpState *st, uint64_t *rng, int32_t j, double x, double s, double a,
                    int32_t t) {
    // The jump takes the smallest move that brings the slack to zero, t0 = s / a, because a move
    // by delta changes the slack by -a * delta.
    const double lb = st->lb[j], ub = st->ub[j];
    const char type = st->types[j];
    double y;
    if (t == 1) {
        const double t0 = s / a;
        // A tiny or zero coefficient makes the quotient huge or infinite; the target is then 0,
        // which the clamp below brings into the column's bounds.
        if (std::fabs(t0) >= 1e30) {
            y = 0.0;
        } else if (type == 'C') {
            y = t0 > 0.0 ? std::min(x + t0, ub) : std::max(x + t0, lb);
        } else {
            // Rounding goes in the direction of the move, so that the row ends satisfied rather
            // than just short of it. With x = 5, s = -3, a = 2, t0 is -1.5 and the target
            // floor(3.5) = 3, which leaves slack -3 + 4 = 1; rounding to 4 would leave -1.
            y = a < 0.0 ? std::min(std::ceil(x + t0), std::floor(ub))
                        : std::max(std::floor(x + t0), std::ceil(lb));
        }
        // A column never leaves its box, whatever the jump asked for.
        return std::clamp(y, lb, ub);
    }
    if (type == 'B') {
        y = x > 0.5 ? 0.0 : 1.0;
    } else if (type == 'I') {
        // The random integer move has a step of about a tenth of |x|, at least 1: x = 47 gives
        // floor(5.2) = 5 and so 42 or 52, while x = 3 gives 2 or 4.
        const double h =
            std::fabs(x) < 1.0 ? 1.0 : std::max(1.0, std::floor(0.1 * std::fabs(x) + 0.5));
        y = random_double(rng) < 0.5 ? x - h : x + h;
    } else {
        const double r = random_double(rng);
        // Away from zero, or with an unbounded side, the value shifts by up to 10% of max(1, |x|).
        // At zero with finite bounds it is drawn from the whole box instead.
        if (std::fabs(x) > 1e-10 || lb <= -1e30 || ub >= 1e30)
            y = x + (2.0 * r - 1.0) * 0.1 * std::max(1.0, std::fabs(x));
        else
            y = lb + r * (ub - lb);
    }
    if (type == 'I') y = std::floor(y + 0.5);
    return std::clamp(y, lb, ub);
}

// Scores the move of column j by delta; stores nothing.
void evaluate_move(const FeasJumpState *st, const double *c, int32_t j, double delta,
                   int32_t *score, int32_t *violated_after, double *new_obj, WorkCounter *work) {
    // Walks the column's entries and compares each row's slack before and after the move. The
    // counts start from the current violated count, so violated_after is the exact number of
    // violated rows if this move alone were applied.
    const FeasJumpRows &r = st->rows;
    const FeasJumpPoint &p = st->point;
    int64_t S = 0;
    int32_t v = p.num_violated;
    const int64_t b = r.col_begin[j], e = b + r.col_len[j];
    for (int64_t q = b; q < e; q++) {
        const int32_t i = r.col_row[q];
        const double s = p.slack[i];
        const double s2 = s - r.col_val[q] * delta;
        const int64_t w = p.weight[i];
        const bool was = row_violated(s), is = row_violated(s2);
        // Rows that hold before and after do not affect the score, however much slack they lose.
        if (!was && !is) continue;
        // Repairing a row counts twice its weight and breaking one costs twice its weight.
        // Repairing a row of weight 3 while breaking one of weight 1 scores 6 - 2 = 4 before the
        // objective's part.
        if (was && !is) {
            S += 2 * w;
            v--;
        } else if (!was && is) {
            S -= 2 * w;
            v++;
        } else {
            // A row violated on both sides of the move counts its weight once, by direction: slack
            // -3 going to -1 adds w, and -1 going to -3 subtracts it. Changes within 1e-6 count
            // nothing.
            const double before = std::max(0.0, -s), after = std::max(0.0, -s2);
            if (after < before - 1e-6) S += w;
            else if (after > before + 1e-6) S -= w;
        }
    }
    charge(work, 7.0 * static_cast<double>(e - b));
    const double change = c[j] * delta;
    const int64_t ow = st->objective.weight;
    // A move that leaves the objective unchanged is charged the objective weight like one that
    // worsens it; a drop of more than 1e-4 is needed for the bonus.
    int64_t S1 = change < -1e-4 ? S + ow : S - ow;
    *new_obj = p.obj_value + change;
    // A second bonus goes to moves whose objective value would beat the best point stored, whether
    // or not the rows hold.
    if (*new_obj < st->objective.best - 1e-4) S1 += ow;
    *score = clamp_score(S1);
    *violated_after = v;
}

// Whether x satisfies the model within FeasibilityTol and IntFeasTol.
int point_within_tolerances(Model *model, const double *x, bool *ok) {
    // Measures the point on the model itself and not on the working rows, whose slacks are updated
    // incrementally and judged by the fixed 1e-6. Both violations must lie strictly below their
    // tolerances.
    double constr = 0.0, var = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &constr, &var, 0));
    const Env *env = model->env;
    *ok = constr < env->pv.FeasibilityTol && var < env->pv.IntFeasTol;
    return 0;
}

// Takes the snapshot from which feasjump_update_mode measures the later change in violation and in
// work. Without a work counter the recorded work is 0.
void record_decision(FeasJumpState *st, const WorkCounter *work) {
    FeasJumpModes &md = st->modes;
    md.steps_since_decision = 0;
    md.decision_work = work != nullptr ? work->work : 0.0;
    md.decision_violation = st->point.violation;
    md.decision_violated = st->point.num_violated;
}

// The search loop's locals.
struct LoopState {
    // Move type of each round, as target_value reads it: jumps first, then random moves. Entries
    // at num_rounds and beyond are ignored.
    int32_t round_modes[2] = {1, 0};
    // At 1 a round looks at no more than 25 entries of a sampled row; at other values it walks the
    // whole row.
    int32_t mode_flag = 1;
    int32_t num_rounds = 1;
    // Set by feasjump_apply_move and feasjump_recompute; 1 means that no working row, the
    // objective row included, is violated.
    int32_t all_satisfied = 0;
};

// Step 4: candidate rounds.  Returns with cand.chosen set or -1.
void collect_candidates(FeasJumpState *st, LoopState *ls, uint64_t *rng, const double *c,
                        const double *x, int32_t step, WorkCounter *work) {
    FeasJumpRows &r = st->rows;
    FeasJumpPoint &p = st->point;
    FeasJumpStep &sp = st->step;
    FeasJumpCandidates &cd = st->cand;
    for (int32_t round = 0; round < ls->num_rounds; round++) {
        charge(work, 1.0);
        const int32_t t = ls->round_modes[round];
        // Without violated rows R is 0, so the modulo below is never taken by zero and the round
        // ends without a candidate. Rows are drawn with replacement, so one row can come up twice.
        const int32_t R = std::min(p.num_violated, kSampledRows);
        bool stop = false;
        for (int32_t k = 0; k < R && !stop; k++) {
            const int32_t i = p.viol_list[random_int(rng) % p.num_violated];
            const int64_t rb = r.row_begin[i];
            const int64_t L = r.row_end[i] - rb;
            charge(work, 5.0);
            if (L <= 0) continue;
            int64_t visits = L, offset = 0;
            if (ls->mode_flag == 1) {
                visits = std::min<int64_t>(L, kSampledEntries);
                // The sampled window starts at a random entry and wraps around: with 40 entries
                // and offset 30 it covers entries 30 to 39 and then 0 to 14.
                offset = random_int(rng) % L;
            }
            for (int64_t e = 0; e < visits && !stop; e++) {
                charge(work, 16.0);
                const int64_t q = rb + (offset + e) % L;
                const int32_t j = r.row_col[q];
                const double a = r.row_val[q];
                const double s = p.slack[i];
                // Skips fixed columns and columns for which less than 1e-6 would already close the
                // row's gap.
                if (std::fabs(st->ub[j] - st->lb[j]) < 1e-6 || std::fabs(s / a) < 1e-6) continue;
                const double y = target_value(st, rng, j, x[j], s, a, t);
                const double delta = y - x[j];
                // A column is barred just from moving back: tabu_inc is set after a decrease and
                // tabu_dec after an increase, each until the stored step is reached.
                if (delta > 0.0 && step < sp.tabu_inc[j]) continue;
                if (delta < 0.0 && step < sp.tabu_dec[j]) continue;
                if (std::fabs(delta) < 1e-6) continue;
                if (st->types[j] == 'B') {
                    // A binary column gets one evaluation per step. Other columns may be tried
                    // again with a different delta, as different rows ask for different jumps,
                    // until max_evals is reached.
                    if (sp.jump_cache[j] > kNone) continue;
                } else if (std::fabs(sp.jump_cache[j] - delta) < 1e-6 ||
                           sp.eval_count[j] >= sp.max_evals) {
                    continue;
                }
                int32_t score = 0, after = 0;
                double new_obj = 0.0;
                evaluate_move(st, c, j, delta, &score, &after, &new_obj, work);
                sp.jump_cache[j] = delta;
                // Enters the column once in the touched list, so that the next step resets these
                // columns and not all n.
                if (sp.touched_pos[j] < 0) {
                    sp.touched_pos[j] = sp.num_touched;
                    sp.touched[sp.num_touched++] = j;
                }
                sp.eval_count[j]++;
                // Moves with a score of zero or less are turned down, except in kick mode, where
                // one in five passes at random. The random draw happens in that case alone, so
                // changing the order of this test changes every later draw.
                const bool accept =
                    score > 0 || (st->progress.kick != 0 && random_double(rng) < 0.2);
                if (!accept) continue;
                // A full candidate list ends the whole round, because the arrays hold no more than
                // capacity entries.
                if (cd.count == cd.capacity) {
                    stop = true;
                    break;
                }
                const int32_t ci = cd.count++;
                cd.new_obj[ci] = new_obj;
                cd.move[ci] = delta;
                cd.score[ci] = score;
                cd.column[ci] = j;
                cd.length[ci] = r.col_len[j];
                cd.violated_after[ci] = after;
                cd.satisfied_after[ci] = after == 0 ? 1 : 0;
                // A move that satisfies every row ends the collection at once. It is still just
                // one entry of the list, and the draw below may pick another.
                if (after == 0) stop = true;
            }
        }
        if (cd.count > 0) {
            // Picks by tournament: a random candidate is compared with up to 24 more random draws
            // and the highest score stays, an equal score not replacing it. Once in a thousand
            // steps the first draw stands whatever its score.
            int32_t best = random_int(rng) % cd.count;
            if (!(random_double(rng) < 0.001)) {
                const int32_t draws = std::min(cd.count, kSampledRows) - 1;
                for (int32_t k = 0; k < draws; k++) {
                    const int32_t other = random_int(rng) % cd.count;
                    if (cd.score[other] > cd.score[best]) best = other;
                }
                charge(work, cd.count == 1 ? 2.0 : 2.0 * std::min(cd.count, kSampledRows));
            }
            cd.chosen = best;
            // The next round's move type is tried only if this one left no candidate.
            return;
        }
    }
}

// Step 5: no candidate; the weights of the violated rows grow (else the
// objective's).
void grow_weights(FeasJumpState *st, WorkCounter *work) {
    FeasJumpPoint &p = st->point;
    // A weight below the cap still grows by 2, so it can pass the cap by one: starting from 1 with
    // cap 1000, it goes from 999 to 1001 and stops.
    const int32_t cap = std::max(st->rows.num_rows, 1000);
    bool changed = false;
    double units = 0.0;
    for (int32_t k = 0; k < p.num_violated; k++) {
        const int32_t i = p.viol_list[k];
        if (p.weight[i] < cap) {
            p.weight[i] += 2;
            changed = true;
            units += 5.0;
        } else {
            units += 4.0;
        }
    }
    charge(work, units);
    // The objective gains weight only when no violated row could, either because all of them are
    // at the cap or because none is violated.
    if (!changed && st->objective.weight < cap) st->objective.weight += 1;
}

// Step 6 in kick mode: every candidate whose move keeps its column within
// the bounds is applied in turn, until every row holds.
void kick_moves(FeasJumpState *st, uint64_t *rng, const double *c, double *x, LoopState *ls,
                int32_t step, WorkCounter *work) {
    // The deltas were computed before any move of this step, while x changes as they are applied,
    // so each target is checked against the bounds again. A binary column already moved from 0 to
    // 1 would go to 2 here and is skipped.
    FeasJumpCandidates &cd = st->cand;
    for (int32_t i = 0; i < cd.count; i++) {
        charge(work, 4.0);
        const int32_t j = cd.column[i];
        const double v = x[j] + cd.move[i];
        if (v < st->lb[j] - 1e-6 || v > st->ub[j] + 1e-6) continue;
        // feasjump_apply_move takes its candidate from cand.chosen, so this must be set before
        // each call.
        cd.chosen = i;
        feasjump_apply_move(c, rng, st, x, &ls->all_satisfied, step, work);
        if (st->point.num_violated == 0) break;
    }
    // A kick lasts for one step with a chosen candidate; after it the loop goes back to a single
    // round per step.
    st->progress.kick = 0;
    ls->num_rounds = 1;
}

// The search loop from the prepared state; x is the current point, best
// the best point stored.
int search_loop(FeasJumpState *st, Env *env, uint64_t *rng, Timer *timer, double *x,
                double *best, WorkCounter *work) {
    Model *model = st->model;
    const double *c = st->objective.coef.data();
    const int32_t n = st->n;
    LoopState ls;
    ls.mode_flag = st->modes.mode;
    FeasJumpProgress &pr = st->progress;
    FeasJumpStep &sp = st->step;
    int32_t checks = 0;
    for (int32_t step = 0; step < pr.max_steps; step++) {
        // 1. Checks every 50th step.
        if (step > 0 && step % 50 == 0) {
            checks++;
            const double E = timer_elapsed(timer, work);
            // Running mean of the samples 0.02 * E without storing them: the k-th sample enters
            // with weight 1/k, so the first check sets the mean to its own sample.
            pr.avg_work += (0.02 * E - pr.avg_work) / checks;
            // Rebuilding all slacks from x drops the rounding error that thousands of incremental
            // updates leave behind. It also sets the row weights back to 1.
            if (step % 20000 == 0)
                KSM_TRY(feasjump_recompute(model, st, x, &ls.all_satisfied, 0, work));
            if (timer_limit_reached(timer, work)) break;
            if (pr.num_found >= pr.max_found) break;
            // Gives up when the violated rows are too many for the budget: with a budget of 1e6
            // and avg_work 3e4 the quotient truncates to 33, so 330 violated rows end the search.
            if (step >= 100 && pr.avg_work > 0.0 &&
                st->point.num_violated >= 10.0 * std::trunc(pr.budget / pr.avg_work))
                break;
            if (step >= 10000 && pr.last_improve_step > 0 && pr.stall_steps > 0 &&
                pr.stall_steps % 1000 == 0)
                break;
            if (check_limits(env, work) != 0) break;
        }
        // 2. A new feasible point.
        if (ls.all_satisfied == 1 && st->point.obj_value < st->objective.best - 1e-4) {
            bool ok = false;
            KSM_TRY(point_within_tolerances(model, x, &ok));
            // The working rows hold but the model's own check fails. The search ends here, and
            // best keeps the last point that was stored.
            if (!ok) break;
            st->objective.best = st->point.obj_value;
            pr.found = 1;
            pr.num_found++;
            std::memcpy(best, x, sizeof(double) * static_cast<size_t>(n));
            charge(work, 0.5 * n);
            // Without an objective row there is nothing left to improve, so the first point found
            // ends the loop.
            if (pr.num_found >= pr.max_found || st->objective.ignore != 0) break;
            // all_satisfied is 1 here, which makes the recomputation tighten the objective row
            // below the value just stored. That row normally becomes violated and gives the search
            // something to repair again.
            KSM_TRY(feasjump_recompute(model, st, x, &ls.all_satisfied, 0, work));
        }
        // 3. Clear the step.
        for (int32_t k = 0; k < sp.num_touched; k++) {
            // Restores the columns evaluated in the previous step. This must come before the
            // candidate rounds, or their cached deltas and evaluation counts would block moves
            // that are now worth trying.
            const int32_t j = sp.touched[k];
            sp.jump_cache[j] = kNone;
            sp.touched_pos[j] = -1;
            sp.eval_count[j] = 0;
        }
        charge(work, 4.0 * sp.num_touched);
        sp.num_touched = 0;
        st->cand.count = 0;
        st->cand.chosen = -1;
        // 4. Candidate rounds.
        collect_candidates(st, &ls, rng, c, x, step, work);
        if (st->cand.chosen < 0) {
            // 5.
            grow_weights(st, work);
            pr.stall_steps++;
            if (st->modes.steps_since_decision >= 100)
                feasjump_update_mode(st, ls.round_modes, &ls.mode_flag, &ls.num_rounds, 0, work);
        } else {
            // 6.
            feasjump_apply_move(c, rng, st, x, &ls.all_satisfied, step, work);
            if (pr.kick != 0) kick_moves(st, rng, c, x, &ls, step, work);
            // stall_steps counts consecutive steps without a candidate, so any applied move
            // restarts it, even one that made the point worse.
            pr.stall_steps = 0;
            const FeasJumpPoint &p = st->point;
            // Fewer violated rows come first; the summed violation decides between equal counts.
            if (p.num_violated < pr.best_violated ||
                (p.num_violated == pr.best_violated && p.violation < pr.best_violation)) {
                pr.best_violated = p.num_violated;
                pr.best_violation = p.violation;
                pr.last_improve_step = step;
            }
        }
        // 7. A long time without a better violated count: kick.
        if (step >= 10000) {
            // Counts from the last improvement: if that was step 2500, kicks come at steps 12500,
            // 22500 and so on. The flag is set at the end of a step and takes effect in the next
            // one's candidate rounds.
            const int64_t dd = static_cast<int64_t>(step) - pr.last_improve_step;
            if (dd > 0 && dd % 10000 == 0) {
                pr.kick = 1;
                feasjump_update_mode(st, ls.round_modes, &ls.mode_flag, &ls.num_rounds, 1, work);
            }
        }
        // 8.
        st->modes.steps_since_decision++;
    }
    return 0;
}

}  // namespace

// Prepares everything that does not depend on a point. The state keeps the lb and ub pointers and
// the model's type array without copying them, so they must outlive it. Slacks and the violated
// list are not filled here: feasjump_recompute has to run before the first step. A failed
// reservation returns its error at once.
int feasjump_state_build(FeasJumpState *st, Model *model, const double *lb, const double *ub,
                         int32_t ignore_objective, WorkCounter *work) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    st->model = model;
    st->n = n;
    st->lb = lb;
    st->ub = ub;
    st->types = d->lin.vtype;
    st->objective.ignore = ignore_objective;
    st->objective.constant = d->lin.obj_con;
    KSM_TRY(build_rows(st, d, env, work));
    const int32_t rows = st->rows.num_rows;
    FeasJumpPoint &p = st->point;
    KSM_TRY(p.slack.reserve(env, rows + 1));
    KSM_TRY(p.viol_list.reserve(env, rows + 1));
    KSM_TRY(p.viol_pos.reserve(env, rows + 1));
    KSM_TRY(p.weight.reserve(env, rows + 1));
    FeasJumpStep &sp = st->step;
    KSM_TRY(sp.jump_cache.reserve(env, n + 1));
    KSM_TRY(sp.touched.reserve(env, n + 1));
    KSM_TRY(sp.touched_pos.reserve(env, n + 1));
    KSM_TRY(sp.tabu_dec.reserve_zeroed(env, n + 1));
    KSM_TRY(sp.tabu_inc.reserve_zeroed(env, n + 1));
    KSM_TRY(sp.eval_count.reserve_zeroed(env, n + 1));
    FeasJumpCandidates &cd = st->cand;
    // Between 1 and 1000 candidates: 40 rows and 300 columns give room for 40.
    cd.capacity = std::max(1, std::min({m, n, 1000}));
    KSM_TRY(cd.new_obj.reserve(env, cd.capacity));
    KSM_TRY(cd.move.reserve(env, cd.capacity));
    KSM_TRY(cd.score.reserve(env, cd.capacity));
    KSM_TRY(cd.column.reserve(env, cd.capacity));
    KSM_TRY(cd.length.reserve(env, cd.capacity));
    KSM_TRY(cd.violated_after.reserve(env, cd.capacity));
    KSM_TRY(cd.satisfied_after.reserve(env, cd.capacity));
    for (int32_t i = 0; i < rows; i++) {
        p.viol_pos[i] = -1;
        p.weight[i] = 1;
    }
    for (int32_t j = 0; j < n; j++) {
        sp.jump_cache[j] = kNone;
        sp.touched_pos[j] = -1;
        sp.tabu_dec[j] = 0;
        sp.tabu_inc[j] = 0;
        sp.eval_count[j] = 0;
    }
    charge(work, n);
    sp.max_evals = std::min(m, 25);
    st->progress.max_found = ignore_objective != 0 ? 1 : 100;
    st->progress.all_binary = d->num_bin_vars == n ? 1 : 0;
    return 0;
}

// Rebuilds objective value, slacks, violated list and total violation from x. On entry, flag 1
// says that x is feasible and lets the objective row demand an improvement on it; on return the
// flag says whether every working row holds, that new demand included. Row weights fall back to 1,
// and unless initial is set the best counts restart from this point.
int feasjump_recompute(Model *model, FeasJumpState *st, const double *x, int32_t *flag_inout,
                       int32_t initial, WorkCounter *work) {
    FeasJumpPoint &p = st->point;
    FeasJumpRows &r = st->rows;
    KSM_TRY(solution_objective_value(model, x, &p.obj_value));
    if (*flag_inout == 1 && st->objective.ignore == 0) r.rhs[0] = improvement_bound(st);
    // Clears positions through the old list, so it must run before num_violated is set to 0.
    for (int32_t k = 0; k < p.num_violated; k++) p.viol_pos[p.viol_list[k]] = -1;
    const int32_t before = p.num_violated;
    p.num_violated = 0;
    p.violation = 0.0;
    int64_t entries = 0;
    for (int32_t i = 0; i < r.num_rows; i++) {
        double act = 0.0;
        for (int64_t q = r.row_begin[i]; q < r.row_end[i]; q++)
            act += r.row_val[q] * x[r.row_col[q]];
        entries += r.row_end[i] - r.row_begin[i];
        const double s = r.rhs[i] - act;
        p.slack[i] = s;
        p.weight[i] = 1;
        if (row_violated(s)) {
            add_violated(p, i);
            p.violation += -s;
        }
    }
    charge(work, 4.0 * static_cast<double>(entries) + 5.0 * r.num_rows +
                     3.0 * (r.num_rows + std::max(before, p.num_violated)));
    *flag_inout = p.num_violated == 0 ? 1 : 0;
    if (initial == 0) {
        st->progress.best_violated = p.num_violated;
        st->progress.best_violation = p.violation;
    }
    return 0;
}

// Applies candidate cand.chosen, which must be a valid index, and updates the objective value,
// slacks, violated list and total violation along the column's entries alone. The slacks must
// match x on entry, since nothing is recomputed from the rows.
void feasjump_apply_move(const double *objective, uint64_t *rng, FeasJumpState *st, double *x,
                         int32_t *all_satisfied_out, int32_t step, WorkCounter *work) {
    FeasJumpCandidates &cd = st->cand;
    FeasJumpPoint &p = st->point;
    const FeasJumpRows &r = st->rows;
    const int32_t ci = cd.chosen;
    const int32_t j = cd.column[ci];
    const double delta = cd.move[ci];
    x[j] += delta;
    p.obj_value += objective[j] * delta;
    const int64_t b = r.col_begin[j], e = b + r.col_len[j];
    int32_t left = 0, joined = 0;
    for (int64_t q = b; q < e; q++) {
        const int32_t i = r.col_row[q];
        const double s = p.slack[i];
        const double s2 = s - r.col_val[q] * delta;
        p.slack[i] = s2;
        const bool was = row_violated(s), is = row_violated(s2);
        if (was && !is) {
            remove_violated(p, i);
            left++;
        } else if (!was && is) {
            add_violated(p, i);
            joined++;
        }
        // Adds the change in this row's shortfall: slack going from -3 to 1 takes 3 off the total.
        p.violation += std::max(0.0, -s2) - std::max(0.0, -s);
    }
    charge(work, 5.0 * static_cast<double>(e - b) + 6.0 * left + 3.0 * joined);
    // Bars the opposite direction for a short random time so that the move is not undone at once.
    // At step 100 a draw of 4 gives 107, the first step at which the column may move back.
    const int32_t until = step + 3 + random_int(rng) % 10;
    if (delta < 0.0) st->step.tabu_inc[j] = until;
    else st->step.tabu_dec[j] = until;
    // The candidate's flag was evaluated before earlier moves of a kick:
    // the violated list itself says whether every row holds.
    *all_satisfied_out = p.num_violated == 0 ? 1 : 0;
}

// Decides how many rounds a step gets and which of the modes 0 and 1 samples the rows. Two rounds,
// jumps and then random moves, are given when forced or after 100 steps without a candidate during
// which the violated count did not end above its last recorded value. The mode is reconsidered
// only from 50 such steps on.
void feasjump_update_mode(FeasJumpState *st, int32_t *round_modes, int32_t *mode_flag,
                          int32_t *num_rounds, int32_t forced, WorkCounter *work) {
    FeasJumpModes &md = st->modes;
    const int32_t V = st->point.num_violated;
    const int32_t stall = st->progress.stall_steps;
    if (forced != 0 || (stall >= 100 && md.decision_violated >= V)) {
        *num_rounds = 2;
        if (md.mode == 0 || md.mode == 1) {
            round_modes[0] = 1;
            *mode_flag = md.mode;
        }
        record_decision(st, work);
    } else {
        *num_rounds = 1;
    }
    if (stall < 50) return;
    const double now = work != nullptr ? work->work : 0.0;
    // If the branch above has just recorded a decision, no work has been charged since, so dw is 0
    // and the rate b is 0.
    const double dw = now - md.decision_work;
    const double b =
        dw > 0.0 ? 0.9 *
                       ((st->point.violation - md.decision_violation) * 0.1 +
                        (V - md.decision_violated)) /
                       dw
                 : 0.0;
    const int32_t mode = md.mode;
    // The new rate is added to a tenth of the old score, so old results fade quickly: a score of 4
    // followed by a rate of 0 becomes 0.4.
    md.mode_score[mode] = (1.0 - 0.9) * md.mode_score[mode] + b;
    md.mode_uses[mode] += 1;
    if (st->progress.all_binary != 0) return;
    // Relies on the mode being 0 or 1, as do the two-element score and use counts.
    const int32_t other = 1 - mode;
    int32_t proposed = mode;
    // Each mode gets five scored uses before the scores are compared, the current one first.
    if (md.mode_uses[mode] < 5) proposed = mode;
    else if (md.mode_uses[other] < 5) proposed = other;
    else if (md.mode_score[other] > md.mode_score[mode]) proposed = other;
    // An untried mode is taken without question, but one already used must score at least as high
    // as the current mode, even when it was proposed for having too few uses.
    if (proposed != mode &&
        (md.mode_uses[proposed] == 0 || md.mode_score[proposed] >= md.mode_score[mode])) {
        md.mode = proposed;
        round_modes[0] = 1;
        *mode_flag = proposed;
        record_decision(st, work);
    }
}

// Sets the budget, picks a start point, runs search_loop and submits the best point found.
// Returning 0 covers both a submission without error and the cases where nothing was run or found;
// other values are errors passed on.
int feasjump_search(MipNode *node, MipWorker *worker, uint64_t *rng, Timer *timer,
                    double work_limit, double *best_out, WorkCounter *work) {
    // 1-2. The budget.
    if (work_limit == 1e100) return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const double W = mip_timer_sum(search, -1, work);
    // A tenth of the search's work plus 1e8, capped by 5e9 and the caller's limit: with W = 2e9
    // the budget is 3e8. Work already on the timer is then subtracted.
    const double B = std::min({5e9, 0.1 * W + 1e8, work_limit});
    const double remaining = B - timer_elapsed(timer, work);
    // A limit of 0 would mean none: nothing left ends the call as well.
    if (!(remaining > 0.0)) return 0;
    timer_set_limit(timer, remaining);

    // 3. Arrays and state.
    EnvArray<double> x, best;
    KSM_TRY(x.reserve(env, n + 1));
    KSM_TRY(best.reserve(env, n + 1));
    FeasJumpState st;
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    // The working objective row is linear, so a quadratic objective cannot be represented in it
    // and the search then aims for feasibility alone.
    const int32_t ignore =
        search->objective.objective_step == -1e100 || model_is_qp(model) != 0 ? 1 : 0;
    KSM_TRY(feasjump_state_build(&st, model, lb, ub, ignore, work));
    st.progress.budget = remaining;
    st.objective.step = search->objective.objective_step > 0.0 ? search->objective.objective_step
                                                                : 0.0;
    st.objective.bound = mip_objective_bound(search, 2);

    // 4. The start point.
    int32_t incumbent = 0;
    // An incumbent is copied as it stands, without the clamping below, and its flag makes the
    // first recomputation ask for a better objective value.
    if (const double *inc = mip_incumbent_x(search)) {
        std::memcpy(x.data(), inc, sizeof(double) * static_cast<size_t>(n));
        incumbent = 1;
    } else {
        const double *near = nullptr;
        mip_near_feasible_slot(search, worker, &near, nullptr, nullptr);
        if (near != nullptr) std::memcpy(x.data(), near, sizeof(double) * static_cast<size_t>(n));
        else lock_directed_point(model, x.data(), lb, ub, work);
        bool zero = true;
        for (int32_t j = 0; j < n; j++) {
            // The start values may lie outside the current bounds, and the moves are computed on
            // the assumption that x is within them.
            if (x[j] > ub[j]) x[j] = ub[j];
            else if (x[j] < lb[j]) x[j] = lb[j];
            if (std::fabs(x[j]) > 1e-10) zero = false;
        }
        charge(work, 4.0 * n);
        // An all-zero start turns on kick mode for the first moves, so that candidates without a
        // positive score can be accepted too.
        st.progress.kick = zero ? 1 : 0;
    }
    // 5.
    std::memcpy(best.data(), x.data(), sizeof(double) * static_cast<size_t>(n));
    charge(work, 0.5 * n);
    KSM_TRY(feasjump_recompute(model, &st, x.data(), &incumbent, 1, work));
    // The flag has been overwritten by the recomputation: it now says that all working rows hold
    // at the start, whether or not the point came from an incumbent.
    if (incumbent == 1) {
        st.objective.best = st.point.obj_value;
        st.progress.found = 1;
        st.progress.num_found++;
    }
    KSM_TRY(search_loop(&st, env, rng, timer, x.data(), best.data(), work));

    if (st.progress.found != 1) return 0;
    if (best_out != nullptr) *best_out = st.objective.best;
    bool ok = false;
    // Checks the stored point once more before submission, because a start point that satisfied
    // the working rows was stored without this test.
    KSM_TRY(point_within_tolerances(model, best.data(), &ok));
    if (!ok) return 0;
    return submit_heuristic_solution(node, worker, best.data(), st.objective.best,
                                     SOL_SRC_FEAS_JUMP, best_out, work);
}

// Tests whether the heuristic applies to the model and leaves the work to feasjump_search.
// best_out is set to 1e100 first, so that an early return with 0 reads as no solution.
int run_feasibility_jump(MipNode *node, MipWorker *worker, uint64_t *rng, Timer *timer,
                         double work_limit, double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        timer == nullptr || rng == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    // The working rows hold linear constraints and variable bounds only, so models with quadratic
    // or nonlinear constraints, bilinear terms, SOS or a nonlinear objective are left out: a point
    // could satisfy every working row and still violate them.
    if (model_has_q_or_nl_constraints(model) != 0 || d->num_bilinear > 0 ||
        model_has_nl_objective(model) != 0)
        return 0;
    if (d->num_sos > 0) return 0;
    if (env->pv.KEST_PAR_FEASJUMP == 0) return 0;
    if (d->num_constrs == 0 || d->num_vars == 0 || d->num_nzs == 0) return 0;
    if (env->pv.LazyConstraints != 0) return 0;
    const CutManager *cuts = search->parts.cut_manager;
    // Lazy constraints are not among the working rows either, so their presence rules the search
    // out for the same reason.
    if (cuts != nullptr && (cuts->lazy.list.count > 0 || cuts->model_lazy.list.count > 0))
        return 0;
    return feasjump_search(node, worker, rng, timer, work_limit, best_out, work);
}
