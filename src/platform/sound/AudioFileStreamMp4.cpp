// MPEG-4 files (M4A, MP4) with AAC or Apple Lossless, streamable when their 'moov' box comes
// before the audio: the sample table then says where every packet lies, and the bytes between
// packets (box headers, other tracks) are passed over.

#include "AudioFileStreamInternal.h"
#include "Log.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tunelo::audio::detail {

namespace {

// Parsing runs in two phases: turn() walks top-level boxes until it holds a whole 'moov', then
// treats the rest of the stream as sample data. movie() picks the first playable audio track,
// sampleTable() turns its boxes into m_table, and announce() fills in the properties. From then on
// samples() compares the stream offset with the cursor m_order, m_inChunk and m_chunkBytes to
// decide whether to pass bytes over or hand over a packet. seek() computes a place from the same
// table, and jumpTo() must then move the cursor there before bytes from that place arrive.
struct BoxView {
    FourCC type = 0;
    const std::uint8_t *start = nullptr; // the header
    std::size_t size = 0;                // header included
    const std::uint8_t *payload = nullptr;
    std::size_t payloadSize = 0;
};

// Calls f for each box in [p, p + n); false when a box does not fit. Bytes too few for a header
// at the end are let be, as players do.
template<typename F>
bool forEachBox(const std::uint8_t *p, std::size_t n, F &&f)
{
    std::size_t at = 0;
    // at never passes n, because a box larger than n - at is refused, so this unsigned subtraction
    // cannot wrap.
    while (n - at >= 8) {
        std::uint64_t size = be32(p + at);
        std::size_t header = 8;
        // A 32-bit size of 1 means that a 64-bit size follows the type, and 0 means that the box
        // runs to the end of the range: with 20 bytes left, it is a box of 20 bytes.
        if (size == 1) {
            if (n - at < 16)
                return false;
            size = be64(p + at + 8);
            header = 16;
        } else if (size == 0) {
            size = n - at;
        }
        // A size below its own header would make payloadSize wrap and could stop the walk from
        // advancing.
        if (size < header || size > n - at)
            return false;
        BoxView box{FourCC(be32(p + at + 4)), p + at, std::size_t(size), p + at + header, std::size_t(size) - header};
        // A callback that returns false ends the walk early, which still counts as success.
        if (!f(box))
            return true;
        at += std::size_t(size);
    }
    return true;
}

// Gives the first box of the type at this level, without descending into others. The result of
// forEachBox() is ignored, so a box that does not fit merely ends the search.
std::optional<BoxView> findBox(const std::uint8_t *p, std::size_t n, FourCC type)
{
    std::optional<BoxView> found;
    forEachBox(p, n, [&](const BoxView &box) {
        if (box.type == type)
            found = box;
        return !found;
    });
    return found;
}

// A run of samples lying back to back from offset, which counts from the start of the stream.
// samples is at least 1, since sampleTable() stores no empty chunk.
struct ChunkInfo {
    std::uint64_t offset = 0;
    std::uint32_t firstSample = 0;
    std::uint32_t samples = 0;
};

// One audio track's sample table, reduced to what streaming and seeking need.
struct SampleTable {
    // Zero means that sizes is in use; otherwise sizes stays empty.
    std::uint32_t constantSize = 0;    // when every sample has this size
    std::vector<std::uint32_t> sizes;  // otherwise
    // May be smaller than sizes.size(): sampleTable() lowers it when the chunks hold fewer samples
    // than the size box lists.
    std::uint32_t count = 0;
    std::vector<ChunkInfo> chunks;     // in table order, which is sample order
    std::vector<std::uint32_t> fileOrder; // chunk indices by offset, when the table's order is not

    // Does no range check; sample must be below count.
    std::uint32_t sizeOf(std::uint32_t sample) const { return constantSize ? constantSize : sizes[sample]; }
    // k is a place in the order of the bytes, not an index into chunks; the two agree only while
    // fileOrder is empty.
    const ChunkInfo &chunkInFileOrder(std::size_t k) const { return fileOrder.empty() ? chunks[k] : chunks[fileOrder[k]]; }
};

// The views point into the buffered 'moov' box, so they must not outlive the call to movie().
struct TrackBoxes {
    std::optional<BoxView> mdhd, hdlr, stsd, stsz, stz2, stco, co64, stsc;
};

class Mp4Parser final : public SkippingParser {
public:
    using SkippingParser::SkippingParser;

    // Works from the table alone, so the answer is exact. Sizes are summed only within one chunk,
    // as chunks need not touch each other.
    OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) override
    {
        // The cast turns a negative index into a huge one, so this one test refuses both ends.
        // Before the 'moov' is read, count is 0 and every index is refused.
        if (std::uint64_t(packetIndex) >= m_table.count)
            return StatusInvalidPacketOffset;
        const auto sample = std::uint32_t(packetIndex);
        const ChunkInfo &chunk = m_table.chunks[chunkOf(sample)];
        std::uint64_t at = chunk.offset;
        for (std::uint32_t s = chunk.firstSample; s < sample; ++s)
            at += m_table.sizeOf(s);
        // The caller's offset counts from dataOffset, the anchor's from the start of the stream.
        // With dataOffset 4000, a chunk at 5000 whose first sample is 10, and samples of 100
        // bytes, packet 12 lies at 5200: offset is 1200 and the anchor is at 5200.
        offset = std::int64_t(at) - *m_core.props.dataOffset;
        estimate = false;
        anchor = SeekAnchor{std::int64_t(at), packetIndex};
        return NoErr;
    }

    // Expects an anchor made by seek(), whose packet index is known to lie in the table. The whole
    // cursor is rebuilt, so nothing of the former position remains.
    void jumpTo(const SeekAnchor &anchor) override
    {
        cancelSkip();
        m_lost = false;
        const auto sample = std::uint32_t(anchor.packetIndex);
        const std::size_t chunk = chunkOf(sample);
        m_order = chunk;
        // m_order counts in file order, so the chunk's table index has to be looked up in
        // fileOrder. That list is a permutation of the chunk indices, so the search finds it.
        if (!m_table.fileOrder.empty())
            m_order = std::size_t(std::find(m_table.fileOrder.begin(), m_table.fileOrder.end(), chunk) - m_table.fileOrder.begin());
        m_inChunk = sample - m_table.chunks[chunk].firstSample;
        // Must equal the bytes of the samples before this one in the chunk, because samples() adds
        // it to the chunk's offset to find the next sample.
        m_chunkBytes = 0;
        for (std::uint32_t s = m_table.chunks[chunk].firstSample; s < sample; ++s)
            m_chunkBytes += m_table.sizeOf(s);
    }

    // Without a known offset the table cannot tell where packets begin, so samples() swallows
    // everything until jumpTo() clears m_lost. The message is logged once per loss.
    void jumpToUnknownPlace() override
    {
        cancelSkip();
        if (!m_lost)
            logLine(QStringLiteral("AudioFileStream: MP4 bytes after a jump to an unknown place are dropped"));
        m_lost = true;
    }

private:
    ParseTurn turn(const ParseInput &in) override
    {
        const std::uint8_t *p = in.p;
        if (m_streaming) {
            // samples() sets need when the next sample is incomplete, and then returns 0 so that
            // the turn ends until more bytes are there.
            const std::size_t used = samples(p, in.avail, in.position, in.need);
            return used == 0 ? ParseTurn::stopHere() : ParseTurn::take(used);
        }
        if (!in.has(8))
            return ParseTurn::stopHere();
        const FourCC type = FourCC(be32(p + 4));
        std::uint64_t boxSize = be32(p);
        std::size_t header = 8;
        if (boxSize == 1) {
            if (!in.has(16))
                return ParseTurn::stopHere();
            boxSize = be64(p + 8);
            header = 16;
        }
        // Tested before the size checks, so that an 'mdat' with size 0, which runs to the end of
        // the file, is reported as not streamable rather than as an invalid file.
        if (type == fourCC("mdat")) {
            m_core.fail(StatusNotOptimized, QStringLiteral("MP4 audio data ('mdat') before the 'moov' box: it cannot be streamed"));
            return ParseTurn::stopHere();
        }
        // A box of size 0 runs to the end of the file, so no 'moov' could follow it.
        if (boxSize == 0 || boxSize < header) {
            m_core.fail(StatusInvalidFile, QStringLiteral("MP4 box '%1' of %2 bytes before the 'moov' box")
                                               .arg(fourCCText(type)).arg(boxSize));
            return ParseTurn::stopHere();
        }
        if (type == fourCC("moov")) {
            // The box must be held whole before it can be read, so its size is limited before that
            // many bytes are asked for.
            if (boxSize > kMaxBoxBuffer) {
                m_core.fail(StatusInvalidFile, QStringLiteral("MP4 'moov' box of %1 bytes is too large").arg(boxSize));
                return ParseTurn::stopHere();
            }
            // movie() has already reported the error when it returns false, so stopping is enough
            // here.
            if (!in.has(std::size_t(boxSize))
                || !movie(p + header, std::size_t(boxSize) - header, in.position + std::int64_t(boxSize)))
                return ParseTurn::stopHere();
            // Set only after movie() succeeds, because samples() relies on a finished table.
            m_streaming = true;
            return ParseTurn::take(std::size_t(boxSize));
        }
        if (type == fourCC("ftyp") && boxSize >= 12) {
            if (!in.has(12))
                return ParseTurn::stopHere();
            // Three brands select FileTypeM4A; other brands give FileTypeMPEG4, which is also the
            // value when no 'ftyp' comes.
            const FourCC brand = FourCC(be32(p + 8));
            const bool m4a = brand == fourCC("M4A ") || brand == fourCC("M4B ") || brand == fourCC("M4P ");
            m_fileType = m4a ? FileTypeM4A : FileTypeMPEG4;
        }
        // Every other box before the 'moov', its header included.
        skip(boxSize);
        // Nothing is taken in this turn, because the skip is counted from the start of the box.
        return ParseTurn::take(0);
    }

    // Finds the first chunk that starts after sample and steps back one. With chunks starting at
    // samples 0, 10 and 25, sample 12 finds index 2 and yields 1. sample must be below count: then
    // there is a chunk, and the first one starts at 0, so the step back cannot go below zero.
    std::size_t chunkOf(std::uint32_t sample) const
    {
        const auto it = std::upper_bound(m_table.chunks.begin(), m_table.chunks.end(), sample,
                                         [](std::uint32_t s, const ChunkInfo &c) { return s < c.firstSample; });
        return std::size_t(it - m_table.chunks.begin()) - 1;
    }

    // Hands over the samples in [p, p + avail), at stream offset `position`, passing over what
    // lies between them.
    std::size_t samples(const std::uint8_t *p, std::size_t avail, std::int64_t position, std::size_t &need)
    {
        std::size_t i = 0;
        while (i < avail) {
            // When lost or past the last chunk, all bytes count as used, so that the caller does
            // not keep them.
            if (m_lost || m_order >= m_table.chunks.size())
                return avail; // after the last sample: nothing more for us
            const ChunkInfo &chunk = m_table.chunkInFileOrder(m_order);
            // Where the next sample should begin. With position 1000, 50 bytes available, and a
            // chunk at 1010 with samples of 20 bytes, 10 bytes are passed over, two packets
            // follow, and 50 is returned.
            const std::uint64_t target = chunk.offset + m_chunkBytes;
            const auto here = std::uint64_t(position) + i;
            const std::uint32_t bytes = m_table.sizeOf(chunk.firstSample + m_inChunk);
            // The sample begins in bytes already used, so it can no longer be handed over whole.
            // Only the cursor moves; i stays, as a later sample may still begin here or further
            // on.
            if (target < here) {
                if (!m_overlapLogged)
                    logLine(QStringLiteral("AudioFileStream: MP4 samples overlap; the later ones are dropped"));
                m_overlapLogged = true;
                advance(chunk, bytes);
                continue;
            }
            if (target > here) {
                // The gap may reach beyond this buffer; what is left of it is worked out afresh
                // from position on the next call.
                i += std::size_t(std::min<std::uint64_t>(target - here, avail - i));
                continue;
            }
            if (bytes > 0) {
                if (avail - i < bytes) {
                    // need is set only if nothing was used. Otherwise the bytes before i are given
                    // back as used first, and the next call starts at this sample with i at 0 and
                    // asks for it then.
                    if (i == 0)
                        need = bytes;
                    return i;
                }
                m_core.packet(p + i, bytes);
                i += bytes;
            }
            // A sample of zero bytes comes straight here: the cursor moves on, but no packet is
            // handed over.
            advance(chunk, bytes);
        }
        return i;
    }

    // Must be called once for every sample passed, dropped ones included, with the chunk that
    // m_order points at. After a chunk's last sample the cursor goes to the next chunk in file
    // order.
    void advance(const ChunkInfo &chunk, std::uint32_t bytes)
    {
        m_chunkBytes += bytes;
        if (++m_inChunk >= chunk.samples) {
            ++m_order;
            m_inChunk = 0;
            m_chunkBytes = 0;
        }
    }

    // Returns false so that a check can report and leave in one statement.
    bool invalid(const QString &why)
    {
        m_core.fail(StatusInvalidFile, QStringLiteral("MP4 ") + why);
        return false;
    }

    // Reads the 'moov' box, which ends at stream offset `end`, and announces the audio track.
    bool movie(const std::uint8_t *p, std::size_t n, std::int64_t end)
    {
        // 'mvex' announces that samples are described in later fragments, which the table built
        // here would not cover.
        if (findBox(p, n, fourCC("mvex"))) {
            m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("fragmented MP4 cannot be streamed"));
            return false;
        }
        bool sawAudio = false;
        bool done = false;
        bool ok = true;
        forEachBox(p, n, [&](const BoxView &trak) {
            if (trak.type != fourCC("trak"))
                return true;
            TrackBoxes boxes;
            if (!trackBoxes(trak, boxes))
                return true;
            // The handler type follows four bytes of version and flags and four more, hence offset
            // 8 and the minimum of 12 bytes.
            if (!boxes.hdlr || boxes.hdlr->payloadSize < 12 || be32(boxes.hdlr->payload + 8) != fourCC("soun"))
                return true;
            sawAudio = true;
            const int result = audioTrack(boxes, end);
            if (result < 0)
                ok = false;
            // Both success and failure end the walk; only 0 lets the next track be tried. Tracks
            // after the first playable one are thus ignored.
            done = result != 0;
            return !done;
        });
        // sampleTable() has already reported this failure, so it must not fall through to the
        // messages below.
        if (!ok)
            return false;
        if (!done) {
            if (sawAudio)
                m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("MP4 audio in a format not supported"));
            else
                invalid(QStringLiteral("file without an audio track"));
            return false;
        }
        return true;
    }

    // Descends through 'mdia' and 'minf' to 'stbl'. False means that there is no sample table at
    // all; single boxes may still be absent and are checked where they are used.
    static bool trackBoxes(const BoxView &trak, TrackBoxes &out)
    {
        const auto mdia = findBox(trak.payload, trak.payloadSize, fourCC("mdia"));
        if (!mdia)
            return false;
        out.mdhd = findBox(mdia->payload, mdia->payloadSize, fourCC("mdhd"));
        out.hdlr = findBox(mdia->payload, mdia->payloadSize, fourCC("hdlr"));
        const auto minf = findBox(mdia->payload, mdia->payloadSize, fourCC("minf"));
        const auto stbl = minf ? findBox(minf->payload, minf->payloadSize, fourCC("stbl")) : std::nullopt;
        if (!stbl)
            return false;
        // One walk gathers all the table boxes. If a type occurs twice the last one wins, unlike
        // in findBox().
        forEachBox(stbl->payload, stbl->payloadSize, [&](const BoxView &box) {
            switch (box.type) {
            case fourCC("stsd"): out.stsd = box; break;
            case fourCC("stsz"): out.stsz = box; break;
            case fourCC("stz2"): out.stz2 = box; break;
            case fourCC("stco"): out.stco = box; break;
            case fourCC("co64"): out.co64 = box; break;
            case fourCC("stsc"): out.stsc = box; break;
            default: break;
            }
            return true;
        });
        return true;
    }

    // 1: announced; 0: not a track we can play (try the next); -1: failed.
    int audioTrack(const TrackBoxes &boxes, std::int64_t moovEnd)
    {
        // Eight bytes of version, flags and entry count come before the first entry, and 8 more
        // are needed to read that entry's size and type.
        if (!boxes.stsd || boxes.stsd->payloadSize < 16)
            return 0;
        // The first sample entry.
        const std::uint8_t *entry = boxes.stsd->payload + 8;
        const std::size_t entryRoom = boxes.stsd->payloadSize - 8;
        const std::uint32_t entrySize = be32(entry);
        const FourCC entryType = FourCC(be32(entry + 4));
        // 36 bytes are the entry's own header of 8 and the 28 bytes of fixed audio fields, so the
        // version at offset 16 can be read after this test.
        if (entrySize < 36 || entrySize > entryRoom)
            return 0;
        const std::uint32_t version = be16(entry + 16);
        // QuickTime versions 1 and 2 lengthen the fixed part, so the child boxes begin at 52 or 72
        // instead of 36.
        const std::size_t fields = 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
        if (fields > entrySize)
            return 0;
        const std::uint8_t *children = entry + fields;
        const std::size_t childrenSize = entrySize - fields;
        // Looks among the entry's direct children first, then inside a 'wave' box, where QuickTime
        // files put the decoder settings.
        auto child = [&](FourCC type) {
            if (auto box = findBox(children, childrenSize, type))
                return box;
            if (auto wave = findBox(children, childrenSize, fourCC("wave")))
                return findBox(wave->payload, wave->payloadSize, type);
            return std::optional<BoxView>();
        };

        if (entryType == fourCC("mp4a")) {
            const auto esds = child(fourCC("esds"));
            if (!esds || esds->payloadSize < 4)
                return 0;
            const auto es = parseEsDescriptor(esds->payload + 4, esds->payloadSize - 4);
            const std::uint8_t oti = es ? es->objectTypeIndication : 0;
            // A missing descriptor gives 0, which is refused here too, so es holds a value from
            // this point on.
            if (oti != 0x40 && (oti < 0x66 || oti > 0x68))
                return 0;
            const auto config = parseAacConfig(es->decoderConfig.data(), es->decoderConfig.size());
            if (!config)
                return 0;
            // Called only once the format is known to be playable, because it fills m_table and
            // reports its own errors. A track rejected before this leaves the table untouched for
            // the next one.
            if (!sampleTable(boxes, moovEnd))
                return -1;
            announceAacFormat(m_core, *config, es->decoderConfig);
        } else if (entryType == fourCC("alac")) {
            const auto atom = child(fourCC("alac"));
            // The atom is passed with its header, hence start and size rather than the payload.
            const auto cookie = atom ? alacCookie(atom->start, atom->size) : std::nullopt;
            const auto format = cookie ? alacFormat(*cookie) : std::nullopt;
            if (!format)
                return 0;
            if (!sampleTable(boxes, moovEnd))
                return -1;
            m_core.props.magicCookie = *cookie;
            m_core.setFormat(*format);
        } else {
            return 0;
        }
        // Must come after the format is set, since announce() reads props.format.
        announce(boxes);
        return 1;
    }

    // Fills m_table in three steps: sizes, then chunk offsets, then the runs that say how many
    // samples each chunk holds. On failure the error has been reported and the table may be half
    // filled.
    bool sampleTable(const TrackBoxes &boxes, std::int64_t moovEnd)
    {
        SampleTable &t = m_table;
        // Sample sizes.
        if (boxes.stsz && boxes.stsz->payloadSize >= 12) {
            const std::uint8_t *q = boxes.stsz->payload;
            const std::size_t room = boxes.stsz->payloadSize - 12;
            t.constantSize = be32(q + 4);
            const std::uint32_t count = be32(q + 8);
            // The count comes from the file, so it is limited before memory is reserved for it.
            if (count > kMaxPackets)
                return invalid(QStringLiteral("sample table of %1 samples").arg(count));
            t.count = count;
            if (t.constantSize == 0) {
                // Computed in 64 bits, as 0x40000000 samples times 4 would wrap to 0 in 32.
                if (std::uint64_t(count) * 4 > room)
                    return invalid(QStringLiteral("sample sizes beyond their box"));
                t.sizes.resize(count);
                for (std::uint32_t s = 0; s < count; ++s)
                    t.sizes[s] = be32(q + 12 + 4 * std::size_t(s));
            }
        } else if (boxes.stz2 && boxes.stz2->payloadSize >= 12) {
            const std::uint8_t *q = boxes.stz2->payload;
            const std::uint32_t field = q[7];
            const std::uint32_t count = be32(q + 8);
            // The bits are rounded up to whole bytes: 3 samples of 4 bits are 12 bits and need 2
            // bytes.
            if ((field != 4 && field != 8 && field != 16) || count > kMaxPackets
                || (std::uint64_t(count) * field + 7) / 8 > boxes.stz2->payloadSize - 12)
                return invalid(QStringLiteral("compact sample sizes of %1 bits for %2 samples").arg(field).arg(count));
            t.count = count;
            t.sizes.resize(count);
            for (std::uint32_t s = 0; s < count; ++s) {
                const std::uint8_t *e = q + 12;
                // With 4-bit fields the even sample is in the upper half of the byte: 0x5A holds
                // sizes 5 and 10.
                t.sizes[s] = field == 16 ? be16(e + 2 * std::size_t(s))
                    : field == 8         ? e[s]
                                         : (e[s / 2] >> (s % 2 ? 0 : 4)) & 0xF;
            }
        } else {
            return invalid(QStringLiteral("audio track without sample sizes"));
        }
        if (t.count > 0 && t.constantSize == 0 && t.sizes.empty())
            return invalid(QStringLiteral("sample sizes missing"));
        // Taken over every listed size, including samples that later turn out to have no chunk.
        std::uint32_t largest = t.constantSize;
        for (std::uint32_t s : t.sizes)
            largest = std::max(largest, s);
        if (largest > kMaxPacketBytes)
            return invalid(QStringLiteral("sample of %1 bytes").arg(largest));

        // Chunk offsets.
        const BoxView *offsets = boxes.stco ? &*boxes.stco : boxes.co64 ? &*boxes.co64 : nullptr;
        if (!offsets || offsets->payloadSize < 8)
            return invalid(QStringLiteral("audio track without chunk offsets"));
        const bool wide = offsets->type == fourCC("co64");
        const std::uint32_t chunkCount = be32(offsets->payload + 4);
        if (chunkCount > kMaxPackets || std::uint64_t(chunkCount) * (wide ? 8 : 4) > offsets->payloadSize - 8)
            return invalid(QStringLiteral("chunk table of %1 chunks").arg(chunkCount));
        auto chunkOffset = [&](std::uint32_t c) {
            const std::uint8_t *e = offsets->payload + 8 + std::size_t(c) * (wide ? 8 : 4);
            return wide ? be64(e) : std::uint64_t(be32(e));
        };

        // Samples per chunk, in runs.
        if (!boxes.stsc || boxes.stsc->payloadSize < 8)
            return invalid(QStringLiteral("audio track without a sample-to-chunk table"));
        const std::uint8_t *runs = boxes.stsc->payload + 8;
        const std::uint32_t runCount = be32(boxes.stsc->payload + 4);
        if (std::uint64_t(runCount) * 12 > boxes.stsc->payloadSize - 8)
            return invalid(QStringLiteral("sample-to-chunk table beyond its box"));
        auto runFirst = [&](std::uint32_t r) { return be32(runs + 12 * std::size_t(r)); };
        auto runSamples = [&](std::uint32_t r) { return be32(runs + 12 * std::size_t(r) + 4); };
        // The loop below walks the runs forward only, so their first chunks must start at 1, as
        // the file counts chunks from 1, and rise strictly.
        for (std::uint32_t r = 0; r < runCount; ++r) {
            if ((r == 0 && runFirst(0) != 1) || (r > 0 && runFirst(r) <= runFirst(r - 1)))
                return invalid(QStringLiteral("sample-to-chunk table out of order"));
        }

        std::uint64_t placed = 0;
        std::uint32_t run = 0;
        bool sorted = true;
        // Each run holds until the next one's first chunk. With runs (1, 3 samples) and (3, 2
        // samples), 4 chunks and 9 samples, the chunks get 3, 3, 2 and 1 samples and start at
        // samples 0, 3, 6 and 8. The last is cut to what remains.
        for (std::uint32_t c = 0; c < chunkCount && runCount > 0 && placed < t.count; ++c) {
            while (run + 1 < runCount && runFirst(run + 1) <= c + 1)
                ++run;
            const std::uint64_t inChunk = std::min<std::uint64_t>(runSamples(run), t.count - placed);
            // Leaving out empty chunks keeps firstSample strictly rising, which chunkOf() needs,
            // and gives samples() at least one sample in each chunk.
            if (inChunk == 0)
                continue;
            const std::uint64_t offset = chunkOffset(c);
            // Leaves room below the signed 64-bit limit, as offsets are later cast to std::int64_t
            // after sample sizes are added.
            if (offset > (std::uint64_t(1) << 62))
                return invalid(QStringLiteral("chunk at offset %1").arg(offset));
            if (!t.chunks.empty() && offset < t.chunks.back().offset)
                sorted = false;
            t.chunks.push_back(ChunkInfo{offset, std::uint32_t(placed), std::uint32_t(inChunk)});
            placed += inChunk;
        }
        if (placed < t.count) {
            logLine(QStringLiteral("AudioFileStream: MP4 chunks hold %1 of %2 samples").arg(placed).arg(t.count));
            // Samples without a chunk have no place in the file, so they are cut off and seek()
            // refuses them.
            t.count = std::uint32_t(placed);
        }
        // The stream can only be read forward, so chunks are visited by offset. Offsets 900, 300
        // and 600 give the order 1, 2, 0; the stable sort keeps table order for equal offsets.
        if (!sorted) {
            t.fileOrder.resize(t.chunks.size());
            std::iota(t.fileOrder.begin(), t.fileOrder.end(), 0u);
            std::stable_sort(t.fileOrder.begin(), t.fileOrder.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return t.chunks[a].offset < t.chunks[b].offset; });
        }
        // The lowest chunk offset decides: bytes before the end of the 'moov' have already gone by
        // when the table is known.
        if (!t.chunks.empty() && t.chunkInFileOrder(0).offset < std::uint64_t(moovEnd)) {
            m_core.fail(StatusNotOptimized, QStringLiteral("MP4 audio data before the end of the 'moov' box: it cannot be streamed"));
            return false;
        }
        m_largest = largest;
        return true;
    }

    void announce(const TrackBoxes &boxes)
    {
        auto &props = m_core.props;
        std::uint64_t bytes = 0;
        // Counts sample bytes only, so the total leaves out gaps between chunks and may be less
        // than the span they cover in the file.
        for (std::uint32_t s = 0; s < m_table.count; ++s)
            bytes += m_table.sizeOf(s);
        props.fileFormat = m_fileType;
        // The lowest chunk offset, which keeps the offsets given by seek() from going negative.
        props.dataOffset = m_table.chunks.empty() ? std::int64_t(0) : std::int64_t(m_table.chunkInFileOrder(0).offset);
        props.audioDataByteCount = bytes;
        props.audioDataPacketCount = m_table.count;
        props.packetSizeUpperBound = std::max<std::uint32_t>(1, m_largest);
        props.maximumPacketSize = std::max<std::uint32_t>(1, m_largest);
        double seconds = 0.0;
        if (boxes.mdhd && boxes.mdhd->payloadSize >= 24) {
            const std::uint8_t *q = boxes.mdhd->payload;
            // Version 1 has 64-bit times, which move the time scale from offset 12 to 20 and the
            // duration from 16 to 24.
            const bool v1 = q[0] == 1 && boxes.mdhd->payloadSize >= 36;
            const std::uint32_t timescale = be32(q + (v1 ? 20 : 12));
            const std::uint64_t duration = v1 ? be64(q + 24) : be32(q + 16);
            if (timescale > 0)
                seconds = double(duration) / timescale;
        }
        const StreamFormat &f = *props.format;
        // Without a usable duration the length comes from the packet count: 441 packets of 1000
        // frames at 44100 Hz are 10 seconds.
        if (!(seconds > 0.0) && f.sampleRate > 0)
            seconds = double(m_table.count) * f.framesPerPacket / f.sampleRate;
        // 160000 bytes in 10 seconds give 128000 bits a second. The limit of 4.0e9 keeps the value
        // within 32 bits; with no known length, bitRate is left alone.
        if (seconds > 0.0)
            props.bitRate = std::uint32_t(std::min(4.0e9, double(bytes) * 8.0 / seconds));
        // Comes last, when all properties above are in place.
        m_core.becomeReady();
    }

    bool m_streaming = false;
    bool m_lost = false;
    bool m_overlapLogged = false;
    FourCC m_fileType = FileTypeMPEG4;
    SampleTable m_table;
    std::uint32_t m_largest = 0;
    // Place of the current chunk in file order; equal to chunks.size() once every sample has been
    // passed.
    std::size_t m_order = 0;
    std::uint32_t m_inChunk = 0;
    // Bytes of the first m_inChunk samples of the current chunk. It must change together with
    // m_inChunk, or samples() looks for the next sample in the wrong place.
    std::uint64_t m_chunkBytes = 0;
};

} // namespace

std::unique_ptr<FormatParser> makeMp4Parser(ParserCore &core)
{
    return std::make_unique<Mp4Parser>(core);
}

} // namespace tunelo::audio::detail
