// The jsmn tokenizer wrapper, lookups by key in a reply, and the escape and
// unescape of JSON strings.
#include "runtime/json_access.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#define JSMN_STRICT
#include <jsmn.h>

#include "runtime/alloc.h"
#include "runtime/errors.h"

// JsonToken is jsmn's token with parent links, so that the tokenizer fills
// an array of either.
static_assert(sizeof(JsonToken) == sizeof(jsmntok_t));
static_assert(offsetof(JsonToken, start) == offsetof(jsmntok_t, start));
static_assert(offsetof(JsonToken, end) == offsetof(jsmntok_t, end));
static_assert(offsetof(JsonToken, size) == offsetof(jsmntok_t, size));
static_assert(offsetof(JsonToken, parent) == offsetof(jsmntok_t, parent));
// find_key and token_equals compare the type the tokenizer wrote with the JSON_ codes, so the two
// sets of numbers have to agree.
static_assert(JSON_OBJECT == int(JSMN_OBJECT) && JSON_ARRAY == int(JSMN_ARRAY) &&
              JSON_STRING == int(JSMN_STRING) && JSON_PRIMITIVE == int(JSMN_PRIMITIVE));

namespace {

constexpr size_t JSON_TEXT = 512;

// The deepest nesting of objects and arrays accepted.  The tokenizer walks
// back over the closed tokens at every closing bracket, so n nested
// brackets cost it n^2 / 2 steps; no reply or parameter file nests past a
// few levels.
constexpr int JSON_MAX_DEPTH = 512;

// True when the objects and arrays of text[0..length) nest deeper than
// JSON_MAX_DEPTH (brackets inside strings do not count).
bool nested_too_deep(const char *text, size_t length) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < length && text[i] != '\0'; i++) {
        char c = text[i];
        if (in_string) {
            // A backslash takes the next character with it, so that an escaped quote does not end
            // the string and expose its brackets to the count.
            if (c == '\\' && i + 1 < length && text[i + 1] != '\0')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > JSON_MAX_DEPTH) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            depth--;
        }
    }
    return false;
}

bool token_equals(const char *text, const JsonToken &tok, const char *key) {
    size_t len = strlen(key);
    return tok.type == JSON_STRING && tok.end >= tok.start &&
           static_cast<size_t>(tok.end - tok.start) == len &&
           memcmp(text + tok.start, key, len) == 0;
}

// Index of the first string token equal to key (the last token excluded),
// with the next token's type required when `next_type` is not 0; -1.
int find_key(const char *text, const JsonToken *tokens, int count, const char *key, int next_type) {
    // Stopping one short keeps tokens[i + 1] inside the array, and with a count of 0 a null array
    // is not touched. In {"a":1,"b":"x"} the tokens are the object, a, 1, b and x, so the key b
    // gives index 4.
    for (int i = 0; i + 1 < count; i++) {
        if (!token_equals(text, tokens[i], key)) continue;
        if (next_type != 0 && tokens[i + 1].type != next_type) continue;
        return i + 1;
    }
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at p (-1 when they are not).
long hex4(const char *p) {
    long v = 0;
    // The first character that is no hex digit ends the read, so a text that stops early is not
    // read past its terminating zero.
    for (int i = 0; i < 4; i++) {
        int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Writes one to four bytes, without a terminating zero, and returns how many. 0x20AC takes the
// three-byte branch: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
size_t put_utf8(char *out, unsigned long cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The escape of one byte into buf (its length; 1 for a byte kept as is).
size_t escape_byte(unsigned char c, char *buf) {
    const char *simple = nullptr;
    switch (c) {
        case '\b': simple = "\\b"; break;
        case '\t': simple = "\\t"; break;
        case '\n': simple = "\\n"; break;
        case '\f': simple = "\\f"; break;
        case '\r': simple = "\\r"; break;
        case '"': simple = "\\\""; break;
        case '\\': simple = "\\\\"; break;
        default: break;
    }
    if (simple != nullptr) {
        memcpy(buf, simple, 2);
        return 2;
    }
    if (c < 0x20) {
        snprintf(buf, 7, "\\u%04x", c);
        return 6;
    }
    buf[0] = static_cast<char>(c);
    return 1;
}

}  // namespace

int json_tokenize(Env *env, const char *text, size_t length, JsonToken *tokens, int max_tokens,
                  int *count) {
    *count = 0;
    // Only the filling pass is checked, since jsmn walks back over the tokens only when it has an
    // array to write; the counting pass has no such cost.
    if (tokens != nullptr && nested_too_deep(text, length)) {
        if (env != nullptr)
            set_env_error(env, ERR_DATA_NOT_AVAILABLE, 1, "JSON text nested deeper than %d levels",
                          JSON_MAX_DEPTH);
        return ERR_DATA_NOT_AVAILABLE;
    }
    jsmn_parser parser;
    jsmn_init(&parser);
    int r = jsmn_parse(&parser, text, length, reinterpret_cast<jsmntok_t *>(tokens),
                       tokens ? static_cast<unsigned>(max_tokens) : 0);
    if (r >= 0) {
        *count = r;
        return 0;
    }
    // An array too small for the text, JSMN_ERROR_NOMEM, matches neither test and returns the same
    // code without a message.
    if (env != nullptr && r == JSMN_ERROR_PART)
        set_env_error(env, ERR_DATA_NOT_AVAILABLE, 1,
                      "The string is not a full JSON packet, more bytes expected");
    else if (env != nullptr && r == JSMN_ERROR_INVAL)
        set_env_error(env, ERR_DATA_NOT_AVAILABLE, 1, "Invalid character inside JSON string");
    return ERR_DATA_NOT_AVAILABLE;
}

int json_tokenize_all(Env *env, const char *text, JsonToken **tokens, int *count) {
    *tokens = nullptr;
    *count = 0;
    if (text == nullptr) return ERR_NULL_ARGUMENT;
    size_t length = strlen(text);
    int counted = 0;
    KSM_TRY(json_tokenize(env, text, length, nullptr, 0, &counted));
    if (counted == 0) return 0;
    JsonToken *array =
        static_cast<JsonToken *>(env_calloc(env, static_cast<size_t>(counted), sizeof(JsonToken)));
    if (array == nullptr) return ERR_OUT_OF_MEMORY;
    // This pass can fail although the count succeeded: a lone { counts as one token, and jsmn
    // notices the missing bracket only when it has tokens to look at.
    int rc = json_tokenize(env, text, length, array, counted, count);
    if (rc != 0) {
        env_free(env, array);
        *count = 0;
        return rc;
    }
    *tokens = array;
    return 0;
}

int json_find_int(const char *text, const char *key, int *value) {
    JsonToken *tokens = nullptr;
    int count = 0;
    KSM_TRY(json_tokenize_all(nullptr, text, &tokens, &count));
    int at = find_key(text, tokens, count, key, 0);
    if (at >= 0) {
        // The value is taken as text whatever its type: a string "12" reads as 12, since its token
        // leaves out the quotes, 1.5 as 1, and true or null as 0.
        char number[32];
        int len = tokens[at].end - tokens[at].start;
        if (len < 0) len = 0;
        if (len > 31) len = 31;
        memcpy(number, text + tokens[at].start, static_cast<size_t>(len));
        number[len] = '\0';
        // Read as atoi reads it, but a number past the int range is held at
        // its end instead of wrapping round.
        long read = strtol(number, nullptr, 10);
        *value = read > INT_MAX ? INT_MAX : read < INT_MIN ? INT_MIN : static_cast<int>(read);
    }
    env_free(nullptr, tokens);
    return 0;
}

int json_find_string(const char *text, const char *key, char *out, size_t capacity) {
    JsonToken *tokens = nullptr;
    int count = 0;
    KSM_TRY(json_tokenize_all(nullptr, text, &tokens, &count));
    int at = find_key(text, tokens, count, key, JSON_STRING);
    int rc = 0;
    if (at >= 0) {
        size_t len = static_cast<size_t>(tokens[at].end - tokens[at].start);
        // At most 511 characters, and never past the caller's capacity.
        size_t room = capacity < JSON_TEXT ? capacity : JSON_TEXT;
        if (room > 0) {
            // One byte of room is kept for the zero: with a capacity of 8, a value of 10
            // characters leaves its first 7 in out.
            size_t keep = len < room - 1 ? len : room - 1;
            memcpy(out, text + tokens[at].start, keep);
            out[keep] = '\0';
        }
        if (len >= capacity) rc = ERR_INDEX_OUT_OF_RANGE;
    }
    env_free(nullptr, tokens);
    return rc;
}

int json_get_int(const char *text, const char *key, int *value) {
    *value = -1;
    // An absent key and a text that does not tokenize both leave *value alone, so the -1 survives;
    // a null text or a lack of memory is still an error.
    int rc = json_find_int(text, key, value);
    return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
}

int json_get_string(const char *text, const char *key, char *out) {
    out[0] = '\0';
    int rc = json_find_string(text, key, out, JSON_TEXT);
    if (rc == ERR_DATA_NOT_AVAILABLE) {
        out[0] = '\0';
        return 0;
    }
    return rc == ERR_INDEX_OUT_OF_RANGE ? ERR_CSWORKER : rc;
}

// Adds up the lengths from escape_byte, which json_escape uses too, so a buffer of this length
// plus one byte is just large enough for it.
size_t json_escaped_length(const char *text) {
    size_t n = 0;
    char buf[8];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        n += escape_byte(*p, buf);
    return n;
}

int json_escape(const char *text, char *out, size_t capacity) {
    if (capacity == 0) return ERR_INVALID_ARGUMENT;
    size_t n = 0;
    char buf[8];
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        size_t len = escape_byte(*p, buf);
        // The >= keeps a byte for the zero, and an escape goes in whole or not at all. With a
        // capacity of 4, a"b fills 3 bytes with a and \"; b would make 4, so the call fails
        // without it.
        if (n + len >= capacity) {
            out[n] = '\0';
            return ERR_INVALID_ARGUMENT;
        }
        memcpy(out + n, buf, len);
        n += len;
    }
    out[n] = '\0';
    return 0;
}

size_t json_unescape(const char *text, char *out) {
    size_t n = 0;
    const char *p = text;
    while (*p) {
        // A backslash at the very end is copied as it is. It has to be caught here, since strchr
        // below would match the terminating zero and p would step past the end.
        if (*p != '\\' || p[1] == '\0') {
            out[n++] = *p++;
            continue;
        }
        char c = p[1];
        const char *simple = strchr("\"\\/bfnrt", c);
        if (simple != nullptr) {
            static const char plain[] = "\"\\/\b\f\n\r\t";
            out[n++] = plain[simple - "\"\\/bfnrt"];
            p += 2;
            continue;
        }
        if (c == 'u') {
            long cp = hex4(p + 2);
            size_t used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && p[6] == '\\' && p[7] == 'u') {
                long low = hex4(p + 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                }
            }
            // Bad digits arrive as -1 and fail this test along with zero, which would end out
            // early, and surrogates left without a partner.
            if (cp > 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                n += put_utf8(out + n, static_cast<unsigned long>(cp));
                p += used;
                continue;
            }
        }
        // Anything else stays as written; the next character is copied
        // normally.
        out[n++] = *p++;
    }
    out[n] = '\0';
    // Counts the characters read, not those written; strlen(out) gives the latter.
    return static_cast<size_t>(p - text);
}
