// The wire format of remote commands and replies.
//
// A command is a routine id and an ordered list of typed arguments.  On the
// wire each travels as frames of a 20-byte head and a payload:
//
//   offset 0  u64 length   12 + payload bytes (the head bytes after this
//                          field plus the payload)
//   offset 8  u32 code     header frame: routine id; argument frame: type
//                          code, + ARG_COMPRESSED when the payload is deflated
//   offset 12 u64 count    header frame: argument count; argument frame:
//                          element count of the uncompressed argument
//   offset 20 payload      length - 12 bytes
//
// A message is one header frame (length 12) followed by one frame per
// argument.  Commands the client sends over HTTP are in the host's byte
// order (little-endian), and the body length delimits them.  Replies, and
// everything written to the byte stream, are big-endian in the head and in
// the elements (8-byte swaps for ARG_DOUBLE, ARG_LONG and their arrays,
// 4-byte swaps for ARG_INT and ARG_INT_ARRAY; bytes, raw 8-byte elements and
// handles travel as they are).  ARG_SIZE and ARG_SIZE_ARRAY exist only in
// memory and go out as ARG_LONG and ARG_LONG_ARRAY.
//
// Payloads of more than 16 bytes are deflated (zlib format, level 1) when
// that makes them smaller.  Everything read from a peer is bounded: a reply
// that is not a well-formed message (a frame length below 12 or past the
// data, more than 25 arguments, an unknown type code, a negative or
// overflowing count, a payload that does not match its count, a text
// (ARG_STRING) that does not end with its NUL, a compressed payload
// claiming more than 1032 bytes per compressed byte + 64, or one that does
// not inflate to its size) is error 10022 and nothing is read
// outside the data.  Every buffer made from peer data comes from the
// environment's allocator, so MemLimit holds (10001).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/call_args.h"

struct Env;
struct RemoteConnection;

constexpr int ARG_COMPRESSED = 100;        // added to the code of a deflated payload
constexpr int REMOTE_MAX_REPLY_ARGS = 25;  // arguments a reply may carry
constexpr int REMOTE_FRAME_HEAD = 20;      // bytes of a frame head
constexpr int REMOTE_COMPRESS_MIN = 16;    // payloads of at most this many bytes go plain

// Routine ids the encoding layer knows.
enum {
    ROUTINE_UPDATE_BEGIN = 7,    // start of a model update
    ROUTINE_UPDATE_SUMMARY = 8,  // model summary after an update
    ROUTINE_SET_PARAM = 16,      // parameter change
    ROUTINE_PARAMS_DONE = 65,    // end of the parameter forwarding at session start
    ROUTINE_SESSION_OPEN = 66,   // session opening
    ROUTINE_BATCH = 67,          // a batch of buffered calls, or of their replies
    ROUTINE_NOTHING_READY = 9999,  // the empty reply of a non-blocking fetch
};

// Bits of routine_flags.
enum {
    ROUTINE_FLAG_BUFFER = 1,        // may be held in the pending batch
    ROUTINE_FLAG_NEEDS_REPLY = 2,   // a batch holding it is flushed waiting for its reply
    ROUTINE_FLAG_FLUSH_BEFORE = 4,  // the pending batch is flushed before it is added
    ROUTINE_FLAG_FLUSH_AFTER = 8,   // the batch is flushed right after it is added
};


// The flags of a routine id (0 outside 7..158).
int routine_flags(int routine);

// Deflates one payload when it is above 16 bytes, the connection has its
// deflate stream and the result is smaller: then *type gains ARG_COMPRESSED,
// *size becomes the compressed size and *data the compressed block (from the
// environment's allocator; the old block is freed when `owned`).  Otherwise
// everything stays as it is, which is not an error.  10001 when the output
// buffer cannot be allocated.
int remote_arg_compress(RemoteConnection *conn, int *type, uint64_t *size, const void **data,
                        int owned);
// Inflates a payload whose code is ARG_COMPRESSED or more: *type becomes the
// plain code and *data / *size the inflated block (from the environment's
// allocator; the old block is freed when `owned`).  Codes below 100 are left
// alone.  The elements stay in their wire order.  10022 for a claim past the
// bound above or data that does not inflate to its size, 10001 without
// memory.
int remote_arg_decompress(RemoteConnection *conn, int *type, int64_t count, uint64_t *size,
                          void **data, int owned);

// ---------------------------------------------------------------- commands

// One command as it goes out: the routine, an optional label that the
// transport appends to its request address, and the argument arrays, with
// ARG_SIZE and ARG_SIZE_ARRAY already rewritten to their wire codes (see
// remote_wire_from_args) and count 0 for null data.
struct RemoteWire {
    int routine;
    const char *label;
    int nargs;
    int types[REMOTE_MAX_ARGS];
    int64_t counts[REMOTE_MAX_ARGS];
    const void *data[REMOTE_MAX_ARGS];
};

// Fills a wire description from an argument list (10003 for an invalid
// argument: see remote_arg_check).
int remote_wire_from_args(RemoteWire *wire, int routine, const char *label,
                          const RemoteArgs *args);

// The body of one command in the host's byte order, produced piece by piece
// (the read callback of an upload): the payloads are the caller's memory, or
// deflated copies, and the body is never assembled.
struct RemoteBody {
    Env *env;
    int routine;
    int nargs;
    int codes[REMOTE_MAX_ARGS];  // wire codes, + ARG_COMPRESSED when deflated
    int64_t counts[REMOTE_MAX_ARGS];
    uint64_t sizes[REMOTE_MAX_ARGS];  // payload bytes on the wire
    const unsigned char *payloads[REMOTE_MAX_ARGS];
    unsigned char *owned[REMOTE_MAX_ARGS];  // deflated copies, freed by remote_body_free
    uint64_t length;  // bytes of the whole body: 20 + sum of (20 + payload)
    // Read cursor: frame -1 is the header frame.
    int frame;
    int head_done;
    uint64_t payload_done;
    unsigned char head[REMOTE_FRAME_HEAD];
};

// Prepares the body of a command (compressing what gains by it).  The wire's
// data must stay valid until remote_body_free.  10001 without memory.
int remote_body_init(RemoteConnection *conn, RemoteBody *body, const RemoteWire *wire);
// Copies up to n further bytes of the body into out; returns how many (0
// once the body is complete).
size_t remote_body_read(RemoteBody *body, void *out, size_t n);
// Starts the body over from its first byte (an upload that is retried).
void remote_body_rewind(RemoteBody *body);
void remote_body_free(RemoteBody *body);

// ----------------------------------------------------------------- replies

// Reads one big-endian message of data[*pos .. len) into the connection's
// reply area (last_routine, reply_nargs and the slots; the blocks are the
// connection's) and advances *pos past it.  A malformed message is 10022
// with the reason in the connection's error_text and an empty reply area.
int remote_reply_read(RemoteConnection *conn, const unsigned char *data, size_t len,
                      size_t *pos);

// ------------------------------------------------------------- byte stream

// Appends one big-endian argument frame to the connection's output block,
// sending full blocks through its socket.  1 for an invalid pair (code above
// 13, a scalar with a count above 1), 10001 without memory for a swap copy.
int remote_frame_write(RemoteConnection *conn, int type, int64_t count, const void *data);
