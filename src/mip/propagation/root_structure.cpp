// Implied integer columns and slacks, and the equation-relaxed and
// slack-relaxed type copies, found once at the root of a MIP search.
#include "mip/propagation/root_structure.h"

#include <cmath>
#include <utility>

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Adding 1e-10 before the floor catches values just under an integer: 2.99999999995 goes to 3, not
// 2. Doubles beyond 2^53 are whole numbers, so a bound of 1e100 passes as integral too.
bool integral(double t) { return std::fabs(t - std::floor(t + 1e-10)) <= 1e-10; }

// Whether rhs / a and every a_j / a of row r are integral.
bool row_ratios_integral(const ModelData *d, int32_t r, double a, WorkCounter *work) {
    // Dividing by a solves the row for the column with coefficient a. For 2x + 4y - 2c = 6 and a =
    // -2 the ratios are -1, -2, 1 and the right-hand side -3, so c = x + 2y - 3 is integral
    // whenever x and y are.
    if (!integral(d->lin.rhs[r] / a)) return false;
    const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
    if (work != nullptr) work->work += static_cast<double>(end - beg);
    for (int64_t e = beg; e < end; e++)
        if (!integral(d->matrix.row_coef[e] / a)) return false;
    return true;
}

// Position in row r of its first entry whose type is 'C'; -1 when none.
int64_t first_continuous_entry(const ModelData *d, int32_t r, const char *types) {
    // The scan reads the types as they stand now, so after a column has been retyped the same row
    // can give a later entry or -1.
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++)
        if (types[d->matrix.row_col[e]] == 'C') return e;
    return -1;
}

// Per column, 1 when it is a member of some SOS constraint.
int sos_membership(Env *env, const ModelData *d, EnvArray<char> *in_sos) {
    KSM_TRY(in_sos->reserve_zeroed(env, d->num_vars));
    for (int32_t j = 0; j < d->num_vars; j++) (*in_sos)[j] = 0;
    for (int32_t s = 0; s < d->num_sos; s++)
        for (int32_t e = d->sos.beg[s]; e < d->sos.beg[s + 1]; e++) (*in_sos)[d->sos.ind[e]] = 1;
    return 0;
}

// Working state handed through the passes, which edit the types and bounds in place; what one pass
// makes integer, the next one reads as integer.
struct ImpliedIntegerPass {
    const RootStructureSettings *settings;
    ModelData *d;
    char *types;  // the working types
    // Both bound arrays belong to the caller and are indexed by column, then by n + row for the
    // row slacks.
    double *lower;
    double *upper;
};

void round_inward(ImpliedIntegerPass *p, int32_t j) {
    const double tol = p->settings->int_tol, inf = p->settings->inf_bound;
    if (p->lower[j] > -inf) p->lower[j] = std::ceil(p->lower[j] - tol);
    if (p->upper[j] < inf) p->upper[j] = std::floor(p->upper[j] + tol);
}

void retype(ImpliedIntegerPass *p, int32_t j) {
    p->types[j] = (p->lower[j] == 0.0 && p->upper[j] == 1.0) ? 'B' : 'I';
}

// Equations with one continuous column whose ratios are integral make it
// integral; each such column can leave another equation with a single one.
int equation_pass(Env *env, ImpliedIntegerPass *p, int32_t *cnt, WorkCounter *work) {
    // cnt[r] is the number of columns of row r that are still continuous. It only falls in this
    // pass, so it reaches 1 once and an equation enters the queue at most once.
    const ModelData *d = p->d;
    const int32_t m = d->num_constrs;
    EnvArray<int32_t> queue;
    KSM_TRY(queue.reserve(env, m + 1));
    int64_t tail = 0;
    for (int32_t r = 0; r < m; r++)
        if (d->lin.sense[r] == '=' && cnt[r] == 1) queue[tail++] = r;
    for (int64_t head = 0; head < tail; head++) {
        const int32_t r = queue[head];
        // The count may have dropped to 0 since the row was queued, when another equation made its
        // last continuous column integer.
        if (cnt[r] != 1) continue;
        const int64_t e = first_continuous_entry(d, r, p->types);
        if (e < 0) continue;
        const int32_t c = d->matrix.row_col[e];
        if (!row_ratios_integral(d, r, d->matrix.row_coef[e], work)) continue;
        round_inward(p, c);
        retype(p, c);
        // c is integral from here on: each of its rows has one continuous
        // entry fewer, and an equation left with one is queued.
        const int64_t beg = d->matrix.col_beg[c];
        for (int64_t k = beg; k < beg + d->matrix.col_len[c]; k++) {
            const int32_t row = d->matrix.row_ind[k];
            // The decrement comes first in the test so that inequalities are counted down too; the
            // later passes rely on their counts. The equation just used drops to 0 here.
            if (--cnt[row] != 1 || d->lin.sense[row] != '=') continue;
            KSM_TRY(queue.grow(env, tail + 1));
            queue[tail++] = row;
        }
    }
    return 0;
}

// Continuous columns that can be rounded towards a cheaper integral bound
// without leaving any row they sit in: there is an optimal solution in
// which they are integral.  Columns made integer here are marked in
// dual_marked; their bounds before the rounding are kept in saved.
int dual_rounding_pass(Env *env, ImpliedIntegerPass *p, int32_t *cnt, char *dual_marked,
                       double *saved_lower, double *saved_upper, int32_t *made,
                       WorkCounter *work) {
    const ModelData *d = p->d;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<char> in_sos;
    KSM_TRY(sos_membership(env, d, &in_sos));
    // After this loop a count of 1 on an inequality also promises integral ratios to its one
    // continuous column. Rows that fail get -1, and further decrements keep them away from 1.
    for (int32_t r = 0; r < m; r++) {
        if (d->lin.sense[r] == '=' || cnt[r] != 1) continue;
        const int64_t e = first_continuous_entry(d, r, p->types);
        if (e >= 0 && !row_ratios_integral(d, r, d->matrix.row_coef[e], work)) cnt[r] = -1;
    }
    EnvArray<int32_t> list;
    KSM_TRY(list.reserve(env, n + 1));
    int64_t tail = 0;
    for (int32_t j = 0; j < n; j++)
        if (p->types[j] == 'C') list[tail++] = j;
    for (int64_t head = 0; head < tail; head++) {
        const int32_t c = list[head];
        // A column can be listed more than once, so one already made integer is skipped. The tests
        // below look at rows and say nothing about SOS constraints, so SOS members stay
        // continuous.
        if (p->types[c] != 'C' || in_sos[c]) continue;
        const double obj = d->lin.obj[c];
        // Moving down needs an objective coefficient that is not negative and an integral lower
        // bound, so that the floor of a feasible value stays within the bounds; moving up is the
        // mirror case. A zero coefficient leaves both directions open.
        bool down = obj > -1e-10 && integral(p->lower[c]);
        bool up = obj < 1e-10 && integral(p->upper[c]);
        const int64_t beg = d->matrix.col_beg[c], end = beg + d->matrix.col_len[c];
        for (int64_t e = beg; e < end && (down || up); e++) {
            const int32_t r = d->matrix.row_ind[e];
            // In an equation the column cannot move while the others stay put, so neither
            // direction is possible.
            if (d->lin.sense[r] == '=') {
                down = up = false;
                break;
            }
            // Such a row bounds the column at an integer once the others are integral, so rounding
            // either way respects it: with x + c <= 5 and x = 2, a value c = 2.4 may go to 2 or to
            // 3.
            if (cnt[r] == 1) continue;
            // In '<' form a positive coefficient uses up slack when the column rises and a
            // negative one when it falls, so each rules out one direction.
            const double a = model_row_le_sign(d, r) * d->matrix.coef[e];
            if (a < -1e-10) down = false;
            if (a > 1e-10) up = false;
        }
        if (work != nullptr) work->work += static_cast<double>(end - beg);
        if (!down && !up) continue;
        // The bounds are saved before round_inward changes them, since undo_dual_rounding puts
        // back exactly these values.
        saved_lower[c] = p->lower[c];
        saved_upper[c] = p->upper[c];
        round_inward(p, c);
        retype(p, c);
        dual_marked[c] = 1;
        (*made)++;
        // A row left with one continuous column lists that column; the
        // row no longer counts when its ratios to it are not integral.
        for (int64_t q = beg; q < end; q++) {
            const int32_t row = d->matrix.row_ind[q];
            // No equation is among these rows, because one would have ruled the column out above.
            // Rows at -1 move further down and are not taken up again.
            if (--cnt[row] != 1) continue;
            const int64_t k = first_continuous_entry(d, row, p->types);
            if (k < 0) continue;
            // A row that blocked this column before may stop doing so now that its count is 1, so
            // a column already rejected gets another try.
            KSM_TRY(list.grow(env, tail + 1));
            list[tail++] = d->matrix.row_col[k];
            if (!row_ratios_integral(d, row, d->matrix.row_coef[k], work)) cnt[row] = -1;
        }
    }
    return 0;
}

// Inequalities whose continuous columns all have one |coefficient|, with
// integral ratios to it, where each of those columns lies in no other
// such row and has integral bounds: for integral values of the other
// columns, the continuous ones have an integral optimum.
int unit_row_pass(Env *env, ImpliedIntegerPass *p, char *dual_marked, double *saved_lower,
                  double *saved_upper, int32_t *made, WorkCounter *work) {
    const ModelData *d = p->d;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<int32_t> status, kept;
    KSM_TRY(status.reserve(env, n));
    KSM_TRY(kept.reserve(env, m + 1));
    // status is -1 for a column that is barred, else the number of rows counted for it so far.
    // Columns with a fractional bound are barred from the start.
    for (int32_t j = 0; j < n; j++)
        status[j] = integral(p->lower[j]) && integral(p->upper[j]) ? 0 : -1;
    if (work != nullptr) work->work += 3.0 * n;
    int32_t kept_count = 0;
    for (int32_t r = 0; r < m; r++) {
        const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
        if (work != nullptr) work->work += 3.0;
        bool failed = d->lin.sense[r] == '=';
        int32_t continuous = 0;
        double first = 0.0;
        for (int64_t e = beg; e < end && !failed; e++) {
            const int32_t j = d->matrix.row_col[e];
            if (p->types[j] != 'C') continue;
            // A count of 1 is let through on purpose: the increment below makes it 2, which keeps
            // this row out and makes the second sweep drop the row that counted the column first.
            if (status[j] < 0 || status[j] > 1) failed = true;
            const double a = d->matrix.row_coef[e];
            // The first continuous entry sets the magnitude the others must match; signs may
            // differ. In 3c - 3e + 6x <= 9 the ratios to 3 are 1, -1 and 2, and the right-hand
            // side gives 3.
            if (continuous == 0) first = a;
            else if (std::fabs(std::fabs(a) - std::fabs(first)) > 1e-10) failed = true;
            continuous++;
        }
        if (work != nullptr) work->work += (d->lin.sense[r] == '=' ? 2.0 : 4.0) * (end - beg);
        if (!failed && continuous > 0 && !row_ratios_integral(d, r, first, work)) failed = true;
        // A failed row, equations included, bars its columns for good, also for rows that were
        // kept earlier.
        if (failed) {
            for (int64_t e = beg; e < end; e++) status[d->matrix.row_col[e]] = -1;
            continue;
        }
        // With a single continuous column and integral ratios the row merely sets an integral
        // limit on that column for integral values of the rest, so it does not count against the
        // column's use in another row.
        if (continuous < 2) continue;
        int32_t largest = 0;
        for (int64_t e = beg; e < end; e++) {
            const int32_t j = d->matrix.row_col[e];
            if (p->types[j] != 'C') continue;
            status[j]++;
            largest = status[j] > largest ? status[j] : largest;
        }
        if (largest == 1) kept[kept_count++] = r;
    }
    // The second sweep is needed because a row read after a kept one can still bar or recount its
    // columns; the statuses are final only now.
    for (int32_t q = 0; q < kept_count; q++) {
        const int32_t r = kept[q];
        const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
        bool all_once = true;
        for (int64_t e = beg; e < end && all_once; e++) {
            const int32_t j = d->matrix.row_col[e];
            if (p->types[j] == 'C' && status[j] != 1) all_once = false;
        }
        if (work != nullptr) work->work += 3.0 * (end - beg);
        if (!all_once) continue;
        for (int64_t e = beg; e < end; e++) {
            const int32_t j = d->matrix.row_col[e];
            if (p->types[j] != 'C') continue;
            saved_lower[j] = p->lower[j];
            saved_upper[j] = p->upper[j];
            // These bounds passed the integral test, so the nearest integer removes noise of at
            // most 1e-10 and cannot shift a bound by a whole unit.
            p->lower[j] = std::floor(p->lower[j] + 0.5);
            p->upper[j] = std::floor(p->upper[j] + 0.5);
            retype(p, j);
            dual_marked[j] = 1;
            (*made)++;
        }
        if (work != nullptr) work->work += 3.0 * (end - beg);
    }
    return 0;
}

// An integral objective: when every objective coefficient is integral and
// the continuous columns with a coefficient are single entries with unit
// coefficients in integral rows, they have an integral optimum for
// integral values of the rest, and are made integer.  Gives up, changing
// nothing, at the first column or row that does not fit.
int integral_objective_pass(Env *env, ImpliedIntegerPass *p, int32_t *cnt) {
    // counter[r] counts the continuous columns of row r that have this single entry and integral
    // bounds; listed keeps those among them with an objective coefficient.
    const ModelData *d = p->d;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<int32_t> counter, listed;
    KSM_TRY(counter.reserve(env, m + 1));
    KSM_TRY(listed.reserve(env, n + 1));
    for (int32_t r = 0; r < m; r++) counter[r] = 0;
    int32_t listed_count = 0;
    for (int32_t j = 0; j < n; j++) {
        const double obj = d->lin.obj[j];
        if (!integral(obj)) return 0;
        if (p->types[j] != 'C') continue;
        if (d->matrix.col_len[j] == 1 && integral(p->lower[j]) && integral(p->upper[j])) {
            const int32_t r = d->matrix.row_ind[d->matrix.col_beg[j]];
            if (cnt[r] < 1) return 0;
            counter[r]++;
            if (std::fabs(obj) >= 1e-10) listed[listed_count++] = j;
        } else if (std::fabs(obj) >= 1e-10) {
            return 0;
        }
    }
    for (int32_t q = 0; q < listed_count; q++) {
        const int32_t r = d->matrix.row_ind[d->matrix.col_beg[listed[q]]];
        // Equality means that all continuous columns of the row are such single entries. The
        // counter is then set to 0 to request the coefficient check below, and a second listed
        // column of the row finds that 0 and passes.
        if (counter[r] == cnt[r])
            counter[r] = 0;
        else if (counter[r] != 0)
            return 0;
    }
    for (int32_t r = 0; r < m; r++) {
        // A nonzero counter is left on rows whose counted columns have no objective coefficient,
        // and they are skipped. Rows with continuous columns but none counted have 0 as well and
        // are checked.
        if (counter[r] != 0 || cnt[r] <= 0) continue;
        if (!integral(d->lin.rhs[r])) return 0;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
            const double a = d->matrix.row_coef[e];
            if (p->types[d->matrix.row_col[e]] == 'C') {
                if (std::fabs(std::fabs(a) - 1.0) > 1e-10) return 0;
            } else if (!integral(a)) {
                return 0;
            }
        }
    }
    // The writes start here, after the last test that can give up, so an early return leaves
    // types, bounds and counts untouched.
    const double tol = p->settings->int_tol;
    for (int32_t q = 0; q < listed_count; q++) {
        const int32_t j = listed[q];
        if (p->types[j] != 'C' || d->lin.obj[j] == 0.0) continue;
        // The test allows for noise and comes before the rounding, so bounds of -5e-11 and 1 still
        // give 'B' and end at exactly 0 and 1.
        const bool binary = std::fabs(p->lower[j]) < 1e-10 && std::fabs(p->upper[j] - 1.0) < 1e-10;
        p->types[j] = binary ? 'B' : 'I';
        // Both bounds are integral up to 1e-10, so the floor with the tolerance added lands on
        // that integer for the lower bound too: 2.99999999995 becomes 3.
        p->lower[j] = std::floor(p->lower[j] + tol);
        p->upper[j] = std::floor(p->upper[j] + tol);
        cnt[d->matrix.row_ind[d->matrix.col_beg[j]]] = 0;
    }
    return 0;
}

// Too many columns made integer by the dual arguments would crowd the
// branching: they are all continuous again, with the bounds they had.
void undo_dual_rounding(ImpliedIntegerPass *p, int32_t *cnt, const char *dual_marked,
                        const double *saved_lower, const double *saved_upper) {
    const ModelData *d = p->d;
    for (int32_t c = 0; c < d->num_vars; c++) {
        if (!dual_marked[c]) continue;
        p->types[c] = 'C';
        p->lower[c] = saved_lower[c];
        p->upper[c] = saved_upper[c];
        const int64_t beg = d->matrix.col_beg[c];
        for (int64_t e = beg; e < beg + d->matrix.col_len[c]; e++) {
            const int32_t r = d->matrix.row_ind[e];
            // Negative counts stay negative, so integral_slacks keeps passing over those rows.
            if (cnt[r] >= 0) cnt[r]++;
        }
    }
}

// Rows of integral data over integral columns have integral slacks.
void integral_slacks(ImpliedIntegerPass *p, const int32_t *cnt, WorkCounter *work) {
    const ModelData *d = p->d;
    const int32_t n = d->num_vars;
    const double tol = p->settings->int_tol;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        // With the divisor 1.0 the test asks for integral coefficients and right-hand side.
        // Equations are typed here as well, and equation_relaxed_types reads that type as the sign
        // of an integral row.
        if (cnt[r] != 0 || !row_ratios_integral(d, r, 1.0, work)) continue;
        const int32_t s = n + r;
        p->types[s] = 'I';
        // An integral slack of at most 3.4 is at most 3. The test for 'B' has to follow the
        // rounding, as it compares exactly.
        if (p->upper[s] < 1e100) p->upper[s] = std::floor(p->upper[s] + tol);
        if (p->lower[s] > -1e100) p->lower[s] = std::ceil(p->lower[s] - tol);
        if (p->lower[s] == 0.0 && p->upper[s] == 1.0) p->types[s] = 'B';
    }
}

}  // namespace

// A zero dual_reductions switches off the passes that keep just some optimal solution, and a
// nonzero submip_level switches off the integral-objective pass.
RootStructureSettings root_structure_settings(const MipSearch *search) {
    const Env *env = search->header.env;
    RootStructureSettings s;
    s.int_tol = env->pv.IntFeasTol;
    s.inf_bound = env->pv.KEST_PAR_INFBOUND;
    s.dual_reductions = search->settings.strategy.dual_reductions;
    s.submip_level = env->context.sub_solve_level;
    return s;
}

// Types start afresh from the model, while lower and upper (columns, then row slacks) are
// tightened in place. The order matters: the equation pass lowers the row counts that the dual
// passes build on, and the slacks come last because they read the final counts.
int detect_implied_integers(MipSearch *search, const RootStructureSettings *settings,
                            double *lower, double *upper, WorkCounter *work) {
    ModelData *d = nullptr;
    KSM_TRY(root_model_data(search, &d));
    if (settings == nullptr || lower == nullptr || upper == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<char> &types = search->copies.var_types;
    if (types.capacity() < static_cast<int64_t>(n) + m)
        KSM_TRY(types.resize(env, static_cast<int64_t>(n) + m));
    // These count the model's own integer columns, before any pass adds to them, and set the limit
    // on dual conversions below.
    int32_t n_bin = 0, n_int = 0;
    for (int32_t j = 0; j < n; j++) {
        types[j] = d->lin.vtype[j];
        if (types[j] == 'B') n_bin++;
        if (types[j] == 'I') n_int++;
    }
    for (int32_t r = 0; r < m; r++) types[n + r] = 'C';
    ImpliedIntegerPass pass{settings, d, types.data(), lower, upper};

    // Slack bounds of inequalities from the rows' activity ranges.
    for (int32_t r = 0; r < m; r++) {
        if (d->lin.sense[r] == '=') continue;
        const int64_t beg = d->matrix.row_beg[r];
        const int len = static_cast<int>(d->matrix.row_end[r] - beg);
        const double sign = model_row_le_sign(d, r);
        const double minact = row_min_activity(len, d->matrix.row_col + beg,
                                               d->matrix.row_coef + beg, lower, upper, sign, work);
        if (minact <= -1e100) continue;
        // sign * slack = sign * rhs - sign * activity <= sign * rhs - minact.
        const double bound = sign * (sign * d->lin.rhs[r] - minact);
        // For x + y <= 10 with x >= 2 and y >= 3 the slack is at most 5. For x + y >= 4 with both
        // at most 5 the sign is -1, minact is -10 and the slack is at least -6.
        if (sign > 0 && bound < upper[n + r]) upper[n + r] = bound;
        if (sign < 0 && bound > lower[n + r]) lower[n + r] = bound;
    }

    EnvArray<int32_t> cnt;
    KSM_TRY(cnt.reserve(env, m));
    for (int32_t r = 0; r < m; r++) {
        cnt[r] = 0;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++)
            if (types[d->matrix.row_col[e]] == 'C') cnt[r]++;
    }
    // This pass runs whatever the dual setting, since here integrality follows from the equation
    // itself and no feasible point with integral values for the rest is lost.
    KSM_TRY(equation_pass(env, &pass, cnt.data(), work));

    const Model *model = search->header.model;
    // The arguments of these passes look at linear objective coefficients and linear rows alone,
    // so quadratic or nonlinear parts rule them out.
    if (!model_is_qp(model) && !model_has_q_or_nl_constraints(model) &&
        settings->dual_reductions != 0) {
        EnvArray<char> marked;
        EnvArray<double> saved_lower, saved_upper;
        KSM_TRY(marked.reserve_zeroed(env, n));
        KSM_TRY(saved_lower.reserve(env, n));
        KSM_TRY(saved_upper.reserve(env, n));
        for (int32_t j = 0; j < n; j++) marked[j] = 0;
        int32_t made = 0;
        KSM_TRY(dual_rounding_pass(env, &pass, cnt.data(), marked.data(), saved_lower.data(),
                                   saved_upper.data(), &made, work));
        KSM_TRY(unit_row_pass(env, &pass, marked.data(), saved_lower.data(), saved_upper.data(),
                              &made, work));
        // With 4 integer columns in the model up to 20 conversions stand and the 21st undoes them
        // all; with none, a single one is too many. Columns from the equation pass are unmarked
        // and stay integer.
        if (made > 5 * (n_bin + n_int))
            undo_dual_rounding(&pass, cnt.data(), marked.data(), saved_lower.data(),
                               saved_upper.data());
        if (settings->submip_level == 0) KSM_TRY(integral_objective_pass(env, &pass, cnt.data()));
    }
    integral_slacks(&pass, cnt.data(), work);
    return 0;
}

// In an equation with integral ratios one integer column can be treated as continuous, because the
// others fix it at an integer. It needs the slack types left by detect_implied_integers; without
// them the result is a plain copy of the model's types.
int equation_relaxed_types(MipSearch *search) {
    ModelData *d = nullptr;
    KSM_TRY(root_model_data(search, &d));
    Env *env = search->header.env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<char> &out = search->copies.equation_relaxed_types;
    KSM_TRY(out.resize(env, static_cast<int64_t>(n) + m));
    bool has_integer = false;
    for (int32_t j = 0; j < n; j++) {
        out[j] = d->lin.vtype[j];
        if (out[j] == 'I') has_integer = true;
    }
    for (int32_t r = 0; r < m; r++) out[n + r] = 'C';
    if (!has_integer) return 0;
    const EnvArray<char> &working = search->copies.var_types;
    const bool have_working = working.capacity() >= static_cast<int64_t>(n) + m;

    EnvArray<int32_t> keys, rows;
    KSM_TRY(keys.reserve(env, m + 1));
    KSM_TRY(rows.reserve(env, m + 1));
    int32_t count = 0;
    for (int32_t r = 0; r < m; r++) {
        if (d->lin.sense[r] != '=' || !have_working || working[n + r] == 'C') continue;
        int32_t integers = 0;
        bool continuous = false;
        double lo = 1e100, hi = 0.0;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
            const char t = d->lin.vtype[d->matrix.row_col[e]];
            if (t == 'C') continuous = true;
            if (t == 'I') integers++;
            const double a = std::fabs(d->matrix.row_coef[e]);
            lo = a < lo ? a : lo;
            hi = a > hi ? a : hi;
        }
        if (continuous || integers == 0) continue;
        // The row must have one common magnitude or a smallest one of 1, so that dividing by the
        // smallest keeps integral ratios: 3x + 3y = 6 and x + 4y = 7 qualify, 2x + 4y = 6 does
        // not.
        if (!(hi - lo <= 1e-10 || std::fabs(lo - 1.0) <= 1e-13)) continue;
        if (!integral(d->lin.rhs[r] / lo)) continue;
        keys[count] = integers;
        rows[count] = r;
        count++;
    }
    // Equations with the fewest integer columns choose first, before other rows lock the few
    // candidates they have.
    sort_int_asc_int(count, keys.data(), rows.data());

    EnvArray<char> locked;
    KSM_TRY(locked.reserve_zeroed(env, n));
    for (int32_t j = 0; j < n; j++) locked[j] = 0;
    for (int32_t q = 0; q < count; q++) {
        const int32_t r = rows[q];
        double least = 1e100;
        int32_t pick = -1;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
            const int32_t j = d->matrix.row_col[e];
            const double a = std::fabs(d->matrix.row_coef[e]);
            // A smaller magnitude discards the pick so far, since the column must be the one
            // divided by: x + 4y = 7 gives an integral x for integral y, but not the reverse. If
            // just binary or locked columns have the least magnitude, the row relaxes nothing.
            if (a < least - 1e-13) {
                least = a;
                pick = -1;
            }
            if (std::fabs(a - least) <= 1e-13 && d->lin.vtype[j] == 'I' && !locked[j]) pick = j;
        }
        if (pick < 0) continue;
        out[pick] = 'C';
        // The whole row is locked because the relaxed column is integral only while its partners
        // remain so; a later equation must not relax one of them.
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++)
            locked[d->matrix.row_col[e]] = 1;
    }
    return 0;
}

// An integer column with one entry, in an inequality, is pushed by its objective to a bound or to
// the row's limit; where that limit is integral the column can be continuous. The result is stored
// only when some column was relaxed, and the working types themselves are not changed.
int slack_relaxed_types(MipSearch *search) {
    ModelData *d = nullptr;
    KSM_TRY(root_model_data(search, &d));
    const Model *model = search->header.model;
    if (model_is_qp(model) || model_is_pure_qcp(model)) return 0;
    Env *env = search->header.env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const EnvArray<char> &working = search->copies.var_types;
    if (working.capacity() < static_cast<int64_t>(n) + m) return 0;
    EnvArray<char> copy, in_sos;
    KSM_TRY(copy.reserve(env, static_cast<int64_t>(n) + m));
    for (int64_t p = 0; p < static_cast<int64_t>(n) + m; p++) copy[p] = working[p];
    KSM_TRY(sos_membership(env, d, &in_sos));
    bool changed = false;
    for (int32_t i = 0; i < n; i++) {
        if (copy[i] == 'C' || d->matrix.col_len[i] != 1 || in_sos[i]) continue;
        // With almost no objective coefficient nothing drives the column to an end of its range,
        // and it could rest at a fractional value.
        if (std::fabs(d->lin.obj[i]) < 9.999999999999999e-6) continue;
        const int64_t entry = d->matrix.col_beg[i];
        const int32_t r = d->matrix.row_ind[entry];
        const double a = d->matrix.coef[entry];
        if (d->lin.sense[r] == '=') continue;
        // For 2i + 4x <= 6 this gives 3 and the ratio of x is 2, so the row reads i <= 3 - 2x, an
        // integral limit.
        const double t = d->lin.rhs[r] / a;
        if (std::fabs(t) > 1e5 || !integral(t)) continue;
        bool ok = true;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r] && ok; e++) {
            const double ratio = d->matrix.row_coef[e] / a;
            const double size = std::fabs(ratio);
            // Reading copy instead of the working types means that a column relaxed earlier makes
            // its row fail here, so a row relaxes at most one. The lower size limit also rejects
            // tiny ratios, which integral would accept as 0.
            ok = copy[d->matrix.row_col[e]] != 'C' && size >= 1e-5 && size <= 1e5 &&
                 integral(ratio);
        }
        if (!ok) continue;
        copy[i] = 'C';
        changed = true;
    }
    if (changed) search->copies.slack_relaxed_types = std::move(copy);
    return 0;
}

int root_model_data(MipSearch *search, ModelData **out) {
    *out = nullptr;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    // The passes walk the matrix by rows, so the row form is built on first use. If that fails,
    // *out stays null and the error is returned.
    if (model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    *out = model->data;
    return 0;
}
