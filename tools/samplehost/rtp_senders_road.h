// What the RTP senders road tests share: a sender's dump (its packets and pictures, each
// picture's place in display order, where decoding may begin afresh) beside libavcodec's decode
// of the elementary stream that was sent; edits of the dump as networks and other senders make
// them, each telling which of the sender's pictures it touched; and the check of one edited dump
// fed through the service as the sample host feeds it:
//
// - every picture delivered is the sender's at its display position (at least 35 dB against the
//   reference), each `frame` number once, none that cannot be whole (damaged);
// - every picture that could be decoded from what came is delivered: those before the first
//   touched one, and those from the first point after the last one where decoding may begin
//   afresh (an IDR or IRAP picture, an H.264 recovery point from the reference picture its
//   count names on; not the pictures that lead it in display order but an H.265 IDR picture's
//   RADL ones);
// - the stream's status accounts for every picture sent and for no other: received = sent =
//   decoded + dropped (where the receiver can only estimate what a gap took, received is off by
//   that estimate, and so are the numbers after the gap);
// - the sample host's exit status (0: nothing dropped, 3: some dropped, 4: nothing delivered) is
//   3 where a picture cannot be whole or cannot be decoded from where the receiver joined, 0 where
//   nothing was lost (either where only what goes before a picture's slices was);
// - what the user must be told is told (the service log or its standard output), and the lines
//   about other sources come once a source and once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "road_test_support.h"

namespace sendersroad {

using roadtest::DumpPicture;
using roadtest::Packet;
using roadtest::Road;

constexpr double kLeastPsnr = 35.0;

// The luma plane of a picture.
struct Luma {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> samples;
};

// Where decoding may begin afresh at a picture: the picture from which on (in sending order, and
// in display order from its place) the pictures decode as sent, and whether the pictures sent
// after the point but shown before it decode too (an H.265 IDR picture's RADL pictures).
struct Resume {
    size_t correctFrom;
    bool leadingDecode;
};

// A sender's dump: its packets and pictures (runs of one time stamp, in the order sent), each
// picture's place in display order, where decoding may begin afresh, and the reference pictures
// (libavcodec's decode of what was sent, in display order).
struct Sender {
    std::string name;
    Road road;
    std::vector<Packet> packets;
    std::vector<DumpPicture> pictures;
    std::vector<size_t> displayIndex; // of each picture
    std::vector<std::optional<Resume>> resume;
    std::vector<Luma> reference;

    size_t pictureOfPacket(size_t k) const;
    // Pictures a second: the smallest step between two pictures in display order.
    double rate() const;
};

// The dump NAME.rtp of the test data with the elementary stream ES.es sent (NAME's own unless
// named), read once: its video, the packets of its first packet's source and payload type, each
// number once.
const Sender& sender(const std::string& name, Road road, const std::string& es = "");
// Whether a packet of the dump is of its video, and the dump as it was captured: the video and
// what its sender sent beside it (FEC on the video's source, RTX on a source of its own).
bool ofVideo(const Sender& s, const Packet& p);
std::vector<Packet> captured(const Sender& s);

// A sender whose first `pictures` pictures (a closed group's end) are followed by another
// sender's, under a source of its own (ssrc, sequence numbers and clock of bases of its own):
// a camera replaced by another.
Sender followedBy(const Sender& first, size_t pictures, const Sender& then, uint32_t ssrc);
// A sender's dump played `times` times, back to back, its packets the same each time: a capture
// replayed.
Sender playedAgain(const Sender& s, size_t times);
inline Sender playedTwice(const Sender& s)
{
    return playedAgain(s, 2);
}

// An edited dump and what a receiver may make of it.
struct Edited {
    std::vector<Packet> packets;
    std::set<size_t> touched{}; // the sender's pictures that lost a packet or came in another type
    std::set<size_t> damaged{}; // pictures that cannot be whole: a piece of a slice lost, another type,
                                // no parameter sets of their own
    size_t from = 0;            // the sender's picture the receiver's first is (a stream joined mid-way)
    std::string told = "";      // a line the user must be told, in the service log or its output
    // A gap whose pictures the receiver can only estimate (0: none), from the sender's picture
    // after it on: the numbers from there on are off by what the estimate is, at most
    // estimateOffMax (received = sent + that).
    size_t estimated = 0;
    size_t estimateOffMax = 0;
    // The least it may be off (below zero: fewer counted than the gap took); -estimateOffMax
    // unless set, as where the rhythms around a gap allow more one way than the other.
    std::optional<int64_t> estimateOffMin = std::nullopt;
    // What the user must not be told: lines that name sources, losses or types that are not there.
    std::vector<std::string> notTold = {};
};

using Edit = Edited (*)(const Sender&);

// A case of the table: what it does, and its edit.
struct Case {
    const char* what;
    Edit edit;
};

// A sender and its cases; make builds a sender of several dumps (dump then only names it).
struct SenderRoad {
    const char* dump;
    Road road;
    std::vector<Case> cases;
    const char* es = "";
    const Sender& (*make)() = nullptr;
};

void PrintTo(const SenderRoad& r, std::ostream* os);

// ---- edits every table uses ----

// Whether a packet holds a piece of a slice, an aggregation packet in any of its units.
bool holdsSlice(Road road, const Packet& p);
std::set<size_t> packetsOfPictures(const Sender& s, size_t from, size_t to);
Edited losing(const Sender& s, const std::set<size_t>& lost);
size_t middle(const Sender& s);
Edited clean(const Sender& s);
Edited onePacket(const Sender& s);        // a packet in the middle of a picture in the middle
Edited twoPicturesWhole(const Sender& s); // the pictures three and two before the middle one
Edited burst(const Sender& s);            // twelve packets in a row, from the middle of a picture on
Edited randomLoss(const Sender& s);       // 3 % of the packets
// The losses tried on every sender of many pictures, and cases of its own.
std::vector<Case> withLosses(std::vector<Case> more);

// ---- the road ----

class RtpSendersRoad : public roadtest::ServiceRoad {
protected:
    // Every case of the row, each fed through the service and checked.
    void runRoad(const SenderRoad& r);
};

} // namespace sendersroad
