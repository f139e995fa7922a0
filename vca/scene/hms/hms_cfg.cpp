// The parameter store of a scene-analysis instance: one table of keys (word, accepted values,
// default), the shield regions as grid polygons and as a grid mask.
#include <cstring>

#include "hms_cfg.h"

namespace {

// Range is inclusive at both ends and Key2 takes the values of kKey2Values. A key marked None can
// be read with HMS_CFG_get_param, but setting it is refused.
enum class Accept { None, Range, Key2 };

// The word is the key's index in the parameter array; low and high are looked at for Range rules
// only.
struct KeyRule {
    uint32_t key;
    uint32_t word;
    Accept accept;
    uint32_t low;
    uint32_t high;
};

// Keys 0x10001..0x1000C hold words 14..25; they are only listed, never set.
constexpr KeyRule kRules[] = {
    {1, 0, Accept::Range, 0, 33},       {2, 1, Accept::Key2, 0, 0},         {3, 2, Accept::Range, 0, 1},
    {4, 3, Accept::None, 0, 0},         {5, 4, Accept::Range, 0, 1000},     {6, 5, Accept::Range, 0, 1000},
    {7, 6, Accept::Range, 0, 1000},     {8, 7, Accept::Range, 0, 1000},     {9, 8, Accept::Range, 0, 1000},
    {10, 9, Accept::Range, 0, 1000},    {11, 10, Accept::Range, 0, 1000},   {12, 11, Accept::Range, 0, 1000},
    {13, 12, Accept::Range, 0, 1000},   {14, 13, Accept::None, 0, 0},       {0x20001, 26, Accept::Range, 0, 1},
    {0x20002, 27, Accept::Range, 0, 1}, {0x20003, 28, Accept::Range, 0, 1}, {0x20004, 29, Accept::Range, 0, 1},
    {0x20005, 30, Accept::Range, 1, 5}, {0x20006, 31, Accept::None, 0, 0},  {0x20007, 32, Accept::Range, 0, 3},
    {0x20008, 33, Accept::None, 0, 0},  {0x20009, 34, Accept::None, 0, 0},  {0x2000A, 35, Accept::None, 0, 0},
};

constexpr uint32_t kKey2Values[] = {8192, 8193, 8194, 8195, 9216, 9217, 24576, 24577, 270336};

// Returns null for a key without a row. Keys 0x10001..0x1000C have none, so HMS_CFG_get_param
// refuses them too and only HMS_CFG_get_param_list shows their words.
const KeyRule* rule_of(uint32_t key)
{
    for (const KeyRule& r : kRules) {
        if (r.key == key) {
            return &r;
        }
    }
    return nullptr;
}

// The comparison is unsigned: a caller's -1 arrives as 4294967295 and falls outside every range in
// the table.
bool accepts(const KeyRule& r, uint32_t value)
{
    switch (r.accept) {
    case Accept::None:
        return false;
    case Accept::Range:
        return value >= r.low && value <= r.high;
    case Accept::Key2:
        for (uint32_t v : kKey2Values) {
            if (v == value) {
                return true;
            }
        }
        return false;
    }
    return false;
}

// Entries are applied in list order and the first refusal ends the loop. Those before it stay
// written, so an error can leave the parameters partly changed.
int32_t set_entries(uint32_t* params, const HMS_CFG_PARAM_LIST* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t rc = HMS_CFG_set_param(params, list->param[i].key, list->param[i].value);
        if (rc != HMS_OK) {
            return rc;
        }
    }
    return HMS_OK;
}

// The row number is the code passed to HMS_CFG_cvt_province, so the rows must keep their order.
constexpr uint8_t kProvince[34][2] = {
    {0xCD, 0xEE}, {0xB0, 0xC4}, {0xBE, 0xA9}, {0xD3, 0xE5}, {0xC3, 0xF6}, {0xB8, 0xCA}, {0xD4, 0xC1},
    {0xB9, 0xF0}, {0xB9, 0xF3}, {0xC7, 0xED}, {0xBC, 0xBD}, {0xD4, 0xA5}, {0xBA, 0xDA}, {0xB6, 0xF5},
    {0xCF, 0xE6}, {0xBC, 0xAA}, {0xCB, 0xD5}, {0xB8, 0xD3}, {0xC1, 0xC9}, {0xC3, 0xC9}, {0xC4, 0xFE},
    {0xC7, 0xE0}, {0xC2, 0xB3}, {0xBD, 0xFA}, {0xC9, 0xC2}, {0xBB, 0xA6}, {0xB4, 0xA8}, {0xCC, 0xA8},
    {0xBD, 0xF2}, {0xB2, 0xD8}, {0xB8, 0xDB}, {0xD0, 0xC2}, {0xD4, 0xC6}, {0xD5, 0xE3},
};

} // namespace

extern "C" {

uint32_t HMS_CFG_GetMemSize(int32_t gridW, int32_t gridH)
{
    return static_cast<uint32_t>(gridW * gridH + 964);
}

// Carves the parameters, the shield set and its mask from the caller's block, which must outlive
// cfg. On HMS_ERR_SIZE the pieces already carved stay taken, since the allocator has no way to
// give them back.
int32_t HMS_CFG_Create(HMS_CFG* cfg, TRK_COM_BUF* buf, int32_t gridW, int32_t gridH)
{
    cfg->gridW = static_cast<uint16_t>(gridW);
    cfg->gridH = static_cast<uint16_t>(gridH);
    cfg->params = static_cast<uint32_t*>(HMS_COM_alloc_buffer(buf, HMS_CFG_PARAM_WORDS * 4));
    if (cfg->params == nullptr) {
        return HMS_ERR_SIZE;
    }
    // Only some keys have a default. The other words read 0 because HMS_COM_alloc_buffer clears
    // what it hands out, and the shield count starts at 0 for the same reason.
    HMS_CFG_set_default_param(cfg->params);
    cfg->shields = static_cast<HMS_SHIELD_SET*>(HMS_COM_alloc_buffer(buf, sizeof(HMS_SHIELD_SET)));
    if (cfg->shields == nullptr) {
        return HMS_ERR_SIZE;
    }
    cfg->shields->mask = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, gridW * gridH));
    if (cfg->shields->mask == nullptr) {
        return HMS_ERR_SIZE;
    }
    cfg->shields->gridW = cfg->gridW;
    cfg->shields->gridH = cfg->gridH;
    return HMS_OK;
}

// An unknown key and a refused value give the same error, and in both cases the parameters stay
// unchanged.
int32_t HMS_CFG_set_param(uint32_t* params, uint32_t key, int32_t value)
{
    const KeyRule* r = rule_of(key);
    if (r == nullptr || !accepts(*r, static_cast<uint32_t>(value))) {
        return HMS_ERR_VALUE;
    }
    params[r->word] = static_cast<uint32_t>(value);
    return HMS_OK;
}

int32_t HMS_CFG_get_param(const uint32_t* params, uint32_t key, int32_t* value)
{
    const KeyRule* r = rule_of(key);
    if (r == nullptr) {
        return HMS_ERR_VALUE;
    }
    *value = static_cast<int32_t>(params[r->word]);
    return HMS_OK;
}

// The results of these calls are not checked, so a default must satisfy its row in kRules: one
// outside the range would leave the word as it was.
void HMS_CFG_set_default_param(uint32_t* params)
{
    HMS_CFG_set_param(params, 1, 33);
    HMS_CFG_set_param(params, 2, 9216);
    HMS_CFG_set_param(params, 3, 1);
    HMS_CFG_set_param(params, HMS_KEY_PREFILTER, 1);
    HMS_CFG_set_param(params, HMS_KEY_TRACKER_SHIELDS, 1);
    HMS_CFG_set_param(params, HMS_KEY_SIZE_FILTER, 0);
    HMS_CFG_set_param(params, HMS_KEY_BLOB_FILTER, 0);
    HMS_CFG_set_param(params, HMS_KEY_SENSITIVITY, 3);
    HMS_CFG_set_param(params, HMS_KEY_TRACKER_MODE, 0);
}

// Takes exactly ten entries; any other count is refused before a word is written.
int32_t HMS_CFG_set_param_list(uint32_t* params, const HMS_CFG_PARAM_LIST* list)
{
    if (list->count != 10) {
        return HMS_ERR_VALUE;
    }
    return set_entries(params, list, list->count);
}

// Takes up to sixteen entries through the same path; an empty list succeeds and changes nothing.
int32_t HMS_CFG_set_det_thresh_param_list(uint32_t* params, const HMS_CFG_PARAM_LIST* list)
{
    if (list->count > 16) {
        return HMS_ERR_VALUE;
    }
    return set_entries(params, list, list->count);
}

// The index runs on across the three loops, so entry i always shows word i. Key 0x20005, for
// example, lands in entry 14 + 12 + 4 = 30, the word its row in kRules names. The caller's list
// needs room for all 36 entries.
void HMS_CFG_get_param_list(const uint32_t* params, HMS_CFG_PARAM_LIST* list)
{
    list->count = HMS_CFG_PARAM_WORDS;
    uint32_t i = 0;
    for (uint32_t k = 1; k <= 14; ++k, ++i) {
        list->param[i] = HMS_CFG_PARAM{k, static_cast<int32_t>(params[i])};
    }
    for (uint32_t k = 0x10001; k <= 0x1000C; ++k, ++i) {
        list->param[i] = HMS_CFG_PARAM{k, static_cast<int32_t>(params[i])};
    }
    for (uint32_t k = 0x20001; k <= 0x2000A; ++k, ++i) {
        list->param[i] = HMS_CFG_PARAM{k, static_cast<int32_t>(params[i])};
    }
}

// Checks the whole list before touching the stored set, so a refused list leaves the current
// shields and mask in force.
int32_t HMS_CFG_UpdateShieldRegion(HMS_CFG* cfg, const VCA_SHIELD_LIST_8* list)
{
    // The list has room for eight regions: a larger count is refused before anything is read.
    if (list->count > HMS_CFG_SHIELDS) {
        return HMS_ERR_SHIELD_ID;
    }
    const uint32_t count = list->count;
    for (uint32_t i = 0; i < count; ++i) {
        const VCA_SHIELD_REGION& r = list->region[i];
        // A disabled region may carry any identifier or outline, as neither is looked at.
        if (!r.enable) {
            continue;
        }
        if (r.id < 1 || r.id > 8) {
            return HMS_ERR_SHIELD_ID;
        }
        if (HMS_COM_check_polygon_region(r.vertexCount, r.vertex, cfg->gridW, cfg->gridH) != HMS_OK) {
            return HMS_ERR_POLYGON;
        }
    }
    // Identifiers are compared among the listed regions only: slots past the count are stale.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        if (!list->region[i].enable) {
            continue;
        }
        for (uint32_t j = i + 1; j < count; ++j) {
            if (list->region[j].enable && list->region[j].id == list->region[i].id) {
                return HMS_ERR_SHIELD_ID;
            }
        }
    }
    HMS_SHIELD_SET* set = cfg->shields;
    // The polygons are only ever added to the mask, so it has to be emptied first; otherwise cells
    // of dropped regions would stay shielded.
    std::memset(set->mask, 0, static_cast<size_t>(cfg->gridW) * cfg->gridH);
    set->count = count;
    set->gridW = cfg->gridW;
    set->gridH = cfg->gridH;
    for (uint32_t i = 0; i < count; ++i) {
        const VCA_SHIELD_REGION& r = list->region[i];
        HMS_SHIELD_POLYGON& p = set->region[i];
        // A disabled region keeps its slot with its identifier and a vertex count of 0, so
        // HMS_CFG_GetShieldRegion returns the regions in the order they were given.
        std::memset(&p, 0, sizeof(p));
        p.id = r.id;
        p.enable = r.enable;
        if (!r.enable) {
            continue;
        }
        HMS_COM_POLYGON poly;
        HMS_COM_polygon_import(r.vertexCount, r.vertex, &poly, cfg->gridW, cfg->gridH);
        p.vertexCount = poly.vertexCount;
        std::memcpy(p.point, poly.point, sizeof(p.point));
        HMS_COM_update_shield_mask(&poly, set->mask, cfg->gridW, cfg->gridH);
    }
    return HMS_OK;
}

// The vertices come back from grid points, not from the caller's floats. On a grid 90 wide, an x
// of 0.33 was stored as 29 and returns as about 0.322.
void HMS_CFG_GetShieldRegion(const HMS_CFG* cfg, VCA_SHIELD_LIST_8* list)
{
    const HMS_SHIELD_SET* set = cfg->shields;
    list->count = set->count;
    for (uint32_t i = 0; i < set->count && i < HMS_CFG_SHIELDS; ++i) {
        const HMS_SHIELD_POLYGON& p = set->region[i];
        VCA_SHIELD_REGION& r = list->region[i];
        r.id = p.id;
        r.enable = p.enable;
        HMS_COM_POLYGON poly;
        poly.vertexCount = p.vertexCount;
        std::memcpy(poly.point, p.point, sizeof(poly.point));
        HMS_COM_polygon_export(&poly, &r.vertexCount, r.vertex, cfg->gridW, cfg->gridH);
    }
}

// Writes the row's two bytes and a closing zero, so out can be used as a C string. A code above 33
// leaves out untouched.
int32_t HMS_CFG_cvt_province(uint32_t code, uint8_t out[3])
{
    if (code > 33) {
        return HMS_ERR_VALUE;
    }
    out[0] = kProvince[code][0];
    out[1] = kProvince[code][1];
    out[2] = 0;
    return HMS_OK;
}

// Only tests the pointer; no state is reset here.
int32_t HMS_CFG_RestartLib(const void* p)
{
    return p != nullptr ? HMS_OK : HMS_ERR_NULL;
}

uint32_t HMS_GetVersion(void)
{
    return HMS_VERSION;
}

} // extern "C"
