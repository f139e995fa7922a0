/*
 * C entry points through which tests switch faults, reset the emulation and read back what it saw,
 * each forwarding to the emulator instance or the network firmware.
 */
#include "dspipc_test_control.h"

#include "dsp_emulator.h"
#include "dsp_net_firmware.h"

using dspipc::DspEmulator;

extern "C" void dspipc_test_set_fault(DSPIPC_FAULT fault, int32_t enabled)
{
    DspEmulator::instance().setFault(fault, enabled != 0);
}

extern "C" void dspipc_test_reset(void)
{
    DspEmulator::instance().reset();
    dspipc::netFirmwareReset();
}

// Returns -1 when the core has no record. A null record just asks whether there is one.
extern "C" int32_t dspipc_test_boot_record(uint32_t dspId, VENDOR_DSP_OPEN_PARAM* record)
{
    const auto boot = DspEmulator::instance().bootRecord(dspId);
    if (!boot)
        return -1;
    if (record != nullptr)
        *record = *boot;
    return 0;
}

extern "C" void dspipc_test_stats(DSPIPC_STATS* stats)
{
    if (stats != nullptr)
        *stats = DspEmulator::instance().stats();
}
