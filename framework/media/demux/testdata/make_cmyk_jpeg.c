/* Writes a small CMYK JPEG (Adobe style, 32x16, four flat bands) to the file named first. */
#include <stdio.h>
#include <jpeglib.h>

/* Exit codes: 2 for a wrong argument count, 1 if the file can't be opened. */
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    FILE* out = fopen(argv[1], "wb");
    if (out == NULL)
        return 1;
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = 32;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    /* The defaults depend on in_color_space, so that field must be set first. */
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    unsigned char row[32 * 4];
    /* Component k is full only in columns 8k to 8k+7: x = 17 gives 17 / 8 = 2, so its bytes are 0,
       0, 255, 0. */
    for (int x = 0; x < 32; ++x)
        for (int k = 0; k < 4; ++k)
            row[x * 4 + k] = (unsigned char)(x / 8 == k ? 255 : 0);
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(out);
    return 0;
}
