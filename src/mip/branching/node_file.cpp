// Node files: spilling the worst open nodes into compressed batches, the
// batch heap of the queue, writing and reading batch files, and loading a
// batch back into the queue.
#include "mip/branching/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_pack.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

// The two compression streams of a queue, used by one thread at a time.
struct NodeFileStreams {
    z_stream deflater;
    z_stream inflater;
};

namespace {

constexpr int64_t BATCH_HEAP_FIRST_CAPACITY = 50;
constexpr int32_t DIRECTORY_TRIES = 1000;
constexpr uint64_t COMPRESS_LIMIT = 2000000000;
constexpr int64_t SPILL_CAP = 2000000000;
constexpr int32_t NODES_KEPT = 10;

std::atomic<NodeFileWrittenHook> written_hook{nullptr};
std::atomic<void *> written_hook_data{nullptr};

inline double node_bound(const MipNode *node) { return node->record->lower_bound; }

uint64_t node_memory(const NodeQueue *queue, const MipNode *node) {
    return queue->ops.memory_size != nullptr ? queue->ops.memory_size(queue->ops.context, node) : 0;
}

// zlib's storage through the environment, so that MemLimit holds for it.
voidpf stream_alloc(voidpf opaque, uInt items, uInt size) {
    return env_calloc(static_cast<Env *>(opaque), items, size);
}
void stream_free(voidpf opaque, voidpf address) { env_free(static_cast<Env *>(opaque), address); }

// Makes the streams on first use: deflate at level 1 (15-bit window,
// memory level 8, default strategy) and inflate with the default window.
// The set-up macros hand zlib the ZLIB_VERSION of the header built
// against, which the library checks.  Without both the batches stay raw.
void streams_start(NodeQueue *queue) {
    NodeFileStore &files = queue->files;
    if (files.streams != nullptr || files.streams_tried) return;
    files.streams_tried = 1;
    Env *env = queue->env;
    NodeFileStreams *streams = env_calloc_n<NodeFileStreams>(env, 1);
    if (streams == nullptr) return;
    for (z_stream *s : {&streams->deflater, &streams->inflater}) {
        s->zalloc = stream_alloc;
        s->zfree = stream_free;
        s->opaque = env;
    }
    if (deflateInit2(&streams->deflater, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        env_free(env, streams);
        return;
    }
    if (inflateInit(&streams->inflater) != Z_OK) {
        deflateEnd(&streams->deflater);
        env_free(env, streams);
        return;
    }
    files.streams = streams;
}

uint32_t raw_crc(const uint8_t *bytes, uint64_t size) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), bytes, static_cast<z_size_t>(size)));
}

// "<dir>/KSMnodefile<number>" into name.
int batch_file_name(Env *env, const NodeFileStore &files, int32_t number, EnvArray<char> *name) {
    const size_t length = std::strlen(files.dir.data()) + 32;
    KSM_TRY(name->reserve(env, static_cast<int64_t>(length)));
    std::snprintf(name->data(), length, "%s/KSMnodefile%d", files.dir.data(), number);
    return 0;
}

// The batch heap: a binary min-heap by batch bound with the moves of the
// node heaps (an equal bound stays below its parent; of two equal
// children the right one moves up).
void batch_sift_up(NodeFileBatch **slots, int32_t i) {
    NodeFileBatch *moving = slots[i];
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(moving->bound < slots[parent]->bound)) break;
        slots[i] = slots[parent];
        i = parent;
    }
    slots[i] = moving;
}

void batch_sift_down(NodeFileBatch **slots, int32_t count, int32_t i) {
    NodeFileBatch *moving = slots[i];
    const double key = moving->bound;
    for (;;) {
        const int32_t left = 2 * i + 1;
        const int32_t right = left + 1;
        if (right < count) {
            const int32_t child = slots[right]->bound <= slots[left]->bound ? right : left;
            if (!(key > slots[child]->bound)) break;
            slots[i] = slots[child];
            i = child;
        } else {
            if (left < count && key > slots[left]->bound) {
                slots[i] = slots[left];
                i = left;
            }
            break;
        }
    }
    slots[i] = moving;
}

void batch_top_refresh(NodeQueue *queue) {
    const NodeFileStore &files = queue->files;
    queue->batch_top_bound = files.batch_count > 0 ? files.batches[0]->bound : 1e100;
}

int batch_heap_push(NodeQueue *queue, NodeFileBatch *batch) {
    NodeFileStore &files = queue->files;
    const int64_t capacity = files.batches.capacity();
    if (files.batch_count >= capacity) {
        if (files.batch_count == INT32_MAX) return ERR_OUT_OF_MEMORY;
        int64_t grown = capacity > 0 ? 2 * capacity : BATCH_HEAP_FIRST_CAPACITY;
        if (grown > INT32_MAX) grown = INT32_MAX;
        KSM_TRY(files.batches.resize(queue->env, grown));
    }
    files.batches[files.batch_count] = batch;
    files.batch_count++;
    batch_sift_up(files.batches.data(), files.batch_count - 1);
    batch_top_refresh(queue);
    return 0;
}

NodeFileBatch *batch_heap_pop(NodeQueue *queue) {
    NodeFileStore &files = queue->files;
    if (files.batch_count == 0) return nullptr;
    NodeFileBatch **slots = files.batches.data();
    NodeFileBatch *top = slots[0];
    files.batch_count--;
    if (files.batch_count > 0) {
        slots[0] = slots[files.batch_count];
        batch_sift_down(slots, files.batch_count, 0);
    }
    batch_top_refresh(queue);
    return top;
}

// Fills a writer's error: the message on the environment, the log line.
int write_failure(Env *env, int code) {
    log_printf(env, "KSMaddnodefile failed, error = %d\n", code);
    return code;
}

// Deflates the batch's bytes in one call; a batch whose compressed form
// does not fit in its raw size stays raw.  0 or 10001.
int compress_batch(NodeQueue *queue, NodeFileBatch *batch) {
    streams_start(queue);
    NodeFileStreams *streams = queue->files.streams;
    if (streams == nullptr || batch->raw_size > COMPRESS_LIMIT) return 0;
    Env *env = queue->env;
    EnvArray<uint8_t> out;
    KSM_TRY(out.reserve(env, static_cast<int64_t>(batch->raw_size)));
    z_stream *s = &streams->deflater;
    if (deflateReset(s) != Z_OK) return 0;
    s->next_in = batch->data.data();
    s->avail_in = static_cast<uInt>(batch->raw_size);
    s->next_out = out.data();
    s->avail_out = static_cast<uInt>(batch->raw_size);
    if (deflate(s, Z_FINISH) != Z_STREAM_END) return 0;
    const uint64_t packed = batch->raw_size - s->avail_out;
    EnvArray<uint8_t> exact;
    KSM_TRY(exact.reserve(env, static_cast<int64_t>(packed)));
    std::memcpy(exact.data(), out.data(), packed);
    batch->data = static_cast<EnvArray<uint8_t> &&>(exact);
    batch->packed_size = packed;
    return 0;
}

// Makes the queue's node-file directory on its first batch: the first of
// "<NodefileDir>/ksmnodes0" .. 999 that does not exist yet.
int make_directory(NodeQueue *queue, const char *parent) {
    NodeFileStore &files = queue->files;
    if (!files.dir.empty()) return 0;
    Env *env = queue->env;
    const size_t length = std::strlen(parent) + 32;
    EnvArray<char> path;
    KSM_TRY(path.reserve(env, static_cast<int64_t>(length)));
    for (int32_t i = 0; i < DIRECTORY_TRIES; i++) {
        std::snprintf(path.data(), length, "%s/ksmnodes%d", parent, i);
        if (mkdir(path.data(), 0700) == 0) {
            log_printf(env, "Created node file directory '%s'\n", path.data());
            files.dir = static_cast<EnvArray<char> &&>(path);
            return 0;
        }
        // A name that exists (a folder, a file or a link) is passed over;
        // any other failure holds for every name.
        if (errno != EEXIST) break;
    }
    set_env_error(env, ERR_NODEFILE, 1, "Unable to create node files in directory '%s'", parent);
    return ERR_NODEFILE;
}

// Writes all of the bytes, going on after partial writes.
bool write_all(int fd, const uint8_t *bytes, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<uint64_t>(put);
    }
    return true;
}

bool read_all(int fd, uint8_t *bytes, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

uint64_t stored_size(const NodeFileBatch *batch) {
    return batch->packed_size > 0 ? batch->packed_size : batch->raw_size;
}

// Writes the batch to the next file of the directory.  The file is made
// new (never an existing name, never through a link) with mode 0600; the
// batch takes its number only once the whole file is written.
int write_batch_file(NodeQueue *queue, NodeFileBatch *batch) {
    NodeFileStore &files = queue->files;
    Env *env = queue->env;
    const int32_t number = files.next_file_number++;
    EnvArray<char> name;
    KSM_TRY(batch_file_name(env, files, number, &name));
    const int fd = open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_env_error(env, ERR_NODEFILE, 1, "Unable to open node file %s for writing", name.data());
        return ERR_NODEFILE;
    }
    const bool written = write_all(fd, batch->data.data(), stored_size(batch));
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(name.data());  // the partial file is this batch's own
        set_env_error(env, ERR_NODEFILE, 1, "Unable to write node file %s", name.data());
        return ERR_NODEFILE;
    }
    batch->file_number = number;
    batch->data.reset();
    batch->in_memory = 0;
    if (NodeFileWrittenHook hook = written_hook.load(std::memory_order_acquire))
        hook(written_hook_data.load(std::memory_order_acquire), name.data(), number);
    return 0;
}

// Reads the batch's file into bytes: exactly its stored size.
int read_batch_file(NodeQueue *queue, const NodeFileBatch *batch, EnvArray<uint8_t> *bytes) {
    Env *env = queue->env;
    EnvArray<char> name;
    KSM_TRY(batch_file_name(env, queue->files, batch->file_number, &name));
    const uint64_t size = stored_size(batch);
    KSM_TRY(bytes->reserve(env, static_cast<int64_t>(size)));
    // Neither a link nor a pipe put at the name is read (a pipe would block).
    const int fd = open(name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_env_error(env, ERR_NODEFILE, 1, "Unable to open node file %s for reading", name.data());
        return ERR_NODEFILE;
    }
    // A file of another length is not the one written.
    struct stat info;
    const bool fits = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      static_cast<uint64_t>(info.st_size) == size;
    const bool read_ok = fits && read_all(fd, bytes->data(), size);
    close(fd);
    if (!read_ok) {
        set_env_error(env, ERR_NODEFILE, 1, "Unable to read node file %s", name.data());
        return ERR_NODEFILE;
    }
    return 0;
}

int extract_failure(Env *env) {
    set_env_error(env, ERR_NODEFILE, 1, "Unable to extract node data from node file");
    return ERR_NODEFILE;
}

// The raw bytes of a batch from what was stored (read from its file or
// kept in memory): inflated to exactly raw_size bytes when compressed, and
// checked against the CRC-32 taken when the batch was made.
int batch_raw_bytes(NodeQueue *queue, NodeFileBatch *batch, EnvArray<uint8_t> *stored,
                    EnvArray<uint8_t> *raw) {
    Env *env = queue->env;
    if (batch->packed_size == 0) {
        *raw = static_cast<EnvArray<uint8_t> &&>(*stored);
    } else {
        NodeFileStreams *streams = queue->files.streams;
        if (streams == nullptr || batch->raw_size > COMPRESS_LIMIT) return extract_failure(env);
        KSM_TRY(raw->reserve(env, static_cast<int64_t>(batch->raw_size)));
        z_stream *s = &streams->inflater;
        if (inflateReset(s) != Z_OK) return extract_failure(env);
        s->next_in = stored->data();
        s->avail_in = static_cast<uInt>(batch->packed_size);
        s->next_out = raw->data();
        s->avail_out = static_cast<uInt>(batch->raw_size);
        const int z = inflate(s, Z_FINISH);
        if (z != Z_STREAM_END || s->avail_out != 0 || s->avail_in != 0)
            return extract_failure(env);
        stored->reset();
    }
    if (raw_crc(raw->data(), batch->raw_size) != batch->raw_crc) return extract_failure(env);
    return 0;
}

// Rebuilds the batch's nodes in order: those below the incumbent go into
// the queue, the others are released at once.
int rebuild_nodes(NodeQueue *queue, const NodeFileBatch *batch, const uint8_t *raw) {
    MipSearch *root = mip_root_search(queue->owner);
    Env *env = queue->env;
    const double incumbent = mip_incumbent_obj(root);
    uint64_t at = 0;
    for (int32_t i = 0; i < batch->node_count; i++) {
        MipNode *node = nullptr;
        uint64_t used = 0;
        const int rc = node_unpack(root, raw + at, batch->raw_size - at, 0, &node, &used);
        if (rc == ERR_NODEFILE) return extract_failure(env);
        KSM_TRY(rc);
        at += used;
        if (node_bound(node) < incumbent) {
            const int pushed = node_queue_push(queue, node);
            if (pushed != 0) {
                queue->ops.release(queue->ops.context, node);
                return pushed;
            }
        } else {
            queue->ops.release(queue->ops.context, node);
        }
    }
    if (at != batch->raw_size) return extract_failure(env);
    return 0;
}

// Selects the m nodes of largest bound in place, so that slots N - m to
// N - 1 hold them (a quickselect on the bounds).
void select_worst(MipNode **slots, int32_t N, int32_t m) {
    const int32_t k = N - m;
    int32_t lo = 0;
    int32_t hi = N;
    auto swap = [slots](int32_t a, int32_t b) {
        MipNode *t = slots[a];
        slots[a] = slots[b];
        slots[b] = t;
    };
    while (hi > lo) {
        const int32_t s = ((lo + hi) / 2 + k) / 2;
        const double e = node_bound(slots[s]);
        swap(s, hi - 1);
        int32_t t = lo;
        for (int32_t i = lo; i <= hi - 2; i++)
            if (node_bound(slots[i]) < e) swap(i, t++);
        swap(hi - 1, t);
        int32_t u = t;
        if (k > t) {
            u = hi - 1;
            for (int32_t j = hi - 1; j >= t + 1; j--)
                if (node_bound(slots[j]) > e) swap(j, u--);
        }
        if (t <= k && k <= u) return;
        if (k < t)
            hi = t;
        else
            lo = u + 1;
    }
}

// Puts nodes taken out for a batch back into the main heap (which had room
// for them) after a failure.
void restore_nodes(NodeQueue *queue, MipNode **nodes, int32_t count) {
    for (int32_t i = 0; i < count; i++) node_queue_push(queue, nodes[i]);
}

// One batch of the spill: the m worst nodes out of the heap, flattened,
// packed, released and handed to node_file_write_batch.
int spill_one_batch(MipSearch *search, NodeQueue *queue, int32_t m, WorkCounter *work) {
    Env *env = queue->env;
    EnvArray<MipNode *> taken;
    KSM_TRY(taken.reserve(env, m));
    NodeQueueHeap &heap = queue->main_heap;
    const int32_t N = heap.count;
    MipNode **slots = heap.nodes.data();
    select_worst(slots, N, m);
    for (int32_t i = 0; i < m; i++) {
        MipNode *node = slots[N - 1 - i];
        taken[i] = node;
        queue->open_memory -= static_cast<double>(node_memory(queue, node));
    }
    heap.count = N - m;
    node_queue_heapify(queue);
    queue->heap_top_bound = heap.count > 0 ? node_bound(slots[0]) : 1e100;
    uint64_t total = 0;
    int rc = 0;
    for (int32_t i = 0; i < m; i++) {
        rc = node_prepare_for_file(taken[i], work);
        if (rc != 0) {
            restore_nodes(queue, taken.data(), m);
            return rc;
        }
        total += packed_node_size(taken[i]);
    }
    EnvArray<uint8_t> buffer;
    rc = buffer.reserve_zeroed(env, static_cast<int64_t>(total));
    uint64_t at = 0;
    double smallest = 1e100;
    for (int32_t i = 0; i < m && rc == 0; i++) {
        rc = node_pack(taken[i], buffer.data() + at);
        at += packed_node_size(taken[i]);
        if (node_bound(taken[i]) < smallest) smallest = node_bound(taken[i]);
    }
    if (rc != 0) {
        restore_nodes(queue, taken.data(), m);
        return rc;
    }
    for (int32_t i = 0; i < m; i++) queue->ops.release(queue->ops.context, taken[i]);
    return node_file_write_batch(search, m, smallest, total, &buffer);
}

}  // namespace

void node_file_store_open(NodeQueue *queue, Env *env) {
    queue->files.write_files = env != nullptr && env->context.sub_solve_level == 0 ? 1 : 0;
}

void node_file_store_close(NodeQueue *queue) {
    NodeFileStore &files = queue->files;
    Env *env = queue->env;
    for (int32_t i = files.batch_count - 1; i >= 0; i--) {
        NodeFileBatch *batch = files.batches[i];
        const uint64_t count = static_cast<uint64_t>(batch->node_count);
        queue->file_node_count = queue->file_node_count > count ? queue->file_node_count - count : 0;
        node_file_batch_free(env, batch);
    }
    files.batch_count = 0;
    files.batches.reset();
    queue->batch_top_bound = 1e100;
    if (files.streams != nullptr) {
        deflateEnd(&files.streams->deflater);
        inflateEnd(&files.streams->inflater);
        env_free(env, files.streams);
        files.streams = nullptr;
    }
    if (!files.dir.empty()) {
        rmdir(files.dir.data());  // an empty folder goes; a failed load leaves its file
        files.dir.reset();
    }
}

void node_file_batch_free(Env *env, NodeFileBatch *batch) {
    if (batch == nullptr) return;
    if (batch->file_number >= 0) {
        EnvArray<char> name;
        if (batch_file_name(env, batch->queue->files, batch->file_number, &name) != 0 ||
            unlink(name.data()) != 0)
            log_printf(env, "Could not delete nodefile\n");
    }
    env_delete(env, batch);
}

int node_file_write_batch(MipSearch *search, int32_t node_count, double bound, uint64_t raw_size,
                          EnvArray<uint8_t> *data) {
    EnvArray<uint8_t> bytes = static_cast<EnvArray<uint8_t> &&>(*data);
    MipSearch *root = mip_root_search(search);
    NodeQueue *queue = root->parts.node_queue;
    Env *env = root->header.env;
    if (queue == nullptr) return ERR_NULL_ARGUMENT;
    NodeFileBatch *batch = env_new<NodeFileBatch>(env);
    if (batch == nullptr) return write_failure(env, ERR_OUT_OF_MEMORY);
    batch->queue = queue;
    batch->node_count = node_count;
    batch->bound = bound;
    batch->raw_size = raw_size;
    batch->raw_crc = raw_crc(bytes.data(), raw_size);
    batch->data = static_cast<EnvArray<uint8_t> &&>(bytes);
    batch->in_memory = 1;
    const int pushed = batch_heap_push(queue, batch);
    if (pushed != 0) {
        env_delete(env, batch);
        return write_failure(env, pushed);
    }
    queue->file_node_count += static_cast<uint64_t>(node_count);
    int rc = 0;
    KSM_TRY_GOTO(compress_batch(queue, batch));
    if (queue->files.write_files) {
        KSM_TRY_GOTO(make_directory(queue, env->pv.NodefileDir));
        KSM_TRY_GOTO(write_batch_file(queue, batch));
    }
    return 0;
cleanup:
    return write_failure(env, rc);
}

int node_file_spill(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    const double start = env->pv.NodefileStart;
    if (!(start < 1e100)) return 0;
    const char *dir = env->pv.NodefileDir;
    const Model *model = search->header.model;
    if (env->context.sub_solve_level != 0 || dir == nullptr || dir[0] == '\0') return 0;
    if (model != nullptr && model->links.helper_search != nullptr) return 0;
    if (env->pv.KEST_PAR_FEASHELPER == -2) return 0;
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    if (queue == nullptr || !queue->files.write_files) return 0;
    for (;;) {
        const int32_t N = queue->main_heap.count;
        const double open = queue->open_memory;
        int64_t m = 0;
        if (start * 1e9 < open + queue->inner_memory && open > NODE_FILE_BATCH_BYTES)
            m = static_cast<int64_t>(static_cast<double>(N) * NODE_FILE_BATCH_BYTES / open);
        if (N < m + NODES_KEPT) m = 0;
        if (m < 2) return 0;
        if (m > SPILL_CAP) m = SPILL_CAP;
        KSM_TRY(spill_one_batch(search, queue, static_cast<int32_t>(m), work));
    }
}

int node_file_load_top_batch(NodeQueue *queue) {
    if (queue->owner == nullptr) return ERR_NULL_ARGUMENT;
    NodeFileBatch *batch = batch_heap_pop(queue);
    if (batch == nullptr) return 0;
    Env *env = queue->env;
    const uint64_t count = static_cast<uint64_t>(batch->node_count);
    queue->file_node_count = queue->file_node_count > count ? queue->file_node_count - count : 0;
    if (!(batch->bound < mip_incumbent_obj(mip_root_search(queue->owner)))) {
        node_file_batch_free(env, batch);
        return 0;
    }
    EnvArray<uint8_t> stored;
    EnvArray<uint8_t> raw;
    int rc = 0;
    if (batch->in_memory)
        stored = static_cast<EnvArray<uint8_t> &&>(batch->data);
    else
        KSM_TRY_GOTO(read_batch_file(queue, batch, &stored));
    KSM_TRY_GOTO(batch_raw_bytes(queue, batch, &stored, &raw));
    KSM_TRY_GOTO(rebuild_nodes(queue, batch, raw.data()));
    node_file_batch_free(env, batch);
    return 0;
cleanup:
    // The batch is off the heap; its file stays on disk.
    batch->file_number = -1;
    node_file_batch_free(env, batch);
    return rc;
}

void node_file_prune_batches(NodeQueue *queue, double cutoff) {
    NodeFileStore &files = queue->files;
    if (files.batch_count == 0) return;
    Env *env = queue->env;
    NodeFileBatch **slots = files.batches.data();
    int32_t kept = 0;
    for (int32_t i = 0; i < files.batch_count; i++) {
        NodeFileBatch *batch = slots[i];
        if (batch->bound < cutoff) {
            slots[kept++] = batch;
            continue;
        }
        const uint64_t count = static_cast<uint64_t>(batch->node_count);
        queue->file_node_count = queue->file_node_count > count ? queue->file_node_count - count : 0;
        node_file_batch_free(env, batch);
    }
    files.batch_count = kept;
    for (int32_t i = kept - 1; i >= 0; i--) batch_sift_down(slots, kept, i);
    batch_top_refresh(queue);
}

void node_file_set_written_hook(NodeFileWrittenHook hook, void *data) {
    written_hook_data.store(data, std::memory_order_release);
    written_hook.store(hook, std::memory_order_release);
}
