// SOS reformulation by linear rows and the SOS1 forms of big-M rows
// (sos_reformulate.h).
#include "presolve/mip/sos_reformulate.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// Turns SOS1 and SOS2 sets into linear rows with added binary or integer columns, and in the other
// direction turns rows with one dominating binary coefficient into SOS1 pairs. The set pass
// gathers facts on each set, picks a formulation, counts its rows and columns, applies the
// budgets, reserves the space in one go and only then builds, so the counts have to agree with the
// builders. A separate pass adds linear bound rows beside two-member SOS1 sets and keeps those
// sets. Scratch arrays indexed by column or row must be zero on entry to the routines that use
// them, which clear what they set.
void sos_bigm_limits(Env *env, double *sos1_limit, double *sos2_limit) {
    const ParamValues &pv = env->pv;
    if (sos1_limit != nullptr) *sos1_limit = pv.PreSOS1BigM >= 0.0 ? pv.PreSOS1BigM : 1000.0;
    if (sos2_limit != nullptr) *sos2_limit = pv.PreSOS2BigM >= 0.0 ? pv.PreSOS2BigM : 1000.0;
}

// Bit b of the Gray code of j goes to table[b * width + j], so the table needs k * 2^k entries.
// Codes of neighbouring j differ in a single bit: j = 3 gives 3 ^ 1 = 2 (binary 010) and j = 4
// gives 4 ^ 2 = 6 (binary 110). The SOS2 rows depend on this, because a member lies in two
// neighbouring pairs.
void sos_gray_bit_table(int32_t k, uint8_t *table, WorkCounter *work) {
    const int64_t width = int64_t(1) << k;
    for (int32_t b = 0; b < k; b++)
        for (int64_t j = 0; j < width; j++)
            table[b * width + j] = uint8_t(((j ^ (j >> 1)) >> b) & 1);
    work_counter_charge(work, double(k) * double(width));
}

// Entry (b, j) counts how often bit b of the Gray code changes while the index runs from 0 to j.
// For b = 0 and j = 0 .. 4 the formula (j + 1) >> 1 gives 0, 1, 1, 2, 2. The counts never decrease
// in j, so the entry of the last member is the largest and serves as the upper bound of the
// integer column.
void sos_gray_flip_table(int32_t k, int32_t *table, WorkCounter *work) {
    const int64_t width = int64_t(1) << k;
    for (int32_t b = 0; b < k; b++)
        for (int64_t j = 0; j < width; j++)
            table[b * width + j] = int32_t((j + (int64_t(1) << b)) >> (b + 1));
    work_counter_charge(work, double(k) * double(width));
}

// Looks for an equality row that says the members sum to 1, up to a common factor. marks is
// indexed by column and must be zero on entry; it is zero again on return. Such a row contains
// every member, so scanning the column with the fewest entries is enough. An empty set gives
// false.
bool presolve_sos_has_convexity_row(PresolveModel *pm, int32_t n, const int32_t *members,
                                    double *marks, WorkCounter *work) {
    double units = 0.0;
    int32_t shortest = -1;
    for (int32_t t = 0; t < n; t++) {
        const int32_t j = members[t];
        marks[j] = 1.0;
        if (shortest < 0 || pm->col_len[j] < pm->col_len[shortest]) shortest = j;
    }
    units += 3.0 * n;
    bool found = false;
    if (shortest >= 0) {
        for (const PresolveNode *e = pm->col_head[shortest]; e != nullptr && !found;
             e = e->next_in_col) {
            units += 4.0;
            if (e->column < 0) continue;
            const int32_t r = e->row;
            const double rhs = pm->row_rhs[r];
            // The length test makes the membership scan below sufficient: n entries that are all
            // marked members, in distinct columns, are the whole set. A right-hand side near zero
            // is refused because the row is read as divided by it.
            if (pm->row_sense[r] != '=' || pm->row_len[r] != n || std::fabs(rhs) <= 1e-6) continue;
            bool all = true;
            for (const PresolveNode *f = pm->row_head[r]; f != nullptr && all; f = f->next_in_row) {
                if (f->column < 0) continue;
                units += 2.0;
                // The coefficient must equal the right-hand side exactly: 3x + 3y + 3z = 3 counts
                // as x + y + z = 1, while a row with one coefficient of 2 does not.
                all = marks[f->column] != 0.0 && f->value == rhs;
            }
            found = all;
        }
    }
    // Resetting just the members keeps the cost proportional to the set and leaves marks ready for
    // the next set.
    for (int32_t t = 0; t < n; t++) marks[members[t]] = 0.0;
    units += n;
    work_counter_charge(work, units);
    return found;
}

namespace {

constexpr double ZERO_BOUND = 1e-10;

// An integer column whose two bounds are each 0 or 1 counts as binary too, including one fixed at
// 0 or at 1. Without column types everything is continuous.
bool is_binary(const PresolveModel *pm, int32_t j) {
    const char t = pm->col_type != nullptr ? pm->col_type[j] : 'C';
    if (t == 'B') return true;
    return t == 'I' && (pm->col_lb[j] == 0.0 || pm->col_lb[j] == 1.0) &&
           (pm->col_ub[j] == 0.0 || pm->col_ub[j] == 1.0);
}

bool nonzero_bound(double b) { return std::fabs(b) > ZERO_BOUND; }

// Number of binary digits of v, but at least 1. A set of 5 members calls it with 4 and gets 3; a
// set of 4 members calls it with 3 and gets 2.
int32_t bits_of(int32_t v) {
    int32_t k = 0;
    while (v > 0) {
        k++;
        v >>= 1;
    }
    return std::max(k, 1);
}

// The formulation codes.
enum : int32_t {
    CODE_BIGM = 0,
    CODE_INCREMENTAL = 1,
    CODE_LOG_BINARY = 2,
    CODE_LOG_INTEGER = 4,
    CODE_LOG_SCALED = 10,  // SOS2 Gray-code rows scaled by the upper bounds
    CODE_NONE = -1,
};

// What a set adds under a code: rows and columns.
struct SosGrowth {
    int64_t rows;
    int64_t cols;
};

// The facts of one set that the choice and the counts need.
struct SosFacts {
    int32_t n;
    int32_t k;
    int32_t nonbinary;        // non-binary members
    int32_t nonzero_bounds;   // member bounds of magnitude above 1e-10
    int32_t nonzero_nonbin;   // the same over the non-binary members
    double big_m;
    double largest_ub;
    bool tiny;
    bool nonneg;
    bool conv;
};

// Must agree with what build_sos1 and build_sos2 take from the reserved range, since they hand out
// indices without a check. In the big-M and incremental forms each non-zero member bound costs one
// row, matching the bound test in member_rows. Three continuous SOS1 members with bounds [0, 5]
// give 3 + 1 rows and 3 columns under big-M.
SosGrowth growth(int32_t type, int32_t code, const SosFacts &f) {
    if (type == 1) {
        switch (code) {
            case CODE_BIGM: return {f.nonzero_nonbin + 1, f.nonbinary};
            case CODE_INCREMENTAL: return {f.n + f.nonzero_bounds - 1, f.n};
            case CODE_LOG_BINARY: return {2 * f.k, f.k};
            case CODE_LOG_INTEGER: return {f.k, f.k};
            default: return {0, 0};
        }
    }
    switch (code) {
        case CODE_BIGM: return {f.nonzero_bounds + 1, f.n - 1};
        case CODE_INCREMENTAL: return {f.n + f.nonzero_bounds - 2, f.n - 1};
        case CODE_LOG_BINARY:
        case CODE_LOG_SCALED:
        case CODE_LOG_INTEGER: return {2 * f.k, f.k};
        default: return {0, 0};
    }
}

SosFacts set_facts(PresolveModel *pm, int32_t s, double *marks, WorkCounter *work) {
    SosFacts f{};
    const int32_t *mem = pm->sos.member + pm->sos.begin[s];
    f.n = pm->sos.end[s] - pm->sos.begin[s];
    f.k = bits_of(f.n - 1);
    // Starting from false for two members rules out the logarithmic forms for them, as those
    // require nonneg.
    f.nonneg = f.n > 2;
    for (int32_t t = 0; t < f.n; t++) {
        const int32_t j = mem[t];
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        const bool bin = is_binary(pm, j);
        for (const double b : {lb, ub}) {
            const double a = std::fabs(b);
            f.big_m = std::max(f.big_m, a);
            // A very small bound is as bad for scaling as a large one, so its reciprocal also
            // enters big_m. A bound of 1e-6 raises big_m to 1e6, which fails the automatic limit
            // of 1000.
            if (a > ZERO_BOUND && a <= 1e-5) {
                f.tiny = true;
                f.big_m = std::max(f.big_m, 1.0 / a);
            }
            if (a > ZERO_BOUND) {
                f.nonzero_bounds++;
                if (!bin) f.nonzero_nonbin++;
            }
        }
        if (!bin) f.nonbinary++;
        // Nonneg demands a lower bound of zero and not just a non-negative one, because the
        // logarithmic rows force members to zero through their upper bounds alone.
        if (!(std::fabs(lb) <= ZERO_BOUND && ub >= -ZERO_BOUND)) f.nonneg = false;
        f.largest_ub = std::max(f.largest_ub, ub);
    }
    work_counter_charge(work, 3.0 * f.n);
    f.conv = presolve_sos_has_convexity_row(pm, f.n, mem, marks, work);
    return f;
}

// The parameters of the pass.
struct SosLimits {
    double l1, l2, lv;
    int32_t e1, e2;
    int64_t budget;
};

// Picks the SOS1 formulation, or CODE_NONE to keep the set. With automatic encoding, small sets
// and sets with negative lower bounds go to big-M. Larger non-negative sets take a logarithmic
// form, the integer one only with a convexity row and more than 4 members: 4 members with such a
// row still get the binary form.
int32_t choose_sos1(const SosLimits &L, const SosFacts &f) {
    // A pair with exactly one non-binary member may use the separate limit lv, which can be far
    // above l1. Tiny bounds exclude it.
    const bool two_member = f.n == 2 && f.nonbinary == 1 && !f.tiny && f.big_m <= L.lv;
    if (!(f.big_m <= L.l1 || two_member)) return CODE_NONE;
    if (L.e1 == -1) {
        if (!(f.nonneg && ((f.conv && f.n > 2) || (!f.conv && f.n > 4)))) return CODE_BIGM;
        // Beyond these sizes the logarithmic forms are not used. Big-M remains for all-binary
        // sets, where it costs a single row and no column.
        if (f.n > (f.conv ? 1025 : 512)) return f.nonbinary > 0 ? CODE_NONE : CODE_BIGM;
        return f.conv && f.n > 4 ? CODE_LOG_INTEGER : CODE_LOG_BINARY;
    }
    if (L.e1 == CODE_BIGM || L.e1 == CODE_INCREMENTAL) return L.e1;
    // The integer form needs the convexity row, since its column equals a weighted sum of the
    // members and that sum hits the right count only when the members add up to 1.
    const bool fits = L.e1 == CODE_LOG_BINARY ? f.nonneg : f.nonneg && f.conv;
    if (fits) return L.e1;
    return f.n == 2 ? CODE_BIGM : CODE_NONE;
}

// Picks the SOS2 formulation, or CODE_NONE. The bounds must respect l2 whatever the encoding.
// Automatic encoding falls back to the incremental form unless the set is non-negative, has a
// convexity row and has more than 4 members.
int32_t choose_sos2(const SosLimits &L, const SosFacts &f) {
    if (!(f.big_m <= L.l2)) return CODE_NONE;
    if (L.e2 == -1) {
        if (!(f.nonneg && f.conv && f.n > 4)) return CODE_INCREMENTAL;
        if (f.n > 1025) return CODE_NONE;
        if (f.n <= 8) return L.l2 >= 2.0 * f.big_m ? CODE_LOG_BINARY : CODE_INCREMENTAL;
        return CODE_LOG_INTEGER;
    }
    if (L.e2 == CODE_BIGM || L.e2 == CODE_INCREMENTAL) return L.e2;
    if (L.e2 == CODE_LOG_BINARY) {
        // The factor 2 mirrors the scaling in build_sos2, where W may reach twice the largest
        // upper bound. With l2 = 1000 the bounds may go up to 500.
        if (!(f.nonneg && L.l2 >= 2.0 * f.big_m)) return CODE_NONE;
        return f.conv ? CODE_LOG_BINARY : CODE_LOG_SCALED;
    }
    return f.nonneg && f.conv ? CODE_LOG_INTEGER : CODE_NONE;
}

// The builder of the formulations: the reserved columns and rows are
// handed out in order.
struct SosBuilder {
    Env *env;
    PresolveModel *pm;
    // Next unused index of the reserved range. The new_ functions take indices from here in order,
    // and blocks such as z0, z0 + 1, ... rely on being consecutive.
    int32_t next_col;
    int32_t next_row;
    // Shared by all sets. The bit b of index j does not depend on the table width, so a set with a
    // smaller k reads the same values, but it must step from bit to bit by width and not by its
    // own 2^k.
    const uint8_t *gray;  // bit tables of width 2^k_max
    const int32_t *flips;
    int64_t width;
};

// Sets the upper bound and type only; the other column data stay as the reservation left them.
int32_t new_binary(SosBuilder *B) {
    const int32_t j = B->next_col++;
    B->pm->col_ub[j] = 1.0;
    B->pm->col_type[j] = 'B';
    return j;
}

int32_t new_integer(SosBuilder *B, double ub) {
    const int32_t j = B->next_col++;
    B->pm->col_ub[j] = ub;
    B->pm->col_type[j] = 'I';
    return j;
}

int32_t new_row(SosBuilder *B, double rhs, char sense) {
    const int32_t r = B->next_row++;
    B->pm->row_rhs[r] = rhs;
    B->pm->row_sense[r] = sense;
    return r;
}

// Adds (row, column, value); a member column is queued.
int put(SosBuilder *B, int32_t row, int32_t col, double value) {
    KSM_TRY(presolve_insert_nonzero(B->env, B->pm, row, col, value, nullptr));
    if (B->pm->worklist != nullptr) presolve_mark_col(B->pm->worklist, col);
    return 0;
}

// The upper and lower rows x <= ub * (terms) and x >= lb * (terms) of a
// member, with the indicator terms given as (column, sign) and the part
// `fixed` of the bracket that is the constant 1 (it goes to the right-hand
// side).  Rows are written as x - ub * sum <= ub * fixed and
// -x + lb * sum <= -lb * fixed.
int member_rows(SosBuilder *B, int32_t x, int32_t n_terms, const int32_t *cols,
                const double *signs, double fixed) {
    const double lb = B->pm->col_lb[x], ub = B->pm->col_ub[x];
    for (int side = 0; side < 2; side++) {
        const double b = side == 0 ? ub : lb;
        // A zero bound needs no row because the column's own bound already keeps x on that side.
        // For x in [-2, 5] and a single indicator z with fixed 0, the two rows are x - 5z <= 0 and
        // -x - 2z <= 0, so z = 0 forces x = 0.
        if (!nonzero_bound(b)) continue;
        const double s = side == 0 ? 1.0 : -1.0;
        const int32_t r = new_row(B, s * b * fixed, '<');
        KSM_TRY(put(B, r, x, s));
        for (int32_t t = 0; t < n_terms; t++) KSM_TRY(put(B, r, cols[t], -s * b * signs[t]));
    }
    return 0;
}

int build_sos1(SosBuilder *B, int32_t code, const int32_t *mem, const SosFacts &f) {
    PresolveModel *pm = B->pm;
    const int32_t n = f.n;
    if (code == CODE_BIGM) {
        const int32_t card = new_row(B, 1.0, '<');
        for (int32_t t = 0; t < n; t++) {
            const int32_t x = mem[t];
            // A binary member is its own indicator and enters the cardinality row directly, which
            // saves a column and its bound rows. The same test counted nonbinary in set_facts, so
            // the reserved columns match.
            if (is_binary(pm, x)) {
                KSM_TRY(put(B, card, x, 1.0));
                continue;
            }
            const int32_t z = new_binary(B);
            KSM_TRY(put(B, card, z, 1.0));
            const double one = 1.0;
            KSM_TRY(member_rows(B, x, 1, &z, &one, 0.0));
        }
        return 0;
    }
    if (code == CODE_INCREMENTAL) {
        // z_0 >= z_1 >= ... ; member j may be non-zero only where z steps
        // down: x_j <= ub_j (z_(j-1) - z_j) with z_(-1) = 1.
        const int32_t z0 = B->next_col;
        // One column per member, so that all z equal to 1 stands for no non-zero member. With n =
        // 3 and z = (1, 0, 0) the step down lies at member 1, and members 0 and 2 are held at
        // zero.
        for (int32_t t = 0; t < n; t++) new_binary(B);
        for (int32_t t = 0; t + 1 < n; t++) {
            const int32_t r = new_row(B, 0.0, '<');
            KSM_TRY(put(B, r, z0 + t + 1, 1.0));
            KSM_TRY(put(B, r, z0 + t, -1.0));
        }
        for (int32_t t = 0; t < n; t++) {
            // For t = 0 the first index is not one of the z columns. The call below skips it by
            // passing cols + 1 and puts the constant z_(-1) = 1 into the right-hand side through
            // fixed = 1.
            const int32_t cols[2] = {z0 + t - 1, z0 + t};
            const double signs[2] = {1.0, -1.0};
            if (t == 0)
                KSM_TRY(member_rows(B, mem[t], 1, cols + 1, signs + 1, 1.0));
            else
                KSM_TRY(member_rows(B, mem[t], 2, cols, signs, 0.0));
        }
        return 0;
    }
    if (code == CODE_LOG_BINARY) {
        // Member j takes the Gray code of j; y is the code of the non-zero
        // member, so a member whose code differs from y in bit b is 0.
        double largest = 0.0;
        for (int32_t t = 0; t < n; t++) largest = std::max(largest, pm->col_ub[mem[t]]);
        double l1 = 0.0;
        sos_bigm_limits(B->env, &l1, nullptr);
        // W scales both rows, so a member at its upper bound contributes exactly W. With upper
        // bounds 4 and 2, W is 4 and the coefficients are 1 and 2. Adding several members in one
        // row loses nothing, since at most one of them may be non-zero.
        const double W = std::max(1.0, std::min(l1, largest));
        for (int32_t b = 0; b < f.k; b++) {
            const int32_t y = new_binary(B);
            const int32_t on = new_row(B, 0.0, '<');
            const int32_t off = new_row(B, W, '<');
            KSM_TRY(put(B, on, y, -W));
            KSM_TRY(put(B, off, y, W));
            for (int32_t t = 0; t < n; t++) {
                const double ub = pm->col_ub[mem[t]];
                // The form is used for non-negative sets only, so a member with a zero upper bound
                // is already zero; skipping it also avoids dividing by zero.
                if (!(ub > ZERO_BOUND)) continue;
                const bool bit = B->gray[b * B->width + t] != 0;
                // Each member enters one of the two rows per bit: with y = 0 the on row forces
                // members with the bit set to zero, with y = 1 the off row does so for those with
                // it clear. Over all bits only the member whose code equals y is left.
                KSM_TRY(put(B, bit ? on : off, mem[t], W / ub));
            }
        }
        return 0;
    }
    // CODE_LOG_INTEGER: w_b counts the flips of bit b up to the code of the
    // member that carries the convex combination.
    for (int32_t b = 0; b < f.k; b++) {
        // The upper bound is the flip count of the last member, the largest value the weighted sum
        // can take when the members sum to 1. With 5 members and b = 0 the row is w = x_1 + x_2 +
        // 2x_3 + 2x_4 with w in [0, 2].
        const int32_t w = new_integer(B, double(B->flips[b * B->width + (n - 1)]));
        const int32_t r = new_row(B, 0.0, '=');
        KSM_TRY(put(B, r, w, 1.0));
        for (int32_t t = 0; t < n; t++) {
            const int32_t T = B->flips[b * B->width + t];
            if (T != 0) KSM_TRY(put(B, r, mem[t], -double(T)));
        }
    }
    return 0;
}

int build_sos2(SosBuilder *B, int32_t code, const int32_t *mem, const SosFacts &f) {
    PresolveModel *pm = B->pm;
    const int32_t n = f.n;
    if (code == CODE_BIGM) {
        // y_s selects the pair (s, s + 1).
        const int32_t y0 = B->next_col;
        for (int32_t s = 0; s + 1 < n; s++) new_binary(B);
        const int32_t card = new_row(B, 1.0, '<');
        for (int32_t s = 0; s + 1 < n; s++) KSM_TRY(put(B, card, y0 + s, 1.0));
        for (int32_t t = 0; t < n; t++) {
            int32_t cols[2];
            const double signs[2] = {1.0, 1.0};
            int32_t m = 0;
            // Inner members lie in two pairs, the first and last in one, so m is 1 at the ends and
            // 2 elsewhere. If no y is 1, all members are zero.
            if (t > 0) cols[m++] = y0 + t - 1;
            if (t + 1 < n) cols[m++] = y0 + t;
            KSM_TRY(member_rows(B, mem[t], m, cols, signs, 0.0));
        }
        return 0;
    }
    if (code == CODE_INCREMENTAL) {
        // z_0 >= ... >= z_(n-2); with m ones, members m and m + 1 may be
        // non-zero: x_t <= ub_t (z_(t-2) - z_t), z_(-1) = z_(-2) = 1 and
        // z_(n-1) = 0.
        const int32_t z0 = B->next_col;
        for (int32_t s = 0; s + 1 < n; s++) new_binary(B);
        for (int32_t s = 0; s + 2 < n; s++) {
            const int32_t r = new_row(B, 0.0, '<');
            KSM_TRY(put(B, r, z0 + s + 1, 1.0));
            KSM_TRY(put(B, r, z0 + s, -1.0));
        }
        for (int32_t t = 0; t < n; t++) {
            int32_t cols[2];
            double signs[2];
            int32_t m = 0;
            double fixed = 0.0;
            // The constant 1 replaces z_(-2) and z_(-1) for the first two members. For n = 4 and z
            // = (1, 0, 0) the brackets are 1 - 1 = 0, 1 - 0 = 1, 1 - 0 = 1 and 0, so members 1 and
            // 2 may be non-zero.
            if (t >= 2) {
                cols[m] = z0 + t - 2;
                signs[m++] = 1.0;
            } else {
                fixed = 1.0;
            }
            if (t != n - 1) {
                cols[m] = z0 + t;
                signs[m++] = -1.0;
            }
            KSM_TRY(member_rows(B, mem[t], m, cols, signs, fixed));
        }
        return 0;
    }
    if (code == CODE_LOG_BINARY || code == CODE_LOG_SCALED) {
        // Pair (s, s + 1) takes the Gray code of s; a member both of whose
        // pairs have bit b set (clear) is 0 when y_b is 0 (1).
        double W = 1.0;
        // With a convexity row W stays 1 and the coefficients are 1, because the members sum to 1.
        // Without one the rows must be scaled by the bounds.
        double l2 = 0.0;
        sos_bigm_limits(B->env, nullptr, &l2);
        if (code == CODE_LOG_SCALED) {
            double largest = 0.0;
            // Two neighbours may both sit at their upper bounds, hence the factor 2. With upper
            // bounds 3 and 5, W is 10 (if l2 allows it) and the coefficients are 10/6 and 1, so
            // each contributes at most 5 and the pair just fits.
            for (int32_t t = 0; t < n; t++) largest = std::max(largest, 2.0 * pm->col_ub[mem[t]]);
            W = std::max(1.0, std::min(l2, largest));
        }
        for (int32_t b = 0; b < f.k; b++) {
            const uint8_t *g = B->gray + b * B->width;
            const int32_t y = new_binary(B);
            const int32_t on = new_row(B, 0.0, '<');
            const int32_t off = new_row(B, W, '<');
            KSM_TRY(put(B, on, y, -W));
            KSM_TRY(put(B, off, y, W));
            for (int32_t t = 0; t < n; t++) {
                const double ub = pm->col_ub[mem[t]];
                if (!(ub > ZERO_BOUND)) continue;
                const double c = code == CODE_LOG_SCALED ? W / (2.0 * ub) : 1.0;
                // Member 0 lies in pair 0 alone, whose code is all zeros, so it enters the off row
                // for every bit.
                if (t == 0) {
                    if (g[0] == 0) KSM_TRY(put(B, off, mem[t], c));
                } else if (g[t - 1] == 1 && g[t] == 1) {
                    KSM_TRY(put(B, on, mem[t], c));
                } else if (g[t - 1] == 0 && g[t] == 0) {
                    KSM_TRY(put(B, off, mem[t], c));
                }
            }
        }
        return 0;
    }
    // CODE_LOG_INTEGER: sum_j T_b(j - 1) x_j <= w_b <= sum_j T_b(j) x_j.
    for (int32_t b = 0; b < f.k; b++) {
        // With 5 members T_0 is 0, 1, 1, 2, 2. For x_1 = x_2 = 0.5 the low sum is 0.5 and the high
        // sum is 1, so w_0 must be 1.
        const int32_t *T = B->flips + b * B->width;
        const int32_t w = new_integer(B, double(T[n - 1]));
        const int32_t low = new_row(B, 0.0, '<');
        const int32_t high = new_row(B, 0.0, '<');
        KSM_TRY(put(B, low, w, -1.0));
        KSM_TRY(put(B, high, w, 1.0));
        for (int32_t t = 0; t < n; t++) {
            if (t >= 1 && T[t - 1] != 0) KSM_TRY(put(B, low, mem[t], double(T[t - 1])));
            if (T[t] != 0) KSM_TRY(put(B, high, mem[t], -double(T[t])));
        }
    }
    return 0;
}

// Clears the SOS member bits on the members of the live sets.
void clear_sos_bits(PresolveModel *pm, WorkCounter *work) {
    double units = 0.0;
    for (int32_t s = 0; s < pm->sos.count; s++) {
        units += 3.0;
        if (pm->sos.type[s] <= 0) continue;
        for (int32_t t = pm->sos.begin[s]; t < pm->sos.end[s]; t++)
            pm->col_flags[pm->sos.member[t]] &= ~(COLFLAG_SOS1 | COLFLAG_SOS2);
        units += 2.0 * (pm->sos.end[s] - pm->sos.begin[s]);
    }
    work_counter_charge(work, units);
}

// Type 0 marks the set as dead; its member range stays in place, so the indices of other sets do
// not move. Loops over sets test the type for this reason.
void delete_set(PresolveModel *pm, int32_t s) {
    pm->sos.type[s] = 0;
    pm->counts.sos_removed++;
}

SosLimits pass_limits(Env *env, PresolveModel *pm) {
    const ParamValues &pv = env->pv;
    SosLimits L{};
    sos_bigm_limits(env, &L.l1, &L.l2);
    // lv stays 0 unless the parameters enable the wider limit for pairs, and then no set that gets
    // as far as the choice can pass through it.
    L.lv = 0.0;
    if (pv.KEST_PAR_PRESOS1VUB == -1 || pv.KEST_PAR_PRESOS1VUB > 1) {
        if (pv.PreSOS1BigM >= 0.0)
            L.lv = pv.PreSOS1BigM;
        else if (pv.NumericFocus == 0)
            L.lv = 1e6;
    }
    // Encodings 3 and 4 share one formulation, so 3 is mapped to the code that the builders test.
    L.e1 = pv.PreSOS1Encoding == 3 ? 4 : pv.PreSOS1Encoding;
    L.e2 = pv.PreSOS2Encoding == 3 ? 4 : pv.PreSOS2Encoding;
    L.budget = 2000000000;
    // With both SOS2 parameters automatic, the new rows are limited to about a tenth of the live
    // rows plus 100: 1000 live rows allow 200.
    if (pv.PreSOS2BigM < 0.0 && pv.PreSOS2Encoding < 0)
        L.budget = int64_t(std::floor(0.1 * double(pm->num_rows - pm->counts.rows_removed) + 100.0));
    return L;
}

}  // namespace

int presolve_sos_reformulate(Env *env, PresolveModel *pm, int tree_restarted, WorkCounter *work) {
    const SosLimits L = pass_limits(env, pm);
    if ((L.l1 == 0.0 && L.l2 == 0.0) || pm->col_type == nullptr) return 0;
    const int32_t count = pm->sos.count;
    // The member bits come off first; presolve_mark_sos_cols runs again below, when it is settled
    // which sets remain, and also when nothing is reformulated or the scratch memory is short.
    clear_sos_bits(pm, work);
    EnvArray<int32_t> code;
    EnvArray<double> marks;
    EnvArray<SosFacts> facts;
    if (code.reserve(env, count) != 0 || facts.reserve(env, count) != 0 ||
        marks.reserve_zeroed(env, pm->num_cols) != 0) {
        presolve_mark_sos_cols(pm, 0, count, work);
        return ERR_OUT_OF_MEMORY;
    }
    int64_t rows1 = 0, rows2 = 0, rows2_incremental = 0;
    bool any1 = false, any2 = false, logarithmic2 = false, not_bigm2 = false;
    int32_t k_max = 0;
    for (int32_t s = 0; s < count; s++) {
        code[s] = CODE_NONE;
        const int32_t type = pm->sos.type[s];
        if (type <= 0) continue;
        const int32_t n = pm->sos.end[s] - pm->sos.begin[s];
        // A set with no more members than its type permits non-zeros, such as an SOS2 of two,
        // restricts nothing and is dropped without any row.
        if (type >= n) {
            delete_set(pm, s);
            continue;
        }
        facts[s] = set_facts(pm, s, marks.data(), work);
        const SosFacts &f = facts[s];
        // Bounds between 1e-10 and 1e-5 have raised big_m through their reciprocals, so only sets
        // whose bounds are all zero within 1e-10 stop here. They keep their SOS form.
        if (f.big_m < 1e-6) continue;
        if (type == 1) {
            code[s] = choose_sos1(L, f);
            if (code[s] == CODE_NONE) continue;
            rows1 += growth(1, code[s], f).rows;
            any1 = true;
        } else {
            code[s] = choose_sos2(L, f);
            if (code[s] == CODE_NONE) continue;
            rows2 += growth(2, code[s], f).rows;
            rows2_incremental += growth(2, CODE_INCREMENTAL, f).rows;
            any2 = true;
            if (code[s] != CODE_BIGM && code[s] != CODE_INCREMENTAL) logarithmic2 = true;
            if (code[s] != CODE_BIGM) not_bigm2 = true;
        }
    }
    work_counter_charge(work, 3.0 * count);
    // The row budget.
    if (any1 && rows1 > 2000000000) {
        for (int32_t s = 0; s < count; s++)
            if (pm->sos.type[s] == 1) code[s] = CODE_NONE;
        any1 = false;
    }
    // With automatic encoding the logarithmic forms serve to save rows. If the incremental form of
    // every chosen SOS2 set fits the budget, all of them switch to it, and rows2 is recounted for
    // the cap test below.
    if (any2 && L.e2 == -1 && logarithmic2 && rows2_incremental <= L.budget) {
        rows2 = 0;
        for (int32_t s = 0; s < count; s++) {
            if (pm->sos.type[s] != 2 || code[s] == CODE_NONE) continue;
            if (code[s] != CODE_BIGM) code[s] = CODE_INCREMENTAL;
            rows2 += growth(2, code[s], facts[s]).rows;
        }
    }
    // A restarted tree with some set not in big-M form gets 50 times the budget: 200 rows become
    // 10000. Exceeding the cap keeps all SOS2 sets as they are, not just some of them.
    const int64_t cap2 = tree_restarted == 1 && not_bigm2 ? 50 * L.budget : L.budget;
    if (any2 && rows2 > cap2) {
        for (int32_t s = 0; s < count; s++)
            if (pm->sos.type[s] == 2) code[s] = CODE_NONE;
        any2 = false;
    }
    int64_t add_rows = 0, add_cols = 0;
    for (int32_t s = 0; s < count; s++) {
        if (pm->sos.type[s] <= 0 || code[s] == CODE_NONE) continue;
        const SosGrowth g = growth(pm->sos.type[s], code[s], facts[s]);
        add_rows += g.rows;
        add_cols += g.cols;
        // Only the logarithmic codes, 2 and above, read the Gray tables, so the other sets do not
        // enlarge them.
        if (code[s] >= CODE_LOG_BINARY) k_max = std::max(k_max, facts[s].k);
    }
    // The counts are 64-bit so that this test can detect totals that would overflow the 32-bit row
    // and column indices.
    if (!(any1 || any2) || add_rows + add_cols == 0 || add_rows > INT32_MAX - pm->num_rows ||
        add_cols > INT32_MAX - pm->num_cols) {
        presolve_mark_sos_cols(pm, 0, count, work);
        return 0;
    }
    // Reserve everything at once.
    const int32_t first_col = pm->num_cols, first_row = pm->num_rows;
    KSM_TRY(presolve_reserve_cols(env, pm, int32_t(add_cols)));
    KSM_TRY(presolve_reserve_rows(env, pm, int32_t(add_rows)));
    EnvArray<uint8_t> gray;
    EnvArray<int32_t> flips;
    const int64_t width = int64_t(1) << k_max;
    // With k_max = 0 no set has a logarithmic code, and the tables stay unallocated and unread.
    if (k_max >= 1) {
        KSM_TRY(gray.reserve(env, k_max * width));
        KSM_TRY(flips.reserve(env, k_max * width));
        sos_gray_bit_table(k_max, gray.data(), work);
        sos_gray_flip_table(k_max, flips.data(), work);
    }
    SosBuilder B{env, pm, first_col, first_row, gray.data(), flips.data(), width};
    for (int32_t type = 1; type <= 2; type++) {
        for (int32_t s = 0; s < count; s++) {
            if (pm->sos.type[s] != type || code[s] == CODE_NONE) continue;
            const int32_t *mem = pm->sos.member + pm->sos.begin[s];
            KSM_TRY(type == 1 ? build_sos1(&B, code[s], mem, facts[s])
                              : build_sos2(&B, code[s], mem, facts[s]));
            delete_set(pm, s);
        }
    }
    // Activities are computed once per new row, after all its entries have been inserted.
    for (int32_t r = first_row; r < B.next_row; r++) presolve_compute_row_activity(pm, env, 1, &r);
    presolve_mark_sos_cols(pm, 0, count, work);
    return 0;
}

namespace {

// Deletes the live entry of column col in row r; false when there is none.
bool drop_entry(PresolveModel *pm, int32_t r, int32_t col) {
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column != col) continue;
        // A deleted entry stays linked in its row and column lists with column -1, so a walk over
        // either list can go on past it. Every walk therefore has to skip negative columns.
        e->column = -1;
        pm->row_len[r]--;
        pm->col_len[col]--;
        pm->num_nonzeros--;
        if (pm->worklist != nullptr) {
            presolve_mark_row(pm->worklist, r);
            presolve_mark_col(pm->worklist, col);
        }
        return true;
    }
    return false;
}

// Recomputes the activity data of every row of column j.
void refresh_col_rows(PresolveModel *pm, Env *env, int32_t j) {
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
}

int add_pair_sos(Env *env, PresolveModel *pm, int32_t first, int32_t second) {
    const int32_t type = 1, starts[2] = {0, 2}, members[2] = {first, second};
    return presolve_add_sos(env, pm, 1, &type, starts, members);
}

// The two-entry form: c g + f p <= rhs with p at a zero bound bounds p on
// the side away from zero for one value of g and holds it at zero for the
// other.  Handled says whether the row was taken.
int two_entry_row(Env *env, PresolveModel *pm, int32_t i, int32_t g, double c, int32_t p,
                  double f, bool *handled) {
    *handled = false;
    const double tol = env->pv.FeasibilityTol;
    const double rhs = pm->row_rhs[i];
    // With f positive the row bounds p from above and p needs a zero lower bound; with f negative
    // it bounds p from below and p needs a zero upper bound. Each early return below comes before
    // any change, so an unhandled row reaches general_row intact.
    const bool above = f >= 0.0;  // the rows are '<' rows here
    if (above ? std::fabs(pm->col_lb[p]) > 1e-13 : std::fabs(pm->col_ub[p]) > 1e-13) return 0;
    // With a zero right-hand side, p - 1000g <= 0 gives h = 1000: p is free up to 1000 for g = 1
    // and zero for g = 0. With rhs equal to c, p + 1000g <= 1000 gives the same bound for g = 0
    // and zero for g = 1, so g itself can be the SOS1 partner.
    const bool zero = std::fabs(rhs) <= 1e-13;
    double h;
    if (zero)
        h = -c;
    else if (std::fabs(rhs - c) <= 1e-13)
        h = rhs;
    else
        return 0;
    // The bound h / f must lie on the far side of p's zero bound: the row
    // for the other value of g holds p at zero, and the bound is the larger
    // (smaller) of the two.  A bound on the near side would cross p's zero
    // bound, so such a row takes the general form instead.
    if (above ? h / f < 0.0 : h / f > 0.0) return 0;
    const bool integer = pm->col_type != nullptr && pm->col_type[p] == 'I';
    if (above) {
        // The tolerance is added before rounding down, so that a quotient of 2.9999999 with a
        // tolerance of 1e-6 becomes 3 and not 2.
        double a = h / f + tol;
        if (integer) a = std::floor(a);
        if (a < pm->col_ub[p]) {
            pm->col_ub[p] = a;
            pm->counts.bound_changes++;
            refresh_col_rows(pm, env, p);
        }
    } else {
        double m = h / f - tol;
        if (integer) m = std::ceil(m);
        if (m > pm->col_lb[p]) {
            pm->col_lb[p] = m;
            pm->counts.bound_changes++;
            refresh_col_rows(pm, env, p);
        }
    }
    int32_t binary = g;
    if (zero) {
        // The row g + g' = 1 defines the complement g' of g; p is zero
        // unless g is 1.
        KSM_TRY(presolve_reserve_cols(env, pm, 1));
        // The column just reserved is the last one. It becomes the complement of g because p has
        // to be zero when g is 0, while an SOS1 pair forces p to zero when its partner is
        // non-zero.
        const int32_t gc = pm->num_cols - 1;
        pm->col_ub[gc] = 1.0;
        pm->col_type[gc] = 'B';
        // Row i is reused for the defining equation: p leaves, g gets coefficient 1, the new
        // column enters, and the sense and right-hand side become = 1. Its old content is carried
        // by the new bound on p and the SOS1 pair.
        drop_entry(pm, i, p);
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
            if (e->column == g) e->value = 1.0;
        if (pm->worklist != nullptr) {
            presolve_mark_row(pm->worklist, i);
            presolve_mark_col(pm->worklist, p);
        }
        KSM_TRY(presolve_insert_nonzero(env, pm, i, gc, 1.0, nullptr));
        pm->row_rhs[i] = 1.0;
        pm->row_sense[i] = '=';
        presolve_compute_row_activity(pm, env, 1, &i);
        binary = gc;
    }
    KSM_TRY(add_pair_sos(env, pm, p, binary));
    *handled = true;
    return 0;
}

// The general form: g's term l g leaves the row for -h with h in [0, |l|]
// and the SOS1 of h with g (l > 0, the right-hand side lowered by l) or
// with g's complement (l < 0).
int general_row(Env *env, PresolveModel *pm, int32_t i, int32_t g, double l) {
    // A positive l needs h alone; otherwise the complement of g is added as a second column, with
    // one row to define it.
    const int32_t cols = l > 0.0 ? 1 : 2;
    KSM_TRY(presolve_reserve_cols(env, pm, cols));
    if (l <= 0.0) KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t h = pm->num_cols - cols;
    pm->col_ub[h] = std::fabs(l);
    drop_entry(pm, i, g);
    KSM_TRY(presolve_insert_nonzero(env, pm, i, h, -1.0, nullptr));
    int32_t binary = g;
    if (l > 0.0) {
        // For x + y + 1000g <= 1000 the row becomes x + y - h <= 0 with h in [0, 1000]. If g = 1
        // the pair forces h = 0 and x + y <= 0; if g = 0, h can reach 1000 and restores the old
        // slack.
        pm->row_rhs[i] -= l;
    } else {
        // For x + y - 1000g <= 0 the right-hand side stays. If g = 0 its complement is 1 and h
        // must be zero; if g = 1, h may rise to 1000.
        const int32_t o = h + 1, r = pm->num_rows - 1;
        pm->col_ub[o] = 1.0;
        pm->col_type[o] = 'B';
        pm->row_rhs[r] = 1.0;
        pm->row_sense[r] = '=';
        KSM_TRY(presolve_insert_nonzero(env, pm, r, o, 1.0, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, r, g, 1.0, nullptr));
        presolve_compute_row_activity(pm, env, 1, &r);
        binary = o;
    }
    KSM_TRY(add_pair_sos(env, pm, h, binary));
    presolve_compute_row_activity(pm, env, 1, &i);
    return 0;
}

}  // namespace

int presolve_bigm_rows_to_sos1(Env *env, PresolveModel *pm, WorkCounter *work) {
    const double P = env->pv.KEST_PAR_PREBIGMSOS1;
    if (!(P > 0.0) || pm->col_type == nullptr) return 0;
    const double F = env->pv.PreSOS1BigM > 0.0 ? std::min(P, env->pv.PreSOS1BigM) : P;
    // The count is taken before the loop, so the rows that general_row appends are not examined
    // themselves.
    const int32_t rows = pm->num_rows;
    for (int32_t i = 0; i < rows; i++) {
        if (pm->row_len[i] < 2 || pm->row_sense[i] == '=') continue;
        double c = 0.0, f = 0.0;
        int32_t g = -1, p = -1;
        double units = 0.0;
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 3.0;
            const double v = e->value;
            // Keeps the two entries of largest magnitude: c in column g, then f in column p. The
            // old leader moves to second place when it is overtaken.
            if (std::fabs(v) > std::fabs(c)) {
                f = c;
                p = g;
                c = v;
                g = e->column;
            } else if (std::fabs(v) > std::fabs(f)) {
                f = v;
                p = e->column;
            }
        }
        work_counter_charge(work, units);
        // The leading coefficient must be at least F times the second one and belong to a binary.
        // With F = 10000, coefficients 100000 and 3 qualify (30000 <= 100000), while 100000 and 20
        // do not.
        if (std::fabs(f) < 1e-8 || std::fabs(f) * F > std::fabs(c) || g < 0 || p < 0 ||
            !is_binary(pm, g))
            continue;
        if (pm->row_len[i] == 2) {
            bool handled = false;
            KSM_TRY(two_entry_row(env, pm, i, g, c, p, f, &handled));
            if (handled) continue;
        }
        KSM_TRY(general_row(env, pm, i, g, c));
    }
    return 0;
}

// Adds c x + g b <= rhs unless a single existing row already yields it. row_scale and allowance
// are indexed by row and must be zero on entry; the first holds the factor that gives x the
// coefficient c in a candidate row, the second records whether b lies there. As an example, 2x +
// 24b + y <= 20 with y >= 0 and b in [0, 1] scales by 0.5 to x + 12b + 0.5y <= 10 and so implies x
// + 10b <= 10.
int presolve_add_vub_row_unless_implied(Env *env, PresolveModel *pm, const int32_t cols[2],
                                        const double coefs[2], double rhs, double *row_scale,
                                        int32_t *allowance, WorkCounter *work) {
    const int32_t x = cols[0], b = cols[1];
    const double c = coefs[0], g = coefs[1];
    double units = 5.0;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 5.0;
        const double v = e->value;
        const int32_t r = e->row;
        if (std::fabs(v) <= 1e-10) continue;
        // An inequality may be scaled only by a positive factor, an equality by either sign. The
        // scaled right-hand side must not exceed the wanted one by more than 1e-6.
        if ((pm->row_sense[r] == '=' || v * c > 0.0) && pm->row_rhs[r] * (c / v) - rhs <= 1e-6)
            row_scale[r] = c / v;
    }
    const bool b_down = pm->col_lb[b] < -1e-10, b_up = pm->col_ub[b] > 1e-10;
    // A candidate row must carry b at least with coefficient g in the
    // direction b can move; a row without b counts as coefficient 0.
    for (const PresolveNode *e = pm->col_head[b]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 5.0;
        const int32_t r = e->row;
        if (row_scale[r] == 0.0 || std::fabs(e->value) <= 1e-10) continue;
        const double m = e->value * row_scale[r];
        // Dropping to the wanted coefficient g must not raise the left side: m must be at least g
        // where b can be positive and at most g where it can be negative.
        if ((b_down && m - g > 1e-6) || (b_up && m - g < -1e-6)) {
            row_scale[r] = 0.0;
            continue;
        }
        allowance[r] = 1;  // b's own entry below is accounted for
        // b's own term can look like one that takes negative values, though the test above has
        // already accepted it. The value 2 lets the scan below pass one such entry.
        if ((b_down && m > 0.0) || (b_up && m < 0.0)) allowance[r] = 2;
    }
    bool implied = false;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 4.0;
        const int32_t r = e->row;
        const double s = row_scale[r];
        if (!implied && s != 0.0) {
            const bool has_b = allowance[r] > 0;
            int32_t left = has_b ? allowance[r] - 1 : 0;
            // Without an entry for b its scaled coefficient is 0, so the same comparison is made
            // with m = 0.
            bool ok = has_b || !((b_down && -g > 1e-6) || (b_up && -g < -1e-6));
            for (const PresolveNode *o = pm->row_head[r]; o != nullptr && ok; o = o->next_in_row) {
                if (o->column < 0 || o->column == x) continue;
                const double w = o->value * s;
                if (o->column == b) {
                    if ((b_down && w > 0.0) || (b_up && w < 0.0)) ok = left-- > 0;
                    continue;
                }
                // Every other term must be non-negative over its column's bounds, as only then can
                // it be dropped from the left side without losing validity.
                if ((w > 0.0 && pm->col_lb[o->column] < -1e-10) ||
                    (w < 0.0 && pm->col_ub[o->column] > 1e-10))
                    ok = false;
            }
            implied = ok;
        }
    }
    // Both arrays were set only at rows of x, so clearing along this column restores them
    // completely. This happens before the early return, since the next call relies on zeros.
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        row_scale[e->row] = 0.0;
        allowance[e->row] = 0;
    }
    work_counter_charge(work, units);
    if (implied) return 0;
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t r = pm->num_rows - 1;
    pm->row_rhs[r] = rhs;
    KSM_TRY(presolve_insert_nonzero(env, pm, r, x, c, nullptr));
    KSM_TRY(presolve_insert_nonzero(env, pm, r, b, g, nullptr));
    if (pm->worklist != nullptr) {
        presolve_mark_row(pm->worklist, r);
        presolve_mark_col(pm->worklist, x);
        presolve_mark_col(pm->worklist, b);
    }
    work_counter_charge(work, 18.0);
    presolve_compute_row_activity(pm, env, 1, &r);
    return 0;
}

int presolve_sos1_bound_rows(Env *env, PresolveModel *pm, WorkCounter *work) {
    const ParamValues &pv = env->pv;
    // Only with the automatic SOS1 limit and without NumericFocus; the
    // limit on the bounds is then 1e6.
    if (pv.KEST_PAR_PRESOS1VUB != 1 || !(pv.PreSOS1BigM < 0.0) || pv.NumericFocus != 0 ||
        pm->col_type == nullptr)
        return 0;
    const double V = 1e6;
    const int32_t count = pm->sos.count;
    EnvArray<double> scale;
    EnvArray<int32_t> allowance;
    // Each set can add at most two rows, and a later call may look at rows added by earlier ones,
    // so the scratch arrays cover all of them from the start.
    KSM_TRY(scale.reserve_zeroed(env, int64_t(pm->num_rows) + 2 * int64_t(count)));
    KSM_TRY(allowance.reserve_zeroed(env, int64_t(pm->num_rows) + 2 * int64_t(count)));
    for (int32_t s = 0; s < count; s++) {
        work_counter_charge(work, 6.0);
        if (pm->sos.type[s] != 1 || pm->sos.end[s] - pm->sos.begin[s] != 2) continue;
        const int32_t *mem = pm->sos.member + pm->sos.begin[s];
        const bool second = pm->col_type[mem[1]] == 'B';
        // The second member is taken as the binary when it has type 'B', otherwise the first. If
        // both have that type, x is binary as well and the set is skipped below.
        const int32_t b = second ? mem[1] : mem[0], x = second ? mem[0] : mem[1];
        if (pm->col_type[b] != 'B' || !(pm->col_lb[b] < 0.5 && 0.5 < pm->col_ub[b])) continue;
        if (pm->col_type[x] == 'B') continue;
        const double lb = pm->col_lb[x], ub = pm->col_ub[x];
        // x must have a range worth bounding that contains zero, because b = 1 sets it to zero.
        if (!(ub - lb > 1e-5) || lb > 1e-10 || ub < -1e-10) continue;
        const int32_t cols[2] = {x, b};
        // For x in [-3, 8] the two rows are x + 8b <= 8 and -x + 3b <= 3: b = 1 leaves only x = 0,
        // and b = 0 gives back the bounds. A bound larger than 1e6 in magnitude gets no row, and
        // the other side is still treated on its own.
        if (ub > 1e-5 && V >= ub) {
            const double coefs[2] = {1.0, ub};
            KSM_TRY(presolve_add_vub_row_unless_implied(env, pm, cols, coefs, ub, scale.data(),
                                                        allowance.data(), work));
        }
        if (lb < -1e-5 && -V <= lb) {
            const double coefs[2] = {-1.0, -lb};
            KSM_TRY(presolve_add_vub_row_unless_implied(env, pm, cols, coefs, -lb, scale.data(),
                                                        allowance.data(), work));
        }
    }
    return 0;
}
