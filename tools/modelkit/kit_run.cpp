// `vez_modelkit run MODEL INPUT --input NxCxHxW [--format nv12|planar|float]`: loads the
// model blob into platform memory, creates a network for one input of that shape through
// VZANN_*, feeds the input file (NV12 u8 with C = 3, planar u8, or planar float32, its size
// exactly what the shape needs) and prints one JSON line per output blob:
//   {"output":0,"shape":[n,c,h,w],"type":"f32","values":[...]}
// Errors go to stderr with the engine's code; the exit code is then 1 (2 for bad usage).
#include "kit_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_memory.h"
#include "vzann.h"

namespace modelkit {
namespace {

// Runs one model on one input file and prints the results as JSON lines. runCommand answers a help
// request first, then parse turns the words into RunArgs and run does the work. run checks both
// files before it touches the engine, then creates the model, creates a network on it, processes
// once, prints each output and releases in reverse order. Engine-side buffers come from one
// EngineMemory object, and the return values serve as the exit code.
enum class InputFormat { Nv12, Planar, Float };

// The shape is in the order N, C, H, W. Without --format the input counts as planar u8.
struct RunArgs {
    std::string model, input;
    uint32_t shape[4] = {};
    InputFormat format = InputFormat::Planar;
};

// Prints the usage to `to`: 0 on standard output (asked for with -h), else 2.
int usage(std::FILE* to = stderr)
{
    std::fprintf(to, "usage: vez_modelkit run MODEL INPUT --input NxCxHxW [--format nv12|planar|float]\n");
    return to == stdout ? 0 : 2;
}

bool parseShape(const char* text, uint32_t* out)
{
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        // Rejects a part with no digits, zero, anything above 65535 and a wrong separator. The
        // first three numbers must end in 'x' and the last at the end of the text, so both 1x3x16
        // and 1x3x16x16x2 fail.
        if (end == text || v == 0 || v > 65535 || (i < 3 ? *end != 'x' : *end != '\0'))
            return false;
        out[i] = static_cast<uint32_t>(v);
        text = end + 1;
    }
    return true;
}

bool parse(int argc, char** argv, RunArgs& a)
{
    bool shapeGiven = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that is the last word has no value, fails this test and the next one, and is
        // then refused by the dash check.
        if (arg == "--input" && i + 1 < argc) {
            if (!parseShape(argv[++i], a.shape))
                return false;
            shapeGiven = true;
        } else if (arg == "--format" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "nv12")
                a.format = InputFormat::Nv12;
            else if (v == "planar")
                a.format = InputFormat::Planar;
            else if (v == "float")
                a.format = InputFormat::Float;
            else
                return false;
        } else if (arg[0] == '-') { // an option word is never a file name
            return false;
        } else {
            files.push_back(arg);
        }
    }
    // Options and file names may be mixed in any order, but of the two names the first is the
    // model and the second the input.
    if (files.size() != 2 || !shapeGiven)
        return false;
    // NV12 stores one chroma pair for each 2 x 2 block of pixels, so both sides must be even.
    if (a.format == InputFormat::Nv12 && (a.shape[1] != 3 || a.shape[2] % 2 != 0 || a.shape[3] % 2 != 0))
        return false;
    a.model = files[0];
    a.input = files[1];
    return true;
}

// An empty file counts as read, which is why run tests the blob for emptiness itself.
bool readAll(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

uint64_t inputBytes(const RunArgs& a)
{
    // The first factor is widened so that the products are formed in 64 bits. For 1x3x480x800
    // there are 384000 pixels: 576000 bytes as NV12, 1152000 as planar and 4608000 as float.
    const uint64_t pixels = uint64_t{a.shape[0]} * a.shape[2] * a.shape[3];
    switch (a.format) {
    case InputFormat::Nv12:
        return pixels * 3 / 2;
    case InputFormat::Planar:
        return pixels * a.shape[1];
    case InputFormat::Float:
        return pixels * a.shape[1] * 4;
    }
    return 0;
}

// A null result marks a type that printValue must not be given; printOutput then prints "unknown"
// and no values.
const char* typeName(uint32_t type)
{
    switch (type) {
    case VZANN_DT_U8:
        return "u8";
    case VZANN_DT_S8:
        return "s8";
    case VZANN_DT_S16:
        return "s16";
    case VZANN_DT_U16:
        return "u16";
    case VZANN_DT_S32:
        return "s32";
    case VZANN_DT_U32:
        return "u32";
    case VZANN_DT_F32:
        return "f32";
    default:
        return nullptr;
    }
}

void printValue(uint32_t type, const uint8_t* p)
{
    switch (type) {
    case VZANN_DT_U8:
        std::printf("%u", unsigned{p[0]});
        break;
    case VZANN_DT_S8:
        // The byte is read as signed first: 0xFF prints -1, not 255.
        std::printf("%d", int{static_cast<int8_t>(p[0])});
        break;
    case VZANN_DT_S16: {
        // Copying avoids reading the value through a pointer that may not be aligned for its type.
        int16_t v;
        std::memcpy(&v, p, 2);
        std::printf("%d", int{v});
        break;
    }
    case VZANN_DT_U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        std::printf("%u", unsigned{v});
        break;
    }
    case VZANN_DT_S32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        std::printf("%" PRId32, v);
        break;
    }
    case VZANN_DT_U32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        std::printf("%" PRIu32, v);
        break;
    }
    default: { // f32: shortest form that reads back the same float, null when not finite
        float v;
        std::memcpy(&v, p, 4);
        // The first test catches NaN. The second catches infinity, since infinity minus itself is
        // NaN and so differs from 0. JSON has no form for either.
        if (v != v || v - v != 0.0f)
            std::printf("null");
        else
            std::printf("%.9g", double{v});
    }
    }
}

int elementBytes(uint32_t type)
{
    return type == VZANN_DT_U8 || type == VZANN_DT_S8 ? 1 : type == VZANN_DT_S16 || type == VZANN_DT_U16 ? 2 : 4;
}

// Returns the exit code so that a caller can report and leave in one statement.
int fail(const char* what, int32_t rc)
{
    std::fprintf(stderr, "vez_modelkit run: %s failed (0x%08" PRIx32 ")\n", what, static_cast<uint32_t>(rc));
    return 1;
}

void printOutput(uint32_t index, const VZANN_BLOB& b)
{
    const char* type = typeName(b.dataType);
    std::printf("{\"output\":%u,\"shape\":[%u,%u,%u,%u],\"type\":\"%s\",\"values\":[", index, b.shape[0], b.shape[1],
                b.shape[2], b.shape[3], type != nullptr ? type : "unknown");
    // Zero in the last three dimensions counts as 1, so a shape of 1, 10, 0, 0 prints 10 values.
    // Zero in the first gives an empty list. The printed shape keeps the zeros.
    const uint64_t count =
        uint64_t{b.shape[0]} * std::max(b.shape[1], 1u) * std::max(b.shape[2], 1u) * std::max(b.shape[3], 1u);
    const auto* data = static_cast<const uint8_t*>(b.data);
    // With an unknown type or no data the loop does not start, and the line is still complete
    // JSON.
    for (uint64_t i = 0; type != nullptr && data != nullptr && i < count; ++i) {
        if (i != 0)
            std::printf(",");
        // Elements are taken as tightly packed; the strides of the blob are not looked at.
        printValue(b.dataType, data + i * elementBytes(b.dataType));
    }
    std::printf("]}\n");
}

int run(const RunArgs& a)
{
    std::vector<uint8_t> blob, input;
    if (!readAll(a.model, blob) || blob.empty()) {
        std::fprintf(stderr, "vez_modelkit run: cannot read %s\n", a.model.c_str());
        return 1;
    }
    // The size must match exactly, so a wrong shape or format on the command line ends here,
    // before the engine is used.
    if (!readAll(a.input, input) || input.size() != inputBytes(a)) {
        std::fprintf(stderr, "vez_modelkit run: %s is not %llu bytes of input\n", a.input.c_str(),
                     static_cast<unsigned long long>(inputBytes(a)));
        return 1;
    }
    // Lives until the function returns, so its blocks outlast the release calls below.
    EngineMemory memory;
    if (!memory.layoutSet()) {
        std::fprintf(stderr, "vez_modelkit run: no platform memory\n");
        return 1;
    }
    uint8_t* blobAt = memory.block(static_cast<uint32_t>(blob.size()));
    std::memcpy(blobAt, blob.data(), blob.size());

    VZANN_MODEL_PARAM mp{};
    mp.size = static_cast<uint32_t>(blob.size());
    mp.blob = blobAt;
    MEM_TAB modelTab{};
    if (const int32_t rc = VZANN_GetModelMemSize(&mp, &modelTab); rc != VZANN_OK)
        return fail("VZANN_GetModelMemSize", rc);
    // The engine says how much memory it needs and the caller supplies it, so base must be set
    // between the two calls.
    modelTab.base = memory.block(modelTab.size);
    VZANN_MODEL* model = nullptr;
    if (const int32_t rc = VZANN_CreateModel(&mp, &modelTab, &model); rc != VZANN_OK)
        return fail("VZANN_CreateModel", rc);

    const uint32_t dataType = a.format == InputFormat::Float ? VZANN_DT_F32 : VZANN_DT_U8;
    // Planar u8 and planar float share one format code; dataType alone tells them apart.
    const uint32_t format = a.format == InputFormat::Nv12 ? 0 : 6;
    VZANN_CREATE_PARAM cp{};
    cp.inputCount = 1;
    std::memcpy(cp.inputs[0].blob.shape, a.shape, sizeof a.shape);
    cp.inputs[0].blob.dataType = dataType;
    cp.inputs[0].format = format;
    cp.extCount = 1;
    cp.ext[0] = {0, model};
    MEM_TAB tab[2] = {};
    void* net = nullptr;
    const char* step = "VZANN_GetMemSize";
    // step names the call that rc belongs to, so both failures share one exit, which still has to
    // release the model.
    int32_t rc = VZANN_GetMemSize(&cp, tab);
    if (rc == VZANN_OK) {
        memory.allocate(tab, 2);
        step = "VZANN_Create";
        rc = VZANN_Create(&cp, tab, &net);
    }
    if (rc != VZANN_OK) {
        VZANN_ReleaseModel(model);
        return fail(step, rc);
    }

    VZANN_PROC_INPUT in{};
    in.inputCount = 1;
    VZANN_BLOB& b = in.inputs[0].blob;
    b.ndims = 4;
    std::memcpy(b.shape, a.shape, sizeof a.shape);
    // Strides equal to the shape mean no padding, which is how the file is laid out. Shape, type
    // and format repeat what the network was created for.
    std::memcpy(b.strideDims, a.shape, sizeof a.shape);
    b.dataType = dataType;
    b.data = memory.block(static_cast<uint32_t>(input.size()));
    std::memcpy(b.data, input.data(), input.size());
    in.inputs[0].format = format;
    VZANN_PROC_OUTPUT out{};
    rc = VZANN_Process(net, 0, &in, sizeof in, &out, sizeof out);
    // Bounded by the array size as well as by the reported count.
    if (rc == VZANN_OK)
        for (uint32_t i = 0; i < out.outputCount && i < VZANN_MAX_OUTPUTS; ++i)
            printOutput(i, out.outputs[i]);
    // Flushed so that the results come out ahead of an error message on stderr. The network goes
    // before the model it was built on.
    std::fflush(stdout);
    VZANN_Release(net);
    VZANN_ReleaseModel(model);
    return rc == VZANN_OK ? 0 : fail("VZANN_Process", rc);
}

} // namespace

int runCommand(int argc, char** argv)
{
    // Help is looked for before parsing, so it works with otherwise wrong arguments and returns 0.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return usage(stdout);
    RunArgs a;
    if (!parse(argc, argv, a))
        return usage();
    return run(a);
}

} // namespace modelkit
