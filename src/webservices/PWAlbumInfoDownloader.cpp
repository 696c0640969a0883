#include "PWAlbumInfoDownloader.h"

#include "WebServiceRequest.h"

#include "Log.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

#include <QTimer>

namespace tunelo {

PWAlbumInfoDownloader::PWAlbumInfoDownloader(Token) {}

PWAlbumInfoDownloader::~PWAlbumInfoDownloader() = default;

std::shared_ptr<PWAlbumInfoDownloader> PWAlbumInfoDownloader::initWithDict(const DictionaryPtr &request,
                                                                           PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWAlbumInfoDownloader>(Token{});
    client->m_delegate = delegate;
    client->m_fields.wiki = QStringLiteral("");
    const QString album = request ? request->string(webkey::Album) : QString();
    client->m_artist = request ? request->string(webkey::Artist) : QString();
    client->m_fields.name = album;
    const QString address = settings::webServiceSetting(settings::LastFMBaseURL)
        + QStringLiteral("2.0/?method=album.getinfo&api_key=%1&artist=%2&album=%3")
              .arg(settings::webServiceSetting(settings::LastFMAPIKey), urlEncodedString(client->m_artist),
                   urlEncodedString(album));
    client->m_connection = startWebServiceRequest(
        client, address, URLRequestCachePolicy::ReturnCacheDataElseLoad, [](PWAlbumInfoDownloader &self) {
            if (self.m_delegate && self.m_delegate->implementsWebServiceFailedForRequest())
                self.m_delegate->webServiceFailedForRequest(&self, URLError{0, tr("Connection failed"), {}, {}});
        });
    return client;
}

void PWAlbumInfoDownloader::setDelegate(PWWebServiceDelegate *delegate) { m_delegate = delegate; }
PWWebServiceDelegate *PWAlbumInfoDownloader::delegate() const { return m_delegate; }
void PWAlbumInfoDownloader::setReceivedData(const QByteArray &receivedData) { m_receivedData = receivedData; }
QByteArray PWAlbumInfoDownloader::receivedData() const { return m_receivedData; }
void PWAlbumInfoDownloader::setUrl(const QUrl &url) { m_fields.url = url; }
QUrl PWAlbumInfoDownloader::url() const { return m_fields.url; }
void PWAlbumInfoDownloader::setWiki(const QString &wiki) { m_fields.wiki = wiki; }
QString PWAlbumInfoDownloader::wiki() const { return m_fields.wiki; }
void PWAlbumInfoDownloader::setName(const QString &name) { m_fields.name = name; }
QString PWAlbumInfoDownloader::name() const { return m_fields.name; }

void PWAlbumInfoDownloader::connectionDidReceiveResponse(URLConnection *, const URLResponse &)
{
    m_receivedData.resize(0);
}

void PWAlbumInfoDownloader::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    m_receivedData.append(data);
}

void PWAlbumInfoDownloader::connectionDidFailWithError(URLConnection *, const URLError &error)
{
    // The method and the artist say which request failed; the address would carry the API key.
    logLine(QStringLiteral("Connection failed! %1 album.getinfo %2").arg(error.localizedDescription, m_artist));
    const auto keep = shared_from_this();
    if (m_delegate && m_delegate->implementsWebServiceFailedForRequest())
        m_delegate->webServiceFailedForRequest(this, error);
    m_connection.reset();
}

void PWAlbumInfoDownloader::connectionDidFinishLoading(URLConnection *)
{
    const auto keep = shared_from_this();
    m_connection.reset();
    m_fields = parseAnswer(m_receivedData, m_fields);
    m_receivedData = QByteArray();
    if (m_delegate && m_delegate->implementsWebServiceCompletedForRequest())
        m_delegate->webServiceCompletedForRequest(this);
}

PWAlbumInfoDownloader::Fields PWAlbumInfoDownloader::parseAnswer(const QByteArray &data, Fields fields)
{
    const std::optional<XMLDocument> document = XMLDocument::fromData(data);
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
            break;
        }
        if (const QList<XMLNode> wiki = document->nodesForXPath(QStringLiteral("lfm/album/wiki/content")); !wiki.isEmpty())
            fields.wiki = wiki.first().stringValue();
    }
    if (fields.wiki.isEmpty())
        fields.wiki = QString();
    if (document)
        if (const QList<XMLNode> name = document->nodesForXPath(QStringLiteral("lfm/album/name")); !name.isEmpty())
            fields.name = name.first().stringValue();
    return fields;
}

} // namespace tunelo
