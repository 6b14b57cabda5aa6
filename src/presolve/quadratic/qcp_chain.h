// Quadratically constrained models whose linear rows are homogeneous
// equalities linking every column to one base column: the rows leave one
// degree of freedom, every column is a fixed multiple of the base column,
// and each quadratic constraint becomes one in the base column (and in the
// columns that only quadratic constraints hold, which stay as they are).
// A pass of the LP presolve loop, run on models that write primal-only
// records.
#pragma once

struct Env;
struct PresolveModel;

// Applies to a model whose records are in primal-only form, when the
// column slots are one more than the row slots (at least
// two rows), there is no quadratic or piecewise-linear objective, every
// column with entries is free (both bounds at or beyond 1e30 in magnitude)
// and continuous and used by nothing but rows and quadratic constraints,
// every live row is an equality with at least two entries and |rhs| <=
// 1e-10, the columns with entries are one more than the live rows, and
// one live row has two entries.  The first such row (in row order) links
// its two columns: the one with more entries is the base d, the other one
// x_f = m_f x_d; then each row in which all columns but one are expressed
// gives that column's multiple.  When every live row gives one column:
// each expressed column k goes (x_k = m_k x_d recorded, its cost added to
// d's with factor m_k), every row goes, d keeps no entries, and every
// quadratic constraint is rewritten with x_k = m_k x_d: the terms over d
// and the expressed columns collapse into one square term and one linear
// term of d (dropped at magnitude 1e-10 or less), a product of such a
// column with another column becomes a product of d with it, and terms of
// other columns stay.  Otherwise nothing changes.  Works on the form the
// matrix is held in (arr.mode).  Charges no work.  0, or 10001 with
// nothing changed (the records are written before anything else changes,
// and taken back off the list when one of them cannot be written).
int presolve_qcp_chain_substitution(PresolveModel *pm, Env *env);
