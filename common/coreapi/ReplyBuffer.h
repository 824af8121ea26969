#pragma once
// Each thread's buffer for reply bodies, reused from one exchange to the next: a reply of
// megabytes polled every second is received into memory already paged in, instead of fresh
// pages that are handed back after the decode.

#include <QByteArray>

namespace tarnwick::api {

// A buffer with at most this much room is kept for the thread's next reply.
inline constexpr qsizetype kKeepReplyBufferUpTo = 24 * 1024 * 1024;

// The thread's kept buffer, emptied (its room stays), or an empty array when it has none.
QByteArray takeReplyBuffer();

// Keeps `body` as the thread's buffer when nothing else shares it and its room is within the
// bound; a decoded record that still shares it (a raw body handed on) leaves it alone.
void keepReplyBuffer(QByteArray&& body);

} // namespace tarnwick::api
