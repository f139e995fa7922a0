// The first bytes of a fuzz input choose how the rest is fed; what they leave is the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzzinput {

class Input {
public:
    Input(const uint8_t* data, size_t size) : rest_(data, size) {}

    // A value from the next two bytes (0 when they are missing).
    uint32_t take16()
    {
        uint32_t v = 0;
        for (int i = 0; i < 2 && !rest_.empty(); ++i) {
            v = (v << 8) | rest_[0];
            rest_ = rest_.subspan(1);
        }
        return v;
    }
    uint32_t take8()
    {
        if (rest_.empty())
            return 0;
        const uint32_t v = rest_[0];
        rest_ = rest_.subspan(1);
        return v;
    }
    std::span<const uint8_t> rest() const { return rest_; }

private:
    std::span<const uint8_t> rest_;
};

} // namespace fuzzinput
