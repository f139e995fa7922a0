// Face model files through a face library's whole life cycle on the scripted engine: size the
// handle, build it in memory of those sizes, size and build a workspace, run the library's
// process calls on a grey picture, release both. One row of the table below is built into each
// target (FACE_FUZZ_<LIBRARY>). The input: an options byte (work mode in bits 0-1, batch number
// 1, 2, 4 or 1 in bits 2-3), the length of the engine script (two bytes, big-endian), the
// script, then the model file. The script is read cyclically, one process call after another:
// per call an output count (byte % 5), per output four dimension bytes, a type byte (0xF0 and
// above: 8-bit data, else floats) and one byte per value (signed / 16; -128 is NaN, 127 is
// 1e9), missing values 0. The compare target reads its model and two features instead
// (fuzz_face_compare below).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "fake_engine.h"
#include "fuzz_input.h"

#if defined(FACE_FUZZ_DETECT_FR) || defined(FACE_FUZZ_DETECT_FD)
#include "face_detect.h"
#elif defined(FACE_FUZZ_LANDMARK)
#include "face_landmark.h"
#elif defined(FACE_FUZZ_QUALITY_FR) || defined(FACE_FUZZ_QUALITY_FD)
#include "face_quality.h"
#elif defined(FACE_FUZZ_ATTRIBUTE)
#include "face_attribute.h"
#elif defined(FACE_FUZZ_FEATURE)
#include "face_feature.h"
#elif defined(FACE_FUZZ_LIVENESS)
#include "face_liveness.h"
#elif defined(FACE_FUZZ_TRACK)
#include "face_track.h"
#elif defined(FACE_FUZZ_COMPARE)
#include "face_compare.h"
#else
#error "pick a face library: FACE_FUZZ_<LIBRARY>"
#endif

namespace {

// The scene's picture and the processing parameters both use this one size, so a handle is built
// for exactly the picture it is later given. One plane is 128 x 96 = 12,288 bytes.
constexpr uint32_t kWidth = 128, kHeight = 96; // the pictures and the processing parameters
// The sizes come from what a library computes out of the model input, so a table entry can ask for
// almost 4 GiB. An entry of exactly 64 MiB is still built; one byte more ends the run.
constexpr uint64_t kMaxEntry = 64u << 20;      // larger tables are not built
// Four dimension bytes can multiply to 255^4, about 4.2 billion values, hence a cap of 65,536 and
// 64-bit products.
constexpr uint64_t kMaxValues = 1u << 16;      // values of one scripted output
constexpr uint32_t kAlign = 128;

// Caller memory of one five-entry table.
struct Memory {
    // Owns every block handed out. The deleter is std::free because the blocks come from
    // std::aligned_alloc, and the tables' base pointers are valid only while this object lives.
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> blocks;

    // Fills in the base of each entry from the size a library's sizing call left there. An entry
    // of size 0 keeps a null base. On false the entries before the failing one already have
    // memory, which the destructor frees, so a caller can simply return.
    bool allocate(MEM_TAB* tab)
    {
        for (int i = 0; i < 5; ++i) {
            tab[i].base = nullptr;
            if (tab[i].size == 0)
                continue;
            if (tab[i].size > kMaxEntry)
                return false;
            // Rounds up to a multiple of the alignment, as std::aligned_alloc expects: size 1
            // gives 128 bytes, 128 stays 128 and 129 gives 256.
            const size_t bytes = (size_t{tab[i].size} + kAlign - 1) / kAlign * kAlign;
            auto* p = static_cast<uint8_t*>(std::aligned_alloc(kAlign, bytes));
            if (p == nullptr)
                return false;
            // A non-zero pattern, so that a library counting on zeroed memory from its caller
            // shows itself instead of passing by luck.
            std::memset(p, 0xA5, bytes);
            blocks.emplace_back(p, &std::free);
            tab[i].base = p;
        }
        return true;
    }
};

#if !defined(FACE_FUZZ_COMPARE)

// The networks' outputs, read from the script one call after another.
fake_engine::Network scriptedNetwork(std::vector<uint8_t> script)
{
    // The read position sits behind a shared pointer because the lambda's call operator is const
    // and could not advance a plain captured value. Copies of the lambda share the position too,
    // so the script moves on from call to call.
    auto at = std::make_shared<size_t>(0);
    return [script = std::move(script), at](const fake_engine::Input&) {
        std::vector<fake_engine::Output> outputs;
        // Without this return, next() would index an empty vector: wrapping to position 0 does not
        // help when there is no byte 0.
        if (script.empty())
            return outputs;
        // Reads the bytes that describe outputs and wraps at the script's end. The script 01 01 02
        // 01 01 00 10 F0 gives one float output of shape 1, 2, 1, 1 with the values 1.0 and -1.0;
        // the next call wraps and gives the same again.
        auto next = [&]() -> uint8_t {
            if (*at >= script.size())
                *at = 0;
            return script[(*at)++];
        };
        const uint32_t count = next() % 5;
        for (uint32_t k = 0; k < count; ++k) {
            fake_engine::Output o{};
            uint64_t values = 1;
            // A dimension of 0 is kept as it is: the product becomes 0 and the output carries no
            // values.
            for (uint32_t& d : o.shape) {
                d = next();
                values *= d;
            }
            // Brings an oversized output under the cap while shape and value count still agree.
            // 255 x 255 x 2 x 1 is 130,050 values, so the first dimension drops to 1 and 510
            // remain. With all four at 255, the other three still give over 16 million, so the
            // shape becomes all ones with a single value.
            if (values > kMaxValues) {
                o.shape[0] = 1;
                values = uint64_t{o.shape[1]} * o.shape[2] * o.shape[3];
                if (values > kMaxValues)
                    o.shape[1] = o.shape[2] = o.shape[3] = 1, values = 1;
            }
            // The type byte changes only the declared type; the values are held as floats either
            // way.
            if (next() >= 0xF0)
                o.dataType = VZANN_DT_U8;
            // New elements start at 0.0, which is what the values missing from the script stay at.
            o.data.resize(values);
            // Values run out with the script's end (never cycled: a short script gives zeros).
            for (float& v : o.data) {
                // The position is left at the script's end here, so the next describing byte, for
                // a further output or the next call, wraps to the start.
                if (*at >= script.size())
                    break;
                // Read as signed: 0x10 is 16 and gives 1.0, 0xF0 is -16 and gives -1.0. Apart from
                // the two special bytes the values run from -7.9375 to 7.875.
                const auto b = static_cast<int8_t>(script[(*at)++]);
                v = b == -128 ? std::numeric_limits<float>::quiet_NaN() : b == 127 ? 1e9f : b / 16.0f;
            }
            outputs.push_back(std::move(o));
        }
        return outputs;
    };
}

// A grey picture of kWidth x kHeight in four planes, a face in its middle and its landmarks.
struct Scene {
    // The image's plane pointers point into this vector, so it must not be resized after
    // construction, and a copied Scene would still point at the first one's pixels.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(4u * kWidth * kHeight);
    DFR_IMAGE image{};
    DFR_FACE face{};
    DFR_FACE_LIST faces{};
    DFR_LANDMARK landmark{};

    // The seed is the whole options byte, so its upper four bits, which choose no parameter, still
    // change the picture.
    explicit Scene(uint8_t seed)
    {
        // The sum wraps at 256: with seed 0, pixel 130 is 910 + 1 = 911, stored as 143. Each plane
        // repeats the one before it with 96 added, also modulo 256, since i / kWidth keeps
        // counting rows across planes.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(seed + i * 7 + i / kWidth);
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        // Pitch equals width, so rows follow each other without padding and the plane offsets
        // below are plain multiples of 12,288.
        image.width = image.pitch = kWidth;
        image.height = kHeight;
        image.size = 4 * kWidth * kHeight;
        for (int p = 0; p < 4; ++p)
            image.plane[p] = pixels.data() + static_cast<size_t>(p) * kWidth * kHeight;
        // Coordinates are fractions of the picture. Starting at 0.3 and 0.25 with extents 0.4 and
        // 0.5, the box has its centre at 0.5, 0.5.
        face = {0, 0, 0.3f, 0.25f, 0.4f, 0.5f, 0.9f, {}};
        faces.count = 1;
        // Copied after the face is filled in; from here the list's entry and the single face are
        // separate, and changing one leaves the other.
        faces.face[0] = face;
        landmark.count = 5;
        // All five points lie inside the face box above, which spans 0.3 to 0.7 across and 0.25 to
        // 0.75 down.
        const float points[5][2] = {{0.42f, 0.4f}, {0.58f, 0.4f}, {0.5f, 0.5f}, {0.44f, 0.6f}, {0.56f, 0.6f}};
        std::memcpy(landmark.point, points, sizeof points);
        landmark.score = 1.0f;
    }
};

// The model calls of a library, whichever constness its model argument has.
#define MODEL_CALLS(size, init)                                                                                        \
    [](DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t) { return size(m, p, t); },                                          \
        [](DFR_MODEL* m, DFR_PROC_PARAM p, MEM_TAB* t, void** h) { return init(m, p, t, h); }

// One library: its life cycle and its process calls.
struct Library {
    // MODEL_CALLS fills this member and the next. Its lambdas capture nothing, so they convert to
    // plain function pointers, and a library that takes a const model fits the same signature.
    uint32_t (*getModelSize)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*);
    uint32_t (*initHandle)(DFR_MODEL*, DFR_PROC_PARAM, MEM_TAB*, void**);
    // Needs a handle that was built successfully, and takes the parameters before the handle,
    // unlike the model calls.
    uint32_t (*getWorkSpaceSize)(DFR_PROC_PARAM, void*, MEM_TAB*);
    uint32_t (*initWorkSpace)(DFR_PROC_PARAM, void*, MEM_TAB*, void**);
    // Returns nothing: a process call that refuses the scripted outputs is a normal end, so result
    // codes matter only where a later call depends on them.
    void (*process)(void* handle, void* workspace, const DFR_PROC_PARAM& param, Scene& scene);
    uint32_t (*releaseWorkspace)(void*);
    uint32_t (*releaseHandle)(void*);
};

#if defined(FACE_FUZZ_DETECT_FR)
// Runs the list and single-face calls, each for one picture and for a batch, on the same
// workspace.
const Library kLibrary{MODEL_CALLS(VEZFR_Detect_GetModelSize_v4, VEZFR_Detect_InitHandle_v4),
                       VEZFR_Detect_GetWorkSpaceSize_v4,
                       VEZFR_Detect_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM& p, Scene& s) {
                           DFR_FACE_LIST list;
                           VEZFR_Detect_Faces_v4(h, ws, &s.image, &list);
                           DFR_FACE face;
                           VEZFR_Detect_SingleFace_v4(h, ws, &s.image, &face);
                           // The batch arrays hold exactly the batch number the handle was built
                           // for, which is at least 1. The image records are copies that all refer
                           // to the scene's one set of planes.
                           std::vector<DFR_IMAGE> images(p.batchNum, s.image);
                           std::vector<DFR_FACE_LIST> lists(p.batchNum);
                           VEZFR_Detect_BatchFaces_v4(h, ws, p.batchNum, images.data(), lists.data());
                           std::vector<DFR_FACE> singles(p.batchNum);
                           VEZFR_Detect_BatchSingleFaces_v4(h, ws, p.batchNum, images.data(), singles.data());
                       },
                       VEZFR_Detect_Release_Workspace_v4,
                       VEZFR_Detect_Release_Handle_v4};
#elif defined(FACE_FUZZ_DETECT_FD)
const Library kLibrary{MODEL_CALLS(VEZFD_Detect_GetModelSize_v4, VEZFD_Detect_InitHandle_v4),
                       VEZFD_Detect_GetWorkSpaceSize_v4,
                       VEZFD_Detect_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM& p, Scene& s) {
                           DFR_FACE_LIST list;
                           VEZFD_Detect_Faces_v4(h, ws, &s.image, &list);
                           std::vector<DFR_IMAGE> images(p.batchNum, s.image);
                           std::vector<DFR_FACE_LIST> lists(p.batchNum);
                           VEZFD_Detect_BatchFaces_v4(h, ws, p.batchNum, images.data(), lists.data());
                       },
                       VEZFD_Detect_Release_Workspace_v4,
                       VEZFD_Detect_Release_Handle_v4};
#elif defined(FACE_FUZZ_LANDMARK)
const Library kLibrary{MODEL_CALLS(VEZFR_Landmark_GetModelSize_v4, VEZFR_Landmark_InitHandle_v4),
                       VEZFR_Landmark_GetWorkSpaceSize_v4,
                       VEZFR_Landmark_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM&, Scene& s) {
                           // The result record is zeroed and kept on the heap, so a write past its
                           // end hits a block of its own.
                           auto out = std::make_unique<DFR_LANDMARK_LIST>();
                           VEZFR_Landmark_Locate_v4(h, ws, &s.image, &s.faces, out.get());
                       },
                       VEZFR_Landmark_Release_Workspace_v4,
                       VEZFR_Landmark_Release_Handle_v4};
#elif defined(FACE_FUZZ_QUALITY_FR)
const Library kLibrary{MODEL_CALLS(VEZFR_Quality_GetModelSize_v4, VEZFR_Quality_InitHandle_v4),
                       VEZFR_Quality_GetWorkSpaceSize_v4,
                       VEZFR_Quality_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM& p, Scene& s) {
                           DFR_QUALITY_RESULT result{};
                           // The threshold check needs a result that was really filled, so it runs
                           // only after a successful analysis and a successful fetch of the
                           // default threshold. The batch call below runs in either case.
                           if (VEZFR_Quality_SingleAnalysis_v4(h, ws, &s.image, &s.face, &s.landmark, &result) ==
                               DFR_OK) {
                               DFR_QUALITY_THRESHOLD threshold{};
                               DFR_QUALITY_CHECK check{};
                               if (VEZFR_Quality_GetDefaultThreshold_v4(h, ws, 0, &threshold) == DFR_OK)
                                   VEZFR_Quality_Check_Score_v4(h, ws, &threshold, &result, &check);
                           }
                           std::vector<DFR_IMAGE> images(p.batchNum, s.image);
                           std::vector<DFR_FACE> faces(p.batchNum, s.face);
                           std::vector<DFR_LANDMARK> landmarks(p.batchNum, s.landmark);
                           std::vector<DFR_QUALITY_RESULT> results(p.batchNum);
                           VEZFR_Quality_BatchAnalysis_v4(h, ws, p.batchNum, images.data(), faces.data(),
                                                          landmarks.data(), results.data());
                       },
                       VEZFR_Quality_Release_Workspace_v4,
                       VEZFR_Quality_Release_Handle_v4};
#elif defined(FACE_FUZZ_QUALITY_FD)
const Library kLibrary{MODEL_CALLS(VEZFD_Quality_GetModelSize_v4, VEZFD_Quality_InitHandle_v4),
                       VEZFD_Quality_GetWorkSpaceSize_v4,
                       VEZFD_Quality_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM& p, Scene& s) {
                           // This library's quality calls take the face box alone, without
                           // landmarks.
                           DFR_QUALITY_RESULT result{};
                           VEZFD_Quality_SingleAnalysis_v4(h, ws, &s.image, &s.face, &result);
                           std::vector<DFR_IMAGE> images(p.batchNum, s.image);
                           std::vector<DFR_FACE> faces(p.batchNum, s.face);
                           std::vector<DFR_QUALITY_RESULT> results(p.batchNum);
                           VEZFD_Quality_BatchAnalysis_v4(h, ws, p.batchNum, images.data(), faces.data(),
                                                          results.data());
                       },
                       VEZFD_Quality_Release_Workspace_v4,
                       VEZFD_Quality_Release_Handle_v4};
#elif defined(FACE_FUZZ_ATTRIBUTE)
const Library kLibrary{MODEL_CALLS(VEZFR_Attribute_GetModelSize_v4, VEZFR_Attribute_InitHandle_v4),
                       VEZFR_Attribute_GetWorkSpaceSize_v4,
                       VEZFR_Attribute_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM&, Scene& s) {
                           DFR_ATTRIBUTE_RESULT result{};
                           VEZFR_Attribtue_SingleAnalysis_v4(h, ws, &s.image, &s.landmark, &result);
                       },
                       VEZFR_Attribute_Release_Workspace_v4,
                       VEZFR_Attribute_Release_Handle_v4};
#elif defined(FACE_FUZZ_FEATURE)
const Library kLibrary{MODEL_CALLS(VEZFR_Feature_GetModelSize_v4, VEZFR_Feature_InitHandle_v4),
                       VEZFR_Feature_GetWorkSpaceSize_v4,
                       VEZFR_Feature_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM&, Scene& s) {
                           auto feature = std::make_unique<DFR_FEATURE>();
                           VEZFR_Feature_Extract_v4(h, ws, &s.image, &s.face, &s.landmark, feature.get());
                       },
                       VEZFR_Feature_Release_Workspace_v4,
                       VEZFR_Feature_Release_Handle_v4};
#elif defined(FACE_FUZZ_LIVENESS)
const Library kLibrary{MODEL_CALLS(VEZFR_Liveness_GetModelSize_v4, VEZFR_Liveness_InitHandle_v4),
                       VEZFR_Liveness_GetWorkSpaceSize_v4,
                       VEZFR_Liveness_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM&, Scene& s) {
                           auto input = std::make_unique<DFR_LIVENESS_INPUT>();
                           // Clears the whole record, padding included, so that whatever is not
                           // set below is zero.
                           std::memset(input.get(), 0, sizeof *input);
                           // Both picture slots get the same scene, and each mode below runs on
                           // that same pair with a fresh result.
                           input->image[0] = input->image[1] = s.image;
                           input->landmark[0] = input->landmark[1] = s.landmark;
                           for (uint32_t mode : {0u, 1u, 2u}) {
                               DFR_LIVENESS_RESULT result{};
                               VEZFR_Liveness_Detect_v4(h, ws, input.get(), mode, &result);
                           }
                       },
                       VEZFR_Liveness_Release_Workspace_v4,
                       VEZFR_Liveness_Release_Handle_v4};
#elif defined(FACE_FUZZ_TRACK)
// The release calls of this library take no arguments, so small lambdas that ignore the pointer
// fit them into the table.
const Library kLibrary{MODEL_CALLS(VEZFD_Track_GetModelSize_v4, VEZFD_Track_InitHandle_v4),
                       VEZFD_Track_GetWorkSpace_v4,
                       VEZFD_Track_InitWorkSpace_v4,
                       [](void* h, void* ws, const DFR_PROC_PARAM&, Scene& s) {
                           // The face walks to the right over a few frames.
                           for (int frame = 0; frame < 4; ++frame) {
                               // The left edge goes 0.10, 0.15, 0.20, 0.25 while the picture stays
                               // the same. All frames use one workspace, so the tracker can carry
                               // its state from one frame to the next.
                               s.faces.face[0].x = 0.1f + 0.05f * static_cast<float>(frame);
                               auto result = std::make_unique<FD_TRACK_RESULT>();
                               VEZFD_Track_Process_v4(h, ws, &s.image, &s.faces, result.get());
                           }
                       },
                       [](void*) { return VEZFD_Track_Release_Workspace_v4(); },
                       [](void*) { return VEZFD_Track_Release_Handle_v4(); }};
#endif

// Sizing, memory and initialisation must succeed in that order, first for the handle and then for
// the workspace, which is built on the handle. A refusal at any stage ends the run normally.
void run(fuzzinput::Input& in)
{
    const uint32_t options = in.take8();
    const uint32_t scriptBytes = in.take16();
    const auto afterHead = in.rest();
    // The declared length is clipped to what is there. With a length of 4 and 10 bytes left, the
    // script gets 4 and the model 6; with a length of 10 or more the model is empty and the run
    // stops.
    const size_t taken = std::min<size_t>(scriptBytes, afterHead.size());
    std::vector<uint8_t> script(afterHead.begin(), afterHead.begin() + static_cast<std::ptrdiff_t>(taken));
    // The model file in writable memory of its own size, so that a read past it is seen.
    std::vector<uint8_t> model(afterHead.begin() + static_cast<std::ptrdiff_t>(taken), afterHead.end());
    if (model.empty())
        return;
    // libFuzzer runs many inputs in one process, so the engine is reset first and given this
    // input's network afterwards, before any library call.
    fake_engine::reset();
    fake_engine::setNetwork(scriptedNetwork(std::move(script)));

    const uint32_t batches[4] = {1, 2, 4, 1};
    // An options byte of 0x06 gives work mode 2 from bits 0-1 and index 1 from bits 2-3, so a
    // batch number of 2.
    const DFR_PROC_PARAM param{options & 3, batches[(options >> 2) & 3], kWidth, kWidth, kHeight, 0, 0, 0};
    // The record only points at the model's bytes, which stay alive and unmoved until the function
    // returns, after the handle's release.
    DFR_MODEL m{static_cast<uint32_t>(model.size()), model.data()};
    // Declared ahead of the library calls so that the memory outlives both releases; it is freed
    // only when the function returns.
    Memory handleMemory, workMemory;
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    // The order of the conditions matters: sizing fills the table, allocate adds the base
    // pointers, and only then can the handle be built in them. If building fails there is no
    // handle to release, and the memory frees itself.
    if (kLibrary.getModelSize(&m, param, handleTab) != DFR_OK || !handleMemory.allocate(handleTab) ||
        kLibrary.initHandle(&m, param, handleTab, &handle) != DFR_OK)
        return;
    void* workspace = nullptr;
    // A failure here skips the process calls but still reaches the handle's release below.
    if (kLibrary.getWorkSpaceSize(param, handle, workTab) == DFR_OK && workMemory.allocate(workTab) &&
        kLibrary.initWorkSpace(param, handle, workTab, &workspace) == DFR_OK) {
        Scene scene(static_cast<uint8_t>(options));
        kLibrary.process(handle, workspace, param, scene);
        // The workspace goes before the handle it was set up with.
        kLibrary.releaseWorkspace(workspace);
    }
    kLibrary.releaseHandle(handle);
}

#else // FACE_FUZZ_COMPARE

// The compare model and two features: the model's length (two bytes), the model, then the two
// features split in the middle of the rest; the features are also compared as 1vN and MvN
// rows of themselves and rescaled.
void run(fuzzinput::Input& in)
{
    const uint32_t modelBytes = in.take16();
    const auto rest = in.rest();
    // Clipped as in a short file: when the declared length covers everything, the model takes all
    // the bytes and both features are empty.
    const size_t taken = std::min<size_t>(modelBytes, rest.size());
    std::vector<uint8_t> model(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(taken));
    const auto features = rest.subspan(taken);
    if (model.empty())
        return;
    DFR_MODEL m{static_cast<uint32_t>(model.size()), model.data()};
    MEM_TAB tab[5] = {};
    Memory memory;
    void* handle = nullptr;
    // The same size, allocate, build order as for the other libraries, but without processing
    // parameters or a workspace. The handle's memory is freed with the Memory object at the end.
    if (VEZFR_Compare_GetModelSize_CPU(&m, tab) != DFR_OK || !memory.allocate(tab) ||
        VEZFR_Compare_InitHandle_CPU(&m, tab, &handle) != DFR_OK)
        return;
    // Runs on the finished handle, before the first check or comparison uses it.
    VEZFR_Compare_InitHandle_PTR_CPU(handle);
    // Each feature as the plugin holds it, in a DFR_FEATURE's 2,048 bytes (a longer one in
    // its own length); the lengths passed are the bytes given.
    const size_t half = features.size() / 2;
    // Pads with zeros up to a full feature: 10 bytes become 2,048, while 3,000 stay 3,000. The
    // block is therefore never empty, even for a feature of no bytes.
    auto buffer = [](std::span<const uint8_t> bytes) {
        std::vector<uint8_t> v(bytes.begin(), bytes.end());
        v.resize(std::max<size_t>(v.size(), DFR_FEATURE_BYTES), 0);
        return v;
    };
    const std::vector<uint8_t> a = buffer(features.first(half)), b = buffer(features.subspan(half));
    // These are the lengths before padding. With 7 feature bytes A gets 3 and B gets 4; either can
    // be 0.
    const int lenA = static_cast<int>(half), lenB = static_cast<int>(features.size() - half);
    VEZFR_CMP_FEATURE_INFO info{};
    VEZFR_CMP_PAIR_INFO pair{};
    // The check results are not looked at, so both single checks write to the same record.
    VEZFR_Compare_CheckFeature_CPU(handle, a.data(), &info);
    VEZFR_Compare_CheckSingleFeature(handle, b.data(), &info);
    VEZFR_Compare_CheckFeatureGetInfo(handle, a.data(), b.data(), &pair);
    float score = 0.0f;
    VEZFR_Compare_1v1_CPU(handle, a.data(), lenA, b.data(), lenB, &score);
    // Two rows of A, stride lenA, then the rest of A's buffer; B as the probe and as one row.
    std::vector<uint8_t> rows(a.begin(), a.begin() + lenA);
    // With lenA = 100 the second row starts at byte 100 and the block is 2,148 bytes long, so a
    // full 2,048-byte feature can be read from the start of either row.
    rows.insert(rows.end(), a.begin(), a.end());
    // Shared by the two calls below; nothing reads the scores in between.
    float scores[2 * 8] = {};
    VEZFR_Compare_1vN_CPU(handle, lenA, rows.data(), lenA, 2, b.data(), lenB, scores);
    VEZFR_Compare_MvN_CPU(handle, lenA, rows.data(), lenA, 2, lenB, b.data(), lenB, 1, scores);
    // The target is 16 bytes larger than A's buffer, and its full size is passed along as the last
    // argument.
    std::vector<uint8_t> out(a.size() + 16);
    VEZFR_Compare_FeatTrans(handle, a.data(), 0, out.data(), static_cast<int>(out.size()));
}

#endif

} // namespace

// Returns 0 even when run stops early, so libFuzzer may keep inputs that a library refuses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    run(in);
    return 0;
}
