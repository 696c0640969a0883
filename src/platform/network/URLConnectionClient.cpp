/*
 * Runs one request for a subclass. startRequest() opens a connection whose events return through a
 * Link to the client's handlers, which gather the bytes and then call the subclass's outcome hook.
 * An address that cannot be loaded takes a zero timer instead, guarded by a flag that cancel()
 * clears. Both paths need the client to be owned by a shared_ptr before it starts.
 */
#include "URLConnectionClient.h"

#include "MainThread.h"

#include <QTimer>

namespace tunelo {

namespace {

int g_liveClients = 0; // main thread only, like the clients

bool isLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// The connection's delegate. The connection holds it until its last event; it holds its client
// only weakly, so the client's owner decides how long the request lives.
class URLConnectionClient::Link : public URLConnectionDelegate {
public:
    explicit Link(std::weak_ptr<URLConnectionClient> client) : m_client(std::move(client)) {}

    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override
    {
        // The lock holds the client until its handler returns; once the client is gone, the event
        // is dropped.
        if (const auto client = m_client.lock())
            client->connectionDidReceiveResponse(connection, response);
    }
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override
    {
        if (const auto client = m_client.lock())
            client->connectionDidReceiveData(connection, data);
    }
    void connectionDidFinishLoading(URLConnection *connection) override
    {
        if (const auto client = m_client.lock())
            client->connectionDidFinishLoading(connection);
    }
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override
    {
        if (const auto client = m_client.lock())
            client->connectionDidFailWithError(connection, error);
    }

private:
    // A shared pointer here would close a ring of client, connection and link, and a dropped
    // client would live on until the last event.
    std::weak_ptr<URLConnectionClient> m_client;
};

URLConnectionClient::URLConnectionClient()
{
    ++g_liveClients;
}

URLConnectionClient::~URLConnectionClient()
{
    if (m_connection)
        m_connection->cancel();
    --g_liveClients;
}

int URLConnectionClient::liveClientCount()
{
    return g_liveClients;
}

void URLConnectionClient::startRequest(const URLRequest &request)
{
    Q_ASSERT_X(isMainThread(), "URLConnectionClient::startRequest", "clients belong to the main thread");
    m_receivedData = QByteArray();
    m_textEncodingName.clear();
    if (!isLoadable(request.url)) {
        m_waitingToReportNoConnection = true;
        // The client is this timer's context: a client that goes first takes the report with it.
        QTimer::singleShot(0, this, [this] {
            if (!m_waitingToReportNoConnection)
                return;
            m_waitingToReportNoConnection = false;
            // No Link holds the client on this path, so without this the hook could release the
            // last owner and destroy the object it runs in.
            const auto keep = shared_from_this();
            requestCouldNotStart();
        });
        return;
    }
    // weak_from_this() is empty until a shared_ptr owns the client: called from a constructor,
    // this would make a Link that drops every event.
    m_connection = URLConnection::start(request, std::make_shared<Link>(weak_from_this()));
}

void URLConnectionClient::cancel()
{
    m_waitingToReportNoConnection = false;
    // Emptied before the call, so isRunning() is already false while the connection cancels, and a
    // second cancel() does nothing.
    if (const auto running = std::exchange(m_connection, nullptr))
        running->cancel();
}

bool URLConnectionClient::isRunning() const
{
    return m_waitingToReportNoConnection || (m_connection && m_connection->isRunning());
}

void URLConnectionClient::connectionDidReceiveResponse(URLConnection *, const URLResponse &response)
{
    m_receivedData.resize(0);
    m_textEncodingName = response.textEncodingName;
}

void URLConnectionClient::connectionDidReceiveData(URLConnection *, const QByteArray &data)
{
    m_receivedData.append(data);
}

void URLConnectionClient::connectionDidFinishLoading(URLConnection *)
{
    const auto keep = shared_from_this();
    // Let go of before the hook, not after: a request the hook starts would otherwise lose its new
    // connection here.
    m_connection.reset();
    requestFinished();
}

void URLConnectionClient::connectionDidFailWithError(URLConnection *, const URLError &error)
{
    const auto keep = shared_from_this();
    m_connection.reset();
    // Bytes that came before the failure are still in receivedData().
    requestFailed(error);
}

} // namespace tunelo
