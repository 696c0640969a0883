#pragma once

#include "URLRequest.h"

#include <QString>

namespace tunelo {

// The GET that every web-service client sends: the address read strictly (a malformed one
// cannot be sent, and its client reports "no connection"), the given cache policy, the bounds
// of a web-service answer.
URLRequest webServiceRequest(const QString &address, URLRequestCachePolicy cachePolicy);

} // namespace tunelo
