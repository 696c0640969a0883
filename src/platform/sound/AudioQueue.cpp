/*
 * Queues buffers of encoded audio, decodes them in order to float samples and writes those to an
 * output device, handing the buffers back through a callback. A handle and its queue thread share
 * one state object under one mutex: callers change the state there and wake the thread, which
 * decodes, writes, drains, pauses the device and gives buffers back with the mutex released. A
 * call that must take effect during a device write changes the state first and interrupts the
 * device afterwards, so the thread finds the new state when the write returns. Changes of the
 * running state are reported from a second thread.
 */
#include "AudioQueue.h"

#include "AudioDecoder.h"
#include "AudioOutput.h"
#include "Log.h"

#include <QByteArray>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tunelo::audio {

namespace {

void nameThisThread(const char *name)
{
    // Linux takes at most 15 characters here and refuses a longer name, which would go unnoticed
    // because the result is dropped. "AudioQueue ev" has 13.
    pthread_setname_np(pthread_self(), name);
}

// The thread on which property listeners run. It is apart from the thread that plays and gives
// buffers back, so that a stop can wait for its buffers to come back while a listener waits for
// a lock that the stopping caller holds.
class ListenerThread : public std::enable_shared_from_this<ListenerThread> {
public:
    explicit ListenerThread(AudioQueue *queue)
        : m_queue(queue)
    {
    }

    void start()
    {
        // The thread holds a reference to its own object, so a detached thread can still use the
        // mutex and the lists after the queue has let go of them. This is also why starting is not
        // done in the constructor: shared_from_this() needs an owning shared_ptr to exist already.
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    }

    void add(FourCC propertyID, AudioQueue::PropertyListener listener)
    {
        std::lock_guard lock(m_mutex);
        m_listeners.emplace_back(propertyID, std::move(listener));
    }

    void post(FourCC propertyID)
    {
        std::lock_guard lock(m_mutex);
        // An event posted after closing is dropped. A disposed queue that still plays to its end
        // therefore reports nothing more.
        if (m_closed)
            return;
        m_events.push_back(propertyID);
        m_wake.notify_one();
    }

    // No listener is called after this returns, except one already running: that one is left
    // to finish on its own, since it may be waiting for a lock that the caller holds.
    void close()
    {
        bool running;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_events.clear();
            // Read under the same lock that sets m_closed. If no listener is running now, none can
            // begin later, because run() looks at m_closed before it takes an event, so the join
            // below is short.
            running = m_busy;
            m_wake.notify_one();
        }
        if (!m_thread.joinable())
            return;
        // A listener may itself dispose of the queue, and a thread cannot join itself. A listener
        // busy elsewhere is not waited for either, as it may need a lock of the caller.
        if (running || m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

private:
    void run()
    {
        nameThisThread("AudioQueue ev");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_closed || !m_events.empty(); });
            if (m_closed)
                return;
            const FourCC propertyID = m_events.front();
            m_events.pop_front();
            // The matching listeners are copied so that they can be called without the lock. A
            // listener can then add another or cause a post without deadlock, and growth of
            // m_listeners does not disturb the loop.
            std::vector<AudioQueue::PropertyListener> calls;
            for (const auto &[id, listener] : m_listeners)
                if (id == propertyID)
                    calls.push_back(listener);
            m_busy = true;
            lock.unlock();
            for (const auto &listener : calls)
                listener(m_queue, propertyID);
            lock.lock();
            m_busy = false;
        }
    }

    AudioQueue *const m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<FourCC> m_events;
    std::vector<std::pair<FourCC, AudioQueue::PropertyListener>> m_listeners;
    bool m_closed = false;
    // True from the choice of the listeners for an event until the last of them has returned.
    bool m_busy = false;
    std::thread m_thread;
};

struct BufferRecord {
    explicit BufferRecord(std::uint32_t capacity)
        : storage(new std::uint8_t[capacity]())
        , buffer{capacity, storage.get(), 0}
    {
    }
    // Must stay declared before buffer, whose initializer takes the address of this memory. The
    // record owns the bytes; the caller only gets a pointer to buffer.
    std::unique_ptr<std::uint8_t[]> storage;
    AudioQueueBuffer buffer;
    // True from a successful enqueue until just before the callback gives the buffer back. It
    // stops one buffer from standing in the list twice.
    bool enqueued = false;
};

// One entry of the play list: a buffer, or (without one) the point where a flush was asked.
struct Item {
    AudioQueueBuffer *buffer = nullptr;
    // The size as it was checked at enqueue. Decoding uses this copy, so a later change to the
    // field in the buffer has no effect on what is read.
    std::uint32_t byteSize = 0;
    std::vector<PacketDescription> descriptions;
};

enum class RunState { Stopped, Running, Paused };

// Played buffers go back to their owner a few at a time while more wait to be played: a feeder
// that refills the queue as buffers come back then wakes once for several of them, not once
// for every buffer. When nothing more waits, every played buffer goes back at once.
constexpr std::size_t kGiveBackBatch = 4;

} // namespace

struct AudioQueue::Impl : std::enable_shared_from_this<AudioQueue::Impl> {
    Impl(const StreamFormat &streamFormat, OutputCallback outputCallback)
        : format(streamFormat)
        , callback(std::move(outputCallback))
        , outputRate(std::max(1, int(std::lround(streamFormat.sampleRate))))
        , outputChannels(int(std::max<std::uint32_t>(streamFormat.channelsPerFrame, 1)))
    {
    }

    ~Impl()
    {
        if (thread.joinable())
            thread.detach(); // only when disposed of from its own thread, which keeps us alive
    }

    void run();
    void giveBackPlayed(std::unique_lock<std::mutex> &lock);
    bool play(const std::vector<float> &samples, std::uint64_t itemEpoch, std::unique_lock<std::mutex> &lock);
    void followPause(std::unique_lock<std::mutex> &lock);
    void decode(const Item &item, std::vector<float> &out);
    void prepareDecoder(const QByteArray &cookie);
    std::uint64_t takeEverythingBack(); // lock held
    double liveSampleTime() const;      // lock held
    bool onQueueThread() const { return std::this_thread::get_id() == threadId; }

    const StreamFormat format;
    const OutputCallback callback;
    const int outputRate;
    const int outputChannels;
    // Not owned, and set only after construction, since the handle is built from this object. It
    // is what the callback receives as its queue.
    AudioQueue *owner = nullptr;
    std::unique_ptr<AudioOutput> output;
    std::shared_ptr<ListenerThread> listeners;

    // The queue thread's own.
    std::unique_ptr<AudioDecoder> decoder;
    bool decoderFailed = false;
    // What the device was last told. The queue thread compares it with state and calls setPaused()
    // only on a difference, so callers never pause the device themselves.
    bool devicePaused = false;
    std::vector<float> samples;

    mutable std::mutex mutex;
    std::condition_variable wake;     // the queue thread waits on it
    std::condition_variable returned; // an immediate stop waits on it for its buffers
    RunState state = RunState::Stopped;
    bool stopWhenPlayed = false;
    bool disposed = false;
    bool quit = false;             // leave after giving back what is to be given back
    bool quitWhenPlayed = false;   // a deferred disposal
    std::deque<Item> items;
    // Set while the item is decoded and written with the lock released, so that an immediate stop
    // can find its buffer. Null for a flush.
    AudioQueueBuffer *current = nullptr; // the buffer being played
    std::vector<AudioQueueBuffer *> played; // played, not given back yet
    std::vector<AudioQueueBuffer *> toGiveBack;
    bool discardDevice = false;
    std::uint64_t epoch = 0; // moves at every immediate stop: what was being played is void
    // Numbers the immediate stops. givenBackSerial follows it once the buffers of that stop have
    // been through the callback, so a second stop is not released by the end of the first one.
    std::uint64_t stopSerial = 0;
    std::uint64_t givenBackSerial = 0;
    std::unordered_map<const AudioQueueBuffer *, std::unique_ptr<BufferRecord>> buffers;
    QByteArray cookie;
    bool cookieChanged = false;
    std::int64_t timeBase = 0;
    double pausedTime = 0.0;
    std::thread thread;
    std::thread::id threadId;
};

void AudioQueue::Impl::run()
{
    nameThisThread("AudioQueue");
    std::unique_lock lock(mutex);
    // Each round does one thing and then looks at the whole state again, because every step
    // releases the lock and callers may have changed anything meanwhile. The order matters:
    // buffers of a stop come first since a caller may be waiting for them, and quit is looked at
    // only after the played buffers are returned, so that leaving loses none.
    for (;;) {
        if (discardDevice || !toGiveBack.empty()) {
            std::vector<AudioQueueBuffer *> giveBack;
            giveBack.swap(toGiveBack);
            // Cleared before the callback runs, so the callback can fill and enqueue the same
            // buffer again straight away.
            for (AudioQueueBuffer *buffer : giveBack)
                buffers.at(buffer)->enqueued = false;
            const bool discard = std::exchange(discardDevice, false);
            // Taken under the same lock as the buffers, so it covers exactly the stops whose
            // buffers are in this batch. If stop 2 arrives while the callbacks of stop 1 run,
            // givenBackSerial becomes 1 here and stop 2 waits for the next round.
            const std::uint64_t serial = stopSerial;
            lock.unlock();
            if (discard) {
                // Done before the callbacks and before the stop is released, so that nothing of
                // the old sound is left in the device or the decoder when the caller goes on.
                output->discard();
                if (decoder)
                    decoder->reset();
            }
            for (AudioQueueBuffer *buffer : giveBack)
                callback(owner, buffer);
            lock.lock();
            givenBackSerial = serial;
            returned.notify_all();
            continue;
        }
        // With six buffers waiting, the first four go back together and the last two when the list
        // runs empty. A paused or stopped queue holds none back, since no further buffer would
        // come to fill the batch.
        if (!played.empty() && (played.size() >= kGiveBackBatch || items.empty() || state != RunState::Running)) {
            giveBackPlayed(lock);
            continue;
        }
        if (quit)
            break;
        if ((state == RunState::Paused) != devicePaused) {
            followPause(lock);
            continue;
        }
        if (state == RunState::Running && !items.empty()) {
            Item item = std::move(items.front());
            items.pop_front();
            current = item.buffer;
            const std::uint64_t itemEpoch = epoch;
            const bool newCookie = std::exchange(cookieChanged, false);
            const QByteArray itemCookie = cookie;
            lock.unlock();
            // The decoder is made at the first item, so a cookie set after the queue was created
            // is still used. After a failure it is not tried again for every item, only when a new
            // cookie arrives.
            if (newCookie || (!decoder && !decoderFailed))
                prepareDecoder(itemCookie);
            samples.clear();
            decode(item, samples);
            // play() returns with the lock held in both cases. When it gives false, current has
            // been cleared and the buffer listed for return by takeEverythingBack(); adding it to
            // played as well would return it twice.
            if (!play(samples, itemEpoch, lock))
                continue; // stopped at once meanwhile: the stop has taken the buffer
            current = nullptr;
            if (item.buffer)
                played.push_back(item.buffer);
            continue;
        }
        if (state == RunState::Running && items.empty() && (stopWhenPlayed || quitWhenPlayed)) {
            // Draining runs without the lock, so its result counts only if no stop, pause or new
            // item came in between. Otherwise the next round decides afresh: a buffer enqueued
            // during the drain is still played before the queue stops.
            const std::uint64_t drainEpoch = epoch;
            lock.unlock();
            const bool drained = output->drain();
            lock.lock();
            if (!drained || epoch != drainEpoch || !items.empty() || state != RunState::Running)
                continue;
            // Disposal goes before a pending stop. The loop does not break here, so that the next
            // round can still return buffers.
            if (quitWhenPlayed) {
                quit = true;
                continue;
            }
            if (stopWhenPlayed) {
                stopWhenPlayed = false;
                state = RunState::Stopped;
                listeners->post(QueuePropertyIsRunning);
            }
            continue;
        }
        if (quitWhenPlayed && state != RunState::Running) {
            quit = true;
            continue;
        }
        wake.wait(lock);
    }
}

// Returns the whole batch with the lock released, so the callback may call back into the queue. An
// immediate stop that comes meanwhile does not find these buffers in played, but still waits for
// them: this same thread has to finish here before it can serve the stop.
void AudioQueue::Impl::giveBackPlayed(std::unique_lock<std::mutex> &lock)
{
    std::vector<AudioQueueBuffer *> giveBack;
    giveBack.swap(played);
    for (AudioQueueBuffer *buffer : giveBack)
        buffers.at(buffer)->enqueued = false;
    lock.unlock();
    for (AudioQueueBuffer *buffer : giveBack)
        callback(owner, buffer);
    lock.lock();
    if (played.empty()) {
        giveBack.clear();
        played.swap(giveBack); // keeps its capacity: no allocation per batch
    }
}

void AudioQueue::Impl::followPause(std::unique_lock<std::mutex> &lock)
{
    const bool paused = state == RunState::Paused;
    lock.unlock();
    output->setPaused(paused);
    lock.lock();
    // Records the value that was sent, not the present state. If the state changed during the
    // call, the two differ again and the caller's loop follows once more.
    devicePaused = paused;
}

// Hands the samples to the device, waiting while it is full or the queue is paused. Returns with
// the lock held; false when an immediate stop came in between.
bool AudioQueue::Impl::play(const std::vector<float> &frames, std::uint64_t itemEpoch, std::unique_lock<std::mutex> &lock)
{
    // Samples are interleaved: 2048 samples in 2 channels are 1024 frames.
    const std::size_t total = frames.size() / std::size_t(outputChannels);
    std::size_t done = 0;
    lock.lock();
    for (;;) {
        // Checked before the test for the end, so a stop during decoding or during the last write
        // is noticed even when there are no samples left, or none at all.
        if (epoch != itemEpoch)
            return false;
        if ((state == RunState::Paused) != devicePaused) {
            followPause(lock);
            continue;
        }
        if (done == total)
            return true;
        if (state == RunState::Paused) {
            wake.wait(lock);
            continue;
        }
        lock.unlock();
        // An interrupted write may take only a part. If 300 of 1024 stereo frames were taken, the
        // next write starts at sample 600 with 724 frames to go, so a pause neither loses nor
        // repeats sound.
        done += output->write(frames.data() + done * std::size_t(outputChannels), total - done);
        lock.lock();
    }
}

// Replaces the decoder outright, including anything the old one still held. On failure there is no
// decoder, items yield no samples, and their buffers go back without being heard.
void AudioQueue::Impl::prepareDecoder(const QByteArray &cookieBytes)
{
    QString error;
    decoder = AudioDecoder::forStream(format, cookieBytes, outputRate, outputChannels, &error);
    decoderFailed = !decoder;
    if (!decoder)
        logLine(QStringLiteral("AudioQueue: cannot decode the stream: %1").arg(error));
}

void AudioQueue::Impl::decode(const Item &item, std::vector<float> &out)
{
    if (!decoder)
        return;
    // A flush has the decoder give out what it still holds.
    if (!item.buffer) {
        decoder->drain(out);
        return;
    }
    const auto *data = static_cast<const std::uint8_t *>(item.buffer->audioData);
    // Without packet descriptions the bytes go to the decoder as one run. With them, each packet
    // is cut out by its offset, which enqueueBuffer() has checked against the byte size.
    if (item.descriptions.empty()) {
        decoder->decodeBytes(data, item.byteSize, out);
        return;
    }
    for (const PacketDescription &packet : item.descriptions)
        decoder->decodePacket(data + packet.startOffset, packet.dataByteSize, out);
}

// Voids everything queued and returns the serial to wait for. Buffers are listed oldest first:
// played, then the one being played, then those waiting. Flush entries have no buffer and simply
// vanish. discardDevice is set even when there is nothing to return, so that the thread still
// makes a round and moves givenBackSerial on.
std::uint64_t AudioQueue::Impl::takeEverythingBack()
{
    ++epoch;
    toGiveBack.insert(toGiveBack.end(), played.begin(), played.end());
    played.clear();
    if (current)
        toGiveBack.push_back(std::exchange(current, nullptr));
    for (const Item &item : items)
        if (item.buffer)
            toGiveBack.push_back(item.buffer);
    items.clear();
    discardDevice = true;
    stopWhenPlayed = false;
    wake.notify_all();
    return ++stopSerial;
}

// Frames played since the last start from the stopped state, at the output rate. With timeBase
// 48000 and 72000 frames played the result is 24000; it is never below 0.
double AudioQueue::Impl::liveSampleTime() const
{
    return double(std::max<std::int64_t>(0, output->playedFrames() - timeBase));
}

AudioQueue::AudioQueue(std::shared_ptr<Impl> impl)
    : d(std::move(impl))
{
}

OSStatus AudioQueue::newOutput(const StreamFormat &format, OutputCallback callback, std::unique_ptr<AudioQueue> &out)
{
    if (!callback)
        return StatusQueueInvalidParameter;
    if (!AudioDecoder::canDecode(format))
        return StatusUnsupportedDataFormat;
    auto impl = std::make_shared<Impl>(format, std::move(callback));
    impl->output = AudioOutput::open(impl->outputRate, impl->outputChannels);
    std::unique_ptr<AudioQueue> queue(new AudioQueue(impl));
    impl->owner = queue.get();
    impl->listeners = std::make_shared<ListenerThread>(queue.get());
    impl->listeners->start();
    {
        // The new thread locks this mutex first of all, so it cannot reach a callback before
        // threadId is set. onQueueThread() relies on that.
        std::lock_guard lock(impl->mutex);
        impl->thread = std::thread([self = impl] { self->run(); });
        impl->threadId = impl->thread.get_id();
    }
    out = std::move(queue);
    return NoErr;
}

// After a deferred disposal the call to dispose() changes nothing, and the join waits until the
// rest has been played. On the queue thread itself there is no join; the thread's own reference
// keeps the shared state alive until it leaves.
AudioQueue::~AudioQueue()
{
    dispose(true);
    std::unique_lock lock(d->mutex);
    if (d->thread.joinable() && !d->onQueueThread()) {
        lock.unlock();
        d->thread.join(); // a deferred disposal plays out first
    }
}

OSStatus AudioQueue::addPropertyListener(FourCC propertyID, PropertyListener listener)
{
    if (propertyID != QueuePropertyIsRunning)
        return StatusUnsupportedProperty;
    if (!listener)
        return StatusQueueInvalidParameter;
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    d->listeners->add(propertyID, std::move(listener));
    return NoErr;
}

OSStatus AudioQueue::allocateBuffer(std::uint32_t capacity, AudioQueueBuffer **out)
{
    if (!out || capacity == 0)
        return StatusQueueInvalidParameter;
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    auto record = std::make_unique<BufferRecord>(capacity);
    *out = &record->buffer;
    // The key is computed before the map takes over the record, as std::move alone moves nothing.
    // The record lives on the heap, so the pointer given to the caller stays valid as the map
    // grows.
    d->buffers.emplace(&record->buffer, std::move(record));
    return NoErr;
}

OSStatus AudioQueue::setProperty(FourCC propertyID, const void *data, std::uint32_t size)
{
    if (propertyID != QueuePropertyMagicCookie)
        return StatusUnsupportedProperty;
    if (!data && size > 0)
        return StatusQueueInvalidParameter;
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    // Size 0 clears the cookie. The change applies from the next item the queue thread takes,
    // including buffers that were enqueued before this call.
    d->cookie = QByteArray(static_cast<const char *>(data), qsizetype(size));
    d->cookieChanged = true;
    return NoErr;
}

OSStatus AudioQueue::getProperty(FourCC propertyID, void *data, std::uint32_t &size) const
{
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    QByteArray value;
    if (propertyID == QueuePropertyIsRunning) {
        // A paused queue counts as running.
        const std::uint32_t running = d->state == RunState::Stopped ? 0 : 1;
        value = QByteArray(reinterpret_cast<const char *>(&running), sizeof running);
    } else if (propertyID == QueuePropertyMagicCookie) {
        value = d->cookie;
    } else {
        return StatusUnsupportedProperty;
    }
    // With null data only the needed size is reported. A buffer that is too small gets an error
    // and leaves size as it was.
    if (data) {
        if (size < std::uint32_t(value.size()))
            return StatusBadPropertySize;
        std::memcpy(data, value.constData(), std::size_t(value.size()));
    }
    size = std::uint32_t(value.size());
    return NoErr;
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBuffer *buffer, std::uint32_t packetCount, const PacketDescription *descriptions)
{
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    // The pointer is looked up before it is followed, so one that this queue did not allocate is
    // refused without being read.
    const auto found = d->buffers.find(buffer);
    if (found == d->buffers.end())
        return StatusQueueInvalidBuffer;
    BufferRecord &record = *found->second;
    if (record.enqueued)
        return StatusQueueBufferInQueue;
    const std::uint32_t byteSize = buffer->audioDataByteSize;
    if (byteSize == 0)
        return StatusQueueBufferEmpty;
    if (byteSize > buffer->audioDataBytesCapacity)
        return StatusQueueInvalidParameter;
    Item item{buffer, byteSize, {}};
    if (descriptions && packetCount > 0) {
        item.descriptions.assign(descriptions, descriptions + packetCount);
        // The sum is made in 64 bits so that it cannot wrap at 32. With 1000 bytes in the buffer,
        // a packet at 900 of 200 bytes ends at 1100 and is refused. As enqueued is not yet set,
        // the refused buffer stays with its owner.
        for (const PacketDescription &packet : item.descriptions)
            if (packet.startOffset < 0 || std::uint64_t(packet.startOffset) + packet.dataByteSize > byteSize)
                return StatusQueueInvalidParameter;
    }
    record.enqueued = true;
    d->items.push_back(std::move(item));
    d->wake.notify_all();
    return NoErr;
}

OSStatus AudioQueue::start()
{
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    // Only a start from the stopped state sets the clock to zero and tells the listeners; resuming
    // from a pause does neither. In both cases a pending stop at the end of the queue is called
    // off.
    if (d->state == RunState::Stopped) {
        d->timeBase = d->output->playedFrames();
        d->state = RunState::Running;
        d->listeners->post(QueuePropertyIsRunning);
    } else {
        d->state = RunState::Running;
    }
    d->stopWhenPlayed = false;
    d->wake.notify_all();
    return NoErr;
}

OSStatus AudioQueue::pause()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->disposed)
            return StatusQueueDisposalPending;
        if (d->state != RunState::Running)
            return NoErr;
        // Frozen now, because the device is paused a little later by the queue thread and its
        // count may still move until then.
        d->pausedTime = d->liveSampleTime();
        d->state = RunState::Paused;
        d->wake.notify_all();
    }
    d->output->interrupt(); // a write waiting for room returns, and the device is paused
    return NoErr;
}

OSStatus AudioQueue::stop(bool immediate)
{
    std::unique_lock lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    if (!immediate) {
        if (d->state == RunState::Stopped)
            return NoErr;
        // A paused queue is set going again, since the rest could otherwise never play out and the
        // stop would never come.
        d->state = RunState::Running;
        d->stopWhenPlayed = true;
        d->wake.notify_all();
        return NoErr;
    }
    const bool wasRunning = d->state != RunState::Stopped;
    d->state = RunState::Stopped;
    const std::uint64_t serial = d->takeEverythingBack();
    if (wasRunning)
        d->listeners->post(QueuePropertyIsRunning);
    lock.unlock();
    // Called after the epoch has moved, so a write that returns early finds itself void instead of
    // carrying on.
    d->output->interrupt();
    // From within the callback there is nothing to wait for: this thread returns the buffers
    // itself once the callback is over.
    if (d->onQueueThread())
        return NoErr;
    lock.lock();
    // When this ends, the buffers held at the stop have been through the callback, which needs the
    // mutex free if it calls the queue. wait() releases it meanwhile.
    d->returned.wait(lock, [&] { return d->givenBackSerial >= serial; });
    return NoErr;
}

OSStatus AudioQueue::flush()
{
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    d->items.push_back(Item{});
    d->wake.notify_all();
    return NoErr;
}

OSStatus AudioQueue::dispose(bool immediate)
{
    std::unique_lock lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    d->disposed = true;
    // A stopped queue would never play its remaining items, so even a deferred disposal is carried
    // out at once then.
    if (immediate || d->state == RunState::Stopped) {
        d->state = RunState::Stopped;
        d->takeEverythingBack();
        d->quit = true;
    } else {
        d->state = RunState::Running;
        d->quitWhenPlayed = true;
        d->wake.notify_all();
    }
    const bool quitNow = d->quit;
    const bool onQueueThread = d->onQueueThread();
    lock.unlock();
    d->listeners->close();
    if (!quitNow)
        return NoErr; // the destructor waits for the rest to play
    d->output->interrupt();
    if (onQueueThread) {
        d->thread.detach(); // it leaves once the callback that called us returns
        return NoErr;
    }
    d->thread.join();
    lock.lock();
    // The queue thread has ended by now, so nothing reads these buffers any more. The caller's
    // pointers to them become invalid here.
    d->buffers.clear(); // the device stays until the handle goes: a racing pause() may still touch it
    return NoErr;
}

OSStatus AudioQueue::setParameter(std::uint32_t parameter, float value)
{
    if (parameter != QueueParamVolume)
        return StatusQueueInvalidParameter;
    // NaN is refused; no range is checked here.
    if (std::isnan(value))
        return StatusQueueInvalidParameter;
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    d->output->setVolume(value);
    return NoErr;
}

OSStatus AudioQueue::getParameter(std::uint32_t parameter, float &value) const
{
    if (parameter != QueueParamVolume)
        return StatusQueueInvalidParameter;
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    value = d->output->volume();
    return NoErr;
}

OSStatus AudioQueue::getCurrentTime(double &sampleTime) const
{
    std::lock_guard lock(d->mutex);
    if (d->disposed)
        return StatusQueueDisposalPending;
    // A stopped queue has no time: the caller gets an error and sampleTime stays as it was.
    switch (d->state) {
    case RunState::Stopped:
        return StatusQueueStopped;
    case RunState::Paused:
        sampleTime = d->pausedTime;
        return NoErr;
    case RunState::Running:
        sampleTime = d->liveSampleTime();
        return NoErr;
    }
    return StatusQueueStopped;
}

const StreamFormat &AudioQueue::format() const
{
    return d->format;
}

} // namespace tunelo::audio
