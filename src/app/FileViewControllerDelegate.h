#pragma once

#include "Dictionary.h"

#include <QString>

namespace tunelo {

class PWDataManager;

// What the song-information window asks of the main window's controller. Every call comes on
// the main thread.
class FileViewControllerDelegate {
public:
    virtual ~FileViewControllerDelegate() = default;

    virtual PWDataManager *dataManager() = 0;
    // The top-level source-list entry (a PWSourceType) that the selected entry lies under.
    virtual int categoryOfSelectedNode() = 0;
    // The playing song's "ID"; empty when nothing plays.
    virtual QString nowplayingTrackID() = 0;
    // The playing song's record changed: the snapshot and the ticker follow it.
    virtual void updateNowplayingTrack(const RecordPtr &track) = 0;
};

} // namespace tunelo
