// Pendant blocks solved for both values of their link column
// (pendant_blocks.h).
#include "presolve/mip/pendant_blocks.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// In decide, two solutions closer than this count as one value and the column is fixed; a larger
// difference makes the column follow the link column instead.
constexpr double DIFF_TOL = 1e-10;
constexpr double OFFSET_LIMIT = 1e6;
constexpr double NODE_LIMIT = 500;
constexpr double WORK_PER_NZ = 1e5;
constexpr double TOP_LEVEL_WORK = 1e7;
constexpr double UNLIMITED_WORK_PER_NZ = 2e5;
// The status slot of a solve whose solution failed the tolerance test (as
// a numerical failure), and of a solve not made (the model only loaded).
constexpr int REJECTED = KSM_NUMERIC;
// Doubles as the starting value of both slots, so a second solve that was skipped can never be
// mistaken for an optimal or infeasible one.
constexpr int NOT_SOLVED = KSM_LOADED;

// Removal is recorded as a negative length. A column without entries (length 0) is therefore still
// active, and it can belong to a block through its quadratic terms alone.
bool active(const PresolveModel *pm, int32_t j) { return pm->col_len[j] >= 0; }

// A column that takes exactly two neighbouring integer values.
bool two_valued(const PresolveModel *pm, int32_t j) {
    // The comparison is exact and not tied to 0 and 1: bounds 3 and 4 qualify, 0 and 2 do not.
    // Without a type array every column counts as continuous and none qualifies.
    return pm->col_type != nullptr && pm->col_type[j] != 'C' && pm->col_ub[j] == pm->col_lb[j] + 1.0;
}

// Bounds at or beyond the environment's infinite bound become the API's infinity, so the sub-model
// treats them as absent rather than as large finite numbers. Smaller values pass through
// unchanged.
double finite_or(double v, double inf) {
    if (v >= inf) return KSM_INFINITY;
    if (v <= -inf) return -KSM_INFINITY;
    return v;
}

// The arrays of the block solve, reused from block to block.
struct BlockScratch {
    EnvArray<int32_t> colmap;  // per column: block position, k for I, -1 outside
    EnvArray<int32_t> rowmap;  // per row: 1 when listed, -1 otherwise
    EnvArray<int32_t> rows;    // the block's rows
    EnvArray<int32_t> cols;    // the block's live columns
    EnvArray<double> x0, x1;   // the two solutions, k + 1 entries each
    // obj, lb, ub and type are indexed by sub-model position and val runs along one row together
    // with ind, but mult and offset are indexed by model column, because presolve_substitute
    // receives them that way.
    EnvArray<double> obj, lb, ub, val, mult, offset;
    EnvArray<char> type;
    EnvArray<int32_t> ind, subst;
    EnvArray<int32_t> map;  // per column: I for a column to substitute, else -1
};

// The rows of the block and its link column: 0 with *link -1 when the
// block does not hang on exactly one outside column.
void block_rows(PresolveModel *pm, BlockScratch *S, int32_t k, int32_t *num_rows, int32_t *link,
                double *units) {
    *link = -1;
    *num_rows = 0;
    // The caller has entered the block's columns here but not the link column, which is how the
    // link is recognised as outside.
    int32_t *colmap = S->colmap.data();
    bool ok = true;
    // The first outside column becomes the link and later sightings of it change nothing; a
    // different one ends the scan. Outside columns met in the order 7, 7, 9 give link 7 and then
    // failure.
    auto outside = [&](int32_t c) {
        if (colmap[c] >= 0) return;
        if (*link < 0) *link = c;
        else if (*link != c) ok = false;
    };
    for (int32_t d = 0; d < k && ok; d++) {
        const int32_t j = S->cols[d];
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr && ok; e = e->next_in_col) {
            *units += 2.0;
            // Several columns of the block can share a row, so the mark makes sure that it is
            // listed and scanned once. The marks outlive this method; block_solve clears them
            // through the list of rows.
            if (e->column < 0 || S->rowmap[e->row] >= 0) continue;
            S->rowmap[e->row] = 1;
            S->rows[(*num_rows)++] = e->row;
            for (const PresolveNode *f = pm->row_head[e->row]; f != nullptr && ok; f = f->next_in_row) {
                *units += 2.0;
                if (f->column >= 0) outside(f->column);
            }
        }
        // A product in the objective ties two columns together just as a row does: a block column
        // multiplied by a second outside column could not be optimised for the link's value alone.
        if (pm->qobj.count != nullptr && pm->qobj.index != nullptr)
            for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j] && ok; p++)
                outside(pm->qobj.index[p]);
    }
    // num_rows keeps its value on failure, since the rows listed so far are marked in rowmap and
    // the caller needs the count to unmark them.
    if (!ok) *link = -1;
}

// The sub-model of the block with the link column at position k.
int build_block_model(PresolveModel *pm, Env *env, BlockScratch *S, int32_t k, int32_t num_rows,
                      int32_t link, Model **sub) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t *colmap = S->colmap.data();
    KSM_TRY(S->obj.resize(env, k + 1));
    KSM_TRY(S->lb.resize(env, k + 1));
    KSM_TRY(S->ub.resize(env, k + 1));
    KSM_TRY(S->type.resize(env, k + 1));
    for (int32_t d = 0; d <= k; d++) {
        // Positions 0 to k - 1 are the block's columns in search order and position k is the link,
        // matching colmap, which block_solve completes with the link before this call.
        const int32_t j = d < k ? S->cols[d] : link;
        S->obj[d] = pm->col_obj[j];
        S->lb[d] = finite_or(pm->col_lb[j], inf);
        S->ub[d] = finite_or(pm->col_ub[j], inf);
        S->type[d] = pm->col_type != nullptr ? pm->col_type[j] : 'C';
    }
    // Both solves fix I at an integer value, so its integrality holds
    // without the type; typed continuous, it leaves a continuous block a
    // continuous sub-model, which the continuous solvers take.
    S->type[k] = 'C';
    KSM_TRY(model_new_internal(env, sub, 1, "sub", k + 1, S->obj.data(), S->lb.data(),
                               S->ub.data(), S->type.data(), nullptr));
    Model *model = *sub;
    for (int32_t t = 0; t < num_rows; t++) {
        const int32_t r = S->rows[t];
        KSM_TRY(S->ind.resize(env, std::max(pm->row_len[r], 1)));
        KSM_TRY(S->val.resize(env, std::max(pm->row_len[r], 1)));
        int32_t len = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            // Entries with a negative column are dead and stay in the list, so they are skipped.
            // The length test keeps the writes inside ind and val, which are sized by row_len.
            if (e->column < 0 || len >= pm->row_len[r]) continue;
            // The position is never -1 here: block_rows has scanned every listed row and found no
            // live column other than the block's own and the link.
            S->ind[len] = colmap[e->column];
            S->val[len++] = e->value;
        }
        KSM_TRY(KSMaddconstr(model, len, S->ind.data(), S->val.data(), pm->row_sense[r],
                             pm->row_rhs[r], nullptr));
    }
    // 1/2 x'Hx over the block and its terms with I; the terms of I alone
    // are the same constant in both solves.
    for (int32_t d = 0; d < k; d++) {
        const int32_t j = S->cols[d];
        if (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) {
            const int pos = d;
            // The stored diagonal belongs to 1/2 x'Hx while the API takes the plain coefficient of
            // the product, so a diagonal of 6 is passed as 3 times x squared.
            const double half = 0.5 * pm->qobj.diag[j];
            KSM_TRY(KSMaddqpterms(model, 1, &pos, &pos, &half));
        }
        if (pm->qobj.count == nullptr || pm->qobj.index == nullptr) continue;
        for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++) {
            const int other = colmap[pm->qobj.index[p]];
            // A pair is taken only from its lower position, so one listed under both columns is
            // not added twice: positions 1 and 4 are added at d = 1 and skipped at d = 4. The link
            // has the highest position, k, so its products with the block are all taken from the
            // block's side.
            if (other <= d) continue;
            const int pos = d;
            KSM_TRY(KSMaddqpterms(model, 1, &pos, &other, &pm->qobj.value[p]));
        }
    }
    return model_update_apply(model);
}

// Prepares the sub-model's own environment: a work limit that scales with its nonzeros, a node
// limit, and zero gaps. The gaps matter because decide turns the solutions into fixings and
// substitutions, which a merely good solution would not justify. The sub-model must be built
// already, as its nonzero count is read here.
int setup_block_env(Model *sub, Env *env, const Timer *timer, const WorkCounter *counter) {
    Env *senv = sub->env;
    const double nz = double(sub->data->num_nzs);
    double work = WORK_PER_NZ * nz;
    const int32_t level = env->context.sub_solve_level;
    const double limit = timer != nullptr ? timer->limit : 0.0;
    // Only a top-level solve gets the extra allowance. With 100 nonzeros and no time limit (1e100)
    // the budget is 1e7 + 1e7 + 2e7 = 4e7; inside another sub-solve it is just 1e7. A null timer
    // counts as a limit of 0.
    if (level == 0)
        work += TOP_LEVEL_WORK + (limit >= 1e100 ? UNLIMITED_WORK_PER_NZ * nz : 0.2 * limit);
    KSM_TRY(setup_submip_env(senv, env, 0, NODE_LIMIT, work, 1e100, counter));
    // Written after the general setup so that the block solve ends up with the parent's level,
    // whatever the setup stored there.
    senv->context.sub_solve_level = level;
    // The parent's threads, no cutoff, the exact optimum, and a few of the
    // parent's presolve and search settings.
    const ParamValues &pp = env->pv;
    RunSettings run = run_settings_keep();
    run.job.threads = pp.Threads;
    // Chosen only for a continuous sub-model. Because the link is typed continuous, a block of
    // continuous columns qualifies even though its link is an integer column.
    if (!model_is_mip_like(sub)) run.lp.method = METHOD_DET_CONCURRENT;
    run.limit.cutoff = 1e100;
    run.limit.mip_gap = 0.0;
    run.limit.mip_gap_abs = 0.0;
    if (level == 0) run.mip.mip_cleanup = 2;
    run.pre.agg_fill = pp.AggFill;
    run.pre.pre_probe = pp.KEST_PAR_PREPROBE;
    run.mip.inf_proof = pp.KEST_PAR_INFPROOF;
    run.mip.degen_moves = pp.DegenMoves;
    run.limit.mip_lim = pp.KEST_PAR_MIPLIM;
    run_settings_apply(senv, &run, nullptr);
    return 0;
}

// The two solves: slot[t] receives the status with I at lb(I) + t
// (NOT_SOLVED when that solve was not made, REJECTED when its solution
// failed the tolerances), x0 and x1 the accepted solutions.
int solve_twice(Model *sub, Env *env, PresolveModel *pm, BlockScratch *S, int32_t k, double base,
                int slot[2]) {
    // Both slots are preset because the loop can leave before the second solve. As a result
    // slot[1] is optimal only if slot[0] is too and both x0 and x1 were accepted, which decide
    // relies on.
    slot[0] = slot[1] = NOT_SOLVED;
    KSM_TRY(S->x0.resize(env, k + 1));
    KSM_TRY(S->x1.resize(env, k + 1));
    for (int t = 0; t < 2; t++) {
        double *x = t == 0 ? S->x0.data() : S->x1.data();
        // Equal bounds pin the link at base for t = 0 and at base + 1 for t = 1. The rest of the
        // sub-model stays the same, so one model serves both solves.
        KSM_TRY(KSMsetdblattrelement(sub, "LB", k, base + t));
        KSM_TRY(KSMsetdblattrelement(sub, "UB", k, base + t));
        int status = SUBMODEL_NOT_RUN;
        KSM_TRY(submodel_optimize(sub, pm->work, &status));
        slot[t] = status;
        // Any other outcome ends the pair. After a first solve that is infeasible the second is
        // not needed, since only the upper value of the link is left; after an infeasible second
        // solve x0 still holds the first solution.
        if (status != KSM_OPTIMAL) return 0;
        int accepted = 0;
        KSM_TRY(submodel_read_solution(sub, env, k + 1, x, 1, 0, &accepted));
        work_counter_charge(pm->work, 2.0 * k);
        if (!accepted) {
            slot[t] = REJECTED;
            return 0;
        }
    }
    return 0;
}

// Removes the block's rows that are empty or hold I alone: both values
// of I satisfy them.
void clean_rows(PresolveModel *pm, const BlockScratch *S, int32_t num_rows, int32_t link) {
    // Runs after the reductions, when the lengths already reflect the fixed and substituted
    // columns. Rows that still hold some other column are left as they are.
    double units = 0.0;
    for (int32_t t = 0; t < num_rows; t++) {
        const int32_t r = S->rows[t];
        units += 3.0;
        if (pm->row_len[r] == 1) {
            // The single live entry has to be searched for, because dead entries remain linked in
            // the row's list.
            PresolveNode *live = nullptr;
            for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                if (e->column >= 0) {
                    live = e;
                    break;
                }
                units += 2.0;
            }
            if (live == nullptr || live->column != link) continue;
            // The entry is taken out of the column's count and marked dead, and the row's length
            // drops to 0, so that the test below retires the row together with those that were
            // empty already.
            pm->col_len[link]--;
            live->column = -1;
            pm->row_len[r] = 0;
            if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, link);
        }
        if (pm->row_len[r] == 0) {
            // A negative length marks the row as removed. It also keeps a later pass from counting
            // the row again, as only a length of exactly 0 gets here.
            pm->row_len[r] = -2;
            pm->counts.rows_removed++;
        }
    }
    work_counter_charge(pm->work, units);
}

// The decision from the two solves.
int decide(PresolveModel *pm, Env *env, BlockScratch *S, int32_t k, int32_t num_rows,
           int32_t link, const int slot[2], bool *changed) {
    *changed = false;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double base = pm->col_lb[link];
    // Both values of the link have an optimal block. The block meets the rest of the model only
    // through the link, so its best values depend on nothing else: each column may take its x0
    // value when the link is at base and its x1 value when it is at base + 1.
    if (slot[1] == KSM_OPTIMAL) {
        const double W = env->pv.KEST_PAR_AGGMULTLIMIT;
        // The link itself is tested first: if its recorded factors already lie outside 1/W to W,
        // the whole block is left alone.
        if (1.0 / W > pm->col_subst_min_factor[link] || W < pm->col_subst_max_factor[link])
            return 0;
        for (int32_t d = 0; d < k; d++) {
            const int32_t c = S->cols[d];
            const double diff = std::fabs(S->x1[d] - S->x0[d]);
            if (pm->col_len[c] <= 0 || diff <= DIFF_TOL) continue;
            // Substitution scales a column by the difference of its two values, so its recorded
            // factors times that difference must stay within 1/W to W. With W = 1000 and factors
            // of 1, a difference of 0.0001 is refused. The loop runs before any change, so a
            // refusal leaves the block untouched.
            if (1.0 / W > pm->col_subst_min_factor[c] * diff || W < pm->col_subst_max_factor[c] * diff ||
                std::fabs(S->x0[d] - diff * base) > OFFSET_LIMIT)
                return 0;
        }
        work_counter_charge(pm->work, 6.0 * k);
        KSM_TRY(S->subst.resize(env, std::max(k, 1)));
        int32_t count = 0;
        for (int32_t d = 0; d < k; d++) {
            const int32_t c = S->cols[d];
            const double x0 = S->x0[d], x1 = S->x1[d];
            if (std::fabs(x0 - x1) < DIFF_TOL) {
                // The midpoint lies between the two nearly equal values. If they straddle zero, as
                // -3e-11 and 4e-11 do, an exact 0 is used instead of a tiny remainder.
                const double value = (x0 < 0.0 && x1 > 0.0) || (x0 > 0.0 && x1 < 0.0) ? 0.0 : 0.5 * (x0 + x1);
                KSM_TRY(presolve_fix_col_with_q(env, pm, c, value, inf, 1));
                *changed = true;
            } else if ((pm->col_flags[c] & ~uint32_t(COLFLAG_QOBJ)) == 0) {
                // A column with any flag besides the quadratic one is not substituted. It stays in
                // the model as a column of its own, and the rows that hold it survive clean_rows.
                S->subst[count++] = c;
            }
        }
        work_counter_charge(pm->work, 4.0 * k);
        if (count > 0) {
            for (int32_t d = 0; d < k; d++) {
                const int32_t c = S->cols[d];
                const double m = S->x1[d] - S->x0[d];
                // The line through both solutions. With base 4, x0 = 2 and x1 = 5 the slope is 3
                // and the offset 2 - 3 * 4 = -10, which gives 2 at link value 4 and 5 at link
                // value 5.
                S->mult[c] = m;
                S->offset[c] = S->x0[d] - m * base;
            }
            // Only the columns listed in subst are mapped to the link, although mult and offset
            // were filled for the whole block.
            for (int32_t t = 0; t < count; t++) S->map[S->subst[t]] = link;
            int32_t done = 0;
            const int rc = presolve_substitute(pm, env, count, S->subst.data(), S->map.data(),
                                               S->mult.data(), S->offset.data(), 1, &done);
            // The map is kept all -1 between blocks.
            for (int32_t t = 0; t < count; t++) S->map[S->subst[t]] = -1;
            // The return code is looked at only after the map has been reset, so the reset happens
            // on failure as well.
            KSM_TRY(rc);
            // A substitution call that carried nothing out does not count as a change, and then
            // the rows are not cleaned on its account.
            if (done > 0) *changed = true;
        }
        if (*changed) clean_rows(pm, S, num_rows, link);
        return 0;
    }
    // The link cannot take its lower value, so it is fixed at the upper one. No solution for that
    // value exists at this point, so the block's columns stay in the model.
    if (slot[0] == KSM_INFEASIBLE) {
        *changed = true;
        return presolve_fix_col_with_q(env, pm, link, pm->col_ub[link], inf, 1);
    }
    if (slot[0] == KSM_OPTIMAL && slot[1] == KSM_INFEASIBLE) {
        *changed = true;
        // Only the lower value is possible, and x0 is the best block for it. The link and all
        // columns of the block are fixed, which settles the block completely.
        KSM_TRY(presolve_fix_col_with_q(env, pm, link, base, inf, 1));
        for (int32_t d = 0; d < k; d++)
            KSM_TRY(presolve_fix_col_with_q(env, pm, S->cols[d], S->x0[d], inf, 1));
        work_counter_charge(pm->work, 2.0 * k);
        clean_rows(pm, S, num_rows, link);
    }
    // Every other outcome, such as a solve stopped by a limit or a rejected solution, proves
    // nothing and leaves the model unchanged.
    return 0;
}

// Solves the block order[begin .. end) of the last search.
int block_solve(PresolveModel *pm, Env *env, Timer *timer, BlockScratch *S, const int32_t *order,
                int32_t begin, int32_t end) {
    const int32_t n = pm->num_cols;
    int32_t k = 0;
    for (int32_t p = begin; p < end; p++) {
        const int32_t j = order[p];
        // Earlier blocks of the same search may have fixed or substituted some of these columns,
        // since a block nested deeper is listed before the one that contains it.
        if (!active(pm, j)) continue;
        // Only quadratic objective terms and a branching priority are
        // carried through the sub-model.
        if (pm->col_flags[j] & ~uint32_t(COLFLAG_QOBJ | COLFLAG_KEEP)) return 0;
        S->cols[k++] = j;
    }
    // Integer division: with 10 columns a block may have at most 2, and with fewer than 4 columns
    // none is solved. Leaving here needs no cleanup, as neither map has been written yet.
    if (k == 0 || k > n / 4) return 0;
    for (int32_t d = 0; d < k; d++) S->colmap[S->cols[d]] = d;
    int32_t num_rows = 0, link = -1;
    double units = 0.0;
    Model *sub = nullptr;
    int slot[2] = {NOT_SOLVED, NOT_SOLVED};
    bool changed = false;
    int rc = 0;
    // The link is found from the live rows and not taken from the search, whose graph was built
    // before any block was reduced.
    block_rows(pm, S, k, &num_rows, &link, &units);
    work_counter_charge(pm->work, units);
    // The block must hang on one outside column, and that column must take
    // exactly two values: the two solves cover all it can take.
    if (link < 0 || !two_valued(pm, link) || (pm->col_flags[link] & COLFLAG_SEMICONT)) goto cleanup;
    S->colmap[link] = k;
    KSM_TRY_GOTO(build_block_model(pm, env, S, k, num_rows, link, &sub));
    KSM_TRY_GOTO(setup_block_env(sub, env, timer, pm->work));
    KSM_TRY_GOTO(solve_twice(sub, env, pm, S, k, pm->col_lb[link], slot));
    for (int32_t d = 0; d < k; d++) S->colmap[S->cols[d]] = -1;
    S->colmap[link] = -1;
    KSM_TRY_GOTO(decide(pm, env, S, k, num_rows, link, slot, &changed));
// Every path since the maps were first written ends here. Both must be back at -1 for the next
// block, and resetting an entry twice does no harm.
cleanup:
    for (int32_t d = 0; d < k; d++) S->colmap[S->cols[d]] = -1;
    if (link >= 0) S->colmap[link] = -1;
    for (int32_t t = 0; t < num_rows; t++) S->rowmap[S->rows[t]] = -1;
    model_destroy(&sub);
    return rc;
}

}  // namespace

// Builds the column graph as sorted adjacency lists in two counting passes. A row becomes a cycle
// through its columns, not a clique: that keeps them in one biconnected component with 2t entries
// for t columns instead of t(t - 1). Both outputs stay null when there are no edges; otherwise the
// caller owns them and frees them with env_free.
int presolve_block_graph_build(PresolveModel *pm, Env *env, int64_t **start_out,
                               int32_t **adj_out, WorkCounter *counter) {
    *start_out = nullptr;
    *adj_out = nullptr;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    const bool q = pm->qobj.count != nullptr && pm->qobj.index != nullptr;
    EnvArray<int64_t> start;
    EnvArray<int32_t> adj, first;
    KSM_TRY(start.reserve_zeroed(env, int64_t(n) + 2));
    double units = 0.0;
    // Degrees: each row of t >= 2 columns gives every column two cycle
    // neighbours; a quadratic pair one for each of its columns.
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 2) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            units += 2.0;
            if (e->column >= 0) start[e->column + 1] += 2;
        }
    }
    if (q)
        for (int32_t j = 0; j < n; j++) {
            units += 2.0;
            if (!active(pm, j)) continue;
            for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++) {
                const int32_t i = pm->qobj.index[p];
                if (i > j && active(pm, i)) {
                    start[j + 1]++;
                    start[i + 1]++;
                }
            }
        }
    // Turns the counts, stored one place to the right, into offsets: column j owns the entries
    // from start[j] up to start[j + 1].
    for (int32_t j = 0; j < n; j++) start[j + 1] += start[j];
    const int64_t edges = start[n];
    if (edges == 0) {
        work_counter_charge(counter, units);
        return 0;
    }
    KSM_TRY(adj.reserve(env, edges));
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) fill[j] = start[j];
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 2) continue;
        int32_t head = -1, prev = -1;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            units += 3.0;
            const int32_t c = e->column;
            if (c < 0) continue;
            if (prev < 0) {
                head = c;
            } else {
                adj[fill[prev]++] = c;
                adj[fill[c]++] = prev;
            }
            prev = c;
        }
        // The closing edge of the cycle.
        if (prev >= 0 && head >= 0) {
            // A row of columns 3, 5, 8 gives 3-5, 5-8 and here 8-3, two entries per column as
            // counted above. A row of two columns gives the same edge twice, and one with a single
            // live entry a self-loop; the compaction drops both extras.
            adj[fill[prev]++] = head;
            adj[fill[head]++] = prev;
        }
    }
    if (q)
        for (int32_t j = 0; j < n; j++) {
            if (!active(pm, j)) continue;
            for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++) {
                const int32_t i = pm->qobj.index[p];
                units += 2.0;
                if (i > j && active(pm, i)) {
                    adj[fill[j]++] = i;
                    adj[fill[i]++] = j;
                }
            }
        }
    // Sorted, duplicates and self-loops dropped, compacted in place.
    int64_t out = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = start[j], e = start[j + 1];
        std::sort(adj.data() + b, adj.data() + e);
        // Safe to overwrite, because b and e have been read and out never passes b. The next
        // column still finds its old offset in start[j + 1].
        start[j] = out;
        int32_t last = -1;
        for (int64_t p = b; p < e; p++) {
            const int32_t i = adj[p];
            if (i == last || i == j) continue;
            adj[out++] = i;
            last = i;
        }
        units += 4.0 * double(e - b) + 4.0;
    }
    start[n] = out;
    work_counter_charge(counter, units);
    if (out == 0) return 0;
    *start_out = start.release();
    *adj_out = adj.release();
    return 0;
}

// Searches one connected component iteratively and records the blocks that hang below a two-valued
// column. order lists columns by discovery, so the subtree of v is the contiguous range from
// disc[v] to the count when v finishes. disc and low are -1 again on return, while parent stays
// set, which tells the caller which columns have been visited.
int32_t presolve_block_dfs(const PresolveModel *pm, const int64_t *start, const int32_t *adj,
                           int32_t root, BlockSearch *S, WorkCounter *counter) {
    const int32_t n = pm->num_cols;
    double units = 0.0;
    int32_t count = 0, top = 0;
    S->num_blocks = 0;
    // n is no column index, so the root counts as visited yet no neighbour is ever taken for its
    // parent.
    S->parent[root] = n;
    S->disc[root] = S->low[root] = 0;
    S->order[count++] = root;
    S->stack[top++] = root;
    S->next[root] = start[root];
    while (top > 0) {
        const int32_t v = S->stack[top - 1];
        if (S->next[v] < start[v + 1]) {
            const int32_t e = adj[S->next[v]++];
            units += 5.0;
            if (S->parent[e] < 0) {
                S->parent[e] = v;
                S->disc[e] = S->low[e] = count;
                S->order[count++] = e;
                S->next[e] = start[e];
                S->stack[top++] = e;
            } else if (e != S->parent[v] && S->disc[e] >= 0 && S->disc[e] < S->low[v]) {
                S->low[v] = S->disc[e];
            }
            continue;
        }
        // v is finished: test it as a child of its parent.
        top--;
        units += 14.0;
        if (top == 0) break;
        const int32_t u = S->stack[top - 1];
        // Nothing in v's subtree reaches above u, so u separates it from the rest. On a path 0-1-2
        // searched from 0, finishing 2 gives low 2 >= disc 1 and the block {2} below column 1;
        // finishing 1 gives none, as its parent is the root.
        if (S->low[v] >= S->disc[u] && u != root && two_valued(pm, u)) {
            S->block_begin[S->num_blocks] = S->disc[v];
            S->block_end[S->num_blocks] = count;
            S->num_blocks++;
        }
        S->low[u] = std::min(S->low[u], S->low[v]);
    }
    for (int32_t p = 0; p < count; p++) S->disc[S->order[p]] = S->low[S->order[p]] = -1;
    units += 3.0 * count;
    work_counter_charge(counter, units);
    return count;
}

// Builds the graph once, searches each component and solves its blocks as they are found. Special
// constraints and nonlinear parts end the attempt at once: neither the graph nor the sub-model
// represents them, so a block could be tied to other columns unnoticed.
int presolve_biconnected_blocks(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm->sos.count > pm->counts.sos_removed || pm->pwl.num_cols > 0 || pm->qc.count > 0 ||
        pm->gencon.count > 0 || pm->nl.num_funcs > 0 || pm->nl.graph != nullptr ||
        pm->nl.store != nullptr || pm->arr.mode != 0 || pm->col_flags == nullptr)
        return 0;
    const int32_t n = pm->num_cols;
    if (n == 0) return 0;
    int64_t *start = nullptr;
    int32_t *adj = nullptr;
    KSM_TRY(presolve_block_graph_build(pm, env, &start, &adj, pm->work));
    if (start == nullptr) return 0;
    // Everything with an initialiser is declared before the first jump to cleanup, which C++ does
    // not allow to cross an initialisation.
    EnvArray<int32_t> parent, disc, low, order, stack, block_begin, block_end;
    EnvArray<int64_t> next;
    BlockScratch S;
    BlockSearch search{};
    PresolveTick tick = presolve_tick_start(pm);
    int rc = 0;
    KSM_TRY_GOTO(parent.reserve(env, n));
    KSM_TRY_GOTO(disc.reserve(env, n));
    KSM_TRY_GOTO(low.reserve(env, n));
    KSM_TRY_GOTO(order.reserve(env, n));
    KSM_TRY_GOTO(stack.reserve(env, n));
    KSM_TRY_GOTO(next.reserve(env, n));
    KSM_TRY_GOTO(block_begin.reserve(env, n));
    KSM_TRY_GOTO(block_end.reserve(env, n));
    KSM_TRY_GOTO(S.colmap.reserve(env, n));
    KSM_TRY_GOTO(S.map.reserve(env, n));
    KSM_TRY_GOTO(S.mult.reserve(env, n));
    KSM_TRY_GOTO(S.offset.reserve(env, n));
    KSM_TRY_GOTO(S.cols.reserve(env, n));
    KSM_TRY_GOTO(S.rowmap.reserve(env, std::max(pm->num_rows, 1)));
    KSM_TRY_GOTO(S.rows.reserve(env, std::max(pm->num_rows, 1)));
    for (int32_t j = 0; j < n; j++) {
        parent[j] = disc[j] = low[j] = -1;
        S.colmap[j] = S.map[j] = -1;
    }
    for (int32_t r = 0; r < pm->num_rows; r++) S.rowmap[r] = -1;
    search = BlockSearch{parent.data(), disc.data(),        low.data(),       order.data(),
                         stack.data(),  next.data(),        block_begin.data(), block_end.data(),
                         0};
    for (int32_t h = 0; h < n; h++) {
        // Columns without neighbours, removed columns and those reached from an earlier root are
        // passed over, so each component is searched once.
        if (start[h + 1] == start[h] || !active(pm, h) || parent[h] >= 0) continue;
        presolve_block_dfs(pm, start, adj, h, &search, pm->work);
        for (int32_t b = 0; b < search.num_blocks; b++) {
            KSM_TRY_GOTO(block_solve(pm, env, timer, &S, order.data(), block_begin[b], block_end[b]));
            // Reaching the limit is not an error: rc stays 0 and the reductions made so far are
            // kept.
            if (timer != nullptr && timer_limit_reached(timer, pm->work)) goto cleanup;
        }
        KSM_TRY_GOTO(presolve_tick(env, pm, &tick));
        if (tick.spent) goto cleanup;
    }
cleanup:
    env_free(env, start);
    env_free(env, adj);
    return rc;
}
