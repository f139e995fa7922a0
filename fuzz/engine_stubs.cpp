// The one vendor_ai call the model sizing and creation make, answered as the stand-in does:
// the output-information size of an SNN1 network, read through the stand-in's own SNN1 reader
// (snn1_reader.cpp, fuzzed with it). The rest of the stand-in needs the platform emulation.
#include "snn1_reader.h"
#include "vendor_ai.h"

extern "C" uint32_t vendor_ais_get_output_info_size(const void* net)
{
    const auto view = vendor_ai::Snn1View::open(net);
    if (!view)
        return 0;
    return view->header().outputCount * static_cast<uint32_t>(sizeof(VENDOR_AIS_OUTPUT_LAYER_INFO));
}
