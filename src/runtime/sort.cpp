// The sort family.  One range sort (quicksort with a median-of-three pivot
// and a three-way partition, finished by a Shell sort on short ranges and
// past depth 49) is instantiated for every member with its key reader, its
// order and its moved arrays built in, so no comparison goes through a
// callback.
#include "runtime/sort.h"

#include <tuple>
#include <utility>

#include "kestrum_c.h"

namespace {

// Partitioning happens at depths 0 to SORT_MAX_DEPTH; deeper ranges and
// ranges shorter than the member's threshold go to the Shell sort.
constexpr int SORT_MAX_DEPTH = 49;
constexpr int64_t SORT_THRESHOLD = 100;
// The Shell sort shrinks its gap by this factor (the double nearest 5/11).
constexpr double SHELL_GAP_FACTOR = 0.45454545454545453;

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

}  // namespace

// ---- Direct members with int keys ----

void sort_int_asc(int64_t n, int32_t *keys) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys));
}

void sort_int_asc_int(int64_t n, int32_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_dbl(int64_t n, int32_t *keys, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

void sort_int_asc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a),
                                      column(b));
}

void sort_int_asc_ptr(int64_t n, int32_t *keys, void **a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<int32_t>{keys}, column(keys), column(a));
}

// ---- Direct members with double and u64 keys ----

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

void sort_ldbl_desc_int(int64_t n, long double *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<long double>{keys}, column(keys), column(a));
}

void sort_dbl_desc_dbl_int(int64_t n, double *keys, double *a, int32_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_dbl_desc_int_byte(int64_t n, double *keys, int32_t *a, uint8_t *b) {
    sort_entries<SORT_THRESHOLD, Desc>(n, DirectKey<double>{keys}, column(keys), column(a),
                                       column(b));
}

void sort_u64_asc_int(int64_t n, uint64_t *keys, int32_t *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, DirectKey<uint64_t>{keys}, column(keys), column(a));
}

// ---- Pair members ----

void sort_int_pair_asc_dbl(int64_t n, int32_t *first, int32_t *second, double *a) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, int32_t>{first, second}, column(first),
                                      column(second), column(a));
}

void sort_int_byte_pair_asc(int64_t n, int32_t *first, uint8_t *second) {
    sort_entries<SORT_THRESHOLD, Asc>(n, PairKey<int32_t, uint8_t>{first, second}, column(first),
                                      column(second));
}

// ---- Exported ----

extern "C" KSM_API void KSMsortIDi(int len, int *ind, double *val) {
    if (len < 2 || ind == nullptr || val == nullptr) return;
    sort_int_asc_dbl(len, ind, val);
}
