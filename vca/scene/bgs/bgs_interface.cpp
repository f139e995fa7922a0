// VEZHMSBGS: sizing, creation, configuration and the per-frame call of background subtraction,
// with its parameter store (four level keys read through a table, 29 plain keys) and the frame
// steps and state machine (initialise, learn, run).
#include <algorithm>
#include <cstring>

#include "hmsbgs_internal.h"

namespace {

// Rows are indexed by key minus 1 and columns by the stored level 0 to 4. Level 3 of key 1 gives
// 9, so raising that level tightens the match threshold and lets more pixels count as foreground.
constexpr int32_t kLevelTable[4][5] = {
    {36, 25, 16, 9, 4}, // 1 match threshold
    {1, 4, 6, 12, 24},  // 2 age step of the filtered model
    {2, 4, 8, 10, 16},  // 3 minimum blob size
    {0, 1, 1, 1, 1},    // 4 filtered model on
};
// These are levels, not values: read through the table they become 9, 12, 4 and 1 for keys 1 to 4.
constexpr uint32_t kLevelDefaults[4] = {3, 3, 1, 1};
// Entry k belongs to key 0x10000 + k, so position alone ties a default to its key: entry 1 gives
// HMSBGS_KEY_LEARN 5 and entry 28 gives HMSBGS_KEY_VAR_FLOOR 512.
constexpr uint32_t kPlainDefaults[29] = {0, 5,  4,   2,  560, 8,    15, 700, 25, 200, 25, 2,   40, 10, 2,
                                         8, 10, 255, 50, 0,   1000, 0,  3,   1,  0,   0,  200, 1,  512};
constexpr uint32_t kPlainWords = 29;

// Planes are taken as 128-aligned pieces of P bytes; 34 P + align128(32 P) + 4992 bounds them.
constexpr int kPlanes = 11;

// Adds 127 and clears the low seven bits, so 3552 becomes 3584 and a multiple of 128 stays as it
// is.
int64_t align128(int64_t v)
{
    return (v + 127) & ~int64_t{127};
}

// Keys 1 to 4 map to words 0 to 3, and 0x10000 to 0x1001C map to words 4 to 32. For other keys the
// result is false and the output word is left untouched.
bool word_of(uint32_t key, uint32_t* word)
{
    if (key >= 1 && key <= 4) {
        *word = key - 1;
        return true;
    }
    if (key >= HMSBGS_KEY_FIRST_PLAIN && key <= HMSBGS_KEY_LAST_PLAIN) {
        *word = 4 + (key - HMSBGS_KEY_FIRST_PLAIN);
        return true;
    }
    return false;
}

int32_t check_dimensions(const HMSBGS_CREATE_PARAM* p)
{
    if (p->width < 1 || p->height < 1) {
        return HMS_ERR_VALUE;
    }
    // The cast widens the product before the multiplication, so large dimensions cannot overflow
    // and slip under the limit.
    if (static_cast<int64_t>(p->width) * p->height > HMS_MAX_PIXELS) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    return HMS_OK;
}

// Copies (or reduces) the frame's luminance into the current-luminance plane. Returns false
// when the frame's pixels do not fit the plane.
bool take_luminance(HMSBGS_HANDLE* h, const VCA_IMAGE* image)
{
    const int32_t fw = image->width;
    const int32_t fh = image->height;
    const int64_t plane = static_cast<int64_t>(h->img.width) * h->img.height;
    if (image->lumaPitch < image->width) {
        return false;
    }
    // A frame larger than the plane in either direction is halved in both. For a 640x360 plane,
    // 1280x720 reduces to 230400 pixels and fits, while 1920x1080 reduces to 518400 and is
    // refused.
    if (fw > h->img.width || fh > h->img.height) {
        if (static_cast<int64_t>(fw / 2) * (fh / 2) > plane) {
            return false;
        }
        HMSBGS_IMG_down_sampling_2X2(image->luma, static_cast<int32_t>(image->lumaPitch), fw, fh, h->img.cur);
        return true;
    }
    // Copying row by row drops the padding bytes between the frame width and its pitch.
    for (int32_t y = 0; y < fh; ++y) {
        std::memcpy(h->img.cur + static_cast<size_t>(y) * fw, image->luma + static_cast<size_t>(y) * image->lumaPitch,
                    static_cast<size_t>(fw));
    }
    return true;
}

} // namespace

extern "C" {

void* HMSBGS_COM_alloc_buffer(TRK_COM_BUF* buf, int32_t size)
{
    return HMS_COM_alloc_buffer(buf, size);
}

void* HMSBGS_COM_alloc_buffer_no_clean(TRK_COM_BUF* buf, int32_t size)
{
    return HMS_COM_GPU_alloc_buffer(buf, size);
}

// Level keys accept 0 to 4 so that they stay valid columns of the level table; plain values are
// stored without a range check. A refused call leaves the store as it was.
int32_t HMSBGS_CFG_set_param(uint32_t* params, uint32_t key, int32_t value)
{
    uint32_t word = 0;
    if (!word_of(key, &word)) {
        return HMS_ERR_VALUE;
    }
    if (key <= 4 && (value < 0 || value > 4)) {
        return HMS_ERR_VALUE;
    }
    params[word] = static_cast<uint32_t>(value);
    return HMS_OK;
}

// With raw set, a level key returns its stored level; with raw 0 it returns the table value, so
// level 3 of key 2 reads as 12. Plain keys read the same either way.
int32_t HMSBGS_CFG_get_param(const uint32_t* params, uint32_t key, int32_t* value, int32_t raw)
{
    uint32_t word = 0;
    if (!word_of(key, &word)) {
        return HMS_ERR_VALUE;
    }
    if (key <= 4 && !raw) {
        *value = kLevelTable[key - 1][std::min<uint32_t>(params[word], 4)];
    } else {
        *value = static_cast<int32_t>(params[word]);
    }
    return HMS_OK;
}

void HMSBGS_CFG_set_default_param(uint32_t* params)
{
    std::memcpy(params, kLevelDefaults, sizeof(kLevelDefaults));
    std::memcpy(params + 4, kPlainDefaults, sizeof(kPlainDefaults));
}

// Writes raw levels, not table values, so the list can be passed back to HMSBGS_CFG_SetParamList
// unchanged.
void HMSBGS_CFG_GetParamList(const uint32_t* params, HMS_CFG_PARAM_LIST* list)
{
    list->count = HMSBGS_PARAM_WORDS;
    for (uint32_t k = 0; k < 4; ++k) {
        list->param[k] = HMS_CFG_PARAM{k + 1, static_cast<int32_t>(params[k])};
    }
    for (uint32_t k = 0; k < kPlainWords; ++k) {
        list->param[4 + k] = HMS_CFG_PARAM{HMSBGS_KEY_FIRST_PLAIN + k, static_cast<int32_t>(params[4 + k])};
    }
}

// Entries are applied in list order and the first refused one ends the loop, with the earlier ones
// already stored. If a key appears twice, the later value stands.
int32_t HMSBGS_CFG_SetParamList(uint32_t* params, const HMS_CFG_PARAM_LIST* list)
{
    if (list->count != HMSBGS_PARAM_WORDS) {
        return HMS_ERR_VALUE;
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        const int32_t rc = HMSBGS_CFG_set_param(params, list->param[i].key, list->param[i].value);
        if (rc != HMS_OK) {
            return rc;
        }
    }
    return HMS_OK;
}

uint32_t HMSBGS_CFG_GetMemSize(void)
{
    return 260;
}

int32_t HMSBGS_CFG_Create(HMSBGS_CFG* cfg, TRK_COM_BUF* buf, int32_t width, int32_t height)
{
    cfg->params = static_cast<uint32_t*>(HMS_COM_alloc_buffer(buf, HMSBGS_PARAM_WORDS * 4));
    if (cfg->params == nullptr) {
        return HMS_ERR_SIZE;
    }
    cfg->width = static_cast<uint16_t>(width);
    cfg->height = static_cast<uint16_t>(height);
    cfg->constant250 = 250;
    HMSBGS_CFG_set_default_param(cfg->params);
    return HMS_OK;
}

// Works in 64 bits until the final cast. For 640x360, n is 230400 and the sum is 7833600 + 7372800
// + 4992 = 15211392 bytes.
uint32_t HMSBGS_IMG_GetMemSize(int32_t width, int32_t height)
{
    const int64_t n = static_cast<int64_t>(width) * height;
    return static_cast<uint32_t>(34 * n + align128(32 * n) + 4992);
}

// The first piece that does not fit ends the creation with HMS_ERR_SIZE. Nothing is handed back,
// because the pieces are parts of the caller's block.
int32_t HMSBGS_IMG_Create(HMSBGS_IMG* img, TRK_COM_BUF* buf, int32_t width, int32_t height)
{
    const int32_t n = width * height;
    img->width = static_cast<uint16_t>(width);
    img->height = static_cast<uint16_t>(height);
    uint8_t** planes[kPlanes] = {&img->cur, &img->work,  &img->prev, &img->diff,   &img->still, &img->lumFg,
                                 &img->bg,  &img->fltFg, &img->fin,  &img->spare1, &img->spare2};
    for (uint8_t** p : planes) {
        *p = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, n));
        if (*p == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    img->plane32 = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, 32 * n));
    return img->plane32 != nullptr ? HMS_OK : HMS_ERR_SIZE;
}

int32_t HMSBGS_check_resolution(int32_t /*width*/, int32_t /*height*/)
{
    return 1;
}

int32_t VEZHMSBGS_GetMemSize(const HMSBGS_CREATE_PARAM* param, HMSBGS_MEM* mem)
{
    if (param == nullptr || mem == nullptr) {
        return HMS_ERR_NULL;
    }
    const int32_t rc = check_dimensions(param);
    if (rc != HMS_OK) {
        return rc;
    }
    if (HMSBGS_check_resolution(param->width, param->height) != 1) {
        return HMS_ERR_VALUE;
    }
    const int64_t n = static_cast<int64_t>(param->width) * param->height;
    // The terms follow what VEZHMSBGS_Create takes: 20 n of scratch, the model, the parameter
    // store and the image planes, with the rest for the handle, the blob lists and padding. A new
    // allocation there needs its share here.
    int64_t size = align128(20 * n) + align128(42 * n + 3552) + align128(HMSBGS_CFG_GetMemSize()) +
                   align128(HMSBGS_IMG_GetMemSize(param->width, param->height)) + 7680;
#if UINTPTR_MAX != 0xFFFFFFFF
    size += 4096; // wider pointers in the handle and model records
#endif
    mem->size = static_cast<uint32_t>(size);
    mem->alignment = 128;
    // The caller has to supply the memory and set base before VEZHMSBGS_Create, which refuses a
    // null base.
    mem->base = nullptr;
    return HMS_OK;
}

// Builds the handle and its parts inside the caller's block, so that block must outlive the
// handle. The handle pointer is written only on success.
int32_t VEZHMSBGS_Create(const HMSBGS_CREATE_PARAM* param, HMSBGS_MEM* mem, HMSBGS_HANDLE** handle)
{
    if (param == nullptr || mem == nullptr || handle == nullptr || mem->base == nullptr) {
        return HMS_ERR_NULL;
    }
    if (mem->alignment != 128) {
        return HMS_ERR_SIZE;
    }
    int32_t rc = check_dimensions(param);
    if (rc != HMS_OK) {
        return rc;
    }
    const int32_t n = param->width * param->height;
    TRK_COM_BUF buf;
    HMS_COM_buffer_init(&buf, mem->base, mem->size);
    auto* h = static_cast<HMSBGS_HANDLE*>(HMS_COM_alloc_buffer(&buf, sizeof(HMSBGS_HANDLE)));
    if (h == nullptr) {
        return HMS_ERR_SIZE;
    }
    h->maxBlobs = param->maxBlobs;
    if ((rc = HMSBGS_CFG_Create(&h->cfg, &buf, param->width, param->height)) != HMS_OK ||
        (rc = HMSBGS_IMG_Create(&h->img, &buf, param->width, param->height)) != HMS_OK) {
        return rc;
    }
    h->list1 = static_cast<HMSBGS_BLOB_LIST*>(HMS_COM_alloc_buffer(&buf, sizeof(HMSBGS_BLOB_LIST)));
    h->list2 = static_cast<HMSBGS_BLOB_LIST*>(HMS_COM_alloc_buffer(&buf, sizeof(HMSBGS_BLOB_LIST)));
    h->model = HMSBGS_BGS_create(&buf, param->kind, param->width, param->height);
    auto* scratch = static_cast<uint8_t*>(HMS_COM_GPU_alloc_buffer(&buf, 20 * n));
    // The four pointers can be checked together because none of them is dereferenced before this
    // point.
    if (h->list1 == nullptr || h->list2 == nullptr || h->model == nullptr || scratch == nullptr) {
        return HMS_ERR_SIZE;
    }
    HMS_COM_buffer_init(&h->scratch, scratch, static_cast<uint32_t>(20 * n));
    h->state = HMSBGS_STATE_INIT;
    // With both set, the first frame runs as INIT and HMSBGS_PROCESS_FSM then clears the flag and
    // returns INIT once more, so the models are seeded again from the second frame.
    h->restart = 1;
    *handle = h;
    return HMS_OK;
}

// Leaves the Gaussians alone: HMSBGS_BGS_get_fgmask seeds them again on the next frame, which runs
// in the INIT state.
void HMSBGS_SCENE_restart_lib(HMSBGS_HANDLE* h)
{
    h->model->frameCounter = 0;
    std::memset(h->img.plane32, 0, static_cast<size_t>(h->img.width) * h->img.height * 32);
}

// Chooses the state for the next frame. If no further restart is asked for, frame 2 leaves the
// counter at 1 and gives LEARN, and frame 101 brings it to 100 and gives RUN.
uint32_t HMSBGS_PROCESS_FSM(HMSBGS_HANDLE* h)
{
    if (h->restart) {
        h->restart = 0;
        HMSBGS_SCENE_restart_lib(h);
        return HMSBGS_STATE_INIT;
    }
    return h->model->frameCounter >= HMSBGS_LEARN_FRAMES ? HMSBGS_STATE_RUN : HMSBGS_STATE_LEARN;
}

// The order matters: the scene step receives the blobs and may reach the restart flag, so the
// state machine runs last to see it. A frame refused by take_luminance changes neither models nor
// state.
int32_t HMSBGS_MAIN_Process(HMSBGS_HANDLE* h, const VCA_IMAGE* image)
{
    h->cfg.word0 = static_cast<uint16_t>(image->kind & 0xFFFF);
    if (!take_luminance(h, image)) {
        return HMS_ERR_VALUE;
    }
    HMSBGS_BGS_process(h);
    HMSBGS_CCL_process(h);
    HMSBGS_SCENE_process(h->list1, &h->img, &h->restart);
    h->state = HMSBGS_PROCESS_FSM(h);
    return HMS_OK;
}

int32_t VEZHMSBGS_Process(HMSBGS_HANDLE* handle, const VCA_IMAGE* image, void* unused1, void* unused2,
                          HMSBGS_RESULT* result, int32_t resultSize)
{
    (void)unused1;
    (void)unused2;
    if (handle == nullptr || image == nullptr || result == nullptr || image->luma == nullptr ||
        image->chroma == nullptr) {
        return HMS_ERR_NULL;
    }
    if (resultSize != static_cast<int32_t>(sizeof(HMSBGS_RESULT))) {
        return HMS_ERR_SIZE;
    }
    const int32_t rc = HMSBGS_MAIN_Process(handle, image);
    if (rc != HMS_OK) {
        return rc;
    }
    std::memset(result, 0, sizeof(*result));
    // The smallest of the three limits wins: 12 blobs with maxBlobs 8 give at most 8 entries. Ids
    // are list positions from 1, so they do not follow an object between frames.
    const uint32_t limit = std::min<uint32_t>({handle->list1->count, handle->maxBlobs, HMSBGS_RESULT_CAPACITY});
    for (uint32_t k = 0; k < limit; ++k) {
        HMSBGS_COM_target_covert_blob_to_obj(&handle->list1->blob[k], &result->entry[k], static_cast<int32_t>(k + 1),
                                             handle->img.width, handle->img.height);
    }
    result->count = limit;
    // The mask is lent, not copied: it points at the handle's final plane, which later frames
    // overwrite.
    result->mask = handle->img.fin;
    result->maskWidth = handle->img.width;
    result->maskHeight = handle->img.height;
    return HMS_OK;
}

// Type 2 sets one parameter, type 3 a whole list, and type 5 asks for a restart, ignoring buffer
// and size. A null buffer for types 2 and 3 reports HMS_ERR_SIZE.
int32_t VEZHMSBGS_SetConfig(HMSBGS_HANDLE* handle, int32_t type, void* buffer, int32_t size)
{
    if (handle == nullptr) {
        return HMS_ERR_NULL;
    }
    switch (type) {
    case 2: {
        if (buffer == nullptr || size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM))) {
            return HMS_ERR_SIZE;
        }
        const auto* p = static_cast<const HMS_CFG_PARAM*>(buffer);
        return HMSBGS_CFG_set_param(handle->cfg.params, p->key, p->value);
    }
    case 3:
        if (buffer == nullptr || size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM_LIST))) {
            return HMS_ERR_SIZE;
        }
        return HMSBGS_CFG_SetParamList(handle->cfg.params, static_cast<const HMS_CFG_PARAM_LIST*>(buffer));
    case 5:
        handle->restart = 1;
        // Setting the state as well as the flag makes the very next frame seed the models; the
        // flag alone would take effect only after that frame.
        handle->state = HMSBGS_STATE_INIT;
        handle->list1->count = 0;
        handle->list2->count = 0;
        return HMS_OK;
    default:
        return HMS_ERR_VALUE;
    }
}

int32_t VEZHMSBGS_GetConfig(HMSBGS_HANDLE* handle, int32_t type, void* buffer, int32_t size)
{
    if (buffer == nullptr) {
        return HMS_ERR_NULL;
    }
    switch (type) {
    // The version query needs no handle, so it can be made before anything is created.
    case 7:
        if (size != 4) {
            return HMS_ERR_SIZE;
        }
        *static_cast<uint32_t*>(buffer) = HMSBGS_VERSION;
        return HMS_OK;
    case 2: {
        if (handle == nullptr) {
            return HMS_ERR_NULL;
        }
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM))) {
            return HMS_ERR_SIZE;
        }
        auto* p = static_cast<HMS_CFG_PARAM*>(buffer);
        // The caller fills in the key and receives the value in the same record. Raw reading
        // returns the level, matching what VEZHMSBGS_SetConfig accepts.
        return HMSBGS_CFG_get_param(handle->cfg.params, p->key, &p->value, 1);
    }
    case 3:
        if (handle == nullptr) {
            return HMS_ERR_NULL;
        }
        if (size != static_cast<int32_t>(sizeof(HMS_CFG_PARAM_LIST))) {
            return HMS_ERR_SIZE;
        }
        HMSBGS_CFG_GetParamList(handle->cfg.params, static_cast<HMS_CFG_PARAM_LIST*>(buffer));
        return HMS_OK;
    default:
        return HMS_ERR_VALUE;
    }
}

int32_t VEZHMSBGS_SubFunction(void)
{
    return HMS_OK;
}

uint32_t HMSBGS_GetVersion(void)
{
    return HMSBGS_VERSION;
}

} // extern "C"
