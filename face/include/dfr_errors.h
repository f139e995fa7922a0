/* Result codes of the face libraries: 1 for success, otherwise one of these. Engine codes
 * (0x862110xx) pass through unchanged. Library L's own codes are 0x827L....: 1 detector,
 * 2 landmark, 3 quality, 4 feature, 7 attribute, 8 comparison, 9 liveness. */
#ifndef DFR_ERRORS_H
#define DFR_ERRORS_H

#define DFR_ERR_MEMORY 0x82001001u     /* region missing or too small */
#define DFR_ERR_NULL 0x82001002u       /* null argument, or an entry with a size but no base */
#define DFR_ERR_MODEL 0x82001004u      /* model file, section or net configuration not usable */
#define DFR_ERR_MODE 0x8200100au       /* work mode, mode name or input value not accepted */
#define DFR_ERR_NO_RUNNER 0x8200100cu  /* no runner for this operation */
#define DFR_ERR_BATCH 0x8200100eu      /* batch number not a power of two up to 256 */
#define DFR_ERR_MODE_MODEL 0x8200100fu /* work mode not offered by the model */
#define DFR_ERR_CARVE 0x80000001u      /* a handle or workspace record did not fit its table entry */

#define DFR_ERR_IMG_SINGULAR 0x82702006u /* transform singular */
#define DFR_ERR_IMG_COUNT 0x82702008u    /* picture count below 1 */
#define DFR_ERR_IMG_SIZE 0x82702009u     /* output or picture size zero or not matching */
#define DFR_ERR_IMG_MODE 0x8270200au     /* point count or mode not accepted */

/* Detector. */
#define DFR_DET_ERR_NO_NET 0x82710001u
#define DFR_DET_ERR_NET 0x82710002u /* the network's detection output is not whole float rows */
#define DFR_DET_ERR_COUNT 0x82710003u
#define DFR_DET_ERR_IMAGE 0x82710006u
#define DFR_DET_ERR_FACE 0x82710007u
#define DFR_DET_ERR_CONFIG 0x82710008u
#define DFR_DET_ERR_RULE 0x82710009u
#define DFR_DET_ERR_SIZE 0x8271000au
#define DFR_DET_ERR_PARAM 0x8271000bu
#define DFR_DET_ERR_KEY 0x8271000du
#define DFR_DET_ERR_EMPTY 0x8271002du

#endif
