// The attribute operations of a remote model: one value (routine 13), the
// elements of an array attribute (routine 14), a list of attributes for
// the cache (routine 73), its availability (32), the values of a data file
// (83 to 85) and of a basis file (38), and the model file the server
// writes (10).
#include "remote/remote_ops.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/pending.h"
#include "remote/remote_cache.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_http.h"
#include "remote/remote_model.h"
#include "remote/remote_query.h"
#include "remote/remote_run.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

enum {
    ROUTINE_WRITE = 10,
    ROUTINE_ATTR_AVAILABLE = 32,
    ROUTINE_ATTR_GET = 13,
    ROUTINE_ATTR_GET_ARRAY = 14,
    ROUTINE_ATTR_FETCH_LIST = 73,
    ROUTINE_SEND_BASIS = 38,
    ROUTINE_FILE_INTS = 83,
    ROUTINE_FILE_DOUBLES = 84,
    ROUTINE_FILE_TEXTS = 85,
};

// The reply code of one value of an attribute of the given data type.
int scalar_code(int type) {
    switch (type) {
    case ATTR_TYPE_CHAR: return ARG_CHAR;
    case ATTR_TYPE_INT: return ARG_INT;
    case ATTR_TYPE_DOUBLE: return ARG_DOUBLE;
    default: return ARG_STRING;
    }
}

// 10022 unless reply argument k is a text block (ARG_STRING or ARG_BYTES).
int check_text_arg(RemoteConnection *conn, int k) {
    const int t = conn->reply.type[k];
    if (conn->reply.nargs > k && (t == ARG_STRING || t == ARG_BYTES)) return 0;
    remote_error_text(conn, "Unrecognized response, reply %d is not a text", k);
    return ERR_NETWORK;
}

// The status word of the reply held, after checking that it has at least
// two arguments and a status.
int reply_status(RemoteConnection *conn) {
    const RemoteReplyShape shape[1] = {{ARG_INT, 1}};
    KSM_TRY(remote_reply_check(conn, 1, shape));
    return *static_cast<const int32_t *>(conn->reply.data[0]);
}

}  // namespace

int remote_unpack_texts(RemoteConnection *conn, const char *block, uint64_t size, int64_t count,
                        const char **out) {
    // Count the texts first: nothing is written for a block of the wrong
    // shape.
    int64_t texts = 0;
    for (uint64_t i = 0; i < size; i++)
        if (block[i] == '\0') texts++;
    if (texts != count || (size > 0 && block[size - 1] != '\0')) {
        remote_error_text(conn, "Unrecognized response, %lld texts where %lld were asked",
                          static_cast<long long>(texts), static_cast<long long>(count));
        return ERR_NETWORK;
    }
    uint64_t pos = 0;
    for (int64_t k = 0; k < count; k++) {
        const char *text = block + pos;
        out[k] = text[0] != '\0' ? text : nullptr;
        pos += std::strlen(text) + 1;
    }
    return 0;
}

void remote_hold_reply_text(RemoteConnection *conn, int k) {
    RemoteReply &reply = conn->reply;
    if (reply.held_strings != nullptr) env_free(conn->env, reply.held_strings);
    reply.held_strings = static_cast<char *>(reply.data[k]);
    reply.held_size = static_cast<uint64_t>(reply.count[k]);
    reply.data[k] = nullptr;
    reply.count[k] = 0;
}

// The text of a string attribute in reply argument 1, held by the
// connection and its pointer put in *out: 10022 for a text not closed.
static int copy_reply_text(RemoteConnection *conn, const char *name, void *out) {
    KSM_TRY(check_text_arg(conn, 1));
    const char *block = static_cast<const char *>(conn->reply.data[1]);
    const int64_t n = conn->reply.count[1];
    if (n < 1 || block == nullptr || std::memchr(block, '\0', size_t(n)) == nullptr) {
        remote_error_text(conn, "Unrecognized response, the text of '%s' is not closed", name);
        return ERR_NETWORK;
    }
    remote_hold_reply_text(conn, 1);
    *static_cast<const char **>(out) = conn->reply.held_strings;
    return 0;
}

int remote_attr_get(Model *model, int type, const char *name, void *out) {
    Env *env = model->env;
    // No command may interleave with a busy run's messages: the running
    // model's Status is the run's to answer (in progress), everything else
    // is refused until the run's end.
    if (remote_busy(env)) {
        if (remote_run_busy_for(model) && type == ATTR_TYPE_INT &&
            KSMissamestring(name, "Status", 0)) {
            *static_cast<int *>(out) = KSM_INPROGRESS;
            return 0;
        }
        return ERR_IN_PROGRESS;
    }
    const int32_t type_word = type;
    const RemoteArg text{ARG_STRING, int64_t(std::strlen(name)) + 1, name};
    return remote_query(
        model, ROUTINE_ATTR_GET, 2, {remote_int_arg(&type_word), text},
        [&](RemoteConnection *conn) -> int {
            KSM_TRY(reply_status(conn));
            if (type == ATTR_TYPE_STRING) return copy_reply_text(conn, name, out);
            const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {scalar_code(type), 1}};
            KSM_TRY(remote_reply_check(conn, 2, shape));
            std::memcpy(out, conn->reply.data[1], remote_arg_size(scalar_code(type), 1));
            return 0;
        });
}

int remote_attr_get_array(Model *model, int type, const char *name, int start, int count,
                          const int *list, void *out) {
    const int32_t words[3] = {type, start, count};
    const RemoteArg text{ARG_STRING, int64_t(std::strlen(name)) + 1, name};
    const RemoteArg given{ARG_INT_ARRAY, list != nullptr ? count : 0, list};
    return remote_query(
        model, ROUTINE_ATTR_GET_ARRAY, 2,
        {remote_int_arg(&words[0]), text, remote_int_arg(&words[1]), remote_int_arg(&words[2]),
         given},
        [&](RemoteConnection *conn) -> int {
            KSM_TRY(reply_status(conn));
            if (type == ATTR_TYPE_STRING) {
                KSM_TRY(check_text_arg(conn, 1));
                KSM_TRY(remote_unpack_texts(conn, static_cast<const char *>(conn->reply.data[1]),
                                            uint64_t(conn->reply.count[1]), count,
                                            static_cast<const char **>(out)));
                // The pointers lead into the block, which the connection keeps.
                remote_hold_reply_text(conn, 1);
                return 0;
            }
            // The reply must hold exactly the pair that was asked: its type
            // and its element count; nothing is copied otherwise.
            const int code = type + ARG_BYTES;
            if (remote_arg_check(code, count) != 0) {
                remote_error_text(conn, "Invalid attribute request '%s'", name);
                return ERR_NETWORK;
            }
            const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {code, count}};
            KSM_TRY(remote_reply_check(conn, 2, shape));
            if (count > 0) std::memcpy(out, conn->reply.data[1], remote_arg_size(code, count));
            return 0;
        });
}

int remote_attr_fetch_list(Model *model, int n, const int32_t *slots) {
    Env *env = model->env;
    const int32_t count = n;
    const RemoteArg list{ARG_INT_ARRAY, n, slots};
    auto body = [&](RemoteConnection *conn, const RemoteArgs *args) -> int {
        KSM_TRY(remote_call(conn, ROUTINE_ATTR_FETCH_LIST, nullptr, args));
        for (int i = 0; i < n; i++) {
            KSM_TRY(remote_receive(conn, 2, -1));
            const int status = reply_status(conn);
            if (status == ERR_NETWORK) return status;
            const AttrSlot *slot = attr_slot_at(model, slots[i]);
            if (status != 0) {
                // The server's answer for this attribute (not available,
                // say) is cached as well; the list goes on.
                void *none = nullptr;
                attr_cache_store(model, slot, status, &none);
                continue;
            }
            int64_t elements = 0;
            const size_t bytes = attr_cache_size(model, slot, &elements);
            void *buffer = nullptr;
            if (slot->type == ATTR_TYPE_STRING) {
                // A string array's texts come through the held string result.
                KSM_TRY(check_text_arg(conn, 1));
                remote_hold_reply_text(conn, 1);
            } else {
                const int code = slot->kind == ATTR_KIND_MODEL ? scalar_code(slot->type)
                                                              : slot->type + ARG_BYTES;
                const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {code, elements}};
                KSM_TRY(remote_reply_check(conn, 2, shape));
                if (bytes > 0) {
                    buffer = env_malloc(env, bytes);
                    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
                    std::memcpy(buffer, conn->reply.data[1], bytes);
                }
            }
            const int rc = attr_cache_store(model, slot, 0, &buffer);
            env_free(env, buffer);
            KSM_TRY(rc);
        }
        return 0;
    };
    return remote_model_op(model, {remote_int_arg(&count), list}, body);
}

int remote_write(Model *model, const char *file_name) {
    const RemoteArg name{ARG_STRING, int64_t(std::strlen(file_name)) + 1, file_name};
    auto body = [&](RemoteConnection *conn, const RemoteArgs *args) -> int {
        KSM_TRY(remote_call_reply(conn, ROUTINE_WRITE, nullptr, args));
        // The server writes the file into the stream; its final reply follows.
        KSM_TRY(rest_worker_stream(conn, file_name));
        KSM_TRY(remote_receive(conn, 1, -1));
        return reply_status(conn);
    };
    return remote_model_op(model, {name}, body);
}

int remote_attr_available(Model *model, const char *name) {
    Env *env = model->env;
    if (name == nullptr || remote_busy(env)) return 0;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return 0;
    remote_lock(conn);
    RemoteArgs args{};
    int answer = 0;
    if (remote_args_add(&args, ARG_INT, 1, &model->remote_id) == 0 &&
        remote_args_add(&args, ARG_STRING, int64_t(std::strlen(name)) + 1, name) == 0 &&
        remote_call_expect(conn, ROUTINE_ATTR_AVAILABLE, nullptr, 1, &args, 0, nullptr) == 0) {
        const RemoteReplyShape shape[1] = {{ARG_INT, 1}};
        if (remote_reply_check(conn, 1, shape) == 0)
            answer = *static_cast<const int32_t *>(conn->reply.data[0]) != 0;
    }
    remote_unlock(conn);
    return answer;
}

int remote_send_file_data(Model *model, const char *attr_name, int kind, int type, int count,
                          const char *const *names, const void *values) {
    Env *env = model->env;
    if (remote_busy(env->shared.master != nullptr ? env->shared.master : env))
        return ERR_IN_PROGRESS;
    // The update that follows the read refreshes the model's record.
    KSM_TRY(pending_update_ensure(model));
    char *packed_names = nullptr;
    char *packed_texts = nullptr;
    uint64_t names_size = 0, texts_size = 0;
    int rc = 0;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    remote_lock(conn);
    RemoteArgs args{};
    int routine = ROUTINE_FILE_TEXTS;
    KSM_TRY_GOTO(pack_strings(env, count, names, &names_size, &packed_names));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(attr_name)) + 1, attr_name));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &kind));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &count));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(names_size), packed_names));
    if (type == ATTR_TYPE_INT) {
        routine = ROUTINE_FILE_INTS;
        KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(count) * 4, values));
    } else if (type == ATTR_TYPE_DOUBLE) {
        routine = ROUTINE_FILE_DOUBLES;
        KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(count) * 8, values));
    } else {
        KSM_TRY_GOTO(pack_strings(env, count, static_cast<const char *const *>(values),
                                  &texts_size, &packed_texts));
        KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(texts_size), packed_texts));
    }
    rc = remote_call_reply(conn, routine, nullptr, &args);
cleanup:
    // No error report: the reader's own message follows a failure.
    remote_unlock(conn);
    env_free(env, packed_names);
    env_free(env, packed_texts);
    return rc;
}

int remote_send_basis(Model *model, int count, const int32_t *codes, const char *first,
                      size_t first_size, const char *second, size_t second_size) {
    Env *env = model->env;
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    RemoteArgs args{};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &count));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT_ARRAY, count, count > 0 ? codes : nullptr));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(first_size), first));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &count));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_BYTES, int64_t(second_size), second));
    rc = remote_call_reply(conn, ROUTINE_SEND_BASIS, nullptr, &args);
cleanup:
    // No error report: the reader's own message follows a failure.
    remote_unlock(conn);
    return rc;
}
