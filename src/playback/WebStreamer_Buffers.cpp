// The audio pipeline of the streamer: parser properties and packets in, the ring of queue
// buffers, the queue's callbacks.
#include "WebStreamer.h"

#include "Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tunelo {

using namespace audio;

namespace {

// The return value says whether the answer can be used, not whether the queue runs; that goes into
// running. The size test comes after the call, so an answer shorter or longer than four bytes
// counts as no answer.
bool isRunning(const AudioQueue &queue, std::uint32_t &running)
{
    std::uint32_t size = sizeof(running);
    return queue.getProperty(QueuePropertyIsRunning, &running, size) == NoErr && size == sizeof(running);
}

} // namespace

// Runs once the first packets arrive, since the parser has filled m_asbd by then.
// handleAudioPackets calls it with m_lock held and it takes the lock again, so m_lock has to be
// recursive. A failure at any step before the magic cookie is reported through failWithErrorCode
// and ends the setup.
void WebStreamer::createQueue()
{
    std::lock_guard lock(m_lock);
    m_sampleRate = m_asbd.sampleRate;
    // Seconds of sound in one packet: 1152 frames at 44100 Hz give about 0.026. A sample rate of
    // zero gives 0.0 instead of a division by zero, and internalSeekToTime then does no packet
    // alignment.
    m_packetDuration.store(m_sampleRate > 0.0 ? double(m_asbd.framesPerPacket) / m_sampleRate : 0.0,
                           std::memory_order_relaxed);
    // Only a format with fixed packet sizes has an exact rate: 4 bytes per one-frame packet at
    // 44100 Hz give 8 * 4 * 44100 / 1 = 1411200 bits per second.
    if (m_asbd.bytesPerPacket > 0 && m_asbd.framesPerPacket > 0 && m_sampleRate > 0.0)
        m_constantBitRate.store(8.0 * double(m_asbd.bytesPerPacket) * m_sampleRate / double(m_asbd.framesPerPacket),
                                std::memory_order_relaxed);

    // The callbacks capture the gate and not this, so the gate outlives the streamer if the queue
    // still holds them. They reach the streamer only through a non-null gate->streamer and keep
    // the mutex shared during the call; whoever takes it exclusively waits until they are done.
    const std::shared_ptr<CallbackGate> gate = m_gate;
    m_err = AudioQueue::newOutput(
        m_asbd,
        [gate](AudioQueue *queue, AudioQueueBuffer *buffer) {
            std::shared_lock open(gate->mutex);
            if (gate->streamer)
                gate->streamer->handleBufferCompleteForQueue(queue, buffer);
        },
        m_audioQueue);
    if (m_err != NoErr) {
        m_audioQueue.reset();
        failWithErrorCode(WebStreamerErrorCode::AudioQueueCreationFailed);
        return;
    }

    m_err = m_audioQueue->addPropertyListener(QueuePropertyIsRunning, [gate](AudioQueue *queue, FourCC propertyID) {
        std::shared_lock open(gate->mutex);
        if (gate->streamer)
            gate->streamer->handlePropertyChangeForQueue(queue, propertyID);
    });
    if (m_err != NoErr) {
        failWithErrorCode(WebStreamerErrorCode::AudioQueueAddListenerFailed);
        return;
    }

    std::uint32_t bound = 0;
    std::uint32_t valueSize = sizeof(bound);
    if (m_audioFileStream->getProperty(PropertyPacketSizeUpperBound, valueSize, &bound) != NoErr)
        bound = 0;
    std::uint32_t largest = 0;
    valueSize = sizeof(largest);
    if (m_audioFileStream->getProperty(PropertyMaximumPacketSize, valueSize, &largest) != NoErr)
        largest = 0;
    // The first value that is not zero wins: the bound, then the largest packet, then the default.
    // In the rounding below, a default of 2048 with 6-byte packets would become 2053 / 6 * 6 =
    // 2052, the next whole number of packets.
    std::uint32_t size = bound != 0 ? bound : largest != 0 ? largest : kAQDefaultBufSize;
    // Constant-size packets (linear PCM) report one frame as their packet size: buffers of four
    // bytes would make the whole ring hold less than a millisecond. Such data is split across
    // buffers anyway, so take the default size, kept to whole packets so that no frame straddles
    // two buffers.
    if (m_asbd.bytesPerPacket > 0 && size < kAQDefaultBufSize)
        size = (kAQDefaultBufSize + m_asbd.bytesPerPacket - 1) / m_asbd.bytesPerPacket * m_asbd.bytesPerPacket;
    m_packetBufferSize = size;
    // The buffers are filled to the bound, which decides how much must arrive before the queue
    // starts; they are made large enough for any packet the parser may still hand over.
    m_bufferCapacity = std::max(size, largest);

    {
        std::lock_guard buffers(m_queueBuffersMutex);
        for (int i = 0; i < kNumAQBufs; ++i) {
            m_err = m_audioQueue->allocateBuffer(m_bufferCapacity, &m_audioQueueBuffer[std::size_t(i)]);
            if (m_err != NoErr)
                break;
        }
    }
    if (m_err != NoErr) {
        failWithErrorCode(WebStreamerErrorCode::AudioQueueBufferAllocationFailed);
        return;
    }

    // The cookie is optional: a stream without one leaves here with no error and a usable queue.
    // It is set before enqueueBuffer can start the queue.
    std::uint32_t cookieSize = 0;
    bool writable = false;
    if (m_audioFileStream->getPropertyInfo(PropertyMagicCookieData, &cookieSize, &writable) != NoErr)
        return;
    std::vector<std::uint8_t> cookie(cookieSize);
    if (m_audioFileStream->getProperty(PropertyMagicCookieData, cookieSize, cookie.data()) != NoErr)
        return;
    m_audioQueue->setProperty(QueuePropertyMagicCookie, cookie.data(), cookieSize);
}

// The parser calls this from within parseBytes, as it comes across each property. The values are
// gathered here until handleAudioPackets builds the queue from them.
void WebStreamer::handlePropertyChangeForFileStream(AudioFileStream &stream, FourCC propertyID, std::uint32_t &)
{
    std::lock_guard lock(m_lock);
    if (isFinishing())
        return;

    switch (propertyID) {
    case PropertyReadyToProducePackets:
        m_discontinuous = true;
        break;
    case PropertyDataOffset: {
        std::int64_t offset = 0;
        std::uint32_t size = sizeof(offset);
        m_err = stream.getProperty(PropertyDataOffset, size, &offset);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::FileStreamGetPropertyFailed);
            return;
        }
        m_dataOffset.store(offset, std::memory_order_relaxed);
        // Offset and byte count may come in either order, so whichever comes second completes the
        // sum: offset 4096 and count 1000000 give a length of 1004096. The sum replaces the length
        // taken from the HTTP header.
        if (m_audioDataByteCount != 0)
            m_fileLength.store(offset + qint64(m_audioDataByteCount), std::memory_order_relaxed);
        break;
    }
    case PropertyAudioDataByteCount: {
        std::uint64_t count = 0;
        std::uint32_t size = sizeof(count);
        m_err = stream.getProperty(PropertyAudioDataByteCount, size, &count);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::FileStreamGetPropertyFailed);
            return;
        }
        m_audioDataByteCount = count;
        m_fileLength.store(m_dataOffset.load(std::memory_order_relaxed) + qint64(count), std::memory_order_relaxed);
        break;
    }
    case PropertyBitRate: {
        std::uint32_t rate = 0;
        std::uint32_t size = sizeof(rate);
        // Only a help for the length: a stream that cannot tell it just waits for its packets.
        if (stream.getProperty(PropertyBitRate, size, &rate) == NoErr)
            m_statedBitRate.store(double(rate), std::memory_order_relaxed);
        break;
    }
    case PropertyDataFormat: {
        // A sample rate other than zero means that a format was already chosen. Without this test
        // the plain format could overwrite the HE-AAC entry picked from the format list.
        if (m_asbd.sampleRate != 0.0)
            break;
        StreamFormat format;
        std::uint32_t size = sizeof(format);
        m_err = stream.getProperty(PropertyDataFormat, size, &format);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::FileStreamGetPropertyFailed);
            return;
        }
        m_asbd = format;
        break;
    }
    case PropertyFormatList: {
        std::uint32_t size = 0;
        bool writable = false;
        m_err = stream.getPropertyInfo(PropertyFormatList, &size, &writable);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::FileStreamGetPropertyFailed);
            return;
        }
        // The division drops a partial item at the end, and size is then computed again from the
        // vector, so the parser is never offered more room than was allocated.
        std::vector<FormatListItem> items(size / sizeof(FormatListItem));
        size = std::uint32_t(items.size() * sizeof(FormatListItem));
        m_err = stream.getProperty(PropertyFormatList, size, items.data());
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::FileStreamGetPropertyFailed);
            return;
        }
        // The call may deliver fewer bytes than asked for; the items beyond them are cut off so
        // that the search sees only delivered entries.
        items.resize(size / sizeof(FormatListItem));
        // The first HE-AAC entry replaces even a format that was set before. With no such entry
        // m_asbd stays as it is.
        for (const FormatListItem &item : items) {
            if (item.format.formatID == FormatMPEG4AAC_HE) {
                m_asbd = item.format;
                break;
            }
        }
        break;
    }
    default:
        break;
    }
}

// With descriptions, each packet goes whole into one buffer; without them, the data is a run of
// bytes that may be split anywhere. m_lock is held only in short sections and is free at each
// enqueueBuffer call, because that call may wait for the queue to play a buffer.
void WebStreamer::handleAudioPackets(const void *inputData, std::uint32_t numberBytes, std::uint32_t numberPackets,
                                     const PacketDescription *packetDescriptions)
{
    const auto *bytes = static_cast<const char *>(inputData);
    {
        std::lock_guard lock(m_lock);
        if (isFinishing())
            return;
        // The placeholder makes bitRate() nonzero, which startInternal reads as a sign that
        // packets have come when it decides whether a seek must wait.
        if (bitRate() == 0)
            setBitRate(kBitRateUnknown);
        m_discontinuous = false;
        if (!m_audioQueue)
            createQueue();
    }

    if (packetDescriptions) {
        for (std::uint32_t i = 0; i < numberPackets; ++i) {
            const std::int64_t packetOffset = packetDescriptions[i].startOffset;
            const std::uint32_t packetSize = packetDescriptions[i].dataByteSize;

            const std::uint64_t counted = m_processedPacketsCount.load(std::memory_order_relaxed);
            // Size and number are counted for the same packets, up to the limit, so their quotient
            // stays a true average: packets of 400, 418 and 432 bytes leave 1250 and 3.
            if (counted < kBitRateEstimationMaxPackets) {
                m_processedPacketsSizeTotal.fetch_add(packetSize, std::memory_order_relaxed);
                m_processedPacketsCount.store(counted + 1, std::memory_order_relaxed);
            }

            std::size_t spaceRemaining = 0;
            {
                std::lock_guard lock(m_lock);
                if (isFinishing())
                    return;
                // With a fill target of 1000 and a capacity of 1500, a packet of 1200 raises the
                // target to min(1500, 2400) = 1500. If 700 bytes are filled already, 800 remain,
                // so the buffer is sent off first.
                if (packetSize > m_bufferCapacity)
                    failWithErrorCode(WebStreamerErrorCode::AudioBufferTooSmall);
                else if (packetSize > m_packetBufferSize)
                    // A packet above a bound taken from the stream's first frames: fill the
                    // buffers further from now on, to room for two such packets.
                    m_packetBufferSize = std::uint32_t(std::min<std::uint64_t>(m_bufferCapacity, 2ull * packetSize));
                spaceRemaining = m_packetBufferSize - m_bytesFilled;
            }
            if (spaceRemaining < packetSize)
                enqueueBuffer();

            std::size_t packetsFilled = 0;
            {
                std::lock_guard lock(m_lock);
                // The lock was free in between and enqueueBuffer may have waited long, so the
                // state is checked afresh before anything is written.
                if (isFinishing())
                    return;
                // Still no room means that enqueueBuffer gave up without moving to the next
                // buffer. Copying would then run past the fill target, so the remaining packets
                // are dropped.
                if (m_bytesFilled + packetSize > m_packetBufferSize)
                    return;
                AudioQueueBuffer *fillBuf = m_audioQueueBuffer[m_fillBufferIndex];
                std::memcpy(static_cast<char *>(fillBuf->audioData) + m_bytesFilled, bytes + packetOffset, packetSize);
                m_packetDescs[m_packetsFilled] = packetDescriptions[i];
                // The parser counts offsets from its own data block, the queue from the start of
                // the buffer. A packet at 5000 in the input that lands behind 836 filled bytes
                // gets the offset 836.
                m_packetDescs[m_packetsFilled].startOffset = std::int64_t(m_bytesFilled);
                m_bytesFilled += packetSize;
                m_packetsFilled += 1;
                packetsFilled = m_packetsFilled;
            }
            // Small packets can use up the description table long before the bytes run out, so
            // their number closes a buffer too.
            if (packetsFilled >= std::size_t(kAQMaxPacketDescs))
                enqueueBuffer();
        }
        return;
    }

    std::size_t offset = 0;
    std::size_t left = numberBytes;
    while (left > 0) {
        std::size_t spaceRemaining = 0;
        {
            std::lock_guard lock(m_lock);
            spaceRemaining = m_packetBufferSize - m_bytesFilled;
        }
        if (spaceRemaining < left)
            enqueueBuffer();

        std::lock_guard lock(m_lock);
        if (isFinishing())
            return;
        // With a buffer that is still full, copySize would be 0 and left would never shrink, so
        // the loop would not end.
        if (m_bytesFilled >= m_packetBufferSize)
            return;
        const std::size_t copySize = std::min<std::size_t>(m_packetBufferSize - m_bytesFilled, left);
        AudioQueueBuffer *fillBuf = m_audioQueueBuffer[m_fillBufferIndex];
        std::memcpy(static_cast<char *>(fillBuf->audioData) + m_bytesFilled, bytes + offset, copySize);
        m_bytesFilled += copySize;
        // A count of zero tells enqueueBuffer to pass no descriptions.
        m_packetsFilled = 0;
        offset += copySize;
        left -= copySize;
    }
}

// Queues the current buffer, starts playback when enough is queued, moves on in the ring and then
// waits until the next buffer is free. Callers must not hold m_lock, or it would stay locked
// during the wait. The end of the stream uses it too, for the last, partly filled buffer.
void WebStreamer::enqueueBuffer()
{
    std::uint32_t waitIndex = 0;
    {
        std::lock_guard lock(m_lock);
        if (isFinishing() || !m_stream)
            return;

        std::ptrdiff_t buffersUsed = 0;
        {
            std::lock_guard buffers(m_queueBuffersMutex);
            // Marked before the buffer is queued: the completion callback may come at once from
            // another thread. Marking afterwards could overwrite its cleared flag, and the ring
            // would wait for a buffer that was already played.
            m_inuse[m_fillBufferIndex] = true;
            buffersUsed = ++m_buffersUsed;
        }

        AudioQueueBuffer *fillBuf = m_audioQueueBuffer[m_fillBufferIndex];
        fillBuf->audioDataByteSize = std::uint32_t(m_bytesFilled);
        if (m_packetsFilled > 0)
            m_err = m_audioQueue->enqueueBuffer(fillBuf, std::uint32_t(m_packetsFilled), m_packetDescs.data());
        else
            m_err = m_audioQueue->enqueueBuffer(fillBuf, 0, nullptr);
        if (m_err != NoErr) {
            failWithErrorCode(WebStreamerErrorCode::AudioQueueEnqueueFailed);
            return;
        }

        const WebStreamerState s = state();
        const bool mayStart = s == WebStreamerState::Buffering || s == WebStreamerState::WaitingForData
            || s == WebStreamerState::FlushingAtEndOfFile
            || (s == WebStreamerState::Stopped && m_stopReason == WebStreamerStopReason::Temporary);
        // Playback starts when all buffers but one are queued, the 15th in a ring of 16. At the
        // end of the file no more will come, so any number is enough. Stopped with a temporary
        // reason is the state after a seek.
        if (mayStart && (s == WebStreamerState::FlushingAtEndOfFile || buffersUsed == kNumAQBufs - 1)) {
            // Buffering means that startInternal paused a queue that had run dry, so it goes
            // straight back to Playing. Otherwise the waiting state is set before start(), because
            // handlePropertyChangeForQueue moves to Playing only from there.
            if (s == WebStreamerState::Buffering) {
                m_err = m_audioQueue->start();
                if (m_err != NoErr) {
                    failWithErrorCode(WebStreamerErrorCode::AudioQueueStartFailed);
                    return;
                }
                setState(WebStreamerState::Playing);
            } else {
                setState(WebStreamerState::WaitingForQueueToStart);
                m_err = m_audioQueue->start();
                if (m_err != NoErr) {
                    failWithErrorCode(WebStreamerErrorCode::AudioQueueStartFailed);
                    return;
                }
            }
        }

        if (++m_fillBufferIndex >= std::uint32_t(kNumAQBufs))
            m_fillBufferIndex = 0;
        m_bytesFilled = 0;
        m_packetsFilled = 0;
        // Copied while m_lock is held, since the wait below runs without it.
        waitIndex = m_fillBufferIndex;
    }

    // Flow control: with every buffer queued, reading stops until the queue has played one.
    std::unique_lock buffers(m_queueBuffersMutex);
    // It waits for this one buffer and not for any free one, which keeps the ring in playing
    // order. m_abandonBufferWait ends the wait with the buffer still in use, so callers check the
    // state again before they fill it.
    m_queueBufferReadyCondition.wait(buffers, [&] { return !m_inuse[waitIndex] || m_abandonBufferWait; });
}

// Takes only the buffer mutex on the normal path, so a played buffer can be given back while
// another thread holds m_lock.
void WebStreamer::handleBufferCompleteForQueue(AudioQueue *, AudioQueueBuffer *buffer)
{
    std::unique_lock buffers(m_queueBuffersMutex);
    const auto found = std::find(m_audioQueueBuffer.begin(), m_audioQueueBuffer.end(), buffer);
    // The null test matters because cleanUp fills the ring with null pointers, and a null buffer
    // would then be found in it.
    if (found == m_audioQueueBuffer.end() || !buffer) {
        // The streamer lock comes before the buffer mutex.
        buffers.unlock();
        failWithErrorCode(WebStreamerErrorCode::AudioQueueBufferMismatch);
        buffers.lock();
        m_queueBufferReadyCondition.notify_all();
        return;
    }
    const std::size_t index = std::size_t(found - m_audioQueueBuffer.begin());
    m_inuse[index] = false;
    // When this count reaches zero during Playing, startInternal pauses the queue and goes to
    // Buffering.
    m_buffersUsed -= 1;
    m_queueBufferReadyCondition.notify_all();
}

void WebStreamer::handlePropertyChangeForQueue(AudioQueue *queue, FourCC propertyID)
{
    if (propertyID != QueuePropertyIsRunning)
        return;
    std::lock_guard lock(m_lock);
    // Reports come from another thread and may be overtaken by the streamer: the start of a
    // short song's queue is reported only after its deferred stop was asked for. Acting on
    // that late report would end the song before a note was heard, so a report is taken only
    // when the queue's running state agrees with it.
    std::uint32_t running = 0;
    const bool current = m_audioQueue && queue == m_audioQueue.get();
    // The test of current comes first, so a queue that is gone is never dereferenced.
    const bool known = current && isRunning(*m_audioQueue, running);

    if (state() == WebStreamerState::Stopping) {
        // If the queue is gone or gives no answer, the report is accepted as it stands; otherwise
        // the streamer could stay in Stopping. The start below follows the same rule with the
        // opposite running value.
        if (!known || running == 0)
            setState(WebStreamerState::Stopped);
    } else if (state() == WebStreamerState::WaitingForQueueToStart) {
        if (!known || running != 0)
            setState(WebStreamerState::Playing);
    } else {
        logLine(QStringLiteral("AudioQueue changed state in unexpected way."));
    }
}

} // namespace tunelo
