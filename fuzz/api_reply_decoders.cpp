// The smaller reply decoders: the tray's traffic and memory samples picked from a read, a group's
// delay map (both apps') and the providers' subscription figures.
#include "common/coreapi/GroupDelays.h"
#include "common/coreapi/SampleReplies.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/api/ReplyDecoders.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const auto attempt = [](auto&& decode) { fuzz::attempt<json::JsonDecodeError>(decode); };
    attempt([&] { api::pickTrafficSample(body); });
    attempt([&] { api::pickMemorySample(body); });
    attempt([&] { api::decodeDelayMap(body); });
    attempt([&] { api::subscriptionFigures(api::ProxyProvidersResponse::fromJsonWithoutNodes(body)); });
    return 0;
}
