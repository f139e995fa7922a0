// The model package format ("VMDL" version 1, "VMFP" version 0): where each field of each
// record lies, and the one bounds-checked view through which both package readers read a
// package. Every offset is counted from the package's first byte; a record is read only once
// it lies wholly inside the package.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

namespace vmdl {

inline constexpr char kMagicV1[4] = {'V', 'M', 'D', 'L'};
inline constexpr char kMagicV0[4] = {'V', 'M', 'F', 'P'};

// Package header.
inline constexpr uint32_t kHeaderBytes = 16;
inline constexpr uint32_t kHeaderModelSection = 4;
inline constexpr uint32_t kHeaderGroupCount = 8;
inline constexpr uint32_t kHeaderGroupTable = 12;

// Group record, version 1.
inline constexpr uint32_t kGroupV1Bytes = 68;
inline constexpr uint32_t kGroupV1Label = 0;
inline constexpr uint32_t kLabelBytes = 32;
inline constexpr uint32_t kGroupV1Value = 32;
inline constexpr uint32_t kGroupV1NetCount = 40;
inline constexpr uint32_t kGroupV1NetList = 44;
inline constexpr uint32_t kGroupV1Width = 48;
inline constexpr uint32_t kGroupV1Height = 52;
inline constexpr uint32_t kGroupV1Channels = 56;
inline constexpr uint32_t kGroupV1Frames = 60;
inline constexpr uint32_t kGroupV1Kind = 64;

// Group record, version 0.
inline constexpr uint32_t kGroupV0Bytes = 28;
inline constexpr uint32_t kGroupV0First = 0;
inline constexpr uint32_t kGroupV0Value = 4;
inline constexpr uint32_t kGroupV0NetCount = 12;
inline constexpr uint32_t kGroupV0NetList = 16;
inline constexpr uint32_t kGroupV0Width = 20;
inline constexpr uint32_t kGroupV0Height = 24;

// Net, stage and output records.
inline constexpr uint32_t kNetBytes = 8;
inline constexpr uint32_t kNetStageCount = 0;
inline constexpr uint32_t kNetStageList = 4;
inline constexpr uint32_t kStageBytes = 12;
inline constexpr uint32_t kStageValue = 0;
inline constexpr uint32_t kStageOutputCount = 4;
inline constexpr uint32_t kStageOutputList = 8;
inline constexpr uint32_t kOutputBytes = 20;
inline constexpr uint32_t kOutputValueA = 4;
inline constexpr uint32_t kOutputValueB = 8;
inline constexpr uint32_t kOutputTaskCount = 12;
inline constexpr uint32_t kOutputTaskList = 16;

// Task record.
inline constexpr uint32_t kTaskV1Bytes = 40;
inline constexpr uint32_t kTaskV0Bytes = 24;
inline constexpr uint32_t kTaskType = 0;
inline constexpr uint32_t kTaskValue = 4;
inline constexpr uint32_t kTaskDetBody = 8;
inline constexpr uint32_t kTaskClsBody = 12;
inline constexpr uint32_t kTaskBlobBody = 16;
inline constexpr uint32_t kTaskTensorBody = 20;
inline constexpr uint32_t kTaskWord = 36;

inline constexpr uint32_t kTaskDetection = 1;
inline constexpr uint32_t kTaskClassification = 2;
inline constexpr uint32_t kTaskBlob = 4;
inline constexpr uint32_t kTaskTensor = 16;

// Task bodies.
inline constexpr uint32_t kDetBodyBytes = 132;
inline constexpr uint32_t kDetBodyWord = 4;
inline constexpr uint32_t kDetBodyCount = 64;
inline constexpr uint32_t kDetBodyList = 128;
inline constexpr uint32_t kClsBodyBytes = 68;
inline constexpr uint32_t kClsBodyCount = 0;
inline constexpr uint32_t kClsBodyList = 64;
inline constexpr uint32_t kClassListBytes = 132;
inline constexpr uint32_t kClassListCount = 64;
inline constexpr uint32_t kClassListEntries = 128;
inline constexpr uint32_t kEntryBytes = 20; // E0..E4
inline constexpr uint32_t kBlobBodyBytes = 44;
inline constexpr uint32_t kBlobId = 0;
inline constexpr uint32_t kBlobDimCount = 4;
inline constexpr uint32_t kBlobDims = 8;
inline constexpr uint32_t kBlobMaxDims = 8; // dimensions +8 .. +36, the blob word at +40
inline constexpr uint32_t kBlobWord = 40;
inline constexpr uint32_t kTensorBodyBytes = 88;
inline constexpr uint32_t kTensorId = 0;
inline constexpr uint32_t kTensorDimCount = 4;
inline constexpr uint32_t kTensorDims = 8;
inline constexpr uint32_t kTensorCount = 84;
inline constexpr uint32_t kTensorEntryWords = 17;
inline constexpr uint32_t kTensorEntryFirstWord = 38; // words 38 + 17i .. 40 + 17i

// Bytes a tensor body spans when it holds `entries` entries.
inline constexpr uint64_t tensorBodyBytes(uint32_t entries)
{
    return entries == 0 ? kTensorBodyBytes
                        : (uint64_t(kTensorEntryFirstWord) + uint64_t(kTensorEntryWords) * (entries - 1) + 3) * 4;
}

enum class Version { V0, V1 };

// One record that lies wholly inside the package: its words are read without further checks.
class Record {
public:
    explicit Record(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
    uint32_t word(uint32_t offset) const
    {
        uint32_t v = 0;
        if (uint64_t(offset) + 4 <= size_)
            std::memcpy(&v, bytes_ + offset, sizeof v);
        return v;
    }
    const uint8_t* bytes() const { return bytes_; }
    uint32_t size() const { return size_; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// A package of known length.
class PackageView {
public:
    PackageView(const void* base, uint32_t length) : base_(static_cast<const uint8_t*>(base)), length_(length) {}

    const uint8_t* base() const { return base_; }
    uint32_t length() const { return length_; }

    bool fits(uint64_t offset, uint64_t size) const
    {
        return base_ != nullptr && offset <= length_ && size <= length_ - offset;
    }
    std::optional<Record> record(uint32_t offset, uint64_t size) const
    {
        if (!fits(offset, size))
            return std::nullopt;
        return Record(base_ + offset, static_cast<uint32_t>(size));
    }
    // A list of `count` u32 offsets.
    std::optional<Record> list(uint32_t offset, uint32_t count) const { return record(offset, uint64_t(count) * 4); }

    // The package's version by its magic, or nothing.
    std::optional<Version> version() const
    {
        if (!fits(0, kHeaderBytes))
            return std::nullopt;
        if (std::memcmp(base_, kMagicV1, 4) == 0)
            return Version::V1;
        if (std::memcmp(base_, kMagicV0, 4) == 0)
            return Version::V0;
        return std::nullopt;
    }

private:
    const uint8_t* base_;
    uint32_t length_;
};

} // namespace vmdl
