// The GBK message table. It is compiled from the GBK copy of factory_messages.def that the
// build makes with iconv, read and stored as GBK (so it includes no UTF-8 header).
namespace {

const char* const kMessages[] = {
#define FMSG(name, text) text,
#include "factory_messages_gbk.def"
#undef FMSG
};
constexpr int kCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

} // namespace

const char* factory_message_text(int id)
{
    return id >= 0 && id < kCount ? kMessages[id] : "";
}

int factory_message_count()
{
    return kCount;
}
