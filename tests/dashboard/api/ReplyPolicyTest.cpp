// The dashboard's reply limits by target.
#include "common/coreapi/HttpReply.h"
#include "dashboard/api/Transport.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

// The fixed lists get the large cap only when the whole target matches: "/proxies?x=1" and
// "/groupies" stay ordinary. A delay request is known by its ending, with or without a query, and
// a group name with an encoded slash, a%2Fb, is still one segment. "/group/Auto" without that
// ending stays ordinary.
TEST(DashboardReplyPolicy, LargeListsAndDelayMapsGetTheLargeCap) {
    struct Case {
        const char* target;
        api::ReplyClass replyClass;
        qsizetype cap;
    };
    const Case cases[] = {
        {"/proxies", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/connections", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/rules", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/providers/rules", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/providers/proxies/sub/healthcheck", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group/Auto/delay?url=http://x&timeout=5000", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group/a%2Fb/delay", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/proxies/Proxy%20Group", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/proxies?x=1", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/groupies", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/group/Auto", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/version", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/memory", api::ReplyClass::sampleStream, kSmallReplyCap},
        {"/traffic", api::ReplyClass::sampleStream, kSmallReplyCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The policy is chosen from the target text alone, before any reply exists. Sample streams
        // have a class of their own but share the small cap and the ordinary decoded limit, so the
        // check below treats them like ordinary replies.
        const api::ReplyPolicy policy = replyPolicyFor(QString::fromUtf8(c.target));
        EXPECT_EQ(policy.replyClass, c.replyClass);
        EXPECT_EQ(policy.cap, c.cap);
        // A large reply's decoded body may be as large as the reply itself.
        EXPECT_EQ(policy.decodedLimit,
                  c.replyClass == api::ReplyClass::largeReply ? kLargeReplyCap : kDecodedBodyLimit);
    }
}
