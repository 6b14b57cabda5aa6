// Lifting of a short '<=' row over the search's clique tables and its
// implication table: binary columns whose value 1 forces the row's free
// terms to values that leave room are brought into the row with the
// largest coefficient that room allows.  The relax-and-lift separator
// calls it; the tables it reads hold in the whole tree, the bounds it reads
// are those of the search domain (the node's bounds while a node is
// processed).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct WorkCounter;

// Scratch of relax_lift_row, kept between calls so that its per-column
// arrays are allocated once.  Between calls every per-column entry is at
// its resting value (-1 or 0).
struct RelaxLiftWork {
    int32_t columns = 0;          // size of the per-column arrays
    EnvArray<int32_t> free_at;    // per column: position among the free terms, -1 none
    EnvArray<int32_t> lifted_at;  // per column: position among the lifted columns, -1 none
    EnvArray<uint8_t> listed;     // per column: 1 once taken as a candidate
    EnvArray<int32_t> candidates;
    EnvArray<double> candidate_value;  // the point's value per candidate, for the order
    EnvArray<double> term_max;         // per free term: its largest contribution in the box
    EnvArray<double> term_cap;         // per free term: the same once the candidate is 1
    EnvArray<uint8_t> excluded;        // per lifted column: 0 once the candidate is 1
    EnvArray<double> lifted_coef;      // per lifted column
};

// A zeroed work record, or null when memory runs out.
RelaxLiftWork *relax_lift_work_new(Env *env);
// Frees the record and clears the pointer; null is ignored.
void relax_lift_work_free(Env *env, RelaxLiftWork **work_record);

// Lifts the row sum val[k] x[ind[k]] <= *rhs (*len entries) of the call
// record in place, at its point.  The first free_count entries are its free terms; the others are relaxed at
// the search domain's bounds (lower bound for a positive coefficient,
// upper bound for a negative one) and leave the row.  Binary columns that
// are not free terms, lie strictly inside their bounds and are positive at
// point are then taken up one by one, by decreasing value at point, each
// with the coefficient the room of the row at that column's value 1
// allows.  The buffers need room for the column count of the search's
// model.  *out_count is the number of columns lifted; when it is 0 the row
// is left as it came (a relaxed row alone is no stronger than the row).
// Returns 0, 10001 or 10002 (no model or no domain).
struct RelaxLiftRow {
    const double *point;
    int32_t free_count;
    int32_t *len;
    int32_t *ind;
    double *val;
    double *rhs;
};
int relax_lift_row(Env *env, MipSearch *search, RelaxLiftWork *work_record,
                   const RelaxLiftRow *row, int32_t *out_count, WorkCounter *work);
