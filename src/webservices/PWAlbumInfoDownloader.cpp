/*
 * Builds an album.getinfo request, sends it through the base class, and turns the XML that comes
 * back into a cover address, a wiki text and a name. The factory fills the starting values and
 * then starts the request; the bytes later arrive in takeAnswer, which passes them to the static
 * parseAnswer together with the current fields. Because parsing starts from those fields, whatever
 * the answer lacks keeps its earlier value, except the wiki, which turns null when no text was
 * found.
 */
#include "PWAlbumInfoDownloader.h"

#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

namespace tunelo {

PWAlbumInfoDownloader::PWAlbumInfoDownloader(Token) {}

PWAlbumInfoDownloader::~PWAlbumInfoDownloader() = default;

std::shared_ptr<PWAlbumInfoDownloader> PWAlbumInfoDownloader::initWithDict(const DictionaryPtr &request,
                                                                           PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWAlbumInfoDownloader>(Token{});
    client->setDelegate(delegate);
    client->m_fields.wiki = QStringLiteral("");
    // A null request leaves artist and album as null strings, and the request is still sent with
    // both parameters empty.
    const QString album = request ? request->string(webkey::Album) : QString();
    client->m_artist = request ? request->string(webkey::Artist) : QString();
    client->m_fields.name = album;
    // All three values go into one arg() call, which substitutes in a single pass. With chained
    // calls, an encoded artist containing "%2C" would offer "%2" as a place marker and the album
    // would land inside it.
    const QString address = settings::webServiceSetting(settings::LastFMBaseURL)
        + QStringLiteral("2.0/?method=album.getinfo&api_key=%1&artist=%2&album=%3")
              .arg(settings::webServiceSetting(settings::LastFMAPIKey), urlEncodedString(client->m_artist),
                   urlEncodedString(album));
    client->startInfoRequest(address);
    return client;
}

void PWAlbumInfoDownloader::setUrl(const QUrl &url) { m_fields.url = url; }
QUrl PWAlbumInfoDownloader::url() const { return m_fields.url; }
void PWAlbumInfoDownloader::setWiki(const QString &wiki) { m_fields.wiki = wiki; }
QString PWAlbumInfoDownloader::wiki() const { return m_fields.wiki; }
void PWAlbumInfoDownloader::setName(const QString &name) { m_fields.name = name; }
QString PWAlbumInfoDownloader::name() const { return m_fields.name; }

QString PWAlbumInfoDownloader::connectionFailedLogLine(const URLError &error) const
{
    // The method and the artist say which request failed; the address would carry the API key.
    return QStringLiteral("Connection failed! %1 album.getinfo %2").arg(error.localizedDescription, m_artist);
}

// Returns no error even when the data is not readable XML; in that case url and name stay as they
// were and an empty wiki becomes null.
std::optional<URLError> PWAlbumInfoDownloader::takeAnswer(const QByteArray &data, const QString &textEncodingName)
{
    m_fields = parseAnswer(data, m_fields, textEncodingName);
    // Comes after the parse because data is a reference and may refer to these very bytes.
    setReceivedData(QByteArray());
    return std::nullopt;
}

PWAlbumInfoDownloader::Fields PWAlbumInfoDownloader::parseAnswer(const QByteArray &data, Fields fields,
                                                                 const QString &textEncodingName)
{
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    if (document) {
        // The large picture, else the medium one, else the small one.
        for (const QString &path : {QStringLiteral("lfm/album/image[3]"), QStringLiteral("lfm/album/image[2]"),
                                    QStringLiteral("lfm/album/image[1]")}) {
            const QList<XMLNode> cover = document->nodesForXPath(path);
            if (cover.isEmpty())
                continue;
            const QString address = cover.first().stringValue();
            if (!address.isEmpty())
                fields.url = QUrl(address);
            // Only a missing element leads on to the next size. A present but empty one ends the
            // search too, and the url passed in is kept.
            break;
        }
        if (const QList<XMLNode> wiki = document->nodesForXPath(QStringLiteral("lfm/album/wiki/content")); !wiki.isEmpty())
            fields.wiki = wiki.first().stringValue();
    }
    // Runs without a document as well, so the "" set by the factory becomes null and a reader can
    // tell "answered, no text" from "not answered yet".
    if (fields.wiki.isEmpty())
        fields.wiki = QString();
    if (document)
        if (const QList<XMLNode> name = document->nodesForXPath(QStringLiteral("lfm/album/name")); !name.isEmpty())
            fields.name = name.first().stringValue();
    return fields;
}

} // namespace tunelo
