// The custom layers the callback knows: one row per layer type, in the order the callback
// compares them. A new layer adds its module and one row to custnn_layer_table.cpp.
#pragma once

#include "custnn.h"

namespace custnn {

struct CustomLayerRow {
    const char* typeName;
    CUSTNN_LAYER_ENTRY entry;        // the nine-argument entries
    CUSTNN_LAYER_ENTRY_EXT entryExt; // the eleven-argument entries (two zero words)
};

// The rows and their number.
const CustomLayerRow* customLayerRows(unsigned* count);

} // namespace custnn
