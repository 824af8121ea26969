/*
 * Forwards to the shared byte formatter, fixing its memory style for the traffic views.
 */
#include "dashboard/traffic/ByteCountText.h"

#include "common/bytes/ByteCountText.h"

namespace tarnwick::dashboard::traffic {

QString byteCountText(std::int64_t bytes) {
    return bytes::byteCountText(bytes, bytes::ByteCountStyle::memory);
}

} // namespace tarnwick::dashboard::traffic
