// Batch jobs of a cluster manager: the requests that create a batch, upload
// its files as storage objects, start, abort and discard it, read its status
// and download its result.  The requests (remote_http_batch.cpp) are
// linked into kestrum140 only; kestrum140_light refuses them with 10024.
#pragma once

#include <cstddef>

struct Env;
struct RemoteConnection;

constexpr int BATCH_TEXT = 512;  // ids and messages: at most 511 characters

// A batch's status as the manager reports it.  status 0: the manager does
// not know the batch; 1 to 5 as reported, 5 meaning results are available.
struct BatchInfo {
    char id[BATCH_TEXT];
    int status;
    int error_code;
    char error_message[BATCH_TEXT];
    char job_id[BATCH_TEXT];
    char store_id[BATCH_TEXT];  // the storage object holding the result
    int discarded;
};

// What a batch request tells the manager about the client.  Texts may be
// null or empty (then left out).
struct BatchSpec {
    int priority;
    const char *host_name;
    const char *app_name;
    int pid;
    const char *group;
    int api_type;  // -1: none
    int thread_limit;
    int result_count;
    const char *const *result_files;
};

// A libcurl read or write callback: bytes of size*count, its source or
// sink; returns the bytes handled (a write callback aborts the transfer by
// returning fewer).
typedef size_t (*BatchTransferFn)(char *buffer, size_t size, size_t count, void *state);

// The requests.  Each clears the connection's error text first and leaves
// its message there; 0 or an error code.
int rest_batch_create(RemoteConnection *conn, const BatchSpec *spec, char *batch_id);
int rest_batch_get(RemoteConnection *conn, const char *batch_id, BatchInfo *info);
int rest_object_create(RemoteConnection *conn, const char *container, const char *name,
                       char *store_id);
int rest_object_upload(RemoteConnection *conn, const char *store_id, void *source,
                       BatchTransferFn read_callback);
int rest_object_download(RemoteConnection *conn, const char *store_id, void *sink,
                         BatchTransferFn write_callback);
int rest_batch_attach(RemoteConnection *conn, const char *batch_id, const char *name,
                      const char *store_id);
int rest_batch_process(RemoteConnection *conn, const char *batch_id, int retry);
int rest_batch_abort(RemoteConnection *conn, const char *batch_id);
int rest_batch_discard(RemoteConnection *conn, const char *batch_id);

// The batch request body, left to right, into out (10,240 bytes); 10003
// with "Batch specification too long (%d)" in error_text when it does not
// fit.  Every text is JSON-escaped.
int batch_spec_build(Env *env, const BatchSpec *spec, char *out, char *error_text);
// Reads a batch status reply into info (the id stays as it was); 10005 with
// "JSON parsing failed", "JSON is not an object" or "JSON read failed" in
// error_text, 10001 without memory.
int json_batch_parse(Env *env, const char *reply, BatchInfo *info, char *error_text);
