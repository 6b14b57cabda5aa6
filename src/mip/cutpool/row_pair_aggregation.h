// Pairs of model rows combined at the root, once when a search is made:
// two rows whose non-binary parts (the entries on integer and continuous
// columns) cancel, all or all but one or two of them, when one row is
// added to a multiple of the other give a valid row over mostly binary
// columns.  Each such row is strengthened, propagated over the search
// domain, searched for cliques and, when the strengthening changed it,
// offered to the cut manager as a learned cut.
//
// Rows are read as '<' rows ('>' rows negated) or equations.  Only a
// combination that is valid is formed: a '<' row enters with a positive
// multiplier only, an equation with either sign.  KEST_PAR_CANCEL chooses
// the pairs: 0 none, 1 rows with as many non-binary entries each, all
// cancelled; any other value also rows whose counts differ by one, with up
// to one or two entries left (one when a row has binary entries).
// NumericFocus bounds the multiplier: 1e6, 1e4, 100 for 0 to 2, and no
// pair at all for 3.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// The pass over every row of the search's model.  Its work is bounded by
// (rows + columns) * 1000 + 1e7 units of work; the limit, or a limit that
// check_limits reports, ends it quietly with what it found so far.  0,
// 10001, or the error of a step.
int aggregate_row_pairs(MipSearch *search, WorkCounter *work);

// Two rows of the search's model and their multipliers.
struct RowPair {
    double mult_a = 1.0;
    int32_t row_a = -1;
    double mult_b = 1.0;
    int32_t row_b = -1;
};

// The row mult_a * row_a + mult_b * row_b of the pair (each read
// as a '<' row or an equation; the caller makes sure the combination is
// valid), formed in ind / val (room for the model's columns each), entries
// of magnitude 1e-10 or less left out, with right-hand side *rhs and sense
// '<'; then, under KEST_PAR_MIPCOESTRENGTH, strengthened by
// derive_cut_from_row over the search domain's bounds (*changed 1 when
// that rewrote it), and its coefficients below 1e-5 dropped with their
// contribution moved to the right-hand side.  dense has one entry per
// column, 0 on entry and again on return.  0 or 10001.
int aggregate_row_pair_form(MipSearch *search, const RowPair *pair, int32_t *ind, double *val,
                            double *dense, int32_t *len, double *rhs, int *changed,
                            WorkCounter *work);

// The row of aggregate_row_pair_form put to use: propagated over the
// search domain (propagate_derived_row), ordered with its binary entries
// last, searched for cliques of the search's clique table, and, when the
// strengthening changed it, it keeps two entries or more and Cuts is not
// 0, offered to the cut manager as a learned cut of rank 1.
// *cuts_added and *bounds_changed are added to.  0 or the first error.
int aggregate_row_pair(MipSearch *search, const RowPair *pair, int32_t *ind, double *val,
                       double *dense, int32_t *cuts_added, int32_t *bounds_changed,
                       WorkCounter *work);
