// The packed form of an open node: one flat, self-contained record from
// which the node is rebuilt without its ancestors.  Node files keep open
// nodes in this form.
//
// A record, all integers little-endian and no alignment (n columns of the
// node's search model, r the rows of its basis, 0 without one):
//
//   0  u64 record size        8  i32 search index (-1 the root search)
//  12  i32 Z (columns to 0)  16  i32 O (columns to 1)   20  i32 C (changes)
//  24  f64 worker stamp      32  i32 handle flags       36  i32 branch column
//  40  f64 branch value      48  u8  branch sense       49  f64 heap key
//  57  i32 depth             61  u32 state              65  f64 LP objective
//  73  f64 bound             81  f64 estimate           89  i32 r
//  93  the packed basis words (B = 4 * words bytes when r > 0, else none),
//      then C changes of 13 bytes (u8 sense, i32 column, f64 value), Z and
//      O column indices (i32), and zero padding up to the record size,
//      which is 93 + B + 13 C + 4 (Z + O) rounded up to a multiple of 4.
//
// Records stand back to back; a reader advances by the size of the node it
// rebuilt.  The node number, the parent, the lifecycle level, the LP
// results and the deferred buffer are not kept.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct WorkCounter;

// Bytes before the packed basis.
constexpr uint64_t PACKED_NODE_HEADER = 93;

// The record size of a node: from its counts, its basis rows and the
// column count of its search model.
uint64_t packed_node_size(const MipNode *node);

// Rewrites the node's bound changes so that they describe the node against
// the search's current domain bounds instead of against its parent: the
// changes of the node and of every ancestor are applied to the domain
// bounds from the top down, and an entry is kept only when it still gives
// the node's final bound (and that bound is tighter than the domain's).
// The lists then hold the node's own entries first, then its parent's, and
// so on.  The handle stays where it is.  Work as the bound application
// charges.  0, or 10001 with the node as it was.
int node_prepare_for_file(MipNode *node, WorkCounter *work);

// Packs the node's basis (when it has an unpacked one) and writes its
// record at dest, which has room for packed_node_size bytes and is zero
// where padding goes.  The node must have been flattened.  0 or 10001.
int node_pack(MipNode *node, uint8_t *dest);

// A node rebuilt from the record at src, of which `bytes_left` bytes may be
// read: made without a parent (a new number, level 5), with every field of
// the record.  Its search is the innermost search of the search's chain
// when take_current is set or the stored index is -1, else the nested
// search of that index.  Every count, the basis rows, each column index,
// the branch column, the worker index and the search index are checked
// against the bytes left and the dimensions of the node's search before
// anything is read past the header.  0 with *out and *used (the record
// size); 10019 for a record that does not fit or names what does not
// exist, 10001; *out null on failure, nothing left behind.
int node_unpack(MipSearch *search, const uint8_t *src, uint64_t bytes_left, int take_current,
                MipNode **out, uint64_t *used);
