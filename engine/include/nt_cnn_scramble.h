/* The model scrambling transform, shared by the engine (which undoes it) and the model kit
 * (which applies it): byte i of a region is XORed with the low byte of a 32-bit xorshift
 * state that takes one step per byte from a fixed seed, restarted for every region. The
 * transform is its own inverse. */
#ifndef NT_CNN_SCRAMBLE_H
#define NT_CNN_SCRAMBLE_H

#include <stddef.h>
#include <stdint.h>

#define NT_CNN_SCRAMBLE_SEED 0x5A17C0DEu

static inline uint32_t nt_cnn_scramble_step(uint32_t state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

static inline void nt_cnn_scramble_region(uint8_t* bytes, size_t length)
{
    uint32_t state = NT_CNN_SCRAMBLE_SEED;
    for (size_t i = 0; i < length; ++i) {
        state = nt_cnn_scramble_step(state);
        bytes[i] ^= (uint8_t)(state & 0xFFu);
    }
}

#endif
