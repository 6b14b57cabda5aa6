// The LP basis a node carries for its children's warm starts, in one of
// two forms: unpacked (one status word per column and per row, with the
// rows' dual norms beside it) while the node is processed or a child is
// made, packed (2 bits a column, 1 bit a row) while it waits.
//
// Packed layout: one bit stream in 32-bit words, most significant bit
// first: the n two-bit column codes (-3 -> 3, -2 -> 2, -1 -> 1, else 0),
// then basis_rows one-bit row codes (1 for -1, else 0); a last partial word
// has its bits at the top.  The stream takes (2n + basis_rows + 31) / 32
// words; n is the column count of the search's model.
#pragma once

#include <cstdint>

struct MipNode;
struct Model;
struct WorkCounter;

// Words of the packed stream of n columns and `rows` rows.
int64_t node_basis_packed_words(int32_t n, int32_t rows);

// Packs the node's unpacked basis and frees the unpacked statuses (and any
// older packed words).  Nothing without an unpacked basis.  0, or 10001
// with the unpacked basis kept.
int mip_node_pack_basis(MipNode *node);

// Rebuilds the unpacked statuses from the packed words for a relaxation of
// lp_rows rows: rows beyond the stored ones are basic, basis_rows becomes
// lp_rows, the packed words are freed, and the dual norms grow to lp_rows
// with 1e100.  Nothing when the node has an unpacked basis or no packed
// one.  Work 2 per column and per stored row, 1 per added row (and added
// norm).  0, or 10001 with the packed words kept.
int mip_node_unpack_basis(MipNode *node, int32_t lp_rows, WorkCounter *work);

// Gives the child a copy of the parent's basis in the parent's form.  An
// unpacked basis is copied for lp_rows rows (rows beyond the parent's are
// basic); lp_rows < 0 means no relaxation is given and keeps the parent's
// row count.  Dual norms are copied and padded with 1e100.  0 or 10001
// (the child then lacks the failed part).
int mip_node_copy_basis(MipNode *child, int32_t lp_rows, const MipNode *parent);

// Extends an unpacked basis to the rows of a model that gained rows: the
// new rows basic, new dual norms 1e100; basis_rows is left as it was.
// 0 or 10001.
int mip_node_grow_basis_rows(MipNode *node, const Model *model);
