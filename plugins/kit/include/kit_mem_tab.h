/* A library's MEM_TAB request table turned into the framework's allocation table, allocated,
 * and the addresses handed back. */
#ifndef KIT_MEM_TAB_H
#define KIT_MEM_TAB_H

#include <stdint.h>

#include "dsputil_mem.h"
#include "vzann.h"

namespace plugin_kit {

/* How entries are placed: all cached, or uncached for the entries that ask for the plain
 * space (MEM_TAB space 17). */
enum class MemSpaces { AllCached, PlainAsked };

/* The MEM_TAB space that asks for memory outside the cache. */
constexpr uint32_t kMemTabSpacePlain = 17;

/* Fills dst[i] from src[i] (count entries; a zero-size entry stays empty), allocates the table
 * under name and writes the addresses back into src: the virtual one into base, the physical
 * one into the word after it. 0, or the allocator's code. */
int32_t allocMemTab(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source,
                    MemSpaces spaces);

/* The same for a face library's table: the plain space where asked, and the slack that
 * alignment within an entry takes (its alignment plus 8 bytes) given to every entry when the
 * first entry asks for an alignment above 1 and to none otherwise; each entry is logged with
 * its space, alignment, attributes, size and platform word. */
int32_t allocFaceMemTab(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source);

} // namespace plugin_kit

#endif
