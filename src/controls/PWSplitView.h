#pragma once

#include "PWSplitViewDelegate.h"

#include <QSplitter>

#include <memory>

namespace tunelo {

// A splitter that asks a delegate for the divider's limits while it is dragged and for the panes'
// sizes when it is resized, the way the main window's split view is asked. Without a delegate it
// is a plain splitter.
class PWSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit PWSplitView(QWidget *parent = nullptr);
    ~PWSplitView() override;

    PWSplitViewDelegate *delegate() const { return m_delegate.get(); }
    // The split view keeps its delegate for as long as it lives.
    void setDelegate(std::unique_ptr<PWSplitViewDelegate> delegate);

    double dividerThickness() const { return handleWidth(); }
    // Where a drag would put divider `index` when the pointer asks for `position`: inside the
    // splitter's own range, narrowed by the delegate.
    int constrainedDividerPosition(int position, int index) const;

protected:
    QSplitterHandle *createHandle() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<PWSplitViewDelegate> m_delegate;
};

} // namespace tunelo
