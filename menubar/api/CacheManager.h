#pragma once
// A key-value cache whose entries expire after a time to live; safe from any thread, one call
// at a time. Counts the reads that found a value and those that did not.

#include "common/async/Clock.h"

#include <QHash>
#include <QString>

#include <any>
#include <chrono>
#include <mutex>
#include <optional>

namespace tarnwick::api {

class CacheManager {
public:
    explicit CacheManager(async::Clock& clock = async::SystemClock::instance())
        : clock_(clock) {}

    // The value under `key` when it is there, holds a T and has not expired (an entry read
    // exactly at its expiry is still fresh). An expired entry is removed; one of another type
    // stays. Every call counts one hit or one miss.
    template <typename T> std::optional<T> get(const QString& key) {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(key);
        if (it == cache_.end() || it->data.type() != typeid(T)) {
            ++missCount_;
            return std::nullopt;
        }
        if (clock_.now() > it->expiry) {
            cache_.erase(it);
            ++missCount_;
            return std::nullopt;
        }
        ++hitCount_;
        return std::any_cast<const T&>(it->data);
    }

    // Stores `value` under `key` until now plus `ttlSeconds`, replacing what was there.
    template <typename T> void set(const QString& key, T value, double ttlSeconds) {
        const auto ttl = std::chrono::duration_cast<async::Clock::TimePoint::duration>(
            std::chrono::duration<double>(ttlSeconds));
        std::lock_guard lock(mutex_);
        cache_.insert(key, Entry{std::any(std::move(value)), clock_.now() + ttl});
    }

    void remove(const QString& key) {
        std::lock_guard lock(mutex_);
        cache_.remove(key);
    }

    qint64 hitCount() const {
        std::lock_guard lock(mutex_);
        return hitCount_;
    }

    qint64 missCount() const {
        std::lock_guard lock(mutex_);
        return missCount_;
    }

private:
    struct Entry {
        std::any data;
        async::Clock::TimePoint expiry;
    };

    async::Clock& clock_;
    mutable std::mutex mutex_;
    QHash<QString, Entry> cache_;
    qint64 hitCount_ = 0;
    qint64 missCount_ = 0;
};

} // namespace tarnwick::api
