#pragma once

#include "Array.h"
#include "WebServiceInfoClient.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tunelo {

// Asks The Echo Nest for one artist's profile: blog posts, images, news, reviews, videos, terms,
// web links, familiarity and hotness, for the information pages.
//
// One request, one outcome, in the way of PWPlaylistDownloader: the request lives as long as the
// client; the delegate is not owned and must outlive it (or be cleared). Every list and both
// numbers stay null until a successful answer sets them all. Main thread only.
class PWDataDownloader : public WebServiceInfoClient {
    Q_OBJECT
    struct Token {};

public:
    explicit PWDataDownloader(Token);
    ~PWDataDownloader() override;

    [[nodiscard]] static std::shared_ptr<PWDataDownloader> initWithString(const QString &artist, PWWebServiceDelegate *delegate);

    // Image addresses (strings).
    void setImages(const ArrayPtr &images);
    ArrayPtr images() const;
    // PWFeedItems (WebServiceKeys.h names their keys).
    void setBlogs(const ArrayPtr &blogs);
    ArrayPtr blogs() const;
    void setReviews(const ArrayPtr &reviews);
    ArrayPtr reviews() const;
    void setNews(const ArrayPtr &news);
    ArrayPtr news() const;
    void setVideos(const ArrayPtr &videos);
    ArrayPtr videos() const;
    // Term names (strings), at most 11.
    void setTags(const ArrayPtr &tags);
    ArrayPtr tags() const;
    // PWArtistLinks.
    void setLinks(const ArrayPtr &links);
    ArrayPtr links() const;
    // The service's decimals from 0 to 1, as it wrote them.
    void setFamiliarity(const QString &familiarity);
    QString familiarity() const;
    void setHotness(const QString &hotness);
    QString hotness() const;

    // The answer read apart from any connection; when it is not `ok`, `failure` is the error's text.
    struct Answer {
        bool ok = false;
        QString failure;
        ArrayPtr images, videos, blogs, news, reviews, tags, links;
        QString familiarity, hotness;
    };
    static Answer parseAnswer(const QByteArray &data, const QString &textEncodingName = {});

private:
    QString connectionFailedLogLine(const URLError &error) const override;
    std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) override;

    ArrayPtr m_images, m_videos, m_blogs, m_news, m_reviews, m_tags, m_links;
    QString m_familiarity;
    QString m_hotness;
    QString m_artist; // for the log line of a failure, which must not carry the address and its key
};

} // namespace tunelo
