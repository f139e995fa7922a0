// The PoE PSE tool over /dev/vezpse: one request by mode (ports addressed by chip and port, or
// by silk-screen number) and the automatic per-port test.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

// Silk-numbered ("v2") request record.
struct PseRecordV2 {
    uint8_t silk;
    // Input of request 2: 1 switches the port on, 0 switches it off. The answer to a status query
    // comes back in powerState instead.
    uint8_t setState;
    uint8_t detect;
    uint8_t classification;
    uint32_t current; // integer part in bits 16..31, fraction in bits 0..7; the limit in mA
    uint32_t voltage;
    uint8_t powerState;
    uint8_t reserved[51];
};
// Four bytes, two words, one byte and 51 reserved bytes make 4 + 8 + 1 + 51 = 64, the size that
// requestV2 puts into the request number.
static_assert(sizeof(PseRecordV2) == 64);

// Chip and port ("v1") request record; the detection detail request adds a status word.
#pragma pack(push, 1)
struct PseRecordV1 {
    uint8_t pse;
    uint8_t port;
    uint8_t state; // power state, or detection status
    uint8_t reserved;
    uint16_t current;
    uint16_t voltage;
    uint16_t spare;
    uint32_t detail; // request 9 only
};
#pragma pack(pop)
// Four bytes, three 16-bit fields and the status word make 4 + 6 + 4 = 14. Without the packing,
// the word at offset 10 would move to 12 and the record would grow to 16 bytes.
static_assert(sizeof(PseRecordV1) == 14);

unsigned long requestV2(int mode)
{
    return VEZ_IOC_W(mode, sizeof(PseRecordV2));
}

unsigned long requestV1(int mode)
{
    // Request 9 passes all 14 bytes; the others leave out the detail word and pass 10. The record
    // in memory is the same for both.
    return _IOC(_IOC_WRITE, 'P', mode, mode == 9 ? 14 : 10);
}

// Indexed by mode, with a placeholder at 0 because modes start at 1. The usage text and the error
// messages share these names.
const char* const kNamesV1[10] = {"",
                                  "VEZPSE_PORT_POWER_STATUS",
                                  "VEZPSE_SET_PORT_POWER_STATUS",
                                  "VEZPSE_GET_PSE_PORT_POWER",
                                  "VEZPSE_LIMIT_PSE_PORT_POWER",
                                  "VEZPSE_GET_PORT_DETECT_STATUS",
                                  "VEZPSE_SET_PSE_PORT_POWER_AUTO",
                                  "VEZPSE_SET_PSE_PORT_POWER_SEMI",
                                  "VEZPSE_GET_PSE_SUPPLY_EVENT",
                                  "VEZPSE_GET_PSE_DETECT_DETAIL"};

// These are complete printf formats with one %d for errno, indexed by mode like the names above. A
// new entry must keep exactly that one argument.
const char* const kFailV2[10] = {"",
                                 "VEZPSE_PORT_POWER_STATUS_V2 faild.errno:%d\n",
                                 "VEZPSE_SET_PORT_POWER_STATUS_V2.errno:%d\n",
                                 "VEZPSE_GET_PSE_PORT_POWER_V2.errno:%d\n",
                                 "VEZPSE_LIMIT_PSE_PORT_POWER_V2 failed.errno:%d\n",
                                 "VEZPSE_GET_PORT_DETECT_STATUS_V2 failed.errno:%d\n",
                                 "VEZPSE_SET_PSE_PORT_POWER_AUTO_V2 faild.errno:%d\n",
                                 "VEZPSE_SET_PSE_PORT_POWER_SEMI_V2 faild.errno:%d\n",
                                 "VEZPSE_GET_PSE_SUPPLY_EVENT faild.errno:%d\n",
                                 "VEZPSE_GET_PSE_DETECT_DETAIL_V2 faild.errno:%d\n"};

// Names of the detection detail states (v1).
const char* const kDetailNames[8] = {"unknown", "short",           "capacitive", "resistance low",
                                     "valid",   "resistance high", "open",       "mosfet fault"};

void usage()
{
    std::fprintf(stderr, "\nUsage: vezpse [option] [epidx]\n\n    -p         pse_id v1  transmit pse_id\n"
                         "    -o         port v1    transmit port\n    -k         silk_id v2 transmit silk_id\n"
                         "    -t         power_status\n    -c         current_\n"
                         "    -a         poe_auto_test transmit the sum of ports\n"
                         "    -s         select ioctl command.like:\n");
    for (int mode = 1; mode <= 9; ++mode)
        std::fprintf(stderr, "               %d:%s | %s_V2\n", mode, kNamesV1[mode], kNamesV1[mode]);
    std::fprintf(stderr, "    -h         help\n\n");
}

// One silk-numbered request: the driver's result (negative with errno on failure).
int pseV2(int fd, int mode, PseRecordV2* record)
{
    return dev_ioctl(fd, requestV2(mode), record);
}

// Shows the integer and the fraction field as two separate numbers: a current of 0x00320005 prints
// as [50].[5]mA.
void printPowerV2(const PseRecordV2& r)
{
    std::printf("Get current_[%u].[%u]mA voltage[%u].[%u]V success.\n", r.current >> 16, r.current & 0xFF,
                r.voltage >> 16, r.voltage & 0xFF);
}

// Runs one request on a silk-numbered port and prints the answer. The same record carries the
// input and the reply. The mode must be 1 to 9, since it indexes the failure texts; vezpse_tool
// checks this before the call.
int runModeV2(int fd, int mode, uint8_t silk, int state, uint32_t current)
{
    PseRecordV2 r{};
    r.silk = silk;
    r.setState = static_cast<uint8_t>(state != 0);
    // The limit goes along with request 4 alone; in the other modes the field starts at zero and a
    // -c option has no effect.
    if (mode == 4)
        r.current = current;
    if (pseV2(fd, mode, &r) < 0) {
        std::printf(kFailV2[mode], errno);
        return -1;
    }
    switch (mode) {
    case 1:
        std::printf("Get silk_id[%d] power_status[%d] success.\n", silk, r.powerState);
        break;
    case 2:
        std::printf("Set silk_id[%d] power_status[%d] success.\n", silk, r.setState);
        break;
    case 3:
        printPowerV2(r);
        break;
    case 4:
        std::printf("Set silk_id[%d] current_[%u] success.\n", silk, current);
        break;
    case 5:
        std::printf("Get silk_id[%d] detect_status[%d] success.\n", silk, r.detect);
        break;
    case 6:
    case 7:
        std::printf("Set silk_id[%d] success.\n", silk);
        break;
    case 8:
        std::printf("silk_id[%d] supply(power) status: %s.\n", silk, r.powerState == 0 ? "occurred" : "normal");
        break;
    case 9:
        std::printf("Get silk_id[%d] classification[%d] detect_detail_status[%d] success.\n", silk, r.classification,
                    r.detect);
        break;
    default:
        break;
    }
    return 0;
}

// Counterpart of runModeV2 for ports addressed by chip and port. The state field is used in both
// directions: it carries the wanted power state in and the power or detection status out.
int runModeV1(int fd, int mode, uint8_t pse, uint8_t port, int state, uint32_t current)
{
    PseRecordV1 r{};
    r.pse = pse;
    r.port = port;
    r.state = static_cast<uint8_t>(state != 0);
    r.current = static_cast<uint16_t>(current);
    const int result = dev_ioctl(fd, requestV1(mode), &r);
    // For request 8 the result of the call is itself the answer, so a negative value is passed on
    // to the switch and not reported as an error.
    if (result < 0 && mode != 8) {
        std::printf("%s faild.errno:%d\n", kNamesV1[mode], errno);
        return -1;
    }
    switch (mode) {
    case 1:
        std::printf("Get pse_id[%d] port[%d] power_status[%d] success.\n", pse, port, r.state);
        break;
    case 2:
        std::printf("Set pse_id[%d] port[%d] power_status[%d] success.\n", pse, port, r.state);
        break;
    case 3:
        std::printf("Get pse_id[%d] port[%d] current_[%d] voltage[%d] success.\n", pse, port, r.current, r.voltage);
        break;
    case 4:
        std::printf("Set pse_id[%d] port[%d] current_[%d] voltage[%d] success.\n", pse, port, r.current, r.voltage);
        break;
    case 5:
        std::printf("Get pse_id[%d] port[%d] detect_status[%d] success.\n", pse, port, r.state);
        break;
    case 6:
    case 7:
        std::printf("Set pse_id[%d] port[%d] success.\n", pse, port);
        break;
    case 8:
        std::printf("pse_id[%d] supply(power) status: %s.\n", pse, result == 0 ? "occurred" : "normal");
        break;
    case 9:
        std::printf("Get pse_id[%d] port[%d] detect_detail_status[%d][%s] success.\n", pse, port, r.detail,
                    kDetailNames[r.detail < 8 ? r.detail : 0]);
        break;
    default:
        break;
    }
    return 0;
}

// The automatic test of one silk port: 0 passed or skipped, 1 failed, -1 a request failed.
int autoTestPort(int fd, int p)
{
    PseRecordV2 r{};
    // Clears and refills the shared record before each request, so no answer of an earlier step
    // can be mistaken for a new one. After a true return, r holds the reply; on false the message
    // has been printed and the caller just returns -1.
    auto request = [&](int mode, uint8_t state, uint32_t current, const char* failure) {
        r = PseRecordV2{};
        r.silk = static_cast<uint8_t>(p);
        r.setState = state;
        r.current = current;
        if (pseV2(fd, mode, &r) < 0) {
            std::printf(failure, errno);
            return false;
        }
        return true;
    };
    std::printf("--- PORT[%d] ---\n", p);
    std::printf(fmsg(M_POE_STEP_DETECT), p);
    if (!request(9, 0, 0, "[ERROR]get_port_detect_detail_v2 failed! errno:%d\n"))
        return -1;
    // Value 6 is reported as no camera and counts as skipped, so an empty port does not fail the
    // run. Value 0 is the one that lets the test go on, so the v1 names in kDetailNames do not
    // apply to this field.
    if (r.detect == 6) {
        std::printf(fmsg(M_POE_NO_CAMERA), p);
        return 0;
    }
    if (r.detect != 0) {
        std::printf(fmsg(M_POE_DETECT_BAD), p);
        return 1;
    }
    if (r.classification == 0) {
        std::printf(fmsg(M_POE_CLASS_BAD), p);
        return 1;
    }
    std::printf(fmsg(M_POE_CLASS), p, r.classification);
    std::printf(fmsg(M_POE_STEP_STATUS), p);
    const char* statusFail = "[ERROR]port_power_status_v2 failed! errno:%d\n";
    const char* setFail = "[ERROR]set_port_power_status_v2 failed! errno:%d\n";
    const char* powerFail = "[ERROR]get_pse_port_power_v2 failed! errno:%d\n";
    if (!request(1, 0, 0, statusFail))
        return -1;
    // The two branches differ in length, so the heading for the limit step is picked along the
    // way: step 6 when the port had to be switched on first, step 5 when it was already on.
    FactoryMessage limitHeading;
    // A port that is off is switched on and checked first; one already on goes straight to the
    // measurement. Both branches end with a powered port, ready for the switch-off test.
    if (r.powerState == 0) {
        std::printf(fmsg(M_POE_STEP_ON), p, p);
        if (!request(2, 1, 0, setFail))
            return -1;
        // Gives the port two seconds to settle before its state is read again. The later waits
        // before a status query do the same.
        sleep_ms(2000);
        if (!request(1, 0, 0, statusFail))
            return -1;
        if (r.powerState == 0) {
            std::printf(fmsg(M_POE_ON_FAIL), p);
            return 1;
        }
        std::printf(fmsg(M_POE_ON_OK), p);
        std::printf(fmsg(M_POE_STEP_POWER4), p);
        if (!request(3, 0, 0, powerFail))
            return -1;
        // The measured values are shown for the operator to judge; no range is checked here.
        printPowerV2(r);
        std::printf("%s\n", fmsg(M_POE_CHECK_POWER));
        std::printf(fmsg(M_POE_STEP_OFF5), p, p);
        limitHeading = M_POE_STEP_LIMIT6;
    } else {
        std::printf(fmsg(M_POE_ALREADY_ON), p);
        std::printf("%s\n", fmsg(M_POE_ALREADY_HINT));
        std::printf(fmsg(M_POE_STEP_POWER3), p);
        if (!request(3, 0, 0, powerFail))
            return -1;
        printPowerV2(r);
        std::printf("%s\n", fmsg(M_POE_CHECK_POWER));
        std::printf(fmsg(M_POE_STEP_OFF4), p, p);
        limitHeading = M_POE_STEP_LIMIT5;
    }
    // Common to both branches: the port must go off before the limit step, otherwise the last
    // status check could not tell whether that step brought the power back.
    if (!request(2, 0, 0, setFail))
        return -1;
    sleep_ms(2000);
    if (!request(1, 0, 0, statusFail))
        return -1;
    if (r.powerState != 0) {
        std::printf(fmsg(M_POE_OFF_FAIL), p);
        std::printf("%s\n", fmsg(M_POE_OFF_HINT));
        return 1;
    }
    std::printf(fmsg(M_POE_OFF_OK), p);
    std::printf(fmsg(limitHeading), p, p);
    std::printf("%s\n", fmsg(M_POE_LIMIT_TEXT));
    sleep_ms(3000);
    // Sets a limit of 625 mA on the port that was just switched off. The step passes when the port
    // then reports power, although no separate switch-on request is sent.
    if (!request(4, 0, 625, "[ERROR]limit_pse_port_power_v2 failed! errno:%d\n"))
        return -1;
    sleep_ms(2000);
    if (!request(1, 0, 0, statusFail))
        return -1;
    if (r.powerState == 0) {
        std::printf(fmsg(M_POE_LIMIT_FAIL), p);
        std::printf("%s\n", fmsg(M_POE_LIMIT_HINT));
        return 1;
    }
    std::printf(fmsg(M_POE_LIMIT_OK), p);
    // A port that passes is left powered, even if it was off when the test began.
    return 0;
}

// Tests silk ports 1 to the given count over one open descriptor and prints the overall verdict.
int autoTest(int ports)
{
    std::printf("%s\n", fmsg(M_POE_START));
    // No ports to test counts as success, and the device is not opened at all.
    if (ports <= 0) {
        std::printf("%s\n", fmsg(M_POE_OK));
        return 0;
    }
    const int fd = dev_open("/dev/vezpse", O_RDWR);
    if (fd < 0) {
        // Saved before the flush and perror, which may change errno, because it becomes the
        // negative return value.
        const int error = errno;
        std::fflush(stdout);
        std::perror("Open vezpse fail.\n");
        return -error;
    }
    bool failed = false;
    for (int p = 1; p <= ports; ++p) {
        const int result = autoTestPort(fd, p);
        std::fflush(stdout);
        // A failed port marks the run but the next port is still tested. A negative result means
        // that the driver refused a request, so the loop stops there: with results 0, 1, 0 three
        // ports are tested, with 0, -1 the third is not.
        if (result != 0)
            failed = true;
        if (result < 0)
            break;
    }
    dev_close(fd);
    std::printf("%s\n", fmsg(failed ? M_POE_FAIL : M_POE_OK));
    std::fflush(stdout);
    return 0;
}

} // namespace

// Parses the options, then runs either the automatic test or one request. A non-zero silk number
// selects the v2 records, otherwise chip and port are used with v1.
extern "C" int32_t vezpse_tool(int argc, char** argv)
{
    // Setting optind to 0 makes glibc start a fresh scan, which is needed when getopt has already
    // run in this process. With opterr at 0 the tool's own usage text replaces the getopt
    // messages.
    optind = 0;
    opterr = 0;
    int pse = 0, port = 0, silk = 0, state = 0, mode = 0, autoPorts = 0;
    uint32_t current = 0;
    bool haveMode = false, haveAuto = false;
    int option;
    while ((option = getopt(argc, argv, "hp:o:k:s:t:c:a:")) != -1) {
        switch (option) {
        case 'p':
            pse = std::atoi(optarg);
            break;
        case 'o':
            port = std::atoi(optarg);
            break;
        case 'k':
            silk = std::atoi(optarg);
            break;
        case 't':
            state = std::atoi(optarg) != 0;
            break;
        case 'c':
            // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 625 and
            // 0x271 are the same limit while 010 means 8.
            current = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0));
            break;
        case 's':
            mode = std::atoi(optarg);
            haveMode = true;
            break;
        case 'a':
            autoPorts = std::atoi(optarg);
            haveAuto = true;
            break;
        // Reached for -h as well as for unknown options or a missing argument, so asking for help
        // also returns -1.
        default:
            usage();
            return -1;
        }
    }
    // Takes precedence: when -a is given, -s and the port options are ignored.
    if (haveAuto)
        return autoTest(autoPorts);
    // Keeps the mode within 1 to 9 before it indexes the name and message tables.
    if (!haveMode || mode < 1 || mode > 9) {
        usage();
        return -1;
    }
    const int fd = dev_open("/dev/vezpse", O_RDWR);
    if (fd < 0) {
        const int error = errno;
        // Standard output is flushed first so that earlier text appears before the error on
        // stderr.
        std::fflush(stdout);
        std::perror(silk != 0 ? "Open vezpse fail.\n" : "Open vezpse fail.");
        // The two addressing forms report an open failure differently: the negative errno for silk
        // numbers, a plain -1 for chip and port.
        return silk != 0 ? -error : -1;
    }
    const int result = silk != 0
                           ? runModeV2(fd, mode, static_cast<uint8_t>(silk), state, current)
                           : runModeV1(fd, mode, static_cast<uint8_t>(pse), static_cast<uint8_t>(port), state, current);
    dev_close(fd);
    std::fflush(stdout);
    return result;
}
