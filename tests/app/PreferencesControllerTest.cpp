/*
 * Drives one preferences controller through its public calls and its real Qt widgets, then checks
 * the shared settings store, the disk and the recorded panels and alerts. A test first puts the
 * settings and folders in place, then queues the answers for the panel or alert it expects, and
 * only then calls the controller. The settings store belongs to the whole process, so the fixture
 * empties it before each test and registers the defaults again. The later tests also check the
 * layout of the window and its place in front of the main window.
 */
#include "PreferencesController.h"

#include "AppSettings.h"
#include "LibrarySettings.h"
#include "ScriptedModalPresenter.h"
#include "UserDefaults.h"
#include "WidgetFit.h"
#include "WebServiceSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tunelo {
namespace {

// A reference to the one shared store, so a value written here is the value the controller's
// widgets react to.
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void. A failed
// open marks the test as failed but ends only the helper; the calling test carries on. The content
// reaches the disk when the QFile is destroyed at the end.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that is missing or cannot be opened reads as empty, just like an empty file. Comparing
// with non-empty bytes therefore also proves that the file exists, and for that reason the test
// songs have content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // Stored values take precedence over registered defaults and would outlive the test that
        // wrote them, so they go first.
        for (const QString &key : defaults().storedKeys())
            defaults().removeObjectForKey(key);
        defaults().registerDefaults(settings::libraryDefaults());
        defaults().registerDefaults(settings::webServiceDefaults());
        defaults().registerDefaults(settings::appAddressDefaults());
        // The temporary directory does not cover the home folder. What a reset test moved there
        // would stay behind and could block the next move, so this tree is cleared by hand.
        QDir(QDir::home().filePath(QStringLiteral("Music/Tunelo"))).removeRecursively();
    }

    QString temp(const QString &name) const { return m_temp.filePath(name); }

    // A music folder with a downloaded song and a folder of recordings in it.
    QString makeMusicFolder(const QString &path)
    {
        // The two files differ in content and depth, so a later read shows that the right bytes
        // arrived and that subfolders came along.
        writeFile(path + QStringLiteral("/Artist - Song.mp3"), "ID3 song");
        writeFile(path + QStringLiteral("/Recordings/stream.mp3"), "ID3 stream");
        return path;
    }

    // Expands the tilde form of the default, because the tests need a real path for file access
    // and comparison.
    static QString standardFolder() { return UserDefaults::expandTilde(settings::MusicFolderDefault); }

    // Members are built in this order and destroyed in reverse, so the scripted presenter is there
    // before the controller and outlives it. Both are built before SetUp runs, which means the
    // controller exists before the defaults are registered.
    test::ScopedScriptedPresenter presenter;
    PreferencesController controller;
    QTemporaryDir m_temp;
};

TEST_F(PreferencesTest, SwitchesFollowTheSettingBothWays)
{
    QWidget *window = controller.window();
    // Each key listed here needs a check box that carries it in its settingKey property; that
    // property, not the label or object name, is how the loop finds the box.
    const QStringList keys = {settings::CopyImportedFilesToLibrary, settings::PlayAllSourcesContinuously,
                              settings::RecordAudioStreams, settings::WantsPublicShare, settings::UseAquaScrollers};
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        QCheckBox *box = nullptr;
        for (QCheckBox *candidate : window->findChildren<QCheckBox *>())
            if (candidate->property("settingKey").toString() == key)
                box = candidate;
        ASSERT_NE(box, nullptr) << "every switch that only the listener sets has a control";
        EXPECT_EQ(box->isChecked(), defaults().boolForKey(key));

        box->click();
        EXPECT_EQ(defaults().boolForKey(key), box->isChecked());
        const bool clicked = box->isChecked();

        // Writes the opposite of what the box shows. Writing the same value would let the next
        // check pass even if the box ignored changes to the store.
        defaults().setBool(key, !clicked);
        EXPECT_EQ(box->isChecked(), !clicked);
    }

    // A removed setting shows its registered default, not what the notice of the removal held.
    auto *copy = window->findChild<QCheckBox *>(QStringLiteral("copyImportedFilesCheckBox"));
    // The stored value must differ from the registered default of true, or the box would look
    // right after the removal without having been updated.
    defaults().setBool(settings::CopyImportedFilesToLibrary, false);
    ASSERT_FALSE(copy->isChecked());
    defaults().removeObjectForKey(settings::CopyImportedFilesToLibrary);
    EXPECT_TRUE(copy->isChecked());
}

TEST_F(PreferencesTest, TheScrollBarSwitchSaysItActsOnListsMadeFromNowOn)
{
    // Lists keep the bars they were made with, so the switch must not promise more.
    QCheckBox *box = nullptr;
    for (QCheckBox *candidate : controller.window()->findChildren<QCheckBox *>())
        if (candidate->property("settingKey").toString() == settings::UseAquaScrollers)
            box = candidate;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("system's scroll bars"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("from now on"))) << box->text().toStdString();
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("next start")));
}

TEST_F(PreferencesTest, ServiceFieldsWriteTheSettingAndEmptyMeansTheDefault)
{
    QWidget *window = controller.window();
    auto *apiKey = window->findChild<QLineEdit *>(QStringLiteral("lastFMAPIKeyField"));
    auto *address = window->findChild<QLineEdit *>(QStringLiteral("echoNestBaseURLField"));
    auto *feedback = window->findChild<QLineEdit *>(QStringLiteral("feedbackFormURLField"));
    // The fields are found by object name, and findChild gives null for a name that no longer
    // matches, so this stops the test before they are used.
    ASSERT_TRUE(apiKey && address && feedback);
    EXPECT_EQ(address->text(), settings::EchoNestBaseURLDefault);
    EXPECT_EQ(feedback->text(), settings::FeedbackFormURLDefault);

    apiKey->setText(QStringLiteral("  my-own-key "));
    // setText does not emit editingFinished, which comes from Return or loss of focus, so the test
    // emits it to commit the text. The spaces are trimmed on the way: "  my-own-key " is stored as
    // "my-own-key".
    emit apiKey->editingFinished();
    EXPECT_EQ(defaults().stringForKey(settings::LastFMAPIKey), QStringLiteral("my-own-key"));

    apiKey->clear();
    emit apiKey->editingFinished();
    // Clearing the field removes the key instead of storing an empty string. With an empty string
    // stored, the lookup below would have a value to find and the default could stay hidden.
    EXPECT_FALSE(defaults().storedKeys().contains(settings::LastFMAPIKey));
    EXPECT_EQ(settings::webServiceSetting(settings::LastFMAPIKey), settings::LastFMAPIKeyDefault);

    defaults().setString(settings::EchoNestBaseURL, QStringLiteral("http://127.0.0.1:8080/echo/"));
    EXPECT_EQ(address->text(), QStringLiteral("http://127.0.0.1:8080/echo/"));
    defaults().setString(settings::FeedbackFormURL, QStringLiteral("http://localhost/form"));
    EXPECT_EQ(settings::appAddress(settings::FeedbackFormURL), QStringLiteral("http://localhost/form"));

    // Both addresses were overridden above, so one click has to bring the visible field back to
    // its default and drop the stored feedback address.
    window->findChild<QPushButton *>(QStringLiteral("restoreDefaultsButton"))->click();
    EXPECT_EQ(address->text(), settings::EchoNestBaseURLDefault);
    EXPECT_FALSE(defaults().storedKeys().contains(settings::FeedbackFormURL));
}

TEST_F(PreferencesTest, ChangeMovesTheFolderWithEverythingInIt)
{
    const QString old = makeMusicFolder(temp(QStringLiteral("old/Tunelo Music")));
    defaults().setString(settings::MusicFolder, old);
    QDir().mkpath(temp(QStringLiteral("Disk")));
    QStringList moves;
    // The handler holds a reference to a local list while the controller lives on in the fixture,
    // so the controller must not move a folder after this test body ends.
    controller.setFolderMovedHandler([&moves](const QString &from, const QString &to) { moves << from << to; });

    presenter->answerNextOpenPanel({temp(QStringLiteral("Disk"))});
    controller.changeMusicFolder();

    // The listener picks the parent, and the folder keeps its own name inside it: choosing Disk
    // for "old/Tunelo Music" gives "Disk/Tunelo Music".
    const QString moved = temp(QStringLiteral("Disk/Tunelo Music"));
    EXPECT_EQ(defaults().stringForKey(settings::MusicFolder), moved);
    EXPECT_EQ(readFile(moved + QStringLiteral("/Recordings/stream.mp3")), QByteArray("ID3 stream"));
    EXPECT_FALSE(QFileInfo::exists(old));
    // Exactly two entries mean the handler ran once, with the old path first and the new one
    // second.
    EXPECT_EQ(moves, (QStringList{old, moved}));
    EXPECT_TRUE(presenter->alerts.empty());
    ASSERT_EQ(presenter->openPanels.size(), 1u);
    EXPECT_FALSE(presenter->openPanels[0].canChooseFiles);
    EXPECT_TRUE(presenter->openPanels[0].canChooseDirectories);
    EXPECT_FALSE(presenter->openPanels[0].allowsMultipleSelection);
    EXPECT_EQ(controller.window()->findChild<QLineEdit *>(QStringLiteral("musicFolderField"))->toolTip(), moved);
}

TEST_F(PreferencesTest, ChangeToAnotherDiskCopiesThenRemovesTheOldFolder)
{
    // rename(2) cannot cross file systems; a memory file system stands in for a second disk.
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/tunelo-disk-XXXXXX"));
    struct stat here = {}, there = {};
    // The order of the conditions matters: the device numbers are compared only after both stat
    // calls have filled their structures. Equal numbers mean one file system, where a plain rename
    // would do and the copying would go untested, so the test is skipped.
    if (!otherDisk.isValid() || ::stat(QFile::encodeName(temp(QString())).constData(), &here) != 0
        || ::stat(QFile::encodeName(otherDisk.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to move to";

    const QString old = makeMusicFolder(temp(QStringLiteral("old/Tunelo Music")));
    defaults().setString(settings::MusicFolder, old);
    presenter->answerNextOpenPanel({otherDisk.path()});
    controller.changeMusicFolder();

    const QString moved = otherDisk.filePath(QStringLiteral("Tunelo Music"));
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_EQ(defaults().stringForKey(settings::MusicFolder), moved);
    EXPECT_EQ(readFile(moved + QStringLiteral("/Recordings/stream.mp3")), QByteArray("ID3 stream"));
    EXPECT_EQ(readFile(moved + QStringLiteral("/Artist - Song.mp3")), QByteArray("ID3 song"));
    EXPECT_FALSE(QFileInfo::exists(old));
}

// One way for a change of folder to fail: which folders exist beforehand and which words the alert
// must then contain.
struct FailedChange {
    const char *name;
    bool oldFolderExists;
    bool targetExists;
    // UTF-8 bytes, since one case has a curly apostrophe; the test decodes them with fromUtf8
    // before it searches the message.
    const char *alertWords;
};

// A case goes by its name in the test list and in a failure, instead of its bytes.
void PrintTo(const FailedChange &testCase, std::ostream *out) { *out << testCase.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from PreferencesTest.
class PreferencesChangeFailure : public PreferencesTest, public ::testing::WithParamInterface<FailedChange> {};

TEST_P(PreferencesChangeFailure, ShowsTheErrorAndKeepsTheSetting)
{
    const QString old = temp(QStringLiteral("old/Tunelo Music"));
    if (GetParam().oldFolderExists)
        makeMusicFolder(old);
    defaults().setString(settings::MusicFolder, old);
    const QString chosen = temp(QStringLiteral("Disk"));
    QDir().mkpath(chosen);
    if (GetParam().targetExists)
        // Even an empty folder of that name is the listener's and must not be replaced.
        QDir().mkpath(chosen + QStringLiteral("/Tunelo Music"));

    presenter->answerNextOpenPanel({chosen});
    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller.changeMusicFolder();

    // The setting has to keep the old path even when no folder exists there, as in
    // NothingDownloadedYet.
    EXPECT_EQ(defaults().stringForKey(settings::MusicFolder), old);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->alerts[0].messageText.contains(QString::fromUtf8(GetParam().alertWords)))
        << presenter->alerts[0].messageText.toStdString();
    if (GetParam().oldFolderExists) {
        EXPECT_EQ(readFile(old + QStringLiteral("/Artist - Song.mp3")), QByteArray("ID3 song"));
    }
}

// The last argument turns the case name into part of the test name, so names must be unique and
// use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Preferences, PreferencesChangeFailure,
                         ::testing::Values(FailedChange{"TargetAlreadyThere", true, true, "same name already exists"},
                                           FailedChange{"NothingDownloadedYet", false, false, "doesn’t exist"}),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(PreferencesTest, CancelledPanelOrRefusedMoveChangesNothing)
{
    const QString old = makeMusicFolder(temp(QStringLiteral("old/Tunelo Music")));
    defaults().setString(settings::MusicFolder, old);

    // An empty list of paths stands for a cancelled panel. No alert answer is queued, as
    // cancelling must stay silent.
    presenter->answerNextOpenPanel({});
    controller.changeMusicFolder();
    EXPECT_TRUE(presenter->alerts.empty());

    // A text returned by the guard refuses the move and is shown word for word as the alert's
    // message.
    controller.setMoveGuard([] { return QStringLiteral("Please wait until the downloads have finished."); });
    QDir().mkpath(temp(QStringLiteral("Disk")));
    presenter->answerNextOpenPanel({temp(QStringLiteral("Disk"))});
    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller.changeMusicFolder();
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].messageText, QStringLiteral("Please wait until the downloads have finished."));

    EXPECT_EQ(defaults().stringForKey(settings::MusicFolder), old);
    EXPECT_TRUE(QFileInfo::exists(old + QStringLiteral("/Artist - Song.mp3")));
}

TEST_F(PreferencesTest, ResetMovesTheFolderHome)
{
    const QString old = makeMusicFolder(temp(QStringLiteral("elsewhere/Tunelo Music")));
    defaults().setString(settings::MusicFolder, old);

    controller.resetMusicFolder();

    // Compares the expanded path, so the check does not depend on whether the setting holds the
    // tilde form or the full path.
    EXPECT_EQ(defaults().pathForKey(settings::MusicFolder), standardFolder());
    EXPECT_EQ(readFile(standardFolder() + QStringLiteral("/Artist - Song.mp3")), QByteArray("ID3 song"));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(presenter->alerts.empty());

    // Already at home: nothing moves and nothing is said.
    controller.resetMusicFolder();
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_TRUE(QFileInfo::exists(standardFolder() + QStringLiteral("/Artist - Song.mp3")));
}

TEST_F(PreferencesTest, FailedResetIsReportedAndKeepsTheSetting)
{
    const QString old = makeMusicFolder(temp(QStringLiteral("elsewhere/Tunelo Music")));
    defaults().setString(settings::MusicFolder, old);
    // The default place is taken by a folder of its own: the songs must not be orphaned by
    // pointing the setting there anyway.
    writeFile(standardFolder() + QStringLiteral("/older.mp3"), "older");

    presenter->answerNextAlert(AlertFirstButtonReturn);
    controller.resetMusicFolder();

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_TRUE(presenter->events.contains(QStringLiteral("beep"))) << "the notice alert, with its beep";
    EXPECT_EQ(defaults().stringForKey(settings::MusicFolder), old);
    EXPECT_EQ(readFile(old + QStringLiteral("/Artist - Song.mp3")), QByteArray("ID3 song"));
    // Neither folder may be merged into or replace the other, so both are read back after the
    // failed reset.
    EXPECT_EQ(readFile(standardFolder() + QStringLiteral("/older.mp3")), QByteArray("older"));
}

TEST_F(PreferencesTest, ResetOfAVanishedFolderComesHomeSilently)
{
    // This folder is never created. Choosing a new place in that state raises an alert, as the
    // NothingDownloadedYet case shows, but a reset just returns the setting to the standard
    // folder.
    defaults().setString(settings::MusicFolder, temp(QStringLiteral("unplugged disk/Tunelo Music")));
    controller.resetMusicFolder();
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_EQ(defaults().pathForKey(settings::MusicFolder), standardFolder());
}

TEST_F(PreferencesTest, EveryControlOfBothTabsShowsWholeAtTheWindowsSize)
{
    QWidget *window = controller.window();
    window->resize(560, 520);
    window->show();
    auto *tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    // A new tab makes this fail on purpose of the count, while the loop below would already
    // measure it.
    ASSERT_EQ(tabs->count(), 2);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        SCOPED_TRACE(tabs->tabText(tab).toStdString());
        tabs->setCurrentIndex(tab);
        // Showing the tab and laying it out happen through events, so they must be processed
        // before the controls are measured.
        QCoreApplication::processEvents();
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the entries for the controls that do not fit.
        EXPECT_EQ(test::controlsThatDoNotFit(window), QStringList());
    }
    window->close();
}

} // namespace
TEST_F(PreferencesTest, TheWindowStandsInFrontOfTheMainWindow)
{
    QMainWindow main;
    main.resize(500, 300);
    main.show();
    // The main window has to be on screen before the preferences open, since its native handle is
    // what the check below compares with.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    controller.showWindow();
    QWidget *window = controller.window();
    // A widget has no window handle until its native window is created, so this guards the
    // transientParent call.
    ASSERT_TRUE(window->windowHandle());
    EXPECT_EQ(window->windowHandle()->transientParent(), main.windowHandle());
    // The main window is a local and goes away at the end of this body, while the controller and
    // its window last until the fixture is destroyed, so the preferences are closed first.
    window->close();
}

} // namespace tunelo
