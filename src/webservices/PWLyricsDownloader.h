#pragma once

#include "Dictionary.h"
#include "PWLyricsDownloaderDelegate.h"
#include "URLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace tunelo {

// Asks ChartLyrics ("SearchLyricDirect") for the playing song's lyrics and accepts them only
// when the answer's artist is the one asked for and its title is the one asked for or a part of it.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the delegate is not owned. Main
// thread only.
class PWLyricsDownloader : public QObject,
                           public URLConnectionDelegate,
                           public std::enable_shared_from_this<PWLyricsDownloader> {
    Q_OBJECT
    struct Token {};

public:
    explicit PWLyricsDownloader(Token);
    ~PWLyricsDownloader() override;

    // A PWInfoRequest: its "Artist" and "Name" are asked for.
    static std::shared_ptr<PWLyricsDownloader> initWithDict(const DictionaryPtr &request,
                                                            PWLyricsDownloaderDelegate *delegate);

    void setDelegate(PWLyricsDownloaderDelegate *delegate);
    PWLyricsDownloaderDelegate *delegate() const;
    void setLyrics(const QString &lyrics);
    QString lyrics() const;
    void setArtist(const QString &artist);
    QString artist() const;
    void setTitle(const QString &title);
    QString title() const;

    void connectionDidFinishLoading(URLConnection *connection) override;
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;
    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;

    struct Answer {
        bool matched = false;
        QString lyrics; // "" unless matched with a lyric text
        QStringList logLines;
    };
    // The answer judged against the artist and title asked for, apart from any connection.
    static Answer parseAnswer(const QByteArray &data, const QString &artist, const QString &title);

private:
    void sendFailed();

    std::unique_ptr<QByteArray> m_receivedData; // made only once a connection is
    PWLyricsDownloaderDelegate *m_delegate = nullptr;
    QString m_lyrics;
    QString m_artist;
    QString m_title;
    std::shared_ptr<URLConnection> m_connection;
};

} // namespace tunelo
