/*
 * Exercises a custom scroll bar, the geometry calculation behind it and a scroll view that can use
 * it. Layout rules are checked directly on computed geometry, while clicks, drags and colours go
 * through shown bars that receive mouse events and are rendered to images. Arrow placement comes
 * from a process-wide user default, so the scroll bar fixture removes that setting around each of
 * its tests. A subclass fixes whether the application counts as active, which keeps colours
 * independent of the real window focus. The scroll view tests cover the choice of bar type at
 * construction, ownership of the placard and the border colour.
 */
#include "JXScroller.h"
#include "JXScrollView.h"

#include "UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <climits>

using namespace tunelo;

namespace {

const QString kVariantKey = QStringLiteral("AppleScrollBarVariant");

// A scroll bar whose application activity the test decides.
class ScrollerUnderTest : public JXScroller {
public:
    explicit ScrollerUnderTest(Qt::Orientation orientation, bool active = true) : JXScroller(orientation), m_active(active) {}
    bool isActive() const override { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    bool m_active;
};

// UserDefaults::standard() is shared by the whole process. Clearing the key before and after keeps
// a value left elsewhere out of a test, and a test's own value out of the next one, even when an
// assertion ends it early.
class ScrollerTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::standard().removeObjectForKey(kVariantKey); }
    void TearDown() override { UserDefaults::standard().removeObjectForKey(kVariantKey); }

    // An empty variant means the setting is absent: the key is removed, not stored as an empty
    // string.
    static void setVariant(const QString &variant)
    {
        if (variant.isEmpty())
            UserDefaults::standard().removeObjectForKey(kVariantKey);
        else
            UserDefaults::standard().setString(kVariantKey, variant);
    }

    // A shown vertical bar of the given size with 0..100 in pages of `page`.
    static std::unique_ptr<ScrollerUnderTest> verticalBar(int height, int page = 10, int value = 0)
    {
        auto bar = std::make_unique<ScrollerUnderTest>(Qt::Vertical);
        // The range has to be set before the value, because QAbstractSlider clamps a value to the
        // range in force at that moment.
        bar->setRange(0, 100);
        bar->setPageStep(page);
        bar->setSingleStep(1);
        bar->setValue(value);
        bar->resize(JXScroller::kThickness, height);
        bar->show();
        return bar;
    }

    // grab() paints the widget at once, without waiting for the event loop. Converting to RGB32
    // drops the alpha channel, so pixels compare directly with opaque colours.
    static QImage render(QWidget &widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

QPoint centreOf(const QRectF &rect)
{
    return rect.center().toPoint();
}

} // namespace

TEST_F(ScrollerTest, OrientationFollowsTheBoundsAndASquareBarIsVertical)
{
    // After the size and the doubleMax flag come minimum, maximum, value and page, in that order.
    EXPECT_FALSE(JXScrollerGeometry::compute({15, 15}, true, 0, 100, 0, 10).horizontal);
    EXPECT_TRUE(JXScrollerGeometry::compute({16, 15}, true, 0, 100, 0, 10).horizontal);
    EXPECT_FALSE(JXScrollerGeometry::compute({15, 16}, true, 0, 100, 0, 10).horizontal);
}

TEST_F(ScrollerTest, UsablePartsDependOnTheArrowsAndTheKnobFitting)
{
    // Arrows of 15 x 15 and a knob of the minimum 20: the arrows need 15 + 15 + 7.5.
    struct Case {
        // The lower limit is 37.5, so 38 keeps the arrows and 37 loses them. The upper one falls
        // between 57 and 58: with 30 taken by the arrows, a slot of 28 is enough for the knob of
        // 20 and a slot of 27 is not.
        int height;
        int usable;
    } cases[] = {{200, JXScroller::AllScrollerParts}, {58, JXScroller::AllScrollerParts},
                 {57, JXScroller::OnlyScrollerArrows}, {50, JXScroller::OnlyScrollerArrows},
                 {38, JXScroller::OnlyScrollerArrows}, {37, JXScroller::NoScrollerParts},
                 {30, JXScroller::NoScrollerParts}};
    for (bool doubleMax : {true, false}) {
        for (const Case &c : cases) {
            // A page of 1 in a range of 1000 would give a knob far shorter than 20, so the minimum
            // length decides here.
            const JXScrollerGeometry geometry = JXScrollerGeometry::compute({15, qreal(c.height)}, doubleMax, 0, 1000, 0, 1);
            EXPECT_EQ(geometry.usableParts, c.usable) << "height " << c.height << " doubleMax " << doubleMax;
            // Only a usable knob can be hit or dragged.
            EXPECT_EQ(geometry.knob.isEmpty(), c.usable != JXScroller::AllScrollerParts) << "height " << c.height;
        }
    }
}

TEST_F(ScrollerTest, ArrowsSitTogetherAtTheEndOnlyWithDoubleMax)
{
    // Both arrows take 30 of the 200 points, leaving a slot of 170 that starts at 0. With one
    // arrow at each end the slot is just as long but starts at 15; that half uses a horizontal
    // bar, so both axes are covered.
    const JXScrollerGeometry doubleMax = JXScrollerGeometry::compute({15, 200}, true, 0, 100, 0, 10);
    EXPECT_EQ(doubleMax.decrementLine, QRectF(0, 170, 15, 15));
    EXPECT_EQ(doubleMax.incrementLine, QRectF(0, 185, 15, 15));
    EXPECT_EQ(doubleMax.knobSlot, QRectF(0, 0, 15, 170));

    const JXScrollerGeometry single = JXScrollerGeometry::compute({200, 15}, false, 0, 100, 0, 10);
    EXPECT_EQ(single.decrementLine, QRectF(0, 0, 15, 15));
    EXPECT_EQ(single.incrementLine, QRectF(185, 0, 15, 15));
    EXPECT_EQ(single.knobSlot, QRectF(15, 0, 170, 15));
}

TEST_F(ScrollerTest, ANewPlacementOrSizeTakesEffectAtTheNextDraw)
{
    auto bar = verticalBar(200);
    render(*bar);
    EXPECT_EQ(bar->rectForPart(JXScroller::DecrementLinePart), QRectF(0, 170, 15, 15));
    setVariant(QStringLiteral("Single"));
    // The stored setting does not notify the bar. The new arrow places are read only after this
    // draw.
    render(*bar);
    EXPECT_EQ(bar->arrowPosition(), QStringLiteral("Single"));
    EXPECT_EQ(bar->rectForPart(JXScroller::DecrementLinePart), QRectF(0, 0, 15, 15));
    bar->setValue(5);
    // With the arrows together at the end, (7, 7) was in the knob's slot. Now it is inside the
    // decrement arrow at (0, 0, 15, 15), so the value goes from 5 to 4.
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_EQ(bar->value(), 4) << "the top arrow now steps back";

    // A length of 40 lies between the limits of 37.5 for the arrows and 57.5 for the knob.
    bar->resize(15, 40);
    render(*bar);
    EXPECT_EQ(bar->usableParts(), JXScroller::OnlyScrollerArrows);
    // The bar was created vertical; its bounds alone make it horizontal.
    bar->resize(40, 15);
    render(*bar);
    EXPECT_TRUE(bar->isHorizontalBar());
}

TEST_F(ScrollerTest, KnobReachesBothEndsOfItsSlotForTinyAndHugeRanges)
{
    struct Case {
        const char *name;
        // The huge range spans 2^32 - 1 steps, more than an int can hold, and adding the huge page
        // to its range exceeds an int as well. Arithmetic done in int inside compute() would
        // overflow in these cases.
        int minimum, maximum, page;
    } cases[] = {{"tiny", 0, 2, 1}, {"ordinary", 0, 100, 10}, {"huge", INT_MIN, INT_MAX, 1},
                 {"huge page", 0, INT_MAX, INT_MAX}, {"negative", -50, -10, 5}};
    for (bool doubleMax : {true, false}) {
        for (const Case &c : cases) {
            const JXScrollerGeometry low = JXScrollerGeometry::compute({15, 200}, doubleMax, c.minimum, c.maximum, c.minimum, c.page);
            const JXScrollerGeometry high = JXScrollerGeometry::compute({15, 200}, doubleMax, c.minimum, c.maximum, c.maximum, c.page);
            // The midpoint is summed in 64 bits so that no pair of limits can overflow. For the
            // huge case the sum is -1, and halving it gives 0.
            const JXScrollerGeometry middle = JXScrollerGeometry::compute(
                {15, 200}, doubleMax, c.minimum, c.maximum, int((qint64(c.minimum) + c.maximum) / 2), c.page);
            ASSERT_FALSE(low.knob.isEmpty()) << c.name;
            EXPECT_EQ(low.knob.top(), low.knobSlot.top()) << c.name;
            EXPECT_EQ(high.knob.bottom(), high.knobSlot.bottom()) << c.name;
            EXPECT_GE(low.knob.height(), JXScroller::kMinimumKnobLength) << c.name;
            // Together with the next check this demands real movement on both sides of the middle,
            // even for the tiny range, whose middle value is 1.
            EXPECT_GT(middle.knob.top(), low.knob.top()) << c.name;
            EXPECT_LT(middle.knob.bottom(), high.knob.bottom()) << c.name;
            EXPECT_TRUE(low.knobSlot.contains(middle.knob)) << c.name;
        }
    }
    // Nothing to scroll: the knob would fill the slot, so there is none, only the arrows.
    const JXScrollerGeometry empty = JXScrollerGeometry::compute({15, 200}, true, 5, 5, 5, 10);
    EXPECT_TRUE(empty.knob.isEmpty());
    EXPECT_EQ(empty.usableParts, JXScroller::OnlyScrollerArrows);
    // Positions outside the range, as a bar sees while its range shrinks, stay in the slot.
    const JXScrollerGeometry past = JXScrollerGeometry::compute({15, 200}, true, 0, 100, 500, 10);
    EXPECT_EQ(past.knob.bottom(), past.knobSlot.bottom());
}

TEST_F(ScrollerTest, ClicksOnArrowsAndTrackScrollBySteps)
{
    for (const QString &variant : {QString(), QStringLiteral("Single")}) {
        for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            // Stored before the bar is created, since the geometry is read below without a render
            // in between.
            setVariant(variant);
            const bool horizontal = orientation == Qt::Horizontal;
            const std::string label = variant.toStdString() + (horizontal ? " horizontal" : " vertical");
            ScrollerUnderTest bar(orientation);
            bar.setRange(0, 100);
            bar.setPageStep(10);
            bar.setValue(50);
            bar.resize(horizontal ? QSize(200, 15) : QSize(15, 200));
            bar.show();
            // This copy stays usable for the arrows throughout, as they do not move with the
            // value. The knob does, so it is read again before each click in the track.
            const JXScrollerGeometry parts = bar.geometry();
            ASSERT_EQ(parts.usableParts, JXScroller::AllScrollerParts);

            QTest::mouseClick(&bar, Qt::LeftButton, {}, centreOf(parts.incrementLine));
            EXPECT_EQ(bar.value(), 51) << label;
            QTest::mouseClick(&bar, Qt::LeftButton, {}, centreOf(parts.decrementLine));
            // Two clicks back from 51 give 49, one below the starting value, so a decrement that
            // merely undid the first click would not pass.
            QTest::mouseClick(&bar, Qt::LeftButton, {}, centreOf(parts.decrementLine));
            EXPECT_EQ(bar.value(), 49) << label;

            // A click in the track beyond the knob pages forward, before it pages back.
            const QRectF knob = bar.geometry().knob;
            // Three points past the knob's edge is still inside the slot, clear of the arrows. The
            // page of 10 takes 49 to 59, and the click before the knob brings it back.
            QTest::mouseClick(&bar, Qt::LeftButton, {},
                              horizontal ? QPoint(int(knob.right()) + 3, 7) : QPoint(7, int(knob.bottom()) + 3));
            EXPECT_EQ(bar.value(), 59) << label;
            const QRectF moved = bar.geometry().knob;
            QTest::mouseClick(&bar, Qt::LeftButton, {},
                              horizontal ? QPoint(int(moved.left()) - 3, 7) : QPoint(7, int(moved.top()) - 3));
            EXPECT_EQ(bar.value(), 49) << label;
        }
    }
}

TEST_F(ScrollerTest, DraggedKnobFollowsThePointer)
{
    for (const QString &variant : {QString(), QStringLiteral("Single")}) {
        setVariant(variant);
        auto bar = verticalBar(200, 10, 0);
        // With a page of 10 in a range of 1000 the knob has its minimum length of 20, so it can
        // travel 170 - 20 = 150 points.
        bar->setRange(0, 1000);
        const QRectF start = bar->geometry().knob;
        const QRectF slot = bar->geometry().knobSlot;
        const QPoint grip = centreOf(start);
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, grip);
        auto moveTo = [&](QPoint to) {
            // The event is built by hand so that it carries the left button as held, which marks
            // the move as part of a drag. sendEvent() delivers it before returning, so the value
            // can be checked right away.
            QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(bar.get(), &move);
        };
        // Halfway along the knob's travel, the value is halfway and the knob is drawn there.
        const int travel = int(slot.height() - start.height());
        moveTo(grip + QPoint(0, travel / 2));
        // Half the travel is 75 points. One point stands for 1000 / 150, about 6.7 steps, so a
        // tolerance of 10 allows for an error of roughly one and a half points.
        EXPECT_NEAR(bar->value(), 500, 10) << variant.toStdString();
        EXPECT_NEAR(bar->geometry().knob.top(), start.top() + travel / 2, 1) << variant.toStdString();
        // Past the end, the knob stops at the end of its slot.
        moveTo(grip + QPoint(0, travel + 40));
        EXPECT_EQ(bar->value(), 1000);
        EXPECT_EQ(bar->geometry().knob.bottom(), slot.bottom());
        QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, grip + QPoint(0, travel + 40));
    }
}

TEST_F(ScrollerTest, ShortBarsIgnoreClicksOnThePartsTheyCannotUse)
{
    // Arrows only: a click in the track does nothing, the arrows still step.
    auto arrowsOnly = verticalBar(50, 1, 50);
    const JXScrollerGeometry parts = arrowsOnly->geometry();
    ASSERT_EQ(parts.usableParts, JXScroller::OnlyScrollerArrows);
    // In a bar of 50 with the arrows together at the end, the slot covers 0 to 20 and the arrows
    // follow, so y 5 is in the track.
    QTest::mouseClick(arrowsOnly.get(), Qt::LeftButton, {}, QPoint(7, 5));
    EXPECT_EQ(arrowsOnly->value(), 50);
    QTest::mouseClick(arrowsOnly.get(), Qt::LeftButton, {}, centreOf(parts.incrementLine));
    EXPECT_EQ(arrowsOnly->value(), 51);

    // Too short for the arrows: nothing reacts.
    auto nothing = verticalBar(30, 1, 50);
    // The four points cover the whole bar, including the places where two arrows of 15 would sit
    // in a length of 30.
    for (int y : {2, 10, 20, 28})
        QTest::mouseClick(nothing.get(), Qt::LeftButton, {}, QPoint(7, y));
    EXPECT_EQ(nothing->value(), 50);
}

TEST_F(ScrollerTest, HitPartLastsAsLongAsThePress)
{
    auto bar = verticalBar(200, 10, 50);
    // Read once for all three presses. The increment takes the value from 50 to 51 and the
    // decrement takes it back, so the knob is where it was when its own turn comes.
    const JXScrollerGeometry parts = bar->geometry();
    struct Case {
        QRectF rect;
        int part;
    } cases[] = {{parts.incrementLine, JXScroller::IncrementLinePart},
                 {parts.decrementLine, JXScroller::DecrementLinePart},
                 {parts.knob, JXScroller::KnobPart}};
    for (const Case &c : cases) {
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, centreOf(c.rect));
        EXPECT_EQ(bar->hitPart(), c.part);
        QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, centreOf(c.rect));
        EXPECT_EQ(bar->hitPart(), JXScroller::NoPart);
    }
}

TEST_F(ScrollerTest, ArrowHookHighlightsByPartValue)
{
    // Replaces the two drawing hooks with a log of which arrow was asked for and whether it was
    // highlighted, so that drawArrow()'s choice can be checked without looking at pixels.
    class Recorder : public ScrollerUnderTest {
    public:
        Recorder() : ScrollerUnderTest(Qt::Vertical) {}
        void drawIncrementArrow(QPainter &, bool highlight) override { calls.append({IncrementArrow, highlight}); }
        void drawDecrementArrow(QPainter &, bool highlight) override { calls.append({DecrementArrow, highlight}); }
        QList<QPair<int, bool>> calls;
    };
    // Arrow 0 is highlighted for parts 0 and 5, arrow 1 for parts 1 and 4. The other arrow's
    // number or -1 gives a plain arrow, and an arrow that is neither 0 nor 1 calls no hook at all.
    struct Case {
        int arrow, part;
        QList<QPair<int, bool>> expected;
    } cases[] = {
        {0, 0, {{JXScroller::IncrementArrow, true}}},  {0, 5, {{JXScroller::IncrementArrow, true}}},
        {0, 1, {{JXScroller::IncrementArrow, false}}}, {0, -1, {{JXScroller::IncrementArrow, false}}},
        {1, 1, {{JXScroller::DecrementArrow, true}}},  {1, 4, {{JXScroller::DecrementArrow, true}}},
        {1, 0, {{JXScroller::DecrementArrow, false}}}, {1, -1, {{JXScroller::DecrementArrow, false}}},
        {2, 0, {}},                                    {-1, 1, {}},
    };
    // Only gives the painter something to paint on. Its pixels are never set or read, because the
    // recorder's hooks draw nothing.
    QImage image(15, 200, QImage::Format_ARGB32);
    for (const Case &c : cases) {
        Recorder recorder;
        QPainter painter(&image);
        recorder.drawArrow(painter, c.arrow, c.part);
        EXPECT_EQ(recorder.calls, c.expected) << "arrow " << c.arrow << " part " << c.part;
    }
}

TEST_F(ScrollerTest, RoundedTrackTopOnlyWithDoubleMaxOrNoSetting)
{
    // A point on the rounded outline 11 points below the top, at 225 degrees.
    const QPoint onOutline(2, 5);
    auto brightnessAt = [&](const QString &variant) {
        setVariant(variant);
        auto bar = verticalBar(200);
        const QImage image = render(*bar);
        // The bar reports the stored name unchanged, even one like DoubleBoth that it draws in the
        // same way as Single. Only a missing setting is reported as DoubleMax.
        EXPECT_EQ(bar->arrowPosition(), variant.isEmpty() ? QStringLiteral("DoubleMax") : variant);
        return qGray(image.pixel(onOutline));
    };
    const int absent = brightnessAt(QString());
    const int doubleMax = brightnessAt(QStringLiteral("DoubleMax"));
    const int single = brightnessAt(QStringLiteral("Single"));
    const int other = brightnessAt(QStringLiteral("DoubleBoth"));
    EXPECT_EQ(absent, doubleMax);
    EXPECT_EQ(single, other);
    EXPECT_LT(doubleMax + 15, single) << "the outline's line should darken the track there";
}

TEST_F(ScrollerTest, LineAndKnobColoursFollowActivityAndHighlight)
{
    auto bar = verticalBar(200, 10, 0);
    // Three pure colours, so that the pixel read back tells without doubt which of the line
    // colours was used.
    const QColor plain(0, 0, 255), highlight(0, 255, 0), inactive(255, 0, 0);
    bar->setActiveLineColor(plain);
    bar->setHighlightLineColor(highlight);
    bar->setInactiveLineColor(inactive);
    // The decrement button's separator line runs under the button, at y 185 in a 200-point bar.
    const JXScrollerGeometry parts = bar->geometry();
    // QRectF::bottom() is top plus height, here 170 + 15 = 185, and not one less as with QRect.
    const QPoint onSeparator(3, int(parts.decrementLine.bottom()));
    struct Case {
        // Inactivity wins over the press: a pressed button in an inactive bar still gets the
        // inactive line colour.
        bool active, pressed;
        QColor expected;
    } cases[] = {{true, false, plain}, {true, true, highlight}, {false, false, inactive}, {false, true, inactive}};
    for (const Case &c : cases) {
        bar->setActive(c.active);
        // The button has to stay down during the render, because the hit part is reset on release.
        // Pressing decrement at value 0 cannot lower the value, so the parts read above remain
        // correct.
        if (c.pressed)
            QTest::mousePress(bar.get(), Qt::LeftButton, {}, centreOf(parts.decrementLine));
        const QImage image = render(*bar);
        if (c.pressed)
            QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, centreOf(parts.decrementLine));
        EXPECT_EQ(QColor(image.pixel(onSeparator)), c.expected) << "active " << c.active << " pressed " << c.pressed;
    }

    // The knob is blue-grey while active and light grey while not.
    bar->setValue(0);
    const QPoint inKnob = centreOf(bar->geometry().knob);
    bar->setActive(true);
    const QColor activeKnob(render(*bar).pixel(inKnob));
    EXPECT_GT(activeKnob.blue(), activeKnob.red() + 20);
    bar->setActive(false);
    const QColor inactiveKnob(render(*bar).pixel(inKnob));
    EXPECT_LE(qAbs(inactiveKnob.blue() - inactiveKnob.red()), 3);
    EXPECT_GT(inactiveKnob.red(), 170);
}

TEST_F(ScrollerTest, SharedDefaultsAreOneObjectUntilASetterReplacesOne)
{
    JXScroller bar;
    EXPECT_EQ(bar.highlightButtonGradient(), bar.activeKnobGradient());
    EXPECT_EQ(bar.inactiveLineColor(), bar.inactiveKnobOutlineColor());
    // Kept from before the setter runs, to show that the highlight gradient still equals the old
    // default while the knob's gradient has changed.
    const JXGradient original = bar.activeKnobGradient();
    bar.setActiveKnobGradient(jx::twoColorGradient(Qt::red, Qt::blue));
    EXPECT_EQ(bar.highlightButtonGradient(), original);
    EXPECT_NE(bar.activeKnobGradient(), original);
}

TEST(ScrollViewTest, CustomScrollersUnlessTheSystemOnesAreAskedFor)
{
    const QString key = QStringLiteral("UseAquaScrollers");
    struct Case {
        // An invalid QVariant stands for a missing setting, which must give custom bars just as
        // false does.
        QVariant setting;
        bool custom;
    } cases[] = {{QVariant(), true}, {false, true}, {true, false}};
    for (const Case &c : cases) {
        if (c.setting.isValid())
            UserDefaults::standard().setObject(key, c.setting);
        else
            UserDefaults::standard().removeObjectForKey(key);
        // Created only after the setting is in place, since the kind of scroll bar is decided when
        // the view is built.
        JXScrollView view;
        EXPECT_EQ(qobject_cast<JXScroller *>(view.verticalScrollBar()) != nullptr, c.custom) << c.setting.toString().toStdString();
        EXPECT_EQ(qobject_cast<JXScroller *>(view.horizontalScrollBar()) != nullptr, c.custom);
        if (c.custom) {
            EXPECT_EQ(view.verticalScrollBar()->orientation(), Qt::Vertical);
            EXPECT_EQ(view.horizontalScrollBar()->orientation(), Qt::Horizontal);
        }
        // Changing the setting later leaves an existing view as it is.
        UserDefaults::standard().setBool(key, c.custom);
        EXPECT_EQ(qobject_cast<JXScroller *>(view.verticalScrollBar()) != nullptr, c.custom);
    }
    UserDefaults::standard().removeObjectForKey(key);
}

TEST(ScrollViewTest, ANewPlacardReplacesTheOldOne)
{
    JXScrollView view;
    // QPointer turns null once its widget is destroyed, which is how the end of this test can tell
    // that the old placard is really gone.
    QPointer<QWidget> first = new QWidget();
    view.setPlacard(first);
    EXPECT_EQ(view.placard(), first);
    EXPECT_EQ(first->parentWidget(), &view);
    auto *second = new QWidget();
    view.setPlacard(second);
    EXPECT_EQ(view.placard(), second);
    // Deletions requested through deleteLater() wait for an event loop, and none is running here,
    // so they are carried out explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST(ScrollViewTest, BorderIsLightGreyAndTheContentKeepsItsOwnBackground)
{
    // This is not Qt::lightGray, which is 192 in each channel.
    const QColor lightGray(170, 170, 170);
    for (bool tall : {false, true}) {
        JXScrollView view;
        auto *content = new QWidget();
        content->setAutoFillBackground(true);
        QPalette colours = content->palette();
        colours.setColor(QPalette::Window, Qt::white);
        content->setPalette(colours);
        // A content height of 600 overflows the 150-point view and brings up the vertical bar,
        // while 50 fits.
        content->resize(100, tall ? 600 : 50);
        view.setWidget(content);
        view.setFrameShape(QFrame::Box);
        view.setLineWidth(1);
        view.resize(200, 150);
        view.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(view.verticalScrollBar()->isVisibleTo(&view), tall);
        const QImage image = view.grab().toImage();
        // Column 0 at half height is on the one-pixel frame. The next probe at (50, 75) hits the
        // tall content, but lies below the short one, which ends at about row 50.
        EXPECT_EQ(QColor(image.pixel(0, 75)), lightGray) << "tall " << tall;
        EXPECT_EQ(QColor(image.pixel(50, 75)), tall ? QColor(Qt::white) : view.viewport()->palette().window().color())
            << "the area beside a short content is the viewport's, not grey";
    }
}
