// The first bytes of the file at the core's path, as the start reads them.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/core/CoreFileKind.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const core::CoreFileKind kind = core::classifyCoreFile(bytes);
    fuzz::require(kind != core::CoreFileKind::program || bytes.startsWith("#!") ||
                      bytes.startsWith("\x7f"
                                       "ELF"),
                  "only ELF and scripts run");
    return 0;
}
