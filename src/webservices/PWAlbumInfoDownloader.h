#pragma once

#include "Dictionary.h"
#include "PWWebServiceDelegate.h"
#include "URLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace tunelo {

// Asks Last FM ("album.getinfo") for an album's cover address, wiki text and corrected name,
// for the information pages.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the delegate is not owned. Main
// thread only.
class PWAlbumInfoDownloader : public QObject,
                              public URLConnectionDelegate,
                              public std::enable_shared_from_this<PWAlbumInfoDownloader> {
    Q_OBJECT
    struct Token {};

public:
    explicit PWAlbumInfoDownloader(Token);
    ~PWAlbumInfoDownloader() override;

    // Reads "Artist" and "Album" (a PWInfoRequest, in practice).
    static std::shared_ptr<PWAlbumInfoDownloader> initWithDict(const DictionaryPtr &request,
                                                               PWWebServiceDelegate *delegate);

    void setDelegate(PWWebServiceDelegate *delegate);
    PWWebServiceDelegate *delegate() const;
    void setReceivedData(const QByteArray &receivedData);
    QByteArray receivedData() const;
    // The cover image; empty when the answer has none.
    void setUrl(const QUrl &url);
    QUrl url() const;
    // "" until the answer is read, then the wiki text, or null when the answer has none.
    void setWiki(const QString &wiki);
    QString wiki() const;
    void setName(const QString &name);
    QString name() const;

    void connectionDidFinishLoading(URLConnection *connection) override;
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;
    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;

    struct Fields {
        QUrl url;
        QString wiki, name;
    };
    // The fields after the answer, from the fields before it, apart from any connection.
    static Fields parseAnswer(const QByteArray &data, Fields fields);

private:
    QByteArray m_receivedData;
    PWWebServiceDelegate *m_delegate = nullptr;
    Fields m_fields;
    QString m_artist; // for the log line, which must not carry the address and its key
    std::shared_ptr<URLConnection> m_connection;
};

} // namespace tunelo
