/*
 * Runs artist requests against a local fixture server and checks the target sent, the fields read
 * from the answer and the callbacks made. answered() sets the route, runs one request and copies
 * the fields while the request reports, so the tests compare plain values. An answer that cannot
 * be used still counts as a completion, with the asked name kept; only trouble with the connection
 * itself is a failure.
 */
#include "PWArtistInfoDownloader.h"

#include "Dictionary.h"
#include "WebServiceKeys.h"
#include "WebServiceTestSupport.h"

using namespace tunelo;
using namespace tunelo::test;

namespace {

auto artistInfoOf(const QString &artist)
{
    // The name is copied into the starter, so a temporary string may be passed in.
    return [artist](PWWebServiceDelegate *delegate) { return PWArtistInfoDownloader::initWithString(artist, delegate); };
}

// Without a report these fields keep their defaults, and similar is then a null pointer, which the
// tests assert against before they use it.
struct Seen {
    QString bio, name, url;
    ArrayPtr similar;
};

// Expects no failure, and hands back the number of completions through the pointer, which must not
// be null.
Seen answered(WebServiceFixture &fixture, const FixtureHttpResponse &answer, const QString &artist, int *completions)
{
    fixture.server.setRoute(QStringLiteral("/2.0/"), answer);
    Seen seen;
    const WebServiceRun run = runWebService(artistInfoOf(artist), [&](WebServiceRecorder &r) {
        r.onReport = [&](QObject *request) {
            auto *client = qobject_cast<PWArtistInfoDownloader *>(request);
            // ASSERT needs a function that returns void. This lambda does, while answered()
            // returns a value and so can use only EXPECT.
            ASSERT_TRUE(client);
            seen = {client->bio(), client->name(), client->url(), client->similar()};
        };
    });
    EXPECT_EQ(run.delegate->failures, 0);
    *completions = run.delegate->completions;
    return seen;
}

} // namespace

TEST(PWArtistInfoDownloader, AsksForTheArtistWithTheNameEncoded)
{
    WebServiceFixture fixture;
    runWebService(artistInfoOf(QStringLiteral("Simon & Garfunkel?")));
    // The ampersand and the question mark in the name must arrive as %26 and %3F, or they would be
    // read as part of the query's own syntax.
    EXPECT_EQ(QString::fromLatin1(fixture.onlyTarget()),
              QStringLiteral("/2.0/?method=artist.getinfo&api_key=lastfmkey&artist=Simon%20%26%20Garfunkel%3F"
                             "&autocorrect=1"));
}

TEST(PWArtistInfoDownloader, ReadsTheBiographyAndTheSimilarArtistsWithALargeImage)
{
    WebServiceFixture fixture;
    int completions = 0;
    const Seen seen = answered(fixture, FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_artist.xml"))),
                               QStringLiteral("cher"), &completions);
    EXPECT_EQ(completions, 1);
    // The request asked for "cher", so the capital letter comes from the answer.
    EXPECT_EQ(seen.name, QStringLiteral("Cher"));
    // The biography's links are rewritten by its reader, not here.
    EXPECT_EQ(seen.bio, QStringLiteral("Cher is a <a href=\"http://www.last.fm/tag/pop\">pop</a> singer."));
    // A null QString equals an empty one, so this check accepts both.
    EXPECT_EQ(seen.url, QString());
    // The pointer is followed below, so a null list must end the test here.
    ASSERT_TRUE(seen.similar);
    // Without a large image or a name an artist is left out; an empty large image still counts.
    EXPECT_EQ(*seen.similar,
              *Array::create({Dictionary::create({{webkey::Artist, "Madonna"}, {webkey::URL, "http://img.example.org/madonna-l.jpg"}}),
                              Dictionary::create({{webkey::Artist, "Kylie Minogue"}, {webkey::URL, ""}})}));
}

TEST(PWArtistInfoDownloader, AnyOtherAnswerCompletesWithTheFieldsAsTheyWere)
{
    // Even status 500 belongs here: the server did answer, so the delegate hears a completion and
    // not a failure.
    const std::vector<std::pair<const char *, FixtureHttpResponse>> cases = {
        {"the service's error", FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_error.xml")))},
        {"HTML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html")))},
        {"empty body", FixtureHttpResponse::ok({})},
        {"error status", FixtureHttpResponse::error(500)},
    };
    for (const auto &[what, answer] : cases) {
        SCOPED_TRACE(what);
        WebServiceFixture fixture;
        int completions = 0;
        const Seen seen = answered(fixture, answer, QStringLiteral("Cher"), &completions);
        EXPECT_EQ(completions, 1);
        // The name is the one that was asked for, since no answer replaced it.
        EXPECT_EQ(seen.name, QStringLiteral("Cher"));
        // isNull() is stricter than a comparison with QString(): an empty biography that is not
        // null would fail.
        EXPECT_TRUE(seen.bio.isNull());
        // The list of similar artists exists but is empty, so a caller can go through it without a
        // null check after such an answer.
        ASSERT_TRUE(seen.similar);
        EXPECT_TRUE(seen.similar->isEmpty());
    }
}

TEST(PWArtistInfoDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    {
        SCOPED_TRACE("refused port");
        WebServiceFixture fixture;
        // Set before the run, since the starter builds its request from this setting.
        fixture.settings.set(settings::LastFMBaseURL, refusedBaseURL());
        LogCapture log;
        const WebServiceRun run = runWebService(artistInfoOf(QStringLiteral("Cher")));
        ASSERT_EQ(run.delegate->failures, 1);
        // This code comes from the connection attempt, unlike the 0 in the next block, where no
        // attempt could be made.
        EXPECT_EQ(run.delegate->error->code, URLErrorCannotConnectToHost);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_EQ(log.lines().first(), QStringLiteral("Connection failed! %1 artist.getinfo Cher")
                                           .arg(run.delegate->error->localizedDescription));
        // The key is part of the request's address, so a log line that quoted the address would
        // give it away.
        EXPECT_FALSE(log.anyContains(QStringLiteral("lastfmkey")));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // The address has a scheme but no host, so there is nothing to connect to.
        fixture.settings.set(settings::LastFMBaseURL, QStringLiteral("http:///"));
        const WebServiceRun run = runWebService(artistInfoOf(QStringLiteral("Cher")));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, 0);
        EXPECT_EQ(run.delegate->error->localizedDescription, QStringLiteral("Connection failed"));
    }
    {
        SCOPED_TRACE("a delegate that does not hear failures");
        WebServiceFixture fixture;
        fixture.settings.set(settings::LastFMBaseURL, refusedBaseURL());
        const WebServiceRun run = runWebService(artistInfoOf(QStringLiteral("Cher")), [](WebServiceRecorder &r) { r.fails = false; });
        // The refused connection would count as a failure, but this recorder does not take
        // failures, so neither callback is recorded.
        EXPECT_FALSE(run.delegate->reported());
    }
}
