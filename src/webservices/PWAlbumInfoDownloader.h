#pragma once

#include "Dictionary.h"
#include "WebServiceInfoClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace tunelo {

// Asks Last FM ("album.getinfo") for an album's cover address, wiki text and corrected name,
// for the information pages.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the request lives as long as the
// client. Main thread only.
class PWAlbumInfoDownloader : public WebServiceInfoClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWAlbumInfoDownloader(Token);
    ~PWAlbumInfoDownloader() override;

    // Reads "Artist" and "Album" (a PWInfoRequest, in practice).
    [[nodiscard]] static std::shared_ptr<PWAlbumInfoDownloader> initWithDict(const DictionaryPtr &request,
                                                               PWWebServiceDelegate *delegate);

    // The cover image; empty when the answer has none.
    void setUrl(const QUrl &url);
    QUrl url() const;
    // "" until the answer is read, then the wiki text, or null when the answer has none.
    void setWiki(const QString &wiki);
    QString wiki() const;
    void setName(const QString &name);
    QString name() const;

    struct Fields {
        QUrl url;
        QString wiki, name;
    };
    // The fields after the answer, from the fields before it, apart from any connection.
    static Fields parseAnswer(const QByteArray &data, Fields fields, const QString &textEncodingName = {});

private:
    QString connectionFailedLogLine(const URLError &error) const override;
    std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) override;

    Fields m_fields;
    QString m_artist; // for the log line, which must not carry the address and its key
};

} // namespace tunelo
