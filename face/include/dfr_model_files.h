/* Face model files: the folders the face plugins read and the file of each library. */
#ifndef DFR_MODEL_FILES_H
#define DFR_MODEL_FILES_H

/* Recognition plugin. */
#define DFR_MODEL_DIR "./model/DFR/"
#define DFR_DETECT_MODEL_FILE "DetectFR_v5.0.0_v1_HARD_NT98525_INT8_gen20201102.bin"
#define DFR_LANDMARK_MODEL_FILE "Landmark_v5.0.0_v1_HARD_NT98525_INT8_gen20201103.bin"
#define DFR_ATTRIBUTE_MODEL_FILE "Attribute_v5.0.1_v1_HARD_NT98525_INT8_gen20201123.bin"
#define DFR_QUALITY_MODEL_FILE "QualityFR_v5.0.1_v1_HARD_NT98525_INT8_gen20201207.bin"
#define DFR_FEATURE_MODEL_FILE "Feature_v5.0.0_v1_HARD_NT98525_INT8_gen20201103.bin"
#define DFR_COMPARE_MODEL_FILE "Compare_v5.0.0_v1_NT_INT8_gen20200724.bin"

/* Capture plugin. */
#define FD_MODEL_DIR "./model/FD/"
#define FD_DETECT_MODEL_FILE "DetectFD_v5.0.0_v1_HARD_NT98525_INT8_gen20201104.bin"
#define FD_TRACK_MODEL_FILE "Track_v5.0.0_v1_ARM_NT98525_FP32_gen2020514.bin"
#define FD_QUALITY_MODEL_FILE "QualityFD_v5.0.1_v1_HARD_NT98525_INT8_gen20201112.bin"

#endif
