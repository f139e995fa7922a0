// Model kit: compare models of the face feature comparison and features that fit them. A
// compare model holds the header form (binary or text), a header template, a name, the value
// length of the first k patches and three piecewise-linear score tables (A, B: one entry per
// segment; C: start and width of the segments). Tests change any field before building, or
// break the bytes afterwards at the offsets of dfr_compare_model.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modelkit {

struct CompareTable {
    std::vector<float> A, B, C;
};

struct CompareModel {
    uint32_t form = 1; // 1 binary, 0 text
    uint32_t word4 = 0, word8 = 0;
    std::array<uint8_t, 16> header{};
    std::string name = "kit-compare v1";
    std::array<uint32_t, 8> lengths{};
    std::array<uint8_t, 32> carried{};
    std::array<CompareTable, 3> tables;
    uint32_t textLength = 0; // text form: L
};

// Binary form: magic "FR50", platform '5', supported mask 15, 256 values per patch and, for
// 1, 2 and 4 common patches, a table of 4 segments of width 8,000 from -16,000 with slopes
// 1/32,000 and offsets 0.5 (so that a product of 0 scores 0.5).
CompareModel binaryCompareModel();
// The binary model for the features of the kit's feature model (face_feature_kit.h): the
// same, with tables 4 segments of width 2,097,152 from -4,194,304 and slopes 1/8,388,608, so
// that the large products of those features are told apart rather than all scoring 1.
CompareModel featureKitCompareModel();
// Text form: prefix "FRv5" (L = 5), platform '5' at 15, otherwise as the binary model.
CompareModel textCompareModel();

std::vector<uint8_t> buildCompareModel(const CompareModel& model);

// A feature of `patches` x `perPatch` values behind a 16-byte header. Binary form: magic
// "FR50", platform, mask; text form: `prefix`, the style letter right behind it, the platform
// at 15.
std::vector<uint8_t> binaryFeature(uint8_t platform, uint8_t mask, const std::vector<int8_t>& values);
std::vector<uint8_t> textFeature(const std::string& prefix, char letter, uint8_t platform,
                                 const std::vector<int8_t>& values);

} // namespace modelkit
