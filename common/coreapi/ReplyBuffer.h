#pragma once
// Each thread's buffer for reply bodies, reused from one exchange to the next: a reply of
// megabytes polled every second is received into memory already paged in, instead of fresh
// pages that are handed back after the decode.

#include <QByteArray>

#include <chrono>
#include <optional>

namespace tarnwick::api {

// A buffer with at most this much room is kept for the thread's next reply, unless the thread
// set its own bound.
inline constexpr qsizetype kKeepReplyBufferUpTo = 24 * 1024 * 1024;

// The calling thread's bound on the room of the buffer it keeps (kKeepReplyBufferUpTo until the
// thread sets another). A worker that polls a larger reply every second sets a larger one, so
// that reply too is received into memory already paged in; other threads are not affected.
qsizetype keptReplyBufferLimit();
void setKeptReplyBufferLimit(qsizetype bytes);

// The thread's kept buffer, emptied (its room stays), or an empty array when it has none.
QByteArray takeReplyBuffer();

// A buffer with more room than this is kept only while replies fill a quarter of it or more now
// and then (at least once per kReturnFreeMemoryPause).
inline constexpr qsizetype kKeepIdleReplyBufferUpTo = 1024 * 1024;

// Bodies up to this size leave an exchange in an array of their own.
inline constexpr qsizetype kOwnArrayForBodiesUpTo = 64 * 1024;

// A finished exchange's body as the caller gets it: a small body received into a large buffer is
// copied out and the buffer kept as the thread's, so that a reply handed on whole (a raw body, a
// DNS answer) does not take megabytes with it and leave the next large reply a fresh buffer.
QByteArray ownBody(QByteArray&& body);

// What a look at every thread's kept buffer found.
struct IdleReplyBuffers {
    bool dropped = false; // at least one large buffer went
    // How long until the next large buffer still kept has been idle for the pause.
    std::optional<std::chrono::steady_clock::duration> nextIn;
};

// Lets go of each thread's buffer with more room than kKeepIdleReplyBufferUpTo that no reply has
// filled a quarter of for kReturnFreeMemoryPause, whether or not the thread still runs: one that
// went quiet after a large reply would otherwise hold it for the life of the process.
IdleReplyBuffers dropIdleReplyBuffers(std::chrono::steady_clock::time_point now);

// Keeps `body` as the thread's buffer when nothing else shares it and its room is within the
// bound; a decoded record that still shares it (a raw body handed on) leaves it alone. A large
// buffer that small replies alone have used for a while goes instead, and one kept is looked at
// again after the pause (dropIdleReplyBuffers), in case no reply comes to the thread any more.
void keepReplyBuffer(QByteArray&& body,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace tarnwick::api
