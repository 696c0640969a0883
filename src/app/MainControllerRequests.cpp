/*
 * Pairs an address with its answer kind; sending is left to callers.
 */
#include "MainControllerRequests.h"

namespace tunelo {

URLRequest coverImageRequest(const QUrl &address)
{
    // The cache policy is left to URLRequest.
    return URLRequest(address, URLAnswerKind::Cover);
}

URLRequest sharedPlaylistRequest(const QUrl &address)
{
    return URLRequest(address, URLAnswerKind::SharedPlaylist, URLRequestCachePolicy::ReturnCacheDataElseLoad);
}

} // namespace tunelo
