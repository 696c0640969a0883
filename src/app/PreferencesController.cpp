#include "PreferencesController.h"

#include "Alerts.h"
#include "AppSettings.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "OwnerWindow.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"
#include "ui_Preferences.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace tunelo {

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QVariantMap addressDefaults()
{
    QVariantMap all = settings::webServiceDefaults();
    const QVariantMap app = settings::appAddressDefaults();
    for (auto it = app.begin(); it != app.end(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

QString displayPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies the tree into `to`, which must not exist yet; on failure nothing of the copy is left.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkdir(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + source.mid(from.size());
        const bool copied = info.isDir() && !info.isSymLink()
            ? QDir().mkpath(target)
            : info.isSymLink() ? QFile::link(info.symLinkTarget(), target) : QFile::copy(source, target);
        if (!copied) {
            QDir(to).removeRecursively();
            return false;
        }
    }
    return true;
}

// The folder moved as one file-system move. Empty on success, else what went wrong, for the
// listener. A plain rename(2) would silently replace an empty folder of the same name, which is
// still somebody's folder: the move refuses to replace anything.
QString moveFolder(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    int error = result == 0 ? 0 : errno;
    if (result != 0 && error == EINVAL && !QFileInfo::exists(to)) {
        // Some file systems do not know RENAME_NOREPLACE; EINVAL also means a move into itself,
        // which the plain rename reports again.
        result = ::rename(source.constData(), target.constData());
        error = result == 0 ? 0 : errno;
    }
    if (result != 0 && error == EXDEV && QFileInfo(from).isDir() && !QFileInfo::exists(to)) {
        // Another disk: copy, and drop the old folder only once the copy is complete.
        if (copyTree(from, to)) {
            QDir(from).removeRecursively();
            return {};
        }
        return PreferencesController::tr("The music folder could not be copied to “%1”.").arg(to);
    }
    if (result == 0)
        return {};

    const QString name = QFileInfo(from).fileName();
    switch (error) {
    case EEXIST:
    case ENOTEMPTY:
        return PreferencesController::tr("“%1” couldn’t be moved to “%2” because an item with the same name already exists.")
            .arg(name, QFileInfo(to).path());
    case ENOENT:
        if (!QFileInfo::exists(from))
            return PreferencesController::tr("The music folder “%1” doesn’t exist, so it couldn’t be moved.").arg(from);
        break;
    default:
        break;
    }
    return PreferencesController::tr("“%1” couldn’t be moved to “%2”: %3.").arg(name, QFileInfo(to).path(), errorText(error));
}

} // namespace

PreferencesController::PreferencesController(QObject *parent)
    : QObject(parent)
{
}

PreferencesController::~PreferencesController()
{
    logLine(QStringLiteral("dealloc"));
}

QWidget *PreferencesController::window()
{
    if (!m_window)
        loadWindow();
    return m_window.get();
}

void PreferencesController::showWindow()
{
    QWidget *preferences = window();
    OwnerWindow::attach(preferences);
    preferences->show();
    preferences->raise();
    preferences->activateWindow();
}

void PreferencesController::loadWindow()
{
    m_window = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::Preferences>();
    m_ui->setupUi(m_window.get());

    connect(m_ui->changeMusicFolderButton, &QPushButton::clicked, this, &PreferencesController::changeMusicFolder);
    connect(m_ui->resetMusicFolderButton, &QPushButton::clicked, this, &PreferencesController::resetMusicFolder);
    showMusicFolder();
    defaults().observe(settings::MusicFolder, m_ui->musicFolderField, [this](const QVariant &) { showMusicFolder(); });

    bindCheckBox(m_ui->copyImportedFilesCheckBox, settings::CopyImportedFilesToLibrary);
    bindCheckBox(m_ui->playAllSourcesCheckBox, settings::PlayAllSourcesContinuously);
    bindCheckBox(m_ui->recordStreamsCheckBox, settings::RecordAudioStreams);
    bindCheckBox(m_ui->publicShareCheckBox, settings::WantsPublicShare);
    bindCheckBox(m_ui->systemScrollersCheckBox, settings::UseAquaScrollers);

    bindLineEdit(m_ui->echoNestBaseURLField, settings::EchoNestBaseURL);
    bindLineEdit(m_ui->echoNestAPIKeyField, settings::EchoNestAPIKey);
    bindLineEdit(m_ui->lastFMBaseURLField, settings::LastFMBaseURL);
    bindLineEdit(m_ui->lastFMWebBaseURLField, settings::LastFMWebBaseURL);
    bindLineEdit(m_ui->lastFMAPIKeyField, settings::LastFMAPIKey);
    bindLineEdit(m_ui->musicBrainzBaseURLField, settings::MusicBrainzBaseURL);
    bindLineEdit(m_ui->chartLyricsBaseURLField, settings::ChartLyricsBaseURL);
    bindLineEdit(m_ui->sharingServiceBaseURLField, settings::SharingServiceBaseURL);
    bindLineEdit(m_ui->sharingUsernameField, settings::SharingUsername);
    bindLineEdit(m_ui->productSiteURLField, settings::ProductSiteURL);
    bindLineEdit(m_ui->homePageURLField, settings::HomePageURL);
    bindLineEdit(m_ui->echoNestHomeURLField, settings::EchoNestHomeURL);
    bindLineEdit(m_ui->feedbackFormURLField, settings::FeedbackFormURL);
    connect(m_ui->restoreDefaultsButton, &QPushButton::clicked, this, &PreferencesController::restoreServiceDefaults);
}

void PreferencesController::bindCheckBox(QCheckBox *box, const QString &key)
{
    box->setProperty("settingKey", key);
    box->setChecked(defaults().boolForKey(key));
    connect(box, &QCheckBox::toggled, this, [key](bool on) {
        if (defaults().boolForKey(key) != on)
            defaults().setBool(key, on);
    });
    // The value is read again rather than taken from the notice: a removed key reads as its
    // registered default, which the notice does not carry.
    defaults().observe(key, box, [box, key](const QVariant &) {
        const QSignalBlocker blocker(box);
        box->setChecked(defaults().boolForKey(key));
    });
}

void PreferencesController::bindLineEdit(QLineEdit *field, const QString &key)
{
    const QString standardValue = addressDefaults().value(key).toString();
    field->setProperty("settingKey", key);
    field->setPlaceholderText(standardValue);
    auto showSetting = [field, key] {
        const QString value = defaults().stringForKey(key);
        if (field->text() != value) {
            const QSignalBlocker blocker(field);
            field->setText(value);
        }
    };
    showSetting();
    connect(field, &QLineEdit::editingFinished, this, [field, key, standardValue] {
        const QString value = field->text().trimmed();
        // An empty field means "the standard value": the key goes, so that the default applies
        // (and a later release's new default with it).
        if (value.isEmpty() || value == standardValue) {
            if (defaults().contains(key))
                defaults().removeObjectForKey(key);
        } else if (value != defaults().stringForKey(key)) {
            defaults().setString(key, value);
        }
    });
    defaults().observe(key, field, [showSetting](const QVariant &) { showSetting(); });
}

void PreferencesController::restoreServiceDefaults()
{
    const QVariantMap all = addressDefaults();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (defaults().storedKeys().contains(it.key()))
            defaults().removeObjectForKey(it.key());
}

void PreferencesController::showMusicFolder()
{
    const QString folder = settings::musicFolderPath();
    m_ui->musicFolderField->setText(displayPath(folder));
    m_ui->musicFolderField->setToolTip(folder);
    m_ui->musicFolderField->setCursorPosition(0);
}

void PreferencesController::changeMusicFolder()
{
    OpenPanelRequest request;
    request.title = tr("Choose a New Place for Your Music Folder");
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = false;
    const QString current = settings::musicFolderPath();
    request.directory = QFileInfo(current).path();
    const QStringList chosen = ModalPresenter::current().runOpenPanel(request);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;

    // The panel answers the folder itself; a link to a folder counts as the folder it names.
    const QString folder = QFileInfo(chosen.first()).canonicalFilePath();
    const QString target = QDir(folder.isEmpty() ? chosen.first() : folder).filePath(QStringLiteral("Tunelo Music"));
    moveMusicFolder(current, target);
}

void PreferencesController::resetMusicFolder()
{
    const QString current = settings::musicFolderPath();
    const QString standard = UserDefaults::expandTilde(settings::MusicFolderDefault);
    if (QDir::cleanPath(current) == QDir::cleanPath(standard))
        return;
    // A folder that is not there holds no songs to lose (a disk that is gone, say): the setting
    // simply comes back, or the listener could never leave a folder that has vanished.
    if (!QFileInfo::exists(current)) {
        defaults().setString(settings::MusicFolder, standard);
        return;
    }
    QDir().mkpath(QFileInfo(standard).path());
    moveMusicFolder(current, standard);
}

bool PreferencesController::moveMusicFolder(const QString &from, const QString &to)
{
    if (QDir::cleanPath(from) == QDir::cleanPath(to))
        return true;
    if (m_moveGuard) {
        const QString refusal = m_moveGuard();
        if (!refusal.isEmpty()) {
            runNoticeAlert(refusal);
            return false;
        }
    }
    const QString failure = moveFolder(from, to);
    if (!failure.isEmpty()) {
        runNoticeAlert(failure);
        return false;
    }
    defaults().setString(settings::MusicFolder, to);
    if (m_folderMoved)
        m_folderMoved(from, to);
    return true;
}

} // namespace tunelo
