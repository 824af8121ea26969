/*
 * Finds the DEFLATE body inside a gzip member and inflates it into one growing buffer. gunzipData
 * skips the header fields that the flags announce and leaves out the eight trailer bytes, then
 * inflateRaw unpacks what lies between. Failures at either stage come back as an empty optional,
 * never as partial output.
 */
#include "dashboard/routemap/GzipData.h"

#include <zlib.h>

#include <algorithm>

namespace tarnwick::routemap {

namespace {

// Bits of the flags byte. Each set bit adds a field between the ten fixed bytes and the body, in
// the order extra, name, comment, checksum.
constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

std::optional<QByteArray> inflateRaw(const unsigned char* body, qsizetype length, qsizetype maxInflated) {
    z_stream stream{};
    // Negative window bits tell zlib to expect raw DEFLATE, as the gzip header is already skipped;
    // 15 is the largest window.
    if (inflateInit2(&stream, -15) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // Starts at four times the input, within 4096 and the limit: 1000 bytes start with 4096, 10000
    // with 40000.
    out.resize(std::min<qsizetype>(std::max<qsizetype>(length * 4, 4096), maxInflated));
    stream.next_in = const_cast<unsigned char*>(body);
    stream.avail_in = static_cast<uInt>(length);
    qsizetype produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) {
            // Leaves status at Z_OK, which the check after the loop turns into a failure.
            if (out.size() >= maxInflated)
                break;
            out.resize(std::min<qsizetype>(out.size() * 2, maxInflated));
        }
        // Taken afresh each round, since resize may have moved the buffer.
        stream.next_out = reinterpret_cast<unsigned char*>(out.data()) + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the body ended before the DEFLATE stream did
        if (status == Z_BUF_ERROR)
            status = Z_OK; // only the output was full
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    out.truncate(produced);
    return out;
}

} // namespace

std::optional<QByteArray> gunzipData(QByteArrayView data, qsizetype maxInflated) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype n = data.size();
    if (n < 11 || b[0] != 0x1F || b[1] != 0x8B)
        return std::nullopt;
    const unsigned char flags = b[3];
    qsizetype p = 10;
    // The length is little-endian: bytes 5 and 1 mean 261, so the next field starts at 273.
    if ((flags & kFlagExtra) && n >= 12)
        p = 12 + (qsizetype(b[10]) | (qsizetype(b[11]) << 8));
    // The name comes before the comment in the data, so this order matters.
    for (unsigned char zeroEnded : {kFlagName, kFlagComment}) {
        if (!(flags & zeroEnded))
            continue;
        while (p < n && b[p] != 0)
            ++p;
        // Steps over the zero. If none was found, p is now past the end and the check below
        // rejects it.
        ++p;
    }
    if (flags & kFlagHeaderCrc)
        p += 2;
    // An FEXTRA length may point anywhere: nothing past this check reads the header again.
    if (p >= n - 8)
        return std::nullopt;
    return inflateRaw(b + p, n - 8 - p, maxInflated);
}

} // namespace tarnwick::routemap
