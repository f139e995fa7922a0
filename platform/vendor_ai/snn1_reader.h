// Bounds-checked view of an SNN1 compiled network in memory: the header alone, or part 1
// whole (header, input and layer descriptors) once the header's sizes are known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "snn1_format.h"

namespace vendor_ai {

// Largest part 1 we accept: guards against a garbage header sending the reader far away.
constexpr uint32_t kMaxPart1 = 64u << 20;

// The header if it is SNN1 of our version with sane counts; otherwise why not.
std::optional<SNN1_HEADER> readHeader(const void* net, std::string* why = nullptr);

class Snn1View {
public:
    // Part 1 checked whole: table offsets inside s1, descriptor counts, output flags that
    // add up to the header's output count.
    static std::optional<Snn1View> open(const void* net, std::string* why = nullptr);

    const SNN1_HEADER& header() const { return header_; }
    SNN1_INPUT input(uint32_t index) const;
    SNN1_LAYER layer(uint32_t index) const;

private:
    Snn1View(const uint8_t* bytes, const SNN1_HEADER& header) : bytes_(bytes), header_(header) {}
    const uint8_t* bytes_;
    SNN1_HEADER header_;
};

} // namespace vendor_ai
