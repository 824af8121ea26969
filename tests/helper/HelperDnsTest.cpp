// setSystemDNS and flushDNSCache against a fake resolvectl that keeps per-link servers in files.
#include "tests/helper/HelperHarness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;

namespace {

// Drives the DNS commands of a running helper and checks them at three places: the fake tool's
// files with each link's servers, the saved_dns.json the helper keeps between hijack and restore,
// and the log of tool calls. A hijack records the servers of the links it changes, and a restore
// puts them back and drops the entries that worked. The fake reads its files anew on each call, so
// tests can alter links or inject failures while the helper runs.
constexpr const char* kHijack = R"({"command":"setSystemDNS","enabled":true,"dns":"198.18.0.1"})";
constexpr const char* kRestore = R"({"command":"setSystemDNS","enabled":false})";

class HelperDnsTest : public ::testing::Test {
protected:
    // The fake logs a call before it looks for a failure marker, so toolCalls() also contains
    // calls that failed. Its dns verb reads when no server follows the link and writes otherwise.
    // A marked call exits before touching the link's file.
    void SetUp() override {
        // Per link: links/<name> holds its servers; fail-<verb>-<name> makes that call fail.
        helper.writeTool("resolvectl", R"SH(#!/bin/sh
dir=)SH" + helper.path("resolved") + R"SH(
echo "resolvectl $*" >> )SH" + helper.callsLog() +
                                           R"SH(
verb="$1"; link="$2"
[ -e "$dir/fail-$verb-$link" ] && { echo "Failed to $verb $link" >&2; exit 1; }
case "$verb" in
  dns)
    shift 2
    if [ $# -eq 0 ]; then echo "Link 2 ($link): $(cat "$dir/links/$link" 2>/dev/null)"
    else echo "$*" > "$dir/links/$link"; fi ;;
  revert) rm -f "$dir/links/$link" ;;
  flush-caches) ;;
  *) exit 1 ;;
esac
)SH");
        // The script writes into links/ without creating it, so the folder must be there
        // beforehand.
        helper.writeFile("resolved/links/.keep", "");
        addLink("eth0", true, "192.168.1.1 192.168.1.2");
        addLink("wlan0", false, "10.0.0.1");
    }

    // Mimics an interface's entry in sysfs: operstate says whether the link is up, and a device
    // folder is made for all links. Calling it again for a name overwrites its state; empty
    // servers leave the server file as it is.
    void addLink(const std::string& name, bool up, const std::string& servers) {
        helper.writeFile("sys/net/" + name + "/operstate", up ? "up\n" : "down\n");
        helper.writeFile("sys/net/" + name + "/device/.keep", "");
        if (!servers.empty())
            helper.writeFile("resolved/links/" + name, servers + "\n");
    }
    // The raw file content, with the newline that echo or addLink puts at the end.
    std::string servers(const std::string& link) const { return helper.readFile("resolved/links/" + link); }
    std::string saved() const { return helper.readFile("state/saved_dns.json"); }
    // The marker counts for a verb and link together. Since dns is the verb for both reading and
    // setting, marking it breaks both.
    void failCall(const std::string& verb, const std::string& link) const {
        helper.writeFile("resolved/fail-" + verb + "-" + link, "");
    }

    HelperHarness helper;
};

} // namespace

TEST_F(HelperDnsTest, HijackSavesOriginalsAndRestorePutsThemBack) {
    ASSERT_TRUE(helper.start());

    // One service, because of the two links only eth0 is up.
    EXPECT_EQ(toJson(helper.requestJson(kHijack)),
              R"({"success":true,"message":"DNS hijacked to 198.18.0.1, 1 services updated"})");
    EXPECT_EQ(saved(), R"({"eth0":["192.168.1.1","192.168.1.2"]})");
    EXPECT_EQ(servers("eth0"), "198.18.0.1\n");
    EXPECT_EQ(servers("wlan0"), "10.0.0.1\n") << "an inactive link is left alone";
    struct stat st {};
    ASSERT_EQ(::stat(helper.path("state/saved_dns.json").c_str(), &st), 0);
    // Readable for everyone, writable for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A second hijack must not take the hijack address for the original.
    EXPECT_EQ(helper.requestJson(kHijack).stringMember("message"),
              "DNS hijacked to 198.18.0.1, 1 services updated");
    EXPECT_EQ(saved(), R"({"eth0":["192.168.1.1","192.168.1.2"]})");

    EXPECT_EQ(toJson(helper.requestJson(kRestore)),
              R"({"success":true,"message":"DNS restored, 1 services updated"})");
    EXPECT_EQ(servers("eth0"), "192.168.1.1 192.168.1.2\n");
    // Once all entries are restored the file goes away, so the next restore finds nothing and
    // still answers with success.
    EXPECT_FALSE(helper.exists("state/saved_dns.json"));

    EXPECT_EQ(toJson(helper.requestJson(kRestore)),
              R"({"success":true,"message":"No saved DNS to restore"})");
    const std::string log = helper.helperLog();
    for (const char* entry :
         {"<INFO> [Helper] Set system DNS: 198.18.0.1\n", "<INFO> [Helper] Set system DNS: restore\n",
          "<INFO> [Helper] Set DNS for eth0 to 198.18.0.1\n", "<INFO> [Helper] Restored DNS for eth0\n",
          "<WARN> [Helper] No saved DNS found, nothing to restore\n"}) {
        SCOPED_TRACE(entry);
        EXPECT_NE(log.find(entry), std::string::npos);
    }
    EXPECT_NE(log.find("<INFO> [Helper] Saved original DNS to " + helper.path("state/saved_dns.json")),
              std::string::npos);
}

TEST_F(HelperDnsTest, LinkWithoutOwnServersIsSavedAsEmptyAndReverted) {
    // The link exists but the tool lists no server for it, which is different from a read that
    // fails.
    helper.writeFile("resolved/links/eth0", "");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJson(kHijack).boolMember("success"), true);
    // The marker word keeps the link in the file. Without an entry the restore would not know that
    // it had been changed.
    EXPECT_EQ(saved(), R"({"eth0":["Empty"]})");
    EXPECT_EQ(helper.requestJson(kRestore).stringMember("message"), "DNS restored, 1 services updated");
    // There are no servers to set, so the link is handed back to its defaults by revert.
    EXPECT_EQ(helper.toolCalls().back(), "resolvectl revert eth0");
}

TEST_F(HelperDnsTest, DefaultAddressIsUsedWithoutDns) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJson(R"({"command":"setSystemDNS","enabled":true})").stringMember("message"),
              "DNS hijacked to 198.18.0.1, 1 services updated");
}

TEST_F(HelperDnsTest, RestoreKeepsTheEntriesThatFailed) {
    addLink("eth1", true, "9.9.9.9");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJson(kHijack).stringMember("message"),
              "DNS hijacked to 198.18.0.1, 2 services updated");
    // Set only after the hijack, which needs the same verb to read and set eth1. The restore then
    // works for eth0 and fails for eth1.
    failCall("dns", "eth1");
    EXPECT_EQ(helper.requestJson(kRestore).stringMember("message"), "DNS restored, 1 services updated");
    // The finished eth0 entry is gone, so a repeated restore does not touch that link again, while
    // eth1 can still be put back.
    EXPECT_EQ(saved(), R"({"eth1":["9.9.9.9"]})");
    // Once the link takes its servers again, the kept entry finishes the job.
    ::unlink(helper.path("resolved/fail-dns-eth1").c_str());
    EXPECT_EQ(helper.requestJson(kRestore).stringMember("message"), "DNS restored, 1 services updated");
    EXPECT_EQ(servers("eth1"), "9.9.9.9\n");
    EXPECT_FALSE(helper.exists("state/saved_dns.json"));
}

TEST_F(HelperDnsTest, NothingAppliedIsAFailure) {
    failCall("dns", "eth0"); // neither read nor set works
    ASSERT_TRUE(helper.start());
    // eth0 is the only link that is up. With no link changed the command fails, whereas a partial
    // result counts as success.
    EXPECT_EQ(toJson(helper.requestJson(kHijack)),
              R"({"success":false,"error":"Failed to set DNS on any service"})");
    EXPECT_EQ(servers("eth0"), "192.168.1.1 192.168.1.2\n");
}

TEST_F(HelperDnsTest, RestoreThatAppliesNothingIsAFailureAndKeepsTheFile) {
    ASSERT_TRUE(helper.start());
    ASSERT_EQ(helper.requestJson(kHijack).boolMember("success"), true);
    failCall("dns", "eth0");
    EXPECT_EQ(toJson(helper.requestJson(kRestore)),
              R"({"success":false,"error":"Failed to restore DNS on any service"})");
    // The file is the only record of the user's servers while the hijack is in force, so a failed
    // restore must leave it whole.
    EXPECT_EQ(saved(), R"({"eth0":["192.168.1.1","192.168.1.2"]})");
}

TEST_F(HelperDnsTest, LinkWhoseServersCannotBeReadIsLeftUnchanged) {
    addLink("eth1", true, "9.9.9.9");
    ASSERT_TRUE(helper.start());
    // Marked after the helper has started; the hijack reads the servers afresh when the request
    // comes.
    failCall("dns", "eth1"); // reading its servers fails
    EXPECT_EQ(helper.requestJson(kHijack).stringMember("message"),
              "DNS hijacked to 198.18.0.1, 1 services updated");
    // Without known servers eth1 could not be restored, so it is neither saved nor hijacked.
    EXPECT_EQ(saved(), R"({"eth0":["192.168.1.1","192.168.1.2"]})");
    EXPECT_EQ(servers("eth1"), "9.9.9.9\n");
    // The marker would make setting fail as well, so the unchanged file alone does not prove that
    // nothing was tried. The call log does.
    for (const std::string& call : helper.toolCalls())
        EXPECT_NE(call, "resolvectl dns eth1 198.18.0.1");
}

TEST_F(HelperDnsTest, HijackAddressIsNeverSavedAsAnOriginal) {
    // As after a hijack whose saved file was lost: the hijack address stands beside a real server.
    helper.writeFile("resolved/links/eth0", "198.18.0.1 1.1.1.1\n");
    ASSERT_TRUE(helper.start());
    ASSERT_EQ(helper.requestJson(kHijack).boolMember("success"), true);
    // Only the hijack address is filtered out, and the other server of the link is kept.
    EXPECT_EQ(saved(), R"({"eth0":["1.1.1.1"]})");
}

TEST_F(HelperDnsTest, FallsBackToLinksNamedLikeHardwareWhenNoneIsUp) {
    // Overrides the state from SetUp, so no link is up and the helper has to choose by name.
    helper.writeFile("sys/net/eth0/operstate", "down\n");
    addLink("docker0", false, "172.17.0.1");
    ASSERT_TRUE(helper.start());
    // The two are eth0 and wlan0, both down. docker0 is down too but its name does not qualify, so
    // its servers stay.
    EXPECT_EQ(helper.requestJson(kHijack).stringMember("message"),
              "DNS hijacked to 198.18.0.1, 2 services updated");
    EXPECT_EQ(servers("docker0"), "172.17.0.1\n");
    EXPECT_EQ(servers("wlan0"), "198.18.0.1\n");
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] No active services, using fallback"),
              std::string::npos);
}

TEST_F(HelperDnsTest, UnreadableInterfaceListFailsWithoutChanges) {
    // An interface folder that cannot be read is an error, not an empty list, so the fallback by
    // name does not come into play.
    ASSERT_TRUE(helper.start({"TARNWICK_HELPER_SYSFS_NET_DIR=" + helper.path("no-such-folder")}));
    EXPECT_EQ(toJson(helper.requestJson(kHijack)),
              R"({"success":false,"error":"Failed to get network services"})");
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(HelperDnsTest, SavedFileThatIsNotAnObjectIsNeitherUsedNorDeleted) {
    // Well-formed JSON of the wrong kind: an array has no servers to go with its names.
    helper.writeFile("state/saved_dns.json", R"(["eth0"])");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(toJson(helper.requestJson(kRestore)),
              R"({"success":true,"message":"No saved DNS to restore"})");
    // The content is not understood, so it is left for someone to look at instead of being removed
    // as finished.
    EXPECT_EQ(saved(), R"(["eth0"])");
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(HelperDnsTest, HijackKeepsAnUnreadableSavedFileAside) {
    helper.writeFile("state/saved_dns.json", "{broken");
    ASSERT_TRUE(helper.start());
    ASSERT_EQ(helper.requestJson(kHijack).boolMember("success"), true);
    // The broken file does not stop the hijack; a fresh one with the present servers takes its
    // place.
    EXPECT_EQ(saved(), R"({"eth0":["192.168.1.1","192.168.1.2"]})");
    // The old bytes survive under another name, since they may be the only trace of earlier
    // servers.
    EXPECT_EQ(helper.readFile("state/saved_dns.json.unreadable"), "{broken");
}

TEST_F(HelperDnsTest, SavedEntriesThatCouldReachAToolAsOptionsAreKeptNotRun) {
    // One entry has a server and the other a link name that begins with a dash, which a command
    // line tool would take for an option.
    helper.writeFile("state/saved_dns.json", R"({"eth0":["--help"],"-x":["1.1.1.1"]})");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJson(kRestore).stringMember("error"), "Failed to restore DNS on any service");
    EXPECT_TRUE(helper.toolCalls().empty());
    // Neither entry is applied, so the restore reports failure and the file stays exactly as it
    // was.
    EXPECT_EQ(saved(), R"({"eth0":["--help"],"-x":["1.1.1.1"]})");
}

TEST_F(HelperDnsTest, AddressThatIsNotAnIpIsRefusedBeforeAnyTool) {
    ASSERT_TRUE(helper.start());
    const JsonValue reply =
        helper.requestJson(R"({"command":"setSystemDNS","enabled":true,"dns":"--interface=x"})");
    EXPECT_EQ(reply.boolMember("success"), false);
    EXPECT_EQ(reply.stringMember("error"), "Invalid DNS server: --interface=x");
    // The address is checked before links are read, so not even a harmless query has run.
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(HelperDnsTest, FlushAnswersSuccessAlsoWithoutTheTool) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(toJson(helper.requestJson(R"({"command":"flushDNSCache"})")),
              R"({"success":true,"message":"DNS cache flushed"})");
    // Exactly one call, and the fake accepts it; after this the tool is removed to show that the
    // answer does not depend on it.
    EXPECT_EQ(helper.toolCalls(), std::vector<std::string>{"resolvectl flush-caches"});
    ::unlink(helper.path("tools/resolvectl").c_str());
    EXPECT_EQ(helper.requestJson(R"({"command":"flushDNSCache"})").stringMember("message"),
              "DNS cache flushed");
    EXPECT_NE(helper.helperLog().find("<INFO> [Helper] Flushing DNS cache"), std::string::npos);
}
