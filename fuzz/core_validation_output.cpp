// The message taken from the core's "-t" output.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/kernel/ValidationOutput.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString message = kernel::parseValidationError(QString::fromUtf8(fuzz::bytesOf(data, size)));
    fuzz::require(!message.isEmpty(), "there is always a message");
    return 0;
}
