// The MIP separation sub-model (see the header).  Rows are read in their
// '<' form (a '>' row stored unnegated is multiplied by -1); the
// multiplier of an equality row is free in [-1, 1].
#include "cuts/sepmip_cuts.h"

#include <cmath>
#include <cstdint>

#include "cuts/cover_cuts.h"
#include "cuts/separator_rows.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Column classes, in the order they are tested.
enum SepmipClass : int8_t {
    // The numeric order is part of the logic: enters() accepts every class from SEPMIP_FREE on, so
    // a new class placed after it would get a row in the sub-model.
    SEPMIP_AT_LOWER,
    SEPMIP_AT_UPPER,
    SEPMIP_FRACTIONAL,
    SEPMIP_LINKED,
    SEPMIP_FREE,
    SEPMIP_BOXED,
    SEPMIP_LOWER_BOUNDED,
    SEPMIP_UPPER_BOUNDED,
};

// Numerical zero for multipliers and aggregated coefficients, used both when the sub-model is
// built and when a solution of it is read back.
constexpr double kTiny = 1e-10;
// The assignment has to break the aggregated row by at least this much in the sub-model. The scale
// is fixed because the multipliers are bounded by 1 in absolute value.
constexpr double kViolation = 0.001;
// A cover is violated at x when its members' distances from their cover values sum to less than 1;
// this stays slightly below. Two binaries at 0.9 and 0.8 that are both set to 1 give 0.1 + 0.2 =
// 0.3, and x1 + x2 <= 1 is then exceeded by 0.7.
constexpr double kCutObjective = 0.999;

// True for the columns whose aggregated coefficient the sub-model must control. Binaries at a
// bound stay out because they may keep any coefficient, and linked columns because read_cut moves
// theirs to the binary.
bool enters(int8_t c) { return c >= SEPMIP_FREE || c == SEPMIP_FRACTIONAL; }

// What the sub-model is built from and read back with.
struct SepmipData {
    Env *env = nullptr;
    const ModelData *d = nullptr;
    const char *types = nullptr;
    const double *x = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    int32_t n = 0, m = 0;
    EnvArray<int8_t> cls;        // per column
    EnvArray<int32_t> entering;  // per column: entering index, -1 none
    // One array serves two numberings, since a column has one class: f counts the fractional
    // binaries and q the boxed columns, both in column order.
    EnvArray<int32_t> block;     // per column: index among the fractional binaries / boxed columns
    EnvArray<int32_t> linked;    // per column: the binary switching it off, -1 none
    EnvArray<int32_t> used;      // per row: used-row index, -1 unused
    EnvArray<int32_t> row_count; // per row: entering columns
    EnvArray<double> sign;       // per row: 1, or -1 for a '>' row stored unnegated
    EnvArray<double> shifted;    // per row: shifted right-hand side
    // Filled by the implication query; at zero read_cut skips the step for linked columns.
    int32_t pairs = 0;
    // Used rows, boxed columns, fractional binaries and entering columns, in that order. They fix
    // the layout of the sub-model's variables and rows.
    int32_t r = 0, q = 0, f = 0, e = 0;
    int32_t vars = 0;
};

// Entry k of the matrix in the '<' form of its row. It needs s.sign, so classify fills the signs
// before its column loop.
double coef(const SepmipData &s, int64_t k) { return s.sign[s.d->matrix.row_ind[k]] * s.d->matrix.coef[k]; }

// Steps 2 to 4 of the build: classes, shifted right-hand sides, used rows.
int classify(SepmipData &s, const ImplicationStore *store, WorkCounter *work) {
    const int32_t n = s.n, m = s.m;
    const ModelData *d = s.d;
    Env *env = s.env;
    KSM_TRY(s.cls.reserve(env, n + 1));
    KSM_TRY(s.entering.reserve(env, n + 1));
    KSM_TRY(s.block.reserve(env, n + 1));
    KSM_TRY(s.linked.reserve(env, n + 1));
    KSM_TRY(s.used.reserve(env, m + 1));
    KSM_TRY(s.row_count.reserve_zeroed(env, m + 1));
    KSM_TRY(s.sign.reserve(env, m + 1));
    KSM_TRY(s.shifted.reserve(env, m + 1));
    // The default has to be in place before the query, which is skipped when the search has no
    // implication store.
    for (int32_t j = 0; j < n; j++) s.linked[j] = -1;
    if (store != nullptr) vub_pairs_at_zero(store, s.x, nullptr, s.linked.data(), n, &s.pairs, work);
    for (int32_t i = 0; i < m; i++) {
        s.sign[i] = model_row_le_sign(d, i);
        s.shifted[i] = s.sign[i] * d->lin.rhs[i];
    }
    const double tau = env->pv.IntFeasTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t j = 0; j < n; j++) {
        const double l = s.lb[j], u = s.ub[j], v = s.x[j];
        int8_t c;
        // Binaries are tested first, so a binary is never classed as linked, whatever linked[j]
        // holds. With a tolerance of 1e-5, a value of 0.999995 counts as at its upper bound and
        // 0.99 as fractional.
        if (s.types[j] == 'B') {
            c = v < tau ? SEPMIP_AT_LOWER : v > 1.0 - tau ? SEPMIP_AT_UPPER : SEPMIP_FRACTIONAL;
        } else if (s.linked[j] >= 0) {
            c = SEPMIP_LINKED;
        } else if (l <= -inf && u >= inf) {
            c = SEPMIP_FREE;
        } else if (l > -inf && u < inf) {
            c = SEPMIP_BOXED;
        } else if (l > -inf) {
            c = SEPMIP_LOWER_BOUNDED;
        } else {
            c = SEPMIP_UPPER_BOUNDED;
        }
        s.cls[j] = c;
        s.entering[j] = -1;
        s.block[j] = -1;
        // The shift is the bound at which the column's term will be dropped. Fractional, linked
        // and free columns keep a shift of zero and leave the right-hand sides alone.
        double shift = 0.0;
        if (c == SEPMIP_AT_UPPER || c == SEPMIP_UPPER_BOUNDED) shift = u;
        else if (c == SEPMIP_AT_LOWER || c == SEPMIP_BOXED || c == SEPMIP_LOWER_BOUNDED) shift = l;
        const int64_t b = d->matrix.col_beg[j];
        const int32_t len = d->matrix.col_len[j];
        // Moves the fixed part of the column to the right. For 2x + 3y <= 10 with y boxed in [1,
        // 4] the shifted side is 10 - 3 = 7; the width 4 - 1 enters later through the multiplier
        // of y's upper bound.
        if (shift != 0.0)
            for (int64_t k = b; k < b + len; k++) s.shifted[d->matrix.row_ind[k]] -= coef(s, k) * shift;
        if (c == SEPMIP_FRACTIONAL) s.block[j] = s.f++;
        if (c == SEPMIP_BOXED) s.block[j] = s.q++;
        if (enters(c)) {
            s.entering[j] = s.e++;
            // Counts the entering columns of each row; the count decides below which rows receive
            // a multiplier.
            for (int64_t k = b; k < b + len; k++) s.row_count[d->matrix.row_ind[k]]++;
        }
        work_counter_charge(work, 4.0 + 2.0 * len);
    }
    // A row without an entering column gets no variable, and read_cut gives it multiplier zero. In
    // turn, every row met in an entering column has an index of at least 0.
    for (int32_t i = 0; i < m; i++) s.used[i] = s.row_count[i] > 0 ? s.r++ : -1;
    // Layout: r row multipliers, q upper-bound multipliers, then six blocks of f variables. With r
    // = 4, q = 2 and f = 3 there are 24 variables, and z1 of the second binary (b = 3, k = 1) is
    // number 4 + 2 + 9 + 1 = 16.
    s.vars = s.r + s.q + 6 * s.f;
    return 0;
}

// Variable index of block b (0 alpha .. 5 z3) of the k-th fractional binary.
int32_t var_of(const SepmipData &s, int32_t b, int32_t k) { return s.r + s.q + b * s.f + k; }

// Steps 6 and 7: the model "sepmip" in a private copy of the search's
// environment.
int build_model(SepmipData &s, Model **out, WorkCounter *work) {
    const ModelData *d = s.d;
    Env *env = s.env;
    const int32_t nv = s.vars;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    EnvArray<double> obj, lo, hi;
    EnvArray<char> vtype;
    KSM_TRY(obj.reserve(env, nv));
    KSM_TRY(lo.reserve(env, nv));
    KSM_TRY(hi.reserve(env, nv));
    KSM_TRY(vtype.reserve(env, nv));
    // A continuous variable in [0, 1] is the default and already right for inequality rows and
    // boxed columns; the loops below change only the others.
    for (int32_t t = 0; t < nv; t++) {
        obj[t] = 0.0;
        lo[t] = 0.0;
        hi[t] = 1.0;
        vtype[t] = 'C';
    }
    for (int32_t i = 0; i < s.m; i++)
        if (s.used[i] >= 0 && d->lin.sense[i] == '=') lo[s.used[i]] = -1.0;
    for (int32_t j = 0; j < s.n; j++) {
        if (s.cls[j] != SEPMIP_FRACTIONAL) continue;
        const int32_t k = s.block[j];
        // alpha is the aggregated coefficient of the binary and may take either sign. beta and
        // gamma keep their lower bound of zero and only lose the upper one.
        lo[var_of(s, 0, k)] = -inf;
        hi[var_of(s, 0, k)] = inf;
        hi[var_of(s, 1, k)] = inf;
        hi[var_of(s, 2, k)] = inf;
        for (int32_t b = 3; b < 6; b++) vtype[var_of(s, b, k)] = 'B';
        // Setting the binary to 1 costs 1 - x through z1, and holding a binary of negative
        // coefficient at 0 costs x through z3. z2 costs nothing: it leaves such a binary at 1 and
        // charges its coefficient to the violation row.
        obj[var_of(s, 3, k)] = 1.0 - s.x[j];
        obj[var_of(s, 5, k)] = s.x[j];
    }
    KSM_TRY(model_new_internal(env, out, 0, "sepmip", nv, obj.data(), lo.data(), hi.data(),
                               vtype.data(), nullptr));

    const int32_t cons = s.e + 7 * s.f + 1;
    int64_t nnz = 0;
    for (int32_t j = 0; j < s.n; j++)
        if (enters(s.cls[j])) nnz += d->matrix.col_len[j] + 1;
    // An upper bound, not the exact count: the seven rows of one binary hold 3 + 3 + 2 + 3 + 3 + 2
    // + 3 = 19 entries where 22 are counted. The number really written is pos.
    nnz += s.r + s.q + 2 * s.f + 22 * s.f;
    if (nnz > 2000000000) return 0;
    EnvArray<int> beg, ind;
    EnvArray<double> val, rhs;
    EnvArray<char> sense;
    KSM_TRY(beg.reserve(env, cons + 1));
    KSM_TRY(ind.reserve(env, nnz + 1));
    KSM_TRY(val.reserve(env, nnz + 1));
    KSM_TRY(rhs.reserve(env, cons));
    KSM_TRY(sense.reserve(env, cons));
    int32_t row = 0;
    int pos = 0;
    auto put = [&](int32_t var, double value) {
        ind[pos] = var;
        val[pos] = value;
        pos++;
    };
    // Ends the row whose entries were put since the last close. It writes beg[row + 1], which is
    // why beg has one element more than there are rows.
    auto close = [&](char sn, double rh) {
        sense[row] = sn;
        rhs[row] = rh;
        row++;
        beg[row] = pos;
    };
    beg[0] = 0;
    // 1. One row per entering column.
    for (int32_t j = 0; j < s.n; j++) {
        const int8_t c = s.cls[j];
        if (!enters(c)) continue;
        // The sign turns each condition into a '<' or '=' row. An upper-bounded column needs an
        // aggregated coefficient <= 0 and a lower-bounded one >= 0, so the latter is written
        // negated.
        const double sj = c == SEPMIP_FRACTIONAL || c == SEPMIP_UPPER_BOUNDED ? 1.0 : -1.0;
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++)
            put(s.used[d->matrix.row_ind[k]], sj * coef(s, k));
        if (c == SEPMIP_FRACTIONAL) {
            // Defines alpha as the aggregated coefficient, so it is tied to the row multipliers by
            // an equation.
            put(var_of(s, 0, s.block[j]), -1.0);
            close('=', 0.0);
        } else if (c == SEPMIP_FREE) {
            // A free column has no bound to be dropped at, so its coefficient must cancel.
            close('=', 0.0);
        } else if (c == SEPMIP_BOXED) {
            // A boxed column may have a negative coefficient if its upper-bound multiplier makes
            // up for it: coefficient plus multiplier must be >= 0.
            put(s.r + s.block[j], -1.0);
            close('<', 0.0);
        } else {
            close('<', 0.0);
        }
    }
    // 2. The violation row.
    for (int32_t i = 0; i < s.m; i++)
        if (s.used[i] >= 0 && std::fabs(s.shifted[i]) > kTiny) put(s.used[i], s.shifted[i]);
    // Adding v times the upper bound and then dropping the term at the lower bound raises the
    // right-hand side by v (ub - lb).
    for (int32_t j = 0; j < s.n; j++)
        if (s.cls[j] == SEPMIP_BOXED) put(s.r + s.block[j], s.ub[j] - s.lb[j]);
    for (int32_t k = 0; k < s.f; k++) put(var_of(s, 1, k), -1.0);
    for (int32_t k = 0; k < s.f; k++) put(var_of(s, 2, k), 1.0);
    close('<', -kViolation);
    // 3. Seven rows per fractional binary: z1 = 1 makes beta = alpha >= 0,
    // z2 = 1 makes gamma = -alpha >= 0, and a negative alpha needs z2 or z3.
    for (int32_t j = 0; j < s.n; j++) {
        if (s.cls[j] != SEPMIP_FRACTIONAL) continue;
        const int32_t k = s.block[j];
        // With multipliers in [-1, 1], |alpha| is at most the sum of the column's absolute
        // coefficients. Coefficients 3 and -2 give |alpha| <= 5 and M = 6, so a row whose z is 0
        // does not bind alpha. Wider multiplier bounds would need a larger M.
        double M = 1.0;
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t t = b; t < b + d->matrix.col_len[j]; t++) M += std::fabs(s.d->matrix.coef[t]);
        const int32_t a = var_of(s, 0, k), be = var_of(s, 1, k), g = var_of(s, 2, k);
        const int32_t z1 = var_of(s, 3, k), z2 = var_of(s, 4, k), z3 = var_of(s, 5, k);
        put(a, -1.0), put(be, 1.0), put(z1, M), close('<', M);
        put(a, 1.0), put(be, -1.0), put(z1, M), close('<', M);
        // With z1 = 0 beta is forced to zero, so a binary counts towards the violation only when
        // its cost in the objective is paid.
        put(be, 1.0), put(z1, -M), close('<', 0.0);
        put(a, 1.0), put(g, 1.0), put(z2, M), close('<', M);
        put(a, -1.0), put(g, -1.0), put(z2, M), close('<', M);
        put(g, 1.0), put(z2, -M), close('<', 0.0);
        // Without this row a negative alpha could be left out of the violation row for free, and
        // the assignment would look more violating than it is.
        put(a, -1.0), put(z2, -M), put(z3, -M), close('<', 0.0);
    }
    work_counter_charge(work, 2.0 * double(pos) + cons);
    KSM_TRY(KSMaddconstrs(*out, row, pos, beg.data(), ind.data(), val.data(), sense.data(),
                          rhs.data(), nullptr));
    return model_update_apply(*out);
}

// The environment of the sub-model: a quiet sub-MIP environment with its
// work and iteration budgets, stopping at every solution it finds.
int prepare_env(MipNode *node, Model *sub, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *parent = search->header.env;
    Env *env = sub->env;
    // The sub-model may spend a fifth of the work the search's timers have gathered so far, and
    // below a fifth of its iterations.
    const double budget = 0.2 * mip_timer_sum(search, -1, work);
    KSM_TRY(setup_submip_env(env, parent, 0, double(parent->pv.SubMIPNodes), budget, 1e100, work));
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    run.mip.mip_sep_cuts = 0;
    run.limit.feasibility_tol = 1e-8;
    run.limit.optimality_tol = 1e-8;
    // The starting point for solve_to_next_solution, which raises the limit by one before each
    // solve: 1, 2, 3 and so on.
    run.limit.solution_limit = 0;
    run.limit.iteration_limit = 0.2 * mip_total_iterations(search);
    run_settings_apply(env, &run, nullptr);
    env->context.lp_cutoff = 1e100;
    if (node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(search->header.model, sub));
    return 0;
}

// The read-off arrays of one call.
struct ReadArrays {
    EnvArray<double> w;       // the sub-model's solution
    EnvArray<double> mult;    // per row
    EnvArray<double> c;       // per column: aggregated coefficient
    EnvArray<int32_t> cand;   // candidate binaries
    // Zero between two solutions: reserved zeroed, and reset by read_cut for the candidates it
    // touched.
    EnvArray<int32_t> flag;   // per column: complemented
    EnvArray<double> xp;      // per column: complemented point value
    EnvArray<double> weight;  // per column: |reduced cost|, null without them
    EnvArray<int32_t> s1, s2, cut_ind;
    EnvArray<double> cut_val;
};

int reserve_read(const SepmipData &s, const double *reduced_costs, ReadArrays *a) {
    Env *env = s.env;
    // The extra element keeps every length positive.
    const int64_t n = s.n + 1;
    KSM_TRY(a->w.reserve(env, s.vars + 1));
    KSM_TRY(a->mult.reserve(env, s.m + 1));
    KSM_TRY(a->c.reserve(env, n));
    KSM_TRY(a->cand.reserve(env, n));
    KSM_TRY(a->flag.reserve_zeroed(env, n));
    KSM_TRY(a->xp.reserve(env, n));
    KSM_TRY(a->s1.reserve(env, n));
    KSM_TRY(a->s2.reserve(env, n));
    KSM_TRY(a->cut_ind.reserve(env, n));
    KSM_TRY(a->cut_val.reserve(env, n));
    if (reduced_costs != nullptr) {
        KSM_TRY(a->weight.reserve(env, n));
        for (int32_t j = 0; j < s.n; j++) a->weight[j] = std::fabs(reduced_costs[j]);
    }
    return 0;
}

// Reads one solution of the sub-model into a knapsack over the binaries
// and hands its lifted cover to the node's pool.  A solution that breaks
// a sign condition gives nothing.
int read_cut(MipNode *node, const SepmipData &s, Model *sub, ReadArrays *a, int32_t *count,
             WorkCounter *work) {
    const ModelData *d = s.d;
    KSM_TRY(KSMgetdblattrarray(sub, "X", 0, s.vars, a->w.data()));
    const double *w = a->w.data();
    double *c = a->c.data();
    double t = 0.0;
    // 2. Row multipliers: an inequality row needs a non-negative one.
    for (int32_t i = 0; i < s.m; i++) {
        // Every row gets a value, so the column sums below can run over the whole matrix without
        // asking which rows are used.
        a->mult[i] = 0.0;
        if (s.used[i] < 0) continue;
        const double u = w[s.used[i]];
        if (d->lin.sense[i] == '=') {
            if (std::fabs(u) <= kTiny) continue;
        } else if (u < -kTiny) {
            // A negative multiplier would turn the inequality round, so the whole solution is
            // given up.
            return 0;
        }
        a->mult[i] = u;
        // Uses the row's own right-hand side, not the shifted one: the bounds are taken off one by
        // one below, each after its sign check.
        t += u * s.sign[i] * d->lin.rhs[i];
    }
    for (int32_t j = 0; j < s.n; j++) {
        double sum = 0.0;
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++)
            sum += a->mult[d->matrix.row_ind[k]] * coef(s, k);
        // The coefficient is recomputed from the search's matrix; the sub-model's alpha is not
        // read, so its rounding does not reach the cut.
        c[j] = sum;
    }
    work_counter_charge(work, 2.0 * double(d->num_nzs) + s.m + s.n);
    // 3. Upper-bound multipliers of the boxed columns.
    for (int32_t j = 0; j < s.n; j++) {
        if (s.cls[j] != SEPMIP_BOXED) continue;
        const double v = w[s.r + s.block[j]];
        if (v < -kTiny) return 0;
        if (v > 0.0) {
            // Adds v times the row x_j <= ub. With c = -3, v = 3 and ub = 4 the coefficient
            // becomes 0 and the right-hand side grows by 12.
            c[j] += v;
            t += v * s.ub[j];
        }
    }
    // 4. A negative coefficient of a switched-off column moves to its binary.
    if (s.pairs > 0)
        for (int32_t j = 0; j < s.n; j++) {
            if (s.cls[j] != SEPMIP_LINKED) continue;
            // The column is at most ub times its binary, so c x_j >= c ub times the binary when c
            // < 0: c = -2 and ub = 5 add -10 to the binary. This must come before the next loop,
            // which treats the binaries' coefficients as final.
            if (c[j] < -kTiny) c[s.linked[j]] += c[j] * s.ub[j];
            c[j] = 0.0;
        }
    // 5. Drop the non-binary terms at their bounds.
    double S = 0.0, R = 0.0;
    int32_t nc = 0, k = 0;
    for (int32_t j = 0; j < s.n; j++) {
        const int8_t cl = s.cls[j];
        // Repeats the numbering of classify, so the counter must advance even for a column that
        // the next test skips.
        const int32_t kk = cl == SEPMIP_FRACTIONAL ? k++ : -1;
        if (std::fabs(c[j]) < kTiny) {
            c[j] = 0.0;
            continue;
        }
        // A coefficient left on a free column cannot be dropped at any bound, so there is no cut.
        if (cl == SEPMIP_FREE) return 0;
        if (cl == SEPMIP_UPPER_BOUNDED) {
            if (c[j] > kTiny) return 0;
            // For c < 0 the term is at least c ub. With c = -2 and ub = 3, -2x >= -6, and dropping
            // the term raises the right-hand side by 6.
            if (c[j] < 0.0) t -= c[j] * s.ub[j];
            c[j] = 0.0;
        } else if (s.types[j] == 'B') {
            if (cl == SEPMIP_FRACTIONAL) {
                // S sums the coefficients of the binaries the assignment pays for. For a negative
                // one held at 0 the same amount also enters R, so the two cancel and it
                // contributes nothing.
                if (w[var_of(s, 3, kk)] > 0.99 || w[var_of(s, 5, kk)] > 0.99) S += std::fabs(c[j]);
                R -= std::fmin(c[j], 0.0);
            } else if (cl == SEPMIP_AT_UPPER) {
                // A binary at its upper bound counts at 1, so its coefficient moves to the right
                // with its sign changed.
                R -= c[j];
            }
            a->cand[nc++] = j;
        } else {
            // Boxed and lower-bounded columns end here. Their term is at least c lb only when c >=
            // 0.
            if (c[j] < -kTiny) return 0;
            t -= c[j] * s.lb[j];
            c[j] = 0.0;
        }
    }
    work_counter_charge(work, 3.0 * s.n);
    // 6.
    if (R + t + 0.0001 > S || nc == 0) return 0;
    // 7. Complement to positive weights.
    t += 9.999999999999999e-05;
    for (int32_t p = 0; p < nc; p++) {
        const int32_t j = a->cand[p];
        if (c[j] > 0.0) {
            a->flag[j] = 0;
            a->xp[j] = s.x[j];
        } else {
            // c x = c + |c| (1 - x), so the constant c goes to the right: -4x <= -1 becomes 4(1 -
            // x) <= 3.
            a->flag[j] = 1;
            a->xp[j] = 1.0 - s.x[j];
            t -= c[j];
            c[j] = -c[j];
        }
    }
    // 8.
    const Env *env = s.env;
    const CoverKnapsack knapsack{.size_hint = s.n,
                                 .n = nc,
                                 .cols = a->cand.data(),
                                 .weight = c,
                                 .cap = t,
                                 .complemented = a->flag.data(),
                                 .xprime = a->xp.data(),
                                 .sort_key = a->weight.data(),
                                 .feas_tol = env->pv.FeasibilityTol,
                                 .int_tol = env->pv.IntFeasTol};
    CoverCutBuffer cut{.ind = a->cut_ind.data(),
                       .val = a->cut_val.data(),
                       .scratch1 = a->s1.data(),
                       .scratch2 = a->s2.data()};
    int rc = cover_lift_knapsack(s.env, &knapsack, &cut, work);
    // Done before the return code is looked at, so the flags are zero again also after an error.
    for (int32_t p = 0; p < nc; p++) a->flag[a->cand[p]] = 0;
    KSM_TRY(rc);
    const int32_t len = cut.count;
    const double rhs = cut.rhs;
    if (len <= 0) return 0;
    int added = 0;
    const CutOffer offer{.len = len, .ind = a->cut_ind.data(), .val = a->cut_val.data(),
                         .sense = '<', .rhs = rhs, .type = CUT_COVER, .rank = 1};
    // No node is passed as the place where the cut holds, unlike the sub-search cuts: the bounds
    // used here are the search's global ones in root rounds.
    KSM_TRY(add_ranked_cut_to_pool(node, nullptr, &offer, &added, work));
    if (added != 0) (*count)++;
    return 0;
}

// Solves the sub-model, or continues it, up to one solution more than its
// solution limit allowed so far.
int solve_to_next_solution(Model *sub, WorkCounter *work, int *status) {
    RunSettings run = run_settings_keep();
    // Reads the limit now in the sub-model's environment, so each call allows one solution more
    // and the solve goes on from the last one.
    run.limit.solution_limit = sub->env->pv.SolutionLimit + 1;
    run_settings_apply(sub->env, &run, nullptr);
    return submodel_optimize(sub, work, status);
}

// Solves and continues the sub-model, reading every solution below 0.999.
int solve_and_read(MipNode *node, const SepmipData &s, Model *sub, ReadArrays *a, int32_t *count,
                   WorkCounter *work) {
    Env *env = sub->env;
    double budget = double(env->pv.SubMIPNodes);
    int status = 0;
    KSM_TRY(solve_to_next_solution(sub, work, &status));
    bool read_before = false;
    for (;;) {
        // Stopping at the solution limit means there may be more to find. Another stop is worth a
        // reading only if it is optimal or at the node limit and no solution was read before.
        if (status != KSM_SOLUTION_LIMIT &&
            (read_before || (status != KSM_OPTIMAL && status != KSM_NODE_LIMIT)))
            return 0;
        int solutions = 0;
        KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
        if (solutions <= 0) return 0;
        double objective = 1e100, nodes = 0.0;
        KSM_TRY(KSMgetdblattr(sub, "ObjVal", &objective));
        KSM_TRY(KSMgetdblattr(sub, "NodeCount", &nodes));
        if (objective < kCutObjective) {
            KSM_TRY(read_cut(node, s, sub, a, count, work));
            // Set even if read_cut gave no cut; it marks that a solution was looked at.
            read_before = true;
        } else if (status != KSM_SOLUTION_LIMIT) {
            return 0;
        }
        if (nodes >= budget) return 0;
        // Takes the whole nodes off the budget, so the loop ends even while new solutions keep
        // coming.
        budget -= std::trunc(nodes);
        KSM_TRY(solve_to_next_solution(sub, work, &status));
    }
}

}  // namespace

int separate_sepmip_cuts(MipNode *node, const double *x, const double *reduced_costs,
                         int32_t *count, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return 0;
    MipSearch *search = node->record->search;
    const ModelData *d = search->header.model->data;
    // 1.
    if (d->num_nzs > 2000000000 || d->num_vars <= 0 || d->num_constrs <= 0) return 0;
    SepmipData s;
    s.env = search->header.env;
    s.d = d;
    s.types = mip_column_types(search);
    s.x = x;
    s.lb = mip_domain_lb(search);
    s.ub = mip_domain_ub(search);
    s.n = d->num_vars;
    s.m = d->num_constrs;
    if (s.types == nullptr || s.lb == nullptr || s.ub == nullptr) return 0;
    const ImplicationStore *store =
        search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
    KSM_TRY(classify(s, store, work));
    // 5. The size test.
    const double cons = double(s.e) + 7.0 * s.f + 1.0;
    // Without a fractional binary there is nothing to assign. With m = 100 and n = 200 the limit
    // is 240; e = 20, r = 30, q = 5 and f = 5 give 56 rows and 65 variables, 2 * 56 + 65 = 177,
    // and the sub-model is built.
    if (s.f == 0 || 2.0 * cons + s.vars > 0.6 * (2.0 * s.m + s.n)) return 0;
    ReadArrays a;
    // Reserved before the sub-model exists, so this early return has no model to free.
    KSM_TRY(reserve_read(s, reduced_costs, &a));
    Model *sub = nullptr;
    // From here on errors are carried in rc instead of returned, so that model_destroy is reached
    // on every path.
    int rc = build_model(s, &sub, work);
    if (rc == 0 && sub != nullptr) rc = prepare_env(node, sub, work);
    if (rc == 0 && sub != nullptr) rc = solve_and_read(node, s, sub, &a, count, work);
    model_destroy(&sub);
    return rc;
}

namespace {

int sepmip_round(const CutRound *round, WorkCounter *work) {
    return separate_sepmip_cuts(round->node, round->point, round->reduced_costs, round->found,
                                work);
}

}  // namespace

int sepmip_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, sepmip_round);
}
