// Model kit: the face quality section's private data.
#include "face_quality_kit.h"

#include <cstring>
#include <stdexcept>

namespace modelkit {
namespace {

// Lays out the private data as one flat byte buffer: the mode headers first, back to back, then
// one parameter block per mode. qualityPrivate allocates the buffer at the size of the chosen
// build and walks the modes, giving putHeader and putBlock the start offset of each part. The
// helpers write at absolute offsets, so a wrong offset lands in a neighbouring field. The buffer
// starts zeroed, and whatever no helper writes stays 0.
void putF32(std::vector<uint8_t>& bytes, uint32_t at, float value)
{
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    putU32(bytes, at, word);
}

// The net and step counts are stored as given, with no check against the records that follow.
void putHeader(std::vector<uint8_t>& b, uint32_t at, const QualityMode& m)
{
    putU32(b, at + DFR_QH_NET_COUNT_AT, m.netCount);
    putU32(b, at + DFR_QH_STEP_COUNT_AT, m.steps);
    for (uint32_t i = 0; i < m.stepNet.size(); ++i)
        putU32(b, at + DFR_QH_STEP_NET_AT + 4 * i, m.stepNet[i]);
    putU32(b, at + DFR_QH_PRESENT_AT, m.present);
    // All DFR_QUALITY_MAX_STEPS records are written, also those past m.steps, which carry the
    // defaults of QualityPrep unless the caller filled them.
    for (uint32_t i = 0; i < DFR_QUALITY_MAX_STEPS; ++i) {
        putU32(b, at + DFR_QH_PREP_SIZE_AT + 8 * i, m.prepSize[i][0]);
        putU32(b, at + DFR_QH_PREP_SIZE_AT + 8 * i + 4, m.prepSize[i][1]);
        const QualityPrep& p = m.prep[i];
        const uint32_t r = at + DFR_QH_PREP_AT + DFR_QUALITY_PREP_BYTES * i;
        putU32(b, r + DFR_QP_KIND_AT, p.kind);
        for (uint32_t k = 0; k < 4; ++k)
            putU32(b, r + DFR_QP_LANDMARK_AT + 4 * k, p.landmark[k]);
        putU32(b, r + DFR_QP_POINT_COUNT_AT, p.points);
        for (uint32_t k = 0; k < 6; ++k)
            putF32(b, r + DFR_QP_REF_AT + 4 * k, p.ref[k]);
        putU32(b, r + DFR_QP_CROP_X_AT, p.cropX);
        putU32(b, r + DFR_QP_CROP_Y_AT, p.cropY);
    }
}

// The row is stored as it stands, counted from 0: a head for slot 8 has row 7.
void putHead(std::vector<uint8_t>& b, uint32_t at, const QualityHead& h)
{
    putU32(b, at + DFR_QD_OUTPUT_COUNT_AT, h.outputCount);
    putU32(b, at + DFR_QD_STEP_AT, h.step);
    putU32(b, at + DFR_QD_BLOB_AT, h.blob);
    putU32(b, at + DFR_QD_ROW_AT, h.row);
    putU32(b, at + DFR_QD_COLUMN_AT, h.column);
    for (uint32_t k = 0; k < h.table.size(); ++k)
        putF32(b, at + DFR_QD_TABLE_AT + 4 * k, h.table[k]);
    putF32(b, at + DFR_QD_INTERP_AT, h.interp);
    putU32(b, at + DFR_QD_SIGMOID_AT, h.sigmoid);
    for (uint32_t k = 0; k < h.params.size(); ++k)
        putF32(b, at + DFR_QD_PARAMS_AT + 4 * k, h.params[k]);
    putF32(b, at + DFR_QD_SPLIT_AT, h.split);
    putU32(b, at + DFR_QD_DECODER_AT, h.decoder);
}

void putBlock(std::vector<uint8_t>& b, uint32_t at, const QualityMode& m, bool capture)
{
    // Heads and visibility are the vectors whose length the caller chooses, so they are checked
    // before the first write of the block. A longer one would run into the fields behind it.
    if (m.heads.size() > DFR_QUALITY_MAX_HEADS || m.visibility.size() > DFR_QUALITY_VISIBILITY_FLOATS)
        throw std::invalid_argument("quality kit: more heads or visibility parameters than fit");
    for (uint32_t k = 0; k < m.heads.size(); ++k)
        putHead(b, at + DFR_QB_HEADS_AT + DFR_QUALITY_HEAD_BYTES * k, m.heads[k]);
    for (uint32_t k = 0; k < m.visibility.size(); ++k)
        putF32(b, at + DFR_QB_VISIBILITY_AT + 4 * k, m.visibility[k]);
    for (uint32_t k = 0; k < m.faceScore.size(); ++k)
        putF32(b, at + DFR_QB_FACE_SCORE_AT + 4 * k, m.faceScore[k]);
    // UINT32_MAX asks for the real number of heads. Any other value is stored unchanged, so the
    // count can differ from the descriptors written above.
    putU32(b, at + DFR_QB_HEAD_COUNT_AT,
           m.headCount == UINT32_MAX ? static_cast<uint32_t>(m.heads.size()) : m.headCount);
    // The capture build stops here: m.switches and m.defaults have no effect on its data.
    if (capture)
        return;
    for (uint32_t k = 0; k < m.switches.size(); ++k)
        putU32(b, at + DFR_QB_SWITCHES_AT + 4 * k, m.switches[k]);
    // The pairs are raw words, set 0 then set 1, 8 bytes per pair. Float thresholds must already
    // be stored in them as bit patterns.
    for (uint32_t k = 0; k < m.defaults.size(); ++k) {
        putU32(b, at + DFR_QB_DEFAULTS_AT + 8 * k, m.defaults[k][0]);
        putU32(b, at + DFR_QB_DEFAULTS_AT + 8 * k + 4, m.defaults[k][1]);
    }
}

} // namespace

uint32_t qualityHeaderAt(uint32_t mode)
{
    return DFR_QUALITY_MODE_HEADER_BYTES * mode;
}

// Blocks start at the same offset in both builds and differ only in their stride, so capture must
// match the build the buffer was sized for.
uint32_t qualityBlockAt(uint32_t mode, bool capture)
{
    return DFR_QUALITY_BLOCKS_AT + (capture ? DFR_QUALITY_BLOCK_BYTES_FD : DFR_QUALITY_BLOCK_BYTES_FR) * mode;
}

std::vector<uint8_t> qualityPrivate(const QualityModes& modes, bool capture)
{
    std::vector<uint8_t> b(capture ? DFR_QUALITY_PRIVATE_BYTES_FD : DFR_QUALITY_PRIVATE_BYTES_FR, 0);
    for (uint32_t m = 0; m < DFR_QUALITY_MODES; ++m) {
        putHeader(b, qualityHeaderAt(m), modes[m]);
        putBlock(b, qualityBlockAt(m, capture), modes[m], capture);
    }
    return b;
}

std::array<float, DFR_QUALITY_FACE_SCORE_FLOATS> qualityFaceScoreIdentity()
{
    std::array<float, DFR_QUALITY_FACE_SCORE_FLOATS> F{};
    F[0] = 1.0f;   // s = item product
    F[3] = 100.0f; // cap of the first branch
    for (int k : {5, 6, 10, 14, 18, 22, 26, 27, 28})
        F[k] = 1.0f;
    return F;
}

// By the header's formula v = 1 scores ln(1 + ln 2), about 0.53, and v = 0 scores 0.
std::array<float, DFR_QUALITY_ITEM_PARAMS> qualityClarityParams()
{
    std::array<float, DFR_QUALITY_ITEM_PARAMS> P{};
    P[1] = P[2] = P[3] = P[4] = P[5] = 1.0f;
    return P;
}

std::array<float, DFR_QUALITY_ITEM_PARAMS> qualityAngleParams()
{
    std::array<float, DFR_QUALITY_ITEM_PARAMS> P{};
    // Fills the first eight parameters and leaves the rest 0. Despite its name the table serves
    // both angle heads, slots 9 and 10.
    const float yaw[8] = {1.0f, 10.0f, 1.0f, 10.0f, 1.0f, 10.0f, 1.0f, 10.0f};
    std::memcpy(P.data(), yaw, sizeof yaw);
    return P;
}

} // namespace modelkit
