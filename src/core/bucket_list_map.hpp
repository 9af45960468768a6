// Bucket_List_Map: a hash map from int32 keys whose enumeration order is part
// of the result. Label propagation breaks ties between equal votes by this
// order, and the clustering result is handed to Python in it, so the order must
// follow from the sequence of inserted keys alone, entry for entry.
//
// Layout. All entries sit on one doubly-linked list; the entries of one bucket
// form one contiguous run of it, and each bucket records the two ends of its
// run. A new key goes in front of its bucket's run, or at the very end of the
// list when its bucket is empty. Growing the table regroups the existing list
// in place (see regroup()), so the order after growth is again a function of
// the order before.
//
// Uses. The map is the result of clustering (node index to community number,
// handed to Python in enumeration order) and the table that settles a tie
// between equal votes in label propagation (one table, cleared and refilled
// for each tie).
//
// Storage. The links are 32-bit indices into one vector of nodes rather than
// pointers to separately allocated nodes: the tie table is refilled without
// allocating, and the result map of n nodes is one array instead of n
// allocations. Where a node sits in the vector is not observable; only the
// links and the buckets define the order.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/debug_assert.hpp"

namespace mrvk {

/// Hash map from std::int32_t to `Value` with a defined enumeration order.
///
/// Cost: find() and get_or_insert() walk only the key's bucket run; the load
/// stays at or below one entry per bucket (up to float rounding past 2^24
/// entries), so both are O(1) on average. An insertion that grows the table
/// costs O(size) and allocates nothing but the bucket array.
///
/// Order: enumeration runs from the first entry of the list to the last. It
/// changes only when get_or_insert() adds a new key, which places that key and
/// may regroup the whole table. Looking up a present key never changes it.
///
/// Invalidation: adding a key invalidates references returned earlier and all
/// iterators (the node vector may move); lookups invalidate nothing.
///
/// Threads: none of the const members nor get_or_insert() of a present key
/// write anything, so concurrent readers are safe while nobody inserts.
template <class Value>
class Bucket_List_Map {
    // clear() must stay O(1) in the entries and moves must not throw.
    static_assert(std::is_trivially_copyable_v<Value> && std::is_trivially_destructible_v<Value>,
                  "Bucket_List_Map stores plain values only");

public:
    struct Entry {
        std::int32_t key;
        Value value;
    };

private:
    using Index = std::uint32_t;
    // End of the list and the mark of an empty bucket (first == last == k_end).
    static constexpr Index k_end = std::numeric_limits<Index>::max();
    static constexpr std::uint64_t k_initial_buckets = 8;
    static constexpr float k_max_load_factor = 1.0f;

    struct Node {
        Entry entry;
        Index prev;
        Index next;
    };
    struct Bucket {
        Index first;
        Index last;
    };
    static constexpr Bucket k_empty_bucket{k_end, k_end};

public:
    /// Forward iterator over the entries in enumeration order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() noexcept = default;

        reference operator*() const noexcept { return nodes_of_map_[at_].entry; }
        pointer operator->() const noexcept { return &nodes_of_map_[at_].entry; }
        const_iterator& operator++() noexcept {
            at_ = nodes_of_map_[at_].next;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.at_ == b.at_;
        }

    private:
        friend class Bucket_List_Map;
        const_iterator(const Node* nodes, Index at) noexcept : nodes_of_map_(nodes), at_(at) {}

        const Node* nodes_of_map_ = nullptr;
        Index at_ = k_end;
    };
    using iterator = const_iterator;

    /// An empty map with 8 buckets. Allocates nothing: storage is obtained by
    /// the first insertion, which is what lets moves leave a fresh map behind
    /// without throwing.
    Bucket_List_Map() noexcept = default;

    /// The new owner keeps the entry list and the buckets exactly, so the
    /// enumeration order survives; the source becomes a fresh, empty map.
    Bucket_List_Map(Bucket_List_Map&& other) noexcept
        : nodes_(std::exchange(other.nodes_, {})),
          buckets_(std::exchange(other.buckets_, {})),
          size_(std::exchange(other.size_, 0)),
          bucket_count_(std::exchange(other.bucket_count_, k_initial_buckets)),
          head_(std::exchange(other.head_, k_end)),
          tail_(std::exchange(other.tail_, k_end)) {}

    Bucket_List_Map& operator=(Bucket_List_Map&& other) noexcept {
        if (this != &other) {
            nodes_ = std::exchange(other.nodes_, {});
            buckets_ = std::exchange(other.buckets_, {});
            size_ = std::exchange(other.size_, 0);
            bucket_count_ = std::exchange(other.bucket_count_, k_initial_buckets);
            head_ = std::exchange(other.head_, k_end);
            tail_ = std::exchange(other.tail_, k_end);
        }
        return *this;
    }

    // Copies would be accidental and expensive; results are moved out.
    Bucket_List_Map(const Bucket_List_Map&) = delete;
    Bucket_List_Map& operator=(const Bucket_List_Map&) = delete;
    ~Bucket_List_Map() = default;

    /// The value stored under `key`, or nullptr. Writes nothing.
    const Value* find(std::int32_t key) const noexcept {
        if (size_ == 0) {
            return nullptr;  // also covers a map whose buckets are not allocated yet
        }
        const Index at = locate(key, hash(key));
        return at == k_end ? nullptr : &nodes_[at].entry.value;
    }

    /// The value stored under `key`, inserting Value{} first when absent.
    ///
    /// A present key is found without any write, so the order and the bucket
    /// count stay as they are. A new key goes in front of its bucket's run, or
    /// at the end of the list when the bucket is empty, after growing the
    /// table if the single-precision load test asks for it.
    ///
    /// Throws std::bad_alloc when the node or a larger bucket array cannot be
    /// allocated, and std::length_error past max_size() entries; the map is
    /// then exactly as before (all memory is obtained before anything moves).
    Value& get_or_insert(std::int32_t key) {
        const std::uint64_t h = hash(key);
        if (size_ != 0) {
            const Index at = locate(key, h);
            if (at != k_end) {
                return nodes_[at].entry.value;
            }
        }
        return insert_absent(key, h);
    }

    /// The map that inserting the keys 0, 1, ..., n - 1 in ascending order into
    /// a new map leaves, with value_of(k) stored under k: the same entry list,
    /// bucket runs and bucket count, so enumeration, lookups and later
    /// insertions behave exactly as on the map built key by key. Requires
    /// n < 2^31 (a count of nodes).
    ///
    /// Built from arrays, one pass per growth step, instead of relinking the
    /// whole list at each regroup: O(n) time, mostly sequential access. The
    /// nodes are stored in enumeration order, so enumerating the result reads
    /// memory front to back.
    /// Throws std::bad_alloc when memory runs out; nothing is returned then.
    template <class Value_Of>
    static Bucket_List_Map with_ascending_keys(std::uint64_t n, Value_Of value_of) {
        MRVK_ASSERT(n < std::uint64_t{1} << 31);
        Bucket_List_Map map;
        if (n == 0) return map;
        std::uint64_t buckets = 0;
        const std::vector<Index> order = ascending_key_order(n, buckets);
        // Ordinary pages here and in ascending_key_order: one thread faults
        // these arrays in, and with huge pages that cost more than their
        // mostly front-to-back passes gained (10^7 keys: 2.9 s against 1.0 s).
        map.buckets_.assign(static_cast<std::size_t>(buckets), k_empty_bucket);
        map.nodes_.resize(static_cast<std::size_t>(n));
        const auto bucket_of_key = [mask = buckets - 1](Index key) {
            return static_cast<std::size_t>(hash(static_cast<std::int32_t>(key)) & mask);
        };
        // Each run is contiguous, so it ends where a key of another bucket
        // follows: one bucket write per run.
        Index run_start = 0;
        std::size_t run_bucket = bucket_of_key(order[0]);
        for (Index i = 0; i < n; ++i) {
            const auto key = static_cast<std::int32_t>(order[i]);
            map.nodes_[i] = Node{Entry{key, value_of(key)}, i == 0 ? k_end : i - 1, i + 1 == n ? k_end : i + 1};
            if (i + 1 == n) break;
            const std::size_t bucket = bucket_of_key(order[i + 1]);
            if (bucket != run_bucket) {
                map.buckets_[run_bucket] = Bucket{run_start, i};
                run_start = i + 1;
                run_bucket = bucket;
            }
        }
        map.buckets_[run_bucket] = Bucket{run_start, static_cast<Index>(n - 1)};
        map.size_ = n;
        map.bucket_count_ = buckets;
        map.head_ = 0;
        map.tail_ = static_cast<Index>(n - 1);
        return map;
    }

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint64_t bucket_count() const noexcept { return bucket_count_; }
    static constexpr float max_load_factor() noexcept { return k_max_load_factor; }

    /// Largest number of entries; node indices are 32-bit and one value is
    /// reserved for the end of the list.
    static constexpr std::uint64_t max_size() noexcept { return k_end; }

    /// Back to the state of a new map (8 buckets, empty), keeping the memory,
    /// so one map can serve every visited node of a sweep without allocating.
    /// O(8), independent of how large the map had grown.
    void clear() noexcept {
        nodes_.clear();  // trivially destructible nodes: no per-entry work
        size_ = 0;
        bucket_count_ = k_initial_buckets;
        head_ = k_end;
        tail_ = k_end;
        if (!buckets_.empty()) {
            // Buckets past the first 8 keep stale data; regroup() resets all
            // buckets of the new count before using them.
            std::fill_n(buckets_.begin(), static_cast<std::ptrdiff_t>(k_initial_buckets), k_empty_bucket);
        }
    }

    const_iterator begin() const noexcept { return const_iterator(nodes_.data(), head_); }
    const_iterator end() const noexcept { return const_iterator(nodes_.data(), k_end); }

    /// 64-bit FNV-1a over the key's four two's-complement bytes, least
    /// significant first. The bucket is the hash masked by bucket_count() - 1.
    static constexpr std::uint64_t hash(std::int32_t key) noexcept {
        const auto bits = static_cast<std::uint32_t>(key);
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (bits >> shift) & 0xffU;
            h *= 0x100000001b3ULL;
        }
        return h;
    }

    /// Whether a table of `buckets` buckets must grow to hold `new_size`
    /// entries. Deliberately single precision: past 2^24 entries float
    /// rounding decides, and the growth points must not depend on the platform.
    static constexpr bool growth_needed(std::uint64_t new_size, std::uint64_t buckets) noexcept {
        return static_cast<float>(new_size) / static_cast<float>(buckets) > k_max_load_factor;
    }

    /// Bucket count after growing a table of `buckets` buckets for `new_size`
    /// entries: x8 while small (at most two regroups on the way to 512),
    /// otherwise just enough, always a power of two.
    static std::uint64_t grown_bucket_count(std::uint64_t new_size, std::uint64_t buckets) noexcept {
        auto required = static_cast<std::uint64_t>(
            std::ceil(static_cast<float>(new_size) / k_max_load_factor));
        required = std::max(required, k_initial_buckets);
        std::uint64_t count = required;
        if (buckets >= required) {
            count = buckets;
        } else if (buckets < 512 && buckets * 8 >= required) {
            count = buckets * 8;
        }
        return std::bit_ceil(count);
    }

private:
    std::size_t bucket_of(std::uint64_t h) const noexcept {
        return static_cast<std::size_t>(h & (bucket_count_ - 1));
    }

    // Node holding `key`, or k_end. Walks the run from its last entry back to
    // its first. Requires allocated buckets (size_ != 0 guarantees that).
    Index locate(std::int32_t key, std::uint64_t h) const noexcept {
        const Bucket& bucket = buckets_[bucket_of(h)];
        MRVK_ASSERT((bucket.first == k_end) == (bucket.last == k_end));
        Index at = bucket.last;
        if (at == k_end) {
            return k_end;
        }
        for (;;) {
            const Node& node = nodes_[at];
            if (node.entry.key == key) {
                return at;
            }
            if (at == bucket.first) {
                return k_end;
            }
            at = node.prev;
            MRVK_ASSERT(at != k_end);
        }
    }

    Value& insert_absent(std::int32_t key, std::uint64_t h) {
        MRVK_ASSERT(nodes_.size() == size_);
        if (size_ >= max_size()) {
            throw std::length_error("Bucket_List_Map: too many entries");
        }
        const std::uint64_t new_size = size_ + 1;
        std::uint64_t new_count = bucket_count_;
        // new_size <= bucket_count_ can never pass the float test (the count is
        // a power of two, so float rounding cannot carry new_size past it).
        if (new_size > bucket_count_ && growth_needed(new_size, bucket_count_)) {
            new_count = grown_bucket_count(new_size, bucket_count_);
        }

        // Obtain all memory first. Neither step touches the list or the live
        // buckets, so a throw here leaves the map as it was.
        if (buckets_.size() < new_count) {
            buckets_.resize(static_cast<std::size_t>(new_count), k_empty_bucket);
        }
        nodes_.push_back(Node{Entry{key, Value{}}, k_end, k_end});

        if (new_count != bucket_count_) {
            regroup(new_count);
        }
        const auto at = static_cast<Index>(size_);
        Bucket& bucket = buckets_[bucket_of(h)];
        MRVK_ASSERT((bucket.first == k_end) == (bucket.last == k_end));
        if (bucket.first == k_end) {
            link_before(at, k_end);
            bucket.first = at;
            bucket.last = at;
        } else {
            link_before(at, bucket.first);
            bucket.first = at;
        }
        size_ = new_size;
        return nodes_[at].entry.value;
    }

    // Marks of ascending_key_order's chains. A chain entry is a new key, with
    // k_more set when the bucket holds a smaller new key too: most buckets get
    // one new key per step, and their chain then ends without another random
    // read. Keys stay below 2^31 - 1, so neither mark is a key with or
    // without k_more.
    static constexpr Index k_more = Index{1} << 31;
    static constexpr Index k_none = k_end;         // no new key in the bucket
    static constexpr Index k_placed = k_more - 1;  // the bucket's new keys are in the list
    // The per-bucket table is read at random; reads are issued this many
    // entries ahead so that their cache misses overlap.
    static constexpr std::size_t k_ahead = 32;

    // The bucket count that inserting the keys 0..n-1 in ascending order
    // ends with.
    static std::uint64_t final_bucket_count(std::uint64_t n) {
        std::uint64_t final_buckets = k_initial_buckets;
        for (std::uint64_t size = 1; size <= n; ++size) {
            if (size > final_buckets && growth_needed(size, final_buckets)) {
                final_buckets = grown_bucket_count(size, final_buckets);
            } else if (size <= final_buckets) {
                size = final_buckets;  // nothing can grow before the count is passed
            }
        }
        return final_buckets;
    }

    // One step of ascending_key_order: the bucket (of `buckets`) of each
    // entry of `order`, then of each new key [first, last), in `bucket_at`;
    // each bucket's new keys chained, largest first, from `newest` through
    // `previous`.
    static void chain_new_keys(const std::vector<Index>& order, std::size_t first, std::size_t last,
                               std::uint64_t buckets, std::vector<Index>& bucket_at, std::vector<Index>& newest,
                               std::vector<Index>& previous) {
        const std::size_t old_size = order.size();
        const Index mask = static_cast<Index>(buckets - 1);
        bucket_at.resize(last);
        for (std::size_t i = 0; i < old_size; ++i) {
            bucket_at[i] = static_cast<Index>(hash(static_cast<std::int32_t>(order[i]))) & mask;
        }
        for (std::size_t k = first; k < last; ++k) {
            bucket_at[old_size + k - first] = static_cast<Index>(hash(static_cast<std::int32_t>(k))) & mask;
        }
        const Index* bucket_of_new = bucket_at.data() + old_size;
        const std::size_t added = last - first;

        newest.assign(static_cast<std::size_t>(buckets), k_none);
        previous.resize(added);
        for (std::size_t j = 0; j < added; ++j) {
            if (j + k_ahead < added) __builtin_prefetch(&newest[bucket_of_new[j + k_ahead]]);
            Index& top = newest[bucket_of_new[j]];
            previous[j] = top;
            top = static_cast<Index>(first + j) | (top == k_none ? 0 : k_more);
        }
    }

    // The keys 0..n-1 in the order that inserting them in ascending order
    // leaves, and (in `buckets`) the bucket count it ends with. Follows the
    // insertions growth step by growth step, on plain arrays:
    // - A regroup walks the list run by run, and the new buckets of one old
    //   run are shared with no other run. So each old run becomes the runs of
    //   its new buckets, in order of their first entry, each reversed.
    // - The keys inserted before the next growth then go in front of their
    //   bucket's run, the larger first; a bucket that was empty gets its run at
    //   the end of the list, in order of its smallest key.
    static std::vector<Index> ascending_key_order(std::uint64_t n, std::uint64_t& buckets) {
        // Every array is sized once for the last step, so that the steps
        // reuse memory instead of faulting in new pages each time.
        const std::uint64_t final_buckets = final_bucket_count(n);
        std::vector<Index> order;
        std::vector<Index> next_order;
        std::vector<Index> bucket_at;  // new bucket of each list entry, then of each new key
        std::vector<Index> previous;   // per new key: the next smaller new key of its bucket
        std::vector<Index> newest;     // per bucket: its largest new key
        for (auto* array : {&order, &next_order, &bucket_at, &previous}) {
            array->reserve(static_cast<std::size_t>(n));
        }
        newest.reserve(static_cast<std::size_t>(final_buckets));
        std::vector<std::pair<Index, Index>> run;  // (key, new bucket) of one old run

        std::uint64_t old_buckets = 0;  // none yet: the list is empty
        buckets = k_initial_buckets;
        std::size_t first = 0;  // smallest key not yet inserted
        for (;;) {
            // The keys [first, last) go in without growth; key `last` grows the table.
            std::uint64_t grows_at = buckets + 1;  // a size, counting the new entry
            while (!growth_needed(grows_at, buckets)) ++grows_at;
            const auto last = static_cast<std::size_t>(std::min(n, grows_at - 1));
            const std::size_t old_size = order.size();
            chain_new_keys(order, first, last, buckets, bucket_at, newest, previous);
            const Index* bucket_of_new = bucket_at.data() + old_size;
            const std::size_t added = last - first;

            next_order.resize(last);
            std::size_t out = 0;
            const auto place_new_keys = [&](Index bucket) {
                Index& top = newest[bucket];
                if (top != k_none) {
                    for (Index k = top;; k = previous[(k & ~k_more) - first]) {
                        next_order[out++] = k & ~k_more;
                        if ((k & k_more) == 0) break;
                    }
                }
                top = k_placed;
            };
            const Index old_mask = static_cast<Index>(old_buckets - 1);
            for (std::size_t i = 0; i < old_size;) {
                run.clear();
                const Index old_bucket = bucket_at[i] & old_mask;
                for (; i < old_size && (bucket_at[i] & old_mask) == old_bucket; ++i) {
                    if (i + k_ahead < old_size) __builtin_prefetch(&newest[bucket_at[i + k_ahead]]);
                    run.emplace_back(order[i], bucket_at[i]);
                }
                for (std::size_t r = 0; r < run.size(); ++r) {
                    const Index bucket = run[r].second;
                    if (bucket == k_placed) continue;  // placed with an earlier entry of its bucket
                    place_new_keys(bucket);
                    for (std::size_t t = run.size(); t-- > r;) {
                        if (run[t].second != bucket) continue;
                        next_order[out++] = run[t].first;
                        run[t].second = k_placed;
                    }
                }
            }
            for (std::size_t j = 0; j < added; ++j) {
                if (j + k_ahead < added) __builtin_prefetch(&newest[bucket_of_new[j + k_ahead]]);
                // The smallest new key of a bucket whose keys are not placed yet.
                if (previous[j] == k_none && newest[bucket_of_new[j]] != k_placed) place_new_keys(bucket_of_new[j]);
            }
            MRVK_ASSERT(out == last);
            order.swap(next_order);
            first = last;
            if (first == n) return order;
            old_buckets = buckets;
            buckets = grown_bucket_count(first + 1, buckets);
        }
    }

    // Links node `at` in front of `pos` (k_end: at the end of the list).
    void link_before(Index at, Index pos) noexcept {
        const Index prev = pos == k_end ? tail_ : nodes_[pos].prev;
        nodes_[at].prev = prev;
        nodes_[at].next = pos;
        (prev == k_end ? head_ : nodes_[prev].next) = at;
        (pos == k_end ? tail_ : nodes_[pos].prev) = at;
    }

    void unlink(Index at) noexcept {
        const Index prev = nodes_[at].prev;
        const Index next = nodes_[at].next;
        (prev == k_end ? head_ : nodes_[prev].next) = next;
        (next == k_end ? tail_ : nodes_[next].prev) = prev;
    }

    // Rebuilds the runs for `new_count` buckets by one walk of the list. An
    // entry whose bucket is still empty stays where it is; any other entry
    // moves in front of its bucket's run. Each run thus lands where its
    // earliest entry stood, in reverse old order, and runs keep the relative
    // order of their earliest entries. Relinks only: values never move.
    void regroup(std::uint64_t new_count) noexcept {
        MRVK_ASSERT(std::has_single_bit(new_count) && new_count > bucket_count_);
        MRVK_ASSERT(buckets_.size() >= new_count);
        bucket_count_ = new_count;
        std::fill_n(buckets_.begin(), static_cast<std::ptrdiff_t>(new_count), k_empty_bucket);
        std::uint64_t visited = 0;
        Index at = head_;
        while (at != k_end) {
            const Index next = nodes_[at].next;  // read first: relinking changes it
            Bucket& bucket = buckets_[bucket_of(hash(nodes_[at].entry.key))];
            if (bucket.first == k_end) {
                bucket.first = at;
                bucket.last = at;
            } else {
                unlink(at);
                link_before(at, bucket.first);
                bucket.first = at;
            }
            at = next;
            ++visited;
            MRVK_ASSERT(visited <= size_);  // a cycle would otherwise spin forever
        }
        MRVK_ASSERT(visited == size_);
    }

    std::vector<Node> nodes_;      // in any order; the links define the list
    std::vector<Bucket> buckets_;  // may be longer than bucket_count_ after clear(); empty until first insert
    std::uint64_t size_ = 0;
    std::uint64_t bucket_count_ = k_initial_buckets;
    Index head_ = k_end;
    Index tail_ = k_end;
};

}  // namespace mrvk
