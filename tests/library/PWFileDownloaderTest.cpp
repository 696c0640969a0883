/*
 * Drives PWFileDownloader through real transfers from an in-process HTTP server and through
 * response and data events handed to it directly, and checks what its delegate hears, what lands
 * in the received file and when the connection is let go. The usual path is to set a route, build
 * a record pointing at it, start the download with a RecordingDelegate, then spin the Qt event
 * loop until the delegate has an ending or a condition holds. Callbacks arrive only while that
 * loop runs, so state set right after the start is in place before them. The progress counter and
 * the log sink are shared beyond one download, so the fixture restores the one and clears the
 * other after each test.
 */
#include "PWFileDownloader.h"

#include "AudioFixtures.h"
#include "FixtureHttpServer.h"
#include "Log.h"
#include "PWFileDownloaderDelegate.h"
#include "PostedEventProbe.h"
#include "RecordKeys.h"
#include "URLFetch.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;
using tunelo::test::bareMpegFrames;

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// proves something only when the expected content is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Generous: only a broken transfer ever waits this long.
constexpr int kWaitMs = 20000;

// Writes down the callbacks it implements; `implemented` says which.
class RecordingDelegate : public PWFileDownloaderDelegate {
public:
    // These flags only feed the implements... answers. The callbacks below record without looking
    // at them, so a call made in spite of a false flag still shows up in `events`.
    bool gotLength = true, progress = true, completed = true, failed = true;
    QStringList events;
    // Starts at -2 because -1 is a real value here: it is what a download reports when the server
    // announces no length.
    qint64 lengthAtResponse = -2;
    qsizetype bufferAtResponse = -1;
    QList<qint64> reportedLengths;
    QByteArray completedData;
    std::optional<URLError> error;
    // Starts at -2 so that "never failed" differs from -1, the uid a download has before anyone
    // sets one.
    int uidAtFailure = -2;
    std::function<void(PWFileDownloader *)> onProgress;

    // Becomes true only through the last two callbacks. With the flag for the expected ending
    // switched off it would stay false, so such tests wait for the download's connection to become
    // null instead.
    bool ended() const { return events.contains(QStringLiteral("completed")) || events.contains(QStringLiteral("failed")); }

    bool implementsDownloadGotExpectedContentLength() const override { return gotLength; }
    void downloadGotExpectedContentLength(PWFileDownloader *download) override
    {
        events << QStringLiteral("length");
        lengthAtResponse = download->expectedContentLength();
        // Measured inside the callback, before later chunks can add to the file. QFileInfo::size()
        // is 0 for a missing file too, so a 0 here means no bytes are held, not that the file
        // exists.
        bufferAtResponse = QFileInfo(download->receivedFilePath()).size();
    }
    bool implementsDownloadReceivedContentLength() const override { return progress; }
    void downloadReceivedContentLength(PWFileDownloader *download) override
    {
        events << QStringLiteral("progress");
        reportedLengths << download->contentLength();
        if (onProgress)
            onProgress(download);
    }
    bool implementsDownloadCompletedForRequest() const override { return completed; }
    void downloadCompletedForRequest(PWFileDownloader *download) override
    {
        events << QStringLiteral("completed");
        // Read during the callback, which shows that the whole song is already readable from the
        // file at the moment completion is announced.
        completedData = readFile(download->receivedFilePath());
    }
    bool implementsDownloadFailedForRequest() const override { return failed; }
    void downloadFailedForRequest(PWFileDownloader *download, const URLError &e) override
    {
        events << QStringLiteral("failed");
        error = e;
        uidAtFailure = download->uid();
    }
};

// The smallest record the tests need for a fetch. ID and Name are the same for each call; only
// Location differs, so nothing here tells two downloads apart by their ID.
DictionaryPtr songAt(const QUrl &url)
{
    return Dictionary::create({{key::ID, QStringLiteral("0123456789abcdef")},
                               {key::Name, QStringLiteral("Song")},
                               {key::Location, url.toString()}});
}

// Gives each test its own server and log list. The tests declare their delegate before the
// download that holds a plain pointer to it, so that the local handle to the download is destroyed
// first; keep that order when adding one.
class PWFileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        // Empties the response cache so that an answer kept from earlier cannot stand in for what
        // this test's routes send.
        URLConnection::removeAllCachedResponses();
        // The sink captures this fixture, so it must be removed again before the fixture is
        // destroyed; TearDown does that.
        setLogSink([this](const QString &line) { logged << line; });
        // The counter outlives a single test, and one test below overwrites it. Saving it here
        // keeps that from shifting the progress reports of later tests.
        savedCounter = PWFileDownloader::sharedProgressCounter();
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        PWFileDownloader::setSharedProgressCounter(savedCounter);
    }

    // A download whose connection is stopped at once, so that a test can hand it events itself,
    // beginning with the server's answer.
    std::shared_ptr<PWFileDownloader> detached(RecordingDelegate *delegate)
    {
        server.setRoute(QStringLiteral("/idle.mp3"), FixtureHttpResponse::ok("x").withStallAfter(0));
        auto download = PWFileDownloader::initWithDict(songAt(server.url(QStringLiteral("/idle.mp3"))), delegate);
        // Must come before the response below: with the real connection stopped, the chunks a test
        // passes in are the only ones counted.
        download->connection()->cancel();
        URLResponse response;
        response.statusCode = 200;
        // 1 << 20 is 1048576 bytes, far more than the few thousand a test hands in, so the chunks
        // never add up to the announced length.
        response.expectedContentLength = 1 << 20;
        response.mimeType = QStringLiteral("audio/mpeg");
        download->connectionDidReceiveResponse(nullptr, response);
        return download;
    }

    FixtureHttpServer server;
    QStringList logged;
    int savedCounter = 0;
};

} // namespace

TEST_F(PWFileDownloaderTest, FetchesTheSongIntoAFileAndLetsGoOfTheConnection)
{
    const QByteArray song = bareMpegFrames(300 * 1024);
    // At 2 MiB per second the 300 KiB take about 0.15 seconds, so the song is spread over time
    // instead of being sent in one go.
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(song, "audio/mpeg").withThrottle(2 * 1024 * 1024));
    RecordingDelegate delegate;
    const DictionaryPtr record = songAt(server.url(QStringLiteral("/song.mp3")));
    auto download = PWFileDownloader::initWithDict(record, &delegate);
    EXPECT_EQ(download->uid(), -1);
    EXPECT_EQ(download->fileDict(), record) << "the very record";
    ASSERT_TRUE(download->connection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.ended(); }, kWaitMs));

    EXPECT_EQ(delegate.events.first(), QStringLiteral("length"));
    EXPECT_EQ(delegate.events.last(), QStringLiteral("completed"));
    EXPECT_EQ(delegate.lengthAtResponse, song.size());
    EXPECT_EQ(delegate.bufferAtResponse, 0);
    EXPECT_EQ(delegate.completedData, song);
    EXPECT_EQ(download->contentLength(), song.size());
    EXPECT_FALSE(download->connection());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, QByteArray("GET"));
}

// Covers both endings: a success whose delegate takes only failures, and a refusal whose delegate
// takes only completions. In each case the list of events has to stay empty.
TEST_F(PWFileDownloaderTest, ADelegateHearsOnlyTheCallbacksItImplements)
{
    const QByteArray song = bareMpegFrames(4096);
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(song));
    server.setRoute(QStringLiteral("/missing.mp3"), FixtureHttpResponse::error(404));

    RecordingDelegate onlyFailure;
    onlyFailure.gotLength = onlyFailure.progress = onlyFailure.completed = false;
    auto quiet = PWFileDownloader::initWithDict(songAt(server.url(QStringLiteral("/song.mp3"))), &onlyFailure);
    // The delegate cannot signal the end here because completion is switched off, so the released
    // connection is the sign that the transfer is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !quiet->connection(); }, kWaitMs));
    EXPECT_TRUE(onlyFailure.events.isEmpty());
    EXPECT_EQ(readFile(quiet->receivedFilePath()), song) << "the download itself goes on as usual";

    RecordingDelegate onlySuccess;
    onlySuccess.failed = false;
    auto refused = PWFileDownloader::initWithDict(songAt(server.url(QStringLiteral("/missing.mp3"))), &onlySuccess);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused->connection(); }, kWaitMs));
    EXPECT_TRUE(onlySuccess.events.isEmpty());
}

// The counter is shared by every download: the report goes to whichever chunk finds it at 200.
TEST_F(PWFileDownloaderTest, OneProgressReportPer201ChunksOverAllDownloads)
{
    RecordingDelegate first, second;
    auto a = detached(&first);
    auto b = detached(&second);
    const QByteArray chunk(10, 'c');

    // From a fresh start, 200 chunks say nothing; the 201st reports.
    PWFileDownloader::setSharedProgressCounter(0);
    for (int i = 0; i < 200; ++i)
        a->connectionDidReceiveData(nullptr, chunk);
    EXPECT_TRUE(first.reportedLengths.isEmpty()) << "a short download completes without a report";
    a->connectionDidReceiveData(nullptr, chunk);
    // 201 chunks of 10 bytes make 2010. The reporting chunk is included, so contentLength is
    // raised before the delegate is called.
    EXPECT_EQ(first.reportedLengths, QList<qint64>{2010}) << "with contentLength already current";
    EXPECT_EQ(PWFileDownloader::sharedProgressCounter(), 0) << "back to 0 after 200";

    // Two downloads taking turns: the count runs over both.
    PWFileDownloader::setSharedProgressCounter(198);
    b->connectionDidReceiveData(nullptr, chunk); // 198
    a->connectionDidReceiveData(nullptr, chunk); // 199
    b->connectionDidReceiveData(nullptr, chunk); // 200: b reports
    a->connectionDidReceiveData(nullptr, chunk); // 0
    EXPECT_EQ(first.reportedLengths.size(), 1);
    // b has had two chunks by its report, so it says 20: the count of chunks is shared, but the
    // byte totals stay separate for each download.
    EXPECT_EQ(second.reportedLengths, QList<qint64>{20});
    for (int i = 0; i < 199; ++i) // 1 to 199
        b->connectionDidReceiveData(nullptr, chunk);
    EXPECT_EQ(first.reportedLengths.size(), 1);
    a->connectionDidReceiveData(nullptr, chunk); // 200: a reports
    EXPECT_EQ(first.reportedLengths.size(), 2);
    // After its 2010 bytes, a took three more chunks, at counts 199, 0 and 200, which gives 2040.
    EXPECT_EQ(first.reportedLengths.last(), 2040);
    EXPECT_EQ(second.reportedLengths.size(), 1);
}

// The helper has already delivered one response, announcing 1048576 bytes, and five bytes follow
// it. The second response must replace the length and discard those bytes, so the checks read the
// values recorded at the later callback.
TEST_F(PWFileDownloaderTest, ANewResponseStartsTheBufferAfresh)
{
    RecordingDelegate delegate;
    auto download = detached(&delegate);
    download->connectionDidReceiveData(nullptr, "stale");
    URLResponse response;
    response.statusCode = 200;
    response.expectedContentLength = -1;
    download->connectionDidReceiveResponse(nullptr, response);
    EXPECT_EQ(delegate.bufferAtResponse, 0);
    EXPECT_EQ(delegate.lengthAtResponse, -1) << "no length announced";
    EXPECT_EQ(download->contentLength(), 0);
}

// Whatever is not the whole song ends as a failure that says why, and nothing of it is kept.
TEST_F(PWFileDownloaderTest, FailuresReachTheDelegateWithTheirReason)
{
    QString fixtureError;
    const std::optional<QByteArray> tagged = test::audioFixture(QStringLiteral("cbr.mp3"), &fixtureError);
    ASSERT_TRUE(tagged) << fixtureError.toStdString();
    const QByteArray song = bareMpegFrames(64 * 1024);
    constexpr qint64 kEndless = 1024 * 1024 * 1024;
    // An error page that would never end: the transfer must not wait for it.
    FixtureHttpResponse endlessPage = FixtureHttpResponse::generated(kEndless, "<html><body>", "x", "text/html");
    endlessPage.status = 404;
    server.setRoute(QStringLiteral("/missing.mp3"), endlessPage);
    server.setRoute(QStringLiteral("/broken.mp3"), FixtureHttpResponse::ok(song).withResetAfter(1000));
    server.setRoute(QStringLiteral("/moved.mp3"), FixtureHttpResponse::error(500));
    // A network's sign-in page, answered for every address.
    server.setRoute(QStringLiteral("/portal.mp3"),
                    FixtureHttpResponse::ok("<html><body>Please sign in</body></html>", "text/html; charset=utf-8"));
    server.setRoute(QStringLiteral("/text.mp3"), FixtureHttpResponse::generated(kEndless, {}, "x", "audio/mpeg"));
    server.setRoute(QStringLiteral("/tiny.mp3"), FixtureHttpResponse::ok("hello", "audio/mpeg"));
    // The file's own Info frame tells its length; the server tells none and closes early.
    server.setRoute(QStringLiteral("/cut.mp3"),
                    FixtureHttpResponse::ok(tagged->left(tagged->size() * 2 / 5), "audio/mpeg").withoutContentLength());

    // One refused download: its route, a piece of text the error must contain, and whether the
    // length callback comes first. That callback is heard when status and type pass and only the
    // body gives the song away; a bad status or a web page is refused before it.
    struct Case {
        const char *path;
        const char *inDescription;
        bool hearsLength;
    };
    const Case cases[] = {
        {"/missing.mp3", "404", false},
        {"/moved.mp3", "500", false},
        {"/broken.mp3", "did not arrive whole: 1000 of its 65536 bytes", true},
        {"/portal.mp3", "a web page instead of the song", false},
        {"/text.mp3", "is not audio", true},
        {"/tiny.mp3", "is not audio", true},
        {"/cut.mp3", "did not arrive whole", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The log check below compares the whole filtered list, so lines from the case before must
        // go. It also means that a failure logged twice would not pass.
        logged.clear();
        RecordingDelegate delegate;
        const QUrl url = server.url(QString::fromLatin1(c.path));
        auto download = PWFileDownloader::initWithDict(songAt(url), &delegate);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.ended(); }, kWaitMs));
        ASSERT_TRUE(delegate.error);
        EXPECT_EQ(delegate.events.last(), QStringLiteral("failed"));
        EXPECT_FALSE(delegate.events.contains(QStringLiteral("completed")));
        EXPECT_EQ(delegate.events.contains(QStringLiteral("length")), c.hearsLength)
            << "an error page is not the beginning of a song";
        // Failures of a transfer that began carry a code other than 0; 0 is what the test below
        // expects when no connection could be made at all.
        EXPECT_NE(delegate.error->code, 0);
        EXPECT_TRUE(delegate.error->localizedDescription.contains(QString::fromLatin1(c.inDescription)))
            << delegate.error->localizedDescription.toStdString();
        EXPECT_FALSE(download->connection());
        // (The stream parser may have said what it could not read, too.)
        EXPECT_EQ(logged.filter(QStringLiteral("Connection failed!")),
                  QStringList{QStringLiteral("Connection failed! Error - %1 %2")
                                  .arg(delegate.error->localizedDescription, url.toString())});
        // The server notices the closed socket only when its own events are handled, so this waits
        // rather than looking once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs))
            << "the transfer ends with the refusal";
    }
}

// The failure is delivered from the event loop and not from within initWithDict, which gives the
// caller time to keep the handle and set a uid. The three locations are an empty one, a file
// address and text that is no address.
TEST_F(PWFileDownloaderTest, NoConnectionIsReportedOnlyAfterTheStartHasReturned)
{
    for (const QString &location : {QString(), QStringLiteral("file:///tmp/song.mp3"), QStringLiteral("not an address")}) {
        SCOPED_TRACE(location.toStdString());
        RecordingDelegate delegate;
        auto record = Dictionary::create({{key::ID, QStringLiteral("x")}, {key::Location, location}});
        auto download = PWFileDownloader::initWithDict(record, &delegate);
        EXPECT_TRUE(delegate.events.isEmpty());
        EXPECT_FALSE(download->connection());
        // Set between the start and the first turn of the event loop. If the failure were reported
        // during the start, uidAtFailure would be -1.
        download->setUid(77);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.ended(); }, kWaitMs));
        ASSERT_TRUE(delegate.error);
        EXPECT_EQ(delegate.error->code, 0);
        EXPECT_EQ(delegate.error->localizedDescription, QStringLiteral("Could not establish a connection"));
        EXPECT_EQ(delegate.uidAtFailure, 77) << "the caller's uid is already set";
    }
    // Unlike the failures of a running transfer, these leave no line in the log.
    EXPECT_TRUE(logged.isEmpty());

    // A download let go of before the report hears nothing.
    RecordingDelegate forgotten;
    // This record has no Location at all, and the only local handle is dropped before the event
    // loop has run.
    PWFileDownloader::initWithDict(Dictionary::create({{key::ID, QStringLiteral("y")}}), &forgotten).reset();
    QObject later;
    // Qt handles posted events of equal priority in the order they were posted, so once one posted
    // now has been handled, an earlier report would have been delivered too. This avoids waiting
    // for a fixed time.
    ASSERT_TRUE(test::postedEventIsHandled(&later)) << "the report's turn has come";
    EXPECT_TRUE(forgotten.events.isEmpty());
}

// A cancel is neither a completion nor a failure: the delegate hears nothing after it, and the
// count stays at what had arrived.
TEST_F(PWFileDownloaderTest, CancellingTheConnectionStopsTheDownloadForGood)
{
    const QByteArray song = FixtureHttpServer::garbage(256 * 1024);
    server.setRoute(QStringLiteral("/song.mp3"), FixtureHttpResponse::ok(song).withStallAfter(1000));
    RecordingDelegate delegate;
    auto download = PWFileDownloader::initWithDict(songAt(server.url(QStringLiteral("/song.mp3"))), &delegate);
    // The server stalls after 1000 bytes, so reaching that number means the download is held in
    // the middle of the song, with the connection still open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->contentLength() >= 1000; }, kWaitMs));
    download->connection()->cancel();
    EXPECT_TRUE(server.waitForOpenConnections(0));
    // Lets the server send the remaining bytes if it still had anyone to send them to. The short
    // wait then gives a late event the chance to appear; contentLength staying at 1000 shows that
    // none was counted.
    server.releaseStalls();
    QTest::qWait(100);
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("length")});
    EXPECT_EQ(download->contentLength(), 1000);
}

// A server that sends a byte every second is never silent: a web-service answer still ends at
// the deadline for the whole answer, while a song that comes slowly but steadily, and takes
// longer than that deadline, is not cut.
TEST_F(PWFileDownloaderTest, ASteadySongOutlastsTheDeadlineThatEndsATricklingAnswer)
{
    const URLAnswerBounds answerBounds = urlAnswerBounds(URLAnswerKind::WebServiceAnswer);
    ASSERT_GT(answerBounds.deadlineInterval, 0);
    const qint64 deadlineMs = qint64(answerBounds.deadlineInterval * 1000);
    // At one byte per second, the checks below fit a deadline longer than 10 and shorter than 40
    // seconds: more than 10 bytes must have come, but not all 40.
    server.setRoute(QStringLiteral("/trickle.xml"),
                    FixtureHttpResponse::ok(QByteArray(40, ' '), "text/xml").withThrottle(1)); // 40 s
    // Sized from the deadline so that the song lasts about six seconds longer at 64 bytes per
    // second. A deadline of 30 seconds, for example, would give 64 * 36 = 2304 bytes, or 36
    // seconds.
    const QByteArray song = bareMpegFrames(64 * (deadlineMs / 1000 + 6), '\x31');
    server.setRoute(QStringLiteral("/steady.mp3"), FixtureHttpResponse::ok(song, "audio/mpeg").withThrottle(64));

    RecordingDelegate delegate;
    auto download = PWFileDownloader::initWithDict(songAt(server.url(QStringLiteral("/steady.mp3"))), &delegate);
    QElapsedTimer clock;
    // Started before the fetch, so the time measured for the answer covers its whole deadline. The
    // song began slightly earlier, which its six spare seconds outweigh.
    clock.start();
    // The answer and the song arrive side by side; the deadline ends the one, not the other.
    std::optional<URLFetch::Result> answer;
    const auto fetch = URLFetch::start(URLRequest(server.url(QStringLiteral("/trickle.xml")), URLAnswerKind::WebServiceAnswer),
                                       [&](const URLFetch::Result &result) { answer = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 3 * int(deadlineMs)));
    const qint64 answerEnded = clock.elapsed();
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error->code, URLErrorTimedOut);
    EXPECT_GE(answerEnded, deadlineMs);
    EXPECT_GT(answer->data.size(), 10) << "bytes kept coming: no silence";
    EXPECT_LT(answer->data.size(), 40);
    EXPECT_FALSE(delegate.ended()) << "the song is still coming";

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.ended(); }, 3 * int(deadlineMs)));
    EXPECT_EQ(delegate.events.last(), QStringLiteral("completed"))
        << delegate.error.value_or(URLError{}).localizedDescription.toStdString();
    // Without this, a song that arrived quickly would pass too, and would show nothing about
    // outlasting the deadline.
    EXPECT_GT(clock.elapsed(), deadlineMs);
    EXPECT_EQ(delegate.completedData, song);
}
