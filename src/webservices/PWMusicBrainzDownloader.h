#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "PWWebServiceDelegate.h"
#include "URLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace tunelo {

// Asks MusicBrainz (web service version 1) for the playing song's release: its type, its
// release events and its track list, by the album's MusicBrainz id when the request has one,
// else by artist and album title.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the delegate is not owned. Main
// thread only.
class PWMusicBrainzDownloader : public QObject,
                                public URLConnectionDelegate,
                                public std::enable_shared_from_this<PWMusicBrainzDownloader> {
    Q_OBJECT
    struct Token {};

public:
    explicit PWMusicBrainzDownloader(Token);
    ~PWMusicBrainzDownloader() override;

    // A PWInfoRequest: "Artist", "Album", "Name", "MBID".
    static std::shared_ptr<PWMusicBrainzDownloader> initWithDict(const DictionaryPtr &request,
                                                                 PWWebServiceDelegate *delegate);

    void setDelegate(PWWebServiceDelegate *delegate);
    PWWebServiceDelegate *delegate() const;
    void setReceivedData(const QByteArray &receivedData);
    QByteArray receivedData() const;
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

    void connectionDidFinishLoading(URLConnection *connection) override;
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;
    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;

    struct Fields {
        ArrayPtr tracks, releases;
        QString type;
    };
    // The fields after the answer, from the fields before it (whose lists are appended to).
    static Fields parseAnswer(const QByteArray &data, Fields fields);

private:
    Fields m_fields;
    PWWebServiceDelegate *m_delegate = nullptr;
    QByteArray m_receivedData;
    QString m_artist; // for the log line, which names the request without its address
    std::shared_ptr<URLConnection> m_connection;
};

} // namespace tunelo
