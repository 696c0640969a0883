#include "PWMusicBrainzDownloader.h"

#include "WebServiceRequest.h"

#include "Log.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

#include <QTimer>

namespace tunelo {

PWMusicBrainzDownloader::PWMusicBrainzDownloader(Token) {}

PWMusicBrainzDownloader::~PWMusicBrainzDownloader() = default;

std::shared_ptr<PWMusicBrainzDownloader> PWMusicBrainzDownloader::initWithDict(const DictionaryPtr &request,
                                                                               PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWMusicBrainzDownloader>(Token{});
    client->m_delegate = delegate;
    client->m_fields = {Array::create(), Array::create(), QStringLiteral("")};
    const QString mbid = request ? request->string(webkey::MBID) : QString();
    client->m_artist = request ? request->string(webkey::Artist) : QString();
    const QString album = request ? request->string(webkey::Album) : QString();
    QString address = settings::webServiceSetting(settings::MusicBrainzBaseURL);
    if (!mbid.isEmpty()) {
        // The id comes from another service's answer: escaped, so that it can only ever name a
        // release (a real id, hexadecimal digits and hyphens, goes out as it is).
        address += QStringLiteral("ws/1/release/%1?type=xml&inc=tracks+release-events+labels").arg(URLEncodedString(mbid));
    } else {
        address += QStringLiteral("ws/1/release/?type=xml&inc=tracks+release-events+labels&artist=%1&title=%2")
                       .arg(URLEncodedString(client->m_artist), URLEncodedString(album));
    }
    client->m_connection = startWebServiceRequest(
        client, address, URLRequestCachePolicy::ReturnCacheDataElseLoad, [](PWMusicBrainzDownloader &self) {
            if (self.m_delegate && self.m_delegate->implementsWebServiceFailedForRequest())
                self.m_delegate->webServiceFailedForRequest(&self, URLError{0, tr("Connection failed"), {}, {}});
        });
    return client;
}

void PWMusicBrainzDownloader::setDelegate(PWWebServiceDelegate *delegate) { m_delegate = delegate; }
PWWebServiceDelegate *PWMusicBrainzDownloader::delegate() const { return m_delegate; }
void PWMusicBrainzDownloader::setReceivedData(const QByteArray &receivedData) { m_receivedData = receivedData; }
QByteArray PWMusicBrainzDownloader::receivedData() const { return m_receivedData; }
void PWMusicBrainzDownloader::setTracks(const ArrayPtr &tracks) { m_fields.tracks = tracks; }
ArrayPtr PWMusicBrainzDownloader::tracks() const { return m_fields.tracks; }
void PWMusicBrainzDownloader::setReleases(const ArrayPtr &releases) { m_fields.releases = releases; }
ArrayPtr PWMusicBrainzDownloader::releases() const { return m_fields.releases; }
void PWMusicBrainzDownloader::setType(const QString &type) { m_fields.type = type; }
QString PWMusicBrainzDownloader::type() const { return m_fields.type; }

void PWMusicBrainzDownloader::connectionDidReceiveResponse(URLConnection *, const URLResponse &)
{
    m_receivedData.resize(0);
}

void PWMusicBrainzDownloader::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    m_receivedData.append(data);
}

void PWMusicBrainzDownloader::connectionDidFailWithError(URLConnection *, const URLError &error)
{
    logLine(QStringLiteral("Connection failed! %1 release %2").arg(error.localizedDescription, m_artist));
    const auto keep = shared_from_this();
    if (m_delegate && m_delegate->implementsWebServiceFailedForRequest())
        m_delegate->webServiceFailedForRequest(this, error);
    m_connection.reset();
}

void PWMusicBrainzDownloader::connectionDidFinishLoading(URLConnection *)
{
    const auto keep = shared_from_this();
    m_fields = parseAnswer(m_receivedData, m_fields);
    if (m_delegate && m_delegate->implementsWebServiceCompletedForRequest())
        m_delegate->webServiceCompletedForRequest(this);
    m_connection.reset();
    m_receivedData = QByteArray();
}

PWMusicBrainzDownloader::Fields PWMusicBrainzDownloader::parseAnswer(const QByteArray &data, Fields fields)
{
    if (!fields.tracks)
        fields.tracks = Array::create();
    if (!fields.releases)
        fields.releases = Array::create();
    const std::optional<XMLDocument> document = XMLDocument::fromData(data);
    if (!document)
        return fields;

    const QString type = QStringLiteral("type");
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
