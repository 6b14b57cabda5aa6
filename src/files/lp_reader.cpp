// LP format reader: the tokenizer, the section loop, the readers of the
// objective, constraints, cones, bounds, type sections, SOS and the PWL
// objective, and the build of the model once the whole file has been read.
//
// Nothing reaches a model before the end of the file: a file with an error
// leaves no model behind.  Syntax errors are logged with the line and the
// neighbouring tokens; memory and size failures are set as the environment's
// error.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "files/file_formats.h"
#include "files/lp_names.h"
#include "files/lp_reader_internal.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

namespace {

// The section keywords; a keyword's code is its position.
// clang-format off
constexpr const char *LP_KEYWORDS[] = {
    "minimize", "minimum", "min", "maximize", "maximum", "max",                           // 0-5
    "subject to", "such that", "st", "s.t.", "st.",                                       // 6-10
    "lazy constraints", "lazy constraints 1", "lazy constraints 2", "lazy constraints 3", // 11-14
    "user cuts", "cones", "bounds", "bound",                                              // 15-18
    "binary", "binaries", "bin",                                                          // 19-21
    "general", "generals", "gen", "integer", "integers",                                  // 22-26
    "semi-continuous", "semis", "semi", "sos", "pwlobj",                                  // 27-31
    "general constraints", "general constraint", "gencons", "g.c.",                       // 32-35
    "scenario", "nonlinear objective", "nonlinear constraints", "nonlinear constraint",   // 36-39
    "end",                                                                                // 40
};
// clang-format on
constexpr int LP_NUM_KEYWORDS = 41;
// Longest keyword a token is compared with.
constexpr size_t LP_KEYWORD_MAX_LEN = 24;

// For each lower-case first letter, bit n is set when a keyword of n bytes
// begins with it: a token of another first letter or length is no keyword.
struct KeywordLengths {
    uint32_t of[26];
};
constexpr KeywordLengths make_keyword_lengths() {
    KeywordLengths t{};
    for (const char *k : LP_KEYWORDS) {
        size_t n = 0;
        while (k[n] != '\0') n++;
        if (n <= LP_KEYWORD_MAX_LEN) t.of[k[0] - 'a'] |= uint32_t(1) << n;
    }
    return t;
}
constexpr KeywordLengths KEYWORD_LENGTHS = make_keyword_lengths();

int keyword_rank(int code) {
    if (code <= 5) return LP_RANK_OBJECTIVE;
    if (code <= 10) return LP_RANK_CONSTRAINTS;
    if (code <= 15) return LP_RANK_LAZY;
    if (code == 16) return LP_RANK_CONES;
    if (code <= 18) return LP_RANK_BOUNDS;
    if (code <= 21) return LP_RANK_BINARIES;
    if (code <= 26) return LP_RANK_GENERALS;
    if (code <= 29) return LP_RANK_SEMIS;
    if (code == 30) return LP_RANK_SOS;
    if (code == 31) return LP_RANK_PWLOBJ;
    if (code <= 35) return LP_RANK_GENCONS;
    if (code == 36) return LP_RANK_SCENARIO;
    if (code == 37) return LP_RANK_NL_OBJECTIVE;
    if (code <= 39) return LP_RANK_NL_CONSTRAINTS;
    return LP_RANK_END;
}

// Lazy level of a lazy-constraint or user-cut keyword.
int keyword_lazy_level(int code) {
    switch (code) {
    case 13: return 2;
    case 14: return 3;
    case 15: return -1;
    default: return 1;
    }
}

// Classes of the bytes the tokenizer tests, one table lookup per byte.
enum : unsigned char {
    CH_BLANK = 1,     // ' ', '\t', '\r' and NUL
    CH_BOUNDARY = 2,  // ends a token and a keyword: a blank, a line end, '\\'
    CH_ENDS = 4,      // ends a token: a boundary or '^'
    CH_PLAIN = 8,     // a byte of a token that needs no test: neither ends it nor ':'
};
struct CharClasses {
    unsigned char of[256];
};
constexpr CharClasses make_char_classes() {
    CharClasses t{};
    for (int c = 0; c < 256; c++) {
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\0';
        bool boundary = blank || c == '\n' || c == '\\';
        bool ends = boundary || c == '^';
        t.of[c] = static_cast<unsigned char>((blank ? CH_BLANK : 0) | (boundary ? CH_BOUNDARY : 0) |
                                             (ends ? CH_ENDS : 0) |
                                             (!ends && c != ':' ? CH_PLAIN : 0));
    }
    return t;
}
constexpr CharClasses CHAR_CLASSES = make_char_classes();

// A NUL byte separates tokens like a blank, so that no token is empty.
bool is_blank(int c) { return c != EOF && (CHAR_CLASSES.of[c] & CH_BLANK) != 0; }

bool is_sense_char(char c) { return c == '<' || c == '=' || c == '>'; }

// True when a token that begins with c ends the term of an expression before
// it: a sign, a sense or the bracket of a quadratic part.
bool delimits_term(char c) { return c == '+' || c == '-' || is_sense_char(c) || c == '['; }

// Words that sections treat specially where a name could stand.
const char PWL_MARKER[] = "__pwl(";             // an objective term of a PWL variable
const char MULTI_OBJECTIVES[] = "multi-objectives";  // after an objective keyword

// ---- Tokenizer ----------------------------------------------------------

// queue_char beyond the bytes in the buffer: moves the unread bytes to its
// front and reads further pieces of the file behind them.
int queue_refill(LpTokenQueue *q, int k) {
    while (q->pos + k >= q->len) {
        if (q->file_ended) return EOF;
        if (q->pos > 0) {
            memmove(q->buffer, q->buffer + q->pos, size_t(q->len - q->pos));
            q->len -= q->pos;
            q->pos = 0;
        }
        size_t room = size_t(LP_READ_BUFFER - 1 - q->len);
        size_t got = fread(q->buffer + q->len, 1, room, q->file);
        if (got == 0) {
            q->file_ended = ferror(q->file) ? 2 : 1;
            return EOF;
        }
        q->len += int(got);
    }
    return static_cast<unsigned char>(q->buffer[q->pos + k]);
}

// Character k positions ahead of the current one, reading further pieces of
// the file as needed; EOF at the end.
inline int queue_char(LpTokenQueue *q, int k) {
    if (q->pos + k < q->len) return static_cast<unsigned char>(q->buffer[q->pos + k]);
    return queue_refill(q, k);
}

bool token_boundary(int c) { return c == EOF || (CHAR_CLASSES.of[c] & CH_BOUNDARY) != 0; }

// True when c ends the token before it: a blank, a line end, a comment, or
// '^', which is a token of its own.  (A colon ends a token too, but belongs
// to it.)
bool ends_token(int c) { return c == EOF || (CHAR_CLASSES.of[c] & CH_ENDS) != 0; }

// Length of `suffix` when the text ahead matches it (ignoring case) and a
// token boundary follows; else 0.
int match_ahead(LpTokenQueue *q, const char *suffix) {
    int n = int(strlen(suffix));
    for (int i = 0; i < n; i++) {
        int c = queue_char(q, i);
        if (c == EOF || tolower(c) != suffix[i]) return 0;
    }
    return token_boundary(queue_char(q, n)) ? n : 0;
}

// The keywords of several words: a token equal to `first` (in any case)
// takes one of the continuations written behind it.
struct JoinedKeyword {
    const char *first;
    const char *const *rest;  // null-terminated
};
const char *const JOIN_SUBJECT[] = {" to", nullptr};
const char *const JOIN_GENERAL[] = {" constraints", " constraint", nullptr};
const char *const JOIN_SUCH[] = {" that", nullptr};
const char *const JOIN_LAZY[] = {" constraints", nullptr};
const char *const JOIN_USER[] = {" cuts", nullptr};
const char *const JOIN_NONLINEAR[] = {" objective", " constraints", " constraint", nullptr};
const JoinedKeyword JOINED_KEYWORDS[] = {
    {"subject", JOIN_SUBJECT}, {"general", JOIN_GENERAL}, {"such", JOIN_SUCH},
    {"lazy", JOIN_LAZY},       {"user", JOIN_USER},       {"nonlinear", JOIN_NONLINEAR},
};

// The joined keyword a token may begin, or null; `first` is its first byte
// lower-cased.  The first words are lower case: a token whose first byte
// differs is none of them.
const JoinedKeyword *joined_keyword_of(const char *token, int first) {
    for (const JoinedKeyword &k : JOINED_KEYWORDS) {
        if (first == k.first[0] && strcasecmp(token, k.first) == 0) return &k;
    }
    return nullptr;
}

// Joins the words of a multi-word keyword onto the token (as written).
void join_keyword(LpTokenQueue *q, char *token, int *length) {
    const JoinedKeyword *joined =
        joined_keyword_of(token, q->lower[static_cast<unsigned char>(token[0])]);
    if (joined == nullptr) return;
    const char *const *options = joined->rest;
    for (int k = 0; options[k] != nullptr; k++) {
        int n = match_ahead(q, options[k]);
        if (n == 0) continue;
        for (int i = 0; i < n; i++) token[(*length)++] = q->buffer[q->pos + i];
        token[*length] = '\0';
        q->pos += n;
        if (options == JOIN_LAZY) {
            static const char *const LEVELS[] = {" 1", " 2", " 3"};
            for (const char *level : LEVELS) {
                if (match_ahead(q, level) == 2) {
                    token[(*length)++] = ' ';
                    token[(*length)++] = level[1];
                    token[*length] = '\0';
                    q->pos += 2;
                    break;
                }
            }
        }
        return;
    }
}

// Appends a token of the tokenizer's own (a line end, "^", ":" or "::").
void queue_push(LpTokenQueue *q, const char *text) {
    memcpy(lp_queue_token(q, q->count), text, strlen(text) + 1);
    q->count++;
}

// Counts one more blank byte of the run since the last text; 10012 when
// the run has grown too long to belong to any model.
int queue_count_blank(LpTokenQueue *q) {
    if (++q->blank_run <= LP_MAX_BLANK_RUN) return 0;
    return lp_syntax_error(q, "More than %lld MiB of blank space or zero bytes without a token",
                           static_cast<long long>(LP_MAX_BLANK_RUN >> 20));
}

// Reads the next token into the queue; adds nothing at the end of the file.
int queue_read_token(LpTokenQueue *q) {
    for (;;) {
        int c = queue_char(q, 0);
        if (c == EOF) return 0;
        if (is_blank(c)) {
            q->pos++;
            KSM_TRY(queue_count_blank(q));
            continue;
        }
        if (c == '\n') {
            q->pos++;
            q->line++;
            KSM_TRY(queue_count_blank(q));
            if (q->count > 0 && lp_is_line_end(lp_queue_token(q, q->count - 1))) continue;
            queue_push(q, "\n");
            return 0;
        }
        if (c == '\\') {
            // Comment text ends a run of blank bytes; zero bytes in a
            // comment are no text.
            q->blank_run = 0;
            while ((c = queue_char(q, 0)) != EOF && c != '\n') {
                q->pos++;
                if (c != '\0') {
                    q->blank_run = 0;
                } else {
                    KSM_TRY(queue_count_blank(q));
                }
            }
            continue;
        }
        q->blank_run = 0;
        if (c == '^') {
            q->pos++;
            queue_push(q, "^");
            return 0;
        }
        if (c == ':') {
            if (queue_char(q, 1) == ':') {
                q->pos += 2;
                queue_push(q, "::");
            } else {
                q->pos++;
                queue_push(q, ":");
            }
            return 0;
        }
        char *token = lp_queue_token(q, q->count);
        int length = 0;
        bool colon = false;
        for (;;) {
            // The bytes that need no test, straight from the buffer.
            const char *p = q->buffer + q->pos;
            const char *end = q->buffer + q->len;
            if (end - p > LP_TOKEN_LEN - length) end = p + (LP_TOKEN_LEN - length);
            const char *from = p;
            while (p < end && (CHAR_CLASSES.of[static_cast<unsigned char>(*p)] & CH_PLAIN) != 0)
                p++;
            memcpy(token + length, from, size_t(p - from));
            length += int(p - from);
            q->pos += int(p - from);
            c = queue_char(q, 0);
            if (ends_token(c)) break;
            if (c == ':') {
                if (queue_char(q, 1) == ':') break;
                colon = true;
            }
            if (length >= LP_TOKEN_LEN) {
                token[length] = '\0';
                return lp_syntax_error(q, "Token contains more than %d characters", LP_TOKEN_LEN);
            }
            token[length++] = char(c);
            q->pos++;
            if (colon) break;
        }
        token[length] = '\0';
        if (!colon) join_keyword(q, token, &length);
        q->count++;
        return 0;
    }
}

// Fills the queue up to its capacity or the end of the file.
int queue_fill(LpTokenQueue *q) {
    while (q->count < LP_MAX_TOKENS) {
        int before = q->count;
        KSM_TRY(queue_read_token(q));
        if (q->count == before) break;
    }
    return 0;
}

void queue_remove_front(LpTokenQueue *q) {
    q->head = (q->head + 1) & (LP_TOKEN_SLOTS - 1);
    q->count--;
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------

const char *lp_peek(LpTokenQueue *q, int k) {
    for (int i = 0; i < q->count; i++) {
        const char *t = lp_queue_token(q, i);
        if (lp_is_line_end(t)) continue;
        if (k == 0) return t;
        k--;
    }
    return nullptr;
}

int lp_take(LpTokenQueue *q, int n) {
    for (int k = 0; k < n; k++) {
        while (q->count > 0 && lp_is_line_end(lp_queue_token(q, 0))) queue_remove_front(q);
        if (q->count > 0) queue_remove_front(q);
        KSM_TRY(queue_fill(q));
    }
    return 0;
}

int lp_take_keep(LpTokenQueue *q, const char **taken) {
    *taken = lp_peek(q, 0);
    return lp_take(q, 1);
}

int lp_at_line_end(const LpTokenQueue *q) {
    return q->count == 0 || lp_is_line_end(lp_queue_token(q, 0));
}

int lp_keyword_code(const LpTokenQueue *q, const char *token) {
    if (token == nullptr) return -1;
    char lower[LP_TOKEN_LEN + 1];
    size_t n = strlen(token);
    if (n > LP_KEYWORD_MAX_LEN) return -1;
    // Most tokens are no keyword: none of that first letter and length.
    const int first = q->lower[static_cast<unsigned char>(token[0])];
    if (first < 'a' || first > 'z' || ((KEYWORD_LENGTHS.of[first - 'a'] >> n) & 1u) == 0)
        return -1;
    for (size_t i = 0; i <= n; i++) lower[i] = char(q->lower[static_cast<unsigned char>(token[i])]);
    return string_table_find(q->keywords, lower);
}

namespace {

// Code of a keyword in the keyword list, compared as lp_keyword_code does
// (the token lower-cased), or -1.
int keyword_code_of(const char *token) {
    char lower[LP_TOKEN_LEN + 1];
    size_t n = strlen(token);
    if (n > LP_KEYWORD_MAX_LEN) return -1;
    for (size_t i = 0; i <= n; i++) lower[i] = char(tolower(static_cast<unsigned char>(token[i])));
    for (int k = 0; k < LP_NUM_KEYWORDS; k++) {
        if (strcmp(lower, LP_KEYWORDS[k]) == 0) return k;
    }
    return -1;
}

// True for the name of the variable that carries an objective's constant:
// "Constant", or "Constant" followed by digits.
bool is_constant_name(const char *name) {
    size_t n = strlen(LP_CONSTANT_NAME);
    if (strncmp(name, LP_CONSTANT_NAME, n) != 0) return false;
    for (const char *p = name + n; *p != '\0'; p++) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

}  // namespace

int lp_name_reads_back(const char *name, int place) {
    // One token: no character that ends a token, and no colon, which would
    // end it too (and make a variable a label).  A label's token holds the
    // name and its colon, and a variable is the label of its PWL points.
    size_t n = strlen(name);
    size_t longest = place == LP_NAME_SCENARIO ? size_t(LP_OBJ_NAME_LEN) : size_t(LP_TOKEN_LEN - 1);
    if (n == 0 || n > longest) return 0;
    for (size_t i = 0; i < n; i++) {
        int c = static_cast<unsigned char>(name[i]);
        if (ends_token(c) || c == ':') return 0;
    }
    // Before a colon anything else is a label; an objective's label must
    // not be taken for its first setting.
    if (place == LP_NAME_LABEL) return 1;
    if (place == LP_NAME_OBJECTIVE) return !lp_starts_with_nocase(name, LP_PRIORITY_WORD);
    // Where a token of its own stands, a keyword opens its section.
    if (keyword_code_of(name) >= 0) return 0;
    if (place == LP_NAME_SCENARIO) return 1;
    // A variable: not the first word of a keyword of several words (in a
    // list of names the next name may complete it), nor a token that ends
    // a term (sign, sense, bracket), ends a quadratic part, opens points,
    // options or nodes, or closes an argument list.
    if (joined_keyword_of(name, tolower(static_cast<unsigned char>(name[0]))) != nullptr) return 0;
    if (delimits_term(name[0]) || name[0] == ']' || name[0] == '(' || strcmp(name, ")") == 0)
        return 0;
    // Nor the words that objectives read specially: the PWL marker, the word
    // that opens a multi-objective section right after the objective
    // keyword, the next objective's settings, and the objective constant.
    if (strncmp(name, PWL_MARKER, sizeof(PWL_MARKER) - 1) == 0) return 0;
    if (lp_starts_with_nocase(name, MULTI_OBJECTIVES)) return 0;
    if (lp_starts_with_nocase(name, LP_PRIORITY_WORD) && name[strlen(LP_PRIORITY_WORD)] == '=')
        return 0;
    return !is_constant_name(name);
}

int lp_syntax_error(LpTokenQueue *q, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(q->message, sizeof q->message, format, args);
    va_end(args);
    return ERR_FILE_READ;
}

int64_t lp_grown_capacity(int64_t need) {
    if (need > LP_MAX_COUNT) return -1;
    int64_t grown = (need + 50) + (need + 50) / 2;
    return grown > LP_MAX_COUNT ? LP_MAX_COUNT : grown;
}

int lp_limit_error(LpReader *r, int rc, const char *message) {
    if (rc == ERR_EXCEED_2B_NONZEROS && !r->limit_reported) {
        set_env_error(r->env, rc, 1, "%s", message);
        r->limit_reported = 1;
    }
    return rc;
}

int lp_starts_with_nocase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; text++, prefix++) {
        if (tolower(static_cast<unsigned char>(*text)) != *prefix) return 0;
    }
    return 1;
}

// The decimal syntax of the format, independent of the process locale: an
// optional sign, digits with an optional decimal point, an optional
// exponent, and nothing else in the token.  Hexadecimal forms, "inf" and
// "nan" are not numbers here (the infinity words of bounds are read apart).
int lp_parse_number(const char *token, double *value) {
    const char *p = token;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char *start = p;
    int int_digits = 0, frac_digits = 0;
    while (isdigit(static_cast<unsigned char>(*p))) p++, int_digits++;
    if (*p == '.') {
        p++;
        while (isdigit(static_cast<unsigned char>(*p))) p++, frac_digits++;
    }
    if (int_digits + frac_digits == 0) return 0;
    const char *mantissa_end = p;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-') e++;
        if (isdigit(static_cast<unsigned char>(*e))) {
            while (isdigit(static_cast<unsigned char>(*e))) e++;
            p = e;
        }
    }
    // "1,5", "3abc", "1e5e3", "1..2", "1e", "0x1p3": the number must end
    // where the token ends.
    if (*p != '\0') return 0;
    if (frac_digits == 0 && p == mantissa_end && *(p - 1) != '.' && int_digits <= 15) {
        // Digits alone, below 2^53: the integer is the double exactly.
        int64_t whole = 0;
        for (const char *d = start; d < p; d++) whole = whole * 10 + (*d - '0');
        *value = negative ? -double(whole) : double(whole);
        return 1;
    }
    double v = 0.0;
    auto result = std::from_chars(start, p, v, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude.
        // Tokens are short, so the digits shift the magnitude by at most a
        // few hundred; a clamped exponent decides it all the same.
        long exponent = p > mantissa_end ? strtol(mantissa_end + 1, nullptr, 10) : 0;
        if (exponent > 100000) exponent = 100000;
        if (exponent < -100000) exponent = -100000;
        const char *d = start;
        long magnitude = -1;
        while (d < mantissa_end && (*d == '0' || *d == '.')) d++;
        if (d < mantissa_end) {
            const char *dot =
                static_cast<const char *>(memchr(start, '.', size_t(mantissa_end - start)));
            if (dot == nullptr) dot = mantissa_end;
            magnitude = d < dot ? long(dot - d) - 1 : -long(d - dot);
        }
        v = exponent + magnitude >= 0 ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    *value = negative ? -v : v;
    return 1;
}

int lp_token_is_number(const char *token) {
    double v;
    return token != nullptr && lp_parse_number(token, &v);
}

int lp_name_is_numeric(const char *name) {
    const char *p = name;
    if (*p == '+' || *p == '-') p++;
    if (*p == '.') p++;
    return isdigit(static_cast<unsigned char>(*p)) ? 1 : 0;
}

int lp_infinity_word(const char *token) {
    static const char *const POSITIVE[] = {"inf", "infinity", "+inf", "+infinity"};
    static const char *const NEGATIVE[] = {"-inf", "-infinity"};
    for (const char *word : POSITIVE) {
        if (strcasecmp(token, word) == 0) return 1;
    }
    for (const char *word : NEGATIVE) {
        if (strcasecmp(token, word) == 0) return -1;
    }
    return 0;
}

int lp_parse_bound_value(const char *token, double *value) {
    int infinity = lp_infinity_word(token);
    if (infinity != 0) {
        *value = infinity * LP_INF;
        return 1;
    }
    double v;
    if (!lp_parse_number(token, &v)) return 0;
    *value = v > LP_INF ? LP_INF : (v < -LP_INF ? -LP_INF : v);
    return 1;
}

int lp_var_find(LpReader *r, const char *name) { return string_table_find(r->var_names, name); }

int lp_var_index(LpReader *r, const char *name, int *index, int *created) {
    int found = string_table_find(r->var_names, name);
    if (created != nullptr) *created = 0;
    if (found >= 0) {
        *index = found;
        return 0;
    }
    int64_t n = r->num_vars;
    KSM_TRY(lp_reserve(r->env, &r->obj, n + 1));
    KSM_TRY(lp_reserve(r->env, &r->lb, n + 1));
    KSM_TRY(lp_reserve(r->env, &r->ub, n + 1));
    KSM_TRY(lp_reserve(r->env, &r->vtype, n + 1));
    KSM_TRY(string_table_add(r->env, r->var_names, name, int32_t(n)));
    r->obj[n] = 0.0;
    r->lb[n] = 0.0;
    r->ub[n] = LP_INF;
    r->vtype[n] = 'C';
    r->obj.count = r->lb.count = r->ub.count = r->vtype.count = n + 1;
    r->num_vars = int32_t(n + 1);
    *index = int(n);
    if (created != nullptr) *created = 1;
    return 0;
}

int lp_read_label(LpTokenQueue *q, char *label, int size) {
    const char *t = lp_peek(q, 0);
    label[0] = '\0';
    if (t == nullptr) return 0;
    size_t n = strlen(t);
    if (n > 1 && t[n - 1] == ':' && strcmp(t, "::") != 0) {
        snprintf(label, size_t(size), "%.*s", int(n - 1), t);
        int rc = lp_take(q, 1);
        return rc != 0 ? -rc : 1;
    }
    const char *next = lp_peek(q, 1);
    if (next != nullptr && strcmp(next, ":") == 0 && strcmp(t, ":") != 0) {
        snprintf(label, size_t(size), "%s", t);
        int rc = lp_take(q, 2);
        return rc != 0 ? -rc : 1;
    }
    return 0;
}

namespace {

// True when the k-th token ends a term of a linear expression.
bool expr_term_end(LpTokenQueue *q, int k, int mode) {
    const char *t = lp_peek(q, k);
    if (t == nullptr) return true;
    if (delimits_term(t[0])) return true;
    if (lp_keyword_code(q, t) >= 0) return true;
    if (mode == LP_EXPR_MULTIOBJ) {
        // The next objective's header: "priority" then "=", or a name before it.
        auto is_priority = [&](int i) {
            const char *a = lp_peek(q, i);
            if (a == nullptr || !lp_starts_with_nocase(a, LP_PRIORITY_WORD)) return false;
            if (a[strlen(LP_PRIORITY_WORD)] == '=') return true;
            const char *b = lp_peek(q, i + 1);
            return b != nullptr && b[0] == '=';
        };
        if (is_priority(k)) return true;
        size_t n = strlen(t);
        if (n > 1 && t[n - 1] == ':' && is_priority(k + 1)) return true;
    }
    return false;
}

void strip_first_char(char *token) { memmove(token, token + 1, strlen(token)); }

// The held token k (line ends skipped), writable.
char *peek_mutable(LpTokenQueue *q, int k) { return const_cast<char *>(lp_peek(q, k)); }

int read_bracket(LpTokenQueue *q, LpReader *r, int mode, double sign) {
    const char *t = lp_peek(q, 0);
    if (mode == LP_EXPR_MULTIOBJ)
        return lp_syntax_error(
            q,
            "Multi-objective supports only linear objectives not quadratic (or piecewise-linear)");
    if (strcmp(t, "[") != 0)
        return lp_syntax_error(q, "Missing space after opening bracket in quadratic expression");
    int rc = 0;
    KSM_TRY(lp_take(q, 1));
    int64_t first = r->quad_val.count;
    for (;;) {
        char *u = peek_mutable(q, 0);
        if (u == nullptr) return lp_syntax_error(q, "Quadratic expression terminated too early");
        if (u[0] == ']') break;
        double term_sign = sign;
        if (strcmp(u, "+") == 0 || strcmp(u, "-") == 0) {
            if (u[0] == '-') term_sign = -term_sign;
            KSM_TRY(lp_take(q, 1));
            u = peek_mutable(q, 0);
            if (u == nullptr)
                return lp_syntax_error(q, "Quadratic expression terminated too early");
        } else if (u[0] == '+' || u[0] == '-') {
            if (u[0] == '-') term_sign = -term_sign;
            strip_first_char(u);
        }
        int k = 0;
        const char *parts[5];
        for (;;) {
            const char *p = lp_peek(q, k);
            if (p == nullptr)
                return lp_syntax_error(q, "Quadratic expression terminated too early");
            if ((k > 0 && (p[0] == '+' || p[0] == '-')) || p[0] == ']') break;
            if (k == 5) return lp_syntax_error(q, "Malformed quadratic term in expression");
            parts[k++] = p;
        }
        if (k != 3 && k != 4) return lp_syntax_error(q, "Malformed quadratic term in expression");
        int off = k - 3;
        double coef = 1.0;
        if (off == 1) {
            if (!lp_parse_number(parts[0], &coef) || !std::isfinite(coef))
                return lp_syntax_error(q, "Malformed quadratic term in expression");
        }
        bool square = strcmp(parts[off + 1], "^") == 0 && strcmp(parts[off + 2], "2") == 0;
        bool product = strcmp(parts[off + 1], "*") == 0;
        if (!square && !product)
            return lp_syntax_error(q, "Malformed quadratic term in expression");
        int i = 0, j = 0;
        KSM_TRY(lp_var_index(r, parts[off], &i, nullptr));
        j = i;
        if (product && (rc = lp_var_index(r, parts[off + 2], &j, nullptr)) != 0) return rc;
        if (coef != 0.0) {
            if ((rc = lp_push(r->env, &r->quad_row, int32_t(i))) != 0 ||
                (rc = lp_push(r->env, &r->quad_col, int32_t(j))) != 0 ||
                (rc = lp_push(r->env, &r->quad_val, term_sign * coef)) != 0)
                return rc;
        }
        KSM_TRY(lp_take(q, k));
    }
    // The closing bracket, optionally with the division by two.
    char closing[LP_TOKEN_LEN + 1];
    snprintf(closing, sizeof closing, "%s", lp_peek(q, 0));
    KSM_TRY(lp_take(q, 1));
    bool halve = false;
    if (strcmp(closing, "]/2") == 0) {
        halve = true;
    } else if (strcmp(closing, "]/") == 0) {
        const char *two = lp_peek(q, 0);
        if (two == nullptr || strcmp(two, "2") != 0)
            return lp_syntax_error(q, "Unrecognized token in quadratic expression");
        KSM_TRY(lp_take(q, 1));
        halve = true;
    } else if (strcmp(closing, "]") == 0) {
        const char *next = lp_peek(q, 0);
        if (next != nullptr && strcmp(next, "/2") == 0) {
            KSM_TRY(lp_take(q, 1));
            halve = true;
        } else if (next != nullptr && strcmp(next, "/") == 0) {
            const char *two = lp_peek(q, 1);
            if (two == nullptr || strcmp(two, "2") != 0) {
                lp_take(q, 1);
                return lp_syntax_error(q, "Unrecognized token in quadratic expression");
            }
            KSM_TRY(lp_take(q, 2));
            halve = true;
        }
    } else {
        return lp_syntax_error(q, "Unrecognized token in quadratic expression");
    }
    if (halve) {
        for (int64_t k = first; k < r->quad_val.count; k++) r->quad_val[k] *= 0.5;
    }
    r->had_bracket = 1;
    return 0;
}

}  // namespace

int lp_read_expression(LpTokenQueue *q, LpReader *r, int mode) {
    r->lin_var.count = r->lin_val.count = 0;
    r->quad_row.count = r->quad_col.count = r->quad_val.count = 0;
    r->had_bracket = 0;
    int rc = 0;
    for (;;) {
        char *t = peek_mutable(q, 0);
        if (t == nullptr) break;
        if (t[0] != '+' && t[0] != '-' && t[0] != '[' && expr_term_end(q, 0, mode)) break;
        if (t[0] == '<' || t[0] == '=' || t[0] == '>') break;
        double sign = 1.0;
        if (strcmp(t, "+") == 0 || strcmp(t, "-") == 0) {
            if (t[0] == '-') sign = -1.0;
            KSM_TRY(lp_take(q, 1));
            for (;;) {
                t = peek_mutable(q, 0);
                if (t == nullptr || (t[0] != '+' && t[0] != '-')) break;
                if (t[0] == '-') sign = -sign;
                if (t[1] == '\0') {
                    KSM_TRY(lp_take(q, 1));
                    continue;
                }
                strip_first_char(t);
                break;
            }
            if (t == nullptr) return lp_syntax_error(q, "Malformed term in expression");
        } else if (t[0] == '+' || t[0] == '-') {
            if (t[0] == '-') sign = -1.0;
            strip_first_char(t);
        }
        if (t[0] == '[') {
            KSM_TRY(read_bracket(q, r, mode, sign));
            continue;
        }
        if (expr_term_end(q, 0, mode)) return lp_syntax_error(q, "Malformed term in expression");
        double coef = 1.0;
        int used = 1;
        const char *name = t;
        if (!expr_term_end(q, 1, mode)) {
            if (!expr_term_end(q, 2, mode))
                return lp_syntax_error(q, "Malformed term in expression");
            if (!lp_parse_number(t, &coef) || !std::isfinite(coef))
                return lp_syntax_error(q, "Malformed term in expression");
            name = lp_peek(q, 1);
            used = 2;
        }
        if (name[0] == PWL_MARKER[0] && strncmp(name, PWL_MARKER, sizeof(PWL_MARKER) - 1) == 0) {
            if (mode == LP_EXPR_MULTIOBJ)
                return lp_syntax_error(q,
                                       "Multi-objective supports only linear objectives not "
                                       "quadratic (or piecewise-linear)");
            if (mode != LP_EXPR_OBJECTIVE)
                return lp_syntax_error(
                    q, "Invalid variable name \"__pwl(\" found outside of objective section");
            size_t n = strlen(name);
            if (n < 8 || name[n - 1] != ')')
                return lp_syntax_error(
                    q, "\"__pwl(\" has no closing parenthesis or is missing a variable name");
            char inner[LP_TOKEN_LEN + 1];
            snprintf(inner, sizeof inner, "%.*s", int(n - 7), name + 6);
            int index;
            KSM_TRY(lp_var_index(r, inner, &index, nullptr));
        } else {
            int index;
            KSM_TRY(lp_var_index(r, name, &index, nullptr));
            if (coef != 0.0) {
                if ((rc = lp_push(r->env, &r->lin_var, int32_t(index))) != 0 ||
                    (rc = lp_push(r->env, &r->lin_val, sign * coef)) != 0)
                    return rc;
            }
        }
        KSM_TRY(lp_take(q, used));
    }
    return 0;
}

int lp_read_point(LpTokenQueue *q, double *x, double *y, const char *error) {
    // Gather the tokens of "(a, b)" in any split, up to the one with ')'.
    char text[5 * (LP_TOKEN_LEN + 1)];
    size_t length = 0;
    int used = 0;
    text[0] = '\0';
    for (;;) {
        const char *t = lp_peek(q, used);
        if (t == nullptr || used == 5) return lp_syntax_error(q, "%s", error);
        size_t n = strlen(t);
        memcpy(text + length, t, n + 1);
        length += n;
        used++;
        if (strchr(t, ')') != nullptr) break;
    }
    if (text[0] != '(' || text[length - 1] != ')') return lp_syntax_error(q, "%s", error);
    text[length - 1] = '\0';
    char *comma = strchr(text, ',');
    if (comma == nullptr) return lp_syntax_error(q, "%s", error);
    *comma = '\0';
    if (!lp_parse_number(text + 1, x) || !std::isfinite(*x) || !lp_parse_number(comma + 1, y) ||
        !std::isfinite(*y))
        return lp_syntax_error(q, "%s", error);
    return lp_take(q, used);
}

namespace {

// ---- The section loop -------------------------------------------------------

struct LpLoopState {
    int rank;
    int lazy_level;
    unsigned seen;  // bit per section rank (lazy levels apart)
    int duplicate_warnings;
};

int read_item(LpTokenQueue *q, LpReader *r, LpLoopState *s) {
    switch (s->rank) {
    case LP_RANK_NONE: return lp_syntax_error(q, "LP format file must begin with a keyword");
    case LP_RANK_MULTIOBJ: return lp_read_multiobj(q, r);
    case LP_RANK_OBJECTIVE: return lp_read_objective(q, r);
    case LP_RANK_CONSTRAINTS: return lp_read_constraint(q, r, 0);
    case LP_RANK_LAZY: return lp_read_constraint(q, r, s->lazy_level);
    case LP_RANK_CONES: return lp_read_cone(q, r);
    case LP_RANK_BOUNDS: return lp_read_bound(q, r);
    case LP_RANK_BINARIES: return lp_read_types(q, r, 'B');
    case LP_RANK_GENERALS: return lp_read_types(q, r, 'I');
    case LP_RANK_SEMIS: return lp_read_types(q, r, 'S');
    case LP_RANK_SOS: return lp_read_sos(q, r);
    case LP_RANK_PWLOBJ: return lp_read_pwlobj(q, r);
    case LP_RANK_NL_OBJECTIVE: return lp_read_nl_objective(q, r);
    case LP_RANK_NL_CONSTRAINTS: return lp_read_nl_constraint(q, r);
    case LP_RANK_GENCONS: return lp_read_genconstr(q, r);
    case LP_RANK_SCENARIO:
        if (q->scenario_name_expected) return lp_read_scenario_header(q, r);
        return lp_syntax_error(q,
                               "Wrong line in scenario section, expected next scenario or "
                               "objective, constraints, or bounds scenario section\n");
    case LP_RANK_SCEN_OBJECTIVE: return lp_read_scenario_objective(q, r);
    case LP_RANK_SCEN_CONSTRAINTS: return lp_read_scenario_rows(q, r);
    case LP_RANK_SCEN_BOUNDS: return lp_read_scenario_bounds(q, r);
    default: return lp_syntax_error(q, "Unexpected symbol");
    }
}

// A keyword inside the scenarios.
int scenario_keyword(LpTokenQueue *q, LpReader *r, LpLoopState *s, int code) {
    int next;
    if (code <= LP_KW_OBJECTIVE_LAST) {
        int sense = code >= LP_KW_MAXIMIZE_FIRST ? -1 : 1;
        if (sense != r->sense)
            return lp_syntax_error(q,
                                   "Objective sense of scenario needs to match with the objective "
                                   "sense of the original model\n");
        next = LP_RANK_SCEN_OBJECTIVE;
    } else if (keyword_rank(code) == LP_RANK_CONSTRAINTS) {
        next = LP_RANK_SCEN_CONSTRAINTS;
    } else if (keyword_rank(code) == LP_RANK_BOUNDS) {
        next = LP_RANK_SCEN_BOUNDS;
    } else {
        return lp_syntax_error(q, "Unexpected section in scenario");
    }
    if (q->scenario_name_expected) return lp_syntax_error(q, "Unexpected section in scenario");
    if (next <= s->rank)
        return lp_syntax_error(q,
                               "Scenario section appears twice or in wrong order (Objective -> "
                               "Constraints -> Bounds)\n");
    s->rank = next;
    return lp_take(q, 1);
}

// Reads the whole file; *ended is set when the keyword "end" was read.
int read_sections(LpTokenQueue *q, LpReader *r, int *ended) {
    LpLoopState s{};
    KSM_TRY(queue_fill(q));
    for (;;) {
        const char *t = lp_peek(q, 0);
        if (t == nullptr) break;
        int code = lp_keyword_code(q, t);
        if (code >= 0 && code <= LP_KW_OBJECTIVE_LAST && s.rank == LP_RANK_GENCONS) {
            const char *next = lp_peek(q, 1);
            if (next != nullptr && strcmp(next, "(") == 0) code = -1;
        }
        if (code < 0) {
            KSM_TRY(read_item(q, r, &s));
            continue;
        }
        if (code == LP_KW_END) {
            *ended = 1;
            return 0;
        }
        int rank = keyword_rank(code);
        if (rank == LP_RANK_SCENARIO) {
            KSM_TRY(lp_take(q, 1));
            q->scenario_name_expected = 1;
            s.rank = LP_RANK_SCENARIO;
            continue;
        }
        if (s.rank >= LP_RANK_SCENARIO) {
            KSM_TRY(scenario_keyword(q, r, &s, code));
            continue;
        }
        int consume = 1;
        if (rank == LP_RANK_OBJECTIVE) {
            const char *next = lp_peek(q, 1);
            if (next != nullptr && lp_starts_with_nocase(next, MULTI_OBJECTIVES)) {
                rank = LP_RANK_MULTIOBJ;
                consume = 2;
            }
        }
        int key = rank == LP_RANK_LAZY ? 20 + keyword_lazy_level(code) + 1 : rank;
        if (s.seen & (1u << key)) {
            if (s.duplicate_warnings < 10) {
                log_printf(
                    r->env,
                    "Warning: Duplicate section found (read '%s') - Is a variable name equal "
                    "to an LP file format keyword?\n",
                    t);
                if (++s.duplicate_warnings == 10)
                    log_printf(r->env, "Warning: Further warnings of this type will be omitted.\n");
            }
        }
        bool allowed = rank >= s.rank || ((s.rank == LP_RANK_GENERALS || s.rank == LP_RANK_SEMIS) &&
                                          (rank == LP_RANK_BINARIES || rank == LP_RANK_GENERALS));
        if (rank == LP_RANK_OBJECTIVE && r->multiobj) allowed = false;
        if (!allowed) return lp_syntax_error(q, "Unexpected symbol");
        s.seen |= 1u << key;
        if (rank <= LP_RANK_OBJECTIVE) r->sense = code >= LP_KW_MAXIMIZE_FIRST ? -1 : 1;
        if (rank == LP_RANK_MULTIOBJ) r->multiobj = 1;
        if (rank == LP_RANK_LAZY) {
            s.lazy_level = keyword_lazy_level(code);
            r->has_lazy = 1;
        }
        KSM_TRY(lp_take(q, consume));
        s.rank = rank;
    }
    return 0;
}

// ---- Build ----------------------------------------------------------------------

// Merges repeated variables of every row into their first occurrence and
// drops entries not above the zero tolerance, with the row warnings.
int finish_rows(LpReader *r) {
    Env *env = r->env;
    int64_t m = r->row_sense.count;
    if (m == 0) return 0;
    int64_t *position =
        static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(r->num_vars + 1)));
    char *merged = static_cast<char *>(env_calloc(env, size_t(r->num_vars + 1), 1));
    if (position == nullptr || merged == nullptr) {
        env_free(env, position);
        env_free(env, merged);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t j = 0; j < r->num_vars; j++) position[j] = -1;
    int64_t total_repeats = 0, total_cancel = 0, total_small = 0;
    int repeat_rows = 0, small_rows = 0;
    int64_t write = 0;
    int32_t *var = r->term_var.data();
    double *val = r->term_val.data();
    for (int64_t i = 0; i < m; i++) {
        int64_t begin = r->row_start[i];
        int64_t end = i + 1 < m ? r->row_start[i + 1] : r->term_var.count;
        int64_t row_begin = write;
        int repeats = 0, cancel = 0, small = 0;
        for (int64_t k = begin; k < end; k++) {
            int32_t j = var[k];
            if (position[j] >= 0) {
                val[position[j]] += val[k];
                merged[j] = 1;
                repeats++;
            } else {
                position[j] = write;
                var[write] = j;
                val[write] = val[k];
                write++;
            }
        }
        int64_t kept = row_begin;
        for (int64_t k = row_begin; k < write; k++) {
            int32_t j = var[k];
            position[j] = -1;
            if (merged[j] && val[k] == 0.0) cancel++;
            merged[j] = 0;
            if (std::fabs(val[k]) <= r->zero) {
                if (val[k] != 0.0) small++;
                continue;
            }
            var[kept] = j;
            val[kept] = val[k];
            kept++;
        }
        write = kept;
        r->row_start[i] = row_begin;
        const char *name = r->row_name[i] != nullptr ? r->row_name[i] : "";
        if (repeats > 0) {
            if (repeat_rows < 10)
                log_printf(env,
                           "Warning: row %lld (name \"%s\") contains %d repeated variable(s) in "
                           "constraints, grouped them, %d cancellation\n",
                           static_cast<long long>(i), name, repeats, cancel);
            else if (repeat_rows == 10)
                log_printf(env, "skipping further warning of this kind\n");
            repeat_rows++;
        }
        if (small > 0) {
            if (small_rows < 10)
                log_printf(env,
                           "Warning: row %lld (name \"%s\") contains %d small (<= %g) "
                           "coefficient(s), ignored\n",
                           static_cast<long long>(i), name, small, r->zero);
            else if (small_rows == 10)
                log_printf(env, "skipping further warning of this kind\n");
            small_rows++;
        }
        total_repeats += repeats;
        total_cancel += cancel;
        total_small += small;
    }
    r->term_var.count = r->term_val.count = write;
    env_free(env, position);
    env_free(env, merged);
    if (total_repeats > 0)
        log_printf(env,
                   "Warning: lp file contains %lld repeated variable(s) in constraints, grouped "
                   "them, %lld cancellation\n",
                   static_cast<long long>(total_repeats), static_cast<long long>(total_cancel));
    if (total_small > 0)
        log_printf(env, "Warning: lp file contains %lld small (<= %g) coefficient(s), ignored\n",
                   static_cast<long long>(total_small), r->zero);
    return 0;
}

struct LpColumns {
    int64_t *beg;
    int *len;
    int *ind;
    double *val;
};

void columns_free(Env *env, LpColumns *c) {
    env_free(env, c->beg);
    env_free(env, c->len);
    env_free(env, c->ind);
    env_free(env, c->val);
}

// The row terms in column-major form, rows in order within each column.
int rows_to_columns(LpReader *r, LpColumns *c) {
    Env *env = r->env;
    int64_t n = r->num_vars, nz = r->term_var.count, m = r->row_sense.count;
    c->beg = static_cast<int64_t *>(env_calloc(env, size_t(n + 1), sizeof(int64_t)));
    c->len = static_cast<int *>(env_calloc(env, size_t(n + 1), sizeof(int)));
    c->ind = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(nz + 1)));
    c->val = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(nz + 1)));
    if (c->beg == nullptr || c->len == nullptr || c->ind == nullptr || c->val == nullptr)
        return ERR_OUT_OF_MEMORY;
    for (int64_t k = 0; k < nz; k++) c->len[r->term_var[k]]++;
    int64_t sum = 0;
    for (int64_t j = 0; j < n; j++) {
        c->beg[j] = sum;
        sum += c->len[j];
    }
    int64_t *fill = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(n + 1)));
    if (fill == nullptr) return ERR_OUT_OF_MEMORY;
    for (int64_t j = 0; j < n; j++) fill[j] = c->beg[j];
    for (int64_t i = 0; i < m; i++) {
        int64_t end = i + 1 < m ? r->row_start[i + 1] : nz;
        for (int64_t k = r->row_start[i]; k < end; k++) {
            int64_t at = fill[r->term_var[k]]++;
            c->ind[at] = int(i);
            c->val[at] = r->term_val[k];
        }
    }
    env_free(env, fill);
    return 0;
}

void lp_warn_numeric_names(LpReader *r) {
    for (int32_t j = 0; j < r->num_vars; j++) {
        const char *name = r->var_names->names[j];
        if (!lp_name_is_numeric(name)) continue;
        log_printf(r->env, "Warning: Numeric variable name in LP file ('%s') - often the result\n",
                   name);
        log_printf(r->env, "         of a constant term in the left-hand side of a constraint.\n");
        log_printf(r->env, "\n");
        return;
    }
}

// Adds everything that follows the loaded model.  *changed tells whether an
// update is due.
int build_extras(LpReader *r, Model *model, const LpColumns *cols) {
    Env *env = r->env;
    int rc = 0;
    bool changed = false;
    if (r->sos_type.count > 0) {
        KSM_TRY(KSMaddsos(model, int(r->sos_type.count), int(r->sos_var.count), r->sos_type.data(),
                          r->sos_start.data(), r->sos_var.data(), r->sos_weight.data()));
        changed = true;
    }
    for (int64_t k = 0; k < r->cone_start.count; k++) {
        int64_t end = k + 1 < r->cone_start.count ? r->cone_start[k + 1] : r->cone_var.count;
        KSM_TRY(
            KSMaddcone(model, int(end - r->cone_start[k]), r->cone_var.data() + r->cone_start[k]));
        changed = true;
    }
    for (int64_t k = 0; k < r->qc_sense.count; k++) {
        int64_t lb = r->qc_lin_start[k];
        int64_t le = k + 1 < r->qc_sense.count ? r->qc_lin_start[k + 1] : r->qc_lin_var.count;
        int64_t qb = r->qc_quad_start[k];
        int64_t qe =
            k + 1 < r->qc_sense.count ? r->qc_quad_start[k + 1] : r->qc_quad_val.count;
        int64_t nq = qe - qb;
        KSM_TRY(normalize_q_terms(env, &nq, r->qc_quad_row.data() + qb, r->qc_quad_col.data() + qb,
                                  r->qc_quad_val.data() + qb));
        KSM_TRY(KSMaddqconstr(model, int(le - lb), r->qc_lin_var.data() + lb,
                              r->qc_lin_val.data() + lb, int(nq), r->qc_quad_row.data() + qb,
                              r->qc_quad_col.data() + qb, r->qc_quad_val.data() + qb,
                              r->qc_sense[k], r->qc_rhs[k], r->qc_name[k]));
        changed = true;
    }
    for (int64_t k = 0; k < r->pwl_var.count; k++) {
        int64_t b = r->pwl_start[k];
        int64_t e = k + 1 < r->pwl_var.count ? r->pwl_start[k + 1] : r->pwl_x.count;
        KSM_TRY(KSMsetpwlobj(model, r->pwl_var[k], int(e - b), r->pwl_x.data() + b,
                             r->pwl_y.data() + b));
        changed = true;
    }
    if (r->nl != nullptr) {
        KSM_TRY(nl_pending_install(env, &r->nl, model));
        changed = true;
    }
    int deleted_unused = 0;
    if (r->multiobj) {
        KSM_TRY(lp_build_multiobj(r, model, &deleted_unused));
        changed = true;
    }
    if (r->gc.count > 0) {
        KSM_TRY(lp_build_genconstrs(r, model));
        changed = true;
    }
    if (r->has_lazy && r->row_sense.count > 0) {
        KSM_TRY(KSMsetintattrarray(model, "Lazy", 0, int(r->row_sense.count), r->row_lazy.data()));
        changed = true;
    }
    if (r->scen.count > 0) {
        KSM_TRY(lp_build_scenarios(r, model));
        changed = true;
    }
    if (changed && (rc = KSMupdatemodel(model)) != 0) return rc;
    if (r->multiobj) return lp_build_multiobj(r, model, nullptr);
    // A single objective's constant, written as a variable "Constant" fixed at 1.
    int j = lp_var_find(r, LP_CONSTANT_NAME);
    if (j >= 0 && cols->len[j] == 0 && r->lb[j] == 1.0 && r->ub[j] == 1.0) {
        KSM_TRY(KSMsetdblattr(model, "ObjCon", r->obj[j]));
        KSM_TRY(KSMdelvars(model, 1, &j));
        KSM_TRY(KSMupdatemodel(model));
    }
    return 0;
}

int build_model(LpReader *r, Model **out) {
    Env *env = r->env;
    KSM_TRY(finish_rows(r));
    LpColumns cols{};
    Model *model = nullptr;
    int64_t nq = r->qobj_val.count;
    int rc = 0;
    KSM_TRY_GOTO(rows_to_columns(r, &cols));
    KSM_TRY_GOTO(normalize_q_terms(env, &nq, r->qobj_row.data(), r->qobj_col.data(),
                                   r->qobj_val.data()));
    // The model keeps quadratic objective terms at twice their value.
    for (int64_t k = 0; k < nq; k++) r->qobj_val[k] *= 2.0;
    KSM_TRY_GOTO(model_load(env, &model, 1, 1, r->obj_label, r->num_vars,
                            int(r->row_sense.count), r->sense, 0.0, r->obj.data(),
                            r->row_sense.data(), r->row_rhs.data(), cols.beg, cols.len, cols.ind,
                            cols.val, r->lb.data(), r->ub.data(), r->vtype.data(), int(nq),
                            r->qobj_row.data(), r->qobj_col.data(), r->qobj_val.data(),
                            r->var_names->names.data(), r->row_name.data(), 1, 0));
    KSM_TRY_GOTO(build_extras(r, model, &cols));
    lp_warn_numeric_names(r);
    *out = model;
    model = nullptr;
cleanup:
    // A model that failed while it was built is not handed out.
    if (model != nullptr) model_destroy(&model);
    columns_free(env, &cols);
    return rc;
}

void reader_free(LpReader *r) {
    Env *env = r->env;
    for (int64_t k = 0; k < r->row_name.count; k++) env_free(env, r->row_name[k]);
    for (int64_t k = 0; k < r->qc_name.count; k++) env_free(env, r->qc_name[k]);
    lp_free_genconstrs(r);
    env_free(env, r->scen_mark_obj);
    env_free(env, r->scen_mark_lb);
    env_free(env, r->scen_mark_ub);
    env_free(env, r->scen_mark_free);
    env_free(env, r->scen_mark_rhs);
    string_table_free(env, &r->var_names);
    string_table_free(env, &r->row_names);
    nl_pending_free(env, &r->nl);
}

void report_syntax_error(Env *env, const LpTokenQueue *q, const char *path) {
    log_printf(env, "Error reading LP format file %s at line %llu\n", path,
               static_cast<unsigned long long>(q->line));
    if (q->message[0] != '\0') log_printf(env, "%s\n", q->message);
    // The error message names the place and the reason too, for a caller
    // that reads no log.
    int reason = int(strlen(q->message));
    while (reason > 0 && q->message[reason - 1] == '\n') reason--;
    set_env_error(env, ERR_FILE_READ, 1, "Error reading LP format file %s at line %llu%s%.*s", path,
                  static_cast<unsigned long long>(q->line), reason > 0 ? ": " : "", reason,
                  q->message);
    char nearby[LP_MAX_TOKENS * (LP_TOKEN_LEN + 1) + 1];
    size_t length = 0;
    nearby[0] = '\0';
    for (int i = 0; i < q->count && length < 45; i++) {
        const char *token = lp_queue_token(q, i);
        if (lp_is_line_end(token)) continue;
        size_t n = strlen(token);
        memcpy(nearby + length, token, n);
        length += n;
        nearby[length++] = ' ';
        nearby[length] = '\0';
    }
    log_printf(env, "Neighboring tokens: \" %s\"\n", nearby);
    log_printf(env, "\n");
}

// The file could not be read whole: the stream ended in an error, or its
// decompression found the data cut short or damaged.
int report_unreadable_end(Env *env, char kind, const char *filename) {
    if (kind == 'p') {
        set_env_error(env, ERR_FILE_READ, 1,
                      "Unable to read LP format file %s to its end: the compressed data are "
                      "damaged or incomplete",
                      filename);
    } else {
        set_env_error(env, ERR_FILE_READ, 1, "Unable to read LP format file %s to its end",
                      filename);
    }
    return ERR_FILE_READ;
}

int read_file(Env *env, LpTokenQueue *q, LpReader *r, const char *filename, Model **out) {
    KSM_TRY(string_table_create(env, next_prime(100000), 1, 0, &r->var_names));
    KSM_TRY(string_table_create(env, next_prime(100000), 1, 1, &r->row_names));
    int ended = 0;
    int rc = read_sections(q, r, &ended);
    if (rc == 0 && !ended && q->file_ended == 2) rc = lp_syntax_error(q, "Read error");
    if (rc == ERR_FILE_READ) {
        report_syntax_error(env, q, filename);
        // Damaged compressed data read as text make a syntax error of
        // their own; where the decompression has already reported the
        // damage, that is the error to show.
        if (q->file_kind == 'p') {
            int closed = file_close_maybe_compressed(q->file, q->file_kind);
            q->file = nullptr;
            if (closed != 0) report_unreadable_end(env, q->file_kind, filename);
        }
        return rc;
    }
    if (rc == ERR_OUT_OF_MEMORY) {
        set_env_error(env, rc, 1, "Out of memory in LP reader");
        return rc;
    }
    if (rc == ERR_EXCEED_2B_NONZEROS)
        return lp_limit_error(r, rc, "LP file has more than 2 billion entries");
    if (rc != 0) return rc;
    // What follows "end" is not parsed, but a compressed stream is still
    // read to its end and checked: data damaged or cut short anywhere
    // (a changed byte behind a missing gzip trailer reads as another
    // model) give no model.
    int closed = file_close_read_to_end(q->file, q->file_kind);
    q->file = nullptr;
    if (closed != 0) return report_unreadable_end(env, q->file_kind, filename);
    rc = build_model(r, out);
    if (rc == ERR_OUT_OF_MEMORY) set_env_error(env, rc, 1, "Out of memory in LP reader");
    return rc;
}

}  // namespace

int lp_read_model(Env *env, const char *filename, Model **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (env == nullptr || filename == nullptr) return ERR_NULL_ARGUMENT;

    // A folder is refused by name, whatever stream would open it: reading
    // one must never pass for an empty model.
    struct stat info;
    if (stat(filename, &info) == 0 && S_ISDIR(info.st_mode)) {
        set_env_error(env, ERR_FILE_READ, 1, "Unable to read file %s: it is a directory", filename);
        return ERR_FILE_READ;
    }
    char error_text[COMPRESSED_ERROR_TEXT];
    error_text[0] = '\0';
    char kind = 0;
    FILE *file = file_open_maybe_compressed(filename, "r", &kind, error_text);
    if (file == nullptr) {
        if (error_text[0] != '\0') log_printf(env, "%s\n", error_text);
        return ERR_FILE_READ;
    }

    LpTokenQueue *q = static_cast<LpTokenQueue *>(env_calloc(env, 1, sizeof(LpTokenQueue)));
    LpReader *r = env_new<LpReader>(env);
    int rc = 0;
    if (q == nullptr || r == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        set_env_error(env, rc, 1, "Out of memory in LP reader");
    }
    LocaleGuard guard{};
    if (rc == 0) {
        q->file = file;
        q->file_kind = kind;
        r->env = env;
        r->sense = 1;
        r->zero = env->pv.KEST_PAR_ZERO;
        rc = string_table_create(env, next_prime(100), 0, 1, &q->keywords);
        for (int k = 0; rc == 0 && k < LP_NUM_KEYWORDS; k++)
            rc = string_table_add(env, q->keywords, LP_KEYWORDS[k], k);
        if (rc == 0) {
            push_c_locale(env, &guard);
            for (int c = 0; c < 256; c++) q->lower[c] = static_cast<unsigned char>(tolower(c));
            rc = read_file(env, q, r, filename, out);
            pop_c_locale(&guard);
        } else {
            set_env_error(env, rc, 1, "Out of memory in LP reader");
        }
    }
    if (q != nullptr) {
        if (q->file != nullptr) file_close_maybe_compressed(q->file, kind);
        string_table_free(env, &q->keywords);
    } else {
        file_close_maybe_compressed(file, kind);
    }
    if (r != nullptr && r->env != nullptr) reader_free(r);
    env_free(env, q);
    env_delete(env, r);
    return rc;
}
