#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

// The vocabulary shared by the audio file stream parser and the audio output queue: stream
// formats, packet descriptions, property and format codes, and status codes. Codes are the
// four-character codes of the classic audio toolkits, so that the streamer's logic reads as it was
// written against them.
namespace tunelo::audio {

using OSStatus = std::int32_t;
using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&code)[5])
{
    return (FourCC(std::uint8_t(code[0])) << 24) | (FourCC(std::uint8_t(code[1])) << 16)
        | (FourCC(std::uint8_t(code[2])) << 8) | FourCC(std::uint8_t(code[3]));
}

constexpr OSStatus NoErr = 0;

// Format ids.
constexpr FourCC FormatLinearPCM = fourCC("lpcm");
constexpr FourCC FormatMPEGLayer1 = fourCC(".mp1");
constexpr FourCC FormatMPEGLayer2 = fourCC(".mp2");
constexpr FourCC FormatMPEGLayer3 = fourCC(".mp3");
constexpr FourCC FormatMPEG4AAC = fourCC("aac ");
constexpr FourCC FormatMPEG4AAC_HE = fourCC("aach");
constexpr FourCC FormatMPEG4AAC_HE_V2 = fourCC("aacp");
constexpr FourCC FormatAppleLossless = fourCC("alac");

// Linear PCM format flags.
constexpr std::uint32_t FormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t FormatFlagIsBigEndian = 1u << 1;
constexpr std::uint32_t FormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t FormatFlagIsPacked = 1u << 3;

// File-type hints.
constexpr FourCC FileTypeMP3 = fourCC("MPG3");
constexpr FourCC FileTypeMP2 = fourCC("MPG2");
constexpr FourCC FileTypeMP1 = fourCC("MPG1");
constexpr FourCC FileTypeAAC_ADTS = fourCC("adts");
constexpr FourCC FileTypeWAVE = fourCC("WAVE");
constexpr FourCC FileTypeAIFF = fourCC("AIFF");
constexpr FourCC FileTypeAIFC = fourCC("AIFC");
constexpr FourCC FileTypeCAF = fourCC("caff");
constexpr FourCC FileTypeMPEG4 = fourCC("mp4f");
constexpr FourCC FileTypeM4A = fourCC("m4af");

// Parser properties.
constexpr FourCC PropertyReadyToProducePackets = fourCC("redy");
constexpr FourCC PropertyDataOffset = fourCC("doff");
constexpr FourCC PropertyAudioDataByteCount = fourCC("bcnt");
constexpr FourCC PropertyAudioDataPacketCount = fourCC("pcnt");
constexpr FourCC PropertyDataFormat = fourCC("dfmt");
constexpr FourCC PropertyFormatList = fourCC("flst");
constexpr FourCC PropertyPacketSizeUpperBound = fourCC("pkub");
constexpr FourCC PropertyMaximumPacketSize = fourCC("psze");
constexpr FourCC PropertyMagicCookieData = fourCC("mgic");
constexpr FourCC PropertyBitRate = fourCC("brat");

// Queue properties and parameters.
constexpr FourCC QueuePropertyIsRunning = fourCC("aqrn");
constexpr FourCC QueuePropertyMagicCookie = fourCC("aqmc");
constexpr std::uint32_t QueueParamVolume = 1;

// Statuses.
constexpr OSStatus StatusUnsupportedFileType = OSStatus(fourCC("typ?"));
constexpr OSStatus StatusUnsupportedDataFormat = OSStatus(fourCC("fmt?"));
constexpr OSStatus StatusUnsupportedProperty = OSStatus(fourCC("pty?"));
constexpr OSStatus StatusBadPropertySize = OSStatus(fourCC("!siz"));
constexpr OSStatus StatusInvalidPacketOffset = OSStatus(fourCC("pck?"));
constexpr OSStatus StatusInvalidFile = OSStatus(fourCC("dta?"));
constexpr OSStatus StatusValueUnknown = OSStatus(fourCC("unk?"));
constexpr OSStatus StatusDataUnavailable = OSStatus(fourCC("more"));
constexpr OSStatus StatusIllegalOperation = OSStatus(fourCC("nope"));
constexpr OSStatus StatusNotOptimized = OSStatus(fourCC("optm")); // moov after mdat: cannot stream
constexpr OSStatus StatusQueueInvalidBuffer = -66687;
constexpr OSStatus StatusQueueBufferEmpty = -66686;
constexpr OSStatus StatusQueueDisposalPending = -66678;
constexpr OSStatus StatusQueueInvalidParameter = -66675;
constexpr OSStatus StatusQueueCannotStart = -66681;
constexpr OSStatus StatusQueueStopped = OSStatus(fourCC("stop")); // 1937010544

// A stream's format, as a parser announces it and a queue is made for.
struct StreamFormat {
    double sampleRate = 0.0;
    FourCC formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;  // 0 for variable-size packets
    std::uint32_t framesPerPacket = 0; // 0 when it varies
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool operator==(const StreamFormat &) const = default;
};

// One item of a format list: a format and its channel layout tag.
struct FormatListItem {
    StreamFormat format;
    std::uint32_t channelLayoutTag = 0;
};

// Where one variable-size packet lies in a block of bytes.
struct PacketDescription {
    std::int64_t startOffset = 0;
    std::uint32_t variableFramesInPacket = 0;
    std::uint32_t dataByteSize = 0;

    bool operator==(const PacketDescription &) const = default;
};

} // namespace tunelo::audio

// How the parser and the queue agree on a magic cookie (the decoder's set-up bytes):
// - AAC (from MP4 or ADTS): the raw AudioSpecificConfig (for ADTS, made from the first header;
//   the parser hands over raw AAC frames without their ADTS headers);
// - Apple Lossless: the 'alac' atom as it stands in the file: 36 bytes (size, 'alac', version
//   and flags, then the 24-byte configuration);
// - MPEG audio and linear PCM: none. MPEG packets are whole frames, headers included; PCM packets
//   are the file's samples in the file's byte order, as the format flags describe.

namespace tunelo::audio {

// Queue statuses added with the output queue.
constexpr OSStatus StatusQueueBufferInQueue = -66679; // enqueued again before it was given back

} // namespace tunelo::audio

namespace tunelo::audio {

// The file format the parser found in the bytes (one of the file-type codes above), uint32.
constexpr FourCC PropertyFileFormat = fourCC("ffmt");

// Channel layout tags of format list items: the layout's code in the upper 16 bits and the
// channel count in the lower 16; an unknown layout is ChannelLayoutTagUnknown | channels.
constexpr std::uint32_t ChannelLayoutTagMono = (100u << 16) | 1u;
constexpr std::uint32_t ChannelLayoutTagStereo = (101u << 16) | 2u;
constexpr std::uint32_t ChannelLayoutTagUnknown = 0xFFFF0000u;

// Apple Lossless format flags: the bit depth of the source samples.
constexpr std::uint32_t AppleLosslessFormatFlag16BitSourceData = 1;
constexpr std::uint32_t AppleLosslessFormatFlag20BitSourceData = 2;
constexpr std::uint32_t AppleLosslessFormatFlag24BitSourceData = 3;
constexpr std::uint32_t AppleLosslessFormatFlag32BitSourceData = 4;

} // namespace tunelo::audio

// How the parser describes formats beyond the fields' plain meaning:
// - AAC formats ('aac ', 'aach', 'aacp') carry the MPEG-4 audio object type in formatFlags
//   (2 for AAC LC, 5 with SBR, 29 with parametric stereo); a format list for HE-AAC names the
//   richest format first: ['aacp',] 'aach' (at the output rate, 2048 frames per packet), then
//   'aac ' (the core rate, 1024 frames per packet). The data format is the plain 'aac ' one.
// - Linear PCM: formatFlags as above; 8-bit WAVE samples are unsigned (no signed flag), all
//   other integer samples signed; bitsPerChannel is the container size (a 20-bit sample in a
//   24-bit container says 24). Each packet is one frame, so the packet size upper bound and the
//   maximum packet size are bytesPerFrame.
