/*
 * Turns the argument list into a HostOptions and answers questions about lists of analysis types.
 * parseOptions walks the arguments once, handing values to small strict parsers, and weighs
 * options against each other only after the walk, so the order in which a user gives them does not
 * matter. Errors travel as text: an empty string means success, anything else is the message to
 * show. The type predicates work on a plain list and keep no state, so remote mode uses them too
 * when it sets up its channel.
 */
#include "host_options.h"

#include "host_capture.h"
#include "host_face.h"
#include "host_feature.h"
#include "host_objectfind.h"
#include "host_picture_class.h"
#include "host_targets.h"
#include "host_stream_scan.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace samplehost {
namespace {

// Strict unsigned decimal: the whole text has to be digits, so "+5", " 7" and "-1" fail. A number
// above 4294967295 fails and leaves out untouched, but for "40x" out already holds 40 when false
// comes back, so callers must not use out after a failure.
bool toNumber(const std::string& text, uint32_t& out)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // from_chars stops without an error at the first character that is no digit; comparing ptr
    // with end is what rejects "40x".
    return ec == std::errc() && ptr == end;
}

// "A" or "A-B" / "AxB" (sep), numbers only.
bool toPair(const std::string& text, char sep, uint32_t& a, uint32_t& b)
{
    // Only the first separator splits. "1-2-3" becomes "1" and "2-3", and the second part then
    // fails in toNumber.
    const size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!toNumber(text, a))
            return false;
        // A lone number stands for both halves: "-c 1000" gives chunks of exactly 1000 bytes, "-s
        // 640" gives 640x640.
        b = a;
        return true;
    }
    return toNumber(text.substr(0, at), a) && toNumber(text.substr(at + 1), b);
}

// Appends to out rather than replacing it, so "-t 40 -t 66" lists both types. An empty item, as in
// "40,,41", fails the whole text. Types stay in the order given and duplicates are kept. On
// failure, items before the bad one remain in out.
bool toTypes(const std::string& text, std::vector<uint32_t>& out)
{
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint32_t type = 0;
        // This is just the coarse range; parseOptions later compares the list with kHostTypes. "-t
        // 200" therefore ends as a bad value, while "-t 50" passes here and gets the message
        // naming the types this host feeds.
        if (!toNumber(item, type) || type < 1 || type > 128)
            return false;
        out.push_back(type);
    }
    return !out.empty();
}

// The analysis types this host feeds and prints the results of.
constexpr uint32_t kHostTypes[] = {AI_VCA_DECODE_JPEG, AI_VCA_DECODE_VIDEO, kObjectfindType,
                                   kSceneType,         kPictureClassType,   kFeatureType,
                                   kFacePictureType,   kFaceLibraryType,    kCaptureType};
// Those a remote host's inputs go to (-l): picture features, picture classification and face
// recognition work on target rectangles, enrolments and steps that only a local run gives.
constexpr uint32_t kRemoteTypes[] = {AI_VCA_DECODE_JPEG, AI_VCA_DECODE_VIDEO, kObjectfindType, kSceneType,
                                     kCaptureType};

} // namespace

bool typeListed(const std::vector<uint32_t>& types, uint32_t type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The answer's order is fixed by the loop, scene analysis before face capture, and each type
// appears at most once: {3, 41, 43, 3} gives {43, 3}.
std::vector<uint32_t> endPassingTypes(const std::vector<uint32_t>& types)
{
    std::vector<uint32_t> passing;
    for (const uint32_t type : {kSceneType, kCaptureType})
        if (typeListed(types, type))
            passing.push_back(type);
    return passing;
}

// An empty list answers false here and in takePictures, so a caller has to fill in default types
// before asking, as runRemote does.
bool takeStreams(const std::vector<uint32_t>& types)
{
    return typeListed(types, AI_VCA_DECODE_VIDEO) || !endPassingTypes(types).empty();
}

// Types 10, 11, 13 and 29 do not count here, though a local run feeds them pictures; parseOptions
// keeps those four out of remote mode, which asks this to judge a remote host's claim.
bool takePictures(const std::vector<uint32_t>& types)
{
    return typeListed(types, AI_VCA_DECODE_JPEG) || typeListed(types, kObjectfindType);
}

// One string literal joined from adjacent pieces, so each line needs its own \n. The defaults and
// limits in it are written by hand: a change to HostOptions, kMaxFrameSide or the type tables has
// to be repeated here.
std::string usageText()
{
    return "usage: samplehost [-t TYPES] [-s WxH] [-f FORMAT] [-o DIR] [-k N] [-c MIN[-MAX]] [-r SEED]\n"
           "                  [-w MS] [-p CPU] [-R X1,Y1,X2,Y2] [-b X,Y,W,H]... [-e PICTURE]... [-d] [-L]\n"
           "                  INPUT...\n"
           "       samplehost -l [-t TYPES] [-s WxH] [-o DIR] [-k N] [-w MS] [-p CPU] [-R X1,Y1,X2,Y2] [-d]\n"
           "  Feeds a program stream or an RTP dump (one file; RTP packets each behind a\n"
           "  2-byte length, as rtpstreampay writes them) or JPEG pictures (one per file) to\n"
           "  the video-analysis service and prints one JSON line per result on standard\n"
           "  output; on a terminal, a progress line on standard error every few seconds.\n"
           "  Run it in a folder with ./AI_lib (plugins) and ./dsp/DSP1.bin (DSP image).\n"
           "  Exit status: 0 done; 1 the service did not start or refused the input; 2 bad\n"
           "  arguments or input; 3 the last results did not come (types 43 and 3: the\n"
           "  stream's end did not come back), frames gave no result, or the service dropped\n"
           "  frames of a file; 4 an input gave no decoded frame, or a picture was refused.\n"
           "options:\n"
           "  -t TYPES     analysis types of the channel, comma separated (default: 41 for a\n"
           "               stream, 40 for pictures; both work without any plugin); type 66\n"
           "               (object detection) gets each picture as JPEG with a detection request\n"
           "               and its lines list the humans and vehicles found; type 43 (scene\n"
           "               analysis) takes a stream and its lines list each frame's targets\n"
           "               and the length of the index packet the frame carries;\n"
           "               type 29 (picture classification) takes pictures: a line per target\n"
           "               with its class and score; type 13 (picture features) takes pictures:\n"
           "               their targets' features, the first one's added to a library as a\n"
           "               model, then each compared; types 10 and 11 (face recognition) get\n"
           "               each picture as YUV with a face request: its type-10 line lists the\n"
           "               faces found, and with type 11 its first face is looked up in the\n"
           "               library \"samplehost\" (type-11 line: the best entries); type 3\n"
           "               (face capture) takes a stream: one line per snapshot, the best face\n"
           "               of a track (its id, rectangle, whether it is the track's final one,\n"
           "               and the sizes of the full-frame and face-crop JPEGs, both kept with -o)\n"
           "  -R X1,Y1,X2,Y2\n"
           "               (type 43) a line rule from (X1,Y1) to (X2,Y2), fractions of the frame:\n"
           "               a line a few frames after a target crossed it either way (once the\n"
           "               target is classified) also carries the alarm (rule 1, event 17, the\n"
           "               target and its box, the lengths of the alarm's scene and object\n"
           "               JPEGs), and with -o the scene JPEG is kept in DIR\n"
           "  -b X,Y,W,H   a target rectangle of types 29 and 13 as fractions of the picture;\n"
           "               repeat it for more targets (default: the whole picture)\n"
           "  -e PICTURE   (types 10 and 11; repeatable) enrol the picture's first face into\n"
           "               the library \"samplehost\" under the file's stem before the inputs\n"
           "               are analysed\n"
           "  -d           (type 3) also a line with the live targets of each frame analysed\n"
           "  -L           (types 43 and 3) feed the stream as a live camera: frames the\n"
           "               analysis cannot take at once are dropped (counted on standard\n"
           "               error) instead of waited for; without it every frame the service\n"
           "               hands the plugin is analysed, and the run ends with the plugin's\n"
           "               end line\n"
           "  -s WxH       size of the decoded stream frames (type 41), up to 4096x4096\n"
           "               (default: as coded); JPEG pictures (type 40) keep their own size,\n"
           "               but for one wider or higher than 4096, which is scaled to WxH\n"
           "  -o DIR       keep decoded pictures (type 66: the result pictures; type 43: the\n"
           "               alarms' scene pictures; type 3: the snapshots' pictures, the crop as\n"
           "               *_crop.jpg) as JPEG files in DIR\n"
           "  -k N         keep every N-th picture only (default 1)\n"
           "  -c MIN[-MAX] bytes per input call of a stream; a range draws sizes (default 4096)\n"
           "  -r SEED      seed of the chunk sizes -c draws (default 1)\n"
           "  -p CPU       CPU id of the service's start-up: 0 boots the DSP from\n"
           "               ./dsp/DSP1.bin and owns the platform memory; on 1 decoding and the\n"
           "               plugins' models find none, and a run ends at once with exit status 1\n"
           "               (default: 0 with ./dsp/DSP1.bin, else 1)\n"
           "  -w MS        longest spell without any result before the run gives up waiting\n"
           "               for its last results or offering an input the service's full ring\n"
           "               refuses (default 30000); while results keep coming, the host waits\n"
           "  -f FORMAT    video format of the media head: h264, h265, mpeg2, mpeg4, svac, mjpeg\n"
           "               (default: the video stream type of the stream's map; for an RTP dump\n"
           "               the first video packet's payload); a program stream is decoded as\n"
           "               its map says, and a -f naming another codec is warned of\n"
           "  -l           remote mode: set up the link from ./AI_lib's connect plugin\n"
           "               (port AI_NET_PORT, default 8001), open one channel (default types\n"
           "               40 and 41) and one connect channel, feed what link channel 0\n"
           "               brings, print each result and send it back; until SIGINT/SIGTERM.\n"
           "               One remote host streams at a time: another one that asks for the\n"
           "               channel meanwhile is refused, and so is one that says it sends what\n"
           "               the types do not take; types 43 and 3 analyse every frame\n"
           "               and each stream gets its end line; type 66 gets each picture with\n"
           "               a detection request; types 3, 40, 41, 43 and 66 only\n"
           "  -h           this text\n";
}

// Two stages: the loop stores each argument in out, then the checks after it refuse combinations
// that make no sense. A repeated option overwrites its earlier value, except -t, -b and -e, which
// collect. When a message is returned, out may be partly filled and should not be used.
std::string parseOptions(const std::vector<std::string>& args, HostOptions& out)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends parsing at once, skipping later arguments and the combination checks: "-h -t
        // 999" succeeds, whereas "-t 999 -h" fails on the bad value before help is reached.
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            return {};
        }
        // The options without a value have to be matched before the switch; past this point an
        // option takes the next argument as its value.
        if (arg == "-l") {
            out.remote = true;
            continue;
        }
        if (arg == "-d") {
            out.captureTargets = true;
            continue;
        }
        if (arg == "-L") {
            out.live = true;
            continue;
        }
        // Anything but a dash and one character is an input, so inputs may stand between options.
        // This also holds for "-t41" and "--live", which end up as file names, not as options.
        if (arg.size() != 2 || arg[0] != '-') {
            out.inputs.push_back(arg);
            continue;
        }
        // Checked before i moves on, so the read of the value stays within args. An unknown option
        // in last place gets this message too, since its letter has not been looked at yet.
        if (i + 1 >= args.size())
            return "option " + arg + " needs a value";
        // The value is taken as it stands, even with a leading dash: "-o -d" names a directory
        // "-d" and does not switch on the target lines.
        const std::string& value = args[++i];
        bool ok = true;
        uint32_t a = 0;
        switch (arg[1]) {
        case 't':
            ok = toTypes(value, out.types);
            break;
        case 's':
            // Zero is refused because a zero size in HostOptions means "as coded", which is what
            // leaving -s out gives.
            ok = toPair(value, 'x', out.dstWidth, out.dstHeight) && out.dstWidth != 0 && out.dstHeight != 0;
            // The limit is inclusive and applies to each side: 4096x4096 passes, 4097x16 does not.
            // It is tested only on a well-formed size, so malformed text still gets the general
            // message below.
            if (ok && (out.dstWidth > kMaxFrameSide || out.dstHeight > kMaxFrameSide))
                return "-s " + value + ": the decoder makes frames of up to " + std::to_string(kMaxFrameSide) + "x" +
                       std::to_string(kMaxFrameSide);
            break;
        case 'e':
            out.enrol.push_back(value);
            ok = !value.empty();
            break;
        case 'o':
            out.outDir = value;
            ok = !value.empty();
            break;
        case 'k':
            ok = toNumber(value, out.keepEvery) && out.keepEvery != 0;
            break;
        case 'c':
            // Equal ends are fine, but a reversed range such as "1000-500" is refused, so chunkMin
            // <= chunkMax holds for whoever draws sizes between them.
            ok = toPair(value, '-', out.chunkMin, out.chunkMax) && out.chunkMin != 0 && out.chunkMin <= out.chunkMax;
            break;
        case 'r':
            ok = toNumber(value, out.seed);
            break;
        case 'p':
            // Parsed into a local because cpuId is optional and toNumber needs a plain integer.
            // Without -p it stays unset, which leaves the choice between 0 and 1 to the start-up
            // code.
            ok = toNumber(value, a) && a <= 1;
            out.cpuId = a;
            break;
        case 'w':
            // Zero is accepted here, unlike for -k and -c.
            ok = toNumber(value, out.waitMs);
            break;
        case 'b': {
            const std::optional<TargetBox> box = parseTargetBox(value);
            ok = box.has_value();
            if (ok)
                out.boxes.push_back(*box);
            break;
        }
        case 'R':
            // A single line is kept, so the last -R wins. An unreadable one leaves the optional
            // empty, which doubles as the error sign.
            out.line = parseSceneLine(value);
            ok = out.line.has_value();
            break;
        case 'f':
            out.videoFormat = videoFormatOfName(value);
            ok = out.videoFormat.has_value();
            break;
        default:
            return "unknown option " + arg;
        }
        if (!ok)
            return "bad value for " + arg + ": " + value;
    }
    // These checks wait until the loop is done so that "-b" may come before the "-t" it depends
    // on.
    for (const uint32_t type : out.types)
        if (!typeListed(std::vector<uint32_t>(std::begin(kHostTypes), std::end(kHostTypes)), type))
            return "-t " + std::to_string(type) +
                   ": this host feeds types 3, 10, 11, 13, 29, 40, 41, 43 and 66 only (-h tells what each takes)";
    // With no -t the list is still empty, because default types are chosen after parsing. So -b,
    // and likewise -d, -R and -L below, need their type named explicitly.
    if (!out.boxes.empty() && !typeListed(out.types, kPictureClassType) && !typeListed(out.types, kFeatureType))
        return "-b sets target rectangles of picture classification and features: give -t 29 or -t 13";
    if (out.captureTargets && std::find(out.types.begin(), out.types.end(), kCaptureType) == out.types.end())
        return "-d prints the live targets of face capture: give -t 3";
    if (out.line && std::find(out.types.begin(), out.types.end(), kSceneType) == out.types.end())
        return "-R sets a line rule of scene analysis: give -t 43";
    if (out.live && !typeListed(out.types, kSceneType) && !typeListed(out.types, kCaptureType))
        return "-L feeds a stream as a live camera to scene analysis or face capture: give -t 43 or -t 3";
    if (out.remote && out.live)
        return "-L feeds a file as a live camera: in remote mode every frame a remote host sends is analysed";
    if (out.remote && !out.inputs.empty())
        return "-l takes no input files";
    if (out.remote && !out.enrol.empty())
        return "-l takes no pictures to enrol";
    // An empty list passes, and runRemote then serves types 40 and 41. With -l, "-t 43" passes
    // while "-t 29" is refused, though a local run accepts both.
    for (const uint32_t type : out.types)
        if (out.remote && !typeListed(std::vector<uint32_t>(std::begin(kRemoteTypes), std::end(kRemoteTypes)), type))
            return "-l -t " + std::to_string(type) +
                   ": in remote mode this host serves types 3, 40, 41, 43 and 66 only (types 10, 11, 13 and 29 need "
                   "the target rectangles, enrolments and steps of a local run)";
    // Pictures to enrol are work enough for a run, so -e without any input is accepted; remote
    // mode gets its inputs over the link.
    if (out.inputs.empty() && out.enrol.empty() && !out.remote)
        return "no input given";
    return {};
}

} // namespace samplehost
