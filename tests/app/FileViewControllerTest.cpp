/*
 * Drives the song information window from selection to saved result. The fixture builds a main
 * controller over a temporary music folder, and its helpers put records in the library, copy audio
 * fixtures to the paths those records give, and select table rows. A test queues a handler with
 * the scripted presenter, then calls openInfoPanel; the handler reads or types into the dialog and
 * returns its result. Checks afterwards compare library records, file bytes, tags and folders.
 * Answers must be queued before the panel opens, and background library saves must be waited for
 * before the library file is read or removed.
 */
#include "FileViewController.h"
#include "JXTickerView.h"

#include "AudioFixtures.h"
#include "LibrarySettings.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "MediaMetadata.h"
#include "PWDataManager.h"
#include "PWMainController.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "ScriptedModalPresenter.h"
#include "SongTags.h"
#include "TrackPaths.h"
#include "UserDefaults.h"
#include "WidgetFit.h"

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include <unistd.h>

using namespace tunelo;
using tunelo::test::ScopedScriptedPresenter;

namespace {

// A file that cannot be opened gives the same empty array as an empty file. A comparison therefore
// shows that a file exists when the expected bytes are known to be non-empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The check is EXPECT because ASSERT returns without a value and so cannot stand in a function
// that returns one. A wrong object name is reported with the name, and the caller then gets null.
QLineEdit *field(QDialog &window, const char *name)
{
    auto *found = window.findChild<QLineEdit *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// A missing label yields a null QString, which equals the empty text some tests expect, so the
// recorded failure is what tells the two apart.
QString label(QDialog &window, const char *name)
{
    auto *found = window.findChild<QLabel *>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found ? found->text() : QString();
}

// Replaces a field's text the way the listener does, so that the window sees a change.
void type(QDialog &window, const char *name, const QString &text)
{
    QLineEdit *edit = field(window, name);
    edit->selectAll();
    // Backspace empties the field even when the new text is empty: for "" keyClicks sends no keys
    // at all, and the old text, such as 2001, would stay. Key events also make QLineEdit emit
    // textEdited, which setText does not.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// The click runs the window's own save code; the returned value is just the answer the handler
// passes back to the presenter. Returning Accepted without the click would skip that button's
// work.
int pressSave(QDialog &window)
{
    window.findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    return QDialog::Accepted;
}

// Holds one complete application state per test, since GoogleTest builds a new fixture object for
// each. The controller is made in SetUp and dropped in TearDown, while the music folder and the
// presenter are members that exist before it and outlast it. Window and manager are plain pointers
// obtained from the controller, so they must not be used after it is reset.
class FileViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole folder around the library file goes before the controller is created, so
        // records left on disk by another test cannot be there when this one starts.
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
        ASSERT_TRUE(musicFolder.isValid());
        QString why;
        mp3 = test::audioFixturePath(QStringLiteral("cbr.mp3"), &why);
        ASSERT_FALSE(mp3.isEmpty()) << why.toStdString();
        // This has to be set before a test calls filePath, whose results the tests expect under
        // this folder, for example Artist B/Album B/Uno.mp3.
        UserDefaults::standard().setString(settings::MusicFolder, musicFolder.path());
        controller = std::make_unique<PWMainController>(QStringLiteral("MainWindow"), [] {});
        window = controller->window();
        manager = controller->dataManager();
        manager->view();
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, for instance because the
        // MP3 fixture was not found. In that case there is no controller and manager is still
        // null.
        if (controller) {
            // A save still running in the background could write the library file again after the
            // folder is removed below, and the next test would start with it.
            manager->waitForPendingSaves();
            controller.reset();
        }
        UserDefaults::standard().removeObjectForKey(settings::MusicFolder);
        QDir(QFileInfo(PWDataManager::libraryFilePath()).path()).removeRecursively();
    }

    // A song in the library whose file (a copy of the MP3 fixture) lies at its music-folder path.
    RecordPtr songOnDisk(const QString &id, const QString &name, const QString &artist, const QString &album)
    {
        RecordPtr song = Dictionary::create({{key::ID, id},
                                             {key::Name, name},
                                             {key::Artist, artist},
                                             {key::Album, album},
                                             {key::Year, 2001},
                                             {key::Position, 3},
                                             {key::Duration, 3},
                                             {key::Location, QStringLiteral("file:///placeholder.mp3")}});
        // The path comes from the artist, album and name, and its extension from the placeholder
        // Location, which is why the record has a Location before the file exists. Artist A, Album
        // A and One give Artist A/Album A/One.mp3 in the music folder.
        const QString path = filePath(*song);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // QFile::copy does not overwrite, so two songs with the same artist, album and name fail
        // here instead of sharing a file.
        EXPECT_TRUE(QFile::copy(mp3, path));
        song->set(key::Location, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        // Tests go on changing the returned record after this call and expect the library to show
        // the change, as with the year 1987 of the second song in the several-rows test.
        manager->library()->set(id, song);
        return song;
    }

    // A song in the library whose file, a copy of the audio fixture, lies at its music-folder
    // path with the fixture's extension.
    RecordPtr songWithFile(const QString &id, const QString &fixture, const QString &album)
    {
        QString why;
        const QString source = test::audioFixturePath(fixture, &why);
        EXPECT_FALSE(source.isEmpty()) << why.toStdString();
        RecordPtr song = Dictionary::create({{key::ID, id},
                                             {key::Name, id},
                                             {key::Artist, QStringLiteral("Kinds")},
                                             {key::Album, album},
                                             {key::Duration, 3},
                                             {key::Location, QString(QStringLiteral("file:///placeholder.") + QFileInfo(fixture).suffix())}});
        const QString path = filePath(*song);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        EXPECT_TRUE(QFile::copy(source, path));
        song->set(key::Location, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        manager->library()->set(id, song);
        return song;
    }

    // An ASSERT in a void helper returns from the helper alone. The test body carries on with the
    // failure recorded, so later failures may just follow from this one.
    void showLibrary() { ASSERT_TRUE(controller->sourceList()->setSelectionIndexPath({PWSourceLibrary, 0})); }

    // The one row of the tracks table whose record has the ID, selected.
    void selectTrackWithID(const QString &id)
    {
        QTableView *table = manager->playlistsTableView();
        table->selectionModel()->clearSelection();
        // The row number found in items() is used as the row of the table model, so both must be
        // in the same order. If no record has the ID, the selection stays empty and opening from
        // the tracks table shows no window.
        const ArrayPtr rows = manager->items();
        for (qsizetype row = 0; row < rows->size(); ++row)
            if (rows->dictionaryAt(row)->string(key::ID) == id)
                table->selectionModel()->select(table->model()->index(int(row), 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The tracks table's rows whose "Name" is one of the names, selected.
    void selectTracks(const QStringList &names)
    {
        QTableView *table = manager->playlistsTableView();
        table->selectionModel()->clearSelection();
        const ArrayPtr rows = manager->items();
        for (qsizetype row = 0; row < rows->size(); ++row) {
            // Select adds the row to those chosen so far, where ClearAndSelect would leave the
            // last match alone. Songs that share a name are all selected, so tests with
            // look-alikes use the ID instead.
            if (names.contains(rows->dictionaryAt(row)->string(key::Name)))
                table->selectionModel()->select(table->model()->index(int(row), 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    void selectBrowserRow(QTableView *list, const QString &name)
    {
        // An empty name stands for row 0, the entry for all artists or all albums. Otherwise the
        // position in the name list is taken as the table row. A name that is not there gives -1,
        // which the assertion stops before a row is selected. A table other than the artists' is
        // treated as the albums'.
        const QStringList names = list == manager->artistsTableView() ? manager->allArtists() : manager->allAlbums();
        const int row = name.isEmpty() ? 0 : int(names.indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The view passed in decides whose selection is opened, which is how the browser test reaches
    // artists and albums through the same call. Tests check the outcome as soon as it returns.
    void openFromTracks() { controller->openInfoPanel(nullptr, manager->playlistsTableView()); }

    // Looks the record up again by ID, so a check sees what the library holds now, even if a save
    // put another object in place of the one the test created.
    RecordPtr stored(const QString &id) const { return manager->library()->dictionary(id); }

    // QTemporaryDir deletes the folder and its contents when the fixture is destroyed, which
    // happens after TearDown has let go of the controller.
    QTemporaryDir musicFolder;
    ScopedScriptedPresenter presenter;
    QString mp3;
    std::unique_ptr<PWMainController> controller;
    QMainWindow *window = nullptr;
    PWDataManager *manager = nullptr;
};

} // namespace

TEST_F(FileViewControllerTest, OneSongShowsItsFileAndSavesEveryFieldToRecordTagAndPath)
{
    const RecordPtr song = songOnDisk(QStringLiteral("a1"), QStringLiteral("One"), QStringLiteral("Artist A"),
                                      QStringLiteral("Album A"));
    // Taken before the window opens, because filePath works from the record's current names and
    // the save is about to change them.
    const QString oldPath = filePath(*song);
    showLibrary();
    selectTracks({QStringLiteral("One")});

    presenter->answerNextDialog([&](QDialog &dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("One"));
        EXPECT_EQ(field(dialog, "songName")->text(), QStringLiteral("One"));
        EXPECT_EQ(field(dialog, "artistName")->text(), QStringLiteral("Artist A"));
        EXPECT_EQ(field(dialog, "year")->text(), QStringLiteral("2001"));
        EXPECT_EQ(field(dialog, "trackNumber")->text(), QStringLiteral("3"));
        EXPECT_TRUE(field(dialog, "songName")->isEnabled());
        EXPECT_EQ(label(dialog, "locationString"), oldPath) << "the examined file's path replaces Location";
        EXPECT_EQ(label(dialog, "formatString"), QStringLiteral("MPEG-1, Layer III"));
        EXPECT_TRUE(label(dialog, "bitRateString").endsWith(QStringLiteral(" kbps")));
        EXPECT_EQ(label(dialog, "sampleRateString"), QStringLiteral("44100 Hz"));
        EXPECT_EQ(label(dialog, "channelsString"), QStringLiteral("Stereo"));
        EXPECT_TRUE(label(dialog, "fileSize").endsWith(QStringLiteral(" MB"))) << label(dialog, "fileSize").toStdString();

        // Name, artist and album all change, so each part of the path differs afterwards: the file
        // has to go from Artist A/Album A/One.mp3 to Artist B/Album B/Uno.mp3, which leaves two
        // old folders empty.
        type(dialog, "songName", QStringLiteral("Uno"));
        type(dialog, "artistName", QStringLiteral("Artist B"));
        type(dialog, "albumName", QStringLiteral("Album B"));
        type(dialog, "genreName", QStringLiteral("Jazz"));
        type(dialog, "year", QStringLiteral("1999"));
        type(dialog, "composerName", QStringLiteral("Composer C"));
        type(dialog, "trackNumber", QStringLiteral("4"));
        type(dialog, "trackTotal", QStringLiteral("12"));
        type(dialog, "discNumber", QStringLiteral("1"));
        type(dialog, "discTotal", QStringLiteral("2"));
        return pressSave(dialog);
    });
    openFromTracks();
    ASSERT_EQ(presenter->dialogCount, 1);
    EXPECT_TRUE(presenter->alerts.empty()) << "one row asks nothing";

    const RecordPtr saved = stored(QStringLiteral("a1"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->string(key::Name), QStringLiteral("Uno"));
    EXPECT_EQ(saved->string(key::Artist), QStringLiteral("Artist B"));
    EXPECT_EQ(saved->string(key::Album), QStringLiteral("Album B"));
    EXPECT_EQ(saved->string(key::Genre), QStringLiteral("Jazz"));
    EXPECT_EQ(saved->integer(key::Year), 1999);
    EXPECT_EQ(saved->integer(key::Position), 4);

    // Spelled out by hand instead of taken from filePath, so the next check also tests filePath
    // itself.
    const QString newPath = QDir(musicFolder.path()).filePath(QStringLiteral("Artist B/Album B/Uno.mp3"));
    EXPECT_EQ(filePath(*saved), newPath);
    EXPECT_TRUE(QFileInfo(newPath).isFile());
    EXPECT_EQ(saved->string(key::Location), QUrl::fromLocalFile(newPath).toString(QUrl::FullyEncoded));
    EXPECT_FALSE(QFileInfo::exists(QDir(musicFolder.path()).filePath(QStringLiteral("Artist A"))))
        << "the emptied album folder and then the emptied artist folder are removed";
    EXPECT_TRUE(QFileInfo(musicFolder.path()).isDir());

    const MediaMetadata written = metadataForPath(newPath);
    EXPECT_EQ(written.title.value_or(QString()), QStringLiteral("Uno"));
    EXPECT_EQ(written.authors, QStringList{QStringLiteral("Artist B")});
    EXPECT_EQ(written.album.value_or(QString()), QStringLiteral("Album B"));
    // The file is read a second time through SongTags, which gives the values not checked on the
    // record above: composer, track total, disc number and disc total.
    SongTags tags;
    ASSERT_TRUE(tags.examineFile(newPath));
    EXPECT_EQ(tags.genreNames(), QStringList{QStringLiteral("Jazz")});
    EXPECT_EQ(tags.composer(), QStringLiteral("Composer C"));
    EXPECT_EQ(tags.year(), 1999);
    EXPECT_EQ(tags.trackNumber(), 4);
    EXPECT_EQ(tags.totalTracks(), 12);
    EXPECT_EQ(tags.discNumber(), 1);
    EXPECT_EQ(tags.totalDiscs(), 2);

    // The library is written in the background, so the file's size means nothing until the pending
    // saves are done.
    manager->waitForPendingSaves();
    EXPECT_TRUE(readFile(PWDataManager::libraryFilePath()).size() > 0);
}

TEST_F(FileViewControllerTest, SeveralRowsShowOnlySharedValuesAndAnAlbumEditKeepsEachSongsYearAndTags)
{
    const RecordPtr one = songOnDisk(QStringLiteral("m1"), QStringLiteral("One"), QStringLiteral("Same"), QStringLiteral("First"));
    const RecordPtr two = songOnDisk(QStringLiteral("m2"), QStringLiteral("Two"), QStringLiteral("Same"), QStringLiteral("Second"));
    const RecordPtr three = songOnDisk(QStringLiteral("m3"), QStringLiteral("Three"), QStringLiteral("Same"), QStringLiteral("Second"));
    one->set(key::Genre, QStringLiteral("Pop"));
    two->set(key::Genre, QStringLiteral("Pop")); // the third has none: no shared genre
    // Info has the same text in all three songs and so is shown, in contrast to Genre, which is
    // equal in two and absent in the third.
    one->set(key::Info, QStringLiteral("http://example.com/page"));
    two->set(key::Info, QStringLiteral("http://example.com/page"));
    three->set(key::Info, QStringLiteral("http://example.com/page"));
    // Breaks the shared year of 2001, so the year field opens blank. It also gives the check after
    // the save a value that one song alone has and must keep.
    two->set(key::Year, 1987);
    showLibrary();
    selectTracks({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    // Read while the file still lies at Same/Second/Two.mp3. The same bytes are looked for later
    // at Same/Joined/Two.mp3, which proves a move without a rewrite of the tags.
    const QByteArray tagsBefore = readFile(filePath(*two));

    presenter->answerNextDialog([&](QDialog &dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Multiple Item Information"));
        EXPECT_FALSE(field(dialog, "songName")->isEnabled());
        EXPECT_TRUE(field(dialog, "artistName")->isEnabled());
        EXPECT_EQ(field(dialog, "songName")->text(), QString());
        EXPECT_EQ(field(dialog, "artistName")->text(), QStringLiteral("Same"));
        EXPECT_EQ(field(dialog, "albumName")->text(), QString()) << "two albums";
        EXPECT_EQ(field(dialog, "genreName")->text(), QString()) << "a song without a genre never matches";
        EXPECT_EQ(label(dialog, "infoString"), QStringLiteral("http://example.com/page"));
        EXPECT_EQ(field(dialog, "year")->text(), QString());
        EXPECT_EQ(label(dialog, "fileSize"), QString()) << "no file is examined";
        // Just the album is typed. The fields that are blank because the songs differ must not be
        // saved as if they had been emptied: an emptied year is stored as 0, which would wipe out
        // 1987 and 2001.
        type(dialog, "albumName", QStringLiteral("Joined"));
        return pressSave(dialog);
    });
    openFromTracks();
    ASSERT_EQ(presenter->dialogCount, 1);
    EXPECT_TRUE(presenter->alerts.empty()) << "rows of the tracks table open without a confirmation";

    for (const auto &[id, name, year] : {std::tuple{"m1", "One", 2001}, std::tuple{"m2", "Two", 1987},
                                         std::tuple{"m3", "Three", 2001}}) {
        SCOPED_TRACE(id);
        const RecordPtr saved = stored(QString::fromLatin1(id));
        EXPECT_EQ(saved->string(key::Album), QStringLiteral("Joined"));
        EXPECT_EQ(saved->string(key::Name), QString::fromLatin1(name));
        EXPECT_EQ(saved->integer(key::Year), year);
        EXPECT_EQ(saved->integer(key::Position), 3);
        const QString path = QDir(musicFolder.path()).filePath(QStringLiteral("Same/Joined/%1.mp3").arg(QString::fromLatin1(name)));
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(saved->string(key::Location), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    EXPECT_EQ(readFile(QDir(musicFolder.path()).filePath(QStringLiteral("Same/Joined/Two.mp3"))), tagsBefore)
        << "an edit of several songs changes the records alone";
    // Both album folders lost their last song and are gone, one after a single move and the other
    // after two. Their parent, Same, remains because it now holds Joined.
    EXPECT_FALSE(QFileInfo::exists(QDir(musicFolder.path()).filePath(QStringLiteral("Same/First"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(musicFolder.path()).filePath(QStringLiteral("Same/Second"))));
}

TEST_F(FileViewControllerTest, BrowserRowsAskFirstAndChooseTheArtistsOrTheAlbumsSongs)
{
    // The names overlap on purpose: album Shared has Solo by Lone and Duet by Pair, and Pair also
    // has Other on Elsewhere. An album opened with and without a chosen artist therefore gives
    // different lists.
    songOnDisk(QStringLiteral("b1"), QStringLiteral("Solo"), QStringLiteral("Lone"), QStringLiteral("Shared"));
    songOnDisk(QStringLiteral("b2"), QStringLiteral("Duet"), QStringLiteral("Pair"), QStringLiteral("Shared"));
    songOnDisk(QStringLiteral("b3"), QStringLiteral("Other"), QStringLiteral("Pair"), QStringLiteral("Elsewhere"));
    showLibrary();
    QTableView *artists = manager->artistsTableView();
    QTableView *albums = manager->albumsTableView();
    QStringList shown;
    // Runs while the window is open and notes which songs the panel is working on. Sorting makes
    // the comparison independent of row order, and clearing keeps songs from an earlier opening
    // out of the result.
    const auto record = [&](QDialog &dialog) {
        shown.clear();
        for (const Value &song : *controller->infoPanel()->selection())
            shown << song.toDictionary()->string(key::Name);
        shown.sort();
        // The added term is zero, so the answer is Rejected and the recorded songs are left as
        // they are.
        return QDialog::Rejected + 0 * dialog.result();
    };

    // The first row stands for all artists: nothing opens and nothing is asked.
    selectBrowserRow(artists, QString());
    controller->openInfoPanel(nullptr, artists);
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_EQ(presenter->dialogCount, 0);

    // An artist with one song still asks; Cancel opens nothing.
    selectBrowserRow(artists, QStringLiteral("Lone"));
    // The second button is Cancel. No dialog answer is queued, since the refused question must end
    // the call.
    presenter->answerNextAlert(AlertSecondButtonReturn);
    controller->openInfoPanel(nullptr, artists);
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts.back().messageText,
              QStringLiteral("Are you sure you want to edit information for multiple items?"));
    EXPECT_EQ(presenter->alerts.back().buttonTitles.value(0), QStringLiteral("Yes"));
    EXPECT_EQ(presenter->dialogCount, 0);

    // The first button is the one whose title was just checked to be Yes. Alert and dialog come
    // one after the other within a single openInfoPanel call, so both answers are queued ahead of
    // it.
    presenter->answerNextAlert(AlertFirstButtonReturn);
    presenter->answerNextDialog(record);
    controller->openInfoPanel(nullptr, artists);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Solo")});

    // With all artists chosen, an album opens its songs of every artist.
    selectBrowserRow(artists, QString());
    selectBrowserRow(albums, QStringLiteral("Shared"));
    presenter->answerNextAlert(AlertFirstButtonReturn);
    presenter->answerNextDialog(record);
    controller->openInfoPanel(nullptr, albums);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Duet"), QStringLiteral("Solo")}));

    // With an artist chosen, only that artist's songs of the album.
    selectBrowserRow(artists, QStringLiteral("Pair"));
    selectBrowserRow(albums, QStringLiteral("Shared"));
    presenter->answerNextAlert(AlertFirstButtonReturn);
    presenter->answerNextDialog(record);
    controller->openInfoPanel(nullptr, albums);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Duet")});

    // No selected track, or a view that is none of the three: nothing.
    manager->playlistsTableView()->selectionModel()->clearSelection();
    openFromTracks();
    controller->openInfoPanel(nullptr, controller->sourceList()->outlineView());
    // The three dialogs are those that followed a Yes: Lone's song, Shared for all artists and
    // Shared for Pair. The row for all artists, the cancelled question and the last two calls
    // added none.
    EXPECT_EQ(presenter->dialogCount, 3);
    EXPECT_FALSE(presenter->hasPendingAnswers());
}

TEST_F(FileViewControllerTest, SavingACopyChangesOnlyTheEditedKeysOfTheLibrarysRecord)
{
    // The row opened is a copy of a song the library holds: a recent search's, without the
    // year, genre, favourite and plays the library's record has; a Library row made before the
    // library's record gained them; or one made before the song was renamed, its file with it.
    // The window shows, retags and moves the song as the library holds it.
    enum class Copy { SearchRow, StaleLibraryRow, RowBeforeARename };
    const QString id = QStringLiteral("h1");
    // Applied to the library's record after the row's copy has been taken, so the copy lacks these
    // four values. If the save wrote the whole copy back, they would be lost.
    const auto gained = [](Record &song) {
        song.set(key::Favorite, true);
        song.set(key::PlayCount, 12);
        song.set(key::Genre, QStringLiteral("Jazz"));
        song.set(key::Year, 1999);
    };
    for (const Copy copy : {Copy::SearchRow, Copy::StaleLibraryRow, Copy::RowBeforeARename}) {
        SCOPED_TRACE(int(copy));
        // Each round reuses the IDs h1 and t1, so it starts with an empty library instead of the
        // records the last round edited.
        manager->setLibrary(Dictionary::create());
        const bool local = copy == Copy::RowBeforeARename;
        RecordPtr held;
        if (local) {
            held = songOnDisk(id, QStringLiteral("Old"), QStringLiteral("Artist"), QStringLiteral("Album"));
        } else {
            // A downloaded web song: its file lies at the path its names give, while Location
            // keeps the web address. A save should move such a file and leave Location alone.
            held = Dictionary::create({{key::ID, id}, {key::Name, QStringLiteral("Held")},
                                       {key::Artist, QStringLiteral("Artist")}, {key::Album, QStringLiteral("Album")},
                                       {key::Position, 3}, {key::Location, QStringLiteral("http://127.0.0.1:9/held.mp3")},
                                       {key::Downloaded, true}});
            ASSERT_TRUE(QDir().mkpath(QFileInfo(filePath(*held)).path()));
            ASSERT_TRUE(QFile::copy(mp3, filePath(*held)));
            manager->library()->set(id, held);
        }
        // A look-alike: another web song of the names the library's record has, never downloaded.
        const RecordPtr twin = Dictionary::create({{key::ID, QStringLiteral("t1")}, {key::Name, QStringLiteral("Held")},
                                                   {key::Artist, QStringLiteral("Artist")}, {key::Album, QStringLiteral("Album")},
                                                   {key::Location, QStringLiteral("http://127.0.0.1:9/twin.mp3")},
                                                   {key::PlayCount, 3}});
        manager->library()->set(QStringLiteral("t1"), twin);
        // A deep copy is needed because the library holds the twin itself, and a change made to
        // that object in place would otherwise alter both sides of the comparison.
        const RecordPtr twinBefore = twin->deepCopy();

        if (copy == Copy::SearchRow) {
            ArrayPtr answer = Array::create();
            // The twin is in the answer as well, under the same name, artist and album, so the row
            // has to be picked by ID further down. The held song is copied before it gains its new
            // values.
            answer->append(twin->deepCopy());
            answer->append(held->deepCopy());
            gained(*held);
            manager->addPlaylistWithTitle(QStringLiteral("Held"), answer, PWSearchArtist);
            manager->setSource(PWSourceRecentSearches);
            manager->setCurrentPlaylistIndex(0);
        } else {
            showLibrary();
            manager->reloadData(); // the Library may be shown already, with the last round's rows
            gained(*held);
            if (local) {
                // The old path must be kept before the name changes, since filePath follows the
                // name. The file then goes from Artist/Album/Old.mp3 to Artist/Album/Held.mp3, and
                // Location is set last, from the new path.
                const QString oldFile = filePath(*held);
                held->set(key::Name, QStringLiteral("Held"));
                ASSERT_TRUE(QFile::rename(oldFile, filePath(*held)));
                held->set(key::Location, QUrl::fromLocalFile(filePath(*held)).toString(QUrl::FullyEncoded));
            }
        }
        const RecordPtr before = held->deepCopy();
        const QString oldPath = filePath(*held);
        selectTrackWithID(id);
        const QModelIndexList selected = manager->playlistsTableView()->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        const RecordPtr row = manager->items()->dictionaryAt(selected.first().row());
        ASSERT_NE(row, held) << "the row is a copy";
        // These assertions confirm the starting point: the row is another object than the
        // library's record and, in the rename round, still says Old. Without them the test could
        // pass with no stale copy involved.
        ASSERT_EQ(row->string(key::Name), local ? QStringLiteral("Old") : QStringLiteral("Held"));

        presenter->answerNextDialog([&](QDialog &dialog) {
            EXPECT_EQ(field(dialog, "songName")->text(), QStringLiteral("Held"));
            EXPECT_EQ(field(dialog, "year")->text(), QStringLiteral("1999"));
            EXPECT_EQ(label(dialog, "locationString"), oldPath) << "the file the library's record names is examined";
            type(dialog, "albumName", QStringLiteral("Other"));
            return pressSave(dialog);
        });
        openFromTracks();

        // The expected record is the library's own state from before the edit with the album
        // replaced, so comparing whole records catches a stray change to any key, such as a play
        // count that is no longer 12.
        const RecordPtr expected = before->deepCopy();
        expected->set(key::Album, QStringLiteral("Other"));
        const QString newPath = filePath(*expected);
        // Location follows the file just for the song with a file address. The two downloaded web
        // songs keep their web address although their file moves to Artist/Other/Held.mp3 too.
        if (local)
            expected->set(key::Location, QUrl::fromLocalFile(newPath).toString(QUrl::FullyEncoded));
        ASSERT_TRUE(stored(id));
        EXPECT_EQ(*stored(id), *expected);
        EXPECT_TRUE(QFileInfo(newPath).isFile());
        EXPECT_FALSE(QFileInfo::exists(oldPath));
        EXPECT_EQ(metadataForPath(newPath).album.value_or(QString()), QStringLiteral("Other"));
        EXPECT_EQ(*stored(QStringLiteral("t1")), *twinBefore);
        manager->waitForPendingSaves();
        // The next round moves its file to the same Artist/Other/Held.mp3, and a leftover there
        // would block the move. The call deletes the music folder itself as well, so it is created
        // again.
        QDir(musicFolder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(musicFolder.path()));
    }
}

TEST_F(FileViewControllerTest, NumberFieldsTakeTheLeadingIntegerAndNeverANegativeOne)
{
    const RecordPtr song = songOnDisk(QStringLiteral("n1"), QStringLiteral("Num"), QStringLiteral("Count"), QStringLiteral("Digits"));
    showLibrary();
    const struct {
        const char *typed;
        // Leading space is skipped and text after the digits is ignored, so " 42" gives 42 and
        // "1999 remaster" gives 1999. Text without a leading number and negative numbers give 0,
        // and 99999999999, too large for an int, is held at INT_MAX. The last case shows that an
        // ordinary year replaces that limit again.
        int stored;
    } cases[] = {{"", 0}, {"abc", 0}, {"1999 remaster", 1999}, {" 42", 42}, {"-5", 0}, {"99999999999", INT_MAX}, {"1987", 1987}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.typed);
        selectTracks({QStringLiteral("Num")});
        presenter->answerNextDialog([&](QDialog &dialog) {
            type(dialog, "year", QString::fromLatin1(entry.typed));
            type(dialog, "trackNumber", QString::fromLatin1(entry.typed));
            return pressSave(dialog);
        });
        openFromTracks();
        const RecordPtr saved = stored(QStringLiteral("n1"));
        EXPECT_EQ(saved->integer(key::Year), entry.stored);
        EXPECT_EQ(saved->integer(key::Position), entry.stored);
        SongTags tags;
        ASSERT_TRUE(tags.examineFile(filePath(*saved)));
        if (entry.stored <= 9999) { // the tag's date holds four digits of year
            EXPECT_EQ(tags.year(), entry.stored);
        }
        // Checked for the largest value too: the track number in the tag is not bound to four
        // digits and has to come back as the full INT_MAX.
        EXPECT_EQ(tags.trackNumber(), entry.stored);
    }
}

TEST_F(FileViewControllerTest, SavingWithoutATextChangeWritesNothing)
{
    const RecordPtr song = songOnDisk(QStringLiteral("u1"), QStringLiteral("Still"), QStringLiteral("Calm"), QStringLiteral("Quiet"));
    showLibrary();
    selectTracks({QStringLiteral("Still")});
    // Saves already under way must finish before the library file is read, or one of them could
    // change it later and look like a save made by the window. If no library file exists yet, the
    // bytes read are empty and must stay so.
    manager->waitForPendingSaves();
    const QByteArray libraryBefore = readFile(PWDataManager::libraryFilePath());
    const QByteArray fileBefore = readFile(filePath(*song));
    const RecordPtr before = song->deepCopy();

    presenter->answerNextDialog([&](QDialog &dialog) {
        // The field shows 1900 when Save is pressed, but without a textEdited signal. The record
        // must keep 2001, so the save has to depend on what was typed and not on what the fields
        // contain.
        field(dialog, "year")->setText(QStringLiteral("1900")); // not typed: no change
        return pressSave(dialog);
    });
    openFromTracks();
    manager->waitForPendingSaves();
    EXPECT_EQ(*stored(QStringLiteral("u1")), *before);
    EXPECT_EQ(readFile(filePath(*song)), fileBefore);
    EXPECT_EQ(readFile(PWDataManager::libraryFilePath()), libraryBefore) << "the library is not saved";

    // Cancel after typing writes nothing either.
    presenter->answerNextDialog([&](QDialog &dialog) {
        type(dialog, "artistName", QStringLiteral("Loud"));
        dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        return QDialog::Rejected;
    });
    openFromTracks();
    EXPECT_EQ(*stored(QStringLiteral("u1")), *before);
}

TEST_F(FileViewControllerTest, AMoveBlockedByAnotherFileLeavesBothFilesAndTheLocation)
{
    const RecordPtr song = songOnDisk(QStringLiteral("x1"), QStringLiteral("Mine"), QStringLiteral("Them"), QStringLiteral("Here"));
    const QString oldPath = filePath(*song);
    const QString location = song->string(key::Location);
    // Exactly where the album edit leads: the song lies at Them/Here/Mine.mp3, and changing the
    // album to There gives Them/There/Mine.mp3, which is taken.
    const QString blocker = QDir(musicFolder.path()).filePath(QStringLiteral("Them/There/Mine.mp3"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocker).path()));
    {
        // The inner scope destroys the QFile, which closes it and writes out its buffer, before
        // the window tries to move a file onto this path.
        QFile other(blocker);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("another song's file");
    }
    showLibrary();
    selectTracks({QStringLiteral("Mine")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        type(dialog, "albumName", QStringLiteral("There"));
        return pressSave(dialog);
    });
    openFromTracks();

    EXPECT_EQ(readFile(blocker), QByteArray("another song's file"));
    EXPECT_TRUE(QFileInfo(oldPath).isFile());
    // After a blocked move the record's names and its file disagree: filePath would now name the
    // other song's file, and Location alone still leads to this one.
    const RecordPtr saved = stored(QStringLiteral("x1"));
    EXPECT_EQ(saved->string(key::Album), QStringLiteral("There")) << "the record keeps its other changes";
    EXPECT_EQ(saved->string(key::Location), location) << "Location stays where the file really is";
    EXPECT_EQ(metadataForPath(oldPath).album.value_or(QString()), QStringLiteral("There"))
        << "the tags were written before the move";
}

TEST_F(FileViewControllerTest, AFileTheTagsCannotReadShowsTheRecordAndStillSavesIt)
{
    const RecordPtr song = songOnDisk(QStringLiteral("g1"), QStringLiteral("Garbled"), QStringLiteral("Noise"), QStringLiteral("Static"));
    const QString oldPath = filePath(*song);
    {
        // Overwrites the fixture copy in place, so the record, its Location and the .mp3 extension
        // stay valid and just the content is unreadable as audio. The scope closes the file before
        // the window opens it.
        QFile file(oldPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not audio at all");
    }
    showLibrary();
    selectTracks({QStringLiteral("Garbled")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        EXPECT_EQ(field(dialog, "artistName")->text(), QStringLiteral("Noise"));
        // Location is the encoded file URL here, whereas a file that could be examined has its
        // plain path shown in this label.
        EXPECT_EQ(label(dialog, "locationString"), song->string(key::Location)) << "the record's Location stays shown";
        EXPECT_EQ(label(dialog, "fileSize"), QString());
        EXPECT_EQ(label(dialog, "duration"), QStringLiteral("00:03")) << "the record's length, a whole number";
        type(dialog, "artistName", QStringLiteral("Signal"));
        return pressSave(dialog);
    });
    openFromTracks();

    const QString newPath = QDir(musicFolder.path()).filePath(QStringLiteral("Signal/Static/Garbled.mp3"));
    // The expected bytes are not empty, so this check fails both when the file did not arrive at
    // the new path and when something was written into it.
    EXPECT_EQ(readFile(newPath), QByteArray("not audio at all")) << "moved, untouched";
    EXPECT_EQ(stored(QStringLiteral("g1"))->string(key::Artist), QStringLiteral("Signal"));
}

TEST_F(FileViewControllerTest, AFileOutsideTheMusicFolderGetsItsTagsButStaysPut)
{
    QTemporaryDir elsewhere;
    // The song's real file lies outside the music folder, and Location is the one key that leads
    // to it; the names give a different path.
    const QString outside = elsewhere.filePath(QStringLiteral("imported.mp3"));
    ASSERT_TRUE(QFile::copy(mp3, outside));
    RecordPtr song = Dictionary::create({{key::ID, QStringLiteral("o1")},
                                         {key::Name, QStringLiteral("Imported")},
                                         {key::Artist, QStringLiteral("Ref")},
                                         {key::Album, QStringLiteral("Erence")},
                                         {key::Location, QUrl::fromLocalFile(outside).toString(QUrl::FullyEncoded)}});
    manager->library()->set(QStringLiteral("o1"), song);
    // Another song's file at the music-folder path that this record's names give.
    const QString lookalike = filePath(*song);
    // Puts a file at Ref/Erence/Imported.mp3, where this record's names point. A save that found
    // its file by names instead of by Location would carry this one off to Ref/Moved/Imported.mp3.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lookalike).path()));
    ASSERT_TRUE(QFile::copy(mp3, lookalike));
    showLibrary();
    selectTracks({QStringLiteral("Imported")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        type(dialog, "albumName", QStringLiteral("Moved"));
        return pressSave(dialog);
    });
    openFromTracks();

    EXPECT_EQ(metadataForPath(outside).album.value_or(QString()), QStringLiteral("Moved"));
    EXPECT_TRUE(QFileInfo(lookalike).isFile()) << "the file at the old music-folder path is not this song's";
    EXPECT_EQ(stored(QStringLiteral("o1"))->string(key::Location), QUrl::fromLocalFile(outside).toString(QUrl::FullyEncoded));
}

TEST_F(FileViewControllerTest, EditingAWebSongLeavesTheLookAlikeLocalSongsFileAlone)
{
    // A web song never downloaded, with the artist, album and name of a local song whose file
    // lies at the music-folder path that both records give.
    const RecordPtr local = songOnDisk(QStringLiteral("l1"), QStringLiteral("Twin"), QStringLiteral("Same"), QStringLiteral("Album"));
    const QString path = filePath(*local);
    const QString location = local->string(key::Location);
    const QByteArray before = readFile(path);
    // The record has no Downloaded key. Its names still give the path of the local song's file, so
    // a file existing at that path does not make it this song's file.
    manager->library()->set(QStringLiteral("w1"), Dictionary::create({{key::ID, QStringLiteral("w1")},
                                                                      {key::Name, QStringLiteral("Twin")},
                                                                      {key::Artist, QStringLiteral("Same")},
                                                                      {key::Album, QStringLiteral("Album")},
                                                                      {key::Location, QStringLiteral("http://127.0.0.1:9/twin.mp3")}}));
    showLibrary();
    QTableView *table = manager->playlistsTableView();
    table->selectionModel()->clearSelection();
    const ArrayPtr rows = manager->items();
    // Both songs are named Twin, so selecting by name would pick two rows and open the window for
    // several songs. The ID finds the web song alone.
    for (qsizetype row = 0; row < rows->size(); ++row)
        if (rows->dictionaryAt(row)->string(key::ID) == QStringLiteral("w1"))
            table->selectionModel()->select(table->model()->index(int(row), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    presenter->answerNextDialog([&](QDialog &dialog) {
        EXPECT_EQ(label(dialog, "fileSize"), QString()) << "the web song has no file to show";
        type(dialog, "songName", QStringLiteral("Other"));
        type(dialog, "artistName", QStringLiteral("Elsewhere"));
        return pressSave(dialog);
    });
    openFromTracks();

    const RecordPtr web = stored(QStringLiteral("w1"));
    EXPECT_EQ(web->string(key::Name), QStringLiteral("Other"));
    // The new names give Elsewhere/Album/Other.mp3. A file there would mean that the local song's
    // file had been taken along.
    EXPECT_FALSE(QFileInfo::exists(filePath(*web))) << "nothing moved to the web song's new path";
    EXPECT_EQ(readFile(path), before) << "the local song's file is neither moved nor retagged";
    EXPECT_EQ(stored(QStringLiteral("l1"))->string(key::Location), location);
}

TEST_F(FileViewControllerTest, EditingThePlayingSongUpdatesTheTicker)
{
    const RecordPtr song = songOnDisk(QStringLiteral("p1"), QStringLiteral("Now"), QStringLiteral("Playing"), QStringLiteral("Live"));
    showLibrary();
    // Makes the library's song the playing track before the edit, so the save has something to
    // refresh: both the controller's track and the ticker's text must show the new artist.
    controller->setSnapshot(Dictionary::create({{key::Track, song}}));
    selectTracks({QStringLiteral("Now")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        type(dialog, "artistName", QStringLiteral("Renamed"));
        return pressSave(dialog);
    });
    openFromTracks();
    ASSERT_TRUE(controller->nowplayingTrack());
    EXPECT_EQ(controller->nowplayingTrack()->string(key::Artist), QStringLiteral("Renamed"));
    auto *ticker = window->findChild<JXTickerView *>(QStringLiteral("tickerView"));
    ASSERT_TRUE(ticker);
    EXPECT_TRUE(ticker->stringValue().contains(QStringLiteral("Renamed"))) << ticker->stringValue().toStdString();
}

TEST_F(FileViewControllerTest, OutsideLibraryAndPlaylistsOnlyAOneDownloadedRowMayBeEdited)
{
    // The song is never put in the library, it is just a row of a search result. Whether its
    // fields can be edited then depends on Downloaded, and the second case also supplies the file
    // that is examined.
    const struct {
        bool downloaded;
        bool enabled;
    } cases[] = {{false, false}, {true, true}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.downloaded);
        RecordPtr web = Dictionary::create({{key::ID, QStringLiteral("w1")},
                                            {key::Name, QStringLiteral("Web")},
                                            {key::Artist, QStringLiteral("Stream")},
                                            {key::Album, QStringLiteral("Online")},
                                            {key::Location, QStringLiteral("http://example.com/web.mp3")}});
        if (entry.downloaded) {
            web->set(key::Downloaded, true);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(filePath(*web)).path()));
            QFile::copy(mp3, filePath(*web));
        }
        ArrayPtr tracks = Array::create();
        tracks->append(web);
        manager->addPlaylistWithTitle(QStringLiteral("Stream"), tracks, PWSearchArtist);
        // The source list stays on Now Playing while the table shows a list of web songs.
        manager->setSource(PWSourceRecentSearches);
        // The second round adds another list of the same title and counts on index 0 being the one
        // just added, since it expects the downloaded copy of the song.
        manager->setCurrentPlaylistIndex(0);
        // Confirms that the source list and the manager disagree as intended: the category is Now
        // Playing, so the editing allowed in Library and playlists does not apply.
        ASSERT_EQ(controller->categoryOfSelectedNode(), PWSourceNowPlaying);
        selectTracks({QStringLiteral("Web")});
        presenter->answerNextDialog([&](QDialog &dialog) {
            for (const char *name : {"songName", "artistName", "albumName", "genreName", "year", "trackNumber",
                                     "trackTotal", "discNumber", "discTotal", "composerName"})
                EXPECT_EQ(field(dialog, name)->isEnabled(), entry.enabled) << name;
            EXPECT_EQ(field(dialog, "artistName")->text(), QStringLiteral("Stream"));
            EXPECT_EQ(label(dialog, "formatString").isEmpty(), !entry.enabled) << "a downloaded copy is examined";
            return QDialog::Rejected;
        });
        openFromTracks();
        // The count runs on through both rounds: 1 after the first case and 2 after the second,
        // which has the downloaded song.
        EXPECT_EQ(presenter->dialogCount, entry.downloaded ? 2 : 1);
    }
}

TEST_F(FileViewControllerTest, TheWindowShowsEveryFieldWhole)
{
    songOnDisk(QStringLiteral("r1"), QStringLiteral("Picture"), QStringLiteral("Painter"), QStringLiteral("Gallery"));
    showLibrary();
    selectTracks({QStringLiteral("Picture")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        // The window is fitted to its contents, and pending events are processed after it is
        // shown, so that the layout is settled before the controls are measured.
        dialog.adjustSize();
        dialog.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(test::controlsThatDoNotFit(&dialog), QStringList());
        return QDialog::Rejected;
    });
    openFromTracks();
}

TEST_F(FileViewControllerTest, AFileThatCannotBeWrittenKeepsItsBytesWhileTheRecordChanges)
{
    // Root may write to a file whatever its permission bits say, so the write would succeed and
    // there would be no failure to observe.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root";
    const RecordPtr song = songOnDisk(QStringLiteral("ro1"), QStringLiteral("Locked"), QStringLiteral("Guard"), QStringLiteral("Vault"));
    const QString path = filePath(*song);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = readFile(path);
    showLibrary();
    selectTracks({QStringLiteral("Locked")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        // Genre is no part of the path, so no move is involved and the tag write is the one step
        // that has to touch the read-only file.
        type(dialog, "genreName", QStringLiteral("Blues"));
        return pressSave(dialog);
    });
    QStringList logged;
    // The sink refers to the local list, so it must be removed before the test returns. Keeping it
    // just around the opening also leaves log lines from the setup out of the count.
    setLogSink([&](const QString &line) { logged << line; });
    openFromTracks();
    setLogSink(nullptr);

    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(stored(QStringLiteral("ro1"))->string(key::Genre), QStringLiteral("Blues"));
    EXPECT_TRUE(logged.filter(QStringLiteral("Could not write the tags")).size() == 1) << logged.join(QLatin1Char('\n')).toStdString();
}

namespace {

// A summary field with its caption: the text shown, or nullopt when the row is left out.
std::optional<QString> summaryRow(QDialog &dialog, const char *name)
{
    // A caption is found by its value's name with "Label" added, so fileSize belongs with
    // fileSizeLabel. A pair that is incomplete gives nullopt as a hidden row does, but with a
    // failure recorded.
    auto *value = dialog.findChild<QLabel *>(QString::fromLatin1(name));
    auto *caption = dialog.findChild<QLabel *>(QString::fromLatin1(name) + QStringLiteral("Label"));
    EXPECT_TRUE(value && caption) << name;
    if (!value || !caption)
        return std::nullopt;
    EXPECT_EQ(value->isVisibleTo(&dialog), caption->isVisibleTo(&dialog)) << name << ": a caption without its value";
    // isVisibleTo tells whether the widget would be visible once the dialog is shown. The handlers
    // that use this helper do not show the dialog, and isVisible would be false for every row.
    if (!value->isVisibleTo(&dialog))
        return std::nullopt;
    return value->text();
}

// Formats with the default locale and the local time zone, so the expected text follows the
// machine the test runs on. The dates are given in UTC and converted here.
QString shortDate(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

TEST_F(FileViewControllerTest, TheSummaryShowsWhatEachKindOfSongHolds)
{
    const QDateTime played(QDate(2026, 3, 14), QTime(21, 41), Qt::UTC);
    const QDateTime modified(QDate(2025, 11, 2), QTime(8, 5), Qt::UTC);
    // Turns a null in the table into nullopt, the value summaryRow gives for a row that is left
    // out, so both can be compared directly.
    const auto optionalText = [](const char *text) { return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt; };
    const struct {
        const char *name;
        const char *fixture; // null: a web song that has no file
        bool playedThreeTimes;
        const char *duration;
        const char *kind; // null: no row
    } cases[] = {
        {"MP3", "cbr.mp3", true, "00:03", "MP3 audio"},
        {"M4A", "aac.m4a", true, "00:03", "MPEG-4 audio"},
        {"WAV", "pcm16.wav", true, "00:03", "WAV audio"},
        {"web song", nullptr, true, "00:40", nullptr},
        {"web song never played", nullptr, false, "00:40", nullptr},
    };
    for (const auto &entry : cases) {
        const QString id = QString::fromLatin1(entry.name);
        RecordPtr song;
        if (entry.fixture) {
            song = songWithFile(id, QString::fromLatin1(entry.fixture), QStringLiteral("Album"));
            QFile file(filePath(*song));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Qt sets a file time on an open file, hence the open above. The handlers below reject
            // the dialog, so nothing is saved that would give the file a newer time.
            ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        } else {
            song = Dictionary::create({{key::ID, id},
                                       {key::Name, id},
                                       {key::Artist, QStringLiteral("Kinds")},
                                       {key::Album, QStringLiteral("Web")},
                                       {key::Duration, 40},
                                       {key::Location, QStringLiteral("http://127.0.0.1:9/forty.mp3")}});
            manager->library()->set(id, song);
        }
        // Without plays the keys are left out altogether, and the window is expected to drop both
        // rows instead of showing a count of 0.
        if (entry.playedThreeTimes) {
            song->set(key::PlayCount, 3);
            song->set(key::PlayDate, played);
        }
    }
    showLibrary();
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        selectTrackWithID(QString::fromLatin1(entry.name));
        presenter->answerNextDialog([&](QDialog &dialog) {
            EXPECT_EQ(label(dialog, "duration"), QString::fromLatin1(entry.duration));
            EXPECT_EQ(summaryRow(dialog, "fileKindString"), optionalText(entry.kind));
            EXPECT_EQ(summaryRow(dialog, "fileSize").has_value(), entry.fixture != nullptr) << "a web song has no size";
            EXPECT_EQ(summaryRow(dialog, "modDate"), entry.fixture ? std::optional(shortDate(modified)) : std::nullopt);
            EXPECT_EQ(summaryRow(dialog, "playsString"), entry.playedThreeTimes ? std::optional(QStringLiteral("3")) : std::nullopt);
            EXPECT_EQ(summaryRow(dialog, "lastPlayedString"),
                      entry.playedThreeTimes ? std::optional(shortDate(played)) : std::nullopt);
            return QDialog::Rejected;
        });
        openFromTracks();
    }

    // Several songs share no file and no plays: the rows are left out, and with them the box.
    selectTracks({QStringLiteral("MP3"), QStringLiteral("web song")});
    presenter->answerNextDialog([&](QDialog &dialog) {
        for (const char *name : {"fileKindString", "modDate", "playsString", "lastPlayedString", "duration", "locationString"})
            EXPECT_EQ(summaryRow(dialog, name), std::nullopt) << name;
        EXPECT_FALSE(dialog.findChild<QWidget *>(QStringLiteral("summaryBox"))->isVisibleTo(&dialog));
        return QDialog::Rejected;
    });
    openFromTracks();
}

// The listener sees the window at the size it opens with, not one fitted to its texts.
TEST_F(FileViewControllerTest, TwoLineWhereAndCommentsShowWhole)
{
    // The album is part of the file's path, so a long name lengthens the location text of the
    // three songs with files. The web song gets its length from a repeated folder in its address.
    const QString album = QStringLiteral("An Album Whose Name Runs Long Enough To Take The Path Onto A Second Line");
    const struct {
        const char *name;
        const char *fixture;
    } cases[] = {{"MP3", "cbr.mp3"}, {"M4A", "aac.m4a"}, {"WAV", "pcm16.wav"}, {"web", nullptr}};
    const QString comments = QStringLiteral("A comment the listener wrote, long enough that it has to wrap onto "
                                            "a second line of the window, and a third one as well when it is narrow.");
    for (const auto &entry : cases) {
        const QString id = QString::fromLatin1(entry.name);
        if (entry.fixture) {
            songWithFile(id, QString::fromLatin1(entry.fixture), album)->set(key::Info, comments);
        } else {
            manager->library()->set(id, Dictionary::create({{key::ID, id},
                                                            {key::Name, id},
                                                            {key::Info, comments},
                                                            {key::Location, QString(QStringLiteral("http://127.0.0.1:9/")
                                                                                        + QStringLiteral("songs-of-a-long-album/").repeated(4)
                                                                                        + QStringLiteral("web.mp3"))}}));
        }
    }
    showLibrary();
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        selectTrackWithID(QString::fromLatin1(entry.name));
        presenter->answerNextDialog([&](QDialog &dialog) {
            // Unlike the test of the fields above, this one does not call adjustSize, which would
            // enlarge the window to suit its texts and hide a label cut off at the opening size.
            dialog.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(test::controlsThatDoNotFit(&dialog), QStringList());
            // Nor does a window fitted to an earlier song's longer texts spread these out.
            auto *edits = dialog.findChild<QWidget *>(QStringLiteral("infoBox"));
            // Equality works in both directions: a larger height would mean spare room spread
            // between the fields, a smaller one that they are squeezed.
            EXPECT_EQ(edits->height(), edits->sizeHint().height());
            for (const char *name : {"locationString", "infoString"}) {
                auto *shown = dialog.findChild<QLabel *>(QString::fromLatin1(name));
                // The handler returns a value, so ASSERT cannot be used in it. The failure is
                // added by hand and the loop goes on to the other label.
                if (!shown) {
                    ADD_FAILURE() << name;
                    continue;
                }
                // One and a half line heights separate one line from two: with a font height of 16
                // the limit is 24, which a single line of 16 misses and two lines of 32 exceed. If
                // the text fitted on one line, the next check would say nothing about wrapping.
                EXPECT_GT(shown->heightForWidth(shown->width()), shown->fontMetrics().height() * 3 / 2)
                    << name << " is meant to take two lines: " << shown->text().toStdString();
                // The label must be at least as tall as its wrapped text needs at its current
                // width, or the lower line would be cut off.
                EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << name << ": " << shown->text().toStdString();
            }
            // The handler showed the window itself, so it hides it again before handing back its
            // answer.
            dialog.hide();
            return QDialog::Rejected;
        });
        openFromTracks();
    }
}
