/*
 * Runs PWSongInfoDownloader against a local server and checks the address it asks for, the fields
 * it takes from the answer and how it reports failures. Most tests wrap a track record in a
 * starter function and hand it to runWebService, whose recorder notes what the delegate was told;
 * the cover rules are checked by calling parseAnswer directly. A answer of whatever kind has to
 * end in a completion, with defaults where it gives nothing, while only a failed connection counts
 * as a failure. Settings must be changed after the fixture is made and before the run starts.
 */
#include "PWSongInfoDownloader.h"

#include "RecordKeys.h"
#include "WebServiceTestSupport.h"

#include <QImage>
#include <QImageReader>
#include <QUrl>

using namespace tunelo;
using namespace tunelo::test;

namespace {

using Fields = PWSongInfoDownloader::Fields;

auto songInfoOf(const RecordPtr &track)
{
    // Captures the record by value, so the starter stays valid after this function has returned.
    return [track](PWWebServiceDelegate *delegate) { return PWSongInfoDownloader::initWithDict(track, delegate); };
}

// Reads a client's results through its getters; a request of another type fails the test and gives
// empty fields.
Fields fieldsOf(QObject *request)
{
    auto *client = qobject_cast<PWSongInfoDownloader *>(request);
    EXPECT_TRUE(client);
    if (!client)
        return {};
    // The values are matched by position. Most are strings, so two in the wrong order would still
    // compile and only mix up the results.
    return {client->wiki(),         client->name(), client->mbid(), client->artwork(), client->artworkLarge(),
            client->tags(),         client->album(), client->artist()};
}

// Runs the client against the answer and gives its fields as the delegate saw them.
Fields answered(WebServiceFixture &fixture, const FixtureHttpResponse &answer, const RecordPtr &track,
                int *completions = nullptr)
{
    fixture.server.setRoute(QStringLiteral("/2.0/"), answer);
    Fields seen;
    const WebServiceRun run = runWebService(songInfoOf(track), [&](WebServiceRecorder &r) {
        // Declared before run, seen outlives the recorder that refers to it. Without a report it
        // keeps its empty fields.
        r.onReport = [&](QObject *request) { seen = fieldsOf(request); };
    });
    // Holds for error answers as well: a 404 is still an answer and must not reach the failure
    // callback.
    EXPECT_EQ(run.delegate->failures, 0);
    if (completions)
        *completions = run.delegate->completions;
    return seen;
}

// Starting values for parseAnswer with the three names filled in, so that the cover cases do not
// depend on default names.
Fields startFields()
{
    Fields fields;
    fields.wiki = fields.mbid = fields.artwork = fields.artworkLarge = QStringLiteral("");
    fields.name = QStringLiteral("Song");
    fields.album = QStringLiteral("Album");
    fields.artist = QStringLiteral("Artist");
    return fields;
}

QByteArray trackWithImages(const QByteArray &images)
{
    // The images sit inside the album element, and the answer names no artist, song or tags.
    return "<lfm status=\"ok\"><track><album>" + images + "</album></track></lfm>";
}

} // namespace

TEST(PWSongInfoDownloader, AsksForTheTrackWithEachValueEncoded)
{
    WebServiceFixture fixture;
    // No route is set, since only the requested addresses matter here.
    runWebService(songInfoOf(Record::create({{key::Artist, "AC/DC & Friends"}, {key::Name, "T.N.T. (live)"}})));
    // Without a name the track parameter is still sent, with an empty value.
    runWebService(songInfoOf(Record::create({{key::Artist, "Nameless"}})));
    const auto requests = fixture.server.requests();
    // Fatal, because both requests are indexed below. In the first, "/" stays as it is, while the
    // space, "&" and the brackets become %20, %26, %28 and %29.
    ASSERT_EQ(requests.size(), 2);
    // urlEncodedString writes "." as %2E; Qt's URLs send the characters "-", ".", "_" and "~"
    // as themselves, which RFC 3986 makes the same address.
    EXPECT_EQ(QString::fromLatin1(requests[0].target),
              QStringLiteral("/2.0/?method=track.getinfo&api_key=lastfmkey&artist=AC/DC%20%26%20Friends"
                             "&track=T.N.T.%20%28live%29&autocorrect=1"));
    EXPECT_EQ(QString::fromLatin1(requests[1].target),
              QStringLiteral("/2.0/?method=track.getinfo&api_key=lastfmkey&artist=Nameless&track=&autocorrect=1"));
}

TEST(PWSongInfoDownloader, ReadsCoversWikiTagsAndCorrectedNames)
{
    WebServiceFixture fixture;
    int completions = 0;
    // The record's names are in lower case, so "Cher" and "Believe" below can only have come from
    // the answer.
    const Fields fields = answered(fixture, FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_track.xml"))),
                                   Record::create({{key::Artist, "cher"}, {key::Name, "believe"}}), &completions);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fields.artwork, QStringLiteral("http://img.example.org/m.jpg"));
    EXPECT_EQ(fields.artworkLarge, QStringLiteral("http://img.example.org/l.jpg"));
    EXPECT_EQ(fields.name, QStringLiteral("Believe"));
    EXPECT_EQ(fields.artist, QStringLiteral("Cher"));
    EXPECT_EQ(fields.album, QStringLiteral("Believe"));
    EXPECT_EQ(fields.mbid, QStringLiteral("61bf0388-b8a9-48f4-81d1-7eb02706dfb0"));
    EXPECT_EQ(fields.tags, QStringList({QStringLiteral("pop"), QStringLiteral("dance")}));
    // Last FM's artist and tag pages become searches; every other tag and link is gone.
    EXPECT_EQ(fields.wiki, QStringLiteral("<a href=\"tunelo://search/artist/Cher\">Cher</a> sings "
                                          "<a href=\"tunelo://search/tag/dance\">dance</a> music.<br>"
                                          "alert(1)Bold. See elsewhere."));
}

TEST(PWSongInfoDownloader, PicksTheCoversFromWhateverImagesThereAre)
{
    const QString noCover = PWSongInfoDownloader::noCoverImageLocation();
    struct Case {
        const char *what;
        QByteArray images;
        QString artwork;
        QString artworkLarge;
    };
    // Position decides, not the size attribute, which the second and third cases leave out: first
    // small, then medium, then large. A lone small image serves as both covers. With S, an empty
    // element and L, both are L; with S and M, the cover is M but the large one falls back to the
    // no-cover picture.
    const std::vector<Case> cases = {
        {"only a small image", "<image size=\"small\">S</image>", QStringLiteral("S"), QStringLiteral("S")},
        {"large without medium", "<image>S</image><image/><image>L</image>", QStringLiteral("L"), QStringLiteral("L")},
        {"medium without large", "<image>S</image><image>M</image>", QStringLiteral("M"), noCover},
        {"no image at all", "<title>x</title>", QString(), noCover},
        {"an empty small image", "<image/>", QString(), noCover},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needs no server: parseAnswer takes the answer's bytes and the starting fields and
        // returns the result.
        const Fields fields = PWSongInfoDownloader::parseAnswer(trackWithImages(c.images), startFields());
        // In Qt a null QString equals an empty one, so the cases expecting QString() accept both.
        EXPECT_EQ(fields.artwork, c.artwork);
        EXPECT_EQ(fields.artworkLarge, c.artworkLarge);
    }
}

TEST(PWSongInfoDownloader, TheNoCoverImageIsThereAndIsAPicture)
{
    const QUrl address(PWSongInfoDownloader::noCoverImageLocation());
    ASSERT_TRUE(address.isValid());
    // QImageReader takes file names, not addresses. An address such as qrc:/a/b.png has to become
    // :/a/b.png, the form Qt uses for resources; anything else is read as a local file.
    const QString file = address.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + address.path() : address.toLocalFile();
    QImageReader reader(file);
    const QImage image = reader.read();
    // A missing file and an undecodable one both give a null image; the reader's message tells
    // which.
    ASSERT_FALSE(image.isNull()) << qPrintable(address.toString()) << ": " << qPrintable(reader.errorString());
    // As large as the album page shows a cover.
    EXPECT_GE(image.width(), 174);
    EXPECT_EQ(image.width(), image.height());
}

TEST(PWSongInfoDownloader, AnyOtherAnswerCompletesWithTheDefaults)
{
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
    };
    // From a well-formed service error down to no usable body at all, these must all give the same
    // fields.
    const std::vector<Case> cases = {
        {"the service's error", FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_error.xml")))},
        {"HTML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html")))},
        {"empty body", FixtureHttpResponse::ok({})},
        {"error status", FixtureHttpResponse::error(404)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so that no route or setting carries over to the next.
        WebServiceFixture fixture;
        int completions = 0;
        // The song had no album: the answer gives none either.
        const Fields fields = answered(fixture, c.answer, Record::create({{key::Artist, "Cher"}}), &completions);
        EXPECT_EQ(completions, 1);
        // The artist comes from the record. The record has no name or album, so those two fall
        // back to their defaults below.
        EXPECT_EQ(fields.artist, QStringLiteral("Cher"));
        EXPECT_EQ(fields.album, QStringLiteral("Unknown Album"));
        EXPECT_EQ(fields.name, QStringLiteral("Unknown Song"));
        EXPECT_EQ(fields.mbid, QStringLiteral(""));
        EXPECT_EQ(fields.artwork, QString());
        EXPECT_EQ(fields.artworkLarge, PWSongInfoDownloader::noCoverImageLocation());
        EXPECT_TRUE(fields.tags.isEmpty());
        EXPECT_EQ(fields.wiki, QString());
    }
    // Calls the parser directly with no answer and no starting values, which is how the default
    // artist is reached: the records above all name one.
    const Fields none = PWSongInfoDownloader::parseAnswer({}, Fields{});
    EXPECT_EQ(none.artist, QStringLiteral("Unknown Artist"));
}

TEST(PWSongInfoDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    const RecordPtr track = Record::create({{key::Artist, "Cher"}, {key::Name, "Believe"}});
    {
        SCOPED_TRACE("refused port");
        WebServiceFixture fixture;
        // Replaces the address the fixture had set, so the client never reaches the fixture's
        // server.
        fixture.settings.set(settings::LastFMBaseURL, refusedBaseURL());
        // Has to exist before the run to catch its lines. Each block makes its own, so the second
        // starts with none.
        LogCapture log;
        const WebServiceRun run = runWebService(songInfoOf(track));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, URLErrorCannotConnectToHost);
        // Fatal, because first() must not be called on an empty list.
        ASSERT_EQ(log.lines().size(), 1);
        // The line joins the error's description, the service method and the artist, so the log
        // shows which lookup failed.
        EXPECT_EQ(log.lines().first(), QStringLiteral("Connection failed! %1 track.getinfo Cher")
                                           .arg(run.delegate->error->localizedDescription));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // A well-formed address, but not an HTTP one. Unlike the refused port this gives code 0
        // and a general text, and nothing is logged.
        fixture.settings.set(settings::LastFMBaseURL, QStringLiteral("ftp://127.0.0.1/"));
        LogCapture log;
        const WebServiceRun run = runWebService(songInfoOf(track));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, 0);
        EXPECT_EQ(run.delegate->error->localizedDescription, QStringLiteral("Connection failed"));
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(PWSongInfoDownloader, SendsOnlyTheCallbacksTheDelegateImplements)
{
    WebServiceFixture fixture;
    fixture.server.setRoute(QStringLiteral("/2.0/"), FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_track.xml"))));
    // An empty record is enough, since only the callbacks count. The recorder's flag makes it a
    // delegate without the completion callback, and the good answer must then go unreported.
    const WebServiceRun completed = runWebService(songInfoOf(Record::create()), [](WebServiceRecorder &r) { r.completes = false; });
    EXPECT_FALSE(completed.delegate->reported());
    // Turns the same fixture from success to failure, so the second run would call the callback
    // that its recorder lacks.
    fixture.settings.set(settings::LastFMBaseURL, refusedBaseURL());
    const WebServiceRun failed = runWebService(songInfoOf(Record::create()), [](WebServiceRecorder &r) { r.fails = false; });
    EXPECT_FALSE(failed.delegate->reported());
}
