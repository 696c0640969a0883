#pragma once

#include "Dictionary.h"
#include "PWLyricsDownloaderDelegate.h"
#include "URLConnectionClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tunelo {

// Asks ChartLyrics ("SearchLyricDirect") for the playing song's lyrics and accepts them only
// when the answer's artist is the one asked for and its title is the one asked for or a part of it.
//
// One request, one outcome, in the way of PWPlaylistDownloader; the request lives as long as the
// client, and the delegate is not owned. Main thread only.
class PWLyricsDownloader : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWLyricsDownloader(Token);
    ~PWLyricsDownloader() override;

    // A PWInfoRequest: its "Artist" and "Name" are asked for.
    [[nodiscard]] static std::shared_ptr<PWLyricsDownloader> initWithDict(const DictionaryPtr &request,
                                                                          PWLyricsDownloaderDelegate *delegate);

    void setDelegate(PWLyricsDownloaderDelegate *delegate);
    PWLyricsDownloaderDelegate *delegate() const;
    void setLyrics(const QString &lyrics);
    QString lyrics() const;
    void setArtist(const QString &artist);
    QString artist() const;
    void setTitle(const QString &title);
    QString title() const;

    struct Answer {
        bool matched = false;
        QString lyrics; // "" unless matched with a lyric text
        QStringList logLines;
    };
    // The answer judged against the artist and title asked for, apart from any connection.
    static Answer parseAnswer(const QByteArray &data, const QString &artist, const QString &title,
                              const QString &textEncodingName = {});

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;
    void sendFailed();

    PWLyricsDownloaderDelegate *m_delegate = nullptr;
    QString m_lyrics;
    QString m_artist;
    QString m_title;
};

} // namespace tunelo
