/* The object detection plugin's model files: the folder below the run folder and the file
 * names the detection and classification channels read (the model kit writes the same). */
#ifndef OBJECTFIND_MODEL_FILES_H
#define OBJECTFIND_MODEL_FILES_H

#define OBJECTFIND_MODEL_DIR "model/FRCNN"
#define OBJECTFIND_DETECTOR_MODEL_FILE "det_yolov3_6class_800x480_a8_com_hd_enc_both_newpk.bin"
#define OBJECTFIND_CLASSIFIER_MODEL_FILE "cls2.6_a8_com_hd_enc_both_package_dla1.0_head_added.bin"

#define OBJECTFIND_DETECTOR_MODEL_PATH "./" OBJECTFIND_MODEL_DIR "/" OBJECTFIND_DETECTOR_MODEL_FILE
#define OBJECTFIND_CLASSIFIER_MODEL_PATH "./" OBJECTFIND_MODEL_DIR "/" OBJECTFIND_CLASSIFIER_MODEL_FILE

#endif
