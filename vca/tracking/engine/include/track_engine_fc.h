// The learned appearance affinity of the multi-object trackers: 64 weights of the absolute
// feature differences and the bias of the logistic, the one home of the values both builds'
// mot_fc_weight and mot_fc_bias hold.
#pragma once

#define TRK_FC_BIAS 2.566526f
#define TRK_FC_WEIGHTS                                                                                                 \
    0.208523f, -0.134485f, 0.185929f, 0.169208f, 0.181067f, -0.125245f, 0.179572f, -0.136977f, -0.109700f, -0.141295f, \
        -0.136294f, 0.174342f, 0.165633f, -0.141079f, 0.170913f, 0.188159f, -0.150342f, 0.175185f, -0.135942f,         \
        -0.120039f, -0.144798f, 0.201370f, -0.153791f, 0.199405f, 0.166979f, 0.187160f, -0.137526f, -0.173582f,        \
        0.196633f, 0.185106f, 0.177835f, -0.191615f, -0.152814f, 0.173664f, -0.133193f, -0.155230f, -0.148546f,        \
        0.170326f, 0.181361f, 0.181930f, 0.191113f, 0.176357f, -0.153989f, -0.147978f, 0.188473f, 0.183407f,           \
        0.157701f, -0.140228f, -0.142533f, 0.170257f, 0.181864f, -0.125417f, 0.171538f, -0.132362f, 0.183824f,         \
        -0.141402f, -0.122036f, -0.142647f, -0.129468f, -0.125491f, -0.125501f, -0.129169f, -0.108504f, 0.175650f
