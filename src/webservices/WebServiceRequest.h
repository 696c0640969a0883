#pragma once

#include "URLConnection.h"
#include "URLRequest.h"

#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace tunelo {

// Whether the address can be asked at all: http or https with a host.
bool isWebServiceURL(const QUrl &url);

// Starts a client's GET of `address`, time-out 10 seconds. When no connection can be made (an
// address that is not http or https with a host), `reportNoConnection` runs on a later turn of
// the event loop instead, so that the caller has stored the client before its delegate hears of
// it. Answers the running connection, or none.
template <typename Client, typename Report>
std::shared_ptr<URLConnection> startWebServiceRequest(const std::shared_ptr<Client> &client, const QString &address,
                                                      URLRequestCachePolicy cachePolicy, Report reportNoConnection)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebServiceURL(url)) {
        QTimer::singleShot(0, client.get(), [client, reportNoConnection] { reportNoConnection(*client); });
        return {};
    }
    return URLConnection::start(URLRequest(url, cachePolicy, 10.0), client);
}

} // namespace tunelo
