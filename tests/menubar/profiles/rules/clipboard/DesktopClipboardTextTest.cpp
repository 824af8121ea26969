/*
 * Checks that an address placed on the real application clipboard reaches currentBrowserURL, and
 * that other text is refused.
 */
#include "menubar/profiles/rules/clipboard/DesktopClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace tarnwick::profiles;

TEST(DesktopClipboardText, ReadsTheAddressCopiedToTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("https://Docs.Example.co.uk/page"));
    const DesktopClipboardText clipboard;
    EXPECT_EQ(currentBrowserURL(clipboard), QStringLiteral("https://Docs.Example.co.uk/page"));

    // The same reader object must see the new text, so it may not keep the old one.
    QGuiApplication::clipboard()->setText(QStringLiteral("some copied words"));
    EXPECT_THROW(currentBrowserURL(clipboard), BrowserError);
}
