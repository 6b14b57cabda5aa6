// The objective analyses of a search's creation (the quadratic objective
// in node form with its lower bound, the norm and the granularity of the
// objective) and the analyses of column sets: the continuous SOS members
// and the ordered sets of binaries that branching reads.
#include <cmath>
#include <cstdint>

#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace {

// The smallest of v * x_i * x_j over the corners of the two boxes; -1e100
// when a bound is infinite (at or beyond inf).
double product_minimum(double v, double li, double ui, double lj, double uj, double inf) {
    // An open box on any side gives up at once. This also keeps infinite bounds out of the
    // products below, where a zero bound times an infinite one would spoil the comparison.
    if (li <= -inf || ui >= inf || lj <= -inf || uj >= inf) return -1e100;
    // A product of two variables is linear in each of them, so its extremes over a box lie at the
    // corners. With v = -2, x_i in [0, 3] and x_j in [-1, 4] the corners are 0, 0, -3 and 12, and
    // the result is -24.
    const double corners[4] = {li * lj, li * uj, ui * lj, ui * uj};
    double best = 1e100;
    for (double c : corners) best = std::fmin(best, v * c);
    return best;
}

// The column's own terms x * (c + x * d / 2) at x.
double column_terms(double c, double d, double x) { return x * (c + x * d / 2.0); }

// The smallest value of the column's own terms over [l, u]; -1e100 when
// unbounded below there.
double column_minimum(char type, double c, double d, double l, double u, double inf) {
    const bool lo_inf = l <= -inf, up_inf = u >= inf;
    // A linear term takes its minimum at the bound its slope points away from. A zero coefficient
    // contributes 0 even when the column is free, so such a column does not make the whole bound
    // infinite.
    if (d == 0.0) {
        if (c > 0.0) return lo_inf ? -1e100 : c * l;
        if (c < 0.0) return up_inf ? -1e100 : c * u;
        return 0.0;
    }
    // A concave curve is smallest at one end of the interval and falls without limit towards an
    // infinite one, so both bounds must be finite here.
    if (!(d > 0.0)) {  // concave, or NaN
        if (lo_inf || up_inf) return -1e100;
        return std::fmin(column_terms(c, d, l), column_terms(c, d, u));
    }
    // The derivative c + d * x vanishes here; d is positive at this point, so the division is
    // defined and the point is a minimum.
    const double t = -c / d;
    if (l < t && t < u) {
        if (type == 'C') return column_terms(c, d, t);
        // For a type other than 'C' the two integers around the vertex are compared. With c = -5
        // and d = 2 the vertex is 2.5, the integers 2 and 3 both give -6, and a 'C' column would
        // give -6.25.
        const double f = std::floor(t);
        return std::fmin(column_terms(c, d, f), column_terms(c, d, f + 1.0));
    }
    // Convex with the vertex outside: the minimum is at the nearer bound,
    // which is finite.
    double best = 1e100;
    if (!lo_inf) best = std::fmin(best, column_terms(c, d, l));
    if (!up_inf) best = std::fmin(best, column_terms(c, d, u));
    return best;
}

const char *column_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// True when (value) / step is an integer within 1e-10.
bool multiple_of(double value, double step) {
    // Adding the tolerance before the floor accepts quotients just under an integer as well as
    // just above. A quotient of 2.99999999995 floors to 3 and passes, while 2.5 leaves 0.5 and
    // fails. The tolerance applies to the quotient, not to the value.
    const double q = value / step;
    return q - std::floor(q + 1e-10) <= 1e-10;
}

}  // namespace

namespace {

// Splits the quadratic objective into a diagonal and a symmetric neighbour list per column, then
// bounds the objective over the given box. An early return can leave the arrays half filled;
// mip_quadratic_objective clears them in that case.
int build_quadratic_objective(MipSearch *search, const double *lb, const double *ub) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    MipQuadraticObjective &q = search->quad;
    const int32_t C = d->num_vars, Q = d->num_qnzs;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int32_t off = 0;
    KSM_TRY(q.q_diag.resize(env, C > 0 ? C : 1));
    for (int32_t j = 0; j < C; j++) q.q_diag[j] = 0.0;
    for (int32_t k = 0; k < Q; k++) {
        // The diagonal value is assigned, not added, so this relies on at most one diagonal entry
        // per column.
        if (d->quad.q_row[k] == d->quad.q_col[k]) q.q_diag[d->quad.q_row[k]] = d->quad.q_val[k];
        else off++;
    }
    if (off > 0) {
        KSM_TRY(q.q_begin.resize(env, C + 1));
        KSM_TRY(q.q_index.resize(env, 2 * static_cast<int64_t>(off)));
        KSM_TRY(q.q_value.resize(env, 2 * static_cast<int64_t>(off)));
        for (int32_t j = 0; j <= C; j++) q.q_begin[j] = 0;
        for (int32_t k = 0; k < Q; k++) {
            const int32_t i = d->quad.q_row[k], j = d->quad.q_col[k];
            if (i == j) continue;
            // Counts go one slot ahead, so that the running sum below turns them into start
            // positions. Counts of 2, 0 and 1 become the starts 0, 2, 2 and the end 3.
            q.q_begin[i + 1]++;
            q.q_begin[j + 1]++;
        }
        for (int32_t j = 0; j < C; j++) q.q_begin[j + 1] += q.q_begin[j];
        {
            EnvArray<int32_t> fill;
            KSM_TRY(fill.resize(env, C > 0 ? C : 1));
            // The write positions need their own copy, because q_begin has to keep the starts once
            // the lists are filled.
            for (int32_t j = 0; j < C; j++) fill[j] = q.q_begin[j];
            for (int32_t k = 0; k < Q; k++) {
                const int32_t i = d->quad.q_row[k], j = d->quad.q_col[k];
                if (i == j) continue;
                // Each off-diagonal entry is stored under both of its columns with half its value.
                // An entry of 6 stands for 3 * x_i * x_j in the objective; the lists hold 3 on
                // each side, and the factor one half of the quadratic form gives 3 again.
                const double half = d->quad.q_val[k] / 2.0;
                q.q_index[fill[i]] = j;
                q.q_value[fill[i]++] = half;
                q.q_index[fill[j]] = i;
                q.q_value[fill[j]++] = half;
            }
        }
    }
    {
        // The bound adds up separate minima, so it is a valid lower bound but may lie below the
        // true minimum. A value of -1e100 means unbounded and ends both loops.
        double bound = d->lin.obj_con;
        for (int32_t k = 0; k < Q && bound > -1e100; k++) {
            const int32_t i = d->quad.q_row[k], j = d->quad.q_col[k];
            if (i == j) continue;
            const double m = product_minimum(d->quad.q_val[k], lb[i], ub[i], lb[j], ub[j], inf);
            // The sentinel is passed on unchanged. Halving it to -5e99 would make an unbounded
            // term look like a finite one.
            bound = m <= -1e100 ? -1e100 : bound + m / 2.0;
        }
        const char *types = column_types(search);
        for (int32_t j = 0; j < C && bound > -1e100; j++) {
            const double m =
                column_minimum(types[j], d->lin.obj[j], q.q_diag[j], lb[j], ub[j], inf);
            bound = m <= -1e100 ? -1e100 : bound + m;
        }
        q.objective_lower_bound = bound;
    }
    return 0;
}

}  // namespace

// Returns 0 without touching search->quad when the objective has no quadratic entries. On failure
// the arrays are released together, so no partly built form stays behind, and the error code is
// passed on.
int mip_quadratic_objective(MipSearch *search, const double *lb, const double *ub) {
    if (search->header.model->data->num_qnzs <= 0) return 0;
    const int rc = build_quadratic_objective(search, lb, ub);
    if (rc != 0) {
        MipQuadraticObjective &q = search->quad;
        q.q_diag.reset();
        q.q_begin.reset();
        q.q_index.reset();
        q.q_value.reset();
    }
    return rc;
}

// Takes the Euclidean norm of the linear coefficients only; quadratic entries and the constant do
// not enter.
void mip_objective_norm(MipSearch *search) {
    const ModelData *d = search->header.model->data;
    double sum = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) sum += d->lin.obj[j] * d->lin.obj[j];
    search->objective.objective_norm = std::sqrt(sum);
}

// Finds a value that divides all objective changes between integer points. A positive step is such
// a divisor, 0 means none is known, and -1e100 means the objective has no coefficient above the
// tolerance.
int mip_compute_objective_step(MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    MipObjectiveFigures &of = search->objective;
    // With the parameter off only the step is written; the nonzero counts keep their former
    // values.
    if (env->pv.KEST_PAR_OBJGCD == 0) {
        of.objective_step = 0.0;
        return 0;
    }
    const int32_t C = d->num_vars;
    const char *types = mip_column_types(search);
    EnvArray<double> list;
    KSM_TRY(list.reserve(env, C + d->num_qnzs + 1));
    int32_t n = 0, nonzeros = 0;
    bool continuous = false;
    for (int32_t j = 0; j < C; j++) {
        const double a = std::fabs(d->lin.obj[j]);
        if (!(a > 1e-10)) continue;
        nonzeros++;
        if (types[j] == 'C') continuous = true;
        else list[n++] = a;
    }
    of.objective_nonzeros = nonzeros;
    // The value -1 tells readers that a continuous column has a linear objective coefficient,
    // which also rules out a step of the search's own.
    of.integer_objective_nonzeros = continuous ? -1 : n;
    double step = 0.0;
    bool scanned = !continuous;
    for (int32_t k = 0; scanned && k < d->num_qnzs; k++) {
        const double a = std::fabs(d->quad.q_val[k]);
        if (!(a > 1e-10)) continue;
        // A quadratic entry enters with half its value, as it does in the objective, so an entry
        // of 6 on two integer columns can only change the objective by multiples of 3.
        if (types[d->quad.q_row[k]] == 'C' || types[d->quad.q_col[k]] == 'C') scanned = false;
        else list[n++] = a / 2.0;
    }
    if (scanned) {
        if (n == 0) step = -1e100;
        else if (n == 1) step = list[0];
        else {
            step = dbl_vector_gcd(n, list.data());
            double largest = 0.0;
            for (int32_t k = 0; k < n; k++) largest = std::fmax(largest, list[k]);
            // A divisor that is tiny beside the largest coefficient is dropped as rounding noise.
            // With a tolerance of 1e-5 and a largest coefficient of 1000, a step of 0.01 or less
            // becomes 0.
            if (step <= env->pv.IntFeasTol * largest) step = 0.0;
        }
    }
    // A nested search keeps its parent's larger step when the two
    // objectives differ by a constant that is a multiple of it.
    const MipSearch *parent = search->links.parent;
    // With an own step of 1, a parent step of 5 and constants 12 and 2, the difference 10 is a
    // multiple of 5 and the step becomes 5. A difference of 7 would leave it at 1. The test step
    // >= 0 keeps the -1e100 marker from being replaced.
    if (parent != nullptr && step >= 0.0 && parent->header.model != nullptr) {
        const double p = parent->objective.objective_step;
        if (p > 0.0 && step < p &&
            multiple_of(d->lin.obj_con - parent->header.model->data->lin.obj_con, p))
            step = p;
    }
    of.objective_step = step;
    return 0;
}

int mip_mark_sos_continuous(MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t C = d->num_vars;
    const char *types = column_types(search);
    EnvArray<char> &marks = search->copies.sos_continuous;
    KSM_TRY(marks.resize(env, C > 0 ? C : 1));
    for (int32_t j = 0; j < C; j++) marks[j] = 0;
    for (int32_t s = 0; s < d->num_sos; s++)
        for (int32_t k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++)
            if (types[d->sos.ind[k]] == 'C') marks[d->sos.ind[k]] = 1;
    return 0;
}

// Looks for rows that pick one of at least ten binaries, where linking rows join the binaries into
// a chain, and stores the members in chain order. The results are cleared first and filled only at
// the end, so an early return leaves a count of 0.
int mip_find_ordered_sets(MipSearch *search) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    MipModelAnalysis &an = search->analysis;
    an.ordered_set_count = 0;
    an.ordered_set_begin.reset();
    an.ordered_set_members.reset();
    // The limit on the nonzeros also keeps the row lengths below within 32 bits when they are
    // narrowed.
    if (d->num_nzs > 2000000000 || d->num_constrs == 0) return 0;
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    const int32_t C = d->num_vars, R = d->num_constrs;
    const char *types = column_types(search);
    const LinearMatrix &m = d->matrix;
    EnvArray<int32_t> row_binaries, in_set, cand_of, first, second, links, row_seen, begin, members;
    KSM_TRY(row_binaries.resize(env, R));
    KSM_TRY(in_set.resize(env, C > 0 ? C : 1));
    KSM_TRY(cand_of.resize(env, C > 0 ? C : 1));
    KSM_TRY(first.resize(env, C > 0 ? C : 1));
    KSM_TRY(second.resize(env, C > 0 ? C : 1));
    KSM_TRY(links.resize(env, C > 0 ? C : 1));
    KSM_TRY(row_seen.resize(env, R));
    for (int32_t j = 0; j < C; j++) {
        in_set[j] = 0;
        cand_of[j] = -1;
        first[j] = second[j] = -1;
        links[j] = 0;
    }
    for (int32_t r = 0; r < R; r++) {
        row_seen[r] = -1;
        int32_t b = 0;
        for (int64_t e = m.row_beg[r]; e < m.row_end[r]; e++)
            if (types[m.row_col[e]] == 'B') b++;
        row_binaries[r] = b;
    }
    int32_t count = 0, total = 0;
    for (int32_t r = 0; r < R; r++) {
        const int64_t rb = m.row_beg[r], re = m.row_end[r];
        const int32_t n = static_cast<int32_t>(re - rb);
        if (d->lin.sense[r] != '=' || n < 10 || row_binaries[r] != n || d->lin.rhs[r] != 1.0)
            continue;
        bool ok = true;
        for (int64_t e = rb; e < re && ok; e++) {
            const int32_t j = m.row_col[e];
            // A column that already belongs to a set disqualifies the row, so the sets never
            // overlap.
            if (m.row_coef[e] != 1.0 || m.col_len[j] > 6 || in_set[j]) ok = false;
        }
        if (!ok) continue;
        // Stamping the members with the row number makes clearing between candidates unnecessary,
        // since a stamp from an earlier row does not match r.
        for (int64_t e = rb; e < re; e++) cand_of[m.row_col[e]] = r;
        // Neighbours through the linking rows: at most three entries, one
        // of them not binary, rhs 0, the member's coefficient negative.
        int32_t distinct = 0;
        for (int64_t e = rb; e < re && ok; e++) {
            const int32_t j = m.row_col[e];
            first[j] = second[j] = -1;
            links[j] = 0;
            const int64_t cb = m.col_beg[j];
            for (int64_t k = cb; k < cb + m.col_len[j]; k++) {
                const int32_t lr = m.row_ind[k];
                if (lr == r) continue;
                const int64_t lb2 = m.row_beg[lr], le2 = m.row_end[lr];
                const int32_t ln = static_cast<int32_t>(le2 - lb2);
                const double s = model_row_le_sign(d, lr);
                if (ln > 3 || ln - row_binaries[lr] != 1 || d->lin.rhs[lr] != 0.0 ||
                    !(s * m.coef[k] < 0.0))
                    continue;
                links[j]++;
                // The same kind of stamp counts each linking row once per candidate, although up
                // to two members reach it.
                if (row_seen[lr] != r) {
                    row_seen[lr] = r;
                    distinct++;
                }
                for (int64_t q = lb2; q < le2; q++) {
                    const int32_t o = m.row_col[q];
                    if (o == j || types[o] != 'B' || cand_of[o] != r) continue;
                    if (first[j] < 0) first[j] = o;
                    else if (second[j] < 0 && first[j] != o) second[j] = o;
                }
            }
            // A member of a chain sits in exactly two linking rows, and at least one of them must
            // lead to another member.
            if (links[j] != 2 || first[j] < 0) ok = false;
        }
        // A chain of n members has n - 1 rows between neighbours and one more at each end. Ten
        // binaries need 11 linking rows, while a closed ring of ten would have 10.
        if (!ok || distinct != n + 1) continue;
        // Walk the chain from an end (a member with one neighbour).
        int32_t start = -1;
        for (int64_t e = rb; e < re && start < 0; e++)
            if (second[m.row_col[e]] < 0) start = m.row_col[e];
        if (start < 0) continue;
        KSM_TRY(members.grow(env, total + n));
        int32_t prev = -1, cur = start, walked = 0;
        while (cur >= 0 && walked < n) {
            members[total + walked++] = cur;
            // Going on to the neighbour that was not just visited keeps the walk in one direction.
            // At the far end that is the empty second slot, -1, which stops the loop.
            const int32_t next = first[cur] != prev ? first[cur] : second[cur];
            prev = cur;
            cur = next;
        }
        // The walk must cover all members and stop at an end. Otherwise the row is dropped, and as
        // total has not moved, the next candidate overwrites the members written here.
        if (walked != n || cur >= 0) continue;
        for (int32_t k = 0; k < n; k++) in_set[members[total + k]] = 1;
        KSM_TRY(begin.grow(env, count + 2));
        begin[count] = total;
        total += n;
        count++;
        begin[count] = total;
    }
    if (count == 0) return 0;
    an.ordered_set_count = count;
    an.ordered_set_begin = static_cast<EnvArray<int32_t> &&>(begin);
    an.ordered_set_members = static_cast<EnvArray<int32_t> &&>(members);
    return 0;
}
