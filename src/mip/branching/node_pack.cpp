// Flattening an open node against the search domain, and writing and
// reading its packed record.
#include "mip/branching/node_pack.h"

#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Offsets of the header fields.
constexpr uint64_t AT_SIZE = 0;
constexpr uint64_t AT_SEARCH = 8;
constexpr uint64_t AT_ZERO = 12;
constexpr uint64_t AT_ONE = 16;
constexpr uint64_t AT_CHANGES = 20;
constexpr uint64_t AT_STAMP = 24;
constexpr uint64_t AT_FLAGS = 32;
constexpr uint64_t AT_BRANCH_COLUMN = 36;
constexpr uint64_t AT_BRANCH_VALUE = 40;
constexpr uint64_t AT_BRANCH_SENSE = 48;
// The one-byte sense before this field leaves the later ones unaligned (the key at 49, the depth
// at 57). That does no harm because the put and get helpers move one byte at a time; a direct load
// or store of a double here would not be portable.
constexpr uint64_t AT_HEAP_KEY = 49;
constexpr uint64_t AT_DEPTH = 57;
constexpr uint64_t AT_STATE = 61;
constexpr uint64_t AT_LP_OBJECTIVE = 65;
constexpr uint64_t AT_BOUND = 73;
constexpr uint64_t AT_ESTIMATE = 81;
constexpr uint64_t AT_ROWS = 89;
// One byte of sense, four of column and eight of value, with no padding, so a change in a record
// is not a memory image of NodeBoundChange.
constexpr uint64_t CHANGE_BYTES = 13;

int32_t search_columns(const MipSearch *search) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    // Without a model the count is 0, and the range checks on reading then refuse every column
    // index except a branch column of -1.
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// The basis rows a record carries: the node's, when it has a basis in
// either form.
int32_t record_rows(const MipNodeRecord *record) {
    // Either form counts, so the size worked out before node_pack has packed the basis agrees with
    // the size afterwards. spill_one_batch adds up its buffer size before packing and depends on
    // this.
    const bool has_basis = !record->packed_basis.empty() || !record->basis.empty();
    return has_basis && record->basis_rows > 0 ? record->basis_rows : 0;
}

// The length of the basis is not stored in a record. Writer and reader each derive it from the
// column count and the rows, so both must see the same number of columns for the parts behind the
// basis to be found.
uint64_t basis_bytes(int32_t n, int32_t rows) {
    return rows > 0 ? 4 * static_cast<uint64_t>(node_basis_packed_words(n, rows)) : 0;
}

uint64_t record_size(uint64_t basis, uint64_t changes, uint64_t columns) {
    // Rounds up to a multiple of four: parts that add up to 131 bytes give 134 with the 3 added,
    // and clearing the low two bits leaves 132. A sum of 132 stays 132.
    return (PACKED_NODE_HEADER + 3 + basis + CHANGE_BYTES * changes + 4 * columns) & ~uint64_t{3};
}

// The position of the node's search in its chain: -1 for the root search,
// else its index among the root's nested searches (-1 when not listed).
int32_t search_index(MipSearch *search) {
    // On reading, plan_record sends a record with index -1 to the active search of the root, or to
    // the root itself when none is active.
    MipSearch *root = mip_root_search(search);
    if (search == root) return -1;
    for (int32_t i = 0; i < root->links.nested_count; i++)
        if (root->links.nested[i] == search) return i;
    return -1;
}

void put_u32(uint8_t *at, uint32_t v) {
    // Lowest byte first on every machine: 0x01020304 is stored as 04 03 02 01. get_u32 reverses
    // this by starting from the byte at the highest address.
    for (int k = 0; k < 4; k++) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put_u64(uint8_t *at, uint64_t v) {
    for (int k = 0; k < 8; k++) at[k] = static_cast<uint8_t>(v >> (8 * k));
}
void put_i32(uint8_t *at, int32_t v) { put_u32(at, static_cast<uint32_t>(v)); }
void put_f64(uint8_t *at, double v) {
    uint64_t bits = 0;
    // Copying the bits keeps the value exact, infinities included, and avoids reading a double
    // through an integer pointer.
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(at, bits);
}

uint32_t get_u32(const uint8_t *at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = (v << 8) | at[k];
    return v;
}
uint64_t get_u64(const uint8_t *at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; k--) v = (v << 8) | at[k];
    return v;
}
int32_t get_i32(const uint8_t *at) { return static_cast<int32_t>(get_u32(at)); }
double get_f64(const uint8_t *at) {
    const uint64_t bits = get_u64(at);
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The node's final bounds L and U and the domain's lb and ub.
struct FinalBounds {
    const double *L;
    const double *U;
    const double *lb;
    const double *ub;
};

// The entries kept of a chain of handles: general changes, columns fixed
// at zero and columns fixed at one, with their counts.
struct KeptEntries {
    NodeBoundChange *changes;
    int32_t change_count;
    int32_t *zeros;
    int32_t zero_count;
    int32_t *ones;
    int32_t one_count;
};

// Appends the entries of one handle that still give the node's final
// bounds (tighter than the domain's) to the kept lists.  A general change
// yields an entry for each final bound it gives: an '=' change that gives
// both is kept twice, both times as '='.
void keep_entries(const MipNode *q, const FinalBounds *b, KeptEntries *kept) {
    const double *L = b->L;
    const double *U = b->U;
    for (int32_t k = 0; k < q->change_count; k++) {
        const NodeBoundChange &c = q->changes[k];
        const int32_t j = c.column;
        // The comparison with the final bound is exact, so a change that was later tightened drops
        // out. With a domain upper bound of 10 and a final one of 4, a '<' change to 7 is skipped
        // and one to 4 is kept. A change that only repeats the domain's bound is dropped too.
        const bool upper = c.sense != '>' && U[j] < b->ub[j] && c.value == U[j];
        const bool lower = c.sense != '<' && L[j] > b->lb[j] && c.value == L[j];
        // Nothing here checks for room. The caller sizes the list at two entries for each change
        // of the whole chain, which also covers several handles that give the same final bound and
        // are all kept.
        if (upper) kept->changes[kept->change_count++] = c;
        if (lower) kept->changes[kept->change_count++] = c;
    }
    // Fixed columns carry no value, so the test is only whether the final bound is tighter than
    // the domain's: the upper bound for columns at zero, the lower bound for columns at one.
    const int32_t *z = mip_node_zero_columns(q);
    for (int32_t k = 0; k < q->zero_count; k++)
        if (U[z[k]] < b->ub[z[k]]) kept->zeros[kept->zero_count++] = z[k];
    const int32_t *o = mip_node_one_columns(q);
    for (int32_t k = 0; k < q->one_count; k++)
        if (L[o[k]] > b->lb[o[k]]) kept->ones[kept->one_count++] = o[k];
}

}  // namespace

// The counts are those of this handle alone, so the result holds for the file only after
// node_prepare_for_file has replaced them. It must equal the size node_pack stores, because the
// caller steps through its buffer by this amount.
uint64_t packed_node_size(const MipNode *node) {
    const MipNodeRecord *record = node->record;
    const int32_t rows = record != nullptr ? record_rows(record) : 0;
    const int32_t n = record != nullptr ? search_columns(record->search) : 0;
    return record_size(basis_bytes(n, rows), static_cast<uint64_t>(node->change_count),
                       static_cast<uint64_t>(node->zero_count) +
                           static_cast<uint64_t>(node->one_count));
}

// Makes the node independent of its ancestors: the bounds of the whole chain are worked out first,
// then the entries that still matter are gathered into this one handle. The ancestors are only
// read.
int node_prepare_for_file(MipNode *node, WorkCounter *work) {
    MipNodeRecord *record = node->record;
    if (record == nullptr || record->search == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = record->search;
    Env *env = search->header.env;
    const int32_t n = search_columns(search);
    const double *lb = mip_node_domain_lb(search);
    const double *ub = mip_node_domain_ub(search);
    if (n > 0 && (lb == nullptr || ub == nullptr)) return ERR_NULL_ARGUMENT;
    EnvArray<double> bounds;
    // One allocation serves both arrays, L in the first n places and U in the n after them. They
    // start as the domain's bounds, so a column no branch touches compares equal later and yields
    // no entry.
    KSM_TRY(bounds.reserve(env, 2 * static_cast<int64_t>(n)));
    double *L = bounds.data();
    double *U = bounds.data() + n;
    for (int32_t j = 0; j < n; j++) {
        L[j] = lb[j];
        U[j] = ub[j];
    }
    // The chain from the node up to the top, and the room its entries need
    // (two for each general change at most).
    int64_t steps = 0;
    int64_t change_total = 0;
    int64_t column_total = 0;
    for (const MipNode *q = node; q != nullptr; q = q->parent) {
        steps++;
        change_total += 2 * static_cast<int64_t>(q->change_count);
        column_total += static_cast<int64_t>(q->zero_count) + q->one_count;
    }
    // The handle keeps its counts as 32-bit integers, so totals beyond that range are refused
    // before any list is filled.
    if (change_total > INT32_MAX || column_total > INT32_MAX) return ERR_OUT_OF_MEMORY;
    EnvArray<const MipNode *> chain;
    KSM_TRY(chain.reserve(env, steps));
    int64_t at = 0;
    for (const MipNode *q = node; q != nullptr; q = q->parent) chain[at++] = q;
    // The chain was collected from the node upwards, so it is walked backwards here: the top
    // handle is applied first and the node's own changes last.
    for (int64_t s = steps - 1; s >= 0; s--) mip_node_apply_branch_bounds(chain[s], L, U, work);
    // The new lists are built beside the old ones because keep_entries still reads the node's own,
    // as chain[0]. It also means that a failed allocation leaves the node as it was, so
    // spill_one_batch can put it back into the queue.
    EnvArray<NodeBoundChange> changes;
    EnvArray<int32_t> zeros;
    EnvArray<int32_t> ones;
    KSM_TRY(changes.reserve(env, change_total));
    KSM_TRY(zeros.reserve(env, column_total));
    KSM_TRY(ones.reserve(env, column_total));
    const FinalBounds final_bounds{L, U, lb, ub};
    KeptEntries kept{changes.data(), 0, zeros.data(), 0, ones.data(), 0};
    for (int64_t s = 0; s < steps; s++) keep_entries(chain[s], &final_bounds, &kept);
    const int32_t change_count = kept.change_count;
    const int32_t zero_count = kept.zero_count;
    const int32_t one_count = kept.one_count;
    EnvArray<int32_t> fixed;
    // Zeros come first and ones follow directly: zeros 4 and 9 with a one at 2 become 4, 9, 2 with
    // counts 2 and 1. Only the counts mark where one group ends, so the order must not change.
    KSM_TRY(fixed.reserve(env, static_cast<int64_t>(zero_count) + one_count));
    for (int32_t k = 0; k < zero_count; k++) fixed[k] = zeros[k];
    for (int32_t k = 0; k < one_count; k++) fixed[zero_count + k] = ones[k];
    // Nothing can fail from here on: the handle takes the new lists.
    node->changes = static_cast<EnvArray<NodeBoundChange> &&>(changes);
    node->fixed_columns = static_cast<EnvArray<int32_t> &&>(fixed);
    // The list was sized for the worst case and may be longer than what was kept, so this count,
    // not the capacity, says how many entries are valid.
    node->change_count = change_count;
    node->zero_count = zero_count;
    node->one_count = one_count;
    return 0;
}

// The caller provides at least packed_node_size bytes at dest. The up to three rounding bytes at
// the end are not written here; spill_one_batch hands in a zeroed buffer, so they are zero there
// and enter the checksum as such.
int node_pack(MipNode *node, uint8_t *dest) {
    MipNodeRecord *record = node->record;
    if (record == nullptr) return ERR_NULL_ARGUMENT;
    // The loop below takes its words from packed_basis alone, so this step comes before the rows
    // and sizes are read.
    KSM_TRY(mip_node_pack_basis(node));
    const int32_t n = search_columns(record->search);
    const int32_t rows = record_rows(record);
    const uint64_t basis = basis_bytes(n, rows);
    const uint64_t columns =
        static_cast<uint64_t>(node->zero_count) + static_cast<uint64_t>(node->one_count);
    put_u64(dest + AT_SIZE, record_size(basis, static_cast<uint64_t>(node->change_count), columns));
    // An index is stored rather than a pointer, and it is looked up again in the root's list of
    // nested searches when the record is read.
    put_i32(dest + AT_SEARCH, search_index(record->search));
    put_i32(dest + AT_ZERO, node->zero_count);
    put_i32(dest + AT_ONE, node->one_count);
    put_i32(dest + AT_CHANGES, node->change_count);
    put_f64(dest + AT_STAMP, node->stamp);
    put_u32(dest + AT_FLAGS, node->flags);
    put_i32(dest + AT_BRANCH_COLUMN, record->branch_column);
    put_f64(dest + AT_BRANCH_VALUE, record->branch_value);
    dest[AT_BRANCH_SENSE] = static_cast<uint8_t>(record->branch_sense);
    put_f64(dest + AT_HEAP_KEY, record->heap_key);
    put_i32(dest + AT_DEPTH, record->depth);
    put_u32(dest + AT_STATE, static_cast<uint32_t>(record->state));
    put_f64(dest + AT_LP_OBJECTIVE, record->lp_objective);
    put_f64(dest + AT_BOUND, record->lower_bound);
    put_f64(dest + AT_ESTIMATE, record->estimate);
    put_i32(dest + AT_ROWS, rows);
    uint8_t *at = dest + PACKED_NODE_HEADER;
    const uint64_t words = static_cast<uint64_t>(record->packed_basis.capacity());
    // Exactly basis / 4 words are written whatever the array holds, with zeros past its end.
    // Writing fewer would shift the changes and columns away from where the reader looks for them.
    for (uint64_t w = 0; w < basis / 4; w++, at += 4)
        put_u32(at, w < words ? record->packed_basis[w] : 0u);
    // Entries follow each other without gaps: the second change starts 13 bytes after the first,
    // with its column at 14 and its value at 18.
    for (int32_t k = 0; k < node->change_count; k++, at += CHANGE_BYTES) {
        const NodeBoundChange &c = node->changes[k];
        at[0] = static_cast<uint8_t>(c.sense);
        put_i32(at + 1, c.column);
        put_f64(at + 5, c.value);
    }
    const int32_t *fixed = node->fixed_columns.data();
    for (uint64_t k = 0; k < columns; k++, at += 4) put_i32(at, fixed[k]);
    return 0;
}

namespace {

// The checks of a record's header against the bytes there are and the
// search it names; the search and the sizes it implies on success.
struct UnpackPlan {
    MipSearch *search = nullptr;
    int32_t zeros = 0;
    int32_t ones = 0;
    int32_t changes = 0;
    int32_t rows = 0;
    uint64_t basis = 0;
    uint64_t size = 0;
};

bool plan_record(MipSearch *search, const uint8_t *src, uint64_t bytes_left, int take_current,
                 UnpackPlan *plan) {
    // The whole header must be there before any field of it is read.
    if (bytes_left < PACKED_NODE_HEADER) return false;
    MipSearch *root = mip_root_search(search);
    const int32_t index = get_i32(src + AT_SEARCH);
    // With take_current the record goes to the current search, whatever
    // search of its maker it names (a node of another distributed worker,
    // whose searches this one need not have): the index is then unused.
    if (index < -1 || (!take_current && index >= root->links.nested_count)) return false;
    if (take_current || index < 0)
        plan->search = root->links.active != nullptr ? root->links.active : root;
    else
        plan->search = root->links.nested[index];
    if (plan->search == nullptr) return false;
    const int32_t n = search_columns(plan->search);
    plan->zeros = get_i32(src + AT_ZERO);
    plan->ones = get_i32(src + AT_ONE);
    plan->changes = get_i32(src + AT_CHANGES);
    plan->rows = get_i32(src + AT_ROWS);
    if (plan->zeros < 0 || plan->ones < 0 || plan->changes < 0 || plan->rows < 0) return false;
    if (static_cast<int64_t>(plan->zeros) + plan->ones > INT32_MAX) return false;
    // Counts below 2^31 keep every product and sum here far from overflow.
    plan->basis = basis_bytes(n, plan->rows);
    // The size is worked out again from the counts, and the one stored at the start of the record
    // is not consulted. Once it is known to fit in bytes_left, entries_valid and the copying loops
    // of node_unpack stay inside the buffer.
    plan->size = record_size(plan->basis, static_cast<uint64_t>(plan->changes),
                             static_cast<uint64_t>(plan->zeros) + static_cast<uint64_t>(plan->ones));
    if (plan->size > bytes_left) return false;
    const int32_t branch_column = get_i32(src + AT_BRANCH_COLUMN);
    // A branch column of -1 is accepted, so the allowed range is -1 to n - 1.
    if (branch_column < -1 || branch_column >= n) return false;
    // Worker records live on the root search.
    const uint32_t worker = get_u32(src + AT_FLAGS) & NODE_FLAG_WORKER_MASK;
    // A worker field with all mask bits set passes unchecked. Any other value must be below the
    // number of workers: with 4 of them, 0 to 3 pass and 4 is refused.
    if (worker != NODE_FLAG_WORKER_MASK &&
        static_cast<int64_t>(worker) >= root->header.workers.count())
        return false;
    if (get_i32(src + AT_DEPTH) < 0) return false;
    return true;
}

// Whether every column index of the entries lies among the n columns and
// every change has a sense the bound routines know.
bool entries_valid(const uint8_t *src, const UnpackPlan &plan, int32_t n) {
    // May be called only after plan_record has succeeded, since the loops rely on the counts
    // fitting in the buffer.
    const uint8_t *at = src + PACKED_NODE_HEADER + plan.basis;
    for (int32_t k = 0; k < plan.changes; k++, at += CHANGE_BYTES) {
        const char sense = static_cast<char>(at[0]);
        if (sense != '<' && sense != '>' && sense != '=') return false;
        const int32_t j = get_i32(at + 1);
        if (j < 0 || j >= n) return false;
    }
    // Zeros and ones lie back to back and need the same check, so one loop covers both.
    const int64_t columns = static_cast<int64_t>(plan.zeros) + plan.ones;
    for (int64_t k = 0; k < columns; k++, at += 4) {
        const int32_t j = get_i32(at);
        if (j < 0 || j >= n) return false;
    }
    return true;
}

}  // namespace

int node_unpack(MipSearch *search, const uint8_t *src, uint64_t bytes_left, int take_current,
                MipNode **out, uint64_t *used) {
    *out = nullptr;
    if (used != nullptr) *used = 0;
    if (search == nullptr || src == nullptr) return ERR_NULL_ARGUMENT;
    UnpackPlan plan;
    // All checks on the bytes come before the node is created, so a refused record leaves nothing
    // to release. rebuild_nodes turns this code into its message about extracting node data.
    if (!plan_record(search, src, bytes_left, take_current, &plan)) return ERR_NODEFILE;
    const int32_t n = search_columns(plan.search);
    if (!entries_valid(src, plan, n)) return ERR_NODEFILE;
    Env *env = plan.search->header.env;
    MipNode *node = nullptr;
    KSM_TRY(mip_node_create(nullptr, plan.search, &node));
    MipNodeRecord *record = node->record;
    const int64_t columns = static_cast<int64_t>(plan.zeros) + plan.ones;
    int rc = 0;
    // All the room is reserved before any field is filled in, so a failure only has to discard a
    // node that still has the counts it was created with.
    if (plan.changes > 0) KSM_TRY_GOTO(node->changes.reserve(env, plan.changes));
    if (columns > 0) KSM_TRY_GOTO(node->fixed_columns.reserve(env, columns));
    if (plan.basis > 0) KSM_TRY_GOTO(record->packed_basis.reserve(env, plan.basis / 4));
    node->stamp = get_f64(src + AT_STAMP);
    node->flags = get_u32(src + AT_FLAGS);
    record->branch_column = get_i32(src + AT_BRANCH_COLUMN);
    record->branch_value = get_f64(src + AT_BRANCH_VALUE);
    record->branch_sense = static_cast<char>(src[AT_BRANCH_SENSE]);
    record->heap_key = get_f64(src + AT_HEAP_KEY);
    record->depth = get_i32(src + AT_DEPTH);
    record->state = static_cast<int32_t>(get_u32(src + AT_STATE));
    record->lp_objective = get_f64(src + AT_LP_OBJECTIVE);
    record->lower_bound = get_f64(src + AT_BOUND);
    record->estimate = get_f64(src + AT_ESTIMATE);
    {
        const uint8_t *at = src + PACKED_NODE_HEADER;
        if (plan.basis > 0) {
            // Set only when the record carries a basis; otherwise the value from the node's
            // creation stands.
            record->basis_rows = plan.rows;
            for (uint64_t w = 0; w < plan.basis / 4; w++, at += 4)
                record->packed_basis[w] = get_u32(at);
        }
        for (int32_t k = 0; k < plan.changes; k++, at += CHANGE_BYTES)
            node->changes[k] = NodeBoundChange{get_f64(at + 5), get_i32(at + 1),
                                               static_cast<char>(at[0])};
        for (int64_t k = 0; k < columns; k++, at += 4) node->fixed_columns[k] = get_i32(at);
    }
    // The counts are set once the lists behind them are filled.
    node->change_count = plan.changes;
    node->zero_count = plan.zeros;
    node->one_count = plan.ones;
    *out = node;
    // This is the rounded size, so adding it to the read position gives the start of the next
    // record. rebuild_nodes also expects the sum over a batch to end exactly at its raw size.
    if (used != nullptr) *used = plan.size;
    return 0;
cleanup:
    // Reached only after the node exists. It was never handed out, as *out is still null, so it is
    // discarded here.
    mip_node_set_lifecycle(env, node, nullptr, NODE_LEVEL_DISCARDED);
    return rc;
}
