/*
 * Requests artist.getinfo for one artist and reads the biography, the corrected name and a list of
 * similar artists out of the XML answer. The factory stores the name asked for and an empty list
 * before it starts the request, so the getters have usable values while the answer is pending.
 * takeAnswer then replaces the fields with what parseAnswer makes of them, and parts missing from
 * the answer keep their earlier values.
 */
#include "PWArtistInfoDownloader.h"

#include "Dictionary.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"


namespace tunelo {

PWArtistInfoDownloader::PWArtistInfoDownloader(Token) {}

PWArtistInfoDownloader::~PWArtistInfoDownloader() = default;

std::shared_ptr<PWArtistInfoDownloader> PWArtistInfoDownloader::initWithString(const QString &artist,
                                                                               PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWArtistInfoDownloader>(Token{});
    client->setDelegate(delegate);
    client->m_fields.name = artist;
    // Created up front so that similar() gives an empty list rather than null before the answer.
    client->m_fields.similar = Array::create();
    // Kept apart from the name field, which the answer may overwrite with the service's spelling;
    // the log line needs the artist that was really asked for.
    client->m_requestedArtist = artist;
    const QString address = settings::webServiceSetting(settings::LastFMBaseURL)
        + QStringLiteral("2.0/?method=artist.getinfo&api_key=%1&artist=%2&autocorrect=1")
              .arg(settings::webServiceSetting(settings::LastFMAPIKey), urlEncodedString(artist));
    client->startInfoRequest(address);
    return client;
}

void PWArtistInfoDownloader::setUrl(const QString &url) { m_url = url; }
QString PWArtistInfoDownloader::url() const { return m_url; }
void PWArtistInfoDownloader::setBio(const QString &bio) { m_fields.bio = bio; }
QString PWArtistInfoDownloader::bio() const { return m_fields.bio; }
void PWArtistInfoDownloader::setName(const QString &name) { m_fields.name = name; }
QString PWArtistInfoDownloader::name() const { return m_fields.name; }
void PWArtistInfoDownloader::setSimilar(const ArrayPtr &similar) { m_fields.similar = similar; }
ArrayPtr PWArtistInfoDownloader::similar() const { return m_fields.similar; }

QString PWArtistInfoDownloader::connectionFailedLogLine(const URLError &error) const
{
    return QStringLiteral("Connection failed! %1 artist.getinfo %2").arg(error.localizedDescription, m_requestedArtist);
}

std::optional<URLError> PWArtistInfoDownloader::takeAnswer(const QByteArray &data, const QString &textEncodingName)
{
    // The fields are copied in, but the list behind the similar pointer is the same one, so new
    // entries are added to what it already holds.
    m_fields = parseAnswer(data, m_fields, textEncodingName);
    setReceivedData(QByteArray());
    return std::nullopt;
}

PWArtistInfoDownloader::Fields PWArtistInfoDownloader::parseAnswer(const QByteArray &data, Fields fields,
                                                                   const QString &textEncodingName)
{
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    // A caller may pass fields without a list, or setSimilar may have stored null. This comes
    // before the document check so that even an unreadable answer returns a list.
    if (!fields.similar)
        fields.similar = Array::create();
    if (!document)
        return fields;
    for (const XMLNode &artist : document->nodesForXPath(QStringLiteral("lfm/artist/similar/artist"))) {
        const XMLNode name = artist.child(QStringLiteral("name"));
        const QList<XMLNode> large = artist.nodesForXPath(QStringLiteral("image[3]"));
        // An entry needs both a name and a third image; one with only two images is left out. The
        // image's text is not checked, so an address in the list can be empty.
        if (name.isNull() || large.isEmpty())
            continue;
        fields.similar->append(
            Dictionary::create({{webkey::Artist, name.stringValue()}, {webkey::URL, large.first().stringValue()}}));
    }
    // Bio and name are replaced only when their element exists. An element that exists but is
    // empty still overwrites the earlier value.
    if (const QList<XMLNode> bio = document->nodesForXPath(QStringLiteral("lfm/artist/bio/content")); !bio.isEmpty())
        fields.bio = bio.first().stringValue();
    if (const QList<XMLNode> name = document->nodesForXPath(QStringLiteral("lfm/artist/name")); !name.isEmpty())
        fields.name = name.first().stringValue();
    return fields;
}

} // namespace tunelo
