// A small thread-safe key-value cache with a size bound, for the server's lookup caches.
#pragma once

// Contract: every operation takes the map's own lock for its duration only (never while the
// caller computes a value), so callers do slow work (name lookups, disk probes) outside it.
// Outside input can fill a cache, so it is bounded: when a new key arrives while `capacity`
// entries are held, every entry is dropped first (the cache starts over) and the new one is kept.
// A capacity of 0 means no bound. Values are returned as copies, so no storage is shared between
// threads.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

namespace web {

template <typename Key, typename Value>
class BoundedMap {
  public:
    explicit BoundedMap(std::size_t capacity) : capacity_(capacity) {}

    std::optional<Value> Find(const Key& key) const {
        std::lock_guard lock(mutex_);
        const auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    // Keeps `value` unless the key is present already; returns the value now held for the key
    // (the first insertion wins when two threads race).
    Value InsertIfAbsent(const Key& key, const Value& value) {
        std::lock_guard lock(mutex_);
        const auto it = map_.find(key);
        if (it != map_.end()) return it->second;
        if (capacity_ != 0 && map_.size() >= capacity_) map_.clear();
        map_.emplace(key, value);
        return value;
    }

    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        map_.clear();
    }

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<Key, Value> map_;
};

}  // namespace web
