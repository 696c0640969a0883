/*
 * Uploads playlists to a fixture HTTP server and checks the form that is posted, the artist list
 * inside it and how the service's answer reaches the delegate. The fixture class points the
 * sharing service's base address in the user defaults at its own server, and its upload() starts a
 * request and turns the event loop until the delegate has heard. Defaults and log sink are shared
 * by the whole process, so they are put back after each test. An upload lives only as long as its
 * owner holds it, and its delegate has to outlive it.
 */
#include "PWPlaylistUploader.h"

#include "Array.h"
#include "FixtureHttpServer.h"
#include "KeyedArchive.h"
#include "Log.h"
#include "PWPlaylistUploaderDelegate.h"
#include "RecordKeys.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace tunelo;
using tunelo::test::FixtureHttpResponse;
using tunelo::test::FixtureHttpServer;

namespace {

// An upper bound in milliseconds: each wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;
const QString kWantsPublicShare = QStringLiteral("WantsPublicShare");
const QString kAddPlaylist = QStringLiteral("/playlists/addplaylist.php");

// Keeps the text of each callback in an optional, because a call with an empty text has to differ
// from no call: an empty answer from the service fails with an empty error.
class RecordingDelegate : public PWPlaylistUploaderDelegate {
public:
    // What the delegate claims to implement, not what has happened.
    bool completed = true, failed = true;
    std::optional<QString> result, error;
    PWPlaylistUploader *sender = nullptr;

    // Stays false if the outcome is one the delegate does not implement. A test of that case waits
    // for the uploader to stop running instead.
    bool ended() const { return result || error; }

    bool implementsUploadCompletedWithResult() const override { return completed; }
    void uploadCompletedWithResult(const QString &text, PWPlaylistUploader *request) override
    {
        result = text;
        sender = request;
    }
    bool implementsUploadFailedWithError() const override { return failed; }
    void uploadFailedWithError(const QString &text, PWPlaylistUploader *request) override
    {
        error = text;
        sender = request;
    }
};

// The id follows from the artist, "id-Abba" for "Abba", so tracks of different artists differ in
// both fields.
DictionaryPtr track(const QString &artist)
{
    return Dictionary::create({{key::ID, QString(QStringLiteral("id-") + artist)}, {key::Artist, artist}});
}

ArrayPtr tracksBy(std::initializer_list<const char *> artists)
{
    auto tracks = Array::create();
    for (const char *artist : artists)
        tracks->append(track(QString::fromUtf8(artist)));
    return tracks;
}

// The form's fields in order, values as sent.
QList<QPair<QByteArray, QByteArray>> fields(const QByteArray &body)
{
    // A list of pairs and not a map, because "description" occurs twice in the form and the order
    // is checked.
    QList<QPair<QByteArray, QByteArray>> out;
    for (const QByteArray &field : body.split('&')) {
        // The first "=" ends the name. Values are still percent-encoded here, so an "=" inside one
        // shows as %3D.
        const qsizetype equals = field.indexOf('=');
        out.append({field.left(equals), field.mid(equals + 1)});
    }
    return out;
}

class PWPlaylistUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        UserDefaults::standard().setString(settings::SharingServiceBaseURL, server.url(QStringLiteral("/")).toString());
        // Private unless a test says otherwise, which the form sends as hidden=1.
        UserDefaults::standard().setBool(kWantsPublicShare, false);
        server.setRoute(kAddPlaylist, FixtureHttpResponse::ok("OK 17 Mix", "text/plain"));
        setLogSink([this](const QString &line) { logged << line; });
    }
    void TearDown() override
    {
        // The sink writes to this fixture's `logged`, so it must not stay installed once the
        // fixture is destroyed.
        setLogSink(nullptr);
        UserDefaults::standard().removeObjectForKey(settings::SharingServiceBaseURL);
        UserDefaults::standard().removeObjectForKey(kWantsPublicShare);
    }

    // Uploads the record and answers what the service received.
    std::optional<test::FixtureHttpRequest> upload(const DictionaryPtr &record, RecordingDelegate &delegate)
    {
        // Forgets earlier requests, so that the first one found below belongs to this upload.
        server.clearRequests();
        // Held until the function returns: without an owner the upload would end before it was
        // sent.
        auto uploader = PWPlaylistUploader::initWithDict(record, &delegate);
        EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.ended(); }, kWaitMs));
        if (server.requests().isEmpty())
            return std::nullopt;
        return server.requests().first();
    }


    FixtureHttpServer server;
    QStringList logged;
};

} // namespace

TEST_F(PWPlaylistUploaderTest, PostsTheFormWithEachValueEncodedAndTheServicesMarksKept)
{
    // The values hold the form's own separators, "&", "=" and "+", which would split or change the
    // fields if sent as they are.
    const DictionaryPtr record = Dictionary::create({
        {key::Username, QStringLiteral("Mia & Co")},
        {key::Name, QStringLiteral("Rock=Roll+")},
        {key::Description, QStringLiteral("Me & you")},
        {key::ID, 42},
        {key::Tags, QStringLiteral("a&b,c d")},
        {key::Tracks, tracksBy({"Zeze Zuzo", "Zuzo", "", "Abba", "abba", "B", "C", "D", "E"})},
    });
    RecordingDelegate delegate;
    const auto sent = upload(record, delegate);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, QByteArray("POST"));
    EXPECT_EQ(sent->target, kAddPlaylist.toUtf8());
    EXPECT_EQ(sent->header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

    const auto form = fields(sent->body);
    // Asserted first, because the expected list below reads form[4].
    ASSERT_EQ(form.size(), 8) << sent->body.toStdString();
    // The data field is compared with itself here and checked on its own below. In the tags and
    // the second description "&" first turns into the mark "^AMP;" and is then percent-encoded, so
    // "a&b,c d" goes out as "a%5EAMP%3Bb%2Cc+d"; the first description sends it simply as %26.
    const QList<QPair<QByteArray, QByteArray>> expected = {
        {"user", "Mia+%26+Co"},
        {"name", "Rock%3DRoll%2B"},
        {"description", "Me+%26+you"},
        {"hidden", "1"},
        {"data", form[4].second},
        {"id", "42"},
        {"tags", "a%5EAMP%3Bb%2Cc+d"},
        // "Me ^AMP; you^1;" and the artists: "Zuzo" is already in "Zeze Zuzo, ", "abba" in
        // "Abba, ", and "E" would be the sixth.
        {"description", "Me+%5EAMP%3B+you%5E1%3BZeze+Zuzo%2C+Abba%2C+B%2C+C%2C+D"},
    };
    EXPECT_EQ(form, expected);

    // The data is the whole record as a keyed archive in Base64, its "+", "/" and "=" escaped
    // so that the service reads them back.
    const QByteArray data = form[4].second;
    EXPECT_FALSE(data.contains('+') || data.contains('/') || data.contains('='));
    // Undone in the reverse order of sending: percent escapes first, then Base64, then the
    // archive.
    const QByteArray archive = QByteArray::fromBase64(QByteArray::fromPercentEncoding(data));
    const std::optional<Value> root = KeyedArchive::unarchiveObjectWithData(archive);
    ASSERT_TRUE(root && root->isDictionary());
    // Equality with the whole record shows that the tracks, which have no form field of their own,
    // arrive complete.
    EXPECT_EQ(*root->toDictionary(), *record);
}

TEST_F(PWPlaylistUploaderTest, OptionalFieldsFollowTheRecord)
{
    UserDefaults::standard().setBool(kWantsPublicShare, true);
    // Has no description, id or tags. The description is still sent, empty, while the other two
    // fields are left out.
    const DictionaryPtr record = Dictionary::create({
        {key::Username, QStringLiteral("mia")},
        {key::Name, QStringLiteral("Mix")},
        {key::Tracks, tracksBy({"One", "Two"})},
    });
    RecordingDelegate delegate;
    const auto sent = upload(record, delegate);
    ASSERT_TRUE(sent);
    QByteArrayList names;
    for (const auto &[name, value] : fields(sent->body))
        names << name;
    EXPECT_EQ(names, (QByteArrayList{"user", "name", "description", "hidden", "data", "description"}))
        << "no id, no tags";
    const auto form = fields(sent->body);
    EXPECT_EQ(form[2].second, QByteArray());
    EXPECT_EQ(form[3].second, QByteArray("0")) << "a public share";
    // Decoded, "^1;One, Two": with no description the text begins at the mark, and the artists
    // follow it.
    EXPECT_EQ(form[5].second, QByteArray("%5E1%3BOne%2C+Two"));

    // A missing id reads as 0, a number as itself, and the string "43" as 43.
    for (const auto &[id, uid] : {std::pair<Value, int>{Value(), 0}, {Value(42), 42}, {Value(QStringLiteral("43")), 43}}) {
        if (id.isNull())
            record->remove(key::ID);
        else
            record->set(key::ID, id);
        // Declared before the uploader, and so destroyed after it.
        RecordingDelegate each;
        auto uploader = PWPlaylistUploader::initWithDict(record, &each);
        // Known as soon as the uploader is made, before the service has answered.
        EXPECT_EQ(uploader->uid(), uid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return each.ended(); }, kWaitMs)); // before `each` goes
    }
}

TEST_F(PWPlaylistUploaderTest, TheArtistListTakesFiveNamesNotAlreadyInIt)
{
    struct Case {
        std::initializer_list<const char *> artists;
        const char *list;
    };
    // A name is left out if it, with the ", " that follows it, already occurs in the list so far,
    // whatever its case. "Zuzo, " occurs in "Zeze Zuzo, " and is skipped. Blank names are passed
    // over and take none of the five places.
    const Case cases[] = {
        {{}, ""},
        {{"", ""}, ""},
        {{"A", "A", "a"}, "A"},
        {{"A", "B", "C", "D", "E", "F", "G"}, "A, B, C, D, E"},
        {{"A", "A", "B", "b", "C", "D", "E", "F"}, "A, B, C, D, E"},
        {{"Zeze Zuzo", "Zuzo", "Zoze"}, "Zeze Zuzo, Zoze"},
        // Containment, not equality: "Zuzo, " first leaves room for "Zeze Zuzo".
        {{"Zuzo", "Zeze Zuzo"}, "Zuzo, Zeze Zuzo"},
    };
    for (const Case &c : cases) {
        auto tracks = Array::create();
        for (const char *artist : c.artists)
            tracks->append(track(QString::fromUtf8(artist)));
        const DictionaryPtr record = Dictionary::create({{key::Tracks, tracks}});
        EXPECT_EQ(PWPlaylistUploader::artistList(*record), QString::fromUtf8(c.list));
    }
}

// Success needs a text that begins with "OK" in capitals; any other answer is passed on whole as
// the error. An answer that cannot be read in its encoding counts as empty text, so "OK" followed
// by two stray bytes fails.
TEST_F(PWPlaylistUploaderTest, TheAnswerDecidesBetweenSuccessAndFailure)
{
    struct Case {
        QByteArray answer;
        std::optional<QString> result, error;
        QByteArray contentType = "text/plain";
    };
    const Case cases[] = {
        {"OK 17 My Mix", QStringLiteral("OK 17 My Mix"), std::nullopt},
        {"OK", QStringLiteral("OK"), std::nullopt},
        {"ERROR Unknown user", std::nullopt, QStringLiteral("ERROR Unknown user")},
        {"ok 17 My Mix", std::nullopt, QStringLiteral("ok 17 My Mix")},
        {"", std::nullopt, QString()},
        {"OK \xff\xfe", std::nullopt, QString()},
        // Read in the encoding the service names.
        {"OK 18 Caf\xe9 Mix", QString::fromUtf8("OK 18 Café Mix"), std::nullopt, "text/plain; charset=windows-1252"},
        {"ERROR Ung\xfcltig", std::nullopt, QString::fromUtf8("ERROR Ungültig"), "text/plain; charset=ISO-8859-15"},
    };
    const DictionaryPtr record = Dictionary::create({{key::Username, QStringLiteral("mia")}, {key::Name, QStringLiteral("Mix")}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        server.setRoute(kAddPlaylist, FixtureHttpResponse::ok(c.answer, c.contentType));
        RecordingDelegate delegate;
        upload(record, delegate);
        EXPECT_EQ(delegate.result, c.result);
        EXPECT_EQ(delegate.error, c.error);
    }
    // A refusal is still an answer: only a failed connection writes to the log.
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(PWPlaylistUploaderTest, ADelegateHearsOnlyWhatItImplementsAndTheUploadEndsWithItsOwner)
{
    const DictionaryPtr record = Dictionary::create({{key::Username, QStringLiteral("mia")}});
    RecordingDelegate onlyFailure;
    onlyFailure.completed = false;
    const auto accepted = PWPlaylistUploader::initWithDict(record, &onlyFailure);
    // Waits for the end of the request, since this delegate will hear nothing. The accepted upload
    // must not be passed to the failure callback instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accepted->isRunning(); }, kWaitMs));
    EXPECT_FALSE(onlyFailure.ended());

    // Does not begin with "OK", so the upload fails, which the next delegate does not implement.
    server.setRoute(kAddPlaylist, FixtureHttpResponse::ok("NO"));
    RecordingDelegate onlySuccess;
    onlySuccess.failed = false;
    const auto refused = PWPlaylistUploader::initWithDict(record, &onlySuccess);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused->isRunning(); }, kWaitMs));
    EXPECT_FALSE(onlySuccess.ended());

    // Let go of at once, the upload ends there: nothing is sent and nobody hears of it, while
    // one started after it and held by its owner answers.
    const qsizetype sentBefore = server.requestCount();
    RecordingDelegate dropped;
    // The returned pointer is a temporary and dies with this statement, taking the upload with it.
    const std::weak_ptr<PWPlaylistUploader> gone = PWPlaylistUploader::initWithDict(record, &dropped);
    EXPECT_TRUE(gone.expired());
    RecordingDelegate both;
    // Started later and awaited to its end, this upload gives the dropped one time to show itself
    // if it were still alive.
    const auto held = PWPlaylistUploader::initWithDict(record, &both);
    ASSERT_TRUE(QTest::qWaitFor([&] { return both.ended(); }, kWaitMs));
    EXPECT_EQ(both.error, QStringLiteral("NO"));
    EXPECT_EQ(both.sender, held.get());
    EXPECT_FALSE(dropped.ended());
    // One more request and not two: the dropped upload never reached the server.
    EXPECT_EQ(server.requestCount(), sentBefore + 1);
}

TEST_F(PWPlaylistUploaderTest, FailuresAreToldAsCouldNotConnect)
{
    const DictionaryPtr record = Dictionary::create({{key::Username, QStringLiteral("mia")}});

    // The answer breaks off after 10 of its 4000 bytes, so the failure comes in the middle of the
    // body.
    server.setRoute(kAddPlaylist, FixtureHttpResponse::ok(QByteArray(4000, 'x')).withResetAfter(10));
    RecordingDelegate broken;
    upload(record, broken);
    EXPECT_EQ(broken.error, QStringLiteral("Could not connect to server"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("Connection failed! Error - The network connection was lost.")))
        << logged.first().toStdString();

    // No address to connect to: told only after the start has returned, and not logged.
    logged.clear();
    UserDefaults::standard().setString(settings::SharingServiceBaseURL, QStringLiteral("no address"));
    RecordingDelegate unreachable;
    // Held by the test, so that the upload lives until it reports and its address can be compared
    // with the sender.
    auto uploader = PWPlaylistUploader::initWithDict(record, &unreachable);
    EXPECT_FALSE(unreachable.ended());
    ASSERT_TRUE(QTest::qWaitFor([&] { return unreachable.ended(); }, kWaitMs));
    EXPECT_EQ(unreachable.error, QStringLiteral("Could not connect to server"));
    EXPECT_EQ(unreachable.sender, uploader.get());
    EXPECT_TRUE(logged.isEmpty());
}
