/*
 * Checks the shape of a received argument list and reads it back. update_arg_is is the gate: the
 * readers index the list without a bounds check of their own, so an argument must have passed it
 * before it is read. The two list functions chain these checks and leave the meaning of the
 * entries to their callers.
 */
#include "remote/remote_update_args.h"

#include <cstring>

#include "remote/remote_frames.h"
#include "runtime/errors.h"

bool update_arg_is(const RemoteArgs *args, int i, int type, int64_t count) {
    if (i < 0 || i >= args->nargs) return false;
    const RemoteArg &a = args->arg[i];
    bool type_ok = a.type == type || (type == ARG_LONG && a.type == ARG_SIZE);
    return type_ok && (count < 0 || a.count == count) && (a.count == 0 || a.data != nullptr);
}

int update_arg_int(const RemoteArgs *args, int i) {
    return *static_cast<const int32_t *>(args->arg[i].data);
}

template <typename T>
const T *update_arg_elements(const RemoteArgs *args, int i) {
    return args->arg[i].count > 0 ? static_cast<const T *>(args->arg[i].data) : nullptr;
}

template const int32_t *update_arg_elements<int32_t>(const RemoteArgs *, int);
template const double *update_arg_elements<double>(const RemoteArgs *, int);
template const char *update_arg_elements<char>(const RemoteArgs *, int);

bool update_marked_list(const RemoteArgs *args, int first, int value_type, int *k) {
    if (!update_arg_is(args, first, ARG_INT, 1)) return false;
    *k = update_arg_int(args, first);
    // The sign of k is tested before k serves as a count, because update_arg_is takes a negative
    // count as "any length".
    if (*k < 0 || !update_arg_is(args, first + 1, ARG_INT_ARRAY, *k)) return false;
    return value_type == 0 || update_arg_is(args, first + 2, value_type, *k);
}

int update_marked_texts(Env *env, const RemoteArgs *args, int first, int *k,
                        EnvArray<const char *> *texts) {
    if (!update_marked_list(args, first, 0, k) || !update_arg_is(args, first + 2, ARG_BYTES, -1))
        return ERR_INVALID_ARGUMENT;
    const char *block = update_arg_elements<char>(args, first + 2);
    const int64_t size = args->arg[first + 2].count;
    const int32_t *ind = update_arg_elements<int32_t>(args, first + 1);
    KSM_TRY(texts->reserve(env, *k));
    int64_t pos = 0;
    int entry = 0;
    for (int i = 0; i < *k; i++) {
        // Strictly increasing indices let one forward pass find each text. With indices 1, 3 and
        // the block "\0ab\0\0c\0", the texts are found at offsets 1 and 5.
        if (i > 0 && ind[i] <= ind[i - 1]) return ERR_INVALID_ARGUMENT;
        // Skip to the entry's text; each text must end inside the block.
        for (;;) {
            const void *end =
                pos < size ? std::memchr(block + pos, '\0', size_t(size - pos)) : nullptr;
            // This also ends the search for an index that is negative or beyond the last text:
            // entry never meets it and the block runs out.
            if (end == nullptr) return ERR_INVALID_ARGUMENT;
            if (entry == ind[i]) break;
            pos = static_cast<const char *>(end) - block + 1;
            entry++;
        }
        (*texts)[i] = block + pos;
    }
    return 0;
}
