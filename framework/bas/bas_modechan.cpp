// Mode-channel maps: numbered positions per (key, second key), handed out lowest first.
#include <cstdlib>
#include <cstring>
#include <new>

#include "basecore.h"

extern "C" {
pthread_mutex_t muOnModechan = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

// One byte per position, 0 for free and 1 for taken. The map owns this array, and its size stays
// fixed once created.
struct ModeChanMap {
    uint32_t size;
    uint32_t key;
    uint8_t* used; // size in-use flags
    uint32_t key2;
    ModeChanMap* next;
};

// New maps go to the front. The list owns them until bas_testing_resetModeChan frees them.
ModeChanMap* g_maps = nullptr;

// Both keys must match: key 3 with second key 0 and key 3 with second key 1 are separate maps.
ModeChanMap* findMap(uint32_t key, uint32_t key2)
{
    for (ModeChanMap* m = g_maps; m != nullptr; m = m->next)
        if (m->key == key && m->key2 == key2)
            return m;
    return nullptr;
}

// Unlocks on every return path of the functions that use it.
class ModeChanLock {
public:
    ModeChanLock() { pthread_mutex_lock(&muOnModechan); }
    ~ModeChanLock() { pthread_mutex_unlock(&muOnModechan); }
    ModeChanLock(const ModeChanLock&) = delete;
    ModeChanLock& operator=(const ModeChanLock&) = delete;
};

// Takes the lowest free position; -1 when the map is full. Called with muOnModechan held.
int32_t takeLowest(ModeChanMap* map, uint32_t* pPos)
{
    for (uint32_t i = 0; i < map->size; ++i) {
        if (map->used[i] == 0) {
            map->used[i] = 1;
            *pPos = i;
            return 0;
        }
    }
    return -1;
}

} // namespace

// An existing map is kept with its size and taken positions, even when another size is asked for:
// 6 and then 10 for the same keys leaves 6.
extern "C" int32_t bas_modechan_init(uint32_t key, uint32_t size, uint32_t key2)
{
    if (findMap(key, key2) != nullptr)
        return 0;
    auto* map = new (std::nothrow) ModeChanMap{size, key, nullptr, key2, nullptr};
    if (map == nullptr)
        return -1;
    // Zeroed bytes mean all positions start free. Size 0 still asks for one byte, because calloc
    // may return null for zero bytes and that would look like a failure.
    map->used = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (map->used == nullptr) {
        delete map;
        return -1;
    }
    map->next = g_maps;
    g_maps = map;
    return 0;
}

extern "C" int32_t bas_QueModChan(uint32_t key, uint32_t* pPos, uint32_t key2)
{
    if (pPos == nullptr)
        return -1;
    ModeChanLock lock;
    ModeChanMap* map = findMap(key, key2);
    if (map == nullptr)
        return -1;
    return takeLowest(map, pPos);
}

// The number is a wish: if it is taken or outside the map, the lowest free position is given
// instead, so callers must read *pPos. On failure *pPos is unchanged.
extern "C" int32_t bas_QueModChanWithGivenNum(uint32_t key, uint32_t num, uint32_t* pPos, uint32_t key2)
{
    if (pPos == nullptr)
        return -1;
    ModeChanLock lock;
    ModeChanMap* map = findMap(key, key2);
    if (map == nullptr || map->size == 0)
        return -1;
    if (num < map->size && map->used[num] == 0) {
        map->used[num] = 1;
        *pPos = num;
        return 0;
    }
    return takeLowest(map, pPos);
}

// Giving back a position that is already free also succeeds.
extern "C" int32_t bas_DeQueModChan(uint32_t key, uint32_t pos, uint32_t key2)
{
    ModeChanLock lock;
    ModeChanMap* map = findMap(key, key2);
    if (map == nullptr || pos >= map->size)
        return -1;
    map->used[pos] = 0;
    return 0;
}

extern "C" void bas_testing_resetModeChan(void)
{
    ModeChanLock lock;
    while (g_maps != nullptr) {
        ModeChanMap* map = g_maps;
        // The head moves on before the map is deleted, since next is gone afterwards.
        g_maps = map->next;
        std::free(map->used);
        delete map;
    }
}
