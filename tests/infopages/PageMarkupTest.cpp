/*
 * Checks the text helpers that put outside data into the HTML of the info pages: web addresses,
 * style URLs, application links, multi-line text and template words. Each test hands a helper
 * fixed text and compares the result, so the tests share no state and can run in any order.
 */
#include "PageMarkup.h"

#include <gtest/gtest.h>

using namespace tunelo;

TEST(PageMarkup, WebAddressKeepsOnlyWebPages)
{
    struct Case {
        const char *address;
        const char *expected;
    };
    // An address that is refused comes back empty. One that is kept is trimmed, gets a lower-case
    // scheme and host, and has blanks and quotes percent-encoded, so a b"c ends as a%20b%22c.
    const Case cases[] = {
        {"http://example.com/a.jpg", "http://example.com/a.jpg"},
        {"  https://example.com/x?y=1&z=2 ", "https://example.com/x?y=1&z=2"},
        {"HTTP://Example.com/", "http://example.com/"},
        {"http://example.com/a b\"c", "http://example.com/a%20b%22c"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {" javascript:alert(1)", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"file:///etc/passwd", ""},
        {"tunelo://search/artist/x", ""},
        {"//example.com/a", ""},
        {"http://", ""},
        {"not an address", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(markup::webAddress(QString::fromUtf8(c.address)), QString::fromUtf8(c.expected)) << c.address;
}

TEST(PageMarkup, StyleURLCannotLeaveTheUrlOrTheAttribute)
{
    // The input holds no ampersand, because the HTML escape of one ends in a semicolon and would
    // upset the check for semicolons below.
    const QString css = markup::styleURL(QStringLiteral("http://example.com/a.jpg);background:url(javascript:x)\" onmouseover=\"x"));
    EXPECT_FALSE(css.contains(u'(')) << css.toStdString();
    EXPECT_FALSE(css.contains(u')')) << css.toStdString();
    EXPECT_FALSE(css.contains(u'"')) << css.toStdString();
    EXPECT_FALSE(css.contains(u';')) << css.toStdString();
    EXPECT_FALSE(css.contains(u' ')) << css.toStdString();
    EXPECT_TRUE(css.startsWith(QLatin1String("http://example.com/a.jpg"))) << css.toStdString();

    // The second argument is what a refused address is replaced with.
    EXPECT_EQ(markup::styleURL(QStringLiteral("javascript:x"), QStringLiteral("qrc:/pages/no-photo.png")),
              QStringLiteral("qrc:/pages/no-photo.png"));
    EXPECT_EQ(markup::styleURL(QStringLiteral("http://e.com/?a=1&b=2")), QStringLiteral("http://e.com/?a=1&amp;b=2"));
}

TEST(PageMarkup, ApplicationLinkEncodesTheArgumentWhole)
{
    EXPECT_EQ(markup::applicationLink(QStringLiteral("tunelo://search/artist/"), QStringLiteral("AC/DC")),
              QStringLiteral("tunelo://search/artist/AC%2FDC"));
    // Written as %2B, the plus cannot be taken for a blank, which form encoding writes as a bare
    // plus.
    EXPECT_EQ(markup::applicationLink(QStringLiteral("tunelo://search/tag/"), QStringLiteral("drum+bass")),
              QStringLiteral("tunelo://search/tag/drum%2Bbass"));
    EXPECT_EQ(markup::applicationLink(QStringLiteral("tunelo://search/artist/"), QStringLiteral("Los Niños \"x\"<b>?#")),
              QStringLiteral("tunelo://search/artist/Los%20Ni%C3%B1os%20%22x%22%3Cb%3E%3F%23"));
}

TEST(PageMarkup, LinesKeepBreaksAndEscapeTheRest)
{
    EXPECT_EQ(markup::lines(QStringLiteral("one & two<br><script>x</script><br>")),
              QStringLiteral("one &amp; two<br>&lt;script&gt;x&lt;/script&gt;<br>"));
}

TEST(PageMarkup, FillTemplateReplacesWholeWordsInOnePass)
{
    // %tracklist is matched as one word and gives LIST, not the value of track followed by "list".
    // In %%a the first percent sign stays and %a becomes A.
    const QString filled = markup::fillTemplate(
        QStringLiteral("<b>%track</b> %tracklist %artist %unknown 100% %%a %track."),
        {{QStringLiteral("track"), QStringLiteral("%artist")},
         {QStringLiteral("tracklist"), QStringLiteral("LIST")},
         {QStringLiteral("artist"), QStringLiteral("Nova")},
         {QStringLiteral("a"), QStringLiteral("A")}});
    // A value holding a placeholder word shows that word; an unknown placeholder stays.
    EXPECT_EQ(filled, QStringLiteral("<b>%artist</b> LIST Nova %unknown 100% %A %artist."));
}
