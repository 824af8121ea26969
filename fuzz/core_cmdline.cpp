// A process's /proc command line as the core probe reads it.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/core/CoreProcessProbe.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QStringList arguments = core::commandLineArguments(bytes);
    fuzz::require(arguments.size() <= bytes.count('\0') + 1, "no more arguments than separators");
    return 0;
}
