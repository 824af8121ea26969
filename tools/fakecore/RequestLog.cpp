/*
 * Turns HTTP requests into JSON text and appends them to a file that stays open for the life of
 * the object. append() gets its text from toJsonLine(), which can also be used without a log and
 * picks the body's form by whether it is valid UTF-8.
 */
#include "tools/fakecore/RequestLog.h"

#include "tools/fakecore/FakeCoreError.h"
#include "tools/fakecore/GoJson.h"
#include "tools/fakecore/Utf8.h"

#include <cerrno>
#include <cstring>

namespace tarnwick::fakecore {

namespace {

// Steps rune by rune and stops at the first invalid one. An empty text passes, so an empty body is
// logged as "body".
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Rune r = decodeUtf8(text, i);
        if (!r.valid)
            return false;
        i += r.length;
    }
    return true;
}

std::string base64(std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 rather than size minus 2, which would wrap around for inputs shorter than
    // two bytes.
    while (i + 2 < data.size()) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
        i += 3;
    }
    // One or two bytes remain, and padding fills the group to four characters: "M" gives "TQ=="
    // and "Ma" gives "TWE=".
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

RequestLog::RequestLog(const std::string& path) {
    // Mode "a" keeps earlier entries, and "e" stops child programs from inheriting the file.
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_)
        throw FakeCoreError(FakeCoreError::Kind::Io,
                            "cannot open request log " + path + ": " + std::strerror(errno));
}

RequestLog::~RequestLog() {
    if (file_)
        std::fclose(file_);
}

std::string RequestLog::toJsonLine(const HttpRequest& request) {
    JsonWriter w;
    w.beginObject()
        .field("method", request.method)
        .field("target", request.target)
        .key("headers")
        .beginArray();
    for (const auto& h : request.headers)
        w.beginArray().value(h.name).value(h.value).endArray();
    w.endArray();
    if (isUtf8(request.body))
        w.field("body", request.body);
    else
        w.field("bodyBase64", base64(request.body));
    w.endObject();
    return w.finish();
}

void RequestLog::append(const HttpRequest& request) {
    const std::string line = toJsonLine(request);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Lets a test read the entry while the process is still running.
    std::fflush(file_);
}

} // namespace tarnwick::fakecore
