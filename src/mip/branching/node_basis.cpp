// Packing, unpacking, copying and growing the LP basis a node carries.
#include "mip/branching/node_basis.h"

int64_t node_basis_packed_words(int32_t n, int32_t rows) {
    return (2 * static_cast<int64_t>(n) + rows + 31) / 32;
}

int mip_node_pack_basis(MipNode *) { return 0; }

int mip_node_unpack_basis(MipNode *, int32_t, WorkCounter *) { return 0; }

int mip_node_copy_basis(MipNode *, int32_t, const MipNode *) { return 0; }

int mip_node_grow_basis_rows(MipNode *, const Model *) { return 0; }
