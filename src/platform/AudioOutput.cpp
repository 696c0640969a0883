/*
 * Holds what the backends share: choosing one, naming it and applying the volume. A new output
 * comes from the environment variable first, then the user default, then PulseAudio, and the null
 * device takes over when the WAV file or the server cannot be opened. Samples then pass through
 * write(), which scales them only for a device without a volume of its own, and on to the
 * backend's writeFrames().
 */
#include "AudioOutput.h"

#include "Log.h"
#include "UserDefaults.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdlib>

namespace tunelo::audio {

namespace {

const QString OutputFileDefault = QStringLiteral("AudioOutputFile");

// One line per change of backend: a session that plays a hundred songs says once where they go,
// and again only when that changes (a server that came or went).
void logChoice(const QString &line)
{
    // One lock covers the comparison, the update and the logging, so threads opening outputs
    // together cannot log the same line twice in a row.
    static QMutex mutex;
    static QString last;
    QMutexLocker locker(&mutex);
    if (line == last)
        return;
    last = line;
    logLine(line);
}

} // namespace

QString backendName(AudioOutput::Backend backend)
{
    switch (backend) {
    case AudioOutput::Backend::PulseAudio:
        return QStringLiteral("PulseAudio");
    case AudioOutput::Backend::WavFile:
        return QStringLiteral("WAV file");
    case AudioOutput::Backend::Null:
        return QStringLiteral("null");
    case AudioOutput::Backend::Discard:
        return QStringLiteral("discard");
    }
    return {};
}

AudioOutput::AudioOutput(int sampleRate, int channels)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
{
}

AudioOutput::~AudioOutput() = default;

QString AudioOutput::backendName() const
{
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    return audio::backendName(backend());
}

void AudioOutput::setVolume(float volume)
{
    const float clamped = std::clamp(volume, 0.0f, 1.0f);
    // Stored before the device is told, so volume() already gives the new value inside
    // volumeChanged().
    m_volume.store(clamped, std::memory_order_relaxed);
    if (appliesVolume())
        volumeChanged(clamped);
}

std::size_t AudioOutput::write(const float *frames, std::size_t frameCount)
{
    // Read once, so that a change from another thread takes effect between calls and one block has
    // a single gain.
    const float gain = volume();
    if (gain == 1.0f || frameCount == 0 || appliesVolume())
        return writeFrames(frames, frameCount);
    // The buffer counts samples, not frames: 512 stereo frames need 1024 floats.
    const std::size_t samples = frameCount * std::size_t(m_channels);
    m_scaled.resize(samples);
    for (std::size_t i = 0; i < samples; ++i)
        m_scaled[i] = frames[i] * gain;
    return writeFrames(m_scaled.data(), frameCount);
}

std::unique_ptr<AudioOutput> AudioOutput::open(int sampleRate, int channels)
{
    const QByteArray choice = qgetenv("TUNELO_AUDIO_OUTPUT").trimmed();
    QString wavPath;
    bool pulseOnly = false;
    if (choice.startsWith("wav:")) {
        wavPath = QString::fromLocal8Bit(choice.mid(4));
    } else if (choice == "null") {
        logChoice(QStringLiteral("Audio output: null (TUNELO_AUDIO_OUTPUT)"));
        return openNull(sampleRate, channels);
    } else if (choice == "discard") {
        logChoice(QStringLiteral("Audio output: discard (TUNELO_AUDIO_OUTPUT)"));
        return openDiscard(sampleRate, channels);
    } else if (choice == "pulse") {
        // Skips the user default below, but still ends at the null device if no server answers.
        pulseOnly = true;
    } else if (!choice.isEmpty()) {
        logChoice(QStringLiteral("Audio output: TUNELO_AUDIO_OUTPUT \"%1\" not understood (wav:PATH, null, discard or pulse)")
                      .arg(QString::fromLocal8Bit(choice)));
    }
    // A bare "wav:" leaves the path empty and so falls back to the user default too.
    if (wavPath.isEmpty() && !pulseOnly)
        wavPath = UserDefaults::standard().pathForKey(OutputFileDefault);

    QString error;
    if (!wavPath.isEmpty()) {
        if (auto output = openWavFile(wavPath, sampleRate, channels, &error)) {
            logChoice(QStringLiteral("Audio output: WAV file %1").arg(wavPath));
            return output;
        }
        logChoice(QStringLiteral("Audio output: null (the WAV file cannot be written: %1)").arg(error));
        return openNull(sampleRate, channels);
    }
    if (auto output = openPulseAudio(sampleRate, channels, &error)) {
        logChoice(QStringLiteral("Audio output: PulseAudio"));
        return output;
    }
    logChoice(QStringLiteral("Audio output: null (no PulseAudio server: %1)").arg(error));
    return openNull(sampleRate, channels);
}

} // namespace tunelo::audio
