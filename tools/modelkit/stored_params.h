// Model kit: stored parameter records of DSP-path layers, written field by field from one
// table of the stored offsets of every layer type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modelkit {

// A tensor descriptor in a stored record; strides default to the shape.
struct BlobSpec {
    uint32_t n = 1, c = 1, h = 1, w = 1;
    uint32_t dataType = 0;
    uint32_t layout = 1;
    uint32_t dataOffset = 0; // into the blob's data region
    uint32_t l = 0;          // fifth dimension of 3D descriptors (0: a 2D descriptor)
    int32_t strides[5] = {-1, -1, -1, -1, -1};
};

class StoredParams {
public:
    // A zeroed record of the type's stored length; throws for a type the table lacks.
    explicit StoredParams(uint32_t type);
    // Sets a named word or descriptor field; throws for a field the type does not have.
    StoredParams& set(const std::string& field, int32_t value);
    StoredParams& setFloat(const std::string& field, float value);
    StoredParams& blob(const std::string& field, const BlobSpec& spec);
    // A word at a raw offset (growing the record when needed).
    StoredParams& word(uint32_t offset, int32_t value);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint32_t type_;
    std::vector<uint8_t> bytes_;
};

} // namespace modelkit
