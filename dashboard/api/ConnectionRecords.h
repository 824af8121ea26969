#pragma once
// The dashboard reads the core's connections with the records both apps share.

#include "common/coreapi/ConnectionRecords.h"

namespace tarnwick::dashboard {

using api::ConnectionInfo;
using api::ConnectionMetadata;
using api::ConnectionsResponse;

} // namespace tarnwick::dashboard
