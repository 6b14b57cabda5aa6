// Bound tightening from one derived row: a cut, a learned row, an
// aggregated row or a row that LP-based tightening or structure detection
// produced, which every solution of the search satisfies.  The row
// tightens the bounds of the search domain (mip_domain_lb, mip_domain_ub)
// at once, or, while the search's workers run a deterministic parallel
// phase, through the deferred buffer of the node being processed.
//
// Where the changes go:
// - direct mode (outside a parallel phase, with no node, or at the
//   search's root node): change_node_bound on the search domain, the same
//   bounds the row was read over, and one flush_node_bound_changes at the
//   end when something changed;
// - deferred mode (inside a parallel phase, at a node other than the
//   search's root node): submit_global_bound_change on the node.  These
//   changes are applied to every node later, so they are derived only
//   from the search domain, which the workers of a phase read and never
//   change; the tighter bounds the worker keeps on its node record never
//   enter them.
//
// Both routines do nothing unless KEST_PAR_MIPBDSTRENGTH is nonzero.
//
// A row that the bounds prove infeasible: in direct mode the search's
// status becomes 3 (infeasible) and nothing is changed; in deferred mode
// the node's buffer receives a pair of contradictory bounds for column 0
// (an upper bound below its lower bound, or a lower bound above its upper
// bound, or upper 0 and lower 1 for a free column), and the routine goes
// on as if the row held.
//
// Returns 0, 10001 when an allocation fails, or the code of a failed
// submission (changes already made stay).  *changes_out (may be null)
// receives the number of changes made through change_node_bound;
// deferred submissions are not counted.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct WorkCounter;

// The inequality sum scale * coefficients[k] x[columns[k]] <= scale * rhs
// (scale 1 or -1 chooses the side) propagated by its minimum activity:
// with at most one infinite contribution, every column whose range the
// row's room cannot hold gets the bound the room leaves it (rounded
// inward for an integral column).
int propagate_derived_row(MipSearch *search, MipNode *node, int32_t count,
                          const int32_t *columns, const double *coefficients, double rhs,
                          double scale, int32_t *changes_out, WorkCounter *work);

// The equality sum coefficients[k] x[columns[k]] = rhs over integral
// columns (fixed continuous columns allowed): divided by the gcd of its
// unfixed coefficients, the row fixes the residue of the first column
// whose coefficient the others' gcd w does not divide, modulo w; that
// column's bounds move to the nearest values with this residue.  A
// right-hand side the gcd does not divide proves infeasibility.
int propagate_derived_equality(MipSearch *search, MipNode *node, int32_t count,
                               const int32_t *columns, const double *coefficients, double rhs,
                               int32_t *changes_out, WorkCounter *work);

// The equality of an aggregated root row, in direct mode:
// propagate_derived_equality with no node and no count.
int strengthen_integer_row(MipSearch *search, int32_t count, const int32_t *cols,
                           const double *coefs, double rhs, WorkCounter *work);
