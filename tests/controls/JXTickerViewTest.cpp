/*
 * Drives a scrolling text view by firing its timer by hand instead of waiting, then reads back the
 * held text, the inset, the timer interval and whether a timer is scheduled. A text too wide for
 * the view is held twice with ten spaces between the copies. Each step takes 1 from the inset,
 * which rests at -5, until one copy and the gap have passed and it returns to -5 for another
 * pause. The tests check what starts, stops or restarts this cycle, and finally the mouse, the
 * focus policy and the painted pixels.
 */
#include "JXTickerView.h"

#include "Log.h"

#include "ControlRendering.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QStringList>
#include <QtMath>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tunelo {
namespace {

// Measures with the view's own font, so the expected widths follow whatever font the platform
// supplies instead of fixed numbers.
double measured(const QString &text)
{
    return QFontMetricsF(JXTickerView::standardAttributes().font).horizontalAdvance(text);
}

const QString kTen(10, QLatin1Char(' '));
const QString kLong = QStringLiteral("Boards of Canada - Music Is Math (from Geogaddi, the long version)");

// A ticker narrower than kLong, shown as it is in the window's bar.
struct ShownTicker {
    JXTickerView view;
    // The default of 120 has to stay narrower than kLong, or the tests that expect a band would
    // get a text standing still.
    explicit ShownTicker(int width = 120)
    {
        view.resize(width, 16);
        view.show();
    }
};

TEST(JXTickerView, ShortTextStandsStillAndLongTextBecomesABand)
{
    ShownTicker ticker;
    ticker.view.setStringValue(QStringLiteral("Air - Alone"));
    EXPECT_EQ(ticker.view.stringValue(), QStringLiteral("Air - Alone"));
    EXPECT_FALSE(ticker.view.isAnimationScheduled());
    EXPECT_DOUBLE_EQ(ticker.view.passWidth(), measured(QStringLiteral("Air - Alone")));
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));

    ticker.view.setStringValue(kLong);
    EXPECT_EQ(ticker.view.stringValue(), kLong + kTen + kLong) << "the band holds the text twice";
    // A pass covers one copy and the gap. After that distance the second copy stands exactly where
    // the first one began, so putting the band back causes no visible jump.
    EXPECT_DOUBLE_EQ(ticker.view.passWidth(), measured(kTen + kLong));
    EXPECT_TRUE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kPauseMilliseconds);
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0)) << "nothing moves during the pause";
}

TEST(JXTickerView, TextExactlyAsWideAsTheViewStandsStill)
{
    const QString text = QStringLiteral("Radiohead - Airbag");
    // Rounding up gives the narrowest whole width that holds the text. If it measured 101.3, fit
    // would be 102, which stands still, while 101 would have to scroll.
    const int fit = qCeil(measured(text));
    for (const auto &[width, scrolls] : {std::pair{fit, false}, std::pair{fit + 40, false}, std::pair{fit - 1, true}}) {
        JXTickerView view;
        view.resize(width, 16);
        view.setStringValue(text);
        EXPECT_EQ(view.isAnimationScheduled(), scrolls) << "view width " << width << ", text " << measured(text);
    }
}

TEST(JXTickerView, BandMovesOnePointPerStepAfterThePauseAndWaitsAgainAfterAPass)
{
    ShownTicker ticker;
    ticker.view.setStringValue(kLong);
    // Steps are whole points but the pass width may be fractional: a width of 400.5 needs 401
    // steps, the first count that reaches it.
    const int stepsPerPass = qCeil(ticker.view.passWidth());

    // The first firing ends the pause and takes the first step; the timer then beats faster.
    ticker.view.fireTimerForTesting();
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-6, 0));
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kStepMilliseconds);

    // Step 1 was taken above, so the loop runs steps 2 to stepsPerPass - 1 and leaves exactly one
    // step to go.
    for (int step = 2; step < stepsPerPass; ++step)
        ticker.view.fireTimerForTesting();
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5.0 - (stepsPerPass - 1), 0)) << "one step short of a pass";
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kStepMilliseconds);

    // The step that completes a whole band piece puts the band back and pauses again.
    ticker.view.fireTimerForTesting();
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));
    EXPECT_TRUE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kPauseMilliseconds);
    EXPECT_EQ(ticker.view.stringValue(), kLong + kTen + kLong) << "the text is not laid out again";
}

TEST(JXTickerView, SameTextAgainIsIgnoredWhenStillButRestartsThePauseWhenScrolling)
{
    ShownTicker ticker;
    ticker.view.setStringValue(QStringLiteral("Air - Alone"));
    ticker.view.setStringValue(QStringLiteral("Air - Alone"));
    EXPECT_EQ(ticker.view.stringValue(), QStringLiteral("Air - Alone"));
    EXPECT_FALSE(ticker.view.isAnimationScheduled());

    ticker.view.setStringValue(kLong);
    for (int i = 0; i < 20; ++i)
        ticker.view.fireTimerForTesting();
    // 20 steps from -5 lead to -25, because the firing that ends the pause already moves the band.
    // An assertion, since the reset below proves nothing unless the band has moved.
    ASSERT_EQ(ticker.view.textContainerInset(), QPointF(-25, 0));
    ticker.view.setStringValue(kLong);
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kPauseMilliseconds);
    EXPECT_EQ(ticker.view.stringValue(), kLong + kTen + kLong) << "laid out anew, not appended to";
}

TEST(JXTickerView, NewTextMidScrollStartsFromRest)
{
    ShownTicker ticker;
    ticker.view.setStringValue(kLong);
    for (int i = 0; i < 30; ++i)
        ticker.view.fireTimerForTesting();

    // The band stands at -35 by now. Neither that inset, nor the fast interval, nor the old text's
    // pass width may carry over to the new text.
    const QString other = QStringLiteral("Mogwai - Take Me Somewhere Nice (live at the Barrowland)");
    ticker.view.setStringValue(other);
    EXPECT_EQ(ticker.view.stringValue(), other + kTen + other);
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kPauseMilliseconds);
    EXPECT_DOUBLE_EQ(ticker.view.passWidth(), measured(kTen + other));

    ticker.view.setStringValue(QStringLiteral("Idle"));
    EXPECT_FALSE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.stringValue(), QStringLiteral("Idle"));
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));
}

TEST(JXTickerView, HidingStopsTheBandAndShowingDoesNotRestartIt)
{
    ShownTicker ticker;
    ticker.view.setStringValue(kLong);
    for (int i = 0; i < 12; ++i)
        ticker.view.fireTimerForTesting();

    ticker.view.setHidden(true);
    EXPECT_FALSE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));
    ticker.view.setHidden(false);
    EXPECT_FALSE(ticker.view.isAnimationScheduled()) << "still at its starting place until the next text";
    // The doubled text survives hiding and showing, so the view is still laid out as a band
    // although no timer is running.
    EXPECT_EQ(ticker.view.stringValue(), kLong + kTen + kLong);

    ticker.view.setStringValue(QStringLiteral("Next - Song that is long enough to need the band"));
    EXPECT_TRUE(ticker.view.isAnimationScheduled());
}

TEST(JXTickerView, ResizeThatChangesWhetherTheTextFitsLaysItOutAgain)
{
    ShownTicker ticker;
    ticker.view.setStringValue(kLong);
    for (int i = 0; i < 7; ++i)
        ticker.view.fireTimerForTesting();

    // Narrower or wider, as long as the text still does not fit, the band keeps going.
    ticker.view.resize(140, 16);
    // Seven steps from -5 give -12, so the resize did not put the band back.
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-12, 0));

    // Ten points more than one copy needs: the band collapses to the single text and the timer
    // stops.
    ticker.view.resize(qCeil(measured(kLong)) + 10, 16);
    EXPECT_EQ(ticker.view.stringValue(), kLong);
    EXPECT_FALSE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.textContainerInset(), QPointF(-5, 0));

    // Too narrow again. The text is doubled from its single form, and the cycle starts with the
    // pause rather than at the former place.
    ticker.view.resize(100, 16);
    EXPECT_EQ(ticker.view.stringValue(), kLong + kTen + kLong);
    EXPECT_TRUE(ticker.view.isAnimationScheduled());
    EXPECT_EQ(ticker.view.timerInterval(), JXTickerView::kPauseMilliseconds);
}

TEST(JXTickerView, LiveResizeStopsAtTheStartAndMeasuresAgainAtTheEnd)
{
    JXTickerView view;
    view.resize(100, 16);
    view.setStringValue(kLong);
    // One step takes the inset to -6, so finding -5 after the next call shows that the start of a
    // live resize puts the band back.
    view.fireTimerForTesting();
    view.viewWillStartLiveResize();
    EXPECT_FALSE(view.isAnimationScheduled());
    EXPECT_EQ(view.textContainerInset(), QPointF(-5, 0));
    // The width changes between the two calls, and the layout is checked only after
    // viewDidEndLiveResize(), which has to judge the text against the final width.
    view.resize(2000, 16);
    view.viewDidEndLiveResize();
    EXPECT_EQ(view.stringValue(), kLong) << "wide enough now: the stored text alone, still";
    EXPECT_FALSE(view.isAnimationScheduled());
}

TEST(JXTickerView, LeftAlignmentOfAScrollingTextStays)
{
    ShownTicker ticker;
    ticker.view.setAlignment(Qt::AlignHCenter);
    ticker.view.setStringValue(QStringLiteral("Air"));
    EXPECT_EQ(ticker.view.alignment(), Qt::AlignHCenter) << "the layout's alignment until a text scrolls";
    ticker.view.setStringValue(kLong);
    EXPECT_EQ(ticker.view.alignment(), Qt::AlignLeft);
    // The switch to left alignment is lasting: a short text that follows does not bring the
    // centring back.
    ticker.view.setStringValue(QStringLiteral("Air"));
    EXPECT_EQ(ticker.view.alignment(), Qt::AlignLeft);
}

TEST(JXTickerView, EmptyTextIsStillAndAppendAddsToTheHeldText)
{
    JXTickerView view;
    view.resize(50, 16);
    // QString compares a null string equal to an empty one, so the check below holds whichever of
    // the two the view returns.
    view.setStringValue(QString());
    EXPECT_EQ(view.stringValue(), QString());
    EXPECT_FALSE(view.isAnimationScheduled());
    view.appendString(QStringLiteral("abc"));
    view.appendString(QStringLiteral("def"));
    EXPECT_EQ(view.stringValue(), QStringLiteral("abcdef"));
}

TEST(JXTickerView, ClickOnlyLogsAndTheViewTakesNoFocus)
{
    ShownTicker ticker;
    QStringList lines;
    // The sink refers to a local list, so it must be removed before the test returns, or a later
    // log line would write to a destroyed object. Removing it right after the click also keeps
    // other lines out of the comparison.
    setLogSink([&lines](const QString &line) { lines << line; });
    QTest::mouseClick(&ticker.view, Qt::LeftButton);
    setLogSink(nullptr);
    EXPECT_EQ(lines, QStringList{QStringLiteral("mouse up")});
    EXPECT_EQ(ticker.view.focusPolicy(), Qt::NoFocus);
}

TEST(JXTickerView, DrawsItsTextInTheTickerColourAndMovesItLeft)
{
    ShownTicker ticker(160);
    ticker.view.setStringValue(kLong);
    const QImage atRest = test::renderControl(ticker.view);
    for (int i = 0; i < 40; ++i)
        ticker.view.fireTimerForTesting();
    // Forty steps take the inset from -5 to -45, so the same text is painted 40 points further
    // left.
    const QImage moved = test::renderControl(ticker.view);
    EXPECT_NE(atRest, moved);

    // The text starts at the left edge at rest: ink within the first few columns.
    auto firstInkColumn = [](const QImage &image) {
        // Going column by column makes the first hit the leftmost one. The threshold of 128 skips
        // faint smoothed edges, and -1 stands for an image without ink, which the >= 0 check below
        // turns into a failure.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) > 128)
                    return x;
        return -1;
    };
    EXPECT_GE(firstInkColumn(atRest), 0);
    EXPECT_LE(firstInkColumn(atRest), 2);
    // renderControl() starts from a transparent image and leaves out the window background, so any
    // alpha in this corner would come from the view's own painting.
    EXPECT_EQ(qAlpha(atRest.pixel(atRest.width() - 1, 0)), 0) << "no background of its own";

    // The fully covered pixels carry the ticker's blue-grey.
    bool sawTextColour = false;
    // Smoothed edge pixels have partial alpha and may not give the exact colour back, so only
    // opaque ones are compared. One is enough: break leaves the inner loop and the flag ends the
    // outer one.
    for (int x = 0; x < atRest.width() && !sawTextColour; ++x)
        for (int y = 0; y < atRest.height(); ++y) {
            const QRgb pixel = atRest.pixel(x, y);
            if (qAlpha(pixel) == 255) {
                EXPECT_EQ(QColor(pixel).name(), QStringLiteral("#4a596e"));
                sawTextColour = true;
                break;
            }
        }
    // Without an opaque pixel the colour comparison would never have run, and the test would pass
    // without having checked it.
    EXPECT_TRUE(sawTextColour);

    // Both images are kept for a look by eye. The names are fixed, so each run overwrites the
    // previous pair, and a temporary directory that cannot be written to fails the test.
    const QString dir = QDir::tempPath();
    EXPECT_TRUE(atRest.save(dir + QStringLiteral("/tunelo-ticker-rest.png")));
    EXPECT_TRUE(moved.save(dir + QStringLiteral("/tunelo-ticker-moved.png")));
}

} // namespace
} // namespace tunelo
