#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "PWInfoPage.h"

#include <QStringList>
#include <QUrl>

namespace tunelo {

// What the application's own links act on: the information page controller (its pages and the
// song data the searches take) and, through it, the main controller (the searches and shared
// playlists). The link decisions are made without a web view; this is how their effects get out.
class TuneloLinkTarget {
public:
    virtual ~TuneloLinkTarget() = default;

    virtual void loadArtistPage(bool wholeBiography, bool animate) = 0;
    virtual void loadAlbumPage() = 0;
    virtual void loadTrackPage() = 0;
    // Back to the first five images; the next loadImagesPage() shows those.
    virtual void resetImageIndex() = 0;
    virtual void loadImagesPage() = 0;
    virtual void loadFeedPage(PWInfoPage page) = 0;

    // The playing song's data, as the searches of the pages' links take them.
    virtual QString artist() const = 0;
    virtual ArrayPtr similar() const = 0;
    virtual ArrayPtr tags() const = 0;
    virtual ArrayPtr trackTags() const = 0;

    virtual void beginSearchForArtists(const QStringList &artists) = 0;
    virtual void beginSearchForTags(const QStringList &tags) = 0;
    virtual void openSharedPlaylist(const QString &shareID) = 0;

    // An address that is no page of ours, for the listener's browser.
    virtual void openInBrowser(const QUrl &address);
};

} // namespace tunelo
