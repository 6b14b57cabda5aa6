// Orbital fixing at the nodes of a MIP search: the part of the stored
// symmetry group that keeps the node's branching state (its lower bounds,
// or its upper bounds when the record fixes in the lower-bound direction)
// still permutes the other columns, so each integer column of one of its
// orbits may take the tightest bound of that orbit.  The changes are made
// on the node and hold in its subtree only.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct NodeRelaxation;
struct WorkCounter;

// Tightens the node's integer columns from the orbits of the group part
// that keeps its branching vector.  When orbital_fixing_redetect_check
// says so, the orbits come from a detection on the search's model with
// the branching vector as its bounds (installing nothing), and the node's
// mode is set again from it; otherwise from the stored group's stabiliser
// of the vector.  orbits (one i32 per column, or null for one made for
// the call) receives the orbit label of each column.  *changes is -1 when
// the node has no usable symmetry (node mode 0, no record, no generator
// at the node, no stabilising element), otherwise the number of bound
// changes made.  0, 10001 (with *changes -1), the status of the detection
// (with *changes 0 when it had found generators, else -1) or of applying
// the changes.  Reads the search's symmetry record, mode, total work and
// symmetry Timer only, so workers may call it at once on their nodes.
int orbital_fixing(MipNode *node, NodeRelaxation *relaxation, int32_t *orbits, int32_t *changes,
                   WorkCounter *work);

// 1 when the node's symmetry is to be handled by a fresh detection rather
// than by the stored group (node may be null), else 0.  Search symmetry
// mode 2: always; -1: when every column is binary and in one orbit; -2:
// when the group has cyclic generators and the node does not ask for
// detection; other negative modes: when the node's mode is 2; 0 and 1:
// never.
int orbital_fixing_redetect_check(const MipSearch *search, const MipNode *node);

// Sets the root node's symmetry mode after the root detection: 1, or 2
// when the group moves at least a fifth of the columns (orbit_columns are
// the columns in orbits of two or more) and its detection was cheap enough
// to repeat at nodes.
void orbital_fixing_set_node_mode(MipSearch *search, MipNode *root, int32_t orbit_columns,
                                  WorkCounter *work);
