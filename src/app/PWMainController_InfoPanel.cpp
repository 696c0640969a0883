// PWMainController: the song-information window, opened for the songs chosen in the browser or
// the tracks table, with this controller as its delegate.

#include "PWMainController.h"

#include "Alerts.h"
#include "FileViewController.h"
#include "FileViewControllerDelegate.h"
#include "PWDataManager.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QTableView>

#include <algorithm>

namespace tunelo {

// The window's delegate side of the controller, a class of its own because the library's
// delegate questions of the controller have the same names with other meanings elsewhere.
class MainControllerInfoPanelDelegate : public FileViewControllerDelegate {
public:
    // Keeps a reference, not ownership, so the controller must outlive this object. The controller
    // holds it in a member declared before the window controller, so on destruction its own hold
    // on the window controller is released first.
    explicit MainControllerInfoPanelDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }
    PWDataManager *dataManager() override { return m_controller.dataManager(); }
    int categoryOfSelectedNode() override { return m_controller.categoryOfSelectedNode(); }
    QString nowplayingTrackID() override { return m_controller.nowplayingTrackID(); }
    void updateNowplayingTrack(const RecordPtr &track) override { m_controller.updateNowplayingTrack(track); }

private:
    PWMainController &m_controller;
};

namespace {

// Gives the fully selected rows in ascending order. The selection model promises no order, so the
// sort is what lets selectedRowOf take the first entry as the topmost row and keeps songs in table
// order. A null view, or one without a selection model, gives an empty list.
QList<int> selectedRowsOf(const QAbstractItemView *view)
{
    QList<int> rows;
    if (!view || !view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The selected row of a browser list; -1 with none.
int selectedRowOf(const QAbstractItemView *view)
{
    const QList<int> rows = selectedRowsOf(view);
    return rows.isEmpty() ? -1 : rows.first();
}

// The context is spelled out because a free function has no tr() of its own. A false answer makes
// openInfoPanel return without showing anything.
bool confirmEditOfMultipleItems()
{
    return runConfirmationAlert(
        QCoreApplication::translate("PWMainController", "Are you sure you want to edit information for multiple items?"),
        QString(), QCoreApplication::translate("PWMainController", "Yes"));
}

// The library's songs whose values of the given keys equal the given texts.
ArrayPtr librarySongsMatching(const DictionaryPtr &library, const QList<QPair<QString, QString>> &criteria)
{
    // The result is never null: a null library or no match gives an empty array, which
    // openInfoPanel treats as nothing to show.
    ArrayPtr songs = Array::create();
    if (!library)
        return songs;
    for (const auto &entry : *library) {
        const RecordPtr song = entry.second.toDictionary();
        if (!song)
            continue;
        // Every criterion must hold, so Artist plus Album narrows to one artist's songs on that
        // album. A song that lacks a key, or holds a non-string value there, doesn't match; an
        // empty criteria list would match every song.
        const bool matches = std::all_of(criteria.begin(), criteria.end(), [&](const auto &criterion) {
            const Value *value = song->find(criterion.first);
            return value && value->isString() && value->toString() == criterion.second;
        });
        if (matches)
            songs->append(song);
    }
    return songs;
}

} // namespace

int PWMainController::categoryOfSelectedNode() const
{
    return m_sourceList ? m_sourceList->categoryOfSelectedNode() : PWSourceListController::NotFound;
}

void PWMainController::openInfoPanel(QObject *sender, QAbstractItemView *firstResponder)
{
    Q_UNUSED(sender);
    PWDataManager *manager = dataManager();
    if (!manager)
        return;
    // Built once and reused by later openings. setDelegate gets a bare pointer, so the delegate is
    // stored in a member to keep it alive.
    if (!m_fileViewController) {
        m_infoPanelDelegate = std::make_shared<MainControllerInfoPanelDelegate>(*this);
        m_fileViewController = std::make_shared<FileViewController>();
        m_fileViewController->setDelegate(m_infoPanelDelegate.get());
    }

    if (!firstResponder) {
        QWidget *focus = m_window ? m_window->focusWidget() : nullptr;
        if (!focus)
            focus = QApplication::focusWidget();
        // The cast gives null when the focus is on something other than an item view; then no
        // branch below runs and songs stays null.
        firstResponder = qobject_cast<QAbstractItemView *>(focus);
    }

    QTableView *artists = manager->artistsTableView();
    QTableView *albums = manager->albumsTableView();
    QTableView *tracks = manager->playlistsTableView();
    ArrayPtr songs;
    // The null test keeps a missing responder from matching a table pointer that is itself null.
    if (firstResponder && firstResponder == artists) {
        const int row = selectedRowOf(artists);
        const QStringList names = manager->allArtists();
        // Row 0 and no selection (-1) are both refused: with 5 names only rows 1 to 4 pass. The
        // question comes last, so it is asked only for a usable row.
        if (row <= 0 || row >= names.size() || !confirmEditOfMultipleItems())
            return;
        songs = librarySongsMatching(manager->library(), {{key::Artist, names.at(row)}});
    } else if (firstResponder && firstResponder == albums) {
        const int row = selectedRowOf(albums);
        const QStringList names = manager->allAlbums();
        if (row <= 0 || row >= names.size() || !confirmEditOfMultipleItems())
            return;
        QList<QPair<QString, QString>> criteria{{key::Album, names.at(row)}};
        // With all artists chosen, or (which the browser should never show) none, the album's
        // songs of every artist are meant.
        const int artistRow = selectedRowOf(artists);
        const QStringList artistNames = manager->allArtists();
        // With artist row 2 selected, the third name joins the album criterion; row 0 or -1 adds
        // nothing.
        if (artistRow > 0 && artistRow < artistNames.size())
            criteria.append({key::Artist, artistNames.at(artistRow)});
        songs = librarySongsMatching(manager->library(), criteria);
    } else if (firstResponder && firstResponder == tracks) {
        songs = Array::create();
        const ArrayPtr rows = manager->items();
        for (int row : selectedRowsOf(tracks)) {
            // Table rows index directly into items(), so a row beyond the array's end is skipped.
            // This branch asks no confirmation, even for several rows.
            if (rows && row >= 0 && row < rows->size())
                songs->append(rows->at(row));
        }
    }

    if (!songs || songs->isEmpty())
        return;
    m_fileViewController->setSelection(songs);
    m_fileViewController->showWindow();
}

} // namespace tunelo
