#include "FileViewController.h"

#include "AppResources.h"
#include "FileViewControllerDelegate.h"
#include "LibraryTypes.h"
#include "Log.h"
#include "ModalPresenter.h"
#include "PWDataManager.h"
#include "RecordKeys.h"
#include "SongFiles.h"
#include "SongTags.h"
#include "StringFormat.h"
#include "TrackPaths.h"
#include "ui_FileView.h"

#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMimeDatabase>
#include <QScreen>
#include <QTableView>

#include <algorithm>
#include <limits>

namespace tunelo {

namespace {

// The number a text begins with, as the fields are read: white space, an optional sign, digits;
// 0 when there are none. Anything after the digits is ignored ("1999 remaster" is 1999).
// Negative values mean "absent" to the tag formats, so they count as 0; an overlong number
// stops at the largest int rather than wrapping.
int fieldNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        // The value is at most the largest int before each step, so the product fits easily in 64
        // bits. For "9999999999" the tenth digit passes the limit and the result is 2147483647.
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > std::numeric_limits<int>::max()) {
            value = std::numeric_limits<int>::max();
            break;
        }
    }
    // The sign matters only here: "-5" gives 0, while "+5" gives 5.
    return negative ? 0 : int(value);
}

// A record's value as a field shows it: numbers ("Year", "Position") as their digits.
QString valueText(const Value &value)
{
    if (value.isNumber() && !value.isBoolean())
        return QString::number(value.toInteger());
    return value.toString();
}

// What kind of file a song's file is, as the desktop names the type ("MP3 audio"), judged by
// its content and its name.
QString fileKindText(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    return type.isDefault() ? QString() : type.comment();
}

// The first song's value of the key, when every song has that very value; empty otherwise.
QString sharedText(const Array &songs, const QString &key)
{
    const RecordPtr first = songs.dictionaryAt(0);
    const Value *value = first ? first->find(key) : nullptr;
    if (!value)
        return {};
    // The values themselves are compared, not their texts. One song without the key is enough for
    // an empty result, which saveSong() later takes as leave alone.
    for (qsizetype i = 1; i < songs.size(); ++i) {
        const RecordPtr song = songs.dictionaryAt(i);
        const Value *other = song ? song->find(key) : nullptr;
        if (!other || *other != *value)
            return {};
    }
    return valueText(*value);
}

} // namespace

FileViewController::FileViewController(QObject *parent)
    : QObject(parent)
{
}

FileViewController::~FileViewController()
{
    // The observers go first, so that no field can report a change to an object being torn down.
    stopObservingTextChanges();
    setSelection(nullptr);
}

void FileViewController::setSelection(const ArrayPtr &selection)
{
    // The list is copied so that songs the caller later adds to or removes from its own do not
    // reach the dialog. The copy is made before the lock is taken, which keeps the lock short.
    ArrayPtr copy = selection ? std::make_shared<Array>(*selection) : nullptr;
    QMutexLocker locker(&m_propertiesMutex);
    m_selection = std::move(copy);
}

ArrayPtr FileViewController::selection() const
{
    QMutexLocker locker(&m_propertiesMutex);
    // The caller gets its own shared pointer, so the list it works on lives on even if the
    // selection is replaced meanwhile.
    return m_selection;
}

void FileViewController::setDelegate(FileViewControllerDelegate *delegate)
{
    QMutexLocker locker(&m_propertiesMutex);
    m_delegate = delegate;
}

FileViewControllerDelegate *FileViewController::delegate() const
{
    // The lock covers reading the pointer; it does not keep the delegate alive for the caller.
    QMutexLocker locker(&m_propertiesMutex);
    return m_delegate;
}

void FileViewController::setTag(std::shared_ptr<SongTags> tag)
{
    QMutexLocker locker(&m_propertiesMutex);
    m_tag = std::move(tag);
}

std::shared_ptr<SongTags> FileViewController::Tag() const
{
    QMutexLocker locker(&m_propertiesMutex);
    return m_tag;
}

QDialog *FileViewController::window()
{
    // The dialog is built at the first request and then reused, so the buttons are connected just
    // once. awakeFromNib() comes last because it needs both the dialog and its fields.
    if (!m_window) {
        initAppResources();
        m_window = std::make_unique<QDialog>();
        m_ui = std::make_unique<Ui::FileView>();
        m_ui->setupUi(m_window.get());
        connect(m_ui->saveButton, &QPushButton::clicked, this, &FileViewController::save);
        connect(m_ui->cancelButton, &QPushButton::clicked, this, &FileViewController::cancel);
        awakeFromNib();
    }
    return m_window.get();
}

void FileViewController::awakeFromNib()
{
    updateTextFields();
    centerWindow();
}

void FileViewController::centerWindow()
{
    // The available area leaves out panels and docks. With 1920 x 1040 free at the origin the
    // centre is (959, 519); a 600 x 400 dialog has its own at (299, 199), so it moves to (660,
    // 320). Without a screen it stays where it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
}

// Fields the listener may change; updateTextFields() enables or disables and clears them together.
// A new editable field belongs in this list, or it keeps the text of the song shown before. Valid
// only once window() has built the form.
QList<QLineEdit *> FileViewController::editableFields() const
{
    return {m_ui->songName,    m_ui->albumName,  m_ui->artistName, m_ui->genreName, m_ui->year,
            m_ui->trackNumber, m_ui->trackTotal, m_ui->discNumber, m_ui->discTotal, m_ui->composerName};
}

// Labels are cleared before each filling, because the fill methods skip absent values and would
// leave those of an earlier song standing.
QList<QLabel *> FileViewController::filledLabels() const
{
    return {m_ui->fileSize,      m_ui->bitRateString,  m_ui->sampleRateString, m_ui->formatString,
            m_ui->encodedString, m_ui->channelsString, m_ui->locationString,   m_ui->infoString,
            m_ui->duration};
}

QList<QLabel *> FileViewController::summaryFields() const
{
    return filledLabels() + QList<QLabel *>{m_ui->fileKindString, m_ui->modDate, m_ui->playsString, m_ui->lastPlayedString};
}

// A summary row without a value for this song (a web song has no file to tell its size or kind,
// several songs share no plays) is left out with its caption, rather than showing a caption
// beside nothing, which reads as a value that is missing. With no row the box goes too.
void FileViewController::hideEmptySummaryRows()
{
    bool anyShown = false;
    for (QLabel *value : summaryFields()) {
        const bool shown = !value->text().isEmpty();
        anyShown = anyShown || shown;
        value->setVisible(shown);
        if (auto *caption = m_window->findChild<QLabel *>(value->objectName() + QStringLiteral("Label")))
            caption->setVisible(shown);
    }
    m_ui->summaryBox->setVisible(anyShown);
}

// The window opens as tall as its rows and its wrapped texts need at its width: a height fixed
// before the texts were known would cut the second line of "Where" or "Comments", or spread the
// rows apart when some are left out. It never grows past the screen.
void FileViewController::fitWindowToTexts()
{
    QLayout *layout = m_window->layout();
    if (!layout)
        return;
    // Rows shown or hidden a moment ago reach the boxes' sizes only by a posted event; the
    // window's size is wanted now.
    for (QWidget *box : m_window->findChildren<QWidget *>())
        if (QLayout *inner = box->layout()) {
            inner->invalidate();
            box->updateGeometry();
        }
    layout->invalidate();
    layout->activate();
    const int width = std::max(m_window->width(), m_window->minimumSizeHint().width());
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    if (QScreen *screen = m_window->screen())
        height = std::min(height, screen->availableGeometry().height());
    m_window->resize(width, std::max(height, layout->totalMinimumSize().height()));
}

void FileViewController::showWindow()
{
    // Called for its effect: the lines below use the dialog without a check. The fields are then
    // filled again, since a reused dialog still shows the selection of its last run.
    window();
    updateTextFields();
    centerWindow();
    // Without this, observers left from an earlier run would be joined by a second set.
    stopObservingTextChanges();
    // Only the listener's typing counts as a change: textEdited is not sent for the texts that
    // filling the fields sets.
    for (QLineEdit *field : m_window->findChildren<QLineEdit *>())
        m_textObservers.append(connect(field, &QLineEdit::textEdited, this, &FileViewController::controlTextDidChange));
    m_hasUnsavedChanges = false;
    ModalPresenter::current().runDialog(*m_window);
    // Closing the window by its title bar or Escape ends the run like Cancel.
    stopObservingTextChanges();
    // The tags belong to this run alone; kept longer, they could be written for another song.
    setTag(nullptr);
}

void FileViewController::controlTextDidChange()
{
    // save() writes nothing at all unless this flag is set.
    m_hasUnsavedChanges = true;
}

bool FileViewController::editingAllowed() const
{
    FileViewControllerDelegate *owner = delegate();
    if (!owner)
        return false;
    const int category = owner->categoryOfSelectedNode();
    // Songs of the library and of playlists can always be edited. Under any other node it takes
    // exactly one selected row, whose record is marked as downloaded.
    if (category == PWSourceLibrary || category == PWSourcePlaylists)
        return true;
    PWDataManager *manager = owner->dataManager();
    QTableView *table = manager ? manager->playlistsTableView() : nullptr;
    if (!table || !table->selectionModel())
        return false;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return false;
    const ArrayPtr items = manager->items();
    const int row = rows.first().row();
    // The row of the table serves as index into the manager's items. The bounds are checked
    // because the two may differ in length; no record means no editing.
    const RecordPtr record = items && row >= 0 && row < items->size() ? items->dictionaryAt(row) : RecordPtr();
    return record && record->boolean(key::Downloaded);
}

// The window shows each song as the library holds it: a row may be a copy (a search's, What's
// Hot's, or a Library row made before a later change) whose values and "Location" are older, and
// the values shown are the ones a save writes back. A song the library lacks shows as it is.
ArrayPtr FileViewController::recordsShown(const Array &songs) const
{
    FileViewControllerDelegate *owner = delegate();
    PWDataManager *manager = owner ? owner->dataManager() : nullptr;
    auto shown = Array::create();
    for (const Value &entry : songs) {
        const RecordPtr song = entry.toDictionary();
        const RecordPtr own = song && manager ? manager->libraryRecordOf(*song) : RecordPtr();
        shown->append(own ? Value(own) : entry);
    }
    return shown;
}

void FileViewController::updateTextFields()
{
    if (!m_ui)
        return;
    const ArrayPtr selected = selection();
    if (!selected || selected->isEmpty())
        return;
    const ArrayPtr songs = recordsShown(*selected);

    const bool editable = editingAllowed();
    for (QLineEdit *field : editableFields()) {
        field->setEnabled(editable);
        field->clear();
    }
    setTag(nullptr);
    for (QLabel *label : summaryFields())
        label->clear();

    if (songs->size() == 1) {
        const RecordPtr song = songs->dictionaryAt(0);
        if (!song)
            return;
        fillFromRecord(*song);
        if (editable)
            fillFromFile(*song);
    } else {
        m_window->setWindowTitle(tr("Multiple Item Information"));
        m_ui->songName->setEnabled(false);
        fillShared(*songs);
    }
    hideEmptySummaryRows();
    fitWindowToTexts();
}

void FileViewController::fillFromRecord(const Record &song)
{
    const auto show = [&](auto *field, const QString &key) {
        if (const Value *value = song.find(key))
            field->setText(valueText(*value));
    };
    show(m_ui->artistName, key::Artist);
    show(m_ui->albumName, key::Album);
    show(m_ui->songName, key::Name);
    show(m_ui->infoString, key::Info);
    show(m_ui->locationString, key::Location);
    show(m_ui->genreName, key::Genre);
    show(m_ui->year, key::Year);
    show(m_ui->trackNumber, key::Position);
    if (const Value *seconds = song.find(key::Duration))
        m_ui->duration->setText(durationString(*seconds));
    if (const Value *plays = song.find(key::PlayCount); plays && plays->isNumber() && !plays->isBoolean())
        m_ui->playsString->setText(QString::number(plays->toInteger()));
    if (const Value *played = song.find(key::PlayDate); played && played->isDate())
        m_ui->lastPlayedString->setText(dateText(played->toDate()));
    m_window->setWindowTitle(song.string(key::Name));
}

void FileViewController::fillFromFile(const Record &song)
{
    const QString path = songFileOnDisk(song);
    if (path.isEmpty())
        return;
    // The file's own facts, known even when its tags cannot be read.
    const QFileInfo file(path);
    if (file.isFile()) {
        m_ui->fileKindString->setText(fileKindText(path));
        m_ui->modDate->setText(dateText(file.lastModified()));
    }
    auto tag = std::make_shared<SongTags>();
    if (!tag->examineFile(path))
        return; // the record's values stay shown
    setTag(tag);

    const auto showText = [](auto *field, const QString &text) {
        if (!text.isEmpty())
            field->setText(text);
    };
    const auto showNumber = [](QLineEdit *field, int number) {
        if (number > 0)
            field->setText(QString::number(number));
    };
    showText(m_ui->bitRateString, tag->bitRate());
    showText(m_ui->duration, tag->duration());
    showText(m_ui->sampleRateString, tag->sampleRate());
    showText(m_ui->encodedString, tag->encoder());
    showText(m_ui->channelsString, tag->channels());
    showText(m_ui->composerName, tag->composer());
    showText(m_ui->genreName, tag->genreNames().value(0));
    showText(m_ui->infoString, tag->comments());
    showText(m_ui->locationString, tag->path());
    showNumber(m_ui->year, tag->year());
    showNumber(m_ui->trackNumber, tag->trackNumber());
    showNumber(m_ui->trackTotal, tag->totalTracks());
    showNumber(m_ui->discNumber, tag->discNumber());
    showNumber(m_ui->discTotal, tag->totalDiscs());
    const float megabytes = float(tag->fileSize()) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    m_ui->fileSize->setText(QString::asprintf("%.1f MB", double(megabytes)));
    // Only an MPEG file has a version and a layer; half a format would read as nonsense.
    const QString version = tag->mpegVersion();
    const QString layer = tag->mpegLayer();
    if (!version.isEmpty() && !layer.isEmpty())
        m_ui->formatString->setText(QStringLiteral("%1, %2").arg(version, layer));
}

// Shows a text only where all songs agree. A blank field therefore means either no value or
// differing ones; the remaining fields stay blank for several songs.
void FileViewController::fillShared(const Array &songs)
{
    m_ui->artistName->setText(sharedText(songs, key::Artist));
    m_ui->albumName->setText(sharedText(songs, key::Album));
    m_ui->infoString->setText(sharedText(songs, key::Info));
    m_ui->genreName->setText(sharedText(songs, key::Genre));
}

void FileViewController::save()
{
    // With nothing typed, Save just closes the dialog: no record, tag or library is touched.
    if (m_hasUnsavedChanges) {
        const ArrayPtr songs = selection();
        const bool single = songs && songs->size() == 1;
        if (songs) {
            for (qsizetype i = 0; i < songs->size(); ++i) {
                if (const RecordPtr song = songs->dictionaryAt(i))
                    saveSong(song, single);
            }
        }
        FileViewControllerDelegate *owner = delegate();
        if (PWDataManager *manager = owner ? owner->dataManager() : nullptr) {
            // Done once after the loop, so that the table and the saved library take in all songs
            // together.
            manager->reloadData();
            manager->saveLibrary();
        }
        m_hasUnsavedChanges = false;
    }
    endModalRun(QDialog::Accepted);
}

void FileViewController::saveSong(const RecordPtr &song, bool single)
{
    const std::shared_ptr<SongTags> tag = Tag();
    // The keys the fields set, in the order they are read; the tag takes the same values, and
    // the composer, totals and disc that only it keeps.
    QList<std::pair<QString, Value>> edits;
    const auto writeText = [&](QLineEdit *field, const QString &key, void (SongTags::*setter)(const QString &)) {
        const QString text = field->text();
        if (text.isEmpty())
            return;
        if (!key.isEmpty())
            edits.append({key, text});
        if (tag)
            (tag.get()->*setter)(text);
    };
    writeText(m_ui->artistName, key::Artist, &SongTags::setArtist);
    writeText(m_ui->albumName, key::Album, &SongTags::setAlbum);
    if (const QString genre = m_ui->genreName->text(); !genre.isEmpty()) {
        edits.append({key::Genre, genre});
        if (tag)
            tag->setGenreNames({genre});
    }
    writeText(m_ui->composerName, QString(), &SongTags::setComposer);

    if (single || !m_ui->year->text().isEmpty()) {
        const int year = fieldNumber(m_ui->year->text());
        edits.append({key::Year, year});
        if (tag)
            tag->setYear(year);
    }

    if (single) {
        writeText(m_ui->songName, key::Name, &SongTags::setTitle);
        const int position = fieldNumber(m_ui->trackNumber->text());
        edits.append({key::Position, position});
        if (tag) {
            tag->setTrack(position, fieldNumber(m_ui->trackTotal->text()));
            tag->setDisc(fieldNumber(m_ui->discNumber->text()), fieldNumber(m_ui->discTotal->text()));
        }
    }

    // Made to the library's record of the song when it holds one, whose file (the one the tag
    // examined) is where the move starts from; the row then takes the new values.
    const auto change = [&](Record &record) {
        const QString oldPath = filePath(record);
        for (const auto &[key, value] : std::as_const(edits))
            record.set(key, value);
        if (tag) {
            if (!tag->writeTags())
                logLine(QStringLiteral("Could not write the tags of %1").arg(tag->path()));
            setTag(nullptr);
        }
        const QString newPath = filePath(record);
        if (newPath != oldPath)
            moveSongFile(record, oldPath, newPath);
    };
    QStringList keys;
    for (const auto &edit : std::as_const(edits))
        keys << edit.first;
    keys << key::Location; // the move's

    FileViewControllerDelegate *owner = delegate();
    PWDataManager *manager = owner ? owner->dataManager() : nullptr;
    if (manager)
        manager->changeSongState(song, keys, change, PWDataManager::SongEntry::EntersLibrary);
    else
        change(*song);

    const QString id = song->string(key::ID);
    // A record without an ID has no place in the library: stored under "", every lookup by ID
    // would trip over it.
    if (id.isEmpty()) {
        logLine(QStringLiteral("Not storing a song without an ID: %1").arg(song->string(key::Name)));
        return;
    }
    if (owner && id == owner->nowplayingTrackID())
        owner->updateNowplayingTrack(song);
}

void FileViewController::cancel()
{
    // There is nothing to undo: what was typed lives in the fields alone until save() reads them.
    endModalRun(QDialog::Rejected);
}

void FileViewController::endModalRun(int result)
{
    if (m_window) {
        // done() sets the result and ends the modal run, upon which showWindow() continues after
        // its runDialog() call.
        m_window->done(result);
        m_window->close();
    }
    stopObservingTextChanges();
}

void FileViewController::stopObservingTextChanges()
{
    for (const QMetaObject::Connection &observer : std::as_const(m_textObservers))
        disconnect(observer);
    // Emptying the list lets this be called repeatedly, as happens when a button ends the run and
    // showWindow() then cleans up as well.
    m_textObservers.clear();
}

} // namespace tunelo
