#pragma once
// simdjson reads up to 64 bytes past the end of its input: this gives it a QByteArray's own
// buffer when its spare room after the data covers that, else a padded copy.

#include <QByteArray>

#include <simdjson.h>

#include <optional>

namespace tarnwick::api {

class PaddedJson {
public:
    explicit PaddedJson(const QByteArray& bytes)
        : bytes_(bytes) {
        // Not capacity(): that counts from the allocation's start, which may lie before data().
        spareAtEnd_ = bytes_.data_ptr().freeSpaceAtEnd();
        if (spareAtEnd_ < qsizetype(simdjson::SIMDJSON_PADDING))
            copy_.emplace(bytes_.constData(), size_t(bytes_.size()));
    }

    simdjson::padded_string_view view() const {
        if (copy_)
            return simdjson::padded_string_view(*copy_);
        return simdjson::padded_string_view(bytes_.constData(), size_t(bytes_.size()),
                                            size_t(bytes_.size() + spareAtEnd_));
    }

private:
    QByteArray bytes_; // shares the caller's buffer, so it stays put while it is read
    qsizetype spareAtEnd_ = 0;
    std::optional<simdjson::padded_string> copy_;
};

} // namespace tarnwick::api
