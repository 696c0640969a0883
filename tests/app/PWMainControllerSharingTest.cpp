/*
 * Runs sharing a playlist and opening a shared one through PWMainController from end to end, with
 * a local HTTP server as the service and scripted answers as the listener. A test on the
 * SharingTest fixture writes a library to disk if it needs one, opens a window on it, queues the
 * answers to the coming dialogs and alerts, and then starts the action. The end of a transfer
 * shows as the controller's uploader or fetch turning null; after that the requests, alerts,
 * clipboard, opened pages and stored playlists are compared. The library folder, user defaults,
 * clipboard, response cache and busy panel outlive a single test, so the fixture resets them
 * around each one. The last tests drive ShareWindowController alone, without a server.
 */
#include "PWMainController.h"

#include "AppSettings.h"
#include "Base64.h"
#include "BrowserStandIn.h"
#include "ChildNode.h"
#include "FixtureHttpServer.h"
#include "KeyedArchive.h"
#include "LibraryTypes.h"
#include "ManualReachabilitySource.h"
#include "PWBusyPanel.h"
#include "PWDataManager.h"
#include "PWSourceListController.h"
#include "PostedEventProbe.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "ShareWindowController.h"
#include "ShareWindowControllerDelegate.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "UserDefaults.h"
#include "WidgetFit.h"
#include "WebServiceSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tunelo;
using namespace tunelo::test;

namespace {

// Upper bound for one wait, in milliseconds. qWaitFor returns as soon as its condition holds, so a
// passing test does not spend this time.
constexpr int kWaitMs = 15000;
// Both paths are also what the server's routes are keyed by; they must match what the controller
// appends to the base URL that SetUp stores.
const QString kUpload = QStringLiteral("/playlists/addplaylist.php");
const QString kFetch = QStringLiteral("/playlists/getplaylist.php");

// Fills in the listener's private fields (play count, favorite, downloaded, play date) on purpose:
// the upload test can then prove that they were removed, and not merely absent from the start. The
// location decides whether a song may be shared, so it is the caller's choice.
RecordPtr song(const QString &id, const QString &location, const QString &artist = QStringLiteral("Viz Ziroz"))
{
    return Dictionary::create({
        {key::ID, id},
        {key::Name, QString(QStringLiteral("Song ") + id)},
        {key::Artist, artist},
        {key::Location, location},
        {key::Duration, 200},
        {key::PlayCount, 3},
        {key::Favorite, true},
        {key::Downloaded, false},
        {key::PlayDate, QDateTime::currentDateTimeUtc()},
    });
}

RecordPtr webSong(const QString &id)
{
    return song(id, QStringLiteral("http://songs.example.org/") + id + QStringLiteral(".mp3"));
}

// Gives every song its own ID, because the library is keyed by it and equal IDs would fall
// together. The number is padded to 13 digits: i = 7 becomes "web0000000000007".
ArrayPtr webSongs(int count)
{
    auto songs = Array::create();
    for (int i = 0; i < count; ++i)
        songs->append(webSong(QStringLiteral("web%1").arg(i, 13, 10, QLatin1Char('0'))));
    return songs;
}

// The form fields of a request body, as the service reads them; "description" comes twice.
QStringList formValues(const FixtureHttpRequest &request, const QString &field)
{
    QString body = QString::fromUtf8(request.body);
    // QUrlQuery leaves "+" as it is, while a form body uses it for a blank, so it is turned before
    // parsing. A real plus sign arrives as "%2B" and is decoded only afterwards, so it is not
    // mistaken for a blank.
    body.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrlQuery(body).allQueryItemValues(field, QUrl::FullyDecoded);
}

QString formValue(const FixtureHttpRequest &request, const QString &field)
{
    // A missing field gives an empty string here, just like an empty one. A test that has to tell
    // the two apart, or to notice a field sent twice, uses formValues().
    return formValues(request, field).value(0);
}

// The shared record as the service received it.
DictionaryPtr uploadedRecord(const FixtureHttpRequest &request)
{
    // Undoes the upload's layers in reverse: form field, Base64, archive. An archive that cannot
    // be read gives a null dictionary, which the caller must check before it looks at the tracks.
    const QByteArray archive = dataWithBase64EncodedString(formValue(request, QStringLiteral("data")));
    const std::optional<Value> root = KeyedArchive::unarchiveObjectWithData(archive);
    return root ? root->toDictionary() : DictionaryPtr();
}

// What the service gives for a shared playlist: Base64 of the archive, with the blanks the
// service made of its "+" and a percent escape of its own.
QByteArray sharedPlaylistBody(const Value &root)
{
    // The client has to undo both changes before it can decode the Base64. A text "a+b/c" goes out
    // as "a b%2Fc".
    QString text = base64Encoding(KeyedArchive::archivedDataWithRootObject(root));
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    text.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return text.toUtf8();
}

// A panel that exists but is hidden does not count, since the panel is shared and may live on
// between transfers.
bool busyPanelShown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<PWBusyPanel *>(widget) && widget->isVisible())
            return true;
    return false;
}

// A listener in the share dialog: what they type, then OK (or Cancel).
struct DialogInput {
    // An unset field is left as the dialog filled it, while an empty string clears it. The tests
    // need the difference: keeping the suggested title and wiping it are separate cases.
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> tags;
    // True by default, so that answerShareDialog({}) means accepting the dialog with nothing
    // changed.
    bool ok = true;
};

DialogInput withTitle(const QString &title)
{
    DialogInput input;
    input.title = title;
    return input;
}

DialogInput withDescription(const QString &description)
{
    DialogInput input;
    input.description = description;
    return input;
}

DialogInput cancelled()
{
    DialogInput input;
    input.ok = false;
    return input;
}

// The fixture for everything that goes through the main controller. Its helpers return void
// because the ASSERT macros need that; a failed ASSERT in a helper leaves only the helper, with
// the failure recorded, and the test body goes on.
class SharingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole folder that holds the library file goes, not just the file, so a test starts
        // with no songs and no playlists unless it calls writeLibrary().
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a controller that was never made.
        ASSERT_TRUE(server.isListening()) << server.errorString().toStdString();
        // The tests ask for the same few paths again and again. An answer kept from an earlier
        // test would stop a request from reaching the server and upset the request counts.
        URLConnection::removeAllCachedResponses();
        UserDefaults &defaults = UserDefaults::standard();
        // Both base URLs lead to the fixture server, so a request to either service is counted
        // there, and a count of zero speaks for both. They must be stored before the window opens
        // and starts a transfer.
        defaults.setString(settings::EchoNestBaseURL, server.url(QStringLiteral("/")).toString());
        defaults.setString(settings::SharingServiceBaseURL, server.url(QStringLiteral("/")).toString());
        defaults.setString(settings::SharingUsername, QStringLiteral("lea"));
        // The failure tests expect an empty clipboard, so a link copied by an earlier test must
        // not still be there.
        QGuiApplication::clipboard()->clear();
    }

    void TearDown() override
    {
        // A save still under way could write into the library folder after the next SetUp has
        // removed it, so it is awaited while the data manager still exists.
        if (controller)
            controller->dataManager()->waitForPendingSaves();
        controller.reset();
        // Lets events that were posted while the controller went away have their turn before the
        // settings are taken back.
        QTest::qWait(0);
        UserDefaults &defaults = UserDefaults::standard();
        for (const QString &key : {settings::EchoNestBaseURL, settings::SharingServiceBaseURL, settings::SharingUsername})
            defaults.removeObjectForKey(key);
        URLConnection::removeAllCachedResponses();
        // The panel is shared by the whole process. One left standing by a failed test would make
        // busyPanelShown() true in the next.
        if (PWBusyPanel *panel = busyPanelShown() ? PWBusyPanel::sharedPanel() : nullptr)
            panel->close();
    }

    // A library whose playlists hold these songs, written before the window opens.
    static void writeLibrary(const QList<std::pair<QString, ArrayPtr>> &playlists, const QList<RecordPtr> &songs = {})
    {
        // A data manager of its own, gone before the controller makes another. The window under
        // test thus reads its playlists from the file, as after a real start, and not from objects
        // the test still holds.
        PWDataManager writer(QStringLiteral("TableView"), [] {});
        // Songs given here are known to the library without standing in a playlist.
        for (const RecordPtr &known : songs)
            writer.library()->set(known->string(key::ID), known);
        for (const auto &[name, tracks] : playlists)
            writer.addPlaylistWithTitle(name, tracks, PWPlaylistKindUser);
        writer.saveLibrary();
        // The file must be complete before openWindow() reads it, and saveLibrary() may return
        // earlier than that.
        writer.waitForPendingSaves();
    }

    // Also used a second time within a test to play a restart; the earlier controller must then
    // have been reset, with its saves finished.
    void openWindow()
    {
        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        controller->window();
        // The watcher's first report (no verdict yet) has its turn before the test speaks.
        ASSERT_TRUE(test::mainThreadWorkHasRun());
    }

    // The index counts the user's playlists from 0, in the order writeLibrary() received them. The
    // data manager is checked as well as the source list, because the share works on the playlist
    // that the data manager takes as current.
    void showPlaylist(int index)
    {
        ASSERT_TRUE(sourceList()->setSelectionIndexPath({PWSourcePlaylists, index}));
        ASSERT_EQ(dataManager()->currentSourceType(), PWSourcePlaylists);
        ASSERT_EQ(dataManager()->currentPlaylistIndex(), index);
    }

    // Answers the next share dialog as the listener would, keeping what it showed first.
    void answerShareDialog(const DialogInput &input)
    {
        // The answer runs later, when the controller presents the dialog, so the input is captured
        // by value: the caller's temporary is gone by then. Answers are used up in the order in
        // which they were queued.
        presenter->answerNextDialog([this, input](QDialog &dialog) {
            auto *title = dialog.findChild<QLineEdit *>(QStringLiteral("titleField"));
            auto *description = dialog.findChild<QPlainTextEdit *>(QStringLiteral("textField"));
            auto *tags = dialog.findChild<QLineEdit *>(QStringLiteral("tokenField"));
            // Without this check a renamed field would crash the run at the first null pointer.
            // Rejecting lets the modal run end, and the recorded failure fails the test.
            if (!title || !description || !tags) {
                ADD_FAILURE() << "the share dialog lacks a field";
                return int(QDialog::Rejected);
            }
            // Read before anything is typed, so these hold what the dialog suggested and not what
            // the listener entered.
            shownTitle = title->text();
            shownDescription = description->toPlainText();
            shownTags = tags->text();
            if (input.title)
                title->setText(*input.title);
            if (input.description)
                description->setPlainText(*input.description);
            if (input.tags)
                tags->setText(*input.tags);
            // Clicks the real button instead of returning a result directly, so that the dialog's
            // own code for OK or Cancel runs and sets the result returned below.
            dialog.findChild<QPushButton *>(input.ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton"))
                ->click();
            return dialog.result();
        });
    }

    // Opens the link's playlist and waits until it has arrived and been taken (or refused).
    void openSharedPlaylist(const QString &shareID)
    {
        // The fetch and the busy panel are looked at before the event loop runs again, so both
        // must be in place when the call returns. The wait ends alike for a playlist that was
        // added, one that was refused and a failed fetch; the caller checks which it was. An alert
        // on the way needs its answer queued beforehand.
        controller->openSharedPlaylist(shareID);
        ASSERT_TRUE(controller->sharedPlaylistFetch());
        EXPECT_TRUE(busyPanelShown()) << "the busy panel stands while the playlist loads";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->sharedPlaylistFetch(); }, kWaitMs));
        EXPECT_FALSE(busyPanelShown());
    }

    void waitForUploadToEnd()
    {
        // Returns at once when no upload was ever started, so a caller must still check that a
        // request arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->playlistUploader(); }, kWaitMs));
    }

    // Takes the informative text where there is one and the message text otherwise, so a notice
    // can be compared without knowing which of the two parts carries it.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : presenter->alerts)
            texts << (alert.informativeText.isEmpty() ? alert.messageText : alert.informativeText);
        return texts;
    }

    PWSourceListController *sourceList() const { return controller->sourceList(); }
    PWDataManager *dataManager() const { return controller->dataManager(); }
    // Hands out the data manager's own record, not a copy: what a test sets on it is what the next
    // share dialog shows. It belongs to the present controller and has to be asked for again after
    // a restart.
    DictionaryPtr playlist(int index) const { return dataManager()->playlists()->dictionaryAt(index); }

    FixtureHttpServer server;
    ScopedManualReachability network;
    ScopedScriptedPresenter presenter;
    BrowserStandIn browser;
    std::unique_ptr<PWMainController> controller;
    // Filled by the last share dialog that answerShareDialog() answered; empty as long as none was
    // shown.
    QString shownTitle, shownDescription, shownTags;
};

// --- Before the dialog

struct RefusalCase {
    const char *name;
    int songs;          // in the one playlist
    bool selectLibrary; // the Music entry is shown instead of the playlist
    const char *notice;
};

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(const RefusalCase &testCase, std::ostream *out) { *out << testCase.name; }

class SharingRefusal : public SharingTest, public ::testing::WithParamInterface<RefusalCase> {};

// The counts lie just outside the permitted range of 1 to 50. The library case has a playlist of 3
// songs, so there the selection is the one reason to refuse.
TEST_P(SharingRefusal, IsANoticeAndNoDialog)
{
    writeLibrary({{QStringLiteral("Mix"), webSongs(GetParam().songs)}});
    openWindow();
    if (GetParam().selectLibrary)
        ASSERT_TRUE(sourceList()->setSelectionIndexPath({PWSourceLibrary, 0}));
    else
        showPlaylist(0);
    // One answer is queued for the one notice expected.
    presenter->answerNextAlert(AlertFirstButtonReturn);

    controller->sharePlaylistAction(0);

    EXPECT_EQ(alertTexts(), QStringList{QString::fromUtf8(GetParam().notice)});
    EXPECT_EQ(presenter->dialogCount, 0);
    EXPECT_FALSE(controller->shareWindowController());
    // A refusal comes before any contact with the service.
    EXPECT_EQ(server.requestCount(), 0);
}

// The last argument makes the case's name part of the test's name, such as
// "Sharing/SharingRefusal.IsANoticeAndNoDialog/EmptyPlaylist". GoogleTest accepts letters, digits
// and underscores there, and the names within one suite must differ.
INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingRefusal,
    ::testing::Values(RefusalCase{"NotAPlaylist", 3, true, "You can only share regular playlists."},
                      RefusalCase{"EmptyPlaylist", 0, false, "A shared playlist must contain at least 1 song"},
                      RefusalCase{"FiftyOneSongs", 51, false, "A shared playlist cannot contain more than 50 songs"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(SharingTest, FiftySongsMayBeSharedAndCancellingTheDialogSendsNothing)
{
    // 50 is the largest number that passes; with 51 the dialog would not appear at all, as the
    // refusal cases show.
    const ArrayPtr songs = webSongs(50);
    writeLibrary({{QStringLiteral("Mix"), songs}});
    openWindow();
    showPlaylist(0);
    answerShareDialog(cancelled());

    controller->sharePlaylistAction(0);

    EXPECT_EQ(presenter->dialogCount, 1);
    EXPECT_EQ(shownTitle, QStringLiteral("Mix"));
    EXPECT_TRUE(presenter->alerts.empty());
    // Gives a request that was started by mistake the time to reach the server. Without the wait a
    // count of zero would prove little, since sending needs the event loop.
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(playlist(0)->contains(key::Description)) << "a cancelled dialog stores nothing";
}

// --- Songs that cannot be shared

TEST_F(SharingTest, OnlyLocalSongsEndInANoticeAfterTheWarningAndNothingIsUploaded)
{
    // Both locations are file URLs, so nothing is left to send once the local songs are taken out.
    writeLibrary({{QStringLiteral("Mine"), Array::create({song(QStringLiteral("local1"), QStringLiteral("file:///m/a.mp3")),
                                                          song(QStringLiteral("local2"), QStringLiteral("file:///m/b.mp3"))})}});
    openWindow();
    showPlaylist(0);
    answerShareDialog({});
    presenter->answerNextAlert(AlertFirstButtonReturn); // Continue
    // Answers the second alert, which follows when the listener continues and no song remains.
    presenter->answerNextAlert(AlertFirstButtonReturn);

    controller->sharePlaylistAction(0);

    ASSERT_EQ(presenter->alerts.size(), 2u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Warning"));
    EXPECT_EQ(presenter->alerts[0].buttonTitles, QStringList({QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    EXPECT_EQ(presenter->alerts[1].messageText, QStringLiteral("No streamable songs in this playlist"));
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    // The share has to end before an uploader is made and the busy panel goes up, otherwise the
    // panel would stand with no answer to take it down.
    EXPECT_FALSE(controller->playlistUploader());
    EXPECT_FALSE(busyPanelShown());
}

TEST_F(SharingTest, CancellingTheWarningStopsTheShare)
{
    // One song could be shared and one could not, so the warning is a real choice here: continuing
    // would upload web1.
    writeLibrary({{QStringLiteral("Mix"), Array::create({webSong(QStringLiteral("web1")),
                                                         song(QStringLiteral("local1"), QStringLiteral("file:///m/a.mp3"))})}});
    openWindow();
    showPlaylist(0);
    answerShareDialog(withDescription(QStringLiteral("new words")));
    presenter->answerNextAlert(AlertSecondButtonReturn); // Cancel

    controller->sharePlaylistAction(0);

    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    // The words typed in the dialog are dropped too. They are stored only after the warning has
    // been accepted, yet before the service answers, as the upload failure cases show by keeping
    // them.
    EXPECT_FALSE(playlist(0)->contains(key::Description));
}

// --- The upload and its answer

TEST_F(SharingTest, ASuccessfulShareSendsTheWebSongsCopiesTheLinkAndKeepsTheShareID)
{
    // The answer is "OK", a number and a name for the link. The line break at its end must not get
    // into the link that is compared further down.
    server.setRoute(kUpload, FixtureHttpResponse::ok("OK 345 summer-mix\n", "text/plain"));
    RecordPtr broken = webSong(QStringLiteral("broken1"));
    // A web address alone is not enough: a song marked as broken is left out like a local one. Of
    // the four songs in this list, web1 and web2 remain.
    broken->set(key::BrokenLink, true);
    writeLibrary({{QStringLiteral("Summer"),
                   Array::create({webSong(QStringLiteral("web1")), song(QStringLiteral("local1"), QStringLiteral("file:///m/a.mp3")),
                                  broken, song(QStringLiteral("web2"), QStringLiteral("http://songs.example.org/2.mp3"),
                                               QStringLiteral("Zeze Zuzo"))})}});
    openWindow();
    showPlaylist(0);
    // Seven tags are typed and five go out. The title differs from the list's own name, so it must
    // be remembered as the shared name.
    answerShareDialog({QStringLiteral("Summer Mix"), QStringLiteral("Sun & sand"),
                       QStringLiteral("pop,rock,jazz,funk,soul,disco,house"), true});
    presenter->answerNextAlert(AlertFirstButtonReturn); // Continue without the local and broken songs
    presenter->answerNextAlert(AlertThirdButtonReturn); // Close

    controller->sharePlaylistAction(0);
    EXPECT_FALSE(controller->shareWindowController()) << "the dialog is let go once the upload runs";
    EXPECT_TRUE(busyPanelShown());
    waitForUploadToEnd();

    ASSERT_EQ(server.requestCount(), 1);
    // The entries are read from a copy of the first request, so they stay valid whatever the
    // server receives later.
    const FixtureHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), kUpload.toLatin1());
    EXPECT_EQ(formValue(request, QStringLiteral("user")), QStringLiteral("lea"));
    EXPECT_EQ(formValue(request, QStringLiteral("name")), QStringLiteral("Summer Mix"));
    EXPECT_EQ(formValue(request, QStringLiteral("tags")), QStringLiteral("pop,rock,jazz,funk,soul"));
    EXPECT_TRUE(formValues(request, QStringLiteral("id")).isEmpty()) << "never shared before";
    const DictionaryPtr record = uploadedRecord(request);
    ASSERT_TRUE(record);
    const ArrayPtr tracks = record->array(key::Tracks);
    ASSERT_TRUE(tracks);
    // The two songs keep their order in the playlist after those between them are taken out.
    ASSERT_EQ(tracks->size(), 2);
    EXPECT_EQ(tracks->dictionaryAt(0)->string(key::ID), QStringLiteral("web1"));
    EXPECT_EQ(tracks->dictionaryAt(1)->string(key::ID), QStringLiteral("web2"));
    // song() sets all four of these keys, so their absence shows that they were removed. That has
    // to happen on copies: the library's record is checked next and must still have its play
    // count.
    for (const QString &privateKey : {key::PlayCount, key::Favorite, key::Downloaded, key::PlayDate})
        EXPECT_FALSE(tracks->dictionaryAt(0)->contains(privateKey)) << privateKey.toStdString();
    EXPECT_TRUE(dataManager()->library()->dictionary(QStringLiteral("web1"))->contains(key::PlayCount))
        << "the library's own song keeps its play count";

    // The link is built from the service's base URL and the two parts of the answer: 345 and
    // "summer-mix" give "/playlists/345/summer-mix".
    const QString link = server.url(QStringLiteral("/playlists/345/summer-mix")).toString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    ASSERT_EQ(presenter->alerts.size(), 2u);
    const AlertRequest &done = presenter->alerts[1];
    EXPECT_EQ(done.messageText, QStringLiteral("Tunelo!"));
    // The link must stand in a paragraph of its own within the text.
    EXPECT_TRUE(done.informativeText.contains(QStringLiteral("\n\n") + link + QStringLiteral("\n\n")));
    EXPECT_EQ(done.buttonTitles, QStringList({QStringLiteral("Share on Twitter"), QStringLiteral("Share on Facebook"),
                                              QStringLiteral("Close")}));
    EXPECT_TRUE(presenter->events.contains(QStringLiteral("activate")));
    EXPECT_TRUE(browser.opened.isEmpty()) << "Close opens nothing";
    EXPECT_FALSE(busyPanelShown());

    const DictionaryPtr shared = playlist(0);
    // Compared as a Value, so the ID has to be stored as an integer and not as the text "345".
    EXPECT_EQ(shared->value(key::ShareID), Value(qint64(345)));
    EXPECT_EQ(shared->string(key::SharedName), QStringLiteral("Summer Mix"));
    EXPECT_EQ(shared->string(key::Description), QStringLiteral("Sun & sand"));
    EXPECT_EQ(shared->string(key::Tags), QStringLiteral("pop,rock,jazz,funk,soul"));

    // What was stored survives a restart.
    dataManager()->waitForPendingSaves();
    // The first window is gone before the second opens, so the ID read below can only have come
    // from the file.
    controller.reset();
    openWindow();
    EXPECT_EQ(playlist(0)->integer(key::ShareID), 345);
}

TEST_F(SharingTest, ASecondShareStartsFromTheLastSharedTitleAndSendsTheShareID)
{
    server.setRoute(kUpload, FixtureHttpResponse::ok("OK 345 summer-mix", "text/plain"));
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})}});
    openWindow();
    showPlaylist(0);
    // These four values are what an earlier share would have left on the playlist. They are set on
    // the live record before the action, which reads them to fill the dialog.
    playlist(0)->set(key::ShareID, qint64(345));
    playlist(0)->set(key::SharedName, QStringLiteral("Summer Mix"));
    playlist(0)->set(key::Description, QStringLiteral("Sun"));
    playlist(0)->set(key::Tags, QStringLiteral("pop,rock"));
    // The title is set back to the list's own name: the old shared name stays.
    answerShareDialog(withTitle(QStringLiteral("Summer")));
    presenter->answerNextAlert(AlertThirdButtonReturn);

    controller->sharePlaylistAction(0);
    waitForUploadToEnd();

    // The last shared name takes precedence over the list's own name, "Summer", when the dialog
    // suggests a title.
    EXPECT_EQ(shownTitle, QStringLiteral("Summer Mix"));
    EXPECT_EQ(shownDescription, QStringLiteral("Sun"));
    EXPECT_EQ(shownTags, QStringLiteral("pop,rock"));
    ASSERT_EQ(server.requestCount(), 1);
    const FixtureHttpRequest request = server.requests().first();
    // The whole list of values is compared, so the ID must be sent exactly once. It tells the
    // service which shared playlist is meant.
    EXPECT_EQ(formValues(request, QStringLiteral("id")), QStringList{QStringLiteral("345")});
    EXPECT_EQ(formValue(request, QStringLiteral("name")), QStringLiteral("Summer"));
    EXPECT_EQ(playlist(0)->string(key::SharedName), QStringLiteral("Summer Mix"));
}

TEST_F(SharingTest, AnEmptiedTitleSharesTheListUnderItsOwnName)
{
    server.setRoute(kUpload, FixtureHttpResponse::ok("OK 7 summer", "text/plain"));
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})}});
    openWindow();
    showPlaylist(0);
    // A title of nothing but blanks counts as empty. The upload then falls back on the list's own
    // name, and no shared name is stored since none was chosen.
    answerShareDialog(withTitle(QStringLiteral("  ")));
    presenter->answerNextAlert(AlertThirdButtonReturn);

    controller->sharePlaylistAction(0);
    waitForUploadToEnd();

    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(formValue(server.requests().first(), QStringLiteral("name")), QStringLiteral("Summer"));
    EXPECT_FALSE(playlist(0)->contains(key::SharedName));
}

struct FollowUpCase {
    const char *name;
    // The tag passed to the share action. With 1 the Facebook page opens directly after the upload
    // and with 2 the Twitter page; 0 and 3 both lead to the alert, where the listener chooses.
    int tag;
    // Also decides how many alerts the test expects: one if a button is given, none for 0.
    int alertButton; // 0: no alert expected
    // The page's address up to and including "=". The encoded link is appended to it, as it is
    // known only once the server has its port.
    const char *opened;
};

void PrintTo(const FollowUpCase &testCase, std::ostream *out) { *out << testCase.name; }

class SharingFollowUp : public SharingTest, public ::testing::WithParamInterface<FollowUpCase> {};

TEST_P(SharingFollowUp, OffersTheLinkWhereTheListenerChose)
{
    UserDefaults::standard().setString(settings::TwitterShareURL, QStringLiteral("https://twitter.example"));
    UserDefaults::standard().setString(settings::FacebookShareURL, QStringLiteral("https://facebook.example/"));
    server.setRoute(kUpload, FixtureHttpResponse::ok("OK 345 summer-mix", "text/plain"));
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})}});
    openWindow();
    showPlaylist(0);
    answerShareDialog({});
    if (GetParam().alertButton)
        presenter->answerNextAlert(GetParam().alertButton);

    controller->sharePlaylistAction(GetParam().tag);
    waitForUploadToEnd();

    const QString link = server.url(QStringLiteral("/playlists/345/summer-mix")).toString();
    // Percent encoding also covers ":" and "/", so the link's "/playlists/345/summer-mix" appears
    // as "%2Fplaylists%2F345%2Fsummer-mix" inside the query.
    const QString expected = QString::fromLatin1(GetParam().opened) + QString::fromLatin1(QUrl::toPercentEncoding(link));
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.first().toString(QUrl::FullyEncoded), expected);
    // The link is one query value: the page's query has nothing else.
    EXPECT_EQ(QUrlQuery(browser.opened.first()).queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(QUrlQuery(browser.opened.first()).queryItems(QUrl::FullyDecoded).first().second, link);
    EXPECT_EQ(presenter->alerts.size(), GetParam().alertButton ? 1u : 0u);

    // TearDown takes back the settings that SetUp made; these two belong to this test alone.
    UserDefaults::standard().removeObjectForKey(settings::TwitterShareURL);
    UserDefaults::standard().removeObjectForKey(settings::FacebookShareURL);
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingFollowUp,
    ::testing::Values(FollowUpCase{"Facebook", 1, 0, "https://facebook.example/share.php?u="},
                      FollowUpCase{"Twitter", 2, 0, "https://twitter.example/home?status="},
                      FollowUpCase{"AlertsTwitterButton", 0, AlertFirstButtonReturn,
                                   "https://twitter.example/home?status="},
                      FollowUpCase{"AlertsFacebookButton", 3, AlertSecondButtonReturn,
                                   "https://facebook.example/share.php?u="}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(SharingTest, EachShareIDLandsOnItsOwnPlaylistWhateverIsShownWhenTheAnswerComes)
{
    // The first share's answer waits until the listener has moved on and shared another list.
    server.setHandler(kUpload, [](const FixtureHttpRequest &request) {
        // Both shares go to the same path, so the name in the form decides the answer. Summer's is
        // held back before its first body byte until releaseStalls(), while Winter's comes at
        // once.
        return formValue(request, QStringLiteral("name")) == QStringLiteral("Summer")
            ? FixtureHttpResponse::ok("OK 345 summer", "text/plain").withStallAfter(0)
            : FixtureHttpResponse::ok("OK 346 winter", "text/plain");
    });
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})},
                  {QStringLiteral("Winter"), Array::create({webSong(QStringLiteral("web2"))})},
                  {QStringLiteral("Autumn"), Array::create({webSong(QStringLiteral("web3"))})}});
    openWindow();
    showPlaylist(0);
    // Two shares follow, so two dialogs and two closing alerts are answered, in that order of use.
    answerShareDialog({});
    answerShareDialog({});
    presenter->answerNextAlert(AlertThirdButtonReturn);
    presenter->answerNextAlert(AlertThirdButtonReturn);

    controller->sharePlaylistAction(0);
    // Summer's request must have reached the server before the selection moves; from then on its
    // upload is running and waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    showPlaylist(1);
    // The second upload starts while the first is still open, so each has to remember its own
    // playlist.
    controller->sharePlaylistAction(0);
    // This first alert can only be Winter's, as Summer's answer is still held back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->alerts.size() == 1; }, kWaitMs));
    // Autumn is shown when Summer's answer arrives. An ID stored on the playlist then on display
    // would land on index 2, and one stored on the latest share would overwrite 346 at index 1.
    showPlaylist(2);
    server.releaseStalls();
    waitForUploadToEnd();

    EXPECT_EQ(playlist(0)->integer(key::ShareID), 345);
    EXPECT_EQ(playlist(1)->integer(key::ShareID), 346);
    EXPECT_FALSE(playlist(2)->contains(key::ShareID));
}

struct UploadFailureCase {
    const char *name;
    FixtureHttpResponse answer;
    // For an answer that came through but is no success, this is the service's own text, shown to
    // the listener unchanged.
    const char *notice;
};

void PrintTo(const UploadFailureCase &testCase, std::ostream *out) { *out << testCase.name; }

class SharingUploadFailure : public SharingTest, public ::testing::WithParamInterface<UploadFailureCase> {};

TEST_P(SharingUploadFailure, ShowsTheNoticeAndKeepsWhatTheDialogStored)
{
    server.setRoute(kUpload, GetParam().answer);
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})}});
    openWindow();
    showPlaylist(0);
    // Typed so that there is something to keep: the description stays on the playlist although the
    // upload fails, and a further try can start from it.
    answerShareDialog(withDescription(QStringLiteral("Sun")));
    presenter->answerNextAlert(AlertFirstButtonReturn);

    controller->sharePlaylistAction(0);
    waitForUploadToEnd();

    EXPECT_EQ(alertTexts(), QStringList{QString::fromUtf8(GetParam().notice)});
    EXPECT_FALSE(busyPanelShown());
    // Without a proper answer there is no ID to keep. A wrong one would be sent along with the
    // next share.
    EXPECT_FALSE(playlist(0)->contains(key::ShareID));
    EXPECT_EQ(playlist(0)->string(key::Description), QStringLiteral("Sun"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

// The first three answers arrive whole and differ in how they miss the form "OK 345 summer-mix".
// "OK then bye" has its three parts, but "then" is no number. In the last case the connection is
// reset before any of the 4096 body bytes, so there is no text from the service to show.
INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingUploadFailure,
    ::testing::Values(
        UploadFailureCase{"Refused", FixtureHttpResponse::ok("ERROR unknown user", "text/plain"), "ERROR unknown user"},
        // Begins with "OK" but carries no id and name to form a link from.
        UploadFailureCase{"ShortAnswer", FixtureHttpResponse::ok("OK 345", "text/plain"), "OK 345"},
        UploadFailureCase{"AnswerWithoutANumber", FixtureHttpResponse::ok("OK then bye", "text/plain"), "OK then bye"},
        UploadFailureCase{"ConnectionReset", FixtureHttpResponse::ok(QByteArray(4096, 'x')).withResetAfter(0),
                          "Could not connect to server"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(SharingTest, AWindowThatGoesEndsItsUploads)
{
    // The answer is never released in this test, so the upload cannot end by itself before the
    // window goes.
    server.setRoute(kUpload, FixtureHttpResponse::ok("OK 345 summer-mix", "text/plain").withStallAfter(0));
    writeLibrary({{QStringLiteral("Summer"), Array::create({webSong(QStringLiteral("web1"))})}});
    // Both counts cover the whole process, so the test compares against the values from before the
    // window instead of expecting zero.
    const int clientsBefore = URLConnectionClient::liveClientCount();
    const int connectionsBefore = URLConnection::runningConnectionCount();
    openWindow();
    showPlaylist(0);
    answerShareDialog({});
    controller->sharePlaylistAction(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore + 1);

    controller->dataManager()->waitForPendingSaves();
    // Destroys the controller in the middle of the upload. The client and its connection must be
    // gone at once, without another turn of the event loop, since the counts are read right after.
    controller.reset();
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore) << "the upload went with the window";
    EXPECT_EQ(URLConnection::runningConnectionCount(), connectionsBefore);
    // The service sees the upload given up, though it never answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    // An upload ended this way is not a failure to report: there is no window left to show a
    // notice on.
    EXPECT_TRUE(presenter->alerts.empty());
}

// --- Opening a shared playlist

TEST_F(SharingTest, OpeningASharedPlaylistAddsItWithoutDuplicatingKnownSongs)
{
    const RecordPtr known = webSong(QStringLiteral("known1"));
    writeLibrary({{QStringLiteral("Old"), Array::create({known})}});
    const RecordPtr fresh = webSong(QStringLiteral("fresh1"));
    // A copy, so that the new name does not reach the known record, whose name is compared with
    // the library's at the end.
    const RecordPtr knownCopy = known->deepCopy();
    knownCopy->set(key::Name, QStringLiteral("Renamed by the sharer"));
    // Long enough that its Base64 holds "+" and "/".
    auto tracks = Array::create({knownCopy, fresh, Value(QStringLiteral("not a song"))});
    // Together with the known and the fresh song these make 22 tracks. The library grows by 21,
    // because the known song is already there.
    for (int i = 0; i < 20; ++i)
        tracks->append(webSong(QStringLiteral("more%1").arg(i)));
    server.setRoute(kFetch, FixtureHttpResponse::ok(sharedPlaylistBody(Value(Dictionary::create(
                                                        {{key::Name, QStringLiteral("Their Mix")}, {key::Tracks, tracks}}))),
                                                    "text/plain"));
    openWindow();
    const qsizetype songsBefore = dataManager()->library()->size();

    openSharedPlaylist(QStringLiteral("ab%20c"));

    ASSERT_EQ(server.requestCount(), 1);
    // The ID comes from a link and may be escaped already. It is decoded to "ab c" and then
    // encoded once for the query, with "+" for the blank; encoding it as it came would give
    // "ab%2520c".
    EXPECT_EQ(server.requests().first().target, "/playlists/getplaylist.php?id=ab+c");
    ASSERT_EQ(dataManager()->playlists()->size(), 2);
    const DictionaryPtr added = playlist(1);
    EXPECT_EQ(added->string(key::Name), QStringLiteral("Their Mix"));
    EXPECT_EQ(added->array(key::Tracks)->size(), 22) << "the entry that is no song is left out";
    EXPECT_EQ(dataManager()->library()->size(), songsBefore + 21);
    // For a song that the library already knows, its own record wins over the sharer's version.
    EXPECT_EQ(dataManager()->library()->dictionary(QStringLiteral("known1"))->string(key::Name),
              known->string(key::Name));

    // The source list must follow the data manager: the new playlist is its last entry, is
    // selected, and its songs are the ones on show.
    const NodePtr group = sourceList()->contents().value(PWSourcePlaylists);
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->children().last()->nodeTitle(), QStringLiteral("Their Mix"));
    EXPECT_EQ(group->children().last()->urlString(), QStringLiteral("playlist"));
    EXPECT_EQ(sourceList()->selectedNodes(), NodeList{group->children().last()});
    EXPECT_EQ(dataManager()->items()->size(), 22);
    EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(SharingTest, ASharedPlaylistLoadsWithoutHoldingTheWindowAndANewerLinkReplacesIt)
{
    // A playlist with one song whose ID is derived from the name, so that the playlists share no
    // song.
    const auto shared = [](const QString &name) {
        return sharedPlaylistBody(Value(Dictionary::create(
            {{key::Name, name}, {key::Tracks, Array::create({webSong(QStringLiteral("w") + name)})}})));
    };
    // The first playlist comes a few bytes at a time and then not at all, until released.
    const auto heldBack = [&](const QString &name) {
        return FixtureHttpResponse::ok(shared(name), "text/plain").withStallAfter(8);
    };
    // The routes include the query, so each ID gets its own answer although the path is the same.
    server.setRoute(kFetch + QStringLiteral("?id=1"), heldBack(QStringLiteral("First")));
    server.setRoute(kFetch + QStringLiteral("?id=2"), FixtureHttpResponse::ok(shared(QStringLiteral("Second")), "text/plain"));
    server.setRoute(kFetch + QStringLiteral("?id=3"), heldBack(QStringLiteral("Third")));
    openWindow();
    const int clientsBefore = URLConnectionClient::liveClientCount();

    // Calls the controller directly, because the helper of the same name waits for the fetch to
    // end, and this one does not end until it is replaced.
    controller->openSharedPlaylist(QStringLiteral("1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 1; }, kWaitMs));
    // An event posted to the window is handled while the fetch hangs, which shows that the event
    // loop runs and the window stays usable.
    ASSERT_TRUE(test::postedEventIsHandled(controller->window()));
    EXPECT_TRUE(controller->sharedPlaylistFetch());
    EXPECT_TRUE(busyPanelShown());
    EXPECT_EQ(dataManager()->playlists()->size(), 0);

    openSharedPlaylist(QStringLiteral("2"));
    // Checked before the stalls are released: the connection of the first fetch can then only have
    // been closed from the client's side.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs))
        << "the first fetch ended when the second replaced it";
    // The first playlist's remaining bytes are free to go now. They must not add a playlist any
    // more, which the count of one below confirms.
    server.releaseStalls();
    ASSERT_TRUE(test::postedEventIsHandled(controller->window()));
    ASSERT_EQ(dataManager()->playlists()->size(), 1);
    EXPECT_EQ(playlist(0)->string(key::Name), QStringLiteral("Second"));

    // A window that goes takes its fetch with it.
    controller->openSharedPlaylist(QStringLiteral("3"));
    // The request count runs through the whole test, so the third fetch is under way once it
    // reaches 3.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= 3; }, kWaitMs));
    dataManager()->waitForPendingSaves();
    controller.reset();
    EXPECT_EQ(URLConnectionClient::liveClientCount(), clientsBefore);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(SharingTest, AnOpenedSharedPlaylistKeepsOnlyWebSongsAndNothingOfTheSharersDisk)
{
    // The broken mark makes no difference here; the file location alone keeps this song out.
    const RecordPtr thesis = song(QStringLiteral("thesis"), QStringLiteral("file:///home/u/Documents/thesis.odt"));
    thesis->set(key::BrokenLink, true);
    const RecordPtr downloaded = song(QStringLiteral("secure"), QStringLiteral("https://songs.example.org/secure.mp3"));
    downloaded->set(key::Downloaded, true);
    downloaded->set(key::CanAbort, true);
    // Of the six songs, two have an http or https location. The file URL with a host name, the ftp
    // address and the bare path must be left out just like the plain file URL.
    const auto tracks = Array::create({thesis, song(QStringLiteral("itunes"), QStringLiteral("file://localhost/Users/u/a.mp3")),
                                       song(QStringLiteral("ftp"), QStringLiteral("ftp://songs.example.org/a.mp3")),
                                       song(QStringLiteral("bare"), QStringLiteral("/home/u/a.mp3")), downloaded,
                                       webSong(QStringLiteral("plain"))});
    server.setRoute(kFetch, FixtureHttpResponse::ok(sharedPlaylistBody(Value(Dictionary::create(
                                                        {{key::Name, QStringLiteral("Their Mix")}, {key::Tracks, tracks}}))),
                                                    "text/plain"));
    openWindow();

    openSharedPlaylist(QStringLiteral("7"));

    ASSERT_EQ(dataManager()->playlists()->size(), 1);
    // The playlist holds the songs by ID and in the sharer's order. The songs left out must be
    // missing from the library too, not only from the playlist.
    EXPECT_EQ(playlist(0)->array(key::Tracks)->toStringList(), (QStringList{QStringLiteral("secure"), QStringLiteral("plain")}));
    EXPECT_EQ(dataManager()->library()->keys(), (QStringList{QStringLiteral("plain"), QStringLiteral("secure")}));
    const RecordPtr kept = dataManager()->library()->dictionary(QStringLiteral("secure"));
    EXPECT_FALSE(kept->contains(key::Downloaded)) << "the sharer's copy is not on this disk";
    EXPECT_FALSE(kept->contains(key::CanAbort));
}

TEST_F(SharingTest, AnIdCannotAddParametersToTheFetch)
{
    // What the service answers does not matter here, since the test looks at the request itself.
    server.setRoute(kFetch, FixtureHttpResponse::error(404));
    openWindow();

    openSharedPlaylist(QStringLiteral("1&hidden=1"));

    ASSERT_EQ(server.requestCount(), 1);
    // "&" and "=" are escaped to "%26" and "%3D", so the service receives a single id whose text
    // is "1&hidden=1".
    EXPECT_EQ(server.requests().first().target, "/playlists/getplaylist.php?id=1%26hidden%3D1");
}

struct MalformedCase {
    const char *name;
    FixtureHttpResponse answer;
};

void PrintTo(const MalformedCase &testCase, std::ostream *out) { *out << testCase.name; }

class SharingMalformedPlaylist : public SharingTest, public ::testing::WithParamInterface<MalformedCase> {};

// An answer that cannot be used is dropped without a word, unlike a failed connection or an
// oversized answer, which both show an alert.
TEST_P(SharingMalformedPlaylist, AddsNothingAndAsksNothing)
{
    server.setRoute(kFetch, GetParam().answer);
    // With one playlist already there, the test also notices if the old one is damaged or
    // replaced.
    writeLibrary({{QStringLiteral("Old"), Array::create({webSong(QStringLiteral("known1"))})}});
    openWindow();
    const qsizetype songsBefore = dataManager()->library()->size();

    openSharedPlaylist(QStringLiteral("42"));

    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(dataManager()->playlists()->size(), 1);
    EXPECT_EQ(dataManager()->library()->size(), songsBefore);
    EXPECT_EQ(sourceList()->contents().value(PWSourcePlaylists)->childCount(), 1);
    EXPECT_TRUE(presenter->alerts.empty());
}

// The cases fail at successive stages: the HTTP status, the text, the Base64, the archive, the
// type of its root, and the name and tracks inside it. NotUTF8 passes its length of 3 explicitly
// because its last byte is zero and would otherwise end the string. TruncatedArchive keeps the
// first 40 characters of an otherwise acceptable answer.
INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingMalformedPlaylist,
    ::testing::Values(
        MalformedCase{"NotFound", FixtureHttpResponse::error(404)},
        MalformedCase{"Empty", FixtureHttpResponse::ok("")},
        MalformedCase{"NotBase64", FixtureHttpResponse::ok("<html>maintenance</html>")},
        MalformedCase{"BadPercentEscape", FixtureHttpResponse::ok("YWJj%zz")},
        MalformedCase{"NotUTF8", FixtureHttpResponse::ok(QByteArray("\xff\xfe\x00", 3))},
        MalformedCase{"ArchiveOfAnArray",
                      FixtureHttpResponse::ok(sharedPlaylistBody(Value(Array::create({QStringLiteral("x")}))))},
        MalformedCase{"NoTracks", FixtureHttpResponse::ok(sharedPlaylistBody(
                                      Value(Dictionary::create({{key::Name, QStringLiteral("Their Mix")}}))))},
        MalformedCase{"NoName", FixtureHttpResponse::ok(sharedPlaylistBody(
                                    Value(Dictionary::create({{key::Tracks, Array::create()}}))))},
        MalformedCase{"TracksNotAList",
                      FixtureHttpResponse::ok(sharedPlaylistBody(Value(Dictionary::create(
                          {{key::Name, QStringLiteral("Their Mix")}, {key::Tracks, QStringLiteral("none")}}))))},
        MalformedCase{"TruncatedArchive",
                      FixtureHttpResponse::ok(sharedPlaylistBody(Value(Dictionary::create(
                                                  {{key::Name, QStringLiteral("Their Mix")}, {key::Tracks, Array::create()}})))
                                                  .left(40))}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(SharingTest, AFetchThatFailsShowsTheErrorsDescription)
{
    // A port on which nobody listens.
    quint16 closedPort = 0;
    {
        // Listening without a port number lets the system choose a free one. The probe closes at
        // the end of this block, so a connection to that port is refused from then on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    // Replaces the address that SetUp stored; TearDown removes the key in any case.
    UserDefaults::standard().setString(settings::SharingServiceBaseURL,
                                       QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    openWindow();
    presenter->answerNextAlert(AlertFirstButtonReturn);

    openSharedPlaylist(QStringLiteral("42"));

    ASSERT_EQ(presenter->alerts.size(), 1u);
    // The wording depends on the system's error, so the test asks only that the alert says
    // something.
    EXPECT_FALSE(presenter->alerts[0].messageText.isEmpty());
    EXPECT_EQ(dataManager()->playlists()->size(), 0);
}

// The archive of a shared playlist is small: an answer of hundreds of megabytes is refused where
// it passes the bound, and the window is not held while it comes.
TEST_F(SharingTest, ASharedPlaylistFarLargerThanAnyIsRefusedAsItArrives)
{
    // 600 MiB, that is 629,145,600 bytes, which the server generates while sending.
    constexpr qint64 kHuge = 600LL * 1024 * 1024;
    // Without a Content-Length the client cannot refuse the answer by its header. It has to count
    // what arrives and stop by itself.
    server.setRoute(kFetch, FixtureHttpResponse::generated(kHuge, "YnBsaXN0MDD", "A", "text/plain").withoutContentLength());
    openWindow();
    presenter->answerNextAlert(AlertFirstButtonReturn);

    openSharedPlaylist(QStringLiteral("42"));

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->alerts[0].messageText.contains(QStringLiteral("too large")))
        << presenter->alerts[0].messageText.toStdString();
    EXPECT_EQ(dataManager()->playlists()->size(), 0);
    // The number of bytes sent is final only when the connection has closed, so this comes before
    // the comparison.
    EXPECT_TRUE(server.waitForOpenConnections(0));
    // An eighth is 75 MiB. The margin leaves room for data that was already buffered on its way
    // when the client gave up, and still shows that the bulk was not sent.
    EXPECT_LT(server.bodyBytesSent(), kHuge / 8);
}

// --- The dialog by itself

class RecordingShareDelegate : public ShareWindowControllerDelegate {
public:
    void performShare(ShareWindowController *sender) override { shares.push_back(sender); }
    std::vector<ShareWindowController *> shares;
};

TEST(ShareWindow, TagsAreCutToTheFirstFive)
{
    // The text is cut before the fifth comma and otherwise left alone, so the blank in "pop, rock"
    // stays. Empty entries count as well: ",,,,,,x" has six empty entries before the x, and the
    // first five of them joined again give ",,,,".
    const std::pair<const char *, const char *> cases[] = {
        {"a,b,c,d,e,f,g", "a,b,c,d,e"},
        {"a,b,c,d,e", "a,b,c,d,e"},
        {"pop, rock", "pop, rock"},
        {"", ""},
        {",,,,,,x", ",,,,"},
    };
    for (const auto &[given, kept] : cases)
        EXPECT_EQ(ShareWindowController::limitedTagstring(QString::fromUtf8(given)), QString::fromUtf8(kept)) << given;
}

TEST(ShareWindow, OnlyOkSendsTheShareAndItComesAfterTheModalRun)
{
    // Each round has a presenter, delegate and dialog of its own, so nothing of the accepted round
    // can show up in the cancelled one.
    for (const bool ok : {true, false}) {
        ScopedScriptedPresenter presenter;
        RecordingShareDelegate delegate;
        auto dialog = std::make_shared<ShareWindowController>();
        dialog->setDelegate(&delegate);
        dialog->setTitle(QStringLiteral("Mix"));
        // Capturing by reference works here because the dialog runs inside showWindow() below,
        // while all of these objects still exist.
        presenter->answerNextDialog([&](QDialog &window) {
            EXPECT_EQ(window.findChild<QLineEdit *>(QStringLiteral("titleField"))->text(), QStringLiteral("Mix"));
            EXPECT_TRUE(window.findChild<QLineEdit *>(QStringLiteral("tokenField"))->text().isEmpty());
            window.findChild<QPlainTextEdit *>(QStringLiteral("textField"))->setPlainText(QStringLiteral("words"));
            window.findChild<QPushButton *>(ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton"))->click();
            EXPECT_TRUE(delegate.shares.empty()) << "not while the dialog still runs";
            return window.result();
        });

        // Returns after the modal run. The delegate has been called by then, so the share comes
        // between the end of the dialog and this return.
        dialog->showWindow();

        EXPECT_EQ(delegate.shares.size(), ok ? 1u : 0u);
        EXPECT_EQ(dialog->description(), ok ? std::optional<QString>(QStringLiteral("words")) : std::nullopt);
        // An accepted dialog with no tags gives an empty string, a cancelled one gives no value.
        // The controller can thus tell cleared tags from tags that were never confirmed.
        EXPECT_EQ(dialog->tagstring(), ok ? std::optional<QString>(QString()) : std::nullopt);
        EXPECT_FALSE(dialog->window()->isVisible());
    }
}

TEST(ShareWindow, ShowsEveryFieldWhole)
{
    ShareWindowController dialog;
    // Every field gets a text, so the check covers the dialog as a listener sees it when sharing
    // again.
    dialog.setTitle(QStringLiteral("Summer Mix"));
    dialog.setDescription(QStringLiteral("Songs for a long, hot afternoon."));
    dialog.setTagstring(QStringLiteral("pop,summer"));
    ScopedScriptedPresenter presenter;
    presenter->answerNextDialog([](QDialog &window) {
        // The controls get their final sizes only when the window is shown and its layout events
        // have been handled, so both steps come before the measuring.
        window.show();
        QCoreApplication::processEvents();
        // Compared with an empty list instead of a count, so that a failure prints which controls
        // are cut off.
        EXPECT_EQ(test::controlsThatDoNotFit(&window), QStringList());
        return int(QDialog::Rejected);
    });
    dialog.showWindow();
}

} // namespace

