// What the crush routines share about the records of a reduction log: the
// code of a derived column in the crush column map, the column a record
// is chained under, and the term list of a substitution in either form.
#pragma once

#include <cstdint>

struct ReductionRecord;

// The crush column map's code of a derived column.
constexpr int32_t CRUSH_DERIVED = -2;

// The column a record is about: the payload's first field for the types
// that start with a column, the class column of a symmetry record, the
// restored (first listed) column of a parity record; -1 for other types.
int32_t record_col(int32_t type, const void *payload);
// The column whose chain holds a record (types 1, 2, 9, 10, 17, 20, 25, 26
// and 27), or -1 for the types that are not chained.
int32_t record_chain_col(int32_t type, const void *payload);

// The head of the record whose payload this is.
const ReductionRecord *record_of_payload(const void *payload);

// A substitution column = constant + sum(factors[k] * cols[k]), read from a
// REDREC_SUBST_COL payload in the form of its record (a log of the full
// form also holds short one-term substitutions).
struct SubstTerms {
    int32_t col;
    double constant;
    int32_t n;
    const int32_t *cols;
    const double *factors;
};
SubstTerms subst_terms(const void *payload);
