// Why a remote session cannot be opened by this library, and, in
// kestrum140_light, the fixed results of the network entry points that
// replace the HTTP transport (remote_connection.h).  This file is built once
// per library; KSM_LIGHT_LIBRARY is defined for the light library only.
#include "remote/remote.h"
#include "remote/remote_batch.h"
#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "remote/remote_manager.h"
#include "runtime/errors.h"

const char *remote_unavailable_text(int cloud) {
#if defined(KSM_LIGHT_LIBRARY)
    return cloud ? "Nimbus Cloud is not supported with light library"
                 : "Remote Services are not supported with light library";
#else
    return cloud ? "Nimbus Cloud is not available in this version"
                 : "Remote Services are not available in this version";
#endif
}

#if defined(KSM_LIGHT_LIBRARY)

int rest_session_open(RemoteConnection *conn, int connect_timeout, int static_timeout,
                      int dynamic_timeout) {
    (void)conn;
    (void)connect_timeout;
    (void)static_timeout;
    (void)dynamic_timeout;
    return ERR_NOT_SUPPORTED;
}

void rest_session_close(RemoteConnection *conn) { (void)conn; }

int rest_worker_stream(RemoteConnection *conn, const char *file_name) {
    (void)conn;
    (void)file_name;
    return ERR_NOT_SUPPORTED;
}

int rest_cloud_start(Env *env) {
    (void)env;
    return ERR_NOT_SUPPORTED;
}

// The general request and the manager login: no caller reaches them once
// the session could not open; 1 is no error code of the library's range.
int rest_request(Env *env, const RestRequest *req, char *response, char *header_text,
                 int *status_out, char *error_text) {
    (void)env;
    (void)req;
    (void)response;
    (void)header_text;
    (void)error_text;
    *status_out = 0;
    return 1;
}

int rest_manager_login(RemoteConnection *conn) {
    (void)conn;
    return 1;
}

int rest_global_init() { return 0; }

void rest_global_cleanup() {}

// The batch requests: no manager connection exists without a session.
int rest_batch_create(RemoteConnection *, const BatchSpec *, char *batch_id) {
    batch_id[0] = '\0';
    return ERR_NOT_SUPPORTED;
}
int rest_batch_get(RemoteConnection *, const char *, BatchInfo *) { return ERR_NOT_SUPPORTED; }
int rest_object_create(RemoteConnection *, const char *, const char *, char *store_id) {
    store_id[0] = '\0';
    return ERR_NOT_SUPPORTED;
}
int rest_object_upload(RemoteConnection *, const char *, void *, BatchTransferFn) {
    return ERR_NOT_SUPPORTED;
}
int rest_object_download(RemoteConnection *, const char *, void *, BatchTransferFn) {
    return ERR_NOT_SUPPORTED;
}
int rest_batch_attach(RemoteConnection *, const char *, const char *, const char *) {
    return ERR_NOT_SUPPORTED;
}
int rest_batch_process(RemoteConnection *, const char *, int) { return ERR_NOT_SUPPORTED; }
int rest_batch_abort(RemoteConnection *, const char *) { return ERR_NOT_SUPPORTED; }
int rest_batch_discard(RemoteConnection *, const char *) { return ERR_NOT_SUPPORTED; }

#endif
