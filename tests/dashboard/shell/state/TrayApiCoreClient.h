#pragma once
// Tests reach fakecore through the program's own stand-in client.

#include "dashboard/app/TrayApiCoreClient.h"

namespace tarnwick::test {

using TrayApiClientFactory = dashboard::TrayApiClientFactory;

} // namespace tarnwick::test
