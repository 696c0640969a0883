#include "PWSplitView.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QSplitterHandle>

#include <algorithm>

namespace tunelo {

namespace {

// The divider of a PWSplitView: a drag moves it only as far as the delegate allows.
class PWSplitViewHandle : public QSplitterHandle {
public:
    PWSplitViewHandle(Qt::Orientation orientation, PWSplitView *parent) : QSplitterHandle(orientation, parent) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_grab = orientation() == Qt::Horizontal ? event->position().x() : event->position().y();
        QSplitterHandle::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        auto *split = static_cast<PWSplitView *>(splitter());
        if (!(event->buttons() & Qt::LeftButton) || !split->delegate()) {
            QSplitterHandle::mouseMoveEvent(event);
            return;
        }
        const QPoint inSplitter = mapToParent(event->position().toPoint());
        const int pointer = orientation() == Qt::Horizontal ? inSplitter.x() : inSplitter.y();
        const int wanted = pointer - int(m_grab);
        moveSplitter(split->constrainedDividerPosition(wanted, split->indexOf(this)));
    }

private:
    double m_grab = 0;
};

} // namespace

PWSplitView::PWSplitView(QWidget *parent) : QSplitter(parent) {}

PWSplitView::~PWSplitView() = default;

void PWSplitView::setDelegate(std::unique_ptr<PWSplitViewDelegate> delegate)
{
    m_delegate = std::move(delegate);
}

int PWSplitView::constrainedDividerPosition(int position, int index) const
{
    // The splitter's own range for divider 1 of two panes: from its left edge to its right edge
    // less the divider.
    const int extent = orientation() == Qt::Horizontal ? width() : height();
    double minimum = 0;
    double maximum = extent - handleWidth();
    if (m_delegate) {
        minimum = m_delegate->splitViewConstrainMinCoordinate(const_cast<PWSplitView *>(this), minimum, index - 1);
        maximum = m_delegate->splitViewConstrainMaxCoordinate(const_cast<PWSplitView *>(this), maximum, index - 1);
    }
    // When the limits cross the left pane's minimum wins, as the source list must stay usable.
    return int(std::max(minimum, std::min<double>(position, maximum)));
}

QSplitterHandle *PWSplitView::createHandle()
{
    return new PWSplitViewHandle(orientation(), this);
}

void PWSplitView::resizeEvent(QResizeEvent *event)
{
    // The panes still have their old frames here, which the delegate's rule starts from; the
    // splitter's own pass afterwards keeps sizes that fill it exactly.
    if (m_delegate && event->oldSize().isValid())
        m_delegate->splitViewResizeSubviewsWithOldSize(this, QSizeF(event->oldSize()));
    QSplitter::resizeEvent(event);
}

} // namespace tunelo
