// The HTTP transport of the remote client, built on libcurl and linked into
// kestrum140 only: the process-wide client, the transfer handles of a
// connection, the transport settings every request receives (certificate
// checks, proxy, CA file, trace), the client log, the general request of
// the manager, queue, keep-alive, ping and cloud requests, and the worker
// command transport.  kestrum140_light replaces the routines the rest of
// the library calls (rest_session_open and on) by fixed results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct Env;
struct RemoteConnection;
struct RemoteWire;

constexpr int REST_TEXT = 512;             // error texts, URLs, ids
constexpr int REST_REPLY_BUFFER = 100000;  // captured reply body or header lines

// A reference on the process-wide client; the first one initialises libcurl
// and writes the version and proxy lines.  rest_client_release drops one.
void rest_client_acquire(Env *env);
void rest_client_release(void);

// rest_session_open and rest_session_close (remote_connection.h) make and
// release the two transfer handles of a connection and install the worker
// transport below; the open answers 10001 when a handle cannot be made.

// The text a user typed as an address, with "http://" in front when it has
// no scheme; a peer-sent address takes the scheme of the URL of the service
// that sent it instead (https never falls back to http).  out holds
// REST_TEXT bytes; 10003 "URL too long (%d)" when it does not fit.
int rest_url_with_scheme(const char *address, const char *sender_url, char *out, char *error_text);
// 1 when the environment variable is "1" or "true" (any case): the switches
// KSM_CURLVERBOSE, KSM_NO_REVOKE, KSM_PERFVERBOSE and KSM_TLS_INSECURE.
int rest_env_switch(const char *name);
// 1 when text begins with "http://" or "https://" (any case).
int rest_has_scheme(const char *text);
// Percent-encodes every byte of text outside the unreserved set of a path
// segment into out (capacity bytes), and the dots of a text that is "." or
// ".."; 10003 when it does not fit.
int rest_path_escape(const char *text, char *out, size_t capacity);

// One general request (manager, queue, keep-alive, ping, cloud).  body
// non-null makes a POST of that text, else delete_flag a DELETE, else a GET.
// response holds REST_REPLY_BUFFER bytes; header_text (may be null) as well.
struct RestRequest {
    const char *server;
    const char *router;
    const char *manager;
    const char *password;
    const char *jwt;
    int insecure;
    const char *access_id;
    const char *secret;
    const char *session_id;
    const char *path;
    const char *body;
    int delete_flag;
    void *handle;  // a CURL easy handle
    int connect_timeout;
    int total_timeout;
    int attempts;
    int quiet;
    // When given, a transfer in progress is abandoned (as a network error)
    // once the word becomes non-zero: the keep-alive's stop.
    const std::atomic<int> *cancel;
};
int rest_request(Env *env, const RestRequest *req, char *response, char *header_text,
                 int *status_out, char *error_text);

// Error code and message of a reply status outside 200-299.
int rest_status_error(const char *reply_body, long status, const char *method, const char *url,
                      char *error_text);
void rest_network_error(char *error_text, int curl_code, const char *node, const char *method,
                        const char *url, const char *curl_text);

// Bounded formatting of texts that are cut where they do not fit (URLs,
// messages): the length the whole text needs, as snprintf.
int rest_format(char *out, size_t capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends formatted text to the zero-terminated text in buffer; 10003 with
// "%s (%d)" (what, the formatter's result) when it does not fit.
int text_appendf(char *buffer, size_t capacity, char *error_text, const char *what,
                 const char *format, ...) __attribute__((format(printf, 5, 6)));

// The value of the first header line of header_text whose name matches
// (any case), without its line end, cut at 511 characters.
void rest_header_value(const char *header_text, const char *name, char *out);

// A header list being built (a curl_slist); rest_header_add refuses a value
// holding CR or LF with 10003 naming the header, and a line of 1000 bytes or
// more with "Header too long (%d)".
struct RestHeaders {
    void *list;
};
int rest_header_add(RestHeaders *headers, const char *name, const char *value, char *error_text);
int rest_std_headers(RestHeaders *headers, int json_content, int json_accept, char *error_text);
int rest_auth_headers(const RemoteConnection *conn, RestHeaders *headers, char *error_text);
void rest_headers_free(RestHeaders *headers);

// Applies the transport settings and the URL to a handle after its reset.
void rest_transfer_options(void *handle, const char *url, int insecure);
// The proxy of a URL's requests, or null.
const char *rest_proxy_lookup(int is_https);

// Writes a block of trace header lines with the secret values masked (the
// body of the KSM_CURLVERBOSE trace); exposed for its test.
void rest_trace_headers(const char *data, size_t size, void (*write)(const char *, size_t, void *),
                        void *out);
// A proxy text with its password masked, into out (capacity bytes).
void rest_mask_proxy(const char *proxy, char *out, size_t capacity);

// Captures a reply body (and header lines when head is given) into
// REST_REPLY_BUFFER-byte buffers; a longer reply ends the transfer with
// "Message too long" in the client log.  The records must outlive the
// transfer.
struct RestCapture {
    Env *env;
    char *buffer;
    size_t length;
};
void rest_capture(void *handle, RestCapture *body, RestCapture *head);

// The stall guard of a long transfer: once no byte has moved for more than
// the connection's dynamic timeout, the transfer is aborted (instead of a
// total timeout, which would cut a long transfer that keeps moving).  Also
// sets the connect timeout.  The record must outlive the transfer.
struct RestStallGuard {
    void *handle;
    int64_t down_seen;
    int64_t up_seen;
    double change_time;
    int dynamic_timeout;
};
void rest_stall_guard_set(void *handle, RestStallGuard *guard, const RemoteConnection *conn);

// Runs one prepared transfer and writes its client-log lines and
// statistics; returns the libcurl result code.
int rest_perform(Env *env, void *handle, const char *method, const char *url, int quiet,
                 char *curl_error_text);

// Worker command transport (the connection's RemoteTransport over HTTP):
// one command per PUT, its body produced by the read callback from the
// argument buffers and never assembled; replies land in the connection's
// receive buffer and are taken out one message at a time.  wait 0 sends
// the command alone ("?cmd="), wait 1 the sync form ("?sync=true&cmd=")
// whose reply carries the results (status 200) or nothing yet (204).
int rest_worker_send(RemoteConnection *conn, const RemoteWire *wire, int wait, long *status);
// Fetches results: mode -1 polls up to 5 times, n >= 0 up to n times (both
// times KEST_PAR_CSGETRETRYMULT), -2 looks once without waiting.  Network
// failures are retried every 0.5 s until ServerTimeout seconds have passed
// since the first of them.
int rest_worker_fetch(RemoteConnection *conn, int mode, long *status);
// Fetches the file the worker has written and writes it under file_name
// (compressed by its suffix); a failed stream leaves the file as it was.
// 10013 when the file cannot be opened, 10022 for a frame past the 65,536
// bytes of a line buffer.
int rest_worker_stream(RemoteConnection *conn, const char *file_name);
// Installs the two transfer routines above as the connection's transport.
void rest_worker_transport_install(RemoteConnection *conn);
