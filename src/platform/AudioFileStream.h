#pragma once

#include "AudioTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tunelo::audio {

namespace detail {
class ParserCore;
}

// A push parser for audio files that arrive a few bytes at a time, as a streamer downloads them:
// it finds the format in the bytes, announces the stream's properties, then hands over audio
// packets. Everything happens synchronously on the thread that calls parseBytes(); only what a
// partial frame, header or chunk needs is kept between calls, never the file.
//
// Formats: MPEG audio layers I-III (MPEG-1, 2 and 2.5) with ID3v2/ID3v1 tags and a Xing, Info or
// VBRI frame; AAC in ADTS; WAVE (RIFF and RF64, PCM and float, extensible); AIFF and AIFC
// (big-endian, 'sowt', float); CAF (linear PCM, and packetised formats such as AAC and Apple
// Lossless with a packet table before the audio); MPEG-4 / M4A with AAC or Apple Lossless whose
// 'moov' box comes before the audio ('mdat' first gives StatusNotOptimized: it cannot stream).
//
// Packets: MPEG frames whole (headers included, the Xing/Info/VBRI frame left out); AAC as raw
// frames (ADTS headers removed) with the AAC decoder configuration (MPEG-4 audio config) as magic cookie; Apple Lossless with
// the 36-byte 'alac' atom as cookie; linear PCM as whole frames in the file's byte order, without
// packet descriptions. See AudioTypes.h for the conventions the output queue relies on.
class AudioFileStream {
public:
    // ioFlags comes in as 0; the listener may read any property from inside the call.
    using PropertyListener = std::function<void(AudioFileStream &stream, FourCC propertyID, std::uint32_t &ioFlags)>;
    // Descriptions (null for constant-size packets) give each packet's start within `bytes`.
    // The bytes are valid only during the call.
    using PacketsCallback = std::function<void(std::uint32_t numberBytes, std::uint32_t numberPackets,
                                               const void *bytes, const PacketDescription *descriptionsOrNull)>;

    // The file-type hint (FileTypeMP3, FileTypeWAVE, ...) is advisory: it may be 0 or wrong, and
    // the format is always taken from the bytes. Fails (StatusIllegalOperation) only without
    // callbacks.
    static OSStatus open(PropertyListener listener, PacketsCallback packets, FourCC fileTypeHint,
                         std::unique_ptr<AudioFileStream> &out);

    ~AudioFileStream();
    AudioFileStream(const AudioFileStream &) = delete;
    AudioFileStream &operator=(const AudioFileStream &) = delete;

    // Parses the next bytes of the file, calling the listener and the packets callback before it
    // returns. Properties come first, 'redy' right before the first packets.
    //
    // discontinuity: these bytes do not follow the previous ones. Right after seek() gave an
    // exact offset, they are taken to start there. Otherwise MPEG audio and ADTS look for the
    // next frame whose header a following header confirms; the containers cannot tell where such
    // bytes lie and hand over no more packets. The flag is ignored while no packet has come out
    // since the start or the last seek (a caller may keep it set until it sees packets).
    //
    // A failure (StatusUnsupportedFileType, StatusUnsupportedDataFormat, StatusInvalidFile,
    // StatusNotOptimized) sticks: later calls return it again. Bytes it cannot use yet (a
    // truncated file) are no failure: it waits for more.
    OSStatus parseBytes(std::uint32_t byteCount, const void *bytes, bool discontinuity);

    // Size and writability (never writable) of a property's value. A value not known yet gives
    // StatusDataUnavailable; one that this stream will never have (the byte count of an ADTS
    // stream, a cookie for MP3) gives StatusValueUnknown; an unknown id StatusUnsupportedProperty.
    //   'redy' uint32 (0 or 1)  'ffmt' uint32  'dfmt' StreamFormat  'flst' FormatListItem[]
    //   'mgic' bytes  'doff' int64  'bcnt' uint64  'pcnt' uint64  'pkub' 'psze' 'brat' uint32
    // 'psze' is the largest a packet of the stream can be; 'pkub' is the size its packets fit,
    // the same for every format but ADTS, whose frames say nothing of the later ones: there it
    // is taken from the first frames, and a louder passage may bring larger packets (up to 'psze').
    OSStatus getPropertyInfo(FourCC propertyID, std::uint32_t *outSize, bool *outWritable) const;
    // Copies the value; ioSize must be at least its size (else StatusBadPropertySize) and becomes
    // the size copied.
    OSStatus getProperty(FourCC propertyID, std::uint32_t &ioSize, void *outData) const;

    // The byte offset of a packet from the start of the audio data (the data offset).
    // Exact (outIsEstimate false) for linear PCM, MPEG-4 and CAF packet tables, and for MPEG
    // audio whose frames have all had one size. An estimate otherwise: from the Xing table of
    // contents (1% steps of 1/256 of the bytes: too coarse to call exact), or from the average
    // packet size. StatusInvalidPacketOffset for a packet outside the stream,
    // StatusDataUnavailable before the format is known.
    OSStatus seek(std::int64_t packetIndex, std::int64_t &outByteOffset, bool &outIsEstimate);

    // Ends the parser; later calls give StatusIllegalOperation.
    OSStatus close();

    // Typed views of the properties (empty while unknown).
    bool isReadyToProducePackets() const;
    std::optional<FourCC> fileFormat() const;
    std::optional<StreamFormat> dataFormat() const;
    std::vector<FormatListItem> formatList() const;
    std::optional<std::vector<std::uint8_t>> magicCookie() const;
    std::optional<std::int64_t> dataOffset() const;
    std::optional<std::uint64_t> audioDataByteCount() const;
    std::optional<std::uint64_t> audioDataPacketCount() const;
    std::optional<std::uint32_t> packetSizeUpperBound() const;
    std::optional<std::uint32_t> maximumPacketSize() const;
    std::optional<std::uint32_t> bitRate() const;

private:
    AudioFileStream(PropertyListener listener, PacketsCallback packets);

    std::unique_ptr<detail::ParserCore> m_core;
};

} // namespace tunelo::audio
