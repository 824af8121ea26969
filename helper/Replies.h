/*
 * Each builder returns a fresh object holding a success flag and one text, filed under either the
 * message key or the error key.
 */
#pragma once
// Builders for the helper's reply objects.

#include "common/helperproto/HelperProtocol.h"
#include "helper/Json.h"

#include <string_view>

namespace tarnwick::helper {

inline JsonValue successReply(std::string_view message) {
    JsonValue reply = JsonValue::object();
    reply.set(helperproto::key::kSuccess, true);
    reply.set(helperproto::key::kMessage, message);
    return reply;
}

// The text goes under the error key here, while messageReply puts a failure under the message key.
inline JsonValue errorReply(std::string_view error) {
    JsonValue reply = JsonValue::object();
    reply.set(helperproto::key::kSuccess, false);
    reply.set(helperproto::key::kError, error);
    return reply;
}

// setSystemProxy answers under "message" also when it fails.
inline JsonValue messageReply(bool success, std::string_view message) {
    JsonValue reply = JsonValue::object();
    reply.set(helperproto::key::kSuccess, success);
    reply.set(helperproto::key::kMessage, message);
    return reply;
}

} // namespace tarnwick::helper
