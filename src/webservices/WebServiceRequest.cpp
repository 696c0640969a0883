/*
 * Wraps an address in a request; strict parsing makes a malformed one an invalid QUrl instead of
 * repairing it.
 */
#include "WebServiceRequest.h"

namespace tunelo {

URLRequest webServiceRequest(const QString &address, URLRequestCachePolicy cachePolicy)
{
    return URLRequest(QUrl(address, QUrl::StrictMode), URLAnswerKind::WebServiceAnswer, cachePolicy);
}

} // namespace tunelo
