// A forward reader over the jsmn tokens of one JSON text.  The text is
// tokenized by json_tokenize_all (count, then fill an Env-allocated array);
// the reader then walks the tokens in document order.  Every token access is
// bounded by the token count, so a text of any shape is read safely.
#include "runtime/json_reader.h"

#include <cstdlib>
#include <cstring>

#define JSMN_HEADER
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/json_access.h"

// The text is borrowed and has to outlive the reader, while tokens belongs to it and is null for a
// text without tokens. pos is the next token to read; json_object_size and json_tune_entry_read
// move it forward.
struct JsonReader {
    const char *text;
    jsmntok_t *tokens;
    int count;
    int pos;
};

namespace {

constexpr int JSON_NAME_MAX = 511;

// The index just past token i and everything nested in it.
int json_skip(const JsonReader *reader, int i) {
    // Tokens stand in document order, so whatever is nested in token i starts before its end. In
    // {"a":[1,2],"b":3} the array is token 2 and ends at offset 10; b starts at 12, so the result
    // is 5.
    int end = reader->tokens[i].end;
    int j = i + 1;
    while (j < reader->count && reader->tokens[j].start < end) j++;
    return j;
}

int json_token_is(const JsonReader *reader, int i, const char *word) {
    const jsmntok_t *tok = &reader->tokens[i];
    size_t len = strlen(word);
    return tok->type == JSMN_STRING && static_cast<size_t>(tok->end - tok->start) == len &&
           strncmp(reader->text + tok->start, word, len) == 0;
}

// Reads token i as a number: a primitive that strtod converts completely.
int json_token_number(const JsonReader *reader, int i, double *value) {
    const jsmntok_t *tok = &reader->tokens[i];
    if (tok->type != JSMN_PRIMITIVE) return 0;
    char buffer[64];
    int len = tok->end - tok->start;
    if (len <= 0 || len >= static_cast<int>(sizeof(buffer))) return 0;
    memcpy(buffer, reader->text + tok->start, static_cast<size_t>(len));
    buffer[len] = '\0';
    char *end = nullptr;
    double parsed = strtod(buffer, &end);
    // The copy ends the token with a zero, so this test means that strtod used all of it. true and
    // null fail here, and *value keeps what the caller put there.
    if (end == buffer || *end != '\0') return 0;
    *value = parsed;
    return 1;
}

// Token pos is a string key and pos + 1 an object: the member form of a
// tuning entry.
int json_at_entry(const JsonReader *reader) {
    int pos = reader->pos;
    return pos >= 0 && pos + 1 < reader->count && reader->tokens[pos].type == JSMN_STRING &&
           reader->tokens[pos + 1].type == JSMN_OBJECT;
}

// out needs JSON_NAME_MAX + 1 bytes; a longer key is cut, and escapes stay as written.
void json_key_text(const JsonReader *reader, int i, char *out) {
    const jsmntok_t *tok = &reader->tokens[i];
    int len = tok->end - tok->start;
    if (len > JSON_NAME_MAX) len = JSON_NAME_MAX;
    if (len < 0) len = 0;
    memcpy(out, reader->text + tok->start, static_cast<size_t>(len));
    out[len] = '\0';
}

// Reads the array at token i into out (expected elements, each a number).
int json_read_number_array(const JsonReader *reader, int i, int expected, double *out) {
    const jsmntok_t *array = &reader->tokens[i];
    // A nested array or a string among the elements fails json_token_number at its own place, so
    // the index cannot drift: [1,[2,3]] stops at its second element, with the first already in
    // out.
    if (array->size != expected) return ERR_DATA_NOT_AVAILABLE;
    for (int k = 0; k < expected; k++) {
        int j = i + 1 + k;  // numbers are single tokens
        if (j >= reader->count || !json_token_number(reader, j, &out[k])) {
            return ERR_DATA_NOT_AVAILABLE;
        }
    }
    return 0;
}

}  // namespace

int json_reader_create(Env *env, JsonReader **out, const char *text) {
    *out = nullptr;
    if (text == nullptr) return ERR_NULL_ARGUMENT;
    JsonReader *reader = static_cast<JsonReader *>(env_calloc(env, 1, sizeof(JsonReader)));
    if (reader == nullptr) return ERR_OUT_OF_MEMORY;
    reader->text = text;
    JsonToken *tokens = nullptr;
    int rc = json_tokenize_all(env, text, &tokens, &reader->count);
    if (rc != 0) {
        // json_tokenize_all leaves no array behind when it fails, so only the reader itself is to
        // be released, and *out stays null.
        json_reader_free(env, &reader);
        return rc;
    }
    // JsonToken is jsmn's token (json_access.cpp checks the layout).
    reader->tokens = reinterpret_cast<jsmntok_t *>(tokens);
    reader->pos = 0;
    *out = reader;
    return 0;
}

void json_reader_free(Env *env, JsonReader **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->tokens);
    env_free(env, *handle);
    *handle = nullptr;
}

int json_object_size(JsonReader *reader, int *count) {
    *count = 0;
    // A text without tokens counts as an object with no members. Otherwise pos has to stand on an
    // object and moves to its first key; an error leaves it where it was.
    if (reader->count == 0) return 0;
    if (reader->pos < 0 || reader->pos >= reader->count ||
        reader->tokens[reader->pos].type != JSMN_OBJECT) {
        return ERR_DATA_NOT_AVAILABLE;
    }
    *count = reader->tokens[reader->pos].size;
    reader->pos++;
    return 0;
}

// Looks ahead without moving pos, so that a caller can size its arrays before json_tune_entry_read
// reads the same entry. A "values" or "valueweights" that is not an array counts as absent.
int json_tune_value_counts(Env *env, JsonReader *reader, int *num_values,
                           int *num_value_weights) {
    *num_values = 0;
    *num_value_weights = 0;
    if (!json_at_entry(reader)) return ERR_DATA_NOT_AVAILABLE;

    int object = reader->pos + 1;
    int members = reader->tokens[object].size;
    // Separate flags are needed because an empty array has size 0 and would look like one not yet
    // met.
    int seen_values = 0;
    int seen_weights = 0;
    int i = object + 1;
    for (int m = 0; m < members && i + 1 < reader->count; m++) {
        int value = i + 1;
        int is_array = reader->tokens[value].type == JSMN_ARRAY;
        int *target = nullptr;
        int *seen = nullptr;
        if (is_array && json_token_is(reader, i, "values")) {
            target = num_values;
            seen = &seen_values;
        } else if (is_array && json_token_is(reader, i, "valueweights")) {
            target = num_value_weights;
            seen = &seen_weights;
        }
        if (target != nullptr) {
            if (*seen) {
                char name[JSON_NAME_MAX + 1];
                json_key_text(reader, reader->pos, name);
                set_env_error(env, ERR_DATA_NOT_AVAILABLE, 1,
                              "Error reading JSON format for parameter '%s'", name);
                return ERR_DATA_NOT_AVAILABLE;
            }
            *seen = 1;
            *target = reader->tokens[value].size;
        }
        i = json_skip(reader, value);
    }
    return 0;
}

int json_tune_entry_read(JsonReader *reader, char *name, double *min, double *max,
                         double *weight, int num_values, double *values, double *value_weights) {
    *min = -1e100;
    *max = 1e100;
    *weight = 0.0;
    name[0] = '\0';
    // Cleared before the entry is tested, so the outputs hold their defaults even when there is no
    // entry to read.
    for (int k = 0; k < num_values; k++) {
        values[k] = 0.0;
        value_weights[k] = 0.0;
    }
    if (!json_at_entry(reader)) return ERR_DATA_NOT_AVAILABLE;

    json_key_text(reader, reader->pos, name);
    reader->pos++;
    int object = reader->pos;
    int members = reader->tokens[object].size;
    // Worked out before any member is read, so that cleanup can set pos past the whole entry even
    // when an array is refused, and the next entry can still be read.
    int after = json_skip(reader, object);
    int i = object + 1;
    int rc = 0;
    for (int m = 0; m < members && i + 1 < reader->count; m++) {
        int value = i + 1;
        double number;
        if (json_token_is(reader, i, "min")) {
            // A value that is no number leaves the default in place; when min is repeated, the
            // last number holds.
            if (json_token_number(reader, value, &number)) *min = number;
        } else if (json_token_is(reader, i, "max")) {
            if (json_token_number(reader, value, &number)) *max = number;
        } else if (json_token_is(reader, i, "weight")) {
            if (json_token_number(reader, value, &number)) *weight = number;
        } else if (reader->tokens[value].type == JSMN_ARRAY &&
                   (json_token_is(reader, i, "values") ||
                    json_token_is(reader, i, "valueweights"))) {
            // Both arrays need exactly num_values elements: with num_values 3, a "valueweights" of
            // [5,1] is refused. An absent array leaves its zeros.
            double *target = json_token_is(reader, i, "values") ? values : value_weights;
            KSM_TRY_GOTO(json_read_number_array(reader, value, num_values, target));
        }
        i = json_skip(reader, value);
    }

cleanup:
    reader->pos = after;
    return rc;
}
