// A forward reader over the tokens of one JSON text (tokenized with jsmn):
// the remote client reads server replies with it, and tuning reads the JSON
// file of parameter values.
#pragma once

struct Env;
struct JsonReader;

// Tokenizes `text`.  10005 with a message for incomplete or invalid JSON,
// 10001 when memory runs out.  The reader starts at the first token.
int json_reader_create(Env *env, JsonReader **out, const char *text);
void json_reader_free(Env *env, JsonReader **handle);

// The token at the reader must be an object (10005 otherwise): *count becomes
// its number of members and the reader moves to its first member.  With no
// tokens at all *count is 0.
int json_object_size(JsonReader *reader, int *count);

// The reader must stand on a string key whose value is an object (10005
// otherwise).  Counts the numbers of elements of the arrays under "values" and
// "valueweights" of that object.  The reader does not move.
int json_tune_value_counts(Env *env, JsonReader *reader, int *num_values,
                           int *num_value_weights);

// Reads one member written as in json_tune_value_counts: the key into name
// (512 bytes), "min", "max", "weight", and the arrays "values" and
// "valueweights" into the given arrays of num_values elements each.  The
// reader ends after the member.
int json_tune_entry_read(JsonReader *reader, char *name, double *min, double *max,
                         double *weight, int num_values, double *values, double *value_weights);
