// The open panel in which files and folders are chosen together, on screen through the presenter
// as the listener meets it.

#include "ModalPresenter.h"
#include "OpenPanel.h"
#include "WidgetModalPresenter.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace tunelo;

namespace {

constexpr int kWaitMs = 10000;

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("ID3") == 3;
}

// A folder with an album folder, songs, a text file and two links, one to a song and one to nothing.
class OpenPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        root = QDir(folder.path()).canonicalPath();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Album")));
        ASSERT_TRUE(touch(root + QStringLiteral("/Album/a.mp3")));
        ASSERT_TRUE(touch(root + QStringLiteral("/song.mp3")));
        ASSERT_TRUE(touch(root + QStringLiteral("/take.wav")));
        ASSERT_TRUE(touch(root + QStringLiteral("/notes.txt")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/song.mp3"), root + QStringLiteral("/link.mp3")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/gone.mp3"), root + QStringLiteral("/broken.mp3")));
    }

    // The request of "Add to Library...": files and folders, several at once, audio files only.
    OpenPanelRequest libraryRequest() const
    {
        OpenPanelRequest request;
        request.title = QStringLiteral("Add to Library");
        request.canChooseFiles = true;
        request.canChooseDirectories = true;
        request.allowsMultipleSelection = true;
        request.resolvesAliases = true;
        request.nameFilters = {QStringLiteral("Audio files (*.mp3 *.wav)")};
        request.directory = root;
        return request;
    }

    // The rows of the folder shown, in the list's order.
    static QStringList listed(OpenPanel &panel)
    {
        QStringList names;
        QAbstractItemModel *model = panel.fileList()->model();
        const QModelIndex parent = panel.fileList()->rootIndex();
        for (int row = 0; row < model->rowCount(parent); ++row)
            names << model->index(row, 0, parent).data().toString();
        return names;
    }

    // The folder is read and sorted (folders first, then by name) in the background.
    static bool waitUntilListed(OpenPanel &panel, const QStringList &names)
    {
        return QTest::qWaitFor([&] { return panel.isDirectoryLoaded() && listed(panel) == names; }, kWaitMs);
    }

    // What the test folder lists: the text file and the link to nothing are left out.
    static QStringList rootRows()
    {
        return {QStringLiteral("Album"), QStringLiteral("link.mp3"), QStringLiteral("song.mp3"), QStringLiteral("take.wav")};
    }

    QTemporaryDir folder;
    QString root;
};

// A double click reaches a widget as a click and then the double-click event.
void doubleClick(QWidget *widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

// Acts on the open panel once it is on screen.
void whenPanelShows(std::function<void(QWidget &)> action)
{
    auto *poll = new QTimer(QApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(*modal);
    });
    poll->start(5);
}

} // namespace

TEST_F(OpenPanelTest, FilesAndFoldersAreChosenTogetherInThePanelOnScreen)
{
    WidgetModalPresenter presenter;
    bool wasOurPanel = false;
    whenPanelShows([&](QWidget &window) {
        auto *panel = qobject_cast<OpenPanel *>(&window);
        wasOurPanel = panel != nullptr;
        if (!panel) {
            window.close();
            return;
        }
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Add to Library"));
        ASSERT_TRUE(waitUntilListed(*panel, rootRows()));
        EXPECT_EQ(panel->fileList()->selectionMode(), QAbstractItemView::ExtendedSelection);
        panel->selectPaths({root + QStringLiteral("/Album"), root + QStringLiteral("/song.mp3")});
        EXPECT_TRUE(panel->openButton()->isEnabled());
        panel->openButton()->click();
    });
    const QStringList chosen = presenter.runOpenPanel(libraryRequest());
    EXPECT_TRUE(wasOurPanel) << "Qt's file dialog cannot choose files and folders at once";
    EXPECT_EQ(chosen, (QStringList{root + QStringLiteral("/Album"), root + QStringLiteral("/song.mp3")}));
}

TEST_F(OpenPanelTest, CancelChoosesNothing)
{
    WidgetModalPresenter presenter;
    whenPanelShows([&](QWidget &window) {
        if (auto *panel = qobject_cast<OpenPanel *>(&window)) {
            ASSERT_TRUE(waitUntilListed(*panel, rootRows()));
            panel->selectPaths({root + QStringLiteral("/song.mp3")});
        }
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    EXPECT_EQ(presenter.runOpenPanel(libraryRequest()), QStringList());
}

TEST_F(OpenPanelTest, OnlyAudioFilesAndFoldersAreListedAndLinksAnswerWhatTheyName)
{
    OpenPanel panel(libraryRequest());
    panel.show();
    EXPECT_TRUE(waitUntilListed(panel, rootRows())) << "the text file and the link to nothing are left out: "
                                                   << listed(panel).join(u',').toStdString();
    EXPECT_FALSE(panel.openButton()->isEnabled()) << "nothing chosen yet";

    // A link is answered as the file it names; one whose file went after it was listed is no
    // choice at all.
    panel.selectPaths({root + QStringLiteral("/link.mp3"), root + QStringLiteral("/take.wav")});
    EXPECT_EQ(panel.selectedPaths(), (QStringList{root + QStringLiteral("/song.mp3"), root + QStringLiteral("/take.wav")}));
    EXPECT_TRUE(panel.openButton()->isEnabled());
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/song.mp3"), root + QStringLiteral("/moved.mp3")));
    panel.selectPaths({root + QStringLiteral("/link.mp3")});
    EXPECT_EQ(panel.selectedPaths(), QStringList());
    EXPECT_FALSE(panel.openButton()->isEnabled());
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/moved.mp3"), root + QStringLiteral("/song.mp3")));

    // A folder opens on a double click; the way up leads back.
    const QModelIndex album = panel.fileList()->model()->index(0, 0, panel.fileList()->rootIndex());
    ASSERT_EQ(album.data().toString(), QStringLiteral("Album"));
    doubleClick(panel.fileList()->viewport(), panel.fileList()->visualRect(album).center());
    EXPECT_EQ(panel.directory(), root + QStringLiteral("/Album"));
    EXPECT_TRUE(waitUntilListed(panel, {QStringLiteral("a.mp3")}));
    QTest::mouseClick(panel.findChild<QWidget *>(QStringLiteral("upButton")), Qt::LeftButton);
    EXPECT_EQ(panel.directory(), root);

    // A path typed into the field goes there (and chooses nothing by itself).
    QLineEdit *field = panel.pathField();
    field->setText(root + QStringLiteral("/Album"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(panel.directory(), root + QStringLiteral("/Album"));
    EXPECT_TRUE(panel.isVisible()) << "Return in the field does not press Open";
    field->setText(root + QStringLiteral("/nowhere"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(panel.directory(), root + QStringLiteral("/Album"));
    EXPECT_EQ(QDir::fromNativeSeparators(field->text()), root + QStringLiteral("/Album"));
}

TEST_F(OpenPanelTest, AFileIsChosenByADoubleClick)
{
    OpenPanel panel(libraryRequest());
    panel.show();
    ASSERT_TRUE(waitUntilListed(panel, rootRows()));
    QAbstractItemModel *model = panel.fileList()->model();
    QModelIndex song;
    for (int row = 0; row < model->rowCount(panel.fileList()->rootIndex()); ++row)
        if (model->index(row, 0, panel.fileList()->rootIndex()).data().toString() == QStringLiteral("song.mp3"))
            song = model->index(row, 0, panel.fileList()->rootIndex());
    ASSERT_TRUE(song.isValid());
    doubleClick(panel.fileList()->viewport(), panel.fileList()->visualRect(song).center());
    EXPECT_EQ(panel.result(), int(QDialog::Accepted));
    EXPECT_EQ(panel.chosenPaths(), QStringList{root + QStringLiteral("/song.mp3")});
}

TEST_F(OpenPanelTest, AFolderOnlyChoiceIsMadeInOurPanelToo)
{
    // The music folder's new place: folders only, one of them.
    WidgetModalPresenter presenter;
    bool wasOurPanel = false;
    whenPanelShows([&](QWidget &window) {
        auto *panel = qobject_cast<OpenPanel *>(&window);
        wasOurPanel = panel != nullptr;
        if (!panel) {
            window.close();
            return;
        }
        ASSERT_TRUE(waitUntilListed(*panel, {QStringLiteral("Album")})) << "no file is listed";
        EXPECT_EQ(panel->fileList()->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(panel->isChoosable(root + QStringLiteral("/song.mp3")));
        panel->selectPaths({root + QStringLiteral("/Album")});
        panel->openButton()->click();
    });
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.directory = root;
    EXPECT_EQ(presenter.runOpenPanel(request), QStringList{root + QStringLiteral("/Album")});
    EXPECT_TRUE(wasOurPanel);
}

TEST(OpenPanelPatterns, AreReadFromTheFiltersParentheses)
{
    EXPECT_EQ(OpenPanel::patternsOf({QStringLiteral("Audio files (*.mp3 *.wav)"), QStringLiteral("*.aiff *.mp3")}),
              (QStringList{QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.aiff")}));
    EXPECT_EQ(OpenPanel::patternsOf({}), QStringList());
}
