// The attribute cache of a remote model (AttrCache): a whole attribute is
// fetched from the server at once (every element of an array attribute)
// and later reads of any range or list are answered from it.
// KSMprefetchattr marks attributes that the next fetch brings along in one
// command.  Values tied to the selection parameters (SolutionNumber,
// ObjNumber, ObjPassNumber, ScenarioNumber, StartNumber) are dropped when
// those change; the whole cache is dropped when the model changes on the
// server.
#pragma once

#include <cstddef>
#include <cstdint>

struct AttrSlot;
struct Model;

// What a size query of the model (a query without output arrays) last
// answered: the caller sizes its arrays by it, so a reply that fills them
// may claim no more.  Kept with the cache, so that it goes when the model
// changes on the server.
struct RemoteSizeAnswer {
    int32_t known;     // 0 until a size query was answered
    int32_t key[2];    // the query's range start and length, or its element
    int64_t count[2];  // the counts answered
};

// The queries whose answers are kept: SOS members of a range, points of a
// variable's piecewise-linear objective, linear and quadratic terms of a
// quadratic constraint, the elements of a general constraint.
enum {
    REMOTE_SIZE_SOS,
    REMOTE_SIZE_PWL,
    REMOTE_SIZE_QCONSTR,
    REMOTE_SIZE_GENCONSTR,
    REMOTE_SIZE_KINDS
};

struct AttrCache {
    int32_t *status;    // per slot: 0, or the server's 10005 / 10025 (cached too)
    void **data;        // per slot: the fetched values in the slot's type, or null
    int32_t *marks;     // per slot: marked for the next fetch; null before the first mark
    int32_t snapshot[5];  // StartNumber, SolutionNumber, ObjPassNumber, ObjNumber, ScenarioNumber
    RemoteSizeAnswer sizes[REMOTE_SIZE_KINDS];
};

// Makes the cache or brings it up to date with the selection parameters;
// 10001 (and no cache) when it cannot be made.
int attr_cache_ensure(Model *model);
// Drops the whole cache.
void attr_cache_free(Model *model);
// Makes sure the attribute is cached (fetching marked attributes with it).
int attr_cache_fetch(Model *model, const char *name);
// Answers a read from the cache: a range of count elements from start, or
// the elements of the index list ind (count of them).
int attr_cache_read(Model *model, const char *name, int type, int start, int count,
                    const int *ind, void *out);
// Puts a fetched value (status 0) or the server's status 10005 / 10025
// into the cache.  With status 0 the cache takes *data (null afterwards);
// other statuses are ignored and leave the data with the caller.
int attr_cache_store(Model *model, const AttrSlot *slot, int status, void **data);
// Element count of the whole attribute and its byte size.
size_t attr_cache_size(Model *model, const AttrSlot *slot, int64_t *count);

// Keeps the answer of a size query (kind REMOTE_SIZE_...; key1 0 for a
// query of one element).  A model without a cache that cannot get one
// keeps nothing.
void remote_size_note(Model *model, int kind, int key0, int key1, int64_t count0,
                      int64_t count1);
// The kept answer for the same query: false when there is none.
bool remote_size_lookup(Model *model, int kind, int key0, int key1, int64_t *count0,
                        int64_t *count1);

// The attribute reads of a remote model (the model hooks).
int remote_attr_read_scalar(Model *model, const char *name, int type, void *out);
int remote_attr_read_array(Model *model, const char *name, int type, int start, int count,
                           const int *ind, void *out);
