// The sort family.  One range sort (quicksort with a median-of-three pivot
// and a three-way partition, finished by a Shell sort on short ranges and
// past depth 49) is instantiated for every member with its key reader, its
// order and its moved arrays built in, so no comparison goes through a
// callback.
#include "runtime/sort.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

#include "kestrum_c.h"

namespace {

// Partitioning happens at depths 0 to SORT_MAX_DEPTH; deeper ranges and
// ranges shorter than the member's threshold go to the Shell sort.
constexpr int SORT_MAX_DEPTH = 49;
constexpr int64_t SORT_THRESHOLD = 100;
constexpr int64_t SORT_THRESHOLD_SMALL = 8;
// Gather members copy the looked-up keys above this many items.
constexpr int64_t SORT_GATHER_MAX_INDIRECT = 31;
// The Shell sort shrinks its gap by this factor (the double nearest 5/11).
constexpr double SHELL_GAP_FACTOR = 0.45454545454545453;
// Bytes of an x87 extended value inside its 16-byte slot.
constexpr size_t EXT_VALUE_BYTES = 10;
constexpr size_t EXT_SLOT_BYTES = 16;

// ---- Moved arrays ----

template <typename T>
struct Column {
    T *p;
    T get(int64_t i) const { return p[i]; }
    void set(int64_t i, T v) const { p[i] = v; }
};

template <typename T>
Column<T> column(T *p) {
    return Column<T>{p};
}

// The value bytes of one extended slot; the six padding bytes never move.
struct ExtBytes {
    unsigned char b[EXT_VALUE_BYTES];
};

struct ExtColumn {
    unsigned char *p;
    ExtBytes get(int64_t i) const {
        ExtBytes v;
        std::memcpy(v.b, p + EXT_SLOT_BYTES * i, EXT_VALUE_BYTES);
        return v;
    }
    void set(int64_t i, const ExtBytes &v) const {
        std::memcpy(p + EXT_SLOT_BYTES * i, v.b, EXT_VALUE_BYTES);
    }
};

long double ext_load(const unsigned char *slot) {
    long double v = 0;
    std::memcpy(&v, slot, EXT_VALUE_BYTES);
    return v;
}

// All arrays that move with an entry.  An entry always moves as a whole.
template <typename... C>
struct Entries {
    std::tuple<C...> cols;
    using Value = std::tuple<decltype(std::declval<C>().get(0))...>;

    Value get(int64_t i) const {
        return std::apply([i](const C &...c) { return Value(c.get(i)...); }, cols);
    }
    void set(int64_t i, const Value &v) const { set_all(i, v, std::index_sequence_for<C...>{}); }
    void move(int64_t dst, int64_t src) const {
        std::apply([dst, src](const C &...c) { (c.set(dst, c.get(src)), ...); }, cols);
    }
    void swap(int64_t a, int64_t b) const {
        Value t = get(a);
        move(a, b);
        set(b, t);
    }

  private:
    template <size_t... I>
    void set_all(int64_t i, const Value &v, std::index_sequence<I...>) const {
        (std::get<I>(cols).set(i, std::get<I>(v)), ...);
    }
};

// ---- Key readers ----

template <typename T>
struct DirectKey {
    using Key = T;
    const T *keys;
    Key get(int64_t i) const { return keys[i]; }
};

struct AbsKey {
    using Key = double;
    const double *keys;
    Key get(int64_t i) const { return std::fabs(keys[i]); }
};

struct ExtKey {
    using Key = long double;
    const unsigned char *slots;
    Key get(int64_t i) const { return ext_load(slots + EXT_SLOT_BYTES * i); }
};

// first * 2^32 + second modulo 2^64, both components sign- or zero-extended
// according to their element type.
template <typename F, typename S>
uint64_t pair_key(F first, S second) {
    return (static_cast<uint64_t>(static_cast<int64_t>(first)) << 32) +
           static_cast<uint64_t>(static_cast<int64_t>(second));
}

template <typename F, typename S>
struct PairKey {
    using Key = uint64_t;
    const F *first;
    const S *second;
    Key get(int64_t i) const { return pair_key(first[i], second[i]); }
};

template <typename T, typename I>
struct LookupKey {
    using Key = T;
    const T *keys;
    const I *index;
    Key get(int64_t i) const { return keys[static_cast<int64_t>(index[i])]; }
};

template <typename F, typename S, typename I>
struct LookupPairKey {
    using Key = uint64_t;
    const F *first;
    const S *second;
    const I *index;
    Key get(int64_t i) const {
        int64_t k = static_cast<int64_t>(index[i]);
        return pair_key(first[k], second[k]);
    }
};

// ---- Orders ----

struct Asc {
    template <typename K>
    static bool before(const K &a, const K &b) {
        return a < b;
    }
};

struct Desc {
    template <typename K>
    static bool before(const K &a, const K &b) {
        return b < a;
    }
};

// ---- The range sort ----

template <typename Ord, typename KR, typename E>
void sort_shell(const KR &kr, const E &e, int64_t lo, int64_t hi) {
    int64_t n = hi - lo;
    if (n < 2) return;
    int64_t gap = n / 2;
    while (gap > 0) {
        for (int64_t j = lo + gap; j < hi; j++) {
            typename KR::Key vk = kr.get(j);
            int64_t k = j;
            if (k < lo + gap || !Ord::before(vk, kr.get(k - gap))) continue;
            typename E::Value v = e.get(j);
            do {
                e.move(k, k - gap);
                k -= gap;
            } while (k >= lo + gap && Ord::before(vk, kr.get(k - gap)));
            e.set(k, v);
        }
        gap = gap == 2 ? 1 : static_cast<int64_t>(static_cast<double>(gap) * SHELL_GAP_FACTOR);
    }
}

template <typename Ord, typename K>
K sort_pivot(const K &k1, const K &k2, const K &k3) {
    if (Ord::before(k2, k1) && Ord::before(k3, k1)) return Ord::before(k2, k3) ? k3 : k2;
    if (Ord::before(k1, k2) && Ord::before(k1, k3)) return Ord::before(k3, k2) ? k3 : k2;
    return k1;
}

template <int64_t T, typename Ord, typename KR, typename E>
void sort_range(const KR &kr, const E &e, int64_t lo, int64_t hi, int depth) {
    using Key = typename KR::Key;
    int64_t n = hi - lo;
    while (depth <= SORT_MAX_DEPTH && n >= T) {
        const Key pivot = sort_pivot<Ord>(kr.get(lo), kr.get(lo + n / 2), kr.get(hi - 1));

        // Three-way partition: [lo, lt) before the pivot, [lt, gt) equal to
        // it, [gt, hi) after it.
        int64_t lt = lo;
        while (lt < hi && Ord::before(kr.get(lt), pivot)) lt++;
        int64_t gt = hi;
        int64_t i = lt;
        bool finished = false;
        while (i < gt && !finished) {
            const Key x = kr.get(i);
            if (Ord::before(x, pivot)) {
                e.swap(i, lt);
                lt++;
                i++;
                continue;
            }
            if (!Ord::before(pivot, x)) {
                i++;
                continue;
            }
            gt--;
            for (;;) {
                const Key y = kr.get(gt);
                if (Ord::before(pivot, y)) {
                    if (i < gt) {
                        gt--;
                        continue;
                    }
                    finished = true;
                    break;
                }
                typename E::Value xv = e.get(i);
                typename E::Value yv = e.get(gt);
                if (Ord::before(y, pivot)) {
                    // The order of these moves also covers lt == i.
                    e.move(i, lt);
                    e.set(lt, yv);
                    e.set(gt, xv);
                    lt++;
                } else {
                    e.set(i, yv);
                    e.set(gt, xv);
                }
                i++;
                break;
            }
        }

        // Recurse into the smaller side (the left one on a tie) and go on
        // with the other.
        if (hi - gt >= lt - lo) {
            sort_range<T, Ord>(kr, e, lo, lt, depth + 1);
            lo = gt;
        } else {
            sort_range<T, Ord>(kr, e, gt, hi, depth + 1);
            hi = lt;
        }
        depth++;
        n = hi - lo;
    }
    sort_shell<Ord>(kr, e, lo, hi);
}

template <int64_t T, typename Ord, typename KR, typename... C>
void sort_entries(int64_t n, const KR &kr, C... cols) {
    if (n < 2) return;
    Entries<C...> e{std::tuple<C...>(cols...)};
    sort_range<T, Ord>(kr, e, 0, n, 0);
}

template <typename T>
void permute(int32_t n, T *data, int32_t *perm) {
    if (n <= 0) return;
    for (int32_t i = 0; i < n; i++) {
        if (perm[i] < 0) continue;
        // Follow the cycle through i; visited entries are marked by their
        // complement, which is negative.
        T first = data[i];
        int32_t j = i;
        for (;;) {
            int32_t p = perm[j];
            perm[j] = ~p;
            if (p == i) {
                data[j] = first;
                break;
            }
            data[j] = data[p];
            j = p;
        }
    }
    for (int32_t i = 0; i < n; i++) perm[i] = ~perm[i];
}

}  // namespace

// ---- Direct members with int keys ----

void sort_int_asc(int64_t n, int32_t *keys) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys));
}

void sort_int_asc_int(int64_t n, int32_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_int_range(int64_t lo, int64_t hi, int depth, int32_t *keys, int32_t *a) {
    Entries<Column<int32_t>, Column<int32_t>> e{{column(keys), column(a)}};
    sort_range<SORT_THRESHOLD, Asc>(DirectKey<int32_t>{keys}, e, lo, hi, depth);
}

void sort_int_desc_int(int64_t n, int32_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_desc_int_t8(int64_t n, int32_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD_SMALL, Desc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_dbl(int64_t n, int32_t *keys, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_dbl_dbl(int64_t n, int32_t *keys, double *a, double *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_asc_i64(int64_t n, int32_t *keys, int64_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_ptr(int64_t n, int32_t *keys, void **a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_desc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_int_asc_int_i64(int64_t n, int32_t *keys, int32_t *a, int64_t *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_asc_dbl_i64(int64_t n, int32_t *keys, double *a, int64_t *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_desc_int_int(int64_t n, int32_t *keys, int32_t *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_int_desc_int_int_t8(int64_t n, int32_t *keys, int32_t *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD_SMALL, Desc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                             column(b));
}

void sort_int_asc_int_int_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, double *c) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b), column(c));
}

void sort_int_asc_int_dbl_dbl(int64_t n, int32_t *keys, int32_t *a, double *b, double *c) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b), column(c));
}

void sort_int_asc_int_int_int_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, int32_t *c,
                                  double *d) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b), column(c), column(d));
}

void sort_int_asc_int_byte(int64_t n, int32_t *keys, int32_t *a, uint8_t *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_asc_int_int_byte_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, uint8_t *c,
                                   double *d) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b), column(c), column(d));
}

void sort_int_asc_int_int_int_byte_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b,
                                       int32_t *c, uint8_t *d, double *e) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b), column(c), column(d), column(e));
}

// ---- Direct members with double, absolute-value, extended and u64 keys ----

void sort_dbl_asc(int64_t n, double *keys) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys));
}

void sort_dbl_desc(int64_t n, double *keys) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys));
}

void sort_dbl_asc_int(int64_t n, double *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys), column(a));
}

void sort_dbl_desc_int(int64_t n, double *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a));
}

void sort_dbl_asc_dbl(int64_t n, double *keys, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys), column(a));
}

void sort_dbl_desc_dbl(int64_t n, double *keys, double *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a));
}

void sort_dbl_asc_dbl_int(int64_t n, double *keys, double *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_dbl_desc_dbl_int(int64_t n, double *keys, double *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_dbl_asc_int_dbl(int64_t n, double *keys, int32_t *a, double *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_dbl_desc_int_int(int64_t n, double *keys, int32_t *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_dbl_desc_int_byte(int64_t n, double *keys, int32_t *a, uint8_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_dbl_asc_dbl_int_byte(int64_t n, double *keys, double *a, int32_t *b, uint8_t *c) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                      column(b), column(c));
}

void sort_dbl_desc_dbl_int_byte(int64_t n, double *keys, double *a, int32_t *b, uint8_t *c) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b), column(c));
}

void sort_absdbl_asc_int(int64_t n, double *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, AbsKey{keys}, column(keys), column(a));
}

void sort_absdbl_desc_int(int64_t n, double *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, AbsKey{keys}, column(keys), column(a));
}

void sort_ext_asc(int64_t n, extended *keys) {
    unsigned char *slots = reinterpret_cast<unsigned char *>(keys);
    sort_entries<SORT_THRESHOLD, Asc>(n, ExtKey{slots}, ExtColumn{slots});
}

void sort_ext_desc_int(int64_t n, extended *keys, int32_t *a) {
    unsigned char *slots = reinterpret_cast<unsigned char *>(keys);
    sort_entries<SORT_THRESHOLD, Desc>(n, ExtKey{slots}, ExtColumn{slots}, column(a));
}

void sort_u64_asc(int64_t n, uint64_t *keys) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<uint64_t>{keys}, column(keys));
}

void sort_u64_asc_int(int64_t n, uint64_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<uint64_t>{keys}, column(keys), column(a));
}

void sort_u64_desc_int(int64_t n, uint64_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<uint64_t>{keys}, column(keys), column(a));
}

void sort_u64_asc_u64(int64_t n, uint64_t *keys, uint64_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<uint64_t>{keys}, column(keys), column(a));
}

// ---- Pair members ----

void sort_int_pair_asc(int64_t n, int32_t *first, int32_t *second) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                      column(second));
}

void sort_int_pair_asc_int(int64_t n, int32_t *first, int32_t *second, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                      column(second), column(a));
}

void sort_int_pair_desc_int(int64_t n, int32_t *first, int32_t *second, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                       column(second), column(a));
}

void sort_int_pair_asc_dbl(int64_t n, int32_t *first, int32_t *second, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                      column(second), column(a));
}

void sort_int_pair_asc_byte_dbl(int64_t n, int32_t *first, int32_t *second, uint8_t *a,
                                double *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                      column(second), column(a), column(b));
}

void sort_int_byte_pair_asc(int64_t n, int32_t *first, uint8_t *second) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, uint8_t>{first, second}, column(first),
                                      column(second));
}

// ---- Indirect members ----

void sort_index_by_int_asc(int64_t n, const int32_t *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(n, LookupKey<int32_t, int32_t>{keys, index}, column(index));
}

void sort_index_by_int_desc(int64_t n, const int32_t *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Desc>(n, LookupKey<int32_t, int32_t>{keys, index}, column(index));
}

void sort_index_by_u64_asc(int64_t n, const uint64_t *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(n, LookupKey<uint64_t, int32_t>{keys, index}, column(index));
}

void sort_index_by_u64_desc(int64_t n, const uint64_t *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Desc>(n, LookupKey<uint64_t, int32_t>{keys, index},
                                       column(index));
}

void sort_index64_by_u64_asc(int64_t n, const uint64_t *keys, int64_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(n, LookupKey<uint64_t, int64_t>{keys, index}, column(index));
}

void sort_index_by_dbl_asc(int64_t n, const double *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(n, LookupKey<double, int32_t>{keys, index}, column(index));
}

void sort_index_by_dbl_desc(int64_t n, const double *keys, int32_t *index) {
    sort_entries<SORT_THRESHOLD, Desc>(n, LookupKey<double, int32_t>{keys, index}, column(index));
}

void sort_index_by_dbl_asc_dbl(int64_t n, const double *keys, int32_t *index, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, LookupKey<double, int32_t>{keys, index}, column(index),
                                      column(a));
}

void sort_index_by_int_pair_asc(int32_t n, const int32_t *first, const int32_t *second,
                                int32_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(
        n, LookupPairKey<int32_t, int32_t, int32_t>{first, second, index}, column(index));
}

void sort_index_by_byte_int_pair_asc(int32_t n, const int8_t *first, const int32_t *second,
                                     int32_t *index) {
    sort_entries<SORT_THRESHOLD, Asc>(
        n, LookupPairKey<int8_t, int32_t, int32_t>{first, second, index}, column(index));
}

void sort_index64_by_int_pair_desc(int64_t n, const int32_t *first, const int32_t *second,
                                   int64_t *index) {
    sort_entries<SORT_THRESHOLD, Desc>(
        n, LookupPairKey<int32_t, int32_t, int64_t>{first, second, index}, column(index));
}

// ---- Gather members ----

namespace {

template <typename K, typename I>
void gather_keys(int64_t n, const K *keys, const I *index, K *scratch) {
    for (int64_t i = 0; i < n; i++) scratch[i] = keys[static_cast<int64_t>(index[i])];
}

}  // namespace

void sort_index_by_int_asc_buf(int64_t n, const int32_t *keys, int32_t *index, int32_t *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_int_asc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_int_asc_int(n, scratch, index);
}

void sort_index_by_int_desc_buf(int64_t n, const int32_t *keys, int32_t *index, int32_t *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_int_desc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_int_desc_int(n, scratch, index);
}

void sort_index_by_u64_asc_buf(int64_t n, const uint64_t *keys, int32_t *index,
                               uint64_t *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_u64_asc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_u64_asc_int(n, scratch, index);
}

void sort_index_by_u64_desc_buf(int64_t n, const uint64_t *keys, int32_t *index,
                                uint64_t *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_u64_desc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_u64_desc_int(n, scratch, index);
}

void sort_index64_by_u64_asc_buf(int64_t n, const uint64_t *keys, int64_t *index,
                                 uint64_t *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index64_by_u64_asc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    // The 64-bit indices ride along as unsigned values of the same width.
    sort_u64_asc_u64(n, scratch, reinterpret_cast<uint64_t *>(index));
}

void sort_index_by_dbl_asc_buf(int64_t n, const double *keys, int32_t *index, double *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_dbl_asc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_dbl_asc_int(n, scratch, index);
}

void sort_index_by_dbl_desc_buf(int64_t n, const double *keys, int32_t *index, double *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_dbl_desc(n, keys, index);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_dbl_desc_int(n, scratch, index);
}

void sort_index_by_dbl_asc_dbl_buf(int64_t n, const double *keys, int32_t *index, double *a,
                                   double *scratch) {
    if (n <= SORT_GATHER_MAX_INDIRECT) {
        sort_index_by_dbl_asc_dbl(n, keys, index, a);
        return;
    }
    gather_keys(n, keys, index, scratch);
    sort_dbl_asc_int_dbl(n, scratch, index, a);
}

// ---- Permutations ----

void permute_ints(int32_t n, int32_t *data, int32_t *perm) { permute(n, data, perm); }

void permute_doubles(int32_t n, double *data, int32_t *perm) { permute(n, data, perm); }

void permute_bytes(int32_t n, uint8_t *data, int32_t *perm) { permute(n, data, perm); }

// ---- Magnitude-ordered sum ----

extended sum_ext_by_magnitude(int64_t n, extended *values) {
    if (n <= 0) return 0;
    const unsigned char *slots = reinterpret_cast<const unsigned char *>(values);
    if (n == 1) return ext_load(slots);
    if (n == 2) return ext_load(slots) + ext_load(slots + EXT_SLOT_BYTES);

    sort_ext_asc(n, values);
    int64_t p = 0;
    while (p < n && !(ext_load(slots + EXT_SLOT_BYTES * p) >= 0)) p++;

    // Take values outwards from zero in order of magnitude; on equal
    // magnitudes the negative value goes first.
    int64_t neg = p - 1;
    int64_t pos = p;
    double sum = 0;
    while (neg >= 0 || pos < n) {
        long double x;
        if (neg < 0) {
            x = ext_load(slots + EXT_SLOT_BYTES * pos++);
        } else if (pos >= n) {
            x = ext_load(slots + EXT_SLOT_BYTES * neg--);
        } else {
            long double up = ext_load(slots + EXT_SLOT_BYTES * pos);
            long double down = ext_load(slots + EXT_SLOT_BYTES * neg);
            if (up < -down) {
                x = up;
                pos++;
            } else {
                x = down;
                neg--;
            }
        }
        sum = static_cast<double>(x + static_cast<long double>(sum));
    }
    return sum;
}

// ---- Exported ----

extern "C" KSM_API void KSMsortIDi(int len, int *ind, double *val) {
    if (len < 2 || ind == nullptr || val == nullptr) return;
    sort_int_asc_dbl(len, ind, val);
}
