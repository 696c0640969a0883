/*
 * Runs playlist searches against a fixture HTTP server and checks the request sent, the callback
 * that follows and the songs read from the answer. A test first sets the route, the base address
 * and the log capture, because creating a client already sends its request. Search::start then
 * hands a delegate to a starter function, and Search::finish turns the event loop until the
 * delegate has been called and the client is gone. The choice of favourites and the parsing of
 * answers are also called directly, with no server between.
 */
#include "PWPlaylistDownloader.h"

#include "RecordKeys.h"
#include "WebServiceTestSupport.h"

#include <QStringEncoder>

#include <functional>
#include <limits>

using namespace tunelo;
using namespace tunelo::test;

namespace {

// Records what a search reports and drops the owner's reference as the last act of either
// callback. Each search that reports thus also checks that the client survives losing its owner
// while it is still calling out.
class SearchDelegate : public PWPlaylistDownloaderDelegate {
public:
    // What the delegate claims to implement. Both are on unless a test turns them off, which it
    // does before the search starts.
    bool completes = true;
    bool fails = true;
    // Counts, not flags, so that a second report of one search shows up as a 2.
    int completions = 0;
    int failures = 0;
    ArrayPtr result;
    QString error;
    // Good for comparing only: once the search has finished the client is destroyed and this
    // address is stale.
    PWPlaylistDownloader *request = nullptr;
    // The owner's reference, given up inside the callback as the main window's controller does.
    std::shared_ptr<PWPlaylistDownloader> owned;

    bool implementsSearchCompletedWithResult() const override { return completes; }
    void searchCompletedWithResult(const ArrayPtr &songs, PWPlaylistDownloader *sender) override
    {
        ++completions;
        result = songs;
        request = sender;
        owned.reset();
    }
    bool implementsSearchFailedWithError() const override { return fails; }
    void searchFailedWithError(const QString &message, PWPlaylistDownloader *sender) override
    {
        ++failures;
        error = message;
        request = sender;
        owned.reset();
    }
    bool reported() const { return completions + failures > 0; }
};

// One search with its delegate and its client. The delegate lives behind a shared pointer because
// the client is given its raw address: the Search can be returned by value and that address stays
// good. The client is held weakly, so a Search never keeps it alive and can tell when it has gone.
struct Search {
    std::shared_ptr<SearchDelegate> delegate = std::make_shared<SearchDelegate>();
    std::weak_ptr<PWPlaylistDownloader> client;
    bool reportedBeforeStartReturned = false;

    // Takes a function that makes the client, since the client needs the delegate's address at
    // creation and the delegate needs the client as its owned reference afterwards.
    void start(const std::function<std::shared_ptr<PWPlaylistDownloader>(PWPlaylistDownloaderDelegate *)> &make)
    {
        delegate->owned = make(delegate.get());
        client = delegate->owned;
        // No event loop has turned since the client was made, so this is true only if a callback
        // ran inside the starter itself.
        reportedBeforeStartReturned = delegate->reported();
    }
    // Until the client is gone: its owner lets go of it in the report, or after it.
    void finish()
    {
        // Expectations rather than assertions, so that a timeout here still goes on to release the
        // client below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->reported(); }, kWebWaitMs));
        // Changes nothing after a report, which has already emptied the pointer. It matters after
        // a timeout, when the client would otherwise stay owned and the next wait could not
        // succeed.
        delegate->owned.reset();
        // The client may outlive its owner's reference by a few turns of the event loop, but a
        // strong reference left behind anywhere makes this wait fail.
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.expired(); }, kWebWaitMs));
    }
};

// Runs a whole search and returns it with the client gone and the outcome in the delegate. It also
// holds every search to one rule: no report may come before the starter has returned, because
// until then the owner has not stored the client and has nothing to let go of.
Search runSearch(const std::function<std::shared_ptr<PWPlaylistDownloader>(PWPlaylistDownloaderDelegate *)> &make)
{
    Search search;
    search.start(make);
    search.finish();
    EXPECT_FALSE(search.reportedBeforeStartReturned);
    return search;
}

// Gives back a starter, not a client, so that the search begins only when Search::start calls it.
// The names are captured by copy, so a temporary list will do. Several names make a
// similar-artists search even with `similar` left false, as the seven-artist case shows.
std::function<std::shared_ptr<PWPlaylistDownloader>(PWPlaylistDownloaderDelegate *)> artistSearch(
    const QStringList &names, bool similar = false)
{
    return [=](PWPlaylistDownloaderDelegate *delegate) {
        return PWPlaylistDownloader::initWithArtists(names, similar, delegate);
    };
}

// The two keys from which favourites are weighed. The count is 64 bits wide so that a test can go
// up to the limit.
RecordPtr song(const QString &artist, qint64 playCount)
{
    return Record::create({{key::Artist, artist}, {key::PlayCount, playCount}});
}

// Follows the names in the artist requests. The other kinds of request order their parameters
// differently and are written out in full, since targets are compared character by character.
const QString kSearchTail = QStringLiteral("&format=xml&results=100&bucket=audio&bucket=hotttnesss&bucket=familiarity");

} // namespace

// Compares the exact target of each starter, along with the type and search string the client
// shows while it runs. What the server answers plays no part; the search only has to end.
TEST(PWPlaylistDownloader, SendsEachKindOfRequestAsWritten)
{
    struct Case {
        const char *what;
        std::function<std::shared_ptr<PWPlaylistDownloader>(PWPlaylistDownloaderDelegate *)> make;
        PWSearchType type;
        QString searchString;
        QString target;
    };
    // Two more than a request carries: the target stops at "Five" while the search string still
    // lists all seven.
    const QStringList seven = {QStringLiteral("One"),  QStringLiteral("Two"), QStringLiteral("Three"),
                               QStringLiteral("Four"), QStringLiteral("Five"), QStringLiteral("Six"),
                               QStringLiteral("Seven")};
    // The artist requests put a blank "name=" before the real names. Within values a space goes
    // out as "+" and reserved or accented characters as percent escapes of their UTF-8 bytes, so
    // "Sigur Rós^" becomes "Sigur+R%C3%B3s%5E". A single artist goes to "search", or to "similar"
    // when asked; only "search" adds fuzzy_match.
    const std::vector<Case> cases = {
        {"one artist", artistSearch({QStringLiteral("Viz Ziroz")}), PWSearchArtist, QStringLiteral("Viz Ziroz"),
         QStringLiteral("/api/v4/artist/search?api_key=ECHOKEY&name=&name=Viz+Ziroz") + kSearchTail
             + QStringLiteral("&fuzzy_match=true")},
        {"one artist, similar", artistSearch({QStringLiteral("Viz Ziroz")}, true), PWSearchSimilarArtists,
         QStringLiteral("Viz Ziroz"),
         QStringLiteral("/api/v4/artist/similar?api_key=ECHOKEY&name=&name=Viz+Ziroz") + kSearchTail},
        {"seven artists", artistSearch(seven), PWSearchSimilarArtists,
         QStringLiteral("One, Two, Three, Four, Five, Six, Seven"),
         QStringLiteral("/api/v4/artist/similar?api_key=ECHOKEY&name=&name=One&name=Two&name=Three&name=Four&name=Five")
             + kSearchTail},
        {"reserved characters and accents in a name stay inside its value",
         artistSearch({QStringLiteral("Simon & Garfunkel"), QStringLiteral("AC/DC+=#?"), QStringLiteral("Sigur Rós^")}),
         PWSearchSimilarArtists, QStringLiteral("Simon & Garfunkel, AC/DC+=#?, Sigur Rós^"),
         QStringLiteral("/api/v4/artist/similar?api_key=ECHOKEY&name=&name=Simon+%26+Garfunkel&name=AC%2FDC%2B%3D%23%3F"
                        "&name=Sigur+R%C3%B3s%5E")
             + kSearchTail},
        {"tags",
         [](PWPlaylistDownloaderDelegate *d) {
             // If "&" and "=" went out as they are, the third tag would end its own value and add
             // a second api_key parameter to the request. Escaped, it remains one description.
             return PWPlaylistDownloader::initWithTags({QStringLiteral("indie rock"), QStringLiteral("r&b"),
                                                        QStringLiteral("x&api_key=stolen")},
                                                       d);
         },
         PWSearchTags, QStringLiteral("indie rock, r&b, x&api_key=stolen"),
         QStringLiteral("/api/v4/artist/search?api_key=ECHOKEY&format=xml&bucket=audio&results=100&fuzzy_match=true"
                        "&bucket=hotttnesss&bucket=familiarity&sort=hotttnesss-desc&description=indie+rock"
                        "&description=r%26b&description=x%26api_key%3Dstolen")},
        {"recommendations from three artists",
         [](PWPlaylistDownloaderDelegate *d) {
             // Play counts 9, 1 and 4 come out in rising order whatever their place in the array:
             // Least at 1.00, Middle at 1.50, Most Played at 2.00, half a point a rank. The empty
             // record has no artist and adds no name.
             const ArrayPtr tracks = Array::create({song(QStringLiteral("Most Played"), 9), song(QStringLiteral("Least"), 1),
                                                    song(QStringLiteral("Middle"), 4), Record::create()});
             return PWPlaylistDownloader::initWithKey(key::Artist, tracks, d);
         },
         PWSearchRecommended, QString(),
         QStringLiteral("/api/v4/artist/similar?api_key=ECHOKEY&format=xml&results=100&bucket=audio&bucket=hotttnesss"
                        "&bucket=familiarity&name=Least%5E1.00&name=Middle%5E1.50&name=Most+Played%5E2.00")},
        {"what's hot",
         [](PWPlaylistDownloaderDelegate *d) {
             auto client = PWPlaylistDownloader::init();
             // The delegate goes in before the search begins, since this starter, unlike the
             // others, does not take it as an argument.
             client->setDelegate(d);
             client->beginSearchForTopHot();
             return client;
         },
         PWSearchHottestArtists, QString(),
         QStringLiteral("/api/v4/artist/top_hottt?api_key=ECHOKEY&format=xml&bucket=audio&bucket=id:musicbrainz"
                        "&results=100&bucket=hotttnesss&bucket=familiarity")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so that the one target read at the end belongs to this
        // case.
        WebServiceFixture fixture;
        Search search;
        search.start(c.make);
        {
            // The block limits the life of this strong reference. Still held during finish(), it
            // would keep the client from expiring and the wait there would time out.
            const auto client = search.client.lock();
            ASSERT_TRUE(client);
            EXPECT_EQ(client->searchType(), c.type);
            EXPECT_EQ(client->searchString(), c.searchString);
        }
        search.finish();
        // Read after the search has ended, when the request has certainly been through the server.
        EXPECT_EQ(QString::fromLatin1(fixture.onlyTarget()), c.target);
    }
}

// More than five favourites have to be cut to five, and the seed makes that choice repeatable. The
// chosen ones are then ordered by play count, not by the place the shuffle gave them.
TEST(PWPlaylistDownloader, PicksFiveOfManyFavouriteArtistsByTheSeededShuffle)
{
    // Counts of 0, 10 and so on to 70 rise with the artist's number, so the sorted output shows
    // directly which artists were picked.
    const ArrayPtr tracks = Array::create();
    for (int k = 0; k < 8; ++k)
        tracks->append(song(QStringLiteral("Artist %1").arg(k), k * 10));
    // Seed 10 exchanges 0-2, 1-4, 2-6, none, 4-6, 5-6: positions 0 to 3 and 7 then hold the
    // artists 2, 4, 6, 3 and 7, sent by rising play count.
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, tracks, 10),
              QStringLiteral("&name=Artist+2%5E1.00&name=Artist+3%5E1.50&name=Artist+4%5E2.00&name=Artist+6%5E2.50"
                             "&name=Artist+7%5E3.00"));
    // With seed 0 the five positions that are read still hold their own artists. The fifth name is
    // 7 and not 4, because the last pick comes from position 7 here too.
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, tracks, 0),
              QStringLiteral("&name=Artist+0%5E1.00&name=Artist+1%5E1.50&name=Artist+2%5E2.00&name=Artist+3%5E2.50"
                             "&name=Artist+7%5E3.00"));
}

// Each distinct name gathers the plays of all tracks it matches. Names are ranked by that sum,
// then by the number of matches, and the rank alone sets the boost: 1.00, 1.50, 2.00.
TEST(PWPlaylistDownloader, WeighsFavouritesByPlayCountThenByHowManyMatch)
{
    // Case and accents do not count in the match, and "?" in a name is a wildcard, so "Fo?"
    // gathers the plays of "Foo" as well and two matches rank it after "Foo" at equal weight.
    const ArrayPtr tracks = Array::create({song(QStringLiteral("Émilie"), 3), song(QStringLiteral("emilie"), 0),
                                           song(QStringLiteral("Zed"), 2)});
    // "Émilie" and "emilie" match each other's tracks, so both total 3 + 0 = 3 plays and rank
    // above Zed with 2. They are still sent as two names, in the order of the tracks.
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, tracks, 0),
              QStringLiteral("&name=Zed%5E1.00&name=%C3%89milie%5E1.50&name=emilie%5E2.00"));
    const ArrayPtr wild = Array::create({song(QStringLiteral("Fo?"), 0), song(QStringLiteral("Foo"), 5),
                                         song(QStringLiteral("Zz"), 3)});
    // "Fo?" totals 0 + 5 = 5 from two matches and "Foo" 5 from one, so the tie goes to "Fo?". "Zz"
    // with 3 stays lowest.
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, wild, 0),
              QStringLiteral("&name=Zz%5E1.00&name=Foo%5E1.50&name=Fo%3F%5E2.00"));
    // No tracks give an empty string, not a parameter without a value.
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, Array::create(), 0), QString());
}

// Follows one answer through the whole client. The parser fills a working record that carries
// values on from song to song within an artist, so each song below is checked for what it sets,
// what it inherits and what it must lose.
TEST(PWPlaylistDownloader, TurnsTheAnswerIntoSongs)
{
    WebServiceFixture fixture;
    fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"),
                            FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_artists.xml")), "text/xml"));
    // In place before the search, because the lines counted at the end are logged while the answer
    // is read.
    LogCapture log;
    const Search search = runSearch(artistSearch({QStringLiteral("Viz Ziroz")}));
    ASSERT_EQ(search.delegate->completions, 1);
    EXPECT_EQ(search.delegate->failures, 0);
    // The client is gone by now; the delegate's reference is what keeps the songs alive.
    const ArrayPtr songs = search.delegate->result;
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->size(), 4);

    const RecordPtr first = songs->dictionaryAt(0);
    EXPECT_EQ(first->string(key::Artist), QStringLiteral("Viz Ziroz"));
    EXPECT_EQ(first->integer(key::Hotness), 45);
    EXPECT_EQ(first->integer(key::Familiarity), 99);
    EXPECT_EQ(first->string(key::Name), QStringLiteral("First Light"));
    EXPECT_EQ(first->string(key::Location), QStringLiteral("http://songs.example.org/viz/first-light.mp3"));
    EXPECT_EQ(first->value(key::Duration), Value(qint64(215)));
    EXPECT_EQ(first->string(key::Info), QStringLiteral("http://blog.example.org/viz"));
    EXPECT_EQ(first->date(key::FoundDate), QDateTime(QDate(2009, 10, 13), QTime(20, 26, 57), Qt::UTC));
    EXPECT_EQ(first->string(key::Album), QStringLiteral("The Great Outdoors"));
    EXPECT_EQ(first->string(key::ID), QStringLiteral("0123456789abcdef"));

    // Without a title the file name names the song; what the item lacks, it keeps from the one before.
    const RecordPtr second = songs->dictionaryAt(1);
    EXPECT_EQ(second->string(key::Name), QStringLiteral("song-1"));
    EXPECT_EQ(second->string(key::ID), QStringLiteral("short"));
    EXPECT_EQ(second->string(key::Album), QStringLiteral("The Great Outdoors"));
    EXPECT_EQ(second->string(key::Info), QStringLiteral("http://blog.example.org/viz"));
    EXPECT_EQ(second->value(key::Duration), Value(qint64(215)));
    EXPECT_TRUE(second->contains(key::FoundDate));

    // The item without an address is skipped; a date that does not read removes the kept one,
    // a length that is no number counts 0, and a missing id keeps the previous one.
    const RecordPtr third = songs->dictionaryAt(2);
    EXPECT_EQ(third->string(key::Name), QStringLiteral("Bad date, no id"));
    EXPECT_FALSE(third->contains(key::FoundDate));
    EXPECT_EQ(third->value(key::Duration), Value(qint64(0)));
    EXPECT_EQ(third->string(key::ID), QStringLiteral("short"));

    // The artist without a name is skipped; the next artist starts afresh.
    const RecordPtr fourth = songs->dictionaryAt(3);
    EXPECT_EQ(fourth->string(key::Artist), QStringLiteral("Simon & Garfunkel"));
    // The default of -1 tells a stored 0 from a missing entry: this artist has a hotness of 0 but
    // no familiarity at all.
    EXPECT_EQ(fourth->integer(key::Hotness, -1), 0);
    EXPECT_FALSE(fourth->contains(key::Familiarity));
    EXPECT_FALSE(fourth->contains(key::Album));
    EXPECT_FALSE(fourth->contains(key::Duration));

    // Exactly one line each: one for the artist skipped for want of a name, one for the song that
    // kept the previous id.
    EXPECT_EQ(log.lines().count(QStringLiteral("missing artist name!")), 1);
    EXPECT_EQ(log.lines().count(QStringLiteral("no id!")), 1);
    // Each song is a record of its own, not the working record.
    EXPECT_NE(songs->dictionaryAt(0).get(), songs->dictionaryAt(1).get());
}

// An answer whose artists have no audio still completes, with an empty array; one without artists
// fails with advice to the user. Any status message other than exactly "Success" becomes the error
// text itself, so "success" in lower case is a failure that reads "success". Answers that give no
// message at all, an HTTP error among them, share "No server response".
TEST(PWPlaylistDownloader, ReportsEachKindOfAnswerThatHasNoSongs)
{
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
        QString failure; // empty: a completion with no songs
    };
    const QString noSongs = QStringLiteral("No songs found. Please check your spelling or try another search.");
    const std::vector<Case> cases = {
        {"artists without audio", FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_no_audio.xml"))), {}},
        {"no artists", FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_no_artists.xml"))), noSongs},
        {"the service's own message",
         FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_invalid_key.xml"))),
         QStringLiteral("Invalid API key - 'ECHOKEY'")},
        {"status without message",
         FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_status_without_message.xml"))),
         QStringLiteral("No server response")},
        {"HTML instead of XML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html")), "text/html"),
         QStringLiteral("No server response")},
        {"empty body", FixtureHttpResponse::ok({}), QStringLiteral("No server response")},
        {"error status", FixtureHttpResponse::error(500), QStringLiteral("No server response")},
        {"message of the wrong case",
         FixtureHttpResponse::ok("<response><status><message>success</message></status></response>"),
         QStringLiteral("success")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebServiceFixture fixture;
        fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"), c.answer);
        const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
        // An empty expected failure marks the case that must complete.
        if (c.failure.isEmpty()) {
            ASSERT_EQ(search.delegate->completions, 1);
            // Completing without songs means an empty array, never a null one, so the receiver can
            // use it without a check.
            ASSERT_TRUE(search.delegate->result);
            EXPECT_TRUE(search.delegate->result->isEmpty());
        } else {
            EXPECT_EQ(search.delegate->failures, 1);
            EXPECT_EQ(search.delegate->completions, 0);
            EXPECT_EQ(search.delegate->error, c.failure);
        }
    }
}

// Covers a connection that never opens and one that breaks during the answer. The listener gets
// the same short message for both, while the detail goes to the log.
TEST(PWPlaylistDownloader, ReportsAFailedConnectionAfterTheStarterReturned)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset mid-body" : "refused port");
        WebServiceFixture fixture;
        if (reset) {
            // The connection drops after 100 bytes of a good answer. The part that arrived must
            // not be read as a short list of songs.
            fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"),
                                    FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_artists.xml")))
                                        .withResetAfter(100));
        } else {
            // Changed before the search starts, since the request goes out as soon as the client
            // is made.
            fixture.settings.set(settings::EchoNestBaseURL, refusedBaseURL());
        }
        LogCapture log;
        const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
        EXPECT_EQ(search.delegate->failures, 1);
        EXPECT_EQ(search.delegate->error, QStringLiteral("Could not connect to server"));
        // An assertion, because the next line takes the first entry of the list.
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Connection failed! Error - ")));
        // The request's address carries the key as api_key=ECHOKEY, so an error text that quoted
        // the address would write the key into the log.
        EXPECT_FALSE(log.anyContains(QStringLiteral("ECHOKEY")));
    }
}

// A mailto address gives nothing to connect to, so the failure is known at once. runSearch still
// requires it to be told only after the starter has returned. The message differs from that of a
// broken connection, nothing is logged and no request reaches the server.
TEST(PWPlaylistDownloader, ReportsNoConnectionLaterWhenNoneCanBeMade)
{
    WebServiceFixture fixture;
    fixture.settings.set(settings::EchoNestBaseURL, QStringLiteral("mailto:nobody"));
    LogCapture log;
    const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
    EXPECT_EQ(search.delegate->failures, 1);
    EXPECT_EQ(search.delegate->error, QStringLiteral("no connection"));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(fixture.server.requestCount(), 0);
}

// A delegate is asked what it implements before it is called. Search::finish cannot serve here, as
// it waits for a report that must not come.
TEST(PWPlaylistDownloader, SendsOnlyTheCallbacksTheDelegateImplements)
{
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
        bool completes;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"a completion to a delegate that only hears failures",
         FixtureHttpResponse::ok(webFixture(QStringLiteral("discovery_no_audio.xml"))), false, true},
        {"a failure to a delegate that only hears completions", FixtureHttpResponse::error(404), true, false},
        {"either to a delegate that hears neither", FixtureHttpResponse::error(404), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebServiceFixture fixture;
        fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"), c.answer);
        Search search;
        // Set before start(), so the client cannot see the defaults at any point.
        search.delegate->completes = c.completes;
        search.delegate->fails = c.fails;
        search.start(artistSearch({QStringLiteral("Anyone")}));
        // The owner lets go once the request has ended, heard or not.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !search.delegate->owned->isRunning(); }, kWebWaitMs));
        search.delegate->owned.reset();
        EXPECT_TRUE(search.client.expired());
        // The request did reach the server, so the silence is not that of a search that never ran.
        EXPECT_EQ(fixture.server.requestCount(), 1);
        EXPECT_FALSE(search.delegate->reported());
    }
}

// Builds 100 artists with 15 songs each. The 2000 filler characters in every song bring the body
// to over 3 MB, far more than arrives in one piece, so a lost or misplaced part would change the
// count or the order.
TEST(PWPlaylistDownloader, ReadsALargeAnswerWholeAndInOrder)
{
    QByteArray answer = "<response><status><message>Success</message></status><artists>";
    for (int a = 0; a < 100; ++a) {
        answer += "<artist><name>Artist " + QByteArray::number(a) + "</name><hotttnesss>0.5</hotttnesss><audio>";
        for (int s = 0; s < 15; ++s)
            answer += "<audio><url>http://songs.example.org/" + QByteArray::number(a) + "/" + QByteArray::number(s)
                + ".mp3</url><id>" + QByteArray::number(a * 100 + s) + "</id><release>" + QByteArray(2000, 'x')
                + "</release></audio>";
        answer += "</audio></artist>";
    }
    answer += "</artists></response>";
    WebServiceFixture fixture;
    fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"), FixtureHttpResponse::ok(answer).withThrottle(0));
    const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
    ASSERT_EQ(search.delegate->completions, 1);
    ASSERT_EQ(search.delegate->result->size(), 1500);
    // Index 1499 is 99 * 15 + 14, the last song of the last artist.
    EXPECT_EQ(search.delegate->result->dictionaryAt(1499)->string(key::Location),
              QStringLiteral("http://songs.example.org/99/14.mp3"));
    // Index 16 is 1 * 15 + 1, the second song of artist 1. It has no title, so its name comes from
    // the file name "1.mp3".
    EXPECT_EQ(search.delegate->result->dictionaryAt(16)->string(key::Name), QStringLiteral("1"));
}

// The charset the server names in the Content-Type decides how the answer reads (the document's
// own declaration is the XML reader's to honour).
TEST(PWPlaylistDownloader, ReadsTheAnswerInTheEncodingItsServerNames)
{
    struct Case {
        const char *charset;
        QString artist;
    };
    // Every name has characters outside ASCII, whose bytes read wrongly in another encoding.
    const Case cases[] = {
        {"windows-1252", QString::fromUtf8("Beyoncé – Déjà Vu")},
        {"ISO-8859-2", QString::fromUtf8("Antonín Dvořák")},
        {"Shift_JIS", QString::fromUtf8("宇多田ヒカル")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        // Only the name needs encoding: the markup around it is ASCII and has the same bytes in
        // all three charsets. The answer has no XML declaration, so the Content-Type is the one
        // place that names the encoding.
        QStringEncoder encoder(c.charset);
        const QByteArray answer = "<response><status><message>Success</message></status><artists><artist><name>"
            + QByteArray(encoder(c.artist)) + "</name><audio><audio><url>http://songs.example.org/1.mp3</url>"
            + "<title>One</title></audio></audio></artist></artists></response>";
        WebServiceFixture fixture;
        fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"),
                                FixtureHttpResponse::ok(answer, QByteArray("text/xml; charset=") + c.charset));
        const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
        ASSERT_EQ(search.delegate->completions, 1);
        ASSERT_EQ(search.delegate->result->size(), 1);
        EXPECT_EQ(search.delegate->result->dictionaryAt(0)->string(key::Artist), c.artist);
    }
}

// No service sends hundreds of megabytes: such an answer fails where it passes the bound of a
// web-service answer, and is never taken whole.
TEST(PWPlaylistDownloader, GivesUpOnAnAnswerFarLargerThanAnyServiceSends)
{
    // 600 MiB, or 629,145,600 bytes. The server generates the body as it sends it and states no
    // length, so the client can find the size only by counting what arrives.
    constexpr qint64 kHuge = 600LL * 1024 * 1024;
    WebServiceFixture fixture;
    fixture.server.setRoute(QStringLiteral("/api/v4/artist/search"),
                            FixtureHttpResponse::generated(kHuge, "<response><artists>", "<artist/>", "text/xml")
                                .withoutContentLength());
    LogCapture log;
    const Search search = runSearch(artistSearch({QStringLiteral("Anyone")}));
    EXPECT_EQ(search.delegate->failures, 1);
    EXPECT_EQ(search.delegate->error, QStringLiteral("Could not connect to server"));
    // The log gives the real reason; the delegate hears the same message as for any lost
    // connection.
    EXPECT_TRUE(log.anyContains(QStringLiteral("too large"))) << log.lines().join(QLatin1Char('\n')).toStdString();
    // Waits until the client has hung up. This comes before the count below, which would otherwise
    // still be growing.
    EXPECT_TRUE(fixture.server.waitForOpenConnections(0));
    // A quarter is 150 MiB. It leaves room for the bound itself and for bytes already under way
    // when the client stops.
    EXPECT_LT(fixture.server.bodyBytesSent(), kHuge / 4);
}

// Parses the answer directly, with no server. A date reads only as a full day and time, split by
// "T" or a space; the song itself is kept even when its date is dropped.
TEST(PWPlaylistDownloader, ReadsFoundDatesAsUTCAndDropsWhatDoesNotRead)
{
    struct Case {
        QString text;
        QDateTime date; // invalid: no "Found Date"
    };
    const std::vector<Case> cases = {
        {QStringLiteral("2009-10-13T20:26:57"), QDateTime(QDate(2009, 10, 13), QTime(20, 26, 57), Qt::UTC)},
        {QStringLiteral("2009-10-13 00:00:00"), QDateTime(QDate(2009, 10, 13), QTime(0, 0), Qt::UTC)},
        {QStringLiteral("2009-02-30T10:00:00"), {}},      // no such day
        {QStringLiteral("2009-10-13T24:00:00"), {}},      // no such hour
        {QStringLiteral("2009-10-13T20:26:57Z"), {}},     // a zone of its own does not read
        {QStringLiteral("2009-10-13"), {}},
        {QStringLiteral("２００９-10-13T20:26:57"), {}}, // digits of another script
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // One artist with one song, so there is no earlier date that the song could have kept.
        const QByteArray answer = "<response><status><message>Success</message></status><artists><artist><name>A"
                                  "</name><audio><audio><url>http://x/a.mp3</url><id>1</id><date>"
            + c.text.toUtf8() + "</date></audio></audio></artist></artists></response>";
        const auto parsed = PWPlaylistDownloader::parseAnswer(answer);
        ASSERT_TRUE(parsed.tracks);
        ASSERT_EQ(parsed.tracks->size(), 1);
        const RecordPtr song = parsed.tracks->dictionaryAt(0);
        EXPECT_EQ(song->contains(key::FoundDate), c.date.isValid());
        if (c.date.isValid()) {
            EXPECT_EQ(song->date(key::FoundDate), c.date);
        }
    }
}

TEST(PWPlaylistDownloader, KeepsOnlySongsWhoseAddressIsOnTheWeb)
{
    // Each item but the web ones names something that is not on the web; what it carries
    // ("release", "link") reaches none of the songs after it.
    const QStringList addresses = {
        QStringLiteral("http://songs.invalid/a.mp3"),
        QStringLiteral("file:///home/listener/thesis.odt"),
        QStringLiteral("file://localhost/home/listener/thesis.odt"),
        QStringLiteral("/home/listener/thesis.odt"),
        QStringLiteral("ftp://songs.invalid/b.mp3"),
        QStringLiteral("thesis.odt"),
        QString(),
        QStringLiteral("https://songs.invalid/c.mp3"),
    };
    QByteArray items;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        // True for the first and the last address only, http and https.
        const bool web = addresses[i].startsWith(QLatin1String("http"));
        // The id is the position in the list, which identifies the survivors. Only the items to be
        // skipped carry a release and a link, so either of these in a kept song must have leaked
        // from a skipped one.
        items += "<audio><url>" + addresses[i].toUtf8() + "</url><id>" + QByteArray::number(i) + "</id>"
            + (web ? QByteArray() : QByteArray("<release>Local</release><link>http://x/page</link>")) + "</audio>";
    }
    const QByteArray answer = "<response><status><message>Success</message></status><artists><artist><name>A</name>"
                              "<audio>" + items + "</audio></artist></artists></response>";
    const auto parsed = PWPlaylistDownloader::parseAnswer(answer);
    ASSERT_TRUE(parsed.tracks);
    ASSERT_EQ(parsed.tracks->size(), 2);
    EXPECT_EQ(parsed.tracks->dictionaryAt(0)->string(key::Location), QStringLiteral("http://songs.invalid/a.mp3"));
    const RecordPtr last = parsed.tracks->dictionaryAt(1);
    EXPECT_EQ(last->string(key::Location), QStringLiteral("https://songs.invalid/c.mp3"));
    EXPECT_EQ(last->string(key::ID), QStringLiteral("7"));
    // A song keeps what it lacks from the one before. Had a skipped item written to the working
    // record, this song would show the album "Local".
    EXPECT_FALSE(last->contains(key::Album));
    EXPECT_FALSE(last->contains(key::Info));
    // One line for each of the six skipped items, the empty address among them.
    EXPECT_EQ(parsed.logLines.filter(QStringLiteral("no web address")).size(), 6);
}

TEST(PWPlaylistDownloader, PlayCountsNearTheLimitStillWeighMost)
{
    // Two favourites of one artist at the highest count a record can hold: their sum stays the
    // highest weight instead of wrapping round to the lowest.
    const qint64 most = std::numeric_limits<qint64>::max();
    const ArrayPtr tracks = Array::create({song(QStringLiteral("Often"), most), song(QStringLiteral("Often"), most),
                                           song(QStringLiteral("Seldom"), 1)});
    // "Often" is in two tracks but is sent once. With a sum that wrapped below 1 it would come
    // first at 1.00, ahead of "Seldom".
    EXPECT_EQ(PWPlaylistDownloader::boostedArtistsParameterStringForKey(key::Artist, tracks, 0),
              QStringLiteral("&name=Seldom%5E1.00&name=Often%5E1.50"));
}
