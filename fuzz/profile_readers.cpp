// The light profile readers the menu uses before the core answers: proxy groups and provider
// names read from the profile's text.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/profiles/ProfileReaders.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    profiles::parseProxyGroups(text);
    profiles::proxyProviderNames(text);
    return 0;
}
