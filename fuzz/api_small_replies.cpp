// The core's small replies: "/version" and "/configs", and the PID file a core start leaves in
// the runtime folder. Each reads the whole input.
#include "common/coreapi/ConfigRecords.h"
#include "common/coreapi/SampleRecords.h"
#include "common/coreapi/StatusRecords.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/core/PidFile.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        api::VersionResponse::fromJson(bytes);
    } catch (const json::JsonDecodeError&) {
    }
    try {
        api::ClashConfig::fromJson(bytes);
    } catch (const json::JsonDecodeError&) {
    }
    if (const std::optional<qint32> pid = core::parsePid(bytes))
        fuzz::require(core::parsePid(QByteArray::number(*pid)) == pid, "a PID written reads back");
    return 0;
}
