#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "LibraryTypes.h"
#include "PWPlaylistDownloaderDelegate.h"
#include "URLConnectionClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tunelo {

// The discovery client: asks The Echo Nest for artists with audio on the web (by name, by
// similar artists, by tags, the hottest of the moment, or recommendations weighted by play
// counts) and answers the songs found as PWTrackRecords.
//
// A client makes one request and reports one outcome to its delegate. Make it with one of the
// init... factories (or init() followed by setDelegate() and beginSearchForTopHot()); the
// request lives as long as the client, so its owner holds it until the outcome comes, and ends
// it by letting go. The delegate is not owned: it must outlive the client, or be cleared with
// setDelegate(nullptr) before it goes. Main thread only.
class PWPlaylistDownloader : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWPlaylistDownloader(Token);
    ~PWPlaylistDownloader() override;

    // A client that has sent nothing yet: for beginSearchForTopHot.
    [[nodiscard]] static std::shared_ptr<PWPlaylistDownloader> init();
    // Songs of one artist, or of artists similar to the given ones (several names or the flag).
    // All names make the search string; the first five make the request.
    [[nodiscard]] static std::shared_ptr<PWPlaylistDownloader>
    initWithArtists(const QStringList &artists, bool similarArtists, PWPlaylistDownloaderDelegate *delegate);
    // Songs of artists described by all the given tags.
    [[nodiscard]] static std::shared_ptr<PWPlaylistDownloader> initWithTags(const QStringList &tags,
                                                                            PWPlaylistDownloaderDelegate *delegate);
    // Recommendations from the listener's songs: `key` names the field that holds the artist.
    [[nodiscard]] static std::shared_ptr<PWPlaylistDownloader>
    initWithKey(const QString &key, const ArrayPtr &tracks, PWPlaylistDownloaderDelegate *delegate);

    void setSearchString(const QString &searchString);
    QString searchString() const;
    void setSearchType(PWSearchType searchType);
    PWSearchType searchType() const;
    void setDelegate(PWPlaylistDownloaderDelegate *delegate);
    PWPlaylistDownloaderDelegate *delegate() const;

    // The query text the requests are made of, each value already escaped as one value (see
    // queryValueString): "&name=Viz+Ziroz" for each artist, "&description=..." for each tag.
    static QString parameterStringForArtists(const QStringList &artists);
    static QString parameterStringForTags(const QStringList &tags);
    // "&name=...%5E1.00" for up to five of the tracks' artists, the least played first. More than
    // five distinct artists are picked by a shuffle seeded with the seconds since 2001-01-01 UTC;
    // the overload with a seed is the same pick with that seed.
    static QString boostedArtistsParameterStringForKey(const QString &key, const ArrayPtr &tracks);
    static QString boostedArtistsParameterStringForKey(const QString &key, const ArrayPtr &tracks, qint64 seed);

    void sendRequestWithURLString(const QString &urlString);
    // What's Hot: on a client from init() that has its delegate.
    void beginSearchForTopHot();

    // The answer turned into songs, apart from any connection: `failure` is the message for the
    // delegate when there is one (then `tracks` is null); `logLines` are what the client logs.
    struct Answer {
        ArrayPtr tracks;
        QString failure;
        QStringList logLines;
    };
    static Answer parseAnswer(const QByteArray &data, const QString &textEncodingName = {});

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;
    void sendSearchFailed(const QString &message);

    PWPlaylistDownloaderDelegate *m_delegate = nullptr;
    QString m_searchString;
    PWSearchType m_searchType = PWSearchType(0); // none until a request is chosen
};

} // namespace tunelo
