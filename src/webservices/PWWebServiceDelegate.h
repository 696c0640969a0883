#pragma once

#include "URLRequest.h"

class QObject;

namespace tunelo {

// What the information clients (PWDataDownloader, the Last FM clients, PWMusicBrainzDownloader)
// tell their owner. The request is the client itself; qobject_cast tells which one it is.
// Both callbacks are optional, in the way of PWPlaylistDownloaderDelegate: a client sends only
// the callbacks whose implements...() twin answers true.
class PWWebServiceDelegate {
public:
    virtual ~PWWebServiceDelegate() = default;

    // The client's fields hold the results.
    virtual bool implementsWebServiceCompletedForRequest() const { return false; }
    virtual void webServiceCompletedForRequest(QObject * /*request*/) {}

    // No answer; the error's localizedDescription is the message.
    virtual bool implementsWebServiceFailedForRequest() const { return false; }
    virtual void webServiceFailedForRequest(QObject * /*request*/, const URLError & /*error*/) {}
};

} // namespace tunelo
