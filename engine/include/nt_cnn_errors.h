/* Result codes of the CNN engine below its VZANN interface: 0 success, small negative
 * internal codes, and the 0x8621xxxx engine codes. */
#ifndef NT_CNN_ERRORS_H
#define NT_CNN_ERRORS_H

#define NT_CNN_OK 0
#define NT_CNN_ERR_GENERIC (-1)
#define NT_CNN_ERR_NO_ROOM (-5)
#define NT_CNN_ERR_MISALIGNED (-7)
#define NT_CNN_ERR_FORMAT (-8)
#define NT_CNN_ERR_BAD_KIND (-12)
#define NT_CNN_ERR_BAD_SIZE (-13)
#define NT_CNN_ERR_RECORD_SIZE (-15)
#define NT_CNN_ERR_BAD_TYPE (-18)
#define NT_CNN_ERR_BAD_VALUE (-19)
#define NT_CNN_ERR_NULL (-21)
#define NT_CNN_ERR_RANGE (-26)
#define NT_CNN_ERR_ACTIVATION_KIND (-2111)

/* Argument checks shared by the platform layer and the neural-engine path. */
#define NT_CNN_ERR_INPUT_COUNT ((int)0x86211055)
#define NT_CNN_ERR_BATCH_COUNT ((int)0x8621105d)
#define NT_CNN_ERR_INPUT_SHAPE ((int)0x86211090)
#define NT_CNN_ERR_NULL_BASE ((int)0x8621109f)
/* Blob header offsets that do not nest inside the blob. */
#define NT_CNN_ERR_BLOB_LAYOUT ((int)0x86211059)

/* Layer catalogue and parser. */
#define NT_CNN_ERR_AXIS (-14)
#define NT_CNN_ERR_PRELU_LIMIT (-27)
#define NT_CNN_ERR_LAYER_ID ((int)0x86211056)
#define NT_CNN_ERR_OUTPUT_RULE ((int)0x86211057)
#define NT_CNN_ERR_LAYER_COUNT ((int)0x86211058)
#define NT_CNN_ERR_CONCAT_OWN_BUFFER ((int)0x8621105a)
#define NT_CNN_ERR_LAYER_TYPE ((int)0x8621105b)
#define NT_CNN_ERR_BLOB_TABLE ((int)0x8621105e)

/* Neural-engine path. */
#define NT_CNN_ERR_HW_NET_INIT ((int)0x86211180)
#define NT_CNN_ERR_HW_CAL_SIZE ((int)0x86211181)
#define NT_CNN_ERR_HW_NO_SLOT ((int)0x86211183)
#define NT_CNN_ERR_HW_NET_LAYOUT ((int)0x86211184)
#define NT_CNN_ERR_HW_MISALIGNED ((int)0x86211186)
#define NT_CNN_ERR_HW_UNIT ((int)0x86211188) /* queued job reached a unit other than 0 */
#define NT_CNN_ERR_HW_OUTPUT_LAYERS ((int)0x8621118a)
#define NT_CNN_ERR_HW_NET_INFO ((int)0x8621118b)
#define NT_CNN_ERR_HW_NPROCS ((int)0x8621118c)
#define NT_CNN_ERR_HW_FLOW_VERSION ((int)0x8621118f)
#define NT_CNN_ERR_HW_DRIVER_VERSION ((int)0x86211190)
/* Neural-engine jobs. */
#define NT_CNN_ERR_HW_INPUT_ALIGN ((int)0x86211004)
#define NT_CNN_ERR_HW_ROI_ODD ((int)0x86211061)
#define NT_CNN_ERR_HW_YUV_ODD ((int)0x8621109a)
#define NT_CNN_ERR_HW_INPUT_FORMAT ((int)0x8621109e)
#define NT_CNN_ERR_HW_RUN ((int)0x86211182)
#define NT_CNN_ERR_HW_DIFF ((int)0x86211189)
#define NT_CNN_ERR_HW_INPUT_MEM ((int)0x8621118d)
#define NT_CNN_ERR_HW_FLOAT_FIX ((int)0x8621118e)

#endif
