#pragma once
// The name (SSID) of the Wi-Fi network the machine has joined: NetworkManager in the app, a
// fixed answer in tests.

#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::platform {

class WiFiNameSource {
public:
    virtual ~WiFiNameSource() = default;
    // None when no Wi-Fi device has an active access point or it tells no name.
    virtual std::optional<QString> currentSsid() = 0;
};

class NullWiFiNameSource final : public WiFiNameSource {
public:
    std::optional<QString> currentSsid() override { return std::nullopt; }
};

// Asks NetworkManager on the system bus for the active access point of its Wi-Fi devices. Each
// call waits at most `callTimeout` per bus call, on the calling thread.
class NetworkManagerWiFiNameSource final : public WiFiNameSource {
public:
    explicit NetworkManagerWiFiNameSource(
        std::chrono::milliseconds callTimeout = std::chrono::milliseconds(500))
        : callTimeout_(callTimeout) {}
    std::optional<QString> currentSsid() override;

private:
    std::chrono::milliseconds callTimeout_;
};

// An SSID's bytes as text: UTF-8 where valid, otherwise Latin-1; none when empty.
std::optional<QString> ssidText(const QByteArray& ssid);

} // namespace tarnwick::platform
