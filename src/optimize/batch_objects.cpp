// Batch optimization: the submission of a model as a batch of a cluster
// manager, and the batch objects through which a host follows a batch it
// submitted earlier: its attributes refreshed from the manager, retry,
// abort, discard, and its JSON solution downloaded.
//
// The model, parameter and attribute files of a submission go to the
// manager's storage through the gzip upload stream: a writer thread writes
// each file with KSMwrite while the environment routes the file into the
// stream, so nothing touches the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "files/file_types.h"
#include "model/model.h"
#include "optimize/solver_entries.h"
#include "remote/remote_batch.h"
#include "remote/remote_connection.h"
#include "runtime/alloc.h"
#include "runtime/batch_attrs.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/sysinfo.h"
#include "runtime/text.h"
#include "runtime/upload_stream.h"

namespace {

// Marks a live handle: KSMgetbatch writes it, KSMfreebatch clears it, and batch_check refuses a
// handle that does not carry it.
constexpr uint32_t BATCH_MAGIC = 0xbd37403;
// Must cover the four rows that batch_attr_table_bind fills by index, 0 to 3.
constexpr int BATCH_ATTR_ROWS = 4;

// A handle's own copy of the attribute rows, bound to its fields.
struct BatchAttrBinding {
    // Borrowed from the environment; KSMfreebatch frees the binding but not this table.
    const StringTable *names;
    int32_t count;
    // A copy per handle is needed because the value pointers lead into one particular Batch; two
    // handles could not share the rows.
    BatchAttrRow rows[BATCH_ATTR_ROWS];
};

}  // namespace

// The handle must stay at the address it was allocated at: the attribute rows hold addresses of
// its fields, and id_text points to server.id. It is allocated through its own env, so it has to
// be freed before that env is released.
struct Batch {
    uint32_t magic;
    Env *env;  // the batch's own copy of the environment it was made from
    int owns_env;
    const char *id_text;
    const char *error_text;
    BatchAttrBinding *attrs;
    BatchInfo server;
};

namespace {

// The cluster-manager connection of env's session; 10003 without one.
int manager_connection(Env *env, RemoteConnection **out) {
    // The connection hangs on the session's master environment. A copy reaches it through
    // shared.master; an environment without a master is taken as the master itself.
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    RemoteConnection *conn = master->owner.remote_connection;
    *out = conn;
    // A connection with an empty manager name is refused just like no connection at all. *out has
    // been written by then, so callers use it only after a 0 return.
    if (conn == nullptr || conn->service.manager[0] == '\0') {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Batch optimization needs an environment connected to a cluster manager");
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// A failed request: its code with the connection's message on env.
int connection_error(Env *env, RemoteConnection *conn, int rc) {
    // rc passes through unchanged, 0 included, so a request can be wrapped directly in this call.
    // With an empty connection text, the message on env is left as it was.
    if (rc != 0 && conn->error_text[0] != '\0') set_env_error(env, rc, 1, "%s", conn->error_text);
    return rc;
}

int batch_check(Batch *batch) {
    if (batch == nullptr || batch->env == nullptr || batch->magic != BATCH_MAGIC)
        return ERR_INVALID_ARGUMENT;
    return check_env(batch->env);
}

// The request fills a local copy, so a failed one leaves the handle's last known state untouched.
int batch_refresh(Batch *batch) {
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(batch->env, &conn));
    BatchInfo info = batch->server;
    const int rc = rest_batch_get(conn, batch->server.id, &info);
    if (rc != 0) return connection_error(batch->env, conn, rc);
    // The id asked for stays the handle's id.
    std::memcpy(info.id, batch->server.id, sizeof info.id);
    // Assigned in place: the attribute rows point at server.error_code and server.status, so they
    // show the new values without being bound again.
    batch->server = info;
    return 0;
}

int batch_attr_table_bind(Batch *batch) {
    Env *env = batch->env;
    BatchAttrBinding *b =
        static_cast<BatchAttrBinding *>(env_calloc(env, 1, sizeof(BatchAttrBinding)));
    if (b == nullptr) return ERR_OUT_OF_MEMORY;
    b->names = env->shared.batch_attr_name_table;
    b->count = env->shared.num_batch_attrs;
    // The whole row is copied first, so that name, flags and read come from the shared table and
    // only value differs per handle.
    for (int i = 0; i < BATCH_ATTR_ROWS; i++) b->rows[i] = BATCH_ATTR_TABLE[i];
    // The indices rely on the row order of BATCH_ATTR_TABLE. Rows 0 and 3 point straight at an
    // int, while rows 1 and 2 hold the address of a char pointer, because batch_attr_get copies an
    // int for type 1 and a pointer for a string. Reordering the table means changing these four
    // lines with it.
    b->rows[0].value = &batch->server.error_code;
    b->rows[1].value = &batch->error_text;
    b->rows[2].value = &batch->id_text;
    b->rows[3].value = &batch->server.status;
    batch->attrs = b;
    return 0;
}

// The row of name; wanted type -1 skips the type test.  A row of another
// type is returned with 10004.
int batch_attr_lookup(Batch *batch, const char *name, int wanted, const BatchAttrRow **row) {
    Env *env = batch->env;
    *row = nullptr;
    if (name == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "NULL 'attrname' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    char norm[NAME_BUFFER];
    // Only the lookup uses the normalized name; the error messages quote the name as the caller
    // wrote it.
    normalize_name(name, norm);
    const BatchAttrBinding *b = batch->attrs;
    // An environment without a name table takes the same path as an unknown name.
    const int32_t at = b->names != nullptr ? string_table_find(b->names, norm) : -1;
    if (at < 0 || at >= b->count) {
        set_env_error(env, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    *row = &b->rows[at];
    const int type = static_cast<int>((*row)->flags & BATCH_ATTR_TYPE_MASK);
    if (wanted >= 0 && wanted != type) {
        set_env_error(env, ERR_UNKNOWN_ATTRIBUTE, 1, "Requested %s attribute '%s' is of type %s",
                      batch_attr_type_name(wanted), name, batch_attr_type_name(type));
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    return 0;
}

// Type 1 is an int and type 3 a string, and out must point to a matching variable. The name is
// looked up before out is tested, so a wrong name is reported even when out is null too.
int batch_attr_get(Batch *batch, const char *name, int type, void *out) {
    const BatchAttrRow *row = nullptr;
    KSM_TRY(batch_attr_lookup(batch, name, type, &row));
    if (out == nullptr) {
        set_env_error(batch->env, ERR_NULL_ARGUMENT, 1, "NULL 'value' argument suplied");
        return ERR_NULL_ARGUMENT;
    }
    // A row with a read function delivers its value itself; the bound field is used only without
    // one.
    if (row->read != nullptr) return row->read(batch, out);
    if (row->value == nullptr) {
        // A string result is set to null on this failure, whereas an int result keeps what it
        // held.
        if (type == 3) *static_cast<const char **>(out) = nullptr;
        return ERR_INVALID_ARGUMENT;
    }
    // A string is returned as a pointer to text the handle refers to, not as a copy, so the caller
    // must not free it or use it after KSMfreebatch.
    if (type == 1)
        *static_cast<int *>(out) = *static_cast<const int *>(row->value);
    else
        *static_cast<const char **>(out) = *static_cast<const char *const *>(row->value);
    return 0;
}

// Running out of memory keeps its own code; every other zlib failure becomes an invalid argument.
int zlib_error_code(int zrc) { return zrc == Z_MEM_ERROR ? ERR_OUT_OF_MEMORY : ERR_INVALID_ARGUMENT; }

// The results of a batch: available once its status is 5 and it was not
// discarded.
int results_available(Batch *batch) {
    // The state is fetched anew, so a batch that finished since the last KSMupdatebatch counts as
    // finished here. Both download routines read server.store_id only after this call.
    KSM_TRY(batch_refresh(batch));
    if (batch->server.status != 5 || batch->server.discarded != 0) {
        set_env_error(batch->env, ERR_INVALID_ARGUMENT, 1, "Batch optimization results unavailable");
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// The receiver of a JSON solution download: gunzips each chunk into the
// result text, which grows through the environment's allocator.
struct Inflater {
    Env *env;
    z_stream z;
    // Set once zlib has seen the end of the gzip stream; if it is still 0 after the download, the
    // data was cut short.
    int ended;
    // Holds the receiver's own error, since the callback can return nothing but a byte count.
    int rc;
    // Receives the output of one inflate call before it is appended to text; it is reallocated
    // when zlib needs more room.
    unsigned char *work;
    size_t work_size;
    // Null until the first bytes arrive, and from then on ended by a zero that length does not
    // count.
    char *text;
    size_t length;
    size_t capacity;
};

int inflater_append(Inflater *in, const unsigned char *bytes, size_t n) {
    // The extra 1 is for the closing zero. Doubling keeps the total copying proportional to the
    // text. With nothing stored, 5000 bytes raise grown from 0 to 4096 and then to 5001; 100 bytes
    // more need 5101, so the capacity doubles to 10002.
    if (in->length + n + 1 > in->capacity) {
        size_t grown = 2 * in->capacity;
        if (grown < 4096) grown = 4096;
        if (grown < in->length + n + 1) grown = in->length + n + 1;
        // The result goes into a separate pointer: when the reallocation fails, in->text still
        // owns the old block and the caller's cleanup frees it.
        char *next = static_cast<char *>(env_realloc(in->env, in->text, grown));
        if (next == nullptr) return ERR_OUT_OF_MEMORY;
        in->text = next;
        in->capacity = grown;
    }
    std::memcpy(in->text + in->length, bytes, n);
    in->length += n;
    in->text[in->length] = '\0';
    return 0;
}

// Inflates what z holds with flush; 0, or an error code.
int inflater_run(Inflater *in, int flush) {
    for (;;) {
        in->z.next_out = in->work;
        in->z.avail_out = static_cast<uInt>(in->work_size);
        const int zrc = inflate(&in->z, flush);
        const size_t made = in->work_size - in->z.avail_out;
        // Output is saved before the return code is examined, because the call that reports
        // Z_STREAM_END can also deliver the last bytes.
        if (made > 0) KSM_TRY(inflater_append(in, in->work, made));
        if (zrc == Z_STREAM_END) {
            in->ended = 1;
            return 0;
        }
        // For zlib this is not a fatal error, and the stream can go on once it has more input or
        // more room.
        if (zrc == Z_BUF_ERROR) {
            // No progress: the input is used up, or the output buffer was
            // too small for what zlib must write at once.
            if (in->z.avail_in == 0 || made > 0) return 0;
            // Bounds the size before it is doubled, so that the multiplication cannot wrap around.
            if (in->work_size >= (size_t(1) << 62)) return ERR_OUT_OF_MEMORY;
            unsigned char *next =
                static_cast<unsigned char *>(env_realloc(in->env, in->work, 2 * in->work_size));
            if (next == nullptr) return ERR_OUT_OF_MEMORY;
            in->work = next;
            in->work_size *= 2;
            continue;
        }
        if (zrc != Z_OK) return ERR_INVALID_ARGUMENT;
        // Used-up input alone is not enough to stop: a completely filled output buffer may mean
        // that zlib still holds data. If all 65536 bytes were written, avail_out is 0 and the loop
        // runs again; should nothing be left, that round ends through Z_BUF_ERROR with no input.
        if (in->z.avail_in == 0 && in->z.avail_out != 0) return 0;
    }
}

// Returns the number of bytes accepted: n when the chunk was taken whole, otherwise 0.
size_t inflater_receive(char *data, size_t size, size_t count, void *state) {
    Inflater *in = static_cast<Inflater *>(state);
    const size_t n = size * count;
    if (in->ended) return 0;  // bytes past the end of the gzip stream
    in->z.next_in = reinterpret_cast<unsigned char *>(data);
    in->z.avail_in = static_cast<uInt>(n);
    const int rc = inflater_run(in, Z_SYNC_FLUSH);
    if (rc != 0) {
        // Kept here so that KSMgetbatchjsonsolution can report the real cause, such as lack of
        // memory, ahead of the download's own code.
        in->rc = rc;
        return 0;
    }
    // Input is left over only when the gzip stream ended inside this chunk. If the end comes after
    // 990 of 1000 bytes, 10 remain and the chunk is refused.
    return in->z.avail_in == 0 ? n : 0;
}

// A new file beside filename (its name in temp, cap bytes), created as the
// file writers create theirs, with the mode the process's file creation
// mask leaves, and never over an existing file.  The descriptor, or -1.
int open_beside(const char *filename, char *temp, size_t cap) {
    // Shared by all threads of the process, so two simultaneous calls get different numbers; the
    // process id in the name separates processes.
    static std::atomic<unsigned> next{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        const unsigned k = next.fetch_add(1, std::memory_order_relaxed);
        std::snprintf(temp, cap, "%s.part%ld.%u", filename, static_cast<long>(getpid()), k);
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another attempt. Any other failure, such as a missing
        // directory, would recur with the next number and is returned at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

size_t file_receive(char *data, size_t size, size_t count, void *state) {
    // fwrite counts items, and the product turns that into bytes, the same measure
    // inflater_receive returns.
    return std::fwrite(data, size, count, static_cast<FILE *>(state)) * size;
}

// The base name of a batch's files: the model's name reduced to letters,
// digits, '_' and '-', at most 492 characters; "model" when nothing is left.
void upload_base_name(Model *model, char *out) {
    char *name = nullptr;
    size_t k = 0;
    // A model whose name cannot be read is treated like one without a name. The name "my model.v2"
    // becomes "mymodelv2".
    if (KSMgetstrattr(model, "ModelName", &name) == 0 && name != nullptr) {
        for (const char *p = name; *p != '\0' && k < 492; p++) {
            const char c = *p;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-')
                out[k++] = c;
        }
    }
    // out must have room for 493 characters. The limit of 492 leaves space for the endings: with
    // ".attr" and ".gz" the name has 500 characters and fits the 512 of batch_upload_file.
    out[k] = '\0';
    if (k == 0) std::snprintf(out, 8, "model");
}

// Has the signature the upload stream expects of its writer; one function serves all three files,
// as only the name differs.
int write_model_file(void *model, const char *name) {
    return KSMwrite(static_cast<Model *>(model), name);
}

// Sends one file in a fixed order: name it on the stream, create the stored object, upload into
// it, then attach it to the batch. The attachment comes last, so a file whose transfer failed is
// not attached.
int batch_upload_file(Env *env, RemoteConnection *conn, UploadStream *stream,
                      const char *batch_id, const char *base, const char *ext) {
    char folder[600], name[512];
    std::snprintf(folder, sizeof folder, "batches/%s", batch_id);
    const int n = std::snprintf(name, sizeof name, "%s%s", base, ext);
    // The 3 reserves room for the ".gz" appended below; the test with >= also leaves a place for
    // the closing zero.
    if (n < 0 || n + 3 >= static_cast<int>(sizeof name)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "path name for upload file too long");
        return ERR_INVALID_ARGUMENT;
    }
    // The stream gets the name without ".gz", while the stored object is named with it because the
    // stream's bytes are compressed.
    KSM_TRY(upload_stream_set_file(stream, name));
    std::strcat(name, ".gz");
    char store_id[BATCH_TEXT];
    KSM_TRY(connection_error(env, conn, rest_object_create(conn, folder, name, store_id)));
    const int rc = rest_object_upload(conn, store_id, stream, upload_stream_read);
    // A writer that failed ends its upload early, which the manager may
    // still accept: the stream's own error decides.
    KSM_TRY(upload_stream_error(stream));
    KSM_TRY(connection_error(env, conn, rc));
    return connection_error(env, conn, rest_batch_attach(conn, batch_id, name, store_id));
}

}  // namespace

// batchid must hold BATCH_TEXT characters. It is emptied once the model has passed its check and
// receives the id only after everything succeeded, so any later failure leaves it empty.
int batch_submit(Model *model, char *batchid) {
    KSM_TRY(KSMcheckmodel(model));
    batchid[0] = '\0';
    Env *env = model->env;
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(env, &conn));
    char host[SYSINFO_BUFFER];
    KSMgethostname(host);
    const char *results[] = {"solution.json.gz"};
    BatchSpec spec{};
    spec.priority = env->pv.CSPriority;
    spec.host_name = host;
    spec.app_name = env->pv.CSAppName;
    spec.pid = static_cast<int>(getpid());
    spec.group = env->pv.CSGroup;
    spec.api_type = env->context.api_type;
    spec.thread_limit = env->pv.ThreadLimit;
    spec.result_count = 1;
    spec.result_files = results;
    char id[BATCH_TEXT];
    // Up to this point nothing exists on the manager and a plain return is enough; after it, every
    // failure has to go through cleanup so that the batch is discarded.
    KSM_TRY(connection_error(env, conn, rest_batch_create(conn, &spec, id)));

    static const char *const extensions[] = {".mps", ".prm", ".attr"};
    char base[512];
    upload_base_name(model, base);
    UploadStream *stream = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(upload_stream_create(env, model, write_model_file, &stream));
    // From here until cleanup, files written through this environment go into the stream instead
    // of to disk.
    env->shared.upload_stream = stream;
    for (const char *ext : extensions)
        KSM_TRY_GOTO(batch_upload_file(env, conn, stream, id, base, ext));
    // Started only when all three files are attached. The final 0 marks a first start;
    // KSMretrybatch passes 1.
    KSM_TRY_GOTO(connection_error(env, conn, rest_batch_process(conn, id, 0)));
cleanup:
    // Reset before the stream is freed, so that the environment does not keep a pointer to
    // released memory. Success passes through here as well.
    env->shared.upload_stream = nullptr;
    upload_stream_free(env, &stream);
    if (rc != 0) {
        // The batch goes away with what it holds; the first failure stands.
        rest_batch_discard(conn, id);
        return rc;
    }
    std::snprintf(batchid, BATCH_TEXT, "%s", id);
    return 0;
}

extern "C" {

// Asks the manager for the batch before allocating anything, so an unknown id costs no cleanup. On
// success the caller owns *batchP and releases it with KSMfreebatch; on failure it is null, unless
// batchP itself was null.
KSM_API int KSMgetbatch(KSMenv *env, const char *batchID, KSMbatch **batchP) {
    if (batchP == nullptr) return ERR_INVALID_ARGUMENT;
    *batchP = nullptr;
    if (batchID == nullptr || batchID[0] == '\0' || std::strlen(batchID) > 512)
        return ERR_INVALID_ARGUMENT;
    KSM_TRY(check_env(env));
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(env, &conn));
    // Zeroed, so a reply that sets no status leaves 0, which the range test below rejects.
    BatchInfo info{};
    std::snprintf(info.id, sizeof info.id, "%s", batchID);
    int rc = rest_batch_get(conn, batchID, &info);
    if (rc != 0) return connection_error(env, conn, rc);
    if (info.status < 1 || info.status > 5) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "batchID %s, not found in server, status %d",
                      batchID, info.status);
        return ERR_INVALID_ARGUMENT;
    }
    Env *copy = nullptr;
    // With its own copy, the handle reports later errors on that copy, which KSMgetbatchenv
    // returns, and not on the caller's environment.
    KSM_TRY(env_copy(env, &copy, 1));
    Batch *batch = static_cast<Batch *>(env_calloc(copy, 1, sizeof(Batch)));
    if (batch == nullptr) {
        env_release(&copy);
        return ERR_OUT_OF_MEMORY;
    }
    batch->magic = BATCH_MAGIC;
    batch->env = copy;
    batch->owns_env = 1;
    batch->server = info;
    // Written again after the assignment, as the reply may have put another id into info.
    std::snprintf(batch->server.id, sizeof batch->server.id, "%s", batchID);
    // Taken from the handle's own server record, not from the local info, which ends with this
    // call.
    batch->id_text = batch->server.id;
    batch->error_text = batch->server.error_message;
    rc = batch_attr_table_bind(batch);
    // Undone in reverse order: the handle lives in memory of copy and must be freed while copy
    // still exists.
    if (rc != 0) {
        batch->magic = 0;
        env_free(copy, batch);
        env_release(&copy);
        return rc;
    }
    *batchP = batch;
    return 0;
}

KSM_API int KSMfreebatch(KSMbatch *batch) {
    if (batch == nullptr) return 0;
    if (batch->magic != BATCH_MAGIC || batch->env == nullptr) return ERR_INVALID_ARGUMENT;
    // env and owns_env are saved in locals because the batch is freed before the environment it
    // was allocated from.
    Env *env = batch->env;
    const int owns = batch->owns_env;
    batch->magic = 0;
    env_free(env, batch->attrs);
    env_free(env, batch);
    if (owns) env_release(&env);
    return 0;
}

// The environment stays the handle's property and ends with KSMfreebatch, so the caller must not
// free it.
KSM_API KSMenv *KSMgetbatchenv(KSMbatch *batch) {
    if (batch == nullptr || batch->magic != BATCH_MAGIC) return nullptr;
    return batch->env;
}

KSM_API int KSMupdatebatch(KSMbatch *batch) {
    KSM_TRY(batch_check(batch));
    return batch_refresh(batch);
}

// Only sends the request. The handle's status attribute keeps its old value until KSMupdatebatch
// or a solution download refreshes it; the same holds for abort and discard.
KSM_API int KSMretrybatch(KSMbatch *batch) {
    KSM_TRY(batch_check(batch));
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(batch->env, &conn));
    return connection_error(batch->env, conn, rest_batch_process(conn, batch->server.id, 1));
}

KSM_API int KSMabortbatch(KSMbatch *batch) {
    KSM_TRY(batch_check(batch));
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(batch->env, &conn));
    return connection_error(batch->env, conn, rest_batch_abort(conn, batch->server.id));
}

// Removes the batch on the manager only; the local handle remains and still needs KSMfreebatch.
KSM_API int KSMdiscardbatch(KSMbatch *batch) {
    KSM_TRY(batch_check(batch));
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(batch->env, &conn));
    return connection_error(batch->env, conn, rest_batch_discard(conn, batch->server.id));
}

KSM_API int KSMgetbatchintattr(KSMbatch *batch, const char *attrname, int *valueP) {
    KSM_TRY(batch_check(batch));
    const int rc = batch_attr_get(batch, attrname, 1, valueP);
    set_default_error_message(batch->env, rc);
    return rc;
}

KSM_API int KSMgetbatchstrattr(KSMbatch *batch, const char *attrname, char **valueP) {
    KSM_TRY(batch_check(batch));
    const int rc = batch_attr_get(batch, attrname, 3, valueP);
    set_default_error_message(batch->env, rc);
    return rc;
}

KSM_API int KSMgetbatchattrinfo(KSMbatch *batch, const char *attrname, int *datatypeP,
                                int *settableP) {
    KSM_TRY(batch_check(batch));
    const BatchAttrRow *row = nullptr;
    const int rc = batch_attr_lookup(batch, attrname, -1, &row);
    if (rc == 0) {
        // Either output may be null when the caller does not want it, and neither is written when
        // the lookup fails.
        if (datatypeP != nullptr) *datatypeP = static_cast<int>(row->flags & BATCH_ATTR_TYPE_MASK);
        // Bit 4 of the flags says whether the attribute can be set: flags of 16 give 1, flags of
        // 15 give 0.
        if (settableP != nullptr) *settableP = static_cast<int>((row->flags >> 4) & 1);
    }
    set_default_error_message(batch->env, rc);
    return rc;
}

KSM_API int KSMgetbatchattrflags(KSMbatch *batch, const char *attrname, unsigned int *flagsP) {
    KSM_TRY(batch_check(batch));
    // Stays the result only when flagsP is null; otherwise the lookup decides, and *flagsP is 0
    // after a failure.
    int rc = ERR_INVALID_ARGUMENT;
    if (flagsP != nullptr) {
        *flagsP = 0;
        const BatchAttrRow *row = nullptr;
        rc = batch_attr_lookup(batch, attrname, -1, &row);
        if (rc == 0) *flagsP = row->flags;
    }
    set_default_error_message(batch->env, rc);
    return rc;
}

// Needs no batch, since the names come from the static table. n runs from 0 to
// KSMgetnumbatchattributes minus 1.
KSM_API int KSMgetbatchattrname(KSMenv *env, int n, const char **attrnameP) {
    KSM_TRY(check_env(env));
    if (attrnameP == nullptr) return ERR_NULL_ARGUMENT;
    *attrnameP = nullptr;
    if (n < 0 || n >= env->shared.num_batch_attrs) return ERR_INVALID_ARGUMENT;
    *attrnameP = BATCH_ATTR_TABLE[n].name;
    return 0;
}

KSM_API int KSMgetnumbatchattributes(KSMenv *env) {
    // The return value is the count itself, so -1 stands for a bad environment in place of an
    // error code.
    if (check_env(env) != 0) return -1;
    return env->shared.num_batch_attrs;
}

KSM_API int KSMgetbatchjsonsolution(KSMbatch *batch, char **jsonsolP) {
    KSM_TRY(batch_check(batch));
    if (jsonsolP == nullptr) return ERR_INVALID_ARGUMENT;
    *jsonsolP = nullptr;
    Env *env = batch->env;
    Inflater in{};
    in.env = env;
    // zlib's internal state also comes from the environment's allocator.
    in.z.zalloc = env_zalloc;
    in.z.zfree = env_zfree;
    in.z.opaque = env;
    // For zlib, 31 is 15 + 16: the largest window, with a gzip header and trailer required.
    int zrc = inflateInit2(&in.z, 31);
    // A direct return is right here, as a failed initialization leaves nothing for cleanup to
    // release.
    if (zrc != Z_OK) return zlib_error_code(zrc);
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(results_available(batch));
    KSM_TRY_GOTO(manager_connection(env, &conn));
    in.work_size = 65536;
    in.work = static_cast<unsigned char *>(env_malloc(env, in.work_size));
    if (in.work == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    rc = rest_object_download(conn, batch->server.store_id, &in, inflater_receive);
    // The receiver's error goes first: when it refuses a chunk, the download's own code would
    // describe only the broken transfer.
    KSM_TRY_GOTO(in.rc != 0 ? in.rc : connection_error(env, conn, rc));
    // One last call without input lets zlib finish what it still holds. A truncated stream runs
    // out of input there, ended stays 0, and the partial text is not handed out.
    if (!in.ended) {
        in.z.next_in = nullptr;
        in.z.avail_in = 0;
        KSM_TRY_GOTO(inflater_run(&in, Z_FINISH));
        if (!in.ended) {
            set_env_error(env, ERR_CSWORKER, 1, "gzip stream did not properly end");
            KSM_TRY_GOTO(ERR_CSWORKER);
        }
    }
cleanup:
    inflateEnd(&in.z);
    env_free(env, in.work);
    if (rc == 0) {
        // Handed out from the C heap: the caller releases it with KSMfree.
        char *out = static_cast<char *>(std::malloc(in.length + 1));
        if (out == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
        } else {
            // in.text is null when the stream held no data; the caller then gets an empty string.
            if (in.length > 0) std::memcpy(out, in.text, in.length);
            out[in.length] = '\0';
            *jsonsolP = out;
        }
    }
    env_free(env, in.text);
    return rc;
}

KSM_API int KSMwritebatchjsonsolution(KSMbatch *batch, const char *filename) {
    KSM_TRY(batch_check(batch));
    Env *env = batch->env;
    if (filename == nullptr || filename[0] == '\0') return ERR_INVALID_ARGUMENT;
    const size_t n = std::strlen(filename);
    int json = 0;
    // n > 3 demands at least one character before ".gz". For "sol.json.gz", n is 11: 9 bytes are
    // allocated, 8 are copied, and the file type test sees "sol.json".
    if (n > 3 && std::strcmp(filename + n - 3, ".gz") == 0) {
        char *plain = static_cast<char *>(env_malloc(env, n - 2));
        if (plain == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(plain, filename, n - 3);
        plain[n - 3] = '\0';
        json = KSMfiletype(plain) == FILE_TYPE_JSON;
        env_free(env, plain);
    }
    if (!json) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Can only write into a gzip-compressed JSON file, with an extension "
                      "\".json.gz\"");
        return ERR_INVALID_ARGUMENT;
    }
    // Availability first, and the bytes into a file beside the target that
    // replaces it only once the transfer is complete: an existing file keeps
    // its content when no result can be had.
    KSM_TRY(results_available(batch));
    RemoteConnection *conn = nullptr;
    KSM_TRY(manager_connection(env, &conn));
    // The ending added by open_beside needs at most 27 bytes with a 32-bit process id: ".part", 10
    // digits, a dot, 10 digits and the closing zero.
    char *temp = static_cast<char *>(env_malloc(env, n + 40));
    if (temp == nullptr) return ERR_OUT_OF_MEMORY;
    const int fd = open_beside(filename, temp, n + 40);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        set_env_error(env, ERR_FILE_WRITE, 1, "Could not open '%s' file to write", filename);
        env_free(env, temp);
        return ERR_FILE_WRITE;
    }
    // The bytes are stored as they arrive, still compressed, which is why the name must end in
    // ".json.gz". Unlike KSMgetbatchjsonsolution, nothing here checks the gzip stream.
    int rc = connection_error(env, conn,
                              rest_object_download(conn, batch->server.store_id, file,
                                                   file_receive));
    // fclose is the first operand, so the file is closed after a failed download too. It also
    // writes out buffered data, so a full disk may show up only here; an earlier error keeps its
    // code.
    if (std::fclose(file) != 0 && rc == 0) {
        set_env_error(env, ERR_FILE_WRITE, 1, "Could not open '%s' file to write", filename);
        rc = ERR_FILE_WRITE;
    }
    // The temporary file lies in the target's directory, so the rename stays within one file
    // system and readers see either the old file or the complete new one.
    if (rc == 0 && std::rename(temp, filename) != 0) {
        set_env_error(env, ERR_FILE_WRITE, 1, "Could not open '%s' file to write", filename);
        rc = ERR_FILE_WRITE;
    }
    // After a failed transfer, close or rename, the partial file is removed and the target keeps
    // its content.
    if (rc != 0) std::remove(temp);
    env_free(env, temp);
    return rc;
}

}  // extern "C"
