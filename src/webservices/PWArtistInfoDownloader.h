#pragma once

#include "Array.h"
#include "WebServiceInfoClient.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tunelo {

// Asks Last FM ("artist.getinfo") for an artist's biography and similar artists with their
// large images, for the information pages.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the request lives as long as the
// client. Main thread only.
class PWArtistInfoDownloader : public WebServiceInfoClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWArtistInfoDownloader(Token);
    ~PWArtistInfoDownloader() override;

    [[nodiscard]] static std::shared_ptr<PWArtistInfoDownloader> initWithString(const QString &artist,
                                                                  PWWebServiceDelegate *delegate);

    // Kept for readers that look for it; the answer never fills it.
    void setUrl(const QString &url);
    QString url() const;
    // HTML as the service gives it; null until an answer has one.
    void setBio(const QString &bio);
    QString bio() const;
    // The name asked for, then the service's corrected name.
    void setName(const QString &name);
    QString name() const;
    // PWSimilarArtists ("Artist", "URL" of the large image).
    void setSimilar(const ArrayPtr &similar);
    ArrayPtr similar() const;

    struct Fields {
        QString bio, name;
        ArrayPtr similar;
    };
    // The fields after the answer, from the fields before it (whose list is appended to).
    static Fields parseAnswer(const QByteArray &data, Fields fields, const QString &textEncodingName = {});

private:
    QString connectionFailedLogLine(const URLError &error) const override;
    std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) override;

    QString m_url;
    Fields m_fields;
    QString m_requestedArtist; // for the log line, which must not carry the address and its key
};

} // namespace tunelo
