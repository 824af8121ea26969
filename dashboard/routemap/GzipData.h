#pragma once
// Unwraps one gzip member: the header is walked with every offset checked against the length,
// the body inflated as raw DEFLATE, the trailer dropped unverified.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tarnwick::routemap {

// Inflated output beyond this fails: a small file must not become gigabytes in memory.
inline constexpr qsizetype kMaxInflatedSize = 64 * 1024 * 1024;

// The inflated body of a gzip member, or none on any failure (too short, not gzip, a header that
// runs past the data, a DEFLATE error or a body that does not end, more than `maxInflated`).
std::optional<QByteArray> gunzipData(QByteArrayView data, qsizetype maxInflated = kMaxInflatedSize);

} // namespace tarnwick::routemap
