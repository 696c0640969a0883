#include "MainControllerRequests.h"

namespace tunelo {

URLRequest coverImageRequest(const QUrl &address)
{
    return URLRequest(address);
}

} // namespace tunelo
