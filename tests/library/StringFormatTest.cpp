/*
 * Fixes the text produced by the time, newline and HTML flattening functions, chiefly through
 * tables of input and expected output. Failing rows print their input, so a new case usually takes
 * just one more row. The flattening tests belong together: ordinary tags disappear, words that
 * markup separated stay apart, and links with an accepted tunelo address are written anew from
 * their address and text alone. A change to flattenHTMLIgnoringTuneloLinks should therefore be
 * checked against all of them.
 */
#include "StringFormat.h"

#include <QString>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tunelo;

namespace {

struct Case {
    QString input;
    QString expected;
};

std::vector<Case> cases(std::initializer_list<std::pair<const char16_t *, const char16_t *>> list)
{
    std::vector<Case> result;
    for (const auto &[input, expected] : list)
        result.push_back({QString::fromUtf16(input), QString::fromUtf16(expected)});
    return result;
}

} // namespace

// Below an hour both parts have two digits; from 3600 an unpadded hour comes in front; from 86400
// the result is days with one decimal. For example, 90000 / 86400 is about 1.04 and shows as 1.0,
// while 129600 / 86400 is exactly 1.5.
TEST(StringFormat, TimeStringFormatsClockTimesAndDays)
{
    for (const auto &c : cases({
             {u"0", u"00:00"},
             {u"5", u"00:05"},
             {u"59", u"00:59"},
             {u"60", u"01:00"},
             {u"65", u"01:05"},
             {u"599", u"09:59"},
             {u"3599", u"59:59"},
             {u"3600", u"1:00:00"},
             {u"3605", u"1:00:05"},
             {u"36000", u"10:00:00"},
             {u"86399", u"23:59:59"},
             {u"86400", u"1.0 days"},
             {u"90000", u"1.0 days"},
             {u"129600", u"1.5 days"},
             {u"172800", u"2.0 days"},
         })) {
        EXPECT_EQ(timeString(c.input), c.expected) << qPrintable(c.input);
    }
}

// Blanks and one sign may come before the digits, and reading stops at the first character that
// does not fit. So "1e5" is 1 second, not 100000, and "- 5" is 0 because a blank follows the sign.
// A zero result carries no minus.
TEST(StringFormat, TimeStringReadsOnlyTheLeadingInteger)
{
    for (const auto &c : cases({
             {u"", u"00:00"},
             {u"abc", u"00:00"},
             {u"  \t42", u"00:42"},
             {u"+75", u"01:15"},
             {u"12abc", u"00:12"},
             {u"65.9", u"01:05"},
             {u"1e5", u"00:01"},
             {u"- 5", u"00:00"},
             {u"-0", u"00:00"},
             // The fraction plays its part only once the number reaches a day.
             {u"129600.9", u"1.5 days"},
             {u"302400 seconds", u"3.5 days"},
         })) {
        EXPECT_EQ(timeString(c.input), c.expected) << qPrintable(c.input);
    }

    // Too long for any integer type: still a huge number of days, not a wrapped clock time.
    const QString huge = timeString(QStringLiteral("99999999999999999999999"));
    // Has to hold before the next check, which cuts off exactly the five characters of " days" to
    // get at the number.
    ASSERT_TRUE(huge.endsWith(QLatin1String(" days"))) << qPrintable(huge);
    // The expected value is about 1.157e18 days. The tolerance of 1e12 leaves room for rounding in
    // the double arithmetic and in the printed digits, while a wrapped integer would miss by far
    // more.
    EXPECT_NEAR(huge.chopped(5).toDouble(), 1e23 / 86400.0, 1e12);
}

// The limits apply to the size of the number without its sign: 3605 gives 1:00:05 and 129600 gives
// 1.5 days, and the minus is then put in front.
TEST(StringFormat, TimeStringPutsAMinusBeforeThePositiveFormOfNegativeNumbers)
{
    for (const auto &c : cases({
             {u"-5", u"-00:05"},
             {u"-65", u"-01:05"},
             {u"-3605", u"-1:00:05"},
             {u"-129600", u"-1.5 days"},
         })) {
        EXPECT_EQ(timeString(c.input), c.expected) << qPrintable(c.input);
    }
}

// A break at the very end closes the last line and gives no tag, but only one is dropped, so two
// at the end still leave one tag. Carriage return and line feed count as two breaks: between a and
// b they give two tags, at the end of the text one.
TEST(StringFormat, NewlinesBecomeBreakTagsWithoutLosingTheLastLine)
{
    for (const auto &c : cases({
             {u"", u""},
             {u"plain text", u"plain text"},
             {u"a\nb", u"a<br>b"},
             {u"a\nb\n", u"a<br>b"},
             {u"a\n", u"a"},
             {u"\n", u""},
             {u"a\n\n", u"a<br>"},
             {u"a\n\nb", u"a<br><br>b"},
             {u"\na", u"<br>a"},
             {u"a\r\nb", u"a<br><br>b"},
             {u"a\r\n", u"a<br>"},
             {u"first\nsecond\nlast line", u"first<br>second<br>last line"},
         })) {
        EXPECT_EQ(stringByReplacingNewlineCharactersWithHTMLTags(c.input), c.expected)
            << qPrintable(c.input);
    }
}

TEST(StringFormat, EveryLineBreakCharacterBreaksTheLine)
{
    // The character stands between two letters because a single break at the end would give no
    // tag. A failure prints its number, as most of these characters are invisible.
    for (const char16_t lineBreak : {u'\n', u'\r', u'\f', u'\v', u'\u0085', u'\u2028', u'\u2029'}) {
        const QString text = QStringLiteral("a") + QChar(lineBreak) + QStringLiteral("b");
        EXPECT_EQ(stringByReplacingNewlineCharactersWithHTMLTags(text), QStringLiteral("a<br>b"))
            << int(lineBreak);
    }
    // Tabs and other blanks are not line breaks.
    EXPECT_EQ(stringByReplacingNewlineCharactersWithHTMLTags(QStringLiteral("a\tb\u00a0c")),
              QStringLiteral("a\tb\u00a0c"));
}

// Two things can separate words here: white space next to a removed tag, and elements such as br,
// p, li or td. When both meet, as in a br followed by a newline and a blank, they still give a
// single blank. A separation counts only between two pieces of text, so closing the last p or li
// leaves no blank at the end.
TEST(StringFormat, FlatteningKeepsWordsApartWhereMarkupSeparatedThem)
{
    for (const auto &c : cases({
             // A blank beside removed markup stays, one for any run of white space.
             {u"<b>Paul Simon</b> in 1964", u"Paul Simon in 1964"},
             {u"<i>Hello</i> world", u"Hello world"},
             {u"Hello <i>world</i>", u"Hello world"},
             {u"a <br> b", u"a b"},
             {u"one<br>\n two", u"one two"},
             {u"one <b> </b> two", u"one two"},
             {u"Read <a href=\"http://example.com/\">more</a> here", u"Read more here"},
             // Inline markup inside a word joins what touches it.
             {u"<b>Sim</b>on", u"Simon"},
             {u"Bj<span class=\"x\">\u00f6</span>rk", u"Bj\u00f6rk"},
             // Elements that stand on their own keep the words apart without any blank.
             {u"one<br>two", u"one two"},
             {u"one<br/>two", u"one two"},
             {u"<p>First.</p><p>Second.</p>", u"First. Second."},
             {u"<ul><li>a</li><li>b</li></ul>", u"a b"},
             {u"<TD>x</TD><TD>y</TD>", u"x y"},
             {u"Title<H2>Sub</H2>Text", u"Title Sub Text"},
             // White space inside the text is the text's own; nothing is added at either end.
             {u"Line one\n<b>Line two</b>\n", u"Line one\nLine two"},
             {u" <p> Start", u"Start"},
             // Links are separated like any other text.
             {u"By <a href=\"tunelo://search/artist/Foo/album\">Foo</a> now", u"By Foo now"},
             {u"<p>x</p><a href=\"tunelo://search/artist/Foo\">Foo</a>",
              u"x <a href=\"tunelo://search/artist/Foo\">Foo</a>"},
         })) {
        EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(c.input), c.expected) << qPrintable(c.input);
    }
}

// The address ends at the kind of quote that opened it, so the apostrophe in Guns N' Roses belongs
// to it. Without quotes it ends at a blank or at the end of the tag. The output has double quotes
// in every row, and the other attributes are gone.
TEST(StringFormat, FlatteningReadsTheLinkFromEitherKindOfQuote)
{
    for (const auto &c : cases({
             {u"<a href='tunelo://search/artist/Single' onmouseover='fetch(\"x\")'>Single</a>",
              u"<a href=\"tunelo://search/artist/Single\">Single</a>"},
             {u"<a href=\"tunelo://search/artist/Guns N' Roses\" class='c'>GNR</a>",
              u"<a href=\"tunelo://search/artist/Guns N' Roses\">GNR</a>"},
             {u"<a href=tunelo://search/artist/Plain class=c>Plain</a>",
              u"<a href=\"tunelo://search/artist/Plain\">Plain</a>"},
             {u"<a href=tunelo://search/artist/Plain>Plain</a>",
              u"<a href=\"tunelo://search/artist/Plain\">Plain</a>"},
             // A value that is never closed ends with the tag.
             {u"<a href='tunelo://search/tag/rock>rock</a>", u"<a href=\"tunelo://search/tag/rock\">rock</a>"},
         })) {
        EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(c.input), c.expected) << qPrintable(c.input);
    }
}

// Whether a link stays depends on the parts of its address, counting tunelo as the first and
// leaving out empty ones. search/artist/Foo has four and stays, while a further album makes five
// and only the text is left. search/tag/hard/rock has five as well but stays, being a tag address.
// Input that breaks off is covered too: an unfinished plain tag vanishes up to the end of the
// text, whereas an unfinished link still comes out closed.
TEST(StringFormat, FlatteningRemovesTagsAndKeepsApplicationLinks)
{
    for (const auto &c : cases({
             {u"", u""},
             {u"no tags at all", u"no tags at all"},
             {u"  leading blanks go", u"leading blanks go"},
             {u"<p>Hello <b>world</b></p>", u"Hello world"},
             {u"See <a href=\"tunelo://search/artist/Foo\">Foo</a> now",
              u"See <a href=\"tunelo://search/artist/Foo\">Foo</a> now"},
             {u"<a href=\"tunelo://search/artist/Foo\"> Foo Bar </a>\n\tnext",
              u"<a href=\"tunelo://search/artist/Foo\"> Foo Bar </a>\n\tnext"},
             // Five parts and no tag: an address the pages cannot follow, so only the text stays.
             {u"<a href=\"tunelo://search/artist/Foo/album\">Foo</a>", u"Foo"},
             {u"<a href=\"tunelo://search\">x</a>", u"x"},
             {u"<a href=\"tunelo://search/tag/rock\">rock</a>",
              u"<a href=\"tunelo://search/tag/rock\">rock</a>"},
             {u"<a href=\"tunelo://search/tag/hard/rock\">hard rock</a>",
              u"<a href=\"tunelo://search/tag/hard/rock\">hard rock</a>"},
             {u"<a href=\"tunelo://tag/rock\">rock</a>", u"<a href=\"tunelo://tag/rock\">rock</a>"},
             // Whatever tag follows the link text is taken as its end.
             {u"<a href=\"tunelo://search/artist/Foo\">Foo<b>bold</b>",
              u"<a href=\"tunelo://search/artist/Foo\">Foo</a>bold"},
             {u"<a href=\"tunelo://search/artist/Foo\">Foo", u"<a href=\"tunelo://search/artist/Foo\">Foo</a>"},
             {u"text <b unclosed", u"text "},
             {u"text <a href=\"tunelo://search/artist/Foo\"", u"text <a href=\"tunelo://search/artist/Foo\"></a>"},
             {u"1 > 0 <b>yes</b>", u"1 > 0 yes"},
         })) {
        EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(c.input), c.expected) << qPrintable(c.input);
    }
}

// A kept link is put together from its address and text and never copied, so nothing else in the
// tag can reach the output. References in either part stay encoded, because decoding a quote or an
// angle bracket would let it act as markup.
TEST(StringFormat, FlatteningRebuildsKeptLinksSoNoAttributeSurvives)
{
    // The address counts even in the alt of an img. What comes out is an ordinary link, empty
    // because no text follows the tag.
    const QString attack =
        QStringLiteral("<img src=x onerror=alert(1) alt=\"tunelo://search/artist/x\">");
    EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(attack),
              QStringLiteral("<a href=\"tunelo://search/artist/x\"></a>"));

    // The address comes after two other attributes and before a third, so finding it must not
    // depend on its place in the tag.
    const QString withText = QStringLiteral(
        "Hi <a onmouseover=\"steal()\" style=\"x\" href=\"tunelo://search/artist/x\" "
        "class=c>Name</a> there");
    const QString flat = flattenHTMLIgnoringTuneloLinks(withText);
    EXPECT_EQ(flat, QStringLiteral("Hi <a href=\"tunelo://search/artist/x\">Name</a> there"));
    EXPECT_FALSE(flat.contains(QLatin1String("steal")));
    EXPECT_FALSE(flat.contains(QLatin1String("style")));

    // A quote in the address cannot end the attribute, a tag in the text cannot open.
    EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(QStringLiteral(
                  "<a href=\"tunelo://search/artist/x&quot; onclick=&quot;evil()\">"
                  "&lt;script&gt;evil()&lt;/script&gt;</a>")),
              QStringLiteral("<a href=\"tunelo://search/artist/x&quot; onclick=&quot;evil()\">"
                             "&lt;script&gt;evil()&lt;/script&gt;</a>"));
}

// An ampersand is copied only when it begins a complete reference, a name or number closed by a
// semicolon; otherwise it is escaped. Escaping every one would turn AC&amp;DC into AC&amp;amp;DC,
// and the page would show the reference instead of the sign. "&#12a;" fails because a decimal
// number has no letters, "&#x;" because it has no digits, and "&amp a" because it lacks the
// semicolon. This concerns kept links: plain text elsewhere leaves a lone > as it is.
TEST(StringFormat, FlatteningKeepsWhatEntitiesInKeptLinksMean)
{
    for (const auto &c : cases({
             {u"<a href=\"tunelo://search/artist/AC&amp;DC\">AC&amp;DC</a>",
              u"<a href=\"tunelo://search/artist/AC&amp;DC\">AC&amp;DC</a>"},
             // A bare ampersand is escaped so that it stays an ampersand.
             {u"<a href=\"tunelo://search/artist/AC&DC\">AC&DC</a>",
              u"<a href=\"tunelo://search/artist/AC&amp;DC\">AC&amp;DC</a>"},
             // The page's own references stay as they are: they show as the page meant.
             {u"<a href=\"tunelo://search/artist/Bj&#246;rk\">Bj&#xF6;rk &eacute;</a>",
              u"<a href=\"tunelo://search/artist/Bj&#246;rk\">Bj&#xF6;rk &eacute;</a>"},
             {u"<a href=\"tunelo://search/artist/x\">&quot;Q&quot; &apos;s&apos; a&nbsp;b</a>",
              u"<a href=\"tunelo://search/artist/x\">&quot;Q&quot; &apos;s&apos; a&nbsp;b</a>"},
             // Not references: left as text, hence escaped; raw markup characters are escaped too.
             {u"<a href=\"tunelo://search/artist/x\">&#; &#x; &#12a; &amp a>b</a>",
              u"<a href=\"tunelo://search/artist/x\">&amp;#; &amp;#x; &amp;#12a; &amp;amp a&gt;b</a>"},
         })) {
        EXPECT_EQ(flattenHTMLIgnoringTuneloLinks(c.input), c.expected) << qPrintable(c.input);
    }
}
