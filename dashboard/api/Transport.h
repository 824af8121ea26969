#pragma once
// The dashboard's limits on the control API: how much of a reply it reads and how long each
// send or receive may wait.

#include "common/coreapi/UnixSocketExchange.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::dashboard {

// The large lists ("/proxies", "/connections", "/group", "/rules", "/providers…") and a group's
// delay map, which grows with the group: 50,000 connections are 35-45 MB of JSON. Beyond it a
// reply fails as too large (ClashAPIError::sizeLimit), and the pages say so.
inline constexpr qsizetype kLargeReplyCap = 64 * 1024 * 1024;
// The API worker keeps its reply buffer and parsers for every reply within kLargeReplyCap (the
// buffer with the quarter of room it is received with): the connections page polls a list of
// 35 MB every second at 50,000 connections, and fresh pages for each poll cost more than the
// decode. The tray's threads keep their smaller default bounds.
inline constexpr qsizetype kKeepReplyBufferRoomUpTo = kLargeReplyCap + kLargeReplyCap / 4;
inline constexpr qsizetype kKeepParserBuffersForDocumentsUpTo = kLargeReplyCap;
// Everything else, the first samples of "/memory" and "/traffic" included.
inline constexpr qsizetype kSmallReplyCap = 8 * 1024;
// A chunked body above this once decoded is refused; a large reply's own cap applies to it.
inline constexpr qsizetype kDecodedBodyLimit = 10 * 1024 * 1024;
// Each single send or receive.
inline constexpr std::chrono::milliseconds kIoTimeout{5000};
// A group's delay test answers only after the members' own time-out; the receive waits that
// long plus this, so the core is never cut off (which would cancel the test).
inline constexpr std::chrono::milliseconds kDelayTestGrace{5000};

// Events of a feed waiting beyond this are dropped, oldest first, and counted.
inline constexpr qsizetype kMaxWaitingEvents = 5000;

// Gives the calling thread (the API worker) the bounds above.
void keepLargeReplyMemory();

// How the reply to `target` (path and query) is read.
api::ReplyPolicy replyPolicyFor(const QString& target);

// A feed's end, to the log through log::report (category "API").
void logStreamEnd(bool failed, const QString& line);

// True for "/group/<name>/delay", with or without a query.
bool isGroupDelayTarget(const QString& target);

} // namespace tarnwick::dashboard
