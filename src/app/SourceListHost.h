#pragma once

#include "Dictionary.h"

#include <QList>
#include <QString>

class QWidget;

namespace tunelo {

class PWDataManager;

// What the source list needs from the main window's controller: the library and track table,
// the right-hand pane, the information pages, the buttons under the list and the now-playing
// state. PWMainController implements it; tests implement it with a fake.
class SourceListHost {
public:
    virtual ~SourceListHost() = default;

    virtual PWDataManager *dataManager() = 0;
    // The last reachability verdict.
    virtual bool connectedToInternet() const = 0;

    // The right-hand pane (placeHolderView), which holds the current content view.
    virtual QWidget *placeHolderView() = 0;
    // The view of the information pages; null while the window has none.
    virtual QWidget *informationView() = 0;
    // The information pages load the playing song's page (the start page when nothing plays).
    virtual void loadInformationForNowPlayingTrack() = 0;
    // The information pages show the offline page with this text.
    virtual void loadErrorPage(const QString &message) = 0;
    virtual void clearURLField() = 0;

    virtual void setRemoveButtonEnabled(bool enabled) = 0;
    virtual void setActionButtonEnabled(bool enabled) = 0;

    // The now-playing state that revealing the current song needs.
    virtual bool playerHasMedia() const = 0;
    virtual int nowplayingSourceType() const = 0;
    virtual int nowplayingPlaylistIndex() const = 0;
    // The snapshot's "Filter Type" and "Index Path" (artist row, album row).
    virtual int nowplayingFilterType() const = 0;
    virtual QList<int> nowplayingIndexPath() const = 0;
    virtual RecordPtr nowplayingTrack() const = 0;

    // What editing the list needs of the playing state: the playing list's "ID" (-1 when
    // nothing plays), the snapshot that follows the playing list (null when nothing plays), and
    // stopping playback when the playing list goes away.
    virtual int nowplayingPlaylistUID() = 0;
    virtual DictionaryPtr snapshot() = 0;
    virtual void stop() = 0;
};

} // namespace tunelo
