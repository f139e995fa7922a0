/* Network downloads of the package tool: a TFTP client (read requests with the options
 * "timeout", "blksize", "offset" and "length") and a passive-mode FTP client, with their
 * packet and reply parsers. Server ports, the FTP login, the FTP time limit and the size bound
 * are settings. Both clients fetch one plain file name, which is also the local file's name,
 * write no more than the size bound and write the local file under a temporary name, renamed
 * into place once whole (fw_temp_create). */
#ifndef FW_DOWNLOAD_H
#define FW_DOWNLOAD_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fw_tempfile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TFTP_PORT_ENV "VEZ_TFTP_PORT"       /* default 69 */
#define VEZ_FTP_PORT_ENV "VEZ_FTP_PORT"         /* default 21 */
#define VEZ_FTP_USER_ENV "VEZ_FTP_USER"         /* default "mulvok" */
#define VEZ_FTP_PASSWORD_ENV "VEZ_FTP_PASSWORD" /* default "mulvok" */
/* The longest the FTP client waits for one thing: a connection, the whole reply to a command
 * (or the greeting), or the next bytes of the file; also the longest the dialogue from the
 * connection up to the transfer may take as a whole. */
#define VEZ_FTP_TIME_LIMIT_ENV "VEZ_FTP_TIME_LIMIT" /* seconds, default 120 */
#define FTP_TIME_LIMIT_DEFAULT 120
/* The most bytes a download writes; a larger file fails the download. */
#define VEZ_DOWNLOAD_LIMIT_ENV "VEZ_DOWNLOAD_LIMIT" /* bytes, default 256 MiB */
#define FW_DOWNLOAD_LIMIT_DEFAULT (256ull << 20)
#define FTP_DEFAULT_LOGIN "mulvok"
/* A download's name: one plain file name of at most 31 characters, as a package entry's. */
#define FW_DOWNLOAD_NAME_LEN 32

/* A number setting: the decimal value of the variable when it lies in low..high, else the
 * fallback; a value that is set and not taken is said in one line on standard error. */
unsigned long long fw_number_setting(const char* name, unsigned long long low, unsigned long long high,
                                     unsigned long long fallback);
/* A port setting: the number in the variable when it lies in 1..65,535, else the default. */
int fw_port_setting(const char* name, int fallback);
/* The size bound in bytes (VEZ_DOWNLOAD_LIMIT, 1 .. 4 GiB - 1). */
uint64_t fw_download_limit(void);
/* The FTP time limit in seconds (VEZ_FTP_TIME_LIMIT, 1 .. 86,400). */
unsigned fw_ftp_time_limit(void);
/* 1 for a text without control characters (below 0x20, and 0x7F), which a command line can
 * carry; else 0 (also for null). */
int fw_text_plain(const char* text);
/* 0 for a name the downloads take (one plain file name without control characters); else
 * prints "file name error!" and gives -22. */
int fw_download_check_name(const char* name);
/* 0 when `more` bytes after `written` stay within the limit; else says so and gives -27. */
int fw_download_check_size(uint64_t written, uint64_t more, uint64_t limit);
/* Removes the temporary local file of a download that did not end whole; when `cut` (the file
 * could not be written to its end), says so naming its path. */
void fw_download_discard(FW_TEMP_FILE* local, const char* path, int cut);

/* ---- TFTP ------------------------------------------------------------------------------ */

#define TFTP_MAX_BLOCK 8192
#define TFTP_MIN_BLOCK 8
#define TFTP_PACKET_LEN (TFTP_MAX_BLOCK + 4)
#define TFTP_RETRIES 5

enum {
    TFTP_STATE_DONE = 0,
    TFTP_STATE_REQUEST = 1,
    TFTP_STATE_WRITE = 2,
    TFTP_STATE_FAILED = 3,
    TFTP_STATE_RETRANSMIT = 4,
    TFTP_STATE_OACK = 5,
    TFTP_STATE_ACK = 7,
};

typedef struct TFTP_TRANSFER {
    int socket;
    struct sockaddr_in serverAddress;
    struct sockaddr_in senderAddress;
    char name[FW_DOWNLOAD_NAME_LEN];
    uint32_t server;
    uint32_t blockSize;
    uint32_t timeoutOption;
    uint8_t* packet;
    int length;
    uint32_t state;
    uint32_t rollovers;
    uint16_t expectedBlock;
    FILE* file;
    uint32_t offsetOption;
    uint32_t lengthOption;
    int retries;
    /* Transfer id of the server: fixed by its first reply. */
    int peerFixed;
    uint16_t peerPort;
    int anyReceived;
    int oackHandled;
    uint64_t received;  /* payload bytes written so far */
    uint64_t sizeLimit; /* the most bytes the download writes */
    int fileFailed;     /* the local file could not be written to its end: it is removed */
} TFTP_TRANSFER;

/* The options of an option acknowledgement, read inside its packet. */
typedef struct TFTP_OACK {
    int hasBlockSize;
    uint32_t blockSize;
    int hasOffset;
    uint32_t offset; /* the value acknowledged, when hasOffset */
    int hasLength;
    uint32_t length; /* the value acknowledged, when hasLength */
} TFTP_OACK;

/* 0, or -1 for text that is not NUL-terminated name/value pairs or a value that is no number. */
int tftp_parse_oack(const uint8_t* packet, size_t length, TFTP_OACK* out);
/* Builds a read request into out; its length, or -1 when it does not fit. */
int tftp_build_request(uint8_t* out, size_t outSize, const char* name, uint32_t timeoutOption, uint32_t blockSize,
                       uint32_t offsetOption, uint32_t lengthOption);

/* Downloads the name into the folder and the name joined with one separator (the name alone
 * without a folder): 0, -11 when the exchange failed or the file could not be written to its
 * end (it is then removed), else the code of the step that refused. */
int tftp_download(const char* name, const char* server, const char* directory, uint32_t offset, uint32_t length);
int tftp_info_init(TFTP_TRANSFER* transfer);
int tftp_send_read_request(TFTP_TRANSFER* transfer);
int tftp_step(TFTP_TRANSFER* transfer);
int tftp_receive(TFTP_TRANSFER* transfer);
int tftp_send_ack(TFTP_TRANSFER* transfer);
int tftp_retransmit(TFTP_TRANSFER* transfer);
int tftp_handle_oack(TFTP_TRANSFER* transfer);
int tftp_write_data(TFTP_TRANSFER* transfer);
/* Gives the transfer up (state 3); once the server's transfer id is known, an error packet with
 * the code and text tells the server. */
void tftp_abort(TFTP_TRANSFER* transfer, uint16_t code, const char* text);
void tftp_progress(TFTP_TRANSFER* transfer);
void tftp_print_error(TFTP_TRANSFER* transfer);
void tftp_transfer_close(TFTP_TRANSFER* transfer);

/* ---- FTP ------------------------------------------------------------------------------- */

#define FTP_BUFFER_LEN 1024
#define FTP_PATH_LEN 128

/* A control reply, read line by line: one line "ddd text", or the lines from "ddd-text" up to
 * the next line that starts with the same code and a blank. Lines end with a line feed (a
 * carriage return before it is dropped); lines that start with no code outside a reply are
 * skipped. */
typedef struct FTP_REPLY {
    int code;                  /* the code of the reply's first line */
    int multiLine;             /* its first line was "ddd-": waiting for its last line */
    int complete;              /* its last line is in */
    char line[FTP_BUFFER_LEN]; /* the line being read, then the reply's last line: NUL-terminated,
                                 cut to fit */
    size_t lineLength;
    int lineCut; /* the line was longer than the buffer: the rest up to its end is dropped */
    /* The reply's lines, each ended by a line feed, as many as fit (NUL-terminated). */
    char text[FTP_BUFFER_LEN];
    size_t textLength;
} FTP_REPLY;

/* Takes bytes of the control connection into the reply, up to and with the line end of its
 * last line; returns how many it took (the rest belongs to the replies after it). A complete
 * reply starts anew with the next bytes. */
size_t ftp_reply_take(FTP_REPLY* reply, const char* bytes, size_t length);

typedef struct FTP_CLIENT {
    struct in_addr server;
    int controlSocket;
    int dataSocket;
    int dataPort;
    char user[64];
    char password[64];
    const char* directory;
    char* path;
    char* sendBuffer;
    char* receiveBuffer;  /* file data */
    uint64_t timeLimitMs; /* the longest wait for one connection, reply or piece of data */
    uint64_t sizeLimit;   /* the most bytes the download writes */
    int lastCommand;      /* number of the command sent last (0 before the first) */
    /* Monotonic milliseconds by which the answer to the last command (before the first, the
     * greeting) must be complete, however its lines and segments arrive. */
    uint64_t answerDeadlineMs;
    /* Monotonic milliseconds by which the dialogue from the connection up to the transfer must
     * be done: one time limit after the connection. */
    uint64_t dialogueDeadlineMs;
    /* Control bytes received and not yet taken into a reply, and the reply being read. */
    char control[FTP_BUFFER_LEN];
    size_t controlStart, controlEnd;
    FTP_REPLY reply;
} FTP_CLIENT;

/* The three-digit code at the start of a reply, or -1. */
int ftp_reply_code(const char* reply, size_t length);
/* The data port of a 227 reply (its text, any of its lines): the first six numbers of 0..255
 * separated by commas after the code, wherever they stand (RFC 1123 4.1.2.6: with or without
 * parentheses); -1 when there are none or the port lies outside 1..65,535. */
int ftp_parse_pasv(const char* reply);

int ftp_download(const char* name, const char* server, const char* directory);
int ftp_connect_server(FTP_CLIENT* client, struct in_addr address);
void ftp_client_free(FTP_CLIENT* client);
/* The login words: -22 (and a message) for one that does not fit or holds a control character. */
int ftp_set_user(FTP_CLIENT* client, const char* user);
int ftp_set_password(FTP_CLIENT* client, const char* password);
int ftp_set_path(FTP_CLIENT* client, const char* prefix, const char* name);
int ftp_reply_loop(FTP_CLIENT* client);
int ftp_on_reply(FTP_CLIENT* client, int code);
int ftp_open_data(FTP_CLIENT* client);
int ftp_retrieve(FTP_CLIENT* client);
int ftp_receive_file(FTP_CLIENT* client);
int ftp_quit(FTP_CLIENT* client);
void ftp_progress(uint64_t total);
/* Commands: 1 USER, 2 PASS, 3 CWD, 4 PASV, 6 LIST, 7 RETR, 8 STOR, 9 QUIT, 10 TYPE I. */
int ftp_send_by_cmd(FTP_CLIENT* client, int number);
/* A connected TCP socket, or -1 with errno set (ETIMEDOUT when no connection came within
 * limitMs milliseconds). */
int tcp_connect(struct in_addr address, int port, uint64_t limitMs);
int ftp_recv_all(int socket, void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
