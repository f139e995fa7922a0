/* The scene plugin's model files: the folders below the run folder and the file names its
 * modules read (the model kit writes the same). */
#ifndef AI_VCA_MODEL_FILES_H
#define AI_VCA_MODEL_FILES_H

#define AI_VCA_PED_MODEL_DIR "model/ped"
#define AI_VCA_FRCNN_MODEL_DIR AI_VCA_PED_MODEL_DIR "/FRCNN"
#define AI_VCA_CLS_MODEL_DIR AI_VCA_PED_MODEL_DIR "/CLS"
#define AI_VCA_OFG_MODEL_DIR AI_VCA_PED_MODEL_DIR "/OFG"

/* Detector packages by model set: set 0 serves channels 0 to 2, set 1 channel 3. */
#define AI_VCA_FRCNN_MODEL_FILE_0 "det_yolov3_6class_800x480_a8_com_hd_enc_both_newpk.bin"
#define AI_VCA_FRCNN_MODEL_FILE_1 "det_yolov3_6class_800x480_a8_com_hd_enc_both_newpk_set1.bin"

/* The picture classifier beside the 3D classifier, and the feature model. */
#define AI_VCA_CLS_PIC_MODEL_FILE "cls_pic_a8_com_hd_enc_both_head_added.bin"
#define AI_VCA_OFG_MODEL_FILE "ofg_a8_com_hd_enc_both_head_added.bin"

#define AI_VCA_FRCNN_MODEL_PATH_0 "./" AI_VCA_FRCNN_MODEL_DIR "/" AI_VCA_FRCNN_MODEL_FILE_0
#define AI_VCA_FRCNN_MODEL_PATH_1 "./" AI_VCA_FRCNN_MODEL_DIR "/" AI_VCA_FRCNN_MODEL_FILE_1
#define AI_VCA_CLS_PIC_MODEL_PATH "./" AI_VCA_CLS_MODEL_DIR "/" AI_VCA_CLS_PIC_MODEL_FILE
#define AI_VCA_OFG_MODEL_PATH "./" AI_VCA_OFG_MODEL_DIR "/" AI_VCA_OFG_MODEL_FILE
/* The 3D classifier of chosen targets: eight 224x224 frames a sample. */
#define AI_VCA_CLS_MODEL_FILE "cls3d_8x224.bin"
#define AI_VCA_CLS_MODEL_PATH "./" AI_VCA_CLS_MODEL_DIR "/" AI_VCA_CLS_MODEL_FILE

#endif
