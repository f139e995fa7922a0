// Conversions between the interface's records and the platform layer's.
#pragma once

#include <cstdint>

#include "nt_cnn.h"
#include "vzann.h"

namespace vzann {

// The platform's data type code of an interface data type; -1 when it has none. The 64-bit
// classes have one only in the create record.
int32_t platformTypeOf(uint32_t dataType, bool createRecord);
// VZANN_BLOB <-> NT_CNN_BLOB; 0 or an interface code.
int32_t toPlatformBlob(const VZANN_BLOB& in, NT_CNN_BLOB& out);
int32_t toInterfaceBlob(const NT_CNN_BLOB& in, VZANN_BLOB& out);
// The platform create record of an interface create record (checked before).
void toPlatformCreate(const VZANN_CREATE_PARAM& in, NT_CNN_CREATE_PARAM& out);
// Extension entries of a create record; 0 or an interface code.
int32_t checkExtensions(const VZANN_CREATE_PARAM& param);

} // namespace vzann
