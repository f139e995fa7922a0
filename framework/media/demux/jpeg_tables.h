/* Built-in tables of the JPEG header writer (internal to streamdemux). */
#ifndef JPEG_TABLES_H
#define JPEG_TABLES_H

#include <cstdint>

#include "jpeg_header.h"

namespace streamdemux::jpeg {

extern const uint16_t kBaseLumaQuant[64];
extern const uint16_t kBaseChromaQuant[64];

extern const uint8_t kDcLumaBits[32];
extern const uint8_t kDcLumaValues[12];
extern const uint8_t kDcChromaBits[32];
extern const uint8_t kDcChromaValues[12];
extern const uint8_t kAcLumaBits[32];
extern const uint8_t kAcLumaValues[162];
extern const uint8_t kAcChromaBits[32];
extern const uint8_t kAcChromaValues[162];

} // namespace streamdemux::jpeg

#endif /* JPEG_TABLES_H */
