// The sharing side of the main window's controller: the checks before a playlist is shared, its
// upload to the sharing service, what the listener does with the public link, and the opening of
// a playlist somebody else shared.

#include "PWMainController.h"

#include "Alerts.h"
#include "AppSettings.h"
#include "Base64.h"
#include "KeyedArchive.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "PWBusyPanel.h"
#include "PWDataManager.h"
#include "PWPlaylistUploader.h"
#include "PWPlaylistUploaderDelegate.h"
#include "PWSourceListController.h"
#include "RecordKeys.h"
#include "ShareWindowController.h"
#include "ShareWindowControllerDelegate.h"
#include "TrackTableModel.h"
#include "URLConnection.h"
#include "UrlEncoding.h"
#include "WebServiceSettings.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTableView>
#include <QUrl>

namespace tunelo {

namespace {

constexpr qsizetype kMaximumSharedSongs = 50;

enum ShareFollowUp : int {
    ShareFollowUpFacebook = 1,
    ShareFollowUpTwitter = 2,
};

// The keys of a song that say something about this listener rather than about the song.
const QStringList &privateTrackKeys()
{
    static const QStringList keys{key::Downloaded, key::Favorite, key::PlayDate, key::PlayCount};
    return keys;
}

QString withTrailingSlash(QString address)
{
    if (!address.endsWith(QLatin1Char('/')))
        address.append(QLatin1Char('/'));
    return address;
}

// Opens a sharing page of Twitter or Facebook with the public link as its query value: a link
// is no query value of its own, and its "&" or "#" would otherwise cut the page's parameter short.
void openSharePage(const QString &settingKey, const QString &pathAndQuery, const QString &link)
{
    const QString address = withTrailingSlash(settings::appAddress(settingKey)) + pathAndQuery + queryValueString(link);
    QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

void openOnTwitter(const QString &link)
{
    openSharePage(settings::TwitterShareURL, QStringLiteral("home?status="), link);
}

void openOnFacebook(const QString &link)
{
    openSharePage(settings::FacebookShareURL, QStringLiteral("share.php?u="), link);
}

// The service's answer "OK <share id> <name>". Surrounding white space (a final line feed) is
// no part of the name.
struct ShareAnswer {
    qint64 shareID = 0;
    QString sharedName;
};

std::optional<ShareAnswer> parseShareAnswer(const QString &result)
{
    const QStringList words = result.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3)
        return std::nullopt;
    bool isNumber = false;
    const qint64 shareID = words.at(1).toLongLong(&isNumber);
    // A playlist stored under a made-up id would be updated in somebody else's name next time.
    if (!isNumber || shareID <= 0)
        return std::nullopt;
    return ShareAnswer{shareID, words.at(2)};
}

// The shared playlist's query value. The link hands the id over still percent-encoded; it is
// decoded once and encoded again as one query value, so that an id is sent as the link meant
// it and nothing in it can add a parameter of its own.
QString shareIDQueryValue(const QString &shareID)
{
    return queryValueString(URLDecodedString(shareID).value_or(shareID));
}

// The songs of a fetched shared playlist that can join the library: records with an ID (any
// other entry would be filed in the library under an empty key) whose Location is a web
// address. A sharer's local paths mean nothing here, and one that named a file of this listener
// would hand it to removal and the editors. What the record says of the sharer's disk goes too:
// "Downloaded" would make another song's file at this song's music-folder path count as its own.
ArrayPtr sharedTracks(const Array &tracks)
{
    auto kept = Array::create();
    for (const Value &value : tracks) {
        const DictionaryPtr track = value.toDictionary();
        if (!track || track->string(key::ID).isEmpty())
            continue;
        const QString location = track->string(key::Location);
        if (!location.startsWith(QLatin1String("http://")) && !location.startsWith(QLatin1String("https://"))) {
            logLine(QStringLiteral("Shared song left out, its Location is no web address: %1").arg(location));
            continue;
        }
        const DictionaryPtr song = track->shallowCopy();
        for (const QString &local : {key::Downloaded, key::CanAbort, key::Abort, key::Progress})
            song->remove(local);
        kept->append(song);
    }
    return kept;
}

} // namespace

// The controller's side of the share dialog and of the uploads. It keeps each upload in flight
// with the playlist it was made from, so that an answer lands on that playlist whatever the
// listener shows, or shares, meanwhile.
class MainControllerShareDelegate : public ShareWindowControllerDelegate, public PWPlaylistUploaderDelegate {
public:
    explicit MainControllerShareDelegate(PWMainController &controller)
        : m_controller(controller)
    {
    }
    ~MainControllerShareDelegate() override
    {
        // Uploads in flight end with the controller; no answer may find it gone.
        for (const Upload &upload : m_uploads) {
            upload.request->setDelegate(nullptr);
            upload.request->cancel();
        }
    }

    void performShare(ShareWindowController *sender) override { m_controller.performShare(sender); }

    bool implementsUploadCompletedWithResult() const override { return true; }
    void uploadCompletedWithResult(const QString &result, PWPlaylistUploader *request) override
    {
        m_controller.uploadCompletedWithResult(result, request);
    }
    bool implementsUploadFailedWithError() const override { return true; }
    void uploadFailedWithError(const QString &error, PWPlaylistUploader *request) override
    {
        m_controller.uploadFailedWithError(error, request);
    }

    void addUpload(std::shared_ptr<PWPlaylistUploader> request, DictionaryPtr playlist)
    {
        m_uploads.push_back({std::move(request), std::move(playlist)});
    }
    // Lets go of an upload that has answered; the playlist it was made from, if it was ours.
    DictionaryPtr takeUpload(PWPlaylistUploader *request)
    {
        for (auto it = m_uploads.begin(); it != m_uploads.end(); ++it)
            if (it->request.get() == request) {
                DictionaryPtr playlist = it->playlist;
                m_uploads.erase(it);
                return playlist;
            }
        return {};
    }
    PWPlaylistUploader *latestUpload() const { return m_uploads.empty() ? nullptr : m_uploads.back().request.get(); }

private:
    struct Upload {
        std::shared_ptr<PWPlaylistUploader> request;
        DictionaryPtr playlist;
    };
    PWMainController &m_controller;
    std::vector<Upload> m_uploads;
};

PWPlaylistUploader *PWMainController::playlistUploader() const
{
    return m_shareDelegate ? m_shareDelegate->latestUpload() : nullptr;
}

void PWMainController::sharePlaylistAction(int tag)
{
    if (!m_sourceList || !m_dataManager)
        return;
    if (m_sourceList->categoryOfSelectedNode() != PWSourcePlaylists) {
        runNoticeAlert(tr("You can only share regular playlists."));
        return;
    }
    const ArrayPtr rows = m_dataManager->items();
    const qsizetype count = rows ? rows->size() : 0;
    if (count < 1) {
        runNoticeAlert(tr("A shared playlist must contain at least 1 song"));
        return;
    }
    if (count > kMaximumSharedSongs) {
        runNoticeAlert(tr("A shared playlist cannot contain more than 50 songs"));
        return;
    }

    if (!m_shareDelegate)
        m_shareDelegate = std::make_shared<MainControllerShareDelegate>(*this);
    m_shareWindowController.reset();
    const auto dialog = std::make_shared<ShareWindowController>();
    m_shareWindowController = dialog;
    dialog->setDelegate(m_shareDelegate.get());
    dialog->setTag(tag);
    if (const RecordPtr playlist = m_dataManager->currentPlaylist()) {
        if (const Value *description = playlist->find(key::Description))
            dialog->setDescription(description->toString());
        if (const Value *tags = playlist->find(key::Tags))
            dialog->setTagstring(tags->toString());
        const QString sharedName = playlist->string(key::SharedName);
        dialog->setTitle(sharedName.isEmpty() ? playlist->string(key::Name) : sharedName);
    }
    dialog->showWindow();
}

void PWMainController::performShare(ShareWindowController *sender)
{
    if (!sender || !m_dataManager)
        return;
    const RecordPtr playlist = m_dataManager->currentPlaylist();
    const ArrayPtr rows = m_dataManager->items();
    if (!playlist || !rows)
        return;

    auto tracks = Array::create();
    bool leftSomeOut = false;
    for (const Value &value : *rows) {
        const DictionaryPtr row = value.toDictionary();
        if (!row)
            continue;
        const DictionaryPtr track = row->shallowCopy();
        for (const QString &privateKey : privateTrackKeys())
            track->remove(privateKey);
        if (track->string(key::Location).startsWith(QLatin1String("file://")) || track->boolean(key::BrokenLink)) {
            leftSomeOut = true;
            continue;
        }
        tracks->append(track);
    }
    if (leftSomeOut
        && !runConfirmationAlert(tr("Warning"),
                                 tr("The selected playlist contains one or more songs that cannot be played "
                                    "remotely. These songs will be removed from your shared playlist. Do you want to "
                                    "continue?"),
                                 tr("Continue")))
        return;
    if (tracks->isEmpty()) {
        runNoticeAlert(tr("No streamable songs in this playlist"));
        return;
    }

    // A title the listener emptied would publish the playlist without a name; it keeps its own.
    QString title = sender->title().value_or(QString());
    if (title.trimmed().isEmpty())
        title = m_dataManager->currentName();
    if (title != playlist->string(key::Name))
        playlist->set(key::SharedName, title);

    const DictionaryPtr shareRecord = Dictionary::create({
        {key::Username, settings::webServiceSetting(settings::SharingUsername)},
        {key::Name, title},
        {key::Tracks, tracks},
    });
    if (const Value *shareID = playlist->find(key::ShareID))
        shareRecord->set(key::ID, *shareID);
    if (const std::optional<QString> description = sender->description()) {
        shareRecord->set(key::Description, *description);
        playlist->set(key::Description, *description);
    }
    if (const std::optional<QString> tags = sender->tagstring()) {
        shareRecord->set(key::Tags, *tags);
        playlist->set(key::Tags, *tags);
    }
    m_dataManager->saveLibrary();

    if (!m_shareDelegate)
        m_shareDelegate = std::make_shared<MainControllerShareDelegate>(*this);
    const int followUp = sender->tag();
    const std::shared_ptr<PWPlaylistUploader> upload = PWPlaylistUploader::initWithDict(shareRecord, m_shareDelegate.get());
    upload->setTag(followUp);
    m_shareDelegate->addUpload(upload, playlist);

    // `sender` is this dialog: nothing of it is touched from here on.
    m_shareWindowController.reset();
    PWBusyPanel *panel = PWBusyPanel::sharedPanel();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void PWMainController::uploadCompletedWithResult(const QString &result, PWPlaylistUploader *request)
{
    const std::optional<ShareAnswer> answer = parseShareAnswer(result);
    if (!answer) {
        uploadFailedWithError(result, request);
        return;
    }
    PWBusyPanel::sharedPanel()->close();

    const int followUp = request ? request->tag() : 0;
    if (const DictionaryPtr playlist = m_shareDelegate ? m_shareDelegate->takeUpload(request) : DictionaryPtr()) {
        playlist->set(key::ShareID, answer->shareID);
        if (m_dataManager)
            m_dataManager->saveLibrary();
    }

    const QString link = settings::webServiceSetting(settings::SharingServiceBaseURL) + QStringLiteral("playlists/")
        + QString::number(answer->shareID) + QLatin1Char('/') + answer->sharedName;

    if (followUp == ShareFollowUpFacebook) {
        openOnFacebook(link);
        return;
    }
    if (followUp == ShareFollowUpTwitter) {
        openOnTwitter(link);
        return;
    }

    QGuiApplication::clipboard()->setText(link);
    ModalPresenter &presenter = ModalPresenter::current();
    presenter.activateApplication();
    AlertRequest alert;
    alert.messageText = QStringLiteral("Tunelo!");
    alert.informativeText = tr("You just shared a playlist. The public link to this playlist is:\n\n%1\n\nThe link has "
                               "been copied to the clipboard.")
                                .arg(link);
    alert.buttonTitles = QStringList{tr("Share on Twitter"), tr("Share on Facebook"), tr("Close")};
    const AlertResponse response = presenter.runAlert(alert);
    if (response.buttonCode == AlertFirstButtonReturn)
        openOnTwitter(link);
    else if (response.buttonCode == AlertSecondButtonReturn)
        openOnFacebook(link);
}

void PWMainController::uploadFailedWithError(const QString &error, PWPlaylistUploader *request)
{
    PWBusyPanel::sharedPanel()->close();
    if (m_shareDelegate)
        m_shareDelegate->takeUpload(request);
    runNoticeAlert(error);
}

void PWMainController::openSharedPlaylist(const QString &shareID)
{
    if (!m_dataManager || !m_sourceList)
        return;
    const QUrl address(settings::webServiceSetting(settings::SharingServiceBaseURL)
                           + QStringLiteral("playlists/getplaylist.php?id=") + shareIDQueryValue(shareID),
                       QUrl::StrictMode);
    const URLConnection::SyncResult fetched = URLConnection::sendSynchronousRequest(
        URLRequest(address, URLAnswerKind::SharedPlaylist, URLRequestCachePolicy::ReturnCacheDataElseLoad));
    if (!fetched.ok()) {
        runNoticeAlert(fetched.error->localizedDescription);
        return;
    }

    const auto giveUp = [&](const QString &why) {
        logLine(QStringLiteral("Shared playlist %1 not opened: %2").arg(shareID, why));
    };
    if (fetched.response && fetched.response->statusCode >= 400) {
        giveUp(QStringLiteral("the service answered %1").arg(fetched.response->statusCode));
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString body = decoder(fetched.data);
    if (decoder.hasError()) {
        giveUp(QStringLiteral("the answer is not UTF-8 text"));
        return;
    }
    const std::optional<QString> unescaped = URLDecodedString(body);
    if (!unescaped) {
        giveUp(QStringLiteral("the answer holds a malformed percent escape"));
        return;
    }
    // The upload's form sends Base64's "+" unescaped; the service reads it back as a blank.
    QString base64 = *unescaped;
    base64.replace(QLatin1Char(' '), QLatin1Char('+'));
    const QByteArray archive = dataWithBase64EncodedString(base64);
    QString archiveError;
    const std::optional<Value> root = KeyedArchive::unarchiveObjectWithData(archive, &archiveError);
    const DictionaryPtr shared = root ? root->toDictionary() : DictionaryPtr();
    if (!shared) {
        giveUp(archiveError.isEmpty() ? QStringLiteral("the answer is no archived playlist") : archiveError);
        return;
    }
    const Value *name = shared->find(key::Name);
    const ArrayPtr tracks = shared->array(key::Tracks);
    if (!name || !name->isString() || !tracks) {
        giveUp(QStringLiteral("the archive has no \"Name\" or no \"Tracks\""));
        return;
    }

    // The new entry goes at the end of the playlists, and is selected there.
    const ArrayPtr playlists = m_dataManager->playlists();
    const qsizetype existing = playlists ? playlists->size() : 0;
    m_sourceList->setSelectionIndexPath(existing > 0 ? IndexPath{PWSourcePlaylists, int(existing - 1)}
                                                     : IndexPath{PWSourcePlaylists});
    m_dataManager->addPlaylistWithTitle(name->toString(), sharedTracks(*tracks), PWPlaylistKindUser);
    m_sourceList->addChild(PWSourceListController::playlistURLForKind(PWPlaylistKindUser), name->toString(), false);
    if (QTableView *table = m_dataManager->playlistsTableView())
        if (auto *model = qobject_cast<TrackTableModel *>(table->model()))
            model->reload();
}

} // namespace tunelo
