#pragma once

#include "URLRequest.h"

#include <QString>

namespace tunelo {

// The GET that every web-service client sends: the address read strictly (a malformed one
// cannot be sent, and its client reports "no connection"), the given cache policy, a
// 10-second time-out.
URLRequest webServiceRequest(const QString &address, URLRequestCachePolicy cachePolicy);

} // namespace tunelo
