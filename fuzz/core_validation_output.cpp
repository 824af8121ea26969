// The message taken from the core's "-t" output.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/kernel/ValidationOutput.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString output = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QString message = kernel::parseValidationError(output);
    // Empty only when the core itself printed an empty message.
    fuzz::require(!message.isEmpty() || output.contains(QStringLiteral("msg=\"\"")), "a message");
    return 0;
}
