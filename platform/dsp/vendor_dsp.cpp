/*
 * C entry points for starting, querying and stopping the DSP cores, each passing its arguments
 * unchanged to the emulator instance that also serves the message queues, so both interfaces see
 * the same core state.
 */
#include "vendor_dsp.h"

#include "dsp_emulator.h"

using dspipc::DspEmulator;

extern "C" int32_t vendor_dsp_init(void)
{
    return DspEmulator::instance().dspInit();
}

extern "C" int32_t vendor_dsp_uninit(void)
{
    return DspEmulator::instance().dspUninit();
}

extern "C" int32_t vendor_dsp_is_running(uint32_t dspId, int32_t* running)
{
    return DspEmulator::instance().isRunning(dspId, running);
}

extern "C" int32_t vendor_dsp_open(const VENDOR_DSP_OPEN_PARAM* param)
{
    return DspEmulator::instance().open(param);
}

extern "C" int32_t vendor_dsp_close(uint32_t dspId)
{
    return DspEmulator::instance().close(dspId);
}
