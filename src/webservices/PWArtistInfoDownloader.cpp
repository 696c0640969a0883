#include "PWArtistInfoDownloader.h"

#include "WebServiceRequest.h"

#include "Dictionary.h"
#include "Log.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

#include <QTimer>

namespace tunelo {

PWArtistInfoDownloader::PWArtistInfoDownloader(Token) {}

PWArtistInfoDownloader::~PWArtistInfoDownloader() = default;

std::shared_ptr<PWArtistInfoDownloader> PWArtistInfoDownloader::initWithString(const QString &artist,
                                                                               PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWArtistInfoDownloader>(Token{});
    client->m_delegate = delegate;
    client->m_fields.name = artist;
    client->m_fields.similar = Array::create();
    client->m_requestedArtist = artist;
    const QString address = settings::webServiceSetting(settings::LastFMBaseURL)
        + QStringLiteral("2.0/?method=artist.getinfo&api_key=%1&artist=%2&autocorrect=1")
              .arg(settings::webServiceSetting(settings::LastFMAPIKey), urlEncodedString(artist));
    client->m_connection = startWebServiceRequest(
        client, address, URLRequestCachePolicy::ReturnCacheDataElseLoad, [](PWArtistInfoDownloader &self) {
            if (self.m_delegate && self.m_delegate->implementsWebServiceFailedForRequest())
                self.m_delegate->webServiceFailedForRequest(&self, URLError{0, tr("Connection failed"), {}, {}});
        });
    return client;
}

void PWArtistInfoDownloader::setDelegate(PWWebServiceDelegate *delegate) { m_delegate = delegate; }
PWWebServiceDelegate *PWArtistInfoDownloader::delegate() const { return m_delegate; }
void PWArtistInfoDownloader::setReceivedData(const QByteArray &receivedData) { m_receivedData = receivedData; }
QByteArray PWArtistInfoDownloader::receivedData() const { return m_receivedData; }
void PWArtistInfoDownloader::setUrl(const QString &url) { m_url = url; }
QString PWArtistInfoDownloader::url() const { return m_url; }
void PWArtistInfoDownloader::setBio(const QString &bio) { m_fields.bio = bio; }
QString PWArtistInfoDownloader::bio() const { return m_fields.bio; }
void PWArtistInfoDownloader::setName(const QString &name) { m_fields.name = name; }
QString PWArtistInfoDownloader::name() const { return m_fields.name; }
void PWArtistInfoDownloader::setSimilar(const ArrayPtr &similar) { m_fields.similar = similar; }
ArrayPtr PWArtistInfoDownloader::similar() const { return m_fields.similar; }

void PWArtistInfoDownloader::connectionDidReceiveResponse(URLConnection *, const URLResponse &)
{
    m_receivedData.resize(0);
}

void PWArtistInfoDownloader::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    m_receivedData.append(data);
}

void PWArtistInfoDownloader::connectionDidFailWithError(URLConnection *, const URLError &error)
{
    // The method and the artist say which request failed; the address would carry the API key.
    logLine(QStringLiteral("Connection failed! %1 artist.getinfo %2").arg(error.localizedDescription, m_requestedArtist));
    const auto keep = shared_from_this();
    if (m_delegate && m_delegate->implementsWebServiceFailedForRequest())
        m_delegate->webServiceFailedForRequest(this, error);
    m_connection.reset();
}

void PWArtistInfoDownloader::connectionDidFinishLoading(URLConnection *)
{
    const auto keep = shared_from_this();
    m_connection.reset();
    m_fields = parseAnswer(m_receivedData, m_fields);
    m_receivedData = QByteArray();
    if (m_delegate && m_delegate->implementsWebServiceCompletedForRequest())
        m_delegate->webServiceCompletedForRequest(this);
}

PWArtistInfoDownloader::Fields PWArtistInfoDownloader::parseAnswer(const QByteArray &data, Fields fields)
{
    const std::optional<XMLDocument> document = XMLDocument::fromData(data);
    if (!fields.similar)
        fields.similar = Array::create();
    if (!document)
        return fields;
    for (const XMLNode &artist : document->nodesForXPath(QStringLiteral("lfm/artist/similar/artist"))) {
        const XMLNode name = artist.child(QStringLiteral("name"));
        const QList<XMLNode> large = artist.nodesForXPath(QStringLiteral("image[3]"));
        if (name.isNull() || large.isEmpty())
            continue;
        fields.similar->append(
            Dictionary::create({{webkey::Artist, name.stringValue()}, {webkey::URL, large.first().stringValue()}}));
    }
    if (const QList<XMLNode> bio = document->nodesForXPath(QStringLiteral("lfm/artist/bio/content")); !bio.isEmpty())
        fields.bio = bio.first().stringValue();
    if (const QList<XMLNode> name = document->nodesForXPath(QStringLiteral("lfm/artist/name")); !name.isEmpty())
        fields.name = name.first().stringValue();
    return fields;
}

} // namespace tunelo
