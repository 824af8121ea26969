#pragma once
// Writes JSON byte-for-byte as the core's Go encoder does: compact, HTML-safe escapes,
// U+FFFD for invalid UTF-8, keys in the order the caller writes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

// Appends `text` as a JSON string literal (quotes included) the way Go escapes it.
void appendGoJsonString(std::string& out, std::string_view text);

class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The key of the next value inside an object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(std::uint64_t number);
    JsonWriter& null();
    // Already encoded JSON, written as one value.
    JsonWriter& raw(std::string_view json);
    JsonWriter& stringArray(const std::vector<std::string>& items);

    template <typename T> JsonWriter& field(std::string_view name, const T& v) { return key(name).value(v); }

    // The document followed by the encoder's trailing line feed.
    std::string finish();
    const std::string& text() const { return out_; }

private:
    void beforeValue();

    std::string out_;
    // One entry per open container: whether a value has been written in it.
    std::vector<bool> hasItems_;
    bool afterKey_ = false;
};

// {"message":"<text>"}\n, the body of every JSON error reply.
std::string errorBody(std::string_view message);

} // namespace tarnwick::fakecore
