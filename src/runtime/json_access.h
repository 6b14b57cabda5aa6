// JSON access for the replies of remote services: the tokenizer wrapper,
// lookups by key, and the escape and unescape of strings.  Requests are
// written by formatting texts; every text that goes into a JSON string goes
// through json_escape.
#pragma once

#include <cstddef>

struct Env;

// Token types, the tokenizer's own codes.
enum {
    JSON_OBJECT = 1,
    JSON_ARRAY = 2,
    JSON_STRING = 3,
    JSON_PRIMITIVE = 4,
};

// One token: type, start and end offsets (end one past the last
// character), size (members of an object, elements of an array, 1 for a
// key with a value) and the index of its parent (-1 at the top).
struct JsonToken {
    int type;
    int start;
    int end;
    int size;
    int parent;
};

// Tokenizes text[0..length).  With tokens null only counts.  0 with *count,
// or 10005 for text that is not complete JSON; with an env the messages
// "The string is not a full JSON packet, more bytes expected" and "Invalid
// character inside JSON string" are recorded on it (forced).  Filling
// tokens refuses a text whose objects and arrays nest more than 512 levels
// deep (10005, "JSON text nested deeper than 512 levels" on the env), whose
// tokenizing would cost the square of its depth.
int json_tokenize(Env *env, const char *text, size_t length, JsonToken *tokens, int max_tokens,
                  int *count);
// Counts, allocates (env's allocator; the C heap without env) and fills the
// tokens of a text: *tokens null when there are none.  10005 as above,
// 10001 without memory.  Free the tokens with env_free(env, ...).
int json_tokenize_all(Env *env, const char *text, JsonToken **tokens, int *count);

// The integer (as atoi reads it, held at INT_MIN or INT_MAX past them) of
// the token after the first string token equal to key, at any depth.  0
// also when the key is absent (*value then unchanged); 10005 for text that
// is not JSON; 10001 without memory.
int json_find_int(const char *text, const char *key, int *value);
// The string value of the first string token equal to key whose next token
// is a string, copied as written into out (capacity bytes, of which at most
// 512 are used).  0 when it fits in capacity; 10006 when it is longer (out
// holds as much of its start as fits, at most 511 characters); 0 with out
// unchanged for an absent key; 10005 for text that is not JSON.
int json_find_string(const char *text, const char *key, char *out, size_t capacity);
// As json_find_int, but *value is -1 unless the key is found, and text that
// is not JSON counts as an absent key.
int json_get_int(const char *text, const char *key, int *value);
// As json_find_string into out (512 bytes), emptied first: absent key or
// text that is not JSON give 0 and an empty out; a value of 512 characters
// or more is 10030.
int json_get_string(const char *text, const char *key, char *out);

// The length json_escape writes for text (without the terminating zero):
// at most six times the text's length.
size_t json_escaped_length(const char *text);
// Writes text as the inside of a JSON string: backspace, tab, newline, form
// feed and carriage return as \b \t \n \f \r, a quote and a backslash with a
// backslash in front, every other control character as \u00XX; other
// bytes (UTF-8 included) unchanged.  0, or 10003 when out (capacity bytes)
// is too small: out then holds the escapes that fit, terminated.
int json_escape(const char *text, char *out, size_t capacity);
// Writes the unescaped text into out (at least as large as text): \" \\ \/
// \b \f \n \r \t become their character, \uXXXX (with a surrogate pair for
// characters past the first plane) becomes the character's UTF-8 bytes; an
// escape of zero, a lone surrogate or any other backslash stays as written.
// Returns the length of text.
size_t json_unescape(const char *text, char *out);
