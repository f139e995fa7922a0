/* Face capture plugin: the picture geometry of input, tracking and snapshots. The size of a
 * frame's copy, where a frame lies in the VCA picture, rectangles from VCA-picture to frame
 * fractions, the host's rules and shields scaled to the VCA picture, and a snapshot's face-crop
 * rectangle. Pure arithmetic. */
#ifndef AI_FD_GEOM_H
#define AI_FD_GEOM_H

#include <stdint.h>

#include "ai_fd_records.h"
#include "face_track.h"
#include "vca_shield.h"

struct AiFdSize {
    uint32_t w, h;
};

/* The largest frame copy a frame record holds. */
#define AI_FD_COPY_MAX_WIDTH 1920u
#define AI_FD_COPY_MAX_HEIGHT 1088u

/* Whether a w x h frame is copied as it is (at most 1920 x 1088 pixels; any sides). */
bool ai_fd_copyWhole(uint32_t w, uint32_t h);
/* The size of a w x h frame's copy: the frame itself, its sides rounded down to 16, when it is
 * copied whole, else reduced into 1920 x 1088 (the aspect kept while one side fits). */
AiFdSize ai_fd_copySize(uint32_t w, uint32_t h);

/* The part of a w x h frame's copy (copy: ai_fd_copySize) that holds the picture when the
 * picture fills only the frame's top left picW x picH, the rest the decoder's padding (1080 rows
 * of picture in a frame of 1088): that part in proportion, its sides even. The whole copy when
 * there is no such part (picW or picH 0, or the picture as large as the frame). */
AiFdSize ai_fd_pictureInCopy(uint32_t w, uint32_t h, uint32_t picW, uint32_t picH, AiFdSize copy);

/* A rectangle r in fractions of a copy as fractions of the picture in the copy's top left
 * (picture: ai_fd_pictureInCopy): scaled by copy / picture, each value at most 1. r as it is
 * when the picture is the whole copy or a size is 0. */
AI_FD_RECT ai_fd_rectInPicture(const AI_FD_RECT& r, AiFdSize copy, AiFdSize picture);

/* Where a w x h frame lies inside a W x H picture (top left): as it is when it fits, else
 * reduced with its aspect kept, the reduced side rounded down to 16. {0, 0} when a side is 0. */
AiFdSize ai_fd_contentSize(uint32_t w, uint32_t h, uint32_t W, uint32_t H);

/* The rules scaled to the VCA picture (vcaW x vcaH) that the frame fills to the fractions
 * xScale, yScale: every rule's polygon, and the size filters of the rules that have one. */
void ai_fd_scaleRules(FD_RULE_LIST& rules, float xScale, float yScale, uint32_t vcaW, uint32_t vcaH);
/* The shield regions' vertices scaled the same way. */
void ai_fd_scaleShields(VCA_SHIELD_LIST_4& shields, float xScale, float yScale);

/* A snapshot's face crop: about three times the face, in fractions of the frame (cx, cy, cw,
 * ch) and in pixels of the Ws x Hs frame (x, y, w, h: multiples of 16, at least 64 wide and
 * high where the frame allows), and the face inside it as fractions of the crop. */
struct AiFdCrop {
    float cx, cy, cw, ch;
    uint32_t x, y, w, h;
    AI_FD_RECT face;
};
/* 0, or -1 when the frame size is 0 or the face gives no crop. face is in frame fractions. */
int ai_fd_cropRect(const AI_FD_RECT& face, uint32_t Ws, uint32_t Hs, AiFdCrop& crop);

/* src (VCA-picture fractions, W x H picture whose top-left cw x ch is the frame) to fractions
 * of the frame in dst; src may be dst. A null rect or a zero size leaves dst as it is
 * (AI_FD_RECT_REFUSED); a position outside [0, 1] is held to it first (AI_FD_RECT_X_HELD,
 * AI_FD_RECT_Y_HELD). */
enum { AI_FD_RECT_REFUSED = 1, AI_FD_RECT_X_HELD = 2, AI_FD_RECT_Y_HELD = 4 };
uint32_t ai_fd_convertRect(const AI_FD_RECT* src, uint32_t W, uint32_t H, AI_FD_RECT* dst, uint32_t cw, uint32_t ch);

#endif
