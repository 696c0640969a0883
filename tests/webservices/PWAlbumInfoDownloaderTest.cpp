/*
 * Tests the album request in two ways: through a local fixture server, where the request target
 * and the delegate's callbacks are checked, and by calling parseAnswer() directly on small pieces
 * of XML. The helpers at the top build the starter that runWebService() calls with its delegate,
 * and the fields as they stand before an answer. Failure cases change the base URL setting before
 * the run, because the request is built from it.
 */
#include "PWAlbumInfoDownloader.h"

#include "Dictionary.h"
#include "WebServiceKeys.h"
#include "WebServiceTestSupport.h"

using namespace tunelo;
using namespace tunelo::test;

namespace {

using Fields = PWAlbumInfoDownloader::Fields;

auto albumInfoOf(const DictionaryPtr &request)
{
    // The request is captured by value, so the shared dictionary stays alive for as long as the
    // starter does.
    return [request](PWWebServiceDelegate *delegate) { return PWAlbumInfoDownloader::initWithDict(request, delegate); };
}

DictionaryPtr cherBelieve()
{
    return Dictionary::create({{webkey::Artist, "Cher"}, {webkey::Album, "believe"}});
}

Fields start()
{
    // The wiki starts as a string that is not null, so a null wiki after parsing shows that the
    // parser replaced it.
    return {QUrl(), QStringLiteral(""), QStringLiteral("believe")};
}

} // namespace

TEST(PWAlbumInfoDownloader, AsksForTheAlbumWithEachValueEncoded)
{
    WebServiceFixture fixture;
    runWebService(albumInfoOf(Dictionary::create({{webkey::Artist, "Earth, Wind & Fire"}, {webkey::Album, "I Am"}})));
    // The second request has no album, to show what happens to a missing value.
    runWebService(albumInfoOf(Dictionary::create({{webkey::Artist, "Cher"}})));
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The ampersand must become %26, or the server would read the rest of the artist's name as
    // another parameter. The comma becomes %2C and the space %20.
    EXPECT_EQ(QString::fromLatin1(requests[0].target),
              QStringLiteral("/2.0/?method=album.getinfo&api_key=lastfmkey&artist=Earth%2C%20Wind%20%26%20Fire&album=I%20Am"));
    // A missing album keeps its parameter with nothing after the equals sign.
    EXPECT_EQ(QString::fromLatin1(requests[1].target),
              QStringLiteral("/2.0/?method=album.getinfo&api_key=lastfmkey&artist=Cher&album="));
}

TEST(PWAlbumInfoDownloader, ReadsTheCoverTheWikiAndTheName)
{
    WebServiceFixture fixture;
    fixture.server.setRoute(QStringLiteral("/2.0/"), FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_album.xml"))));
    Fields seen;
    const WebServiceRun run = runWebService(albumInfoOf(cherBelieve()), [&](WebServiceRecorder &r) {
        r.onReport = [&](QObject *request) {
            auto *client = qobject_cast<PWAlbumInfoDownloader *>(request);
            // A failed ASSERT leaves only this lambda, not the test, so the checks after the run
            // still happen.
            ASSERT_TRUE(client);
            seen = {client->url(), client->wiki(), client->name()};
        };
    });
    EXPECT_EQ(run.delegate->completions, 1);
    EXPECT_EQ(seen.url, QUrl(QStringLiteral("http://img.example.org/believe-l.jpg")));
    EXPECT_EQ(seen.wiki, QStringLiteral("The album's story."));
    // The request said "believe"; the capital letter shows that the name comes from the answer.
    EXPECT_EQ(seen.name, QStringLiteral("Believe"));
}

TEST(PWAlbumInfoDownloader, TakesTheLargestCoverThereIsAndNoWikiAsNone)
{
    struct Case {
        const char *what;
        QByteArray album;
        QUrl url;
        bool wikiIsNone;
    };
    const std::vector<Case> cases = {
        {"medium only", "<image>S</image><image>http://m/</image><wiki><content>w</content></wiki>",
         QUrl(QStringLiteral("http://m/")), false},
        {"small only", "<image>http://s/</image>", QUrl(QStringLiteral("http://s/")), true},
        {"an empty large image hides the smaller ones", "<image>http://s/</image><image>http://m/</image><image/>", QUrl(),
         true},
        {"an empty wiki", "<wiki><content></content></wiki>", QUrl(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Fields fields = PWAlbumInfoDownloader::parseAnswer("<lfm><album>" + c.album + "</album></lfm>", start());
        EXPECT_EQ(fields.url, c.url);
        EXPECT_EQ(fields.wiki.isNull(), c.wikiIsNone);
        // These answers carry no name, so the one from start() stays.
        EXPECT_EQ(fields.name, QStringLiteral("believe"));
    }
    // An empty body, HTML and the service's own error are handled alike: the name and URL stay as
    // they were, but the wiki becomes null.
    for (const QByteArray &other : {QByteArray(), webFixture(QStringLiteral("not_xml.html")),
                                    webFixture(QStringLiteral("lastfm_error.xml"))}) {
        const Fields fields = PWAlbumInfoDownloader::parseAnswer(other, start());
        EXPECT_TRUE(fields.wiki.isNull());
        EXPECT_TRUE(fields.url.isEmpty());
        EXPECT_EQ(fields.name, QStringLiteral("believe"));
    }
}

TEST(PWAlbumInfoDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    {
        SCOPED_TRACE("refused port");
        WebServiceFixture fixture;
        // The setting is changed before the run so that the request goes to a port that refuses
        // it.
        fixture.settings.set(settings::LastFMBaseURL, refusedBaseURL());
        LogCapture log;
        const WebServiceRun run = runWebService(albumInfoOf(cherBelieve()));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, URLErrorCannotConnectToHost);
        // The count is asserted first because first() needs a line to read.
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_EQ(log.lines().first(), QStringLiteral("Connection failed! %1 album.getinfo Cher")
                                           .arg(run.delegate->error->localizedDescription));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // This text has no scheme or host, so the failure comes with a fixed description and not
        // with one from a connection.
        fixture.settings.set(settings::LastFMBaseURL, QStringLiteral("nowhere"));
        const WebServiceRun run = runWebService(albumInfoOf(cherBelieve()));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->localizedDescription, QStringLiteral("Connection failed"));
    }
    {
        SCOPED_TRACE("a delegate that does not hear completions");
        WebServiceFixture fixture;
        fixture.server.setRoute(QStringLiteral("/2.0/"), FixtureHttpResponse::ok(webFixture(QStringLiteral("lastfm_album.xml"))));
        const WebServiceRun run = runWebService(albumInfoOf(cherBelieve()), [](WebServiceRecorder &r) { r.completes = false; });
        EXPECT_FALSE(run.delegate->reported());
        // The request did reach the server, so the silence comes from the delegate and not from a
        // request that was never sent.
        EXPECT_EQ(fixture.server.requestCount(), 1);
    }
}
