#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunelo::test {

// Small audio files for the parser and decoder tests, made on first use by the ffmpeg program
// from a 440 Hz sine (three seconds) into a temporary folder that lasts as long as the process.
//
// Names: cbr.mp3 (128 kb/s stereo, ID3v2 tag longer than 127 bytes, Info frame), cbr48.mp3
// (48 kHz, constant 384-byte frames, no Info frame), vbr.mp3 (Xing frame with a table of
// contents), mpeg2.mp3 (MPEG-2 layer III, 22.05 kHz), layer2.mp2, adts.aac, pcm16.wav,
// pcm24.wav (WAVE_FORMAT_EXTENSIBLE), u8.wav, float.wav, pcm.aiff, sowt.aifc, float.aifc,
// pcm.caf (little-endian), alac.caf and aac.caf (packet table before the audio data), aac.m4a and
// alac.m4a ('moov' first), slow.m4a ('mdat' first), alac-pakt-last.caf (as ffmpeg writes it: the
// packet table after the audio data).
QStringList streamableAudioFixtures();

// The bytes of a fixture, or nothing with the reason in `error` (ffmpeg missing or failing).
std::optional<QByteArray> audioFixture(const QString &name, QString *error = nullptr);
// Its path in the temporary folder (made first if need be); empty on failure.
QString audioFixturePath(const QString &name, QString *error = nullptr);

// MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each): bare headers followed by
// `fill`, cut at `size`. The stream parser takes them for audio at once, and with no tag and no
// Info frame nothing in them tells the file's length. Made in memory, without ffmpeg.
QByteArray bareMpegFrames(qint64 size, char fill = '\x11');

// CAF with AAC, built from an ADTS stream: 'desc', a 'kuki' holding an ES descriptor with the
// given AAC configuration (by default the one the first ADTS header implies), 'pakt', 'data'.
QByteArray cafFromAdts(const QByteArray &adts, const QByteArray &decoderConfig = QByteArray());

// The same CAF file with the chunk `moved` placed right before the chunk `before`.
QByteArray moveCafChunk(const QByteArray &caf, const char *moved, const char *before);

} // namespace tunelo::test
