// Binary disjunctions as linear rows: cleaning the expressions, the bounds
// one side obeys while the other holds, the rows of one side and the
// disjunction as a whole.
#include "presolve/mip/presolve_disjunction.h"

#include <cmath>

#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Marks a missing bound on an expression. It is separate from the infinity threshold for column
// bounds, which the functions below take as inf.
constexpr double NONE = 1e100;
constexpr double COEF_ZERO = 1e-13;
// A dropped tiny term may move the expression by at most this.
constexpr double DROP_EFFECT = 1e-9;
// Multipliers tried for the bounds of one side.
constexpr int32_t MAX_MULTIPLIERS = 8;

// A null pointer reads as no bound, so callers without a range can pass null for either end.
bool finite_lo(const double *v) { return v != nullptr && *v > -NONE; }
bool finite_hi(const double *v) { return v != nullptr && *v < NONE; }

// The bound of max over the box of sum (c - lambda d) x + lambda rhs, with
// a margin for rounding; NONE when unbounded.
double multiplier_bound(const PresolveModel *pm, double inf, int32_t n, const int32_t *cols,
                        const double *c, double sign, const double *d, double rhs,
                        double lambda) {
    // For a nonnegative lambda, or either sign against an equality, d x obeying rhs gives sign c x
    // <= (sign c - lambda d) x + lambda rhs, so maximizing the right side over the box bounds the
    // left.
    double sum = lambda * rhs;
    double scale = std::fabs(sum);
    for (int32_t k = 0; k < n; k++) {
        // Correctly rounded: zero exactly when sign c = lambda d.
        const double r = std::fma(-lambda, d[k], sign * c[k]);
        // A cancelled column is skipped before its bounds are read, because an infinite bound
        // there would otherwise make the whole result NONE.
        if (r == 0.0) continue;
        const double bound = r > 0 ? pm->col_ub[cols[k]] : pm->col_lb[cols[k]];
        if (std::fabs(bound) >= inf) return NONE;
        const double p = r * bound;
        sum += p;
        scale += std::fabs(p);
    }
    // The margin grows with the size of the terms added, not with their sum, so it still covers
    // rounding when large terms cancel. It can only loosen the bound.
    return sum + 1e-12 * scale + 1e-9;
}

// Upper bound of sign c x while d x (sense) rhs holds, over the
// multipliers that cancel one column.
double side_upper_bound(const PresolveModel *pm, double inf, int32_t n, const int32_t *cols,
                        const double *c, double sign, const double *d, char sense, double rhs,
                        double *units) {
    // Example: x + y under 2x + y <= 4 with both columns in [0, 10]. Cancelling x (lambda 0.5)
    // gives 0.5 * 10 + 2 = 7, cancelling y (lambda 1) gives 0 + 4 = 4, so the result is 4 before
    // the margin, where the box alone gives 20.
    double best = NONE;
    double tried[MAX_MULTIPLIERS];
    int32_t num_tried = 0;
    for (int32_t k = 0; k < n && num_tried < MAX_MULTIPLIERS; k++) {
        if (c[k] == 0.0 || d[k] == 0.0) continue;
        const double lambda = sign * c[k] / d[k];
        // Scaling a '<' side by a negative lambda would reverse it, so only an equality may use
        // either sign. The finiteness test drops quotients that overflow.
        if (!std::isfinite(lambda) || (sense != '=' && !(lambda > 0.0))) continue;
        bool seen = false;
        // Columns in the same proportion on both sides give the same lambda and so the same bound;
        // skipping repeats leaves the few slots to distinct multipliers.
        for (int32_t i = 0; i < num_tried; i++) seen = seen || tried[i] == lambda;
        if (seen) continue;
        tried[num_tried++] = lambda;
        const double b = multiplier_bound(pm, inf, n, cols, c, sign, d, rhs, lambda);
        *units += double(n);
        // Each multiplier gives a valid bound by itself, so the smallest is valid too, and
        // stopping at the limit costs only tightness.
        if (b < best) best = b;
    }
    return best;
}

// A new row sum coefs x + zcoef x_z (sense) rhs, entries of one column
// merged; its activity is computed and it is marked changed.  On failure
// the row is left removed (code -2) without entries.
int add_row(Env *env, PresolveModel *pm, int32_t n, const int32_t *cols, const double *coefs,
            int32_t z, double zcoef, char sense, double rhs) {
    EnvArray<int32_t> c;
    EnvArray<double> v;
    // One entry more than n leaves room for the z term.
    KSM_TRY(c.reserve(env, int64_t(n) + 1));
    KSM_TRY(v.reserve(env, int64_t(n) + 1));
    int32_t m = 0;
    for (int32_t k = 0; k < n; k++) {
        c[m] = cols[k];
        v[m++] = coefs[k];
    }
    // Callers pass z = -1 or a zero zcoef to get a row without the indicator.
    if (z >= 0 && zcoef != 0.0) {
        c[m] = z;
        v[m++] = zcoef;
    }
    // Sorting puts equal columns next to each other, which the merging loop below relies on. If z
    // also occurs in the expression, its two coefficients are summed here.
    sort_int_asc_dbl(m, c.data(), v.data());
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t r = pm->num_rows - 1;
    pm->row_sense[r] = sense;
    pm->row_rhs[r] = rhs;
    for (int32_t k = 0; k < m;) {
        const int32_t j = c[k];
        double sum = 0.0;
        for (; k < m && c[k] == j; k++) sum += v[k];
        // Coefficients that cancel exactly get no entry, so the row may end up shorter than m.
        if (sum == 0.0) continue;
        const int rc = presolve_insert_nonzero(env, pm, r, j, sum, nullptr);
        if (rc != 0) {
            // Entries inserted before the failure already count in their columns' lengths, so each
            // is taken back and marked dead before the row itself is marked removed.
            for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) {
                    pm->col_len[e->column]--;
                    e->column = -1;
                }
            pm->row_len[r] = -2;
            return rc;
        }
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
    }
    work_counter_charge(pm->work, 2.0 * double(m));
    // The activity is computed only once all entries are in place, since it is taken over the
    // finished row.
    presolve_compute_row_activity(pm, env, 1, &r);
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
    return 0;
}

// The slack-column form of a side whose big-M is too large: for a '>'
// part the expression is negated to read '<'.  part: '<' upper part only,
// '>' lower part only, '=' both.
int add_sos1_form(Env *env, PresolveModel *pm, int32_t z, int32_t a, int32_t n,
                  const int32_t *cols, const double *coefs, char part, double rhs, double G,
                  double K) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    EnvArray<double> neg;
    const double *e = coefs;
    // Negation swaps the ends of the range as well: rhs 5 with K = -3000 and G = 10 becomes rhs -5
    // with K = -10 and G = 3000.
    if (part == '>') {
        KSM_TRY(neg.reserve(env, n));
        for (int32_t k = 0; k < n; k++) neg[k] = -coefs[k];
        e = neg.data();
        rhs = -rhs;
        const double g = -K;
        K = -G;
        G = g;
    }
    // The set has to force w to 0 when z = a. For a = 1, z itself can be the other member; for a =
    // 0 a second new column equal to 1 - z is needed.
    const int32_t extra = a == 0 ? 2 : 1;
    KSM_TRY(presolve_reserve_cols(env, pm, extra));
    const int32_t w = pm->num_cols - extra;
    pm->col_lb[w] = 0.0;
    // w absorbs the amount by which the expression exceeds rhs while the side is off, at most G -
    // rhs. No large coefficient on z is needed, so G may be infinite.
    pm->col_ub[w] = G < inf ? G - rhs : inf;
    // For an equality the expression may also fall below rhs, so w needs a negative range down to
    // K - rhs.
    if (part == '=') pm->col_lb[w] = K > -inf ? K - rhs : -inf;
    int32_t member = z;
    if (a == 0) {
        member = w + 1;
        pm->col_lb[member] = 0.0;
        pm->col_ub[member] = 1.0;
        if (pm->col_type != nullptr) pm->col_type[member] = 'B';
        const int32_t pair[] = {z};
        const double one[] = {1.0};
        // This row is z + member = 1, which makes member nonzero exactly when z = 0.
        KSM_TRY(add_row(env, pm, 1, pair, one, member, 1.0, '=', 1.0));
    }
    // With w = 0 this is the side itself; with w free in its bounds it only restates the range K
    // to G.
    KSM_TRY(add_row(env, pm, n, cols, e, w, -1.0, part == '=' ? '=' : '<', rhs));
    const int32_t types[] = {1};
    const int32_t starts[] = {0, 2};
    const int32_t members[] = {member, w};
    // At most one member of a type 1 set may be nonzero, so member = 1 forces w = 0 and enforces
    // the side.
    KSM_TRY(presolve_add_sos(env, pm, 1, types, starts, members));
    if (pm->worklist != nullptr) {
        for (int32_t j = w; j < pm->num_cols; j++) presolve_mark_col(pm->worklist, j);
    }
    return 0;
}

}  // namespace

// The terms are compacted in the caller's arrays: m never passes k, so no term is overwritten
// before it is read. Both n and rhs are updated through their pointers.
int presolve_clean_linear_expr(Env *env, int32_t *n, int32_t *cols, double *coefs, char sense,
                               double *rhs, double *range_lo, double *range_hi, const double *lb,
                               const double *ub, const char *types, WorkCounter *work) {
    const bool ranged = finite_lo(range_lo) || finite_hi(range_hi);
    // An inequality without a range keeps its terms: each one's bounds are
    // read where the expression is used.
    if (sense != '=' && !ranged) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int32_t m = 0;
    for (int32_t k = 0; k < *n; k++) {
        const int32_t j = cols[k];
        const double c = coefs[k];
        const double l = lb[j], u = ub[j];
        const bool bounded = l > -inf && u < inf;
        const bool fixed = bounded && u - l <= COEF_ZERO;
        const bool negligible =
            std::fabs(c) <= COEF_ZERO &&
            (c == 0.0 || (bounded && std::fabs(c) * (u - l) <= DROP_EFFECT));
        if (fixed || negligible) {
            // A column fixed at 3 with coefficient 2 lowers rhs 10 to 4. The zero case is split
            // off because such a term may sit on an unbounded column, where the midpoint has no
            // meaning.
            const double shift = c == 0.0 ? 0.0 : c * (0.5 * (l + u));
            *rhs -= shift;
            if (finite_lo(range_lo)) *range_lo -= shift;
            if (finite_hi(range_hi)) *range_hi -= shift;
            continue;
        }
        cols[m] = j;
        coefs[m++] = c;
    }
    work_counter_charge(work, 4.0 * double(*n));
    *n = m;
    // Rounding the right-hand side is valid only for an inequality whose expression takes integer
    // values after the division, hence the tests on sense and types.
    if (sense == '=' || m == 0 || types == nullptr) return 0;
    for (int32_t k = 0; k < m; k++)
        if (types[cols[k]] != 'I' && types[cols[k]] != 'B') return 0;
    const double d = dbl_vector_gcd(m, coefs);
    work_counter_charge(work, double(m));
    // Written as a negated range test so that a NaN divisor is rejected too.
    if (!(d >= 0.001 && d <= 10000.0)) return 0;
    // Example: 6x + 4y <= 9 has d = 2 and becomes 3x + 2y <= 4. The 1e-5 slack keeps a quotient
    // such as 3.999999 from being rounded down to 3.
    for (int32_t k = 0; k < m; k++) coefs[k] = std::floor(coefs[k] / d + 0.5);
    *rhs = std::floor(*rhs / d + 1e-5);
    // The range ends are rounded inwards, the lower one up and the upper one down, since no
    // integer value lies in the part cut off.
    if (finite_lo(range_lo)) *range_lo = std::ceil(*range_lo / d - 1e-5);
    if (finite_hi(range_hi)) *range_hi = std::floor(*range_hi / d + 1e-5);
    return 0;
}

void presolve_disjunction_bounds(const PresolveModel *pm, double inf, int32_t n,
                                 const int32_t *cols, const double *c_this, const double *c_other,
                                 char other_sense, double other_rhs, double *hi, double *lo,
                                 WorkCounter *work) {
    double units = 0.0;
    *hi = side_upper_bound(pm, inf, n, cols, c_this, 1.0, c_other, other_sense, other_rhs,
                           &units);
    // The lower bound is minus the upper bound of the negated expression.
    const double b =
        side_upper_bound(pm, inf, n, cols, c_this, -1.0, c_other, other_sense, other_rhs, &units);
    *lo = b >= NONE ? -NONE : -b;
    work_counter_charge(work, units + double(n));
}

int presolve_fix_indicator_off(double inf, PresolveModel *pm, int32_t z, int32_t a) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, z);
    const double l = pm->col_lb[z], u = pm->col_ub[z];
    const double nl = a == 1 ? l : 1.0;
    const double nu = a == 1 ? 0.0 : u;
    // The activity update gets the old and the new bounds, and runs before the stored bounds are
    // overwritten.
    presolve_update_activity_linked(pm, z, l, u, nl, nu, inf);
    pm->col_lb[z] = nl;
    pm->col_ub[z] = nu;
    // Example: z already fixed at 1 and a = 1 gives bounds [1, 0], and 1 > 0.5 reports
    // infeasibility. The crossed bounds stay stored on this path.
    if (nl > nu + 0.5) {
        pm->infeas.col = z;
        return 3;
    }
    pm->counts.bound_changes++;
    return 0;
}

int presolve_indicator_side_rows(Env *env, PresolveModel *pm, int32_t z, int32_t a, int32_t n,
                                 const int32_t *side_cols, const double *side_coefs, char sense,
                                 double rhs, double lo, double hi, double big_m,
                                 int32_t *classify_out, WorkCounter *work) {
    if (z < 0 || z >= pm->num_cols || pm->col_len[z] < 0 || (a != 0 && a != 1) ||
        (sense != '<' && sense != '='))
        return ERR_INVALID_ARGUMENT;
    const double t = env->pv.FeasibilityTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double B = big_m >= 0.0                 ? big_m
                     : env->pv.PreSOS1BigM >= 0.0 ? env->pv.PreSOS1BigM
                                                  : 1000.0;
    const bool classify = classify_out != nullptr;
    // Returns 0 with or without classification, so the same return statement serves both uses.
    auto report = [&](int32_t outcome) {
        if (classify) *classify_out = outcome;
        return 0;
    };
    // Step A: the side can never hold, so z takes the other value.
    auto never_holds = [&]() {
        if (classify) return report(DISJ_NEVER_HOLDS);
        return presolve_fix_indicator_off(inf, pm, z, a);
    };

    const double zl = pm->col_lb[z], zu = pm->col_ub[z];
    // z can no longer take the value a, so the side is never enforced.
    if ((a == 1 && zu < 0.5) || (a == 0 && zl > 0.5)) return report(DISJ_NOTHING);
    // The side is cleaned in a copy, so that a classification and the build
    // that follows it read the same side.
    EnvArray<int32_t> col_copy;
    EnvArray<double> coef_copy;
    KSM_TRY(col_copy.reserve(env, n));
    KSM_TRY(coef_copy.reserve(env, n));
    int32_t *cols = col_copy.data();
    double *coefs = coef_copy.data();
    for (int32_t k = 0; k < n; k++) {
        cols[k] = side_cols[k];
        coefs[k] = side_coefs[k];
    }
    // lo and hi go along with rhs because moved constants and a division by the gcd change all
    // three; the differences G - rhs and rhs - K below need them on one scale.
    KSM_TRY(presolve_clean_linear_expr(env, &n, cols, coefs, sense, &rhs, &lo, &hi, pm->col_lb,
                                       pm->col_ub, pm->col_type, work));
    // Nothing is left but the constant test 0 (sense) rhs, which is decided here within the
    // feasibility tolerance.
    if (n == 0) {
        if (rhs < -t || (sense == '=' && rhs > t)) return never_holds();
        return report(DISJ_NOTHING);
    }
    // The case where z cannot be a has returned above, so z is fixed at a here and the side holds
    // without any indicator term.
    if (zl > 0.5 || zu < 0.5) {
        if (classify) return report(DISJ_PLAIN_ROW);
        return add_row(env, pm, n, cols, coefs, -1, 0.0, sense, rhs);
    }

    const double dmin = row_min_activity(n, cols, coefs, pm->col_lb, pm->col_ub, 1.0, work);
    // The minimum of the negated expression is minus its maximum, so one routine gives both ends.
    const double dmax_neg = row_min_activity(n, cols, coefs, pm->col_lb, pm->col_ub, -1.0, work);
    const double dmax = dmax_neg <= -NONE ? NONE : -dmax_neg;
    // G and K limit the expression while the side is off, when both the column bounds and the
    // other side hold, so the tighter of the two applies.
    const double G = dmax < hi ? dmax : hi;
    const double K = dmin > lo ? dmin : lo;
    bool upper = true, lower = sense == '=';
    if (sense == '<') {
        // These tests use dmax and dmin, not G and K: the latter rely on the other side and say
        // nothing about the case z = a. Dropping a side takes a tenth of the tolerance, rejecting
        // it the full tolerance.
        if (dmax - rhs <= 0.1 * t) return report(DISJ_NOTHING);
        if (dmin - rhs > t) return never_holds();
    } else {
        if (dmax - rhs <= 0.1 * t) upper = false;  // only the lower part can bind
        if (rhs - dmin <= 0.1 * t) lower = false;
        if (!upper && !lower) return report(DISJ_NOTHING);
        // An rhs out of reach by more than t clears at most one of the two flags, so such a side
        // gets past the return above and is caught here.
        if (dmin - rhs > t || dmax - rhs < -t) return never_holds();
    }
    // Only parts that still need a row count. A part without a finite limit has a difference near
    // 1e100 and so normally takes this form as well.
    if ((upper && G - rhs > B) || (lower && rhs - K > B)) {
        if (classify) return report(DISJ_SOS1);
        const char part = upper && lower ? '=' : upper ? '<' : '>';
        return add_sos1_form(env, pm, z, a, n, cols, coefs, part, rhs, G, K);
    }
    if (classify)
        return report(dmax - G > 0.01 || K - dmin > 0.01 ? DISJ_BIGM_TIGHTENED : DISJ_BIGM);

    // The sign of the z term: +1 when z = 1 enforces the side, -1 when z = 0 does.
    const double s = 2.0 * a - 1.0;
    if (upper) {
        // Example with rhs 4 and G 10, so m = 6: for a = 1 the row is e x + 6z <= 10, for a = 0 it
        // is e x - 6z <= 4. Either way the limit is 4 when z = a and 10 otherwise.
        const double m = G - rhs;
        KSM_TRY(add_row(env, pm, n, cols, coefs, z, std::fabs(m) > COEF_ZERO ? s * m : 0.0, '<',
                        rhs + m * a));
    }
    if (lower) {
        EnvArray<double> neg;
        KSM_TRY(neg.reserve(env, n));
        for (int32_t k = 0; k < n; k++) neg[k] = -coefs[k];
        // The same on the negated expression: rhs 4 and K = -1 give m = 5, and for a = 1 the row
        // -e x + 5z <= 1 means e x >= 4 at z = 1 and e x >= -1 at z = 0.
        const double m = rhs - K;
        KSM_TRY(add_row(env, pm, n, cols, neg.data(), z, std::fabs(m) > COEF_ZERO ? s * m : 0.0,
                        '<', m * a - rhs));
    }
    return 0;
}

int presolve_disjunction_to_rows(Env *env, PresolveModel *pm, int32_t z, DisjunctionSide *side0,
                                 DisjunctionSide *side1, int32_t *merge_cols, double *merge_c0,
                                 double *merge_c1, double big_m, int32_t mode,
                                 int32_t *out_reformulated, WorkCounter *work) {
    *out_reformulated = 0;
    // Checked before the caller's arrays are cleaned and sorted, so a bad z leaves them as they
    // were.
    if (z < 0 || z >= pm->num_cols || pm->col_len[z] < 0) return ERR_INVALID_ARGUMENT;
    DisjunctionSide *sides[2] = {side0, side1};
    for (DisjunctionSide *s : sides) {
        // Without range bounds the cleaning changes only equality sides; a '<' side keeps its
        // terms and rhs.
        KSM_TRY(presolve_clean_linear_expr(env, &s->n, s->cols, s->coefs, s->sense, &s->rhs,
                                           nullptr, nullptr, pm->col_lb, pm->col_ub, pm->col_type,
                                           work));
        sort_int_asc_dbl(s->n, s->cols, s->coefs);
    }
    // One list of columns with the coefficient of each side (0 where
    // absent; repeated columns of a side summed).
    int32_t m = 0;
    for (int32_t i = 0, k = 0; i < side0->n || k < side1->n;) {
        // A used-up list yields INT32_MAX, so the smaller column always comes from a list that
        // still has entries. Sides over columns {2, 5} and {2, 7} merge to 2, 5, 7.
        const int32_t c0 = i < side0->n ? side0->cols[i] : INT32_MAX;
        const int32_t c1 = k < side1->n ? side1->cols[k] : INT32_MAX;
        const int32_t j = c0 < c1 ? c0 : c1;
        double v0 = 0.0, v1 = 0.0;
        for (; i < side0->n && side0->cols[i] == j; i++) v0 += side0->coefs[i];
        for (; k < side1->n && side1->cols[k] == j; k++) v1 += side1->coefs[k];
        merge_cols[m] = j;
        merge_c0[m] = v0;
        merge_c1[m++] = v1;
    }
    work_counter_charge(work, 5.0 * double(side0->n + side1->n));
    const double inf = env->pv.KEST_PAR_INFBOUND;
    double hi[2], lo[2];
    // hi[a] and lo[a] limit side a's expression while the other side holds, that is while z = 1 -
    // a. Both pairs are found before either side is built, so they rest on the same column bounds.
    presolve_disjunction_bounds(pm, inf, m, merge_cols, merge_c0, merge_c1, side1->sense,
                                side1->rhs, &hi[0], &lo[0], work);
    presolve_disjunction_bounds(pm, inf, m, merge_cols, merge_c1, merge_c0, side0->sense,
                                side0->rhs, &hi[1], &lo[1], work);

    if (mode >= 1 && mode <= 4) {
        int32_t k[2] = {0, 0};
        for (int32_t a = 0; a < 2; a++)
            KSM_TRY(presolve_indicator_side_rows(env, pm, z, a, sides[a]->n, sides[a]->cols,
                                                 sides[a]->coefs, sides[a]->sense, sides[a]->rhs,
                                                 lo[a], hi[a], big_m, &k[a], work));
        // Outcomes above DISJ_PLAIN_ROW are those that need rows with an indicator or a slack
        // column.
        const bool both_rows = k[0] > DISJ_PLAIN_ROW && k[1] > DISJ_PLAIN_ROW;
        const bool tight0 = k[0] == DISJ_BIGM_TIGHTENED, tight1 = k[1] == DISJ_BIGM_TIGHTENED;
        bool skip = false;
        if (mode == 1) skip = both_rows;
        if (mode == 2) skip = both_rows && !(tight0 && tight1);
        if (mode == 3) skip = both_rows && !tight0 && !tight1;
        if (k[0] == DISJ_SOS1 || k[1] == DISJ_SOS1) skip = true;
        // The model is unchanged at this point and *out_reformulated stays 0, but the sides'
        // arrays have already been cleaned and sorted.
        if (skip) return 0;
    }
    // Each call reads z's bounds afresh, so side 1 sees what side 0 did: if side 0 cannot hold, z
    // is fixed to 1 and side 1 becomes a plain row, whatever it was classified as.
    for (int32_t a = 0; a < 2; a++) {
        const int rc = presolve_indicator_side_rows(env, pm, z, a, sides[a]->n, sides[a]->cols,
                                                    sides[a]->coefs, sides[a]->sense,
                                                    sides[a]->rhs, lo[a], hi[a], big_m, nullptr,
                                                    work);
        // A failure at side 1 leaves what was built for side 0 in the model, with
        // *out_reformulated still 0.
        if (rc != 0) return rc;
    }
    *out_reformulated = 1;
    return 0;
}
