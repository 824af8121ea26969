#pragma once
// What an app's own operations keep for the life of one client, or of the clients it gives the
// same object (ClientSettings::keptObjects): one object of each type, made on first use.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tarnwick::api {

class KeptObjects {
public:
    // Any thread; the object guards itself.
    template <typename T> std::shared_ptr<T> get() {
        const std::lock_guard lock(mutex_);
        std::shared_ptr<void>& slot = objects_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

} // namespace tarnwick::api
