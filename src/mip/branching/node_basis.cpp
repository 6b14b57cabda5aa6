// Packing, unpacking, copying and growing the LP basis a node carries.
#include "mip/branching/node_basis.h"

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Converts a node's LP basis between one status word per column and row and a packed bit stream,
// copies it from parent to child, and extends it when rows are added. Packing drops the unpacked
// array and unpacking drops the packed one, so a record normally holds one form, and a non-empty
// array is what marks it as present. basis_rows gives the row count of either form and must still
// match the stream when it is read back. row_basis points into the unpacked array at entry n, so
// it is set again whenever that array is replaced or resized.
int32_t node_columns(const MipNode *node) {
    const MipSearch *search = node->record->search;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// Needs both the record and its search to be non-null; callers test the record first.
Env *node_env(const MipNode *node) { return node->record->search->header.env; }

// Statuses outside -3..-1 all share code 0, so they come back from unpacking as 0 and their exact
// value is lost.
uint32_t column_code(int32_t status) {
    switch (status) {
        case -3: return 3;
        case -2: return 2;
        case -1: return 1;
        default: return 0;
    }
}

// Grows the dual norms of a record to `rows` entries, the new ones 1e100;
// nothing without norms or when they cover the rows already.
int grow_dual_norms(Env *env, MipNodeRecord *record, int32_t kept, int32_t rows) {
    // kept is the first entry to overwrite, so norms below it survive.
    if (record->dual_norms.empty() || kept >= rows) return 0;
    KSM_TRY(record->dual_norms.resize(env, rows));
    for (int32_t i = kept; i < rows; i++) record->dual_norms[i] = 1e100;
    return 0;
}

}  // namespace

int64_t node_basis_packed_words(int32_t n, int32_t rows) {
    // Adding 31 rounds up to whole words: n = 10 and rows = 13 give 33 bits, and (33 + 31) / 32 =
    // 2 words.
    return (2 * static_cast<int64_t>(n) + rows + 31) / 32;
}

int mip_node_pack_basis(MipNode *node) {
    MipNodeRecord *record = node->record;
    if (record == nullptr || record->basis.empty()) return 0;
    const int32_t n = node_columns(node);
    const int32_t rows = record->basis_rows;
    const int64_t words = node_basis_packed_words(n, rows);
    EnvArray<uint32_t> packed;
    KSM_TRY(packed.reserve(node_env(node), words > 0 ? words : 1));
    const int32_t *status = record->basis.data();
    int64_t word = 0;
    uint32_t acc = 0;
    int32_t bits = 0;
    // Testing for exactly 32 bits is enough because the two-bit codes all come first and start at
    // even positions, so no code straddles two words.
    auto put = [&](uint32_t code, int32_t width) {
        acc = (acc << width) | code;
        bits += width;
        if (bits == 32) {
            packed[word++] = acc;
            acc = 0;
            bits = 0;
        }
    };
    for (int32_t j = 0; j < n; j++) put(column_code(status[j]), 2);
    for (int32_t i = 0; i < rows; i++) put(status[n + i] == -1 ? 1u : 0u, 1);
    // Moves the leftover bits to the top, where the reader starts. Column statuses -1, 0, -2 and
    // row statuses -1, 0 give the bits 01 00 10 1 0, or 0x4A, stored as 0x4A000000. The guard also
    // avoids a shift by 32, which is undefined.
    if (bits > 0) packed[word++] = acc << (32 - bits);
    record->packed_basis = static_cast<EnvArray<uint32_t> &&>(packed);
    record->basis.reset();
    record->row_basis = nullptr;
    return 0;
}

int mip_node_unpack_basis(MipNode *node, int32_t lp_rows, WorkCounter *work) {
    MipNodeRecord *record = node->record;
    if (record == nullptr || !record->basis.empty() || record->packed_basis.empty()) return 0;
    const int32_t n = node_columns(node);
    const int32_t keep = record->basis_rows;
    const int32_t rows = lp_rows > 0 ? lp_rows : 0;
    // Sized for the larger row count, since all stored rows are decoded even when the relaxation
    // has fewer.
    const int64_t slots = static_cast<int64_t>(n) + (rows > keep ? rows : keep);
    EnvArray<int32_t> basis;
    KSM_TRY(basis.reserve(node_env(node), slots > 0 ? slots : 1));
    const uint32_t *words = record->packed_basis.data();
    int64_t word = 0;
    int32_t left = 0;  // bits of the current word not yet read
    uint32_t current = 0;
    // Must be called in the order the codes were written: n times with width 2, then once per
    // stored row with width 1.
    auto get = [&](int32_t width) {
        if (left == 0) {
            current = words[word++];
            left = 32;
        }
        left -= width;
        return (current >> left) & ((1u << width) - 1u);
    };
    for (int32_t j = 0; j < n; j++) basis[j] = -static_cast<int32_t>(get(2));
    for (int32_t i = 0; i < keep; i++) basis[n + i] = -static_cast<int32_t>(get(1));
    for (int32_t i = keep; i < rows; i++) basis[n + i] = 0;
    // The last step that can fail comes before the record's basis is touched, so an error leaves
    // the packed form and basis_rows usable for another attempt.
    const int rc = grow_dual_norms(node_env(node), record, keep, rows);
    if (rc != 0) return rc;
    record->basis = static_cast<EnvArray<int32_t> &&>(basis);
    record->row_basis = record->basis.data() + n;
    record->basis_rows = rows;
    record->packed_basis.reset();
    const int32_t added = rows > keep ? rows - keep : 0;
    const int32_t added_norms = record->dual_norms.empty() ? 0 : added;
    work_counter_charge(work, 2.0 * n + 2.0 * keep + added + added_norms);
    return 0;
}

int mip_node_copy_basis(MipNode *child, int32_t lp_rows, const MipNode *parent) {
    const MipNodeRecord *from = parent->record;
    MipNodeRecord *to = child->record;
    if (from == nullptr || to == nullptr) return 0;
    Env *env = node_env(child);
    const int32_t n = node_columns(child);
    // Taken from the parent, because the child's own basis_rows may not describe the data being
    // copied.
    const int32_t kept = from->basis_rows;
    if (!from->basis.empty()) {
        const int32_t rows = lp_rows >= 0 ? lp_rows : kept;
        const int64_t slots = static_cast<int64_t>(n) + rows;
        KSM_TRY(to->basis.resize(env, slots > 0 ? slots : 1));
        const int32_t copied = kept < rows ? kept : rows;
        for (int32_t j = 0; j < n; j++) to->basis[j] = from->basis[j];
        for (int32_t i = 0; i < copied; i++) to->basis[n + i] = from->basis[n + i];
        for (int32_t i = copied; i < rows; i++) to->basis[n + i] = 0;
        to->row_basis = to->basis.data() + n;
        to->basis_rows = rows;
        to->packed_basis.reset();
    } else if (!from->packed_basis.empty()) {
        // The packed stream is copied at the parent's row count whatever lp_rows is; unpacking the
        // child later fits it to a relaxation.
        const int64_t words = node_basis_packed_words(n, kept);
        KSM_TRY(to->packed_basis.resize(env, words > 0 ? words : 1));
        for (int64_t w = 0; w < words; w++) to->packed_basis[w] = from->packed_basis[w];
        to->basis_rows = kept;
        to->basis.reset();
        to->row_basis = nullptr;
    }
    if (!from->dual_norms.empty()) {
        const int32_t count = lp_rows >= 0 ? lp_rows : kept;
        to->dual_norms.reset();
        if (count > 0) {
            KSM_TRY(to->dual_norms.resize(env, count));
            int64_t copied = kept < count ? kept : count;
            // The norm array may hold fewer entries than basis_rows, so the copy is also limited
            // by its capacity to avoid reading past its end.
            if (copied > from->dual_norms.capacity()) copied = from->dual_norms.capacity();
            for (int64_t i = 0; i < copied; i++) to->dual_norms[i] = from->dual_norms[i];
            for (int64_t i = copied; i < count; i++) to->dual_norms[i] = 1e100;
        }
    }
    return 0;
}

int mip_node_grow_basis_rows(MipNode *node, const Model *model) {
    MipNodeRecord *record = node->record;
    if (record == nullptr || record->basis.empty() || model == nullptr || model->data == nullptr)
        return 0;
    const int32_t n = node_columns(node);
    const int32_t rows = model->data->num_constrs;
    const int32_t kept = record->basis_rows;
    // Rows are only ever added here; a model with fewer or equal rows leaves the basis as it is.
    if (rows <= kept) return 0;
    Env *env = node_env(node);
    KSM_TRY(record->basis.resize(env, static_cast<int64_t>(n) + rows));
    for (int64_t s = static_cast<int64_t>(n) + kept; s < static_cast<int64_t>(n) + rows; s++)
        record->basis[s] = 0;
    // The resize may have moved the storage, which would leave the old pointer dangling.
    record->row_basis = record->basis.data() + n;
    return grow_dual_norms(env, record, kept, rows);
}
