// Node files: when the open nodes of a search take more memory than
// NodefileStart allows (in gigabytes), the worst of them are flattened,
// packed (mip/branching/node_pack.h) into one buffer, compressed with zlib
// and written as one file, a batch.  The node queue keeps the batches in a
// heap by the best bound inside each; when the best batch bound beats the
// bound of the queue's top node, the next take reads the whole batch back
// and puts its nodes into the queue again.
//
// The files hold the packed bytes alone (one zlib stream when compressed).
// What is needed to read them back lives only in the batch record in
// memory: the node count, the byte sizes and a CRC-32 of the raw bytes,
// which is checked after reading and inflating.  The directory
// "<NodefileDir>/ksmnodes<i>" is made with mode 0700 (a name that exists is
// passed over); batch files "<dir>/KSMnodefile<k>" are made exclusively,
// without following a link, with mode 0600.  The directory goes when the
// queue is freed; files of a failed load stay.
//
// Spills and loads run on the thread of the node loop, never while
// workers run a parallel phase.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct NodeQueue;
struct WorkCounter;

// Open-node memory a batch takes from the queue, in bytes.
constexpr double NODE_FILE_BATCH_BYTES = 4000000.0;

// One batch of packed nodes, owned by the queue's batch heap.
struct NodeFileBatch {
    NodeQueue *queue = nullptr;
    int32_t file_number = -1;  // -1 while the batch has no file
    int32_t node_count = 0;
    double bound = 1e100;       // smallest node bound in the batch: the heap key
    uint64_t raw_size = 0;      // bytes of the packed records
    uint64_t packed_size = 0;   // bytes after compression; 0 when stored raw
    uint32_t raw_crc = 0;       // CRC-32 of the raw_size packed bytes
    EnvArray<uint8_t> data;     // the bytes while in memory (compressed when packed_size > 0)
    int32_t in_memory = 0;      // 1 while data holds them
};

// Sets up the node files of a new queue: files are written when env is
// the user's own (sub-solve level 0), which also gets the two compression
// streams.  A failed stream set-up leaves batches uncompressed.
void node_file_store_open(NodeQueue *queue, Env *env);

// Deletes every batch with its file (subtracting its nodes from
// file_node_count), ends the streams and removes the directory (an empty
// one; failures ignored).
void node_file_store_close(NodeQueue *queue);

// Moves batches of worst-bound open nodes out of the root queue of the
// search while NodefileStart * 1e9 < open + inner memory and the open
// nodes take more than a batch; at least 10 nodes stay.  Nothing unless
// NodefileStart is below 1e100, the search runs in the user's environment
// and is no helper's, and NodefileDir is set.  0, or the error of a batch
// (10019 with its message on the environment, 10001).
int node_file_spill(MipSearch *search, WorkCounter *work);

// Takes the buffer of node_count packed nodes (raw_size bytes, smallest
// bound `bound`) into a new batch of the queue of the root search, files
// it in the batch heap, and compresses and writes it.  *data is taken in
// every case.  After a failed write the batch stays in the heap, in
// memory.  0, 10019 or 10001, each failure also logged as
// "KSMaddnodefile failed, error = <code>".
int node_file_write_batch(MipSearch *search, int32_t node_count, double bound, uint64_t raw_size,
                          EnvArray<uint8_t> *data);

// Deletes the batch's file (logging "Could not delete nodefile" when that
// fails) and frees the batch; null is accepted.
void node_file_batch_free(Env *env, NodeFileBatch *batch);

// The load step of a take: takes the top batch off the heap; a batch whose
// bound is not below the incumbent is deleted unread; any other is read,
// inflated, checked and unpacked, and each node below the incumbent is
// pushed into the queue (the others released).  0, 10001, or 10019 with
// "Unable to open node file %s for reading", "Unable to read node file %s"
// or "Unable to extract node data from node file": a short, altered or
// foreign file never makes the load read outside its buffer.
int node_file_load_top_batch(NodeQueue *queue);

// Deletes every batch whose bound is not below the cutoff, with its file.
void node_file_prune_batches(NodeQueue *queue, double cutoff);

// For tests: a routine called with the path of every batch file just
// written, before any read of it; null removes it.  Tests truncate or
// change a file, or plant a link, through it.
typedef void (*NodeFileWrittenHook)(void *data, const char *path, int32_t file_number);
void node_file_set_written_hook(NodeFileWrittenHook hook, void *data);
