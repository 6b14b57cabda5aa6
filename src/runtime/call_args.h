// Typed argument lists of interface calls: the commands of the remote
// client and the records of a recording carry a routine id and such a
// list.  Both the client (remote/) and the recorder (replay/) build them.
#pragma once

#include <cstddef>
#include <cstdint>

struct Env;

// Argument type codes.  Scalars (ARG_CHAR, ARG_INT, ARG_DOUBLE, ARG_LONG,
// ARG_SIZE, ARG_HANDLE) have a count of 0 or 1; the others are arrays of
// any count.  A count is always in elements, never bytes.
enum RemoteArgType {
    ARG_CHAR = 0,           // one byte
    ARG_INT = 1,            // int32
    ARG_DOUBLE = 2,         // IEEE double
    ARG_STRING = 3,         // text with its closing NUL; count = length + 1
    ARG_LONG = 4,           // int64
    ARG_SIZE = 5,           // 64-bit size; travels as ARG_LONG
    ARG_BYTES = 6,          // bytes (senses, types, packed strings)
    ARG_INT_ARRAY = 7,      // int32 elements
    ARG_DOUBLE_ARRAY = 8,   // doubles
    ARG_RAW8_ARRAY = 9,     // 8-byte elements, never swapped
    ARG_LONG_ARRAY = 10,    // int64 elements
    ARG_SIZE_ARRAY = 11,    // 64-bit begin offsets; travels as ARG_LONG_ARRAY
    ARG_HANDLE = 12,        // 8-byte object handle, never swapped
    ARG_HANDLE_ARRAY = 13,  // 8-byte object handles, never swapped
};

constexpr int ARG_TYPE_MAX = 13;
constexpr int REMOTE_MAX_ARGS = 30;  // argument slots of a RemoteArgs

// One argument: its type code, element count and the caller's elements.  An
// array whose data is null travels with count 0 and no payload.
struct RemoteArg {
    int type;
    int64_t count;
    const void *data;
};

// The argument list of one command.  It borrows the data it points to; a
// caller fills one in its own stack frame.
struct RemoteArgs {
    int nargs;
    RemoteArg arg[REMOTE_MAX_ARGS];
};

// Appends an argument (10003 when the list is full).
int remote_args_add(RemoteArgs *args, int type, int64_t count, const void *data);

// Bytes of the payload of (type, count) as the table fixes it: 1 for
// ARG_CHAR, 4 for ARG_INT, 8 for the other scalars, count for ARG_STRING and
// ARG_BYTES, 4 x count and 8 x count for the arrays, 0 for an unknown code.
uint64_t remote_arg_size(int type, int64_t count);
// Nonzero when the pair is invalid: an unknown code, a negative count, or a
// scalar with a count above 1.
int remote_arg_check(int type, int64_t count);
uint32_t remote_swap32(uint32_t value);
uint64_t remote_swap64(uint64_t value);

// Packs n strings end to end, each with its NUL (a null string as an empty
// text), into one buffer from the environment's allocator (free it with
// env_free).  *size is the sum of the lengths plus n.  No strings, n <= 0 or
// a total of 0: no buffer and success; no memory: *size set, *buffer null,
// 10001.
int pack_strings(Env *env, int n, const char *const *strings, uint64_t *size, char **buffer);

// A packed block of texts and its size, released on every way out.
struct PackedStrings {
    Env *env;
    char *block = nullptr;
    uint64_t size = 0;
    explicit PackedStrings(Env *e) : env(e) {}
    ~PackedStrings();
    PackedStrings(const PackedStrings &) = delete;
    PackedStrings &operator=(const PackedStrings &) = delete;
};

