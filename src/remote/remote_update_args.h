// Reading the argument lists of update commands back (the decoders of the
// update senders): shape checks and the marked-entry lists.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct RemoteArgs;

// Argument i exists with the type (ARG_SIZE for ARG_LONG too) and, unless
// count is negative, that element count, with data when it has elements.
bool update_arg_is(const RemoteArgs *args, int i, int type, int64_t count);
int update_arg_int(const RemoteArgs *args, int i);

template <typename T>
const T *update_arg_elements(const RemoteArgs *args, int i);

// The marked-entry form from argument first on: ARG_INT k, k indices and,
// when value_type is not 0, k values of that type; *k is set.
bool update_marked_list(const RemoteArgs *args, int first, int value_type, int *k);
// The name form from argument first on (k, k indices, the packed block of
// every entry's text): texts[i] points at the text of the i-th marked
// entry in the block.  10003 for a block that does not hold them.
int update_marked_texts(Env *env, const RemoteArgs *args, int first, int *k,
                        EnvArray<const char *> *texts);
