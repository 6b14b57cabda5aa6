// The cone row structure: the rows each second-order cone touches and the cones touching each row.
//
// In the barrier's normal matrix every second-order cone couples all the
// rows its columns touch, like one dense column.  The structure lists, per
// cone, the sorted rows its columns have nonzeros in (cone_map.row_begin,
// cone_map.rows) and, per row, the cones touching it in increasing order with
// each one's position in cone_map.rows (row_cone_begin, row_cones,
// row_cone_pos); cone.val and cone_map.row_val are left zeroed for the
// factorization to fill.  When more than ten cones exist, one cone d has
// the longest list among the cones not marked dense (cone.mark < 0; the
// first one on a tie) and the sum of the squared list lengths exceeds 100
// times the number of (cone, row) pairs, the rows of d are recorded in
// cone_map.dominant (d on d's rows, -1 elsewhere) and reduced lists
// (cone_map.row_begin2, cone_map.rows2) leave d's rows out of every other cone's
// list; otherwise those three stay null.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Model;

// Builds the cone row structure of the record from the model's column-wise
// matrix and the record's cone.head and cone.mark (a null cone.mark marks
// no cone), freeing any earlier build first.  Without cones cone_map.row_begin
// holds the single entry 0 and row_cone_begin rows + 1 zeros.  Returns 0;
// 10001 when out of memory (the arrays made so far stay in the record and
// are freed by the next build or by barrier_work_free); 10002 for a null
// argument or missing cone heads; 10003 when the record's dimensions do
// not match the model data.
int barrier_cone_rows(Model *model, BarrierWork *work);
