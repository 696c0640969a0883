#include "PWWebViewController.h"

#include "BusySpinner.h"
#include "InfoPageBuilder.h"
#include "InfoPageServer.h"
#include "InfoWebPage.h"
#include "InfoWebView.h"
#include "Log.h"
#include "PWAlbumInfoDownloader.h"
#include "PWArtistInfoDownloader.h"
#include "PWDataDownloader.h"
#include "PWLyricsDownloader.h"
#include "PWMusicBrainzDownloader.h"
#include "PWWebViewControllerDelegate.h"
#include "StringFormat.h"
#include "TuneloLinks.h"
#include "TuneloURLScheme.h"
#include "UserDefaults.h"
#include "WebScrollView.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "WebSnippets.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace tunelo {

const QString PWWebViewController::SelectedNowPlayingPage = QStringLiteral("SelectedNowPlayingPage");

namespace {

// A page load holds back the view's drawing so that a half-built page never shows; the window
// system gives up such a hold after a second, and so does the view, should a load never end.
constexpr int screenUpdatesHoldLimitMs = 1000;

QString localized(const char *text)
{
    return QCoreApplication::translate("PWWebViewController", text);
}

// Last FM's links to its own artist and tag pages inside a wiki become searches of ours.
QString lastFMPagesAsSearches(QString html, bool tagPagesToo)
{
    const QString webBase = settings::webServiceSetting(settings::LastFMWebBaseURL);
    html.replace(webBase + QStringLiteral("music/"), QStringLiteral("tunelo://search/artist/"));
    if (tagPagesToo)
        html.replace(webBase + QStringLiteral("tag/"), QStringLiteral("tunelo://search/tag/"));
    return html;
}

QString preparedWiki(const QString &html, bool tagPagesToo)
{
    return stringByReplacingNewlineCharactersWithHTMLTags(
        flattenHTMLIgnoringTuneloLinks(lastFMPagesAsSearches(html, tagPagesToo)));
}

} // namespace

PWWebViewController::PWWebViewController(QObject *parent)
    : QObject(parent)
    , m_screenUpdatesGuard(new QTimer(this))
{
    m_view = new InfoWebView();
    m_view->setObjectName(QStringLiteral("webView"));
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    installTuneloURLSchemeHandler(profile);
    auto *page = new InfoWebPage(
        profile,
        [this](const QString &address, TuneloLinks::Cause cause) {
            return TuneloLinks::followNavigation(*this, address, cause);
        },
        m_view);
    m_view->setPage(page);
    // The page's own scroll bars give way to the application's, whatever "UseAquaScrollers" says.
    m_scrollView = new WebScrollView(m_view);

    connect(page, &QWebEnginePage::loadStarted, this, &PWWebViewController::suspendScreenUpdates);
    // A failed or stopped load ends here too, so a hold never outlives its load.
    connect(page, &QWebEnginePage::loadFinished, this, &PWWebViewController::resumeScreenUpdates);
    connect(page, &QWebEnginePage::linkHovered, this, &PWWebViewController::mouseDidMoveOverLink);
    m_screenUpdatesGuard->setSingleShot(true);
    m_screenUpdatesGuard->setInterval(screenUpdatesHoldLimitMs);
    connect(m_screenUpdatesGuard, &QTimer::timeout, this, [this] {
        m_screenUpdatesSuspended = 1;
        resumeScreenUpdates();
    });

    resetParameters();
}

PWWebViewController::~PWWebViewController()
{
    dropRequests();
    // The scroll view (with the web view in it) belongs to the window once it has been placed
    // there; otherwise it is ours.
    if (m_scrollView && !m_scrollView->parent())
        delete m_scrollView.data();
}

QWebEngineView *PWWebViewController::view() const
{
    return m_view.data();
}

WebScrollView *PWWebViewController::scrollView() const
{
    return m_scrollView.data();
}

QWidget *PWWebViewController::busyGear() const
{
    return m_busyGear.data();
}

PWInfoPage PWWebViewController::currentPage() const
{
    return PWInfoPage(int(UserDefaults::standard().integerForKey(SelectedNowPlayingPage)));
}

void PWWebViewController::storeCurrentPage(PWInfoPage page)
{
    UserDefaults::standard().setInteger(SelectedNowPlayingPage, int(page));
}

// --- A song's information

void PWWebViewController::loadDataForTrack(const RecordPtr &track)
{
    if (!track) {
        loadStoppedPage();
        return;
    }
    // The song's pages are complete; the view keeps the one it shows.
    if (m_dataLoaded)
        return;
    if (m_view) {
        m_view->setUrl(QUrl(QStringLiteral("about:blank")));
        m_view->repaint();
    }
    storeCurrentPage(PWInfoPage::Artist);
    loadBusyPage();
    // Without an artist there is nothing to ask for; the song's information will bring one.
    if (artist().isEmpty())
        return;
    startRequests();
}

void PWWebViewController::startRequests()
{
    // Asking again for the same song starts the count afresh; answers of the earlier round would
    // otherwise be counted together with this one's and show the page before its data are in.
    dropRequests();
    m_replyCount = 0;

    const InfoPageData data = pageData();
    const DictionaryPtr request = Dictionary::create({
        {webkey::Artist, data.artist},
        {webkey::Album, data.album},
        {webkey::Name, data.track},
        {webkey::MBID, data.mbid},
    });
    const auto keep = [this](auto client) {
        m_requests.push_back({client, [raw = client.get()] {
                                  raw->setDelegate(nullptr);
                                  raw->cancel();
                              }});
    };
    keep(PWDataDownloader::initWithString(data.artist, this));
    keep(PWArtistInfoDownloader::initWithString(data.artist, this));
    keep(PWAlbumInfoDownloader::initWithDict(request, this));
    keep(PWMusicBrainzDownloader::initWithDict(request, this));
    keep(PWLyricsDownloader::initWithDict(request, this));
}

void PWWebViewController::disposeOfRequest(QObject *request)
{
    const auto held = std::find_if(m_requests.begin(), m_requests.end(),
                                   [request](const Request &entry) { return entry.client.get() == request; });
    if (held == m_requests.end())
        return;
    held->detach();
    m_requests.erase(held);
}

void PWWebViewController::dropRequests()
{
    std::vector<Request> dropped;
    dropped.swap(m_requests);
    for (const Request &entry : dropped)
        entry.detach();
}

void PWWebViewController::resetParameters()
{
    // The requests still out were made for the song whose data go now; their answers would be
    // stored in, and counted for, the next song's pages.
    dropRequests();
    const QString unknown = localized("Unknown");
    {
        QMutexLocker locker(&m_fieldsMutex);
        const ArrayPtr trackTags = m_data.track_tags;
        const QString artwork = m_data.artwork;
        m_data = InfoPageData();
        m_data.track_tags = trackTags;
        m_data.artwork = artwork;
        m_data.label = unknown;
        m_data.date = unknown;
        m_data.type = unknown;
    }
    m_replyCount = 0;
    m_imageIndex = 0;
    m_dataLoaded = false;
}

// --- Answers

void PWWebViewController::webServiceCompletedForRequest(QObject *request)
{
    if (const auto *artistInfo = qobject_cast<PWArtistInfoDownloader *>(request)) {
        const QString bio = artistInfo->bio();
        setBio(bio.isEmpty() ? QStringLiteral("No wiki available") : preparedWiki(bio, true));
        setSimilar(artistInfo->similar());
    } else if (const auto *profile = qobject_cast<PWDataDownloader *>(request)) {
        setFamiliarity(profile->familiarity());
        setHotness(profile->hotness());
        setLinks(profile->links());
        setBlogs(profile->blogs());
        setReviews(profile->reviews());
        setNews(profile->news());
        setVideos(profile->videos());
        setImages(profile->images());
        setTags(profile->tags());
    } else if (const auto *albumInfo = qobject_cast<PWAlbumInfoDownloader *>(request)) {
        // Tag pages in the album's wiki stay Last FM's; flattening keeps only their text.
        if (const QString wiki = albumInfo->wiki(); !wiki.isEmpty())
            setAlbum_wiki(preparedWiki(wiki, false));
    } else if (const auto *release = qobject_cast<PWMusicBrainzDownloader *>(request)) {
        const ArrayPtr releases = release->releases();
        if (releases && !releases->isEmpty()) {
            const DictionaryPtr event = releases->dictionaryAt(0);
            setLabel(event ? event->string(webkey::Label) : QString());
            setDate(event ? event->string(webkey::Date) : QString());
        }
        if (const QString type = release->type(); !type.isEmpty())
            setType(type);
        setTracklist(release->tracks());
    } else {
        logLine(QStringLiteral("Unexpected information answer ignored"));
        return;
    }
    disposeOfRequest(request);
    countReply();
}

void PWWebViewController::countReply()
{
    if (++m_replyCount < expectedReplies)
        return;
    if (currentPage() != PWInfoPage::None)
        loadCurrentPage();
    m_replyCount = 0;
    m_dataLoaded = true;
}

void PWWebViewController::webServiceFailedForRequest(QObject *request, const URLError &error)
{
    // The error page lets go of every request of the song, this one with them.
    loadErrorPage(error.localizedDescription);
    disposeOfRequest(request);
}

void PWWebViewController::lyricsServiceCompletedForRequest(PWLyricsDownloader *request)
{
    // The track page shows them the next time it is built.
    setLyrics(stringByReplacingNewlineCharactersWithHTMLTags(request->lyrics()));
    disposeOfRequest(request);
}

void PWWebViewController::lyricsServiceFailedForRequest(PWLyricsDownloader *request)
{
    logLine(QStringLiteral("Lyrics service failed"));
    disposeOfRequest(request);
}

// --- Pages

void PWWebViewController::loadWithHTMLString(const QString &html)
{
    if (m_view)
        InfoPageServer::load(m_view->page(), html);
}

void PWWebViewController::removeBusyGear()
{
    if (m_busyGear)
        delete m_busyGear.data();
    m_busyGear = nullptr;
}

void PWWebViewController::loadBusyPage()
{
    if (m_busyGear || !m_view)
        return;
    auto *spinner = new BusySpinner(m_view);
    spinner->setObjectName(QStringLiteral("busyGear"));
    // Placed once, centred on the view as it is now; it does not follow a later resize.
    spinner->setGeometry(int((m_view->width() - busyGearSide) * 0.5), int((m_view->height() - busyGearSide) * 0.5),
                         busyGearSide, busyGearSide);
    spinner->startAnimation();
    spinner->show();
    spinner->raise();
    m_busyGear = spinner;
    loadWithHTMLString(InfoPageBuilder::busyPage());
}

void PWWebViewController::loadCurrentPage()
{
    removeBusyGear();
    switch (currentPage()) {
    case PWInfoPage::Album:
        loadAlbumPage();
        break;
    case PWInfoPage::Track:
        loadTrackPage();
        break;
    case PWInfoPage::Images:
        loadImagesPage();
        break;
    case PWInfoPage::Videos:
    case PWInfoPage::Blogs:
    case PWInfoPage::News:
    case PWInfoPage::Reviews:
        loadFeedPage(currentPage());
        break;
    case PWInfoPage::Artist:
    default:
        // A number no page of ours stores (a hand-edited setting) shows the first page.
        loadArtistPage(false, true);
        break;
    }
}

void PWWebViewController::loadErrorPage(const QString &message)
{
    removeBusyGear();
    const QString html = InfoPageBuilder::errorPage(message);
    resetParameters();
    loadWithHTMLString(html);
}

void PWWebViewController::loadStoppedPage()
{
    // Nothing will come to take the spinner away once the song's requests are let go of.
    removeBusyGear();
    loadWithHTMLString(InfoPageBuilder::startPage());
    resetParameters();
}

void PWWebViewController::loadArtistPage(bool wholeBiography, bool animate)
{
    const QString html = InfoPageBuilder::artistPage(pageData(), wholeBiography, animate);
    storeCurrentPage(PWInfoPage::Artist);
    loadWithHTMLString(html);
}

void PWWebViewController::loadAlbumPage()
{
    const QString html = InfoPageBuilder::albumPage(pageData());
    storeCurrentPage(PWInfoPage::Album);
    loadWithHTMLString(html);
}

void PWWebViewController::loadTrackPage()
{
    const QString html = InfoPageBuilder::trackPage(pageData());
    storeCurrentPage(PWInfoPage::Track);
    loadWithHTMLString(html);
}

void PWWebViewController::loadImagesPage()
{
    const QString html = InfoPageBuilder::imagesPage(pageData(), m_imageIndex);
    m_imageIndex += InfoPageBuilder::imagesPerStep;
    storeCurrentPage(PWInfoPage::Images);
    loadWithHTMLString(html);
}

void PWWebViewController::loadFeedPage(PWInfoPage page)
{
    const QString html = InfoPageBuilder::feedPage(pageData(), page);
    if (html.isEmpty())
        return;
    storeCurrentPage(page);
    loadWithHTMLString(html);
}

void PWWebViewController::resetImageIndex()
{
    m_imageIndex = 0;
}

// --- Links

void PWWebViewController::handleURLString(const QString &address)
{
    TuneloLinks::handleURLString(*this, address);
}

void PWWebViewController::getUrl(const QString &address)
{
    handleURLString(address);
}

void PWWebViewController::beginSearchForArtists(const QStringList &artists)
{
    if (PWWebViewControllerDelegate *owner = delegate())
        owner->beginSearchForArtists(artists);
}

void PWWebViewController::beginSearchForTags(const QStringList &tags)
{
    if (PWWebViewControllerDelegate *owner = delegate())
        owner->beginSearchForTags(tags);
}

void PWWebViewController::openSharedPlaylist(const QString &shareID)
{
    if (PWWebViewControllerDelegate *owner = delegate())
        owner->openSharedPlaylist(shareID);
}

void PWWebViewController::mouseDidMoveOverLink(const QString &linkAddress)
{
    // The hints compare addresses in the form the pages write them.
    const QString address = linkAddress.isEmpty() ? QString() : QUrl(linkAddress).toString(QUrl::FullyEncoded);
    const std::optional<QString> hint = TuneloLinks::hintForLink(address, currentPage());
    if (!hint)
        return;
    PWWebViewControllerDelegate *owner = delegate();
    if (QLabel *field = owner ? owner->urlField() : nullptr)
        field->setText(*hint);
}

// --- Drawing held back while a page loads

void PWWebViewController::suspendScreenUpdates()
{
    if (m_screenUpdatesSuspended++ == 0 && m_view)
        m_view->setUpdatesEnabled(false);
    m_screenUpdatesGuard->start();
}

void PWWebViewController::resumeScreenUpdates()
{
    if (m_screenUpdatesSuspended == 0)
        return;
    if (--m_screenUpdatesSuspended > 0)
        return;
    m_screenUpdatesGuard->stop();
    if (m_view)
        m_view->setUpdatesEnabled(true);
}

} // namespace tunelo
