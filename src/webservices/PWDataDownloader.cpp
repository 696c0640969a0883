/*
 * Fetches an artist profile in one request and sorts the XML answer into lists of dictionaries or
 * strings plus two plain values. The factory names in the address each section the parser reads,
 * then starts the request. takeAnswer has the static parseAnswer build a complete Answer first and
 * copies it to the members only if it is ok, so a failed answer changes none of them. Within the
 * parser, the status message decides success before any section is read, and each section has its
 * own rule for which children an item must have.
 */
#include "PWDataDownloader.h"

#include "Dictionary.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"


namespace tunelo {

namespace {

constexpr qsizetype kMaximumTags = 11;

// Makes no check for a missing child. Where absence matters, callers ask has() first or use
// textOr().
QString text(const XMLNode &node, const QString &child)
{
    return node.child(child).stringValue();
}

// The fallback stands in for a missing child only; a child that is present but empty gives its own
// empty text.
QString textOr(const XMLNode &node, const QString &child, const QString &fallback)
{
    const XMLNode found = node.child(child);
    return found.isNull() ? fallback : found.stringValue();
}

bool has(const XMLNode &node, const QString &child)
{
    return !node.child(child).isNull();
}

// Keeps the day of an ISO style timestamp: "2010-05-04T12:30:00" becomes "2010-05-04". Shorter
// text passes through whole, so the seven characters of "No date" survive.
QString dateOf(const QString &date)
{
    return date.left(10);
}

} // namespace

PWDataDownloader::PWDataDownloader(Token) {}

PWDataDownloader::~PWDataDownloader() = default;

std::shared_ptr<PWDataDownloader> PWDataDownloader::initWithString(const QString &artist,
                                                                   PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWDataDownloader>(Token{});
    client->setDelegate(delegate);
    client->m_artist = artist;
    // The answer is read as XML, hence format=xml. The bucket parameters choose the profile
    // sections, and each one matches something parseAnswer looks up, so a new section needs both a
    // bucket here and a reader there. Key and artist are filled in by one arg() call, so percent
    // signs in the encoded artist are not taken for place markers.
    const QString address = settings::webServiceSetting(settings::EchoNestBaseURL)
        + QStringLiteral("api/v4/artist/profile?&format=xml&api_key=%1&name=%2").arg(
            settings::webServiceSetting(settings::EchoNestAPIKey), urlEncodedString(artist))
        + QStringLiteral("&bucket=blogs&bucket=images&bucket=news&bucket=reviews&bucket=video&bucket=familiarity"
                         "&bucket=hotttnesss&bucket=terms&bucket=urls");
    client->startInfoRequest(address);
    return client;
}

void PWDataDownloader::setImages(const ArrayPtr &images) { m_images = images; }
ArrayPtr PWDataDownloader::images() const { return m_images; }
void PWDataDownloader::setBlogs(const ArrayPtr &blogs) { m_blogs = blogs; }
ArrayPtr PWDataDownloader::blogs() const { return m_blogs; }
void PWDataDownloader::setReviews(const ArrayPtr &reviews) { m_reviews = reviews; }
ArrayPtr PWDataDownloader::reviews() const { return m_reviews; }
void PWDataDownloader::setNews(const ArrayPtr &news) { m_news = news; }
ArrayPtr PWDataDownloader::news() const { return m_news; }
void PWDataDownloader::setVideos(const ArrayPtr &videos) { m_videos = videos; }
ArrayPtr PWDataDownloader::videos() const { return m_videos; }
void PWDataDownloader::setTags(const ArrayPtr &tags) { m_tags = tags; }
ArrayPtr PWDataDownloader::tags() const { return m_tags; }
void PWDataDownloader::setLinks(const ArrayPtr &links) { m_links = links; }
ArrayPtr PWDataDownloader::links() const { return m_links; }
void PWDataDownloader::setFamiliarity(const QString &familiarity) { m_familiarity = familiarity; }
QString PWDataDownloader::familiarity() const { return m_familiarity; }
void PWDataDownloader::setHotness(const QString &hotness) { m_hotness = hotness; }
QString PWDataDownloader::hotness() const { return m_hotness; }

QString PWDataDownloader::connectionFailedLogLine(const URLError &error) const
{
    return QStringLiteral("Connection failed! Error - %1 artist/profile %2").arg(error.localizedDescription, m_artist);
}

std::optional<URLError> PWDataDownloader::takeAnswer(const QByteArray &data, const QString &textEncodingName)
{
    const Answer answer = parseAnswer(data, textEncodingName);
    // Returns before any member is assigned, so earlier lists and values stay. The parser's
    // failure text becomes the error's description.
    if (!answer.ok)
        return URLError{0, answer.failure, {}, {}};
    m_images = answer.images;
    m_videos = answer.videos;
    m_blogs = answer.blogs;
    m_news = answer.news;
    m_reviews = answer.reviews;
    m_tags = answer.tags;
    m_links = answer.links;
    m_familiarity = answer.familiarity;
    m_hotness = answer.hotness;
    return std::nullopt;
}

PWDataDownloader::Answer PWDataDownloader::parseAnswer(const QByteArray &data, const QString &textEncodingName)
{
    Answer answer;
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    // Stays in force when the data is not readable XML or carries no status message, so both cases
    // fail with this text.
    QString message = QStringLiteral("No server response");
    if (document) {
        const QList<XMLNode> statuses = document->nodesForXPath(QStringLiteral("response/status"));
        if (!statuses.isEmpty() && has(statuses.first(), QStringLiteral("message")))
            message = text(statuses.first(), QStringLiteral("message"));
    }
    // The comparison is exact and case sensitive, and any other message becomes the failure text
    // as it stands. Without a document the message is still the default, so this return also
    // guarantees that document may be dereferenced below.
    if (message != QLatin1String("Success")) {
        answer.failure = message;
        return answer;
    }
    const QList<XMLNode> artists = document->nodesForXPath(QStringLiteral("response/artist"));
    // A successful status without an artist element counts as a failure, so an ok answer has at
    // least one artist behind it.
    if (artists.isEmpty()) {
        answer.failure = QStringLiteral("No data found");
        return answer;
    }

    // From here on the answer is ok, and every list exists even if its section turns out to be
    // empty. The lists are null only in a failed answer.
    answer.ok = true;
    answer.blogs = Array::create();
    answer.images = Array::create();
    answer.links = Array::create();
    answer.reviews = Array::create();
    answer.news = Array::create();
    answer.videos = Array::create();
    answer.tags = Array::create();

    // Should the answer hold several artists, the last one's two values remain, while the lists
    // below collect items from all of them.
    for (const XMLNode &artist : artists) {
        answer.hotness = text(artist, QStringLiteral("hotttnesss"));
        answer.familiarity = text(artist, QStringLiteral("familiarity"));
    }

    const QString name = QStringLiteral("name");
    const QString url = QStringLiteral("url");
    const QString summary = QStringLiteral("summary");
    const QString noTitle = QStringLiteral("No title");
    const QString noSummary = QStringLiteral("No summary available");
    const QString noDate = QStringLiteral("No date");

    // Blogs are the strictest section: a post lacking its name, address, summary or date is
    // dropped, so no placeholder texts are needed here.
    for (const XMLNode &blog : document->nodesForXPath(QStringLiteral("response/artist/blogs/blog"))) {
        if (!has(blog, name) || !has(blog, url) || !has(blog, summary) || !has(blog, QStringLiteral("date_posted")))
            continue;
        answer.blogs->append(Dictionary::create({{webkey::Title, text(blog, name)},
                                                 {webkey::URL, text(blog, url)},
                                                 {webkey::Summary, text(blog, summary)},
                                                 {webkey::Date, dateOf(text(blog, QStringLiteral("date_posted")))}}));
    }
    // Images are stored as bare address strings, not as dictionaries like the feed items.
    for (const XMLNode &image : document->nodesForXPath(QStringLiteral("response/artist/images/image")))
        if (has(image, url))
            answer.images->append(text(image, url));
    // The path repeats "news" because the items have the same element name as their container.
    // Only the address is required; other missing children get placeholder texts.
    for (const XMLNode &item : document->nodesForXPath(QStringLiteral("response/artist/news/news"))) {
        if (!has(item, url))
            continue;
        answer.news->append(Dictionary::create({{webkey::Title, textOr(item, name, noTitle)},
                                                {webkey::URL, text(item, url)},
                                                {webkey::Summary, textOr(item, summary, noSummary)},
                                                {webkey::Date, dateOf(textOr(item, QStringLiteral("date_posted"), noDate))}}));
    }
    // Handled like news, with a release added, but the date is read from date_found rather than
    // date_posted.
    for (const XMLNode &review : document->nodesForXPath(QStringLiteral("response/artist/reviews/review"))) {
        if (!has(review, url))
            continue;
        answer.reviews->append(Dictionary::create({{webkey::Title, textOr(review, name, noTitle)},
                                                   {webkey::Release, textOr(review, QStringLiteral("release"), noTitle)},
                                                   {webkey::URL, text(review, url)},
                                                   {webkey::Summary, textOr(review, summary, noSummary)},
                                                   {webkey::Date, dateOf(textOr(review, QStringLiteral("date_found"), noDate))}}));
    }
    // Videos sit directly under the artist, without a container element. Only the address is
    // required, and the other children get no placeholder when missing.
    for (const XMLNode &video : document->nodesForXPath(QStringLiteral("response/artist/video"))) {
        if (!has(video, url))
            continue;
        answer.videos->append(Dictionary::create({{webkey::Title, text(video, QStringLiteral("title"))},
                                                  {webkey::Site, text(video, QStringLiteral("site"))},
                                                  {webkey::Image, text(video, QStringLiteral("image_url"))},
                                                  {webkey::URL, text(video, url)},
                                                  {webkey::Date, dateOf(text(video, QStringLiteral("date_found")))}}));
    }
    // Terms are also repeated directly under the artist. Nameless ones are skipped before the
    // count is tested, so they don't use up places.
    for (const XMLNode &term : document->nodesForXPath(QStringLiteral("response/artist/terms"))) {
        if (!has(term, name))
            continue;
        answer.tags->append(text(term, name));
        // Tested after the append, so the eleventh name is kept and the rest are ignored, in
        // document order. Equality is enough because the list starts empty and grows by one per
        // pass.
        if (answer.tags->size() == kMaximumTags)
            break;
    }
    // One dictionary is added for each inner urls element with no check on its children, so a
    // reader must expect links without an address. The child names are the service's own and are
    // mapped to this program's keys, such as mb_url to Musicbrainz.
    for (const XMLNode &links : document->nodesForXPath(QStringLiteral("response/artist/urls/urls"))) {
        answer.links->append(Dictionary::create({{webkey::Official, text(links, QStringLiteral("official_url"))},
                                                 {webkey::LastFM, text(links, QStringLiteral("lastfm_url"))},
                                                 {webkey::AOL, text(links, QStringLiteral("aolmusic_url"))},
                                                 {webkey::MySpace, text(links, QStringLiteral("myspace_url"))},
                                                 {webkey::Amazon, text(links, QStringLiteral("amazon_url"))},
                                                 {webkey::ITunes, text(links, QStringLiteral("itunes_url"))},
                                                 {webkey::Musicbrainz, text(links, QStringLiteral("mb_url"))}}));
    }
    return answer;
}

} // namespace tunelo
