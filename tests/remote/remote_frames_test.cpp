// The wire format: command bodies as a peer decodes them, replies as the
// client reads them, compression, string packing, the byte stream's block,
// and the bounds on everything a peer sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <random>

#include "frames_peer.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "sanitizer_build.h"

namespace {

// Runs each test against an in-memory peer. send pushes arguments through remote_call and hands
// back the command as the peer decoded it, while read_reply feeds hand-built bytes to the client's
// reader and leaves the result in conn->reply. Both directions share the one connection, so a
// later read replaces what an earlier one left there.
class RemoteFramesTest : public MemoryConnectionTest {
protected:
    // Sends args as routine 42 and returns what the peer decoded.
    PeerCommand send(const RemoteArgs &args) {
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
        // The test below therefore goes on after a failure, and the conditional keeps back() off
        // an empty vector.
        EXPECT_EQ(remote_call(conn, 42, nullptr, &args), 0) << conn->error_text;
        EXPECT_FALSE(peer.commands.empty());
        return peer.commands.empty() ? PeerCommand{} : peer.commands.back();
    }

    // Reads bytes as one reply (exact-size heap copy, so that a read past
    // the data is caught by the address sanitizer).
    int read_reply(const Bytes &bytes) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + 1]);
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
        size_t pos = 0;
        // The copy is freed on return, so tests that look at conn->reply afterwards rely on the
        // reply holding its own storage.
        return remote_reply_read(conn, exact.get(), bytes.size(), &pos);
    }
};

TEST_F(RemoteFramesTest, CommandArgumentsArriveWithTheirCodesCountsAndElements) {
    int i = -7;
    double d = 2.5;
    const char *text = "hello";
    // This value and the size below need more than 32 bits, so a truncation on the way would
    // change them.
    int64_t l = -(int64_t(1) << 40);
    uint64_t size = 123456789012ULL;
    int ints[3] = {1, -2, 3};
    double two[2] = {1.5, -2.5};  // 16 bytes: never compressed
    int64_t sizes[2] = {0, 17};
    int64_t handle = 0x1122334455667788;
    RemoteArgs args{};
    remote_args_add(&args, ARG_INT, 1, &i);
    remote_args_add(&args, ARG_DOUBLE, 1, &d);
    // The count of a string includes its NUL: 5 letters and the NUL make 6, and 12 + 6 gives the
    // length 18 expected below.
    remote_args_add(&args, ARG_STRING, 6, text);
    remote_args_add(&args, ARG_LONG, 1, &l);
    remote_args_add(&args, ARG_SIZE, 1, &size);
    remote_args_add(&args, ARG_INT_ARRAY, 3, ints);
    remote_args_add(&args, ARG_DOUBLE_ARRAY, 2, two);
    remote_args_add(&args, ARG_SIZE_ARRAY, 2, sizes);
    remote_args_add(&args, ARG_HANDLE, 1, &handle);
    // Five elements are announced with no data behind them. The peer must see count 0 and a bare
    // length of 12, not 5 elements.
    remote_args_add(&args, ARG_DOUBLE_ARRAY, 5, nullptr);  // null array
    PeerCommand cmd = send(args);
    ASSERT_EQ(cmd.routine, 42u);
    ASSERT_EQ(cmd.args.size(), 10u);
    struct Want {
        uint32_t code;
        uint64_t count;
        uint64_t length;
    };
    // A frame's length covers the 4-byte code, the 8-byte count and the payload, but not the
    // length field itself. Three ints give 4 + 8 + 12 = 24. The long and the size both arrive with
    // code 4.
    const Want want[10] = {{1, 1, 16},  {2, 1, 20},  {3, 6, 18},  {4, 1, 20},  {4, 1, 20},
                           {7, 3, 24},  {8, 2, 28},  {10, 2, 28}, {12, 1, 20}, {8, 0, 12}};
    for (size_t k = 0; k < 10; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cmd.args[k].code, want[k].code);
        EXPECT_EQ(cmd.args[k].count, want[k].count);
        EXPECT_EQ(cmd.args[k].length, want[k].length);
    }
    EXPECT_EQ(peer_elements<int>(cmd.args[0])[0], -7);
    EXPECT_EQ(peer_elements<double>(cmd.args[1])[0], 2.5);
    EXPECT_STREQ(reinterpret_cast<const char *>(cmd.args[2].plain.data()), "hello");
    EXPECT_EQ(peer_elements<int64_t>(cmd.args[3])[0], l);
    EXPECT_EQ(peer_elements<uint64_t>(cmd.args[4])[0], size);
    EXPECT_EQ(peer_elements<int>(cmd.args[5]), std::vector<int>({1, -2, 3}));
    EXPECT_EQ(peer_elements<double>(cmd.args[6]), std::vector<double>({1.5, -2.5}));
    EXPECT_EQ(peer_elements<int64_t>(cmd.args[7]), std::vector<int64_t>({0, 17}));
    EXPECT_EQ(peer_elements<int64_t>(cmd.args[8])[0], handle);
    // The announced body: 20 for the head frame, 20 + payload per argument.
    uint64_t length = 20;
    // The 8 is each frame's own length field, which a.length leaves out. Here the lengths add up
    // to 206, so the body is 20 + 10 * 8 + 206 = 306 bytes.
    for (const PeerArg &a : cmd.args) length += 8 + a.length;
    EXPECT_EQ(cmd.body_bytes, length);
}

TEST_F(RemoteFramesTest, PayloadsAbove16BytesGoCompressedOnlyWhenSmaller) {
    unsigned char sixteen[16];
    unsigned char seventeen[17];
    // Both arrays repeat one letter, so only their size can explain why the first goes plain and
    // the second compressed.
    memset(sixteen, 'a', sizeof(sixteen));
    memset(seventeen, 'a', sizeof(seventeen));
    std::vector<unsigned char> noise(4096);
    // The fixed seed gives the same noise on each run, so whether it compresses cannot vary
    // between runs.
    std::mt19937 rng(7);
    for (unsigned char &b : noise) b = static_cast<unsigned char>(rng());
    std::vector<double> zeros(1000, 0.0);
    RemoteArgs args{};
    remote_args_add(&args, ARG_BYTES, 16, sixteen);
    remote_args_add(&args, ARG_BYTES, 17, seventeen);
    remote_args_add(&args, ARG_BYTES, static_cast<int64_t>(noise.size()), noise.data());
    remote_args_add(&args, ARG_DOUBLE_ARRAY, 1000, zeros.data());
    PeerCommand cmd = send(args);
    ASSERT_EQ(cmd.args.size(), 4u);
    EXPECT_EQ(cmd.args[0].code, uint32_t(ARG_BYTES));
    EXPECT_EQ(cmd.args[0].length, 12u + 16u);
    // 100 added to the type code marks a compressed payload; the peer takes it off to learn the
    // element type.
    EXPECT_EQ(cmd.args[1].code, uint32_t(ARG_BYTES + 100));
    EXPECT_EQ(cmd.args[1].count, 17u);  // the element count is kept
    EXPECT_LT(cmd.args[1].length, 12u + 17u);
    EXPECT_EQ(cmd.args[1].plain, Bytes(seventeen, seventeen + 17));
    EXPECT_EQ(cmd.args[2].code, uint32_t(ARG_BYTES));  // incompressible: plain
    EXPECT_EQ(cmd.args[2].plain, noise);
    EXPECT_EQ(cmd.args[3].code, uint32_t(ARG_DOUBLE_ARRAY + 100));
    EXPECT_EQ(peer_elements<double>(cmd.args[3]), zeros);
}

// The two halves a transport uses on its own (the file stream's frames).
TEST_F(RemoteFramesTest, CompressedPayloadsInflateBackToTheirElements) {
    std::vector<double> values(1000);
    for (size_t k = 0; k < values.size(); k++) values[k] = double(k % 3);
    // The type, size and data pointer are passed by address and rewritten together. After
    // compressing they describe the deflated bytes, after inflating the elements again, so they
    // must be used as a set.
    int type = ARG_DOUBLE_ARRAY;
    uint64_t size = values.size() * sizeof(double);
    const void *data = values.data();
    ASSERT_EQ(remote_arg_compress(conn, &type, &size, &data, 0), 0);
    ASSERT_EQ(type, ARG_DOUBLE_ARRAY + ARG_COMPRESSED);
    ASSERT_LT(size, values.size() * sizeof(double));
    void *block = const_cast<void *>(data);
    ASSERT_EQ(remote_arg_decompress(conn, &type, 1000, &size, &block, 1), 0);
    EXPECT_EQ(type, ARG_DOUBLE_ARRAY);
    ASSERT_EQ(size, values.size() * sizeof(double));
    EXPECT_EQ(memcmp(block, values.data(), size), 0);
    // A count the compressed bytes cannot hold is refused before anything
    // is allocated.
    type = ARG_DOUBLE_ARRAY + ARG_COMPRESSED;
    // Deflate expands by roughly 1000 to 1 at best, so 8 bytes can yield some 8 KB, far from the
    // 800,000 bytes that 100,000 doubles need.
    uint64_t small = 8;
    EXPECT_EQ(remote_arg_decompress(conn, &type, 100000, &small, &block, 0), KSM_ERROR_NETWORK);
    // The inflated block is the caller's to release, through the environment's allocator rather
    // than free().
    env_free(conn->env, block);
}

TEST_F(RemoteFramesTest, CommandWithoutArgumentsIsOneHeaderFrame) {
    RemoteArgs args{};
    PeerCommand cmd = send(args);
    // The 20 bytes are an 8-byte length, a 4-byte code and an 8-byte count, with no payload.
    EXPECT_EQ(cmd.body_bytes, 20u);
    EXPECT_TRUE(cmd.args.empty());
}

TEST_F(RemoteFramesTest, BodyReadInAnyPiecesIsTheSame) {
    std::vector<double> values(300);
    // The values repeat every seven, so the 2400 bytes shrink and the small reads also cut through
    // a compressed payload.
    for (size_t k = 0; k < values.size(); k++) values[k] = double(k % 7);
    RemoteArgs args{};
    remote_args_add(&args, ARG_DOUBLE_ARRAY, 300, values.data());
    remote_args_add(&args, ARG_STRING, 3, "ab");
    RemoteWire wire;
    ASSERT_EQ(remote_wire_from_args(&wire, 5, nullptr, &args), 0);
    RemoteBody body;
    ASSERT_EQ(remote_body_init(conn, &body, &wire), 0);
    // The 10 spare bytes show that the read stops at the end of the body instead of filling the
    // buffer it is given.
    Bytes whole(body.length + 10);
    ASSERT_EQ(remote_body_read(&body, whole.data(), whole.size()), body.length);
    whole.resize(body.length);
    // The sizes 19, 20 and 21 fall just short of, on and just past the 20-byte frame head, where a
    // reader that moves from head to payload can slip. Each must fit in the 32-byte buf.
    for (size_t piece : {size_t(1), size_t(3), size_t(19), size_t(20), size_t(21)}) {
        // Without the rewind the body would still stand at its end, and the first read would
        // return 0.
        remote_body_rewind(&body);
        Bytes pieces;
        unsigned char buf[32];
        size_t got;
        while ((got = remote_body_read(&body, buf, piece)) > 0) pieces.insert(pieces.end(), buf, buf + got);
        EXPECT_EQ(pieces, whole) << piece;
    }
    remote_body_free(&body);
}

TEST_F(RemoteFramesTest, RepliesAreReadBigEndianWithRawKindsUnswapped) {
    int status = 3;
    double d[2] = {1.25, -8.0};
    int64_t longs[2] = {1, -2};
    int64_t raw[2] = {1, -2};  // the same bytes as raw 8-byte elements
    std::vector<double> many(500, 4.0);
    ReplyBuilder b;
    b.header(77, 6).status(status).arg(ARG_DOUBLE_ARRAY, 2, d).arg(ARG_LONG_ARRAY, 2, longs);
    // Raw elements and handles travel unswapped: the builder writes them as they are.
    b.arg(ARG_HANDLE_ARRAY, 2, raw);
    b.arg(ARG_DOUBLE_ARRAY, 500, many.data(), true);
    b.frame(12, ARG_INT_ARRAY, 0, {});  // a null array
    ASSERT_EQ(read_reply(b.bytes), 0) << conn->error_text;
    // This is a reference, so after each later read_reply it shows the new reply. Data pointers
    // taken from the previous one must not be kept.
    const RemoteReply &r = conn->reply;
    ASSERT_EQ(r.nargs, 6);
    EXPECT_EQ(r.last_routine, 77);
    EXPECT_EQ(*static_cast<int *>(r.data[0]), 3);
    EXPECT_EQ(static_cast<double *>(r.data[1])[1], -8.0);
    EXPECT_EQ(static_cast<int64_t *>(r.data[2])[1], -2);
    EXPECT_EQ(static_cast<int64_t *>(r.data[3])[1], -2);
    EXPECT_EQ(r.type[4], ARG_DOUBLE_ARRAY);
    EXPECT_EQ(r.count[4], 500);
    EXPECT_EQ(static_cast<double *>(r.data[4])[499], 4.0);
    EXPECT_EQ(r.count[5], 0);
    EXPECT_EQ(r.data[5], nullptr);
    // An empty array is a null pointer also when its frame says compressed.
    Bytes nothing = peer_deflate(nullptr, 0);
    ReplyBuilder empty;
    // Two forms of an empty compressed array: a frame with no payload at all, and one that carries
    // a valid deflate stream of zero bytes.
    empty.header(2, 2).frame(12, ARG_STRING + 100, 0, {});
    empty.frame(12 + nothing.size(), ARG_INT_ARRAY + 100, 0, nothing);
    ASSERT_EQ(read_reply(empty.bytes), 0) << conn->error_text;
    EXPECT_EQ(r.data[0], nullptr);
    EXPECT_EQ(r.data[1], nullptr);
    // The same eight bytes read as a long array are swapped, as a handle
    // array they are not.
    ReplyBuilder same;
    same.header(1, 2).frame(20, ARG_LONG_ARRAY, 1, Bytes{0, 0, 0, 0, 0, 0, 0, 5});
    same.frame(20, ARG_HANDLE_ARRAY, 1, Bytes{0, 0, 0, 0, 0, 0, 0, 5});
    ASSERT_EQ(read_reply(same.bytes), 0);
    EXPECT_EQ(static_cast<int64_t *>(r.data[0])[0], 5);
    // Unswapped on a little-endian host, the last byte received is the most significant, so the 5
    // lands in bits 56 and up.
    EXPECT_EQ(static_cast<int64_t *>(r.data[1])[0], int64_t(5) << 56);
}

TEST_F(RemoteFramesTest, ReceiveBufferHandsOutMessagesInOrder) {
    int one = 1, two = 2;
    ReplyBuilder b;
    // Both messages arrive in a single append, so the reader has to find the boundary from the
    // frame lengths and keep the second for the next call.
    b.header(10, 1).status(one).header(11, 1).status(two);
    ASSERT_EQ(remote_recv_append(conn, b.bytes.data(), b.bytes.size()), 0);
    int found = 0;
    ASSERT_EQ(remote_recv_next(conn, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(conn->reply.last_routine, 10);
    ASSERT_EQ(remote_recv_next(conn, &found), 0);
    EXPECT_EQ(conn->reply.last_routine, 11);
    EXPECT_EQ(*static_cast<int *>(conn->reply.data[0]), 2);
    ASSERT_EQ(remote_recv_next(conn, &found), 0);
    // An empty buffer is not an error: the call returns 0 and only found tells that there was no
    // message.
    EXPECT_EQ(found, 0);
    EXPECT_EQ(conn->recv.data, nullptr);  // released once read
}

TEST(RemoteFramesUnitTest, PackStringsAndArgumentSizes) {
    const char *strings[3] = {"ab", nullptr, "c"};
    uint64_t size = 0;
    char *buffer = nullptr;
    ASSERT_EQ(pack_strings(nullptr, 3, strings, &size, &buffer), 0);
    ASSERT_EQ(size, 6u);
    // A null string is packed as an empty one: 3 + 1 + 2 = 6 bytes. The explicit length makes the
    // comparison run past the embedded NULs.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0c\0", 6));
    env_free(nullptr, buffer);
    EXPECT_EQ(pack_strings(nullptr, 0, strings, &size, &buffer), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer, nullptr);

    // Here 1 means refused and 0 accepted. A scalar type must have exactly one element, while an
    // array may have many but not a negative number.
    EXPECT_EQ(remote_arg_check(ARG_INT, 2), 1);
    EXPECT_EQ(remote_arg_check(14, 0), 1);
    EXPECT_EQ(remote_arg_check(ARG_INT_ARRAY, -1), 1);
    EXPECT_EQ(remote_arg_check(ARG_INT_ARRAY, 1000), 0);
    EXPECT_EQ(remote_arg_size(ARG_INT_ARRAY, 3), 12u);
    EXPECT_EQ(remote_arg_size(ARG_SIZE, 1), 8u);
    EXPECT_EQ(routine_flags(65), 11);
    EXPECT_EQ(routine_flags(158), 1);
    EXPECT_EQ(routine_flags(159), 0);
    EXPECT_EQ(remote_swap32(0x01020304u), 0x04030201u);
}

// Everything a peer sends is bounded: each of these is 10022, with nothing
// held and nothing read outside the data.
TEST_F(RemoteFramesTest, MalformedRepliesAreRefused) {
    int one = 1;
    // A 20-byte deflate stream that claims 10^12 doubles.
    Bytes zeros(4096, 0);
    Bytes bomb = peer_deflate(zeros.data(), zeros.size());
    // The min keeps resize from growing a shorter stream and padding it with zeros.
    bomb.resize(std::min<size_t>(bomb.size(), 20));
    Bytes short_stream = peer_deflate(zeros.data(), 800);  // inflates to 800 of the 4096 claimed
    struct Case {
        const char *name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    auto with_header = [](uint64_t nargs) {
        ReplyBuilder b;
        b.header(5, nargs);
        return b;
    };
    {
        Bytes head = with_header(1).bytes;
        cases.push_back({"truncated head", Bytes(head.begin(), head.begin() + 10)});
    }
    {
        ReplyBuilder b = with_header(1);
        b.status(one);
        // Drops two of the int's four bytes, while the frame's length still claims them.
        b.bytes.resize(b.bytes.size() - 2);
        cases.push_back({"truncated payload", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // A length of 5 cannot cover the 12 bytes of code and count; subtracting 12 from it
        // unsigned would wrap to a huge payload size.
        b.frame(5, ARG_INT, 1, Bytes(4, 0));
        cases.push_back({"length below 12", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.frame(12 + 1000, ARG_BYTES, 1000, Bytes(8, 0));
        cases.push_back({"length past the data", b.bytes});
    }
    {
        ReplyBuilder b = with_header(26);
        // Each argument is well formed by itself, so the number of them is the only ground for
        // refusal.
        for (int k = 0; k < 26; k++) b.status(k);
        cases.push_back({"26 arguments", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.frame(12, 14, 0, {});
        cases.push_back({"unknown type", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.frame(12, 99, 0, {});
        cases.push_back({"unknown type 99", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // All bits set reads as -1 once the count is taken as a signed 64-bit number.
        b.frame(12, ARG_INT_ARRAY, ~uint64_t(0), {});
        cases.push_back({"negative count", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // 2^62 elements of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits. A size check made
        // after the multiplication would find that 8 bytes are plenty.
        b.frame(12 + 8, ARG_DOUBLE_ARRAY, uint64_t(1) << 62, Bytes(8, 0));
        cases.push_back({"overflowing count", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // The payload does fit two ints, so the refusal has to come from the scalar rule and not
        // from a size mismatch.
        b.frame(12 + 8, ARG_INT, 2, Bytes(8, 0));
        cases.push_back({"scalar with two elements", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // Length and payload agree here, but three ints need 12 bytes and only 8 came.
        b.frame(12 + 8, ARG_INT_ARRAY, 3, Bytes(8, 0));
        cases.push_back({"payload shorter than its count", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.arg(ARG_STRING, 3, "abc");
        cases.push_back({"text without its NUL", b.bytes});
    }
    {
        std::string text(40, 'a');
        ReplyBuilder b = with_header(1);
        // The missing NUL shows only in the inflated text, so the check has to come after
        // decompression as well.
        b.arg(ARG_STRING, text.size(), text.data(), true);
        cases.push_back({"compressed text without its NUL", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.frame(12 + bomb.size(), ARG_DOUBLE_ARRAY + 100, 1000000000000ULL, bomb);
        cases.push_back({"deflate bomb", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        // Accepting this would leave the last 3296 of the 4096 bytes without data from the peer.
        b.frame(12 + short_stream.size(), ARG_BYTES + 100, 4096, short_stream);
        cases.push_back({"inflates short", b.bytes});
    }
    {
        ReplyBuilder b = with_header(1);
        b.frame(12 + 30, ARG_BYTES + 100, 100, Bytes(30, 0xAB));
        cases.push_back({"not deflate data", b.bytes});
    }
    // The cases share one connection, so each also starts from whatever the refusal before it left
    // behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_reply(c.bytes), KSM_ERROR_NETWORK);
        EXPECT_EQ(conn->reply.nargs, REMOTE_NO_REPLY);
        EXPECT_NE(conn->error_text[0], '\0');
    }
    // A text with its NUL is read as it came.
    ASSERT_EQ(read_reply(with_header(1).arg(ARG_STRING, 3, "ab").bytes), 0) << conn->error_text;
    EXPECT_STREQ(static_cast<const char *>(conn->reply.data[0]), "ab");
    // A malformed message in the receive buffer discards the rest of it.
    ReplyBuilder bad = with_header(30);
    ASSERT_EQ(remote_recv_append(conn, bad.bytes.data(), bad.bytes.size()), 0);
    int found = 0;
    EXPECT_EQ(remote_recv_next(conn, &found), KSM_ERROR_NETWORK);
    // After a bad message the start of the next one is unknown, so nothing still buffered can be
    // used.
    EXPECT_EQ(conn->recv.length, 0u);
}

// Inflate and receive buffers come from the environment's allocator: a
// compressed argument within the bound but past MemLimit is 10001.
TEST_F(RemoteFramesTest, PeerDataPastMemLimitIsOutOfMemory) {
    // Both sizes inflate well past the 4 MB limit set below, to 16 MB or 64 MB, while the deflated
    // bytes stay far under it.
    const size_t doubles = SANITIZER_BUILD ? 2000000 : 8000000;
    std::vector<double> zeros(doubles, 0.0);
    Bytes z = peer_deflate(zeros.data(), zeros.size() * sizeof(double));
    ReplyBuilder b;
    b.header(5, 1).frame(12 + z.size(), ARG_DOUBLE_ARRAY + 100, doubles, z);
    Env *e = conn->env;
    e->pv.MemLimit = 0.004;  // 4 MB
    EXPECT_EQ(read_reply(b.bytes), KSM_ERROR_OUT_OF_MEMORY);
    Bytes large(8 << 20, 1);
    EXPECT_EQ(remote_recv_append(conn, large.data(), large.size()), KSM_ERROR_OUT_OF_MEMORY);
    // With the limit lifted the same bytes are read in full, which shows that the limit alone
    // caused the refusal and that the connection outlived it.
    e->pv.MemLimit = 1e100;
    EXPECT_EQ(read_reply(b.bytes), 0) << conn->error_text;
    EXPECT_EQ(conn->reply.count[0], int64_t(doubles));
}

// The byte stream: big-endian frames into a block sent whole at 65,536
// bytes.
TEST_F(RemoteFramesTest, ByteStreamBlocksAndFrames) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // One thread both writes and reads, so a whole block must fit in the socket buffers; otherwise
    // the send could wait for a reader that never gets its turn.
    int buffer_size = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size));
    conn->stream.socket = static_cast<TcpSocket *>(malloc(sizeof(TcpSocket)));
    conn->stream.socket->fd = fds[0];
    // MSG_DONTWAIT ends the loop once the socket is empty instead of hanging. Nothing is missed,
    // because the sends have finished before drain is called.
    auto drain = [&]() {
        Bytes got;
        unsigned char buf[8192];
        ssize_t n;
        while ((n = recv(fds[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0) got.insert(got.end(), buf, buf + n);
        return got;
    };
    Bytes block(REMOTE_BLOCK_SIZE, 'x');
    remote_block_append(conn, block.data(), block.size());
    // A block that is exactly full goes out at once, without a flush. One byte more, as below,
    // leaves that byte waiting until remote_block_flush.
    EXPECT_EQ(conn->stream.block_fill, 0u);
    EXPECT_EQ(drain().size(), size_t(REMOTE_BLOCK_SIZE));
    block.push_back('y');
    remote_block_append(conn, block.data(), block.size());
    EXPECT_EQ(conn->stream.block_fill, 1u);
    remote_block_flush(conn);
    EXPECT_EQ(drain().size(), size_t(REMOTE_BLOCK_SIZE) + 1);

    // The second value has four different bytes, so a wrong byte order would show in the
    // comparison.
    int ints[2] = {1, 0x01020304};
    ASSERT_EQ(remote_frame_write(conn, ARG_INT_ARRAY, 2, ints), 0);
    ASSERT_EQ(remote_frame_write(conn, ARG_INT, 2, ints), 1);  // refused
    remote_block_flush(conn);
    Bytes frame = drain();
    ReplyBuilder want;
    want.arg(ARG_INT_ARRAY, 2, ints);
    // Equality with a single frame also proves that the refused call put nothing into the block.
    EXPECT_EQ(frame, want.bytes);
    close(fds[1]);
}

}  // namespace
