// Reads a pseudo-Boolean model in the OPB format: an optional "min:"
// objective and constraints that are weighted sums of 0/1 literals, where a
// literal is a variable or its negation ~x and a term may be a product of
// literals.  Every name becomes a binary variable, every distinct product a
// binary variable tied to its literals by linking rows.  The whole file is
// read first; the model is loaded in one call at the end, so a file with an
// error leaves no model behind.
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "files/file_formats.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/text.h"

namespace {

constexpr int OPB_WINDOW_SLOTS = 10;
constexpr int OPB_SLOT_BYTES = 1000;
// Longest token; a longer one is an error.
constexpr int OPB_MAX_TOKEN = 310;
// Longest piece of a line read at once (plus the terminating zero).
constexpr int OPB_PIECE_CHARS = 999;
constexpr int OPB_MESSAGE_BYTES = 512;
// Longest run of blank space, line ends and zero bytes without text.
constexpr int64_t OPB_MAX_BLANK_RUN = int64_t(16) << 20;
constexpr uint32_t OPB_PRODUCT_BUCKETS = 131071;
// Growth caps and first sizes.
constexpr int64_t OPB_MAX_COUNT = 2000000000;
constexpr int64_t OPB_DEFAULT_VARS = 100;
constexpr int64_t OPB_DEFAULT_ROWS = 100;
constexpr int64_t OPB_DEFAULT_TERMS = 13;
// Header counts only size the first storage; they are bounded so that a
// wrong header cannot ask for an absurd first allocation.
constexpr int64_t OPB_HEADER_SIZE_CAP = 100000;
// Entries of at most this magnitude are dropped after merging.
constexpr double OPB_DROP_TOL = 1e-10;
constexpr double OPB_RHS_CLAMP = 1e100;
// Characters of tokens shown in the error report.
constexpr size_t OPB_REPORT_TOKENS = 44;

enum { OPB_MODE_START = 0, OPB_MODE_OBJECTIVE = 1, OPB_MODE_CONSTRAINTS = 2, OPB_MODE_EOF = 3 };

// The header keys, in the only order they are taken.
const char *const OPB_HEADER_KEYS[4] = {"#variable", "#constraint", "#product", "sizeproduct"};

struct OpbTokenWindow {
    int pos;
    int count;
    char tokens[OPB_WINDOW_SLOTS][OPB_SLOT_BYTES];
    int mode;
    FILE *file;
    char kind;
    uint64_t line;
    char piece[OPB_PIECE_CHARS + 1];
    int piece_len;
    int cursor;
    char carry[OPB_PIECE_CHARS + 1];
    int carry_len;
    bool file_done;        // no more text in the file
    bool read_failed;      // the stream reported an error
    int64_t blank_run;     // blank bytes read since the last text
    bool header_done;      // the header line was read, or can no longer come
    bool header_seen[4];   // header values found
    char header_value[4][OPB_MAX_TOKEN + 1];
    char message[OPB_MESSAGE_BYTES];
};

// The text of one token of a term.
using OpbTokenText = char[OPB_MAX_TOKEN + 1];

struct OpbBuilder {
    // Variables.
    int32_t num_vars;
    int64_t cap_vars;
    EnvArray<double> obj;
    EnvArray<int64_t> name_off;   // offsets into the name pool
    EnvArray<uint8_t> is_product;
    EnvArray<char> pool;
    int64_t pool_used;
    int64_t pool_cap;
    StringTable *names;
    // Rows, row-wise.
    int32_t num_rows;
    int64_t cap_rows;
    EnvArray<int64_t> row_beg;  // num_rows + 1
    EnvArray<char> sense;
    EnvArray<double> rhs;
    int64_t num_nz;
    int64_t cap_nz;
    EnvArray<int32_t> row_ind;
    EnvArray<double> row_val;
    // The current statement's terms.
    int32_t num_terms;
    int64_t cap_terms;
    EnvArray<int32_t> term_var;
    EnvArray<uint8_t> term_neg;
    EnvArray<double> term_coef;
    // Products.
    int32_t num_products;
    int64_t cap_products;
    EnvArray<int64_t> prod_end;  // end offset of each product's literals
    EnvArray<int32_t> prod_var;
    EnvArray<int32_t> prod_next;  // next product of the same bucket, -1 at the end
    EnvArray<int32_t> bucket_head;
    int64_t num_lits;
    int64_t cap_lits;
    EnvArray<int32_t> lit_var;
    EnvArray<uint8_t> lit_neg;
    double obj_constant;
    // Tokens of the term being parsed.
    int32_t num_term_tokens;
    int64_t cap_term_tokens;
    EnvArray<OpbTokenText> term_tokens;
};

// ---- Small helpers ----

bool opb_is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }
bool opb_is_digit(char c) { return c >= '0' && c <= '9'; }
bool opb_is_newline_token(const char *t) { return t[0] == '\n'; }

// Reads the whole text as a finite decimal number ("C" conventions, no
// leading '+').  False for anything else.
bool opb_parse_number(const char *text, double *value) {
    const char *end = text + strlen(text);
    if (text == end) return false;
    double v = 0.0;
    auto res = std::from_chars(text, end, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != end || std::isnan(v)) return false;
    *value = v;
    return true;
}

// Like opb_parse_number, with an optional sign in front.
bool opb_parse_signed(const char *text, double *value) {
    double sign = 1.0;
    if (text[0] == '+' || text[0] == '-') {
        sign = text[0] == '-' ? -1.0 : 1.0;
        text++;
        if (text[0] == '+' || text[0] == '-') return false;
    }
    if (!opb_parse_number(text, value)) return false;
    *value *= sign;
    return true;
}

// Whether a number can be read from the start of the text.
bool opb_starts_with_number(const char *text) {
    double v = 0.0;
    auto res = std::from_chars(text, text + strlen(text), v, std::chars_format::general);
    return res.ptr != text;
}

// The next capacity by the rule (count + add) * 1.5, capped; 0 when the
// count can no longer grow.
int64_t opb_next_capacity(int64_t count, int64_t add, int64_t cap) {
    if (count >= cap) return 0;
    double want = (double(count) + double(add)) * 1.5;
    return want > double(cap) ? cap : int64_t(want);
}

// ---- Tokenizer ----

void opb_set_message(OpbTokenWindow *w, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void opb_set_message(OpbTokenWindow *w, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(w->message, sizeof w->message, format, args);
    va_end(args);
}

// Reads the next piece: the carried-over text, then the rest of the line,
// up to OPB_PIECE_CHARS characters.  A piece that stops inside a line is cut
// at its last blank and the tail carried to the next piece.  0 or 10012.
int opb_read_piece(OpbTokenWindow *w) {
    memcpy(w->piece, w->carry, size_t(w->carry_len));
    int len = w->carry_len;
    w->carry_len = 0;
    bool line_end = false;
    // Blank bytes read since the last text: no file is made of megabytes
    // of nothing, and an endless source of zero bytes or blank lines must
    // end the read.
    int64_t blank_run = w->blank_run;
    while (len < OPB_PIECE_CHARS && !line_end) {
        int c = getc(w->file);
        if (c == EOF) {
            if (ferror(w->file)) {
                w->read_failed = true;
                opb_set_message(w, "Unable to read from the file");
                return ERR_FILE_READ;
            }
            w->file_done = true;
            break;
        }
        // A zero byte cannot be part of a token; it separates like a blank.
        if (c == '\0') c = ' ';
        blank_run = opb_is_blank(c) || c == '\n' ? blank_run + 1 : 0;
        if (blank_run > OPB_MAX_BLANK_RUN) {
            opb_set_message(w, "More than %lld MiB of blank space or zero bytes without a token",
                            static_cast<long long>(OPB_MAX_BLANK_RUN >> 20));
            return ERR_FILE_READ;
        }
        w->piece[len++] = char(c);
        line_end = c == '\n';
    }
    w->blank_run = blank_run;
    if (len == OPB_PIECE_CHARS && !line_end) {
        int cut = len - 1;
        while (cut > 0 && !opb_is_blank(w->piece[cut])) cut--;
        if (cut <= 0) {
            opb_set_message(w, "unreadable line (line to long without any space)");
            return ERR_FILE_READ;
        }
        w->carry_len = len - cut;
        memcpy(w->carry, w->piece + cut, size_t(w->carry_len));
        len = cut;
    }
    w->piece[len] = '\0';
    w->piece_len = len;
    w->cursor = 0;
    return 0;
}

// The next character without taking it: -1 at the end of the file, -2 on
// failure (message set).
int opb_peek_char(OpbTokenWindow *w) {
    while (w->cursor >= w->piece_len) {
        if (w->file_done && w->carry_len == 0) return -1;
        if (opb_read_piece(w) != 0) return -2;
        if (w->piece_len == 0 && w->file_done && w->carry_len == 0) return -1;
    }
    return static_cast<unsigned char>(w->piece[w->cursor]);
}

void opb_take_char(OpbTokenWindow *w) { w->cursor++; }

// Skips the rest of the line, its line end included; comment lines do not
// count in the line number.  0 or 10012.
int opb_skip_comment(OpbTokenWindow *w) {
    for (;;) {
        int c = opb_peek_char(w);
        if (c == -2) return ERR_FILE_READ;
        if (c == -1) return 0;
        opb_take_char(w);
        if (c == '\n') return 0;
    }
}

void opb_add_token(OpbTokenWindow *w, const char *text, size_t len) {
    memcpy(w->tokens[w->count], text, len);
    w->tokens[w->count][len] = '\0';
    w->count++;
}

// Reads a word of the header line: up to a blank, a line end or one of the
// stop characters.  Returns 0, 10012, or 1 when the word is too long.
int opb_header_word(OpbTokenWindow *w, const char *stops, char *word) {
    int len = 0;
    for (;;) {
        int c = opb_peek_char(w);
        if (c == -2) return ERR_FILE_READ;
        if (c == -1 || c == '\n' || opb_is_blank(c) || strchr(stops, c) != nullptr) break;
        if (len >= OPB_MAX_TOKEN) return 1;
        word[len++] = char(c);
        opb_take_char(w);
    }
    word[len] = '\0';
    return 0;
}

int opb_skip_blanks(OpbTokenWindow *w) {
    for (;;) {
        int c = opb_peek_char(w);
        if (c < 0 || !opb_is_blank(c)) return c;
        opb_take_char(w);
    }
}

// A '*' line before the first statement: the header pairs "#variable=",
// "#constraint=", "#product=", "sizeproduct=", in this order, each followed
// by its value.  The first other word ends the header; the rest of the line
// is a comment.  A line with at least one pair ends the search for the
// header.  0 or 10012.
int opb_read_header_line(OpbTokenWindow *w) {
    int c;
    while ((c = opb_peek_char(w)) == '*' || (c >= 0 && opb_is_blank(c))) opb_take_char(w);
    if (c == -2) return ERR_FILE_READ;
    int next_key = 0;
    int pairs = 0;
    char word[OPB_MAX_TOKEN + 1];
    while (next_key < 4) {
        c = opb_skip_blanks(w);
        if (c == -2) return ERR_FILE_READ;
        if (c == -1 || c == '\n') break;
        int rc = opb_header_word(w, "=", word);
        if (rc == ERR_FILE_READ) return rc;
        if (rc != 0) break;
        int key = -1;
        for (int k = next_key; k < 4 && key < 0; k++)
            if (strcasecmp(word, OPB_HEADER_KEYS[k]) == 0) key = k;
        if (key < 0 || opb_peek_char(w) != '=') break;
        opb_take_char(w);
        c = opb_skip_blanks(w);
        if (c == -2) return ERR_FILE_READ;
        rc = opb_header_word(w, "#", word);
        if (rc == ERR_FILE_READ) return rc;
        if (rc != 0) word[0] = '\0';  // too long: not a number
        snprintf(w->header_value[key], sizeof w->header_value[key], "%s", word);
        w->header_seen[key] = true;
        pairs++;
        next_key = key + 1;
    }
    if (pairs > 0) w->header_done = true;
    return opb_skip_comment(w);
}

// Refills the window: drops newline tokens at pos, moves the unread tokens
// to the front and reads tokens until the window is full or the file ends.
// A window that stays empty means the end of the file.  0 or 10012.
int opb_next_tokens(OpbTokenWindow *w, bool comments) {
    while (w->pos < w->count && opb_is_newline_token(w->tokens[w->pos])) w->pos++;
    if (w->pos > 0) {
        for (int i = w->pos; i < w->count; i++)
            memcpy(w->tokens[i - w->pos], w->tokens[i], OPB_SLOT_BYTES);
        w->count -= w->pos;
        w->pos = 0;
    }
    while (w->count < OPB_WINDOW_SLOTS) {
        int c = opb_skip_blanks(w);
        if (c == -2) return ERR_FILE_READ;
        if (c == -1) break;
        if (c == '\n') {
            opb_take_char(w);
            w->line++;
            if (w->count > 0 && !opb_is_newline_token(w->tokens[w->count - 1]))
                opb_add_token(w, "\n", 1);
            continue;
        }
        if (c == '*') {
            int rc;
            if (!comments && !w->header_done && w->count == 0)
                rc = opb_read_header_line(w);
            else
                rc = opb_skip_comment(w);
            if (rc != 0) return rc;
            continue;
        }
        w->header_done = true;
        if (c == ';') {
            opb_take_char(w);
            opb_add_token(w, ";", 1);
            continue;
        }
        char text[OPB_MAX_TOKEN + 1];
        size_t len = 0;
        for (;;) {
            c = opb_peek_char(w);
            if (c == -2) return ERR_FILE_READ;
            if (c == -1 || c == '\n' || c == ';' || opb_is_blank(c)) break;
            if (len >= size_t(OPB_MAX_TOKEN)) {
                opb_set_message(w, "Token contains more than %d characters", OPB_MAX_TOKEN);
                return ERR_FILE_READ;
            }
            text[len++] = char(c);
            opb_take_char(w);
        }
        opb_add_token(w, text, len);
    }
    return 0;
}

// The next token that is not a line end, refilling the window as needed;
// null at the end of the file.  The pointer is valid until the next refill.
const char *opb_peek_token(OpbTokenWindow *w, int *rc) {
    *rc = 0;
    for (;;) {
        while (w->pos < w->count && opb_is_newline_token(w->tokens[w->pos])) w->pos++;
        if (w->pos < w->count) return w->tokens[w->pos];
        *rc = opb_next_tokens(w, true);
        if (*rc != 0 || w->count == 0) return nullptr;
    }
}

// ---- Builder storage ----

// Makes room for one more variable.  0 or 10001.
int opb_grow_vars(Env *env, OpbBuilder *b) {
    if (b->num_vars < b->cap_vars) return 0;
    int64_t cap = opb_next_capacity(b->num_vars, 50, OPB_MAX_COUNT);
    if (cap == 0) return ERR_OUT_OF_MEMORY;
    if (b->obj.reserve(env, cap) != 0 || b->name_off.reserve(env, cap) != 0 ||
        b->is_product.reserve(env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    b->cap_vars = cap;
    return 0;
}

int opb_grow_rows(Env *env, OpbBuilder *b, int64_t need) {
    while (b->num_rows + need > b->cap_rows) {
        int64_t cap = opb_next_capacity(b->cap_rows, 50, OPB_MAX_COUNT);
        if (cap == 0 || cap < b->num_rows + 1) return ERR_OUT_OF_MEMORY;
        if (b->row_beg.reserve(env, cap + 1) != 0 || b->sense.reserve(env, cap) != 0 ||
            b->rhs.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        b->cap_rows = cap;
    }
    return 0;
}

int opb_grow_nz(Env *env, OpbBuilder *b, int64_t need) {
    while (b->num_nz + need > b->cap_nz) {
        int64_t cap = opb_next_capacity(b->cap_nz, 1000, INT64_MAX / 16);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        if (b->row_ind.reserve(env, cap) != 0 || b->row_val.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        b->cap_nz = cap;
    }
    return 0;
}

int opb_grow_terms(Env *env, OpbBuilder *b) {
    if (b->num_terms < b->cap_terms) return 0;
    int64_t cap = opb_next_capacity(b->num_terms, 50, OPB_MAX_COUNT);
    if (cap == 0) return ERR_OUT_OF_MEMORY;
    if (b->term_var.reserve(env, cap) != 0 || b->term_neg.reserve(env, cap) != 0 ||
        b->term_coef.reserve(env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    b->cap_terms = cap;
    return 0;
}

int opb_grow_term_tokens(Env *env, OpbBuilder *b) {
    if (b->num_term_tokens < b->cap_term_tokens) return 0;
    if (b->cap_term_tokens >= OPB_MAX_COUNT) return ERR_OUT_OF_MEMORY;
    int64_t cap = int64_t(double(b->cap_term_tokens) * 1.2) + 1;
    if (cap > OPB_MAX_COUNT) cap = OPB_MAX_COUNT;
    if (b->term_tokens.reserve(env, cap) != 0) return ERR_OUT_OF_MEMORY;
    b->cap_term_tokens = cap;
    return 0;
}

// Adds a variable named `name` (objective 0) and enters it into the name
// table; a name already present keeps its first number.  0 or 10001.
int opb_add_variable(Env *env, StringTable *names, OpbBuilder *b, const char *name,
                     int32_t *index_out) {
    KSM_TRY(opb_grow_vars(env, b));
    int64_t len = int64_t(strlen(name)) + 1;
    if (b->pool_cap - b->pool_used < OPB_MAX_TOKEN + 1) {
        int64_t cap = int64_t(double(b->pool_used + OPB_MAX_TOKEN) * 1.5) + 1;
        if (b->pool.reserve(env, cap) != 0) return ERR_OUT_OF_MEMORY;
        b->pool_cap = cap;
    }
    memcpy(b->pool.data() + b->pool_used, name, size_t(len));
    int32_t j = b->num_vars;
    b->name_off[j] = b->pool_used;
    b->pool_used += len;
    b->obj[j] = 0.0;
    b->is_product[j] = 0;
    KSM_TRY(string_table_add(env, names, name, j));
    b->num_vars++;
    *index_out = j;
    return 0;
}

uint32_t opb_product_hash(int32_t count, const int32_t *vars, const uint8_t *negs) {
    uint32_t h = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t v = uint32_t(vars[i]);
        h = h * 1001003u + (negs[i] ? 2000000000u - v : v);
    }
    return h + uint32_t(count) * (1u << 29);
}

// Creates the product variable of the sorted literals in bucket `bucket`:
// named "r<number of products before it>".  0 or 10001.
int opb_new_product(Env *env, OpbBuilder *b, StringTable *names, const int32_t *vars,
                    const uint8_t *negs, int32_t count, uint32_t bucket, int32_t *variable_out) {
    if (b->num_products >= b->cap_products) {
        int64_t cap = opb_next_capacity(b->num_products, 50, OPB_MAX_COUNT);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        if (b->prod_end.reserve(env, cap) != 0 || b->prod_var.reserve(env, cap) != 0 ||
            b->prod_next.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        b->cap_products = cap;
    }
    while (b->num_lits + count > b->cap_lits) {
        int64_t cap = opb_next_capacity(b->cap_lits, 1000, INT64_MAX / 16);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        if (b->lit_var.reserve(env, cap) != 0 || b->lit_neg.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        b->cap_lits = cap;
    }
    char name[32];
    snprintf(name, sizeof name, "r%d", b->num_products);
    int32_t y = -1;
    KSM_TRY(opb_add_variable(env, names, b, name, &y));
    b->is_product[y] = 1;
    memcpy(b->lit_var.data() + b->num_lits, vars, size_t(count) * sizeof(int32_t));
    memcpy(b->lit_neg.data() + b->num_lits, negs, size_t(count));
    b->num_lits += count;
    int32_t p = b->num_products++;
    b->prod_end[p] = b->num_lits;
    b->prod_var[p] = y;
    b->prod_next[p] = b->bucket_head[bucket];
    b->bucket_head[bucket] = p;
    *variable_out = y;
    return 0;
}

// The variable of the product of the literals (sorted here), made when it
// does not exist yet.  0 or 10001.
int opb_product_variable(Env *env, OpbBuilder *b, StringTable *names, int32_t *vars,
                         uint8_t *negs, int32_t count, int32_t *variable_out) {
    sort_int_byte_pair_asc(count, vars, negs);
    uint32_t bucket = opb_product_hash(count, vars, negs) % OPB_PRODUCT_BUCKETS;
    for (int32_t p = b->bucket_head[bucket]; p >= 0; p = b->prod_next[p]) {
        int64_t beg = p > 0 ? b->prod_end[p - 1] : 0;
        if (b->prod_end[p] - beg != count) continue;
        if (memcmp(b->lit_var.data() + beg, vars, size_t(count) * sizeof(int32_t)) != 0) continue;
        if (memcmp(b->lit_neg.data() + beg, negs, size_t(count)) != 0) continue;
        *variable_out = b->prod_var[p];
        return 0;
    }
    return opb_new_product(env, b, names, vars, negs, count, bucket, variable_out);
}

void opb_builder_free(Env *env, OpbBuilder *b) {
    string_table_free(env, &b->names);
    *b = OpbBuilder{};  // the arrays free themselves
}

// ---- Expressions ----

bool opb_is_sum_end(const char *t) {
    return t[0] == ';' || t[0] == '<' || t[0] == '=' || t[0] == '>';
}

// Resolves the literals of the current term and appends the term.  The
// literal lists are scratch arrays of the caller.  0, 10001 or 10012.
int opb_add_term(Env *env, OpbTokenWindow *w, OpbBuilder *b, double coef, int32_t first,
                 int32_t count, int32_t *vars, uint8_t *negs) {
    for (int32_t i = 0; i < count; i++) {
        const char *lit = b->term_tokens[first + i];
        negs[i] = lit[0] == '~' ? 1 : 0;
        const char *name = lit + negs[i];
        if (name[0] == '\0') return ERR_FILE_READ;  // "~" alone
        int32_t v = string_table_find(b->names, name);
        if (v < 0) {
            if (opb_starts_with_number(name))
                printf("Warning: variable name <%s> starts with a number\n", name);
            KSM_TRY(opb_add_variable(env, b->names, b, name, &v));
        }
        vars[i] = v;
    }
    int32_t var = -1;
    uint8_t neg = 0;
    if (count == 0) {
        if (coef != 0.0) {
            opb_set_message(w, "found empty expression or single constant where a weighted sum "
                               "was expected");
            return -1;
        }
        return 0;
    }
    if (count == 1) {
        var = vars[0];
        neg = negs[0];
    } else {
        KSM_TRY(opb_product_variable(env, b, b->names, vars, negs, count, &var));
    }
    if (coef == 0.0) return 0;
    KSM_TRY(opb_grow_terms(env, b));
    b->term_var[b->num_terms] = var;
    b->term_neg[b->num_terms] = neg;
    b->term_coef[b->num_terms] = coef;
    b->num_terms++;
    return 0;
}

// Parses one weighted sum into the builder's terms, stopping before ';',
// an operator or the end of the file.  *parsed counts the terms read (also
// those dropped for a zero coefficient).  0, 10001 or 10012 (message set).
int opb_parse_sum(Env *env, OpbTokenWindow *w, OpbBuilder *b, int *parsed) {
    *parsed = 0;
    EnvArray<int32_t> vars;
    EnvArray<uint8_t> negs;
    int64_t scratch = 0;
    int rc = 0;
    for (;;) {
        const char *t = opb_peek_token(w, &rc);
        if (rc != 0 || t == nullptr || opb_is_sum_end(t)) break;

        // Collect the tokens of one term.
        b->num_term_tokens = 0;
        bool taken = true;
        if (t[0] == '+' || t[0] == '-') {
            taken = t[1] != '\0';  // a lone sign may be followed by a coefficient
            rc = opb_grow_term_tokens(env, b);
            if (rc != 0) break;
            snprintf(b->term_tokens[b->num_term_tokens++], OPB_MAX_TOKEN + 1, "%s", t);
            w->pos++;
        } else {
            taken = false;
        }
        for (;;) {
            t = opb_peek_token(w, &rc);
            if (rc != 0 || t == nullptr) break;
            if (t[0] == '+' || t[0] == '-' || opb_is_sum_end(t)) break;
            if (taken && opb_is_digit(t[0])) break;
            rc = opb_grow_term_tokens(env, b);
            if (rc != 0) break;
            snprintf(b->term_tokens[b->num_term_tokens++], OPB_MAX_TOKEN + 1, "%s", t);
            w->pos++;
            taken = true;
        }
        if (rc != 0) break;

        // Interpret it: [sign] [coefficient] literals.
        const int32_t n = b->num_term_tokens;
        char(*tok)[OPB_MAX_TOKEN + 1] = b->term_tokens.data();
        double sign = 1.0;
        double coef = 1.0;
        int32_t first = 0;
        bool malformed = false;
        if (tok[0][0] == '+' || tok[0][0] == '-') {
            sign = tok[0][0] == '-' ? -1.0 : 1.0;
            const char *rest = tok[0] + 1;
            if (rest[0] == '\0') {
                first = 1;
                if (n == 1) {
                    malformed = true;
                } else if (opb_is_digit(tok[1][0])) {
                    malformed = !opb_parse_number(tok[1], &coef);
                    first = 2;
                }
            } else if (opb_is_digit(rest[0])) {
                malformed = !opb_parse_number(rest, &coef);
                first = 1;
            } else {
                // A sign glued to a literal: one literal only.
                malformed = n != 1;
                memmove(tok[0], rest, strlen(rest) + 1);
            }
        } else if (opb_is_digit(tok[0][0])) {
            malformed = !opb_parse_number(tok[0], &coef);
            first = 1;
        }
        (*parsed)++;
        int32_t count = n - first;
        if (!malformed && count > scratch) {
            if (vars.reserve(env, count) != 0 || negs.reserve(env, count) != 0) {
                rc = ERR_OUT_OF_MEMORY;
                break;
            }
            scratch = count;
        }
        if (!malformed) {
            rc = opb_add_term(env, w, b, sign * coef, first, count, vars.data(), negs.data());
            if (rc == -1) {
                rc = ERR_FILE_READ;
                break;
            }
            malformed = rc == ERR_FILE_READ;
            if (rc != 0 && !malformed) break;
        }
        if (malformed) {
            opb_set_message(w, "Malformed term in expression in %s",
                            w->mode == OPB_MODE_OBJECTIVE ? "the objective" : "one constraint");
            rc = ERR_FILE_READ;
            break;
        }
    }
    return rc;
}

// Stores the current terms as a row; negated literals c ~x put -c on x and
// take c from the right-hand side.  0 or 10001.
int opb_store_row(Env *env, OpbBuilder *b, char sense, double rhs) {
    KSM_TRY(opb_grow_rows(env, b, 1));
    KSM_TRY(opb_grow_nz(env, b, b->num_terms));
    int32_t i = b->num_rows;
    if (i == 0) b->row_beg[0] = 0;
    for (int32_t k = 0; k < b->num_terms; k++) {
        double c = b->term_coef[k];
        if (b->term_neg[k]) {
            rhs -= c;
            c = -c;
        }
        b->row_ind[b->num_nz] = b->term_var[k];
        b->row_val[b->num_nz] = c;
        b->num_nz++;
    }
    b->sense[i] = sense;
    b->rhs[i] = rhs;
    b->num_rows++;
    b->row_beg[b->num_rows] = b->num_nz;
    b->num_terms = 0;
    return 0;
}

// Adds the objective terms: c x adds c to x; c ~x takes c from x and adds
// c to the objective constant.
void opb_fold_objective(OpbBuilder *b) {
    for (int32_t k = 0; k < b->num_terms; k++) {
        double c = b->term_coef[k];
        if (b->term_neg[k]) {
            b->obj[b->term_var[k]] -= c;
            b->obj_constant += c;
        } else {
            b->obj[b->term_var[k]] += c;
        }
    }
    b->num_terms = 0;
}

// The operator, the right-hand side and the closing ';' of a constraint.
// 0 or 10012 (message set).
int opb_parse_constraint_end(OpbTokenWindow *w, char *sense, double *rhs) {
    int rc = 0;
    const char *t = opb_peek_token(w, &rc);
    if (rc != 0) return rc;
    if (t == nullptr || !(t[0] == '<' || t[0] == '=' || t[0] == '>')) {
        opb_set_message(w, "Incomplete constraint");
        return ERR_FILE_READ;
    }
    *sense = t[0];
    const char *rest = t + 1;
    if (t[0] != '=' && rest[0] == '=') rest++;
    if (rest[0] != '\0') {
        if (!opb_parse_signed(rest, rhs)) {
            opb_set_message(w, "Unrecognized constraint RHS");
            return ERR_FILE_READ;
        }
        w->pos++;
    } else {
        w->pos++;
        t = opb_peek_token(w, &rc);
        if (rc != 0) return rc;
        double sign = 1.0;
        if (t != nullptr && (t[0] == '+' || t[0] == '-') && t[1] == '\0') {
            sign = t[0] == '-' ? -1.0 : 1.0;
            w->pos++;
            t = opb_peek_token(w, &rc);
            if (rc != 0) return rc;
            if (t != nullptr && !opb_parse_number(t, rhs)) t = nullptr;
        } else if (t != nullptr && !opb_parse_signed(t, rhs)) {
            t = nullptr;
        }
        if (t == nullptr) {
            opb_set_message(w, "Unrecognized constraint RHS");
            return ERR_FILE_READ;
        }
        *rhs *= sign;
        w->pos++;
    }
    t = opb_peek_token(w, &rc);
    if (rc != 0) return rc;
    if (t == nullptr || strcmp(t, ";") != 0) {
        opb_set_message(w, "missing end character ';' of constraint");
        return ERR_FILE_READ;
    }
    w->pos++;
    return 0;
}

// ---- Assembly ----

struct OpbModelArrays {
    int32_t n;
    int32_t m;
    double *obj;
    double *lb;
    double *ub;
    char *vtype;
    const char **names;
    int64_t *vbeg;
    int32_t *vlen;
    int32_t *vind;
    double *vval;
};

void opb_arrays_free(Env *env, OpbModelArrays *a) {
    env_free(env, a->obj);
    env_free(env, a->lb);
    env_free(env, a->ub);
    env_free(env, a->vtype);
    env_free(env, a->names);
    env_free(env, a->vbeg);
    env_free(env, a->vlen);
    env_free(env, a->vind);
    env_free(env, a->vval);
    memset(a, 0, sizeof *a);
}

// Appends entry (var, value) to the row being built.
void opb_push_entry(OpbBuilder *b, int32_t var, double value) {
    b->row_ind[b->num_nz] = var;
    b->row_val[b->num_nz] = value;
    b->num_nz++;
}

void opb_close_row(OpbBuilder *b, char sense, double rhs) {
    b->sense[b->num_rows] = sense;
    b->rhs[b->num_rows] = rhs;
    b->num_rows++;
    b->row_beg[b->num_rows] = b->num_nz;
}

// Moves the product variables behind the others, appends the product rows
// and the objconstant variable, merges and drops entries, and turns the
// rows into columns.  0, 10001, or 10012 when the model is too large.
int opb_assemble(Env *env, OpbTokenWindow *w, OpbBuilder *b, OpbModelArrays *a) {
    const int32_t n_read = b->num_vars;
    int64_t extra_rows = b->num_products + b->num_lits;
    int64_t n_total = int64_t(n_read) + (b->obj_constant != 0.0 ? 1 : 0);
    if (n_total + b->num_rows + extra_rows >= INT32_MAX) {
        opb_set_message(w, "Too many variables and constraints");
        return ERR_FILE_READ;
    }
    KSM_TRY(opb_grow_rows(env, b, extra_rows + 1));
    KSM_TRY(opb_grow_nz(env, b, extra_rows + 3 * b->num_lits));
    if (b->num_rows == 0) b->row_beg[0] = 0;

    // New numbers: read variables in order, then product variables.
    EnvArray<int32_t> renum_owner;
    KSM_TRY(renum_owner.reserve(env, int64_t(n_read) + 1));
    int32_t *renum = renum_owner.data();
    int32_t next = 0;
    for (int32_t j = 0; j < n_read; j++)
        if (!b->is_product[j]) renum[j] = next++;
    for (int32_t j = 0; j < n_read; j++)
        if (b->is_product[j]) renum[j] = next++;
    for (int64_t k = 0; k < b->num_nz; k++) b->row_ind[k] = renum[b->row_ind[k]];
    for (int64_t k = 0; k < b->num_lits; k++) b->lit_var[k] = renum[b->lit_var[k]];
    for (int32_t p = 0; p < b->num_products; p++) b->prod_var[p] = renum[b->prod_var[p]];

    const int32_t n = int32_t(n_total);
    a->n = n;
    a->obj = static_cast<double *>(env_calloc(env, size_t(n + 1), sizeof(double)));
    a->lb = static_cast<double *>(env_calloc(env, size_t(n + 1), sizeof(double)));
    a->ub = static_cast<double *>(env_malloc(env, size_t(n + 1) * sizeof(double)));
    a->vtype = static_cast<char *>(env_malloc(env, size_t(n + 1)));
    a->names = static_cast<const char **>(env_malloc(env, size_t(n + 1) * sizeof(char *)));
    if (!a->obj || !a->lb || !a->ub || !a->vtype || !a->names) return ERR_OUT_OF_MEMORY;
    for (int32_t j = 0; j < n_read; j++) {
        a->obj[renum[j]] = b->obj[j];
        a->names[renum[j]] = b->pool.data() + b->name_off[j];
    }
    renum_owner.reset();
    for (int32_t j = 0; j < n; j++) {
        a->ub[j] = 1.0;
        a->vtype[j] = 'B';
    }
    if (n > n_read) {
        a->obj[n_read] = b->obj_constant;
        a->lb[n_read] = 1.0;
        a->names[n_read] = "objconstant";
    }

    // Product rows: y - sum(l) >= 1 - k, then y - l <= 0 for each literal,
    // with ~x = 1 - x written in x.
    for (int32_t p = 0; p < b->num_products; p++) {
        int64_t beg = p > 0 ? b->prod_end[p - 1] : 0;
        int64_t end = b->prod_end[p];
        int32_t y = b->prod_var[p];
        double rhs = 1.0 - double(end - beg);
        opb_push_entry(b, y, 1.0);
        for (int64_t k = beg; k < end; k++) {
            opb_push_entry(b, b->lit_var[k], b->lit_neg[k] ? 1.0 : -1.0);
            if (b->lit_neg[k]) rhs += 1.0;
        }
        opb_close_row(b, '>', rhs);
        for (int64_t k = beg; k < end; k++) {
            opb_push_entry(b, y, 1.0);
            opb_push_entry(b, b->lit_var[k], b->lit_neg[k] ? 1.0 : -1.0);
            opb_close_row(b, '<', b->lit_neg[k] ? 1.0 : 0.0);
        }
    }

    // Sum the entries of one variable in a row into the first one, then
    // drop the tiny ones; count the entries per column.
    const int32_t m = b->num_rows;
    a->m = m;
    EnvArray<int64_t> where_owner;
    KSM_TRY(where_owner.reserve(env, int64_t(n) + 1));
    int64_t *where = where_owner.data();
    a->vlen = static_cast<int32_t *>(env_calloc(env, size_t(n + 1), sizeof(int32_t)));
    a->vbeg = static_cast<int64_t *>(env_malloc(env, size_t(n + 1) * sizeof(int64_t)));
    if (a->vlen == nullptr || a->vbeg == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t j = 0; j < n; j++) where[j] = -1;
    int64_t out = 0;
    int64_t next_beg = b->row_beg[0];
    for (int32_t i = 0; i < m; i++) {
        // row_beg[i + 1] is overwritten below: keep the original start.
        int64_t beg = next_beg;
        int64_t end = b->row_beg[i + 1];
        next_beg = end;
        int64_t row_start = out;
        for (int64_t k = beg; k < end; k++) {
            int32_t j = b->row_ind[k];
            if (where[j] >= row_start) {
                b->row_val[where[j]] += b->row_val[k];
            } else {
                where[j] = out;
                b->row_ind[out] = j;
                b->row_val[out] = b->row_val[k];
                out++;
            }
        }
        int64_t kept = row_start;
        for (int64_t k = row_start; k < out; k++) {
            where[b->row_ind[k]] = -1;
            if (std::fabs(b->row_val[k]) <= OPB_DROP_TOL) continue;
            b->row_ind[kept] = b->row_ind[k];
            b->row_val[kept] = b->row_val[k];
            a->vlen[b->row_ind[kept]]++;
            kept++;
        }
        out = kept;
        b->row_beg[i] = row_start;
        b->row_beg[i + 1] = out;
        if (b->rhs[i] > OPB_RHS_CLAMP) b->rhs[i] = OPB_RHS_CLAMP;
        if (b->rhs[i] < -OPB_RHS_CLAMP) b->rhs[i] = -OPB_RHS_CLAMP;
    }
    b->num_nz = out;
    where_owner.reset();

    // Columns, with the row numbers in row order.
    a->vind = static_cast<int32_t *>(env_malloc(env, size_t(out + 1) * sizeof(int32_t)));
    a->vval = static_cast<double *>(env_malloc(env, size_t(out + 1) * sizeof(double)));
    EnvArray<int64_t> fill_owner;
    KSM_TRY(fill_owner.reserve(env, int64_t(n) + 1));
    int64_t *fill = fill_owner.data();
    if (a->vind == nullptr || a->vval == nullptr) return ERR_OUT_OF_MEMORY;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        a->vbeg[j] = total;
        fill[j] = total;
        total += a->vlen[j];
    }
    for (int32_t i = 0; i < m; i++) {
        for (int64_t k = b->row_beg[i]; k < b->row_beg[i + 1]; k++) {
            int64_t at = fill[b->row_ind[k]]++;
            a->vind[at] = i;
            a->vval[at] = b->row_val[k];
        }
    }
    fill_owner.reset();
    b->row_ind.reset();
    b->row_val.reset();
    b->cap_nz = 0;
    return 0;
}

// ---- Reading ----

// The first storage sizes from the header values (defaults without them).
int opb_size_storage(Env *env, OpbTokenWindow *w, OpbBuilder *b) {
    int64_t value[4] = {-1, -1, -1, -1};
    for (int k = 0; k < 4; k++) {
        if (!w->header_seen[k]) continue;
        double v = 0.0;
        if (!opb_parse_number(w->header_value[k], &v) || v < 0.0) {
            log_printf(env, "Warning: skipping invalid initial commit line\n");
            continue;
        }
        value[k] = int64_t(v < double(OPB_HEADER_SIZE_CAP) ? v : double(OPB_HEADER_SIZE_CAP));
    }
    const int64_t products = value[2] > 0 ? value[2] : 0;
    const int64_t size_product = value[3] > 0 ? value[3] : 0;
    int64_t vars = value[0] >= 0 ? value[0] + products : OPB_DEFAULT_VARS;
    int64_t rows = value[1] >= 0 ? value[1] + products + size_product : OPB_DEFAULT_ROWS;
    int64_t terms = size_product - 2 * products + 5;
    if (value[3] < 0) terms = OPB_DEFAULT_TERMS;
    if (vars < 1) vars = 1;
    if (rows < 1) rows = 1;
    if (terms < 1) terms = 1;
    int64_t nz = 10 * vars;
    int32_t buckets = next_prime(int32_t(5 * vars < OPB_MAX_COUNT ? 5 * vars : OPB_MAX_COUNT));

    b->cap_vars = vars;
    b->cap_rows = rows;
    b->cap_nz = nz;
    b->cap_terms = terms;
    b->cap_products = products > 0 ? products : 1;
    b->cap_lits = size_product > 0 ? size_product : 1;
    b->cap_term_tokens = terms;
    b->pool_cap = 16 * vars + OPB_MAX_TOKEN + 1;
    if (b->obj.reserve(env, vars) != 0 || b->name_off.reserve(env, vars) != 0 ||
        b->is_product.reserve(env, vars) != 0 || b->pool.reserve(env, b->pool_cap) != 0 ||
        b->row_beg.reserve(env, rows + 1) != 0 || b->sense.reserve(env, rows) != 0 ||
        b->rhs.reserve(env, rows) != 0 || b->row_ind.reserve(env, nz) != 0 ||
        b->row_val.reserve(env, nz) != 0 || b->term_var.reserve(env, terms) != 0 ||
        b->term_neg.reserve(env, terms) != 0 || b->term_coef.reserve(env, terms) != 0 ||
        b->prod_end.reserve(env, b->cap_products) != 0 ||
        b->prod_var.reserve(env, b->cap_products) != 0 ||
        b->prod_next.reserve(env, b->cap_products) != 0 ||
        b->lit_var.reserve(env, b->cap_lits) != 0 || b->lit_neg.reserve(env, b->cap_lits) != 0)
        return ERR_OUT_OF_MEMORY;
    if (b->term_tokens.reserve(env, terms) != 0 ||
        b->bucket_head.reserve(env, OPB_PRODUCT_BUCKETS) != 0)
        return ERR_OUT_OF_MEMORY;
    for (uint32_t h = 0; h < OPB_PRODUCT_BUCKETS; h++) b->bucket_head[h] = -1;
    b->row_beg[0] = 0;
    return string_table_create(env, buckets, 1, 1, &b->names);
}

// Reads every statement of the file into the builder.  0, 10001 or 10012.
int opb_read_statements(Env *env, OpbTokenWindow *w, OpbBuilder *b) {
    int rc = opb_next_tokens(w, false);
    w->header_done = true;
    if (rc != 0) return rc;
    KSM_TRY(opb_size_storage(env, w, b));
    for (;;) {
        const char *t = opb_peek_token(w, &rc);
        if (rc != 0) return rc;
        if (t == nullptr) {
            w->mode = OPB_MODE_EOF;
            return 0;
        }
        if (w->mode == OPB_MODE_START) {
            if (strncasecmp(t, "min:", 4) == 0) {
                w->mode = OPB_MODE_OBJECTIVE;
                // Text glued to "min:" is the first token of the sum.
                if (t[4] != '\0')
                    memmove(w->tokens[w->pos], t + 4, strlen(t + 4) + 1);
                else
                    w->pos++;
            } else {
                w->mode = OPB_MODE_CONSTRAINTS;
            }
            continue;
        }
        int parsed = 0;
        KSM_TRY(opb_parse_sum(env, w, b, &parsed));
        if (w->mode == OPB_MODE_OBJECTIVE) {
            t = opb_peek_token(w, &rc);
            if (rc != 0) return rc;
            if (t == nullptr || strcmp(t, ";") != 0) {
                opb_set_message(w, "missing end character ';' of objective");
                return ERR_FILE_READ;
            }
            w->pos++;
            opb_fold_objective(b);
            w->mode = OPB_MODE_CONSTRAINTS;
            continue;
        }
        t = opb_peek_token(w, &rc);
        if (rc != 0) return rc;
        if (parsed == 0 && t != nullptr && strcmp(t, ";") == 0) {
            log_printf(env, "Warning: skipping empty constraint in inputfile\n");
            w->pos++;
            continue;
        }
        char sense = '=';
        double rhs = 0.0;
        KSM_TRY(opb_parse_constraint_end(w, &sense, &rhs));
        KSM_TRY(opb_store_row(env, b, sense, rhs));
    }
}

// The report of a read failure: file and line, the message, and the tokens
// around the failure.
void opb_report(Env *env, const OpbTokenWindow *w, const char *path) {
    log_printf(env, "Error reading OPB format file %s at line %llu\n", path,
               static_cast<unsigned long long>(w->line));
    if (w->message[0] != '\0') log_printf(env, "%s\n", w->message);
    char text[OPB_REPORT_TOKENS + OPB_SLOT_BYTES + 2];
    size_t len = 0;
    for (int i = 0; i < w->count && len <= OPB_REPORT_TOKENS; i++) {
        if (opb_is_newline_token(w->tokens[i])) continue;
        len += size_t(snprintf(text + len, sizeof text - len, "%s ", w->tokens[i]));
    }
    text[len] = '\0';
    if (len > 0) log_printf(env, "Neighboring tokens: \" %s\"\n", text);
    log_printf(env, "\n");
}

}  // namespace

int opb_read(Env *env, const char *filename, Model **out) {
    if (out != nullptr) *out = nullptr;
    if (env == nullptr || out == nullptr || filename == nullptr) return ERR_NULL_ARGUMENT;

    OpbTokenWindow *w = static_cast<OpbTokenWindow *>(env_calloc(env, 1, sizeof(OpbTokenWindow)));
    OpbBuilder b{};
    OpbModelArrays a;
    memset(&a, 0, sizeof a);
    if (w == nullptr) {
        set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory in OPB reader");
        return ERR_OUT_OF_MEMORY;
    }

    char explanation[COMPRESSED_ERROR_TEXT];
    int rc = 0;
    w->file = file_open_maybe_compressed(filename, "r", &w->kind, explanation);
    if (w->file == nullptr) {
        if (explanation[0] != '\0')
            opb_set_message(w, "%s", explanation);
        else
            opb_set_message(w, "Unable to open file '%s' for reading", filename);
        KSM_TRY_GOTO(ERR_FILE_READ);
    }
    KSM_TRY_GOTO(opb_read_statements(env, w, &b));
    KSM_TRY_GOTO(opb_assemble(env, w, &b, &a));
    KSM_TRY_GOTO(model_load(env, out, 1, 1, nullptr, a.n, a.m, 1, 0.0, a.obj, b.sense.data(),
                            b.rhs.data(), a.vbeg, a.vlen, a.vind, a.vval, a.lb, a.ub, a.vtype, 0,
                            nullptr, nullptr, nullptr, a.names, nullptr, 1, 1));

cleanup:
    if (w->file != nullptr) {
        int close_rc = rc == 0 ? file_close_read_to_end(w->file, w->kind)
                               : file_close_maybe_compressed(w->file, w->kind);
        w->file = nullptr;
        if (rc == 0 && close_rc != 0) {
            opb_set_message(w, "Unable to read the whole file (close status %d)", close_rc);
            model_destroy(out);
            rc = ERR_FILE_READ;
        }
    }
    if (rc == ERR_OUT_OF_MEMORY) {
        set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory in OPB reader");
    } else if (rc == ERR_FILE_READ) {
        opb_report(env, w, filename);
        set_env_error(env, ERR_FILE_READ, 1, "Error reading OPB format file %s at line %llu%s%s",
                      filename, static_cast<unsigned long long>(w->line),
                      w->message[0] != '\0' ? ": " : "", w->message);
    }
    opb_builder_free(env, &b);
    opb_arrays_free(env, &a);
    env_free(env, w);
    return rc;
}
