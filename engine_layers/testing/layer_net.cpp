// Test support of the CPU layers: kit networks run through the vendor_ai stand-in.
#include "layer_net.h"

#include "custnn_internal.h"

void LayerNetTest::SetUp()
{
    HwNetTest::SetUp();
    vendor_ai_test_reset();
}

void LayerNetTest::TearDown()
{
    // Clears the global dump switch, so a test that turned it on does not affect the next one.
    g_cust_layer_dump_txt_data = 0;
    HwNetTest::TearDown();
}

void LayerNetTest::create(const modelkit::HwModelRecipe& recipe, uint8_t createFlag, uint32_t refreshFlag)
{
    uint8_t* blob = placeRecipe(recipe);
    NT_CNN_CREATE_PARAM param = paramFor(blob);
    param.createFlag = createFlag;
    param.refreshFlag = refreshFlag;
    // ASSERT leaves only this function on failure; a calling test continues unless it checks for
    // the failure itself.
    ASSERT_EQ(sizeAndCreate(param, &handle_), 0) << vendor_ai_test_last_refusal();
    ASSERT_NE(handle_, nullptr);
    floatArea_ = static_cast<uint8_t*>(handle_->hwOutput->outputs[0].data);
}

NT_CNN_POSTPROC_CFG* LayerNetTest::cfg() const
{
    // The configuration lies inside the model blob at a fixed offset, so writes through this
    // pointer change the instance's own copy.
    return reinterpret_cast<NT_CNN_POSTPROC_CFG*>(static_cast<uint8_t*>(handle_->createParam.blob) +
                                                  NT_CNN_POSTPROC_CFG_OFFSET);
}

VENDOR_AIS_OUTPUT_LAYER_INFO* LayerNetTest::table() const
{
    return custnn::at<VENDOR_AIS_OUTPUT_LAYER_INFO>(cfg()->outputTable);
}

// Answers -2 when the registration is refused and otherwise the code of the network run.
int32_t LayerNetTest::run(CUSTNN_CALLBACK callback)
{
    usr_.outputTable = cfg()->outputTable;
    usr_.postprocCfg = custnn::addressOf(cfg());
    usr_.layerNumber = 0;
    // The record holds the callback as a 32-bit address, so the function must lie within that
    // range.
    usr_.callback = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback));
    const auto slot = static_cast<uint32_t>(handle_->hwSlot);
    if (vendor_ais_set_usr_info(&usr_, slot) != 0)
        return -2;
    const NT_CNN_HW_MEM_TRIPLE& p1 = handle_->hwMem.modelPart1;
    return vendor_ais_proc_net({p1.pa, p1.va, p1.size}, {0, 0, 0}, nullptr, slot);
}

namespace {

// The callback is a plain function pointer without room for a test object, so the code travels
// through this variable. Each custom layer overwrites it.
int32_t g_layerCode = 0;

int32_t keepingLayerCode(int32_t hash, void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                         const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant, CUSTNN_BUF* inBufs,
                         CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO* inInfos, CUSTNN_BLOB_INFO* outInfos, uint32_t z1,
                         uint32_t z2)
{
    g_layerCode = VZANN_N1_HW_CUST_Process(hash, layer, usr, params, inQuant, outQuant, inBufs, outBufs, inInfos,
                                           outInfos, z1, z2);
    return g_layerCode;
}

} // namespace

int32_t LayerNetTest::runForLayerCode()
{
    // Cleared first, so a code from an earlier run cannot be taken for this one.
    g_layerCode = 0;
    return run(keepingLayerCode) == 0 ? 0 : g_layerCode;
}

int32_t LayerNetTest::postProcess()
{
    return vendor_ais_postproc_nt9852x_ctool(handle_->hwMem.modelPart1, table(), cfg(), handle_->hwOutput,
                                             &handle_->createParam);
}

VENDOR_AIS_BUF_DESC LayerNetTest::buffer(uint32_t layer, uint32_t k) const
{
    const NT_CNN_HW_MEM_TRIPLE& p1 = handle_->hwMem.modelPart1;
    VENDOR_AIS_LAYER_MEM mem{};
    // An unknown layer or buffer number gives a zeroed descriptor, from which values() makes an
    // empty vector.
    if (vendor_ais_get_layer_mem({p1.pa, p1.va, p1.size}, &mem, layer) != 0 || k >= mem.count)
        return {};
    return custnn::at<VENDOR_AIS_BUF_DESC>(mem.descriptors)[k];
}

modelkit::OutputRecipe outputOf(uint16_t w, uint16_t h, uint16_t c, uint16_t n, uint32_t dataType)
{
    modelkit::OutputRecipe o;
    o.width = w;
    o.height = h;
    o.channels = c;
    o.number = n;
    o.dataType = dataType;
    return o;
}

modelkit::LayerRecipe callLayer(const std::string& type, const std::vector<uint32_t>& inputs,
                                const modelkit::CallSection& section,
                                const std::vector<modelkit::OutputRecipe>& outputs, uint32_t tempSize, uint32_t engine)
{
    modelkit::LayerRecipe l;
    l.kind = SNN1_KIND_CALL;
    l.typeName = type;
    // Each input is a pair of source layer number and 0.
    for (uint32_t from : inputs)
        l.inputs.push_back({from, 0});
    l.outputs = outputs;
    l.part = modelkit::callPart(section, engine);
    l.tempSize = tempSize;
    return l;
}

// The shape is taken as given and is not compared with the number of values, so the caller keeps
// them in step.
modelkit::LayerRecipe constLayer(const std::vector<int16_t>& values, uint16_t w, uint16_t h, uint16_t c, uint16_t n,
                                 const std::string& type)
{
    modelkit::LayerRecipe l;
    l.typeName = type;
    l.outputs = {outputOf(w, h, c, n, SNN1_DT_S16)};
    l.part = modelkit::constPart(values);
    return l;
}

modelkit::LayerRecipe constLayer(const std::vector<float>& values, uint16_t w, uint16_t h, uint16_t c, uint16_t n,
                                 const std::string& type)
{
    modelkit::LayerRecipe l;
    l.typeName = type;
    l.outputs = {outputOf(w, h, c, n, SNN1_DT_F32)};
    l.part = modelkit::constPart(values);
    return l;
}
