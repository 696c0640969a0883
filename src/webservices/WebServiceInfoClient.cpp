/*
 * Turns the end of a request into one message to the delegate. A finished request goes through the
 * subclass's takeAnswer, which fills the fields before the delegate hears of it and may still
 * declare a failure; a broken or unstartable connection goes straight to sendFailed.
 */
#include "WebServiceInfoClient.h"

#include "WebServiceRequest.h"

#include "Log.h"

namespace tunelo {

void WebServiceInfoClient::startInfoRequest(const QString &address)
{
    startRequest(webServiceRequest(address, URLRequestCachePolicy::ReturnCacheDataElseLoad));
}

void WebServiceInfoClient::sendCompleted()
{
    // Without a delegate, or without the twin's consent, the outcome is dropped silently.
    if (m_delegate && m_delegate->implementsWebServiceCompletedForRequest())
        m_delegate->webServiceCompletedForRequest(this);
}

void WebServiceInfoClient::sendFailed(const URLError &error)
{
    if (m_delegate && m_delegate->implementsWebServiceFailedForRequest())
        m_delegate->webServiceFailedForRequest(this, error);
}

void WebServiceInfoClient::requestFinished()
{
    const std::optional<URLError> failure = takeAnswer(receivedData(), textEncodingName());
    if (failure)
        sendFailed(*failure);
    else
        sendCompleted();
}

void WebServiceInfoClient::requestFailed(const URLError &error)
{
    logLine(connectionFailedLogLine(error));
    sendFailed(error);
}

void WebServiceInfoClient::requestCouldNotStart()
{
    // Nothing is logged here; the delegate gets a made-up error with code 0.
    sendFailed(URLError{0, tr("Connection failed"), {}, {}});
}

} // namespace tunelo
