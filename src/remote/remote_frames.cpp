// Argument frames: sizes and checks, byte swaps, string packing, the
// deflate and inflate of payloads, the body of a command as an upload
// produces it, the bounded reader of reply messages and the frames of the
// byte stream.
#include "remote/remote_frames.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "remote/remote_connection.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// zlib's counters are 32-bit: every hand-over is cut into pieces of this size.
constexpr uint64_t ZLIB_PIECE = 1000000000ULL;

// A deflate stream turns at most 1032 input bytes into 1 output byte (plus
// its framing): a compressed payload that claims more is not deflate output.
constexpr uint64_t INFLATE_RATIO = 1032;
// Leaves room for small payloads beside the pure ratio: 10 compressed bytes may claim up to 1032 *
// 10 + 64 = 10384 bytes.
constexpr uint64_t INFLATE_SLACK = 64;


// Bytes of one element of an array code (the payload of a scalar).
uint64_t element_size(int type) {
    // A code not named here counts as 8 bytes wide, so a new narrower type must get its own case.
    switch (type) {
        case ARG_CHAR:
        case ARG_STRING:
        case ARG_BYTES:
            return 1;
        case ARG_INT:
        case ARG_INT_ARRAY:
            return 4;
        default:
            return 8;
    }
}

// The byte width of the swap an element of this code gets where a direction
// is big-endian (0: none).
int swap_width(int type) {
    // Texts, characters and raw bytes have no byte order and fall to 0. The widths must agree with
    // element_size for the codes that are swapped.
    switch (type) {
        case ARG_INT:
        case ARG_INT_ARRAY:
            return 4;
        case ARG_DOUBLE:
        case ARG_LONG:
        case ARG_SIZE:
        case ARG_DOUBLE_ARRAY:
        case ARG_LONG_ARRAY:
        case ARG_SIZE_ARRAY:
            return 8;
        default:
            return 0;
    }
}

void swap_elements(void *data, uint64_t size, int width) {
    unsigned char *p = static_cast<unsigned char *>(data);
    if (width == 4) {
        // Values pass through memcpy, so the block needs no alignment. A width of 0 changes
        // nothing, and bytes left over after the last whole element stay as they are.
        for (uint64_t i = 0; i + 4 <= size; i += 4) {
            uint32_t v;
            memcpy(&v, p + i, 4);
            v = remote_swap32(v);
            memcpy(p + i, &v, 4);
        }
    } else if (width == 8) {
        for (uint64_t i = 0; i + 8 <= size; i += 8) {
            uint64_t v;
            memcpy(&v, p + i, 8);
            v = remote_swap64(v);
            memcpy(p + i, &v, 8);
        }
    }
}

// The code an in-memory code travels as.
int wire_code(int type) {
    // Sizes travel as 64-bit integers. The mapping leaves its own results alone, so applying it
    // twice, as remote_wire_from_args and remote_body_init do, is harmless.
    if (type == ARG_SIZE) return ARG_LONG;
    if (type == ARG_SIZE_ARRAY) return ARG_LONG_ARRAY;
    return type;
}

// Payload bytes of an argument as it travels: nothing for count 0 or null
// data, else remote_arg_size.  *size is false when count x element size
// does not fit 64 bits.
bool payload_size(int type, int64_t count, const void *data, uint64_t *size) {
    *size = 0;
    if (count <= 0 || data == nullptr) return true;
    uint64_t e = element_size(type);
    // Divides instead of multiplying, so the test itself cannot wrap: 2^61 doubles would need 2^64
    // bytes and are refused, while 2^61 - 1 still fit.
    if (static_cast<uint64_t>(count) > UINT64_MAX / e) return false;
    *size = remote_arg_size(type, count);
    return true;
}

uint64_t load_be64(const unsigned char *p) {
    // Built by shifts, so the result is the same on hosts of either byte order and at any
    // alignment. Six zero bytes followed by 1 and 44 give 300.
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

uint32_t load_be32(const unsigned char *p) {
    // The casts come before the shifts, since a byte promoted to int and shifted by 24 could reach
    // the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void store_be64(unsigned char *p, uint64_t v) {
    // Fills from the last byte backwards, so the lowest eight bits land at p[7], as load_be64
    // expects.
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

// One hand-over to deflate or inflate, of at most ZLIB_PIECE bytes each
// way: `run(last)` calls zlib (last: the rest of the input is offered).
// Counts down what was used; *progress tells whether anything moved.
template <typename Run>
int zlib_step(z_stream *zs, uint64_t *in_left, uint64_t *out_left, bool *progress, Run run) {
    // zlib counts with uInt, so larger amounts are offered in pieces: 2500000000 input bytes go as
    // two pieces of 1000000000 and one of 500000000, if the output has room.
    uInt ain = static_cast<uInt>(std::min(*in_left, ZLIB_PIECE));
    uInt aout = static_cast<uInt>(std::min(*out_left, ZLIB_PIECE));
    zs->avail_in = ain;
    zs->avail_out = aout;
    // The flag is true when this piece covers all the input that is left. deflate needs it to know
    // when to finish the stream.
    int r = run(*in_left == ain);
    // zlib leaves in avail_in and avail_out what it did not use, and the next step offers the
    // remainder again. next_in and next_out are moved on by zlib itself.
    uint64_t used_in = ain - zs->avail_in;
    uint64_t used_out = aout - zs->avail_out;
    *in_left -= used_in;
    *out_left -= used_out;
    *progress = used_in != 0 || used_out != 0;
    return r;
}

// Deflates in[0..n) into out[0..cap); true with *produced when the stream
// ended inside the buffer.
bool deflate_all(z_stream *zs, const unsigned char *in, uint64_t n, unsigned char *out,
                 uint64_t cap, uint64_t *produced) {
    // The stream object is kept by the connection and used for one payload after another, so each
    // use starts with a reset.
    if (deflateReset(zs) != Z_OK) return false;
    uint64_t in_left = n;
    uint64_t out_left = cap;
    zs->next_in = const_cast<Bytef *>(in);
    zs->next_out = out;
    for (;;) {
        bool progress = false;
        int r = zlib_step(zs, &in_left, &out_left, &progress,
                          [zs](bool last) { return deflate(zs, last ? Z_FINISH : Z_NO_FLUSH); });
        if (r == Z_STREAM_END) {
            *produced = cap - out_left;
            return true;
        }
        // Z_BUF_ERROR alone is not final, because the next step may bring fresh room. A full
        // output buffer or a step that moved nothing ends the attempt, which also rules out an
        // endless loop.
        if ((r != Z_OK && r != Z_BUF_ERROR) || out_left == 0 || !progress) return false;
    }
}

// Inflates in[0..n) into out, which has room for size + 1 bytes; true when
// exactly size bytes come out.
bool inflate_all(z_stream *zs, const unsigned char *in, uint64_t n, unsigned char *out,
                 uint64_t size) {
    if (inflateReset(zs) != Z_OK) return false;
    uint64_t in_left = n;
    uint64_t out_left = size + 1;  // the spare byte shows output past the size
    zs->next_in = const_cast<Bytef *>(in);
    zs->next_out = out;
    for (;;) {
        bool progress = false;
        int r = zlib_step(zs, &in_left, &out_left, &progress,
                          [zs](bool) { return inflate(zs, Z_NO_FLUSH); });
        uint64_t produced = size + 1 - out_left;
        // Checked before the return code, so that a stream that ends one byte too late is refused
        // as well.
        if (produced > size) return false;
        if (r == Z_STREAM_END) return produced == size;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        // Reached when the input is used up without an end mark; the result then depends on the
        // size alone.
        if (!progress) return produced == size;
    }
}

// Inflates a compressed payload of a plain code into a new block of the
// connection's environment.
int inflate_payload(RemoteConnection *conn, int plain, int64_t count, const unsigned char *in,
                    uint64_t n, void **out, uint64_t *out_size) {
    *out = nullptr;
    *out_size = 0;
    uint64_t size = 0;
    // The claimed size is held against the compressed length before memory is requested: 100 bytes
    // may claim at most 103264, so a tiny payload cannot cause a huge allocation.
    if (count < 0 || !payload_size(plain, count, in, &size) ||
        size > INFLATE_RATIO * n + INFLATE_SLACK) {
        remote_error_text(conn, "Compressed argument of %llu bytes claims too much data",
                          static_cast<unsigned long long>(n));
        return ERR_NETWORK;
    }
    if (conn->compression.inflate == nullptr) {
        remote_error_text(conn, "Compressed argument without a decompressor");
        return ERR_NETWORK;
    }
    // The extra byte is the spare one inflate_all writes into. It also means that a claimed size
    // of 0 still yields a block, which remote_reply_read has to free.
    unsigned char *block = static_cast<unsigned char *>(env_malloc(conn->env, size + 1));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    if (!inflate_all(reinterpret_cast<z_stream *>(conn->compression.inflate), in, n, block, size)) {
        env_free(conn->env, block);
        remote_error_text(conn, "Compressed argument does not inflate to its size");
        return ERR_NETWORK;
    }
    *out = block;
    *out_size = size;
    return 0;
}

// The 20-byte head of a frame in the host's order.
void host_head(unsigned char *head, uint64_t length, int code, int64_t count) {
    // Length at offset 0, code at 8, count at 12. The count is not on an 8-byte boundary, hence
    // memcpy instead of a struct.
    uint32_t c = static_cast<uint32_t>(code);
    memcpy(head, &length, 8);
    memcpy(head + 8, &c, 4);
    memcpy(head + 12, &count, 8);
}

}  // namespace

int routine_flags(int routine) {
    // The named routines are tested before the range 100 to 158, which would give a number inside
    // it the plain buffer flag and lose the flush or reply flags.
    if (routine == ROUTINE_UPDATE_BEGIN) return ROUTINE_FLAG_BUFFER | ROUTINE_FLAG_FLUSH_BEFORE;
    if (routine == ROUTINE_UPDATE_SUMMARY) return ROUTINE_FLAG_BUFFER | ROUTINE_FLAG_FLUSH_AFTER;
    if (routine == ROUTINE_SET_PARAM) return ROUTINE_FLAG_BUFFER | ROUTINE_FLAG_NEEDS_REPLY;
    if (routine == ROUTINE_PARAMS_DONE)
        return ROUTINE_FLAG_BUFFER | ROUTINE_FLAG_NEEDS_REPLY | ROUTINE_FLAG_FLUSH_AFTER;
    if (routine >= 100 && routine <= 158) return ROUTINE_FLAG_BUFFER;  // model updates
    return 0;
}

int remote_arg_compress(RemoteConnection *conn, int *type, uint64_t *size, const void **data,
                        int owned) {
    // Small or empty payloads, and connections without compression, go out plain. This is a
    // success with type, size and data unchanged, so callers must compare the data pointer to see
    // what happened.
    if (*size <= REMOTE_COMPRESS_MIN || *data == nullptr || !conn->compression.enabled ||
        conn->compression.deflate == nullptr)
        return 0;
    // As large as the input and no larger: a stream that does not fit would save nothing, so
    // deflate_all may fail here without that being an error.
    unsigned char *out = static_cast<unsigned char *>(env_malloc(conn->env, *size));
    if (out == nullptr) return ERR_OUT_OF_MEMORY;
    uint64_t produced = 0;
    if (!deflate_all(reinterpret_cast<z_stream *>(conn->compression.deflate),
                     static_cast<const unsigned char *>(*data), *size, out, *size, &produced) ||
        produced >= *size) {
        env_free(conn->env, out);  // not smaller: the argument goes plain
        return 0;
    }
    // A source that belongs to the caller's frame is freed only once the smaller block is ready.
    // The element count is not changed, since it still describes the plain data.
    if (owned) env_free(conn->env, const_cast<void *>(*data));
    *data = out;
    *size = produced;
    *type += ARG_COMPRESSED;
    return 0;
}

int remote_arg_decompress(RemoteConnection *conn, int *type, int64_t count, uint64_t *size,
                          void **data, int owned) {
    if (*type < ARG_COMPRESSED) return 0;
    int plain = *type - ARG_COMPRESSED;
    // Refused before inflating, because the size to expect is worked out from the plain code.
    if (plain > ARG_TYPE_MAX) {
        remote_error_text(conn, "Unknown argument type %d", *type);
        return ERR_NETWORK;
    }
    void *out = nullptr;
    uint64_t out_size = 0;
    KSM_TRY(inflate_payload(conn, plain, count, static_cast<const unsigned char *>(*data), *size,
                            &out, &out_size));
    // Freed after the inflate succeeded; on failure the caller still holds its compressed block.
    if (owned) env_free(conn->env, *data);
    *data = out;
    *size = out_size;
    *type = plain;
    return 0;
}

// ---------------------------------------------------------------- commands

int remote_wire_from_args(RemoteWire *wire, int routine, const char *label,
                          const RemoteArgs *args) {
    wire->routine = routine;
    wire->label = label;
    // Stays 0 until all arguments have passed their checks, so a failed call leaves a command
    // without arguments rather than a half-filled one.
    wire->nargs = 0;
    int n = args ? args->nargs : 0;
    if (n < 0 || n > REMOTE_MAX_ARGS) return ERR_INVALID_ARGUMENT;
    for (int i = 0; i < n; i++) {
        const RemoteArg &a = args->arg[i];
        if (remote_arg_check(a.type, a.count)) return ERR_INVALID_ARGUMENT;
        wire->types[i] = wire_code(a.type);
        // Null data always travels with count 0, whatever the caller gave. The data pointer in the
        // next line is passed on without a copy, so the memory must outlive the command.
        wire->counts[i] = a.data ? a.count : 0;
        wire->data[i] = a.data;
    }
    wire->nargs = n;
    return 0;
}

int remote_body_init(RemoteConnection *conn, RemoteBody *body, const RemoteWire *wire) {
    // Clears the owned pointers too, which remote_body_free relies on when a later argument fails.
    memset(body, 0, sizeof(*body));
    body->env = conn->env;
    body->routine = wire->routine;
    body->frame = -1;
    body->length = REMOTE_FRAME_HEAD;
    for (int i = 0; i < wire->nargs; i++) {
        int code = wire_code(wire->types[i]);
        int64_t count = wire->data[i] ? wire->counts[i] : 0;
        uint64_t size = 0;
        if (remote_arg_check(code, count) || !payload_size(code, count, wire->data[i], &size)) {
            remote_body_free(body);
            return ERR_INVALID_ARGUMENT;
        }
        const void *payload = size > 0 ? wire->data[i] : nullptr;
        // Passed as not owned, because the plain data belongs to the caller and must survive the
        // compression.
        int rc = remote_arg_compress(conn, &code, &size, &payload, 0);
        if (rc != 0) {
            remote_body_free(body);
            return rc;
        }
        // A pointer different from the caller's means that compression made a new block, and the
        // body has to free that one.
        if (payload != wire->data[i] && payload != nullptr)
            body->owned[i] = static_cast<unsigned char *>(const_cast<void *>(payload));
        body->codes[i] = code;
        body->counts[i] = count;
        body->sizes[i] = size;
        body->payloads[i] = static_cast<const unsigned char *>(payload);
        // Added up after compression, so the length is what will be sent. A command with one
        // ARG_INT takes 20 + 20 + 4 = 44 bytes.
        body->length += REMOTE_FRAME_HEAD + size;
        body->nargs = i + 1;
    }
    return 0;
}

// Can stop and resume at any byte: frame, head_done and payload_done hold the position between
// calls. A result below n means that the body is at its end. Numbers go out in host order here,
// unlike in remote_frame_write.
size_t remote_body_read(RemoteBody *body, void *out, size_t n) {
    unsigned char *dst = static_cast<unsigned char *>(out);
    size_t done = 0;
    while (done < n && body->frame < body->nargs) {
        int f = body->frame;
        uint64_t size = f < 0 ? 0 : body->sizes[f];
        // The head is built once, when its first byte is due. The stored length covers what
        // follows the length field: 12 bytes of code and count plus the payload, so 16 for an
        // ARG_INT.
        if (body->head_done == 0) {
            if (f < 0)
                host_head(body->head, 12, body->routine, body->nargs);
            else
                host_head(body->head, 12 + size, body->codes[f], body->counts[f]);
        }
        if (body->head_done < REMOTE_FRAME_HEAD) {
            size_t take = std::min<size_t>(REMOTE_FRAME_HEAD - body->head_done, n - done);
            memcpy(dst + done, body->head + body->head_done, take);
            body->head_done += static_cast<int>(take);
            done += take;
        } else if (body->payload_done < size) {
            size_t take = static_cast<size_t>(std::min<uint64_t>(size - body->payload_done, n - done));
            memcpy(dst + done, body->payloads[f] + body->payload_done, take);
            body->payload_done += take;
            done += take;
        }
        // Frames without payload, such as the command head, are complete as soon as their head is
        // out. The test stands after both copies so that they advance in the same round.
        if (body->head_done == REMOTE_FRAME_HEAD && body->payload_done == size) {
            body->frame++;
            body->head_done = 0;
            body->payload_done = 0;
        }
    }
    return done;
}

// Moves the position only; the payloads, compressed ones included, stay in place and the same
// bytes can be read again.
void remote_body_rewind(RemoteBody *body) {
    body->frame = -1;
    body->head_done = 0;
    body->payload_done = 0;
}

void remote_body_free(RemoteBody *body) {
    // Walks all slots instead of nargs, since a body that failed part-way may own blocks. Each
    // slot is set to null, so a second call frees nothing twice.
    for (int i = 0; i < REMOTE_MAX_ARGS; i++) {
        if (body->owned[i] != nullptr) env_free(body->env, body->owned[i]);
        body->owned[i] = nullptr;
    }
    body->nargs = 0;
}

// ----------------------------------------------------------------- replies

namespace {

// Drops the arguments read so far, so a refused message never leaves a partial reply for a reader
// to find.
int malformed(RemoteConnection *conn, const char *reason) {
    remote_reply_clear(conn);
    remote_error_text(conn, "Malformed reply (%s)", reason);
    return ERR_NETWORK;
}

}  // namespace

int remote_reply_read(RemoteConnection *conn, const unsigned char *data, size_t len,
                      size_t *pos) {
    // Blocks of the previous reply go here, so pointers taken from conn->reply.data do not survive
    // the next read. *pos moves only when the whole message was accepted.
    remote_reply_clear(conn);
    size_t p = *pos;
    if (p > len || len - p < REMOTE_FRAME_HEAD) return malformed(conn, "truncated message");
    uint64_t head_length = load_be64(data + p);
    uint32_t routine = load_be32(data + p + 8);
    uint64_t nargs = load_be64(data + p + 12);
    // The length is compared with the bytes left instead of being added to the position, so a huge
    // value cannot wrap round. The remaining count cannot go below 0 because a full head was
    // checked above.
    if (head_length < 12 || head_length - 12 > len - p - REMOTE_FRAME_HEAD)
        return malformed(conn, "bad frame length");
    if (nargs > REMOTE_MAX_REPLY_ARGS) return malformed(conn, "too many arguments");
    // Skips any bytes the command head carries beyond its code and count, so a longer head is
    // accepted.
    p += REMOTE_FRAME_HEAD + (head_length - 12);
    RemoteReply &reply = conn->reply;
    for (uint64_t i = 0; i < nargs; i++) {
        if (len - p < REMOTE_FRAME_HEAD) return malformed(conn, "truncated message");
        uint64_t length = load_be64(data + p);
        uint32_t code = load_be32(data + p + 8);
        int64_t count = static_cast<int64_t>(load_be64(data + p + 12));
        if (length < 12 || length - 12 > len - p - REMOTE_FRAME_HEAD)
            return malformed(conn, "bad frame length");
        uint64_t plen = length - 12;
        const unsigned char *payload = data + p + REMOTE_FRAME_HEAD;
        bool compressed = code >= ARG_COMPRESSED;
        int plain = static_cast<int>(compressed ? code - ARG_COMPRESSED : code);
        // The first test stops codes beyond the compressed range, the second those lying between
        // the plain codes and ARG_COMPRESSED.
        if (code > ARG_COMPRESSED + ARG_TYPE_MAX || plain > ARG_TYPE_MAX)
            return malformed(conn, "unknown argument type");
        if (remote_arg_check(plain, count)) return malformed(conn, "bad argument count");
        uint64_t size = 0;
        if (!payload_size(plain, count, payload, &size))
            return malformed(conn, "bad argument count");
        void *block = nullptr;
        if (compressed) {
            uint64_t out_size = 0;
            int rc = inflate_payload(conn, plain, count, payload, plen, &block, &out_size);
            if (rc != 0) {
                remote_reply_clear(conn);
                return rc;
            }
            // inflate_payload returns a block even for size 0, so it is freed here to keep null as
            // the one form of an empty argument.
            if (size == 0) {  // an empty argument is a null pointer, compressed or not
                env_free(conn->env, block);
                block = nullptr;
            }
        } else {
            // Length and count both come from the message, so they must agree: an int array of 3
            // needs a payload of exactly 12 bytes.
            if (plen != size) return malformed(conn, "payload does not match its count");
            if (size > 0) {
                block = env_malloc(conn->env, size);
                if (block == nullptr) {
                    remote_reply_clear(conn);
                    return ERR_OUT_OF_MEMORY;
                }
                memcpy(block, payload, size);
            }
        }
        // A text ends with its NUL, so that a reader may take it as one.
        if (plain == ARG_STRING && size > 0 && static_cast<unsigned char *>(block)[size - 1] != 0) {
            // The block is not in the reply yet, so the clearing inside malformed would not free
            // it.
            env_free(conn->env, block);
            return malformed(conn, "text without its closing NUL");
        }
        // Numbers arrive big-endian and are swapped after inflating, the reverse of the order in
        // remote_frame_write, which swaps first and then compresses.
        if (block != nullptr) swap_elements(block, size, swap_width(plain));
        reply.type[i] = plain;
        reply.count[i] = count;
        reply.data[i] = block;
        reply.nargs = static_cast<int>(i + 1);  // what the clear must free
        p += REMOTE_FRAME_HEAD + plen;
    }
    // Needed for a message without arguments, where the loop never ran.
    reply.nargs = static_cast<int>(nargs);
    reply.last_routine = static_cast<int>(routine);
    *pos = p;
    return 0;
}

// ------------------------------------------------------------- byte stream

int remote_frame_write(RemoteConnection *conn, int type, int64_t count, const void *data) {
    // A refused type or count returns 1 before anything has been appended, so the stream holds no
    // partial frame.
    if (remote_arg_check(type, count)) return 1;
    int code = wire_code(type);
    uint64_t size = 0;
    if (!payload_size(code, count, data, &size)) return 1;
    if (data == nullptr) count = 0;
    const void *payload = size > 0 ? data : nullptr;
    void *copy = nullptr;
    int width = swap_width(code);
    if (width != 0 && size > 0) {
        // The swap works in place, so it is done on a copy and the caller's data stays as it was.
        // Bytes and texts need no swap and are used directly.
        copy = env_malloc(conn->env, size);
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        memcpy(copy, data, size);
        swap_elements(copy, size, width);
        payload = copy;
    }
    int owned = copy != nullptr;
    // If compression succeeds it frees the swapped copy and payload points to the new block. If it
    // fails the copy is still ours and is freed below.
    int rc = remote_arg_compress(conn, &code, &size, &payload, owned);
    if (rc != 0) {
        if (copy != nullptr) env_free(conn->env, copy);
        return rc;
    }
    unsigned char head[REMOTE_FRAME_HEAD];
    // Written after compression, because the length and code have to describe the payload as it is
    // sent. The count remains that of the plain elements.
    store_be64(head, 12 + size);
    uint32_t c = static_cast<uint32_t>(code);
    head[8] = static_cast<unsigned char>(c >> 24);
    head[9] = static_cast<unsigned char>(c >> 16);
    head[10] = static_cast<unsigned char>(c >> 8);
    head[11] = static_cast<unsigned char>(c);
    store_be64(head + 12, static_cast<uint64_t>(count));
    remote_block_append(conn, head, sizeof(head));
    if (size > 0) remote_block_append(conn, payload, size);
    // Covers both the swapped copy and a compressed block, whichever payload points to now; the
    // caller's own data is left alone.
    if (payload != data && payload != nullptr) env_free(conn->env, const_cast<void *>(payload));
    return 0;
}
