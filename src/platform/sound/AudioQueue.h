#pragma once

#include "AudioTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tunelo::audio {

class AudioQueue;

// A buffer of a queue: allocated by the queue, filled by its client, handed to the queue with
// enqueueBuffer and given back through the output callback once played. The client does not
// touch it in between.
struct AudioQueueBuffer {
    const std::uint32_t audioDataBytesCapacity;
    void *const audioData;
    std::uint32_t audioDataByteSize = 0;
};

// An output queue in the manner of the classic audio toolkit's: the client enqueues buffers of
// packets in a stream's format, the queue decodes and plays them in order and gives each back.
//
// Threads. Every operation may be called from any thread. The output callback runs on the
// queue's own thread, once for every enqueued buffer: when the buffer's samples have been handed
// to the sound device, or when the queue is stopped at once. Property listeners run on a second
// thread of the queue, in the order of the changes, never on the caller's thread and never
// waited for: a caller may stop or dispose of the queue while holding a lock that a listener
// takes. A listener that is still running when the queue is disposed of finishes on its own
// and must not use the queue then.
class AudioQueue {
public:
    using OutputCallback = std::function<void(AudioQueue *queue, AudioQueueBuffer *buffer)>;
    using PropertyListener = std::function<void(AudioQueue *queue, FourCC propertyID)>;

    // A queue for streams of `format`: StatusUnsupportedDataFormat when nothing can decode it,
    // StatusQueueInvalidParameter without a callback. The sound device is opened here (see
    // AudioOutput for which one).
    static OSStatus newOutput(const StreamFormat &format, OutputCallback callback, std::unique_ptr<AudioQueue> &out);

    // Disposes of the queue at once, unless that was done.
    ~AudioQueue();
    AudioQueue(const AudioQueue &) = delete;
    AudioQueue &operator=(const AudioQueue &) = delete;

    // Only the running state (QueuePropertyIsRunning) can be listened to. Its listeners are
    // called when the queue starts running (start from stopped) and when it stops (an immediate
    // stop, or the end of a deferred one after the last buffer came back).
    OSStatus addPropertyListener(FourCC propertyID, PropertyListener listener);

    // A buffer with a data area of `capacity` bytes, owned by the queue until it is disposed of.
    OSStatus allocateBuffer(std::uint32_t capacity, AudioQueueBuffer **out);

    // QueuePropertyMagicCookie (set and get: the decoder's set-up bytes, see AudioTypes.h) and
    // QueuePropertyIsRunning (get: a std::uint32_t, 1 from start until stopped, also while paused).
    OSStatus setProperty(FourCC propertyID, const void *data, std::uint32_t size);
    // `size` holds the room at `data` and is set to the size of the value; a null `data` asks
    // only for the size.
    OSStatus getProperty(FourCC propertyID, void *data, std::uint32_t &size) const;

    // Queues `buffer` with its audioDataByteSize bytes of `packetCount` packets. Packets of
    // variable size come with their descriptions (copied); constant-rate data and whole frames
    // of MPEG audio may come without. Statuses: StatusQueueInvalidBuffer for a buffer of another
    // queue, StatusQueueBufferInQueue for one not given back yet, StatusQueueBufferEmpty for no
    // bytes, StatusQueueInvalidParameter for sizes or descriptions outside the buffer.
    OSStatus enqueueBuffer(AudioQueueBuffer *buffer, std::uint32_t packetCount, const PacketDescription *descriptions);

    // Starts playing, or resumes a paused queue. The sample time starts at 0 when the queue was
    // stopped and goes on after a pause.
    OSStatus start();
    // Holds playback and the sample time; the buffers stay queued.
    OSStatus pause();
    // Immediate: every queued buffer is given back through the output callback, unplayed, before
    // this returns (unless called on the queue's own thread, where they follow at once), and the
    // sound device drops what it holds. Deferred: what is queued plays out, then the queue stops;
    // a paused queue is resumed for that.
    OSStatus stop(bool immediate);
    // What the decoder still holds of the buffers queued so far is played out after them.
    OSStatus flush();
    // Stops at once (buffers given back) and frees the queue's threads, device and buffers; not
    // immediate, what is queued plays out first, and the destructor waits for that. Every other
    // operation answers StatusQueueDisposalPending afterwards.
    OSStatus dispose(bool immediate);

    // QueueParamVolume, 0 to 1.
    OSStatus setParameter(std::uint32_t parameter, float value);
    OSStatus getParameter(std::uint32_t parameter, float &value) const;

    // Samples (at the format's rate) played since the last start from stopped; StatusQueueStopped
    // while the queue is not running.
    OSStatus getCurrentTime(double &sampleTime) const;

    const StreamFormat &format() const;

private:
    struct Impl;
    explicit AudioQueue(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> d;
};

} // namespace tunelo::audio
