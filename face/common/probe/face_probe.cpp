// face_probe: runs one face library on a grey PGM picture (P5 or P2, 8-bit) with a model file,
// on the real engine in platform memory, and prints one JSON line per result:
//   face_probe face_detect|capture_detect MODEL PICTURE
//   {"library":"face_detect","face":0,"id":0,"x":0.2,"y":0.235294119,"w":0.0666666701,"h":0.117647059,"confidence":0.99}
//   {"library":"face_detect","faces":1}
// The picture's size is the library's processing size. Errors go to stderr with the library's
// code; the exit code is then 1 (2 for bad usage). Later face libraries join the table below.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_memory.h"
#include "face_detect.h"

namespace {

// Pixels lie row by row with no padding, so after a successful readPgm the vector holds exactly
// width x height bytes and the width also serves as the pitch.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Reads the next header number of a PGM, passing over white space and comments.
bool headerNumber(const std::vector<uint8_t>& b, size_t& at, uint32_t& value)
{
    // A comment is skipped up to its newline, not past it; the next pass takes that newline as
    // white space. Several comments in a row therefore need no extra handling.
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
        if (b[at] == '#')
            while (at < b.size() && b[at] != '\n')
                ++at;
        else
            ++at;
    }
    uint64_t v = 0;
    const size_t start = at;
    // The bound on v stops the loop before a long digit run can overflow: 1234567 ends with v at
    // 1234567 and is refused below, while 8192 passes. The largest v possible here is 9999999,
    // which still fits the 32-bit value.
    while (at < b.size() && b[at] >= '0' && b[at] <= '9' && v < 1000000)
        v = v * 10 + (b[at++] - '0');
    value = static_cast<uint32_t>(v);
    // With no digit at this place, including at the end of the data, at equals start and the call
    // fails.
    return at > start && v < 1000000;
}

// Loads the whole file, then parses it by moving one offset through the bytes. On failure it
// returns false with the message in why, and p may already hold a width and height.
bool readPgm(const std::string& path, Picture& p, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open has its fail bit set without the end-of-file bit. An empty file
    // gets past this test and is refused by the length check that follows.
    if (!in.good() && !in.eof()) {
        why = "cannot read " + path;
        return false;
    }
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '2')) {
        why = path + " is not a P5 or P2 PGM picture";
        return false;
    }
    size_t at = 2;
    uint32_t maxValue = 0;
    // The || chain runs left to right, which is what reads width, height and maximum in file
    // order. The 8192 limit also keeps the later 4 x width x height within 32 bits: at most
    // 268435456.
    if (!headerNumber(b, at, p.width) || !headerNumber(b, at, p.height) || !headerNumber(b, at, maxValue) ||
        maxValue != 255 || p.width == 0 || p.height == 0 || p.width > 8192 || p.height > 8192) {
        why = path + ": bad header (8-bit grey of at most 8192 x 8192 wanted)";
        return false;
    }
    const size_t count = size_t(p.width) * p.height;
    p.pixels.resize(count);
    if (b[1] == '5') {
        ++at; // the single white space after the maximum
        // The offset may now be one past the end of the file; std::min makes the difference 0
        // then, instead of letting the unsigned subtraction wrap. Bytes after the last pixel are
        // ignored.
        if (b.size() - std::min(at, b.size()) < count) {
            why = path + ": short pixel data";
            return false;
        }
        std::memcpy(p.pixels.data(), b.data() + at, count);
        return true;
    }
    // P2 pixels are decimal text, so the header reader serves here too, and comments between
    // pixels are accepted.
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (!headerNumber(b, at, v) || v > 255) {
            why = path + ": short or bad pixel data";
            return false;
        }
        p.pixels[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Returns the exit code, so that a caller can report and leave in one statement.
int fail(const char* library, const char* step, uint32_t rc)
{
    std::fprintf(stderr, "face_probe %s: %s failed (0x%08" PRIx32 ")\n", library, step, rc);
    return 1;
}

// The detector builds share one life cycle; `capture` picks the interface.
int runDetect(const char* library, bool capture, DFR_MODEL model, const Picture& pic, EngineMemory& memory)
{
// Pastes the operation onto the chosen prefix: DETECT_CALL(Faces_v4) picks between
// VEZFD_Detect_Faces_v4 and VEZFR_Detect_Faces_v4. Both interfaces must keep matching signatures,
// as the two names share one conditional expression.
#define DETECT_CALL(op) (capture ? VEZFD_Detect_##op : VEZFR_Detect_##op)
    const DFR_PROC_PARAM p{1, 1, pic.width, pic.width, pic.height, 0, 0, 0};
    auto allocate = [&memory](MEM_TAB* tab) {
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory.block(tab[k].size, 128) : nullptr;
    };
    // Zeroed first, so an entry that the size query leaves alone has size 0 and gets a null base
    // from allocate.
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    uint32_t rc = DETECT_CALL(GetModelSize_v4)(&model, p, handleTab);
    if (rc != DFR_OK)
        return fail(library, "GetModelSize_v4", rc);
    allocate(handleTab);
    if ((rc = DETECT_CALL(InitHandle_v4)(&model, p, handleTab, &handle)) != DFR_OK)
        return fail(library, "InitHandle_v4", rc);
    // A failure of either workspace step falls through to one check, which releases the handle
    // created above before returning.
    if ((rc = DETECT_CALL(GetWorkSpaceSize_v4)(p, handle, workTab)) == DFR_OK) {
        allocate(workTab);
        rc = DETECT_CALL(InitWorkSpace_v4)(p, handle, workTab, &workspace);
    }
    if (rc != DFR_OK) {
        DETECT_CALL(Release_Handle_v4)(handle);
        return fail(library, "InitWorkSpace_v4", rc);
    }
    uint8_t* plane = memory.block(static_cast<uint32_t>(pic.pixels.size()));
    std::memcpy(plane, pic.pixels.data(), pic.pixels.size());
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANES4;
    image.width = image.pitch = pic.width;
    image.height = pic.height;
    image.size = 4 * pic.width * pic.height;
    // One grey copy stands in for all four planes, so whichever planes are selected read the same
    // bytes. For 640 x 480 the block holds 307200 bytes while image.size states 1228800.
    image.plane[0] = image.plane[1] = image.plane[2] = image.plane[3] = plane;
    DFR_FACE_LIST list{};
    rc = DETECT_CALL(Faces_v4)(handle, workspace, &image, &list);
    // The workspace goes before the handle it was built from. Both are released before rc is
    // examined, so a failed detection takes the same path; the results stay readable because list
    // is a local of this function.
    DETECT_CALL(Release_Workspace_v4)(workspace);
    DETECT_CALL(Release_Handle_v4)(handle);
#undef DETECT_CALL
    if (rc != DFR_OK)
        return fail(library, "Faces_v4", rc);
    // The second bound keeps the index inside the face array whatever count is reported.
    for (uint32_t i = 0; i < list.count && i < DFR_MAX_FACES; ++i) {
        const DFR_FACE& f = list.face[i];
        // Nine significant digits are enough to restore a float exactly when the text is read
        // back.
        std::printf("{\"library\":\"%s\",\"face\":%u,\"id\":%d,\"x\":%.9g,\"y\":%.9g,\"w\":%.9g,\"h\":%.9g,"
                    "\"confidence\":%.9g}\n",
                    library, i, f.id, double{f.x}, double{f.y}, double{f.w}, double{f.h}, double{f.confidence});
    }
    std::printf("{\"library\":\"%s\",\"faces\":%u}\n", library, list.count);
    return 0;
}

struct Library {
    const char* name;
    int (*run)(const char* name, DFR_MODEL model, const Picture& pic, EngineMemory& memory);
};

// A captureless lambda converts to the plain function pointer and fixes the capture flag. Both
// main and usage walk this table, so a new row is enough to make a library selectable and listed.
const Library kLibraries[] = {
    {"face_detect",
     [](const char* n, DFR_MODEL m, const Picture& p, EngineMemory& mem) { return runDetect(n, false, m, p, mem); }},
    {"capture_detect",
     [](const char* n, DFR_MODEL m, const Picture& p, EngineMemory& mem) { return runDetect(n, true, m, p, mem); }},
};

int usage()
{
    std::fprintf(stderr, "usage: face_probe LIBRARY MODEL PICTURE.pgm\n  LIBRARY:");
    for (const Library& l : kLibraries)
        std::fprintf(stderr, " %s", l.name);
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    const Library* library = nullptr;
    for (const Library& l : kLibraries)
        if (std::strcmp(l.name, argv[1]) == 0)
            library = &l;
    if (library == nullptr)
        return usage();
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file also ends up empty here. The upper limit is there because the model size
    // is passed on as 32 bits.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        std::fprintf(stderr, "face_probe: cannot read %s\n", argv[2]);
        return 1;
    }
    Picture pic;
    std::string why;
    if (!readPgm(argv[3], pic, why)) {
        std::fprintf(stderr, "face_probe: %s\n", why.c_str());
        return 1;
    }
    EngineMemory memory;
    if (!memory.layoutSet()) {
        std::fprintf(stderr, "face_probe: no platform memory\n");
        return 1;
    }
    // The model stays writable and in memory while the handle lives.
    uint8_t* model = memory.block(static_cast<uint32_t>(bytes.size()));
    std::memcpy(model, bytes.data(), bytes.size());
    // memory belongs to main and so outlives the run, which releases its handle before returning.
    return library->run(library->name, DFR_MODEL{static_cast<uint32_t>(bytes.size()), model}, pic, memory);
}
