/* Converting a library's MEM_TAB request table into the framework's allocation table and
 * handing the addresses back; shared by the detection and classification channels. */
#ifndef MEM_TAB_CONVERT_H
#define MEM_TAB_CONVERT_H

#include <stdint.h>

#include "dsputil_mem.h"
#include "vzann.h"

/* Fills dst[i] from src[i] (count entries) with the chosen space per entry; allocates the table
 * under name and writes the addresses back into src. 0, or the allocator's code. */
int32_t ai_memtab_alloc(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source,
                        bool plainForSpace17);

#endif
