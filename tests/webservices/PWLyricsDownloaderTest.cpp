/*
 * Checks the lyrics client in two ways: by running requests against a fixture server, and by
 * handing answers straight to its static parser. A request goes from runLyrics through the client
 * to the server's route and comes back as a completion or a failure on the recorder, which counts
 * it and gives up the client inside the callback. The fixture has to exist before runLyrics is
 * called, because the base address is read from settings that the fixture holds. The tests that
 * call parseAnswer directly need neither a server nor an event loop.
 */
#include "PWLyricsDownloader.h"

#include "Dictionary.h"
#include "WebServiceKeys.h"
#include "WebServiceTestSupport.h"

using namespace tunelo;
using namespace tunelo::test;

namespace {

// Owns the request it listens to and drops that reference inside either callback, so a reported
// run also checks that the client can lose its owner while its own callback is still on the stack.
// The two flags are the answers given when the client asks which callbacks are implemented; with
// one of them false, the matching counter has to stay 0.
class LyricsRecorder : public PWLyricsDownloaderDelegate {
public:
    bool completes = true;
    bool fails = true;
    int completions = 0;
    int failures = 0;
    QString lyrics;
    std::shared_ptr<PWLyricsDownloader> owned;

    bool implementsLyricsServiceCompletedForRequest() const override { return completes; }
    void lyricsServiceCompletedForRequest(PWLyricsDownloader *request) override
    {
        ++completions;
        // The lyrics are copied before the reset below, which may destroy the object that request
        // points to.
        lyrics = request->lyrics();
        owned.reset();
    }
    bool implementsLyricsServiceFailedForRequest() const override { return fails; }
    void lyricsServiceFailedForRequest(PWLyricsDownloader *) override
    {
        ++failures;
        owned.reset();
    }
};

// Runs one request to its end and hands back the recorder with its counts, its owned reference
// already empty. The album is part of the dictionary, yet the target expected by the encoding test
// does not contain it.
std::shared_ptr<LyricsRecorder> runLyrics(const QString &artist, const QString &title, bool completes = true,
                                          bool fails = true)
{
    auto delegate = std::make_shared<LyricsRecorder>();
    delegate->completes = completes;
    delegate->fails = fails;
    delegate->owned = PWLyricsDownloader::initWithDict(
        Dictionary::create({{webkey::Artist, artist}, {webkey::Name, title}, {webkey::Album, "Ignored"}}), delegate.get());
    // A weak reference lets the wait below see the client go without keeping it alive.
    std::weak_ptr<PWLyricsDownloader> watch = delegate->owned;
    // No event has been processed since the start, so nothing may have been reported yet. The next
    // line depends on this too: a report would have emptied owned, which it dereferences.
    EXPECT_EQ(delegate->completions + delegate->failures, 0);
    EXPECT_EQ(delegate->owned->lyrics(), QStringLiteral(""));
    // The owner lets go in the report, or once the request has ended unheard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired() || !watch.lock()->isRunning(); }, kWebWaitMs));
    // Does nothing after a report, where the callback has already let go. After an unheard ending
    // it drops the last reference, so the client must be gone at once on the next line.
    delegate->owned.reset();
    EXPECT_TRUE(watch.expired());
    return delegate;
}

const QString kLyricsPath = QStringLiteral("/apiv1.asmx/SearchLyricDirect");

} // namespace

TEST(PWLyricsDownloader, AsksForTheSongWithEachValueEncoded)
{
    WebServiceFixture fixture;
    runLyrics(QStringLiteral("Simon & Garfunkel"), QStringLiteral("Mrs. Robinson (live)"));
    // The "&" in the artist has to arrive as %26, or it would end the value and start a new
    // parameter. Spaces become %20 and the parentheses %28 and %29, while the full stop stays as
    // it is.
    EXPECT_EQ(QString::fromLatin1(fixture.onlyTarget()),
              QStringLiteral("/apiv1.asmx/SearchLyricDirect?artist=Simon%20%26%20Garfunkel&song=Mrs.%20Robinson%20%28live%29"));
}

TEST(PWLyricsDownloader, AsksAgainWhereTheOtherClientsTakeTheCachedAnswer)
{
    // An answer without freshness: the protocol's policy asks again, while "cached data
    // whatever its age" (the MusicBrainz client's) does not.
    WebServiceFixture fixture;
    fixture.server.setRoute(kLyricsPath, FixtureHttpResponse::ok(webFixture(QStringLiteral("lyrics_found.xml")))
                                             .withHeader("Last-Modified", "Mon, 01 Jan 2001 00:00:00 GMT"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"))->completions, 1);
    // Both runs have to reach the server; a count of 1 would mean that the second was answered
    // from the cache.
    EXPECT_EQ(fixture.server.requestCount(), 2);
}

TEST(PWLyricsDownloader, AcceptsOnlyTheArtistAskedForAndTheTitleOrAPartOfIt)
{
    const QByteArray found = webFixture(QStringLiteral("lyrics_found.xml"));
    struct Case {
        const char *what;
        QString artist;
        QString title;
        bool matched;
    };
    // The match is one-way and case-sensitive. The answer's title "Believe" is contained in
    // "Believe (Live in Paris)" and so matches, but it is not contained in "Belie", nor in
    // "believe (live)" with its small b.
    const std::vector<Case> cases = {
        {"the same artist and title", QStringLiteral("Cher"), QStringLiteral("Believe"), true},
        {"the service's title is part of ours", QStringLiteral("Cher"), QStringLiteral("Believe (Live in Paris)"), true},
        {"ours is part of the service's", QStringLiteral("Cher"), QStringLiteral("Belie"), false},
        {"the artist in another case", QStringLiteral("CHER"), QStringLiteral("Believe"), false},
        {"the title in another case", QStringLiteral("Cher"), QStringLiteral("believe (live)"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = PWLyricsDownloader::parseAnswer(found, c.artist, c.title);
        EXPECT_EQ(answer.matched, c.matched);
        // A result for the wrong song is an ordinary mismatch and leaves nothing to log.
        EXPECT_TRUE(answer.logLines.isEmpty());
    }
    // The service writes quotation marks as "&quot;" inside the text.
    EXPECT_EQ(PWLyricsDownloader::parseAnswer(found, QStringLiteral("Cher"), QStringLiteral("Believe")).lyrics,
              QStringLiteral("No matter how hard I try\nYou keep pushing me aside \"strong enough\""));
}

TEST(PWLyricsDownloader, JudgesIncompleteResults)
{
    struct Case {
        const char *what;
        QByteArray answer;
        QString title;
        bool matched;
        QString lyrics;
    };
    // A missing lyric text does not spoil a match, it just gives empty lyrics. A missing artist or
    // song does, and then the "x" in the answer must not come through as lyrics.
    const std::vector<Case> cases = {
        {"no lyric text", "<GetLyricResult><LyricArtist>Cher</LyricArtist><LyricSong>Believe</LyricSong></GetLyricResult>",
         QStringLiteral("Believe"), true, QStringLiteral("")},
        {"no artist", "<GetLyricResult><LyricSong>Believe</LyricSong><Lyric>x</Lyric></GetLyricResult>",
         QStringLiteral("Believe"), false, QStringLiteral("")},
        {"no song", "<GetLyricResult><LyricArtist>Cher</LyricArtist><Lyric>x</Lyric></GetLyricResult>",
         QStringLiteral("Believe"), false, QStringLiteral("")},
        {"an empty song is inside no title",
         "<GetLyricResult><LyricArtist>Cher</LyricArtist><LyricSong/><Lyric>x</Lyric></GetLyricResult>",
         QStringLiteral("Believe"), false, QStringLiteral("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = PWLyricsDownloader::parseAnswer(c.answer, QStringLiteral("Cher"), c.title);
        EXPECT_EQ(answer.matched, c.matched);
        EXPECT_EQ(answer.lyrics, c.lyrics);
    }
}

TEST(PWLyricsDownloader, ReportsFoundLyricsAndEveryOtherAnswerAsAFailure)
{
    struct Case {
        const char *what;
        FixtureHttpResponse answer;
        bool completes;
        // Kept apart from completes because a failure need not be logged: "another song" fails
        // although its answer does have a GetLyricResult.
        bool logsMissingResult;
    };
    const std::vector<Case> cases = {
        {"matching lyrics", FixtureHttpResponse::ok(webFixture(QStringLiteral("lyrics_found.xml"))), true, false},
        {"another song", FixtureHttpResponse::ok(
             "<GetLyricResult><LyricArtist>Cher</LyricArtist><LyricSong>Strong Enough</LyricSong></GetLyricResult>"),
         false, false},
        {"no result", FixtureHttpResponse::ok("<ArrayOfSearchLyricResult/>"), false, true},
        {"HTML", FixtureHttpResponse::ok(webFixture(QStringLiteral("not_xml.html"))), false, true},
        {"empty body", FixtureHttpResponse::ok({}), false, true},
        {"error status", FixtureHttpResponse::error(500), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebServiceFixture fixture;
        fixture.server.setRoute(kLyricsPath, c.answer);
        // Has to be in place before the request runs, and is new for each case so that a line from
        // an earlier one cannot count.
        LogCapture log;
        const auto delegate = runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"));
        EXPECT_EQ(delegate->completions, c.completes ? 1 : 0);
        EXPECT_EQ(delegate->failures, c.completes ? 0 : 1);
        if (c.completes) {
            EXPECT_TRUE(delegate->lyrics.startsWith(QStringLiteral("No matter how hard I try")));
        }
        // Compared for equality, so the line must also be absent where a result node was found.
        EXPECT_EQ(log.anyContains(QStringLiteral("ERROR -- No nodes for GetLyricResult in XML: ")), c.logsMissingResult);
    }
}

TEST(PWLyricsDownloader, LogsAtMostAPageOfALargeAnswerWithoutAResult)
{
    // The body holds 4 MiB of filler, while the single line logged for it must stay below 4096
    // characters.
    const QByteArray page = "<html><body>" + QByteArray(4 * 1024 * 1024, 'x') + "</body></html>";
    const auto answer = PWLyricsDownloader::parseAnswer(page, QStringLiteral("Cher"), QStringLiteral("Believe"));
    EXPECT_FALSE(answer.matched);
    ASSERT_EQ(answer.logLines.size(), 1);
    EXPECT_LT(answer.logLines.first().size(), 4096);
}

TEST(PWLyricsDownloader, ConnectionFailuresReachTheDelegateAfterTheStarterReturned)
{
    {
        SCOPED_TRACE("refused port");
        WebServiceFixture fixture;
        fixture.settings.set(settings::ChartLyricsBaseURL, refusedBaseURL());
        LogCapture log;
        const auto delegate = runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"));
        EXPECT_EQ(delegate->failures, 1);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Connection failed! Error - ")));
        // The log line closes with the operation and the artist, which tells failed requests
        // apart.
        EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral(" SearchLyricDirect Cher")));
    }
    {
        SCOPED_TRACE("no connection can be made");
        WebServiceFixture fixture;
        // With a file address the failure is still reported through the delegate, but nothing is
        // logged, unlike the refused port above.
        fixture.settings.set(settings::ChartLyricsBaseURL, QStringLiteral("file:///tmp/"));
        LogCapture log;
        const auto delegate = runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"));
        EXPECT_EQ(delegate->failures, 1);
        EXPECT_TRUE(log.lines().isEmpty());
    }
    {
        SCOPED_TRACE("a delegate that does not hear failures");
        WebServiceFixture fixture;
        fixture.settings.set(settings::ChartLyricsBaseURL, refusedBaseURL());
        const auto delegate = runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"), true, false);
        EXPECT_EQ(delegate->failures + delegate->completions, 0);
    }
    {
        SCOPED_TRACE("a delegate that does not hear completions");
        WebServiceFixture fixture;
        fixture.server.setRoute(kLyricsPath, FixtureHttpResponse::ok(webFixture(QStringLiteral("lyrics_found.xml"))));
        // The answer matches, so a completion is due; with nobody to hear it, it must not turn
        // into a failure.
        const auto delegate = runLyrics(QStringLiteral("Cher"), QStringLiteral("Believe"), false, true);
        EXPECT_EQ(delegate->failures + delegate->completions, 0);
    }
}
