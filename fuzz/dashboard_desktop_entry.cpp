// An application's desktop entry as the dashboard's process icons read it.
#include "dashboard/shell/DesktopEntries.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entry = dashboard::parseDesktopEntry(fuzz::bytesOf(data, size), QStringLiteral("fuzz"));
    if (entry)
        fuzz::require(entry->id == QLatin1String("fuzz"), "the id is the file's");
    return 0;
}
