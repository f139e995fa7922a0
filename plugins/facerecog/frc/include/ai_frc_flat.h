/* The flat byte forms of library requests and compare results: every field a little-endian
 * word at a fixed offset, no pointers. */
#ifndef AI_FRC_FLAT_H
#define AI_FRC_FLAT_H

/* Request head, in front of commands and queries. */
#define AI_FRC_FLAT_HEAD_BYTES 48u
#define AI_FRC_FLAT_SERIAL_AT 0u
#define AI_FRC_FLAT_CONFIG_TYPE_AT 4u
#define AI_FRC_FLAT_BUF_SIZE_AT 8u

/* Command body, from the end of the head. */
#define AI_FRC_FLAT_CMD_BYTES 72u
#define AI_FRC_FLAT_CMD_AT 0u
#define AI_FRC_FLAT_DEL_MODE_AT 4u
#define AI_FRC_FLAT_MODEL_NUM_AT 8u
#define AI_FRC_FLAT_HEADS_FLAG_AT 12u
#define AI_FRC_FLAT_FEATURES_FLAG_AT 16u
#define AI_FRC_FLAT_MODEL_LEN_AT 20u
#define AI_FRC_FLAT_EXT_LEN_AT 24u

/* Query body: the query record up to its data pointer, then bytes neither written nor read. */
#define AI_FRC_FLAT_QUERY_BYTES 18660u
#define AI_FRC_FLAT_QUERY_FIELDS 18588u

/* The 288 bytes of a configType 2 request, copied as they stand. */
#define AI_FRC_FLAT_RAW_BYTES 288u

/* Compare result head: the result record without its two pointers. */
#define AI_FRC_FLAT_RESULT_HEAD_BYTES 21048u
#define AI_FRC_FLAT_RESULT_RET_AT 0u
#define AI_FRC_FLAT_RESULT_LIB_NUM_AT 8u
#define AI_FRC_FLAT_RESULT_TOP_NUM_AT 12u
#define AI_FRC_FLAT_RESULT_LIB_ID_AT 2060u
#define AI_FRC_FLAT_RESULT_FEATURE_AT 18444u
#define AI_FRC_FLAT_RESULT_FEATURE_LEN_AT 20492u
#define AI_FRC_FLAT_RESULT_PRIV_LEN_AT 20496u
#define AI_FRC_FLAT_RESULT_PRIV_AT 20500u
#define AI_FRC_FLAT_RESULT_SORT_IDX_AT 21012u
#define AI_FRC_FLAT_RESULT_EXT_LEN_AT 21016u
#define AI_FRC_FLAT_TOP_ITEM_BYTES 152u

/* Buffers of the flat forms. */
#define AI_FRC_UNPACK_BYTES (2u << 20)
#define AI_FRC_RESULT_AREA_BYTES(maxLib) (AI_FRC_FLAT_RESULT_HEAD_BYTES + 15200u * (maxLib))

#endif
