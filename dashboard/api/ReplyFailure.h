#pragma once
// What a page says when a request to the core failed.

#include <QString>

#include <exception>

namespace tarnwick::dashboard {

// For a reply beyond the dashboard's limit, the localised "larger than N MB" text; for any other
// failure its own description.
QString failureText(const std::exception& error);

// True for a reply beyond the dashboard's limit.
bool isReplyTooLarge(const std::exception& error);

} // namespace tarnwick::dashboard
