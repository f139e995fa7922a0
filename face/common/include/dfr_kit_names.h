/* Every face library carries its own copy of the kit under its own prefix, so that the copies
 * do not meet in the process's global symbol scope. The build names the prefix
 * (DFR_KIT_PREFIX, for instance FRDetect); this header is the one place that maps the kit's
 * names onto it. */
#ifndef DFR_KIT_NAMES_H
#define DFR_KIT_NAMES_H

#ifndef DFR_KIT_PREFIX
#error "DFR_KIT_PREFIX names the library the kit is built into"
#endif

#define DFR_KIT_CAT2(a, b) a##b
#define DFR_KIT_CAT(a, b) DFR_KIT_CAT2(a, b)
#define DFR_KIT_NAME(name) DFR_KIT_CAT(DFR_KIT_PREFIX, name)

/* Sections, networks, memory. */
#define GetModelInfoFromBin DFR_KIT_NAME(GetModelInfoFromBin)
#define VEZFR_Cnn_Module_GetVersion DFR_KIT_NAME(VEZFR_Cnn_Module_GetVersion)
#define DFR_Cnn_Module_InitHandle DFR_KIT_NAME(DFR_Cnn_Module_InitHandle)
#define DFR_Cnn_Module_Initworkspace DFR_KIT_NAME(DFR_Cnn_Module_Initworkspace)
#define DFR_Cnn_Module_Release_Handle DFR_KIT_NAME(DFR_Cnn_Module_Release_Handle)
#define DFR_Cnn_Module_Release_Net DFR_KIT_NAME(DFR_Cnn_Module_Release_Net)
#define DFR_alloc_buffer DFR_KIT_NAME(DFR_alloc_buffer)
#define DFR_set_mem_buf DFR_KIT_NAME(DFR_set_mem_buf)

/* Image preparation. */
#define VEZFR_Image_CropResize DFR_KIT_NAME(VEZFR_Image_CropResize)
#define VEZFR_Image_Affine DFR_KIT_NAME(VEZFR_Image_Affine)
#define VEZFR_Face_Normlize DFR_KIT_NAME(VEZFR_Face_Normlize)
#define VEZFR_Affine_CalcTwoPointAlignParam DFR_KIT_NAME(VEZFR_Affine_CalcTwoPointAlignParam)
#define VEZFR_Affine_CalcMultiPointAlignParam DFR_KIT_NAME(VEZFR_Affine_CalcMultiPointAlignParam)
#define VEZFR_Affine_Decomp DFR_KIT_NAME(VEZFR_Affine_Decomp)
#define VEZFR_Affine_AffineTransImage DFR_KIT_NAME(VEZFR_Affine_AffineTransImage)
#define VEZFR_Affine_AffineTransImageMirror DFR_KIT_NAME(VEZFR_Affine_AffineTransImageMirror)
#define VEZFR_Affine_AffineTransImage0 DFR_KIT_NAME(VEZFR_Affine_AffineTransImage0)
#define VEZFR_Affine_AffineTransImage1 DFR_KIT_NAME(VEZFR_Affine_AffineTransImage1)
#define VEZFR_Affine_AffineTransImageMirror0 DFR_KIT_NAME(VEZFR_Affine_AffineTransImageMirror0)
#define VEZFR_Affine_AffineTransImageMirror1 DFR_KIT_NAME(VEZFR_Affine_AffineTransImageMirror1)
#define VEZFR_Affine_AffineTransPoints DFR_KIT_NAME(VEZFR_Affine_AffineTransPoints)
#define VEZFR_Image_Resize_Nearest DFR_KIT_NAME(VEZFR_Image_Resize_Nearest)
#define VEZFR_Image_Resize_Bilinear DFR_KIT_NAME(VEZFR_Image_Resize_Bilinear)

#endif
