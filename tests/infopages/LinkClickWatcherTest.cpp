/*
 * Reads the random mark out of a watcher's page script, builds addresses around that mark and
 * checks which of them clickedLinkAddress turns back into the link that was clicked. One watcher
 * serves the whole table, so every row is judged against the same mark. Rows with a link must come
 * back exactly as the link was; rows with no link stand for addresses the watcher must leave
 * alone.
 */
#include "LinkClickWatcher.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

// The mark as the watcher's script writes it into the addresses it asks for.
QString markOf(const LinkClickWatcher &watcher)
{
    // When the declaration is not found, the capture is an empty string, which the check for 32
    // characters then reports.
    static const QRegularExpression declared(QStringLiteral("var mark = '([^']*)';"));
    return declared.match(watcher.scriptSource(QStringLiteral("tunelo-page"))).captured(1);
}

} // namespace

TEST(LinkClickWatcher, GivesBackTheClickedLinkExactlyAndNothingElse)
{
    const LinkClickWatcher watcher;
    const QString mark = markOf(watcher);
    ASSERT_EQ(mark.size(), 32) << "128 random bits";
    EXPECT_NE(markOf(LinkClickWatcher()), mark) << "each page has a mark of its own";

    struct Case {
        QString requested;
        std::optional<QString> link; // as the link had it, before the engine's encoding
    };
    // With M for the mark, the link "watch#t=1m%20s" is asked for as "watch#M-t=1m%20s". The dash
    // parts the mark from the link's own fragment, so "#M" means no fragment and "#M-" an empty
    // one.
    const Case cases[] = {
        // The script's forms: no fragment, an empty one, one of its own.
        {QStringLiteral("http://site.example/watch?v=1#") + mark, QStringLiteral("http://site.example/watch?v=1")},
        {QStringLiteral("http://site.example/watch#") + mark + QStringLiteral("-"), QStringLiteral("http://site.example/watch#")},
        {QStringLiteral("http://site.example/watch#") + mark + QStringLiteral("-t=1m%20s"), QStringLiteral("http://site.example/watch#t=1m%20s")},
        {QStringLiteral("http://site.example/a#") + mark + QStringLiteral("-x#y"), QStringLiteral("http://site.example/a#x#y")},
        {QStringLiteral("tunelo://search/artist/AC%2FDC#") + mark, QStringLiteral("tunelo://search/artist/AC%2FDC")},
        // Anything else a page can ask for.
        {QStringLiteral("tunelo://search/artist/Unasked"), std::nullopt},
        {QStringLiteral("tunelo://search/artist/Unasked#") + markOf(LinkClickWatcher()), std::nullopt},
        {QStringLiteral("tunelo://search/artist/Unasked#") + mark.left(31), std::nullopt},
        {QStringLiteral("tunelo://search/artist/Unasked#") + mark + QStringLiteral("0"), std::nullopt},
        {QStringLiteral("tunelo://search/artist/Unasked#-") + mark, std::nullopt},
        {QStringLiteral("tunelo://search/artist/Unasked?") + mark, std::nullopt},
        {QStringLiteral("tunelo://search/artist/") + mark, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested.toStdString());
        const std::optional<QString> link = watcher.clickedLinkAddress(QUrl(c.requested));
        // Past this point both optionals agree, so testing the result below also covers reading
        // the expected link.
        ASSERT_EQ(link.has_value(), c.link.has_value());
        if (link) {
            EXPECT_EQ(*link, QUrl(*c.link).toString(QUrl::FullyEncoded));
        }
    }
}
