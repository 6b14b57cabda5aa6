// The Farkas proof of an infeasible LP: as multipliers of its column bounds
// and rows, and as one aggregated row over the columns that no point within
// the bounds satisfies (the proof of a node's infeasibility), with the
// routines that measure such a row and push it off the bounds branching
// set on the path to a node.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct ProductTermMap;
struct WorkCounter;

// For a model whose last solve proved it INFEASIBLE through the simplex,
// the certificate of its final basis as n + m multipliers, columns first,
// with *sign chosen so that
//   sign * y_j > 0: the lower bound of column j takes part in the proof,
//   sign * y_j < 0: its upper bound does,
//   sign * y_(n+i) > 0: row i takes part on its '<' side (a '<' row, or an
//                      '=' row), < 0: on its '>' side ('>' or '='),
// every multiplier of magnitude below tol being set to 0.  The proof holds
// on the data in user form, whatever scaling the solve left behind.
// *no_proof is 1 when the model holds no such certificate (no simplex
// workspace, another status, a certificate from crossed bounds of one
// column alone); multipliers are then all 0.  0, 10001 or an error of the
// simplex.
int lp_farkas_multipliers(Model *model, double *multipliers, double *sign, double tol,
                          int *no_proof, WorkCounter *work);

// Failure statuses of a proof row (0: a proof).
constexpr int PROOF_NOT_INFEASIBLE = 1;     // optimal, unbounded, or no basic variable out of bounds
constexpr int PROOF_INCONSISTENT = 2;       // an entry the proof cannot take
constexpr int PROOF_NO_RAY = 3;             // no usable ray, or an entry of huge size
constexpr int PROOF_LOOSE_PRODUCT_ROW = 4;  // a product-term relaxation row loose at the node
constexpr int PROOF_SMALL_NORM = 5;         // the columns part is too short to mean anything
constexpr int PROOF_LARGE_MULTIPLIER = 6;   // a row multiplier above 1000

// What lp_infeasibility_proof_row hands back.  row (n + m entries) and
// values (n + m, may be null) are the caller's arrays.
struct LpProofRow {
    double *row = nullptr;
    double *values = nullptr;
    int32_t pos = -1;
    double sign = 0.0;
    double rhs = 0.0;
    int32_t tag = 0;
    double efficacy = 0.0;
    int status = 0;
};

// The proof row of the INFEASIBLE LP lp_model: n + m entries in out->row,
// one coefficient per column, then the multiplier of each LP row read in
// its '<' form (a '>' row negated; an '=' row as written), so that
//   sign * (row . x) <= sign * rhs
// holds for every point that satisfies the LP's rows, and no point within
// the LP's column bounds satisfies it.  The row is the dual simplex's
// certificate (checked by the simplex itself), taken entry by entry with
// proof_row_take_entry and measured with proof_row_normalize.  A column
// entry of magnitude at most tol leaves the row with its largest
// contribution over the column's bounds in the right-hand side: the
// search's global bounds (its domain's, else its model's), or the LP's
// without a search; on a column without the bound that needs, the entry
// stays, since no right-hand side would keep the row valid.  The row leaves
// with unit norm over the columns, out->efficacy the violation by the
// column bounds, out->tag the largest rank of the search's cuts it uses.
// search, relaxation, product_map and out->values may be null; out->values
// receives each variable's value at its nonbasic bound (0 for basic
// variables and for row entries).  An LP
// whose status is not INFEASIBLE (nor optimal, unbounded or cut off) is
// solved again, at most tries solves in all, with Threads 1 on lp_model's
// own environment (the relaxation's, which belongs to the caller); callers
// pass tries 2 and tol 1e-10.  out->status is 0 for a proof, else a
// PROOF_ status; on failure out->pos is -1 and sign, rhs, tag and efficacy
// are 0.  out->pos is the basic variable out of bounds when the
// certificate is one tableau row of a known variable, else -1 (a proof).
// Returns 0, 10001, or the error of a re-solve or of the certificate.
int lp_infeasibility_proof_row(Model *lp_model, MipSearch *search, NodeRelaxation *relaxation,
                               const ProductTermMap *product_map, int tries, double tol,
                               LpProofRow *out, WorkCounter *work);

// The proof row of a node (its first n entries over the search model's
// columns, sign and rhs as lp_infeasibility_proof_row gives them), which
// every solution of the search satisfies, propagated over the search
// domain's bounds (propagate_derived_row: at once, or through the node's
// buffer in a parallel phase) when KEST_PAR_INFPROP is set.  Nothing
// happens when the row uses a column outside the search's model, or when
// the domain's bounds already violate it: the node's infeasibility then
// tells nothing about the rest of the search.  *changes_out (may be null)
// receives the bound changes made.  0, 10001, or the status of the
// propagation.
int propagate_infeasibility_proof(MipSearch *search, MipNode *node, int32_t n, const double *row,
                                  double sign, double rhs, int32_t *changes_out,
                                  WorkCounter *work);

// Scales the proof row (n + m entries, sign a, right-hand side *rhs_inout)
// of lp_model to unit norm over its columns and measures it: efficacy =
// a * (d - rhs) / norm with d the row's value at the column bounds that
// minimize a * row (bounds beyond KEST_PAR_INFBOUND count as 1e100).  A
// positive efficacy says that the bounds violate the proof by that much.
// tag: the largest rank of the search's cuts in the LP whose multiplier
// exceeds 1e-10 in magnitude (0 without search or without cuts).
// *status_out PROOF_SMALL_NORM, with nothing changed, when the squared
// norm is below 1e-4.  tag_out and efficacy_out may be null.  0 or an error
// reading the LP's bounds.
int proof_row_normalize(Model *lp_model, MipSearch *search, double sign, double *rhs_inout,
                        int32_t *tag_out, double *efficacy_out, double *row, int *status_out,
                        WorkCounter *work);

// The certificate row that proof_row_take_entry fills, over n columns and
// then the rows, and how its entries are taken.
struct ProofRowTarget {
    // A relaxation holding product-term relaxation rows makes every row
    // entry loose; may be null.
    const NodeRelaxation *relaxation = nullptr;
    int32_t n = 0;
    // n + m, may be null (every entry is taken): a basis position (0 or
    // more) for basic variables, -1 / -4 at the lower bound, -2 / -5 at the
    // upper bound, -3 / -6 other nonbasic states.
    const int32_t *basis_status = nullptr;
    int32_t pos = -1;  // the basic variable of a tableau row; negative for a checked combination
    double w = 1.0;    // the factor of every entry
    double tol = 0.0;  // entries of this magnitude or less are dropped
    double *row = nullptr;
    double *worst_inout = nullptr;  // keeps the largest offending magnitude; may be null
};

// Takes entry k (value alpha) of a certificate row into row[k] = alpha * w:
// a magnitude at or below tol is dropped (row[k] = 0), one above 1e7 gives
// PROOF_NO_RAY.  Without basis statuses every entry is taken; else a
// nonbasic variable at a bound is taken; another nonbasic one gives
// PROOF_INCONSISTENT; pos itself gets row[k] = 1 (PROOF_INCONSISTENT
// when |alpha - w| > tol); any other basic variable is inconsistent in one
// tableau row, except when pos is negative: the row is then a combination
// the simplex checked as a whole and basic entries are taken.  A relaxation
// holding product-term relaxation rows gives PROOF_LOOSE_PRODUCT_ROW for
// every row entry: their looseness at the node is not tracked here.
// Returns 0 or a PROOF_ status.
int proof_row_take_entry(const ProofRowTarget *target, int64_t k, double alpha);

// The ranks of the LP rows of lp_model (m entries): 0 for a row of the
// search model, the rank of the active cut for a row that is a global one,
// -1 for a row of neither and for a cut local to a subtree (rows a proof
// that is to hold in the whole tree may not lean on).  0 or 10001.
int proof_lp_row_ranks(MipSearch *search, const Model *lp_model, int32_t *ranks,
                       WorkCounter *work);

// Rewrites the proof row of the node's INFEASIBLE relaxation result (its
// proof values, right-hand side, tag and efficacy) so that it leans less
// on bounds set on the path from the root to the node: for each column
// whose branching bound the row uses, a multiple of one LP row (a model row
// or a cut whose rank does not exceed the proof's tag) is added so that
// the column's coefficient vanishes, as long as the bounds of the node
// still violate the row by at least min(efficacy, 1e-4).  The rewritten row
// is measured again with proof_row_normalize; when that fails the row is
// put back as it was.  0 or 10001 (the row unchanged).
int push_infeasibility_proof(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);
