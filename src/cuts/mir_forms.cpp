// The MIR and strong CG cut forms of one row.  Both complement every
// variable to a nonnegative distance from one of its bounds, try scaling
// factors delta built from the coefficients, round the scaled row and keep
// the best cut by an efficacy measure after trying to flip the bound of
// each fractional integer.
//
// A column x with a variable upper bound x <= u y over a binary y may be
// replaced by its complement xbar = u y - x.  That is only done when x
// cannot be negative (lb >= 0): then 0 <= xbar <= u, and these are the
// bounds the forms complement xbar against.  (With lb > 0 the binary is 1
// and xbar may still be 0, so x's own lower bound is no bound of xbar.)
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double MIR_TINY = 1e-13;

// The largest complemented coefficient the MIR form's limits are read
// against.  A row of this size or more is scaled by a power of two to
// below it before the range check and the choice of delta.  The MIR cut of a
// row for delta is the cut of the row scaled by s for s delta, so the
// scaling changes no cut for a given delta; it changes which deltas and
// rows the absolute limits let through.  For such a row the largest |a|
// of 1e8 no longer refuses it, the expansion's upper limit of 1e5 no
// longer removes the deltas at the size of its own coefficients, and its
// lower limit of 0.001 becomes about 1e-8 times the row's largest
// coefficient; the relative range limit (1e-10) stays.  Without it a
// knapsack row with coefficients of 1e5 to 1e9 on binaries is refused
// outright or keeps only its smallest deltas.  A row below the size is
// unchanged.
constexpr double MIR_SCALED_LARGEST = 1e5;

// Record groups of the MIR form, in the order they are kept.
constexpr int GROUP_FRACTIONAL = 0;
constexpr int GROUP_NEGATIVE = 1;     // integer at a bound, negative coefficient
constexpr int GROUP_NONNEGATIVE = 2;  // integer at a bound, nonnegative coefficient
constexpr int GROUP_CONTINUOUS = 3;

// The complemented records of a row in four parallel arrays.
struct Records {
    int32_t *col;
    double *coef;
    int32_t *kind;
    double *dist;
    int32_t count[4];  // per group
    int32_t total() const { return count[0] + count[1] + count[2] + count[3]; }
    int32_t start(int g) const {
        int32_t s = 0;
        for (int h = 0; h < g; h++) s += count[h];
        return s;
    }
    void move(int32_t to, int32_t from) {
        col[to] = col[from];
        coef[to] = coef[from];
        kind[to] = kind[from];
        dist[to] = dist[from];
    }
    // Appends a record to group g: the first record of every later group
    // moves to that group's end, which frees the slot at g's end.
    void add(int g, int32_t c, double a, int32_t k, double d) {
        int32_t pos = total();
        for (int h = 3; h > g; h--) {
            const int32_t s = start(h);
            if (count[h] > 0) move(pos, s);
            pos = s;
        }
        col[pos] = c;
        coef[pos] = a;
        kind[pos] = k;
        dist[pos] = d;
        count[g]++;
    }
};

// The MIR rounding of an integer coefficient v for the fractional part f0.
inline double mir_integer(double v, double f0) {
    const double fl = std::floor(v);
    const double fj = v - fl;
    return fj > f0 ? fl + (fj - f0) / (1.0 - f0) : fl;
}

inline void append(int32_t *list, int32_t *len, double *dense, int32_t j, double v) {
    if (dense[j] == AGG_ABSENT) {
        dense[j] = v;
        list[(*len)++] = j;
    } else {
        dense[j] += v;
    }
}

// The bounds of a record's variable: a replaced column complements against
// 0 and its upper bound.
inline void record_bounds(int32_t kind, int32_t j, const double *lb, const double *ub,
                          double *lo, double *up) {
    *lo = (kind == 2 || kind == -2) ? 0.0 : lb[j];
    *up = ub[j];
}

// Undoes the complement of a record with coefficient F into the cut.
void uncomplement(int32_t kind, int32_t j, int32_t y, double F, const double *lb,
                  const double *ub, int32_t *out_ind, int32_t *out_count, double *out_dense,
                  double *rhs) {
    double lo = 0.0, up = 0.0;
    record_bounds(kind, j, lb, ub, &lo, &up);
    switch (kind) {
    case -1:
        append(out_ind, out_count, out_dense, j, F);
        *rhs += F * lo;
        break;
    case 1:
        append(out_ind, out_count, out_dense, j, -F);
        *rhs -= F * up;
        break;
    case -2:
        // x' = (u y - x) - lo
        append(out_ind, out_count, out_dense, j, -F);
        append(out_ind, out_count, out_dense, y, F * up);
        *rhs += F * lo;
        break;
    default:  // +2: x' = up - (u y - x)
        append(out_ind, out_count, out_dense, j, F);
        append(out_ind, out_count, out_dense, y, -F * up);
        *rhs -= F * up;
        break;
    }
}

// The fractional part of v.
inline double frac(double v) { return v - std::floor(v); }

// Sorts the candidates descending and keeps a value only when it is below
// the last kept one minus 1e-10.  Returns the new count.
int32_t sort_unique_desc(double *c, int32_t count) {
    sort_dbl_desc(count, c);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++)
        if (kept == 0 || c[i] < c[kept - 1] - 1e-10) c[kept++] = c[i];
    return kept;
}

// Expands k base candidates toward z values by the divisors 2, 3, 4, 5
// and 8, then thins them so that candidates times fractional integers stay
// near 10000.  Returns the count, 0 when the expansion leaves none.
int32_t expand_candidates(double *c, int32_t k, int32_t z, int32_t fractional,
                          bool allow_spread, WorkCounter *work) {
    static const double divisors[6] = {1.0, 2.0, 3.0, 4.0, 5.0, 8.0};
    int32_t count = k;
    if (k > 0 && z > 0) {
        const int32_t r = z / k;
        const int32_t m = std::min(r, 6);
        if (r >= 2) {
            for (int32_t d = 1; d < m; d++)
                for (int32_t i = 0; i < k; i++) c[count++] = c[i] / divisors[d];
            work_counter_charge(work, double(count + 1) * double(k + 2));
            sort_dbl_desc(count, c);
            int32_t first = 0;
            while (first < count && c[first] >= 1e5) first++;
            int32_t last = count;
            while (last > first && c[last - 1] <= 0.001) last--;
            int32_t kept = 0;
            for (int32_t i = first; i < last; i++)
                if (kept == 0 || c[i] < c[kept - 1] - 1e-10) c[kept++] = c[i];
            count = kept;
        } else if (r == 0 && allow_spread) {
            for (int32_t i = 0; i < z; i++) c[i] = c[int64_t(i) * k / z];
            count = z;
        }
    }
    if (fractional > 0 && count > 10000 / fractional) {
        const double s = double(fractional) * 1e-4 * double(count);
        if (s >= 1.0) {
            int32_t kept = 0;
            for (int32_t i = 0; double(i) * s < double(count); i++)
                c[kept++] = c[static_cast<int32_t>(double(i) * s)];
            count = kept;
        }
    }
    return count;
}

}  // namespace

double mir_delta_efficacy(const MirRecordSums *sums, char sense, double b, double delta,
                          double best, int32_t *subtract, WorkCounter *work) {
    const int32_t f = sums->f;
    const int32_t g = sums->g;
    const int32_t h = sums->h;
    const double *coef = sums->coef;
    const double *dist = sums->dist;
    const double p_sum = sums->p_sum;
    const double c2_sum = sums->c2_sum;
    const double cd_sum = sums->cd_sum;
    *subtract = 0;
    const double beta = b / delta;
    const double fl = std::floor(beta);
    const double f0 = beta - fl;
    if (f0 < 0.01 || f0 > 0.99) return 0.0;
    const double om = 1.0 - f0;
    const bool equality = sense == '=';
    double nrm = c2_sum / (om * om * delta * delta);
    const double t = 1.0 - 1.0 / om;
    double e = equality ? (t * t * c2_sum + p_sum) / (delta * delta) : 1e100;
    double v = cd_sum / (om * delta) - fl;
    for (int32_t i = 0; i < f; i++) {
        const double a = coef[i] / delta;
        const double F = mir_integer(a, f0);
        nrm += F * F;
        if (equality) e += (F - a) * (F - a);
        v += F * dist[i];
    }
    work_counter_charge(work, 2.0 * f);
    if (best >= v / std::sqrt(std::min(nrm, e) + 1e-13)) return 0.0;
    for (int32_t i = f; i < f + g; i++) {
        const double a = coef[i] / delta;
        const double F = mir_integer(a, f0);
        nrm += F * F;
        if (equality) e += (F - a) * (F - a);
    }
    int32_t visited = g;
    if (e - nrm < -1e-6) {
        for (int32_t i = f + g; i < f + g + h; i++) {
            const double a = coef[i] / delta;
            const double F = mir_integer(a, f0);
            if (F - a < 0.0) e += (F - a) * (F - a);
        }
        visited += h;
        *subtract = e - nrm < -1e-6 ? 1 : 0;
    }
    work_counter_charge(work, double(visited));
    return *subtract ? v / std::sqrt(e + 1e-13) : v / std::sqrt(nrm + 1e-13);
}

namespace {

// Restores the replacement mark of a listed column j.
inline void restore_mark(int32_t *vb, int32_t j) {
    if (vb[j] <= -2) vb[j] = (-2 - vb[j] == j) ? -1 : -2 - vb[j];
}

// The row into the cut's arrays, with variable-bound replacements, then
// compacted: the count of its columns in cut->ind, or -1 for no row.  An
// entry too small to take leaves the row with its smallest term over the
// column's bounds moved into *b, so that the row still holds at every
// point it held at; where that needs an infinite bound, nothing keeps the
// row valid without the entry, and there is no row.
int32_t mir_load_row(const AggFormColumns *columns, const AggFormRow *source,
                     const int32_t *side, AggFormCut *cut, double *b_io) {
    const int32_t n = source->n;
    const int32_t *ind = source->ind;
    const double *dense = source->dense;
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    int32_t *vb = columns->vb;
    const double *x = columns->x;
    const double infbound = columns->infbound;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    double b = *b_io;
    int32_t listed = 0;
    bool uncovered = false;
    for (int32_t e = 0; e < n; e++) {
        const int32_t j = ind[e];
        const double a = dense[j];
        if (!(std::fabs(a) > MIR_TINY)) {
            if (a != 0.0 && a != AGG_ABSENT && std::fabs(a) <= MIR_TINY &&
                !drop_row_term(a, lb[j], ub[j], &b))
                uncovered = true;
            continue;
        }
        const bool fresh = out_dense[j] == AGG_ABSENT;
        append(out_ind, &listed, out_dense, j, a);
        const int32_t y = vb[j];
        if (y < 0 || !fresh || !(lb[j] >= 0.0) || !(ub[j] < infbound)) continue;
        bool replace = false;
        if (side == nullptr) {
            replace = 2.0 * x[j] > ub[j] * x[y];
        } else if (side[j] == -2) {
            replace = side[y] != -1 || out_dense[y] == AGG_ABSENT;
        }
        if (!replace) continue;
        append(out_ind, &listed, out_dense, y, a * ub[j]);
        out_dense[j] = -out_dense[j];
        vb[j] = -2 - y;
        if (side != nullptr && vb[y] == -1) vb[y] = -2 - y;
    }
    *b_io = b;
    if (uncovered) {
        for (int32_t e = 0; e < listed; e++) {
            out_dense[out_ind[e]] = AGG_ABSENT;
            restore_mark(vb, out_ind[e]);
        }
        return -1;
    }
    // Compaction.
    int32_t k = 0;
    for (int32_t e = 0; e < listed; e++) {
        const int32_t j = out_ind[e];
        if (std::fabs(out_dense[j]) > MIR_TINY) {
            out_ind[k++] = j;
        } else {
            out_dense[j] = AGG_ABSENT;
            restore_mark(vb, j);
        }
    }
    return k;
}

// The complemented row: its records by group, the range of the magnitudes
// of its coefficients, the sums of the continuous records that the
// efficacy of a delta reads, and the sense the row is read with.
struct MirComplemented {
    double largest = 0.0;
    double smallest = 1e300;
    double p_sum = 0.0;
    double c2_sum = 0.0;
    double cd_sum = 0.0;
    char sense = '<';
};

// Complements the k columns of the loaded row (cut->ind) into the records
// r (and clears the cut's dense array).  False when a column is free: the
// marks of the columns not reached yet are then restored.
bool mir_complement(const AggFormColumns *columns, const int32_t *side, AggFormCut *cut,
                    int32_t k, double *b_io, Records *r, MirComplemented *out) {
    const int32_t ncols = columns->ncols;
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    int32_t *vb = columns->vb;
    const double *x = columns->x;
    const char *types = columns->types;
    const double infbound = columns->infbound;
    const double int_tol = columns->int_tol;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    double b = *b_io;
    double largest = 0.0, smallest = 1e300;
    double p_sum = 0.0, c2_sum = 0.0, cd_sum = 0.0;
    char cur_sense = out->sense;
    for (int32_t e = 0; e < k; e++) {
        const int32_t j = out_ind[e];
        const double a = out_dense[j];
        out_dense[j] = AGG_ABSENT;
        int32_t base = 1;
        double xv = x[j];
        bool marked_binary = false;
        int32_t y = -1;
        if (vb[j] <= -2) {
            if (-2 - vb[j] == j) {
                marked_binary = true;
                vb[j] = -1;
            } else {
                y = -2 - vb[j];
                vb[j] = y;
                base = 2;
                xv = ub[j] * x[y] - x[j];
            }
        }
        double lo = 0.0, up = 0.0;
        record_bounds(base, j, lb, ub, &lo, &up);
        if (lo <= -infbound && up >= infbound) {
            for (int32_t q = e + 1; q < k; q++) {
                out_dense[out_ind[q]] = AGG_ABSENT;
                restore_mark(vb, out_ind[q]);
            }
            *b_io = b;
            return false;
        }
        bool to_lower;
        if (side == nullptr) {
            if (lo <= -infbound) to_lower = false;
            else to_lower = up >= infbound || lo + up > 2.0 * xv;
        } else if (marked_binary) {
            to_lower = false;
        } else if (base == 2) {
            to_lower = true;
        } else {
            to_lower = side[j] == -1;
        }
        // A side choice never complements to an infinite bound.
        if (to_lower && lo <= -infbound) to_lower = false;
        if (!to_lower && up >= infbound) to_lower = true;
        double ap, d;
        int32_t kind;
        if (to_lower) {
            ap = a;
            d = xv - lo;
            kind = -base;
            b -= a * lo;
        } else {
            ap = -a;
            d = up - xv;
            kind = base;
            b -= a * up;
        }
        largest = std::max(largest, std::fabs(a));
        smallest = std::min(smallest, std::fabs(a));
        const bool continuous = types[j] == 'C';
        if (continuous && ap > 0.0) {
            if (j >= ncols) {
                cur_sense = '<';
                continue;
            }
            if (cur_sense == '<') continue;
        }
        int group;
        if (continuous) {
            group = GROUP_CONTINUOUS;
            if (ap > 0.0) {
                p_sum += ap * ap;
            } else {
                c2_sum += ap * ap;
                cd_sum += ap * d;
            }
        } else if (d > int_tol) {
            group = GROUP_FRACTIONAL;
        } else {
            group = ap < 0.0 ? GROUP_NEGATIVE : GROUP_NONNEGATIVE;
        }
        r->add(group, j, ap, kind, d);
    }
    *b_io = b;
    out->largest = largest;
    out->smallest = smallest;
    out->p_sum = p_sum;
    out->c2_sum = c2_sum;
    out->cd_sum = cd_sum;
    out->sense = cur_sense;
    return true;
}

// Scales the complemented row (records, right-hand side, range and the
// continuous sums) by the power of two that brings its largest
// coefficient into [MIR_SCALED_LARGEST / 2, MIR_SCALED_LARGEST): below
// the expansion's upper limit, so that a row and the row times any power
// of two keep the same deltas.  Exact in binary arithmetic.
void mir_scale_records(Records *r, MirComplemented *c, double *b) {
    int e = 0;
    std::frexp(c->largest / MIR_SCALED_LARGEST, &e);  // = m 2^e, m in [0.5, 1)
    const double s = std::ldexp(1.0, -e);
    const int32_t total = r->total();
    for (int32_t i = 0; i < total; i++) r->coef[i] *= s;
    *b *= s;
    c->largest *= s;
    c->smallest *= s;
    c->p_sum *= s * s;
    c->c2_sum *= s * s;
    c->cd_sum *= s;
}

// The base candidates for delta: the magnitudes of the f fractional
// records' coefficients and the gcds of the fractional and of the
// fractional and negative ones, descending, each kept when it leaves b a
// usable fractional part.  Returns their count.
int32_t mir_base_candidates(const Records &r, double b, int32_t candidate_limit,
                            double *candidates, WorkCounter *work) {
    const int32_t f = r.count[GROUP_FRACTIONAL];
    const int32_t g = r.count[GROUP_NEGATIVE];
    int32_t cnt = 0;
    for (int32_t i = 0; i < f; i++) candidates[cnt++] = std::fabs(r.coef[i]);
    if (f >= 2 && cnt < candidate_limit) {
        const double gcd = dbl_vector_gcd(f, candidates);
        if (gcd > 0.0) candidates[cnt++] = gcd;
    }
    if (cnt < candidate_limit && g > 0) {
        const double gcd = dbl_vector_gcd(f + g, r.coef);
        if (gcd > 0.0) candidates[cnt++] = gcd;
    }
    work_counter_charge(work, 4.0 * cnt);
    sort_dbl_desc(cnt, candidates);
    int32_t kept = 0;
    for (int32_t i = 0; i < cnt; i++) {
        const double c = candidates[i];
        if (kept > 0 && !(c < candidates[kept - 1] - 1e-10)) continue;
        const double fb = frac(b / c);
        if (fb < 0.00125 || fb > 0.99875) continue;
        candidates[kept++] = c;
    }
    return kept;
}

// The delta of best efficacy among the count candidates (0 when none
// beats the columns' least efficacy), then the flips of the fractional
// integers' complements that raise it (in r and *b).  *subtract: the
// efficacy is that of the cut less the row.
double mir_choose_delta(const AggFormColumns *columns, Records *r, const MirComplemented &c,
                        const double *candidates, int32_t count, double *b_io,
                        int32_t *subtract_out, WorkCounter *work) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double infbound = columns->infbound;
    const int32_t f = r->count[GROUP_FRACTIONAL];
    const int32_t g = r->count[GROUP_NEGATIVE];
    const int32_t h = r->count[GROUP_NONNEGATIVE];
    int32_t *rec_col = r->col;
    double *rec_coef = r->coef;
    int32_t *rec_kind = r->kind;
    double *rec_dist = r->dist;
    double b = *b_io;
    double best = columns->min_efficacy, delta = 0.0;
    int32_t subtract = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t flag = 0;
        const MirRecordSums sums{f, g, h, rec_coef, rec_dist, c.p_sum, c.c2_sum, c.cd_sum};
        const double eff = mir_delta_efficacy(&sums, c.sense, b, candidates[i], best, &flag, work);
        if (eff > best) {
            best = eff;
            delta = candidates[i];
            subtract = flag;
        }
    }
    work_counter_charge(work, double(count));
    if (delta == 0.0) return 0.0;
    // Flips of the fractional integers.
    for (int32_t i = 0; i < f; i++) {
        double lo = 0.0, up = 0.0;
        record_bounds(rec_kind[i], rec_col[i], lb, ub, &lo, &up);
        if (!(lo > -infbound) || !(up < infbound)) continue;
        const double old_coef = rec_coef[i], old_dist = rec_dist[i], old_b = b;
        rec_coef[i] = -old_coef;
        rec_dist[i] = (up - lo) - old_dist;
        b = old_b - old_coef * (up - lo);
        rec_kind[i] = -rec_kind[i];
        int32_t flag = 0;
        const MirRecordSums sums{f, g, h, rec_coef, rec_dist, c.p_sum, c.c2_sum, c.cd_sum};
        const double eff = mir_delta_efficacy(&sums, c.sense, b, delta, best, &flag, work);
        if (eff > best) {
            best = eff;
            subtract = flag;
        } else {
            rec_coef[i] = old_coef;
            rec_dist[i] = old_dist;
            b = old_b;
            rec_kind[i] = -rec_kind[i];
        }
    }
    work_counter_charge(work, 3.0 * f);
    *b_io = b;
    *subtract_out = subtract;
    return delta;
}

// The rounding of the records by delta into the cut, and its final test:
// the cut when it is efficacious enough, MIR_NOT_EFFICACIOUS otherwise.
// An entry too small to take leaves the cut as in the row above, and stays
// where that needs an infinite bound.
void mir_round_cut(const AggFormColumns *columns, const Records &r, double b, double delta,
                   int32_t subtract, AggFormCut *cut, WorkCounter *work) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const int32_t *vb = columns->vb;
    const double *x = columns->x;
    const char *types = columns->types;
    const double infbound = columns->infbound;
    const double min_efficacy = columns->min_efficacy;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    const int32_t total = r.total();
    const double beta = b / delta;
    const double f0 = frac(beta);
    double rhs = subtract ? -f0 : std::floor(beta);
    int32_t out = 0;
    for (int32_t i = 0; i < total; i++) {
        const int32_t j = r.col[i];
        const double v = r.coef[i] / delta;
        double F;
        if (types[j] != 'C') F = mir_integer(v, f0);
        else F = v < 0.0 ? v / (1.0 - f0) : 0.0;
        if (subtract) F -= v;
        if (F == 0.0) continue;
        // A term too small to keep leaves the cut with its smallest value
        // over the complemented variable's range [0, up - lo] moved into
        // the right-hand side; over an infinite range it stays.
        if (std::fabs(F) <= 1e-10) {
            double lo = 0.0, up = 0.0;
            record_bounds(r.kind[i], j, lb, ub, &lo, &up);
            if (lo > -infbound && up < infbound && drop_row_term(F, 0.0, up - lo, &rhs)) continue;
        }
        const int32_t y = (r.kind[i] == 2 || r.kind[i] == -2) ? vb[j] : -1;
        uncomplement(r.kind[i], j, y, F, lb, ub, out_ind, &out, out_dense, &rhs);
    }
    work_counter_charge(work, 8.0 * total);
    // Final test.
    int32_t final_count = 0;
    double activity = 0.0, norm2 = 0.0;
    for (int32_t e = 0; e < out; e++) {
        const int32_t j = out_ind[e];
        const double c = out_dense[j];
        if (c == 0.0 || (std::fabs(c) <= MIR_TINY && drop_row_term(c, lb[j], ub[j], &rhs))) {
            out_dense[j] = AGG_ABSENT;
            continue;
        }
        out_ind[final_count++] = j;
        activity += c * x[j];
        if ((c > 0.0 && x[j] - lb[j] > 1e-10) || (c < 0.0 && x[j] - ub[j] < -1e-10)) norm2 += c * c;
    }
    work_counter_charge(work, 5.0 * final_count);
    const double efficacy = (activity - rhs) / std::sqrt(norm2 + 1e-13);
    if (efficacy > min_efficacy) {
        cut->count = final_count;
        cut->rhs = rhs;
        return;
    }
    for (int32_t e = 0; e < final_count; e++) out_dense[out_ind[e]] = AGG_ABSENT;
    cut->count = MIR_NOT_EFFICACIOUS;
}

}  // namespace

void mir_cut_from_row(const AggFormColumns *columns, const AggFormRow *source,
                      const int32_t *side, int32_t candidate_limit, const AggFormRecords *records,
                      AggFormCut *cut, WorkCounter *work) {
    const int32_t n = source->n;
    double b = source->b;
    cut->count = MIR_NO_ROW;
    cut->rhs = 0.0;
    if (n <= 0) return;
    work_counter_charge(work, 9.0 * n);
    const int32_t k = mir_load_row(columns, source, side, cut, &b);
    if (k < 0) return;  // MIR_NO_ROW
    // Complementing.
    Records r{records->col, records->coef, records->kind, records->dist, {0, 0, 0, 0}};
    MirComplemented c;
    c.sense = source->sense;
    if (!mir_complement(columns, side, cut, k, &b, &r, &c)) return;  // MIR_NO_ROW
    work_counter_charge(work, 11.0 * r.total());
    const int32_t f = r.count[GROUP_FRACTIONAL];
    // An infinite coefficient has no power of two to scale by: the range
    // check refuses it.
    if (c.largest >= MIR_SCALED_LARGEST && std::isfinite(c.largest))
        mir_scale_records(&r, &c, &b);
    // Checks (on a scaled row the largest |a| is below 1e5, within the
    // limit of 1e8).
    if (f == 0 || c.largest > 1e8 || c.smallest < c.largest * 1e-10) return;  // MIR_NO_ROW
    if (std::fabs(b) <= 1e-10) {
        cut->count = MIR_ZERO_RHS;
        return;
    }
    double *candidates = records->candidates;
    const int32_t kept = mir_base_candidates(r, b, candidate_limit, candidates, work);
    if (kept == 0) {
        cut->count = MIR_NO_DELTA;
        return;
    }
    // Expansion and thinning.
    const int32_t z = std::min(candidate_limit, 500);
    const int32_t count = expand_candidates(candidates, kept, z, f, true, work);
    if (count == 0) {
        cut->count = MIR_NO_DELTA;
        return;
    }
    int32_t subtract = 0;
    const double delta = mir_choose_delta(columns, &r, c, candidates, count, &b, &subtract, work);
    if (delta == 0.0) {
        cut->count = MIR_NO_DELTA;
        return;
    }
    mir_round_cut(columns, r, b, delta, subtract, cut, work);
}

double strong_cg_round(double a, double f0) {
    const double eps = 0x1p-52;
    const double phi = a - std::floor(a + eps);
    if (phi <= f0 + eps) return a - phi;
    const double k = std::trunc(1.0 / f0);
    const double p = std::trunc((phi - f0) * k / (1.0 - f0));
    const double q = std::trunc((phi - f0) * (k + 1.0) / (1.0 - f0));
    const double o = (phi - (p + 1.0) / (k + 1.0)) / f0;
    const double s = 80.0 / (k + 1.0) - 1.0;
    double c;
    if (p == q)
        c = std::max(o, 1.0 - p / k + s * (f0 - phi + (1.0 - f0) * p / k) / f0);
    else
        c = std::min(o, (k - 1.0 - p) / k + s * (f0 - phi + (1.0 - f0) * (p + 1.0) / k) / f0);
    return a - c * f0;
}

namespace {

// The score of the strong CG cut with multiplier mu and fractional part
// ft over the fractional records: violation^2 / max(1, norm^2), or -1 when
// the violation is not positive.
double scg_score(const double *coef, const double *dist, int32_t f, double mu, double b,
                 double ft) {
    double v = -strong_cg_round(mu * b, ft);
    double s = 0.0;
    for (int32_t i = 0; i < f; i++) {
        const double F = strong_cg_round(mu * coef[i], ft);
        v += F * dist[i];
        s += F * F;
    }
    if (!(v > 0.0)) return -1.0;
    return v * v / std::max(1.0, s);
}

// The complemented records of a strong CG row: the fractional ones first
// (f of them), then the at-bound ones, total in all, and the range of the
// magnitudes of their coefficients.
struct ScgRecords {
    int32_t *col = nullptr;
    double *coef = nullptr;
    int32_t *kind = nullptr;
    double *dist = nullptr;
    int32_t f = 0;
    int32_t total = 0;
    double largest = 0.0;
    double smallest = 1e300;
};

// The row into the cut's arrays, a replaced column listed as -1 - j;
// then continuous columns leave through a bound and the others are
// complemented into r, fractional records at the front, the others at the
// back (then moved behind them).  *b takes the bounds.  False when a
// column is free or a continuous one needs an infinite bound.
bool scg_complement(const AggFormColumns *columns, const AggFormRow *source, double infbound,
                    AggFormCut *cut, ScgRecords *r, double *b_io, WorkCounter *work) {
    const uint32_t *col_flags = columns->flags;
    const int32_t n = source->n;
    const int32_t *ind = source->ind;
    const double *dense = source->dense;
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double *x = columns->x;
    const double int_tol = columns->int_tol;
    const int32_t *vb = columns->vb;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    int32_t *rc = r->col;
    double *ra = r->coef;
    int32_t *rk = r->kind;
    double *rd = r->dist;
    double b = *b_io;
    int32_t listed = 0;
    for (int32_t e = 0; e < n; e++) {
        const int32_t j = ind[e];
        const double a = dense[j];
        if (col_flags[j] & AGGCOL_FIXED) {
            b -= a * lb[j];
            continue;
        }
        const bool fresh = out_dense[j] == AGG_ABSENT;
        const int32_t y = vb[j];
        const bool replace = fresh && y >= 0 && lb[j] >= 0.0 && ub[j] < infbound &&
                             2.0 * x[j] > ub[j] * x[y];
        append(out_ind, &listed, out_dense, j, replace ? -a : a);
        if (replace) {
            out_ind[listed - 1] = -1 - j;
            append(out_ind, &listed, out_dense, y, a * ub[j]);
        }
    }
    // Continuous columns leave through a bound, the others are
    // complemented; fractional records fill the front, the others the back.
    int32_t f = 0, back = listed;
    double largest = 0.0, smallest = 1e300;
    bool refused = false;
    for (int32_t e = 0; e < listed; e++) {
        const int32_t base = out_ind[e] < 0 ? 2 : 1;
        const int32_t j = out_ind[e] < 0 ? -1 - out_ind[e] : out_ind[e];
        const double a = out_dense[j];
        out_dense[j] = AGG_ABSENT;
        if (refused || std::fabs(a) < 1e-10) continue;
        double lo = lb[j], up = ub[j], xv = x[j];
        if (base == 2) {
            lo = 0.0;
            xv = ub[j] * x[vb[j]] - x[j];
        }
        if (lo <= -infbound && up >= infbound) {
            refused = true;
            continue;
        }
        if (col_flags[j] & AGGCOL_CONTINUOUS) {
            // A replaced column lies in [0, u]; the bound its sign needs.
            const double bound = a > 0.0 ? lo : up;
            if (std::fabs(bound) >= infbound) {
                refused = true;
                continue;
            }
            b -= a * bound;
            continue;
        }
        bool to_upper;
        if (lo <= -infbound) to_upper = true;
        else if (up >= infbound) to_upper = false;
        else to_upper = 2.0 * xv >= lo + up;
        const double d = to_upper ? up - xv : xv - lo;
        b -= a * (to_upper ? up : lo);
        largest = std::max(largest, std::fabs(a));
        smallest = std::min(smallest, std::fabs(a));
        const int32_t slot = d > int_tol ? f++ : --back;
        rc[slot] = j;
        ra[slot] = to_upper ? -a : a;
        rk[slot] = to_upper ? base : -base;
        rd[slot] = d;
    }
    // The at-bound records follow the fractional ones.
    int32_t total = f;
    for (int32_t q = back; q < listed; q++) {
        rc[total] = rc[q];
        ra[total] = ra[q];
        rk[total] = rk[q];
        rd[total] = rd[q];
        total++;
    }
    work_counter_charge(work, 10.0 * listed);
    *b_io = b;
    r->f = f;
    r->total = total;
    r->largest = largest;
    r->smallest = smallest;
    return !refused;
}

// The multiplier mu and fractional part ft of the best-scoring strong CG
// cut over the count candidates (mu 0 when none scores above the least
// efficacy), then the flips of the fractional records' complements that
// raise the score (in r and *b).
void scg_choose_multiplier(const AggFormColumns *columns, double infbound, ScgRecords *r,
                           const double *candidates, int32_t count, double *b_io, double *mu_out,
                           double *ft_out, WorkCounter *work) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double min_efficacy = columns->min_efficacy;
    const int32_t f = r->f;
    int32_t *rc = r->col;
    double *ra = r->coef;
    int32_t *rk = r->kind;
    double *rd = r->dist;
    double b = *b_io;
    *mu_out = 0.0;
    *ft_out = 0.0;
    double best = min_efficacy * min_efficacy;
    double mu = 0.0, ft = 0.0;
    for (int32_t i = 0; i < count; i++) {
        const double delta = candidates[i];
        const double f0 = frac(b / delta);
        work_counter_charge(work, 1.0);
        if (f0 < 0.069 || f0 >= 0.925) continue;
        for (int32_t t = 1; t * f0 < 0.925; t++) {
            const double m = t / delta;
            const double score = scg_score(ra, rd, f, m, b, t * f0);
            work_counter_charge(work, 2.0 * f);
            if (score > 0.0 && score > best + 1e-6) {
                best = score;
                mu = m;
                ft = t * f0;
            }
        }
    }
    // No multiplier taken: no cut.
    if (mu == 0.0) return;
    // Flips.
    for (int32_t i = 0; i < f; i++) {
        const int32_t j = rc[i];
        const double lo = (rk[i] == 2 || rk[i] == -2) ? 0.0 : lb[j];
        const double up = ub[j];
        if (!(lo > -infbound) || !(up < infbound)) continue;
        const double old_a = ra[i], old_d = rd[i], old_b = b;
        ra[i] = -old_a;
        rd[i] = (up - lo) - old_d;
        b = old_b - old_a * (up - lo);
        rk[i] = -rk[i];
        const double ftn = frac(mu * b);
        bool keep = false;
        if (ftn > 1.0 / 14.0 && ftn <= 11.0 / 12.0) {
            const double score = scg_score(ra, rd, f, mu, b, ftn);
            if (score > 0.0 && score > best) {
                best = score;
                ft = ftn;
                keep = true;
            }
        }
        if (!keep) {
            ra[i] = old_a;
            rd[i] = old_d;
            b = old_b;
            rk[i] = -rk[i];
        }
    }
    *b_io = b;
    *mu_out = mu;
    *ft_out = ft;
}

}  // namespace

int strong_cg_cut_from_row(MipSearch *search, const AggFormColumns *columns,
                           const AggFormRow *source, const AggFormRecords *records,
                           AggFormCut *cut, WorkCounter *work) {
    const int32_t n = source->n;
    double b = source->b;
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double *x = columns->x;
    const double min_efficacy = columns->min_efficacy;
    const int32_t *vb = columns->vb;
    const int32_t ncols = columns->ncols;
    double *candidates = records->candidates;
    int32_t *out_count = &cut->count;
    double *out_rhs = &cut->rhs;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    int32_t *scratch_col = records->col;
    double *scratch_coef = records->coef;
    int32_t *scratch_kind = records->kind;
    double *scratch_dist = records->dist;
    *out_count = 0;
    *out_rhs = 0.0;
    if (n <= 0) return 0;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    const double infbound =
        model != nullptr && model->env != nullptr ? model->env->pv.KEST_PAR_INFBOUND : 1e30;
    work_counter_charge(work, 9.0 * n);
    // Records up to this many live on the frame; more use the caller's
    // scratch.  A row of n entries lists at most 2 n columns.
    constexpr int32_t LOCAL = 128;
    int32_t local_col[LOCAL], local_kind[LOCAL];
    double local_coef[LOCAL], local_dist[LOCAL];
    const bool use_local = 2 * int64_t(n) <= LOCAL;
    ScgRecords r{.col = use_local ? local_col : scratch_col,
                 .coef = use_local ? local_coef : scratch_coef,
                 .kind = use_local ? local_kind : scratch_kind,
                 .dist = use_local ? local_dist : scratch_dist};
    const bool complemented = scg_complement(columns, source, infbound, cut, &r, &b, work);
    const int32_t f = r.f;
    const int32_t total = r.total;
    const int32_t *rc = r.col;
    const double *ra = r.coef;
    const int32_t *rk = r.kind;
    if (!complemented) return 0;
    // Range checks.
    if (f == 0 || r.largest > 1e8 || r.largest > r.smallest * 8192.0) return 0;
    // Candidates.
    int32_t cnt = 0;
    for (int32_t i = 0; i < std::min(f, ncols); i++) candidates[cnt++] = std::fabs(ra[i]);
    work_counter_charge(work, 2.0 * cnt);
    cnt = sort_unique_desc(candidates, cnt);
    const int32_t count = expand_candidates(candidates, cnt, ncols, f, false, work);
    // Scoring and flips.
    double mu = 0.0, ft = 0.0;
    scg_choose_multiplier(columns, infbound, &r, candidates, count, &b, &mu, &ft, work);
    // No multiplier taken: no cut.
    if (mu == 0.0) return 0;
    work_counter_charge(work, 2.0 * double(f) * double(f));
    // The cut.
    double rhs = strong_cg_round(mu * b, ft);
    int32_t out = 0;
    double norm2 = 0.0;
    for (int32_t i = 0; i < total; i++) {
        const double F = strong_cg_round(mu * ra[i], ft);
        if (std::fabs(F) < 1e-10) continue;
        norm2 += F * F;
        const int32_t j = rc[i];
        const int32_t y = (rk[i] == 2 || rk[i] == -2) ? vb[j] : -1;
        uncomplement(rk[i], j, y, F, lb, ub, out_ind, &out, out_dense, &rhs);
    }
    work_counter_charge(work, 4.0 * total);
    double activity = 0.0;
    for (int32_t e = 0; e < out; e++) activity += out_dense[out_ind[e]] * x[out_ind[e]];
    work_counter_charge(work, 2.0 * out);
    const double violation = activity - rhs;
    if (violation > 0.0 && violation * violation > min_efficacy * min_efficacy * std::max(1.0, norm2)) {
        *out_count = out;
        *out_rhs = rhs;
        return 0;
    }
    for (int32_t e = 0; e < out; e++) out_dense[out_ind[e]] = AGG_ABSENT;
    return 0;
}
