// Typed argument lists of interface calls.
#include "runtime/call_args.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Builds argument lists, gives the payload size and validity of a (type, count) pair, swaps byte
// order and packs strings into one block. A list keeps only pointers to the caller's data, whereas
// a packed block is owned memory that PackedStrings can hold and release.
bool is_scalar(int type) {
    return type == ARG_CHAR || type == ARG_INT || type == ARG_DOUBLE || type == ARG_LONG ||
           type == ARG_SIZE || type == ARG_HANDLE;
}

}  // namespace

int remote_args_add(RemoteArgs *args, int type, int64_t count, const void *data) {
    if (args->nargs < 0 || args->nargs >= REMOTE_MAX_ARGS) return ERR_INVALID_ARGUMENT;
    args->arg[args->nargs++] = RemoteArg{type, count, data};
    return 0;
}

uint64_t remote_arg_size(int type, int64_t count) {
    uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
    switch (type) {
        case ARG_CHAR:
            return 1;
        case ARG_INT:
            return 4;
        case ARG_DOUBLE:
        case ARG_LONG:
        case ARG_SIZE:
            return 8;
        case ARG_STRING:
        case ARG_BYTES:
            return n;
        case ARG_INT_ARRAY:
            return 4 * n;
        case ARG_DOUBLE_ARRAY:
        case ARG_RAW8_ARRAY:
        case ARG_LONG_ARRAY:
        case ARG_SIZE_ARRAY:
        // A handle is sized by its count, so count 0 gives 0 bytes, while ARG_INT with count 0
        // still gives 4.
        case ARG_HANDLE:
        case ARG_HANDLE_ARRAY:
            return 8 * n;
        default:
            return 0;
    }
}

int remote_arg_check(int type, int64_t count) {
    if (type < 0 || type > ARG_TYPE_MAX || count < 0) return 1;
    return is_scalar(type) && count > 1 ? 1 : 0;
}

uint32_t remote_swap32(uint32_t value) { return __builtin_bswap32(value); }

uint64_t remote_swap64(uint64_t value) { return __builtin_bswap64(value); }

int pack_strings(Env *env, int n, const char *const *strings, uint64_t *size, char **buffer) {
    *size = 0;
    *buffer = nullptr;
    if (strings == nullptr || n <= 0) return 0;
    uint64_t total = 0;
    // Each string adds its NUL: "ab" and a null string need 3 + 1 = 4 bytes. The second loop must
    // measure the same way, or it would write past the block.
    for (int i = 0; i < n; i++) total += (strings[i] ? strlen(strings[i]) : 0) + 1;
    *size = total;
    char *out = static_cast<char *>(env_malloc(env, total));
    if (out == nullptr) return ERR_OUT_OF_MEMORY;
    char *p = out;
    for (int i = 0; i < n; i++) {
        size_t len = strings[i] ? strlen(strings[i]) : 0;
        if (len > 0) memcpy(p, strings[i], len);
        p[len] = '\0';
        p += len + 1;
    }
    *buffer = out;
    return 0;
}


// Needs env to be still alive; a block that was never filled is null, which env_free ignores.
PackedStrings::~PackedStrings() { env_free(env, block); }
