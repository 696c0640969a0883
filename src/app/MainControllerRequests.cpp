#include "MainControllerRequests.h"

namespace tunelo {

URLRequest coverImageRequest(const QUrl &address)
{
    return URLRequest(address);
}

URLRequest sharedPlaylistRequest(const QUrl &address)
{
    return URLRequest(address, URLRequestCachePolicy::ReturnCacheDataElseLoad, 10.0);
}

} // namespace tunelo
