#include "XMLDocument.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <vector>

using namespace tunelo;

namespace {

// Decodes explicitly as UTF-8, so expected text with accents or Japanese characters compares as
// characters, not bytes.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// An answer shaped like the discovery service's, with the usual untidiness: entities, CDATA,
// an artist without audio, attributes, white space between elements.
const QByteArray kAnswer = QByteArrayLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<response version="4.2">
  <status>
    <version>4.2</version>
    <code>0</code>
    <message>Success</message>
  </status>
  <artists>
    <artist id="AR1">
      <name>Sigur R&#243;s &amp; Friends</name>
      <hotttnesss>0.71</hotttnesss>
      <audio>
        <audio><url>http://example.com/1.mp3</url><title><![CDATA[Hoppípolla <live>]]></title></audio>
        <audio><url>http://example.com/2.mp3</url><release>ágætis byrjun</release></audio>
      </audio>
    </artist>
    <artist id="AR2"><name>Múm</name></artist>
  </artists>
</response>
)");

// A refusal is recorded with its error text but does not end the test. ASSERT_TRUE cannot be used
// in a function that returns a value, so the small fallback document keeps the dereference valid
// and the later checks fail on their own.
XMLDocument load(const QByteArray &data)
{
    QString error;
    auto document = XMLDocument::fromData(data, &error);
    EXPECT_TRUE(document) << error.toStdString();
    return document ? *document : *XMLDocument::fromData("<empty/>");
}

// Keeps the order of the nodes, so comparing the list also checks document order.
QStringList stringValues(const QList<XMLNode> &nodes)
{
    QStringList values;
    for (const XMLNode &node : nodes)
        values.append(node.stringValue());
    return values;
}

} // namespace

TEST(XMLDocument, AnswersQueriesTheWayTheWebServiceClientsAskThem)
{
    const XMLDocument document = load(kAnswer);
    // The path has no leading slash and starts at the document itself, above the root element,
    // which is why the root's name comes first.
    const QList<XMLNode> status = document.nodesForXPath(QStringLiteral("response/status"));
    // Must stop the test here: first() on an empty list is not allowed.
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.first().child(QStringLiteral("message")).stringValue(), QStringLiteral("Success"));

    const QList<XMLNode> artists = document.nodesForXPath(QStringLiteral("response/artists/artist"));
    ASSERT_EQ(artists.size(), 2);
    // The character reference &#243; and the predefined &amp; both arrive resolved.
    EXPECT_EQ(artists[0].child(QStringLiteral("name")).stringValue(), s("Sigur Rós & Friends"));
    EXPECT_EQ(artists[0].attribute(QStringLiteral("id")), QStringLiteral("AR1"));
    EXPECT_TRUE(artists[0].hasAttribute(QStringLiteral("id")));
    EXPECT_FALSE(artists[0].hasAttribute(QStringLiteral("missing")));

    // Queries relative to a node, in document order.
    const QList<XMLNode> audio = artists[0].nodesForXPath(QStringLiteral("audio/audio"));
    // The fixture nests audio inside audio: the outer element is only a wrapper, so the query
    // gives the two inner ones.
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(stringValues({audio[0].child(QStringLiteral("url")), audio[1].child(QStringLiteral("url"))}),
              (QStringList{QStringLiteral("http://example.com/1.mp3"), QStringLiteral("http://example.com/2.mp3")}));
    EXPECT_EQ(audio[0].child(QStringLiteral("title")).stringValue(), s("Hoppípolla <live>"));
    // The second entry has a release but no title. A missing child is a null node, not an error.
    EXPECT_TRUE(audio[1].child(QStringLiteral("title")).isNull());
    EXPECT_TRUE(artists[1].nodesForXPath(QStringLiteral("audio/audio")).isEmpty());

    // An element's string value is all the text below it.
    EXPECT_EQ(audio[0].stringValue(), s("http://example.com/1.mp3Hoppípolla <live>"));
    // The three are name, hotttnesss and audio; the white space that separates them does not show
    // up as children.
    EXPECT_EQ(artists[0].children().size(), 3);
    EXPECT_EQ(document.rootElement().name(), QStringLiteral("response"));
    EXPECT_EQ(document.rootElement().attributes(),
              (QList<std::pair<QString, QString>>{{QStringLiteral("version"), QStringLiteral("4.2")}}));
}

TEST(XMLDocument, SelectsAttributesAndEvaluatesStrings)
{
    const XMLDocument document = load(kAnswer);
    const QList<XMLNode> ids = document.nodesForXPath(QStringLiteral("//artist/@id"));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[1].kind(), XMLNode::Kind::Attribute);
    EXPECT_EQ(ids[1].name(), QStringLiteral("id"));
    EXPECT_EQ(ids[1].stringValue(), QStringLiteral("AR2"));
    // An attribute is a context too: its parent is its element.
    EXPECT_EQ(ids[1].stringForXPath(QStringLiteral("string(../name)")), s("Múm"));

    // QString() compares equal to an empty string, so the rows that expect it check for emptiness,
    // not for nullness.
    struct Case {
        const char *query;
        QString expected;
    };
    // A number comes back in its plain form, "2" for two artists, and positions in a predicate
    // count from 1, so artist[2] is the one with id AR2.
    const std::vector<Case> cases = {
        {"response/status/message", QStringLiteral("Success")},
        {"count(response/artists/artist)", QStringLiteral("2")},
        {"response/artists/artist[2]/name", s("Múm")},
        {"response/nothing", QString()},
        {"response/[", QString()}, // malformed: empty, not an exception
    };
    for (const Case &c : cases)
        EXPECT_EQ(document.stringForXPath(QString::fromLatin1(c.query)), c.expected) << c.query;
}

// The four queries fail in different ways: two are cut off inside a predicate, one gives a number
// instead of nodes and one is empty. An empty list alone would look like a query without a match,
// so the error text is checked too.
TEST(XMLDocument, ReportsQueriesThatCannotGiveNodes)
{
    const XMLDocument document = load(kAnswer);
    for (const char *query : {"response/[", "count(//artist)", "", "//artist[@id='AR1'"}) {
        // Declared inside the loop, so that a message left by one query cannot satisfy the check
        // for the next.
        QString error;
        EXPECT_TRUE(document.nodesForXPath(QString::fromLatin1(query), &error).isEmpty()) << query;
        EXPECT_FALSE(error.isEmpty()) << query;
    }
    QString error;
    // A default-constructed node is null and can still be asked: the query reports an error, child
    // gives another null node and the string is empty. This is what lets callers chain
    // child(...).stringValue() without a test in between.
    EXPECT_TRUE(XMLNode().nodesForXPath(QStringLiteral("a"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(XMLNode().child(QStringLiteral("a")).isNull());
    EXPECT_EQ(XMLNode().stringValue(), QString());
}

TEST(XMLDocument, RefusesWhatIsNotOneWellFormedDocument)
{
    struct Case {
        const char *name;
        QByteArray data;
    };
    // The HTML page fails as XML through its unclosed meta and br elements. The truncated row
    // keeps half of kAnswer, which leaves elements open. The binary row passes its length of 7,
    // since its leading zero byte would otherwise end the string at once.
    const std::vector<Case> cases = {
        {"empty body", QByteArray()},
        {"white space only", QByteArray(" \r\n\t ")},
        {"HTML error page",
         QByteArray("<!DOCTYPE html><html><head><meta charset=utf-8><title>404</title></head>"
                    "<body><p>Not found<br></body></html>")},
        {"truncated", kAnswer.left(kAnswer.size() / 2)},
        {"mismatched tags", QByteArray("<a><b></a></b>")},
        {"two root elements", QByteArray("<a/><b/>")},
        {"text after the root", QByteArray("<a/>trailing")},
        {"plain text", QByteArray("Service temporarily unavailable")},
        {"JSON", QByteArray("{\"response\": {\"status\": 0}}")},
        {"binary garbage", QByteArray("\x00\xff\xfe<\x01\x02>", 7)},
        {"unclosed attribute", QByteArray("<a b=\"c></a>")},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(XMLDocument::fromData(c.data, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(XMLDocument, BoundsDepthAndSize)
{
    // nested(2) gives <a><a></a></a>: well formed at any depth, so only the depth can be the
    // reason for a refusal.
    const auto nested = [](int depth) -> QByteArray {
        return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
    };
    QString error;
    // The limit is inclusive: maximumDepth levels load and one more is refused.
    const auto deepest = XMLDocument::fromData(nested(XMLDocument::maximumDepth), &error);
    ASSERT_TRUE(deepest) << error.toStdString();
    // Counting the elements shows that no level was dropped on the way to the limit.
    EXPECT_EQ(deepest->stringForXPath(QStringLiteral("count(//a)")), QString::number(XMLDocument::maximumDepth));
    EXPECT_FALSE(XMLDocument::fromData(nested(XMLDocument::maximumDepth + 1), &error));
    // Far beyond the limit the result must still be an ordinary refusal, not a stack exhausted by
    // recursion.
    EXPECT_FALSE(XMLDocument::fromData(nested(200000), &error));

    // The text alone fills maximumSize and the two tags add 7 bytes, so the document is just over
    // the limit.
    QByteArray huge = "<a>" + QByteArray(XMLDocument::maximumSize, 'x') + "</a>";
    EXPECT_FALSE(XMLDocument::fromData(huge, &error));
    // Ties the refusal to the size, as the same string held the depth errors before.
    EXPECT_TRUE(error.contains(QStringLiteral("MB")));
}

TEST(XMLDocument, NeverExpandsTheDocumentsOwnEntities)
{
    // A "billion laughs" and an external entity: both stay unexpanded references.
    const QByteArray laughs = QByteArrayLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE lolz [\n"
        " <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        " <!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
        " <!ENTITY secret SYSTEM \"file:///etc/passwd\">\n"
        "]>\n"
        "<lolz><a>&lol9;</a><b>&secret;</b><c>&lt;&#65;&#x42;</c></lolz>");
    const XMLDocument document = load(laughs);
    // Expanded, lol9 would be 10 x 10 x 10 = 1000 copies of "lol"; the text holds the reference
    // itself instead.
    EXPECT_EQ(document.stringForXPath(QStringLiteral("lolz/a")), QStringLiteral("&lol9;"));
    EXPECT_EQ(document.stringForXPath(QStringLiteral("lolz/b")), QStringLiteral("&secret;"));
    // References that need no declaration are still resolved: &lt; is "<", decimal 65 is "A" and
    // hexadecimal 42 is "B".
    EXPECT_EQ(document.stringForXPath(QStringLiteral("lolz/c")), QStringLiteral("<AB"));
}

TEST(XMLDocument, ReadsTheEncodingsServicesSend)
{
    const QString text = s("Sigur Rós – Ágætis");
    // This is the little-endian byte order mark. utf16() below gives the host's byte order, so
    // mark and text agree on a little-endian machine.
    QByteArray utf16("\xFF\xFE", 2);
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><name>%1</name>").arg(text);
    // size() counts 16-bit units, hence twice as many bytes.
    utf16.append(reinterpret_cast<const char *>(xml.utf16()), xml.size() * 2);
    EXPECT_EQ(load(utf16).stringForXPath(QStringLiteral("name")), text);

    // In Latin-1 the ó is a single byte that is not valid UTF-8 here, so the name comes out right
    // only if the declaration is followed.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><name>" + s("Sigur Rós").toLatin1() + "</name>";
    EXPECT_EQ(load(latin1).stringForXPath(QStringLiteral("name")), s("Sigur Rós"));

    // Elements in a default namespace (as MusicBrainz answers) still match plain names.
    const XMLDocument namespaced =
        load("<metadata xmlns=\"http://musicbrainz.org/ns/mmd-2.0#\"><artist><name>Mogwai</name></artist></metadata>");
    EXPECT_EQ(namespaced.stringForXPath(QStringLiteral("metadata/artist/name")), QStringLiteral("Mogwai"));
}

// An answer is read in the encoding it declares, in its Content-Type or in its XML declaration
// (the Content-Type first), and in UTF-8 when it declares none or one that is not known.
TEST(XMLDocument, ReadsTheEncodingTheAnswerDeclares)
{
    struct Case {
        const char *what;
        QString text;
        const char *encoding;       // the bytes are in this one
        const char *contentType;    // the charset the server names, or ""
        const char *declaration;    // the encoding the document names, or ""
    };
    // In the two rows where the labels disagree, the bytes are in the encoding of the
    // Content-Type, so following the declaration would garble the accents or fail.
    const Case cases[] = {
        {"windows-1252 in the Content-Type", s("Beyoncé – Déjà Vu"), "windows-1252", "windows-1252", ""},
        {"windows-1252 in the declaration", s("Beyoncé – Déjà Vu"), "windows-1252", "", "windows-1252"},
        {"ISO-8859-2 in the Content-Type", s("Antonín Dvořák"), "ISO-8859-2", "ISO-8859-2", ""},
        {"ISO-8859-2 in the declaration", s("Antonín Dvořák"), "ISO-8859-2", "", "iso-8859-2"},
        {"ISO-8859-15 in the declaration", s("Le Café € 5"), "ISO-8859-15", "", "ISO-8859-15"},
        {"Shift_JIS in the Content-Type", s("宇多田ヒカル"), "Shift_JIS", "Shift_JIS", ""},
        {"Shift_JIS in the declaration", s("宇多田ヒカル"), "Shift_JIS", "", "Shift_JIS"},
        {"the Content-Type over the declaration", s("Beyoncé"), "windows-1252", "windows-1252", "UTF-8"},
        {"UTF-8 in the Content-Type over Latin-1 in the declaration", s("Sigur Rós"), "UTF-8", "utf-8", "ISO-8859-1"},
        {"nothing declared", s("Sigur Rós"), "UTF-8", "", ""},
        {"an unknown name", s("Sigur Rós"), "UTF-8", "x-no-such-thing", "x-no-such-thing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringEncoder encoder(c.encoding);
        // Which encodings Qt knows beyond the Unicode ones and Latin-1 depends on how it was
        // built. This separates an encoder that is lacking from a parser that misreads.
        ASSERT_TRUE(encoder.isValid());
        // An empty name leaves out the whole XML declaration, not just its encoding.
        const QByteArray declaration = *c.declaration
            ? QByteArray("<?xml version=\"1.0\" encoding=\"") + c.declaration + "\"?>\n"
            : QByteArray();
        const QByteArray data = declaration + QByteArray("<name>") + QByteArray(encoder(c.text)) + "</name>";
        QString error;
        const auto document = XMLDocument::fromData(data, QString::fromLatin1(c.contentType), &error);
        ASSERT_TRUE(document) << error.toStdString();
        EXPECT_EQ(document->stringForXPath(QStringLiteral("name")), c.text);
    }
}

TEST(XMLDocument, NodesKeepTheirDocumentAlive)
{
    QList<XMLNode> names;
    {
        // The only named document ends with this block, while the nodes taken from it are used
        // below.
        const XMLDocument document = load(kAnswer);
        names = document.nodesForXPath(QStringLiteral("//name"));
    }
    EXPECT_EQ(stringValues(names), (QStringList{s("Sigur Rós & Friends"), s("Múm")}));
    // Climbing to the parent and across to its attribute needs the whole tree, not just the text
    // of the node.
    EXPECT_EQ(names[1].stringForXPath(QStringLiteral("string(../@id)")), QStringLiteral("AR2"));
}
