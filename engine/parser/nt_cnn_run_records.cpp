// Run records of one batch state: one 740-byte record per layer that runs (merged layers do
// not), with the summary of names, shapes and type words the firmware prints and reads.
#include <algorithm>
#include <cstdio>

#include "../layers/layer_kit.h"
#include "parser_internal.h"

using namespace vez::layers;

namespace vez::parser {

namespace {

// Builds the list of layers that run and, from one table of record offsets, their summaries.
// buildRunRecords walks the packed records, drops merged layers and hands their inputs to the next
// running layer, then summarise fills in texts, shapes and type words. The two exported functions
// at the end read the same table, one to find an input descriptor and one to write store formats
// into a record, so a wrong offset in a row affects all three. The state's runCount must be zero
// before the list is built.
constexpr int32_t kNone = -1;
// Flags for the fields summarise copies. The two texts are written whatever the flags say, which
// is why kTextsOnly is zero.
enum Words : uint32_t { kDims = 1, kCount = 2, kOutChannels = 4, kGrouped = 8, kTextsOnly = 0 };

struct SummaryRule {
    // Matched exactly, and the first matching row wins, so a type may have only one row.
    uint32_t type;
    int32_t inputAt;   // input record (kNone: none)
    int32_t inputStep; // > 0: the last input's record, inputAt + step x (inputs - 1)
    int32_t outputAt;  // output record (kNone: none, the output reads as zero)
    // A field whose flag is absent stays zero, because the run record is cleared beforehand.
    uint32_t words;
    int32_t typeWords[5]; // sources of 372, 376, 380, 384 and 392
    uint32_t groupBytes;  // grouped types: bytes of each group record
};

constexpr int32_t N = kNone;
// Offsets count bytes from the start of a layer's parameters. Zero is a real offset here, so
// absence needs N. In the row for 2500, inputs start at 0 and lie 64 apart, so the last of three
// is at 128.
constexpr SummaryRule kSummary[] = {
    {0, 52, 0, 244, kDims | kCount | kOutChannels | kGrouped, {128, 124, 12, 4, N}, 404},
    {1, 52, 0, 244, kDims | kCount | kOutChannels | kGrouped, {128, 124, 12, 4, N}, 324},
    {50, 60, 0, 444, kDims | kCount | kOutChannels | kGrouped, {168, 164, 16, 4, N}, 548},
    {100, 48, 0, 112, kDims | kCount | kOutChannels, {0, 4, 8, 16, 44}, 0},
    {150, 60, 0, 156, kDims | kOutChannels, {0, 4, 12, 24, 56}, 0},
    {200, 40, 0, 296, kDims | kCount | kOutChannels, {116, 112, N, N, N}, 0},
    {250, 32, 0, 416, kDims | kOutChannels, {140, 136, N, N, N}, 0},
    {2200, 60, 0, 316, kDims | kOutChannels | kGrouped, {136, 132, 12, 4, N}, 396},
    {2400, 64, 0, 384, kDims | kOutChannels | kGrouped, {140, 136, 12, 4, N}, 456},
    {2300, 0, 0, 64, kDims | kCount, {N, N, N, N, N}, 0},
    {400, 36, 0, 100, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1100, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1101, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1102, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1200, 204, 0, 268, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1201, 0, 0, 192, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1202, 0, 0, 708, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1203, 284, 0, 348, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1204, 608, 0, 864, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1205, 0, 0, 256, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1300, 16, 0, 80, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2600, 16, 0, 80, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2500, 0, 64, 528, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2501, 0, 64, 512, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2700, 0, 0, 128, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2800, 0, 0, 192, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {2900, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {3000, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {3100, 0, 0, 64, kDims | kOutChannels, {N, N, N, N, N}, 0},
    {1600, 140, 0, 204, kDims, {N, N, N, N, N}, 0},
    {300, 4, 0, 196, kTextsOnly, {N, N, N, N, N}, 0},
    {500, 36, 64, 608, kTextsOnly, {N, N, N, N, N}, 0},
    {600, 12, 0, 140, kTextsOnly, {N, N, N, N, N}, 0},
    {650, 12, 0, 204, kTextsOnly, {N, N, N, N, N}, 0},
    {700, 316, 0, 444, kTextsOnly, {N, N, N, N, N}, 0},
    {800, 16, 0, 144, kTextsOnly, {N, N, N, N, N}, 0},
    {900, 32, 0, 224, kTextsOnly, {N, N, N, N, N}, 0},
    {1000, 8, 64, 520, kTextsOnly, {N, N, N, N, N}, 0},
    {1050, 8, 96, 776, kTextsOnly, {N, N, N, N, N}, 0},
    {1400, 12, 64, 168, kTextsOnly, {N, N, N, N, N}, 0},
    {1700, 12, 64, N, kTextsOnly, {N, N, N, N, N}, 0},
    {1800, 4, 0, 68, kTextsOnly, {N, N, N, N, N}, 0},
    {1900, 144, 0, 272, kTextsOnly, {N, N, N, N, N}, 0},
    {2000, 16, 0, 144, kTextsOnly, {N, N, N, N, N}, 0},
    {2100, 36, 0, 100, kTextsOnly, {N, N, N, N, N}, 0},
};

// Returns null for a type without a row; callers must turn that into an error or a negative
// offset.
const SummaryRule* summaryRule(uint32_t type)
{
    for (const SummaryRule& rule : kSummary) {
        if (rule.type == type)
            return &rule;
    }
    return nullptr;
}

// n, c, h, w of a record (2D and 3D descriptors keep them at the same offsets).
struct Dims {
    uint32_t n = 0, c = 0, h = 0, w = 0;
};
Dims dimsAt(const uint8_t* r, int32_t at)
{
    // An absent record reads as four zeros, so type 1700 gets an output text ending in 0x0x0.
    if (at < 0)
        return {};
    const uint8_t* d = r + at;
    return {word(d, 0), word(d, 4), word(d, 8), word(d, 12)};
}

// Expects a cleared run record whose layer pointer and parameters are valid. A type without a row
// fails before anything is written.
int32_t summarise(NT_CNN_LAYER* layer, NT_CNN_RUN_LAYER* run, NT_CNN_BATCH_STATE* state)
{
    const SummaryRule* rule = summaryRule(layer->type);
    if (rule == nullptr)
        return NT_CNN_ERR_LAYER_TYPE;
    uint8_t* r = paramsOf(layer);
    // For types with several inputs this is the last one: type 500 with three inputs is read at 36
    // + 2 x 64 = 164.
    const int32_t inputAt = parser_input_blob_offset(layer->type, layer->inputCount);
    const Dims in = dimsAt(r, inputAt), out = dimsAt(r, rule->outputAt);
    // At most 63 bytes are copied, so the zero in the last place ends the string even if the
    // layer's name fills its field.
    char name[64] = {};
    std::memcpy(name, layer->name, sizeof name - 1);
    // Width comes first, though the record stores channels, height, width: a layer conv1 with w
    // 32, h 16, c 3 gives conv1_in_32x16x3. Longer texts are cut to the field.
    std::snprintf(run->inText, sizeof run->inText, "%s_in_%dx%dx%d", name, static_cast<int>(in.w),
                  static_cast<int>(in.h), static_cast<int>(in.c));
    std::snprintf(run->outText, sizeof run->outText, "%s_out_%dx%dx%d", name, static_cast<int>(out.w),
                  static_cast<int>(out.h), static_cast<int>(out.c));
    if (rule->words & kDims) {
        run->inputWidth = in.w, run->inputHeight = in.h, run->inputChannels = in.c;
    }
    if (rule->words & kCount)
        run->inputCountN = in.n;
    if (rule->words & kOutChannels) {
        uint32_t channels = out.c;
        // Groups lie groupBytes apart and each has its own output channels, which are added up.
        // For type 0 the words are at 248, 652 and so on; three groups of 16 channels give 48.
        if ((rule->words & kGrouped) && layer->fixedSize > 1) {
            channels = 0;
            for (uint32_t g = 0; g < layer->fixedSize; ++g)
                channels += word(r + g * rule->groupBytes, static_cast<uint32_t>(rule->outputAt) + 4);
        }
        run->outputChannels = channels;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (rule->typeWords[i] != kNone)
            run->typeWords[i] = word(r, static_cast<uint32_t>(rule->typeWords[i]));
    }
    if (rule->typeWords[4] != kNone)
        run->typeWord5 = word(r, static_cast<uint32_t>(rule->typeWords[4]));
    // Only raised here; GetModelParam clears it before the records are built.
    if (layer->type == 800)
        state->hasRoiPool = 1;
    return 0;
}

} // namespace

// Two counters run side by side: i covers all layers, runCount only those that run. On an error
// the records finished so far stay counted, and the failing one does not.
int32_t buildRunRecords(NT_CNN_MODEL* model, NT_CNN_BATCH_STATE* state)
{
    const uint32_t count = std::min<uint32_t>(model->layerCount, kMaxLayers);
    uint32_t merged = 0;
    bool saved = false;
    uint32_t savedCount = 0, savedIds[NT_CNN_LAYER_MAX_INPUTS] = {};
    auto* record = reinterpret_cast<uint8_t*>(model) + NT_CNN_MODEL_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        auto* layer = reinterpret_cast<NT_CNN_LAYER*>(record);
        record += NT_CNN_LAYER_FIXED_BYTES + layer->paramBytes;
        // Indexed by layer, not by run record, and stored before the merge test, so merged layers
        // have an entry too.
        state->outputs[i] = layer->outputData[0];
        const uint32_t inputs = std::min<uint32_t>(layer->inputCount, NT_CNN_LAYER_MAX_INPUTS);
        // A merged layer gets no run record; its inputs wait for the next running layer. The ids
        // are lowered before merged is raised, so the layer itself is not counted among those
        // dropped ahead of it.
        if (layer->merge != 0) {
            savedCount = inputs;
            for (uint32_t k = 0; k < inputs; ++k)
                savedIds[k] = layer->inputIds[k] - merged;
            saved = true;
            ++merged;
            continue;
        }
        NT_CNN_RUN_LAYER* run = &state->runs[state->runCount];
        std::memset(run, 0, sizeof *run);
        std::memcpy(run->name, layer->name, sizeof run->name);
        run->type = layer->type;
        run->runWord = layer->runWord;
        const bool last = i + 1 == count;
        // Only the count and indexes come from the merged layer. Addresses and sizes are still
        // taken from the running layer below.
        if (saved) {
            run->inputCount = savedCount;
            std::copy(savedIds, savedIds + savedCount, run->inputIndexes);
            saved = false;
        } else {
            run->inputCount = inputs;
            // Each dropped layer moves later records down by one, so after one merge id 2 becomes
            // 1. In the last layer the first input keeps its id as stored.
            for (uint32_t k = 0; k < inputs; ++k)
                run->inputIndexes[k] = last && k == 0 ? layer->inputIds[k] : layer->inputIds[k] - merged;
        }
        std::copy(layer->inputData, layer->inputData + NT_CNN_LAYER_MAX_INPUTS, run->inputData);
        std::copy(layer->inputBytes, layer->inputBytes + NT_CNN_LAYER_MAX_INPUTS, run->inputBytes);
        run->weight = layer->weight, run->weightBytes = layer->weightBytes;
        run->bias = layer->bias, run->biasBytes = layer->biasBytes;
        run->third = layer->third, run->thirdBytes = layer->thirdBytes;
        run->consumerCount = layer->linkedConsumers;
        run->outputData = layer->outputData[0];
        run->outputBytes = layer->outputBytes[0];
        run->outputRecord = layer->outputRecord;
        run->netOutput = layer->netOutput;
        run->netOutputWord = layer->netOutputWord;
        // Refers back to the record inside the model copy, which therefore has to outlive the
        // state.
        run->layer = pairOf(layer);
        if (int32_t rc = summarise(layer, run, state); rc != 0)
            return rc;
        ++state->runCount;
    }
    return 0;
}

} // namespace vez::parser

namespace {
// Count word of the types that take several inputs.
int32_t inputCountWord(uint32_t type)
{
    // The cases match the kSummary rows with a nonzero input step. A new row of that kind needs a
    // case here, or SetStoreFormat would handle only its first input.
    switch (type) {
    case 500:
    case 1000:
    case 1050:
    case 1400:
        return 4;
    case 1700:
        return 0;
    case 2500:
        return 524;
    case 2501:
        return 640;
    default:
        return -1;
    }
}
} // namespace

// Writes the formats straight into the layer's parameters. Both tables must know the type: one
// gives the descriptor offsets, the other the number of output slots and the descriptor form.
extern "C" int32_t NT_CNN_MODEL_PARSER_SetStoreFormat(void* params, uint32_t type, uint32_t inputFormat,
                                                      uint32_t outputFormat)
{
    using namespace vez::parser;
    if (params == nullptr)
        return NT_CNN_ERR_NULL;
    const SummaryRule* rule = summaryRule(type);
    const LayerRecordRule* record = findRecordRule(type);
    if (rule == nullptr || record == nullptr)
        return NT_CNN_ERR_LAYER_TYPE;
    auto* r = static_cast<uint8_t*>(params);
    const uint32_t formatAt = record->is3d ? 68 : 36;
    const int32_t countWord = inputCountWord(type);
    // The count is read from the record itself and capped at 8, which bounds the writes below.
    const uint32_t inputs =
        rule->inputStep > 0 && countWord >= 0 ? std::min<uint32_t>(word(r, static_cast<uint32_t>(countWord)), 8) : 1;
    if (rule->inputAt != kNone) {
        // A stored count of zero still sets the first input. For type 1000 with two inputs and
        // formatAt 36, the words written are 44 and 108.
        for (uint32_t k = 0; k < std::max<uint32_t>(inputs, 1); ++k)
            setWord(r, static_cast<uint32_t>(rule->inputAt + rule->inputStep * static_cast<int32_t>(k)) + formatAt,
                    inputFormat);
    }
    for (uint32_t j = 0; j < record->slots; ++j) {
        const int32_t at = parser_out_blob_offset(type, j);
        // A slot without an output descriptor has a negative offset and is skipped.
        if (at >= 0 && (j == 0 || record->slots > 1))
            setWord(r, static_cast<uint32_t>(at) + formatAt, outputFormat);
        if (record->slots == 1)
            break;
    }
    return 0;
}

// Gives the offset of the last input, or -1 for an unknown type. Counts of 0 and 1 both give the
// first input, and counts above 8 are treated as 8: type 1050 gives 8 + 3 x 96 = 296 for four
// inputs and 680 for twelve.
extern "C" int32_t parser_input_blob_offset(uint32_t type, uint32_t inputCount)
{
    const vez::parser::SummaryRule* rule = vez::parser::summaryRule(type);
    if (rule == nullptr || rule->inputAt == vez::parser::kNone)
        return -1;
    int32_t at = rule->inputAt;
    if (rule->inputStep > 0 && inputCount > 1)
        at += rule->inputStep * static_cast<int32_t>(std::min<uint32_t>(inputCount, 8) - 1);
    return at;
}
