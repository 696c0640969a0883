#pragma once

#include "ModalPresenter.h"

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QToolButton;
class QTreeView;

namespace tunelo {

// An open panel in which files and folders can be chosen together, which Qt's file dialog
// cannot offer: a folder's list on a QFileSystemModel, with the way up, the home folder and a
// path field above it. Files that the name filters do not match are not listed; folders always
// are. A double click opens a folder, or chooses a file; the Open button chooses the rows
// selected. Symbolic links are followed to what they name when the request resolves aliases.
class OpenPanel : public QDialog {
    Q_OBJECT
public:
    explicit OpenPanel(const OpenPanelRequest &request, QWidget *parent = nullptr);
    ~OpenPanel() override;

    const OpenPanelRequest &request() const { return m_request; }

    QString directory() const;
    void setDirectory(const QString &path);

    // Whether a path may be chosen, by what it is (file or folder) and the name filters.
    bool isChoosable(const QString &path) const;
    // The choosable rows selected, in the list's order, as the panel answers them.
    QStringList selectedPaths() const;
    // Selects the rows of these paths (those listed in the folder shown).
    void selectPaths(const QStringList &paths);
    // What the listener chose: the answer once the panel was accepted, else nothing.
    QStringList chosenPaths() const { return result() == QDialog::Accepted ? m_chosen : QStringList(); }

    QTreeView *fileList() const { return m_list; }
    QPushButton *openButton() const { return m_openButton; }
    QLineEdit *pathField() const { return m_pathField; }
    // Whether the folder shown has been read (the model lists it in the background).
    bool isDirectoryLoaded() const { return m_directoryLoaded; }

    // The patterns of name filters such as "Audio files (*.mp3 *.wav)".
    static QStringList patternsOf(const QStringList &nameFilters);

signals:
    void directoryLoaded(const QString &path);

private:
    void updateOpenButton();
    void activated(const QModelIndex &index);
    void goToPathField();
    QString answerFor(const QString &path) const;

    OpenPanelRequest m_request;
    QStringList m_patterns;
    QFileSystemModel *m_model = nullptr;
    QTreeView *m_list = nullptr;
    QLineEdit *m_pathField = nullptr;
    QToolButton *m_upButton = nullptr;
    QToolButton *m_homeButton = nullptr;
    QPushButton *m_openButton = nullptr;
    QStringList m_chosen;
    bool m_directoryLoaded = false;
};

} // namespace tunelo
