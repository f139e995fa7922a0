/* The chip maker's DSP user library (stand-in): starts the DSP cores from firmware already
 * loaded into DSP memory. Every call returns 0 for success or a VENDOR_DSP_ERR_* code. */
#ifndef VENDOR_DSP_H
#define VENDOR_DSP_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VENDOR_DSP_CORE_COUNT 2u /* core 0 is DSP1, core 1 is DSP2 */

#define VENDOR_DSP_ERR_NOT_OPEN ((int32_t)0xA0030001)  /* vendor_dsp_init not called */
#define VENDOR_DSP_ERR_BAD_PARAM ((int32_t)0xA0030002) /* null record, unknown core */
#define VENDOR_DSP_ERR_BUSY ((int32_t)0xA0030003)      /* the core already runs */
#define VENDOR_DSP_ERR_BAD_ADDR ((int32_t)0xA0030004)  /* a start address outside DSP memory */
#define VENDOR_DSP_ERR_FAILED ((int32_t)0xA0030005)    /* the driver refused */

/* Start record of a core: where its boot loader and internal sections were loaded. */
typedef struct {
    uint32_t dspId;       /* core number */
    uint32_t bootAddr;    /* physical address of the boot loader */
    uint32_t progIntAddr; /* physical address of the internal program */
    uint32_t dataIntAddr; /* physical address of the internal data */
} VENDOR_DSP_OPEN_PARAM;
VEZ_STATIC_ASSERT(sizeof(VENDOR_DSP_OPEN_PARAM) == 16, "VENDOR_DSP_OPEN_PARAM is four words");

/* Opens the DSP driver (/dev/nvt_dsp0); repeated calls are harmless. */
int32_t vendor_dsp_init(void);
int32_t vendor_dsp_uninit(void);
/* *running = 1 when the core runs, else 0. */
int32_t vendor_dsp_is_running(uint32_t dspId, int32_t* running);
/* Starts a core at its boot loader. */
int32_t vendor_dsp_open(const VENDOR_DSP_OPEN_PARAM* param);
/* Stops a core. */
int32_t vendor_dsp_close(uint32_t dspId);

#ifdef __cplusplus
}
#endif

#endif
