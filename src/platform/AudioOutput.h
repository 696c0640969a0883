#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tunelo::audio {

// The sound device, fed with interleaved 32-bit float frames at a rate and channel count fixed
// when it opens. One thread feeds it (write, drain, discard, setPaused); any thread may interrupt
// that thread's wait, read the played position and set the volume.
//
// Backends:
// - PulseAudio (PipeWire's pulse server too), whenever a server answers;
// - a WAV file, when TUNELO_AUDIO_OUTPUT is "wav:/path/file.wav" or the user default
//   "AudioOutputFile" names a file: frames are written as fast as they come, and count as played
//   once written, so that tests run at the speed of decoding;
// - a null device that consumes frames in real time when no server answers (or
//   TUNELO_AUDIO_OUTPUT is "null"), so that progress and the end of a song behave as with a
//   sound card;
// - a discarding device, when TUNELO_AUDIO_OUTPUT is "discard": frames count as played the
//   moment they are written and go nowhere, so that a measurement of the decoding pipeline
//   sees neither a device's pace nor a file's writes.
class AudioOutput {
public:
    enum class Backend { PulseAudio, WavFile, Null, Discard };

    // The backend chosen as above; never fails, since the null device is always there. The first
    // choice, and every later one that differs from the one before, is logged.
    static std::unique_ptr<AudioOutput> open(int sampleRate, int channels);

    // A backend of one kind; null with `error` set when it cannot be opened.
    static std::unique_ptr<AudioOutput> openPulseAudio(int sampleRate, int channels, QString *error = nullptr);
    static std::unique_ptr<AudioOutput> openWavFile(const QString &path, int sampleRate, int channels,
                                                    QString *error = nullptr);
    static std::unique_ptr<AudioOutput> openNull(int sampleRate, int channels);
    static std::unique_ptr<AudioOutput> openDiscard(int sampleRate, int channels);

    // Whether a PulseAudio server answers now (without starting one).
    static bool pulseAudioServerAnswers();

    virtual ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    virtual Backend backend() const = 0;
    QString backendName() const;
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }

    // Hands `frameCount` frames to the device, scaled by the volume, waiting while the device is
    // full. Answers how many frames it took: all of them, unless interrupt() cut the wait short.
    std::size_t write(const float *frames, std::size_t frameCount);
    // Waits until every frame written has been played; false when interrupted.
    virtual bool drain() = 0;
    // Drops what was written and not played yet; the played position stays where it is.
    virtual void discard() = 0;
    // A paused device plays nothing and keeps what it holds; its played position stands still.
    virtual void setPaused(bool paused) = 0;

    // Ends the wait of a write() or drain() in progress; when none is waiting, the next one
    // returns at once. Any thread.
    virtual void interrupt() = 0;
    // Frames played (heard, as far as the device tells) since the output opened; never goes
    // back. Any thread.
    virtual std::int64_t playedFrames() const = 0;

    // 0 to 1. Any thread. A device that has a volume of its own (the sound server's, for its
    // stream) takes it there and is heard at once, however much it holds; the others scale the
    // samples as they are written.
    void setVolume(float volume);
    float volume() const { return m_volume.load(std::memory_order_relaxed); }

protected:
    AudioOutput(int sampleRate, int channels);
    // Like write(), on samples that carry the volume unless appliesVolume().
    virtual std::size_t writeFrames(const float *frames, std::size_t frameCount) = 0;
    // True for a device that applies the volume itself, in volumeChanged().
    virtual bool appliesVolume() const { return false; }
    virtual void volumeChanged(float volume) { (void)volume; }

private:
    const int m_sampleRate;
    const int m_channels;
    std::atomic<float> m_volume{1.0f};
    std::vector<float> m_scaled; // used by the feeding thread only
};

QString backendName(AudioOutput::Backend backend);

} // namespace tunelo::audio
