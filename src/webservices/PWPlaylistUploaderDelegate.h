#pragma once

#include <QString>

namespace tunelo {

class PWPlaylistUploader;

// What a playlist upload tells its owner. Both callbacks are optional: a delegate overrides a
// callback together with its implements...() twin, and the upload sends only those whose twin
// answers true.
class PWPlaylistUploaderDelegate {
public:
    virtual ~PWPlaylistUploaderDelegate() = default;

    // The service's answer, which begins with "OK" ("OK <share id> <name>").
    virtual bool implementsUploadCompletedWithResult() const { return false; }
    virtual void uploadCompletedWithResult(const QString & /*result*/, PWPlaylistUploader * /*request*/) {}

    // A text to show the listener: the service's answer when it does not begin with "OK", or
    // "Could not connect to server".
    virtual bool implementsUploadFailedWithError() const { return false; }
    virtual void uploadFailedWithError(const QString & /*error*/, PWPlaylistUploader * /*request*/) {}
};

} // namespace tunelo
