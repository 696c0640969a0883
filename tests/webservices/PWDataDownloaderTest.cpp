/*
 * Checks the artist profile request from its query string to the lists it reads from the XML. Most
 * tests run the request against a local fixture server and copy the results while it reports; one
 * calls parseAnswer() directly. They keep two outcomes apart: a profile with nothing in it
 * completes with lists that exist but are empty, while an unusable answer fails and leaves the
 * lists null. Connection trouble is a failure too, but its log and error code differ from those of
 * a bad answer.
 */
#include "PWDataDownloader.h"

#include "Dictionary.h"
#include "WebServiceKeys.h"
#include "WebServiceTestSupport.h"

using namespace tunelo;
using namespace tunelo::test;

namespace {

auto profileOf(const QString &artist)
{
    // The name is captured by value because the starter runs later, inside runWebService().
    return [artist](PWWebServiceDelegate *delegate) { return PWDataDownloader::initWithString(artist, delegate); };
}

// Only the path, without the query, so the same route serves whatever artist a test asks for.
const QString kProfilePath = QStringLiteral("/api/v4/artist/profile");

// The parameter type lets the nested braces in the tests turn into key and value pairs.
DictionaryPtr feed(std::initializer_list<std::pair<const QString, Value>> entries)
{
    return Dictionary::create(entries);
}

} // namespace

TEST(PWDataDownloader, AsksForTheProfileWithTheNameAsOneValue)
{
    WebServiceFixture fixture;
    runWebService(profileOf(QStringLiteral("AC/DC & Friends")));
    // The name has to stay one value, so its ampersand becomes %26 and its spaces %20, while the
    // slash is left as it is. The whole target is compared as text, so the order of the bucket
    // parameters and the "?&" at the start count as well.
    EXPECT_EQ(QString::fromLatin1(fixture.onlyTarget()),
              QStringLiteral("/api/v4/artist/profile?&format=xml&api_key=ECHOKEY&name=AC/DC%20%26%20Friends"
                             "&bucket=blogs&bucket=images&bucket=news&bucket=reviews&bucket=video&bucket=familiarity"
                             "&bucket=hotttnesss&bucket=terms&bucket=urls"));
}

TEST(PWDataDownloader, ReadsEveryListWithItsDefaultsAndSkips)
{
    WebServiceFixture fixture;
    fixture.server.setRoute(kProfilePath, FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))));
    PWDataDownloader::Answer seen;
    const WebServiceRun run = runWebService(profileOf(QStringLiteral("Viz Ziroz")), [&](WebServiceRecorder &r) {
        r.onReport = [&](QObject *request) {
            auto *client = qobject_cast<PWDataDownloader *>(request);
            ASSERT_TRUE(client);
            // The values go in by position, so their order must follow the members of Answer. Two
            // lists in the wrong order would still compile, since they have the same type, and the
            // checks below would then compare the wrong ones.
            seen = {true,           {},           client->images(),      client->videos(), client->blogs(),
                    client->news(), client->reviews(), client->tags(), client->links(),  client->familiarity(),
                    client->hotness()};
        };
    });
    ASSERT_EQ(run.delegate->completions, 1);
    EXPECT_EQ(seen.hotness, QStringLiteral("0.61"));
    EXPECT_EQ(seen.familiarity, QStringLiteral("0.42"));
    // The lists are followed as pointers from here on, so one that is null must stop the test
    // first.
    ASSERT_TRUE(seen.blogs && seen.images && seen.news && seen.reviews && seen.videos && seen.tags && seen.links);

    // The arrays are compared by content, so a missing entry, an extra one or a different order
    // fails.
    EXPECT_EQ(*seen.blogs, *Array::create({feed({{webkey::Title, "Blog one"},
                                                 {webkey::URL, "http://blog.example.org/1"},
                                                 {webkey::Summary, "First post"},
                                                 {webkey::Date, "2009-10-13"}})}));
    // Images are kept as plain addresses, not as dictionaries like the blogs.
    EXPECT_EQ(seen.images->toStringList(),
              QStringList({QStringLiteral("http://img.example.org/1.jpg"), QStringLiteral("http://img.example.org/2.jpg")}));
    EXPECT_EQ(*seen.news, *Array::create({feed({{webkey::Title, "No title"},
                                                {webkey::URL, "http://news.example.org/bare"},
                                                {webkey::Summary, "No summary available"},
                                                {webkey::Date, "No date"}}),
                                          feed({{webkey::Title, "Dated"},
                                                {webkey::URL, "http://news.example.org/dated"},
                                                {webkey::Summary, "Words"},
                                                {webkey::Date, "2010-01-02"}})}));
    // A review has both a title and a release, and the phrase "No title" stands for a missing
    // release here. The second review has its release but falls back for the summary and the date.
    EXPECT_EQ(*seen.reviews, *Array::create({feed({{webkey::Title, "Review"},
                                                   {webkey::Release, "No title"},
                                                   {webkey::URL, "http://reviews.example.org/1"},
                                                   {webkey::Summary, "Good"},
                                                   {webkey::Date, "2008-05-06"}}),
                                             feed({{webkey::Title, "Other"},
                                                   {webkey::Release, "The Record"},
                                                   {webkey::URL, "http://reviews.example.org/2"},
                                                   {webkey::Summary, "No summary available"},
                                                   {webkey::Date, "No date"}})}));
    // Videos differ from news and reviews: missing values become empty strings, not phrases. An
    // entry with nothing but an address is still kept.
    EXPECT_EQ(*seen.videos, *Array::create({feed({{webkey::Title, ""},
                                                  {webkey::Site, ""},
                                                  {webkey::Image, ""},
                                                  {webkey::URL, "http://video.example.org/bare"},
                                                  {webkey::Date, ""}}),
                                            feed({{webkey::Title, "Live"},
                                                  {webkey::Site, "youtube.com"},
                                                  {webkey::Image, "http://video.example.org/live.jpg"},
                                                  {webkey::URL, "http://video.example.org/live"},
                                                  {webkey::Date, "2009-10-13"}})}));
    // Tags are plain names in a fixed order, and eleven of them come through.
    EXPECT_EQ(seen.tags->toStringList(),
              QStringList({QStringLiteral("electronic"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4"),
                           QStringLiteral("t5"), QStringLiteral("t6"), QStringLiteral("t7"), QStringLiteral("t8"),
                           QStringLiteral("t9"), QStringLiteral("t10"), QStringLiteral("t11")}));
    // The links form one dictionary inside the array, not one entry for each link. A site without
    // a link keeps its key with an empty value, so a reader can look up any of these keys.
    EXPECT_EQ(*seen.links, *Array::create({feed({{webkey::Official, ""},
                                                 {webkey::LastFM, "http://www.last.fm/music/Viz+Ziroz"},
                                                 {webkey::AOL, ""},
                                                 {webkey::MySpace, ""},
                                                 {webkey::Amazon, ""},
                                                 {webkey::ITunes, ""},
                                                 {webkey::Musicbrainz, ""}})}));
}

TEST(PWDataDownloader, AnArtistWithoutAnythingGetsEmptyListsNotNone)
{
    // Parsed directly, without a server: the answer has a good status and an artist with a name
    // but no lists.
    const auto answer = PWDataDownloader::parseAnswer(
        "<response><status><message>Success</message></status><artist><name>Bare</name></artist></response>");
    ASSERT_TRUE(answer.ok);
    for (const ArrayPtr &list : {answer.images, answer.videos, answer.blogs, answer.news, answer.reviews, answer.tags,
                                 answer.links}) {
        // An assertion on the pointer comes first, because isEmpty() is called through it.
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->isEmpty());
    }
    // This accepts a null or an empty string alike, since Qt treats the two as equal.
    EXPECT_EQ(answer.hotness, QString());
}

TEST(PWDataDownloader, FailsWithTheAnswersOwnWordsAndLeavesTheListsUnset)
{
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
        QString description;
    };
    // The cases show which problem wins. An answer with an artist but no status says "No server
    // response", so an artist alone is not enough. With a status but no artist it says "No data
    // found" or the service's own message. An empty message still fails, although an artist
    // element is there, and the description is then empty. Status 503 reads like an empty body.
    const std::vector<Case> cases = {
        {"the service's message", FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_invalid_key.xml"))),
         QStringLiteral("Invalid API key - 'ECHOKEY'")},
        {"no artist", FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_no_artist.xml"))),
         QStringLiteral("No data found")},
        {"no status", FixtureHttpResponse::ok("<response><artist><name>x</name></artist></response>"),
         QStringLiteral("No server response")},
        {"HTML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html"))), QStringLiteral("No server response")},
        {"empty body", FixtureHttpResponse::ok({}), QStringLiteral("No server response")},
        {"error status", FixtureHttpResponse::error(503), QStringLiteral("No server response")},
        {"empty message", FixtureHttpResponse::ok("<response><status><message/></status><artist/></response>"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebServiceFixture fixture;
        fixture.server.setRoute(kProfilePath, c.answer);
        // Starts as false, so the test also fails if no report comes or the cast gives null.
        bool listsUnset = false;
        const WebServiceRun run = runWebService(profileOf(QStringLiteral("Anyone")), [&](WebServiceRecorder &r) {
            r.onReport = [&](QObject *request) {
                auto *client = qobject_cast<PWDataDownloader *>(request);
                // Unset means a null pointer here, not the empty list that a bare artist gets. The
                // cast is tested first, so a null client is never used.
                listsUnset = client && !client->images() && !client->links() && client->hotness().isNull();
            };
        });
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->completions, 0);
        // Code 0 marks a failure found in the answer, while a refused connection brings the
        // connection's own code.
        EXPECT_EQ(run.delegate->error->code, 0);
        EXPECT_EQ(run.delegate->error->localizedDescription, c.description);
        EXPECT_TRUE(listsUnset);
    }
}

TEST(PWDataDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    {
        SCOPED_TRACE("refused port: the connection's own error, and a log line without the key or address");
        WebServiceFixture fixture;
        // Kept in a variable so that the log can be searched for the same address below.
        const QString refused = refusedBaseURL();
        fixture.settings.set(settings::EchoNestBaseURL, refused);
        LogCapture log;
        const WebServiceRun run = runWebService(profileOf(QStringLiteral("Viz Ziroz")));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, URLErrorCannotConnectToHost);
        // Exactly one line is expected, and the next check reads it with first().
        ASSERT_EQ(log.lines().size(), 1);
        // The line names the call and the artist, which is enough to find the request without its
        // address.
        EXPECT_EQ(log.lines().first(), QStringLiteral("Connection failed! Error - %1 artist/profile Viz Ziroz")
                                           .arg(run.delegate->error->localizedDescription));
        EXPECT_FALSE(log.anyContains(QStringLiteral("ECHOKEY")));
        EXPECT_FALSE(log.anyContains(refused));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // Not a usable address, so the request fails before any connection exists.
        fixture.settings.set(settings::EchoNestBaseURL, QStringLiteral("nothing at all"));
        LogCapture log;
        const WebServiceRun run = runWebService(profileOf(QStringLiteral("Viz Ziroz")));
        ASSERT_EQ(run.delegate->failures, 1);
        EXPECT_EQ(run.delegate->error->code, 0);
        EXPECT_EQ(run.delegate->error->localizedDescription, QStringLiteral("Connection failed"));
        // Nothing is logged here, unlike the refused port, which leaves one line.
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(PWDataDownloader, SendsOnlyTheCallbacksTheDelegateImplements)
{
    WebServiceFixture fixture;
    fixture.server.setRoute(kProfilePath, FixtureHttpResponse::ok(webFixture(QStringLiteral("profile_full.xml"))));
    // The answer is a full profile, so it would count as a completion if the recorder took those.
    const WebServiceRun completed = runWebService(profileOf(QStringLiteral("A")), [](WebServiceRecorder &r) { r.completes = false; });
    EXPECT_FALSE(completed.delegate->reported());
    fixture.server.setRoute(kProfilePath, FixtureHttpResponse::ok({}));
    // The second request has the same address as the first. From the cache it would get the full
    // profile again and complete, which this recorder does report, and the empty body would never
    // be read.
    URLConnection::removeAllCachedResponses();
    const WebServiceRun failed = runWebService(profileOf(QStringLiteral("A")), [](WebServiceRecorder &r) { r.fails = false; });
    EXPECT_FALSE(failed.delegate->reported());
    // Two requests at the server show that both silent runs really asked, the second one not from
    // the cache.
    EXPECT_EQ(fixture.server.requestCount(), 2);
}
