#pragma once

#include <QString>
#include <QUrl>

namespace tunelo {

// The texts the information pages are made of: two style sheets (each a whole <style> element)
// and eight page templates whose "%word" placeholders the page builders fill. They are compiled
// in; a page is served from resourceBaseURL() (InfoPageServer), so the images and scripts it
// names by relative name ("bg.png", "js/fade.js") come from the compiled-in resources too.
class WebSnippets {
public:
    static QString blueStyle();
    static QString grayStyle();
    static QString errorPage();
    static QString busyPage();
    static QString startPage();
    static QString artistPage();
    static QString albumPage();
    static QString trackPage();
    static QString imagesPage();
    static QString feedPage();

    // Makes the compiled-in templates, images and scripts (":/pagetemplates", ":/pages") readable.
    static void registerResources();
    // "tunelo-page://pages/": where the pages and their images and scripts are served.
    static QUrl resourceBaseURL();
    // The address of one of those resources, for the places where a page needs it absolute.
    static QString resourceAddress(const QString &name);
};

} // namespace tunelo
