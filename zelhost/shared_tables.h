/* The two tables that every thread reads on every call, without a lock: the
 * symbols by text, and the addresses of objects with their live marks.
 * Both only grow: an entry, once made, stays for the process, so a reader
 * never meets freed memory.  Writers hold a lock of the caller's choosing
 * (one per table); readers hold none.
 *
 * A table that fills up is copied into one twice its size and the new one
 * published; the old one stays allocated, since a reader may still be in
 * it.  Only a reader that cannot know of a newer entry yet (it was not
 * told of it by the thread that made it) can be in an old table; a symbol
 * reader that finds nothing looks again under the lock anyway.  The
 * tables kept that way add up to less than the live table's size. */
#ifndef ZELHOST_SHARED_TABLES_H
#define ZELHOST_SHARED_TABLES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zelhost.h"

namespace zh {

/* Open addressing with linear probing over slots of atomic words; a slot,
 * once filled, keeps its key. */
template <class Slot> class GrowOnlyTable {
public:
    GrowOnlyTable() { current_.store(make(kFirstSize), std::memory_order_relaxed); }
    GrowOnlyTable(const GrowOnlyTable &) = delete;
    GrowOnlyTable &operator=(const GrowOnlyTable &) = delete;

protected:
    struct Table {
        size_t mask;
        Slot *slots;
    };

    /* The slot holding the key that match accepts, or null, in the
     * published table; readers may call it.  A slot is judged once: one
     * found empty may be filled with another key the moment after. */
    template <class Match> Slot *find_slot(uint64_t hash, Match match) const {
        const Table *t = current_.load(std::memory_order_acquire);
        for (size_t i = hash & t->mask;; i = (i + 1) & t->mask) {
            Slot *s = &t->slots[i];
            if (s->empty()) return nullptr;
            if (match(*s)) return s;
        }
    }

    /* Writers only: room for one more key, growing the table when it is
     * half full.  Returns the slot for a key known to be absent. */
    Slot *slot_for_new(uint64_t hash) {
        Table *t = current_.load(std::memory_order_relaxed);
        if (2 * (used_ + 1) > t->mask + 1) {
            kept_.reserve(kept_.size() + 1); /* nothing to fail once the copy is made */
            Table *bigger = make(2 * (t->mask + 1));
            for (size_t i = 0; i <= t->mask; i++)
                if (!t->slots[i].empty()) free_slot(bigger, t->slots[i].hash_of()).copy_from(t->slots[i]);
            kept_.push_back(t);
            current_.store(bigger, std::memory_order_release);
            t = bigger;
        }
        used_++;
        return &free_slot(t, hash);
    }

private:
    static constexpr size_t kFirstSize = 1024;

    static Table *make(size_t size) { return new Table{size - 1, new Slot[size]}; }

    static Slot &free_slot(Table *t, uint64_t hash) {
        size_t i = hash & t->mask;
        while (!t->slots[i].empty()) i = (i + 1) & t->mask;
        return t->slots[i];
    }

    std::atomic<Table *> current_;
    size_t used_ = 0;
    std::vector<Table *> kept_;
};

inline uint64_t text_hash(const char *text) {
    uint64_t h = 1469598103934665603ull; /* FNV-1a */
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) h = (h ^ *p) * 1099511628211ull;
    return h;
}

struct SymbolSlot {
    std::atomic<uint64_t> hash{0};
    std::atomic<Symbol *> symbol{nullptr};
    bool empty() const { return symbol.load(std::memory_order_acquire) == nullptr; }
    uint64_t hash_of() const { return hash.load(std::memory_order_relaxed); }
    void copy_from(const SymbolSlot &s) { set(s.hash_of(), s.symbol.load(std::memory_order_relaxed)); }
    void set(uint64_t h, Symbol *s) {
        hash.store(h, std::memory_order_relaxed);
        symbol.store(s, std::memory_order_release);
    }
};

/* Symbols by text. */
class SymbolTable : GrowOnlyTable<SymbolSlot> {
public:
    /* The symbol of text, or null; any thread. */
    Symbol *find(const char *text, uint64_t hash) const {
        const SymbolSlot *s = find_slot(hash, [&](const SymbolSlot &slot) { return matches(slot, text, hash); });
        return s ? s->symbol.load(std::memory_order_acquire) : nullptr;
    }
    /* Writers only, for a text known to be absent. */
    void add(Symbol *s, uint64_t hash) { slot_for_new(hash)->set(hash, s); }

private:
    static bool matches(const SymbolSlot &s, const char *text, uint64_t hash) {
        return s.hash_of() == hash && std::strcmp(s.symbol.load(std::memory_order_acquire)->s_name, text) == 0;
    }
};

inline uint64_t address_hash(const void *p) {
    uint64_t h = reinterpret_cast<uintptr_t>(p); /* mixed so that the low bits depend on all of them */
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

struct AddressSlot {
    std::atomic<const void *> address{nullptr};
    std::atomic<bool> live{false};
    bool empty() const { return address.load(std::memory_order_acquire) == nullptr; }
    uint64_t hash_of() const { return address_hash(address.load(std::memory_order_relaxed)); }
    void copy_from(const AddressSlot &s) {
        live.store(s.live.load(std::memory_order_relaxed), std::memory_order_relaxed);
        address.store(s.address.load(std::memory_order_relaxed), std::memory_order_release);
    }
};

/* Every address that ever held an object, each marked live or not. */
class AddressMarks : GrowOnlyTable<AddressSlot> {
    struct Holding {
        const void *p;
        bool operator()(const AddressSlot &a) const { return a.address.load(std::memory_order_relaxed) == p; }
    };
    static Holding holding(const void *p) { return Holding{p}; }

public:
    /* Whether p is marked live; any thread. */
    bool live(const void *p) const {
        const AddressSlot *s = find_slot(address_hash(p), holding(p));
        return s && s->live.load(std::memory_order_acquire);
    }
    /* Writers only. */
    void mark(const void *p, bool live) {
        uint64_t h = address_hash(p);
        if (AddressSlot *s = find_slot(h, holding(p))) {
            s->live.store(live, std::memory_order_release);
        } else if (live) {
            s = slot_for_new(h);
            s->live.store(true, std::memory_order_relaxed);
            s->address.store(p, std::memory_order_release);
        }
    }

};

} // namespace zh

#endif
