#include "PWMainController.h"

#include "Alerts.h"
#include "EditCommands.h"
#include "FileViewer.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "SongFiles.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QSet>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

namespace tunelo {

namespace {

// The file types the add panel offers; folders are searched for audio by the import itself.
const QStringList kImportableExtensions = {
    QStringLiteral("mp3"),  QStringLiteral("mp2"),  QStringLiteral("aif"),  QStringLiteral("aiff"),
    QStringLiteral("aifc"), QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("mpg"),
    QStringLiteral("mpga"), QStringLiteral("sd2f"), QStringLiteral("nvf"),  QStringLiteral("aa"),
    QStringLiteral("aax"),  QStringLiteral("mp4a"), QStringLiteral("m4p"),  QStringLiteral("m4b"),
};

QList<int> selectedRowsOf(const QAbstractItemView *table)
{
    QList<int> rows;
    if (!table || !table->selectionModel())
        return rows;
    QSet<int> seen;
    for (const QItemSelectionRange &range : table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!seen.contains(row)) {
                seen.insert(row);
                rows.append(row);
            }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool isOnDisk(const Record &track)
{
    return track.boolean(key::Downloaded) || track.string(key::Location).startsWith(QLatin1String("file://"));
}

// A song is shown where it plays from: the file its "Location" names (an iTunes song, an import
// that was not copied), or a downloaded web song's copy in the music folder. Another song's file
// at its music-folder path is never the one shown.
QString revealablePath(const Record &track)
{
    return songFileOnDisk(track);
}

// Hands the window's key presses and releases to the controller: those that an item view of the
// window would use for itself first (the views move their selection with the arrows and space,
// which the window uses otherwise), and those that no widget of the window used.
class MainWindowKeyFilter : public QObject {
public:
    MainWindowKeyFilter(PWMainController &controller, QMainWindow &window)
        : m_controller(controller)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == &m_window) {
            m_controller.windowDidResize();
            return false;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() != &m_window)
            return false;
        const bool itemView = qobject_cast<QAbstractItemView *>(widget) != nullptr;
        // A key reaches the window itself only when the focused widget left it.
        if (!itemView && widget != &m_window)
            return false;
        QWidget *firstResponder = widget == &m_window ? m_window.focusWidget() : widget;
        const auto &key = static_cast<const QKeyEvent &>(*event);
        const bool used = event->type() == QEvent::KeyPress ? m_controller.keyDown(key, firstResponder)
                                                            : m_controller.keyUp(key, firstResponder);
        if (used)
            event->accept();
        return used;
    }

private:
    PWMainController &m_controller;
    QMainWindow &m_window;
};

} // namespace

// --- Menus

void PWMainController::addEditMenuItems(QMenu *edit)
{
    const struct {
        const char *title;
        EditCommand command;
        QKeySequence::StandardKey keys;
    } items[] = {
        {QT_TR_NOOP("Undo"), EditCommand::Undo, QKeySequence::Undo},
        {QT_TR_NOOP("Redo"), EditCommand::Redo, QKeySequence::Redo},
        {nullptr, EditCommand::Undo, QKeySequence::UnknownKey},
        {QT_TR_NOOP("Cut"), EditCommand::Cut, QKeySequence::Cut},
        {QT_TR_NOOP("Copy"), EditCommand::Copy, QKeySequence::Copy},
        {QT_TR_NOOP("Paste"), EditCommand::Paste, QKeySequence::Paste},
        // The delete key is the window's own (it removes songs and playlists); the item has none.
        {QT_TR_NOOP("Delete"), EditCommand::Delete, QKeySequence::UnknownKey},
        {nullptr, EditCommand::Undo, QKeySequence::UnknownKey},
        {QT_TR_NOOP("Select All"), EditCommand::SelectAll, QKeySequence::SelectAll},
    };
    // The commands go to the window's focused widget, whichever widget has the keyboard while
    // the menu is open.
    const auto target = [this]() -> QWidget * { return m_window ? m_window->focusWidget() : nullptr; };
    int tag = 1;
    for (const auto &item : items) {
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        QAction *action = edit->addAction(tr(item.title));
        action->setProperty("tag", tag++);
        action->setData(int(item.command));
        if (item.keys != QKeySequence::UnknownKey)
            action->setShortcut(item.keys);
        // A text field with the focus takes its own keys before the window sees them; the
        // items' keys reach the lists and whatever else has the focus.
        const EditCommand command = item.command;
        connect(action, &QAction::triggered, this, [target, command] { performEditCommand(target(), command); });
    }
    // The items show what the focused widget can take while the menu is open; closed, they all
    // stay enabled, so that their keys always reach the focused widget (a disabled item's key
    // would not), which takes only what it can.
    connect(edit, &QMenu::aboutToShow, this, [edit, target] {
        QWidget *focus = target();
        for (QAction *action : edit->actions())
            if (!action->isSeparator())
                action->setEnabled(canPerformEditCommand(focus, EditCommand(action->data().toInt())));
    });
    connect(edit, &QMenu::aboutToHide, this, [edit] {
        for (QAction *action : edit->actions())
            action->setEnabled(true);
    });
}

void PWMainController::addLibraryMenuItems(QMenu *library)
{
    const auto addItem = [library](const QString &title, int tag, const QKeySequence &keys = {}) {
        QAction *action = library->addAction(title);
        action->setProperty("tag", tag);
        action->setShortcut(keys);
        return action;
    };
    QAction *add = addItem(tr("Add to Library…"), 1, QKeySequence::Open);
    connect(add, &QAction::triggered, this, [this, add] { addToLibrary(add); });
    QAction *newPlaylist = addItem(tr("New Playlist"), 9, QKeySequence::New);
    connect(newPlaylist, &QAction::triggered, this, [this, newPlaylist] { addPlaylistAction(newPlaylist); });
    QAction *fromSelection = addItem(tr("New Playlist from Selection"), 8);
    connect(fromSelection, &QAction::triggered, this,
            [this, fromSelection] { addPlaylistFromSelectionAction(fromSelection); });
    QAction *remove = addItem(tr("Remove Playlist"), 4);
    connect(remove, &QAction::triggered, this, [this, remove] { removePlaylistAction(remove); });
    library->addSeparator();
    // The item's tag is the share's follow-up: 2 offers the link to Twitter, 3 copies it.
    QAction *share = addItem(tr("Share Playlist…"), 3);
    connect(share, &QAction::triggered, this, [this, share] { sharePlaylistAction(share); });
    QAction *shareOnTwitter = addItem(tr("Share Playlist on Twitter…"), 2);
    connect(shareOnTwitter, &QAction::triggered, this, [this, shareOnTwitter] { sharePlaylistAction(shareOnTwitter); });
    library->addSeparator();
    QAction *info = addItem(tr("Get Info"), 5);
    connect(info, &QAction::triggered, this, [this, info] { openInfoPanel(info); });
    QAction *reveal = addItem(tr("Show in File Manager"), 6);
    connect(reveal, &QAction::triggered, this, [this, reveal] { revealInFinder(reveal); });
    library->addSeparator();
    QAction *importITunes = addItem(tr("Import iTunes Library…"), 10);
    connect(importITunes, &QAction::triggered, this, [this, importITunes] { importITunesLibrary(importITunes); });
    QAction *removeITunes = addItem(tr("Remove iTunes Songs"), 11);
    connect(removeITunes, &QAction::triggered, this, [this, removeITunes] { removeITunesImports(removeITunes); });
    QAction *cleanUp = addItem(tr("Remove Broken Links…"), 12);
    connect(cleanUp, &QAction::triggered, this, [this, cleanUp] { removeBrokenLinks(cleanUp); });
}

void PWMainController::addControlsMenuItems(QMenu *controls)
{
    // The tags are the source types that the items select.
    const struct {
        const char *title;
        int tag;
    } entries[] = {
        {QT_TR_NOOP("Now Playing"), PWSourceNowPlaying},  {QT_TR_NOOP("What's Hot?"), PWSourceTopHot},
        {QT_TR_NOOP("Recommended"), PWSourceRecommended}, {QT_TR_NOOP("Recent Searches"), PWSourceRecentSearches},
        {QT_TR_NOOP("Library"), PWSourceLibrary},         {QT_TR_NOOP("Playlists"), PWSourcePlaylists},
    };
    for (const auto &entry : entries) {
        QAction *action = controls->addAction(tr(entry.title));
        action->setProperty("tag", entry.tag);
        const int tag = entry.tag;
        connect(action, &QAction::triggered, this, [this, tag] {
            if (m_sourceList)
                m_sourceList->revealSource(tag);
        });
    }
    controls->addSeparator();
    QAction *current = controls->addAction(tr("Show Current Song"));
    current->setProperty("tag", 7);
    connect(current, &QAction::triggered, this, [this] {
        if (m_sourceList)
            m_sourceList->revealCurrentTrack();
    });
}

QAction *PWMainController::menuItemWithTag(int menuTag, int itemTag) const
{
    const QMenu *menu = menuWithTag(menuTag);
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions())
        if (!action->isSeparator() && action->property("tag").toInt() == itemTag)
            return action;
    return nullptr;
}

void PWMainController::mainMenuDidBeginTracking()
{
    if (!m_window || !m_dataManager)
        return;
    const auto enable = [this](int menuTag, int itemTag, bool enabled) {
        if (QAction *item = menuItemWithTag(menuTag, itemTag))
            item->setEnabled(enabled);
    };

    const bool playlistSelected = m_sourceList && m_sourceList->categoryOfSelectedNode() == PWSourcePlaylists;
    for (int tag : {2, 3, 4})
        enable(3, tag, playlistSelected);

    // The rows chosen in the table that has the focus; the source list chooses no songs.
    QList<int> selection;
    RecordPtr song;
    QWidget *firstResponder = m_window->focusWidget();
    if (qobject_cast<QAbstractItemView *>(firstResponder) && firstResponder != m_outlineView) {
        selection = selectedRowsOf(m_dataManager->playlistsTableView());
        if (selection.size() == 1)
            song = m_dataManager->items()->dictionaryAt(selection.first());
        else if (selection.isEmpty())
            selection = selectedRowsOf(m_dataManager->artistsTableView());
    }
    enable(3, 5, !selection.isEmpty());
    enable(3, 8, !selection.isEmpty());
    enable(3, 6, selection.size() == 1 && song && isOnDisk(*song));

    enable(4, PWSourceTopHot, m_connectedToInternet);
    enable(4, PWSourceRecommended, m_connectedToInternet);
    enable(4, PWSourceRecentSearches, !m_dataManager->searches()->isEmpty());
    enable(4, PWSourcePlaylists, !m_dataManager->playlists()->isEmpty());
    enable(4, 7, m_player && m_player->hasMedia());

    if (QAction *mainWindow = menuItemWithTag(6, 1))
        mainWindow->setChecked(m_window->isVisible());
}

// --- Keys

void PWMainController::connectMenusAndKeys()
{
    auto filter = std::make_unique<MainWindowKeyFilter>(*this, *m_window);
    qApp->installEventFilter(filter.get());
    m_keyFilter = std::move(filter);
    windowDidResize();
}

bool PWMainController::keyUp(const QKeyEvent &event, QWidget *firstResponder)
{
    if (event.key() != Qt::Key_Space || !qobject_cast<QAbstractItemView *>(firstResponder))
        return false;
    if (!event.isAutoRepeat())
        playPause();
    return true;
}

bool PWMainController::keyDown(const QKeyEvent &event, QWidget *firstResponder)
{
    if (!m_dataManager)
        return false;
    auto *itemView = qobject_cast<QAbstractItemView *>(firstResponder);
    switch (event.key()) {
    case Qt::Key_Space:
        // The release plays or pauses; the press must not toggle the view's selection.
        return itemView != nullptr;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (itemView && itemView == m_outlineView) {
            if (m_removeButton && m_removeButton->isEnabled())
                removePlaylistAction(m_removeButton);
        } else if (itemView) {
            m_dataManager->deleteSelectedItems(itemView);
        } else {
            ModalPresenter::current().beep();
        }
        updateURLField();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Left:
        break;
    default:
        return false;
    }

    // The arrows walk through the browser; they are left to the source list (which opens and
    // closes its groups with them) and to lists without a browser.
    if (!m_dataManager->sourceHasBrowser() || !itemView || itemView == m_outlineView)
        return false;
    QTableView *artists = m_dataManager->artistsTableView();
    QTableView *albums = m_dataManager->albumsTableView();
    QTableView *tracks = m_dataManager->playlistsTableView();
    if (event.key() == Qt::Key_Right) {
        if (itemView == artists) {
            albums->setFocus(Qt::OtherFocusReason);
        } else if (itemView == albums) {
            tracks->setFocus(Qt::OtherFocusReason);
            if (selectedRowsOf(tracks).isEmpty() && tracks->model() && tracks->model()->rowCount() > 0)
                tracks->selectRow(0);
        }
    } else {
        if (itemView == tracks)
            albums->setFocus(Qt::OtherFocusReason);
        else if (itemView == albums)
            artists->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// --- Library actions

void PWMainController::addToLibrary(QObject *sender)
{
    Q_UNUSED(sender);
    OpenPanelRequest request;
    request.title = tr("Add to Library");
    request.canChooseFiles = true;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = true;
    request.resolvesAliases = true;
    QStringList patterns;
    for (const QString &extension : kImportableExtensions)
        patterns << QStringLiteral("*.") + extension;
    request.nameFilters = {tr("Audio files (%1)").arg(patterns.join(QLatin1Char(' ')))};
    const QStringList paths = ModalPresenter::current().runOpenPanel(request);
    if (!paths.isEmpty())
        emit openFilesRequested(paths);
}

void PWMainController::importITunesLibrary(QObject *sender)
{
    Q_UNUSED(sender);
    if (runSuppressibleConfirmation(tr("You are about to import your iTunes music library. Songs will be added by "
                                       "reference. No songs will be duplicated on disk."),
                                    suppress::ITunes)
        != AlertFirstButtonReturn)
        return;
    // The merge holds the main thread; the spinner shows that the window is busy, not stuck.
    startLoader();
    m_dataManager->mergeLibraryWithITunesLibrary();
    stopLoader();
}

void PWMainController::removeITunesImports(QObject *sender)
{
    Q_UNUSED(sender);
    startLoader();
    const RecordPtr playing = nowplayingTrack();
    if (playing && playing->boolean(key::ITunes))
        stop();
    m_dataManager->removeITunesItemsFromLibrary();
    stopLoader();
}

void PWMainController::removeBrokenLinks(QObject *sender)
{
    Q_UNUSED(sender);
    runSuppressibleNotice(tr("You are about to remove all songs with broken links from your music library and playlists."),
                          suppress::CleanUp);

    const DictionaryPtr library = m_dataManager->library();
    Dictionary::Storage kept;
    for (const auto &[id, value] : *library) {
        const DictionaryPtr track = value.toDictionary();
        if (!track || !track->boolean(key::BrokenLink))
            kept.emplace_back(id, value);
    }
    library->clear();
    library->insertMany(std::move(kept));

    // A playlist may still name a song that the library lost earlier; that entry goes too.
    for (const Value &entry : *m_dataManager->playlists()) {
        const DictionaryPtr playlist = entry.toDictionary();
        if (!playlist)
            continue;
        auto ids = Array::create();
        if (const ArrayPtr tracks = playlist->array(key::Tracks))
            for (const Value &id : *tracks)
                if (library->contains(id.toString()))
                    ids->append(id);
        playlist->set(key::Tracks, ids);
    }

    if (m_dataManager->sourceHasBrowser())
        m_dataManager->updateArtistsBrowser();
    else
        m_dataManager->setCurrentPlaylistIndex(m_dataManager->currentPlaylistIndex());
    m_dataManager->saveLibrary();
}

void PWMainController::revealInFinder(QObject *sender)
{
    Q_UNUSED(sender);
    const QList<int> rows = selectedRowsOf(m_dataManager->playlistsTableView());
    if (rows.isEmpty())
        return;
    const DictionaryPtr track = m_dataManager->items()->dictionaryAt(rows.first());
    if (!track)
        return;
    if (!selectFileInFileViewer(revealablePath(*track)))
        logLine(QStringLiteral("No file to show for song: %1").arg(track->string(key::ID)));
}

// --- The window

void PWMainController::windowDidResize()
{
    if (m_window && m_window->centralWidget())
        fixUpContentViewHeight(*m_window, *m_window->centralWidget());
}

void PWMainController::fixUpContentViewHeight(const QWidget &window, QWidget &contentView)
{
    // A frame exactly one title bar taller than its content was laid out without room for the
    // bottom bar; any other difference means the bar is already accounted for.
    if (window.frameGeometry().height() - contentView.height() != 22)
        return;
    QRect frame = contentView.geometry();
    frame.setHeight(frame.height() - 17);
    contentView.setGeometry(frame);
}

// --- Actions carried out by other roles of the controller

void PWMainController::sharePlaylistAction(QObject *sender)
{
    // The item's tag is what follows the upload: 2 offers the link to Twitter, anything else
    // copies it.
    sharePlaylistAction(sender ? sender->property("tag").toInt() : 0);
}

} // namespace tunelo
