// The texts of batch requests and the reading of a batch status reply; the
// requests themselves are in remote_http_batch.cpp.
#include "remote/remote_batch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/json_access.h"

namespace {

// Writes the JSON text of a batch request into a fixed buffer and reads a JSON status reply into a
// BatchInfo. batch_spec_build appends one member after another, escaping free text first, and
// stops with an error text when something does not fit. json_batch_parse clears the result fields,
// tokenizes the reply and lets json_batch_walk descend through the flat token array. The walk
// builds a dotted path for each value, which the two store functions compare with the paths they
// know; other paths are ignored.
constexpr size_t SPEC_BUFFER = 10240;

// text JSON-escaped into out (capacity bytes); 10003 when it does not fit.
int escape_into(const char *text, char *out, size_t capacity) {
    return json_escape(text != nullptr ? text : "", out, capacity);
}

// A null or empty value leaves the member out altogether. The text added starts with a comma, so
// the body must already hold a first member. When the value is too long to escape, the error text
// shows its escaped length.
int append_text(char *body, char *error_text, const char *what, const char *name,
                const char *value, char *scratch) {
    if (value == nullptr || value[0] == '\0') return 0;
    if (escape_into(value, scratch, SPEC_BUFFER) != 0) {
        std::snprintf(error_text, REST_TEXT, "%s (%d)", what,
                      static_cast<int>(json_escaped_length(value)));
        return ERR_INVALID_ARGUMENT;
    }
    return text_appendf(body, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"", name, scratch);
}

// One member of a batch status reply, by its dotted path.
void batch_store_string(BatchInfo *info, const char *path, const char *text, int length,
                        int *failed) {
    char *slot = nullptr;
    if (std::strcmp(path, "errorMsg") == 0) slot = info->error_message;
    else if (std::strcmp(path, "jobs.jobId") == 0) slot = info->job_id;
    else if (std::strcmp(path, "jobs.output.storeId") == 0) slot = info->store_id;
    else if (std::strcmp(path, "id") == 0) slot = info->id;
    // Unknown paths leave before the length test, so a long string elsewhere in the reply does no
    // harm; one that belongs in a slot makes the whole parse fail instead of being cut.
    if (slot == nullptr) return;
    if (length >= BATCH_TEXT) {
        *failed = 1;
        return;
    }
    char raw[BATCH_TEXT];
    std::memcpy(raw, text, static_cast<size_t>(length));
    raw[length] = '\0';
    json_unescape(raw, slot);
}

void batch_store_primitive(BatchInfo *info, const char *path, const char *text, int length) {
    char raw[64];
    // The token is not terminated inside the reply, so it is copied, cut to 63 characters to leave
    // room for the terminator.
    const int n = length < 63 ? length : 63;
    std::memcpy(raw, text, static_cast<size_t>(n));
    raw[n] = '\0';
    if (std::strcmp(path, "status") == 0) info->status = std::atoi(raw);
    else if (std::strcmp(path, "errorCode") == 0) info->error_code = std::atoi(raw);
    else if (std::strcmp(path, "discarded") == 0) info->discarded = std::strcmp(raw, "true") == 0;
}

// Walks the token at t with its path; the number of tokens it spans, or -1.
int json_batch_walk(const char *reply, const JsonToken *tokens, int t, int remaining,
                    const char *path, BatchInfo *info) {
    // The return value tells the caller how far to advance. {"id":"a"} spans 3 tokens: the object,
    // the key and the string. remaining keeps a malformed size from running past the array.
    if (remaining <= 0) return -1;
    const JsonToken &tok = tokens[t];
    if (tok.type == JSON_OBJECT) {
        int used = 1;
        for (int m = 0; m < tok.size; m++) {
            if (used >= remaining) return -1;
            const JsonToken &key = tokens[t + used];
            char child[BATCH_TEXT];
            const int klen = key.end - key.start;
            // Keys at the top level stand alone and deeper ones are joined by dots, which gives
            // paths such as jobs.output.storeId. A path that would be cut is an error, since it
            // could match the wrong member.
            const int n = path[0] == '\0'
                              ? std::snprintf(child, sizeof child, "%.*s", klen, reply + key.start)
                              : std::snprintf(child, sizeof child, "%s.%.*s", path, klen,
                                              reply + key.start);
            if (n < 0 || n >= static_cast<int>(sizeof child)) return -1;
            used++;
            // A key without a value takes up only its own token.
            if (key.size > 0) {
                const int sub = json_batch_walk(reply, tokens, t + used, remaining - used, child,
                                                info);
                if (sub < 0) return -1;
                used += sub;
            }
        }
        return used;
    }
    if (tok.type == JSON_ARRAY) {
        int used = 1;
        // Elements share the path of their array, so each job writes to the same fields. Clearing
        // both ids per element leaves those of the last job and prevents a mixture of two jobs.
        const bool jobs = std::strcmp(path, "jobs") == 0;
        for (int e = 0; e < tok.size; e++) {
            if (jobs) {
                info->job_id[0] = '\0';
                info->store_id[0] = '\0';
            }
            const int sub = json_batch_walk(reply, tokens, t + used, remaining - used, path, info);
            if (sub < 0) return -1;
            used += sub;
        }
        return used;
    }
    if (tok.type == JSON_STRING) {
        int failed = 0;
        batch_store_string(info, path, reply + tok.start, tok.end - tok.start, &failed);
        return failed ? -1 : 1;
    }
    batch_store_primitive(info, path, reply + tok.start, tok.end - tok.start);
    return 1;
}

}  // namespace

// out must hold SPEC_BUFFER bytes and error_text REST_TEXT bytes. After a failure out may contain
// an unfinished object, so callers must go by the return code.
int batch_spec_build(Env *env, const BatchSpec *spec, char *out, char *error_text) {
    const char *what = "Batch specification too long";
    out[0] = '\0';
    char *scratch = static_cast<char *>(env_malloc(env, SPEC_BUFFER));
    if (scratch == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    char host[1040];
    // The priority is written unconditionally as the first member, which is why all later ones can
    // begin with a comma.
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "{%s\"%s\": %d", "", "priority",
                              spec->priority));
    // The host name is cut where its escaped form would pass 1,040 bytes.
    escape_into(spec->host_name, host, sizeof host);
    if (host[0] != '\0')
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"",
                                  "hostname", host));
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d", "pid", spec->pid));
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"runtime\": \"%d.%d.%d\"",
                              KSM_VERSION_MAJOR, KSM_VERSION_MINOR, KSM_VERSION_TECHNICAL));
    KSM_TRY_GOTO(append_text(out, error_text, what, "appName", spec->app_name, scratch));
    KSM_TRY_GOTO(append_text(out, error_text, what, "group", spec->group, scratch));
    // The value -1 means that no API type was given; a type whose name comes back empty is left
    // out as well.
    if (spec->api_type != -1) {
        char api[32];
        api_type_name(spec->api_type, api);
        if (api[0] != '\0')
            KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"",
                                      "apitype", api));
    }
    if (spec->thread_limit > 0)
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d",
                                  "threadlimit", spec->thread_limit));
    if (spec->result_count > 0) {
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"resultFiles\": ["));
        // The separator goes before each name but the first, so two files give "a", "b". A null
        // name becomes an empty string.
        for (int i = 0; i < spec->result_count; i++) {
            if (escape_into(spec->result_files[i], scratch, SPEC_BUFFER) != 0) {
                std::snprintf(error_text, REST_TEXT, "%s (%d)", what, -1);
                rc = ERR_INVALID_ARGUMENT;
                goto cleanup;
            }
            KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "%s\"%s\"",
                                      i > 0 ? ", " : "", scratch));
        }
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "]"));
    }
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "}"));
cleanup:
    env_free(env, scratch);
    return rc;
}

int json_batch_parse(Env *env, const char *reply, BatchInfo *info, char *error_text) {
    error_text[0] = '\0';
    // The fields are cleared first, so members absent from the reply read as 0 or empty. info->id
    // is not among them and keeps its value unless the reply supplies one.
    info->status = 0;
    info->error_code = 0;
    info->error_message[0] = '\0';
    info->job_id[0] = '\0';
    info->store_id[0] = '\0';
    info->discarded = 0;
    JsonToken *tokens = nullptr;
    int count = 0;
    int rc = json_tokenize_all(env, reply, &tokens, &count);
    // A lack of memory is passed on without an error text; any other tokenizer failure is reported
    // as unavailable data.
    if (rc == ERR_OUT_OF_MEMORY) return rc;
    if (rc != 0) {
        std::snprintf(error_text, REST_TEXT, "JSON parsing failed");
        return ERR_DATA_NOT_AVAILABLE;
    }
    // An empty reply without tokens ends up in the "not an object" branch. If the walk fails
    // midway, the fields stored up to then stay in info.
    if (count >= 1 && tokens[0].type == JSON_OBJECT) {
        if (json_batch_walk(reply, tokens, 0, count, "", info) < 0) {
            std::snprintf(error_text, REST_TEXT, "JSON read failed");
            rc = ERR_DATA_NOT_AVAILABLE;
        }
    } else {
        std::snprintf(error_text, REST_TEXT, "JSON is not an object");
        rc = ERR_DATA_NOT_AVAILABLE;
    }
    env_free(env, tokens);
    return rc;
}
