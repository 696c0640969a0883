#pragma once

#include "InfoPageData.h"
#include "PWInfoPage.h"
#include "PWLyricsDownloaderDelegate.h"
#include "PWWebServiceDelegate.h"
#include "TuneloLinkTarget.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWebEngineView;
class QWidget;

namespace tunelo {

class PWWebViewControllerDelegate;
class WebScrollView;

// The information pages of the playing song in the Now Playing source: an embedded web view,
// the song's page data, the five web-service requests that fill them, and the choice of page
// (busy while the answers come in, then the page the listener last chose, the error page when a
// request fails, the start page when nothing plays). The HTML comes from InfoPageBuilder; the
// "tunelo://" links are decided by TuneloLinks and carried out here. Main thread only.
class PWWebViewController : public QObject,
                            public PWWebServiceDelegate,
                            public PWLyricsDownloaderDelegate,
                            public TuneloLinkTarget {
    Q_OBJECT
public:
    // The user default under which the last page shown is remembered (a PWInfoPage).
    static const QString SelectedNowPlayingPage;
    // The spinner over the busy page: this wide and high, centred on the view once.
    static constexpr int busyGearSide = 32;
    // Answers counted before the remembered page is shown (the lyrics answer is not counted).
    static constexpr int expectedReplies = 4;

    explicit PWWebViewController(QObject *parent = nullptr);
    ~PWWebViewController() override;

    // The web view of the pages.
    QWebEngineView *view() const;
    // The scroll view that holds the web view and its scroll bars, which the main window places
    // in its right-hand pane.
    WebScrollView *scrollView() const;

    // Shows the playing song's information; no record: the start page.
    void loadDataForTrack(const RecordPtr &track);
    // Clears the page data of the song and forgets its requests.
    void resetParameters();
    void loadErrorPage(const QString &message);
    void loadStoppedPage();
    void loadBusyPage();
    void loadCurrentPage();
    PWInfoPage currentPage() const;
    // An application address from outside (a "tunelo://" address opened with the application).
    void getUrl(const QString &address);
    void handleURLString(const QString &address);

    // The page builders; each data page remembers itself as the current page.
    void loadWithHTMLString(const QString &html);
    void loadArtistPage(bool wholeBiography, bool animate) override;
    void loadAlbumPage() override;
    void loadTrackPage() override;
    void loadImagesPage() override;
    void loadFeedPage(PWInfoPage page) override;
    void resetImageIndex() override;

    // The page data. Safe against a read and a write from two threads at once.
    PWWebViewControllerDelegate *delegate() const { return read(m_delegate); }
    void setDelegate(PWWebViewControllerDelegate *delegate) { write(m_delegate, delegate); }
    QWidget *busyGear() const;
    QString artist() const override { return read(m_data.artist); }
    void setArtist(const QString &artist) { write(m_data.artist, artist); }
    QString album() const { return read(m_data.album); }
    void setAlbum(const QString &album) { write(m_data.album, album); }
    QString track() const { return read(m_data.track); }
    void setTrack(const QString &track) { write(m_data.track, track); }
    QString bio() const { return read(m_data.bio); }
    void setBio(const QString &bio) { write(m_data.bio, bio); }
    QString familiarity() const { return read(m_data.familiarity); }
    void setFamiliarity(const QString &familiarity) { write(m_data.familiarity, familiarity); }
    QString hotness() const { return read(m_data.hotness); }
    void setHotness(const QString &hotness) { write(m_data.hotness, hotness); }
    ArrayPtr tags() const override { return read(m_data.tags); }
    void setTags(const ArrayPtr &tags) { write(m_data.tags, tags); }
    ArrayPtr similar() const override { return read(m_data.similar); }
    void setSimilar(const ArrayPtr &similar) { write(m_data.similar, similar); }
    ArrayPtr blogs() const { return read(m_data.blogs); }
    void setBlogs(const ArrayPtr &blogs) { write(m_data.blogs, blogs); }
    ArrayPtr videos() const { return read(m_data.videos); }
    void setVideos(const ArrayPtr &videos) { write(m_data.videos, videos); }
    ArrayPtr news() const { return read(m_data.news); }
    void setNews(const ArrayPtr &news) { write(m_data.news, news); }
    ArrayPtr reviews() const { return read(m_data.reviews); }
    void setReviews(const ArrayPtr &reviews) { write(m_data.reviews, reviews); }
    ArrayPtr images() const { return read(m_data.images); }
    void setImages(const ArrayPtr &images) { write(m_data.images, images); }
    ArrayPtr links() const { return read(m_data.links); }
    void setLinks(const ArrayPtr &links) { write(m_data.links, links); }
    QString lyrics() const { return read(m_data.lyrics); }
    void setLyrics(const QString &lyrics) { write(m_data.lyrics, lyrics); }
    QString album_wiki() const { return read(m_data.album_wiki); }
    void setAlbum_wiki(const QString &albumWiki) { write(m_data.album_wiki, albumWiki); }
    QString track_wiki() const { return read(m_data.track_wiki); }
    void setTrack_wiki(const QString &trackWiki) { write(m_data.track_wiki, trackWiki); }
    QString artwork() const { return read(m_data.artwork); }
    void setArtwork(const QString &artwork) { write(m_data.artwork, artwork); }
    ArrayPtr track_tags() const { return read(m_data.track_tags); }
    void setTrack_tags(const ArrayPtr &trackTags) { write(m_data.track_tags, trackTags); }
    QString mbid() const { return read(m_data.mbid); }
    void setMbid(const QString &mbid) { write(m_data.mbid, mbid); }
    ArrayPtr tracklist() const { return read(m_data.tracklist); }
    void setTracklist(const ArrayPtr &tracklist) { write(m_data.tracklist, tracklist); }
    QString label() const { return read(m_data.label); }
    void setLabel(const QString &label) { write(m_data.label, label); }
    QString date() const { return read(m_data.date); }
    void setDate(const QString &date) { write(m_data.date, date); }
    QString type() const { return read(m_data.type); }
    void setType(const QString &type) { write(m_data.type, type); }
    // All of the page data at once, as the builders take them.
    InfoPageData pageData() const { return read(m_data); }

    // For a look from outside (tests, the window's snapshot).
    bool dataLoaded() const { return m_dataLoaded; }
    int replyCount() const { return m_replyCount; }
    int imageIndex() const { return m_imageIndex; }
    // The information requests that have not answered yet.
    int pendingRequestCount() const { return int(m_requests.size()); }

    // PWWebServiceDelegate: the artist profile, artist, album and MusicBrainz clients.
    bool implementsWebServiceCompletedForRequest() const override { return true; }
    void webServiceCompletedForRequest(QObject *request) override;
    bool implementsWebServiceFailedForRequest() const override { return true; }
    void webServiceFailedForRequest(QObject *request, const URLError &error) override;
    // PWLyricsDownloaderDelegate.
    bool implementsLyricsServiceCompletedForRequest() const override { return true; }
    void lyricsServiceCompletedForRequest(PWLyricsDownloader *request) override;
    bool implementsLyricsServiceFailedForRequest() const override { return true; }
    void lyricsServiceFailedForRequest(PWLyricsDownloader *request) override;

    // TuneloLinkTarget: the searches and shared playlists go to the delegate.
    ArrayPtr trackTags() const override { return track_tags(); }
    void beginSearchForArtists(const QStringList &artists) override;
    void beginSearchForTags(const QStringList &tags) override;
    void openSharedPlaylist(const QString &shareID) override;

    // The hint for the link under the mouse; empty when there is none.
    void mouseDidMoveOverLink(const QString &linkAddress);

private:
    template <typename T>
    T read(const T &field) const
    {
        QMutexLocker locker(&m_fieldsMutex);
        return field;
    }
    template <typename T>
    void write(T &field, const T &value)
    {
        QMutexLocker locker(&m_fieldsMutex);
        field = value;
    }

    void storeCurrentPage(PWInfoPage page);
    void removeBusyGear();
    void startRequests();
    void disposeOfRequest(QObject *request);
    void dropRequests();
    void countReply();
    void suspendScreenUpdates();
    void resumeScreenUpdates();

    struct Request {
        std::shared_ptr<QObject> client;
        // Ends the request and clears the client's delegate, so that a request dropped early
        // never calls back.
        std::function<void()> detach;
    };

    mutable QMutex m_fieldsMutex;
    PWWebViewControllerDelegate *m_delegate = nullptr;
    InfoPageData m_data;
    bool m_dataLoaded = false;
    int m_replyCount = 0;
    int m_imageIndex = 0;

    QPointer<QWebEngineView> m_view;
    QPointer<WebScrollView> m_scrollView;
    QPointer<QWidget> m_busyGear;
    std::vector<Request> m_requests;
    int m_screenUpdatesSuspended = 0;
    QTimer *m_screenUpdatesGuard = nullptr;
};

} // namespace tunelo
