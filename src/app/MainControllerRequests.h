#pragma once

#include "URLRequest.h"

#include <QUrl>

namespace tunelo {

// The requests the main window's controller sends itself, beside those of the web-service
// clients; both go out through a URLFetch and are never waited for.

// A cover image named by the song-information answer.
URLRequest coverImageRequest(const QUrl &address);

// A playlist somebody shared, from the sharing service: cached data whatever its age, else the
// network, with the web services' 10-second time-out.
URLRequest sharedPlaylistRequest(const QUrl &address);

} // namespace tunelo
