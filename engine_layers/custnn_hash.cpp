// Type hash of a CPU layer's name, the key of the hook and of the custom-layer table.
#include "custnn_internal.h"

extern "C" int32_t custnn_layer_type_hash(const char* name)
{
    return name == nullptr ? 0 : custnn::typeHash(name);
}
