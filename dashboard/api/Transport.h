#pragma once
// The dashboard's settings of the control-API client: how much of a reply it reads, how long
// each send or receive may wait, its log and the peer check.

#include "common/coreapi/ClientSettings.h"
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

// The dashboard's settings for the core on `socketPath` (no secret unless given): the limits
// above, calls that overlap shared, this user or root as the only server it talks to, failures
// to log::report; each traffic stream its own; "/configs" by its camelCase keys alone, "/memory"
// leniently and the groups as the proxies page shows them.
api::ClientSettings clientSettings(QString socketPath, QString secret = {});

// Gives the calling thread (the API worker) the bounds above.
void keepLargeReplyMemory();

// How the reply to `target` (path and query) is read.
api::ReplyPolicy replyPolicyFor(const QString& target);

// The client's failures and a feed's end, to the log through log::report (category "API").
void logStreamEnd(bool failed, const QString& line);

// True for "/group/<name>/delay", with or without a query.
bool isGroupDelayTarget(const QString& target);

} // namespace tarnwick::dashboard
