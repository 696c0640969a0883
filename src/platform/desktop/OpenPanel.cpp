/*
 * Shows one folder at a time for choosing files and folders, with the list's root index as the
 * only record of which folder that is. The up and home buttons, the path field and a double click
 * on a folder all go through setDirectory(), which moves model, list and path field together. A
 * choice has to pass isChoosable() and then answerFor(), whether it comes from the Open button
 * through selectedPaths() or from a double click through activated(). Both routes fill m_chosen
 * before accept(), because chosenPaths() hands it out as soon as the result is Accepted.
 */
#include "OpenPanel.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tunelo {

namespace {

// Return in the path field goes to the path typed; it must not also press the Open button.
class ReturnKeyFilter : public QObject {
public:
    ReturnKeyFilter(std::function<void()> action, QObject *parent)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_action();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

// Only the first pair of parentheses in a filter is read, and a pattern repeated across filters is
// kept once: "Audio files (*.mp3 *.wav)" with "*.wav *.ogg" gives *.mp3, *.wav, *.ogg. No filters
// give an empty list, which isChoosable() takes as every file allowed.
QStringList OpenPanel::patternsOf(const QStringList &nameFilters)
{
    // "Audio files (*.mp3 *.wav)" names its patterns in the parentheses; a bare "*.mp3 *.wav"
    // is a list of patterns itself.
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)"));
    QStringList patterns;
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch match = inParentheses.match(filter);
        const QString list = match.hasMatch() ? match.captured(1) : filter;
        for (const QString &pattern : list.split(u' ', Qt::SkipEmptyParts))
            if (!patterns.contains(pattern))
                patterns << pattern;
    }
    return patterns;
}

OpenPanel::OpenPanel(const OpenPanelRequest &request, QWidget *parent)
    : QDialog(parent)
    , m_request(request)
    , m_patterns(patternsOf(request.nameFilters))
{
    setWindowTitle(request.title.isEmpty() ? tr("Open") : request.title);
    setObjectName(QStringLiteral("openPanel"));

    m_model = new QFileSystemModel(this);
    m_model->setReadOnly(true);
    // AllDirs exempts folders from the name filters, so the patterns thin out the files without
    // cutting off the way into a folder. Hidden entries stay out because QDir::Hidden is not set.
    QDir::Filters filters = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (request.canChooseFiles)
        filters |= QDir::Files;
    m_model->setFilter(filters);
    // Files the filters do not match are left out, not greyed; folders are always listed.
    m_model->setNameFilterDisables(false);
    if (!m_patterns.isEmpty())
        m_model->setNameFilters(m_patterns);
    // The model reads folders in the background, so word of a folder the user has already left can
    // still arrive; only the folder shown now may raise the flag.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this](const QString &path) {
        if (QDir(path) == QDir(directory())) {
            m_directoryLoaded = true;
            emit directoryLoaded(path);
        }
    });

    m_upButton = new QToolButton(this);
    m_upButton->setObjectName(QStringLiteral("upButton"));
    m_upButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_upButton->setToolTip(tr("Enclosing folder"));
    m_homeButton = new QToolButton(this);
    m_homeButton->setObjectName(QStringLiteral("homeButton"));
    m_homeButton->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    m_homeButton->setToolTip(tr("Home folder"));
    m_pathField = new QLineEdit(this);
    m_pathField->setObjectName(QStringLiteral("pathField"));
    m_pathField->installEventFilter(new ReturnKeyFilter([this] { goToPathField(); }, m_pathField));

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setModel(m_model);
    // Folders open by becoming the root, not by unfolding in place, so the rows shown are direct
    // children of the root index. selectPaths() and the sorting in selectedPaths() rely on that.
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(request.allowsMultipleSelection ? QAbstractItemView::ExtendedSelection
                                                             : QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->resizeSection(0, 320);

    auto *filterLabel = new QLabel(this);
    filterLabel->setObjectName(QStringLiteral("filterLabel"));
    QStringList filterNames;
    // "Audio files (*.mp3 *.wav)" is shown as "Audio files"; a bare "*.mp3 *.wav" has no
    // parenthesis to cut at and is shown whole.
    for (const QString &filter : request.nameFilters)
        filterNames << filter.section(u'(', 0, 0).trimmed();
    filterLabel->setText(filterNames.join(QStringLiteral(", ")));

    auto *buttons = new QDialogButtonBox(this);
    m_openButton = buttons->addButton(tr("Open"), QDialogButtonBox::AcceptRole);
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_openButton->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);

    auto *top = new QHBoxLayout;
    top->addWidget(m_upButton);
    top->addWidget(m_homeButton);
    top->addWidget(m_pathField, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(filterLabel, 1);
    bottom->addWidget(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addLayout(bottom);
    resize(680, 440);

    connect(m_upButton, &QToolButton::clicked, this, [this] {
        // cdUp() fails where there is no parent to go to, and the panel then stays in its folder.
        QDir up(directory());
        if (up.cdUp())
            setDirectory(up.absolutePath());
    });
    connect(m_homeButton, &QToolButton::clicked, this, [this] { setDirectory(QDir::homePath()); });
    connect(m_list, &QAbstractItemView::doubleClicked, this, &OpenPanel::activated);
    // This must follow setModel(), which gives the list a new selection model; a connection made
    // earlier would watch the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &OpenPanel::updateOpenButton);
    // The selection is checked against the disk again at the click, since a file may have gone
    // after the button was enabled. With nothing left to choose, the panel stays open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        QStringList chosen = selectedPaths();
        if (chosen.isEmpty())
            return;
        m_chosen = std::move(chosen);
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A start folder that is empty, missing or really a file gives way to the home folder. This
    // comes last because setDirectory() uses the list, the path field and the up and Open buttons.
    const QFileInfo start(request.directory);
    setDirectory(!request.directory.isEmpty() && start.isDir() ? start.absoluteFilePath() : QDir::homePath());
}

OpenPanel::~OpenPanel() = default;

QString OpenPanel::directory() const
{
    return m_model->filePath(m_list->rootIndex());
}

void OpenPanel::setDirectory(const QString &path)
{
    // A relative path is taken from the process's current folder, and "." and ".." are cleaned
    // away; symbolic links in it are kept.
    const QString folder = QDir(path).absolutePath();
    // Lowered before setRootPath(), which can start the reading that raises it again.
    m_directoryLoaded = false;
    // Changing the root does not drop the selection, so without this selectedPaths() would still
    // answer rows of the folder just left.
    m_list->selectionModel()->clear();
    // setRootPath() makes the model read and watch the folder, while setRootIndex() only moves the
    // view; both are needed.
    m_model->setRootPath(folder);
    m_list->setRootIndex(m_model->index(folder));
    m_pathField->setText(QDir::toNativeSeparators(folder));
    m_upButton->setEnabled(!QDir(folder).isRoot());
    // Clearing an empty selection emits no signal, so the button is updated by hand. On the
    // constructor's call this is what first disables it.
    updateOpenButton();
}

// QFileInfo looks through symbolic links, so a link to a folder counts as a folder and a dangling
// link is refused as neither. The patterns apply to files only, and QDir::match() ignores case:
// "Song.MP3" passes *.mp3.
bool OpenPanel::isChoosable(const QString &path) const
{
    const QFileInfo info(path);
    if (info.isDir())
        return m_request.canChooseDirectories;
    if (!info.isFile() || !m_request.canChooseFiles)
        return false;
    return m_patterns.isEmpty() || QDir::match(m_patterns, info.fileName());
}

// Only a path that is itself a link is resolved; a plain file inside a linked folder keeps the
// path it was reached by. An empty answer means there is nothing to choose, and callers must test
// for it.
QString OpenPanel::answerFor(const QString &path) const
{
    const QFileInfo info(path);
    // A link that names nothing (any more) is no choice at all.
    if (m_request.resolvesAliases && info.isSymLink())
        return info.canonicalFilePath();
    return info.absoluteFilePath();
}

QStringList OpenPanel::selectedPaths() const
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows(0);
    // The selection model gives no promise of list order. Comparing row numbers is enough, as the
    // rows share one parent.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex &row : std::as_const(rows)) {
        const QString path = m_model->filePath(row);
        if (!isChoosable(path))
            continue;
        const QString answer = answerFor(path);
        if (!answer.isEmpty())
            paths << answer;
    }
    return paths;
}

// Replaces the selection. Paths outside the folder shown are skipped, and if none remain the
// selection ends up empty.
void OpenPanel::selectPaths(const QStringList &paths)
{
    QItemSelection selection;
    for (const QString &path : paths) {
        const QModelIndex index = m_model->index(QFileInfo(path).absoluteFilePath());
        if (index.isValid() && index.parent() == m_list->rootIndex())
            selection.select(index, index);
    }
    // Rows widens each index to its whole row; selectedRows() counts a row only when all its
    // columns are selected.
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Enabled only when a press would answer something: with folders not choosable, a selection of
// folders alone leaves it disabled.
void OpenPanel::updateOpenButton()
{
    m_openButton->setEnabled(!selectedPaths().isEmpty());
}

// A folder is entered even when folders may be chosen, so choosing one takes the Open button. A
// file becomes the whole answer, whatever other rows are selected.
void OpenPanel::activated(const QModelIndex &index)
{
    const QString path = m_model->filePath(index.siblingAtColumn(0));
    if (QFileInfo(path).isDir()) {
        setDirectory(path);
        return;
    }
    if (!isChoosable(path))
        return;
    const QString answer = answerFor(path);
    if (answer.isEmpty())
        return;
    m_chosen = {answer};
    accept();
}

void OpenPanel::goToPathField()
{
    const QString typed = QDir::fromNativeSeparators(m_pathField->text().trimmed());
    // With /home/user as the home folder, "~/Music" becomes "/home/user/Music".
    const QString path = typed.startsWith(QLatin1String("~")) ? QDir::homePath() + typed.mid(1) : typed;
    const QFileInfo info(path);
    if (info.isDir()) {
        setDirectory(info.absoluteFilePath());
    } else if (info.exists()) {
        // The folder has to change first: setDirectory() clears the selection, and selectPaths()
        // accepts only rows under the current root.
        setDirectory(info.absolutePath());
        selectPaths({info.absoluteFilePath()});
    } else {
        // Nothing there: the field goes back to the folder shown.
        m_pathField->setText(QDir::toNativeSeparators(directory()));
    }
}

} // namespace tunelo
