#pragma once
// NameIndex: a value under each distinct bundle name, for lists of tens of thousands of bundles.
// The names are views, so whatever holds their text must outlive the index. One flat table of
// slots, probed in order from the name's hash: a lookup touches one or two neighbouring slots
// where a node-based map would chase a pointer to a node of its own for every name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::launcher {

template <typename Value>
class NameIndex {
public:
    // Room for `count` names before the table grows.
    explicit NameIndex(std::size_t count = 0) {
        names_.reserve(count);
        values_.reserve(count);
        Resize(count);
    }

    // The value under `name`, or nullptr when there is none.
    const Value* Find(std::string_view name) const {
        const Slot& slot = slots_[Probe(name, Hash(name))];
        return slot.position == 0 ? nullptr : &values_[slot.position - 1];
    }
    Value* Find(std::string_view name) {
        return const_cast<Value*>(std::as_const(*this).Find(name));
    }

    // The value under `name`, which is `value` when the name was not there yet; and whether it
    // was added.
    std::pair<Value&, bool> TryAdd(std::string_view name, Value value) {
        const std::uint32_t hash = Hash(name);
        Slot* slot = &slots_[Probe(name, hash)];
        if (slot->position != 0) {
            return {values_[slot->position - 1], false};
        }
        names_.push_back(name);
        values_.push_back(std::move(value));
        *slot = {hash, static_cast<std::uint32_t>(names_.size())};
        if (names_.size() * 3 > slots_.size() * 2) {
            Resize(names_.size());
        }
        return {values_.back(), true};
    }

private:
    // A name's place in names_ and values_ plus one (0 for a free slot), with bits of its hash
    // that spare most comparisons of names that do not match.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0;
    };

    static std::uint32_t Hash(std::string_view name) {
        // Both halves of a 64-bit hash count; a 32-bit one (32-bit ARM) is taken as it is.
        const std::uint64_t hash = std::hash<std::string_view>{}(name);
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    // The slot that holds `name`, or the free one where it would go.
    std::size_t Probe(std::string_view name, std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.position == 0 || (slot.hash == hash && names_[slot.position - 1] == name)) {
                return i;
            }
        }
    }

    // At most two thirds of the slots in use, so that probes stay short and one is always free.
    void Resize(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity * 2 < count * 3) {
            capacity *= 2;
        }
        if (capacity <= slots_.size()) {
            return;
        }
        slots_.assign(capacity, Slot{});
        for (std::size_t i = 0; i < names_.size(); ++i) {
            const std::uint32_t hash = Hash(names_[i]);
            slots_[Probe(names_[i], hash)] = {hash, static_cast<std::uint32_t>(i + 1)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string_view> names_;
    std::vector<Value> values_;
};

}  // namespace tavelo::launcher
