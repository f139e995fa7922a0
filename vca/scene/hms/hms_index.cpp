// The search index of tracked targets: entries open when a target is first output, collect its
// boxes, close when it goes (or after 50 boxes) and leave one per frame as a byte record.
#include <cstring>

#include "hms_index.h"

namespace {

// Days before each month of a leap year: March starts at 60. HMS_mktime takes one off from March
// on in ordinary years.
constexpr int32_t kCumulativeDays[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Maps 0 to 1 onto 16 bits: 0.5 gives 32767. The negated test also sends NaN to 0, and both limits
// are applied before the cast, which is undefined for values out of range.
uint16_t scaled(float v)
{
    const float s = v * 65535.0f;
    if (!(s > 0.0f)) {
        return 0;
    }
    return s >= 65535.0f ? 65535 : static_cast<uint16_t>(s);
}

bool output(const VCA_TARGET& t)
{
    return t.reserved0[0] == 1;
}

// The copy is pushed while open is still 1, because HMS_INDEX_Process recognises a popped entry by
// that value. The table slot is released after that. Fifty boxes give a span of 4000.
void close_entry(HMS_INDEX_ENTRY& e, HMS_INDEX_PENDING_LIST* pending)
{
    e.span = 80u * static_cast<uint32_t>(e.count);
    HMS_INDEX_index_list_push(pending, &e);
    e.open = 0;
}

} // namespace

extern "C" {

uint32_t HMS_INDEX_get_mem(void)
{
    return HMS_INDEX_MEM;
}

HMS_INDEX* HMS_INDEX_create(TRK_COM_BUF* buf)
{
    auto* index = static_cast<HMS_INDEX*>(HMS_COM_alloc_buffer(buf, HMS_INDEX_STATE_BYTES));
    if (index == nullptr) {
        return nullptr;
    }
    index->record = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, HMS_INDEX_RECORD_BUFFER));
    return index->record != nullptr ? index : nullptr;
}

// Seconds since 1970 from a year counted from 1900 and a month from 0, without time zone. For 1
// March 2024 the year part is 54 * 365 + 55 / 4 = 19723 days and the month adds 60, which makes
// 19783; 124 is divisible by 4, so nothing is taken off.
int64_t HMS_mktime(const HMS_TM* tm)
{
    if (tm == nullptr) {
        return 0;
    }
    const int64_t years = tm->year - 70;
    int64_t days = years * 365 + (tm->year - 69) / 4;
    const int32_t month = tm->month < 0 ? 0 : (tm->month > 11 ? 11 : tm->month);
    days += kCumulativeDays[month];
    if (month > 1 && (tm->year % 4) != 0) {
        days -= 1;
    }
    days += tm->day - 1;
    return days * 86400 + static_cast<int64_t>(tm->hour) * 3600 + static_cast<int64_t>(tm->minute) * 60 + tm->second;
}

int64_t HMS_convert_abs_time_sec(const DSP_VCA_DATE_TIME* time)
{
    if (time == nullptr) {
        return -1;
    }
    const HMS_TM tm = {time->second, time->minute, time->hour, time->day, time->month - 1, time->year - 1900};
    return HMS_mktime(&tm);
}

void HMS_INDEX_index_list_push(HMS_INDEX_PENDING_LIST* pending, const HMS_INDEX_ENTRY* entry)
{
    if (pending->count >= HMS_INDEX_PENDING) {
        return; // the list is full: the entry is dropped
    }
    pending->entry[pending->count++] = *entry;
}

// Hands out the oldest entry. An empty list leaves out untouched, so the caller must mark it
// closed beforehand. After the shift the last slot still holds a duplicate, hence the clearing.
void HMS_INDEX_index_list_pop(HMS_INDEX_PENDING_LIST* pending, HMS_INDEX_ENTRY* out)
{
    if (pending->count == 0) {
        return;
    }
    *out = pending->entry[0];
    std::memmove(&pending->entry[0], &pending->entry[1], sizeof(HMS_INDEX_ENTRY) * (HMS_INDEX_PENDING - 1));
    HMS_INDEX_ENTRY& last = pending->entry[HMS_INDEX_PENDING - 1];
    last.open = 0;
    last.count = 0;
    pending->count = static_cast<uint8_t>(pending->count - 1);
}

void HMS_INDEX_Reset(HMS_INDEX_ENTRY* table, HMS_INDEX_PENDING_LIST* pending)
{
    std::memset(table, 0, sizeof(HMS_INDEX_ENTRY) * HMS_INDEX_ENTRIES);
    pending->count = 0;
}

// Opens entries for new output targets, then adds a box to the open ones or closes them, and
// finally pops one entry. Several closings in one frame wait in pending and leave on later frames.
void HMS_INDEX_get_info(const HMS_PROC_OUTPUT* targets, HMS_INDEX_ENTRY* table, HMS_INDEX_PENDING_LIST* pending,
                        HMS_INDEX_ENTRY* out, DSP_VCA_DATE_TIME time)
{
    const VCA_TARGET_LIST& list = targets->targets;
    const int32_t n = list.targets != nullptr ? static_cast<int32_t>(list.count) : 0;
    for (int32_t k = 0; k < n; ++k) {
        const VCA_TARGET& t = list.targets[k];
        if (!output(t)) {
            continue;
        }
        bool known = false;
        for (int s = 0; s < HMS_INDEX_ENTRIES && !known; ++s) {
            known = table[s].open == 1 && table[s].id == static_cast<int32_t>(t.id);
        }
        // A new target takes the first free slot, and known ends the search. With the table full
        // it stays unindexed this frame and is tried again on the next.
        for (int s = 0; s < HMS_INDEX_ENTRIES && !known; ++s) {
            if (table[s].open == 0) {
                HMS_INDEX_ENTRY& e = table[s];
                e.open = 1;
                e.id = static_cast<int32_t>(t.id);
                e.seconds = static_cast<uint32_t>(HMS_convert_abs_time_sec(&time));
                e.milliseconds = static_cast<uint16_t>(time.milliSecond);
                e.count = 0;
                known = true;
            }
        }
    }
    for (int s = 0; s < HMS_INDEX_ENTRIES; ++s) {
        HMS_INDEX_ENTRY& e = table[s];
        if (e.open != 1) {
            continue;
        }
        if (n == 0) {
            close_entry(e, pending);
            continue;
        }
        const VCA_TARGET* found = nullptr;
        for (int32_t k = 0; k < n && found == nullptr; ++k) {
            if (output(list.targets[k]) && static_cast<int32_t>(list.targets[k].id) == e.id) {
                found = &list.targets[k];
            }
        }
        if (found == nullptr) {
            close_entry(e, pending);
            continue;
        }
        uint16_t* box = e.box[e.count];
        box[0] = scaled(found->x);
        box[1] = scaled(found->y);
        box[2] = scaled(found->w);
        box[3] = scaled(found->h);
        e.count += 1;
        // Closing at the limit keeps e.count a valid index for the next box. A target still
        // present then opens a fresh entry on the following frame.
        if (e.count >= HMS_INDEX_MAX_BOXES) {
            close_entry(e, pending);
        }
    }
    HMS_INDEX_index_list_pop(pending, out);
}

void HMS_INDEX_output_info(const HMS_INDEX_ENTRY* entry, uint8_t* record, HMS_PROC_OUTPUT* out)
{
    const uint32_t n = static_cast<uint32_t>(entry->count);
    static const uint8_t head[] = {0x54, 0x47, 0x47, 0x10};
    std::memcpy(record, head, 4);
    // The record has 36 fixed bytes and 8 per box, so 50 boxes make 436. Multi-byte values are
    // stored low byte first.
    put16(record + 4, 36 + 8 * n);
    record[6] = 0x00;
    record[7] = 0x80;
    record[8] = 0x01;
    record[9] = 0x43;
    record[10] = 0x00;
    record[11] = 0x10;
    put16(record + 12, 8 * n + 27);
    record[14] = 0x00;
    record[15] = 0x80;
    record[16] = 0x42;
    record[17] = 0x10;
    put16(record + 18, 8 * n + 20);
    record[20] = 0x00;
    record[21] = 0x9E;
    put32(record + 22, static_cast<uint32_t>(entry->id));
    put32(record + 26, entry->seconds);
    put16(record + 30, entry->milliseconds);
    put16(record + 32, entry->span);
    put16(record + 34, n);
    for (uint32_t k = 0; k < n; ++k) {
        for (int c = 0; c < 4; ++c) {
            put16(record + 36 + 8 * k + 2 * c, entry->box[k][c]);
        }
    }
    out->indexFlag = 1;
    // Points at the caller's buffer, so the next record written there replaces this one.
    out->indexRecord = record;
    out->indexSeconds = entry->seconds;
    out->indexMilliseconds = entry->milliseconds;
}

void HMS_INDEX_Process(HMS_INDEX* index, const HMS_PROC_OUTPUT* targets, DSP_VCA_DATE_TIME time, HMS_PROC_OUTPUT* out)
{
    // Cleared because a pop from an empty list writes nothing, and the entry of an earlier frame
    // would be output again.
    index->out.open = 0;
    out->indexFlag = 0;
    HMS_INDEX_get_info(targets, index->entry, &index->pending, &index->out, time);
    if (index->out.open == 1) {
        HMS_INDEX_output_info(&index->out, index->record, out);
    }
}

} // extern "C"
