#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "WebServiceInfoClient.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tunelo {

// Asks MusicBrainz (web service version 1) for the playing song's release: its type, its
// release events and its track list, by the album's MusicBrainz id when the request has one,
// else by artist and album title.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the request lives as long as the
// client. Main thread only.
class PWMusicBrainzDownloader : public WebServiceInfoClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWMusicBrainzDownloader(Token);
    ~PWMusicBrainzDownloader() override;

    // A PWInfoRequest: "Artist", "Album", "Name", "MBID".
    [[nodiscard]] static std::shared_ptr<PWMusicBrainzDownloader> initWithDict(const DictionaryPtr &request,
                                                                 PWWebServiceDelegate *delegate);

    // PWReleaseTracks ("Name", "Duration" in milliseconds as text).
    void setTracks(const ArrayPtr &tracks);
    ArrayPtr tracks() const;
    // PWReleaseEvents ("Date", "Country", "Label").
    void setReleases(const ArrayPtr &releases);
    ArrayPtr releases() const;
    // The release's type as the service names it; "" before an answer, null when the last
    // release of the answer names none.
    void setType(const QString &type);
    QString type() const;

    struct Fields {
        ArrayPtr tracks, releases;
        QString type;
    };
    // The fields after the answer, from the fields before it (whose lists are appended to).
    static Fields parseAnswer(const QByteArray &data, Fields fields, const QString &textEncodingName = {});

private:
    QString connectionFailedLogLine(const URLError &error) const override;
    std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) override;

    Fields m_fields;
    QString m_artist; // for the log line, which names the request without its address
};

} // namespace tunelo
