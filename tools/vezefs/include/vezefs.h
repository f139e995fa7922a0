/* vezefs: decrypts a file of the recorder's block-encrypted form into a plain file, 64-byte
 * block by block, through the white-box AES core. */
#ifndef VEZEFS_H
#define VEZEFS_H

#ifdef __cplusplus
extern "C" {
#endif

#define BUF_LEN 64
/* Setting: the key identifier used without -k (decimal); default VEZEFS_DEFAULT_KEY_ID. */
#define VEZEFS_KEY_ID_ENV "VEZEFS_KEY_ID"
#define VEZEFS_DEFAULT_KEY_ID 0x1A2B3C4D

/* vezefs [-k KID] [-h] in out: 0, or -22, -14, -2, -12, the core's or the write's result. */
int vezefs_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
