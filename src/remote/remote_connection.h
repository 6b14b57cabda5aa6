// The record of one remote session (RemoteConnection), the transport
// interface under the command layer, the receive buffer of replies, the
// byte stream's output block and the client log.
//
// The command layer (remote_call.h) never talks HTTP itself: it hands each
// command to the connection's `transport`, a table of two functions that the
// session start installs (the HTTP transport in kestrum140; tests install an
// in-memory one).  A transport sends a command body produced by RemoteBody
// (remote_frames.h) and puts reply bytes into the receive buffer with
// remote_recv_append, taking messages out with remote_recv_next, which
// checks them and fills the reply area.
//
// A transport's two functions, in outline:
//
//   command: RemoteBody body; remote_body_init(conn, &body, wire) (10001);
//            upload body.length bytes (a 64-bit length) produced by
//            remote_body_read, remote_body_rewind before a retried upload;
//            with wait, give the reply bytes to remote_recv_append and take
//            the first message with remote_recv_next; remote_body_free.
//   fetch:   remote_recv_next first (status 202 when it found a message);
//            else request, remote_recv_append the bytes, remote_recv_next.
//
// remote_recv_next checks every message (10022 for a malformed one), so a
// transport never parses frames itself.  Errors go to conn->error_text.
//
// Lifetime: remote_connection_create makes the record (zeroed, lock,
// compression streams); the session start fills the service fields and
// installs the transport; the session close stops what it started (the
// keep-alive thread, the transport's handles) and then calls
// remote_connection_free, which frees the batches, the reply area, the
// receive buffer, the socket, the lock and the streams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "remote/remote_frames.h"

struct Env;
struct Mutex;
struct OsThread;
struct RemoteBatch;
struct z_stream_s;

enum {
    REMOTE_TEXT = 513,           // text fields: 512 characters and the zero
    REMOTE_BLOCK_SIZE = 65536,   // output block and file-stream line buffer
    REMOTE_NO_REPLY = -2000000000,  // reply_nargs when no reply is held
};

// Client-log levels.
enum {
    CLIENT_LOG_ERROR = 1,
    CLIENT_LOG_INFO = 2,
    CLIENT_LOG_VERBOSE = 3,
};

// The transport under the command layer.  Both functions run on the thread
// that holds the connection's lock, set conn->error_text on failure and
// return 0 or an error code.
struct RemoteTransport {
    // Sends one command.  wait 0: the command alone (*status the HTTP
    // status).  wait 1: the command, and the first message of its reply
    // taken into the reply area through remote_recv_next; *status 200 with a
    // reply, 204 when the worker has not finished (the caller then fetches).
    int (*command)(RemoteConnection *conn, const RemoteWire *wire, int wait, long *status);
    // Takes the next reply message into the reply area.  tries -1: the
    // transport's default polling; n >= 0: up to n polls; -2: one look
    // without waiting, which gives routine 9999 with no arguments when
    // nothing is ready.  *status 202 when a message already held in the
    // receive buffer was taken without a request.
    int (*fetch)(RemoteConnection *conn, int tries, long *status);
};

struct TcpSocket {
    int fd;  // -1 when closed
};

// Where the session runs and how it authenticates (filled by the session
// start from the parameters).
struct RemoteService {
    char worker_url[REMOTE_TEXT];  // with its scheme
    char router_url[REMOTE_TEXT];
    char manager[REMOTE_TEXT];
    char jwt[REMOTE_TEXT];
    char api_access_id[REMOTE_TEXT];
    char api_secret[REMOTE_TEXT];
    char user_name[REMOTE_TEXT];
    char password[REMOTE_TEXT];
    int insecure;        // 1: certificates are not verified
    int retry_timeout;   // seconds (ServerTimeout)
    double first_failure;  // wall clock of the first failed transfer; 1e100 when none
};

// State of the HTTP transfers, owned by the transport.
struct RemoteTransfer {
    const RemoteTransport *transport;
    void *data;              // the transport's own state
    void *main_handle;
    void *keepalive_handle;
    int connect_timeout;     // seconds
    int static_timeout;
    int dynamic_timeout;
    int fetch_count;         // completed fetches
    int sending;             // 1 while a run sends, -1 while it waits, 0 otherwise
    // Set once the worker has stopped answering: a request that went out
    // and got no answer within the stall deadline, or fetches that failed
    // for the whole retry time (a connect that timed out sent nothing and
    // sets nothing).  Every later worker request then fails at once with
    // the text of that failure instead of waiting out the deadlines again
    // on a peer that is gone; a late answer to the lost command could
    // otherwise be read as the reply of the next.
    // Written and read by the thread that drives the transfers (the
    // holder of the connection's lock, or the client loop of a run while
    // the run's busy flag keeps every other request off); the keep-alive
    // thread reads only the word.
    std::atomic<int> lost;
    char lost_text[REMOTE_TEXT];
};

struct RemoteJob {
    char job_id[REMOTE_TEXT];
    char session_id[REMOTE_TEXT];
    OsThread *keepalive_thread;
    std::atomic<int> keepalive_stop;
    // The keep-alive thread's reply area, made before the thread starts:
    // the thread never allocates from, logs to or counts on the environment,
    // which other threads use meanwhile.
    char *keepalive_reply;
};

// Communication statistics, added to by every transfer.
struct RemoteStats {
    double recv_seconds;
    double recv_bytes;
    double recv_count;
    double send_seconds;
    double send_bytes;
    double send_count;
};

// The reply held: routine, argument count and up to 25 arguments whose
// blocks belong to the connection until the area is cleared (at the start
// of the next call or receive, and by remote_unlock).
struct RemoteReply {
    int nargs;         // REMOTE_NO_REPLY when none; -1 when a reply batch is used up
    int last_routine;  // routine of the last command sent, or of the reply read
    int type[REMOTE_MAX_REPLY_ARGS];
    int64_t count[REMOTE_MAX_REPLY_ARGS];
    void *data[REMOTE_MAX_REPLY_ARGS];
    // Packed strings of the last string-attribute reply, kept past the next
    // call (freed when replaced and with the connection).
    char *held_strings;
    uint64_t held_size;
};

// Reply bytes received and not yet taken: one reply body may hold several
// messages, read in place.
struct RemoteRecvBuffer {
    unsigned char *data;  // environment's allocator
    size_t capacity;
    size_t length;
    size_t pos;
};

// The byte stream to a peer socket (a worker process writing files for its
// client) and the line buffer of its file stream.
struct RemoteByteStream {
    TcpSocket *socket;
    uint64_t block_fill;
    unsigned char block[REMOTE_BLOCK_SIZE];
    uint64_t line_fill;
    unsigned char line[REMOTE_BLOCK_SIZE];
};

struct RemoteCompression {
    int enabled;
    z_stream_s *deflate;  // C heap
    z_stream_s *inflate;
};

struct RemoteConnection {
    Env *env;
    RemoteService service;
    RemoteTransfer transfer;
    RemoteJob job;
    RemoteStats stats;
    Mutex *lock;
    int lock_held;
    RemoteReply reply;
    RemoteRecvBuffer recv;
    RemoteBatch *pending_batch;  // calls held back (remote_call.h)
    RemoteBatch *reply_batch;    // replies of a routine-67 reply not yet taken
    // Set by the session start while it forwards the parameters with
    // KEST_PAR_BUFFERRPC at -1 (the library's choice): those calls are
    // batched without the user's parameter being written.
    int batch_forced;
    RemoteCompression compression;
    RemoteByteStream stream;
    char error_text[REMOTE_TEXT];      // last error of the command layer or transport
    char transport_error[REMOTE_TEXT];
};

// Makes a connection for env: zeroed record from env's allocator, its lock,
// its compression streams, no reply held.  10001 without memory.
int remote_connection_create(Env *env, RemoteConnection **out);
// Frees what remote_connection_create made and everything the connection
// owns (batches, reply area, held strings, receive buffer, socket); clears
// the pointer.  The transport's handles and the keep-alive thread are the
// session close's to stop first.  A null pointer is ignored.
void remote_connection_free(RemoteConnection **conn);

// Sets up the deflate stream (level 1, zlib format, window 15, memory level
// 8, default strategy) and the inflate stream; 10001 when either fails
// (then neither is kept).
int remote_streams_init(RemoteConnection *conn);
void remote_streams_free(RemoteConnection *conn);

// Frees every block of the reply area; no reply held.
void remote_reply_clear(RemoteConnection *conn);

// Formats the connection's error text (always replaced; texts from a peer
// go in through "%s").
void remote_error_text(RemoteConnection *conn, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Receive buffer.  Appending grows it (to twice its capacity or what is
// needed) through the environment's allocator: 10001 when refused.
int remote_recv_append(RemoteConnection *conn, const void *bytes, size_t n);
// Takes the next message of the receive buffer into the reply area (see
// remote_reply_read); *found 0 when the buffer holds none.  Once every
// message is read the buffer is released.  A malformed message is 10022 and
// discards the rest of the buffer, whose framing is lost.
int remote_recv_next(RemoteConnection *conn, int *found);
void remote_recv_discard(RemoteConnection *conn);

// Byte stream.  Appending copies the bytes into the output block and sends
// it whole each time it reaches 65,536 bytes; a flush sends what it holds.
// Send failures are not reported (the stream has no error channel).
void remote_block_append(RemoteConnection *conn, const void *bytes, size_t n);
void remote_block_flush(RemoteConnection *conn);
// Sends every byte, repeating partial sends: 0, or 1 when a send fails.
int tcp_send_all(TcpSocket *socket, const void *bytes, size_t length);
void tcp_socket_close(TcpSocket **socket);

// The client log: "[client] %.5s : %.*s\n" (label "error", "info " or
// "verb ", at most 1024 characters of the message) through env's log when
// the level is at most env's CSClientLog or the process-wide level; without
// an env ">> [client] ..." on standard output.  Returns the formatted
// length.
int rest_client_log(Env *env, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The process-wide client-log level (0 until set); read and written from any
// thread.
int remote_client_log_level();
void remote_client_log_level_set(int level);

// ------------------------------------------------------ network entry points
//
// Defined by the HTTP transport (src/remote/remote_http*.cpp, built into
// kestrum140 only, with libcurl) and, in kestrum140_light, by the
// fixed-result functions of remote_unavailable.cpp: there opening a session
// and starting a cloud pool return 10024 (ERR_NOT_SUPPORTED), the set-up and
// release do nothing.  The callers turn 10024 into "Remote Services are not
// supported with light library" / "Nimbus Cloud is not supported with light
// library" (remote_unavailable_text).  Code outside remote_http*.cpp reaches
// the network only through functions with such a twin: the light library
// links with every symbol resolved, so a missing twin fails its link.

// Takes a reference on the HTTP library and makes the connection's transfer
// handles with its three time-outs (seconds); installs the transport.
int rest_session_open(RemoteConnection *conn, int connect_timeout, int static_timeout,
                      int dynamic_timeout);
// Releases the connection's transfer handles and its reference.
void rest_session_close(RemoteConnection *conn);
// Starts or joins the environment's cloud pool and waits for its machines.
int rest_cloud_start(Env *env);
// Reference-counted set-up and release of the process-wide HTTP client.
int rest_global_init();
void rest_global_cleanup();
