// The message taken from the core's "-t" output.
#include "common/process/CoreTestMessage.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

// Holds the message to one trimmed, non-empty line, even when the input is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString message = process::coreTestMessage(fuzz::bytesOf(data, size));
    fuzz::require(!message.isEmpty(), "a message");
    // U+2028 and U+2029 break lines but are not in the control category, so they are tested by
    // value.
    for (const QChar c : message)
        fuzz::require(c.category() != QChar::Other_Control && c != QChar(0x2028) && c != QChar(0x2029),
                      "one line without controls");
    fuzz::require(message == message.trimmed(), "no blanks at the ends");
    return 0;
}
