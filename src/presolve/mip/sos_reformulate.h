// SOS constraints of the main presolve's working model rewritten as linear
// rows over new binary or integer columns, and the reverse direction:
// big-M rows of a binary column turned into SOS1 constraints, and the bound
// rows implied by two-member SOS1 sets.
#pragma once

#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// The big-M limits of the SOS formulations: PreSOS1BigM and PreSOS2BigM,
// each 1000 when the parameter is negative.  Either output may be null.
void sos_bigm_limits(Env *env, double *sos1_limit, double *sos2_limit);

// Bit b of the reflected Gray code of j (j XOR j/2) for j < 2^k, one byte
// each, row b at table[b * 2^k].
void sos_gray_bit_table(int32_t k, uint8_t *table, WorkCounter *work);
// The number of times bit b of the Gray code changes from code 0 to code j,
// (j + 2^b) / 2^(b+1) rounded down, laid out like the bit table.
void sos_gray_flip_table(int32_t k, int32_t *table, WorkCounter *work);

// Whether an equality row has exactly the n members as its entries, each
// with a coefficient equal to its right-hand side of magnitude above 1e-6
// (the members form a convex combination).  marks is a column-sized array,
// all zero between uses; it is zero again on return.
bool presolve_sos_has_convexity_row(PresolveModel *pm, int32_t n, const int32_t *members,
                                    double *marks, WorkCounter *work);

// Replaces the live SOS sets whose member bounds are moderate by big-M
// rows with indicator binaries, incremental rows, or logarithmic rows over
// Gray-code binaries or integer columns (PreSOS1Encoding, PreSOS2Encoding,
// automatic when -1), within PreSOS1BigM / PreSOS2BigM and a budget of
// added rows (50 times larger when tree_restarted is 1).  A set that any
// values satisfy is deleted; a reformulated set is deleted and its members
// keep their meaning, so no reduction record is written.  0 or 10001 (rows
// and columns already added stay; the remaining sets stay live).
int presolve_sos_reformulate(Env *env, PresolveModel *pm, int tree_restarted, WorkCounter *work);

// With KEST_PAR_PREBIGMSOS1 positive: an inequality row in which a binary
// column g carries a coefficient at least F times every other one (F the
// parameter, capped by a positive PreSOS1BigM) loses g's term to a new
// bounded column h with the SOS1 {h, g} (or {h, 1 - g}); a two-entry row
// that bounds its other column p at zero for one value of g becomes that
// bound and the SOS1 of p with g or with g's complement.  0 or 10001.
int presolve_bigm_rows_to_sos1(Env *env, PresolveModel *pm, WorkCounter *work);

// With KEST_PAR_PRESOS1VUB 1, a negative PreSOS1BigM and NumericFocus 0:
// every SOS1 set of a binary b and a non-binary column x in [lb, ub] with
// lb <= 0 <= ub gains the rows x + ub b <= ub and -x - lb b <= -lb where
// these are moderate and no existing row implies them; the set stays.
// 0 or 10001.
int presolve_sos1_bound_rows(Env *env, PresolveModel *pm, WorkCounter *work);

// Adds the row coefs[0] x + coefs[1] b <= rhs (x = cols[0], b = cols[1])
// unless an existing row of x implies it under the column bounds.
// row_scale (f64) and allowance (i32) are row-sized arrays, all zero
// between uses and zero again on return.  0 or 10001.
int presolve_add_vub_row_unless_implied(Env *env, PresolveModel *pm, const int32_t cols[2],
                                        const double coefs[2], double rhs, double *row_scale,
                                        int32_t *allowance, WorkCounter *work);
