/*
 * Checks the release lookup client: the address it asks, the fields it reads from the XML, and how
 * it reports failures and uses the cache. Most runs go through runWebService, which takes a
 * starter made by releaseOf and returns the recorder's counts and error. The answered helper adds
 * a route and copies the parsed fields out while the report is being delivered. The client here
 * treats an unusable answer as a completion with empty fields; a failure is left for connections
 * that break or cannot be made.
 */
#include "PWMusicBrainzDownloader.h"

#include "Dictionary.h"
#include "WebServiceKeys.h"
#include "WebServiceTestSupport.h"

using namespace tunelo;
using namespace tunelo::test;

namespace {

using Fields = PWMusicBrainzDownloader::Fields;

// Wraps a request dictionary in a starter that runWebService can call with its own delegate. The
// dictionary pointer is captured by value, so it stays valid after this function has returned.
auto releaseOf(const DictionaryPtr &request)
{
    return [request](PWWebServiceDelegate *delegate) { return PWMusicBrainzDownloader::initWithDict(request, delegate); };
}

// The artist and album contain characters that need encoding in a query. An empty mbid, as from
// infoRequest({}), makes the client ask by artist and album instead of by id.
DictionaryPtr infoRequest(const QString &mbid)
{
    return Dictionary::create({{webkey::Artist, "AC/DC & Friends"}, {webkey::Album, "High Voltage!"},
                               {webkey::Name, "T.N.T."}, {webkey::MBID, mbid}});
}

// Serves the answer, runs one request by artist and album, and returns the fields seen in the
// report. If no report comes, the fields stay as default-constructed, which is why callers assert
// that the arrays exist before they dereference them.
Fields answered(WebServiceFixture &fixture, const FixtureHttpResponse &answer, int *completions)
{
    fixture.server.setRoute(QStringLiteral("/ws/1/release/"), answer);
    Fields seen;
    const WebServiceRun run = runWebService(releaseOf(infoRequest({})), [&](WebServiceRecorder &r) {
        r.onReport = [&](QObject *request) {
            auto *client = qobject_cast<PWMusicBrainzDownloader *>(request);
            // An ASSERT leaves just this lambda, not the test, so after a failed cast the run goes
            // on with seen unchanged.
            ASSERT_TRUE(client);
            // The values are given by position, in the order tracks, releases, type; the two
            // arrays are easy to swap unnoticed.
            seen = {client->tracks(), client->releases(), client->type()};
        };
    });
    EXPECT_EQ(run.delegate->failures, 0);
    *completions = run.delegate->completions;
    return seen;
}

} // namespace

TEST(PWMusicBrainzDownloader, AsksByIdWhenThereIsOneElseByArtistAndAlbum)
{
    WebServiceFixture fixture;
    runWebService(releaseOf(infoRequest(QStringLiteral("61bf0388-b8a9-48f4-81d1-7eb02706dfb0"))));
    runWebService(releaseOf(infoRequest({})));
    runWebService(releaseOf(Dictionary::create({{webkey::Artist, "Cher"}})));
    // Unescaped, the "?" would start the query early and the "#" would cut off the rest of the
    // address.
    runWebService(releaseOf(infoRequest(QStringLiteral("x?inc=none#"))));
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(QString::fromLatin1(requests[0].target),
              QStringLiteral("/ws/1/release/61bf0388-b8a9-48f4-81d1-7eb02706dfb0?type=xml&inc=tracks+release-events+labels"));
    // The title parameter carries the album "High Voltage!", not the name "T.N.T.", which is not
    // sent. The "/" in the artist becomes %2F and the "&" becomes %26.
    EXPECT_EQ(QString::fromLatin1(requests[1].target),
              QStringLiteral("/ws/1/release/?type=xml&inc=tracks+release-events+labels&artist=AC%2FDC%20%26%20Friends"
                             "&title=High%20Voltage%21"));
    // Without an album the title parameter is still sent, with an empty value.
    EXPECT_EQ(QString::fromLatin1(requests[2].target),
              QStringLiteral("/ws/1/release/?type=xml&inc=tracks+release-events+labels&artist=Cher&title="));
    // An id is another service's word: it stays one path segment.
    EXPECT_EQ(QString::fromLatin1(requests[3].target),
              QStringLiteral("/ws/1/release/x%3Finc%3Dnone%23?type=xml&inc=tracks+release-events+labels"));
}

TEST(PWMusicBrainzDownloader, ReadsTheTypeTheEventsAndTheTracks)
{
    WebServiceFixture fixture;
    int completions = 0;
    const Fields fields = answered(fixture, FixtureHttpResponse::ok(webFixture(QStringLiteral("musicbrainz_release.xml"))),
                                   &completions);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fields.type, QStringLiteral("Album Official"));
    // Guards the dereferences below, which compare the contents of the arrays rather than their
    // addresses.
    ASSERT_TRUE(fields.releases && fields.tracks);
    // The second label of an event names it; what an event lacks is missing, a missing label "".
    EXPECT_EQ(*fields.releases,
              *Array::create({Dictionary::create({{webkey::Date, "1998-10-22"}, {webkey::Country, "GB"},
                                                  {webkey::Label, "Warner Bros. Records"}}),
                              Dictionary::create({{webkey::Date, "1998-11-10"}, {webkey::Label, ""}}),
                              Dictionary::create({{webkey::Country, "US"}, {webkey::Label, ""}})}));
    // A duration is passed on as text without being checked, so "five minutes" survives, and a
    // missing name or duration becomes "".
    EXPECT_EQ(*fields.tracks,
              *Array::create({Dictionary::create({{webkey::Name, "Believe"}, {webkey::Duration, "239000"}}),
                              Dictionary::create({{webkey::Name, "The Power"}, {webkey::Duration, ""}}),
                              Dictionary::create({{webkey::Name, ""}, {webkey::Duration, "five minutes"}})}));
}

TEST(PWMusicBrainzDownloader, TheLastReleaseNamesTheType)
{
    // Each release overwrites the type of the one before it, so "Album" followed by "Single" gives
    // "Single".
    EXPECT_EQ(PWMusicBrainzDownloader::parseAnswer(
                  "<metadata><release type=\"Album\"/><release type=\"Single\"/></metadata>", {}).type,
              QStringLiteral("Single"));
    // The second argument holds the fields to start from. A last release without a type leaves a
    // null string, replacing both the "Album" before it and the "" passed in.
    EXPECT_TRUE(PWMusicBrainzDownloader::parseAnswer(
                    "<metadata><release type=\"Album\"/><release/></metadata>", {nullptr, nullptr, QStringLiteral("")})
                    .type.isNull());
}

TEST(PWMusicBrainzDownloader, AnyOtherAnswerCompletesEmpty)
{
    const std::vector<std::pair<const char *, FixtureHttpResponse>> cases = {
        {"HTML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html")))},
        {"empty body", FixtureHttpResponse::ok({})},
        {"error status", FixtureHttpResponse::error(503)},
        {"another document", FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_error.xml")))},
    };
    for (const auto &[what, answer] : cases) {
        SCOPED_TRACE(what);
        WebServiceFixture fixture;
        int completions = 0;
        const Fields fields = answered(fixture, answer, &completions);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(fields.type, QStringLiteral(""));
        // Needed beside the comparison above, because Qt treats a null string as equal to "". An
        // answer without a release must leave the empty string, not the null one that a release
        // without a type gives.
        EXPECT_FALSE(fields.type.isNull());
        ASSERT_TRUE(fields.releases && fields.tracks);
        EXPECT_TRUE(fields.releases->isEmpty());
        EXPECT_TRUE(fields.tracks->isEmpty());
    }
}

TEST(PWMusicBrainzDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    {
        SCOPED_TRACE("refused port");
        WebServiceFixture fixture;
        fixture.settings.set(settings::MusicBrainzBaseURL, refusedBaseURL());
        LogCapture log;
        const WebServiceRun run = runWebService(releaseOf(infoRequest({})));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, URLErrorCannotConnectToHost);
        ASSERT_EQ(log.lines().size(), 1);
        // The log line is put together from the error's own description, the word "release" and
        // the artist.
        EXPECT_EQ(log.lines().first(), QStringLiteral("Connection failed! %1 release AC/DC & Friends")
                                           .arg(run.delegate->error->localizedDescription));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // An address without a scheme gives no connection at all: the error has code 0 and a fixed
        // description, and nothing is logged.
        fixture.settings.set(settings::MusicBrainzBaseURL, QStringLiteral("musicbrainz"));
        LogCapture log;
        const WebServiceRun run = runWebService(releaseOf(infoRequest({})));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, 0);
        EXPECT_EQ(run.delegate->error->localizedDescription, QStringLiteral("Connection failed"));
        EXPECT_TRUE(log.lines().isEmpty());
    }
    {
        SCOPED_TRACE("a delegate that hears neither");
        WebServiceFixture fixture;
        const WebServiceRun run = runWebService(releaseOf(infoRequest({})), [](WebServiceRecorder &r) {
            r.completes = false;
            r.fails = false;
        });
        EXPECT_FALSE(run.delegate->reported());
        // The request is still sent when the delegate hears neither outcome.
        EXPECT_EQ(fixture.server.requestCount(), 1);
    }
}

TEST(PWMusicBrainzDownloader, TakesACachedAnswerWhateverItsAge)
{
    // Stale at once by HTTP's rules, and still the answer to the second request.
    const FixtureHttpResponse stale = FixtureHttpResponse::ok(webFixture(QStringLiteral("musicbrainz_release.xml")))
                                          .withHeader("Last-Modified", "Mon, 01 Jan 2001 00:00:00 GMT")
                                          .withHeader("Cache-Control", "max-age=0");
    WebServiceFixture fixture;
    for (int i = 0; i < 2; ++i) {
        int completions = 0;
        const Fields fields = answered(fixture, stale, &completions);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(fields.type, QStringLiteral("Album Official"));
    }
    // Each round starts a new client, so the one request shows that the stored answer outlives the
    // client that fetched it.
    EXPECT_EQ(fixture.server.requestCount(), 1);
}
