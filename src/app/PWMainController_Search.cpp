// The search side of the main window's controller: the search field and the search-type control,
// the discovery requests and their answers, and what the network watcher reports.

#include "PWMainController.h"

#include "Alerts.h"
#include "ChildNode.h"
#include "JXNetwork.h"
#include "MainControllerSearchDelegate.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "PWDataManager.h"
#include "PWPlayer.h"
#include "PWPlaylistDownloader.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "TrackTableModel.h"
#include "UserDefaults.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include "PWSegmentedControl.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace tunelo {

namespace {

const QString kCurrentSearchType = QStringLiteral("CurrentSearchType");

// The modes of the search-type control, stored as "CurrentSearchType".
enum PWSearchMode : int {
    PWSearchModeArtist = 0,
    PWSearchModeTags = 1,
    PWSearchModeSimilarArtists = 2,
};

constexpr int kMaximumTagsPerSearch = 5;
constexpr qsizetype kMaximumRecentSearches = 5;

QString placeholderForSearchMode(int mode)
{
    return mode == PWSearchModeTags ? PWMainController::tr("Tag(s)") : PWMainController::tr("Artist");
}

} // namespace

void PWMainController::startNetworkWatcher()
{
    if (!m_searchDelegate)
        m_searchDelegate = std::make_unique<MainControllerSearchDelegate>(*this);
    m_network = std::make_unique<JXNetwork>(m_searchDelegate.get());
}

void PWMainController::setUpSearch()
{
    if (!m_searchDelegate)
        m_searchDelegate = std::make_unique<MainControllerSearchDelegate>(*this);

    // One segment per search mode, in the modes' order.
    m_searchTypeControl = m_ui->searchTypeControl;
    m_searchTypeControl->setSegmentCount(3);
    const int mode = int(UserDefaults::standard().integerForKey(kCurrentSearchType));
    m_searchTypeControl->setSelectedSegment(mode);
    m_searchField->setPlaceholderText(placeholderForSearchMode(mode));
    connect(m_searchTypeControl, &PWSegmentedControl::action, this,
            [this] { radioTypeSelected(m_searchTypeControl->selectedSegment()); });
    connect(m_searchField, &QLineEdit::returnPressed, this, &PWMainController::performSearchAction);
}

void PWMainController::tearDownSearchAndNetwork()
{
    m_network.reset();
    // Requests still running end with the controller; none may call back into it meanwhile.
    for (const std::shared_ptr<PWPlaylistDownloader> &request : m_discoveryRequests) {
        request->setDelegate(nullptr);
        request->cancel();
    }
    m_discoveryRequests.clear();
    m_playlistDownloader.reset();
}

// --- The search controls

void PWMainController::radioTypeSelected(int segment)
{
    UserDefaults::standard().setInteger(kCurrentSearchType, segment);
    if (m_searchTypeControl && m_searchTypeControl->selectedSegment() != segment)
        m_searchTypeControl->setSelectedSegment(segment);
    if (m_searchField)
        m_searchField->setPlaceholderText(placeholderForSearchMode(segment));
}

void PWMainController::performSearchAction()
{
    if (!m_searchField)
        return;
    const QString text = m_searchField->text();
    if (text.isEmpty())
        return;
    if (UserDefaults::standard().integerForKey(kCurrentSearchType) == PWSearchModeTags)
        // Only a comma followed by a blank separates tags; blanks around them are kept.
        beginSearchForTags(text.split(QStringLiteral(", ")));
    else
        beginSearchForArtists({text});
}

void PWMainController::beginSearchForTags(const QStringList &tags)
{
    m_playlistDownloader.reset();
    startLoader();
    m_playlistDownloader = PWPlaylistDownloader::initWithTags(tags.mid(0, kMaximumTagsPerSearch), m_searchDelegate.get());
    m_discoveryRequests.push_back(m_playlistDownloader);
}

void PWMainController::beginSearchForArtists(const QStringList &artists)
{
    m_playlistDownloader.reset();
    startLoader();
    // The client cuts the names to five and makes a similar-artists search of several names itself.
    const bool similar = UserDefaults::standard().integerForKey(kCurrentSearchType) == PWSearchModeSimilarArtists;
    m_playlistDownloader = PWPlaylistDownloader::initWithArtists(artists, similar, m_searchDelegate.get());
    m_discoveryRequests.push_back(m_playlistDownloader);
}

// --- Answers

void PWMainController::searchCompletedWithResult(const ArrayPtr &result, PWPlaylistDownloader *request)
{
    if (!request)
        return;
    const ArrayPtr tracks = result ? result : Array::create();
    const QString searchString = request->searchString();
    const PWSearchType searchType = request->searchType();
    const NodeList contents = m_sourceList ? m_sourceList->contents() : NodeList();

    const auto fillList = [&](const DictionaryPtr &list, int category) {
        if (list)
            for (const Value &value : *tracks)
                if (const DictionaryPtr track = value.toDictionary()) {
                    const QString id = track->string(key::ID);
                    // A song already listed keeps its record (and what the listener did to it).
                    if (!id.isEmpty() && !list->contains(id))
                        list->set(id, track);
                }
        if (const auto node = std::dynamic_pointer_cast<ChildNode>(contents.value(category))) {
            node->setEnabled(true);
            m_sourceList->treeController()->nodeChanged(node);
        }
    };

    if (searchType == PWSearchHottestArtists) {
        fillList(m_dataManager->tophot(), PWSourceTopHot);
    } else if (searchType == PWSearchRecommended) {
        fillList(m_dataManager->recommended(), PWSourceRecommended);
    } else {
        const ArrayPtr searches = m_dataManager->searches();
        const NodePtr recentGroup = contents.value(PWSourceRecentSearches);
        // The library keeps five searches: the oldest (the last) goes, with its entry and the
        // column layout stored for it.
        while (searches->size() >= kMaximumRecentSearches) {
            const qsizetype last = searches->size() - 1;
            if (const DictionaryPtr oldest = searches->dictionaryAt(last))
                m_dataManager->removeAutosaveForTableColumnWithUID(QString::number(oldest->integer(key::ID)));
            searches->removeAt(last);
            if (recentGroup && recentGroup->childCount() > last)
                m_sourceList->removeNode(recentGroup->children().at(last));
        }

        m_dataManager->setSource(PWSourceRecentSearches);
        m_dataManager->addPlaylistWithTitle(searchString, tracks, searchType);

        ChildNodePtr node = ChildNode::createLeaf();
        node->setURL(PWSourceListController::searchURLForKind(searchType));
        node->setNodeTitle(searchString);
        m_sourceList->insertNode({PWSourceRecentSearches, 0}, node);

        // A song playing from a recent search: its list moved down one place.
        if (nowplayingSourceType() == PWSourceRecentSearches)
            if (const DictionaryPtr now = snapshot())
                now->set(key::PlaylistIndex, now->integer(key::PlaylistIndex) + 1);

        m_dataManager->setCurrentPlaylistIndex(0);
    }

    disposeOfDiscoveryRequest(request);
    stopLoader();
}

void PWMainController::searchFailedWithError(const QString &error, PWPlaylistDownloader *request)
{
    disposeOfDiscoveryRequest(request);
    stopLoader();
    runNoticeAlert(error);
}

void PWMainController::disposeOfDiscoveryRequest(PWPlaylistDownloader *request)
{
    // The current search is also the one the search field replaces; a replaced one is held only
    // among the running requests, until it answers too.
    if (m_playlistDownloader.get() == request)
        m_playlistDownloader.reset();
    m_discoveryRequests.erase(std::remove_if(m_discoveryRequests.begin(), m_discoveryRequests.end(),
                                             [request](const std::shared_ptr<PWPlaylistDownloader> &running) {
                                                 return running.get() == request;
                                             }),
                              m_discoveryRequests.end());
}

// --- The spinner: one for every discovery request; the first to finish stops it.

void PWMainController::startLoader()
{
    if (m_loader)
        m_loader->setVisible(true);
}

void PWMainController::stopLoader()
{
    if (m_loader)
        m_loader->setVisible(false);
}

// --- The network

void PWMainController::startTopHotRequest()
{
    startLoader();
    const std::shared_ptr<PWPlaylistDownloader> request = PWPlaylistDownloader::init();
    request->setDelegate(m_searchDelegate.get());
    request->beginSearchForTopHot();
    m_discoveryRequests.push_back(request);
}

void PWMainController::startRecommendedRequest()
{
    const ArrayPtr favorites = m_dataManager->favorites();
    if (!favorites || favorites->isEmpty()) {
        // Nothing to recommend from: the list is there, empty, at once.
        if (const auto node = std::dynamic_pointer_cast<ChildNode>(m_sourceList->contents().value(PWSourceRecommended))) {
            node->setEnabled(true);
            m_sourceList->treeController()->nodeChanged(node);
        }
        return;
    }
    startLoader();
    m_discoveryRequests.push_back(PWPlaylistDownloader::initWithKey(key::Artist, favorites, m_searchDelegate.get()));
}

void PWMainController::connectedToInternetNotification()
{
    setConnectedToInternet(true);
    if (!m_sourceList || !m_dataManager)
        return;
    const NodeList contents = m_sourceList->contents();
    const auto isDisabled = [&](int category) {
        const auto node = std::dynamic_pointer_cast<ChildNode>(contents.value(category));
        return node && !node->isEnabled();
    };
    if (isDisabled(PWSourceTopHot))
        startTopHotRequest();
    if (isDisabled(PWSourceRecommended))
        startRecommendedRequest();

    if (m_sourceList->categoryOfSelectedNode() == PWSourceNowPlaying) {
        m_sourceList->changeItemView();
    } else if (QTableView *tracks = m_dataManager->playlistsTableView()) {
        // Web songs lose their offline look.
        if (auto *model = qobject_cast<TrackTableModel *>(tracks->model()))
            model->reload();
        tracks->viewport()->update();
    }
}

void PWMainController::disconnectedFromInternetNotification()
{
    setConnectedToInternet(false);
    if (!m_sourceList)
        return;
    // Their lists stay in memory; they come back with the next connection.
    for (int category : {PWSourceRecommended, PWSourceTopHot})
        if (const auto node = std::dynamic_pointer_cast<ChildNode>(m_sourceList->contents().value(category))) {
            node->setEnabled(false);
            m_sourceList->treeController()->nodeChanged(node);
        }
    if (m_outlineView)
        m_outlineView->viewport()->update();
    if (m_sourceList->categoryOfSelectedNode() == PWSourceNowPlaying)
        m_sourceList->changeItemView();
}

} // namespace tunelo
