#pragma once

#include "Array.h"
#include "Dictionary.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QDialog;
class QLabel;
class QLineEdit;

namespace Ui {
class FileView;
}

namespace tunelo {

class FileViewControllerDelegate;
class SongTags;

// The song-information window (layout "FileView"): what is known of one song or of several,
// and the editor of their names, genre, year, composer, track and disc numbers. Saving writes
// the records into the library, the tags into the one song's file, and moves each file to the
// path its new names give it inside the music folder. Runs modally; made once and kept.
class FileViewController : public QObject {
    Q_OBJECT
public:
    explicit FileViewController(QObject *parent = nullptr);
    ~FileViewController() override;

    // The songs shown: the array is copied, the records are the very ones given.
    void setSelection(const ArrayPtr &selection);
    ArrayPtr selection() const;
    void setDelegate(FileViewControllerDelegate *delegate);
    FileViewControllerDelegate *delegate() const;
    // The tag of the one file shown, while the window is open; null for several songs, a web
    // song or a file that could not be examined.
    void setTag(std::shared_ptr<SongTags> tag);
    std::shared_ptr<SongTags> Tag() const;

    // Fills the fields and runs the window modally; returns once Save or Cancel ended it.
    void showWindow();
    void updateTextFields();
    QString windowNibName() const { return QStringLiteral("FileView"); }
    // The window, its layout loaded on the first call.
    QDialog *window();
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }

public slots:
    void save();
    void cancel();
    void controlTextDidChange();

private:
    void awakeFromNib();
    void centerWindow();
    bool editingAllowed() const;
    ArrayPtr recordsShown(const Array &songs) const;
    void fillFromRecord(const Record &song);
    void fillFromFile(const Record &song);
    void fillShared(const Array &songs);
    void saveSong(const RecordPtr &song, bool single);
    void endModalRun(int result);
    void stopObservingTextChanges();
    QList<QLineEdit *> editableFields() const;
    QList<QLabel *> filledLabels() const;
    QList<QLabel *> summaryFields() const;
    void hideEmptySummaryRows();
    void fitWindowToTexts();

    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::FileView> m_ui;
    QList<QMetaObject::Connection> m_textObservers;
    bool m_hasUnsavedChanges = false;

    mutable QMutex m_propertiesMutex;
    ArrayPtr m_selection;
    FileViewControllerDelegate *m_delegate = nullptr;
    std::shared_ptr<SongTags> m_tag;
};

} // namespace tunelo
