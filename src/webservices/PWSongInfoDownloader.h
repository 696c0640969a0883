#pragma once

#include "Dictionary.h"
#include "WebServiceInfoClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tunelo {

// Asks Last FM ("track.getinfo") about the playing song: its album's cover addresses, the wiki
// text with Last FM's artist and tag links turned into in-application searches, the top tags,
// and the corrected names and the album's MusicBrainz id.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the request lives as long as the
// client. Main thread only.
class PWSongInfoDownloader : public WebServiceInfoClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWSongInfoDownloader(Token);
    ~PWSongInfoDownloader() override;

    // Reads "Artist", "Album" and "Name" from the song.
    [[nodiscard]] static std::shared_ptr<PWSongInfoDownloader> initWithDict(const RecordPtr &track, PWWebServiceDelegate *delegate);

    void setWiki(const QString &wiki);
    QString wiki() const;
    void setName(const QString &name);
    QString name() const;
    void setAlbum(const QString &album);
    QString album() const;
    void setMbid(const QString &mbid);
    QString mbid() const;
    // The medium cover's address.
    void setArtwork(const QString &artwork);
    QString artwork() const;
    // The large cover's address.
    void setArtworkLarge(const QString &artworkLarge);
    QString artworkLarge() const;
    void setTags(const QStringList &tags);
    QStringList tags() const;
    void setArtist(const QString &artist);
    QString artist() const;

    struct Fields {
        QString wiki, name, mbid, artwork, artworkLarge;
        QStringList tags;
        QString album, artist;
    };
    // The fields after the answer, from the fields before it, apart from any connection.
    static Fields parseAnswer(const QByteArray &data, Fields fields, const QString &textEncodingName = {});

    // The cover shown when the service has none: the address of the application's image.
    static QString noCoverImageLocation();

private:
    QString connectionFailedLogLine(const URLError &error) const override;
    std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) override;

    Fields m_fields;
};

} // namespace tunelo
