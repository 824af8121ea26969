// A "/group" reply through the fast decoder.
#include "common/coreapi/GroupRecords.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

// Decodes the input and drops the result; a JsonDecodeError counts as a normal refusal, while any
// other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        api::ProxyGroupsResponse::fromJson(fuzz::bytesOf(data, size));
    } catch (const json::JsonDecodeError&) {
    }
    return 0;
}
