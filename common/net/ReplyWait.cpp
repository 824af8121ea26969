/*
 * Leaves the deletion of a still-living reply to the event loop.
 */
#include "common/net/ReplyWait.h"

namespace tarnwick::net {

ReplyHolder::~ReplyHolder() {
    if (reply_)
        reply_->deleteLater();
}

} // namespace tarnwick::net
