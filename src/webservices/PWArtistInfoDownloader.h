#pragma once

#include "Array.h"
#include "PWWebServiceDelegate.h"
#include "URLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace tunelo {

// Asks Last FM ("artist.getinfo") for an artist's biography and similar artists with their
// large images, for the information pages.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the delegate is not owned. Main
// thread only.
class PWArtistInfoDownloader : public QObject,
                               public URLConnectionDelegate,
                               public std::enable_shared_from_this<PWArtistInfoDownloader> {
    Q_OBJECT
    struct Token {};

public:
    explicit PWArtistInfoDownloader(Token);
    ~PWArtistInfoDownloader() override;

    static std::shared_ptr<PWArtistInfoDownloader> initWithString(const QString &artist,
                                                                  PWWebServiceDelegate *delegate);

    void setDelegate(PWWebServiceDelegate *delegate);
    PWWebServiceDelegate *delegate() const;
    void setReceivedData(const QByteArray &receivedData);
    QByteArray receivedData() const;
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

    void connectionDidFinishLoading(URLConnection *connection) override;
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;
    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;

    struct Fields {
        QString bio, name;
        ArrayPtr similar;
    };
    // The fields after the answer, from the fields before it (whose list is appended to).
    static Fields parseAnswer(const QByteArray &data, Fields fields);

private:
    QByteArray m_receivedData;
    PWWebServiceDelegate *m_delegate = nullptr;
    QString m_url;
    Fields m_fields;
    QString m_requestedArtist; // for the log line, which must not carry the address and its key
    std::shared_ptr<URLConnection> m_connection;
};

} // namespace tunelo
