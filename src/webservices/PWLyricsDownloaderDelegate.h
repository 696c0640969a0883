#pragma once

namespace tunelo {

class PWLyricsDownloader;

// What the lyrics client tells its owner. Both callbacks are optional, in the way of
// PWPlaylistDownloaderDelegate: the client sends only those whose implements...() twin answers true.
class PWLyricsDownloaderDelegate {
public:
    virtual ~PWLyricsDownloaderDelegate() = default;

    // Matching lyrics were found; the client's lyrics() holds them (possibly empty).
    virtual bool implementsLyricsServiceCompletedForRequest() const { return false; }
    virtual void lyricsServiceCompletedForRequest(PWLyricsDownloader * /*request*/) {}

    // No lyrics for this song, whatever the reason.
    virtual bool implementsLyricsServiceFailedForRequest() const { return false; }
    virtual void lyricsServiceFailedForRequest(PWLyricsDownloader * /*request*/) {}
};

} // namespace tunelo
