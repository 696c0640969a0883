#include "JXTableHeaderView.h"

#include "JXCornerView.h"
#include "JXScrollView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

namespace tunelo {

namespace {

// A left-button press or release like `event` in everything but its position.
std::unique_ptr<QMouseEvent> movedEvent(const QMouseEvent &event, QEvent::Type type, const QPointF &position,
                                        const QPointF &globalPosition)
{
    // A press event's buttons() includes the button just pressed and a release's leaves it out.
    // The source event may be a move or a release, so the state is worked out from the requested
    // type.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? (event.buttons() | Qt::LeftButton)
                                                                      : (event.buttons() & ~Qt::LeftButton);
    auto moved = std::make_unique<QMouseEvent>(type, position, position, globalPosition, Qt::LeftButton, buttons,
                                               event.modifiers(), event.pointingDevice());
    moved->setTimestamp(event.timestamp());
    return moved;
}

} // namespace

JXTableHeaderView::JXTableHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(kHeight);
    setMinimumSectionSize(kMinimumSectionSize);
}

JXTableHeaderView::~JXTableHeaderView() = default;

void JXTableHeaderView::adoptTable(QTableView *table)
{
    m_table = table;
    if (!table)
        return;
    table->setHorizontalHeader(this);
    setSectionsClickable(true);
    rebuildCells();
    connect(this, &QHeaderView::sectionCountChanged, this, &JXTableHeaderView::rebuildCells, Qt::UniqueConnection);

    // In the scroll bar's container the corner view sits beside the header, and the bar
    // starts below it.
    // Replacing the scroll bar afterwards would put the new bar above the corner view: a table
    // gets its scroll bars before its header.
    m_cornerView = new JXCornerView();
    const int width = table->verticalScrollBar() ? table->verticalScrollBar()->sizeHint().width() : 15;
    m_cornerView->resize(width, kHeight);
    m_cornerView->setFixedHeight(kHeight);
    m_cornerView->setFixedWidth(width);
    table->addScrollBarWidget(m_cornerView, Qt::AlignTop);
    // Qt hides the bar's container, corner and all, whenever there is nothing to scroll; the
    // corner follows the bar, the rows and the header wherever the table lays them out.
    m_tableWidget = table;
    m_watchedBar = table->verticalScrollBar();
    m_watchedViewport = table->viewport();
    for (QWidget *watched : {m_tableWidget, m_watchedBar, m_watchedViewport, static_cast<QWidget *>(this)})
        if (watched)
            watched->installEventFilter(this);
}

bool JXTableHeaderView::eventFilter(QObject *watched, QEvent *event)
{
    // Only while the table shows: a table being destroyed hides first, and its scroll-area
    // part is already gone when its children hear of it.
    const bool ours = watched == this || watched == m_tableWidget || watched == m_watchedBar || watched == m_watchedViewport;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
    case QEvent::Move:
        if (ours && m_tableWidget && m_tableWidget->isVisible())
            placeCornerView();
        break;
    default:
        break;
    }
    return QHeaderView::eventFilter(watched, event);
}

void JXTableHeaderView::placeCornerView()
{
    if (!m_table || !m_cornerView || JXScrollView::cornerViewHidesWithVerticalScroller())
        return;
    QScrollBar *bar = m_table->verticalScrollBar();
    if (!bar)
        return;
    if (bar->isVisibleTo(m_table)) {
        // Back above the bar, which starts below it.
        if (m_cornerView->parentWidget() == m_table)
            m_table->addScrollBarWidget(m_cornerView, Qt::AlignTop);
        m_cornerView->show();
        return;
    }
    // Without the bar the corner stands over the header's last points, at the list's right
    // edge. The header keeps its width: the table sets it again at each of its layouts.
    if (m_cornerView->parentWidget() != m_table)
        m_cornerView->setParent(m_table);
    const QRect rows = m_table->viewport()->geometry();
    const int width = m_cornerView->width();
    const QRect corner(rows.right() + 1 - width, rows.top() - kHeight, width, kHeight);
    if (m_cornerView->geometry() != corner)
        m_cornerView->setGeometry(corner);
    m_cornerView->show();
    m_cornerView->raise();
}

void JXTableHeaderView::setModel(QAbstractItemModel *newModel)
{
    // Only the connections made here are cut, since the base class keeps its own to the same
    // model.
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    QHeaderView::setModel(newModel);
    if (newModel) {
        m_modelConnections << connect(newModel, &QAbstractItemModel::modelReset, this, &JXTableHeaderView::rebuildCells)
                           << connect(newModel, &QAbstractItemModel::headerDataChanged, this,
                                      &JXTableHeaderView::rebuildCells);
    }
    // Has to follow the base class call, because rebuildCells() reads model(). A null model leaves
    // no cells.
    rebuildCells();
}

// Destroys the existing cells, so a pointer from headerCell() must not be kept across a model
// reset or a header data change.
void JXTableHeaderView::rebuildCells()
{
    // Sort marks survive a rebuild for the columns that stay.
    std::vector<std::unique_ptr<JXTableHeaderCell>> previous = std::move(m_cells);
    m_cells.clear();
    QAbstractItemModel *columns = model();
    const int count = columns ? columns->columnCount(rootIndex()) : 0;
    for (int column = 0; column < count; ++column) {
        const QString title = columns->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString identifier = columns->headerData(column, Qt::Horizontal, IdentifierRole).toString();
        auto cell = std::make_unique<JXTableHeaderCell>(title, identifier);
        // Columns without an identifier are not matched with each other and start with default
        // marks. If several old cells share an identifier, the last one's marks win.
        for (const auto &old : previous) {
            if (old && !identifier.isEmpty() && old->identifier() == identifier)
                cell->setSortAscending(old->sortAscending(), old->sortPriority());
        }
        cell->setControlView(this);
        m_cells.push_back(std::move(cell));
    }
    viewport()->update();
}

JXTableHeaderCell *JXTableHeaderView::headerCell(int logicalIndex) const
{
    if (logicalIndex < 0 || logicalIndex >= int(m_cells.size()))
        return nullptr;
    return m_cells[size_t(logicalIndex)].get();
}

JXTableHeaderCell *JXTableHeaderView::headerCellForIdentifier(const QString &identifier) const
{
    return headerCell(logicalIndexForIdentifier(identifier));
}

// A cell's position in m_cells is its column's logical index, so the result still holds after
// columns have been moved. The first match wins.
int JXTableHeaderView::logicalIndexForIdentifier(const QString &identifier) const
{
    for (size_t index = 0; index < m_cells.size(); ++index) {
        if (m_cells[index]->identifier() == identifier)
            return int(index);
    }
    return -1;
}

bool JXTableHeaderView::isApplicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

QSize JXTableHeaderView::sizeHint() const
{
    return {QHeaderView::sizeHint().width(), kHeight};
}

void JXTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (JXTableHeaderCell *cell = headerCell(logicalIndex))
        cell->drawWithFrame(*painter, rect, *this);
    else
        QHeaderView::paintSection(painter, rect, logicalIndex);
}

void JXTableHeaderView::mousePressEvent(QMouseEvent *event)
{
    // Nothing happens until the press moves (a column move or resize) or ends (a click).
    m_pressed = event->button() == Qt::LeftButton;
    m_isDragging = false;
    m_pressPosition = event->position();
    m_pressGlobalPosition = event->globalPosition();
    if (!m_pressed)
        QHeaderView::mousePressEvent(event);
}

void JXTableHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    // m_isDragging limits the replay to the first move of a press. Moves without the left button
    // go straight to the base class.
    if (m_pressed && (event->buttons() & Qt::LeftButton) && !m_isDragging) {
        // The header starts its move or resize from where the press was, so that a press on a
        // divider still finds the divider after the first movement.
        const auto press = movedEvent(*event, QEvent::MouseButtonPress, m_pressPosition, m_pressGlobalPosition);
        QHeaderView::mousePressEvent(press.get());
        m_isDragging = true;
    }
    QHeaderView::mouseMoveEvent(event);
}

// With "Index" shown, 40 becomes 10 and 60 becomes 90, while 30 and 70 stay. With it hidden or
// absent, 10 becomes 40 and 30 stays.
qreal JXTableHeaderView::clickShift(qreal x) const
{
    const int index = logicalIndexForIdentifier(QStringLiteral("Index"));
    const bool indexShown = index >= 0 && !isSectionHidden(index);
    if (indexShown) {
        if (x > 30 && x < 70)
            return x <= 50 ? -30 : 30;
        return 0;
    }
    return x < 30 ? 30 : 0;
}

// Qt sends a double click in place of the second press, and a release follows it. Recording it as
// a press lets that release complete a second click.
void JXTableHeaderView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void JXTableHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    if (m_isDragging) {
        QHeaderView::mouseReleaseEvent(event);
        // Cleared after the base class has handled the release, so slots called from there still
        // read isDragging() as true.
        m_isDragging = false;
        return;
    }
    const qreal shift = clickShift(event->position().x());
    const QPointF position = event->position() + QPointF(shift, 0);
    const QPointF globalPosition = event->globalPosition() + QPointF(shift, 0);
    // Qt counts a click only when press and release fall in one section: both are moved.
    const auto press = movedEvent(*event, QEvent::MouseButtonPress, position, globalPosition);
    QHeaderView::mousePressEvent(press.get());
    m_isDragging = false;
    const auto release = movedEvent(*event, QEvent::MouseButtonRelease, position, globalPosition);
    QHeaderView::mouseReleaseEvent(release.get());
}

} // namespace tunelo
