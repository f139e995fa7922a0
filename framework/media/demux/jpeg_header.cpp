/* JPEG header state and writer for RTP/JPEG frames. */
#include "jpeg_header.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "demux_log.h"
#include "jpeg_tables.h"

namespace {

namespace jt = streamdemux::jpeg;

constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerCom = 0xFE;
constexpr uint8_t kMarkerDqt = 0xDB;
constexpr uint8_t kMarkerDht = 0xC4;
constexpr uint8_t kMarkerSof0 = 0xC0;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerDri = 0xDD;
constexpr uint32_t kMaxRestartInterval = 0xFFFF; // the DRI segment's 16-bit field
// The text goes out without its terminating zero (sizeof less 1): 9 bytes, so the COM segment's
// length field reads 11.
constexpr char kComment[] = "norvalent";
// A symbol is one byte, so a table has at most 256 of them; the derived tables are indexed by
// symbol and have as many entries.
constexpr uint32_t kMaxSymbols = 256;

/* Appends bytes at *out and advances it; the caller has made the room. */
class HeaderWriter {
public:
    // Holds the address of the caller's cursor, not a copy of it, so writers created one after
    // another on the same out, temporaries included, carry on where the last one stopped.
    explicit HeaderWriter(uint8_t** out) : out_(out) {}
    void byte(uint32_t b) { *(*out_)++ = static_cast<uint8_t>(b); }
    void be16(uint32_t v)
    {
        byte(v >> 8);
        byte(v);
    }
    void marker(uint8_t code)
    {
        byte(0xFF);
        byte(code);
    }
    void bytes(const uint8_t* data, uint32_t length)
    {
        // jpeg_write_marker lets data be null when length is 0, and memcpy must not be given a
        // null pointer even for no bytes.
        if (length != 0) {
            std::memcpy(*out_, data, length);
            *out_ += length;
        }
    }

private:
    uint8_t** out_;
};

/* Symbols a table holds, from bits[1..16]; above kMaxSymbols for an invalid table. */
uint32_t symbolCount(const uint8_t* bits)
{
    // bits[0] stands for no code length and is left out. Sixteen byte counts add up to 4,080 at
    // most, so the sum cannot overflow.
    uint32_t count = 0;
    for (int len = 1; len <= 16; ++len) {
        count += bits[len];
    }
    return count;
}

// Only logs the condition that failed; the caller still has to return 0 itself.
void tableFault(const char* condition)
{
    streamdemux::demuxError("src/JpegMarker: %s\n", condition);
}

/* SOF with three components: luma of the sampling given, quantisation table 0; chroma once
 * per MCU, table 1. */
void writeSof(uint8_t** out, uint8_t code, uint32_t width, uint32_t height, uint8_t lumaSampling)
{
    HeaderWriter w(out);
    w.marker(code);
    // The length counts its own 2 bytes, precision 1, height 2, width 2, component count 1 and 3
    // bytes for each of three components: 17. be16 keeps only the low 16 bits of height and width.
    w.be16(17);
    w.byte(8); // sample precision
    w.be16(height);
    w.be16(width);
    w.byte(3);
    // Component id, sampling factors, quantisation table.
    const uint8_t components[9] = {0, lumaSampling, 0, 1, 0x11, 1, 2, 0x11, 1};
    w.bytes(components, sizeof(components));
}

} // namespace

extern "C" {

// Turns the counts per length and the symbol list into a code and size for each symbol, in an
// array of 256 entries indexed by symbol. Returns 0 for an invalid table: a fault in the lengths
// leaves derived as it was, a bad symbol leaves it partly filled.
int32_t jpeg_make_c_derived_tbl(const JPEG_HUFF_SLOT* slot, JPEG_HUFF_CODE* derived, int32_t isDc)
{
    if (slot == nullptr || derived == nullptr) {
        return 0;
    }
    // Code length of every symbol, in code order.
    std::array<uint8_t, kMaxSymbols> sizes{};
    uint32_t count = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        const uint32_t n = slot->bits[len];
        // Checked before the inner loop writes, since sizes has room for 256 entries only.
        if (count + n > kMaxSymbols) {
            tableFault("!(i < 0 || p + i > 256)");
            return 0;
        }
        for (uint32_t k = 0; k < n; ++k) {
            sizes[count++] = static_cast<uint8_t>(len);
        }
    }
    // Canonical codes: consecutive within a length, shifted left when the length grows.
    std::array<uint16_t, kMaxSymbols> codes{};
    // Example: one code of length 2 and two of length 3. Length 2 gives 00, the next free code 1
    // is shifted to 2, and length 3 gives 010 and 011.
    uint32_t code = 0;
    uint32_t p = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        while (p < count && sizes[p] == len) {
            codes[p++] = static_cast<uint16_t>(code++);
        }
        // A code may not be all ones, so the next free code must still fit the length.
        if (code >= (1u << len)) {
            tableFault("!((int)code >= (1 << si))");
            return 0;
        }
        code <<= 1;
    }
    // Size 0 marks a symbol without a code. The loop below relies on it to detect a symbol listed
    // twice, so the clearing must come first.
    std::memset(derived, 0, sizeof(JPEG_HUFF_CODE) * kMaxSymbols);
    const uint32_t maxSymbol = isDc != 0 ? 15 : 255;
    for (p = 0; p < count; ++p) {
        const uint32_t symbol = slot->huffval[p];
        if (symbol > maxSymbol || derived[symbol].size != 0) {
            tableFault("! (i < 0 || i > maxsymbol)");
            return 0;
        }
        derived[symbol].code = codes[p];
        derived[symbol].size = sizes[p];
    }
    return 1;
}

// The slot is overwritten before the codes are derived, so it keeps the new table even when the
// derivation returns 0. bits is read over the full size of slot->bits, its unused entry 0
// included.
int32_t add_huff_table(JPEG_HUFF_SLOT* slot, const uint8_t* bits, const uint8_t* values, JPEG_HUFF_CODE* derived,
                       int32_t isDc)
{
    if (slot == nullptr || bits == nullptr || values == nullptr) {
        return 0;
    }
    const uint32_t count = symbolCount(bits);
    if (count > kMaxSymbols) {
        tableFault("!(i < 0 || p + i > 256)");
        return 0;
    }
    std::memcpy(slot->bits, bits, sizeof(slot->bits));
    std::memset(slot->huffval, 0, sizeof(slot->huffval));
    std::memcpy(slot->huffval, values, count);
    return jpeg_make_c_derived_tbl(slot, derived, isDc);
}

int32_t jpg_std_huff_tables(JPEG_HDR_STATE* state)
{
    if (state == nullptr) {
        return 0;
    }
    int32_t result =
        add_huff_table(&state->huff[JPEG_HUFF_DC_LUMA], jt::kDcLumaBits, jt::kDcLumaValues, state->derived[0], 1);
    // The results are 0 or 1 and joined with &=, so all four tables are attempted even after one
    // fails, and 1 means that all succeeded.
    result &= add_huff_table(&state->huff[JPEG_HUFF_AC_LUMA], jt::kAcLumaBits, jt::kAcLumaValues, state->derived[1], 0);
    result &=
        add_huff_table(&state->huff[JPEG_HUFF_DC_CHROMA], jt::kDcChromaBits, jt::kDcChromaValues, state->derived[2], 1);
    result &=
        add_huff_table(&state->huff[JPEG_HUFF_AC_CHROMA], jt::kAcChromaBits, jt::kAcChromaValues, state->derived[3], 0);
    return result;
}

// Returns a percentage for the base tables: quality 25 gives 200, 50 gives 100, 75 gives 50 and
// 100 gives 0.
int32_t jpeg_quality_scaling(int32_t quality)
{
    quality = std::clamp(quality, 1, 100);
    return quality < 50 ? 5000 / quality : 200 - quality * 2;
}

void jpeg_add_quant_table(uint16_t* table, const uint16_t* base, int32_t scale)
{
    if (table == nullptr || base == nullptr) {
        return;
    }
    for (int i = 0; i < 64; ++i) {
        // Adding 50 rounds to the nearest: base 16 at scale 50 gives 850 / 100 = 8. The clamp
        // keeps a divisor from becoming 0 (scale 0) and keeps each value within the single byte
        // emit_dqt writes.
        const int32_t value = (static_cast<int32_t>(base[i]) * scale + 50) / 100;
        table[i] = static_cast<uint16_t>(std::clamp(value, 1, 255));
    }
}

void jpeg_add_quant_table_ex(uint16_t* table, const uint8_t* values)
{
    if (table == nullptr || values == nullptr) {
        return;
    }
    for (int i = 0; i < 64; ++i) {
        table[i] = values[i] == 0 ? 1 : values[i];
    }
}

void jpeg_set_linear_quality(JPEG_HDR_STATE* state, int32_t scale)
{
    if (state == nullptr) {
        return;
    }
    jpeg_add_quant_table(state->quantLuma, jt::kBaseLumaQuant, scale);
    jpeg_add_quant_table(state->quantChroma, jt::kBaseChromaQuant, scale);
}

int32_t jpg_set_quality(JPEG_HDR_STATE* state, int32_t quality)
{
    // Out-of-range quality is refused here and leaves the tables unchanged; the clamp in
    // jpeg_quality_scaling matters only to direct callers.
    if (state == nullptr || quality < 1 || quality > 100) {
        return 0;
    }
    jpeg_set_linear_quality(state, jpeg_quality_scaling(quality));
    return 1;
}

int32_t jpeg_write_marker(uint8_t** out, uint8_t code, const uint8_t* data, uint32_t length)
{
    if (out == nullptr || *out == nullptr || length > JPEG_MAX_MARKER_DATA || (data == nullptr && length != 0)) {
        return 0;
    }
    HeaderWriter w(out);
    w.marker(code);
    // The length field counts itself but not the two marker bytes.
    w.be16(length + 2);
    w.bytes(data, length);
    return 1;
}

void emit_dqt(uint8_t** out, const uint16_t* table, uint8_t tableId)
{
    HeaderWriter w(out);
    w.marker(kMarkerDqt);
    // 2 length bytes, 1 for precision and table id, 64 values.
    w.be16(67);
    w.byte(tableId); // 8-bit precision
    for (int i = 0; i < 64; ++i) {
        // The table is kept in natural order; the file wants zigzag order, so the reordering
        // happens here and nowhere earlier.
        w.byte(table[dsp_jpgenc_natural_order[i]]);
    }
}

void emit_dht(uint8_t** out, const JPEG_HUFF_SLOT* slot, uint8_t classAndId)
{
    const uint32_t count = std::min(symbolCount(slot->bits), kMaxSymbols);
    HeaderWriter w(out);
    w.marker(kMarkerDht);
    // 2 length bytes, 1 for class and id, 16 counts, then the symbols. The counts start at bits +
    // 1 because entry 0 is not part of the segment.
    w.be16(19 + count);
    w.byte(classAndId);
    w.bytes(slot->bits + 1, 16);
    w.bytes(slot->huffval, count);
}

void emit_sof(uint8_t** out, uint8_t code, uint32_t width, uint32_t height)
{
    writeSof(out, code, width, height, JPEG_LUMA_420);
}

void emit_sos(uint8_t** out)
{
    HeaderWriter w(out);
    w.marker(kMarkerSos);
    w.be16(12);
    w.byte(3);
    // Component id and its DC/AC tables, then the spectral range 0..63 and no approximation.
    const uint8_t body[9] = {0, 0x00, 1, 0x11, 2, 0x11, 0, 0x3F, 0};
    w.bytes(body, sizeof(body));
}

int32_t jpg_write_file_hdr(const JPEG_HDR_STATE* state, uint8_t** out, uint32_t width, uint32_t height)
{
    return jpg_write_frame_hdr(state, out, width, height, JPEG_LUMA_420, 0);
}

// Fill the state first with jpg_std_huff_tables and a quality; this is not checked here. Arguments
// are checked before the first byte, so a refusal writes nothing. The caller provides 270 bytes
// plus the symbols of the four Huffman tables, and 6 more with a restart interval.
int32_t jpg_write_frame_hdr(const JPEG_HDR_STATE* state, uint8_t** out, uint32_t width, uint32_t height,
                            uint32_t lumaSampling, uint32_t restartInterval)
{
    if (state == nullptr || out == nullptr || *out == nullptr ||
        (lumaSampling != JPEG_LUMA_420 && lumaSampling != JPEG_LUMA_422) || restartInterval > kMaxRestartInterval) {
        return 0;
    }
    HeaderWriter(out).marker(kMarkerSoi);
    jpeg_write_marker(out, kMarkerCom, reinterpret_cast<const uint8_t*>(kComment), sizeof(kComment) - 1);
    emit_dqt(out, state->quantLuma, 0);
    emit_dqt(out, state->quantChroma, 1);
    // Interval 0 means a scan without restart markers, so no DRI segment is written. Otherwise it
    // has to stand ahead of the SOS segment, as it governs the scan that follows.
    if (restartInterval != 0) {
        HeaderWriter w(out);
        w.marker(kMarkerDri);
        w.be16(4);
        w.be16(restartInterval);
    }
    writeSof(out, kMarkerSof0, width, height, static_cast<uint8_t>(lumaSampling));
    emit_dht(out, &state->huff[JPEG_HUFF_DC_LUMA], 0x00);
    emit_dht(out, &state->huff[JPEG_HUFF_AC_LUMA], 0x10);
    emit_dht(out, &state->huff[JPEG_HUFF_DC_CHROMA], 0x01);
    emit_dht(out, &state->huff[JPEG_HUFF_AC_CHROMA], 0x11);
    emit_sos(out);
    return 1;
}

} // extern "C"
