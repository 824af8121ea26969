// "subscriptions.json" as the store reads it; what the store writes reads back equal.
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/profiles/SubscriptionStore.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QList<profiles::SubscriptionInfo> list;
    try {
        list = profiles::SubscriptionStore::decode(fuzz::bytesOf(data, size));
    } catch (const json::JsonDecodeError&) {
        return 0;
    }
    const auto again = profiles::SubscriptionStore::decode(profiles::SubscriptionStore::encode(list));
    fuzz::require(again == list, "the written list reads back equal");
    return 0;
}
