#pragma once

#include "URLRequest.h"

#include <QUrl>

namespace tunelo {

// The requests the main window's controller sends itself, beside those of the web-service
// clients; they go out through a URLFetch and are never waited for.

// A cover image named by the song-information answer.
URLRequest coverImageRequest(const QUrl &address);

} // namespace tunelo
