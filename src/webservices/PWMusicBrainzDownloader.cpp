/*
 * Fetches one MusicBrainz release and holds its type, release events and tracks for the owner to
 * read. The factory picks the address, by id or by artist and title, and starts the request; when
 * the answer comes, takeAnswer passes it to the static parseAnswer with the current fields and
 * stores what comes back. The parser touches no member, so it can run on bytes alone. It extends
 * the lists instead of replacing them, so a second pass over the same answer would enter its
 * events and tracks twice.
 */
#include "PWMusicBrainzDownloader.h"

#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"


namespace tunelo {

PWMusicBrainzDownloader::PWMusicBrainzDownloader(Token) {}

PWMusicBrainzDownloader::~PWMusicBrainzDownloader() = default;

std::shared_ptr<PWMusicBrainzDownloader> PWMusicBrainzDownloader::initWithDict(const DictionaryPtr &request,
                                                                               PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWMusicBrainzDownloader>(Token{});
    client->setDelegate(delegate);
    // The type starts as an empty string, not a null one: null is what parseAnswer stores for a
    // release without a type attribute.
    client->m_fields = {Array::create(), Array::create(), QStringLiteral("")};
    const QString mbid = request ? request->string(webkey::MBID) : QString();
    client->m_artist = request ? request->string(webkey::Artist) : QString();
    const QString album = request ? request->string(webkey::Album) : QString();
    // The paths added below have no leading slash, so the base address has to end with one.
    QString address = settings::webServiceSetting(settings::MusicBrainzBaseURL);
    if (!mbid.isEmpty()) {
        // The id comes from another service's answer: escaped, so that it can only ever name a
        // release (a real id, hexadecimal digits and hyphens, goes out as it is).
        address += QStringLiteral("ws/1/release/%1?type=xml&inc=tracks+release-events+labels").arg(URLEncodedString(mbid));
    } else {
        // A single arg call fills both places in one pass, so percent escapes in the artist are
        // not read as places themselves.
        address += QStringLiteral("ws/1/release/?type=xml&inc=tracks+release-events+labels&artist=%1&title=%2")
                       .arg(URLEncodedString(client->m_artist), URLEncodedString(album));
    }
    client->startInfoRequest(address);
    return client;
}

void PWMusicBrainzDownloader::setTracks(const ArrayPtr &tracks) { m_fields.tracks = tracks; }
ArrayPtr PWMusicBrainzDownloader::tracks() const { return m_fields.tracks; }
void PWMusicBrainzDownloader::setReleases(const ArrayPtr &releases) { m_fields.releases = releases; }
ArrayPtr PWMusicBrainzDownloader::releases() const { return m_fields.releases; }
void PWMusicBrainzDownloader::setType(const QString &type) { m_fields.type = type; }
QString PWMusicBrainzDownloader::type() const { return m_fields.type; }

QString PWMusicBrainzDownloader::connectionFailedLogLine(const URLError &error) const
{
    return QStringLiteral("Connection failed! %1 release %2").arg(error.localizedDescription, m_artist);
}

// Reports no error whatever the answer holds: bytes that cannot be read as XML leave the type and
// the lists' contents as they were.
std::optional<URLError> PWMusicBrainzDownloader::takeAnswer(const QByteArray &data, const QString &textEncodingName)
{
    m_fields = parseAnswer(data, m_fields, textEncodingName);
    setReceivedData(QByteArray());
    return std::nullopt;
}

// The struct comes by value, yet its pointers lead to the caller's own lists, so what is appended
// here shows there too.
PWMusicBrainzDownloader::Fields PWMusicBrainzDownloader::parseAnswer(const QByteArray &data, Fields fields,
                                                                     const QString &textEncodingName)
{
    if (!fields.tracks)
        fields.tracks = Array::create();
    if (!fields.releases)
        fields.releases = Array::create();
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    if (!document)
        return fields;

    const QString type = QStringLiteral("type");
    // With several releases the last one decides the type; with none the type passed in stays.
    for (const XMLNode &release : document->nodesForXPath(QStringLiteral("metadata/release")))
        fields.type = release.hasAttribute(type) ? release.attribute(type) : QString();

    const QString date = QStringLiteral("date");
    const QString country = QStringLiteral("country");
    for (const XMLNode &event :
         document->nodesForXPath(QStringLiteral("metadata/release/release-event-list/event"))) {
        const DictionaryPtr releaseEvent = Dictionary::create();
        if (event.hasAttribute(date))
            releaseEvent->set(webkey::Date, event.attribute(date));
        if (event.hasAttribute(country))
            releaseEvent->set(webkey::Country, event.attribute(country));
        const QList<XMLNode> labels = event.nodesForXPath(QStringLiteral("label/name"));
        // Label is set for each event, "" without a name and the last of several, while Date and
        // Country stay out when their attributes are missing.
        releaseEvent->set(webkey::Label, labels.isEmpty() ? QStringLiteral("") : labels.last().stringValue());
        fields.releases->append(releaseEvent);
    }

    for (const XMLNode &track : document->nodesForXPath(QStringLiteral("metadata/release/track-list/track"))) {
        fields.tracks->append(Dictionary::create(
            {{webkey::Name, track.child(QStringLiteral("title")).stringValue()},
             {webkey::Duration, track.child(QStringLiteral("duration")).stringValue()}}));
    }
    return fields;
}

} // namespace tunelo
