/* Result codes of the detector and classification libraries: the generic family shared with
 * the other analysis libraries, the detector's own and the model-package family. */
#ifndef OBJECTFIND_ERRORS_H
#define OBJECTFIND_ERRORS_H

#define VCA_LIB_OK 1
#define VCA_LIB_ERR_SIZE ((int)0x80000000u)
#define VCA_LIB_ERR_BUFFER ((int)0x80000001u)
#define VCA_LIB_ERR_NULL ((int)0x80000002u)
#define VCA_LIB_ERR_PARAM ((int)0x80000003u)
#define VCA_LIB_ERR_REGION ((int)0x80000005u)
#define VCA_LIB_ERR_CONFIG ((int)0x8000002eu)
#define VCA_LIB_ERR_IMAGE_FORMAT ((int)0x80000030u)
#define VCA_LIB_ERR_MODEL_KIND ((int)0x80000031u)

#define FRCNN_ERR_BATCH_TYPE ((int)0x86310001u)
#define FRCNN_ERR_COUNT ((int)0x86310002u)
#define FRCNN_ERR_BATCH ((int)0x86310004u)
#define FRCNN_ERR_STAGE ((int)0x86310006u)
#define FRCNN_ERR_PACKAGE ((int)0x86310007u)
#define FRCNN_ERR_CLASS_SLOT ((int)0x86310008u)

#define DLA_ERR_PACKAGE ((int)0x81110001u)

#endif
