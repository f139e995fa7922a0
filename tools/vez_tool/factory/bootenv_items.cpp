// Boot-loader environment and key items: the environment test over /dev/env, the boot-loader
// password tool, and the disk key and work key tools over the key store /dev/vezded. Keys and
// passwords come only from the command line or the driver.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "factory_internal.h"
#include "vez_factory.h"

namespace {

struct EnvValue {
    char key[64];
    char value[256];
};
struct EnvKeyAt {
    uint32_t index;
    char key[64];
};
struct EnvTransMode {
    uint32_t on, baud, format, port;
};
struct EnvPassword {
    uint32_t length;
    char text[64];
};
// The request macros below build the struct size into the ioctl number. A changed size would make
// a different request, so the build stops here instead.
static_assert(sizeof(EnvValue) == 320 && sizeof(EnvKeyAt) == 68 && sizeof(EnvTransMode) == 16 &&
              sizeof(EnvPassword) == 68);

#define UBOOT_ENV_GET _IOWR('E', 1, EnvValue)
#define UBOOT_ENV_SET _IOWR('E', 2, EnvValue)
#define UBOOT_ENV_TOTAL _IOWR('E', 3, uint32_t)
#define UBOOT_ENV_GET_KEY _IOWR('E', 4, EnvKeyAt)
#define UBOOT_ENV_TRANS_MODE _IOWR('E', 5, EnvTransMode)
#define UBOOT_ENV_PASSWD _IOWR('E', 6, EnvPassword)

// Longest key text accepted, in bytes. It is below the 5088 data bytes of SedKeyRecord, so a key
// of full length is still followed by zeros.
constexpr uint32_t kSedKeyMax = 4096;
constexpr uint32_t kWorkKeyMax = 256;
constexpr size_t kRecordHead = 32;

struct SedKeyRecord {
    uint32_t length;
    uint8_t pad[28];
    uint8_t data[5120 - 32];
};
// Used for encrypting and decrypting, with the bytes first and the length at offset 256.
// WorkKeyBlob has the same 288 bytes but puts the length first, so the two must be copied field by
// field.
struct WorkKeyRecord {
    uint8_t data[256];
    uint32_t length;
    uint32_t zero;
    uint32_t reserved[6];
};
// The stored form of a work key, used for the driver's load and save and for the file: a 32-byte
// head (kRecordHead), then the bytes.
struct WorkKeyBlob {
    uint32_t length;
    uint8_t pad[28];
    uint8_t data[256];
};
static_assert(sizeof(SedKeyRecord) == 5120 && sizeof(WorkKeyRecord) == 288 && sizeof(WorkKeyBlob) == 288);

#define DED_WORKKEY_ENCRYPT _IOW('D', 11, WorkKeyRecord)
#define DED_WORKKEY_DECRYPT _IOW('D', 12, WorkKeyRecord)
#define DED_WORKKEY_LOAD _IOW('D', 13, WorkKeyBlob)
#define DED_WORKKEY_SAVE _IOW('D', 14, WorkKeyBlob)
#define DED_SEDKEY_READ _IOW('D', 16, SedKeyRecord)
#define DED_SEDKEY_WRITE _IOW('D', 17, SedKeyRecord)

bool getCount(int fd, uint32_t* count)
{
    return dev_ioctl(fd, UBOOT_ENV_TOTAL, count) == 0;
}

// Looks up a variable name by position. The last byte is forced to NUL, so callers can treat the
// driver's answer as a string.
bool getKey(int fd, uint32_t index, char (&key)[64])
{
    EnvKeyAt at{};
    at.index = index;
    if (dev_ioctl(fd, UBOOT_ENV_GET_KEY, &at) != 0)
        return false;
    std::memcpy(key, at.key, sizeof key);
    key[63] = '\0';
    return true;
}

// Clears the record, sends the key in it and reads the value from the same record. A key over 63
// characters would be cut by snprintf.
bool getValue(int fd, const char* key, EnvValue* out)
{
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->key, sizeof out->key, "%s", key);
    if (dev_ioctl(fd, UBOOT_ENV_GET, out) != 0)
        return false;
    out->value[255] = '\0';
    return true;
}

// Returns whether the driver accepted the value; setTestOne relies on a refusal showing up as
// false. Values are cut to 255 characters.
bool setValue(int fd, const char* key, const char* value)
{
    EnvValue record{};
    std::snprintf(record.key, sizeof record.key, "%s", key);
    std::snprintf(record.value, sizeof record.value, "%s", value);
    return dev_ioctl(fd, UBOOT_ENV_SET, &record) == 0;
}

bool setTransMode(int fd, uint32_t on, uint32_t baud, uint32_t port)
{
    EnvTransMode mode{on, baud, 0x108, port};
    return dev_ioctl(fd, UBOOT_ENV_TRANS_MODE, &mode) == 0;
}

// Common exit for a failed step: it closes `fd`, so the caller must return at once and not use it
// again.
int envFail(int fd, FactoryMessage message, int result)
{
    std::printf("%s\n", fmsg(message));
    dev_close(fd);
    std::fflush(stdout);
    return result;
}

// Step of the set test for one variable: 0 to go on, 1 to end the loop, or a failure.
int setTestOne(int fd, uint32_t index)
{
    char key[64];
    EnvValue old{};
    if (!getKey(fd, index, key) || !getValue(fd, key, &old)) {
        std::printf("%s\n", fmsg(M_ENV_GET_FAIL));
        return -5;
    }
    // Holds what the driver should report after the step: the old value, except for serverip,
    // where it becomes the test address.
    std::string expected = old.value;
    const bool serverIp = std::strcmp(key, "serverip") == 0;
    if (serverIp) {
        std::printf("%s'%s'\n", fmsg(M_ENV_SERVERIP), FACTORY_TEST_SERVERIP);
        if (!setValue(fd, key, FACTORY_TEST_SERVERIP)) {
            std::printf("%s\n", fmsg(M_ENV_SET_FAIL));
            return -5;
        }
        expected = FACTORY_TEST_SERVERIP;
    } else if (std::strcmp(key, "bootargs") == 0) {
        std::printf("%s\n", fmsg(M_ENV_TTY1));
        // bootargs is not written directly; the mode switch is expected to change it. The mismatch
        // found below is then the wanted result and gives 1.
        if (!setTransMode(fd, 1, 9600, 1)) {
            std::printf("%s\n", fmsg(M_ENV_TRANS_FAIL));
            return -5;
        }
    } else if (setValue(fd, key, "")) {
        // The driver must refuse an empty value.
        std::printf("%s\n", fmsg(M_ENV_SET_FAIL));
        return -5;
    }
    EnvValue now{};
    if (!getValue(fd, key, &now)) {
        std::printf("%s\n", fmsg(M_ENV_GET_FAIL));
        return -5;
    }
    // For ordinary variables this confirms that the refused write left the value alone. An
    // unchanged bootargs also ends here with 0, so the loop goes on.
    if (expected == now.value) {
        std::printf("[%02d]: %s: %s\n", static_cast<int>(index), key, now.value);
        return 0;
    }
    // After an accepted write a different serverip is a failure, so it is handled before the
    // bootargs case, where a difference is normal.
    if (serverIp)
        return -5;
    if (std::strcmp(key, "bootargs") == 0)
        return 1;
    std::printf(fmsg(M_ENV_MISMATCH), key, old.value, now.value);
    return -1;
}

} // namespace

// Lists the variables, runs setTestOne on each until one gives 1, then switches through two
// console modes and reads bootargs after each switch. Returns 0 on success and a negative value at
// the first failure.
extern "C" int32_t uboot_env_test(int, char**)
{
    std::printf("%s\n", fmsg(M_ENV_TITLE));
    const int fd = dev_open("/dev/env", O_RDWR);
    if (fd < 0) {
        std::printf("%s\n", fmsg(M_ENV_OPEN_FAIL));
        return -1;
    }
    uint32_t total = 0;
    if (!getCount(fd, &total))
        return envFail(fd, M_ENV_COUNT_FAIL, -5);
    for (uint32_t i = 0; i < total; ++i) {
        char key[64];
        if (!getKey(fd, i, key))
            return envFail(fd, M_ENV_GET_KEY_FAIL, -5);
        EnvValue value{};
        if (!getValue(fd, key, &value))
            return envFail(fd, M_ENV_GET_FAIL, -5);
        std::printf("[%02d]: %s: %s\n", static_cast<int>(i), key, value.value);
    }
    std::printf("\n");
    std::fflush(stdout);
    sleep_ms(1000);
    std::printf("test cmd 'UBOOT_ENV_SET':\n");
    uint32_t again = 0;
    if (!getCount(fd, &again))
        return envFail(fd, M_ENV_TOTAL_FAIL, -5);
    // A different count is only reported here; the loop below makes it an error after each step.
    if (again != total)
        std::printf("error: env_tmp != env_total\n");
    for (uint32_t i = 0; i < total; ++i) {
        const int step = setTestOne(fd, i);
        if (step < 0) {
            dev_close(fd);
            std::fflush(stdout);
            return step;
        }
        uint32_t now = 0;
        // Checked before the break, so the step that ends the loop is also covered: no step may
        // add or remove a variable.
        if (!getCount(fd, &now) || now != total) {
            std::printf("erro :env_tmp != env_total\n");
            dev_close(fd);
            return -1;
        }
        if (step == 1)
            break;
    }

    std::printf("\n%s\n", fmsg(M_ENV_CONSOLE));
    uint32_t count = 0;
    if (!getCount(fd, &count))
        return envFail(fd, M_ENV_TOTAL, -1);
    static const struct {
        uint32_t on, baud, port;
        FactoryMessage title;
    } kModes[2] = {{0, 115200, 0, M_ENV_CONSOLE}, {1, 115200, 3, M_ENV_TTY5}};
    // The first mode's title was already printed above, before the count, so only the second
    // prints its own. The second mode is the one left in force.
    for (int m = 0; m < 2; ++m) {
        if (m == 1)
            std::printf("%s\n", fmsg(kModes[m].title));
        if (!setTransMode(fd, kModes[m].on, kModes[m].baud, kModes[m].port))
            return envFail(fd, M_ENV_TRANS, -1);
        EnvValue bootargs{};
        if (!getValue(fd, "bootargs", &bootargs))
            return envFail(fd, M_ENV_GET, -1);
        // A mode switch must leave boot arguments in place; an empty string fails the test.
        if (bootargs.value[0] == '\0') {
            std::printf("erro :strlen(keyvalue.value) <= 0\n");
            dev_close(fd);
            return -1;
        }
        std::printf("bootargs:%s\n", bootargs.value);
    }
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}

// Sets the boot-loader password, or deletes it when no argument is given, by sending a record of
// length 0. Returns 0, -22 for a password that is too long, -2 if the device cannot be opened, or
// the ioctl result.
extern "C" int32_t uboot_passwd_tool(int argc, char** argv)
{
    constexpr const char* kDevice = "/dev/env";
    EnvPassword record{};
    if (argc < 2) {
        std::printf("delete the passwd\n");
    } else {
        const char* text = argv[1];
        const size_t length = std::strlen(text);
        // The comparison covers only the characters typed, so "-h", "-" and an empty argument all
        // print the usage; an empty argument does not delete the password.
        if (length <= 2 && std::strncmp(text, "-h", length) == 0) {
            std::printf("\nusage: ./encrypto_test [passwd] ---- delete the passwd if no argument\n");
            return 0;
        }
        // At most 63 characters, so the zeroed record keeps a terminator behind the text.
        if (length >= sizeof record.text) {
            std::printf("passwd too large\n");
            return -22;
        }
        record.length = static_cast<uint32_t>(length);
        std::memcpy(record.text, text, length);
    }
    const int fd = dev_open(kDevice, O_RDWR);
    if (fd < 0) {
        std::printf("open %s failed errro %d\n", kDevice, errno);
        return -2;
    }
    const int ret = dev_ioctl(fd, UBOOT_ENV_PASSWD, &record);
    dev_close(fd);
    if (ret != 0) {
        std::printf("ioctl %s failed, errro %d\n", kDevice, errno);
        return ret;
    }
    std::printf("successful!\n");
    std::fflush(stdout);
    return 0;
}

namespace {

void sedkeyUsage()
{
    std::fprintf(stderr, "\nUsage: sedkey String [option]\n\n    -s [Str]   set sedkey and write\n"
                         "    -g         get sedkey and read\n    -h         help\n\n");
}

void workkeyUsage()
{
    std::fprintf(stderr, "\nUsage: workkey String [option]\n\n    -e [Str]   encrypt workkey and write\n"
                         "    -d         decrypt workkey and read\n    -t         workkey read write by vezded\n"
                         "    -h         help\n\n");
}

// Reports a failed open itself, so callers just return; on success they own the descriptor and
// must close it.
int openDed()
{
    const int fd = dev_open("/dev/vezded", O_RDWR);
    if (fd < 0)
        std::printf("Open vezded fail. errno[%d]\n", errno);
    return fd;
}

} // namespace

// Writes the key by default and reads it with -g, which wins if -s is given too. Bad options give
// -1 and an overlong key -22; driver errors are shown as a message and the result stays 0.
extern "C" int32_t sedkey_tool(int argc, char** argv)
{
    // With glibc, 0 makes getopt start afresh, which is needed when an earlier tool in the same
    // process has already parsed arguments. opterr = 0 silences its own messages, as the usage
    // text is printed instead.
    optind = 0;
    opterr = 0;
    const char* text = "";
    bool get = false;
    int option;
    while ((option = getopt(argc, argv, "hs:gt")) != -1) {
        if (option == 's') {
            text = optarg;
        } else if (option == 'g') {
            get = true;
        } else {
            sedkeyUsage();
            return -1;
        }
    }
    const size_t textLength = std::strlen(text);
    if (!get && textLength > kSedKeyMax) {
        std::printf("sedkey too long (at most %u characters)\n", kSedKeyMax);
        return -22;
    }
    auto record = std::make_unique<SedKeyRecord>();
    std::memset(record.get(), 0, sizeof *record);
    if (get) {
        record->length = kSedKeyMax;
    } else {
        // The length sent is the rounded one; bytes between the text and that length are zero
        // because the record was cleared.
        record->length = round_up8(static_cast<uint32_t>(textLength));
        std::memcpy(record->data, text, textLength);
        std::printf("out:%s\n", reinterpret_cast<const char*>(record->data));
    }
    const int fd = openDed();
    if (fd < 0)
        return 0;
    // One record serves both directions. The printed answer is limited to kSedKeyMax characters,
    // since it may come without a terminator.
    if (dev_ioctl(fd, get ? DED_SEDKEY_READ : DED_SEDKEY_WRITE, record.get()) < 0)
        std::printf("sedkey_rw ioctl faild. errno[%d]\n", errno);
    else if (get)
        std::printf("out:%.*s\n", static_cast<int>(kSedKeyMax), reinterpret_cast<const char*>(record->data));
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}

namespace {

// Stores an encrypted key in the driver or in the file ded_workkey in the current directory.
// Returns false, with a message for open and ioctl errors.
bool saveWorkKey(const WorkKeyBlob& blob, bool inDriver)
{
    if (inDriver) {
        const int fd = openDed();
        if (fd < 0)
            return false;
        const bool ok = dev_ioctl(fd, DED_WORKKEY_SAVE, const_cast<WorkKeyBlob*>(&blob)) == 0;
        if (!ok)
            std::printf("workkey_rw ioctl faild. errno[%d]\n", errno);
        dev_close(fd);
        return ok;
    }
    // Truncating matters when a shorter key replaces a longer one, as old bytes would otherwise
    // remain behind it. Mode 0600 limits a newly created file to its owner.
    const int fd = dev_open_mode("ded_workkey", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::printf("Open ded_workkey fail. errno[%d]\n", errno);
        return false;
    }
    // Only the used part is written: length 16 makes a 48-byte file. loadWorkKey works out the
    // available bytes from that size.
    const size_t size = kRecordHead + blob.length;
    const bool ok = tool_dev().write(fd, &blob, size) == static_cast<ssize_t>(size);
    dev_close(fd);
    return ok;
}

// Loads the head and the bytes; false when absent, unreadable or inconsistent.
bool loadWorkKey(WorkKeyBlob* blob, bool inDriver)
{
    std::memset(blob, 0, sizeof *blob);
    // Bytes available behind the head. The driver delivers the whole blob, so this is 256; for the
    // file it is reduced to what was read.
    size_t present = sizeof blob->data;
    if (inDriver) {
        const int fd = openDed();
        if (fd < 0)
            return false;
        const bool ok = dev_ioctl(fd, DED_WORKKEY_LOAD, blob) == 0;
        if (!ok)
            std::printf("workkey_rw ioctl faild. errno[%d]\n", errno);
        dev_close(fd);
        if (!ok)
            return false;
    } else {
        const int fd = dev_open_mode("ded_workkey", O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            std::printf("Open ded_workkey fail. errno[%d]\n", errno);
            return false;
        }
        const ssize_t got = tool_dev().read(fd, blob, sizeof *blob);
        dev_close(fd);
        if (got < static_cast<ssize_t>(kRecordHead)) {
            blob->length = 0; // a new, empty file
            return true;
        }
        present = static_cast<size_t>(got) - kRecordHead;
    }
    // The limit is tested first, so a huge stored length never reaches the rounding. The rounded
    // length must also fit the bytes present: a 48-byte file has 16, so length 16 passes and 24 is
    // refused.
    if (blob->length > kWorkKeyMax || round_up8(blob->length) > present) {
        std::printf("ded_workkey: bad length %u\n", blob->length);
        return false;
    }
    return true;
}

} // namespace

// Encrypts and stores a key by default, or loads and decrypts it with -d. The driver does the
// cipher work in both cases; -t only selects whether the result is kept in the driver or in the
// file.
extern "C" int32_t workkey_tool(int argc, char** argv)
{
    optind = 0;
    opterr = 0;
    const char* text = "";
    bool decrypt = false;
    bool inDriver = false;
    int option;
    while ((option = getopt(argc, argv, "he:dt")) != -1) {
        if (option == 'e')
            text = optarg;
        else if (option == 'd')
            decrypt = true;
        else if (option == 't')
            inDriver = true;
        else {
            workkeyUsage();
            return -1;
        }
    }
    WorkKeyRecord record{};
    if (!decrypt) {
        const size_t textLength = std::strlen(text);
        if (textLength > kWorkKeyMax) {
            std::printf("workkey too long (at most %u characters)\n", kWorkKeyMax);
            return -22;
        }
        // The length is rounded before encryption, and the gap after the text is zero from the
        // initialization.
        record.length = round_up8(static_cast<uint32_t>(textLength));
        std::memcpy(record.data, text, textLength);
        const int fd = openDed();
        if (fd < 0)
            return 0;
        const int ret = dev_ioctl(fd, DED_WORKKEY_ENCRYPT, &record);
        // Closed before saving, because saveWorkKey opens the driver again itself when -t is
        // given.
        dev_close(fd);
        if (ret < 0) {
            std::printf("workkey_test ioctl faild. errno[%d]\n", errno);
            return 0;
        }
        // Moves the encrypted bytes from the cipher layout to the stored layout, where the length
        // comes first.
        WorkKeyBlob blob{};
        blob.length = record.length;
        std::memcpy(blob.data, record.data, record.length);
        saveWorkKey(blob, inDriver);
        std::fflush(stdout);
        return 0;
    }
    WorkKeyBlob blob{};
    if (!loadWorkKey(&blob, inDriver))
        return 0;
    // loadWorkKey has already checked that this rounded length fits the data, so the copy stays
    // inside both arrays. A new, empty key file arrives here with length 0.
    record.length = round_up8(blob.length);
    std::memcpy(record.data, blob.data, record.length);
    const int fd = openDed();
    if (fd < 0)
        return 0;
    // The driver decrypts in place. A key can fill all 256 bytes with no terminator, so the output
    // is limited by the array size.
    if (dev_ioctl(fd, DED_WORKKEY_DECRYPT, &record) < 0)
        std::printf("workkey_test ioctl faild. errno[%d]\n", errno);
    else
        std::printf("out:%.*s\n", static_cast<int>(sizeof record.data), reinterpret_cast<const char*>(record.data));
    dev_close(fd);
    std::fflush(stdout);
    return 0;
}
