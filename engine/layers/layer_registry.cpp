// The catalogue of layer types: every type file provides one entry.
#include <array>

#include "layer_kit.h"

namespace vez::layers {

// Finds the entry of a layer type by its numeric code. The entry objects are defined in the layer
// files with external linkage and only declared here; the array holds their addresses. The lookup
// compares the requested code with the type field of one entry after another. A new layer type
// therefore needs both a declaration here and an address in the array.
extern const LayerType kConvLayer, kConvClsLayer, kConv3dLayer, kDwConvLayer, kDeconvLayer, kFcLayer, kFc3dLayer,
    kFcOutputLayer, kAttentionLayer, kPoolLayer, kPool3dLayer, kEltwiseLayer, kEltbnLayer, kBnLayer, kScaleLayer,
    kPreluLayer, kReluNoneLayer, kSigmoidLayer, kNormalizeLayer, kSoftmaxLayer, kSubmeanLayer, kSubmean3dLayer,
    kConcatLayer, kConcat3dLayer, kSliceLayer, kCropLayer, kUpsampleLayer, kReshapeLayer, kFeatReshapeLayer,
    kPermuteLayer, kStnLayer, kProposalLayer, kKpnProposalLayer, kRpnAttributeProposalLayer, kYlProposalLayer,
    kRoiPoolLayer, kRoiAlignLayer, kFrcoutLayer, kKpnFrcoutLayer, kNmsLayer, kNmsAttributeLayer, kYlOutLayer,
    kYlQuadraLayer, kYlParkOutLayer, kYlOutLandLayer;

namespace {

// The size is fixed by hand. With fewer than 45 addresses the remaining elements would be null,
// and the lookup would dereference them.
const std::array<const LayerType*, 45> kCatalogue = {
    &kConvLayer,         &kConvClsLayer,
    &kConv3dLayer,       &kDwConvLayer,
    &kDeconvLayer,       &kFcLayer,
    &kFc3dLayer,         &kFcOutputLayer,
    &kAttentionLayer,    &kPoolLayer,
    &kPool3dLayer,       &kEltwiseLayer,
    &kEltbnLayer,        &kBnLayer,
    &kScaleLayer,        &kPreluLayer,
    &kReluNoneLayer,     &kSigmoidLayer,
    &kNormalizeLayer,    &kSoftmaxLayer,
    &kSubmeanLayer,      &kSubmean3dLayer,
    &kConcatLayer,       &kConcat3dLayer,
    &kSliceLayer,        &kCropLayer,
    &kUpsampleLayer,     &kReshapeLayer,
    &kFeatReshapeLayer,  &kPermuteLayer,
    &kStnLayer,          &kProposalLayer,
    &kKpnProposalLayer,  &kRpnAttributeProposalLayer,
    &kYlProposalLayer,   &kRoiPoolLayer,
    &kRoiAlignLayer,     &kFrcoutLayer,
    &kKpnFrcoutLayer,    &kNmsLayer,
    &kNmsAttributeLayer, &kYlOutLayer,
    &kYlQuadraLayer,     &kYlParkOutLayer,
    &kYlOutLandLayer,
};

} // namespace

// A code without an entry gives a null pointer, which the caller has to test. If two entries
// shared a code, the earlier one would win.
const LayerType* findLayerType(uint32_t type)
{
    for (const LayerType* entry : kCatalogue) {
        if (entry->type == type)
            return entry;
    }
    return nullptr;
}

} // namespace vez::layers
