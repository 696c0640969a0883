#pragma once

#include "Dictionary.h"

#include <QString>

class QObject;

namespace tunelo {

// What the library asks of the main window's controller: the now-playing state, reachability
// and a few refreshes. Every call comes on the main thread.
class PWDataManagerDelegate {
public:
    virtual ~PWDataManagerDelegate() = default;

    // The playing song (the snapshot's "Track"); null when nothing plays.
    virtual RecordPtr nowplayingTrack() = 0;
    // Its "ID"; empty when nothing plays.
    virtual QString nowplayingTrackID() = 0;
    // Its "Index"; -1 when nothing plays.
    virtual int nowplayingTrackIndex() = 0;
    // The snapshot's "Playlist UID"; -1 when nothing plays.
    virtual int nowplayingPlaylistUID() = 0;
    // The snapshot's "Source Type"; -1 when nothing plays.
    virtual int nowplayingSourceType() = 0;
    // The now-playing snapshot itself, which the library keeps in step; null when nothing plays.
    virtual DictionaryPtr snapshot() = 0;
    virtual bool connectedToInternet() = 0;
    // Refreshes the information line ("%d tracks, total time %@").
    virtual void updateURLField() = 0;
    // Replaces the snapshot's "Track" and the ticker's text.
    virtual void updateNowplayingTrack(const RecordPtr &track) = 0;
    // Stops playback and clears the snapshot.
    virtual void stop() = 0;
    // Plays the row that was double-clicked in the tracks table.
    virtual void songSelected(QObject *sender) = 0;
};

} // namespace tunelo
