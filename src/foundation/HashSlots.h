// A table of values by the hash of their keys: open addressing with linear
// probing, a power of two in size and at most half full. Each slot keeps
// the hash beside the value, so that a lookup reads one run of slots and
// looks at a value's key (wherever the caller keeps it) only when the hash
// matches. Empty marks a free slot and is never stored.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <class Value, Value Empty>
class HashSlots {
public:
    std::size_t size() const { return count_; }

    // The slot of the first value of that hash that matches (a predicate on
    // the value), or the free slot ending the run: at() tells which.
    template <class Matches>
    std::size_t probe(std::size_t hash, Matches&& matches) const {
        if (slots_.empty()) return 0;
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        for (; slots_[slot].value != Empty; slot = (slot + 1) & mask)
            if (slots_[slot].hash == hash && matches(slots_[slot].value)) break;
        return slot;
    }
    // The value of a slot probe gave; Empty when none matched.
    Value at(std::size_t slot) const { return slot < slots_.size() ? slots_[slot].value : Empty; }
    void assign(std::size_t slot, Value value) { slots_[slot].value = value; }

    // Adds a value whose key the table does not hold.
    void insert(std::size_t hash, Value value) {
        reserve(count_ + 1);
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot].value != Empty) slot = (slot + 1) & mask;
        slots_[slot] = {hash, value};
        ++count_;
    }
    // Removes the value of a slot probe found.
    void erase(std::size_t slot) {
        // Closes the gap: a later value of the run whose home slot lies at
        // or before the gap moves into it, so that every probe still
        // reaches it.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t next = (slot + 1) & mask; slots_[next].value != Empty; next = (next + 1) & mask) {
            const std::size_t home = slots_[next].hash & mask;
            const bool stays = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
            if (stays) continue;
            slots_[slot] = slots_[next];
            slot = next;
        }
        slots_[slot] = Slot{};
        --count_;
    }
    // Room for that many values in all, without growing on the way; never
    // shrinks.
    void reserve(std::size_t values) {
        std::size_t size = std::max<std::size_t>(slots_.size(), 16);
        while (size < values * 2) size *= 2;
        if (size != slots_.size()) rehash(size);
    }
    // Empties the table, keeping its room.
    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        count_ = 0;
    }
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const Slot& slot : slots_)
            if (slot.value != Empty) visit(slot.value);
    }

private:
    struct Slot {
        std::size_t hash = 0;
        Value value = Empty;
    };

    void rehash(std::size_t size) {
        std::vector<Slot> slots(size);
        for (const Slot& held : slots_) {
            if (held.value == Empty) continue;
            std::size_t slot = held.hash & (size - 1);
            while (slots[slot].value != Empty) slot = (slot + 1) & (size - 1);
            slots[slot] = held;
        }
        slots_.swap(slots);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};
