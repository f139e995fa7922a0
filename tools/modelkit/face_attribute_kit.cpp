// Model kit: the face attribute section's private data.
#include "face_attribute_kit.h"

#include <cstring>
#include <stdexcept>

namespace modelkit {

// Lays out the attribute section's private data as one block of fixed size, with fields at the
// DFR_ offsets. remapHead and ageHead fill head records, a caller puts them into the sets of an
// AttributePrivate, and attributePrivate writes the block. Each head word's place comes from
// attributeHeadAt, which steps by set, then by head, then by four bytes per word.
uint32_t attributeHeadAt(uint32_t set, uint32_t k, uint32_t w)
{
    return DFR_AP_HEADS_AT + DFR_AP_TABLE_STRIDE * set + DFR_ATTRIBUTE_HEAD_BYTES * k + 4 * w;
}

std::vector<uint8_t> attributePrivate(const AttributePrivate& p)
{
    // The block starts as zeros, so head slots that a set does not fill stay zero.
    std::vector<uint8_t> b(DFR_ATTRIBUTE_PRIVATE_BYTES, 0);
    putU32(b, DFR_AP_LABEL_COUNT_AT, p.labels);
    putU32(b, DFR_AP_VALUE_COUNT_AT, p.values);
    putU32(b, DFR_AP_ALIGNED_WIDTH_AT, p.alignedWidth);
    putU32(b, DFR_AP_ALIGNED_HEIGHT_AT, p.alignedHeight);
    putU32(b, DFR_AP_REF_COUNT_AT, p.refCount);
    std::memcpy(b.data() + DFR_AP_REF_AT, p.ref, sizeof p.ref);
    for (uint32_t s = 0; s < p.sets.size(); ++s) {
        const AttributeSet& set = p.sets[s];
        // Checked before the set is written, because a tenth head would land beyond the set's nine
        // slots.
        if (set.heads.size() > DFR_ATTRIBUTE_HEADS)
            throw std::invalid_argument("attribute kit: more than nine heads");
        putU32(b, DFR_AP_SET_COUNT_AT + DFR_AP_SET_STRIDE * s, set.nets);
        putU32(b, DFR_AP_SET_ENABLED_AT + DFR_AP_SET_STRIDE * s, set.enabled);
        for (uint32_t k = 0; k < set.heads.size(); ++k) {
            const AttributeHead& h = set.heads[k];
            putU32(b, attributeHeadAt(s, k, DFR_AH_COUNT), h.count);
            // Copies the float's bit pattern; a conversion to an integer would turn 0.5 into 0.
            std::memcpy(b.data() + attributeHeadAt(s, k, DFR_AH_MASS), &h.mass, sizeof h.mass);
            // A net of -1, not available, is stored as 0xFFFFFFFF.
            putU32(b, attributeHeadAt(s, k, DFR_AH_NET), static_cast<uint32_t>(h.net));
            putU32(b, attributeHeadAt(s, k, DFR_AH_BLOB), h.blob);
            putU32(b, attributeHeadAt(s, k, DFR_AH_FUNCTION), h.function);
            for (uint32_t w = 0; w < h.params.size(); ++w)
                putU32(b, attributeHeadAt(s, k, DFR_AH_PARAMS + w), h.params[w]);
        }
    }
    return b;
}

AttributeHead remapHead(uint32_t classes, const std::vector<uint32_t>& table, int32_t net, uint32_t blob)
{
    AttributeHead h;
    h.count = classes;
    h.net = net;
    h.blob = blob;
    h.function = DFR_ATTRIBUTE_FN_REMAP;
    // The index turns a word position within the head into one within params. Entries beyond the
    // class limit are dropped, and missing ones stay 0.
    for (uint32_t i = 0; i < table.size() && i < DFR_ATTRIBUTE_MAX_CLASSES; ++i)
        h.params[DFR_AH_REMAP - DFR_AH_PARAMS + i] = table[i];
    return h;
}

AttributeHead ageHead(uint32_t bins, float mass, const std::vector<uint32_t>& bounds, int32_t net, uint32_t blob)
{
    AttributeHead h;
    h.count = bins;
    h.mass = mass;
    h.net = net;
    h.blob = blob;
    h.function = DFR_ATTRIBUTE_FN_AGE;
    // The stage count comes first and the bounds follow: {19, 39, 59, 99} becomes 4, 19, 39, 59,
    // 99.
    h.params[0] = static_cast<uint32_t>(bounds.size());
    for (uint32_t i = 0; i < bounds.size() && i < DFR_ATTRIBUTE_MAX_STAGES; ++i)
        h.params[1 + i] = bounds[i];
    return h;
}

} // namespace modelkit
