/* DSP boot and IPC client (library aischeduler): boots the DSP core from "./dsp/DSP1.bin",
 * runs DSP jobs through the chip's message queues, and a small LZ77 decoder. */
#ifndef AI_SCHEDULER_H
#define AI_SCHEDULER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Firmware image, relative to the working directory. */
#define AI_SCHEDULER_DSP_IMAGE "./dsp/DSP1.bin"

/* Memory range of the DSP core (physical). */
#define AI_SCHEDULER_DSP_BASE 0xC000000u
#define AI_SCHEDULER_DSP_SIZE 0x400000u

/* Boots DSP core 0 unless it already runs, then creates the IPC mutex. 0, or -1 on failure
 * (logged). Runs on CPU 0 before the first DSP job. */
int32_t ai_scheduler_init(void);

/* Sends one job (the physical address of its job record) to a DSP core (3 or 4) and waits
 * for the core's answer; the third argument is not used. All jobs of the process are
 * serialised behind one mutex. Returns 1 when the core answered, -1 when the queue could
 * not be taken, the send failed or no answer came within the answer limit. */
int32_t NT_CNN_IPC_LINUX_Call(uint32_t jobPhyAddr, uint32_t coreId, uint32_t command);

/* How long NT_CNN_IPC_LINUX_Call waits for an answer, in milliseconds; 0 waits without limit.
 * The default is AI_SCHEDULER_ANSWER_TIMEOUT_MS. */
#define AI_SCHEDULER_ANSWER_TIMEOUT_MS 30000u
void ai_scheduler_setAnswerTimeout(uint32_t milliseconds);

/* LZ77 decoder. The first source byte is the marker; a marker followed by 0 stands for the
 * marker byte, a marker followed by anything else starts a back-reference (length, then
 * offset, each 7 bits per byte, most significant group first, the top bit set on every byte
 * but the last). Returns the number of bytes written, or -1 when the source is truncated,
 * a back-reference reaches before the start of the output, or the output would exceed
 * destinationCapacity. Nothing is written beyond destinationCapacity. */
int32_t LZ_Uncompress(const uint8_t* source, uint8_t* destination, uint32_t sourceLength, uint32_t destinationCapacity);

#ifdef __cplusplus
}
#endif

#endif
