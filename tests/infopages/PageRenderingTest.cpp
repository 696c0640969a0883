/*
 * Builds information pages, shows them in a real web view and questions the live document with
 * small scripts. The fixture's load() hands HTML to InfoPageServer and runs an event loop until
 * the engine reports the end of the load; evaluate() then asks the page, and comesToShow() repeats
 * a question through waitFor() until the answer fits or time runs out. The engine has to be
 * prepared while static objects are initialised, ahead of main(). Tests that need pictures from
 * the web serve them from a FixtureHttpServer that lives for the length of the test.
 */
#include "FixtureHttpServer.h"
#include "InfoPageBuilder.h"
#include "InfoPageFixtures.h"
#include "InfoPageServer.h"
#include "InfoWebPage.h"
#include "PageScript.h"
#include "PWSongInfoDownloader.h"
#include "TuneloURLScheme.h"
#include "WebEngineSetup.h"
#include "WebSnippets.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QBuffer>
#include <QPainter>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace tunelo;

namespace {

// The engine takes its schemes, its sandbox choice and how it draws before the application
// object exists, as the application's own pages do.
const bool engineReady = [] {
    // The engine's sandbox refuses to start as root; listeners are not root and keep it.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // This runs in the initialiser of a constant at namespace scope, so it happens before main().
    // The sandbox variable above has to be in the environment by then, which is why it comes
    // first.
    prepareWebEngine();
    return true;
}();

// Google Test builds a new fixture object for each test, so the view and a page put into it with
// setPage() do not carry over to the next one.
class PageRendering : public ::testing::Test {
protected:
    // Loads the page as the controller will, waits for it and its scripts, and answers whether
    // the load succeeded.
    bool load(const QString &html)
    {
        // A fixed size gives answers that depend on the layout, such as offsetWidth, the same
        // ground on each run. The view is shown because an engine may hold back timers and drawing
        // in a page that is hidden.
        view.resize(1000, 760);
        view.show();
        // Both flags start out false, so a load that runs into the time limit below is answered
        // with false, just like one the engine reports as failed.
        bool finished = false;
        bool succeeded = false;
        QEventLoop loop;
        // The loop is the context object of this connection, so the connection ends with the loop.
        // Tests call load() several times on one view; without that tie, a later load would call
        // this lambda after the locals it refers to are gone.
        QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
            finished = true;
            succeeded = ok;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // The load starts after the signal is connected and the time limit is set, so its end
        // cannot be missed, however quickly it comes.
        InfoPageServer::load(view.page(), html);
        loop.exec();
        // The end of the load is not the end of the page's own work. This pause gives its scripts
        // and event handlers time to run before the caller asks about their effects.
        settle(600);
        return finished && succeeded;
    }

    // Asks first and pauses afterwards, so a condition that already holds costs no time. With the
    // default of 20000 ms there are up to 400 pauses of 50 ms and 401 questions, the last one
    // after the last pause. Time spent inside the condition is not counted, so the real wait can
    // be longer.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
    {
        for (int waited = 0; !condition(); waited += 50) {
            if (waited >= timeoutMs)
                return false;
            settle(50);
        }
        return true;
    }

    // Waits by running an event loop instead of sleeping: the engine's signals and script answers
    // are delivered through this thread's events, and a sleeping thread would hold them up.
    static void settle(int milliseconds)
    {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Takes view.page() anew on each call, so it follows the page when a test replaces it with
    // setPage().
    QVariant evaluate(const QString &script) { return test::runScript(view.page(), script); }

    // Whether the page comes to give that answer to the script: its own scripts run after the
    // load, and pictures arrive from the server, at whatever pace the machine has.
    bool comesToShow(const QString &script, const QVariant &expected)
    {
        // The comparison is between QVariants, which compare numbers by value: an expected int of
        // 74 also matches a script answer that arrives as the double 74.0.
        return waitFor([&] { return evaluate(script) == expected; });
    }

    QWebEngineView view;
};

TEST_F(PageRendering, ArtistPageLoadsItsResourcesAndScripts)
{
    ASSERT_TRUE(engineReady);
    ASSERT_TRUE(load(InfoPageBuilder::artistPage(test::fullData(), false, false)));
    // The style sheet and the menu images come from the compiled-in resources.
    EXPECT_TRUE(comesToShow(QStringLiteral("document.getElementById('menu').offsetWidth"), 74));
    // naturalWidth is the width of the picture itself and stays 0 until it has been decoded, so 74
    // shows that the image arrived and not merely that room was left for it.
    EXPECT_TRUE(comesToShow(QStringLiteral("document.querySelector('#selected img').naturalWidth"), 74));
    // The Prototype library is there (Debian's copy), and its document-loaded event started the
    // progress-bar script with the bars' values.
    EXPECT_TRUE(waitFor([&] {
        // typeof does not throw for a name that was never defined, so the script gives an empty
        // string while the library is absent, and the wait goes on.
        return evaluate(QStringLiteral("typeof Prototype === 'object' ? Prototype.Version : ''")).toString().startsWith(u'1');
    }));
    EXPECT_TRUE(comesToShow(QStringLiteral("document.getElementById('element1').textContent"), QStringLiteral("56%")));
    EXPECT_TRUE(comesToShow(QStringLiteral("document.getElementById('element2').textContent"), QStringLiteral("50%")));
    // The fader script made the menu's bright images transparent until the mouse is over them.
    EXPECT_TRUE(comesToShow(QStringLiteral("document.querySelector('a#album img').style.opacity"), QStringLiteral("0")));
}

TEST_F(PageRendering, AnAlbumWithoutACoverShowsTheNoCoverPicture)
{
    InfoPageData data = test::fullData();
    data.artwork = PWSongInfoDownloader::noCoverImageLocation();
    ASSERT_TRUE(load(InfoPageBuilder::albumPage(data)));
    // The computed style reads url("address"). slice(5, -2) cuts the five characters url(" from
    // the front and the two characters ") from the end. A CSS background cannot be asked whether
    // it has loaded, so the same address is also given to an Image kept on window, where the later
    // script finds it. The final u is the script's answer.
    const QString cover = evaluate(QStringLiteral(
        "var u = getComputedStyle(document.getElementById('coverart-image')).backgroundImage.slice(5, -2);"
        "window.cover = new Image(); window.cover.src = u; u")).toString();
    EXPECT_EQ(cover, WebSnippets::resourceAddress(QStringLiteral("no-cover-big.png")));
    // Until the picture is complete the expression is false, which toInt() turns into 0;
    // afterwards it is the width, so the wait ends at 300.
    EXPECT_TRUE(waitFor([&] { return evaluate(QStringLiteral("window.cover.complete && window.cover.naturalWidth")).toInt() == 300; }));
}

TEST_F(PageRendering, HostileDataRunsNoScriptAndAddsNoElement)
{
    // The text first closes a quoted attribute and its tag, then tries two ways to run script: an
    // image that fails to load and a script element. Both set the same window.attacked, so one
    // question covers them.
    const QString attack = QStringLiteral("\"><img src=x onerror=\"window.attacked=1\"><script>window.attacked=1</script>");
    InfoPageData data = test::fullData();
    data.artist = attack;
    data.track = attack;
    data.album = attack;
    data.label = attack;
    data.lyrics = attack + QStringLiteral("<br>") + attack;
    data.tags = test::strings({attack});
    data.track_tags = test::strings({attack});
    // The second address carries a quote of its own, to end the attribute it is written into and
    // add an onload handler after it.
    data.images = test::strings({QStringLiteral("javascript:window.attacked=1"), QStringLiteral("http://x.example/a.jpg\" onload=\"window.attacked=1")});
    // This address is shaped for a url() inside a style sheet: it closes the bracket, the rule and
    // the style element before opening a script.
    data.similar = Array::create({Value(Dictionary::create({{webkey::Artist, attack},
                                                            {webkey::URL, QStringLiteral("x) center; } </style><script>window.attacked=1</script>")}}))});
    data.links = Array::create({Value(Dictionary::create({{webkey::Official, QStringLiteral("javascript:window.attacked=1")}}))});
    data.videos = Array::create({Value(test::videoItem(attack + QStringLiteral(" ") + data.track, QStringLiteral("youtube"),
                                                       QStringLiteral("javascript:window.attacked=1//watch?v=x")))});
    data.blogs = Array::create({Value(test::feedItem(attack, QStringLiteral("javascript:window.attacked=1"), attack))});

    const QList<QString> pages = {
        InfoPageBuilder::artistPage(data, true, false), InfoPageBuilder::albumPage(data),
        InfoPageBuilder::trackPage(data), InfoPageBuilder::imagesPage(data, 0),
        InfoPageBuilder::feedPage(data, PWInfoPage::Videos), InfoPageBuilder::feedPage(data, PWInfoPage::Blogs),
        InfoPageBuilder::errorPage(attack),
    };
    for (const QString &page : pages) {
        ASSERT_TRUE(load(page));
        // The pause inside load() has given injected handlers time to run by now. A new document
        // also gets a new window, so a mark set by one page cannot be taken for a mark of the
        // next.
        EXPECT_FALSE(evaluate(QStringLiteral("window.attacked === 1")).toBool());
        // Counts the elements the data would have created had it been read as markup, even if
        // their handlers did not get to run.
        EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('img[onerror], img[src=\"x\"], [onload]').length")).toInt(), 0);
        EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('a[href^=\"javascript\"], iframe[src^=\"javascript\"]').length")).toInt(), 0);
    }
    // The text arrived as text.
    ASSERT_TRUE(load(InfoPageBuilder::errorPage(attack)));
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('error').textContent")).toString(), attack);
}

TEST_F(PageRendering, EveryPageRenders)
{
    const InfoPageData data = test::fullData();
    // The names label failures. The videos page is built from an empty InfoPageData, so a page
    // with nothing to list has to load too.
    const QList<std::pair<QString, QString>> pages = {
        {QStringLiteral("start"), InfoPageBuilder::startPage()},
        {QStringLiteral("error"), InfoPageBuilder::errorPage(QStringLiteral("No data found"))},
        {QStringLiteral("busy"), InfoPageBuilder::busyPage()},
        {QStringLiteral("album"), InfoPageBuilder::albumPage(data)},
        {QStringLiteral("track"), InfoPageBuilder::trackPage(data)},
        {QStringLiteral("images"), InfoPageBuilder::imagesPage(data, 0)},
        {QStringLiteral("news"), InfoPageBuilder::feedPage(data, PWInfoPage::News)},
        {QStringLiteral("videos"), InfoPageBuilder::feedPage(InfoPageData{}, PWInfoPage::Videos)},
    };
    for (const auto &[name, html] : pages) {
        // An expectation and not an assertion: a page that fails to load does not keep the
        // remaining ones from being tried.
        EXPECT_TRUE(load(html)) << name.toStdString();
    }
}

TEST_F(PageRendering, LinksAndTheStartPageSearchReachTheNavigationPolicy)
{
    // The handler belongs to the profile, and the page created below is given that same profile.
    installTuneloURLSchemeHandler(view.page()->profile());
    // The policy sees each application address with the cause the engine gives it.
    QList<std::pair<QString, TuneloLinks::Cause>> asked;
    view.setPage(new InfoWebPage(
        view.page()->profile(),
        [&](const QString &address, TuneloLinks::Cause cause) {
            // Other addresses must be let through, or the load of the page itself would be
            // refused. Application addresses are noted and then refused, which keeps the current
            // page in place.
            if (!address.startsWith(QLatin1String("tunelo://")))
                return true;
            asked.append({address, cause});
            return false;
        },
        &view));
    ASSERT_TRUE(load(InfoPageBuilder::startPage()));
    const QString startPageAddress = evaluate(QStringLiteral("location.href")).toString();
    EXPECT_TRUE(startPageAddress.startsWith(WebSnippets::resourceBaseURL().toString())) << qPrintable(startPageAddress);
    // The field's first text is the question; it is emptied on focus.
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('search-field').value")).toString(),
              QStringLiteral("What artist do you want to play next?"));
    evaluate(QStringLiteral("var f = document.getElementById('search-field'); $(f).focus();"));
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('search-field').value")).toString(), QString());
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('search-field').className")).toString(), QStringLiteral("focusField"));
    evaluate(QStringLiteral("document.getElementById('search-field').value = 'Los Niños';"
                            "$('form[name=\"search\"]').submit();"));
    // The engine asks the policy some time after the script has submitted the form, so the test
    // has to wait for the entry.
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    ASSERT_EQ(asked.size(), 1);
    // The typed name is encoded as form data: the space in "Los Niños" becomes a plus, and ñ
    // becomes its two UTF-8 bytes, %C3%B1.
    EXPECT_EQ(asked.first().first, QStringLiteral("tunelo://search/artist/Los+Ni%C3%B1os"));
    EXPECT_EQ(asked.first().second, TuneloLinks::Cause::PageLink);
    // The page stays.
    EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), startPageAddress);

    // A menu link of a data page.
    asked.clear();
    // Loading this page passes the policy as well, but adds nothing to the cleared list, so the
    // first entry after the click comes from the menu link.
    ASSERT_TRUE(load(InfoPageBuilder::albumPage(test::fullData())));
    evaluate(QStringLiteral("document.querySelector('a#images').click();"));
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.first().first, QStringLiteral("tunelo://current/images"));
    EXPECT_EQ(asked.first().second, TuneloLinks::Cause::PageLink);
}

namespace {

// Makes a PNG in memory. For 400 by 300 the ellipse lies in a rectangle at (100, 75) that is 200
// wide and 150 high.
QByteArray picture(QColor colour, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn on it.
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
    // The painter has to finish with the image before it is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

TEST_F(PageRendering, PicturesFromTheWebShowAndThumbnailsEnlargeInPlace)
{
    test::FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QList<QColor> colours = {QColor(70, 110, 150), QColor(150, 80, 60), QColor(60, 130, 90), QColor(120, 90, 140),
                                   QColor(170, 140, 60), QColor(60, 60, 60), QColor(30, 120, 140)};
    QStringList addresses;
    for (int i = 0; i < colours.size(); ++i) {
        const QString path = QStringLiteral("/img/%1.png").arg(i);
        server.setRoute(path, test::FixtureHttpResponse::ok(picture(colours.at(i), 400, 300), "image/png"));
        addresses.append(server.url(path).toString());
    }
    InfoPageData data = test::fullData();
    data.images = test::strings(addresses);
    data.artwork = addresses.at(1);
    data.similar = Array::create({Value(Dictionary::create({{webkey::Artist, QStringLiteral("Aurora")}, {webkey::URL, addresses.at(2)}})),
                                  Value(Dictionary::create({{webkey::Artist, QStringLiteral("Sigur Rós")}, {webkey::URL, addresses.at(3)}}))});

    ASSERT_TRUE(load(InfoPageBuilder::artistPage(data, false, false)));
    ASSERT_TRUE(load(InfoPageBuilder::albumPage(data)));

    ASSERT_TRUE(load(InfoPageBuilder::imagesPage(data, 0)));
    const QString imagesPageAddress = evaluate(QStringLiteral("location.href")).toString();
    // Seven addresses go in, but five loaded thumbnails are expected on the page for index 0. The
    // filter counts those whose picture is really there, at its full 400 pixels.
    EXPECT_TRUE(comesToShow(
        QStringLiteral("Array.from(document.querySelectorAll('a[rel=thumbnail] img')).filter(i => i.naturalWidth == 400).length"), 5));
    evaluate(QStringLiteral("document.querySelector('a[rel=thumbnail]').click();"));
    EXPECT_TRUE(comesToShow(QStringLiteral("document.getElementById('thumbBox').style.visibility"), QStringLiteral("visible")));
    // The click is on a link, so an unchanged address shows that the picture was enlarged by
    // script and the link was not followed.
    EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), imagesPageAddress);
}

TEST_F(PageRendering, APageShowsItsOwnAndTheWebsPicturesButNoneOfTheListenersFiles)
{
    test::FixtureHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setRoute(QStringLiteral("/web.png"), test::FixtureHttpResponse::ok(picture(QColor(70, 110, 150), 400, 300), "image/png"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("private.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds a valid picture like the one on the server, so a width of 0 further down
    // cannot come from bad image data.
    file.write(picture(QColor(150, 80, 60), 400, 300));
    file.close();

    // logo.png and js/fade.js are relative and resolve against the base address the page is loaded
    // with. The two-argument arg() fills both places in one pass, so a percent sign in the first
    // address is not taken for a placeholder.
    ASSERT_TRUE(load(QStringLiteral("<html><body><img id='own' src='logo.png'><img id='web' src='%1'><img id='file' src='%2'>"
                                    "<script src='js/fade.js'></script></body></html>")
                         .arg(server.url(QStringLiteral("/web.png")).toString(), QUrl::fromLocalFile(file.fileName()).toString())));
    // complete also becomes true for a picture that failed to load. This waits until the three
    // images are settled one way or the other; the widths below tell which it was.
    ASSERT_TRUE(comesToShow(QStringLiteral("Array.from(document.images).every(i => i.complete)"), true));
    EXPECT_GT(evaluate(QStringLiteral("document.getElementById('own').naturalWidth")).toInt(), 0);
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('web').naturalWidth")).toInt(), 400);
    EXPECT_EQ(evaluate(QStringLiteral("typeof gradualFader")).toString(), QStringLiteral("object")) << "the page's own script ran";
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('file').naturalWidth")).toInt(), 0) << "a file of the listener's showed";
}

} // namespace
