/* The plain decoder the media benchmark measures the service against: reads a file with
 * libavformat and decodes its first video stream with libavcodec on one thread, or (-r) only
 * runs libavformat's read loop. Prints the frames (or packets) it got. */
#include <stdio.h>
#include <string.h>

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>

/* Opens the input, picks one video stream and counts what comes out of it. Packets go from the
   demuxer straight to the decoder, whose finished frames are taken out after each packet and once
   more at the end, because a decoder may hold frames back for reordering. Wrong usage exits with
   2, a failed open or decoder setup with 1. */
int main(int argc, char** argv)
{
    const int readOnly = argc == 3 && strcmp(argv[1], "-r") == 0;
    const char* path = argv[argc - 1];
    if (argc < 2 || (argc == 3 && !readOnly)) {
        fprintf(stderr, "usage: plain_decode [-r] FILE\n");
        return 2;
    }
    AVFormatContext* format = NULL;
    if (avformat_open_input(&format, path, NULL, NULL) < 0 || avformat_find_stream_info(format, NULL) < 0) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, NULL, 0);
    if (video < 0) {
        fprintf(stderr, "no video stream in %s\n", path);
        return 1;
    }
    AVCodecContext* codec = NULL;
    if (!readOnly) {
        const AVCodec* decoder = avcodec_find_decoder(format->streams[video]->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[video]->codecpar);
        codec->thread_count = 1;
        /* avcodec_alloc_context3 accepts a null decoder, so a codec without a decoder can be
           caught here together with a failed open. */
        if (decoder == NULL || avcodec_open2(codec, decoder, NULL) < 0) {
            fprintf(stderr, "cannot decode %s\n", path);
            return 1;
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long count = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            if (readOnly) {
                ++count;
            } else if (avcodec_send_packet(codec, packet) >= 0) {
                /* One packet may yield no frame or several, so frames are taken until the decoder
                   asks for more input. */
                while (avcodec_receive_frame(codec, frame) >= 0)
                    ++count;
            }
        }
        /* av_read_frame hands over a reference with every packet, also for the streams skipped
           above; without this the buffers would pile up. */
        av_packet_unref(packet);
    }
    if (!readOnly) {
        /* A null packet switches the decoder to draining, which releases the frames it still
           holds. */
        avcodec_send_packet(codec, NULL);
        while (avcodec_receive_frame(codec, frame) >= 0)
            ++count;
        avcodec_free_context(&codec);
    }
    printf("%s %ld\n", readOnly ? "packets" : "frames", count);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return 0;
}
