/* Memory service of the dsputil library: named pool buffers with physical and virtual
 * addresses, request tables, the allocation map and the process-wide memory ids. */
#ifndef DSPUTIL_MEM_H
#define DSPUTIL_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One memory request; arrays of them cross library boundaries. */
typedef struct {
    uint32_t size;      /* bytes wanted; 0 = entry not used */
    uint32_t alignment; /* byte alignment */
    uint32_t space;     /* 0 cached pool, 1 uncached pool, 3 system memory */
    void* pVirAddr;     /* out */
    void* pPhyAddr;     /* out */
} DSP_VCA_MEM_TAB;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_MEM_TAB) == 20, "DSP_VCA_MEM_TAB is 20 bytes");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_MEM_TAB, pPhyAddr) == 16, "DSP_VCA_MEM_TAB pPhyAddr at 16");

#define DSP_VCA_MEM_SPACE_CACHED 0
#define DSP_VCA_MEM_SPACE_UNCACHED 1
#define DSP_VCA_MEM_SPACE_SYSTEM 3

typedef enum {
    DSP_VCA_ALLOC_MEM_SYS = 0,
    DSP_VCA_ALLOC_MEM_MMZ = 1,
    DSP_VCA_ALLOC_MEM_VB = 2,
    DSP_VCA_ALLOC_MEM_PHY = 3,
    DSP_VCA_ALLOC_MEM_PLT = 4,
    DSP_VCA_ALLOC_MEM_INVALID = 5
} DSP_VCA_ALLOC_MEM_TYPE;

typedef struct {
    void* pPhyAddr;
    void* pVirAddr;
    uint32_t memSize;
    DSP_VCA_ALLOC_MEM_TYPE allocMemType;
    uint32_t allignment;
    char memName[16];
    char memZone[16];
    int32_t bCache;
    uint32_t platformId0;
    uint32_t platformId1;
    uint64_t platformId;
    uint32_t reserved[4];
} DSP_VCA_MEM_INFO;
VEZ_DEVICE_ASSERT(sizeof(DSP_VCA_MEM_INFO) == 88, "DSP_VCA_MEM_INFO is 88 bytes");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_MEM_INFO, memName) == 20, "DSP_VCA_MEM_INFO memName at 20");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_MEM_INFO, bCache) == 52, "DSP_VCA_MEM_INFO bCache at 52");
VEZ_DEVICE_ASSERT(offsetof(DSP_VCA_MEM_INFO, platformId) == 64, "DSP_VCA_MEM_INFO platformId at 64");

/* Ids and flags */
void ai_util_setMemDspPoolId(uint32_t id);
void ai_util_setMemDdrId(uint32_t ddrId, uint32_t poolId);
uint32_t ai_util_getMemDdrId(void);
void ai_util_setCpuId(uint32_t id);
uint32_t ai_util_getCpuId(void);
void ai_util_setPcie(uint32_t flag);
uint32_t ai_util_getPcie(void);
void ai_util_setBneedDdr0Mem(uint32_t flag);
uint32_t ai_util_getBneedDdr0Mem(void);

/* Allocation: 0 on success, -1 on failure. */
int32_t DspVcaAllocMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                       const char* name);
void DspVcaFreeMem(void* pPhyAddr, void* pVirAddr);
int32_t DspVcaAllocSyetemMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                             const char* name);
void DspVcaFreeSystemMem(void* pPhyAddr, void* pVirAddr);
int32_t DspVcaAllocMainMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                           const char* name);
void DspVcaFreeMainMem(void* pPhyAddr, void* pVirAddr, uint32_t size);
int32_t DspVcaAllocPcieMem(void** pPhyAddr, void** pVirAddr, uint32_t size, uint32_t alignment, uint32_t bCache,
                           const char* name);
void DspVcaFreePcieMem(void* pPhyAddr, void* pVirAddr, uint32_t size);
int32_t DspVcaFlushCache(void* pPhyAddr, void* pVirAddr, uint32_t size);
int32_t DspVcaAllocMemTab(DSP_VCA_MEM_TAB* table, uint32_t count, const char* name);
void DspVcaFreeMemTab(DSP_VCA_MEM_TAB* table, uint32_t count);
int32_t DspVcaAllocPcieMemTab(DSP_VCA_MEM_TAB* table, uint32_t count);
void DspVcaFreePcieMemTab(DSP_VCA_MEM_TAB* table, uint32_t count);
int32_t ai_util_allocPlatformMem(DSP_VCA_MEM_INFO* info);
int32_t ai_util_freePlatformMem(DSP_VCA_MEM_INFO* info);
void* NT_MEM_GetPhyAddr(void* pVirAddr);
void* NT_MEM_GetVirAddr(void* pPhyAddr);
void ai_util_printMemStatus(void);
void DspInitMemSem(void);

/* PCIe (exported, unused in this system) and the debug dump. ai_util_getPcieRawData reads the
 * platform encoder, so the image part (dsputil) holds it; the rest is the core's. */
void* ai_util_pcieMmap(void* pPhyAddr, uint32_t size);
void* ai_util_pcieMmapCache(void* pPhyAddr, uint32_t size);
int32_t ai_util_pcieUnmap(void* pVirAddr, uint32_t size);
int32_t ai_util_getPcieRawData(void* encHandle, void* pPhyAddr, uint32_t size, uint64_t* pTimeStamp);
int32_t ai_util_writeFile(const void* data, const void* chroma, uint32_t length, uint32_t bJpeg);

#ifdef __cplusplus
}
#endif

#endif
