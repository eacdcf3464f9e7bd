#pragma once
// A small map that keeps its keys in insertion order: setting a key that is already there keeps
// its place. The import maps hold one entry per model of the project, so a linear search is as
// fast as anything else here and keeps the order trivially.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace murvane::main {

template <class Key, class Value>
class InsertionOrderedMap {
public:
    using value_type = std::pair<Key, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    iterator find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    }
    const_iterator find(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const value_type& e) { return e.first == key; });
    }
    bool contains(const Key& key) const { return find(key) != end(); }
    std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

    // A new key goes to the end; an existing one keeps its place.
    Value& operator[](const Key& key) {
        if (auto it = find(key); it != end()) return it->second;
        entries_.emplace_back(key, Value{});
        return entries_.back().second;
    }

    // The value of the key, or the fallback when the key is absent.
    Value value(const Key& key, const Value& fallback) const {
        const auto it = find(key);
        return it == end() ? fallback : it->second;
    }

    std::size_t erase(const Key& key) {
        const auto it = find(key);
        if (it == end()) return 0;
        entries_.erase(it);
        return 1;
    }

    friend bool operator==(const InsertionOrderedMap&, const InsertionOrderedMap&) = default;

private:
    std::vector<value_type> entries_;
};

}  // namespace murvane::main
