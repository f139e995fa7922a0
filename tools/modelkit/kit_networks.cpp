// The model kit's canonical DSP-path networks.
#include <stdexcept>

#include "modelkit.h"
#include "stored_params.h"

namespace modelkit {

namespace {

// Describes three small networks as lists of stored layers, and kitNetwork picks one by letter and
// names it. Each builder sets the input shape, adds layers in id order, links them once the list
// is complete, then moves them into the recipe and sizes the data area. Layers refer to each other
// by id. Their weights are only shapes and offsets into that data area, and several blobs
// deliberately use the same offset, so no values are filled in here.
BlobSpec spec(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t dataOffset = 0)
{
    BlobSpec b;
    b.n = n, b.c = c, b.h = h, b.w = w, b.dataOffset = dataOffset;
    return b;
}

// The type goes in twice, here and in the StoredParams of the caller, and both must be the same
// number. Later layers name this one by its id in their inputs.
StoredLayerRecipe layer(const std::string& name, uint32_t type, uint32_t id, std::vector<uint32_t> inputs,
                        const StoredParams& params)
{
    StoredLayerRecipe r;
    r.name = name;
    r.type = type;
    r.id = id;
    r.inputIds = std::move(inputs);
    r.params = params.bytes();
    return r;
}

// The entry layer: id 0 and no inputs. The first convolutions read from it.
StoredLayerRecipe submean()
{
    return layer("data", 600, 0, {}, StoredParams(600).set("precision", 8).blob("mean", spec(1, 1, 1, 1)));
}

// A convolution over c input channels: filters x c x k x k weights at weightOffset.
StoredLayerRecipe conv(const std::string& name, uint32_t id, uint32_t input, uint32_t filters, uint32_t c, uint32_t k,
                       uint32_t stride, uint32_t weightOffset)
{
    // Keeps width and height at stride 1 for odd kernels: k = 3 pads 1, k = 1 pads 0.
    const int32_t pad = static_cast<int32_t>((k - 1) / 2);
    return layer(name, 0, id, {input},
                 StoredParams(0)
                     .set("pad_w", pad)
                     .set("pad_h", pad)
                     .set("stride_w", static_cast<int32_t>(stride))
                     .set("stride_h", static_cast<int32_t>(stride))
                     .blob("weight", spec(filters, c, k, k, weightOffset))
                     .blob("bias", spec(filters, 1, 1, 1)));
}

KitNetwork networkA()
{
    KitNetwork net{};
    net.input[0] = 1, net.input[1] = 3, net.input[2] = 16, net.input[3] = 16;
    std::vector<StoredLayerRecipe> layers;
    layers.push_back(submean());
    layers.push_back(conv("conv3x3", 1, 0, 8, 3, 3, 1, 0));
    // A 2 x 2 kernel with stride 2 halves the 16 x 16 planes to 8 x 8.
    layers.push_back(
        layer("pool", 100, 2, {1},
              StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 2).set("stride_h", 2)));
    // Both branches read the pool and share their weights at offset 256. At one byte per weight
    // the 3 x 3 convolution before them uses 8 x 3 x 3 x 3 = 216 bytes, so it ends below that
    // offset.
    for (uint32_t id : {3u, 4u}) {
        StoredLayerRecipe branch = conv("conv1x1_" + std::to_string(id), id, 2, 8, 8, 1, 1, 256);
        branch.ownBuffer = 0; // writes straight into the CONCAT's output
        branch.inPlace = 1;
        layers.push_back(branch);
    }
    StoredLayerRecipe concat = layer("concat", 1000, 5, {3, 4}, StoredParams(1000).set("axis", 0));
    // Belongs with ownBuffer = 0 in the branches above: they have no buffer of their own, so these
    // flags change together.
    concat.merge = 1;
    layers.push_back(concat);
    StoredLayerRecipe fc =
        layer("fc", 200, 6, {5},
              StoredParams(200)
                  .blob("weight", spec(kKitFcOutputs, kKitFcChannels, kKitFcHeight, kKitFcWidth, kKitFcWeightOffset))
                  .blob("bias", spec(kKitFcOutputs, 1, 1, 1)));
    // Both this layer and the softmax after it are outputs, so the network yields the raw scores
    // and the probabilities.
    fc.netOutput = 1;
    layers.push_back(fc);
    StoredLayerRecipe softmax = layer("prob", 300, 7, {6}, StoredParams(300).set("mode", 0));
    softmax.netOutput = 1;
    layers.push_back(softmax);
    // Must come after the last push_back, so that it sees every layer, and before the move below
    // takes the list away.
    linkConsumers(layers);
    net.recipe.layers = std::move(layers);
    // The fully connected weights lie last, one byte each, so the data area ends where they end.
    net.recipe.dataBytes = kKitFcWeightOffset + kKitFcOutputs * kKitFcChannels * kKitFcHeight * kKitFcWidth;
    return net;
}

KitNetwork networkB()
{
    KitNetwork net{};
    net.input[0] = 1, net.input[1] = 3, net.input[2] = 26, net.input[3] = 26;
    std::vector<StoredLayerRecipe> layers;
    layers.push_back(submean());
    // Stride 2 with padding 1 turns 26 x 26 into 13 x 13.
    layers.push_back(conv("grid", 1, 0, 255, 3, 3, 2, 0));
    StoredLayerRecipe out =
        layer("ylout", 1200, 2, {0, 1},
              StoredParams(1200).set("per_cell", 3).set("values", 80).set("table0", 64).set("table1", 128));
    out.netOutput = 1;
    layers.push_back(out);
    linkConsumers(layers);
    net.recipe.layers = std::move(layers);
    // Room for the 255 x 3 x 3 x 3 = 6885 weight bytes that start at offset 0.
    net.recipe.dataBytes = 8192;
    return net;
}

KitNetwork networkC()
{
    KitNetwork net{};
    net.input[0] = 1, net.input[1] = 3, net.input[2] = 38, net.input[3] = 50;
    std::vector<StoredLayerRecipe> layers;
    layers.push_back(submean());
    // Three ratios times three scales make 9 anchors per position: 2 x 9 = 18 score channels here
    // and 4 x 9 = 36 box deltas in the next layer. The 486 weight bytes end below offset 512,
    // where the deltas' weights begin.
    layers.push_back(conv("scores", 1, 0, 18, 3, 3, 1, 0));
    layers.push_back(conv("deltas", 2, 0, 36, 3, 3, 1, 512));
    StoredParams proposal(700);
    proposal.set("feat_stride_x", 16).set("feat_stride_y", 16).set("base_size", 16).set("ratio_count", 3);
    proposal.setFloat("ratio0", 0.5f).setFloat("ratio1", 1.0f).setFloat("ratio2", 2.0f).set("scale_count", 3);
    proposal.setFloat("scale0", 8.0f).setFloat("scale1", 16.0f).setFloat("scale2", 32.0f);
    proposal.set("width_limit", 16).set("height_limit", 16).set("pre_nms", 6000).set("post_nms", 300);
    // The input order matters: scores first, then deltas.
    StoredLayerRecipe p = layer("proposal", 700, 3, {1, 2}, proposal);
    p.netOutput = 1;
    layers.push_back(p);
    linkConsumers(layers);
    net.recipe.layers = std::move(layers);
    net.recipe.dataBytes = 2048;
    return net;
}

} // namespace

KitNetwork kitNetwork(char which)
{
    KitNetwork net;
    switch (which) {
    case 'a':
        net = networkA();
        break;
    case 'b':
        net = networkB();
        break;
    case 'c':
        net = networkC();
        break;
    default:
        // An unknown letter throws before any network is built, so the caller never gets an empty
        // one.
        throw std::invalid_argument(std::string("no kit network ") + which);
    }
    net.recipe.name = std::string("kit-dsp-") + which;
    net.recipe.scrambled = false;
    return net;
}

} // namespace modelkit
