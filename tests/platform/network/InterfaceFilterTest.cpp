/*
 * Checks which network interfaces count as a usable connection, what type each gets, and how the
 * current path reaches its listeners. Made-up facts go through the two classifying functions, and
 * a small copy of the sysfs layout goes through the reader that fills in such facts. The last
 * tests use the real machine's interfaces and the event loop. Their order matters, because Qt's
 * reachability back end is loaded once and stays for the process.
 */
#include "platform/network/InterfaceFilter.h"
#include "platform/network/SystemNetworkPathSource.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QNetworkInformation>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::platform;
using tarnwick::test::TempDir;

namespace {

// The baseline for the tables: a plain interface that counts. Each case then changes just the
// facts it is about.
InterfaceFacts upAndRunning(const QString& name) {
    InterfaceFacts facts;
    facts.name = name;
    facts.up = true;
    facts.running = true;
    return facts;
}

} // namespace

TEST(InterfaceFilter, OnlyPhysicalInterfacesThatAreUpCount) {
    // Availability and type are separate answers. An interface that is down keeps its type, and
    // tun0 is typed as wired yet does not count because of its name.
    struct Case {
        const char* name;
        InterfaceFacts facts;
        bool counts;
        InterfaceType type;
    };
    // Takes the facts by value, so a change stays in its own row.
    auto with = [](InterfaceFacts facts, auto change) {
        change(facts);
        return facts;
    };
    const Case cases[] = {
        {"wired", upAndRunning("enp3s0"), true, InterfaceType::wiredEthernet},
        {"wifi by sysfs", with(upAndRunning("wlp2s0"), [](auto& f) { f.wireless = true; }), true,
         InterfaceType::wifi},
        {"wifi by devtype", with(upAndRunning("wlan0"), [](auto& f) { f.devType = "wlan"; }), true,
         InterfaceType::wifi},
        {"cellular", with(upAndRunning("wwan0"), [](auto& f) { f.devType = "wwan"; }), true,
         InterfaceType::cellular},
        {"loopback", with(upAndRunning("lo"), [](auto& f) { f.loopback = true; }), false,
         InterfaceType::loopback},
        {"down", with(upAndRunning("eth0"), [](auto& f) { f.up = false; }), false,
         InterfaceType::wiredEthernet},
        {"no carrier", with(upAndRunning("eth0"), [](auto& f) { f.running = false; }), false,
         InterfaceType::wiredEthernet},
        {"core's tun device", with(upAndRunning("Meta"), [](auto& f) { f.qtVirtual = true; }), false,
         InterfaceType::other},
        {"tun by name only", upAndRunning("tun0"), false, InterfaceType::wiredEthernet},
        {"wireguard", upAndRunning("wg0"), false, InterfaceType::wiredEthernet},
        {"docker bridge",
         with(upAndRunning("docker0"),
              [](auto& f) {
                  f.virtualDevice = true;
                  f.devType = "bridge";
              }),
         false, InterfaceType::other},
        {"veth", with(upAndRunning("veth12ab"), [](auto& f) { f.virtualDevice = true; }), false,
         InterfaceType::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countsAsAvailable(c.facts), c.counts);
        EXPECT_EQ(interfaceTypeOf(c.facts), c.type);
    }
}

TEST(InterfaceFilter, ReadsVirtualDevicesAndWirelessFromSysfs) {
    TempDir tmp;
    const QString devices = tmp.filePath("sys/devices");
    const QString net = tmp.filePath("sys/class/net");
    // The links made below need this folder, as creating a link does not create its parent.
    QDir().mkpath(net);
    // As in the real sysfs, the class folder holds only links, and the device's place in the tree
    // shows whether it is virtual. The two uevent files list their keys in opposite orders, so
    // DEVTYPE has to be found on either line.
    TempDir::writeFile(devices + "/pci0000:00/0000:00:14.3/net/wlp0s20f3/uevent",
                       "INTERFACE=wlp0s20f3\nDEVTYPE=wlan\n");
    QDir().mkpath(devices + "/pci0000:00/0000:00:14.3/net/wlp0s20f3/wireless");
    TempDir::writeFile(devices + "/virtual/net/docker0/uevent", "DEVTYPE=bridge\nINTERFACE=docker0\n");
    // Without the links the reader would find nothing, and the later checks would fail for the
    // wrong reason.
    ASSERT_TRUE(QFile::link(devices + "/pci0000:00/0000:00:14.3/net/wlp0s20f3", net + "/wlp0s20f3"));
    ASSERT_TRUE(QFile::link(devices + "/virtual/net/docker0", net + "/docker0"));

    InterfaceFacts wifi = upAndRunning("wlp0s20f3");
    readSysfsFacts(wifi, net);
    EXPECT_FALSE(wifi.virtualDevice);
    EXPECT_TRUE(wifi.wireless);
    EXPECT_EQ(wifi.devType, "wlan");
    EXPECT_TRUE(countsAsAvailable(wifi));

    InterfaceFacts bridge = upAndRunning("docker0");
    readSysfsFacts(bridge, net);
    EXPECT_TRUE(bridge.virtualDevice);
    EXPECT_EQ(bridge.devType, "bridge");
    EXPECT_FALSE(countsAsAvailable(bridge));

    // Names that would leave the folder are not looked up.
    InterfaceFacts escape = upAndRunning("../../etc");
    readSysfsFacts(escape, net);
    EXPECT_TRUE(escape.devType.isEmpty());
}

TEST(SystemNetworkPathSource, CurrentPathNeverListsLoopbackOrVirtualInterfaces) {
    const NetworkPath path = SystemNetworkPathSource::currentPath();
    // Reads the machine the test runs on, so the checks hold for whatever is listed, and an empty
    // list passes.
    for (const auto& iface : path.availableInterfaces) {
        SCOPED_TRACE(iface.name.toStdString());
        EXPECT_NE(iface.name, "lo");
        EXPECT_NE(iface.type, InterfaceType::loopback);
        EXPECT_FALSE(iface.name.startsWith("tun"));
    }
}

// Before the test below, which loads the back end for the rest of the process.
TEST(SystemNetworkPathSource, LoadsTheReachabilityBackEndWithTheFirstPathNotInStart) {
    // Fails at once if something earlier in the process has loaded the back end, since the check
    // after start() would then prove nothing.
    ASSERT_EQ(QNetworkInformation::instance(), nullptr);
    SystemNetworkPathSource source;
    QSignalSpy updates(&source, &NetworkPathSource::pathUpdated);
    source.start();
    // The app's start calls start() before it launches the core; the plugin and NetworkManager's
    // answers come later, with the first path.
    EXPECT_EQ(QNetworkInformation::instance(), nullptr);
    // wait() runs the event loop, which the first path needs in order to arrive. It returns as
    // soon as the signal comes, or false after five seconds.
    ASSERT_TRUE(updates.wait(5000));
}

TEST(SystemNetworkPathSource, DeliversTheCurrentPathOnceStartHasReturned) {
    SystemNetworkPathSource source;
    QSignalSpy updates(&source, &NetworkPathSource::pathUpdated);
    source.start();
    // Nothing may be sent from inside start(), so a caller can still connect right after it and
    // not miss the first path.
    EXPECT_EQ(updates.size(), 0);
    ASSERT_TRUE(updates.wait(5000));
    // The first argument of the first signal, compared with a path read afresh. The two agree as
    // long as no interface changes in between.
    EXPECT_EQ(updates.first().first().value<NetworkPath>(), SystemNetworkPathSource::currentPath());
}
