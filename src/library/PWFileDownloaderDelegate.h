#pragma once

#include "URLRequest.h"

namespace tunelo {

class PWFileDownloader;

// What a song download tells its owner, always on the main thread. Every callback is optional:
// a delegate overrides a callback together with its implements...() twin, and the download
// sends only those whose twin answers true.
class PWFileDownloaderDelegate {
public:
    virtual ~PWFileDownloaderDelegate() = default;

    // The server answered: expectedContentLength() is set (-1 when it announced none) and the
    // buffer is empty.
    virtual bool implementsDownloadGotExpectedContentLength() const { return false; }
    virtual void downloadGotExpectedContentLength(PWFileDownloader * /*download*/) {}

    // Progress, from time to time only (the reports of all downloads share one rhythm):
    // contentLength() is current.
    virtual bool implementsDownloadReceivedContentLength() const { return false; }
    virtual void downloadReceivedContentLength(PWFileDownloader * /*download*/) {}

    // The whole song is in the file at receivedFilePath().
    virtual bool implementsDownloadCompletedForRequest() const { return false; }
    virtual void downloadCompletedForRequest(PWFileDownloader * /*download*/) {}

    // The download ended without the song: no connection, a failed transfer, or an answer that
    // is not the song (an HTTP status outside 2xx, a web page, no audio, fewer bytes than its
    // known length); the error's description says which, fit to show the listener.
    virtual bool implementsDownloadFailedForRequest() const { return false; }
    virtual void downloadFailedForRequest(PWFileDownloader * /*download*/, const URLError & /*error*/) {}
};

} // namespace tunelo
