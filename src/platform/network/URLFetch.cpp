/*
 * Turns the client's three outcomes into one call of a handler: each hook ends in finish(), which
 * packs the bytes, the last response and any error into a Result.
 */
#include "URLFetch.h"

#include <QCoreApplication>

namespace tunelo {

std::shared_ptr<URLFetch> URLFetch::start(const URLRequest &request, Handler handler)
{
    // Created and started in two steps, because startRequest() needs the shared_ptr to exist
    // already.
    auto fetch = std::make_shared<URLFetch>(Token{}, request.url, std::move(handler));
    fetch->startRequest(request);
    return fetch;
}

URLFetch::URLFetch(Token, const QUrl &address, Handler handler)
    : m_address(address)
    , m_handler(std::move(handler))
{
}

URLFetch::~URLFetch() = default;

void URLFetch::connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response)
{
    URLConnectionClient::connectionDidReceiveResponse(connection, response);
    // A later response replaces this one, just as the base class empties the buffer for it.
    m_response = response;
}

void URLFetch::requestFinished()
{
    finish(std::nullopt);
}

void URLFetch::requestFailed(const URLError &error)
{
    finish(error);
}

void URLFetch::requestCouldNotStart()
{
    finish(URLError{URLErrorUnsupportedURL, QCoreApplication::translate("URLConnection", "unsupported URL"), m_address,
                    QStringLiteral("not an http or https address with a host")});
}

void URLFetch::finish(std::optional<URLError> error)
{
    // Taken out first: the handler may let go of this fetch, or start the next one in its place.
    const Handler handler = std::exchange(m_handler, nullptr);
    // Empty when start() was given no function, or when the outcome has already been delivered.
    if (!handler)
        return;
    Result result;
    result.data = receivedData();
    result.response = m_response;
    result.error = std::move(error);
    handler(result);
}

} // namespace tunelo
