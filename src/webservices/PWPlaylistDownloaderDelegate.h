#pragma once

#include "Array.h"

#include <QString>

namespace tunelo {

class PWPlaylistDownloader;

// What a discovery client tells its owner. Both callbacks are optional: a delegate overrides a
// callback together with its implements...() twin, and the client sends only those whose twin
// answers true, so a delegate that leaves one out is never called for it.
class PWPlaylistDownloaderDelegate {
public:
    virtual ~PWPlaylistDownloaderDelegate() = default;

    // The songs found (PWTrackRecords), possibly none.
    virtual bool implementsSearchCompletedWithResult() const { return false; }
    virtual void searchCompletedWithResult(const ArrayPtr & /*result*/, PWPlaylistDownloader * /*request*/) {}

    // A message ready to show the listener.
    virtual bool implementsSearchFailedWithError() const { return false; }
    virtual void searchFailedWithError(const QString & /*error*/, PWPlaylistDownloader * /*request*/) {}
};

} // namespace tunelo
