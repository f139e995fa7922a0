/* The net section as the vendor_ai kit reads it. The kit's calls take the section's address
 * and no length, so before any of them the engine checks that the section holds the kit's
 * 64-byte header and, when the section is the kit's compiled network, both parts that header
 * announces. A section of the engine's own layer records (DSP path) also starts with a 64-byte
 * header; of it the kit reads that header only. */
#ifndef NT_CNN_NET_SECTION_H
#define NT_CNN_NET_SECTION_H

#include <stdint.h>
#include <string.h>

#include "snn1_format.h"

static inline int nt_cnn_net_section_holds_parts(const uint8_t* section, uint32_t length)
{
    if (section == NULL || length < sizeof(SNN1_HEADER))
        return 0;
    SNN1_HEADER header;
    memcpy(&header, section, sizeof header);
    if (header.magic != SNN1_MAGIC)
        return 1;
    return header.s1 >= sizeof(SNN1_HEADER) && (uint64_t)header.s1 + header.s2 <= length;
}

#endif
